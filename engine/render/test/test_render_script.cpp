// Render scripts on LuaJIT: loading and reloading, the four callbacks, the "@render" messages, and
// what the commands of update hold until they run.

#include <stdio.h>
#include <string.h>

#include <qvtest/log_capture.h>

#include "commands/render_command.h"
#include "context/render_private.h"
#include "render/proto/render_qdf.h"
#include "render_script_test_util.h"
#include "text_test_util.h"

using namespace qvRender;
using qvRenderTest::RenderScriptTest;

namespace
{
    // The tests that check a load cleans up after itself loop over these names, so a name missing
    // here would go unchecked.
    const char* const FOUR_FUNCTIONS[] = {"init", "update", "on_message", "on_reload"};

    // A text record followed by its string, the string's offset counted from the record's start.
    template <typename T>
    std::vector<uint8_t> TextPayload(T record, const char* text)
    {
        // The extra byte is the string's terminator: "hi" makes a payload of sizeof(T) + 3 bytes.
        std::vector<uint8_t> payload(sizeof(T) + strlen(text) + 1);
        // The pointer field carries an offset, not an address. The string follows the record
        // directly, so its offset is sizeof(T). The record was passed by value, so the caller's
        // copy keeps its own m_Text.
        record.m_Text = (const char*)(uintptr_t)sizeof(T);
        memcpy(payload.data(), &record, sizeof(T));
        memcpy(payload.data() + sizeof(T), text, strlen(text) + 1);
        return payload;
    }
}

TEST_F(RenderScriptTest, loading_leaves_none_of_the_four_function_globals_behind)
{
    HRenderScript script = Load("function init(self) end\n"
                                "function update(self) end\n"
                                "function on_message(self) end\n"
                                "function on_reload(self) end\n"
                                "kept = 1\n");
    ASSERT_NE(nullptr, script);
    // A function left in the globals would be visible to the next script loaded into the same Lua
    // state, which could then seem to define a callback it lacks.
    for (const char* name : FOUR_FUNCTIONS)
        EXPECT_EQ("nil", Global(name)) << name;
    // Only the four callback names are taken away; another global set by the script's top level
    // stays.
    EXPECT_EQ("1", Global("kept"));
    // With the globals gone, the stored reference is what still leads to a function. The script
    // defines all four, so the last slot must be filled too.
    EXPECT_NE(LUA_NOREF, script->m_FunctionReferences[3]);
}

TEST_F(RenderScriptTest, a_script_that_does_not_load_is_refused_with_its_error)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The cases fail at different stages: a callback name holding a number or a table, source that
    // does not parse, and an error raised while the top level runs. The first defines a valid init
    // before the bad update, so it also shows that a good function is not left behind by a failed
    // load.
    const Case cases[] = {
        {"function init(self) end\nupdate = 5\n",
         "The global name 'update' in '/test/bad.render_script' must be a function."},
        {"on_reload = {}\n", "The global name 'on_reload' in '/test/bad.render_script' must be a function."},
        {"function update(self)\n", "Error running script: "},
        {"error('at load')\n", "at load"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Code);
        // A new capture for each case keeps the error of an earlier case from satisfying the
        // check.
        qvTest::LogCapture log;
        EXPECT_EQ(nullptr, Load(c.m_Code, "/test/bad.render_script"));
        EXPECT_TRUE(log.Contains(c.m_Error)) << log.All();
        for (const char* name : FOUR_FUNCTIONS)
            EXPECT_EQ("nil", Global(name)) << name;
    }
}

TEST_F(RenderScriptTest, the_callbacks_get_self_and_their_arguments)
{
    // Each callback leaves its evidence in a place the test can read: init and update write into
    // self, while update and on_reload also set globals.
    HRenderScriptInstance instance = Start("function init(self) self.frames = 0 self.me = tostring(self) end\n"
                                           "function update(self, dt) self.frames = self.frames + 1 last_dt = dt end\n"
                                           "function on_reload(self) reloaded = self.frames end\n");
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, InitRenderScriptInstance(instance));
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(instance, 0.25f));
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(instance, 0.5f));
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, OnReloadRenderScriptInstance(instance));
    // The second update overwrites the 0.25 of the first. Both steps are exact in binary, so the
    // float prints as 0.5 with no stray digits.
    EXPECT_EQ("0.5", Global("last_dt"));
    // The count goes from 0 in init to 2 after two updates, and on_reload reads it through the
    // same self.
    EXPECT_EQ("2", Global("reloaded"));
    // The fields a script sets on self live in a table held by this registry reference. The table
    // and the field read from it are both on the stack afterwards, hence the pop of two.
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
    lua_getfield(L, -1, "me");
    char expected[64];
    // The text from tostring must carry the address of this very instance, which proves that self
    // is the instance and not a copy or a wrapper.
    snprintf(expected, sizeof(expected), "RenderScript: %p", (void*)instance);
    EXPECT_STREQ(expected, lua_tostring(L, -1));
    lua_pop(L, 2);
}

TEST_F(RenderScriptTest, a_script_without_update_records_and_draws_nothing)
{
    HRenderScriptInstance instance = Start("function init(self) end\n");
    ASSERT_NE(nullptr, instance);
    // Dropping what was recorded during set-up leaves only the calls made by the update.
    Recording().Clear();
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(instance, 0.016f));
    // The streamed name is evaluated only when the expectation fails, and then there is at least
    // one call, so front() has an element.
    EXPECT_TRUE(Recording().m_Calls.empty()) << Recording().Names().front();
}

TEST_F(RenderScriptTest, an_error_in_update_still_runs_the_commands_recorded_before_it)
{
    HRenderScriptInstance instance =
        Start("function update(self)\n"
              "    render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(1, 0, 0, 1)})\n"
              "    error('in update')\n"
              "    render.set_depth_mask(false)\n"
              "end\n");
    ASSERT_NE(nullptr, instance);
    qvTest::LogCapture log;
    Recording().Clear();
    // The error makes the update report failure, but the clear recorded before it is still carried
    // out. The depth mask line comes after the error and is never reached, so it records nothing.
    EXPECT_EQ(RENDER_SCRIPT_RESULT_FAILED, UpdateRSI(instance, 0.016f));
    EXPECT_TRUE(log.Contains("in update"));
    EXPECT_EQ(1u, Recording().Count("Clear"));
    EXPECT_EQ(0u, Recording().Count("SetDepthMask"));
}

TEST_F(RenderScriptTest, a_failed_reload_keeps_the_functions_the_instances_run)
{
    HRenderScript script = Load("function update(self) version = 1 self.kept = (self.kept or 0) + 1 end\n");
    ASSERT_NE(nullptr, script);
    HRenderScriptInstance instance = Start(script);
    UpdateRSI(instance, 0.0f);
    EXPECT_EQ("1", Global("version"));

    // Every failing source defines an update that would set version to 2, then breaks: by a parse
    // error, by a callback name that is not a function, and by an error after update has been
    // defined. The last two would expose a reload that swapped functions in before the whole
    // script was accepted.
    const char* failures[] = {"function update(self) version = 2 end\nfunction init(self)\n",
                              "function update(self) version = 2 end\non_message = 'text'\n",
                              "function update(self) version = 2 end\nerror('late')\n"};
    for (const char* failure : failures)
    {
        SCOPED_TRACE(failure);
        qvTest::LogCapture log;
        qvRenderTest::ScriptSource source(failure, "/test/test.render_script");
        EXPECT_FALSE(ReloadRenderScript(m_Context, script, &source.m_Record));
        // Without this reset, the 1 from an earlier update would pass the check even if the update
        // below ran nothing.
        SetGlobal("version", "");
        UpdateRSI(instance, 0.0f);
        EXPECT_EQ("1", Global("version"));
    }

    qvRenderTest::ScriptSource good("function update(self) version = 3 end\nfunction on_reload(self) end\n",
                                    "/test/test.render_script");
    EXPECT_TRUE(ReloadRenderScript(m_Context, script, &good.m_Record));
    // The instance was not created again; it picks up the new function through the script it was
    // started from.
    UpdateRSI(instance, 0.0f);
    EXPECT_EQ("3", Global("version"));
    // self lives in the instance, across reloads.
    lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_RenderScriptDataReference);
    lua_getfield(L, -1, "kept");
    // One update before the failures and one after each of the three make 4. The update of the
    // good source does not touch kept.
    EXPECT_EQ(4, lua_tointeger(L, -1));
    lua_pop(L, 2);
}

TEST_F(RenderScriptTest, window_resized_reaches_on_message_and_draw_line_is_drawn_instead)
{
    HRenderScriptInstance instance =
        Start("function on_message(self, message_id, message, sender)\n"
              "    calls = (calls or 0) + 1\n"
              "    resized = tostring(message_id == hash('window_resized'))\n"
              "    size = message.width .. 'x' .. message.height\n"
              "end\n"
              "function update(self) render.draw_debug3d() end\n");
    ASSERT_NE(nullptr, instance);
    qvRenderQDF::WindowResized resized = {640, 480};
    PostToRender("window_resized", qvRenderQDF::WindowResized::m_QDFDescriptor, &resized, sizeof(resized));
    qvRenderQDF::DrawLine line;
    // The zeroed start point makes this a line from the origin to x = 10, in opaque red.
    memset(&line, 0, sizeof(line));
    line.m_EndPoint.m_X = 10.0f;
    line.m_Color.m_X = 1.0f;
    line.m_Color.m_W = 1.0f;
    PostToRender("draw_line", qvRenderQDF::DrawLine::m_QDFDescriptor, &line, sizeof(line));

    RenderListBegin(m_Context);
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, DispatchRSI(instance));
    // Two messages were posted but the script saw one: draw_line is taken by the engine and never
    // reaches on_message.
    EXPECT_EQ("1", Global("calls"));
    EXPECT_EQ("true", Global("resized"));
    EXPECT_EQ("640x480", Global("size"));

    RenderListEnd(m_Context);
    Recording().Clear();
    UpdateRSI(instance, 0.0f);
    uint32_t line_vertices = 0;
    // Only line draws count, and their vertices are summed, so the result does not depend on how
    // many draw calls they are split into.
    for (const qvGraphicsTest::RecordedCall* call : Recording().Find("Draw"))
        if (call->m_Args[1] == qvGraphics::PRIMITIVE_LINES)
            line_vertices += (uint32_t)call->m_Args[3];
    // A single line has two end points.
    EXPECT_EQ(2u, line_vertices);
    ClearRenderObjects(m_Context);
}

TEST_F(RenderScriptTest, draw_text_messages_need_the_system_font)
{
    HRenderScriptInstance instance = Start("function on_message(self) reached = true end\n");
    ASSERT_NE(nullptr, instance);
    qvRenderQDF::DrawText text;
    memset(&text, 0, sizeof(text));
    text.m_Position.m_X = 5.0f;
    text.m_Position.m_Y = 6.0f;
    text.m_Position.m_Z = 7.0f;
    std::vector<uint8_t> payload = TextPayload(text, "hi");

    PostToRender("draw_text", qvRenderQDF::DrawText::m_QDFDescriptor, payload.data(), (uint32_t)payload.size());
    qvTest::LogCapture log;
    // Without a system font the dispatch itself fails, and the message is not handed to on_message
    // as a fallback.
    EXPECT_EQ(RENDER_SCRIPT_RESULT_FAILED, DispatchRSI(instance));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The text can not be rendered since the system font is not set."));
    EXPECT_EQ("nil", Global("reached"));

    qvRenderTest::FontBuilder builder;
    builder.AddRange('a', 26);
    qvRender::FontMapParams params;
    builder.Fill(&params);
    HFontMap font_map = NewFontMap(m_GraphicsContext, params);
    HMaterial material = NewMaterial(m_Context, 0, 0);
    SetFontMapMaterial(font_map, material);
    SetSystemFontMap(m_Context, font_map);

    qvRenderQDF::DrawDebugText debug;
    memset(&debug, 0, sizeof(debug));
    debug.m_Color.m_X = 1.0f;
    debug.m_Color.m_W = 1.0f;
    std::vector<uint8_t> debug_payload = TextPayload(debug, "yo");
    // A text offset past the payload is refused, not read.
    std::vector<uint8_t> damaged = payload;
    qvRenderQDF::DrawText* damaged_record = (qvRenderQDF::DrawText*)damaged.data();
    // Only the offset differs from the good payload, so a refusal can only come from the bounds
    // check.
    damaged_record->m_Text = (const char*)(uintptr_t)4096;

    RenderListBegin(m_Context);
    PostToRender("draw_text", qvRenderQDF::DrawText::m_QDFDescriptor, payload.data(), (uint32_t)payload.size());
    PostToRender("draw_debug_text", qvRenderQDF::DrawDebugText::m_QDFDescriptor, debug_payload.data(),
                 (uint32_t)debug_payload.size());
    PostToRender("draw_text", qvRenderQDF::DrawText::m_QDFDescriptor, damaged.data(), (uint32_t)damaged.size());
    // Clears the missing font warning of the first dispatch, leaving only what the next one logs.
    log.Clear();
    // The damaged message is dropped with a log line and does not fail the dispatch or undo the
    // two good ones.
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, DispatchRSI(instance));
    EXPECT_TRUE(log.Contains("lies outside the message"));
    TextContext& texts = m_Context->m_TextContext;
    // Three messages give two entries. This asserts because the lines below index both.
    ASSERT_EQ(2u, texts.m_TextEntries.Size());
    EXPECT_STREQ("hi", texts.m_TextBuffer.Begin() + texts.m_TextEntries[0].m_StringOffset);
    // The draw_text record was given no colour, and its text comes out opaque blue; the debug text
    // below takes the red from its message.
    EXPECT_EQ(PackColor(qvVMath::Vector4(0.0f, 0.0f, 1.0f, 1.0f)), texts.m_TextEntries[0].m_FaceColor);
    const qvVMath::Vector4& translation = texts.m_TextEntries[0].m_Transform.col[3];
    EXPECT_EQ(5.0f, translation.x);
    EXPECT_EQ(6.0f, translation.y);
    EXPECT_EQ(7.0f, translation.z);
    EXPECT_EQ(PackColor(qvVMath::Vector4(1.0f, 0.0f, 0.0f, 1.0f)), texts.m_TextEntries[1].m_FaceColor);
    EXPECT_EQ("nil", Global("reached"));
    ClearRenderObjects(m_Context);

    // The context must let go of the font before it is deleted, and the font map refers to the
    // material, so the material goes last.
    SetSystemFontMap(m_Context, 0);
    DeleteFontMap(font_map);
    DeleteMaterial(m_Context, material);
}

TEST_F(RenderScriptTest, a_message_posted_to_itself_arrives_at_the_next_dispatch)
{
    HRenderScriptInstance instance =
        Start("function update(self) msg.post('.', 'ping', {n = 7}) end\n"
              "function on_message(self, message_id, message, sender)\n"
              "    if message_id == hash('ping') then got = message.n end\n"
              "end\n");
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(instance, 0.0f));
    // Posting only queues the message, so on_message has not run by the end of the update that
    // sent it.
    EXPECT_EQ("nil", Global("got"));
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, DispatchRSI(instance));
    EXPECT_EQ("7", Global("got"));
}

TEST_F(RenderScriptTest, a_draw_holds_its_predicate_and_constant_buffer_until_it_has_run)
{
    HMaterial material = NewMaterial(m_Context, 0, 0);
    qvHashId tag = qvHashString64("tile");
    SetMaterialTags(material, 1, &tag);
    qvRenderTest::DispatchLog log;
    RenderListBegin(m_Context);
    uint8_t dispatch = RenderListMakeDispatch(m_Context, qvRenderTest::DispatchLog::Dispatch, &log);
    RenderListEntry* entry = RenderListAlloc(m_Context, 1);
    // The entry carries the tag list key of the material tagged "tile", which is what lets the
    // script's predicate select it.
    qvRenderTest::SetEntry(entry, dispatch, RENDER_LIST_MAJOR_ORDER_WORLD, 0, 0, 1, GetMaterialTagListKey(material), 0);
    RenderListSubmit(m_Context, entry, entry + 1);
    RenderListEnd(m_Context);

    // Neither value is referenced from Lua once draw returns; both are collected before the
    // command runs unless the command holds them.
    HRenderScriptInstance instance =
        Start("function update(self)\n"
              "    local buffer = render.constant_buffer()\n"
              "    buffer.tint = vmath.vector4(1, 2, 3, 4)\n"
              "    render.draw(render.predicate({'tile'}), buffer)\n"
              "    buffer = nil\n"
              "    collectgarbage()\n"
              "    collectgarbage()\n"
              "end\n");
    ASSERT_NE(nullptr, instance);
    // Taken after the start, so the references of the script and its instance are already in the
    // baseline and only those of the draw can change the count.
    const int references = qvScript::GetLuaRefCount();
    EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(instance, 0.0f));
    // The one submitted entry reaches the dispatch function as one batch, so the predicate was
    // still usable after both collections.
    EXPECT_EQ(1u, log.BatchCount());
    EXPECT_EQ(references, qvScript::GetLuaRefCount()) << "the draw's references are released once it ran";
    ClearRenderObjects(m_Context);
    DeleteMaterial(m_Context, material);
}

TEST_F(RenderScriptTest, render_target_deletion_and_resizing_wait_for_the_commands_before_them)
{
    HRenderScriptInstance instance =
        Start("function init(self)\n"
              "    self.target = render.render_target({[render.BUFFER_COLOR_BIT] =\n"
              "        {format = render.FORMAT_RGBA, width = 16, height = 16}})\n"
              "end\n"
              "function update(self)\n"
              "    if self.target then\n"
              "        render.set_render_target(self.target)\n"
              "        render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(0, 0, 0, 1)})\n"
              "        render.set_render_target_size(self.target, 32, 8)\n"
              "        render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(0, 0, 0, 1)})\n"
              "        render.delete_render_target(self.target)\n"
              "        render.set_render_target(nil)\n"
              "        self.target = nil\n"
              "    end\n"
              "end\n");
    ASSERT_NE(nullptr, instance);
    ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, InitRenderScriptInstance(instance));
    // Drops the calls made while init created the target, so the list below starts with the
    // update.
    Recording().Clear();
    ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRSI(instance, 0.0f));
    std::vector<std::string> order;
    // Other device calls may be mixed in; only the order of these four matters.
    for (const std::string& name : Recording().Names())
        if (name == "SetRenderTarget" || name == "Clear" || name == "SetRenderTargetSize" || name == "DeleteRenderTarget")
            order.push_back(name);
    // A resize or delete done at once from Lua would show up ahead of the first SetRenderTarget.
    // Instead the resize falls between the two clears and the delete after them, and the closing
    // SetRenderTarget comes from the nil call.
    EXPECT_EQ((std::vector<std::string>{"SetRenderTarget", "Clear", "SetRenderTargetSize", "Clear",
                                        "DeleteRenderTarget", "SetRenderTarget"}),
              order);
}
