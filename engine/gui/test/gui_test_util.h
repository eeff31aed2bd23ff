#ifndef GUI_TEST_UTIL_H
#define GUI_TEST_UTIL_H

// What the gui suites share: a real script context (LuaJIT) with a gui context on it and one
// scene, and a recorder for completion callbacks.

#include <string.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <particle/particle.h>
#include <qvlib/lib.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include <gui/gui.h>
#include <script/script.h>

#include "gui_private.h"

namespace gui_test
{
    // One completion callback as it was called.
    struct Completion
    {
        qvGui::HNode m_Node;
        bool m_Finished;
        uintptr_t m_Tag;
    };

    struct CompletionLog
    {
        std::vector<Completion> m_Calls;

        // The callback to give an animation, with this log as user data 1 and the tag as 2.
        static void Callback(qvGui::HScene, qvGui::HNode node, bool finished, void* userdata1, void* userdata2)
        {
            ((CompletionLog*)userdata1)->m_Calls.push_back({node, finished, (uintptr_t)userdata2});
        }

        uint32_t Count(uintptr_t tag) const
        {
            uint32_t count = 0;
            for (const Completion& c : m_Calls)
                count += c.m_Tag == tag ? 1 : 0;
            return count;
        }
    };

    // Curves whose release is counted per curve (m_UserData3 names the counter).
    struct CurveReleases
    {
        static void Release(qvEasing::Curve* curve)
        {
            ++*(uint32_t*)curve->m_UserData3;
        }

        static qvEasing::Curve Make(uint32_t* counter, qvEasing::Type type = qvEasing::TYPE_LINEAR)
        {
            qvEasing::Curve curve(type);
            qvGui::SetCurveRelease(&curve, Release);
            curve.m_UserData3 = counter;
            return curve;
        }
    };

    // A particle context with the protoc-encoded spark effect (one looping emitter).
    struct SparkEffect
    {
        qvParticle::Context* m_Particles;
        qvParticle::Prototype* m_Prototype;

        SparkEffect()
        {
            m_Particles = qvParticle::CreateContext(4, 64, "gui.max_particlefx_count");
            std::vector<uint8_t> bytes = qvTest::ReadFile(GUI_FIXTURE_DIR "/spark.particlefxc");
            m_Prototype = qvParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
        }

        ~SparkEffect()
        {
            qvParticle::DestroyContext(m_Particles);
            qvParticle::DeletePrototype(m_Prototype);
        }

        // A particle-effect node of the scene set to play the effect.
        static qvGui::HNode NewEmitter(qvGui::HScene scene)
        {
            qvGui::HNode node = qvGui::NewNode(scene, qvVMath::Point3(0, 0, 0), qvVMath::Vector3(1, 1, 0),
                                               qvGui::NODE_TYPE_PARTICLEFX, 0);
            EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParticlefx(scene, node, qvHashString64("spark")));
            return node;
        }
    };

    // A texture set with 16 frames in a 256 x 128 atlas: frame k spans u [k/16, (k+1)/16] and v
    // [0, 0.5]; frame 15 is stored rotated.
    struct TextureSet
    {
        float m_UV[16 * 8];
        std::map<qvHashId, qvGui::NodeFlipbookAnimDesc> m_Animations;
        // Returned for ids missing from the map (0 or a failure code).
        int m_Missing = qvGui::FETCH_ANIMATION_NOT_FOUND;
    
        TextureSet()
        {
            for (int k = 0; k < 16; ++k)
            {
                float u0 = k / 16.0f, u1 = (k + 1) / 16.0f, v0 = 0.0f, v1 = 0.5f;
                float* c = &m_UV[k * 8];
                if (k == 15)
                {
                    const float rotated[8] = {u0, v1, u1, v1, u1, v0, u0, v0};
                    memcpy(c, rotated, sizeof(rotated));
                }
                else
                {
                    const float upright[8] = {u0, v0, u0, v1, u1, v1, u1, v0};
                    memcpy(c, upright, sizeof(upright));
                }
            }
        }
    
        void Add(const char* name, uint32_t start, uint32_t end, uint8_t fps, qvGui::Playback playback)
        {
            qvGui::NodeFlipbookAnimDesc desc;
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_State.m_Start = start;
            desc.m_State.m_End = end;
            desc.m_State.m_Playback = playback;
            desc.m_TextureWidth = 256;
            desc.m_TextureHeight = 128;
            desc.m_FPS = fps;
            desc.m_FrameTexCoords = m_UV;
            desc.m_TextureSet = this;
            desc.m_FlipVertical = 1;
            m_Animations[qvHashString64(name)] = desc;
        }
    
        static int Fetch(void* texture_set, qvHashId animation, qvGui::NodeFlipbookAnimDesc* out)
        {
            TextureSet* set = (TextureSet*)texture_set;
            auto it = set->m_Animations.find(animation);
            if (it == set->m_Animations.end())
                return set->m_Missing;
            *out = it->second;
            return qvGui::FETCH_ANIMATION_OK;
        }
    };

    // Helpers and state are public: tests reach them from lambdas too.
    class GuiTest : public ::testing::Test
    {
    public:
        void SetUp() override
        {
            qvLib::SetDebugMode(false);
            m_ScriptContext = qvScript::NewContext(0, 0, true);
            qvScript::Initialize(m_ScriptContext);
            L = qvScript::GetLuaState(m_ScriptContext);

            qvGui::NewContextParams context_params;
            context_params.m_ScriptContext = m_ScriptContext;
            context_params.m_PhysicalWidth = 960;
            context_params.m_PhysicalHeight = 640;
            context_params.m_DefaultProjectWidth = 960;
            context_params.m_DefaultProjectHeight = 640;
            m_Context = qvGui::NewContext(context_params);
            m_Scene = NewScene(SceneParams());
        }

        void TearDown() override
        {
            for (qvGui::HScene scene : m_Scenes)
                qvGui::DeleteScene(scene);
            qvGui::DeleteContext(m_Context, m_ScriptContext);
            EXPECT_EQ(0, lua_gettop(L));
            qvScript::Finalize(m_ScriptContext);
            qvScript::DeleteContext(m_ScriptContext);
            qvLib::SetDebugMode(true);
        }

        // The parameters every scene of the suites starts from; tests change what they need.
        virtual qvGui::NewSceneParams SceneParams()
        {
            qvGui::NewSceneParams params;
            params.m_MaxParticlefx = 8;
            return params;
        }

        // A scene deleted with the fixture.
        qvGui::HScene NewScene(const qvGui::NewSceneParams& params)
        {
            qvGui::HScene scene = qvGui::NewScene(m_Context, params);
            m_Scenes.push_back(scene);
            return scene;
        }

        void DeleteScene(qvGui::HScene scene)
        {
            for (size_t i = 0; i < m_Scenes.size(); ++i)
            {
                if (m_Scenes[i] == scene)
                    m_Scenes.erase(m_Scenes.begin() + i);
            }
            qvGui::DeleteScene(scene);
        }

        qvGui::HNode NewBox(qvGui::HScene scene, float x = 0.0f, float y = 0.0f)
        {
            return qvGui::NewNode(scene, qvVMath::Point3(x, y, 0.0f), qvVMath::Vector3(100.0f, 50.0f, 0.0f),
                                  qvGui::NODE_TYPE_BOX, 0);
        }

        qvGui::HNode NewBox(float x = 0.0f, float y = 0.0f) { return NewBox(m_Scene, x, y); }

        // A scene playing effects of the spark context; deleted with the fixture, before the
        // effect goes.
        qvGui::HScene NewParticleScene(const SparkEffect& effect, qvGui::NewSceneParams params)
        {
            params.m_ParticlefxContext = effect.m_Particles;
            qvGui::HScene scene = NewScene(params);
            EXPECT_EQ(qvGui::RESULT_OK, qvGui::AddParticlefx(scene, "spark", effect.m_Prototype));
            return scene;
        }

        qvScript::HContext m_ScriptContext;
        lua_State* L;
        qvGui::HContext m_Context;
        qvGui::HScene m_Scene;
        std::vector<qvGui::HScene> m_Scenes;
    };
}

#endif
