#!/usr/bin/python3
"""Checks a set_view_projection message, as protoc decodes it, against numpy's view and projection
for the camera: a right-handed perspective projection and the look-at view of an eye that looks
down -Z (with +Y up) turned by a rotation.

    camera_reference.py <decoded.txt> <fov> <aspect> <near> <far> <eye x y z> <rotation x y z w>

Prints "OK", or one line per element that differs (matrix, column, row, got, expected). Matrix
fields mCR hold column C, row R.

Needs Debian's python3-numpy.
"""

import re
import sys

import numpy


def quat_rotate(q, v):
    x, y, z, w = q
    u = numpy.array([x, y, z])
    return 2.0 * numpy.dot(u, v) * u + (w * w - numpy.dot(u, u)) * v + 2.0 * w * numpy.cross(u, v)


def projection(fov, aspect, near, far):
    f = numpy.float32(numpy.tan(numpy.float32(1.5707964) - numpy.float32(fov) / numpy.float32(2)))
    m = numpy.zeros((4, 4))  # [row][column]
    m[0][0] = f / aspect
    m[1][1] = f
    m[2][2] = (near + far) / (near - far)
    m[3][2] = -1.0
    m[2][3] = 2.0 * near * far / (near - far)
    return m


def look_at(eye, rotation):
    eye = numpy.array(eye, dtype=numpy.float64)
    target = eye + quat_rotate(rotation, numpy.array([0.0, 0.0, -1.0]))
    up = quat_rotate(rotation, numpy.array([0.0, 1.0, 0.0]))
    z = eye - target
    z /= numpy.linalg.norm(z)
    x = numpy.cross(up, z)
    x /= numpy.linalg.norm(x)
    y = numpy.cross(z, x)
    m = numpy.identity(4)
    m[0, :3], m[1, :3], m[2, :3] = x, y, z
    m[0][3], m[1][3], m[2][3] = -numpy.dot(x, eye), -numpy.dot(y, eye), -numpy.dot(z, eye)
    return m


def decoded_matrix(text, name):
    block = re.search(name + r" \{(.*?)\}", text, re.S)
    if block is None:
        sys.exit("no %s in the decoded message:\n%s" % (name, text))
    m = numpy.zeros((4, 4))
    for column, row, value in re.findall(r"m(\d)(\d): (\S+)", block.group(1)):
        m[int(row)][int(column)] = float(value)
    return m


def main():
    with open(sys.argv[1]) as f:
        text = f.read()
    fov, aspect, near, far = (float(v) for v in sys.argv[2:6])
    eye = [float(v) for v in sys.argv[6:9]]
    rotation = [float(v) for v in sys.argv[9:13]]
    expected = {"view": look_at(eye, rotation), "projection": projection(fov, aspect, near, far)}
    problems = []
    for name, reference in expected.items():
        got = decoded_matrix(text, name)
        for row in range(4):
            for column in range(4):
                if not numpy.isclose(got[row][column], reference[row][column], rtol=1e-5, atol=1e-5):
                    problems.append("%s [%d][%d]: %r, expected %r" % (name, column, row, got[row][column],
                                                                     reference[row][column]))
    print("\n".join(problems) if problems else "OK")


if __name__ == "__main__":
    main()
