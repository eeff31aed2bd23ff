// Script instances and Lua access to game objects: the Lua types "GOScript" and
// "GOScriptInstance" with the metamethods of the script runtime's instance protocol, the life of
// a script instance, the copying of declared properties into `self`, and the lookups through which
// the go module and the game systems' modules reach instances and components from Lua.

#include <stdio.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject/proto/lua_module_qdf.h"

#include <gameobject/animation.h>

#include "gameobject_script.h"

// The types a program running game-object scripts needs sit in objects nothing else names; this
// table, in the file of InitializeScript, links them.
extern qvResource::TypeCreatorDesc ResScriptTypeCreator;
extern qvResource::TypeCreatorDesc ResLuaTypeCreator;
extern qvGameObject::ComponentTypeDescriptor ScriptComponentTypeDescriptor;
extern qvGameObject::ComponentTypeDescriptor AnimComponentTypeDescriptor;
// In C++ a const object at namespace scope has internal linkage unless it is first declared
// extern. Without this declaration the table would be private to this file and could be dropped,
// taking the references to the four types with it.
extern void* const g_GameObjectScriptTypes[];
void* const g_GameObjectScriptTypes[] = {&ResScriptTypeCreator, &ResLuaTypeCreator, &ScriptComponentTypeDescriptor,
                                         &AnimComponentTypeDescriptor};

namespace qvGameObject
{
    // Both names are used twice over: as the key under which the metatable is registered and as
    // the text behind the type hash. Registration, luaL_getmetatable and the hash lookups have to
    // agree on them.
    static const char SCRIPT_TYPE_NAME[] = "GOScript";
    static const char SCRIPT_INSTANCE_TYPE_NAME[] = "GOScriptInstance";
    // Passed to luaL_error as the format string, as is the text below, so neither may contain a
    // percent sign that is not meant as a conversion.
    static const char NOT_A_SCRIPT_INSTANCE[] =
        "You can only access go.* functions and values from a script instance (.script file)";
    static const char OTHER_COLLECTION[] = "function called can only access instances within the same collection.";

    static uint32_t HashTypeName(const char* name)
    {
        return qvHashBuffer32(name, (uint32_t)strlen(name));
    }

    uint32_t GetScriptTypeHash()
    {
        // Computed on the first call and kept, so the type checks made on each metamethod call
        // cost no hashing.
        static const uint32_t hash = HashTypeName(SCRIPT_TYPE_NAME);
        return hash;
    }

    uint32_t GetScriptInstanceTypeHash()
    {
        static const uint32_t hash = HashTypeName(SCRIPT_INSTANCE_TYPE_NAME);
        return hash;
    }

    // Makes a readable text of any Lua value for error messages. Hashes and URLs go through their
    // own converters, strings and numbers are copied, and other values give their type name: 12
    // becomes "12", a table becomes "table". Use the returned pointer rather than the buffer,
    // since the converters return a pointer of their own.
    const char* ArgumentText(lua_State* L, int index, char* buffer, uint32_t buffer_size)
    {
        buffer[0] = 0;
        if (qvScript::IsHash(L, index))
            return qvScript::GetStringFromHashOrString(L, index, buffer, buffer_size);
        if (qvScript::IsURL(L, index))
            return qvScript::UrlToString(qvScript::CheckURL(L, index), buffer, buffer_size);
        // A copy is converted: lua_tolstring changes a number in place.
        lua_pushvalue(L, index);
        // Null for anything but a string or a number, which is when the type name is used instead.
        const char* text = lua_tostring(L, -1);
        qvStrlCpy(buffer, text ? text : lua_typename(L, lua_type(L, index)), buffer_size);
        // Popped only after the copy: the string made from a number is held by nothing but this
        // stack slot, so the collector could free it once it is gone.
        lua_pop(L, 1);
        return buffer;
    }

    HInstance GetScriptInstanceInstance(const ScriptInstance* script_instance)
    {
        return script_instance->m_Instance;
    }

    // Builds the URL afresh on each call from the collection's socket, the instance's identifier
    // and the component's id. Only the component index is stored in the script instance, so the
    // fragment has to be looked up.
    qvMessage::URL GetScriptInstanceURL(const ScriptInstance* script_instance)
    {
        qvMessage::URL url;
        qvMessage::ResetURL(&url);
        HInstance instance = script_instance->m_Instance;
        // DeleteScriptInstance zeroes m_Instance while Lua code may still hold the userdata. Such
        // an instance answers with a reset URL instead of reaching for a collection through a null
        // instance.
        if (instance == 0)
            return url;
        url.m_Socket = GetMessageSocket(GetCollection(instance));
        url.m_Path = GetIdentifier(instance);
        GetComponentId(instance, script_instance->m_ComponentIndex, &url.m_Fragment);
        return url;
    }

    // Metamethods of "GOScript" -------------------------------------------------------------------

    static Script* ToScript(lua_State* L)
    {
        return (Script*)qvScript::ToUserType(L, 1, GetScriptTypeHash());
    }

    // A Script belongs to no game object, so there is no socket, path or fragment to report and
    // the URL stays reset.
    static int ScriptGetURL(lua_State* L)
    {
        qvMessage::URL url;
        qvMessage::ResetURL(&url);
        qvScript::PushURL(L, url);
        return 1;
    }

    // With no instance to be relative to, the path is hashed exactly as written. A second argument
    // that is neither a string nor a number raises a Lua error.
    static int ScriptResolvePath(lua_State* L)
    {
        size_t length = 0;
        const char* path = luaL_checklstring(L, 2, &length);
        qvScript::PushHash(L, qvHashBuffer64(path, (uint32_t)length));
        return 1;
    }

    static void ScriptNativeGetURL(void*, qvMessage::URL* out_url)
    {
        qvMessage::ResetURL(out_url);
    }

    static void ScriptNativeResolvePath(void*, const char* path, uint32_t path_size, uint64_t* out_path)
    {
        *out_path = qvHashBuffer64(path, path_size);
    }

    // A value of another type gives false rather than an error, and so does a Script whose
    // m_LuaState is null.
    static int ScriptIsValid(lua_State* L)
    {
        Script* script = ToScript(L);
        lua_pushboolean(L, script != 0 && script->m_LuaState != 0);
        return 1;
    }

    // Metamethods of "GOScriptInstance" -----------------------------------------------------------

    static ScriptInstance* ToScriptInstance(lua_State* L)
    {
        return (ScriptInstance*)qvScript::ToUserType(L, 1, GetScriptInstanceTypeHash());
    }

    static ScriptInstance* CheckInstanceArgument(lua_State* L)
    {
        return (ScriptInstance*)qvScript::CheckUserType(L, 1, GetScriptInstanceTypeHash(), 0);
    }

    // Prints only the address of the userdata and reads none of its fields, so it works for a
    // deleted instance too.
    static int ScriptInstanceToString(lua_State* L)
    {
        lua_pushfstring(L, "Script: %p", lua_touserdata(L, 1));
        return 1;
    }

    // Reading `self.x` ends here: the userdata has no Lua fields of its own, and the value comes
    // from the table behind m_ScriptDataReference. The raw access keeps metamethods out of it, and
    // a missing key gives nil.
    static int ScriptInstanceIndex(lua_State* L)
    {
        ScriptInstance* script_instance = CheckInstanceArgument(L);
        // After deletion the reference is LUA_NOREF, under which the registry holds nothing. The
        // nil found here is how a deleted instance is recognised, and reading a field then gives
        // nil.
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        if (!lua_istable(L, -1))
        {
            lua_pushnil(L);
            return 1;
        }
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        return 1;
    }

    // The counterpart of the read above, storing into the same table. The two differ after
    // deletion: a read gives nil, but a write raises an error, because the value would be lost
    // silently.
    static int ScriptInstanceNewIndex(lua_State* L)
    {
        ScriptInstance* script_instance = CheckInstanceArgument(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        if (!lua_istable(L, -1))
            return luaL_error(L, "The script instance has been deleted; its fields cannot be set.");
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, -3);
        return 0;
    }

    static int ScriptInstanceGetURL(lua_State* L)
    {
        qvScript::PushURL(L, GetScriptInstanceURL(CheckInstanceArgument(L)));
        return 1;
    }

    static void ScriptInstanceNativeGetURL(void* instance, qvMessage::URL* out_url)
    {
        *out_url = GetScriptInstanceURL((const ScriptInstance*)instance);
    }

    // What "__resolve_path" answers for a script instance.
    static qvHashId ResolveScriptInstancePath(const ScriptInstance* script_instance, const char* path, uint32_t length)
    {
        // There are three cases. Without an instance the text is hashed as it stands, an empty
        // path means the instance itself, and any other path is made absolute from the instance's
        // place in its collection.
        HInstance instance = script_instance->m_Instance;
        if (instance == 0)
            return qvHashBuffer64(path, length);
        if (length == 0)
            return GetIdentifier(instance);
        return GetAbsoluteIdentifier(instance, path, length);
    }

    static void ScriptInstanceNativeResolvePath(void* instance, const char* path, uint32_t path_size,
                                                uint64_t* out_path)
    {
        *out_path = ResolveScriptInstancePath((const ScriptInstance*)instance, path, path_size);
    }

    // For a deleted instance this pushes a null light userdata, which is not nil and counts as
    // true in a Lua condition.
    static int ScriptInstanceGetUserData(lua_State* L)
    {
        lua_pushlightuserdata(L, CheckInstanceArgument(L)->m_Instance);
        return 1;
    }

    static int ScriptInstanceResolvePath(lua_State* L)
    {
        ScriptInstance* script_instance = CheckInstanceArgument(L);
        size_t length = 0;
        const char* path = luaL_checklstring(L, 2, &length);
        qvScript::PushHash(L, ResolveScriptInstancePath(script_instance, path, (uint32_t)length));
        return 1;
    }

    // Uses the lookup that gives null instead of the checking one, so any value can be asked
    // about. The fields may be read after deletion because the memory belongs to the Lua userdata,
    // not to the component.
    static int ScriptInstanceIsValid(lua_State* L)
    {
        ScriptInstance* script_instance = ToScriptInstance(L);
        lua_pushboolean(L, script_instance != 0 && script_instance->m_Instance != 0);
        return 1;
    }

    // Gives LUA_NOREF both for a value of another type and for a deleted instance, whose reference
    // DeleteScriptInstance sets to the same value.
    static int ScriptInstanceGetContextTableRef(lua_State* L)
    {
        ScriptInstance* script_instance = ToScriptInstance(L);
        lua_pushnumber(L, script_instance ? script_instance->m_ContextTableReference : LUA_NOREF);
        return 1;
    }

    // Instances ----------------------------------------------------------------------------------

    // The base URL of a script instance's URL property texts: the current instance's URL, or an
    // empty one when no game-object script instance is current. It must not raise: the property
    // layers are read from native code too.
    static void ScriptInstanceBaseURL(uintptr_t user_data, qvMessage::URL* out_url)
    {
        lua_State* L = (lua_State*)user_data;
        // Reset first, so the caller gets a defined URL even when the lookup below finds no
        // instance.
        qvMessage::ResetURL(out_url);
        ScriptInstance* script_instance =
            (ScriptInstance*)qvScript::GetInstanceOfType(L, GetScriptInstanceTypeHash());
        if (script_instance)
            *out_url = GetScriptInstanceURL(script_instance);
    }

    // Creates the instance as a Lua userdata with its two tables, its properties and its
    // metatable, then lets the extensions initialise it. The returned pointer is memory owned by
    // Lua; m_InstanceReference keeps it from being collected until DeleteScriptInstance gives the
    // reference up.
    ScriptInstance* NewScriptInstance(qvScript::HScriptWorld script_world, Script* script, HInstance instance,
                                      uint16_t component_index)
    {
        lua_State* L = script->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        ScriptInstance* script_instance = (ScriptInstance*)lua_newuserdata(L, sizeof(ScriptInstance));
        memset((void*)script_instance, 0, sizeof(ScriptInstance));
        script_instance->m_Script = script;
        // Ref pops what it stores, so a copy is handed over and the userdata stays on the stack
        // for the metatable and SetInstance below.
        lua_pushvalue(L, -1);
        script_instance->m_InstanceReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        script_instance->m_ScriptDataReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        // Kept apart from the data table: `self.x` looks only in m_ScriptDataReference, so what is
        // stored in the context table does not show up as a field of `self`.
        lua_newtable(L);
        script_instance->m_ContextTableReference = qvScript::Ref(L, LUA_REGISTRYINDEX);
        script_instance->m_Instance = instance;
        script_instance->m_ScriptWorld = script_world;
        script_instance->m_ComponentIndex = component_index;

        NewPropertiesParams params;
        // ScriptInstanceBaseURL casts this value back to the Lua state, so the two must be changed
        // together.
        params.m_UserData = (uintptr_t)L;
        params.m_GetURLCallback = ScriptInstanceBaseURL;
        params.m_LuaState = L;
        script_instance->m_Properties = NewProperties(params);
        // Only set 2 is filled here, with the property set of the script, which its instances have
        // in common.
        SetPropertySet(script_instance->m_Properties, 2, script->m_PropertySet);

        // From here the userdata passes the type checks. The fields are filled in before this, so
        // metamethods reached from InitializeInstance find a complete instance.
        luaL_getmetatable(L, SCRIPT_INSTANCE_TYPE_NAME);
        lua_setmetatable(L, -2);

        // The extensions see the new instance as the current one; whoever was current before is
        // again afterwards (a component may be created while a script runs).
        qvScript::GetInstance(L);
        // The stack holds the new userdata with the previous instance on top. Swapping them lets
        // the first SetInstance take the new one and leaves the previous one for the second.
        lua_insert(L, -2);
        qvScript::SetInstance(L);
        qvScript::InitializeInstance(script_world);
        qvScript::SetInstance(L);
        return script_instance;
    }

    // Releases what NewScriptInstance made but not the memory, which Lua collects once no script
    // refers to it. It needs m_Instance still set, because the collection is found through it, so
    // it must run once and before the game object itself goes away.
    void DeleteScriptInstance(ScriptInstance* script_instance)
    {
        lua_State* L = script_instance->m_Script->m_LuaState;
        QV_LUA_STACK_CHECK(L, 0);
        // Completion functions registered by this instance are released while its context table,
        // which holds them, still exists.
        CancelAnimationCallbacks(GetCollection(script_instance->m_Instance), script_instance);

        // The previous current instance waits on the stack through the finalization and is put
        // back by the second SetInstance.
        qvScript::GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        qvScript::SetInstance(L);
        // Runs before the references are given up, so the extensions can still reach the context
        // table and the fields of `self`.
        qvScript::FinalizeInstance(script_instance->m_ScriptWorld);
        qvScript::SetInstance(L);

        qvScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_ContextTableReference);
        qvScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
        qvScript::Unref(L, LUA_REGISTRYINDEX, script_instance->m_ScriptDataReference);
        DeleteProperties(script_instance->m_Properties);

        Script* script = script_instance->m_Script;
        // The zeroed m_Instance is the mark of a deleted instance that the metamethods and
        // CheckScriptInstanceAt test. m_Script is saved across the memset and put back.
        memset((void*)script_instance, 0, sizeof(ScriptInstance));
        script_instance->m_Script = script;
        // Zero is not a "no reference" value, so the memset is not enough here. LUA_NOREF makes a
        // registry lookup give nil, which the field access relies on.
        script_instance->m_InstanceReference = LUA_NOREF;
        script_instance->m_ScriptDataReference = LUA_NOREF;
        script_instance->m_ContextTableReference = LUA_NOREF;
    }

    // Lists the declared entries by type so that callers can walk them in one loop. The array must
    // have room for PROPERTY_TYPE_COUNT groups.
    uint32_t GetDeclarationGroups(const qvPropertiesQDF::PropertyDeclarations& declarations,
                                         DeclarationGroup* groups)
    {
        groups[0] = {declarations.m_NumberEntries.m_Data, declarations.m_NumberEntries.m_Count, PROPERTY_TYPE_NUMBER};
        groups[1] = {declarations.m_HashEntries.m_Data, declarations.m_HashEntries.m_Count, PROPERTY_TYPE_HASH};
        groups[2] = {declarations.m_UrlEntries.m_Data, declarations.m_UrlEntries.m_Count, PROPERTY_TYPE_URL};
        groups[3] = {declarations.m_Vector3Entries.m_Data, declarations.m_Vector3Entries.m_Count, PROPERTY_TYPE_VECTOR3};
        groups[4] = {declarations.m_Vector4Entries.m_Data, declarations.m_Vector4Entries.m_Count, PROPERTY_TYPE_VECTOR4};
        groups[5] = {declarations.m_QuatEntries.m_Data, declarations.m_QuatEntries.m_Count, PROPERTY_TYPE_QUAT};
        groups[6] = {declarations.m_BoolEntries.m_Data, declarations.m_BoolEntries.m_Count, PROPERTY_TYPE_BOOLEAN};
        // The count comes from the enumeration and not from the rows above. A new property type
        // needs its own row, or callers would read a group that was not filled in.
        return PROPERTY_TYPE_COUNT;
    }

    // Copies each declared property, by its declared name, into the table at table_index. It stops
    // at the first property that is missing or has the wrong type; those copied earlier stay in
    // the table, and the Lua stack is balanced either way because nothing is pushed before both
    // checks pass.
    PropertyResult PropertiesToLuaTable(Script* script, HProperties properties, lua_State* L, int table_index)
    {
        QV_LUA_STACK_CHECK(L, 0);
        // Only an index relative to the top can be corrected by the fixed offset used at the store
        // below.
        QV_ASSERT(table_index < 0);
        DeclarationGroup groups[PROPERTY_TYPE_COUNT];
        uint32_t group_count = GetDeclarationGroups(script->m_LuaModule->m_Properties, groups);
        for (uint32_t g = 0; g < group_count; ++g)
        {
            for (uint32_t i = 0; i < groups[g].m_Count; ++i)
            {
                const qvPropertiesQDF::PropertyDeclarationEntry& entry = groups[g].m_Entries[i];
                PropertyVar var;
                PropertyResult result = GetPropertyFromSets(properties, entry.m_Id, var);
                if (result != PROPERTY_RESULT_OK)
                    return result;
                // The value may come from a set other than the script's own, so its type is
                // compared with the declaration before a script sees it.
                if (var.m_Type != groups[g].m_Type)
                {
                    qvLogError("The property '%s' must be of type '%s'.", entry.m_Key,
                               GetPropertyTypeName(groups[g].m_Type));
                    return PROPERTY_RESULT_TYPE_MISMATCH;
                }
                lua_pushstring(L, entry.m_Key);
                LuaPushVar(L, var);
                // The key and value just pushed put the table two slots deeper: a table_index of
                // -1 becomes -3. This is not a raw store, so a script instance given as the table
                // takes it through "__newindex".
                lua_settable(L, table_index - 2);
            }
        }
        return PROPERTY_RESULT_OK;
    }

    Script* GetLoadingScript(lua_State* L)
    {
        return (Script*)qvScript::GetInstanceOfType(L, GetScriptTypeHash());
    }

    // Lua access ------------------------------------------------------------------------------

    ScriptInstance* CheckScriptInstanceAt(lua_State* L, int index)
    {
        ScriptInstance* script_instance = (ScriptInstance*)qvScript::ToUserType(L, index, GetScriptInstanceTypeHash());
        // A foreign value and a deleted instance raise the same error. luaL_error does not return,
        // so callers can use m_Instance without a test.
        if (script_instance == 0 || script_instance->m_Instance == 0)
            luaL_error(L, NOT_A_SCRIPT_INSTANCE);
        return script_instance;
    }

    void RaiseNotAScriptInstance(lua_State* L)
    {
        luaL_error(L, NOT_A_SCRIPT_INSTANCE);
    }

    ScriptInstance* CheckScriptInstance(lua_State* L)
    {
        return CheckCallerInstance(L);
    }

    __thread uint32_t t_PathHints[PATH_HINTS];

    // Finds the instance meant by an optional last argument. With index 2 and one value on the
    // stack the argument was left out, and the caller's own instance is returned; an explicit nil
    // means the same. Strings and URLs are resolved, and a target that is not found raises an
    // error.
    HInstance ResolveInstance(lua_State* L, int index)
    {
        ScriptInstance* caller = CheckCallerInstance(L);
        if (lua_gettop(L) != index)
            return caller->m_Instance;

        // A hash, the usual id, is a path of the caller's collection: no URL to make, and its
        // entry keeps where the id was last found.
        qvHashId path = 0;
        uint32_t* hint = 0;
        // Null for strings, numbers and nil, which then take the slower branch below.
        void* value = lua_touserdata(L, index);
        if (qvScript::KnownHash* known = qvScript::FindKnownHash(value))
        {
            path = known->m_Hash;
            hint = qvScript::KnownHashHint(known);
        }
        else
        {
            if (lua_isnil(L, index))
                return caller->m_Instance;
            uint64_t socket = caller->m_Instance->m_Collection->m_ComponentSocket;
            qvMessage::URL receiver;
            qvScript::ResolveURLValueInSocket(L, index, value, socket, &receiver);
            // The search below covers only the caller's collection, so a path from another socket
            // could match an unrelated instance with the same identifier.
            if (receiver.m_Socket != socket)
                luaL_error(L, OTHER_COLLECTION);
            // Only the path is kept: a URL that names a component resolves to the instance that
            // holds it.
            path = receiver.m_Path;
        }
        HInstance target = FindCallerTarget(caller, path, hint);
        if (target == 0)
        {
            char text[128];
            luaL_error(L, "Instance %s not found", ArgumentText(L, index, text, sizeof(text)));
        }
        return target;
    }

    // Finds a component from a URL argument and raises a Lua error when that fails. Without
    // component_ext the result is the component's world, whatever its type; with it, the type is
    // checked and the result is the component. out_user_data is required, while out_url and
    // out_world may be null.
    void* GetComponentFromLua(lua_State* L, int index, HCollection collection, const char* component_ext,
                              uintptr_t* out_user_data, qvMessage::URL* out_url, void** out_world)
    {
        QV_ASSERT(out_user_data != 0);
        qvMessage::URL sender;
        if (!qvScript::GetURL(L, &sender))
            luaL_error(L, "function called is not available from this script-type.");
        qvMessage::URL receiver;
        // The base of the resolution is the sender just read.
        qvScript::ResolveURL(L, index, &receiver, 0);
        // Two checks in one: the target must share the sender's socket, and the given collection
        // must be the one behind it, because the instance is looked up in that collection.
        if (receiver.m_Socket != sender.m_Socket || GetMessageSocket(collection) != sender.m_Socket)
            luaL_error(L, OTHER_COLLECTION);

        HInstance instance = GetInstanceFromIdentifier(collection, receiver.m_Path);
        if (instance == 0)
        {
            char text[128];
            luaL_error(L, "Instance %s not found", ArgumentText(L, index, text, sizeof(text)));
        }

        uint32_t type_index = 0;
        uintptr_t user_data = 0;
        if (GetComponentUserData(instance, receiver.m_Fragment, &type_index, &user_data) != RESULT_OK)
        {
            char text[128];
            luaL_error(L, "The component could not be found: '%s'", qvScript::UrlToString(&receiver, text, sizeof(text)));
        }
        *out_user_data = user_data;
        void* world = GetWorld(collection, type_index);
        if (out_world)
            *out_world = world;
        if (out_url)
            *out_url = receiver;
        if (component_ext == 0)
            return world;

        qvResource::HResourceType resource_type = 0;
        if (qvResource::GetTypeFromExtension(GetFactory(collection), component_ext, &resource_type) !=
            qvResource::RESULT_OK)
            luaL_error(L, "Component type '%s' not found", component_ext);
        const ComponentType* type = GetComponentType(GetRegister(collection), type_index);
        // Compared by resource type, which is what the extension was turned into; the component
        // type's name serves only for the message.
        if (type->m_ResourceType != resource_type)
            luaL_error(L, "Component expected to be of type '%s' but was '%s'", component_ext, type->m_Name);
        // A type without a get function gives null, but out_user_data already holds the
        // component's user data and out_world its world, so null here is not a failure.
        if (type->m_GetFunction == 0)
            return 0;
        ComponentGetParams params;
        params.m_World = world;
        // Points to a local variable, so the get function may use it only during the call.
        params.m_UserData = &user_data;
        void* component = type->m_GetFunction(&params);
        *out_user_data = (uintptr_t)component;
        return component;
    }

    // The variant for callers that must be game-object scripts: it raises for others and takes the
    // collection from the calling instance. Its out parameters come in a different order from
    // those of the overload above.
    void* GetComponentFromLua(lua_State* L, int index, const char* component_ext, void** out_world,
                              uintptr_t* out_user_data, qvMessage::URL* out_url)
    {
        ScriptInstance* caller = CheckScriptInstance(L);
        return GetComponentFromLua(L, index, GetCollection(caller->m_Instance), component_ext, out_user_data, out_url,
                                   out_world);
    }

    // Returns 0 instead of raising when the current instance is of another type, or when it has
    // been deleted.
    HInstance GetInstanceFromLua(lua_State* L)
    {
        // What the instance's "__get_user_data" answers, read directly.
        ScriptInstance* script_instance =
            (ScriptInstance*)qvScript::GetInstanceOfType(L, GetScriptInstanceTypeHash());
        return script_instance ? script_instance->m_Instance : 0;
    }

    // Posts a record followed directly by its payload in one block: with 16 bytes of payload the
    // size is record_size + 16, and the payload starts at record_size. Neither failure path
    // releases function_ref, so it is still the caller's to deal with.
    Result PostScriptMessage(const qvQDF::Descriptor* payload_descriptor, const uint8_t* payload,
                             uint32_t payload_size, const qvMessage::URL* sender, const qvMessage::URL* receiver,
                             uint32_t function_ref, bool unref_function)
    {
        const qvQDF::Descriptor* descriptor = qvGameObjectQDF::ScriptMessage::m_QDFDescriptor;
        uint32_t record_size = sizeof(qvGameObjectQDF::ScriptMessage);
        uint32_t size = record_size + payload_size;
        // Message payloads are small (the sockets store them in 4 KiB pages); a bigger one fails to
        // post below.
        uint8_t buffer[qvScript::MAX_POST_MESSAGE_SIZE + sizeof(qvGameObjectQDF::ScriptMessage)];
        // A payload of exactly MAX_POST_MESSAGE_SIZE bytes still fits, since the buffer has extra
        // room for the record.
        if (size > sizeof(buffer))
        {
            qvLogError("Failed to send message %s to %s:%s/%s: the payload of %u bytes is too large.",
                       payload_descriptor->m_Name, qvMessage::GetSocketName(receiver->m_Socket),
                       qvHashReverseSafe64(receiver->m_Path), qvHashReverseSafe64(receiver->m_Fragment), payload_size);
            return RESULT_UNKNOWN_ERROR;
        }
        qvGameObjectQDF::ScriptMessage* record = (qvGameObjectQDF::ScriptMessage*)buffer;
        // The buffer is uninitialised stack memory and is posted as bytes, so fields not set below
        // must not carry leftovers.
        memset((void*)record, 0, record_size);
        // Names the payload's type inside the record. The message itself is posted under the name
        // of ScriptMessage, so this hash is what tells one payload from another.
        record->m_DescriptorHash = payload_descriptor->m_NameHash;
        record->m_PayloadSize = payload_size;
        record->m_Function = function_ref;
        record->m_UnrefFunction = unref_function;
        // Skipped for an empty payload, whose pointer may be null; memcpy must not be given a null
        // pointer even for zero bytes.
        if (payload_size)
            memcpy(buffer + record_size, payload, payload_size);
        if (qvMessage::Post(sender, receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, buffer, size, 0) !=
            qvMessage::RESULT_OK)
        {
            qvLogError("Failed to send message %s to %s:%s/%s", descriptor->m_Name,
                       qvMessage::GetSocketName(receiver->m_Socket), qvHashReverseSafe64(receiver->m_Path),
                       qvHashReverseSafe64(receiver->m_Fragment));
            return RESULT_UNKNOWN_ERROR;
        }
        return RESULT_OK;
    }

    void PostReleaseFunction(HRegister regist, const qvMessage::URL* receiver, uint32_t function_ref)
    {
        // Zero stands for no function, so callers can pass the reference on without testing it.
        if (function_ref == 0)
            return;
        // A message to an instance that is gone would be refused with an error at dispatch.
        HCollection collection = GetCollectionFromSocket(regist, receiver->m_Socket);
        if (collection == 0 || GetInstanceFromIdentifier(collection, receiver->m_Path) == 0)
            return;
        // A record that names no message (descriptor hash 0) only releases its function.
        qvGameObjectQDF::ScriptMessage record;
        // Leaves the descriptor hash and the payload size at 0, which marks the record as one that
        // only releases.
        memset((void*)&record, 0, sizeof(record));
        record.m_Function = function_ref;
        record.m_UnrefFunction = true;
        const qvQDF::Descriptor* descriptor = qvGameObjectQDF::ScriptMessage::m_QDFDescriptor;
        qvMessage::Post(0, receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &record, sizeof(record), 0);
    }

    // Registration ------------------------------------------------------------------------------

    void InitializeScript(HRegister regist, qvScript::HContext context)
    {
        (void)regist;
        lua_State* L = qvScript::GetLuaState(context);
        QV_LUA_STACK_CHECK(L, 0);
        static const luaL_Reg script_meta[] = {
            {"__get_url", ScriptGetURL},
            {"__resolve_path", ScriptResolvePath},
            {"__is_valid", ScriptIsValid},
            {0, 0},
        };
        qvScript::RegisterUserType(L, SCRIPT_TYPE_NAME, 0, script_meta, sizeof(Script));

        // No "__gc" is listed, so collecting the userdata does not release the properties or the
        // registry references; DeleteScriptInstance has to be called for that.
        static const luaL_Reg instance_meta[] = {
            {"__tostring", ScriptInstanceToString},
            {"__index", ScriptInstanceIndex},
            {"__newindex", ScriptInstanceNewIndex},
            {"__get_url", ScriptInstanceGetURL},
            {"__get_user_data", ScriptInstanceGetUserData},
            {"__resolve_path", ScriptInstanceResolvePath},
            {"__is_valid", ScriptInstanceIsValid},
            {"__get_instance_context_table_ref", ScriptInstanceGetContextTableRef},
            {0, 0},
        };
        qvScript::RegisterUserType(L, SCRIPT_INSTANCE_TYPE_NAME, 0, instance_meta, sizeof(ScriptInstance));

        // The same answers as "__get_url" and "__resolve_path", without a Lua call.
        static const qvScript::NativeInstanceProtocol script_native = {ScriptNativeGetURL, ScriptNativeResolvePath};
        // The tables are static, so the pointers handed over stay valid for the rest of the
        // program. An answer changed in a Lua metamethod must be changed in its native twin too.
        qvScript::SetNativeInstanceProtocol(GetScriptTypeHash(), &script_native);
        static const qvScript::NativeInstanceProtocol instance_native = {ScriptInstanceNativeGetURL,
                                                                        ScriptInstanceNativeResolvePath};
        qvScript::SetNativeInstanceProtocol(GetScriptInstanceTypeHash(), &instance_native);

        InitializeGoModule(L);
    }
}
