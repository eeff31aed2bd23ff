// Shader-constant overrides of drawing components, and the property and message helpers every
// component uses.
//
// A component's overrides take part in its batch key: two components batch together only when
// they override the same constants with the same values in the same order. Recomputing the key
// is what a component wants to do rarely, so the set keeps, per constant, a 32-bit hash of what it
// last stored (name and values) and raises its changed flag only when a set really changes that.
// A script that sets the same tint every frame then leaves the cached key alone.

#include "components/comp_private.h"

#include <stdarg.h>
#include <stdio.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/log.h>

namespace qvGameSystem
{
    // The constant array gains room in steps of four: 4 slots at creation, then 8, then 12 as it
    // fills.
    static const uint32_t CONSTANTS_CAPACITY_STEP = 4;
    // The hash table starts with 5 buckets and 8 entries; the step is only used by RecordContents
    // when a new name meets a full table.
    static const uint32_t VALUE_HASH_BUCKETS = 5;
    static const uint32_t VALUE_HASH_CAPACITY = 8;
    static const uint32_t VALUE_HASH_STEP = 8;

    // The override set behind the HComponentRenderConstants handle. Each constant in the array has
    // a record in the hash table, because both paths that append one end in RecordContents and
    // ClearRenderConstant drops both. Array order matters, since HashRenderConstants feeds the
    // constants to the key in that order.
    struct CompRenderConstants
    {
        // Owned; a constant is found by a linear search of its name, the first match wins.
        qvArray<qvRender::HConstant>     m_Constants;
        // Per constant name: the hash of its name followed by its values as last stored.
        qvHashTable<qvHashId, uint32_t>  m_ValueHashes;
        // Shared by the component's render objects.
        qvRender::HNamedConstantBuffer   m_ConstantBuffer;
        // A stored value or a removal changed the set since it was last hashed.
        bool                             m_Changed;
    };

    // Returns an empty set that the caller must hand to DestroyRenderConstants. The flag starts
    // lowered, so the set reports no change until a first value is stored.
    HComponentRenderConstants CreateRenderConstants()
    {
        CompRenderConstants* constants = new CompRenderConstants();
        constants->m_Constants.SetCapacity(CONSTANTS_CAPACITY_STEP);
        constants->m_ValueHashes.SetCapacity(VALUE_HASH_BUCKETS, VALUE_HASH_CAPACITY);
        constants->m_ConstantBuffer = qvRender::NewNamedConstantBuffer();
        constants->m_Changed = false;
        return constants;
    }

    // Deletes the constants, the named buffer and the set itself. Render objects filled from this
    // set still carry the buffer's handle, so they must not be drawn with it afterwards.
    void DestroyRenderConstants(HComponentRenderConstants constants)
    {
        for (uint32_t i = 0; i < constants->m_Constants.Size(); ++i)
            qvRender::DeleteConstant(constants->m_Constants[i]);
        qvRender::DeleteNamedConstantBuffer(constants->m_ConstantBuffer);
        delete constants;
    }

    // Returns the array index, or -1 when the name has no override. The index holds only until the
    // next ClearRenderConstant, which can move the last constant to another place.
    static int32_t FindConstant(HComponentRenderConstants constants, qvHashId name_hash)
    {
        for (uint32_t i = 0; i < constants->m_Constants.Size(); ++i)
        {
            if (qvRender::GetConstantName(constants->m_Constants[i]) == name_hash)
                return (int32_t)i;
        }
        return -1;
    }

    // Adds a constant without checking for an existing one, so callers must have had -1 from
    // FindConstant first; a second entry of the same name would never be found. The caller must
    // then store values and call RecordContents, which this does not do.
    static qvRender::HConstant AppendConstant(HComponentRenderConstants constants, qvHashId name_hash)
    {
        if (constants->m_Constants.Full())
            constants->m_Constants.OffsetCapacity(CONSTANTS_CAPACITY_STEP);
        qvRender::HConstant constant = qvRender::NewConstant(name_hash);
        constants->m_Constants.Push(constant);
        return constant;
    }

    // Hashes what the constant now holds and raises the flag when that differs from what was
    // recorded for its name.
    static void RecordContents(HComponentRenderConstants constants, qvRender::HConstant constant)
    {
        // The name is hashed ahead of the values, and a constant without values is hashed by its
        // name alone.
        qvHashId name_hash = qvRender::GetConstantName(constant);
        uint32_t count = 0;
        const qvVMath::Vector4* values = qvRender::GetConstantValues(constant, &count);
        qvHashState32 state;
        qvHashInit32(&state, false);
        qvHashUpdateBuffer32(&state, &name_hash, sizeof(name_hash));
        if (count > 0)
            qvHashUpdateBuffer32(&state, values, count * (uint32_t)sizeof(qvVMath::Vector4));
        uint32_t hash = qvHashFinal32(&state);

        qvHashTable<qvHashId, uint32_t>& hashes = constants->m_ValueHashes;
        const uint32_t* previous = hashes.Get(name_hash);
        // The flag is only raised here, never lowered. Storing (1, 0, 0, 1) under a new name
        // raises it; storing (1, 0, 0, 1) again gives the same hash and leaves it as it was;
        // storing (1, 0, 0, 0.5) raises it again.
        if (previous == 0 || *previous != hash)
            constants->m_Changed = true;
        // Only a new name needs a free entry, as Put replaces the hash of a known one. The pointer
        // is compared with null but not read from here on, because growing the table may move its
        // entries.
        if (previous == 0 && hashes.Full())
        {
            // The sum serves as the bucket count and its double as the entry count: a full table
            // of 8 entries grows to 16 buckets and 32 entries, the next time to 40 and 80.
            uint32_t capacity = hashes.Capacity() + VALUE_HASH_STEP;
            hashes.SetCapacity(capacity, 2 * capacity);
        }
        hashes.Put(name_hash, hash);
    }

    // Stores one vector, or one element of it when element_index is given, in the override of a
    // constant, creating the override if needed. The value is taken from var without looking at
    // its type, so the caller must have matched it to the form: a number for an element, four
    // components for a vector. SetMaterialConstant makes that check before it calls back.
    void SetRenderConstant(HComponentRenderConstants constants, qvRender::HMaterial material, qvHashId name_hash,
                           uint32_t value_index, const uint32_t* element_index, const qvGameObject::PropertyVar& var)
    {
        qvRender::HConstant constant = 0;
        qvVMath::Vector4* values = 0;
        uint32_t count = 0;
        int32_t index = FindConstant(constants, name_hash);
        // A new override starts from the material's values; it joins the set only once a value
        // has been stored in it.
        const qvVMath::Vector4 zero(0.0f);
        // The single zero vector stands in when the material's constant holds no values, so index
        // 0 can still be set.
        const qvVMath::Vector4* initial_values = &zero;
        uint32_t initial_count = 1;
        if (index >= 0)
        {
            // An existing override is edited in place. The material is not consulted, and the
            // bounds come from the override's own value count.
            constant = constants->m_Constants[(uint32_t)index];
            values = qvRender::GetConstantValues(constant, &count);
        }
        else
        {
            qvRender::HConstant material_constant = 0;
            // A name the material's program does not have is ignored without a log line, and the
            // set stays as it was.
            if (!qvRender::GetMaterialProgramConstant(material, name_hash, &material_constant))
                return;
            uint32_t material_count = 0;
            const qvVMath::Vector4* material_values = qvRender::GetConstantValues(material_constant, &material_count);
            if (material_count > 0)
            {
                initial_values = material_values;
                initial_count = material_count;
            }
            count = initial_count;
        }

        // This check comes before the append, so a rejected index leaves no new override behind.
        // With one value in the constant, index 0 passes and index 1 is logged and dropped.
        if (value_index >= count)
        {
            qvLogError("Tried to set index outside of bounds for property %s[%u]: %u", qvHashReverseSafe64(name_hash),
                       count, value_index);
            return;
        }
        if (constant == 0)
        {
            // All of the material's values are copied, not just the one being set, so the others
            // keep their look. In a constant of four vectors, setting index 2 leaves 0, 1 and 3 as
            // the material has them.
            constant = AppendConstant(constants, name_hash);
            qvRender::SetConstantValues(constant, initial_values, initial_count);
            // The pointer is fetched anew from the override, so that the write below lands in this
            // component's copy and not in the material.
            values = qvRender::GetConstantValues(constant, &count);
        }
        if (element_index)
        {
            // Only one component changes: element 1 set to 0.5 on a vector (1, 1, 1, 1) gives (1,
            // 0.5, 1, 1).
            QV_ASSERT(*element_index < 4);
            values[value_index][(int)*element_index] = (float)var.m_Number;
        }
        else
        {
            values[value_index] = qvVMath::Vector4(var.m_V4[0], var.m_V4[1], var.m_V4[2], var.m_V4[3]);
        }
        // Must follow the write, since it hashes what the constant holds at this moment.
        RecordContents(constants, constant);
    }

    // Replaces the whole list of values, whose length may differ from before. Unlike
    // SetRenderConstant it takes no material, so neither the name nor the count is checked against
    // one, and nothing is filled in from there.
    void SetRenderConstantValues(HComponentRenderConstants constants, qvHashId name_hash,
                                 const qvVMath::Vector4* values, uint32_t count)
    {
        int32_t index = FindConstant(constants, name_hash);
        qvRender::HConstant constant =
            index >= 0 ? constants->m_Constants[(uint32_t)index] : AppendConstant(constants, name_hash);
        qvRender::SetConstantValues(constant, values, count);
        RecordContents(constants, constant);
    }

    // Drops an override so that the material's value applies again. Returns false, with the flag
    // untouched, when nothing was recorded for the name, so clearing twice counts as one change.
    bool ClearRenderConstant(HComponentRenderConstants constants, qvHashId name_hash)
    {
        int32_t index = FindConstant(constants, name_hash);
        if (index >= 0)
        {
            // The handle is read before the erase because its slot is then overwritten by the last
            // constant. Clearing B from A, B, C, D leaves A, D, C, so the order that goes into the
            // key can change for the constants that remain.
            qvRender::HConstant constant = constants->m_Constants[(uint32_t)index];
            constants->m_Constants.EraseSwap((uint32_t)index);
            qvRender::DeleteConstant(constant);
        }
        if (constants->m_ValueHashes.Get(name_hash) == 0)
            return false;
        // Without this the old hash would linger, and setting the same value again after a clear
        // would be taken for no change.
        constants->m_ValueHashes.Erase(name_hash);
        constants->m_Changed = true;
        return true;
    }

    // On false the output is left unwritten. The handle stays owned by the set and is deleted by a
    // later clear or destroy, so callers must not delete or keep it past those.
    bool GetRenderConstant(HComponentRenderConstants constants, qvHashId name_hash, qvRender::HConstant* out_constant)
    {
        int32_t index = FindConstant(constants, name_hash);
        if (index < 0)
            return false;
        *out_constant = constants->m_Constants[(uint32_t)index];
        return true;
    }

    uint32_t GetRenderConstantCount(HComponentRenderConstants constants)
    {
        return constants->m_Constants.Size();
    }

    // The index must be below GetRenderConstantCount. Clearing while walking upwards would skip
    // the constant moved into the gap.
    qvRender::HConstant GetRenderConstantAt(HComponentRenderConstants constants, uint32_t index)
    {
        return constants->m_Constants[index];
    }

    // Stays true until HashRenderConstants is called; asking does not reset it.
    bool AreRenderConstantsUpdated(HComponentRenderConstants constants)
    {
        return constants->m_Changed;
    }

    // Mixes names and values into the caller's running state, so the caller can add its own key
    // parts before and after, and finishes the hash itself. The flag is lowered here, so whoever
    // calls this must keep the resulting key: the change will not be reported a second time.
    void HashRenderConstants(HComponentRenderConstants constants, qvHashState32* state)
    {
        for (uint32_t i = 0; i < constants->m_Constants.Size(); ++i)
        {
            qvRender::HConstant constant = constants->m_Constants[i];
            qvHashId name_hash = qvRender::GetConstantName(constant);
            uint32_t count = 0;
            const qvVMath::Vector4* values = qvRender::GetConstantValues(constant, &count);
            qvHashUpdateBuffer32(state, &name_hash, sizeof(name_hash));
            if (count > 0)
                qvHashUpdateBuffer32(state, values, count * (uint32_t)sizeof(qvVMath::Vector4));
        }
        constants->m_Changed = false;
    }

    // Rebuilds the shared buffer from the current set and attaches it. As the component's render
    // objects share one buffer, refilling it for one changes what the others refer to.
    void FillRenderObjectConstants(qvRender::RenderObject* render_object, HComponentRenderConstants constants)
    {
        render_object->m_ConstantBuffer = constants->m_ConstantBuffer;
        // Clearing first removes constants that have left the set since the last fill; setting
        // alone would leave them in the buffer. An empty set therefore ends up with an attached
        // but empty buffer.
        qvRender::ClearNamedConstantBuffer(constants->m_ConstantBuffer);
        if (constants->m_Constants.Size() > 0)
            qvRender::SetNamedConstants(constants->m_ConstantBuffer, constants->m_Constants.Begin(),
                                        constants->m_Constants.Size());
    }

    // Material constants as properties ----------------------------------------------------------

    static void SetDescValue(qvGameObject::PropertyDesc* desc, qvVMath::Vector4* value, int32_t element_index,
                             bool point_at_value)
    {
        // A negative element index stands for the whole vector. Otherwise it picks one component,
        // so index 2 reports z and, if wanted, a pointer to z.
        if (element_index < 0)
        {
            desc->m_Variant = qvGameObject::PropertyVar(*value);
            desc->m_ValuePtr = point_at_value ? &value->x : 0;
        }
        else
        {
            desc->m_Variant = qvGameObject::PropertyVar((*value)[element_index]);
            desc->m_ValuePtr = point_at_value ? &(*value)[element_index] : 0;
        }
    }

    // Reads a constant or one of its elements, asking the component for an override first and
    // falling back on the material. An override decides alone: an index beyond its count is an
    // invalid index even if the material has a value there.
    qvGameObject::PropertyResult GetMaterialConstant(qvRender::HMaterial material, qvHashId property_id,
                                                     uint32_t value_index, qvGameObject::PropertyDesc* out_desc,
                                                     bool use_value_ptr, CompGetConstantCallback callback,
                                                     void* user_data)
    {
        qvHashId constant_id = 0;
        const qvHashId* element_ids = 0;
        int32_t element_index = -1;
        uint16_t num_values = 0;
        if (!qvRender::GetMaterialProgramConstantInfo(material, property_id, &constant_id, &element_ids,
                                                      &element_index, &num_values))
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;

        qvRender::HConstant override_constant = 0;
        bool overridden = callback(user_data, constant_id, &override_constant);
        uint32_t count = 0;
        qvVMath::Vector4* values = 0;
        if (overridden)
        {
            values = qvRender::GetConstantValues(override_constant, &count);
            if (value_index >= count)
                return qvGameObject::PROPERTY_RESULT_INVALID_INDEX;
        }
        out_desc->m_IsHashtable = 0;
        // Element ids are passed on only when the property is the whole vector, as a single
        // element has no parts of its own.
        if (element_index < 0 && element_ids)
        {
            for (uint32_t i = 0; i < 4; ++i)
                out_desc->m_ElementIds[i] = element_ids[i];
        }
        if (!overridden)
        {
            qvRender::HConstant material_constant = 0;
            if (!qvRender::GetMaterialProgramConstant(material, constant_id, &material_constant))
                return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
            values = qvRender::GetConstantValues(material_constant, &count);
            if (value_index >= count)
                return qvGameObject::PROPERTY_RESULT_INVALID_INDEX;
        }
        // A pointer is given out only for an override. The material's values are shared with
        // whatever else uses the material, and a write through a pointer to them would show there
        // too.
        SetDescValue(out_desc, &values[value_index], element_index, overridden && use_value_ptr);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // Splits a property id into constant and element, checks the type, and leaves the storing to
    // the component's callback. The result covers the lookup and the type only, as the callback
    // hands nothing back.
    qvGameObject::PropertyResult SetMaterialConstant(qvRender::HMaterial material, qvHashId property_id,
                                                     const qvGameObject::PropertyVar& var, int32_t value_index,
                                                     CompSetConstantCallback callback, void* user_data)
    {
        qvHashId constant_id = 0;
        const qvHashId* element_ids = 0;
        int32_t element_index = -1;
        uint16_t num_values = 0;
        if (!qvRender::GetMaterialProgramConstantInfo(material, property_id, &constant_id, &element_ids,
                                                      &element_index, &num_values) ||
            qvRender::GetMaterialConstantLocation(material, constant_id) < 0)
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        if (element_index < 0)
        {
            // A quaternion is accepted as well because it carries four components like a vector.
            if (var.m_Type != qvGameObject::PROPERTY_TYPE_VECTOR4 && var.m_Type != qvGameObject::PROPERTY_TYPE_QUAT)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // The null element pointer tells the callback that the whole vector is meant, as in
            // SetRenderConstant.
            callback(user_data, constant_id, value_index, 0, var);
        }
        else
        {
            if (var.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // The callback gets the address of this local, so it must use the element during the
            // call and not store the pointer.
            uint32_t element = (uint32_t)element_index;
            callback(user_data, constant_id, value_index, &element, var);
        }
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // Resources and vectors as properties --------------------------------------------------------

    qvGameObject::PropertyResult GetResourceProperty(qvResource::HFactory factory, void* resource,
                                                     qvGameObject::PropertyDesc* out_desc)
    {
        // A resource is reported as the hash of its path, the same kind of value that
        // SetResourceProperty takes.
        uint64_t path_hash = 0;
        if (qvResource::GetPath(factory, resource, &path_hash) != qvResource::RESULT_OK)
            return qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        out_desc->m_Variant = qvGameObject::PropertyVar((qvHashId)path_hash);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // Looks up a resource by path hash, accepts only the listed extensions, and puts it in the
    // slot. The slot owns one reference to what it holds, and may be null at first. On an error it
    // keeps its old resource.
    qvGameObject::PropertyResult SetResourceProperty(qvResource::HFactory factory, const qvGameObject::PropertyVar& var,
                                                     const qvHashId* extensions, uint32_t extension_count,
                                                     void** slot)
    {
        if (var.m_Type != qvGameObject::PROPERTY_TYPE_HASH)
            return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        qvResource::ResourceDescriptor descriptor;
        qvResource::Result result =
            qvResource::GetDescriptorWithExt(factory, var.m_Hash, extensions, extension_count, &descriptor);
        if (result == qvResource::RESULT_INVALID_FILE_EXTENSION)
            return qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        if (result != qvResource::RESULT_OK)
            return qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        // Setting the resource already held returns early, so its reference count does not move.
        if (descriptor.m_Resource == *slot)
            return qvGameObject::PROPERTY_RESULT_OK;
        // The new resource is held before the old one is released, so the slot has a reference to
        // its new content before it gives up the old.
        qvResource::IncRef(factory, descriptor.m_Resource);
        if (*slot)
            qvResource::Release(factory, *slot);
        *slot = descriptor.m_Resource;
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // A vector property of count elements (3 or 4): the whole id or one element's id.
    static qvGameObject::PropertyResult GetPropertyVector(qvGameObject::PropertyDesc* out_desc, qvHashId property_id,
                                                          qvHashId vector_id, const qvHashId* element_ids,
                                                          const float* values, uint32_t count, bool read_only,
                                                          const qvGameObject::PropertyVar& whole)
    {
        // The desc is touched only on a match: components ask for their vectors in turn, and a
        // read-only one that is not the property asked for must not mark the one that is.
        if (property_id == vector_id)
        {
            out_desc->m_ReadOnly = read_only;
            // The floats come from a local array of GetPropertyVector3 or GetPropertyVector4 that
            // is gone after the call, so only copies may leave here.
            out_desc->m_ValuePtr = 0;
            for (uint32_t i = 0; i < count; ++i)
                out_desc->m_ElementIds[i] = element_ids[i];
            out_desc->m_Variant = whole;
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            if (property_id == element_ids[i])
            {
                out_desc->m_ReadOnly = read_only;
                out_desc->m_ValuePtr = 0;
                out_desc->m_Variant = qvGameObject::PropertyVar(values[i]);
                return qvGameObject::PROPERTY_RESULT_OK;
            }
        }
        return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
    }

    // The value is stored before the read-only answer: callers rely on a read-only property
    // taking the value all the same.
    static qvGameObject::PropertyResult SetPropertyVector(qvHashId property_id, const qvGameObject::PropertyVar& var,
                                                          qvHashId vector_id, const qvHashId* element_ids,
                                                          float* values, uint32_t count, bool read_only,
                                                          qvGameObject::PropertyType whole_type)
    {
        // The whole vector needs exactly the wrapper's type, so SetPropertyVector4 refuses a
        // quaternion, unlike SetMaterialConstant. Both type checks come before any write.
        if (property_id == vector_id)
        {
            if (var.m_Type != whole_type)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            for (uint32_t i = 0; i < count; ++i)
                values[i] = var.m_V4[i];
        }
        else
        {
            uint32_t element = 0;
            // Running to the end means that no element matched. With three elements, the id of y
            // stops at 1, and an unknown id stops at 3.
            while (element < count && element_ids[element] != property_id)
                ++element;
            if (element == count)
                return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
            if (var.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            values[element] = (float)var.m_Number;
        }
        return read_only ? qvGameObject::PROPERTY_RESULT_UNSUPPORTED_OPERATION : qvGameObject::PROPERTY_RESULT_OK;
    }

    qvGameObject::PropertyResult GetPropertyVector3(qvGameObject::PropertyDesc* out_desc, qvHashId property_id,
                                                    const qvVMath::Vector3& value, const PropVector3& ids)
    {
        const qvHashId elements[3] = {ids.m_X, ids.m_Y, ids.m_Z};
        const float values[3] = {value.x, value.y, value.z};
        return GetPropertyVector(out_desc, property_id, ids.m_Vector, elements, values, 3, ids.m_ReadOnly,
                                 qvGameObject::PropertyVar(value));
    }

    qvGameObject::PropertyResult GetPropertyVector4(qvGameObject::PropertyDesc* out_desc, qvHashId property_id,
                                                    const qvVMath::Vector4& value, const PropVector4& ids)
    {
        const qvHashId elements[4] = {ids.m_X, ids.m_Y, ids.m_Z, ids.m_W};
        const float values[4] = {value.x, value.y, value.z, value.w};
        return GetPropertyVector(out_desc, property_id, ids.m_Vector, elements, values, 4, ids.m_ReadOnly,
                                 qvGameObject::PropertyVar(value));
    }

    // Works on a float array so that both vector sizes share one routine, then writes the array
    // back whatever the result. After a mismatch or an unknown id the array still holds the old
    // components, so the vector keeps its value.
    qvGameObject::PropertyResult SetPropertyVector3(qvHashId property_id, const qvGameObject::PropertyVar& var,
                                                    qvVMath::Vector3* in_out_value, const PropVector3& ids)
    {
        const qvHashId elements[3] = {ids.m_X, ids.m_Y, ids.m_Z};
        float values[3] = {in_out_value->x, in_out_value->y, in_out_value->z};
        qvGameObject::PropertyResult result = SetPropertyVector(property_id, var, ids.m_Vector, elements, values, 3,
                                                                ids.m_ReadOnly, qvGameObject::PROPERTY_TYPE_VECTOR3);
        *in_out_value = qvVMath::Vector3(values[0], values[1], values[2]);
        return result;
    }

    qvGameObject::PropertyResult SetPropertyVector4(qvHashId property_id, const qvGameObject::PropertyVar& var,
                                                    qvVMath::Vector4* in_out_value, const PropVector4& ids)
    {
        const qvHashId elements[4] = {ids.m_X, ids.m_Y, ids.m_Z, ids.m_W};
        float values[4] = {in_out_value->x, in_out_value->y, in_out_value->z, in_out_value->w};
        qvGameObject::PropertyResult result = SetPropertyVector(property_id, var, ids.m_Vector, elements, values, 4,
                                                                ids.m_ReadOnly, qvGameObject::PROPERTY_TYPE_VECTOR4);
        *in_out_value = qvVMath::Vector4(values[0], values[1], values[2], values[3]);
        return result;
    }

    // Messages -------------------------------------------------------------------------------------

    static const uint32_t MESSAGE_ERROR_BUFFER_SIZE = 512;

    // Falls back on the reversed hash when the socket has no name, so that the log line always has
    // text for it.
    static const char* SocketName(qvMessage::HSocket socket)
    {
        const char* name = qvMessage::GetSocketName(socket);
        return name ? name : qvHashReverseSafe64(socket);
    }

    // Logs a printf-style text followed by the message's id, sender and receiver. The text needs
    // no closing address part, but should end its own sentence, as the addition begins with a
    // space and a capital.
    void LogMessageError(const qvMessage::Message* message, const char* format, ...)
    {
        char buffer[MESSAGE_ERROR_BUFFER_SIZE];
        va_list args;
        va_start(args, format);
        int length = vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);

        // vsnprintf returns the length the full text would need, without the terminator. In the
        // 512-byte buffer 511 characters fit, while a result of 512 means the text was cut.
        bool cut = length < 0 || (uint32_t)length >= sizeof(buffer);
        // After a formatting error the content cannot be relied on, so the buffer is made an empty
        // string before it is logged.
        if (length < 0)
            buffer[0] = 0;
        if (!cut)
        {
            const qvMessage::URL& sender = message->m_Sender;
            const qvMessage::URL& receiver = message->m_Receiver;
            // The addition starts on the terminator of the first text. A text of 100 characters
            // leaves 412 bytes, which include the new terminator.
            uint32_t room = sizeof(buffer) - (uint32_t)length;
            int appended = snprintf(buffer + length, room, " Message '%s' sent from %s:%s#%s to %s:%s#%s.",
                                    qvHashReverseSafe64(message->m_Id), SocketName(sender.m_Socket),
                                    qvHashReverseSafe64(sender.m_Path), qvHashReverseSafe64(sender.m_Fragment),
                                    SocketName(receiver.m_Socket), qvHashReverseSafe64(receiver.m_Path),
                                    qvHashReverseSafe64(receiver.m_Fragment));
            cut = appended < 0 || (uint32_t)appended >= room;
        }
        // A cut is reported in a line of its own, and the part that did fit is still logged.
        if (cut)
            qvLogError("Buffer underflow when formatting message-error (LogMessageError)");
        // The finished text goes through "%s" because it may contain percent signs, which would be
        // read as format specifiers.
        qvLogError("%s", buffer);
    }
}
