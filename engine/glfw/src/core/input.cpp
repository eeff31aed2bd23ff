// Keys, characters, mouse buttons, motion and wheel as the event processing reports them, and how
// their states persist between polls. The engine reads the state once per frame, so a press and a
// release that both land between two reads must still be seen: a key or a mouse button pressed and
// released before being read is held as CLICKED and reads as pressed once, and with sticky keys or
// sticky buttons a release is held until the state was read.

#include "../internal.h"

#include <string.h>

namespace qvGlfw
{
    // Besides the states, this resets the modes: sticky input, key repeat and the cursor lock all
    // go back to off, while automatic polling goes on.
    void ClearInput()
    {
        Input& input = g_Library.m_Input;
        memset(&input, 0, sizeof(input));
        input.m_AutoPollEvents = true;
        for (int32_t i = 0; i < GLFW_MAX_TOUCH; ++i)
        {
            // Zero is GLFW_PHASE_BEGAN, so the cleared slots must be marked idle explicitly.
            input.m_Touch[i].m_Touch.m_Phase = GLFW_PHASE_IDLE;
            input.m_Touch[i].m_Touch.m_Id = i;
        }
    }

    // Records the new state first and then tells the callback, so a callback that reads the key
    // sees the change. Codes outside the table, GLFW_KEY_UNKNOWN (-1) among them, are dropped.
    void InputKey(int32_t key, int32_t action)
    {
        Input& input = g_Library.m_Input;
        if (key < 0 || key >= KEY_COUNT)
            return;

        bool repeat = false;
        if (action == GLFW_RELEASE)
        {
            // A release counts only for a key held down. After InputDeactivated has released a
            // key, the real release arriving later changes nothing and is not reported twice.
            if (input.m_Keys[key] != STATE_PRESSED)
                return;
            // A press nobody has read becomes CLICKED even without sticky keys: press, release,
            // then two calls of glfwGetKey give pressed and then released. If the press was read
            // while held, the release takes effect at once unless keys are sticky.
            if (input.m_KeyPressUnread[key])
                input.m_Keys[key] = STATE_CLICKED;
            else
                input.m_Keys[key] = input.m_StickyKeys ? STATE_STICKY : STATE_RELEASED;
            input.m_KeyPressUnread[key] = false;
        }
        else
        {
            // A press of a key already down is a repeat. It does not mark the press unread again,
            // or a held key that was already read would show as clicked after its release.
            repeat = input.m_Keys[key] == STATE_PRESSED;
            if (!repeat)
                input.m_KeyPressUnread[key] = true;
            input.m_Keys[key] = STATE_PRESSED;
        }

        if (g_Library.m_Window.m_KeyCallback != 0 && (input.m_KeyRepeat || !repeat))
            g_Library.m_Window.m_KeyCallback(key, action);
    }

    void InputChar(int32_t character, int32_t action)
    {
        Input& input = g_Library.m_Input;
        // Drops the control ranges, 0 to 31 and 127 to 159, along with negative values. This also
        // applies to releases, so such a release leaves the last character in place.
        if (character < 32 || (character > 126 && character < 160))
            return;

        if (action == GLFW_RELEASE)
        {
            input.m_LastChar = 0;
            return;
        }

        // The same character twice without a release between counts as a repeat and reaches the
        // callback only with key repeat on. A release clears m_LastChar, so a doubled letter typed
        // with two strokes is reported twice.
        bool repeat = input.m_LastChar == character;
        input.m_LastChar = character;
        if (g_Library.m_Window.m_CharCallback != 0 && (input.m_KeyRepeat || !repeat))
            g_Library.m_Window.m_CharCallback(character, GLFW_PRESS);
    }

    void InputMouseButton(int32_t button, int32_t action)
    {
        Input& input = g_Library.m_Input;
        if (button < 0 || button >= MOUSE_BUTTON_COUNT)
            return;
        // A click not yet read stays a click until it is.
        if (input.m_MouseButtons[button] == STATE_CLICKED)
            return;

        // Unlike keys, buttons do not track whether the press was read: releasing a pressed button
        // always leaves CLICKED, which the next glfwGetMouseButton reports as pressed once.
        if (action == GLFW_PRESS)
            input.m_MouseButtons[button] = STATE_PRESSED;
        else if (input.m_MouseButtons[button] == STATE_PRESSED)
            input.m_MouseButtons[button] = STATE_CLICKED;
        else
            input.m_MouseButtons[button] = input.m_StickyMouseButtons ? STATE_STICKY : STATE_RELEASED;

        if (g_Library.m_Window.m_MouseButtonCallback != 0)
            g_Library.m_Window.m_MouseButtonCallback(button, action);
    }

    void InputMouseMotion(int32_t x, int32_t y)
    {
        Input& input = g_Library.m_Input;
        if (x == input.m_LastMotionX && y == input.m_LastMotionY)
            return;

        // With the cursor locked the reported position is a running sum of movements, not a place
        // in the window: at 500, a move from 100 to 103 gives 503.
        if (input.m_CursorLocked)
        {
            input.m_MouseX += x - input.m_LastMotionX;
            input.m_MouseY += y - input.m_LastMotionY;
        }
        else
        {
            input.m_MouseX = x;
            input.m_MouseY = y;
        }
        // The last platform position is kept apart from the reported one, because glfwSetMousePos
        // may change the latter without moving the cursor. The next locked movement is still
        // measured correctly.
        input.m_LastMotionX = x;
        input.m_LastMotionY = y;
        input.m_MouseMoved = true;

        if (g_Library.m_Window.m_MousePosCallback != 0)
            g_Library.m_Window.m_MousePosCallback(input.m_MouseX, input.m_MouseY);
    }

    // The callback receives the accumulated position, not the step: at 3, a step of -1 reports 2.
    void InputMouseWheel(int32_t detents)
    {
        g_Library.m_Input.m_Wheel += detents;
        if (g_Library.m_Window.m_MouseWheelCallback != 0)
            g_Library.m_Window.m_MouseWheelCallback(g_Library.m_Input.m_Wheel);
    }

    // Releases everything held, so no key or button stays down if its real release never reaches
    // the window. Keys go through InputKey and follow its unread and sticky rules.
    void InputDeactivated()
    {
        Input& input = g_Library.m_Input;
        for (int32_t key = 0; key < KEY_COUNT; ++key)
        {
            if (input.m_Keys[key] == STATE_PRESSED)
                InputKey(key, GLFW_RELEASE);
        }
        for (int32_t button = 0; button < MOUSE_BUTTON_COUNT; ++button)
        {
            if (input.m_MouseButtons[button] == STATE_PRESSED)
            {
                // The same result as a release through InputMouseButton: the button reads as
                // pressed once more, and the callback hears of the release.
                input.m_MouseButtons[button] = STATE_CLICKED;
                if (g_Library.m_Window.m_MouseButtonCallback != 0)
                    g_Library.m_Window.m_MouseButtonCallback(button, GLFW_RELEASE);
            }
        }
    }
}

using namespace qvGlfw;

// Reading changes the state: a STICKY or CLICKED key answers pressed once and is then released, so
// a second reader in the same frame would miss it. A key still held keeps answering pressed.
int32_t glfwGetKey(int32_t key)
{
    if (!IsWindowOpen() || key < 0 || key >= KEY_COUNT)
        return GLFW_RELEASE;
    uint8_t& state = g_Library.m_Input.m_Keys[key];
    // Tells InputKey that this press has been seen, so its release need not be held as a click.
    g_Library.m_Input.m_KeyPressUnread[key] = false;
    if (state == STATE_STICKY || state == STATE_CLICKED)
    {
        state = STATE_RELEASED;
        return GLFW_PRESS;
    }
    return state == STATE_PRESSED ? GLFW_PRESS : GLFW_RELEASE;
}

int32_t glfwGetMouseButton(int32_t button)
{
    if (!IsWindowOpen() || button < 0 || button >= MOUSE_BUTTON_COUNT)
        return GLFW_RELEASE;
    uint8_t& state = g_Library.m_Input.m_MouseButtons[button];
    if (state == STATE_STICKY || state == STATE_CLICKED)
    {
        state = STATE_RELEASED;
        return GLFW_PRESS;
    }
    return state == STATE_PRESSED ? GLFW_PRESS : GLFW_RELEASE;
}

// Leaves the outputs untouched when no window is open; either pointer may be null.
void glfwGetMousePos(int32_t* x, int32_t* y)
{
    if (!IsWindowOpen())
        return;
    if (x != 0)
        *x = g_Library.m_Input.m_MouseX;
    if (y != 0)
        *y = g_Library.m_Input.m_MouseY;
}

void glfwSetMousePos(int32_t x, int32_t y)
{
    if (!IsWindowOpen())
        return;
    Input& input = g_Library.m_Input;
    if (x == input.m_MouseX && y == input.m_MouseY)
        return;
    input.m_MouseX = x;
    input.m_MouseY = y;
    // While locked only the reported position changes, and later movements add to it. Unlocked,
    // the real cursor moves too.
    if (!input.m_CursorLocked)
        PlatformSetMouseCursorPos(x, y);
}

int32_t glfwGetMouseWheel(void)
{
    if (!IsWindowOpen())
        return 0;
    return g_Library.m_Input.m_Wheel;
}

void glfwSetMouseWheel(int32_t position)
{
    if (!IsWindowOpen())
        return;
    g_Library.m_Input.m_Wheel = position;
}

// Copies active touches in slot order and advances each copied slot's phase for the next call.
// Touches beyond the capacity keep their phase and are offered again. The result is 1 even with no
// window or a null array; count then receives 0.
int32_t glfwGetTouch(GLFWTouch* touch, int32_t capacity, int32_t* count)
{
    int32_t copied = 0;
    if (IsWindowOpen() && touch != 0)
    {
        for (int32_t i = 0; i < GLFW_MAX_TOUCH && copied < capacity; ++i)
        {
            TouchSlot& slot = g_Library.m_Input.m_Touch[i];
            if (!slot.m_Active)
                continue;
            // Nine words: the touch and its slot id; the caller's tenth word stays as it was.
            memcpy(&touch[copied], &slot.m_Touch, 9 * sizeof(int32_t));
            int32_t& phase = slot.m_Touch.m_Phase;
            // The end has now been delivered, so the slot becomes free.
            if (phase == GLFW_PHASE_ENDED || phase == GLFW_PHASE_CANCELLED)
            {
                slot.m_Active = false;
                phase = GLFW_PHASE_IDLE;
            }
            else if (phase == GLFW_PHASE_BEGAN)
            {
                phase = GLFW_PHASE_STATIONARY;
            }
            else if (phase == GLFW_PHASE_TAPPED)
            {
                // The caller's copy says BEGAN while the slot moves to ENDED, so the next call
                // reports the end and frees the slot.
                touch[copied].m_Phase = GLFW_PHASE_BEGAN;
                phase = GLFW_PHASE_ENDED;
            }
            ++copied;
        }
    }
    if (count != 0)
        *count = copied;
    return 1;
}

void glfwEnable(int32_t token)
{
    if (!g_Library.m_Initialized)
        return;
    Input& input = g_Library.m_Input;
    switch (token)
    {
    case GLFW_MOUSE_CURSOR:
        if (g_Library.m_WindowOpened && input.m_CursorLocked)
        {
            PlatformUnlockCursor();
            int32_t centre_x = g_Library.m_Window.m_Width / 2;
            int32_t centre_y = g_Library.m_Window.m_Height / 2;
            // The freed cursor is placed at the window centre, 640,360 for a 1280x720 window. The
            // callback runs only if that differs from the reported position.
            if (centre_x != input.m_MouseX || centre_y != input.m_MouseY)
            {
                PlatformSetMouseCursorPos(centre_x, centre_y);
                input.m_MouseX = centre_x;
                input.m_MouseY = centre_y;
                if (g_Library.m_Window.m_MousePosCallback != 0)
                    g_Library.m_Window.m_MousePosCallback(centre_x, centre_y);
            }
            // Cleared last, so the position callback above still runs with the cursor marked as
            // locked.
            input.m_CursorLocked = false;
        }
        break;
    case GLFW_STICKY_KEYS:
        input.m_StickyKeys = true;
        break;
    case GLFW_STICKY_MOUSE_BUTTONS:
        input.m_StickyMouseButtons = true;
        break;
    case GLFW_SYSTEM_KEYS:
        // Nothing to undo: this platform never takes the system keys from the desktop.
        break;
    case GLFW_KEY_REPEAT:
        input.m_KeyRepeat = true;
        break;
    case GLFW_AUTO_POLL_EVENTS:
        input.m_AutoPollEvents = true;
        break;
    default:
        break;
    }
}

void glfwDisable(int32_t token)
{
    if (!g_Library.m_Initialized)
        return;
    Input& input = g_Library.m_Input;
    switch (token)
    {
    case GLFW_MOUSE_CURSOR:
        // Testing the flag keeps repeated calls from locking the cursor a second time.
        if (g_Library.m_WindowOpened && !input.m_CursorLocked)
        {
            PlatformLockCursor();
            input.m_CursorLocked = true;
        }
        break;
    case GLFW_STICKY_KEYS:
        input.m_StickyKeys = false;
        for (int32_t i = 0; i < KEY_COUNT; ++i)
        {
            // Held releases would still read as pressed after the mode is off, so they are
            // dropped. CLICKED keys stay, since that state does not depend on sticky mode.
            if (input.m_Keys[i] == STATE_STICKY)
                input.m_Keys[i] = STATE_RELEASED;
        }
        break;
    case GLFW_STICKY_MOUSE_BUTTONS:
        input.m_StickyMouseButtons = false;
        for (int32_t i = 0; i < MOUSE_BUTTON_COUNT; ++i)
        {
            if (input.m_MouseButtons[i] == STATE_STICKY)
                input.m_MouseButtons[i] = STATE_RELEASED;
        }
        break;
    case GLFW_SYSTEM_KEYS:
        // The system keys stay the desktop's: a global keyboard grab would outlive a crash of the
        // engine and lock the user out of the desktop's own shortcuts.
        break;
    case GLFW_KEY_REPEAT:
        // Only the callbacks lose repeats; a held key still reads as pressed through glfwGetKey.
        input.m_KeyRepeat = false;
        break;
    case GLFW_AUTO_POLL_EVENTS:
        input.m_AutoPollEvents = false;
        break;
    default:
        break;
    }
}

void glfwAccelerometerEnable(void)
{
}

// Answers 0 and writes none of the outputs, so callers must not use them.
int32_t glfwGetAcceleration(float* x, float* y, float* z)
{
    (void)x;
    (void)y;
    (void)z;
    return 0;
}

void glfwShowKeyboard(int32_t show, int32_t type, int32_t auto_close)
{
    (void)show;
    (void)type;
    (void)auto_close;
}

void glfwResetKeyboard(void)
{
}
