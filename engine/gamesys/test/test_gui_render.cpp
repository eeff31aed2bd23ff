// Drawing gui scenes on the recording adapter, counted at the render list: the render objects a
// world adds and the draws they become, how nodes are cut into batches (types, textures, blend
// modes, texts between), the vertices of boxes (quads, frame geometries, nine-slices), pies and
// custom nodes, the blend and stencil state of each object, particle-effect nodes with their
// constants, dynamic textures, and a frame that needs more render objects than its estimate. Pie
// vertices and nine-slice texture coordinates are checked against numpy (gui_reference.py).

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>

#include "gui_test_util.h"
#include "resources/res_textureset.h"

using namespace qvGameSystemTest;
using qvGameSystem::GuiRenderObject;
using qvGameSystem::GuiVertex;

namespace
{
    // Tests add one or more scenes and then call Frame, usually twice, because what they count is
    // the render list and the recorded calls of the latest step. All scenes of a test share one
    // collection and so one gui world, which is how batching across scenes and the reuse of a
    // world's storage can be observed.
    class GuiRenderTest : public GuiTest
    {
    protected:
        void SetUp() override
        {
            GuiTest::SetUp();
            // A fatal failure in the base SetUp only returns from that function, so it has to be
            // asked for here; without the check the fixtures would be put into a factory that may
            // not exist.
            if (HasFatalFailure())
                return;
            PutGuiMaterial();
            Put({"test.materialc", "font.fontc", "pair.texturesetc", "pair_shapes.texturesetc", "pair.texturec",
                 "rgba4.texturec", "gui_spark.particlefxc"});
            TestNodeCalls().clear();
        }

        // A collection with one component of the scene, drawn once; the world after the frame.
        qvGameSystem::GuiWorld* Draw(const std::string& body, const std::string& declarations = "")
        {
            AddScene(body, declarations);
            return Frame();
        }

        // Writes a scene file and a game object for it, spawns the object and returns its scene,
        // or 0 when the spawn failed. The declarations are further top-level fields in text
        // format: repeated ones such as textures add to the common ones below instead of replacing
        // them.
        qvGui::HScene AddScene(const std::string& body, const std::string& declarations = "")
        {
            // The collection is made on first use and kept after DeleteAll, so a test can empty it
            // and add another scene to the same world.
            if (m_Collection == 0)
                m_Collection = NewCollection("gui_render");
            // The counter is not reset when the collection is emptied. The scene after a DeleteAll
            // therefore gets a path of its own, scene1 after scene0, and cannot be answered with
            // the resource of the one before.
            std::string name = "scene" + std::to_string(m_Scenes++);
            PutScene("/" + name + ".guic", "script: \"\" material: \"/gui.materialc\"\n"
                                           "fonts { name: \"main\" font: \"/font.fontc\" }\n"
                                           "textures { name: \"atlas\" texture: \"/pair.texturesetc\" }\n"
                                           "textures { name: \"shapes\" texture: \"/pair_shapes.texturesetc\" }\n"
                                           "textures { name: \"plain\" texture: \"/rgba4.texturec\" }\n"
                                           "particlefxs { name: \"spark\" particlefx: \"/gui_spark.particlefxc\" }\n" +
                                               declarations + body);
            PutGuiObject(name, "/" + name + ".guic");
            qvGameObject::HInstance instance = SpawnGui(m_Collection, name, ("/" + name).c_str());
            // An EXPECT, since the fatal ASSERT macros return without a value and do not compile
            // in a function that returns one. Callers get 0 and have to cope with it.
            EXPECT_NE(instance, nullptr);
            return instance ? GuiOf(instance)->m_Scene : 0;
        }

        // The first frame puts the new components into the updates; the second draws them.
        qvGameSystem::GuiWorld* Frame()
        {
            // The recording is emptied before the step, so every count and search afterwards
            // concerns this one frame. Anything a test wants to know about an earlier frame must
            // be read before it calls Frame again.
            Recording().Clear();
            EXPECT_TRUE(Step(m_Collection));
            return GuiWorldOf(m_Collection);
        }

        // The reference points into the world's array. Take it again after another Frame, which
        // may set the slot up anew or move the whole array when it grows.
        const qvRender::RenderObject& Object(qvGameSystem::GuiWorld* world, uint32_t i)
        {
            return world->m_GuiRenderObjects[i].m_RenderObject;
        }

        // The vertices of the world's frame, as the upload handed them to the device.
        std::vector<GuiVertex> Uploaded(qvGameSystem::GuiWorld* world)
        {
            std::vector<GuiVertex> vertices;
            for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetVertexBufferData"))
            {
                // Other buffers are uploaded in the same frame, a text's for example, so the calls
                // are filtered by the buffer in their first argument. If several calls match, the
                // last one stands, because each replaces the contents; without a match the result
                // is empty.
                if (call->m_Args[0] != (uint64_t)(uintptr_t)world->m_VertexBuffer)
                    continue;
                vertices.resize(call->m_Data.size() / sizeof(GuiVertex));
                memcpy(vertices.data(), call->m_Data.data(), vertices.size() * sizeof(GuiVertex));
            }
            return vertices;
        }

        // The reference's verdict ("OK ...") on the vertices for the cases.
        std::string Reference(const char* mode, const std::string& cases, const std::vector<GuiVertex>& vertices)
        {
            // Both files have fixed names in the test's folder, so a second call in the same test
            // overwrites those of the first.
            std::string cases_path = m_Dir + "/cases.json";
            std::string vertices_path = m_Dir + "/vertices.f32";
            qvTest::WriteFile(cases_path, std::vector<uint8_t>(cases.begin(), cases.end()));
            std::vector<uint8_t> bytes(vertices.size() * sizeof(GuiVertex));
            // The vertices are dumped as they lie in memory, so the script has to read the exact
            // layout of GuiVertex. A field added to the vertex must be followed there.
            memcpy(bytes.data(), vertices.data(), bytes.size());
            qvTest::WriteFile(vertices_path, bytes);
            // The error stream is joined to the output, so a Python traceback becomes the verdict.
            // It then fails the comparison with "OK" and is printed by the test.
            return qvTest::CommandOutput(std::string(QV_PYTHON) + " " + GAMESYS_TEST_DIR + "/scripts/gui_reference.py " +
                                         mode + " " + cases_path + " " + vertices_path + " 2>&1");
        }

        qvGameObject::HCollection m_Collection = 0;
        uint32_t m_Scenes = 0;
    };

    // Writes the floats as the content of a quoted bytes field in protobuf text format, byte by
    // byte in memory order. On a little-endian machine 1.0f is 00 00 80 3f and becomes
    // \000\000\200\077.
    std::string FloatBytes(const std::vector<float>& values)
    {
        std::string out;
        for (float value : values)
        {
            uint8_t bytes[4];
            memcpy(bytes, &value, 4);
            for (uint8_t b : bytes)
            {
                char octal[8];
                // Three digits for each byte, with leading zeros: a shorter escape could swallow a
                // digit of what follows it.
                snprintf(octal, sizeof(octal), "\\%03o", b);
                out += octal;
            }
        }
        return out;
    }
}

// Batches ---------------------------------------------------------------------------------------------

TEST_F(GuiRenderTest, adjacent_untextured_boxes_share_one_object_and_a_text_between_splits_them)
{
    qvGameSystem::GuiWorld* world = Draw("nodes { id: \"a\" size { x: 10 y: 10 } }\n"
                                         "nodes { id: \"b\" size { x: 10 y: 10 } }");
    world = Frame();
    // Two boxes of six vertices each merge into one object of 12. Both lack a texture and fall
    // back to the world's white one, so nothing separates them.
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    EXPECT_EQ(Object(world, 0).m_VertexCount, 12u);
    EXPECT_EQ(Object(world, 0).m_Textures[0], world->m_WhiteTexture);
    // Of the arguments recorded for a draw, index 1 is the primitive type and index 3 the number
    // of vertices.
    std::vector<const qvGraphicsTest::RecordedCall*> draws = Recording().Find("Draw");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->m_Args[1], (uint64_t)qvGraphics::PRIMITIVE_TRIANGLES);
    EXPECT_EQ(draws[0]->m_Args[3], 12u);
    EXPECT_EQ(Uploaded(world).size(), 12u);

    // Deletion takes effect in a step, so a frame runs before the next scene is added. Otherwise
    // the old boxes could still be counted with the new ones.
    qvGameObject::DeleteAll(m_Collection);
    Frame();
    AddScene("nodes { id: \"a\" size { x: 10 y: 10 } }\n"
             "nodes { id: \"t\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n"
             "nodes { id: \"b\" size { x: 10 y: 10 } }");
    Frame();
    world = Frame();
    // Texts go to the text renderer and leave no object in this list, so only the two boxes are
    // counted. They share one vertex buffer: the first takes vertices 0 to 5 and the second starts
    // at 6.
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 2u);
    EXPECT_EQ(Object(world, 0).m_VertexCount, 6u);
    EXPECT_EQ(Object(world, 1).m_VertexCount, 6u);
    EXPECT_EQ(Object(world, 1).m_VertexStart, 6u);
    // The text's flush took the order between them.
    EXPECT_EQ(world->m_GuiRenderObjects[0].m_SortOrder, 0u);
    EXPECT_EQ(world->m_GuiRenderObjects[1].m_SortOrder, 2u);
    // One draw for each box and one for the text.
    EXPECT_EQ(Recording().Count("Draw"), 3u);
}

namespace
{
    class GuiManyDrawsTest : public GuiRenderTest
    {
    protected:
        // Room for the largest scene below, which is drawn with 300 box objects and 128 text
        // draws, 428 together.
        uint32_t MaxRenderObjects() const override { return 1024; }
    };
}

TEST_F(GuiManyDrawsTest, hundreds_of_texts_between_boxes_leave_every_box_drawn)
{
    // Every text is a batch of its own, flushed between two boxes: far more flushes than the
    // render list has dispatches. The text renderer draws the first 128 text objects of a frame.
    const uint32_t rows = 300;
    // Each row is two nodes, so 300 rows need 600, and the scene has to ask for that many.
    std::string body = "max_nodes: 1024\n";
    for (uint32_t i = 0; i < rows; ++i)
    {
        std::string n = std::to_string(i);
        body += "nodes { id: \"b" + n + "\" size { x: 10 y: 10 } }\n"
                "nodes { id: \"t" + n + "\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n";
    }
    // The capture starts before the scene is first stepped, so an error in either of the two
    // frames is caught.
    qvTest::LogCapture log;
    Draw(body);
    qvGameSystem::GuiWorld* world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), rows);
    // All 300 boxes plus the 128 texts that the text renderer draws, 428 in total. A box lost to a
    // shortage of dispatches would lower the number.
    EXPECT_EQ(Recording().Count("Draw"), rows + 128u);
    EXPECT_FALSE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Exhausted number of render dispatches. Too many collections?"));
}

TEST_F(GuiManyDrawsTest, render_objects_stay_whole_when_a_smaller_frame_is_followed_by_a_larger_scene)
{
    // Rows of a box and a text: one render object per row. The world's objects are kept from
    // frame to frame; a frame of few objects and then a scene that needs more storage must not
    // leave the reused slots with anything but what the objects are set up with.
    auto rows = [](uint32_t count) {
        std::string body = "max_nodes: 1024\n";
        for (uint32_t i = 0; i < count; ++i)
        {
            std::string n = std::to_string(i);
            body += "nodes { id: \"b" + n + "\" size { x: 10 y: 10 } }\n"
                    "nodes { id: \"t" + n + "\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n";
        }
        return body;
    };
    // The order of the counts matters. 60 fills slots, 3 shrinks the list while the storage behind
    // it has been used, and 300 then takes the used slots again and goes past them. In ascending
    // order the shrinking step would be missing.
    for (uint32_t count : {60u, 3u, 300u})
    {
        SCOPED_TRACE(count);
        // Skipped in the first round, when no collection exists yet; AddScene makes it.
        if (m_Collection)
        {
            qvGameObject::DeleteAll(m_Collection);
            Frame();
        }
        AddScene(rows(count));
        Frame();
        qvGameSystem::GuiWorld* world = Frame();
        ASSERT_EQ(world->m_GuiRenderObjects.Size(), count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // None of these fields is wanted by a plain box, so each must hold its cleared value
            // in all slots, reused or new. The checks are fatal and print the index, so a bad
            // frame reports its first bad slot and not hundreds of them.
            const qvRender::RenderObject& object = Object(world, i);
            ASSERT_EQ(object.m_IndexBuffer, 0u) << i;
            ASSERT_EQ(object.m_ConstantBuffer, nullptr) << i;
            ASSERT_EQ(object.m_Textures[1], nullptr) << i;
            ASSERT_EQ(object.m_SetFaceWinding, 0u) << i;
        }
        // An index buffer left over in a slot would show up here as an indexed draw.
        EXPECT_EQ(Recording().Count("DrawElements"), 0u);
    }
}

// Three boxes take two different paths. One with a plain atlas frame is built from nine quads of
// six vertices, 54, even though its slices are zero. One whose frame has its own geometry writes a
// vertex for each index, but with slices set it goes back to nine quads.
TEST_F(GuiRenderTest, a_zero_slice_atlas_box_writes_54_vertices_and_a_geometry_frame_its_index_count)
{
    Draw("nodes { id: \"atlas\" texture: \"atlas/left\" size { x: 10 y: 10 } }\n"
         "nodes { id: \"shape\" texture: \"shapes/right\" size { x: 10 y: 10 } }\n"
         "nodes { id: \"sliced\" texture: \"shapes/right\" size { x: 10 y: 10 } slice9 { x: 1 y: 1 z: 1 w: 1 } }");
    qvGameSystem::GuiWorld* world = Frame();
    // The atlas and the shapes share one texture: one batch.
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    const qvGameSystem::TextureSetResource* shapes =
        (const qvGameSystem::TextureSetResource*)Load("/pair_shapes.texturesetc");
    // The way from an animation's name to its geometry: the animation gives its first position in
    // the frame index list, and the entry there selects the geometry. Using the start directly as
    // a geometry index would skip one step.
    uint32_t animation = 0;
    ASSERT_TRUE(qvGameSystem::GetTextureSetAnimation(shapes, qvHashString64("right"), &animation));
    uint32_t frame = shapes->m_TextureSet->m_Animations.m_Data[animation].m_Start;
    const qvTextureSetQDF::SpriteGeometry* geometry =
        &shapes->m_TextureSet->m_Geometries.m_Data[shapes->m_TextureSet->m_FrameIndices.m_Data[frame]];
    // The numbers below depend on the fixture's frame being a single triangle, so this is settled
    // first.
    ASSERT_EQ(geometry->m_Indices.m_Count, 3u);
    // 54 for the plain atlas box, 3 for the triangle and 54 for the sliced box, 111 in all,
    // written in node order.
    EXPECT_EQ(Object(world, 0).m_VertexCount, 54u + 3u + 54u);
    EXPECT_EQ(Object(world, 0).m_Textures[0], shapes->m_Texture);
    std::vector<GuiVertex> vertices = Uploaded(world);
    ASSERT_EQ(vertices.size(), 111u);
    // The triangle's vertices are 54 to 56, right behind the first box. The geometry is written
    // without an index buffer, so vertex 54 + i carries the texture coordinates of the point that
    // index i names, two floats for each point.
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint32_t k = geometry->m_Indices.m_Data[i];
        EXPECT_FLOAT_EQ(vertices[54 + i].m_UV[0], geometry->m_Uvs.m_Data[2 * k]) << i;
        EXPECT_FLOAT_EQ(vertices[54 + i].m_UV[1], geometry->m_Uvs.m_Data[2 * k + 1]) << i;
    }
}

// Texts do not appear among the world's render objects, so their batches are read from the sort
// order of the box behind them: each flush of texts takes one number before the box gets its own.
TEST_F(GuiRenderTest, texts_in_add_mode_keep_the_text_blending_but_start_a_batch)
{
    Draw("nodes { id: \"t1\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n"
         "nodes { id: \"t2\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n"
         "nodes { id: \"after\" size { x: 1 y: 1 } }\n");
    qvGameSystem::GuiWorld* world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    // Two texts in the same mode are flushed together and take order 0, which leaves 1 for the
    // box.
    EXPECT_EQ(world->m_GuiRenderObjects[0].m_SortOrder, 1u);
    qvGameObject::DeleteAll(m_Collection);
    Frame();

    AddScene("nodes { id: \"t1\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n"
             "nodes { id: \"t2\" type: TYPE_TEXT text: \"a\" font: \"main\" blend_mode: BLEND_MODE_ADD }\n"
             "nodes { id: \"after\" size { x: 1 y: 1 } }\n");
    Frame();
    world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    // The second text's mode differs, so the first is flushed alone. The texts take 0 and 1, and
    // the box is left with 2.
    EXPECT_EQ(world->m_GuiRenderObjects[0].m_SortOrder, 2u);
    uint32_t text_blends = 0;
    // This covers every blend call of the frame, the box's included, whose default mode has the
    // same factors. The counter makes sure that the loop saw at least one call, since it would
    // pass on none.
    for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetBlendFunc"))
    {
        EXPECT_EQ(call->m_Args[1], (uint64_t)qvGraphics::BLEND_ONE);
        EXPECT_EQ(call->m_Args[2], (uint64_t)qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA);
        ++text_blends;
    }
    EXPECT_GT(text_blends, 0u);
}

TEST_F(GuiRenderTest, blend_modes_give_the_factors_of_the_table_and_an_unknown_one_is_drawn_as_alpha)
{
    qvGui::HScene scene = AddScene("nodes { id: \"alpha\" blend_mode: BLEND_MODE_ALPHA }\n"
                                   "nodes { id: \"add\" blend_mode: BLEND_MODE_ADD }\n"
                                   "nodes { id: \"add_alpha\" blend_mode: BLEND_MODE_ADD_ALPHA }\n"
                                   "nodes { id: \"mult\" blend_mode: BLEND_MODE_MULT }\n"
                                   "nodes { id: \"unknown\" }\n");
    // A scene file cannot bring in this value, because the loader refuses blend modes above 3, so
    // it is set on the live node before the first frame.
    qvGui::SetNodeBlendMode(scene, qvGui::GetNodeById(scene, "unknown"), (qvGui::BlendMode)7);
    Frame();
    qvGameSystem::GuiWorld* world = Frame();
    // One row for each batch in node order: alpha, the two add modes together, mult, and the
    // unknown mode with the factors of alpha.
    const uint32_t expected[][2] = {
        {qvGraphics::BLEND_ONE, qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA},
        {qvGraphics::BLEND_ONE, qvGraphics::BLEND_ONE},
        {qvGraphics::BLEND_DST_COLOR, qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA},
        {qvGraphics::BLEND_ONE, qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA},
    };
    // add and add_alpha are one mode by then: one batch.
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Object(world, i).m_SourceBlendFactor, expected[i][0]);
        EXPECT_EQ(Object(world, i).m_DestinationBlendFactor, expected[i][1]);
        EXPECT_TRUE(Object(world, i).m_SetBlendFactors);
    }
    // The merged batch of the two add nodes, six vertices each. The nodes give no size and still
    // write their vertices.
    EXPECT_EQ(Object(world, 1).m_VertexCount, 12u);
    EXPECT_TRUE(m_Log.Contains("Unknown blend mode: 7")) << m_Log.All();
}

// A clipper with clipping_visible off must still mark the stencil buffer, its children are tested
// against the marks, and a box outside the clipper must not be affected by them. The same scene is
// added twice to see that each starts from a cleared stencil buffer.
TEST_F(GuiRenderTest, only_the_first_stencil_draw_of_each_scene_clears_the_stencil_buffer)
{
    // The textures are chosen to keep the pieces apart: the clipper has none, its content uses
    // "plain" and the free box "atlas", so each ends up in an object of its own. The text inside
    // is drawn by the text renderer and adds no object.
    const std::string clipped = "nodes { id: \"clip\" clipping_mode: CLIPPING_MODE_STENCIL clipping_visible: false "
                                "size { x: 10 y: 10 } }\n"
                                "nodes { id: \"inside\" parent: \"clip\" texture: \"plain\" size { x: 20 y: 20 } }\n"
                                "nodes { id: \"text\" parent: \"clip\" type: TYPE_TEXT text: \"a\" font: \"main\" }\n"
                                "nodes { id: \"outside\" texture: \"atlas\" size { x: 5 y: 5 } }\n";
    AddScene(clipped);
    AddScene(clipped);
    Frame();
    qvGameSystem::GuiWorld* world = Frame();
    // Per scene: the clipper's shape, its content, the free box.
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 6u);
    for (uint32_t scene = 0; scene < 2; ++scene)
    {
        SCOPED_TRACE(scene);
        // Scene 0 has objects 0 to 2 and scene 1 has objects 3 to 5, in the order shape, content,
        // free box.
        const qvRender::RenderObject& shape = Object(world, 3 * scene);
        const qvRender::RenderObject& content = Object(world, 3 * scene + 1);
        const qvRender::RenderObject& free_box = Object(world, 3 * scene + 2);
        // Without a clear at the start of the second scene its test for equality would meet the
        // values that the first scene wrote. A clear on the content would wipe the shape just
        // drawn.
        EXPECT_TRUE(shape.m_StencilTestParams.m_ClearBuffer);
        EXPECT_FALSE(content.m_StencilTestParams.m_ClearBuffer);
        EXPECT_FALSE(free_box.m_StencilTestParams.m_ClearBuffer);
        for (const qvRender::RenderObject* object : {&shape, &content})
        {
            EXPECT_EQ(object->m_StencilTestParams.m_Front.m_Func, (uint32_t)qvGraphics::COMPARE_FUNC_EQUAL);
            EXPECT_EQ(object->m_StencilTestParams.m_Front.m_OpSFail, (uint32_t)qvGraphics::STENCIL_OP_KEEP);
            EXPECT_EQ(object->m_StencilTestParams.m_Front.m_OpDPFail, (uint32_t)qvGraphics::STENCIL_OP_REPLACE);
            EXPECT_EQ(object->m_StencilTestParams.m_Front.m_OpDPPass, (uint32_t)qvGraphics::STENCIL_OP_REPLACE);
            EXPECT_TRUE(object->m_SetStencilTest);
        }
        // The clipper is invisible, so it writes no colour channel, while the content writes all
        // four.
        EXPECT_EQ(shape.m_StencilTestParams.m_ColorBufferMask, 0u);
        EXPECT_EQ(content.m_StencilTestParams.m_ColorBufferMask, 0xfu);
        // The free box sets its stencil state explicitly, with a test that passes everywhere and
        // full masks. Otherwise it would be drawn with whatever the clipped objects before it left
        // on the device.
        EXPECT_EQ(free_box.m_StencilTestParams.m_Front.m_Func, (uint32_t)qvGraphics::COMPARE_FUNC_ALWAYS);
        EXPECT_EQ(free_box.m_StencilTestParams.m_RefMask, 0xffu);
        EXPECT_EQ(free_box.m_StencilTestParams.m_BufferMask, 0xffu);
        EXPECT_EQ(free_box.m_StencilTestParams.m_ColorBufferMask, 0xfu);
        EXPECT_TRUE(free_box.m_SetStencilTest);
    }
}

// Vertices against numpy ---------------------------------------------------------------------------

TEST_F(GuiRenderTest, pies_write_the_vertices_numpy_computes_from_the_cosine_table)
{
    // One pie, written both into the scene and into the reference's cases.
    struct Pie
    {
        float m_Fill;
        uint32_t m_Perimeter;
        bool m_Rectangle;
        float m_SizeX;
        float m_Inner;
        // The expected number of vertices, read for the first five pies only. The 0 of the fifth,
        // which has no width, is a real expectation; those of the last three are not looked at.
        uint32_t m_Vertices;
    };
    const Pie pies[] = {
        {90, 6, true, 40, 0, 10},   {90, 6, false, 40, 0, 8},  {-90, 6, false, 40, 0, 8}, {-90, 6, true, 40, 0, 10},
        {90, 6, false, 0, 0, 0},     {360, 32, true, 60, 10, 0}, {45, 2, false, 30, 5, 0},  {-400, 8, true, 20, 0, 0},
    };
    std::string body;
    std::string cases = "[";
    uint32_t index = 0;
    for (const Pie& p : pies)
    {
        // The pies lie on a grid four wide with a spacing of 80: index 5 is in column 1 and row 1,
        // at (180, 180).
        float x = 100.0f + 80.0f * (float)(index % 4);
        float y = 100.0f + 80.0f * (float)(index / 4);
        char node[512];
        snprintf(node, sizeof(node),
                 "nodes { id: \"p%u\" type: TYPE_PIE position { x: %g y: %g } size { x: %g y: 30 } scale { x: 1 y: 1 z: 1 } "
                 "pieFillAngle: %g "
                 "perimeterVertices: %u innerRadius: %g outerBounds: %s color { x: 1 y: 0.5 z: 0.25 } alpha: 0.75 }\n",
                 index, x, y, p.m_SizeX, p.m_Fill, p.m_Perimeter, p.m_Inner,
                 p.m_Rectangle ? "PIEBOUNDS_RECTANGLE" : "PIEBOUNDS_ELLIPSE");
        body += node;
        char entry[256];
        // The same values as in the node text above, with the height of 30 and the colour repeated
        // by hand. A change to one must be made in the other, or the reference computes a
        // different pie.
        snprintf(entry, sizeof(entry),
                 "%s{\"x\": %g, \"y\": %g, \"w\": %g, \"h\": 30, \"fill\": %g, \"perimeter\": %u, \"inner\": %g, "
                 "\"rectangle\": %s, \"color\": [1, 0.5, 0.25, 0.75]}",
                 index ? ", " : "", x, y, p.m_SizeX, p.m_Fill, p.m_Perimeter, p.m_Inner,
                 p.m_Rectangle ? "true" : "false");
        cases += entry;
        ++index;
    }
    cases += "]";
    AddScene(body);
    Frame();
    qvGameSystem::GuiWorld* world = Frame();
    // Pies of different shapes still form one strip. The doubled vertices at both ends of each
    // give triangles without area, which join a pie to the next without drawing anything between
    // them.
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    EXPECT_EQ(Object(world, 0).m_PrimitiveType, (uint32_t)qvGraphics::PRIMITIVE_TRIANGLE_STRIP);
    std::vector<GuiVertex> vertices = Uploaded(world);
    ASSERT_EQ(vertices.size(), Object(world, 0).m_VertexCount);
    // The counts the Part's cases give: angles 0, pi/4, pi/3, pi/2 with rectangle bounds, 0, pi/3,
    // pi/2 with an ellipse, two more each for the strip joins; none for a pie without width.
    uint32_t counted = 0;
    // 10 + 8 + 8 + 10 + 0 is 36, so the check below compares vertices 34 and 35, the end of the
    // fourth pie, as the fifth writes none.
    for (uint32_t i = 0; i < 5; ++i)
        counted += pies[i].m_Vertices;
    EXPECT_EQ(vertices[counted - 1].m_Position[0], vertices[counted - 2].m_Position[0]);
    std::string verdict = Reference("pie", cases, vertices);
    EXPECT_EQ(verdict.substr(0, 2), "OK") << verdict;
    // Each pie starts with its first inner vertex twice and ends with its last outer vertex twice.
    EXPECT_EQ(memcmp(&vertices[0], &vertices[1], sizeof(GuiVertex)), 0);
    // The first pie holds vertices 0 to 9, so 8 and 9 are its closing pair, and 10 and 11 open the
    // second.
    EXPECT_EQ(memcmp(&vertices[8], &vertices[9], sizeof(GuiVertex)), 0);
    EXPECT_EQ(memcmp(&vertices[10], &vertices[11], sizeof(GuiVertex)), 0);
}

TEST_F(GuiRenderTest, nine_slice_uvs_follow_the_frames_rotation_and_flips_as_numpy_computes)
{
    // Frame 0 upright (bottom-left, top-left, top-right, bottom-right), frame 1 rotated in the atlas.
    std::vector<float> coords = {0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f,
                                 0.75f, 0.5f, 0.25f, 0.5f, 0.25f, 1.0f, 0.75f, 1.0f};
    // An animation of a single frame. Both frames appear with every combination of flips, eight in
    // all, because rotation and flips change which corner the slices are measured from.
    struct Flipbook
    {
        const char* m_Id;
        uint32_t m_Frame;
        bool m_FlipH;
        bool m_FlipV;
    };
    const Flipbook frames[] = {
        {"up", 0, false, false},  {"up_h", 0, true, false},  {"up_v", 0, false, true},  {"up_hv", 0, true, true},
        {"rot", 1, false, false}, {"rot_h", 1, true, false}, {"rot_v", 1, false, true}, {"rot_hv", 1, true, true},
    };
    // Each frame has eight floats, four corners of u and v, so frame 1 begins at the ninth float.
    // The set holds no geometries, which leaves these coordinates as the source for the boxes.
    std::string set = "texture: \"/pair.texturec\"\ntex_coords: \"" + FloatBytes(coords) + "\"\n";
    std::string body;
    std::string cases = "[";
    uint32_t index = 0;
    for (const Flipbook& f : frames)
    {
        set += std::string("animations { id: \"") + f.m_Id + "\" width: 2 height: 2 start: " +
               std::to_string(f.m_Frame) + " end: " + std::to_string(f.m_Frame + 1) +
               " playback: PLAYBACK_LOOP_FORWARD" + (f.m_FlipH ? " flip_horizontal: 1" : "") +
               (f.m_FlipV ? " flip_vertical: 1" : "") + " }\n";
        float x = 60.0f + 100.0f * (float)(index % 4);
        float y = 60.0f + 100.0f * (float)(index / 4);
        body += "nodes { id: \"" + std::string(f.m_Id) + "\" texture: \"sliced/" + f.m_Id + "\" position { x: " +
                std::to_string(x) + " y: " + std::to_string(y) +
                " } size { x: 40 y: 30 } scale { x: 1 y: 1 z: 1 } slice9 { x: 1 y: 0.5 z: 1.5 w: 0.25 } }\n";
        // Three corners are enough for the reference, so the fourth is not passed on. The rotation
        // shows in the first two: frame 0 goes from (0, 0.5) to (0, 0), along v, while frame 1
        // goes from (0.75, 0.5) to (0.25, 0.5), along u.
        const float* c = &coords[8 * f.m_Frame];
        char entry[512];
        // Size and slices repeat those of the node text and have to stay equal to them.
        snprintf(entry, sizeof(entry),
                 "%s{\"x\": %g, \"y\": %g, \"w\": 40, \"h\": 30, \"slice\": [1, 0.5, 1.5, 0.25], \"texture\": [4, 4], "
                 "\"corners\": [%g, %g, %g, %g, %g, %g], \"flip_h\": %s, \"flip_v\": %s}",
                 index ? ", " : "", x, y, c[0], c[1], c[2], c[3], c[4], c[5], f.m_FlipH ? "true" : "false",
                 f.m_FlipV ? "true" : "false");
        cases += entry;
        ++index;
    }
    cases += "]";
    // The file must exist before AddScene, whose spawn loads the scene and with it this texture
    // set.
    qvTest::WriteFile(m_Dir + "/sliced.texturesetc",
                      ProtocEncode(set, "texture_set.texture_set", "gamesys/proto/texture_set.proto"));
    AddScene(body, "textures { name: \"sliced\" texture: \"/sliced.texturesetc\" }\n");
    Frame();
    qvGameSystem::GuiWorld* world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    std::vector<GuiVertex> vertices = Uploaded(world);
    ASSERT_EQ(vertices.size(), 54u * 8u);
    std::string verdict = Reference("slice", cases, vertices);
    EXPECT_EQ(verdict.substr(0, 2), "OK") << verdict;
}

// Particle effects, custom nodes, dynamic textures ---------------------------------------------------------

TEST_F(GuiRenderTest, particle_effect_nodes_write_their_particles_and_carry_their_constants)
{
    qvGui::HScene scene = AddScene("nodes { id: \"fx\" type: TYPE_PARTICLEFX particlefx: \"spark\" "
                                   "position { x: 50 y: 60 } color { x: 1 y: 0.5 z: 0.25 } alpha: 1 }");
    qvGui::HNode fx = qvGui::GetNodeById(scene, "fx");
    // The effect is started by the test, through the node's own scene.
    ASSERT_EQ(qvGui::PlayNodeParticlefx(scene, fx, 0), qvGui::RESULT_OK);
    // Ten frames give the effect time to emit, so that there are particles to look at in the next
    // one.
    for (uint32_t i = 0; i < 10; ++i)
        Frame();
    qvGameSystem::GuiWorld* world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    const qvRender::RenderObject& object = Object(world, 0);
    EXPECT_GT(object.m_VertexCount, 0u);
    // Each particle is a quad of six vertices.
    EXPECT_EQ(object.m_VertexCount % 6, 0u);
    // The flipbook's texture, from the effect's tile source.
    EXPECT_EQ(object.m_Textures[0], ((qvGameSystem::TextureSetResource*)Load("/gui_spark.texturesetc"))->m_Texture);
    EXPECT_EQ(object.m_ConstantBuffer, nullptr);
    // At 36 bytes for each vertex, one particle takes 216 bytes.
    EXPECT_EQ(world->m_ParticleVertexBytesUsed, object.m_VertexCount * 36u);
    std::vector<GuiVertex> vertices = Uploaded(world);
    ASSERT_EQ(vertices.size(), object.m_VertexCount);
    // The tint is the node's colour: the green and blue of each vertex are half and a quarter of
    // its red.
    EXPECT_FLOAT_EQ(vertices[0].m_Color[1], 0.5f * vertices[0].m_Color[0]);
    EXPECT_FLOAT_EQ(vertices[0].m_Color[2], 0.25f * vertices[0].m_Color[0]);

    // The constant is addressed by the emitter's id and its own name, so it belongs to the objects
    // of that emitter.
    ASSERT_EQ(qvGui::SetNodeParticlefxRenderConstant(scene, fx, qvHashString64("spark"), qvHashString64("tint"),
                                                     qvVMath::Vector4(1, 2, 3, 4)),
              qvGui::RESULT_OK);
    world = Frame();
    EXPECT_NE(Object(world, 0).m_ConstantBuffer, nullptr);
    ASSERT_EQ(qvGui::ResetNodeParticlefxRenderConstant(scene, fx, qvHashString64("spark"), qvHashString64("tint")),
              qvGui::RESULT_OK);
    // The slot keeps its set for later frames, but an effect without constants is drawn without it.
    world = Frame();
    EXPECT_EQ(Object(world, 0).m_ConstantBuffer, nullptr);
    EXPECT_NE(world->m_RenderConstants[0], nullptr);
}

TEST_F(GuiRenderTest, a_frame_of_more_batches_than_its_estimate_grows_the_render_objects)
{
    // One node, one instance: an estimate of 2 / 8 + 4 objects, while every one of 150 emitters,
    // in alternating blend modes, is a batch of its own.
    std::string emitters;
    // Neighbours alternate between alpha and screen, so no two emitters in a row can merge and the
    // number of batches equals the number of emitters.
    const uint32_t count = 150;
    for (uint32_t i = 0; i < count; ++i)
    {
        emitters += "emitters { id: \"e" + std::to_string(i) + "\" mode: PLAY_MODE_ONCE duration: 1 "
                    "space: EMISSION_SPACE_WORLD position { x: 0 y: 0 z: 0 } rotation { x: 0 y: 0 z: 0 w: 1 } "
                    "tile_source: \"/gui_spark.texturesetc\" animation: \"dot\" material: \"/gui_spark.materialc\" "
                    "max_particle_count: 1 type: EMITTER_TYPE_BOX "
                    "blend_mode: " + std::string(i % 2 ? "BLEND_MODE_SCREEN" : "BLEND_MODE_ALPHA") + " }\n";
    }
    qvTest::WriteFile(m_Dir + "/many.particlefxc",
                      ProtocEncode(emitters, "particle.particle_fx", "particle/proto/particle.proto"));
    // The effect is declared under a name of its own beside the common "spark", and its file has
    // to be written before the scene is spawned.
    qvGui::HScene scene = AddScene("nodes { id: \"fx\" type: TYPE_PARTICLEFX particlefx: \"many\" }",
                                   "particlefxs { name: \"many\" particlefx: \"/many.particlefxc\" }\n");
    ASSERT_EQ(qvGui::PlayNodeParticlefx(scene, qvGui::GetNodeById(scene, "fx"), 0), qvGui::RESULT_OK);
    Frame();
    qvGameSystem::GuiWorld* world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), count);
    // The slots for constants must grow along with the objects, one for each at least; the growth
    // may go beyond that, so no exact size is asked for.
    EXPECT_GE(world->m_RenderConstants.Size(), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        const qvRender::RenderObject& object = Object(world, i);
        // Growing in the middle of a frame must keep what was already written. Every object is
        // therefore checked for its place in the emitter order and for its own blend factor, odd
        // ones being screen.
        EXPECT_EQ(world->m_GuiRenderObjects[i].m_SortOrder, i);
        EXPECT_EQ(object.m_SourceBlendFactor,
                  (uint32_t)(i % 2 ? qvGraphics::BLEND_ONE_MINUS_DST_COLOR : qvGraphics::BLEND_ONE));
    }
}

TEST_F(GuiRenderTest, custom_nodes_draw_their_vertices_through_the_node_transform_and_colour)
{
    // The type's number is asked for at run time and inserted into the scene, because it is not
    // fixed in the text.
    AddScene("nodes { id: \"c\" type: TYPE_CUSTOM custom_type: " + std::to_string(TestNodeType()) +
             " position { x: 100 y: 50 } size { x: 20 y: 10 } scale { x: 1 y: 1 z: 1 } pivot: PIVOT_SW "
             "color { x: 0.5 y: 1 z: 1 } alpha: 0.5 }");
    Frame();
    qvGameSystem::GuiWorld* world = Frame();
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    std::vector<GuiVertex> vertices = Uploaded(world);
    ASSERT_EQ(vertices.size(), 3u);
    // With the pivot in the lower left corner the position (100, 50) is that corner, and the size
    // of 20 by 10 leads to (120, 50) and (100, 60).
    const float expected[3][2] = {{100, 50}, {120, 50}, {100, 60}};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(vertices[i].m_Position[0], expected[i][0]);
        EXPECT_FLOAT_EQ(vertices[i].m_Position[1], expected[i][1]);
        EXPECT_FLOAT_EQ(vertices[i].m_Color[0], 0.5f);
        // The node's green and blue are both 1, so the difference between 0.5 and 0.25 can only
        // come from the vertices' own colours: the node's colour is combined with them and does
        // not replace them.
        EXPECT_FLOAT_EQ(vertices[i].m_Color[1], 0.5f);
        EXPECT_FLOAT_EQ(vertices[i].m_Color[2], 0.25f);
        EXPECT_FLOAT_EQ(vertices[i].m_Color[3], 0.5f);
    }
}

TEST_F(GuiRenderTest, a_scripts_dynamic_texture_is_uploaded_once_drawn_and_deleted_with_the_component)
{
    // The texture is 2 by 1 pixels with three channels, hence a string of six bytes. The doubled
    // backslash leaves the decimal escape for Lua to read.
    PutGuiScript("/dyn.gui_scriptc", "function init(self)\n"
                                     "  gui.new_texture('dyn', 2, 1, 'rgb', string.rep('\\255', 6))\n"
                                     "  gui.set_texture(gui.get_node('n'), 'dyn')\n"
                                     "end\n");
    // AddScene is not used here, since it writes scenes with an empty script.
    m_Collection = NewCollection("gui_render");
    PutScene("/dyn.guic", "script: \"/dyn.gui_scriptc\" material: \"/gui.materialc\" nodes { id: \"n\" }");
    PutGuiObject("dyn", "/dyn.guic");
    ASSERT_NE(SpawnGui(m_Collection, "dyn", "/dyn"), nullptr);
    // The upload is looked for right after the first frame: it happens once, and the next Frame
    // clears the recording that shows it.
    qvGameSystem::GuiWorld* world = Frame();
    std::vector<const qvGraphicsTest::RecordedCall*> uploads = Recording().Find("SetTexture");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]->m_Data.size(), 6u);
    ASSERT_EQ(world->m_GuiRenderObjects.Size(), 1u);
    EXPECT_NE(Object(world, 0).m_Textures[0], world->m_WhiteTexture);
    world = Frame();
    // The texture is still in use but unchanged, so a later frame must not upload it again.
    EXPECT_EQ(Recording().Count("SetTexture"), 0u);
    // The scene does not hand its textures back when it goes; the component deletes them.
    qvGameObject::DeleteAll(m_Collection);
    // The objects go in this step, so the deletion is found in its recording. A count above one
    // would mean that scene and component both deleted the texture.
    Frame();
    EXPECT_EQ(Recording().Count("DeleteTexture"), 1u);
}
