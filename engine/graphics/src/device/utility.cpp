// What the front end offers without an adapter: the defaults of its parameter records, the
// shader-variant pick and the render-target attachment lookups.

#include <string.h>

#include <qvsdk/qvlib/assert.h>

#include <graphics/graphics.h>

namespace qvGraphics
{
    // The callbacks and their user data start as null, so a caller sets only those it wants.
    WindowParams::WindowParams()
    : m_ResizeCallback(0)
    , m_ResizeCallbackUserData(0)
    , m_CloseCallback(0)
    , m_CloseCallbackUserData(0)
    , m_FocusCallback(0)
    , m_FocusCallbackUserData(0)
    , m_IconifyCallback(0)
    , m_IconifyCallbackUserData(0)
    , m_Width(640)
    , m_Height(480)
    , m_Samples(1)
    , m_Title("Quvena App")
    , m_Fullscreen(false)
    , m_PrintDeviceInfo(false)
    , m_HighDPI(false)
    {
    }

    // The two filters match the defaults in TextureParams; change them together if they are to
    // stay equal.
    ContextParams::ContextParams()
    : m_DefaultTextureMinFilter(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_DefaultTextureMagFilter(TEXTURE_FILTER_LINEAR)
    , m_GraphicsMemorySize(0)
    , m_VerifyGraphicsCalls(0)
    , m_RenderDocRequested(0)
    , m_UseValidationLayers(0)
    {
    }

    // The sizes start at zero and must be filled in by the caller; the mipmap count starts at one.
    TextureCreationParams::TextureCreationParams()
    : m_Type(TEXTURE_TYPE_2D)
    , m_Width(0)
    , m_Height(0)
    , m_OriginalWidth(0)
    , m_OriginalHeight(0)
    , m_MipMapCount(1)
    {
    }

    // Describes a full update of mipmap 0 with no data; m_X and m_Y start at the origin.
    TextureParams::TextureParams()
    : m_Format(TEXTURE_FORMAT_RGBA)
    , m_MinFilter(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_MagFilter(TEXTURE_FILTER_LINEAR)
    , m_UWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_VWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_Data(0)
    , m_DataSize(0)
    , m_MipMap(0)
    , m_Width(0)
    , m_Height(0)
    , m_SubUpdate(false)
    , m_X(0)
    , m_Y(0)
    {
    }

    // Asks the installed adapter for its language, so an adapter must be installed first. The
    // result points into shader_desc and lives no longer than it does.
    const qvGraphicsQDF::Shader* GetShaderProgram(HContext context, const qvGraphicsQDF::ShaderDesc* shader_desc)
    {
        QV_ASSERT(shader_desc);
        uint32_t language = GetShaderProgramLanguage(context);
        for (uint32_t i = 0; i < shader_desc->m_Shaders.m_Count; ++i)
        {
            const qvGraphicsQDF::Shader* shader = &shader_desc->m_Shaders.m_Data[i];
            // The first match wins, so for languages 1, 2, 2 and an adapter using 2 the second
            // entry is returned.
            if ((uint32_t)shader->m_Language == language)
                return shader;
        }
        // No variant fits, or the list is empty; callers must handle null.
        return 0;
    }

    BufferType GetAttachmentBufferType(int32_t attachment)
    {
        // Order matters: it is the inverse of GetBufferTypeIndex, so attachment 2 gives the
        // stencil bit.
        static const BufferType buffer_types[MAX_ATTACHMENT_COUNT] = {
            BUFFER_TYPE_COLOR_BIT,
            BUFFER_TYPE_DEPTH_BIT,
            BUFFER_TYPE_STENCIL_BIT,
        };
        QV_ASSERT(attachment >= 0);
        QV_ASSERT(attachment < MAX_ATTACHMENT_COUNT);
        return buffer_types[attachment];
    }

    HTexture GetRenderTargetAttachment(HRenderTarget render_target, int32_t attachment)
    {
        return GetRenderTargetTexture(render_target, GetAttachmentBufferType(attachment));
    }
}
