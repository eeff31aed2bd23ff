// Particle effects on the recording adapter: plays, stops and constants, effects that outlive
// their component, the emitter-state callback with its handle and its release, the emitter limit,
// the particlefxc and emitterc resources, and reloads under a playing effect.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <script/script.h>

#include "gamesys/proto/particlefx_qdf.h"
#include "gamesys_test_util.h"
#include "scripts/script_particlefx.h"

using namespace qvGameSystemTest;

namespace
{
    // Plays effects through Lua run as game objects and judges them from outside: the reference
    // count of an effect's resource tells how many plays are alive, the recorded calls tell what
    // was drawn, and Lua's reference count tells whether a callback is still held. LoadEffects
    // comes before the helpers that run code or step frames, since they use the collection it
    // stores. The Lua callback text here passes each state to note, and the tests drain the
    // resulting list with Events.
    const char* STATES = "function(self, id, emitter, state) note(tostring(emitter) .. ' ' .. state) end";

    class ParticleFXTest : public GameSysTest
    {
    protected:
        // Writes the fixtures, loads and initialises the collection, and takes the baseline count
        // while nothing plays. It answers null when the load fails, so each caller asserts on the
        // result before going on.
        qvGameObject::HCollection LoadEffects()
        {
            PutShaders();
            Put({"fx_world.collectionc", "fx.goc", "fx_bystander.goc", "fx.scriptc", "spark.particlefxc",
                 "sparks.particlefxc", "fountain.particlefxc", "strip.texturesetc", "strip4.texturec",
                 "sprite.materialc", "local.materialc", "plain.goc"});
            qvTest::WriteFile(m_Dir + "/old.emitterc", std::string("an emitter file of old"));
            // Defined before the collection loads, so it is there for any callback. It appends, so
            // events keep the order in which they were heard.
            EXPECT_EQ(luaL_dostring(L, "function note(text) events = events or {} table.insert(events, text) end"), 0);
            m_Effects = LoadCollection("/fx_world.collectionc");
            // An EXPECT would not stop here, so a failed load skips Init and is left to the
            // caller's assertion.
            if (m_Effects)
            {
                EXPECT_TRUE(qvGameObject::Init(m_Effects));
            }
            m_SparkComponents = RefCount("/spark.particlefxc");
            // Held as a 64-bit number to compare directly with the arguments of recorded calls.
            m_Program = (uint64_t)(uintptr_t)qvRender::GetMaterialProgram((qvRender::HMaterial)Load("/sprite.materialc"));
            return m_Effects;
        }

        bool As(const char* instance, const std::string& code)
        {
            // The code runs as the named instance, which is what lets a relative URL such as '#fx'
            // find that object's component.
            return RunAs(m_Effects, instance, code);
        }

        uint32_t RefCount(const char* path)
        {
            return qvResource::GetRefCount(m_Factory, qvHashString64(path));
        }

        // One whole frame; the vertices drawn with the effects' material, by the x of its tint
        // constant (register 0; material constants are set before every draw, the object's after).
        std::map<float, uint32_t> DrawnByTint()
        {
            // Old calls are dropped first, so the sums cover just the frame stepped next. Calling
            // this therefore also moves the effects on by a frame.
            Recording().Clear();
            Step(m_Effects);
            std::map<float, uint32_t> drawn;
            uint64_t current = 0;
            // A draw that comes before any tint constant is counted under -1, apart from the tints
            // the tests look up.
            float tint = -1.0f;
            // The calls are replayed in order, because a draw does not carry its program or tint:
            // both are whatever was last set before it.
            for (const qvGraphicsTest::RecordedCall& call : Recording().m_Calls)
            {
                if (call.m_Name == "EnableProgram")
                    current = call.m_Args[1];
                else if (call.m_Name == "SetConstantV4" && call.m_Args[2] == 0 && !call.m_Floats.empty())
                    tint = call.m_Floats[0];
                else if (call.m_Name == "Draw" && current == m_Program)
                    drawn[tint] += (uint32_t)call.m_Args[3];
            }
            return drawn;
        }

        // Steps a frame too, through DrawnByTint. With 12 vertices at tint 0.5 and 6 at 1.0 it
        // gives 18.
        uint32_t Drawn()
        {
            uint32_t total = 0;
            for (const auto& entry : DrawnByTint())
                total += entry.second;
            return total;
        }

        // Frames until the test returns true after one, at most max; whether it did.
        template <typename F>
        bool FramesUntil(F done, int max = 200)
        {
            // The frame comes before the test, so at least one passes even if the condition
            // already holds. A condition may also collect events, as it runs once after each
            // frame.
            for (int i = 0; i < max; ++i)
            {
                Step(m_Effects);
                if (done())
                    return true;
            }
            return false;
        }

        // Set by LoadEffects, and put back to 0 by the test that releases the collection itself.
        qvGameObject::HCollection m_Effects = 0;
        // The references of spark's components alone: what is held while none of it plays.
        uint32_t                  m_SparkComponents = 0;
        // The program of the effects' material.
        uint64_t                  m_Program = 0;
    };
}

TEST_F(ParticleFXTest, two_plays_of_a_component_are_two_effects_and_one_stop_ends_both)
{
    ASSERT_NE(LoadEffects(), nullptr);
    // One reference is the component's own, so the two plays below bring it to 3.
    ASSERT_EQ(RefCount("/fountain.particlefxc"), 1u);
    ASSERT_TRUE(As("/emitter", "particlefx.play('#loop') particlefx.play('#loop')"));
    for (int i = 0; i < 30; ++i)
        Step(m_Effects);
    // Each play holds the prototype; a looping effect keeps playing.
    EXPECT_EQ(RefCount("/fountain.particlefxc"), 3u);
    EXPECT_GT(Drawn(), 0u);
    ASSERT_TRUE(As("/emitter", "particlefx.stop('#loop')"));
    // Stopping lets live particles finish, so the count is awaited over several frames. Back at 1,
    // both plays have ended and the component's reference remains.
    EXPECT_TRUE(FramesUntil([&] { return RefCount("/fountain.particlefxc") == 1u; }));
    EXPECT_EQ(Drawn(), 0u);
}

TEST_F(ParticleFXTest, set_constant_reaches_every_effect_of_the_game_object_and_warns_when_none_plays)
{
    ASSERT_NE(LoadEffects(), nullptr);
    m_Log.Clear();
    // The emitter is named by a string here and by a hash further down; both forms are accepted.
    ASSERT_TRUE(As("/emitter", "particlefx.set_constant('#fx', 'spark', 'tint', vmath.vector4(0.5, 0, 0, 1))"));
    Step(m_Effects);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Particle FX to set constant for could not be found. You "
                                                           "need to start playing it before setting constants."))
        << m_Log.All();

    ASSERT_TRUE(As("/emitter", "particlefx.play('#fx') particlefx.play('#other')"));
    ASSERT_TRUE(As("/bystander", "particlefx.play('#fx')"));
    // The plays get a frame to start, since a constant set while nothing plays is refused with the
    // warning above.
    Step(m_Effects);
    ASSERT_TRUE(As("/emitter", "particlefx.set_constant('#fx', hash('spark'), 'tint', vmath.vector4(0.5, 0, 0, 1))"));
    for (int i = 0; i < 8; ++i)
        Step(m_Effects);
    // The "spark" emitters of both effects of /emitter take it; the "ember" emitter and the
    // bystander's effect, alike but elsewhere, do not.
    std::map<float, uint32_t> drawn = DrawnByTint();
    // Looking up a tint that was not drawn inserts 0, so a missing one fails the check without an
    // error. 0.5 and 1.0 are exact as floats, which makes them usable as keys.
    EXPECT_GT(drawn[0.5f], 0u);
    // Two emitters stand on each side: the two "spark" ones of /emitter at 0.5, against "ember"
    // and the bystander's "spark" at 1.0.
    EXPECT_EQ(drawn[0.5f], drawn[1.0f]);

    // The reset names '#other' while the constant was set through '#fx', yet no vertex keeps 0.5:
    // the constant belongs to the game object, not to one component.
    ASSERT_TRUE(As("/emitter", "particlefx.reset_constant('#other', 'spark', 'tint')"));
    Step(m_Effects);
    drawn = DrawnByTint();
    EXPECT_EQ(drawn[0.5f], 0u);
    EXPECT_GT(drawn[1.0f], 0u);
}

TEST_F(ParticleFXTest, the_callback_hears_every_state_ends_with_sleeping_and_is_then_let_go)
{
    ASSERT_NE(LoadEffects(), nullptr);
    // Measured before the play, so that the test can tell whether the callback's references were
    // all given back.
    int references = qvScript::GetLuaRefCount();
    ASSERT_TRUE(As("/emitter", std::string("particlefx.play('#fx', ") + STATES + ")"));
    EXPECT_GT(qvScript::GetLuaRefCount(), references);
    std::vector<std::string> heard;
    // Events are drained before the count is checked, so the states noted in the effect's last
    // frame are kept too.
    FramesUntil([&] {
        for (const std::string& event : Events())
            heard.push_back(event);
        return RefCount("/spark.particlefxc") == m_SparkComponents;
    });
    // The numbers are the module's state constants: 1 prespawn, 2 spawning, 3 postspawn, and 0
    // sleeping at the end.
    EXPECT_EQ(heard, (std::vector<std::string>{"hash: [spark] 1", "hash: [spark] 2", "hash: [spark] 3",
                                               "hash: [spark] 0"}));
    EXPECT_EQ(qvScript::GetLuaRefCount(), references);
    // A play without one hears nothing.
    ASSERT_TRUE(As("/emitter", "particlefx.play('#fx')"));
    Step(m_Effects);
    FramesUntil([&] { return RefCount("/spark.particlefxc") == m_SparkComponents; });
    EXPECT_TRUE(Events().empty());
}

TEST_F(ParticleFXTest, play_takes_its_callback_from_the_thread_that_calls_it)
{
    ASSERT_NE(LoadEffects(), nullptr);
    // A coroutine has its own Lua state and stack. A callback looked up on the main state's stack
    // would not be the one passed here.
    ASSERT_TRUE(As("/emitter", std::string("local cb = ") + STATES +
                                   "\ncoroutine.wrap(function(a, b) particlefx.play('#fx', cb) end)(1, 2)"))
        << m_Log.All();
    std::vector<std::string> heard;
    FramesUntil([&] {
        for (const std::string& event : Events())
            heard.push_back(event);
        return RefCount("/spark.particlefxc") == m_SparkComponents;
    });
    // back() on an empty vector is undefined, so the test has to end here if nothing was heard.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "hash: [spark] 0");
}

TEST_F(ParticleFXTest, a_destroyed_components_effect_finishes_its_cycle_and_is_then_reaped)
{
    ASSERT_NE(LoadEffects(), nullptr);
    // The bystander listens; the effect is the emitter's.
    ASSERT_TRUE(As("/bystander", std::string("particlefx.play('/emitter#loop', ") + STATES + ")"));
    for (int i = 0; i < 20; ++i)
        Step(m_Effects);
    // One reference for the component and one for the play.
    EXPECT_EQ(RefCount("/fountain.particlefxc"), 2u);
    qvGameObject::Delete(m_Effects, Instance(m_Effects, "/emitter"), false);
    std::vector<std::string> heard;
    // The effect outlives its component (the component's own reference goes with it) until its
    // last particle is gone.
    EXPECT_TRUE(FramesUntil([&] {
        for (const std::string& event : Events())
            heard.push_back(event);
        // The target is 0 and not 1, since the deleted component no longer holds the prototype.
        return RefCount("/fountain.particlefxc") == 0u;
    }));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "hash: [jet] 0");
}

TEST_F(ParticleFXTest, callbacks_of_effects_gone_before_sleeping_or_refused_are_let_go)
{
    // Room for the collection's four effect components, and for four plays.
    m_ParticleFXContext.m_MaxParticleFXCount = 4;
    ASSERT_NE(LoadEffects(), nullptr);
    int references = qvScript::GetLuaRefCount();
    ASSERT_TRUE(As("/emitter", std::string("particlefx.play('#loop', ") + STATES + ")"));
    // What a single callback costs in references, measured instead of assumed. This play's effect
    // stays awake to the end of the test.
    int one = qvScript::GetLuaRefCount() - references;
    ASSERT_GT(one, 0);
    // Three plays without a callback join the one above and fill the four places.
    ASSERT_TRUE(As("/emitter", "for i = 1, 3 do particlefx.play('#loop') end"));
    Step(m_Effects);
    m_Log.Clear();
    ASSERT_TRUE(As("/emitter", std::string("particlefx.play('#fx', ") + STATES + ")"));
    Step(m_Effects);
    EXPECT_TRUE(m_Log.Contains("Instance could not be created since the buffer is full (4).")) << m_Log.All();
    // The fifth play was refused, so its callback must have been released: only the first play's
    // share remains.
    EXPECT_EQ(qvScript::GetLuaRefCount() - references, one);
    // The collection goes with its effect still awake.
    Events();
    // The collection is released by hand below, so the fixture's list must not keep it for a
    // second release.
    m_Resources.clear();
    qvResource::Release(m_Factory, m_Effects);
    qvGameObject::PostUpdate(m_Register);
    m_Effects = 0;
    // The count may fall below the start, as references the collection's own scripts held go with
    // it.
    EXPECT_LE(qvScript::GetLuaRefCount(), references);
    // Letting a callback go does not call it. The list was drained just before the release, so
    // anything here would come from the teardown.
    EXPECT_TRUE(Events().empty());
}

TEST_F(ParticleFXTest, only_a_callback_record_of_its_size_plays_with_a_callback_and_a_stale_one_plays_without)
{
    ASSERT_NE(LoadEffects(), nullptr);
    // Right in size and layout, but its handle was not given out by any play in this test.
    qvGameSystem::ParticleFXPlayCallback stale = {qvHashString64("fx"), 0x00010003, 0};
    // Serves two cases: its first byte alone, and all 24. The bytes after the tenth are zero.
    uint8_t other[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case
    {
        const char*    m_Name;
        const uint8_t* m_Data;
        uint32_t       m_Size;
    };
    const Case cases[] = {
        {"no payload", 0, 0},
        {"the one-byte record", other, 1},
        {"a stale handle", (const uint8_t*)&stale, sizeof(stale)},
        {"24 bytes", other, sizeof(other)},
    };
    // The effect components' own references.
    const uint32_t components = RefCount("/spark.particlefxc");
    for (const Case& c : cases)
    {
        // Posted straight to the component, past the Lua module, which would not build such
        // payloads.
        PostTo(m_Effects, "/emitter", "fx", qvGameSystemQDF::PlayParticleFx::m_QDFDescriptor, c.m_Data, c.m_Size);
        Step(m_Effects);
        // Every payload still starts exactly one effect; what is lost is the callback, not the
        // play.
        EXPECT_EQ(RefCount("/spark.particlefxc"), components + 1) << c.m_Name;
        // Waiting for the effect to end brings the count back to the baseline for the next case.
        EXPECT_TRUE(FramesUntil([&] { return RefCount("/spark.particlefxc") == components; })) << c.m_Name;
        EXPECT_TRUE(Events().empty()) << c.m_Name;
    }
}

TEST_F(ParticleFXTest, emitters_past_the_limit_leave_the_whole_world_undrawn)
{
    m_ParticleFXContext.m_MaxEmitterCount = 2;
    ASSERT_NE(LoadEffects(), nullptr);
    ASSERT_TRUE(As("/emitter", "particlefx.play('#other')"));
    for (int i = 0; i < 5; ++i)
        Step(m_Effects);
    EXPECT_GT(Drawn(), 0u);
    ASSERT_TRUE(As("/bystander", "particlefx.play('#fx')"));
    Step(m_Effects);
    // Cleared after the step, so the warning has to come from the frame that Drawn steps.
    m_Log.Clear();
    // The effect of /emitter was drawn before the bystander's play and is now gone as well, so the
    // limit costs more than the emitters beyond it.
    EXPECT_EQ(Drawn(), 0u);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Max number of emitters reached (2), some objects will not "
                                                           "be rendered. Increase the capacity with "
                                                           "particle_fx.max_emitter_count"))
        << m_Log.All();
}

TEST_F(ParticleFXTest, the_particlefx_module_refuses_bad_arguments)
{
    ASSERT_NE(LoadEffects(), nullptr);
    struct Case
    {
        const char* m_Code;
        // A part of the message, looked for in the log after the code has failed.
        const char* m_Error;
    };
    const Case cases[] = {
        {"particlefx.play()", "particlefx.play expects atleast URL as parameter"},
        {"particlefx.play('#fx', 5)", "function expected"},
        {"particlefx.stop('#fx', 1)", "particlefx.stop only takes a URL as parameter"},
        {"particlefx.stop()", "particlefx.stop only takes a URL as parameter"},
        {"particlefx.set_constant('#fx', 'spark', 'tint', vmath.vector3())", "vector4"},
        {"particlefx.set_constant('#fx', {}, 'tint', vmath.vector4())", "hash"},
        {"particlefx.reset_constant('#fx', 'spark')", "hash"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(As("/emitter", c.m_Code)) << c.m_Code;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
    }
    m_Log.Clear();
    // Eval runs the code outside any game object, so there is no instance from which to resolve
    // '#fx'.
    EXPECT_EQ(Eval("return particlefx.play('#fx')"), "");
    EXPECT_TRUE(m_Log.Contains("no instance could be found in the current script environment")) << m_Log.All();
    // Joined into one string, the four constants show their values in order: sleeping 0, prespawn
    // 1, spawning 2, postspawn 3.
    EXPECT_EQ(Eval("return particlefx.EMITTER_STATE_SLEEPING .. particlefx.EMITTER_STATE_PRESPAWN .. "
                   "particlefx.EMITTER_STATE_SPAWNING .. particlefx.EMITTER_STATE_POSTSPAWN"),
              "0123");
}

TEST_F(ParticleFXTest, particle_effect_resources_refuse_what_they_cannot_use_and_hold_nothing_after)
{
    // The collection is not loaded here, so no component holds these resources and the counts of 0
    // below speak for the failed loads alone.
    PutShaders();
    Put({"strip.texturesetc", "strip4.texturec", "sprite.materialc", "local.materialc", "plain.goc",
         "local_material.particlefxc", "no_material.particlefxc", "not_a_texture.particlefxc",
         "missing_texture.particlefxc"});
    std::vector<uint8_t> bytes = ReadFixture("spark.particlefxc");
    // The first third of a valid file, rounded down: 100 bytes of 300.
    qvTest::WriteFile(m_Dir + "/truncated.particlefxc", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3));
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        const char*        m_Logged;
    };
    const Case cases[] = {
        {"/local_material.particlefxc", qvResource::RESULT_NOT_SUPPORTED,
         "Failed to create ParticleFX component. This component only supports materials with the Vertex Space "
         "property set to 'vertex-space-world'"},
        {"/no_material.particlefxc", qvResource::RESULT_RESOURCE_NOT_FOUND,
         "Could not load material \"\" for particle fx \"/no_material.particlefxc\"."},
        {"/not_a_texture.particlefxc", qvResource::RESULT_INVALID_FILE_EXTENSION,
         "/plain.goc is a goc resource where the tile_source of /not_a_texture.particlefxc expects a texturesetc"},
        {"/missing_texture.particlefxc", qvResource::RESULT_RESOURCE_NOT_FOUND,
         "Could not load texture \"/absent.texturesetc\" for particle fx \"/missing_texture.particlefxc\"."},
        {"/truncated.particlefxc", qvResource::RESULT_QDF_ERROR, ""},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
        EXPECT_TRUE(m_Log.Contains(c.m_Logged)) << c.m_Path << "\n" << m_Log.All();
        // An effect may have taken some of its materials or textures before the load failed, and
        // each must have been given back.
        for (const char* held : {"/strip.texturesetc", "/sprite.materialc", "/local.materialc", "/plain.goc"})
            EXPECT_EQ(RefCount(held), 0u) << c.m_Path << " holds " << held;
    }

    qvTest::WriteFile(m_Dir + "/old.emitterc", std::string("an emitter file of old"));
    // Two loads, with the log cleared before each, show that the message comes once for every load
    // while the result stays OK.
    for (int i = 0; i < 2; ++i)
    {
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/old.emitterc"), qvResource::RESULT_OK);
        EXPECT_EQ(m_Log.Count("/old.emitterc will not be loaded since emitter files are deprecated"), 1u)
            << m_Log.All();
    }
}

TEST_F(ParticleFXTest, a_reload_under_a_playing_effect_keeps_the_old_on_failure_and_resyncs_it_on_success)
{
    ASSERT_NE(LoadEffects(), nullptr);
    PutAs("sparks_add.particlefxc", "/sparks_add.particlefxc");
    ASSERT_TRUE(As("/emitter", "particlefx.play('#loop')"));
    for (int i = 0; i < 10; ++i)
        Step(m_Effects);
    // Counted while the effect plays, as the baseline for all three reloads.
    uint32_t material_references = RefCount("/sprite.materialc");
    uint32_t texture_set_references = RefCount("/strip.texturesetc");

    // Its tile source is missing: the reload fails, the effect plays on as it was.
    EXPECT_NE(ReloadAs("missing_texture.particlefxc", "/fountain.particlefxc"), qvResource::RESULT_OK);
    // A failed reload must neither drop what the old prototype holds nor keep what the new one had
    // already taken.
    EXPECT_EQ(RefCount("/sprite.materialc"), material_references);
    EXPECT_EQ(RefCount("/strip.texturesetc"), texture_set_references);
    EXPECT_GT(Drawn(), 0u);

    // Two emitters drawn additively: the playing instance follows, with both.
    Recording().Clear();
    ASSERT_EQ(ReloadAs("sparks.particlefxc", "/fountain.particlefxc"), qvResource::RESULT_OK);
    for (int i = 0; i < 5; ++i)
        Step(m_Effects);
    EXPECT_GT(Drawn(), 0u);
    // The new prototype takes one more reference to the material than the one it replaced, whose
    // own must be gone by now.
    EXPECT_EQ(RefCount("/sprite.materialc"), material_references + 1);
    ASSERT_EQ(ReloadAs("sparks_add.particlefxc", "/fountain.particlefxc"), qvResource::RESULT_OK);
    Step(m_Effects);
    // The frame before this one lets the effect take up the new prototype; the recording then
    // holds a single frame drawn with it.
    Recording().Clear();
    Step(m_Effects);
    bool additive = false;
    // Factors of one on both sides add the source to the destination unweighted. One such call in
    // the frame is enough.
    for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetBlendFunc"))
        additive = additive || (call->m_Args[1] == qvGraphics::BLEND_ONE && call->m_Args[2] == qvGraphics::BLEND_ONE);
    EXPECT_TRUE(additive);
    // Back at the first count, so none of the references taken by the prototype in between were
    // left behind.
    EXPECT_EQ(RefCount("/sprite.materialc"), material_references);
}
