// Labels on the recording adapter: the texts they queue with the font renderer (read from the
// render context's queue after the render pass: transform, box, alignment, colours, constants,
// batch key), their text's life through set_text and resource reloads, the property iterator, the
// resource's checks, and the label Lua module.

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

#include "context/render_private.h"
#include "gamesys_test_util.h"

namespace
{
    // A copy of one entry from the font renderer's queue. The characters are copied out of the
    // context's shared text buffer too, so a test can still compare this frame's text after later
    // frames have been run.
    struct QueuedText
    {
        qvVMath::Matrix4 m_Transform;
        std::string      m_Text;
        float            m_Width, m_Height;
        uint32_t         m_Align, m_VAlign;
        uint32_t         m_FaceColor;
        uint32_t         m_NumRenderConstants;
        uint64_t         m_BatchKey;
        uint32_t         m_Source, m_Destination;
    };

    class LabelTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        // The uniforms are set before any test loads the material, because the tests set the
        // constants c0 to c16 by name on a label. The fatal failure check is needed since a failed
        // assertion in the base SetUp returns only from that function.
        void SetUp() override
        {
            GameSysTest::SetUp();
            if (HasFatalFailure())
                return;
            // Seventeen constants besides the tint, for the font renderer's limit of 16.
            std::vector<qvGraphicsTest::RecordedUniform> uniforms = DefaultUniforms();
            for (int i = 0; i < 17; ++i)
                uniforms.push_back({"c" + std::to_string(i), qvGraphics::TYPE_FLOAT_VEC4, 1});
            Recording().m_ProgramUniforms = uniforms;
            PutShaders();
            Put({"test.materialc", "local.materialc", "label.fontc", "sprite_driver.scriptc", "label_driver.goc"});
            // Each name stands for a label description and a game object prototype that uses it,
            // so "nw" is spawned as "lb_nw" through Add.
            for (const char* name : {"nw", "centre", "wrap", "add_alpha"})
                Put({std::string(name) + ".labelc", std::string("lb_") + name + ".goc"});
        }

        // One frame; the texts queued by the render pass, before the frame ends.
        std::vector<QueuedText> Frame(qvGameObject::HCollection collection)
        {
            // The update comes first, so messages posted to labels since the last frame are
            // dispatched before their texts are queued. The queue is then read between Render and
            // the end of the render list.
            EXPECT_TRUE(ScriptTest::Frame(collection, 0.0f));
            qvRender::RenderListBegin(m_RenderContext);
            EXPECT_TRUE(qvGameObject::Render(collection));
            std::vector<QueuedText> texts;
            const qvRender::TextContext& context = m_RenderContext->m_TextContext;
            for (uint32_t i = 0; i < context.m_TextEntries.Size(); ++i)
            {
                const qvRender::TextEntry& entry = context.m_TextEntries[i];
                QueuedText text;
                text.m_Transform = entry.m_Transform;
                // Entries hold an offset into one buffer shared by all queued texts. The string is
                // read from there up to its terminating zero.
                text.m_Text = context.m_TextBuffer.Begin() + entry.m_StringOffset;
                text.m_Width = entry.m_Width;
                text.m_Height = entry.m_Height;
                text.m_Align = entry.m_Align;
                text.m_VAlign = entry.m_VAlign;
                text.m_FaceColor = entry.m_FaceColor;
                text.m_NumRenderConstants = entry.m_NumRenderConstants;
                text.m_BatchKey = entry.m_BatchKey;
                text.m_Source = entry.m_SourceBlendFactor;
                text.m_Destination = entry.m_DestinationBlendFactor;
                texts.push_back(text);
            }
            // The frame is completed even though nothing drawn is looked at. Tests call this
            // method several times on one collection and expect one entry per label each time, not
            // the entries of earlier frames as well.
            qvRender::RenderListEnd(m_RenderContext);
            qvRender::DrawRenderList(m_RenderContext, 0, 0);
            qvRender::ClearRenderObjects(m_RenderContext);
            return texts;
        }

        // Takes the prototype's name without slash or extension. On failure it records a test
        // failure and returns null, so the position is set only on a real instance. It shows in
        // the queued transform from the next Frame on.
        qvGameObject::HInstance Add(qvGameObject::HCollection collection, const char* prototype, const char* id,
                                    const qvVMath::Point3& position = qvVMath::Point3(0, 0, 0))
        {
            qvGameObject::HInstance instance = SpawnInto(collection, std::string("/") + prototype + ".goc", id);
            EXPECT_NE(instance, nullptr) << prototype;
            if (instance)
                qvGameObject::SetPosition(instance, position);
            return instance;
        }

        // Sets a property on the component with the id "label". The result is handed back
        // unchecked, so callers must assert it themselves.
        qvGameObject::PropertyResult Set(qvGameObject::HInstance instance, const char* property,
                                         const qvGameObject::PropertyVar& value)
        {
            qvGameObject::PropertyOptions options;
            return qvGameObject::SetProperty(instance, qvHashString64("label"), qvHashString64(property), options,
                                             value);
        }

        // Reads the global "result" that an earlier RunAs left in the driver's script. It passes
        // through tostring, so numbers arrive as text and an unset value as "nil". The driver must
        // have been added to the collection first.
        std::string Result(qvGameObject::HCollection collection)
        {
            EXPECT_TRUE(RunAs(collection, "/driver", "events = { tostring(result) }"));
            std::vector<std::string> events = Events();
            return events.empty() ? "" : events[0];
        }
    };

    // The corner is multiplied as a point, not a vector, so the transform's translation counts.
    // Corner (0, 0) therefore gives the place where the box starts.
    qvVMath::Vector4 Apply(const qvVMath::Matrix4& m, float x, float y)
    {
        return m * qvVMath::Point3(x, y, 0.0f);
    }
}

TEST_F(LabelTest, a_north_west_box_hangs_below_right_of_its_position_at_its_scale)
{
    qvGameObject::HCollection collection = NewCollection("nw");
    Add(collection, "lb_nw", "/label", qvVMath::Point3(10, 20, 0));
    std::vector<QueuedText> texts = Frame(collection);
    ASSERT_EQ(texts.size(), 1u);
    const QueuedText& text = texts[0];
    EXPECT_EQ(text.m_Text, "aaa");
    EXPECT_EQ(text.m_Width, 200.0f);
    EXPECT_EQ(text.m_Height, 50.0f);
    EXPECT_EQ(text.m_Align, (uint32_t)qvRender::TEXT_ALIGN_LEFT);
    EXPECT_EQ(text.m_VAlign, (uint32_t)qvRender::TEXT_VALIGN_TOP);
    // The box's corners in text space land at x 0 to 400 and y -100 to 0 from the position.
    qvVMath::Vector4 low = Apply(text.m_Transform, 0, 0);
    // Worked through for y: the top of the box is 50 in text space, doubled to 100 by the scale,
    // lowered by the pivot's 100 and raised by the position's 20, which gives 20. The north-west
    // pivot thus lies exactly on the game object.
    qvVMath::Vector4 high = Apply(text.m_Transform, 200, 50);
    EXPECT_FLOAT_EQ(low.x, 10.0f);
    EXPECT_FLOAT_EQ(low.y, 20.0f - 100.0f);
    EXPECT_FLOAT_EQ(high.x, 10.0f + 400.0f);
    EXPECT_FLOAT_EQ(high.y, 20.0f);
    // Red 1, green 0.5, blue 0.25, alpha 1, packed from the low byte up.
    EXPECT_EQ(text.m_FaceColor & 0xff, 255u);
    // These are the factors for colours already multiplied by their alpha. The add_alpha test
    // expects the same pair as the fallback.
    EXPECT_EQ(text.m_Source, (uint32_t)qvGraphics::BLEND_ONE);
    EXPECT_EQ(text.m_Destination, (uint32_t)qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA);
}

TEST_F(LabelTest, every_pivot_gives_its_offset_and_alignments)
{
    // The expected lower left corner of the box and its two alignments. Alignment 0, 1, 2 runs
    // left, centre, right and vertical alignment 0, 1, 2 runs top, middle, bottom. For PIVOT_NE
    // the box lies wholly left of and below the position: (-100, -10), right, top.
    struct Case
    {
        float    m_X, m_Y;
        uint32_t m_Align, m_VAlign;
    };
    // The centred label: 100 x 10 at scale 1.
    const Case cases[9] = {
        {-50, -5, 1, 1}, {-50, -10, 1, 0}, {-100, -10, 2, 0}, {-100, -5, 2, 1}, {-100, 0, 2, 2},
        {-50, 0, 1, 2},  {0, 0, 0, 2},     {0, -5, 0, 1},     {0, -10, 0, 0},
    };
    // The names run parallel to the cases above, so both lists must keep the same order.
    static const char* const NAMES[9] = {"PIVOT_CENTER", "PIVOT_N",  "PIVOT_NE", "PIVOT_E", "PIVOT_SE",
                                         "PIVOT_S",      "PIVOT_SW", "PIVOT_W",  "PIVOT_NW"};
    // Keeps the description loaded; the pivot is copied into each label at its creation.
    qvGameObject::HCollection holder = NewCollection("holder");
    Add(holder, "lb_centre", "/label");
    std::string text = qvTest::ReadText(std::string(GAMESYS_TEST_DIR) + "/fixtures/centre.label.txt");
    for (uint32_t pivot = 0; pivot < 9; ++pivot)
    {
        // Each round starts from the untouched fixture text, since the replacement needs to find
        // PIVOT_CENTER. If the fixture had no such word, find would return npos and replace would
        // throw.
        std::string variant = text;
        variant.replace(variant.find("PIVOT_CENTER"), strlen("PIVOT_CENTER"), NAMES[pivot]);
        qvTest::WriteFile(m_Dir + "/pivot.label.txt", std::vector<uint8_t>(variant.begin(), variant.end()));
        // protoc reads the text form from standard input and writes the binary message over
        // centre.labelc in the test's directory, where the reload below picks it up. A changed
        // proto or fixture that no longer fits shows as a non-zero exit status.
        std::string encode = std::string(PROTOC) + " --proto_path=" + QV_SOURCE_DIR +
                             "/engine --encode=label.label_desc " + QV_SOURCE_DIR +
                             "/engine/gamesys/proto/label.proto < " + m_Dir + "/pivot.label.txt > " + m_Dir +
                             "/centre.labelc";
        ASSERT_EQ(system(encode.c_str()), 0);
        ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/centre.labelc", 0), qvResource::RESULT_OK);
        // A new collection is made for every pivot because labels created earlier keep the pivot
        // they were created with. Only this collection is passed to Frame, so the holder's label
        // and those of earlier rounds add no texts.
        qvGameObject::HCollection collection = NewCollection(("pivot" + std::to_string(pivot)).c_str());
        Add(collection, "lb_centre", "/label");
        std::vector<QueuedText> texts = Frame(collection);
        ASSERT_EQ(texts.size(), 1u);
        qvVMath::Vector4 low = Apply(texts[0].m_Transform, 0, 0);
        EXPECT_FLOAT_EQ(low.x, cases[pivot].m_X) << NAMES[pivot];
        EXPECT_FLOAT_EQ(low.y, cases[pivot].m_Y) << NAMES[pivot];
        EXPECT_EQ(texts[0].m_Align, cases[pivot].m_Align) << NAMES[pivot];
        EXPECT_EQ(texts[0].m_VAlign, cases[pivot].m_VAlign) << NAMES[pivot];
    }
}

TEST_F(LabelTest, without_subpixels_a_label_at_3_9_is_drawn_at_3)
{
    // With this off, the translation loses its fraction. The chosen positions tell cutting from
    // the alternatives: rounding would turn 3.9 into 4, and rounding down would turn -102.5 into
    // -103.
    m_LabelContext.m_Subpixels = 0;
    qvGameObject::HCollection collection = NewCollection("subpixels");
    Add(collection, "lb_nw", "/label", qvVMath::Point3(3.9f, -2.5f, 0));
    std::vector<QueuedText> texts = Frame(collection);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].m_Transform.col[3].x, 3.0f);
    // -2.5 - 100, cut towards zero.
    EXPECT_EQ(texts[0].m_Transform.col[3].y, -102.0f);
}

TEST_F(LabelTest, colours_change_the_text_but_not_the_batch_and_sixteen_constants_are_handed_on)
{
    qvGameObject::HCollection collection = NewCollection("constants");
    qvGameObject::HInstance label = Add(collection, "lb_nw", "/label");
    std::vector<QueuedText> before = Frame(collection);
    ASSERT_EQ(before.size(), 1u);
    // The new colour has no red and full blue, so both the lowest byte and the third byte of the
    // packed colour must change. The batch key must not, as it would otherwise keep labels of
    // different colours from sharing a batch.
    ASSERT_EQ(Set(label, "color", qvGameObject::PropertyVar(qvVMath::Vector4(0, 0, 1, 1))),
              qvGameObject::PROPERTY_RESULT_OK);
    std::vector<QueuedText> after = Frame(collection);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].m_BatchKey, before[0].m_BatchKey);
    EXPECT_EQ(after[0].m_FaceColor & 0xff, 0u);
    EXPECT_EQ((after[0].m_FaceColor >> 16) & 0xff, 255u);

    // Setting the seventeenth constant still succeeds on the label. The limit shows only when the
    // text is queued, where 16 are counted.
    for (int i = 0; i < 17; ++i)
    {
        ASSERT_EQ(Set(label, ("c" + std::to_string(i)).c_str(), qvGameObject::PropertyVar(qvVMath::Vector4(1, 2, 3, 4))),
                  qvGameObject::PROPERTY_RESULT_OK)
            << i;
    }
    std::vector<QueuedText> constants = Frame(collection);
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants[0].m_NumRenderConstants, 16u);
    // Unlike the colour, constants are part of the batch key, so texts with different constants
    // are kept apart.
    EXPECT_NE(constants[0].m_BatchKey, before[0].m_BatchKey);
}

TEST_F(LabelTest, add_alpha_is_an_unknown_blend_mode_for_labels_and_draws_as_alpha)
{
    qvGameObject::HCollection collection = NewCollection("blend");
    Add(collection, "lb_add_alpha", "/label");
    // Cleared after the label is spawned, so the message looked for below must come from the frame
    // itself and not from loading.
    m_Log.Clear();
    std::vector<QueuedText> texts = Frame(collection);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(m_Log.Contains("Label: Unknown blend mode: 2")) << m_Log.All();
    EXPECT_EQ(texts[0].m_Source, (uint32_t)qvGraphics::BLEND_ONE);
    EXPECT_EQ(texts[0].m_Destination, (uint32_t)qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA);
}

TEST_F(LabelTest, set_text_replaces_the_text_when_dispatched_and_a_reload_shows_in_labels_without_their_own)
{
    qvGameObject::HCollection collection = NewCollection("texts");
    Add(collection, "label_driver", "/driver");
    Add(collection, "lb_centre", "/plain");
    EXPECT_EQ(Frame(collection)[0].m_Text, "a a");
    // Twice in one frame: the second stays, the first copy is freed (ASan watches).
    ASSERT_TRUE(RunAs(collection, "/driver",
                      "label.set_text('#label', 'aaa') label.set_text('#label', 'aa') result = label.get_text('#label')"));
    // set_text only posts a message, so get_text in the same script run still returns the old
    // text. The next Frame dispatches both messages in order and leaves "aa".
    EXPECT_EQ(Result(collection), "a a");
    std::vector<QueuedText> texts = Frame(collection);
    ASSERT_EQ(texts.size(), 2u);
    std::vector<std::string> shown = {texts[0].m_Text, texts[1].m_Text};
    // Sorted because the order in which the two labels are queued is not what is tested here.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"a a", "aa"}));
    ASSERT_TRUE(RunAs(collection, "/driver", "result = label.get_text('#label')"));
    EXPECT_EQ(Result(collection), "aa");

    // The resource's new message: the plain label shows its text, the driver's keeps its own.
    Put({"other_text.labelc"});
    // The new content is loaded under the old path, so both labels see their resource change. Only
    // the one without a text of its own follows it, from "a a" to "aa aa".
    ASSERT_EQ(ReloadAs("other_text.labelc", "/centre.labelc"), qvResource::RESULT_OK);
    texts = Frame(collection);
    ASSERT_EQ(texts.size(), 2u);
    shown = {texts[0].m_Text, texts[1].m_Text};
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"aa", "aa aa"}));
    ASSERT_TRUE(RunAs(collection, "/driver", "result = label.get_text('/plain#label')"));
    EXPECT_EQ(Result(collection), "aa aa");
}

TEST_F(LabelTest, the_iterator_divides_world_columns_by_scale_times_size)
{
    qvGameObject::HCollection collection = NewCollection("iterator");
    qvGameObject::HInstance label = Add(collection, "lb_centre", "/label", qvVMath::Point3(1, 2, 3));
    // One frame is run first so that the world transform read by the iterator has been worked out
    // from the position (1, 2, 3).
    Frame(collection);
    qvResource::HResourceType resource_type = 0;
    // The component type is reached through its resource type, found by file extension, since its
    // iterator function is not called through the public scene graph here.
    ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, "labelc", &resource_type), qvResource::RESULT_OK);
    qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
    ASSERT_NE(type, nullptr);
    qvGameObject::SceneNode node;
    // Zeroed first, then only the fields for a component node are filled in. GetComponentUserData
    // below supplies the last of them, the component itself.
    memset(&node, 0, sizeof(node));
    node.m_Type = qvGameObject::SCENE_NODE_TYPE_COMPONENT;
    node.m_Collection = collection;
    node.m_Instance = label;
    node.m_ComponentType = type;
    uint32_t type_index = 0;
    ASSERT_EQ(qvGameObject::GetComponentUserData(label, qvHashString64("label"), &type_index, &node.m_Component),
              qvGameObject::RESULT_OK);
    qvGameObject::SceneNodePropertyIterator it;
    // This call only prepares the iterator. Each m_FnIterateNext then fills m_Property for one
    // property and returns false after the last, so the property may be read only inside the loop.
    type->m_IterProperties(&it, &node);
    std::vector<std::string> names;
    while (it.m_FnIterateNext(&it))
    {
        const qvGameObject::SceneNodeProperty& p = it.m_Property;
        names.push_back(qvHashReverseSafe64(p.m_NameHash));
        if (p.m_NameHash == qvHashString64("world_scale"))
        {
            // Kept as the sprite's: size (100, 10) and scale 1 under an unscaled game object.
            EXPECT_FLOAT_EQ(p.m_Value.m_V4[0], 0.01f);
            // The axes have length 1 here, so dividing by scale times size gives 1 / (1 * 100) =
            // 0.01 for x and 1 / (1 * 10) = 0.1 for y. These are not the scale a reader would
            // expect from the property's name.
            EXPECT_FLOAT_EQ(p.m_Value.m_V4[1], 0.1f);
            EXPECT_FLOAT_EQ(p.m_Value.m_V4[2], 1.0f);
        }
        if (p.m_NameHash == qvHashString64("text"))
        {
            EXPECT_EQ(p.m_Type, qvGameObject::SCENE_NODE_PROPERTY_TYPE_TEXT);
            EXPECT_STREQ(p.m_Value.m_Text, "a a");
        }
        if (p.m_NameHash == qvHashString64("world_position"))
        {
            // The centre pivot moves the box by half of it.
            EXPECT_FLOAT_EQ(p.m_Value.m_V4[0], 1.0f - 50.0f);
        }
    }
    // Checks the order as well as the names. It also proves that the value checks in the loop were
    // reached, since a missing property would just have skipped them.
    EXPECT_EQ(names, (std::vector<std::string>{"position", "rotation", "scale", "size", "text", "world_position",
                                               "world_rotation", "world_scale", "world_size", "enabled"}));
}

TEST_F(LabelTest, label_descriptions_check_their_material_font_and_bytes)
{
    Put({"local_material.labelc"});
    m_Log.Clear();
    EXPECT_EQ(TryLoad("/local_material.labelc"), qvResource::RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(m_Log.Contains("Failed to create Label component. This component only supports materials with the "
                               "Vertex Space property set to 'vertex-space-world'"));
    std::vector<uint8_t> whole = qvGameSystemTest::ReadFixture("nw.labelc");
    // Cuts the file at every third length, starting with an empty file and stopping short of the
    // whole one. Every cut must be refused as a format error that names the file in the log.
    for (size_t size = 0; size < whole.size(); size += 3)
    {
        qvTest::WriteFile(m_Dir + "/cut.labelc", std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/cut.labelc"), qvResource::RESULT_FORMAT_ERROR) << size;
        EXPECT_TRUE(m_Log.Contains("/cut.labelc")) << size;
    }
    // A failed reload keeps the label drawing.
    qvGameObject::HCollection collection = NewCollection("reload");
    Add(collection, "lb_nw", "/label");
    EXPECT_EQ(ReloadAs("local_material.labelc", "/nw.labelc"), qvResource::RESULT_NOT_SUPPORTED);
    std::vector<QueuedText> texts = Frame(collection);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].m_Text, "aaa");
    // Both the failed load and the failed reload got as far as the material in order to reject it.
    // A count of zero shows that neither kept a reference to it.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/local.materialc")), 0u);
}

TEST_F(LabelTest, the_lua_module_sets_texts_measures_them_and_refuses_what_does_not_fit)
{
    Put({"wrap.labelc"});
    qvGameObject::HCollection collection = NewCollection("lua");
    Add(collection, "label_driver", "/driver");
    Add(collection, "lb_wrap", "/wrap");
    Frame(collection);
    // The number is accepted and turned into the string "42", as Lua does for string arguments.
    // The table among the cases below has no such conversion and is refused.
    ASSERT_TRUE(RunAs(collection, "/driver", "label.set_text('#label', 42)"));
    Frame(collection);
    ASSERT_TRUE(RunAs(collection, "/driver", "result = label.get_text('#label')"));
    EXPECT_EQ(Result(collection), "42");

    // "aa aa aa" in a box 7 wide breaks into three lines of 3 units.
    ASSERT_TRUE(RunAs(collection, "/driver",
                      "local m = label.get_text_metrics('/wrap#label') "
                      "result = m.width .. ' ' .. m.height .. ' ' .. m.max_ascent .. ' ' .. m.max_descent"));
    // The same font, text and width are measured directly, so the script's numbers are compared
    // with the renderer's own. The height of 9 is three lines of 3 and confirms that the line
    // breaks were applied.
    qvRender::HFontMap font = (qvRender::HFontMap)Load("/label.fontc");
    qvRender::TextMetrics metrics;
    qvRender::GetTextMetrics(font, "aa aa aa", 7.0f, true, 1.0f, 0.0f, &metrics);
    EXPECT_EQ(metrics.m_Height, 9.0f);
    char expected[128];
    // Lua writes numbers with up to 14 significant digits and %g with 6, so the two strings match
    // only while the metrics are short numbers.
    snprintf(expected, sizeof(expected), "%g %g %g %g", metrics.m_Width, metrics.m_Height, metrics.m_MaxAscent,
             metrics.m_MaxDescent);
    EXPECT_EQ(Result(collection), expected);

    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The five cases are a text too long for a message, a wrong argument type, a malformed
    // address, a component that is not a label and an unknown game object. Each error need only
    // appear somewhere in the log.
    const Case cases[] = {
        {"label.set_text('#label', string.rep('a', 3968))", "Message data doesn't fit"},
        {"label.set_text('#label', {})", "bad argument #2 to 'set_text' (string expected, got table)"},
        {"label.set_text('a:b:c', 'x')", "a:b:c"},
        {"label.get_text('#script')", "labelc"},
        {"label.get_text_metrics('/nobody#label')", "nobody"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(RunAs(collection, "/driver", c.m_Code)) << c.m_Code;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
    }
    // Nothing was posted by the refused calls.
    Frame(collection);
    ASSERT_TRUE(RunAs(collection, "/driver", "result = label.get_text('#label')"));
    EXPECT_EQ(Result(collection), "42");
    // Eval runs outside any game object's script, so there is no instance to resolve the address
    // from. pcall catches the error and returns its message instead of ending the chunk.
    std::string outside = Eval("local ok, message = pcall(label.get_text, '/driver#label') return message");
    EXPECT_NE(outside.find("no instance could be found in the current script environment"), std::string::npos)
        << outside;
    // The failed calls above must have left nothing behind on the Lua stack either.
    EXPECT_EQ(lua_gettop(L), 0);
}
