#ifndef GAMESYS_SCRIPT_BUFFER_H
#define GAMESYS_SCRIPT_BUFFER_H

// Buffers as Lua values: the "buffer" and "bufferstream" userdata of the buffer module, for the
// other game-system modules and native extensions that pass buffers to and from scripts. Call
// these from Lua C functions only (the checks raise Lua errors), after the game systems' Lua
// modules were registered in the state.

#include <stdint.h>

#include <qvlib/buffer.h>
#include <qvsdk/qvlib/hash.h>

struct lua_State;

namespace qvGameSystem
{
    struct BufferResource;

    // Who frees the buffer a "buffer" value stands for.
    enum LuaBufferOwner
    {
        // Native code: the Lua value never frees it.
        OWNER_NATIVE   = 0,
        // The Lua value: destroyed when the value is collected.
        OWNER_LUA      = 1,
        // A "bufferc" resource the value holds one reference on, released when it is collected;
        // the buffer is the resource's current one.
        OWNER_RESOURCE = 2,
    };

    // The content of a "buffer" userdata.
    struct LuaBuffer
    {
        union
        {
            qvBuffer::HBuffer m_Buffer;
            BufferResource*   m_BufferResource;
        };
        // A LuaBufferOwner.
        uint32_t m_Owner;
    };
    static_assert(sizeof(LuaBuffer) == 16, "a buffer userdata is a handle or resource and its owner");

    inline bool IsValidOwner(uint32_t owner)
    {
        return owner < 3;
    }

    // The buffer the value stands for: its handle, or the resource's current buffer.
    qvBuffer::HBuffer GetLuaBufferHandle(const LuaBuffer* buffer);

    typedef double (*FBufferStreamGetter)(const void* values, uint32_t index);
    typedef void (*FBufferStreamSetter)(void* values, uint32_t index, double value);

    // The content of a "bufferstream" userdata: one stream of a buffer seen as an array of
    // element count × components values.
    struct LuaBufferStream
    {
        qvBuffer::HBuffer   m_Buffer;
        qvHashId            m_Name;
        // The stream's first value.
        void*               m_Data;
        FBufferStreamSetter m_Set;
        FBufferStreamGetter m_Get;
        uint32_t            m_Count;
        // Between elements, in values.
        uint32_t            m_Stride;
        // Components per element.
        uint32_t            m_TypeCount;
        qvBuffer::ValueType m_Type;
        // Registry reference of the "buffer" value the stream came from, which keeps that value
        // (and so its buffer) alive while the stream lives.
        int                 m_BufferRef;
    };
    static_assert(sizeof(LuaBufferStream) == 64, "a bufferstream userdata is 64 bytes");

    // A "buffer" whose buffer handle is valid; else a Lua error (the argument type error naming
    // "buffer", or "The buffer handle is invalid").
    LuaBuffer* CheckBuffer(lua_State* L, int index);
    // The same without errors: null when any test fails.
    LuaBuffer* ToBuffer(lua_State* L, int index);
    bool IsBuffer(lua_State* L, int index);
    // Pushes a new "buffer" holding a copy of the record.
    void PushBuffer(lua_State* L, const LuaBuffer& buffer);

    LuaBufferStream* CheckBufferStream(lua_State* L, int index);
    LuaBufferStream* ToBufferStream(lua_State* L, int index);
    bool IsBufferStream(lua_State* L, int index);
}

#endif
