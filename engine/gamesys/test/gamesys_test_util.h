#ifndef GAMESYS_TEST_UTIL_H
#define GAMESYS_TEST_UTIL_H

// What the game-system suites share: the game-object script fixture (a directory factory, a
// register and one real LuaJIT context wired as the engine wires it) with the game systems on
// top: a graphics context (the recording adapter, or OpenGL under a private Xvfb for the suites
// that look at pixels), a render context, an input context, the game systems' resource and
// component types and their Lua modules. Compiled fixtures come from GAMESYS_FIXTURE_DIR.

#include <stdint.h>

#include <string>
#include <vector>

#include <gamesys/gamesys.h>
#include <graphics/graphics.h>
#include <hid/hid.h>
#include <input/input.h>
#include <physics/physics.h>
#include <qvgraphicstest/recording_adapter.h>
#include <qvlib/message.h>
#include <render/render.h>

#include "script_test_fixture.h"

namespace qvGameSystemTest
{
    // The bytes of a compiled fixture.
    std::vector<uint8_t> ReadFixture(const std::string& name);

    // One message dispatched from "@render".
    struct RenderMessage
    {
        uint64_t                 m_Id;
        const qvQDF::Descriptor* m_Descriptor;
        std::vector<uint8_t>     m_Payload;
    };

    // protoc's own text of a qdf record (an independent decoder): the record is saved as wire bytes
    // and decoded as the message type ("game_system.set_light") of the schema (a path under
    // engine/, "gamesys/proto/gamesys.proto"). A posted payload holds its strings as offsets: pass
    // it with resolve set. "protoc failed: ..." when protoc refuses it.
    std::string ProtocDecode(const void* record, uint32_t record_size, const qvQDF::Descriptor* descriptor,
                             const char* type, const char* proto, bool resolve = false);

    // A resource type's functions called directly, as the factory calls them, for the orders the
    // factory never makes (a recreate while create's uploads are still in flight, post-create
    // polled by hand). Destroys what it created when it goes.
    struct DirectResource
    {
        DirectResource(qvResource::HFactory factory, const char* extension, const std::string& path);
        ~DirectResource();
        // Preload (when the type has one), then create, from the bytes.
        qvResource::Result Create(const std::vector<uint8_t>& bytes);
        // Once, without the factory's loop.
        qvResource::Result PostCreate();
        qvResource::Result Recreate(const std::vector<uint8_t>& bytes);
        void* Resource() const { return m_Descriptor.m_Resource; }

        qvResource::HFactory           m_Factory;
        qvResource::HResourceType      m_Type;
        std::string                    m_Path;
        std::vector<uint8_t>           m_Bytes;
        void*                          m_PreloadData;
        qvResource::ResourceDescriptor m_Descriptor;
    };

    // Which callbacks a component type has, one character each ('1' present, '0' absent), in the
    // record's order: NewWorld, DeleteWorld, Create, Destroy, Init, Final, AddToUpdate, Get,
    // Update, Render, PostUpdate, OnMessage, OnInput, OnReload, SetProperties, GetProperty,
    // SetProperty, child iterator, property iterator.
    std::string ComponentCallbacks(const qvGameObject::ComponentType* type);

    class GameSysTest : public qvGameObjectTest::ScriptTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;
        // Makes the graphics and render contexts (before the statically described types are
        // created, which find them in m_CreateContext as in the engine).
        void AddTypeContexts() override;

        // Copies compiled fixtures into the mount under their own names, or one under a path.
        void Put(const std::vector<std::string>& fixtures);
        void PutAs(const std::string& fixture, const std::string& path);
        // A resource of the mount; released at tear-down. Null (with a test failure) when it does
        // not load.
        void* Load(const std::string& path);
        // The factory's result for the path; what loaded is released at once.
        qvResource::Result TryLoad(const std::string& path);
        // Replaces the file at the path with a fixture and reloads it.
        qvResource::Result ReloadAs(const std::string& fixture, const std::string& path);

        // Every vertex and fragment program fixture under /shaders/, where the material fixtures
        // look for them.
        void PutShaders();
        // A material fixture with its programs, loaded from "/<fixture>".
        qvRender::HMaterial LoadMaterial(const std::string& fixture = "test.materialc");

        // One whole frame as the engine runs it: the update and post-update passes (Frame), then
        // the render pass into a fresh render list, drawn with no predicate, and the end of the
        // frame (ClearRenderObjects). False when a pass failed.
        bool Step(qvGameObject::HCollection collection, float dt = 1.0f / 60.0f);

        // Posts a message to the component of an instance of the collection as a script does: the
        // record with its descriptor, no sender. Without data the message is the descriptor's
        // record of zeros (field-less messages).
        void PostTo(qvGameObject::HCollection collection, const char* instance, const char* component,
                    const qvQDF::Descriptor* descriptor, const void* data = 0, uint32_t data_size = 0);

        // The messages posted to the render context's "@render" socket (m_RenderSocket) since the
        // last call, as the render script would get them.
        std::vector<RenderMessage> RenderMessages();

        // The texts render scripts appended to the global list `events` of the render context's
        // Lua state, which is emptied.
        std::vector<std::string> RenderEvents();

        // The functions the script instance of the instance keeps references to in its context
        // table (callbacks it handed to components, among them).
        int InstanceFunctionCount(qvGameObject::HCollection collection, const char* id);

        // The uniforms the recording adapter gives every program it links: "tint" (vec4),
        // "tints" (three vec4) and "texture_sampler" (sampler2D). Suites set others before they
        // load materials.
        static std::vector<qvGraphicsTest::RecordedUniform> DefaultUniforms();

        // Suites that draw override it.
        virtual bool UseOpenGL() const { return false; }
        // Suites that use physics ask for a physics context, made before the types are registered
        // and deleted after the collections: 2D with the parameters' defaults unless the suite
        // changes them, 3D (Bullet) when it asks. Without one the collision object type makes no
        // worlds.
        virtual bool UsePhysics() const { return false; }
        virtual void ConfigurePhysics(qvPhysics::NewContextParams* params) { (void)params; }
        virtual bool UsePhysics3D() const { return false; }
        // Under OpenGL: changes the 64x64 window's parameters before it opens (callbacks, size).
        virtual void ConfigureWindow(qvGraphics::WindowParams* params) { (void)params; }
        // The render context's draws a frame (64 unless a suite draws more).
        virtual uint32_t MaxRenderObjects() const { return 64; }
        qvGraphicsTest::RecordingAdapter& Recording() { return qvGraphicsTest::Recording(); }

        qvGraphics::HContext                 m_GraphicsContext = 0;
        // The render scripts' own Lua context, as the engine gives the render context one.
        qvScript::HContext                   m_RenderScriptContext = 0;
        qvRender::HRenderContext             m_RenderContext = 0;
        qvHID::HContext                      m_HidContext = 0;
        qvInput::HContext                    m_InputContext = 0;
        qvGameSystem::PhysicsContext         m_PhysicsContext = {};
        // Filled with the project defaults before registration; a suite may lower a limit before
        // it loads collections (worlds read their context when they are made).
        qvGameSystem::CollectionProxyContext m_CollectionProxyContext = {};
        qvGameSystem::FactoryContext         m_FactoryContext = {};
        qvGameSystem::CollectionFactoryContext m_CollectionFactoryContext = {};
        qvGameSystem::SoundContext           m_SoundContext = {};
        qvGameSystem::ParticleFXContext      m_ParticleFXContext = {};
        // The project defaults, over the render context.
        qvGameSystem::SpriteContext          m_SpriteContext = {};
        qvGameSystem::TilemapContext         m_TilemapContext = {};
        qvGameSystem::LabelContext           m_LabelContext = {};
        qvGameSystem::ModelContext           m_ModelContext = {};
        qvGameSystem::MeshContext            m_MeshContext = {};
        qvMessage::HSocket                   m_RenderSocket = 0;
        std::vector<void*>                   m_Loaded;
    };
}

#endif
