#!/usr/bin/python3
"""Writes the reference values of the vector-math tests as a C++ header.

The inputs are pseudo-random single-precision values (fixed seed); the expected results are
computed by numpy in double precision from those same single-precision inputs, each by a textbook
construction that differs from the engine's own code where one exists (rotation matrices by
Rodrigues' formula, inverses by numpy.linalg.inv, slerp as a * (a^-1 b)^t, projections by the
OpenGL reference formulas, look-at by the gluLookAt construction). The build runs it:

    /usr/bin/python3 engine/qvlib/scripts/gen_vmath_reference.py <output header>

Every table is a `static const double NAME[rows][columns]`; the comment above a table gives the
meaning of its columns. Matrices are 16 values column by column (element row r, column c at
4 c + r), 3x3 matrices 9 values column by column, quaternions (x, y, z, w).
"""

import sys

import numpy as np

RNG = np.random.default_rng(0x9E3779B9)


def f32(a):
    """Rounds to single precision, keeping double storage for the arithmetic that follows."""
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def uniform(low, high, shape):
    return f32(RNG.uniform(low, high, shape))


def unit(v):
    return v / np.linalg.norm(v)


def cm(m):
    """A matrix as its values column by column."""
    return list(np.asarray(m, dtype=np.float64).T.reshape(-1))


def rodrigues(axis, angle):
    k = np.asarray(axis, dtype=np.float64)
    kx = np.array([[0.0, -k[2], k[1]], [k[2], 0.0, -k[0]], [-k[1], k[0], 0.0]])
    return np.eye(3) * np.cos(angle) + np.sin(angle) * kx + (1.0 - np.cos(angle)) * np.outer(k, k)


def quat_axis_angle(axis, angle):
    return np.concatenate([np.asarray(axis) * np.sin(angle / 2.0), [np.cos(angle / 2.0)]])


def quat_to_axis_angle(q):
    """(unit axis, angle) of a unit quaternion, angle in [0, 2 pi)."""
    w = np.clip(q[3], -1.0, 1.0)
    angle = 2.0 * np.arccos(w)
    s = np.sqrt(max(1.0 - w * w, 0.0))
    axis = q[:3] / s if s > 1e-12 else np.array([1.0, 0.0, 0.0])
    return axis, angle


def quat_matrix(q):
    """Rotation matrix of a unit quaternion, through its axis and angle (not the engine's formula)."""
    axis, angle = quat_to_axis_angle(unit(q))
    return rodrigues(axis, angle)


def hamilton_left(a):
    """The 4x4 matrix L with L @ b = a * b for quaternions stored (x, y, z, w)."""
    x, y, z, w = a
    return np.array([[w, -z, y, x],
                     [z, w, -x, y],
                     [-y, x, w, z],
                     [-x, -y, -z, w]])


def quat_mul(a, b):
    return hamilton_left(a) @ b


def quat_conj(q):
    return np.array([-q[0], -q[1], -q[2], q[3]])


def quat_pow(q, t):
    axis, angle = quat_to_axis_angle(unit(q))
    return quat_axis_angle(axis, angle * t)


def random_unit_quat():
    axis = unit(RNG.normal(size=3))
    angle = RNG.uniform(-np.pi, np.pi)
    return f32(quat_axis_angle(axis, angle))


def trs(t, q, s):
    m = np.eye(4)
    m[:3, :3] = quat_matrix(q) @ np.diag(s)
    m[:3, 3] = t
    return m


def rot_x(a):
    return rodrigues([1.0, 0.0, 0.0], a)


def rot_y(a):
    return rodrigues([0.0, 1.0, 0.0], a)


def rot_z(a):
    return rodrigues([0.0, 0.0, 1.0], a)


TABLES = []


def table(name, layout, rows):
    TABLES.append((name, layout, rows))


def gen_mul():
    rows = []
    for _ in range(8):
        a = uniform(-4.0, 4.0, (4, 4))
        b = uniform(-4.0, 4.0, (4, 4))
        v = uniform(-4.0, 4.0, 4)
        rows.append(cm(a) + cm(b) + list(v) + cm(a @ b) + list(a @ v))
    table("MAT4_MUL", "a[16], b[16], v[4], a*b[16], a*v[4]", rows)


def gen_inverse():
    rows = []
    for _ in range(10):
        m = uniform(-1.0, 1.0, (4, 4)) + np.eye(4) * 3.0
        m = f32(m)
        rows.append(cm(m) + cm(np.linalg.inv(m)))
    # A projection matrix: the bottom row is not (0, 0, 0, 1).
    p = np.zeros((4, 4))
    p[0, 0], p[1, 1], p[2, 2], p[2, 3], p[3, 2] = 1.5, 2.0, -1.02, -0.202, -1.0
    p = f32(p)
    rows.append(cm(p) + cm(np.linalg.inv(p)))
    table("MAT4_INVERSE", "m[16], inverse[16]", rows)

    rigid = []
    affine = []
    for _ in range(8):
        q = random_unit_quat()
        t = uniform(-10.0, 10.0, 3)
        m = f32(trs(t, q, np.ones(3)))
        rigid.append(cm(m) + cm(np.linalg.inv(m)))
        a = np.eye(4)
        a[:3, :3] = uniform(-1.0, 1.0, (3, 3)) + np.eye(3) * 2.0
        a[:3, 3] = uniform(-10.0, 10.0, 3)
        a = f32(a)
        affine.append(cm(a) + cm(np.linalg.inv(a)))
    table("MAT4_ORTHO_INVERSE", "rigid m[16], inverse[16]", rigid)
    table("MAT4_AFFINE_INVERSE", "affine m[16], inverse[16]", affine)


def gen_quat_matrix():
    rows = []
    axes = [unit(RNG.normal(size=3)) for _ in range(10)]
    angles = list(RNG.uniform(-np.pi, np.pi, 10))
    # Half turns and near half turns about each axis: the trace is negative and each diagonal
    # element takes its turn as the largest.
    for i in range(3):
        axis = np.zeros(3)
        axis[i] = 1.0
        axes += [axis, unit(axis + np.array([0.05, 0.03, 0.02]))]
        angles += [np.pi, 3.0]
    for axis, angle in zip(axes, angles):
        q = f32(quat_axis_angle(axis, angle))
        rows.append(list(q) + cm(quat_matrix(q)))
    table("QUAT_MATRIX3", "unit q[4], rotation matrix of q[9]", rows)

    axis_angle = []
    for _ in range(6):
        axis = f32(unit(RNG.normal(size=3)))
        angle = float(uniform(-np.pi, np.pi, 1)[0])
        m = np.eye(4)
        m[:3, :3] = rodrigues(axis, angle)
        axis_angle.append(list(axis) + [angle] + cm(m))
    table("MAT4_AXIS_ANGLE", "unit axis[3], angle, rotation matrix[16]", axis_angle)

    rot_xyz = []
    for angle in list(uniform(-np.pi, np.pi, 4)):
        rot_xyz.append([angle] + cm(rot_x(angle)) + cm(rot_y(angle)) + cm(rot_z(angle)))
    table("ROTATION_XYZ", "angle, about x[9], about y[9], about z[9]", rot_xyz)


def gen_quat_ops():
    mul = []
    rotate = []
    for _ in range(8):
        a = random_unit_quat()
        b = random_unit_quat()
        v = uniform(-5.0, 5.0, 3)
        mul.append(list(a) + list(b) + list(quat_mul(a, b)))
        rotate.append(list(a) + list(v) + list(quat_matrix(a) @ v))
    table("QUAT_MUL", "a[4], b[4], a*b[4]", mul)
    table("QUAT_ROTATE", "unit q[4], v[3], q v q*[3]", rotate)

    slerp = []
    while len(slerp) < 12:
        a = random_unit_quat()
        b = random_unit_quat()
        d = float(np.dot(a, b))
        if abs(d) >= 0.99:
            continue
        start = -a if d < 0.0 else a
        for t in (0.25, 0.5, 0.8):
            t = float(f32(t))
            # The geodesic from start to b: start * (start^-1 b)^t.
            r = quat_mul(start, quat_pow(quat_mul(quat_conj(start), b), t))
            slerp.append([t] + list(a) + list(b) + list(r))
    table("QUAT_SLERP", "t, a[4], b[4], slerp(t, a, b)[4] (shorter arc from a)", slerp)

    from_to = []
    for _ in range(6):
        a = f32(unit(RNG.normal(size=3)))
        b = f32(unit(RNG.normal(size=3)))
        if np.dot(a, b) < -0.9:
            continue
        from_to.append(list(a) + list(b))
    table("QUAT_FROM_TO", "unit a[3], unit b[3] (the result must rotate a onto b)", from_to)


def gen_vector_slerp():
    rows = []
    for _ in range(6):
        a = f32(unit(RNG.normal(size=3)))
        b = f32(unit(RNG.normal(size=3)))
        if abs(np.dot(a, b)) > 0.99:
            continue
        d = np.dot(a, b)
        theta = np.arccos(d)
        e = unit(b - a * d)
        for t in (0.3, 0.7):
            t = float(f32(t))
            # Turning a towards b in their common plane by the fraction t of the angle.
            rows.append([t] + list(a) + list(b) + list(a * np.cos(t * theta) + e * np.sin(t * theta)))
    table("VEC3_SLERP", "t, unit a[3], unit b[3], slerp[3]", rows)

    rows4 = []
    for _ in range(6):
        a = f32(unit(RNG.normal(size=4)))
        b = f32(unit(RNG.normal(size=4)))
        d = np.dot(a, b)
        if abs(d) > 0.99:
            continue
        theta = np.arccos(d)
        e = unit(b - a * d)
        t = float(f32(0.6))
        rows4.append([t] + list(a) + list(b) + list(a * np.cos(t * theta) + e * np.sin(t * theta)))
    table("VEC4_SLERP", "t, unit a[4], unit b[4], slerp[4]", rows4)


def gen_euler():
    rows = []
    for _ in range(10):
        bank = float(uniform(-179.0, 179.0, 1)[0])
        heading = float(uniform(-179.0, 179.0, 1)[0])
        attitude = float(uniform(-85.0, 85.0, 1)[0])
        r = rot_y(np.radians(heading)) @ rot_z(np.radians(attitude)) @ rot_x(np.radians(bank))
        rows.append([bank, heading, attitude] + cm(r))
    table("EULER", "degrees (x, y, z)[3], Ry(y) Rz(z) Rx(x)[9]", rows)


def gen_projection():
    frustum = []
    ortho = []
    for _ in range(4):
        l, r = sorted(uniform(-5.0, 5.0, 2))
        b, t = sorted(uniform(-5.0, 5.0, 2))
        n = float(uniform(0.1, 2.0, 1)[0])
        f = float(uniform(10.0, 1000.0, 1)[0])
        # glFrustum and glOrtho as their reference pages give them.
        fm = np.array([[2 * n / (r - l), 0, (r + l) / (r - l), 0],
                       [0, 2 * n / (t - b), (t + b) / (t - b), 0],
                       [0, 0, -(f + n) / (f - n), -2 * f * n / (f - n)],
                       [0, 0, -1, 0]])
        om = np.array([[2 / (r - l), 0, 0, -(r + l) / (r - l)],
                       [0, 2 / (t - b), 0, -(t + b) / (t - b)],
                       [0, 0, -2 / (f - n), -(f + n) / (f - n)],
                       [0, 0, 0, 1]])
        frustum.append([l, r, b, t, n, f] + cm(fm))
        ortho.append([l, r, b, t, n, f] + cm(om))
    table("MAT4_FRUSTUM", "left, right, bottom, top, near, far, matrix[16]", frustum)
    table("MAT4_ORTHOGRAPHIC", "left, right, bottom, top, near, far, matrix[16]", ortho)

    perspective = []
    for _ in range(4):
        fov = float(uniform(0.3, 2.5, 1)[0])
        aspect = float(uniform(0.5, 2.5, 1)[0])
        n = float(uniform(0.1, 2.0, 1)[0])
        f = float(uniform(10.0, 1000.0, 1)[0])
        # gluPerspective.
        c = 1.0 / np.tan(fov / 2.0)
        pm = np.array([[c / aspect, 0, 0, 0],
                       [0, c, 0, 0],
                       [0, 0, (f + n) / (n - f), 2 * f * n / (n - f)],
                       [0, 0, -1, 0]])
        perspective.append([fov, aspect, n, f] + cm(pm))
    table("MAT4_PERSPECTIVE", "fov, aspect, near, far, matrix[16]", perspective)

    look_at = []
    for _ in range(5):
        eye = uniform(-10.0, 10.0, 3)
        target = uniform(-10.0, 10.0, 3)
        up = uniform(-1.0, 1.0, 3) * 3.0
        # gluLookAt: rows s, u, -f, then the translation by -eye.
        fwd = unit(target - eye)
        s = unit(np.cross(fwd, unit(up)))
        u = np.cross(s, fwd)
        m = np.eye(4)
        m[0, :3], m[1, :3], m[2, :3] = s, u, -fwd
        tr = np.eye(4)
        tr[:3, 3] = -eye
        look_at.append(list(eye) + list(target) + list(up) + cm(m @ tr))
    table("MAT4_LOOK_AT", "eye[3], target[3], up[3], view matrix[16]", look_at)


def gen_transform():
    mul = []
    inverse = []
    decompose = []
    no_scale_z = []
    for _ in range(6):
        ta, tb = uniform(-10.0, 10.0, 3), uniform(-10.0, 10.0, 3)
        qa, qb = random_unit_quat(), random_unit_quat()
        sa = float(uniform(0.5, 3.0, 1)[0])
        sb = uniform(0.5, 3.0, 3)
        ma = trs(ta, qa, np.full(3, sa))
        mb = trs(tb, qb, sb)
        a = list(ta) + list(qa) + [sa, sa, sa]
        b = list(tb) + list(qb) + list(sb)
        # With a uniform parent scale the composition is the matrix product.
        mul.append(a + b + cm(ma @ mb))
        inverse.append(a + cm(np.linalg.inv(ma)))
        decompose.append(cm(f32(mb)) + b)
        # Non-uniform parent: the child's translation follows the parent's unit z axis.
        pz = trs(ta, qa, sb)
        prod = pz @ mb
        z = pz[:, 2] / np.linalg.norm(pz[:, 2])
        prod[:, 3] = pz[:, 0] * mb[0, 3] + pz[:, 1] * mb[1, 3] + z * mb[2, 3] + pz[:, 3]
        no_scale_z.append(cm(f32(pz)) + cm(f32(mb)) + cm(prod))
    table("TRANSFORM_MUL", "a (t[3], r[4], s[3]), b (t[3], r[4], s[3]), matrix of a*b[16]", mul)
    table("TRANSFORM_INVERSE", "t (t[3], r[4], uniform s[3]), inverse matrix[16]", inverse)
    table("TRANSFORM_DECOMPOSE", "T R S matrix[16], its t[3], r[4], s[3]", decompose)
    table("TRANSFORM_MUL_NO_SCALE_Z", "parent[16], child[16], product[16]", no_scale_z)


def gen_cos_table():
    table("COS_TABLE", "cos(2 pi i / 128) rounded to float", [[float(f32(np.cos(2.0 * np.pi * i / 128.0)))] for i in range(128)])


def main():
    gen_mul()
    gen_inverse()
    gen_quat_matrix()
    gen_quat_ops()
    gen_vector_slerp()
    gen_euler()
    gen_projection()
    gen_transform()
    gen_cos_table()

    out = ["// Generated by engine/qvlib/scripts/gen_vmath_reference.py; do not edit.",
           "#pragma once", ""]
    for name, layout, rows in TABLES:
        width = len(rows[0])
        assert all(len(r) == width for r in rows), name
        out.append("// %s" % layout)
        out.append("static const double %s[%d][%d] = {" % (name, len(rows), width))
        for r in rows:
            out.append("    {" + ", ".join("%.17g" % float(x) for x in r) + "},")
        out.append("};")
        out.append("")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
