// Render scripts and their instances, both userdata in the render context's Lua state: loading
// and reloading, the four callbacks, the "@render" messages, and the frame's update with its
// commands.

#include <string.h>

#include <new>

#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <render/font_renderer.h>
#include <script/script_msg.h>
#include <script/script_qdf.h>
#include <script/script_table.h>

#include "context/render_private.h"
#include "render/proto/render_qdf.h"
#include "script/proto/lua_source_qdf.h"
#include "script/render_script_private.h"

namespace qvRender
{
    // The position in this list is the RenderScriptFunction value: RunScript indexes both this
    // table and m_FunctionReferences with it. Reordering the names without the enum would make an
    // update run another callback.
    static const char* const FUNCTION_NAMES[MAX_RENDER_SCRIPT_FUNCTION_COUNT] = {"init", "update", "on_message",
                                                                                  "on_reload"};
    // Starting sizes of an instance's material table. AddRenderScriptInstanceMaterial enlarges it
    // when a ninth name arrives.
    static const uint32_t INSTANCE_MATERIAL_BUCKETS = 16;
    static const uint32_t INSTANCE_MATERIAL_CAPACITY = 8;

    // Both hashes are zero until InitializeRenderScriptContext registers the types. They are
    // file-level, so they are shared by whatever render contexts the process has.
    static uint32_t g_RenderScriptTypeHash = 0;
    static uint32_t g_RenderScriptInstanceTypeHash = 0;

    uint32_t GetRenderScriptInstanceTypeHash()
    {
        return g_RenderScriptInstanceTypeHash;
    }

    // The result is null once FinalizeRenderScriptContext has run, so scripts and instances must
    // be deleted before that.
    static lua_State* GetLuaState(HRenderContext render_context)
    {
        return render_context->m_RenderScriptContext.m_LuaState;
    }

    // Tolerates a null context, which is what a deleted script or instance holds. The URL then
    // stays as ResetURL left it, with no render socket.
    static qvMessage::URL RenderURL(HRenderContext render_context)
    {
        qvMessage::URL url;
        qvMessage::ResetURL(&url);
        if (render_context)
            url.m_Socket = render_context->m_Socket;
        return url;
    }

    // Metamethods of "RenderScript" --------------------------------------------------------------

    static int RenderScriptGetURL(lua_State* L)
    {
        RenderScript* script = (RenderScript*)qvScript::CheckUserType(L, 1, g_RenderScriptTypeHash, 0);
        qvScript::PushURL(L, RenderURL(script->m_RenderContext));
        return 1;
    }

    // The path is hashed exactly as given, without being resolved against argument 1. The explicit
    // length makes embedded zero bytes count. A value that is neither a string nor a number raises
    // a Lua error in luaL_checklstring.
    static int ResolvePath(lua_State* L)
    {
        size_t length = 0;
        const char* path = luaL_checklstring(L, 2, &length);
        qvScript::PushHash(L, qvHashBuffer64(path, (uint32_t)length));
        return 1;
    }

    static int RenderScriptIsValid(lua_State* L)
    {
        lua_pushboolean(L, qvScript::ToUserType(L, 1, g_RenderScriptTypeHash) != 0);
        return 1;
    }

    // Metamethods of "RenderScriptInstance" ------------------------------------------------------

    static const char* const NOT_AN_INSTANCE =
        "You can only access render.* functions and values from a render script instance (.render_script file)";

    // luaL_error leaves by a jump and does not return, so callers can use the result without a
    // null test. A deleted instance still passes, because its userdata keeps its type; callers
    // have to cope with its cleared fields.
    static RenderScriptInstance* CheckInstanceArgument(lua_State* L)
    {
        RenderScriptInstance* instance =
            (RenderScriptInstance*)qvScript::ToUserType(L, 1, g_RenderScriptInstanceTypeHash);
        if (!instance)
            luaL_error(L, "%s", NOT_AN_INSTANCE);
        return instance;
    }

    // Prints the userdata address only and reads no field, so it also works on an instance that
    // has been deleted.
    static int InstanceToString(lua_State* L)
    {
        lua_pushfstring(L, "RenderScript: %p", lua_touserdata(L, 1));
        return 1;
    }

    // Fields that a script sets on self live in a separate Lua table in the registry, since
    // userdata has no fields of its own. Reads come here and writes go to InstanceNewIndex, and
    // both use the same table.
    static int InstanceIndex(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstanceArgument(L);
        // After deletion the reference is LUA_NOREF, for which the registry holds nothing. The
        // lookup gives nil, and reading any field of a deleted instance then yields nil instead of
        // an error.
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
        if (!lua_istable(L, -1))
        {
            lua_pushnil(L);
            return 1;
        }
        lua_pushvalue(L, 2);
        // The raw access replaces the key on top of the stack with its value and runs no
        // metamethod; a missing key gives nil.
        lua_rawget(L, -2);
        return 1;
    }

    // Unlike a read, a write to a deleted instance raises an error, because there is no table left
    // to keep the value and dropping it silently would hide the mistake.
    static int InstanceNewIndex(lua_State* L)
    {
        RenderScriptInstance* instance = CheckInstanceArgument(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
        if (!lua_istable(L, -1))
            return luaL_error(L, "The render script instance has been deleted; its fields cannot be set.");
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, -3);
        return 0;
    }

    static int InstanceGetURL(lua_State* L)
    {
        qvScript::PushURL(L, RenderURL(CheckInstanceArgument(L)->m_RenderContext));
        return 1;
    }

    // DeleteRenderScriptInstance zeroes the object while Lua code may still hold the userdata, so
    // a null context is the mark of a deleted instance.
    static int InstanceIsValid(lua_State* L)
    {
        RenderScriptInstance* instance =
            (RenderScriptInstance*)qvScript::ToUserType(L, 1, g_RenderScriptInstanceTypeHash);
        lua_pushboolean(L, instance != 0 && instance->m_RenderContext != 0);
        return 1;
    }

    // Answers LUA_NOREF for a value of another type instead of raising an error. A deleted
    // instance gives the same answer, since deletion stores LUA_NOREF in the field.
    static int InstanceGetContextTableRef(lua_State* L)
    {
        RenderScriptInstance* instance =
            (RenderScriptInstance*)qvScript::ToUserType(L, 1, g_RenderScriptInstanceTypeHash);
        lua_pushnumber(L, instance ? instance->m_ContextTableReference : LUA_NOREF);
        return 1;
    }

    // Context ---------------------------------------------------------------------------------------

    void InitializeRenderScriptContext(RenderScriptContext* context, qvScript::HContext script_context,
                                       uint32_t command_buffer_size)
    {
        lua_State* L = qvScript::GetLuaState(script_context);
        context->m_LuaState = L;
        // Only remembered here. NewRenderScriptInstance uses it as the command capacity of each
        // instance it creates, so it has to be set before the first one.
        context->m_CommandBufferSize = command_buffer_size;
        QV_LUA_STACK_CHECK(L, 0);

        static const luaL_Reg script_meta[] = {
            {"__get_url", RenderScriptGetURL},
            {"__resolve_path", ResolvePath},
            {"__is_valid", RenderScriptIsValid},
            {0, 0},
        };
        // The name given here must match the one passed to luaL_getmetatable in NewRenderScript,
        // which is how a new userdata gets this metatable. The same holds for
        // "RenderScriptInstance" below.
        g_RenderScriptTypeHash = qvScript::RegisterUserType(L, "RenderScript", 0, script_meta, sizeof(RenderScript));

        static const luaL_Reg instance_meta[] = {
            {"__tostring", InstanceToString},
            {"__index", InstanceIndex},
            {"__newindex", InstanceNewIndex},
            {"__get_url", InstanceGetURL},
            {"__resolve_path", ResolvePath},
            {"__is_valid", InstanceIsValid},
            {"__get_instance_context_table_ref", InstanceGetContextTableRef},
            {0, 0},
        };
        g_RenderScriptInstanceTypeHash =
            qvScript::RegisterUserType(L, "RenderScriptInstance", 0, instance_meta, sizeof(RenderScriptInstance));

        InitializeRenderModule(L);
    }

    // Forgets the Lua state without closing it, because the state belongs to the script context it
    // was taken from.
    void FinalizeRenderScriptContext(RenderScriptContext* context)
    {
        context->m_LuaState = 0;
    }

    // Scripts ---------------------------------------------------------------------------------------

    static void ClearFunctionGlobals(lua_State* L)
    {
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
        {
            lua_pushnil(L);
            lua_setglobal(L, FUNCTION_NAMES[i]);
        }
    }

    // The array may hold LUA_NOREF for callbacks the script does not define. Every entry ends as
    // LUA_NOREF, which RunScript takes to mean that there is nothing to call.
    static void UnrefFunctions(lua_State* L, int references[MAX_RENDER_SCRIPT_FUNCTION_COUNT])
    {
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
        {
            qvScript::Unref(L, LUA_REGISTRYINDEX, references[i]);
            references[i] = LUA_NOREF;
        }
    }

    // Runs the chunk with the script as the current instance and collects the four functions into
    // references. The script's own references are not touched, so a failed reload keeps them. On
    // failure every reference taken is released. The four globals are cleared in every case, so
    // that the next script loaded into the shared state does not see them.
    static bool LoadRenderScript(lua_State* L, const qvScriptQDF::LuaSource* source, RenderScript* script,
                                 int references[MAX_RENDER_SCRIPT_FUNCTION_COUNT])
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Filled in before anything can fail, because the failure path below hands the whole array
        // to UnrefFunctions.
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
            references[i] = LUA_NOREF;

        bool loaded = false;
        // On failure the error message is left on the stack and popped here. On success the
        // compiled chunk stays there for the PCall below.
        if (qvScript::LuaLoad(L, source) != 0)
        {
            qvLogError("Error running script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        else
        {
            // The chunk's top-level code runs with the script userdata as current instance, not a
            // render script instance, so render functions that need an instance are not usable
            // there.
            lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
            qvScript::SetInstance(L);
            if (qvScript::PCall(L, 0, 0) == 0)
            {
                loaded = true;
                // Stops at the first global of a wrong type. With init a function and update set
                // to 5, init is referenced at index 0, index 1 logs the error and clears loaded,
                // and the reference to init is released below. A missing callback is no error.
                for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT && loaded; ++i)
                {
                    lua_getglobal(L, FUNCTION_NAMES[i]);
                    if (lua_isnil(L, -1))
                        lua_pop(L, 1);
                    else if (lua_isfunction(L, -1))
                        references[i] = qvScript::Ref(L, LUA_REGISTRYINDEX);
                    else
                    {
                        qvLogError("The global name '%s' in '%s' must be a function.", FUNCTION_NAMES[i],
                                   source->m_Filename ? source->m_Filename : "");
                        lua_pop(L, 1);
                        loaded = false;
                    }
                }
            }
            // Reached whether the chunk ran or failed, so that no later code sees this script as
            // the current instance.
            lua_pushnil(L);
            qvScript::SetInstance(L);
        }
        if (!loaded)
            UnrefFunctions(L, references);
        ClearFunctionGlobals(L);
        return loaded;
    }

    // Stores the profiler's interned copy of the name, not a pointer into the source. Without a
    // running profiler or a file name it stays null, which also drops the name from before a
    // reload.
    static void SetSourceName(RenderScript* script, const qvScriptQDF::LuaSource* source)
    {
        script->m_SourceFileName = 0;
        if (qvProfile::IsInitialized() && source->m_Filename)
        {
            const uint32_t length = (uint32_t)strlen(source->m_Filename);
            script->m_SourceFileName = qvProfile::Internalize(source->m_Filename, length,
                                                              qvProfile::GetNameHash(source->m_Filename, length));
        }
    }

    HRenderScript NewRenderScript(HRenderContext render_context, const qvScriptQDF::LuaSource* source)
    {
        lua_State* L = GetLuaState(render_context);
        QV_ASSERT(L != 0 && "the render context has no script context");
        QV_LUA_STACK_CHECK(L, 0);
        // The script lives in memory owned by the Lua collector, and the returned handle is a
        // plain pointer into it. The registry reference taken below is what keeps that pointer
        // valid.
        RenderScript* script = (RenderScript*)lua_newuserdata(L, sizeof(RenderScript));
        for (uint32_t i = 0; i < MAX_RENDER_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_RenderContext = render_context;
        script->m_SourceFileName = 0;
        luaL_getmetatable(L, "RenderScript");
        lua_setmetatable(L, -2);
        // Ref pops the userdata, which leaves the stack balanced. It has to come before
        // LoadRenderScript, which fetches the script through this reference.
        script->m_InstanceReference = qvScript::Ref(L, LUA_REGISTRYINDEX);

        if (!LoadRenderScript(L, source, script, script->m_FunctionReferences))
        {
            // Giving up the reference lets Lua collect the userdata. LoadRenderScript has already
            // released its function references, so nothing else is left to undo.
            qvScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
            script->m_InstanceReference = LUA_NOREF;
            script->m_RenderContext = 0;
            return 0;
        }
        SetSourceName(script, source);
        return script;
    }

    // Instances point at the script and look up its functions at each call, so they pick up the
    // new ones without being touched. Their on_reload is not run here; that is left to
    // OnReloadRenderScriptInstance.
    bool ReloadRenderScript(HRenderContext render_context, HRenderScript script, const qvScriptQDF::LuaSource* source)
    {
        lua_State* L = GetLuaState(render_context);
        int references[MAX_RENDER_SCRIPT_FUNCTION_COUNT];
        // A source that fails leaves the functions the instances run as they were.
        if (!LoadRenderScript(L, source, script, references))
            return false;
        // The old functions are released only now that the new set is complete. The copy that
        // follows passes ownership of the new references to the script.
        UnrefFunctions(L, script->m_FunctionReferences);
        memcpy(script->m_FunctionReferences, references, sizeof(references));
        SetSourceName(script, source);
        return true;
    }

    // Instances are not told. Once the reference is gone the memory may be collected, so an
    // instance still using this script must first be deleted or given another with
    // SetRenderScriptInstanceRenderScript.
    void DeleteRenderScript(HRenderContext render_context, HRenderScript script)
    {
        lua_State* L = GetLuaState(render_context);
        UnrefFunctions(L, script->m_FunctionReferences);
        qvScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        script->m_InstanceReference = LUA_NOREF;
        script->m_RenderContext = 0;
        script->m_SourceFileName = 0;
    }

    // Instances -------------------------------------------------------------------------------------

    HRenderScriptInstance NewRenderScriptInstance(HRenderContext render_context, HRenderScript script)
    {
        lua_State* L = GetLuaState(render_context);
        QV_ASSERT(L != 0 && "the render context has no script context");
        QV_LUA_STACK_CHECK(L, 0);
        // Lua hands out raw memory, so the object is zeroed and then constructed in place for the
        // sake of its container members. No __gc metamethod is registered, so
        // DeleteRenderScriptInstance must be called to run the destructor.
        void* memory = lua_newuserdata(L, sizeof(RenderScriptInstance));
        memset(memory, 0, sizeof(RenderScriptInstance));
        RenderScriptInstance* instance = new (memory) RenderScriptInstance();
        instance->m_RenderContext = render_context;
        instance->m_RenderScript = script;
        instance->m_ScriptWorld = render_context->m_ScriptWorld;
        instance->m_CommandBuffer.SetCapacity(render_context->m_RenderScriptContext.m_CommandBufferSize);
        instance->m_Materials.SetCapacity(INSTANCE_MATERIAL_BUCKETS, INSTANCE_MATERIAL_CAPACITY);

        // Ref pops what it stores, so a copy is pushed for it. The original stays on the stack for
        // lua_setmetatable and for SetInstance, which finally consumes it.
        lua_pushvalue(L, -1);
        instance->m_InstanceReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        // The table behind InstanceIndex and InstanceNewIndex, which holds the fields scripts set
        // on self.
        lua_newtable(L);
        instance->m_RenderScriptDataReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        // A second table, kept apart from the script's own fields; its reference is handed out
        // through __get_instance_context_table_ref.
        lua_newtable(L);
        instance->m_ContextTableReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        luaL_getmetatable(L, "RenderScriptInstance");
        lua_setmetatable(L, -2);

        // InitializeInstance is given only the script world, so the instance it concerns has to be
        // the current one during the call.
        qvScript::SetInstance(L);
        qvScript::InitializeInstance(instance->m_ScriptWorld);
        lua_pushnil(L);
        qvScript::SetInstance(L);
        return instance;
    }

    // The order matters: pending commands and FinalizeInstance still need the context, the
    // registry references and a live object, so the references are released after them and the
    // destructor runs last.
    void DeleteRenderScriptInstance(HRenderScriptInstance instance)
    {
        lua_State* L = GetLuaState(instance->m_RenderContext);
        QV_LUA_STACK_CHECK(L, 0);
        // Carries out the waiting render target commands and frees the Lua values held by recorded
        // draws, which would otherwise stay in the registry.
        ReleaseCommands(instance);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        qvScript::SetInstance(L);
        qvScript::FinalizeInstance(instance->m_ScriptWorld);
        lua_pushnil(L);
        qvScript::SetInstance(L);

        qvScript::Unref(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        qvScript::Unref(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
        qvScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableReference);
        instance->~RenderScriptInstance();
        // Lua code may still hold the userdata after this, so the memory is left in a defined
        // state in which __is_valid reports false.
        memset((void*)instance, 0, sizeof(*instance));
        // Zero is not the "no reference" value, so the three references are set to LUA_NOREF after
        // the memset. Field reads and writes on the deleted instance rely on this.
        instance->m_InstanceReference = LUA_NOREF;
        instance->m_RenderScriptDataReference = LUA_NOREF;
        instance->m_ContextTableReference = LUA_NOREF;
    }

    // A null script is allowed: RunScript then does nothing and reports success. Neither init nor
    // on_reload is run by the change.
    void SetRenderScriptInstanceRenderScript(HRenderScriptInstance instance, HRenderScript script)
    {
        instance->m_RenderScript = script;
    }

    void AddRenderScriptInstanceMaterial(HRenderScriptInstance instance, const char* name, HMaterial material)
    {
        qvHashTable<uint64_t, HMaterial>& table = instance->m_Materials;
        const qvHashId name_hash = qvHashString64(name);
        // Grows only for a new name, as replacing a material needs no extra slot. Both arguments
        // are computed from the old capacity: the first growth, from 8, asks for 32 buckets and 16
        // entries, and the next for 64 and 32.
        if (table.Full() && !table.Get(name_hash))
            table.SetCapacity(table.Capacity() * 4, table.Capacity() * 2);
        table.Put(name_hash, material);
    }

    void ClearRenderScriptInstanceMaterials(HRenderScriptInstance instance)
    {
        instance->m_Materials.Clear();
    }

    // Callbacks -------------------------------------------------------------------------------------

    // The message table, built in a protected call: a damaged payload raises a Lua error there
    // instead of in the unprotected dispatch.
    static int PushMessageTable(lua_State* L)
    {
        // Called through lua_pcall, so the message arrives as a light userdata in argument 1. A
        // message with neither a descriptor nor data gives an empty table, so on_message gets a
        // table in that case too.
        const qvMessage::Message* message = (const qvMessage::Message*)lua_touserdata(L, 1);
        if (message->m_Descriptor)
            qvScript::PushQDF(L, (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor, message->m_Data, true);
        else if (message->m_DataSize > 0)
            qvScript::PushTable(L, message->m_Data, message->m_DataSize);
        else
            lua_newtable(L);
        return 1;
    }

    // Common path of the four callbacks. The argument must point to a float for update and to a
    // Message for on_message; init and on_reload ignore it. A callback the script does not define
    // counts as success.
    static RenderScriptResult RunScript(HRenderScriptInstance instance, RenderScriptFunction function,
                                        const void* argument)
    {
        QV_PROFILE_SCOPE("Script", "RenderScript");
        RenderScript* script = instance->m_RenderScript;
        if (!script || script->m_FunctionReferences[function] == LUA_NOREF)
            return RENDER_SCRIPT_RESULT_OK;

        lua_State* L = GetLuaState(instance->m_RenderContext);
        QV_LUA_STACK_CHECK(L, 0);
        // The instance is pushed twice: here to become the current instance, and again after the
        // function as its first argument, self.
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        qvScript::SetInstance(L);

        lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[function]);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        // Counts what is pushed after the function: self alone for init and on_reload, self and dt
        // for update, and self, message id, message table and sender for on_message.
        int arguments = 1;
        const char* message_name = 0;
        if (function == RENDER_SCRIPT_FUNCTION_UPDATE)
        {
            lua_pushnumber(L, *(const float*)argument);
            arguments = 2;
        }
        else if (function == RENDER_SCRIPT_FUNCTION_ONMESSAGE)
        {
            const qvMessage::Message* message = (const qvMessage::Message*)argument;
            qvScript::PushHash(L, message->m_Id);
            lua_pushcfunction(L, PushMessageTable);
            lua_pushlightuserdata(L, (void*)message);
            // Replaces PushMessageTable and its argument with a single value: the table on
            // success, the error message on failure.
            if (lua_pcall(L, 1, 1, 0) != 0)
            {
                qvLogError("The message '%s' to '@render' could not be read: %s", qvHashReverseSafe64(message->m_Id),
                           lua_tostring(L, -1));
                // Removes the error message, the message id, self and the callback, in that order
                // from the top. The current instance must be reset here as well, because this
                // return skips the common ending.
                lua_pop(L, 4);
                lua_pushnil(L);
                qvScript::SetInstance(L);
                return RENDER_SCRIPT_RESULT_FAILED;
            }
            qvScript::PushURL(L, message->m_Sender);
            arguments = 4;
            // The name serves only to label the profiler sample. A descriptor has it at hand; for
            // other messages the reverse hash lookup is made only while the profiler is running.
            if (message->m_Descriptor)
                message_name = ((const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor)->m_Name;
            else if (qvProfile::IsInitialized())
                message_name = qvHashReverseSafe64(message->m_Id);
        }

        uint32_t sample_hash = 0;
        const char* sample_name = qvScript::GetProfilerString(L, 0, script->m_SourceFileName, FUNCTION_NAMES[function],
                                                              message_name, &sample_hash);
        int status;
        if (sample_name)
        {
            // The braces end the sample right after the call, so it covers the callback alone.
            // Without a sample name the same call is made unsampled.
            QV_PROFILE_DYN_SCOPE("Script", sample_name, sample_hash);
            status = qvScript::PCall(L, arguments, 0);
        }
        else
            status = qvScript::PCall(L, arguments, 0);

        lua_pushnil(L);
        qvScript::SetInstance(L);
        return status == 0 ? RENDER_SCRIPT_RESULT_OK : RENDER_SCRIPT_RESULT_FAILED;
    }

    RenderScriptResult InitRenderScriptInstance(HRenderScriptInstance instance)
    {
        return RunScript(instance, RENDER_SCRIPT_FUNCTION_INIT, 0);
    }

    RenderScriptResult OnReloadRenderScriptInstance(HRenderScriptInstance instance)
    {
        return RunScript(instance, RENDER_SCRIPT_FUNCTION_ONRELOAD, 0);
    }

    // Messages --------------------------------------------------------------------------------------

    struct DispatchContext
    {
        HRenderScriptInstance m_Instance;
        // Starts as success in DispatchRSI. Text that finds no system font sets it to failed, and
        // a message passed on to on_message stores that callback's result.
        RenderScriptResult    m_Result;
    };

    // The posted record of a descriptor when the message carries it whole; null otherwise.
    template <typename T>
    static const T* Record(const qvMessage::Message* message)
    {
        // The payload may be longer than T, since a record's strings follow it. One that is too
        // short is not treated as a T, so DispatchMessage goes on and finally offers it to the
        // script's on_message.
        if (message->m_Descriptor != (uintptr_t)T::m_QDFDescriptor || message->m_DataSize < sizeof(T))
            return 0;
        return (const T*)message->m_Data;
    }

    // A posted record's string is an offset from the record's start; it must end inside the payload.
    static const char* PayloadString(const qvMessage::Message* message, const char* offset)
    {
        // The pointer field holds a number here, not an address. In a 46-byte payload, offset 40
        // leaves 6 bytes to search, enough for "hello" and its terminator; offset 46 is refused.
        // This first test also keeps the subtraction below from wrapping around.
        const uintptr_t start = (uintptr_t)offset;
        if (start >= message->m_DataSize)
            return 0;
        const char* text = (const char*)message->m_Data + start;
        if (!memchr(text, 0, message->m_DataSize - start))
            return 0;
        return text;
    }

    static void DrawMessageText(DispatchContext* context, const qvMessage::Message* message,
                                const qvVmathQDF::Point3& position, const char* text_offset,
                                const qvVMath::Vector4& color)
    {
        HRenderContext render_context = context->m_Instance->m_RenderContext;
        // A missing font makes the whole dispatch report failure at this point, while a bad text
        // further down is only logged and its message dropped.
        if (!render_context->m_SystemFontMap)
        {
            qvLogWarning("The text can not be rendered since the system font is not set.");
            context->m_Result = RENDER_SCRIPT_RESULT_FAILED;
            return;
        }
        const char* text = PayloadString(message, text_offset);
        if (!text)
        {
            // The descriptor can be read without a test, because Record has matched it before this
            // function is called.
            qvLogError("The text of the message '%s' to '@render' lies outside the message.",
                       ((const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor)->m_Name);
            return;
        }
        DrawTextParams params;
        // Only the translation column is written; the other columns keep what DrawTextParams
        // starts with.
        params.m_WorldTransform.col[3] = qvVMath::Vector4(position.m_X, position.m_Y, position.m_Z, 1.0f);
        params.m_FaceColor = color;
        params.m_Text = text;
        DrawText(render_context, render_context->m_SystemFontMap, 0, 0, params);
    }

    static void DispatchMessage(qvMessage::Message* message, void* user_ptr)
    {
        DispatchContext* context = (DispatchContext*)user_ptr;
        HRenderContext render_context = context->m_Instance->m_RenderContext;
        // Each message takes exactly one branch, so one handled by the engine is not seen by the
        // script's on_message. This record's colour is not read from the message: the text is
        // drawn in fixed opaque blue.
        if (const qvRenderQDF::DrawText* draw_text = Record<qvRenderQDF::DrawText>(message))
            DrawMessageText(context, message, draw_text->m_Position, draw_text->m_Text,
                            qvVMath::Vector4(0.0f, 0.0f, 1.0f, 1.0f));
        else if (const qvRenderQDF::DrawDebugText* debug = Record<qvRenderQDF::DrawDebugText>(message))
            DrawMessageText(context, message, debug->m_Position, debug->m_Text,
                            qvVMath::Vector4(debug->m_Color.m_X, debug->m_Color.m_Y, debug->m_Color.m_Z,
                                             debug->m_Color.m_W));
        else if (const qvRenderQDF::DrawLine* line = Record<qvRenderQDF::DrawLine>(message))
        {
            // Passed for both ends of the line, which gives it one uniform colour.
            const qvVMath::Vector4 color(line->m_Color.m_X, line->m_Color.m_Y, line->m_Color.m_Z, line->m_Color.m_W);
            Line3D(render_context, qvVMath::Point3(line->m_StartPoint.m_X, line->m_StartPoint.m_Y, line->m_StartPoint.m_Z),
                   qvVMath::Point3(line->m_EndPoint.m_X, line->m_EndPoint.m_Y, line->m_EndPoint.m_Z), color, color);
        }
        else if (const qvRenderQDF::Resize* resize = Record<qvRenderQDF::Resize>(message))
            qvGraphics::ResizeWindow(render_context->m_GraphicsContext, resize->m_Width, resize->m_Height);
        else
            context->m_Result = RunScript(context->m_Instance, RENDER_SCRIPT_FUNCTION_ONMESSAGE, message);
    }

    RenderScriptResult DispatchRSI(HRenderScriptInstance instance)
    {
        QV_PROFILE_SCOPE("RenderScript", "DispatchRSI");
        // Lives on the stack and is handed to the callback by pointer, which works because the
        // messages are handled before Dispatch returns.
        DispatchContext context = {instance, RENDER_SCRIPT_RESULT_OK};
        qvMessage::Dispatch(instance->m_RenderContext->m_Socket, DispatchMessage, &context);
        return context.m_Result;
    }

    // Update ----------------------------------------------------------------------------------------

    // After the commands ran: the Lua values their draws held may be collected again.
    static void ReleaseDrawReferences(HRenderScriptInstance instance)
    {
        lua_State* L = GetLuaState(instance->m_RenderContext);
        qvArray<Command>& buffer = instance->m_CommandBuffer;
        for (uint32_t i = 0; i < buffer.Size(); ++i)
        {
            Command& command = buffer[i];
            if (command.m_Type != COMMAND_TYPE_DRAW)
                continue;
            // Operands 2 and 3 of a draw are registry references owned by the command. Other
            // command types use their operands differently, hence the type test above. The cast
            // through int64_t brings a sign-extended LUA_NOREF back as -2.
            qvScript::Unref(L, LUA_REGISTRYINDEX, (int)(int64_t)command.m_Operands[2]);
            qvScript::Unref(L, LUA_REGISTRYINDEX, (int)(int64_t)command.m_Operands[3]);
        }
        // Emptying the buffer keeps the references from being released twice: the next
        // ReleaseCommands finds no commands.
        buffer.SetSize(0);
        instance->m_Matrices.SetSize(0);
    }

    RenderScriptResult UpdateRSI(HRenderScriptInstance instance, float dt)
    {
        QV_PROFILE_SCOPE("RenderScript", "UpdateRSI");
        // Commands recorded outside update (in init or on_message) are not executed.
        ReleaseCommands(instance);
        // Runs before the script's update, so the callback sees the script world already advanced
        // by dt.
        qvScript::UpdateScriptWorld(instance->m_ScriptWorld, dt);
        RenderScriptResult result = RunScript(instance, RENDER_SCRIPT_FUNCTION_UPDATE, &dt);
        qvArray<Command>& buffer = instance->m_CommandBuffer;
        // Tested without regard to result: if update raised an error halfway, the commands it
        // recorded up to then are still executed, and their references released.
        if (buffer.Size() > 0)
        {
            ParseCommands(instance->m_RenderContext, buffer.Begin(), buffer.Size());
            ReleaseDrawReferences(instance);
        }
        return result;
    }

    // Discards the recorded commands except for render target deletions and resizes. With a draw
    // followed by a deletion in the buffer, the deletion is carried out and the draw is dropped,
    // its references being released at the end.
    void ReleaseCommands(HRenderScriptInstance instance)
    {
        qvArray<Command>& buffer = instance->m_CommandBuffer;
        for (uint32_t i = 0; i < buffer.Size(); ++i)
        {
            Command& command = buffer[i];
            switch (command.m_Type)
            {
            case COMMAND_TYPE_DELETE_RENDER_TARGET:
            case COMMAND_TYPE_SET_RENDER_TARGET_SIZE:
                // The render functions carry these out at once when nothing is recorded before them;
                // deferred, they must not be lost with the commands they waited for.
                ParseCommands(instance->m_RenderContext, &command, 1);
                break;
            default:
                break;
            }
        }
        ReleaseDrawReferences(instance);
    }
}
