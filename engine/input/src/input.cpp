// The input context and its gamepad maps. A map says where each logical gamepad input sits on
// one gamepad model; maps are checked as they are registered, so that the per-frame evaluation
// can index the packet with whatever a map names.

#include "input_private.h"

#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

namespace qvInput
{
    // The hash of this name is both the key of the fallback map in m_GamepadConfigs and the value
    // GetGamepadConfig looks up when a device has no map of its own.
    static const char* RAW_CONFIG_NAME = "UNKNOWN_GAMEPAD_CONFIG_ID";
    // The bindings a context starts with room for; more grow the list.
    static const uint32_t INITIAL_BINDING_CAPACITY = 4;

    NewContextParams::NewContextParams()
    {
        m_HidContext = 0;
        m_RepeatDelay = 0.5f;
        m_RepeatInterval = 0.2f;
    }

    // The caller has to supply m_HidContext, which the parameters leave null by default. The
    // context keeps that handle and uses it again for text and acceleration in every
    // UpdateBinding.
    HContext NewContext(const NewContextParams& params)
    {
        Context* context = new Context();
        context->m_HidContext = params.m_HidContext;
        context->m_RepeatDelay = params.m_RepeatDelay;
        context->m_RepeatInterval = params.m_RepeatInterval;
        context->m_PressedThreshold = PRESSED_THRESHOLD;
        context->m_RawConfigHash = qvHashString32(RAW_CONFIG_NAME);
        context->m_Bindings.SetCapacity(INITIAL_BINDING_CAPACITY);
        // The device layer now holds a bare pointer to the context, which DeleteContext has to
        // take back before the memory goes.
        qvHID::SetGamepadConnectivityUserData(context->m_HidContext, context);
        return context;
    }

    void DeleteContext(HContext context)
    {
        if (context == 0)
            return;
        // A second context on the same device layer replaces the first one's registration. With A
        // made before B, deleting A finds B registered and leaves it in place.
        if (qvHID::GetGamepadConnectivityUserData(context->m_HidContext) == context)
            qvHID::SetGamepadConnectivityUserData(context->m_HidContext, 0);
        delete context;
    }

    // Timers already running are not touched. A new delay counts from an action's next press, and
    // a new interval from its next repeat.
    void SetRepeat(HContext context, float delay, float interval)
    {
        context->m_RepeatDelay = delay;
        context->m_RepeatInterval = interval;
    }

    // The key enum falls into runs that each sit at a constant distance from the device codes. The
    // bounds are tested in ascending order, so each branch covers what lies above the previous
    // one. Key 0 gives 32; if KEY_DOLLAR is d it gives d + 32, while the key after it gives d +
    // 34, skipping one code. Inserting or reordering enum values therefore breaks the mapping
    // unless the offsets follow.
    int32_t KeyCode(int32_t key)
    {
        if (key < 0)
            return -1;
        if (key <= qvInputQDF::KEY_DOLLAR)
            return key + 32;
        if (key <= qvInputQDF::KEY_BACKQUOTE)
            return key + 33;
        if (key <= qvInputQDF::KEY_TILDE)
            return key + 59;
        if (key <= qvInputQDF::KEY_F12)
            return key + 189;
        if (key <= qvInputQDF::KEY_BACK)
            return key + 202;
        return -1;
    }

    // The numbered buttons count from 0 too, so MOUSE_BUTTON_1 reads the same device button as
    // MOUSE_BUTTON_LEFT.
    int32_t MouseButton(int32_t mouse)
    {
        switch (mouse)
        {
        case qvInputQDF::MOUSE_BUTTON_LEFT:   return 0;
        case qvInputQDF::MOUSE_BUTTON_MIDDLE: return 2;
        case qvInputQDF::MOUSE_BUTTON_RIGHT:  return 1;
        default:
            if (mouse >= qvInputQDF::MOUSE_BUTTON_1 && mouse <= qvInputQDF::MOUSE_BUTTON_8)
                return mouse - qvInputQDF::MOUSE_BUTTON_1;
            return -1;
        }
    }

    static void ResetConfig(GamepadConfig* config, uint32_t device_name_hash, float dead_zone)
    {
        memset(config, 0, sizeof(*config));
        config->m_DeviceNameHash = device_name_hash;
        config->m_DeadZone = dead_zone;
        // Index 0 is a real place in the packet, so after the memset every input has to be marked
        // as unmapped explicitly.
        for (GamepadInput& input : config->m_Inputs)
            input.m_Index = UNMAPPED;
    }

    static const char* TypeName(int32_t type)
    {
        switch (type)
        {
        case qvInputQDF::GAMEPAD_TYPE_AXIS:   return "axis";
        case qvInputQDF::GAMEPAD_TYPE_BUTTON: return "button";
        case qvInputQDF::GAMEPAD_TYPE_HAT:    return "hat";
        default:                              return "unknown type";
        }
    }

    // Whether the entry names an input and a place the gamepad packet has; an ERROR names the
    // device for every one that does not, since reading it would index past the packet.
    static bool IsEntryValid(const qvInputQDF::GamepadMap& map, const qvInputQDF::GamepadMapEntry& entry)
    {
        // BuildConfig uses m_Input as an array index, so negative values are turned away as well
        // as large ones.
        if (entry.m_Input < 0 || entry.m_Input >= qvInputQDF::MAX_GAMEPAD_COUNT)
        {
            qvLogError("Gamepad map for device '%s' maps the unknown gamepad input %d; the entry is ignored.",
                       map.m_Device, (int)entry.m_Input);
            return false;
        }
        uint32_t limit;
        switch (entry.m_Type)
        {
        case qvInputQDF::GAMEPAD_TYPE_AXIS:   limit = qvHID::MAX_GAMEPAD_AXIS_COUNT; break;
        case qvInputQDF::GAMEPAD_TYPE_BUTTON: limit = qvHID::MAX_GAMEPAD_BUTTON_COUNT; break;
        case qvInputQDF::GAMEPAD_TYPE_HAT:    limit = qvHID::MAX_GAMEPAD_HAT_COUNT; break;
        // With a limit of 0 no index can pass the test below, which is how an unknown type gets
        // rejected.
        default:                              limit = 0; break;
        }
        if (entry.m_Index >= limit)
        {
            qvLogError("Gamepad map for device '%s' maps gamepad input %d to %s %u, outside the gamepad packet "
                       "(%u of them); the entry is ignored.",
                       map.m_Device, (int)entry.m_Input, TypeName(entry.m_Type), entry.m_Index, limit);
            return false;
        }
        // Modifiers are checked before BuildConfig applies anything, so an entry is taken whole or
        // not at all. One unknown modifier leaves an earlier entry for the same input as it was.
        for (uint32_t m = 0; m < entry.m_Mod.m_Count; ++m)
        {
            int32_t mod = entry.m_Mod.m_Data[m].m_Mod;
            if (mod < 0 || mod >= qvInputQDF::MAX_GAMEPAD_MODIFIER_COUNT)
            {
                qvLogError("Gamepad map for device '%s' gives gamepad input %d the unknown modifier %d; the entry is "
                           "ignored.",
                           map.m_Device, (int)entry.m_Input, (int)mod);
                return false;
            }
        }
        return true;
    }

    static void BuildConfig(const qvInputQDF::GamepadMap& map, uint32_t device_name_hash, GamepadConfig* config)
    {
        ResetConfig(config, device_name_hash, map.m_DeadZone);
        for (uint32_t e = 0; e < map.m_Map.m_Count; ++e)
        {
            const qvInputQDF::GamepadMapEntry& entry = map.m_Map.m_Data[e];
            if (!IsEntryValid(map, entry))
                continue;
            GamepadInput& input = config->m_Inputs[entry.m_Input];
            input.m_Index = (uint16_t)entry.m_Index;
            // A later entry for the same input replaces the place and adds its modifiers.
            input.m_Flags = (uint16_t)((input.m_Flags & ~GAMEPAD_INPUT_TYPE_MASK) | (entry.m_Type & GAMEPAD_INPUT_TYPE_MASK));
            // If a later entry of another type replaces a hat, the old mask stays behind without
            // effect, because MappedValue reads it for hats alone.
            if (entry.m_Type == qvInputQDF::GAMEPAD_TYPE_HAT)
                input.m_HatMask = (uint8_t)entry.m_HatMask;
            // The modifiers act on axes; MappedValue ignores these flags for buttons and hats.
            for (uint32_t m = 0; m < entry.m_Mod.m_Count; ++m)
            {
                switch (entry.m_Mod.m_Data[m].m_Mod)
                {
                case qvInputQDF::GAMEPAD_MODIFIER_NEGATE: input.m_Flags |= GAMEPAD_INPUT_NEGATE; break;
                case qvInputQDF::GAMEPAD_MODIFIER_SCALE:  input.m_Flags |= GAMEPAD_INPUT_SCALE; break;
                case qvInputQDF::GAMEPAD_MODIFIER_CLAMP:  input.m_Flags |= GAMEPAD_INPUT_CLAMP; break;
                default: break;
                }
            }
        }
    }

    static bool IsWindowsMap(const qvInputQDF::GamepadMap& map)
    {
        return map.m_Platform != 0 && strcmp(map.m_Platform, "windows") == 0;
    }

    // The first pass counts the maps so that the table can be sized before the second pass fills
    // it. GetGamepadConfig hands out pointers to its entries, so none may be held across this
    // call.
    void RegisterGamepads(HContext context, const qvInputQDF::GamepadMaps* maps)
    {
        uint32_t count = 0;
        for (uint32_t i = 0; i < maps->m_Driver.m_Count; ++i)
            count += IsWindowsMap(maps->m_Driver.m_Data[i]) ? 1 : 0;

        // Registering again replaces the maps; the table only ever grows.
        uint32_t buckets = (count + 1) / 3;
        context->m_GamepadConfigs.Clear();
        // The extra place is for the raw map. Eight windows maps give 3 buckets and room for 9
        // entries; with none, 1 / 3 rounds down to 0 and is raised to one bucket.
        if (context->m_GamepadConfigs.Capacity() < count + 1)
            context->m_GamepadConfigs.SetCapacity(buckets > 0 ? buckets : 1, count + 1);

        // Every input of the raw map is unmapped, so a pad that falls back to it delivers its
        // packet and its connection events but no button or axis values. It goes in first, so a
        // device whose name has the same hash is treated as already registered.
        GamepadConfig raw;
        ResetConfig(&raw, context->m_RawConfigHash, 0.0f);
        context->m_GamepadConfigs.Put(context->m_RawConfigHash, raw);

        for (uint32_t i = 0; i < maps->m_Driver.m_Count; ++i)
        {
            const qvInputQDF::GamepadMap& map = maps->m_Driver.m_Data[i];
            if (!IsWindowsMap(map))
                continue;
            uint32_t hash = qvHashString32(map.m_Device);
            // The first map for a device wins. Names are compared by their 32-bit hash alone.
            if (context->m_GamepadConfigs.Get(hash) != 0)
            {
                qvLogWarning("Gamepad map for device '%s' already registered.", map.m_Device);
                continue;
            }
            GamepadConfig config;
            BuildConfig(map, hash, &config);
            context->m_GamepadConfigs.Put(hash, config);
        }
    }

    // Returns null until RegisterGamepads has run, since that is what puts the fallback in the
    // table.
    const GamepadConfig* GetGamepadConfig(HContext context, uint32_t device_name_hash)
    {
        const GamepadConfig* config = context->m_GamepadConfigs.Get(device_name_hash);
        if (config == 0)
            config = context->m_GamepadConfigs.Get(context->m_RawConfigHash);
        return config;
    }
}
