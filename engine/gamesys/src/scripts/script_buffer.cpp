// The Lua module "buffer": typed multi-stream buffers made by scripts, single values of a stream
// read and written as if the stream were a Lua array, copies between streams and between
// buffers, and a buffer's raw bytes. Two userdata types carry them: "buffer" (a handle or a
// buffer resource, and who frees it) and "bufferstream" (one stream of a buffer, which keeps the
// "buffer" value it came from alive).
//
// Every access goes through the buffer's versioned handle first: a stream whose buffer was
// destroyed elsewhere (a replaced buffer resource, say) raises an error instead of reaching freed
// memory. Offsets and counts are checked against both streams before a copy touches anything.
//
// Values written through a stream are truncated toward zero through a 32-bit or 64-bit integer
// and cut to the stream's width (buffer_values.h).

#include <gamesys/script_buffer.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <lua.hpp>

#include <qvsdk/qvlib/log.h>
#include <resource/resource.h>
#include <script/script.h>

#include "buffer_values.h"
#include "resources/res_buffer.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // This name is both the metatable's key, which PushBuffer looks up, and the type shown in
    // argument errors. MODULE_NAME has the same text but names the Lua table that holds the
    // functions, so the two can change separately.
    static const char BUFFER_TYPE_NAME[] = "buffer";
    static const char BUFFER_STREAM_TYPE_NAME[] = "bufferstream";
    static const char MODULE_NAME[] = "buffer";

    // State shared by the functions below. ScriptBufferRegister fills it, and there is one copy
    // for the process, so registering a second Lua state overwrites what the first one stored.
    struct BufferModule
    {
        // Needed by Buffer_gc, which gets nothing but the Lua value and must still release a
        // resource reference.
        qvResource::HFactory m_Factory;
        uint32_t             m_BufferTypeHash;
        uint32_t             m_StreamTypeHash;
    };

    // Zero hashes mean that nothing is registered yet; IsBuffer and IsBufferStream test for that
    // before they compare.
    static BufferModule g_BufferModule = {0, 0, 0};

    // A resource value reads its handle from the resource at each call, so the same Lua value
    // follows the resource when its buffer is replaced. The result must not be kept across such a
    // replacement. A value with no resource gives handle 0.
    qvBuffer::HBuffer GetLuaBufferHandle(const LuaBuffer* buffer)
    {
        if (buffer->m_Owner == OWNER_RESOURCE)
            return buffer->m_BufferResource ? buffer->m_BufferResource->m_Buffer : 0;
        return buffer->m_Buffer;
    }

    // Conversions -------------------------------------------------------------------------------

    static uint64_t TruncateToUInt64(double value)
    {
        // 2^63, the first value a signed 64-bit integer cannot hold.
        static const double TWO_63 = 9223372036854775808.0;
        // The upper half of the unsigned range is moved down by 2^63, converted as a signed number
        // and moved back up. For 2^63 + 2048 the signed conversion sees 2048, and adding
        // 0x8000000000000000 restores the rest.
        if (value >= TWO_63)
            return (uint64_t)TruncateToInt64(value - TWO_63) + 0x8000000000000000ull;
        // Negative numbers take this path and wrap when cast: -1 becomes 0xffffffffffffffff.
        return (uint64_t)TruncateToInt64(value);
    }

    // Reads a value at a position counted in values of T, with the stride already applied by the
    // caller. Lua gets a double, so 64-bit integers beyond 2^53 may come back rounded.
    template <typename T>
    static double GetValue(const void* values, uint32_t index)
    {
        return (double)((const T*)values)[index];
    }

    // The setters wrap rather than clamp: 300 is stored here as 44 (300 - 256), and -1 as 255.
    static void SetUInt8(void* values, uint32_t index, double v) { ((uint8_t*)values)[index] = (uint8_t)TruncateToInt32(v); }
    static void SetUInt16(void* values, uint32_t index, double v) { ((uint16_t*)values)[index] = (uint16_t)TruncateToInt32(v); }
    // Goes through 64 bits because the upper half of the range, 4000000000 for example, does not
    // fit a signed 32-bit integer.
    static void SetUInt32(void* values, uint32_t index, double v) { ((uint32_t*)values)[index] = (uint32_t)TruncateToInt64(v); }
    static void SetUInt64(void* values, uint32_t index, double v) { ((uint64_t*)values)[index] = TruncateToUInt64(v); }
    static void SetInt8(void* values, uint32_t index, double v) { ((int8_t*)values)[index] = (int8_t)TruncateToInt32(v); }
    static void SetInt16(void* values, uint32_t index, double v) { ((int16_t*)values)[index] = (int16_t)TruncateToInt32(v); }
    static void SetInt32(void* values, uint32_t index, double v) { ((int32_t*)values)[index] = TruncateToInt32(v); }
    static void SetInt64(void* values, uint32_t index, double v) { ((int64_t*)values)[index] = TruncateToInt64(v); }
    // The one setter that keeps a fraction: 2.5 stays 2.5, where the integer setters store 2.
    // Precision drops to that of a float.
    static void SetFloat32(void* values, uint32_t index, double v) { ((float*)values)[index] = (float)v; }

    // The getter and setter for one value type. Buffer_GetStream copies the pair into the stream,
    // so that indexing needs no switch on the type.
    struct StreamAccessors
    {
        FBufferStreamGetter m_Get;
        FBufferStreamSetter m_Set;
    };

    // Indexed directly by qvBuffer::ValueType, so the rows must stay in the order of that enum. A
    // row out of place would read and write a stream at the wrong width or sign.
    static const StreamAccessors STREAM_ACCESSORS[qvBuffer::MAX_VALUE_TYPE_COUNT] = {
        {GetValue<uint8_t>, SetUInt8},   {GetValue<uint16_t>, SetUInt16}, {GetValue<uint32_t>, SetUInt32},
        {GetValue<uint64_t>, SetUInt64}, {GetValue<int8_t>, SetInt8},     {GetValue<int16_t>, SetInt16},
        {GetValue<int32_t>, SetInt32},   {GetValue<int64_t>, SetInt64},   {GetValue<float>, SetFloat32},
    };

    // The C interface -------------------------------------------------------------------------------

    static LuaBuffer* ToBufferUnchecked(lua_State* L, int index)
    {
        return (LuaBuffer*)qvScript::ToUserType(L, index, g_BufferModule.m_BufferTypeHash);
    }

    bool IsBuffer(lua_State* L, int index)
    {
        // Without the test for zero, a call made before registration would match any value whose
        // user type is reported as 0.
        return g_BufferModule.m_BufferTypeHash != 0 && qvScript::GetUserType(L, index) == g_BufferModule.m_BufferTypeHash;
    }

    // The quiet counterpart of CheckBuffer: a wrong type, a bad owner and a destroyed buffer all
    // give 0, and the caller cannot tell them apart.
    LuaBuffer* ToBuffer(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            return 0;
        LuaBuffer* buffer = ToBufferUnchecked(L, index);
        if (buffer == 0 || !IsValidOwner(buffer->m_Owner) || !qvBuffer::IsBufferValid(GetLuaBufferHandle(buffer)))
            return 0;
        return buffer;
    }

    // Raises a Lua error instead of returning 0. A wrong type or owner is reported as an argument
    // error, a dead handle with its own message. The error calls leave by a long jump, so the code
    // after them can use the pointer without a test.
    LuaBuffer* CheckBuffer(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            luaL_typerror(L, index, BUFFER_TYPE_NAME);
        LuaBuffer* buffer = ToBufferUnchecked(L, index);
        if (buffer == 0 || !IsValidOwner(buffer->m_Owner))
            luaL_typerror(L, index, BUFFER_TYPE_NAME);
        if (!qvBuffer::IsBufferValid(GetLuaBufferHandle(buffer)))
            luaL_error(L, "The buffer handle is invalid");
        return buffer;
    }

    // Copies the struct into a new userdata and hands over what it owns. With OWNER_LUA,
    // collecting the value destroys the buffer; with OWNER_RESOURCE, it releases one reference. No
    // reference is taken here, so the caller must already hold the one it gives away.
    void PushBuffer(lua_State* L, const LuaBuffer& buffer)
    {
        QV_ASSERT(IsValidOwner(buffer.m_Owner));
        QV_LUA_STACK_CHECK(L, 1);
        LuaBuffer* value = (LuaBuffer*)lua_newuserdata(L, sizeof(LuaBuffer));
        *value = buffer;
        // The metatable carries __gc, so ScriptBufferRegister must have run on this state; a value
        // without it would not free its buffer when collected.
        luaL_getmetatable(L, BUFFER_TYPE_NAME);
        lua_setmetatable(L, -2);
    }

    bool IsBufferStream(lua_State* L, int index)
    {
        return g_BufferModule.m_StreamTypeHash != 0 && qvScript::GetUserType(L, index) == g_BufferModule.m_StreamTypeHash;
    }

    static LuaBufferStream* ToBufferStreamUnchecked(lua_State* L, int index)
    {
        return (LuaBufferStream*)qvScript::ToUserType(L, index, g_BufferModule.m_StreamTypeHash);
    }

    // Tests the handle saved in the stream, not the one the "buffer" value has now. A stream taken
    // from a resource therefore goes dead when its old buffer is destroyed, even though the
    // resource has a new one.
    LuaBufferStream* ToBufferStream(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            return 0;
        LuaBufferStream* stream = ToBufferStreamUnchecked(L, index);
        if (stream == 0 || !qvBuffer::IsBufferValid(stream->m_Buffer))
            return 0;
        return stream;
    }

    // Once this returns, m_Data may be used: the pointer was taken together with m_Buffer, and
    // that handle has just been found valid.
    LuaBufferStream* CheckBufferStream(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            luaL_typerror(L, index, BUFFER_STREAM_TYPE_NAME);
        LuaBufferStream* stream = ToBufferStreamUnchecked(L, index);
        if (stream == 0)
            luaL_typerror(L, index, BUFFER_STREAM_TYPE_NAME);
        if (!qvBuffer::IsBufferValid(stream->m_Buffer))
            luaL_error(L, "The buffer handle is invalid");
        return stream;
    }

    // Module functions ------------------------------------------------------------------------------

    static const char* ValueTypeName(qvBuffer::ValueType type)
    {
        return qvBuffer::GetValueTypeString(type);
    }

    // The text of a declaration key for an error line; the key is copied first, as turning a
    // number into a text in place would upset the traversal.
    static void KeyText(lua_State* L, int key_index, char* buffer, uint32_t size)
    {
        int type = lua_type(L, key_index);
        // Only these two types go through lua_tostring, which would give a null pointer for a
        // table or a function. Text longer than the caller's array is cut by snprintf.
        if (type == LUA_TNUMBER || type == LUA_TSTRING)
        {
            lua_pushvalue(L, key_index);
            snprintf(buffer, size, "%s", lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        else if (type == LUA_TBOOLEAN)
        {
            snprintf(buffer, size, "%s", lua_toboolean(L, key_index) ? "true" : "false");
        }
        else
        {
            // Other keys have no text of their own, so the type name and an address stand for
            // them.
            snprintf(buffer, size, "%s: %p", lua_typename(L, type), lua_topointer(L, key_index));
        }
    }

    // Reads the declaration table at the top of the stack.
    static void ReadDeclaration(lua_State* L, qvBuffer::StreamDeclaration* out)
    {
        int table = lua_gettop(L);
        qvHashId name = 0;
        // Starts just outside the valid range, so a declaration without a type fails the range
        // check below instead of passing as type 0.
        lua_Integer type = qvBuffer::MAX_VALUE_TYPE_COUNT;
        lua_Integer count = 0;
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            // Keys must be strings, which also keeps lua_tostring below from converting a number
            // key in place and confusing lua_next. A declaration written as { "position" } ends
            // here with the key 1.
            if (lua_type(L, -2) != LUA_TSTRING)
            {
                char key[128];
                KeyText(L, -2, key, sizeof(key));
                luaL_error(L, "buffer.create: Unknown index type: %s - %s", luaL_typename(L, -2), key);
            }
            const char* key = lua_tostring(L, -2);
            if (strcmp(key, "name") == 0)
                name = qvScript::CheckHashOrString(L, -1);
            else if (strcmp(key, "type") == 0)
                type = luaL_checkinteger(L, -1);
            else if (strcmp(key, "count") == 0)
                count = luaL_checkinteger(L, -1);
            else
                luaL_error(L, "buffer.create: Unknown index name: %s", key);
            // Drops the value and leaves the key, from which lua_next finds the next pair.
            lua_pop(L, 1);
        }
        // Tested before the cast to the enum. A misspelt constant such as buffer.VALUE_TYPE_FLOAT
        // is nil in Lua, and a nil field is not stored in the table, so the loop does not see it
        // and the starting value ends up here; hence the question in the message.
        if (type < 0 || type >= qvBuffer::MAX_VALUE_TYPE_COUNT)
            luaL_error(L, "buffer.create: Invalid stream value type: %d. Must be between %d and %d. Is it a nil value in "
                          "the declaration?",
                       (int)type, 0, (int)qvBuffer::VALUE_TYPE_FLOAT32);
        out->m_Name = name;
        out->m_Type = (qvBuffer::ValueType)type;
        out->m_Count = (uint8_t)(count & 0xff);
    }

    // buffer.create(count, declarations): count is the number of elements, and each entry of the
    // array describes one stream. The arguments are checked from cheap to costly, and the buffer
    // is made last.
    static int Buffer_Create(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_Integer count = luaL_checkinteger(L, 1);
        if (count <= 0)
            return QV_LUA_ERROR("buffer.create: Number of elements must be positive: %d", (int)count);
        if (!lua_istable(L, 2))
            return QV_LUA_ERROR("buffer.create: Second argument must be a table");
        // Counts the array part, so declarations must sit at 1, 2, 3 and so on; entries under
        // string keys are not seen.
        size_t declaration_count = lua_objlen(L, 2);
        if (declaration_count == 0)
            return QV_LUA_ERROR("buffer.create: You must specify at least one stream declaration");
        // A buffer holds at most 255 streams (its count is 8 bits), and 32-bit element counts.
        if (declaration_count > 255)
            return QV_LUA_ERROR("buffer.create: Failed creating buffer: %s",
                                qvBuffer::GetResultString(qvBuffer::RESULT_STREAM_SIZE_ERROR));
        // lua_Integer can be wider than 32 bits. Without this test the cast in the call to Create
        // would cut 4294967297 down to 1.
        if ((uint64_t)count > 0xffffffffu)
            return QV_LUA_ERROR("buffer.create: Failed creating buffer: %s",
                                qvBuffer::GetResultString(qvBuffer::RESULT_BUFFER_SIZE_ERROR));

        // A fixed array on the C stack; the limit of 255 tested above keeps the loop inside it.
        qvBuffer::StreamDeclaration declarations[255];
        // The declarations are read before the buffer exists because any of them can raise an
        // error, and the long jump would leave a buffer that no Lua value owns.
        for (size_t i = 0; i < declaration_count; ++i)
        {
            lua_rawgeti(L, 2, (int)i + 1);
            if (!lua_istable(L, -1))
                luaL_error(L, "buffer.create: Expected table, got %s", luaL_typename(L, -1));
            ReadDeclaration(L, &declarations[i]);
            lua_pop(L, 1);
        }

        LuaBuffer buffer;
        // Makes the coming Lua value the owner, so that Buffer_gc destroys the buffer.
        buffer.m_Owner = OWNER_LUA;
        buffer.m_Buffer = 0;
        qvBuffer::Result result =
            qvBuffer::Create((uint32_t)count, declarations, (uint8_t)declaration_count, &buffer.m_Buffer);
        if (result != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("buffer.create: Failed creating buffer: %s", qvBuffer::GetResultString(result));
        // A new buffer holds what the allocator left there: a script reads zeros instead.
        void* bytes = 0;
        uint32_t size = 0;
        if (qvBuffer::GetBytes(buffer.m_Buffer, &bytes, &size) == qvBuffer::RESULT_OK)
            memset(bytes, 0, size);
        PushBuffer(L, buffer);
        return 1;
    }

    // buffer.get_stream(buffer, name): looks the stream up once and keeps its pointer, layout and
    // accessors in the userdata, so indexing repeats neither the lookup by name nor the choice by
    // type.
    static int Buffer_GetStream(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBuffer* buffer = CheckBuffer(L, 1);
        qvHashId name = qvScript::CheckHashOrString(L, 2);
        qvBuffer::HBuffer handle = GetLuaBufferHandle(buffer);

        LuaBufferStream stream;
        memset((void*)&stream, 0, sizeof(stream));
        // The handle as it is now, even for a resource value; this is what the later validity
        // checks test.
        stream.m_Buffer = handle;
        stream.m_Name = name;
        qvBuffer::Result result = qvBuffer::GetStreamType(handle, name, &stream.m_Type, &stream.m_TypeCount);
        if (result != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("Failed to get stream type: %s", qvBuffer::GetResultString(result));
        // GetStream reports the component count as well, but the stream keeps the one from
        // GetStreamType, so this copy goes unused.
        uint32_t components = 0;
        result = qvBuffer::GetStream(handle, name, &stream.m_Data, &stream.m_Count, &components, &stream.m_Stride);
        if (result != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("Failed to get stream bytes: %s", qvBuffer::GetResultString(result));
        // The type is about to index STREAM_ACCESSORS, so a value past its end has to stop here.
        if ((uint32_t)stream.m_Type >= qvBuffer::MAX_VALUE_TYPE_COUNT)
        {
            qvLogWarning("buffer.stream has unknown data type");
            return QV_LUA_ERROR("Failed to get stream getter and setter!");
        }
        stream.m_Get = STREAM_ACCESSORS[stream.m_Type].m_Get;
        stream.m_Set = STREAM_ACCESSORS[stream.m_Type].m_Set;

        LuaBufferStream* value = (LuaBufferStream*)lua_newuserdata(L, sizeof(LuaBufferStream));
        *value = stream;
        luaL_getmetatable(L, BUFFER_STREAM_TYPE_NAME);
        lua_setmetatable(L, -2);
        // The reference matters when a script keeps just the stream, as in
        // buffer.get_stream(buffer.create(...), "position"). Without it the "buffer" value could
        // be collected, and its __gc would destroy the memory that m_Data points to. Stream_gc
        // gives the reference back.
        lua_pushvalue(L, 1);
        value->m_BufferRef = qvScript::Ref(L, LUA_REGISTRYINDEX);
        return 1;
    }

    static int Buffer_GetBytes(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBuffer* buffer = CheckBuffer(L, 1);
        void* bytes = 0;
        uint32_t size = 0;
        qvBuffer::Result result = qvBuffer::GetBytes(GetLuaBufferHandle(buffer), &bytes, &size);
        if (result != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("buffer.create: Failed getting buffer: %s", qvBuffer::GetResultString(result));
        // Lua copies the bytes, so the string is a snapshot that later writes do not change. The
        // explicit size lets zero bytes through.
        lua_pushlstring(L, (const char*)bytes, size);
        return 1;
    }

    // The place of value i of a stream, in values from its first value.
    static inline uint64_t ValuePosition(uint64_t i, uint32_t components, uint32_t stride)
    {
        return (i / components) * stride + (i % components);
    }

    // Copies count values, forward, at the width of the value type; positions are computed with
    // each stream's own stride.
    static bool CopyStreamValues(LuaBufferStream* dst, uint64_t dst_offset, const LuaBufferStream* src,
                                 uint64_t src_offset, uint64_t count)
    {
        // The size doubles as the test for a known type: 0 means unknown, and nothing is copied.
        uint32_t size = (uint32_t)dst->m_Type < qvBuffer::MAX_VALUE_TYPE_COUNT ? qvBuffer::GetSizeForValueType(dst->m_Type) : 0;
        if (size == 0)
            return false;
        uint32_t components = dst->m_TypeCount;
        uint8_t* dst_values = (uint8_t*)dst->m_Data;
        const uint8_t* src_values = (const uint8_t*)src->m_Data;
        for (uint64_t j = 0; j < count; ++j)
        {
            uint64_t d = ValuePosition(dst_offset + j, components, dst->m_Stride);
            uint64_t s = ValuePosition(src_offset + j, components, src->m_Stride);
            // Positions are in values and are scaled to bytes here: position 9 of a float stream
            // is byte 36.
            memcpy(dst_values + d * size, src_values + s * size, size);
        }
        return true;
    }

    // buffer.copy_stream(dst, dst_offset, src, src_offset, count): offsets start at 0 and, like
    // the count, are in values, while indexing a stream from Lua starts at 1. A count of 0 is
    // accepted and copies nothing.
    static int Buffer_CopyStream(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        LuaBufferStream* dst = CheckBufferStream(L, 1);
        lua_Integer dst_offset = luaL_checkinteger(L, 2);
        if (!IsBufferStream(L, 3))
            luaL_typerror(L, 3, BUFFER_STREAM_TYPE_NAME);
        LuaBufferStream* src = CheckBufferStream(L, 3);
        lua_Integer src_offset = luaL_checkinteger(L, 4);
        lua_Integer count = luaL_checkinteger(L, 5);
        // A negative offset or count would reach values before the streams' first ones.
        if (dst_offset < 0 || src_offset < 0 || count < 0)
            return QV_LUA_ERROR("Offsets and the count must not be negative: destination offset %d, source offset %d, "
                                "values to copy %d",
                                (int)dst_offset, (int)src_offset, (int)count);
        // Values are moved as raw bytes with no conversion, so the types have to be equal.
        if (dst->m_Type != src->m_Type)
            return QV_LUA_ERROR("The types of the streams differ. Expected 'buffer.%s', got 'buffer.%s'",
                                ValueTypeName(dst->m_Type), ValueTypeName(src->m_Type));
        if (dst->m_TypeCount != src->m_TypeCount)
            return QV_LUA_ERROR("The type count of the streams differ. Expected %u 'buffer.%s', got %u 'buffer.%s'",
                                dst->m_TypeCount, ValueTypeName(dst->m_Type), src->m_TypeCount,
                                ValueTypeName(src->m_Type));
        // The limits are in values too: 10 elements of 3 components make 30. Offset 27 with count
        // 3 just fits, and count 4 gives 31 and is refused.
        uint64_t dst_values = (uint64_t)dst->m_Count * dst->m_TypeCount;
        uint64_t src_values = (uint64_t)src->m_Count * src->m_TypeCount;
        // The sum cannot wrap: both terms are known not to be negative, so each is below 2^63.
        if ((uint64_t)dst_offset + (uint64_t)count > dst_values)
            return QV_LUA_ERROR("Trying to write too many values: Stream length: %d, Offset: %d, Values to copy: %d",
                                (int)dst->m_Count, (int)dst_offset, (int)count);
        if ((uint64_t)src_offset + (uint64_t)count > src_values)
            return QV_LUA_ERROR("Trying to read too many values: Stream length: %d, Offset: %d, Values to copy: %d",
                                (int)src->m_Count, (int)src_offset, (int)count);
        if (!CopyStreamValues(dst, (uint64_t)dst_offset, src, (uint64_t)src_offset, (uint64_t)count))
            return QV_LUA_ERROR("Unknown stream value type: %d", (int)dst->m_Type);
        return 0;
    }

    // buffer.copy_buffer(dst, dst_offset, src, src_offset, count): offsets and count are in
    // elements here. Each stream of the source needs a match in the destination by name, type and
    // component count; further streams of the destination are left alone. Unlike copy_stream, a
    // count of 0 is an error.
    static int Buffer_CopyBuffer(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvBuffer::HBuffer dst = GetLuaBufferHandle(CheckBuffer(L, 1));
        lua_Integer dst_offset = luaL_checkinteger(L, 2);
        qvBuffer::HBuffer src = GetLuaBufferHandle(CheckBuffer(L, 3));
        lua_Integer src_offset = luaL_checkinteger(L, 4);
        lua_Integer count = luaL_checkinteger(L, 5);
        if (count <= 0)
            return QV_LUA_ERROR("Invalid elements to copy: %u", (uint32_t)count);
        // A negative offset would reach elements before the buffers' first ones.
        if (dst_offset < 0 || src_offset < 0)
            return QV_LUA_ERROR("Offsets must not be negative: destination offset %d, source offset %d",
                                (int)dst_offset, (int)src_offset);
        // Starting from 0, a count that cannot be read makes the range checks below refuse the
        // copy.
        uint32_t dst_count = 0, src_count = 0;
        qvBuffer::GetCount(dst, &dst_count);
        qvBuffer::GetCount(src, &src_count);
        if ((uint64_t)dst_offset + (uint64_t)count > dst_count)
            return QV_LUA_ERROR("Trying to write too many elements: Destination buffer length: %u, Offset: %u, Values to "
                                "copy: %u",
                                dst_count, (uint32_t)dst_offset, (uint32_t)count);
        if ((uint64_t)src_offset + (uint64_t)count > src_count)
            return QV_LUA_ERROR("Trying to read too many elements: Source buffer length: %u, Offset: %u, Values to copy: %u",
                                src_count, (uint32_t)src_offset, (uint32_t)count);

        uint32_t stream_count = 0;
        qvBuffer::GetNumStreams(src, &stream_count);
        // Two slots for each source stream, the source at 2 * i and the destination at 2 * i + 1.
        // Just the fields that CopyStreamValues and the checks need are filled in; these entries
        // are not Lua values and hold no reference.
        LuaBufferStream streams[2 * 255];
        // The first pass finds and compares every pair without writing, so a mismatch in the last
        // stream leaves the destination as it was.
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            LuaBufferStream& s = streams[2 * i];
            LuaBufferStream& d = streams[2 * i + 1];
            memset((void*)&s, 0, sizeof(s));
            memset((void*)&d, 0, sizeof(d));
            qvBuffer::GetStreamName(src, i, &s.m_Name);
            d.m_Name = s.m_Name;
            // Found by name, so the two buffers may declare their streams in a different order.
            qvBuffer::Result result = qvBuffer::GetStream(dst, d.m_Name, &d.m_Data, &d.m_Count, &d.m_TypeCount, &d.m_Stride);
            if (result == qvBuffer::RESULT_STREAM_MISSING)
                return QV_LUA_ERROR("buffer.copy_buffer: Destination buffer has no stream named: %s",
                                    qvHashReverseSafe64(d.m_Name));
            if (result != qvBuffer::RESULT_OK)
                return QV_LUA_ERROR("buffer.copy_buffer: Failed getting destination byte array: %s",
                                    qvBuffer::GetResultString(result));
            result = qvBuffer::GetStream(src, s.m_Name, &s.m_Data, &s.m_Count, &s.m_TypeCount, &s.m_Stride);
            if (result != qvBuffer::RESULT_OK)
                return QV_LUA_ERROR("buffer.copy_buffer: Failed getting source byte array: %s",
                                    qvBuffer::GetResultString(result));
            qvBuffer::GetStreamType(dst, d.m_Name, &d.m_Type, &d.m_TypeCount);
            qvBuffer::GetStreamType(src, s.m_Name, &s.m_Type, &s.m_TypeCount);
            if (d.m_Type != s.m_Type)
                return QV_LUA_ERROR("buffer.copy_buffer: The streams (%s) have mismatching types: %s != %s",
                                    qvHashReverseSafe64(s.m_Name), ValueTypeName(d.m_Type), ValueTypeName(s.m_Type));
            if (d.m_TypeCount != s.m_TypeCount)
                return QV_LUA_ERROR("buffer.copy_buffer: The streams (%s) have mismatching type count: %d != %d",
                                    qvHashReverseSafe64(s.m_Name), (int)d.m_TypeCount, (int)s.m_TypeCount);
        }
        // The second pass does the copying. Elements become values by multiplying with the
        // component count: element offset 2 in a stream of 3 components starts at value 6.
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const LuaBufferStream& s = streams[2 * i];
            uint64_t components = s.m_TypeCount;
            CopyStreamValues(&streams[2 * i + 1], (uint64_t)dst_offset * components, &s, (uint64_t)src_offset * components,
                             (uint64_t)count * components);
        }
        return 0;
    }

    static const luaL_Reg BUFFER_FUNCTIONS[] = {
        {"create", Buffer_Create},
        {"get_stream", Buffer_GetStream},
        {"get_bytes", Buffer_GetBytes},
        {"copy_stream", Buffer_CopyStream},
        {"copy_buffer", Buffer_CopyBuffer},
        {0, 0},
    };

    // "buffer" metatable ------------------------------------------------------------------------------

    static int Buffer_gc(lua_State* L)
    {
        LuaBuffer* buffer = ToBufferUnchecked(L, 1);
        if (buffer == 0)
            return 0;
        if (buffer->m_Owner == OWNER_LUA)
        {
            // The buffer may have been destroyed elsewhere already; the versioned handle shows
            // that, and a second Destroy is avoided.
            if (qvBuffer::IsBufferValid(buffer->m_Buffer))
                qvBuffer::Destroy(buffer->m_Buffer);
        }
        else if (buffer->m_Owner == OWNER_RESOURCE)
        {
            // The value holds its reference whether or not the resource has a buffer.
            if (buffer->m_BufferResource && g_BufferModule.m_Factory)
                qvResource::Release(g_BufferModule.m_Factory, buffer->m_BufferResource);
        }
        // The value now owns nothing, so another call of __gc on it frees nothing more.
        buffer->m_Owner = OWNER_NATIVE;
        buffer->m_Buffer = 0;
        return 0;
    }

    // Appends as much of the text as fits, keeping the terminator.
    static void Append(char* text, uint32_t size, uint32_t* length, const char* chunk)
    {
        uint32_t chunk_length = (uint32_t)strlen(chunk);
        // One byte is held back for the terminator. With size 10 and length 7, room is 2: "abcd"
        // adds "ab", and the terminator goes to index 9. *length must not exceed size - 1, or the
        // subtraction would wrap.
        uint32_t room = size - 1 - *length;
        if (chunk_length > room)
            chunk_length = room;
        memcpy(text + *length, chunk, chunk_length);
        *length += chunk_length;
        text[*length] = 0;
    }

    // Uses the unchecked lookup, so printing a value whose buffer is gone gives the "invalid" text
    // instead of raising an error.
    static int Buffer_tostring(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBuffer* buffer = ToBufferUnchecked(L, 1);
        qvBuffer::HBuffer handle = buffer ? GetLuaBufferHandle(buffer) : 0;
        uint32_t count = 0;
        if (qvBuffer::GetCount(handle, &count) != qvBuffer::RESULT_OK)
        {
            lua_pushfstring(L, "buffer.%s(invalid)", BUFFER_TYPE_NAME);
            return 1;
        }
        uint32_t version = 0, stream_count = 0;
        qvBuffer::GetContentVersion(handle, &version);
        qvBuffer::GetNumStreams(handle, &stream_count);
        // snprintf cuts each chunk to 127 characters, so 128 for each stream is enough, and 64
        // covers the opening part, the closing bracket and the terminator. Two streams get 2 * 128
        // + 64 = 320 bytes.
        uint32_t size = stream_count * 128 + 64;
        char* text = (char*)malloc(size);
        uint32_t length = 0;
        text[0] = 0;
        char chunk[128];
        snprintf(chunk, sizeof(chunk), "buffer.%s(count = %d, version = %u", BUFFER_TYPE_NAME, (int)count, version);
        Append(text, size, &length, chunk);
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            qvHashId name = 0;
            qvBuffer::ValueType type = qvBuffer::VALUE_TYPE_UINT8;
            uint32_t components = 0;
            qvBuffer::GetStreamName(handle, i, &name);
            qvBuffer::GetStreamType(handle, name, &type, &components);
            snprintf(chunk, sizeof(chunk), "{ hash(\"%s\"), buffer.%s, %d }%s", qvHashReverseSafe64(name),
                     ValueTypeName(type), (int)components, i + 1 < stream_count ? ", " : "");
            Append(text, size, &length, chunk);
        }
        Append(text, size, &length, ")");
        lua_pushstring(L, text);
        free(text);
        return 1;
    }

    // The length in elements, whatever the streams hold; the length of a stream is in values.
    static int Buffer_len(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBuffer* buffer = CheckBuffer(L, 1);
        uint32_t count = 0;
        if (qvBuffer::GetCount(GetLuaBufferHandle(buffer), &count) != qvBuffer::RESULT_OK)
            return QV_LUA_ERROR("%s.%s could not get buffer length", MODULE_NAME, BUFFER_TYPE_NAME);
        lua_pushnumber(L, (lua_Number)count);
        return 1;
    }

    static const luaL_Reg BUFFER_META[] = {
        {"__gc", Buffer_gc},
        {"__tostring", Buffer_tostring},
        {"__len", Buffer_len},
        {0, 0},
    };

    // "bufferstream" metatable ------------------------------------------------------------------------

    static int Stream_gc(lua_State* L)
    {
        LuaBufferStream* stream = ToBufferStreamUnchecked(L, 1);
        // The reference goes whether or not the buffer is still valid; kept, it would keep the
        // "buffer" value in the registry for ever.
        if (stream && stream->m_BufferRef != LUA_NOREF)
        {
            qvScript::Unref(L, LUA_REGISTRYINDEX, stream->m_BufferRef);
            stream->m_BufferRef = LUA_NOREF;
        }
        return 0;
    }

    static int Stream_tostring(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBufferStream* stream = ToBufferStreamUnchecked(L, 1);
        qvBuffer::ValueType type;
        uint32_t components = 0;
        // Asks the buffer again instead of using the type saved in the stream, because the lookup
        // fails for a destroyed buffer and so leads to the "unknown" text without an error.
        if (stream == 0 || qvBuffer::GetStreamType(stream->m_Buffer, stream->m_Name, &type, &components) !=
                               qvBuffer::RESULT_OK)
        {
            lua_pushfstring(L, "%s.%s({ hash(\"%s\"), unknown, unknown })", MODULE_NAME, BUFFER_STREAM_TYPE_NAME,
                            stream ? qvHashReverseSafe64(stream->m_Name) : "");
            return 1;
        }
        lua_pushfstring(L, "%s.%s({ hash(\"%s\"), buffer.%s, %d })", MODULE_NAME, BUFFER_STREAM_TYPE_NAME,
                        qvHashReverseSafe64(stream->m_Name), ValueTypeName(type), (int)components);
        return 1;
    }

    static int Stream_len(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBufferStream* stream = CheckBufferStream(L, 1);
        // Counts values without the stride's padding: 10 elements of 3 components give 30 even
        // with a stride of 4. The product is taken in 64 bits so that it cannot wrap.
        lua_pushnumber(L, (lua_Number)((uint64_t)stream->m_Count * stream->m_TypeCount));
        return 1;
    }

    // The value index of key k (1-based), or an error naming the valid range.
    static uint32_t CheckValueIndex(lua_State* L, const LuaBufferStream* stream)
    {
        lua_Integer k = luaL_checkinteger(L, 2);
        uint64_t values = (uint64_t)stream->m_Count * stream->m_TypeCount;
        // k >= 1 is tested first because k - 1 would otherwise turn into a huge unsigned number.
        // With 3 components and a stride of 4, k = 5 is value 4, which lies at position 1 * 4 + 1
        // = 5.
        if (k >= 1 && (uint64_t)(k - 1) < values)
            return (uint32_t)ValuePosition((uint64_t)(k - 1), stream->m_TypeCount, stream->m_Stride);
        if (stream->m_Count == 0)
            luaL_error(L, "%s.%s has no addressable indices, size is 0.", MODULE_NAME, BUFFER_STREAM_TYPE_NAME);
        luaL_error(L, "%s.%s only has valid indices between 1 and %d.", MODULE_NAME, BUFFER_STREAM_TYPE_NAME, (int)values);
        // Not reached, since luaL_error does not return; it is here for the compiler.
        return 0;
    }

    // Every key goes to CheckValueIndex, so a key that is no number raises an error instead of
    // giving nil, and a stream has no named fields or methods.
    static int Stream_index(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        LuaBufferStream* stream = CheckBufferStream(L, 1);
        uint32_t position = CheckValueIndex(L, stream);
        lua_pushnumber(L, stream->m_Get(stream->m_Data, position));
        return 1;
    }

    static int Stream_newindex(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        LuaBufferStream* stream = CheckBufferStream(L, 1);
        uint32_t position = CheckValueIndex(L, stream);
        // The index and the value are both checked before the write, so a failed assignment
        // changes neither the data nor the version.
        double value = luaL_checknumber(L, 3);
        stream->m_Set(stream->m_Data, position, value);
        // Moves the content version on, so that code comparing versions can notice the write.
        qvBuffer::UpdateContentVersion(stream->m_Buffer);
        return 0;
    }

    static const luaL_Reg STREAM_META[] = {
        {"__gc", Stream_gc},
        {"__tostring", Stream_tostring},
        {"__len", Stream_len},
        {"__index", Stream_index},
        {"__newindex", Stream_newindex},
        {0, 0},
    };

    // Registration ------------------------------------------------------------------------------

    void ScriptBufferRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        g_BufferModule.m_Factory = context->m_Factory;
        g_BufferModule.m_BufferTypeHash =
            qvScript::RegisterUserType(L, BUFFER_TYPE_NAME, 0, BUFFER_META, sizeof(LuaBuffer));
        g_BufferModule.m_StreamTypeHash =
            qvScript::RegisterUserType(L, BUFFER_STREAM_TYPE_NAME, 0, STREAM_META, sizeof(LuaBufferStream));
        // Leaves the module table on the stack; the constants below are set in it, and the final
        // pop removes it.
        luaL_register(L, MODULE_NAME, BUFFER_FUNCTIONS);
#define QV_BUFFER_CONSTANT(name)                                                                             \
    lua_pushnumber(L, (lua_Number)qvBuffer::name);                                                           \
    lua_setfield(L, -2, #name)
        // The constants are plain numbers, the enum's own values, which ReadDeclaration takes back
        // as "type". The macro uses the enum name as the Lua field name, so renaming an entry
        // would also change what scripts see.
        QV_BUFFER_CONSTANT(VALUE_TYPE_UINT8);
        QV_BUFFER_CONSTANT(VALUE_TYPE_UINT16);
        QV_BUFFER_CONSTANT(VALUE_TYPE_UINT32);
        QV_BUFFER_CONSTANT(VALUE_TYPE_UINT64);
        QV_BUFFER_CONSTANT(VALUE_TYPE_INT8);
        QV_BUFFER_CONSTANT(VALUE_TYPE_INT16);
        QV_BUFFER_CONSTANT(VALUE_TYPE_INT32);
        QV_BUFFER_CONSTANT(VALUE_TYPE_INT64);
        QV_BUFFER_CONSTANT(VALUE_TYPE_FLOAT32);
#undef QV_BUFFER_CONSTANT
        lua_pop(L, 1);
    }
}
