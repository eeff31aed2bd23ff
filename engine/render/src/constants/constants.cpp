/*
 * Stores shader constants in two forms: single constant objects, each owning a 16-byte aligned
 * block of vectors, and buffers that hold many constants by name hash. A named buffer pairs a hash
 * table with one packed vector array, and a table entry records where its run of values starts and
 * how long it is. Setting a name overwrites its run in place, or removes it and appends a new one
 * when the length differs. Applying a buffer walks the table and sends the runs to the locations
 * the material has for their names.
 */
#include <string.h>

#include <qvlib/memory.h>
#include <qvsdk/qvlib/assert.h>

#include "constants/constants_private.h"
#include "material/material_private.h"

namespace qvRender
{
    // Starting room, not a limit: SetNamedConstant enlarges the table when it is full.
    static const uint32_t NAMED_CONSTANT_BUCKETS = 9;
    static const uint32_t NAMED_CONSTANT_CAPACITY = 16;

    // Constants ---------------------------------------------------------------------------------

    HConstant NewConstant(qvHashId name_hash)
    {
        Constant* constant = new Constant();
        constant->m_Values = 0;
        constant->m_NameHash = name_hash;
        constant->m_Type = CONSTANT_TYPE_USER;
        // Stays -1 until SetConstantLocation gives the constant a location.
        constant->m_Location = -1;
        constant->m_NumValues = 0;
        return constant;
    }

    void DeleteConstant(HConstant constant)
    {
        // The block is owned by the constant and came from AlignedMalloc, so it needs the matching
        // aligned free.
        qvMemory::AlignedFree(constant->m_Values);
        delete constant;
    }

    // Allocates only when count exceeds the current count, not the largest one ever held: after 4
    // values and then 1, setting 3 allocates again. If allocation fails, the constant keeps its
    // old values and count. The source must not overlap the constant's own block, which is freed
    // before the copy when it grows.
    Result SetConstantValues(HConstant constant, const qvVMath::Vector4* values, uint32_t count)
    {
        // m_NumValues holds 16 bits, so a larger count would be cut off by the cast below.
        QV_ASSERT(count <= 0xffff);
        if (count > constant->m_NumValues)
        {
            void* block = 0;
            if (qvMemory::AlignedMalloc(&block, 16, count * (uint32_t)sizeof(qvVMath::Vector4)) != qvMemory::RESULT_OK)
                return RESULT_OUT_OF_RESOURCES;
            qvMemory::AlignedFree(constant->m_Values);
            constant->m_Values = (qvVMath::Vector4*)block;
        }
        if (count > 0)
            memcpy((void*)constant->m_Values, (const void*)values, count * sizeof(qvVMath::Vector4));
        constant->m_NumValues = (uint16_t)count;
        return RESULT_OK;
    }

    // Hands out the constant's own array, so the pointer dies with the next growing
    // SetConstantValues. It is null until a non-empty set, and remains non-null with a count of 0
    // when the values are later set to none.
    qvVMath::Vector4* GetConstantValues(HConstant constant, uint32_t* out_count)
    {
        *out_count = constant->m_NumValues;
        return constant->m_Values;
    }

    qvHashId GetConstantName(HConstant constant)
    {
        return constant->m_NameHash;
    }

    void SetConstantName(HConstant constant, qvHashId name_hash)
    {
        constant->m_NameHash = name_hash;
    }

    int32_t GetConstantLocation(HConstant constant)
    {
        return constant->m_Location;
    }

    void SetConstantLocation(HConstant constant, int32_t location)
    {
        constant->m_Location = location;
    }

    ConstantType GetConstantType(HConstant constant)
    {
        return (ConstantType)constant->m_Type;
    }

    void SetConstantType(HConstant constant, ConstantType type)
    {
        constant->m_Type = type;
    }

    // Named constant buffers ------------------------------------------------------------------------

    HNamedConstantBuffer NewNamedConstantBuffer()
    {
        NamedConstantBuffer* buffer = new NamedConstantBuffer();
        buffer->m_Constants.SetCapacity(NAMED_CONSTANT_BUCKETS, NAMED_CONSTANT_CAPACITY);
        return buffer;
    }

    void DeleteNamedConstantBuffer(HNamedConstantBuffer buffer)
    {
        delete buffer;
    }

    void ClearNamedConstantBuffer(HNamedConstantBuffer buffer)
    {
        // Both go together, since an entry left behind would index into an emptied array.
        buffer->m_Constants.Clear();
        buffer->m_Values.SetSize(0);
    }

    struct ShiftContext
    {
        uint32_t m_RemovedIndex;
        uint32_t m_RemovedCount;
    };

    static void ShiftValueIndex(ShiftContext* context, const uint64_t* key, NamedConstantValue* value)
    {
        (void)key;
        // Runs before the gap stay put. With A at 0 (2 values), B at 2 (3 values) and C at 5 (1
        // value), removing B turns C's index into 5 - 3 = 2 and leaves A at 0.
        if (value->m_ValueIndex > context->m_RemovedIndex)
            value->m_ValueIndex -= context->m_RemovedCount;
    }

    // Takes the name's run out of the packed value array and renumbers the runs after it.
    static void RemoveNamedConstant(HNamedConstantBuffer buffer, qvHashId name_hash, const NamedConstantValue& value)
    {
        qvArray<qvVMath::Vector4>& values = buffer->m_Values;
        const uint32_t index = value.m_ValueIndex;
        const uint32_t count = value.m_NumValues;
        // Values behind the removed run. They are moved with memmove because source and
        // destination overlap when the tail is longer than the run.
        const uint32_t tail = values.Size() - (index + count);
        if (tail > 0)
            memmove((void*)&values[index], (const void*)(values.Begin() + index + count), tail * sizeof(qvVMath::Vector4));
        values.SetSize(values.Size() - count);
        buffer->m_Constants.Erase(name_hash);
        ShiftContext context = {index, count};
        buffer->m_Constants.Iterate(ShiftValueIndex, &context);
    }

    // The values are copied in. A changed count moves the name's run to the end of the array and
    // shifts the runs behind the old one, so pointers from GetNamedConstant do not outlast such a
    // call, and values must not point into this buffer.
    void SetNamedConstant(HNamedConstantBuffer buffer, qvHashId name_hash, const qvVMath::Vector4* values,
                          uint32_t count)
    {
        qvHashTable<uint64_t, NamedConstantValue>& table = buffer->m_Constants;
        NamedConstantValue* existing = table.Get(name_hash);
        if (existing)
        {
            if (existing->m_NumValues == count)
            {
                if (count > 0)
                    memcpy((void*)&buffer->m_Values[existing->m_ValueIndex], (const void*)values,
                           count * sizeof(qvVMath::Vector4));
                return;
            }
            // existing points at a table entry that the call erases, so the removal works from a
            // copy.
            NamedConstantValue old = *existing;
            RemoveNamedConstant(buffer, name_hash, old);
        }

        if (table.Full())
        {
            // The first growth goes from 16 entries to 24 buckets and 48 entries.
            const uint32_t capacity = table.Capacity();
            table.SetCapacity(capacity + 8, 2 * (capacity + 8));
        }
        qvArray<qvVMath::Vector4>& packed = buffer->m_Values;
        // Grows by just the shortfall: with room for 1 and 4 to add, the capacity rises by 3.
        if (packed.Remaining() < count)
            packed.OffsetCapacity((int32_t)(count - packed.Remaining()));

        NamedConstantValue value;
        value.m_NameHash = name_hash;
        // Read before the push, so it is the index of the first value appended.
        value.m_ValueIndex = packed.Size();
        value.m_NumValues = count;
        packed.PushArray(values, count);
        table.Put(name_hash, value);
    }

    void SetNamedConstants(HNamedConstantBuffer buffer, HConstant* constants, uint32_t count)
    {
        // When two constants share a name hash, the later one wins.
        for (uint32_t i = 0; i < count; ++i)
            SetNamedConstant(buffer, constants[i]->m_NameHash, constants[i]->m_Values, constants[i]->m_NumValues);
    }

    bool GetNamedConstant(HNamedConstantBuffer buffer, qvHashId name_hash, qvVMath::Vector4** out_values,
                          uint32_t* out_count)
    {
        // For an unknown name the outputs are left untouched; otherwise the caller gets a pointer
        // into the shared array, not a copy.
        NamedConstantValue* value = buffer->m_Constants.Get(name_hash);
        if (!value)
            return false;
        *out_values = buffer->m_Values.Begin() + value->m_ValueIndex;
        *out_count = value->m_NumValues;
        return true;
    }

    uint32_t GetNamedConstantCount(HNamedConstantBuffer buffer)
    {
        return buffer->m_Constants.Size();
    }

    struct ApplyContext
    {
        qvGraphics::HContext m_GraphicsContext;
        HMaterial            m_Material;
        const qvVMath::Vector4* m_Values;
    };

    static void ApplyNamedValue(ApplyContext* context, const uint64_t* key, NamedConstantValue* value)
    {
        const int32_t* location = context->m_Material->m_NameHashToLocation.Get(*key);
        if (!location)
            return;
        qvGraphics::SetConstantV4(context->m_GraphicsContext, (const float*)(context->m_Values + value->m_ValueIndex),
                                  value->m_NumValues, *location);
    }

    void ApplyNamedConstantBuffer(HRenderContext render_context, HMaterial material, HNamedConstantBuffer buffer)
    {
        ApplyContext context;
        context.m_GraphicsContext = GetGraphicsContext(render_context);
        context.m_Material = material;
        // Read once for the whole walk, so the buffer must not change until Iterate returns.
        context.m_Values = buffer->m_Values.Begin();
        buffer->m_Constants.Iterate(ApplyNamedValue, &context);
    }
}
