#ifndef SCRIPT_VALUES_TEST_H
#define SCRIPT_VALUES_TEST_H

#include <string>

#include "script_test_util.h"

namespace scripttest
{
    // A full context plus the error text of failing code, for the tests of the value modules
    // (vmath, msg, qdf tables, serialised tables).
    class ValuesTest : public ScriptTest
    {
    protected:
        // The error a chunk raises, without the "test:<line>: " position in front; "" when the
        // chunk runs.
        std::string Error(const char* code)
        {
            if (luaL_loadbuffer(L, code, strlen(code), "=test") != 0)
            {
                std::string message = lua_tostring(L, -1);
                lua_pop(L, 1);
                return "load error: " + message;
            }
            if (lua_pcall(L, 0, 0, 0) == 0)
                return "";
            std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
            lua_pop(L, 1);
            return StripPosition(message);
        }

        // Runs a chunk that returns one value and leaves it on the stack; false (and nothing
        // pushed) when it fails.
        bool Push(const char* code)
        {
            if (luaL_loadbuffer(L, code, strlen(code), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0)
            {
                ADD_FAILURE() << code << ": " << lua_tostring(L, -1);
                lua_pop(L, 1);
                return false;
            }
            return true;
        }

        static std::string StripPosition(const std::string& message)
        {
            if (message.compare(0, 5, "test:") != 0)
                return message;
            size_t colon = message.find(": ", 5);
            return colon == std::string::npos ? message : message.substr(colon + 2);
        }
    };
}

#endif
