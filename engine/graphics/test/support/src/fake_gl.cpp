/*
 * Stands between the OpenGL adapter and the driver to count calls and fake chosen answers.
 * InstallFakeGL hands Loader to the adapter, which asks it for function addresses when a window
 * opens; Loader hides some names, answers a wrapper for others and passes the rest to the window
 * layer. A wrapper counts its call, then either answers from the settings in g_Fake or forwards to
 * the real function. Settings that affect lookup must therefore be made after InstallFakeGL, which
 * clears them, and before the window opens.
 */
#include <qvgraphicstest/fake_gl.h>

#include <pthread.h>
#include <string.h>

#include <GL/glext.h>

#include <glfw/glfw.h>
#include <graphics/graphics_opengl.h>

namespace qvGraphicsTest
{
    static FakeGL     g_Fake;
    // The thread that last called InstallFakeGL; Count and FakeTexImage2D compare the calling
    // thread with it.
    static pthread_t  g_MainThread;
    // The real functions behind the wrappers, looked up while a window is open.
    static std::map<std::string, void*> g_Real;

    FakeGL& Fake()
    {
        return g_Fake;
    }

    uint32_t FakeGL::Calls(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Calls.find(name);
        return it == m_Calls.end() ? 0 : it->second;
    }

    // Count keeps main-thread calls under a second key with "@main" appended. One call on the main
    // thread and one on a worker give Calls 2 and MainThreadCalls 1.
    uint32_t FakeGL::MainThreadCalls(const std::string& name) const
    {
        return Calls(name + "@main");
    }

    std::vector<TexImageCall> FakeGL::TexImages() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_TexImages;
    }

    void FakeGL::ClearCounts()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
        m_TexImages.clear();
    }

    // Takes the mutex itself, and std::mutex is not recursive, so a wrapper must not hold it when
    // calling this. Both keys change under one lock, so they stay in step.
    static void Count(const char* name)
    {
        std::lock_guard<std::mutex> lock(g_Fake.m_Mutex);
        ++g_Fake.m_Calls[name];
        if (pthread_equal(pthread_self(), g_MainThread))
            ++g_Fake.m_Calls[std::string(name) + "@main"];
    }

    // Relies on Loader having stored the address before it handed out the wrapper. The lock covers
    // only the map access and is released before the caller makes the GL call.
    template <typename F>
    static F Real(const char* name)
    {
        std::lock_guard<std::mutex> lock(g_Fake.m_Mutex);
        return (F)g_Real[name];
    }

    // An error a faked query left, handed out by the next glGetError before the driver's own.
    static GLenum g_PendingError = GL_NO_ERROR;

    static GLenum APIENTRY FakeGetError()
    {
        Count("glGetError");
        // The faked error is given out once. After a rejected query the first glGetError answers
        // GL_INVALID_ENUM and the next one asks the driver.
        if (g_PendingError != GL_NO_ERROR)
        {
            GLenum error = g_PendingError;
            g_PendingError = GL_NO_ERROR;
            return error;
        }
        return ::glGetError();
    }

    static void APIENTRY FakeGetIntegerv(GLenum pname, GLint* data)
    {
        Count("glGetIntegerv");
        // The checks run from strongest to weakest: a rejected query wins over a value in
        // m_Integers, which wins over the faked lists. A rejected query leaves data unwritten, as
        // a real GL error would.
        if (g_Fake.m_RejectedQueries.count(pname))
        {
            g_PendingError = GL_INVALID_ENUM;
            return;
        }
        auto it = g_Fake.m_Integers.find(pname);
        if (it != g_Fake.m_Integers.end())
        {
            *data = it->second;
            return;
        }
        if (pname == GL_NUM_EXTENSIONS && g_Fake.m_FakeExtensions)
        {
            *data = (GLint)g_Fake.m_Extensions.size();
            return;
        }
        if (pname == GL_NUM_COMPRESSED_TEXTURE_FORMATS && g_Fake.m_FakeCompressedFormats)
        {
            *data = (GLint)g_Fake.m_CompressedFormats.size();
            return;
        }
        if (pname == GL_COMPRESSED_TEXTURE_FORMATS && g_Fake.m_FakeCompressedFormats)
        {
            // Writes the whole list, so the caller's array must have room for the count that
            // GL_NUM_COMPRESSED_TEXTURE_FORMATS reported.
            for (size_t i = 0; i < g_Fake.m_CompressedFormats.size(); ++i)
                data[i] = g_Fake.m_CompressedFormats[i];
            return;
        }
        ::glGetIntegerv(pname, data);
    }

    static const GLubyte* APIENTRY FakeGetStringi(GLenum name, GLuint index)
    {
        Count("glGetStringi");
        // An index past the end answers null. The text belongs to m_Extensions, so the pointer
        // lasts only until that list changes.
        if (name == GL_EXTENSIONS && g_Fake.m_FakeExtensions)
            return index < g_Fake.m_Extensions.size() ? (const GLubyte*)g_Fake.m_Extensions[index].c_str() : 0;
        return Real<PFNGLGETSTRINGIPROC>("glGetStringi")(name, index);
    }

    static void APIENTRY FakeTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width,
                                        GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels)
    {
        Count("glTexImage2D");
        TexImageCall call;
        call.m_Target = target;
        call.m_Level = level;
        call.m_Width = width;
        call.m_Height = height;
        // Set first in case the query writes nothing. The query calls the linked function
        // directly, which keeps it out of the glGetIntegerv count.
        call.m_UnpackAlignment = 0;
        ::glGetIntegerv(GL_UNPACK_ALIGNMENT, &call.m_UnpackAlignment);
        call.m_MainThread = pthread_equal(pthread_self(), g_MainThread) != 0;
        {
            std::lock_guard<std::mutex> lock(g_Fake.m_Mutex);
            g_Fake.m_TexImages.push_back(call);
        }
        // Declared outside the block because pixels may point into it until glTexImage2D has read
        // the data.
        std::vector<uint8_t> blank;
        // Null pixels only allocate storage and pass through unchanged. For a 64 × 64 upload the
        // zero buffer is 64 * 64 * 16 = 65536 bytes.
        if (pixels && g_Fake.m_BlankUploadsOffMainThread && !call.m_MainThread)
        {
            // Generous for every format the adapter uploads: 16 bytes a texel.
            blank.assign((size_t)width * (size_t)height * 16, 0);
            pixels = blank.data();
        }
        ::glTexImage2D(target, level, internal_format, width, height, border, format, type, pixels);
    }

    static void APIENTRY FakeReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                                        void* pixels)
    {
        Count("glReadPixels");
        ::glReadPixels(x, y, width, height, format, type, pixels);
    }

    static GLint APIENTRY FakeGetAttribLocation(GLuint program, const GLchar* name)
    {
        Count("glGetAttribLocation");
        return Real<PFNGLGETATTRIBLOCATIONPROC>("glGetAttribLocation")(program, name);
    }

    static void APIENTRY FakeEnableVertexAttribArray(GLuint index)
    {
        Count("glEnableVertexAttribArray");
        Real<PFNGLENABLEVERTEXATTRIBARRAYPROC>("glEnableVertexAttribArray")(index);
    }

    static void APIENTRY FakeDisableVertexAttribArray(GLuint index)
    {
        Count("glDisableVertexAttribArray");
        Real<PFNGLDISABLEVERTEXATTRIBARRAYPROC>("glDisableVertexAttribArray")(index);
    }

    static void APIENTRY FakeVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                                 GLsizei stride, const void* pointer)
    {
        Count("glVertexAttribPointer");
        Real<PFNGLVERTEXATTRIBPOINTERPROC>("glVertexAttribPointer")(index, size, type, normalized, stride, pointer);
    }

    static GLuint APIENTRY FakeCreateShader(GLenum type)
    {
        Count("glCreateShader");
        return Real<PFNGLCREATESHADERPROC>("glCreateShader")(type);
    }

    static void APIENTRY FakeDeleteShader(GLuint shader)
    {
        Count("glDeleteShader");
        Real<PFNGLDELETESHADERPROC>("glDeleteShader")(shader);
    }

    // The discard functions count under one name, whichever the adapter found.
    static void APIENTRY FakeInvalidateFramebuffer(GLenum target, GLsizei count, const GLenum* attachments)
    {
        Count("glInvalidateFramebuffer");
        {
            // The inner scope frees the mutex before Real locks it again; holding it across that
            // call would deadlock. Attachments 36064 and 36096 give the key
            // "glInvalidateFramebuffer:36064,36096,", so their order matters when a test looks up
            // the count.
            std::lock_guard<std::mutex> lock(g_Fake.m_Mutex);
            std::string key = "glInvalidateFramebuffer:";
            for (GLsizei i = 0; i < count; ++i)
                key += std::to_string(attachments[i]) + ",";
            ++g_Fake.m_Calls[key];
        }
        Real<PFNGLINVALIDATEFRAMEBUFFERPROC>("glInvalidateFramebuffer")(target, count, attachments);
    }

    // Suffixes are added to the hidden name only, so hiding a plain name also hides its ARB, EXT
    // and OES forms, while hiding a suffixed name leaves the plain one visible.
    static bool IsHidden(const std::string& name)
    {
        for (const std::string& hidden : g_Fake.m_Hidden)
        {
            if (name == hidden || name == hidden + "ARB" || name == hidden + "EXT" || name == hidden + "OES")
                return true;
        }
        return false;
    }

    struct Wrapper
    {
        const char* m_Name;
        void*       m_Function;
        // GL 1.1: the real function is the linked one, nothing to look up.
        bool        m_Core;
    };

    // A new wrapper needs a row here, or Loader never hands it out. A row marked false also needs
    // its wrapper to forward through Real under the same name, since that is the key Loader
    // stores.
    static const Wrapper g_Wrappers[] = {
        {"glGetError", (void*)FakeGetError, true},
        {"glGetIntegerv", (void*)FakeGetIntegerv, true},
        {"glTexImage2D", (void*)FakeTexImage2D, true},
        {"glReadPixels", (void*)FakeReadPixels, true},
        {"glGetStringi", (void*)FakeGetStringi, false},
        {"glGetAttribLocation", (void*)FakeGetAttribLocation, false},
        {"glEnableVertexAttribArray", (void*)FakeEnableVertexAttribArray, false},
        {"glDisableVertexAttribArray", (void*)FakeDisableVertexAttribArray, false},
        {"glVertexAttribPointer", (void*)FakeVertexAttribPointer, false},
        {"glInvalidateFramebuffer", (void*)FakeInvalidateFramebuffer, false},
        {"glCreateShader", (void*)FakeCreateShader, false},
        {"glDeleteShader", (void*)FakeDeleteShader, false},
    };

    static void* Loader(const char* name)
    {
        if (IsHidden(name))
            return 0;
        for (const Wrapper& wrapper : g_Wrappers)
        {
            if (strcmp(name, wrapper.m_Name) != 0)
                continue;
            if (!wrapper.m_Core)
            {
                // The driver is asked even though a wrapper exists, so a function it lacks still
                // answers null and the adapter does not take the wrapper for a supported feature.
                void* real = glfwGetProcAddress(name);
                if (real == 0)
                    return 0;
                std::lock_guard<std::mutex> lock(g_Fake.m_Mutex);
                g_Real[name] = real;
            }
            return wrapper.m_Function;
        }
        return glfwGetProcAddress(name);
    }

    // Clears field by field because the mutex makes FakeGL unassignable. g_Real is kept, since a
    // window opened through the fake goes on calling its wrappers until it closes.
    static void ResetFake()
    {
        g_Fake.m_Hidden.clear();
        g_Fake.m_FakeExtensions = false;
        g_Fake.m_Extensions.clear();
        g_Fake.m_FakeCompressedFormats = false;
        g_Fake.m_CompressedFormats.clear();
        g_Fake.m_Integers.clear();
        g_Fake.m_RejectedQueries.clear();
        g_Fake.m_BlankUploadsOffMainThread = false;
        g_Fake.ClearCounts();
        g_PendingError = GL_NO_ERROR;
    }

    void InstallFakeGL()
    {
        ResetFake();
        // Call this from the thread whose calls the test regards as the main ones.
        g_MainThread = pthread_self();
        qvGraphics::OpenGLSetProcAddressLoader(Loader);
    }

    // A window that is still open keeps its wrappers; with the settings cleared they forward to
    // the driver but go on counting.
    void RemoveFakeGL()
    {
        qvGraphics::OpenGLSetProcAddressLoader(0);
        ResetFake();
    }
}
