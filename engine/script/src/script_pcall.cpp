#include "script_private.h"

#include <string.h>

#include <qvlib/profile.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

namespace qvScript
{
    // Tracebacks list the first frames up to this level, then only the last TRACEBACK_TAIL_LEVELS.
    static const int TRACEBACK_HEAD_LEVELS = 12;
    static const int TRACEBACK_TAIL_LEVELS = 10;
    static const uint32_t TRACEBACK_SIZE = 1024;
    // The frames a report's traceback skips: the builder, the pcall that runs it and the message
    // handler.
    static const int HANDLER_LEVELS = 3;

    uint32_t FormatTracebackLine(lua_Debug* ar, char* buffer, uint32_t buffer_size)
    {
        int written;
        if (ar->namewhat && *ar->namewhat)
            written = qvSnPrintf(buffer, buffer_size, "  %s:%d: in function %s\n", ar->short_src, ar->currentline,
                                 ar->name ? ar->name : "?");
        else if (*ar->what == 'C' || *ar->what == 't')
            written = qvSnPrintf(buffer, buffer_size, "  %s:%d: ?\n", ar->short_src, ar->currentline);
        else if (strcmp(ar->what, "main") == 0)
            written = qvSnPrintf(buffer, buffer_size, "  %s:%d: in main chunk\n", ar->short_src, ar->currentline);
        else
            written = qvSnPrintf(buffer, buffer_size, "  %s:%d: in function <%s:%d>\n", ar->short_src, ar->currentline,
                                 ar->short_src, ar->linedefined);
        return written < 0 ? 0 : (uint32_t)written;
    }

    // The number of frames of L1 (the first level that does not exist), given that level known
    // exists. Galloping and bisection keep a deep stack (a stack overflow) from costing a walk
    // per frame.
    static int CountLevels(lua_State* L1, int known)
    {
        lua_Debug ar;
        int low = known;
        int step = 1;
        int high = known + step;
        while (lua_getstack(L1, high, &ar))
        {
            low = high;
            step *= 2;
            high = known + step;
        }
        // low exists, high does not.
        while (high - low > 1)
        {
            int middle = low + (high - low) / 2;
            if (lua_getstack(L1, middle, &ar))
                low = middle;
            else
                high = middle;
        }
        return high;
    }

    // Lists the frames of L1 from level on, below end_level (all of them for -1). The head of the
    // listing counts its levels as the caller of GetLuaTraceback does: levels_above is the number
    // of frames the walker has above that caller's own.
    static void WalkTraceback(lua_State* L1, int level, int end_level, int levels_above, const char* what,
                              FTracebackLine fn, void* user_data)
    {
        lua_Debug ar;
        // Probes get their own record: a failed lua_getstack overwrites the one it is given.
        lua_Debug probe;
        bool checked_length = false;
        while ((end_level < 0 || level < end_level) && lua_getstack(L1, level, &ar))
        {
            if (!checked_length && level - levels_above >= TRACEBACK_HEAD_LEVELS)
            {
                checked_length = true;
                int last = level + TRACEBACK_TAIL_LEVELS + 1;
                if ((end_level < 0 || last < end_level) && lua_getstack(L1, last, &probe))
                {
                    int levels = end_level < 0 ? CountLevels(L1, last) : end_level;
                    level = levels - TRACEBACK_TAIL_LEVELS;
                    continue;
                }
            }
            if (lua_getinfo(L1, what, &ar))
                fn(L1, &ar, user_data);
            ++level;
        }
    }

    void GetLuaTraceback(lua_State* L, const char* what, FTracebackLine fn, void* user_data)
    {
        int arg = 0;
        lua_State* L1 = L;
        if (lua_isthread(L, 1))
        {
            arg = 1;
            L1 = lua_tothread(L, 1);
        }

        int level;
        if (lua_isnumber(L, arg + 2))
        {
            level = (int)lua_tointeger(L, arg + 2);
            lua_pop(L, 1);
        }
        else
        {
            level = L == L1 ? 1 : 0;
        }
        if (lua_gettop(L) > arg && !lua_isstring(L, arg + 1))
            return;
        WalkTraceback(L1, level, -1, 0, what, fn, user_data);
    }

    struct TracebackWriter
    {
        bool m_First;
        char* m_Cursor;
        uint32_t m_Left;
    };

    // A piece that does not fit leaves the cursor where it was; the text stays NUL-terminated.
    static void WriteTracebackLine(lua_State* L, lua_Debug* ar, void* user_data)
    {
        (void)L;
        TracebackWriter* writer = (TracebackWriter*)user_data;
        if (writer->m_First)
        {
            writer->m_First = false;
            int written = qvSnPrintf(writer->m_Cursor, writer->m_Left, "stack traceback:\n");
            if (written > 0)
            {
                writer->m_Cursor += written;
                writer->m_Left -= (uint32_t)written;
            }
        }
        uint32_t written = FormatTracebackLine(ar, writer->m_Cursor, writer->m_Left);
        writer->m_Cursor += written;
        writer->m_Left -= written;
    }

    // Pushes the text an error value is shown by: a string as it is, a number as its text; another
    // value by the text its __tostring answers, when it has one that answers a string, else by its
    // type, as Lua's interpreters show such values. A __tostring that fails counts as none.
    static void PushErrorText(lua_State* L, int index)
    {
        int type = lua_type(L, index);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
        {
            lua_pushvalue(L, index);
            lua_tostring(L, -1);
            return;
        }
        if (luaL_getmetafield(L, index, "__tostring"))
        {
            lua_pushvalue(L, index);
            if (lua_pcall(L, 1, 1, 0) == 0 && lua_isstring(L, -1))
            {
                lua_tostring(L, -1);
                return;
            }
            lua_pop(L, 1);
        }
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, index));
    }

    // Registry reference of the metatable every report has, taken after the handler's, so the same
    // in every state too. It marks the tables as reports, and its __tostring gives a script that
    // gets hold of one (an error raised in a load reader comes back from load as its report) the
    // error's text.
    static int g_ReportMetatableRef = LUA_NOREF;

    static int ReportToString(lua_State* L)
    {
        lua_pushstring(L, "error");
        lua_rawget(L, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "not an error report");
        lua_tostring(L, -1);
        return 1;
    }

    static bool IsReport(lua_State* L, int index)
    {
        if (!lua_getmetatable(L, index))
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_ReportMetatableRef);
        bool is_report = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        return is_report;
    }

    // The report of an error value (argument 1): {error = its text, traceback = the stack from
    // level (argument 2) down}. With a function as argument 3 the traceback ends above the frame
    // of that function (the xpcall of the update loop, below which only the loop itself lies).
    // A report raised again (what a load reader's error comes back as) is answered as it is.
    static int BuildErrorReport(lua_State* L)
    {
        if (IsReport(L, 1))
        {
            lua_settop(L, 1);
            return 1;
        }
        int level = (int)lua_tointeger(L, 2);
        int end_level = -1;
        lua_Debug ar;
        if (lua_isfunction(L, 3) && lua_getstack(L, level, &ar))
        {
            // The loop's xpcall lies a few frames above the bottom; searched from there, since
            // reaching a level costs a walk from the top, and the stack may be as deep as a stack
            // overflow leaves it.
            for (int at = CountLevels(L, level) - 1; end_level < 0 && at >= level; --at)
            {
                if (lua_getstack(L, at, &ar) && lua_getinfo(L, "f", &ar))
                {
                    if (lua_rawequal(L, -1, 3))
                        end_level = at;
                    lua_pop(L, 1);
                }
            }
        }
        lua_createtable(L, 0, 2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_ReportMetatableRef);
        lua_setmetatable(L, -2);
        PushErrorText(L, 1);
        lua_setfield(L, -2, "error");

        char traceback[TRACEBACK_SIZE];
        traceback[0] = 0;
        TracebackWriter writer = {true, traceback, TRACEBACK_SIZE};
        // The builder, pcall and the handler lie above the frame where the error was raised.
        WalkTraceback(L, level, end_level, HANDLER_LEVELS - 1, "Sln", WriteTracebackLine, &writer);

        lua_pushstring(L, traceback);
        lua_setfield(L, -2, "traceback");
        return 1;
    }

    // The message handlers, in Lua: PCall's, and the update loop's, whose traceback ends above the
    // loop's xpcall. A handler of C would need LuaJIT's minimum stack for a C function, which a
    // stack overflow does not always leave; these need a few slots, and the report is built in a
    // pcall of its own, so that when it cannot be made (no memory for its table and text, no stack
    // for the builder) the error goes on as it came, without a traceback, instead of failing as an
    // error in error handling or a memory error with the error's own text lost. The original pcall
    // and xpcall are taken, whatever a script does to the globals later.
    static const char HANDLERS_SOURCE[] =
        "local pcall, build, xpcall, level = ...\n"
        "local function handler(e)\n"
        "  local ok, report = pcall(build, e, level)\n"
        "  if ok then return report end\n"
        "  return e\n"
        "end\n"
        "local function loop_handler(e)\n"
        "  local ok, report = pcall(build, e, level, xpcall)\n"
        "  if ok then return report end\n"
        "  return e\n"
        "end\n"
        "return handler, loop_handler\n";

    // Registry references of the two handlers, the same in every state: every context takes them
    // first, in the same order, so a protected call needs no lookup (and pushing a function from
    // the registry allocates nothing).
    static int g_MessageHandlerRef = LUA_NOREF;
    static int g_LoopHandlerRef = LUA_NOREF;

    void PushLoopHandler(lua_State* L)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_LoopHandlerRef);
    }

    void InitializePCall(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        int loaded = luaL_loadbuffer(L, HANDLERS_SOURCE, sizeof(HANDLERS_SOURCE) - 1, "=message handler");
        QV_ASSERT(loaded == 0);
        (void)loaded;
        lua_getglobal(L, "pcall");
        lua_pushcfunction(L, BuildErrorReport);
        lua_getglobal(L, "xpcall");
        lua_pushinteger(L, HANDLER_LEVELS);
        lua_call(L, 4, 2);
        int reference = luaL_ref(L, LUA_REGISTRYINDEX);
        QV_ASSERT(g_LoopHandlerRef == LUA_NOREF || g_LoopHandlerRef == reference);
        g_LoopHandlerRef = reference;
        reference = luaL_ref(L, LUA_REGISTRYINDEX);
        QV_ASSERT(g_MessageHandlerRef == LUA_NOREF || g_MessageHandlerRef == reference);
        g_MessageHandlerRef = reference;

        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, ReportToString);
        lua_setfield(L, -2, "__tostring");
        reference = luaL_ref(L, LUA_REGISTRYINDEX);
        QV_ASSERT(g_ReportMetatableRef == LUA_NOREF || g_ReportMetatableRef == reference);
        g_ReportMetatableRef = reference;

        // The names ReportPCallError pushes, kept alive for as long as the state: pushing a string
        // that exists allocates nothing, and the report of an error runs outside any protected
        // call, where an allocation that fails could not be caught.
        static const char* const REPORT_NAMES[] = {"debug", "__error_handler", "lua", "error", "traceback"};
        lua_createtable(L, sizeof(REPORT_NAMES) / sizeof(REPORT_NAMES[0]), 0);
        for (uint32_t i = 0; i < sizeof(REPORT_NAMES) / sizeof(REPORT_NAMES[0]); ++i)
        {
            lua_pushstring(L, REPORT_NAMES[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        luaL_ref(L, LUA_REGISTRYINDEX);
    }

    // The text of an error value that came without the message handler's report (an error in
    // error handling, or a report that could not be made for want of memory), told without
    // allocating: its string, its number, or its type.
    static const char* DescribeBareErrorValue(lua_State* L, int index, char* buffer, uint32_t buffer_size)
    {
        int type = lua_type(L, index);
        if (type == LUA_TSTRING)
            return lua_tostring(L, index);
        if (type == LUA_TNUMBER)
            qvSnPrintf(buffer, buffer_size, LUA_NUMBER_FMT, lua_tonumber(L, index));
        else
            qvSnPrintf(buffer, buffer_size, "(error object is a %s value)", lua_typename(L, type));
        return buffer;
    }

    // The failure half of the protected calls: logs the error value on top of the stack, hands it
    // to the game's handler and pops it.
    int __attribute__((noinline)) ReportPCallError(lua_State* L, int result, int in_error_handler)
    {
        if (result == LUA_ERRMEM)
        {
            lua_pop(L, 1);
            // The room the state's reserve gives back serves the line and what follows it.
            RecoverFromMemoryError(L);
            qvLogError("Lua memory allocation error.");
            return result;
        }

        int error_index = lua_gettop(L);
        const char* error_text = 0;
        const char* traceback_text = 0;
        // The message handler's report, {error = text, traceback = text}.
        bool is_report = IsReport(L, error_index);
        if (is_report)
        {
            lua_pushstring(L, "error");
            lua_rawget(L, error_index);
            lua_pushstring(L, "traceback");
            lua_rawget(L, error_index);
            // A report a script changed before raising it again may hold anything.
            is_report = lua_type(L, -2) == LUA_TSTRING;
            if (is_report)
            {
                error_text = lua_tostring(L, -2);
                traceback_text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : 0;
            }
            else
                lua_pop(L, 2);
        }
        char description[64];
        if (!is_report)
            error_text = DescribeBareErrorValue(L, error_index, description, sizeof(description));

        if (in_error_handler)
        {
            qvLogError("In error handler: %s%s", error_text, traceback_text ? traceback_text : "");
        }
        else
        {
            if (traceback_text)
                qvLogError("%s\n%s", error_text, traceback_text);
            else
                qvLogError("%s", error_text);

            lua_getglobal(L, "debug");
            if (lua_istable(L, -1))
            {
                lua_pushstring(L, "__error_handler");
                lua_rawget(L, -2);
                if (lua_isfunction(L, -1))
                {
                    lua_pushstring(L, "lua");
                    if (is_report)
                    {
                        lua_pushvalue(L, error_index + 1);
                        lua_pushvalue(L, error_index + 2);
                    }
                    else
                    {
                        // Only a string goes on as it is: a text made here would have to be
                        // allocated outside any protected call.
                        if (lua_type(L, error_index) == LUA_TSTRING)
                            lua_pushvalue(L, error_index);
                        else
                            lua_pushnil(L);
                        lua_pushnil(L);
                    }
                    // Errors in the handler are logged there and never reach the handler again.
                    PCallInternal(L, 3, 0, 1);
                }
                else if (!lua_isnil(L, -1))
                {
                    qvLogError("Registered error handler is not a function");
                }
            }
        }

        lua_settop(L, error_index - 1);
        return result;
    }

    int PCall(lua_State* L, int nargs, int nresults)
    {
        return PCallInternal(L, nargs, nresults, 0);
    }

    int PCallInternal(lua_State* L, int nargs, int nresults, int in_error_handler)
    {
        // Every protected call of the engine runs through here. The success path is the handler
        // fetched by its fixed reference, moved below the function, and dropped after the call:
        // three calls into Lua beyond lua_pcall itself, which is as few as a handler below the
        // function allows. The state must belong to an initialised context. A state out of memory
        // is not entered at all (script_memory.cpp).
        if (RefusesCalls(L))
        {
            lua_pop(L, nargs + 1);
            return LUA_ERRMEM;
        }
        int handler = -(nargs + 2);
        int base = nresults == LUA_MULTRET ? lua_gettop(L) - nargs : 0;
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_MessageHandlerRef);
        lua_insert(L, handler);
        int result = lua_pcall(L, nargs, nresults, handler);
        if (result != 0)
        {
            lua_remove(L, -2);
            return ReportPCallError(L, result, in_error_handler);
        }
        if (nresults == 0)
            lua_pop(L, 1);
        else if (nresults == 1)
            lua_replace(L, -2);
        else if (nresults == LUA_MULTRET)
            lua_remove(L, base);
        else
            lua_remove(L, -(nresults + 1));
        return 0;
    }

    void PushPCallHandler(lua_State* L)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_MessageHandlerRef);
    }

    int PCallWithHandler(lua_State* L, int handler_index, int nargs, int nresults)
    {
        // The handler already sits where the caller keeps it, so the call is lua_pcall alone.
        QV_ASSERT(handler_index > 0 && handler_index < lua_gettop(L) - nargs);
        if (RefusesCalls(L))
        {
            lua_pop(L, nargs + 1);
            return LUA_ERRMEM;
        }
        int result = lua_pcall(L, nargs, nresults, handler_index);
        if (result != 0)
            return ReportPCallError(L, result, 0);
        return 0;
    }

    void BuildProfilerName(lua_State* L, int optional_callback_index, const char* optional_source,
                           const char* optional_function_name, const char* optional_message_name,
                           char* buffer, uint32_t buffer_size)
    {
        const char* source = optional_source ? optional_source : "";
        buffer[0] = 0;
        if (optional_callback_index != 0)
        {
            lua_Debug ar;
            lua_pushvalue(L, optional_callback_index);
            if (lua_getinfo(L, ">Sn", &ar))
            {
                if (ar.source && ar.source[0])
                    source = ar.source + 1;
                if (ar.name)
                    qvStrlCpy(buffer, ar.name, buffer_size);
                else
                    qvSnPrintf(buffer, buffer_size, "l(%d)", ar.linedefined);
            }
            else
            {
                qvStrlCpy(buffer, "<unknown>", buffer_size);
            }
        }
        else if (optional_function_name)
        {
            qvStrlCpy(buffer, optional_function_name, buffer_size);
        }

        if (optional_message_name)
        {
            qvStrlCat(buffer, "[", buffer_size);
            qvStrlCat(buffer, optional_message_name, buffer_size);
            qvStrlCat(buffer, "]", buffer_size);
        }
        qvStrlCat(buffer, "@", buffer_size);
        qvStrlCat(buffer, source, buffer_size);
    }

    const char* GetProfilerString(lua_State* L, int optional_callback_index, const char* optional_source,
                                  const char* optional_function_name, const char* optional_message_name,
                                  uint32_t* out_profiler_hash)
    {
        // Names are only made while the profiler records: with it down (the player's normal
        // state) this costs one check per call.
        if (!qvProfile::IsInitialized())
            return 0;
        char name[PROFILER_NAME_SIZE];
        BuildProfilerName(L, optional_callback_index, optional_source, optional_function_name, optional_message_name,
                          name, sizeof(name));
        uint32_t length = (uint32_t)strlen(name);
        uint32_t hash = qvHashBufferNoReverse32(name, length);
        if (out_profiler_hash)
            *out_profiler_hash = hash;
        return qvProfile::Internalize(name, length, hash);
    }
}
