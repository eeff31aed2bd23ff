/*
 * Makes Lua scripts for gui scenes and runs a scene's lifecycle around the calls into them.
 * NewScript makes an empty record, SetScript fills its function references from a loaded chunk,
 * and the scene entry points then reach those functions through RunScript. The calls share one Lua
 * state per context, so the stack height and the current instance must be restored after each of
 * them. Script errors come back as a Result, yet UpdateScene and FinalScene still finish their own
 * work on nodes and particles. Nodes marked for deletion stay in the scene until one of those two
 * passes removes them.
 */
#include <string.h>

#include <particle/particle.h>
#include <qvlib/lib.h>
#include <qvlib/message.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_qdf.h>
#include <script/script_table.h>

#include "script/proto/lua_source_qdf.h"

#include "../gui_private.h"
#include "../lua/gui_lua_private.h"

// Gui scripts. A script is one Lua chunk defining up to six global functions; SetScript runs it
// and keeps references to them, and every scene made from the script is the self they are called
// on. RunScript is the one way a function is called: it sets the scene as the current instance,
// pushes the arguments, calls in protected mode and checks the results, leaving the stack as it
// found it on every path.

namespace qvGui
{
    // Indexed by ScriptFunction, so the order must match that enum. SetScript reads the globals by
    // these names and RunScript uses them in its errors and profiler samples.
    static const char* const SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_COUNT] = {
        "init", "final", "update", "on_message", "on_input", "on_reload",
    };

    // Zeroing makes a fresh action carry no id, no flags and no touches, and PushInputAction turns
    // such an action into an empty table. The cast to void* tells the compiler that the raw write
    // over a class type is intended.
    InputAction::InputAction()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    // The record lives inside a Lua userdata, so Lua owns its memory. The registry reference taken
    // at the end is what keeps it from being collected, and the returned pointer stays valid until
    // DeleteScript drops that reference.
    HScript NewScript(HContext context)
    {
        lua_State* L = context->m_LuaState;
        // Read only by the asserts, which check that the stack ends at the height it had on entry.
        // The void cast keeps builds without asserts free of an unused variable warning.
        int top = lua_gettop(L);
        (void)top;
        Script* script = (Script*)lua_newuserdata(L, sizeof(Script));
        memset((void*)script, 0, sizeof(*script));
        // The memset left zeros here, but RunScript and SetScript recognise an empty slot by
        // LUA_NOREF, which is -2.
        for (int& reference : script->m_FunctionReferences)
            reference = LUA_NOREF;
        script->m_Context = context;
        luaL_getmetatable(L, GUI_SCRIPT);
        lua_setmetatable(L, -2);
        // Ref pops the userdata it stores, which brings the stack back to its starting height.
        script->m_InstanceReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        QV_ASSERT(top == lua_gettop(L));
        return script;
    }

    // Releases the functions first and the script's own userdata last, because the record being
    // read and written sits in that userdata. The Lua state and the self reference are copied to
    // locals, since the fields holding them are cleared before the final Unref.
    void DeleteScript(HScript script)
    {
        lua_State* L = script->m_Context->m_LuaState;
        for (int& reference : script->m_FunctionReferences)
        {
            qvScript::Unref(L, LUA_REGISTRYINDEX, reference);
            reference = LUA_NOREF;
        }
        // The userdata may now be collected; nothing touches the record after this.
        int self = script->m_InstanceReference;
        script->m_Context = 0;
        script->m_SourceFileName = 0;
        script->m_InstanceReference = LUA_NOREF;
        qvScript::Unref(L, LUA_REGISTRYINDEX, self);
    }

    // A failed chunk may have set some of the six globals before it stopped; the next chunk run
    // in this state must not pick them up.
    static void ClearScriptGlobals(lua_State* L)
    {
        // Assigning nil removes a global, and doing so for a name that was never set is harmless.
        for (const char* name : SCRIPT_FUNCTION_NAMES)
        {
            lua_pushnil(L);
            lua_setglobal(L, name);
        }
    }

    // Loads the chunk, runs it with the script as the current instance, then moves the globals it
    // defined into the record. When compiling or running fails, the function references are not
    // touched, so a script that was set before keeps its earlier functions.
    Result SetScript(HScript script, const qvScriptQDF::LuaSource* source)
    {
        lua_State* L = script->m_Context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;

        // On success the compiled chunk is left on the stack, on failure an error message is left
        // there instead, which is why the failing branch pops one value.
        if (qvScript::LuaLoad(L, source) != 0)
        {
            qvLogError("Error compiling script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
            ClearScriptGlobals(L);
            QV_ASSERT(top == lua_gettop(L));
            return RESULT_SYNTAX_ERROR;
        }

        // Stack steps: chunk, then chunk and previous instance, then the script on top, which
        // SetInstance takes off as it makes it current. Only the script exists at this point, as
        // the chunk runs once per SetScript and not once per scene.
        qvScript::GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        qvScript::SetInstance(L);
        // The chunk below the previous instance.
        lua_insert(L, -2);
        int status = qvScript::PCall(L, 0, 0);
        // The call has used up the chunk and asked for no results, so the previous instance is on
        // top again. It is restored before the status is looked at, so that both outcomes put it
        // back.
        qvScript::SetInstance(L);
        if (status != 0)
        {
            ClearScriptGlobals(L);
            QV_ASSERT(top == lua_gettop(L));
            return RESULT_SCRIPT_ERROR;
        }

        // Each slot is emptied before it is filled, so a function that the new chunk no longer
        // defines ends as LUA_NOREF and RunScript skips it, instead of calling the one from the
        // earlier chunk.
        for (int i = 0; i < SCRIPT_FUNCTION_COUNT; ++i)
        {
            const char* name = SCRIPT_FUNCTION_NAMES[i];
            qvScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
            script->m_FunctionReferences[i] = LUA_NOREF;
            lua_getglobal(L, name);
            if (lua_isfunction(L, -1))
            {
                // Ref pops the function, while the other branch pops the value itself, so both
                // leave the stack level.
                script->m_FunctionReferences[i] = qvScript::Ref(L, LUA_REGISTRYINDEX);
            }
            else
            {
                if (!lua_isnil(L, -1))
                    qvLogWarning("'%s' is not a function (%s)", name, source->m_Filename);
                lua_pop(L, 1);
            }
            // The global is cleared once it is referenced. Otherwise the next script set in this
            // Lua state would inherit, say, an update function that it never defined.
            lua_pushnil(L);
            lua_setglobal(L, name);
        }

        // The record keeps the string returned by the profiler rather than the pointer inside
        // source. Without a running profiler the field is left as it was, which is null for a new
        // script.
        if (qvProfile::IsInitialized() && source->m_Filename)
        {
            uint32_t length = (uint32_t)strlen(source->m_Filename);
            script->m_SourceFileName = qvProfile::Internalize(source->m_Filename, length,
                                                              qvProfile::GetNameHash(source->m_Filename, length));
        }
        QV_ASSERT(top == lua_gettop(L));
        return RESULT_OK;
    }

    // The on_input table of one action.
    static void PushInputAction(lua_State* L, const InputAction* action)
    {
        // Room for the fields of a pointer action without rehashing.
        lua_createtable(L, 0, 16);
        uint16_t flags = action->m_Flags;
        // Counts past the record's capacity are cut to it.
        uint32_t text_count = action->m_TextCount < InputAction::MAX_TEXT_SIZE ? action->m_TextCount
                                                                                 : InputAction::MAX_TEXT_SIZE;
        // Fields are added only when their flag is set. A key that is left out reads as nil in
        // Lua, so a script can test for its presence.
        if (flags & InputAction::FLAG_GAMEPAD_INDEX)
        {
            lua_pushnumber(L, action->m_GamepadIndex);
            lua_setfield(L, -2, "gamepad");
        }
        // The gamepad name and the typed text share the m_Text buffer, and the flags tell which
        // key it goes under. The length is passed explicitly, so the buffer needs no terminating
        // zero.
        if (flags & InputAction::FLAG_GAMEPAD_NAME)
        {
            lua_pushlstring(L, action->m_Text, text_count);
            lua_setfield(L, -2, "gamepad_name");
        }
        // An action without an id gets no value or button state, and PushArguments passes nil as
        // its id.
        if (action->m_ActionId != 0)
        {
            lua_pushnumber(L, action->m_Value);
            lua_setfield(L, -2, "value");
            lua_pushboolean(L, (flags & InputAction::FLAG_PRESSED) != 0);
            lua_setfield(L, -2, "pressed");
            lua_pushboolean(L, (flags & InputAction::FLAG_RELEASED) != 0);
            lua_setfield(L, -2, "released");
            lua_pushboolean(L, (flags & InputAction::FLAG_REPEATED) != 0);
            lua_setfield(L, -2, "repeated");
        }
        struct Field
        {
            const char* m_Name;
            float m_Value;
        };
        if (flags & InputAction::FLAG_POSITION)
        {
            const Field fields[] = {{"x", action->m_X},
                                    {"y", action->m_Y},
                                    {"dx", action->m_DX},
                                    {"dy", action->m_DY},
                                    {"screen_x", action->m_ScreenX},
                                    {"screen_y", action->m_ScreenY},
                                    {"screen_dx", action->m_ScreenDX},
                                    {"screen_dy", action->m_ScreenDY}};
            for (const Field& field : fields)
            {
                // The number is pushed above the table, hence index -2, and lua_setfield pops it,
                // leaving the table on top for the next field.
                lua_pushnumber(L, field.m_Value);
                lua_setfield(L, -2, field.m_Name);
            }
        }
        if (flags & InputAction::FLAG_ACCELERATION)
        {
            const Field fields[] = {{"acc_x", action->m_AccX}, {"acc_y", action->m_AccY}, {"acc_z", action->m_AccZ}};
            for (const Field& field : fields)
            {
                lua_pushnumber(L, field.m_Value);
                lua_setfield(L, -2, field.m_Name);
            }
        }
        // The count is signed: one above the capacity is cut to it, while zero or a negative one
        // adds no touch key at all.
        int32_t touch_count = action->m_TouchCount;
        if (touch_count > (int32_t)InputAction::MAX_TOUCH_COUNT)
            touch_count = (int32_t)InputAction::MAX_TOUCH_COUNT;
        if (touch_count > 0)
        {
            lua_createtable(L, touch_count, 0);
            for (int32_t i = 0; i < touch_count; ++i)
            {
                const InputAction::Touch& t = action->m_Touch[i];
                // Twelve slots fit the ten numbers and two booleans set below.
                lua_createtable(L, 0, 12);
                const struct
                {
                    const char* m_Name;
                    int32_t m_Value;
                } numbers[] = {{"id", t.m_Id},        {"tap_count", t.m_TapCount}, {"x", t.m_X},
                               {"y", t.m_Y},          {"screen_x", t.m_ScreenX},   {"screen_y", t.m_ScreenY},
                               {"dx", t.m_DX},        {"dy", t.m_DY},              {"screen_dx", t.m_ScreenDX},
                               {"screen_dy", t.m_ScreenDY}};
                for (const auto& number : numbers)
                {
                    lua_pushnumber(L, number.m_Value);
                    lua_setfield(L, -2, number.m_Name);
                }
                // Phase 0 gives pressed, phases 3 and 4 give released, and for other values both
                // are false. The two are never true together.
                lua_pushboolean(L, t.m_Phase == 0);
                lua_setfield(L, -2, "pressed");
                lua_pushboolean(L, t.m_Phase == 3 || t.m_Phase == 4);
                lua_setfield(L, -2, "released");
                // Lua arrays start at 1, so m_Touch[0] becomes touch[1]. The call also pops the
                // finished entry, leaving the touch array on top.
                lua_rawseti(L, -2, i + 1);
            }
            lua_setfield(L, -2, "touch");
        }
        if (flags & InputAction::FLAG_TEXT)
        {
            lua_pushlstring(L, action->m_Text, text_count);
            lua_setfield(L, -2, "text");
        }
    }

    // The content of a message as a table, run in protected mode: a serialised table that does
    // not read back raises a Lua error.
    static int PushMessageContent(lua_State* L)
    {
        // Argument 1 is the light userdata pushed by PushArguments. A descriptor decides the
        // format first, then a nonzero size means a serialised table, and a message with neither
        // becomes an empty table, so on_message gets a table in that case too.
        const qvMessage::Message* message = (const qvMessage::Message*)lua_touserdata(L, 1);
        if (message->m_Descriptor)
            qvScript::PushQDF(L, (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor, message->m_Data, true);
        else if (message->m_DataSize > 0)
            qvScript::PushTable(L, message->m_Data, message->m_DataSize);
        else
            lua_newtable(L);
        return 1;
    }

    // Pushes the arguments after self; returns how many there are, self included, or -1 when
    // they could not be made (the error is reported).
    static int PushArguments(lua_State* L, ScriptFunction function, void* argument)
    {
        // The type behind argument depends on the function and nothing checks it: a float for
        // update, a Message for on_message, a RunInputArgs for on_input. The other functions take
        // self alone and never read it, so their callers pass 0.
        switch (function)
        {
            case SCRIPT_FUNCTION_UPDATE:
                lua_pushnumber(L, *(const float*)argument);
                return 2;
            case SCRIPT_FUNCTION_ONMESSAGE:
            {
                const qvMessage::Message* message = (const qvMessage::Message*)argument;
                qvScript::PushHash(L, message->m_Id);
                lua_pushcfunction(L, PushMessageContent);
                lua_pushlightuserdata(L, (void*)message);
                // The protected call replaces the C function and its pointer with one table. On
                // failure the message id pushed above is still on the stack, and RunScript removes
                // it by resetting the height.
                if (qvScript::PCall(L, 1, 1) != 0)
                    return -1;
                qvScript::PushURL(L, message->m_Sender);
                // Self, message id, content and sender.
                return 4;
            }
            case SCRIPT_FUNCTION_ONINPUT:
            {
                const InputAction* action = ((const RunInputArgs*)argument)->m_Action;
                if (action->m_ActionId != 0)
                    qvScript::PushHash(L, action->m_ActionId);
                else
                    lua_pushnil(L);
                PushInputAction(L, action);
                return 3;
            }
            default:
                return 1;
        }
    }

    // Calls a function of the scene's script, or the callback held by custom_ref when that is not
    // LUA_NOREF. A scene without a script, or a script without the function, counts as success.
    // The argument must have the type that PushArguments expects for the function.
    Result RunScript(HScene scene, ScriptFunction function, int custom_ref, void* argument)
    {
        QV_PROFILE_SCOPE("Script", "GuiScript");
        Script* script = scene->m_Script;
        if (!script)
            return RESULT_OK;
        lua_State* L = scene->m_Context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;

        // Both must be missing to stop here: a response callback is still called when the script
        // defines no on_message.
        if (custom_ref == LUA_NOREF && script->m_FunctionReferences[function] == LUA_NOREF)
            return RESULT_OK;

        // The instance current before comes back at the end: it sits below everything pushed.
        qvScript::GetInstance(L);
        // The scene must be current before custom_ref is resolved, because that reference is
        // looked up in the current instance and not in the registry.
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        qvScript::SetInstance(L);
        if (custom_ref == LUA_NOREF)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[function]);
        }
        else
        {
            qvScript::ResolveInInstance(L, custom_ref);
            if (!lua_isfunction(L, -1))
            {
                // Dropping the value that is no function uncovers the previous instance, which
                // SetInstance then restores. A callback that is gone is only a warning, and the
                // message counts as handled.
                lua_pop(L, 1);
                qvScript::SetInstance(L);
                qvLogWarning("Failed to call message response callback function, has it been deleted?");
                QV_ASSERT(top == lua_gettop(L));
                return RESULT_OK;
            }
            // A response callback runs once.
            qvScript::UnrefInInstance(L, custom_ref);
        }
        // Holds on both paths: SetScript stores references to functions only, and the callback was
        // tested above.
        QV_ASSERT(lua_isfunction(L, -1));
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        int arguments = PushArguments(L, function, argument);
        if (arguments < 0)
        {
            // Cuts away the function, self and any arguments already pushed, whatever their
            // number, and keeps the previous instance at top + 1 for SetInstance.
            lua_settop(L, top + 1);
            qvScript::SetInstance(L);
            QV_ASSERT(top == lua_gettop(L));
            return RESULT_SCRIPT_ERROR;
        }

        const char* function_name = SCRIPT_FUNCTION_NAMES[function];
        Result result = RESULT_OK;
        int status;
        {
            // Only messages with a descriptor have a name to show in the profiler sample, the
            // others leave it null.
            const char* message_name = 0;
            if (function == SCRIPT_FUNCTION_ONMESSAGE)
            {
                const qvMessage::Message* message = (const qvMessage::Message*)argument;
                if (message->m_Descriptor)
                    message_name = ((const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor)->m_Name;
            }
            // The function lies below its arguments: with the 3 of on_input it is at index -4. The
            // name has to be made before the call, which takes the function off the stack.
            uint32_t sample_hash = 0;
            const char* sample = qvScript::GetProfilerString(L, -(arguments + 1), script->m_SourceFileName,
                                                             function_name, message_name, &sample_hash);
            QV_PROFILE_DYN_SCOPE("Script", sample ? sample : function_name, sample_hash);
            // LUA_MULTRET keeps every returned value, so that the checks below can count them. A
            // fixed count would silently drop extra values or pad with nil.
            status = qvScript::PCall(L, arguments, LUA_MULTRET);
        }

        if (status != 0)
        {
            result = RESULT_SCRIPT_ERROR;
        }
        else
        {
            // Above the previous instance: what the function returned.
            int results = lua_gettop(L) - (top + 1);
            // Only on_input may answer. A single boolean is stored, no value leaves m_Consumed as
            // the caller set it, and anything else is an error. An explicit "return nil" is one
            // value that is not a boolean, so it fails too.
            if (function == SCRIPT_FUNCTION_ONINPUT)
            {
                if (results == 1 && lua_isboolean(L, -1))
                {
                    *((RunInputArgs*)argument)->m_Consumed = lua_toboolean(L, -1) != 0;
                }
                else if (results != 0)
                {
                    qvLogError("The function %s must either return true/false, or no value at all.", function_name);
                    result = RESULT_SCRIPT_ERROR;
                }
            }
            else if (results != 0)
            {
                qvLogError("The function %s must have exactly %d return values.", function_name, 0);
                result = RESULT_SCRIPT_ERROR;
            }
            // Removes the returned values, valid or not, so that the previous instance is on top.
            // With none returned this pops nothing.
            lua_pop(L, results);
        }
        qvScript::SetInstance(L);
        QV_ASSERT(top == lua_gettop(L));
        return result;
    }

    Result InitScene(HScene scene)
    {
        return RunScript(scene, SCRIPT_FUNCTION_INIT, LUA_NOREF, 0);
    }

    Result ReloadScene(HScene scene)
    {
        return RunScript(scene, SCRIPT_FUNCTION_ONRELOAD, LUA_NOREF, 0);
    }

    // Sends a message to on_message or to the callback registered for a response. A word of 0
    // gives -2, which selects on_message, while a word of 7 gives -2 + 7 = 5 and calls the
    // callback held under reference 5.
    Result DispatchMessage(HScene scene, qvMessage::Message* message)
    {
        // The word holds the reference + 2, so that 0 means none (LUA_NOREF is -2).
        int custom_ref = (int)message->m_UserData2 - 2;
        return RunScript(scene, SCRIPT_FUNCTION_ONMESSAGE, custom_ref, message);
    }

    // Offers the actions to the script one by one, in order. The consumed array needs room for
    // action_count entries. The first error ends the loop, so the entries from the failing action
    // onwards are not written.
    Result DispatchInput(HScene scene, const InputAction* actions, uint32_t action_count, bool* consumed)
    {
        for (uint32_t i = 0; i < action_count; ++i)
        {
            // Starts as false, so an on_input that returns nothing, or a script without one,
            // leaves the action unconsumed.
            bool answer = false;
            RunInputArgs args = {&actions[i], &answer};
            Result result = RunScript(scene, SCRIPT_FUNCTION_ONINPUT, LUA_NOREF, &args);
            if (result != RESULT_OK)
                return result;
            consumed[i] = answer;
        }
        return RESULT_OK;
    }

    // The script's final function runs first, while the nodes and particles it may use still
    // exist. Its error does not stop the cleanup and is returned at the end.
    Result FinalScene(HScene scene)
    {
        Result result = RunScript(scene, SCRIPT_FUNCTION_FINAL, LUA_NOREF, 0);

        // Deleting a node may free others (its children): the array is read again each step.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // An index of INVALID_INDEX marks a free slot in the node array, which is skipped.
            if (n->m_Index != INVALID_INDEX && n->m_DeletePending)
            {
                n->m_DeletePending = 0;
                DeleteNodeImmediate(scene, GetNodeHandle(n), true);
            }
        }

        // Instances are destroyed here whether or not they are asleep, unlike in ReapParticlefx,
        // which waits for them.
        for (uint32_t i = 0; i < scene->m_AliveParticlefxs.Size(); ++i)
            qvParticle::DestroyInstance(scene->m_ParticlefxContext, scene->m_AliveParticlefxs[i].m_Instance);
        scene->m_AliveParticlefxs.SetSize(0);

        ClearLayouts(scene);
        return result;
    }

    // Reaps the instances that fell asleep; a node that waited for its particles is freed with
    // the last of them.
    static void ReapParticlefx(HScene scene)
    {
        qvArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        qvParticle::Context* context = scene->m_ParticlefxContext;
        uint32_t i = 0;
        while (i < alive.Size())
        {
            // A copy, because EraseSwap below changes the array while the entry is still needed.
            ParticlefxComponent entry = alive[i];
            if (!qvParticle::IsSleeping(context, entry.m_Instance))
            {
                ++i;
                continue;
            }
            qvParticle::DestroyInstance(context, entry.m_Instance);
            // The last entry moves into slot i, so i is not advanced and the moved entry is
            // checked next. With A, B, C and A asleep, the array becomes C, B and slot 0 is looked
            // at again.
            alive.EraseSwap(i);
            // A node cleared away without the scene's final pass no longer owns the entry.
            if (entry.m_Node == 0 || !NodeExists(scene, entry.m_Node))
                continue;
            InternalNode* n = GetNode(scene, entry.m_Node);
            // The node may have started another instance since, and that one must stay attached.
            if (n->m_ParticleInstance == entry.m_Instance)
                n->m_ParticleInstance = 0;
            if (!GetFlag(n->m_Flags, FLAG_DELETED))
                continue;
            // The erased entry is no longer in the array, so a match here is another instance of
            // the same node that is still playing. The node is then kept until that one is reaped.
            bool others = false;
            for (uint32_t j = 0; j < alive.Size(); ++j)
                others = others || alive[j].m_Node == entry.m_Node;
            if (!others)
                FreeNode(scene, n);
        }
    }

    // Runs one frame in a fixed order: the script's update, animations, pending deletions and
    // custom nodes, then the particles. Nodes the script deletes in update are therefore gone or
    // waiting for their particles by the end of the same frame. A script error does not stop the
    // rest and is returned at the end.
    Result UpdateScene(HScene scene, float dt)
    {
        QV_PROFILE_SCOPE("Gui", "Update");
        Result result = RunScript(scene, SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &dt);

        if (qvLib::IsDebugMode())
        {
            for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            {
                InternalNode* n = &scene->m_Nodes[i];
                if (n->m_Index != INVALID_INDEX && !n->m_DeletePending)
                    RefreshNodeFlipbook(scene, n);
            }
        }

        UpdateAnimations(scene, dt);

        uint32_t node_count = 0;
        uint32_t active_count = 0;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX)
                continue;
            if (n->m_DeletePending)
            {
                // Cleared first, so that a node whose slot outlasts this call, waiting for its
                // particles, is not deleted again next frame.
                n->m_DeletePending = 0;
                DeleteNodeImmediate(scene, GetNodeHandle(n), false);
                continue;
            }
            ++node_count;
            if (GetFlag(n->m_Flags, FLAG_ENABLED))
                ++active_count;
            // Custom nodes are updated whether or not they are enabled, since the flag above
            // affects only the count.
            if (n->m_CustomType != 0 && scene->m_UpdateCustomNodeCallback)
                scene->m_UpdateCustomNodeCallback(scene->m_CreateCustomNodeCallbackContext, scene, GetNodeHandle(n),
                                                  n->m_CustomType, n->m_CustomData, dt);
        }

        // Comes after the deletions, so a node deleted this frame whose last instance is already
        // asleep can be freed at once.
        ReapParticlefx(scene);

        // The counts are held in locals for the profiler counters alone, and the void casts below
        // cover builds where those macros expand to nothing.
        uint32_t static_textures = scene->m_Textures.Size();
        uint32_t dynamic_textures = scene->m_DynamicTextures.Size();
        QV_PROFILE_COUNTER("Gui.Nodes", node_count);
        QV_PROFILE_COUNTER("Gui.ActiveNodes", active_count);
        QV_PROFILE_COUNTER("Gui.StaticTextures", static_textures);
        QV_PROFILE_COUNTER("Gui.DynamicTextures", dynamic_textures);
        QV_PROFILE_COUNTER("Gui.Textures", static_textures + dynamic_textures);
        QV_PROFILE_COUNTER("Gui.Particlefx", scene->m_AliveParticlefxs.Size());
        (void)static_textures;
        (void)dynamic_textures;
        (void)node_count;
        (void)active_count;
        return result;
    }
}
