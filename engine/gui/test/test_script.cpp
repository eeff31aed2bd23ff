/*
 * Loads Lua sources into a GUI script and checks what the scene calls do with its functions.
 * SetScript takes the known function names from the globals, keeps references to the functions and
 * clears the names; InitScene, UpdateScene, DispatchMessage, DispatchInput and FinalScene then run
 * them. Source builds the record to load and Posted builds a message. The scripts report back
 * through Lua globals, chiefly the trace list, which Trace() reads and empties, so it has to be
 * called between steps. Native callbacks report through file-level variables that a test sets
 * before the call that fires them.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <particle/particle.h>
#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvtest/files.h>

#include <script/script_table.h>

#include "gui/test/proto/gui_test_qdf.h"
#include "script/proto/lua_source_qdf.h"

#include "gui_test_util.h"

using namespace gui_test;

// A gui script source, as text or as LuaJIT bytecode.
struct Source
{
    // Owns the bytes that m_Record points to, so the object must outlive the use of its record.
    std::vector<uint8_t> m_Bytes;
    std::string m_Name;
    qvScriptQDF::LuaSource m_Record;

    // The members are filled before the body runs, so the pointers taken there refer to the final
    // buffers.
    Source(const std::string& text, const char* name, bool bytecode = false)
    : m_Bytes(text.begin(), text.end()), m_Name(name)
    {
        // Whichever of the two forms is not chosen stays null with a count of zero.
        memset(&m_Record, 0, sizeof(m_Record));
        m_Record.m_Filename = m_Name.c_str();
        if (bytecode)
        {
            m_Record.m_Bytecode64.m_Data = m_Bytes.data();
            m_Record.m_Bytecode64.m_Count = (uint32_t)m_Bytes.size();
        }
        else
        {
            m_Record.m_Script.m_Data = m_Bytes.data();
            m_Record.m_Script.m_Count = (uint32_t)m_Bytes.size();
        }
    }

    // The record points into the object itself.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Works without a copy constructor because the returned temporary initialises the caller's
    // object directly. Returning a named local would not compile, and a real copy would leave the
    // record pointing into the old object.
    static Source Fixture(bool bytecode)
    {
        // Both forms get the same script name below, so a test can run unchanged on either.
        std::vector<uint8_t> bytes =
            qvTest::ReadFile(bytecode ? GUI_SCRIPT_FIXTURE_DIR "/driver.bc" : GUI_FIXTURE_SOURCE_DIR "/driver.lua");
        return Source(std::string(bytes.begin(), bytes.end()), "/gui/driver.gui_script", bytecode);
    }
};

class ScriptTest : public GuiTest
{
public:
    // The base class goes first because the script is made from its context and attached to its
    // scene.
    void SetUp() override
    {
        GuiTest::SetUp();
        m_Script = qvGui::NewScript(m_Context);
        qvGui::SetSceneScript(m_Scene, m_Script);
    }

    // Reverse order of SetUp: the script goes before the base class takes down what it was made
    // from.
    void TearDown() override
    {
        qvGui::DeleteScript(m_Script);
        GuiTest::TearDown();
    }

    qvGui::Result Load(const std::string& text)
    {
        // The source dies when this returns, so tests that use Load rely on SetScript being
        // finished with the record by then.
        Source source(text, "/gui/test.gui_script");
        return qvGui::SetScript(m_Script, &source.m_Record);
    }

    // Runs a chunk in the state and returns its string result.
    std::string Eval(const char* code)
    {
        EXPECT_EQ(0, luaL_loadstring(L, code));
        EXPECT_EQ(0, qvScript::PCall(L, 0, 1));
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
        lua_pop(L, 1);
        return result;
    }

    std::vector<std::string> Trace()
    {
        std::vector<std::string> lines;
        lua_getglobal(L, "trace");
        // If trace is not a table the loop is skipped and the result is empty. Otherwise the list
        // is read from index 1 up to the first nil.
        for (int i = 1; lua_istable(L, -1); ++i)
        {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            // Entries must be strings or numbers: for other values lua_tostring gives null, which
            // a std::string cannot be built from.
            lines.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        // Removes the global pushed before the loop, whether or not it was a table.
        lua_pop(L, 1);
        // Starts a new list, so the next Trace() shows just what was recorded after this one.
        Eval("trace = {} return ''");
        return lines;
    }

    bool IsGlobalNil(const char* name)
    {
        lua_getglobal(L, name);
        bool is_nil = lua_isnil(L, -1);
        lua_pop(L, 1);
        return is_nil;
    }

    qvGui::HScript m_Script;
};

// The parameter chooses the form of the driver script: true loads bytecode, false loads text.
class DriverTest : public ScriptTest, public testing::WithParamInterface<bool>
{
};

// A message with its payload behind the header, as a socket delivers it.
struct Posted
{
    // Owned by this object and freed in its destructor.
    qvMessage::Message* m_Message;

    Posted(qvHashId id, const void* data, uint32_t size, const qvQDF::Descriptor* descriptor = 0)
    {
        // Header and payload share one block. Its size is rounded up to a multiple of 16 to suit
        // aligned_alloc: a sum of 100 becomes 112, and 112 stays 112.
        m_Message = (qvMessage::Message*)aligned_alloc(16, (sizeof(qvMessage::Message) + size + 15) & ~15u);
        // Clears the header alone; the payload is copied in behind it further down.
        memset((void*)m_Message, 0, sizeof(qvMessage::Message));
        m_Message->m_Id = id;
        // Stays 0 for payloads that are not described records, such as a serialised table.
        m_Message->m_Descriptor = (uint64_t)(uintptr_t)descriptor;
        m_Message->m_DataSize = size;
        m_Message->m_Sender.m_Path = qvHashString64("/sender");
        if (size)
            memcpy(m_Message->m_Data, data, size);
    }

    ~Posted() { free(m_Message); }
};

TEST_P(DriverTest, the_functions_run_with_their_arguments)
{
    Source source = Source::Fixture(GetParam());
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetScript(m_Script, &source.m_Record));
    // The six names are gone from the globals.
    for (const char* name : {"init", "final", "update", "on_message", "on_input", "on_reload"})
        EXPECT_TRUE(IsGlobalNil(name)) << name;

    EXPECT_EQ(qvGui::RESULT_OK, qvGui::InitScene(m_Scene));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(m_Scene, 0.25f));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::ReloadScene(m_Scene));
    // The list also fixes the order, and the time step appears with three decimals.
    EXPECT_EQ(std::vector<std::string>({"init", "update 0.250", "reload"}), Trace());

    // A protoc-encoded record, a serialised table and an empty payload.
    std::vector<uint8_t> encoded = qvTest::ReadFile(GUI_SCRIPT_FIXTURE_DIR "/score.bin");
    void* record = 0;
    uint32_t record_size = 0;
    ASSERT_EQ(qvQDF::RESULT_OK, qvQDF::LoadMessage(encoded.data(), (uint32_t)encoded.size(),
                                                   &qvGuiTestQDF::Score_DESCRIPTOR, &record,
                                                   qvQDF::OPTION_OFFSET_POINTERS, &record_size));
    // The record was loaded with offsets in place of addresses, so it can be copied into the
    // message. The original is freed on the next line, before the dispatch, and the message has to
    // stand on its own.
    Posted score(qvHashString64("score"), record, record_size, &qvGuiTestQDF::Score_DESCRIPTOR);
    qvQDF::FreeMessage(record);
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, score.m_Message));

    uint8_t table[256];
    ASSERT_EQ(0, luaL_loadstring(L, "return {level = 3, name = 'cave'}"));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
    // Writes the serialised form of the table on top of the stack into the buffer and returns the
    // size, which becomes the payload size below.
    uint32_t table_size = qvScript::CheckTable(L, table, sizeof(table), -1);
    lua_pop(L, 1);
    // No descriptor is passed, in contrast to the score record.
    Posted serialised(qvHashString64("table"), table, table_size);
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, serialised.m_Message));
    // With no payload the script still gets a table, an empty one, and not nil.
    Posted empty(qvHashString64("empty"), 0, 0);
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, empty.m_Message));
    EXPECT_EQ(std::vector<std::string>({"message score {player=ada,points=42}", "message table {level=3,name=cave}",
                                        "message empty {}"}),
              Trace());

    EXPECT_EQ(qvGui::RESULT_OK, qvGui::FinalScene(m_Scene));
    EXPECT_EQ(std::vector<std::string>({"final 1"}), Trace());
}

// Turns the parameter into the test name's suffix, so a failure says which form broke.
INSTANTIATE_TEST_SUITE_P(TextAndBytecode, DriverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "bytecode" : "text"; });

TEST_F(ScriptTest, load_failures_return_their_results_and_clear_the_names)
{
    qvTest::LogCapture log;
    ASSERT_EQ(qvGui::RESULT_OK, Load("function update(self) trace = 'first' end"));
    // A chunk that does not compile does not run at all, so init is not defined although its text
    // comes before the error.
    EXPECT_EQ(qvGui::RESULT_SYNTAX_ERROR, Load("function init(self) end function ("));
    EXPECT_TRUE(log.Contains("Error compiling script: "));
    EXPECT_TRUE(IsGlobalNil("init"));

    // A chunk that fails half way: what it set is not picked up by the next one.
    EXPECT_EQ(qvGui::RESULT_SCRIPT_ERROR, Load("function init(self) end function on_input(self) end error('broken')"));
    EXPECT_TRUE(log.Contains("broken"));
    // Here the chunk did run and set both names before it failed, so clean global names depend on
    // SetScript clearing them on the failure path too.
    EXPECT_TRUE(IsGlobalNil("init"));
    EXPECT_TRUE(IsGlobalNil("on_input"));
    // The functions held before stay.
    EXPECT_NE(LUA_NOREF, m_Script->m_FunctionReferences[qvGui::SCRIPT_FUNCTION_UPDATE]);
    // A failed load takes nothing from its chunk: update from the first script remains and init
    // from the broken one is not kept.
    EXPECT_EQ(LUA_NOREF, m_Script->m_FunctionReferences[qvGui::SCRIPT_FUNCTION_INIT]);
    ASSERT_EQ(qvGui::RESULT_OK, Load("function final(self) end"));
    EXPECT_EQ(LUA_NOREF, m_Script->m_FunctionReferences[qvGui::SCRIPT_FUNCTION_INIT]);
    // A successful load replaces the whole set, so update goes because the new script does not
    // define it.
    EXPECT_EQ(LUA_NOREF, m_Script->m_FunctionReferences[qvGui::SCRIPT_FUNCTION_UPDATE]);
    EXPECT_EQ(LUA_NOREF, m_Script->m_FunctionReferences[qvGui::SCRIPT_FUNCTION_ONINPUT]);

    // A name that is not a function.
    EXPECT_EQ(qvGui::RESULT_OK, Load("init = 5"));
    // A wrong type gives a warning and not a failure: the load succeeds, the name is cleared and
    // no reference is kept.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "'init' is not a function (/gui/test.gui_script)"));
    EXPECT_TRUE(IsGlobalNil("init"));
    EXPECT_EQ(LUA_NOREF, m_Script->m_FunctionReferences[qvGui::SCRIPT_FUNCTION_INIT]);
}

TEST_F(ScriptTest, a_reload_replaces_every_function)
{
    // Counted while the script holds no functions yet, so the difference at the end is the
    // script's own.
    int references = qvScript::GetLuaRefCount();
    ASSERT_EQ(qvGui::RESULT_OK, Load("function on_message(self) hits = (hits or 0) + 1 end function init(self) end"));
    Posted empty(qvHashString64("empty"), 0, 0);
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, empty.m_Message));
    EXPECT_EQ("1", Eval("return tostring(hits)"));
    ASSERT_EQ(qvGui::RESULT_OK, Load("function init(self) end"));
    // The dispatch still succeeds when on_message no longer exists, and hits staying at 1 shows
    // that the old function was not called.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, empty.m_Message));
    EXPECT_EQ("1", Eval("return tostring(hits)"));
    // The first script held two functions and the second holds one. A function left over from the
    // first would make this two.
    EXPECT_EQ(references + 1, qvScript::GetLuaRefCount());
}

TEST_F(ScriptTest, results_break_the_rules_with_their_texts)
{
    qvTest::LogCapture log;
    // init returns nil on purpose: an explicit nil counts as one return value, so it breaks the
    // rule just as the 1 from update does.
    ASSERT_EQ(qvGui::RESULT_OK, Load("function update(self, dt) return 1 end "
                                     "function init(self) return nil end "
                                     "function on_reload(self) error('reload failed') end"));
    EXPECT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::InitScene(m_Scene));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The function init must have exactly 0 return values."));
    EXPECT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::ReloadScene(m_Scene));
    // An error raised inside a function reaches the log with its own text.
    EXPECT_TRUE(log.Contains("reload failed"));

    // Housekeeping runs even when update breaks the rule.
    uint32_t releases = 0;
    qvGui::HNode doomed = NewBox();
    qvGui::HNode moving = NewBox();
    // Set by hand, so the node is waiting to be deleted when UpdateScene runs.
    qvGui::GetNode(m_Scene, doomed)->m_DeletePending = 1;
    qvGui::AnimateNodeHash(m_Scene, moving, qvHashString64("position.x"), qvVMath::Vector4(10.0f),
                           CurveReleases::Make(&releases), qvGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 0, 0, 0);
    // The script fails first, yet the two checks after the log line expect the pending node gone
    // and the animation moved on.
    EXPECT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::UpdateScene(m_Scene, 0.5f));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The function update must have exactly 0 return values."));
    EXPECT_FALSE(qvGui::NodeExists(m_Scene, doomed));
    // After 0.5 of 1.0 seconds the animation is half way to 10, hence 5.
    EXPECT_NEAR(5.0f, qvGui::GetNodePosition(m_Scene, moving).x, 1e-4f);
}

TEST_F(ScriptTest, on_input_answers_per_action_and_stops_at_a_broken_answer)
{
    Source source = Source::Fixture(false);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetScript(m_Script, &source.m_Record));
    qvGui::InputAction actions[3];
    for (qvGui::InputAction& action : actions)
        action.m_ActionId = qvHashString64("jump");

    // The driver script takes its answers from this list, one for each action. The third action
    // has no entry, which stands for giving no answer.
    Eval("input_answers = {false, true} return ''");
    // Preset to the opposite of what is expected, so each of the three flags has to be written by
    // the call.
    bool consumed[3] = {true, false, true};
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchInput(m_Scene, actions, 3, consumed));
    EXPECT_FALSE(consumed[0]);
    EXPECT_TRUE(consumed[1]);
    EXPECT_FALSE(consumed[2]);
    EXPECT_EQ(3u, Trace().size());

    qvTest::LogCapture log;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetScript(m_Script, &source.m_Record));
    // A string is truthy in Lua, but the rule asks for a real boolean, so the second answer stops
    // the dispatch.
    Eval("input_answers = {false, 'yes', true} return ''");
    bool flags[3] = {true, true, true};
    EXPECT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::DispatchInput(m_Scene, actions, 3, flags));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "The function on_input must either return true/false, or no value at all."));
    // Set to true beforehand, so false proves that the first action was answered before the second
    // one failed.
    EXPECT_FALSE(flags[0]);
    // The failing action and the one after it keep what they held.
    EXPECT_TRUE(flags[1]);
    EXPECT_TRUE(flags[2]);
    // Two lines and not three: the function was not called for the third action.
    EXPECT_EQ(2u, Trace().size());

    // Without on_input nothing is consumed.
    ASSERT_EQ(qvGui::RESULT_OK, Load("function init(self) end"));
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchInput(m_Scene, actions, 3, consumed));
    // This flag was still true from the first dispatch, so the call has to write false even with
    // no function to run.
    EXPECT_FALSE(consumed[1]);
}

TEST_F(ScriptTest, input_actions_become_tables)
{
    Source source = Source::Fixture(false);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::SetScript(m_Script, &source.m_Record));
    struct Case
    {
        const char* m_Name;
        // Changes a default action into the one for this case. The lambdas capture nothing, so
        // they convert to this plain function pointer.
        void (*m_Fill)(qvGui::InputAction*);
        const char* m_Expected;
    };
    // The pressed, released, repeated and value fields appear when the action has an id, as in
    // jump and touch, and are absent when the id is nil. The other fields depend on their flags or
    // on the touch count.
    const Case cases[] = {
        {"no action, no flags", [](qvGui::InputAction*) {}, "input nil {}"},
        {"pressed", [](qvGui::InputAction* a) {
             a->m_ActionId = qvHashString64("jump");
             a->m_Value = 1.0f;
             a->m_Flags = qvGui::InputAction::FLAG_PRESSED;
         },
         "input jump {pressed=true,released=false,repeated=false,value=1}"},
        {"position and acceleration", [](qvGui::InputAction* a) {
             // Two flags in one action, so both groups of fields must appear together. The numbers
             // differ, so a swapped pair of fields would show.
             a->m_Flags = qvGui::InputAction::FLAG_POSITION | qvGui::InputAction::FLAG_ACCELERATION;
             a->m_X = 1; a->m_Y = 2; a->m_DX = 3; a->m_DY = 4;
             a->m_ScreenX = 5; a->m_ScreenY = 6; a->m_ScreenDX = 7; a->m_ScreenDY = 8;
             a->m_AccX = 0.5f; a->m_AccY = 0.25f; a->m_AccZ = -1;
         },
         "input nil {acc_x=0.5,acc_y=0.25,acc_z=-1,dx=3,dy=4,screen_dx=7,screen_dy=8,screen_x=5,screen_y=6,x=1,y=2}"},
        {"gamepad", [](qvGui::InputAction* a) {
             a->m_Flags = qvGui::InputAction::FLAG_GAMEPAD_INDEX | qvGui::InputAction::FLAG_GAMEPAD_NAME;
             a->m_GamepadIndex = 2;
             strcpy(a->m_Text, "pad");
             // The count excludes the terminating zero: pad is 3.
             a->m_TextCount = 3;
         },
         "input nil {gamepad=2,gamepad_name=pad}"},
        {"text, and an empty one", [](qvGui::InputAction* a) {
             // The flag decides whether there is a text field, and the count how long it is, so a
             // count of 0 gives an empty string and not a missing field.
             a->m_Flags = qvGui::InputAction::FLAG_TEXT;
             a->m_TextCount = 0;
         },
         "input nil {text=}"},
        {"touches: began, moved, cancelled", [](qvGui::InputAction* a) {
             a->m_ActionId = qvHashString64("touch");
             a->m_TouchCount = 3;
             for (int i = 0; i < 3; ++i)
             {
                 a->m_Touch[i].m_Id = 10 + i;
                 a->m_Touch[i].m_TapCount = 1;
                 a->m_Touch[i].m_X = i;
             }
             // The first touch keeps the default phase and reads as pressed. Phase 1 is neither
             // pressed nor released, and phase 4, a cancelled touch, reads as released.
             a->m_Touch[1].m_Phase = 1;
             a->m_Touch[2].m_Phase = 4;
         },
         "input touch {pressed=false,released=false,repeated=false,touch={1={dx=0,dy=0,id=10,pressed=true,"
         "released=false,screen_dx=0,screen_dy=0,screen_x=0,screen_y=0,tap_count=1,x=0,y=0},2={dx=0,dy=0,id=11,"
         "pressed=false,released=false,screen_dx=0,screen_dy=0,screen_x=0,screen_y=0,tap_count=1,x=1,y=0},3={dx=0,"
         "dy=0,id=12,pressed=false,released=true,screen_dx=0,screen_dy=0,screen_x=0,screen_y=0,tap_count=1,x=2,"
         "y=0}},value=0}"},
    };
    for (const Case& c : cases)
    {
        // A new action for each case, so no field carries over from the case before.
        qvGui::InputAction action;
        c.m_Fill(&action);
        // Preset to true; none of these actions is answered by the script, so the flag must come
        // back false.
        bool consumed = true;
        ASSERT_EQ(qvGui::RESULT_OK, qvGui::DispatchInput(m_Scene, &action, 1, &consumed)) << c.m_Name;
        EXPECT_FALSE(consumed) << c.m_Name;
        EXPECT_EQ(std::vector<std::string>({c.m_Expected}), Trace()) << c.m_Name;
    }

    // Counts past the record are cut to it.
    qvGui::InputAction big;
    // Neither number fits the action's arrays: as the check further down shows, 1000 touches are
    // cut to 11 and 100000 characters to 256.
    big.m_TouchCount = 1000;
    big.m_Flags = qvGui::InputAction::FLAG_TEXT;
    memset(big.m_Text, 'a', sizeof(big.m_Text));
    big.m_TextCount = 100000;
    bool consumed = false;
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DispatchInput(m_Scene, &big, 1, &consumed));
    // Throws away the line this dispatch recorded; the lengths are measured next by a script made
    // for it.
    Trace();
    ASSERT_EQ(qvGui::RESULT_OK, Load("function on_input(self, id, action) seen = #action.touch .. ' ' .. "
                                     "#action.text end"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DispatchInput(m_Scene, &big, 1, &consumed));
    EXPECT_EQ("11 256", Eval("return seen"));
    // A negative count acts like no touches: the action has no touch field at all.
    big.m_TouchCount = -5;
    ASSERT_EQ(qvGui::RESULT_OK, Load("function on_input(self, id, action) seen = tostring(action.touch) end"));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::DispatchInput(m_Scene, &big, 1, &consumed));
    EXPECT_EQ("nil", Eval("return seen"));
}

TEST_F(ScriptTest, a_response_callback_runs_once)
{
    ASSERT_EQ(qvGui::RESULT_OK, Load("function on_message(self) plain = (plain or 0) + 1 end"));
    // A function kept in the scene's context table, as msg.post keeps a response callback.
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Scene->m_InstanceReference);
    // RefInInstance takes no scene and stores into the current instance, so this scene's must be
    // current when the function is kept.
    qvScript::SetInstance(L);
    // The chunk returns the function, so running it leaves the function on the stack for
    // RefInInstance.
    ASSERT_EQ(0, luaL_loadstring(L, "return function(self, id, message) answered = message.value end"));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
    int reference = qvScript::RefInInstance(L);
    lua_pushnil(L);
    qvScript::SetInstance(L);

    uint8_t table[128];
    ASSERT_EQ(0, luaL_loadstring(L, "return {value = 'yes'}"));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
    uint32_t size = qvScript::CheckTable(L, table, sizeof(table), -1);
    lua_pop(L, 1);
    Posted answer(qvHashString64("answer"), table, size);
    // The word holds the reference plus 2. LUA_NOREF is -2 and so becomes 0, the value that sends
    // the message to on_message at the end of this test.
    answer.m_Message->m_UserData2 = (uint64_t)(reference + 2);

    qvTest::LogCapture log;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, answer.m_Message));
    EXPECT_EQ("yes", Eval("return tostring(answered)"));
    // The callback takes the place of on_message for this message; the two do not both run.
    EXPECT_EQ("nil", Eval("return tostring(plain)"));
    // The first dispatch used up the reference, so the same message finds no function. That is a
    // warning and not a failure, and the result stays RESULT_OK.
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, answer.m_Message));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Failed to call message response callback function, has it been deleted?"));
    // A count of one shows that the first dispatch gave no such warning.
    EXPECT_EQ(1u, log.Count("Failed to call message response callback function"));
    // Without a word the message goes to on_message.
    answer.m_Message->m_UserData2 = 0;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::DispatchMessage(m_Scene, answer.m_Message));
    EXPECT_EQ("1", Eval("return tostring(plain)"));
}

TEST_F(ScriptTest, a_damaged_serialised_table_fails_the_call_without_running_it)
{
    ASSERT_EQ(qvGui::RESULT_OK, Load("function on_message(self) ran = true end"));
    const uint8_t damaged[16] = {'H', 'D', 'T', 'B', 3, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
    // No descriptor is given, so the payload is read as a serialised table, which these bytes do
    // not form.
    Posted message(qvHashString64("bad"), damaged, sizeof(damaged));
    qvTest::LogCapture log;
    EXPECT_EQ(qvGui::RESULT_SCRIPT_ERROR, qvGui::DispatchMessage(m_Scene, message.m_Message));
    // The payload is turned into a table before the function is called, so a damaged one must fail
    // the dispatch without on_message having started.
    EXPECT_EQ("nil", Eval("return tostring(ran)"));
}

// Housekeeping ------------------------------------------------------------------------------------

static uint32_t g_CustomUpdates = 0;
// The time step from the latest call, so the test can see that UpdateScene passes its own on
// unchanged.
static float g_CustomDt = 0.0f;

static void UpdateCustom(void*, qvGui::HScene, qvGui::HNode, uint32_t custom_type, void*, float dt)
{
    // 77 is the custom type the test gives its node, so this checks that the type travels from
    // NewNode to the callback.
    EXPECT_EQ(77u, custom_type);
    ++g_CustomUpdates;
    g_CustomDt = dt;
}

TEST_F(ScriptTest, update_deletes_pending_nodes_reaps_particles_and_updates_custom_nodes)
{
    // Declared before the scene that uses its particle context, and the scene is deleted by hand
    // at the end, while the effect still exists.
    SparkEffect effect;
    qvParticle::Context* particles = effect.m_Particles;
    qvGui::NewSceneParams params = SceneParams();
    params.m_UpdateCustomNodeCallback = UpdateCustom;
    qvGui::HScene scene = NewParticleScene(effect, params);
    qvGui::SetSceneScript(scene, m_Script);
    ASSERT_EQ(qvGui::RESULT_OK, Load("function update(self) end"));

    qvGui::HNode pending = NewBox(scene);
    qvGui::HNode custom = qvGui::NewNode(scene, qvVMath::Point3(0, 0, 0), qvVMath::Vector3(1, 1, 0),
                                         qvGui::NODE_TYPE_CUSTOM, 77);
    qvGui::HNode emitter = SparkEffect::NewEmitter(scene);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(scene, emitter, 0));
    // Advances the particle system before the emitter is deleted, so the effect is still running
    // when DeleteNode is called.
    qvParticle::Update(particles, 0.2f, 0);
    qvGui::GetNode(scene, pending)->m_DeletePending = 1;
    qvGui::DeleteNode(scene, emitter);
    // Still three: a node marked as pending counts until the next update, and the deleted
    // emitter's node is kept while its effect plays.
    EXPECT_EQ(3u, qvGui::GetNodeCount(scene));

    g_CustomUpdates = 0;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::UpdateScene(scene, 0.125f));
    EXPECT_FALSE(qvGui::NodeExists(scene, pending));
    EXPECT_EQ(1u, g_CustomUpdates);
    EXPECT_EQ(0.125f, g_CustomDt);
    // The deleted emitter waits for its particles.
    EXPECT_EQ(2u, qvGui::GetNodeCount(scene));
    EXPECT_EQ(1u, qvGui::GetParticlefxCount(scene));
    // Moves the particles first and then lets UpdateScene collect what has finished. The limit of
    // 40 steps of 0.05, two seconds, ends the loop even if the effect does not.
    for (int i = 0; i < 40 && qvGui::GetParticlefxCount(scene) != 0; ++i)
    {
        qvParticle::Update(particles, 0.05f, 0);
        qvGui::UpdateScene(scene, 0.05f);
    }
    EXPECT_EQ(0u, qvGui::GetParticlefxCount(scene));
    // What remains is the custom node; the emitter went together with its effect.
    EXPECT_EQ(1u, qvGui::GetNodeCount(scene));
    EXPECT_FALSE(qvGui::NodeExists(scene, emitter));
    EXPECT_TRUE(qvGui::IsNodeValid(scene, custom));
    DeleteScene(scene);
}

// The order FinalScene keeps, as the callbacks it sets off see it.
struct FinalOrder
{
    lua_State* L;
    qvGui::HScene m_Scene;
    qvGui::HNode m_Pending;
    // What the callbacks saw, in the order they ran; the test compares the whole list.
    std::vector<std::string> m_Steps;
};

// Points at a local of the test. It must be set before FinalScene runs because both callbacks
// below dereference it.
static FinalOrder* g_Final;

static void DestroyPendingCustom(void*, qvGui::HScene, qvGui::HNode, uint32_t, void*)
{
    // The script's final function sets this global, so its value tells whether the node is
    // destroyed before or after final has run.
    lua_getglobal(g_Final->L, "final_ran");
    g_Final->m_Steps.push_back(lua_toboolean(g_Final->L, -1) ? "pending node after final" : "pending node first");
    lua_pop(g_Final->L, 1);
}

static void ReleaseInstanceData(void* data)
{
    // The data is the malloc block the test passed when it started the effect, and ownership ends
    // here.
    free(data);
    bool pending_gone = !qvGui::NodeExists(g_Final->m_Scene, g_Final->m_Pending);
    // Two means the default layout and the added one, so the layouts had not been cleared when the
    // effect was released.
    bool layouts_kept = qvGui::GetLayoutCount(g_Final->m_Scene) == 2;
    g_Final->m_Steps.push_back(std::string("instance") + (pending_gone ? ", pending gone" : "") +
                               (layouts_kept ? ", layouts kept" : ""));
}

// Does nothing; it fills the callback field so that the effect can carry user data.
static void IgnoreState(uint32_t, qvHashId, qvParticle::EmitterState, void*)
{
}

TEST_F(ScriptTest, final_runs_then_clears_nodes_particles_and_layouts)
{
    SparkEffect effect;
    // Hooks the release of an effect's user data, which is how the test sees the moment FinalScene
    // destroys the effect.
    qvParticle::SetContextUserDataRelease(effect.m_Particles, ReleaseInstanceData);
    qvGui::NewSceneParams params = SceneParams();
    params.m_DestroyCustomNodeCallback = DestroyPendingCustom;
    qvGui::HScene scene = NewParticleScene(effect, params);
    qvGui::SetSceneScript(scene, m_Script);
    qvGui::AllocateLayouts(scene, 4, 1);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayout(scene, "wide"));
    ASSERT_EQ(qvGui::RESULT_OK, Load("function final(self) final_ran = true end"));

    // A pending custom node holding a playing emitter, and an emitter that is not pending.
    qvGui::HNode pending = qvGui::NewNode(scene, qvVMath::Point3(0, 0, 0), qvVMath::Vector3(1, 1, 0),
                                          qvGui::NODE_TYPE_CUSTOM, 5);
    qvGui::HNode child = SparkEffect::NewEmitter(scene);
    // With the emitter under the pending node, deleting the parent has to take along a child whose
    // effect is still playing.
    qvGui::SetNodeParent(scene, child, pending, false);
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(scene, child, 0));
    qvGui::HNode other = SparkEffect::NewEmitter(scene);
    // The block is handed over with the effect and freed in ReleaseInstanceData, so the test does
    // not free it.
    qvParticle::EmitterStateChangedData data = {IgnoreState, malloc(8)};
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::PlayNodeParticlefx(scene, other, &data));
    qvParticle::Update(effect.m_Particles, 0.2f, 0);
    qvGui::GetNode(scene, pending)->m_DeletePending = 1;

    FinalOrder order = {L, scene, pending, {}};
    g_Final = &order;
    EXPECT_EQ(qvGui::RESULT_OK, qvGui::FinalScene(scene));
    // The steps in order: the script's final, then the pending nodes, then the remaining effects,
    // and the layouts after that. Moving any of these in FinalScene changes the recorded texts.
    EXPECT_EQ(std::vector<std::string>({"pending node after final", "instance, pending gone, layouts kept"}),
              order.m_Steps);
    // Pending nodes went at once, particles and all; the layouts went last.
    EXPECT_FALSE(qvGui::NodeExists(scene, pending));
    EXPECT_FALSE(qvGui::NodeExists(scene, child));
    // FinalScene stops this emitter's effect but keeps its node, which was not pending; the effect
    // count below is still zero.
    EXPECT_TRUE(qvGui::IsNodeValid(scene, other));
    EXPECT_EQ(0u, qvGui::GetParticlefxCount(scene));
    // Back to the default layout alone, from two.
    EXPECT_EQ(1u, qvGui::GetLayoutCount(scene));
    DeleteScene(scene);
    // Cleared after the scene is deleted, since its pointer refers to a local that is about to go
    // out of scope.
    g_Final = 0;
}
