// The model Lua module on LuaJIT: one table of argument rules and get_go errors, completion
// functions in place of on_message, the play properties, constants sent with index 0 (decoded by
// protoc) and cancelled animations.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gamesys_test_util.h"
#include "model_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Builds on the shared model fixture by adding a second object, /static, whose model has no
    // bone 'arm'. That gives the get_go cases a valid model component on which the bone lookup
    // still has to fail.
    class ModelScriptTest : public qvModelTest::ModelTest
    {
    protected:
        void SetUp() override
        {
            ModelTest::SetUp();
            // A fatal assertion in the base SetUp returns from that function alone, so without
            // this check the set-up would carry on with a half-built fixture.
            if (HasFatalFailure())
                return;
            // The static model's files have to be in place before the spawn below can load them.
            PutDriver({"mesh_local.materialc", "model_quad.meshsetc", "model_static.rigscenec", "model_static.modelc",
                       "model_static.goc"});
            ASSERT_NE(SpawnInto(m_Collection, "/model_static.goc", "/static"), nullptr);
        }
    };

    // Callback for qvMessage::Dispatch. user_data must point to a std::vector<std::string>, and
    // each message is appended to it as the text protoc decodes from its payload.
    void Collect(qvMessage::Message* message, void* user_data)
    {
        ((std::vector<std::string>*)user_data)
            ->push_back(ProtocDecode(message->m_Data, message->m_DataSize,
                                     (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor,
                                     "game_system.set_constant", "gamesys/proto/gamesys.proto"));
    }
}

TEST_F(ModelScriptTest, functions_check_their_arguments_and_get_go_finds_bones)
{
    struct Case
    {
        // m_Answer has to occur somewhere in what Run returns, which is either the error text or
        // the entries of events joined by '|'.
        const char* m_Code;
        const char* m_Answer;
    };
    // An explicit nil as play_anim's fourth argument is refused, although leaving the argument out
    // is accepted, as the play_anim test below relies on. A missing bone is quoted by name when it
    // was given as a string, but as '' when it was given as a hash.
    const Case cases[] = {
        {"events = { tostring(model.get_go('#model', 'arm')), tostring(model.get_go('#model', hash('root'))) }",
         "hash: [/instance1]|hash: [/instance0]"},
        {"model.play('#model', 'wave', 'once', 0)", "bad argument #3 to 'play' (number expected, got string)"},
        {"model.play('#model', 'wave', 1)", "bad argument #4 to 'play' (number expected, got no value)"},
        {"model.play('#model', {}, 1, 0)", "bad argument #2 to 'play'"},
        {"model.play_anim('#model', 'wave', 1, nil, function() end)",
         "bad argument #4 to 'play_anim' (table expected, got nil)"},
        {"model.play_anim('#model', 'wave', 1, { offset = 'half' })", "number expected, got string"},
        {"model.play_anim('#model', 'wave')", "bad argument #3 to 'play_anim' (number expected, got no value)"},
        {"model.set_constant('#model', 'tint', 5)", "bad argument #3 to 'set_constant'"},
        {"model.reset_constant('#model')", "bad argument #2 to 'reset_constant'"},
        {"model.cancel('#model', 1) events = { 'cancelled' }", "cancelled"},
        {"model.get_go('#script', 'arm')", "Component expected to be of type 'modelc' but was 'scriptc'"},
        {"model.get_go('#nothing', 'arm')", "The component could not be found"},
        {"model.get_go('#model', 'elbow')", "the bone 'elbow' could not be found"},
        {"model.get_go('#model', hash('elbow'))", "the bone '' could not be found"},
        {"model.get_go('/static#model', 'arm')", "the bone 'arm' could not be found"},
        {"model.get_go('#model')", "bad argument #2 to 'get_go'"},
    };
    for (const Case& c : cases)
    {
        std::string answer = Run(c.m_Code);
        // Searching for a substring keeps the check independent of any text around the expected
        // message.
        EXPECT_NE(answer.find(c.m_Answer), std::string::npos) << c.m_Code << ": " << answer;
    }
    // Outside a game object's script there is no instance to act for.
    m_Log.Clear();
    // The code would answer 'played' if play returned, so an empty answer shows that the call
    // stopped it.
    EXPECT_EQ(Eval("model.play('#model', 'wave', 1, 0) return 'played'"), "");
    EXPECT_TRUE(m_Log.Contains("no instance could be found in the current script environment")) << m_Log.All();
}

TEST_F(ModelScriptTest, a_completion_function_hears_the_end_of_a_once_animation_instead_of_on_message)
{
    struct Case
    {
        // m_Heard must match the joined events exactly. The 'callback' and 'on_message' prefixes
        // tell which route the completion took, and the number after the message id is the
        // playback mode passed to play.
        const char* m_Code;
        const char* m_Heard;
    };
    const Case cases[] = {
        {"model.play('#model', 'wave', 1, 0, function(self, id, message) events = events or {} "
         "table.insert(events, 'callback ' .. tostring(id) .. ' ' .. message.playback) end)",
         "callback hash: [model_animation_done] 1"},
        {"model.play_anim('#model', 'wave', 2, {}, function(self, id, message) events = events or {} "
         "table.insert(events, 'callback ' .. tostring(id) .. ' ' .. message.playback) end)",
         "callback hash: [model_animation_done] 2"},
        {"model.play('#model', 'wave', 1, 0)", "on_message hash: [model_animation_done] 1"},
        // A fifth argument that is no function is not taken.
        {"model.play('#model', 'wave', 1, 0, 'not a function')", "on_message hash: [model_animation_done] 1"},
        // Cancelled before its end, it never completes.
        {"model.play('#model', 'wave', 1, 0) model.cancel('#model')", ""},
    };
    for (const Case& c : cases)
    {
        // An empty result means that the call raised no error and that nothing was heard before
        // the first frame.
        EXPECT_EQ(Run(c.m_Code), "") << c.m_Code;
        // Six steps of 0.4 advance 2.4 in total, which must outlast the animation. The cancelled
        // case runs just as long, so its silence is not merely an animation still playing.
        for (int frame = 0; frame < 6; ++frame)
            ASSERT_TRUE(Step(m_Collection, 0.4f));
        EXPECT_EQ(JoinedEvents(), c.m_Heard) << c.m_Code << "\n" << m_Log.All();
    }
}

TEST_F(ModelScriptTest, play_anim_takes_its_properties_and_their_defaults)
{
    struct Case
    {
        const char* m_Play;
        const char* m_CursorAndRate;
    };
    // With no offset or playback_rate given, the cursor starts at 0 and the rate is 1. The last
    // case shows that the fourth argument of play changes neither.
    const Case cases[] = {
        {"model.play_anim('#model', 'wave', 4)", "0|1"},
        {"model.play_anim('#model', 'wave', 4, { offset = 0.5 })", "0.5|1"},
        {"model.play_anim('#model', 'wave', 4, { playback_rate = 2, blend_duration = 0 })", "0|2"},
        {"model.play('#model', 'wave', 4, 0.25)", "0|1"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.m_Play), "") << c.m_Play;
        // A step of zero length lets the play take effect without moving time on, so the cursor
        // still reads exactly the offset, such as 0.5.
        ASSERT_TRUE(Step(m_Collection, 0.0f));
        EXPECT_EQ(Run("events = { go.get('#model', 'cursor'), go.get('#model', 'playback_rate') }"), c.m_CursorAndRate)
            << c.m_Play;
    }
}

TEST_F(ModelScriptTest, set_constant_sends_index_zero_and_reset_constant_drops_the_override)
{
    // This socket stands in for a component: the message addressed to constants:/x#y waits here,
    // where the test can read its raw payload.
    qvMessage::HSocket socket = 0;
    ASSERT_EQ(qvMessage::NewSocket("constants", &socket), qvMessage::RESULT_OK);
    EXPECT_EQ(Run("model.set_constant('constants:/x#y', 'tint', vmath.vector4(1, 0, 0, 1))"), "");
    std::vector<std::string> decoded;
    qvMessage::Dispatch(socket, Collect, &decoded);
    qvMessage::DeleteSocket(socket);
    // Fatal on purpose, because decoded[0] is read next.
    ASSERT_EQ(decoded.size(), 1u);
    // The zero fields y, z and index appear in the expected text, so the message has to carry them
    // explicitly.
    EXPECT_EQ(decoded[0], "name_hash: " + std::to_string((unsigned long long)qvHashString64("tint")) +
                              "\nvalue {\n  x: 1\n  y: 0\n  z: 0\n  w: 1\n}\nindex: 0\n");

    // The same call now goes to a real component. The value is set by string name and reset by
    // hash, and each change gets a frame before it is read back.
    EXPECT_EQ(Run("model.set_constant('#model', 'tint', vmath.vector4(1, 0, 0, 1))"), "");
    ASSERT_TRUE(Step(m_Collection));
    EXPECT_EQ(Run("events = { tostring(go.get('#model', 'tint')) }"), "vmath.vector4(1, 0, 0, 1)");
    EXPECT_EQ(Run("model.reset_constant('#model', hash('tint'))"), "");
    ASSERT_TRUE(Step(m_Collection));
    // With the override gone, the constant reads (1, 1, 1, 1) again.
    EXPECT_EQ(Run("events = { tostring(go.get('#model', 'tint')) }"), "vmath.vector4(1, 1, 1, 1)");
}

// A completion function's reference lives as long as it can still be called: a second play before
// the first ends, a play of an animation the model lacks and a cancel leave none behind.
TEST_F(ModelScriptTest, completion_functions_are_released_once_they_can_no_longer_be_called)
{
    // The baseline for the later counts, so functions the instance already holds do not matter.
    const int before = InstanceFunctionCount(m_Collection, "/driver");
    ASSERT_GE(before, 0);
    // The callback records the name it was given, so the events reveal which of several plays
    // completed.
    auto play = [&](const char* animation, const char* name) {
        return Run(std::string("model.play('#model', '") + animation + "', 1, 0, function(self, id, message) "
                   "events = events or {} table.insert(events, '" + name + "') end)");
    };
    EXPECT_EQ(play("wave", "first"), "");
    EXPECT_EQ(play("wave", "second"), "");
    // No frame has run yet, so both plays still hold their functions.
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before + 2);
    ASSERT_TRUE(Step(m_Collection, 0.0f));
    // The frame handles both plays; the second replaces the first, whose function is released
    // without being called.
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before + 1);
    for (int frame = 0; frame < 6; ++frame)
        ASSERT_TRUE(Step(m_Collection, 0.4f));
    EXPECT_EQ(JoinedEvents(), "second");
    // Once the second function has been called, its reference goes too.
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before);

    // An unknown animation raises no Lua error in the call itself, so the function has to be
    // released during the frame that follows.
    EXPECT_EQ(play("no_such_animation", "refused"), "");
    ASSERT_TRUE(Step(m_Collection, 0.0f));
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before);

    // Play and cancel are issued in one run, before any frame, so the function must be gone after
    // the single step below.
    EXPECT_EQ(Run("model.play('#model', 'wave', 1, 0, function() end) model.cancel('#model')"), "");
    ASSERT_TRUE(Step(m_Collection, 0.0f));
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before);
    EXPECT_EQ(JoinedEvents(), "");
}
