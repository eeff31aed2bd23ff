/*
 * Declares the GUI context's interface as opaque handles and callback types. The caller fills a
 * NewContextParams, creates a context from it, then adjusts the font, profiles and resolution
 * through setters until DeleteContext.
 */
#ifndef ENGINE_NULL_GUI_NULL_H
#define ENGINE_NULL_GUI_NULL_H

#include <stdint.h>

#include <qvlib/message.h>
#include <script/script.h>

#include "render_null.h"

// Stand-in for the GUI context: it keeps the values the engine hands it and runs no scenes.
namespace qvGui
{
    typedef struct Context* HContext;
    // Scenes appear only as a handle that is passed through to the callbacks.
    typedef struct Scene* HScene;

    typedef void (*GetURLCallback)(HScene scene, qvMessage::URL* url);
    typedef uintptr_t (*GetUserDataCallback)(HScene scene);
    typedef uint64_t (*ResolvePathCallback)(HScene scene, const char* path, uint32_t path_size);
    // Declared but not defined, which is enough for the pointer in the callback type below.
    struct TextMetrics;
    typedef void (*GetTextMetricsCallback)(const void* font, const char* text, float width, bool line_break,
                                           float leading, float tracking, TextMetrics* out_metrics);

    struct NewContextParams
    {
        NewContextParams();

        qvScript::HContext     m_ScriptContext;
        GetURLCallback         m_GetURLCallback;
        GetUserDataCallback    m_GetUserDataCallback;
        ResolvePathCallback    m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t               m_PhysicalWidth;
        uint32_t               m_PhysicalHeight;
        // The constructor leaves the project size at 0, while the physical size starts at 640 by
        // 960 and the dpi at 360.
        uint32_t               m_DefaultProjectWidth;
        uint32_t               m_DefaultProjectHeight;
        uint32_t               m_Dpi;
    };

    HContext NewContext(const NewContextParams* params);
    void DeleteContext(HContext context, qvScript::HContext script_context);
    void SetDefaultFont(HContext context, qvRender::HFontMap font);
    void SetDisplayProfiles(HContext context, qvRender::HDisplayProfiles profiles);
    void SetPhysicalResolution(HContext context, uint32_t width, uint32_t height);
    void GetPhysicalResolution(HContext context, uint32_t* width, uint32_t* height);
}

#endif
