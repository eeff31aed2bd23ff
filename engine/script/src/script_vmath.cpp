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

    // The "vector" userdata: the record it owns, and a check word (the record's address, inverted)
    // that only a live vector made here holds; a finalised vector has both 0. Its size is one no
    // other value type has, so no other type's check takes it (or writes into it), and a userdata
    // a script gave the vector metatable is refused by its size or, failing that, by the check.
    struct VectorBox
    {
        FloatVector* m_Vector;
        uintptr_t    m_Check;
        uint64_t     m_Unused;
    };

    // What the templates below need of each value type: how many of its floats are components
    // (a vector3 carries a fourth that is never read), its name and its registered type hash.
    template <typename T>
    struct ValueTraits;

    template <>
    struct ValueTraits<Vector3>
    {
        static const int FLOATS = 3;
        static const char* Name() { return TYPE_VECTOR3; }
        static uint32_t Type() { return g_TypeVector3; }
    };

    template <>
    struct ValueTraits<Vector4>
    {
        static const int FLOATS = 4;
        static const char* Name() { return TYPE_VECTOR4; }
        static uint32_t Type() { return g_TypeVector4; }
    };

    template <>
    struct ValueTraits<Quat>
    {
        static const int FLOATS = 4;
        static const char* Name() { return TYPE_QUAT; }
        static uint32_t Type() { return g_TypeQuat; }
    };

    template <>
    struct ValueTraits<Matrix4>
    {
        static const int FLOATS = 16;
        static const char* Name() { return TYPE_MATRIX4; }
        static uint32_t Type() { return g_TypeMatrix4; }
    };

    // The components in the order texts list them: vectors and quats as stored, matrices row by
    // row.
    template <typename T>
    static void TextOrder(const T& value, float* out)
    {
        memcpy(out, &value, sizeof(float) * ValueTraits<T>::FLOATS);
    }

    template <>
    void TextOrder(const Matrix4& m, float* out)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[r * 4 + c] = m.Elem(r, c);
    }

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

    static bool IsLiveVectorBox(const VectorBox* box)
    {
        return box->m_Vector != 0 && box->m_Check == ~(uintptr_t)box->m_Vector;
    }

    // A class is given only to a userdata of the class's size (and, for "vector", a live one), so
    // the classified value can be read without another check.
    static ValueClass Classify(lua_State* L, int index)
    {
        uint32_t type = ReadUserType(L, index);
        if (type == 0)
            return CLASS_NONE;
        size_t size = lua_objlen(L, index);
        if (type == g_TypeVector3)
            return size == sizeof(Vector3) ? CLASS_VECTOR3 : CLASS_NONE;
        if (type == g_TypeVector4)
            return size == sizeof(Vector4) ? CLASS_VECTOR4 : CLASS_NONE;
        if (type == g_TypeQuat)
            return size == sizeof(Quat) ? CLASS_QUAT : CLASS_NONE;
        if (type == g_TypeMatrix4)
            return size == sizeof(Matrix4) ? CLASS_MATRIX4 : CLASS_NONE;
        if (type == g_TypeVector)
            return size == sizeof(VectorBox) && IsLiveVectorBox((const VectorBox*)lua_touserdata(L, index)) ? CLASS_VECTOR
                                                                                                          : CLASS_NONE;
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

    // "1, 2, 3": the components as lua_pushfstring's %f writes them, pushed.
    template <typename T>
    static void PushComponentText(lua_State* L, const T& value)
    {
        float values[16];
        TextOrder(value, values);
        lua_pushfstring(L, "%f", (double)values[0]);
        for (int i = 1; i < ValueTraits<T>::FLOATS; ++i)
            lua_pushfstring(L, ", %f", (double)values[i]);
        lua_concat(L, ValueTraits<T>::FLOATS);
    }

    // The NaN half of the Check operations, for a value whose type is known.
    template <typename T>
    static T* CheckNumbers(lua_State* L, int index, T* value)
    {
        if (HasNaN((const float*)value, ValueTraits<T>::FLOATS))
        {
            PushComponentText(L, *value);
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.%s(%s)", index,
                       ValueTraits<T>::Name(), lua_tostring(L, -1));
        }
        return value;
    }

    // The half of the finite Check operations that the NaN check leaves: infinities.
    template <typename T>
    static T* CheckFinite(lua_State* L, int index, T* value)
    {
        const float* v = (const float*)value;
        for (int i = 0; i < ValueTraits<T>::FLOATS; ++i)
        {
            if (!isfinite(v[i]))
            {
                PushComponentText(L, *value);
                luaL_error(L, "argument #%d contains one or more values which are not finite: vmath.%s(%s)", index,
                           ValueTraits<T>::Name(), lua_tostring(L, -1));
            }
        }
        return value;
    }

    // The value of type T at index (type and size), or null.
    template <typename T>
    static T* ToValue(lua_State* L, int index)
    {
        return (T*)ReadUserTypePointer(L, index, ValueTraits<T>::Type(), sizeof(T));
    }

    // The value of type T at index, else the user-type error; no NaN check.
    template <typename T>
    static T* CheckType(lua_State* L, int index)
    {
        return (T*)CheckUserTypeInline(L, index, ValueTraits<T>::Type(), sizeof(T), 0);
    }

    template <typename T>
    static T* CheckValue(lua_State* L, int index)
    {
        return CheckNumbers(L, index, CheckType<T>(L, index));
    }

    // The Check of a value that Classify has already placed in its class.
    template <typename T>
    static T* CheckClassified(lua_State* L, int index)
    {
        return CheckNumbers(L, index, (T*)lua_touserdata(L, index));
    }

    Vector3* CheckVector3(lua_State* L, int index) { return CheckValue<Vector3>(L, index); }
    Vector4* CheckVector4(lua_State* L, int index) { return CheckValue<Vector4>(L, index); }
    Quat* CheckQuat(lua_State* L, int index) { return CheckValue<Quat>(L, index); }
    Matrix4* CheckMatrix4(lua_State* L, int index) { return CheckValue<Matrix4>(L, index); }

    // The finite Check of a value of type T: a value whose components are all finite has no NaN
    // either, so the usual case takes one pass; any other meets the NaN check first, as the
    // plain Check would, and then the infinity check.
    template <typename T>
    static T* CheckFiniteValue(lua_State* L, int index)
    {
        T* value = CheckType<T>(L, index);
        const float* v = (const float*)value;
        bool finite = true;
        for (int i = 0; i < ValueTraits<T>::FLOATS; ++i)
            finite = finite && isfinite(v[i]);
        if (finite)
            return value;
        return CheckFinite(L, index, CheckNumbers(L, index, value));
    }

    Vector3* CheckFiniteVector3(lua_State* L, int index) { return CheckFiniteValue<Vector3>(L, index); }
    Quat* CheckFiniteQuat(lua_State* L, int index) { return CheckFiniteValue<Quat>(L, index); }

    float CheckFiniteFloat(lua_State* L, int index)
    {
        lua_Number number = luaL_checknumber(L, index);
        // A finite double past the float range becomes an infinity too.
        float value = (float)number;
        if (!isfinite(value))
            luaL_error(L, "argument #%d is not a finite number: %f", index, number);
        return value;
    }

    FloatVector* CheckVector(lua_State* L, int index)
    {
        VectorBox* box = (VectorBox*)CheckUserTypeInline(L, index, g_TypeVector, sizeof(VectorBox), 0);
        if (!IsLiveVectorBox(box))
            UserTypeError(L, index, g_TypeVector, 0);
        return box->m_Vector;
    }

    Vector3* ToVector3(lua_State* L, int index) { return ToValue<Vector3>(L, index); }
    Vector4* ToVector4(lua_State* L, int index) { return ToValue<Vector4>(L, index); }
    Quat* ToQuat(lua_State* L, int index) { return ToValue<Quat>(L, index); }
    Matrix4* ToMatrix4(lua_State* L, int index) { return ToValue<Matrix4>(L, index); }

    bool IsVector(lua_State* L, int index) { return Classify(L, index) == CLASS_VECTOR; }
    bool IsVector3(lua_State* L, int index) { return ToValue<Vector3>(L, index) != 0; }
    bool IsVector4(lua_State* L, int index) { return ToValue<Vector4>(L, index) != 0; }
    bool IsQuat(lua_State* L, int index) { return ToValue<Quat>(L, index) != 0; }
    bool IsMatrix4(lua_State* L, int index) { return ToValue<Matrix4>(L, index) != 0; }

    template <typename T>
    static void PushValue(lua_State* L, const T& value)
    {
        T* p = (T*)lua_newuserdata(L, sizeof(T));
        memcpy((void*)p, (const void*)&value, sizeof(T));
        PushMetatable(L, ValueTraits<T>::Type());
        lua_setmetatable(L, -2);
    }

    void PushVector3(lua_State* L, const Vector3& v) { PushValue(L, v); }
    void PushVector4(lua_State* L, const Vector4& v) { PushValue(L, v); }
    void PushQuat(lua_State* L, const Quat& q) { PushValue(L, q); }
    void PushMatrix4(lua_State* L, const Matrix4& m) { PushValue(L, m); }

    void PushVector(lua_State* L, FloatVector* v)
    {
        VectorBox* box = (VectorBox*)lua_newuserdata(L, sizeof(VectorBox));
        box->m_Vector = v;
        box->m_Check = ~(uintptr_t)v;
        box->m_Unused = 0;
        PushMetatable(L, g_TypeVector);
        lua_setmetatable(L, -2);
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

    // Frees the record of a live vector only: a finaliser raises no errors, and anything else
    // given this metatable is not the vector's to free.
    static int Vector_gc(lua_State* L)
    {
        VectorBox* box = (VectorBox*)ReadUserTypePointer(L, 1, g_TypeVector, sizeof(VectorBox));
        if (box == 0 || !IsLiveVectorBox(box))
            return 0;
        FreeFloatVector(box->m_Vector);
        box->m_Vector = 0;
        box->m_Check = 0;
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

    // vector3, vector4 and quat: the component behind the key at index 2, else the fields error.
    template <typename T>
    static float* CheckComponent(lua_State* L, T* value)
    {
        const int count = ValueTraits<T>::FLOATS;
        int i = ComponentIndex(L, 2, count);
        if (i >= 0)
            return &((float*)value)[i];
        if (count == 3)
            luaL_error(L, "%s.%s only has fields x, y, z.", MODULE, ValueTraits<T>::Name());
        else
            luaL_error(L, "%s.%s only has fields x, y, z, w.", MODULE, ValueTraits<T>::Name());
        return 0;
    }

    template <typename T>
    static int ComponentIndexMeta(lua_State* L)
    {
        T* value = CheckType<T>(L, 1);
        lua_pushnumber(L, *CheckComponent(L, value));
        return 1;
    }

    template <typename T>
    static int ComponentNewIndexMeta(lua_State* L)
    {
        T* value = CheckType<T>(L, 1);
        float* c = CheckComponent(L, value);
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
        Matrix4* m = CheckType<Matrix4>(L, 1);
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
        Matrix4* m = CheckType<Matrix4>(L, 1);
        int row, column;
        switch (MatrixKey(L, &row, &column))
        {
            case 3: m->Elem(row, column) = (float)luaL_checknumber(L, 3); return 0;
            case 2: m->col[column] = *CheckVector4(L, 3); return 0;
            default: return MatrixKeyError(L);
        }
    }

    // Arithmetic ------------------------------------------------------------------------------------
    //
    // The metamethods of the hot operations are closures over two metatables: upvalue 1 is the
    // operands' type's, upvalue 2 the result's. An operand whose metatable is upvalue 1 itself and
    // whose size is the type's is recognised with no table read, and the result gets its
    // metatable without a registry lookup. Anything else takes the checked path, which compares
    // type hashes and raises the documented errors.

    static const int OPERAND_METATABLE = lua_upvalueindex(1);
    static const int RESULT_METATABLE = lua_upvalueindex(2);

    // A new userdata holding a copy of value, with the metatable at the given (upvalue) index.
    template <typename T>
    static void PushWithMetatable(lua_State* L, const T& value, int metatable)
    {
        T* p = (T*)lua_newuserdata(L, sizeof(T));
        memcpy((void*)p, (const void*)&value, sizeof(T));
        lua_pushvalue(L, metatable);
        lua_setmetatable(L, -2);
    }

    template <typename T>
    static void PushResult(lua_State* L, const T& value)
    {
        PushWithMetatable(L, value, RESULT_METATABLE);
    }

    // The value constructors of the module are closures over the metatable of what they make
    // (upvalue 1, see InitializeVMath): their push reads it there rather than from the registry's
    // hash part.
    static const int MADE_METATABLE = lua_upvalueindex(1);

    template <typename T>
    static void PushMade(lua_State* L, const T& value)
    {
        PushWithMetatable(L, value, MADE_METATABLE);
    }

    struct AddOp
    {
        template <typename T>
        static T Apply(const T& a, const T& b) { return a + b; }
    };

    struct SubOp
    {
        template <typename T>
        static T Apply(const T& a, const T& b) { return a - b; }
    };

    struct MulOp
    {
        template <typename T>
        static T Apply(const T& a, const T& b) { return a * b; }
    };

    // Both operands of a binary metamethod when the first is an A of the closure's type and the
    // second a B whose metatable is the one at b_metatable (an upvalue), both without NaNs; else
    // false, with the stack unchanged. Each side costs a size and a metatable identity, no table
    // read.
    template <typename A, typename B>
    static bool ToFastOperands(lua_State* L, int b_metatable, A** a, B** b)
    {
        // lua_touserdata answers null for anything but a userdata, and lua_objlen 0 for a light one.
        *a = (A*)lua_touserdata(L, 1);
        *b = (B*)lua_touserdata(L, 2);
        if (*a == 0 || *b == 0 || lua_objlen(L, 1) != sizeof(A) || lua_objlen(L, 2) != sizeof(B))
            return false;
        if (!lua_getmetatable(L, 1))
            return false;
        if (!lua_getmetatable(L, 2))
        {
            lua_pop(L, 1);
            return false;
        }
        bool ours = lua_rawequal(L, -2, OPERAND_METATABLE) && lua_rawequal(L, -1, b_metatable);
        lua_pop(L, 2);
        return ours && !HasNaN((const float*)*a, ValueTraits<A>::FLOATS) && !HasNaN((const float*)*b, ValueTraits<B>::FLOATS);
    }

    // a OP b for two values of type T.
    template <typename T, typename OP>
    static int PairOp(lua_State* L)
    {
        T *a, *b;
        if (!ToFastOperands(L, OPERAND_METATABLE, &a, &b))
        {
            a = CheckValue<T>(L, 1);
            b = CheckValue<T>(L, 2);
        }
        PushResult(L, OP::Apply(*a, *b));
        return 1;
    }

    // vector x number or number x vector.
    template <typename T>
    static int ScaleOp(lua_State* L)
    {
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            PushResult(L, *CheckValue<T>(L, 2) * s);
        }
        else
        {
            T* v = CheckValue<T>(L, 1);
            PushResult(L, *v * (float)luaL_checknumber(L, 2));
        }
        return 1;
    }

    template <typename T>
    static int DivideOp(lua_State* L)
    {
        T* v = CheckValue<T>(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        PushResult(L, *v / s);
        return 1;
    }

    template <typename T>
    static int NegateOp(lua_State* L)
    {
        PushResult(L, -*CheckValue<T>(L, 1));
        return 1;
    }

    // matrix4 x number, number x matrix4, matrix4 x matrix4 and matrix4 x vector4. Upvalue 2 is
    // the vector4 metatable, for the last.
    static int Matrix4_mul(lua_State* L)
    {
        Matrix4* m;
        Vector4* v;
        if (ToFastOperands(L, RESULT_METATABLE, &m, &v))
        {
            PushResult(L, *m * *v);
            return 1;
        }
        Matrix4* other;
        if (ToFastOperands(L, OPERAND_METATABLE, &m, &other))
        {
            PushWithMetatable(L, *m * *other, OPERAND_METATABLE);
            return 1;
        }
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            PushWithMetatable(L, *CheckValue<Matrix4>(L, 2) * s, OPERAND_METATABLE);
            return 1;
        }
        m = CheckValue<Matrix4>(L, 1);
        if (lua_isnumber(L, 2))
        {
            PushWithMetatable(L, *m * (float)lua_tonumber(L, 2), OPERAND_METATABLE);
            return 1;
        }
        switch (Classify(L, 2))
        {
            case CLASS_MATRIX4:
                PushWithMetatable(L, *m * *CheckClassified<Matrix4>(L, 2), OPERAND_METATABLE);
                return 1;
            case CLASS_VECTOR4:
                PushResult(L, *m * *CheckClassified<Vector4>(L, 2));
                return 1;
            default:
                return luaL_error(L, "%s.%s can only be multiplied with a number, another %s or a %s.", MODULE,
                                  TYPE_MATRIX4, TYPE_MATRIX4, TYPE_VECTOR4);
        }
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

    template <typename T>
    static int EqualMeta(lua_State* L)
    {
        const T* a = ToValue<T>(L, 1);
        const T* b = ToValue<T>(L, 2);
        lua_pushboolean(L, a != 0 && b != 0 && ComponentsEqual((const float*)a, (const float*)b, ValueTraits<T>::FLOATS));
        return 1;
    }

    template <typename T>
    static int ToStringMeta(lua_State* L)
    {
        const T* value = CheckType<T>(L, 1);
        PushComponentText(L, *value);
        lua_pushfstring(L, "vmath.%s(%s)", ValueTraits<T>::Name(), lua_tostring(L, -1));
        lua_remove(L, -2);
        return 1;
    }

    // prefix .. value, the components with "%.14g"; value .. anything fails on its first operand.
    template <typename T>
    static int ConcatMeta(lua_State* L)
    {
        size_t length;
        const char* prefix = luaL_checklstring(L, 1, &length);
        const T* value = CheckType<T>(L, 2);
        float values[16];
        TextOrder(*value, values);
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        luaL_addlstring(&b, prefix, length);
        luaL_addstring(&b, "vmath.");
        luaL_addstring(&b, ValueTraits<T>::Name());
        luaL_addchar(&b, '(');
        char number[32];
        for (int i = 0; i < ValueTraits<T>::FLOATS; ++i)
        {
            snprintf(number, sizeof(number), i == 0 ? "%.14g" : ", %.14g", (double)values[i]);
            luaL_addstring(&b, number);
        }
        luaL_addchar(&b, ')');
        luaL_pushresult(&b);
        return 1;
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
            PushMade(L, Vector3());
        else if (top == 1)
        {
            if (IsVector3(L, 1))
                PushMade(L, *CheckClassified<Vector3>(L, 1));
            else
                PushMade(L, Vector3((float)luaL_checknumber(L, 1)));
        }
        else
            PushMade(L, Vector3((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2),
                                (float)luaL_checknumber(L, 3)));
        return 1;
    }

    static int Vmath_vector4(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top == 0)
            PushMade(L, Vector4());
        else if (top == 1)
        {
            if (IsVector4(L, 1))
                PushMade(L, *CheckClassified<Vector4>(L, 1));
            else
                PushMade(L, Vector4((float)luaL_checknumber(L, 1)));
        }
        else
            PushMade(L, Vector4((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2),
                                (float)luaL_checknumber(L, 3), (float)luaL_checknumber(L, 4)));
        return 1;
    }

    static int Vmath_quat(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top == 0)
            PushMade(L, Quat());
        else if (top == 1)
            PushMade(L, *CheckQuat(L, 1));
        else
            PushMade(L, Quat((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2),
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
        PushMade(L, QuatRotationX((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_quat_rotation_y(lua_State* L)
    {
        PushMade(L, QuatRotationY((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int Vmath_quat_rotation_z(lua_State* L)
    {
        PushMade(L, QuatRotationZ((float)luaL_checknumber(L, 1)));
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
            case CLASS_VECTOR3: PushMatrix4(L, Matrix4Translation(*CheckClassified<Vector3>(L, 1))); return 1;
            case CLASS_VECTOR4: PushMatrix4(L, Matrix4Translation(Vector3(*CheckClassified<Vector4>(L, 1)))); return 1;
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
            Vector3* a = CheckClassified<Vector3>(L, 1);
            lua_pushnumber(L, Dot(*a, *CheckClassified<Vector3>(L, 2)));
        }
        else
        {
            Vector4* a = CheckClassified<Vector4>(L, 1);
            lua_pushnumber(L, Dot(*a, *CheckClassified<Vector4>(L, 2)));
        }
        return 1;
    }

    static int Vmath_mul_per_elem(lua_State* L)
    {
        if (CheckSameVectorPair(L, "mul_per_elem") == CLASS_VECTOR3)
        {
            Vector3* a = CheckClassified<Vector3>(L, 1);
            PushVector3(L, MulPerElem(*a, *CheckClassified<Vector3>(L, 2)));
        }
        else
        {
            Vector4* a = CheckClassified<Vector4>(L, 1);
            PushVector4(L, MulPerElem(*a, *CheckClassified<Vector4>(L, 2)));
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
            case CLASS_VECTOR3: lua_pushnumber(L, LengthSqr(*CheckClassified<Vector3>(L, 1))); break;
            case CLASS_VECTOR4: lua_pushnumber(L, LengthSqr(*CheckClassified<Vector4>(L, 1))); break;
            default: lua_pushnumber(L, LengthSqr(*CheckClassified<Quat>(L, 1))); break;
        }
        return 1;
    }

    static int Vmath_length(lua_State* L)
    {
        switch (CheckLengthArgument(L, "length"))
        {
            case CLASS_VECTOR3: lua_pushnumber(L, Length(*CheckClassified<Vector3>(L, 1))); break;
            case CLASS_VECTOR4: lua_pushnumber(L, Length(*CheckClassified<Vector4>(L, 1))); break;
            default: lua_pushnumber(L, Length(*CheckClassified<Quat>(L, 1))); break;
        }
        return 1;
    }

    static int Vmath_normalize(lua_State* L)
    {
        switch (CheckLengthArgument(L, "normalize"))
        {
            case CLASS_VECTOR3: PushVector3(L, Normalize(*CheckClassified<Vector3>(L, 1))); break;
            case CLASS_VECTOR4: PushVector4(L, Normalize(*CheckClassified<Vector4>(L, 1))); break;
            default: PushQuat(L, Normalize(*CheckClassified<Quat>(L, 1))); break;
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
            Vector3* v0 = CheckClassified<Vector3>(L, 2);
            PushVector3(L, Lerp(t, *v0, *CheckClassified<Vector3>(L, 3)));
        }
        else if (a == b && a == CLASS_VECTOR4)
        {
            float t = (float)luaL_checknumber(L, 1);
            Vector4* v0 = CheckClassified<Vector4>(L, 2);
            PushVector4(L, Lerp(t, *v0, *CheckClassified<Vector4>(L, 3)));
        }
        else if (a == b && a == CLASS_QUAT)
        {
            float t = (float)luaL_checknumber(L, 1);
            Quat* q0 = CheckClassified<Quat>(L, 2);
            PushQuat(L, Lerp(t, *q0, *CheckClassified<Quat>(L, 3)));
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
            Vector3* v0 = CheckClassified<Vector3>(L, 2);
            PushVector3(L, Slerp(t, *v0, *CheckClassified<Vector3>(L, 3)));
        }
        else if (a == b && a == CLASS_VECTOR4)
        {
            float t = (float)luaL_checknumber(L, 1);
            Vector4* v0 = CheckClassified<Vector4>(L, 2);
            PushVector4(L, Slerp(t, *v0, *CheckClassified<Vector4>(L, 3)));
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

    // A metamethod, and the type whose metatable its results get (null: its own type's).
    struct MetaEntry
    {
        const char*     m_Name;
        lua_CFunction   m_Function;
        const uint32_t* m_ResultType;
    };

    static const MetaEntry VECTOR_META[] = {
        {"__len", Vector_len, 0},
        {"__index", Vector_index, 0},
        {"__newindex", Vector_newindex, 0},
        {"__tostring", Vector_tostring, 0},
        {"__gc", Vector_gc, 0},
        {0, 0, 0},
    };

    // The metamethods of vector3 and vector4, which differ only in their type.
    #define QV_VECTOR_META(T)                                   \
        {"__index", ComponentIndexMeta<T>, 0},                  \
        {"__newindex", ComponentNewIndexMeta<T>, 0},            \
        {"__add", PairOp<T, AddOp>, 0},                         \
        {"__sub", PairOp<T, SubOp>, 0},                         \
        {"__mul", ScaleOp<T>, 0},                               \
        {"__div", DivideOp<T>, 0},                              \
        {"__unm", NegateOp<T>, 0},                              \
        {"__eq", EqualMeta<T>, 0},                              \
        {"__tostring", ToStringMeta<T>, 0},                     \
        {"__concat", ConcatMeta<T>, 0},                         \
        {0, 0, 0}

    static const MetaEntry VECTOR3_META[] = {QV_VECTOR_META(Vector3)};
    static const MetaEntry VECTOR4_META[] = {QV_VECTOR_META(Vector4)};

    #undef QV_VECTOR_META

    static const MetaEntry QUAT_META[] = {
        {"__index", ComponentIndexMeta<Quat>, 0},
        {"__newindex", ComponentNewIndexMeta<Quat>, 0},
        {"__mul", PairOp<Quat, MulOp>, 0},
        {"__eq", EqualMeta<Quat>, 0},
        {"__tostring", ToStringMeta<Quat>, 0},
        {"__concat", ConcatMeta<Quat>, 0},
        {0, 0, 0},
    };

    static const MetaEntry MATRIX4_META[] = {
        {"__index", Matrix4_index, 0},
        {"__newindex", Matrix4_newindex, 0},
        {"__mul", Matrix4_mul, &g_TypeVector4},
        {"__eq", EqualMeta<Matrix4>, 0},
        {"__tostring", ToStringMeta<Matrix4>, 0},
        {"__concat", ConcatMeta<Matrix4>, 0},
        {0, 0, 0},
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

    struct ConstructorEntry
    {
        const char*     m_Name;
        lua_CFunction   m_Function;
        const uint32_t* m_ResultType;
    };

    // The functions above that push with PushMade, with the type they make.
    static const ConstructorEntry VMATH_CONSTRUCTORS[] = {
        {"vector3", Vmath_vector3, &g_TypeVector3},
        {"vector4", Vmath_vector4, &g_TypeVector4},
        {"quat", Vmath_quat, &g_TypeQuat},
        {"quat_rotation_x", Vmath_quat_rotation_x, &g_TypeQuat},
        {"quat_rotation_y", Vmath_quat_rotation_y, &g_TypeQuat},
        {"quat_rotation_z", Vmath_quat_rotation_z, &g_TypeQuat},
        {0, 0, 0},
    };

    // Registers the type with its size and sets its metamethods as closures over its own
    // metatable and their result's (upvalues 1 and 2, see Arithmetic).
    static uint32_t RegisterValueType(lua_State* L, const char* name, uint32_t size, const MetaEntry meta[])
    {
        uint32_t type_hash = RegisterUserType(L, name, NO_METHODS, NO_METHODS, size);
        luaL_getmetatable(L, name);
        StoreMetatable(L, -1, type_hash);
        for (const MetaEntry* entry = meta; entry->m_Name; ++entry)
        {
            lua_pushvalue(L, -1);
            if (entry->m_ResultType)
                PushMetatable(L, *entry->m_ResultType);
            else
                lua_pushvalue(L, -2);
            lua_pushcclosure(L, entry->m_Function, 2);
            lua_setfield(L, -2, entry->m_Name);
        }
        lua_pop(L, 1);
        return type_hash;
    }

    void InitializeVMath(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        g_TypeVector = RegisterValueType(L, TYPE_VECTOR, sizeof(VectorBox), VECTOR_META);
        g_TypeVector3 = RegisterValueType(L, TYPE_VECTOR3, sizeof(Vector3), VECTOR3_META);
        g_TypeVector4 = RegisterValueType(L, TYPE_VECTOR4, sizeof(Vector4), VECTOR4_META);
        g_TypeQuat = RegisterValueType(L, TYPE_QUAT, sizeof(Quat), QUAT_META);
        g_TypeMatrix4 = RegisterValueType(L, TYPE_MATRIX4, sizeof(Matrix4), MATRIX4_META);
        luaL_register(L, MODULE, VMATH_FUNCTIONS);
        // The constructors take the place luaL_register gave them, as closures over their result's
        // metatable (PushMade); the table keeps its keys where they are.
        for (const ConstructorEntry* entry = VMATH_CONSTRUCTORS; entry->m_Name; ++entry)
        {
            PushMetatable(L, *entry->m_ResultType);
            lua_pushcclosure(L, entry->m_Function, 1);
            lua_setfield(L, -2, entry->m_Name);
        }
        lua_pop(L, 1);
    }
}
