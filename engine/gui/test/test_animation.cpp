/*
 * Exercises property animations of gui nodes: their timing, playback modes, cancelling and
 * replacing, and the one completion call and curve release owed for an animation. Tests issue
 * animations by hashed property name, step them with UpdateAnimations, then read back node values,
 * the scene's animation array and the recorded completions. One test replays tables from
 * gui_model_reference.h and compares values and events frame by frame. The last group changes the
 * animation array from inside a completion callback, while the update is still walking it. Logs
 * and counters handed over as user data have to outlive the animations that point to them.
 */
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_model_reference.h"
#include "gui_test_util.h"

using namespace gui_test;

class AnimationTest : public GuiTest
{
protected:
    // Animates one component by name with a recorded callback tagged by tag.
    void Animate(qvGui::HNode node, const char* name, float to, float duration, float delay = 0.0f,
                 qvGui::Playback playback = qvGui::PLAYBACK_ONCE_FORWARD, uintptr_t tag = 0,
                 const qvEasing::Curve& curve = qvEasing::Curve())
    {
        // The target is the same number in all four components, so a whole-vector name such as
        // "position" moves every component towards it, while "position.x" uses just one.
        qvGui::AnimateNodeHash(m_Scene, node, qvHashString64(name), qvVMath::Vector4(to), curve, playback, duration,
                               delay, CompletionLog::Callback, &m_Completions, (void*)tag);
    }

    // Looks the animation up by the address of the component it drives, and gives null once none
    // is left for it. Call it again after an update instead of keeping the pointer, as the update
    // may have removed the animation.
    qvGui::Animation* Find(qvGui::HNode node, qvGui::Property property, int component)
    {
        return qvGui::FindAnimation(m_Scene, node, &qvGui::GetNode(m_Scene, node)->m_Properties[property][component]);
    }

    float Value(qvGui::HNode node, qvGui::Property property, int component)
    {
        return qvGui::GetNodeProperty(m_Scene, node, property)[component];
    }

    // TearDown deletes the scenes before the fixture's members are destroyed, so animations cut
    // off there can still record into this log.
    CompletionLog m_Completions;
};

// The model's scenarios -------------------------------------------------------------------------------

struct ModelEvent
{
    uint32_t m_Frame;
    // Index of the request counted from the scenario's first one, carried through the animation as
    // user data 2.
    uintptr_t m_Request;
    bool m_Finished;
};

struct ModelRun
{
    std::vector<ModelEvent> m_Events;
    // Set at the top of the frame, before anything that can end an animation, so an event caused
    // by a cancel or a replacement gets the same frame number as one from the update.
    uint32_t m_Frame;
};

// The run being recorded. The model's requests pass 0 as user data 1, so the recorder finds its
// run here; it must be set from the first request until the scene is deleted.
static ModelRun* g_Run;

static void RecordModelEvent(qvGui::HScene, qvGui::HNode, bool finished, void*, void* userdata2)
{
    g_Run->m_Events.push_back({g_Run->m_Frame, (uintptr_t)userdata2, finished});
}

// Builds the name that is hashed for a request, so property 3 with component 3 gives "color.w".
// The same property number is also cast to qvGui::Property when values are read back, so the order
// of NAMES has to follow that enum, and numbers above 4 have no entry.
static std::string ComponentName(uint32_t property, uint32_t component)
{
    static const char* const NAMES[] = {"position", "rotation", "scale", "color", "size"};
    static const char* const SUFFIXES[] = {".x", ".y", ".z", ".w"};
    return std::string(NAMES[property]) + SUFFIXES[component];
}

// Within a frame the order is disable, enable, cancel, new requests, update, compare. The expected
// tables depend on it: a request issued in the same frame as a cancel of its component, for
// example, must come after that cancel to survive it.
TEST_F(AnimationTest, scenarios_match_the_model_frame_by_frame)
{
    for (const gui_model::AnimationScenario& s : gui_model::ANIMATION_SCENARIOS)
    {
        SCOPED_TRACE(testing::Message() << "scenario at request " << s.m_FirstRequest);
        qvGui::NewSceneParams params = SceneParams();
        // The capacity is part of the scenario, since a full array refuses requests and so changes
        // both values and events.
        params.m_MaxAnimations = s.m_Capacity;
        qvGui::HScene scene = NewScene(params);
        std::vector<qvGui::HNode> nodes;
        for (int i = 0; i < 4; ++i)
        {
            nodes.push_back(NewBox(scene));
            // A negative entry leaves the box without a parent. A parent must have a lower index
            // than its child, because nodes holds only the boxes made so far.
            if (s.m_Parents[i] >= 0)
            {
                ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, nodes[i], nodes[s.m_Parents[i]], false));
            }
        }
        ModelRun run;
        g_Run = &run;
        qvTest::LogCapture log;
        for (uint32_t f = 0; f < s.m_FrameCount; ++f)
        {
            run.m_Frame = f;
            const gui_model::AnimationFrame& frame = gui_model::ANIMATION_FRAMES[s.m_FirstFrame + f];
            // A negative index in these fields means that nothing of the kind happens in this
            // frame.
            if (frame.m_Disable >= 0)
                qvGui::SetNodeEnabled(scene, nodes[frame.m_Disable], false);
            if (frame.m_Enable >= 0)
                qvGui::SetNodeEnabled(scene, nodes[frame.m_Enable], true);
            if (frame.m_Cancel >= 0)
            {
                // The table names a cancel by request, but the call cancels by node and component,
                // so it hits whatever animation drives that component now, even if a later request
                // has replaced the named one.
                const gui_model::AnimationRequest& a = gui_model::ANIMATION_REQUESTS[s.m_FirstRequest + frame.m_Cancel];
                qvGui::CancelAnimationHash(scene, nodes[a.m_Node],
                                           qvHashString64(ComponentName(a.m_Property, a.m_Component).c_str()));
            }
            // Requests of one frame are issued in table order, which decides who replaces whom and
            // who still finds room. The index i becomes the tag that the events are compared by.
            for (uint32_t i = 0; i < s.m_RequestCount; ++i)
            {
                const gui_model::AnimationRequest& a = gui_model::ANIMATION_REQUESTS[s.m_FirstRequest + i];
                if (a.m_Frame != f)
                    continue;
                qvGui::AnimateNodeHash(scene, nodes[a.m_Node],
                                       qvHashString64(ComponentName(a.m_Property, a.m_Component).c_str()),
                                       qvVMath::Vector4(a.m_To), qvEasing::Curve((qvEasing::Type)a.m_Easing),
                                       (qvGui::Playback)a.m_Playback, a.m_Duration, a.m_Delay, RecordModelEvent, 0,
                                       (void*)(uintptr_t)i);
            }
            qvGui::UpdateAnimations(scene, frame.m_Dt);
            for (uint32_t t = 0; t < s.m_TargetCount; ++t)
            {
                const gui_model::AnimationTarget& target = gui_model::ANIMATION_TARGETS[s.m_FirstTarget + t];
                // Values are stored frame after frame with one entry per target: with 3 targets,
                // target 1 in frame 2 is at m_FirstValue + 7.
                float expected = gui_model::ANIMATION_VALUES[s.m_FirstValue + f * s.m_TargetCount + t];
                float actual = qvGui::GetNodeProperty(scene, nodes[target.m_Node],
                                                      (qvGui::Property)target.m_Property)[target.m_Component];
                // The tolerance grows with the value once it exceeds 1: 1e-4 for an expected 0.5,
                // but 0.03 for 300, where float rounding is coarser.
                ASSERT_NEAR(expected, actual, 1e-4f * fmaxf(1.0f, fabsf(expected)))
                    << "frame " << f << ", node " << target.m_Node << " " << ComponentName(target.m_Property,
                                                                                           target.m_Component);
            }
        }
        // Compared before the scene is deleted, because deletion ends the animations still running
        // and would add events that the table does not hold.
        ASSERT_EQ(s.m_EventCount, run.m_Events.size());
        for (uint32_t i = 0; i < s.m_EventCount; ++i)
        {
            const gui_model::AnimationEvent& e = gui_model::ANIMATION_EVENTS[s.m_FirstEvent + i];
            EXPECT_EQ(e.m_Frame, run.m_Events[i].m_Frame) << "event " << i;
            EXPECT_EQ(e.m_Request, run.m_Events[i].m_Request) << "event " << i;
            EXPECT_EQ(e.m_Finished != 0, run.m_Events[i].m_Finished) << "event " << i;
        }
        // Scenarios with fewer than 64 places are expected to run out at least once, and the
        // message has to name their own capacity.
        if (s.m_Capacity < 64)
        {
            EXPECT_TRUE(log.Contains("Out of animation resources (" + std::to_string(s.m_Capacity) + ")"));
        }
        // What is still running ends with the scene, while the recorder still exists.
        DeleteScene(scene);
        g_Run = 0;
    }
}

// Timing ----------------------------------------------------------------------------------------------

TEST_F(AnimationTest, a_delay_is_waited_out_and_its_remainder_starts_the_animation)
{
    // The delay falls from 0.5 to 0.3 and 0.1. The third step of 0.2 uses up that 0.1 and spends
    // the other 0.1 on the animation itself, which at 100 units per second gives 10. Dropping the
    // remainder would make delayed animations lag by up to a step.
    qvGui::HNode node = NewBox();
    Animate(node, "position.x", 100.0f, 1.0f, 0.5f);
    qvGui::UpdateAnimations(m_Scene, 0.2f);
    EXPECT_FLOAT_EQ(0.3f, Find(node, qvGui::PROPERTY_POSITION, 0)->m_Delay);
    qvGui::UpdateAnimations(m_Scene, 0.2f);
    EXPECT_FLOAT_EQ(0.1f, Find(node, qvGui::PROPERTY_POSITION, 0)->m_Delay);
    EXPECT_EQ(0.0f, Value(node, qvGui::PROPERTY_POSITION, 0));
    qvGui::UpdateAnimations(m_Scene, 0.2f);
    qvGui::Animation* animation = Find(node, qvGui::PROPERTY_POSITION, 0);
    EXPECT_NEAR(0.1f, animation->m_Elapsed, 1e-6f);
    EXPECT_EQ(0.0f, animation->m_Delay);
    EXPECT_NEAR(10.0f, Value(node, qvGui::PROPERTY_POSITION, 0), 1e-4f);
}

TEST_F(AnimationTest, an_end_closer_than_half_a_step_is_snapped_to)
{
    qvGui::HNode node = NewBox();
    Animate(node, "position.y", 10.0f, 1.0f, 0.0f, qvGui::PLAYBACK_ONCE_FORWARD, 7);
    // Three steps of 0.3 add up to 0.9, which leaves 0.1. That is less than half a step (0.15), so
    // the third update goes straight to 1.0 and ends the animation, where the 0.4 left after the
    // second step was still too much.
    const float expected[] = {0.3f, 0.6f, 1.0f};
    for (float elapsed : expected)
    {
        // Looked up before the step, to show that the animation is still there and has not called
        // back. After the third step there is nothing left to find, so the elapsed time is only
        // checked for the first two.
        qvGui::Animation* animation = Find(node, qvGui::PROPERTY_POSITION, 1);
        ASSERT_NE(nullptr, animation);
        EXPECT_TRUE(m_Completions.m_Calls.empty());
        qvGui::UpdateAnimations(m_Scene, 0.3f);
        if (elapsed < 1.0f)
        {
            EXPECT_NEAR(elapsed, Find(node, qvGui::PROPERTY_POSITION, 1)->m_Elapsed, 1e-6f);
        }
    }
    EXPECT_EQ(10.0f, Value(node, qvGui::PROPERTY_POSITION, 1));
    ASSERT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_TRUE(m_Completions.m_Calls[0].m_Finished);
    EXPECT_EQ(node, m_Completions.m_Calls[0].m_Node);
    EXPECT_EQ(nullptr, Find(node, qvGui::PROPERTY_POSITION, 1));
}

TEST_F(AnimationTest, playback_modes_shape_the_way_there)
{
    // Value after each of four steps of 0.25 s over 1 s, linear from 0 to 8.
    struct Case
    {
        qvGui::Playback m_Playback;
        float m_Values[4];
        bool m_Ends;
    };
    // Backward runs start at the target and end at the start value. Ping-pong fits the way there
    // and back into the one duration, so it reaches 8 at 0.5 s and is back at 0 after 1 s. Loops
    // show their end value at 1 s before they wrap.
    const Case cases[] = {
        {qvGui::PLAYBACK_ONCE_FORWARD, {2, 4, 6, 8}, true},
        {qvGui::PLAYBACK_ONCE_BACKWARD, {6, 4, 2, 0}, true},
        {qvGui::PLAYBACK_ONCE_PINGPONG, {4, 8, 4, 0}, true},
        {qvGui::PLAYBACK_LOOP_FORWARD, {2, 4, 6, 8}, false},
        {qvGui::PLAYBACK_LOOP_BACKWARD, {6, 4, 2, 0}, false},
        {qvGui::PLAYBACK_LOOP_PINGPONG, {4, 8, 4, 0}, false},
    };
    for (const Case& c : cases)
    {
        m_Completions.m_Calls.clear();
        qvGui::HNode node = NewBox();
        Animate(node, "scale.z", 8.0f, 1.0f, 0.0f, c.m_Playback);
        // Written after the request but before the first update, so the run starts from 0. The
        // table holds only if the start value is read no earlier than the first step.
        qvGui::GetNode(m_Scene, node)->m_Properties[qvGui::PROPERTY_SCALE].z = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            qvGui::UpdateAnimations(m_Scene, 0.25f);
            EXPECT_NEAR(c.m_Values[i], Value(node, qvGui::PROPERTY_SCALE, 2), 1e-4f) << c.m_Playback << " " << i;
        }
        EXPECT_EQ(c.m_Ends, Find(node, qvGui::PROPERTY_SCALE, 2) == nullptr) << c.m_Playback;
        EXPECT_EQ(c.m_Ends ? 1u : 0u, m_Completions.m_Calls.size()) << c.m_Playback;
        if (!c.m_Ends)
        {
            // A loop goes round again.
            qvGui::UpdateAnimations(m_Scene, 0.25f);
            EXPECT_NEAR(c.m_Values[0], Value(node, qvGui::PROPERTY_SCALE, 2), 1e-4f) << c.m_Playback;
        }
        // Deleting the node also ends a loop that is still running, which records a completion;
        // the clear at the top of the next round removes it again.
        qvGui::DeleteNode(m_Scene, node);
    }
}

TEST_F(AnimationTest, a_duration_of_zero_ends_in_its_first_update)
{
    for (qvGui::Playback playback : {qvGui::PLAYBACK_ONCE_FORWARD, qvGui::PLAYBACK_ONCE_BACKWARD,
                                     qvGui::PLAYBACK_LOOP_FORWARD})
    {
        m_Completions.m_Calls.clear();
        qvGui::HNode node = NewBox(5.0f, 0.0f);
        Animate(node, "position.x", 50.0f, 0.0f, 0.0f, playback);
        qvGui::UpdateAnimations(m_Scene, 1.0f / 60.0f);
        // A backward run ends on its start value, here the box's own 5, and the others end on the
        // target. The loop ends as well: with no length there is no round to repeat.
        EXPECT_EQ(playback == qvGui::PLAYBACK_ONCE_BACKWARD ? 5.0f : 50.0f, Value(node, qvGui::PROPERTY_POSITION, 0));
        ASSERT_EQ(1u, m_Completions.m_Calls.size()) << playback;
        EXPECT_TRUE(m_Completions.m_Calls[0].m_Finished) << playback;
        // The entry is gone by the end of the same update that finished it, not one update later.
        EXPECT_EQ(0u, m_Scene->m_Animations.Size()) << playback;
        qvGui::DeleteNode(m_Scene, node);
    }
    // A duration or delay that is not a number counts as 0 rather than never ending.
    m_Completions.m_Calls.clear();
    qvGui::HNode node = NewBox();
    Animate(node, "position.y", 7.0f, NAN, NAN);
    qvGui::UpdateAnimations(m_Scene, 1.0f / 60.0f);
    EXPECT_EQ(7.0f, Value(node, qvGui::PROPERTY_POSITION, 1));
    EXPECT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
}

TEST_F(AnimationTest, disabled_subtrees_wait)
{
    // Only the parent is disabled, so the child's animation has to be held back by its ancestor's
    // state.
    qvGui::HNode parent = NewBox(), child = NewBox();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(m_Scene, child, parent, false));
    Animate(child, "color.w", 0.0f, 1.0f, 0.5f);
    qvGui::SetNodeEnabled(m_Scene, parent, false);
    for (int i = 0; i < 10; ++i)
        qvGui::UpdateAnimations(m_Scene, 0.25f);
    // Ten updates of 0.25 s pass without touching the delay, let alone the value; waiting time
    // does not run while the subtree is disabled.
    EXPECT_EQ(0.5f, Find(child, qvGui::PROPERTY_COLOR, 3)->m_Delay);
    EXPECT_EQ(1.0f, Value(child, qvGui::PROPERTY_COLOR, 3));
    qvGui::SetNodeEnabled(m_Scene, parent, true);
    // Once enabled, this step takes the delay from 0.5 to 0.25. The next one of 0.5 uses up the
    // rest and runs 0.25 s of the fade from 1 to 0, which gives 0.75.
    qvGui::UpdateAnimations(m_Scene, 0.25f);
    qvGui::UpdateAnimations(m_Scene, 0.5f);
    EXPECT_NEAR(0.75f, Value(child, qvGui::PROPERTY_COLOR, 3), 1e-5f);
}

TEST_F(AnimationTest, a_replaced_animation_is_told_it_did_not_finish)
{
    uint32_t first_releases = 0, second_releases = 0;
    qvGui::HNode node = NewBox();
    Animate(node, "size.x", 10.0f, 1.0f, 0.0f, qvGui::PLAYBACK_ONCE_FORWARD, 1, CurveReleases::Make(&first_releases));
    qvGui::UpdateAnimations(m_Scene, 0.5f);
    Animate(node, "size.x", 300.0f, 1.0f, 0.0f, qvGui::PLAYBACK_ONCE_FORWARD, 2, CurveReleases::Make(&second_releases));
    // No update has run since the second request, so the old animation's callback and curve
    // release came from inside AnimateNodeHash.
    ASSERT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_FALSE(m_Completions.m_Calls[0].m_Finished);
    EXPECT_EQ(1u, m_Completions.m_Calls[0].m_Tag);
    EXPECT_EQ(1u, first_releases);
    EXPECT_EQ(1u, m_Scene->m_Animations.Size());
    // The new one starts from where the old one left the value.
    qvGui::UpdateAnimations(m_Scene, 0.5f);
    // The box is 100 wide, so half of the way to 10 left it at 55. Half of the way from there to
    // 300 is 177.5.
    EXPECT_NEAR(55.0f + (300.0f - 55.0f) * 0.5f, Value(node, qvGui::PROPERTY_SIZE, 0), 1e-3f);
    qvGui::UpdateAnimations(m_Scene, 0.5f);
    EXPECT_EQ(1u, m_Completions.Count(2));
    EXPECT_EQ(1u, second_releases);
    EXPECT_EQ(1u, first_releases);
}

TEST_F(AnimationTest, cancelling_a_whole_vector_ends_its_four_components)
{
    qvGui::HNode node = NewBox();
    uint32_t releases = 0;
    Animate(node, "position", 10.0f, 1.0f, 0.0f, qvGui::PLAYBACK_LOOP_FORWARD, 3, CurveReleases::Make(&releases));
    EXPECT_EQ(4u, m_Scene->m_Animations.Size());
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    qvGui::CancelAnimationHash(m_Scene, node, qvHashString64("position"));
    // Cancelling does not call back by itself. The animation is removed and its callback made in
    // the next update, which does not move the value any further.
    EXPECT_TRUE(m_Completions.m_Calls.empty());
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
    // Only w carries the callback and the curve's release.
    ASSERT_EQ(1u, m_Completions.m_Calls.size());
    EXPECT_FALSE(m_Completions.m_Calls[0].m_Finished);
    EXPECT_EQ(1u, releases);
    // Cancelled values stay where they were.
    EXPECT_NEAR(1.0f, Value(node, qvGui::PROPERTY_POSITION, 0), 1e-5f);

    qvTest::LogCapture log;
    // No property has this name, so there is nothing to cancel and the call only logs an error.
    qvGui::CancelAnimationHash(m_Scene, node, qvHashString64("colour"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "property '<unknown>' not found"));
}

// Curves and callbacks end once on every path ------------------------------------------------------

TEST_F(AnimationTest, curves_and_callbacks_are_released_once_on_every_path)
{
    struct Path
    {
        const char* m_Name;
        bool m_Finished;
        // Runs after the animation (on node's position.x, 1 s, release counted) was issued.
        std::function<void(AnimationTest*, qvGui::HScene, qvGui::HNode)> m_End;
    };
    // The last entry goes through the fixture's DeleteScene, which also takes the scene off
    // m_Scenes; otherwise TearDown would delete it a second time. That is why m_End is given the
    // test as well.
    const Path paths[] = {
        {"ran to its end", true,
         [](AnimationTest*, qvGui::HScene s, qvGui::HNode) { qvGui::UpdateAnimations(s, 2.0f); }},
        {"cancelled", false,
         [](AnimationTest*, qvGui::HScene s, qvGui::HNode n) {
             qvGui::CancelAnimationHash(s, n, qvHashString64("position.x"));
             qvGui::UpdateAnimations(s, 0.1f);
         }},
        {"replaced", false,
         [](AnimationTest*, qvGui::HScene s, qvGui::HNode n) {
             // The replacement has neither a callback nor a curve release, so the counts checked
             // below belong to the first animation alone.
             qvGui::AnimateNodeHash(s, n, qvHashString64("position.x"), qvVMath::Vector4(1.0f), qvEasing::Curve(),
                                    qvGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 0, 0, 0);
         }},
        {"node deleted", false, [](AnimationTest*, qvGui::HScene s, qvGui::HNode n) { qvGui::DeleteNode(s, n); }},
        {"nodes reset", false, [](AnimationTest*, qvGui::HScene s, qvGui::HNode) { qvGui::ResetNodes(s); }},
        {"nodes cleared", false, [](AnimationTest*, qvGui::HScene s, qvGui::HNode) { qvGui::ClearNodes(s); }},
        {"scene deleted", false, [](AnimationTest* t, qvGui::HScene s, qvGui::HNode) { t->DeleteScene(s); }},
    };
    for (const Path& path : paths)
    {
        // The animation keeps pointers to this counter and the log below, so it has to end within
        // this round of the loop.
        uint32_t releases = 0;
        CompletionLog completions;
        qvGui::HScene scene = NewScene(SceneParams());
        qvGui::HNode node = NewBox(scene);
        qvGui::AnimateNodeHash(scene, node, qvHashString64("position.x"), qvVMath::Vector4(5.0f),
                               CurveReleases::Make(&releases), qvGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f,
                               CompletionLog::Callback, &completions, 0);
        path.m_End(this, scene, node);
        EXPECT_EQ(1u, releases) << path.m_Name;
        ASSERT_EQ(1u, completions.m_Calls.size()) << path.m_Name;
        EXPECT_EQ(path.m_Finished, completions.m_Calls[0].m_Finished) << path.m_Name;
        // After that path the scene handle is gone, so it can be neither updated nor deleted
        // again.
        if (std::string(path.m_Name) != "scene deleted")
        {
            // Nothing more comes later.
            qvGui::UpdateAnimations(scene, 2.0f);
            EXPECT_EQ(1u, releases) << path.m_Name;
            EXPECT_EQ(1u, completions.m_Calls.size()) << path.m_Name;
            DeleteScene(scene);
        }
    }
}

TEST_F(AnimationTest, refused_animations_end_at_once)
{
    qvGui::NewSceneParams params = SceneParams();
    params.m_MaxAnimations = 2;
    qvGui::HScene scene = NewScene(params);
    qvGui::HNode node = NewBox(scene);
    uint32_t releases = 0;
    CompletionLog completions;
    qvTest::LogCapture log;

    // A whole vector needs four places: x and y get them, z is refused without a callback, and
    // w, which carries the callback and the curve, is refused and ends at once.
    qvGui::AnimateNodeHash(scene, node, qvHashString64("scale"), qvVMath::Vector4(2.0f), CurveReleases::Make(&releases),
                           qvGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, CompletionLog::Callback, &completions, 0);
    EXPECT_EQ(2u, scene->m_Animations.Size());
    // One warning for z and one for w.
    EXPECT_EQ(2u, log.Count("Out of animation resources (2)"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Out of animation resources (2)"));
    ASSERT_EQ(1u, completions.m_Calls.size());
    EXPECT_FALSE(completions.m_Calls[0].m_Finished);
    // The x and y animations run on until TearDown, after these locals are gone. They carry
    // neither the callback nor the release, so their end does not reach back here.
    EXPECT_EQ(1u, releases);

    qvGui::AnimateNodeHash(scene, node, qvHashString64("colour"), qvVMath::Vector4(2.0f),
                           CurveReleases::Make(&releases),
                           qvGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, CompletionLog::Callback, &completions, 0);
    // An unknown property starts nothing, yet the caller still gets its callback and the curve its
    // release within the call, so both counts go from 1 to 2.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "property '<unknown>' not found"));
    EXPECT_EQ(2u, completions.m_Calls.size());
    EXPECT_EQ(2u, releases);
}

// A curve whose owner holds a Lua reference, as the gui module's custom curves do.
static void ReleaseLuaCurve(qvEasing::Curve* curve)
{
    // The curve carries the Lua state in m_UserData2 and the reference number itself, cast to a
    // pointer, in m_UserData3.
    lua_State* L = (lua_State*)curve->m_UserData2;
    qvScript::Unref(L, LUA_REGISTRYINDEX, (int)(intptr_t)curve->m_UserData3);
}

// Takes four references per round and ends their curves by cancel, by completion, with the node
// and with the scene. A missed release leaves the count higher after the 50 rounds, a double one
// lower.
TEST_F(AnimationTest, lua_references_held_by_curves_return_to_their_start)
{
    int start = qvScript::GetLuaRefCount();
    for (int round = 0; round < 50; ++round)
    {
        qvGui::HScene scene = NewScene(SceneParams());
        qvGui::HNode nodes[4] = {NewBox(scene), NewBox(scene), NewBox(scene), NewBox(scene)};
        for (int i = 0; i < 4; ++i)
        {
            qvEasing::Curve curve;
            lua_newtable(L);
            // Ref takes the table off the stack, which TearDown expects to be empty.
            curve.m_UserData3 = (void*)(intptr_t)qvScript::Ref(L, LUA_REGISTRYINDEX);
            curve.m_UserData2 = L;
            qvGui::SetCurveRelease(&curve, ReleaseLuaCurve);
            // The whole color makes four animations out of one curve, and so one reference, which
            // must be given back once and not four times.
            qvGui::AnimateNodeHash(scene, nodes[i], qvHashString64(i == 3 ? "color" : "position.x"),
                                   qvVMath::Vector4(1.0f), curve, qvGui::PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, 0, 0, 0);
        }
        qvGui::CancelAnimationHash(scene, nodes[0], qvHashString64("position.x"));
        // Odd rounds step 0.6 s, past the 0.5 s duration, so what was not cancelled finishes here.
        // Even rounds step 0, so node 1's animation is left for DeleteNode and those of nodes 2
        // and 3 for the scene's deletion.
        qvGui::UpdateAnimations(scene, 0.6f * (round % 2));
        qvGui::DeleteNode(scene, nodes[1]);
        DeleteScene(scene);
    }
    EXPECT_EQ(start, qvScript::GetLuaRefCount());
}

// Callbacks that change the array mid-pass ---------------------------------------------------------

class MidPassTest : public AnimationTest
{
protected:
    // Eight nodes each animating position.x over 1 s; node 4's animation ends this frame (it
    // was given a shorter duration), and its callback runs action.
    void Run(const std::function<void(MidPassTest*)>& action)
    {
        for (int i = 0; i < 8; ++i)
            m_Nodes.push_back(NewBox());
        m_Action = action;
        // Issued in node order, so the one that ends has neighbours on both sides in the array.
        // Only node 4 gets a callback, with the test itself as user data 1.
        for (int i = 0; i < 8; ++i)
            qvGui::AnimateNodeHash(m_Scene, m_Nodes[i], qvHashString64("position.x"), qvVMath::Vector4(100.0f),
                                   qvEasing::Curve(), qvGui::PLAYBACK_ONCE_FORWARD, i == 4 ? 0.1f : 1.0f, 0.0f,
                                   i == 4 ? Trigger : 0, this, 0);
        // Runs node 4's 0.1 s to its end and brings the others to 10 of 100.
        qvGui::UpdateAnimations(m_Scene, 0.1f);
    }

    static void Trigger(qvGui::HScene, qvGui::HNode, bool finished, void* userdata1, void*)
    {
        // An animation that is cut off, for example by the deletion of its node, does not run the
        // action, so the action cannot set itself off again that way.
        if (finished)
            ((MidPassTest*)userdata1)->m_Action((MidPassTest*)userdata1);
    }

    // Every animation still running was stepped exactly once.
    void ExpectSteppedOnce(std::initializer_list<int> nodes)
    {
        for (int i : nodes)
        {
            qvGui::Animation* animation = Find(m_Nodes[i], qvGui::PROPERTY_POSITION, 0);
            ASSERT_NE(nullptr, animation) << i;
            // An animation skipped when the array changed would still be at 0, and one visited
            // twice at 0.2 s and a value of 20.
            EXPECT_NEAR(0.1f, animation->m_Elapsed, 1e-6f) << i;
            EXPECT_NEAR(10.0f, Value(m_Nodes[i], qvGui::PROPERTY_POSITION, 0), 1e-4f) << i;
        }
    }

  public:
    // Public because the lambdas reach it through a MidPassTest pointer, which protected access
    // from a test's derived class does not allow.
    std::vector<qvGui::HNode> m_Nodes;
    std::function<void(MidPassTest*)> m_Action;
};

TEST_F(MidPassTest, animations_made_by_a_callback_start_with_the_next_update)
{
    Run([](MidPassTest* t) {
        // Before and after the running animation in the array, and on the running target itself.
        for (int i : {0, 1, 7, 4})
            qvGui::AnimateNodeHash(t->m_Scene, t->m_Nodes[i], qvHashString64("position.y"), qvVMath::Vector4(50.0f),
                                   qvEasing::Curve(), qvGui::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 0, 0, 0);
        // Aims at the very component whose animation is just ending, so the new one must not be
        // taken for the old one and removed with it.
        qvGui::AnimateNodeHash(t->m_Scene, t->m_Nodes[4], qvHashString64("position.x"), qvVMath::Vector4(0.0f),
                               qvEasing::Curve(), qvGui::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 0, 0, 0);
    });
    ExpectSteppedOnce({0, 1, 2, 3, 5, 6, 7});
    // Made this frame, not stepped yet, not removed either.
    for (int i : {0, 1, 7, 4})
    {
        // These have a duration of 0 and would jump to 50 in their first step, so a value of 0
        // proves that they were not stepped in the pass that made them.
        EXPECT_EQ(0.0f, Value(m_Nodes[i], qvGui::PROPERTY_POSITION, 1)) << i;
        EXPECT_NE(nullptr, Find(m_Nodes[i], qvGui::PROPERTY_POSITION, 1)) << i;
    }
    // The old animation's end value stands; the new one back to 0 acts in the next update.
    EXPECT_EQ(100.0f, Value(m_Nodes[4], qvGui::PROPERTY_POSITION, 0));
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    for (int i : {0, 1, 7, 4})
        EXPECT_EQ(50.0f, Value(m_Nodes[i], qvGui::PROPERTY_POSITION, 1)) << i;
    EXPECT_EQ(0.0f, Value(m_Nodes[4], qvGui::PROPERTY_POSITION, 0));
}

TEST_F(MidPassTest, nodes_deleted_by_a_callback_take_only_their_own_animations)
{
    Run([](MidPassTest* t) {
        // Takes away a node before the running one, one after it and the running one itself, so
        // the array shrinks on both sides of the pass.
        qvGui::DeleteNode(t->m_Scene, t->m_Nodes[1]);
        qvGui::DeleteNode(t->m_Scene, t->m_Nodes[6]);
        qvGui::DeleteNode(t->m_Scene, t->m_Nodes[4]);
    });
    ExpectSteppedOnce({0, 2, 3, 5, 7});
    EXPECT_EQ(5u, m_Scene->m_Animations.Size());
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    // Node 7 was last in the array, the entry most likely to be moved by removals. It must go on
    // at its normal pace, from 10 to 20.
    EXPECT_NEAR(20.0f, Value(m_Nodes[7], qvGui::PROPERTY_POSITION, 0), 1e-4f);
}

TEST_F(MidPassTest, a_reset_or_a_cancel_from_a_callback_ends_the_others_once)
{
    Run([](MidPassTest* t) {
        // One entry still ahead in the pass and one already stepped; both are gone by the end of
        // the same update.
        qvGui::CancelAnimationHash(t->m_Scene, t->m_Nodes[7], qvHashString64("position.x"));
        qvGui::CancelAnimationHash(t->m_Scene, t->m_Nodes[0], qvHashString64("position.x"));
    });
    ExpectSteppedOnce({1, 2, 3, 5, 6});
    EXPECT_EQ(nullptr, Find(m_Nodes[7], qvGui::PROPERTY_POSITION, 0));
    EXPECT_EQ(nullptr, Find(m_Nodes[0], qvGui::PROPERTY_POSITION, 0));

    m_Completions.m_Calls.clear();
    qvGui::AnimationComplete reset = [](qvGui::HScene scene, qvGui::HNode, bool, void*, void*) {
        qvGui::ResetNodes(scene);
    };
    // Node 1 finishes first and resets everything while nodes 0 and 2 are halfway through. The
    // five position.x animations left over from Run are also in the array.
    for (int i = 0; i < 3; ++i)
        qvGui::AnimateNodeHash(m_Scene, m_Nodes[i], qvHashString64("scale.x"), qvVMath::Vector4(3.0f),
                               qvEasing::Curve(), qvGui::PLAYBACK_ONCE_FORWARD, i == 1 ? 0.1f : 1.0f, 0.0f,
                               i == 1 ? reset : CompletionLog::Callback, &m_Completions, 0);
    qvGui::UpdateAnimations(m_Scene, 0.1f);
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
    // One call each for nodes 0 and 2. Node 1's callback is the reset, which records nothing.
    EXPECT_EQ(2u, m_Completions.m_Calls.size());
    for (const Completion& c : m_Completions.m_Calls)
        EXPECT_FALSE(c.m_Finished);
}
