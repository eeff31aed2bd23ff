/*
 * Builds a small engine around each test and takes it down again, with helpers to mount and load
 * fixtures, run frames, and post or collect messages. SetUp lets the base fixture make the
 * factory, register and Lua state, then adds contexts, resource types, component types and script
 * modules in that order; TearDown releases loaded resources before the contexts beneath them.
 * Helpers share the factory, the Lua state L and the mount folder m_Dir. DirectResource stands
 * apart and calls a resource type's functions by hand, while ProtocDecode turns a record into text
 * through the external protoc program.
 */
#include "gamesys_test_util.h"

#include <physics/physics.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace qvGameSystemTest
{
    std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        return qvTest::ReadFile(std::string(GAMESYS_FIXTURE_DIR) + "/" + name);
    }

    std::string ProtocDecode(const void* record, uint32_t record_size, const qvQDF::Descriptor* descriptor,
                             const char* type, const char* proto, bool resolve)
    {
        // All work is done on a copy, so resolving the offsets in place cannot change the caller's
        // record.
        std::vector<uint8_t> copy((const uint8_t*)record, (const uint8_t*)record + record_size);
        // Records are read in place: keep the copy as aligned as the payload was.
        std::vector<qvVMath::Vector4> aligned((copy.size() + 15) / 16);
        // The element count is rounded up so the whole record fits: 20 bytes give (20 + 15) / 16 =
        // 2 vectors, or 32 bytes, with the tail left over.
        memcpy(aligned.data(), copy.data(), copy.size());
        if (resolve && qvQDF::ResolvePointers(descriptor, aligned.data()) != qvQDF::RESULT_OK)
            return "protoc failed: the record's offsets do not resolve";
        qvArray<uint8_t> wire;
        if (qvQDF::SaveMessageToArray(aligned.data(), descriptor, wire) != qvQDF::RESULT_OK)
            return "protoc failed: the record does not save";
        std::string dir = qvTest::MakeTestDir("protoc_decode");
        std::string path = dir + "/record.bin";
        qvTest::WriteFile(path, std::vector<uint8_t>(wire.Begin(), wire.Begin() + wire.Size()));
        std::string engine_dir = std::string(GAMESYS_TEST_DIR) + "/../..";
        // Error output is joined to the normal output, and a failing exit adds the marker at the
        // end. A caller can therefore search for "protoc failed" whichever step went wrong, but
        // should not expect it at the start of the text here.
        std::string text = qvTest::CommandOutput(std::string(PROTOC) + " --proto_path=" + engine_dir + " --decode=" +
                                                 type + " " + engine_dir + "/" + proto + " < " + path +
                                                 " 2>&1 || echo 'protoc failed'");
        // The folder can go only now, once protoc has read record.bin and its output has been
        // collected.
        qvTest::Run({"rm", "-rf", dir});
        return text;
    }

    // Looks up the type by extension without creating anything yet. The other methods dereference
    // m_Type, so the extension has to be one already registered with the factory.
    DirectResource::DirectResource(qvResource::HFactory factory, const char* extension, const std::string& path)
    : m_Factory(factory), m_Type(0), m_Path(path), m_PreloadData(0)
    {
        // Zeroing leaves m_Resource null, which is how the destructor knows that nothing was
        // created.
        memset((void*)&m_Descriptor, 0, sizeof(m_Descriptor));
        m_Descriptor.m_NameHash = qvHashString64(path.c_str());
        EXPECT_EQ(qvResource::GetTypeFromExtension(factory, extension, &m_Type), qvResource::RESULT_OK) << extension;
        m_Descriptor.m_ResourceType = m_Type;
    }

    // Calls the type's destroy function only if a create function stored a resource in the
    // descriptor. It uses the factory and the type's context, so this object has to go before
    // either of them does.
    DirectResource::~DirectResource()
    {
        if (m_Descriptor.m_Resource == 0)
            return;
        qvResource::ResourceDestroyParams params;
        memset((void*)&params, 0, sizeof(params));
        params.m_Factory = m_Factory;
        params.m_Context = m_Type->m_Context;
        params.m_Resource = &m_Descriptor;
        m_Type->m_DestroyFunction(&params);
    }

    qvResource::Result DirectResource::Create(const std::vector<uint8_t>& bytes)
    {
        // The bytes are kept in a member because the buffer handed to preload and create then
        // stays valid after this call, for work that is still in flight. A second Create replaces
        // them.
        m_Bytes = bytes;
        if (m_Type->m_PreloadFunction)
        {
            qvResource::ResourcePreloadParams params;
            memset((void*)&params, 0, sizeof(params));
            params.m_Factory = m_Factory;
            params.m_Context = m_Type->m_Context;
            params.m_Filename = m_Path.c_str();
            params.m_Buffer = m_Bytes.data();
            params.m_BufferSize = (uint32_t)m_Bytes.size();
            // Preload receives the address of m_PreloadData to fill in; create and PostCreate
            // later receive its value. For a type without a preload function it stays null.
            params.m_PreloadData = &m_PreloadData;
            qvResource::Result result = m_Type->m_PreloadFunction(&params);
            // A failed preload ends here: create is not called, and its result is what the caller
            // sees.
            if (result != qvResource::RESULT_OK)
                return result;
        }
        qvResource::ResourceCreateParams params;
        memset((void*)&params, 0, sizeof(params));
        params.m_Factory = m_Factory;
        params.m_Context = m_Type->m_Context;
        params.m_Filename = m_Path.c_str();
        params.m_Buffer = m_Bytes.data();
        params.m_BufferSize = (uint32_t)m_Bytes.size();
        params.m_PreloadData = m_PreloadData;
        params.m_Resource = &m_Descriptor;
        return m_Type->m_CreateFunction(&params);
    }

    // Makes a single call and returns its result as it is, so a caller can poll by repeating it.
    // It suits only types that have a post-create function, since the pointer is called without a
    // check.
    qvResource::Result DirectResource::PostCreate()
    {
        qvResource::ResourcePostCreateParams params;
        memset((void*)&params, 0, sizeof(params));
        params.m_Factory = m_Factory;
        params.m_Context = m_Type->m_Context;
        params.m_PreloadData = m_PreloadData;
        params.m_Resource = &m_Descriptor;
        return m_Type->m_PostCreateFunction(&params);
    }

    // Runs the type's recreate function on the same descriptor that Create filled. Unlike Create,
    // it keeps no copy of the bytes, so the buffer lives only as long as the caller's vector, and
    // m_Bytes still holds what Create was given.
    qvResource::Result DirectResource::Recreate(const std::vector<uint8_t>& bytes)
    {
        qvResource::ResourceRecreateParams params;
        memset((void*)&params, 0, sizeof(params));
        params.m_Factory = m_Factory;
        params.m_Context = m_Type->m_Context;
        params.m_NameHash = m_Descriptor.m_NameHash;
        params.m_Filename = m_Path.c_str();
        params.m_Buffer = bytes.data();
        params.m_BufferSize = (uint32_t)bytes.size();
        params.m_Resource = &m_Descriptor;
        return m_Type->m_RecreateFunction(&params);
    }

    std::string ComponentCallbacks(const qvGameObject::ComponentType* type)
    {
        // The order of this table is the order of the characters in the result, so moving an entry
        // changes the strings that suites compare with. A type with only NewWorld and Create gives
        // "1010" followed by fifteen zeros.
        const void* callbacks[] = {
            (void*)type->m_NewWorldFunction,      (void*)type->m_DeleteWorldFunction, (void*)type->m_CreateFunction,
            (void*)type->m_DestroyFunction,       (void*)type->m_InitFunction,        (void*)type->m_FinalFunction,
            (void*)type->m_AddToUpdateFunction,   (void*)type->m_GetFunction,         (void*)type->m_UpdateFunction,
            (void*)type->m_RenderFunction,        (void*)type->m_PostUpdateFunction,  (void*)type->m_OnMessageFunction,
            (void*)type->m_OnInputFunction,       (void*)type->m_OnReloadFunction,    (void*)type->m_SetPropertiesFunction,
            (void*)type->m_GetPropertyFunction,   (void*)type->m_SetPropertyFunction, (void*)type->m_IterChildren,
            (void*)type->m_IterProperties,
        };
        std::string present;
        for (const void* callback : callbacks)
            present += callback ? '1' : '0';
        return present;
    }

    // An ASSERT in here leaves only this function, not the set-up that called it; SetUp looks for
    // the recorded failure afterwards.
    void GameSysTest::AddTypeContexts()
    {
        qvGraphics::ContextParams graphics_params;
        if (UseOpenGL())
        {
            // The adapter has to be chosen before Initialize and NewContext, because the context
            // is made through whichever one is installed.
            qvGraphicsTest::RestoreBuiltinAdapters();
            ASSERT_TRUE(qvGraphics::Initialize());
            graphics_params.m_VerifyGraphicsCalls = 1;
            m_GraphicsContext = qvGraphics::NewContext(&graphics_params);
            ASSERT_NE(m_GraphicsContext, nullptr);
            qvGraphics::WindowParams window;
            window.m_Width = 64;
            window.m_Height = 64;
            window.m_Samples = 0;
            window.m_Title = "gamesys";
            window.m_BackgroundColor = 0;
            // Called after the defaults are filled in and before the window opens, so a suite's
            // override has the last word.
            ConfigureWindow(&window);
            ASSERT_EQ(qvGraphics::OpenWindow(m_GraphicsContext, &window), qvGraphics::OPEN_WINDOW_OK);
        }
        else
        {
            // Installing the recorder before NewContext routes the context through it, and the
            // uniforms are set before any program can be linked.
            qvGraphicsTest::InstallRecordingAdapter();
            Recording().m_ProgramUniforms = DefaultUniforms();
            m_GraphicsContext = qvGraphics::NewContext(&graphics_params);
            ASSERT_NE(m_GraphicsContext, nullptr);
        }
        // The render scripts get a Lua context apart from the game objects' one. It is made first
        // because the render context's parameters carry it.
        m_RenderScriptContext = qvScript::NewContext(0, m_Factory, false);
        qvScript::Initialize(m_RenderScriptContext);
        qvRender::RenderContextParams render_params;
        render_params.m_MaxRenderObjects = MaxRenderObjects();
        // The engine's default "graphics.max_characters", for the texts labels queue.
        render_params.m_MaxCharacters = 8192;
        render_params.m_ScriptContext = m_RenderScriptContext;
        m_RenderContext = qvRender::NewRenderContext(m_GraphicsContext, render_params);
        ASSERT_NE(m_RenderContext, nullptr);
        ASSERT_EQ(qvMessage::GetSocket("@render", &m_RenderSocket), qvMessage::RESULT_OK);

        // As the engine gives them to the statically described component types.
        m_CreateContext.m_Contexts.Put(qvHashString64("graphics"), m_GraphicsContext);
        m_CreateContext.m_Contexts.Put(qvHashString64("render"), m_RenderContext);
    }

    void GameSysTest::SetUp()
    {
        qvGameObjectTest::ScriptTest::SetUp();
        // A fatal failure in the base set-up, or in AddTypeContexts, does not stop this function
        // by itself. Without the check the code below would go on with null contexts.
        if (HasFatalFailure())
            return;

        qvHID::NewContextParams hid_params;
        m_HidContext = qvHID::NewContext(hid_params);
        qvInput::NewContextParams input_params;
        input_params.m_HidContext = m_HidContext;
        m_InputContext = qvInput::NewContext(input_params);

        qvPhysics::NewContextParams physics_params;
        physics_params.m_RayCastLimit2D = 64;
        physics_params.m_RayCastLimit3D = 64;
        physics_params.m_TriggerOverlapCapacity = 16;
        // Runs even when the suite uses no physics; the parameters are then simply not used.
        ConfigurePhysics(&physics_params);
        if (UsePhysics())
        {
            m_PhysicsContext.m_3D = UsePhysics3D();
            if (m_PhysicsContext.m_3D)
                m_PhysicsContext.m_Context3D = qvPhysics::NewContext3D(physics_params);
            else
                m_PhysicsContext.m_Context2D = qvPhysics::NewContext2D(physics_params);
            // Tested for both kinds, although a 3D context is stored through m_Context3D. This
            // relies on the two members sharing storage, as the null test in TearDown does too.
            ASSERT_NE(m_PhysicsContext.m_Context2D, nullptr);
        }
        m_PhysicsContext.m_MaxCollisionCount = 64;
        m_PhysicsContext.m_MaxContactPointCount = 128;

        // The render, input and physics contexts are handed over here, so they have to exist by
        // this point.
        ASSERT_EQ(qvGameSystem::RegisterResourceTypes(m_Factory, m_RenderContext, m_InputContext, &m_PhysicsContext),
                  qvResource::RESULT_OK);
        m_CollectionProxyContext.m_Factory = m_Factory;
        m_CollectionProxyContext.m_MaxCollectionProxyCount = 8;
        m_FactoryContext.m_ScriptContext = m_Context;
        m_FactoryContext.m_MaxFactoryCount = 128;
        m_CollectionFactoryContext.m_ScriptContext = m_Context;
        m_CollectionFactoryContext.m_MaxCollectionFactoryCount = 128;
        m_SoundContext.m_MaxComponentCount = 32;
        m_ParticleFXContext.m_Factory = m_Factory;
        m_ParticleFXContext.m_RenderContext = m_RenderContext;
        m_ParticleFXContext.m_MaxParticleFXCount = 64;
        m_ParticleFXContext.m_MaxParticleCount = 1024;
        m_ParticleFXContext.m_MaxEmitterCount = 64;
        m_SpriteContext.m_RenderContext = m_RenderContext;
        m_SpriteContext.m_MaxSpriteCount = 128;
        m_SpriteContext.m_Subpixels = 1;
        m_TilemapContext.m_RenderContext = m_RenderContext;
        m_TilemapContext.m_MaxTilemapCount = 16;
        m_TilemapContext.m_MaxTileCount = 2048;
        m_LabelContext.m_RenderContext = m_RenderContext;
        m_LabelContext.m_MaxLabelCount = 64;
        m_LabelContext.m_Subpixels = 1;
        // Filled by position, as is the mesh context below, so a change in the order of either
        // struct's fields has to be matched here.
        m_ModelContext = {m_RenderContext, m_Factory, 128};
        m_MeshContext = {m_RenderContext, m_Factory, 128};
        // The component contexts are passed by address and belong to the fixture. That is why a
        // limit lowered after SetUp still reaches worlds made later.
        ASSERT_EQ(qvGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_RenderContext, &m_PhysicsContext,
                                                       &m_ParticleFXContext, &m_SpriteContext, &m_CollectionProxyContext,
                                                       &m_FactoryContext, &m_CollectionFactoryContext, &m_ModelContext,
                                                       &m_MeshContext, &m_LabelContext, &m_TilemapContext, &m_SoundContext),
                  qvGameObject::RESULT_OK);
        // Sorting waits until every component type above has been registered, so that they all
        // take part.
        qvGameObject::SortComponentTypes(m_Register);
        qvGameSystem::ScriptLibContext libs;
        libs.m_LuaState = L;
        libs.m_Factory = m_Factory;
        libs.m_Register = m_Register;
        ASSERT_TRUE(qvGameSystem::InitializeScriptLibs(&libs));
        // Drops what set-up itself recorded, so that a test's expectations start from its own
        // calls.
        if (!UseOpenGL())
            Recording().Clear();
    }

    // Undoes SetUp from the top down. The null checks matter because this also runs after a set-up
    // that stopped halfway, when later contexts were never made.
    void GameSysTest::TearDown()
    {
        // These references are given back while m_Factory still exists, which means before the
        // base fixture's TearDown. A path loaded twice is listed twice and released twice.
        for (void* resource : m_Loaded)
            qvResource::Release(m_Factory, resource);
        m_Loaded.clear();
        if (L)
        {
            qvGameSystem::ScriptLibContext libs;
            libs.m_LuaState = L;
            libs.m_Factory = m_Factory;
            libs.m_Register = m_Register;
            // Needs the live Lua state, the factory and the register, so it also comes before the
            // base TearDown.
            qvGameSystem::FinalizeScriptLibs(&libs);
        }
        qvGameObjectTest::ScriptTest::TearDown();
        // The context the fixture made (by the kind made: suites may flip m_3D over it), or a 2D
        // one a suite made for hull sets and grid shapes, once the resources that used it are gone.
        if (m_PhysicsContext.m_Context2D)
        {
            if (UsePhysics() && UsePhysics3D())
                qvPhysics::DeleteContext3D(m_PhysicsContext.m_Context3D);
            else
                qvPhysics::DeleteContext2D(m_PhysicsContext.m_Context2D);
            m_PhysicsContext.m_Context2D = 0;
        }
        // The input context was built on the HID context, so it is deleted first.
        if (m_InputContext)
            qvInput::DeleteContext(m_InputContext);
        if (m_HidContext)
            qvHID::DeleteContext(m_HidContext);
        // Deletion takes the render script context as an argument, so that one is finalised and
        // deleted only afterwards.
        if (m_RenderContext)
            qvRender::DeleteRenderContext(m_RenderContext, m_RenderScriptContext);
        if (m_RenderScriptContext)
        {
            qvScript::Finalize(m_RenderScriptContext);
            qvScript::DeleteContext(m_RenderScriptContext);
        }
        // Goes after the render context, which was created on top of it. With OpenGL the window is
        // closed before its context is deleted.
        if (m_GraphicsContext)
        {
            if (UseOpenGL())
                qvGraphics::CloseWindow(m_GraphicsContext);
            qvGraphics::DeleteContext(m_GraphicsContext);
        }
        // The installed adapter is global to the process, so it is put back for whatever suite
        // runs next.
        if (!UseOpenGL())
            qvGraphicsTest::RestoreBuiltinAdapters();
    }

    void GameSysTest::Put(const std::vector<std::string>& fixtures)
    {
        for (const std::string& fixture : fixtures)
            PutAs(fixture, "/" + fixture);
    }

    // The path is appended directly to m_Dir and therefore has to begin with a slash. For
    // "/shaders/a.vpc" the folder becomes m_Dir + "/shaders"; for "/a.goc" it is m_Dir itself,
    // which mkdir -p accepts as already there.
    void GameSysTest::PutAs(const std::string& fixture, const std::string& path)
    {
        std::string target = m_Dir + path;
        std::string folder = target.substr(0, target.rfind('/'));
        ASSERT_EQ(qvTest::Run({"mkdir", "-p", folder}), 0);
        qvTest::WriteFile(target, ReadFixture(fixture));
    }

    // Each successful call adds one entry to m_Loaded, and TearDown releases it, so callers must
    // not release the pointer themselves.
    void* GameSysTest::Load(const std::string& path)
    {
        void* resource = 0;
        qvResource::Result result = qvResource::Get(m_Factory, path.c_str(), &resource);
        EXPECT_EQ(result, qvResource::RESULT_OK) << path;
        if (resource)
            m_Loaded.push_back(resource);
        return resource;
    }

    // Records no test failure, which makes it the one to use when a load is expected to fail.
    qvResource::Result GameSysTest::TryLoad(const std::string& path)
    {
        void* resource = 0;
        qvResource::Result result = qvResource::Get(m_Factory, path.c_str(), &resource);
        if (resource)
            qvResource::Release(m_Factory, resource);
        return result;
    }

    qvResource::Result GameSysTest::ReloadAs(const std::string& fixture, const std::string& path)
    {
        // The file is written first because the reload reads it from the mount.
        PutAs(fixture, path);
        return qvResource::ReloadResource(m_Factory, path.c_str(), 0);
    }

    std::vector<qvGraphicsTest::RecordedUniform> GameSysTest::DefaultUniforms()
    {
        return {
            {"tint", qvGraphics::TYPE_FLOAT_VEC4, 1},
            {"tints", qvGraphics::TYPE_FLOAT_VEC4, 3},
            {"texture_sampler", qvGraphics::TYPE_SAMPLER_2D, 1},
        };
    }

    void GameSysTest::PutShaders()
    {
        DIR* dir = opendir(GAMESYS_FIXTURE_DIR);
        ASSERT_NE(dir, nullptr);
        while (dirent* entry = readdir(dir))
        {
            std::string name = entry->d_name;
            size_t dot = name.rfind('.');
            // A name without a dot has to be skipped, since substr with npos as its start would
            // throw.
            if (dot == std::string::npos)
                continue;
            // The search was for the last dot, so "a.b.vpc" yields ".vpc" and counts as a vertex
            // program.
            std::string extension = name.substr(dot);
            if (extension == ".vpc" || extension == ".fpc")
                PutAs(name, "/shaders/" + name);
        }
        closedir(dir);
    }

    // Mounts the programs before the material, because loading the material looks them up. The
    // handle comes from Load, so it is null on failure and is released at tear-down.
    qvRender::HMaterial GameSysTest::LoadMaterial(const std::string& fixture)
    {
        PutShaders();
        Put({fixture});
        return (qvRender::HMaterial)Load("/" + fixture);
    }

    // Carries the count out of the Lua call, since RunAs only tells whether the code ran. The
    // value -1 means that no count was made.
    static int g_InstanceFunctionCount = -1;

    // Has to be called from a script instance, whose context table it walks. A table holding two
    // functions and a number sets the count to 2.
    static int CountInstanceFunctions(lua_State* L)
    {
        qvScript::GetInstanceContextTable(L);
        int count = 0;
        // lua_next takes the key from the top of the stack and pushes the next key and value, so
        // the table sits at -2 when it is called. Each round pops only the value, because the key
        // is needed to find the next entry.
        for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1))
            count += lua_isfunction(L, -1) ? 1 : 0;
        // The last lua_next has already removed the key, so one pop takes the table and leaves the
        // stack as it was.
        lua_pop(L, 1);
        g_InstanceFunctionCount = count;
        return 0;
    }

    int GameSysTest::InstanceFunctionCount(qvGameObject::HCollection collection, const char* id)
    {
        // Made a global so that the code string can call it by name from inside the instance.
        lua_pushcfunction(L, CountInstanceFunctions);
        lua_setglobal(L, "count_instance_functions");
        // Reset before each run, so a script that fails returns -1 and not the count of an earlier
        // call.
        g_InstanceFunctionCount = -1;
        EXPECT_TRUE(RunAs(collection, id, "count_instance_functions()"));
        return g_InstanceFunctionCount;
    }

    std::vector<std::string> GameSysTest::RenderEvents()
    {
        // The game-object fixture reads its own state's list; lend it the render state.
        lua_State* own = L;
        L = qvScript::GetLuaState(m_RenderScriptContext);
        std::vector<std::string> events = Events();
        // L has to be restored at once: the other helpers and TearDown take it to be the game
        // objects' state.
        L = own;
        return events;
    }

    // Each pass stores its result instead of returning early, so a failed pass still leads to the
    // list being ended and the render objects being cleared.
    bool GameSysTest::Step(qvGameObject::HCollection collection, float dt)
    {
        bool updated = Frame(collection, dt);
        // Components submit their render objects during Render, so that call has to lie between
        // the begin and the end of the list, and drawing has to wait for the end.
        qvRender::RenderListBegin(m_RenderContext);
        bool rendered = qvGameObject::Render(collection);
        qvRender::RenderListEnd(m_RenderContext);
        bool drawn = qvRender::DrawRenderList(m_RenderContext, 0, 0) == qvRender::RESULT_OK;
        // Without this the objects of one frame would stay and count against MaxRenderObjects in
        // the next.
        qvRender::ClearRenderObjects(m_RenderContext);
        return updated && rendered && drawn;
    }

    void GameSysTest::PostTo(qvGameObject::HCollection collection, const char* instance, const char* component,
                             const qvQDF::Descriptor* descriptor, const void* data, uint32_t data_size)
    {
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = qvGameObject::GetMessageSocket(collection);
        receiver.m_Path = qvHashString64(instance);
        receiver.m_Fragment = qvHashString64(component);
        // Declared outside the branch so that the zeros are still alive when Post reads them.
        // Their number comes from the descriptor, and a data_size passed along with null data is
        // ignored.
        std::vector<uint8_t> zeros(descriptor->m_Size, 0);
        if (data == 0)
        {
            data = zeros.data();
            data_size = (uint32_t)zeros.size();
        }
        ASSERT_EQ(qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, data, data_size, 0),
                  qvMessage::RESULT_OK);
    }

    // Called by Dispatch for each message, with the result vector as user_data. The payload is
    // copied so that it outlasts the dispatch, while the descriptor is kept as a plain pointer.
    // Strings in the copy are still offsets, so ProtocDecode needs resolve set for it.
    static void CollectRenderMessage(qvMessage::Message* message, void* user_data)
    {
        std::vector<RenderMessage>* messages = (std::vector<RenderMessage>*)user_data;
        RenderMessage collected;
        collected.m_Id = message->m_Id;
        collected.m_Descriptor = (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor;
        collected.m_Payload.assign(message->m_Data, message->m_Data + message->m_DataSize);
        messages->push_back(collected);
    }

    std::vector<RenderMessage> GameSysTest::RenderMessages()
    {
        std::vector<RenderMessage> messages;
        // The callback fills the local vector before Dispatch returns, so passing its address is
        // enough. With nothing posted the result is empty.
        qvMessage::Dispatch(m_RenderSocket, CollectRenderMessage, &messages);
        return messages;
    }
}
