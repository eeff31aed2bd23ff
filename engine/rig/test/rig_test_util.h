#ifndef RIG_TEST_RIG_TEST_UTIL_H
#define RIG_TEST_RIG_TEST_UTIL_H

// Shared by the rig suites: protoc-encoded fixtures loaded through qdf, a rig scene's bind pose and
// bone maps, a context with instances over it, and a recorder for the event callback.

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <rig/rig.h>

namespace qvRigTest
{
    // A message loaded from the fixture folder (name without ".bin"), freed with the holder.
    template <typename T>
    struct Loaded
    {
        explicit Loaded(const std::string& name) : m_Message(0)
        {
            std::string path = std::string(RIG_FIXTURE_DIR) + "/" + name + ".bin";
            void* message = 0;
            qvQDF::Result result = qvQDF::LoadMessageFromFile(path.c_str(), T::m_QDFDescriptor, &message);
            EXPECT_EQ(qvQDF::RESULT_OK, result) << path;
            m_Message = (T*)message;
        }
        ~Loaded()
        {
            if (m_Message)
                qvQDF::FreeMessage(m_Message);
        }
        Loaded(const Loaded&) = delete;
        Loaded& operator=(const Loaded&) = delete;

        T* operator->() const { return m_Message; }
        T* Get() const { return m_Message; }

        T* m_Message;
    };

    // What a rig scene resource holds: its messages (skeleton and animation set may be null), the
    // bind pose and the two maps, built the way the game systems build them.
    struct Scene
    {
        Scene(const qvRigQDF::Skeleton* skeleton, const qvRigQDF::MeshSet* mesh_set,
              const qvRigQDF::AnimationSet* animation_set);

        const qvRigQDF::Skeleton*     m_Skeleton;
        const qvRigQDF::MeshSet*      m_MeshSet;
        const qvRigQDF::AnimationSet* m_AnimationSet;
        qvArray<qvRig::RigBone>       m_BindPose;
        qvArray<uint32_t>             m_TrackToPose;
        qvArray<uint32_t>             m_PoseToInfluence;
    };

    struct RecordedEvent
    {
        uint32_t m_Type;
        // Keyframes: the key's integer payload; done events: the playback.
        int32_t  m_Value;
        qvRig::KeyframeEvent m_Keyframe;
        qvRig::AnimationDoneEvent m_Done;
    };

    // An event callback that records every event it gets, and a pose callback that counts.
    struct Recorder
    {
        std::vector<RecordedEvent> m_Events;
        uint32_t m_PoseCalls = 0;

        // The integer payloads of the keyframes, in order; a done event reads as -1.
        std::vector<int32_t> Values() const;
        void Clear() { m_Events.clear(); }

        static void OnEvent(uint32_t type, const void* data, void* user_data1, void* user_data2);
        static void OnPose(void* user_data1, void* user_data2);
    };

    // A context of the given capacity over one scene; instances made by Create are destroyed with
    // the context.
    struct Context
    {
        explicit Context(uint32_t capacity = 8);
        ~Context();

        // Creates an instance of the scene showing skin mesh_id; a failure is a test failure.
        qvRig::HRigInstance Create(const Scene& scene, qvHashId mesh_id = 0, Recorder* recorder = 0,
                                   qvHashId default_animation = 0, bool force_animate = false);
        qvRig::InstanceCreateParams Params(const Scene& scene, qvHashId mesh_id, Recorder* recorder,
                                           qvHashId default_animation);
        void Destroy(qvRig::HRigInstance instance);

        qvRig::HRigContext m_Context;
        std::vector<qvRig::HRigInstance> m_Instances;
    };

    // The small hand-written rig: the chain skeleton, its clips and the slots mesh set, loaded
    // afresh for every test so that a test may change them.
    struct ChainRig : ::testing::Test
    {
        Loaded<qvRigQDF::Skeleton> m_Skeleton{"chain.skeleton"};
        Loaded<qvRigQDF::AnimationSet> m_Animations{"clips.animationset"};
        Loaded<qvRigQDF::MeshSet> m_MeshSet{"slots.meshset"};
    };

    // Rotations compare up to sign: q and -q are one rotation.
    ::testing::AssertionResult SameRotation(const qvVMath::Quat& a, const qvVMath::Quat& b, double tolerance);
    ::testing::AssertionResult Near3(const qvVMath::Vector3& a, double x, double y, double z, double tolerance);
}

#endif
