// The zlib module: zlib.inflate and zlib.deflate over the base library's zlib wrappers.

#include "script_private.h"
#include "script_modules.h"

#include <qvlib/zlib.h>
#include <qvsdk/qvlib/array.h>

namespace qvScript
{
    static const uint32_t ZLIB_BUFFER_STEP = 32 * 1024;

    static bool AppendChunk(void* context, const void* data, uint32_t size)
    {
        qvArray<uint8_t>* buffer = (qvArray<uint8_t>*)context;
        if (buffer->Remaining() < size)
        {
            uint32_t shortfall = size - buffer->Remaining();
            buffer->OffsetCapacity((int32_t)(shortfall > ZLIB_BUFFER_STEP ? shortfall : ZLIB_BUFFER_STEP));
        }
        buffer->PushArray((const uint8_t*)data, size);
        return true;
    }

    static int Zlib_Inflate(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        qvArray<uint8_t> buffer;
        buffer.SetCapacity(ZLIB_BUFFER_STEP);
        qvZlib::Result result = qvZlib::InflateBuffer(data, (uint32_t)size, &buffer, AppendChunk);
        if (result != qvZlib::RESULT_OK)
        {
            buffer.SetCapacity(0);
            return QV_LUA_ERROR("Failed to inflate buffer (%d)", (int)result);
        }
        lua_pushlstring(L, (const char*)buffer.Begin(), buffer.Size());
        return 1;
    }

    static int Zlib_Deflate(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        qvArray<uint8_t> buffer;
        buffer.SetCapacity(ZLIB_BUFFER_STEP);
        qvZlib::Result result = qvZlib::DeflateBuffer(data, (uint32_t)size, 3, &buffer, AppendChunk);
        if (result != qvZlib::RESULT_OK)
        {
            buffer.SetCapacity(0);
            return QV_LUA_ERROR("Failed to deflate buffer (%d)", (int)result);
        }
        lua_pushlstring(L, (const char*)buffer.Begin(), buffer.Size());
        return 1;
    }

    static const luaL_Reg ZLIB_FUNCTIONS[] =
    {
        {"inflate", Zlib_Inflate},
        {"deflate", Zlib_Deflate},
        {0, 0},
    };

    void InitializeZlib(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "zlib", ZLIB_FUNCTIONS);
        lua_pop(L, 1);
    }
}
