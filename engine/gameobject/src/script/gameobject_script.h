#ifndef GAMEOBJECT_SCRIPT_PRIVATE_H
#define GAMEOBJECT_SCRIPT_PRIVATE_H

#include <stdint.h>

#include <qvsdk/qvlib/array.h>
#include <script/script.h>
#include <script/script_msg.h>

#include <gameobject/script.h>

#include "../gameobject_private.h"

namespace qvLuaQDF
{
    struct LuaModule;
}

namespace qvPropertiesQDF
{
    struct PropertyDeclarationEntry;
    struct PropertyDeclarations;
}

// The records of game-object scripts and what their files share: the Script a "scriptc" resource
// is, the ScriptInstance of each script component, and the Lua side of both.
namespace qvGameObject
{
    // The script's global functions, in the order the Script keeps their references.
    enum ScriptFunction
    {
        SCRIPT_FUNCTION_INIT      = 0,
        SCRIPT_FUNCTION_FINAL     = 1,
        SCRIPT_FUNCTION_UPDATE    = 2,
        SCRIPT_FUNCTION_ONMESSAGE = 3,
        SCRIPT_FUNCTION_ONINPUT   = 4,
        SCRIPT_FUNCTION_ONRELOAD  = 5,
        SCRIPT_FUNCTION_COUNT     = 6,
    };
    extern const char* const SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_COUNT];

    // A compiled script (the "scriptc" resource): a Lua full userdata of type "GOScript" so that
    // Lua can hold it while its file's top level runs. The record is zero with every reference
    // LUA_NOREF when made and after DeleteScript; the userdata itself goes with the collector.
    struct Script
    {
        // The context's Lua state; null once deleted (then __is_valid answers false).
        lua_State*           m_LuaState;
        // Registry references of the global functions, LUA_NOREF for those the script lacks.
        int                  m_FunctionReferences[SCRIPT_FUNCTION_COUNT];
        // Layer 2 of every instance's properties: the declared defaults, read from m_Defaults.
        PropertySet          m_PropertySet;
        // The loaded message; owned.
        qvLuaQDF::LuaModule* m_LuaModule;
        // Registry reference of the userdata itself, which keeps it alive.
        int                  m_InstanceReference;
        // One reference on each resource the default property values name.
        qvArray<void*>       m_PropertyResources;
        // The declared defaults as a container: the declarations' value indices are checked once,
        // when it is built, so reading a default cannot leave the value pools.
        PropertyContainer*   m_Defaults;
    };

    // One script component's instance: a Lua full userdata of type "GOScriptInstance", `self` in
    // the script's callbacks. Its fields live in the script-data table; the context table holds
    // the per-instance references of the script runtime (callbacks, message answers).
    struct ScriptInstance
    {
        Script*                m_Script;
        // Cleared on deletion; __is_valid answers false from then on.
        HInstance              m_Instance;
        qvScript::HScriptWorld m_ScriptWorld;
        int                    m_InstanceReference;
        int                    m_ScriptDataReference;
        int                    m_ContextTableReference;
        // The component's position among the prototype's components.
        uint16_t               m_ComponentIndex;
        // Layer 0: values given at spawn, 1: the prototype's values, 2: the script's defaults.
        HProperties            m_Properties;
        // The instance's position in its script world's instance array.
        uint32_t               m_WorldIndex;
        // Bit 0: the component was added to the update; only such instances get update calls.
        uint16_t               m_Update : 1;
        // Bit 1: the declared properties have been written into the script-data table.
        uint16_t               m_PropertiesWritten : 1;
        // Bit 2: the script world's update array holds the instance's update function.
        uint16_t               m_InUpdateRun : 1;
        uint16_t               m_Pad : 13;
    };

    // The device layer's gamepad packet as InputAction::m_GamepadPacket holds it: the axis values,
    // the button bits (bit n is button n) and the hat bytes.
    static const uint32_t INPUT_GAMEPAD_AXIS_COUNT = 32;
    static const uint32_t INPUT_GAMEPAD_BUTTON_COUNT = 32;
    static const uint32_t INPUT_GAMEPAD_HAT_COUNT = 4;
    struct InputGamepadPacket
    {
        float    m_Axis[INPUT_GAMEPAD_AXIS_COUNT];
        uint32_t m_Buttons;
        uint8_t  m_Hat[INPUT_GAMEPAD_HAT_COUNT];
    };
    static_assert(sizeof(InputGamepadPacket) <= INPUT_GAMEPAD_PACKET_SIZE, "the gamepad packet must fit the action");

    // The type hashes of "GOScript" and "GOScriptInstance" (the hash of the name, the same in
    // every Lua state).
    uint32_t GetScriptTypeHash();
    uint32_t GetScriptInstanceTypeHash();

    // Raises "You can only access go.* functions ..."; does not return.
    void RaiseNotAScriptInstance(lua_State* L);

    // CheckScriptInstance inline: the go functions ask it on every call.
    inline ScriptInstance* CheckCallerInstance(lua_State* L)
    {
        ScriptInstance* script_instance =
            (ScriptInstance*)qvScript::GetInstanceOfType(L, GetScriptInstanceTypeHash());
        if (script_instance == 0 || script_instance->m_Instance == 0)
            RaiseNotAScriptInstance(L);
        return script_instance;
    }

    // Scripts (script/res_script.cpp) ----------------------------------------------------------

    // Decodes a "scriptc" or "luac" file; RESULT_FORMAT_ERROR (logged when the message decodes but
    // is inconsistent) otherwise.
    qvResource::Result LoadModuleMessage(const void* buffer, uint32_t size, const char* filename,
                                         qvLuaQDF::LuaModule** out);
    Script* NewScript(lua_State* L, qvLuaQDF::LuaModule* module);
    // Runs the new module's code in place of the old; on failure the Script keeps its previous
    // module, functions and defaults, so a reload with an error leaves the running script as it
    // was. The Script owns the module only when the answer is true.
    bool ReloadScript(Script* script, qvLuaQDF::LuaModule* module);
    void DeleteScript(Script* script);
    PropertyResult GetScriptDefaultProperty(const HProperties properties, uintptr_t script, qvHashId id,
                                            PropertyVar& out_var);

    // Script instances (script/script_instance.cpp) --------------------------------------------

    ScriptInstance* NewScriptInstance(qvScript::HScriptWorld script_world, Script* script, HInstance instance,
                                      uint16_t component_index);
    void DeleteScriptInstance(ScriptInstance* script_instance);
    // Writes every declared property, with the value its layers give, into the table at the
    // negative (top-relative) index.
    PropertyResult PropertiesToLuaTable(Script* script, HProperties properties, lua_State* L, int table_index);
    // One type's declarations, in declaration order.
    struct DeclarationGroup
    {
        const qvPropertiesQDF::PropertyDeclarationEntry* m_Entries;
        uint32_t m_Count;
        PropertyType m_Type;
    };
    // The seven groups in the order numbers, hashes, URLs, vector3, vector4, quats, booleans;
    // returns PROPERTY_TYPE_COUNT.
    uint32_t GetDeclarationGroups(const qvPropertiesQDF::PropertyDeclarations& declarations, DeclarationGroup* groups);
    // The Script whose file's top level is running (it is then the current instance), or null.
    Script* GetLoadingScript(lua_State* L);
    // The URL of the instance's script component.
    qvMessage::URL GetScriptInstanceURL(const ScriptInstance* script_instance);
    // The URL argument at index resolved against the caller (a hash is a path of the caller's
    // collection and needs no base URL); false when it names another collection. out_hint, when
    // given, receives the hint a hash object keeps of where its id was last found
    // (FindCallerTarget), or null for any other value.
    inline bool ResolveCallerURL(lua_State* L, const ScriptInstance* caller, int index, qvMessage::URL* out_url,
                                 uint32_t** out_hint = 0)
    {
        uint64_t socket = caller->m_Instance->m_Collection->m_ComponentSocket;
        void* value = lua_touserdata(L, index);
        if (qvScript::KnownHash* known = qvScript::FindKnownHash(value))
        {
            qvMessage::ResetURL(out_url);
            out_url->m_Socket = socket;
            out_url->m_Path = known->m_Hash;
            if (out_hint)
                *out_hint = qvScript::KnownHashHint(known);
            return true;
        }
        if (out_hint)
            *out_hint = 0;
        qvScript::ResolveURLValueInSocket(L, index, value, socket, out_url);
        return out_url->m_Socket == socket;
    }
    // Where the thread last found ids, by their low bits: the hint of ids that carry none.
    static const uint32_t PATH_HINTS = 64;
    extern __thread uint32_t t_PathHints[PATH_HINTS];

    // The instance of the caller's collection with the identifier, or null. The caller's own id
    // needs no lookup: a named instance is the one its id maps to. So does any other instance
    // that holds the id, since an id names one instance of a collection at most: the hint is the
    // index where the id was last found (in whichever collection), tried before the identifier
    // table and updated after it. Kept with a script's value, it spares the table (a division
    // and, in a large collection, cache misses) while a script goes over its ids in order; ids
    // without one (urls, strings) share the thread's few.
    inline HInstance FindCallerTarget(const ScriptInstance* caller, qvHashId path, uint32_t* hint = 0)
    {
        Instance* instance = caller->m_Instance;
        if (path == UnnamedId())
            return 0;
        if (path == instance->m_Identifier)
            return instance;
        if (hint == 0)
            hint = &t_PathHints[path & (PATH_HINTS - 1)];
        Collection* collection = instance->m_Collection;
        if (*hint < collection->m_Instances.Size())
        {
            Instance* hinted = collection->m_Instances[*hint];
            if (hinted && hinted->m_Identifier == path)
                return hinted;
        }
        Instance** found = collection->m_IDToInstance.Get(path);
        if (found == 0)
            return 0;
        *hint = (*found)->m_Index;
        return *found;
    }
    // Pushes the text of the value at index for error messages: strings as they are, hashes and
    // urls by their text.
    const char* ArgumentText(lua_State* L, int index, char* buffer, uint32_t buffer_size);

    // Changes whenever a hot reload replaces the functions of a script, so that the script
    // component writes the update functions it keeps again (script/comp_script.cpp).
    extern uint32_t g_ScriptFunctionsVersion;

    // The go module (script/script_go.cpp, script/script_go_animate.cpp) ------------------------

    void InitializeGoModule(lua_State* L);
    // The go functions of property animation, registered into the module table on top.
    void RegisterGoAnimateFunctions(lua_State* L);
    // The value at index is for a game object's own properties, which are all its transform: a
    // number, vector3 or quat there must be finite (else the Lua error naming the argument).
    // Values of other types are left to the property system's type check.
    void CheckFiniteTransformValue(lua_State* L, int index);
}

#endif
