// Spawning, sound and particle effects against their floors, in one run over one game (a directory
// of compiled files, the real resource, component and script types, the null graphics adapter and
// a sound device that takes one buffer per update):
// - factory.create from a game-object script, 100 objects with a 200-byte property table each,
//   against qvGameObject::Spawn of the same prototype with the same serialised table (the floor:
//   what the factory adds is the Lua call, the table's serialisation and the index bookkeeping);
// - the sound component's Update with 32 plays of one looping sound, against the mixer's update
//   of 32 instances of the same data played directly;
// - 64 effects of 1,024 particles each through the particle effect component (Update, then the
//   render list's dispatch writing every vertex), against the particle library's update and vertex
//   generation of 64 instances of the same prototype;
// - the heap calls per cycle of 1,000 sound and effect play and stop cycles, and per steady frame of
//   the sound and effect worlds (expected 0).
// The table at the end gives the ratios.

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <gamesys/gamesys.h>
#include <graphics/graphics.h>
#include <particle/particle.h>
#include <qdf/qdf.h>
#include <qvlib/lib.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/heap_count.h>
#include <render/render.h>
#include <resource/resource.h>
#include <script/script.h>
#include <script/script_table.h>
#include <sound/sound.h>
#include <sound/sound_device.h>

#include "gamesys/proto/particlefx_qdf.h"
#include "gamesys/proto/sound_messages_qdf.h"
#include "wav_file.h"

namespace
{
    // Objects per timed iteration. The Lua side gets it as an argument, and the identifiers it
    // returns are read back by the same count.
    const uint32_t SPAWN_BATCH = 100;
    const uint32_t PROPERTY_BYTES = 200;
    const uint32_t PLAYS = 32;
    const uint32_t EFFECTS = 64;
    const uint32_t PARTICLES = 1024;
    const uint32_t CYCLES = 1000;
    // The one time step for frames, single-type updates and the particle library, so both sides of
    // a ratio simulate the same time.
    const float DT = 1.0f / 60.0f;

    std::map<std::string, double> g_Times;
    // Heap calls by label, overwritten by each later run of the same benchmark. The label decides
    // the unit main prints: one that contains "frame" is per frame, any other per cycle.
    std::map<std::string, double> g_HeapCalls;

    // A device that always has one buffer free and drops what it is given.
    qvSound::Result BenchOpen(const qvSound::OpenDeviceParams*, qvSound::HDevice* device)
    {
        // The device has no state, so the address of a static serves as a handle that is not null.
        // The other callbacks ignore it.
        static int token;
        *device = &token;
        return qvSound::RESULT_OK;
    }
    void BenchClose(qvSound::HDevice) {}
    qvSound::Result BenchQueue(qvSound::HDevice, const int16_t*, uint32_t) { return qvSound::RESULT_OK; }
    // Reporting one free buffer at each query keeps the mixer at work on every update; a device
    // that filled up would let some updates do nothing.
    uint32_t BenchFree(qvSound::HDevice) { return 1; }
    // The same rate as the wave that CopyFixtures writes.
    void BenchInfo(qvSound::HDevice, qvSound::DeviceInfo* info) { info->m_MixRate = 44100; }
    void BenchRestart(qvSound::HDevice) {}
    void BenchStop(qvSound::HDevice) {}
    // Filled by position. The name has to equal m_OutputDevice in StartGame, which is how this
    // device is chosen.
    qvSound::DeviceType g_Device = {"spawn_bench", BenchOpen, BenchClose, BenchQueue, BenchFree,
                                    BenchInfo, BenchRestart, BenchStop, 0};

    // Reads a whole file or aborts, since no benchmark can go on without its data. An empty file
    // gives an empty vector and skips the load.
    std::vector<uint8_t> ReadAll(const std::string& path)
    {
        uint32_t size = 0;
        if (qvSys::GetFileSize(path.c_str(), &size) != qvSys::RESULT_OK)
        {
            fprintf(stderr, "cannot open %s\n", path.c_str());
            abort();
        }
        std::vector<uint8_t> data(size);
        if (size > 0 && qvSys::LoadFile(path.c_str(), data.data(), size, &size) != qvSys::RESULT_OK)
            abort();
        return data;
    }

    void WriteAll(const std::string& path, const std::vector<uint8_t>& data)
    {
        FILE* file = fopen(path.c_str(), "wb");
        // Comparing against the full size catches a short write as well as a failed one. Empty
        // data passes, because both counts are zero.
        if (!file || fwrite(data.data(), 1, data.size(), file) != data.size())
            abort();
        fclose(file);
    }

    // The game ---------------------------------------------------------------------------------------

    struct Game
    {
        // The temporary directory the resource factory reads from. StartGame makes it and StopGame
        // removes it.
        std::string                          m_Dir;
        qvResource::HFactory                 m_Factory = 0;
        qvGameObject::HRegister              m_Register = 0;
        qvScript::HContext                   m_Script = 0;
        qvScript::HContext                   m_RenderScript = 0;
        lua_State*                           L = 0;
        qvGameObject::ScriptContexts         m_ScriptContexts;
        // Maps extension hashes to contexts by raw pointer, one of them to m_ScriptContexts in
        // this same object, so a Game must not be copied or moved after StartGame.
        qvHashTable<uint64_t, void*>         m_ResourceContexts;
        // Handed to the creation of the registered component types and again to their destruction,
        // so it has to live as long as they do.
        qvGameObject::ComponentTypeCreateCtx m_CreateContext;
        qvGraphics::HContext                 m_Graphics = 0;
        qvRender::HRenderContext             m_Render = 0;
        qvGameSystem::PhysicsContext         m_Physics = {};
        qvGameSystem::ParticleFXContext      m_ParticleFX = {};
        qvGameSystem::CollectionProxyContext m_Proxy = {};
        qvGameSystem::FactoryContext         m_FactoryContext = {};
        qvGameSystem::CollectionFactoryContext m_CollectionFactory = {};
        qvGameSystem::SoundContext           m_Sound = {};
        qvGameSystem::SpriteContext          m_Sprite = {};
        qvGameSystem::LabelContext           m_Label = {};
        qvGameSystem::TilemapContext         m_Tilemap = {};
        qvGameSystem::ModelContext           m_Model = {};
        qvGameSystem::MeshContext            m_Mesh = {};
        // The collection as the resource system returned it. m_World is the same pointer with its
        // type, and this one is what StopGame releases.
        void*                                m_WorldResource = 0;
        qvGameObject::HCollection            m_World = 0;
        qvGameObject::HInstance              m_Host = 0;
    };

    // Benchmark functions receive only the library's state, so they reach the running game through
    // this. main sets it before anything runs.
    Game* g_Game = 0;

    // Puts the compiled fixtures and a generated wave side by side in one directory, so a single
    // factory root serves both and the fixture directory itself is not written to.
    void CopyFixtures(const std::string& dir)
    {
        DIR* fixtures = opendir(GAMESYS_SPAWN_BENCH_FIXTURES);
        if (!fixtures)
            abort();
        while (dirent* entry = readdir(fixtures))
        {
            std::string name = entry->d_name;
            // Compiled files end in "c", as in "world.collectionc". The test also drops "." and
            // "..", and checking for an empty name first keeps size() - 1 from wrapping.
            if (name.empty() || name[name.size() - 1] != 'c')
                continue;
            WriteAll(dir + "/" + name, ReadAll(std::string(GAMESYS_SPAWN_BENCH_FIXTURES) + "/" + name));
        }
        closedir(fixtures);
        // Ten seconds of noise, looped.
        std::vector<int16_t> pcm(44100 * 10);
        // A fixed seed gives the same noise on every run, which keeps timings comparable.
        uint32_t state = 1;
        for (int16_t& s : pcm)
        {
            // A linear congruential step. It relies on unsigned arithmetic wrapping at 32 bits,
            // which the language defines.
            state = state * 1664525u + 1013904223u;
            // The top 16 bits are shifted to a signed range, and the cast binds before the
            // division, so samples lie from -4096 to 4095. The first state is 1015568748: its top
            // half is 15496, less 32768 is -17272, and an eighth of that is -2159.
            s = (int16_t)((int32_t)(state >> 16) - 32768) / 8;
        }
        // One channel of 16 bits, so the length in bytes is twice the sample count: 441,000
        // samples make 882,000 bytes.
        WriteAll(dir + "/loop.wavc", qvSoundTest::MakeWav(44100, 1, 16, (const uint8_t*)pcm.data(), (uint32_t)pcm.size() * 2));
    }

    // Brings the engine up in order of need: files, factory, register and scripts, the core types,
    // graphics and rendering, the types that need a render context, the Lua libraries, sound, and
    // last the world, whose load draws on all of these. It returns false at the first failure, and
    // main then exits without running anything.
    bool StartGame(Game* game)
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char dir[] = "/tmp/gamesys_spawn_bench_XXXXXX";
        if (!mkdtemp(dir))
            return false;
        game->m_Dir = dir;
        CopyFixtures(game->m_Dir);

        qvQDF::RegisterAllTypes();
        qvResource::NewFactoryParams factory_params;
        game->m_Factory = qvResource::NewFactory(&factory_params, ("file:" + game->m_Dir).c_str());
        if (!game->m_Factory)
            return false;
        game->m_Register = qvGameObject::NewRegister();
        game->m_Script = qvScript::NewContext(0, game->m_Factory, true);
        qvScript::Initialize(game->m_Script);
        game->L = qvScript::GetLuaState(game->m_Script);
        qvGameObject::InitializeScript(game->m_Register, game->m_Script);
        // The list has to be filled before the "luac" entry below is used, because that entry
        // passes the list's address.
        game->m_ScriptContexts.SetCapacity(1);
        game->m_ScriptContexts.Push(game->m_Script);
        game->m_ResourceContexts.SetCapacity(8, 8);
        game->m_ResourceContexts.Put(qvHashString64("goc"), game->m_Register);
        game->m_ResourceContexts.Put(qvHashString64("collectionc"), game->m_Register);
        game->m_ResourceContexts.Put(qvHashString64("scriptc"), game->m_Script);
        game->m_ResourceContexts.Put(qvHashString64("luac"), &game->m_ScriptContexts);
        if (qvResource::RegisterTypes(game->m_Factory, &game->m_ResourceContexts) != qvResource::RESULT_OK)
            return false;
        game->m_CreateContext.m_Config = 0;
        game->m_CreateContext.m_Factory = game->m_Factory;
        game->m_CreateContext.m_Register = game->m_Register;
        game->m_CreateContext.m_Script = game->m_Script;
        game->m_CreateContext.m_Contexts.SetCapacity(3, 8);
        if (qvGameObject::CreateRegisteredComponentTypes(&game->m_CreateContext) != qvGameObject::RESULT_OK)
            return false;

        // No display: the null adapter, which draws nothing and keeps what it is given.
        unsetenv("DISPLAY");
        if (!qvGraphics::Initialize())
            return false;
        qvGraphics::ContextParams graphics_params;
        game->m_Graphics = qvGraphics::NewContext(&graphics_params);
        // The render context gets a script context of its own, apart from the one the game objects
        // run in.
        game->m_RenderScript = qvScript::NewContext(0, game->m_Factory, false);
        qvScript::Initialize(game->m_RenderScript);
        qvRender::RenderContextParams render_params;
        render_params.m_ScriptContext = game->m_RenderScript;
        render_params.m_MaxRenderObjects = 256;
        game->m_Render = qvRender::NewRenderContext(game->m_Graphics, render_params);
        if (!game->m_Graphics || !game->m_Render)
            return false;

        if (qvGameSystem::RegisterResourceTypes(game->m_Factory, game->m_Render, 0, &game->m_Physics) !=
            qvResource::RESULT_OK)
            return false;
        game->m_ParticleFX.m_Factory = game->m_Factory;
        game->m_ParticleFX.m_RenderContext = game->m_Render;
        // Capacities are the 64 effects and their 65,536 particles plus a margin. The margin lets
        // CountCycles play its "flash" effects while the 64 of BM_ParticleComponent are still
        // alive.
        game->m_ParticleFX.m_MaxParticleFXCount = EFFECTS + 16;
        game->m_ParticleFX.m_MaxParticleCount = EFFECTS * PARTICLES + 1024;
        game->m_ParticleFX.m_MaxEmitterCount = EFFECTS + 16;
        game->m_Proxy.m_Factory = game->m_Factory;
        game->m_Proxy.m_MaxCollectionProxyCount = 8;
        game->m_FactoryContext.m_ScriptContext = game->m_Script;
        game->m_FactoryContext.m_MaxFactoryCount = 128;
        game->m_CollectionFactory.m_ScriptContext = game->m_Script;
        game->m_CollectionFactory.m_MaxCollectionFactoryCount = 128;
        game->m_Sound.m_MaxComponentCount = 32;
        game->m_Sprite.m_RenderContext = game->m_Render;
        game->m_Sprite.m_MaxSpriteCount = 128;
        game->m_Label.m_RenderContext = game->m_Render;
        game->m_Label.m_MaxLabelCount = 64;
        game->m_Tilemap.m_RenderContext = game->m_Render;
        game->m_Tilemap.m_MaxTilemapCount = 16;
        game->m_Tilemap.m_MaxTileCount = 2048;
        // By position: render context, factory and capacity.
        game->m_Model = {game->m_Render, game->m_Factory, 16};
        game->m_Mesh = {game->m_Render, game->m_Factory, 16};
        if (qvGameSystem::RegisterComponentTypes(game->m_Factory, game->m_Register, game->m_Render, &game->m_Physics,
                                                 &game->m_ParticleFX, &game->m_Sprite, &game->m_Proxy,
                                                 &game->m_FactoryContext, &game->m_CollectionFactory, &game->m_Model, &game->m_Mesh,
                                                 &game->m_Label, &game->m_Tilemap,
                                                 &game->m_Sound) != qvGameObject::RESULT_OK)
            return false;
        qvGameObject::SortComponentTypes(game->m_Register);
        // Only passes the handles in, so a local is enough. StopGame fills an equal one for the
        // finalising call.
        qvGameSystem::ScriptLibContext libs;
        libs.m_LuaState = game->L;
        libs.m_Factory = game->m_Factory;
        libs.m_Register = game->m_Register;
        qvGameSystem::InitializeScriptLibs(&libs);

        // The device is registered first, so that Initialize can find it by name.
        qvSound::RegisterDeviceType(&g_Device);
        qvSound::InitializeParams sound_params;
        // Defaults go in first, and the two fields below then override them. Called later, this
        // would wipe them out.
        qvSound::SetDefaultInitializeParams(&sound_params);
        sound_params.m_OutputDevice = "spawn_bench";
        // Without a thread the mixing happens inside the update on the calling thread. That puts
        // its time in the measured loops, and its allocations in ThreadHeapCalls, which counts one
        // thread.
        sound_params.m_UseThread = false;
        if (qvSound::Initialize(0, &sound_params) != qvSound::RESULT_OK)
            return false;

        if (qvResource::Get(game->m_Factory, "/world.collectionc", &game->m_WorldResource) != qvResource::RESULT_OK)
            return false;
        game->m_World = (qvGameObject::HCollection)game->m_WorldResource;
        // Loading only creates the objects. Init starts them, and with them the scripts whose
        // globals the spawn benchmark calls.
        qvGameObject::Init(game->m_World);
        // Every message in the benchmarks goes to this object, so a world without it counts as a
        // failed start.
        game->m_Host = qvGameObject::GetInstanceFromIdentifier(game->m_World, qvHashString64("/host"));
        return game->m_Host != 0;
    }

    // Undoes StartGame with users before what they use: the world, the Lua libraries, the
    // component types, the register, the script context and then the factory. Expects a StartGame
    // that succeeded, as the handles are not checked.
    void StopGame(Game* game)
    {
        if (game->m_WorldResource)
            qvResource::Release(game->m_Factory, game->m_WorldResource);
        // The register's post-update pass follows the release of the world, while the component
        // types and scripts are still there to be called.
        qvGameObject::PostUpdate(game->m_Register);
        qvGameSystem::ScriptLibContext libs;
        libs.m_LuaState = game->L;
        libs.m_Factory = game->m_Factory;
        libs.m_Register = game->m_Register;
        qvGameSystem::FinalizeScriptLibs(&libs);
        qvGameObject::DestroyRegisteredComponentTypes(&game->m_CreateContext);
        qvGameObject::DeleteRegister(game->m_Register);
        qvScript::Finalize(game->m_Script);
        qvScript::DeleteContext(game->m_Script);
        qvResource::DeleteFactory(game->m_Factory);
        // The render context was given the render script context, so it goes before that one is
        // finalised.
        qvRender::DeleteRenderContext(game->m_Render, game->m_RenderScript);
        qvScript::Finalize(game->m_RenderScript);
        qvScript::DeleteContext(game->m_RenderScript);
        qvGraphics::DeleteContext(game->m_Graphics);
        qvSound::Finalize();
        // The path is a fixed prefix with letters and digits from mkdtemp, so it needs no quoting.
        // A failure is only reported, as the measurements are already done.
        std::string command = "rm -rf " + game->m_Dir;
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", game->m_Dir.c_str());
    }

    // One frame of the whole collection: every type's update with its message dispatches, and the
    // post-update pass.
    void Frame(Game* game)
    {
        qvGameObject::UpdateContext context;
        context.m_DT = DT;
        qvGameObject::Update(game->m_World, &context);
        qvGameObject::PostUpdate(game->m_World);
        qvGameObject::PostUpdate(game->m_Register);
    }

    // Queues a message for one component of "/host". Nothing happens until the collection
    // dispatches its messages, so a caller runs Frame before it counts on the effect.
    void PostTo(Game* game, const char* component, const qvQDF::Descriptor* descriptor, const void* data, uint32_t size)
    {
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = qvGameObject::GetMessageSocket(game->m_World);
        receiver.m_Path = qvHashString64("/host");
        receiver.m_Fragment = qvHashString64(component);
        // A message without data is sent as one zero byte, so the post has a valid pointer and a
        // size above zero.
        uint8_t empty = 0;
        // The descriptor does two jobs: its name hash is the message's identifier, and its address
        // travels along so that the receiver can tell how to read the data.
        qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, data ? data : &empty,
                        data ? size : 1, 0);
    }

    // One type's callbacks on its world in the game's collection.
    struct TypeWorld
    {
        qvGameObject::ComponentType* m_Type;
        void*                        m_World;
    };

    // Looks the type up by its extension hash, such as "soundc". One index then selects both the
    // callbacks in the register and the world in the collection. The extension must be a
    // registered one, since the index is used unchecked.
    TypeWorld FindType(Game* game, const char* extension)
    {
        uint32_t index = qvGameObject::GetComponentTypeIndex(game->m_World, qvHashString64(extension));
        TypeWorld found;
        found.m_Type = qvGameObject::GetComponentType(game->m_Register, index);
        found.m_World = qvGameObject::GetWorld(game->m_World, index);
        return found;
    }

    // Calls one type's update function directly with the parameters a collection update would
    // pass. Other types and the message dispatch stay out of the timing, so messages posted before
    // this are not delivered by it.
    void UpdateType(Game* game, const TypeWorld& type)
    {
        qvGameObject::UpdateContext context;
        context.m_DT = DT;
        qvGameObject::ComponentsUpdateParams params;
        params.m_Collection = game->m_World;
        params.m_UpdateContext = &context;
        params.m_World = type.m_World;
        params.m_Context = type.m_Type->m_Context;
        qvGameObject::ComponentsUpdateResult result;
        result.m_TransformsUpdated = false;
        type.m_Type->m_UpdateFunction(&params, &result);
    }

    // The type's render pass, then the draw of the render list on the null adapter.
    void RenderType(Game* game, const TypeWorld& type)
    {
        // Same order as a full frame's rendering, but with one type's entries in the list. Begin
        // and end have to enclose the render function, and the draw comes after both.
        qvRender::RenderListBegin(game->m_Render);
        qvGameObject::ComponentsRenderParams params;
        params.m_Collection = game->m_World;
        params.m_World = type.m_World;
        params.m_Context = type.m_Type->m_Context;
        type.m_Type->m_RenderFunction(&params);
        qvRender::RenderListEnd(game->m_Render);
        // The dispatch, which writes the vertices, runs in the draw.
        qvRender::DrawRenderList(game->m_Render, 0, 0);
        // Lets each pass start with no render objects, so repeated calls stay within the 256 given
        // to the render context.
        qvRender::ClearRenderObjects(game->m_Render);
    }

    // Spawning ---------------------------------------------------------------------------------------

    // The properties: a speed, a kind and numbered fillers up to PROPERTY_BYTES serialised.
    const char* PROPERTY_TABLE = "props = {speed = 3, kind = hash('fast')}\n"
                                 "local i = 0\n"
                                 "while #sys.serialize(props) < 200 do i = i + 1 props['p' .. i] = i end\n"
                                 "ids = {}";

    // Shared by both spawn benchmarks, with the timer paused. Afterwards the world is as it was
    // before the batch.
    void DeleteSpawned(Game* game, const std::vector<qvGameObject::HInstance>& instances)
    {
        for (qvGameObject::HInstance instance : instances)
            qvGameObject::Delete(game->m_World, instance, false);
        // Completes the deletions before the next batch. BM_SpawnAlone needs this, since it spawns
        // under the same identifiers each time.
        qvGameObject::PostUpdate(game->m_World);
        // The bullets report their births in `events`: the list goes with them.
        lua_pushnil(game->L);
        // Left alone, the list would grow with each batch, and later iterations would pay for it.
        lua_setglobal(game->L, "events");
    }

    void BM_FactoryCreate(benchmark::State& state)
    {
        Game* game = g_Game;
        lua_State* L = game->L;
        // Creates the globals props and ids. Fillers p1, p2 and so on are added until the
        // serialised length is no longer under 200, so the table stops at the first size that
        // reaches it.
        luaL_dostring(L, PROPERTY_TABLE);
        for (auto _ : state)
        {
            // The script's instance has to be current while its function runs, because
            // factory.create works on behalf of the calling object. SetInstance takes it from the
            // top of the stack.
            lua_getglobal(L, "host_self");
            qvScript::SetInstance(L);
            lua_getglobal(L, "spawn_many");
            lua_pushinteger(L, SPAWN_BATCH);
            lua_getglobal(L, "props");
            lua_getglobal(L, "ids");
            // Consumes the function and its three arguments (count, properties, output table) and
            // returns nothing, so on success the stack is level. On failure it leaves a message,
            // which is copied into the report before being popped.
            if (lua_pcall(L, 3, 0, 0) != 0)
            {
                state.SkipWithError(lua_tostring(L, -1));
                lua_pop(L, 1);
                break;
            }
            // Setting nil clears the current instance, so later code does not run in the host's
            // name.
            lua_pushnil(L);
            qvScript::SetInstance(L);

            // Finding and deleting the new objects is not part of factory.create, so the clock
            // stops until the world is clean again.
            state.PauseTiming();
            std::vector<qvGameObject::HInstance> spawned;
            lua_getglobal(L, "ids");
            // Counts from 1 because Lua arrays do. Each identifier the script stored is turned
            // back into an instance and popped, while the ids table stays at index -1 for the next
            // read.
            for (uint32_t i = 1; i <= SPAWN_BATCH; ++i)
            {
                lua_rawgeti(L, -1, i);
                spawned.push_back(qvGameObject::GetInstanceFromIdentifier(game->m_World, qvScript::CheckHash(L, -1)));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            DeleteSpawned(game, spawned);
            state.ResumeTiming();
        }
    }

    void BM_SpawnAlone(benchmark::State& state)
    {
        Game* game = g_Game;
        lua_State* L = game->L;
        luaL_dostring(L, PROPERTY_TABLE);
        alignas(16) uint8_t properties[512];
        lua_getglobal(L, "props");
        // The same table as in BM_FactoryCreate, but serialised once ahead of the loop.
        // Serialising is thus part of the factory's cost and not of the floor's. The buffer's 512
        // bytes leave ample room over the roughly 200 needed.
        uint32_t size = qvScript::CheckTable(L, properties, sizeof(properties), -1);
        lua_pop(L, 1);
        void* prototype = 0;
        // One reference held through all iterations, so the prototype is neither loaded nor
        // unloaded while the clock runs.
        qvResource::Get(game->m_Factory, "/bullet.goc", &prototype);
        std::vector<qvHashId> ids;
        // "/spawned0" to "/spawned99", hashed in advance to keep string work out of the floor.
        // Reusing them depends on DeleteSpawned having removed the previous batch.
        for (uint32_t i = 0; i < SPAWN_BATCH; ++i)
            ids.push_back(qvHashString64(("/spawned" + std::to_string(i)).c_str()));
        qvVMath::Point3 position(1, 2, 3);
        qvVMath::Quat rotation(0, 0, 0, 1);
        qvVMath::Vector3 scale(1, 1, 1);
        for (auto _ : state)
        {
            std::vector<qvGameObject::HInstance> spawned(SPAWN_BATCH);
            for (uint32_t i = 0; i < SPAWN_BATCH; ++i)
                spawned[i] = qvGameObject::Spawn(game->m_World, (qvGameObject::HPrototype)prototype, "/bullet.goc",
                                                 ids[i], properties, size, position, rotation, scale);
            state.PauseTiming();
            DeleteSpawned(game, spawned);
            state.ResumeTiming();
        }
        qvResource::Release(game->m_Factory, prototype);
    }

    // Sound ------------------------------------------------------------------------------------------

    void BM_SoundComponentUpdate(benchmark::State& state)
    {
        Game* game = g_Game;
        TypeWorld sound = FindType(game, "soundc");
        // Filled by position. The 0.5 and -0.3 are the gain and pan that BM_MixerAlone sets on its
        // instances, so both sides mix alike.
        qvGameSystemQDF::PlaySound play = {0.0f, 0.5f, -0.3f, 1.0f, 0xFFFFFFFF};
        // All 32 messages go to the same component, which then holds 32 plays at once.
        for (uint32_t i = 0; i < PLAYS; ++i)
            PostTo(game, "loop", qvGameSystemQDF::PlaySound::m_QDFDescriptor, &play, sizeof(play));
        // The plays start here, before the heap count is taken, so neither the messages nor the
        // creation of instances reach the steady figures.
        Frame(game);
        Frame(game);
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
            UpdateType(game, sound);
        // The total over the loop divided by its iterations. The library may call this function
        // several times, and the last call's figure is the one kept.
        g_HeapCalls["sound frame"] = (double)(qvTest::ThreadHeapCalls() - heap) / state.iterations();
        // Stops the sounds and gives the world three frames to let them go. Otherwise a second
        // call of this function would start with 32 plays still running and measure 64.
        PostTo(game, "loop", qvGameSystemQDF::StopSound::m_QDFDescriptor, 0, 0);
        for (int i = 0; i < 3; ++i)
            Frame(game);
    }

    void BM_MixerAlone(benchmark::State& state)
    {
        Game* game = g_Game;
        void* data = 0;
        qvResource::Get(game->m_Factory, "/loop.wavc", &data);
        std::vector<qvSound::SoundInstance*> instances(PLAYS);
        // Taken by reference, so that the new handle is written back into the vector.
        for (qvSound::SoundInstance*& instance : instances)
        {
            qvSound::NewSoundInstance((qvSound::SoundData*)data, &instance);
            qvSound::SetLooping(instance, true, -1);
            qvSound::SetParameter(instance, qvSound::PARAMETER_GAIN, qvVMath::Vector4(0.5f));
            qvSound::SetParameter(instance, qvSound::PARAMETER_PAN, qvVMath::Vector4(-0.3f));
            qvSound::Play(instance);
        }
        // One update before the clock starts, so the first mix of the new instances is not timed.
        qvSound::Update();
        for (auto _ : state)
            qvSound::Update();
        // The instances go before the sound data they play is released.
        for (qvSound::SoundInstance* instance : instances)
        {
            qvSound::Stop(instance);
            qvSound::DeleteSoundInstance(instance);
        }
        qvResource::Release(game->m_Factory, data);
    }

    // Particle effects -------------------------------------------------------------------------------

    void BM_ParticleComponent(benchmark::State& state)
    {
        Game* game = g_Game;
        TypeWorld fx = FindType(game, "particlefxc");
        // Once for all runs: the effects' particles live far longer than the benchmark.
        static bool playing = false;
        // The function may be called several times, but the effects are never stopped. Without
        // this flag a second call would ask for 64 more, and 128 is over the capacity of 80.
        if (!playing)
        {
            for (uint32_t i = 0; i < EFFECTS; ++i)
                PostTo(game, "fx", qvGameSystemQDF::PlayParticleFx::m_QDFDescriptor, 0, 0);
            playing = true;
        }
        // Delivers the play messages and lets particle and vertex storage reach its working size
        // before the heap count begins. This repeats on each call, even when the effects already
        // run.
        for (int i = 0; i < 5; ++i)
        {
            Frame(game);
            RenderType(game, fx);
        }
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (auto _ : state)
        {
            // The update is paired with the draw because the vertices are written only during the
            // draw. The update alone would leave out half of what the library floor does.
            UpdateType(game, fx);
            RenderType(game, fx);
        }
        g_HeapCalls["effect frame"] = (double)(qvTest::ThreadHeapCalls() - heap) / state.iterations();
        // A nominal figure from the constants, 64 times 1,024 or 65,536, and not a count of live
        // particles.
        state.counters["particles"] = (double)EFFECTS * PARTICLES;
    }

    int FetchDot(void*, qvHashId, qvParticle::AnimationData* out)
    {
        // Static because the library receives pointers to these and uses them after this function
        // has returned. The four pairs are the corners of the whole texture.
        static float tex_coords[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        static float tex_dims[2] = {1, 1};
        static int texture;
        out->m_Texture = &texture;
        out->m_TexCoords = tex_coords;
        out->m_TexDims = tex_dims;
        out->m_Playback = qvParticle::PLAYBACK_LOOP_FORWARD;
        out->m_TileWidth = 1;
        out->m_TileHeight = 1;
        // The end tile is exclusive, so 0 to 1 is a single tile and the animation always shows the
        // same one.
        out->m_StartTile = 0;
        out->m_EndTile = 1;
        out->m_FPS = 30;
        out->m_HFlip = 0;
        out->m_VFlip = 0;
        out->m_StructSize = sizeof(*out);
        return 0;
    }

    void BM_ParticleLibrary(benchmark::State& state)
    {
        // Read straight from the fixtures, because this floor uses the library alone, without the
        // resource factory.
        std::vector<uint8_t> bytes = ReadAll(std::string(GAMESYS_SPAWN_BENCH_FIXTURES) + "/burst.particlefxc");
        qvParticle::Prototype* prototype = qvParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
        // Only the addresses matter: they are distinct and not null, and FetchDot ignores the tile
        // source it is passed.
        static int material;
        static int tile_source;
        qvParticle::SetMaterial(prototype, 0, &material);
        qvParticle::SetTileSource(prototype, 0, &tile_source);
        // Holds exactly the 64 instances and their 65,536 particles, with no margin, since nothing
        // else is created in this context.
        qvParticle::Context* context = qvParticle::CreateContext(EFFECTS, EFFECTS * PARTICLES);
        std::vector<qvParticle::HInstance> instances;
        for (uint32_t i = 0; i < EFFECTS; ++i)
        {
            instances.push_back(qvParticle::CreateInstance(context, prototype, 0));
            qvParticle::StartInstance(context, instances.back());
        }
        // Sized for the full particle count and allocated once, so the loop writes into memory it
        // already has.
        uint32_t buffer_size =
            qvParticle::GetVertexBufferSize(EFFECTS * PARTICLES, qvParticle::PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
        std::vector<uint8_t> vertices(buffer_size);
        // The same five steps of warm-up that the component benchmark gets.
        for (int i = 0; i < 5; ++i)
            qvParticle::Update(context, DT, FetchDot);
        for (auto _ : state)
        {
            qvParticle::Update(context, DT, FetchDot);
            // Starts from zero each iteration. Every call writes at the offset and moves it on, so
            // the 64 instances end up packed one after another.
            uint32_t offset = 0;
            for (qvParticle::HInstance instance : instances)
                qvParticle::GenerateVertexData(context, DT, instance, 0, qvVMath::Vector4(1, 1, 1, 1), vertices.data(),
                                               buffer_size, &offset, qvParticle::PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
            benchmark::DoNotOptimize(offset);
        }
        // The context goes first, as its instances were made from the prototype.
        qvParticle::DestroyContext(context);
        qvParticle::SetMaterial(prototype, 0, 0);
        qvParticle::SetTileSource(prototype, 0, 0);
        qvParticle::DeletePrototype(prototype);
    }

    // Heap calls of play and stop cycles -----------------------------------------------------------------

    void CountCycles()
    {
        // Not a benchmark but a fixed number of cycles, since it is counts that matter here and
        // not time. main runs it after the benchmarks, while the game is still up.
        Game* game = g_Game;
        qvGameSystemQDF::PlaySound play = {0.0f, 1.0f, 0.0f, 1.0f, 0xFFFFFFFF};
        // Clears away what the benchmarks left pending, so that it is not counted in the first
        // cycle.
        Frame(game);
        uint64_t heap = qvTest::ThreadHeapCalls();
        for (uint32_t i = 0; i < CYCLES; ++i)
        {
            PostTo(game, "loop", qvGameSystemQDF::PlaySound::m_QDFDescriptor, &play, sizeof(play));
            Frame(game);
            PostTo(game, "loop", qvGameSystemQDF::StopSound::m_QDFDescriptor, 0, 0);
            Frame(game);
            // The extra frame lets the stopped sound be cleaned up before the next play. Each
            // cycle therefore has three frames, and its figure includes whatever three idle frames
            // cost.
            Frame(game);
        }
        g_HeapCalls["sound play and stop"] = (double)(qvTest::ThreadHeapCalls() - heap) / CYCLES;

        heap = qvTest::ThreadHeapCalls();
        for (uint32_t i = 0; i < CYCLES; ++i)
        {
            // Uses "flash" and not "fx", whose effects from BM_ParticleComponent may still be
            // playing and have to stay undisturbed.
            PostTo(game, "flash", qvGameSystemQDF::PlayParticleFx::m_QDFDescriptor, 0, 0);
            Frame(game);
            PostTo(game, "flash", qvGameSystemQDF::StopParticleFx::m_QDFDescriptor, 0, 0);
            Frame(game);
            Frame(game);
        }
        g_HeapCalls["effect play and stop"] = (double)(qvTest::ThreadHeapCalls() - heap) / CYCLES;

        // The frames alone, as the cycles run them, for what the cycles add.
        heap = qvTest::ThreadHeapCalls();
        for (uint32_t i = 0; i < CYCLES; ++i)
            Frame(game);
        // To find what a cycle itself adds, take three of these from its figure: a cycle of 2.0
        // with an idle frame of 0.5 leaves 0.5.
        g_HeapCalls["idle frame"] = (double)(qvTest::ThreadHeapCalls() - heap) / CYCLES;
    }

    // All six use microseconds, which matches the "us" that main passes to PrintRow. Change one
    // and its partner and label have to follow.
    BENCHMARK(BM_FactoryCreate)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_SpawnAlone)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_SoundComponentUpdate)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_MixerAlone)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_ParticleComponent)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_ParticleLibrary)->Unit(benchmark::kMicrosecond);

    class TimeReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                // With repetitions the library also reports aggregates such as mean and deviation.
                // Once the suffix is cut from the name, those could overwrite the measured time,
                // so only real runs are recorded, and the last one stays.
                if (run.run_type == Run::RT_Iteration)
                {
                    std::string name = run.benchmark_name();
                    // The name up to the first slash, so options added to a benchmark do not
                    // change the key that main looks up.
                    g_Times[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
                }
            }
            ConsoleReporter::ReportRuns(runs);
        }
    };

    void PrintRow(const char* what, const char* unit, double ours, double floor)
    {
        // Below 1 means the component path took less time than its floor. A floor left out by a
        // filter is 0 in g_Times, and the ratio then prints as inf or nan.
        printf("%-52s %12.2f %12.2f %-4s  %.3f\n", what, ours, floor, unit, ours / floor);
    }
}

int main(int argc, char** argv)
{
    // As in the player: log lines go to listeners only.
    qvLib::SetDebugMode(false);
    benchmark::Initialize(&argc, argv);
    Game game;
    // Has to be set before the runs, as the benchmark functions take the game from here. The game
    // is a local of main and outlives them all.
    g_Game = &game;
    if (!StartGame(&game))
    {
        fprintf(stderr, "the benchmark's game did not start\n");
        return 1;
    }
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    CountCycles();
    // Comes before the printing, so anything logged during shutdown appears above the table and
    // not inside it. The figures live in the two maps and do not need the game.
    StopGame(&game);

    printf("\n%-52s %12s %12s %-4s  %s\n", "", "gamesys", "floor", "", "ratio (gamesys / floor, time)");
    PrintRow("factory.create x100, 200-byte properties vs Spawn", "us", g_Times["BM_FactoryCreate"],
             g_Times["BM_SpawnAlone"]);
    PrintRow("sound Update, 32 plays vs the mixer's update", "us", g_Times["BM_SoundComponentUpdate"],
             g_Times["BM_MixerAlone"]);
    PrintRow("64 effects x 1,024 particles vs the particle library", "us", g_Times["BM_ParticleComponent"],
             g_Times["BM_ParticleLibrary"]);
    printf("\nheap calls\n");
    // The map is sorted by label, so the lines come out in alphabetical order, with the unit
    // chosen from the label.
    for (const auto& entry : g_HeapCalls)
        printf("  %-40s %10.2f\n", (entry.first + (entry.first.find("frame") != std::string::npos ? " (per frame)" : " (per cycle)")).c_str(), entry.second);
    return 0;
}
