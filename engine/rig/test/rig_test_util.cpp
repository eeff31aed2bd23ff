/*
 * Builds what the rig tests run on: scene data derived from loaded messages, a context that owns
 * the instances made through it, and comparisons with a tolerance. A Scene is filled first, and
 * instance parameters then take the addresses of its bind pose and maps. The same parameters can
 * carry a Recorder as user data, which is how the static callbacks find the object to write to.
 */
#include "rig_test_util.h"

#include <math.h>

#include <algorithm>

namespace qvRigTest
{
    // The messages are borrowed, so they must outlive the scene. Without a skeleton the bind pose
    // and both maps stay empty.
    Scene::Scene(const qvRigQDF::Skeleton* skeleton, const qvRigQDF::MeshSet* mesh_set,
                 const qvRigQDF::AnimationSet* animation_set)
    : m_Skeleton(skeleton)
    , m_MeshSet(mesh_set)
    , m_AnimationSet(animation_set)
    {
        // As the rig scene resource does: a bind pose with a skeleton, maps with an animation set.
        if (skeleton)
            qvRig::CreateBindPose(skeleton, &m_BindPose);
        if (skeleton && animation_set)
            qvRig::FillBoneListArrays(mesh_set, animation_set, skeleton, &m_TrackToPose, &m_PoseToInfluence);
    }

    std::vector<int32_t> Recorder::Values() const
    {
        // Two keyframes with payloads 5 and 7 around a done event give {5, -1, 7}. A keyframe
        // whose own payload is -1 looks the same here; m_Events still tells them apart by type.
        std::vector<int32_t> values;
        for (const RecordedEvent& e : m_Events)
            values.push_back(e.m_Type == qvRig::EVENT_TYPE_KEYFRAME ? e.m_Value : -1);
        return values;
    }

    void Recorder::OnEvent(uint32_t type, const void* data, void* user_data1, void* user_data2)
    {
        Recorder* recorder = (Recorder*)user_data1;
        // Params puts the recorder in both user data slots, so a mismatch means the two were not
        // passed through unchanged.
        EXPECT_EQ((void*)recorder, user_data2);
        // Zeroed so that the payload the event type does not use reads as zeros.
        RecordedEvent e = {};
        e.m_Type = type;
        if (type == qvRig::EVENT_TYPE_KEYFRAME)
        {
            e.m_Keyframe = *(const qvRig::KeyframeEvent*)data;
            e.m_Value = e.m_Keyframe.m_Integer;
        }
        else
        {
            // Every type other than a keyframe is read as a done event, so a new event type needs
            // its own branch here.
            e.m_Done = *(const qvRig::AnimationDoneEvent*)data;
            e.m_Value = (int32_t)e.m_Done.m_Playback;
        }
        recorder->m_Events.push_back(e);
    }

    void Recorder::OnPose(void* user_data1, void*)
    {
        ((Recorder*)user_data1)->m_PoseCalls++;
    }

    Context::Context(uint32_t capacity)
    : m_Context(0)
    {
        qvRig::NewContextParams params;
        params.m_Context = &m_Context;
        params.m_MaxInstanceCount = capacity;
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(qvRig::RESULT_OK, qvRig::NewContext(params));
    }

    Context::~Context()
    {
        // Instances go before the context they belong to. Destroy removes its handle from the
        // list, so none is destroyed twice.
        for (qvRig::HRigInstance instance : m_Instances)
            qvRig::InstanceDestroy({m_Context, instance});
        qvRig::DeleteContext(m_Context);
    }

    qvRig::InstanceCreateParams Context::Params(const Scene& scene, qvHashId mesh_id, Recorder* recorder,
                                                qvHashId default_animation)
    {
        qvRig::InstanceCreateParams params = {};
        params.m_Context = m_Context;
        params.m_MeshId = mesh_id;
        // A zero argument means that the caller named no default animation.
        params.m_DefaultAnimation = default_animation != 0 ? default_animation : qvHashString64("");
        params.m_BindPose = &scene.m_BindPose;
        params.m_Skeleton = scene.m_Skeleton;
        params.m_MeshSet = scene.m_MeshSet;
        params.m_AnimationSet = scene.m_AnimationSet;
        params.m_PoseToInfluence = &scene.m_PoseToInfluence;
        params.m_TrackToPose = &scene.m_TrackToPose;
        if (recorder)
        {
            params.m_PoseCallback = Recorder::OnPose;
            params.m_PoseUserData1 = recorder;
            params.m_PoseUserData2 = recorder;
            params.m_EventCallback = Recorder::OnEvent;
            params.m_EventUserData1 = recorder;
            params.m_EventUserData2 = recorder;
        }
        return params;
    }

    qvRig::HRigInstance Context::Create(const Scene& scene, qvHashId mesh_id, Recorder* recorder,
                                        qvHashId default_animation, bool force_animate)
    {
        qvRig::HRigInstance instance = 0;
        qvRig::InstanceCreateParams params = Params(scene, mesh_id, recorder, default_animation);
        params.m_Instance = &instance;
        params.m_ForceAnimatePose = force_animate;
        EXPECT_EQ(qvRig::RESULT_OK, qvRig::InstanceCreate(params));
        // A failed creation is reported above and returns 0, which is not kept for the destructor.
        if (instance)
            m_Instances.push_back(instance);
        return instance;
    }

    void Context::Destroy(qvRig::HRigInstance instance)
    {
        EXPECT_EQ(qvRig::RESULT_OK, qvRig::InstanceDestroy({m_Context, instance}));
        // The handle must come from Create and still be in the list, as erase needs an existing
        // element.
        m_Instances.erase(std::find(m_Instances.begin(), m_Instances.end(), instance));
    }

    ::testing::AssertionResult SameRotation(const qvVMath::Quat& a, const qvVMath::Quat& b, double tolerance)
    {
        // Tracks the largest component difference from b and from -b, then accepts the smaller.
        // For (0, 0, 0, 1) and (0, 0, 0, -1), same is 2 and opposite is 0, so they match even at
        // tolerance 0.
        double same = 0.0, opposite = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            same = std::max(same, fabs((double)a[i] - b[i]));
            opposite = std::max(opposite, fabs((double)a[i] + b[i]));
        }
        if (std::min(same, opposite) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                             << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
    }

    ::testing::AssertionResult Near3(const qvVMath::Vector3& a, double x, double y, double z, double tolerance)
    {
        // The bound is absolute per axis and inclusive: tolerance 0 asks for exact equality, and a
        // NaN component fails.
        if (fabs(a.x - x) <= tolerance && fabs(a.y - y) <= tolerance && fabs(a.z - z) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << x << ", " << y
                                             << ", " << z << ")";
    }
}
