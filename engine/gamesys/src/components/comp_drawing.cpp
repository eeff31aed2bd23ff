// Shared by the model and mesh components.

#include "components/comp_drawing.h"

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gamesys/proto/gamesys_qdf.h"

namespace qvGameSystem
{
    static const qvHashId MESSAGE_SET_CONSTANT = qvHashString64("set_constant");
    static const qvHashId MESSAGE_RESET_CONSTANT = qvHashString64("reset_constant");
    static const qvHashId PROP_ENABLED = qvHashString64("enabled");

    // Takes the next slot without ever growing the array, so objects handed out earlier keep their
    // addresses. Callers have to handle the null of a full array.
    qvRender::RenderObject* AppendRenderObject(qvArray<qvRender::RenderObject>* render_objects)
    {
        if (render_objects->Full())
            return 0;
        render_objects->SetSize(render_objects->Size() + 1);
        qvRender::RenderObject* render_object = &render_objects->Back();
        // The slot may still hold the values of an object that used it before.
        render_object->Init();
        return render_object;
    }

    // True means that the message was one of the two and is used up, even if nothing changed, so
    // the caller needs out_reset to learn whether an override went away.
    bool OnConstantMessage(const qvMessage::Message* message, qvRender::HMaterial material,
                           HComponentRenderConstants constants, CompSetConstantCallback setter, void* user_data,
                           bool* out_reset)
    {
        *out_reset = false;
        if (IsQdfMessage(message, MESSAGE_SET_CONSTANT, sizeof(qvGameSystemQDF::SetConstant)))
        {
            const qvGameSystemQDF::SetConstant* set = (const qvGameSystemQDF::SetConstant*)message->m_Data;
            qvVMath::Vector4 value(set->m_Value.m_X, set->m_Value.m_Y, set->m_Value.m_Z, set->m_Value.m_W);
            qvGameObject::PropertyResult result = SetMaterialConstant(material, set->m_NameHash, qvGameObject::PropertyVar(value),
                                                                      set->m_Index, setter, user_data);
            // An unknown name is logged with the receiver's full URL, and the message still counts
            // as handled.
            if (result == qvGameObject::PROPERTY_RESULT_NOT_FOUND)
                qvLogError("'%s:%s#%s' has no constant named '%s'", qvMessage::GetSocketName(message->m_Receiver.m_Socket),
                           qvHashReverseSafe64(message->m_Receiver.m_Path),
                           qvHashReverseSafe64(message->m_Receiver.m_Fragment), qvHashReverseSafe64(set->m_NameHash));
            return true;
        }
        if (IsQdfMessage(message, MESSAGE_RESET_CONSTANT, sizeof(qvGameSystemQDF::ResetConstant)))
        {
            // A component that has no constants yet passes null, and then there is no override to
            // drop and out_reset stays false.
            const qvGameSystemQDF::ResetConstant* reset = (const qvGameSystemQDF::ResetConstant*)message->m_Data;
            *out_reset = constants && ClearRenderConstant(constants, reset->m_NameHash);
            return true;
        }
        return false;
    }

    // Prepares the iterator without reading the value. The callback given as next does that,
    // normally by way of NextEnabledProperty.
    void StartEnabledPropertyIteration(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node,
                                       bool (*next)(qvGameObject::SceneNodePropertyIterator* it))
    {
        QV_ASSERT(node->m_Type == qvGameObject::SCENE_NODE_TYPE_COMPONENT);
        QV_ASSERT(node->m_ComponentType != 0);
        it->m_Node = node;
        // Used as a flag here: 0 means "enabled" is still to be reported, 1 means it has been.
        it->m_Next = 0;
        it->m_FnIterateNext = next;
    }

    bool NextEnabledProperty(qvGameObject::SceneNodePropertyIterator* it, FComponentEnabled enabled)
    {
        if (it->m_Next != 0)
            return false;
        qvGameObject::SceneNode* node = it->m_Node;
        // Worlds are looked up by type index, but the node knows its component type only by name
        // hash.
        uint32_t type_index = qvGameObject::GetComponentTypeIndex(node->m_Collection, node->m_ComponentType->m_NameHash);
        void* world = qvGameObject::GetWorld(node->m_Collection, type_index);
        bool value = false;
        if (world == 0 || !enabled(world, node->m_Component, &value))
            return false;
        it->m_Property.m_NameHash = PROP_ENABLED;
        it->m_Property.m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
        it->m_Property.m_Value.m_Bool = value;
        // Set only after a successful report, so the next call ends the iteration.
        it->m_Next = 1;
        return true;
    }
}
