// The graphics device against plain GL in the same program, under one private Xvfb (Mesa llvmpipe):
// - instructions per call, counted by callgrind in a child run of this program under valgrind: a
//   front-end call against the same adapter function called directly (the difference is the front
//   end's one indirect jump), and front-end operations against the GL calls they make;
// - frames per second of Clear + Flip at 1280 x 720 against glClear + glXSwapBuffers;
// - draw calls per second of a small textured quad with one uniform change per draw;
// - a 4096 x 4096 RGBA upload to completion (the texture usable, GL finished): SetTexture,
//   SetTextureAsync (the worker does the upload; timed until WaitTextureUploads returns) and
//   glTexImage2D; and the main thread's part of SetTextureAsync alone;
// - render-target resizes, whose GL names must stay the same, against the GL calls they make.
// The table at the end gives the ratios.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glx.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Without the valgrind header the counting code and the child mode of main are left out. With it
// the program plays two parts. The parent times the benchmarks and then starts itself again under
// callgrind with CHILD_FLAG; the child opens a device of its own, counts instructions and leaves
// them in dump files that the parent reads and prints beside the timings.
#define QV_HAVE_CALLGRIND 1
#endif

#include <glfw/glfw.h>
#include <graphics/graphics.h>
#include <qvtest/display.h>

#include "async/job_queue.h"
#include "opengl/opengl_private.h"

using namespace qvGraphics;

namespace
{
    const uint32_t FRAME_WIDTH = 1280;
    const uint32_t FRAME_HEIGHT = 720;
    // Count repeats a body this often and CountInChild divides by the same number, so both must
    // use this constant. For example, 1200000 instructions come out as 12 per call.
    const uint32_t COUNTED_CALLS = 100000;
    const char* const CHILD_FLAG = "--count-instructions";

    HContext g_Context = 0;
    // The benchmarks store their results in globals such as this one, and main prints them after
    // the run. A value still at 0 means the benchmark did not run, and PrintRow shows a dash for
    // it.
    double   g_FrontEndFps = 0.0;
    double   g_RawFps = 0.0;

    // Seconds on the monotonic clock, which setting the system time does not make jump. Its zero
    // point is arbitrary, so only differences between two calls mean anything.
    double NowSeconds()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
    }

    // The steps build on one another: initialise, make the context in g_Context, open the window.
    // The result is false at the first step that fails, and the callers then end the process. On
    // success g_Context is set for the rest of the program.
    bool OpenDevice(uint32_t width, uint32_t height)
    {
        if (!Initialize())
            return false;
        ContextParams context_params;
        g_Context = NewContext(&context_params);
        if (g_Context == 0)
            return false;
        WindowParams window_params;
        window_params.m_Width = width;
        window_params.m_Height = height;
        window_params.m_Samples = 0;
        window_params.m_Title = "graphics bench";
        window_params.m_BackgroundColor = 0;
        if (OpenWindow(g_Context, &window_params) != OPEN_WINDOW_OK)
            return false;
        // With an interval of 0 a flip does not wait for the display's refresh, which would
        // otherwise cap the frame rates compared here.
        SetSwapInterval(g_Context, 0);
        return true;
    }

    void CloseDevice()
    {
        CloseWindow(g_Context);
        DeleteContext(g_Context);
        Finalize();
    }

    // What the adapter's Clear calls, straight.
    void RawClear(GLbitfield buffers)
    {
        // These are the same values that BM_Frames and CountInstructions pass to Clear: colour 32,
        // 64, 96, 255, depth 1 and stencil 0. Change them together, or the two sides no longer do
        // the same work.
        glClearColor(32 / 255.0f, 64 / 255.0f, 96 / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(buffers);
    }

    // The three frame loops take turns in chunks, so that a busy machine slows them alike:
    // Clear + Flip, the same clear with glXSwapBuffers, and with the window layer's swap (which
    // also polls window events), which splits the device's cost from the window layer's.
    const uint32_t FRAMES_PER_TURN = 50;
    double g_WindowLayerFps = 0.0;

    void BM_Frames(benchmark::State& state)
    {
        // The window belongs to the device, so its display and drawable are taken from the GLX
        // context current on this thread. The raw loop swaps that same window.
        Display* display = glXGetCurrentDisplay();
        GLXDrawable drawable = glXGetCurrentDrawable();
        double seconds[3] = {0.0, 0.0, 0.0};
        uint64_t frames = 0;
        // One iteration runs 50 frames of each loop, 150 in all. The time the library reports
        // covers the three together, so the rates come from the separate sums in seconds.
        for (auto _ : state)
        {
            double start = NowSeconds();
            for (uint32_t i = 0; i < FRAMES_PER_TURN; ++i)
            {
                Clear(g_Context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT, 32, 64, 96, 255, 1.0f, 0);
                Flip(g_Context);
            }
            double device_done = NowSeconds();
            for (uint32_t i = 0; i < FRAMES_PER_TURN; ++i)
            {
                RawClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                glXSwapBuffers(display, drawable);
            }
            double raw_done = NowSeconds();
            for (uint32_t i = 0; i < FRAMES_PER_TURN; ++i)
            {
                RawClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                glfwSwapBuffers();
            }
            seconds[0] += device_done - start;
            seconds[1] += raw_done - device_done;
            seconds[2] += NowSeconds() - raw_done;
            frames += FRAMES_PER_TURN;
        }
        // The count grows by one turn per iteration and not by three, so it is the number of
        // frames of each single loop. 500 frames in 2 seconds give 250 frames per second.
        g_FrontEndFps = (double)frames / seconds[0];
        g_RawFps = (double)frames / seconds[1];
        g_WindowLayerFps = (double)frames / seconds[2];
        state.counters["device_fps"] = g_FrontEndFps;
        state.counters["glx_fps"] = g_RawFps;
        state.counters["glfw_fps"] = g_WindowLayerFps;
    }

    // Draw calls ----------------------------------------------------------------------------------

    const uint32_t DRAWS_PER_BATCH = 1000;

    // The names in the two shaders are looked up elsewhere: position by the vertex declaration,
    // u_tint in MakeQuadScene and u_texture in BindQuadScene. A renamed one must be changed there
    // too.
    const char* const QUAD_VERTEX_SHADER =
        "#version 330 core\n"
        "in vec2 position;\n"
        "out vec2 v_uv;\n"
        "void main() { gl_Position = vec4(position, 0.0, 1.0); v_uv = position * 4.0 + 0.5; }\n";
    const char* const QUAD_FRAGMENT_SHADER =
        "#version 330 core\n"
        "uniform sampler2D u_texture;\n"
        "uniform vec4 u_tint;\n"
        "in vec2 v_uv;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = texture(u_texture, v_uv) * u_tint; }\n";

    // The two entries point into the source strings next to them, so the strings must stay
    // unchanged for as long as the entries are used. Copying the struct would leave the copy's
    // entries pointing at the first one's text. A tint of -1 means that the uniform was not found.
    struct QuadScene
    {
        std::string        m_VertexSource = QUAD_VERTEX_SHADER;
        std::string        m_FragmentSource = QUAD_FRAGMENT_SHADER;
        qvGraphicsQDF::Shader m_VertexEntry;
        qvGraphicsQDF::Shader m_FragmentEntry;
        HVertexProgram     m_VertexProgram = 0;
        HFragmentProgram   m_FragmentProgram = 0;
        HProgram           m_Program = 0;
        HVertexDeclaration m_Declaration = 0;
        HVertexBuffer      m_VertexBuffer = 0;
        HIndexBuffer       m_IndexBuffer = 0;
        HTexture           m_Texture = 0;
        int32_t            m_Tint = -1;
    };
    QuadScene g_Quad;

    // Stores the address of the text without copying it, so the string must outlive the entry; a
    // temporary would leave a dangling pointer. Clearing the struct first gives the fields not set
    // here a value of zero.
    qvGraphicsQDF::Shader Entry(const std::string& source)
    {
        qvGraphicsQDF::Shader entry;
        memset(&entry, 0, sizeof(entry));
        entry.m_Language = qvGraphicsQDF::LANGUAGE_GLSL;
        entry.m_Source.m_Data = (uint8_t*)source.data();
        entry.m_Source.m_Count = (uint32_t)source.size();
        return entry;
    }

    // A quad of 16 x 16 pixels, so that the draw calls rather than the fill are measured.
    bool MakeQuadScene()
    {
        QuadScene& q = g_Quad;
        q.m_VertexEntry = Entry(q.m_VertexSource);
        q.m_FragmentEntry = Entry(q.m_FragmentSource);
        q.m_VertexProgram = NewVertexProgram(g_Context, &q.m_VertexEntry);
        q.m_FragmentProgram = NewFragmentProgram(g_Context, &q.m_FragmentEntry);
        q.m_Program = NewProgram(g_Context, q.m_VertexProgram, q.m_FragmentProgram);
        // The program depends on both shaders, so this one check is made before the buffers and
        // the texture are created.
        if (q.m_Program == 0)
            return false;
        static const VertexElement element = {"position", 0, 2, TYPE_FLOAT, false};
        // Clip space is 2 units wide, so a pixel is 2 / 1280 of it. Half the quad's width is 16 /
        // 1280 = 0.0125, and the full 0.025 covers 16 pixels across.
        const float size = 16.0f / FRAME_WIDTH;
        const float corners[8] = {-size, -size, size, -size, size, size, -size, size};
        // Two triangles share the diagonal from corner 0 to corner 2. The 16-bit indices match the
        // type given to both draw calls in BM_DrawQuads.
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        q.m_Declaration = NewVertexDeclaration(g_Context, &element, 1);
        q.m_VertexBuffer = NewVertexBuffer(g_Context, sizeof(corners), corners, BUFFER_USAGE_STATIC_DRAW);
        q.m_IndexBuffer = NewIndexBuffer(g_Context, sizeof(indices), indices, BUFFER_USAGE_STATIC_DRAW);
        TextureCreationParams creation;
        creation.m_Width = 4;
        creation.m_Height = 4;
        q.m_Texture = NewTexture(g_Context, &creation);
        std::vector<uint8_t> pixels(4 * 4 * 4, 200);
        TextureParams params;
        params.m_Width = 4;
        params.m_Height = 4;
        params.m_Data = pixels.data();
        params.m_DataSize = (uint32_t)pixels.size();
        // A filter without mipmaps lets the texture be sampled with level 0 alone.
        params.m_MinFilter = TEXTURE_FILTER_NEAREST;
        params.m_MagFilter = TEXTURE_FILTER_NEAREST;
        SetTexture(q.m_Texture, &params);
        q.m_Tint = GetUniformLocation(q.m_Program, "u_tint");
        // A uniform that cannot be found makes the scene unusable, because the benchmark changes
        // it before each draw.
        return q.m_Tint != -1;
    }

    // Must run while the device is still open, which is why main calls it before CloseDevice. The
    // program goes before the two shaders it was made from.
    void DeleteQuadScene()
    {
        QuadScene& q = g_Quad;
        DeleteTexture(q.m_Texture);
        DeleteIndexBuffer(q.m_IndexBuffer);
        DeleteVertexBuffer(q.m_VertexBuffer);
        DeleteVertexDeclaration(q.m_Declaration);
        DeleteProgram(g_Context, q.m_Program);
        DeleteVertexProgram(q.m_VertexProgram);
        DeleteFragmentProgram(q.m_FragmentProgram);
    }

    void BindQuadScene()
    {
        QuadScene& q = g_Quad;
        EnableProgram(g_Context, q.m_Program);
        EnableTexture(g_Context, 0, q.m_Texture);
        // The sampler gets unit 0, the unit the texture was just enabled on. The program is
        // enabled first because a uniform is set on the program in use.
        SetSampler(g_Context, GetUniformLocation(q.m_Program, "u_texture"), 0);
        EnableVertexDeclarationProgram(g_Context, q.m_Declaration, q.m_VertexBuffer, q.m_Program);
    }

    void UnbindQuadScene()
    {
        DisableVertexDeclaration(g_Context, g_Quad.m_Declaration);
        DisableTexture(g_Context, 0, g_Quad.m_Texture);
        DisableProgram(g_Context);
    }

    double g_DeviceDrawsPerSecond = 0.0;
    double g_RawDrawsPerSecond = 0.0;

    // Batches of the device's and of raw GL's draws take turns, like the frames above.
    void BM_DrawQuads(benchmark::State& state)
    {
        // The raw loop below binds neither program, texture nor vertex arrays; it draws with what
        // is bound here. The scene must therefore stay bound until both loops have finished.
        BindQuadScene();
        float tint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
        const GLint location = g_Quad.m_Tint;
        // The handle is used directly as the GL buffer name, so the raw loop binds the very buffer
        // the device draws with.
        const GLuint index_buffer = (GLuint)g_Quad.m_IndexBuffer;
        double seconds[2] = {0.0, 0.0};
        uint64_t draws = 0;
        for (auto _ : state)
        {
            double start = NowSeconds();
            for (uint32_t i = 0; i < DRAWS_PER_BATCH; ++i)
            {
                // The value moves on with each draw, so no draw repeats the tint of the one
                // before: 255 gives 1.0 and 256 starts again at 0. The raw loop uses the same
                // sequence.
                tint[0] = (float)(i & 255) / 255.0f;
                SetConstantV4(g_Context, tint, 1, location);
                DrawElements(g_Context, PRIMITIVE_TRIANGLES, 0, 6, TYPE_UNSIGNED_SHORT, g_Quad.m_IndexBuffer);
            }
            // GL may still have draws queued. Finishing them here charges them to the device's
            // half instead of the raw one.
            glFinish();
            double device_done = NowSeconds();
            for (uint32_t i = 0; i < DRAWS_PER_BATCH; ++i)
            {
                tint[0] = (float)(i & 255) / 255.0f;
                g_GL.m_Uniform4fv(location, 1, tint);
                g_GL.m_BindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 0);
            }
            glFinish();
            seconds[0] += device_done - start;
            seconds[1] += NowSeconds() - device_done;
            draws += DRAWS_PER_BATCH;
        }
        g_DeviceDrawsPerSecond = (double)draws / seconds[0];
        g_RawDrawsPerSecond = (double)draws / seconds[1];
        state.counters["device_draws/s"] = g_DeviceDrawsPerSecond;
        state.counters["gl_draws/s"] = g_RawDrawsPerSecond;
        UnbindQuadScene();
    }

    // A 4096 x 4096 upload -------------------------------------------------------------------------

    const uint16_t UPLOAD_SIZE = 4096;
    // Filled once by main before the benchmarks run: 4096 * 4096 * 4 = 67108864 bytes. All three
    // upload paths read it through a bare pointer, so it must not be resized while an upload may
    // be running.
    std::vector<uint8_t> g_UploadPixels;
    double g_SyncUploadMs = 0.0;
    double g_AsyncUploadMs = 0.0;
    double g_AsyncEnqueueMs = 0.0;
    double g_RawUploadMs = 0.0;
    bool g_AsyncWorkerRan = false;

    TextureParams UploadParams()
    {
        TextureParams params;
        params.m_Width = UPLOAD_SIZE;
        params.m_Height = UPLOAD_SIZE;
        params.m_Data = g_UploadPixels.data();
        params.m_DataSize = (uint32_t)g_UploadPixels.size();
        params.m_MinFilter = TEXTURE_FILTER_LINEAR;
        return params;
    }

    HTexture NewUploadTexture()
    {
        TextureCreationParams creation;
        creation.m_Width = UPLOAD_SIZE;
        creation.m_Height = UPLOAD_SIZE;
        return NewTexture(g_Context, &creation);
    }

    // One upload to completion: upload() starts it and returns, finish() waits for it to be done.
    // The texture is made and deleted outside the clock; *out_start_ms gets the time of upload()
    // alone, the main thread's part.
    template <typename F, typename G>
    void TimeUploads(benchmark::State& state, double* out_ms, double* out_start_ms, F upload, G finish)
    {
        double total = 0.0;
        double started = 0.0;
        for (auto _ : state)
        {
            // A new texture for each iteration makes every upload a first one, so none of the
            // three paths gains from storage already set up by an earlier round.
            HTexture texture = NewUploadTexture();
            double start = NowSeconds();
            upload(texture);
            double returned = NowSeconds();
            finish(texture);
            double elapsed = NowSeconds() - start;
            // The elapsed time covers upload and finish. It is what the library reports, because
            // these benchmarks are registered with UseManualTime.
            state.SetIterationTime(elapsed);
            total += elapsed;
            started += returned - start;
            DeleteTexture(texture);
            Flip(g_Context);
        }
        *out_ms = total * 1000.0 / (double)state.iterations();
        // The synchronous and raw paths pass 0 here, since nearly all their work is on the main
        // thread and there is no separate part to tell apart.
        if (out_start_ms)
            *out_start_ms = started * 1000.0 / (double)state.iterations();
    }

    void FinishGL(HTexture)
    {
        glFinish();
    }

    void BM_UploadSync(benchmark::State& state)
    {
        TextureParams params = UploadParams();
        TimeUploads(state, &g_SyncUploadMs, 0, [&params](HTexture texture) { SetTexture(texture, &params); },
                    FinishGL);
    }

    void BM_UploadAsync(benchmark::State& state)
    {
        TextureParams params = UploadParams();
        // Noted here because without the worker the asynchronous figures would describe a
        // synchronous upload. The closing lines of main print which it was.
        g_AsyncWorkerRan = IsAsyncJobQueueRunning();
        TimeUploads(state, &g_AsyncUploadMs, &g_AsyncEnqueueMs,
                    [&params](HTexture texture) { SetTextureAsync(texture, &params); },
                    [](HTexture texture) {
                        // The wait covers the worker's part, and glFinish after it ends the upload
                        // under the same condition as in the other two benchmarks.
                        WaitTextureUploads(texture);
                        glFinish();
                    });
    }

    void BM_UploadRaw(benchmark::State& state)
    {
        TimeUploads(
            state, &g_RawUploadMs, 0,
            [](HTexture texture) {
                // The raw upload goes into a texture made by the device, reached through its GL
                // name, so creating and deleting it costs the same as for the other two paths.
                glBindTexture(GL_TEXTURE_2D, GetTexture(texture)->m_Texture);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, UPLOAD_SIZE, UPLOAD_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             g_UploadPixels.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            },
            FinishGL);
    }

    // Render-target resizes --------------------------------------------------------------------------

    const uint32_t RESIZES = 100;
    double g_DeviceResizeUs = 0.0;
    double g_RawResizeUs = 0.0;
    bool   g_NamesStable = false;

    // Steps through eight sizes from 256 to 480 and starts again: 7 gives 480 and 8 gives 256.
    // Height uses i + 3, so the first resize is 256 x 352. Two neighbouring sizes always differ,
    // so no resize asks for the size already set.
    uint32_t ResizeSize(uint32_t i)
    {
        return 256 + 32 * (i % 8);
    }

    // A target's resizes and the GL calls they make take turns: the colour texture's parameters and
    // level 0, and the packed renderbuffer, both attached to a framebuffer as a target's are and
    // with the same texture state.
    void BM_Resize(benchmark::State& state)
    {
        TextureCreationParams creation[MAX_BUFFER_TYPE_COUNT];
        TextureParams params[MAX_BUFFER_TYPE_COUNT];
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            creation[i].m_Width = params[i].m_Width = 256;
            creation[i].m_Height = params[i].m_Height = 256;
        }
        HRenderTarget target = NewRenderTarget(g_Context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT,
                                               creation, params);
        const OpenGLRenderTarget* record = GetRenderTarget(target);
        // The framebuffer, the packed depth and stencil buffer and the colour texture, as named
        // before the first resize. They are copied because the record itself may change.
        const GLuint names[3] = {record->m_Id, record->m_DepthStencilBuffer,
                                 GetTexture(record->m_ColorBufferTexture)->m_Texture};

        GLuint texture = 0;
        GLuint renderbuffer = 0;
        GLuint framebuffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
        // The loop below sets a mipmap filter but gives storage to level 0 alone. Limiting the
        // levels to 0 keeps the texture complete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        g_GL.m_GenRenderbuffers(1, &renderbuffer);
        g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        g_GL.m_RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 256, 256);
        g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, 0);
        g_GL.m_GenFramebuffers(1, &framebuffer);
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        g_GL.m_FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        g_GL.m_FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
        g_GL.m_BindFramebuffer(GL_FRAMEBUFFER, 0);

        // Turns are sometimes ten times slower than others, for either loop (llvmpipe's storage
        // reallocation): the medians of the turns are compared.
        bool stable = true;
        std::vector<double> turns[2];
        for (auto _ : state)
        {
            double start = NowSeconds();
            for (uint32_t i = 0; i < RESIZES; ++i)
                SetRenderTargetSize(target, ResizeSize(i), ResizeSize(i + 3));
            // Ends the device's turn with its GL work done, so that none of it is counted in the
            // raw turn.
            glFinish();
            double device_done = NowSeconds();
            for (uint32_t i = 0; i < RESIZES; ++i)
            {
                glBindTexture(GL_TEXTURE_2D, texture);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                // Uses the same two sizes as the device's loop for the same i; the ratio makes
                // sense only while both loops agree.
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, ResizeSize(i), ResizeSize(i + 3), 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
                glBindTexture(GL_TEXTURE_2D, 0);
                g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
                g_GL.m_RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ResizeSize(i), ResizeSize(i + 3));
                g_GL.m_BindRenderbuffer(GL_RENDERBUFFER, 0);
            }
            glFinish();
            turns[0].push_back(device_done - start);
            turns[1].push_back(NowSeconds() - device_done);
            const GLuint now[3] = {record->m_Id, record->m_DepthStencilBuffer,
                                   GetTexture(record->m_ColorBufferTexture)->m_Texture};
            // The names are looked up afresh after each turn. One mismatch keeps the result false
            // for the rest of the run, even if a later turn matches again.
            stable = stable && memcmp(now, names, sizeof(now)) == 0;
        }
        for (std::vector<double>& t : turns)
            std::sort(t.begin(), t.end());
        // The middle of the sorted turns is the median, or the upper of the two middle ones for an
        // even count: with 4 turns it is index 2. A turn of 0.002 seconds over 100 resizes gives
        // 20 microseconds each.
        g_DeviceResizeUs = turns[0][turns[0].size() / 2] * 1e6 / RESIZES;
        g_RawResizeUs = turns[1][turns[1].size() / 2] * 1e6 / RESIZES;
        g_NamesStable = stable;
        state.counters["names_stable"] = stable ? 1 : 0;
        g_GL.m_DeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        g_GL.m_DeleteRenderbuffers(1, &renderbuffer);
        DeleteRenderTarget(target);
    }

    BENCHMARK(BM_Frames)->MinTime(6.0)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_DrawQuads)->MinTime(4.0)->Unit(benchmark::kMillisecond);
    // The uploads run a fixed 8 times, as one round moves 64 MiB. UseManualTime has to stay on the
    // three upload benchmarks, since TimeUploads sets the iteration time itself.
    BENCHMARK(BM_UploadSync)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_UploadAsync)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_UploadRaw)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_Resize)->MinTime(2.0)->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_CALLGRIND
    // One counted stretch: COUNTED_CALLS runs of body, then a dump named after the stretch.
    template <typename F>
    void Count(const char* name, F body)
    {
        // This run is not counted. It takes the one-time costs, such as resolving a library
        // function on its first call, out of the counted stretch.
        body();
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        for (uint32_t i = 0; i < COUNTED_CALLS; ++i)
            body();
        CALLGRIND_STOP_INSTRUMENTATION;
        // The name ends up in the dump's trigger line, where CountInChild finds it again and uses
        // it as the key of the result.
        CALLGRIND_DUMP_STATS_AT(name);
    }

    // Volatile, so that the compiler has to store each result and cannot drop the getter calls
    // being counted.
    volatile uint32_t g_Sink;

    // The child, run under callgrind with instrumentation off until each counted stretch.
    int CountInstructions()
    {
        // A small window is enough, because the child counts instructions and draws nothing. A
        // return of 1 lets the parent report that the child failed.
        if (!OpenDevice(16, 16))
            return 1;
        HContext context = g_Context;
        // The stretches come in pairs, the device's call and then its peer. main looks the results
        // up by these names, so a renamed one would be printed as a dash there.
        Count("front_end_get_width", [context] { g_Sink = GetWidth(context); });
        Count("adapter_get_width", [context] { g_Sink = OpenGLGetWidth(context); });
        // No buffers are asked for, so no pixels are filled and the count is that of the calls
        // alone.
        Count("front_end_clear", [context] { Clear(context, 0, 32, 64, 96, 255, 1.0f, 0); });
        Count("raw_clear", [] { RawClear(0); });
        Count("front_end_set_depth_mask", [context] { SetDepthMask(context, true); });
        Count("raw_depth_mask", [] { glDepthMask(GL_TRUE); });
        CloseDevice();
        return 0;
    }
#endif

    // Runs this program under callgrind and reads the instructions of each counted stretch.
    std::map<std::string, double> CountInChild(const char* self)
    {
        std::map<std::string, double> per_call;
        // Without valgrind the map stays empty. main still prints its rows, as dashes, because
        // looking up a missing name gives 0.
        if (system("command -v valgrind >/dev/null 2>&1") != 0)
            return per_call;
        // An array and not a pointer to a literal, because mkdtemp writes the directory's final
        // name over the X characters.
        char directory[] = "/tmp/qv_graphics_bench_XXXXXX";
        if (mkdtemp(directory) == 0)
            return per_call;
        std::string out = std::string(directory) + "/callgrind.out";
        // Instrumentation starts switched off, so opening the device is not counted; Count
        // switches it on around each stretch. The output file's name is also the stem of the
        // numbered dumps read below.
        std::string command = "valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=" + out + " " + self +
                              " " + CHILD_FLAG + " >/dev/null 2>&1";
        int status = system(command.c_str());
        if (status != 0)
        {
            fprintf(stderr, "callgrind child failed (%d)\n", status);
            return per_call;
        }
        // One file per dump: "<out>.<n>", each naming its trigger and the instructions it counted.
        for (int part = 1; part < 64; ++part)
        {
            std::ifstream file(out + "." + std::to_string(part));
            if (!file)
                break;
            std::string line;
            std::string trigger;
            double instructions = -1;
            while (std::getline(file, line))
            {
                // A match at position 0 means that the line starts with the text. A line ending in
                // raw_clear after this prefix gives that name as the trigger, and a summary or
                // totals line gives the instruction count after its first space.
                if (line.rfind("desc: Trigger: Client Request: ", 0) == 0)
                    trigger = line.substr(strlen("desc: Trigger: Client Request: "));
                else if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0)
                    instructions = atof(line.c_str() + line.find(' ') + 1);
            }
            // A dump without a trigger name, or without a count, belongs to no stretch and is
            // passed over.
            if (!trigger.empty() && instructions >= 0)
                per_call[trigger] = instructions / COUNTED_CALLS;
        }
        std::string cleanup = std::string("rm -rf ") + directory;
        if (system(cleanup.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", directory);
        return per_call;
    }

    // Turns both kinds of figure into the device's cost over its peer's. Times and instruction
    // counts are divided as they are; rates are turned round, so 500 against 1000 frames per
    // second gives 2. A ratio above 1 means that the device costs more. A figure of 0 or less
    // counts as not measured.
    void PrintRow(const char* what, const char* unit, double ours, double peer, bool lower_is_better)
    {
        if (ours <= 0 || peer <= 0)
        {
            printf("%-44s %10s %10s %-6s  -\n", what, "-", "-", unit);
            return;
        }
        double ratio = lower_is_better ? ours / peer : peer / ours;
        printf("%-44s %10.3f %10.3f %-6s  %.4g\n", what, ours, peer, unit, ratio);
    }
}

int main(int argc, char** argv)
{
#ifdef QV_HAVE_CALLGRIND
    // Tested before anything else, so that the child starts no display of its own and runs no
    // benchmarks.
    if (argc > 1 && strcmp(argv[1], CHILD_FLAG) == 0)
        return CountInstructions();
#endif

    qvTest::TestDisplay display;
    qvTest::TestDisplayParams display_params;
    display_params.m_Width = FRAME_WIDTH;
    display_params.m_Height = FRAME_HEIGHT;
    // The private display has to be running before OpenDevice can open a window on it.
    if (!display.Start(display_params))
    {
        fprintf(stderr, "no display: %s\n", display.Error().c_str());
        return 1;
    }
    if (!OpenDevice(FRAME_WIDTH, FRAME_HEIGHT))
    {
        fprintf(stderr, "could not open the OpenGL device\n");
        return 1;
    }

    if (!MakeQuadScene())
    {
        fprintf(stderr, "could not build the quad scene\n");
        return 1;
    }
    g_UploadPixels.assign((size_t)UPLOAD_SIZE * UPLOAD_SIZE * 4, 0x5a);

    // This reads the library's own options from the command line. A benchmark left out by a filter
    // leaves its results at 0, and the table shows dashes for it.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DeleteQuadScene();
    CloseDevice();

    // Runs after the device is closed, so the parent's window and context are gone while the child
    // counts. The display object lives until main returns.
    std::map<std::string, double> instructions = CountInChild(argv[0]);
    printf("\n%-44s %10s %10s %-6s  %s\n", "", "device", "peer", "", "ratio (device cost / peer cost)");
    PrintRow("GetWidth vs adapter function", "instr", instructions["front_end_get_width"],
             instructions["adapter_get_width"], true);
    PrintRow("Clear (no buffers) vs 4 GL calls", "instr", instructions["front_end_clear"], instructions["raw_clear"],
             true);
    PrintRow("Clear + Flip vs glClear + glXSwapBuffers", "fps", g_FrontEndFps, g_RawFps, false);
    PrintRow("Clear + Flip vs glClear + glfwSwapBuffers", "fps", g_FrontEndFps, g_WindowLayerFps, false);
    PrintRow("SetDepthMask vs glDepthMask", "instr", instructions["front_end_set_depth_mask"],
             instructions["raw_depth_mask"], true);
    PrintRow("textured quad draws, a uniform each", "draw/s", g_DeviceDrawsPerSecond, g_RawDrawsPerSecond, false);
    PrintRow("4096^2 RGBA SetTexture vs glTexImage2D", "ms", g_SyncUploadMs, g_RawUploadMs, true);
    PrintRow("4096^2 SetTextureAsync done vs glTexImage2D", "ms", g_AsyncUploadMs, g_RawUploadMs, true);
    PrintRow("  its main-thread part vs glTexImage2D", "ms", g_AsyncEnqueueMs, g_RawUploadMs, true);
    PrintRow("render-target resize vs its GL calls", "us", g_DeviceResizeUs, g_RawResizeUs, true);
    printf("GL names stable over %u resizes: %s\n", RESIZES, g_NamesStable ? "yes" : "NO");
    printf("asynchronous uploads ran on the upload worker: %s\n", g_AsyncWorkerRan ? "yes" : "NO (synchronous fallback)");
    // An empty map means that no stretch was read, which explains the dashes in the instruction
    // rows above.
    if (instructions.empty())
        printf("(instruction counts need valgrind)\n");
    return 0;
}
