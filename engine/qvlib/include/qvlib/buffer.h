#ifndef QVLIB_BUFFER_H
#define QVLIB_BUFFER_H

#include <stdint.h>

#include <qvlib/handle.h>
#include <qvsdk/qvlib/hash.h>

// Typed, interleaved element data for meshes, textures and scripts. A buffer is a number of
// elements, each a struct of named streams, each stream a fixed number of components of one
// value type. Buffers live in one process-wide context and are reached through versioned handles,
// so a stale handle is caught instead of reaching freed memory. Every buffer carries 16 guard
// bytes after its data, tested whenever the data is handed out. No lock: callers serialise all
// buffer calls.
namespace qvBuffer
{
    // (version << 16) | slot. Versions are never 0, so 0 is never a valid handle.
    typedef uint32_t HBuffer;

    enum ValueType
    {
        VALUE_TYPE_UINT8   = 0,
        VALUE_TYPE_UINT16  = 1,
        VALUE_TYPE_UINT32  = 2,
        VALUE_TYPE_UINT64  = 3,
        VALUE_TYPE_INT8    = 4,
        VALUE_TYPE_INT16   = 5,
        VALUE_TYPE_INT32   = 6,
        VALUE_TYPE_INT64   = 7,
        VALUE_TYPE_FLOAT32 = 8,
        MAX_VALUE_TYPE_COUNT = 9,
    };

    enum Result
    {
        RESULT_OK                    = 0,
        RESULT_GUARD_INVALID         = 1,
        RESULT_ALLOCATION_ERROR      = 2,
        RESULT_BUFFER_INVALID        = 3,
        RESULT_BUFFER_SIZE_ERROR     = 4,
        RESULT_STREAM_SIZE_ERROR     = 5,
        RESULT_STREAM_MISSING        = 6,
        RESULT_STREAM_TYPE_MISMATCH  = 7,
        RESULT_STREAM_COUNT_MISMATCH = 8,
        // Copy between buffers whose streams differ (logged). It has no text of its own:
        // GetResultString gives the unknown-result text for it.
        RESULT_STREAM_MISMATCH       = 9,
    };

    struct StreamDeclaration
    {
        qvHashId  m_Name;
        ValueType m_Type;
        // Components per element, at least 1.
        uint8_t   m_Count;
    };

    static const uint32_t GUARD_SIZE = 16;
    static const uint32_t INITIAL_SLOT_CAPACITY = 128;
    static const uint32_t SLOT_CAPACITY_STEP = 64;
    // A handle holds 16 bits of slot index.
    static const uint32_t MAX_SLOTS = qvHandle::MAX_INDEX_COUNT;

    // Creates the process-wide context; there must not be one yet.
    void NewContext();
    // Frees the context and its slot array; buffers still alive are not freed.
    void DeleteContext();

    // Element size of the declared streams, and each stream's byte offset when offsets is not
    // null. Every stream is aligned to the largest value-type size among all streams.
    Result CalcStructSize(uint32_t num_decl, const StreamDeclaration* decl, uint32_t* out_size, uint32_t* out_offsets);

    Result Create(uint32_t count, const StreamDeclaration* decl, uint8_t num_decl, HBuffer* out_buffer);
    // 0 does nothing; a stale handle is logged and frees nothing.
    void Destroy(HBuffer buffer);
    // Copies the source's elements over the first elements of the destination; both must have the
    // same streams, and the destination at least as many elements.
    Result Copy(HBuffer dst, HBuffer src);

    bool IsBufferValid(HBuffer buffer);
    Result ValidateBuffer(HBuffer buffer);

    // The element data and its size in bytes; the guard is tested first.
    Result GetBytes(HBuffer buffer, void** out_bytes, uint32_t* out_size);
    Result GetCount(HBuffer buffer, uint32_t* out_count);
    // Element size in bytes, 0 for an invalid handle.
    uint32_t GetStructSize(HBuffer buffer);
    Result GetNumStreams(HBuffer buffer, uint32_t* out_num_streams);
    // The stream's first value in element 0; stride is the step between elements counted in
    // values of the stream's type. The optional outputs may be null. The guard is tested.
    Result GetStream(HBuffer buffer, qvHashId stream_name, void** out_stream, uint32_t* out_count,
                     uint32_t* out_components, uint32_t* out_stride);
    Result GetStreamType(HBuffer buffer, qvHashId stream_name, ValueType* out_type, uint32_t* out_components);
    Result GetStreamName(HBuffer buffer, uint32_t index, qvHashId* out_stream_name);
    Result GetStreamOffset(HBuffer buffer, uint32_t index, uint32_t* out_offset);
    Result ValidateStream(HBuffer buffer, qvHashId stream_name, ValueType type, uint8_t components);

    // Consumers compare content versions to know when to upload the data again.
    Result GetContentVersion(HBuffer buffer, uint32_t* out_version);
    Result UpdateContentVersion(HBuffer buffer);
    // For a buffer that replaces another: it continues from the old one's version, so that
    // consumers comparing versions see the change. The version is 32 bits wide.
    Result SetContentVersion(HBuffer buffer, uint32_t version);

    // Bytes per component; a type outside the enumeration is an assertion and counts as 0.
    uint32_t GetSizeForValueType(ValueType type);
    const char* GetResultString(Result result);
    const char* GetValueTypeString(ValueType type);
}

#endif
