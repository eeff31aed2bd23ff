// The script component ("scriptc"): one script world per collection, one script instance per
// component, and the six script callbacks run in protected calls with the instance as `self` and
// as the script runtime's current instance.
//
// The update pass is the hot path. The world keeps its instances a second time on the Lua side, in
// the same order: their userdata, and their update functions once they are added to the update
// (false before, and for scripts without one). The pass hands both arrays to the script runtime's
// run of instance calls, a Lua loop the JIT compiles with the calls in it, so an instance costs
// what its update does. While the profiler records, the pass calls every instance from C instead,
// inside the samples named after each script, holding the protected call's message handler on the
// stack for the whole pass.
//
// Messages arrive as qdf records, serialised tables or empty; a script_message wraps a record that
// carries the Lua function to call in place of on_message, and a message whose second user-data
// word is set is the answer to an earlier request (the http module's): the function under that
// reference in the instance's context table is called once, then released.

#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_qdf.h>
#include <script/script_table.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject/proto/lua_module_qdf.h"

#include "gameobject_script.h"

namespace qvGameObject
{
    struct CompScriptWorld
    {
        // Every live script instance of the collection; the capacity is fixed at creation. An
        // instance's m_WorldIndex is its position here.
        qvArray<ScriptInstance*> m_Instances;
        qvScript::HScriptWorld   m_ScriptWorld;
        // The Lua side of m_Instances (registry references of two arrays, position i + 1 for
        // m_Instances[i]): the instances' userdata, and their update functions (false until an
        // instance is added to the update, and for scripts without one).
        lua_State*               m_LuaState;
        int                      m_SelvesReference;
        int                      m_UpdatesReference;
        // g_ScriptFunctionsVersion when the update functions were last written.
        uint32_t                 m_FunctionsVersion;
        // The entries of the update array that hold a function: without any, the pass makes no
        // call into Lua at all.
        uint32_t                 m_UpdateFunctionCount;
    };

    uint32_t g_ScriptFunctionsVersion = 0;

    // Writes the instance's entry of the update array: its update function once it is added to
    // the update, else false.
    static void WriteUpdateEntry(CompScriptWorld* world, ScriptInstance* script_instance)
    {
        lua_State* L = world->m_LuaState;
        int reference = script_instance->m_Script->m_FunctionReferences[SCRIPT_FUNCTION_UPDATE];
        bool runs = script_instance->m_Update && reference != LUA_NOREF;
        world->m_UpdateFunctionCount += (runs ? 1 : 0) - (script_instance->m_InUpdateRun ? 1 : 0);
        script_instance->m_InUpdateRun = runs;
        lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_UpdatesReference);
        if (runs)
            lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        else
            lua_pushboolean(L, 0);
        lua_rawseti(L, -2, (int)script_instance->m_WorldIndex + 1);
        lua_pop(L, 1);
    }

    // After a hot reload replaced script functions, every entry is written again.
    static void RefreshUpdateEntries(CompScriptWorld* world)
    {
        if (world->m_FunctionsVersion == g_ScriptFunctionsVersion)
            return;
        world->m_FunctionsVersion = g_ScriptFunctionsVersion;
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
            WriteUpdateEntry(world, world->m_Instances[i]);
    }

    static ScriptInstance* InstanceOf(const uintptr_t* user_data)
    {
        return (ScriptInstance*)*user_data;
    }

    static lua_State* LuaStateOf(const ScriptInstance* script_instance)
    {
        return script_instance->m_Script->m_LuaState;
    }

    static const char* FileNameOf(const ScriptInstance* script_instance)
    {
        return script_instance->m_Script->m_LuaModule->m_Source.m_Filename;
    }

    static void SetCurrent(lua_State* L, const ScriptInstance* script_instance)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        qvScript::SetInstance(L);
    }

    static void ClearCurrent(lua_State* L)
    {
        lua_pushnil(L);
        qvScript::SetInstance(L);
    }

    static bool IsAnyInstanceCurrent(lua_State* L)
    {
        qvScript::GetInstance(L);
        bool current = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return current;
    }

    // Runs init, final, update or on_reload: 1 when it ran (or the script lacks it), -1 when the
    // protected call failed. handler is the index of a message handler the caller holds, or 0. The
    // instance stays current afterwards: the update pass clears it once after its last call (no
    // other code runs in between), single calls right away. The caller checks the stack balance.
    static int RunScriptKeepCurrent(lua_State* L, ScriptInstance* script_instance, ScriptFunction function,
                                    int handler, float dt, bool profiling)
    {
        int reference = script_instance->m_Script->m_FunctionReferences[function];
        if (reference == LUA_NOREF)
            return 1;
        QV_PROFILE_SCOPE("Script", "RunScript");
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        lua_pushvalue(L, -1);
        qvScript::SetInstance(L);
        uint32_t name_hash = 0;
        const char* name = profiling ? qvScript::GetProfilerString(L, 0, FileNameOf(script_instance),
                                                                   SCRIPT_FUNCTION_NAMES[function], 0, &name_hash)
                                     : 0;
        QV_PROFILE_DYN_SCOPE("Script", name, name_hash);

        int arguments = 1;
        if (function == SCRIPT_FUNCTION_INIT)
        {
            lua_pushvalue(L, -1);
            arguments = 2;
        }
        else if (function == SCRIPT_FUNCTION_UPDATE)
        {
            lua_pushnumber(L, dt);
            arguments = 2;
        }
        int result = handler ? qvScript::PCallWithHandler(L, handler, arguments, 0)
                             : qvScript::PCall(L, arguments, 0);
        return result == 0 ? 1 : -1;
    }

    static int RunScript(lua_State* L, ScriptInstance* script_instance, ScriptFunction function)
    {
        QV_LUA_STACK_CHECK(L, 0);
        int result = RunScriptKeepCurrent(L, script_instance, function, 0, 0.0f, qvProfile::IsInitialized());
        ClearCurrent(L);
        return result;
    }

    // The declared properties written into `self` from the instance's layers.
    static PropertyResult WriteProperties(lua_State* L, ScriptInstance* script_instance)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        PropertyResult result = PropertiesToLuaTable(script_instance->m_Script, script_instance->m_Properties, L, -1);
        lua_pop(L, 1);
        script_instance->m_PropertiesWritten = 1;
        return result;
    }

    // World ------------------------------------------------------------------------------------

    static Result CompScriptNewWorld(const ComponentNewWorldParams* params)
    {
        if (params->m_World == 0)
            return RESULT_UNKNOWN_ERROR;
        CompScriptWorld* world = new CompScriptWorld;
        // Compared unsigned: an uncounted type gives all ones and so the instance maximum.
        uint32_t capacity = params->m_MaxComponentInstances < params->m_MaxInstances ? params->m_MaxComponentInstances
                                                                                      : params->m_MaxInstances;
        world->m_Instances.SetCapacity(capacity);
        world->m_ScriptWorld = qvScript::NewScriptWorld((qvScript::HContext)params->m_Context);
        lua_State* L = qvScript::GetLuaState((qvScript::HContext)params->m_Context);
        world->m_LuaState = L;
        lua_newtable(L);
        world->m_SelvesReference = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        world->m_UpdatesReference = luaL_ref(L, LUA_REGISTRYINDEX);
        world->m_FunctionsVersion = g_ScriptFunctionsVersion;
        world->m_UpdateFunctionCount = 0;
        *params->m_World = world;
        return RESULT_OK;
    }

    static Result CompScriptDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        CompScriptWorld* world = (CompScriptWorld*)params->m_World;
        if (world == 0)
            return RESULT_UNKNOWN_ERROR;
        qvScript::DeleteScriptWorld(world->m_ScriptWorld);
        luaL_unref(world->m_LuaState, LUA_REGISTRYINDEX, world->m_SelvesReference);
        luaL_unref(world->m_LuaState, LUA_REGISTRYINDEX, world->m_UpdatesReference);
        delete world;
        return RESULT_OK;
    }

    // Components -------------------------------------------------------------------------------

    static Result CompScriptCreate(const ComponentCreateParams* params)
    {
        CompScriptWorld* world = (CompScriptWorld*)params->m_World;
        if (world->m_Instances.Full())
        {
            qvLogError("Could not create script component, out of resources.");
            return RESULT_UNKNOWN_ERROR;
        }
        ScriptInstance* script_instance = NewScriptInstance(world->m_ScriptWorld, (Script*)params->m_Resource,
                                                            params->m_Instance, params->m_ComponentIndex);
        SetPropertySet(script_instance->m_Properties, 1, params->m_PropertySet);
        script_instance->m_WorldIndex = world->m_Instances.Size();
        world->m_Instances.Push(script_instance);
        lua_State* L = world->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_SelvesReference);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        lua_rawseti(L, -2, (int)script_instance->m_WorldIndex + 1);
        lua_pop(L, 1);
        WriteUpdateEntry(world, script_instance);
        *params->m_UserData = (uintptr_t)script_instance;
        return RESULT_OK;
    }

    static Result CompScriptDestroy(const ComponentDestroyParams* params)
    {
        CompScriptWorld* world = (CompScriptWorld*)params->m_World;
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        qvArray<ScriptInstance*>& instances = world->m_Instances;
        uint32_t index = script_instance->m_WorldIndex;
        uint32_t last = instances.Size() - 1;
        QV_ASSERT(index <= last && instances[index] == script_instance);
        // The last instance takes the place of the removed one, on both sides.
        instances.EraseSwap(index);
        lua_State* L = world->m_LuaState;
        int references[] = {world->m_SelvesReference, world->m_UpdatesReference};
        for (int reference : references)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
            if (index != last)
            {
                lua_rawgeti(L, -1, (int)last + 1);
                lua_rawseti(L, -2, (int)index + 1);
            }
            lua_pushnil(L);
            lua_rawseti(L, -2, (int)last + 1);
            lua_pop(L, 1);
        }
        if (index != last)
            instances[index]->m_WorldIndex = index;
        if (script_instance->m_InUpdateRun)
            --world->m_UpdateFunctionCount;
        DeleteScriptInstance(script_instance);
        return RESULT_OK;
    }

    static Result CompScriptInit(const ComponentInitParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        lua_State* L = LuaStateOf(script_instance);
        // An instance made without a property pass (a plain New, a prototype re-created by hot
        // reload) still finds its declared properties on self.
        if (!script_instance->m_PropertiesWritten)
        {
            SetCurrent(L, script_instance);
            WriteProperties(L, script_instance);
            ClearCurrent(L);
        }
        return RunScript(L, script_instance, SCRIPT_FUNCTION_INIT) < 0 ? RESULT_UNKNOWN_ERROR : RESULT_OK;
    }

    static Result CompScriptFinal(const ComponentFinalParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        return RunScript(LuaStateOf(script_instance), script_instance, SCRIPT_FUNCTION_FINAL) < 0
                   ? RESULT_UNKNOWN_ERROR
                   : RESULT_OK;
    }

    static Result CompScriptAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        script_instance->m_Update = 1;
        WriteUpdateEntry((CompScriptWorld*)params->m_World, script_instance);
        return RESULT_OK;
    }

    static Result CompScriptUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        CompScriptWorld* world = (CompScriptWorld*)params->m_World;
        float dt = params->m_UpdateContext->m_DT;
        // Timers and the other script extensions first.
        qvScript::UpdateScriptWorld(world->m_ScriptWorld, dt);

        lua_State* L = qvScript::GetLuaState((qvScript::HContext)params->m_Context);
        int top = lua_gettop(L);
        Result result = RESULT_OK;
        qvArray<ScriptInstance*>& instances = world->m_Instances;
        bool profiling = qvProfile::IsInitialized();
        if (!profiling)
            RefreshUpdateEntries(world);
        if (!profiling && world->m_UpdateFunctionCount != 0)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_SelvesReference);
            lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_UpdatesReference);
            // Instances a script creates as it runs (a factory) join the update only once they are
            // added to it, so the count of the moment serves.
            if (!qvScript::RunInstanceFunctions(L, -2, -1, instances.Size(), dt))
                result = RESULT_UNKNOWN_ERROR;
            lua_pop(L, 2);
        }
        else if (profiling)
        {
            qvScript::PushPCallHandler(L);
            int handler = lua_gettop(L);
            // Size is read every round: a script may create script components (a factory) as it
            // runs; those join the update only once they are added to it.
            for (uint32_t i = 0; i < instances.Size(); ++i)
            {
                ScriptInstance* script_instance = instances[i];
                if (script_instance->m_Update &&
                    RunScriptKeepCurrent(L, script_instance, SCRIPT_FUNCTION_UPDATE, handler, dt, true) < 0)
                    result = RESULT_UNKNOWN_ERROR;
            }
            lua_pop(L, 1);
        }
        ClearCurrent(L);
        QV_ASSERT(top == lua_gettop(L));
        update_result->m_TransformsUpdated = true;
        return result;
    }

    // Messages -----------------------------------------------------------------------------------

    // What the message function receives: the (possibly unwrapped) message.
    struct MessageView
    {
        qvMessage::URL            m_Sender;
        uint64_t                  m_Id;
        const qvQDF::Descriptor*  m_Descriptor;
        const uint8_t*            m_Data;
        uint32_t                  m_DataSize;
        // Records straight from a socket are in offset form; unwrapped payloads were loaded.
        bool                      m_Offsets;
    };

    // Pushes the message as a table; run protected, since a damaged serialised table or a
    // decoder's failure raises a Lua error.
    static int PushMessageTable(lua_State* L)
    {
        const MessageView* view = (const MessageView*)lua_touserdata(L, 1);
        if (view->m_Descriptor)
            qvScript::PushQDF(L, view->m_Descriptor, view->m_Data, view->m_Offsets);
        else if (view->m_DataSize != 0)
            qvScript::PushTable(L, view->m_Data, view->m_DataSize);
        else
            lua_newtable(L);
        return 1;
    }

    // The decoder function, made once per Lua state and kept in its registry.
    static char g_PushMessageTableKey;

    static bool PushMessageTableProtected(lua_State* L, const MessageView* view)
    {
        lua_pushlightuserdata(L, &g_PushMessageTableKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 1);
            lua_pushcfunction(L, PushMessageTable);
            lua_pushlightuserdata(L, &g_PushMessageTableKey);
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_REGISTRYINDEX);
        }
        lua_pushlightuserdata(L, (void*)view);
        if (lua_pcall(L, 1, 1, 0) == 0)
            return true;
        qvLogWarning("Failed to convert the message '%s' to a table: %s", qvHashReverseSafe64(view->m_Id),
                     lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }

    // Calls the message function (a context-table reference, or on_message for LUA_NOREF).
    static Result RunMessageFunction(lua_State* L, ScriptInstance* script_instance, const MessageView* view,
                                     int context_reference, bool release_reference)
    {
        int on_message = script_instance->m_Script->m_FunctionReferences[SCRIPT_FUNCTION_ONMESSAGE];
        if (context_reference == LUA_NOREF && on_message == LUA_NOREF)
            return RESULT_OK;
        QV_PROFILE_SCOPE("Script", "RunScript");
        int top = lua_gettop(L);
        SetCurrent(L, script_instance);
        if (context_reference != LUA_NOREF)
        {
            qvScript::ResolveInInstance(L, context_reference);
            if (!lua_isfunction(L, -1))
            {
                lua_pop(L, 1);
                ClearCurrent(L);
                qvLogWarning("Failed to call message response callback function, has it been deleted?");
                return RESULT_OK;
            }
            if (release_reference)
                qvScript::UnrefInInstance(L, context_reference);
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, on_message);
        }
        QV_ASSERT(lua_isfunction(L, -1));

        const char* message_name = view->m_Descriptor ? view->m_Descriptor->m_Name
                                   : qvProfile::IsInitialized() ? qvHashReverseSafe64(view->m_Id)
                                                                : 0;
        uint32_t name_hash = 0;
        const char* name =
            qvScript::GetProfilerString(L, 0, FileNameOf(script_instance), "on_message", message_name, &name_hash);
        QV_PROFILE_DYN_SCOPE("Script", name, name_hash);

        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        qvScript::PushHash(L, view->m_Id);
        if (!PushMessageTableProtected(L, view))
        {
            lua_settop(L, top);
            ClearCurrent(L);
            return RESULT_OK;
        }
        qvScript::PushURL(L, view->m_Sender);
        int result = qvScript::PCall(L, 4, 0);
        ClearCurrent(L);
        QV_ASSERT(top == lua_gettop(L));
        return result == 0 ? RESULT_OK : RESULT_UNKNOWN_ERROR;
    }

    // A script_message: the record, then the encoded payload of the type it names.
    static Result OnScriptMessage(lua_State* L, ScriptInstance* script_instance, const qvMessage::Message* message)
    {
        const qvGameObjectQDF::ScriptMessage* record = (const qvGameObjectQDF::ScriptMessage*)message->m_Data;
        uint32_t record_size = sizeof(qvGameObjectQDF::ScriptMessage);
        // The sizes come with the message: a payload that claims more than was posted is not read.
        if (message->m_DataSize < record_size || record->m_PayloadSize > message->m_DataSize - record_size)
        {
            qvLogWarning("Failed to load message for type '%s'", qvHashReverseSafe64(message->m_Id));
            return RESULT_OK;
        }
        // No message: the sender will never answer the function, whose reference goes now.
        if (record->m_DescriptorHash == 0)
        {
            if (record->m_Function != 0 && record->m_UnrefFunction)
            {
                SetCurrent(L, script_instance);
                qvScript::UnrefInInstance(L, (int)record->m_Function - 2);
                ClearCurrent(L);
            }
            return RESULT_OK;
        }
        const qvQDF::Descriptor* descriptor = qvQDF::GetDescriptorFromHash(record->m_DescriptorHash);
        if (descriptor == 0)
        {
            qvLogWarning("Failed to get message descriptor for message type %s",
                         qvHashReverseSafe64(record->m_DescriptorHash));
            return RESULT_OK;
        }
        void* payload = 0;
        uint32_t payload_size = 0;
        if (qvQDF::LoadMessage(message->m_Data + record_size, record->m_PayloadSize, descriptor, &payload, 0,
                               &payload_size) != qvQDF::RESULT_OK)
        {
            qvLogWarning("Failed to load message for type '%s'", descriptor->m_Name);
            return RESULT_OK;
        }
        MessageView view;
        view.m_Sender = message->m_Sender;
        view.m_Id = descriptor->m_NameHash;
        view.m_Descriptor = descriptor;
        view.m_Data = (const uint8_t*)payload;
        view.m_DataSize = payload_size;
        view.m_Offsets = false;
        Result result;
        if (record->m_Function != 0)
            result = RunMessageFunction(L, script_instance, &view, (int)record->m_Function - 2, record->m_UnrefFunction);
        else
            result = RunMessageFunction(L, script_instance, &view, LUA_NOREF, false);
        qvQDF::FreeMessage(payload);
        return result;
    }

    static Result CompScriptOnMessage(const ComponentOnMessageParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        lua_State* L = LuaStateOf(script_instance);
        const qvMessage::Message* message = params->m_Message;
        if (message->m_Descriptor != 0 && message->m_Id == qvGameObjectQDF::ScriptMessage::m_QDFDescriptor->m_NameHash)
            return OnScriptMessage(L, script_instance, message);

        MessageView view;
        view.m_Sender = message->m_Sender;
        view.m_Id = message->m_Id;
        view.m_Descriptor = (const qvQDF::Descriptor*)message->m_Descriptor;
        view.m_Data = message->m_Data;
        view.m_DataSize = message->m_DataSize;
        view.m_Offsets = true;
        // A set second word answers an earlier request: the function it names runs once.
        if (message->m_UserData2 != 0)
            return RunMessageFunction(L, script_instance, &view, (int)(message->m_UserData2 - 2), true);
        return RunMessageFunction(L, script_instance, &view, LUA_NOREF, false);
    }

    // Input ----------------------------------------------------------------------------------------

    static void SetNumber(lua_State* L, const char* key, double value)
    {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, key);
    }

    static void SetBoolean(lua_State* L, const char* key, bool value)
    {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    }

    static void PushNumberArray(lua_State* L, const char* key, const float* values, uint32_t count)
    {
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            lua_pushnumber(L, values[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_setfield(L, -2, key);
    }

    static void PushInputActionTable(lua_State* L, const InputAction* action)
    {
        lua_createtable(L, 0, 16);
        if (action->m_IsGamepad)
            SetNumber(L, "gamepad", action->m_GamepadIndex);
        // Counts are clamped to the record's arrays: the record is filled by other code.
        uint32_t text_count = action->m_TextCount < MAX_INPUT_TEXT_SIZE ? action->m_TextCount : MAX_INPUT_TEXT_SIZE;
        if (action->m_GamepadConnected)
        {
            lua_pushlstring(L, action->m_Text, text_count);
            lua_setfield(L, -2, "gamepad_name");
        }
        if (action->m_HasGamepadPacket)
        {
            InputGamepadPacket packet;
            memcpy(&packet, action->m_GamepadPacket, sizeof(packet));
            PushNumberArray(L, "gamepad_axis", packet.m_Axis, INPUT_GAMEPAD_AXIS_COUNT);
            float buttons[INPUT_GAMEPAD_BUTTON_COUNT];
            for (uint32_t i = 0; i < INPUT_GAMEPAD_BUTTON_COUNT; ++i)
                buttons[i] = (packet.m_Buttons >> i) & 1u ? 1.0f : 0.0f;
            PushNumberArray(L, "gamepad_buttons", buttons, INPUT_GAMEPAD_BUTTON_COUNT);
            float hats[INPUT_GAMEPAD_HAT_COUNT];
            for (uint32_t i = 0; i < INPUT_GAMEPAD_HAT_COUNT; ++i)
                hats[i] = packet.m_Hat[i];
            PushNumberArray(L, "gamepad_hats", hats, INPUT_GAMEPAD_HAT_COUNT);
        }
        if (action->m_ActionId != 0)
        {
            SetNumber(L, "value", action->m_Value);
            SetBoolean(L, "pressed", action->m_Pressed);
            SetBoolean(L, "released", action->m_Released);
            SetBoolean(L, "repeated", action->m_Repeated);
        }
        if (action->m_PositionSet)
        {
            SetNumber(L, "x", action->m_X);
            SetNumber(L, "y", action->m_Y);
            SetNumber(L, "dx", action->m_DX);
            SetNumber(L, "dy", action->m_DY);
            SetNumber(L, "screen_x", action->m_ScreenX);
            SetNumber(L, "screen_y", action->m_ScreenY);
            SetNumber(L, "screen_dx", action->m_ScreenDX);
            SetNumber(L, "screen_dy", action->m_ScreenDY);
        }
        if (action->m_AccelerationSet)
        {
            SetNumber(L, "acc_x", action->m_AccX);
            SetNumber(L, "acc_y", action->m_AccY);
            SetNumber(L, "acc_z", action->m_AccZ);
        }
        int32_t touch_count = action->m_TouchCount;
        if (touch_count > (int32_t)MAX_INPUT_TOUCH_COUNT)
            touch_count = (int32_t)MAX_INPUT_TOUCH_COUNT;
        if (touch_count > 0)
        {
            lua_createtable(L, touch_count, 0);
            for (int32_t i = 0; i < touch_count; ++i)
            {
                const InputTouch& touch = action->m_Touch[i];
                lua_createtable(L, 0, 12);
                SetNumber(L, "id", touch.m_Id);
                SetNumber(L, "tap_count", touch.m_TapCount);
                SetBoolean(L, "pressed", touch.m_Phase == 0);
                SetBoolean(L, "released", touch.m_Phase == 3 || touch.m_Phase == 4);
                SetNumber(L, "x", touch.m_X);
                SetNumber(L, "y", touch.m_Y);
                SetNumber(L, "screen_x", touch.m_ScreenX);
                SetNumber(L, "screen_y", touch.m_ScreenY);
                SetNumber(L, "dx", touch.m_DX);
                SetNumber(L, "dy", touch.m_DY);
                SetNumber(L, "screen_dx", touch.m_ScreenDX);
                SetNumber(L, "screen_dy", touch.m_ScreenDY);
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "touch");
        }
        if (action->m_HasText)
        {
            lua_pushlstring(L, action->m_Text, text_count);
            lua_setfield(L, -2, "text");
        }
    }

    static InputResult CompScriptOnInput(const ComponentOnInputParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        int on_input = script_instance->m_Script->m_FunctionReferences[SCRIPT_FUNCTION_ONINPUT];
        if (on_input == LUA_NOREF)
            return INPUT_RESULT_IGNORED;
        lua_State* L = LuaStateOf(script_instance);
        QV_PROFILE_SCOPE("Script", "RunScript");
        int top = lua_gettop(L);
        SetCurrent(L, script_instance);
        lua_rawgeti(L, LUA_REGISTRYINDEX, on_input);
        uint32_t name_hash = 0;
        const char* name = qvScript::GetProfilerString(L, 0, FileNameOf(script_instance), "on_input", 0, &name_hash);
        QV_PROFILE_DYN_SCOPE("Message", name, name_hash);

        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        const InputAction* action = params->m_InputAction;
        if (action->m_ActionId != 0)
            qvScript::PushHash(L, action->m_ActionId);
        else
            lua_pushnil(L);
        PushInputActionTable(L, action);

        InputResult result = INPUT_RESULT_UNKNOWN_ERROR;
        if (qvScript::PCall(L, 3, LUA_MULTRET) == 0)
        {
            int results = lua_gettop(L) - top;
            if (results == 0)
                result = INPUT_RESULT_IGNORED;
            else if (results == 1 && lua_isboolean(L, -1))
                result = lua_toboolean(L, -1) ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
            else
                qvLogError("Script %s must return a boolean value (true/false), or no value at all.", "on_input");
            lua_settop(L, top);
        }
        ClearCurrent(L);
        QV_ASSERT(top == lua_gettop(L));
        return result;
    }

    // Reload and properties ------------------------------------------------------------------------

    static void CompScriptOnReload(const ComponentOnReloadParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        lua_State* L = LuaStateOf(script_instance);
        QV_LUA_STACK_CHECK(L, 0);
        // Values the script changed at run time are replaced by those of the layers.
        SetCurrent(L, script_instance);
        WriteProperties(L, script_instance);
        ClearCurrent(L);
        RunScript(L, script_instance, SCRIPT_FUNCTION_ONRELOAD);
    }

    static Result CompScriptSetProperties(const ComponentSetPropertiesParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        lua_State* L = LuaStateOf(script_instance);
        QV_LUA_STACK_CHECK(L, 0);
        PropertySet previous = script_instance->m_Properties->m_Set[0];
        SetPropertySet(script_instance->m_Properties, 0, params->m_PropertySet);

        qvScript::GetInstance(L);
        SetCurrent(L, script_instance);
        PropertyResult result = WriteProperties(L, script_instance);
        qvScript::SetInstance(L);

        // A refused set stays the caller's, which frees it.
        if (result != PROPERTY_RESULT_OK)
        {
            SetPropertySet(script_instance->m_Properties, 0, previous);
            return (Result)result;
        }
        if (previous.m_FreeUserDataCallback)
            previous.m_FreeUserDataCallback(previous.m_UserData);
        return RESULT_OK;
    }

    // A declared property found by id: the whole property or one float of a vector.
    struct Declaration
    {
        const qvPropertiesQDF::PropertyDeclarationEntry* m_Entry;
        PropertyType m_Type;
        // The position of the float, for an element id.
        uint32_t m_Element;
        bool m_IsElement;
    };

    static bool FindInEntries(const qvPropertiesQDF::PropertyDeclarationEntry* entries, uint32_t count, PropertyType type,
                              qvHashId id, bool elements, Declaration* out)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvPropertiesQDF::PropertyDeclarationEntry& entry = entries[i];
            if (!elements)
            {
                if (entry.m_Id == id)
                {
                    *out = {&entry, type, 0, false};
                    return true;
                }
                continue;
            }
            uint32_t element_count = entry.m_ElementIds.m_Count < 4 ? entry.m_ElementIds.m_Count : 4;
            for (uint32_t e = 0; e < element_count; ++e)
            {
                if (entry.m_ElementIds.m_Data[e] == id)
                {
                    *out = {&entry, type, e, true};
                    return true;
                }
            }
        }
        return false;
    }

    // Booleans, numbers, hashes, URLs, then each vector type with its elements.
    static bool FindDeclaration(const Script* script, qvHashId id, Declaration* out)
    {
        const qvPropertiesQDF::PropertyDeclarations& d = script->m_LuaModule->m_Properties;
        return FindInEntries(d.m_BoolEntries.m_Data, d.m_BoolEntries.m_Count, PROPERTY_TYPE_BOOLEAN, id, false, out) ||
               FindInEntries(d.m_NumberEntries.m_Data, d.m_NumberEntries.m_Count, PROPERTY_TYPE_NUMBER, id, false, out) ||
               FindInEntries(d.m_HashEntries.m_Data, d.m_HashEntries.m_Count, PROPERTY_TYPE_HASH, id, false, out) ||
               FindInEntries(d.m_UrlEntries.m_Data, d.m_UrlEntries.m_Count, PROPERTY_TYPE_URL, id, false, out) ||
               FindInEntries(d.m_Vector3Entries.m_Data, d.m_Vector3Entries.m_Count, PROPERTY_TYPE_VECTOR3, id, false, out) ||
               FindInEntries(d.m_Vector3Entries.m_Data, d.m_Vector3Entries.m_Count, PROPERTY_TYPE_VECTOR3, id, true, out) ||
               FindInEntries(d.m_Vector4Entries.m_Data, d.m_Vector4Entries.m_Count, PROPERTY_TYPE_VECTOR4, id, false, out) ||
               FindInEntries(d.m_Vector4Entries.m_Data, d.m_Vector4Entries.m_Count, PROPERTY_TYPE_VECTOR4, id, true, out) ||
               FindInEntries(d.m_QuatEntries.m_Data, d.m_QuatEntries.m_Count, PROPERTY_TYPE_QUAT, id, false, out) ||
               FindInEntries(d.m_QuatEntries.m_Data, d.m_QuatEntries.m_Count, PROPERTY_TYPE_QUAT, id, true, out);
    }

    // Reads the value of a declaration from `self`, the instance current meanwhile unless one is.
    static PropertyResult ReadDeclared(ScriptInstance* script_instance, const Declaration& declaration,
                                       PropertyDesc* out_value)
    {
        lua_State* L = LuaStateOf(script_instance);
        QV_LUA_STACK_CHECK(L, 0);
        bool set_current = !IsAnyInstanceCurrent(L);
        if (set_current)
            SetCurrent(L, script_instance);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        lua_getfield(L, -1, declaration.m_Entry->m_Key);
        PropertyResult result = PROPERTY_RESULT_NOT_FOUND;
        if (!lua_isnil(L, -1))
        {
            result = LuaToVar(L, -1, out_value->m_Variant);
            if (result == PROPERTY_RESULT_OK && declaration.m_IsElement)
            {
                PropertyType type = out_value->m_Variant.m_Type;
                if (type == PROPERTY_TYPE_VECTOR3 || type == PROPERTY_TYPE_VECTOR4 || type == PROPERTY_TYPE_QUAT)
                    out_value->m_Variant = PropertyVar((double)out_value->m_Variant.m_V4[declaration.m_Element]);
                else
                    result = PROPERTY_RESULT_TYPE_MISMATCH;
            }
        }
        lua_pop(L, 2);
        if (set_current)
            ClearCurrent(L);
        return result;
    }

    static PropertyResult CompScriptGetProperty(const ComponentGetPropertyParams* params, PropertyDesc* out_value)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        Declaration declaration;
        if (!FindDeclaration(script_instance->m_Script, params->m_PropertyId, &declaration))
            return PROPERTY_RESULT_NOT_FOUND;
        if (!declaration.m_IsElement)
        {
            uint32_t count = declaration.m_Entry->m_ElementIds.m_Count < 4 ? declaration.m_Entry->m_ElementIds.m_Count : 4;
            for (uint32_t i = 0; i < count; ++i)
                out_value->m_ElementIds[i] = declaration.m_Entry->m_ElementIds.m_Data[i];
        }
        return ReadDeclared(script_instance, declaration, out_value);
    }

    static PropertyResult CompScriptSetProperty(const ComponentSetPropertyParams* params)
    {
        ScriptInstance* script_instance = InstanceOf(params->m_UserData);
        Declaration declaration;
        if (!FindDeclaration(script_instance->m_Script, params->m_PropertyId, &declaration))
            return PROPERTY_RESULT_NOT_FOUND;
        lua_State* L = LuaStateOf(script_instance);
        QV_LUA_STACK_CHECK(L, 0);
        bool set_current = !IsAnyInstanceCurrent(L);
        if (set_current)
            SetCurrent(L, script_instance);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        const char* key = declaration.m_Entry->m_Key;
        PropertyVar value = params->m_Value;
        if (declaration.m_IsElement)
        {
            lua_getfield(L, -1, key);
            PropertyVar whole;
            if (!lua_isnil(L, -1) && LuaToVar(L, -1, whole) == PROPERTY_RESULT_OK &&
                (whole.m_Type == PROPERTY_TYPE_VECTOR3 || whole.m_Type == PROPERTY_TYPE_VECTOR4 ||
                 whole.m_Type == PROPERTY_TYPE_QUAT))
            {
                whole.m_V4[declaration.m_Element] = (float)params->m_Value.m_Number;
                value = whole;
            }
            lua_pop(L, 1);
        }
        LuaPushVar(L, value);
        lua_setfield(L, -2, key);
        lua_pop(L, 1);
        if (set_current)
            ClearCurrent(L);
        return PROPERTY_RESULT_OK;
    }

    // Scene inspection -----------------------------------------------------------------------------

    // The text of the last URL property listed; valid until the iterator's next call.
    static char g_URLPropertyText[1024];

    static bool ScriptPropertyIterateNext(SceneNodePropertyIterator* it)
    {
        ScriptInstance* script_instance = (ScriptInstance*)it->m_Node->m_Component;
        DeclarationGroup groups[PROPERTY_TYPE_COUNT];
        uint32_t group_count = GetDeclarationGroups(script_instance->m_Script->m_LuaModule->m_Properties, groups);
        uint32_t type = (uint32_t)(it->m_Next >> 16);
        uint32_t index = (uint32_t)(it->m_Next & 0xffff);
        while (type < group_count && index >= groups[type].m_Count)
        {
            ++type;
            index = 0;
        }
        if (type >= group_count)
            return false;

        const qvPropertiesQDF::PropertyDeclarationEntry& entry = groups[type].m_Entries[index];
        Declaration declaration = {&entry, groups[type].m_Type, 0, false};
        PropertyDesc desc;
        if (ReadDeclared(script_instance, declaration, &desc) != PROPERTY_RESULT_OK)
            return false;
        it->m_Next = ((uint64_t)type << 16) | (index + 1);

        SceneNodeProperty& property = it->m_Property;
        property.m_NameHash = qvHashString64(entry.m_Key);
        const PropertyVar& var = desc.m_Variant;
        property.m_Type = (SceneNodePropertyType)var.m_Type;
        switch (var.m_Type)
        {
            case PROPERTY_TYPE_NUMBER:
                property.m_Value.m_Number = var.m_Number;
                break;
            case PROPERTY_TYPE_HASH:
                property.m_Value.m_Hash = var.m_Hash;
                break;
            case PROPERTY_TYPE_URL:
            {
                const qvMessage::URL& url = var.m_URL;
                snprintf(g_URLPropertyText, sizeof(g_URLPropertyText), "%s:%s%s%s", qvHashReverseSafe64(url.m_Socket),
                         qvHashReverseSafe64(url.m_Path), url.m_Fragment ? "#" : "",
                         url.m_Fragment ? qvHashReverseSafe64(url.m_Fragment) : "");
                property.m_Type = SCENE_NODE_PROPERTY_TYPE_TEXT;
                property.m_Value.m_Text = g_URLPropertyText;
                break;
            }
            case PROPERTY_TYPE_BOOLEAN:
                property.m_Value.m_Bool = var.m_Bool;
                break;
            default:
                memcpy(property.m_Value.m_V4, var.m_V4, sizeof(var.m_V4));
                break;
        }
        return true;
    }

    static void ScriptPropertyIterateBegin(SceneNodePropertyIterator* it, SceneNode* node)
    {
        QV_ASSERT(node->m_Type == SCENE_NODE_TYPE_COMPONENT);
        QV_ASSERT(node->m_ComponentType != 0);
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = ScriptPropertyIterateNext;
    }

    // Registration ------------------------------------------------------------------------------

    static Result CreateScriptComponentType(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        ComponentTypeSetPrio(type, 200);
        ComponentTypeSetContext(type, ctx->m_Script);
        ComponentTypeSetInstanceHasUserData(type, true);
        ComponentTypeSetReadsTransforms(type, true);
        ComponentTypeSetNewWorldFn(type, CompScriptNewWorld);
        ComponentTypeSetDeleteWorldFn(type, CompScriptDeleteWorld);
        ComponentTypeSetCreateFn(type, CompScriptCreate);
        ComponentTypeSetDestroyFn(type, CompScriptDestroy);
        ComponentTypeSetInitFn(type, CompScriptInit);
        ComponentTypeSetFinalFn(type, CompScriptFinal);
        ComponentTypeSetAddToUpdateFn(type, CompScriptAddToUpdate);
        ComponentTypeSetUpdateFn(type, CompScriptUpdate);
        ComponentTypeSetOnMessageFn(type, CompScriptOnMessage);
        ComponentTypeSetOnInputFn(type, CompScriptOnInput);
        ComponentTypeSetOnReloadFn(type, CompScriptOnReload);
        ComponentTypeSetSetPropertiesFn(type, CompScriptSetProperties);
        ComponentTypeSetGetPropertyFn(type, CompScriptGetProperty);
        ComponentTypeSetSetPropertyFn(type, CompScriptSetProperty);
        ComponentTypeSetPropertyIteratorFn(type, ScriptPropertyIterateBegin);
        return RESULT_OK;
    }
}

QV_DECLARE_COMPONENT_TYPE(ScriptComponentTypeDescriptor, "scriptc", qvGameObject::CreateScriptComponentType, 0);
