/*
 * Checks how flipbook animations play on a textured gui node: cursor, frame, uv and size while
 * they run, and what the completion callback is told when they end. Descriptions are added to a
 * texture set, which the scene reaches through its fetch callback; playing one starts an animation
 * on the node's cursor field, and UpdateAnimations moves it on. A cancelled flipbook stays
 * findable until the next update, which removes it and tells its callback. The tests therefore
 * look at the running animation before that update and at the logged completions after it.
 */
#include <math.h>
#include <string.h>

#include "gui_test_util.h"

using namespace gui_test;

class FlipbookTest : public GuiTest
{
public:
    // Adds the fetch callback to the base parameters. A scene without it cannot look up any
    // animation, and playing one there returns RESULT_RESOURCE_NOT_FOUND, as the bare scene in the
    // failure test shows.
    qvGui::NewSceneParams SceneParams() override
    {
        qvGui::NewSceneParams params = GuiTest::SceneParams();
        params.m_FetchTextureSetAnimCallback = TextureSet::Fetch;
        return params;
    }

    // The base runs first because it provides m_Scene, and the texture goes in before the node
    // asks for it by name.
    void SetUp() override
    {
        GuiTest::SetUp();
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(m_Scene, qvHashString64("atlas"), &m_Set,
                                                      qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET, 256, 128));
        m_Node = NewBox();
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(m_Scene, m_Node, "atlas"));
    }

    // Passes m_Completions as the first callback argument, so every ending lands in one log, and
    // the tag as a plain number cast to the second pointer.
    qvGui::Result Play(const char* name, float offset = 0.0f, float rate = 1.0f, uintptr_t tag = 0)
    {
        return qvGui::PlayNodeFlipbookAnim(m_Scene, m_Node, name, offset, rate, CompletionLog::Callback,
                                           &m_Completions, (void*)tag);
    }

    // The animation is keyed by the address of the node's cursor field. The result is null once an
    // update has removed the animation, so look it up again after each update instead of keeping
    // the pointer.
    qvGui::Animation* Cursor()
    {
        return qvGui::FindAnimation(m_Scene, m_Node, &qvGui::GetNode(m_Scene, m_Node)->m_FlipbookAnimCursor);
    }

    // The scene is given the address of this set, and tests add or clear animations after that, so
    // later fetches see the changes.
    TextureSet m_Set;
    qvGui::HNode m_Node;
    CompletionLog m_Completions;
};

TEST_F(FlipbookTest, a_ping_pong_loop_lasts_twice_its_frames_and_starts_at_its_offset)
{
    // Frames 4 to 11 are 8 frames, at 8 per second 1 s one way and 2 s there and back. Offset 0.5
    // is half of the way up, so 0.5 s has elapsed and the frame is 4 + 0.5 * 8 = 8.
    m_Set.Add("walk", 4, 12, 8, qvGui::PLAYBACK_LOOP_PINGPONG);
    ASSERT_EQ(qvGui::RESULT_OK, Play("walk", 0.5f));
    qvGui::Animation* cursor = Cursor();
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(2.0f, cursor->m_Duration);
    EXPECT_EQ(0.5f, cursor->m_Elapsed);
    EXPECT_EQ(0.5f, qvGui::GetNodeFlipbookCursor(m_Scene, m_Node));
    EXPECT_EQ(qvHashString64("walk"), qvGui::GetNodeFlipbookAnimId(m_Scene, m_Node));
    EXPECT_EQ(8, qvGui::GetNodeFlipbookAnimFrame(m_Scene, m_Node));
    // Each frame takes 8 floats, four corners of two coordinates, so frame 8 starts at index 64.
    EXPECT_EQ(&m_Set.m_UV[8 * 8], qvGui::GetNodeFlipbookAnimUV(m_Scene, m_Node));
    // Both start as the opposite of the expected answer, so a call that wrote nothing would fail
    // the test.
    bool h = true, v = false;
    qvGui::GetNodeFlipbookAnimUVFlip(m_Scene, m_Node, &h, &v);
    EXPECT_FALSE(h);
    EXPECT_TRUE(v);

    // Half a second later the cursor is at 3/4 of the way there and back: the top, 1.
    qvGui::UpdateAnimations(m_Scene, 0.5f);
    EXPECT_NEAR(1.0f, qvGui::GetNodeFlipbookCursor(m_Scene, m_Node), 1e-5f);
    // At cursor 1 the sum 4 + 1 * 8 would give 12, one past the range; the last frame, 11, is
    // reported instead.
    EXPECT_EQ(11, qvGui::GetNodeFlipbookAnimFrame(m_Scene, m_Node));
    EXPECT_EQ(1.0f, qvGui::GetNodeFlipbookPlaybackRate(m_Scene, m_Node));
    qvGui::SetNodeFlipbookPlaybackRate(m_Scene, m_Node, 2.0f);
    EXPECT_EQ(2.0f, Cursor()->m_PlaybackRate);
}

TEST_F(FlipbookTest, a_cursor_set_to_the_end_finishes_a_once_forward_flipbook)
{
    m_Set.Add("once", 0, 4, 10, qvGui::PLAYBACK_ONCE_FORWARD);
    ASSERT_EQ(qvGui::RESULT_OK, Play("once", 0.0f, 1.0f, 5));
    // Setting the cursor only moves the elapsed time to the full 0.4 s. The animation is still
    // there to be found, and it is the next update that finishes it and tells the callback.
    qvGui::SetNodeFlipbookCursor(m_Scene, m_Node, 1.0f);
    EXPECT_EQ(Cursor()->m_Duration, Cursor()->m_Elapsed);
    EXPECT_EQ(3, qvGui::GetNodeFlipbookAnimFrame(m_Scene, m_Node));
    qvGui::UpdateAnimations(m_Scene, 1.0f / 60.0f);
    EXPECT_EQ(nullptr, Cursor());
    ASSERT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_TRUE(m_Completions.m_Calls[0].m_Finished);

    // Backward and ping-pong cursors map onto their own time.
    m_Set.Add("back", 0, 4, 10, qvGui::PLAYBACK_ONCE_BACKWARD);
    m_Set.Add("bounce", 0, 4, 10, qvGui::PLAYBACK_ONCE_PINGPONG);
    ASSERT_EQ(qvGui::RESULT_OK, Play("back"));
    qvGui::SetNodeFlipbookCursor(m_Scene, m_Node, 0.25f);
    // A backward cursor falls from 1 to 0, so 0.25 is reached after three quarters of the 0.4 s,
    // at 0.3 s.
    EXPECT_FLOAT_EQ(0.75f * 0.4f, Cursor()->m_Elapsed);
    ASSERT_EQ(qvGui::RESULT_OK, Play("bounce"));
    // A cursor above 1 is clamped to 1. For a ping-pong that is the turning point, half of 0.8 s,
    // so 0.4 s has elapsed.
    qvGui::SetNodeFlipbookCursor(m_Scene, m_Node, 3.0f);
    EXPECT_EQ(1.0f, qvGui::GetNodeFlipbookCursor(m_Scene, m_Node));
    EXPECT_FLOAT_EQ(0.5f * 0.8f, Cursor()->m_Elapsed);
}

TEST_F(FlipbookTest, auto_sized_nodes_take_their_frame_size_rotated_frames_turned)
{
    qvGui::SetNodeSizeMode(m_Scene, m_Node, qvGui::SIZE_MODE_AUTO);
    // Each range holds a single frame, 2 and 15, so the size read back can only come from that
    // frame.
    m_Set.Add("upright", 2, 3, 10, qvGui::PLAYBACK_ONCE_FORWARD);
    m_Set.Add("rotated", 15, 16, 10, qvGui::PLAYBACK_ONCE_FORWARD);
    ASSERT_EQ(qvGui::RESULT_OK, Play("upright"));
    EXPECT_EQ(16.0f, qvGui::GetNodeSize(m_Scene, m_Node).x);
    EXPECT_EQ(64.0f, qvGui::GetNodeSize(m_Scene, m_Node).y);
    ASSERT_EQ(qvGui::RESULT_OK, Play("rotated"));
    // Stored on its side: its width runs along v.
    EXPECT_EQ(64.0f, qvGui::GetNodeSize(m_Scene, m_Node).x);
    EXPECT_EQ(16.0f, qvGui::GetNodeSize(m_Scene, m_Node).y);
}

TEST_F(FlipbookTest, failures_report_their_texts_and_end_the_callback)
{
    qvTest::LogCapture log;
    EXPECT_EQ(qvGui::RESULT_INVAL_ERROR, qvGui::PlayNodeFlipbookAnim(m_Scene, m_Node, (qvHashId)0, 0.0f, 1.0f,
                                                                     CompletionLog::Callback, &m_Completions, 0));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "PlayNodeFlipbookAnim called with invalid anim name."));

    // This node has no texture, so the call is refused before the name matters; "walk" has not
    // even been added yet.
    qvGui::HNode plain = NewBox();
    EXPECT_EQ(qvGui::RESULT_INVAL_ERROR,
              qvGui::PlayNodeFlipbookAnim(m_Scene, plain, "walk", 0.0f, 1.0f, CompletionLog::Callback,
                                          &m_Completions, 0));
    EXPECT_TRUE(
        log.HasLine(qvLog::LOG_SEVERITY_ERROR, "PlayNodeFlipbookAnim called with node not containing animation."));

    m_Set.Add("walk", 0, 4, 10, qvGui::PLAYBACK_LOOP_FORWARD);
    ASSERT_EQ(qvGui::RESULT_OK, Play("walk"));
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, Play("missing"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The animation '<unknown>' could not be found."));
    EXPECT_EQ(0u, qvGui::GetNodeFlipbookAnimId(m_Scene, m_Node));
    EXPECT_EQ(nullptr, qvGui::GetNodeFlipbookAnimDesc(m_Scene, m_Node));
    // The flipbook that was playing is cancelled.
    EXPECT_TRUE(Cursor()->m_Cancelled);

    // The result the set now gives for a name it lacks; it has to come back in the log text.
    m_Set.m_Missing = -3;
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND, Play("broken"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Error playing animation '<unknown>' (result -3)."));

    // Calls the base version by name to get parameters without the fetch callback that the
    // override adds.
    qvGui::NewSceneParams params = GuiTest::SceneParams();
    qvGui::HScene bare = NewScene(params);
    qvGui::AddTexture(bare, 1, &m_Set, qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET, 256, 128);
    qvGui::HNode node = NewBox(bare);
    qvGui::SetNodeTexture(bare, node, (qvHashId)1);
    EXPECT_EQ(qvGui::RESULT_RESOURCE_NOT_FOUND,
              qvGui::PlayNodeFlipbookAnim(bare, node, "walk", 0.0f, 1.0f, CompletionLog::Callback, &m_Completions, 0));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "PlayNodeFlipbookAnim called with node in scene with no FetchTextureSetAnimCallback set."));
    // The missing callback logs twice: its own error above, then the general warning with result
    // -2.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Error playing animation '<unknown>' (result -2)."));

    // Each failed call ended its callback at once; the cancelled flipbook ends at the update.
    EXPECT_EQ(5u, m_Completions.m_Calls.size());
    // The five so far are the zero name, the untextured node, "missing", "broken" and the bare
    // scene. The sixth is "walk", cancelled when "missing" failed.
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    ASSERT_EQ(6u, m_Completions.m_Calls.size());
    for (const Completion& c : m_Completions.m_Calls)
        EXPECT_FALSE(c.m_Finished);
}

TEST_F(FlipbookTest, a_flipbook_without_frames_or_rate_plays_nothing)
{
    qvGui::SetNodeSizeMode(m_Scene, m_Node, qvGui::SIZE_MODE_AUTO);
    // At 0 frames per second a duration would be a division by zero. The next two have no frames:
    // one range is empty, the other ends before it starts.
    m_Set.Add("still", 3, 9, 0, qvGui::PLAYBACK_LOOP_FORWARD);
    m_Set.Add("empty", 5, 5, 30, qvGui::PLAYBACK_ONCE_FORWARD);
    m_Set.Add("reversed", 9, 3, 30, qvGui::PLAYBACK_ONCE_FORWARD);
    m_Set.Add("none", 0, 4, 30, qvGui::PLAYBACK_NONE);
    for (const char* name : {"still", "empty", "reversed", "none"})
    {
        // Cleared for each name, so the single completion counted below belongs to this one.
        m_Completions.m_Calls.clear();
        EXPECT_EQ(qvGui::RESULT_OK, Play(name)) << name;
        qvGui::UpdateAnimations(m_Scene, 0.1f);
        EXPECT_EQ(nullptr, Cursor()) << name;
        ASSERT_EQ(1u, m_Completions.m_Calls.size()) << name;
        EXPECT_FALSE(m_Completions.m_Calls[0].m_Finished) << name;
        // This one has real frames and only lacks a playback mode, so the checks for no frame and
        // no uv do not apply to it.
        if (strcmp(name, "none") == 0)
            continue;
        EXPECT_EQ(-1, qvGui::GetNodeFlipbookAnimFrame(m_Scene, m_Node)) << name;
        EXPECT_EQ(nullptr, qvGui::GetNodeFlipbookAnimUV(m_Scene, m_Node)) << name;
        EXPECT_EQ(0.0f, qvGui::GetNodeFlipbookCursor(m_Scene, m_Node)) << name;
        EXPECT_FALSE(isnan(qvGui::GetNodeSize(m_Scene, m_Node).x)) << name;
    }
}

TEST_F(FlipbookTest, a_clone_replays_the_flipbook_from_the_cursor)
{
    m_Set.Add("walk", 0, 10, 10, qvGui::PLAYBACK_LOOP_FORWARD);
    // Ten frames at 10 per second last 1 s; at rate 0.5 an update of 0.4 s moves the cursor by
    // 0.2.
    ASSERT_EQ(qvGui::RESULT_OK, Play("walk", 0.0f, 0.5f));
    qvGui::UpdateAnimations(m_Scene, 0.4f);
    EXPECT_NEAR(0.2f, qvGui::GetNodeFlipbookCursor(m_Scene, m_Node), 1e-5f);

    qvGui::HNode clone = 0;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::CloneNode(m_Scene, m_Node, &clone));
    qvGui::Animation* cursor =
        qvGui::FindAnimation(m_Scene, clone, &qvGui::GetNode(m_Scene, clone)->m_FlipbookAnimCursor);
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(0.5f, cursor->m_PlaybackRate);
    EXPECT_NEAR(0.2f, cursor->m_Elapsed, 1e-5f);
    // The clone takes the position and rate but not the callback, which stays with the original
    // alone.
    EXPECT_EQ(nullptr, cursor->m_AnimationComplete);
    EXPECT_NEAR(0.2f, qvGui::GetNodeFlipbookCursor(m_Scene, clone), 1e-5f);
    // Both go on together.
    qvGui::UpdateAnimations(m_Scene, 0.2f);
    EXPECT_NEAR(qvGui::GetNodeFlipbookCursor(m_Scene, m_Node), qvGui::GetNodeFlipbookCursor(m_Scene, clone), 1e-5f);
}

TEST_F(FlipbookTest, losing_the_texture_stops_the_flipbook)
{
    m_Set.Add("walk", 0, 10, 10, qvGui::PLAYBACK_LOOP_FORWARD);
    ASSERT_EQ(qvGui::RESULT_OK, Play("walk", 0.0f, 1.0f, 9));
    qvGui::RemoveTexture(m_Scene, qvHashString64("atlas"));
    // The id is cleared at once, but the callback hears of it only from the update below, as not
    // finished.
    EXPECT_EQ(0u, qvGui::GetNodeFlipbookAnimId(m_Scene, m_Node));
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    EXPECT_EQ(nullptr, Cursor());
    ASSERT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_FALSE(m_Completions.m_Calls[0].m_Finished);
}

TEST_F(FlipbookTest, a_refreshed_description_restarts_the_flipbook_with_its_callback)
{
    m_Set.Add("walk", 0, 4, 10, qvGui::PLAYBACK_ONCE_FORWARD);
    ASSERT_EQ(qvGui::RESULT_OK, Play("walk", 0.0f, 1.0f, 4));
    qvGui::UpdateAnimations(m_Scene, 0.2f);
    // Unchanged: nothing happens.
    qvGui::RefreshNodeFlipbook(m_Scene, qvGui::GetNode(m_Scene, m_Node));
    EXPECT_NEAR(0.2f, Cursor()->m_Elapsed, 1e-6f);
    // Changed: restarted from 0, the callback carried over and still told once, at the end.
    m_Set.Add("walk", 0, 8, 10, qvGui::PLAYBACK_ONCE_FORWARD);
    qvGui::RefreshNodeFlipbook(m_Scene, qvGui::GetNode(m_Scene, m_Node));
    // Eight frames at 10 per second, in place of the 0.4 s of the first description.
    EXPECT_EQ(0.8f, Cursor()->m_Duration);
    EXPECT_EQ(0.0f, Cursor()->m_Elapsed);
    EXPECT_TRUE(m_Completions.m_Calls.empty());
    qvGui::UpdateAnimations(m_Scene, 1.0f);
    ASSERT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_TRUE(m_Completions.m_Calls[0].m_Finished);

    // A description that can no longer be fetched stops it with a warning.
    ASSERT_EQ(qvGui::RESULT_OK, Play("walk"));
    // With the set emptied the refresh cannot fetch "walk" again, so the running flipbook is
    // cancelled, not left on its old frames.
    m_Set.m_Animations.clear();
    qvTest::LogCapture log;
    qvGui::RefreshNodeFlipbook(m_Scene, qvGui::GetNode(m_Scene, m_Node));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Failed to update animation '<unknown>'."));
    EXPECT_TRUE(Cursor()->m_Cancelled);
}
