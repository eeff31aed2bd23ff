// The frame step of a binding: every action gets this frame's value from its triggers (the
// largest magnitude wins among several), then pressed, released and repeated from the value's
// history, the pointer, the acceleration, touches, text and gamepad events. Nothing allocates:
// the tables and lists were sized by SetBinding.

#include "input_private.h"

#include <math.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/log.h>

namespace qvInput
{
    // These bits tell a real reading from the zeros a Frame starts with: a mouse at 0, 0 is a
    // valid position, while no mouse at all gives the same numbers with the bit clear.
    enum FrameValidity
    {
        FRAME_MOUSE_READ        = 1 << 0,
        FRAME_ACCELERATION_READ = 1 << 1,
    };

    // What one UpdateBinding call shares with the actions it updates.
    struct Frame
    {
        float    m_DT;
        HContext m_Context;
        int32_t  m_X;
        int32_t  m_Y;
        int32_t  m_DX;
        int32_t  m_DY;
        float    m_AccX;
        float    m_AccY;
        float    m_AccZ;
        uint32_t m_Validity;
    };

    // Flags a new frame recomputes; gamepad action, pressed, released, repeated and the axis
    // change keep their values until recomputed.
    static const uint32_t FRAME_CLEARED_FLAGS = ACTION_FLAG_GAMEPAD_DISCONNECTED | ACTION_FLAG_GAMEPAD_CONNECTED |
                                                ACTION_FLAG_GAMEPAD_PACKET | ACTION_FLAG_POSITION_SET |
                                                ACTION_FLAG_ACCELERATION_SET;

    // Runs on a table before any device writes to it. The value has to return to 0 because Offer
    // only replaces it with a larger magnitude; without the reset a key once held would read 1 for
    // good. The bytes in m_Text and the touches in m_Touch are left as they were, so readers must
    // go by the counts.
    static void StartFrame(void* context, const qvHashId* id, Action* action)
    {
        (void)context;
        (void)id;
        action->m_PrevValue = action->m_Value;
        action->m_Value = 0.0f;
        action->m_TouchCount = 0;
        action->m_TextCount = 0;
        action->m_HasText = 0;
        action->m_Flags &= ~FRAME_CLEARED_FLAGS;
    }

    // Among several triggers of one action the one of the largest magnitude wins; a tie keeps the
    // earlier value.
    static void Offer(Action* action, float value)
    {
        // The sign survives the comparison: offers of 0.4, -0.7 and 0.7 end at -0.7. Offering 0
        // changes nothing, so an idle trigger cannot cancel an active one.
        if (fabsf(value) > fabsf(action->m_Value))
            action->m_Value = value;
    }

    static float Clamp01(float value)
    {
        return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    }

    // Runs once per action after every device has been read, since the edges and the repeat need
    // the final value, and the pointer and acceleration come from the finished Frame.
    static void UpdateAction(void* user_data, const qvHashId* id, Action* action)
    {
        (void)id;
        const Frame* frame = (const Frame*)user_data;
        const Context* context = frame->m_Context;
        float threshold = context->m_PressedThreshold;
        float previous = action->m_PrevValue;
        float value = action->m_Value;

        // A press is the step from below the threshold to it or above, a release the step back, so
        // one frame cannot hold both. The comparison is signed, unlike the one in Offer: an axis
        // at -1 does not reach a positive threshold.
        bool pressed = threshold > previous && value >= threshold;
        bool released = previous >= threshold && threshold > value;
        bool repeated = false;
        if (value > 0.0f)
        {
            if (pressed)
            {
                // The press itself counts as the first repeat, so code that listens for repeats
                // alone also gets the initial press.
                repeated = true;
                action->m_RepeatTimer = context->m_RepeatDelay;
            }
            else
            {
                action->m_RepeatTimer -= frame->m_DT;
                if (action->m_RepeatTimer <= 0.0f)
                {
                    repeated = true;
                    // Adding the interval, rather than assigning it, carries the overshoot into
                    // the next wait. With a delay of 0.5, an interval of 0.2 and frames of 0.3
                    // seconds, the timer goes 0.5, 0.2, -0.1; that frame repeats and leaves about
                    // 0.1. A long frame still yields a single repeat.
                    action->m_RepeatTimer += context->m_RepeatInterval;
                }
            }
        }
        // StartFrame leaves these three bits alone, so last frame's have to be dropped before the
        // new ones are merged in.
        action->m_Flags &= ~(ACTION_FLAG_PRESSED | ACTION_FLAG_RELEASED | ACTION_FLAG_REPEATED);
        action->m_Flags |= (pressed ? ACTION_FLAG_PRESSED : 0) | (released ? ACTION_FLAG_RELEASED : 0) |
                           (repeated ? ACTION_FLAG_REPEATED : 0);

        // The flag is already set if UpdateTouch stored a first touch, and that position must not
        // be replaced by the mouse's. Otherwise the action takes the mouse position, or zeros with
        // the flag left clear when no mouse packet was read.
        if (!(action->m_Flags & ACTION_FLAG_POSITION_SET))
        {
            action->m_X = frame->m_X;
            action->m_Y = frame->m_Y;
            action->m_DX = frame->m_DX;
            action->m_DY = frame->m_DY;
            if (frame->m_Validity & FRAME_MOUSE_READ)
                action->m_Flags |= ACTION_FLAG_POSITION_SET;
        }
        if (!(action->m_Flags & ACTION_FLAG_ACCELERATION_SET))
        {
            action->m_AccX = frame->m_AccX;
            action->m_AccY = frame->m_AccY;
            action->m_AccZ = frame->m_AccZ;
            if (frame->m_Validity & FRAME_ACCELERATION_READ)
                action->m_Flags |= ACTION_FLAG_ACCELERATION_SET;
        }
    }

    // Without a packet nothing is offered, so the values stay at the 0 StartFrame gave them and
    // UpdateAction reports held keys as released. Several keys may drive one action; it reads 1
    // while at least one of them is down.
    static void UpdateKeys(Binding* binding)
    {
        KeyboardBinding* keys = binding->m_KeyboardBinding;
        if (keys == 0 || !qvHID::GetKeyboardPacket(keys->m_Keyboard, &keys->m_Packet))
            return;
        for (uint32_t i = 0; i < keys->m_Triggers.Size(); ++i)
        {
            const TriggerEntry& trigger = keys->m_Triggers[i];
            Action* action = binding->m_Actions.Get(trigger.m_ActionId);
            if (action != 0)
                Offer(action, qvHID::GetKey(&keys->m_Packet, KeyCode((int32_t)trigger.m_Input)) ? 1.0f : 0.0f);
        }
        keys->m_PreviousPacket = keys->m_Packet;
    }

    // Copies by size, so the source needs no terminator; one is added here. The last byte of the
    // buffer is reserved for it, so 300 bytes of input are cut to 255.
    static void CopyText(Action* action, const char* text, uint32_t size)
    {
        if (size > MAX_TEXT_SIZE - 1)
            size = MAX_TEXT_SIZE - 1;
        memcpy(action->m_Text, text, size);
        action->m_Text[size] = 0;
        action->m_TextCount = size;
    }

    // Typed text and the text of a running composition come in separate packets, and a trigger's
    // m_Input picks which one it receives. The marked text is handled second, so it replaces the
    // typed text on an action bound to both when both packets are read.
    static void UpdateText(Binding* binding)
    {
        TextBinding* text = binding->m_TextBinding;
        if (text == 0)
            return;
        qvHID::HContext hid = binding->m_Context->m_HidContext;
        if (qvHID::GetTextPacket(hid, &text->m_TextPacket))
        {
            for (uint32_t i = 0; i < text->m_Triggers.Size(); ++i)
            {
                const TriggerEntry& trigger = text->m_Triggers[i];
                Action* action = binding->m_Actions.Get(trigger.m_ActionId);
                if (action == 0 || trigger.m_Input != qvInputQDF::TEXT)
                    continue;
                CopyText(action, text->m_TextPacket.m_Text, text->m_TextPacket.m_Size);
                // An empty packet leaves the action without text, so it does not become active on
                // that account; marked text follows another rule below.
                action->m_HasText = text->m_TextPacket.m_Size != 0 ? 1 : 0;
            }
        }
        if (qvHID::GetMarkedTextPacket(hid, &text->m_MarkedTextPacket))
        {
            for (uint32_t i = 0; i < text->m_Triggers.Size(); ++i)
            {
                const TriggerEntry& trigger = text->m_Triggers[i];
                Action* action = binding->m_Actions.Get(trigger.m_ActionId);
                if (action == 0 || trigger.m_Input != qvInputQDF::MARKED_TEXT)
                    continue;
                const qvHID::MarkedTextPacket& marked = text->m_MarkedTextPacket;
                CopyText(action, marked.m_Text, marked.m_Size);
                // An input method that clears its composition sends empty marked text, which
                // still has to reach the script.
                action->m_HasText = ((marked.m_HasText & 1) != 0 || marked.m_Size != 0) ? 1 : 0;
            }
        }
    }

    // Besides driving its triggers, the mouse fills the pointer part of the Frame, which
    // UpdateAction later copies to actions that have no touch position. It therefore has to run
    // before that pass.
    static void UpdateMouse(Binding* binding, Frame* frame)
    {
        MouseBinding* mouse = binding->m_MouseBinding;
        if (mouse == 0 || !qvHID::GetMousePacket(mouse->m_Mouse, &mouse->m_Packet))
            return;
        const qvHID::MousePacket& current = mouse->m_Packet;
        const qvHID::MousePacket& previous = mouse->m_PreviousPacket;
        frame->m_X = current.m_PositionX;
        frame->m_Y = current.m_PositionY;
        // Movement is the difference between two packets: from x 100 to x 112 gives 12.
        frame->m_DX = current.m_PositionX - previous.m_PositionX;
        frame->m_DY = current.m_PositionY - previous.m_PositionY;
        frame->m_Validity |= FRAME_MOUSE_READ;
        for (uint32_t i = 0; i < mouse->m_Triggers.Size(); ++i)
        {
            const TriggerEntry& trigger = mouse->m_Triggers[i];
            Action* action = binding->m_Actions.Get(trigger.m_ActionId);
            if (action == 0)
                continue;
            float value;
            // The packet holds a running wheel position, so a turn is a difference too. From 3 to
            // 5, up gets 2 clamped to 1 and down gets -2 clamped to 0. If the wheel then rests,
            // both read 0 in the next frame, so a turn looks like a short press. The wheel is
            // handled before the buttons because MouseButton has no button for it.
            if (trigger.m_Input == qvInputQDF::MOUSE_WHEEL_UP)
                value = Clamp01((float)(current.m_Wheel - previous.m_Wheel));
            else if (trigger.m_Input == qvInputQDF::MOUSE_WHEEL_DOWN)
                value = Clamp01((float)(previous.m_Wheel - current.m_Wheel));
            else
                value = qvHID::GetMouseButton(&current, MouseButton((int32_t)trigger.m_Input)) ? 1.0f : 0.0f;
            Offer(action, value);
        }
        // Must come after the loop: previous refers to this very packet, and copying earlier would
        // turn every wheel difference into 0.
        mouse->m_PreviousPacket = mouse->m_Packet;
    }

    // A stick resting inside the dead zone reads 0 on both of its axes.
    static void ApplyDeadZone(const GamepadConfig* config, qvHID::GamepadPacket* packet, qvInputQDF::Gamepad left,
                              qvInputQDF::Gamepad up)
    {
        const GamepadInput& horizontal = config->m_Inputs[left];
        const GamepadInput& vertical = config->m_Inputs[up];
        if (horizontal.m_Index == UNMAPPED || vertical.m_Index == UNMAPPED)
            return;
        // The indices may be used on m_Axis only when both directions sit on axes. A stick mapped
        // to buttons or a hat has no dead zone.
        if ((horizontal.m_Flags & GAMEPAD_INPUT_TYPE_MASK) != qvInputQDF::GAMEPAD_TYPE_AXIS ||
            (vertical.m_Flags & GAMEPAD_INPUT_TYPE_MASK) != qvInputQDF::GAMEPAD_TYPE_AXIS)
            return;
        float h = packet->m_Axis[horizontal.m_Index];
        float v = packet->m_Axis[vertical.m_Index];
        // The zone is a circle, compared in squares to avoid a root. With a dead zone of 0.2,
        // (0.1, 0.15) gives 0.0325 against 0.04 and is zeroed; (0.15, 0.15) gives 0.045 and passes
        // unchanged, without rescaling.
        if (h * h + v * v <= config->m_DeadZone * config->m_DeadZone)
        {
            // The zeros go into the packet itself, so other inputs mapped to the same axes read
            // them too, as do actions bound to GAMEPAD_RAW.
            packet->m_Axis[horizontal.m_Index] = 0.0f;
            packet->m_Axis[vertical.m_Index] = 0.0f;
        }
    }

    // The value of a mapped input in the packet.
    static float MappedValue(const GamepadInput& input, const qvHID::GamepadPacket& packet)
    {
        // The caller has to rule out UNMAPPED first, since the index is used here without a check.
        switch (input.m_Flags & GAMEPAD_INPUT_TYPE_MASK)
        {
        case qvInputQDF::GAMEPAD_TYPE_AXIS:
        {
            // The order of the modifiers matters. An axis at -0.5 with negate and scale becomes
            // 0.5 and then 0.75; scaling first would give -0.25. Negate with clamp picks one half
            // of an axis: -0.8 reads 0.8, while 0.8 turns into -0.8 and reads 0.
            float value = packet.m_Axis[input.m_Index];
            if (input.m_Flags & GAMEPAD_INPUT_NEGATE)
                value = -value;
            if (input.m_Flags & GAMEPAD_INPUT_SCALE)
                value = (value + 1.0f) * 0.5f;
            if (input.m_Flags & GAMEPAD_INPUT_CLAMP)
                value = value < 0.0f ? 0.0f : (value < 1.0f ? value : 1.0f);
            return value;
        }
        case qvInputQDF::GAMEPAD_TYPE_BUTTON:
            return qvHID::GetGamepadButton(&packet, input.m_Index) ? 1.0f : 0.0f;
        case qvInputQDF::GAMEPAD_TYPE_HAT:
            // One shared bit is enough: a hat value of 3 with a mask of 1 reads 1.
            return (packet.m_Hat[input.m_Index] & input.m_HatMask) != 0 ? 1.0f : 0.0f;
        default:
            return 0.0f;
        }
    }

    static void UpdateGamepad(Binding* binding, GamepadBinding* gamepad_binding)
    {
        HContext context = binding->m_Context;
        // Comes before the early returns so that the values of a missing pad still fall to 0 and
        // UpdateAction can report the releases.
        gamepad_binding->m_Actions.Iterate(StartFrame, (void*)0);

        // The binding's flag remembers the state seen in the last update, so comparing the two
        // finds the frame in which a pad came or went.
        bool connected = qvHID::IsGamepadConnected(gamepad_binding->m_Gamepad);
        bool was_connected = (gamepad_binding->m_Flags & GAMEPAD_BINDING_CONNECTED) != 0;
        if (!was_connected && !connected)
            return;
        if (was_connected && !connected)
        {
            // This frame still reads the pad, to deliver the disconnection.
            gamepad_binding->m_Flags &= (uint8_t)~GAMEPAD_BINDING_CONNECTED;
        }
        else if (!was_connected)
        {
            // The name is read again at each connection because another model may now have this
            // number, and its hash selects the map. If no name comes back, the earlier hash stays
            // in use. Clearing the warned flag lets a newly connected pad give its own warning.
            const char* name = 0;
            qvHID::GetGamepadDeviceName(gamepad_binding->m_Gamepad, &name);
            if (name != 0)
                gamepad_binding->m_DeviceNameHash = qvHashString32(name);
            gamepad_binding->m_Flags |= GAMEPAD_BINDING_CONNECTED;
            gamepad_binding->m_Flags &= (uint8_t)~GAMEPAD_BINDING_WARNED;
        }

        // Looked up every frame instead of being stored, so registering maps again takes effect at
        // the next update and leaves no stale pointer here.
        const GamepadConfig* config = GetGamepadConfig(context, gamepad_binding->m_DeviceNameHash);
        if (config == 0)
        {
            // The flag limits the message to once per connection; otherwise it would be logged in
            // every frame.
            if (!(gamepad_binding->m_Flags & GAMEPAD_BINDING_WARNED))
            {
                qvLogWarning("No gamepad map registered for gamepad %d, not used.", (int)gamepad_binding->m_Index);
                gamepad_binding->m_Flags |= GAMEPAD_BINDING_WARNED;
            }
            return;
        }

        qvHID::GamepadPacket& packet = gamepad_binding->m_Packet;
        qvHID::GetGamepadPacket(gamepad_binding->m_Gamepad, &packet);
        // Both sticks are filtered before the triggers are read, so that all directions of a stick
        // see the same result.
        ApplyDeadZone(config, &packet, qvInputQDF::GAMEPAD_LSTICK_LEFT, qvInputQDF::GAMEPAD_LSTICK_UP);
        ApplyDeadZone(config, &packet, qvInputQDF::GAMEPAD_RSTICK_LEFT, qvInputQDF::GAMEPAD_RSTICK_UP);

        for (uint32_t i = 0; i < gamepad_binding->m_Triggers.Size(); ++i)
        {
            const TriggerEntry& trigger = gamepad_binding->m_Triggers[i];
            Action* action = gamepad_binding->m_Actions.Get(trigger.m_ActionId);
            if (action == 0)
                continue;
            uint32_t input = trigger.m_Input;
            // Events are taken from the packet, not from the connected state worked out above. In
            // a frame without its event, such a trigger goes on to the map lookup like an ordinary
            // input.
            bool event = (input == qvInputQDF::GAMEPAD_CONNECTED && packet.m_GamepadConnected) ||
                         (input == qvInputQDF::GAMEPAD_DISCONNECTED && packet.m_GamepadDisconnected);
            if (event)
            {
                // Whichever event the trigger is bound to, it gets both flags when the packet
                // reports both changes.
                if (packet.m_GamepadDisconnected)
                    action->m_Flags |= ACTION_FLAG_GAMEPAD_DISCONNECTED;
                if (packet.m_GamepadConnected)
                {
                    action->m_Flags |= ACTION_FLAG_GAMEPAD_CONNECTED;
                    // Starts as an empty string so that there is something to copy if no name is
                    // supplied.
                    const char* name = "";
                    qvHID::GetGamepadDeviceName(gamepad_binding->m_Gamepad, &name);
                    uint32_t size = (uint32_t)qvStrlCpy(action->m_Text, name, sizeof(action->m_Text));
                    // Keeps the count at 255 or less, so it never includes the terminator or runs
                    // past the buffer. m_HasText stays 0: the connected flag is what announces
                    // this text and makes the action active.
                    action->m_TextCount = size < sizeof(action->m_Text) ? size : (uint32_t)sizeof(action->m_Text) - 1;
                }
                continue;
            }
            if (input == qvInputQDF::GAMEPAD_RAW)
            {
                action->m_GamepadPacket = packet;
                action->m_Flags |= ACTION_FLAG_GAMEPAD_PACKET;
                continue;
            }
            const GamepadInput& mapped = config->m_Inputs[input];
            // Skipping leaves the value alone, so what another trigger of the same action offered
            // still stands.
            if (mapped.m_Index == UNMAPPED)
                continue;
            Offer(action, MappedValue(mapped, packet));
            action->m_Flags &= ~ACTION_FLAG_AXIS_CHANGED;
            // The comparison is with last frame's value, so a return to rest is reported too. An
            // axis going from 0.6 to 0 sets the flag, which keeps the action active in
            // ForEachActive although its value is 0; a frame later 0 equals 0 and the flag is
            // gone.
            if ((mapped.m_Flags & GAMEPAD_INPUT_TYPE_MASK) == qvInputQDF::GAMEPAD_TYPE_AXIS &&
                action->m_Value != action->m_PrevValue)
                action->m_Flags |= ACTION_FLAG_AXIS_CHANGED;
        }
        gamepad_binding->m_PreviousPacket = packet;
    }

    // Runs after the keys and the mouse because it overwrites what they gave an action. The
    // trigger's m_Input is not consulted: each touch trigger receives the whole list of touches.
    static void UpdateTouch(Binding* binding)
    {
        TouchDeviceBinding* touch = binding->m_TouchDeviceBinding;
        if (touch == 0 || !qvHID::GetTouchDevicePacket(touch->m_TouchDevice, &touch->m_Packet))
            return;
        const qvHID::TouchDevicePacket& packet = touch->m_Packet;
        int32_t count = packet.m_TouchCount;
        // The count bounds the writes to m_Touch below, so it is forced into the range of that
        // array first.
        count = count < 0 ? 0 : (count > (int32_t)qvHID::MAX_TOUCH_COUNT ? (int32_t)qvHID::MAX_TOUCH_COUNT : count);
        for (uint32_t i = 0; i < touch->m_Triggers.Size(); ++i)
        {
            Action* action = binding->m_Actions.Get(touch->m_Triggers[i].m_ActionId);
            if (action == 0)
                continue;
            // Touch triggers set the value rather than offer it: a touch that ends reads 0.
            action->m_Value = 0.0f;
            for (int32_t t = 0; t < count; ++t)
            {
                const qvHID::Touch& source = packet.m_Touches[t];
                action->m_Touch[t] = source;
                // The first touch stands for the pointer. Setting the flag here is what stops
                // UpdateAction from putting the mouse position over it.
                if (t == 0)
                {
                    action->m_X = source.m_X;
                    action->m_Y = source.m_Y;
                    action->m_DX = source.m_DX;
                    action->m_DY = source.m_DY;
                    action->m_Flags |= ACTION_FLAG_POSITION_SET;
                }
                // One touch still down is enough for 1: with one finger lifted and another moving,
                // the action stays pressed. When the last one ends the value is 0, which gives the
                // release, while the touch count still brings that ended touch to the callback.
                if (source.m_Phase == qvHID::TOUCH_PHASE_BEGAN || source.m_Phase == qvHID::TOUCH_PHASE_MOVED ||
                    source.m_Phase == qvHID::TOUCH_PHASE_STATIONARY)
                    action->m_Value = 1.0f;
            }
            action->m_TouchCount = count;
        }
        touch->m_PreviousPacket = touch->m_Packet;
    }

    static void UpdateAcceleration(Binding* binding, Frame* frame)
    {
        AccelerationBinding* acceleration = binding->m_AccelerationBinding;
        if (acceleration == 0)
            return;
        frame->m_Validity &= ~FRAME_ACCELERATION_READ;
        qvHID::HContext hid = binding->m_Context->m_HidContext;
        // Without an accelerometer the Frame keeps its zeros and the bit stays clear, so actions
        // do not claim a valid reading.
        if (!qvHID::IsAccelerometerConnected(hid))
            return;
        qvHID::GetAccelerationPacket(hid, &acceleration->m_Packet);
        frame->m_AccX = acceleration->m_Packet.m_X;
        frame->m_AccY = acceleration->m_Packet.m_Y;
        frame->m_AccZ = acceleration->m_Packet.m_Z;
        frame->m_Validity |= FRAME_ACCELERATION_READ;
        acceleration->m_PreviousPacket = acceleration->m_Packet;
    }

    // The step has three parts whose order matters: StartFrame saves and clears the values, the
    // device functions fill them in, and UpdateAction derives the edges from the result.
    // UpdateGamepad runs StartFrame on its own table, so only the binding's table is started here.
    // Call this once per frame; a second call would take the first one's values as the previous
    // ones and lose the presses.
    void UpdateBinding(HBinding binding, float dt)
    {
        QV_PROFILE_SCOPE("Input", "UpdateBinding");
        Frame frame;
        // Devices the binding does not use leave their part at 0 with the validity bits clear.
        memset(&frame, 0, sizeof(frame));
        frame.m_DT = dt;
        frame.m_Context = binding->m_Context;

        binding->m_Actions.Iterate(StartFrame, (void*)0);
        UpdateKeys(binding);
        UpdateText(binding);
        UpdateMouse(binding, &frame);
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            UpdateGamepad(binding, binding->m_GamepadBindings[i]);
        UpdateTouch(binding);
        UpdateAcceleration(binding, &frame);

        binding->m_Actions.Iterate(UpdateAction, (void*)&frame);
        // Covers pads that are not connected as well, which is how actions held at the moment of
        // unplugging get their release.
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            binding->m_GamepadBindings[i]->m_Actions.Iterate(UpdateAction, (void*)&frame);
    }

    // Iterate passes a single context pointer, so the callback and its user data travel together.
    struct ActiveWalk
    {
        ActionCallback m_Callback;
        void*          m_UserData;
    };

    static bool IsActive(qvHashId id, const Action* action)
    {
        // Repeats need no entry here, since a repeat requires a value above 0 and that already
        // counts. Releases do, because the value may be 0 by then. The position flag is left out:
        // with a mouse present it is set on every action and would make them all active.
        const uint32_t reporting = ACTION_FLAG_PRESSED | ACTION_FLAG_RELEASED | ACTION_FLAG_GAMEPAD_DISCONNECTED |
                                   ACTION_FLAG_GAMEPAD_CONNECTED | ACTION_FLAG_AXIS_CHANGED |
                                   ACTION_FLAG_GAMEPAD_PACKET;
        if (action->m_Value != 0.0f || (action->m_Flags & reporting) != 0 || action->m_TouchCount > 0 ||
            action->m_HasText != 0)
            return true;
        // Pointer movement and acceleration belong to the action without a name.
        return id == 0 && (action->m_DX != 0 || action->m_DY != 0 || (action->m_Flags & ACTION_FLAG_ACCELERATION_SET));
    }

    static void VisitActive(ActiveWalk* walk, const qvHashId* id, Action* action)
    {
        if (IsActive(*id, action))
            walk->m_Callback(*id, action, walk->m_UserData);
    }

    // The callback receives pointers to the actions while their tables are being walked, so it
    // must not call SetBinding or DeleteBinding on this binding. The same id can arrive several
    // times, once from each table that has it; the action's gamepad flag and index tell them
    // apart.
    void ForEachActive(HBinding binding, ActionCallback callback, void* user_data)
    {
        ActiveWalk walk = {callback, user_data};
        binding->m_Actions.Iterate(VisitActive, &walk);
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
            binding->m_GamepadBindings[i]->m_Actions.Iterate(VisitActive, &walk);
    }

    // Searches the binding's own table alone. The pointer refers to an action in that table, so
    // fetch it again after SetBinding rather than keeping it.
    Action* GetAction(HBinding binding, qvHashId action_id)
    {
        return binding->m_Actions.Get(action_id);
    }

    Action* GetAction(GamepadBinding* binding, qvHashId action_id)
    {
        // Accepting null lets the result of GetGamepadBinding be passed straight on: for a gamepad
        // number without a binding, Pressed gives false and GetValue gives 0.
        return binding != 0 ? binding->m_Actions.Get(action_id) : 0;
    }

    static float ValueOf(const Action* action)
    {
        return action != 0 ? action->m_Value : 0.0f;
    }

    static bool HasFlag(const Action* action, uint32_t flag)
    {
        return action != 0 && (action->m_Flags & flag) != 0;
    }

    // Gamepad triggers write to the tables of their gamepad bindings, so their values are found
    // through the second set of overloads. The answers stay the same until the next UpdateBinding,
    // however often they are asked for.
    float GetValue(HBinding binding, qvHashId action_id) { return ValueOf(GetAction(binding, action_id)); }
    bool Pressed(HBinding binding, qvHashId action_id) { return HasFlag(GetAction(binding, action_id), ACTION_FLAG_PRESSED); }
    bool Released(HBinding binding, qvHashId action_id) { return HasFlag(GetAction(binding, action_id), ACTION_FLAG_RELEASED); }
    bool Repeated(HBinding binding, qvHashId action_id) { return HasFlag(GetAction(binding, action_id), ACTION_FLAG_REPEATED); }

    float GetValue(GamepadBinding* binding, qvHashId action_id) { return ValueOf(GetAction(binding, action_id)); }
    bool Pressed(GamepadBinding* binding, qvHashId action_id) { return HasFlag(GetAction(binding, action_id), ACTION_FLAG_PRESSED); }
    bool Released(GamepadBinding* binding, qvHashId action_id) { return HasFlag(GetAction(binding, action_id), ACTION_FLAG_RELEASED); }
    bool Repeated(GamepadBinding* binding, qvHashId action_id) { return HasFlag(GetAction(binding, action_id), ACTION_FLAG_REPEATED); }
}
