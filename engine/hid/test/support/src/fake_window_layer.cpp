/*
 * Stands in for the window layer with plain functions that answer from one shared FakeWindowLayer,
 * which the tests write through Fake(). Install resets that state and hands the function table to
 * qvHID::SetWindowLayer; Uninstall passes null and resets the state again. Typed characters and
 * marked texts wait in queues until PollEvents hands them to the registered callbacks, while a
 * pad's coming or going is announced from inside GetJoystickParam. The callbacks live in the same
 * state, so Install has to come before the device layer's Init registers them.
 */
#include <hidtest/fake_window_layer.h>

#include <string.h>

#include <hid/hid_window_layer.h>

namespace qvHIDTest
{
    // Built on the first call and kept for the rest of the run. Install and Uninstall assign over
    // the object, so a reference to it or to one of its pads stays valid across them.
    FakeWindowLayer& Fake()
    {
        static FakeWindowLayer fake;
        return fake;
    }

    static int32_t Init() { return Fake().m_InitFails ? 0 : 1; }

    static void PollEvents()
    {
        FakeWindowLayer& fake = Fake();
        ++fake.m_PollCount;
        std::vector<int32_t> characters;
        // The swap empties the queue before a callback runs: a character is delivered once, and
        // one queued from inside a callback waits for the next poll instead of changing the vector
        // being walked. With no callback registered the characters are dropped.
        characters.swap(fake.m_TypedCharacters);
        for (int32_t character : characters)
        {
            if (fake.m_CharCallback != nullptr)
                fake.m_CharCallback(character, GLFW_PRESS);
        }
        std::vector<std::string> texts;
        texts.swap(fake.m_MarkedTexts);
        for (const std::string& text : texts)
        {
            if (fake.m_MarkedTextCallback != nullptr)
                fake.m_MarkedTextCallback(text.c_str());
        }
    }

    static int32_t GetKey(int32_t key)
    {
        return key >= 0 && key <= GLFW_KEY_LAST ? Fake().m_Keys[key] : 0;
    }

    static int32_t GetMouseButton(int32_t button)
    {
        return button >= 0 && button < 8 ? Fake().m_MouseButtons[button] : 0;
    }

    static void GetMousePos(int32_t* x, int32_t* y)
    {
        *x = Fake().m_MouseX;
        *y = Fake().m_MouseY;
    }

    static int32_t GetMouseWheel() { return Fake().m_Wheel; }

    static FakeJoystick* Joystick(int32_t joystick)
    {
        if (joystick < 0 || joystick >= 16)
            return nullptr;
        return &Fake().m_Joysticks[joystick];
    }

    static int32_t GetJoystickParam(int32_t joystick, int32_t param)
    {
        FakeJoystick* pad = Joystick(joystick);
        if (pad == nullptr)
            return 0;
        // Connection changes are noticed only here, when presence is asked for, and before the
        // early return below, so that an unplugged pad is announced too.
        if (param == GLFW_PRESENT && pad->m_Present != pad->m_ReportedPresent)
        {
            // Stored before the callback runs, so a callback that asks for presence again does not
            // set off the same event twice.
            pad->m_ReportedPresent = pad->m_Present;
            if (Fake().m_GamepadCallback != nullptr)
                Fake().m_GamepadCallback(joystick, pad->m_Present ? 1 : 0);
        }
        if (!pad->m_Present)
            return 0;
        switch (param)
        {
        case GLFW_PRESENT: return 1;
        case GLFW_AXES:    return pad->m_AxisCount;
        case GLFW_BUTTONS: return pad->m_ButtonCount;
        case GLFW_HATS:    return pad->m_HatCount;
        default:           return 0;
        }
    }

    static int32_t GetJoystickPos(int32_t joystick, float* pos, int32_t count)
    {
        FakeJoystick* pad = Joystick(joystick);
        // Clearing the whole buffer first makes the entries past the copied ones read 0, and
        // leaves zeros for a missing pad.
        if (count > 0)
            memset(pos, 0, sizeof(float) * (size_t)count);
        if (pad == nullptr || !pad->m_Present)
            return 0;
        // The smallest of the caller's room, the pad's count and the 40 stored values: 32 asked of
        // a pad with 40 axes gives 32.
        int32_t n = count < pad->m_AxisCount ? count : pad->m_AxisCount;
        n = n < 40 ? n : 40;
        memcpy(pos, pad->m_Axes, sizeof(float) * (size_t)(n > 0 ? n : 0));
        return n;
    }

    static int32_t GetJoystickButtons(int32_t joystick, unsigned char* buttons, int32_t count)
    {
        FakeJoystick* pad = Joystick(joystick);
        if (count > 0)
            memset(buttons, 0, (size_t)count);
        if (pad == nullptr || !pad->m_Present)
            return 0;
        int32_t n = count < pad->m_ButtonCount ? count : pad->m_ButtonCount;
        n = n < 40 ? n : 40;
        memcpy(buttons, pad->m_Buttons, (size_t)(n > 0 ? n : 0));
        return n;
    }

    static int32_t GetJoystickHats(int32_t joystick, unsigned char* hats, int32_t count)
    {
        FakeJoystick* pad = Joystick(joystick);
        if (count > 0)
            memset(hats, 0, (size_t)count);
        if (pad == nullptr || !pad->m_Present)
            return 0;
        int32_t n = count < pad->m_HatCount ? count : pad->m_HatCount;
        n = n < 8 ? n : 8;
        memcpy(hats, pad->m_Hats, (size_t)(n > 0 ? n : 0));
        // Answers 1 for a present pad, not the number of hats copied, unlike the axis and button
        // reads.
        return 1;
    }

    static int32_t GetJoystickDeviceId(int32_t joystick, const char** device_id)
    {
        FakeJoystick* pad = Joystick(joystick);
        if (pad == nullptr || !pad->m_Present)
            return 0;
        *device_id = pad->m_Name.c_str();
        return 1;
    }

    static int32_t GetTouch(GLFWTouch* touch, int32_t capacity, int32_t* count)
    {
        FakeWindowLayer& fake = Fake();
        int32_t n = 0;
        for (const GLFWTouch& t : fake.m_Touches)
        {
            if (n >= capacity)
                break;
            touch[n++] = t;
        }
        *count = n;
        // The count is filled in either way; only this result says whether there is a touch
        // device.
        return fake.m_HasTouch ? 1 : 0;
    }

    static int32_t GetAcceleration(float* x, float* y, float* z)
    {
        FakeWindowLayer& fake = Fake();
        if (!fake.m_HasAcceleration)
            return 0;
        *x = fake.m_Acceleration[0];
        *y = fake.m_Acceleration[1];
        *z = fake.m_Acceleration[2];
        return 1;
    }

    static void AccelerometerEnable() { ++Fake().m_AccelerometerEnableCount; }

    static int32_t SetCharCallback(GLFWcharfun callback)
    {
        // A refusal leaves the stored pointer as it was, null after Install, so PollEvents then
        // drops typed characters.
        if (Fake().m_RefuseCharCallback)
            return 0;
        Fake().m_CharCallback = callback;
        return 1;
    }

    static int32_t SetMarkedTextCallback(GLFWmarkedtextfun callback)
    {
        if (Fake().m_RefuseMarkedTextCallback)
            return 0;
        Fake().m_MarkedTextCallback = callback;
        return 1;
    }

    static int32_t SetGamepadCallback(GLFWgamepadfun callback)
    {
        if (Fake().m_RefuseGamepadCallback)
            return 0;
        Fake().m_GamepadCallback = callback;
        return 1;
    }

    static void ShowKeyboard(int32_t show, int32_t type, int32_t auto_close)
    {
        Fake().m_ShowKeyboardCalls.push_back({show, type, auto_close});
    }

    static void ResetKeyboard() { ++Fake().m_ResetKeyboardCount; }

    // Filled by position, so the entries must keep the member order of qvHID::WindowLayer.
    static const qvHID::WindowLayer FAKE_LAYER = {
        Init,
        PollEvents,
        GetKey,
        GetMouseButton,
        GetMousePos,
        GetMouseWheel,
        GetJoystickParam,
        GetJoystickPos,
        GetJoystickButtons,
        GetJoystickHats,
        GetJoystickDeviceId,
        GetTouch,
        GetAcceleration,
        AccelerometerEnable,
        SetCharCallback,
        SetMarkedTextCallback,
        SetGamepadCallback,
        ShowKeyboard,
        ResetKeyboard,
    };

    void Install()
    {
        Fake() = FakeWindowLayer();
        qvHID::SetWindowLayer(&FAKE_LAYER);
    }

    void Uninstall()
    {
        qvHID::SetWindowLayer(nullptr);
        Fake() = FakeWindowLayer();
    }
}
