// The Lua module "window": the window's size and its events (focus lost or gained, resized,
// iconified, deiconified) delivered to one listener function, and the screen-dimming setting of
// mobile platforms, which does nothing here.
//
// One listener serves the whole process, whichever Lua state set it last: events come from the
// engine's window callbacks, not from a script, so there is no state to pick one by.

#include <lua.hpp>

#include <script/script.h>

#include "scripts/scripts.h"

namespace qvGameSystem
{
    enum WindowEvent
    {
        WINDOW_EVENT_FOCUS_LOST   = 0,
        WINDOW_EVENT_FOCUS_GAINED = 1,
        WINDOW_EVENT_RESIZED      = 2,
        WINDOW_EVENT_ICONFIED     = 3,
        WINDOW_EVENT_DEICONIFIED  = 4,
    };

    enum DimMode
    {
        DIMMING_UNKNOWN = 0,
        DIMMING_ON      = 1,
        DIMMING_OFF     = 2,
    };

    struct WindowModule
    {
        qvScript::LuaCallbackInfo* m_Listener;
        // 0 until the window has opened.
        uint32_t                   m_Width;
        uint32_t                   m_Height;
    };

    static WindowModule g_Window = {0, 0, 0};

    // This platform has no screen dimming: setting it does nothing, and its state is unknown.
    static void PlatformSetDimMode(DimMode mode)
    {
        (void)mode;
    }

    static DimMode PlatformGetDimMode()
    {
        return DIMMING_UNKNOWN;
    }

    static void ReleaseListener()
    {
        if (g_Window.m_Listener)
            qvScript::DestroyCallback(g_Window.m_Listener);
        g_Window.m_Listener = 0;
    }

    static int Window_SetListener(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_checkany(L, 1);
        if (lua_isnil(L, 1))
        {
            ReleaseListener();
            return 0;
        }
        ReleaseListener();
        qvScript::LuaCallbackInfo* listener = qvScript::CreateCallback(L, 1);
        if (listener == 0 || !qvScript::IsCallbackValid(listener))
        {
            if (listener)
                qvScript::DestroyCallback(listener);
            return QV_LUA_ERROR("Failed to create callback");
        }
        g_Window.m_Listener = listener;
        return 0;
    }

    static int Window_SetDimMode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        lua_Integer mode = luaL_checkinteger(L, 1);
        if (mode != DIMMING_ON && mode != DIMMING_OFF)
            return QV_LUA_ERROR("The dim mode specified is not supported.");
        PlatformSetDimMode((DimMode)mode);
        return 0;
    }

    static int Window_GetDimMode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, (lua_Number)PlatformGetDimMode());
        return 1;
    }

    static int Window_GetSize(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 2);
        lua_pushnumber(L, (lua_Number)g_Window.m_Width);
        lua_pushnumber(L, (lua_Number)g_Window.m_Height);
        return 2;
    }

    static const luaL_Reg WINDOW_FUNCTIONS[] = {
        {"set_listener", Window_SetListener},
        {"set_dim_mode", Window_SetDimMode},
        {"get_dim_mode", Window_GetDimMode},
        {"get_size", Window_GetSize},
        {0, 0},
    };

    void ScriptWindowRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "window", WINDOW_FUNCTIONS);
#define QV_WINDOW_CONSTANT(name)                                                                             \
    lua_pushnumber(L, (lua_Number)name);                                                                     \
    lua_setfield(L, -2, #name)
        QV_WINDOW_CONSTANT(WINDOW_EVENT_FOCUS_LOST);
        QV_WINDOW_CONSTANT(WINDOW_EVENT_FOCUS_GAINED);
        QV_WINDOW_CONSTANT(WINDOW_EVENT_RESIZED);
        QV_WINDOW_CONSTANT(WINDOW_EVENT_ICONFIED);
        QV_WINDOW_CONSTANT(WINDOW_EVENT_DEICONIFIED);
        QV_WINDOW_CONSTANT(DIMMING_UNKNOWN);
        QV_WINDOW_CONSTANT(DIMMING_ON);
        QV_WINDOW_CONSTANT(DIMMING_OFF);
#undef QV_WINDOW_CONSTANT
        lua_pop(L, 1);
    }

    void ScriptWindowFinalize(const ScriptLibContext* context)
    {
        (void)context;
        ReleaseListener();
    }

    // The listener gets (self, event, {width, height}); the size fields are there only for a
    // resize. A listener whose script instance is gone hears nothing.
    static void SendEvent(WindowEvent event, uint32_t width, uint32_t height)
    {
        qvScript::LuaCallbackInfo* listener = g_Window.m_Listener;
        if (listener == 0)
            return;
        lua_State* L = qvScript::GetCallbackLuaState(listener);
        QV_LUA_STACK_CHECK(L, 0);
        if (!qvScript::SetupCallback(listener))
            return;
        lua_pushnumber(L, (lua_Number)event);
        lua_newtable(L);
        if (event == WINDOW_EVENT_RESIZED)
        {
            lua_pushnumber(L, (lua_Number)width);
            lua_setfield(L, -2, "width");
            lua_pushnumber(L, (lua_Number)height);
            lua_setfield(L, -2, "height");
        }
        // Errors in the listener are reported by the protected call; they end there.
        qvScript::PCall(L, 3, 0);
        qvScript::TeardownCallback(listener);
    }

    void ScriptWindowSetSize(uint32_t width, uint32_t height)
    {
        g_Window.m_Width = width;
        g_Window.m_Height = height;
    }

    void ScriptWindowOnFocus(bool focused)
    {
        SendEvent(focused ? WINDOW_EVENT_FOCUS_GAINED : WINDOW_EVENT_FOCUS_LOST, 0, 0);
    }

    void ScriptWindowOnIconify(bool iconified)
    {
        SendEvent(iconified ? WINDOW_EVENT_ICONFIED : WINDOW_EVENT_DEICONIFIED, 0, 0);
    }

    void ScriptWindowOnResize(uint32_t width, uint32_t height)
    {
        ScriptWindowSetSize(width, height);
        SendEvent(WINDOW_EVENT_RESIZED, width, height);
    }
}
