#ifndef ENGINE_NULL_WINDOW_NULL_H
#define ENGINE_NULL_WINDOW_NULL_H

namespace qvHID
{
    struct WindowLayer;
}

namespace qvEngine
{
    namespace NullLayer
    {
        // The window-layer table the device layer gets when the graphics device opened no window
        // of the window layer (its null adapter, on a machine without a display): it starts and
        // reports no keys, pointer, pads or text, and never reaches for a display. Tests hand in
        // a scripted table (null restores the empty one).
        const qvHID::WindowLayer* GetWindowLayer();
        void SetWindowLayer(const qvHID::WindowLayer* window_layer);
    }
}

#endif
