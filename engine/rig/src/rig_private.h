#ifndef RIG_RIG_PRIVATE_H
#define RIG_RIG_PRIVATE_H

#include <stdint.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/object_pool.h>
#include <qvsdk/qvlib/transform.h>

#include <rig/rig.h>

namespace qvRig
{
    // A draw-order offset that no sample sets this frame; no real offset takes this value.
    static const int32_t NO_DRAW_ORDER_OFFSET = 0x10CCED;

    // One animation player. The cursor always runs forward from 0; backwards and ping-pong
    // playback are folded when it is read (SampleTime), so events and sampling share one clock.
    struct RigPlayer
    {
        // The animation being played, null when none. It stays after playing stops, so the last
        // sampled pose holds until another animation replaces it.
        const qvRigQDF::RigAnimation* m_Animation;
        qvHashId                      m_AnimationId;
        // Seconds; up to twice the duration for PLAYBACK_ONCE_PINGPONG.
        float                         m_Cursor;
        // Never negative.
        float                         m_PlaybackRate;
        // A RigPlayback value as the caller passed it.
        uint32_t                      m_Playback;
        uint16_t                      m_Playing : 1;
        uint16_t                      m_Backwards : 1;
        // Reset the slots from the skin at the next update while this player is current.
        uint16_t                      m_ResetSlotsPending : 1;
        // The player already took over the slots during a cross-fade.
        uint16_t                      m_SlotsTaken : 1;
    };

    // What one mesh slot shows; valid while the instance has a current skin.
    struct SlotState
    {
        qvVMath::Vector4          m_Color;
        // Index into m_Slot's mesh_attachments, -1 for none. Animations may set any value; one
        // outside the slot's list shows nothing.
        int32_t                   m_Attachment;
        // The current skin's slot record (or another skin's, after SetMeshSlot).
        const qvRigQDF::MeshSlot* m_Slot;
    };

    struct RigInstance
    {
        RigPlayer                        m_Players[2];
        // Logical index in the context's pool.
        uint32_t                         m_Index;

        // The rig scene's data, owned by the caller. Skeleton, animation set and bind pose may be
        // null; the bind pose has one entry per skeleton bone.
        const qvArray<RigBone>*          m_BindPose;
        const qvRigQDF::Skeleton*        m_Skeleton;
        const qvRigQDF::MeshSet*         m_MeshSet;
        const qvRigQDF::AnimationSet*    m_AnimationSet;
        // Per skeleton bone, its influence index (or INVALID_INDEX).
        const qvArray<uint32_t>*         m_PoseToInfluence;
        // Per animation-set bone-list index, its skeleton bone (or INVALID_INDEX).
        const qvArray<uint32_t>*         m_TrackToPose;

        PoseCallback                     m_PoseCallback;
        void*                            m_PoseUserData1;
        void*                            m_PoseUserData2;

        // The slot drawn at each place, slot_count entries; place 0 is drawn first.
        qvArray<uint32_t>                m_DrawOrder;

        EventCallback                    m_EventCallback;
        void*                            m_EventUserData1;
        void*                            m_EventUserData2;

        // The evaluated pose: one local transform per skeleton bone.
        qvArray<qvTransform::Transform>  m_Pose;
        // One per IK constraint, rebuilt every frame.
        qvArray<IKMixState>              m_IKMix;
        // One per IK constraint, set by callers.
        qvArray<IKTarget>                m_IKTargets;
        // slot_count entries.
        qvArray<SlotState>               m_Slots;

        // The current skin, null when none.
        const qvRigQDF::MeshEntry*       m_MeshEntry;
        qvHashId                         m_MeshId;

        // The running cross-fade, in seconds.
        float                            m_BlendDuration;
        float                            m_BlendTimer;
        uint32_t                         m_MaxBoneCount;

        uint8_t                          m_CurrentPlayer : 1;
        uint8_t                          m_Blending : 1;
        uint8_t                          m_Enabled : 1;
        uint8_t                          m_HasMeshEntry : 1;
    };

    struct RigContext
    {
        // The dense order of the pool is the update order.
        qvObjectPool<HRigInstance>       m_Instances;

        // Scratch storage shared by the instances, meaningful only inside one call; grown on
        // demand to the largest size asked for and never shrunk.
        qvArray<qvTransform::Transform>  m_ScratchTransforms;
        qvArray<qvVMath::Matrix4>        m_InfluenceMatrices;
        qvArray<qvVMath::Matrix4>        m_PoseMatrices;
        // The skinned positions of the mesh being written.
        qvArray<qvVMath::Point3>         m_ScratchPositions;
        qvArray<int32_t>                 m_DrawOrderOffsets;
        qvArray<uint32_t>                m_UnchangedSlots;
        // The bones from one bone up to the root, for IK's world transforms.
        qvArray<uint32_t>                m_BoneChain;
    };

    // Grows a scratch array to at least size entries (never shrinking it) and sets its size.
    template <typename T>
    inline void EnsureSize(qvArray<T>& array, uint32_t size)
    {
        if (array.Capacity() < size)
            array.SetCapacity(size);
        array.SetSize(size);
    }

    inline RigPlayer* GetCurrentPlayer(HRigInstance instance) { return &instance->m_Players[instance->m_CurrentPlayer]; }
    inline RigPlayer* GetOtherPlayer(HRigInstance instance) { return &instance->m_Players[1 - instance->m_CurrentPlayer]; }

    // Players (players.cpp).
    // The player's clock length: the duration, twice that for PLAYBACK_ONCE_PINGPONG.
    float PlayerDuration(const RigPlayer* player);
    // The time in the animation the cursor stands for.
    float SampleTime(const RigPlayer* player);
    // Advances the player by dt and fires its events.
    void UpdatePlayer(HRigInstance instance, RigPlayer* player, float dt, float blend_weight);

    // Pose evaluation (update.cpp): the whole per-instance step, also run by InstanceCreate.
    void UpdateInstance(HRigContext context, HRigInstance instance, float dt);

    // IK (ik.cpp): solves the skeleton's constraints on the evaluated pose.
    void SolveIK(HRigContext context, HRigInstance instance);

    // Slots (slots.cpp).
    // Shows every slot's default attachment and colour of the current skin.
    void ResetSlots(HRigInstance instance);
    // Places the slots of sampled offsets and fills the rest in slot order.
    void ComputeDrawOrder(qvArray<uint32_t>& draw_order, const qvArray<int32_t>& offsets, qvArray<uint32_t>& unchanged);
    // The mesh the slot shows, or null.
    const qvRigQDF::Mesh* GetSlotMesh(const qvRigQDF::MeshSet* mesh_set, const SlotState& slot);
}

#endif
