// The script component on a real LuaJIT context: the six callbacks with what they receive,
// messages in every form (qdf records, serialised tables, empty, wrapped script messages, answers
// to requests), input tables and their consumption, scripts that fail, and scripts that do not
// load.

#include <string.h>
#include <unistd.h>

#include <chrono>

#include <qdf/qdf.h>
#include <qvtest/net.h>
#include <qvlib/message.h>
#include <script/script_msg.h>
#include <script/script_table.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject/test/proto/script_test_qdf.h"

#include "script_test_fixture.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // Adds to the base fixture a socket to send from and helpers that post straight to a script
    // component, without a script as the sender. Tests on it use TEST_P and run once for each
    // parameter value, while those on ScriptTest further down run once.
    class ScriptComponent : public ScriptFormTest
    {
    protected:
        void SetUp() override
        {
            ScriptFormTest::SetUp();
            ASSERT_EQ(qvMessage::NewSocket("script_test", &m_Sender), qvMessage::RESULT_OK);
        }

        void TearDown() override
        {
            // Reverses the order of SetUp, so the sender's socket is still there while the base
            // class takes down its part.
            ScriptFormTest::TearDown();
            qvMessage::DeleteSocket(m_Sender);
        }

        // Addresses the component with the id "script" on the given instance. Objects that receive
        // messages through this helper must use that component id.
        qvMessage::URL Receiver(HCollection collection, const char* id)
        {
            qvMessage::URL url = {GetMessageSocket(collection), 0, qvHashString64(id), qvHashString64("script")};
            return url;
        }

        // The path "/test" names no instance. It is there so that the recorded events can show who
        // sent a message, as [script_test:/test].
        qvMessage::URL Sender()
        {
            qvMessage::URL url = {m_Sender, 0, qvHashString64("/test"), 0};
            return url;
        }

        // The descriptor goes along as a number, and 0 means that the data is a serialised table
        // or empty. user_data2 is 0 for a plain message and carries a function reference for an
        // answer. A failed ASSERT leaves this helper but not the test that called it.
        void Post(HCollection collection, const char* id, uint64_t message_id, const qvQDF::Descriptor* descriptor,
                  const void* data, uint32_t size, uint64_t user_data2 = 0)
        {
            qvMessage::URL sender = Sender();
            qvMessage::URL receiver = Receiver(collection, id);
            ASSERT_EQ(qvMessage::Post(&sender, &receiver, message_id, 0, user_data2, (uintptr_t)descriptor, data, size, 0),
                      qvMessage::RESULT_OK);
        }

        // A reference in the instance's context table to a function that records its arguments.
        int AnswerReference(HCollection collection, const char* id)
        {
            ScriptInstance* script_instance = ScriptOf(collection, id);
            // The instance has to be made current first, because RefInInstance stores into the
            // context table of the current instance.
            lua_rawgeti(L, LUA_REGISTRYINDEX, script_instance->m_InstanceReference);
            qvScript::SetInstance(L);
            // The chunk returns the function, which is left on the stack for the call below. Since
            // the function asks go.get_id(), its record also shows that the component makes the
            // right instance current before calling it.
            EXPECT_EQ(0, luaL_dostring(L, "return function(self, id, message, sender) "
                                          "record('answer ' .. go.get_id() .. ' ' .. id .. ' ' .. message.count .. "
                                          "' from ' .. sender) end"));
            int reference = qvScript::RefInInstance(L);
            // Clears the current instance, so that a test does not work by accident because this
            // one was left set.
            lua_pushnil(L);
            qvScript::SetInstance(L);
            return reference;
        }

        qvMessage::HSocket m_Sender;
    };

    // Gives the record in its serialised form, as PostScriptMessage takes it. Messages sent with
    // Post carry the plain struct instead.
    std::vector<uint8_t> EncodeHit(float damage, uint32_t count)
    {
        qvScriptTestQDF::Hit hit;
        hit.m_Damage = damage;
        hit.m_Count = count;
        qvArray<uint8_t> bytes;
        EXPECT_EQ(qvQDF::SaveMessageToArray(&hit, qvScriptTestQDF::Hit::m_QDFDescriptor, bytes), qvQDF::RESULT_OK);
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }
}

// The TEST_P bodies below depend on this for their parameter values; gtest does not run a
// parameterised suite that has none.
QV_SCRIPT_FORMS(ScriptComponent);

TEST_P(ScriptComponent, callbacks_receive_self_their_arguments_and_the_layered_properties)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    // init gets self twice; the instance's speed beats the default, the prototype's health too.
    EXPECT_EQ(Events(), (std::vector<std::string>{"init [/a] same=true speed=7 health=20 armor=1",
                                                  "init [/b] same=true speed=5 health=20 armor=1"}));
    // 0.25 and 0.5 are exact in binary, so the time step can be compared as text.
    ASSERT_TRUE(Frame(collection, 0.25f));
    EXPECT_EQ(Events(), (std::vector<std::string>{"update [/a] 0.25", "update [/b] 0.25"}));
    ASSERT_TRUE(Frame(collection, 0.5f));
    EXPECT_EQ(Events(), (std::vector<std::string>{"update [/a] 0.5", "update [/b] 0.5"}));
    // The count is kept in self, so it reaches 2 only if both frames were given the same table.
    EXPECT_TRUE(RunAs(collection, "/a", "assert(self.frames == 2)"));

    EXPECT_TRUE(qvGameObject::Final(collection));
    // The second parameter is nil: final is passed self and nothing else.
    EXPECT_EQ(Events(), (std::vector<std::string>{"final [/a] extra=nil", "final [/b] extra=nil"}));
    // An empty Lua stack shows that the callbacks left nothing behind. A value left over on each
    // call would add up frame by frame.
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_TRUE(Logged(qvLog::LOG_SEVERITY_ERROR).empty());
}

TEST_P(ScriptComponent, messages_arrive_as_tables_from_records_serialised_tables_and_empty_payloads)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    Events();

    qvScriptTestQDF::Hit hit;
    hit.m_Damage = 1.5f;
    hit.m_Count = 3;
    const qvQDF::Descriptor* descriptor = qvScriptTestQDF::Hit::m_QDFDescriptor;
    // The id of the message is the name hash of its descriptor, which is why it arrives as [hit].
    Post(collection, "/a", descriptor->m_NameHash, descriptor, &hit, sizeof(hit));

    ASSERT_EQ(0, luaL_dostring(L, "return {name = 'box', size = 2}"));
    uint8_t table[256];
    // Writes the table at the top of the stack into the buffer and returns the number of bytes
    // used, which is the size to post.
    uint32_t table_size = qvScript::CheckTable(L, table, sizeof(table), -1);
    lua_pop(L, 1);
    Post(collection, "/a", qvHashString64("spawned"), 0, table, table_size);
    // No descriptor and no data still gives the script a table, an empty one, so it can index its
    // message without a check for nil.
    Post(collection, "/a", qvHashString64("ping"), 0, 0, 0);

    ASSERT_TRUE(Frame(collection));
    std::vector<std::string> events = Events();
    std::vector<std::string> messages;
    // The frame records update events as well. The comparison covers the 8 characters of "message
    // " and keeps the messages in the order in which they arrived.
    for (const std::string& event : events)
        if (event.compare(0, 8, "message ") == 0)
            messages.push_back(event);
    EXPECT_EQ(messages, (std::vector<std::string>{"message [/a] [hit] {count=3,damage=1.5} from [script_test:/test]",
                                                  "message [/a] [spawned] {name=box,size=2} from [script_test:/test]",
                                                  "message [/a] [ping] {} from [script_test:/test]"}));
}

TEST_P(ScriptComponent, an_answer_to_a_request_calls_its_function_once_and_then_warns)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    Events();
    int reference = AnswerReference(collection, "/a");
    ASSERT_NE(reference, LUA_NOREF);

    qvScriptTestQDF::Hit hit;
    hit.m_Damage = 1;
    hit.m_Count = 9;
    const qvQDF::Descriptor* descriptor = qvScriptTestQDF::Hit::m_QDFDescriptor;
    // The reference is sent with 2 added. LUA_NOREF is -2, so no reference comes out as 0, the
    // value of a plain message; a reference of 5 would travel as 7. The same answer is posted
    // twice on purpose.
    for (int i = 0; i < 2; ++i)
        Post(collection, "/a", descriptor->m_NameHash, descriptor, &hit, sizeof(hit), (uint64_t)reference + 2);
    ASSERT_TRUE(Frame(collection));

    // The answer goes to the function, not to on_message; the second finds it released.
    std::vector<std::string> events = Events();
    // The first answer releases the reference after the call, so the function runs once for two
    // messages.
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "answer [/a] [hit] 9 from [script_test:/test]"));
    for (const std::string& event : events)
        EXPECT_NE(0, event.compare(0, 8, "message "));
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_WARNING),
              (std::vector<std::string>{"Failed to call message response callback function, has it been deleted?"}));
}

TEST_P(ScriptComponent, script_messages_unwrap_their_payload_for_a_function_or_on_message)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    Events();
    std::vector<uint8_t> payload = EncodeHit(2, 4);
    qvMessage::URL sender = Sender();
    qvMessage::URL receiver = Receiver(collection, "/a");
    const qvQDF::Descriptor* descriptor = qvScriptTestQDF::Hit::m_QDFDescriptor;

    // With 0 for the reference the unwrapped message goes to on_message.
    ASSERT_EQ(PostScriptMessage(descriptor, payload.data(), (uint32_t)payload.size(), &sender, &receiver, 0, false),
              RESULT_OK);
    int reference = AnswerReference(collection, "/a");
    // The same payload with a reference, again with 2 added, goes to the function instead.
    ASSERT_EQ(PostScriptMessage(descriptor, payload.data(), (uint32_t)payload.size(), &sender, &receiver,
                                (uint32_t)reference + 2, true),
              RESULT_OK);
    ASSERT_TRUE(Frame(collection));
    std::vector<std::string> events = Events();
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                      "message [/a] [hit] {count=4,damage=2} from [script_test:/test]"));
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "answer [/a] [hit] 4 from [script_test:/test]"));

    // A type nobody registered, and a payload that does not decode: dropped with a warning.
    m_Log.Clear();
    // Lays the serialised payload directly behind the record, so that broken messages can be
    // posted by hand. The size given to Post and the size in m_PayloadSize can then disagree.
    struct Wrapped
    {
        qvGameObjectQDF::ScriptMessage m_Record;
        uint8_t m_Payload[8];
    } wrapped;
    memset(&wrapped, 0, sizeof(wrapped));
    wrapped.m_Record.m_DescriptorHash = qvHashString64("no_such_message");
    wrapped.m_Record.m_PayloadSize = 0;
    const qvQDF::Descriptor* wrapper = qvGameObjectQDF::ScriptMessage::m_QDFDescriptor;
    // Posts the record alone, as its payload size is 0. The lookup of the type fails before any
    // payload is needed.
    Post(collection, "/a", wrapper->m_NameHash, wrapper, &wrapped, sizeof(wrapped.m_Record));
    wrapped.m_Record.m_DescriptorHash = descriptor->m_NameHash;
    wrapped.m_Record.m_PayloadSize = sizeof(wrapped.m_Payload);
    memset(wrapped.m_Payload, 0xff, sizeof(wrapped.m_Payload));
    Post(collection, "/a", wrapper->m_NameHash, wrapper, &wrapped, sizeof(wrapped));
    // A payload size beyond what was posted is not read.
    wrapped.m_Record.m_PayloadSize = 4096;
    Post(collection, "/a", wrapper->m_NameHash, wrapper, &wrapped, sizeof(wrapped));
    // The frame still succeeds: a message that cannot be read is dropped and does not count as a
    // failed update.
    ASSERT_TRUE(Frame(collection));
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_WARNING),
              (std::vector<std::string>{"Failed to get message descriptor for message type no_such_message",
                                        "Failed to load message for type 'hit'",
                                        "Failed to load message for type 'script_message'"}));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_P(ScriptComponent, input_tables_carry_each_group_and_true_consumes)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    // The last to acquire focus is asked first, so acquiring /b and then /a puts /a on top of the
    // stack.
    AcquireInputFocus(collection, Instance(collection, "/b"));
    AcquireInputFocus(collection, Instance(collection, "/a"));
    Events();

    InputAction jump;
    jump.m_ActionId = qvHashString64("jump");
    jump.m_Value = 1;
    jump.m_Pressed = 1;
    // This action has no id, so the script gets nil for it, and its table holds positions but none
    // of the button fields such as pressed or value.
    InputAction pointer;
    pointer.m_PositionSet = 1;
    pointer.m_X = 10;
    pointer.m_Y = 20;
    pointer.m_DX = 1;
    pointer.m_DY = 2;
    pointer.m_ScreenX = 30;
    pointer.m_ScreenY = 40;
    pointer.m_ScreenDX = 3;
    pointer.m_ScreenDY = 4;
    InputAction actions[] = {jump, pointer};
    // The actions are handled one after another, each going down the whole stack: jump to /a and
    // /b, then the pointer to /a and /b.
    ASSERT_EQ(DispatchInput(collection, actions, 2), RESULT_OK);
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "input [/a] hash: [jump] {pressed=true,released=false,repeated=false,value=1}",
                            "input [/b] hash: [jump] {pressed=true,released=false,repeated=false,value=1}",
                            "input [/a] nil {dx=1,dy=2,screen_dx=3,screen_dy=4,screen_x=30,screen_y=40,x=10,y=20}",
                            "input [/b] nil {dx=1,dy=2,screen_dx=3,screen_dy=4,screen_x=30,screen_y=40,x=10,y=20}"}));

    // true consumes: /b below never sees it. false does not.
    ASSERT_TRUE(RunAs(collection, "/a", "self.consume = true"));
    InputAction consumed[] = {jump};
    ASSERT_EQ(DispatchInput(collection, consumed, 1), RESULT_OK);
    // One event in place of two: /a took the action and /b was not asked.
    EXPECT_EQ(Events().size(), 1u);
    ASSERT_TRUE(RunAs(collection, "/a", "self.consume = false"));
    InputAction passed[] = {jump};
    ASSERT_EQ(DispatchInput(collection, passed, 1), RESULT_OK);
    // After false the action goes on to /b, so both record it again.
    EXPECT_EQ(Events().size(), 2u);

    // The gamepad, touch, acceleration and text groups.
    InputAction pad;
    pad.m_ActionId = qvHashString64("connected");
    pad.m_IsGamepad = 1;
    pad.m_GamepadIndex = 2;
    pad.m_GamepadConnected = 1;
    pad.m_HasGamepadPacket = 1;
    // For this gamepad action the text buffer carries the name of the pad. m_HasText is not set,
    // so the script finds it as gamepad_name while its text field stays nil.
    memcpy(pad.m_Text, "pad one", 7);
    pad.m_TextCount = 7;
    InputGamepadPacket packet;
    memset(&packet, 0, sizeof(packet));
    packet.m_Axis[0] = 0.5f;
    // C counts from 0 and Lua from 1, so the last axis, 31, is read as gamepad_axis[32].
    packet.m_Axis[31] = -1.0f;
    // Each bit becomes one entry in a table of 32: bits 1 and 31 show up as a 1 in entries 2 and
    // 32, and entry 1 is 0.
    packet.m_Buttons = (1u << 1) | (1u << 31);
    packet.m_Hat[3] = 8;
    // The action holds the packet as raw bytes, so a finished packet is copied in as a whole.
    memcpy(pad.m_GamepadPacket, &packet, sizeof(packet));
    pad.m_AccelerationSet = 1;
    pad.m_AccZ = 9.5f;
    // Two touches, of which the second is filled in. It becomes touch[2] in Lua, and its phase of
    // 3 is seen by the script as released and not as pressed.
    pad.m_TouchCount = 2;
    pad.m_Touch[1].m_Id = 7;
    pad.m_Touch[1].m_Phase = 3;
    pad.m_Touch[1].m_TapCount = 2;
    pad.m_Touch[1].m_X = 5;
    InputAction pads[] = {pad};
    ASSERT_EQ(DispatchInput(collection, pads, 1), RESULT_OK);
    // The whole table is joined into one string, so the expected text reads in the same order:
    // index 2, name, 32 axes with the first and last, 32 buttons with three of them, 4 hats with
    // the last, acceleration, the touches, and nil for text.
    EXPECT_EQ(Eval("local a = last_action return table.concat({a.gamepad, a.gamepad_name, #a.gamepad_axis, "
                   "a.gamepad_axis[1], a.gamepad_axis[32], #a.gamepad_buttons, a.gamepad_buttons[1], "
                   "a.gamepad_buttons[2], a.gamepad_buttons[32], #a.gamepad_hats, a.gamepad_hats[4], a.acc_z, "
                   "#a.touch, a.touch[2].id, tostring(a.touch[2].released), tostring(a.touch[2].pressed), "
                   "a.touch[2].tap_count, a.touch[2].x, tostring(a.text)}, ' ')"),
              "2 pad one 32 0.5 -1 32 0 1 1 4 8 9.5 2 7 true false 2 5 nil");

    InputAction text;
    text.m_ActionId = qvHashString64("text");
    text.m_HasText = 1;
    // The accented letter takes two bytes in UTF-8, so two characters are three bytes, and
    // m_TextCount counts bytes.
    memcpy(text.m_Text, "h\xc3\xa9", 3);
    text.m_TextCount = 3;
    InputAction texts[] = {text};
    ASSERT_EQ(DispatchInput(collection, texts, 1), RESULT_OK);
    EXPECT_EQ(Eval("return last_action.text"), "h\xc3\xa9");
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_P(ScriptComponent, a_script_failing_in_every_callback_is_reported_and_the_others_go_on)
{
    InstallAll({"failures.collectionc", "failing.goc", "failing.scriptc", "driver.goc", "driver.scriptc"});
    HCollection collection = LoadCollection("/failures.collectionc");
    ASSERT_NE(collection, nullptr);
    // Init reports the failure, but the instance stays in the collection, and the rest of the test
    // goes on with it.
    EXPECT_FALSE(Init(collection));
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_ERROR), (std::vector<std::string>{"/failing.script:2: init failed"}));
    HInstance failing = Instance(collection, "/failing");
    ASSERT_NE(failing, nullptr);

    m_Log.Clear();
    // A failing update makes the frame return false each time; the script is not switched off
    // after its first error, hence two log lines for two frames.
    EXPECT_FALSE(Frame(collection));
    EXPECT_FALSE(Frame(collection));
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_ERROR),
              (std::vector<std::string>{"/failing.script:3: update failed", "/failing.script:3: update failed"}));
    // The driver's update still ran in both frames.
    EXPECT_TRUE(RunAs(collection, "/driver", "assert(self.updates == 2)"));

    m_Log.Clear();
    uint8_t empty = 0;
    Post(collection, "/failing", qvHashString64("ping"), 0, &empty, 0);
    EXPECT_FALSE(Frame(collection));
    // Entry 1 is the second error of the frame. The update of the same script fails in that frame
    // too and is logged before it.
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_ERROR)[1], "/failing.script:4: on_message failed");

    // on_input answering a number fails the dispatch.
    m_Log.Clear();
    AcquireInputFocus(collection, failing);
    InputAction action;
    action.m_ActionId = qvHashString64("jump");
    // Unlike a message that cannot be read, a wrong answer from on_input makes the whole dispatch
    // return an error.
    EXPECT_EQ(DispatchInput(collection, &action, 1), RESULT_UNKNOWN_ERROR);
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_ERROR),
              (std::vector<std::string>{"Script on_input must return a boolean value (true/false), or no value at all."}));

    m_Log.Clear();
    Delete(collection, failing, false);
    // The result is not checked here, since the failing update can still run in the frame that
    // carries out the deletion. For the same reason the log is searched rather than compared in
    // full.
    Frame(collection);
    EXPECT_TRUE(m_Log.Contains("/failing.script:6: final failed"));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_P(ScriptComponent, a_script_whose_global_is_no_function_does_not_load_and_leaves_nothing_behind)
{
    Install("bad_global.scriptc");
    void* resource = 0;
    EXPECT_EQ(qvResource::Get(m_Factory, "/bad_global.scriptc", &resource), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "The global name 'update' in '/bad_global.script' must be a function."));
    // Neither a current instance nor the script's globals outlive the load.
    qvScript::GetInstance(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // The script's callbacks are globals while its file runs. Any that stayed after a failed load
    // could be picked up by the next script.
    EXPECT_EQ(Eval("return tostring(init) .. ' ' .. tostring(update)"), "nil nil");
    EXPECT_EQ(0, lua_gettop(L));
}

// Each case gives the start of the first error. The syntax case spells out the message of the Lua
// parser, while the two for bytecode stop after the file name and leave the rest of the wording
// open.
TEST_F(ScriptTest, scripts_that_are_not_lua_or_not_bytecode_give_the_load_error)
{
    struct Case
    {
        const char* m_Fixture;
        const char* m_Expected;
    } cases[] = {
        {"syntax.scriptc", "Error running script: /syntax.script:2: ')' expected near '<eof>'"},
        {"bad_bytecode.scriptc", "Error running script: /bad_bytecode.script: "},
        {"old_bytecode.scriptc", "Error running script: /old_bytecode.script: "},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        Install(c.m_Fixture);
        void* resource = 0;
        EXPECT_EQ(qvResource::Get(m_Factory, ("/" + std::string(c.m_Fixture)).c_str(), &resource),
                  qvResource::RESULT_FORMAT_ERROR);
        std::vector<std::string> errors = Logged(qvLog::LOG_SEVERITY_ERROR);
        ASSERT_FALSE(errors.empty()) << c.m_Fixture;
        // find must return 0, so the text has to stand at the very beginning and not just
        // somewhere in the line.
        EXPECT_EQ(0u, errors[0].find(c.m_Expected)) << errors[0];
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_F(ScriptTest, a_collection_without_room_for_scripts_refuses_every_script_component)
{
    InstallAll({"zero_scripts.collectionc", "driver.goc", "driver.scriptc"});
    void* resource = 0;
    EXPECT_NE(qvResource::Get(m_Factory, "/zero_scripts.collectionc", &resource), qvResource::RESULT_OK);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not create script component, out of resources."));
}

TEST_F(ScriptTest, scripts_without_update_cost_no_lua_call_per_frame)
{
    InstallAll({"quiet.goc", "requires_a.scriptc", "shared.luac", "base.luac"});
    HCollection collection = NewCollection("quiet");
    for (const char* id : {"/q1", "/q2", "/q3"})
        ASSERT_NE(SpawnInto(collection, "/quiet.goc", id), nullptr);
    // The hook is called on every function call made in this Lua state. It is set after the three
    // instances exist, so their loading and init are not counted.
    ASSERT_EQ(0, luaL_dostring(L, "calls = 0 debug.sethook(function() calls = calls + 1 end, 'c')"));
    ASSERT_TRUE(Frame(collection));
    // Taken off before Eval, whose own call would otherwise be counted.
    lua_sethook(L, 0, 0, 0);
    EXPECT_EQ(Eval("return calls"), "0");
}

TEST_F(ScriptTest, timers_of_a_script_fire_in_its_collection_update_and_die_with_the_instance)
{
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    ASSERT_TRUE(RunAs(collection, "/driver",
                      "timer.delay(0.5, false, function(self, handle, elapsed) fired = go.get_id() end)"));
    ASSERT_TRUE(RunAs(collection, "/target",
                      "timer.delay(0.25, true, function(self) repeats = (repeats or 0) + 1 end)"));
    // After 0.25 seconds the repeating timer has fired once and the one set to 0.5 has not. The
    // next frame reaches 0.5, which fires the single one and makes the repeating one 2.
    ASSERT_TRUE(Frame(collection, 0.25f));
    EXPECT_EQ(Eval("return tostring(fired) .. ' ' .. tostring(repeats)"), "nil 1");
    ASSERT_TRUE(Frame(collection, 0.25f));
    // The id stored by the callback is that of /driver, so the timer runs with the instance that
    // started it as the current one.
    EXPECT_EQ(Eval("return tostring(fired) .. ' ' .. tostring(repeats)"), "hash: [/driver] 2");

    // Deleting the instance finalises it in the script world: its repeating timer is gone.
    Delete(collection, Instance(collection, "/target"), false);
    // The deletion takes effect late in this frame, so the timer still fires once more and repeats
    // goes from 2 to 3. The three frames after it add nothing.
    ASSERT_TRUE(Frame(collection, 0.25f));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame(collection, 0.25f));
    EXPECT_EQ(Eval("return tostring(repeats)"), "3");
    EXPECT_TRUE(Logged(qvLog::LOG_SEVERITY_ERROR).empty());
}

TEST_F(ScriptTest, an_http_answer_reaches_the_requesting_script_through_its_component)
{
    qvTest::Peer server;
    // The -u turns off Python's output buffering, so what the server prints arrives at once and
    // not when a buffer is full.
    qvTest::StartProcess(&server, {"/usr/bin/python3", "-u", QV_SOURCE_DIR "/engine/script/test/fixtures/http_echo.py"});
    HCollection collection = LoadWorld();
    ASSERT_NE(collection, nullptr);
    std::string code = "http.request('http://127.0.0.1:" + std::to_string(server.m_Port) +
                       "/missing', 'GET', function(self, id, response, sender) "
                       "answered = (answered or 0) + 1 "
                       "answer = go.get_id() .. ' ' .. hash_to_hex(id) .. ' ' .. response.status end)";
    ASSERT_TRUE(RunAs(collection, "/driver", code));
    // The request is answered outside the frame loop, so the test runs frames until the answer is
    // there. The limit of 10 seconds turns a lost answer into a failed check instead of a test
    // that hangs.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Eval("return tostring(answered)") == "nil" && std::chrono::steady_clock::now() < end)
    {
        ASSERT_TRUE(Frame(collection));
        usleep(2000);
    }
    // Gives a repeated answer three more frames to turn up before the count is compared with 1.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame(collection));
    EXPECT_EQ(Eval("return answered .. ' ' .. answer"), "1 [/driver] 7c7862efc2466d10 404");
}

// The update pass calls the instances in the order of the script world's array, whose last
// instance takes the place of a deleted one, and an instance from the frame it joins the update.
TEST_F(ScriptTest, the_update_pass_follows_deletions_and_spawns_in_array_order)
{
    InstallAll({"callbacks.goc", "callbacks.scriptc"});
    HCollection collection = NewCollection("order");
    for (const char* id : {"/u1", "/u2", "/u3", "/u4"})
        ASSERT_NE(SpawnInto(collection, "/callbacks.goc", id), nullptr);
    // Takes the recorded events and keeps the ids of the updates: from "update [/u1] 0.25" it cuts
    // the part between character 7 and the next space. Reading the events also empties the list,
    // so each call covers the time since the last one.
    auto updates = [this]() {
        std::string order;
        for (const std::string& event : Events())
        {
            if (event.compare(0, 7, "update ") == 0)
                order += event.substr(7, event.find(' ', 7) - 7) + " ";
        }
        return order;
    };
    Events();
    ASSERT_TRUE(Frame(collection));
    EXPECT_EQ(updates(), "[/u1] [/u2] [/u3] [/u4] ");
    Delete(collection, Instance(collection, "/u2"), false);
    ASSERT_TRUE(Frame(collection));
    // Dropped because /u2 may still be updated in the frame that deletes it. The next frame shows
    // the settled order.
    Events();
    ASSERT_TRUE(Frame(collection));
    // From u1, u2, u3, u4 the last one, u4, moves into the place of u2, which gives u1, u4, u3.
    // Code must not rely on spawn order after a deletion.
    EXPECT_EQ(updates(), "[/u1] [/u4] [/u3] ");
    ASSERT_NE(SpawnInto(collection, "/callbacks.goc", "/u5"), nullptr);
    Delete(collection, Instance(collection, "/u1"), false);
    Events();
    ASSERT_TRUE(Frame(collection));
    // The new instance is appended and updated in this very frame, and /u1, though marked for
    // deletion, is updated one last time.
    EXPECT_EQ(updates(), "[/u1] [/u4] [/u3] [/u5] ");
    ASSERT_TRUE(Frame(collection));
    // Now /u1 is gone from the first place and the last instance, /u5, has taken it.
    EXPECT_EQ(updates(), "[/u5] [/u4] [/u3] ");
}
