// The Lua module "sprite": each function turns its arguments into one message of the sprite
// component and posts it from the calling script to the url given; the component acts on it when
// its collection dispatches. Nothing changes at the call and nothing is returned.

#include <string.h>

#include <lua.hpp>

#include <qvlib/message.h>
#include <qvsdk/qvlib/assert.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys/proto/sprite_qdf.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // Posts the record from the caller's url to the url at argument 1, with the calling instance as
    // the first user-data word. A failed post is not reported.
    static void PostToSprite(lua_State* L, qvGameObject::HInstance instance, const qvQDF::Descriptor* descriptor,
                             const void* record, uint32_t size, uint64_t user_data2)
    {
        qvMessage::URL receiver;
        qvMessage::URL sender;
        qvScript::ResolveURL(L, 1, &receiver, &sender);
        qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, (uint64_t)(uintptr_t)instance, user_data2,
                        (uintptr_t)descriptor, record, size, 0);
    }

    static int SetFlip(lua_State* L, const qvQDF::Descriptor* descriptor)
    {
        int top = lua_gettop(L);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        // Both records are one uint32.
        qvSpriteQDF::SetFlipHorizontal message;
        message.m_Flip = lua_toboolean(L, 2) ? 1 : 0;
        PostToSprite(L, instance, descriptor, &message, sizeof(message), 0);
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    static int Sprite_SetHFlip(lua_State* L)
    {
        return SetFlip(L, qvSpriteQDF::SetFlipHorizontal::m_QDFDescriptor);
    }

    static int Sprite_SetVFlip(lua_State* L)
    {
        return SetFlip(L, qvSpriteQDF::SetFlipVertical::m_QDFDescriptor);
    }

    static int Sprite_SetConstant(lua_State* L)
    {
        int top = lua_gettop(L);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        qvHashId name_hash = qvScript::CheckHashOrString(L, 2);
        const qvVMath::Vector4* value = qvScript::CheckVector4(L, 3);
        qvGameSystemQDF::SetConstant message;
        message.m_NameHash = name_hash;
        message.m_Value.m_X = value->x;
        message.m_Value.m_Y = value->y;
        message.m_Value.m_Z = value->z;
        message.m_Value.m_W = value->w;
        message.m_Index = 0;
        PostToSprite(L, instance, qvGameSystemQDF::SetConstant::m_QDFDescriptor, &message, sizeof(message), 0);
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    static int Sprite_ResetConstant(lua_State* L)
    {
        int top = lua_gettop(L);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        qvGameSystemQDF::ResetConstant message;
        message.m_NameHash = qvScript::CheckHashOrString(L, 2);
        PostToSprite(L, instance, qvGameSystemQDF::ResetConstant::m_QDFDescriptor, &message, sizeof(message), 0);
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    static int Sprite_SetScale(lua_State* L)
    {
        int top = lua_gettop(L);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        const qvVMath::Vector3* scale = qvScript::CheckVector3(L, 2);
        qvGameSystemQDF::SetScale message;
        message.m_Scale.m_X = scale->x;
        message.m_Scale.m_Y = scale->y;
        message.m_Scale.m_Z = scale->z;
        PostToSprite(L, instance, qvGameSystemQDF::SetScale::m_QDFDescriptor, &message, sizeof(message), 0);
        QV_ASSERT(top == lua_gettop(L));
        return 0;
    }

    // The number in field key of the table at index, or the fallback when it is nil. An error names
    // the argument and the field (a plain check would name the stack slot it got).
    static float GetNumberField(lua_State* L, int index, const char* key, float fallback)
    {
        lua_getfield(L, index, key);
        float value = fallback;
        if (!lua_isnil(L, -1))
        {
            if (!lua_isnumber(L, -1))
                return (float)luaL_error(L, "bad argument #%d to 'play_flipbook' (number expected in field '%s', got %s)",
                                         index, key, luaL_typename(L, -1));
            value = (float)lua_tonumber(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }

    // sprite.play_flipbook(url, id, [complete_function], [play_properties])
    static int Sprite_PlayFlipbook(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        qvHashId id = qvScript::CheckHashOrString(L, 2);
        float offset = 0.0f;
        float playback_rate = 1.0f;
        if (top >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            offset = GetNumberField(L, 4, "offset", offset);
            playback_rate = GetNumberField(L, 4, "playback_rate", playback_rate);
        }
        // Receivers take the reference back by subtracting 2; 0 stands for none.
        uint32_t callback = 0;
        if (top >= 3 && lua_isfunction(L, 3))
        {
            lua_pushvalue(L, 3);
            callback = (uint32_t)(qvScript::RefInInstance(L) + 2);
        }
        qvSpriteQDF::PlayAnimation message;
        message.m_Id = id;
        message.m_Offset = offset;
        message.m_PlaybackRate = playback_rate;
        PostToSprite(L, instance, qvSpriteQDF::PlayAnimation::m_QDFDescriptor, &message, sizeof(message), callback);
        return 0;
    }

    static const luaL_Reg SPRITE_FUNCTIONS[] = {
        {"set_hflip", Sprite_SetHFlip},
        {"set_vflip", Sprite_SetVFlip},
        {"set_constant", Sprite_SetConstant},
        {"reset_constant", Sprite_ResetConstant},
        {"set_scale", Sprite_SetScale},
        {"play_flipbook", Sprite_PlayFlipbook},
        {0, 0},
    };

    void ScriptSpriteRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "sprite", SPRITE_FUNCTIONS);
        lua_pop(L, 1);
    }
}
