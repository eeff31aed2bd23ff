/*
 * Stores what the engine sets on a GUI context: a copy of the creation parameters, plus the font
 * and display profiles set later. Of these, only the physical resolution can be read back. The
 * stored callbacks are not called here.
 */
#include "gui_null.h"

#include <stdlib.h>
#include <string.h>

#include "null_layer.h"

namespace qvGui
{
    struct Context
    {
        NewContextParams           m_Params;
        qvRender::HFontMap         m_DefaultFont;
        qvRender::HDisplayProfiles m_DisplayProfiles;
    };

    NewContextParams::NewContextParams()
    {
        // Must precede the defaults below; it leaves the callbacks and the project size at zero.
        memset((void*)this, 0, sizeof(*this));
        m_PhysicalWidth = 640;
        m_PhysicalHeight = 960;
        m_Dpi = 360;
    }

    HContext NewContext(const NewContextParams* params)
    {
        qvEngine::NullLayer::Trace("gui.NewContext");
        Context* context = (Context*)calloc(1, sizeof(Context));
        // Copied, so the caller's struct may go away after this call.
        context->m_Params = *params;
        return context;
    }

    void DeleteContext(HContext context, qvScript::HContext script_context)
    {
        (void)script_context;
        qvEngine::NullLayer::Trace("gui.DeleteContext");
        free(context);
    }

    void SetDefaultFont(HContext context, qvRender::HFontMap font)
    {
        context->m_DefaultFont = font;
    }

    void SetDisplayProfiles(HContext context, qvRender::HDisplayProfiles profiles)
    {
        context->m_DisplayProfiles = profiles;
    }

    void SetPhysicalResolution(HContext context, uint32_t width, uint32_t height)
    {
        // Overwrites the creation values, so GetPhysicalResolution returns the latest size.
        context->m_Params.m_PhysicalWidth = width;
        context->m_Params.m_PhysicalHeight = height;
    }

    void GetPhysicalResolution(HContext context, uint32_t* width, uint32_t* height)
    {
        *width = context->m_Params.m_PhysicalWidth;
        *height = context->m_Params.m_PhysicalHeight;
    }
}
