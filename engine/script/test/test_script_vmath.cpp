/*
 * Runs Lua snippets through the vmath module and checks what comes back, as text or as floats. The
 * text tests are tables of code and expected string, sent through Eval when the code must succeed
 * and through Error when it must fail. The numeric tests walk reference tables whose rows hold the
 * inputs first and the expected result after them; inputs reach Lua as call arguments or as
 * globals, and results are compared within a tolerance. The last test calls the C++ push, check
 * and type-test functions directly, including the handover of a heap-allocated vector to the
 * collector.
 */
#include <math.h>

#include <string>

#include <qvlib/vmath.h>

#include <script/script_vmath.h>

#include "script_values_test.h"
// numpy's results for the vector-math functions (engine/qvlib/scripts/gen_vmath_reference.py,
// run by the build).
#include "vmath_reference.h"

using scripttest::ValuesTest;

namespace
{
    // One row of a text test. The loop that reads it decides what m_Expected means: the returned
    // string under Eval, the error message under Error.
    struct Case
    {
        const char* m_Code;
        const char* m_Expected;
    };

    // Adds matrix helpers to the value fixture, which supplies the Lua state, Eval, Error, Push
    // and the captured log.
    class VMathTest : public ValuesTest
    {
    protected:
        // Calls vmath.<function> with the numbers and returns the matrix it gives.
        qvVMath::Matrix4 CallMatrix(const char* function, const double* args, int count)
        {
            lua_getglobal(L, "vmath");
            lua_getfield(L, -1, function);
            // Drops the vmath table from under the function, so the function lies directly below
            // its arguments, as lua_pcall requires.
            lua_remove(L, -2);
            for (int i = 0; i < count; ++i)
                lua_pushnumber(L, args[i]);
            // A failed call leaves its error message on the top of the stack, which is what the
            // failure text prints. EXPECT is used because gtest's ASSERT macros do not compile in
            // a method that returns a value.
            EXPECT_EQ(0, lua_pcall(L, count, 1, 0)) << lua_tostring(L, -1);
            // The matrix is copied before the pop: once its userdata is off the stack nothing
            // keeps it from being collected.
            qvVMath::Matrix4 m = *qvScript::CheckMatrix4(L, -1);
            lua_pop(L, 1);
            return m;
        }

        // Compares sixteen floats in memory order, column after column, so the expected numbers
        // must be laid out the same way. The tolerance is relative above 1 and absolute below it:
        // with 1e-4 an expected 50 may be off by 0.005, an expected 0.2 by 0.0001.
        static void ExpectNear(const qvVMath::Matrix4& m, const double* expected, double tolerance)
        {
            for (int i = 0; i < 16; ++i)
            {
                double e = expected[i];
                // Walking on from the first column's x needs the four columns to lie back to back
                // as plain floats without padding.
                EXPECT_NEAR(e, (&m.col[0].x)[i], tolerance * (fabs(e) > 1.0 ? fabs(e) : 1.0)) << "element " << i;
            }
        }
    };
}

// Field names are matched loosely. On vectors and quats the first letter decides, so xylophone
// reads x and zeta writes z. On a matrix the digits decide: x12 reads the same element as m12, and
// q3 the same column as c3. The first digit is the row and the second the column, so after setting
// c1 to (5, 6, 7, 8), m21 is its third number, 7.
TEST_F(VMathTest, values_print_convert_and_compute_as_documented)
{
    // Some results need working out. 0.1 prints as 0.10000000149012 because it is stored as a
    // float. The 'x' in a vector's table becomes 0, so "303" is the size 3, then 0, then 3.
    // project gives dot(a, b) / dot(b, b): 8 / 16 = 0.5 and -32 / 16 = -2. A translation built
    // from a vector4 ignores its w and stores 1. Normalising a zero vector yields nan without an
    // error, and a vector holding nan is unequal to one built the same way.
    static const Case cases[] = {
        {"return tostring(vmath.quat())", "vmath.quat(0, 0, 0, 1)"},
        {"return tostring(vmath.vector3(1.5, -2, 3))", "vmath.vector3(1.5, -2, 3)"},
        {"return tostring(vmath.vector4(1))", "vmath.vector4(1, 1, 1, 1)"},
        {"return tostring(vmath.vector3(vmath.vector3(4, 5, 6)))", "vmath.vector3(4, 5, 6)"},
        {"return tostring(vmath.matrix4())",
         "vmath.matrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)"},
        {"return 'p' .. vmath.vector3(1, 2, 3)", "pvmath.vector3(1, 2, 3)"},
        {"return 1 .. vmath.quat(0.1, 0, 0, 1)", "1vmath.quat(0.10000000149012, 0, 0, 1)"},
        // Row by row: the translation x is m03, the fourth number.
        {"return '' .. vmath.matrix4_translation(vmath.vector3(7, 8, 9))",
         "vmath.matrix4(1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9, 0, 0, 0, 1)"},
        {"return tostring(vmath.vector3(1, 2, 3).xylophone)", "1"},
        {"local v = vmath.vector3() v.zeta = 5 return tostring(v.z)", "5"},
        {"local q = vmath.quat() q.w = 2 return tostring(q.wobble)", "2"},
        {"local m = vmath.matrix4() m.m12 = 7 return tostring(m.x12)", "7"},
        {"local m = vmath.matrix4_translation(vmath.vector4(1, 2, 3, 4)) return tostring(m.q3)",
         "vmath.vector4(1, 2, 3, 1)"},
        {"local m = vmath.matrix4() m.c1 = vmath.vector4(5, 6, 7, 8) return tostring(m.m21)", "7"},
        {"local v = vmath.vector({1, 'x', 3}) return tostring(v) .. #v .. v[2] .. v[3]", "vmath.vector (size: 3)303"},
        {"local v = vmath.vector({1}) v[1] = 2.5 return tostring(v[1])", "2.5"},
        {"return tostring(vmath.vector())", "vmath.vector (size: 0)"},
        {"return tostring(2 * vmath.vector3(1, 2, 3) - vmath.vector3(1))", "vmath.vector3(1, 3, 5)"},
        {"return tostring(vmath.vector4(2, 4, 6, 8) / 2 + vmath.vector4(1))", "vmath.vector4(2, 3, 4, 5)"},
        {"return tostring(-vmath.vector3(1, -2, 0))", "vmath.vector3(-1, 2, -0)"},
        {"return tostring(vmath.matrix4() * 2 * vmath.vector4(1, 2, 3, 1))", "vmath.vector4(2, 4, 6, 2)"},
        {"return tostring(vmath.quat_rotation_z(0) * vmath.quat(1, 2, 3, 4))", "vmath.quat(1, 2, 3, 4)"},
        {"return tostring(vmath.conj(vmath.quat(1, 2, 3, 4)))", "vmath.quat(-1, -2, -3, 4)"},
        {"return tostring(vmath.lerp(0.5, 1, 3))", "2"},
        {"return tostring(vmath.lerp(0.5, vmath.vector3(0), vmath.vector3(2, 4, 6)))", "vmath.vector3(1, 2, 3)"},
        {"return tostring(vmath.project(vmath.vector3(2, 1, 0), vmath.vector3(4, 0, 0)))", "0.5"},
        {"return tostring(vmath.project(vmath.vector3(-8, 0, 0), vmath.vector3(4, 0, 0)))", "-2"},
        {"return tostring(vmath.dot(vmath.vector4(1, 2, 3, 4), vmath.vector4(1)))", "10"},
        {"return tostring(vmath.length_sqr(vmath.quat(1, 1, 1, 1)))", "4"},
        {"return tostring(vmath.length(vmath.vector3(3, 4, 0)))", "5"},
        {"return tostring(vmath.normalize(vmath.vector4(0, 0, 0, 3)))", "vmath.vector4(0, 0, 0, 1)"},
        {"return tostring(vmath.normalize(vmath.vector3(0)))", "vmath.vector3(nan, nan, nan)"},
        {"return tostring(vmath.cross(vmath.vector3(1, 0, 0), vmath.vector3(0, 1, 0)))", "vmath.vector3(0, 0, 1)"},
        {"return tostring(vmath.mul_per_elem(vmath.vector3(1, 2, 3), vmath.vector3(4, 5, 6)))", "vmath.vector3(4, 10, 18)"},
        {"return tostring(vmath.rotate(vmath.quat_rotation_z(math.pi), vmath.vector3(1, 0, 0)).y < 1e-6)", "true"},
        {"return tostring(vmath.matrix4_translation(vmath.vector3(1, 2, 3)) == vmath.matrix4_translation(vmath.vector4(1, 2, 3, 9)))",
         "true"},
        {"return tostring(vmath.vector3(0, 0, 0) == vmath.vector3(-0, 0, 0))", "true"},
        {"return tostring(vmath.vector3(0/0, 0, 0) == vmath.vector3(0/0, 0, 0))", "false"},
        {"return tostring(vmath.quat() == vmath.quat(0, 0, 0, 1))", "true"},
        {"return tostring(vmath.vector4(1, 2, 3, 4) == vmath.vector4(1, 2, 3, 5))", "false"},
        // A quat interpolates linearly without renormalising.
        {"return tostring(vmath.lerp(0.5, vmath.quat(0, 0, 0, 1), vmath.quat(1, 0, 0, 0)))", "vmath.quat(0.5, 0, 0, 0.5)"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed code tells which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Expected, Eval(c.m_Code)) << c.m_Code;
}

// The whole string from Error is compared, so changing a single word of a message, or putting a
// position in front of it, fails the row. Scripts may see these texts, which makes odd spellings
// such as lengthSqr part of what is pinned here.
TEST_F(VMathTest, bad_arguments_raise_the_documented_texts)
{
    // The nan rows expect the position of the offending argument and its full value. For dot, two
    // different types get the "same type" text, while two quats, being alike, get the list of
    // accepted types. A fractional vector index such as 1.5 is refused, not rounded. An empty
    // vector has its own text, since there is no range from 1 to n to report. Matrix fields need a
    // row and a column digit from 0 to 3, so m4, m40 and a bare c all fail.
    static const Case cases[] = {
        {"return vmath.vector3(0/0, 0, 0) + vmath.vector3()",
         "argument #1 contains one or more values which are not numbers: vmath.vector3(nan, 0, 0)"},
        {"return vmath.vector3() - vmath.vector3(1, 0/0, 2)",
         "argument #2 contains one or more values which are not numbers: vmath.vector3(1, nan, 2)"},
        {"return vmath.conj(vmath.quat(0, 0, 0, 0/0))",
         "argument #1 contains one or more values which are not numbers: vmath.quat(0, 0, 0, nan)"},
        {"local m = vmath.matrix4() m.m01 = 0/0 return vmath.inv(m)",
         "argument #1 contains one or more values which are not numbers: vmath.matrix4(1, nan, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)"},
        {"return vmath.dot(vmath.vector3(), vmath.vector4())", "vmath.dot Arguments needs to be of same type!"},
        {"return vmath.dot(vmath.quat(), vmath.quat())", "vmath.dot accepts (vector3|vector4) as arguments."},
        {"return vmath.mul_per_elem(1, 2)", "vmath.mul_per_elem accepts (vector3|vector4) as arguments."},
        {"return vmath.length_sqr(1)", "vmath.lengthSqr accepts (vector3|vector4|quat) as argument."},
        {"return vmath.normalize(vmath.matrix4())", "vmath.normalize accepts (vector3|vector4|quat) as argument."},
        {"return vmath.matrix4_translation(vmath.quat())",
         "vmath.matrix4_translation accepts (vector3|vector4) as arguments."},
        {"return vmath.lerp(0.5, vmath.vector3(), vmath.vector4())",
         "vmath.lerp takes one number and a pair of either vmath.vector3s, vmath.vector4s, vmath.quats or numbers as arguments."},
        {"return vmath.slerp(0.5, vmath.vector4(), vmath.quat())",
         "vmath.slerp takes one number and either two vmath.vector3 or two vmath.quat as arguments."},
        {"return vmath.project(vmath.vector3(1), vmath.vector3(0))",
         "The second vmath.vector3 to vmath.project must have a length bigger than 0."},
        {"return vmath.matrix4(1, 2)",
         "A vmath.matrix4 can only be constructed with empty argument list or from another matrix4."},
        {"return vmath.matrix4() * 'x'",
         "vmath.matrix4 can only be multiplied with a number, another matrix4 or a vector4."},
        {"return vmath.vector({1, 2, 3})[4]", "vmath.vector only has valid indices between 1 and 3."},
        {"return vmath.vector({1, 2, 3})[1.5]", "vmath.vector only has valid indices between 1 and 3."},
        {"return vmath.vector()[1]", "vmath.vector has no addressable indices, size is 0."},
        {"return vmath.vector3().foo", "vmath.vector3 only has fields x, y, z."},
        {"local v = vmath.vector3() v.w = 1", "vmath.vector3 only has fields x, y, z."},
        {"return vmath.vector4()[1]", "vmath.vector4 only has fields x, y, z, w."},
        {"return vmath.quat().v", "vmath.quat only has fields x, y, z, w."},
        {"return vmath.matrix4().m4", "vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33."},
        {"return vmath.matrix4().m40", "vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33."},
        {"return vmath.matrix4().c", "vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33."},
        {"return -vmath.quat()", "attempt to perform arithmetic on a userdata value"},
        {"return vmath.quat() + vmath.quat()", "attempt to perform arithmetic on a userdata value"},
        {"return vmath.vector(1)", "bad argument #1 to '?' (table expected, got number)"},
        {"return vmath.vector3(1, 'a', 2)", "bad argument #2 to '?' (number expected, got string)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Expected, Error(c.m_Code)) << c.m_Code;
}

TEST_F(VMathTest, value_of_another_type_is_an_argument_error)
{
    // Position 0 means that the message begins with this text; a miss gives npos and fails too.
    // The value is argument 3 because __newindex receives the object, the key and the value. The
    // wording after the bracket is left open.
    EXPECT_EQ(0u, Error("local m = vmath.matrix4() m.c0 = 1").find("bad argument #3 to '__newindex' ("));

    // Concatenation depends on the side: 'p' .. v gives text in the first test, but here the
    // vector is the left operand, which must be a string.
    std::string error = Error("return vmath.vector3(1, 2, 3) .. 'x'");
    EXPECT_EQ(0u, error.find("bad argument #1")) << error;
    EXPECT_NE(std::string::npos, error.find("string expected, got userdata")) << error;
}

// A near plane of 0 is reported as a warning, not raised as an error, so the script carries on
// with a matrix. The test asks just that the result is not nil and says nothing about its
// elements.
TEST_F(VMathTest, zero_near_plane_warns_and_still_builds_the_matrix)
{
    EXPECT_EQ("true", Eval("return tostring(vmath.matrix4_perspective(1, 1, 0, 100) ~= nil)"));
    EXPECT_EQ("true", Eval("return tostring(vmath.matrix4_frustum(-1, 1, -1, 1, 0, 100) ~= nil)"));
    std::vector<std::string> warnings = Texts(qvLog::LOG_SEVERITY_WARNING);
    // One warning for each of the two calls. ASSERT stops the test here on a wrong count, since
    // the next line indexes the list.
    ASSERT_EQ(2u, warnings.size());
    // The text starts with the chunk name and line of the calling script, so a warning can be
    // traced to its source.
    EXPECT_EQ("test:1: perspective projection invalid, znear = 0", warnings[0]);
    EXPECT_EQ("SCRIPT", m_Log.Lines()[0].m_Domain);
}

TEST_F(VMathTest, projections_inverse_and_look_at_match_numpy)
{
    // A row holds the four arguments followed by sixteen expected elements, so the same pointer
    // serves as the input and, moved on by four, as the result. The frustum and orthographic rows
    // work alike with six arguments.
    for (const auto& r : MAT4_PERSPECTIVE)
        ExpectNear(CallMatrix("matrix4_perspective", r, 4), r + 4, 1e-4);
    for (const auto& r : MAT4_FRUSTUM)
        ExpectNear(CallMatrix("matrix4_frustum", r, 6), r + 6, 2e-5);
    for (const auto& r : MAT4_ORTHOGRAPHIC)
        ExpectNear(CallMatrix("matrix4_orthographic", r, 6), r + 6, 2e-5);
    for (const auto& r : MAT4_LOOK_AT)
    {
        // Eye, target and up start at offsets 0, 3 and 6, and the expected matrix at 9.
        for (int v = 0; v < 3; ++v)
            qvScript::PushVector3(L, qvVMath::Vector3((float)r[v * 3], (float)r[v * 3 + 1], (float)r[v * 3 + 2]));
        // lua_setglobal pops the top of the stack, so the names come in reverse of the push order:
        // up was pushed last and is taken first.
        lua_setglobal(L, "up");
        lua_setglobal(L, "target");
        lua_setglobal(L, "eye");
        // Push leaves the result on the stack. ASSERT is needed because CheckMatrix4 reads that
        // slot next.
        ASSERT_TRUE(Push("return vmath.matrix4_look_at(eye, target, up)"));
        ExpectNear(*qvScript::CheckMatrix4(L, -1), r + 9, 5e-5);
        lua_pop(L, 1);
    }
    for (const auto& r : MAT4_INVERSE)
    {
        // CallMatrix passes numbers alone, so the matrix is built here and handed over as a
        // global. The sixteen inputs are in the same column order that ExpectNear reads, and the
        // expected inverse follows at 16.
        qvVMath::Matrix4 m;
        for (int i = 0; i < 16; ++i)
            (&m.col[0].x)[i] = (float)r[i];
        qvScript::PushMatrix4(L, m);
        lua_setglobal(L, "m");
        ASSERT_TRUE(Push("return vmath.inv(m)"));
        ExpectNear(*qvScript::CheckMatrix4(L, -1), r + 16, 1e-5);
        lua_pop(L, 1);
    }
    for (const auto& r : MAT4_ORTHO_INVERSE)
    {
        qvVMath::Matrix4 m;
        for (int i = 0; i < 16; ++i)
            (&m.col[0].x)[i] = (float)r[i];
        qvScript::PushMatrix4(L, m);
        lua_setglobal(L, "m");
        ASSERT_TRUE(Push("return vmath.ortho_inv(m)"));
        ExpectNear(*qvScript::CheckMatrix4(L, -1), r + 16, 1e-5);
        lua_pop(L, 1);
    }
}

TEST_F(VMathTest, quaternion_functions_match_numpy)
{
    // Row layout: t at 0, the start quat at 1 to 4, the end quat at 5 to 8 and the expected quat
    // at 9 to 12.
    for (const auto& r : QUAT_SLERP)
    {
        qvScript::PushQuat(L, qvVMath::Quat((float)r[1], (float)r[2], (float)r[3], (float)r[4]));
        lua_setglobal(L, "a");
        qvScript::PushQuat(L, qvVMath::Quat((float)r[5], (float)r[6], (float)r[7], (float)r[8]));
        lua_setglobal(L, "b");
        lua_pushnumber(L, r[0]);
        lua_setglobal(L, "t");
        ASSERT_TRUE(Push("return vmath.slerp(t, a, b)"));
        qvVMath::Quat q = *qvScript::CheckQuat(L, -1);
        lua_pop(L, 1);
        // Components are compared one by one, so the sign counts here: the negated quat is the
        // same rotation but would fail.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(r[9 + i], q[i], 1e-5);
    }
    // quat_basis takes the columns of the rotation matrix.
    for (const auto& r : QUAT_MATRIX3)
    {
        // The expected quat takes offsets 0 to 3 and the columns follow at 4, 7 and 10; for c = 1
        // the vector is r[7], r[8], r[9].
        for (int c = 0; c < 3; ++c)
            qvScript::PushVector3(L, qvVMath::Vector3((float)r[4 + c * 3], (float)r[5 + c * 3], (float)r[6 + c * 3]));
        lua_setglobal(L, "z");
        lua_setglobal(L, "y");
        lua_setglobal(L, "x");
        ASSERT_TRUE(Push("return vmath.quat_basis(x, y, z)"));
        qvVMath::Quat q = *qvScript::CheckQuat(L, -1);
        lua_pop(L, 1);
        // q and -q are the same rotation, and the function may return either. For unit quats the
        // dot product is then 1 or -1, so its absolute value is tested instead of the components.
        double d = q.x * r[0] + q.y * r[1] + q.z * r[2] + q.w * r[3];
        EXPECT_NEAR(1.0, fabs(d), 1e-5);
    }
    // Row layout: the axis at 0 to 2, the angle at 3 and the expected matrix from 4.
    for (const auto& r : MAT4_AXIS_ANGLE)
    {
        qvScript::PushVector3(L, qvVMath::Vector3((float)r[0], (float)r[1], (float)r[2]));
        lua_setglobal(L, "axis");
        lua_pushnumber(L, r[3]);
        lua_setglobal(L, "angle");
        ASSERT_TRUE(Push("return vmath.matrix4_axis_angle(axis, angle)"));
        ExpectNear(*qvScript::CheckMatrix4(L, -1), r + 4, 2e-5);
        lua_pop(L, 1);
        // The same rotation built by way of a quat must match the same row, which ties the angle
        // direction of quat_axis_angle to that of matrix4_axis_angle.
        ASSERT_TRUE(Push("return vmath.matrix4_from_quat(vmath.quat_axis_angle(axis, angle))"));
        ExpectNear(*qvScript::CheckMatrix4(L, -1), r + 4, 2e-5);
        lua_pop(L, 1);
    }
}

// The start is -a, whose dot product with the end is -cos(0.2). Negating the start gives z =
// sin(0.2) and w = cos(0.2), both positive. Negating the end instead would give the same rotation
// with both signs flipped, and the comparison would fail.
TEST_F(VMathTest, slerp_takes_the_short_arc_and_linear_weights_for_equal_quats)
{
    // dot(a, b) < 0: the start is negated, so halfway is the rotation by 0.4 about z.
    EXPECT_EQ("true", Eval("local a = vmath.quat_rotation_z(0.2) "
                           "local na = vmath.quat(-a.x, -a.y, -a.z, -a.w) "
                           "local h = vmath.slerp(0.5, na, vmath.quat_rotation_z(0.6)) "
                           "local e = vmath.quat_rotation_z(0.4) "
                           "return tostring(math.abs(h.z - e.z) < 1e-6 and math.abs(h.w - e.w) < 1e-6)"));
    // Between equal quats the angle is 0, and the spherical weights would divide by sin(0). Linear
    // weights 0.7 and 0.3 add up to 1 and give the identity back.
    EXPECT_EQ("vmath.quat(0, 0, 0, 1)", Eval("return tostring(vmath.slerp(0.3, vmath.quat(), vmath.quat()))"));
}

TEST_F(VMathTest, check_operations_test_the_type_and_push_copies)
{
    qvScript::PushVector3(L, qvVMath::Vector3(1.0f, 2.0f, 3.0f));
    qvScript::PushQuat(L, qvVMath::Quat());
    lua_pushnumber(L, 1.0);
    EXPECT_TRUE(qvScript::IsVector3(L, 1));
    EXPECT_FALSE(qvScript::IsVector4(L, 1));
    EXPECT_TRUE(qvScript::IsQuat(L, 2));
    // The To functions answer null for a value of another type instead of raising an error, so
    // they can be called outside a protected call.
    EXPECT_EQ(0, qvScript::ToVector3(L, 2));
    EXPECT_EQ(0, qvScript::ToMatrix4(L, 3));
    EXPECT_EQ(2.0f, qvScript::ToVector3(L, 1)->y);
    lua_settop(L, 0);

    // The record and its values are separate malloc blocks. PushVector hands both to Lua, so the
    // test must not free them.
    qvVMath::FloatVector* v = (qvVMath::FloatVector*)malloc(sizeof(qvVMath::FloatVector));
    v->m_Count = 2;
    v->m_Values = (float*)malloc(2 * sizeof(float));
    v->m_Values[0] = 4.0f;
    v->m_Values[1] = 5.0f;
    qvScript::PushVector(L, v);
    EXPECT_TRUE(qvScript::IsVector(L, -1));
    // The same pointer comes back, so a vector is passed on without a copy, unlike the small
    // values above, which were pushed from temporaries.
    EXPECT_EQ(v, qvScript::CheckVector(L, -1));
    lua_setglobal(L, "v");
    // "25" is the size 2 followed by v[2], which is m_Values[1] = 5, as Lua counts from 1.
    EXPECT_EQ("25", Eval("return #v .. v[2]"));
    // The collector frees the record and its values (ASan reports a leak otherwise).
    lua_pushnil(L);
    // The global holds the last reference. Unless it is cleared, the full collection below finds
    // the vector reachable and leaves it alone.
    lua_setglobal(L, "v");
    lua_gc(L, LUA_GCCOLLECT, 0);
}
