// The light component: no lighting of its own. Every frame each light of the collection sends
// its description with the game object's position and rotation to the render script
// ("set_light" on "@render"), which may use it.
//
// The position and rotation are the game object's local ones, relative to its parent: render
// scripts written for this engine read them so.

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gamesys/proto/gamesys_qdf.h"
#include "components/components.h"

namespace qvGameSystem
{
    static const char RENDER_SOCKET_NAME[] = "@render";
    static const uint32_t LIGHT_CAPACITY_STEP = 16;

    struct LightComponent
    {
        qvGameObject::HInstance m_Instance;
        LightResource*          m_Resource;
        uint16_t                m_AddedToUpdate : 1;
    };

    // The light world has no fixed limit: its array grows as lights are made.
    struct LightWorld
    {
        qvArray<LightComponent*> m_Lights;
    };

    // The payload of one set_light: the record, then the light's id text, which the record's id
    // field points at as an offset from the payload's start.
    struct SetLightPayload
    {
        qvGameSystemQDF::SetLight m_Message;
        // The "%X" form of the id's 32-bit hash and its terminator.
        char                      m_Id[9];
    };
    static const uint32_t SET_LIGHT_PAYLOAD_SIZE = 97;
    static_assert(sizeof(qvGameSystemQDF::SetLight) == 88, "set_light's record is 88 bytes");
    static_assert(offsetof(SetLightPayload, m_Id) == 88, "the id text follows the record");

    static qvGameObject::Result CompLightNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        *params->m_World = new LightWorld();
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompLightDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        delete (LightWorld*)params->m_World;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompLightCreate(const qvGameObject::ComponentCreateParams* params)
    {
        LightWorld* world = (LightWorld*)params->m_World;
        if (world->m_Lights.Full())
            world->m_Lights.OffsetCapacity(LIGHT_CAPACITY_STEP);
        LightComponent* light = new LightComponent();
        light->m_Instance = params->m_Instance;
        light->m_Resource = (LightResource*)params->m_Resource;
        light->m_AddedToUpdate = 1;
        world->m_Lights.Push(light);
        *params->m_UserData = (uintptr_t)light;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompLightDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        LightWorld* world = (LightWorld*)params->m_World;
        LightComponent* light = (LightComponent*)*params->m_UserData;
        for (uint32_t i = 0; i < world->m_Lights.Size(); ++i)
        {
            if (world->m_Lights[i] == light)
            {
                world->m_Lights.EraseSwap(i);
                delete light;
                *params->m_UserData = 0;
                return qvGameObject::RESULT_OK;
            }
        }
        QV_ASSERT(false);
        return qvGameObject::RESULT_UNKNOWN_ERROR;
    }

    static qvGameObject::Result CompLightAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        ((LightComponent*)*params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    static void FillPayload(const LightComponent* light, SetLightPayload* payload)
    {
        memset((void*)payload, 0, sizeof(*payload));
        qvGameSystemQDF::SetLight& message = payload->m_Message;
        qvVMath::Point3 position = qvGameObject::GetPosition(light->m_Instance);
        qvVMath::Quat rotation = qvGameObject::GetRotation(light->m_Instance);
        message.m_Position.m_X = position.x;
        message.m_Position.m_Y = position.y;
        message.m_Position.m_Z = position.z;
        message.m_Rotation.m_X = rotation.x;
        message.m_Rotation.m_Y = rotation.y;
        message.m_Rotation.m_Z = rotation.z;
        message.m_Rotation.m_W = rotation.w;
        const qvGameSystemQDF::LightDesc* desc = light->m_Resource->m_Desc;
        message.m_Light = *desc;
        // Posted strings are offsets from the payload's start.
        message.m_Light.m_Id = (const char*)(uintptr_t)offsetof(SetLightPayload, m_Id);
        snprintf(payload->m_Id, sizeof(payload->m_Id), "%X", qvHashString32(desc->m_Id));
    }

    static qvGameObject::Result CompLightUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        LightWorld* world = (LightWorld*)params->m_World;
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        if (qvMessage::GetSocket(RENDER_SOCKET_NAME, &receiver.m_Socket) != qvMessage::RESULT_OK)
        {
            qvLogError("Could not find the socket '%s'.", RENDER_SOCKET_NAME);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        const qvQDF::Descriptor* descriptor = qvGameSystemQDF::SetLight::m_QDFDescriptor;
        for (uint32_t i = 0; i < world->m_Lights.Size(); ++i)
        {
            const LightComponent* light = world->m_Lights[i];
            if (!light->m_AddedToUpdate)
                continue;
            SetLightPayload payload;
            FillPayload(light, &payload);
            if (qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &payload,
                                SET_LIGHT_PAYLOAD_SIZE, 0) != qvMessage::RESULT_OK)
            {
                qvLogError("Could not send 'set_light' message to '%s'.", RENDER_SOCKET_NAME);
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
        }
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompLightOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        (void)params;
        return qvGameObject::RESULT_OK;
    }

    void CompLightSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompLightNewWorld;
        type->m_DeleteWorldFunction = CompLightDeleteWorld;
        type->m_CreateFunction = CompLightCreate;
        type->m_DestroyFunction = CompLightDestroy;
        type->m_AddToUpdateFunction = CompLightAddToUpdate;
        type->m_UpdateFunction = CompLightUpdate;
        type->m_OnMessageFunction = CompLightOnMessage;
    }
}
