// Property animation through go.animate and the C++ interface: easing, completion functions,
// cancellation, delays, every playback mode frame by frame against a small model of the rules,
// replacement of running animations, custom curves, script properties, and the ways an
// animation ends with its instance, its listener or its prototype's reload.

#include <math.h>

#include <string>
#include <vector>

#include <qvlib/easing.h>

#include "gameobject_test_util.h"
#include "script_test_fixture.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // What C++ stop callbacks heard.
    struct Stops
    {
        // One entry per callback in the order heard, such as "position.x finished".
        std::vector<std::string> m_Events;
    };

    // Expects the address of a Stops as the first user data, which must stay alive until the
    // animation has ended.
    void RecordStop(HInstance, qvHashId, qvHashId property_id, bool finished, void* user_data1, void*)
    {
        ((Stops*)user_data1)->m_Events.push_back(Text(property_id) + (finished ? " finished" : " stopped"));
    }

    // Runs each test on a freshly loaded world, where /target starts at x = 1. That is why a move
    // to 11 is expected to read 1 + 10 * t.
    class Animation : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            m_World = LoadWorld();
            ASSERT_NE(m_World, nullptr);
            // The handle is taken once and goes stale when the instance is deleted or recreated.
            m_Target = Instance(m_World, "/target");
        }

        // Looks the instance up by its identifier each time, so it also reads the one that
        // replaced m_Target after a reload.
        float X() { return GetPosition(Instance(m_World, "/target")).x; }

        // Animates a property of the instance itself with linear easing. RecordStop is installed
        // only when stops is given, so without it the animation has no listener.
        PropertyResult AnimateX(Playback playback, float to, float duration, float delay, Stops* stops = 0,
                                const char* property = "position.x")
        {
            return Animate(m_World, m_Target, 0, qvHashString64(property), playback, PropertyVar(to),
                           qvEasing::Curve(qvEasing::TYPE_LINEAR), duration, delay, stops ? RecordStop : 0, stops, 0);
        }

        HCollection m_World;
        HInstance m_Target;
    };

    // The rules of one animation of a float from 0 to 1 with linear easing, written out plainly:
    // the delay runs down first, then the cursor moves by what is left of the frame; once modes
    // end at the duration, loops subtract it (ping-pong turning round each time).
    struct Model
    {
        // The first three fields are filled by position in an initialiser list, so their order
        // matters; the others start from their defaults.
        Playback m_Playback;
        float m_Duration;
        float m_Delay;
        float m_Cursor = 0;
        // Changed only by PLAYBACK_LOOP_PINGPONG; the backward modes are handled when the value is
        // worked out.
        bool m_Backwards = false;
        bool m_Playing = true;
        float m_Value = 0;

        // True when the animation ended in this frame.
        bool Step(float dt)
        {
            if (!m_Playing)
                return false;
            // With a delay of 0.4 and frames of 0.3, the first frame leaves 0.1 of delay and the
            // second moves the cursor by 0.2.
            if (dt < m_Delay)
            {
                m_Delay -= dt;
                return false;
            }
            float r = dt - m_Delay;
            m_Delay = 0;
            // PLAYBACK_NONE keeps its cursor at 0, so with a duration above 0 its value stays 0,
            // and it never ends.
            if (m_Playback != PLAYBACK_NONE)
                m_Cursor += r;
            bool ended = false;
            bool once = m_Playback == PLAYBACK_ONCE_FORWARD || m_Playback == PLAYBACK_ONCE_BACKWARD ||
                        m_Playback == PLAYBACK_ONCE_PINGPONG;
            if (once && m_Cursor >= m_Duration)
            {
                // The overshoot is dropped: with duration 1, the fourth frame of 0.3 brings the
                // cursor to 1.2 and it is set back to 1. A duration of 0 ends in the first frame.
                m_Cursor = m_Duration;
                ended = true;
            }
            // A duration of 0 must stay out of the loop below, which would subtract nothing and
            // never finish.
            if (!once && m_Playback != PLAYBACK_NONE && m_Duration > 0)
            {
                // A frame longer than the duration can pass its end more than once. With duration
                // 0.25, a cursor at 0.52 is reduced twice to 0.02, and ping-pong has turned round
                // twice, back to its earlier direction.
                while (m_Cursor >= m_Duration)
                {
                    m_Cursor -= m_Duration;
                    if (m_Playback == PLAYBACK_LOOP_PINGPONG)
                        m_Backwards = !m_Backwards;
                }
            }
            // The comparison comes first so that a duration of 0 gives 1 instead of dividing 0 by
            // 0.
            float t = m_Cursor >= m_Duration ? 1.0f : fminf(fmaxf(m_Cursor / m_Duration, 0.0f), 1.0f);
            bool backwards = m_Backwards || m_Playback == PLAYBACK_ONCE_BACKWARD || m_Playback == PLAYBACK_LOOP_BACKWARD;
            if (backwards)
                t = 1 - t;
            // Folds the way there and back into one duration: 0.25 gives 0.5, 0.75 gives 1.5 and
            // then 0.5, and 1 gives 2 and then 0. A ping-pong therefore ends at its start value.
            // The fold is symmetrical, so reversing t beforehand leaves the value the same.
            if (m_Playback == PLAYBACK_ONCE_PINGPONG || m_Playback == PLAYBACK_LOOP_PINGPONG)
            {
                t *= 2;
                if (t > 1)
                    t = 2 - t;
            }
            m_Value = t;
            if (ended)
                m_Playing = false;
            return ended;
        }
    };
}

TEST_F(Animation, position_follows_its_easing_and_the_completion_runs_once)
{
    ASSERT_TRUE(RunAs(m_World, "/driver",
                      "go.animate('/target', 'position', go.PLAYBACK_ONCE_FORWARD, vmath.vector3(11, 2, 3), "
                      "go.EASING_INQUAD, 1, 0, function(self, url, property) "
                      "done = (done or 0) + 1 done_by = go.get_id() done_url = tostring(url) done_property = property end)"));
    // Two frames run past the duration of 1, to show that the value holds and the completion does
    // not run again.
    for (int frame = 1; frame <= 6; ++frame)
    {
        ASSERT_TRUE(Frame(m_World, 0.25f));
        float t = fminf(frame * 0.25f, 1.0f);
        EXPECT_NEAR(X(), 1 + 10 * qvEasing::GetValue(qvEasing::TYPE_INQUAD, t), 1e-5) << frame;
        // The fourth frame reaches 4 * 0.25 = 1, and the completion has already run when that
        // Frame returns.
        EXPECT_EQ(Eval("return tostring(done)"), frame < 4 ? "nil" : "1") << frame;
    }
    EXPECT_EQ(GetPosition(m_Target).y, 2.0f);
    // The completion runs as /driver, which started the animation, while its url argument names
    // the animated instance.
    EXPECT_EQ(Eval("return tostring(done_by) .. ' ' .. done_url .. ' ' .. tostring(done_property)"),
              "hash: [/driver] url: [world:/target] hash: [position]");
    EXPECT_EQ(GetAnimationCount(m_World), 0u);
}

TEST_F(Animation, cancelled_animations_stop_and_their_completion_never_runs)
{
    // Counted before the animation starts, so an equal count at the end shows that the completion
    // was released.
    int references = qvScript::GetLuaRefCount();
    ASSERT_TRUE(RunAs(m_World, "/driver",
                      "go.animate('/target', 'position', go.PLAYBACK_ONCE_FORWARD, 11, go.EASING_LINEAR, 1, 0, "
                      "function() done = true end)"));
    ASSERT_TRUE(Frame(m_World, 0.5f));
    EXPECT_NEAR(X(), 6, 1e-5);
    ASSERT_TRUE(RunAs(m_World, "/driver", "go.cancel_animations('/target', 'position')"));
    // Another 1.5 seconds, well past the point where the animation would have finished.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame(m_World, 0.5f));
    EXPECT_NEAR(X(), 6, 1e-5);
    EXPECT_EQ(Eval("return tostring(done)"), "nil");
    EXPECT_EQ(GetAnimationCount(m_World), 0u);
    EXPECT_EQ(qvScript::GetLuaRefCount(), references);
}

TEST_F(Animation, a_delay_starts_the_animation_in_the_update_where_it_runs_out)
{
    // After two frames 0.1 of the delay is left and x is untouched. The third frame uses up that
    // 0.1 and moves the animation by the other 0.1, which gives x = 2.
    ASSERT_EQ(AnimateX(PLAYBACK_ONCE_FORWARD, 11, 1, 0.5f), PROPERTY_RESULT_OK);
    ASSERT_TRUE(Frame(m_World, 0.2f));
    ASSERT_TRUE(Frame(m_World, 0.2f));
    EXPECT_EQ(X(), 1.0f);
    ASSERT_TRUE(Frame(m_World, 0.2f));
    EXPECT_NEAR(X(), 1 + 10 * 0.1f, 1e-5);
}

TEST_F(Animation, every_playback_mode_matches_the_model_frame_by_frame)
{
    struct Case
    {
        Playback m_Playback;
        float m_Duration;
        float m_Delay;
    } cases[] = {
        {PLAYBACK_NONE, 1, 0},           {PLAYBACK_ONCE_FORWARD, 1, 0},  {PLAYBACK_ONCE_BACKWARD, 1, 0},
        {PLAYBACK_ONCE_PINGPONG, 1, 0},  {PLAYBACK_LOOP_FORWARD, 1, 0},  {PLAYBACK_LOOP_BACKWARD, 1, 0},
        {PLAYBACK_LOOP_PINGPONG, 1, 0},  {PLAYBACK_LOOP_PINGPONG, 0.25f, 0.1f},
        {PLAYBACK_ONCE_FORWARD, 0, 0},   {PLAYBACK_LOOP_FORWARD, 0, 0},  {PLAYBACK_ONCE_PINGPONG, 1.3f, 0.4f},
    };
    // Does not divide the duration of 1, so cursors overshoot the end instead of landing on it.
    // Fourteen frames make 4.2 seconds, enough for four rounds of a one-second loop.
    const float dt = 0.3f;
    for (const Case& c : cases)
    {
        // The model runs from 0 to 1, and the position still holds the last value of the case
        // before.
        SetPosition(m_Target, qvVMath::Point3(0, 0, 0));
        Stops stops;
        ASSERT_EQ(AnimateX(c.m_Playback, 1, c.m_Duration, c.m_Delay, &stops), PROPERTY_RESULT_OK);
        Model model = {c.m_Playback, c.m_Duration, c.m_Delay};
        for (int frame = 1; frame <= 14; ++frame)
        {
            // The model takes the same step as the world, so both are compared at the same moment.
            bool ended = model.Step(dt);
            ASSERT_TRUE(Frame(m_World, dt));
            EXPECT_NEAR(X(), model.m_Value, 1e-4) << "playback " << c.m_Playback << " duration " << c.m_Duration
                                                  << " frame " << frame;
            // The whole condition before the question mark picks the count: no event while the
            // model plays, then exactly one from the frame it ends in.
            EXPECT_EQ(stops.m_Events.size(), ended || !model.m_Playing ? 1u : 0u)
                << "playback " << c.m_Playback << " frame " << frame;
        }
        // Loops and PLAYBACK_NONE do not end by themselves. They are cancelled and given a frame
        // to be removed, because the animation holds the address of stops, which goes out of scope
        // with this case.
        if (model.m_Playing)
        {
            ASSERT_EQ(CancelAnimations(m_World, m_Target, 0, qvHashString64("position.x")), PROPERTY_RESULT_OK);
            ASSERT_TRUE(Frame(m_World, dt));
        }
        EXPECT_EQ(GetAnimationCount(m_World), 0u);
    }
}

TEST_F(Animation, a_newer_animation_of_the_same_property_replaces_the_older_one)
{
    // position.x, then position: the new element entry for position.x stops the first.
    Stops stops;
    ASSERT_EQ(AnimateX(PLAYBACK_LOOP_FORWARD, 5, 1, 0, &stops), PROPERTY_RESULT_OK);
    ASSERT_TRUE(Frame(m_World, 0.1f));
    ASSERT_EQ(Animate(m_World, m_Target, 0, qvHashString64("position"), PLAYBACK_ONCE_FORWARD,
                      PropertyVar(qvVMath::Vector3(9, 9, 9)), qvEasing::Curve(), 1, 0, RecordStop, &stops, 0),
              PROPERTY_RESULT_OK);
    ASSERT_TRUE(Frame(m_World, 0.1f));
    // The replaced loop reports "stopped", and the event shows up after a frame has run.
    EXPECT_EQ(stops.m_Events, (std::vector<std::string>{"position.x stopped"}));

    // position twice: the newer parent stops the older one, the newer elements their twins.
    ASSERT_EQ(Animate(m_World, m_Target, 0, qvHashString64("position"), PLAYBACK_ONCE_FORWARD,
                      PropertyVar(qvVMath::Vector3(1, 1, 1)), qvEasing::Curve(), 1, 0, RecordStop, &stops, 0),
              PROPERTY_RESULT_OK);
    ASSERT_TRUE(Frame(m_World, 0.1f));
    // One event for the whole vector: the elements of the older animation stop without reporting
    // on their own.
    EXPECT_EQ(stops.m_Events, (std::vector<std::string>{"position.x stopped", "position stopped"}));
    // One entry for position itself and one each for its x, y and z; the older four are gone.
    EXPECT_EQ(GetAnimationCount(m_World), 4u);
    // Together with the frame already run this makes 1.1 seconds, past the duration of 1.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Frame(m_World, 0.1f));
    EXPECT_NEAR(X(), 1, 1e-5);
    EXPECT_EQ(stops.m_Events.back(), "position finished");
}

// The single sample 0.5 applies at every moment, so x is 1 + 10 * 0.5 = 6 from the first frame on.
// It stays 6 after the end and does not jump to the target of 11.
TEST_F(Animation, a_custom_curve_of_one_sample_holds_that_sample)
{
    ASSERT_TRUE(RunAs(m_World, "/driver",
                      "go.animate('/target', 'position.x', go.PLAYBACK_ONCE_FORWARD, 11, vmath.vector({0.5}), 1)"));
    // Counted after the start, so it includes the reference to the curve. The third frame reaches
    // 1.2 seconds and ends the animation, which has no completion, leaving exactly one reference
    // less.
    int references = qvScript::GetLuaRefCount();
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(Frame(m_World, 0.4f));
        EXPECT_NEAR(X(), 6, 1e-5);
    }
    // The curve's vector was let go with the animation.
    EXPECT_EQ(qvScript::GetLuaRefCount(), references - 1);
}

TEST_F(Animation, script_properties_animate_through_the_script_component)
{
    // The values halfway show where the properties start: speed goes from 2 through 7 to 12, and
    // offset from (1, 2, 3) through (2, 3, 4) to (3, 4, 5).
    ASSERT_TRUE(RunAs(m_World, "/driver",
                      "go.animate('#script', 'speed', go.PLAYBACK_ONCE_FORWARD, 12, go.EASING_LINEAR, 1)\n"
                      "go.animate('#script', 'offset', go.PLAYBACK_ONCE_FORWARD, vmath.vector3(3, 4, 5), "
                      "go.EASING_LINEAR, 1)"));
    ASSERT_TRUE(Frame(m_World, 0.5f));
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "assert(math.abs(self.speed - 7) < 1e-5, self.speed)\n"
                      "assert(vmath.length(self.offset - vmath.vector3(2, 3, 4)) < 1e-5, tostring(self.offset))"));
    ASSERT_TRUE(Frame(m_World, 0.5f));
    // The end values are compared exactly, without the tolerance used halfway.
    EXPECT_TRUE(RunAs(m_World, "/driver", "assert(self.speed == 12 and self.offset == vmath.vector3(3, 4, 5))"));
}

// The callback calls Animate from within the update that ends the first animation, so the world
// must accept a new entry at that point.
TEST_F(Animation, a_stop_callback_may_start_the_next_animation_of_the_property)
{
    struct Chain
    {
        HCollection m_Collection;
        int m_Stops;
    } chain = {m_World, 0};
    AnimationStopped restart = [](HInstance instance, qvHashId, qvHashId property_id, bool, void* user_data1, void*) {
        Chain* c = (Chain*)user_data1;
        // The follow-up is given no callback, so the chain stops after this one link.
        if (++c->m_Stops == 1)
            Animate(c->m_Collection, instance, 0, property_id, PLAYBACK_ONCE_FORWARD, PropertyVar(0.0f),
                    qvEasing::Curve(), 1, 0, 0, 0, 0);
    };
    ASSERT_EQ(Animate(m_World, m_Target, 0, qvHashString64("position.x"), PLAYBACK_ONCE_FORWARD, PropertyVar(2.0f),
                      qvEasing::Curve(), 0.5f, 0, restart, &chain, 0),
              PROPERTY_RESULT_OK);
    ASSERT_TRUE(Frame(m_World, 0.5f));
    // The first animation has ended at its target, and the one started by the callback has not
    // moved yet. The next frame takes it halfway from 2 to 0, which is 1.
    EXPECT_EQ(X(), 2.0f);
    EXPECT_EQ(GetAnimationCount(m_World), 1u);
    ASSERT_TRUE(Frame(m_World, 0.5f));
    EXPECT_NEAR(X(), 1, 1e-5);
}

TEST_F(Animation, an_instance_deleted_mid_animation_ends_it_without_its_completion)
{
    ASSERT_TRUE(RunAs(m_World, "/driver",
                      "go.animate('/target', 'position', go.PLAYBACK_LOOP_FORWARD, 11, go.EASING_LINEAR, 1, 0, "
                      "function() done = true end)"));
    // Counted once the completion is held, so releasing it must bring the number down.
    int references = qvScript::GetLuaRefCount();
    ASSERT_TRUE(Frame(m_World, 0.25f));
    Delete(m_World, m_Target, false);
    // The loop would never end by itself, so an empty world after this frame is due to the
    // deletion.
    ASSERT_TRUE(Frame(m_World, 0.25f));
    EXPECT_EQ(GetAnimationCount(m_World), 0u);
    EXPECT_EQ(Eval("return tostring(done)"), "nil");
    // The completion's callback record is gone with it.
    EXPECT_LT(qvScript::GetLuaRefCount(), references);
}

TEST_F(Animation, a_deleted_script_takes_its_completions_along_and_the_animation_goes_on)
{
    // Counted before the animation starts. Releasing the completion alone would only restore this
    // number; it falls below it because the script instance of /a is gone too.
    int references = qvScript::GetLuaRefCount();
    ASSERT_TRUE(RunAs(m_World, "/a",
                      "go.animate('/target', 'position.x', go.PLAYBACK_ONCE_FORWARD, 11, go.EASING_LINEAR, 1, 0, "
                      "function() done = true end)"));
    // Only the listener is deleted. The animation belongs to /target and still reaches 11 after
    // two half-second frames.
    Delete(m_World, Instance(m_World, "/a"), false);
    ASSERT_TRUE(Frame(m_World, 0.5f));
    ASSERT_TRUE(Frame(m_World, 0.5f));
    EXPECT_EQ(X(), 11.0f);
    EXPECT_EQ(Eval("return tostring(done)"), "nil");
    // Everything /a held (its instance and the completion) is released.
    EXPECT_LT(qvScript::GetLuaRefCount(), references);
    EXPECT_EQ(GetAnimationCount(m_World), 0u);
}

TEST_F(Animation, an_instance_recreated_by_a_prototype_reload_ends_its_animations)
{
    ASSERT_TRUE(RunAs(m_World, "/driver",
                      "go.animate('/target', 'position', go.PLAYBACK_ONCE_FORWARD, 11, go.EASING_LINEAR, 1, 0, "
                      "function() done = true end)\n"
                      "go.animate('/target#script', 'speed', go.PLAYBACK_ONCE_FORWARD, 10, go.EASING_LINEAR, 1)"));
    ASSERT_TRUE(Frame(m_World, 0.25f));
    // Kept to show that the recreated instance has the position reached so far and that nothing
    // moves it afterwards.
    float x = X();
    // The record the animations pointed into is freed by the reload (ASan watches the frames).
    Reload({"/driver.goc"});
    // The same identifier now leads to a different instance, so m_Target must not be used from
    // here on.
    EXPECT_NE(Instance(m_World, "/target"), m_Target);
    EXPECT_EQ(GetAnimationCount(m_World), 0u);
    // These 1.25 seconds would carry a surviving animation past its end and change x.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Frame(m_World, 0.25f));
    EXPECT_EQ(X(), x);
    EXPECT_EQ(Eval("return tostring(done)"), "nil");
}

// All 600 are counted side by side, because replacement is settled in the update and not in
// Animate. One frame covers the whole duration, and x ends at 599, the target of the last one
// started.
TEST_F(Animation, many_animations_grow_the_world_and_the_last_started_wins)
{
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(AnimateX(PLAYBACK_ONCE_FORWARD, (float)i, 1, 0), PROPERTY_RESULT_OK);
    EXPECT_EQ(GetAnimationCount(m_World), 600u);
    ASSERT_TRUE(Frame(m_World, 1.0f));
    EXPECT_EQ(X(), 599.0f);
    EXPECT_EQ(GetAnimationCount(m_World), 0u);
}

TEST_F(ScriptTest, an_animation_whose_listener_cannot_be_stored_is_refused_whole)
{
    // The listener table has room for one key per instance slot of the collection: two here. (A
    // script's completions share its script instance as key, and a collection holds no more
    // script instances than slots, so only native listeners can fill it.)
    InstallAll({"driver.goc", "driver.scriptc"});
    HCollection collection = NewCollection("crowded", 2);
    HInstance instance = SpawnInto(collection, "/driver.goc", "/one");
    ASSERT_NE(instance, nullptr);
    // Each call passes a Stops of its own, so the three animations count as three different
    // listeners.
    Stops stops[3];
    const char* axes[] = {"position.x", "position.y", "position.z"};
    for (int i = 0; i < 3; ++i)
    {
        PropertyResult result = Animate(collection, instance, 0, qvHashString64(axes[i]), PLAYBACK_ONCE_FORWARD,
                                        PropertyVar(5.0f), qvEasing::Curve(), 1, 0, RecordStop, &stops[i], 0);
        // The two places go to x and y, and the call for z is refused.
        EXPECT_EQ(result, i < 2 ? PROPERTY_RESULT_OK : PROPERTY_RESULT_BUFFER_OVERFLOW) << axes[i];
    }
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Animation listener could not be stored since the buffer is full (2)."));
    // The 1.5 seconds are enough for the accepted animations to finish.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame(collection, 0.5f));
    qvVMath::Point3 position = GetPosition(instance);
    EXPECT_EQ(position.x, 5.0f);
    EXPECT_EQ(position.y, 5.0f);
    // The refused animation did not run without its listener: z keeps its start value and stops[2]
    // hears nothing.
    EXPECT_EQ(position.z, 0.0f);
    EXPECT_EQ(stops[0].m_Events, (std::vector<std::string>{"position.x finished"}));
    EXPECT_TRUE(stops[2].m_Events.empty());
    EXPECT_EQ(GetAnimationCount(collection), 0u);
}

TEST(PlaybackNumbering, go_and_texture_set_numberings_convert_both_ways)
{
    // go numbering -> texture-set numbering.
    const uint32_t expected[PLAYBACK_COUNT] = {0, 1, 2, 6, 3, 4, 5};
    for (uint32_t go = 0; go < PLAYBACK_COUNT; ++go)
    {
        EXPECT_EQ(PlaybackToTextureSetPlayback((Playback)go), expected[go]) << go;
        Playback back;
        ASSERT_TRUE(PlaybackFromTextureSetPlayback(expected[go], &back));
        EXPECT_EQ((uint32_t)back, go);
    }
    Playback unused;
    // 7 is one above the highest texture-set number in the table, so the conversion reports
    // failure and the output is not looked at.
    EXPECT_FALSE(PlaybackFromTextureSetPlayback(7, &unused));
}
