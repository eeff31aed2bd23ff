#ifndef GAMESYS_COMP_PRIVATE_H
#define GAMESYS_COMP_PRIVATE_H

// What the components share: the per-component overrides of a material's shader constants with
// their change tracking and their part of the batch key, material constants, resources and
// vectors as game-object properties, and the error line of a message a component could not
// handle. Nothing here keeps global state; every operation works on its caller's records.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/hash.h>
#include <render/render.h>
#include <resource/resource.h>

namespace qvGameSystem
{
    // Render constants ---------------------------------------------------------------------------

    // The constants one component overrides. Made on the first override, destroyed with the
    // component; the render objects of the component share its named constant buffer.
    struct CompRenderConstants;
    typedef CompRenderConstants* HComponentRenderConstants;

    // An empty set whose changed flag is clear.
    HComponentRenderConstants CreateRenderConstants();
    // Deletes the set's constants, its constant buffer and its storage.
    void DestroyRenderConstants(HComponentRenderConstants constants);

    // Sets one Vector4 of the constant (element_index null: the value's four floats) or one float
    // of it (the value's number). A constant the set does not hold yet starts from the
    // material's values, one zero Vector4 when the material gives none; a name the material does
    // not know leaves the set unchanged. A value index at or past the constant's value count logs
    // "Tried to set index outside of bounds for property %s[%u]: %u" and changes nothing.
    void SetRenderConstant(HComponentRenderConstants constants, qvRender::HMaterial material, qvHashId name_hash,
                           uint32_t value_index, const uint32_t* element_index, const qvGameObject::PropertyVar& var);
    // Replaces the constant's whole value array (made when missing, no material involved).
    void SetRenderConstantValues(HComponentRenderConstants constants, qvHashId name_hash,
                                 const qvVMath::Vector4* values, uint32_t count);
    // Drops the override; true when there was one.
    bool ClearRenderConstant(HComponentRenderConstants constants, qvHashId name_hash);
    // True, with the constant, when the set overrides it.
    bool GetRenderConstant(HComponentRenderConstants constants, qvHashId name_hash, qvRender::HConstant* out_constant);
    uint32_t GetRenderConstantCount(HComponentRenderConstants constants);
    qvRender::HConstant GetRenderConstantAt(HComponentRenderConstants constants, uint32_t index);

    // True after a set changed a constant's contents or a constant was dropped, until the set is
    // hashed again.
    bool AreRenderConstantsUpdated(HComponentRenderConstants constants);
    // Feeds every constant (name hash, then its values, in the set's order) into the caller's
    // batch-key hash and clears the changed flag.
    void HashRenderConstants(HComponentRenderConstants constants, qvHashState32* state);
    // Points the render object at the set's constant buffer, refilled with the set's constants.
    void FillRenderObjectConstants(qvRender::RenderObject* render_object, HComponentRenderConstants constants);

    // Material constants as properties ----------------------------------------------------------

    // The component's override of a constant, when it has one.
    typedef bool (*CompGetConstantCallback)(void* user_data, qvHashId name_hash, qvRender::HConstant* out_constant);
    // Stores a value the property setter accepted; components make their constant set when
    // needed and call SetRenderConstant with their material.
    typedef void (*CompSetConstantCallback)(void* user_data, qvHashId name_hash, int32_t value_index,
                                            const uint32_t* element_index, const qvGameObject::PropertyVar& var);

    // The property id names a constant of the material or one element of it ("tint.x"): its
    // value at value_index, the override's when the component has one, else the material's.
    // With use_value_ptr the description points at an override's floats (for property
    // animation). PROPERTY_RESULT_NOT_FOUND for an id the material does not know,
    // PROPERTY_RESULT_INVALID_INDEX for a value index outside the values.
    qvGameObject::PropertyResult GetMaterialConstant(qvRender::HMaterial material, qvHashId property_id,
                                                     uint32_t value_index, qvGameObject::PropertyDesc* out_desc,
                                                     bool use_value_ptr, CompGetConstantCallback callback,
                                                     void* user_data);
    // A vector4 or quat for a whole constant, a number for an element, handed to the callback.
    // PROPERTY_RESULT_NOT_FOUND for an id the material does not know or a constant its program
    // does not use, PROPERTY_RESULT_TYPE_MISMATCH for a value of another type. The value index is
    // checked by SetRenderConstant.
    qvGameObject::PropertyResult SetMaterialConstant(qvRender::HMaterial material, qvHashId property_id,
                                                     const qvGameObject::PropertyVar& var, int32_t value_index,
                                                     CompSetConstantCallback callback, void* user_data);

    // Resources and vectors as properties --------------------------------------------------------

    // The resource's path hash; PROPERTY_RESULT_RESOURCE_NOT_FOUND for an object the factory
    // does not know.
    qvGameObject::PropertyResult GetResourceProperty(qvResource::HFactory factory, void* resource,
                                                     qvGameObject::PropertyDesc* out_desc);
    // The loaded resource whose path hash the value holds, when its extension is one of
    // extensions, replaces the one in *slot (one reference taken, the old one released; none when
    // it is the same). PROPERTY_RESULT_TYPE_MISMATCH for a value that is no hash,
    // PROPERTY_RESULT_UNSUPPORTED_VALUE for a resource of another type,
    // PROPERTY_RESULT_RESOURCE_NOT_FOUND for one that is not loaded: the property never loads.
    qvGameObject::PropertyResult SetResourceProperty(qvResource::HFactory factory, const qvGameObject::PropertyVar& var,
                                                     const qvHashId* extensions, uint32_t extension_count,
                                                     void** slot);

    // The ids of one vector property and its elements ("scale", "scale.x" ...).
    struct PropVector3
    {
        PropVector3(qvHashId vector, qvHashId x, qvHashId y, qvHashId z, bool read_only)
        : m_Vector(vector), m_X(x), m_Y(y), m_Z(z), m_ReadOnly(read_only)
        {
        }
        qvHashId m_Vector;
        qvHashId m_X;
        qvHashId m_Y;
        qvHashId m_Z;
        bool     m_ReadOnly;
    };

    struct PropVector4
    {
        PropVector4(qvHashId vector, qvHashId x, qvHashId y, qvHashId z, qvHashId w, bool read_only)
        : m_Vector(vector), m_X(x), m_Y(y), m_Z(z), m_W(w), m_ReadOnly(read_only)
        {
        }
        qvHashId m_Vector;
        qvHashId m_X;
        qvHashId m_Y;
        qvHashId m_Z;
        qvHashId m_W;
        bool     m_ReadOnly;
    };

    // The whole vector, or one element as a number; PROPERTY_RESULT_NOT_FOUND for other ids.
    qvGameObject::PropertyResult GetPropertyVector3(qvGameObject::PropertyDesc* out_desc, qvHashId property_id,
                                                    const qvVMath::Vector3& value, const PropVector3& ids);
    qvGameObject::PropertyResult GetPropertyVector4(qvGameObject::PropertyDesc* out_desc, qvHashId property_id,
                                                    const qvVMath::Vector4& value, const PropVector4& ids);
    // Stores a vector (whole id) or a number (element id); PROPERTY_RESULT_TYPE_MISMATCH for
    // another type. The value is stored even for read-only ids, which then answer
    // PROPERTY_RESULT_UNSUPPORTED_OPERATION.
    qvGameObject::PropertyResult SetPropertyVector3(qvHashId property_id, const qvGameObject::PropertyVar& var,
                                                    qvVMath::Vector3* in_out_value, const PropVector3& ids);
    qvGameObject::PropertyResult SetPropertyVector4(qvHashId property_id, const qvGameObject::PropertyVar& var,
                                                    qvVMath::Vector4* in_out_value, const PropVector4& ids);

    // Messages -------------------------------------------------------------------------------------

    // Logs the caller's text (cut to 511 characters) followed by the message's id, sender and
    // receiver, as one ERROR. A cut text is announced by an ERROR line of its own first.
    void LogMessageError(const qvMessage::Message* message, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

#endif
