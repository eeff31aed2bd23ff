/*
 * Gives scripts print and pprint, which turn their arguments into text in a fixed-size stack
 * buffer and log it as one user debug message. Both look up the global tostring once per call, so
 * a replacement set by a script takes effect. The first joins its values with tabs; the second
 * walks tables recursively, passing one state with the printer, the set of open tables and the
 * stack position of tostring. InitializePrint installs both as globals.
 */
#include "script_private.h"

#include <stdint.h>

#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/pprint.h>
#include <qvlib/qvstring.h>

namespace qvScript
{
    static const uint32_t PRINT_BUFFER_SIZE = 3968;
    static const uint32_t PPRINT_BUFFER_SIZE = 3967;
    static const char TOSTRING_ERROR[] = "'tostring' must return a string to 'print'";
    // Stack slots one level of table printing uses: key, value, tostring and its argument.
    static const int PPRINT_SLOTS_PER_LEVEL = 4;

    // Both printers call tostring from C and keep a text buffer per call: a __tostring that
    // prints nests them, so they check the C stack bound first.
    static int Print(lua_State* L)
    {
        CheckCStack(L);
        int n = lua_gettop(L);
        char buffer[PRINT_BUFFER_SIZE];
        // The empty string gives qvStrlCat a terminator to append after, and is what gets logged
        // when there are no arguments.
        buffer[0] = 0;
        lua_getglobal(L, "tostring");
        for (int i = 1; i <= n; ++i)
        {
            // Each pass pops its result, so tostring is back on top here and -1 finds it.
            lua_pushvalue(L, -1);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            // Numbers convert as well as strings, so this is null for results such as nil, a
            // boolean or a table.
            const char* text = lua_tostring(L, -1);
            if (!text)
                return luaL_error(L, "%s", TOSTRING_ERROR);
            if (i > 1)
                qvStrlCat(buffer, "\t", PRINT_BUFFER_SIZE - 1);
            qvStrlCat(buffer, text, PRINT_BUFFER_SIZE - 1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        qvLogUserDebug("%s", buffer);
        return 0;
    }

    // The tables on the current path of a pprint, keyed by address, so that a table inside
    // itself is printed once. Heap-held: a Lua error leaves through longjmp-like unwinding, so
    // every path that raises one frees it first.
    typedef qvHashTable<uintptr_t, uint8_t> TableSet;

    struct PPrintState
    {
        qvPPrint::Printer* m_Printer;
        TableSet* m_Set;
        int m_ToStringIndex;
    };

    // Expects the error value on top of the stack. lua_error does not return, so callers need no
    // return path after this.
    static int RaiseAfterCleanup(lua_State* L, PPrintState* state)
    {
        delete state->m_Set;
        state->m_Set = 0;
        return lua_error(L);
    }

    // Pushes the tostring text of the value at index.
    static const char* ToString(lua_State* L, int index, PPrintState* state)
    {
        lua_pushvalue(L, state->m_ToStringIndex);
        lua_pushvalue(L, index);
        // A protected call, unlike the lua_call in Print, because the set must be freed before the
        // error travels on.
        if (lua_pcall(L, 1, 1, 0) != 0)
            RaiseAfterCleanup(L, state);
        const char* text = lua_tostring(L, -1);
        if (!text)
        {
            lua_pop(L, 1);
            // Level 1 is the caller of pprint, so the message starts with the script's position,
            // as luaL_error does for Print.
            luaL_where(L, 1);
            lua_pushstring(L, TOSTRING_ERROR);
            lua_concat(L, 2);
            RaiseAfterCleanup(L, state);
        }
        // The text belongs to the string left on the stack, so callers print it before they pop
        // it.
        return text;
    }

    static bool PrinterFull(const qvPPrint::Printer* printer)
    {
        return printer->m_Cursor >= printer->m_BufferSize - 1;
    }

    // Needs an absolute index, since the pushes below would shift a relative one. Leaves the stack
    // height as it found it.
    static void PrintTable(lua_State* L, int index, PPrintState* state)
    {
        qvPPrint::Printer* printer = state->m_Printer;
        // Nothing more can be written: the rest of the walk would print nothing.
        if (PrinterFull(printer))
            return;
        if (!lua_checkstack(L, PPRINT_SLOTS_PER_LEVEL))
        {
            lua_pushstring(L, "pprint: tables nested too deeply");
            RaiseAfterCleanup(L, state);
        }

        const void* table = lua_topointer(L, index);
        TableSet* set = state->m_Set;
        if (set->Get((uintptr_t)table))
        {
            printer->Printf("{ ... } --[[%p]]", table);
            return;
        }
        if (set->Full())
        {
            // Growth comes before Put, which needs a free entry. A capacity of 20 becomes 60, with
            // 20 as the table size.
            uint32_t capacity = 2 * set->Capacity() + 20;
            set->SetCapacity(capacity / 3, capacity);
        }
        set->Put((uintptr_t)table, 1);

        lua_pushnil(L);
        if (!lua_next(L, index))
        {
            printer->Printf("{ } --[[%p]]", table);
        }
        else
        {
            printer->Printf("{ --[[%p]]", table);
            printer->Indent(2);
            bool first = true;
            do
            {
                if (PrinterFull(printer))
                {
                    // Leaving early skips the lua_next that would consume the key, so key and
                    // value are both popped here.
                    lua_pop(L, 2);
                    break;
                }
                // The comma is written ahead of each later entry, so the last one has none
                // trailing.
                printer->Printf("%s\n", first ? "" : ",");
                first = false;

                int key_index = lua_gettop(L) - 1;
                // ToString works on a copy of the key: converting a numeric key in place would
                // confuse the next lua_next.
                printer->Printf("%s = ", ToString(L, key_index, state));
                lua_pop(L, 1);

                int value_index = lua_gettop(L);
                int value_type = lua_type(L, value_index);
                if (value_type == LUA_TTABLE)
                {
                    PrintTable(L, value_index, state);
                }
                else if (value_type == LUA_TSTRING)
                {
                    printer->Printf("\"%s\"", lua_tostring(L, value_index));
                }
                else
                {
                    printer->Printf("%s", ToString(L, value_index, state));
                    lua_pop(L, 1);
                }
                lua_pop(L, 1);
            } while (lua_next(L, index));
            printer->Indent(-2);
            printer->Printf("\n");
            printer->Printf("}");
        }

        // Only enclosing tables stay in the set: with t = {a = x, b = x}, x is printed in full
        // twice, while t.self = t gives the short form.
        set->Erase((uintptr_t)table);
    }

    static int PPrint(lua_State* L)
    {
        CheckCStack(L);
        int n = lua_gettop(L);
        char buffer[PPRINT_BUFFER_SIZE];
        qvPPrint::Printer printer(buffer, (int32_t)sizeof(buffer));

        lua_getglobal(L, "tostring");
        // tostring sits at n + 1, just above the arguments, and stays there during the whole walk.
        PPrintState state = {&printer, new TableSet(), lua_gettop(L)};
        for (int i = 1; i <= n; ++i)
        {
            state.m_Set->Clear();
            const char* separator = i < n ? ",\n" : "";
            if (lua_type(L, i) == LUA_TTABLE)
            {
                // A leading table starts on a new line of the log; later arguments already follow
                // the separator's line break.
                if (i == 1)
                    printer.Printf("\n");
                PrintTable(L, i, &state);
                printer.Printf("%s", separator);
            }
            else
            {
                printer.Printf("%s%s", ToString(L, i, &state), separator);
                lua_pop(L, 1);
            }
        }
        delete state.m_Set;
        lua_pop(L, 1);

        qvLogUserDebug("%s", buffer);
        return 0;
    }

    void InitializePrint(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        lua_pushcfunction(L, Print);
        lua_setglobal(L, "print");
        lua_pushcfunction(L, PPrint);
        lua_setglobal(L, "pprint");
    }
}
