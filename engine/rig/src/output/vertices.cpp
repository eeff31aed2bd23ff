// Skinned vertex output. The evaluated pose becomes one world matrix per bone, and with the bind
// pose's inverse one skinning matrix per influence; every mesh the slots show is skinned by linear
// blending, in draw order, moved by the caller's model matrix (normals by its normal matrix) and
// written vertex by vertex in the order of its position indices. Nothing is indexed.
//
// Positions are skinned once per position into the context's scratch array (vertices share them);
// normals belong to vertices and are skinned as each vertex is written. The skinning sums stop at
// the first zero weight, so most vertices cost one or two matrix products.

#include <stddef.h>

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    using namespace qvVMath;

    static_assert(sizeof(ColorVertex) == 36, "ColorVertex is 36 bytes");
    static_assert(offsetof(ColorVertex, m_Position) == 0 && offsetof(ColorVertex, m_UV) == 12 &&
                      offsetof(ColorVertex, m_Color) == 20,
                  "ColorVertex: position, uv, colour");
    static_assert(sizeof(NormalVertex) == 32, "NormalVertex is 32 bytes, the model vertex");
    static_assert(offsetof(NormalVertex, m_Position) == 0 && offsetof(NormalVertex, m_UV) == 12 &&
                      offsetof(NormalVertex, m_Normal) == 20,
                  "NormalVertex: position, uv, normal");

    static bool HasSkin(HRigInstance instance)
    {
        return instance->m_MeshEntry && instance->m_HasMeshEntry;
    }

    uint32_t GetVertexCount(HRigInstance instance)
    {
        if (!HasSkin(instance))
            return 0;
        uint32_t count = 0;
        for (uint32_t s = 0; s < instance->m_Slots.Size(); ++s)
        {
            const qvRigQDF::Mesh* mesh = GetSlotMesh(instance->m_MeshSet, instance->m_Slots[s]);
            if (mesh)
                count += mesh->m_PositionIndices.m_Count;
        }
        return count;
    }

    // World matrices by matrix products. A bone that does not inherit scale has the parent's
    // scale divided out of its rotation and scale (row r of its upper 3x3 over the length of
    // column r of the parent's), while its translation column still moves with the parent's scale.
    static void ComposeMatrices(const qvRigQDF::Skeleton* skeleton, const qvArray<qvTransform::Transform>& pose,
                                qvArray<Matrix4>& world)
    {
        uint32_t n = pose.Size();
        world[0] = qvTransform::ToMatrix4(pose[0]);
        for (uint32_t i = 1; i < n; ++i)
        {
            const qvRigQDF::Bone& bone = skeleton->m_Bones.m_Data[i];
            const Matrix4& parent = world[bone.m_Parent];
            Matrix4 local = qvTransform::ToMatrix4(pose[i]);
            if (!bone.m_InheritScale)
            {
                for (int r = 0; r < 3; ++r)
                {
                    float length = Length(Vector3(parent.col[r]));
                    // A parent scaled to 0 leaves nothing to divide out: keep the row, not a NaN.
                    if (length == 0.0f)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        local.col[c][r] /= length;
                }
            }
            world[i] = parent * local;
        }
    }

    // World matrices by transform composition, which cannot shear.
    static void ComposeTransforms(const qvRigQDF::Skeleton* skeleton, const qvArray<qvTransform::Transform>& pose,
                                  qvArray<qvTransform::Transform>& transforms, qvArray<Matrix4>& world)
    {
        uint32_t n = pose.Size();
        transforms[0] = pose[0];
        for (uint32_t i = 1; i < n; ++i)
        {
            const qvRigQDF::Bone& bone = skeleton->m_Bones.m_Data[i];
            const qvTransform::Transform& parent = transforms[bone.m_Parent];
            const qvTransform::Transform& local = pose[i];
            qvTransform::Transform& t = transforms[i];
            t.m_Rotation = parent.m_Rotation * local.m_Rotation;
            t.m_Translation = parent.m_Translation + Rotate(parent.m_Rotation, MulPerElem(parent.m_Scale, local.m_Translation));
            t.m_Scale = bone.m_InheritScale ? MulPerElem(parent.m_Scale, local.m_Scale) : local.m_Scale;
        }
        for (uint32_t i = 0; i < n; ++i)
            world[i] = qvTransform::ToMatrix4(transforms[i]);
    }

    // Fills the context's influence matrices; false when the meshes are drawn unskinned.
    static bool ComputeInfluences(HRigContext context, HRigInstance instance)
    {
        qvArray<Matrix4>& influences = context->m_InfluenceMatrices;
        influences.SetSize(0);
        const qvArray<qvTransform::Transform>& pose = instance->m_Pose;
        const qvArray<uint32_t>* pose_to_influence = instance->m_PoseToInfluence;
        uint32_t n = pose.Size();
        if (!instance->m_Skeleton || n == 0 || !pose_to_influence || pose_to_influence->Empty())
            return false;

        qvArray<Matrix4>& world = context->m_PoseMatrices;
        EnsureSize(world, n);
        if (instance->m_Skeleton->m_LocalBoneScaling)
        {
            EnsureSize(context->m_ScratchTransforms, n);
            ComposeTransforms(instance->m_Skeleton, pose, context->m_ScratchTransforms, world);
        }
        else
        {
            ComposeMatrices(instance->m_Skeleton, pose, world);
        }

        // Every call starts from identity, so an influence no bone drives never shows another
        // instance's bone (the array is shared by the context).
        uint32_t influence_count = instance->m_MaxBoneCount;
        EnsureSize(influences, influence_count);
        for (uint32_t k = 0; k < influence_count; ++k)
            influences[k] = Matrix4();
        const qvArray<RigBone>& bind_pose = *instance->m_BindPose;
        uint32_t mapped = pose_to_influence->Size() < n ? pose_to_influence->Size() : n;
        for (uint32_t j = 0; j < mapped; ++j)
        {
            uint32_t influence = (*pose_to_influence)[j];
            // A bone the mesh set does not list, or listed past the influences, drives nothing.
            if (influence < influence_count)
                influences[influence] = world[j] * bind_pose[j].m_InverseWorld;
        }
        return true;
    }

    // The weighted sums of the influences on one position, stopping at the first zero weight (so a
    // first weight of 0 gives the origin): of the full transforms for a point, of the upper 3x3s
    // for a direction.
    static inline Vector3 SkinPoint(const Matrix4* influences, const float* weights, const uint32_t* bones,
                                    const Point3& p)
    {
        Vector4 sum(0.0f);
        for (int k = 0; k < 4 && weights[k] != 0.0f; ++k)
            sum += (influences[bones[k]] * p) * weights[k];
        return Vector3(sum);
    }

    static inline Vector3 SkinDirection(const Matrix4* influences, const float* weights, const uint32_t* bones,
                                        const Vector3& v)
    {
        Vector4 sum(0.0f);
        for (int k = 0; k < 4 && weights[k] != 0.0f; ++k)
            sum += (influences[bones[k]] * v) * weights[k];
        return Vector3(sum);
    }

    static inline Vector3 LoadVector3(const float* data, uint32_t index)
    {
        const float* v = data + index * 3;
        return Vector3(v[0], v[1], v[2]);
    }

    // Per vertex, the index of its texture coordinate: its texcoord0 index, or its position index
    // without those; null when the mesh has no coordinates (every vertex gets (0, 0)).
    static inline const uint32_t* TexcoordIndices(const qvRigQDF::Mesh& mesh)
    {
        if (mesh.m_Texcoord0.m_Count == 0)
            return 0;
        return mesh.m_Texcoord0Indices.m_Count != 0 ? mesh.m_Texcoord0Indices.m_Data : mesh.m_PositionIndices.m_Data;
    }

    static inline void StoreUV(const qvRigQDF::Mesh& mesh, const uint32_t* texcoord_indices, uint32_t vertex, float* out)
    {
        if (!texcoord_indices)
        {
            out[0] = 0.0f;
            out[1] = 0.0f;
            return;
        }
        const float* uv = mesh.m_Texcoord0.m_Data + texcoord_indices[vertex] * 2;
        out[0] = uv[0];
        out[1] = uv[1];
    }

    static inline void Store3(float* out, const Vector3& v)
    {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    }

    void* GenerateVertexData(HRigContext context, HRigInstance instance, const Matrix4& model_matrix,
                             const Matrix4& normal_matrix, const Vector4& color, uint32_t vertex_format,
                             void* write_ptr)
    {
        if (!HasSkin(instance))
            return write_ptr;
        uint32_t slot_count = instance->m_Slots.Size();
        if (slot_count == 0 ||
            (slot_count == 1 && !GetSlotMesh(instance->m_MeshSet, instance->m_Slots[0])))
            return write_ptr;

        bool skinned = ComputeInfluences(context, instance);
        const Matrix4* influences = context->m_InfluenceMatrices.Begin();
        Matrix3 normal_upper = GetUpper3x3(normal_matrix);
        bool normals_format = vertex_format == VERTEX_FORMAT_NORMAL;

        for (uint32_t place = 0; place < slot_count; ++place)
        {
            const SlotState& slot = instance->m_Slots[instance->m_DrawOrder[place]];
            const qvRigQDF::Mesh* found = GetSlotMesh(instance->m_MeshSet, slot);
            if (!found)
                continue;
            const qvRigQDF::Mesh& mesh = *found;
            uint32_t position_count = mesh.m_Positions.m_Count / 3;
            uint32_t vertex_count = mesh.m_PositionIndices.m_Count;
            const uint32_t* position_indices = mesh.m_PositionIndices.m_Data;
            const uint32_t* texcoord_indices = TexcoordIndices(mesh);
            // ValidateMeshSet: a skinned mesh has 4 weights and 4 bone indices per position, and
            // ValidateRigScene keeps the bone indices below the influence count.
            bool skin_mesh = skinned && mesh.m_BoneIndices.m_Count != 0;
            const float* weights = mesh.m_Weights.m_Data;
            const uint32_t* bones = mesh.m_BoneIndices.m_Data;

            EnsureSize(context->m_ScratchPositions, position_count);
            Point3* positions = context->m_ScratchPositions.Begin();
            for (uint32_t i = 0; i < position_count; ++i)
            {
                Point3 p(LoadVector3(mesh.m_Positions.m_Data, i));
                if (skin_mesh)
                    p = Point3(SkinPoint(influences, weights + i * 4, bones + i * 4, p));
                positions[i] = Point3(Vector3(model_matrix * p));
            }

            if (normals_format)
            {
                // Normals belong to vertices, not positions: each is skinned as it is written.
                const uint32_t* normal_indices = mesh.m_NormalsIndices.m_Count != 0 ? mesh.m_NormalsIndices.m_Data : 0;
                NormalVertex* out = (NormalVertex*)write_ptr;
                for (uint32_t v = 0; v < vertex_count; ++v, ++out)
                {
                    uint32_t pi = position_indices[v];
                    Store3(out->m_Position, Vector3(positions[pi]));
                    StoreUV(mesh, texcoord_indices, v, out->m_UV);
                    Vector3 n(0.0f, 0.0f, 1.0f);
                    if (normal_indices)
                    {
                        n = LoadVector3(mesh.m_Normals.m_Data, normal_indices[v]);
                        if (skin_mesh)
                            n = SkinDirection(influences, weights + pi * 4, bones + pi * 4, n);
                        // Not renormalised: the caller's normal matrix decides the lengths.
                        n = normal_upper * n;
                    }
                    Store3(out->m_Normal, n);
                }
                write_ptr = out;
            }
            else
            {
                Vector4 mesh_color(1.0f);
                if (mesh.m_MeshColor.m_Count != 0)
                {
                    const float* c = mesh.m_MeshColor.m_Data;
                    mesh_color = Vector4(c[0], c[1], c[2], c[3]);
                }
                Vector4 vertex_color = MulPerElem(MulPerElem(slot.m_Color, mesh_color), color);
                ColorVertex* out = (ColorVertex*)write_ptr;
                for (uint32_t v = 0; v < vertex_count; ++v, ++out)
                {
                    Store3(out->m_Position, Vector3(positions[position_indices[v]]));
                    StoreUV(mesh, texcoord_indices, v, out->m_UV);
                    out->m_Color[0] = vertex_color.x;
                    out->m_Color[1] = vertex_color.y;
                    out->m_Color[2] = vertex_color.z;
                    out->m_Color[3] = vertex_color.w;
                }
                write_ptr = out;
            }
        }
        return write_ptr;
    }
}
