// The window callbacks, run by the window layer on the main thread while it processes window
// messages (inside the device poll of the frame).

#include <qvlib/time.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "../engine_private.h"
#include "render/proto/render_qdf.h"

namespace qvEngine
{
    static const char RENDER_SOCKET_NAME[] = "@render";

    // Posts the new size to the render socket. A failure is logged and not returned, so
    // OnWindowResize carries on with its other updates either way.
    static void PostWindowResized(uint32_t width, uint32_t height)
    {
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        // Only the socket is filled in after the reset, so the message is addressed to the socket
        // and to no object behind it.
        if (qvMessage::GetSocket(RENDER_SOCKET_NAME, &receiver.m_Socket) != qvMessage::RESULT_OK)
        {
            qvLogError("Could not find '%s' socket.", RENDER_SOCKET_NAME);
            return;
        }
        qvRenderQDF::WindowResized message;
        message.m_Width = width;
        message.m_Height = height;
        const qvQDF::Descriptor* descriptor = qvRenderQDF::WindowResized::m_QDFDescriptor;
        // The descriptor's name hash serves as the message id, and the descriptor pointer travels
        // beside the payload so that a receiver can tell the layout of the bytes.
        if (qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &message, sizeof(message),
                            0) != qvMessage::RESULT_OK)
            qvLogError("Could not send 'window_resized' to '%s' socket.", RENDER_SOCKET_NAME);
    }

    void OnWindowResize(void* user_data, uint32_t width, uint32_t height)
    {
        Engine* engine = (Engine*)user_data;
        PostWindowResized(width, height);
        engine->m_InvPhysicalWidth = 1.0f / (float)width;
        engine->m_InvPhysicalHeight = 1.0f / (float)height;
        // The window is opened well before start-up makes the GUI context, so a resize in between
        // finds it still null. The GUI context is then created with the window size that start-up
        // read.
        if (engine->m_GuiContext)
            qvGui::SetPhysicalResolution(engine->m_GuiContext, width, height);
        qvGameSystem::OnWindowResized(width, height);
    }

    bool OnWindowClose(void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        engine->m_Alive = false;
        // The teardown closes the window; the current frame still completes.
        return false;
    }

    static void DispatchExtensionEvent(Engine* engine, qvExtension::EventID id)
    {
        qvExtension::Params params;
        params.m_ConfigFile = engine->m_Config;
        // There is no Lua state to offer from a window callback; a handler of these events gets
        // the settings and nothing else.
        params.m_L = 0;
        qvExtension::Event event;
        event.m_Event = id;
        qvExtension::DispatchEvent(&params, &event);
    }

    void OnWindowFocus(void* user_data, uint32_t focused)
    {
        Engine* engine = (Engine*)user_data;
        DispatchExtensionEvent(engine, focused ? qvExtension::EVENT_ID_FOCUS_GAINED : qvExtension::EVENT_ID_FOCUS_LOST);
        qvGameSystem::OnWindowFocus(focused != 0);
    }

    void OnWindowIconify(void* user_data, uint32_t iconified)
    {
        Engine* engine = (Engine*)user_data;
        // Restarts the frame clock when the window is iconified and again when it comes back, so a
        // frame time measured from it does not take in the time before the change.
        engine->m_PreviousFrameTime = qvTime::GetTime();
        DispatchExtensionEvent(engine, iconified ? qvExtension::EVENT_ID_ICONIFIED : qvExtension::EVENT_ID_DEICONIFIED);
        qvGameSystem::OnWindowIconify(iconified != 0);
    }
}
