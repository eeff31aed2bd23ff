// The "@system" messages and the run loop: exit codes, reboots with their arguments, the
// messages that only log, and payloads the engine refuses.

#include <string.h>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "engine/proto/engine_system_qdf.h"
#include "gameobject/proto/lua_module_qdf.h"
#include "script/proto/system_qdf.h"

#include "engine_private.h"
#include "engine_test_util.h"

using namespace qvEngineTest;

namespace
{
    void PostExit(int32_t code)
    {
        qvSystemQDF::Exit exit;
        exit.m_Code = code;
        PostSystemMessage(qvSystemQDF::Exit::m_QDFDescriptor, &exit, sizeof(exit));
    }

    // The record in the offset form posted messages use: each present string's offset from the
    // record's start, 0 for an absent one.
    void PostReboot(const std::vector<const char*>& args)
    {
        // Zeroed so that a field left alone reads as offset 0, and aligned so that the bytes can
        // be used as a Reboot record. The record and the strings together must fit in the 512
        // bytes.
        alignas(16) uint8_t buffer[512] = {};
        qvSystemQDF::Reboot* reboot = (qvSystemQDF::Reboot*)buffer;
        // Indexed by the argument's position, so args may hold at most six entries. A null entry
        // keeps its place: in {"a", nullptr, "c"} the "c" still goes to m_Arg3.
        const char** fields[] = {&reboot->m_Arg1, &reboot->m_Arg2, &reboot->m_Arg3,
                                 &reboot->m_Arg4, &reboot->m_Arg5, &reboot->m_Arg6};
        // Strings are packed behind the record, each with its terminator. With S for the record
        // size, {"first", "x"} gets the offsets S and S + 6, and the payload ends at S + 8.
        uint32_t size = sizeof(qvSystemQDF::Reboot);
        for (size_t i = 0; i < args.size(); ++i)
        {
            if (!args[i])
                continue;
            *fields[i] = (const char*)(uintptr_t)size;
            memcpy(buffer + size, args[i], strlen(args[i]) + 1);
            size += (uint32_t)strlen(args[i]) + 1;
        }
        PostSystemMessage(qvSystemQDF::Reboot::m_QDFDescriptor, buffer, size);
    }

    // Runs the messages the poster sends in the first frame; the run result afterwards.
    struct Outcome
    {
        int32_t                  m_Update;
        int32_t                  m_Action;
        int32_t                  m_ExitCode;
        // Own copies, since the array from EngineGetResult is freed before the outcome is
        // returned.
        std::vector<std::string> m_Argv;
    };

    // Creates an engine on the probe project, makes one EngineUpdate call with the poster run from
    // inside it, reads the result and destroys the engine. If the engine does not start, the
    // failure is recorded and a zeroed outcome returned.
    Outcome RunFirstFrame(const std::function<void()>& poster)
    {
        Outcome outcome = {};
        UpdateDts().clear();
        qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
        // ASSERT_NE cannot be used here because it returns without a value; the check below leaves
        // the function instead.
        EXPECT_NE(engine, nullptr);
        if (!engine)
            return outcome;
        // The callback holds poster by reference, so it may run only while this call lasts; the
        // next call installs its own before its engine updates.
        g_OnUpdate = [&](uint32_t update) {
            if (update == 0)
                poster();
        };
        outcome.m_Update = qvEngine::EngineUpdate(engine);
        int32_t argc = 0;
        char** argv = 0;
        qvEngine::EngineGetResult(engine, &outcome.m_Action, &outcome.m_ExitCode, &argc, &argv);
        for (int32_t i = 0; i < argc; ++i)
            outcome.m_Argv.push_back(argv[i]);
        qvEngine::FreeArguments(argc, argv);
        qvEngine::EngineDestroy(engine);
        return outcome;
    }
}

class SystemMessages : public EngineTest
{
};

// The exit is posted from inside the update and already ends that same EngineUpdate call. With 3
// and 7 posted in one frame the code that remains is 7, so the first exit does not keep the second
// from being handled.
TEST_F(SystemMessages, exit_ends_the_frame_with_its_code_and_the_later_of_two_wins)
{
    Outcome outcome = RunFirstFrame([] { PostExit(3); });
    EXPECT_EQ(outcome.m_Update, qvEngine::RESULT_EXIT);
    EXPECT_EQ(outcome.m_Action, qvEngine::RESULT_EXIT);
    EXPECT_EQ(outcome.m_ExitCode, 3);

    outcome = RunFirstFrame([] { PostExit(3); PostExit(7); });
    EXPECT_EQ(outcome.m_ExitCode, 7);
}

// An exit does not close the frame to further messages: the reboot replaces the pending result.
// argv starts with the program name, which PostReboot did not send, followed by the one argument
// posted.
TEST_F(SystemMessages, a_reboot_after_an_exit_in_the_same_frame_wins)
{
    Outcome outcome = RunFirstFrame([] { PostExit(4); PostReboot({"a"}); });
    EXPECT_EQ(outcome.m_Update, qvEngine::RESULT_REBOOT);
    EXPECT_EQ(outcome.m_Action, qvEngine::RESULT_REBOOT);
    EXPECT_EQ(outcome.m_Argv, (std::vector<std::string>{"qvengine", "a"}));
}

TEST_F(SystemMessages, reboot_arguments_stop_at_the_first_absent_or_empty_string)
{
    struct Case
    {
        std::vector<const char*> m_Args;
        std::vector<std::string> m_Expected;
    };
    // The third and fourth rows both post a "c" in m_Arg3 that must not reach argv, because m_Arg2
    // ends the list. The last row fills all six fields, so there is no absent one to end it.
    const Case cases[] = {
        {{}, {"qvengine"}},
        {{"game.projectc"}, {"qvengine", "game.projectc"}},
        {{"a", "", "c"}, {"qvengine", "a"}},
        {{"a", nullptr, "c"}, {"qvengine", "a"}},
        {{"1", "2", "3", "4", "5", "6"}, {"qvengine", "1", "2", "3", "4", "5", "6"}},
    };
    for (const Case& c : cases)
    {
        Outcome outcome = RunFirstFrame([&] { PostReboot(c.m_Args); });
        EXPECT_EQ(outcome.m_Action, qvEngine::RESULT_REBOOT);
        EXPECT_EQ(outcome.m_Argv, c.m_Expected);
    }
    // A second request in the same frame replaces the first one's arguments.
    Outcome outcome = RunFirstFrame([] { PostReboot({"first", "x"}); PostReboot({"second"}); });
    EXPECT_EQ(outcome.m_Argv, (std::vector<std::string>{"qvengine", "second"}));
}

namespace
{
    std::vector<std::vector<std::string>> g_Created;

    // Fits the m_EngineCreate slot of the run loop. The arguments are copied before the real
    // EngineCreate is called, so a creation that fails is recorded as well.
    qvEngine::HEngine RecordingCreate(int argc, char** argv)
    {
        g_Created.push_back(std::vector<std::string>(argv, argv + argc));
        return qvEngine::EngineCreate(argc, argv);
    }
}

TEST_F(SystemMessages, the_run_loop_reboots_into_a_second_engine_and_ends_with_its_exit_code)
{
    g_Created.clear();
    std::string project = GameProject("probe");
    // Once per engine: the first asks for a reboot, the second for an exit.
    size_t posted_for = 0;
    // In the first update g_Created has one entry and posted_for is 0, so the reboot is posted and
    // posted_for becomes 1; further updates of that engine return early. With the second engine
    // the size is 2, and the exit is posted.
    g_OnUpdate = [&](uint32_t) {
        if (posted_for == g_Created.size())
            return;
        posted_for = g_Created.size();
        if (posted_for == 1)
            PostReboot({"--config=display.width=200", project.c_str()});
        else
            PostExit(5);
    };
    // params takes its pointers from this object, so it has to live until RunLoop returns.
    Arguments arguments({project});
    qvEngine::RunLoopParams params;
    params.m_Argc = arguments.Argc();
    params.m_Argv = arguments.Argv();
    params.m_EngineCreate = RecordingCreate;
    params.m_EngineDestroy = qvEngine::EngineDestroy;
    params.m_EngineUpdate = qvEngine::EngineUpdate;
    params.m_EngineGetResult = qvEngine::EngineGetResult;
    EXPECT_EQ(qvEngine::RunLoop(&params), 5);
    ASSERT_EQ(g_Created.size(), 2u);
    EXPECT_EQ(g_Created[1], (std::vector<std::string>{"qvengine", "--config=display.width=200", project}));
}

// The loop has to answer 1 for a failed start and not 0, the code a closed window gives, so that a
// caller can tell the two apart.
TEST_F(SystemMessages, an_engine_that_does_not_start_ends_the_run_loop_with_exit_code_1)
{
    Arguments arguments({GameDir("probe") + "/missing.projectc"});
    qvEngine::RunLoopParams params;
    params.m_Argc = arguments.Argc();
    params.m_Argv = arguments.Argv();
    params.m_EngineCreate = qvEngine::EngineCreate;
    params.m_EngineDestroy = qvEngine::EngineDestroy;
    params.m_EngineUpdate = qvEngine::EngineUpdate;
    params.m_EngineGetResult = qvEngine::EngineGetResult;
    EXPECT_EQ(qvEngine::RunLoop(&params), 1);
}

TEST_F(SystemMessages, a_closed_window_ends_the_loop_with_0_after_the_frame_and_runs_no_further_frame)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    RequestWindowClose();
    // The close callback only clears m_Alive: the window stays open until the teardown, and the
    // next update runs no frame.
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_EXIT);
    // Counted after the closing frame, so an equal size after the next call shows that it ran no
    // update.
    size_t updates = UpdateDts().size();
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_EXIT);
    EXPECT_EQ(UpdateDts().size(), updates);
    int32_t exit_code = -1;
    qvEngine::EngineGetResult(engine, 0, &exit_code, 0, 0);
    EXPECT_EQ(exit_code, 0);
    qvEngine::EngineDestroy(engine);
}

// The close and the exit both end the frame with RESULT_EXIT, so only the code tells them apart: 9
// from the message, 0 from the window.
TEST_F(SystemMessages, an_exit_in_the_frame_the_window_closes_keeps_its_code)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    g_OnUpdate = [](uint32_t) {
        RequestWindowClose();
        PostExit(9);
    };
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_EXIT);
    int32_t exit_code = 0;
    qvEngine::EngineGetResult(engine, 0, &exit_code, 0, 0);
    EXPECT_EQ(exit_code, 9);
    qvEngine::EngineDestroy(engine);
}

// The messages all go out in one frame, so each must be dropped without keeping the later ones
// from being handled.
TEST_F(SystemMessages, messages_the_engine_cannot_act_on_are_logged_and_dropped)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    qvTest::LogCapture log;
    g_OnUpdate = [](uint32_t update) {
        if (update != 0)
            return;
        uint32_t raw = 1;
        PostSystemMessage(0, &raw, sizeof(raw));
        // A descriptor the engine has no handler for.
        qvQDF::Descriptor* other = qvQDF::GetDescriptor("lua_source");
        // On failure this returns from the callback only, so the messages below would not be
        // posted and the log checks would fail as well.
        ASSERT_NE(other, nullptr);
        alignas(16) uint8_t record[64] = {};
        PostSystemMessage(other, record, other->m_Size);
        // Shorter than the record, and a string offset past the payload's end.
        PostSystemMessage(qvSystemQDF::Exit::m_QDFDescriptor, record, 2);
        qvSystemQDF::Reboot* reboot = (qvSystemQDF::Reboot*)record;
        // Only the record itself is sent, at most the 64 bytes of the buffer, so offset 4000
        // cannot lie within the payload.
        reboot->m_Arg1 = (const char*)(uintptr_t)4000;
        PostSystemMessage(qvSystemQDF::Reboot::m_QDFDescriptor, record, sizeof(qvSystemQDF::Reboot));
        // The recorder of this build never starts.
        PostSystemMessage(qvSystemQDF::StopRecord::m_QDFDescriptor, record, 1);
        // Clears the offset 4000, so that StartRecord gets a record of zeros and fails in the
        // recorder, not as malformed.
        memset(record, 0, sizeof(record));
        PostSystemMessage(qvSystemQDF::StartRecord::m_QDFDescriptor, record, sizeof(qvSystemQDF::StartRecord));
        PostSystemMessage(qvSystemQDF::StopRecord::m_QDFDescriptor, record, 1);
        PostSystemMessage(qvSystemQDF::ToggleProfile::m_QDFDescriptor, record, 1);
    };
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Only system messages can be sent to the '@system' socket. Message sent from: :<unknown>#<unknown>"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Unknown system message 'lua_source' sent to socket '@system' from :<unknown>#<unknown>."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Malformed system message 'exit' sent to socket '@system' from :<unknown>#<unknown>."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Malformed system message 'reboot' sent to socket '@system' from :<unknown>#<unknown>."));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unable to start recording (-3)"));
    // One from the stop before the failed start and one from the stop after it: the failed start
    // leaves no recording behind.
    EXPECT_EQ(log.Count("No recording in progress"), 2u);
    // Nothing of it stopped the engine.
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    qvEngine::EngineDestroy(engine);
}

// The recorded updates tell the states apart: one from the frame that posts HideApp, still one
// after the iconified frame, two after the restore.
TEST_F(SystemMessages, hide_app_iconifies_the_window_and_the_engine_idles_until_it_is_restored)
{
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    g_OnUpdate = [](uint32_t update) {
        if (update == 0)
            PostSystemMessage(qvEngineQDF::HideApp::m_QDFDescriptor, "", 1);
    };
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    EXPECT_EQ(UpdateDts().size(), 1u);
    // Iconified: the frames poll and sleep; no update runs.
    Events().clear();
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    EXPECT_EQ(UpdateDts().size(), 1u);
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "graphics.Flip"), 0);
    SetWindowIconified(false);
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    ASSERT_EQ(UpdateDts().size(), 2u);
    // An ordinary step of one sixtieth of a second: the time spent iconified is not made up for.
    EXPECT_FLOAT_EQ(UpdateDts()[1], 1.0f / 60.0f);
    // Iconify, then restore: the extension events 2 and 3.
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "extension.Event3"), 1);
    qvEngine::EngineDestroy(engine);
}

namespace
{
    // A run_script record in offset form: the module's source and file name after the record.
    void PostRunScript(const char* code, const char* filename)
    {
        alignas(16) uint8_t buffer[1024] = {};
        qvEngineQDF::RunScript* run = (qvEngineQDF::RunScript*)buffer;
        // With S for the record size, "print('module ran')" puts 19 source bytes at S, and
        // "/test/run_script.lua" with its terminator puts 21 bytes at S + 19, so the payload ends
        // at S + 40.
        uint32_t size = sizeof(qvEngineQDF::RunScript);
        qvScriptQDF::LuaSource& source = run->m_Module.m_Source;
        source.m_Script.m_Data = (uint8_t*)(uintptr_t)size;
        // The source is a counted array and is copied without a terminator; the file name is a
        // plain string and needs its own.
        source.m_Script.m_Count = (uint32_t)strlen(code);
        memcpy(buffer + size, code, strlen(code));
        size += (uint32_t)strlen(code);
        source.m_Filename = (const char*)(uintptr_t)size;
        memcpy(buffer + size, filename, strlen(filename) + 1);
        size += (uint32_t)strlen(filename) + 1;
        PostSystemMessage(qvEngineQDF::RunScript::m_QDFDescriptor, buffer, size);
    }
}

// With default settings the module runs three times, once per Lua context; with
// script.shared_state=1 there is one shared context, so it runs once.
TEST_F(SystemMessages, run_script_runs_the_module_in_every_lua_context)
{
    struct Case
    {
        std::vector<std::string> m_Settings;
        uint32_t                 m_Runs;
    };
    const Case cases[] = {
        {{}, 3},
        {{"--config=script.shared_state=1"}, 1},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.m_Settings;
        args.push_back(GameProject("probe"));
        qvEngine::HEngine engine = CreateEngine(args);
        ASSERT_NE(engine, nullptr);
        qvTest::LogCapture log;
        UpdateDts().clear();
        g_OnUpdate = [](uint32_t update) {
            if (update == 0)
                PostRunScript("print('module ran')", "/test/run_script.lua");
        };
        EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
        EXPECT_EQ(log.Count("module ran"), c.m_Runs) << log.All();
        // A module that does not load is the loader's to report; the engine runs on.
        log.Clear();
        g_OnUpdate = [](uint32_t update) {
            if (update == 1)
                PostRunScript("this is not lua", "/test/broken.lua");
        };
        // This update posts the broken module; the one after it shows that the engine still runs.
        EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
        EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
        qvEngine::EngineDestroy(engine);
    }
}
