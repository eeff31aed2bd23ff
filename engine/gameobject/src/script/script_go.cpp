// The go Lua module: how game-object scripts read and change game objects (transforms,
// hierarchy, properties, identifiers, deletion). Apart from go.property and go.screen_ray every
// function works on the calling script instance's collection and raises a Lua error naming itself
// when misused. The animation functions live in script_go_animate.cpp.

#include <stdio.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <script/script.h>
#include <script/script_msg.h>
#include <script/script_vmath.h>

#include "gameobject/proto/gameobject_qdf.h"

#include "gameobject_script.h"

namespace qvGameObject
{
    // Implements the functions of the Lua table go: they read arguments from the Lua stack, then
    // push results or raise a Lua error. The property, parenting and deletion calls gather the
    // calling script's context with GetCaller, while the transform calls go straight through
    // ResolveInstance. go.get and go.set turn a URL into an instance, read an optional key or
    // index, and translate the result code of the property system into a message. Reparenting is
    // posted as a message and not done in place. InitializeGoModule builds the table and has the
    // animation functions added before it takes the table off the stack.
    static const uint32_t TEXT_SIZE = 256;

    // The caller's instance and collection.
    struct Caller
    {
        // URL arguments are resolved relative to this script instance, so it is kept beside the
        // game object that owns it.
        ScriptInstance* m_ScriptInstance;
        HInstance       m_Instance;
        HCollection     m_Collection;
    };

    static Caller GetCaller(lua_State* L)
    {
        Caller caller;
        caller.m_ScriptInstance = CheckCallerInstance(L);
        caller.m_Instance = caller.m_ScriptInstance->m_Instance;
        // The instance points at the collection's internal record; the handle taken from it is
        // what the message socket lookup, the identifier lookup and Delete work with.
        caller.m_Collection = caller.m_Instance->m_Collection->m_HCollection;
        return caller;
    }

    // The URL argument at index resolved against the caller, which must lie in its collection
    // (other_collection is the error otherwise), and the instance it names (missing is the error
    // format, with the reverse-hashed path, when there is none).
    static HInstance ResolveTarget(lua_State* L, const Caller& caller, int index, qvMessage::URL* target,
                                   const char* other_collection, const char* missing)
    {
        // Starts as null; ResolveCallerURL may set it, and FindCallerTarget then receives it
        // together with the path.
        uint32_t* hint = 0;
        // luaL_error does not return but unwinds to the enclosing protected call. The code below
        // therefore runs only with a URL inside the caller's collection, and nothing that needs a
        // cleanup may be held at this point.
        if (!ResolveCallerURL(L, caller.m_ScriptInstance, index, target, &hint))
            luaL_error(L, "%s", other_collection);
        HInstance instance = FindCallerTarget(caller.m_ScriptInstance, target->m_Path, hint);
        // The text in missing is the format string itself, so it must contain exactly one %s for
        // the path.
        if (instance == 0)
            luaL_error(L, missing, qvHashReverseSafe64(target->m_Path));
        return instance;
    }

    // "" .. value, as Lua would concatenate it: a url gives "[socket:path#fragment]".
    static const char* ConcatText(lua_State* L, int index, char* buffer, uint32_t size)
    {
        // Concatenating nil in Lua would itself raise an error. Here an absent or nil argument
        // becomes a word, so that the message being built can still be finished; the result is
        // then a literal and the buffer stays unwritten.
        if (lua_isnoneornil(L, index))
            return "nil";
        if (qvScript::IsURL(L, index))
        {
            // The URL text needs a buffer of its own, because snprintf must not read its argument
            // from the memory it is writing to.
            char text[TEXT_SIZE];
            snprintf(buffer, size, "[%s]", qvScript::UrlToString(qvScript::CheckURL(L, index), text, sizeof(text)));
            return buffer;
        }
        return ArgumentText(L, index, buffer, size);
    }

    // Options --------------------------------------------------------------------------------------

    struct Options
    {
        // Handed to ReadProperty and SetProperty. The index in it counts from 0, so a script index
        // of 3 is stored as 2.
        PropertyOptions m_Options;
        // Needed as a separate flag because a stored index of 0 is the valid first element and
        // cannot stand for "no index given".
        bool            m_HasIndex;
        // The index as the script gave it (1-based).
        int             m_LuaIndex;
    };

    static Options ReadOptions(lua_State* L, int index, qvHashId property_id, const char* negative_index_format)
    {
        // The Lua stack is left as it was found. A call with too few arguments gets options with
        // neither key nor index, while an explicit nil in that place fails the table check below.
        // The negative index format receives the property name and then the zero-based index.
        Options options;
        options.m_HasIndex = false;
        options.m_LuaIndex = 0;
        if (lua_gettop(L) < index)
            return options;
        luaL_checktype(L, index, LUA_TTABLE);
        lua_getfield(L, index, "key");
        if (!lua_isnil(L, -1))
        {
            options.m_Options.m_Key = qvScript::CheckHashOrString(L, -1);
            options.m_Options.m_HasKey = 1;
        }
        // An absent field is pushed as nil and still takes a stack slot, so this pop is needed
        // whether or not a key was found.
        lua_pop(L, 1);
        lua_getfield(L, index, "index");
        if (!lua_isnil(L, -1))
        {
            // Key and index exclude each other. The key is read first, so a table such as {key =
            // "a", index = 1} is refused here.
            if (options.m_Options.m_HasKey)
                luaL_error(L, "Options table cannot contain both 'key' and 'index'.");
            if (!lua_isnumber(L, -1))
                luaL_error(L, "Invalid number passed as index argument in options table.");
            options.m_LuaIndex = (int)lua_tointeger(L, -1);
            // Index 1 becomes 0 and passes; index 0 becomes -1 and is refused. Without this test
            // the cast to unsigned below would turn -1 into a huge index.
            if (options.m_LuaIndex - 1 < 0)
                luaL_error(L, negative_index_format, qvHashReverseSafe64(property_id), options.m_LuaIndex - 1);
            options.m_Options.m_Key = 0;
            options.m_Options.m_Index = (uint32_t)(options.m_LuaIndex - 1);
            options.m_HasIndex = true;
        }
        lua_pop(L, 1);
        return options;
    }

    // The errors go.get and go.set share for keyed and indexed properties; returns only when the
    // result is none of them.
    static void RaiseOptionsError(lua_State* L, PropertyResult result, const Options& options, qvHashId property_id)
    {
        const char* property = qvHashReverseSafe64(property_id);
        // The same result code has two meanings, and this flag separates them: either the selector
        // was of the right kind but matched nothing, or the script used a key where an index was
        // needed, or the reverse.
        bool has_key = options.m_Options.m_HasKey != 0;
        if (result == PROPERTY_RESULT_INVALID_KEY)
        {
            if (has_key)
                luaL_error(L, "Invalid key '%s' for property '%s'", qvHashReverseSafe64(options.m_Options.m_Key),
                           property);
            luaL_error(L, "Property '%s' is a hashtable, but in options table specified index instead of key.", property);
        }
        if (result == PROPERTY_RESULT_INVALID_INDEX)
        {
            if (has_key)
                luaL_error(L, "Property '%s' is an array, but in options table specified key instead of index.",
                           property);
            // Reports the index the script wrote: with {index = 5} the message says 5, although
            // element 4 was looked up.
            luaL_error(L, "Invalid index %d for property '%s'", options.m_LuaIndex, property);
        }
    }

    // go.get, go.set ---------------------------------------------------------------------------------

    static int Go_Get(lua_State* L)
    {
        Caller caller = GetCaller(L);
        qvMessage::URL target;
        HInstance instance = ResolveTarget(L, caller, 1, &target, "go.get can only access instances within the same collection.",
                                           "Could not find any instance with id '%s'.");
        qvHashId property_id = qvScript::CheckHashOrString(L, 2);
        // The options are argument 3 here and argument 4 in go.set, whose third argument is the
        // value.
        Options options = ReadOptions(L, 3, property_id, "Trying to get property value from '%s' with an index < 0: %d");

        PropertyDesc desc;
        PropertyResult result = ReadProperty(instance, target.m_Fragment, property_id, options.m_Options, &desc);
        // A read without key or index has no container kind to verify, so it returns before any
        // message text is prepared.
        if (result == PROPERTY_RESULT_OK && !options.m_HasIndex && !options.m_Options.m_HasKey)
        {
            LuaPushVar(L, desc.m_Variant);
            return 1;
        }
        const char* property = qvHashReverseSafe64(property_id);
        char text[TEXT_SIZE];
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                // A read can succeed with the wrong kind of selector. desc.m_IsHashtable tells
                // which kind of container answered, and an index on a hashtable or a key on
                // anything else raises instead of returning the value.
                if (options.m_HasIndex && desc.m_IsHashtable)
                    return luaL_error(L, "Options table contains index, but property '%s' is not an array.", property);
                if (options.m_Options.m_HasKey && !desc.m_IsHashtable)
                    return luaL_error(L, "Options table contains key, but property '%s' is not a hashtable.", property);
                LuaPushVar(L, desc.m_Variant);
                return 1;
            case PROPERTY_RESULT_INVALID_KEY:
            case PROPERTY_RESULT_INVALID_INDEX:
                RaiseOptionsError(L, result, options, property_id);
                // Not reached, because RaiseOptionsError raises for both of these codes.
                return 0;
            case PROPERTY_RESULT_RESOURCE_NOT_FOUND:
                if (options.m_Options.m_HasKey)
                    return luaL_error(L, "Resource `%s` for property '%s' not found!",
                                      qvHashReverseSafe64(options.m_Options.m_Key), property);
                return luaL_error(L, "Property '%s' not found!", property);
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return luaL_error(L, "Could not find component '%s' when resolving '%s'",
                                  qvHashReverseSafe64(target.m_Fragment), ArgumentText(L, 1, text, sizeof(text)));
            case PROPERTY_RESULT_NOT_FOUND:
                // A zero fragment means that the URL names the game object and no component, so
                // the message then leaves out the part after the path.
                if (target.m_Fragment != 0)
                    return luaL_error(L, "'%s#%s' does not have any property called '%s'",
                                      qvHashReverseSafe64(target.m_Path), qvHashReverseSafe64(target.m_Fragment),
                                      property);
                return luaL_error(L, "'%s' does not have any property called '%s'", qvHashReverseSafe64(target.m_Path),
                                  property);
            default:
                return luaL_error(L, "go.get failed with error code %d", (int)result);
        }
    }

    // Raises when a number, vector3 or quaternion at index has a component that is not finite.
    // Values of other types pass through untouched and are left for LuaToVar to judge. go.animate
    // applies the same check to its target value. The test uses lua_type and not lua_isnumber, so
    // a string such as "1" is not treated as a number.
    void CheckFiniteTransformValue(lua_State* L, int index)
    {
        if (lua_type(L, index) == LUA_TNUMBER)
            qvScript::CheckFiniteFloat(L, index);
        else if (qvScript::IsVector3(L, index))
            qvScript::CheckFiniteVector3(L, index);
        else if (qvScript::IsQuat(L, index))
            qvScript::CheckFiniteQuat(L, index);
    }

    static int Go_Set(lua_State* L)
    {
        Caller caller = GetCaller(L);
        qvMessage::URL target;
        HInstance instance = ResolveTarget(L, caller, 1, &target, "go.set can only access instances within the same collection.",
                                           "could not find any instance with id '%s'.");
        qvHashId property_id = qvScript::CheckHashOrString(L, 2);
        Options options = ReadOptions(L, 4, property_id, "Trying to set property value for '%s' with an index < 0: %d");

        // A zero fragment addresses the game object's own properties, such as its transform; a
        // value meant for a component skips this check.
        if (target.m_Fragment == 0)
            CheckFiniteTransformValue(L, 3);
        PropertyVar value;
        PropertyResult result = LuaToVar(L, 3, value);
        // A value that could not be converted never reaches SetProperty. Its code goes through the
        // same switch as a failed write, so both kinds of failure get their messages in one place.
        if (result == PROPERTY_RESULT_OK)
            result = SetProperty(instance, target.m_Fragment, property_id, options.m_Options, value);
        if (result == PROPERTY_RESULT_OK)
            return 0;
        const char* property = qvHashReverseSafe64(property_id);
        char text[TEXT_SIZE];
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                return 0;
            case PROPERTY_RESULT_INVALID_KEY:
            case PROPERTY_RESULT_INVALID_INDEX:
                RaiseOptionsError(L, result, options, property_id);
                return 0;
            case PROPERTY_RESULT_UNSUPPORTED_OPERATION:
                return luaL_error(L, "could not perform unsupported operation on '%s'", property);
            case PROPERTY_RESULT_UNSUPPORTED_VALUE:
                return luaL_error(L, "go.set failed because the value is unsupported");
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return luaL_error(L, "could not find component '%s' when resolving '%s'",
                                  qvHashReverseSafe64(target.m_Fragment), ArgumentText(L, 1, text, sizeof(text)));
            case PROPERTY_RESULT_TYPE_MISMATCH:
            case PROPERTY_RESULT_UNSUPPORTED_TYPE:
            {
                PropertyDesc desc;
                // The property is read only to learn which type it holds, so that the message can
                // name the type the script should have passed.
                if (ReadProperty(instance, target.m_Fragment, property_id, options.m_Options, &desc) == PROPERTY_RESULT_OK)
                    return luaL_error(L, "the property '%s' of '%s' must be a %s", property,
                                      ConcatText(L, 1, text, sizeof(text)), GetPropertyTypeName(desc.m_Variant.m_Type));
                // A value that cannot be a property, for a property that does not exist either.
                return luaL_error(L, "'%s' does not have any property called '%s'", ConcatText(L, 1, text, sizeof(text)),
                                  property);
            }
            case PROPERTY_RESULT_NOT_FOUND:
                return luaL_error(L, "'%s' does not have any property called '%s'", ConcatText(L, 1, text, sizeof(text)),
                                  property);
            default:
                return luaL_error(L, "go.set failed with error code %d", (int)result);
        }
    }

    // Transforms ------------------------------------------------------------------------------------

    static int Go_GetPosition(lua_State* L)
    {
        // Positions are points in the engine but plain vector3 values in scripts, so the
        // components are copied into the type that can be pushed.
        qvVMath::Point3 position = GetPosition(ResolveInstance(L, 1));
        qvScript::PushVector3(L, qvVMath::Vector3(position.x, position.y, position.z));
        return 1;
    }

    static int Go_GetRotation(lua_State* L)
    {
        qvScript::PushQuat(L, GetRotation(ResolveInstance(L, 1)));
        return 1;
    }

    static int Go_GetScale(lua_State* L)
    {
        // Registered under two names, get_scale and get_scale_vector. The result is a vector3 even
        // when the scale was set with a single number.
        qvScript::PushVector3(L, GetScale(ResolveInstance(L, 1)));
        return 1;
    }

    static int Go_GetScaleUniform(lua_State* L)
    {
        lua_pushnumber(L, GetUniformScale(ResolveInstance(L, 1)));
        return 1;
    }

    static int Go_GetParent(lua_State* L)
    {
        HInstance parent = GetParent(ResolveInstance(L, 1));
        // One branch or the other always pushes, which makes up the single result: the parent's
        // identifier as a hash, not a URL, or nil when there is no parent.
        if (parent)
            qvScript::PushHash(L, GetIdentifier(parent));
        else
            lua_pushnil(L);
        return 1;
    }

    static int Go_SetPosition(lua_State* L)
    {
        // The value comes first and the instance second, the reverse of go.set. The value is
        // checked and copied before the instance is resolved, so a bad vector raises with nothing
        // changed.
        qvVMath::Vector3 position = *qvScript::CheckFiniteVector3(L, 1);
        SetPosition(ResolveInstance(L, 2), qvVMath::Point3(position.x, position.y, position.z));
        return 0;
    }

    static int Go_SetRotation(lua_State* L)
    {
        qvVMath::Quat rotation = *qvScript::CheckFiniteQuat(L, 1);
        SetRotation(ResolveInstance(L, 2), rotation);
        return 0;
    }

    static int Go_SetScale(lua_State* L)
    {
        // A vector3 sets each axis separately; anything else has to pass as one number that is
        // used for the whole scale.
        if (qvScript::IsVector3(L, 1))
        {
            qvVMath::Vector3 scale = *qvScript::CheckFiniteVector3(L, 1);
            // One bad axis is enough: vector3(1, 0, 1) is refused because y is 0.
            if (scale.x <= 0.0f || scale.y <= 0.0f || scale.z <= 0.0f)
                return luaL_error(L, "Vector passed to go.set_scale contains components that are below or equal to zero");
            SetScale(ResolveInstance(L, 2), scale);
            return 0;
        }
        float scale = qvScript::CheckFiniteFloat(L, 1);
        // Written as a negated comparison so that a NaN would be refused as well; scale <= 0.0f is
        // false for it.
        if (!(scale > 0.0f))
            return luaL_error(L, "The scale supplied to go.set_scale must be greater than 0.");
        SetScale(ResolveInstance(L, 2), scale);
        return 0;
    }

    static int Go_GetWorldPosition(lua_State* L)
    {
        // The world getters repeat the local ones above and differ only in the query made on the
        // instance, so a change to how a value is pushed belongs in both groups.
        qvVMath::Point3 position = GetWorldPosition(ResolveInstance(L, 1));
        qvScript::PushVector3(L, qvVMath::Vector3(position.x, position.y, position.z));
        return 1;
    }

    static int Go_GetWorldRotation(lua_State* L)
    {
        qvScript::PushQuat(L, GetWorldRotation(ResolveInstance(L, 1)));
        return 1;
    }

    static int Go_GetWorldScale(lua_State* L)
    {
        qvScript::PushVector3(L, GetWorldScale(ResolveInstance(L, 1)));
        return 1;
    }

    static int Go_GetWorldScaleUniform(lua_State* L)
    {
        lua_pushnumber(L, GetWorldUniformScale(ResolveInstance(L, 1)));
        return 1;
    }

    static int Go_GetWorldTransform(lua_State* L)
    {
        // The matrix is handed over whole; no local getter corresponds to this one.
        qvScript::PushMatrix4(L, GetWorldMatrix(ResolveInstance(L, 1)));
        return 1;
    }

    // The parent change is a message to the child's collection, applied at its next dispatch.
    static int Go_SetParent(lua_State* L)
    {
        static const char OTHER_COLLECTION[] = "go.set_parent can only access instances within the same collection.";
        static const char MISSING[] = "Could not find any instance with id '%s'.";
        Caller caller = GetCaller(L);
        qvMessage::URL child_url;
        HInstance child = ResolveTarget(L, caller, 1, &child_url, OTHER_COLLECTION, MISSING);

        qvHashId parent_id = 0;
        // When argument 2 is absent or nil the identifier stays 0, and the message then names no
        // parent.
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            qvMessage::URL parent_url;
            qvMessage::URL sender;
            qvScript::ResolveURL(L, 2, &parent_url, &sender);
            // The path is looked up in the caller's collection before the sockets are compared. A
            // URL into another collection therefore reports a missing instance when its path is
            // unknown here, and the collection error only when the same path exists here too.
            HInstance parent = GetInstanceFromIdentifier(caller.m_Collection, parent_url.m_Path);
            if (parent == 0)
                return luaL_error(L, MISSING, qvHashReverseSafe64(parent_url.m_Path));
            if (parent_url.m_Socket != GetMessageSocket(caller.m_Collection))
                return luaL_error(L, OTHER_COLLECTION);
            parent_id = GetIdentifier(parent);
        }
        // lua_toboolean gives 0 for an absent argument, so the world transform is kept only when
        // the script asks for it.
        bool keep = lua_toboolean(L, 3) != 0;

        qvGameObjectQDF::SetParent message;
        message.m_ParentId = parent_id;
        message.m_KeepWorldTransform = keep ? 1 : 0;
        qvMessage::URL receiver;
        // Clears the fragment as well, which is not filled in below: the message is for the
        // instance and not for one of its components.
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = GetMessageSocket(GetCollection(child));
        receiver.m_Path = GetIdentifier(child);
        const qvQDF::Descriptor* descriptor = qvGameObjectQDF::SetParent::m_QDFDescriptor;
        // The child's handle travels as user data, and the descriptor identifies the layout of the
        // message bytes. Success means only that the message was queued, so go.get_parent can
        // still give the old parent right after this call.
        if (qvMessage::Post(0, &receiver, descriptor->m_NameHash, (uintptr_t)child, (uintptr_t)descriptor, &message,
                            sizeof(message), 0) != qvMessage::RESULT_OK)
            return luaL_error(L, "Could not send parenting message!");
        return 0;
    }

    // Identifiers and deletion ------------------------------------------------------------------

    static int Go_GetId(lua_State* L)
    {
        Caller caller = GetCaller(L);
        // Only a call with no argument gives the caller's own identifier. An explicit nil goes on
        // to the string check below and raises.
        if (lua_gettop(L) == 0)
        {
            qvScript::PushHash(L, GetIdentifier(caller.m_Instance));
            return 1;
        }
        size_t length = 0;
        const char* path = luaL_checklstring(L, 1, &length);
        // Only computes the identifier that the path has as seen from the caller; whether an
        // instance with it exists is not checked here.
        qvScript::PushHash(L, GetAbsoluteIdentifier(caller.m_Instance, path, (uint32_t)length));
        return 1;
    }

    // Checks and marks one instance; bones belong to their model and are refused.
    static void DeleteChecked(lua_State* L, HCollection collection, HInstance instance, bool recursive)
    {
        // Refusing comes before any change, so after this error both the instance and its cached
        // hash are as they were.
        if (IsBone(instance))
            luaL_error(L, "Can not delete subinstances of spine or model components. '%s'",
                       qvHashReverseSafe64(GetIdentifier(instance)));
        // A spawned collection's identifiers are made at run time and never come back: their
        // cached Lua hash values go too.
        if (instance->m_Generated)
            qvScript::ReleaseHash(L, GetIdentifier(instance));
        // Must stay last, since the lines above still read the instance's fields.
        Delete(collection, instance, recursive);
    }

    static void DeleteInstancesInTable(lua_State* L, const Caller& caller, bool recursive)
    {
        // A nil key starts the traversal. Each lua_next call takes the key off the stack and
        // pushes the next key and value, or pushes nothing at the end. The table must be at stack
        // index 1.
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            qvMessage::URL target;
            // The value is on top, so lua_gettop gives its absolute index. Keys are ignored, so it
            // does not matter whether the table is a list.
            qvScript::ResolveURL(L, lua_gettop(L), &target, 0);
            // An entry from another collection raises in mid-loop, when the entries before it have
            // already gone to Delete. An entry without an instance only logs a warning, and the
            // loop goes on.
            if (target.m_Socket != GetMessageSocket(caller.m_Collection))
                luaL_error(L, "Function called can only access instances within the same collection.");
            HInstance instance = GetInstanceFromIdentifier(caller.m_Collection, target.m_Path);
            if (instance)
                DeleteChecked(L, caller.m_Collection, instance, recursive);
            else
                qvLogWarning("go.delete(): instance could not be resolved");
            // Drops the value but keeps the key, which the next lua_next call needs to continue.
            lua_pop(L, 1);
        }
    }

    static int Go_Delete(lua_State* L)
    {
        int top = lua_gettop(L);
        if (top > 2)
            return luaL_error(L, "go.delete invoked with too many argumengs");
        Caller caller = GetCaller(L);
        bool recursive = false;
        // With go.delete(true) the boolean is the recursive flag and the caller itself is the
        // target, so a second argument would have no meaning.
        if (lua_isboolean(L, 1))
        {
            if (top > 1)
                return luaL_error(L, "go.delete expected one argument when argument #1 is boolean type");
            recursive = lua_toboolean(L, 1) != 0;
            DeleteChecked(L, caller.m_Collection, caller.m_Instance, recursive);
            return 0;
        }
        if (top == 2)
        {
            if (!lua_isboolean(L, 2))
                return luaL_error(L, "go.delete expected boolean as argument #2");
            recursive = lua_toboolean(L, 2) != 0;
            // Removing the flag leaves the target as the only argument, so go.delete("a", true)
            // continues below just like go.delete("a").
            lua_pop(L, 1);
        }
        if (lua_istable(L, 1))
        {
            DeleteInstancesInTable(L, caller, recursive);
            return 0;
        }
        HInstance instance = caller.m_Instance;
        // lua_isnil is false for an argument that is absent, so go.delete() goes to
        // ResolveInstance and only an explicit nil logs the warning. go.delete(nil, true) also
        // ends up here, because its flag has already been popped.
        if (lua_gettop(L) >= 1 && lua_isnil(L, 1))
            qvLogWarning("go.delete() invoked with nil and self will be deleted");
        else
            instance = ResolveInstance(L, 1);
        DeleteChecked(L, caller.m_Collection, instance, recursive);
        return 0;
    }

    static int Go_DeleteAll(lua_State* L)
    {
        // A wrong argument only logs a warning and returns, where go.delete would raise, so the
        // script carries on.
        if (lua_gettop(L) != 1 || !lua_istable(L, 1))
        {
            qvLogWarning("go.delete_all() needs a table as its first argument");
            return 0;
        }
        Caller caller = GetCaller(L);
        // The recursive flag is fixed at false, so this call has no way to ask for the children to
        // be deleted too.
        DeleteInstancesInTable(L, caller, false);
        return 0;
    }

    // Outside instances -------------------------------------------------------------------------

    static int Go_ScreenRay(lua_State* L)
    {
        // Returns two values: go.screen_ray(10, 20) gives vector3(10, 20, 1) and vector3(0, 0,
        // -1), a point at z 1 and a direction along negative z. The coordinates are passed on
        // without scaling.
        float x = (float)luaL_checknumber(L, 1);
        float y = (float)luaL_checknumber(L, 2);
        qvScript::PushVector3(L, qvVMath::Vector3(x, y, 1.0f));
        qvScript::PushVector3(L, qvVMath::Vector3(0.0f, 0.0f, -1.0f));
        return 2;
    }

    // The declarations reach the script from the compiled file; at run time the call only checks
    // where and how it is made.
    static int Go_Property(lua_State* L)
    {
        // No script is being loaded when a function of the script runs later, so a call from
        // inside one is refused here.
        if (GetLoadingScript(L) == 0)
            return luaL_error(L, "go.property can only be called outside the functions.");
        // Passing 0 for the length means that only the type of the name is checked; the name
        // itself is not used.
        luaL_checklstring(L, 1, 0);
        bool valid = lua_isnumber(L, 2) || lua_isboolean(L, 2) || qvScript::IsHash(L, 2) || qvScript::IsURL(L, 2) ||
                     qvScript::IsVector3(L, 2) || qvScript::IsVector4(L, 2) || qvScript::IsQuat(L, 2);
        if (!valid)
            return luaL_error(L,
                              "Invalid type (%s) supplied to go.property, must be either a number, boolean, hash, URL, "
                              "vector3, vector4 or quaternion.",
                              lua_typename(L, lua_type(L, 2)));
        return 0;
    }

    void InitializeGoModule(lua_State* L)
    {
        // The table pushed by luaL_register has to be popped again, as this function must leave
        // the stack at its original height.
        QV_LUA_STACK_CHECK(L, 0);
        static const luaL_Reg functions[] = {
            {"get", Go_Get},
            {"set", Go_Set},
            {"get_position", Go_GetPosition},
            {"get_rotation", Go_GetRotation},
            {"get_scale", Go_GetScale},
            {"get_scale_vector", Go_GetScale},
            {"get_scale_uniform", Go_GetScaleUniform},
            {"get_parent", Go_GetParent},
            {"set_position", Go_SetPosition},
            {"set_rotation", Go_SetRotation},
            {"set_scale", Go_SetScale},
            {"set_parent", Go_SetParent},
            {"get_world_position", Go_GetWorldPosition},
            {"get_world_rotation", Go_GetWorldRotation},
            {"get_world_scale", Go_GetWorldScale},
            {"get_world_scale_uniform", Go_GetWorldScaleUniform},
            {"get_world_transform", Go_GetWorldTransform},
            {"get_id", Go_GetId},
            {"delete", Go_Delete},
            {"delete_all", Go_DeleteAll},
            {"screen_ray", Go_ScreenRay},
            {"property", Go_Property},
            {0, 0},
        };
        luaL_register(L, "go", functions);
        // luaL_register leaves the go table on top of the stack, and this call adds its fields to
        // whatever is there, so it must run before the pop.
        RegisterGoAnimateFunctions(L);
        lua_pop(L, 1);
    }
}
