#ifndef QV_GRAPHICS_OPENGL_PRIVATE_H
#define QV_GRAPHICS_OPENGL_PRIVATE_H

// The OpenGL adapter's records and what its files share: the context record (one per process,
// also reachable as g_Context by operations that get no context), the texture, vertex-declaration
// and render-target records behind the front end's opaque handles, and the GL error policy.

#include <stdint.h>

#include <qvsdk/qvlib/assert.h>
#include <qvlib/mutex.h>

#include <graphics/graphics.h>
#include <graphics/graphics_adapter.h>

#include <qvlib/condition_variable.h>

#include "device/vertex_layout.h"
#include "opengl/opengl_adapter.h"
#include "opengl/opengl_gl.h"

namespace qvGraphics
{
    struct OpenGLContext
    {
        // Guards the asynchronous upload slots (opengl_texture.cpp) and nothing else.
        qvMutex::HMutex       m_Mutex;
        // Broadcast under m_Mutex each time an upload job has cleared its pending bit.
        qvConditionVariable::HConditionVariable m_UploadDone;

        // Copies of the window parameters' callbacks, taken when the window opens.
        WindowResizeCallback  m_WindowResizeCallback;
        void*                 m_WindowResizeCallbackUserData;
        WindowCloseCallback   m_WindowCloseCallback;
        void*                 m_WindowCloseCallbackUserData;
        WindowFocusCallback   m_WindowFocusCallback;
        void*                 m_WindowFocusCallbackUserData;
        WindowIconifyCallback m_WindowIconifyCallback;
        void*                 m_WindowIconifyCallbackUserData;

        // The back-buffer size asked for (at open, or by SetWindowSize).
        uint32_t              m_Width;
        uint32_t              m_Height;
        // The client size as the window layer reports it.
        uint32_t              m_WindowWidth;
        uint32_t              m_WindowHeight;
        // Always 0 on this platform.
        uint32_t              m_Dpi;
        uint32_t              m_MaxTextureSize;
        uint32_t              m_DefaultTextureMinFilter;
        uint32_t              m_DefaultTextureMagFilter;
        // Never below 65536.
        uint32_t              m_MaxElementsVertices;
        uint32_t              m_MaxElementsIndices;
        // Starts at 1 and grows with every program created: vertex declarations compare it to
        // know when their attribute locations are stale.
        uint32_t              m_ModificationVersion;
        // Bit 0: 16-bit indices, bit 1: 32-bit indices.
        uint32_t              m_IndexBufferFormatSupport;
        // Bit n: TextureFormat n can be uploaded.
        uint64_t              m_TextureFormatSupport;
        // Depth bits of the default framebuffer; render targets copy it.
        uint32_t              m_DepthBufferBits;
        // BufferType bits of the bound render target that may be discarded when it is unbound.
        uint32_t              m_TransientBufferTypes;

        // Written only while no worker runs (NewContext, OpenWindow); the worker reads them. Kept
        // apart from the bits below, which the main thread flips while the worker runs.
        uint8_t               m_PackedDepthStencil  : 1;
        uint8_t               m_VerifyGraphicsCalls : 1;
        uint8_t               m_RenderDocRequested  : 1;
        uint8_t               m_Version3Context     : 1;
        uint8_t               m_EmbeddedContext     : 1;

        // Main thread only; bytes of their own, as a bit beside the ones above would make every
        // write of it a read-modify-write of a byte the worker reads.
        bool                  m_RenderTargetBound;
        bool                  m_WindowOpened;
    };

    struct OpenGLTexture
    {
        TextureType   m_Type;
        GLuint        m_Texture;
        // m_DataSize of the last full upload of level 0.
        uint32_t      m_DataSize;
        // Size of level 0: the creation size, then that of every full upload of level 0.
        uint16_t      m_Width;
        uint16_t      m_Height;
        uint16_t      m_OriginalWidth;
        uint16_t      m_OriginalHeight;
        // One more than the highest level uploaded so far.
        uint16_t      m_MipMapCount;
        // Bit n is set while an asynchronous upload of level n is pending. Set by the main thread,
        // cleared by whichever thread ran the upload, each change one atomic read-modify-write.
        // The worker writes the fields above and m_Params while a bit is set; the main thread
        // reads them only once GetTextureStatusFlags reports nothing pending.
        uint16_t      m_DataState;
        // The last parameters given to SetTexture; EnableTexture re-applies their filters.
        TextureParams m_Params;
    };

    struct OpenGLVertexDeclaration
    {
        VertexLayout m_Layout;
        // Per stream: its attribute location in m_BoundForProgram, -1 until bound and when that
        // program lacks the attribute.
        int16_t      m_Locations[MAX_VERTEX_STREAM_COUNT];
        // The program whose locations m_Locations holds (0 at creation).
        HProgram     m_BoundForProgram;
        // The context's m_ModificationVersion when they were looked up; 0 forces the first lookup.
        uint32_t     m_ModificationVersion;
        // The attribute arrays the last Enable turned on, so that Disable turns off exactly those.
        uint32_t     m_EnabledCount;
        GLuint       m_Enabled[MAX_VERTEX_STREAM_COUNT];
    };

    struct OpenGLRenderTarget
    {
        // Colour, depth, stencil; m_Data and m_DataSize cleared. Their sizes are the buffers'.
        TextureParams m_BufferTextureParams[MAX_BUFFER_TYPE_COUNT];
        HTexture      m_ColorBufferTexture;
        GLuint        m_DepthBuffer;
        GLuint        m_StencilBuffer;
        GLuint        m_DepthStencilBuffer;
        GLuint        m_Id;
        uint32_t      m_BufferTypeFlags;
        uint32_t      m_DepthBufferBits;
    };

    extern OpenGLContext* g_Context;

    inline OpenGLContext* GetContext(HContext context)
    {
        return (OpenGLContext*)context;
    }
    inline OpenGLTexture* GetTexture(HTexture texture)
    {
        return (OpenGLTexture*)texture;
    }
    inline OpenGLVertexDeclaration* GetVertexDeclaration(HVertexDeclaration declaration)
    {
        return (OpenGLVertexDeclaration*)declaration;
    }
    inline OpenGLRenderTarget* GetRenderTarget(HRenderTarget render_target)
    {
        return (OpenGLRenderTarget*)render_target;
    }

    // The GL error policy: while verifying, one glGetError after each call that can fail; a code
    // is logged as ERROR "%s(%d): gl error %d: %s\n" (qvGraphics:: and the operation, the site's
    // line, the code and GLU's text) and the program stops. Without verifying, no error query.
    [[noreturn]] void ReportGLError(const char* function, int line, GLenum error);
    inline void CheckGLError(const char* function, int line)
    {
        GLenum error = g_GL.m_GetError();
        if (error != GL_NO_ERROR)
            ReportGLError(function, line, error);
    }
    // Lookups that may answer -1 leave errors that are not failures: dropped, unlogged.
    void DrainGLErrors();

#define CHECK_GL_ERROR()                                       \
    do                                                         \
    {                                                          \
        if (g_Context->m_VerifyGraphicsCalls)                  \
            ::qvGraphics::CheckGLError(__func__, __LINE__);     \
    } while (0)

// For helpers shared by two operations: the check names the operation the helper works for.
#define CHECK_GL_ERROR_IN(function)                            \
    do                                                         \
    {                                                          \
        if (g_Context->m_VerifyGraphicsCalls)                  \
            ::qvGraphics::CheckGLError(function, __LINE__);    \
    } while (0)

#define DRAIN_GL_ERRORS()                                      \
    do                                                         \
    {                                                          \
        if (g_Context->m_VerifyGraphicsCalls)                  \
            ::qvGraphics::DrainGLErrors();                     \
    } while (0)

    // Adapter functions shared between its files (the front end reaches the rest through the
    // table).
    uint32_t OpenGLGetWidth(HContext context);
    uint32_t OpenGLGetHeight(HContext context);

    // Probing at OpenWindow (opengl_probe.cpp), in the order OpenWindow calls them.
    // A heap text of every extension name followed by a space, the last one a NUL; null when the
    // driver reports none. Freed with free().
    char* BuildExtensionList();
    bool IsExtensionSupported(const char* name, const char* extensions);
    void* GetProcAddressExt(const char* function, const char* extension, const char* fallback, const char* extensions);
    void ResolveDiscardFunction(const char* extensions);
    void ProbeCapabilities(OpenGLContext* context, const char* extensions);
    bool ValidateAsyncJobProcessing(HContext context);

    // Textures (opengl_texture.cpp).
    HTexture OpenGLNewTexture(HContext context, const TextureCreationParams* params);
    void OpenGLDeleteTexture(HTexture texture);
    void OpenGLDoDeleteTexture(void* texture);
    void OpenGLSetTexture(HTexture texture, const TextureParams* params);
    void OpenGLSetTextureAsync(HTexture texture, const TextureParams* params);
    void OpenGLSetTextureParams(HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap,
                                TextureWrap vwrap);
    uint32_t OpenGLGetTextureResourceSize(HTexture texture);
    uint16_t OpenGLGetTextureWidth(HTexture texture);
    uint16_t OpenGLGetTextureHeight(HTexture texture);
    uint16_t OpenGLGetOriginalTextureWidth(HTexture texture);
    uint16_t OpenGLGetOriginalTextureHeight(HTexture texture);
    void OpenGLEnableTexture(HContext context, uint32_t unit, HTexture texture);
    void OpenGLDisableTexture(HContext context, uint32_t unit, HTexture texture);
    uint32_t OpenGLGetMaxTextureSize(HContext context);
    bool OpenGLIsTextureFormatSupported(HContext context, TextureFormat format);
    uint32_t OpenGLGetTextureStatusFlags(HTexture texture);
    int32_t OpenGLGetTextureHandle(HTexture texture, void** out_handle);
    // Deletes the deferred textures whose uploads are done (every frame), or all of them at once
    // (force, when the window closes after the worker has stopped).
    void PostDeleteTextures(bool force);
    // For tests: textures waiting for an upload before their delete.
    uint32_t GetDeferredTextureDeleteCount();

    // Render targets (opengl_render_target.cpp): logs an incomplete framebuffer's status, by name
    // when it is a known one, else by number.
    void LogFrameBufferError(GLenum status);

    // The table fillers of each file, slot groups of the adapter's table.
    void OpenGLRegisterBufferFunctions(GraphicsAdapterFunctionTable* table);
    void OpenGLRegisterShaderFunctions(GraphicsAdapterFunctionTable* table);
    void OpenGLRegisterStateFunctions(GraphicsAdapterFunctionTable* table);
    void OpenGLRegisterTextureFunctions(GraphicsAdapterFunctionTable* table);
    void OpenGLRegisterRenderTargetFunctions(GraphicsAdapterFunctionTable* table);
}

#endif
