// Inverse kinematics against a float64 numpy evaluation of the solver's formulas, and the target
// records callers steer constraints with.

#include <math.h>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "rig_reference.h"
#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    // Bones and constraints of fixtures/ik.skeleton.txt.
    const uint32_t ONE_BONE = 1, THIGH = 2, SHIN = 3, TARGET = 4;
    // GetIKTarget takes these constraint ids, while the bone constants above index m_Bones and the
    // pose. The two are not interchangeable: the one-bone constraint has id 100 but sits at index
    // 0 of m_Iks, the two-bone one has id 200 and index 1.
    const uint64_t ONE_BONE_IK = 100, TWO_BONE_IK = 200;
    // QuatFromAngle's absolute error per component.
    const double TABLE_ERROR = 4e-4;

    // Overwrites a bone's local transform and leaves its other fields, such as m_Length, as
    // loaded. The angle is in radians about z and is halved for the quaternion, so pi/2 gives z =
    // w = 0.7071.
    void SetBone(qvRigQDF::Bone& bone, double x, double y, double angle, double scale)
    {
        bone.m_Position = {(float)x, (float)y, 0.0f, 0.0f};
        bone.m_Rotation = {0.0f, 0.0f, (float)sin(angle / 2.0), (float)cos(angle / 2.0)};
        bone.m_Scale = {(float)scale, (float)scale, (float)scale, 0.0f};
    }

    // A pure rotation about z by angle, within the table's error.
    ::testing::AssertionResult ZRotation(const qvVMath::Quat& q, double angle)
    {
        double expected[4] = {0.0, 0.0, sin(angle / 2.0), cos(angle / 2.0)};
        // Compares component by component, so the sign counts: the negated quaternion is the same
        // rotation but fails here.
        for (int k = 0; k < 4; ++k)
        {
            if (fabs(q[k] - expected[k]) > TABLE_ERROR)
                return ::testing::AssertionFailure() << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w
                                                     << ") is not a turn by " << angle;
        }
        return ::testing::AssertionSuccess();
    }

    // The callback is a plain function and cannot capture anything, so its answer and its call
    // count live in globals. A test that checks the count has to zero it first.
    qvVMath::Vector3 g_CallbackPoint;
    uint32_t g_CallbackCalls;
    qvVMath::Vector3 TargetPoint(qvRig::IKTarget* target)
    {
        ++g_CallbackCalls;
        EXPECT_EQ((void*)&g_CallbackPoint, target->m_UserData1);
        return g_CallbackPoint;
    }
}

TEST(RigIK, solved_chains_match_the_formulas_in_double_precision)
{
    Loaded<qvRigQDF::MeshSet> mesh_set("slots.meshset");
    for (const IKCase& c : IK_CASES)
    {
        SCOPED_TRACE(c.m_Name);
        // Loaded anew for each case because the bones and mixes are edited in place below. The
        // mesh set is not edited, so one copy serves the whole loop.
        Loaded<qvRigQDF::Skeleton> skeleton("ik.skeleton");
        qvRigQDF::Bone* bones = skeleton->m_Bones.m_Data;
        SetBone(bones[0], c.m_RootX, c.m_RootY, c.m_RootAngle, c.m_RootScale);
        SetBone(bones[ONE_BONE], 0, 0, c.m_BindAngle, 1);
        SetBone(bones[THIGH], 0, 0, c.m_BindAngle, 1);
        SetBone(bones[SHIN], c.m_ChildX, c.m_ChildY, c.m_ChildAngle, 1);
        bones[SHIN].m_Length = (float)c.m_ChildLength;
        SetBone(bones[TARGET], c.m_TargetX, c.m_TargetY, 0, 1);
        // Only the constraint of the case acts.
        uint32_t active = c.m_TwoBone ? 1 : 0;
        for (uint32_t i = 0; i < 2; ++i)
        {
            skeleton->m_Iks.m_Data[i].m_Mix = i == active ? (float)c.m_Mix : 0.0f;
            skeleton->m_Iks.m_Data[i].m_Positive = c.m_Positive != 0;
        }
        // Checked after the edits and before the scene uses the skeleton, so a case whose numbers
        // make it invalid stops here instead of failing later as a wrong angle.
        ASSERT_EQ(qvRig::RESULT_OK, qvRig::ValidateSkeleton(skeleton.Get()));

        Scene scene(skeleton.Get(), mesh_set.Get(), 0);
        Context context;
        qvRig::HRigInstance instance = context.Create(scene);
        qvRig::IKTarget* record = qvRig::GetIKTarget(instance, active ? TWO_BONE_IK : ONE_BONE_IK);
        ASSERT_TRUE(record);
        g_CallbackCalls = 0;
        g_CallbackPoint = qvVMath::Vector3((float)c.m_PointX, (float)c.m_PointY, 0.0f);
        // With m_Record 0 the record stays as created and the target bone steers. With 1 the
        // callback is installed, and with other non-zero values the fixed m_Position steers alone.
        // Position and callback hold the same point, so only the call count further down shows
        // that the callback was used.
        if (c.m_Record != 0)
        {
            record->m_Mix = (float)c.m_RecordMix;
            record->m_Position = g_CallbackPoint;
            if (c.m_Record == 1)
            {
                record->m_Callback = TargetPoint;
                record->m_UserData1 = &g_CallbackPoint;
            }
        }
        // No animation was started and no time passes, yet the update still has to run the solver
        // on the bind pose.
        qvRig::Update(context.m_Context, 0.0f);

        const qvArray<qvTransform::Transform>& pose = qvRig::GetPose(instance);
        uint32_t parent = active ? THIGH : ONE_BONE;
        EXPECT_TRUE(ZRotation(pose[parent].m_Rotation, c.m_ExpectedParent)) << "parent";
        if (active)
        {
            EXPECT_TRUE(ZRotation(pose[SHIN].m_Rotation, c.m_ExpectedChild)) << "child";
        }
        // Only rotations change.
        EXPECT_TRUE(Near3(pose[SHIN].m_Translation, c.m_ChildX, c.m_ChildY, 0, 0));
        EXPECT_TRUE(Near3(pose[parent].m_Scale, 1, 1, 1, 0));
        // One update asks the callback exactly once. With a root scale of 0 it is not asked at
        // all.
        EXPECT_EQ(c.m_Record == 1 && c.m_RootScale != 0.0 ? 1u : 0u, g_CallbackCalls);
    }
}

TEST(RigIK, target_records_are_found_by_constraint_id)
{
    Loaded<qvRigQDF::Skeleton> skeleton("ik.skeleton");
    Loaded<qvRigQDF::MeshSet> mesh_set("slots.meshset");
    Scene scene(skeleton.Get(), mesh_set.Get(), 0);
    Scene no_skeleton(0, mesh_set.Get(), 0);
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);

    qvRig::IKTarget* record = qvRig::GetIKTarget(instance, TWO_BONE_IK);
    ASSERT_TRUE(record);
    EXPECT_EQ(0.0f, record->m_Mix);
    record->m_Mix = 1.0f;
    record->m_Position = qvVMath::Vector3(1, 2, 3);
    record->m_Callback = TargetPoint;
    record->m_UserData1 = &g_CallbackPoint;
    record->m_UserData2 = 7;
    // The record is fetched once and read again after the reset, so the reset must work on it in
    // place. Mix, callback and user data go back to zero, but the position stays at (1, 2, 3);
    // with a mix of 0 it has no effect.
    EXPECT_TRUE(qvRig::ResetIKTarget(instance, TWO_BONE_IK));
    EXPECT_EQ(0.0f, record->m_Mix);
    EXPECT_EQ(0, (void*)record->m_Callback);
    EXPECT_EQ(0, record->m_UserData1);
    EXPECT_EQ(0u, record->m_UserData2);
    EXPECT_TRUE(Near3(record->m_Position, 1, 2, 3, 0));

    // Unknown ids, and instances without a skeleton (so without constraints), answer alike.
    qvRig::HRigInstance bare = context.Create(no_skeleton);
    struct Lookup
    {
        qvRig::HRigInstance m_Instance;
        uint64_t m_Id;
    };
    for (const Lookup& lookup : {Lookup{instance, 12345}, Lookup{bare, TWO_BONE_IK}})
    {
        // Declared inside the loop so that each lookup starts with an empty log. The get and the
        // reset each report the failure, hence the count of 2.
        qvTest::LogCapture log;
        EXPECT_EQ(0, qvRig::GetIKTarget(lookup.m_Instance, lookup.m_Id));
        EXPECT_FALSE(qvRig::ResetIKTarget(lookup.m_Instance, lookup.m_Id));
        std::string line = "Could not find IK constraint (" + std::to_string(lookup.m_Id) + ")";
        EXPECT_EQ(2u, log.Count(line)) << log.All();
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, line));
    }
    // A null instance fails in the same way as an unknown id but logs nothing.
    qvTest::LogCapture log;
    EXPECT_EQ(0, qvRig::GetIKTarget(0, TWO_BONE_IK));
    EXPECT_FALSE(qvRig::ResetIKTarget(0, TWO_BONE_IK));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(RigIK, a_target_callback_that_clears_its_record_falls_back_to_the_target_bone)
{
    // As the model component's callback does when its target object is gone.
    Loaded<qvRigQDF::Skeleton> skeleton("ik.skeleton");
    Loaded<qvRigQDF::MeshSet> mesh_set("slots.meshset");
    // Turns the two-bone constraint off, so that ONE_BONE's rotation comes from the one-bone
    // constraint alone.
    skeleton->m_Iks.m_Data[1].m_Mix = 0.0f;
    Scene scene(skeleton.Get(), mesh_set.Get(), 0);
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    qvRig::IKTarget* record = qvRig::GetIKTarget(instance, ONE_BONE_IK);
    record->m_Mix = 1.0f;
    // The record is changed while the solver is using it. The returned zero vector must not be
    // taken as a target: the mix has to be looked at after the call, where it is now 0, for the
    // target bone to steer instead.
    record->m_Callback = [](qvRig::IKTarget* target) {
        target->m_Mix = 0.0f;
        target->m_Callback = 0;
        return qvVMath::Vector3();
    };
    qvRig::Update(context.m_Context, 0.0f);
    // The target bone at (0, 2): a quarter turn.
    EXPECT_TRUE(ZRotation(qvRig::GetPose(instance)[ONE_BONE].m_Rotation, M_PI / 2));
    // The callback's own change persists after the update, so later updates find no callback to
    // call.
    EXPECT_EQ(0, (void*)record->m_Callback);
}
