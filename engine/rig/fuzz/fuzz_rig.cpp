// libFuzzer target over rig data as it enters: a skeleton, an animation set and a mesh set are
// decoded and validated; data that passes builds a bind pose and bone maps, an instance plays and
// cross-fades its animations, steers its first IK constraint, is updated ten times and writes its
// vertices in both formats into a buffer of exactly GetVertexCount vertices. Nothing validated may
// crash, hang or read or write outside the records and the buffer.
//
// Input: flags (u8: bit 0 skeleton present, bit 1 animation set present), playback (u8), dt (u8,
// in 1/60 s), u32 little-endian skeleton size, skeleton, u32 animation set size, animation set,
// and the mesh set as the rest.

#include <stdint.h>

#include <vector>

#include <qdf/qdf.h>
#include <qvlib/byte_order.h>
#include <qvlib/lib.h>
#include <rig/rig.h>

namespace
{
    struct Reader
    {
        const uint8_t* m_Data;
        size_t m_Size;

        bool Take(size_t n, const uint8_t** out)
        {
            if (m_Size < n)
                return false;
            *out = m_Data;
            m_Data += n;
            m_Size -= n;
            return true;
        }
        bool Section(const uint8_t** out, uint32_t* out_size)
        {
            const uint8_t* size_bytes;
            if (!Take(4, &size_bytes))
                return false;
            *out_size = qvByteOrder::LoadU32LE(size_bytes);
            return Take(*out_size, out);
        }
    };

    template <typename T>
    struct Message
    {
        T* m_Record = 0;
        ~Message()
        {
            if (m_Record)
                qvQDF::FreeMessage(m_Record);
        }
        bool Load(const uint8_t* data, uint32_t size)
        {
            void* message = 0;
            if (qvQDF::LoadMessage(data, size, T::m_QDFDescriptor, &message) != qvQDF::RESULT_OK)
                return false;
            m_Record = (T*)message;
            return true;
        }
    };

    void OnEvent(uint32_t, const void*, void*, void*) {}
    void OnPose(void*, void*) {}
    qvVMath::Vector3 IKPoint(qvRig::IKTarget*) { return qvVMath::Vector3(0.5f, 2.0f, 0.0f); }

    // Both formats, into exactly the room GetVertexCount asks for: ASan sees any write past it.
    void WriteVertices(qvRig::HRigContext context, qvRig::HRigInstance instance)
    {
        uint32_t count = qvRig::GetVertexCount(instance);
        qvVMath::Matrix4 model = qvVMath::Matrix4Translation(qvVMath::Vector3(1.0f, 2.0f, 3.0f));
        std::vector<qvRig::ColorVertex> colour(count);
        void* end = qvRig::GenerateVertexData(context, instance, model, model, qvVMath::Vector4(1.0f),
                                              qvRig::VERTEX_FORMAT_COLOR, colour.data());
        if (end != colour.data() + count)
            __builtin_trap();
        std::vector<qvRig::NormalVertex> normal(count);
        end = qvRig::GenerateVertexData(context, instance, model, model, qvVMath::Vector4(1.0f),
                                        qvRig::VERTEX_FORMAT_NORMAL, normal.data());
        if (end != normal.data() + count)
            __builtin_trap();
    }
}

// As the player runs: log lines reach only listeners, of which there are none here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader reader = {data, size};
    const uint8_t* header;
    const uint8_t* skeleton_bytes;
    const uint8_t* animation_bytes;
    uint32_t skeleton_size, animation_size;
    if (!reader.Take(3, &header) || !reader.Section(&skeleton_bytes, &skeleton_size) ||
        !reader.Section(&animation_bytes, &animation_size))
        return 0;
    bool has_skeleton = (header[0] & 1) != 0;
    bool has_animations = (header[0] & 2) != 0;
    uint32_t playback = header[1] % 8;
    float dt = header[2] / 60.0f;

    Message<qvRigQDF::Skeleton> skeleton;
    Message<qvRigQDF::AnimationSet> animations;
    Message<qvRigQDF::MeshSet> mesh_set;
    if (has_skeleton && (!skeleton.Load(skeleton_bytes, skeleton_size) ||
                         qvRig::ValidateSkeleton(skeleton.m_Record) != qvRig::RESULT_OK))
        return 0;
    if (has_animations && (!animations.Load(animation_bytes, animation_size) ||
                           qvRig::ValidateAnimationSet(animations.m_Record) != qvRig::RESULT_OK))
        return 0;
    if (!mesh_set.Load(reader.m_Data, (uint32_t)reader.m_Size) ||
        qvRig::ValidateMeshSet(mesh_set.m_Record) != qvRig::RESULT_OK ||
        qvRig::ValidateRigScene(skeleton.m_Record, mesh_set.m_Record, animations.m_Record) != qvRig::RESULT_OK)
        return 0;

    qvArray<qvRig::RigBone> bind_pose;
    qvArray<uint32_t> track_to_pose;
    qvArray<uint32_t> pose_to_influence;
    if (skeleton.m_Record)
        qvRig::CreateBindPose(skeleton.m_Record, &bind_pose);
    if (skeleton.m_Record && animations.m_Record)
        qvRig::FillBoneListArrays(mesh_set.m_Record, animations.m_Record, skeleton.m_Record, &track_to_pose,
                                  &pose_to_influence);

    qvRig::HRigContext context = 0;
    qvRig::NewContextParams context_params = {&context, 1};
    if (qvRig::NewContext(context_params) != qvRig::RESULT_OK)
        return 0;

    const qvRigQDF::AnimationSet* set = animations.m_Record;
    uint32_t animation_count = set ? set->m_Animations.m_Count : 0;
    uint32_t skin_count = mesh_set.m_Record->m_MeshEntries.m_Count;
    qvRig::HRigInstance instance = 0;
    qvRig::InstanceCreateParams params = {};
    params.m_Context = context;
    params.m_Instance = &instance;
    params.m_MeshId = skin_count ? mesh_set.m_Record->m_MeshEntries.m_Data[0].m_Id : 0;
    params.m_DefaultAnimation = animation_count ? set->m_Animations.m_Data[0].m_Id : qvHashString64("");
    params.m_BindPose = &bind_pose;
    params.m_Skeleton = skeleton.m_Record;
    params.m_MeshSet = mesh_set.m_Record;
    params.m_AnimationSet = set;
    params.m_PoseToInfluence = &pose_to_influence;
    params.m_TrackToPose = &track_to_pose;
    params.m_PoseCallback = OnPose;
    params.m_EventCallback = OnEvent;
    params.m_ForceAnimatePose = true;
    if (qvRig::InstanceCreate(params) == qvRig::RESULT_OK)
    {
        // Cross-fade into the last animation, with the slots of the last skin in slot 0.
        if (animation_count)
            qvRig::PlayAnimation(instance, set->m_Animations.m_Data[animation_count - 1].m_Id, playback, 0.1f,
                                 header[2] / 100.0f, 1.5f);
        // Steer the first constraint toward a callback's point, the second toward a position.
        const qvRigQDF::Skeleton* rig_skeleton = skeleton.m_Record;
        for (uint32_t i = 0; rig_skeleton && i < rig_skeleton->m_Iks.m_Count && i < 2; ++i)
        {
            qvRig::IKTarget* target = qvRig::GetIKTarget(instance, rig_skeleton->m_Iks.m_Data[i].m_Id);
            target->m_Mix = 0.5f + 0.5f * (float)i;
            target->m_Position = qvVMath::Vector3(-1.0f, 1.0f, 0.0f);
            target->m_Callback = i == 0 ? IKPoint : 0;
        }
        if (skin_count && mesh_set.m_Record->m_SlotCount)
            qvRig::SetMeshSlot(instance, mesh_set.m_Record->m_MeshEntries.m_Data[skin_count - 1].m_Id,
                               mesh_set.m_Record->m_MeshEntries.m_Data[0].m_MeshSlots.m_Data[0].m_Id);
        for (int i = 0; i < 10; ++i)
        {
            qvRig::Update(context, dt);
            if (i == 4)
                qvRig::SetCursor(instance, 0.5f, true);
            WriteVertices(context, instance);
        }
        qvRig::InstanceDestroy({context, instance});
    }
    qvRig::DeleteContext(context);
    return 0;
}
