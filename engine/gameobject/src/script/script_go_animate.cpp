// go.animate and go.cancel_animations, with the go module's playback and easing constants.
//
// A completion function is captured as a script-runtime callback bound to the caller. The caller's
// script instance is the animation's listener key, so that deleting the instance detaches (and
// releases) every completion it registered, wherever the animations run; the callback record rides
// in the second user-data word.

#include <stdio.h>
#include <string.h>

#include <qvlib/easing.h>
#include <qvsdk/qvlib/assert.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include <gameobject/animation.h>

#include "gameobject_script.h"

namespace qvGameObject
{
    // Starts and cancels property animations from Lua and manages the Lua references that they
    // hold. Go_Animate checks its arguments first, then takes a callback for the completion
    // function and a registry reference for a vector used as easing curve. If Animate accepts,
    // LuaAnimationStopped and ReleaseLuaEasingCurve give these back later; if it refuses,
    // Go_Animate releases them itself before raising. Go_CancelAnimations resolves its target in
    // the same way. RegisterGoAnimateFunctions adds both functions and their constants to the
    // table on top of the Lua stack.
    static const char OTHER_COLLECTION[] = "go.animate can only animate instances within the same collection.";
    static const char MISSING[] = "Could not find any instance with id '%s'.";
    // The built-in curves are types 0 to this one.
    static const int LAST_EASING = qvEasing::TYPE_OUTINBOUNCE;

    // Undoes the registry reference that Go_Animate takes for a vector curve. Go_Animate stores
    // the Lua state in the second user-data word and the integer reference in the third, and both
    // must keep those places. Clearing them leaves no stale state or reference in the curve.
    static void ReleaseLuaEasingCurve(qvEasing::Curve* curve)
    {
        lua_State* L = (lua_State*)curve->m_UserData2;
        qvScript::Unref(L, LUA_REGISTRYINDEX, (int)(intptr_t)curve->m_UserData3);
        curve->m_UserData2 = 0;
        curve->m_UserData3 = 0;
    }

    // Carries the arguments of a stopped animation through the single context pointer of
    // InvokeCallback. It lives on the stack of LuaAnimationStopped, so the pointer must not be
    // kept after that call.
    struct StoppedArgs
    {
        HInstance m_Instance;
        qvHashId  m_ComponentId;
        qvHashId  m_PropertyId;
    };

    // The completion function receives the animated component's URL and the property.
    static void PushAnimationStoppedArgs(lua_State* L, void* user_context)
    {
        // The two pushes below are the arguments of the script's function, in that order: first
        // the URL, then the property hash.
        const StoppedArgs* args = (const StoppedArgs*)user_context;
        qvMessage::URL url;
        qvMessage::ResetURL(&url);
        url.m_Socket = GetMessageSocket(GetCollection(args->m_Instance));
        url.m_Path = GetIdentifier(args->m_Instance);
        url.m_Fragment = args->m_ComponentId;
        qvScript::PushURL(L, url);
        qvScript::PushHash(L, args->m_PropertyId);
    }

    // user_data1 is the listener (the caller's script instance), user_data2 the callback record.
    static void LuaAnimationStopped(HInstance instance, qvHashId component_id, qvHashId property_id, bool finished,
                                    void* user_data1, void* user_data2)
    {
        (void)user_data1;
        qvScript::LuaCallbackInfo* callback = (qvScript::LuaCallbackInfo*)user_data2;
        // An animation that ended without finishing does not call the script's function, and
        // neither does one whose callback is no longer valid.
        if (finished && qvScript::IsCallbackValid(callback))
        {
            StoppedArgs args = {instance, component_id, property_id};
            qvScript::InvokeCallback(callback, PushAnimationStoppedArgs, &args);
        }
        // Runs on every path, called or not, because the record belongs to this one animation.
        // Leaving it out for unfinished animations would leak the record.
        qvScript::DestroyCallback(callback);
    }

    // The target of go.animate and go.cancel_animations, and its instance.
    static HInstance ResolveAnimated(lua_State* L, HCollection* out_collection, qvMessage::URL* target)
    {
        // Both functions take their target as argument 1. Since a URL outside the caller's
        // collection raises, the caller's collection is also the target's, and that is the one
        // handed back.
        ScriptInstance* caller = CheckScriptInstance(L);
        HCollection collection = GetCollection(caller->m_Instance);
        if (!ResolveCallerURL(L, caller, 1, target))
            luaL_error(L, OTHER_COLLECTION);
        HInstance instance = FindCallerTarget(caller, target->m_Path);
        if (instance == 0)
            luaL_error(L, MISSING, qvHashReverseSafe64(target->m_Path));
        *out_collection = collection;
        return instance;
    }

    // "" .. url in Lua: "[socket:path#fragment]".
    static const char* URLText(const qvMessage::URL& url, char* buffer, uint32_t size)
    {
        // At most 255 characters fit here; with two brackets and the terminator that makes 258,
        // which is within the 300 bytes the callers provide.
        char text[256];
        snprintf(buffer, size, "[%s]", qvScript::UrlToString(&url, text, sizeof(text)));
        return buffer;
    }

    static int Go_Animate(lua_State* L)
    {
        // Read before anything is pushed, so it counts only the script's arguments. They are the
        // target, property, playback mode, target value, easing, duration, and optionally the
        // delay and completion function.
        int top = lua_gettop(L);
        HCollection collection = 0;
        qvMessage::URL target;
        HInstance instance = ResolveAnimated(L, &collection, &target);
        qvHashId property_id = qvScript::CheckHashOrString(L, 2);

        lua_Integer playback = luaL_checkinteger(L, 3);
        // Must be checked before the cast to Playback further down, which would accept any number.
        if (playback < 0 || playback >= PLAYBACK_COUNT)
            return luaL_error(L, "invalid playback mode when starting an animation");

        if (target.m_Fragment == 0)
            CheckFiniteTransformValue(L, 4);
        PropertyVar to;
        if (LuaToVar(L, 4, to) != PROPERTY_RESULT_OK)
            return luaL_error(L, "only numerical values can be used as target values for animation");

        qvEasing::Curve curve;
        // Stays at LUA_NOREF for a built-in curve, where there is no vector to keep alive.
        int curve_reference = LUA_NOREF;
        if (lua_type(L, 5) == LUA_TNUMBER)
        {
            lua_Integer easing = lua_tointeger(L, 5);
            // The last comparison refuses fractions: 2.5 is cut to 2 by lua_tointeger, and 2
            // differs from 2.5. The first two keep the cast below within the built-in types.
            if (easing < 0 || easing > LAST_EASING || (lua_Number)easing != lua_tonumber(L, 5))
                return luaL_error(L, "invalid easing constant");
            curve.m_Type = (qvEasing::Type)easing;
        }
        else if (qvScript::IsVector(L, 5))
        {
            curve.m_Type = qvEasing::TYPE_FLOAT_VECTOR;
            curve.m_Vector = qvScript::CheckVector(L, 5);
        }
        else
        {
            return luaL_error(L, "easing must be either a easing constant or a vmath.vector");
        }

        float duration = (float)luaL_checknumber(L, 6);
        // The delay may be left out or given as nil, and is then 0; the duration above is
        // required.
        float delay = top >= 7 ? (float)luaL_optnumber(L, 7, 0.0) : 0.0f;

        // From here on nothing raises before the animation's answer: the references below are
        // released again on every failure.
        ScriptInstance* caller = CheckScriptInstance(L);
        qvScript::LuaCallbackInfo* callback = 0;
        // Anything other than a function in this place is ignored, and the animation then runs
        // without a completion call.
        if (top >= 8 && lua_isfunction(L, 8))
            callback = qvScript::CreateCallback(L, 8);
        if (curve.m_Type == qvEasing::TYPE_FLOAT_VECTOR)
        {
            // The samples live in the vector, which stays referenced while the curve is in use.
            lua_pushvalue(L, 5);
            // The reference keeps the vector from being garbage collected after this call returns,
            // while the curve still points at its samples.
            curve_reference = qvScript::Ref(L, LUA_REGISTRYINDEX);
            // This hook and the two words after it belong together: ReleaseLuaEasingCurve reads
            // back the state and the reference from exactly these fields.
            curve.m_UserData1 = FReleaseCurveToUserData(ReleaseLuaEasingCurve);
            curve.m_UserData2 = L;
            curve.m_UserData3 = (void*)(intptr_t)curve_reference;
        }

        // Without a completion function the stop handler, the listener and the record are all
        // null. With one, the caller's script instance is the listener, and not the animated
        // instance, which may be another one.
        PropertyResult result =
            Animate(collection, instance, target.m_Fragment, property_id, (Playback)playback, to, curve, duration, delay,
                    callback ? LuaAnimationStopped : 0, callback ? (void*)caller : 0, callback);
        // From here the callback and the curve reference are held by the running animation, so
        // they must not be released in this function.
        if (result == PROPERTY_RESULT_OK)
            return 0;

        // Both releases have to come before the switch, since luaL_error does not return and would
        // skip them.
        if (callback)
            qvScript::DestroyCallback(callback);
        qvScript::Unref(L, LUA_REGISTRYINDEX, curve_reference);
        const char* property = qvHashReverseSafe64(property_id);
        char text[300];
        switch (result)
        {
            case PROPERTY_RESULT_UNSUPPORTED_OPERATION:
                return luaL_error(L, "Animation of the property '%s' of '%s' is unsupported", property,
                                  URLText(target, text, sizeof(text)));
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return luaL_error(L, "could not find component '%s' when resolving '%s'",
                                  qvHashReverseSafe64(target.m_Fragment), ArgumentText(L, 1, text, sizeof(text)));
            case PROPERTY_RESULT_TYPE_MISMATCH:
            case PROPERTY_RESULT_UNSUPPORTED_TYPE:
                return luaL_error(L, "The property '%s' of '%s' has incorrect type", property,
                                  URLText(target, text, sizeof(text)));
            case PROPERTY_RESULT_NOT_FOUND:
                return luaL_error(L, "'%s' does not have any property called '%s'", URLText(target, text, sizeof(text)),
                                  property);
            default:
                return luaL_error(L, "go.animate failed with error code %d", (int)result);
        }
    }

    static int Go_CancelAnimations(lua_State* L)
    {
        HCollection collection = 0;
        qvMessage::URL target;
        HInstance instance = ResolveAnimated(L, &collection, &target);
        qvHashId property_id = qvScript::CheckHashOrString(L, 2);
        // Go_CancelAnimations holds no references of its own, so its errors can be raised straight
        // away with nothing to release.
        PropertyResult result = CancelAnimations(collection, instance, target.m_Fragment, property_id);
        const char* property = qvHashReverseSafe64(property_id);
        char text[300];
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                return 0;
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return luaL_error(L, "could not find component '%s' when resolving '%s'",
                                  qvHashReverseSafe64(target.m_Fragment), ArgumentText(L, 1, text, sizeof(text)));
            case PROPERTY_RESULT_TYPE_MISMATCH:
            case PROPERTY_RESULT_UNSUPPORTED_TYPE:
                return luaL_error(L, "The property '%s' must be of a numerical type", property);
            case PROPERTY_RESULT_NOT_FOUND:
                return luaL_error(L, "'%s' does not have any property called '%s'", URLText(target, text, sizeof(text)),
                                  property);
            default:
                return luaL_error(L, "go.cancel_animations failed with error code %d", (int)result);
        }
    }

    void RegisterGoAnimateFunctions(lua_State* L)
    {
        // The stack height must be the same at the end. The table to fill is expected on top, so
        // it sits at -2 once a function or number has been pushed, and lua_setfield pops that
        // value again.
        QV_LUA_STACK_CHECK(L, 0);
        lua_pushcfunction(L, Go_Animate);
        lua_setfield(L, -2, "animate");
        lua_pushcfunction(L, Go_CancelAnimations);
        lua_setfield(L, -2, "cancel_animations");

        static const struct
        {
            const char* m_Name;
            Playback m_Value;
        } PLAYBACKS[] = {
            {"PLAYBACK_NONE", PLAYBACK_NONE},
            {"PLAYBACK_ONCE_FORWARD", PLAYBACK_ONCE_FORWARD},
            {"PLAYBACK_ONCE_BACKWARD", PLAYBACK_ONCE_BACKWARD},
            {"PLAYBACK_ONCE_PINGPONG", PLAYBACK_ONCE_PINGPONG},
            {"PLAYBACK_LOOP_FORWARD", PLAYBACK_LOOP_FORWARD},
            {"PLAYBACK_LOOP_BACKWARD", PLAYBACK_LOOP_BACKWARD},
            {"PLAYBACK_LOOP_PINGPONG", PLAYBACK_LOOP_PINGPONG},
        };
        for (const auto& playback : PLAYBACKS)
        {
            // Scripts get the enum values as plain numbers, which Go_Animate reads back with
            // luaL_checkinteger and casts to Playback.
            lua_pushnumber(L, playback.m_Value);
            lua_setfield(L, -2, playback.m_Name);
        }

        // The position in this list is the value of the constant, so the order must match the
        // curve types: INQUAD is at 1 and INSINE at 17. A name left out would shift those after it
        // and leave a null at the end.
        static const char* const EASINGS[LAST_EASING + 1] = {
            "LINEAR",    "INQUAD",     "OUTQUAD",      "INOUTQUAD",    "OUTINQUAD",   "INCUBIC",    "OUTCUBIC",
            "INOUTCUBIC", "OUTINCUBIC", "INQUART",     "OUTQUART",     "INOUTQUART",  "OUTINQUART", "INQUINT",
            "OUTQUINT",  "INOUTQUINT", "OUTINQUINT",   "INSINE",       "OUTSINE",     "INOUTSINE",  "OUTINSINE",
            "INEXPO",    "OUTEXPO",    "INOUTEXPO",    "OUTINEXPO",    "INCIRC",      "OUTCIRC",    "INOUTCIRC",
            "OUTINCIRC", "INELASTIC",  "OUTELASTIC",   "INOUTELASTIC", "OUTINELASTIC", "INBACK",    "OUTBACK",
            "INOUTBACK", "OUTINBACK",  "INBOUNCE",     "OUTBOUNCE",    "INOUTBOUNCE", "OUTINBOUNCE",
        };
        // The longest name, EASING_OUTINELASTIC, has 19 characters and needs 20 bytes with its
        // terminator.
        char name[32];
        for (int i = 0; i <= LAST_EASING; ++i)
        {
            snprintf(name, sizeof(name), "EASING_%s", EASINGS[i]);
            lua_pushnumber(L, i);
            lua_setfield(L, -2, name);
        }
    }
}
