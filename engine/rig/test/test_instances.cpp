// Contexts and instances: capacity, skins, default animations and the forced first pose.

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    struct RigInstances : ChainRig
    {
    };
}

TEST_F(RigInstances, a_full_context_refuses_one_more_until_one_is_destroyed)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context(2);
    qvRig::HRigInstance first = context.Create(scene);
    context.Create(scene);

    qvRig::HRigInstance extra = 0;
    qvRig::InstanceCreateParams params = context.Params(scene, 0, 0, 0);
    params.m_Instance = &extra;
    {
        qvTest::LogCapture log;
        EXPECT_EQ(qvRig::RESULT_ERROR_BUFFER_FULL, qvRig::InstanceCreate(params));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Rig instance could not be created since the buffer is full (2)."))
            << log.All();
        EXPECT_EQ(1u, log.Lines().size());
    }
    EXPECT_EQ(0, (void*)extra);

    context.Destroy(first);
    EXPECT_NE((void*)0, (void*)context.Create(scene));

    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::InstanceDestroy({context.m_Context, 0}));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::InstanceDestroy({0, context.m_Instances[0]}));
    qvRig::DeleteContext(0);
}

TEST_F(RigInstances, skins_select_by_id_and_an_unknown_one_leaves_none)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance shown = context.Create(scene, 5);
    EXPECT_TRUE(qvRig::IsValid(shown));
    EXPECT_EQ(5u, qvRig::GetMesh(shown));

    qvRig::HRigInstance unknown = context.Create(scene, 77);
    EXPECT_FALSE(qvRig::IsValid(unknown));
    // The instance still animates: only drawing needs a skin.
    EXPECT_EQ(3u, qvRig::GetBoneCount(unknown));
}

TEST_F(RigInstances, counts_come_from_the_skeleton_and_the_mesh_set)
{
    m_MeshSet->m_MaxBoneCount = 7;
    Scene with_skeleton(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Scene without_skeleton(0, m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance skinned = context.Create(with_skeleton);
    EXPECT_EQ(3u, qvRig::GetBoneCount(skinned));
    EXPECT_EQ(7u, qvRig::GetMaxBoneCount(skinned));
    EXPECT_EQ(3u, qvRig::GetPose(skinned).Size());

    m_MeshSet->m_MaxBoneCount = 2;
    EXPECT_EQ(3u, qvRig::GetMaxBoneCount(context.Create(with_skeleton)));

    // Without a skeleton: no pose, no IK state, the mesh set's count; the update skips it and
    // calls no pose callback.
    Recorder recorder;
    qvRig::HRigInstance bare = context.Create(without_skeleton, 0, &recorder, 1);
    EXPECT_EQ(0u, qvRig::GetBoneCount(bare));
    EXPECT_EQ(2u, qvRig::GetMaxBoneCount(bare));
    EXPECT_TRUE(qvRig::GetPose(bare).Empty());
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::Update(context.m_Context, 0.5f));
    EXPECT_EQ(0u, recorder.m_PoseCalls);
    EXPECT_TRUE(recorder.m_Events.empty());

    EXPECT_EQ(0u, qvRig::GetBoneCount(0));
    EXPECT_EQ(0u, qvRig::GetMaxBoneCount(0));
}

TEST_F(RigInstances, the_empty_name_starts_no_default_animation)
{
    // Give animation 3 the id of the empty name: asking for it as the default still starts nothing.
    qvHashId empty = qvHashString64("");
    m_Animations->m_Animations.m_Data[2].m_Id = empty;
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;

    qvRig::HRigInstance none = context.Create(scene, 0, 0, empty);
    EXPECT_EQ(0u, qvRig::GetAnimation(none));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(none, empty, qvRig::PLAYBACK_ONCE_FORWARD, 0, 0, 1));

    // An id the set does not have starts nothing either, and creation succeeds.
    EXPECT_EQ(0u, qvRig::GetAnimation(context.Create(scene, 0, 0, 12345)));

    // A known one loops forward at rate 1 from the start.
    qvRig::HRigInstance looping = context.Create(scene, 0, 0, 1);
    EXPECT_EQ(1u, qvRig::GetAnimation(looping));
    EXPECT_EQ(1.0f, qvRig::GetPlaybackRate(looping));
    qvRig::Update(context.m_Context, 0.75f);
    qvRig::Update(context.m_Context, 0.5f);
    EXPECT_FLOAT_EQ(0.25f, qvRig::GetCursor(looping, false));
}

TEST_F(RigInstances, a_forced_pose_is_ready_at_creation)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    Recorder recorder;
    // Animation 3 holds the arm 4 units up from its bind position (1, 0, 0).
    qvRig::HRigInstance forced = context.Create(scene, 0, &recorder, 3, true);
    EXPECT_TRUE(Near3(qvRig::GetPose(forced)[1].m_Translation, 1, 4, 0, 0));
    EXPECT_EQ(0u, recorder.m_PoseCalls);

    // Without the flag the pose waits for the first update.
    qvRig::HRigInstance waiting = context.Create(scene, 0, 0, 3, false);
    EXPECT_TRUE(Near3(qvRig::GetPose(waiting)[1].m_Translation, 0, 0, 0, 0));
    qvRig::Update(context.m_Context, 0.0f);
    EXPECT_TRUE(Near3(qvRig::GetPose(waiting)[1].m_Translation, 1, 4, 0, 0));
}
