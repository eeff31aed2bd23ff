// Property reads and writes on an instance: component id 0 addresses the instance's own
// transform ("position", "rotation", "scale", "euler" and their single elements), any other id
// goes to that component's type.
//
// The value pointer of a built-in property points at the live floats of the instance record;
// property animation writes through it. That is why euler angles are kept beside the rotation:
// an animation of "euler.z" only writes the angle, and the next transform pass rebuilds the
// rotation from it.

#include <qvsdk/qvlib/hash.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    namespace
    {
        // Hashes of the built-in property names, kept so that a lookup compares ids instead of
        // hashing strings on each call. A vector has one id for the whole and one for each
        // element, as with "scale" and "scale.x"; the rotation also has a fourth element.
        struct BuiltinIds
        {
            qvHashId m_Position, m_PositionX, m_PositionY, m_PositionZ;
            qvHashId m_Rotation, m_RotationX, m_RotationY, m_RotationZ, m_RotationW;
            qvHashId m_Scale, m_ScaleX, m_ScaleY, m_ScaleZ;
            qvHashId m_Euler, m_EulerX, m_EulerY, m_EulerZ;

            BuiltinIds()
            {
                m_Position = qvHashString64("position");
                m_PositionX = qvHashString64("position.x");
                m_PositionY = qvHashString64("position.y");
                m_PositionZ = qvHashString64("position.z");
                m_Rotation = qvHashString64("rotation");
                m_RotationX = qvHashString64("rotation.x");
                m_RotationY = qvHashString64("rotation.y");
                m_RotationZ = qvHashString64("rotation.z");
                m_RotationW = qvHashString64("rotation.w");
                m_Scale = qvHashString64("scale");
                m_ScaleX = qvHashString64("scale.x");
                m_ScaleY = qvHashString64("scale.y");
                m_ScaleZ = qvHashString64("scale.z");
                m_Euler = qvHashString64("euler");
                m_EulerX = qvHashString64("euler.x");
                m_EulerY = qvHashString64("euler.y");
                m_EulerZ = qvHashString64("euler.z");
            }
        };

        // The table is built on the first call and shared by the later ones. Being a
        // function-local static, its hashing does not run during static initialisation, and the
        // language guards the first construction when several threads arrive at once.
        const BuiltinIds& Ids()
        {
            static const BuiltinIds ids;
            return ids;
        }

        // The element property of the id: its float and, for euler elements, the marker that
        // reading recomputes the angles and writing the rotation.
        struct ElementProperty
        {
            float* m_Value;
            bool   m_Euler;
        };

        // Maps an element id to the address of the float inside the instance, so the callers can
        // both read and write through the result. Nothing is converted here: for an euler element
        // the caller must do the conversion that m_Euler asks for. When no id matches, out is left
        // untouched.
        bool FindElement(Instance* instance, qvHashId id, ElementProperty* out)
        {
            const BuiltinIds& ids = Ids();
            const qvHashId position[] = {ids.m_PositionX, ids.m_PositionY, ids.m_PositionZ};
            const qvHashId scale[] = {ids.m_ScaleX, ids.m_ScaleY, ids.m_ScaleZ};
            const qvHashId euler[] = {ids.m_EulerX, ids.m_EulerY, ids.m_EulerZ};
            const qvHashId rotation[] = {ids.m_RotationX, ids.m_RotationY, ids.m_RotationZ, ids.m_RotationW};
            // Only the rotation has a fourth element, so the i < 3 tests come first and keep the
            // three-element arrays from being indexed with 3. For "rotation.w" the passes 0 to 2
            // find nothing, and pass 3 skips straight to rotation[3] and yields &m_Rotation[3].
            for (int i = 0; i < 4; ++i)
            {
                if (i < 3 && id == position[i])
                {
                    *out = {&instance->m_Position[i], false};
                    return true;
                }
                if (i < 3 && id == scale[i])
                {
                    *out = {&instance->m_Scale[i], false};
                    return true;
                }
                if (i < 3 && id == euler[i])
                {
                    *out = {&instance->m_EulerRotation[i], true};
                    return true;
                }
                if (id == rotation[i])
                {
                    *out = {&instance->m_Rotation[i], false};
                    return true;
                }
            }
            return false;
        }

        // Refreshes the angles from the rotation, which is what counts when a property is read.
        // Both copies of the angles end up equal, so a later write through a value pointer into
        // m_EulerRotation shows as a difference between the two.
        void EulerFromRotation(Instance* instance)
        {
            instance->m_EulerRotation = qvVMath::QuatToEuler(instance->m_Rotation);
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
        }

        // The opposite direction, for writes that arrive as angles. The previous angles are
        // brought level too, because the rotation already contains this change and the angles no
        // longer differ from what it was built from.
        void RotationFromEuler(Instance* instance)
        {
            instance->m_Rotation = qvVMath::EulerToQuat(instance->m_EulerRotation);
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
        }

        // Fills the description of a whole vector: a copy of the values, the ids of the elements
        // and the live pointer. The values must be count consecutive floats, which is why callers
        // pass the address of the x member. With a count of 3 the fourth element id is not
        // written, and the fourth value stays as PropertyVar() left it.
        void DescribeVector(PropertyDesc* out, PropertyType type, float* values, const qvHashId* element_ids,
                            uint32_t count)
        {
            out->m_Variant = PropertyVar();
            out->m_Variant.m_Type = type;
            for (uint32_t i = 0; i < count; ++i)
            {
                out->m_Variant.m_V4[i] = values[i];
                out->m_ElementIds[i] = element_ids[i];
            }
            out->m_ValuePtr = values;
        }
    }

    // The fields the get and set records share, for the component with the id.
    template <typename PARAMS>
    static PropertyResult FillComponentParams(Instance* instance, qvHashId component_id, qvHashId property_id,
                                              const PropertyOptions& options, PARAMS* params,
                                              const ComponentType** type)
    {
        uint16_t index;
        // On failure neither params nor type has been written, so callers must return before using
        // them.
        if (GetComponentIndex(instance, component_id, &index) != RESULT_OK)
            return PROPERTY_RESULT_COMP_NOT_FOUND;
        // Two different indices are in play. The component's place in the prototype picks the user
        // data slot, while its type index picks the world. A component at place 2 whose type index
        // is 5 uses slot 2 and world 5.
        const Prototype::Component& component = instance->m_Prototype->m_Components[index];
        *type = component.m_Type;
        params->m_Context = component.m_Type->m_Context;
        params->m_World = instance->m_Collection->m_ComponentWorlds[component.m_TypeIndex];
        params->m_Instance = instance;
        params->m_PropertyId = property_id;
        params->m_UserData = GetUserDataSlot(instance, index);
        params->m_Options = options;
        return PROPERTY_RESULT_OK;
    }

    // The names are those of the script types, for use in messages. They are string literals, so
    // the caller must not free them. A value outside the listed types, such as
    // PROPERTY_TYPE_COUNT, gives "unknown".
    const char* GetPropertyTypeName(PropertyType type)
    {
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:  return "number";
            case PROPERTY_TYPE_HASH:    return "hash";
            case PROPERTY_TYPE_URL:     return "msg.url";
            case PROPERTY_TYPE_VECTOR3: return "vmath.vector3";
            case PROPERTY_TYPE_VECTOR4: return "vmath.vector4";
            case PROPERTY_TYPE_QUAT:    return "vmath.quat";
            case PROPERTY_TYPE_BOOLEAN: return "boolean";
            default:                    return "unknown";
        }
    }

    // ReadProperty plus the bookkeeping for callers that may write through the returned pointer.
    // Code that only wants the value can call ReadProperty and avoid marking the collection's
    // transforms as changed.
    PropertyResult GetProperty(HInstance instance, qvHashId component_id, qvHashId property_id,
                               const PropertyOptions& options, PropertyDesc* out_value)
    {
        // A null instance is turned away inside this call, so the instance may be dereferenced
        // below only once the result is known to be PROPERTY_RESULT_OK.
        PropertyResult result = ReadProperty(instance, component_id, property_id, options, out_value);
        // The value pointer of a transform lets the caller write the instance's fields directly;
        // the next transform pass must look at them (a writer that keeps the pointer across
        // passes, the animation world, notes its writes itself).
        if (result == PROPERTY_RESULT_OK && component_id == 0 && out_value->m_ValuePtr != 0)
            MarkLocalTransformsChanged(instance->m_Collection);
        return result;
    }

    // Answers from the component when component_id is not 0 and from the instance's own transform
    // otherwise. It leaves the changed mark alone, but it is not free of writes: reading an euler
    // property refreshes the stored angles.
    PropertyResult ReadProperty(HInstance instance, qvHashId component_id, qvHashId property_id,
                                const PropertyOptions& options, PropertyDesc* out_value)
    {
        if (instance == 0)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        out_value->m_IsHashtable = 0;

        if (component_id != 0)
        {
            ComponentGetPropertyParams params;
            const ComponentType* type = 0;
            PropertyResult found = FillComponentParams(instance, component_id, property_id, options, &params, &type);
            if (found != PROPERTY_RESULT_OK)
                return found;
            // A component type without a getter has no readable properties, so this gives the same
            // result as an unknown id.
            if (type->m_GetPropertyFunction == 0)
                return PROPERTY_RESULT_NOT_FOUND;
            // The component fills a local description that is copied out only on success. After a
            // failure the caller's out_value is unchanged apart from the m_IsHashtable cleared
            // above.
            PropertyDesc desc;
            PropertyResult result = type->m_GetPropertyFunction(&params, &desc);
            if (result == PROPERTY_RESULT_OK)
                *out_value = desc;
            return result;
        }

        const BuiltinIds& ids = Ids();
        if (property_id == ids.m_Position)
        {
            const qvHashId elements[] = {ids.m_PositionX, ids.m_PositionY, ids.m_PositionZ};
            DescribeVector(out_value, PROPERTY_TYPE_VECTOR3, &instance->m_Position.x, elements, 3);
            return PROPERTY_RESULT_OK;
        }
        if (property_id == ids.m_Scale)
        {
            const qvHashId elements[] = {ids.m_ScaleX, ids.m_ScaleY, ids.m_ScaleZ};
            DescribeVector(out_value, PROPERTY_TYPE_VECTOR3, &instance->m_Scale.x, elements, 3);
            return PROPERTY_RESULT_OK;
        }
        if (property_id == ids.m_Rotation)
        {
            const qvHashId elements[] = {ids.m_RotationX, ids.m_RotationY, ids.m_RotationZ, ids.m_RotationW};
            DescribeVector(out_value, PROPERTY_TYPE_QUAT, &instance->m_Rotation.x, elements, 4);
            return PROPERTY_RESULT_OK;
        }
        if (property_id == ids.m_Euler)
        {
            // Must come before DescribeVector, which copies the values. The stored angles are out
            // of date when the rotation was last written as a quaternion.
            EulerFromRotation(instance);
            const qvHashId elements[] = {ids.m_EulerX, ids.m_EulerY, ids.m_EulerZ};
            DescribeVector(out_value, PROPERTY_TYPE_VECTOR3, &instance->m_EulerRotation.x, elements, 3);
            return PROPERTY_RESULT_OK;
        }

        // The id is none of the whole vectors, so it can only be a single element or unknown.
        ElementProperty element;
        if (!FindElement(instance, property_id, &element))
            return PROPERTY_RESULT_NOT_FOUND;
        // element.m_Value already points into m_EulerRotation, so refreshing the angles here also
        // changes what the two lines below read through it.
        if (element.m_Euler)
            EulerFromRotation(instance);
        out_value->m_Variant = PropertyVar(*element.m_Value);
        out_value->m_ValuePtr = element.m_Value;
        return PROPERTY_RESULT_OK;
    }

    // Writes go through the same split as reads: a component handles its own ids, and id 0 is the
    // transform. For the transform the type is checked before a field is written, so a mismatch
    // leaves position, rotation, scale and angles as they were.
    PropertyResult SetProperty(HInstance instance, qvHashId component_id, qvHashId property_id,
                               const PropertyOptions& options, const PropertyVar& value)
    {
        if (instance == 0)
            return PROPERTY_RESULT_INVALID_INSTANCE;

        if (component_id != 0)
        {
            ComponentSetPropertyParams params;
            const ComponentType* type = 0;
            PropertyResult found = FillComponentParams(instance, component_id, property_id, options, &params, &type);
            if (found != PROPERTY_RESULT_OK)
                return found;
            if (type->m_SetPropertyFunction == 0)
                return PROPERTY_RESULT_NOT_FOUND;
            params.m_Value = value;
            return type->m_SetPropertyFunction(&params);
        }

        // Done once ahead of all the branches below, so none of them can forget it. A write that
        // is then rejected for its id or type has marked the collection as well.
        MarkLocalTransformsChanged(instance->m_Collection);
        const BuiltinIds& ids = Ids();
        if (property_id == ids.m_Position)
        {
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            instance->m_Position = qvVMath::Point3(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
            return PROPERTY_RESULT_OK;
        }
        if (property_id == ids.m_Scale)
        {
            // A single number means uniform scale: 2 becomes (2, 2, 2). Position has no such
            // shorthand and takes only a vector3.
            if (value.m_Type == PROPERTY_TYPE_NUMBER)
            {
                float s = (float)value.m_Number;
                instance->m_Scale = qvVMath::Vector3(s, s, s);
                return PROPERTY_RESULT_OK;
            }
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            instance->m_Scale = qvVMath::Vector3(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
            return PROPERTY_RESULT_OK;
        }
        if (property_id == ids.m_Rotation)
        {
            if (value.m_Type != PROPERTY_TYPE_QUAT)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            // The quaternion is stored as given, without normalising it here. The angles are not
            // touched either; reading an euler property derives them anew.
            instance->m_Rotation = qvVMath::Quat(value.m_V4[0], value.m_V4[1], value.m_V4[2], value.m_V4[3]);
            return PROPERTY_RESULT_OK;
        }
        if (property_id == ids.m_Euler)
        {
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            instance->m_EulerRotation = qvVMath::Vector3(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
            // The rotation is rebuilt at once, so a read directly after this write sees it. That
            // read derives the angles from the quaternion, so it may return a different set of
            // angles for the same rotation.
            RotationFromEuler(instance);
            return PROPERTY_RESULT_OK;
        }

        ElementProperty element;
        if (!FindElement(instance, property_id, &element))
            return PROPERTY_RESULT_NOT_FOUND;
        // Elements are single floats, so even an element of the rotation takes a number. The test
        // stands before the write to keep a wrong type from changing the field.
        if (value.m_Type != PROPERTY_TYPE_NUMBER)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        *element.m_Value = (float)value.m_Number;
        // Has to follow the write above, since the rotation is computed from the angle just
        // stored.
        if (element.m_Euler)
            RotationFromEuler(instance);
        return PROPERTY_RESULT_OK;
    }
}
