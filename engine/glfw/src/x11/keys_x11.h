#ifndef QV_GLFW_KEYS_X11_H
#define QV_GLFW_KEYS_X11_H

#include <stdint.h>

#include <X11/Xlib.h>

namespace qvGlfw
{
    // The key code of a key event, GLFW_KEY_UNKNOWN for a key without one.
    int32_t TranslateKey(Display* display, const XKeyEvent& event);
    // The code point a keysym stands for without an input method (Latin-1 and Unicode keysyms), -1
    // for any other.
    int32_t KeysymToCodePoint(KeySym keysym);
}

#endif
