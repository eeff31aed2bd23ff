/*
 * Checks the vector, quaternion, matrix and transform maths of qvVMath and qvTransform, mostly
 * against tables of doubles computed by numpy. A table row is a flat run of numbers, inputs first
 * and expected results after them; small readers narrow slices of it to float values, the function
 * under test runs, and a Near overload compares the result element by element. The remaining tests
 * use hand-picked inputs where exact bits, signs, degenerate values or agreement between two
 * routes matter. The tests share only constant tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <qvlib/vmath.h>
#include <qvsdk/qvlib/transform.h>

// numpy's results for pseudo-random inputs, written by engine/qvlib/scripts/gen_vmath_reference.py
// at build time (each table says what its columns hold).
#include "vmath_reference.h"

using namespace qvVMath;

// Values travel as raw floats to and from qdf records and Lua userdata, so the layout is fixed.
static_assert(sizeof(Vector3) == 16 && sizeof(Point3) == 16, "point3/vector3 records are 16 bytes");
// Sixteen floats fill the 64 bytes of a Matrix4 with no padding, which the tests rely on when they
// step from &m.col[0].x through the whole matrix.
static_assert(sizeof(Vector4) == 16 && sizeof(Quat) == 16 && sizeof(Matrix4) == 64, "layout");
static_assert(alignof(Vector3) == 4 && alignof(Matrix4) == 4, "values may sit at any float position");
// Near walks four floats from &q.x and the tables store quaternions in this order, so moving w
// would mismatch every column.
static_assert(offsetof(Quat, w) == 12, "quaternions are (x, y, z, w)");
static_assert(offsetof(qvTransform::Transform, m_Rotation) == 0 &&
              offsetof(qvTransform::Transform, m_Translation) == 16 &&
              offsetof(qvTransform::Transform, m_Scale) == 32, "rotation, translation, scale");

namespace
{
    // An absolute bound for expected values up to 1 in size and a relative one above that; see
    // Near.
    const float TOLERANCE = 2e-5f;

    // Reads 16 doubles column by column: row 1 of column 3 comes from v[13]. A table flattened by
    // rows would arrive transposed.
    Matrix4 M4(const double* v)
    {
        Matrix4 m;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                m.col[c][r] = (float)v[c * 4 + r];
        return m;
    }

    // Nine doubles packed without a fourth row, so row 1 of column 2 is v[7].
    Matrix3 M3(const double* v)
    {
        Matrix3 m;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                m.col[c][r] = (float)v[c * 3 + r];
        return m;
    }

    Vector3 V3(const double* v) { return Vector3((float)v[0], (float)v[1], (float)v[2]); }
    Vector4 V4(const double* v) { return Vector4((float)v[0], (float)v[1], (float)v[2], (float)v[3]); }
    Quat Q(const double* v) { return Quat((float)v[0], (float)v[1], (float)v[2], (float)v[3]); }

    ::testing::AssertionResult Near(const float* actual, const double* expected, int count, float tolerance)
    {
        for (int i = 0; i < count; ++i)
        {
            double e = expected[i];
            // The bound grows with the expected value but not below a size of 1: at a tolerance of
            // 2e-5, an expected 50 may be off by 0.001 and an expected 0.01 by 0.00002. Without
            // the floor, an expected 0 would demand an exact match.
            double bound = tolerance * (fabs(e) > 1.0 ? fabs(e) : 1.0);
            // Written as a negated <= so that a NaN result fails: comparisons with NaN are false,
            // and a plain > would let it pass.
            if (!(fabs(actual[i] - e) <= bound))
                return ::testing::AssertionFailure()
                       << "element " << i << ": " << actual[i] << " vs numpy " << e << " (bound " << bound << ")";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult Near(const Matrix4& m, const double* expected, float tolerance = TOLERANCE)
    {
        return Near(&m.col[0].x, expected, 16, tolerance);
    }

    ::testing::AssertionResult Near(const Matrix3& m, const double* expected, float tolerance = TOLERANCE)
    {
        // The table has three numbers per column, and no assertion above fixes the layout of
        // Matrix3, so the elements are gathered into a packed array instead of being read through
        // a pointer.
        float v[9];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                v[c * 3 + r] = m.col[c][r];
        return Near(v, expected, 9, tolerance);
    }

    ::testing::AssertionResult Near(const Vector3& v, const double* expected, float tolerance = TOLERANCE)
    {
        // Only x, y and z are compared; the fourth float, d, has no column in the tables.
        return Near(&v.x, expected, 3, tolerance);
    }

    ::testing::AssertionResult Near(const Vector4& v, const double* expected, float tolerance = TOLERANCE)
    {
        return Near(&v.x, expected, 4, tolerance);
    }

    ::testing::AssertionResult Near(const Quat& q, const double* expected, float tolerance = TOLERANCE)
    {
        return Near(&q.x, expected, 4, tolerance);
    }

    // q and -q are the same rotation.
    ::testing::AssertionResult SameRotation(const Quat& q, const double* expected, float tolerance = TOLERANCE)
    {
        // The sign of the dot product tells which of the two forms was returned. For (0, 0, 0, -1)
        // against (0, 0, 0, 1) it is -1, so the value is negated and then matches.
        double d = q.x * expected[0] + q.y * expected[1] + q.z * expected[2] + q.w * expected[3];
        Quat s = d < 0.0 ? Quat(-q.x, -q.y, -q.z, -q.w) : q;
        return Near(s, expected, tolerance);
    }
}

// Takes the row count from the array's size, so the argument must be a true array; a pointer would
// give a wrong count. The loop variable row is visible in the body for the failure messages.
#define FOR_EACH_ROW(table) for (size_t row = 0; row < sizeof(table) / sizeof(table[0]); ++row)

TEST(qvVMath, matrix_layout_is_column_major_with_translation_in_column_3)
{
    Matrix4 m = Matrix4Translation(Vector3(1.0f, 2.0f, 3.0f));
    const float* raw = &m.col[0].x;
    // Column 3 starts at float 3 * 4 = 12.
    EXPECT_EQ(1.0f, raw[12]);
    EXPECT_EQ(2.0f, raw[13]);
    EXPECT_EQ(3.0f, raw[14]);
    EXPECT_EQ(1.0f, raw[15]);
    // Elem takes the row first and then the column, the reverse of col[c][r].
    EXPECT_EQ(2.0f, m.Elem(1, 3));
    // A Point3 is multiplied as if w were 1, so the translation is added: x is 1 + 1 = 2 and z is
    // 1 + 3 = 4.
    Vector4 p = m * Point3(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(2.0f, p.x);
    EXPECT_EQ(4.0f, p.z);
    EXPECT_EQ(1.0f, p.w);
    // A direction does not move.
    EXPECT_EQ(1.0f, (m * Vector3(1.0f, 1.0f, 1.0f)).x);
}

TEST(qvVMath, default_values_are_zero_and_identity)
{
    Quat q;
    EXPECT_EQ(0.0f, q.x);
    EXPECT_EQ(1.0f, q.w);
    Matrix4 m;
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A tolerance of 0 makes the bound 0, so each element has to equal the identity's.
    EXPECT_TRUE(Near(m, identity, 0.0f));
    Vector3 v(1.0f, 2.0f, 3.0f);
    // The fourth float is part of the 16-byte record, so both construction and addition are held
    // to leave it at zero.
    EXPECT_EQ(0.0f, v.d);
    EXPECT_EQ(0.0f, (v + v).d);
}

TEST(qvVMath, matrix_products_match_numpy)
{
    FOR_EACH_ROW(MAT4_MUL)
    {
        // Row layout: a at 0, b at 16, v at 32, a * b at 36 and a * v at 52.
        const double* r = MAT4_MUL[row];
        Matrix4 a = M4(r), b = M4(r + 16);
        Vector4 v = V4(r + 32);
        EXPECT_TRUE(Near(a * b, r + 36, 1e-5f)) << "row " << row;
        EXPECT_TRUE(Near(Mul(a, v), r + 52, 1e-5f)) << "row " << row;
    }
}

TEST(qvVMath, inverses_match_numpy)
{
    FOR_EACH_ROW(MAT4_INVERSE)
    {
        const double* r = MAT4_INVERSE[row];
        EXPECT_TRUE(Near(Inverse(M4(r)), r + 16, 1e-5f)) << "row " << row;
    }
    FOR_EACH_ROW(MAT4_ORTHO_INVERSE)
    {
        const double* r = MAT4_ORTHO_INVERSE[row];
        EXPECT_TRUE(Near(OrthoInverse(M4(r)), r + 16, 1e-5f)) << "row " << row;
    }
    FOR_EACH_ROW(MAT4_AFFINE_INVERSE)
    {
        const double* r = MAT4_AFFINE_INVERSE[row];
        EXPECT_TRUE(Near(AffineInverse(M4(r)), r + 16, 1e-5f)) << "row " << row;
    }
}

TEST(qvVMath, singular_matrix_inverse_is_not_finite)
{
    // A zero scale on y makes the determinant 0, so no inverse exists.
    Matrix4 singular = Matrix4Scale(Vector3(1.0f, 0.0f, 1.0f));
    Matrix4 inv = Inverse(singular);
    // One infinite or NaN element is enough. Inverse does not swap in an identity or report an
    // error, so a caller that may pass a singular matrix has to look at the result.
    bool finite = true;
    for (int i = 0; i < 16; ++i)
        finite = finite && isfinite((&inv.col[0].x)[i]);
    EXPECT_FALSE(finite);
}

TEST(qvVMath, quaternion_and_rotation_matrix_conversions_match_numpy)
{
    // Includes half turns about each axis, where the trace is negative and each diagonal element in
    // turn is the largest.
    FOR_EACH_ROW(QUAT_MATRIX3)
    {
        const double* r = QUAT_MATRIX3[row];
        Quat q = Q(r);
        EXPECT_TRUE(Near(Matrix3FromQuat(q), r + 4)) << "row " << row;
        EXPECT_TRUE(Near(GetUpper3x3(Matrix4FromQuat(q)), r + 4)) << "row " << row;
        // A matrix does not record which of q and -q it was built from, so only the rotation can
        // be compared on the way back.
        EXPECT_TRUE(SameRotation(QuatFromMatrix3(M3(r + 4)), r)) << "row " << row;
    }
}

TEST(qvVMath, axis_rotations_match_numpy)
{
    FOR_EACH_ROW(MAT4_AXIS_ANGLE)
    {
        const double* r = MAT4_AXIS_ANGLE[row];
        Vector3 axis = V3(r);
        float angle = (float)r[3];
        EXPECT_TRUE(Near(Matrix4AxisAngle(axis, angle), r + 4)) << "row " << row;
        EXPECT_TRUE(Near(Matrix4FromQuat(QuatAxisAngle(axis, angle)), r + 4)) << "row " << row;
    }
    FOR_EACH_ROW(ROTATION_XYZ)
    {
        // Row layout: the angle, then nine elements each for x, y and z at 1, 10 and 19. Matrix
        // and quaternion builders are held to the same columns, so they must agree on the
        // direction of a positive turn.
        const double* r = ROTATION_XYZ[row];
        float angle = (float)r[0];
        EXPECT_TRUE(Near(GetUpper3x3(Matrix4RotationX(angle)), r + 1)) << "row " << row;
        EXPECT_TRUE(Near(GetUpper3x3(Matrix4RotationY(angle)), r + 10)) << "row " << row;
        EXPECT_TRUE(Near(GetUpper3x3(Matrix4RotationZ(angle)), r + 19)) << "row " << row;
        EXPECT_TRUE(Near(Matrix3FromQuat(QuatRotationX(angle)), r + 1)) << "row " << row;
        EXPECT_TRUE(Near(Matrix3FromQuat(QuatRotationY(angle)), r + 10)) << "row " << row;
        EXPECT_TRUE(Near(Matrix3FromQuat(QuatRotationZ(angle)), r + 19)) << "row " << row;
    }
}

TEST(qvVMath, quaternion_product_and_rotation_match_numpy)
{
    FOR_EACH_ROW(QUAT_MUL)
    {
        const double* r = QUAT_MUL[row];
        Quat a = Q(r), b = Q(r + 4);
        // Near rather than SameRotation: the sign of the product has to match as well.
        EXPECT_TRUE(Near(a * b, r + 8)) << "row " << row;
        // a * b applies b first, like the matrix product.
        Matrix3 product = Matrix3FromQuat(a) * Matrix3FromQuat(b);
        Matrix3 of_product = Matrix3FromQuat(a * b);
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(product.col[c].x, of_product.col[c].x, 1e-5f);
            EXPECT_NEAR(product.col[c].y, of_product.col[c].y, 1e-5f);
            EXPECT_NEAR(product.col[c].z, of_product.col[c].z, 1e-5f);
        }
    }
    FOR_EACH_ROW(QUAT_ROTATE)
    {
        const double* r = QUAT_ROTATE[row];
        EXPECT_TRUE(Near(Rotate(Q(r), V3(r + 4)), r + 7)) << "row " << row;
        static const double identity[4] = {0, 0, 0, 1};
        // This holds for unit quaternions only. In general w comes out as the squared length, so
        // (0, 0, 0, 2) would give 4.
        EXPECT_TRUE(Near(Conjugate(Q(r)) * Q(r), identity)) << "row " << row;
    }
}

TEST(qvVMath, quat_from_to_turns_a_onto_b)
{
    FOR_EACH_ROW(QUAT_FROM_TO)
    {
        const double* r = QUAT_FROM_TO[row];
        // The row holds just the two vectors, since the rotated first one must land on the second.
        // A rotation keeps length, so both need the same length.
        EXPECT_TRUE(Near(Rotate(QuatFromTo(V3(r), V3(r + 3)), V3(r)), r + 3)) << "row " << row;
    }
}

TEST(qvVMath, quaternion_slerp_matches_numpy_geodesic)
{
    FOR_EACH_ROW(QUAT_SLERP)
    {
        const double* r = QUAT_SLERP[row];
        float t = (float)r[0];
        // The sign is compared too, because Slerp decides which of the two forms it returns.
        EXPECT_TRUE(Near(Slerp(t, Q(r + 1), Q(r + 5)), r + 9, 1e-5f)) << "row " << row;
    }
}

TEST(qvVMath, quaternion_slerp_negates_the_start_for_a_negative_dot)
{
    // The half angles are 0.1 and 0.3, so dot(a, b) is cos(0.2), about 0.98, and with neg_a it is
    // -0.98. That is negative, yet far enough from 1 to stay out of the linear case tested below.
    Quat a = QuatRotationZ(0.2f);
    Quat b = QuatRotationZ(0.6f);
    Quat neg_a(-a.x, -a.y, -a.z, -a.w);
    // The start, not the end, is negated: t = 0 gives -a, t = 1 gives b itself.
    Quat s0 = Slerp(0.0f, neg_a, b);
    Quat s1 = Slerp(1.0f, neg_a, b);
    EXPECT_NEAR(a.z, s0.z, 1e-6f);
    EXPECT_NEAR(a.w, s0.w, 1e-6f);
    EXPECT_NEAR(b.z, s1.z, 1e-6f);
    EXPECT_NEAR(b.w, s1.w, 1e-6f);
    // Halfway along the short arc is the rotation by 0.4, not one on the long way round.
    Quat half = Slerp(0.5f, neg_a, b);
    Quat expected = QuatRotationZ(0.4f);
    EXPECT_NEAR(expected.z, half.z, 1e-6f);
    EXPECT_NEAR(expected.w, half.w, 1e-6f);
}

TEST(qvVMath, slerp_of_nearly_equal_values_uses_linear_weights)
{
    // Half angles of 0.005 and 0.015 give a dot of cos(0.01), about 0.99995.
    Quat a = QuatRotationX(0.01f);
    Quat b = QuatRotationX(0.03f); // dot above 0.999
    Quat s = Slerp(0.25f, a, b);
    // Exact equality pins the plain weighted sum: spherical weights or a final normalisation could
    // change the last bits.
    EXPECT_EQ(a.x * 0.75f + b.x * 0.25f, s.x);
    EXPECT_EQ(a.w * 0.75f + b.w * 0.25f, s.w);
    Vector3 v(1.0f, 2.0f, 3.0f);
    // The vectors are not unit length and their dot is 14, which has no arc cosine. The linear
    // weights 0.5 and 0.5 return v exactly.
    Vector3 sv = Slerp(0.5f, v, v);
    EXPECT_EQ(v.x, sv.x);
    EXPECT_EQ(v.z, sv.z);
}

TEST(qvVMath, vector_slerp_matches_numpy)
{
    FOR_EACH_ROW(VEC3_SLERP)
    {
        const double* r = VEC3_SLERP[row];
        EXPECT_TRUE(Near(Slerp((float)r[0], V3(r + 1), V3(r + 4)), r + 7)) << "row " << row;
    }
    FOR_EACH_ROW(VEC4_SLERP)
    {
        const double* r = VEC4_SLERP[row];
        EXPECT_TRUE(Near(Slerp((float)r[0], V4(r + 1), V4(r + 5)), r + 9)) << "row " << row;
    }
}

TEST(qvVMath, euler_angles_rotate_about_x_then_z_then_y)
{
    FOR_EACH_ROW(EULER)
    {
        const double* r = EULER[row];
        Quat q = EulerToQuat(V3(r));
        EXPECT_NEAR(1.0f, Length(q), 1e-6f);
        EXPECT_TRUE(Near(Matrix3FromQuat(q), r + 3)) << "row " << row;
        // Angles are in degrees, so at 90 the bound is 0.009. The round trip works only for table
        // angles within the range QuatToEuler returns, since other triples can name the same
        // rotation.
        EXPECT_TRUE(Near(QuatToEuler(q), r, 1e-4f)) << "row " << row;
    }
}

TEST(qvVMath, euler_angles_of_zero_give_the_formulas_bits)
{
    // Zero angles of either sign among turned ones: the quaternion is the product formula's,
    // computed with the library's sines and cosines, to the bit.
    const float angles[][3] = {{0, 0, 0},    {-0.0f, 0, 0},  {0, -0.0f, 0},   {0, 0, -0.0f},  {0, 0, 45},
                               {0, 0, -170}, {0, 30, 0},     {-20, 0, 0},     {-0.0f, 0, 75}, {0, -0.0f, -75},
                               {10, 0, 35},  {0, 15, -0.0f}, {12, -34, 56.5f}};
    for (const float* a : angles)
    {
        // Degrees to half the angle in radians: 45 becomes about 0.3927. Grouping the factors
        // differently could round differently and break the bit comparison.
        float hb = a[0] * 0.017453292519943295f * 0.5f;
        float hh = a[1] * 0.017453292519943295f * 0.5f;
        float ha = a[2] * 0.017453292519943295f * 0.5f;
        float c1 = cosf(hh), s1 = sinf(hh), c2 = cosf(ha), s2 = sinf(ha), c3 = cosf(hb), s3 = sinf(hb);
        Quat expected(s1 * s2 * c3 + c1 * c2 * s3, s1 * c2 * c3 + c1 * s2 * s3, c1 * s2 * c3 - s1 * c2 * s3,
                      c1 * c2 * c3 - s1 * s2 * s3);
        Quat q = EulerToQuat(Vector3(a[0], a[1], a[2]));
        // Compared as bytes because == treats -0 and 0 as equal. The formula keeps some signs and
        // loses others: a third angle of -0 gives z = -0 - 0 = -0, while a first angle of -0 gives
        // x = 0 + -0 = 0. A shortcut for zero angles has to reproduce this.
        EXPECT_EQ(0, memcmp(&q, &expected, sizeof(float) * 4)) << a[0] << ", " << a[1] << ", " << a[2];
    }
}

TEST(qvVMath, euler_at_attitude_90_folds_bank_into_heading)
{
    // With the z turn at 90 degrees, the x turn of 30 ends up about the same axis as the y turn of
    // 20. The two cannot be told apart, and a heading of 50 with no bank is the same rotation.
    Quat q = EulerToQuat(Vector3(30.0f, 20.0f, 90.0f));
    Vector3 e = QuatToEuler(q);
    EXPECT_NEAR(90.0f, e.z, 1e-3f);
    EXPECT_EQ(0.0f, e.x);
    // Same rotation, different angles.
    Matrix3 a = Matrix3FromQuat(q), b = Matrix3FromQuat(EulerToQuat(e));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a.col[c][i], b.col[c][i], 1e-5f);
}

TEST(qvVMath, projections_match_the_opengl_formulas)
{
    FOR_EACH_ROW(MAT4_FRUSTUM)
    {
        const double* r = MAT4_FRUSTUM[row];
        // The six arguments are the first columns of the row, and the expected matrix follows at
        // 6.
        Matrix4 m = Matrix4Frustum((float)r[0], (float)r[1], (float)r[2], (float)r[3], (float)r[4], (float)r[5]);
        EXPECT_TRUE(Near(m, r + 6)) << "row " << row;
    }
    FOR_EACH_ROW(MAT4_ORTHOGRAPHIC)
    {
        const double* r = MAT4_ORTHOGRAPHIC[row];
        Matrix4 m = Matrix4Orthographic((float)r[0], (float)r[1], (float)r[2], (float)r[3], (float)r[4], (float)r[5]);
        EXPECT_TRUE(Near(m, r + 6)) << "row " << row;
    }
    FOR_EACH_ROW(MAT4_PERSPECTIVE)
    {
        const double* r = MAT4_PERSPECTIVE[row];
        Matrix4 m = Matrix4Perspective((float)r[0], (float)r[1], (float)r[2], (float)r[3]);
        EXPECT_TRUE(Near(m, r + 4, 1e-4f)) << "row " << row;
    }
    FOR_EACH_ROW(MAT4_LOOK_AT)
    {
        const double* r = MAT4_LOOK_AT[row];
        Matrix4 m = Matrix4LookAt(Point3(V3(r)), Point3(V3(r + 3)), V3(r + 6));
        EXPECT_TRUE(Near(m, r + 9, 5e-5f)) << "row " << row;
    }
}

TEST(qvVMath, perspective_maps_near_and_far_to_the_clip_range)
{
    // Near and far are given as positive distances, 0.5 and 100, while the visible points lie on
    // the negative z axis.
    Matrix4 p = Matrix4Perspective(1.0f, 1.5f, 0.5f, 100.0f);
    Vector4 n = p * Point3(0.0f, 0.0f, -0.5f);
    Vector4 f = p * Point3(0.0f, 0.0f, -100.0f);
    // The depth range applies after division by w: -1 at the near plane and 1 at the far one.
    EXPECT_NEAR(-1.0f, n.z / n.w, 1e-5f);
    EXPECT_NEAR(1.0f, f.z / f.w, 1e-5f);
}

TEST(qvVMath, reset_scale_divides_out_the_column_lengths)
{
    Quat q = Normalize(Quat(0.1f, 0.7f, -0.2f, 0.6f));
    qvTransform::Transform t(Vector3(1.0f, 2.0f, 3.0f), q, Vector3(2.0f, 0.5f, 3.0f));
    Matrix4 m = qvTransform::ToMatrix4(t);
    // ResetScale rewrites the matrix in place and returns the scales it removed.
    Vector3 s = ResetScale(&m);
    EXPECT_NEAR(2.0f, s.x, 1e-5f);
    EXPECT_NEAR(0.5f, s.y, 1e-5f);
    EXPECT_NEAR(3.0f, s.z, 1e-5f);
    Matrix3 r = Matrix3FromQuat(q), u = GetUpper3x3(m);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.col[c][i], u.col[c][i], 1e-5f);
    // Column 3 is not divided, so the translation stays exactly as it was.
    EXPECT_EQ(3.0f, m.col[3].z);

    Matrix4 flat = Matrix4Scale(Vector3(2.0f, 0.0f, 1.0f));
    Matrix4 before = flat;
    // A column of length 0 cannot be divided out. The whole matrix is then left alone, including
    // the x column of length 2, and the returned scale is 1 on each axis, so scale and matrix
    // still belong together.
    s = ResetScale(&flat);
    EXPECT_EQ(1.0f, s.x);
    EXPECT_EQ(1.0f, s.y);
    EXPECT_EQ(1.0f, s.z);
    EXPECT_EQ(0, memcmp(&before, &flat, sizeof(Matrix4)));
}

TEST(qvVMath, cos_table_matches_numpy)
{
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ((float)COS_TABLE[i][0], CosTable[i]) << "entry " << i;
}

TEST(qvVMath, quat_from_angle_stays_within_table_error_of_sine_and_cosine)
{
    // A sweep over several turns either way, through every blend weight of the table.
    double worst = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        for (int k = -40000; k <= 40000; ++k)
        {
            // The sweep reaches 40000 * 0.00107 = 42.8 radians, almost seven turns each way.
            float a = (float)k * 0.00107f;
            Quat q = QuatFromAngle(axis, a);
            double h = (double)(a * 0.5f);
            for (int c = 0; c < 3; ++c)
            {
                if (c == axis)
                    continue;
                // ASSERT ends the test at the first wrong element; EXPECT could print hundreds of
                // thousands of failures from this loop.
                ASSERT_EQ(0.0f, q[c]);
            }
            worst = fmax(worst, fabs(q[axis] - sin(h)));
            worst = fmax(worst, fabs(q.w - cos(h)));
        }
    // Entries are 2 pi / 128 = 0.0491 apart, and a straight blend between them misses the curve by
    // at most 0.0491 squared / 8, about 0.0003. The rest of the limit leaves room for rounding the
    // angle to whole units.
    EXPECT_LT(worst, 0.0004);
}

TEST(qvVMath, quat_from_angle_hits_table_entries_exactly)
{
    Quat zero = QuatFromAngle(2, 0.0f);
    EXPECT_EQ(1.0f, zero.w);
    // The sine is read from the cosine table a quarter turn back: entry 0 - 32 wraps to 96. That
    // entry is the float nearest a computed cosine, so it is tiny but need not be 0.
    EXPECT_EQ(CosTable[96], zero.z);
    EXPECT_LT(fabsf(zero.z), 1e-15f);

    // The half angle is a quarter of the table, so z reads the entry for cosine 1 and w the one
    // near 0.
    Quat half_turn = QuatFromAngle(2, 3.14159265f);
    EXPECT_EQ(1.0f, half_turn.z);
    EXPECT_LT(fabsf(half_turn.w), 1e-15f);

    // The angle units wrap at 65536 per turn of the half angle: 4 pi is bit for bit the quaternion
    // of 0, and 2 pi is its negation up to the table step, the same rotation.
    Quat two_turns = QuatFromAngle(2, 12.566371f);
    EXPECT_EQ(0, memcmp(&zero, &two_turns, sizeof(Quat)));
    Quat full_turn = QuatFromAngle(2, 6.2831855f);
    EXPECT_EQ(-1.0f, full_turn.w);
    Vector3 v(1.0f, 2.0f, 3.0f), r = Rotate(full_turn, v);
    // One unit of half angle is 2 pi / 65536, about 0.0001, so being one unit off turns the vector
    // by about 0.0002, well within this bound.
    EXPECT_NEAR(v.x, r.x, 2e-3f);
    EXPECT_NEAR(v.y, r.y, 2e-3f);
    EXPECT_EQ(v.z, r.z);

    // Halfway between entries the blend cuts the chord: slightly shorter than a unit quaternion.
    float between = 2.0f * (2.0f * 3.14159265f * 0.5f / 128.0f);
    float len = Length(QuatFromAngle(0, between));
    EXPECT_LT(len, 1.0f);
    EXPECT_GT(len, 0.9996f);

    // Angles past the 32-bit unit count and NaN read the first entry instead of converting out of
    // range.
    EXPECT_EQ(1.0f, TableCos(1e30f));
    // NaN fails every ordered comparison, so a range check that only asks whether the angle is too
    // large would let it through.
    EXPECT_EQ(1.0f, TableCos(NAN));
}

namespace
{
    // Ten doubles: translation at 0, rotation at 3, scale at 7. The constructor takes them in this
    // order, although the rotation comes first in memory.
    qvTransform::Transform T(const double* v)
    {
        return qvTransform::Transform(V3(v), Q(v + 3), V3(v + 7));
    }
}

TEST(qvTransform, composition_inverse_and_matrices_match_numpy)
{
    FOR_EACH_ROW(TRANSFORM_MUL)
    {
        const double* r = TRANSFORM_MUL[row];
        qvTransform::Transform ab = qvTransform::Mul(T(r), T(r + 10));
        // Comparing matrices makes the check independent of the sign of the composed quaternion.
        EXPECT_TRUE(Near(qvTransform::ToMatrix4(ab), r + 20, 1e-5f)) << "row " << row;
        // Applying a point is the matrix applied to it.
        Point3 p(0.5f, -1.5f, 2.0f);
        Vector4 by_matrix = qvTransform::ToMatrix4(ab) * p;
        Point3 by_transform = qvTransform::Apply(ab, p);
        EXPECT_NEAR(by_matrix.x, by_transform.x, 1e-4f);
        EXPECT_NEAR(by_matrix.y, by_transform.y, 1e-4f);
        EXPECT_NEAR(by_matrix.z, by_transform.z, 1e-4f);
    }
    FOR_EACH_ROW(TRANSFORM_INVERSE)
    {
        const double* r = TRANSFORM_INVERSE[row];
        EXPECT_TRUE(Near(qvTransform::ToMatrix4(qvTransform::Inverse(T(r))), r + 10, 1e-5f)) << "row " << row;
    }
    FOR_EACH_ROW(TRANSFORM_DECOMPOSE)
    {
        const double* r = TRANSFORM_DECOMPOSE[row];
        // Row layout: the matrix, then translation at 16, rotation at 19 and scale at 23.
        qvTransform::Transform t = qvTransform::ToTransform(M4(r));
        EXPECT_TRUE(Near(t.m_Translation, r + 16)) << "row " << row;
        EXPECT_TRUE(SameRotation(t.m_Rotation, r + 19, 1e-5f)) << "row " << row;
        EXPECT_TRUE(Near(t.m_Scale, r + 23)) << "row " << row;
    }
    FOR_EACH_ROW(TRANSFORM_MUL_NO_SCALE_Z)
    {
        const double* r = TRANSFORM_MUL_NO_SCALE_Z[row];
        EXPECT_TRUE(Near(qvTransform::MulNoScaleZ(M4(r), M4(r + 16)), r + 32, 1e-5f)) << "row " << row;
    }
}

TEST(qvTransform, no_scale_z_product_equals_plain_product_for_unit_z)
{
    // The z scale is 1, so leaving it out changes nothing; the x and y scales of 2 and 3 show that
    // those are still applied.
    Matrix4 parent = qvTransform::ToMatrix4(
        qvTransform::Transform(Vector3(1.0f, 2.0f, 3.0f), QuatRotationY(0.7f), Vector3(2.0f, 3.0f, 1.0f)));
    Matrix4 child = Matrix4Translation(Vector3(4.0f, 5.0f, 6.0f));
    Matrix4 a = qvTransform::MulNoScaleZ(parent, child), b = parent * child;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((&b.col[0].x)[i], (&a.col[0].x)[i], 1e-5f);
}

TEST(qvTransformDeathTest, inverse_of_zero_scale_is_refused)
{
    // Translation and rotation are the defaults, zero and identity, so the zero y scale is the
    // only reason to refuse.
    qvTransform::Transform t(Vector3(), Quat(), Vector3(1.0f, 0.0f, 1.0f));
    // The call runs in a child process that must die, and its error output is matched as a regular
    // expression, hence the escaped brackets and full stop. This differs from the matrix Inverse,
    // which returns non-finite values.
    EXPECT_DEATH(qvTransform::Inverse(t), "Transform can not be inverted \\(0 scale-component\\)\\.");
}
