// Bindings: which inputs drive which actions. SetBinding rebuilds every trigger list and action
// table from an input_binding message; all tables are sized there, so the frame evaluation
// (input_action.cpp) never allocates. Gamepad triggers act on one table per gamepad, made for each
// pad that has a device name, and again whenever a pad connects.

#include "input_private.h"

#include <string.h>

#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

namespace qvInput
{
    // Adding an action resets it. False when the table is full and the id new: the action and its
    // triggers are left out.
    static bool AddAction(ActionTable* actions, qvHashId id, const Action& action)
    {
        // The lookup comes before the Full test, so an id already in the table can still be reset
        // when no slot is left. Two triggers for one action thus share a single slot.
        Action* existing = actions->Get(id);
        if (existing != 0)
        {
            *existing = action;
            return true;
        }
        if (actions->Full())
            return false;
        actions->Put(id, action);
        return true;
    }

    // SetBinding calls this first on the freshly cleared table, so id 0 gets its slot before any
    // named action can fill the table. That leaves MAX_ACTION_COUNT - 1 slots for the names in the
    // message, the number LogTooManyActions reports.
    static void ResetIdZeroAction(Binding* binding)
    {
        Action zero;
        memset(&zero, 0, sizeof(zero));
        AddAction(&binding->m_Actions, 0, zero);
    }

    // The flag lives in SetBinding and is shared by every trigger kind, so one call logs this at
    // most once however many triggers are dropped.
    static void LogTooManyActions(bool* logged)
    {
        if (*logged)
            return;
        *logged = true;
        qvLogError("The input binding names more than %u actions; the triggers of the others are ignored.",
                   MAX_ACTION_COUNT - 1);
    }

    // The parentheses in new Binding() zero the plain members, so the sub-binding pointers start
    // null and RebuildSubBinding can tell which ones to create. The binding has no triggers or
    // actions until SetBinding runs.
    HBinding NewBinding(HContext context)
    {
        Binding* binding = new Binding();
        binding->m_Context = context;
        binding->m_Actions.SetCapacity(ACTION_TABLE_BUCKETS, MAX_ACTION_COUNT);
        binding->m_GamepadBindings.SetCapacity(MAX_GAMEPAD_BINDINGS);
        // Growing by the current capacity doubles the list: a full list of 8 gets room for 16. The
        // list must have room before the Push, which is done without any other check.
        if (context->m_Bindings.Full())
            context->m_Bindings.OffsetCapacity((int32_t)context->m_Bindings.Capacity());
        context->m_Bindings.Push(binding);
        return binding;
    }

    // Rebuilds the triggers and zeroed actions of one gamepad from the binding's shared
    // m_GamepadTriggers. The device pointer, name hash, packets and flags are left alone, so a
    // caller that needs those changed must do it itself.
    void ResetGamepadBinding(Binding* binding, GamepadBinding* gamepad_binding, uint8_t gamepad)
    {
        gamepad_binding->m_Index = gamepad;
        uint32_t count = binding->m_GamepadTriggers.Size();
        // Storage only grows, so a reset with the same or fewer triggers reuses what is there. The
        // Push calls below rely on this room.
        if (gamepad_binding->m_Triggers.Capacity() < count)
            gamepad_binding->m_Triggers.SetCapacity(count);
        gamepad_binding->m_Triggers.SetSize(0);
        if (gamepad_binding->m_Actions.Capacity() == 0)
            gamepad_binding->m_Actions.SetCapacity(ACTION_TABLE_BUCKETS, MAX_ACTION_COUNT);
        gamepad_binding->m_Actions.Clear();

        Action action;
        memset(&action, 0, sizeof(action));
        action.m_GamepadIndex = gamepad;
        action.m_Flags = ACTION_FLAG_GAMEPAD;
        // SetBinding kept only the triggers whose actions fit a table.
        for (uint32_t i = 0; i < count; ++i)
        {
            const TriggerEntry& trigger = binding->m_GamepadTriggers[i];
            gamepad_binding->m_Triggers.Push(trigger);
            // Several triggers may name one action: three triggers over two actions give three
            // entries but two table slots, the repeat merely zeroing the action again. The result
            // needs no check because CopyGamepadTriggers admits at most MAX_ACTION_COUNT - 1
            // distinct ids.
            AddAction(&gamepad_binding->m_Actions, trigger.m_ActionId, action);
        }
    }

    // Returns null, with nothing allocated, when the pad has no device name or no config is found.
    // Such a pad is tried again when it connects or when SetBinding next runs with gamepad
    // triggers. The caller owns the result and has to store it in m_GamepadBindings.
    static GamepadBinding* NewGamepadBinding(Binding* binding, uint8_t gamepad)
    {
        qvHID::Gamepad* device = qvHID::GetGamepad(binding->m_Context->m_HidContext, gamepad);
        const char* name = 0;
        qvHID::GetGamepadDeviceName(device, &name);
        if (name == 0)
            return 0;
        uint32_t name_hash = qvHashString32(name);
        const GamepadConfig* config = GetGamepadConfig(binding->m_Context, name_hash);
        if (config == 0)
        {
            qvLogWarning("No gamepad map found for gamepad %d (%s). Ignored.", (int)gamepad, name);
            return 0;
        }
        // GetGamepadConfig falls back to the raw map for an unknown name, so the returned config's
        // own hash, not the requested one, tells whether the fallback was taken. The binding is
        // still made in that case.
        if (config->m_DeviceNameHash == binding->m_Context->m_RawConfigHash)
            qvLogWarning("No gamepad map found for gamepad %d (%s). The raw gamepad map will be used.", (int)gamepad, name);

        // Value initialisation zeroes both packets and the flags, which ResetGamepadBinding does
        // not set.
        GamepadBinding* gamepad_binding = new GamepadBinding();
        gamepad_binding->m_Gamepad = device;
        gamepad_binding->m_DeviceNameHash = name_hash;
        ResetGamepadBinding(binding, gamepad_binding, gamepad);
        return gamepad_binding;
    }

    // The array holds plain pointers that it does not free, so each binding is deleted before the
    // size drops to 0. The capacity stays for the next fill.
    static void DeleteGamepadBindings(Binding* binding)
    {
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            delete binding->m_GamepadBindings[i];
        binding->m_GamepadBindings.SetSize(0);
    }

    // Fills a trigger list from a repeated trigger field of the message; triggers whose input the
    // enum does not have, or whose action does not fit the table, are left out.
    template <typename TRIGGER>
    static void FillTriggers(Binding* binding, qvArray<TriggerEntry>* triggers, const TRIGGER* data, uint32_t count,
                             int32_t input_count, const char* kind, bool* logged_full)
    {
        // The capacity is set for the whole message field, including triggers that may be refused
        // below, so no Push in the loop can run out of room.
        if (triggers->Capacity() < count)
            triggers->SetCapacity(count);
        triggers->SetSize(0);
        Action zero;
        memset(&zero, 0, sizeof(zero));
        for (uint32_t i = 0; i < count; ++i)
        {
            const TRIGGER& trigger = data[i];
            const char* name = trigger.m_Action != 0 ? trigger.m_Action : "";
            // A negative input_count switches the range check off, as the touch call does with -1.
            // Otherwise valid inputs run from 0 to input_count - 1. The check precedes AddAction,
            // so a refused trigger takes no action slot.
            if (input_count >= 0 && (trigger.m_Input < 0 || trigger.m_Input >= input_count))
            {
                qvLogError("The %s trigger of action '%s' names the unknown input %d; it is ignored.", kind, name,
                           (int)trigger.m_Input);
                continue;
            }
            qvHashId id = qvHashString64(name);
            if (!AddAction(&binding->m_Actions, id, zero))
            {
                LogTooManyActions(logged_full);
                continue;
            }
            // Only the input number and the hashed name are kept, so the trigger list does not
            // depend on the message's strings after SetBinding returns.
            TriggerEntry entry = {(uint32_t)trigger.m_Input, id};
            triggers->Push(entry);
        }
    }

    // The gamepad triggers, kept once for every gamepad binding: the same checks, against a scratch
    // table of the distinct actions, as each gamepad's table holds them all.
    static void CopyGamepadTriggers(Binding* binding, const qvInputQDF::InputBinding* message, bool* logged_full)
    {
        uint32_t count = message->m_GamepadTrigger.m_Count;
        qvArray<TriggerEntry>& triggers = binding->m_GamepadTriggers;
        if (triggers.Capacity() < count)
            triggers.SetCapacity(count);
        triggers.SetSize(0);
        if (count == 0)
            return;
        qvHashTable<qvHashId, uint8_t> distinct;
        // One less than a gamepad's own table can hold, which gives gamepad triggers the same
        // limit on names as the binding's table, where id 0 takes a slot. The gamepad tables
        // themselves get no id 0 entry up front.
        distinct.SetCapacity(ACTION_TABLE_BUCKETS, MAX_ACTION_COUNT - 1);
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvInputQDF::GamepadTrigger& trigger = message->m_GamepadTrigger.m_Data[i];
            const char* name = trigger.m_Action != 0 ? trigger.m_Action : "";
            if (trigger.m_Input < 0 || trigger.m_Input >= qvInputQDF::MAX_GAMEPAD_COUNT)
            {
                qvLogError("The gamepad trigger of action '%s' names the unknown input %d; it is ignored.", name,
                           (int)trigger.m_Input);
                continue;
            }
            qvHashId id = qvHashString64(name);
            if (distinct.Get(id) == 0)
            {
                // Full is tested only for a new id, so later triggers of an already admitted
                // action are still kept once the limit is reached.
                if (distinct.Full())
                {
                    LogTooManyActions(logged_full);
                    continue;
                }
                distinct.Put(id, 1);
            }
            TriggerEntry entry = {(uint32_t)trigger.m_Input, id};
            triggers.Push(entry);
        }
    }

    // These overloads let RebuildSubBinding handle each kind with the same code; the type of the
    // sub-binding picks the device. Keyboard, mouse and touch use device 0.
    static void Attach(KeyboardBinding* keys, qvHID::HContext hid) { keys->m_Keyboard = qvHID::GetKeyboard(hid, 0); }
    static void Attach(MouseBinding* mouse, qvHID::HContext hid) { mouse->m_Mouse = qvHID::GetMouse(hid, 0); }
    static void Attach(TouchDeviceBinding* touch, qvHID::HContext hid) { touch->m_TouchDevice = qvHID::GetTouchDevice(hid, 0); }
    // Text comes from the context-wide packets, no device record.
    static void Attach(TextBinding*, qvHID::HContext) {}

    // A device's sub-binding exists only while the binding has triggers of its kind; one that
    // stays keeps its previous packet, so deltas run on across a reload.
    template <typename SUB, typename TRIGGER>
    static void RebuildSubBinding(Binding* binding, SUB** sub, const TRIGGER* data, uint32_t count, int32_t input_count,
                                  const char* kind, bool* logged_full)
    {
        // Dropping the last trigger of a kind also drops its packets. If a later message brings
        // the kind back, the sub-binding starts again from zeroed packets.
        if (count == 0)
        {
            delete *sub;
            *sub = 0;
            return;
        }
        if (*sub == 0)
        {
            *sub = new SUB();
            Attach(*sub, binding->m_Context->m_HidContext);
        }
        // Runs for new and kept sub-bindings alike, because the action table was cleared and needs
        // this kind's actions added again.
        FillTriggers(binding, &(*sub)->m_Triggers, data, count, input_count, kind, logged_full);
    }

    // Can be called repeatedly on one binding. Clearing m_Actions loses the state of every action,
    // while sub-bindings that stay keep their packets. The kinds are filled in the order key,
    // mouse, touch, text, so when names run out the later kinds lose their triggers first.
    void SetBinding(HBinding binding, const qvInputQDF::InputBinding* message)
    {
        bool logged_full = false;
        binding->m_Actions.Clear();
        ResetIdZeroAction(binding);

        RebuildSubBinding(binding, &binding->m_KeyboardBinding, message->m_KeyTrigger.m_Data,
                          message->m_KeyTrigger.m_Count, qvInputQDF::MAX_KEY_COUNT, "key", &logged_full);
        RebuildSubBinding(binding, &binding->m_MouseBinding, message->m_MouseTrigger.m_Data,
                          message->m_MouseTrigger.m_Count, qvInputQDF::MAX_MOUSE_COUNT, "mouse", &logged_full);
        ResetIdZeroAction(binding);

        // Without gamepad triggers the gamepad bindings already made stay as they are.
        CopyGamepadTriggers(binding, message, &logged_full);
        if (binding->m_GamepadTriggers.Size() > 0)
        {
            // The old bindings must go first: the array has one slot per possible pad and the loop
            // pushes up to that many. Pointers obtained earlier from GetGamepadBinding are invalid
            // afterwards.
            DeleteGamepadBindings(binding);
            for (uint32_t gamepad = 0; gamepad < qvHID::MAX_GAMEPAD_COUNT; ++gamepad)
            {
                GamepadBinding* gamepad_binding = NewGamepadBinding(binding, (uint8_t)gamepad);
                if (gamepad_binding != 0)
                    binding->m_GamepadBindings.Push(gamepad_binding);
            }
        }

        // Touch triggers read every touch whatever their input says.
        RebuildSubBinding(binding, &binding->m_TouchDeviceBinding, message->m_TouchTrigger.m_Data,
                          message->m_TouchTrigger.m_Count, -1, "touch", &logged_full);
        ResetIdZeroAction(binding);
        RebuildSubBinding(binding, &binding->m_TextBinding, message->m_TextTrigger.m_Data,
                          message->m_TextTrigger.m_Count, qvInputQDF::MAX_TEXT_COUNT, "text", &logged_full);
        ResetIdZeroAction(binding);

        // Made once and kept across later calls, since it has no trigger list to rebuild.
        if (binding->m_AccelerationBinding == 0)
            binding->m_AccelerationBinding = new AccelerationBinding();
    }

    // Accepts null. The context must still exist, because the binding is first taken out of its
    // list.
    void DeleteBinding(HBinding binding)
    {
        if (binding == 0)
            return;
        qvArray<Binding*>& bindings = binding->m_Context->m_Bindings;
        for (uint32_t i = 0; i < bindings.Size(); ++i)
        {
            if (bindings[i] == binding)
            {
                // Removal keeps a later gamepad connection from reaching freed memory. EraseSwap
                // fills the gap with the last element, so list order is not preserved; the loop
                // stops at once and does not use the index again.
                bindings.EraseSwap(i);
                break;
            }
        }
        delete binding->m_KeyboardBinding;
        delete binding->m_MouseBinding;
        DeleteGamepadBindings(binding);
        delete binding->m_TouchDeviceBinding;
        delete binding->m_AccelerationBinding;
        delete binding->m_TextBinding;
        delete binding;
    }

    // A pad that already has a binding keeps the object, so pointers to it stay valid, and only
    // its triggers and actions start afresh.
    static void OnGamepadConnected(Binding* binding, uint8_t gamepad)
    {
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
        {
            GamepadBinding* gamepad_binding = binding->m_GamepadBindings[i];
            if (gamepad_binding->m_Index == gamepad)
            {
                ResetGamepadBinding(binding, gamepad_binding, gamepad);
                return;
            }
        }
        // Tested before NewGamepadBinding allocates, so there is no object left without an owner.
        if (binding->m_GamepadBindings.Full())
            return;
        GamepadBinding* gamepad_binding = NewGamepadBinding(binding, gamepad);
        if (gamepad_binding != 0)
            binding->m_GamepadBindings.Push(gamepad_binding);
    }

    // Disconnections change nothing here: the gamepad binding stays and is found again by index at
    // the next connection. The range check also makes the cast to uint8_t sound.
    void GamepadConnectivityCallback(int32_t gamepad, bool connected, void* user_data)
    {
        Context* context = (Context*)user_data;
        if (context == 0 || !connected || gamepad < 0 || gamepad >= (int32_t)qvHID::MAX_GAMEPAD_COUNT)
            return;
        for (uint32_t i = 0; i < context->m_Bindings.Size(); ++i)
            OnGamepadConnected(context->m_Bindings[i], (uint8_t)gamepad);
    }

    // Searches by m_Index because array positions need not match pad numbers: if only pads 0 and 2
    // have names, pad 2 sits at position 1. Returns null for a pad without a binding.
    GamepadBinding* GetGamepadBinding(HBinding binding, uint8_t gamepad)
    {
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
        {
            if (binding->m_GamepadBindings[i]->m_Index == gamepad)
                return binding->m_GamepadBindings[i];
        }
        return 0;
    }
}
