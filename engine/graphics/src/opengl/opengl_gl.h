#ifndef QV_GRAPHICS_OPENGL_GL_H
#define QV_GRAPHICS_OPENGL_GL_H

// Every GL function the OpenGL adapter calls, as one record of pointers that OpenWindow fills.
//
// The 52 entry points past GL 1.1 are looked up by name (plain, then "ARB", then "EXT") and are all
// required. The GL 1.1 functions are the ones linked from the GL library, unless a loader was
// injected (OpenGLSetProcAddressLoader, for tests): that loader is asked for them too, and a
// function it answers replaces the linked one, so a test can count or fail any call the adapter
// makes. Both kinds are called through the record, which costs what a call through the GL
// library's own import stub costs.

#include <GL/gl.h>
#include <GL/glext.h>

// GL 1.1: member name, GL name.
#define QV_GL_CORE_FUNCTIONS(X)   \
    X(GetError, glGetError)       \
    X(GetIntegerv, glGetIntegerv) \
    X(GetString, glGetString)     \
    X(ClearColor, glClearColor)   \
    X(ClearDepth, glClearDepth)   \
    X(ClearStencil, glClearStencil) \
    X(Clear, glClear)             \
    X(ReadPixels, glReadPixels)   \
    X(Viewport, glViewport)       \
    X(Enable, glEnable)           \
    X(Disable, glDisable)         \
    X(BlendFunc, glBlendFunc)     \
    X(ColorMask, glColorMask)     \
    X(DepthMask, glDepthMask)     \
    X(DepthFunc, glDepthFunc)     \
    X(Scissor, glScissor)         \
    X(StencilMask, glStencilMask) \
    X(StencilFunc, glStencilFunc) \
    X(StencilOp, glStencilOp)     \
    X(CullFace, glCullFace)       \
    X(FrontFace, glFrontFace)     \
    X(PolygonOffset, glPolygonOffset) \
    X(GenTextures, glGenTextures) \
    X(DeleteTextures, glDeleteTextures) \
    X(BindTexture, glBindTexture) \
    X(TexParameteri, glTexParameteri) \
    X(TexImage2D, glTexImage2D)   \
    X(TexSubImage2D, glTexSubImage2D) \
    X(PixelStorei, glPixelStorei) \
    X(DrawArrays, glDrawArrays)   \
    X(DrawElements, glDrawElements) \
    X(DrawBuffer, glDrawBuffer)   \
    X(ReadBuffer, glReadBuffer)   \
    X(Flush, glFlush)

// The looked-up entry points, in lookup order: type, member name, plain GL name.
#define QV_GL_ENTRY_POINTS(X)                                                             \
    X(PFNGLGENPROGRAMSARBPROC, GenPrograms, "glGenPrograms")                              \
    X(PFNGLBINDPROGRAMARBPROC, BindProgram, "glBindProgram")                              \
    X(PFNGLDELETEPROGRAMSARBPROC, DeletePrograms, "glDeletePrograms")                     \
    X(PFNGLPROGRAMSTRINGARBPROC, ProgramString, "glProgramString")                        \
    X(PFNGLPROGRAMLOCALPARAMETER4FARBPROC, ProgramLocalParameter4f, "glProgramLocalParameter4f") \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, "glEnableVertexAttribArray") \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray, "glDisableVertexAttribArray") \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, "glVertexAttribPointer")         \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D, "glCompressedTexImage2D")      \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, CompressedTexSubImage2D, "glCompressedTexSubImage2D") \
    X(PFNGLGENBUFFERSPROC, GenBuffers, "glGenBuffers")                                    \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, "glDeleteBuffers")                           \
    X(PFNGLBINDBUFFERPROC, BindBuffer, "glBindBuffer")                                    \
    X(PFNGLBUFFERDATAPROC, BufferData, "glBufferData")                                    \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers, "glGenRenderbuffers")                  \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer, "glBindRenderbuffer")                  \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage, "glRenderbufferStorage")         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D, "glFramebufferTexture2D")      \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer, "glFramebufferRenderbuffer") \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers, "glGenFramebuffers")                     \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, "glBindFramebuffer")                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers, "glDeleteFramebuffers")            \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers, "glDeleteRenderbuffers")         \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData, "glBufferSubData")                           \
    X(PFNGLMAPBUFFERPROC, MapBuffer, "glMapBuffer")                                       \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer, "glUnmapBuffer")                                 \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture, "glActiveTexture")                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus, "glCheckFramebufferStatus") \
    X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation, "glGetAttribLocation")               \
    X(PFNGLCREATESHADERPROC, CreateShader, "glCreateShader")                              \
    X(PFNGLSHADERSOURCEPROC, ShaderSource, "glShaderSource")                              \
    X(PFNGLCOMPILESHADERPROC, CompileShader, "glCompileShader")                           \
    X(PFNGLGETSHADERIVPROC, GetShaderiv, "glGetShaderiv")                                 \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, "glGetShaderInfoLog")                  \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, "glGetProgramInfoLog")               \
    X(PFNGLDELETESHADERPROC, DeleteShader, "glDeleteShader")                              \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram, "glCreateProgram")                           \
    X(PFNGLATTACHSHADERPROC, AttachShader, "glAttachShader")                              \
    X(PFNGLDETACHSHADERPROC, DetachShader, "glDetachShader")                              \
    X(PFNGLGETATTACHEDSHADERSPROC, GetAttachedShaders, "glGetAttachedShaders")            \
    X(PFNGLLINKPROGRAMPROC, LinkProgram, "glLinkProgram")                                 \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram, "glDeleteProgram")                           \
    X(PFNGLUSEPROGRAMPROC, UseProgram, "glUseProgram")                                    \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv, "glGetProgramiv")                              \
    X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform, "glGetActiveUniform")                  \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, "glGetUniformLocation")            \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv, "glUniform4fv")                                    \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv, "glUniformMatrix4fv")                  \
    X(PFNGLUNIFORM1IPROC, Uniform1i, "glUniform1i")                                       \
    X(PFNGLSTENCILOPSEPARATEPROC, StencilOpSeparate, "glStencilOpSeparate")               \
    X(PFNGLSTENCILFUNCSEPARATEPROC, StencilFuncSeparate, "glStencilFuncSeparate")         \
    X(PFNGLGETSTRINGIPROC, GetStringi, "glGetStringi")                                    \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, "glGenVertexArrays")                     \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, "glBindVertexArray")

namespace qvGraphics
{
    struct GLFunctions
    {
#define QV_GL_CORE_MEMBER(member, name) decltype(&::name) m_##member;
        QV_GL_CORE_FUNCTIONS(QV_GL_CORE_MEMBER)
#undef QV_GL_CORE_MEMBER
#define QV_GL_ENTRY_MEMBER(type, member, name) type m_##member;
        QV_GL_ENTRY_POINTS(QV_GL_ENTRY_MEMBER)
#undef QV_GL_ENTRY_MEMBER
    };

    // Filled by OpenWindow on the main thread before the upload worker starts; read-only after.
    extern GLFunctions g_GL;

    // The function that discards framebuffer attachments (GL_FRAMEBUFFER, count, attachments);
    // null when the driver has none. Kept for the process once found.
    extern PFNGLINVALIDATEFRAMEBUFFERPROC g_DiscardFramebuffer;

    // Resolves the entry points through the current loader and takes the GL 1.1 functions (see
    // above). False, after the ERROR "Could not find gl function '%s'.", when an entry point is
    // missing under all three names; the ones found before it stay set.
    bool LoadGLFunctions();

    // The loader OpenWindow and the discard lookup ask: the injected one, else the window layer's.
    void* GetGLProcAddress(const char* name);
}

#endif
