// X key events to the layer's key codes. A key is named by what the active layout puts on it, so a
// German keyboard's Z key is 'Z' and its AltGr is right Alt; keypad keys give their keypad code
// whatever Num Lock says (keypad 7 is KP_7, not Home), which is why the keypad is looked up on the
// shifted level, where the layout keeps the digits.

#include "keys_x11.h"

#include "../internal.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qvGlfw
{
    // Turns the keysyms of a pressed or released key into one key code. TranslateKey reads the
    // shifted and the plain keysym of the key, tries the shifted one as a keypad digit, then the
    // plain one as a named key, and last takes the plain one's upper-case character as the code.
    // Each step runs only if the one before found nothing, and the modifiers held choose the
    // layout group but not the level.
    static int32_t KeypadKey(KeySym shifted)
    {
        switch (shifted)
        {
        case XK_KP_0:         return GLFW_KEY_KP_0;
        case XK_KP_1:         return GLFW_KEY_KP_1;
        case XK_KP_2:         return GLFW_KEY_KP_2;
        case XK_KP_3:         return GLFW_KEY_KP_3;
        case XK_KP_4:         return GLFW_KEY_KP_4;
        case XK_KP_5:         return GLFW_KEY_KP_5;
        case XK_KP_6:         return GLFW_KEY_KP_6;
        case XK_KP_7:         return GLFW_KEY_KP_7;
        case XK_KP_8:         return GLFW_KEY_KP_8;
        case XK_KP_9:         return GLFW_KEY_KP_9;
        case XK_KP_Separator:
        case XK_KP_Decimal:   return GLFW_KEY_KP_DECIMAL;
        default:              return GLFW_KEY_UNKNOWN;
        }
    }

    // Expects the unshifted keysym. The keypad operators and Enter are matched here, as they do
    // not depend on Num Lock the way the digits do.
    static int32_t SpecialKey(KeySym keysym)
    {
        switch (keysym)
        {
        case XK_Escape:           return GLFW_KEY_ESC;
        case XK_Tab:
        case XK_ISO_Left_Tab:     return GLFW_KEY_TAB;
        case XK_Shift_L:          return GLFW_KEY_LSHIFT;
        case XK_Shift_R:          return GLFW_KEY_RSHIFT;
        case XK_Control_L:        return GLFW_KEY_LCTRL;
        case XK_Control_R:        return GLFW_KEY_RCTRL;
        case XK_Alt_L:
        case XK_Meta_L:           return GLFW_KEY_LALT;
        // Layouts differ in what they put on this key: where it selects a further level it sends
        // ISO_Level3_Shift or Mode_switch instead of Alt_R.
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:      return GLFW_KEY_RALT;
        case XK_Super_L:          return GLFW_KEY_LSUPER;
        case XK_Super_R:          return GLFW_KEY_RSUPER;
        case XK_Menu:             return GLFW_KEY_MENU;
        case XK_Num_Lock:         return GLFW_KEY_KP_NUM_LOCK;
        case XK_Caps_Lock:        return GLFW_KEY_CAPS_LOCK;
        case XK_Scroll_Lock:      return GLFW_KEY_SCROLL_LOCK;
        case XK_Pause:            return GLFW_KEY_PAUSE;
        case XK_Delete:           return GLFW_KEY_DEL;
        case XK_BackSpace:        return GLFW_KEY_BACKSPACE;
        case XK_Return:           return GLFW_KEY_ENTER;
        case XK_Home:             return GLFW_KEY_HOME;
        case XK_End:              return GLFW_KEY_END;
        case XK_Page_Up:          return GLFW_KEY_PAGEUP;
        case XK_Page_Down:        return GLFW_KEY_PAGEDOWN;
        case XK_Insert:           return GLFW_KEY_INSERT;
        case XK_Left:             return GLFW_KEY_LEFT;
        case XK_Right:            return GLFW_KEY_RIGHT;
        case XK_Down:             return GLFW_KEY_DOWN;
        case XK_Up:               return GLFW_KEY_UP;
        case XK_KP_Divide:        return GLFW_KEY_KP_DIVIDE;
        case XK_KP_Multiply:      return GLFW_KEY_KP_MULTIPLY;
        case XK_KP_Subtract:      return GLFW_KEY_KP_SUBTRACT;
        case XK_KP_Add:           return GLFW_KEY_KP_ADD;
        case XK_KP_Equal:         return GLFW_KEY_KP_EQUAL;
        case XK_KP_Enter:         return GLFW_KEY_KP_ENTER;
        case XK_space:            return GLFW_KEY_SPACE;
        default:
            break;
        }
        // Both ranges are taken as consecutive: XK_F5 is 4 past XK_F1 and gives GLFW_KEY_F1 + 4.
        if (keysym >= XK_F1 && keysym <= XK_F24)
            return GLFW_KEY_F1 + (int32_t)(keysym - XK_F1);
        return GLFW_KEY_UNKNOWN;
    }

    int32_t KeysymToCodePoint(KeySym keysym)
    {
        // Latin-1 keysyms are their code points; keysyms 0x01000000 + U carry any other one.
        if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
            return (int32_t)keysym;
        // The euro sign as 0x010020AC gives 0x20AC. The low 24 bits can hold more than Unicode
        // defines, hence the upper limit.
        if ((keysym & 0xFF000000) == 0x01000000)
        {
            uint32_t code = (uint32_t)(keysym & 0x00FFFFFF);
            if (code <= 0x10FFFF)
                return (int32_t)code;
        }
        // Function keysyms such as XK_Return end here, as do the older keysyms for scripts outside
        // Latin-1.
        return -1;
    }

    int32_t TranslateKey(Display* display, const XKeyEvent& event)
    {
        KeyCode keycode = (KeyCode)event.keycode;
        unsigned int group = XkbGroupForCoreState(event.state);
        KeySym shifted = XkbKeycodeToKeysym(display, keycode, group, 1);
        KeySym plain = XkbKeycodeToKeysym(display, keycode, group, 0);
        // A key that the active group leaves empty is looked up in the first group. Both levels
        // are read again, so that they come from the same group.
        if (plain == NoSymbol && group != 0)
        {
            shifted = XkbKeycodeToKeysym(display, keycode, 0, 1);
            plain = XkbKeycodeToKeysym(display, keycode, 0, 0);
        }

        // Has to precede the plain lookup: unshifted, keypad 7 is XK_KP_Home, which SpecialKey
        // does not know. Other keys have no keypad digit on the shifted level and fall through.
        int32_t key = KeypadKey(shifted);
        if (key != GLFW_KEY_UNKNOWN)
            return key;
        key = SpecialKey(plain);
        if (key != GLFW_KEY_UNKNOWN)
            return key;

        KeySym lower = NoSymbol;
        KeySym upper = NoSymbol;
        // Letters are named by their capital, so the key that types 'a' (97) gives 65, with or
        // without Shift.
        XConvertCase(plain, &lower, &upper);
        int32_t code = KeysymToCodePoint(upper);
        // Printable Latin-1 only; a key that types a Cyrillic letter, for example, has no key
        // code.
        if ((code >= 32 && code <= 126) || (code >= 160 && code <= 255))
            return code;
        return GLFW_KEY_UNKNOWN;
    }
}
