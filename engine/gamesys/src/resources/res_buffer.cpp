// The "bufferc" resource. Every stream of the buffer_desc becomes one stream of a base-library
// buffer, its values copied from the message's repeated field of the stream's value type and
// narrowed to the stream's width. The message is checked where it enters: a value type outside
// the enumeration, a component count outside 1..255 or more streams than a buffer holds make it
// invalid data. Streams of unequal length are not: the missing values become zeros, each with an
// error line.
//
// A recreate builds the new buffer beside the old one and swaps only when the build succeeded, so
// a broken file leaves the resource as it was. The new buffer continues from the old one's
// content version, one higher: meshes comparing versions then see the change even when the old
// buffer had been changed at run time before.

#include "resources/res_buffer.h"

#include <string.h>

#include <qvsdk/qvlib/log.h>

#include "gamesys/proto/buffer_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Streams a base-library buffer can hold (its stream count is 8 bits).
    static const uint32_t MAX_STREAM_COUNT = 255;

    // Preload and recreate both parse through here, so both hand the same failure code to the
    // loader. On success the message belongs to the caller, which either frees it with FreeMessage
    // or stores it in the record.
    static qvResource::Result LoadBufferDesc(const char* path, const void* buffer, uint32_t buffer_size,
                                             qvBufferQDF::BufferDesc** out_desc)
    {
        return LoadResourceMessage(path, buffer, buffer_size, qvBufferQDF::BufferDesc::m_QDFDescriptor,
                                   qvResource::RESULT_QDF_ERROR, (void**)out_desc);
    }

    // The source field of a stream by its value type, as values and a count.
    struct StreamValues
    {
        // Borrowed from the message, not copied, so it is valid only as long as the message is.
        const void* m_Data;
        // Counts single values, not elements: 12 values of a three-component stream are 4
        // elements.
        uint32_t    m_Count;
    };

    static bool GetStreamValues(const qvBufferQDF::StreamDesc& stream, StreamValues* out)
    {
        // The field chosen here fixes the source type that CopyStreamValues casts to, so the two
        // switches have to change together. The 8, 16 and 32 bit integers share one 32-bit field
        // per signedness; the 64-bit integers and the floats have fields of their own.
        switch ((qvBuffer::ValueType)stream.m_ValueType)
        {
            case qvBuffer::VALUE_TYPE_UINT8:
            case qvBuffer::VALUE_TYPE_UINT16:
            case qvBuffer::VALUE_TYPE_UINT32:
                *out = {stream.m_Ui.m_Data, stream.m_Ui.m_Count};
                return true;
            case qvBuffer::VALUE_TYPE_UINT64:
                *out = {stream.m_Ui64.m_Data, stream.m_Ui64.m_Count};
                return true;
            case qvBuffer::VALUE_TYPE_INT8:
            case qvBuffer::VALUE_TYPE_INT16:
            case qvBuffer::VALUE_TYPE_INT32:
                *out = {stream.m_I.m_Data, stream.m_I.m_Count};
                return true;
            case qvBuffer::VALUE_TYPE_INT64:
                *out = {stream.m_I64.m_Data, stream.m_I64.m_Count};
                return true;
            case qvBuffer::VALUE_TYPE_FLOAT32:
                *out = {stream.m_F.m_Data, stream.m_F.m_Count};
                return true;
            // The output stays untouched here, and BuildBuffer turns the false into invalid data.
            default:
                return false;
        }
    }

    // One copy per value type: the same walk over elements and components, differing in the
    // source field's type and the stored width (the low bits are kept).
    template <typename DST, typename SRC>
    static void CopyStream(DST* dst, uint32_t stride, uint32_t count, uint32_t components, const SRC* src,
                           uint32_t src_count)
    {
        // The stride counts values of DST, not bytes, while the source is tightly packed. With a
        // stride of 8 and 3 components, component 1 of element 2 goes from src[7] to dst[17]; if
        // the source held only 7 values, dst[17] would become 0.
        for (uint32_t e = 0; e < count; ++e)
        {
            for (uint32_t c = 0; c < components; ++c)
            {
                // The product is taken in 64 bits because the element count comes from the longest
                // stream, not from this one: 20,000,000 elements of 255 components pass the 32-bit
                // range. A wrapped index would pass the test below and copy a wrong value.
                uint64_t index = (uint64_t)e * components + c;
                if (index < src_count)
                {
                    // A value too large for the stored type is not reported: 300 in a uint8 stream
                    // is stored as 44.
                    dst[(size_t)e * stride + c] = (DST)src[index];
                }
                else
                {
                    dst[(size_t)e * stride + c] = 0;
                    qvLogError("Trying to get stream data outside of input QDF array.");
                }
            }
        }
    }

    static bool CopyStreamValues(qvBuffer::ValueType type, void* dst, uint32_t stride, uint32_t count,
                                 uint32_t components, const StreamValues& values)
    {
        // The destination type follows the stream's value type, the source type the message field:
        // a uint8 stream is read as uint32_t values. A wrong source cast would still compile,
        // since both pointers arrive untyped.
        switch (type)
        {
            case qvBuffer::VALUE_TYPE_UINT8:
                CopyStream((uint8_t*)dst, stride, count, components, (const uint32_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_UINT16:
                CopyStream((uint16_t*)dst, stride, count, components, (const uint32_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_UINT32:
                CopyStream((uint32_t*)dst, stride, count, components, (const uint32_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_UINT64:
                CopyStream((uint64_t*)dst, stride, count, components, (const uint64_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_INT8:
                CopyStream((int8_t*)dst, stride, count, components, (const int32_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_INT16:
                CopyStream((int16_t*)dst, stride, count, components, (const int32_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_INT32:
                CopyStream((int32_t*)dst, stride, count, components, (const int32_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_INT64:
                CopyStream((int64_t*)dst, stride, count, components, (const int64_t*)values.m_Data, values.m_Count);
                return true;
            case qvBuffer::VALUE_TYPE_FLOAT32:
                CopyStream((float*)dst, stride, count, components, (const float*)values.m_Data, values.m_Count);
                return true;
            // BuildBuffer has already refused the types GetStreamValues does not know, so this is
            // reached only when a type is added there and not here.
            default:
                qvLogError("Could not build stream data of unknown type.");
                return false;
        }
    }

    // The buffer of a message, or handle 0 for a message without streams. False, with nothing
    // made, for invalid data.
    static bool BuildBuffer(const char* path, const qvBufferQDF::BufferDesc* desc, qvBuffer::HBuffer* out_buffer,
                            uint32_t* out_element_count)
    {
        *out_buffer = 0;
        *out_element_count = 0;
        uint32_t stream_count = desc->m_Streams.m_Count;
        // An empty stream list is a success, so callers have to test the handle before they use
        // the buffer.
        if (stream_count == 0)
            return true;
        // This has to come before the declarations are filled, as their array has a fixed size,
        // and before the count is narrowed to 8 bits for Create, where 256 would become 0.
        if (stream_count > MAX_STREAM_COUNT)
        {
            qvLogError("The buffer %s has %u streams, more than %u.", path, stream_count, MAX_STREAM_COUNT);
            return false;
        }

        qvBuffer::StreamDeclaration decl[MAX_STREAM_COUNT];
        uint32_t element_count = 0;
        // The first pass checks every stream and finds the element count. Nothing is allocated
        // yet, so its failures can simply return.
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const qvBufferQDF::StreamDesc& stream = desc->m_Streams.m_Data[i];
            StreamValues values = {0, 0};
            // The unsigned cast lets one comparison refuse negative values as well: -1 becomes
            // 4294967295. GetStreamValues then refuses a type inside the range that has no source
            // field.
            if ((uint32_t)stream.m_ValueType >= qvBuffer::MAX_VALUE_TYPE_COUNT || !GetStreamValues(stream, &values))
            {
                qvLogError("Could not build stream data of unknown type.");
                qvLogError("The stream %u of the buffer %s has the value type %d.", i, path, (int)stream.m_ValueType);
                return false;
            }
            // Zero would divide by zero below, and 256 would become 0 in the 8-bit count of the
            // declaration.
            if (stream.m_ValueCount == 0 || stream.m_ValueCount > 255)
            {
                qvLogError("The stream %u of the buffer %s has %u components per element; 1 to 255 are possible.", i,
                           path, stream.m_ValueCount);
                return false;
            }
            decl[i].m_Name = qvHashString64(stream.m_Name);
            decl[i].m_Type = (qvBuffer::ValueType)stream.m_ValueType;
            decl[i].m_Count = (uint8_t)stream.m_ValueCount;
            // The division drops a trailing partial element: 10 values with 3 components count as
            // 3 elements. The tenth value is still copied when a longer stream gives the buffer a
            // fourth element, whose other two components become zeros.
            uint32_t stream_elements = values.m_Count / stream.m_ValueCount;
            // The longest stream sets the length for all. With 12 values of 3 components and 6
            // values of 2, the buffer gets 4 elements, and the second stream's last element is two
            // zeros with two error lines.
            if (stream_elements > element_count)
                element_count = stream_elements;
        }

        qvBuffer::HBuffer buffer = 0;
        // The element count is 0 when streams are declared but none holds a whole element.
        qvBuffer::Result result = qvBuffer::Create(element_count, decl, (uint8_t)stream_count, &buffer);
        if (result != qvBuffer::RESULT_OK)
        {
            qvLogError("Unable to create buffer (%d)", (int)result);
            return false;
        }

        // The second pass copies the values. From here the buffer exists, so each failure has to
        // destroy it before returning.
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const qvBufferQDF::StreamDesc& stream = desc->m_Streams.m_Data[i];
            void* data = 0;
            uint32_t count = 0, components = 0, stride = 0;
            // The stream is looked up by the name hash declared above; the component count and
            // stride used for copying are the ones the buffer reports.
            if (qvBuffer::GetStream(buffer, decl[i].m_Name, &data, &count, &components, &stride) != qvBuffer::RESULT_OK)
            {
                qvLogError("Could not get raw bytes from buffer resource.");
                qvBuffer::Destroy(buffer);
                return false;
            }
            StreamValues values = {0, 0};
            // The result needs no test: the first pass made the same call on the same stream and
            // refused the message if it failed.
            GetStreamValues(stream, &values);
            if (!CopyStreamValues(decl[i].m_Type, data, stride, count, components, values))
            {
                qvBuffer::Destroy(buffer);
                return false;
            }
        }
        *out_buffer = buffer;
        *out_element_count = element_count;
        // The outputs are set only after every stream is copied, so a failed build leaves them at
        // 0.
        return true;
    }

    qvResource::Result ResBufferPreload(const qvResource::ResourcePreloadParams* params)
    {
        // Only the message is made here; the buffer is built in the create step, which receives
        // the message through the preload data.
        qvBufferQDF::BufferDesc* desc = 0;
        qvResource::Result result = LoadBufferDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        *params->m_PreloadData = desc;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResBufferCreate(const qvResource::ResourceCreateParams* params)
    {
        // The record takes over the preloaded message, and ResBufferDestroy or a later recreate
        // frees it.
        qvBufferQDF::BufferDesc* desc = (qvBufferQDF::BufferDesc*)params->m_PreloadData;
        BufferResource* resource = new BufferResource();
        // Zeroing also gives a resource without streams its version of 0, since the version is
        // read only from a real buffer.
        memset((void*)resource, 0, sizeof(*resource));
        resource->m_BufferDesc = desc;
        resource->m_NameHash = qvHashString64(params->m_Filename);
        if (!BuildBuffer(params->m_Filename, desc, &resource->m_Buffer, &resource->m_ElementCount))
        {
            // The record has not been set as the resource yet, so both it and the message have to
            // be freed here.
            qvQDF::FreeMessage(desc);
            delete resource;
            return qvResource::RESULT_INVALID_DATA;
        }
        if (resource->m_Buffer != 0)
            qvBuffer::GetContentVersion(resource->m_Buffer, &resource->m_Version);
        params->m_Resource->SetResource(resource);
        // The reported size is the record plus the element data: 100 elements of 20 bytes add
        // 2000. Without a buffer the element count is 0, and so is the product.
        params->m_Resource->SetResourceSize(sizeof(*resource) + resource->m_ElementCount *
                                                                  qvBuffer::GetStructSize(resource->m_Buffer));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResBufferDestroy(const qvResource::ResourceDestroyParams* params)
    {
        BufferResource* resource = (BufferResource*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(resource->m_BufferDesc);
        // A resource built from a message without streams has no buffer to destroy.
        if (resource->m_Buffer != 0)
            qvBuffer::Destroy(resource->m_Buffer);
        delete resource;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResBufferRecreate(const qvResource::ResourceRecreateParams* params)
    {
        // The path serves the messages of loading and building; params->m_Filename itself may be
        // null, as the test further down allows for.
        const char* path = GetRecreatePath(params);
        qvBufferQDF::BufferDesc* desc = 0;
        qvResource::Result result = LoadBufferDesc(path, params->m_Buffer, params->m_BufferSize, &desc);
        if (result != qvResource::RESULT_OK)
            return result;
        qvBuffer::HBuffer buffer = 0;
        uint32_t element_count = 0;
        // Both failure exits come before the live record is touched, and this one has only the new
        // message to free.
        if (!BuildBuffer(path, desc, &buffer, &element_count))
        {
            qvQDF::FreeMessage(desc);
            return qvResource::RESULT_INVALID_DATA;
        }

        // The record stays at its address and only its fields change, so users holding the pointer
        // reach the new buffer through it. A buffer handle they copied earlier is no longer valid.
        BufferResource* resource = (BufferResource*)params->m_Resource->GetResource();
        uint32_t old_version = resource->m_Version;
        if (resource->m_Buffer != 0)
        {
            // The live version is read before the old buffer is destroyed, because the stored one
            // may lag behind it. The stored one serves only when there was no buffer.
            qvBuffer::GetContentVersion(resource->m_Buffer, &old_version);
            qvBuffer::Destroy(resource->m_Buffer);
        }
        qvQDF::FreeMessage(resource->m_BufferDesc);
        resource->m_BufferDesc = desc;
        resource->m_Buffer = buffer;
        resource->m_ElementCount = element_count;
        // Without a file name the old hash, and with it the key for sharing vertex buffers, stays.
        if (params->m_Filename)
            resource->m_NameHash = qvHashString64(params->m_Filename);
        if (buffer != 0)
        {
            // If the old buffer was at 7 while the record still said 5, the new buffer is set to 7
            // and raised to 8, and the record stores 8. Starting from 5 would give 6, a version
            // that users may have seen already.
            qvBuffer::SetContentVersion(buffer, old_version);
            qvBuffer::UpdateContentVersion(buffer);
            qvBuffer::GetContentVersion(buffer, &resource->m_Version);
        }
        else
        {
            // With no buffer to carry the version, the record counts on alone, and a later reload
            // with streams continues from here.
            resource->m_Version = old_version + 1;
        }
        params->m_Resource->SetResourceSize(sizeof(*resource) + element_count * qvBuffer::GetStructSize(buffer));
        return qvResource::RESULT_OK;
    }
}
