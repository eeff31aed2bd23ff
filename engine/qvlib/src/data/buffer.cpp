/*
 * Stores typed, interleaved element data in single memory blocks and hands out versioned handles
 * to them. Create computes the layout, claims a slot in the shared context, fills the block and
 * publishes it; later calls turn the handle back into a block through GetBuffer, which rejects
 * stale ones. Guard bytes after the element data reveal writes past the end, and calls that hand
 * out or copy data check them first. NewContext must run before Create. The context is used
 * without locking, so creating or destroying buffers must not overlap other calls.
 */
#include <qvlib/buffer.h>

#include <string.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/handle.h>
#include <qvlib/memory.h>

namespace qvBuffer
{
    // One entry of a buffer's stream table.
    struct Stream
    {
        qvHashId m_Name;
        // Byte offset of the stream within an element.
        uint32_t m_Offset;
        // The ValueType narrowed to a byte; cast it back before use.
        uint8_t  m_ValueType;
        uint8_t  m_ValueCount;
    };

    // Header of the one block that holds a buffer: header, stream table, element data (from a
    // 16-byte boundary), guard.
    struct Buffer
    {
        // Points into this same block, as does m_Streams, so neither is freed separately.
        void*    m_Data;
        Stream*  m_Streams;
        // Element size in bytes, all streams of one element.
        uint32_t m_Stride;
        // Number of elements, not bytes; it may be zero.
        uint32_t m_Count;
        // Counts content changes. All 32 bits: consumers cache it, and a 16-bit count came round
        // to a cached value after 65,536 changes.
        uint32_t m_ContentVersion;
        // The handle's upper 16 bits while the buffer lives in its slot.
        uint16_t m_Version;
        uint8_t  m_NumStreams;
    };

    struct Context
    {
        // Null entries are free slots.
        qvArray<Buffer*> m_Buffers;
        // Slots in m_Buffers, kept equal to the array's size; GetBuffer checks indices against it.
        uint32_t         m_Capacity;
        // No slot below this one is free: where the search for a free slot starts.
        uint32_t         m_FirstFreeCandidate;
        // Version given to the newest buffer. It is shared by all slots, so a reused slot gets a
        // different version from the buffer it held just before.
        uint16_t         m_Version;
    };

    static Context* g_BufferContext = 0;

    // D3 F0 1D FF four times: the u32 0xFF1DF0D3 little-endian.
    static const uint8_t GUARD_BYTES[GUARD_SIZE] =
    {
        0xD3, 0xF0, 0x1D, 0xFF, 0xD3, 0xF0, 0x1D, 0xFF, 0xD3, 0xF0, 0x1D, 0xFF, 0xD3, 0xF0, 0x1D, 0xFF,
    };

    // Indexed directly by ValueType, so the order must follow the enum's values.
    static const char* VALUE_TYPE_NAMES[MAX_VALUE_TYPE_COUNT] =
    {
        "VALUE_TYPE_UINT8", "VALUE_TYPE_UINT16", "VALUE_TYPE_UINT32", "VALUE_TYPE_UINT64",
        "VALUE_TYPE_INT8", "VALUE_TYPE_INT16", "VALUE_TYPE_INT32", "VALUE_TYPE_INT64",
        "VALUE_TYPE_FLOAT32",
    };

    static const char* RESULT_NAMES[] =
    {
        "RESULT_OK", "RESULT_GUARD_INVALID", "RESULT_ALLOCATION_ERROR", "RESULT_BUFFER_INVALID",
        "RESULT_BUFFER_SIZE_ERROR", "RESULT_STREAM_SIZE_ERROR", "RESULT_STREAM_MISSING",
        "RESULT_STREAM_TYPE_MISMATCH", "RESULT_STREAM_COUNT_MISMATCH",
    };

    // Works for any nonzero alignment, not just powers of two: RoundUp(13, 4) is 16 / 4 * 4 = 16,
    // and a value already aligned is unchanged.
    static inline uint32_t RoundUp(uint32_t value, uint32_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

    // Resolves a handle to its block, or null for a zero handle, a missing context, an index out
    // of range, an empty slot or an outdated version. The pointer is good only until the buffer is
    // destroyed.
    static Buffer* GetBuffer(HBuffer handle)
    {
        Context* ctx = g_BufferContext;
        if (handle == 0 || ctx == 0)
            return 0;
        uint32_t slot = qvHandle::GetIndex(handle);
        uint16_t version = qvHandle::GetVersion(handle);
        if (slot >= ctx->m_Capacity)
            return 0;
        Buffer* buffer = ctx->m_Buffers[slot];
        // The slot may have been refilled since the handle was made; the version tells the old
        // buffer from the new one.
        if (buffer == 0 || buffer->m_Version != version)
            return 0;
        return buffer;
    }

    static bool IsGuardIntact(const Buffer* buffer)
    {
        // The guard starts right after the last element, with no padding: 3 elements of 16 bytes
        // put it at byte 48 of the data. Even a one-byte overrun that changes the value there is
        // noticed.
        const uint8_t* guard = (const uint8_t*)buffer->m_Data + (size_t)buffer->m_Count * buffer->m_Stride;
        return memcmp(guard, GUARD_BYTES, GUARD_SIZE) == 0;
    }

    // Linear search in declaration order, so if two streams share a name the first one is found.
    static const Stream* FindStream(const Buffer* buffer, qvHashId name)
    {
        for (uint32_t i = 0; i < buffer->m_NumStreams; ++i)
        {
            if (buffer->m_Streams[i].m_Name == name)
                return &buffer->m_Streams[i];
        }
        return 0;
    }

    uint32_t GetSizeForValueType(ValueType type)
    {
        switch (type)
        {
            case VALUE_TYPE_UINT8:   return 1;
            case VALUE_TYPE_UINT16:  return 2;
            case VALUE_TYPE_UINT32:  return 4;
            case VALUE_TYPE_UINT64:  return 8;
            case VALUE_TYPE_INT8:    return 1;
            case VALUE_TYPE_INT16:   return 2;
            case VALUE_TYPE_INT32:   return 4;
            case VALUE_TYPE_INT64:   return 8;
            case VALUE_TYPE_FLOAT32: return 4;
            default:
                break;
        }
        QV_ASSERT(0 && "Unknown value type!");
        return 0;
    }

    const char* GetValueTypeString(ValueType type)
    {
        // The cast turns negative values into large ones, so a single comparison covers both ends
        // of the range.
        if ((uint32_t)type < MAX_VALUE_TYPE_COUNT)
            return VALUE_TYPE_NAMES[type];
        return "buffer: Unknown value type";
    }

    const char* GetResultString(Result result)
    {
        if ((uint32_t)result < sizeof(RESULT_NAMES) / sizeof(RESULT_NAMES[0]))
            return RESULT_NAMES[result];
        return "buffer: Unknown result";
    }

    // Sets up the slot table that every handle is resolved through. It must not be called again
    // until DeleteContext has run.
    void NewContext()
    {
        QV_ASSERT(g_BufferContext == 0 && "Buffer context should be null");
        Context* ctx = new Context;
        ctx->m_Capacity = INITIAL_SLOT_CAPACITY;
        ctx->m_Buffers.SetCapacity(ctx->m_Capacity);
        ctx->m_Buffers.SetSize(ctx->m_Capacity);
        // A null entry means a free slot, so the table has to start zeroed before TakeFreeSlot or
        // GetBuffer reads it.
        memset(ctx->m_Buffers.Begin(), 0, sizeof(Buffer*) * ctx->m_Capacity);
        ctx->m_FirstFreeCandidate = 0;
        ctx->m_Version = 0;
        g_BufferContext = ctx;
    }

    void DeleteContext()
    {
        delete g_BufferContext;
        // With the pointer cleared, GetBuffer returns null for any remaining handle instead of
        // reading the deleted table.
        g_BufferContext = 0;
    }

    // Computes the byte size of one element and, if out_offsets is given, where each stream starts
    // in it. On failure out_size is left unwritten, though the offsets may have been filled in.
    Result CalcStructSize(uint32_t num_decl, const StreamDeclaration* decl, uint32_t* out_size, uint32_t* out_offsets)
    {
        // The largest value size among the streams becomes the alignment for all of them, so it
        // must be known before any offset is assigned.
        uint32_t alignment = 1;
        for (uint32_t i = 0; i < num_decl; ++i)
        {
            uint32_t size = GetSizeForValueType(decl[i].m_Type);
            if (size > alignment)
                alignment = size;
        }

        bool zero_count = false;
        uint32_t offset = 0;
        for (uint32_t i = 0; i < num_decl; ++i)
        {
            if (out_offsets)
                out_offsets[i] = offset;
            if (decl[i].m_Count == 0)
                zero_count = true;
            // Each stream is padded to the common alignment. One uint8 followed by three float32
            // gives alignment 4: the first stream ends at 1, rounded to 4, and the second starts
            // at 4 and ends at 16, the element size.
            offset = RoundUp(offset + decl[i].m_Count * GetSizeForValueType(decl[i].m_Type), alignment);
        }

        uint32_t struct_size = RoundUp(offset, alignment);
        // No declarations at all also ends up here, with a size of zero.
        if (zero_count || struct_size == 0)
            return RESULT_STREAM_SIZE_ERROR;
        *out_size = struct_size;
        return RESULT_OK;
    }

    // The first free slot, growing the slot array when every slot is taken; -1 when every index a
    // handle can express is in use.
    static int32_t TakeFreeSlot(Context* ctx)
    {
        for (uint32_t i = ctx->m_FirstFreeCandidate; i < ctx->m_Capacity; ++i)
        {
            if (ctx->m_Buffers[i] == 0)
            {
                // The slot is not claimed yet, so the hint stays on it. If Create fails
                // afterwards, the next search finds it again; if it succeeds, the search steps
                // past it.
                ctx->m_FirstFreeCandidate = i;
                return (int32_t)i;
            }
        }
        ctx->m_FirstFreeCandidate = ctx->m_Capacity;
        if (ctx->m_Capacity >= MAX_SLOTS)
            return -1;
        uint32_t old_capacity = ctx->m_Capacity;
        uint32_t new_capacity = old_capacity + SLOT_CAPACITY_STEP;
        if (new_capacity > MAX_SLOTS)
            new_capacity = MAX_SLOTS;
        ctx->m_Buffers.SetCapacity(new_capacity);
        ctx->m_Buffers.SetSize(new_capacity);
        // Only the added entries are cleared; the older ones still point to live buffers. The
        // blocks themselves don't move when the table grows, so data pointers held by callers stay
        // valid.
        memset(ctx->m_Buffers.Begin() + old_capacity, 0, sizeof(Buffer*) * (new_capacity - old_capacity));
        ctx->m_Capacity = new_capacity;
        return (int32_t)old_capacity;
    }

    // Allocates a buffer of count elements and returns its handle. The element data is not
    // initialised. On failure out_buffer is not written and no slot is taken.
    Result Create(uint32_t count, const StreamDeclaration* decl, uint8_t num_decl, HBuffer* out_buffer)
    {
        Context* ctx = g_BufferContext;
        QV_ASSERT(ctx && "Buffer context not initialized");

        if (decl == 0 || out_buffer == 0)
            return RESULT_ALLOCATION_ERROR;
        if (num_decl == 0)
            return RESULT_STREAM_SIZE_ERROR;

        // num_decl is a uint8_t, at most 255, so the offsets always fit.
        uint32_t offsets[256];
        uint32_t stride = 0;
        Result result = CalcStructSize(num_decl, decl, &stride, offsets);
        if (result != RESULT_OK)
            return result;

        const uint64_t streams_size = (uint64_t)sizeof(Stream) * num_decl;
        // Rounds the header and stream table up to 16, which, with the block itself aligned to 16,
        // aligns the element data too: 70 bytes would put the data at 80.
        const uint64_t data_offset = (sizeof(Buffer) + streams_size + 15) / 16 * 16;
        // Summed in 64 bits so that a large count cannot wrap round; the limit below is what makes
        // the cast to uint32_t in the allocation exact.
        const uint64_t total_size = data_offset + (uint64_t)count * stride + GUARD_SIZE;
        if (total_size > 0xffffffffu)
            return RESULT_BUFFER_SIZE_ERROR;

        int32_t slot = TakeFreeSlot(ctx);
        if (slot < 0)
            return RESULT_ALLOCATION_ERROR;

        void* block = 0;
        if (qvMemory::AlignedMalloc(&block, 16, (uint32_t)total_size) != qvMemory::RESULT_OK)
            return RESULT_ALLOCATION_ERROR;

        Buffer* buffer = (Buffer*)block;
        buffer->m_Streams = (Stream*)((uint8_t*)block + sizeof(Buffer));
        buffer->m_Data = (uint8_t*)block + data_offset;
        buffer->m_Stride = stride;
        buffer->m_Count = count;
        buffer->m_ContentVersion = 0;
        buffer->m_NumStreams = num_decl;
        for (uint32_t i = 0; i < num_decl; ++i)
        {
            Stream* stream = &buffer->m_Streams[i];
            stream->m_Name = decl[i].m_Name;
            stream->m_Offset = offsets[i];
            stream->m_ValueType = (uint8_t)decl[i].m_Type;
            stream->m_ValueCount = decl[i].m_Count;
        }
        memcpy((uint8_t*)buffer->m_Data + (size_t)count * stride, GUARD_BYTES, GUARD_SIZE);

        // The slot is filled only once the block is complete. Until then it reads as free, which
        // is why the earlier error returns have nothing to undo.
        ctx->m_Version = qvHandle::NextVersion(ctx->m_Version);
        buffer->m_Version = ctx->m_Version;
        ctx->m_Buffers[(uint32_t)slot] = buffer;
        *out_buffer = qvHandle::Make(ctx->m_Version, (uint32_t)slot);
        return RESULT_OK;
    }

    // Frees the block and its slot. A zero handle is ignored, while a stale one is logged and
    // otherwise has no effect, so destroying twice does not free twice.
    void Destroy(HBuffer handle)
    {
        if (handle == 0)
            return;
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
        {
            qvLogError("Stale buffer handle when freeing buffer");
            return;
        }
        Context* ctx = g_BufferContext;
        uint32_t slot = qvHandle::GetIndex(handle);
        // From here on the old handle resolves to null, even before the slot is reused.
        ctx->m_Buffers[slot] = 0;
        // Keeps the rule that no free slot lies below the hint: with the hint at 5, freeing slot 2
        // moves it to 2, and freeing slot 9 leaves it.
        if (slot < ctx->m_FirstFreeCandidate)
            ctx->m_FirstFreeCandidate = slot;
        qvMemory::AlignedFree(buffer);
    }

    // Copies all elements of src to the start of dst. Both need the same streams in the same
    // order, because the data is copied as raw bytes; dst may be larger, and its remaining
    // elements keep their values.
    Result Copy(HBuffer dst_handle, HBuffer src_handle)
    {
        Buffer* dst = GetBuffer(dst_handle);
        Buffer* src = GetBuffer(src_handle);
        if (dst == 0 || src == 0)
            return RESULT_BUFFER_INVALID;
        if (dst->m_NumStreams != src->m_NumStreams)
            return RESULT_STREAM_COUNT_MISMATCH;

        for (uint32_t i = 0; i < src->m_NumStreams; ++i)
        {
            const Stream* s = &src->m_Streams[i];
            const Stream* d = &dst->m_Streams[i];
            if (s->m_Name != d->m_Name || s->m_Offset != d->m_Offset || s->m_ValueType != d->m_ValueType || s->m_ValueCount != d->m_ValueCount)
            {
                qvLogError("Stream mismatch: src(name: %s, offset: %u, type: %s, count: %u) != dst(name: %s, offset: %u, type: %s, count: %u)",
                    qvHashReverseSafe64(s->m_Name), s->m_Offset, GetValueTypeString((ValueType)s->m_ValueType), s->m_ValueCount,
                    qvHashReverseSafe64(d->m_Name), d->m_Offset, GetValueTypeString((ValueType)d->m_ValueType), d->m_ValueCount);
                return RESULT_STREAM_MISMATCH;
            }
        }

        if (src->m_Count > dst->m_Count)
            return RESULT_BUFFER_SIZE_ERROR;
        // Checked before the copy, so data from or into an already overrun buffer is refused.
        if (!IsGuardIntact(dst) || !IsGuardIntact(src))
            return RESULT_GUARD_INVALID;

        memcpy(dst->m_Data, src->m_Data, (size_t)src->m_Count * src->m_Stride);
        return RESULT_OK;
    }

    // Checks both the handle and the guard, telling a stale handle from an overrun buffer;
    // IsBufferValid folds the two into false.
    Result ValidateBuffer(HBuffer handle)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        return IsGuardIntact(buffer) ? RESULT_OK : RESULT_GUARD_INVALID;
    }

    bool IsBufferValid(HBuffer handle)
    {
        return ValidateBuffer(handle) == RESULT_OK;
    }

    // Gives direct access to all the interleaved data. The block still owns the memory, so the
    // pointer dies with the buffer. The 32-bit size cannot overflow because Create limits the
    // whole block to that range.
    Result GetBytes(HBuffer handle, void** out_bytes, uint32_t* out_size)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        if (!IsGuardIntact(buffer))
            return RESULT_GUARD_INVALID;
        *out_bytes = buffer->m_Data;
        *out_size = buffer->m_Count * buffer->m_Stride;
        return RESULT_OK;
    }

    Result GetCount(HBuffer handle, uint32_t* out_count)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        *out_count = buffer->m_Count;
        return RESULT_OK;
    }

    // Zero means an invalid handle, since Create refuses elements of size zero.
    uint32_t GetStructSize(HBuffer handle)
    {
        Buffer* buffer = GetBuffer(handle);
        return buffer ? buffer->m_Stride : 0;
    }

    Result GetNumStreams(HBuffer handle, uint32_t* out_num_streams)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        *out_num_streams = buffer->m_NumStreams;
        return RESULT_OK;
    }

    // Returns a pointer to the stream's values in the first element. Step by out_stride to reach
    // the next element; the last three outputs may be null.
    Result GetStream(HBuffer handle, qvHashId stream_name, void** out_stream, uint32_t* out_count,
                     uint32_t* out_components, uint32_t* out_stride)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, stream_name);
        if (stream == 0)
            return RESULT_STREAM_MISSING;
        if (!IsGuardIntact(buffer))
            return RESULT_GUARD_INVALID;

        *out_stream = (uint8_t*)buffer->m_Data + stream->m_Offset;
        if (out_count)
            *out_count = buffer->m_Count;
        if (out_components)
            *out_components = stream->m_ValueCount;
        // Counted in values of the stream's type, not bytes: with 16-byte elements, a float32
        // stream steps by 4 and a uint8 stream by 16. The division is exact because elements are
        // padded to a multiple of the largest value size.
        if (out_stride)
            *out_stride = buffer->m_Stride / GetSizeForValueType((ValueType)stream->m_ValueType);
        return RESULT_OK;
    }

    Result GetStreamType(HBuffer handle, qvHashId stream_name, ValueType* out_type, uint32_t* out_components)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, stream_name);
        if (stream == 0)
            return RESULT_STREAM_MISSING;
        *out_type = (ValueType)stream->m_ValueType;
        *out_components = stream->m_ValueCount;
        return RESULT_OK;
    }

    // Indices follow the order of the declarations given to Create, so counting up to
    // GetNumStreams visits every stream.
    Result GetStreamName(HBuffer handle, uint32_t index, qvHashId* out_stream_name)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        if (index >= buffer->m_NumStreams)
            return RESULT_STREAM_MISSING;
        *out_stream_name = buffer->m_Streams[index].m_Name;
        return RESULT_OK;
    }

    // The offset is in bytes, unlike the stride from GetStream.
    Result GetStreamOffset(HBuffer handle, uint32_t index, uint32_t* out_offset)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        if (index >= buffer->m_NumStreams)
            return RESULT_STREAM_MISSING;
        *out_offset = buffer->m_Streams[index].m_Offset;
        return RESULT_OK;
    }

    // Requires an exact match of type and component count. Here RESULT_STREAM_COUNT_MISMATCH
    // refers to components per element, whereas Copy uses it for the number of streams.
    Result ValidateStream(HBuffer handle, qvHashId stream_name, ValueType type, uint8_t components)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, stream_name);
        if (stream == 0)
            return RESULT_STREAM_MISSING;
        if (stream->m_ValueType != (uint8_t)type)
            return RESULT_STREAM_TYPE_MISMATCH;
        if (stream->m_ValueCount != components)
            return RESULT_STREAM_COUNT_MISMATCH;
        return RESULT_OK;
    }

    Result GetContentVersion(HBuffer handle, uint32_t* out_version)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        *out_version = buffer->m_ContentVersion;
        return RESULT_OK;
    }

    // Writes made through pointers from GetBytes or GetStream cannot be seen here, so whoever
    // makes them has to call this for consumers to notice.
    Result UpdateContentVersion(HBuffer handle)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        ++buffer->m_ContentVersion;
        return RESULT_OK;
    }

    Result SetContentVersion(HBuffer handle, uint32_t version)
    {
        Buffer* buffer = GetBuffer(handle);
        if (buffer == 0)
            return RESULT_BUFFER_INVALID;
        buffer->m_ContentVersion = version;
        return RESULT_OK;
    }
}
