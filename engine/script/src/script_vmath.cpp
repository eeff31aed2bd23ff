#include <script/script_vmath.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <script/script.h>

#include "script_private.h"

extern "C"
{
#include <lauxlib.h>
}

// The vmath module and its five value types. Each result is one new userdata; nothing else is
// allocated except the float arrays of "vector" values. Values coming from scripts are checked
// for NaNs at the door (the Check operations), so the math inside can trust them.

namespace qvScript
{
    using namespace qvVMath;

    static const char MODULE[] = "vmath";
    static const char TYPE_VECTOR[] = "vector";
    static const char TYPE_VECTOR3[] = "vector3";
    static const char TYPE_VECTOR4[] = "vector4";
    static const char TYPE_QUAT[] = "quat";
    static const char TYPE_MATRIX4[] = "matrix4";

    // The same in every context: hashes of constant names, set at registration.
    static uint32_t g_TypeVector = 0;
    static uint32_t g_TypeVector3 = 0;
    static uint32_t g_TypeVector4 = 0;
    static uint32_t g_TypeQuat = 0;
    static uint32_t g_TypeMatrix4 = 0;

    // Argument classes, in the order the multi-type functions test them.
    enum ValueClass
    {
        CLASS_NONE,
        CLASS_VECTOR3,
        CLASS_VECTOR4,
        CLASS_QUAT,
        CLASS_MATRIX4,
        CLASS_VECTOR,
    };

    static ValueClass Classify(lua_State* L, int index)
    {
        uint32_t type = ReadUserType(L, index);
        if (type == 0)
            return CLASS_NONE;
        if (type == g_TypeVector3)
            return CLASS_VECTOR3;
        if (type == g_TypeVector4)
            return CLASS_VECTOR4;
        if (type == g_TypeQuat)
            return CLASS_QUAT;
        if (type == g_TypeMatrix4)
            return CLASS_MATRIX4;
        if (type == g_TypeVector)
            return CLASS_VECTOR;
        return CLASS_NONE;
    }

    // Check, To, Is, Push ------------------------------------------------------------------------

    static bool HasNaN(const float* v, int count)
    {
        for (int i = 0; i < count; ++i)
            if (isnan(v[i]))
                return true;
        return false;
    }

    // The NaN half of the Check operations, for a value whose type is known.
    static Vector3* CheckNumbers(lua_State* L, int index, Vector3* v)
    {
        if (HasNaN(&v->x, 3))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.vector3(%f, %f, %f)",
                       index, v->x, v->y, v->z);
        return v;
    }

    static Vector4* CheckNumbers(lua_State* L, int index, Vector4* v)
    {
        if (HasNaN(&v->x, 4))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.vector4(%f, %f, %f, %f)",
                       index, v->x, v->y, v->z, v->w);
        return v;
    }

    static Quat* CheckNumbers(lua_State* L, int index, Quat* q)
    {
        if (HasNaN(&q->x, 4))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.quat(%f, %f, %f, %f)",
                       index, q->x, q->y, q->z, q->w);
        return q;
    }

    static Matrix4* CheckNumbers(lua_State* L, int index, Matrix4* m)
    {
        if (HasNaN(&m->col[0].x, 16))
        {
            const Matrix4& a = *m;
            luaL_error(L,
                       "argument #%d contains one or more values which are not numbers: vmath.matrix4(%f, %f, %f, %f, %f, %f, "
                       "%f, %f, %f, %f, %f, %f, %f, %f, %f, %f)",
                       index, a.Elem(0, 0), a.Elem(0, 1), a.Elem(0, 2), a.Elem(0, 3), a.Elem(1, 0), a.Elem(1, 1),
                       a.Elem(1, 2), a.Elem(1, 3), a.Elem(2, 0), a.Elem(2, 1), a.Elem(2, 2), a.Elem(2, 3), a.Elem(3, 0),
                       a.Elem(3, 1), a.Elem(3, 2), a.Elem(3, 3));
        }
        return m;
    }

    Vector3* CheckVector3(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Vector3*)CheckUserTypeInline(L, index, g_TypeVector3, 0));
    }

    Vector4* CheckVector4(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Vector4*)CheckUserTypeInline(L, index, g_TypeVector4, 0));
    }

    Quat* CheckQuat(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Quat*)CheckUserTypeInline(L, index, g_TypeQuat, 0));
    }

    Matrix4* CheckMatrix4(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Matrix4*)CheckUserTypeInline(L, index, g_TypeMatrix4, 0));
    }

    // The Check of a value that Classify has already placed in its class: the type is not read
    // again.
    static Vector3* CheckClassifiedVector3(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Vector3*)lua_touserdata(L, index));
    }

    static Vector4* CheckClassifiedVector4(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Vector4*)lua_touserdata(L, index));
    }

    static Quat* CheckClassifiedQuat(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Quat*)lua_touserdata(L, index));
    }

    static Matrix4* CheckClassifiedMatrix4(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (Matrix4*)lua_touserdata(L, index));
    }

    FloatVector* CheckVector(lua_State* L, int index)
    {
        return *(FloatVector**)CheckUserTypeInline(L, index, g_TypeVector, 0);
    }

    Vector3* ToVector3(lua_State* L, int index) { return (Vector3*)ReadUserTypePointer(L, index, g_TypeVector3); }
    Vector4* ToVector4(lua_State* L, int index) { return (Vector4*)ReadUserTypePointer(L, index, g_TypeVector4); }
    Quat* ToQuat(lua_State* L, int index) { return (Quat*)ReadUserTypePointer(L, index, g_TypeQuat); }
    Matrix4* ToMatrix4(lua_State* L, int index) { return (Matrix4*)ReadUserTypePointer(L, index, g_TypeMatrix4); }

    bool IsVector(lua_State* L, int index) { return ReadUserType(L, index) == g_TypeVector; }
    bool IsVector3(lua_State* L, int index) { return ReadUserType(L, index) == g_TypeVector3; }
    bool IsVector4(lua_State* L, int index) { return ReadUserType(L, index) == g_TypeVector4; }
    bool IsQuat(lua_State* L, int index) { return ReadUserType(L, index) == g_TypeQuat; }
    bool IsMatrix4(lua_State* L, int index) { return ReadUserType(L, index) == g_TypeMatrix4; }

    template <typename T>
    static void PushValue(lua_State* L, const T& value, uint32_t type_hash)
    {
        T* p = (T*)lua_newuserdata(L, sizeof(T));
        memcpy((void*)p, (const void*)&value, sizeof(T));
        PushMetatable(L, type_hash);
        lua_setmetatable(L, -2);
    }

    void PushVector3(lua_State* L, const Vector3& v) { PushValue(L, v, g_TypeVector3); }
    void PushVector4(lua_State* L, const Vector4& v) { PushValue(L, v, g_TypeVector4); }
    void PushQuat(lua_State* L, const Quat& q) { PushValue(L, q, g_TypeQuat); }
    void PushMatrix4(lua_State* L, const Matrix4& m) { PushValue(L, m, g_TypeMatrix4); }

    void PushVector(lua_State* L, FloatVector* v)
    {
        PushValue(L, v, g_TypeVector);
    }

    // "vector" ------------------------------------------------------------------------------------

    static void FreeFloatVector(FloatVector* v)
    {
        if (v == 0)
            return;
        if (v->m_Count > 0)
            free(v->m_Values);
        free(v);
    }

    static int Vector_gc(lua_State* L)
    {
        FloatVector** p = (FloatVector**)CheckUserType(L, 1, g_TypeVector, 0);
        FreeFloatVector(*p);
        *p = 0;
        return 0;
    }

    static int Vector_len(lua_State* L)
    {
        lua_pushinteger(L, CheckVector(L, 1)->m_Count);
        return 1;
    }

    // The element behind an index key: integers from 1 to the count only.
    static float* VectorElement(lua_State* L, FloatVector* v)
    {
        if (v->m_Count == 0)
            luaL_error(L, "%s.%s has no addressable indices, size is 0.", MODULE, TYPE_VECTOR);
        if (lua_type(L, 2) == LUA_TNUMBER)
        {
            lua_Number key = lua_tonumber(L, 2);
            if (key >= 1.0 && key <= (lua_Number)v->m_Count && key == floor(key))
                return &v->m_Values[(int32_t)key - 1];
        }
        luaL_error(L, "%s.%s only has valid indices between 1 and %d.", MODULE, TYPE_VECTOR, v->m_Count);
        return 0;
    }

    static int Vector_index(lua_State* L)
    {
        FloatVector* v = CheckVector(L, 1);
        lua_pushnumber(L, *VectorElement(L, v));
        return 1;
    }

    static int Vector_newindex(lua_State* L)
    {
        FloatVector* v = CheckVector(L, 1);
        float* element = VectorElement(L, v);
        *element = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Vector_tostring(lua_State* L)
    {
        lua_pushfstring(L, "%s.%s (size: %d)", MODULE, TYPE_VECTOR, CheckVector(L, 1)->m_Count);
        return 1;
    }

    // Component access ----------------------------------------------------------------------------

    // The component named by the first character of a string key (x, y, z and, with four
    // components, w), or -1.
    static int ComponentIndex(lua_State* L, int key_index, int component_count)
    {
        if (lua_type(L, key_index) != LUA_TSTRING)
            return -1;
        const char* key = lua_tostring(L, key_index);
        switch (key[0])
        {
            case 'x': return 0;
            case 'y': return 1;
            case 'z': return 2;
            case 'w': return component_count == 4 ? 3 : -1;
            default: return -1;
        }
    }

    static float* CheckComponent(lua_State* L, float* components, int component_count, const char* type_name)
    {
        int i = ComponentIndex(L, 2, component_count);
        if (i >= 0)
            return &components[i];
        if (component_count == 3)
            luaL_error(L, "%s.%s only has fields x, y, z.", MODULE, type_name);
        else
            luaL_error(L, "%s.%s only has fields x, y, z, w.", MODULE, type_name);
        return 0;
    }

    static int Vector3_index(lua_State* L)
    {
        Vector3* v = (Vector3*)CheckUserTypeInline(L, 1, g_TypeVector3, 0);
        lua_pushnumber(L, *CheckComponent(L, &v->x, 3, TYPE_VECTOR3));
        return 1;
    }

    static int Vector3_newindex(lua_State* L)
    {
        Vector3* v = (Vector3*)CheckUserTypeInline(L, 1, g_TypeVector3, 0);
        float* c = CheckComponent(L, &v->x, 3, TYPE_VECTOR3);
        *c = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Vector4_index(lua_State* L)
    {
        Vector4* v = (Vector4*)CheckUserTypeInline(L, 1, g_TypeVector4, 0);
        lua_pushnumber(L, *CheckComponent(L, &v->x, 4, TYPE_VECTOR4));
        return 1;
    }

    static int Vector4_newindex(lua_State* L)
    {
        Vector4* v = (Vector4*)CheckUserTypeInline(L, 1, g_TypeVector4, 0);
        float* c = CheckComponent(L, &v->x, 4, TYPE_VECTOR4);
        *c = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Quat_index(lua_State* L)
    {
        Quat* q = (Quat*)CheckUserTypeInline(L, 1, g_TypeQuat, 0);
        lua_pushnumber(L, *CheckComponent(L, &q->x, 4, TYPE_QUAT));
        return 1;
    }

    static int Quat_newindex(lua_State* L)
    {
        Quat* q = (Quat*)CheckUserTypeInline(L, 1, g_TypeQuat, 0);
        float* c = CheckComponent(L, &q->x, 4, TYPE_QUAT);
        *c = (float)luaL_checknumber(L, 3);
        return 0;
    }

    // Matrix keys: "?RC" names the element of row R and column C, "?C" column C; the first
    // character is not looked at. Returns 3 or 2 with the digits, else 0.
    static int MatrixKey(lua_State* L, int* row, int* column)
    {
        if (lua_type(L, 2) != LUA_TSTRING)
            return 0;
        size_t length;
        const char* key = lua_tolstring(L, 2, &length);
        if (length == 3)
        {
            *row = key[1] - '0';
            *column = key[2] - '0';
            if (*row >= 0 && *row <= 3 && *column >= 0 && *column <= 3)
                return 3;
        }
        else if (length == 2)
        {
            *column = key[1] - '0';
            if (*column >= 0 && *column <= 3)
                return 2;
        }
        return 0;
    }

    static int MatrixKeyError(lua_State* L)
    {
        return luaL_error(L, "%s.%s only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", MODULE, TYPE_MATRIX4);
    }

    static int Matrix4_index(lua_State* L)
    {
        Matrix4* m = (Matrix4*)CheckUserTypeInline(L, 1, g_TypeMatrix4, 0);
        int row, column;
        switch (MatrixKey(L, &row, &column))
        {
            case 3: lua_pushnumber(L, m->Elem(row, column)); return 1;
            case 2: PushVector4(L, m->col[column]); return 1;
            default: return MatrixKeyError(L);
        }
    }

    static int Matrix4_newindex(lua_State* L)
    {
        Matrix4* m = (Matrix4*)CheckUserTypeInline(L, 1, g_TypeMatrix4, 0);
        int row, column;
        switch (MatrixKey(L, &row, &column))
        {
            case 3: m->Elem(row, column) = (float)luaL_checknumber(L, 3); return 0;
            case 2: m->col[column] = *CheckVector4(L, 3); return 0;
            default: return MatrixKeyError(L);
        }
    }

    // Arithmetic ------------------------------------------------------------------------------------

    // Both operands of a binary metamethod of one type. They nearly always share the type's
    // metatable, and then its type hash is read once for both. False, with the stack unchanged,
    // when either operand is anything else or holds a NaN: the caller then takes the checked path,
    // which raises the documented error.
    template <typename T>
    static bool ToOperandPair(lua_State* L, uint32_t type_hash, int count, T** a, T** b)
    {
        if (lua_type(L, 1) != LUA_TUSERDATA || lua_type(L, 2) != LUA_TUSERDATA || !lua_getmetatable(L, 1))
            return false;
        if (!lua_getmetatable(L, 2))
        {
            lua_pop(L, 1);
            return false;
        }
        bool shared = lua_rawequal(L, -1, -2) != 0;
        lua_rawgeti(L, -1, (int)TYPE_KEY);
        uint32_t type = (uint32_t)lua_tointeger(L, -1);
        lua_pop(L, 3);
        if (!shared || type != type_hash)
            return false;
        *a = (T*)lua_touserdata(L, 1);
        *b = (T*)lua_touserdata(L, 2);
        return !HasNaN((const float*)*a, count) && !HasNaN((const float*)*b, count);
    }

    static int Vector3_add(lua_State* L)
    {
        Vector3 *a, *b;
        if (!ToOperandPair(L, g_TypeVector3, 3, &a, &b))
        {
            a = CheckVector3(L, 1);
            b = CheckVector3(L, 2);
        }
        PushVector3(L, *a + *b);
        return 1;
    }

    static int Vector3_sub(lua_State* L)
    {
        Vector3 *a, *b;
        if (!ToOperandPair(L, g_TypeVector3, 3, &a, &b))
        {
            a = CheckVector3(L, 1);
            b = CheckVector3(L, 2);
        }
        PushVector3(L, *a - *b);
        return 1;
    }

    static int Vector3_mul(lua_State* L)
    {
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            PushVector3(L, *CheckVector3(L, 2) * s);
        }
        else
        {
            Vector3* v = CheckVector3(L, 1);
            PushVector3(L, *v * (float)luaL_checknumber(L, 2));
        }
        return 1;
    }

    static int Vector3_div(lua_State* L)
    {
        Vector3* v = CheckVector3(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        PushVector3(L, *v / s);
        return 1;
    }

    static int Vector3_unm(lua_State* L)
    {
        PushVector3(L, -*CheckVector3(L, 1));
        return 1;
    }

    static int Vector4_add(lua_State* L)
    {
        Vector4 *a, *b;
        if (!ToOperandPair(L, g_TypeVector4, 4, &a, &b))
        {
            a = CheckVector4(L, 1);
            b = CheckVector4(L, 2);
        }
        PushVector4(L, *a + *b);
        return 1;
    }

    static int Vector4_sub(lua_State* L)
    {
        Vector4 *a, *b;
        if (!ToOperandPair(L, g_TypeVector4, 4, &a, &b))
        {
            a = CheckVector4(L, 1);
            b = CheckVector4(L, 2);
        }
        PushVector4(L, *a - *b);
        return 1;
    }

    static int Vector4_mul(lua_State* L)
    {
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            PushVector4(L, *CheckVector4(L, 2) * s);
        }
        else
        {
            Vector4* v = CheckVector4(L, 1);
            PushVector4(L, *v * (float)luaL_checknumber(L, 2));
        }
        return 1;
    }

    static int Vector4_div(lua_State* L)
    {
        Vector4* v = CheckVector4(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        PushVector4(L, *v / s);
        return 1;
    }

    static int Vector4_unm(lua_State* L)
    {
        PushVector4(L, -*CheckVector4(L, 1));
        return 1;
    }

    static int Quat_mul(lua_State* L)
    {
        Quat *a, *b;
        if (!ToOperandPair(L, g_TypeQuat, 4, &a, &b))
        {
            a = CheckQuat(L, 1);
            b = CheckQuat(L, 2);
        }
        PushQuat(L, *a * *b);
        return 1;
    }

    static int Matrix4_mul(lua_State* L)
    {
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            PushMatrix4(L, *CheckMatrix4(L, 2) * s);
            return 1;
        }
        Matrix4* m = CheckMatrix4(L, 1);
        if (lua_isnumber(L, 2))
        {
            PushMatrix4(L, *m * (float)lua_tonumber(L, 2));
            return 1;
        }
        uint32_t type = ReadUserType(L, 2);
        if (type == g_TypeMatrix4)
            PushMatrix4(L, *m * *CheckClassifiedMatrix4(L, 2));
        else if (type == g_TypeVector4)
            PushVector4(L, *m * *CheckClassifiedVector4(L, 2));
        else
            return luaL_error(L, "%s.%s can only be multiplied with a number, another %s or a %s.", MODULE, TYPE_MATRIX4,
                              TYPE_MATRIX4, TYPE_VECTOR4);
        return 1;
    }

    // Equality, text ------------------------------------------------------------------------------

    // Float comparison of every component: NaN is never equal, 0 equals -0.
    static bool ComponentsEqual(const float* a, const float* b, int count)
    {
        for (int i = 0; i < count; ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    }

    static int EqualOfType(lua_State* L, uint32_t type_hash, int count)
    {
        const float* a = (const float*)ReadUserTypePointer(L, 1, type_hash);
        const float* b = (const float*)ReadUserTypePointer(L, 2, type_hash);
        lua_pushboolean(L, a != 0 && b != 0 && ComponentsEqual(a, b, count));
        return 1;
    }

    static int Vector3_eq(lua_State* L) { return EqualOfType(L, g_TypeVector3, 3); }
    static int Vector4_eq(lua_State* L) { return EqualOfType(L, g_TypeVector4, 4); }
    static int Quat_eq(lua_State* L) { return EqualOfType(L, g_TypeQuat, 4); }
    static int Matrix4_eq(lua_State* L) { return EqualOfType(L, g_TypeMatrix4, 16); }

    static int Vector3_tostring(lua_State* L)
    {
        Vector3* v = (Vector3*)CheckUserType(L, 1, g_TypeVector3, 0);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f)", TYPE_VECTOR3, v->x, v->y, v->z);
        return 1;
    }

    static int Vector4_tostring(lua_State* L)
    {
        Vector4* v = (Vector4*)CheckUserType(L, 1, g_TypeVector4, 0);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f)", TYPE_VECTOR4, v->x, v->y, v->z, v->w);
        return 1;
    }

    static int Quat_tostring(lua_State* L)
    {
        Quat* q = (Quat*)CheckUserType(L, 1, g_TypeQuat, 0);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f)", TYPE_QUAT, q->x, q->y, q->z, q->w);
        return 1;
    }

    static int Matrix4_tostring(lua_State* L)
    {
        const Matrix4& m = *(Matrix4*)CheckUserType(L, 1, g_TypeMatrix4, 0);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)", TYPE_MATRIX4,
                        m.Elem(0, 0), m.Elem(0, 1), m.Elem(0, 2), m.Elem(0, 3), m.Elem(1, 0), m.Elem(1, 1),
                        m.Elem(1, 2), m.Elem(1, 3), m.Elem(2, 0), m.Elem(2, 1), m.Elem(2, 2), m.Elem(2, 3),
                        m.Elem(3, 0), m.Elem(3, 1), m.Elem(3, 2), m.Elem(3, 3));
        return 1;
    }

    // prefix .. value, the components with "%.14g"; value .. anything fails on its first operand.
    static int ConcatComponents(lua_State* L, const char* type_name, const float* values, int count)
    {
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        luaL_addvalue(&b); // the prefix, left on top by the caller
        char number[32];
        luaL_addstring(&b, "vmath.");
        luaL_addstring(&b, type_name);
        luaL_addchar(&b, '(');
        for (int i = 0; i < count; ++i)
        {
            snprintf(number, sizeof(number), i == 0 ? "%.14g" : ", %.14g", (double)values[i]);
            luaL_addstring(&b, number);
        }
        luaL_addchar(&b, ')');
        luaL_pushresult(&b);
        return 1;
    }

    // Puts the left operand's text on top for ConcatComponents.
    static void PushConcatPrefix(lua_State* L)
    {
        size_t length;
        const char* prefix = luaL_checklstring(L, 1, &length);
        lua_pushlstring(L, prefix, length);
    }

    static int Vector3_concat(lua_State* L)
    {
        luaL_checkstring(L, 1);
        Vector3* v = (Vector3*)CheckUserType(L, 2, g_TypeVector3, 0);
        PushConcatPrefix(L);
        return ConcatComponents(L, TYPE_VECTOR3, &v->x, 3);
    }

    static int Vector4_concat(lua_State* L)
    {
        luaL_checkstring(L, 1);
        Vector4* v = (Vector4*)CheckUserType(L, 2, g_TypeVector4, 0);
        PushConcatPrefix(L);
        return ConcatComponents(L, TYPE_VECTOR4, &v->x, 4);
    }

    static int Quat_concat(lua_State* L)
    {
        luaL_checkstring(L, 1);
        Quat* q = (Quat*)CheckUserType(L, 2, g_TypeQuat, 0);
        PushConcatPrefix(L);
        return ConcatComponents(L, TYPE_QUAT, &q->x, 4);
    }

    static int Matrix4_concat(lua_State* L)
    {
        luaL_checkstring(L, 1);
        const Matrix4& m = *(Matrix4*)CheckUserType(L, 2, g_TypeMatrix4, 0);
        float rows[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                rows[r * 4 + c] = m.Elem(r, c);
        PushConcatPrefix(L);
        return ConcatComponents(L, TYPE_MATRIX4, rows, 16);
    }

    // Constructors ----------------------------------------------------------------------------------

    static int Vmath_vector(lua_State* L)
    {
        bool from_table = lua_gettop(L) > 0;
        if (from_table)
            luaL_checktype(L, 1, LUA_TTABLE);
        FloatVector* v = (FloatVector*)malloc(sizeof(FloatVector));
        if (v == 0)
            return luaL_error(L, "%s.%s: out of memory", MODULE, TYPE_VECTOR);
        v->m_Count = 0;
        v->m_Values = 0;
        // Owned by the userdata from here on: an error below (a failing __index) does not leak it.
        PushVector(L, v);
        if (!from_table)
            return 1;
        size_t count = lua_objlen(L, 1);
        if (count > 0x7fffffff / sizeof(float))
            return luaL_error(L, "%s.%s: too many elements", MODULE, TYPE_VECTOR);
        if (count > 0)
        {
            v->m_Values = (float*)malloc(count * sizeof(float));
            if (v->m_Values == 0)
                return luaL_error(L, "%s.%s: out of memory", MODULE, TYPE_VECTOR);
            memset(v->m_Values, 0, count * sizeof(float));
            v->m_Count = (int32_t)count;
        }
        for (size_t i = 0; i < count; ++i)
        {
            lua_pushinteger(L, (lua_Integer)(i + 1));
            lua_gettable(L, 1);
            v->m_Values[i] = (float)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        return 1;
    }

    static int Vmath_vector3(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top == 0)
            PushVector3(L, Vector3());
        else if (top == 1)
        {
            if (IsVector3(L, 1))
                PushVector3(L, *CheckClassifiedVector3(L, 1));
            else
                PushVector3(L, Vector3((float)luaL_checknumber(L, 1)));
        }
        else
            PushVector3(L, Vector3((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2),
                                   (float)luaL_checknumber(L, 3)));
        return 1;
    }

    static int Vmath_vector4(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top == 0)
            PushVector4(L, Vector4());
        else if (top == 1)
        {
            if (IsVector4(L, 1))
                PushVector4(L, *CheckClassifiedVector4(L, 1));
            else
                PushVector4(L, Vector4((float)luaL_checknumber(L, 1)));
        }
        else
            PushVector4(L, Vector4((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2),
                                   (float)luaL_checknumber(L, 3), (float)luaL_checknumber(L, 4)));
        return 1;
    }

    static int Vmath_quat(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top == 0)
            PushQuat(L, Quat());
        else if (top == 1)
            PushQuat(L, *CheckQuat(L, 1));
        else
            PushQuat(L, Quat((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2),
                             (float)luaL_checknumber(L, 3), (float)luaL_checknumber(L, 4)));
        return 1;
    }

    static int Vmath_matrix4(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top == 0)
            PushMatrix4(L, Matrix4());
        else if (top == 1)
            PushMatrix4(L, *CheckMatrix4(L, 1));
        else
            return luaL_error(L, "A %s.%s can only be constructed with empty argument list or from another %s.", MODULE,
                              TYPE_MATRIX4, TYPE_MATRIX4);
        return 1;
    }

    // Quaternions -----------------------------------------------------------------------------------

    static int Vmath_quat_from_to(lua_State* L)
    {
        Vector3* a = CheckVector3(L, 1);
        Vector3* b = CheckVector3(L, 2);
        PushQuat(L, QuatFromTo(*a, *b));
        return 1;
    }

    static int Vmath_quat_axis_angle(lua_State* L)
    {
        Vector3* axis = CheckVector3(L, 1);
        PushQuat(L, QuatAxisAngle(*axis, (float)luaL_checknumber(L, 2)));
        return 1;
    }

    static int Vmath_quat_basis(lua_State* L)
    {
        Vector3* x = CheckVector3(L, 1);
        Vector3* y = CheckVector3(L, 2);
        Vector3* z = CheckVector3(L, 3);
        PushQuat(L, QuatFromMatrix3(Matrix3(*x, *y, *z)));
        return 1;
    }

    static int Vmath_quat_rotation_x(lua_State* L)
    {
        PushQuat(L, QuatRotationX((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_quat_rotation_y(lua_State* L)
    {
        PushQuat(L, QuatRotationY((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_quat_rotation_z(lua_State* L)
    {
        PushQuat(L, QuatRotationZ((float)luaL_checknumber(L, 1)));
        return 1;
    }

    // Matrices --------------------------------------------------------------------------------------

    // A near plane at 0 collapses the depth range; the matrix is built anyway.
    static void WarnZeroNear(lua_State* L, float z_near)
    {
        if (z_near != 0.0f)
            return;
        luaL_where(L, 1);
        qvLogWarning("%sperspective projection invalid, znear = 0", lua_tostring(L, -1));
        lua_pop(L, 1);
    }

    static int Vmath_matrix4_frustum(lua_State* L)
    {
        float left = (float)luaL_checknumber(L, 1);
        float right = (float)luaL_checknumber(L, 2);
        float bottom = (float)luaL_checknumber(L, 3);
        float top = (float)luaL_checknumber(L, 4);
        float z_near = (float)luaL_checknumber(L, 5);
        float z_far = (float)luaL_checknumber(L, 6);
        WarnZeroNear(L, z_near);
        PushMatrix4(L, Matrix4Frustum(left, right, bottom, top, z_near, z_far));
        return 1;
    }

    static int Vmath_matrix4_look_at(lua_State* L)
    {
        Vector3 target = *CheckVector3(L, 2);
        Vector3 eye = *CheckVector3(L, 1);
        Vector3 up = *CheckVector3(L, 3);
        PushMatrix4(L, Matrix4LookAt(Point3(eye), Point3(target), up));
        return 1;
    }

    static int Vmath_matrix4_orthographic(lua_State* L)
    {
        float left = (float)luaL_checknumber(L, 1);
        float right = (float)luaL_checknumber(L, 2);
        float bottom = (float)luaL_checknumber(L, 3);
        float top = (float)luaL_checknumber(L, 4);
        float z_near = (float)luaL_checknumber(L, 5);
        float z_far = (float)luaL_checknumber(L, 6);
        PushMatrix4(L, Matrix4Orthographic(left, right, bottom, top, z_near, z_far));
        return 1;
    }

    static int Vmath_matrix4_perspective(lua_State* L)
    {
        float fov = (float)luaL_checknumber(L, 1);
        float aspect = (float)luaL_checknumber(L, 2);
        float z_near = (float)luaL_checknumber(L, 3);
        float z_far = (float)luaL_checknumber(L, 4);
        WarnZeroNear(L, z_near);
        PushMatrix4(L, Matrix4Perspective(fov, aspect, z_near, z_far));
        return 1;
    }

    static int Vmath_matrix4_from_quat(lua_State* L)
    {
        PushMatrix4(L, Matrix4FromQuat(*CheckQuat(L, 1)));
        return 1;
    }

    static int Vmath_matrix4_axis_angle(lua_State* L)
    {
        Vector3* axis = CheckVector3(L, 1);
        PushMatrix4(L, Matrix4AxisAngle(*axis, (float)luaL_checknumber(L, 2)));
        return 1;
    }

    static int Vmath_matrix4_rotation_x(lua_State* L)
    {
        PushMatrix4(L, Matrix4RotationX((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_matrix4_rotation_y(lua_State* L)
    {
        PushMatrix4(L, Matrix4RotationY((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_matrix4_rotation_z(lua_State* L)
    {
        PushMatrix4(L, Matrix4RotationZ((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_matrix4_translation(lua_State* L)
    {
        switch (Classify(L, 1))
        {
            case CLASS_VECTOR3: PushMatrix4(L, Matrix4Translation(*CheckClassifiedVector3(L, 1))); return 1;
            case CLASS_VECTOR4: PushMatrix4(L, Matrix4Translation(Vector3(*CheckClassifiedVector4(L, 1)))); return 1;
            default:
                return luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", MODULE, "matrix4_translation", TYPE_VECTOR3,
                                  TYPE_VECTOR4);
        }
    }

    static int Vmath_inv(lua_State* L)
    {
        PushMatrix4(L, Inverse(*CheckMatrix4(L, 1)));
        return 1;
    }

    static int Vmath_ortho_inv(lua_State* L)
    {
        PushMatrix4(L, OrthoInverse(*CheckMatrix4(L, 1)));
        return 1;
    }

    // Products and lengths ------------------------------------------------------------------------

    // Both arguments vector3 or both vector4; raises the texts of dot and mul_per_elem otherwise.
    static ValueClass CheckSameVectorPair(lua_State* L, const char* function)
    {
        ValueClass a = Classify(L, 1);
        ValueClass b = Classify(L, 2);
        if (a != b)
            luaL_error(L, "%s.%s Arguments needs to be of same type!", MODULE, function);
        if (a != CLASS_VECTOR3 && a != CLASS_VECTOR4)
            luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", MODULE, function, TYPE_VECTOR3, TYPE_VECTOR4);
        return a;
    }

    static int Vmath_dot(lua_State* L)
    {
        if (CheckSameVectorPair(L, "dot") == CLASS_VECTOR3)
        {
            Vector3* a = CheckClassifiedVector3(L, 1);
            lua_pushnumber(L, Dot(*a, *CheckClassifiedVector3(L, 2)));
        }
        else
        {
            Vector4* a = CheckClassifiedVector4(L, 1);
            lua_pushnumber(L, Dot(*a, *CheckClassifiedVector4(L, 2)));
        }
        return 1;
    }

    static int Vmath_mul_per_elem(lua_State* L)
    {
        if (CheckSameVectorPair(L, "mul_per_elem") == CLASS_VECTOR3)
        {
            Vector3* a = CheckClassifiedVector3(L, 1);
            PushVector3(L, MulPerElem(*a, *CheckClassifiedVector3(L, 2)));
        }
        else
        {
            Vector4* a = CheckClassifiedVector4(L, 1);
            PushVector4(L, MulPerElem(*a, *CheckClassifiedVector4(L, 2)));
        }
        return 1;
    }

    // Argument 1 is a vector3, vector4 or quat; the error names the function as given.
    static ValueClass CheckLengthArgument(lua_State* L, const char* function)
    {
        ValueClass c = Classify(L, 1);
        if (c != CLASS_VECTOR3 && c != CLASS_VECTOR4 && c != CLASS_QUAT)
            luaL_error(L, "%s.%s accepts (%s|%s|%s) as argument.", MODULE, function, TYPE_VECTOR3, TYPE_VECTOR4,
                       TYPE_QUAT);
        return c;
    }

    static int Vmath_length_sqr(lua_State* L)
    {
        switch (CheckLengthArgument(L, "lengthSqr"))
        {
            case CLASS_VECTOR3: lua_pushnumber(L, LengthSqr(*CheckClassifiedVector3(L, 1))); break;
            case CLASS_VECTOR4: lua_pushnumber(L, LengthSqr(*CheckClassifiedVector4(L, 1))); break;
            default: lua_pushnumber(L, LengthSqr(*CheckClassifiedQuat(L, 1))); break;
        }
        return 1;
    }

    static int Vmath_length(lua_State* L)
    {
        switch (CheckLengthArgument(L, "length"))
        {
            case CLASS_VECTOR3: lua_pushnumber(L, Length(*CheckClassifiedVector3(L, 1))); break;
            case CLASS_VECTOR4: lua_pushnumber(L, Length(*CheckClassifiedVector4(L, 1))); break;
            default: lua_pushnumber(L, Length(*CheckClassifiedQuat(L, 1))); break;
        }
        return 1;
    }

    static int Vmath_normalize(lua_State* L)
    {
        switch (CheckLengthArgument(L, "normalize"))
        {
            case CLASS_VECTOR3: PushVector3(L, Normalize(*CheckClassifiedVector3(L, 1))); break;
            case CLASS_VECTOR4: PushVector4(L, Normalize(*CheckClassifiedVector4(L, 1))); break;
            default: PushQuat(L, Normalize(*CheckClassifiedQuat(L, 1))); break;
        }
        return 1;
    }

    static int Vmath_cross(lua_State* L)
    {
        Vector3* a = CheckVector3(L, 1);
        Vector3* b = CheckVector3(L, 2);
        PushVector3(L, Cross(*a, *b));
        return 1;
    }

    // Interpolation ---------------------------------------------------------------------------------

    static int Vmath_lerp(lua_State* L)
    {
        ValueClass a = Classify(L, 2);
        ValueClass b = Classify(L, 3);
        if (a == b && a == CLASS_VECTOR3)
        {
            float t = (float)luaL_checknumber(L, 1);
            Vector3* v0 = CheckClassifiedVector3(L, 2);
            PushVector3(L, Lerp(t, *v0, *CheckClassifiedVector3(L, 3)));
        }
        else if (a == b && a == CLASS_VECTOR4)
        {
            float t = (float)luaL_checknumber(L, 1);
            Vector4* v0 = CheckClassifiedVector4(L, 2);
            PushVector4(L, Lerp(t, *v0, *CheckClassifiedVector4(L, 3)));
        }
        else if (a == b && a == CLASS_QUAT)
        {
            float t = (float)luaL_checknumber(L, 1);
            Quat* q0 = CheckClassifiedQuat(L, 2);
            PushQuat(L, Lerp(t, *q0, *CheckClassifiedQuat(L, 3)));
        }
        else if (lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER)
        {
            // Rounded to float like every vmath number, interpolated in double.
            double t = (float)luaL_checknumber(L, 1);
            double n0 = (float)lua_tonumber(L, 2);
            double n1 = (float)lua_tonumber(L, 3);
            lua_pushnumber(L, n0 + (n1 - n0) * t);
        }
        else
            return luaL_error(L,
                              "%s.%s takes one number and a pair of either %s.%ss, %s.%ss, %s.%ss or numbers as arguments.",
                              MODULE, "lerp", MODULE, TYPE_VECTOR3, MODULE, TYPE_VECTOR4, MODULE, TYPE_QUAT);
        return 1;
    }

    static int Vmath_slerp(lua_State* L)
    {
        ValueClass a = Classify(L, 2);
        ValueClass b = Classify(L, 3);
        if (a == b && a == CLASS_VECTOR3)
        {
            float t = (float)luaL_checknumber(L, 1);
            Vector3* v0 = CheckClassifiedVector3(L, 2);
            PushVector3(L, Slerp(t, *v0, *CheckClassifiedVector3(L, 3)));
        }
        else if (a == b && a == CLASS_VECTOR4)
        {
            float t = (float)luaL_checknumber(L, 1);
            Vector4* v0 = CheckClassifiedVector4(L, 2);
            PushVector4(L, Slerp(t, *v0, *CheckClassifiedVector4(L, 3)));
        }
        else if (a == b && a == CLASS_QUAT)
        {
            float t = (float)luaL_checknumber(L, 1);
            PushQuat(L, Slerp(t, *(Quat*)lua_touserdata(L, 2), *(Quat*)lua_touserdata(L, 3)));
        }
        else
            return luaL_error(L, "%s.%s takes one number and either two %s.%s or two %s.%s as arguments.", MODULE,
                              "slerp", MODULE, TYPE_VECTOR3, MODULE, TYPE_QUAT);
        return 1;
    }

    static int Vmath_conj(lua_State* L)
    {
        PushQuat(L, Conjugate(*CheckQuat(L, 1)));
        return 1;
    }

    static int Vmath_rotate(lua_State* L)
    {
        Quat* q = CheckQuat(L, 1);
        PushVector3(L, Rotate(*q, *CheckVector3(L, 2)));
        return 1;
    }

    static int Vmath_project(lua_State* L)
    {
        Vector3* v = CheckVector3(L, 1);
        Vector3* onto = CheckVector3(L, 2);
        float onto_sqr = Dot(*onto, *onto);
        if (onto_sqr == 0.0f)
            return luaL_error(L, "The second %s.%s to %s.%s must have a length bigger than 0.", MODULE, TYPE_VECTOR3,
                              MODULE, "project");
        lua_pushnumber(L, Dot(*v, *onto) / onto_sqr);
        return 1;
    }

    // Registration ----------------------------------------------------------------------------------

    static const luaL_Reg NO_METHODS[] = {{0, 0}};

    static const luaL_Reg VECTOR_META[] = {
        {"__len", Vector_len},
        {"__index", Vector_index},
        {"__newindex", Vector_newindex},
        {"__tostring", Vector_tostring},
        {"__gc", Vector_gc},
        {0, 0},
    };

    static const luaL_Reg VECTOR3_META[] = {
        {"__index", Vector3_index},
        {"__newindex", Vector3_newindex},
        {"__add", Vector3_add},
        {"__sub", Vector3_sub},
        {"__mul", Vector3_mul},
        {"__div", Vector3_div},
        {"__unm", Vector3_unm},
        {"__eq", Vector3_eq},
        {"__tostring", Vector3_tostring},
        {"__concat", Vector3_concat},
        {0, 0},
    };

    static const luaL_Reg VECTOR4_META[] = {
        {"__index", Vector4_index},
        {"__newindex", Vector4_newindex},
        {"__add", Vector4_add},
        {"__sub", Vector4_sub},
        {"__mul", Vector4_mul},
        {"__div", Vector4_div},
        {"__unm", Vector4_unm},
        {"__eq", Vector4_eq},
        {"__tostring", Vector4_tostring},
        {"__concat", Vector4_concat},
        {0, 0},
    };

    static const luaL_Reg QUAT_META[] = {
        {"__index", Quat_index},
        {"__newindex", Quat_newindex},
        {"__mul", Quat_mul},
        {"__eq", Quat_eq},
        {"__tostring", Quat_tostring},
        {"__concat", Quat_concat},
        {0, 0},
    };

    static const luaL_Reg MATRIX4_META[] = {
        {"__index", Matrix4_index},
        {"__newindex", Matrix4_newindex},
        {"__mul", Matrix4_mul},
        {"__eq", Matrix4_eq},
        {"__tostring", Matrix4_tostring},
        {"__concat", Matrix4_concat},
        {0, 0},
    };

    static const luaL_Reg VMATH_FUNCTIONS[] = {
        {"vector", Vmath_vector},
        {"vector3", Vmath_vector3},
        {"vector4", Vmath_vector4},
        {"quat", Vmath_quat},
        {"matrix4", Vmath_matrix4},
        {"quat_from_to", Vmath_quat_from_to},
        {"quat_axis_angle", Vmath_quat_axis_angle},
        {"quat_basis", Vmath_quat_basis},
        {"quat_rotation_x", Vmath_quat_rotation_x},
        {"quat_rotation_y", Vmath_quat_rotation_y},
        {"quat_rotation_z", Vmath_quat_rotation_z},
        {"matrix4_frustum", Vmath_matrix4_frustum},
        {"matrix4_look_at", Vmath_matrix4_look_at},
        {"matrix4_orthographic", Vmath_matrix4_orthographic},
        {"matrix4_perspective", Vmath_matrix4_perspective},
        {"matrix4_from_quat", Vmath_matrix4_from_quat},
        {"matrix4_axis_angle", Vmath_matrix4_axis_angle},
        {"matrix4_rotation_x", Vmath_matrix4_rotation_x},
        {"matrix4_rotation_y", Vmath_matrix4_rotation_y},
        {"matrix4_rotation_z", Vmath_matrix4_rotation_z},
        {"matrix4_translation", Vmath_matrix4_translation},
        {"dot", Vmath_dot},
        {"length_sqr", Vmath_length_sqr},
        {"length", Vmath_length},
        {"normalize", Vmath_normalize},
        {"cross", Vmath_cross},
        {"lerp", Vmath_lerp},
        {"slerp", Vmath_slerp},
        {"conj", Vmath_conj},
        {"rotate", Vmath_rotate},
        {"project", Vmath_project},
        {"inv", Vmath_inv},
        {"ortho_inv", Vmath_ortho_inv},
        {"mul_per_elem", Vmath_mul_per_elem},
        {0, 0},
    };

    static uint32_t RegisterValueType(lua_State* L, const char* name, const luaL_Reg meta[])
    {
        uint32_t type_hash = RegisterUserType(L, name, NO_METHODS, meta);
        luaL_getmetatable(L, name);
        StoreMetatable(L, -1, type_hash);
        lua_pop(L, 1);
        return type_hash;
    }

    void InitializeVMath(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        g_TypeVector = RegisterValueType(L, TYPE_VECTOR, VECTOR_META);
        g_TypeVector3 = RegisterValueType(L, TYPE_VECTOR3, VECTOR3_META);
        g_TypeVector4 = RegisterValueType(L, TYPE_VECTOR4, VECTOR4_META);
        g_TypeQuat = RegisterValueType(L, TYPE_QUAT, QUAT_META);
        g_TypeMatrix4 = RegisterValueType(L, TYPE_MATRIX4, MATRIX4_META);
        luaL_register(L, MODULE, VMATH_FUNCTIONS);
        lua_pop(L, 1);
    }
}
