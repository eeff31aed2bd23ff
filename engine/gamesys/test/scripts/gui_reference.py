#!/usr/bin/python3
"""numpy's account of what the gui component draws, for the gui suites.

    gui_reference.py pie <cases.json> <vertices.f32>
    gui_reference.py slice <cases.json> <vertices.f32>
    gui_reference.py pixels <scene.json> <readback.rgba> <width> <height>

pie: the triangle strip of pies drawn in one batch, in case order (x, y, w, h: the node's centre and
size with a centre pivot; fill in degrees; perimeter; inner radius; rectangle or ellipse bounds;
colour), with cosines and sines read from the engine's 128-entry cosine table as it blends them,
all in float32. slice: the 54 nine-slice vertices of each case (the frame's first three corners,
the slice, the texture size, the animation's flips). Vertices are nine floats: x, y, z, u, v, r, g,
b, a. Prints "OK <vertices>" or the first difference.

pixels: axis-aligned rectangles (x0, y0, x1, y1, colour) painted in order over black, each clipped
to its clip rectangle when it has one; the read-back (rows bottom first, RGBA) must match at every
pixel whose centre lies more than one pixel away from every rectangle edge. Prints "OK <compared>
<excluded> <drawn>" or the first differences.
"""

import json
import math
import sys

import numpy

F = numpy.float32
COS_TABLE = numpy.array([math.cos(2.0 * math.pi * i / 128.0) for i in range(128)], dtype=numpy.float32)
PI = F(3.14159265358979)


def table_cos(x):
    units = float(F(x)) * 10430.378350470453
    i = 0
    if -2147483648.0 < units < 2147483648.0:
        i = int(units) & 0xFFFF
    j = i >> 9
    w = F(i & 511) * F(1.0 / 512.0)
    return F(F(F(1.0) - w) * COS_TABLE[j]) + F(w * COS_TABLE[(j + 1) & 127])


def pie_vertices(case):
    """The strip vertices of one pie: (x, y, u, v)."""
    w, h = F(case["w"]), F(case["h"])
    if abs(w) < F(0.001):
        return []
    n = max(4, case["perimeter"])
    limit = 2 * n + 12
    inner = F(F(case["inner"]) / w)
    rectangle = case["rectangle"]
    degrees = F(case["fill"])
    clockwise = degrees < 0
    magnitude = min(abs(degrees), F(360.0))
    fill = F(magnitude * F(PI / F(180.0)))
    step = F(F(F(2.0) * PI) / F(n))
    steps = min(int(math.floor(F(F(fill / step) + F(0.999)))), n)
    left = F(F(case["x"]) - F(w * F(0.5)))
    bottom = F(F(case["y"]) - F(h * F(0.5)))

    def point(px, py):
        return F(left + F(px * w)), F(bottom + F(py * h))

    out = []

    def push(angle, first):
        theta = -angle if clockwise else angle
        c = table_cos(theta)
        s = table_cos(F(F(theta) - F(F(0.5) * PI)))
        outer = F(0.5)
        if rectangle:
            outer = F(F(0.5) / max(abs(c), abs(s)))
        ix, iy = F(F(0.5) + F(inner * c)), F(F(0.5) + F(inner * s))
        ox, oy = F(F(0.5) + F(outer * c)), F(F(0.5) + F(outer * s))
        for _ in range(2 if first else 1):
            if len(out) < limit:
                out.append(point(ix, iy) + (ix, iy))
        if len(out) < limit:
            out.append(point(ox, oy) + (ox, oy))

    previous = F(0.0)
    corner = F(F(0.25) * PI)
    for j in range(steps + 1):
        angle = F(F(j) * step) if j < steps else fill
        if rectangle:
            while j > 0 and previous < corner and angle >= corner:
                push(corner, False)
                corner = F(corner + F(F(0.5) * PI))
        push(angle, j == 0)
        previous = angle
    if 0 < len(out) < limit:
        out.append(out[-1])
    return out


def slice_vertices(case):
    """The 54 vertices of one nine-slice box: (x, y, u, v)."""
    u0, v0, u1, v1, u2, v2 = [F(c) for c in case["corners"]]
    left, top, right, bottom = [F(s) for s in case["slice"]]
    tw, th = F(case["texture"][0]), F(case["texture"][1])
    w, h = F(case["w"]), F(case["h"])
    rotated = not (u0 == u1 or v1 == v2)
    if not rotated:
        us = [u0, F(u0 + F(left / tw)), F(u2 - F(right / tw)), u2]
        vs = [v0, F(v0 + F(bottom / th)), F(v1 - F(top / th)), v1]
        if case["flip_h"]:
            us.reverse()
        if case["flip_v"]:
            vs.reverse()
    else:
        us = [u0, F(u0 + F(bottom / tw)), F(u1 - F(top / tw)), u1]
        vs = [v0, F(v0 - F(left / th)), F(v2 + F(right / th)), v2]
        if case["flip_v"]:
            us.reverse()
        if case["flip_h"]:
            vs.reverse()
    sx = F(F(1.0) / w) if w > F(0.001) else F(0.0)
    sy = F(F(1.0) / h) if h > F(0.001) else F(0.0)
    xs = [F(0.0), F(left * sx), F(F(1.0) - F(right * sx)), F(1.0)]
    ys = [F(0.0), F(bottom * sy), F(F(1.0) - F(top * sy)), F(1.0)]
    x0 = F(F(case["x"]) - F(w * F(0.5)))
    y0 = F(F(case["y"]) - F(h * F(0.5)))
    out = []
    for r in range(3):
        for c in range(3):
            corners = [(c, r), (c + 1, r), (c + 1, r + 1), (c, r + 1)]
            if not rotated:
                uvs = [(us[c], vs[r]), (us[c + 1], vs[r]), (us[c + 1], vs[r + 1]), (us[c], vs[r + 1])]
            else:
                uvs = [(us[r], vs[c]), (us[r], vs[c + 1]), (us[r + 1], vs[c + 1]), (us[r + 1], vs[c])]
            for k in (0, 1, 2, 0, 2, 3):
                cx, cy = corners[k]
                out.append((F(x0 + F(xs[cx] * w)), F(y0 + F(ys[cy] * h))) + uvs[k])
    return out


def compare_vertices(expected, path, color=None, tolerance=1e-3):
    got = numpy.fromfile(path, dtype=numpy.float32).reshape(-1, 9)
    if len(got) != len(expected):
        return "vertex count %d, numpy %d" % (len(got), len(expected))
    for i, (e, g) in enumerate(zip(expected, got)):
        want = numpy.array([e[0], e[1], e[2], e[3]], dtype=numpy.float32)
        have = numpy.array([g[0], g[1], g[3], g[4]], dtype=numpy.float32)
        if not numpy.allclose(want, have, atol=tolerance, rtol=0):
            return "vertex %d: x y u v %s, numpy %s" % (i, have.tolist(), want.tolist())
        if color is not None and not numpy.allclose(g[5:9], color[i], atol=1e-6):
            return "vertex %d: colour %s, numpy %s" % (i, g[5:9].tolist(), list(color[i]))
    return "OK %d" % len(got)


def pie(cases_path, vertices_path):
    cases = json.load(open(cases_path))
    expected, colors = [], []
    for case in cases:
        vertices = pie_vertices(case)
        expected += vertices
        colors += [case["color"]] * len(vertices)
    return compare_vertices(expected, vertices_path, colors)


def nine_slice(cases_path, vertices_path):
    cases = json.load(open(cases_path))
    expected = []
    for case in cases:
        expected += slice_vertices(case)
    return compare_vertices(expected, vertices_path, tolerance=1e-5)


def pixels(scene_path, readback_path, width, height):
    scene = json.load(open(scene_path))
    image = numpy.zeros((height, width, 3), dtype=numpy.int32)
    edge = numpy.zeros((height, width), dtype=bool)
    drawn = numpy.zeros((height, width), dtype=bool)
    ys, xs = numpy.mgrid[0:height, 0:width]
    cx, cy = xs + 0.5, ys + 0.5
    for shape in scene:
        x0, y0, x1, y1 = shape["rect"]
        inside = (cx > x0) & (cx < x1) & (cy > y0) & (cy < y1)
        near = (cx > x0 - 1) & (cx < x1 + 1) & (cy > y0 - 1) & (cy < y1 + 1) & \
            ~((cx > x0 + 1) & (cx < x1 - 1) & (cy > y0 + 1) & (cy < y1 - 1))
        if "clip" in shape:
            a0, b0, a1, b1 = shape["clip"]
            inside &= (cx > a0) & (cx < a1) & (cy > b0) & (cy < b1)
            near |= (cx > a0 - 1) & (cx < a1 + 1) & (cy > b0 - 1) & (cy < b1 + 1) & \
                ~((cx > a0 + 1) & (cx < a1 - 1) & (cy > b0 + 1) & (cy < b1 - 1))
        image[inside] = shape["color"]
        drawn |= inside
        edge |= near
    got = numpy.fromfile(readback_path, dtype=numpy.uint8).reshape(height, width, 4)[:, :, :3].astype(numpy.int32)
    compared = ~edge
    wrong = numpy.argwhere(compared & numpy.any(numpy.abs(got - image) > 1, axis=2))
    if len(wrong):
        lines = ["%d wrong pixels" % len(wrong)]
        for y, x in wrong[:8]:
            lines.append("  (%d, %d): %s, numpy %s" % (x, y, got[y, x].tolist(), image[y, x].tolist()))
        return "\n".join(lines)
    return "OK %d %d %d" % (int(compared.sum()), int(edge.sum()), int((drawn & compared).sum()))


def main():
    mode = sys.argv[1]
    if mode == "pie":
        print(pie(sys.argv[2], sys.argv[3]))
    elif mode == "slice":
        print(nine_slice(sys.argv[2], sys.argv[3]))
    elif mode == "pixels":
        print(pixels(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])))
    else:
        sys.exit("unknown mode %r" % mode)


if __name__ == "__main__":
    main()
