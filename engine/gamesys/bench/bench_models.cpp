// The model, mesh and buffer hot paths against their floors, in one run:
// - a frame of 100 skinned models of 5,000 vertices each (the rig update, the render entries, the
//   batch's vertices written into the shared buffers and uploaded) against qvRig::GenerateVertexData
//   alone for the same 100 instances into one array (the floor: the vertices must be written);
// - a frame of 1,000 world-space meshes of 36 vertices (bytes copied into the scratch, positions
//   and normals transformed, the batch uploaded) against memcpy of the same bytes plus the same
//   matrix loop over them;
// - writing 10,000 values through a bufferstream against writing them into a Lua table;
// - heap calls per steady frame of both scenes (the counters "heap_calls_per_frame"; 0 expected).
// The device is the null adapter with its uploads replaced by a copy into fixed storage, so the
// frame's own costs and allocations are what is measured. The table at the end gives the ratios.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <gamesys/gamesys.h>
#include <graphics/graphics.h>
#include <graphics/graphics_adapter.h>
#include <qdf/qdf.h>
#include <qvlib/buffer.h>
#include <qvlib/lib.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/heap_count.h>
#include <render/render.h>
#include <resource/resource.h>
#include <rig/rig.h>
#include <script/script.h>

#include "resources/res_model.h"

namespace
{
    // Sizes the model scene, the model context and the rig floor alike, so both sides of the ratio
    // change together. The row titles printed by main spell the counts out as text and have to be
    // edited by hand.
    const uint32_t MODEL_COUNT = 100;
    const uint32_t MESH_COUNT = 1000;
    const uint32_t STREAM_VALUES = 10000;

    // Real time by benchmark name, in the unit that benchmark was registered with, plus the heap
    // counters under keys ending in ":heap". TableReporter fills it and main reads it after the
    // runs.
    std::map<std::string, double> g_Times;

    // The device ---------------------------------------------------------------------------------

    // Uploads land in one fixed block: the frame's allocations are its own.
    uint8_t g_UploadSink[8 << 20];

    // Keeps the cost of an upload down to one memcpy with no allocation. A null pointer or a block
    // over 8 MiB (8,388,608 bytes) is dropped silently, so such an upload would cost nearly
    // nothing and make the frame look faster.
    void SinkVertexBufferData(qvGraphics::HVertexBuffer, uint32_t size, const void* data, qvGraphics::BufferUsage)
    {
        if (data && size <= sizeof(g_UploadSink))
            memcpy(g_UploadSink, data, size);
    }

    // Order matters: the null adapter fills the whole table first, and only then is the one upload
    // function replaced. The other way round, the registration would put its own function back
    // over the sink.
    qvGraphics::GraphicsAdapterFunctionTable* BenchTable(qvGraphics::GraphicsAdapterFunctionTable* table)
    {
        qvGraphics::NullRegisterFunctionTable(table);
        table->m_SetVertexBufferData = SinkVertexBufferData;
        return table;
    }

    bool Supported()
    {
        return true;
    }

    qvGraphics::GraphicsAdapter g_BenchAdapter;

    // The scene ----------------------------------------------------------------------------------

    struct Scene
    {
        // The handles start at 0 so that Close can tell which of them Open got as far as making.
        // There is no destructor, so whoever opens a scene also closes it.
        qvResource::HFactory              m_Factory = 0;
        qvGameObject::HRegister           m_Register = 0;
        qvGraphics::HContext              m_Graphics = 0;
        qvRender::HRenderContext          m_Render = 0;
        qvGameSystem::PhysicsContext      m_Physics = {};
        qvGameSystem::ModelContext        m_ModelContext = {};
        qvGameSystem::MeshContext         m_MeshContext = {};
        // Every component type makes a world in every collection, so each gets its context even
        // though the scenes hold only models and meshes.
        qvGameSystem::ParticleFXContext   m_ParticleFXContext = {};
        qvGameSystem::SpriteContext       m_SpriteContext = {};
        qvGameSystem::CollectionProxyContext m_CollectionProxyContext = {};
        qvGameSystem::FactoryContext      m_FactoryContext = {};
        qvGameSystem::CollectionFactoryContext m_CollectionFactoryContext = {};
        qvGameSystem::LabelContext        m_LabelContext = {};
        qvGameSystem::TilemapContext      m_TilemapContext = {};
        qvGameSystem::SoundContext        m_SoundContext = {};
        // Holds raw pointers, one of them to m_ScriptContexts in this same object, so a Scene must
        // stay where it is once Open has run: a copy would still point into the old one.
        qvHashTable<uint64_t, void*>      m_Contexts;
        qvScript::HContext                m_Script = 0;
        qvGameObject::ScriptContexts      m_ScriptContexts;
        qvGameObject::HCollection         m_Collection = 0;
        std::vector<qvGameObject::HInstance> m_Instances;
        bool                              m_Ready = false;

        // Builds from the bottom up: buffer and graphics contexts, render context, resource
        // factory, register, script context, then the resource types and component types that are
        // handed all of these. On failure it returns at once and leaves what was made for Close.
        // The buffer context comes before the first possible return, which is why Close can delete
        // it unconditionally.
        bool Open()
        {
            qvQDF::RegisterAllTypes();
            qvBuffer::NewContext();
            // Open runs again for each Scene, and the benchmark library calls a benchmark function
            // several times while it looks for an iteration count. The static flag keeps the one
            // global adapter from being registered more than once per process.
            static bool registered = false;
            if (!registered)
                qvGraphics::RegisterGraphicsAdapter(&g_BenchAdapter, Supported, BenchTable, -100);
            registered = true;
            if (!qvGraphics::Initialize())
                return false;
            qvGraphics::ContextParams graphics_params;
            m_Graphics = qvGraphics::NewContext(&graphics_params);
            qvRender::RenderContextParams render_params;
            // Over twice the 1,000 meshes of the larger scene. Raise it along with MESH_COUNT.
            render_params.m_MaxRenderObjects = 2048;
            m_Render = qvRender::NewRenderContext(m_Graphics, render_params);
            qvResource::NewFactoryParams params;
            // The directory macro is joined to "file:" by literal concatenation, so the build has
            // to define it as a quoted string.
            m_Factory = qvResource::NewFactory(&params, "file:" MODEL_BENCH_DATA_DIR);
            m_Register = qvGameObject::NewRegister();
            if (!m_Factory || !m_Render)
                return false;
            // The script types are registered with the rest, though no object here has a script.
            m_Script = qvScript::NewContext(0, m_Factory, false);
            qvScript::Initialize(m_Script);
            qvGameObject::InitializeScript(m_Register, m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            m_Contexts.SetCapacity(8, 8);
            // Keyed by the hash of the resource type's extension. Objects and collections both get
            // the register, scripts get the script context itself, and Lua modules get the list of
            // contexts instead of a single one.
            m_Contexts.Put(qvHashString64("goc"), m_Register);
            m_Contexts.Put(qvHashString64("collectionc"), m_Register);
            m_Contexts.Put(qvHashString64("scriptc"), m_Script);
            m_Contexts.Put(qvHashString64("luac"), &m_ScriptContexts);
            if (qvResource::RegisterTypes(m_Factory, &m_Contexts) != qvResource::RESULT_OK ||
                qvGameSystem::RegisterResourceTypes(m_Factory, m_Render, 0, &m_Physics) != qvResource::RESULT_OK)
                return false;
            // Filled by position as render context, factory and capacity, so a change to the field
            // order of these structs has to be followed here.
            m_ModelContext = {m_Render, m_Factory, MODEL_COUNT};
            m_MeshContext = {m_Render, m_Factory, MESH_COUNT};
            // From here to the sound context each capacity is one: no scene holds such components,
            // and small worlds keep their share of a frame's cost low.
            m_ParticleFXContext.m_Factory = m_Factory;
            m_ParticleFXContext.m_RenderContext = m_Render;
            m_ParticleFXContext.m_MaxParticleFXCount = 1;
            m_ParticleFXContext.m_MaxParticleCount = 1;
            m_ParticleFXContext.m_MaxEmitterCount = 1;
            m_SpriteContext.m_RenderContext = m_Render;
            m_SpriteContext.m_MaxSpriteCount = 1;
            m_CollectionProxyContext.m_Factory = m_Factory;
            m_CollectionProxyContext.m_MaxCollectionProxyCount = 1;
            m_FactoryContext.m_ScriptContext = m_Script;
            m_FactoryContext.m_MaxFactoryCount = 1;
            m_CollectionFactoryContext.m_ScriptContext = m_Script;
            m_CollectionFactoryContext.m_MaxCollectionFactoryCount = 1;
            m_LabelContext.m_RenderContext = m_Render;
            m_LabelContext.m_MaxLabelCount = 1;
            m_TilemapContext.m_RenderContext = m_Render;
            m_TilemapContext.m_MaxTilemapCount = 1;
            m_TilemapContext.m_MaxTileCount = 1;
            m_SoundContext.m_MaxComponentCount = 1;
            if (qvGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_Render, &m_Physics, &m_ParticleFXContext,
                                                     &m_SpriteContext, &m_CollectionProxyContext, &m_FactoryContext,
                                                     &m_CollectionFactoryContext, &m_ModelContext, &m_MeshContext,
                                                     &m_LabelContext, &m_TilemapContext,
                                                     &m_SoundContext) != qvGameObject::RESULT_OK)
                return false;
            // Runs once every type is registered and before Populate makes a collection from the
            // register.
            qvGameObject::SortComponentTypes(m_Register);
            return true;
        }

        // Spawns count copies of one prototype and warms the scene up, so the caller's first timed
        // frame is already a steady one. Needs a successful Open.
        bool Populate(const char* prototype, uint32_t count)
        {
            // The instance capacity is four times the count plus a margin: 416 for the 100 models,
            // 4,016 for the 1,000 meshes.
            m_Collection = qvGameObject::NewCollection("bench", m_Factory, m_Register, 4 * count + 16, 0);
            if (!m_Collection)
                return false;
            // This reference is held until the last spawn, because the loop passes the raw
            // prototype pointer each time.
            void* resource = 0;
            if (qvResource::Get(m_Factory, prototype, &resource) != qvResource::RESULT_OK)
                return false;
            for (uint32_t i = 0; i < count; ++i)
            {
                // The identifiers "/i0", "/i1" and so on keep the instances distinct. Positions
                // form rows of ten through integer division: i = 37 lands at x 7, y 3.
                qvGameObject::HInstance instance = qvGameObject::Spawn(
                    m_Collection, (qvGameObject::HPrototype)resource, prototype, qvHashString64(("/i" + std::to_string(i)).c_str()),
                    0, 0, qvVMath::Point3((float)(i % 10), (float)(i / 10), 0), qvVMath::Quat(), qvVMath::Vector3(1.0f));
                if (!instance)
                    return false;
                m_Instances.push_back(instance);
            }
            qvResource::Release(m_Factory, resource);
            // Joined to the updates, vertex arrays and scratch grown.
            for (int i = 0; i < 3; ++i)
                Frame();
            return true;
        }

        // One whole frame, used for both warm-up and measurement. The update passes come first so
        // that rendering sees this frame's transforms and poses; Render then adds entries between
        // the begin and end of the list, and the draw consumes them. The list has to be ended
        // before it is drawn.
        void Frame()
        {
            qvGameObject::UpdateContext context;
            context.m_DT = 1.0f / 60.0f;
            qvGameObject::Update(m_Collection, &context);
            qvGameObject::PostUpdate(m_Collection);
            qvRender::RenderListBegin(m_Render);
            qvGameObject::Render(m_Collection);
            qvRender::RenderListEnd(m_Render);
            qvRender::DrawRenderList(m_Render, 0, 0);
            // Empties the render objects for the next frame. Without it they would pile up from
            // frame to frame towards m_MaxRenderObjects.
            qvRender::ClearRenderObjects(m_Render);
        }

        // Tears down users before what they use: the collection before its register, the script
        // context before the factory it was given, the render context before the graphics context.
        // Each handle is checked, so it also works after an Open that stopped half way. The
        // handles are not reset, so call it once per Open.
        void Close()
        {
            if (m_Collection)
                qvGameObject::DeleteCollection(m_Collection);
            if (m_Register)
                qvGameObject::DeleteRegister(m_Register);
            if (m_Script)
            {
                qvScript::Finalize(m_Script);
                qvScript::DeleteContext(m_Script);
            }
            if (m_Factory)
                qvResource::DeleteFactory(m_Factory);
            // The second argument is 0 because the render context was made without a script
            // context.
            if (m_Render)
                qvRender::DeleteRenderContext(m_Render, 0);
            if (m_Graphics)
                qvGraphics::DeleteContext(m_Graphics);
            qvBuffer::DeleteContext();
        }
    };

    // Shared body of the two frame benchmarks. Building, warming and closing the scene lie outside
    // the range loop, and the library times only that loop.
    void RunFrames(benchmark::State& state, const char* prototype, uint32_t count)
    {
        Scene scene;
        if (!scene.Open() || !scene.Populate(prototype, count))
        {
            state.SkipWithError("the scene could not be made");
            scene.Close();
            return;
        }
        uint64_t calls = 0, frames = 0;
        for (auto _ : state)
        {
            // A fresh scope per iteration counts just this frame's heap calls; the sum is divided
            // by the frames afterwards. For example, 3 calls over 2 frames are reported as 1.5.
            qvTest::HeapCallScope scope;
            scene.Frame();
            calls += scope.Calls();
            ++frames;
        }
        // The test on frames avoids a division by zero when the loop body has not run.
        state.counters["heap_calls_per_frame"] = frames ? (double)calls / (double)frames : 0.0;
        scene.Close();
    }

    void BM_ModelFrame(benchmark::State& state)
    {
        RunFrames(state, "/bench_model.goc", MODEL_COUNT);
    }

    void BM_MeshFrame(benchmark::State& state)
    {
        RunFrames(state, "/bench_mesh.goc", MESH_COUNT);
    }

    // The floors -----------------------------------------------------------------------------------

    void BM_GenerateVertexDataAlone(benchmark::State& state)
    {
        // The scene serves only to load the rig resources through its factory. No collection is
        // made, so no component or render code runs in this floor.
        Scene scene;
        if (!scene.Open())
        {
            state.SkipWithError("the scene could not be made");
            return;
        }
        void* resource = 0;
        if (qvResource::Get(scene.m_Factory, "/bench.rigscenec", &resource) != qvResource::RESULT_OK)
        {
            state.SkipWithError("no rig scene");
            scene.Close();
            return;
        }
        qvGameSystem::RigSceneResource* rig_scene = (qvGameSystem::RigSceneResource*)resource;
        qvRig::HRigContext context = 0;
        // The context comes back through the pointer in the parameters, not as a return value.
        qvRig::NewContextParams context_params = {&context, MODEL_COUNT};
        qvRig::NewContext(context_params);
        std::vector<qvRig::HRigInstance> instances(MODEL_COUNT);
        for (uint32_t i = 0; i < MODEL_COUNT; ++i)
        {
            qvRig::InstanceCreateParams params;
            // Clears the whole struct, so the fields not set below are zero. The cast to void
            // pointer keeps the compiler from warning about memset on a class type.
            memset((void*)&params, 0, sizeof(params));
            params.m_Context = context;
            // The new instance is written straight into the vector, which has its full size
            // already, so the address stays valid.
            params.m_Instance = &instances[i];
            params.m_DefaultAnimation = qvHashString64("wave");
            // The instance is given pointers into the loaded rig scene, so that resource is
            // released only after the instances and the context are gone.
            params.m_BindPose = &rig_scene->m_BindPose;
            params.m_Skeleton = rig_scene->m_SkeletonRes->m_Skeleton;
            params.m_MeshSet = rig_scene->m_MeshSetRes->m_MeshSet;
            params.m_AnimationSet = rig_scene->m_AnimationSetRes->m_AnimationSet;
            params.m_PoseToInfluence = &rig_scene->m_PoseToInfluence;
            params.m_TrackToPose = &rig_scene->m_TrackToPose;
            qvRig::InstanceCreate(params);
        }
        // One update outside the loop poses the instances. The loop then writes that same pose
        // each time, which leaves the update's cost out of the floor.
        qvRig::Update(context, 1.0f / 60.0f);
        // Takes the vertex count of the first instance for all, which holds because they share one
        // mesh set: 100 times 5,000 gives 500,000 vertices. The cast makes the product size_t and
        // not 32-bit.
        std::vector<qvRig::NormalVertex> vertices((size_t)MODEL_COUNT * qvRig::GetVertexCount(instances[0]));
        const qvVMath::Matrix4 model;
        const qvVMath::Vector4 white(1.0f);
        for (auto _ : state)
        {
            void* write = vertices.data();
            // The return value is where the next instance begins, so the instances are packed end
            // to end in one array, starting again from its front on each iteration.
            for (uint32_t i = 0; i < MODEL_COUNT; ++i)
                write = qvRig::GenerateVertexData(context, instances[i], model, model, white, qvRig::VERTEX_FORMAT_NORMAL,
                                                  write);
            benchmark::DoNotOptimize(write);
        }
        for (uint32_t i = 0; i < MODEL_COUNT; ++i)
        {
            // Instances go first, then their context, then the resource they point into.
            qvRig::InstanceDestroyParams params = {context, instances[i]};
            qvRig::InstanceDestroy(params);
        }
        qvRig::DeleteContext(context);
        qvResource::Release(scene.m_Factory, resource);
        scene.Close();
    }

    // The mesh's 36 vertices of position and normal, copied 1,000 times with both streams moved by
    // a matrix each, as the world-space batch does.
    void BM_MemcpyAndMatrixLoop(benchmark::State& state)
    {
        // Six floats per vertex, three of position and three of normal, make 216 floats or 864
        // bytes per mesh, and 864,000 bytes for the whole batch.
        const uint32_t vertices = 36;
        std::vector<float> source(vertices * 6);
        for (uint32_t i = 0; i < source.size(); ++i)
            source[i] = (float)(i % 7) * 0.25f;
        std::vector<float> scratch(source.size() * MESH_COUNT);
        std::vector<qvVMath::Matrix4> worlds(MESH_COUNT);
        // Only the translation column is set; the other columns stay as the default constructor
        // leaves them.
        for (uint32_t m = 0; m < MESH_COUNT; ++m)
            worlds[m].col[3] = qvVMath::Vector4((float)(m % 10), (float)(m / 10), 0, 1);
        for (auto _ : state)
        {
            for (uint32_t m = 0; m < MESH_COUNT; ++m)
            {
                float* dst = scratch.data() + m * source.size();
                // A fresh copy per pass is needed as well as measured: the transform below works
                // in place, and without the copy each iteration would move vertices already moved
                // by the last.
                memcpy(dst, source.data(), source.size() * sizeof(float));
                const qvVMath::Matrix4& world = worlds[m];
                // The inverse transpose keeps normals perpendicular to their surface even under
                // uneven scale. It is computed once per mesh inside the timed loop, so it counts
                // towards the floor.
                const qvVMath::Matrix4 normal = qvVMath::Transpose(qvVMath::AffineInverse(world));
                for (uint32_t v = 0; v < vertices; ++v)
                {
                    float* p = dst + v * 6;
                    // A w of 1 lets the translation act on the position. The result goes to a
                    // temporary because each output component needs all three inputs, which
                    // writing p[0] early would spoil.
                    qvVMath::Vector4 r = world * qvVMath::Vector4(p[0], p[1], p[2], 1.0f);
                    p[0] = r.x, p[1] = r.y, p[2] = r.z;
                    // A w of 0 marks a direction. The transposed matrix has its translation part
                    // in the bottom row, which reaches only the result's w, and that is dropped.
                    qvVMath::Vector4 n = normal * qvVMath::Vector4(p[3], p[4], p[5], 0.0f);
                    p[3] = n.x, p[4] = n.y, p[5] = n.z;
                }
            }
            // Stands for the upload, with the same target as SinkVertexBufferData but no size
            // check: at 864 bytes per mesh, MESH_COUNT must not pass 9,709.
            memcpy(g_UploadSink, scratch.data(), scratch.size() * sizeof(float));
            benchmark::DoNotOptimize(g_UploadSink[1]);
        }
    }

    // Streams against tables -------------------------------------------------------------------------

    void RunLua(benchmark::State& state, const char* setup, const char* loop)
    {
        // Runs setup once and then times calls of loop, both in a new Lua state with the engine's
        // script libraries. Values pass from one chunk to the other through globals, since each
        // chunk has its own locals.
        qvBuffer::NewContext();
        qvScript::HContext context = qvScript::NewContext(0, 0, false);
        qvScript::Initialize(context);
        lua_State* L = qvScript::GetLuaState(context);
        qvGameSystem::ScriptLibContext libs;
        libs.m_LuaState = L;
        qvGameSystem::InitializeScriptLibs(&libs);
        // The first call compiles and runs setup; the second only compiles loop and leaves the
        // function on the stack. If setup fails, the second is not tried. Either failure leaves
        // its message on top, which is what index -1 reads.
        if (luaL_dostring(L, setup) != 0 || luaL_loadstring(L, loop) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
        }
        else
        {
            // Takes the compiled function off the stack and keeps it in the registry, so compiling
            // is not timed. Each iteration pushes it again and the call consumes it, which leaves
            // the stack level however many iterations run.
            int function = luaL_ref(L, LUA_REGISTRYINDEX);
            for (auto _ : state)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                lua_call(L, 0, 0);
            }
        }
        // The libraries are finalised while the Lua state they were given still exists, and the
        // buffer context goes last because the state can still hold buffers.
        qvGameSystem::FinalizeScriptLibs(&libs);
        qvScript::Finalize(context);
        qvScript::DeleteContext(context);
        qvBuffer::DeleteContext();
    }

    void BM_BufferStreamWrite(benchmark::State& state)
    {
        // Both b and s are globals, so the buffer outlives the setup chunk. The loop first copies
        // s to a local, which keeps a global lookup out of each write. The count is text in both
        // strings and has to agree with the table version.
        RunLua(state,
               "b = buffer.create(10000, { {name = 'v', type = buffer.VALUE_TYPE_FLOAT32, count = 1} }) "
               "s = buffer.get_stream(b, 'v')",
               "local s = s for i = 1, 10000 do s[i] = i end");
    }

    void BM_LuaTableWrite(benchmark::State& state)
    {
        // The table is filled beforehand, so the timed loop overwrites existing slots and never
        // grows it. The loop has the same shape as the stream's, which leaves the write itself as
        // the difference.
        RunLua(state, "t = {} for i = 1, 10000 do t[i] = 0 end", "local t = t for i = 1, 10000 do t[i] = i end");
    }

    // The two benchmarks of a pair need the same unit, and it has to match the label passed to
    // PrintRow, because the recorded time is already scaled to it.
    BENCHMARK(BM_ModelFrame)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_GenerateVertexDataAlone)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_MeshFrame)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_MemcpyAndMatrixLoop)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_BufferStreamWrite)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_LuaTableWrite)->Unit(benchmark::kMicrosecond);

    class TableReporter : public benchmark::ConsoleReporter
    {
    public:
        // Copies each result into g_Times, then lets the base class print as usual. A later run
        // under the same key replaces an earlier one.
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                std::string name = run.benchmark_name();
                // Cuts off any option suffix, so "BM_MeshFrame/min_time:2" is stored as
                // "BM_MeshFrame". Without a slash, find gives npos and the whole name is kept.
                g_Times[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
                auto calls = run.counters.find("heap_calls_per_frame");
                if (calls != run.counters.end())
                    g_Times[name + ":heap"] = calls->second.value;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    };

    void PrintRow(const char* what, const char* unit, double mine, double floor)
    {
        // The ratio is shown as 0.00 when there is no floor time, and otherwise as in 3.0 against
        // 2.0 giving 1.50.
        printf("%-52s %10.3f %10.3f %-3s  %.2f\n", what, mine, floor, unit, floor > 0 ? mine / floor : 0.0);
    }
}

int main(int argc, char** argv)
{
    qvLib::SetDebugMode(false);
    // Takes the library's own flags out of the argument list, so it comes before the runs that
    // obey them.
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printf("\n%-52s %10s %10s %-3s  %s\n", "", "gamesys", "floor", "", "ratio (gamesys / floor, time)");
    // A benchmark left out by a filter has no entry, and the lookup then inserts 0, so its column
    // prints as zero.
    PrintRow("100 skinned models x 5,000 vertices vs GenerateVertexData", "ms", g_Times["BM_ModelFrame"],
             g_Times["BM_GenerateVertexDataAlone"]);
    PrintRow("1,000 world-space meshes vs memcpy and the matrix loop", "us", g_Times["BM_MeshFrame"],
             g_Times["BM_MemcpyAndMatrixLoop"]);
    PrintRow("10,000 bufferstream writes vs Lua table writes", "us", g_Times["BM_BufferStreamWrite"],
             g_Times["BM_LuaTableWrite"]);
    printf("heap calls per steady frame: models %.0f, meshes %.0f\n", g_Times["BM_ModelFrame:heap"],
           g_Times["BM_MeshFrame:heap"]);
    return 0;
}
