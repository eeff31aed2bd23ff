// The sprite Lua module in a real LuaJIT state: what each function posts (caught at a socket of the
// test's), the callback of play_flipbook running instead of on_message, and the errors of bad
// arguments and callers.

#include <string.h>

#include <gtest/gtest.h>

#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys/proto/sprite_qdf.h"
#include "gamesys_test_util.h"

namespace
{
    struct Posted
    {
        // An owned copy of one message: the data bytes go into a vector, so a test can read them
        // after Dispatch has returned.
        uint64_t             m_Id;
        uint64_t             m_UserData1;
        uint64_t             m_UserData2;
        qvMessage::URL       m_Sender;
        qvMessage::URL       m_Receiver;
        std::vector<uint8_t> m_Data;
    };

    class ScriptSpriteTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        // The capture socket has to exist before a test's Lua code posts to it, and the driver has
        // to be spawned before RunAs can name /driver.
        void SetUp() override
        {
            GameSysTest::SetUp();
            // A fatal assertion in the base SetUp only leaves that function, so the failure has to
            // be asked for here before the rest builds on it.
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"sprite.materialc", "strip4.texturec", "strip.texturesetc", "strip.spritec", "sprite_driver.goc",
                 "sprite_driver.scriptc"});
            // The name is the socket part of the URLs in the tests: 'capture:/x#y' ends up here,
            // and no object /x has to exist.
            ASSERT_EQ(qvMessage::NewSocket("capture", &m_Capture), qvMessage::RESULT_OK);
            m_Collection = NewCollection("main");
            m_Driver = SpawnInto(m_Collection, "/sprite_driver.goc", "/driver");
            ASSERT_NE(m_Driver, nullptr);
            ASSERT_TRUE(Step(m_Collection, 0.0f));
        }

        void TearDown() override
        {
            // TearDown also runs after a SetUp that stopped early; m_Capture is still 0 then and
            // there is no socket to delete.
            if (m_Capture)
                qvMessage::DeleteSocket(m_Capture);
            GameSysTest::TearDown();
        }

        // Drains the socket: each call returns what was posted since the last one, in posting
        // order, which is why a loop over cases can expect exactly one message each time.
        std::vector<Posted> Captured()
        {
            std::vector<Posted> posted;
            // The handler has no captures, so the vector travels through the user_data pointer and
            // is cast back inside.
            qvMessage::Dispatch(
                m_Capture,
                [](qvMessage::Message* message, void* user_data) {
                    Posted p;
                    p.m_Id = message->m_Id;
                    p.m_UserData1 = message->m_UserData1;
                    p.m_UserData2 = message->m_UserData2;
                    p.m_Sender = message->m_Sender;
                    p.m_Receiver = message->m_Receiver;
                    p.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
                    ((std::vector<Posted>*)user_data)->push_back(p);
                },
                &posted);
            return posted;
        }

        qvMessage::HSocket        m_Capture = 0;
        qvGameObject::HCollection m_Collection = 0;
        qvGameObject::HInstance   m_Driver = 0;
    };

    // Checks that the message is of type RECORD by name hash and by exact size, then views its
    // bytes as that record. The pointer leads into the vector of posted, so it is good only as
    // long as that Posted lives. The checks are EXPECTs because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    template <typename RECORD>
    const RECORD* As(const Posted& posted)
    {
        EXPECT_EQ(posted.m_Id, RECORD::m_QDFDescriptor->m_NameHash);
        EXPECT_EQ(posted.m_Data.size(), sizeof(RECORD));
        return (const RECORD*)posted.m_Data.data();
    }
}

TEST_F(ScriptSpriteTest, each_function_posts_its_message_from_the_caller)
{
    // One chunk makes seven calls, so the index of a message below is the position of its call in
    // this text.
    ASSERT_TRUE(RunAs(m_Collection, "/driver",
                      "sprite.set_hflip('capture:/x#y', 0) sprite.set_hflip('capture:/x#y') "
                      "sprite.set_vflip('capture:/x#y', true) sprite.set_vflip('capture:/x#y', false) "
                      "sprite.set_scale('capture:/x#y', vmath.vector3(1, 2, 3)) "
                      "sprite.set_constant('capture:/x#y', 'tint', vmath.vector4(1, 2, 3, 4)) "
                      "sprite.reset_constant('capture:/x#y', hash('tint'))"));
    std::vector<Posted> posted = Captured();
    // An ASSERT, since the lines below index up to posted[6].
    ASSERT_EQ(posted.size(), 7u);
    for (const Posted& p : posted)
    {
        // The first user data word carries the calling instance, while the sender URL names the
        // script component on it and not only the object.
        EXPECT_EQ(p.m_UserData1, (uint64_t)(uintptr_t)m_Driver);
        EXPECT_EQ(p.m_Sender.m_Path, qvHashString64("/driver"));
        EXPECT_EQ(p.m_Sender.m_Fragment, qvHashString64("script"));
        EXPECT_EQ(p.m_Receiver.m_Path, qvHashString64("/x"));
        EXPECT_EQ(p.m_Receiver.m_Fragment, qvHashString64("y"));
    }
    // 0 is true in Lua; a missing flip is false.
    EXPECT_EQ(As<qvSpriteQDF::SetFlipHorizontal>(posted[0])->m_Flip, 1u);
    EXPECT_EQ(As<qvSpriteQDF::SetFlipHorizontal>(posted[1])->m_Flip, 0u);
    EXPECT_EQ(As<qvSpriteQDF::SetFlipVertical>(posted[2])->m_Flip, 1u);
    EXPECT_EQ(As<qvSpriteQDF::SetFlipVertical>(posted[3])->m_Flip, 0u);
    // Only one component is compared: 2 is the y of vector3(1, 2, 3), a value that neither
    // neighbour has.
    const qvGameSystemQDF::SetScale* scale = As<qvGameSystemQDF::SetScale>(posted[4]);
    EXPECT_EQ(scale->m_Scale.m_Y, 2.0f);
    const qvGameSystemQDF::SetConstant* constant = As<qvGameSystemQDF::SetConstant>(posted[5]);
    EXPECT_EQ(constant->m_NameHash, qvHashString64("tint"));
    // The w of vector4(1, 2, 3, 4) is the last float, so a value cut short or shifted would show
    // here.
    EXPECT_EQ(constant->m_Value.m_W, 4.0f);
    // The call gives no index, which is posted as 0.
    EXPECT_EQ(constant->m_Index, 0);
    EXPECT_EQ(As<qvGameSystemQDF::ResetConstant>(posted[6])->m_NameHash, qvHashString64("tint"));
}

TEST_F(ScriptSpriteTest, play_flipbook_reads_its_callback_from_three_arguments_and_its_properties_from_four)
{
    // One call and what its message must hold; an argument or field left out gives offset 0 and
    // playback rate 1.
    struct Case
    {
        const char* m_Call;
        float       m_Offset;
        float       m_Rate;
        bool        m_Callback;
    };
    // A nil in third place keeps the fourth argument readable: { offset = 0.5 } arrives with no
    // callback. The 7 of the last row is no function and counts as no callback without an error,
    // whereas a fourth argument that is no table raises one.
    const Case cases[] = {
        {"sprite.play_flipbook('capture:/x#y', 'run')", 0.0f, 1.0f, false},
        {"sprite.play_flipbook('capture:/x#y', hash('run'), function() end)", 0.0f, 1.0f, true},
        {"sprite.play_flipbook('capture:/x#y', 'run', nil, { offset = 0.5 })", 0.5f, 1.0f, false},
        {"sprite.play_flipbook('capture:/x#y', 'run', function() end, { playback_rate = -1 })", 0.0f, -1.0f, true},
        {"sprite.play_flipbook('capture:/x#y', 'run', 7)", 0.0f, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(RunAs(m_Collection, "/driver", c.m_Call)) << c.m_Call;
        std::vector<Posted> posted = Captured();
        ASSERT_EQ(posted.size(), 1u) << c.m_Call;
        const qvSpriteQDF::PlayAnimation* play = As<qvSpriteQDF::PlayAnimation>(posted[0]);
        // The same id is expected from the string 'run' and from hash('run').
        EXPECT_EQ(play->m_Id, qvHashString64("run"));
        EXPECT_EQ(play->m_Offset, c.m_Offset) << c.m_Call;
        EXPECT_EQ(play->m_PlaybackRate, c.m_Rate) << c.m_Call;
        // A reference in the instance's table is at least 1: the word holds it plus 2.
        if (c.m_Callback)
        {
            EXPECT_GE(posted[0].m_UserData2, 3u) << c.m_Call;
        }
        else
        {
            // Zero is the word for no callback, which the offset of 2 keeps apart from every
            // reference.
            EXPECT_EQ(posted[0].m_UserData2, 0u) << c.m_Call;
        }
    }
}

TEST_F(ScriptSpriteTest, a_play_flipbook_callback_runs_instead_of_on_message)
{
    // The callback writes to the same events list that Events() reads, with the word callback in
    // front, so an entry shows which of the two handlers made it.
    ASSERT_TRUE(RunAs(m_Collection, "/driver",
                      "sprite.play_flipbook('#sprite', 'once4', function(self, message_id, message, sender) "
                      "  events = events or {} "
                      "  table.insert(events, 'callback ' .. tostring(message_id) .. ' ' .. message.current_tile .. "
                      "    ' ' .. tostring(sender)) "
                      "end)"));
    // Four steps of 0.25 add up to one second, enough for once4 to reach its end at tile 4.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Step(m_Collection, 0.25f));
    // The list has to match as a whole: a second entry would mean that on_message heard of the
    // same animation too. Events() also empties the list, so the next comparison sees new entries
    // only.
    EXPECT_EQ(Events(), std::vector<std::string>{"callback hash: [animation_done] 4 url: [main:/driver#sprite]"});
    // The next once-animation without a callback is reported to on_message.
    ASSERT_TRUE(RunAs(m_Collection, "/driver", "sprite.play_flipbook('#sprite', 'once4')"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Step(m_Collection, 0.25f));
    EXPECT_EQ(Events(), std::vector<std::string>{"hash: [animation_done] current_tile=4 id=hash: [once4]"});
}

TEST_F(ScriptSpriteTest, bad_arguments_and_callers_raise_errors_that_name_the_problem)
{
    // The expected text is a part of the logged error; "#2" stands for the number of the argument
    // that was refused.
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    const Case cases[] = {
        {"sprite.set_hflip({}, true)", "#1"},
        {"sprite.set_vflip('a:b:c', true)", "a:b:c"},
        {"sprite.set_constant('#sprite', {}, vmath.vector4())", "#2"},
        {"sprite.set_constant('#sprite', 'tint', 1)", "#3"},
        {"sprite.reset_constant('#sprite')", "#2"},
        {"sprite.set_scale('#sprite', vmath.vector4())", "#2"},
        {"sprite.play_flipbook('#sprite')", "#2"},
        {"sprite.play_flipbook('#sprite', 'run', nil, 5)", "bad argument #4 to 'play_flipbook' (table expected, got number)"},
        {"sprite.play_flipbook('#sprite', 'run', nil, { offset = 'half' })", "bad argument #4 to 'play_flipbook' (number expected in field 'offset', got string)"},
        {"sprite.play_flipbook('#sprite', 'run', nil, { playback_rate = {} })", "(number expected in field 'playback_rate', got table)"},
    };
    for (const Case& c : cases)
    {
        // Emptied for each case, or an error left by an earlier one with the same "#2" could
        // satisfy this check.
        m_Log.Clear();
        EXPECT_FALSE(RunAs(m_Collection, "/driver", c.m_Code)) << c.m_Code;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
        EXPECT_TRUE(Captured().empty());
    }
    // Outside a game-object script there is no caller to post from.
    for (const char* code : {"sprite.set_hflip('#sprite', true)", "sprite.play_flipbook('#sprite', 'run')",
                             "sprite.set_scale('#sprite', vmath.vector3())"})
    {
        // Eval runs the code without an instance. The pcall turns the raised error into a return
        // value, so its text can be searched here.
        std::string wrapped = std::string("local ok, message = pcall(function() ") + code + " end) return message";
        EXPECT_NE(Eval(wrapped).find("no instance could be found in the current script environment"),
                  std::string::npos)
            << code;
    }
    // Neither the refused calls nor the caught errors may leave values on the Lua stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

// A callback reference lives as long as the callback can still be called: a play replaced before
// its end, a play the sprite refuses and a callback that has run leave none behind.
TEST_F(ScriptSpriteTest, play_flipbook_callbacks_are_released_once_they_can_no_longer_be_called)
{
    // The counts below are relative to this one, so functions already held for the driver do not
    // matter.
    const int before = InstanceFunctionCount(m_Collection, "/driver");
    ASSERT_GE(before, 0);
    // A format string: the name of the play takes the place of %s, so an entry such as "second 4"
    // tells which callback ran and at which tile.
    const char* record = "function(self, message_id, message) events = events or {} "
                         "table.insert(events, '%s ' .. message.current_tile) end";
    // Builds the Lua function with its own name in it and posts a play from the driver. It returns
    // what RunAs returns, which says nothing about whether the sprite accepts the animation.
    auto play = [&](const char* animation, const char* name) {
        char callback[256];
        snprintf(callback, sizeof(callback), record, name);
        return RunAs(m_Collection, "/driver",
                     std::string("sprite.play_flipbook('#sprite', '") + animation + "', " + callback + ")");
    };

    // No step lies between the two plays, so both messages are still waiting and each holds a
    // reference: before + 2.
    ASSERT_TRUE(play("once4", "first"));
    ASSERT_TRUE(play("once4", "second"));
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before + 2);
    // The sprite takes both; the first can no longer be called.
    ASSERT_TRUE(Step(m_Collection, 0.0f));
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before + 1);
    // Only the second play reaches its end. Its callback runs once and the reference goes with it,
    // which brings the count back to the start.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Step(m_Collection, 0.25f));
    EXPECT_EQ(Events(), std::vector<std::string>{"second 4"});
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before);

    // An animation the texture set lacks is refused, with its callback.
    ASSERT_TRUE(play("no_such_animation", "refused"));
    ASSERT_TRUE(Step(m_Collection, 0.0f));
    EXPECT_EQ(InstanceFunctionCount(m_Collection, "/driver"), before);
    // The refused callback was released without being run.
    EXPECT_TRUE(Events().empty());
}
