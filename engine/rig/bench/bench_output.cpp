// Skinned vertex output and IK.
//
// Vertices: 10,000 vertices skinned by a 50-bone pose with 1 and with 4 influences each, written as
// model vertices, against a plain loop over flat float arrays doing the same matrix products and
// weighted sums, in one run; prints vertices per millisecond, the ratios, and the heap calls of
// GenerateVertexData after warm-up (which must be 0).
// IK: the update of 1,000 instances with 8 two-bone constraints whose chains hang at depth 2, 8 and
// 32, against the same instances without constraints; prints nanoseconds per constraint.

#include <math.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <qvtest/heap_count.h>
#include <rig/rig.h>

#include "../../qvlib/bench/rate_reporter.h"

namespace
{
    const uint32_t BONE_COUNT = 50;
    const uint32_t VERTEX_COUNT = 10000;

    // A skeleton, a one-skin mesh set and an empty animation set, laid out as the loader lays out
    // records, with the bind pose and the bone maps built from them.
    struct Rig
    {
        // The vectors own the bones and constraints, while the records below hold raw pointers
        // into them and to other members. After Finish, a Rig must not be copied or moved, nor its
        // vectors grown, or those pointers would refer to the wrong memory.
        std::vector<qvRigQDF::Bone> m_Bones;
        std::vector<qvRigQDF::Ik> m_Iks;
        qvRigQDF::Skeleton m_Skeleton = {};
        qvRigQDF::Mesh m_Mesh = {};
        uint32_t m_Attachment = 0;
        qvRigQDF::MeshSlot m_Slot = {};
        qvRigQDF::MeshEntry m_Skin = {};
        qvRigQDF::MeshSet m_MeshSet = {};
        qvRigQDF::AnimationSet m_AnimationSet = {};
        qvArray<qvRig::RigBone> m_BindPose;
        qvArray<uint32_t> m_TrackToPose;
        qvArray<uint32_t> m_PoseToInfluence;

        // The parent is an index into the bones added so far, with 0xFFFF for the root. Parents
        // have to be added before their children, because the flat loop computes world matrices in
        // a single forward pass.
        void AddBone(uint32_t parent, const qvVMath::Vector3& position, const qvVMath::Quat& rotation, float length)
        {
            qvRigQDF::Bone bone = {};
            bone.m_Parent = parent;
            // Ids are index plus one, so they are unique within the skeleton.
            bone.m_Id = m_Bones.size() + 1;
            bone.m_Position = {position.x, position.y, position.z, 0.0f};
            bone.m_Rotation = {rotation.x, rotation.y, rotation.z, rotation.w};
            bone.m_Scale = {1.0f, 1.0f, 1.0f, 0.0f};
            bone.m_InheritScale = true;
            bone.m_Length = length;
            m_Bones.push_back(bone);
        }

        // Call once the bones, constraints and mesh are in place.
        void Finish()
        {
            // From here on the pointers are fixed, which is why everything must have been added
            // first.
            m_Skeleton.m_Bones.m_Data = m_Bones.data();
            m_Skeleton.m_Bones.m_Count = (uint32_t)m_Bones.size();
            m_Skeleton.m_Iks.m_Data = m_Iks.data();
            m_Skeleton.m_Iks.m_Count = (uint32_t)m_Iks.size();
            // One skin with one slot whose only attachment is index 0, the single mesh. The IK
            // rigs keep that mesh empty and so have no vertices to skin.
            m_Slot.m_MeshAttachments.m_Data = &m_Attachment;
            m_Slot.m_MeshAttachments.m_Count = 1;
            m_Skin.m_MeshSlots.m_Data = &m_Slot;
            m_Skin.m_MeshSlots.m_Count = 1;
            m_MeshSet.m_MeshEntries.m_Data = &m_Skin;
            m_MeshSet.m_MeshEntries.m_Count = 1;
            m_MeshSet.m_MeshAttachments.m_Data = &m_Mesh;
            m_MeshSet.m_MeshAttachments.m_Count = 1;
            m_MeshSet.m_SlotCount = 1;
            // Both calls read the skeleton through the pointers set above, so they come last.
            qvRig::CreateBindPose(&m_Skeleton, &m_BindPose);
            qvRig::FillBoneListArrays(&m_MeshSet, &m_AnimationSet, &m_Skeleton, &m_TrackToPose, &m_PoseToInfluence);
        }

        // The parameters carry addresses of this Rig's members, and both users destroy their
        // instances while the Rig still exists.
        qvRig::HRigInstance Instantiate(qvRig::HRigContext context)
        {
            qvRig::HRigInstance instance = 0;
            qvRig::InstanceCreateParams params = {};
            params.m_Context = context;
            params.m_Instance = &instance;
            params.m_DefaultAnimation = qvHashString64("");
            params.m_BindPose = &m_BindPose;
            params.m_Skeleton = &m_Skeleton;
            params.m_MeshSet = &m_MeshSet;
            params.m_AnimationSet = &m_AnimationSet;
            params.m_PoseToInfluence = &m_PoseToInfluence;
            params.m_TrackToPose = &m_TrackToPose;
            qvRig::InstanceCreate(params);
            return instance;
        }
    };

    qvRig::HRigContext MakeContext(uint32_t capacity)
    {
        qvRig::HRigContext context = 0;
        qvRig::NewContextParams params = {&context, capacity};
        qvRig::NewContext(params);
        return context;
    }

    // Skinning ------------------------------------------------------------------------------------

    struct SkinnedMesh
    {
        // Per vertex there are 3 position floats, 3 normal floats, 2 texture coordinates, 4
        // weights and 4 bone indices, each kept in a flat array. The library reads these arrays
        // through the mesh record and the flat loop reads them directly.
        std::vector<float> m_Positions, m_Normals, m_Texcoords, m_Weights;
        std::vector<uint32_t> m_Indices, m_BoneIndices;
    };

    struct SkinningSetup
    {
        Rig m_Rig;
        SkinnedMesh m_Data;
        qvRig::HRigContext m_Context;
        qvRig::HRigInstance m_Instance;
        qvVMath::Matrix4 m_Model;
        qvVMath::Matrix4 m_NormalMatrix;

        explicit SkinningSetup(uint32_t influences)
        {
            // The fixed seed gives the library and the flat loop identical bones, vertices and
            // pose. The number of draws does not depend on influences either, so the runs with 1
            // and 4 differ only in their weights.
            std::mt19937 rng(37);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            // rng() % i picks a parent among bones 0 to i - 1, which keeps parents ahead of
            // children. The w of 1 before normalising means the quaternion never has zero length.
            for (uint32_t i = 0; i < BONE_COUNT; ++i)
                m_Rig.AddBone(i == 0 ? 0xFFFF : (uint32_t)(rng() % i), qvVMath::Vector3(unit(rng), unit(rng), unit(rng)),
                              qvVMath::Normalize(qvVMath::Quat(unit(rng), unit(rng), unit(rng), 1.0f)), 0.0f);
            // Row n - 1 holds the weights for n influences. Each row sums to 1 and has its zeros
            // at the end, which lets the flat loop stop at the first zero weight.
            const float weights[4][4] = {{1, 0, 0, 0}, {0.6f, 0.4f, 0, 0}, {0.5f, 0.3f, 0.2f, 0}, {0.4f, 0.3f, 0.2f, 0.1f}};
            for (uint32_t v = 0; v < VERTEX_COUNT; ++v)
            {
                for (int k = 0; k < 3; ++k)
                {
                    m_Data.m_Positions.push_back(3.0f * unit(rng));
                    m_Data.m_Normals.push_back(unit(rng));
                }
                // Maps a draw from -1 to 1 onto 0 to 1.
                m_Data.m_Texcoords.push_back(0.5f + 0.5f * unit(rng));
                m_Data.m_Texcoords.push_back(0.5f + 0.5f * unit(rng));
                // Each vertex has a position and a normal of its own, so no work is shared between
                // vertices.
                m_Data.m_Indices.push_back(v);
                for (int k = 0; k < 4; ++k)
                {
                    m_Data.m_Weights.push_back(weights[influences - 1][k]);
                    // Four bone indices are stored even where the weight is zero, so entry k of
                    // vertex v is found at v * 4 + k in both arrays.
                    m_Data.m_BoneIndices.push_back(rng() % BONE_COUNT);
                }
            }
            qvRigQDF::Mesh& mesh = m_Rig.m_Mesh;
            // The mesh points into the vectors filled above, so nothing may be added to them after
            // this.
            mesh.m_Positions = {m_Data.m_Positions.data(), (uint32_t)m_Data.m_Positions.size()};
            mesh.m_Normals = {m_Data.m_Normals.data(), (uint32_t)m_Data.m_Normals.size()};
            mesh.m_Texcoord0 = {m_Data.m_Texcoords.data(), (uint32_t)m_Data.m_Texcoords.size()};
            mesh.m_PositionIndices = {m_Data.m_Indices.data(), VERTEX_COUNT};
            mesh.m_NormalsIndices = {m_Data.m_Indices.data(), VERTEX_COUNT};
            mesh.m_Weights = {m_Data.m_Weights.data(), (uint32_t)m_Data.m_Weights.size()};
            mesh.m_BoneIndices = {m_Data.m_BoneIndices.data(), (uint32_t)m_Data.m_BoneIndices.size()};
            m_Rig.Finish();

            m_Context = MakeContext(1);
            m_Instance = m_Rig.Instantiate(m_Context);
            // A pose away from the bind pose.
            qvArray<qvTransform::Transform>& pose = qvRig::GetPose(m_Instance);
            // The pose is written straight into the instance and no Update follows, so nothing
            // replaces it. Each transform is relative to its parent, and the flat loop later reads
            // the same values.
            for (uint32_t i = 0; i < BONE_COUNT; ++i)
                pose[i] = qvTransform::Transform(qvVMath::Vector3(unit(rng), unit(rng), unit(rng)),
                                                 qvVMath::Normalize(qvVMath::Quat(unit(rng), unit(rng), unit(rng), 1.0f)),
                                                 qvVMath::Vector3(1.0f));
            m_Model = qvVMath::Matrix4Translation(qvVMath::Vector3(1, 2, 3)) * qvVMath::Matrix4RotationY(0.5f);
            // The inverse transpose keeps normals perpendicular to surfaces under any scaling.
            // This model matrix only rotates and moves, so the 3x3 part is just its rotation.
            m_NormalMatrix = qvVMath::Transpose(qvVMath::Inverse(m_Model));
        }
        // The instance goes before the context that holds it. The members are destroyed after this
        // body, so the rig and mesh data are still there for both calls.
        ~SkinningSetup()
        {
            qvRig::InstanceDestroy({m_Context, m_Instance});
            qvRig::DeleteContext(m_Context);
        }
    };

    // Indexed directly by influence count, so only entries 1 and 4 are filled. All bits set means
    // not measured, for instance when a filter skipped the benchmark, and main then prints nothing
    // for it.
    uint64_t g_VertexHeapCalls[5] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull};

    void BM_GenerateVertexData(benchmark::State& state)
    {
        uint32_t influences = (uint32_t)state.range(0);
        SkinningSetup setup(influences);
        // Sized once before the first call, so the output buffer adds nothing to the time or the
        // heap count.
        std::vector<qvRig::NormalVertex> buffer(qvRig::GetVertexCount(setup.m_Instance));
        auto generate = [&]() {
            return qvRig::GenerateVertexData(setup.m_Context, setup.m_Instance, setup.m_Model, setup.m_NormalMatrix,
                                             qvVMath::Vector4(1.0f), qvRig::VERTEX_FORMAT_NORMAL, buffer.data());
        };
        // The warm-up call lets the context allocate whatever working storage it keeps, so that
        // the count below covers the steady state alone.
        generate();
        {
            // Counts over ten calls and is read before the scope closes. It stays outside the
            // timed loop so that counting does not affect the measurement.
            qvTest::HeapCallScope heap;
            for (int i = 0; i < 10; ++i)
                generate();
            g_VertexHeapCalls[influences] = heap.Calls();
        }
        for (auto _ : state)
            benchmark::DoNotOptimize(generate());
        // One item is one vertex, so the reported item rate is vertices per second.
        state.SetItemsProcessed(state.iterations() * VERTEX_COUNT);
    }
    BENCHMARK(BM_GenerateVertexData)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

    // The peer: column-major 4x4 matrices as 16 floats, products and weighted sums written out.
    inline void MatMul(const float* a, const float* b, float* out)
    {
        // Element r of column c sits at c * 4 + r. For c = 1, r = 2 this gives out[6] = a[2] *
        // b[4] + a[6] * b[5] + a[10] * b[6] + a[14] * b[7]. The output must not overlap either
        // input, since they are still being read while it is written.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                out[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] + a[12 + r] * b[c * 4 + 3];
    }

    inline void TransformMatrix(const qvTransform::Transform& t, float* out)
    {
        qvVMath::Matrix4 m = qvTransform::ToMatrix4(t);
        // Copies column by column: k = 13 is col[3][1], the y of the translation.
        for (int k = 0; k < 16; ++k)
            out[k] = m.col[k / 4][k % 4];
    }

    void BM_FlatSkinning(benchmark::State& state)
    {
        uint32_t influences = (uint32_t)state.range(0);
        SkinningSetup setup(influences);
        const SkinnedMesh& mesh = setup.m_Data;
        const qvArray<qvTransform::Transform>& pose = qvRig::GetPose(setup.m_Instance);
        // All working storage and the copies of the inverse bind matrices are made before timing
        // starts; the loop then measures only arithmetic and memory access.
        std::vector<float> world(BONE_COUNT * 16), skin(BONE_COUNT * 16), inverse_bind(BONE_COUNT * 16);
        for (uint32_t i = 0; i < BONE_COUNT; ++i)
            for (int k = 0; k < 16; ++k)
                inverse_bind[i * 16 + k] = setup.m_Rig.m_BindPose[i].m_InverseWorld.col[k / 4][k % 4];
        float model[16], normal[16];
        for (int k = 0; k < 16; ++k)
        {
            model[k] = setup.m_Model.col[k / 4][k % 4];
            normal[k] = setup.m_NormalMatrix.col[k / 4][k % 4];
        }
        std::vector<float> positions(VERTEX_COUNT * 3);
        // Eight floats per vertex: position in 0 to 2, texture coordinates in 3 and 4, normal in 5
        // to 7.
        std::vector<float> out(VERTEX_COUNT * 8);

        for (auto _ : state)
        {
            float local[16];
            // The root has no parent, so its local matrix is already its world matrix; its parent
            // index of 0xFFFF must not be used to index world.
            TransformMatrix(pose[0], &world[0]);
            for (uint32_t i = 1; i < BONE_COUNT; ++i)
            {
                TransformMatrix(pose[i], local);
                // The parent's index is below i, so its world matrix is finished by now and does
                // not overlap the one being written.
                MatMul(&world[setup.m_Rig.m_Bones[i].m_Parent * 16], local, &world[i * 16]);
            }
            // The inverse bind matrix takes a point from the bind pose into the bone's own space,
            // and the world matrix carries it out again in the current pose. Doing this once per
            // bone saves a product per influence.
            for (uint32_t i = 0; i < BONE_COUNT; ++i)
                MatMul(&world[i * 16], &inverse_bind[i * 16], &skin[i * 16]);

            for (uint32_t p = 0; p < VERTEX_COUNT; ++p)
            {
                const float* in = &mesh.m_Positions[p * 3];
                float sum[3] = {0, 0, 0};
                for (int k = 0; k < 4; ++k)
                {
                    float w = mesh.m_Weights[p * 4 + k];
                    // Zeros come last in every weight row, so the first one ends the sum. With one
                    // influence the weights are {1, 0, 0, 0}: k = 0 adds its bone and k = 1 leaves
                    // the loop.
                    if (w == 0.0f)
                        break;
                    const float* m = &skin[mesh.m_BoneIndices[p * 4 + k] * 16];
                    // The point counts as having w = 1, so the translation in elements 12 to 14 is
                    // added whole and then weighted with the rest.
                    for (int r = 0; r < 3; ++r)
                        sum[r] += w * (m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r]);
                }
                for (int r = 0; r < 3; ++r)
                    positions[p * 3 + r] = model[r] * sum[0] + model[4 + r] * sum[1] + model[8 + r] * sum[2] + model[12 + r];
            }
            // A second pass assembles the vertices, picking up the positions that the first pass
            // left in model space.
            for (uint32_t v = 0; v < VERTEX_COUNT; ++v)
            {
                uint32_t p = mesh.m_Indices[v];
                // Normals use the position's weights and bones, but skip the translation column
                // because a direction does not move.
                const float* in = &mesh.m_Normals[mesh.m_Indices[v] * 3];
                float sum[3] = {0, 0, 0};
                for (int k = 0; k < 4; ++k)
                {
                    float w = mesh.m_Weights[p * 4 + k];
                    if (w == 0.0f)
                        break;
                    const float* m = &skin[mesh.m_BoneIndices[p * 4 + k] * 16];
                    for (int r = 0; r < 3; ++r)
                        sum[r] += w * (m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2]);
                }
                float* o = &out[v * 8];
                for (int r = 0; r < 3; ++r)
                {
                    o[r] = positions[p * 3 + r];
                    o[5 + r] = normal[r] * sum[0] + normal[4 + r] * sum[1] + normal[8 + r] * sum[2];
                }
                o[3] = mesh.m_Texcoords[p * 2];
                o[4] = mesh.m_Texcoords[p * 2 + 1];
            }
            // Makes the results count as used, so the compiler cannot drop the writes or the loop
            // that produces them.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * VERTEX_COUNT);
    }
    BENCHMARK(BM_FlatSkinning)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

    // IK ------------------------------------------------------------------------------------------

    const uint32_t IK_INSTANCES = 1000;
    const uint32_t IKS_PER_SKELETON = 8;

    // A line of depth bones from the root, the two-bone chain at its end, and a target bone beside
    // it; with constraints, IKS_PER_SKELETON copies of the chain's constraint.
    void BuildChain(Rig& rig, uint32_t depth, bool with_iks)
    {
        // Bones 0 to depth - 1 form the line and the target gets index depth. Depth must be at
        // least 2, or depth - 2 would wrap around.
        rig.AddBone(0xFFFF, qvVMath::Vector3(), qvVMath::Quat(), 0.0f);
        for (uint32_t i = 1; i < depth; ++i)
            rig.AddBone(i - 1, qvVMath::Vector3(1, 0, 0), qvVMath::QuatRotationZ(0.05f), 1.0f);
        // The target hangs from the root, so solving the chain does not move it. At depth 8 it is
        // bone 8 at (4, 1, 0), and the constraint works on bones 6 and 7.
        rig.AddBone(0, qvVMath::Vector3(depth * 0.5f, 1.0f, 0.0f), qvVMath::Quat(), 0.0f);
        // Testing the flag in the loop condition leaves both variants with exactly the same bones,
        // so the time between them differs by the constraints alone.
        for (uint32_t k = 0; with_iks && k < IKS_PER_SKELETON; ++k)
        {
            qvRigQDF::Ik ik = {};
            ik.m_Id = k + 1;
            ik.m_Parent = depth - 2;
            ik.m_Child = depth - 1;
            ik.m_Target = depth;
            ik.m_Positive = true;
            ik.m_Mix = 1.0f;
            rig.m_Iks.push_back(ik);
        }
        rig.Finish();
    }

    void BM_UpdateIK(benchmark::State& state)
    {
        Rig rig;
        BuildChain(rig, (uint32_t)state.range(0), state.range(1) != 0);
        qvRig::HRigContext context = MakeContext(IK_INSTANCES);
        std::vector<qvRig::HRigInstance> instances;
        for (uint32_t i = 0; i < IK_INSTANCES; ++i)
            instances.push_back(rig.Instantiate(context));
        // One untimed update first, so that work done only on the first update is not measured.
        qvRig::Update(context, 0.0f);
        for (auto _ : state)
            benchmark::DoNotOptimize(qvRig::Update(context, 1.0f / 60.0f));
        // The run without constraints counts 1000 * 8 items per update as well. Both rates then
        // share a divisor, which main relies on when it subtracts the times per item.
        state.SetItemsProcessed(state.iterations() * IK_INSTANCES * IKS_PER_SKELETON);
        for (qvRig::HRigInstance instance : instances)
            qvRig::InstanceDestroy({context, instance});
        qvRig::DeleteContext(context);
    }
    // Gives names such as "BM_UpdateIK/8/1": depth first, then whether there are constraints. main
    // looks up results by these names, so the values there have to match.
    BENCHMARK(BM_UpdateIK)->ArgsProduct({{2, 8, 32}, {0, 1}})->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    RateReporter reporter;
    if (!RunBenchmarks(&argc, argv, &reporter))
        return 1;
    for (int influences : {1, 4})
    {
        std::string suffix = "/" + std::to_string(influences);
        // Turns vertices per second into vertices per millisecond.
        double ours = reporter.ItemRate("BM_GenerateVertexData" + suffix) / 1000.0;
        double peer = reporter.ItemRate("BM_FlatSkinning" + suffix) / 1000.0;
        // Both rates must be present, which also keeps the division from meeting a zero. Rates are
        // inverse to times, so peer / ours is our time over the flat loop's: 20000 against 30000
        // vertices per ms prints 1.50.
        if (ours > 0.0 && peer > 0.0)
            printf("skinning, %d influence%s: %.0f vertices per ms, flat loop %.0f, time ratio %.2f\n", influences,
                   influences == 1 ? "" : "s", ours, peer, peer / ours);
        if (g_VertexHeapCalls[influences] != ~0ull)
            printf("skinning, %d influence%s: %llu heap calls over 10 calls after warm-up\n", influences,
                   influences == 1 ? "" : "s", (unsigned long long)g_VertexHeapCalls[influences]);
    }
    for (int depth : {2, 8, 32})
    {
        std::string prefix = "BM_UpdateIK/" + std::to_string(depth);
        double with = reporter.ItemRate(prefix + "/1");
        double without = reporter.ItemRate(prefix + "/0");
        // 1e9 divided by a rate is nanoseconds per item, and the difference removes the cost of
        // updating the bare skeleton. With 5 million items per second against 20 million, that is
        // 200 - 50 = 150 ns per constraint.
        if (with > 0.0 && without > 0.0)
            printf("IK at chain depth %d: %.1f ns per constraint\n", depth, 1.0e9 / with - 1.0e9 / without);
    }
    return 0;
}
