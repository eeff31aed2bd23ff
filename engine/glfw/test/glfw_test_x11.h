#ifndef QV_GLFW_TEST_X11_H
#define QV_GLFW_TEST_X11_H

// The window layer's own suites look at the window as another X client would: a second connection
// that injects input through XTest and reads the window's geometry and properties.

// GoogleTest first (through glfw_test_util.h): Xlib's macros (None, Bool, Status) would otherwise
// rename its names.
#include "glfw_test_util.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qvGlfwTest
{
    // The layer's window as an X window.
    ::Window LayerWindow();

    // A client of its own on the test display.
    class Injector
    {
    public:
        Injector();
        ~Injector();
        Display* Connection() const { return m_Display; }

        KeyCode Code(KeySym keysym) const;
        void Key(KeySym keysym, bool press);
        void KeyByCode(unsigned int keycode, bool press);
        void Tap(KeySym keysym);
        void Button(unsigned int button, bool press);
        // Moves the pointer to a position in the layer's window.
        void MoveTo(int x, int y);
        void MoveBy(int dx, int dy);
        // Waits until the server has handled everything sent so far.
        void Sync();

        // The pointer's position relative to the layer's window.
        void PointerInWindow(int* x, int* y);
        // The window's size and root position as xwininfo reports them.
        void Geometry(int* x, int* y, int* width, int* height);
        // A property as text (8-bit formats) or as atom names joined by spaces (atom lists).
        std::string Property(const char* name);

    private:
        Display* m_Display;
    };

}

#endif
