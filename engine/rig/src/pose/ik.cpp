// Inverse kinematics on the evaluated pose: one-bone and two-bone constraints that turn bones
// about z so that a chain reaches toward a target in the skeleton's xy plane.
//
// Each constraint works in the space of the grandparent g of its chain (the parent of its first
// bone), so that the chain's own rotations can be written as local rotations directly. World
// transforms are recomputed from the current pose for every constraint, walking the parent
// chain: constraints are few, and each sees what the ones before it did. The trigonometry runs in
// double precision and is rounded back; the rotations come from the same cosine table as the
// particles' (QuatFromAngle).

#include <math.h>

#include <qvsdk/qvlib/log.h>

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    using namespace qvVMath;

    static const double DEG_TO_RAD = 0.017453292519943295;

    // The bone's transform in the skeleton's root space: pose[root] x ... x pose[bone], composed
    // from the root down (the product is not associative under non-uniform scale). The parents'
    // scale always applies, whatever inherit_scale says.
    static qvTransform::Transform BoneWorld(HRigContext context, HRigInstance instance, uint32_t bone)
    {
        const qvArray<RigBone>& bind_pose = *instance->m_BindPose;
        const qvArray<qvTransform::Transform>& pose = instance->m_Pose;
        qvArray<uint32_t>& chain = context->m_BoneChain;
        EnsureSize(chain, pose.Size());
        uint32_t depth = 0;
        // ValidateSkeleton: parents come first, so the walk ends at the root.
        for (uint32_t b = bone; b != INVALID_BONE_INDEX; b = bind_pose[b].m_Parent)
            chain[depth++] = b;
        qvTransform::Transform world = pose[chain[depth - 1]];
        for (uint32_t k = depth - 1; k-- > 0;)
            world = qvTransform::Mul(world, pose[chain[k]]);
        return world;
    }

    // The rotation about z of a quaternion, in radians.
    static float ZAngle(const Quat& q)
    {
        return (float)(QuatToEuler(q).z * DEG_TO_RAD);
    }

    static Quat ZRotation(float angle)
    {
        return QuatFromAngle(2, angle);
    }

    void SolveIK(HRigContext context, HRigInstance instance)
    {
        const qvRigQDF::Skeleton* skeleton = instance->m_Skeleton;
        const qvArray<RigBone>& bind_pose = *instance->m_BindPose;
        qvArray<qvTransform::Transform>& pose = instance->m_Pose;

        for (uint32_t i = 0; i < skeleton->m_Iks.m_Count; ++i)
        {
            const qvRigQDF::Ik& ik = skeleton->m_Iks.m_Data[i];
            qvTransform::Transform parent = BoneWorld(context, instance, ik.m_Parent);
            qvTransform::Transform target = BoneWorld(context, instance, ik.m_Target);

            uint32_t grandparent = bind_pose[ik.m_Parent].m_Parent;
            qvTransform::Transform to_local;
            if (grandparent != INVALID_BONE_INDEX)
            {
                qvTransform::Transform g = BoneWorld(context, instance, grandparent);
                // A bone scaled to 0 (a common way to hide it) has no space to solve in: the
                // constraint waits until it can be inverted again.
                if (g.m_Scale.x == 0.0f || g.m_Scale.y == 0.0f || g.m_Scale.z == 0.0f)
                    continue;
                to_local = qvTransform::Inverse(g);
                parent = qvTransform::Mul(to_local, parent);
                target = qvTransform::Mul(to_local, target);
            }
            Vector3 p = parent.m_Translation;
            Vector3 t = target.m_Translation;

            // A caller's target: the callback's point, or without one the record's position.
            IKTarget& record = instance->m_IKTargets[i];
            if (record.m_Mix != 0.0f)
            {
                Vector3 q = record.m_Callback ? record.m_Callback(&record) : record.m_Position;
                if (grandparent != INVALID_BONE_INDEX)
                    q = Vector3(qvTransform::Apply(to_local, Point3(q)));
                // Read after the call: a callback whose target is gone clears the record.
                float mix = record.m_Mix;
                t = mix == 1.0f ? q : t + (q - t) * mix;
            }

            const IKMixState& state = instance->m_IKMix[i];
            float mix = state.m_Mix;
            if (mix == 0.0f)
                continue;
            float dx = t.x - p.x;
            float dy = t.y - p.y;
            float aim = (float)atan2((double)dy, (double)dx);

            if (ik.m_Child == ik.m_Parent)
            {
                float bind_angle = ZAngle(bind_pose[ik.m_Parent].m_Local.m_Rotation);
                pose[ik.m_Parent].m_Rotation = ZRotation(bind_angle + (aim - bind_angle) * mix);
                continue;
            }

            const RigBone& child_bind = bind_pose[ik.m_Child];
            float parent_angle = ZAngle(bind_pose[ik.m_Parent].m_Local.m_Rotation);
            float child_angle = ZAngle(child_bind.m_Local.m_Rotation);
            float cx = child_bind.m_Local.m_Translation.x;
            float cy = child_bind.m_Local.m_Translation.y;
            float offset = (float)atan2((double)cy, (double)cx);
            float l1 = (float)sqrt((double)(cx * cx + cy * cy));
            float l2 = child_bind.m_Length;
            float dd = 2.0f * l1 * l2;
            if (dd < 0.0001f)
            {
                // A degenerate chain: only the second bone can turn.
                pose[ik.m_Child].m_Rotation = ZRotation(child_angle + (aim - parent_angle - child_angle) * mix);
                continue;
            }
            float c = (dx * dx + dy * dy - l1 * l1 - l2 * l2) / dd;
            c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
            float a2 = (float)acos((double)c);
            if (!state.m_Positive)
                a2 = -a2;
            float adj = c * l2 + l1;
            float o = (float)sin((double)a2) * l2;
            float a1 = (float)atan2((double)(dy * adj - dx * o), (double)(dx * adj + dy * o));
            // Unlike the one-bone and degenerate cases, the bind angles are not added back.
            pose[ik.m_Parent].m_Rotation = ZRotation((a1 - offset - parent_angle) * mix);
            pose[ik.m_Child].m_Rotation = ZRotation((a2 + offset - child_angle) * mix);
        }
    }

    // The target record of a constraint, or null (logged) when the instance's skeleton has none
    // of that id; an instance without a skeleton has none at all.
    static IKTarget* FindIKTarget(HRigInstance instance, qvHashId constraint_id)
    {
        const qvRigQDF::Skeleton* skeleton = instance->m_Skeleton;
        uint32_t count = skeleton ? skeleton->m_Iks.m_Count : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (skeleton->m_Iks.m_Data[i].m_Id == constraint_id)
                return &instance->m_IKTargets[i];
        }
        qvLogError("Could not find IK constraint (%llu)", (unsigned long long)constraint_id);
        return 0;
    }

    IKTarget* GetIKTarget(HRigInstance instance, qvHashId constraint_id)
    {
        if (!instance)
            return 0;
        return FindIKTarget(instance, constraint_id);
    }

    bool ResetIKTarget(HRigInstance instance, qvHashId constraint_id)
    {
        if (!instance)
            return false;
        IKTarget* target = FindIKTarget(instance, constraint_id);
        if (!target)
            return false;
        // The position stays: only the steering is switched off.
        target->m_Mix = 0.0f;
        target->m_Callback = 0;
        target->m_UserData1 = 0;
        target->m_UserData2 = 0;
        return true;
    }
}
