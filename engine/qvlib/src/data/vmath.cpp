/*
 * Implements the vector, quaternion and matrix functions: interpolation, conversions between
 * rotation forms, inverses, and view and projection matrices. Matrices are stored by column, and a
 * matrix column is the image of the matching axis. Angles are in radians except in EulerToQuat and
 * QuatToEuler, which use degrees. Many functions expect unit-length axes or quaternions and do not
 * normalize them.
 */
#include <qvlib/vmath.h>

namespace qvVMath
{
    // Below this dot product the interpolation is spherical; above it sin(angle) is too small to
    // divide by and the linear weights are as good.
    static const float SLERP_LINEAR_THRESHOLD = 0.999f;

    // Computes the factors for the start and end values from d, the cosine of the angle between
    // them, so the inputs must have unit length. For d = 0 and t = 0.5 the angle is pi / 2 and
    // both weights are sin(pi / 4) = 0.7071, which keeps the result at unit length; linear weights
    // of 0.5 would shorten it.
    static void SlerpWeights(float t, float d, float* out_a, float* out_b)
    {
        if (d < SLERP_LINEAR_THRESHOLD)
        {
            float angle = acosf(d);
            float recip_sin = 1.0f / sinf(angle);
            *out_a = sinf((1.0f - t) * angle) * recip_sin;
            *out_b = sinf(t * angle) * recip_sin;
        }
        else
        {
            *out_a = 1.0f - t;
            *out_b = t;
        }
    }

    // Unlike the quaternion version, this flips no sign, because v and -v are different
    // directions.
    Vector3 Slerp(float t, const Vector3& a, const Vector3& b)
    {
        float wa, wb;
        SlerpWeights(t, Dot(a, b), &wa, &wb);
        return a * wa + b * wb;
    }

    Vector4 Slerp(float t, const Vector4& a, const Vector4& b)
    {
        float wa, wb;
        SlerpWeights(t, Dot(a, b), &wa, &wb);
        return a * wa + b * wb;
    }

    Quat Slerp(float t, const Quat& a, const Quat& b)
    {
        Quat start = a;
        float d = Dot(a, b);
        // q and -q are the same rotation; flipping the start keeps the path on the shorter arc.
        if (d < 0.0f)
        {
            // Negating the start negates the dot product too, so the weights are computed for the
            // angle actually travelled.
            d = -d;
            start = Quat(-a.x, -a.y, -a.z, -a.w);
        }
        float wa, wb;
        SlerpWeights(t, d, &wa, &wb);
        return Quat(start.x * wa + b.x * wb, start.y * wa + b.y * wb, start.z * wa + b.z * wb,
                    start.w * wa + b.w * wb);
    }

    // The quaternion stores half the angle, since rotating a vector applies it twice. The axis
    // must have unit length. A quarter turn about z gives (0, 0, 0.7071, 0.7071).
    Quat QuatAxisAngle(const Vector3& axis, float angle)
    {
        float h = angle * 0.5f;
        return Quat(axis * sinf(h), cosf(h));
    }

    Quat QuatRotationX(float angle)
    {
        float h = angle * 0.5f;
        return Quat(sinf(h), 0.0f, 0.0f, cosf(h));
    }

    Quat QuatRotationY(float angle)
    {
        float h = angle * 0.5f;
        return Quat(0.0f, sinf(h), 0.0f, cosf(h));
    }

    Quat QuatRotationZ(float angle)
    {
        float h = angle * 0.5f;
        return Quat(0.0f, 0.0f, sinf(h), cosf(h));
    }

    // Finds the shortest rotation from a to b without trigonometric calls. For unit vectors at
    // angle v, s is 2 cos(v / 2) and the cross product has length sin(v), so dividing by s leaves
    // sin(v / 2). Perpendicular vectors give s = 1.4142 and w = 0.7071. Opposite vectors make s
    // zero, so the caller must exclude them.
    Quat QuatFromTo(const Vector3& a, const Vector3& b)
    {
        float s = sqrtf(2.0f * (1.0f + Dot(a, b)));
        return Quat(Cross(a, b) / s, s * 0.5f);
    }

    // Expects a pure rotation, so scale has to be divided out of the columns first, as ToTransform
    // does. Each branch takes one component from a square root and derives the other three by
    // dividing by it.
    Quat QuatFromMatrix3(const Matrix3& m)
    {
        // m<row><column>
        float m00 = m.col[0].x, m10 = m.col[0].y, m20 = m.col[0].z;
        float m01 = m.col[1].x, m11 = m.col[1].y, m21 = m.col[1].z;
        float m02 = m.col[2].x, m12 = m.col[2].y, m22 = m.col[2].z;
        float trace = m00 + m11 + m22;
        if (trace >= 0.0f)
        {
            // One plus the trace is 4w², so r is 2w and at least 1 in this branch. For the
            // identity the trace is 3, r is 2, s is 0.25 and w becomes 1.
            float r = sqrtf(1.0f + trace);
            float s = 0.5f / r;
            return Quat((m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s, 0.5f * r);
        }
        // The largest diagonal element keeps the square root well away from zero.
        if (m00 >= m11 && m00 >= m22)
        {
            // Here the sum under the root is 4x². A half turn about x has the diagonal 1, -1, -1:
            // the trace is -1, r is 2 and x becomes 1. The two cases below do the same for y and
            // z.
            float r = sqrtf(1.0f + m00 - m11 - m22);
            float s = 0.5f / r;
            return Quat(0.5f * r, (m01 + m10) * s, (m02 + m20) * s, (m21 - m12) * s);
        }
        if (m11 >= m22)
        {
            float r = sqrtf(1.0f + m11 - m00 - m22);
            float s = 0.5f / r;
            return Quat((m01 + m10) * s, 0.5f * r, (m12 + m21) * s, (m02 - m20) * s);
        }
        float r = sqrtf(1.0f + m22 - m00 - m11);
        float s = 0.5f / r;
        return Quat((m02 + m20) * s, (m12 + m21) * s, 0.5f * r, (m10 - m01) * s);
    }

    // Needs a unit quaternion, because the diagonal subtracts from 1 instead of from the squared
    // length. For a quarter turn about z, z = w = 0.7071 makes zz and wz both 1, and the first
    // column becomes (0, 1, 0): x turns to y.
    Matrix3 Matrix3FromQuat(const Quat& q)
    {
        float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
        float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
        float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
        float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
        return Matrix3(Vector3(1.0f - yy - zz, xy + wz, xz - wy),
                       Vector3(xy - wz, 1.0f - xx - zz, yz + wx),
                       Vector3(xz + wy, yz - wx, 1.0f - xx - yy));
    }

    static const float DEG_TO_RAD = 0.017453292519943295f;
    static const float RAD_TO_DEG = 57.29577951308232f;

    // The sine and cosine of a half angle. A zero angle, the other two axes of every 2D turn,
    // needs no call: its sine is the zero itself (sign and all) and its cosine 1, as the calls
    // would answer.
    static inline void HalfAngleSinCos(float angle, float* out_sin, float* out_cos)
    {
        if (angle == 0.0f)
        {
            *out_sin = angle;
            *out_cos = 1.0f;
            return;
        }
        *out_sin = sinf(angle);
        *out_cos = cosf(angle);
    }

    // The expanded product heading * attitude * bank, so a vector is turned about x first, then z,
    // then y. QuatToEuler assumes this same order, and the two must change together. Degrees (0,
    // 0, 90) give z = w = 0.7071.
    Quat EulerToQuat(const Vector3& degrees)
    {
        float hb = degrees.x * DEG_TO_RAD * 0.5f; // bank, about x
        float hh = degrees.y * DEG_TO_RAD * 0.5f; // heading, about y
        float ha = degrees.z * DEG_TO_RAD * 0.5f; // attitude, about z
        float c1, s1, c2, s2, c3, s3;
        HalfAngleSinCos(hh, &s1, &c1);
        HalfAngleSinCos(ha, &s2, &c2);
        HalfAngleSinCos(hb, &s3, &c3);
        return Quat(s1 * s2 * c3 + c1 * c2 * s3,
                    s1 * c2 * c3 + c1 * s2 * s3,
                    c1 * s2 * c3 - s1 * c2 * s3,
                    c1 * c2 * c3 - s1 * s2 * s3);
    }

    Vector3 QuatToEuler(const Quat& q)
    {
        float sqx = q.x * q.x, sqy = q.y * q.y, sqz = q.z * q.z, sqw = q.w * q.w;
        // Dividing by the squared length tolerates quaternions that drifted from unit length.
        float unit = sqx + sqy + sqz + sqw;
        // Half the sine of the attitude, times the squared length. The limits below are multiplied
        // by unit for that reason, which also avoids a division.
        float test = q.x * q.y + q.z * q.w;
        float bank, heading, attitude;
        // The limit of 0.499 is a sine of 0.998, about 86.4 degrees; steeper attitudes are
        // reported as exactly 90. Bank is set to 0 and heading carries the whole remaining turn.
        if (test > 0.499f * unit)
        {
            // Looking straight up: heading and bank turn about the same axis.
            heading = 2.0f * atan2f(q.x, q.w);
            attitude = 1.5707964f;
            bank = 0.0f;
        }
        else if (test < -0.499f * unit)
        {
            heading = -2.0f * atan2f(q.x, q.w);
            attitude = -1.5707964f;
            bank = 0.0f;
        }
        else
        {
            heading = atan2f(2.0f * (q.y * q.w - q.x * q.z), sqx - sqy - sqz + sqw);
            // The two branches above keep this argument within 0.998 of zero, inside the domain of
            // asinf even after rounding.
            attitude = asinf(2.0f * test / unit);
            bank = atan2f(2.0f * (q.x * q.w - q.y * q.z), -sqx + sqy - sqz + sqw);
        }
        return Vector3(bank * RAD_TO_DEG, heading * RAD_TO_DEG, attitude * RAD_TO_DEG);
    }

    Matrix3 Transpose(const Matrix3& m)
    {
        return Matrix3(Vector3(m.col[0].x, m.col[1].x, m.col[2].x),
                       Vector3(m.col[0].y, m.col[1].y, m.col[2].y),
                       Vector3(m.col[0].z, m.col[1].z, m.col[2].z));
    }

    // The signed volume spanned by the columns: for a diagonal of 2, 3, 4 the cross product is (0,
    // 0, 6) and the result 24. It is negative when the matrix mirrors.
    float Determinant(const Matrix3& m)
    {
        return Dot(m.col[2], Cross(m.col[0], m.col[1]));
    }

    Matrix3 Inverse(const Matrix3& m)
    {
        // The rows of the inverse are the cross products of column pairs over the determinant.
        Vector3 r0 = Cross(m.col[1], m.col[2]);
        Vector3 r1 = Cross(m.col[2], m.col[0]);
        Vector3 r2 = Cross(m.col[0], m.col[1]);
        // The same value as Determinant, reusing r2. It must not be zero, so the columns may not
        // lie in one plane.
        float recip_det = 1.0f / Dot(m.col[2], r2);
        // The constructor takes columns while r0, r1 and r2 are rows, so their components are
        // regrouped here.
        return Matrix3(Vector3(r0.x, r1.x, r2.x) * recip_det,
                       Vector3(r0.y, r1.y, r2.y) * recip_det,
                       Vector3(r0.z, r1.z, r2.z) * recip_det);
    }

    Matrix4 Transpose(const Matrix4& m)
    {
        return Matrix4(Vector4(m.col[0].x, m.col[1].x, m.col[2].x, m.col[3].x),
                       Vector4(m.col[0].y, m.col[1].y, m.col[2].y, m.col[3].y),
                       Vector4(m.col[0].z, m.col[1].z, m.col[2].z, m.col[3].z),
                       Vector4(m.col[0].w, m.col[1].w, m.col[2].w, m.col[3].w));
    }

    Matrix4 Inverse(const Matrix4& m)
    {
        // Indexing from the first float relies on the four columns lying back to back without
        // padding.
        const float* a = &m.col[0].x; // column-major: a[c * 4 + r]
        float inv[16];

        // The 2x2 minors of the lower two rows and of the upper two rows, shared by the cofactors.
        float s0 = a[0] * a[5] - a[4] * a[1];
        float s1 = a[0] * a[9] - a[8] * a[1];
        float s2 = a[0] * a[13] - a[12] * a[1];
        float s3 = a[4] * a[9] - a[8] * a[5];
        float s4 = a[4] * a[13] - a[12] * a[5];
        float s5 = a[8] * a[13] - a[12] * a[9];
        // These use rows 2 and 3, the s values rows 0 and 1. Equal numbers mean equal column
        // pairs: s0 and c0 both take columns 0 and 1.
        float c5 = a[10] * a[15] - a[14] * a[11];
        float c4 = a[6] * a[15] - a[14] * a[7];
        float c3 = a[6] * a[11] - a[10] * a[7];
        float c2 = a[2] * a[15] - a[14] * a[3];
        float c1 = a[2] * a[11] - a[10] * a[3];
        float c0 = a[2] * a[7] - a[6] * a[3];

        // Each s is multiplied by the c of the two columns it does not use, so the indices add up
        // to 5: s0 covers columns 0 and 1, c5 columns 2 and 3. The signs alternate with the column
        // pairs. The determinant must not be zero, as it is divided by next.
        float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
        float r = 1.0f / det;

        // The results are laid out by column like the input: inv[0] to inv[3] form the first
        // column.
        inv[0] = (a[5] * c5 - a[9] * c4 + a[13] * c3) * r;
        inv[1] = (-a[1] * c5 + a[9] * c2 - a[13] * c1) * r;
        inv[2] = (a[1] * c4 - a[5] * c2 + a[13] * c0) * r;
        inv[3] = (-a[1] * c3 + a[5] * c1 - a[9] * c0) * r;

        inv[4] = (-a[4] * c5 + a[8] * c4 - a[12] * c3) * r;
        inv[5] = (a[0] * c5 - a[8] * c2 + a[12] * c1) * r;
        inv[6] = (-a[0] * c4 + a[4] * c2 - a[12] * c0) * r;
        inv[7] = (a[0] * c3 - a[4] * c1 + a[8] * c0) * r;

        inv[8] = (a[7] * s5 - a[11] * s4 + a[15] * s3) * r;
        inv[9] = (-a[3] * s5 + a[11] * s2 - a[15] * s1) * r;
        inv[10] = (a[3] * s4 - a[7] * s2 + a[15] * s0) * r;
        inv[11] = (-a[3] * s3 + a[7] * s1 - a[11] * s0) * r;

        inv[12] = (-a[6] * s5 + a[10] * s4 - a[14] * s3) * r;
        inv[13] = (a[2] * s5 - a[10] * s2 + a[14] * s1) * r;
        inv[14] = (-a[2] * s4 + a[6] * s2 - a[14] * s0) * r;
        inv[15] = (a[2] * s3 - a[6] * s1 + a[10] * s0) * r;

        return Matrix4(Vector4(inv[0], inv[1], inv[2], inv[3]), Vector4(inv[4], inv[5], inv[6], inv[7]),
                       Vector4(inv[8], inv[9], inv[10], inv[11]), Vector4(inv[12], inv[13], inv[14], inv[15]));
    }

    // Transposing inverts the upper 3x3 only when its columns are perpendicular and of unit
    // length, so a matrix with scale needs AffineInverse instead. The last row is taken to be 0,
    // 0, 0, 1. With no rotation, a translation of (1, 2, 3) becomes (-1, -2, -3).
    Matrix4 OrthoInverse(const Matrix4& m)
    {
        Matrix3 rt = Transpose(GetUpper3x3(m));
        return Matrix4(rt, -(rt * GetTranslation(m)));
    }

    // Accepts scale and shear as well, at the cost of a real 3x3 inverse, whose determinant must
    // not be zero. It too takes the last row as 0, 0, 0, 1 and is cheaper than the general
    // Inverse.
    Matrix4 AffineInverse(const Matrix4& m)
    {
        Matrix3 inv = Inverse(GetUpper3x3(m));
        return Matrix4(inv, -(inv * GetTranslation(m)));
    }

    // Normalizes the first three columns in place and returns their former lengths: a column (0,
    // 2, 0) becomes (0, 1, 0) and reports 2. If one length is zero, the matrix stays untouched and
    // the result is all ones, so the returned scale still matches what the matrix lost.
    Vector3 ResetScale(Matrix4* m)
    {
        Vector3 scale(Length(Vector3(m->col[0])), Length(Vector3(m->col[1])), Length(Vector3(m->col[2])));
        if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f)
            return Vector3(1.0f);
        for (int c = 0; c < 3; ++c)
        {
            float s = 1.0f / scale[c];
            m->col[c] = Vector4(m->col[c].x * s, m->col[c].y * s, m->col[c].z * s, m->col[c].w);
        }
        return scale;
    }

    Matrix4 Matrix4Translation(const Vector3& t)
    {
        return Matrix4(Matrix3(), t);
    }

    Matrix4 Matrix4Scale(const Vector3& s)
    {
        return Matrix4(Matrix3(Vector3(s.x, 0.0f, 0.0f), Vector3(0.0f, s.y, 0.0f), Vector3(0.0f, 0.0f, s.z)), Vector3());
    }

    // A positive angle turns y towards z: at 90 degrees the second column is (0, 0, 1).
    Matrix4 Matrix4RotationX(float angle)
    {
        float s = sinf(angle), c = cosf(angle);
        return Matrix4(Matrix3(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, c, s), Vector3(0.0f, -s, c)), Vector3());
    }

    // The minus sign sits in the first column here, opposite to the x and z versions, because the
    // cycle of axes runs from z to x: at 90 degrees the third column is (1, 0, 0).
    Matrix4 Matrix4RotationY(float angle)
    {
        float s = sinf(angle), c = cosf(angle);
        return Matrix4(Matrix3(Vector3(c, 0.0f, -s), Vector3(0.0f, 1.0f, 0.0f), Vector3(s, 0.0f, c)), Vector3());
    }

    Matrix4 Matrix4RotationZ(float angle)
    {
        float s = sinf(angle), c = cosf(angle);
        return Matrix4(Matrix3(Vector3(c, s, 0.0f), Vector3(-s, c, 0.0f), Vector3(0.0f, 0.0f, 1.0f)), Vector3());
    }

    // The axis must have unit length, otherwise the result also scales and skews. For the axis (0,
    // 0, 1) the terms reduce to Matrix4RotationZ, with k + c = 1 in the last diagonal element.
    Matrix4 Matrix4AxisAngle(const Vector3& axis, float angle)
    {
        float s = sinf(angle), c = cosf(angle);
        float x = axis.x, y = axis.y, z = axis.z;
        float k = 1.0f - c;
        return Matrix4(Matrix3(Vector3(x * x * k + c, y * x * k + z * s, z * x * k - y * s),
                               Vector3(x * y * k - z * s, y * y * k + c, z * y * k + x * s),
                               Vector3(x * z * k + y * s, y * z * k - x * s, z * z * k + c)),
                       Vector3());
    }

    Matrix4 Matrix4FromQuat(const Quat& q)
    {
        return Matrix4(Matrix3FromQuat(q), Vector3());
    }

    Matrix4 Matrix4FromQuat(const Quat& q, const Vector3& t)
    {
        return Matrix4(Matrix3FromQuat(q), t);
    }

    // Maps the view volume to -1..1 on each axis after division by w. The view looks down negative
    // z, so the -1 in the third column makes w the distance in front of the eye. With z_near 1 and
    // z_far 3, z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1. Opposite planes must differ,
    // as their differences are divided by.
    Matrix4 Matrix4Frustum(float left, float right, float bottom, float top, float z_near, float z_far)
    {
        float rl = 1.0f / (right - left);
        float tb = 1.0f / (top - bottom);
        float nf = 1.0f / (z_near - z_far);
        float n2 = z_near + z_near;
        return Matrix4(Vector4(n2 * rl, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, n2 * tb, 0.0f, 0.0f),
                       Vector4((right + left) * rl, (top + bottom) * tb, (z_far + z_near) * nf, -1.0f),
                       Vector4(0.0f, 0.0f, n2 * z_far * nf, 0.0f));
    }

    // Has the same output range as the frustum, but w stays 1, so size does not change with
    // distance. For left 0 and right 100 the x scale is 0.02 and the offset -1, which sends 0 to
    // -1 and 100 to 1.
    Matrix4 Matrix4Orthographic(float left, float right, float bottom, float top, float z_near, float z_far)
    {
        float rl = 1.0f / (right - left);
        float tb = 1.0f / (top - bottom);
        float nf = 1.0f / (z_near - z_far);
        return Matrix4(Vector4(2.0f * rl, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, 2.0f * tb, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, 2.0f * nf, 0.0f),
                       Vector4(-(right + left) * rl, -(top + bottom) * tb, (z_far + z_near) * nf, 1.0f));
    }

    // A frustum symmetric about the view axis. f is the cotangent of half the vertical angle,
    // written as a tangent of the complement: a fov of 90 degrees gives f = 1. Dividing by aspect
    // narrows x alone, so fov stays the vertical angle.
    Matrix4 Matrix4Perspective(float fov, float aspect, float z_near, float z_far)
    {
        // pi / 2 as the nearest float, as the engine always had it.
        float f = tanf(1.5707964f - 0.5f * fov);
        float nf = 1.0f / (z_near - z_far);
        return Matrix4(Vector4(f / aspect, 0.0f, 0.0f, 0.0f),
                       Vector4(0.0f, f, 0.0f, 0.0f),
                       Vector4(0.0f, 0.0f, (z_far + z_near) * nf, -1.0f),
                       Vector4(0.0f, 0.0f, 2.0f * z_far * z_near * nf, 0.0f));
    }

    // Builds the camera's placement in the world and inverts it. The z axis points from the target
    // back to the eye, which matches projections that look down negative z. The eye must differ
    // from the target, and up must not be parallel to the view direction, or there is no length to
    // normalize.
    Matrix4 Matrix4LookAt(const Point3& eye, const Point3& target, const Vector3& up)
    {
        Vector3 up_n = Normalize(up);
        Vector3 z = Normalize(eye - target);
        Vector3 x = Normalize(Cross(up_n, z));
        // Already of unit length, since z and x are perpendicular unit vectors.
        Vector3 y = Cross(z, x);
        // The perpendicular unit axes are what allows the cheap inverse. An eye at (0, 0, 5)
        // looking at the origin with y up gives the translation (0, 0, -5).
        return OrthoInverse(Matrix4(Matrix3(x, y, z), Vector3(eye)));
    }

    // cos(2 pi i / 128) evaluated in double precision and rounded to float.
    const float CosTable[128] = {
        1.0f, 0.99879545f, 0.99518472f, 0.989176512f, 0.980785251f, 0.970031261f, 0.956940353f, 0.941544056f,
        0.923879504f, 0.903989315f, 0.881921291f, 0.857728601f, 0.831469595f, 0.803207517f, 0.773010433f, 0.740951121f,
        0.707106769f, 0.671558976f, 0.634393275f, 0.59569931f, 0.555570245f, 0.514102757f, 0.471396744f, 0.427555084f,
        0.382683426f, 0.336889863f, 0.290284663f, 0.242980182f, 0.195090324f, 0.146730468f, 0.0980171412f, 0.0490676761f,
        6.12323426e-17f, -0.0490676761f, -0.0980171412f, -0.146730468f, -0.195090324f, -0.242980182f, -0.290284663f, -0.336889863f,
        -0.382683426f, -0.427555084f, -0.471396744f, -0.514102757f, -0.555570245f, -0.59569931f, -0.634393275f, -0.671558976f,
        -0.707106769f, -0.740951121f, -0.773010433f, -0.803207517f, -0.831469595f, -0.857728601f, -0.881921291f, -0.903989315f,
        -0.923879504f, -0.941544056f, -0.956940353f, -0.970031261f, -0.980785251f, -0.989176512f, -0.99518472f, -0.99879545f,
        -1.0f, -0.99879545f, -0.99518472f, -0.989176512f, -0.980785251f, -0.970031261f, -0.956940353f, -0.941544056f,
        -0.923879504f, -0.903989315f, -0.881921291f, -0.857728601f, -0.831469595f, -0.803207517f, -0.773010433f, -0.740951121f,
        -0.707106769f, -0.671558976f, -0.634393275f, -0.59569931f, -0.555570245f, -0.514102757f, -0.471396744f, -0.427555084f,
        -0.382683426f, -0.336889863f, -0.290284663f, -0.242980182f, -0.195090324f, -0.146730468f, -0.0980171412f, -0.0490676761f,
        -1.83697015e-16f, 0.0490676761f, 0.0980171412f, 0.146730468f, 0.195090324f, 0.242980182f, 0.290284663f, 0.336889863f,
        0.382683426f, 0.427555084f, 0.471396744f, 0.514102757f, 0.555570245f, 0.59569931f, 0.634393275f, 0.671558976f,
        0.707106769f, 0.740951121f, 0.773010433f, 0.803207517f, 0.831469595f, 0.857728601f, 0.881921291f, 0.903989315f,
        0.923879504f, 0.941544056f, 0.956940353f, 0.970031261f, 0.980785251f, 0.989176512f, 0.99518472f, 0.99879545f,
    };
}
