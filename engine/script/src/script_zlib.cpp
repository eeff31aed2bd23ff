// The zlib module: zlib.inflate and zlib.deflate over the base library's zlib wrappers.

#include <stdlib.h>

#include "script_private.h"
#include "script_modules.h"

#include <qvlib/zlib.h>
#include <qvsdk/qvlib/array.h>

namespace qvScript
{
    static const uint32_t ZLIB_BUFFER_STEP = 32 * 1024;
    // The longest string LuaJIT makes: more output could never be returned.
    static const uint32_t ZLIB_MAX_OUTPUT = 0x7fffff00;

    // The buffer at least doubles when it grows: with steps of a fixed size, each of which copies
    // everything so far, the time grew with the square of the output.
    static bool AppendChunk(void* context, const void* data, uint32_t size)
    {
        qvArray<uint8_t>* buffer = (qvArray<uint8_t>*)context;
        if (buffer->Remaining() < size)
        {
            uint64_t needed = (uint64_t)buffer->Size() + size;
            if (needed > ZLIB_MAX_OUTPUT)
                return false;
            uint64_t capacity = (uint64_t)buffer->Capacity() * 2;
            if (capacity < ZLIB_BUFFER_STEP)
                capacity = ZLIB_BUFFER_STEP;
            if (capacity < needed)
                capacity = needed;
            if (capacity > ZLIB_MAX_OUTPUT)
                capacity = ZLIB_MAX_OUTPUT;
            buffer->SetCapacity((uint32_t)capacity);
        }
        buffer->PushArray((const uint8_t*)data, size);
        return true;
    }

    // The output goes once into one heap block and from there into the string: a stream that
    // inflates a thousandfold costs little more than zlib's own inflate into a buffer of the known
    // size.
    static int Zlib_Inflate(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        void* output = 0;
        uint32_t output_size = 0;
        qvZlib::Result result = qvZlib::InflateToHeap(data, (uint32_t)size, ZLIB_MAX_OUTPUT, &output, &output_size);
        if (result != qvZlib::RESULT_OK)
            return QV_LUA_ERROR("Failed to inflate buffer (%d)", (int)result);
        lua_pushlstring(L, (const char*)output, output_size);
        free(output);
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
