#!/usr/bin/python3
"""Writes the compare scene of a box pyramid on a static ground: ROWS rows of unit boxes, row r
holding ROWS - r boxes spaced 1.05 apart, each row resting on the one below; every box watched.
Run by the build:
    make_pyramid_scene.py OUTPUT ROWS STEPS"""

import sys


def main():
    output, rows, steps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    lines = [
        "# A pyramid of %d rows (%d boxes) settling on a static ground: written by make_pyramid_scene.py."
        % (rows, rows * (rows + 1) // 2),
        "profile statistical",
        "",
        "shape ground box 40 0.5",
        "shape box box 0.5 0.5",
        "",
        "world 0 -10",
        "body ground static 0 -0.5 0",
        "fixture ground ground 0 0.6 0",
    ]
    names = []
    for row in range(rows):
        count = rows - row
        for i in range(count):
            x = (-0.5 * (count - 1) + i) * 1.05
            name = "b%d_%d" % (row, i)
            names.append(name)
            lines.append("body %s dynamic %s %s 0" % (name, float(x).hex(), float(0.5 + row).hex()))
            lines.append("fixture %s box 1 0.6 0" % name)
    for name in names:
        lines.append("watch %s" % name)
    lines.append("step %d" % steps)
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
