// Rig contexts and the lifecycle of their instances.

#include <new>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    // The identifier of the empty name, which means "no default animation". Computed once before
    // main, in the file that reads it, so the static library cannot drop it.
    static const qvHashId EMPTY_NAME_HASH = qvHashString64("");

    // The out pointer is written before the allocation is checked, so on failure the caller holds
    // null along with RESULT_ERROR.
    Result NewContext(const NewContextParams& params)
    {
        RigContext* context = new (std::nothrow) RigContext();
        *params.m_Context = context;
        if (!context)
            return RESULT_ERROR;
        // Sets the instance limit: InstanceCreate refuses further instances once the pool is full.
        context->m_Instances.SetCapacity(params.m_MaxInstanceCount);
        return RESULT_OK;
    }

    // InstanceDestroy reaches into the context's pool, so it has to be called for the instances
    // before this. A null context is a no-op.
    void DeleteContext(HRigContext context)
    {
        delete context;
    }

    Result InstanceCreate(const InstanceCreateParams& params)
    {
        HRigContext context = params.m_Context;
        QV_ASSERT(context && params.m_Instance && params.m_MeshSet);
        // Tested before anything is allocated, so this return has nothing to undo and leaves the
        // caller's instance pointer untouched.
        if (context->m_Instances.Full())
        {
            qvLogError("Rig instance could not be created since the buffer is full (%d).",
                       (int)context->m_Instances.Capacity());
            return RESULT_ERROR_BUFFER_FULL;
        }

        // Value-initialised: every field zero, so both players start with no animation, mode
        // PLAYBACK_NONE, cursor 0, rate 0 and no flags.
        RigInstance* instance = new (std::nothrow) RigInstance();
        if (!instance)
            return RESULT_ERROR;
        *params.m_Instance = instance;
        // The index is kept in the instance because InstanceDestroy gives it back to the pool.
        instance->m_Index = context->m_Instances.Alloc();
        context->m_Instances.Get(instance->m_Index) = instance;

        instance->m_MeshId = params.m_MeshId;
        instance->m_PoseCallback = params.m_PoseCallback;
        instance->m_PoseUserData1 = params.m_PoseUserData1;
        instance->m_PoseUserData2 = params.m_PoseUserData2;
        instance->m_EventCallback = params.m_EventCallback;
        instance->m_EventUserData1 = params.m_EventUserData1;
        instance->m_EventUserData2 = params.m_EventUserData2;
        // Resources are held by pointer and must outlive the instance: ComputeInfluences follows
        // the skeleton, bind pose and influence map at each vertex generation, and PlayAnimation
        // searches the animation set.
        instance->m_BindPose = params.m_BindPose;
        instance->m_Skeleton = params.m_Skeleton;
        instance->m_MeshSet = params.m_MeshSet;
        instance->m_AnimationSet = params.m_AnimationSet;
        instance->m_PoseToInfluence = params.m_PoseToInfluence;
        instance->m_TrackToPose = params.m_TrackToPose;
        instance->m_Enabled = 1;

        // Draw order entries index the slots in GenerateVertexData, so both arrays get the same
        // size.
        uint32_t slot_count = params.m_MeshSet->m_SlotCount;
        instance->m_Slots.SetCapacity(slot_count);
        instance->m_Slots.SetSize(slot_count);
        instance->m_DrawOrder.SetCapacity(slot_count);
        instance->m_DrawOrder.SetSize(slot_count);

        // An unknown skin leaves the instance without one: it draws nothing.
        SetMesh(instance, params.m_MeshId);

        const qvRigQDF::Skeleton* skeleton = params.m_Skeleton;
        uint32_t bone_count = skeleton ? skeleton->m_Bones.m_Count : 0;
        uint32_t max_bone_count = params.m_MeshSet->m_MaxBoneCount;
        // This sizes the influence matrices, which mesh bone indices address. A skeleton of 20
        // bones with a mesh set needing 32 gives 32; without a skeleton the mesh set alone
        // decides.
        instance->m_MaxBoneCount = bone_count > max_bone_count ? bone_count : max_bone_count;

        // Without a skeleton the pose stays empty, and ComputeInfluences then has the meshes drawn
        // unskinned.
        if (skeleton)
        {
            // ComputeInfluences reads the bind pose by the pose's bone index, so the two must
            // match in length.
            QV_ASSERT(params.m_BindPose && params.m_BindPose->Size() == bone_count);
            instance->m_Pose.SetCapacity(bone_count);
            instance->m_Pose.SetSize(bone_count);
            for (uint32_t i = 0; i < bone_count; ++i)
                instance->m_Pose[i].SetIdentity();

            uint32_t ik_count = skeleton->m_Iks.m_Count;
            instance->m_IKTargets.SetCapacity(ik_count);
            instance->m_IKTargets.SetSize(ik_count);
            for (uint32_t i = 0; i < ik_count; ++i)
                instance->m_IKTargets[i] = IKTarget();
            instance->m_IKMix.SetCapacity(ik_count);
            instance->m_IKMix.SetSize(ik_count);
        }

        // The result is ignored: an unknown animation leaves the players idle and creation still
        // succeeds. On success the current player goes from 0 to 1.
        if (params.m_DefaultAnimation != EMPTY_NAME_HASH)
            PlayAnimation(instance, params.m_DefaultAnimation, PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);

        // A step of 0 seconds evaluates the pose now, without moving the animation on.
        if (params.m_ForceAnimatePose)
            UpdateInstance(context, instance, 0.0f);
        return RESULT_OK;
    }

    Result InstanceDestroy(const InstanceDestroyParams& params)
    {
        if (!params.m_Context || !params.m_Instance)
            return RESULT_ERROR;
        // The pool moves its last object into the freed place: the update order of the others
        // can change.
        params.m_Context->m_Instances.Free(params.m_Instance->m_Index, true);
        // Comes last, since the pool index is read from the instance.
        delete params.m_Instance;
        return RESULT_OK;
    }

    // Only the flag changes: cursors stay, and GenerateVertexData still writes vertices for a
    // disabled instance.
    void SetEnabled(HRigInstance instance, bool enabled)
    {
        instance->m_Enabled = enabled ? 1 : 0;
    }

    bool IsEnabled(HRigInstance instance)
    {
        return instance->m_Enabled != 0;
    }

    // Weaker than the test for drawing: HasSkin also wants m_HasMeshEntry, so a valid instance can
    // still yield no vertices.
    bool IsValid(HRigInstance instance)
    {
        return instance->m_MeshEntry != 0;
    }

    // Hands out the live array of parent-relative transforms, so writes show in the next
    // GenerateVertexData. Its size must stay the bone count.
    qvArray<qvTransform::Transform>& GetPose(HRigInstance instance)
    {
        return instance->m_Pose;
    }

    uint32_t GetBoneCount(HRigInstance instance)
    {
        if (!instance || !instance->m_Skeleton)
            return 0;
        return instance->m_Skeleton->m_Bones.m_Count;
    }

    // Can exceed GetBoneCount, and is non-zero without a skeleton when the mesh set needs bones.
    uint32_t GetMaxBoneCount(HRigInstance instance)
    {
        return instance ? instance->m_MaxBoneCount : 0;
    }
}
