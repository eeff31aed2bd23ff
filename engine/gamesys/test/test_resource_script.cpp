// The resource Lua module on LuaJIT (liveupdate aside): replacing resources by bytes, reading
// files into buffers, buffer resources handed to scripts and replaced from them (with the meshes
// drawing them following), texture replacement and its checks, text metrics of a font resource,
// and the errors of every function.

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <render/font_renderer.h>

#include "gamesys_test_util.h"
#include "model_test_util.h"
#include "resources/res_buffer.h"

using namespace qvGameSystemTest;
using qvGraphicsTest::RecordedCall;

namespace
{
    // Drives the resource functions by running short Lua chunks and comparing their answer with
    // the state on the C++ side. Run gives back the values a chunk leaves in the global events,
    // joined by "|", or the error text when the chunk fails. The fixture loads four resources
    // beforehand, because the replacing functions work on what is already loaded, and registers a
    // small type of its own whose resources cannot be replaced. Results are then checked through
    // the live buffer resource, the factory's reference counts, the log and the graphics calls the
    // recording adapter kept.
    qvResource::Result PlainCreate(const qvResource::ResourceCreateParams* params)
    {
        params->m_Resource->SetResource(new int(1));
        return qvResource::RESULT_OK;
    }

    // The factory hands the pointer back untyped, so the cast must name the type PlainCreate
    // allocated; deleting through another type would be undefined.
    qvResource::Result PlainDestroy(const qvResource::ResourceDestroyParams* params)
    {
        delete (int*)params->m_Resource->GetResource();
        return qvResource::RESULT_OK;
    }

    // Built on the model fixture because the mesh test needs a collection it can spawn into and
    // step, with a render script that draws it.
    class ResourceScriptTest : public qvModelTest::ModelTest
    {
    protected:
        void SetUp() override
        {
            ModelTest::SetUp();
            if (HasFatalFailure())
                return;
            // The quad is stored but not loaded below: the tests need its bytes, not the resource.
            PutDriver({"mesh_local.materialc", "mesh_tri.bufferc", "mesh_quad.bufferc", "mesh_local_tri.meshc",
                       "mesh_local.goc", "font.fontc"});
            // A file of zero bytes gives the scripts an empty buffer to pass on.
            qvTest::WriteFile(m_Dir + "/empty.bin", std::vector<uint8_t>());
            // A type that cannot be re-created.
            ASSERT_EQ(qvResource::RegisterType(m_Factory, "plainc", 0, 0, PlainCreate, 0, PlainDestroy, 0),
                      qvResource::RESULT_OK);
            // The content does not matter, as PlainCreate does not look at it. The type has to be
            // registered before the loop below can load this path.
            qvTest::WriteFile(m_Dir + "/plain.plainc", std::vector<uint8_t>{1, 2, 3});
            // Loaded up front, since setting or getting a resource that is not loaded is an error,
            // which the cases with /nowhere and /unloaded check.
            for (const char* path : {"/mesh_tri.bufferc", "/rgba4.texturec", "/plain.plainc", "/font.fontc"})
                Load(path);
        }

        // Looks at the loaded resource without taking a reference, so it can be used between two
        // reference counts. Gives null when the path is not loaded. The cast is unchecked, so the
        // path has to be that of a buffer.
        qvGameSystem::BufferResource* BufferOf(const char* path)
        {
            qvResource::ResourceDescriptor* descriptor = qvResource::FindDescriptorByHash(m_Factory, qvHashString64(path));
            return descriptor ? (qvGameSystem::BufferResource*)descriptor->m_Resource : 0;
        }
    };

    // The form in which the error messages print a path hash: unsigned and in base ten.
    std::string Decimal(const char* path)
    {
        return std::to_string((unsigned long long)qvHashString64(path));
    }

    // A buffer of the triangle's layout with the given number of elements, positions counting up.
    std::string TriangleLayout(int count)
    {
        // The text leaves the locals b and p to the code appended after it, and ends in a space so
        // that code can follow directly. With a count of 5 there are 5 * 3 = 15 position values,
        // so p[15] is 15. The texture coordinates are not filled in.
        return "local b = buffer.create(" + std::to_string(count) +
               ", { {name = 'position', type = buffer.VALUE_TYPE_FLOAT32, count = 3}, "
               "{name = 'texcoord0', type = buffer.VALUE_TYPE_FLOAT32, count = 2} }) "
               "local p = buffer.get_stream(b, 'position') for i = 1, #p do p[i] = i end ";
    }
}

TEST_F(ResourceScriptTest, set_replaces_a_loaded_resource_through_its_recreate)
{
    std::string code = "local bytes = resource.load('/mesh_quad.bufferc') resource.set('/mesh_tri.bufferc', bytes) "
                       "events = { #bytes }";
    // The length of the buffer is the file's size in bytes, so nothing was cut or added on the way
    // to set.
    EXPECT_EQ(Run(code), std::to_string(qvTest::ReadFile(m_Dir + "/mesh_quad.bufferc").size()));
    // The triangle had 3 elements; 6 shows that the quad's content arrived under the triangle's
    // path.
    EXPECT_EQ(BufferOf("/mesh_tri.bufferc")->m_ElementCount, 6u);
}

TEST_F(ResourceScriptTest, failed_replacements_name_the_result_the_path_hash_and_the_path)
{
    struct Case
    {
        std::string m_Code;
        std::string m_Error;
    };
    // Failures of the factory carry the result's number, the hash and the path. Wrong argument
    // types are refused by the argument checks and name the argument instead. A resource of the
    // wrong type is named by path and expected extension, before the buffer passed with it
    // matters: the empty one in the last case is not what the error is about.
    const Case cases[] = {
        {"resource.set('/nowhere.bufferc', resource.load('/mesh_quad.bufferc'))",
         "The resource was not found (-3): " + Decimal("/nowhere.bufferc") + ", /nowhere.bufferc"},
        {"resource.set(hash('/plain.plainc'), resource.load('/mesh_quad.bufferc'))",
         "The resource type does not support this operation (-15): " + Decimal("/plain.plainc") + ", /plain.plainc"},
        {"resource.set('/mesh_tri.bufferc', resource.load('/rgba4.texturec'))",
         "The resource was not updated (-2): " + Decimal("/mesh_tri.bufferc") + ", /mesh_tri.bufferc"},
        // No bytes at all: refused before the factory, which would take it for a message.
        {"resource.set('/mesh_tri.bufferc', resource.load('/empty.bin'))",
         "The resource was not updated (-1): " + Decimal("/mesh_tri.bufferc")},
        {"resource.set_sound('/mesh_tri.bufferc', '')", "The resource was not updated (-1)"},
        {"resource.set_sound('/mesh_tri.bufferc', 5)", "bad argument #2 to 'set_sound' (string expected, got number)"},
        {"resource.set({}, resource.load('/empty.bin'))", "bad argument #1"},
        {"resource.set('/mesh_tri.bufferc', 'bytes')", "bad argument #2 to 'set' (buffer expected, got string)"},
        {"resource.load('/missing.bin')",
         "The resource was not found (-3): " + Decimal("/missing.bin") + ", /missing.bin"},
        {"resource.get_buffer('/rgba4.texturec')", "Resource /rgba4.texturec is not of type bufferc."},
        {"resource.get_buffer('/unloaded.bufferc')", "Could not get bufferc type resource: /unloaded.bufferc"},
        {"resource.set_buffer('/rgba4.texturec', resource.load('/empty.bin'))",
         "Resource /rgba4.texturec is not of type bufferc."},
    };
    for (const Case& c : cases)
    {
        std::string answer = Run(c.m_Code);
        // Searched for as a part of the answer, because Lua may put the chunk's name and line in
        // front of the message.
        EXPECT_NE(answer.find(c.m_Error), std::string::npos) << c.m_Code << ": " << answer;
    }
    // The buffer kept its content through every failure.
    EXPECT_EQ(BufferOf("/mesh_tri.bufferc")->m_ElementCount, 3u);
}

TEST_F(ResourceScriptTest, load_reads_a_file_into_a_buffer_of_bytes)
{
    // The bytes are a stream called data with one value per element, counted from 1. Reading from
    // the empty stream raises an error, so pcall catches it and its message becomes the last
    // value.
    std::string code = "local b = resource.load('/mesh_tri.bufferc') local data = buffer.get_stream(b, 'data') "
                       "local e = resource.load('/empty.bin') local ok, message = pcall(function() return "
                       "buffer.get_stream(e, 'data')[1] end) "
                       "events = { #b, data[1], tostring(buffer.get_bytes(b) == nil), #e, message }";
    // The expected size and first byte come from the file itself, so the test holds when the
    // fixture is built again.
    std::vector<uint8_t> bytes = qvTest::ReadFile(m_Dir + "/mesh_tri.bufferc");
    EXPECT_EQ(Run(code), std::to_string(bytes.size()) + "|" + std::to_string(bytes[0]) +
                             "|false|0|test:1: buffer.bufferstream has no addressable indices, size is 0.");
}

TEST_F(ResourceScriptTest, get_buffer_hands_the_resource_s_buffer_and_keeps_it_referenced)
{
    // Taken as a starting value instead of a fixed number, so other holders of the buffer do not
    // matter.
    uint32_t before = qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_tri.bufferc"));
    // The variable held is a global on purpose: it outlives this Run, and with it the reference
    // that is counted next. A local could be collected as soon as the chunk ends.
    std::string code = "held = resource.get_buffer('/mesh_tri.bufferc') local p = buffer.get_stream(held, 'position') "
                       "p[4] = 9 events = { #held, p[4] }";
    EXPECT_EQ(Run(code), "3|9");
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_tri.bufferc")), before + 1);
    float* positions = 0;
    // Reads the resource's own memory. The 9 written from Lua is found there because the script
    // was given the buffer itself, not a copy.
    qvBuffer::GetStream(BufferOf("/mesh_tri.bufferc")->m_Buffer, qvHashString64("position"), (void**)&positions, 0, 0, 0);
    // Value 4 is the second element's x: five floats (position and texcoord0) per element.
    EXPECT_EQ(positions[5], 9.0f);
    // Collected, the value lets its reference go.
    EXPECT_EQ(Run("held = nil collectgarbage() collectgarbage() events = { 'dropped' }"), "dropped");
    // Clearing the global is what makes the value collectable; the count is then back where it
    // started.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/mesh_tri.bufferc")), before);
}

TEST_F(ResourceScriptTest, set_buffer_with_another_count_replaces_the_buffer_and_the_meshes_follow)
{
    ASSERT_NE(SpawnInto(m_Collection, "/mesh_local.goc", "/mesh"), nullptr);
    // One frame with the triangle comes first, so the step after the replacement shows a mesh that
    // changes and not one drawn for the first time.
    ASSERT_TRUE(Step(m_Collection));
    qvGameSystem::BufferResource* resource = BufferOf("/mesh_tri.bufferc");
    // The old handle and version are kept because the resource object stays the same while its
    // members are replaced.
    qvBuffer::HBuffer old_buffer = resource->m_Buffer;
    uint32_t old_version = resource->m_Version;
    // The stream old is taken before the replacement and read after it. Its buffer is gone by
    // then, so the read has to raise an error and not return stale memory; pcall keeps the chunk
    // going to report it.
    std::string code = "old = buffer.get_stream(resource.get_buffer('/mesh_tri.bufferc'), 'position') " + TriangleLayout(5) +
                       "resource.set_buffer('/mesh_tri.bufferc', b) "
                       "local ok, message = pcall(function() return old[1] end) "
                       "local new = resource.get_buffer('/mesh_tri.bufferc') "
                       "events = { #new, buffer.get_stream(new, 'position')[15], message }";
    // 5 elements, the fifteenth position value of the new content, and the error from the old
    // stream.
    EXPECT_EQ(Run(code), "5|15|test:1: The buffer handle is invalid");
    EXPECT_NE(resource->m_Buffer, old_buffer);
    // The replaced buffer was destroyed, not just dropped by the resource.
    EXPECT_FALSE(qvBuffer::IsBufferValid(old_buffer));
    EXPECT_EQ(resource->m_ElementCount, 5u);
    // The new buffer continues the old one's versions (one more for the copy).
    EXPECT_EQ(resource->m_Version, old_version + 1);

    // Cleared so that the counts cover just the one frame after the replacement.
    Recording().Clear();
    ASSERT_TRUE(Step(m_Collection));
    uint32_t drawn = 0, uploads = 0;
    // An element is five floats, 20 bytes, so the new vertices are 5 * 20 = 100 bytes. The size is
    // what tells the mesh's upload from the others.
    for (const RecordedCall& call : Recording().m_Calls)
    {
        // Keeps the element count of the last draw in the frame, so this relies on the mesh being
        // drawn last.
        if (call.m_Name == "Draw")
            drawn = (uint32_t)call.m_Args[3];
        // The driver's skinned model uploads its own vertices every frame.
        if (call.m_Name == "SetVertexBufferData" && call.m_Data.size() == 5 * 20)
            ++uploads;
    }
    EXPECT_EQ(drawn, 5u);
    // The mesh noticed the changed buffer and sent its vertices once.
    EXPECT_EQ(uploads, 1u);

    // Another layout does not copy, and the resource stays as it was.
    std::string other = "local q = buffer.create(5, { {name = 'position', type = buffer.VALUE_TYPE_UINT8, count = 3}, "
                        "{name = 'texcoord0', type = buffer.VALUE_TYPE_FLOAT32, count = 2} }) "
                        "resource.set_buffer('/mesh_tri.bufferc', q)";
    EXPECT_NE(Run(other).find("Could not copy data from buffer: buffer: Unknown result (9)."), std::string::npos)
        << m_Log.All();
    // The refused buffer has 5 elements too, so the count alone could not reveal a copy; the
    // version below can.
    EXPECT_EQ(resource->m_ElementCount, 5u);
    EXPECT_EQ(resource->m_Version, old_version + 1);
}

TEST_F(ResourceScriptTest, set_texture_uploads_the_buffer_as_the_texture_s_image)
{
    // 4 elements of 4 values make 16 bytes from 10 to 160. They fit a byte and differ from each
    // other, so a shifted or partial upload would show.
    std::string rgba = "local b = buffer.create(4, { {name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4} }) "
                       "local s = buffer.get_stream(b, 'rgba') for i = 1, #s do s[i] = i * 10 end ";
    Recording().Clear();
    EXPECT_EQ(Run(rgba + "resource.set_texture('/rgba4.texturec', { type = resource.TEXTURE_TYPE_2D, width = 2, "
                         "height = 2, format = resource.TEXTURE_FORMAT_RGBA }, b) events = { 'set' }"),
              "set");
    // The upload may be recorded under either name, so the second is tried when the first is not
    // found.
    std::vector<const RecordedCall*> uploads = Recording().Find("SetTextureAsync");
    if (uploads.empty())
        uploads = Recording().Find("SetTexture");
    ASSERT_EQ(uploads.size(), 1u);
    // 2 * 2 pixels of 4 bytes. Fatal, because the checks below read up to index 15.
    ASSERT_EQ(uploads[0]->m_Data.size(), 16u);
    EXPECT_EQ(uploads[0]->m_Data[0], 10u);
    EXPECT_EQ(uploads[0]->m_Data[15], 160u);

    struct Case
    {
        const char* m_Table;
        const char* m_Error;
    };
    // The buffer stays at 16 bytes while the table varies. A 4x2 image needs 4 * 2 * 4 = 32 bytes,
    // and type 1 needs 96, six times the 16 of a single 2x2 image. With both sides at 4294967295
    // the byte count does not fit 64 bits, and the message shows the largest 64-bit value instead
    // of a wrapped, small one that might pass. The string '2' is refused although Lua could
    // convert it to a number.
    const Case cases[] = {
        {"{ type = 0, width = 0, height = 2, format = 3 }", "Invalid texture size 0x2: each side must be between 1 and 4294967295"},
        {"{ type = 0, width = 2, height = -1, format = 3 }", "Invalid texture size 2x-1"},
        {"{ type = 0, width = 2 ^ 32, height = 1, format = 3 }", "Invalid texture size 4294967296x1"},
        {"{ type = 0, width = 2 ^ 32 - 1, height = 2 ^ 32 - 1, format = 3 }",
         "The buffer holds 16 bytes, a 4294967295x4294967295 texture of format 3 needs 18446744073709551615"},
        {"{ type = 0, width = 4, height = 2, format = 3 }", "The buffer holds 16 bytes, a 4x2 texture of format 3 needs 32"},
        {"{ type = 1, width = 2, height = 2, format = 3 }", "The buffer holds 16 bytes, a 2x2 texture of format 3 needs 96"},
        {"{ type = 0, width = 2, height = 2, format = resource.TEXTURE_FORMAT_DEPTH }", "Unsupported texture format: 6"},
        {"{ type = 0, width = 2, height = 2, format = resource.TEXTURE_FORMAT_RGBA_BC7 }", "Unsupported texture format: 21"},
        {"{ type = 5, width = 2, height = 2, format = 3 }", "Unsupported texture type: 5"},
        {"{ type = 0, width = 'two', height = 2, format = 3 }",
         "Wrong type for table attribute 'width'. Expected integer, got string"},
        {"{ type = 0, width = '2', height = 2, format = 3 }",
         "Wrong type for table attribute 'width'. Expected integer, got string"},
        {"{ type = '0', width = 2, height = 2, format = 3 }",
         "Wrong type for table attribute 'type'. Expected integer, got string"},
        {"{ type = 0, width = 2, format = 3 }", "Wrong type for table attribute 'height'. Expected integer, got nil"},
    };
    for (const Case& c : cases)
    {
        Recording().Clear();
        std::string answer = Run(rgba + "resource.set_texture('/rgba4.texturec', " + c.m_Table + ", b)");
        EXPECT_NE(answer.find(c.m_Error), std::string::npos) << c.m_Table << ": " << answer;
        // The table is refused before anything reaches the graphics device, so the texture keeps
        // its image.
        EXPECT_EQ(Recording().Count("SetTextureAsync") + Recording().Count("SetTexture"), 0u) << c.m_Table;
    }
    EXPECT_NE(Run(rgba + "resource.set_texture('/nowhere.texturec', { type = 0, width = 2, height = 2, format = 3 }, b)")
                  .find("The resource was not found (-3): " + Decimal("/nowhere.texturec")),
              std::string::npos);
    // The image message reaches only a texture: the buffer type would take it for bytes.
    EXPECT_NE(Run(rgba + "resource.set_texture('/mesh_tri.bufferc', { type = 0, width = 2, height = 2, format = 3 }, b)")
                  .find("Resource /mesh_tri.bufferc is not of type texturec."),
              std::string::npos);
}

// Above the device's limit (4096 on the recording adapter) the loader takes the image as it does
// from a file: it logs the size and uploads the blank texture into the existing one.
TEST_F(ResourceScriptTest, set_texture_above_the_device_limit_gives_the_blank_texture_and_the_size_line)
{
    Recording().Clear();
    // The buffer has exactly the 4097 elements the size asks for, so the byte check passes and the
    // device limit is what decides. The call still succeeds.
    EXPECT_EQ(Run("local b = buffer.create(4097, { {name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4} })\n"
                  "resource.set_texture('/rgba4.texturec', { type = resource.TEXTURE_TYPE_2D, width = 4097, height = 1,\n"
                  "  format = resource.TEXTURE_FORMAT_RGBA }, b) events = { 'set' }"),
              "set");
    EXPECT_TRUE(m_Log.Contains("Texture size 4097x1 exceeds maximum supported texture size (4096x4096). Using blank texture."))
        << m_Log.All();
    std::vector<const RecordedCall*> uploads = Recording().Find("SetTextureAsync");
    if (uploads.empty())
        uploads = Recording().Find("SetTexture");
    ASSERT_EQ(uploads.size(), 1u);
    // Four zero bytes went up instead of the 4097 * 4 = 16388 of the image.
    EXPECT_EQ(uploads[0]->m_Data, std::vector<uint8_t>(4, 0));
}

TEST_F(ResourceScriptTest, text_metrics_use_the_documented_defaults)
{
    qvRender::HFontMap font = (qvRender::HFontMap)Load("/font.fontc");
    ASSERT_NE(font, nullptr);
    struct Case
    {
        const char* m_Options;
        float       m_Width;
        bool        m_LineBreak;
        float       m_Leading;
        float       m_Tracking;
    };
    // The first case passes no options at all. In the last one, width = nil leaves the key out of
    // the Lua table, so the default width applies while the other two options are used.
    const Case cases[] = {
        {"", 100000.0f, false, 1.0f, 0.0f},
        {", { width = 4, line_break = true }", 4.0f, true, 1.0f, 0.0f},
        {", { leading = 2, tracking = 0.5, width = nil }", 100000.0f, false, 2.0f, 0.5f},
    };
    for (const Case& c : cases)
    {
        qvRender::TextMetrics want;
        // The expected numbers come from the renderer with the defaults written out, so the test
        // checks which values the module passes on and not the font's measurements.
        qvRender::GetTextMetrics(font, "aa a", c.m_Width, c.m_LineBreak, c.m_Leading, c.m_Tracking, &want);
        std::ostringstream expected;
        expected << want.m_Width << "|" << want.m_Height << "|" << want.m_MaxAscent << "|" << want.m_MaxDescent;
        std::string code = std::string("local m = resource.get_text_metrics('/font.fontc', 'aa a'") + c.m_Options +
                           ") events = { m.width, m.height, m.max_ascent, m.max_descent }";
        // Compared as text, so a value has to print the same way from the stream and from Lua.
        EXPECT_EQ(Run(code), expected.str()) << c.m_Options;
    }
    // The string would count as true in a Lua condition, but the option has to be a real boolean.
    EXPECT_NE(Run("resource.get_text_metrics('/font.fontc', 'a', { line_break = 'yes' })")
                  .find("Wrong type for table attribute 'line_break'. Expected boolean, got string"),
              std::string::npos);
    // The options may be left out, but when given they have to be a table.
    EXPECT_NE(Run("resource.get_text_metrics('/font.fontc', 'a', 5)").find("bad argument #3"), std::string::npos);
    EXPECT_NE(Run("resource.get_text_metrics('/mesh_tri.bufferc', 'a')").find("Resource /mesh_tri.bufferc is not of type fontc."),
              std::string::npos);
}
