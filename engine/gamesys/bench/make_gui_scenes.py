#!/usr/bin/python3
"""Writes the gui benchmark's scenes as protobuf text: 2,000 nodes (1,000 boxes, 879 pies, 120 texts
and one particle-effect node) on a grid, once with the types interleaved (every node a batch of its
own while all three kinds remain) and once grouped by type (one batch per type), with a game object
for each. The text renderer draws at most 128 text render objects a frame and every interleaved
text is one, so the scenes hold fewer texts than that: both then draw every node.

    make_gui_scenes.py <out dir>
"""

import os
import sys

COUNTS = (("box", 1000), ("pie", 879), ("text", 120))


def node(kind, index):
    x, y = 8 + (index % 50) * 20, 8 + (index // 50) * 16
    common = 'id: "%s%d" position { x: %d y: %d } size { x: 12 y: 10 } scale { x: 1 y: 1 z: 1 } ' \
             'color { x: 1 y: 1 z: 1 }' % (kind, index, x, y)
    if kind == "box":
        return "nodes { %s }" % common
    if kind == "pie":
        return "nodes { %s type: TYPE_PIE perimeterVertices: 32 pieFillAngle: 270 }" % common
    return 'nodes { %s type: TYPE_TEXT text: "aaa" font: "main" }' % common


def scene(order):
    lines = ['script: ""', 'material: "/gui.materialc"', 'max_nodes: 2048',
             'fonts { name: "main" font: "/font.fontc" }',
             'particlefxs { name: "spark" particlefx: "/gui_spark.particlefxc" }']
    lines += [node(kind, index) for kind, index in order]
    lines.append('nodes { id: "fx" type: TYPE_PARTICLEFX particlefx: "spark" position { x: 500 y: 300 } '
                 'scale { x: 1 y: 1 z: 1 } color { x: 1 y: 1 z: 1 } }')
    return "\n".join(lines) + "\n"


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    grouped = [(kind, i) for kind, count in COUNTS for i in range(count)]
    interleaved = []
    remaining = {kind: count for kind, count in COUNTS}
    taken = {kind: 0 for kind, _ in COUNTS}
    while any(remaining.values()):
        for kind, _ in COUNTS:
            if remaining[kind]:
                interleaved.append((kind, taken[kind]))
                taken[kind] += 1
                remaining[kind] -= 1
    for name, order in (("interleaved", interleaved), ("grouped", grouped)):
        with open(os.path.join(out_dir, name + ".gui.txt"), "w") as f:
            f.write(scene(order))
        with open(os.path.join(out_dir, name + ".go.txt"), "w") as f:
            f.write('components { id: "gui" component: "/%s.guic" }\n' % name)


if __name__ == "__main__":
    main()
