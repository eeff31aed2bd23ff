/*
 * Plays particle effects on GUI nodes and checks who owns what when a play succeeds, is refused or
 * has its node deleted. The fixture hands its particle context to the scene through SceneParams
 * and registers one prototype as "spark", which nodes then refer to by hash. Ownership of callback
 * blocks is followed through g_Released, which goes up when the context calls CountRelease. The
 * context and the prototype are made before the scene and destroyed after it.
 */
#include <math.h>
#include <stdlib.h>

#include <particle/particle.h>
#include <qvtest/files.h>

#include "gui_test_util.h"

using namespace gui_test;

// Callback blocks the particle context releases, counted.
static uint32_t g_Released = 0;

// The free here pairs with the malloc in CallbackData. A block that a test frees itself does not
// pass through here, so the counter tells releases by the context from releases by the caller.
static void CountRelease(void* user_data)
{
    ++g_Released;
    free(user_data);
}

static void IgnoreState(uint32_t, qvHashId, qvParticle::EmitterState, void*)
{
}

class ParticlefxTest : public GuiTest
{
public:
    // SceneParams reads m_Particles, so the context has to exist before the base class sets up the
    // scene, and AddParticlefx needs both scene and prototype. The counter is static and outlives
    // a test, so it is zeroed here to drop releases made while an earlier test was torn down.
    void SetUp() override
    {
        // Four instances here against three per scene (m_MaxParticlefx) let a test fill a scene
        // while the context still has a slot, then fill the context from a second scene.
        m_Particles = qvParticle::CreateContext(4, 256, "gui.max_particlefx_count");
        qvParticle::SetContextUserDataRelease(m_Particles, CountRelease);
        std::vector<uint8_t> bytes = qvTest::ReadFile(GUI_FIXTURE_DIR "/spark.particlefxc");
        m_Prototype = qvParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
        ASSERT_NE(nullptr, m_Prototype);
        g_Released = 0;
        GuiTest::SetUp();
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddParticlefx(m_Scene, "spark", m_Prototype));
    }

    void TearDown() override
    {
        GuiTest::TearDown();
        qvParticle::DestroyContext(m_Particles);
        qvParticle::DeletePrototype(m_Prototype);
    }

    qvGui::NewSceneParams SceneParams() override
    {
        qvGui::NewSceneParams params = GuiTest::SceneParams();
        params.m_ParticlefxContext = m_Particles;
        params.m_MaxParticlefx = 3;
        return params;
    }

    qvGui::HNode NewEmitterNode(float x = 0.0f, float y = 0.0f, bool with_effect = true)
    {
        qvGui::HNode node = qvGui::NewNode(m_Scene, qvVMath::Point3(x, y, 0.0f), qvVMath::Vector3(1.0f, 1.0f, 0.0f),
                                           qvGui::NODE_TYPE_PARTICLEFX, 0);
        if (with_effect)
        {
            // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value
            // and would not compile in a function that returns a handle.
            EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParticlefx(m_Scene, node, qvHashString64("spark")));
        }
        return node;
    }

    // A state callback block the instance takes over on success.
    qvParticle::EmitterStateChangedData CallbackData()
    {
        qvParticle::EmitterStateChangedData data;
        data.m_StateChangedCallback = IgnoreState;
        data.m_UserData = malloc(16);
        return data;
    }

    qvParticle::Context* m_Particles;
    qvParticle::Prototype* m_Prototype;
};

TEST_F(ParticlefxTest, only_particle_nodes_with_an_effect_play)
{
    qvTest::LogCapture log;
    qvGui::HNode box = NewBox();
    EXPECT_EQ(qvGui::RESULT_WRONG_TYPE, qvGui::PlayNodeParticlefx(m_Scene, box, 0));
    EXPECT_EQ(qvGui::RESULT_WRONG_TYPE, qvGui::StopNodeParticlefx(m_Scene, box));
    EXPECT_EQ(qvGui::RESULT_WRONG_TYPE,
              qvGui::SetNodeParticlefxRenderConstant(m_Scene, box, 1, 2, qvVMath::Vector4(1.0f)));
    EXPECT_EQ(qvGui::RESULT_WRONG_TYPE, qvGui::ResetNodeParticlefxRenderConstant(m_Scene, box, 1, 2));

    qvGui::HNode node = NewEmitterNode(0, 0, false);
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::SetNodeParticlefx(m_Scene, node, qvHashString64("smoke")));
    // One block serves both refused plays below. That works because a refusal leaves it untouched;
    // had the first play taken it, the second would hand over memory an instance already owned.
    qvParticle::EmitterStateChangedData data = CallbackData();
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::PlayNodeParticlefx(m_Scene, node, &data));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Particle FX node does not have a particle fx set"));

    // An effect removed from the scene after the node was given it.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParticlefx(m_Scene, node, qvHashString64("spark")));
    // Setting the effect succeeded while it was registered, so the refusal below has to come from
    // play checking the scene's effects again.
    qvGui::RemoveParticlefx(m_Scene, "spark");
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, qvGui::PlayNodeParticlefx(m_Scene, node, &data));
    EXPECT_EQ(0u, qvGui::GetParticlefxCount(m_Scene));
    // Refused calls leave the block with the caller.
    EXPECT_EQ(0u, g_Released);
    free(data.m_UserData);
}

TEST_F(ParticlefxTest, full_tables_and_pools_refuse_without_taking_the_callback_data)
{
    qvTest::LogCapture log;
    std::vector<qvGui::HNode> nodes;
    for (int i = 0; i < 3; ++i)
    {
        nodes.push_back(NewEmitterNode());
        qvParticle::EmitterStateChangedData data = CallbackData();
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(m_Scene, nodes.back(), &data));
    }
    qvGui::HNode extra = NewEmitterNode();
    qvParticle::EmitterStateChangedData data = CallbackData();
    // The scene is at 3 of 3 while the context is at 3 of 4, so this refusal comes from the
    // scene's own limit, the number quoted in the log line.
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::PlayNodeParticlefx(m_Scene, extra, &data));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Particle FX gui component buffer is full (3), component "
                                                       "disregarded. Increase 'gui.max_particlefx_count' as needed"));

    // A second scene on the same context: the context has one slot left, then none.
    qvGui::HScene other = NewScene(SceneParams());
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddParticlefx(other, "spark", m_Prototype));
    const qvVMath::Point3 origin(0, 0, 0);
    const qvVMath::Vector3 unit(1, 1, 0);
    qvGui::HNode a = qvGui::NewNode(other, origin, unit, qvGui::NODE_TYPE_PARTICLEFX, 0);
    qvGui::HNode b = qvGui::NewNode(other, origin, unit, qvGui::NODE_TYPE_PARTICLEFX, 0);
    qvGui::SetNodeParticlefx(other, a, qvHashString64("spark"));
    qvGui::SetNodeParticlefx(other, b, qvHashString64("spark"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(other, a, 0));
    // This scene has room, at 1 of 3, but node a took the context's fourth slot. The refusal must
    // leave no trace: the count stays at 1 and the node keeps neither instance nor prototype.
    EXPECT_EQ(qvGui::RESULT_OUT_OF_RESOURCES, qvGui::PlayNodeParticlefx(other, b, &data));
    EXPECT_EQ(1u, qvGui::GetParticlefxCount(other));
    EXPECT_EQ(0u, qvGui::GetNode(other, b)->m_ParticleInstance);
    EXPECT_EQ(nullptr, qvGui::GetNode(other, b)->m_ParticlefxPrototype);
    EXPECT_EQ(0u, g_Released);
    free(data.m_UserData);

    // Blocks that were taken go with their instances, once each.
    qvGui::DeleteNodeImmediate(m_Scene, nodes[0], true);
    EXPECT_EQ(1u, g_Released);
    EXPECT_EQ(2u, qvGui::GetParticlefxCount(m_Scene));
    // A stopped node still accepts render constants.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::StopNodeParticlefx(m_Scene, nodes[1]));
    EXPECT_EQ(qvGui::RESULT_OK,
              qvGui::SetNodeParticlefxRenderConstant(m_Scene, nodes[1], 1, 2, qvVMath::Vector4(1.0f)));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::ResetNodeParticlefxRenderConstant(m_Scene, nodes[1], 1, 2));
}

TEST_F(ParticlefxTest, instances_are_placed_by_the_node_with_its_size_and_stretch_falls_back_once)
{
    qvGui::SetSceneAdjustReference(m_Scene, qvGui::ADJUST_REFERENCE_DISABLED);
    qvGui::HNode node = NewEmitterNode(100.0f, 50.0f);
    qvGui::SetNodeProperty(m_Scene, node, qvGui::PROPERTY_SCALE, qvVMath::Vector4(2.0f, 2.0f, 1.0f, 0.0f));
    qvGui::SetNodeProperty(m_Scene, node, qvGui::PROPERTY_ROTATION, qvVMath::Vector4(0.0f, 0.0f, 90.0f, 0.0f));
    // The pivot is not part of the placement.
    qvGui::SetNodePivot(m_Scene, node, qvGui::PIVOT_NE);
    qvGui::SetNodeAdjustMode(m_Scene, node, qvGui::ADJUST_STRETCH);
    qvGui::HNode second = NewEmitterNode();
    qvGui::SetNodeAdjustMode(m_Scene, second, qvGui::ADJUST_STRETCH);

    qvTest::LogCapture log;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(m_Scene, node, 0));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(m_Scene, second, 0));
    // Both nodes ask for Stretch, yet one line is logged. Each play still rewrites its own node's
    // mode to Fit, so the second change is silent.
    EXPECT_EQ(1u, log.Count("Adjust mode \"Stretch\" is not supported by particlefx nodes, falling back to \"Fit\" "
                            "instead (node '<unknown>')."));
    EXPECT_EQ(qvGui::ADJUST_FIT, qvGui::GetNodeAdjustMode(m_Scene, node));
    EXPECT_EQ(qvGui::ADJUST_FIT, qvGui::GetNodeAdjustMode(m_Scene, second));

    uint32_t instance = qvGui::GetNode(m_Scene, node)->m_ParticleInstance;
    ASSERT_NE(0u, instance);
    qvVMath::Point3 position = qvParticle::GetPosition(m_Particles, instance);
    EXPECT_EQ(100.0f, position.x);
    EXPECT_EQ(50.0f, position.y);
    qvParticle::Update(m_Particles, 0.0f, 0);
    qvParticle::EmitterRenderData* render_data = 0;
    qvParticle::GetEmitterRenderData(m_Particles, instance, 0, &render_data);
    ASSERT_NE(nullptr, render_data);
    const qvVMath::Matrix4& world = render_data->m_WorldTransform;
    // Scale 2, turned a quarter about z: x maps to y.
    EXPECT_NEAR(0.0f, world.col[0].x, 1e-5f);
    // A quarter turn times 2 sends (1, 0) to (0, 2) and (0, 1) to (-2, 0), the first two columns.
    // The tolerance is there because the cosine of 90 degrees does not come out as exactly 0 in
    // floats.
    EXPECT_NEAR(2.0f, world.col[0].y, 1e-5f);
    EXPECT_NEAR(-2.0f, world.col[1].x, 1e-5f);
}

TEST_F(ParticlefxTest, a_deleted_node_waits_for_its_particles)
{
    qvGui::HNode node = NewEmitterNode();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(m_Scene, node, 0));
    // Gives the emitter time to have live particles. The instance is read before the deletion
    // because the node handle is no longer valid afterwards.
    qvParticle::Update(m_Particles, 0.2f, 0);
    uint32_t instance = qvGui::GetNode(m_Scene, node)->m_ParticleInstance;
    ASSERT_FALSE(qvParticle::IsSleeping(m_Particles, instance));

    qvGui::DeleteNode(m_Scene, node);
    EXPECT_FALSE(qvGui::IsNodeValid(m_Scene, node));
    EXPECT_TRUE(qvGui::NodeExists(m_Scene, node));
    EXPECT_EQ(1u, qvGui::GetNodeCount(m_Scene));
    EXPECT_EQ(0u, qvGui::GetFirstChildNode(m_Scene, 0));
    EXPECT_EQ(qvGui::INVALID_INDEX, m_Scene->m_RenderHead);
    // Stopped, not destroyed: the particles alive finish their lives.
    EXPECT_EQ(1u, qvGui::GetParticlefxCount(m_Scene));
    // At most 60 steps of 0.05, or 3 seconds of effect time. The bound turns an instance that does
    // not fall asleep into a failed check instead of an endless loop.
    for (int i = 0; i < 60 && !qvParticle::IsSleeping(m_Particles, instance); ++i)
        qvParticle::Update(m_Particles, 0.05f, 0);
    EXPECT_TRUE(qvParticle::IsSleeping(m_Particles, instance));
}
