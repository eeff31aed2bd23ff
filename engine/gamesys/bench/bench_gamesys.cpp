// The game systems' hot paths against their floors:
// - shader-constant sets on 1,000 components' override sets, to the value each already holds and
//   to a new one, against hashing the same bytes with qvHashUpdateBuffer32 (the floor: a set must
//   at least hash what it stores to tell a change);
// - loading a 2048 x 2048 RGBA texture with its twelve levels through the factory (main thread,
//   until post-create has seen the worker's uploads finish) against its floor: reading the file
//   into a new buffer, decoding it (qvQDF::LoadMessage of the texture_image) and uploading the
//   message's levels with glTexImage2D on the main thread, waiting for them (glFinish), and
//   freeing both; and against the glTexImage2D calls alone;
// - the same load once a frame (the factory's update between loads);
// - replacing that texture (a recreate, which blocks until the new upload is done) against the
//   same raw upload: it is woken by the upload's end, so the ratio stays near the load's instead
//   of growing by a fixed sleep.
// Under one private Xvfb (Mesa llvmpipe). The table at the end gives the ratios.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <gamesys/gamesys.h>
#include <graphics/graphics.h>
#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/display.h>
#include <qvtest/wire.h>
#include <render/render.h>
#include <resource/resource.h>

#include "components/comp_private.h"
#include "graphics/proto/graphics_qdf.h"

namespace
{
    // Every constant benchmark makes one pass over this many components per iteration, so the
    // times in the table are for 1,000 sets, not for one.
    const uint32_t COMPONENT_COUNT = 1000;
    // The side is a power of two, so halving it ends exactly at 1: 2048, 1024 and so on down to 1
    // make twelve levels. MakeTexture writes the file with this side and BM_RawTexImage2D starts
    // its uploads from it, so both depend on the one value.
    const uint32_t TEXTURE_SIZE = 2048;

    // Filled by TableReporter and read by main once the runs are over. The key is the benchmark's
    // function name, and the value is in the unit that benchmark was registered with, so the units
    // in main's rows must agree with the registrations.
    std::map<std::string, double> g_Times;

    // Render constants ---------------------------------------------------------------------------

    struct Components
    {
        // Gives every set its first value before any timing: set i holds the vector built from i.
        // BM_SetSameConstant relies on this, since even its first pass must find an equal value
        // already stored.
        Components()
        {
            for (uint32_t i = 0; i < COMPONENT_COUNT; ++i)
            {
                m_Sets.push_back(qvGameSystem::CreateRenderConstants());
                qvVMath::Vector4 value((float)i);
                qvGameSystem::SetRenderConstantValues(m_Sets.back(), TINT, &value, 1);
            }
        }
        // The object owns its sets and destroys each one once. Each benchmark builds its own
        // Components, so no set carries values over from one run to the next.
        ~Components()
        {
            for (qvGameSystem::HComponentRenderConstants set : m_Sets)
                qvGameSystem::DestroyRenderConstants(set);
        }
        // Hashed once when the object is built, so the timed loops pass a ready hash and never pay
        // for hashing the string. Member initialisers run before the constructor's body, which
        // already uses it.
        const qvHashId TINT = qvHashString64("tint");
        std::vector<qvGameSystem::HComponentRenderConstants> m_Sets;
    };

    // Measures a set that changes nothing: for component 7 each pass builds the vector from 7
    // again, which is what the constructor stored.
    void BM_SetSameConstant(benchmark::State& state)
    {
        Components components;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < COMPONENT_COUNT; ++i)
            {
                qvVMath::Vector4 value((float)i);
                qvGameSystem::SetRenderConstantValues(components.m_Sets[i], components.TINT, &value, 1);
            }
        }
        // Reading a result that depends on the sets keeps their work observable to the optimiser.
        benchmark::DoNotOptimize(qvGameSystem::AreRenderConstantsUpdated(components.m_Sets[0]));
    }

    void BM_SetNewConstant(benchmark::State& state)
    {
        Components components;
        float offset = 0.0f;
        for (auto _ : state)
        {
            // The offset grows once a pass, so no component is given the value it holds. Component
            // 7 starts at 7 and then gets 8, 9, 10 and so on. Without the step, every pass after
            // the first would measure the same-value case.
            offset += 1.0f;
            for (uint32_t i = 0; i < COMPONENT_COUNT; ++i)
            {
                qvVMath::Vector4 value((float)i + offset);
                qvGameSystem::SetRenderConstantValues(components.m_Sets[i], components.TINT, &value, 1);
            }
        }
        benchmark::DoNotOptimize(qvGameSystem::AreRenderConstantsUpdated(components.m_Sets[0]));
    }

    // The bytes a set hashes for one constant: its name hash, then its value.
    void BM_HashConstantBytes(benchmark::State& state)
    {
        const qvHashId tint = qvHashString64("tint");
        // Adding up the hashes makes each one count towards a value that is used after the loop,
        // so none can be optimised away.
        uint32_t sink = 0;
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < COMPONENT_COUNT; ++i)
            {
                // Building the vector inside the loop costs the same here as in the two set
                // benchmarks, so it does not tilt the ratio.
                qvVMath::Vector4 value((float)i);
                qvHashState32 hash;
                qvHashInit32(&hash, false);
                qvHashUpdateBuffer32(&hash, &tint, sizeof(tint));
                qvHashUpdateBuffer32(&hash, &value, sizeof(value));
                sink += qvHashFinal32(&hash);
            }
        }
        benchmark::DoNotOptimize(sink);
    }

    // These three need no display, so they are registered statically and run even when the
    // textures cannot be measured. Their unit is the "us" of the table's first two rows.
    BENCHMARK(BM_SetSameConstant)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_SetNewConstant)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_HashConstantBytes)->Unit(benchmark::kMicrosecond);

    // Textures -------------------------------------------------------------------------------------

    struct Device
    {
        // The handles start at 0, which is how CloseDevice knows how far OpenDevice came.
        qvGraphics::HContext     m_Graphics = 0;
        qvRender::HRenderContext m_Render = 0;
        qvResource::HFactory     m_Factory = 0;
        std::string              m_Dir;
        // The twelve levels of the image, largest first.
        std::vector<std::vector<uint8_t>> m_Levels;
    };
    Device g_Device;

    // A 2048 x 2048 RGBA texture_image with every level (noise, so nothing compresses away).
    std::vector<uint8_t> MakeTexture()
    {
        // Builds the file's bytes and, as a side effect, appends each level to g_Device.m_Levels
        // for BM_RawTexImage2D. It must run once only, because a second call would append the
        // twelve levels again.
        std::vector<uint8_t> data;
        qvTest::Wire image;
        image.Field(1, TEXTURE_SIZE).Field(2, TEXTURE_SIZE).Field(3, TEXTURE_SIZE).Field(4, TEXTURE_SIZE).Field(5, 2);
        // A fixed seed gives the same bytes on every run, so the times of two runs are for the
        // same data.
        uint32_t seed = 44;
        for (uint32_t size = TEXTURE_SIZE;; size /= 2)
        {
            std::vector<uint8_t> level((size_t)size * size * 4);
            for (uint8_t& byte : level)
            {
                seed = seed * 1664525u + 1013904223u;
                byte = (uint8_t)(seed >> 24);
            }
            // The offset is taken before the level is appended, so it is where that level starts.
            // Level 0 has offset 0 and 16,777,216 bytes, level 1 starts at 16,777,216 with
            // 4,194,304 bytes, and level 2 starts at 20,971,520.
            image.Field(6, data.size()).Field(7, level.size());
            data.insert(data.end(), level.begin(), level.end());
            g_Device.m_Levels.push_back(level);
            // The test comes after the level is stored, so the 1 x 1 level of four bytes is kept.
            // A loop condition of size > 1 would drop it.
            if (size == 1)
                break;
        }
        // All levels go in as one block of 22,369,620 bytes, which the offsets above index.
        image.Bytes(8, data);
        qvTest::Wire texture;
        texture.Message(1, image).Field(2, 1).Field(3, 1);
        return texture.m_Bytes;
    }

    // Builds the device in the order its parts need each other: graphics, window, render context,
    // texture file, factory, resource types. It stops at the first failure and leaves what it made
    // in g_Device, where CloseDevice finds it.
    bool OpenDevice()
    {
        if (!qvGraphics::Initialize())
            return false;
        qvGraphics::ContextParams params;
        g_Device.m_Graphics = qvGraphics::NewContext(&params);
        if (g_Device.m_Graphics == 0)
            return false;
        qvGraphics::WindowParams window;
        window.m_Width = 64;
        window.m_Height = 64;
        window.m_Samples = 0;
        window.m_Title = "gamesys bench";
        if (qvGraphics::OpenWindow(g_Device.m_Graphics, &window) != qvGraphics::OPEN_WINDOW_OK)
            return false;
        qvRender::RenderContextParams render_params;
        // The benchmarks here load textures and draw nothing, so a small capacity is enough.
        render_params.m_MaxRenderObjects = 16;
        g_Device.m_Render = qvRender::NewRenderContext(g_Device.m_Graphics, render_params);

        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/qv_gamesys_bench_XXXXXX";
        if (!mkdtemp(dir))
            return false;
        // Stored before the file is written, so that CloseDevice removes the directory even if a
        // later step fails.
        g_Device.m_Dir = dir;
        std::vector<uint8_t> bytes = MakeTexture();
        FILE* file = fopen((g_Device.m_Dir + "/big.texturec").c_str(), "wb");
        if (file == 0)
            return false;
        bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose comes first in the condition so that the file is closed whether or not the write
        // was complete. Its result counts too, since buffered bytes may only fail to reach the
        // disk at this point.
        if (fclose(file) != 0 || !written)
            return false;
        qvResource::NewFactoryParams factory_params;
        factory_params.m_Flags = qvResource::FACTORY_FLAG_RELOAD;
        // The directory is the factory's root, so the resource path "/big.texturec" names the file
        // just written.
        g_Device.m_Factory = qvResource::NewFactory(&factory_params, ("file:" + g_Device.m_Dir).c_str());
        if (g_Device.m_Factory == 0)
            return false;
        qvGameSystem::PhysicsContext physics = {};
        return qvGameSystem::RegisterResourceTypes(g_Device.m_Factory, g_Device.m_Render, 0, &physics) ==
               qvResource::RESULT_OK;
    }

    // Takes the parts down in the reverse of their creation: the factory goes first, because its
    // resource types were registered with the render context, and that context goes before the
    // graphics context it was made from. The checks let it run after an OpenDevice that stopped
    // half way.
    void CloseDevice()
    {
        if (g_Device.m_Factory)
            qvResource::DeleteFactory(g_Device.m_Factory);
        if (g_Device.m_Render)
            qvRender::DeleteRenderContext(g_Device.m_Render, 0);
        if (g_Device.m_Graphics)
        {
            qvGraphics::CloseWindow(g_Device.m_Graphics);
            qvGraphics::DeleteContext(g_Device.m_Graphics);
        }
        qvGraphics::Finalize();
        if (!g_Device.m_Dir.empty())
        {
            std::string command = "rm -rf " + g_Device.m_Dir;
            if (system(command.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", g_Device.m_Dir.c_str());
        }
    }

    // Loads of the texture, the factory's per-frame update between them when each_frame.
    void TimeTextureLoads(benchmark::State& state, bool each_frame)
    {
        // Only the Get is on the clock. Release and the factory's update run while it is paused,
        // so the two load benchmarks time the same call and differ only in whether an update came
        // before it.
        for (auto _ : state)
        {
            void* texture = 0;
            if (qvResource::Get(g_Device.m_Factory, "/big.texturec", &texture) != qvResource::RESULT_OK)
            {
                // SkipWithError marks the run as failed but does not leave the loop, so the return
                // is needed.
                state.SkipWithError("the texture did not load");
                return;
            }
            state.PauseTiming();
            // The reference is given up in each iteration, so that the next Get has to load the
            // texture again and does not find it held.
            qvResource::Release(g_Device.m_Factory, texture);
            // Waits for GL work still queued, such as the texture's removal, which would otherwise
            // be charged to the next load.
            glFinish();
            if (each_frame)
                qvResource::UpdateFactory(g_Device.m_Factory);
            state.ResumeTiming();
        }
    }

    void BM_TextureLoad(benchmark::State& state)
    {
        TimeTextureLoads(state, false);
    }

    void BM_TextureLoadEachFrame(benchmark::State& state)
    {
        TimeTextureLoads(state, true);
    }

    // One reference is held across the whole loop, so the resource stays loaded and each reload
    // has a texture to replace.
    void BM_TextureRecreate(benchmark::State& state)
    {
        void* texture = 0;
        if (qvResource::Get(g_Device.m_Factory, "/big.texturec", &texture) != qvResource::RESULT_OK)
        {
            state.SkipWithError("the texture did not load");
            return;
        }
        for (auto _ : state)
        {
            if (qvResource::ReloadResource(g_Device.m_Factory, "/big.texturec", 0) != qvResource::RESULT_OK)
            {
                state.SkipWithError("the texture did not reload");
                // Leaves the loop without returning, so that the reference taken above is still
                // released.
                break;
            }
        }
        qvResource::Release(g_Device.m_Factory, texture);
    }

    // The load's floor: what any load of the file must do, on the main thread.
    void BM_DecodeAndTexImage2D(benchmark::State& state)
    {
        // Goes around the factory and opens by its full path the same file that the factory loads.
        std::string path = g_Device.m_Dir + "/big.texturec";
        for (auto _ : state)
        {
            uint32_t size = 0;
            if (qvSys::GetFileSize(path.c_str(), &size) != qvSys::RESULT_OK)
            {
                state.SkipWithError("the texture file is gone");
                return;
            }
            uint8_t* bytes = (uint8_t*)malloc(size);
            uint32_t read = 0;
            void* message = 0;
            // The order matters: the message is decoded only after a successful read, and from the
            // count of bytes really read. On either failure the buffer is freed before the
            // benchmark gives up.
            if (qvSys::LoadFile(path.c_str(), bytes, size, &read) != qvSys::RESULT_OK ||
                qvQDF::LoadMessage(bytes, read, qvGraphicsQDF::TextureImage::m_QDFDescriptor, &message) !=
                    qvQDF::RESULT_OK)
            {
                free(bytes);
                state.SkipWithError("the texture file did not decode");
                return;
            }
            // This is a reference into the decoded message, so the message can be freed only after
            // the last level has been uploaded.
            const qvGraphicsQDF::Image& image = ((qvGraphicsQDF::TextureImage*)message)->m_Alternatives.m_Data[0];
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            uint32_t side = image.m_Width;
            // Each level's pixels start at its stored offset in the one data block. One side
            // serves as width and height because MakeTexture writes a square image, and it stops
            // at 1 so that it never becomes 0.
            for (uint32_t level = 0; level < image.m_MipMapOffset.m_Count; ++level, side = side > 1 ? side / 2 : 1)
                glTexImage2D(GL_TEXTURE_2D, (GLint)level, GL_RGBA, (GLsizei)side, (GLsizei)side, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, image.m_Data.m_Data + image.m_MipMapOffset.m_Data[level]);
            // The wait is inside the clock, because GL may return from the uploads before the work
            // is done. The two frees below are timed as well, being part of the floor.
            glFinish();
            qvQDF::FreeMessage(message);
            free(bytes);
            state.PauseTiming();
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &name);
            state.ResumeTiming();
        }
    }

    // The same levels straight into a texture on the main thread.
    void BM_RawTexImage2D(benchmark::State& state)
    {
        // Uses the levels MakeTexture left in memory, so there is no file, decoding or allocation
        // of pixels in this time.
        for (auto _ : state)
        {
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            uint32_t size = TEXTURE_SIZE;
            for (uint32_t level = 0; level < g_Device.m_Levels.size(); ++level, size = size > 1 ? size / 2 : 1)
                glTexImage2D(GL_TEXTURE_2D, (GLint)level, GL_RGBA, (GLsizei)size, (GLsizei)size, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, g_Device.m_Levels[level].data());
            glFinish();
            state.PauseTiming();
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &name);
            state.ResumeTiming();
        }
    }

    void RegisterTextureBenchmarks()
    {
        // Wall time is used because part of a load happens on a worker thread, which the main
        // thread's CPU time would miss. MinTime also adds a suffix to the reported name, which
        // TableReporter cuts off.
        for (auto* bench : {benchmark::RegisterBenchmark("BM_TextureLoad", BM_TextureLoad),
                            benchmark::RegisterBenchmark("BM_TextureLoadEachFrame", BM_TextureLoadEachFrame),
                            benchmark::RegisterBenchmark("BM_TextureRecreate", BM_TextureRecreate),
                            benchmark::RegisterBenchmark("BM_DecodeAndTexImage2D", BM_DecodeAndTexImage2D),
                            benchmark::RegisterBenchmark("BM_RawTexImage2D", BM_RawTexImage2D)})
            bench->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
    }

    void PrintRow(const char* what, const char* unit, double ours, double floor)
    {
        // A benchmark that was filtered out or failed leaves no time, and looking it up in g_Times
        // gives 0. Such a row is printed with dashes, which also keeps the division below from a
        // zero floor.
        if (ours <= 0 || floor <= 0)
        {
            printf("%-48s %12s %12s %-4s  -\n", what, "-", "-", unit);
            return;
        }
        printf("%-48s %12.2f %12.2f %-4s  %.3f\n", what, ours, floor, unit, ours / floor);
    }
}

// Keeps the mean time of every run for the table.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            std::string name = run.benchmark_name();
            // The name is cut at its first slash, so "BM_TextureLoad/min_time:2.000/real_time" is
            // stored as "BM_TextureLoad". A name without a slash is kept whole, because find then
            // returns npos.
            g_Times[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
        }
        // The base class still prints the usual console lines.
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    // Mesa's llvmpipe reads this when it starts, so it is set before any GL context exists. With 0
    // it uses no rasteriser threads of its own. The last argument keeps a value already set in the
    // environment.
    setenv("LP_NUM_THREADS", "0", 0);
    // As in the player: the reloads' INFO lines go to listeners only.
    qvLib::SetDebugMode(false);
    qvTest::TestDisplay display;
    const bool has_display = display.Start();
    if (!has_display)
        fprintf(stderr, "no display (%s): textures are not measured\n", display.Error().c_str());
    // OpenDevice is not tried without a display. The texture benchmarks are registered only if it
    // succeeds, so otherwise the constants are still measured and the texture rows show dashes.
    const bool device = has_display && OpenDevice();
    if (device)
        RegisterTextureBenchmarks();
    else if (has_display)
        fprintf(stderr, "could not open the OpenGL device: textures are not measured\n");

    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Tests the display and not the device, so a device that opened only in part is also taken
    // down. It comes before display goes out of scope, while the window's server is still running.
    if (has_display)
        CloseDevice();

    printf("\n%-48s %12s %12s %-4s  %s\n", "", "gamesys", "floor", "", "ratio (gamesys / floor, time)");
    PrintRow("1,000 same-value constant sets vs hashing them", "us", g_Times["BM_SetSameConstant"],
             g_Times["BM_HashConstantBytes"]);
    PrintRow("1,000 new-value constant sets vs hashing them", "us", g_Times["BM_SetNewConstant"],
             g_Times["BM_HashConstantBytes"]);
    PrintRow("2048^2 mipmapped texture load vs read+decode+upload", "ms", g_Times["BM_TextureLoad"],
             g_Times["BM_DecodeAndTexImage2D"]);
    PrintRow("2048^2 texture load, one a frame, vs the same", "ms", g_Times["BM_TextureLoadEachFrame"],
             g_Times["BM_DecodeAndTexImage2D"]);
    PrintRow("2048^2 mipmapped texture recreate vs the same", "ms", g_Times["BM_TextureRecreate"],
             g_Times["BM_DecodeAndTexImage2D"]);
    PrintRow("2048^2 mipmapped texture load vs glTexImage2D", "ms", g_Times["BM_TextureLoad"],
             g_Times["BM_RawTexImage2D"]);
    PrintRow("2048^2 mipmapped texture recreate vs glTexImage2D", "ms", g_Times["BM_TextureRecreate"],
             g_Times["BM_RawTexImage2D"]);
    return 0;
}
