#ifndef QVGRAPHICSTEST_FAKE_GL_H
#define QVGRAPHICSTEST_FAKE_GL_H

// A counting, fault-injecting GL loader for the OpenGL adapter (qvGraphics::OpenGLSetProcAddressLoader).
// Every name is looked up through the window layer's glfwGetProcAddress as usual, except that:
// - names in m_Hidden (with their ARB and EXT forms) answer null;
// - a few functions answer a wrapper that counts its calls and, where asked, fakes its answer:
//   glGetError, glGetIntegerv, glGetStringi, glTexImage2D, glReadPixels, glGetAttribLocation,
//   glEnableVertexAttribArray, glDisableVertexAttribArray, glVertexAttribPointer, glCreateShader,
//   glDeleteShader and glInvalidateFramebuffer (the discard function the adapter finds on Mesa; each
//   call also counts under "glInvalidateFramebuffer:" and its attachments, "36064," and so on).
// The adapter asks an injected loader for its GL 1.1 functions too, so all of them can be counted.
// One fake per process; the counters are safe to bump from the upload worker.

#include <stdint.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <GL/gl.h>

namespace qvGraphicsTest
{
    struct TexImageCall
    {
        GLenum  m_Target;
        GLint   m_Level;
        GLsizei m_Width;
        GLsizei m_Height;
        // GL_UNPACK_ALIGNMENT when the upload was made.
        GLint   m_UnpackAlignment;
        bool    m_MainThread;
    };

    struct FakeGL
    {
        // Entry points the loader does not know (plain names; the suffixed forms go too).
        std::set<std::string> m_Hidden;

        // Replaces the driver's extension list (GL_NUM_EXTENSIONS and glGetStringi) when set.
        bool                     m_FakeExtensions = false;
        std::vector<std::string> m_Extensions;
        // Replaces the driver's compressed-format list when set.
        bool                     m_FakeCompressedFormats = false;
        std::vector<GLint>       m_CompressedFormats;
        // glGetIntegerv answers for single-value queries.
        std::map<GLenum, GLint>  m_Integers;
        // glGetIntegerv of these leaves GL_INVALID_ENUM pending (as a profile that rejects them).
        std::set<GLenum>         m_RejectedQueries;
        // glTexImage2D on any thread but the one that installed the fake uploads zeros instead of
        // the caller's pixels: a worker whose uploads the main context cannot see.
        bool                     m_BlankUploadsOffMainThread = false;

        // Calls per GL name (from any thread, or from the thread that installed the fake), and the
        // uploads made.
        uint32_t Calls(const std::string& name) const;
        uint32_t MainThreadCalls(const std::string& name) const;
        std::vector<TexImageCall> TexImages() const;
        void ClearCounts();

        mutable std::mutex                m_Mutex;
        std::map<std::string, uint32_t>   m_Calls;
        std::vector<TexImageCall>         m_TexImages;
    };

    // The process's fake, reset to pass-through by InstallFakeGL.
    FakeGL& Fake();
    // Resets the fake and injects it into the adapter (takes effect at the next OpenWindow).
    void InstallFakeGL();
    // Back to the window layer's loader and the linked GL functions (at the next OpenWindow).
    void RemoveFakeGL();
}

#endif
