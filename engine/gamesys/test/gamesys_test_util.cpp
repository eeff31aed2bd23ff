#include "gamesys_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace qvGameSystemTest
{
    std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        return qvTest::ReadFile(std::string(GAMESYS_FIXTURE_DIR) + "/" + name);
    }

    void GameSysTest::SetUp()
    {
        qvGameObjectTest::ScriptTest::SetUp();
        if (HasFatalFailure())
            return;

        qvGraphics::ContextParams graphics_params;
        if (UseOpenGL())
        {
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
            ASSERT_EQ(qvGraphics::OpenWindow(m_GraphicsContext, &window), qvGraphics::OPEN_WINDOW_OK);
        }
        else
        {
            qvGraphicsTest::InstallRecordingAdapter();
            Recording().m_ProgramUniforms = DefaultUniforms();
            m_GraphicsContext = qvGraphics::NewContext(&graphics_params);
            ASSERT_NE(m_GraphicsContext, nullptr);
        }
        qvRender::RenderContextParams render_params;
        render_params.m_MaxRenderObjects = 64;
        m_RenderContext = qvRender::NewRenderContext(m_GraphicsContext, render_params);
        ASSERT_NE(m_RenderContext, nullptr);

        qvHID::NewContextParams hid_params;
        m_HidContext = qvHID::NewContext(hid_params);
        qvInput::NewContextParams input_params;
        input_params.m_HidContext = m_HidContext;
        m_InputContext = qvInput::NewContext(input_params);

        qvPhysics::NewContextParams physics_params;
        physics_params.m_RayCastLimit2D = 64;
        physics_params.m_RayCastLimit3D = 64;
        physics_params.m_TriggerOverlapCapacity = 16;
        ConfigurePhysics(&physics_params);
        m_PhysicsContext.m_3D = UsePhysics3D();
        if (m_PhysicsContext.m_3D)
            m_PhysicsContext.m_Context3D = qvPhysics::NewContext3D(physics_params);
        else
            m_PhysicsContext.m_Context2D = qvPhysics::NewContext2D(physics_params);
        ASSERT_NE(m_PhysicsContext.m_Context2D, nullptr);
        m_PhysicsContext.m_MaxCollisionCount = 64;
        m_PhysicsContext.m_MaxContactPointCount = 128;

        ASSERT_EQ(qvGameSystem::RegisterResourceTypes(m_Factory, m_RenderContext, m_InputContext, &m_PhysicsContext),
                  qvResource::RESULT_OK);
        ASSERT_EQ(qvGameSystem::RegisterComponentTypes(m_Factory, m_Register, m_RenderContext, &m_PhysicsContext, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 0),
                  qvGameObject::RESULT_OK);
        qvGameObject::SortComponentTypes(m_Register);
        qvGameSystem::ScriptLibContext libs;
        libs.m_LuaState = L;
        libs.m_Factory = m_Factory;
        libs.m_Register = m_Register;
        ASSERT_TRUE(qvGameSystem::InitializeScriptLibs(&libs));
        if (!UseOpenGL())
            Recording().Clear();
    }

    void GameSysTest::TearDown()
    {
        for (void* resource : m_Loaded)
            qvResource::Release(m_Factory, resource);
        m_Loaded.clear();
        if (L)
        {
            qvGameSystem::ScriptLibContext libs;
            libs.m_LuaState = L;
            libs.m_Factory = m_Factory;
            libs.m_Register = m_Register;
            qvGameSystem::FinalizeScriptLibs(&libs);
        }
        qvGameObjectTest::ScriptTest::TearDown();
        if (m_PhysicsContext.m_Context2D && m_PhysicsContext.m_3D)
            qvPhysics::DeleteContext3D(m_PhysicsContext.m_Context3D);
        else if (m_PhysicsContext.m_Context2D)
            qvPhysics::DeleteContext2D(m_PhysicsContext.m_Context2D);
        m_PhysicsContext.m_Context2D = 0;
        if (m_RenderSocket)
            qvMessage::DeleteSocket(m_RenderSocket);
        if (m_InputContext)
            qvInput::DeleteContext(m_InputContext);
        if (m_HidContext)
            qvHID::DeleteContext(m_HidContext);
        if (m_RenderContext)
            qvRender::DeleteRenderContext(m_RenderContext, 0);
        if (m_GraphicsContext)
        {
            if (UseOpenGL())
                qvGraphics::CloseWindow(m_GraphicsContext);
            qvGraphics::DeleteContext(m_GraphicsContext);
        }
        if (!UseOpenGL())
            qvGraphicsTest::RestoreBuiltinAdapters();
    }

    void GameSysTest::Put(const std::vector<std::string>& fixtures)
    {
        for (const std::string& fixture : fixtures)
            PutAs(fixture, "/" + fixture);
    }

    void GameSysTest::PutAs(const std::string& fixture, const std::string& path)
    {
        std::string target = m_Dir + path;
        std::string folder = target.substr(0, target.rfind('/'));
        ASSERT_EQ(qvTest::Run({"mkdir", "-p", folder}), 0);
        qvTest::WriteFile(target, ReadFixture(fixture));
    }

    void* GameSysTest::Load(const std::string& path)
    {
        void* resource = 0;
        qvResource::Result result = qvResource::Get(m_Factory, path.c_str(), &resource);
        EXPECT_EQ(result, qvResource::RESULT_OK) << path;
        if (resource)
            m_Loaded.push_back(resource);
        return resource;
    }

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
            if (dot == std::string::npos)
                continue;
            std::string extension = name.substr(dot);
            if (extension == ".vpc" || extension == ".fpc")
                PutAs(name, "/shaders/" + name);
        }
        closedir(dir);
    }

    qvRender::HMaterial GameSysTest::LoadMaterial(const std::string& fixture)
    {
        PutShaders();
        Put({fixture});
        return (qvRender::HMaterial)Load("/" + fixture);
    }

    bool GameSysTest::Step(qvGameObject::HCollection collection, float dt)
    {
        bool updated = Frame(collection, dt);
        qvRender::RenderListBegin(m_RenderContext);
        bool rendered = qvGameObject::Render(collection);
        qvRender::RenderListEnd(m_RenderContext);
        bool drawn = qvRender::DrawRenderList(m_RenderContext, 0, 0) == qvRender::RESULT_OK;
        qvRender::ClearRenderObjects(m_RenderContext);
        return updated && rendered && drawn;
    }

    void GameSysTest::MakeRenderSocket()
    {
        ASSERT_EQ(qvMessage::NewSocket("@render", &m_RenderSocket), qvMessage::RESULT_OK);
    }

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
        qvMessage::Dispatch(m_RenderSocket, CollectRenderMessage, &messages);
        return messages;
    }
}
