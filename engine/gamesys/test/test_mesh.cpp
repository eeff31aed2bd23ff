// The mesh component on the recording adapter: local-space meshes sharing one uploaded vertex
// buffer per buffer resource, uploads that follow the content version, world-space batches whose
// streams are transformed as numpy transforms them, streams that cannot be, material swaps between
// the two spaces, the "vertices" property, and meshes without a declaration.

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>

#include "gamesys_test_util.h"
#include "model_test_util.h"
#include "resources/res_buffer.h"

using namespace qvGameSystemTest;
using qvGraphicsTest::RecordedCall;

namespace
{
    // One recorded draw, joined with the vertex buffer that was enabled when it was issued. The
    // fields are 64-bit because the recorder keeps its arguments that way.
    struct DrawCall
    {
        uint64_t m_Primitive;
        uint64_t m_First;
        uint64_t m_Count;
        uint64_t m_VertexBuffer;
    };

    class MeshTest : public qvModelTest::ModelTest
    {
    protected:
        void SetUp() override
        {
            ModelTest::SetUp();
            // A fatal failure in the base SetUp only returns from that function, so it has to be
            // looked for here before its results are used.
            if (HasFatalFailure())
                return;
            PutShaders();
            // Put only makes the files available under their names; the loop below then loads
            // those that a test names in a property or counts references of.
            Put({"test.materialc", "mesh_local.materialc", "rgba4.texturec", "mesh_tri.bufferc", "mesh_quad.bufferc",
                 "mesh_wide.bufferc", "mesh_world_tri.meshc", "mesh_local_tri.meshc", "mesh_wide.meshc",
                 "mesh_world.goc", "mesh_local.goc", "mesh_wide.goc"});
            // The materials and buffers the properties name must be loaded.
            for (const char* path : {"/test.materialc", "/mesh_local.materialc", "/mesh_quad.bufferc", "/mesh_wide.bufferc",
                                     "/mesh_world_tri.meshc", "/mesh_local_tri.meshc", "/mesh_wide.meshc"})
                Load(path);
            m_Collection = NewCollection("meshes", 64);
            // Drops the calls made while loading, so that each test counts from its own first
            // spawn.
            Recording().Clear();
        }

        // The draws of one frame, with the vertex buffer each was drawn from.
        std::vector<DrawCall> Draws()
        {
            std::vector<DrawCall> draws;
            // The Draw call does not name its vertex buffer, so the last one enabled is carried
            // along. A draw with no enable before it would show 0.
            uint64_t vertex_buffer = 0;
            for (const RecordedCall& call : Recording().m_Calls)
            {
                if (call.m_Name == "EnableVertexDeclarationProgram")
                    vertex_buffer = call.m_Args[2];
                else if (call.m_Name == "Draw")
                    draws.push_back({call.m_Args[1], call.m_Args[2], call.m_Args[3], vertex_buffer});
            }
            return draws;
        }

        // The usage tells two kinds of upload apart. STREAM_DRAW is the first fill, made when a
        // local mesh acquires the shared buffer at spawn or in a material swap. STATIC_DRAW is
        // what a frame uploads: a shared buffer whose content version moved, or a world-space
        // batch. The pointers lead into the recording, so they must not be used after
        // Recording().Clear().
        std::vector<const RecordedCall*> Uploads(qvGraphics::BufferUsage usage)
        {
            std::vector<const RecordedCall*> uploads;
            for (const RecordedCall* call : Recording().Find("SetVertexBufferData"))
            {
                if (call->m_Args[2] == (uint64_t)usage)
                    uploads.push_back(call);
            }
            return uploads;
        }

        // Sets a property of the component whose id is "mesh", the id used by the game objects
        // here. The value goes in as a hash, so this cannot test a value of another type.
        qvGameObject::PropertyResult SetProperty(const char* id, const char* property, qvHashId value)
        {
            return qvGameObject::SetProperty(Instance(m_Collection, id), qvHashString64("mesh"), qvHashString64(property),
                                             qvGameObject::PropertyOptions(), qvGameObject::PropertyVar(value));
        }

        // Null when no such resource is loaded. The pointer is borrowed and released by nobody
        // here, so it holds only while something else keeps the resource loaded.
        qvGameSystem::BufferResource* BufferOf(const char* path)
        {
            qvResource::ResourceDescriptor* descriptor = qvResource::FindDescriptorByHash(m_Factory, qvHashString64(path));
            return descriptor ? (qvGameSystem::BufferResource*)descriptor->m_Resource : 0;
        }

        qvGameObject::HCollection m_Collection = 0;
    };
}

TEST_F(MeshTest, local_meshes_of_one_buffer_share_a_vertex_buffer_uploaded_once_per_change)
{
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_local.goc", "/a"), nullptr);
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_local.goc", "/b"), nullptr);
    // The first one made the shared buffer and uploaded the triangle's 60 bytes; the second shares it.
    EXPECT_EQ(Recording().Count("NewVertexBuffer"), 1u);
    // Counted before any frame was run: the upload belongs to the spawn, not to the first draw.
    ASSERT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STREAM_DRAW).size(), 1u);
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STREAM_DRAW)[0]->m_Data.size(), 60u);

    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    std::vector<DrawCall> draws = Draws();
    // Sharing the vertex buffer does not merge the meshes: each one is still drawn on its own.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].m_VertexBuffer, draws[1].m_VertexBuffer);
    EXPECT_EQ(draws[0].m_Primitive, (uint64_t)qvGraphics::PRIMITIVE_LINES);
    EXPECT_EQ(draws[0].m_Count, 3u);
    // The content version has not moved since the spawn's upload, so the frame sends nothing.
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW).size(), 0u);

    // A script writes into the buffer: its version moves, and the shared buffer is uploaded once.
    qvGameSystem::BufferResource* buffer = BufferOf("/mesh_tri.bufferc");
    ASSERT_NE(buffer, nullptr);
    float* positions = 0;
    // Hands out a pointer into the buffer's own memory. Writing through it is not noticed by
    // itself; it takes UpdateContentVersion to make the next frame upload.
    qvBuffer::GetStream(buffer->m_Buffer, qvHashString64("position"), (void**)&positions, 0, 0, 0);
    positions[0] = 42.0f;
    qvBuffer::UpdateContentVersion(buffer->m_Buffer);
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    std::vector<const RecordedCall*> uploads = Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW);
    // One upload for two draws: the first mesh brings the shared buffer up to date, and the second
    // finds it so.
    ASSERT_EQ(uploads.size(), 1u);
    float first = 0;
    // The position stream starts the element, so the first four bytes uploaded are the x of the
    // first vertex, the value written above.
    memcpy(&first, uploads[0]->m_Data.data(), 4);
    EXPECT_EQ(first, 42.0f);
    EXPECT_EQ(Draws().size(), 2u);

    // A third frame without a change shows that the new version was remembered; otherwise each
    // frame would upload again.
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW).size(), 0u);
}

// The shared vertex buffer remembers the content version it uploaded: a buffer changed 65,536
// times between two frames (a script writing it in a loop) is not taken for the one it uploaded.
TEST_F(MeshTest, a_buffer_changed_65536_times_between_frames_is_uploaded_again)
{
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_local.goc", "/a"), nullptr);
    // This frame settles the version remembered for the buffer before the loop starts to move it.
    ASSERT_TRUE(Step(m_Collection));
    qvGameSystem::BufferResource* buffer = BufferOf("/mesh_tri.bufferc");
    ASSERT_NE(buffer, nullptr);
    float* positions = 0;
    qvBuffer::GetStream(buffer->m_Buffer, qvHashString64("position"), (void**)&positions, 0, 0, 0);
    // 65,536 is 2 to the 16th, so a version kept in 16 bits would be back at its old value after
    // the loop, and the frame would upload nothing.
    for (int i = 0; i < 65536; ++i)
    {
        positions[0] = (float)i;
        qvBuffer::UpdateContentVersion(buffer->m_Buffer);
    }
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    std::vector<const RecordedCall*> uploads = Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW);
    ASSERT_EQ(uploads.size(), 1u);
    float first = 0;
    memcpy(&first, uploads[0]->m_Data.data(), 4);
    // The value of the last round, so the upload was made from the final content. A float holds
    // whole numbers of this size exactly.
    EXPECT_EQ(first, 65535.0f);
}

TEST_F(MeshTest, the_last_local_mesh_of_a_buffer_hands_its_vertex_buffer_back_to_the_pool)
{
    qvGameObject::HInstance a = SpawnInto(m_Collection, "/mesh_local.goc", "/a");
    qvGameObject::HInstance b = SpawnInto(m_Collection, "/mesh_local.goc", "/b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Step(m_Collection));
    // Remembered as the handle to look for in the rest of the test.
    uint64_t shared = Draws()[0].m_VertexBuffer;
    qvGameObject::Delete(m_Collection, a, false);
    ASSERT_TRUE(Step(m_Collection));
    // The recording has not been cleared since the first frame, so the last draw is the one that
    // belongs to this frame. Mesh b still draws from the shared buffer although the mesh that made
    // it is gone.
    EXPECT_EQ(Draws().back().m_VertexBuffer, shared);
    qvGameObject::Delete(m_Collection, b, false);
    // The step carries out the deletion. With no local mesh left on the buffer resource, its
    // vertex buffer is free for others.
    ASSERT_TRUE(Step(m_Collection));

    // A world-space batch now takes that buffer instead of making one.
    Recording().Clear();
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_world.goc", "/w"), nullptr);
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Recording().Count("NewVertexBuffer"), 0u);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].m_VertexBuffer, shared);
    // Together with the unchanged count of new buffers, this shows reuse of the same handle and
    // not a delete followed by a create.
    EXPECT_EQ(Recording().Count("DeleteVertexBuffer"), 0u);
}

TEST_F(MeshTest, a_material_swap_between_spaces_acquires_and_releases_the_shared_buffer_once)
{
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_world.goc", "/m"), nullptr);
    ASSERT_TRUE(Step(m_Collection));
    // A world-space mesh is drawn from its batch's buffer, so it never acquires the shared one.
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STREAM_DRAW).size(), 0u);

    Recording().Clear();
    ASSERT_EQ(SetProperty("/m", "material", qvHashString64("/mesh_local.materialc")), qvGameObject::PROPERTY_RESULT_OK);
    // The upload is already there before the next frame: setting the property acquires and fills
    // the shared buffer itself.
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STREAM_DRAW).size(), 1u);
    ASSERT_TRUE(Step(m_Collection));
    std::vector<DrawCall> local = Draws();
    ASSERT_EQ(local.size(), 1u);

    // Back in world space the shared buffer goes to the pool; the batch's own buffer is the
    // one the previous world frame used, so nothing is made.
    Recording().Clear();
    ASSERT_EQ(SetProperty("/m", "material", qvHashString64("/test.materialc")), qvGameObject::PROPERTY_RESULT_OK);
    // Letting go of the shared buffer uploads nothing; the batch is filled only when the frame is
    // drawn.
    EXPECT_EQ(Recording().Count("SetVertexBufferData"), 0u);
    // Two frames, so that a second buffer made only after the first frame would show in the count
    // as well.
    ASSERT_TRUE(Step(m_Collection));
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Recording().Count("NewVertexBuffer"), 0u);

    // And local once more: acquired again, uploaded once, from a pooled buffer.
    Recording().Clear();
    ASSERT_EQ(SetProperty("/m", "material", qvHashString64("/mesh_local.materialc")), qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STREAM_DRAW).size(), 1u);
    EXPECT_EQ(Recording().Count("NewVertexBuffer"), 0u);
}

TEST_F(MeshTest, world_space_streams_are_transformed_as_numpy_transforms_them)
{
    // Per value type and component count: a position stream, a float normal stream and a byte
    // stream beside them, drawn by an object at (1, 2, 3) scaled by (2, 0.5, 1). Positions move
    // and scale, normals take the inverse transpose and no translation, the byte stream stays.
    const qvBuffer::ValueType types[] = {qvBuffer::VALUE_TYPE_INT8,  qvBuffer::VALUE_TYPE_UINT8,
                                         qvBuffer::VALUE_TYPE_INT16, qvBuffer::VALUE_TYPE_UINT16,
                                         qvBuffer::VALUE_TYPE_INT32, qvBuffer::VALUE_TYPE_UINT32,
                                         qvBuffer::VALUE_TYPE_FLOAT32};
    // Twelve numbers, three for each of the four elements, with both signs and odd values, so that
    // halving leaves fractions to cut off.
    const int inputs[] = {3, -5, 7, 100, 1, -1, 200, 9, 2, 0, -3, 11};
    int case_index = 0;
    for (qvBuffer::ValueType type : types)
    {
        // The two component counts that world space can transform; the four-component case has a
        // test of its own.
        for (uint32_t components : {2u, 3u})
        {
            const char* name = qvBuffer::GetValueTypeString(type);
            bool is_float = type == qvBuffer::VALUE_TYPE_FLOAT32;
            bool is_signed = type == qvBuffer::VALUE_TYPE_INT8 || type == qvBuffer::VALUE_TYPE_INT16 ||
                             type == qvBuffer::VALUE_TYPE_INT32;
            // The buffer description keeps its numbers in separate lists for floats, signed and
            // unsigned integers, and each stream must fill the one that fits its type.
            const char* field = is_float ? "f" : (is_signed ? "i" : "ui");
            std::ostringstream text;
            text << "streams { name: \"position\" value_type: " << name << " value_count: " << components;
            std::vector<int> values;
            for (uint32_t e = 0; e < 4; ++e)
            {
                for (uint32_t c = 0; c < components; ++c)
                {
                    // The step is 3 even for two components, so element 1 starts with 100 in both
                    // cases and the third number is just left out.
                    int v = inputs[(e * 3 + c) % 12];
                    // An unsigned list cannot hold a negative number, so -5 goes in as 5, and the
                    // same value is kept for numpy.
                    if (!is_signed && !is_float && v < 0)
                        v = -v;
                    values.push_back(v);
                    text << " " << field << ": " << v;
                }
            }
            text << " } streams { name: \"normal\" value_type: VALUE_TYPE_FLOAT32 value_count: 3";
            // The normals are (1, 1, i). They share no values, so a normal taken from the wrong
            // element shows.
            for (int i = 0; i < 4; ++i)
                text << " f: 1 f: 1 f: " << i;
            text << " } streams { name: \"tag\" value_type: VALUE_TYPE_UINT8 value_count: 1 ui: 7 ui: 8 ui: 9 ui: 10 }";

            // A name of its own for each case: under a repeated path, the resource already loaded
            // for an earlier case could be found in place of the new file.
            std::string id = "/case" + std::to_string(case_index++);
            qvTest::WriteFile(m_Dir + id + ".bufferc",
                              qvModelTest::ProtocEncode(text.str(), "buffer.buffer_desc", "gamesys/proto/buffer.proto"));
            std::string mesh = "material: \"/test.materialc\" vertices: \"" + id +
                               ".bufferc\" position_stream: \"position\" normal_stream: \"normal\"";
            qvTest::WriteFile(m_Dir + id + ".meshc", qvModelTest::ProtocEncode(mesh, "mesh.mesh_desc", "gamesys/proto/mesh.proto"));
            std::string go = "components { id: \"mesh\" component: \"" + id + ".meshc\" }";
            // The three files form a chain, from game object to mesh to buffer, and the paths
            // inside them are resource paths beginning with "/", the same id that is appended to
            // the folder here.
            qvTest::WriteFile(m_Dir + id + ".goc",
                              qvModelTest::ProtocEncode(go, "game_object.prototype_desc", "gameobject/proto/gameobject_desc.proto"));
            qvGameObject::HInstance instance = SpawnInto(m_Collection, id + ".goc", id.c_str());
            ASSERT_NE(instance, nullptr) << id;
            qvGameObject::SetPosition(instance, qvVMath::Point3(1, 2, 3));
            qvGameObject::SetScale(instance, qvVMath::Vector3(2, 0.5f, 1));
            // Cleared after the spawn, so that the single upload expected below is the frame's
            // batch.
            Recording().Clear();
            ASSERT_TRUE(Step(m_Collection));
            // Deleted right away, so that the next case's frame uploads its own batch alone. The
            // buffer resource can still be looked up just below.
            qvGameObject::Delete(m_Collection, instance, false);

            std::vector<const RecordedCall*> uploads = Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW);
            ASSERT_EQ(uploads.size(), 1u) << id;
            const std::vector<uint8_t>& bytes = uploads[0]->m_Data;
            qvGameSystem::BufferResource* buffer = BufferOf((id + ".bufferc").c_str());
            ASSERT_NE(buffer, nullptr);
            uint32_t stride = qvBuffer::GetStructSize(buffer->m_Buffer);
            // Four whole elements, each with its three streams interleaved: the batch keeps the
            // layout of the source buffer.
            ASSERT_EQ(bytes.size(), 4u * stride) << id;

            // What the bytes say, as Python list literals, and numpy's answer for the same input.
            std::ostringstream read;
            uint32_t size = qvBuffer::GetSizeForValueType(type);
            uint32_t offsets[3] = {0, 0, 0};
            // Asked of the buffer and not added up from the sizes, since the layout may hold
            // padding. The indices follow the order of declaration: position, normal, tag.
            for (uint32_t s = 0; s < 3; ++s)
                qvBuffer::GetStreamOffset(buffer->m_Buffer, s, &offsets[s]);
            read << "[";
            for (uint32_t e = 0; e < 4; ++e)
            {
                const uint8_t* element = bytes.data() + e * stride;
                for (uint32_t c = 0; c < components; ++c)
                {
                    const uint8_t* p = element + offsets[0] + c * size;
                    // A double holds each of these types exactly, and a one-byte value prints as a
                    // number from it, where int8_t would print as a character.
                    double v = 0;
                    switch (type)
                    {
                        case qvBuffer::VALUE_TYPE_INT8: v = *(const int8_t*)p; break;
                        case qvBuffer::VALUE_TYPE_UINT8: v = *(const uint8_t*)p; break;
                        // Copied rather than read through a cast pointer, since the byte vector
                        // gives no promise of alignment for the wider types.
                        case qvBuffer::VALUE_TYPE_INT16: { int16_t x; memcpy(&x, p, 2); v = x; break; }
                        case qvBuffer::VALUE_TYPE_UINT16: { uint16_t x; memcpy(&x, p, 2); v = x; break; }
                        case qvBuffer::VALUE_TYPE_INT32: { int32_t x; memcpy(&x, p, 4); v = x; break; }
                        case qvBuffer::VALUE_TYPE_UINT32: { uint32_t x; memcpy(&x, p, 4); v = x; break; }
                        default: { float x; memcpy(&x, p, 4); v = x; break; }
                    }
                    read << v << ",";
                }
                for (uint32_t c = 0; c < 3; ++c)
                {
                    float x;
                    memcpy(&x, element + offsets[1] + c * 4, 4);
                    // The stream prints six significant digits, which is enough for the small
                    // whole numbers and halves in these cases.
                    read << x << ",";
                }
                read << (int)element[offsets[2]] << ",";
            }
            read << "]";

            // Positions get a 1 in the fourth column, so the translation applies, and a missing
            // third component counts as 0. (3, -5, 7) becomes (7, -0.5, 10). Integers are cut
            // toward zero, so -0.5 gives 0, then wrapped to their width: 100 becomes 201, which as
            // int8 is 201 - 256 = -55. Normals use the inverse transpose of the 3x3 part, so (1,
            // 1, i) becomes (0.5, 2, i), left at that length.
            std::ostringstream program;
            program << "import numpy as np\n"
                    << "n = " << components << "\n"
                    << "p = np.array([" ;
            for (int v : values)
                program << v << ",";
            program << "], dtype=np.float64).reshape(4, n)\n"
                    << "dtype = np.dtype('" << (is_float ? "f4" : (is_signed ? "i" : "u") + std::to_string(size)) << "')\n"
                    << "world = np.array([[2, 0, 0, 1], [0, 0.5, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]], dtype=np.float64)\n"
                    << "h = np.zeros((4, 4)); h[:, :n] = p; h[:, 3] = 1\n"
                    << "out = (world @ h.T).T[:, :n]\n"
                    << "if dtype.kind == 'f':\n"
                    << "    pos = out.astype(np.float32).astype(np.float64)\n"
                    << "else:\n"
                    << "    bits = 8 * dtype.itemsize\n"
                    << "    pos = np.trunc(out).astype(np.int64) & ((1 << bits) - 1)\n"
                    << "    if dtype.kind == 'i':\n"
                    << "        pos = np.where(pos >= (1 << (bits - 1)), pos - (1 << bits), pos)\n"
                    << "normal = np.linalg.inv(world[:3, :3]).T @ np.array([[1, 1, i] for i in range(4)], dtype=np.float64).T\n"
                    << "rows = []\n"
                    << "for e in range(4):\n"
                    << "    rows += [float(x) for x in pos[e]] + [float(np.float32(x)) for x in normal[:, e]] + [7 + e]\n"
                    << "got = np.array(" << read.str() << ", dtype=np.float64)\n"
                    << "print('same' if np.allclose(got, np.array(rows), rtol=0, atol=1e-6) else 'differ %s %s' % (list(got), rows))\n";
            // Each row is position, normal and tag, the order in which the bytes were read out.
            // The tolerance is absolute and tiny, so integers must match exactly. On a mismatch
            // the program prints both lists, which then appear in the failure message.
            EXPECT_EQ(qvModelTest::Python(program.str()), "same\n") << name << " x" << components;
        }
    }
}

TEST_F(MeshTest, a_four_component_position_stream_is_drawn_untransformed_with_an_error_each_frame)
{
    // Twelve floats make three elements of four components.
    std::string text = "streams { name: \"position\" value_type: VALUE_TYPE_FLOAT32 value_count: 4 "
                       "f: 1 f: 2 f: 3 f: 4 f: 5 f: 6 f: 7 f: 8 f: 9 f: 10 f: 11 f: 12 }";
    qvTest::WriteFile(m_Dir + "/four.bufferc", qvModelTest::ProtocEncode(text, "buffer.buffer_desc", "gamesys/proto/buffer.proto"));
    qvTest::WriteFile(m_Dir + "/four.meshc",
                      qvModelTest::ProtocEncode("material: \"/test.materialc\" vertices: \"/four.bufferc\" "
                                                "position_stream: \"position\"",
                                                "mesh.mesh_desc", "gamesys/proto/mesh.proto"));
    qvTest::WriteFile(m_Dir + "/four.goc", qvModelTest::ProtocEncode("components { id: \"mesh\" component: \"/four.meshc\" }",
                                                                     "game_object.prototype_desc",
                                                                     "gameobject/proto/gameobject_desc.proto"));
    qvGameObject::HInstance instance = SpawnInto(m_Collection, "/four.goc", "/four");
    ASSERT_NE(instance, nullptr);
    // Moved away from the origin so that a transform would show: (1, 2, 3) would come out as (2,
    // 4, 6).
    qvGameObject::SetPosition(instance, qvVMath::Point3(1, 2, 3));
    const char* error = "Rendering mesh components in world space is only supported for streams with 3 or 2 components, "
                        "position has 4 components.";
    // Run twice with the log cleared each time, so a count of 1 in both rounds means the error
    // repeats with each frame.
    for (int frame = 0; frame < 2; ++frame)
    {
        m_Log.Clear();
        Recording().Clear();
        ASSERT_TRUE(Step(m_Collection));
        EXPECT_EQ(m_Log.Count(error), 1u) << m_Log.All();
        std::vector<const RecordedCall*> uploads = Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW);
        ASSERT_EQ(uploads.size(), 1u);
        std::vector<float> floats(12);
        // 48 bytes are the twelve floats. They equal the input, so the mesh is still drawn, only
        // without its transform.
        memcpy(floats.data(), uploads[0]->m_Data.data(), 48);
        EXPECT_EQ(floats, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    }
}

TEST_F(MeshTest, a_vertices_override_is_set_only_once_its_declaration_is_built)
{
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_local.goc", "/m"), nullptr);
    // The wide buffer has a 64-bit stream: the component keeps drawing its triangle.
    EXPECT_EQ(SetProperty("/m", "vertices", qvHashString64("/mesh_wide.bufferc")),
              qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE);
    EXPECT_TRUE(m_Log.Contains("Error while building vertex declaration from new resource.")) << m_Log.All();
    // The property is read back to show that the refused value did not replace the old one, even
    // though the resource it names exists and is loaded.
    qvGameObject::PropertyDesc desc;
    ASSERT_EQ(qvGameObject::GetProperty(Instance(m_Collection, "/m"), qvHashString64("mesh"), qvHashString64("vertices"),
                                        qvGameObject::PropertyOptions(), &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Hash, qvHashString64("/mesh_tri.bufferc"));
    // The suite's own reference and the wide mesh's: the refused value kept none.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_wide.bufferc")), 2u);
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    ASSERT_EQ(Draws().size(), 1u);
    // Still the triangle's three vertices: the refusal left the component's declaration and buffer
    // in a state it can draw with.
    EXPECT_EQ(Draws()[0].m_Count, 3u);

    // The quad buffer has a layout of its own: the component draws its six elements with it.
    Recording().Clear();
    ASSERT_EQ(SetProperty("/m", "vertices", qvHashString64("/mesh_quad.bufferc")), qvGameObject::PROPERTY_RESULT_OK);
    // The declaration is built while the property is set, before any frame, which is what lets a
    // bad layout be refused in the result.
    ASSERT_EQ(Recording().Find("NewVertexDeclaration").size(), 1u);
    EXPECT_EQ(Recording().Find("NewVertexDeclaration")[0]->m_Text, "position,color");
    ASSERT_TRUE(Step(m_Collection));
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].m_Count, 6u);
    // The same buffer again keeps the declaration.
    Recording().Clear();
    ASSERT_EQ(SetProperty("/m", "vertices", qvHashString64("/mesh_quad.bufferc")), qvGameObject::PROPERTY_RESULT_OK);
    // Neither built nor deleted: with the layout unchanged, the present declaration goes on being
    // used.
    EXPECT_EQ(Recording().Count("NewVertexDeclaration"), 0u);
    EXPECT_EQ(Recording().Count("DeleteVertexDeclaration"), 0u);
    // The reference from Load and the component's one. Setting the same buffer twice must not
    // leave a second one behind.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_quad.bufferc")), 2u);
    // A value that names nothing loaded, and one that is no hash, come back as they are.
    EXPECT_EQ(SetProperty("/m", "vertices", qvHashString64("/none.bufferc")), qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND);
    // Goes past the fixture's helper, which can only pass a hash, to hand over a number.
    EXPECT_EQ(qvGameObject::SetProperty(Instance(m_Collection, "/m"), qvHashString64("mesh"), qvHashString64("vertices"),
                                        qvGameObject::PropertyOptions(), qvGameObject::PropertyVar(1.0)),
              qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH);
}

TEST_F(MeshTest, a_mesh_without_declaration_is_not_drawn)
{
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_wide.goc", "/wide"), nullptr);
    // The second mesh proves that the frame did draw, so the missing draw is down to the first
    // mesh and not to an empty frame.
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_world.goc", "/world"), nullptr);
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    std::vector<DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Three vertices: the one draw is the triangle of the world-space mesh.
    EXPECT_EQ(draws[0].m_Count, 3u);
}

TEST_F(MeshTest, a_reloaded_override_buffer_gets_the_declaration_of_its_new_layout)
{
    Put({"mesh_tri.bufferc"});
    // The triangle under a second name, so that the override differs from the buffer the mesh
    // itself names and can be reloaded without touching it.
    PutAs("mesh_tri.bufferc", "/swap.bufferc");
    Load("/swap.bufferc");
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_local.goc", "/m"), nullptr);
    ASSERT_EQ(SetProperty("/m", "vertices", qvHashString64("/swap.bufferc")), qvGameObject::PROPERTY_RESULT_OK);
    Recording().Clear();
    // Puts the quad's content under the override's path and reloads it there. The component is not
    // told by a property call; it has to follow the reload by itself.
    ASSERT_EQ(ReloadAs("mesh_quad.bufferc", "/swap.bufferc"), qvResource::RESULT_OK);
    // Checked before the next frame: the new declaration is made during the reload, so no frame
    // draws the new bytes with the old layout.
    ASSERT_EQ(Recording().Find("NewVertexDeclaration").size(), 1u);
    EXPECT_EQ(Recording().Find("NewVertexDeclaration")[0]->m_Text, "position,color");
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].m_Count, 6u);
    // The shared buffer was uploaded again: the reload moved the version on.
    ASSERT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW).size(), 1u);
    // 96 bytes are six elements of 16 bytes, where the triangle had three of 20. The stride
    // changed along with the count, so the old declaration would have read the wrong bytes.
    EXPECT_EQ(Uploads(qvGraphics::BUFFER_USAGE_STATIC_DRAW)[0]->m_Data.size(), 96u);
}
