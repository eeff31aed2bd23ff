// The bind pose against numpy, and the bone maps between tracks, bones and influences.

#include <math.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "rig_reference.h"
#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    // Relative to the value's size: world scales compound down the tree.
    ::testing::AssertionResult Close(double actual, double expected, double tolerance)
    {
        if (fabs(actual - expected) <= tolerance * std::max(1.0, fabs(expected)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual << " vs " << expected;
    }
}

TEST(RigBindPose, random_tree_matches_numpy)
{
    Loaded<qvRigQDF::Skeleton> skeleton("random.skeleton");
    ASSERT_TRUE(skeleton.Get());
    ASSERT_EQ(RANDOM_BONE_COUNT, skeleton->m_Bones.m_Count);
    qvArray<qvRig::RigBone> bind_pose;
    qvRig::CreateBindPose(skeleton.Get(), &bind_pose);
    ASSERT_EQ(RANDOM_BONE_COUNT, bind_pose.Size());

    for (uint32_t i = 0; i < RANDOM_BONE_COUNT; ++i)
    {
        SCOPED_TRACE(i);
        const qvRig::RigBone& bone = bind_pose[i];
        const double* expected = RANDOM_BIND_WORLD[i];
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_TRUE(Close(bone.m_World.m_Translation[k], expected[k], 2e-5));
            EXPECT_TRUE(Close(bone.m_World.m_Scale[k], expected[7 + k], 2e-5));
        }
        qvVMath::Quat q((float)expected[3], (float)expected[4], (float)expected[5], (float)expected[6]);
        EXPECT_TRUE(SameRotation(bone.m_World.m_Rotation, q, 2e-5));
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_TRUE(Close(bone.m_InverseWorld.Elem(r, c), RANDOM_BIND_INVERSE[i][4 * c + r], 1e-4))
                    << "row " << r << " column " << c;

        const qvRigQDF::Bone& source = skeleton->m_Bones.m_Data[i];
        EXPECT_EQ(source.m_Parent, bone.m_Parent);
        EXPECT_EQ(source.m_Length, bone.m_Length);
        EXPECT_EQ(source.m_Rotation.m_W, bone.m_Local.m_Rotation.w);
        EXPECT_EQ(source.m_Position.m_Y, bone.m_Local.m_Translation.y);
        // A bone that does not inherit scale has exactly its own scale in the world.
        if (!RANDOM_INHERIT_SCALE[i])
        {
            EXPECT_EQ(source.m_Scale.m_X, bone.m_World.m_Scale.x);
            EXPECT_EQ(source.m_Scale.m_Z, bone.m_World.m_Scale.z);
        }
    }
}

TEST(RigBindPose, parent_scale_moves_a_child_that_keeps_its_own_scale)
{
    // The arm (inherit_scale false) sits one unit out from a root scaled by 2: two units away in the
    // world, at scale 1; the hand below it moves by the arm's scale only.
    Loaded<qvRigQDF::Skeleton> skeleton("chain.skeleton");
    qvArray<qvRig::RigBone> bind_pose;
    qvRig::CreateBindPose(skeleton.Get(), &bind_pose);
    ASSERT_EQ(3u, bind_pose.Size());
    EXPECT_TRUE(Near3(bind_pose[1].m_World.m_Translation, 2, 0, 0, 0));
    EXPECT_TRUE(Near3(bind_pose[1].m_World.m_Scale, 1, 1, 1, 0));
    EXPECT_TRUE(Near3(bind_pose[2].m_World.m_Translation, 3, 0, 0, 0));
    EXPECT_EQ(0.5f, bind_pose[0].m_InverseWorld.Elem(0, 0));
    EXPECT_EQ(-3.0f, bind_pose[2].m_InverseWorld.Elem(0, 3));
    EXPECT_EQ(qvRig::INVALID_BONE_INDEX, bind_pose[0].m_Parent);
}

TEST(RigBindPose, bone_maps_follow_the_bone_lists)
{
    Loaded<qvRigQDF::Skeleton> chain("chain.skeleton");
    Loaded<qvRigQDF::AnimationSet> clips("clips.animationset");
    Loaded<qvRigQDF::MeshSet> slots("slots.meshset");
    qvArray<uint32_t> track_to_pose;
    qvArray<uint32_t> pose_to_influence;

    // Empty lists in both sets: identity maps, one entry per bone.
    qvRig::FillBoneListArrays(slots.Get(), clips.Get(), chain.Get(), &track_to_pose, &pose_to_influence);
    ASSERT_EQ(3u, track_to_pose.Size());
    ASSERT_EQ(3u, pose_to_influence.Size());
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(i, track_to_pose[i]);
        EXPECT_EQ(i, pose_to_influence[i]);
    }

    // Lists with ids no bone has, and a track list longer than the skeleton: the map has one entry
    // per list index, and entries without a bone (or bones missing from the influence list) map
    // to no index at all rather than to bone 0 or the last influence.
    std::vector<uint64_t> tracks = {2, 1, 42, 3, 77};
    std::vector<uint64_t> influences = {3, 1};
    clips->m_BoneList.m_Data = tracks.data();
    clips->m_BoneList.m_Count = (uint32_t)tracks.size();
    slots->m_BoneList.m_Data = influences.data();
    slots->m_BoneList.m_Count = (uint32_t)influences.size();
    qvRig::FillBoneListArrays(slots.Get(), clips.Get(), chain.Get(), &track_to_pose, &pose_to_influence);
    EXPECT_EQ((std::vector<uint32_t>{1, 0, qvRig::INVALID_INDEX, 2, qvRig::INVALID_INDEX}),
              std::vector<uint32_t>(track_to_pose.Begin(), track_to_pose.End()));
    EXPECT_EQ((std::vector<uint32_t>{1, qvRig::INVALID_INDEX, 0}),
              std::vector<uint32_t>(pose_to_influence.Begin(), pose_to_influence.End()));

    // The random rig: a shuffled list of 21 ids, one of them unknown.
    Loaded<qvRigQDF::Skeleton> random("random.skeleton");
    Loaded<qvRigQDF::AnimationSet> random_clips("random.animationset");
    Loaded<qvRigQDF::MeshSet> plain("slots.meshset");
    qvRig::FillBoneListArrays(plain.Get(), random_clips.Get(), random.Get(), &track_to_pose, &pose_to_influence);
    uint32_t list_size = sizeof(RANDOM_TRACK_TO_POSE) / sizeof(RANDOM_TRACK_TO_POSE[0]);
    EXPECT_EQ(std::vector<uint32_t>(RANDOM_TRACK_TO_POSE, RANDOM_TRACK_TO_POSE + list_size),
              std::vector<uint32_t>(track_to_pose.Begin(), track_to_pose.End()));
    EXPECT_EQ(RANDOM_BONE_COUNT, pose_to_influence.Size());
}
