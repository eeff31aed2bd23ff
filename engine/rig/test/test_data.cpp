// The rig messages as protoc encodes them, their defaults, and validation of broken data.

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "rig_test_util.h"

using namespace qvRigTest;

// The defaults that matter most here are the ones that are not zero: inherit scale, ik mix and ik
// positive would all be wrong if absent fields were merely left as zeroed memory.
TEST(RigData, absent_optional_fields_load_as_their_defaults)
{
    Loaded<qvRigQDF::Skeleton> skeleton("defaults.skeleton");
    ASSERT_TRUE(skeleton.Get());
    const qvRigQDF::Bone& bone = skeleton->m_Bones.m_Data[0];
    EXPECT_TRUE(bone.m_InheritScale);
    EXPECT_EQ(0.0f, bone.m_Length);
    EXPECT_FALSE(skeleton->m_LocalBoneScaling);
    // Fatal on a mismatch, since the next lines read element 0.
    ASSERT_EQ(1u, skeleton->m_Iks.m_Count);
    EXPECT_EQ(1.0f, skeleton->m_Iks.m_Data[0].m_Mix);
    EXPECT_TRUE(skeleton->m_Iks.m_Data[0].m_Positive);

    Loaded<qvRigQDF::MeshSet> mesh_set("slots.meshset");
    ASSERT_TRUE(mesh_set.Get());
    EXPECT_EQ(qvRigQDF::INDEXBUFFER_FORMAT_16, mesh_set->m_MeshAttachments.m_Data[0].m_IndicesFormat);
    EXPECT_EQ(0u, mesh_set->m_MaxBoneCount);

    Loaded<qvRigQDF::AnimationSet> animation_set("clips.animationset");
    ASSERT_TRUE(animation_set.Get());
    const qvRigQDF::RigAnimation& bare = animation_set->m_Animations.m_Data[4];
    // Pins the position of animation 6 in the fixture, so a reordered fixture stops the test here
    // instead of checking the defaults on another animation's key.
    ASSERT_EQ(6u, bare.m_Id);
    const qvRigQDF::EventKey& key = bare.m_EventTracks.m_Data[0].m_Keys.m_Data[0];
    EXPECT_EQ(0, key.m_Integer);
    EXPECT_EQ(0.0f, key.m_Float);
    EXPECT_EQ(0u, key.m_String);

    // A scene without a skeleton names none.
    Loaded<qvRigQDF::RigScene> scene("scene.rigscene");
    ASSERT_TRUE(scene.Get());
    // EXPECT_STREQ tells a null pointer from an empty string, so this also requires an absent
    // string field to load as a real, empty string.
    EXPECT_STREQ("", scene->m_Skeleton);
    EXPECT_STREQ("/rig/clips.animationsetc", scene->m_AnimationSet);
    EXPECT_STREQ("/rig/slots.meshsetc", scene->m_MeshSet);
    EXPECT_STREQ("", scene->m_TextureSet);
}

TEST(RigData, fixtures_pass_validation_without_a_log_line)
{
    Loaded<qvRigQDF::Skeleton> chain("chain.skeleton");
    Loaded<qvRigQDF::Skeleton> random("random.skeleton");
    Loaded<qvRigQDF::AnimationSet> clips("clips.animationset");
    Loaded<qvRigQDF::AnimationSet> random_clips("random.animationset");
    Loaded<qvRigQDF::MeshSet> slots("slots.meshset");
    // Starts after the fixtures are loaded, so the final check is about the validation calls.
    qvTest::LogCapture log;
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateSkeleton(chain.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateSkeleton(random.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateAnimationSet(clips.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateAnimationSet(random_clips.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateMeshSet(slots.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateRigScene(chain.Get(), slots.Get(), clips.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateRigScene(random.Get(), slots.Get(), random_clips.Get()));
    // The skeleton and the animation set are each optional for a scene; this call and the next
    // leave out one at a time.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateRigScene(0, slots.Get(), clips.Get()));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateRigScene(chain.Get(), slots.Get(), 0));
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}

namespace
{
    // The fixtures a validation case breaks, with storage for the lists it puts in their place.
    struct Broken
    {
        // Each Broken loads its own messages, so damage done by one case cannot reach the next.
        Loaded<qvRigQDF::Skeleton> m_Skeleton{"chain.skeleton"};
        Loaded<qvRigQDF::AnimationSet> m_Animations{"clips.animationset"};
        Loaded<qvRigQDF::MeshSet> m_MeshSet{"slots.meshset"};
        // The messages point straight into these vectors once a case installs them. A vector must
        // not be resized after that, and each can back only one replaced list at a time.
        std::vector<qvRigQDF::Bone> m_Bones;
        std::vector<qvRigQDF::Ik> m_Iks;
        std::vector<float> m_Floats;
        std::vector<uint32_t> m_Indices;
        std::vector<int32_t> m_Offsets;

        // Looks up by id, while the expected error lines give the position in the set: id 12 is
        // animation 7, for example. An unknown id fails the test, and animation 0 is returned only
        // so that there is something to refer to.
        qvRigQDF::RigAnimation& Animation(uint64_t id)
        {
            for (uint32_t i = 0; i < m_Animations->m_Animations.m_Count; ++i)
                if (m_Animations->m_Animations.m_Data[i].m_Id == id)
                    return m_Animations->m_Animations.m_Data[i];
            ADD_FAILURE() << "no animation " << id;
            return m_Animations->m_Animations.m_Data[0];
        }
        qvRigQDF::Mesh& Mesh(uint32_t i) { return m_MeshSet->m_MeshAttachments.m_Data[i]; }
        qvRigQDF::MeshSlot& Slot(uint32_t entry, uint32_t slot)
        {
            return m_MeshSet->m_MeshEntries.m_Data[entry].m_MeshSlots.m_Data[slot];
        }
        // Gives mesh m bone indices and weights (the same count of each).
        void Skin(uint32_t m, std::vector<uint32_t> indices, uint32_t weight_count)
        {
            // Kept in the member because the mesh stores only a pointer, which would dangle if it
            // pointed at the parameter.
            m_Indices = indices;
            Mesh(m).m_BoneIndices.m_Data = m_Indices.data();
            Mesh(m).m_BoneIndices.m_Count = (uint32_t)m_Indices.size();
            // The weight count is separate from the index count so that a case can make them
            // disagree, such as 12 indices with 8 weights. Four weights of 0.25 add up to 1 for
            // each position.
            m_Floats.assign(weight_count, 0.25f);
            Mesh(m).m_Weights.m_Data = m_Floats.data();
            Mesh(m).m_Weights.m_Count = weight_count;
        }
        void SetIks(std::vector<qvRigQDF::Ik> iks)
        {
            // Copied into the member first, so that the skeleton's pointer stays valid after this
            // call returns.
            m_Iks = iks;
            m_Skeleton->m_Iks.m_Data = m_Iks.data();
            m_Skeleton->m_Iks.m_Count = (uint32_t)m_Iks.size();
        }
    };

    // Selects which validator a case is run through.
    enum Check
    {
        CHECK_SKELETON,
        CHECK_ANIMATION_SET,
        CHECK_MESH_SET,
        CHECK_SCENE,
    };

    // One row of the table: m_Break damages a fresh set of fixtures, m_Check picks the validator,
    // and m_Name labels any failure.
    struct BrokenCase
    {
        const char* m_Name;
        Check m_Check;
        std::function<void(Broken&)> m_Break;
        // The error line, exactly.
        const char* m_Message;
    };

    // Fills in everything but the bones with usable values. Mix and positive are set by hand
    // because zero initialisation does not apply the message defaults. On the chain, MakeIk(1, 2,
    // 2) is accepted, as bone 2 is a child of bone 1, while MakeIk(0, 2, 2) is rejected because
    // bone 2's parent is 1, not 0.
    qvRigQDF::Ik MakeIk(uint32_t parent, uint32_t child, uint32_t target)
    {
        qvRigQDF::Ik ik = {};
        ik.m_Id = 9;
        ik.m_Parent = parent;
        ik.m_Child = child;
        ik.m_Target = target;
        ik.m_Positive = true;
        ik.m_Mix = 1.0f;
        return ik;
    }
}

// Runs every row alone against fresh fixtures and expects an error result with exactly one log
// line. Where a row breaks more than one rule or value, its message also fixes which one is
// reported first.
TEST(RigData, broken_rules_log_one_error_naming_message_index_and_value)
{
    const BrokenCase cases[] = {
        {"root with a parent", CHECK_SKELETON, [](Broken& b) { b.m_Skeleton->m_Bones.m_Data[0].m_Parent = 0; },
         "Invalid skeleton: bone 0 has parent 0; the root bone must have parent 65535."},
        {"bone as its own parent", CHECK_SKELETON, [](Broken& b) { b.m_Skeleton->m_Bones.m_Data[2].m_Parent = 2; },
         "Invalid skeleton: bone 2 has parent 2; a parent must come before its child."},
        {"parent after child (a cycle)", CHECK_SKELETON,
         [](Broken& b) {
             // Only this half of the cycle breaks the ordering rule, since parent 1 for bone 2 is
             // legal by itself. Requiring parents to come first is enough to rule out cycles.
             b.m_Skeleton->m_Bones.m_Data[1].m_Parent = 2;
             b.m_Skeleton->m_Bones.m_Data[2].m_Parent = 1;
         },
         "Invalid skeleton: bone 1 has parent 2; a parent must come before its child."},
        {"65535 bones", CHECK_SKELETON,
         [](Broken& b) {
             // Copies of bone 1 all have the root as parent, and element 0 is put back to the real
             // root below, so the hierarchy is valid and only the count is wrong. The count is one
             // above the limit.
             b.m_Bones.assign(65535, b.m_Skeleton->m_Bones.m_Data[1]);
             b.m_Bones[0] = b.m_Skeleton->m_Bones.m_Data[0];
             b.m_Skeleton->m_Bones.m_Data = b.m_Bones.data();
             b.m_Skeleton->m_Bones.m_Count = 65535;
         },
         "Invalid skeleton: it has 65535 bones, more than the 65534 supported."},
        {"ik target out of range", CHECK_SKELETON, [](Broken& b) { b.SetIks({MakeIk(1, 2, 2), MakeIk(0, 0, 3)}); },
         "Invalid skeleton: ik 1 has target bone 3, outside the 3 bones."},
        {"ik parent out of range", CHECK_SKELETON, [](Broken& b) { b.SetIks({MakeIk(70000, 70000, 0)}); },
         "Invalid skeleton: ik 0 has parent bone 70000, outside the 3 bones."},
        {"two-bone ik over a grandchild", CHECK_SKELETON, [](Broken& b) { b.SetIks({MakeIk(0, 2, 2)}); },
         "Invalid skeleton: ik 0 has child bone 2, which is not a child of its parent bone 0."},

        {"negative duration", CHECK_ANIMATION_SET, [](Broken& b) { b.Animation(2).m_Duration = -1.0f; },
         "Invalid animation set: animation 1 has duration -1.000000; it must be finite and not negative."},
        {"NaN duration", CHECK_ANIMATION_SET, [](Broken& b) { b.Animation(1).m_Duration = NAN; },
         "Invalid animation set: animation 0 has duration nan; it must be finite and not negative."},
        {"infinite sample rate", CHECK_ANIMATION_SET, [](Broken& b) { b.Animation(3).m_SampleRate = INFINITY; },
         "Invalid animation set: animation 2 has sample rate inf; it must be finite and not negative."},
        {"partial position sample", CHECK_ANIMATION_SET,
         [](Broken& b) { b.Animation(1).m_Tracks.m_Data[0].m_Positions.m_Count = 35; },
         "Invalid animation set: animation 0 track 0 has 35 positions values, not a whole number of samples of 3."},
        {"partial rotation sample", CHECK_ANIMATION_SET,
         [](Broken& b) {
             // Six values are one whole rotation of four and half of another. The position case
             // above works the same way: 35 is 11 samples of three with two left over.
             b.m_Floats.assign(6, 0.0f);
             qvRigQDF::AnimationTrack& track = b.Animation(2).m_Tracks.m_Data[0];
             track.m_Rotations.m_Data = b.m_Floats.data();
             track.m_Rotations.m_Count = 6;
         },
         "Invalid animation set: animation 1 track 0 has 6 rotations values, not a whole number of samples of 4."},
        {"partial colour sample", CHECK_ANIMATION_SET,
         [](Broken& b) { b.Animation(12).m_MeshTracks.m_Data[1].m_SlotColors.m_Count = 7; },
         "Invalid animation set: animation 7 mesh track 1 has 7 slot_colors values, not a whole number of samples "
         "of 4."},

        {"too many slots", CHECK_MESH_SET, [](Broken& b) { b.m_MeshSet->m_SlotCount = 65536; },
         "Invalid mesh set: slot_count is 65536, more than 65535."},
        {"too many influences", CHECK_MESH_SET, [](Broken& b) { b.m_MeshSet->m_MaxBoneCount = 65536; },
         "Invalid mesh set: max_bone_count is 65536, more than 65535."},
        {"skin short of slots", CHECK_MESH_SET, [](Broken& b) { b.m_MeshSet->m_MeshEntries.m_Data[1].m_MeshSlots.m_Count = 2; },
         "Invalid mesh set: mesh entry 1 has 2 slots; every entry needs slot_count 3."},
        {"attachment outside the meshes", CHECK_MESH_SET, [](Broken& b) { b.Slot(0, 1).m_MeshAttachments.m_Data[1] = 3; },
         "Invalid mesh set: mesh entry 0 slot 1 has attachment 1 = 3, outside the 3 meshes."},
        {"active index outside the attachments", CHECK_MESH_SET, [](Broken& b) { b.Slot(1, 2).m_ActiveIndex = 1; },
         "Invalid mesh set: mesh entry 1 slot 2 has active_index 1, outside its 1 attachments."},
        {"partial slot colour", CHECK_MESH_SET, [](Broken& b) { b.Slot(0, 0).m_SlotColor.m_Count = 3; },
         "Invalid mesh set: mesh entry 0 slot 0 has 3 slot_color values; a colour is 4 values or none."},
        {"partial position", CHECK_MESH_SET, [](Broken& b) { b.Mesh(1).m_Positions.m_Count = 8; },
         "Invalid mesh set: mesh 1 has 8 position, 0 normal and 0 texcoord0 values, not whole vectors of 3, 3 and 2."},
        {"position index outside the positions", CHECK_MESH_SET, [](Broken& b) { b.Mesh(0).m_PositionIndices.m_Data[5] = 4; },
         "Invalid mesh set: mesh 0 has position_indices[5] = 4, outside its 4 positions."},
        {"normal indices without normals", CHECK_MESH_SET,
         [](Broken& b) {
             // Three indices match the mesh's three vertices, so the count is right and the value
             // is what gets reported. With no normals at all, even index 0 is out of range.
             b.m_Indices.assign(3, 0);
             b.Mesh(2).m_NormalsIndices.m_Data = b.m_Indices.data();
             b.Mesh(2).m_NormalsIndices.m_Count = 3;
         },
         "Invalid mesh set: mesh 2 has normals_indices[0] = 0, outside its 0 normals."},
        {"normal indices short of the vertices", CHECK_MESH_SET,
         [](Broken& b) {
             // Both indices are also out of range, as the mesh has no normals, yet the expected
             // line is about the count: the length is checked before the values.
             b.m_Indices.assign(2, 0);
             b.Mesh(2).m_NormalsIndices.m_Data = b.m_Indices.data();
             b.Mesh(2).m_NormalsIndices.m_Count = 2;
         },
         "Invalid mesh set: mesh 2 has 2 normals_indices values; it needs 3 (one per vertex)."},
        {"position index as texcoord outside the texcoords", CHECK_MESH_SET,
         [](Broken& b) { b.Mesh(0).m_Texcoord0.m_Count = 4; },
         "Invalid mesh set: mesh 0 has position_indices[2] = 2, outside its 2 texcoord0."},
        {"texcoord index outside the texcoords", CHECK_MESH_SET,
         [](Broken& b) {
             // Gives the mesh texcoord indices of its own, one for each of its six vertices. The
             // case above has none, so there the position indices address the texcoords, and four
             // floats make only two of those.
             b.m_Indices = {0, 1, 2, 0, 2, 4};
             b.Mesh(0).m_Texcoord0Indices.m_Data = b.m_Indices.data();
             b.Mesh(0).m_Texcoord0Indices.m_Count = 6;
         },
         "Invalid mesh set: mesh 0 has texcoord0_indices[5] = 4, outside its 4 texcoord0."},
        {"bone indices short of 4 per position", CHECK_MESH_SET,
         [](Broken& b) { b.Skin(1, std::vector<uint32_t>(11, 0), 12); },
         "Invalid mesh set: mesh 1 has 11 bone_indices values; it needs 12 (4 per position)."},
        {"weights short of 4 per position", CHECK_MESH_SET,
         [](Broken& b) { b.Skin(1, std::vector<uint32_t>(12, 0), 8); },
         "Invalid mesh set: mesh 1 has 8 weights values; it needs 12 (4 per position)."},
        {"partial mesh colour", CHECK_MESH_SET,
         [](Broken& b) {
             // Two floats are neither a full colour nor an empty one.
             b.m_Floats.assign(2, 1.0f);
             b.Mesh(2).m_MeshColor.m_Data = b.m_Floats.data();
             b.Mesh(2).m_MeshColor.m_Count = 2;
         },
         "Invalid mesh set: mesh 2 has 2 mesh_color values; a colour is 4 values or none."},

        {"track past the skeleton", CHECK_SCENE, [](Broken& b) { b.Animation(3).m_Tracks.m_Data[0].m_BoneIndex = 3; },
         "Invalid rig scene: animation 2 track 0 has bone_index 3, outside the 3 bones it can address."},
        {"track past the bone list", CHECK_SCENE,
         [](Broken& b) {
             // Static because the message keeps the pointer after the lambda returns. With a bone
             // list present, a track's bone index counts entries of that list: 2 would fit the
             // skeleton's three bones but not this list of two.
             static const uint64_t list[2] = {3, 2};
             b.m_Animations->m_BoneList.m_Data = (uint64_t*)list;
             b.m_Animations->m_BoneList.m_Count = 2;
             b.Animation(3).m_Tracks.m_Data[0].m_BoneIndex = 2;
         },
         "Invalid rig scene: animation 2 track 0 has bone_index 2, outside the 2 bones it can address."},
        {"IK track without the constraint", CHECK_SCENE,
         [](Broken& b) {
             // Static so that it outlives the lambda, as the animation keeps its address. The
             // chain has no iks, so even index 0 is out of range.
             static qvRigQDF::IkAnimationTrack track = {};
             track.m_IkIndex = 0;
             b.Animation(6).m_IkTracks.m_Data = &track;
             b.Animation(6).m_IkTracks.m_Count = 1;
         },
         "Invalid rig scene: animation 4 ik track 0 has ik_index 0, outside the 0 iks."},
        {"mesh track past the slots", CHECK_SCENE, [](Broken& b) { b.Animation(14).m_MeshTracks.m_Data[0].m_MeshSlot = 3; },
         "Invalid rig scene: animation 9 mesh track 0 has mesh_slot 3, outside the 3 slots."},
        {"offset out of the draw order", CHECK_SCENE,
         [](Broken& b) { b.Animation(10).m_MeshTracks.m_Data[0].m_OrderOffset.m_Data[2] = 3; },
         "Invalid animation set: animation 5 moves slot 0 by 3 at sample 2, outside the draw order."},
        {"negative offset out of the draw order", CHECK_SCENE,
         [](Broken& b) { b.Animation(10).m_MeshTracks.m_Data[0].m_OrderOffset.m_Data[0] = -1; },
         "Invalid animation set: animation 5 moves slot 0 by -1 at sample 0, outside the draw order."},
        {"two slots on one place", CHECK_SCENE,
         [](Broken& b) {
             // Slot 1 one place back, onto the place slot 2 moves to in the same sample.
             b.m_Offsets = {-1};
             // With three slots, slot 1 moves to 1 - 1 = 0 and slot 2 to 2 - 2 = 0. Slot 2 is the
             // one named because slot 1 has already taken the place.
             qvRigQDF::MeshAnimationTrack& track = b.Animation(13).m_MeshTracks.m_Data[0];
             track.m_OrderOffset.m_Data = b.m_Offsets.data();
             track.m_OrderOffset.m_Count = 1;
         },
         "Invalid animation set: animation 8 moves slot 2 by -2 at sample 0, onto a place another slot takes."},
        {"influence past the bones", CHECK_SCENE,
         [](Broken& b) { b.Skin(1, {0, 0, 0, 0, 1, 0, 0, 0, 2, 3, 0, 0}, 12); },
         "Invalid rig scene: mesh 1 has bone_indices[9] = 3, outside the 3 influences."},
    };

    for (const BrokenCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Broken broken;
        // Must come before the break, which dereferences the messages. A failure here ends the
        // whole test, not just this case.
        ASSERT_TRUE(broken.m_Skeleton.Get() && broken.m_Animations.Get() && broken.m_MeshSet.Get());
        c.m_Break(broken);
        // Created after the fixtures are loaded and broken, so the line count below concerns the
        // validator alone.
        qvTest::LogCapture log;
        // Starts as OK so that a check without a branch in the switch fails the expectation below.
        qvRig::Result result = qvRig::RESULT_OK;
        switch (c.m_Check)
        {
        case CHECK_SKELETON: result = qvRig::ValidateSkeleton(broken.m_Skeleton.Get()); break;
        case CHECK_ANIMATION_SET: result = qvRig::ValidateAnimationSet(broken.m_Animations.Get()); break;
        case CHECK_MESH_SET: result = qvRig::ValidateMeshSet(broken.m_MeshSet.Get()); break;
        // The draw order cases come through here although their message speaks of an animation
        // set: whether an offset stays in range depends on the slot count, which the mesh set
        // holds.
        case CHECK_SCENE:
            result = qvRig::ValidateRigScene(broken.m_Skeleton.Get(), broken.m_MeshSet.Get(), broken.m_Animations.Get());
            break;
        }
        EXPECT_EQ(qvRig::RESULT_ERROR, result);
        std::vector<qvTest::LogLine> lines = log.Lines();
        // Exactly one line means that validation stops at the first broken rule. It is fatal
        // because the lines below read element 0.
        ASSERT_EQ(1u, lines.size()) << log.All();
        EXPECT_EQ(qvLog::LOG_SEVERITY_ERROR, lines[0].m_Severity);
        EXPECT_EQ("RIG", lines[0].m_Domain);
        // The whole text is compared, so rewording a validator message means changing its row in
        // the table too.
        EXPECT_EQ(c.m_Message, lines[0].m_Message);
    }
}

// The limit here is max(3 bones, 4 declared) = 4, so influence 3 fits. In the last row of the
// table above, the same index fails because nothing raises the limit over the chain's three bones.
TEST(RigData, influence_count_takes_the_larger_of_bones_and_max_bone_count)
{
    // Influence 3 is past the chain's 3 bones, but inside a mesh set that declares 4 influences.
    Broken broken;
    // Mesh 1 has three positions, so 12 indices and 12 weights satisfy the four per position rule
    // and leave only the range of the indices in question.
    broken.Skin(1, {3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}, 12);
    broken.m_MeshSet->m_MaxBoneCount = 4;
    qvTest::LogCapture log;
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateMeshSet(broken.m_MeshSet.Get()));
    EXPECT_EQ(qvRig::RESULT_OK,
              qvRig::ValidateRigScene(broken.m_Skeleton.Get(), broken.m_MeshSet.Get(), broken.m_Animations.Get()));
    // Without a skeleton nothing is skinned, so the indices address nothing.
    broken.m_MeshSet->m_MaxBoneCount = 0;
    // With the declared count back at 0, these indices would be out of range against the chain's
    // three bones. Passing no skeleton is what makes the scene valid.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::ValidateRigScene(0, broken.m_MeshSet.Get(), broken.m_Animations.Get()));
    // Covers all three validations above, as the capture was started before the first of them.
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}
