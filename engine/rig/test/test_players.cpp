// Playback: cursors, sample times and events in every mode, offsets, rates and the setters.

#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    // Gives these tests their own suite name while they share ChainRig's skeleton, mesh set and
    // animations. A new fixture object is built for each test.
    struct RigPlayers : ChainRig
    {
    };

    // The ramp animations move the root along x by the sample time.
    float SampledTime(qvRig::HRigInstance instance) { return qvRig::GetPose(instance)[0].m_Translation.x; }

    // Not the payload of any key used here, so it can stand in the same list as the payloads and
    // show where the end event came in their order.
    const int32_t DONE = -1;

    struct Step
    {
        // Seconds handed to Update, before the rate applies: at rate 0.5 a step of 1.0 moves the
        // sample time by 0.5.
        float m_Dt;
        // Sample time after the step (read from the pose and from GetCursor).
        float m_Time;
        // Integer payloads of the keys fired in this step, DONE for the animation-done event.
        std::vector<int32_t> m_Events;
    };

    struct PlaybackCase
    {
        const char* m_Name;
        uint32_t m_Playback;
        // 1: one second with keys at 0.2 (2), 0.9 (9) and 1.0 (10); 2: two seconds, no keys.
        uint64_t m_Animation;
        // A fraction of the duration, measured in the direction of play. Out of 2 s, 1.5 keeps its
        // fraction and starts at 1.0, and -0.25 wraps to 0.75 and starts at 1.5. Whole numbers
        // from 1 up mean the end, not the start. Played backward, 0.25 is 0.5 s in from the end,
        // so the sample time is 1.5.
        float m_Offset;
        float m_Rate;
        // GetCursor right after PlayAnimation.
        float m_StartCursor;
        // Left empty for rates too large to predict a time; the test then only checks that the
        // cursor stays in range.
        std::vector<Step> m_Steps;
    };
}

TEST_F(RigPlayers, cursors_sample_times_and_events_follow_the_playback_mode)
{
    // A key at the point where a step begins fires in that step; a key where it stops waits for
    // the next, unless playback ends there. Ping-pong shows this: 0.75 to 1.0 fires 9 only, and
    // the way back from 1.0 fires 9 and 10. A forward loop from 0.9 by 0.35 covers 0.9 up to 1.0
    // and then 0 up to 0.25, giving 9 and 2 without 10. A step of 2.35 gives the same list,
    // because whole laps in between fire nothing.
    const PlaybackCase cases[] = {
        {"once forward reaches the end once", qvRig::PLAYBACK_ONCE_FORWARD, 1, 0.0f, 1.0f, 0.0f,
         {{0.4f, 0.4f, {2}}, {0.4f, 0.8f, {}}, {0.4f, 1.0f, {9, 10, DONE}}, {0.4f, 1.0f, {}}}},
        {"loop forward wraps: rest of the lap, then the start", qvRig::PLAYBACK_LOOP_FORWARD, 1, 0.9f, 1.0f, 0.9f,
         {{0.35f, 0.25f, {9, 2}}, {0.5f, 0.75f, {}}}},
        {"loop forward over several laps fires the two ends only", qvRig::PLAYBACK_LOOP_FORWARD, 1, 0.9f, 1.0f, 0.9f,
         {{2.35f, 0.25f, {9, 2}}}},
        {"loop ping-pong turns at each end", qvRig::PLAYBACK_LOOP_PINGPONG, 1, 0.0f, 1.0f, 0.0f,
         {{0.25f, 0.25f, {2}},
          {0.25f, 0.5f, {}},
          {0.25f, 0.75f, {}},
          {0.25f, 1.0f, {9}},
          {0.25f, 0.75f, {9, 10}},
          {0.25f, 0.5f, {}},
          {0.25f, 0.25f, {}},
          {0.25f, 0.0f, {2}}}},
        {"once ping-pong goes there and back and is done at cursor 2", qvRig::PLAYBACK_ONCE_PINGPONG, 1, 0.0f, 1.0f,
         0.0f, {{0.5f, 0.5f, {2}}, {0.5f, 1.0f, {9}}, {0.5f, 0.5f, {9, 10}}, {0.5f, 0.0f, {2, DONE}}}},
        {"once backward from offset 0 starts at the end", qvRig::PLAYBACK_ONCE_BACKWARD, 1, 0.0f, 1.0f, 1.0f,
         {{0.0f, 1.0f, {}}, {0.5f, 0.5f, {9, 10}}, {0.5f, 0.0f, {2, DONE}}}},
        {"once backward from offset 0.25 of 2 s samples 1.5 first", qvRig::PLAYBACK_ONCE_BACKWARD, 2, 0.25f, 1.0f,
         1.5f, {{0.0f, 1.5f, {}}, {0.5f, 1.0f, {}}}},
        {"loop backward wraps to the end", qvRig::PLAYBACK_LOOP_BACKWARD, 1, 0.75f, 1.0f, 0.25f,
         {{0.5f, 0.75f, {2, 9, 10}}}},
        {"offset 1.5 starts halfway", qvRig::PLAYBACK_LOOP_FORWARD, 2, 1.5f, 1.0f, 1.0f, {{0.0f, 1.0f, {}}}},
        {"offset -0.25 starts at three quarters", qvRig::PLAYBACK_LOOP_FORWARD, 2, -0.25f, 1.0f, 1.5f,
         {{0.0f, 1.5f, {}}}},
        {"offset 1 starts at the end", qvRig::PLAYBACK_ONCE_FORWARD, 2, 1.0f, 1.0f, 2.0f, {{0.0f, 2.0f, {DONE}}}},
        {"offset 2 starts at the end too", qvRig::PLAYBACK_ONCE_FORWARD, 2, 2.0f, 1.0f, 2.0f, {{0.0f, 2.0f, {DONE}}}},
        {"a non-finite offset plays from the start", qvRig::PLAYBACK_LOOP_FORWARD, 2, NAN, 1.0f, 0.0f,
         {{0.5f, 0.5f, {}}}},
        {"an infinite offset plays from the start", qvRig::PLAYBACK_LOOP_FORWARD, 2, INFINITY, 1.0f, 0.0f,
         {{0.5f, 0.5f, {}}}},
        {"a negative rate holds still but keeps playing", qvRig::PLAYBACK_ONCE_FORWARD, 1, 0.3f, -1.0f, 0.3f,
         {{0.5f, 0.3f, {}}, {100.0f, 0.3f, {}}}},
        {"half rate", qvRig::PLAYBACK_ONCE_FORWARD, 2, 0.0f, 0.5f, 0.0f, {{1.0f, 0.5f, {}}}},
        {"an enormous rate on a loop ends the step without hanging", qvRig::PLAYBACK_LOOP_PINGPONG, 1, 0.0f, 3.0e38f,
         0.0f, {}},
        {"an infinite rate on a loop too", qvRig::PLAYBACK_LOOP_FORWARD, 1, 0.0f, INFINITY, 0.0f, {}},
        {"playback none does not move", qvRig::PLAYBACK_NONE, 1, 0.5f, 1.0f, 0.5f, {{0.25f, 0.5f, {}}}},
    };

    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    for (const PlaybackCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A new context for each case keeps players and cursors of earlier cases out of this one;
        // the scene is only read and can be shared.
        Context context;
        Recorder recorder;
        qvRig::HRigInstance instance = context.Create(scene, 0, &recorder);
        ASSERT_EQ(qvRig::RESULT_OK,
                  qvRig::PlayAnimation(instance, c.m_Animation, c.m_Playback, 0.0f, c.m_Offset, c.m_Rate));
        // Read before any update, so PlayAnimation itself must place the cursor, already mirrored
        // for backward playback.
        EXPECT_NEAR(c.m_StartCursor, qvRig::GetCursor(instance, false), 1e-6);
        // Has to agree with the fixture's animation lengths, since the normalised cursor below is
        // checked against it.
        float duration = c.m_Animation == 2 ? 2.0f : 1.0f;
        for (size_t i = 0; i < c.m_Steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& step = c.m_Steps[i];
            // Drops the events of earlier steps, so the list compared below holds this step's
            // alone, in firing order.
            recorder.Clear();
            qvRig::Update(context.m_Context, step.m_Dt);
            // The same time is read three ways: from the sampled pose, from the cursor in seconds
            // and from the cursor as a fraction. A mismatch in just one of them points to the
            // getter or the sampling rather than to playback.
            EXPECT_NEAR(step.m_Time, SampledTime(instance), 1e-5);
            EXPECT_NEAR(step.m_Time, qvRig::GetCursor(instance, false), 1e-5);
            EXPECT_NEAR(step.m_Time / duration, qvRig::GetCursor(instance, true), 1e-5);
            EXPECT_EQ(step.m_Events, recorder.Values());
        }
        if (c.m_Steps.empty())
        {
            // 0 times an infinite rate is NaN: the cursor stays where it was.
            qvRig::Update(context.m_Context, 0.0f);
            // One second at these rates moves the cursor by 3.0e38 or by infinity. Taking off one
            // lap at a time would never finish, since 3.0e38 - 1 is 3.0e38 again in a float.
            qvRig::Update(context.m_Context, 1.0f);
            float cursor = qvRig::GetCursor(instance, false);
            // NaN fails both comparisons, so this also rejects a cursor that is no number.
            EXPECT_TRUE(cursor >= 0.0f && cursor <= 1.0f) << cursor;
        }
    }
}

TEST_F(RigPlayers, events_carry_their_track_key_and_blend_weight)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    Recorder recorder;
    qvRig::HRigInstance instance = context.Create(scene, 0, &recorder);
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 1, qvRig::PLAYBACK_ONCE_BACKWARD, 0.0f, 0.0f, 1.0f));
    // Backward from 1.0 to 0.85, which passes the keys at 1.0 and 0.9 and leaves the one at 0.2
    // for later.
    qvRig::Update(context.m_Context, 0.15f);
    // Key order, not time order: 0.9 is passed after 1.0 here, but is listed first.
    ASSERT_EQ((std::vector<int32_t>{9, 10}), recorder.Values());
    // A reference into the recorder's list. It is last read before the next Update, which adds
    // events and may move the elements.
    const qvRig::KeyframeEvent& key = recorder.m_Events[0].m_Keyframe;
    EXPECT_EQ(70u, key.m_EventId);
    EXPECT_EQ(1u, key.m_AnimationId);
    // The key's time as stored, not mirrored by the backwards playback.
    EXPECT_EQ(0.9f, key.m_T);
    EXPECT_EQ(1.0f, key.m_BlendWeight);
    EXPECT_EQ(0.5f, key.m_Float);
    EXPECT_EQ(99u, key.m_String);

    // Goes past the start, so playback stops at 0. The recorder was not cleared and still holds
    // the earlier keys, which is why only the last event is looked at.
    qvRig::Update(context.m_Context, 1.0f);
    ASSERT_EQ(DONE, recorder.Values().back());
    EXPECT_EQ(1u, recorder.m_Events.back().m_Done.m_AnimationId);
    EXPECT_EQ((uint32_t)qvRig::PLAYBACK_ONCE_BACKWARD, recorder.m_Events.back().m_Done.m_Playback);

    // A key without payload fields hands zeros; during a cross-fade the weight is the player's.
    recorder.Clear();
    // The third number from the end is the length of the cross-fade: 2 seconds from the finished
    // animation to animation 6.
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 6, qvRig::PLAYBACK_LOOP_FORWARD, 2.0f, 0.0f, 1.0f));
    qvRig::Update(context.m_Context, 0.5f);
    qvRig::Update(context.m_Context, 0.25f);
    // Both updates together give one event. Its weight is that of the second: 0.75 s into a 2 s
    // fade is 0.375, whereas the first would have given 0.25.
    ASSERT_EQ(1u, recorder.m_Events.size());
    const qvRig::KeyframeEvent& bare = recorder.m_Events[0].m_Keyframe;
    EXPECT_EQ(71u, bare.m_EventId);
    EXPECT_EQ(0, bare.m_Integer);
    EXPECT_EQ(0.0f, bare.m_Float);
    EXPECT_EQ(0u, bare.m_String);
    EXPECT_FLOAT_EQ(0.375f, bare.m_BlendWeight);
}

TEST_F(RigPlayers, an_animation_that_ends_without_a_callback_stops_silently)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 1, qvRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f));
    // Twice the animation's length, so the cursor has to be clamped to 1.0 and the end handled
    // with no callback to tell.
    qvRig::Update(context.m_Context, 2.0f);
    EXPECT_FLOAT_EQ(1.0f, SampledTime(instance));
    // Stopped: a cursor placed by hand holds.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetCursor(instance, 0.0f, false));
    // Were the player still running, this would carry the sample time to 0.25.
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_FLOAT_EQ(0.0f, SampledTime(instance));

    // A callback set afterwards sees events of what plays next.
    Recorder recorder;
    qvRig::SetEventCallback(instance, Recorder::OnEvent, &recorder, &recorder);
    // Setting a callback on a null instance must simply return; reaching the next line is the
    // check.
    qvRig::SetEventCallback(0, Recorder::OnEvent, &recorder, &recorder);
    // Starting at offset 0.5 leaves the key at 0.2 behind, so 9, 10 and the end event remain. The
    // end of the first run must not be delivered late to the new callback.
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 1, qvRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.5f, 1.0f));
    qvRig::Update(context.m_Context, 1.0f);
    EXPECT_EQ((std::vector<int32_t>{9, 10, DONE}), recorder.Values());
}

TEST_F(RigPlayers, cancel_freezes_the_pose_and_setters_move_the_current_player)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    Recorder recorder;
    qvRig::HRigInstance instance = context.Create(scene, 0, &recorder);
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 2, qvRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f));
    qvRig::Update(context.m_Context, 0.5f);
    // Cancelling stops time but keeps the player: the pose holds at 0.5 through two more updates
    // and GetAnimation still names animation 2.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::CancelAnimation(instance));
    qvRig::Update(context.m_Context, 0.5f);
    qvRig::Update(context.m_Context, 0.5f);
    EXPECT_FLOAT_EQ(0.5f, SampledTime(instance));
    EXPECT_EQ(2u, qvRig::GetAnimation(instance));

    // Normalised cursors are fractions of the duration; placing one does not restart playback.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetCursor(instance, 0.75f, true));
    EXPECT_FLOAT_EQ(1.5f, qvRig::GetCursor(instance, false));
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_FLOAT_EQ(1.5f, SampledTime(instance));

    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 2, qvRig::PLAYBACK_LOOP_BACKWARD, 0.0f, 0.0f, 1.0f));
    // The cursor is set and read as a sample time even when playing backward: 0.5 means 0.5 s into
    // the animation, not 0.5 s from its end.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetCursor(instance, 0.5f, false));
    EXPECT_FLOAT_EQ(0.5f, qvRig::GetCursor(instance, false));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetPlaybackRate(instance, 2.0f));
    EXPECT_EQ(2.0f, qvRig::GetPlaybackRate(instance));
    // 0.125 s at rate 2 moves 0.25 s backward, from 0.5 to 0.25. This shows that the new rate
    // applies to the running player and that the placed cursor is where it continues.
    qvRig::Update(context.m_Context, 0.125f);
    EXPECT_FLOAT_EQ(0.25f, SampledTime(instance));
    // A negative or NaN rate is stored as 0.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetPlaybackRate(instance, -3.0f));
    EXPECT_EQ(0.0f, qvRig::GetPlaybackRate(instance));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetPlaybackRate(instance, NAN));
    EXPECT_EQ(0.0f, qvRig::GetPlaybackRate(instance));

    // Cursors that are no time at all are refused, and change nothing.
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetCursor(instance, NAN, false));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetCursor(instance, INFINITY, true));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetCursor(instance, -INFINITY, false));
    // Still the time reached by the last update, so none of the three refused calls wrote to the
    // cursor.
    EXPECT_FLOAT_EQ(0.25f, qvRig::GetCursor(instance, false));
}

TEST_F(RigPlayers, without_an_animation_the_setters_fail_and_the_getters_read_defaults)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Scene no_animations(m_Skeleton.Get(), m_MeshSet.Get(), 0);
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    // The instance is valid but nothing has been played, so there is no player to change. A null
    // instance gives the same error.
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetCursor(instance, 0.5f, true));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetPlaybackRate(instance, 2.0f));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetCursor(0, 0.5f, true));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetPlaybackRate(0, 2.0f));
    EXPECT_EQ(0.0f, qvRig::GetCursor(instance, true));
    // The default rate is 1, not 0, although the 2.0 refused above must not show up here.
    EXPECT_EQ(1.0f, qvRig::GetPlaybackRate(instance));
    EXPECT_EQ(0u, qvRig::GetAnimation(instance));

    // An unknown animation, or none to look in, changes nothing.
    EXPECT_EQ(qvRig::RESULT_ANIM_NOT_FOUND, qvRig::PlayAnimation(instance, 99, qvRig::PLAYBACK_LOOP_FORWARD, 1, 0, 1));
    EXPECT_EQ(0u, qvRig::GetAnimation(instance));
    // The failed PlayAnimation must not leave a half-started player behind: the setter still finds
    // nothing to move.
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetCursor(instance, 0.5f, true));
    // A scene without an animation set still yields an instance, and playing on it reports a
    // missing animation rather than a general error.
    qvRig::HRigInstance bare = context.Create(no_animations);
    EXPECT_EQ(qvRig::RESULT_ANIM_NOT_FOUND, qvRig::PlayAnimation(bare, 1, qvRig::PLAYBACK_LOOP_FORWARD, 0, 0, 1));
    EXPECT_EQ(0u, qvRig::GetAnimation(bare));
}
