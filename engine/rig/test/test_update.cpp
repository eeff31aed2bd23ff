// The frame update: sampling, cross-fades against numpy, the bind step, callbacks and steady-state
// allocations.

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include <qvtest/heap_count.h>

#include "rig_private.h"
#include "rig_reference.h"
#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    struct RigUpdate : ChainRig
    {
    };

    void ExpectAtBind(const qvTransform::Transform& pose, const qvRig::RigBone& bone)
    {
        EXPECT_EQ(bone.m_Local.m_Translation.x, pose.m_Translation.x);
        EXPECT_EQ(bone.m_Local.m_Translation.y, pose.m_Translation.y);
        EXPECT_EQ(bone.m_Local.m_Translation.z, pose.m_Translation.z);
        EXPECT_EQ(bone.m_Local.m_Scale.x, pose.m_Scale.x);
        EXPECT_TRUE(SameRotation(pose.m_Rotation, bone.m_Local.m_Rotation, 0.0));
    }
}

TEST_F(RigUpdate, bones_without_tracks_end_at_their_bind_transform)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, 1);
    qvRig::Update(context.m_Context, 0.55f);
    const qvArray<qvTransform::Transform>& pose = qvRig::GetPose(instance);
    EXPECT_NEAR(0.55f, pose[0].m_Translation.x, 1e-6);
    // The root keeps its bind scale under the animated translation.
    EXPECT_TRUE(Near3(pose[0].m_Scale, 2, 2, 2, 0));
    ExpectAtBind(pose[1], scene.m_BindPose[1]);
    ExpectAtBind(pose[2], scene.m_BindPose[2]);
}

TEST_F(RigUpdate, a_fade_in_from_nothing_starts_at_the_bind_pose)
{
    // Animation 3 holds the arm 4 units up. Started with a blend on a fresh instance, the other
    // player has nothing, so the arm moves from bind by the incoming weight.
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 3, qvRig::PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, 1.0f));
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_TRUE(Near3(qvRig::GetPose(instance)[1].m_Translation, 1, 1, 0, 1e-6));
    qvRig::Update(context.m_Context, 0.5f);
    EXPECT_TRUE(Near3(qvRig::GetPose(instance)[1].m_Translation, 1, 3, 0, 1e-6));
    // The frame whose timer reaches the blend duration samples the incoming animation alone.
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_TRUE(Near3(qvRig::GetPose(instance)[1].m_Translation, 1, 4, 0, 0));
}

TEST_F(RigUpdate, cross_fade_of_the_random_rig_matches_numpy)
{
    Loaded<qvRigQDF::Skeleton> skeleton("random.skeleton");
    Loaded<qvRigQDF::AnimationSet> animations("random.animationset");
    Scene scene(skeleton.Get(), m_MeshSet.Get(), animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    ASSERT_EQ(qvRig::RESULT_OK,
              qvRig::PlayAnimation(instance, RANDOM_ANIMATION_A, qvRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.3f, 1.0f));
    ASSERT_EQ(qvRig::RESULT_OK,
              qvRig::PlayAnimation(instance, RANDOM_ANIMATION_B, qvRig::PLAYBACK_LOOP_FORWARD, 1.0f, 0.1f, 1.0f));
    for (uint32_t update = 0; update < 4; ++update)
    {
        qvRig::Update(context.m_Context, 0.25f);
        const qvArray<qvTransform::Transform>& pose = qvRig::GetPose(instance);
        for (uint32_t i = 0; i < RANDOM_BONE_COUNT; ++i)
        {
            SCOPED_TRACE(::testing::Message() << "update " << update + 1 << " bone " << i);
            const double* expected = RANDOM_CROSSFADE_POSES[update * RANDOM_BONE_COUNT + i];
            EXPECT_TRUE(Near3(pose[i].m_Translation, expected[0], expected[1], expected[2], 2e-5));
            // The engine's single-precision slerp blends linearly between samples closer than a
            // dot product of 0.999 and does not renormalise (nor does the pose outside a
            // cross-fade): its rotations may fall short of unit length by up to 3e-4, and near the
            // threshold its acos loses a few digits. The direction is numpy's within 1e-4.
            qvVMath::Quat q((float)expected[3], (float)expected[4], (float)expected[5], (float)expected[6]);
            EXPECT_TRUE(SameRotation(qvVMath::Normalize(pose[i].m_Rotation), q, 1e-4));
            EXPECT_NEAR(1.0, qvVMath::Length(pose[i].m_Rotation), 3e-4);
            EXPECT_TRUE(Near3(pose[i].m_Scale, expected[7], expected[8], expected[9], 2e-5));
        }
    }
}

TEST_F(RigUpdate, tracks_of_unknown_bone_list_entries_animate_nothing)
{
    // Animation 1's ramp addresses bone-list entry 0; with a list whose only id no bone has, the
    // root must stay put instead of being animated as bone 0.
    std::vector<uint64_t> list = {42};
    m_Animations->m_BoneList.m_Data = list.data();
    m_Animations->m_BoneList.m_Count = 1;
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, 1);
    qvRig::Update(context.m_Context, 0.5f);
    ExpectAtBind(qvRig::GetPose(instance)[0], scene.m_BindPose[0]);
}

TEST_F(RigUpdate, short_tracks_hold_their_last_sample)
{
    // Animation 4's ramp has 3 samples (0, 0.1, 0.2) where one second at 10 per second needs 12.
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, 4);
    qvRig::Update(context.m_Context, 0.15f);
    EXPECT_NEAR(0.15f, qvRig::GetPose(instance)[0].m_Translation.x, 1e-6);
    qvRig::Update(context.m_Context, 0.8f);
    EXPECT_EQ(0.2f, qvRig::GetPose(instance)[0].m_Translation.x);
}

TEST_F(RigUpdate, pose_callbacks_run_for_every_instance_with_a_pose)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance silent = context.Create(scene, 0, 0, 2);
    qvRig::Update(context.m_Context, 0.25f);
    // Poses changed, but nobody was told.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::Update(context.m_Context, 0.25f));
    EXPECT_NEAR(0.5f, qvRig::GetPose(silent)[0].m_Translation.x, 1e-6);

    // A disabled instance keeps its pose, yet its callback still runs.
    Recorder recorder;
    qvRig::HRigInstance disabled = context.Create(scene, 0, &recorder, 1);
    qvRig::Update(context.m_Context, 0.25f);
    qvRig::SetEnabled(disabled, false);
    EXPECT_FALSE(qvRig::IsEnabled(disabled));
    recorder.m_PoseCalls = 0;
    EXPECT_EQ(qvRig::RESULT_UPDATED_POSE, qvRig::Update(context.m_Context, 0.25f));
    EXPECT_EQ(1u, recorder.m_PoseCalls);
    EXPECT_NEAR(0.25f, qvRig::GetPose(disabled)[0].m_Translation.x, 1e-6);
    EXPECT_NEAR(1.0f, qvRig::GetPose(silent)[0].m_Translation.x, 1e-6);

    qvRig::SetEnabled(disabled, true);
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_NEAR(0.5f, qvRig::GetPose(disabled)[0].m_Translation.x, 1e-6);

    // A NaN step counts as no time.
    qvRig::Update(context.m_Context, NAN);
    EXPECT_NEAR(0.5f, qvRig::GetPose(disabled)[0].m_Translation.x, 1e-6);
}

TEST_F(RigUpdate, updates_after_the_first_allocate_nothing)
{
    Loaded<qvRigQDF::Skeleton> skeleton("random.skeleton");
    Loaded<qvRigQDF::AnimationSet> animations("random.animationset");
    Scene random(skeleton.Get(), m_MeshSet.Get(), animations.Get());
    Scene chain(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context(4);
    qvRig::HRigInstance fading = context.Create(random, 0, 0, RANDOM_ANIMATION_A);
    qvRig::PlayAnimation(fading, RANDOM_ANIMATION_B, qvRig::PLAYBACK_LOOP_PINGPONG, 1000.0f, 0.0f, 1.0f);
    Recorder recorder;
    recorder.m_Events.reserve(16384);
    qvRig::HRigInstance slots = context.Create(chain, 0, &recorder, 12);
    qvRig::PlayAnimation(slots, 1, qvRig::PLAYBACK_LOOP_PINGPONG, 1000.0f, 0.0f, 1.0f);
    qvRig::Update(context.m_Context, 1.0f / 60.0f);

    qvTest::HeapCallScope heap;
    for (int i = 0; i < 1000; ++i)
        qvRig::Update(context.m_Context, 1.0f / 60.0f);
    EXPECT_EQ(0u, heap.Calls());
    EXPECT_FALSE(recorder.m_Events.empty());
}
