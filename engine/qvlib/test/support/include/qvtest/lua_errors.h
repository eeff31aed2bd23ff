#pragma once

// The kinds of error value the script suites raise (the names their Lua raisers take) and the text
// the first line of each logged error ends with.

namespace qvTest
{
    struct LuaErrorValue
    {
        const char* m_Name;
        const char* m_Text;
    };

    inline const LuaErrorValue LUA_ERROR_VALUES[] = {
        {"string", ": plain error"},
        {"table", "(error object is a table value)"},
        {"nil", "(error object is a nil value)"},
        {"tostring", "custom error object"},
        {"thread", "(error object is a thread value)"},
        {"boolean", "(error object is a boolean value)"},
        // LuaJIT puts the position first when the overflow came in a Lua function.
        {"recursion", "stack overflow"},
    };
}
