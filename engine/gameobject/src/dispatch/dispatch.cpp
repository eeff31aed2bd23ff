// Message dispatch: the collection's sockets are drained inside the passes, in up to ten rounds
// while handlers keep posting. Each message finds its instance by the receiver path; the core
// handles acquire_input_focus, release_input_focus, request_transform and set_parent itself, and
// passes every other message to the addressed component, or to every component of the instance
// when the receiver has no fragment. Handlers read messages in the socket's storage; nothing is
// copied.

#include <math.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_qdf.h"

#include "../gameobject_private.h"

namespace qvGameObject
{
    static const uint32_t MAX_DISPATCH_ROUNDS = 10;

    struct DispatchContext
    {
        Collection* m_Collection;
        // Cleared by any failure.
        bool        m_Success;
    };

    static const char* SocketName(qvMessage::HSocket socket)
    {
        const char* name = qvMessage::GetSocketName(socket);
        return name ? name : qvHashReverseSafe64(socket);
    }

    static_assert(sizeof(qvVmathQDF::Point3) == sizeof(qvVMath::Point3), "point3 records match the vector layout");
    static_assert(sizeof(qvVmathQDF::Vector3) == sizeof(qvVMath::Vector3), "vector3 records match the vector layout");
    static_assert(sizeof(qvVmathQDF::Quat) == sizeof(qvVMath::Quat), "quat records match the vector layout");

    static bool IsDescriptor(const qvMessage::Message* message, const qvQDF::Descriptor* descriptor)
    {
        return message->m_Descriptor == (uint64_t)(uintptr_t)descriptor;
    }

    static void SendTransformResponse(Collection* collection, Instance* instance, const qvMessage::Message* request)
    {
        // The sender may have gone (a deleted script's collection); then nobody waits for the answer.
        if (!qvMessage::IsSocketValid(request->m_Sender.m_Socket))
            return;

        const qvVMath::Matrix4& world = collection->m_WorldTransforms[instance->m_Index];
        qvGameObjectQDF::TransformResponse response;
        memset((void*)&response, 0, sizeof(response));
        memcpy(&response.m_Position, &instance->m_Position, sizeof(response.m_Position));
        memcpy(&response.m_Rotation, &instance->m_Rotation, sizeof(response.m_Rotation));
        memcpy(&response.m_Scale3, &instance->m_Scale, sizeof(response.m_Scale3));
        response.m_Scale = GetUniformScale(instance);

        qvVMath::Point3 world_position(world.col[3].x, world.col[3].y, world.col[3].z);
        qvVMath::Matrix4 rotation_matrix = world;
        qvVMath::ResetScale(&rotation_matrix);
        qvVMath::Quat world_rotation = qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(rotation_matrix));
        qvVMath::Vector3 world_scale = GetWorldScale(instance);
        memcpy(&response.m_WorldPosition, &world_position, sizeof(response.m_WorldPosition));
        memcpy(&response.m_WorldRotation, &world_rotation, sizeof(response.m_WorldRotation));
        memcpy(&response.m_WorldScale3, &world_scale, sizeof(response.m_WorldScale3));
        response.m_WorldScale = GetWorldUniformScale(instance);

        const qvQDF::Descriptor* descriptor = qvGameObjectQDF::TransformResponse::m_QDFDescriptor;
        qvMessage::Result result =
            qvMessage::Post(&request->m_Receiver, &request->m_Sender, descriptor->m_NameHash, request->m_UserData1,
                            (uintptr_t)descriptor, &response, sizeof(response), 0);
        if (result != qvMessage::RESULT_OK)
            qvLogError("Could not send message '%s' to sender: %d.", "transform_response", (int)result);
    }

    // Whether every element of the matrix is a finite number.
    static bool IsFinite(const qvVMath::Matrix4& m)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (!isfinite(m.col[c][r]))
                    return false;
        return true;
    }

    static void HandleSetParent(Collection* collection, Instance* instance, const qvGameObjectQDF::SetParent* message)
    {
        MarkLocalTransformsChanged(collection);
        Instance* parent = 0;
        if (message->m_ParentId != 0)
        {
            Instance** found = collection->m_IDToInstance.Get(message->m_ParentId);
            if (found)
                parent = *found;
            else
                qvLogWarning("Could not find parent instance with id '%s'.", qvHashReverseSafe64(message->m_ParentId));
        }

        qvVMath::Matrix4 parent_world;
        if (parent)
            parent_world = collection->m_WorldTransforms[parent->m_Index];
        qvVMath::Matrix4& world = collection->m_WorldTransforms[instance->m_Index];
        bool scale_along_z = instance->m_ScaleAlongZ != 0;

        // Kept for a refused re-parenting: the transform computed for the new parent would
        // otherwise stay under the old one and make the instance jump.
        qvVMath::Quat old_rotation = instance->m_Rotation;
        qvVMath::Point3 old_position = instance->m_Position;
        qvVMath::Vector3 old_scale = instance->m_Scale;
        qvVMath::Matrix4 old_world = world;

        if (message->m_KeepWorldTransform != 0)
        {
            qvVMath::Matrix4 inverse_parent = qvVMath::Inverse(parent_world);
            qvVMath::Matrix4 local = ComposeWorld(inverse_parent, world, scale_along_z);
            if (IsFinite(local))
            {
                qvTransform::Transform transform = qvTransform::ToTransform(local);
                instance->m_Rotation = transform.m_Rotation;
                instance->m_Position = qvVMath::Point3(transform.m_Translation);
                instance->m_Scale = transform.m_Scale;
            }
            else
            {
                // A parent scaled to 0 on some axis has no inverse: no local transform keeps the
                // world one, and a NaN one would spread to the whole subtree.
                qvLogWarning("The world transform of '%s' could not be kept under '%s', whose world transform has no inverse; its local transform is kept.",
                             qvHashReverseSafe64(instance->m_Identifier), qvHashReverseSafe64(message->m_ParentId));
                world = ComposeWorld(parent_world, LocalMatrix(instance), scale_along_z);
            }
        }
        else
        {
            world = ComposeWorld(parent_world, LocalMatrix(instance), scale_along_z);
        }

        Result result = SetParent(instance, parent);
        if (result != RESULT_OK)
        {
            instance->m_Rotation = old_rotation;
            instance->m_Position = old_position;
            instance->m_Scale = old_scale;
            world = old_world;
            qvLogWarning("Error when setting parent of '%s' to '%s', error: %i.", qvHashReverseSafe64(instance->m_Identifier),
                         qvHashReverseSafe64(message->m_ParentId), (int)result);
        }
    }

    static bool CallOnMessage(Collection* collection, Instance* instance, uint32_t component_index,
                              qvMessage::Message* message)
    {
        const Prototype::Component& component = instance->m_Prototype->m_Components[component_index];
        const ComponentType* type = component.m_Type;
        QV_PROFILE_SCOPE("GameObject", "OnMessageFunction");
        ComponentOnMessageParams params;
        params.m_Instance = instance;
        params.m_World = collection->m_ComponentWorlds[component.m_TypeIndex];
        params.m_Context = type->m_Context;
        params.m_UserData = GetUserDataSlot(instance, component_index);
        params.m_Message = message;
        return type->m_OnMessageFunction(&params) == RESULT_OK;
    }

    static void DispatchMessageToInstance(qvMessage::Message* message, void* user_ptr)
    {
        DispatchContext* context = (DispatchContext*)user_ptr;
        Collection* collection = context->m_Collection;

        // A message an instance sends itself carries the instance in user data 1, but it is not
        // trusted: the instance may have been deleted between the post and this dispatch (a
        // message left queued after the last dispatch round), and its record freed. The
        // identifier table answers for live instances only.
        Instance* instance = 0;
        Instance** found = collection->m_IDToInstance.Get(message->m_Receiver.m_Path);
        if (found)
            instance = *found;

        if (instance == 0)
        {
            qvLogError("Instance '%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                       qvHashReverseSafe64(message->m_Receiver.m_Path), qvHashReverseSafe64(message->m_Id),
                       SocketName(message->m_Sender.m_Socket), qvHashReverseSafe64(message->m_Sender.m_Path),
                       qvHashReverseSafe64(message->m_Sender.m_Fragment));
            context->m_Success = false;
            return;
        }

        if (IsDescriptor(message, qvGameObjectQDF::AcquireInputFocus::m_QDFDescriptor))
        {
            AcquireInputFocus(collection, instance);
            return;
        }
        if (IsDescriptor(message, qvGameObjectQDF::ReleaseInputFocus::m_QDFDescriptor))
        {
            ReleaseInputFocus(collection, instance);
            return;
        }
        if (IsDescriptor(message, qvGameObjectQDF::RequestTransform::m_QDFDescriptor))
        {
            SendTransformResponse(collection, instance, message);
            return;
        }
        if (IsDescriptor(message, qvGameObjectQDF::SetParent::m_QDFDescriptor))
        {
            // A set_parent payload has no pointer fields, so there is nothing to resolve.
            HandleSetParent(collection, instance, (const qvGameObjectQDF::SetParent*)message->m_Data);
            return;
        }

        const Prototype* prototype = instance->m_Prototype;
        if (message->m_Receiver.m_Fragment != 0)
        {
            uint16_t component_index;
            if (GetComponentIndex(instance, message->m_Receiver.m_Fragment, &component_index) != RESULT_OK)
            {
                qvLogError("Component '%s#%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                           qvHashReverseSafe64(message->m_Receiver.m_Path),
                           qvHashReverseSafe64(message->m_Receiver.m_Fragment), qvHashReverseSafe64(message->m_Id),
                           SocketName(message->m_Sender.m_Socket), qvHashReverseSafe64(message->m_Sender.m_Path),
                           qvHashReverseSafe64(message->m_Sender.m_Fragment));
                context->m_Success = false;
                return;
            }
            if (prototype->m_Components[component_index].m_Type->m_OnMessageFunction == 0)
            {
                qvLogWarning("Component type is missing OnMessage function");
                return;
            }
            if (!CallOnMessage(collection, instance, component_index, message))
                context->m_Success = false;
            return;
        }

        // Every component hears a broadcast, also after one of them failed.
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            if (prototype->m_Components[i].m_Type->m_OnMessageFunction == 0)
                continue;
            if (!CallOnMessage(collection, instance, i, message))
                context->m_Success = false;
        }
    }

    bool DispatchMessages(Collection* collection, const qvMessage::HSocket* sockets, uint32_t socket_count)
    {
        QV_PROFILE_SCOPE("GameObject", "DispatchMessages");
        DispatchContext context;
        context.m_Collection = collection;
        context.m_Success = true;

        for (uint32_t round = 0; round < MAX_DISPATCH_ROUNDS; ++round)
        {
            bool delivered = false;
            for (uint32_t i = 0; i < socket_count; ++i)
            {
                if (!qvMessage::HasMessages(sockets[i]))
                    continue;
                // Handlers and answers such as transform_response see current world matrices.
                if (collection->m_LocalTransformsChanged)
                    UpdateTransforms(collection);
                if (qvMessage::Dispatch(sockets[i], DispatchMessageToInstance, &context) > 0)
                {
                    // Whatever the handlers wrote, the next recomputation rebuilds every matrix.
                    MarkLocalTransformsChanged(collection);
                    delivered = true;
                }
            }
            // Messages posted during the last round wait for the next dispatch.
            if (!delivered)
                break;
        }
        return context.m_Success;
    }

    bool DispatchMessages(Collection* collection)
    {
        qvMessage::HSocket sockets[] = {collection->m_ComponentSocket, collection->m_FrameSocket};
        return DispatchMessages(collection, sockets, 2);
    }
}
