// The bind pose and the two bone maps, built once per rig scene and shared by its instances.

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    using namespace qvVMath;

    void CreateBindPose(const qvRigQDF::Skeleton* skeleton, qvArray<RigBone>* bind_pose)
    {
        uint32_t bone_count = skeleton->m_Bones.m_Count;
        if (bind_pose->Capacity() < bone_count)
            bind_pose->SetCapacity(bone_count);
        bind_pose->SetSize(bone_count);

        for (uint32_t i = 0; i < bone_count; ++i)
        {
            const qvRigQDF::Bone& bone = skeleton->m_Bones.m_Data[i];
            RigBone& rig_bone = (*bind_pose)[i];
            rig_bone.m_Local = qvTransform::Transform(
                Vector3(bone.m_Position.m_X, bone.m_Position.m_Y, bone.m_Position.m_Z),
                Quat(bone.m_Rotation.m_X, bone.m_Rotation.m_Y, bone.m_Rotation.m_Z, bone.m_Rotation.m_W),
                Vector3(bone.m_Scale.m_X, bone.m_Scale.m_Y, bone.m_Scale.m_Z));

            if (i == 0)
            {
                rig_bone.m_World = rig_bone.m_Local;
            }
            else
            {
                // Parents come first (ValidateSkeleton), so the parent's world is already known.
                const qvTransform::Transform& parent = (*bind_pose)[bone.m_Parent].m_World;
                const qvTransform::Transform& local = rig_bone.m_Local;
                qvTransform::Transform& world = rig_bone.m_World;
                world.m_Rotation = parent.m_Rotation * local.m_Rotation;
                // The parent's scale always moves the child, whatever inherit_scale says.
                world.m_Translation = parent.m_Translation +
                                      Rotate(parent.m_Rotation, MulPerElem(parent.m_Scale, local.m_Translation));
                world.m_Scale = bone.m_InheritScale ? MulPerElem(parent.m_Scale, local.m_Scale) : local.m_Scale;
            }

            rig_bone.m_InverseWorld = Inverse(qvTransform::ToMatrix4(rig_bone.m_World));
            rig_bone.m_Parent = bone.m_Parent;
            rig_bone.m_Length = bone.m_Length;
        }
    }

    static uint32_t FindBoneId(const uint64_t* list, uint32_t count, uint64_t id)
    {
        for (uint32_t j = 0; j < count; ++j)
        {
            if (list[j] == id)
                return j;
        }
        return INVALID_INDEX;
    }

    void FillBoneListArrays(const qvRigQDF::MeshSet* mesh_set, const qvRigQDF::AnimationSet* animation_set,
                            const qvRigQDF::Skeleton* skeleton, qvArray<uint32_t>* track_to_pose,
                            qvArray<uint32_t>* pose_to_influence)
    {
        uint32_t bone_count = skeleton->m_Bones.m_Count;
        const uint64_t* track_list = animation_set ? animation_set->m_BoneList.m_Data : 0;
        uint32_t track_list_count = animation_set ? animation_set->m_BoneList.m_Count : 0;
        const uint64_t* influence_list = mesh_set->m_BoneList.m_Data;
        uint32_t influence_list_count = mesh_set->m_BoneList.m_Count;

        // Tracks address the animation set's bone list, which may be longer or shorter than the
        // skeleton: the map has one entry per list index, so no track reaches past it.
        uint32_t track_count = track_list_count != 0 ? track_list_count : bone_count;
        if (track_to_pose->Capacity() < track_count)
            track_to_pose->SetCapacity(track_count);
        track_to_pose->SetSize(track_count);
        for (uint32_t j = 0; j < track_count; ++j)
            (*track_to_pose)[j] = track_list_count != 0 ? INVALID_INDEX : j;

        if (pose_to_influence->Capacity() < bone_count)
            pose_to_influence->SetCapacity(bone_count);
        pose_to_influence->SetSize(bone_count);

        for (uint32_t i = 0; i < bone_count; ++i)
        {
            uint64_t id = skeleton->m_Bones.m_Data[i].m_Id;
            if (track_list_count != 0)
            {
                uint32_t j = FindBoneId(track_list, track_list_count, id);
                if (j != INVALID_INDEX)
                    (*track_to_pose)[j] = i;
            }
            // A bone the mesh set does not list drives no influence.
            (*pose_to_influence)[i] =
                influence_list_count != 0 ? FindBoneId(influence_list, influence_list_count, id) : i;
        }
    }
}
