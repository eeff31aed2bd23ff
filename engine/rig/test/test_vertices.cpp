// Skinned vertex output: counts, layouts, the two world compositions against numpy, colours,
// texture coordinates, normals, draw order and the influence matrices.

#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <qvtest/heap_count.h>

#include "rig_reference.h"
#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    const float GUARD = -12345.5f;

    // What one GenerateVertexData call wrote, as floats, after checking that it wrote exactly
    // GetVertexCount vertices and returned the pointer past them.
    std::vector<float> Generate(qvRig::HRigContext context, qvRig::HRigInstance instance, uint32_t format,
                                const qvVMath::Matrix4& model = qvVMath::Matrix4(),
                                const qvVMath::Vector4& color = qvVMath::Vector4(1.0f),
                                const qvVMath::Matrix4& normal = qvVMath::Matrix4())
    {
        uint32_t stride = format == qvRig::VERTEX_FORMAT_NORMAL ? 8 : 9;
        uint32_t count = qvRig::GetVertexCount(instance);
        std::vector<float> buffer(count * stride + 16, GUARD);
        void* end = qvRig::GenerateVertexData(context, instance, model, normal, color, format, buffer.data());
        EXPECT_EQ((char*)buffer.data() + count * stride * 4, (char*)end);
        for (uint32_t k = count * stride; k < buffer.size(); ++k)
            EXPECT_EQ(GUARD, buffer[k]) << "written past the vertices at float " << k;
        buffer.resize(count * stride);
        return buffer;
    }

    ::testing::AssertionResult Floats(const std::vector<float>& data, uint32_t at, std::vector<float> expected,
                                      double tolerance = 1e-6)
    {
        for (size_t k = 0; k < expected.size(); ++k)
        {
            if (at + k >= data.size() || fabs(data[at + k] - expected[k]) > tolerance)
            {
                ::testing::AssertionResult failure = ::testing::AssertionFailure();
                failure << "at " << at << ":";
                for (size_t i = 0; i < expected.size() && at + i < data.size(); ++i)
                    failure << " " << data[at + i] << " (" << expected[i] << ")";
                return failure;
            }
        }
        return ::testing::AssertionSuccess();
    }

    struct RigVertices : ChainRig
    {
        Loaded<qvRigQDF::MeshSet> m_Skinned{"skinned.meshset"};
    };

    qvVMath::Matrix4 Translation(float x, float y, float z)
    {
        return qvVMath::Matrix4Translation(qvVMath::Vector3(x, y, z));
    }
}

TEST_F(RigVertices, counts_and_sizes_cover_the_shown_meshes_only)
{
    // Two slots: the 6-vertex mesh, and an empty attachment.
    m_MeshSet->m_SlotCount = 2;
    for (uint32_t e = 0; e < m_MeshSet->m_MeshEntries.m_Count; ++e)
        m_MeshSet->m_MeshEntries.m_Data[e].m_MeshSlots.m_Count = 2;
    m_MeshSet->m_MeshEntries.m_Data[0].m_MeshSlots.m_Data[1].m_ActiveIndex = 2;
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    EXPECT_EQ(6u, qvRig::GetVertexCount(instance));
    EXPECT_EQ(216u, Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_COLOR).size() * 4);
    EXPECT_EQ(192u, Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_NORMAL).size() * 4);
    // Any other format writes colour vertices.
    EXPECT_EQ(216u, Generate(context.m_Context, instance, 7).size() * 4);

    // Without a skin nothing is counted or written.
    qvRig::HRigInstance skinless = context.Create(scene, 77);
    EXPECT_EQ(0u, qvRig::GetVertexCount(skinless));
    EXPECT_TRUE(Generate(context.m_Context, skinless, qvRig::VERTEX_FORMAT_NORMAL).empty());
}

TEST_F(RigVertices, slots_write_in_draw_order_with_their_colours_and_coordinates)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    ASSERT_EQ(9u, qvRig::GetVertexCount(instance));

    // Draw order [0, 1, 2]: slot 0 (red, mesh 0, 6 vertices) then slot 1 (white, mesh 1).
    qvVMath::Vector4 half_alpha(1.0f, 1.0f, 1.0f, 0.5f);
    std::vector<float> v = Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_COLOR, qvVMath::Matrix4(), half_alpha);
    // Mesh 0 has no texcoord0_indices: its position indices pick the coordinates.
    EXPECT_TRUE(Floats(v, 0, {0, 0, 0, 0, 0, 1, 0, 0, 0.5f}));
    EXPECT_TRUE(Floats(v, 9 * 2, {1, 1, 0, 1, 1, 1, 0, 0, 0.5f}));
    EXPECT_TRUE(Floats(v, 9 * 5, {0, 1, 0, 0, 1, 1, 0, 0, 0.5f}));
    // Mesh 1 has no texture coordinates at all: (0, 0).
    EXPECT_TRUE(Floats(v, 9 * 6, {0, 0, 1, 0, 0, 1, 1, 1, 0.5f}));

    // Draw order [1, 2, 0]: slot 1's vertices come first.
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 10, qvRig::PLAYBACK_LOOP_FORWARD, 0, 0, 1));
    qvRig::Update(context.m_Context, 0.0f);
    v = Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_NORMAL);
    ASSERT_EQ(9u * 8, v.size());
    EXPECT_TRUE(Floats(v, 0, {0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(Floats(v, 8 * 2, {0, 1, 1, 0, 0, 0, 0, 1}));
    // Without normals_indices every normal is (0, 0, 1).
    EXPECT_TRUE(Floats(v, 8 * 3, {0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(RigVertices, unskinned_meshes_take_the_model_matrix_only)
{
    qvVMath::Matrix4 model = Translation(1, 2, 3) * qvVMath::Matrix4Scale(qvVMath::Vector3(2.0f));
    // A mesh without bone indices, under an animated skeleton.
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, 3);
    qvRig::Update(context.m_Context, 0.5f);
    std::vector<float> v = Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_COLOR, model);
    EXPECT_TRUE(Floats(v, 9 * 2, {3, 4, 3}));

    // A skinned mesh in a scene without an animation set has no bone maps: drawn rigidly, however
    // the pose moved.
    Scene no_animations(m_Skeleton.Get(), m_Skinned.Get(), 0);
    qvRig::HRigInstance rigid = context.Create(no_animations);
    qvRig::GetPose(rigid)[1].m_Translation = qvVMath::Vector3(7, 7, 7);
    v = Generate(context.m_Context, rigid, qvRig::VERTEX_FORMAT_COLOR, model);
    EXPECT_TRUE(Floats(v, 9, {6, 2, 3}));
}

TEST_F(RigVertices, skinning_blends_influences_until_the_first_zero_weight)
{
    Scene scene(m_Skeleton.Get(), m_Skinned.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    qvRig::Update(context.m_Context, 0.0f);
    // At the bind pose every skinning matrix is the identity.
    std::vector<float> v = Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_COLOR);
    ASSERT_EQ(5u * 9, v.size());
    // Slot white, mesh colour (0.5, 1, 1, 1); texcoord0_indices reversed.
    EXPECT_TRUE(Floats(v, 0, {0.5f, 0, 0, 1, 0, 0.5f, 1, 1, 1}));
    EXPECT_TRUE(Floats(v, 9, {2.5f, 0, 0, 0.75f, 0}));
    // Weights (0.5, 0, 0.5, 0): the sum ends at the zero, so half the position.
    EXPECT_TRUE(Floats(v, 9 * 3, {0.5f, 0.5f, 0, 0.25f, 0}));
    // A first weight of 0: the origin.
    EXPECT_TRUE(Floats(v, 9 * 4, {0, 0, 0, 0, 0}));

    // The arm turned a quarter about z: its vertex swings about the arm's joint, its normal
    // turns, and the normal matrix scales normals without renormalising them.
    qvRig::GetPose(instance)[1].m_Rotation = qvVMath::QuatRotationZ((float)M_PI / 2);
    qvVMath::Matrix4 normal = qvVMath::Matrix4Scale(qvVMath::Vector3(2.0f));
    v = Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_NORMAL, qvVMath::Matrix4(), qvVMath::Vector4(1.0f),
                 normal);
    EXPECT_TRUE(Floats(v, 8, {2, 0.5f, 0, 0.75f, 0, 0, 2, 0}, 1e-6));
    EXPECT_TRUE(Floats(v, 0, {0.5f, 0, 0, 1, 0, 0, 0, 2}, 1e-6));
}

TEST_F(RigVertices, a_bone_that_keeps_its_scale_moves_with_the_parent_scale_on_both_paths)
{
    // The arm does not inherit the root's scale of 2. Moved one unit out from its bind position,
    // it goes two units in the world, while the geometry around it keeps scale 1: its vertex
    // half a unit beyond the joint stays half a unit beyond it. The hand follows the arm.
    for (bool local_bone_scaling : {false, true})
    {
        SCOPED_TRACE(local_bone_scaling ? "transform composition" : "matrix composition");
        m_Skeleton->m_LocalBoneScaling = local_bone_scaling;
        Scene scene(m_Skeleton.Get(), m_Skinned.Get(), m_Animations.Get());
        Context context;
        qvRig::HRigInstance instance = context.Create(scene);
        qvRig::Update(context.m_Context, 0.0f);
        qvRig::GetPose(instance)[1].m_Translation = qvVMath::Vector3(2, 0, 0);
        std::vector<float> v = Generate(context.m_Context, instance, qvRig::VERTEX_FORMAT_COLOR);
        EXPECT_TRUE(Floats(v, 9, {4.5f, 0, 0}));
        EXPECT_TRUE(Floats(v, 9 * 2, {5.5f, 0, 0}));
        EXPECT_TRUE(Floats(v, 0, {0.5f, 0, 0}));
    }
}

TEST_F(RigVertices, influences_no_bone_drives_are_the_identity_on_every_call)
{
    // Two scenes over one mesh: A maps every bone to its influence, B's mesh bone list leaves the
    // hand (influence 2) out. A moves its hand first; B's hand vertex must not follow A's matrix.
    Loaded<qvRigQDF::MeshSet> partial("skinned.meshset");
    std::vector<uint64_t> list = {1, 2};
    partial->m_BoneList.m_Data = list.data();
    partial->m_BoneList.m_Count = 2;
    Scene full(m_Skeleton.Get(), m_Skinned.Get(), m_Animations.Get());
    Scene missing(m_Skeleton.Get(), partial.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance moved = context.Create(full);
    qvRig::HRigInstance still = context.Create(missing);
    qvRig::Update(context.m_Context, 0.0f);
    qvRig::GetPose(moved)[2].m_Translation = qvVMath::Vector3(3, 0, 0);
    EXPECT_TRUE(Floats(Generate(context.m_Context, moved, qvRig::VERTEX_FORMAT_COLOR), 9 * 2, {5.5f, 0, 0}));
    EXPECT_TRUE(Floats(Generate(context.m_Context, still, qvRig::VERTEX_FORMAT_COLOR), 9 * 2, {3.5f, 0, 0}));
}

TEST_F(RigVertices, random_pose_matches_numpy_in_both_formats_and_compositions)
{
    Loaded<qvRigQDF::Skeleton> skeleton("random.skeleton");
    Loaded<qvRigQDF::AnimationSet> animations("random.animationset");
    Loaded<qvRigQDF::MeshSet> mesh_set("random.meshset");
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::ValidateMeshSet(mesh_set.Get()));
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::ValidateRigScene(skeleton.Get(), mesh_set.Get(), animations.Get()));

    qvVMath::Matrix4 model, normal;
    for (int k = 0; k < 16; ++k)
    {
        model.col[k / 4][k % 4] = (float)RANDOM_MODEL[0][k];
        normal.col[k / 4][k % 4] = (float)RANDOM_NORMAL_MATRIX[0][k];
    }
    qvVMath::Vector4 color((float)RANDOM_VERTEX_COLOR[0][0], (float)RANDOM_VERTEX_COLOR[0][1],
                           (float)RANDOM_VERTEX_COLOR[0][2], (float)RANDOM_VERTEX_COLOR[0][3]);

    struct Variant
    {
        bool m_LocalBoneScaling;
        const double (*m_Colour)[9];
        const double (*m_Normal)[8];
        uint32_t m_Count;
    };
    const Variant variants[] = {
        {false, RANDOM_COLOR_VERTICES_MATRIX, RANDOM_NORMAL_VERTICES_MATRIX,
         sizeof(RANDOM_COLOR_VERTICES_MATRIX) / sizeof(RANDOM_COLOR_VERTICES_MATRIX[0])},
        {true, RANDOM_COLOR_VERTICES_TRANSFORM, RANDOM_NORMAL_VERTICES_TRANSFORM,
         sizeof(RANDOM_COLOR_VERTICES_TRANSFORM) / sizeof(RANDOM_COLOR_VERTICES_TRANSFORM[0])},
    };
    for (const Variant& variant : variants)
    {
        SCOPED_TRACE(variant.m_LocalBoneScaling ? "transform composition" : "matrix composition");
        skeleton->m_LocalBoneScaling = variant.m_LocalBoneScaling;
        Scene scene(skeleton.Get(), mesh_set.Get(), animations.Get());
        Context context;
        qvRig::HRigInstance instance = context.Create(scene);
        qvArray<qvTransform::Transform>& pose = qvRig::GetPose(instance);
        for (uint32_t i = 0; i < RANDOM_BONE_COUNT; ++i)
        {
            const double* p = RANDOM_POSE[i];
            pose[i] = qvTransform::Transform(qvVMath::Vector3((float)p[0], (float)p[1], (float)p[2]),
                                             qvVMath::Quat((float)p[3], (float)p[4], (float)p[5], (float)p[6]),
                                             qvVMath::Vector3((float)p[7], (float)p[8], (float)p[9]));
        }
        ASSERT_EQ(variant.m_Count, qvRig::GetVertexCount(instance));

        // The bytes, read at the offsets the layouts promise.
        for (uint32_t format : {(uint32_t)qvRig::VERTEX_FORMAT_COLOR, (uint32_t)qvRig::VERTEX_FORMAT_NORMAL})
        {
            uint32_t stride = format == qvRig::VERTEX_FORMAT_COLOR ? 36 : 32;
            std::vector<float> floats = Generate(context.m_Context, instance, format, model, color, normal);
            const uint8_t* bytes = (const uint8_t*)floats.data();
            for (uint32_t v = 0; v < variant.m_Count; ++v)
            {
                const double* expected = format == qvRig::VERTEX_FORMAT_COLOR ? variant.m_Colour[v] : variant.m_Normal[v];
                for (uint32_t k = 0; k < stride / 4; ++k)
                {
                    float value;
                    memcpy(&value, bytes + v * stride + k * 4, 4);
                    EXPECT_NEAR(expected[k], value, 1e-5 * fmax(1.0, fabs(expected[k])))
                        << "format " << format << " vertex " << v << " float " << k;
                }
            }
        }
    }
}

TEST_F(RigVertices, vertex_output_after_warm_up_allocates_nothing)
{
    Loaded<qvRigQDF::Skeleton> skeleton("random.skeleton");
    Loaded<qvRigQDF::AnimationSet> animations("random.animationset");
    Loaded<qvRigQDF::MeshSet> mesh_set("random.meshset");
    Scene scene(skeleton.Get(), mesh_set.Get(), animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, RANDOM_ANIMATION_A);
    std::vector<qvRig::NormalVertex> buffer(qvRig::GetVertexCount(instance));
    qvRig::Update(context.m_Context, 0.1f);
    qvRig::GenerateVertexData(context.m_Context, instance, qvVMath::Matrix4(), qvVMath::Matrix4(),
                              qvVMath::Vector4(1.0f), qvRig::VERTEX_FORMAT_NORMAL, buffer.data());
    qvTest::HeapCallScope heap;
    for (int i = 0; i < 100; ++i)
    {
        qvRig::Update(context.m_Context, 0.1f);
        void* end = qvRig::GenerateVertexData(context.m_Context, instance, qvVMath::Matrix4(), qvVMath::Matrix4(),
                                              qvVMath::Vector4(1.0f), qvRig::VERTEX_FORMAT_NORMAL, buffer.data());
        EXPECT_EQ((void*)(buffer.data() + buffer.size()), end);
    }
    EXPECT_EQ(0u, heap.Calls());
}
