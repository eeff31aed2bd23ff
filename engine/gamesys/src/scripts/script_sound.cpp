// The Lua module "sound": plays and their control posted to sound components on behalf of the
// calling game object, and direct calls into the sound system for group gains, level meters and
// the platform's state. Sound-system failures are WARNING lines and neutral answers, never Lua
// errors.

#include <stdio.h>
#include <string.h>

#include <lua.hpp>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <sound/sound.h>

#include "gamesys/proto/sound_messages_qdf.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    static const uint32_t MAX_GROUPS = 32;

    // Posts a play with optional settings and an optional callback. A play id is drawn from the
    // counter when argument 3 is a function; otherwise the id posted and returned stays
    // 0xFFFFFFFF. A third argument of another type is ignored without an error.
    static int Sound_Play(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        int top = lua_gettop(L);
        MessageTarget target;
        CheckMessageTarget(L, &target);
        qvGameSystemQDF::PlaySound record;
        // Defaults for fields the table leaves out: {gain = 0.5} gives delay 0, gain 0.5, pan 0
        // and speed 1.
        record.m_Delay = 0.0f;
        record.m_Gain = 1.0f;
        record.m_Pan = 0.0f;
        record.m_Speed = 1.0f;
        if (top >= 2 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            static const char* const FIELDS[] = {"delay", "gain", "pan", "speed"};
            float* values[] = {&record.m_Delay, &record.m_Gain, &record.m_Pan, &record.m_Speed};
            for (int i = 0; i < 4; ++i)
            {
                // The pop at the end of each round restores the stack to top, which keeps the
                // field at index top + 1 for luaL_checknumber.
                lua_getfield(L, 2, FIELDS[i]);
                if (!lua_isnil(L, -1))
                    *values[i] = (float)luaL_checknumber(L, top + 1);
                lua_pop(L, 1);
            }
        }
        record.m_PlayId = 0xFFFFFFFF;
        uint64_t callback = 0;
        if (top >= 3 && lua_isfunction(L, 3))
        {
            record.m_PlayId = qvSound::GetAndIncrementPlayCounter();
            // RefInInstance takes the value off the stack, so a copy is pushed. LUA_NOREF is -2
            // and is sent as 0, while a reference of 5 is sent as 7.
            lua_pushvalue(L, 3);
            // Receivers take 2 off again; LUA_NOREF (no instance to keep it) becomes 0, no callback.
            callback = (uint64_t)(qvScript::RefInInstance(L) + 2);
        }
        PostToTarget(target, qvGameSystemQDF::PlaySound::m_QDFDescriptor, &record, sizeof(record), callback);
        lua_pushnumber(L, (double)record.m_PlayId);
        return 1;
    }

    static int Sound_Stop(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        MessageTarget target;
        CheckMessageTarget(L, &target);
        qvGameSystemQDF::StopSound record;
        memset((void*)&record, 0, sizeof(record));
        PostToTarget(target, qvGameSystemQDF::StopSound::m_QDFDescriptor, &record, sizeof(record), 0);
        return 0;
    }

    static int Sound_Pause(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        MessageTarget target;
        CheckMessageTarget(L, &target);
        // lua_toboolean would read a missing argument as false, so the type is checked first:
        // pause(url) raises an error instead of posting m_Pause as false.
        if (!lua_isboolean(L, 2))
            return luaL_error(L, "Argument %d must be a boolean", 2);
        qvGameSystemQDF::PauseSound record;
        record.m_Pause = lua_toboolean(L, 2) != 0;
        PostToTarget(target, qvGameSystemQDF::PauseSound::m_QDFDescriptor, &record, sizeof(record), 0);
        return 0;
    }

    // set_gain(url, gain) and set_pan(url, pan): one float record.
    static int PostValue(lua_State* L, const qvQDF::Descriptor* descriptor)
    {
        // The float's own bytes are posted as the record, so the descriptor must describe a struct
        // of just one float; the callers assert the size at compile time.
        QV_LUA_STACK_CHECK(L, 0);
        MessageTarget target;
        CheckMessageTarget(L, &target);
        float value = (float)luaL_checknumber(L, 2);
        PostToTarget(target, descriptor, &value, sizeof(value), 0);
        return 0;
    }

    static int Sound_SetGain(lua_State* L)
    {
        // If SetGain grew a field, PostValue would post fewer bytes than the descriptor describes;
        // the build stops instead.
        static_assert(sizeof(qvGameSystemQDF::SetGain) == sizeof(float), "set_gain is one float");
        return PostValue(L, qvGameSystemQDF::SetGain::m_QDFDescriptor);
    }

    static int Sound_SetPan(lua_State* L)
    {
        static_assert(sizeof(qvGameSystemQDF::SetPan) == sizeof(float), "set_pan is one float");
        return PostValue(L, qvGameSystemQDF::SetPan::m_QDFDescriptor);
    }

    static int Sound_SetGroupGain(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvHashId group = qvScript::CheckHashOrString(L, 1);
        float gain = (float)luaL_checknumber(L, 2);
        qvSound::Result result = qvSound::SetGroupGain(group, gain);
        // The log line is the one sign of a failure, as the function returns nothing to Lua.
        if (result != qvSound::RESULT_OK)
            qvLogWarning("Failed to set group gain (%d)", (int)result);
        return 0;
    }

    static int Sound_GetGroupGain(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvHashId group = qvScript::CheckHashOrString(L, 1);
        float gain = 0.0f;
        qvSound::Result result = qvSound::GetGroupGain(group, &gain);
        if (result != qvSound::RESULT_OK)
        {
            qvLogWarning("Failed to get group gain (%d)", (int)result);
            // Reset in case the failed call wrote to it, so that a failure reads as gain 0.
            gain = 0.0f;
        }
        lua_pushnumber(L, gain);
        return 1;
    }

    static int Sound_GetGroups(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        uint64_t hashes[MAX_GROUPS];
        // Goes in as the capacity of hashes and comes back as the number of entries to read.
        uint32_t count = MAX_GROUPS;
        // A failure gives an empty table, not nil, so scripts can loop over the result without a
        // test.
        if (qvSound::GetGroupHashes(&count, hashes) != qvSound::RESULT_OK)
            count = 0;
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            qvScript::PushHash(L, hashes[i]);
            // Lua lists start at 1, so hashes[0] lands at index 1. lua_rawseti pops the hash and
            // leaves the table on top.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Sound_GetGroupName(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvHashId group = qvScript::CheckHash(L, 1);
        uint32_t length = 0;
        // The reverse lookup may not know the hash; the fallback below then builds a name from its
        // number, so hash 42 gives unknown_42.
        const char* name = (const char*)qvHashReverse64(group, &length);
        if (name)
        {
            lua_pushlstring(L, name, length);
            return 1;
        }
        // Room for the longest case: 8 characters of prefix, 20 digits for the largest 64-bit
        // value and the terminator make 29.
        char text[32];
        snprintf(text, sizeof(text), "unknown_%llu", (unsigned long long)group);
        lua_pushstring(L, text);
        return 1;
    }

    typedef qvSound::Result (*FGroupLevel)(uint64_t group_hash, float window, float* left, float* right);

    // Shared body of get_rms and get_peak, which differ in the level function and the log text. It
    // returns two numbers in either case, left then right, and both are 0 when the call fails.
    static int PushGroupLevel(lua_State* L, FGroupLevel level, const char* failure)
    {
        QV_LUA_STACK_CHECK(L, 2);
        qvHashId group = qvScript::CheckHashOrString(L, 1);
        float window = (float)luaL_checknumber(L, 2);
        float left = 0.0f;
        float right = 0.0f;
        qvSound::Result result = level(group, window, &left, &right);
        if (result != qvSound::RESULT_OK)
        {
            // The failure text is used as the format string, so it must hold exactly one %d for
            // the result.
            qvLogWarning(failure, (int)result);
            left = 0.0f;
            right = 0.0f;
        }
        lua_pushnumber(L, left);
        lua_pushnumber(L, right);
        return 2;
    }

    static int Sound_GetRMS(lua_State* L)
    {
        return PushGroupLevel(L, qvSound::GetGroupRMS, "Failed to get RMS (%d)");
    }

    static int Sound_GetPeak(lua_State* L)
    {
        return PushGroupLevel(L, qvSound::GetGroupPeak, "Failed to get peak (%d)");
    }

    static int Sound_IsMusicPlaying(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, qvSound::IsMusicPlaying());
        return 1;
    }

    static int Sound_IsPhoneCallActive(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, qvSound::IsPhoneCallActive());
        return 1;
    }

    static const luaL_Reg SOUND_FUNCTIONS[] = {
        {"play", Sound_Play},
        {"stop", Sound_Stop},
        {"pause", Sound_Pause},
        {"set_gain", Sound_SetGain},
        {"set_pan", Sound_SetPan},
        {"set_group_gain", Sound_SetGroupGain},
        {"get_group_gain", Sound_GetGroupGain},
        {"get_groups", Sound_GetGroups},
        {"get_group_name", Sound_GetGroupName},
        {"get_rms", Sound_GetRMS},
        {"get_peak", Sound_GetPeak},
        {"is_music_playing", Sound_IsMusicPlaying},
        {"is_phone_call_active", Sound_IsPhoneCallActive},
        {0, 0},
    };

    void ScriptSoundRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        // Given a name, luaL_register leaves the module table on the stack; the pop after it
        // brings the balance back to 0.
        luaL_register(L, "sound", SOUND_FUNCTIONS);
        lua_pop(L, 1);
    }

    // Not a Lua function, as it is absent from SOUND_FUNCTIONS; it passes the focus state straight
    // to the sound system.
    void ScriptSoundOnWindowFocus(bool focused)
    {
        qvSound::OnWindowFocus(focused);
    }
}
