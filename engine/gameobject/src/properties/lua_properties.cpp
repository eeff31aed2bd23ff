// Properties and Lua: the property type of a Lua value, the conversion both ways, and containers
// built from the serialised tables scripts pass when spawning.

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_table.h>
#include <script/script_vmath.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Decides the type from the actual Lua type, without coercion: the string "5" is not a number
    // here and is refused. PROPERTY_TYPE_COUNT stands for "no property type", and the reason has
    // then been logged. out_value is written only for vector3, vector4 and quat, so callers start
    // it at 0.
    PropertyType GetLuaPropertyType(lua_State* L, int index, void** out_value)
    {
        int type = lua_type(L, index);
        switch (type)
        {
            case LUA_TBOOLEAN:
                return PROPERTY_TYPE_BOOLEAN;
            case LUA_TNUMBER:
                return PROPERTY_TYPE_NUMBER;
            case LUA_TUSERDATA:
            {
                if (qvScript::IsHash(L, index))
                    return PROPERTY_TYPE_HASH;
                if (qvScript::IsURL(L, index))
                    return PROPERTY_TYPE_URL;
                // The vector types are told apart by trying each conversion in turn; a null result
                // means the userdata is of another kind. The pointer handed out is the Lua
                // object's own memory, so it must be used while the value is still on the stack.
                void* value = qvScript::ToVector3(L, index);
                if (value)
                {
                    *out_value = value;
                    return PROPERTY_TYPE_VECTOR3;
                }
                value = qvScript::ToVector4(L, index);
                if (value)
                {
                    *out_value = value;
                    return PROPERTY_TYPE_VECTOR4;
                }
                value = qvScript::ToQuat(L, index);
                if (value)
                {
                    *out_value = value;
                    return PROPERTY_TYPE_QUAT;
                }
                qvLogError("Properties type can not be determined.");
                return PROPERTY_TYPE_COUNT;
            }
            default:
                qvLogError("Properties can not be of type '%s'.", lua_typename(L, type));
                return PROPERTY_TYPE_COUNT;
        }
    }

    // Copies the value out of Lua, so the result does not depend on the stack afterwards. For an
    // unsupported type out_var keeps its old content. The checking calls for hash and URL are
    // reached only after the type test has recognised the value.
    PropertyResult LuaToVar(lua_State* L, int index, PropertyVar& out_var)
    {
        void* value = 0;
        PropertyType type = GetLuaPropertyType(L, index, &value);
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:
                out_var = PropertyVar((double)lua_tonumber(L, index));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_HASH:
                out_var = PropertyVar((qvHashId)qvScript::CheckHash(L, index));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_URL:
                out_var = PropertyVar(*qvScript::CheckURL(L, index));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_VECTOR3:
                out_var = PropertyVar(*(const qvVMath::Vector3*)value);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_VECTOR4:
                out_var = PropertyVar(*(const qvVMath::Vector4*)value);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_QUAT:
                out_var = PropertyVar(*(const qvVMath::Quat*)value);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_BOOLEAN:
                out_var = PropertyVar(lua_toboolean(L, index) != 0);
                return PROPERTY_RESULT_OK;
            default:
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
    }

    // The reverse of LuaToVar: exactly one value is pushed for each known type. A type outside the
    // list is a programming error and asserts, since callers count on finding a value on the
    // stack.
    void LuaPushVar(lua_State* L, const PropertyVar& var)
    {
        switch (var.m_Type)
        {
            case PROPERTY_TYPE_NUMBER:
                lua_pushnumber(L, var.m_Number);
                break;
            case PROPERTY_TYPE_HASH:
                qvScript::PushHash(L, var.m_Hash);
                break;
            case PROPERTY_TYPE_URL:
                qvScript::PushURL(L, var.m_URL);
                break;
            case PROPERTY_TYPE_VECTOR3:
                qvScript::PushVector3(L, qvVMath::Vector3(var.m_V4[0], var.m_V4[1], var.m_V4[2]));
                break;
            case PROPERTY_TYPE_VECTOR4:
                qvScript::PushVector4(L, qvVMath::Vector4(var.m_V4[0], var.m_V4[1], var.m_V4[2], var.m_V4[3]));
                break;
            case PROPERTY_TYPE_QUAT:
                qvScript::PushQuat(L, qvVMath::Quat(var.m_V4[0], var.m_V4[1], var.m_V4[2], var.m_V4[3]));
                break;
            case PROPERTY_TYPE_BOOLEAN:
                lua_pushboolean(L, var.m_Bool);
                break;
            default:
                QV_ASSERT(false && "unknown property type");
        }
    }

    // Containers from serialised tables ------------------------------------------------------------

    namespace
    {
        // Runs under lua_pcall: a damaged table image raises a Lua error, which must not escape
        // into native code.
        int PushTableProtected(lua_State* L)
        {
            // The arguments travel through the Lua stack because lua_pcall passes nothing else. A
            // 32-bit size survives the trip exactly as a double, Lua's usual number type.
            const uint8_t* buffer = (const uint8_t*)lua_touserdata(L, 1);
            uint32_t size = (uint32_t)lua_tonumber(L, 2);
            // Clears the arguments, so the table is the only value left to return.
            lua_settop(L, 0);
            qvScript::PushTable(L, buffer, size);
            return 1;
        }

        // Entries with other keys, such as booleans, are skipped rather than refused. Both passes
        // over the table must use this same test, or the counts would not match the entries
        // pushed.
        bool IsPropertyKey(lua_State* L, int index)
        {
            int type = lua_type(L, index);
            return type == LUA_TSTRING || type == LUA_TNUMBER;
        }

        // The id of the key at index. A number key is converted on a copy: lua_tolstring turns its
        // argument into a string in place, which would confuse lua_next.
        qvHashId KeyId(lua_State* L, int index)
        {
            // A relative index such as -2 is resolved before the copy is pushed, so it still names
            // the key. The copy is then at -1.
            lua_pushvalue(L, index);
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            // Hashes the text of the key, so the number 1 and the string "1" give the same id. The
            // text belongs to the copy on the stack, so the hash is taken before the pop.
            qvHashId id = qvHashBuffer64(text, (uint32_t)length);
            lua_pop(L, 1);
            return id;
        }
    }

    // Goes over the table twice: the first pass counts the entries of each type, the second pushes
    // them into a container of exactly that size. A size of 0 skips Lua altogether. The result is
    // 0 when the image cannot be read or a value has an unsupported type. Otherwise the caller
    // owns the container.
    PropertyContainer* CreatePropertyContainerFromLua(qvScript::HContext context, const uint8_t* buffer,
                                                      uint32_t buffer_size)
    {
        PropertyContainerParameters params;
        if (buffer_size == 0)
            return FinishPropertyContainer(CreatePropertyContainerBuilder(params));

        lua_State* L = qvScript::GetLuaState(context);
        // Every return below has to pop what it left on the stack: the error message, the table,
        // or the table with the key and value of an unfinished iteration.
        QV_LUA_STACK_CHECK(L, 0);

        // The table reader wants its image 4-byte aligned.
        uint8_t* copy = 0;
        // The low two bits of the address are 0 exactly when it is a multiple of 4. An address
        // ending in 6 gives 6 & 3 = 2, so the image is copied to memory from malloc, which is
        // suitably aligned.
        if (((uintptr_t)buffer & 3) != 0)
        {
            copy = (uint8_t*)malloc(buffer_size);
            memcpy(copy, buffer, buffer_size);
            buffer = copy;
        }
        lua_pushcfunction(L, PushTableProtected);
        lua_pushlightuserdata(L, (void*)buffer);
        lua_pushnumber(L, buffer_size);
        int status = lua_pcall(L, 2, 1, 0);
        // The table now lives in Lua, or the call has failed, so the copy has served its purpose
        // either way. Freeing it before the status test covers both paths, and free ignores the 0
        // left when no copy was made.
        free(copy);
        if (status != 0)
        {
            qvLogError("Could not read the property table: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
            return 0;
        }
        // An absolute index, because the keys and values pushed during the iteration shift the
        // relative ones.
        int table = lua_gettop(L);

        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            if (IsPropertyKey(L, -2))
            {
                void* value = 0;
                switch (GetLuaPropertyType(L, -1, &value))
                {
                    case PROPERTY_TYPE_NUMBER:  ++params.m_NumberCount; break;
                    case PROPERTY_TYPE_HASH:    ++params.m_HashCount; break;
                    case PROPERTY_TYPE_URL:     ++params.m_URLCount; break;
                    case PROPERTY_TYPE_VECTOR3: ++params.m_Vector3Count; break;
                    case PROPERTY_TYPE_VECTOR4: ++params.m_Vector4Count; break;
                    case PROPERTY_TYPE_QUAT:    ++params.m_QuatCount; break;
                    case PROPERTY_TYPE_BOOLEAN: ++params.m_BoolCount; break;
                    // The iteration is abandoned midway, so the value, the key and the table are
                    // all still on the stack. No builder exists yet, so there is nothing else to
                    // release.
                    default:
                        // Logged by the type test.
                        lua_pop(L, 3);
                        return 0;
                }
            }
            // Removes the value and keeps the key, from which lua_next finds the following entry.
            lua_pop(L, 1);
        }

        PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
        if (builder == 0)
        {
            lua_pop(L, 1);
            return 0;
        }
        // The table has not been changed since it was counted, so this pass meets the same entries
        // and fills the container exactly.
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            if (IsPropertyKey(L, -2))
            {
                qvHashId id = KeyId(L, -2);
                void* value = 0;
                PropertyType type = GetLuaPropertyType(L, -1, &value);
                switch (type)
                {
                    case PROPERTY_TYPE_NUMBER:
                    {
                        // Containers hold numbers as floats, unlike LuaToVar, which keeps the
                        // double. An integer above 2 to the power of 24 may be rounded: 16777217
                        // is stored as 16777216.
                        float number = (float)lua_tonumber(L, -1);
                        PropertyContainerPushFloatType(builder, id, type, &number);
                        break;
                    }
                    case PROPERTY_TYPE_HASH:
                        PropertyContainerPushHash(builder, id, qvScript::CheckHash(L, -1));
                        break;
                    case PROPERTY_TYPE_URL:
                        PropertyContainerPushURL(builder, id, *qvScript::CheckURL(L, -1));
                        break;
                    case PROPERTY_TYPE_BOOLEAN:
                        PropertyContainerPushBool(builder, id, lua_toboolean(L, -1) != 0);
                        break;
                    // Only vector3, vector4 and quat get here, since the first pass returned on
                    // unsupported values. For these three the type test has set value to their
                    // floats.
                    default:
                        PropertyContainerPushFloatType(builder, id, type, (const float*)value);
                        break;
                }
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return FinishPropertyContainer(builder);
    }
}
