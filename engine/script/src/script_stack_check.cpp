/*
 * Compares the height of the Lua stack with the height a C function promised to leave, and logs
 * and asserts when they differ. The constructor records the height, and the destructor verifies
 * the promised change unless the object is marked as spent. Error needs the stack back at its
 * starting height, raises a Lua error and sets that mark. The two Report functions borrow a
 * temporary object for its messages.
 */
#include "script_private.h"

#include <stdarg.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/qvstring.h>

namespace qvScript
{
    // m_Diff once Error has run; no real difference is this far below zero.
    static const int SPENT = -0x7fffffff;

    LuaStackCheck::LuaStackCheck(lua_State* L, int diff, const char* filename, int linenumber)
    : m_L(L)
    , m_Filename(filename)
    , m_Linenumber(linenumber)
    , m_Top(lua_gettop(L))
    , m_Diff(diff)
    {
        // With 2 values on the stack, a diff of -3 would need a height of -1, so it is reported at
        // once.
        if (m_Diff < -m_Top)
        {
            qvLogError("%s:%d: LuaStackCheck: m_Diff >= -m_Top == false (m_Diff: %d, m_Top: %d)",
                       m_Filename, m_Linenumber, m_Diff, m_Top);
            QV_ASSERT(m_Diff >= -m_Top);
        }
    }

    LuaStackCheck::~LuaStackCheck()
    {
        if (m_Diff != SPENT)
            Verify(m_Diff);
    }

    void LuaStackCheck::Verify(int diff)
    {
        int expected = m_Top + diff;
        int actual = lua_gettop(m_L);
        if (expected != actual)
        {
            qvLogError("%s:%d: LuaStackCheck: Unbalanced Lua stack, expected (%d), actual (%d)",
                       m_Filename, m_Linenumber, expected, actual);
            QV_ASSERT(expected == actual);
        }
    }

    void ReportStackUnderflow(lua_State* L, int diff, const char* filename, int linenumber)
    {
        LuaStackCheck check(L, diff, filename, linenumber);
        check.m_Diff = SPENT;
    }

    void ReportUnbalancedStack(lua_State* L, int expected, const char* filename, int linenumber)
    {
        LuaStackCheck check(L, 0, filename, linenumber);
        check.m_Top = expected;
        check.Verify(0);
        check.m_Diff = SPENT;
    }

    int LuaStackCheck::Error(const char* format, ...)
    {
        Verify(0);
        // Formatted here rather than by Lua, whose formatter knows only a few conversions.
        char message[1024];
        va_list args;
        va_start(args, format);
        qvVsnPrintf(message, sizeof(message), format, args);
        va_end(args);
        luaL_where(m_L, 1);
        lua_pushstring(m_L, message);
        lua_concat(m_L, 2);
        // The message is still on the stack here; the mark keeps the destructor from checking
        // should raising the error run it.
        m_Diff = SPENT;
        return lua_error(m_L);
    }
}
