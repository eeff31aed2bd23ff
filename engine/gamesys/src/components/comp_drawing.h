#ifndef GAMESYS_COMP_DRAWING_H
#define GAMESYS_COMP_DRAWING_H

// What the model and mesh components share beyond comp_private.h: the render objects a batch
// appends, the two constant messages, qdf message tests, and the "enabled" property their scene
// nodes report.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <render/render.h>

#include "components/comp_private.h"

namespace qvGameSystem
{
    // A message with a qdf payload of at least size bytes and this id.
    inline bool IsQdfMessage(const qvMessage::Message* message, qvHashId id, uint32_t size)
    {
        return message->m_Descriptor != 0 && message->m_Id == id && message->m_DataSize >= size;
    }

    // The next object of the array, initialised; null when the array (sized once, at the world's
    // capacity) is full.
    qvRender::RenderObject* AppendRenderObject(qvArray<qvRender::RenderObject>* render_objects);

    // "set_constant" (through SetMaterialConstant on the material, with the component's setter; a
    // name the material lacks is an ERROR naming the receiver) and "reset_constant" (either of the
    // two descriptors of that name: they have the same one field). False for other messages;
    // *out_reset is set when a reset dropped an override.
    bool OnConstantMessage(const qvMessage::Message* message, qvRender::HMaterial material,
                           HComponentRenderConstants constants, CompSetConstantCallback setter, void* user_data,
                           bool* out_reset);

    // The constant setter and getter of a component type T that keeps m_RenderConstants and
    // m_ReHash, and whose material GetMaterial(const T*) gives (found where they are used). A set
    // makes the component's constants on first use and asks for a new batch key.
    template <typename T>
    void SetComponentConstant(void* user_data, qvHashId name_hash, int32_t value_index, const uint32_t* element_index,
                              const qvGameObject::PropertyVar& var)
    {
        T* component = (T*)user_data;
        if (component->m_RenderConstants == 0)
            component->m_RenderConstants = CreateRenderConstants();
        SetRenderConstant(component->m_RenderConstants, GetMaterial(component), name_hash, (uint32_t)value_index,
                          element_index, var);
        component->m_ReHash = 1;
    }

    template <typename T>
    bool GetComponentConstant(void* user_data, qvHashId name_hash, qvRender::HConstant* out_constant)
    {
        T* component = (T*)user_data;
        return component->m_RenderConstants && GetRenderConstant(component->m_RenderConstants, name_hash, out_constant);
    }

    // Starts the scene-node property iteration of a component that reports one property,
    // "enabled": enabled answers it for the node's world and user data (false when the
    // component cannot be found, which ends the iteration).
    typedef bool (*FComponentEnabled)(void* world, uintptr_t user_data, bool* out_enabled);
    void StartEnabledPropertyIteration(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node,
                                       bool (*next)(qvGameObject::SceneNodePropertyIterator* it));
    // The one step of such an iteration.
    bool NextEnabledProperty(qvGameObject::SceneNodePropertyIterator* it, FComponentEnabled enabled);
}

#endif
