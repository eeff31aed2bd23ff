// The Lua module "particlefx": plays and stops of particle effect components, their render
// constants, and emitter state changes reported to a Lua callback, which is called as
// function(self, id, emitter, state) for every change, the last time with EMITTER_STATE_SLEEPING,
// and then let go.
//
// The callbacks live in one table of the process behind versioned handles (see
// script_particlefx.h); the table grows on demand up to 65,535 callbacks and reuses its slots.

#include <lua.hpp>

#include <qvlib/handle.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "gamesys/proto/particlefx_qdf.h"
#include "scripts/script_particlefx.h"
#include "scripts/scripts.h"

namespace qvGameSystem
{
    // Number of slots added at a time when no slot is free and the array is full.
    static const uint32_t CALLBACK_CAPACITY_STEP = 16;

    // One entry of the callback table. Entries are reused and not erased, so the index inside a
    // handle keeps its meaning, and the version tells a current handle from one left over from an
    // earlier callback in the same slot.
    struct CallbackSlot
    {
        // Null while the slot is free.
        qvScript::LuaCallbackInfo* m_Callback;
        // Passed to Lua as the id argument; stored at play time because a state report carries
        // only the emitter and the handle.
        qvHashId                   m_ComponentId;
        // Outlives the callback: RemoveCallback leaves it as it is, and AddCallback steps it for
        // the next user of the slot, which is what makes old handles stop matching.
        uint16_t                   m_Version;
    };

    struct CallbackTable
    {
        qvArray<CallbackSlot> m_Slots;
        // Indices of the slots without a callback. AddCallback keeps its capacity at least that of
        // m_Slots, so RemoveCallback can push an index without growing the array.
        qvArray<uint32_t>     m_Free;
    };

    static CallbackTable g_Callbacks;

    // Returns null for handle 0, an index past the table, a freed slot, or a slot whose version
    // differs from the handle's. The functions that take a handle from outside go through here.
    static CallbackSlot* FindSlot(uint32_t handle)
    {
        uint32_t index = qvHandle::GetIndex(handle);
        if (handle == 0 || index >= g_Callbacks.m_Slots.Size())
            return 0;
        CallbackSlot* slot = &g_Callbacks.m_Slots[index];
        // Both tests are needed: a freed slot keeps its version, so until it is reused only the
        // null callback shows that the handle has ended.
        return slot->m_Callback && slot->m_Version == qvHandle::GetVersion(handle) ? slot : 0;
    }

    // 0 when the table is full.
    static uint32_t AddCallback(qvScript::LuaCallbackInfo* callback, qvHashId component_id)
    {
        uint32_t index;
        // Freed slots are taken first, the latest freed before the others, so the array grows only
        // when every slot is in use.
        if (!g_Callbacks.m_Free.Empty())
        {
            index = g_Callbacks.m_Free.Back();
            g_Callbacks.m_Free.Pop();
        }
        else
        {
            // The index has to fit into a handle. On this return the caller still owns the
            // callback and has to destroy it.
            if (g_Callbacks.m_Slots.Size() == qvHandle::MAX_INDEX_COUNT)
                return 0;
            if (g_Callbacks.m_Slots.Full())
                g_Callbacks.m_Slots.OffsetCapacity(CALLBACK_CAPACITY_STEP);
            index = g_Callbacks.m_Slots.Size();
            // Version 0 is a start value; NextVersion below moves it on before the first handle is
            // made.
            CallbackSlot empty = {0, 0, 0};
            g_Callbacks.m_Slots.Push(empty);
        }
        if (g_Callbacks.m_Free.Capacity() < g_Callbacks.m_Slots.Capacity())
            g_Callbacks.m_Free.SetCapacity(g_Callbacks.m_Slots.Capacity());
        CallbackSlot* slot = &g_Callbacks.m_Slots[index];
        slot->m_Callback = callback;
        slot->m_ComponentId = component_id;
        slot->m_Version = qvHandle::NextVersion(slot->m_Version);
        return qvHandle::Make(slot->m_Version, index);
    }

    // The slot must hold a callback: a second call for the same slot would put its index into the
    // free list twice, and two plays would later share one slot.
    static void RemoveCallback(CallbackSlot* slot)
    {
        qvScript::DestroyCallback(slot->m_Callback);
        slot->m_Callback = 0;
        g_Callbacks.m_Free.Push((uint32_t)(slot - g_Callbacks.m_Slots.Begin()));
    }

    bool IsParticleFXCallbackValid(uint32_t callback)
    {
        return FindSlot(callback) != 0;
    }

    // A handle that has already ended finds no slot, so a release that follows the last sleeping
    // report does nothing.
    void ReleaseParticleFXCallback(void* user_data)
    {
        CallbackSlot* slot = FindSlot((uint32_t)(uintptr_t)user_data);
        if (slot)
            RemoveCallback(slot);
    }

    void ParticleFXStateChanged(uint32_t num_awake_emitters, qvHashId emitter_id, qvParticle::EmitterState state,
                                void* user_data)
    {
        CallbackSlot* slot = FindSlot((uint32_t)(uintptr_t)user_data);
        // A callback that is not valid is skipped but keeps its slot until the handle is released.
        if (slot == 0 || !qvScript::IsCallbackValid(slot->m_Callback))
            return;
        lua_State* L = qvScript::GetCallbackLuaState(slot->m_Callback);
        QV_LUA_STACK_CHECK(L, 0);
        if (!qvScript::SetupCallback(slot->m_Callback))
        {
            // Without its instance set up the callback cannot be called. The slot is freed at
            // once, and a later report with this handle stops at FindSlot.
            RemoveCallback(slot);
            return;
        }
        qvScript::PushHash(L, slot->m_ComponentId);
        qvScript::PushHash(L, emitter_id);
        lua_pushnumber(L, (double)state);
        // Four arguments although three are pushed here: SetupCallback has already left the
        // function and the script's self on the stack.
        qvScript::PCall(L, 4, 0);
        qvScript::TeardownCallback(slot->m_Callback);
        // With two emitters, the first to sleep reports one still awake and the callback stays;
        // the second reports 0 and ends it.
        if (num_awake_emitters == 0 && state == qvParticle::EMITTER_STATE_SLEEPING)
            RemoveCallback(slot);
    }

    // Lua functions --------------------------------------------------------------------------------

    static int ParticleFX_Play(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        if (top == 0)
            return luaL_error(L, "particlefx.play expects atleast URL as parameter");
        MessageTarget target;
        CheckMessageTarget(L, &target);
        const qvQDF::Descriptor* descriptor = qvGameSystemQDF::PlayParticleFx::m_QDFDescriptor;
        // An explicit nil counts as no callback, the same as a missing argument.
        if (top < 2 || lua_isnil(L, 2))
        {
            // A message without data has a size other than 16 bytes, which tells the component
            // that this play has no callback.
            PostToTarget(target, descriptor, 0, 0, 0);
            return 0;
        }
        // Argument 2 of the thread that calls: a coroutine's own stack, not the main thread's.
        qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, 2);
        if (callback == 0)
            return luaL_error(L, "particlefx.play failed to create callback");
        ParticleFXPlayCallback record;
        record.m_ComponentId = target.m_Receiver.m_Fragment ? target.m_Receiver.m_Fragment : target.m_Receiver.m_Path;
        record.m_Callback = AddCallback(callback, record.m_ComponentId);
        // Set so that the payload, which is posted as raw bytes, has no undefined part.
        record.m_Pad = 0;
        // The table did not take the callback, so it has to be destroyed here, before luaL_error
        // leaves the function for good.
        if (record.m_Callback == 0)
        {
            qvScript::DestroyCallback(callback);
            return luaL_error(L, "particlefx.play failed to create callback");
        }
        // A play that was never posted never plays: its callback goes at once.
        if (PostToTarget(target, descriptor, &record, sizeof(record), 0) != qvMessage::RESULT_OK)
            ReleaseParticleFXCallback((void*)(uintptr_t)record.m_Callback);
        return 0;
    }

    // Refuses extra arguments, unlike the other functions of the module: a call with two raises an
    // error and posts nothing.
    static int ParticleFX_Stop(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        if (lua_gettop(L) != 1)
            return luaL_error(L, "particlefx.stop only takes a URL as parameter");
        MessageTarget target;
        CheckMessageTarget(L, &target);
        qvGameSystemQDF::StopParticleFx record;
        PostToTarget(target, qvGameSystemQDF::StopParticleFx::m_QDFDescriptor, &record, sizeof(record), 0);
        return 0;
    }

    // Arguments 2, 3 and 4 are the emitter, the constant and a vector4. They are checked before
    // the post, so a wrong one raises an error and sends nothing.
    static int ParticleFX_SetConstant(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        MessageTarget target;
        CheckMessageTarget(L, &target);
        qvGameSystemQDF::SetConstantParticleFx record;
        record.m_EmitterId = qvScript::CheckHashOrString(L, 2);
        record.m_NameHash = qvScript::CheckHashOrString(L, 3);
        const qvVMath::Vector4* value = qvScript::CheckVector4(L, 4);
        record.m_Value.m_X = value->x;
        record.m_Value.m_Y = value->y;
        record.m_Value.m_Z = value->z;
        record.m_Value.m_W = value->w;
        PostToTarget(target, qvGameSystemQDF::SetConstantParticleFx::m_QDFDescriptor, &record, sizeof(record), 0);
        return 0;
    }

    // Takes the emitter and the constant in the same positions as set_constant, without a value.
    static int ParticleFX_ResetConstant(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        MessageTarget target;
        CheckMessageTarget(L, &target);
        qvGameSystemQDF::ResetConstantParticleFx record;
        record.m_EmitterId = qvScript::CheckHashOrString(L, 2);
        record.m_NameHash = qvScript::CheckHashOrString(L, 3);
        PostToTarget(target, qvGameSystemQDF::ResetConstantParticleFx::m_QDFDescriptor, &record, sizeof(record), 0);
        return 0;
    }

    static const luaL_Reg PARTICLEFX_FUNCTIONS[] = {
        {"play", ParticleFX_Play},
        {"stop", ParticleFX_Stop},
        {"set_constant", ParticleFX_SetConstant},
        {"reset_constant", ParticleFX_ResetConstant},
        {0, 0},
    };

    void ScriptParticleFXRegister(const ScriptLibContext* context)
    {
        lua_State* L = context->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        // Leaves the module table on the stack. The loop below stores each state constant into it
        // from index -2, and the last pop takes it off again.
        luaL_register(L, "particlefx", PARTICLEFX_FUNCTIONS);
        static const struct
        {
            const char*              m_Name;
            qvParticle::EmitterState m_State;
        } STATES[] = {
            {"EMITTER_STATE_SLEEPING", qvParticle::EMITTER_STATE_SLEEPING},
            {"EMITTER_STATE_PRESPAWN", qvParticle::EMITTER_STATE_PRESPAWN},
            {"EMITTER_STATE_SPAWNING", qvParticle::EMITTER_STATE_SPAWNING},
            {"EMITTER_STATE_POSTSPAWN", qvParticle::EMITTER_STATE_POSTSPAWN},
        };
        for (const auto& state : STATES)
        {
            lua_pushnumber(L, state.m_State);
            lua_setfield(L, -2, state.m_Name);
        }
        lua_pop(L, 1);
    }
}
