// Sound components on the capture device: when plays start and end over sequences of time steps,
// stop and pause, loops, sound_done and who hears it, gain and the component's properties, the
// table of 32 plays, the sound module's functions and errors, and the resources.

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvlib/time.h>
#include <qvtest/files.h>
#include <sound/sound.h>

#include "gamesys/proto/sound_messages_qdf.h"
#include "sound_test_util.h"
#include "sound_world.h"

using namespace qvGameSystemTest;

namespace
{
    // 2000 frames: three buffers of 768.
    const uint32_t VOICE_FRAMES = 2000;

    class SoundComponentTest : public SoundTest
    {
    protected:
        // The updates (1-based) in which the capture got sound, over count frames of dt.
        std::vector<int> SoundingUpdates(int count, float dt)
        {
            // Every update is stepped even after sound was heard, so the result also shows gaps,
            // and time always moves on by count * dt.
            std::vector<int> updates;
            for (int i = 1; i <= count; ++i)
            {
                if (Step(dt).m_SoundingFrames > 0)
                    updates.push_back(i);
            }
            return updates;
        }

        // Frames until `events` gains an entry (at most max); the sounding frames heard meanwhile.
        uint32_t FramesUntilEvent(std::vector<std::string>* events, int max = 400)
        {
            // The list has to be empty on entry, or the loop does not run and the answer is 0. A
            // caller tells a timeout from an end by whether events is still empty afterwards.
            uint32_t sounding = 0;
            for (int i = 0; i < max && events->empty(); ++i)
            {
                // The sound of an update is added before its events are read, so the update that
                // delivers sound_done is counted as well.
                sounding += Step().m_SoundingFrames;
                *events = Events();
            }
            return sounding;
        }
    };

    // Notes the message and the play id but not the sender. Replies that come through on_message
    // are noted with " from " and the URL, so the two ways can be told apart.
    const char* CALLBACK = "function(self, message_id, message, sender) "
                           "note(tostring(message_id) .. ' ' .. message.play_id) end";
}

TEST_F(SoundComponentTest, a_delayed_play_starts_in_the_update_where_its_delay_runs_out)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    // The delay and the time step are given together, because a start can only fall on an update.
    struct Case
    {
        float m_Delay;
        float m_DT;
        // The first update that sounds.
        int   m_Start;
    };
    // A play starts once its remaining delay is below zero. With 0.3 and steps of 0.25 that is
    // 0.05, then -0.2: update 2. With 0.25 it is exactly 0.0 first, so update 2 as well. Steps of
    // 0.1 use up 0.5 in five updates without passing zero, and the sixth starts it.
    const Case cases[] = {
        {0.0f, 0.25f, 1},
        {0.25f, 0.25f, 2},
        {0.3f, 0.25f, 2},
        // 0.5, then 0.25, then 0.0 (not below zero), then the start.
        {0.5f, 0.25f, 3},
        {0.5f, 0.1f, 6},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Player("sound.play('#voice', {delay = " + std::to_string(c.m_Delay) + "})"));
        // Three updates more than needed, so a late start is reported with its number and not as
        // an empty list.
        std::vector<int> sounding = SoundingUpdates(c.m_Start + 3, c.m_DT);
        ASSERT_FALSE(sounding.empty()) << c.m_Delay;
        EXPECT_EQ(sounding[0], c.m_Start) << c.m_Delay << " at " << c.m_DT;
        // The play ends and its entry is freed: the next one starts from silence.
        for (int i = 0; i < 6; ++i)
            Step(c.m_DT);
    }
}

TEST_F(SoundComponentTest, loop_flags_and_counts_decide_how_often_a_play_sounds)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    struct Case
    {
        const char* m_Component;
        // Times the sound is heard before sound_done; 0: still looping after 40 updates.
        uint32_t    m_Plays;
    };
    const Case cases[] = {
        {"#voice", 1},
        {"#looped", 3},
        {"#flat", 1},
        {"#endless", 0},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Player(std::string("sound.play('") + c.m_Component + "', nil, " + CALLBACK + ")"));
        std::vector<std::string> events;
        // A play that ends gets up to 400 updates and stops the loop by its event; the endless one
        // uses up all 40.
        uint32_t sounding = FramesUntilEvent(&events, c.m_Plays ? 400 : 40);
        if (c.m_Plays)
        {
            EXPECT_EQ(events.size(), 1u) << c.m_Component;
            // The count is exact: three plays of 2000 frames give 6000, so no loop may drop frames
            // or have the silence at the end of its last buffer counted as sound.
            EXPECT_EQ(sounding, c.m_Plays * VOICE_FRAMES) << c.m_Component;
        }
        else
        {
            EXPECT_TRUE(events.empty()) << c.m_Component;
            // More than ten lengths of the file can only come from looping.
            EXPECT_GT(sounding, 10 * VOICE_FRAMES) << c.m_Component;
            // The endless play has to be stopped here, and its own sound_done shows that a stopped
            // play answers as one that has run out does.
            ASSERT_TRUE(Player("sound.stop('#endless')"));
            FramesUntilEvent(&events);
            EXPECT_EQ(events.size(), 1u);
        }
    }
}

TEST_F(SoundComponentTest, stop_silences_a_paused_play_at_once_and_frees_it_at_the_next_update)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    ASSERT_TRUE(Player(std::string("sound.play('#endless', nil, ") + CALLBACK + ")"));
    // The play has to be heard first, or the silence checked below would prove nothing.
    EXPECT_GT(Step().m_SoundingFrames, 0u);
    ASSERT_TRUE(Player("sound.pause('#endless', true)"));
    // The update that takes the pause is not checked for sound; the one after it has to be silent.
    Step();
    EXPECT_EQ(Step().m_SoundingFrames, 0u);
    // A pause is not an end: the entry stays and nothing is answered.
    EXPECT_TRUE(Events().empty());
    ASSERT_TRUE(Player("sound.stop('#endless')"));
    // The update after the stop stops it; the next frees the entry and answers.
    Step();
    EXPECT_TRUE(Events().empty());
    Step();
    EXPECT_EQ(Events(), std::vector<std::string>{"hash: [sound_done] 0"});
    // Freeing the paused play must not bring its sound back.
    EXPECT_EQ(Step().m_SoundingFrames, 0u);
}

TEST_F(SoundComponentTest, sound_done_goes_to_a_requester_with_a_play_id_and_a_fragment_only)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    struct Row
    {
        std::string m_Code;
        std::string m_Reply;
    };
    // The first row asks for no answer, having no callback and so no play id. The second posts by
    // hand with id 7 and is answered in on_message, with the component's URL as sender. The third
    // is answered in its callback, and its ids start at 0.
    const Row rows[] = {
        {"sound.play('#voice')", ""},
        {"msg.post('#voice', 'play_sound', {play_id = 7})", "hash: [sound_done] 7 from url: [sounds:/player#voice]"},
        {std::string("sound.play('#voice', nil, ") + CALLBACK + ")", "hash: [sound_done] 0"},
    };
    for (const Row& row : rows)
    {
        ASSERT_TRUE(Player(row.m_Code)) << row.m_Code;
        std::vector<std::string> events;
        // Twelve updates are far more than the voice needs, so an empty list means no answer and
        // not one that is still to come.
        FramesUntilEvent(&events, 12);
        EXPECT_EQ(events, row.m_Reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.m_Reply})
            << row.m_Code;
    }
    // A requester without a fragment (posted with no sender) is not answered either.
    qvGameSystemQDF::PlaySound record = {0.0f, 1.0f, 0.0f, 1.0f, 9};
    // The record asks for play id 9, so the sender is the only thing left that can hold back the
    // answer.
    PostTo(m_Sounds, "/player", "voice", qvGameSystemQDF::PlaySound::m_QDFDescriptor, &record, sizeof(record));
    std::vector<std::string> events;
    // The sound has to be heard, or the missing answer could just mean that nothing was played.
    EXPECT_GT(FramesUntilEvent(&events, 12), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(SoundComponentTest, stop_and_pause_reach_every_play_of_the_resource_on_the_game_object)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    // The ids follow the calls: #voice gets 0, #twin 1 and #endless 2.
    ASSERT_TRUE(Player(std::string("sound.play('#voice', nil, ") + CALLBACK + ") sound.play('#twin', nil, " + CALLBACK +
                       ") sound.play('#endless', nil, " + CALLBACK + ")"));
    Step();
    // The stop names #twin only, yet the play of #voice ends too: plays are matched by their sound
    // resource on the object, which these two components share.
    ASSERT_TRUE(Player("sound.stop('#twin')"));
    // Two updates are needed: one takes the stop, the next frees the entries and sends the
    // answers.
    Step();
    Step();
    std::vector<std::string> events = Events();
    // The extra parentheses keep the comma between the strings from being read as one between
    // macro arguments.
    EXPECT_EQ(events, (std::vector<std::string>{"hash: [sound_done] 0", "hash: [sound_done] 1"}));
    // The endless play, of another resource, goes on.
    EXPECT_GT(Step().m_SoundingFrames, 0u);
}

TEST_F(SoundComponentTest, set_gain_sets_every_play_to_the_value_times_the_resource_gain)
{
    // 44100 frames outlast all the steps below, so each level is read from the same running play.
    ASSERT_NE(LoadSounds(ConstantWav(44100)), nullptr);
    // The resource's gain is 0.8 and its pan -0.25; the play asks for gain 0.5 and pan -0.25.
    ASSERT_TRUE(Player("sound.play('#voice', {gain = 0.5, pan = -0.25})"));
    Step();
    // The first update starts the play and the level is read from the second; the same goes for
    // each gain set below.
    int16_t before = Step().m_LastLeft;
    ASSERT_TRUE(Player("sound.set_gain('#voice', 0.5)"));
    Step();
    int16_t after = Step().m_LastLeft;
    ASSERT_TRUE(Player("note(go.get('#voice', 'gain'))"));
    // The property gives back the 0.5 that was set, without the resource's 0.8 in it.
    EXPECT_EQ(Events(), std::vector<std::string>{"0.5"});
    // 1000 at the play's gain times the left factor of pan -0.5: 0.4 * cos(pi / 8) before, 0.4 *
    // 0.8 ... the play's own 0.5 is gone: 0.5 * 0.8 = 0.4 after, at the same pan.
    EXPECT_EQ(before, (int16_t)(1000.0f * 0.4f * 0.9238795f));
    // Equal on purpose: 0.5 * 0.8 = 0.4 is what the play already had. A gain multiplied onto the
    // play's own 0.5 would have given 0.2 instead.
    EXPECT_EQ(after, before);
    ASSERT_TRUE(Player("sound.set_gain('#voice', 0.25)"));
    Step();
    // 0.25 * 0.8 = 0.2, so the level halves: the cast cuts 184.77 to 184, where it was 369 before.
    EXPECT_EQ(Step().m_LastLeft, (int16_t)(1000.0f * 0.2f * 0.9238795f));

    // set_speed is taken like set_gain.
    ASSERT_TRUE(Player("msg.post('#voice', 'set_speed', {speed = 2}) msg.post('#voice', 'set_pan', {pan = 0.5})"));
    // The two posts are only taken in an update, so the properties are read after it.
    Step();
    ASSERT_TRUE(Player("note(go.get('#voice', 'speed') .. ' ' .. go.get('#voice', 'pan'))"));
    EXPECT_EQ(Events(), std::vector<std::string>{"2 0.5"});
}

TEST_F(SoundComponentTest, properties_read_and_write_gain_pan_and_speed_and_refuse_the_rest)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    qvGameObject::HInstance player = Instance(m_Sounds, "/player");
    qvHashId voice = qvHashString64("voice");
    qvGameObject::PropertyOptions options;
    struct Get
    {
        const char*                  m_Property;
        qvGameObject::PropertyResult m_Result;
        double                       m_Number;
    };
    // The first number is the float 0.8 widened to a double. The comparison is exact, so a plain
    // 0.8 would not match.
    const Get gets[] = {
        {"gain", qvGameObject::PROPERTY_RESULT_OK, 0.800000011920929},
        {"pan", qvGameObject::PROPERTY_RESULT_OK, -0.25},
        {"speed", qvGameObject::PROPERTY_RESULT_OK, 1.0},
        {"volume", qvGameObject::PROPERTY_RESULT_NOT_FOUND, 0},
    };
    for (const Get& get : gets)
    {
        qvGameObject::PropertyDesc desc;
        EXPECT_EQ(qvGameObject::GetProperty(player, voice, qvHashString64(get.m_Property), options, &desc), get.m_Result)
            << get.m_Property;
        if (get.m_Result == qvGameObject::PROPERTY_RESULT_OK)
        {
            EXPECT_EQ(desc.m_Variant.m_Number, get.m_Number) << get.m_Property;
        }
    }
    qvGameObject::PropertyDesc sound;
    ASSERT_EQ(qvGameObject::GetProperty(player, voice, qvHashString64("sound"), options, &sound),
              qvGameObject::PROPERTY_RESULT_OK);
    // The sound property is the hash of the sound file's path, not of the .soundc that refers to
    // it.
    EXPECT_EQ(sound.m_Variant.m_Hash, qvHashString64("/voice.wavc"));

    struct Set
    {
        const char*                  m_Property;
        qvGameObject::PropertyVar    m_Value;
        qvGameObject::PropertyResult m_Result;
    };
    // A known property with a value of the wrong type is a mismatch, but sound, which can be read
    // above, answers a number with not found, just as the unknown volume does.
    const Set sets[] = {
        {"speed", qvGameObject::PropertyVar(qvHashString64("fast")), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"sound", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
        {"volume", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
        {"pan", qvGameObject::PropertyVar(0.75), qvGameObject::PROPERTY_RESULT_OK},
    };
    for (const Set& set : sets)
    {
        EXPECT_EQ(qvGameObject::SetProperty(player, voice, qvHashString64(set.m_Property), options, set.m_Value),
                  set.m_Result)
            << set.m_Property;
    }
    qvGameObject::PropertyDesc pan;
    ASSERT_EQ(qvGameObject::GetProperty(player, voice, qvHashString64("pan"), options, &pan),
              qvGameObject::PROPERTY_RESULT_OK);
    // 0.75 has an exact float value, so it comes back unchanged; the three refused sets before it
    // have not got in the way.
    EXPECT_EQ(pan.m_Variant.m_Number, 0.75);
}

TEST_F(SoundComponentTest, the_33rd_play_in_a_collection_is_refused_with_the_full_buffer_line)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    // The endless sound keeps all 32 entries taken; plays that end could free one before the 33rd
    // arrives.
    ASSERT_TRUE(Player("for i = 1, 32 do sound.play('#endless') end"));
    m_Log.Clear();
    // The plays are only messages until this update, and all 32 have to be accepted without an
    // error.
    Step();
    EXPECT_TRUE(Logged(qvLog::LOG_SEVERITY_ERROR).empty()) << m_Log.All();
    // The call succeeds even with the table full, since it only posts; the refusal is logged by
    // the next update.
    ASSERT_TRUE(Player("sound.play('#voice')"));
    Step();
    std::vector<std::string> errors = Logged(qvLog::LOG_SEVERITY_ERROR);
    ASSERT_EQ(errors.size(), 1u) << m_Log.All();
    // A find result of 0 means that the line begins with this text; what follows it is left open.
    EXPECT_EQ(errors[0].find("A sound could not be played since the sound buffer is full (32)."), 0u) << errors[0];
}

TEST_F(SoundComponentTest, hand_posted_records_shorter_than_their_type_are_refused)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    struct Case
    {
        // The descriptor gives the message its type, while the size is chosen freely and is
        // smaller than that type's record.
        const qvQDF::Descriptor* m_Descriptor;
        uint32_t                 m_Size;
        const char*              m_Error;
    };
    const Case cases[] = {
        {qvGameSystemQDF::PlaySound::m_QDFDescriptor, 12,
         "The play_sound message holds 12 bytes, fewer than its 20-byte record."},
        {qvGameSystemQDF::SetGain::m_QDFDescriptor, 2, "The set_gain message holds 2 bytes, fewer than its 4-byte record."},
        {qvGameSystemQDF::PauseSound::m_QDFDescriptor, 0,
         "The pause_sound message holds 0 bytes, fewer than its 1-byte record."},
    };
    // The source of the posted bytes, larger than the longest case of 12.
    uint8_t zeros[32] = {};
    for (const Case& c : cases)
    {
        m_Log.Clear();
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        receiver.m_Socket = qvGameObject::GetMessageSocket(m_Sounds);
        receiver.m_Path = qvHashString64("/player");
        receiver.m_Fragment = qvHashString64("voice");
        // Posted directly, because here the size must disagree with the descriptor. The message
        // arrives under the right name hash, and only its length can give it away.
        ASSERT_EQ(qvMessage::Post(0, &receiver, c.m_Descriptor->m_NameHash, 0, (uintptr_t)c.m_Descriptor, zeros, c.m_Size, 0),
                  qvMessage::RESULT_OK);
        // The cut play_sound must not start a play with whatever bytes it has.
        EXPECT_EQ(Step().m_SoundingFrames, 0u);
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << m_Log.All();
    }
}

TEST_F(SoundComponentTest, sound_play_answers_no_id_without_a_callback_and_counts_ids_with_one)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    // 4294967295 is the largest 32-bit value and stands for no id. The first call has no callback
    // and does not count, so the three after it get 0, 1 and 2. A string in place of the callback
    // is treated as none and raises no error.
    ASSERT_TRUE(Player("local f = function() end\n"
                       "note(string.format('%d %d %d %d', sound.play('#voice'), sound.play('#voice', nil, f),\n"
                       "    sound.play('#voice', {}, f), sound.play('#voice', {gain = 0.5}, f)))\n"
                       "note(string.format('%d', sound.play('#voice', nil, 'not a function')))"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"4294967295 0 1 2", "4294967295"}));
}

TEST_F(SoundComponentTest, the_sound_module_refuses_bad_arguments)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // An empty expected error, as for the malformed URL, means that neither the result nor the log
    // is checked: the call only has to return.
    const Case cases[] = {
        {"sound.play('#voice', 5)", "table expected, got number"},
        {"sound.play('#voice', {gain = 'x'})", "number expected, got string"},
        {"sound.pause('#voice', 1)", "Argument 2 must be a boolean"},
        {"sound.pause('#voice')", "Argument 2 must be a boolean"},
        {"sound.set_gain('#voice')", "number expected"},
        {"sound.set_pan('#voice', 'left')", "number expected"},
        {"sound.play('no:such#url')", ""},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        // The result is kept instead of asserted, since it is only judged for the rows that expect
        // an error.
        bool ran = Player(c.m_Code);
        if (c.m_Error[0])
        {
            EXPECT_FALSE(ran) << c.m_Code;
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
        }
    }
    // Nothing counted an id for the refused calls.
    ASSERT_TRUE(Player("note(string.format('%d', sound.play('#voice', nil, function() end)))"));
    EXPECT_EQ(Events(), std::vector<std::string>{"0"});
    m_Log.Clear();
    // Eval runs outside any instance, so there is no caller to post for and the call fails with
    // this error.
    EXPECT_EQ(Eval("return sound.play('#voice')"), "");
    EXPECT_TRUE(m_Log.Contains("no instance could be found in the current script environment")) << m_Log.All();
}

TEST_F(SoundComponentTest, group_functions_answer_from_the_sound_system_and_warn_for_unknown_groups)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    struct Case
    {
        const char* m_Code;
        const char* m_Answer;
        const char* m_Warning;
    };
    // An unknown group raises no error: the getters answer 0, the code after the call still runs,
    // and a warning carries the result code. get_group_name is no lookup among groups; it turns
    // any hash with a known text back into that text, as the never_named_here row shows.
    const Case cases[] = {
        {"local g = sound.get_groups() note(#g .. ' ' .. tostring(g[1]))", "1 hash: [master]", ""},
        {"sound.set_group_gain('master', 0.5) note(sound.get_group_gain(hash('master')))", "0.5", ""},
        {"note(sound.get_group_gain('nope'))", "0", "Failed to get group gain (-13)"},
        {"sound.set_group_gain('nope', 1) note('set')", "set", "Failed to set group gain (-13)"},
        {"note(sound.get_group_name(hash('master')))", "master", ""},
        {"note(sound.get_group_name(hash('never_named_' .. 'here')) == 'never_named_here' and 'named' or 'unknown')",
         "named", ""},
        {"local l, r = sound.get_rms('master', 0.1) note(l .. ' ' .. r)", "0 0", ""},
        {"local l, r = sound.get_peak('nope', 0.1) note(l .. ' ' .. r)", "0 0", "Failed to get peak (-13)"},
        {"note(tostring(sound.is_music_playing()) .. ' ' .. tostring(sound.is_phone_call_active()))", "false false",
         ""},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        // The log is added to the failure message, since a Lua error in a row is written there.
        ASSERT_TRUE(Player(c.m_Code)) << c.m_Code << "\n" << m_Log.All();
        EXPECT_EQ(Events(), std::vector<std::string>{c.m_Answer}) << c.m_Code;
        // Rows with an empty warning do not look at the log at all.
        if (c.m_Warning[0])
        {
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING, c.m_Warning)) << c.m_Code << "\n" << m_Log.All();
        }
    }
    // Without the reverse table's text: "unknown_" and the number.
    qvHashId hash = qvHashBufferNoReverse64("quiet", 5);
    // Calls sound.get_group_name with the hash that was passed in at index 1. The lookup and the
    // call happen inside a C function so that lua_pcall below catches any error from them.
    lua_pushcfunction(L, [](lua_State* L) -> int {
        lua_getglobal(L, "sound");
        lua_getfield(L, -1, "get_group_name");
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    });
    qvScript::PushHash(L, hash);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "unknown_" + std::to_string(hash));
    // Takes the result off again, leaving the stack as it was.
    lua_pop(L, 1);
}

TEST_F(SoundComponentTest, sound_resources_refuse_what_is_not_a_sound)
{
    // /plain.goc is needed as well: the sound in /not_a_sound.soundc refers to it, and it has to
    // be found before its type can be refused.
    Put({"not_a_sound.soundc", "absent.soundc", "plain.goc"});
    std::vector<uint8_t> bytes = ReadFixture("voice.soundc");
    // Only the first three bytes of a valid description are kept, so the message breaks off while
    // being parsed.
    qvTest::WriteFile(m_Dir + "/truncated.soundc", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3));
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        const char*        m_Logged;
    };
    // Three stages of loading fail in turn: the description does not parse, the sound file it
    // names does not exist, and the file exists but is of another type. In the second row the
    // .soundc itself is there; it is the .wavc that is absent, and the log has to name that one.
    const Case cases[] = {
        {"/truncated.soundc", qvResource::RESULT_FORMAT_ERROR, "The sound_desc message of /truncated.soundc"},
        {"/absent.soundc", qvResource::RESULT_RESOURCE_NOT_FOUND, "/absent.wavc"},
        {"/not_a_sound.soundc", qvResource::RESULT_INVALID_FILE_EXTENSION,
         "/plain.goc is a goc resource where the sound of /not_a_sound.soundc expects a wavc or oggc"},
    };
    for (const Case& c : cases)
    {
        // Each message has to come from its own load.
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
        EXPECT_TRUE(m_Log.Contains(c.m_Logged)) << c.m_Path << "\n" << m_Log.All();
    }
}

TEST_F(SoundComponentTest, sound_files_are_decoded_by_their_extension_and_bad_ones_are_refused_at_play)
{
    // The ".oggc" holds Ogg Vorbis; the ".wavc" (its bytes are only looked at when a play starts)
    // holds what no decoder takes.
    ASSERT_NE(LoadSounds(std::vector<uint8_t>{'R', 'I', 'F', 'F', 1, 2, 3, 4}), nullptr);
    ASSERT_TRUE(Player(std::string("sound.play('#song', nil, ") + CALLBACK + ")"));
    std::vector<std::string> events;
    // The length of the song is not fixed here, so it gets the default of 400 updates to end in.
    EXPECT_GT(FramesUntilEvent(&events), 0u);
    EXPECT_EQ(events, std::vector<std::string>{"hash: [sound_done] 0"});
    m_Log.Clear();
    ASSERT_TRUE(Player("sound.play('#voice')"));
    // The play posts without trouble but never sounds, and the error is expected within these two
    // updates.
    EXPECT_EQ(Step().m_SoundingFrames, 0u);
    Step();
    EXPECT_TRUE(m_Log.Contains("A sound could not be played, error: -8.")) << m_Log.All();
}

namespace
{
    // The mixer on the "sound" thread ("sound.use_thread"): every change from the component takes
    // the sound lock while the thread mixes.
    class SoundThreadTest : public SoundComponentTest
    {
    protected:
        // The one difference from the base fixture, whose helpers and components stay the same.
        bool UseThread() const override { return true; }
    };
}

TEST_F(SoundThreadTest, plays_start_pause_stop_and_end_from_the_main_thread_while_the_sound_thread_mixes)
{
    ASSERT_NE(LoadSounds(ConstantWav(VOICE_FRAMES)), nullptr);
    // Eight delayed plays get the ids 0 to 7 and the endless one 8. The delays run from 0.01 to
    // 0.08 s, so at 1/60 s a frame the starts are spread over several frames while others already
    // sound.
    ASSERT_TRUE(Player(std::string("for i = 1, 8 do sound.play('#voice', {delay = i / 100}, ") + CALLBACK +
                       ") end sound.play('#endless', nil, " + CALLBACK + ")"));
    std::vector<std::string> events;
    // The sound thread mixes in its own time, so the number of frames is not known beforehand; the
    // limit of 5000 only keeps a play that never ends from hanging the test.
    for (int i = 0; i < 5000 && events.size() < 8; ++i)
    {
        Frame(m_Sounds, 1.0f / 60.0f);
        // Appended and not assigned, because Events() hands out only what is new and the eight
        // answers can come in different frames.
        for (const std::string& event : Events())
            events.push_back(event);
        // The pause and the gain change are sent while the delayed plays start and sound, and the
        // pause is lifted three frames later.
        if (i == 3)
        {
            ASSERT_TRUE(Player("sound.pause('#endless', true) sound.set_gain('#voice', 0.5)"));
        }
        if (i == 6)
        {
            ASSERT_TRUE(Player("sound.pause('#endless', false)"));
        }
        // Leaves the sound thread time to mix between two frames.
        qvTime::Sleep(1000);
    }
    // Only the number of answers is checked, not their order.
    EXPECT_EQ(events.size(), 8u);
    ASSERT_TRUE(Player("sound.stop('#endless')"));
    // The loop below runs only while the list is empty, so the eight old entries have to go first.
    events.clear();
    for (int i = 0; i < 5000 && events.empty(); ++i)
    {
        Frame(m_Sounds, 1.0f / 60.0f);
        events = Events();
        qvTime::Sleep(1000);
    }
    // Id 8 is the endless play: after having been paused and resumed it still answers its stop,
    // exactly once.
    EXPECT_EQ(events, std::vector<std::string>{"hash: [sound_done] 8"});
}
