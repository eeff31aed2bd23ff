// The Lua module "model": skeletal animations of model components started and cancelled (with an
// optional completion function), material constants overridden and reset, and the game object
// that follows a bone. All but model.get_go only post a message to the addressed component, which
// acts on it at the next dispatch; a receiver that is wrong, or an animation that does not exist,
// shows only in the component's own behaviour.
//
// Arguments are checked before anything is posted or referenced: a completion function is
// referenced in the calling instance only once the message is certain to be built.

#include <lua.hpp>

#include <gameobject/script.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/hash.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "components/comp_model.h"
#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys/proto/model_qdf.h"
#include "resources/res_model.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // The receiver and the caller's own URL, resolved against the calling game object.
    static void ResolveReceiver(lua_State* L, qvMessage::URL* receiver, qvMessage::URL* sender)
    {
        qvScript::ResolveURL(L, 1, receiver, sender);
    }

    static void PostMessage(const qvMessage::URL& sender, const qvMessage::URL& receiver, qvGameObject::HInstance instance,
                            uint32_t user_data2, const qvQDF::Descriptor* descriptor, const void* data, uint32_t size)
    {
        // A failed post is ignored: the receiver's behaviour is all a script sees.
        qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, (uint64_t)(uintptr_t)instance, user_data2,
                        (uintptr_t)descriptor, data, size, 0);
    }

    // The completion function at index as a reference in the calling instance plus 2, or 0.
    static uint32_t TakeCompleteFunction(lua_State* L, int index)
    {
        if (lua_gettop(L) < index || !lua_isfunction(L, index))
            return 0;
        lua_pushvalue(L, index);
        int reference = qvScript::RefInInstance(L);
        return reference == LUA_NOREF ? 0 : (uint32_t)(reference + 2);
    }

    // The caller, the receiver and the animation of play and play_anim, the blend, offset and rate
    // left at their defaults.
    static qvGameObject::HInstance CheckPlay(lua_State* L, qvMessage::URL* receiver, qvMessage::URL* sender,
                                             qvModelQDF::ModelPlayAnimation* message)
    {
        qvGameObject::HInstance instance = CheckGoInstance(L);
        ResolveReceiver(L, receiver, sender);
        message->m_AnimationId = qvScript::CheckHashOrString(L, 2);
        message->m_Playback = (uint32_t)luaL_checkinteger(L, 3);
        message->m_BlendDuration = 0.0f;
        message->m_Offset = 0.0f;
        message->m_PlaybackRate = 1.0f;
        return instance;
    }

    static int Model_Play(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvMessage::URL receiver, sender;
        qvModelQDF::ModelPlayAnimation message;
        qvGameObject::HInstance instance = CheckPlay(L, &receiver, &sender, &message);
        message.m_BlendDuration = (float)luaL_checknumber(L, 4);
        uint32_t function = TakeCompleteFunction(L, 5);
        PostMessage(sender, receiver, instance, function, qvModelQDF::ModelPlayAnimation::m_QDFDescriptor, &message,
                    sizeof(message));
        return 0;
    }

    // A number field of the table at index; nil keeps the default.
    static float GetNumberField(lua_State* L, int index, const char* name, float default_value)
    {
        lua_getfield(L, index, name);
        float value = default_value;
        if (!lua_isnil(L, -1))
            value = (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    static int Model_PlayAnim(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        qvMessage::URL receiver, sender;
        qvModelQDF::ModelPlayAnimation message;
        qvGameObject::HInstance instance = CheckPlay(L, &receiver, &sender, &message);
        if (top >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            message.m_BlendDuration = GetNumberField(L, 4, "blend_duration", 0.0f);
            message.m_Offset = GetNumberField(L, 4, "offset", 0.0f);
            message.m_PlaybackRate = GetNumberField(L, 4, "playback_rate", 1.0f);
        }
        uint32_t function = TakeCompleteFunction(L, 5);
        PostMessage(sender, receiver, instance, function, qvModelQDF::ModelPlayAnimation::m_QDFDescriptor, &message,
                    sizeof(message));
        return 0;
    }

    static int Model_Cancel(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        qvMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        // A record of a message without fields is one byte.
        qvModelQDF::ModelCancelAnimation message;
        PostMessage(sender, receiver, instance, 0, qvModelQDF::ModelCancelAnimation::m_QDFDescriptor, &message, 0);
        return 0;
    }

    // The argument's string conversion for an error line ("" for a hash, which has none).
    static const char* ArgumentText(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER)
            return "";
        return lua_tostring(L, index);
    }

    static int Model_GetGO(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        uintptr_t user_data = 0;
        void* world = 0;
        qvGameObject::GetComponentFromLua(L, 1, qvGameObject::GetCollection(instance), "modelc", &user_data, 0, &world);
        qvHashId bone_id = qvScript::CheckHashOrString(L, 2);
        ModelComponent* component = world ? GetModelComponent((ModelWorld*)world, (uint32_t)user_data) : 0;
        if (component == 0)
            return QV_LUA_ERROR("the component '%s' could not be found", ArgumentText(L, 1));
        const ModelResource* resource = GetModelResource(component);
        const qvRigQDF::Skeleton* skeleton = 0;
        if (resource && resource->m_RigScene && resource->m_RigScene->m_SkeletonRes)
            skeleton = resource->m_RigScene->m_SkeletonRes->m_Skeleton;
        if (skeleton == 0)
            return QV_LUA_ERROR("the bone '%s' could not be found", ArgumentText(L, 2));
        uint32_t bone_index = skeleton->m_Bones.m_Count;
        for (uint32_t i = 0; i < skeleton->m_Bones.m_Count; ++i)
        {
            if (skeleton->m_Bones.m_Data[i].m_Id == bone_id)
            {
                bone_index = i;
                break;
            }
        }
        if (bone_index == skeleton->m_Bones.m_Count)
            return QV_LUA_ERROR("the bone '%s' could not be found", ArgumentText(L, 2));
        qvGameObject::HInstance bone = GetModelBone(component, bone_index);
        if (bone == 0)
            return QV_LUA_ERROR("no game object found for the bone '%s'", ArgumentText(L, 2));
        qvHashId id = qvGameObject::GetIdentifier(bone);
        if (id == 0)
            return QV_LUA_ERROR("game object contains no identifier for the bone '%s'", ArgumentText(L, 2));
        qvScript::PushHash(L, id);
        return 1;
    }

    static int Model_SetConstant(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        qvMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        qvGameSystemQDF::SetConstant message;
        message.m_NameHash = qvScript::CheckHashOrString(L, 2);
        qvVMath::Vector4* value = qvScript::CheckVector4(L, 3);
        message.m_Value.m_X = value->x;
        message.m_Value.m_Y = value->y;
        message.m_Value.m_Z = value->z;
        message.m_Value.m_W = value->w;
        message.m_Index = 0;
        PostMessage(sender, receiver, instance, 0, qvGameSystemQDF::SetConstant::m_QDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static int Model_ResetConstant(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvGameObject::HInstance instance = CheckGoInstance(L);
        qvMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        qvGameSystemQDF::ResetConstant message;
        message.m_NameHash = qvScript::CheckHashOrString(L, 2);
        PostMessage(sender, receiver, instance, 0, qvGameSystemQDF::ResetConstant::m_QDFDescriptor, &message,
                    sizeof(message));
        return 0;
    }

    static const luaL_Reg MODEL_FUNCTIONS[] = {
        {"play", Model_Play},
        {"play_anim", Model_PlayAnim},
        {"cancel", Model_Cancel},
        {"get_go", Model_GetGO},
        {"set_constant", Model_SetConstant},
        {"reset_constant", Model_ResetConstant},
        {0, 0},
    };

    void ScriptModelRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "model", MODEL_FUNCTIONS);
        lua_pop(L, 1);
    }
}
