// The "bufferc" and "meshc" resources on the recording adapter: values copied and narrowed into
// their streams, streams of unequal length, the messages refused, recreates that continue the
// content version or keep the old buffer, the vertex declaration of a buffer's layout, meshes that
// cannot declare their buffer, and mesh reloads.

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/wire.h>

#include "gamesys_test_util.h"
#include "model_test_util.h"
#include "resources/res_buffer.h"
#include "resources/res_mesh.h"

using namespace qvGameSystemTest;
using qvGraphicsTest::RecordedCall;

namespace
{
    // Loads buffer and mesh resources from fixtures or handmade bytes and checks what the engine
    // made of them. LoadBuffer and LoadMesh put fixtures in the test's directory and load one by
    // its path, while PutBytes writes raw message bytes there, so a test can offer a message no
    // fixture holds. Results are read either from the resource and its buffer, through Values and
    // Version, or from the graphics calls kept by Recording(). A reload changes a resource in
    // place, so pointers from Load stay in use across it while the handles inside may change.
    class BufferResourceTest : public qvModelTest::ModelTest
    {
    protected:
        qvGameSystem::BufferResource* LoadBuffer(const std::string& fixture)
        {
            // Fixture names go to Put without a slash, but the resource path starts with one.
            Put({fixture});
            return (qvGameSystem::BufferResource*)Load("/" + fixture);
        }

        void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes)
        {
            // The path must bring its own leading slash, since it is appended directly to the
            // directory.
            qvTest::WriteFile(m_Dir + path, bytes);
        }

        // The values of a stream, element by element, as doubles.
        static std::vector<double> Values(qvBuffer::HBuffer buffer, const char* name)
        {
            void* data = 0;
            uint32_t count = 0, components = 0, stride = 0;
            qvBuffer::ValueType type;
            // EXPECT and not ASSERT, because the fatal form only compiles in functions returning
            // void.
            EXPECT_EQ(qvBuffer::GetStream(buffer, qvHashString64(name), &data, &count, &components, &stride),
                      qvBuffer::RESULT_OK);
            // The type comes from a second call, as GetStream reports only the data, the count and
            // the layout.
            qvBuffer::GetStreamType(buffer, qvHashString64(name), &type, &components);
            std::vector<double> values;
            for (uint32_t e = 0; e < count; ++e)
            {
                for (uint32_t c = 0; c < components; ++c)
                {
                    // The stride counts values of the stream's type, not bytes, since the index is
                    // applied to a typed pointer. With three position floats and two texcoord
                    // floats per element the stride is 5, so component 1 of element 2 is float 2 *
                    // 5 + 1 = 11.
                    size_t i = (size_t)e * stride + c;
                    switch (type)
                    {
                        case qvBuffer::VALUE_TYPE_UINT8: values.push_back(((uint8_t*)data)[i]); break;
                        case qvBuffer::VALUE_TYPE_UINT16: values.push_back(((uint16_t*)data)[i]); break;
                        case qvBuffer::VALUE_TYPE_UINT32: values.push_back(((uint32_t*)data)[i]); break;
                        // A double holds integers exactly only up to 2^53, so larger 64-bit values
                        // are compared after rounding.
                        case qvBuffer::VALUE_TYPE_UINT64: values.push_back((double)((uint64_t*)data)[i]); break;
                        case qvBuffer::VALUE_TYPE_INT8: values.push_back(((int8_t*)data)[i]); break;
                        case qvBuffer::VALUE_TYPE_INT16: values.push_back(((int16_t*)data)[i]); break;
                        case qvBuffer::VALUE_TYPE_INT32: values.push_back(((int32_t*)data)[i]); break;
                        case qvBuffer::VALUE_TYPE_INT64: values.push_back((double)((int64_t*)data)[i]); break;
                        // Every type without a case above is read as a 32-bit float, so a new
                        // integer type needs its own case.
                        default: values.push_back(((float*)data)[i]); break;
                    }
                }
            }
            return values;
        }

        static uint32_t Version(qvBuffer::HBuffer buffer)
        {
            uint32_t version = 0;
            qvBuffer::GetContentVersion(buffer, &version);
            return version;
        }

        qvGameSystem::MeshResource* LoadMesh(const std::string& fixture)
        {
            // Both buffers, both materials and the texture are put down whichever mesh is asked
            // for, so the fixture finds what it names without a list per mesh.
            PutShaders();
            Put({"test.materialc", "mesh_local.materialc", "rgba4.texturec", "mesh_tri.bufferc", "mesh_wide.bufferc",
                 fixture});
            return (qvGameSystem::MeshResource*)Load("/" + fixture);
        }
    };

    // A stream_desc as wire bytes: name 1, value_type 2, value_count 3, f 8 (one float each).
    qvTest::Wire Stream(uint64_t value_type, uint64_t value_count, uint32_t floats)
    {
        qvTest::Wire stream;
        stream.String(1, "position").Field(2, value_type).Field(3, value_count);
        // Wire type 5 is a fixed 32-bit value. Each float carries its own tag, the unpacked form
        // of a repeated field, so three floats with a value_count of 3 make one element.
        for (uint32_t i = 0; i < floats; ++i)
            stream.Tag(8, 5).Raw({0, 0, 0x80, 0x3f});
        return stream;
    }
}

// The longest stream sets the element count: twelve position values at three per element give 4.
// At two per element texcoord0 then needs eight values but has six, so the last two read as zero
// and each logs one error.
TEST_F(BufferResourceTest, streams_of_unequal_length_get_zeros_and_an_error_per_missing_value)
{
    qvGameSystem::BufferResource* resource = LoadBuffer("mesh_uneven.bufferc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->m_ElementCount, 4u);
    uint32_t count = 0;
    qvBuffer::GetCount(resource->m_Buffer, &count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Values(resource->m_Buffer, "position"),
              (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Values(resource->m_Buffer, "texcoord0"), (std::vector<double>{0.5, 0.25, 1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(m_Log.Count("Trying to get stream data outside of input QDF array."), 2u) << m_Log.All();
    // The hash covers the path as the factory knows it, leading slash included.
    EXPECT_EQ(resource->m_NameHash, qvHashString64("/mesh_uneven.bufferc"));
}

TEST_F(BufferResourceTest, values_are_narrowed_to_the_width_of_their_stream)
{
    for (const qvModelTest::ConversionCase& c : qvModelTest::ConversionCases())
    {
        // Cases with an empty field name are left to the script test, which runs the whole
        // conversion table.
        if (c.m_Field[0] == 0)
            continue;
        std::string text = std::string("streams { name: \"v\" value_type: ") + qvBuffer::GetValueTypeString(c.m_Type) +
                           " value_count: 1 " + c.m_Field + ": " + c.m_Literal + " }";
        // The type and the literal go into the file name so that each case loads a resource of its
        // own and is not answered by one loaded before.
        std::string path = std::string("/case_") + qvBuffer::GetValueTypeString(c.m_Type) + "_" + c.m_Literal + ".bufferc";
        // The bytes come from protoc and not from the engine's own code, so an error in the
        // engine's reading cannot cancel itself out.
        PutBytes(path, qvModelTest::ProtocEncode(text, "buffer.buffer_desc", "gamesys/proto/buffer.proto"));
        qvGameSystem::BufferResource* resource = (qvGameSystem::BufferResource*)Load(path);
        ASSERT_NE(resource, nullptr) << text;
        EXPECT_EQ(Values(resource->m_Buffer, "v"), std::vector<double>{c.m_Stored}) << text;
    }
}

// Such a message is a valid resource and not a failure, so code that uses a buffer resource must
// be ready for a zero handle.
TEST_F(BufferResourceTest, a_message_without_streams_has_no_buffer_and_no_elements)
{
    qvGameSystem::BufferResource* resource = LoadBuffer("mesh_empty.bufferc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->m_Buffer, 0u);
    EXPECT_EQ(resource->m_ElementCount, 0u);
}

TEST_F(BufferResourceTest, broken_messages_do_not_load)
{
    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Bytes;
        qvResource::Result   m_Result;
        const char*          m_Error;
    };
    // The error for 256 components names the full number, so the count is checked before it is cut
    // to eight bits, where it would become 0. Value type 9 is one past the last type,
    // VALUE_TYPE_FLOAT32 with the number 8.
    const Case cases[] = {
        {"zero components", qvTest::Wire().Message(1, Stream(8, 0, 3)).m_Bytes, qvResource::RESULT_INVALID_DATA,
         "has 0 components per element"},
        {"256 components", qvTest::Wire().Message(1, Stream(8, 256, 3)).m_Bytes, qvResource::RESULT_INVALID_DATA,
         "has 256 components per element"},
        {"value type 9", qvTest::Wire().Message(1, Stream(9, 3, 3)).m_Bytes, qvResource::RESULT_INVALID_DATA,
         "Could not build stream data of unknown type."},
        {"no bytes of a message", {0x0a, 0x7f, 0x01}, qvResource::RESULT_QDF_ERROR, "could not be loaded"},
    };
    for (const Case& c : cases)
    {
        // Without the clear, a message logged by an earlier case could satisfy this one.
        m_Log.Clear();
        std::string path = std::string("/") + c.m_Name + ".bufferc";
        PutBytes(path, c.m_Bytes);
        EXPECT_EQ(TryLoad(path), c.m_Result) << c.m_Name;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Name << "\n" << m_Log.All();
    }
}

TEST_F(BufferResourceTest, a_recreated_buffer_continues_the_content_version_of_the_one_it_replaces)
{
    qvGameSystem::BufferResource* resource = LoadBuffer("mesh_tri.bufferc");
    ASSERT_NE(resource, nullptr);
    qvBuffer::HBuffer first = resource->m_Buffer;
    // The versions run 0 on loading, 1 after the single update and 2 after the recreate. Starting
    // again at 0 would let a user that remembers the old number miss the change.
    EXPECT_EQ(Version(first), 0u);
    // A script wrote into it once.
    qvBuffer::UpdateContentVersion(first);
    ASSERT_EQ(ReloadAs("mesh_quad.bufferc", "/mesh_tri.bufferc"), qvResource::RESULT_OK);
    EXPECT_NE(resource->m_Buffer, first);
    // The recreate destroys the old buffer, so a handle copied out of the resource must not be
    // used after a reload.
    EXPECT_FALSE(qvBuffer::IsBufferValid(first));
    EXPECT_EQ(Version(resource->m_Buffer), 2u);
    EXPECT_EQ(resource->m_Version, 2u);
    EXPECT_EQ(resource->m_ElementCount, 6u);
    EXPECT_EQ(Values(resource->m_Buffer, "color")[2], 0.0);

    // A reload that fails keeps the buffer as it was.
    qvBuffer::HBuffer second = resource->m_Buffer;
    // Zero components per element are refused, as in the broken messages above, this time while a
    // good buffer is in place.
    PutBytes("/mesh_tri.bufferc", qvTest::Wire().Message(1, Stream(8, 0, 3)).m_Bytes);
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/mesh_tri.bufferc", 0), qvResource::RESULT_INVALID_DATA);
    EXPECT_EQ(resource->m_Buffer, second);
    EXPECT_EQ(resource->m_ElementCount, 6u);
    // Six elements of three components: 18 values.
    EXPECT_EQ(Values(resource->m_Buffer, "position").size(), 18u);
}

TEST_F(BufferResourceTest, the_mesh_declaration_mirrors_the_buffer_layout)
{
    qvGameSystem::MeshResource* mesh = LoadMesh("mesh_local_tri.meshc");
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(mesh->m_VertexDeclaration, nullptr);
    // Three position floats take 12 bytes and two texcoord floats 8, which gives the stride of 20.
    // The second stream therefore starts at offset 12, and three elements fill a vertex buffer of
    // 60 bytes.
    EXPECT_EQ(mesh->m_Stride, 20u);
    EXPECT_EQ(mesh->m_ElementCount, 3u);
    EXPECT_EQ(mesh->m_PrimitiveType, (uint32_t)qvGraphics::PRIMITIVE_LINES);
    // The recording is searched before the second mesh is loaded, as that mesh's own calls would
    // add to the counts.
    std::vector<const RecordedCall*> declarations = Recording().Find("NewVertexDeclarationStride");
    ASSERT_EQ(declarations.size(), 1u);
    EXPECT_EQ(declarations[0]->m_Args[1], 2u);
    EXPECT_EQ(declarations[0]->m_Args[2], 20u);
    std::vector<const RecordedCall*> offsets = Recording().Find("SetStreamOffset");
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[1]->m_Args[1], 1u);
    EXPECT_EQ(offsets[1]->m_Args[2], 12u);
    std::vector<const RecordedCall*> names = Recording().Find("NewVertexDeclaration");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0]->m_Text, "position,texcoord0");
    std::vector<const RecordedCall*> buffers = Recording().Find("NewVertexBuffer");
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0]->m_Args[1], 60u);
    EXPECT_EQ(buffers[0]->m_Data.size(), 60u);

    // Without a primitive type the mesh draws triangles.
    qvGameSystem::MeshResource* world = LoadMesh("mesh_world_tri.meshc");
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->m_PrimitiveType, (uint32_t)qvGraphics::PRIMITIVE_TRIANGLES);
    EXPECT_EQ(world->m_PositionStreamId, qvHashString64("position"));
    EXPECT_EQ(world->m_PositionStreamType, qvBuffer::VALUE_TYPE_FLOAT32);
    // A zero id stands for a normal stream the mesh does not have.
    EXPECT_EQ(world->m_NormalStreamId, 0u);
}

// The buffer itself may hold 64-bit streams, but a vertex declaration cannot express them. The
// mesh still loads, so whoever draws it must check for a null declaration and a zero vertex
// buffer.
TEST_F(BufferResourceTest, a_mesh_whose_buffer_has_a_64_bit_stream_loads_without_declaration)
{
    qvGameSystem::MeshResource* mesh = LoadMesh("mesh_wide.meshc");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->m_VertexDeclaration, nullptr);
    EXPECT_EQ(mesh->m_VertexBuffer, 0u);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Value type for stream id is not supported.")) << m_Log.All();
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not create vertex declaration from buffer resource."));
}

TEST_F(BufferResourceTest, a_mesh_with_an_unknown_primitive_type_does_not_load)
{
    PutShaders();
    Put({"mesh_local.materialc", "mesh_tri.bufferc"});
    for (uint64_t primitive : {0, 2, 3, 6})
    {
        // Fields 1, 2 and 4 are the material, the vertices and the primitive type. The first two
        // are valid, which leaves the primitive type as the only reason to refuse.
        std::vector<uint8_t> bytes =
            qvTest::Wire().String(1, "/mesh_local.materialc").String(2, "/mesh_tri.bufferc").Field(4, primitive).m_Bytes;
        // All passes write the same file; a refused mesh is not kept, so the next pass reads the
        // new bytes.
        PutBytes("/odd.meshc", bytes);
        EXPECT_EQ(TryLoad("/odd.meshc"), qvResource::RESULT_FORMAT_ERROR) << primitive;
    }
    // Nothing it got stays referenced.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_tri.bufferc")), 0u);
}

TEST_F(BufferResourceTest, a_mesh_naming_a_resource_of_another_type_does_not_load)
{
    PutShaders();
    Put({"mesh_local.materialc", "mesh_tri.bufferc", "rgba4.texturec"});
    struct Case
    {
        const char* m_Material;
        const char* m_Vertices;
        const char* m_Texture;
        const char* m_Error;
    };
    // Each case misplaces one resource and keeps the other references valid. In the last one the
    // material and the vertices are right, so the failure comes from the texture alone.
    const Case cases[] = {
        {"/rgba4.texturec", "/mesh_tri.bufferc", "",
         "/rgba4.texturec is a texturec resource where the material of /odd.meshc expects a materialc"},
        {"/mesh_local.materialc", "/rgba4.texturec", "",
         "/rgba4.texturec is a texturec resource where the vertices of /odd.meshc expects a bufferc"},
        {"/mesh_local.materialc", "/mesh_tri.bufferc", "/mesh_tri.bufferc",
         "/mesh_tri.bufferc is a bufferc resource where the textures of /odd.meshc expects a texturec"},
    };
    for (const Case& c : cases)
    {
        qvTest::Wire wire;
        wire.String(1, c.m_Material).String(2, c.m_Vertices);
        // An empty texture leaves field 3 out of the message, rather than naming a resource with
        // an empty path.
        if (c.m_Texture[0])
            wire.String(3, c.m_Texture);
        PutBytes("/odd.meshc", wire.m_Bytes);
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/odd.meshc"), qvResource::RESULT_INVALID_FILE_EXTENSION)
            << c.m_Material << " " << c.m_Vertices;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << m_Log.All();
    }
    // Checked after all cases, so a reference leaked by any of them shows here.
    for (const char* path : {"/mesh_local.materialc", "/mesh_tri.bufferc", "/rgba4.texturec"})
        EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64(path)), 0u) << path;
}

TEST_F(BufferResourceTest, a_mesh_reload_naming_a_missing_texture_keeps_the_old_mesh)
{
    qvGameSystem::MeshResource* mesh = LoadMesh("mesh_local_tri.meshc");
    ASSERT_NE(mesh, nullptr);
    // A plain copy of the struct, used only to compare pointers and handles. It owns nothing and
    // must not be released.
    qvGameSystem::MeshResource before = *mesh;
    EXPECT_EQ(ReloadAs("mesh_missing_texture.meshc", "/mesh_local_tri.meshc"), qvResource::RESULT_RESOURCE_NOT_FOUND);
    EXPECT_EQ(mesh->m_Material, before.m_Material);
    EXPECT_EQ(mesh->m_BufferResource, before.m_BufferResource);
    EXPECT_EQ(mesh->m_VertexDeclaration, before.m_VertexDeclaration);
    EXPECT_EQ(mesh->m_VertexBuffer, before.m_VertexBuffer);
    EXPECT_EQ(mesh->m_MeshDesc, before.m_MeshDesc);
    // Every reference the failed reload took was given back.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_tri.bufferc")), 1u);
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_local.materialc")), 1u);
}

TEST_F(BufferResourceTest, a_mesh_follows_its_buffer_when_the_buffer_is_reloaded)
{
    qvGameSystem::MeshResource* mesh = LoadMesh("mesh_local_tri.meshc");
    ASSERT_NE(mesh, nullptr);
    // Drops the calls of the first load, so the counts below belong to the reload alone.
    Recording().Clear();
    ASSERT_EQ(ReloadAs("mesh_quad.bufferc", "/mesh_tri.bufferc"), qvResource::RESULT_OK);
    // The mesh file was not touched. Its element count, stride and declaration change because the
    // buffer it refers to did, with no call on the mesh in between.
    EXPECT_EQ(mesh->m_ElementCount, 6u);
    EXPECT_EQ(mesh->m_Stride, 16u);
    // Equal versions mean the mesh has caught up with its buffer.
    EXPECT_EQ(mesh->m_BufferVersion, mesh->m_BufferResource->m_Version);
    std::vector<const RecordedCall*> names = Recording().Find("NewVertexDeclaration");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0]->m_Text, "position,color");
    // One deletion for the one declaration made: the old graphics objects are replaced and do not
    // pile up.
    EXPECT_EQ(Recording().Count("DeleteVertexDeclaration"), 1u);
    EXPECT_EQ(Recording().Count("DeleteVertexBuffer"), 1u);
}
