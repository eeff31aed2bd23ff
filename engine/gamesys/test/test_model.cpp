// The model resources and the model component on the recording adapter. Resources: texture
// slots, the static buffers of local-space models (16-bit, 32-bit and expanded indices), the data
// refused, rig scenes and the holders they follow, reloads that fail. Components: bone objects,
// animations and their completion message, the property errors, batching of world-space models,
// the spill over the 16 shared vertex buffers, and vertices checked against numpy (skinned
// models as uploaded, static ones through the world matrix their draw sets).

#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys/proto/model_qdf.h"
#include "gamesys_test_util.h"
#include "model_test_util.h"
#include "resources/res_model.h"

using namespace qvGameSystemTest;
using qvGraphicsTest::RecordedCall;

namespace
{
    // SetUp copies these files into the resource directory of each test, so a test can load them
    // by path without preparing anything. A fixture outside this list has to be put by the test
    // itself, as the last test does with its mesh files. The short and single skeletons are not
    // loaded under their own paths: ReloadAs puts them in place of /model_arm.skeletonc.
    const char* const MODEL_FIXTURES[] = {
        "test.materialc", "mesh_local.materialc", "model_world.materialc", "rgba4.texturec", "rgba8.texturec",
        "rgb8.texturec", "model_arm.skeletonc", "model_short.skeletonc", "model_single.skeletonc", "model_quad.meshsetc", "model_quad32.meshsetc",
        "model_outside.meshsetc", "model_badindex.meshsetc", "model_empty.meshsetc", "model_skin.meshsetc",
        "model_wave.animationsetc", "model_static.rigscenec", "model_static32.rigscenec", "model_outside.rigscenec",
        "model_badindex.rigscenec", "model_empty.rigscenec", "model_skinned.rigscenec", "model_bones.rigscenec",
        "model_wrongtype.rigscenec", "model_static.modelc", "model_static32.modelc", "model_skinned.modelc",
        "model_waving.modelc", "model_bones.modelc", "model_textures9.modelc", "model_local_skinned.modelc",
        "model_outside.modelc", "model_badindex.modelc", "model_empty.modelc", "model_missing_texture.modelc",
        "model_wrongtype.modelc", "model_placed.modelc", "model_static.goc", "model_skinned.goc", "model_waving.goc",
        "model_bones.goc", "model_placed.goc",
    };

    // One recorded draw together with the vertex buffer that was bound when it was issued. The
    // recorder keeps binding and drawing as separate calls; Draws() joins them into this.
    struct DrawCall
    {
        std::string m_Name;
        uint64_t    m_Count;
        uint64_t    m_First;
        uint64_t    m_VertexBuffer;
    };

    // Extends the fixture of the same name in qvModelTest, which is why the base is written with
    // its namespace. The helpers address a component whose id is "model", so objects spawned for
    // them need a component of that id.
    class ModelTest : public qvModelTest::ModelTest
    {
    protected:
        void SetUp() override
        {
            // The base prepares the recording adapter and the directory that the lines below write
            // to, so it runs first. A failed ASSERT inside it returns from the base method alone,
            // hence the check that stops here instead of going on with a half-made fixture.
            qvModelTest::ModelTest::SetUp();
            if (HasFatalFailure())
                return;
            std::vector<qvGraphicsTest::RecordedUniform> uniforms = DefaultUniforms();
            // The world matrix is declared on top of the default uniforms, because the static
            // model test reads it back from the recorded SetConstantM4 call. The list is set here,
            // before a test body loads its first material.
            uniforms.push_back({"world", qvGraphics::TYPE_FLOAT_MAT4, 1});
            Recording().m_ProgramUniforms = uniforms;
            PutShaders();
            for (const char* fixture : MODEL_FIXTURES)
                Put({fixture});
        }

        // The cast is unchecked, so the path must name a model resource. Callers assert that the
        // result is not null before they read from it.
        qvGameSystem::ModelResource* LoadModel(const char* path)
        {
            return (qvGameSystem::ModelResource*)Load(path);
        }

        // Walks the calls in the order they were recorded and remembers the buffer bound last, so
        // two draws after one binding both report that buffer, and a draw before the first binding
        // reports 0. It covers everything since the last Clear(), which is why tests clear the
        // recording right before the Step they want to look at.
        std::vector<DrawCall> Draws()
        {
            std::vector<DrawCall> draws;
            uint64_t vertex_buffer = 0;
            for (const RecordedCall& call : Recording().m_Calls)
            {
                // For this call argument 2 is the vertex buffer, while for the two draw calls
                // argument 2 is the first element and argument 3 the count.
                if (call.m_Name == "EnableVertexDeclarationProgram")
                    vertex_buffer = call.m_Args[2];
                else if (call.m_Name == "Draw" || call.m_Name == "DrawElements")
                    draws.push_back({call.m_Name, call.m_Args[3], call.m_Args[2], vertex_buffer});
            }
            return draws;
        }

        // Returns the result unchecked, so that refusals can be tested as well as successes.
        qvGameObject::PropertyResult Set(qvGameObject::HCollection collection, const char* id, const char* property,
                                         const qvGameObject::PropertyVar& value)
        {
            return qvGameObject::SetProperty(Instance(collection, id), qvHashString64("model"), qvHashString64(property),
                                             qvGameObject::PropertyOptions(), value);
        }

        // For properties that are expected to be readable. A failed read is recorded with the
        // property's name but does not stop the test, and the descriptor is returned either way.
        qvGameObject::PropertyDesc Get(qvGameObject::HCollection collection, const char* id, const char* property)
        {
            qvGameObject::PropertyDesc desc;
            EXPECT_EQ(qvGameObject::GetProperty(Instance(collection, id), qvHashString64("model"), qvHashString64(property),
                                                qvGameObject::PropertyOptions(), &desc),
                      qvGameObject::PROPERTY_RESULT_OK)
                << property;
            return desc;
        }

        // Posts a message to the model component of an instance, from the sender given.
        void PostFrom(qvGameObject::HCollection collection, const char* id, const qvMessage::URL& sender,
                      const qvQDF::Descriptor* descriptor, const void* data, uint32_t size)
        {
            qvMessage::URL receiver;
            qvMessage::ResetURL(&receiver);
            // The address has three parts: the collection's socket, the object's id as path and
            // the component's id as fragment. Without the fragment the message would not be meant
            // for one component of the object.
            receiver.m_Socket = qvGameObject::GetMessageSocket(collection);
            receiver.m_Path = qvHashString64(id);
            receiver.m_Fragment = qvHashString64("model");
            // The descriptor travels as an integer beside the data and tells the receiver how to
            // read it. A failed ASSERT leaves this helper but not the test that called it.
            ASSERT_EQ(qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, 0, (uintptr_t)descriptor, data, size, 0),
                      qvMessage::RESULT_OK);
        }
    };

    // Starts at the beginning, at normal speed and without blending, so that the time a test steps
    // is the time the animation advances. The playback value is one of the qvRig::PLAYBACK
    // constants.
    qvModelQDF::ModelPlayAnimation Play(const char* animation, uint32_t playback)
    {
        qvModelQDF::ModelPlayAnimation play;
        play.m_AnimationId = qvHashString64(animation);
        play.m_Playback = playback;
        play.m_BlendDuration = 0.0f;
        play.m_Offset = 0.0f;
        play.m_PlaybackRate = 1.0f;
        return play;
    }

    // The user data of CollectDone. Both lists grow by one entry for each message, so the same
    // index in both belongs to the same message.
    struct Received
    {
        std::vector<std::string> m_Decoded;
        std::vector<uint64_t>    m_UserData2;
    };

    // Callback for qvMessage::Dispatch; user_data must point to a Received. The payload is turned
    // into protobuf text by protoc from the .proto source, so the test compares what a reader of
    // the schema sees and not the C++ struct that wrote it.
    void CollectDone(qvMessage::Message* message, void* user_data)
    {
        Received* received = (Received*)user_data;
        received->m_Decoded.push_back(ProtocDecode(message->m_Data, message->m_DataSize,
                                                   (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor,
                                                   "model.model_animation_done", "gamesys/proto/model.proto"));
        received->m_UserData2.push_back(message->m_UserData2);
    }

    // Writes a Python list literal: the values 0.5 and 2 become "[0.5,2,]", and Python accepts the
    // trailing comma. Nine significant digits are enough to give back a 32-bit float exactly, so
    // the text adds no error to the comparison with numpy.
    std::string FloatList(const float* values, uint32_t count)
    {
        std::ostringstream text;
        text.precision(9);
        text << "[";
        for (uint32_t i = 0; i < count; ++i)
            text << values[i] << ",";
        text << "]";
        return text.str();
    }
}

// Resources -------------------------------------------------------------------------------------------

TEST_F(ModelTest, a_model_fills_eight_texture_slots_and_leaves_empty_paths_empty)
{
    qvGameSystem::ModelResource* model = LoadModel("/model_textures9.modelc");
    ASSERT_NE(model, nullptr);
    // Indexed by slot. The empty second entry must stay a gap: if the loader closed it, the
    // textures behind it would end up in samplers one place too early.
    const char* expected[] = {"/rgba4.texturec", "", "/rgba8.texturec", "/rgb8.texturec",
                              "/rgba4.texturec", "/rgba8.texturec", "/rgb8.texturec", "/rgba4.texturec"};
    for (uint32_t i = 0; i < 8; ++i)
    {
        // An unused slot is recognised by the value 0 for its path and a null texture, and both
        // are checked because they are separate arrays that have to agree.
        EXPECT_EQ(model->m_TexturePaths[i], expected[i][0] ? qvHashString64(expected[i]) : 0u) << i;
        EXPECT_EQ(model->m_Textures[i] != 0, expected[i][0] != 0) << i;
    }
    // A world-space model builds no buffers.
    EXPECT_EQ(model->m_VertexBuffer, 0u);
    EXPECT_EQ(model->m_IndexBuffer, 0u);
}

TEST_F(ModelTest, a_local_model_builds_its_vertex_and_index_buffers_once)
{
    struct Case
    {
        const char* m_Model;
        // Handed to the recording adapter as its index buffer support. With 3 the 32-bit indices
        // are usable, with 1 they are not and the model has to do without an index buffer.
        uint32_t    m_FormatSupport;
        uint32_t    m_IndexType;
        // Zero stands for "no index buffer expected". Otherwise it is six indices times their
        // size: 6 * 2 = 12 bytes for 16-bit and 6 * 4 = 24 bytes for 32-bit.
        uint32_t    m_IndexBytes;
        // Four when the corners are shared through indices, six when each index is written out as
        // a vertex of its own.
        uint32_t    m_VertexCount;
    };
    const Case cases[] = {
        {"/model_static.modelc", 3, qvGraphics::TYPE_UNSIGNED_SHORT, 12, 4},
        {"/model_static32.modelc", 3, qvGraphics::TYPE_UNSIGNED_INT, 24, 4},
        // Without 32-bit index buffers the indexed vertices are written out one by one.
        {"/model_static32.modelc", 1, 0, 0, 6},
    };
    // The vertices of the quad's vertex list (position, texcoord0, normal).
    const float quad[4][8] = {{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 0, 1, 1, 0, 0, 1},
                              {0, 1, 0, 0, 1, 0, 0, 1}};
    // The two triangles of the quad. When the indices are expanded, written vertex v has to equal
    // quad corner corners[v]: vertex 3 repeats corner 2, vertex 4 is corner 3 and vertex 5 is
    // corner 0 again.
    const int corners[6] = {0, 1, 2, 2, 3, 0};
    for (const Case& c : cases)
    {
        // Has to be set before the load, because the kind of buffers is decided while the model
        // resource is created.
        Recording().m_IndexBufferFormatSupport = c.m_FormatSupport;
        Recording().Clear();
        qvGameSystem::ModelResource* model = LoadModel(c.m_Model);
        ASSERT_NE(model, nullptr) << c.m_Model;
        // Six in all three cases: it counts indices where there is an index buffer and vertices
        // where there is none.
        EXPECT_EQ(model->m_ElementCount, 6u) << c.m_Model;
        EXPECT_EQ(model->m_IndexType, c.m_IndexType) << c.m_Model;
        EXPECT_EQ(model->m_IndexBuffer != 0, c.m_IndexBytes != 0) << c.m_Model;
        std::vector<const RecordedCall*> indices = Recording().Find("NewIndexBuffer");
        ASSERT_EQ(indices.size(), c.m_IndexBytes ? 1u : 0u) << c.m_Model;
        if (c.m_IndexBytes)
        {
                EXPECT_EQ(indices[0]->m_Data.size(), c.m_IndexBytes);
        }
        std::vector<const RecordedCall*> vertices = Recording().Find("NewVertexBuffer");
        ASSERT_EQ(vertices.size(), 1u) << c.m_Model;
        // A vertex is eight floats, three for position, two for texcoord and three for normal, so
        // 32 bytes. That makes 128 bytes for four vertices and 192 for six.
        ASSERT_EQ(vertices[0]->m_Data.size(), c.m_VertexCount * 32u) << c.m_Model;
        const float* written = (const float*)vertices[0]->m_Data.data();
        for (uint32_t v = 0; v < c.m_VertexCount; ++v)
        {
            const float* want = quad[c.m_VertexCount == 6 ? corners[v] : v];
            // Compared as vectors so that a failure prints both vertices whole. Exact equality is
            // right here, as local-space data is copied and not computed.
            EXPECT_EQ(std::vector<float>(written + v * 8, written + v * 8 + 8), std::vector<float>(want, want + 8))
                << c.m_Model << " vertex " << v;
        }
        // The model is let go between the cases because two of them use the same path. While it
        // stayed loaded, the factory would hand out the existing resource and the third case would
        // see the buffers of the second. Its entry leaves m_Loaded too, which would otherwise keep
        // a pointer to a released resource.
        qvResource::Release(m_Factory, model);
        m_Loaded.pop_back();
    }
}

TEST_F(ModelTest, models_whose_data_cannot_be_drawn_do_not_load)
{
    struct Case
    {
        const char*        m_Model;
        qvResource::Result m_Result;
        // A part of the expected log line, not the whole of it.
        const char*        m_Error;
    };
    // Three kinds of refusal: a combination that is not supported (skinning with a local-space
    // material), numbers that point outside their arrays (position 9 where there are 4, vertex 7
    // where there are 4), and a dependency of the wrong resource type.
    const Case cases[] = {
        {"/model_local_skinned.modelc", qvResource::RESULT_NOT_SUPPORTED,
         "Failed to create Model component. Material vertex space option VERTEX_SPACE_LOCAL does not support skinning."},
        {"/model_outside.modelc", qvResource::RESULT_FORMAT_ERROR, "points outside its arrays (position 9 of 4"},
        {"/model_badindex.modelc", qvResource::RESULT_FORMAT_ERROR, "is 7, outside its 4 vertices"},
        {"/model_wrongtype.modelc", qvResource::RESULT_INVALID_FILE_EXTENSION,
         "/test.materialc is a materialc resource where the rig_scene of /model_wrongtype.modelc expects a rigscenec"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so that a line logged by an earlier case cannot satisfy this one.
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Model), c.m_Result) << c.m_Model;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Model << "\n" << m_Log.All();
    }
    // The same type check one level down, where the rig scene and not the model names the wrong
    // resource. The error has to name the file that holds the reference, so that it can be found.
    m_Log.Clear();
    EXPECT_EQ(TryLoad("/model_wrongtype.rigscenec"), qvResource::RESULT_INVALID_FILE_EXTENSION);
    EXPECT_TRUE(m_Log.Contains(
        "/rgba4.texturec is a texturec resource where the skeleton of /model_wrongtype.rigscenec expects a skeletonc"))
        << m_Log.All();
    // Nothing the refused loads got stays referenced.
    for (const char* path : {"/model_skinned.rigscenec", "/mesh_local.materialc", "/model_skin.meshsetc", "/rgba4.texturec",
                             "/test.materialc", "/model_outside.meshsetc"})
        EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64(path)), 0u) << path;
}

// Having nothing to draw is not an error, unlike indices that point outside their arrays. Code
// that uses a local-space model must therefore cope with both buffers being 0.
TEST_F(ModelTest, a_local_model_with_an_empty_mesh_set_loads_without_buffers)
{
    qvGameSystem::ModelResource* model = LoadModel("/model_empty.modelc");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->m_VertexBuffer, 0u);
    EXPECT_EQ(model->m_IndexBuffer, 0u);
}

TEST_F(ModelTest, rig_scenes_derive_their_bind_pose_and_bone_maps_from_what_they_have)
{
    qvGameSystem::RigSceneResource* plain = (qvGameSystem::RigSceneResource*)Load("/model_static.rigscenec");
    qvGameSystem::RigSceneResource* bones = (qvGameSystem::RigSceneResource*)Load("/model_bones.rigscenec");
    qvGameSystem::RigSceneResource* skinned = (qvGameSystem::RigSceneResource*)Load("/model_skinned.rigscenec");
    ASSERT_TRUE(plain && bones && skinned);
    // Without a skeleton there are no bones, so nothing can be derived.
    EXPECT_EQ(plain->m_BindPose.Size(), 0u);
    // The sizes are unsigned, so a sum of 0 proves that both maps are empty.
    EXPECT_EQ(plain->m_PoseToInfluence.Size() + plain->m_TrackToPose.Size(), 0u);
    EXPECT_EQ(bones->m_BindPose.Size(), 3u);
    // A skeleton alone gives a bind pose but no maps; those need something to map to, as the
    // skinned scene below has.
    EXPECT_EQ(bones->m_PoseToInfluence.Size() + bones->m_TrackToPose.Size(), 0u);
    EXPECT_EQ(skinned->m_BindPose.Size(), 3u);
    EXPECT_EQ(skinned->m_PoseToInfluence.Size(), 3u);
    EXPECT_EQ(skinned->m_TrackToPose.Size(), 3u);
    // The hand's bind position in the skeleton's root space.
    EXPECT_EQ(skinned->m_BindPose[2].m_World.m_Translation.x, 2.0f);
    // The root bone stands at (0, 1, 0), and arm and hand each lie one unit further along x, which
    // gives x = 0 + 1 + 1 = 2 and y = 1. A bind pose left in parent space would read 1 and 0 here.
    EXPECT_EQ(skinned->m_BindPose[2].m_World.m_Translation.y, 1.0f);
}

TEST_F(ModelTest, holders_keep_their_address_and_rig_scenes_follow_their_new_message)
{
    qvGameSystem::RigSceneResource* scene = (qvGameSystem::RigSceneResource*)Load("/model_bones.rigscenec");
    ASSERT_NE(scene, nullptr);
    // Kept to compare with after the reload. Rig scenes store this pointer, so a reload must
    // exchange the message inside the holder and leave the holder where it is; a new holder would
    // leave them with a dangling one.
    qvGameSystem::SkeletonResource* holder = scene->m_SkeletonRes;
    // ReloadAs puts the contents of the first file under the path given second and reloads that
    // path.
    ASSERT_EQ(ReloadAs("model_short.skeletonc", "/model_arm.skeletonc"), qvResource::RESULT_OK);
    EXPECT_EQ(scene->m_SkeletonRes, holder);
    EXPECT_EQ(holder->m_Skeleton->m_Bones.m_Count, 2u);
    // The bind pose is a derived copy, so it has to be computed again from the holder's new
    // message. It shrinks from three bones to two.
    EXPECT_TRUE(qvGameSystem::RefreshRigScene(scene));
    EXPECT_EQ(scene->m_BindPose.Size(), 2u);
    // With the former skeleton this bone stood at x = 1, so 3 shows that the values were computed
    // anew and the array was not just cut short.
    EXPECT_EQ(scene->m_BindPose[1].m_World.m_Translation.x, 3.0f);

    // A skeleton that does not load leaves the holder as it was.
    qvTest::WriteFile(m_Dir + "/model_arm.skeletonc", std::vector<uint8_t>{0x0a, 0x7f});
    // The new data must parse completely before the old message is given up. The broken file stays
    // on disk from here on; the later rig scene reload still works because it gets the skeleton
    // that is already loaded.
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/model_arm.skeletonc", 0), qvResource::RESULT_QDF_ERROR);
    EXPECT_EQ(holder->m_Skeleton->m_Bones.m_Count, 2u);

    // A rig scene reload naming a skeleton that does not exist keeps the scene as it was.
    qvTest::WriteFile(m_Dir + "/model_bones.rigscenec",
                      qvModelTest::ProtocEncode("skeleton: \"/missing.skeletonc\" mesh_set: \"/model_skin.meshsetc\"",
                                                "rig.rig_scene", "rig/proto/rig.proto"));
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/model_bones.rigscenec", 0), qvResource::RESULT_RESOURCE_NOT_FOUND);
    EXPECT_EQ(scene->m_SkeletonRes, holder);
    EXPECT_EQ(scene->m_BindPose.Size(), 2u);
    // The mesh set named beside the missing skeleton does exist. Had the failed reload kept a
    // reference to it the count would be 2, and had it released the one the scene still uses it
    // would be 0.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/model_skin.meshsetc")), 1u);

    // A rig scene reload holds exactly one reference on each dependency afterwards.
    ASSERT_EQ(ReloadAs("model_skinned.rigscenec", "/model_bones.rigscenec"), qvResource::RESULT_OK);
    EXPECT_NE(scene->m_AnimationSetRes, nullptr);
    // A reload gets the new dependencies and releases the old ones, even where they are the same
    // resource. A count of 2 means an old reference was kept, and 0 means the scene uses something
    // that is free to be unloaded.
    for (const char* path : {"/model_arm.skeletonc", "/model_skin.meshsetc", "/model_wave.animationsetc"})
        EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64(path)), 1u) << path;
}

TEST_F(ModelTest, a_model_reload_that_names_a_missing_texture_keeps_drawing_the_old_model)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_static.goc", "/m"), nullptr);
    // The factory shares resources by path, so this is the very resource the spawned component
    // draws with, and changes made by the reload would show in it.
    qvGameSystem::ModelResource* model = LoadModel("/model_static.modelc");
    ASSERT_NE(model, nullptr);
    qvGraphics::HVertexBuffer vertex_buffer = model->m_VertexBuffer;
    EXPECT_EQ(ReloadAs("model_missing_texture.modelc", "/model_static.modelc"), qvResource::RESULT_RESOURCE_NOT_FOUND);
    // The reload must have everything it needs before it touches the resource. If it released the
    // old buffers or textures first, the component would be left drawing with handles that are
    // gone.
    EXPECT_EQ(model->m_VertexBuffer, vertex_buffer);
    EXPECT_NE(model->m_Textures[0], nullptr);
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    std::vector<DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // An indexed draw: the model is in local space and has a 16-bit index buffer, and its count is
    // six indices, not four vertices.
    EXPECT_EQ(draws[0].m_Name, "DrawElements");
    EXPECT_EQ(draws[0].m_VertexBuffer, vertex_buffer);
    EXPECT_EQ(draws[0].m_Count, 6u);
}

// Components ------------------------------------------------------------------------------------------

TEST_F(ModelTest, each_bone_gets_a_game_object_parented_like_the_skeleton)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    qvGameObject::HInstance model = SpawnInto(collection, "/model_bones.goc", "/m");
    ASSERT_NE(model, nullptr);
    qvGameObject::HInstance bones[3];
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Bone objects get generated ids, counted from 0 in a fresh collection and given out in
        // skeleton order, so index i finds bone i.
        bones[i] = qvGameObject::GetInstanceFromIdentifier(collection, qvGameObject::ConstructInstanceId(i));
        ASSERT_NE(bones[i], nullptr) << i;
        EXPECT_TRUE(qvGameObject::IsBone(bones[i]));
    }
    EXPECT_EQ(qvGameObject::GetParent(bones[0]), model);
    EXPECT_EQ(qvGameObject::GetParent(bones[1]), bones[0]);
    EXPECT_EQ(qvGameObject::GetParent(bones[2]), bones[1]);
    // The root bone stands at the component's place combined with its own bind position.
    qvVMath::Point3 root = qvGameObject::GetPosition(bones[0]);
    // The root's bind position (0, 1, 0) is moved by the component's 2 along z. It has to be
    // folded into this bone, since the bone's parent is the game object and knows nothing of the
    // component's offset.
    EXPECT_EQ(std::vector<float>({root.x, root.y, root.z}), std::vector<float>({0, 1, 2}));
    qvVMath::Point3 arm = qvGameObject::GetPosition(bones[1]);
    // Positions are relative to the parent bone: the arm reads (1, 0, 0) here although it stands
    // at (1, 1, 0) in the skeleton's root space.
    EXPECT_EQ(std::vector<float>({arm.x, arm.y, arm.z}), std::vector<float>({1, 0, 0}));
    // Bone objects take part in the update too, so one step is run with them in place.
    ASSERT_TRUE(Step(collection));

    // A model without skeleton makes none.
    ASSERT_NE(SpawnInto(collection, "/model_static.goc", "/s"), nullptr);
    EXPECT_EQ(qvGameObject::GetChildCount(Instance(collection, "/s")), 0u);
    // The bones above took the ids 0 to 2. If the static model had made an object of its own, it
    // would have the next one, 3.
    EXPECT_EQ(qvGameObject::GetInstanceFromIdentifier(collection, qvGameObject::ConstructInstanceId(3)), nullptr);
}

TEST_F(ModelTest, a_collection_without_room_for_the_bones_refuses_the_model_and_keeps_no_bone)
{
    // The model's object and two of its three bones fit.
    qvGameObject::HCollection collection = NewCollection("small", 3);
    m_Log.Clear();
    // One object and three bones need four places where the collection has three, so making the
    // last bone fails after two were made. The spawn as a whole has to fail then, not leave an
    // object with part of its bones.
    EXPECT_EQ(SpawnInto(collection, "/model_bones.goc", "/m"), nullptr);
    EXPECT_TRUE(m_Log.Contains("Failed to create game objects for bones in model. Consider increasing collection max "
                               "instances (collection.max_instances).")) << m_Log.All();
    // A frame is run before looking, so that deletions which wait for its end have taken effect.
    ASSERT_TRUE(Frame(collection));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(qvGameObject::GetInstanceFromIdentifier(collection, qvGameObject::ConstructInstanceId(i)), nullptr) << i;
    // Everything was given back: a model without bones fits now.
    EXPECT_NE(SpawnInto(collection, "/model_static.goc", "/s"), nullptr);
}

TEST_F(ModelTest, a_once_animation_sends_one_animation_done_to_its_sender)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", "/m"), nullptr);
    qvMessage::URL listener;
    qvMessage::ResetURL(&listener);
    // The test owns this socket and no collection dispatches it, so what arrives stays there until
    // the test reads it.
    ASSERT_EQ(qvMessage::NewSocket("model_listener", &listener.m_Socket), qvMessage::RESULT_OK);

    struct Case
    {
        const char* m_Animation;
        uint32_t    m_Playback;
        // How many completion messages must have reached the listener after the steps.
        uint32_t    m_Messages;
    };
    const Case cases[] = {
        {"wave", qvRig::PLAYBACK_ONCE_FORWARD, 1},
        {"wave", qvRig::PLAYBACK_LOOP_FORWARD, 0},
        // An animation the set lacks: nothing happens, nothing is logged.
        {"missing", qvRig::PLAYBACK_ONCE_FORWARD, 0},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        qvModelQDF::ModelPlayAnimation play = Play(c.m_Animation, c.m_Playback);
        // The completion message goes back to whoever sent the play message, so the sender given
        // here decides where it arrives.
        PostFrom(collection, "/m", listener, qvModelQDF::ModelPlayAnimation::m_QDFDescriptor, &play, sizeof(play));
        // Six steps of 0.4 make 2.4 seconds, enough for the once playback to reach its end. The
        // looping case runs just as long and must stay silent, and stepping on after the end must
        // not send a second message.
        for (int frame = 0; frame < 6; ++frame)
            ASSERT_TRUE(Step(collection, 0.4f));
        Received received;
        // Empties the socket, so that a message of one case is not counted in the next.
        qvMessage::Dispatch(listener.m_Socket, CollectDone, &received);
        ASSERT_EQ(received.m_Decoded.size(), c.m_Messages) << c.m_Animation << " " << c.m_Playback;
        if (c.m_Messages)
        {
            std::ostringstream expected;
            // Protobuf text form: the 64-bit hash is printed as a decimal number and the playback
            // as the number of PLAYBACK_ONCE_FORWARD.
            expected << "animation_id: " << qvHashString64("wave") << "\nplayback: 1\n";
            EXPECT_EQ(received.m_Decoded[0], expected.str());
        }
        EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_ERROR).size(), 0u) << m_Log.All();
    }
    qvMessage::DeleteSocket(listener.m_Socket);
}

TEST_F(ModelTest, keyframe_events_of_the_rig_log_an_unknown_event)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", "/m"), nullptr);
    qvModelQDF::ModelPlayAnimation play = Play("beat", qvRig::PLAYBACK_LOOP_FORWARD);
    PostTo(collection, "/m", "model", qvModelQDF::ModelPlayAnimation::m_QDFDescriptor, &play, sizeof(play));
    // The first step delivers the play message and starts the animation. The log is cleared after
    // it, so the count below covers what the longer second step logs when it passes the event's
    // key.
    ASSERT_TRUE(Step(collection, 0.1f));
    m_Log.Clear();
    ASSERT_TRUE(Step(collection, 0.3f));
    EXPECT_EQ(m_Log.Count("Unknown rig event received (1)."), 1u) << m_Log.All();
}

TEST_F(ModelTest, properties_refuse_what_the_rig_cannot_take)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", "/m"), nullptr);
    struct Case
    {
        const char*                  m_Property;
        qvGameObject::PropertyVar    m_Value;
        qvGameObject::PropertyResult m_Result;
        // Left empty where no log line is checked.
        const char*                  m_Error;
    };
    // The type is judged before the value: a number for the skin is a mismatch, an unknown skin an
    // unsupported value, and the hash 0 is accepted. Cursor and playback rate are refused here
    // because no animation is playing yet. For resources, a path that does not exist is told apart
    // from an existing resource of the wrong type. A name that fits neither a property nor a
    // constant of the material is not found.
    const Case cases[] = {
        {"skin", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH, ""},
        {"skin", qvGameObject::PropertyVar(qvHashString64("other")), qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
         "Could not find skin 'other' on the model."},
        {"skin", qvGameObject::PropertyVar((qvHashId)0), qvGameObject::PROPERTY_RESULT_OK, ""},
        {"cursor", qvGameObject::PropertyVar(qvHashString64("x")), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH, ""},
        {"cursor", qvGameObject::PropertyVar(0.5), qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
         "Could not set cursor 0.500000 on the model."},
        {"playback_rate", qvGameObject::PropertyVar(2.0), qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
         "Could not set playback rate 2.000000 on the model."},
        {"material", qvGameObject::PropertyVar(qvHashString64("/none.materialc")),
         qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND, ""},
        {"texture0", qvGameObject::PropertyVar(qvHashString64("/test.materialc")),
         qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE, ""},
        {"no_such_constant", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND, ""},
    };
    // The cases share one model, so a refused value must leave nothing behind that changes a later
    // case.
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Set(collection, "/m", c.m_Property, c.m_Value), c.m_Result) << c.m_Property;
        if (c.m_Error[0])
        {
                EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Property << "\n" << m_Log.All();
        }
    }
    // With no animation the cursor reads 0 and the rate 1.
    EXPECT_EQ(Get(collection, "/m", "cursor").m_Variant.m_Number, 0.0);
    // Reading works even where writing was refused just above, and the refused values 0.5 and 2 do
    // not show.
    EXPECT_EQ(Get(collection, "/m", "playback_rate").m_Variant.m_Number, 1.0);

    // Once an animation plays they can be set.
    qvModelQDF::ModelPlayAnimation play = Play("wave", qvRig::PLAYBACK_LOOP_FORWARD);
    PostTo(collection, "/m", "model", qvModelQDF::ModelPlayAnimation::m_QDFDescriptor, &play, sizeof(play));
    // The play message waits in the collection's socket until this step; setting the cursor before
    // it would still be refused.
    ASSERT_TRUE(Step(collection));
    EXPECT_EQ(Set(collection, "/m", "cursor", qvGameObject::PropertyVar(0.5)), qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_NEAR(Get(collection, "/m", "cursor").m_Variant.m_Number, 0.5, 1e-6);
    EXPECT_EQ(Get(collection, "/m", "animation").m_Variant.m_Hash, qvHashString64("wave"));
    // Still the texture from the model file, so the refused attempt to put a material into this
    // slot changed nothing.
    EXPECT_EQ(Get(collection, "/m", "texture0").m_Variant.m_Hash, qvHashString64("/rgba4.texturec"));
}

TEST_F(ModelTest, equal_world_space_models_draw_as_one_object_until_a_constant_sets_one_apart)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", "/a"), nullptr);
    ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", "/b"), nullptr);
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    std::vector<DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Two models of six vertices each. World-space vertices are already transformed when they are
    // uploaded, so objects that share their render state need no matrix of their own and fit into
    // one draw.
    EXPECT_EQ(draws[0].m_Count, 12u);

    qvGameSystemQDF::SetConstant constant;
    // Clears the whole message, so that the value's components not set below are 0. The cast to
    // void* keeps the compiler from warning about memset on a class type.
    memset((void*)&constant, 0, sizeof(constant));
    constant.m_NameHash = qvHashString64("tint");
    constant.m_Value.m_X = 0.5f;
    PostTo(collection, "/b", "model", qvGameSystemQDF::SetConstant::m_QDFDescriptor, &constant, sizeof(constant));
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].m_Count, 6u);
    EXPECT_EQ(draws[1].m_Count, 6u);
    // Both batches share the first vertex buffer, one after the other.
    EXPECT_EQ(draws[0].m_VertexBuffer, draws[1].m_VertexBuffer);
    // One batch starts at vertex 0 and the other at 6. The sum leaves open which of the two is
    // drawn first, as the test does not depend on that order.
    EXPECT_EQ(draws[0].m_First + draws[1].m_First, 6u);

    // A constant the material lacks is an error line; resetting the one set joins them again.
    m_Log.Clear();
    constant.m_NameHash = qvHashString64("gone");
    PostTo(collection, "/b", "model", qvGameSystemQDF::SetConstant::m_QDFDescriptor, &constant, sizeof(constant));
    qvGameSystemQDF::ResetConstant reset;
    reset.m_NameHash = qvHashString64("tint");
    PostTo(collection, "/b", "model", qvModelQDF::ResetConstant::m_QDFDescriptor, &reset, sizeof(reset));
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    // The component is named by its full URL, socket, path and fragment, so that the line leads to
    // the object at fault. The failed constant must not disturb the reset handled after it.
    EXPECT_TRUE(m_Log.Contains("'models:/b#model' has no constant named 'gone'")) << m_Log.All();
    // Joining depends on equal state, so after the reset /b must compare equal to /a again, as if
    // the constant had not been set at all.
    EXPECT_EQ(Draws().size(), 1u);
}

// The last buffer takes what is left over, even past the limit, so that models are not dropped.
TEST_F(ModelTest, models_spill_into_the_next_of_sixteen_vertex_buffers_at_the_device_maximum)
{
    // Two 6-vertex models reach 10: each model takes a buffer of its own, the seventeenth
    // shares the last one with the sixteenth.
    Recording().m_MaxElementsVertices = 10;
    // Room for the 17 objects, so that the collection's limit does not interfere with the one
    // under test.
    qvGameObject::HCollection collection = NewCollection("models", 128);
    for (int i = 0; i < 17; ++i)
        ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", ("/m" + std::to_string(i)).c_str()), nullptr);
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    std::vector<DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 16u);
    std::vector<uint64_t> buffers;
    uint64_t vertices = 0;
    for (const DrawCall& draw : draws)
    {
        EXPECT_EQ(std::count(buffers.begin(), buffers.end(), draw.m_VertexBuffer), 0) << "a buffer drawn twice";
        buffers.push_back(draw.m_VertexBuffer);
        // The first model in a new buffer starts at its beginning; an offset carried over from the
        // buffer before would read the wrong vertices.
        EXPECT_EQ(draw.m_First, 0u);
        vertices += draw.m_Count;
    }
    // 17 * 6 = 102 vertices, split as fifteen draws of 6 and one of 12. The total shows that no
    // model was lost in the spill.
    EXPECT_EQ(vertices, 17u * 6u);
    EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [](const DrawCall& d) { return d.m_Count == 12; }), 1);
}

TEST_F(ModelTest, skinned_vertices_are_uploaded_as_numpy_skins_them)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    qvGameObject::HInstance instance = SpawnInto(collection, "/model_waving.goc", "/m");
    ASSERT_NE(instance, nullptr);
    // Position, rotation and scale are all set, so that applying them in the wrong order gives
    // wrong numbers. The quaternion is an eighth of a turn (45 degrees) about y.
    qvGameObject::SetPosition(instance, qvVMath::Point3(3, -1, 2));
    qvGameObject::SetRotation(instance, qvVMath::Quat(0, 0.38268343f, 0, 0.92387953f));
    qvGameObject::SetScale(instance, 2.0f);
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    std::vector<const RecordedCall*> uploads;
    for (const RecordedCall* call : Recording().Find("SetVertexBufferData"))
    {
        // Picks out the model's upload by its size, six vertices of 32 bytes; other uploads of the
        // frame do not matter here.
        if (call->m_Data.size() == 6 * 32)
            uploads.push_back(call);
    }
    ASSERT_EQ(uploads.size(), 1u);
    const float* written = (const float*)uploads[0]->m_Data.data();

    // The arm skeleton (root (0, 1, 0), arm and hand one unit along x each) with the arm turned a
    // quarter about z; each corner skinned by its weights, then moved by the object's matrix,
    // normals by the inverse transpose of it.
    std::ostringstream program;
    // Each corner names its position, texcoord and normal by index. The second one sits at (2, 1,
    // 0) and hangs wholly on the hand: skinning moves it to (1, 2, 0), the scale to (2, 4, 0), the
    // rotation to (1.414, 4, -1.414) and the position to (4.414, 3, 0.586). Its normal (1, 0, 0)
    // turns to (0, 1, 0) and is halved by the inverse transpose to (0, 0.5, 0), so the uploaded
    // normals are not brought back to unit length.
    program << "import numpy as np\n"
               "def T(x, y, z):\n"
               "    m = np.eye(4); m[:3, 3] = (x, y, z); return m\n"
               "def R(q):\n"
               "    x, y, z, w = q\n"
               "    m = np.eye(4)\n"
               "    m[:3, :3] = [[1-2*(y*y+z*z), 2*(x*y-z*w), 2*(x*z+y*w)], [2*(x*y+z*w), 1-2*(x*x+z*z), 2*(y*z-x*w)],"
               " [2*(x*z-y*w), 2*(y*z+x*w), 1-2*(x*x+y*y)]]\n"
               "    return m\n"
               "s = np.sqrt(0.5)\n"
               "bind = [T(0, 1, 0), T(1, 1, 0), T(2, 1, 0)]\n"
               "pose = [T(0, 1, 0)]\n"
               "pose.append(pose[0] @ T(1, 0, 0) @ R((0, 0, s, s)))\n"
               "pose.append(pose[1] @ T(1, 0, 0))\n"
               "skin = [pose[i] @ np.linalg.inv(bind[i]) for i in range(3)]\n"
               "positions = [(1, 1, 0), (2, 1, 0), (2, 2, 0), (1, 2, 0)]\n"
               "weights = [[(1, 1)], [(2, 1)], [(1, 0.5), (2, 0.5)], [(1, 1)]]\n"
               "normals = [(0, 0, 1), (1, 0, 0)]\n"
               "corners = [(0, 0, 0), (1, 1, 1), (2, 2, 0), (2, 2, 0), (3, 3, 1), (0, 0, 0)]\n"
               "uvs = [(0, 0), (1, 0), (1, 1), (0, 1)]\n"
               "model = T(3, -1, 2) @ R((0, 0.38268343, 0, 0.92387953)) @ np.diag([2, 2, 2, 1])\n"
               "normal_matrix = np.linalg.inv(model).T[:3, :3]\n"
               "rows = []\n"
               "for p, t, n in corners:\n"
               "    m = sum(w * skin[b] for b, w in weights[p])\n"
               "    rows += list((model @ m @ np.array(positions[p] + (1,)))[:3]) + list(uvs[t])\n"
               "    rows += list(normal_matrix @ m[:3, :3] @ np.array(normals[n]))\n"
               "got = np.array("
            << FloatList(written, 6 * 8)
            << ")\n"
               "print('same' if np.allclose(got, rows, atol=1e-5) else 'differ\\n%s\\n%s' % (got, np.array(rows)))\n";
    // The script prints both arrays when they differ, so the failed comparison shows the numbers
    // and not just that something was wrong.
    EXPECT_EQ(qvModelTest::Python(program.str()), "same\n");
}

TEST_F(ModelTest, a_static_model_is_drawn_at_the_world_matrix_numpy_composes)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    // Cleared before the spawn, because the vertex buffer is created while the model loads and is
    // not uploaded again when it is drawn.
    Recording().Clear();
    qvGameObject::HInstance instance = SpawnInto(collection, "/model_placed.goc", "/m");
    ASSERT_NE(instance, nullptr);
    std::vector<const RecordedCall*> created = Recording().Find("NewVertexBuffer");
    ASSERT_FALSE(created.empty());
    // A copy, not a pointer: the Clear() below drops the recorded calls and their data with them.
    std::vector<uint8_t> vertices = created.back()->m_Data;
    ASSERT_EQ(vertices.size(), 4u * 32u);
    qvGameObject::SetPosition(instance, qvVMath::Point3(1, 2, 3));
    // Different factors per axis, so that a scale applied before the component's own rotation
    // would not give the same result as one applied after it.
    qvGameObject::SetScale(instance, qvVMath::Vector3(1, 2, 1));
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    std::vector<DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].m_Name, "DrawElements");
    EXPECT_EQ(draws[0].m_Count, 6u);
    std::vector<const RecordedCall*> worlds = Recording().Find("SetConstantM4");
    // One model, one matrix. The vertices stay in local space, so this matrix is what places them.
    ASSERT_EQ(worlds.size(), 1u);

    // Each corner of the quad where the draw puts it, against the object's matrix times the
    // component's place (0, 0, 2), turned a quarter about y.
    std::ostringstream program;
    // The 16 floats come column by column, while numpy fills rows, hence the transpose after
    // reshape. For the corner (1, 1, 0) the quarter turn gives (0, 1, -1), the component's offset
    // (0, 1, 1), the object's scale (0, 2, 1) and its position (1, 4, 4). The expected side works
    // on row vectors, which is why it multiplies by rot.T from the right.
    program << "import numpy as np\n"
               "world = np.array("
            << FloatList(worlds[0]->m_Floats.data(), 16)
            << ").reshape(4, 4).T\n"
               "v = np.array("
            << FloatList((const float*)vertices.data(), 32)
            << ").reshape(4, 8)\n"
               "got = (world @ np.c_[v[:, :3], np.ones(4)].T).T[:, :3]\n"
               "s = np.sqrt(0.5)\n"
               "rot = np.array([[0, 0, 1], [0, 1, 0], [-1, 0, 0]], dtype=float)\n"
               "quad = np.array([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], dtype=float)\n"
               "local = quad @ rot.T + (0, 0, 2)\n"
               "want = local * (1, 2, 1) + (1, 2, 3)\n"
               "print('same' if np.allclose(got, want, atol=1e-5) else 'differ\\n%s\\n%s' % (got, want))\n";
    EXPECT_EQ(qvModelTest::Python(program.str()), "same\n");
}

TEST_F(ModelTest, a_model_reload_that_cannot_make_the_rig_instance_stops_drawing_it)
{
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_skinned.goc", "/m"), nullptr);
    ASSERT_TRUE(Step(collection));
    // A skeleton of one bone no longer fits the animation's track of the arm: the scene does not
    // hold together, the component keeps no rig instance and draws nothing.
    m_Log.Clear();
    ASSERT_EQ(ReloadAs("model_single.skeletonc", "/model_arm.skeletonc"), qvResource::RESULT_OK);
    // Looked for before the next step: the component has to react while the reload runs, as its
    // rig instance was built on the old skeleton.
    EXPECT_TRUE(m_Log.Contains("Failed to create a rig instance needed by model: 1.")) << m_Log.All();
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    EXPECT_EQ(Draws().size(), 0u);
    // Without a rig instance the setter must refuse, with the same result as for a model that has
    // no animation playing, and not reach for the instance.
    EXPECT_EQ(Set(collection, "/m", "cursor", qvGameObject::PropertyVar(0.5)),
              qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE);
    // The skeleton back: it is made again and drawn.
    ASSERT_EQ(ReloadAs("model_arm.skeletonc", "/model_arm.skeletonc"), qvResource::RESULT_OK);
    Recording().Clear();
    ASSERT_TRUE(Step(collection));
    // Nothing is posted or spawned in between, so the reload by itself has to bring the model
    // back.
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(ModelTest, model_and_mesh_nodes_report_whether_they_are_enabled)
{
    Put({"mesh_tri.bufferc", "mesh_local_tri.meshc", "mesh_local.goc"});
    qvGameObject::HCollection collection = NewCollection("models", 64);
    ASSERT_NE(SpawnInto(collection, "/model_static.goc", "/model"), nullptr);
    ASSERT_NE(SpawnInto(collection, "/mesh_local.goc", "/mesh"), nullptr);
    struct Case
    {
        const char* m_Id;
        const char* m_Component;
        bool        m_Disable;
    };
    // The cases share their two objects and a disabled component stays disabled, so the enabled
    // case of each has to come before the disabled one.
    const Case cases[] = {{"/model", "model", false}, {"/model", "model", true}, {"/mesh", "mesh", false}, {"/mesh", "mesh", true}};
    for (const Case& c : cases)
    {
        if (c.m_Disable)
        {
            PostTo(collection, c.m_Id, c.m_Component, qvGameObjectQDF::Disable::m_QDFDescriptor);
            // The message is handled when the collection runs, so the state is read after a frame.
            ASSERT_TRUE(Frame(collection));
        }
        qvGameObject::HInstance instance = Instance(collection, c.m_Id);
        uint32_t type_index = 0;
        uintptr_t user_data = 0;
        // The user data is how the component type finds its own instance again; the type index
        // leads to the functions that can read it.
        ASSERT_EQ(qvGameObject::GetComponentUserData(instance, qvHashString64(c.m_Component), &type_index, &user_data),
                  qvGameObject::RESULT_OK);
        qvGameObject::SceneNode node;
        // The node is filled in by hand in place of a walk through the scene, so the members not
        // set below must be 0.
        memset((void*)&node, 0, sizeof(node));
        node.m_Type = qvGameObject::SCENE_NODE_TYPE_COMPONENT;
        node.m_Collection = collection;
        node.m_Instance = instance;
        node.m_ComponentType = qvGameObject::GetComponentType(m_Register, type_index);
        node.m_Component = user_data;
        qvGameObject::SceneNodePropertyIterator it;
        // This call just prepares the iterator. m_Property holds a value once m_FnIterateNext has
        // returned true.
        node.m_ComponentType->m_IterProperties(&it, &node);
        ASSERT_TRUE(it.m_FnIterateNext(&it)) << c.m_Id;
        EXPECT_EQ(it.m_Property.m_NameHash, qvHashString64("enabled"));
        EXPECT_EQ(it.m_Property.m_Type, qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN);
        EXPECT_EQ(it.m_Property.m_Value.m_Bool, !c.m_Disable) << c.m_Id;
        // "enabled" is the one property reported; a second call has to end the iteration.
        EXPECT_FALSE(it.m_FnIterateNext(&it));
    }
}
