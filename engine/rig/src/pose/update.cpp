// The frame update: every enabled instance with a skeleton rebuilds its pose from scratch. The
// players advance, their tracks are sampled into the pose (the first player replaces the identity
// values of the channels it animates, the second pulls them toward its own by its weight), the bind
// pose is applied on top, the slots and the draw order follow the mesh tracks, and IK runs last.
// The pose callbacks run after every instance is evaluated, so they see final poses.
//
// Sampling is a direct index into the sample arrays, two samples per channel. Tracks may be shorter
// than the animation needs: their indices clamp to the last sample.

#include <math.h>

#include <qvlib/profile.h>

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    using namespace qvVMath;

    // Sample positions of one frame, with the channel lengths still to clamp against.
    struct SamplePoint
    {
        // The sample at or before the time.
        uint32_t m_Sample;
        // The nearest sample, for step-valued channels.
        uint32_t m_Nearest;
        // How far the time lies from m_Sample toward the next sample.
        float    m_Fraction;
    };

    // Indices a and b of the two samples to blend in a channel of count samples.
    static inline void ClampPair(const SamplePoint& point, uint32_t count, uint32_t* a, uint32_t* b)
    {
        uint32_t last = count - 1;
        *a = point.m_Sample < last ? point.m_Sample : last;
        *b = point.m_Sample < last ? point.m_Sample + 1 : last;
    }

    static inline uint32_t ClampIndex(uint32_t index, uint32_t count)
    {
        return index < count ? index : count - 1;
    }

    static inline Vector3 LoadVector3(const float* data, uint32_t sample)
    {
        const float* v = data + sample * 3;
        return Vector3(v[0], v[1], v[2]);
    }

    static inline Vector4 LoadVector4(const float* data, uint32_t sample)
    {
        const float* v = data + sample * 4;
        return Vector4(v[0], v[1], v[2], v[3]);
    }

    static inline Quat LoadQuat(const float* data, uint32_t sample)
    {
        const float* v = data + sample * 4;
        return Quat(v[0], v[1], v[2], v[3]);
    }

    static SamplePoint GetSamplePoint(const RigPlayer* player)
    {
        float x = SampleTime(player) * player->m_Animation->m_SampleRate;
        // Keeps the integer conversions defined for any clock the caller drove (negative or
        // non-finite steps); far beyond every real track, so no real sample time is changed.
        if (!(x >= 0.0f))
            x = 0.0f;
        if (x > 4.0e9f)
            x = 4.0e9f;
        SamplePoint point;
        point.m_Sample = (uint32_t)x;
        point.m_Fraction = x - (float)point.m_Sample;
        point.m_Nearest = (uint32_t)(x + 0.5f);
        return point;
    }

    // Samples the player's tracks into the instance's pose, IK mix states and slots, pulling the
    // current values toward the samples by factor. apply says whether the step-valued mesh
    // channels (attachments and draw-order offsets) are taken from this player. A factor of 1 (the
    // first player) replaces the bone channels outright, which is what the blend from the
    // identity values gives, without a second slerp per bone.
    static void SampleTracks(HRigContext context, HRigInstance instance, const RigPlayer* player, float factor,
                             bool apply, uint32_t* order_changes)
    {
        const qvRigQDF::RigAnimation* animation = player->m_Animation;
        if (!animation)
            return;
        SamplePoint point = GetSamplePoint(player);
        float f = point.m_Fraction;
        uint32_t a, b;

        qvArray<qvTransform::Transform>& pose = instance->m_Pose;
        const qvArray<uint32_t>* track_to_pose = instance->m_TrackToPose;
        uint32_t track_map_size = track_to_pose ? track_to_pose->Size() : 0;
        for (uint32_t t = 0; t < animation->m_Tracks.m_Count; ++t)
        {
            const qvRigQDF::AnimationTrack& track = animation->m_Tracks.m_Data[t];
            if (track.m_BoneIndex >= track_map_size)
                continue;
            uint32_t bone = (*track_to_pose)[track.m_BoneIndex];
            // A bone-list entry that matches no skeleton bone animates nothing.
            if (bone >= pose.Size())
                continue;
            qvTransform::Transform& transform = pose[bone];
            if (track.m_Positions.m_Count != 0)
            {
                ClampPair(point, track.m_Positions.m_Count / 3, &a, &b);
                Vector3 v = Lerp(f, LoadVector3(track.m_Positions.m_Data, a), LoadVector3(track.m_Positions.m_Data, b));
                transform.m_Translation = factor == 1.0f ? v : Lerp(factor, transform.m_Translation, v);
            }
            if (track.m_Rotations.m_Count != 0)
            {
                ClampPair(point, track.m_Rotations.m_Count / 4, &a, &b);
                Quat q = Slerp(f, LoadQuat(track.m_Rotations.m_Data, a), LoadQuat(track.m_Rotations.m_Data, b));
                transform.m_Rotation = factor == 1.0f ? q : Slerp(factor, transform.m_Rotation, q);
            }
            if (track.m_Scale.m_Count != 0)
            {
                ClampPair(point, track.m_Scale.m_Count / 3, &a, &b);
                Vector3 v = Lerp(f, LoadVector3(track.m_Scale.m_Data, a), LoadVector3(track.m_Scale.m_Data, b));
                transform.m_Scale = factor == 1.0f ? v : Lerp(factor, transform.m_Scale, v);
            }
        }

        qvArray<IKMixState>& ik_mix = instance->m_IKMix;
        for (uint32_t t = 0; t < animation->m_IkTracks.m_Count; ++t)
        {
            const qvRigQDF::IkAnimationTrack& track = animation->m_IkTracks.m_Data[t];
            if (track.m_IkIndex >= ik_mix.Size())
                continue;
            IKMixState& state = ik_mix[track.m_IkIndex];
            if (track.m_Mix.m_Count != 0)
            {
                ClampPair(point, track.m_Mix.m_Count, &a, &b);
                float m = track.m_Mix.m_Data[a] + (track.m_Mix.m_Data[b] - track.m_Mix.m_Data[a]) * f;
                state.m_Mix = state.m_Mix + (m - state.m_Mix) * factor;
            }
            // A step value, taken from the player that pulls hardest; never interpolated.
            if (track.m_Positive.m_Count != 0 && factor >= 0.5f)
                state.m_Positive = track.m_Positive.m_Data[ClampIndex(point.m_Sample, track.m_Positive.m_Count)];
        }

        qvArray<SlotState>& slots = instance->m_Slots;
        qvArray<int32_t>& offsets = context->m_DrawOrderOffsets;
        for (uint32_t t = 0; t < animation->m_MeshTracks.m_Count; ++t)
        {
            const qvRigQDF::MeshAnimationTrack& track = animation->m_MeshTracks.m_Data[t];
            if (track.m_MeshSlot >= slots.Size())
                continue;
            SlotState& slot = slots[track.m_MeshSlot];
            // Colours blend across a cross-fade whatever the apply flag says.
            if (track.m_SlotColors.m_Count != 0)
            {
                ClampPair(point, track.m_SlotColors.m_Count / 4, &a, &b);
                Vector4 c =
                    Lerp(f, LoadVector4(track.m_SlotColors.m_Data, a), LoadVector4(track.m_SlotColors.m_Data, b));
                slot.m_Color = Lerp(factor, slot.m_Color, c);
            }
            if (!apply)
                continue;
            if (track.m_MeshAttachment.m_Count != 0)
                slot.m_Attachment =
                    track.m_MeshAttachment.m_Data[ClampIndex(point.m_Nearest, track.m_MeshAttachment.m_Count)];
            if (track.m_OrderOffset.m_Count != 0)
            {
                offsets[track.m_MeshSlot] =
                    track.m_OrderOffset.m_Data[ClampIndex(point.m_Nearest, track.m_OrderOffset.m_Count)];
                ++*order_changes;
            }
        }
    }

    void UpdateInstance(HRigContext context, HRigInstance instance, float dt)
    {
        qvArray<qvTransform::Transform>& pose = instance->m_Pose;
        if (pose.Empty() || !instance->m_Enabled)
            return;

        uint32_t bone_count = pose.Size();
        for (uint32_t i = 0; i < bone_count; ++i)
            pose[i].SetIdentity();

        const qvRigQDF::Skeleton* skeleton = instance->m_Skeleton;
        for (uint32_t i = 0; i < instance->m_IKMix.Size(); ++i)
        {
            instance->m_IKMix[i].m_Mix = skeleton->m_Iks.m_Data[i].m_Mix;
            instance->m_IKMix[i].m_Positive = skeleton->m_Iks.m_Data[i].m_Positive;
        }

        if (instance->m_Blending)
        {
            instance->m_BlendTimer += dt;
            // The cross-fade ends in this very frame: only the current player is sampled.
            if (instance->m_BlendTimer >= instance->m_BlendDuration)
            {
                instance->m_Blending = 0;
                GetOtherPlayer(instance)->m_Playing = 0;
            }
        }

        RigPlayer* current = GetCurrentPlayer(instance);
        if (current->m_ResetSlotsPending)
        {
            ResetSlots(instance);
            current->m_ResetSlotsPending = 0;
        }

        uint32_t slot_count = instance->m_DrawOrder.Size();
        EnsureSize(context->m_DrawOrderOffsets, slot_count);
        for (uint32_t s = 0; s < slot_count; ++s)
        {
            instance->m_DrawOrder[s] = s;
            context->m_DrawOrderOffsets[s] = NO_DRAW_ORDER_OFFSET;
        }
        uint32_t order_changes = 0;

        if (instance->m_Blending)
        {
            float current_weight = instance->m_BlendTimer / instance->m_BlendDuration;
            for (uint32_t p = 0; p < 2; ++p)
            {
                RigPlayer* player = &instance->m_Players[p];
                bool is_current = player == current;
                float weight = is_current ? current_weight : 1.0f - current_weight;
                bool apply = is_current ? current_weight >= 0.5f : current_weight < 0.5f;
                if (!player->m_SlotsTaken && weight > 0.5f)
                {
                    player->m_SlotsTaken = 1;
                    ResetSlots(instance);
                }
                UpdatePlayer(instance, player, dt, weight);
                SampleTracks(context, instance, player, p == 0 ? 1.0f : weight, apply, &order_changes);
            }
        }
        else
        {
            UpdatePlayer(instance, current, dt, 1.0f);
            SampleTracks(context, instance, current, 1.0f, true, &order_changes);
        }

        if (order_changes > 0)
            ComputeDrawOrder(instance->m_DrawOrder, context->m_DrawOrderOffsets, context->m_UnchangedSlots);

        const qvArray<RigBone>& bind_pose = *instance->m_BindPose;
        bool blending = instance->m_Blending != 0;
        for (uint32_t i = 0; i < bone_count; ++i)
        {
            qvTransform::Transform& transform = pose[i];
            const qvTransform::Transform& bind = bind_pose[i].m_Local;
            // Two slerped rotations drift off unit length; a near-zero blend stays as it is.
            if (blending && LengthSqr(transform.m_Rotation) > 0.001f)
                transform.m_Rotation = Normalize(transform.m_Rotation);
            transform.m_Translation = bind.m_Translation + transform.m_Translation;
            transform.m_Rotation = bind.m_Rotation * transform.m_Rotation;
            transform.m_Scale = MulPerElem(bind.m_Scale, transform.m_Scale);
        }

        if (skeleton->m_Iks.m_Count != 0)
        {
            QV_PROFILE_SCOPE("Rig", "IK");
            SolveIK(context, instance);
        }
    }

    Result Update(HRigContext context, float dt)
    {
        QV_PROFILE_SCOPE("Rig", "Update");
        // A NaN step would leave every clock it touches NaN for good.
        if (isnan(dt))
            dt = 0.0f;
        qvArray<HRigInstance>& instances = context->m_Instances.GetRawObjects();
        {
            QV_PROFILE_SCOPE("Rig", "Animate");
            for (uint32_t i = 0; i < instances.Size(); ++i)
                UpdateInstance(context, instances[i], dt);
        }

        // Disabled instances too: their callbacks see the pose they kept.
        Result result = RESULT_OK;
        for (uint32_t i = 0; i < instances.Size(); ++i)
        {
            HRigInstance instance = instances[i];
            if (!instance->m_Pose.Empty() && instance->m_PoseCallback)
            {
                instance->m_PoseCallback(instance->m_PoseUserData1, instance->m_PoseUserData2);
                result = RESULT_UPDATED_POSE;
            }
        }
        return result;
    }
}
