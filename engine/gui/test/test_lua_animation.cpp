// The gui functions that animate, play flipbooks and particle effects, run by gui scripts, and what
// they keep alive for the script in between.

#include <qvlib/message.h>

#include "gui_lua_test_util.h"

using namespace gui_test;

namespace
{
    // Adds to the Lua fixture a plain box, a node textured from a texture set, and the two
    // animations scripts play on it: "run", lasting 0.4 s, and "idle", which has frames but a
    // playback mode that plays nothing.
    class LuaAnimationTest : public LuaTest
    {
    public:
        qvGui::NewSceneParams SceneParams() override
        {
            qvGui::NewSceneParams params = LuaTest::SceneParams();
            params.m_FetchTextureSetAnimCallback = TextureSet::Fetch;
            return params;
        }

        // The base comes first because it creates the scene that the nodes and the texture go
        // into.
        void SetUp() override
        {
            LuaTest::SetUp();
            m_Box = NewBox("box");
            m_Set.Add("run", 0, 4, 10, qvGui::PLAYBACK_ONCE_FORWARD);
            m_Set.Add("idle", 0, 4, 10, qvGui::PLAYBACK_NONE);
            ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(m_Scene, qvHashString64("atlas"), &m_Set,
                                                          qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET, 256, 128));
            m_Flipbook = NewBox("flipbook");
            ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetNodeTexture(m_Scene, m_Flipbook, "atlas"));
        }

        // Steps the whole scene, so script updates and animations both run. A failed assertion
        // here leaves only this helper; the calling test carries on.
        void Updates(int count, float dt = 0.1f)
        {
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, dt));
        }

        TextureSet m_Set;
        qvGui::HNode m_Box;
        qvGui::HNode m_Flipbook;
    };
}

// Each case ends an animation in its own way. The function may run only when the animation reached
// its end, and what was held for it must be let go in every case.
TEST_F(LuaAnimationTest, the_completion_function_runs_once_with_the_proxy_when_the_animation_ends)
{
    struct CompletionCase
    {
        const char* m_Name;
        const char* m_Code;
        // The number of calls, followed, if there were any, by whether the function got the very
        // same node proxy the script holds.
        const char* m_Expected;
    };
    // A whole vector animates several components, yet the function is expected once, not once per
    // component.
    const CompletionCase cases[] = {
        {"once forward", "gui.animate(node, 'position.x', 10, gui.EASING_LINEAR, 0.25, 0, done)", "1 true"},
        {"a whole vector", "gui.animate(node, 'position', 10, gui.EASING_INOUT, 0.25, 0.1, done)", "1 true"},
        {"playback 7 plays once forward", "gui.animate(node, 'position.x', 10, 0, 0.25, 0, done, 7)", "1 true"},
        {"a flipbook", "node = gui.get_node('flipbook') gui.play_flipbook(node, 'run', done)", "1 true"},
        {"a loop", "gui.animate(node, 'position.x', 10, 0, 0.25, 0, done, gui.PLAYBACK_LOOP_FORWARD)", "0"},
        {"replaced", "gui.animate(node, 'position.x', 10, 0, 0.25, 0, done) gui.animate(node, 'position.x', 5, 0, 1)",
         "0"},
        {"cancelled", "gui.animate(node, 'position.x', 10, 0, 0.25, 0, done) gui.cancel_animation(node, 'position')",
         "0"},
        {"its node deleted", "gui.animate(node, 'position.x', 10, 0, 0.25, 0, done) gui.delete_node(node)", "0"},
        {"a flipbook that plays nothing", "gui.play_flipbook(gui.get_node('flipbook'), 'idle', done)", "0"},
        // Without a delay there is no callback.
        {"no delay", "gui.animate(node, 'position.x', 10, 0, 0.25) ", "0"},
    };
    // Each script below holds one function, init.
    Run("");
    // Both counts are taken before the first case and must be back at these values after each one,
    // so a completion function or context entry that stays behind is pinned to its case.
    int references = qvScript::GetLuaRefCount();
    int entries = ContextEntries(m_Scene);
    for (const CompletionCase& c : cases)
    {
        qvGui::HNode node = NewBox("node");
        // done compares with the global node when it is called, not when it is defined. The
        // flipbook case can therefore point node at another node and still get a true comparison.
        ASSERT_EQ(qvGui::RESULT_OK,
                  Load(std::string("calls, same = 0, false "
                                   "function init(self) node = gui.get_node('node') "
                                   "local function done(self, n) calls = calls + 1 same = rawequal(n, node) end ") +
                       c.m_Code + " end"));
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(m_Scene));
        // Ten updates make 1 s, longer than any case that ends by itself: 0.25 s, 0.35 s with the
        // delay, 0.4 s for the flipbook. The loop is still running afterwards.
        Updates(10);
        EXPECT_EQ(c.m_Expected, Run("return calls .. (calls > 0 and ' ' .. tostring(same) or '')")) << c.m_Name;
        // The deletion case has already removed its node. For the others this also ends the loop,
        // so what it holds is released before the counts are compared.
        if (qvGui::IsNodeValid(m_Scene, node))
            qvGui::DeleteNode(m_Scene, node);
        EXPECT_EQ(references, qvScript::GetLuaRefCount()) << c.m_Name;
        EXPECT_EQ(entries, ContextEntries(m_Scene)) << c.m_Name;
    }
}

TEST_F(LuaAnimationTest, animate_arguments_become_targets_curves_and_delays)
{
    // Without the reverse table a hash shows as its number.
    const std::string colour_hash = "error: property '" + std::to_string(qvHashString64("colour")) + "' not found";
    // An explicit nil delay is an error, while leaving the argument out is not. For the easing,
    // numbers outside the range and values that are neither a number nor a vector are refused.
    const LuaCase cases[] = {
        {"gui.animate(n, 'position.x', 1, 0, 1, nil, function() end)",
         "error: bad argument #6 to 'animate' (number expected, got nil)"},
        {"gui.animate(n, 'colour', 1, 0, 1)", "error: property 'colour' not found"},
        {"gui.animate(n, hash('colour'), 1, 0, 1)", colour_hash.c_str()},
        {"gui.animate(n, 'color', 1, 41, 1)", "error: invalid easing constant"},
        {"gui.animate(n, 'color', 1, -1, 1)", "error: invalid easing constant"},
        {"gui.animate(n, 'color', 1, {}, 1)", "error: easing must be either a easing constant or a vmath.vector"},
        {"gui.cancel_animation(n, 'colour')", "error: property '<unknown>' not found"},
    };
    RunCases(cases, "local n = gui.get_node('box') ");

    // A number drives all four components, alpha included; a vector3 keeps the alpha there is.
    Run("local n = gui.get_node('box') gui.animate(n, 'color', 0.5, 0, 0.2) "
        "gui.animate(n, gui.PROP_SCALE, vmath.vector3(2, 3, 4), 0, 0.2) "
        "gui.animate(n, 'leading', 3, 0, 0.2) gui.animate(n, 'tracking', 0.5, 0, 0.2)");
    // Three updates of 0.1 s go past the 0.2 s duration, so the targets are reached exactly.
    Updates(3);
    EXPECT_EQ("vmath.vector4(0.5, 0.5, 0.5, 0.5), vmath.vector3(2, 3, 4), 3, 0.5",
              Run("local n = gui.get_node('box') return gui.get_color(n), gui.get_scale(n), gui.get_leading(n), "
                  "gui.get_tracking(n)"));
    // The script sees scale as a vector3, so the fourth component is read from the node itself: a
    // vector3 target must leave it alone.
    EXPECT_EQ(0.0f, Property(m_Box, qvGui::PROPERTY_SCALE).w);
    Run("local n = gui.get_node('box') gui.set_alpha(n, 0.25) gui.animate(n, 'color', vmath.vector3(0, 0, 0), 0, 0.2)");
    // Alpha was set to 0.25 just before; a vector3 target drives red, green and blue to 0 and must
    // not touch it.
    Updates(3);
    EXPECT_EQ("vmath.vector4(0, 0, 0, 0.25)", Run("return gui.get_color(gui.get_node('box'))"));
}

TEST_F(LuaAnimationTest, a_vector_curve_is_the_easing)
{
    Run("gui.animate(gui.get_node('box'), 'position.x', 100, vmath.vector({0, 0.25, 1}), 1)");
    // One step of 0.3 s in an animation of 1 s, which puts the curve at 0.3, between its first two
    // samples.
    Updates(1, 0.3f);
    float values[] = {0.0f, 0.25f, 1.0f};
    // The curve keeps a pointer to this vector, and the vector one to the values, so both stay
    // local to the test until GetValue has run.
    qvVMath::FloatVector vector = {3, values};
    qvEasing::Curve curve(qvEasing::TYPE_FLOAT_VECTOR);
    curve.m_Vector = &vector;
    // The expected value comes from the same easing function on an equal curve, so the test checks
    // that the script's vector arrives intact, not how samples are interpolated.
    EXPECT_FLOAT_EQ(100.0f * qvEasing::GetValue(curve, 0.3f), Property(m_Box, qvGui::PROPERTY_POSITION).x);
}

// One component of a whole-vector animation may end alone; the others still read the curve.
TEST_F(LuaAnimationTest, a_vector_curve_outlives_a_component_that_ends_first)
{
    Run("");
    int references = qvScript::GetLuaRefCount();
    // The second call replaces the alpha component of the first, so one of the components sharing
    // the vector ends early while the rest go on reading it.
    Run("local n = gui.get_node('box') gui.animate(n, 'color', 0, vmath.vector({0, 1}), 1) "
        "gui.animate(n, 'color.w', 1, 0, 1)");
    // Collects garbage while the vector is held only by the running animation; if the early end
    // had let go of it, the curve would now be read from freed memory. Two passes, because Lua
    // runs a userdata's finalizer in one cycle and frees its memory in the next.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    Updates(1, 0.5f);
    // Halfway through the straight curve from 0 to 1, the colour is halfway from 1 to 0.
    EXPECT_NEAR(0.5f, Property(m_Box, qvGui::PROPERTY_COLOR).x, 1e-5f);
    // Another 0.6 s brings the total to 1.1 s, past the end, after which the reference to the
    // vector must be gone too.
    Updates(6, 0.1f);
    EXPECT_EQ(0.0f, Property(m_Box, qvGui::PROPERTY_COLOR).x);
    EXPECT_EQ(references, qvScript::GetLuaRefCount());
}

TEST_F(LuaAnimationTest, flipbooks_play_from_the_texture_set)
{
    // Bones refuse the cursor and playback rate functions; the last four cases need such a node.
    const qvGui::HNode bone = NewBox("bone");
    qvGui::SetNodeIsBone(m_Scene, bone, true);
    // The cases build on each other: the second starts "run", the third moves that flipbook
    // without starting one, and the fourth cancels it. Changing the order changes the answers.
    const LuaCase cases[] = {
        {"return tostring(gui.get_flipbook(gui.get_node('flipbook')))", "hash: [0 (unknown)]"},
        {"local f = gui.get_node('flipbook') gui.play_flipbook(f, 'run', nil, {offset = 0.5, playback_rate = 2}) "
         "return gui.get_flipbook(f) == hash('run'), gui.get_flipbook_cursor(f), gui.get_flipbook_playback_rate(f)",
         "true, 0.5, 2"},
        {"local f = gui.get_node('flipbook') gui.set_flipbook_cursor(f, 0.25) gui.set_flipbook_playback_rate(f, 3) "
         "return gui.get_flipbook_cursor(f), gui.get_flipbook_playback_rate(f)",
         "0.25, 3"},
        {"local f = gui.get_node('flipbook') gui.cancel_flipbook(f) return tostring(gui.get_flipbook(f))",
         "hash: [0 (unknown)]"},
        {"gui.play_flipbook(gui.get_node('flipbook'), 'walk')",
         "error: Animation '<unknown>' invalid for node '<unknown>' (no animation set)"},
        {"gui.play_flipbook(gui.get_node('flipbook'), 'run', nil, 5)",
         "error: bad argument #4 to 'play_flipbook' (table expected, got number)"},
        {"gui.play_flipbook(gui.get_node('flipbook'), 'run', nil, {offset = 'x'})",
         "error: bad argument #4 to 'play_flipbook' (field 'offset' must be a number)"},
        {"gui.get_flipbook_cursor(gui.get_node('bone'))", "error: cannot get cursor for bone"},
        {"gui.set_flipbook_cursor(gui.get_node('bone'), 0)", "error: cannot set cursor for bone"},
        {"gui.get_flipbook_playback_rate(gui.get_node('bone'))", "error: cannot get playback rate for bone"},
        {"gui.set_flipbook_playback_rate(gui.get_node('bone'), 1)", "error: cannot set playback rate for bone"},
    };
    qvTest::LogCapture log;
    RunCases(cases, "local n = gui.get_node('box') ");
    // The unknown name "walk" shows up twice: as this warning in the log and as the Lua error in
    // its case.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "The animation '<unknown>' could not be found."));
}

// Every start that fails and every animation that is cancelled lets go of what it took.
TEST_F(LuaAnimationTest, plays_cancels_and_failures_leave_nothing_behind)
{
    SparkEffect effect;
    // Set before any instance exists, so that each one destroyed can hand back the record holding
    // its Lua callback.
    qvParticle::SetContextUserDataRelease(effect.m_Particles, qvGui::ReleaseParticlefxCallbackRecord);
    qvGui::NewSceneParams params = SceneParams();
    // Room for the position and the flipbook cursor, none for a third.
    params.m_MaxAnimations = 2;
    qvGui::HScene scene = NewParticleScene(effect, params);
    qvGui::HScript script = NewScript(scene);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(scene, qvHashString64("atlas"), &m_Set,
                                                  qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET, 256, 128));
    NewBox(scene, "box");
    qvGui::SetNodeTexture(scene, NewBox(scene, "flipbook"), "atlas");
    // A particle node without an effect; playing it fails without raising a Lua error, so the
    // script goes on to its last line.
    qvGui::HNode empty = qvGui::NewNode(scene, qvVMath::Point3(), qvVMath::Vector3(), qvGui::NODE_TYPE_PARTICLEFX, 0);
    qvGui::SetNodeId(scene, empty, "empty");
    // Each round first fills both slots with position.x and the flipbook, so position.y finds none
    // free, then cancels the two. Plays with an unknown name, a bad name and bad options follow
    // under pcall. The last call is left bare: its duration 'x' raises an error after a function
    // and a vector were passed, and ends the update.
    ASSERT_EQ(qvGui::RESULT_OK,
              Load(script, "function update(self) "
                           "local n, f = gui.get_node('box'), gui.get_node('flipbook') "
                           "local function done() error('never called') end "
                           "gui.animate(n, 'position.x', 1, vmath.vector({0, 1}), 1, 0, done) "
                           "gui.play_flipbook(f, 'run', done) "
                           "gui.animate(n, 'position.y', 1, vmath.vector({0, 1}), 1, 0, done) "
                           "gui.cancel_animation(n, 'position.x') gui.cancel_flipbook(f) "
                           "pcall(gui.play_flipbook, f, 'walk', done) "
                           "pcall(gui.play_flipbook, f, {}, done) pcall(gui.play_flipbook, f, 'run', done, 5) "
                           "gui.play_particlefx(gui.get_node('empty'), done) "
                           "gui.animate(n, 'color', 1, vmath.vector({0, 1}), 'x', 0, done) "
                           "end"));
    qvTest::LogCapture log;
    // The first round takes what the state keeps for good (hash objects, interned names).
    ASSERT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::UpdateScene(scene, 0.1f));
    // Taken after the first round, so only what further rounds add can show up as a difference.
    int references = qvScript::GetLuaRefCount();
    int entries = ContextEntries(scene);
    // A thousand rounds, each expected to fail at the script's last line; even one reference lost
    // per round would move the counts below.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::UpdateScene(scene, 0.1f));
    EXPECT_EQ(references, qvScript::GetLuaRefCount());
    EXPECT_EQ(entries, ContextEntries(scene));
    // The cancelled animations are removed even though the script's update failed; otherwise the
    // two slots would stay taken in the next round.
    EXPECT_EQ(0u, scene->m_Animations.Size());
    // One for the first round and one for each of the 1000 after it, which also proves that every
    // round got as far as this call.
    EXPECT_EQ(1001u, log.Count("Out of animation resources (2)"));
    EXPECT_EQ(1001u, log.Count("Particle FX node does not have a particle fx set"));
    // done raises this text when it runs, so its absence from the log shows that none of the
    // cancelled or failed starts called it.
    EXPECT_EQ(0u, log.Count("never called"));
    qvGui::FinalScene(scene);
}

TEST_F(LuaAnimationTest, particle_effects_play_on_their_nodes_only)
{
    SparkEffect effect;
    qvParticle::SetContextUserDataRelease(effect.m_Particles, qvGui::ReleaseParticlefxCallbackRecord);
    qvGui::HScene scene = NewParticleScene(effect, SceneParams());
    qvGui::HScript script = NewScript(scene);
    NewBox(scene, "box");
    qvGui::HNode empty = qvGui::NewNode(scene, qvVMath::Point3(), qvVMath::Vector3(), qvGui::NODE_TYPE_PARTICLEFX, 0);
    qvGui::SetNodeId(scene, empty, "empty");
    // The order matters for the node "empty": the cases that rely on it having no effect come
    // before the last one, which gives it "spark".
    const LuaCase cases[] = {
        {"local n = gui.new_particlefx_node(vmath.vector3(1, 2, 3), 'spark') "
         "return gui.get_size(n), gui.get_particlefx(n) == hash('spark'), gui.get_position(n)",
         "vmath.vector3(1, 1, 0), true, vmath.vector3(1, 2, 3)"},
        {"gui.new_particlefx_node(vmath.vector3(), 'smoke')", "error: No particlefx resource 'smoke' found."},
        {"gui.play_particlefx(gui.get_node('box'))", "error: Could not play particlefx on non-particlefx node."},
        {"gui.play_particlefx(gui.get_node('box'), function() end)",
         "error: Could not play particlefx on non-particlefx node."},
        {"gui.play_particlefx(gui.get_node('empty'), function() end) return 'returned'", "returned"},
        {"gui.play_particlefx(gui.get_node('empty'), 5)",
         "error: bad argument #2 to 'play_particlefx' (function expected, got number)"},
        {"gui.stop_particlefx(gui.get_node('box'))", "error: Could not stop particlefx on GUI node"},
        {"gui.set_particlefx(gui.get_node('box'), 'spark')",
         "error: Can only set particle system on particlefx nodes!"},
        {"gui.set_particlefx(gui.get_node('empty'), 'smoke')", "error: No particle system named: 'smoke'"},
        {"gui.get_particlefx(gui.get_node('box'))", "error: Can only get particle system on particlefx nodes!"},
        {"local n = gui.get_node('empty') gui.set_particlefx(n, hash('spark')) "
         "return gui.get_particlefx(n) == hash('spark')",
         "true"},
    };
    qvTest::LogCapture log;
    // Counted before the cases so that the nodes they create can be told from the three set up
    // here.
    uint32_t nodes = qvGui::GetNodeCount(scene);
    RunCases(scene, script, "", cases, sizeof(cases) / sizeof(cases[0]));
    // The node whose effect was refused stays.
    EXPECT_EQ(nodes + 2, qvGui::GetNodeCount(scene));
    // For the script the play on "empty" looks like success, since it returns normally; the
    // failure appears only in the log.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Particle FX node does not have a particle fx set"));
}

// Follows two instances from start to sleep, one stopped by the script and the other through the
// deletion of its node.
TEST_F(LuaAnimationTest, the_emitter_state_function_follows_the_instance_to_its_end)
{
    SparkEffect effect;
    qvParticle::SetContextUserDataRelease(effect.m_Particles, qvGui::ReleaseParticlefxCallbackRecord);
    qvGui::HScene scene = NewParticleScene(effect, SceneParams());
    qvGui::HScript script = NewScript(scene);
    // Moves the particles first and then the scene by the same 0.1 s, so the scene's update sees
    // the emitters as they stand in that frame.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            qvParticle::Update(effect.m_Particles, 0.1f, 0);
            ASSERT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(scene, 0.1f));
        }
    };
    // told writes one line per state change: the node's x, the emitter and the state number. The
    // positions 7 and 8 tell the two nodes apart, and 'nil' stands where the node no longer
    // exists. on_message takes "stop" for the first node and any other id as the order to delete
    // the second.
    ASSERT_EQ(qvGui::RESULT_OK,
              Load(script, "states = {} "
                           "local function told(self, node, emitter, state) "
                           "  states[#states + 1] = (node and tostring(gui.get_position(node).x) or 'nil') .. "
                           "    (emitter == hash('spark') and ' spark ' or ' ? ') .. state end "
                           "function init(self) "
                           "  kept = gui.new_particlefx_node(vmath.vector3(7, 0, 0), 'spark') "
                           "  gui.play_particlefx(kept, told) "
                           "  other = gui.new_particlefx_node(vmath.vector3(8, 0, 0), 'spark') "
                           "  gui.play_particlefx(other, told) end "
                           "function on_message(self, id) "
                           "  if id == hash('stop') then gui.stop_particlefx(kept) "
                           "  else gui.delete_node(other) end end"));
    // Taken after loading but before init, so the two callbacks that init registers are not in it
    // and must be gone again at the end.
    int references = qvScript::GetLuaRefCount();
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::InitScene(scene));
    // Three frames are enough for both emitters to pass through prespawn into spawning before they
    // are stopped.
    frames(3);
    qvMessage::Message message;
    // Cleared as a whole because only the id is filled in; dispatch then finds zeros in the other
    // fields, not leftovers from the stack.
    memset((void*)&message, 0, sizeof(message));
    message.m_Id = qvHashString64("stop");
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(scene, &message));
    message.m_Id = qvHashString64("delete");
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(scene, &message));
    // Two seconds, long enough for the last particles to die, the emitters to sleep and the
    // finished instances to be removed.
    frames(20);
    lua_getglobal(L, "states");
    std::vector<std::string> states;
    // Lua arrays start at 1, so the loop runs up to and including the length.
    for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
    {
        lua_rawgeti(L, -1, i);
        // Copied into a std::string before the pop, as Lua guarantees the pointer only while the
        // value is on the stack.
        states.push_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Each node: prespawn, spawning, then after the stop postspawn and sleeping. The deleted node
    // is stopped on its way out, while it is still there; it is gone when its emitter sleeps.
    EXPECT_EQ(std::vector<std::string>({"7 spark 1", "8 spark 1", "7 spark 2", "8 spark 2", "7 spark 3", "8 spark 3",
                                        "7 spark 0", "nil spark 0"}),
              states);
    // Asleep, reaped, released: nothing of the callbacks is left.
    EXPECT_EQ(0u, qvGui::GetParticlefxCount(scene));
    EXPECT_EQ(references, qvScript::GetLuaRefCount());
}

// An instance destroyed before its emitters slept releases its record, callback and all, once.
TEST_F(LuaAnimationTest, destroyed_instances_release_their_callbacks)
{
    SparkEffect effect;
    qvParticle::SetContextUserDataRelease(effect.m_Particles, qvGui::ReleaseParticlefxCallbackRecord);
    qvGui::HScene scene = NewParticleScene(effect, SceneParams());
    qvGui::HScript script = NewScript(scene);
    // An empty run first, so that whatever running a script takes by itself is already part of
    // both counts.
    Run(scene, script, "");
    int references = qvScript::GetLuaRefCount();
    int entries = ContextEntries(scene);
    // A node pending deletion at the final pass goes with its instances at once; the other
    // instance goes with the pass.
    EXPECT_EQ("", Run(scene, script,
                      "local a = gui.new_particlefx_node(vmath.vector3(), 'spark') gui.play_particlefx(a, print) "
                      "local b = gui.new_particlefx_node(vmath.vector3(), 'spark') gui.play_particlefx(b, print) "
                      "gui.delete_node(a)"));
    // Two references although both nodes were given the same print function: each play holds its
    // own. The deleted node still has its one, since no update has run yet.
    EXPECT_EQ(references + 2, qvScript::GetLuaRefCount());
    // No particle update has run, so neither emitter ever slept; the release has to come from
    // destroying the instances.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::FinalScene(scene));
    EXPECT_EQ(references, qvScript::GetLuaRefCount());
    EXPECT_EQ(entries, ContextEntries(scene));
}
