#!/usr/bin/python3
# Writes the protobuf-text collections of the game-object benchmark:
#   big.collection.txt    1,000 instances: 100 enemies, each the parent of 9 guns, half of the
#                         enemies with property overrides for their sprite
#   spawn.collection.txt  100 instances of the same shape, for a collection factory to spawn
#
#   make_collections.py <output folder>

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "archive"))
from qvarchive import hash_string64  # noqa: E402


def collection(name, prefix, groups):
    lines = ['name: "%s"' % name]
    for g in range(groups):
        lines.append("instances {")
        lines.append('  id: "%s/enemy%d"' % (prefix, g))
        lines.append('  prototype: "/enemy.goc"')
        for c in range(9):
            lines.append('  children: "gun%d_%d"' % (g, c))
        lines.append("  position { x: %d y: %d z: 0 }" % (g % 10, g // 10))
        if g % 2 == 0:
            lines.append("  component_properties {")
            lines.append('    id: "body"')
            lines.append("    property_decls {")
            lines.append('      number_entries { key: "speed" id: %d index: 0 }' % hash_string64("speed"))
            lines.append('      vector3_entries { key: "tint" id: %d index: 1 }' % hash_string64("tint"))
            lines.append("      float_values: %d" % g)
            lines.append("      float_values: 1 float_values: 0.5 float_values: 0.25")
            lines.append("    }")
            lines.append("  }")
        lines.append("}")
        for c in range(9):
            lines.append("instances {")
            lines.append('  id: "%s/gun%d_%d"' % (prefix, g, c))
            lines.append('  prototype: "/gun.goc"')
            lines.append("  position { x: 0 y: %d z: 0 }" % c)
            lines.append("}")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "big.collection.txt"), "w") as f:
        f.write(collection("big", "/big", 100))
    with open(os.path.join(out, "spawn.collection.txt"), "w") as f:
        f.write(collection("spawn", "", 10))


if __name__ == "__main__":
    main()
