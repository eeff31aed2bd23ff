#!/usr/bin/python3
"""Which pixels of a width x height viewport a triangle covers, by the pixel-centre rule.

Arguments: width height x0 y0 x1 y1 x2 y2 (normalised device coordinates). Prints one line per
row, the bottom row first (GL's order): 1 covered, 0 not, ? a centre closer than 1e-4 pixels to an
edge (where the tie-breaking rule, not the geometry, decides).
"""
import sys

import numpy as np

width, height = int(sys.argv[1]), int(sys.argv[2])
ndc = np.array([float(v) for v in sys.argv[3:9]], dtype=np.float64).reshape(3, 2)
window = (ndc + 1.0) * 0.5 * np.array([width, height], dtype=np.float64)

xs, ys = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
# Signed distance of every centre to each edge, positive on the triangle's side.
area = np.cross(window[1] - window[0], window[2] - window[0])
inside = np.ones((height, width), dtype=bool)
near = np.zeros((height, width), dtype=bool)
for i in range(3):
    a, b = window[i], window[(i + 1) % 3]
    edge = b - a
    distance = (edge[0] * (ys - a[1]) - edge[1] * (xs - a[0])) / np.hypot(edge[0], edge[1])
    distance *= np.sign(area)
    inside &= distance > 0
    near |= np.abs(distance) < 1e-4

for row in range(height):
    print("".join("?" if near[row, x] else ("1" if inside[row, x] else "0") for x in range(width)))
