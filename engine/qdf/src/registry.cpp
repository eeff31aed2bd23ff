// The descriptor registry: a list linked by the generated registrars before main, and the
// name-hash table built from it once at start-up.

#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/log.h>

#include "qdf/proto/vmath_qdf.h"
#include "qdf_private.h"

namespace qvQDF
{
    namespace
    {
        const uint32_t REGISTRY_BUCKETS = 587;
        const uint32_t REGISTRY_CAPACITY_STEP = 128;

        // Zero-initialised before any dynamic initialisation, so registrars in any translation
        // unit may link into it.
        Descriptor* g_FirstDescriptor = 0;
        qvHashTable<uint64_t, Descriptor*> g_Registry;

        // Whatever links the registry links the module's own vector-math descriptors too, whose
        // registrars a program that names none of them would otherwise leave out.
        __attribute__((used)) const SchemaFile* const g_VectorMathSchema = &QDF_SCHEMA_qdf_proto_vmath;

        // Static initialisation order across files is unspecified, and so is the order of the
        // list; same-named descriptors are therefore settled by their unique C++ names.
        bool Precedes(const Descriptor* a, const Descriptor* b)
        {
            const char* an = a->m_QualifiedName ? a->m_QualifiedName : "";
            const char* bn = b->m_QualifiedName ? b->m_QualifiedName : "";
            return strcmp(an, bn) < 0;
        }
    }

    void RegisterDescriptor(Descriptor* descriptor)
    {
        QV_ASSERT(descriptor);
        // Linking a descriptor twice would close the list into a loop.
        for (Descriptor* d = g_FirstDescriptor; d; d = d->m_Next)
            if (d == descriptor)
                return;
        descriptor->m_Next = g_FirstDescriptor;
        g_FirstDescriptor = descriptor;
    }

    void RegisterAllTypes()
    {
        g_Registry.Clear();
        for (Descriptor* d = g_FirstDescriptor; d; d = d->m_Next)
        {
            if (g_Registry.Full())
                g_Registry.SetCapacity(REGISTRY_BUCKETS, g_Registry.Capacity() + REGISTRY_CAPACITY_STEP);
            uint64_t key = qvHashString64(d->m_Name);
            Descriptor** existing = g_Registry.Get(key);
            if (!existing)
                g_Registry.Put(key, d);
            else if (strcmp((*existing)->m_Name, d->m_Name) == 0 && Precedes(d, *existing))
                *existing = d;
        }
    }

    Descriptor* GetDescriptor(const char* name)
    {
        return GetDescriptorFromHash(qvHashString64(name));
    }

    Descriptor* GetDescriptorFromHash(uint64_t name_hash)
    {
        Descriptor** d = g_Registry.Get(name_hash);
        return d ? *d : 0;
    }

    int32_t GetEnumValue(const EnumDescriptor* descriptor, const char* name)
    {
        QV_ASSERT(descriptor);
        QV_ASSERT(name);
        for (uint32_t i = 0; i < descriptor->m_EnumValueCount; ++i)
        {
            if (strcmp(descriptor->m_EnumValues[i].m_Name, name) == 0)
                return descriptor->m_EnumValues[i].m_Value;
        }
        qvLogError("Unknown enum value '%s' in enum '%s'", name, descriptor->m_Name);
        QV_ASSERT(false && "Unknown enum value");
        return 0;
    }

    const char* GetEnumName(const EnumDescriptor* descriptor, int32_t value)
    {
        QV_ASSERT(descriptor);
        for (uint32_t i = 0; i < descriptor->m_EnumValueCount; ++i)
        {
            if (descriptor->m_EnumValues[i].m_Value == value)
                return descriptor->m_EnumValues[i].m_Name;
        }
        return 0;
    }

    const FieldDescriptor* FindField(const Descriptor* descriptor, uint32_t number, uint32_t* out_index)
    {
        QV_ASSERT(descriptor);
        for (uint32_t i = 0; i < descriptor->m_FieldCount; ++i)
        {
            if (descriptor->m_Fields[i].m_Number == number)
            {
                if (out_index)
                    *out_index = i;
                return &descriptor->m_Fields[i];
            }
        }
        return 0;
    }

    bool IsSupportedType(uint32_t type)
    {
        switch (type)
        {
        case TYPE_DOUBLE:
        case TYPE_FLOAT:
        case TYPE_INT64:
        case TYPE_UINT64:
        case TYPE_INT32:
        case TYPE_BOOL:
        case TYPE_STRING:
        case TYPE_MESSAGE:
        case TYPE_BYTES:
        case TYPE_UINT32:
        case TYPE_ENUM:
            return true;
        default:
            return false;
        }
    }

    const char* ResultToString(Result result)
    {
        switch (result)
        {
        case RESULT_OK: return "RESULT_OK";
        case RESULT_WIRE_FORMAT_ERROR: return "RESULT_WIRE_FORMAT_ERROR";
        case RESULT_IO_ERROR: return "RESULT_IO_ERROR";
        case RESULT_VERSION_MISMATCH: return "RESULT_VERSION_MISMATCH";
        case RESULT_MISSING_REQUIRED: return "RESULT_MISSING_REQUIRED";
        case RESULT_OUT_OF_MEMORY: return "RESULT_OUT_OF_MEMORY";
        case RESULT_INTERNAL_ERROR: return "RESULT_INTERNAL_ERROR";
        }
        return "RESULT_UNKNOWN";
    }
}
