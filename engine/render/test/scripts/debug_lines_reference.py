"""Where debug lines drawn through a perspective camera land on a 128 x 128 window.

Writes the view and projection (column-major float32, built here from their definitions), six 3D
lines with their colours, the window pixels numpy projects points along each line to (a quarter,
half and three quarters of the way, projected as 3D points), and pixels at least four pixels away
from every line, which must keep the clear colour.

Usage: debug_lines_reference.py OUTPUT
"""
import sys

import numpy as np

SIZE = 128


def look_at(eye, target, up):
    z = eye - target
    z /= np.linalg.norm(z)
    x = np.cross(up / np.linalg.norm(up), z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    rotation = np.identity(4)
    rotation[0, :3], rotation[1, :3], rotation[2, :3] = x, y, z
    translation = np.identity(4)
    translation[:3, 3] = -eye
    return rotation @ translation


def perspective(fov, aspect, near, far):
    f = 1.0 / np.tan(fov / 2.0)
    m = np.zeros((4, 4))
    m[0, 0] = f / aspect
    m[1, 1] = f
    m[2, 2] = (far + near) / (near - far)
    m[2, 3] = 2.0 * far * near / (near - far)
    m[3, 2] = -1.0
    return m


def main():
    view = look_at(np.array([1.0, 2.0, 6.0]), np.array([0.0, 0.0, 0.0]), np.array([0.0, 1.0, 0.0]))
    projection = perspective(np.radians(60.0), 1.0, 0.5, 50.0)
    view = view.astype(np.float32).astype(np.float64)
    projection = projection.astype(np.float32).astype(np.float64)
    lines = [
        ((-2.0, 0.3, 0.0), (2.0, 0.3, 0.0), (255, 0, 0)),
        ((-0.8, -2.0, 0.0), (-0.8, 2.0, 0.0), (0, 255, 0)),
        ((0.9, -0.6, -2.0), (0.9, -0.6, 2.0), (0, 0, 255)),
        ((-2.0, 1.5, -1.0), (2.0, 1.5, -1.0), (255, 255, 0)),
        ((-1.5, -1.5, 1.0), (1.5, -1.0, 1.0), (255, 0, 255)),
        ((1.5, -2.0, -2.0), (1.5, 2.0, -2.0), (0, 255, 255)),
    ]

    def window(p):
        clip = projection @ view @ np.array([p[0], p[1], p[2], 1.0])
        ndc = clip[:3] / clip[3]
        return (ndc[0] + 1.0) * 0.5 * SIZE, (ndc[1] + 1.0) * 0.5 * SIZE

    def distance(p, a, b):
        ab = b - a
        t = np.clip(np.dot(p - a, ab) / np.dot(ab, ab), 0.0, 1.0)
        return np.linalg.norm(p - (a + ab * t))

    projected = [(np.array(window(a)), np.array(window(b))) for (a, b, _) in lines]
    samples = []
    for index, (a, b, _) in enumerate(lines):
        a, b = np.array(a), np.array(b)
        for t in (0.25, 0.5, 0.75):
            x, y = window(a + (b - a) * t)
            point = np.array([x, y])
            # Samples near another line could show either colour.
            others = [distance(point, pa, pb) for i, (pa, pb) in enumerate(projected) if i != index]
            if min(others) > 3.0:
                samples.append((int(np.floor(x)), int(np.floor(y)), index))

    background = []
    for y in range(4, SIZE, 9):
        for x in range(3, SIZE, 9):
            centre = np.array([x + 0.5, y + 0.5])
            if all(distance(centre, a, b) > 4.0 for (a, b) in projected):
                background.append((x, y))

    with open(sys.argv[1], "w") as out:
        out.write("view " + " ".join(repr(float(v)) for v in view.T.flatten()) + "\n")
        out.write("projection " + " ".join(repr(float(v)) for v in projection.T.flatten()) + "\n")
        out.write("lines %d\n" % len(lines))
        for (a, b, c) in lines:
            out.write("%r %r %r %r %r %r %d %d %d\n" % (a + b + c))
        out.write("samples %d\n" % len(samples))
        for s in samples:
            out.write("%d %d %d\n" % s)
        out.write("background %d\n" % len(background))
        for b in background:
            out.write("%d %d\n" % b)


if __name__ == "__main__":
    main()
