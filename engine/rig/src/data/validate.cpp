// Validation of rig data where it enters. The rest of the module reads the loaded records in place
// and trusts what is checked here: bone parents come first, every index addresses an element of its
// list, every channel holds whole samples and draw-order offsets keep the slots inside the order and
// apart. Sample counts are not checked: short tracks clamp to their last sample when sampled.
// Each function stops at the first broken rule and logs it with the message, index and value.

#include <math.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    // Bone indices are 16-bit in the data: 65535 is the root's parent.
    static const uint32_t MAX_BONE_COUNT = 65534;
    // Also bounds the stamp array in ValidateDrawOrderOffsets: two stamps per slot come to at most
    // 131070, so slot_count * 2 cannot wrap for a mesh set that passed ValidateMeshSet.
    static const uint32_t MAX_SLOT_COUNT = 65535;
    // A skeleton's bone count stays below this as well, so the larger of the two, which
    // ValidateRigScene uses as the influence count, never exceeds 65535.
    static const uint32_t MAX_INFLUENCE_COUNT = 65535;

    // NaN and both infinities fail isfinite. Zero passes, so an animation may have a duration or
    // sample rate of 0, and code that divides by either has to handle that itself.
    static bool IsFiniteNonNegative(float value) { return isfinite(value) && value >= 0.0f; }

    // Needs a non-null skeleton. The bones are checked before the IKs because the IK checks index
    // the bone list. A skeleton with no bones passes, but only if it has no IKs either, since no
    // IK index can be below a count of 0.
    Result ValidateSkeleton(const qvRigQDF::Skeleton* skeleton)
    {
        uint32_t bone_count = skeleton->m_Bones.m_Count;
        // With at most 65534 bones the highest index is 65533, so no real bone can share the
        // number 65535 that marks the root's missing parent.
        if (bone_count > MAX_BONE_COUNT)
        {
            qvLogError("Invalid skeleton: it has %u bones, more than the %u supported.", bone_count, MAX_BONE_COUNT);
            return RESULT_ERROR;
        }
        for (uint32_t i = 0; i < bone_count; ++i)
        {
            uint32_t parent = skeleton->m_Bones.m_Data[i].m_Parent;
            // CreateBindPose takes bone 0 as the root without looking at its parent and copies its
            // local transform to its world transform, so a real parent here would be silently
            // ignored.
            if (i == 0 && parent != INVALID_BONE_INDEX)
            {
                qvLogError("Invalid skeleton: bone 0 has parent %u; the root bone must have parent %u.", parent,
                           INVALID_BONE_INDEX);
                return RESULT_ERROR;
            }
            // Bone 3 may name 0, 1 or 2. This rules out cycles and self-parenting, and also a
            // second root, because 65535 is above every i. CreateBindPose depends on it: it walks
            // the bones once and reads the parent's world transform, which must already be
            // written.
            if (i != 0 && parent >= i)
            {
                qvLogError("Invalid skeleton: bone %u has parent %u; a parent must come before its child.", i, parent);
                return RESULT_ERROR;
            }
        }

        for (uint32_t i = 0; i < skeleton->m_Iks.m_Count; ++i)
        {
            const qvRigQDF::Ik& ik = skeleton->m_Iks.m_Data[i];
            const char* names[3] = {"parent", "child", "target"};
            uint32_t bones[3] = {ik.m_Parent, ik.m_Child, ik.m_Target};
            for (uint32_t k = 0; k < 3; ++k)
            {
                // An IK has no way to leave a bone out: the missing-parent value 65535 is above
                // any permitted bone_count and fails here like any other index out of range.
                if (bones[k] >= bone_count)
                {
                    qvLogError("Invalid skeleton: ik %u has %s bone %u, outside the %u bones.", i, names[k], bones[k],
                               bone_count);
                    return RESULT_ERROR;
                }
            }
            // All three indices are known to be in range by now, so the child can be looked up. An
            // IK spans either one bone, named as both parent and child, or a bone and its direct
            // child. In a chain 0-1-2, parent 1 with child 2 passes and parent 2 with child 2
            // passes, but parent 0 with child 2 fails because bone 1 lies between them.
            if (ik.m_Child != ik.m_Parent && skeleton->m_Bones.m_Data[ik.m_Child].m_Parent != ik.m_Parent)
            {
                qvLogError("Invalid skeleton: ik %u has child bone %u, which is not a child of its parent bone %u.", i,
                           ik.m_Child, ik.m_Parent);
                return RESULT_ERROR;
            }
        }
        return RESULT_OK;
    }

    // A channel of `stride` values per sample.
    static bool CheckChannel(uint32_t animation, const char* owner, uint32_t index, const char* channel, uint32_t count,
                             uint32_t stride)
    {
        // A count of 0 passes, so a track may leave a channel out. Ten position values with a
        // stride of 3 leave a remainder of 1 and fail.
        if (count % stride == 0)
            return true;
        qvLogError("Invalid animation set: animation %u %s %u has %u %s values, not a whole number of samples of %u.",
                   animation, owner, index, count, channel, stride);
        return false;
    }

    // Covers only what the animation set can prove by itself. Bone, IK and slot indices depend on
    // the skeleton and mesh set it is paired with, so they wait for ValidateRigScene.
    Result ValidateAnimationSet(const qvRigQDF::AnimationSet* animation_set)
    {
        for (uint32_t a = 0; a < animation_set->m_Animations.m_Count; ++a)
        {
            const qvRigQDF::RigAnimation& animation = animation_set->m_Animations.m_Data[a];
            if (!IsFiniteNonNegative(animation.m_Duration))
            {
                qvLogError("Invalid animation set: animation %u has duration %f; it must be finite and not negative.",
                           a, animation.m_Duration);
                return RESULT_ERROR;
            }
            if (!IsFiniteNonNegative(animation.m_SampleRate))
            {
                qvLogError("Invalid animation set: animation %u has sample rate %f; it must be finite and not negative.",
                           a, animation.m_SampleRate);
                return RESULT_ERROR;
            }
            for (uint32_t t = 0; t < animation.m_Tracks.m_Count; ++t)
            {
                const qvRigQDF::AnimationTrack& track = animation.m_Tracks.m_Data[t];
                // The || stops at the first bad channel, so one track logs one message. The
                // channels are tested separately and may hold different numbers of samples.
                if (!CheckChannel(a, "track", t, "positions", track.m_Positions.m_Count, 3) ||
                    !CheckChannel(a, "track", t, "rotations", track.m_Rotations.m_Count, 4) ||
                    !CheckChannel(a, "track", t, "scale", track.m_Scale.m_Count, 3))
                    return RESULT_ERROR;
            }
            for (uint32_t t = 0; t < animation.m_MeshTracks.m_Count; ++t)
            {
                const qvRigQDF::MeshAnimationTrack& track = animation.m_MeshTracks.m_Data[t];
                // Colours take 4 values per sample. Draw-order offsets take one, so any count of
                // them is whole; their values are tested in ValidateDrawOrderOffsets, once the
                // slot count is known.
                if (!CheckChannel(a, "mesh track", t, "slot_colors", track.m_SlotColors.m_Count, 4))
                    return RESULT_ERROR;
            }
        }
        return RESULT_OK;
    }

    // Reads count entries from indices, so the caller must know the list is at least that long. An
    // empty list passes; with a target_count of 0, any entry fails.
    static bool CheckIndices(uint32_t mesh, const char* list, const uint32_t* indices, uint32_t count,
                             const char* target, uint32_t target_count)
    {
        for (uint32_t v = 0; v < count; ++v)
        {
            if (indices[v] >= target_count)
            {
                qvLogError("Invalid mesh set: mesh %u has %s[%u] = %u, outside its %u %s.", mesh, list, v, indices[v],
                           target_count, target);
                return false;
            }
        }
        return true;
    }

    // The match is exact, so a longer list is refused as well as a shorter one. Callers run this
    // before CheckIndices, which then reads the list using the expected count rather than its own.
    static bool CheckCount(uint32_t mesh, const char* list, uint32_t count, uint32_t expected, const char* what)
    {
        if (count == expected)
            return true;
        qvLogError("Invalid mesh set: mesh %u has %u %s values; it needs %u (%s).", mesh, count, list, expected, what);
        return false;
    }

    static bool IsColor(uint32_t count) { return count == 0 || count == 4; }

    // The whole-vector test comes first because the later steps divide these counts by 3 or 2 and
    // use the results as index limits.
    static bool ValidateMesh(uint32_t m, const qvRigQDF::Mesh& mesh)
    {
        if (mesh.m_Positions.m_Count % 3 != 0 || mesh.m_Normals.m_Count % 3 != 0 || mesh.m_Texcoord0.m_Count % 2 != 0)
        {
            qvLogError("Invalid mesh set: mesh %u has %u position, %u normal and %u texcoord0 values, not whole "
                       "vectors of 3, 3 and 2.",
                       m, mesh.m_Positions.m_Count, mesh.m_Normals.m_Count, mesh.m_Texcoord0.m_Count);
            return false;
        }
        uint32_t position_count = mesh.m_Positions.m_Count / 3;
        // A vertex is one entry of the position index list, not one position: 12 position values
        // make 4 positions, and 6 indices into them make 6 vertices. The other per-vertex lists
        // are measured against this count.
        uint32_t vertex_count = mesh.m_PositionIndices.m_Count;
        if (!CheckIndices(m, "position_indices", mesh.m_PositionIndices.m_Data, vertex_count, "positions", position_count))
            return false;
        // Normal indices are optional, and without them the normals are only tested for whole
        // vectors. Unlike texture coordinates, they do not fall back to the position indices here.
        if (mesh.m_NormalsIndices.m_Count != 0)
        {
            if (!CheckCount(m, "normals_indices", mesh.m_NormalsIndices.m_Count, vertex_count, "one per vertex") ||
                !CheckIndices(m, "normals_indices", mesh.m_NormalsIndices.m_Data, vertex_count, "normals",
                              mesh.m_Normals.m_Count / 3))
                return false;
        }
        // Without texture coordinates every vertex gets (0, 0); with them, the vertex's texcoord0
        // index (or, without those, its position index) must reach one.
        if (mesh.m_Texcoord0.m_Count != 0)
        {
            uint32_t texcoord_count = mesh.m_Texcoord0.m_Count / 2;
            if (mesh.m_Texcoord0Indices.m_Count != 0)
            {
                if (!CheckCount(m, "texcoord0_indices", mesh.m_Texcoord0Indices.m_Count, vertex_count, "one per vertex") ||
                    !CheckIndices(m, "texcoord0_indices", mesh.m_Texcoord0Indices.m_Data, vertex_count, "texcoord0",
                                  texcoord_count))
                    return false;
            }
            else if (!CheckIndices(m, "position_indices", mesh.m_PositionIndices.m_Data, vertex_count, "texcoord0",
                                   texcoord_count))
            {
                return false;
            }
        }
        // Skinning data goes by position, not by vertex: 4 positions need 16 bone indices and 16
        // weights, however many vertices share them. The weights are only counted when there are
        // bone indices. The range of the indices is left to ValidateRigScene because it depends on
        // the skeleton.
        if (mesh.m_BoneIndices.m_Count != 0)
        {
            if (!CheckCount(m, "bone_indices", mesh.m_BoneIndices.m_Count, position_count * 4, "4 per position") ||
                !CheckCount(m, "weights", mesh.m_Weights.m_Count, position_count * 4, "4 per position"))
                return false;
        }
        if (!IsColor(mesh.m_MeshColor.m_Count))
        {
            qvLogError("Invalid mesh set: mesh %u has %u mesh_color values; a colour is 4 values or none.", m,
                       mesh.m_MeshColor.m_Count);
            return false;
        }
        return true;
    }

    // Checks the size limits, then the entries, then the meshes. ValidateRigScene relies on the
    // slot limit and on the equal slot counts established here, and does not test them again.
    Result ValidateMeshSet(const qvRigQDF::MeshSet* mesh_set)
    {
        if (mesh_set->m_SlotCount > MAX_SLOT_COUNT)
        {
            qvLogError("Invalid mesh set: slot_count is %u, more than %u.", mesh_set->m_SlotCount, MAX_SLOT_COUNT);
            return RESULT_ERROR;
        }
        if (mesh_set->m_MaxBoneCount > MAX_INFLUENCE_COUNT)
        {
            qvLogError("Invalid mesh set: max_bone_count is %u, more than %u.", mesh_set->m_MaxBoneCount,
                       MAX_INFLUENCE_COUNT);
            return RESULT_ERROR;
        }
        uint32_t mesh_count = mesh_set->m_MeshAttachments.m_Count;
        for (uint32_t e = 0; e < mesh_set->m_MeshEntries.m_Count; ++e)
        {
            const qvRigQDF::MeshEntry& entry = mesh_set->m_MeshEntries.m_Data[e];
            // Because all entries have the same number of slots, a mesh track's slot index needs
            // only one comparison with slot_count to be in range for whichever entry is used.
            if (entry.m_MeshSlots.m_Count != mesh_set->m_SlotCount)
            {
                qvLogError("Invalid mesh set: mesh entry %u has %u slots; every entry needs slot_count %u.", e,
                           entry.m_MeshSlots.m_Count, mesh_set->m_SlotCount);
                return RESULT_ERROR;
            }
            for (uint32_t s = 0; s < entry.m_MeshSlots.m_Count; ++s)
            {
                const qvRigQDF::MeshSlot& slot = entry.m_MeshSlots.m_Data[s];
                for (uint32_t k = 0; k < slot.m_MeshAttachments.m_Count; ++k)
                {
                    uint32_t attachment = slot.m_MeshAttachments.m_Data[k];
                    // INVALID_INDEX is accepted as an attachment that refers to no mesh, so code
                    // that follows these indices must test for it before looking up a mesh.
                    if (attachment != INVALID_INDEX && attachment >= mesh_count)
                    {
                        qvLogError("Invalid mesh set: mesh entry %u slot %u has attachment %u = %u, outside the %u "
                                   "meshes.",
                                   e, s, k, attachment, mesh_count);
                        return RESULT_ERROR;
                    }
                }
                // active_index counts within the slot's own attachment list, not the mesh list.
                // For attachments {7, 2} it may be 0 or 1, or INVALID_INDEX for none. A slot with
                // no attachments can only have INVALID_INDEX.
                if (slot.m_ActiveIndex != INVALID_INDEX && slot.m_ActiveIndex >= slot.m_MeshAttachments.m_Count)
                {
                    qvLogError("Invalid mesh set: mesh entry %u slot %u has active_index %u, outside its %u "
                               "attachments.",
                               e, s, slot.m_ActiveIndex, slot.m_MeshAttachments.m_Count);
                    return RESULT_ERROR;
                }
                if (!IsColor(slot.m_SlotColor.m_Count))
                {
                    qvLogError("Invalid mesh set: mesh entry %u slot %u has %u slot_color values; a colour is 4 "
                               "values or none.",
                               e, s, slot.m_SlotColor.m_Count);
                    return RESULT_ERROR;
                }
            }
        }
        // Goes through the mesh list itself rather than the slots, so a mesh that no slot refers
        // to must be valid too.
        for (uint32_t m = 0; m < mesh_count; ++m)
        {
            if (!ValidateMesh(m, mesh_set->m_MeshAttachments.m_Data[m]))
                return RESULT_ERROR;
        }
        return RESULT_OK;
    }

    // The offsets of one animation, sample by sample (a short track holds its last value), must
    // move every slot to a place inside the order and no two slots onto one place. The stamps say
    // which sample last wrote a slot's offset, checked it, or took a place, so nothing is cleared
    // between samples and the cost follows the tracks, not the slot count.
    static bool ValidateDrawOrderOffsets(uint32_t a, const qvRigQDF::RigAnimation& animation, uint32_t slot_count,
                                         qvArray<int32_t>& offsets, qvArray<uint32_t>& stamps)
    {
        // The longest offset track sets how many samples to test. Past that point all tracks hold
        // their last value, so further samples would only repeat the last result.
        uint32_t sample_count = 0;
        for (uint32_t t = 0; t < animation.m_MeshTracks.m_Count; ++t)
        {
            const qvRigQDF::MeshAnimationTrack& track = animation.m_MeshTracks.m_Data[t];
            if (track.m_OrderOffset.m_Count > sample_count)
                sample_count = track.m_OrderOffset.m_Count;
        }
        if (sample_count == 0)
            return true;

        // Per slot: the offset and the sample that checked it; per place: the sample that took it.
        EnsureSize(offsets, slot_count);
        // One array holds both sets of stamps: with 5 slots, entries 0 to 4 are the slots' and 5
        // to 9 are the places'. The pointers are taken after the resize, since resizing can move
        // the storage.
        EnsureSize(stamps, slot_count * 2);
        uint32_t* checked = stamps.Begin();
        uint32_t* taken = stamps.Begin() + slot_count;
        // The array is reused from one animation to the next, so old stamps would look like
        // current ones if they stayed. The offsets need no clearing: they are read only for slots
        // with an offset track, which the first loop below has just written.
        memset(stamps.Begin(), 0, sizeof(uint32_t) * stamps.Size());
        for (uint32_t k = 0; k < sample_count; ++k)
        {
            // Starts at 1 so that the cleared value 0 never matches a sample.
            uint32_t stamp = k + 1;
            // A later track of the same slot overrides an earlier one, as in sampling.
            for (uint32_t t = 0; t < animation.m_MeshTracks.m_Count; ++t)
            {
                const qvRigQDF::MeshAnimationTrack& track = animation.m_MeshTracks.m_Data[t];
                uint32_t count = track.m_OrderOffset.m_Count;
                // A track with 3 values gives its value at index 2 for sample 2 and every later
                // one.
                if (count != 0)
                    offsets[track.m_MeshSlot] = track.m_OrderOffset.m_Data[k < count ? k : count - 1];
            }
            // A separate pass, because a later track may still replace a slot's offset; places can
            // be judged only when all offsets of the sample are final.
            for (uint32_t t = 0; t < animation.m_MeshTracks.m_Count; ++t)
            {
                const qvRigQDF::MeshAnimationTrack& track = animation.m_MeshTracks.m_Data[t];
                uint32_t s = track.m_MeshSlot;
                // Two tracks may drive the same slot. Without the stamp test, the second would
                // find the place its own slot has just taken and report a collision.
                if (track.m_OrderOffset.m_Count == 0 || checked[s] == stamp)
                    continue;
                checked[s] = stamp;
                // Widened to 64 bits with a sign before adding. In 32-bit unsigned arithmetic,
                // slot 1 moved by -2 would become 4294967295 instead of -1.
                int64_t place = (int64_t)s + offsets[s];
                bool inside = place >= 0 && place < (int64_t)slot_count;
                // The range test must come first, as place indexes taken. With 3 slots, slot 0
                // moved by 2 takes place 2; slot 1 moved by 1 then lands there too and is refused.
                if (!inside || taken[place] == stamp)
                {
                    qvLogError("Invalid animation set: animation %u moves slot %u by %d at sample %u, %s.", a, s,
                               offsets[s], k, inside ? "onto a place another slot takes" : "outside the draw order");
                    return false;
                }
                taken[place] = stamp;
            }
        }
        return true;
    }

    // Checks the indices that cross from one record to another. The skeleton and animation set may
    // each be null, but mesh_set is read as soon as either is given. The records are expected to
    // have passed their own validators first.
    Result ValidateRigScene(const qvRigQDF::Skeleton* skeleton, const qvRigQDF::MeshSet* mesh_set,
                            const qvRigQDF::AnimationSet* animation_set)
    {
        uint32_t bone_count = skeleton ? skeleton->m_Bones.m_Count : 0;
        if (animation_set)
        {
            // Without a skeleton nothing is sampled, so bone and IK indices address nothing.
            uint32_t track_bone_count =
                animation_set->m_BoneList.m_Count != 0 ? animation_set->m_BoneList.m_Count : bone_count;
            uint32_t ik_count = skeleton ? skeleton->m_Iks.m_Count : 0;
            // Declared outside the loop so the animations share the same storage.
            qvArray<int32_t> offsets;
            qvArray<uint32_t> stamps;
            for (uint32_t a = 0; a < animation_set->m_Animations.m_Count; ++a)
            {
                const qvRigQDF::RigAnimation& animation = animation_set->m_Animations.m_Data[a];
                for (uint32_t t = 0; skeleton && t < animation.m_Tracks.m_Count; ++t)
                {
                    uint32_t index = animation.m_Tracks.m_Data[t].m_BoneIndex;
                    // The limit matches the size FillBoneListArrays gives track_to_pose. With a
                    // list of 40 bones and a skeleton of 30, index 35 is valid here even though it
                    // may map to no bone.
                    if (index >= track_bone_count)
                    {
                        qvLogError("Invalid rig scene: animation %u track %u has bone_index %u, outside the %u bones "
                                   "it can address.",
                                   a, t, index, track_bone_count);
                        return RESULT_ERROR;
                    }
                }
                for (uint32_t t = 0; skeleton && t < animation.m_IkTracks.m_Count; ++t)
                {
                    uint32_t index = animation.m_IkTracks.m_Data[t].m_IkIndex;
                    if (index >= ik_count)
                    {
                        qvLogError("Invalid rig scene: animation %u ik track %u has ik_index %u, outside the %u iks.",
                                   a, t, index, ik_count);
                        return RESULT_ERROR;
                    }
                }
                for (uint32_t t = 0; t < animation.m_MeshTracks.m_Count; ++t)
                {
                    uint32_t slot = animation.m_MeshTracks.m_Data[t].m_MeshSlot;
                    // Runs with or without a skeleton, and must finish before
                    // ValidateDrawOrderOffsets, which uses the slot to index its arrays without
                    // testing it.
                    if (slot >= mesh_set->m_SlotCount)
                    {
                        qvLogError("Invalid rig scene: animation %u mesh track %u has mesh_slot %u, outside the %u "
                                   "slots.",
                                   a, t, slot, mesh_set->m_SlotCount);
                        return RESULT_ERROR;
                    }
                }
                if (!ValidateDrawOrderOffsets(a, animation, mesh_set->m_SlotCount, offsets, stamps))
                    return RESULT_ERROR;
            }
        }

        // Only an instance with a skeleton skins; its influence count is the larger of its bone
        // count and the mesh set's max_bone_count.
        if (skeleton)
        {
            // With 20 bones and a max_bone_count of 32, indices up to 31 are accepted.
            uint32_t influence_count = bone_count > mesh_set->m_MaxBoneCount ? bone_count : mesh_set->m_MaxBoneCount;
            for (uint32_t m = 0; m < mesh_set->m_MeshAttachments.m_Count; ++m)
            {
                const qvRigQDF::Mesh& mesh = mesh_set->m_MeshAttachments.m_Data[m];
                for (uint32_t k = 0; k < mesh.m_BoneIndices.m_Count; ++k)
                {
                    // Every stored index is tested whatever its weight, so even an unused
                    // influence with weight 0 needs an index in range.
                    if (mesh.m_BoneIndices.m_Data[k] >= influence_count)
                    {
                        qvLogError("Invalid rig scene: mesh %u has bone_indices[%u] = %u, outside the %u influences.",
                                   m, k, mesh.m_BoneIndices.m_Data[k], influence_count);
                        return RESULT_ERROR;
                    }
                }
            }
        }
        return RESULT_OK;
    }
}
