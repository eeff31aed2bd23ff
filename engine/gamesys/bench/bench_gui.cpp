// The gui component's frame against its floor, under one private Xvfb (Mesa llvmpipe):
// - a collection with one gui component of 2,000 nodes (1,000 boxes, 879 pies of 32 perimeter
//   vertices, 120 texts of three glyphs, one particle effect in its steady state): the whole
//   frame as the engine runs it (the update pass, the render pass into the render list, the draw,
//   the end of the frame), in microseconds and in vertices written per millisecond;
// - the floor: a plain loop writing as many 36-byte vertices into an array and one glBufferData
//   of them, which every frame must at least do;
// - the same nodes with their types interleaved (a render object per node) and grouped (one per
//   type), with the render objects each makes;
// - heap calls during one steady frame, which should be none.
// The update and render passes are timed frame by frame with a run of the floor after each frame,
// and the ratio is that of the two medians: on a shared machine a busy moment then slows both.
// Both scenes must draw the same: the fragments each frame draws (GL_SAMPLES_PASSED) and the
// warnings and errors logged while measuring are printed with the table, so a frame that drops
// draws cannot pass for a fast one.
// The table at the end gives the ratios.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <gamesys/gamesys.h>
#include <graphics/graphics.h>
#include <gui/gui.h>
#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/log.h>
#include <qvtest/display.h>
#include <qvtest/heap_count.h>
#include <render/render.h>
#include <resource/resource.h>
#include <script/script.h>

#include "components/comp_gui.h"
#include "gui_particle_standin.h"

namespace
{
    // The window, the gui's physical and project sizes and the projection all use this value, so
    // one gui unit covers one pixel. Changing only one of them would scale the scene and change
    // the fragments drawn.
    const uint32_t WINDOW_SIZE = 1024;

    // Mean times from the library's own clock, in microseconds, keyed by benchmark name with the
    // scene, such as "BM_GuiFrame/grouped".
    std::map<std::string, double> g_Times;
    // Figures BM_GuiFrame measures itself, keyed by scene and figure. Runs that draw put ".drawn"
    // in between, so "interleaved.heap" is for the passes alone and "interleaved.drawn.heap" for
    // the whole frame.
    std::map<std::string, double> g_Counters;

    // The engine's contexts, as start-up makes them, for one gui scene.
    struct GuiBenchWorld
    {
        // The handles start at 0, so that CloseWorld can tell which parts were made.
        qvGraphics::HContext             m_Graphics = 0;
        qvRender::HRenderContext         m_Render = 0;
        qvResource::HFactory             m_Factory = 0;
        qvGameObject::HRegister          m_Register = 0;
        qvScript::HContext               m_Script = 0;
        qvGui::HContext                  m_Gui = 0;
        qvGameObject::ScriptContexts     m_ScriptContexts;
        // Kept here and not in OpenWorld, because CloseWorld has to hand the same map to
        // DeregisterTypes.
        qvHashTable<uint64_t, void*>     m_ResourceContexts;
        qvGameObject::ComponentTypeCreateCtx m_CreateContext;
        // The collection and the gui world in it belong to one benchmark call: LoadScene sets them
        // and UnloadScene clears them. Everything above lasts for the whole program.
        qvGameObject::HCollection        m_Collection = 0;
        qvGameSystem::GuiWorld*          m_World = 0;
        bool                             m_Ready = false;
    };

    GuiBenchWorld g_World;

    // Warnings and errors logged since the counter was last read.
    uint32_t g_LoggedProblems = 0;
    // A copy of the first line's text. It is not cleared when BM_GuiFrame sets the count to 0, so
    // it means something only while the count is above 0.
    std::string g_FirstProblem;

    void CountProblems(qvLog::Severity severity, const char* domain, const char* line)
    {
        (void)domain;
        if (severity < qvLog::LOG_SEVERITY_WARNING)
            return;
        // The count is compared before it goes up, so only the first problem after a reset stores
        // its text.
        if (g_LoggedProblems++ == 0)
            g_FirstProblem = line;
    }

    // The fragments one drawn frame produces.
    uint32_t FragmentsDrawn();

    // Makes the contexts in the order they depend on each other and returns false at the first
    // failure, leaving the finished parts in g_World for CloseWorld. The resource types are
    // registered after the contexts they are given, and the component types after those.
    bool OpenWorld()
    {
        GuiBenchWorld& w = g_World;
        qvQDF::RegisterAllTypes();
        if (!qvGraphics::Initialize())
            return false;
        qvGraphics::ContextParams params;
        w.m_Graphics = qvGraphics::NewContext(&params);
        if (w.m_Graphics == 0)
            return false;
        qvGraphics::WindowParams window;
        window.m_Width = WINDOW_SIZE;
        window.m_Height = WINDOW_SIZE;
        window.m_Samples = 0;
        window.m_Title = "gui bench";
        if (qvGraphics::OpenWindow(w.m_Graphics, &window) != qvGraphics::OPEN_WINDOW_OK)
            return false;
        qvRender::RenderContextParams render_params;
        // The interleaved scene needs about one render object for each of its 2,000 nodes, so the
        // capacity must stay above that or draws would be lost.
        render_params.m_MaxRenderObjects = 4096;
        render_params.m_MaxCharacters = 8192;
        w.m_Render = qvRender::NewRenderContext(w.m_Graphics, render_params);

        qvResource::NewFactoryParams factory_params;
        // GUI_BENCH_DATA has to be a string literal, since it is joined to "file:" at compile
        // time. It is the root that LoadScene's paths start from.
        w.m_Factory = qvResource::NewFactory(&factory_params, "file:" GUI_BENCH_DATA);
        if (w.m_Factory == 0)
            return false;
        w.m_Register = qvGameObject::NewRegister();
        w.m_Script = qvScript::NewContext(0, w.m_Factory, true);
        qvScript::Initialize(w.m_Script);
        qvGameObject::InitializeScript(w.m_Register, w.m_Script);
        w.m_ScriptContexts.SetCapacity(1);
        w.m_ScriptContexts.Push(w.m_Script);

        qvGui::NewContextParams gui_params;
        gui_params.m_ScriptContext = w.m_Script;
        gui_params.m_GetURLCallback = qvGameSystem::GuiGetURLCallback;
        gui_params.m_GetUserDataCallback = qvGameSystem::GuiGetUserDataCallback;
        gui_params.m_ResolvePathCallback = qvGameSystem::GuiResolvePathCallback;
        gui_params.m_GetTextMetricsCallback = qvGameSystem::GuiGetTextMetricsCallback;
        // Equal physical and project sizes leave the gui nothing to scale.
        gui_params.m_PhysicalWidth = gui_params.m_DefaultProjectWidth = WINDOW_SIZE;
        gui_params.m_PhysicalHeight = gui_params.m_DefaultProjectHeight = WINDOW_SIZE;
        w.m_Gui = qvGui::NewContext(gui_params);

        w.m_ResourceContexts.SetCapacity(8, 8);
        // Each key is the hash of a resource type's name and each value the context for that type.
        // Most are handles, but "luac" gets the address of the array of script contexts, so that
        // array must live as long as the map.
        w.m_ResourceContexts.Put(qvHashString64("goc"), w.m_Register);
        w.m_ResourceContexts.Put(qvHashString64("collectionc"), w.m_Register);
        w.m_ResourceContexts.Put(qvHashString64("scriptc"), w.m_Script);
        w.m_ResourceContexts.Put(qvHashString64("luac"), &w.m_ScriptContexts);
        w.m_ResourceContexts.Put(qvHashString64("guic"), w.m_Gui);
        w.m_ResourceContexts.Put(qvHashString64("gui_scriptc"), w.m_Script);
        if (qvResource::RegisterTypes(w.m_Factory, &w.m_ResourceContexts) != qvResource::RESULT_OK)
            return false;
        qvGameSystem::PhysicsContext physics = {};
        if (qvGameSystem::RegisterResourceTypes(w.m_Factory, w.m_Render, 0, &physics) != qvResource::RESULT_OK)
            return false;
        if (qvGameSystemTest::RegisterParticleStandIn(w.m_Factory) != qvResource::RESULT_OK)
            return false;
        w.m_CreateContext.m_Config = 0;
        w.m_CreateContext.m_Factory = w.m_Factory;
        w.m_CreateContext.m_Register = w.m_Register;
        w.m_CreateContext.m_Script = w.m_Script;
        // A second map, this time for the component types. It must be complete before
        // CreateRegisteredComponentTypes is called with it below.
        w.m_CreateContext.m_Contexts.SetCapacity(3, 8);
        w.m_CreateContext.m_Contexts.Put(qvHashString64("graphics"), w.m_Graphics);
        w.m_CreateContext.m_Contexts.Put(qvHashString64("render"), w.m_Render);
        w.m_CreateContext.m_Contexts.Put(qvHashString64("guic"), w.m_Gui);
        w.m_CreateContext.m_Contexts.Put(qvHashString64("gui_scriptc"), w.m_Script);
        if (qvGameObject::CreateRegisteredComponentTypes(&w.m_CreateContext) != qvGameObject::RESULT_OK)
            return false;
        qvGameObject::SortComponentTypes(w.m_Register);
        // Maps 0 to 1024 on both axes to the whole window, with the origin at the lower left and
        // room for depths from -10 to 10.
        qvRender::SetProjectionMatrix(w.m_Render, qvVMath::Matrix4Orthographic(0.0f, (float)WINDOW_SIZE, 0.0f,
                                                                                (float)WINDOW_SIZE, -10.0f, 10.0f));
        w.m_Ready = true;
        return true;
    }

    // The order follows who uses whom. Component types go while their contexts still exist, and
    // resource types are deregistered before the gui and script contexts they were given. The gui
    // context needs the script context for its own deletion, the script context was made with the
    // factory, and the render context with the graphics context.
    void CloseWorld()
    {
        GuiBenchWorld& w = g_World;
        if (w.m_Register)
        {
            qvGameObject::DestroyRegisteredComponentTypes(&w.m_CreateContext);
            qvGameObject::DeleteRegister(w.m_Register);
        }
        if (w.m_Factory)
            qvResource::DeregisterTypes(w.m_Factory, &w.m_ResourceContexts);
        if (w.m_Gui)
            qvGui::DeleteContext(w.m_Gui, w.m_Script);
        if (w.m_Script)
        {
            qvScript::Finalize(w.m_Script);
            qvScript::DeleteContext(w.m_Script);
        }
        if (w.m_Factory)
            qvResource::DeleteFactory(w.m_Factory);
        if (w.m_Render)
            qvRender::DeleteRenderContext(w.m_Render, 0);
        if (w.m_Graphics)
        {
            qvGraphics::CloseWindow(w.m_Graphics);
            qvGraphics::DeleteContext(w.m_Graphics);
        }
        qvGraphics::Finalize();
    }

    // One frame as the engine runs it; without draw, only the passes (what the gui writes and
    // uploads), not the driver's rasterising.
    void Frame(float dt, bool draw = true)
    {
        GuiBenchWorld& w = g_World;
        qvGameObject::UpdateContext update;
        update.m_DT = dt;
        // The update has to come before the render pass, which turns the updated state into
        // vertices and render objects.
        qvGameObject::Update(w.m_Collection, &update);
        qvRender::RenderListBegin(w.m_Render);
        qvGameObject::Render(w.m_Collection);
        qvRender::RenderListEnd(w.m_Render);
        // Drawing comes after the list is closed and before the render objects are cleared.
        if (draw)
            qvRender::DrawRenderList(w.m_Render, 0, 0);
        // Runs also when nothing is drawn, because the render pass adds its objects either way.
        // With about 2,000 objects a frame in the interleaved scene, the third uncleared frame
        // would pass the capacity of 4,096.
        qvRender::ClearRenderObjects(w.m_Render);
        qvGameObject::PostUpdate(w.m_Collection);
        if (draw)
            qvGraphics::Flip(w.m_Graphics);
    }

    // A collection with one component of the scene, its effect playing and past its start.
    bool LoadScene(const char* name)
    {
        // Creates a collection, spawns the scene's game object in it, starts its effect and then
        // runs 180 frames. Those frames are drawn in full, so one-time work in the passes and in
        // the driver is done before anything is measured.
        GuiBenchWorld& w = g_World;
        w.m_Collection = qvGameObject::NewCollection("gui_bench", w.m_Factory, w.m_Register, 16, 0);
        if (w.m_Collection == 0)
            return false;
        // The scene's name is also its file name: "grouped" loads "/grouped.goc" below the data
        // root.
        std::string path = std::string("/") + name + ".goc";
        void* prototype = 0;
        if (qvResource::Get(w.m_Factory, path.c_str(), &prototype) != qvResource::RESULT_OK)
            return false;
        qvGameObject::HInstance instance =
            qvGameObject::Spawn(w.m_Collection, (qvGameObject::HPrototype)prototype, path.c_str(),
                                qvHashString64("/bench"), 0, 0, qvVMath::Point3(0, 0, 0), qvVMath::Quat(0, 0, 0, 1),
                                qvVMath::Vector3(1, 1, 1));
        // The reference taken by Get is given back before the result of Spawn is checked, so it is
        // released in both cases.
        qvResource::Release(w.m_Factory, prototype);
        if (instance == 0)
            return false;
        uint32_t type_index = 0;
        uintptr_t user_data = 0;
        qvGameObject::GetComponentUserData(instance, qvHashString64("gui"), &type_index, &user_data);
        // The component's user data is the GuiComponent itself, which leads to the scene. The id
        // "gui" and the node id "fx" must match the data files.
        qvGui::HScene scene = ((qvGameSystem::GuiComponent*)user_data)->m_Scene;
        if (qvGui::PlayNodeParticlefx(scene, qvGui::GetNodeById(scene, "fx"), 0) != qvGui::RESULT_OK)
            return false;
        // The world holds the vertex buffer and the render objects whose sizes BM_GuiFrame reads
        // after each frame.
        w.m_World = (qvGameSystem::GuiWorld*)qvGameObject::GetWorld(
            w.m_Collection, qvGameObject::GetComponentTypeIndex(w.m_Collection, qvHashString64("guic")));
        // Three seconds: the effect's particles live two.
        for (uint32_t i = 0; i < 180; ++i)
            Frame(1.0f / 60.0f);
        return true;
    }

    // Deletes the collection and then runs the register's PostUpdate. The two pointers are cleared
    // because both end with the collection, and the next LoadScene sets them again.
    void UnloadScene()
    {
        qvGameObject::DeleteCollection(g_World.m_Collection);
        qvGameObject::PostUpdate(g_World.m_Register);
        g_World.m_Collection = 0;
        g_World.m_World = 0;
    }

    // The floor: as many vertices written by a plain loop, and uploaded once.
    struct VertexFloor
    {
        // The array is allocated once here, so Run writes into existing memory. A GL context must
        // be current, as the buffer is made at the same time.
        explicit VertexFloor(uint32_t count) : m_Vertices(count)
        {
            glGenBuffers(1, &m_Buffer);
        }
        ~VertexFloor()
        {
            // Lets uploads still in progress finish here, so that they do not slow whatever is
            // measured next.
            glFinish();
            glDeleteBuffers(1, &m_Buffer);
        }

        // One run writes the whole array and uploads it once, which is the least a frame with that
        // many vertices can do.
        void Run()
        {
            uint32_t count = (uint32_t)m_Vertices.size();
            for (uint32_t i = 0; i < count; ++i)
            {
                qvGameSystem::GuiVertex& v = m_Vertices[i];
                // The position comes from the index, so the vertices differ and the loop cannot
                // become a plain fill: vertex 2,050 gets x = 2 and y = 2. With three position, two
                // UV and four colour floats, each vertex is nine floats, or 36 bytes.
                v.m_Position[0] = (float)(i & 1023);
                v.m_Position[1] = (float)(i >> 10);
                v.m_Position[2] = 0.0f;
                v.m_UV[0] = 0.0f;
                v.m_UV[1] = 1.0f;
                v.m_Color[0] = v.m_Color[1] = v.m_Color[2] = v.m_Color[3] = 1.0f;
            }
            glBindBuffer(GL_ARRAY_BUFFER, m_Buffer);
            // Replaces the buffer's whole storage each time, so the driver may hand out new memory
            // and need not wait for the last upload to be used.
            glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(count * sizeof(qvGameSystem::GuiVertex)), m_Vertices.data(),
                         GL_STREAM_DRAW);
            // Unbinding leaves no buffer of the floor bound when the engine's next frame starts.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            benchmark::DoNotOptimize(m_Vertices.data());
        }

        std::vector<qvGameSystem::GuiVertex> m_Vertices;
        GLuint                               m_Buffer = 0;
    };

    // Takes a copy because sorting reorders the values. For an even count it returns the upper of
    // the two middle values, so 4, 1, 3, 2 gives 3. No values give 0, which PrintRow shows as
    // dashes.
    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // The update and render passes of a steady frame (draw false), or the whole frame with the
    // driver's drawing and the flip.
    void BM_GuiFrame(benchmark::State& state, const char* scene, bool draw)
    {
        // The library may call this function several times while it looks for an iteration count.
        // Each call loads and unloads its own scene, and the figures of the last call overwrite
        // the earlier ones in g_Counters.
        if (!LoadScene(scene))
        {
            state.SkipWithError("the scene did not load");
            return;
        }
        qvGameSystem::GuiWorld* world = g_World.m_World;
        // Set to 0 after the scene has loaded, so problems from loading and warming up do not
        // count against the measured frames.
        g_LoggedProblems = 0;
        // The last warm-up frame's vertex count gives the floor its size before the loop starts.
        uint32_t vertices = world->m_ClientVertexBuffer.Size();
        uint32_t objects = 0;
        // The passes alone get a run of the floor after every frame, outside the clock.
        VertexFloor floor(draw ? 1 : vertices);
        std::vector<double> frame_us;
        std::vector<double> floor_us;
        for (auto _ : state)
        {
            // This is the only frame on the library's clock. It gives the mean in g_Times, while
            // the medians come from the second frame below.
            Frame(1.0f / 60.0f, draw);
            vertices = world->m_ClientVertexBuffer.Size();
            objects = world->m_GuiRenderObjects.Size();
            if (!draw)
            {
                state.PauseTiming();
                auto start = std::chrono::steady_clock::now();
                // A second frame, timed by hand and followed at once by the floor, so that each
                // pair runs under nearly the same load on the machine. Every iteration without
                // drawing therefore runs two frames.
                Frame(1.0f / 60.0f, false);
                auto middle = std::chrono::steady_clock::now();
                floor.Run();
                auto end = std::chrono::steady_clock::now();
                // The samples are stored after the last clock reading, so a vector that has to
                // grow is not part of any measured time.
                frame_us.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
                floor_us.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
                state.ResumeTiming();
            }
        }
        // Ends the GL work left over from the loop before the heap calls are counted.
        glFinish();
        qvTest::HeapCallScope heap;
        Frame(1.0f / 60.0f, draw);
        // Read straight after the one frame, because the strings and map entries below allocate
        // memory themselves.
        uint64_t calls = heap.Calls();
        std::string key = std::string(scene) + (draw ? ".drawn" : "");
        if (draw)
        {
            // This draws one more frame, and the problem count is read only after it, so whatever
            // that frame logs is included.
            g_Counters[key + ".fragments"] = FragmentsDrawn();
            g_Counters[key + ".problems"] = g_LoggedProblems;
            if (g_LoggedProblems)
                fprintf(stderr, "%s: %u warnings or errors while measuring, the first: %s", scene, g_LoggedProblems,
                        g_FirstProblem.c_str());
        }
        state.counters["vertices"] = vertices;
        state.counters["render_objects"] = objects;
        state.counters["heap_calls"] = (double)calls;
        // The library divides a rate by the elapsed seconds, and the 1000 turns that into
        // milliseconds. For example, 50,000 vertices over 1,000 iterations in 2 seconds give
        // 25,000 vertices per ms.
        state.counters["vertices_per_ms"] =
            benchmark::Counter((double)vertices * state.iterations() / 1000.0, benchmark::Counter::kIsRate);
        if (!draw)
        {
            g_Counters[key + ".frame_median"] = Median(frame_us);
            g_Counters[key + ".floor_median"] = Median(floor_us);
        }
        g_Counters[key + ".vertices"] = vertices;
        g_Counters[key + ".objects"] = objects;
        g_Counters[key + ".heap"] = (double)calls;
        // Unloading comes last, since the heap count and the fragment query both run frames on the
        // collection.
        UnloadScene();
    }

    // Counts the samples that pass the depth and stencil tests during one whole frame. The window
    // is opened with 0 extra samples, so a sample stands for a fragment. A scene must be loaded,
    // and the call moves it on by one frame.
    uint32_t FragmentsDrawn()
    {
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_SAMPLES_PASSED, query);
        Frame(1.0f / 60.0f, true);
        glEndQuery(GL_SAMPLES_PASSED);
        GLuint fragments = 0;
        // Asking for GL_QUERY_RESULT waits until the GPU's count is ready, so no polling is
        // needed.
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &fragments);
        glDeleteQueries(1, &query);
        return fragments;
    }

    void BM_VertexFloor(benchmark::State& state)
    {
        // The count comes from the interleaved passes, so that benchmark must have run before this
        // one. If a filter left it out, the lookup gives 0 and the floor is skipped.
        uint32_t count = (uint32_t)g_Counters["interleaved.vertices"];
        if (count == 0)
        {
            state.SkipWithError("no vertex count to match");
            return;
        }
        VertexFloor floor(count);
        for (auto _ : state)
            floor.Run();
        // Calculated as in BM_GuiFrame, so the two rates can be compared directly.
        state.counters["vertices_per_ms"] =
            benchmark::Counter((double)count * state.iterations() / 1000.0, benchmark::Counter::kIsRate);
    }

    void RegisterBenchmarks()
    {
        // The list's order is the order of the runs, and BM_VertexFloor must stay behind
        // BM_GuiPasses/interleaved, whose vertex count it reads. The scene name and the draw flag
        // are passed on to BM_GuiFrame after the state.
        for (auto* bench :
             {benchmark::RegisterBenchmark("BM_GuiPasses/interleaved", BM_GuiFrame, "interleaved", false),
              benchmark::RegisterBenchmark("BM_GuiPasses/grouped", BM_GuiFrame, "grouped", false),
              benchmark::RegisterBenchmark("BM_VertexFloor", BM_VertexFloor),
              benchmark::RegisterBenchmark("BM_GuiFrame/interleaved", BM_GuiFrame, "interleaved", true),
              benchmark::RegisterBenchmark("BM_GuiFrame/grouped", BM_GuiFrame, "grouped", true)})
            bench->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
    }

    void PrintRow(const char* what, double ours, double floor)
    {
        // A missing figure reads as 0 from the maps, so its row gets dashes and nothing is divided
        // by a zero floor.
        if (ours <= 0 || floor <= 0)
        {
            printf("%-52s %12s %12s  -\n", what, "-", "-");
            return;
        }
        printf("%-52s %12.1f %12.1f  %.2f\n", what, ours, floor, ours / floor);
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
            // The scene is part of the name here, so the cut is at the suffix MinTime adds and not
            // at the first slash. "BM_GuiFrame/grouped/min_time:2.000/real_time" becomes
            // "BM_GuiFrame/grouped", and cutting earlier would make both scenes share one key.
            g_Times[name.substr(0, name.find("/min_time"))] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    // Must be set before the GL context is made, since llvmpipe reads it at start-up. With 0 it
    // rasterises without threads of its own, and a value already in the environment is kept.
    setenv("LP_NUM_THREADS", "0", 0);
    qvLib::SetDebugMode(false);
    // Registered before the world is opened. Problems logged during start-up are counted too, but
    // BM_GuiFrame resets the count before it measures.
    qvLog::RegisterLogListener(CountProblems);
    qvTest::TestDisplay display;
    if (!display.Start())
    {
        fprintf(stderr, "no display (%s): nothing is measured\n", display.Error().c_str());
        // A machine without a display is not an error, so the program ends with 0. A world that
        // fails to open on a working display ends with 1.
        return 0;
    }
    if (!OpenWorld())
    {
        fprintf(stderr, "the gui world could not be made: nothing is measured\n");
        CloseWorld();
        return 1;
    }
    RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // All figures are in the two maps by now, so the table needs neither the world nor GL.
    CloseWorld();

    // The mean of the floor's own benchmark, which runs it back to back. The medians from
    // BM_GuiFrame are instead of floor runs that each followed a gui frame.
    double floor = g_Times["BM_VertexFloor"];
    printf("\n%-52s %12s %12s  %s\n", "", "gui (us)", "floor (us)", "ratio (gui / floor, time)");
    printf("(passes: medians of frames each followed by a run of the floor, against those runs' median and against the\n"
           " floor's own run, whose vertices stay in the cache; whole frames: means against the floor's own run)\n");
    PrintRow("2,000 nodes interleaved: update and render passes", g_Counters["interleaved.frame_median"],
             g_Counters["interleaved.floor_median"]);
    PrintRow("2,000 nodes grouped: update and render passes", g_Counters["grouped.frame_median"],
             g_Counters["grouped.floor_median"]);
    PrintRow("  interleaved passes against the floor's own run", g_Counters["interleaved.frame_median"], floor);
    PrintRow("  grouped passes against the floor's own run", g_Counters["grouped.frame_median"], floor);
    PrintRow("2,000 nodes interleaved: whole frame, Mesa drawing", g_Times["BM_GuiFrame/interleaved"], floor);
    PrintRow("2,000 nodes grouped: whole frame, Mesa drawing", g_Times["BM_GuiFrame/grouped"], floor);
    // One count, from the interleaved scene, serves all three rates, and the next line prints both
    // scenes' counts for comparison. With 60,000 vertices and 1,500 us a frame, the rate is 60,000
    // / 1.5 = 40,000 vertices per ms. The pass times used here are the library's means, not the
    // medians.
    double vertices = g_Counters["interleaved.vertices"];
    printf("vertices per ms: %.0f passes interleaved, %.0f grouped, %.0f floor\n",
           vertices / (g_Times["BM_GuiPasses/interleaved"] / 1000.0), vertices / (g_Times["BM_GuiPasses/grouped"] / 1000.0),
           vertices / (floor / 1000.0));
    printf("vertices a frame: %.0f interleaved, %.0f grouped; render objects: %.0f interleaved, %.0f grouped\n",
           g_Counters["interleaved.vertices"], g_Counters["grouped.vertices"], g_Counters["interleaved.objects"],
           g_Counters["grouped.objects"]);
    // The counts are whole 32-bit numbers, which a double holds exactly, so they can be compared
    // with ==. A difference means that the scenes did not draw the same picture, and then their
    // times say nothing about each other.
    double fragments[2] = {g_Counters["interleaved.drawn.fragments"], g_Counters["grouped.drawn.fragments"]};
    printf("fragments a drawn frame: %.0f interleaved, %.0f grouped%s; warnings or errors logged while drawing: "
           "%.0f, %.0f\n",
           fragments[0], fragments[1], fragments[0] == fragments[1] ? "" : " (NOT THE SAME: the comparison is void)",
           g_Counters["interleaved.drawn.problems"], g_Counters["grouped.drawn.problems"]);
    printf("heap calls in a steady frame, passes only (the driver's glBufferData included): %.0f interleaved, %.0f "
           "grouped; whole frame: %.0f, %.0f\n",
           g_Counters["interleaved.heap"], g_Counters["grouped.heap"], g_Counters["interleaved.drawn.heap"],
           g_Counters["grouped.drawn.heap"]);
    return 0;
}
