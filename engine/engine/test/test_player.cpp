// The real executable: the test player is qvengine with a native extension that prints every log
// line on standard output and, on request, posts an exit after some frames.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qvtest/display.h>
#include <qvtest/files.h>
#include <qvtest/net.h>
#include <qvtest/process.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) would rename its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
    struct PlayerRun
    {
        int         m_Status;
        std::string m_Log;
    };

    // Headless: an empty display name keeps the graphics device on its null adapter.
    const std::vector<std::string> HEADLESS = {"DISPLAY="};

    // Runs the player to its end in the working directory given, with the arguments given.
    PlayerRun RunPlayer(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& player = ENGINE_TEST_PLAYER,
                        const std::vector<std::string>& display_env = HEADLESS)
    {
        std::vector<std::string> argv = {player};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string data = qvTest::MakeTestDir("data");
        std::vector<std::string> env = {"ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + data};
        env.insert(env.end(), display_env.begin(), display_env.end());
        qvTest::Process process(argv, env, cwd);
        EXPECT_TRUE(process.Started());
        PlayerRun run;
        run.m_Status = process.Wait(120000);
        run.m_Log = process.Output();
        return run;
    }

    std::string EmptyGame()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/empty";
    }

    std::string ScriptedProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/scripted/game.projectc";
    }

    size_t Count(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    const std::vector<std::string> EXIT_WITH_3 = {"--config=test.exit_after_frames=3", "--config=test.exit_code=3"};

    std::vector<std::string> With(std::vector<std::string> args, const std::string& last)
    {
        args.push_back(last);
        return args;
    }
}

TEST(Player, without_a_project_anywhere_it_ends_with_1_and_says_so)
{
    std::string cwd = qvTest::MakeTestDir("cwd");
    PlayerRun run = RunPlayer({}, cwd);
    EXPECT_EQ(run.m_Status, 1);
    EXPECT_NE(run.m_Log.find("FATAL:ENGINE: Unable to load project\n"), std::string::npos) << run.m_Log;
}

TEST(Player, a_bad_project_file_or_a_failed_start_up_step_ends_with_1_after_its_fatal_line)
{
    std::string cwd = qvTest::MakeTestDir("cwd");
    qvTest::WriteFile(cwd + "/broken.projectc", std::string("[bootstrap\n"));
    struct Case
    {
        std::vector<std::string> m_Args;
        std::string              m_Line;
    };
    const Case cases[] = {
        {{"broken.projectc"}, "FATAL:ENGINE: Unable to load project file: 'broken.projectc' (-3)\n"},
        {{"--config=test.fail_app_init=1", EmptyGame() + "/game.projectc"}, "FATAL:ENGINE: Failed to initialize extensions (-1)\n"},
        {{"--config=bootstrap.main_collection=/main/none.collectionc", EmptyGame() + "/game.projectc"},
         "/main/none.collectionc"},
    };
    for (const Case& c : cases)
    {
        PlayerRun run = RunPlayer(c.m_Args, cwd);
        EXPECT_EQ(run.m_Status, 1) << run.m_Log;
        EXPECT_NE(run.m_Log.find(c.m_Line), std::string::npos) << run.m_Log;
    }
}

TEST(Player, an_exit_message_ends_the_process_with_its_code_after_a_clean_teardown)
{
    std::string cwd = qvTest::MakeTestDir("cwd");
    PlayerRun run = RunPlayer(With(EXIT_WITH_3, EmptyGame() + "/game.projectc"), cwd);
    EXPECT_EQ(run.m_Status, 3) << run.m_Log;
    EXPECT_NE(run.m_Log.find("INFO:ENGINE: Orvane Engine 1.3.0 ("), std::string::npos) << run.m_Log;
    EXPECT_EQ(run.m_Log.find("Leaked resources"), std::string::npos) << run.m_Log;
}

// ---- What a person running the plain player sees ----------------------------------------

namespace
{
    struct ConsoleRun
    {
        int         m_Status;
        std::string m_Stdout;
        std::string m_Stderr;
    };

    // qvengine itself, without the test extension: with debug mode off no listener prints its log.
    ConsoleRun RunPlainPlayer(const std::vector<std::string>& args, const std::string& cwd, int timeout_ms = 120000,
                              bool without_file_privileges = false)
    {
        std::vector<std::string> argv;
        // As root every file is readable: the capabilities that pass over permission bits go.
        if (without_file_privileges && geteuid() == 0)
            argv = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
        argv.push_back(ENGINE_PLAYER);
        argv.insert(argv.end(), args.begin(), args.end());
        std::string errors = qvTest::MakeTestDir("stderr") + "/stderr.txt";
        qvTest::Process process(argv, {"DISPLAY=", "ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + qvTest::MakeTestDir("data")},
                                cwd, errors);
        EXPECT_TRUE(process.Started());
        ConsoleRun run;
        run.m_Status = process.Wait(timeout_ms);
        process.Kill();
        run.m_Stdout = process.Output();
        run.m_Stderr = qvTest::ReadText(errors);
        return run;
    }
}

TEST(Player, a_start_up_that_fails_tells_standard_error_why)
{
    std::string cwd = qvTest::MakeTestDir("cwd");
    qvTest::WriteFile(cwd + "/unreadable.projectc", std::string("[project]\ntitle = Unreadable\n"));
    ASSERT_EQ(chmod((cwd + "/unreadable.projectc").c_str(), 0), 0);
    std::string refused = "http://127.0.0.1:" + std::to_string(qvTest::ClosedPort()) + "/game.projectc";
    qvTest::Peer mute;
    qvTest::StartPythonPeer(&mute, {"mute"});
    std::string silent = "http://127.0.0.1:" + std::to_string(mute.m_Port) + "/game.projectc";
    // The project comes, its resources never do.
    qvTest::Peer stalling;
    qvTest::StartProcess(&stalling, {"/usr/bin/python3", "-u", ENGINE_TEST_FIXTURES_DIR "/stalling_http_server.py",
                                     EmptyGame(), "game.projectc"});
    std::string stalled = "http://127.0.0.1:" + std::to_string(stalling.m_Port) + "/game.projectc";
    struct Case
    {
        std::vector<std::string> m_Args;
        bool                     m_WithoutFilePrivileges;
        std::vector<std::string> m_Lines;
    };
    const Case cases[] = {
        {{"missing/game.projectc"}, false,
         {"ERROR:QVLIB: Unable to load config file 'missing/game.projectc': No such file or directory\n",
          "FATAL:ENGINE: Unable to load project file: 'missing/game.projectc' (-1)\n"}},
        {{"unreadable.projectc"}, true,
         {"ERROR:QVLIB: Unable to load config file 'unreadable.projectc': Permission denied\n",
          "FATAL:ENGINE: Unable to load project file: 'unreadable.projectc' (-1)\n"}},
        {{refused}, false,
         {"ERROR:QVLIB: Unable to load config file '" + refused + "': SOCKET_ERROR (CONNREFUSED)\n",
          "FATAL:ENGINE: Unable to load project file: '" + refused + "' (-1)\n"}},
        // A server that accepts and never answers: the fetch gives up after the time-out.
        {{"--config=network.http_timeout=1", silent}, false,
         {"ERROR:QVLIB: Unable to load config file '" + silent + "': no answer within 1.0 s\n",
          "FATAL:ENGINE: Unable to load project file: '" + silent + "' (-1)\n"}},
        {{"--config=network.http_timeout=1", stalled}, false,
         {"ERROR:RESOURCE: Unable to load /input/game.input_bindingc over http: no answer within 1.0 s\n",
          "ERROR:ENGINE: Unable to load bootstrap data.\n"}},
        // A step that fails with a warning alone shows that warning.
        {{"--config=bootstrap.main_collection=/main/none.collectionc", EmptyGame() + "/game.projectc"}, false,
         {"WARNING:RESOURCE: Resource not found: /main/none.collectionc\n"}},
    };
    for (const Case& c : cases)
    {
        std::string name = c.m_Args.back();
        ConsoleRun run = RunPlainPlayer(c.m_Args, cwd, 30000, c.m_WithoutFilePrivileges);
        EXPECT_EQ(run.m_Status, 1) << name << "\n" << run.m_Stderr;
        EXPECT_EQ(run.m_Stdout, "") << name;
        for (const std::string& line : c.m_Lines)
            EXPECT_NE(run.m_Stderr.find(line), std::string::npos) << name << ": " << line << "\n" << run.m_Stderr;
        // The lines that lead to the failure, not the whole log.
        EXPECT_EQ(run.m_Stderr.find("INFO:"), std::string::npos) << name << "\n" << run.m_Stderr;
    }
}

TEST(Player, a_normal_run_keeps_standard_error_quiet_even_after_errors_at_start_up)
{
    // An update order naming a component type nobody registered is an error, not a failure.
    ConsoleRun run = RunPlainPlayer({"--config=gameobject.update_order=spritec,nosuchc", "--config=test.code=0",
                                     ScriptedProject()},
                                    qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Stderr;
    EXPECT_EQ(run.m_Stderr, "");
}

TEST(Player, the_project_and_its_resources_come_over_http)
{
    qvTest::Peer server;
    qvTest::StartFileServer(&server, EmptyGame());
    std::string url = "http://127.0.0.1:" + std::to_string(server.m_Port);
    PlayerRun run = RunPlayer(With(EXIT_WITH_3, url + "/game.projectc"), qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 3) << run.m_Log;
    EXPECT_NE(run.m_Log.find("INFO:ENGINE: Loading data from: " + url + "\n"), std::string::npos) << run.m_Log;
}

TEST(Player, an_https_project_is_verified_against_ssl_keys_beside_the_executable)
{
    std::string ca = qvTest::MakeTestCA("player_https");
    qvTest::Peer server;
    qvTest::StartProcess(&server, {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", ca + "/server.pem",
                                   "-key", ca + "/server.key", "-WWW"},
                         "", EmptyGame());
    std::string project = "https://localhost:" + std::to_string(server.m_Port) + "/game.projectc";

    // The player's resources folder is the executable's own: a hard link in a folder with the
    // bundle beside it.
    struct Case
    {
        std::string m_Bundle;
        int         m_Status;
        std::string m_Line;
    };
    const Case cases[] = {
        {ca + "/ca.pem", 3, "INFO:ENGINE: SSL verification enabled\n"},
        // A bundle without the server's authority: the fetch is refused, and the project with it.
        {ca + "/other_ca.pem", 1, "FATAL:ENGINE: Unable to load project file: '" + project + "' (-1)\n"},
    };
    for (const Case& c : cases)
    {
        std::string dir = qvTest::MakeTestDir("player");
        std::string player = dir + "/qvengine";
        ASSERT_EQ(link(ENGINE_TEST_PLAYER, player.c_str()), 0);
        qvTest::WriteFile(dir + "/ssl_keys.pem", qvTest::ReadFile(c.m_Bundle));
        PlayerRun run = RunPlayer(With(EXIT_WITH_3, project), dir, player);
        EXPECT_EQ(run.m_Status, c.m_Status) << run.m_Log;
        EXPECT_NE(run.m_Log.find(c.m_Line), std::string::npos) << run.m_Log;
    }
    qvTest::RemoveTree(ca);
}

TEST(Player, with_a_display_the_game_runs_in_a_real_window)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    // Mesa's software driver, unloaded by the time the process ends, leaves allocations that
    // LeakSanitizer can no longer attribute; the teardown's own leaks are checked headless.
    PlayerRun run = RunPlayer(With(With(EXIT_WITH_3, "--config=display.display_device_info=1"), EmptyGame() + "/game.projectc"),
                              qvTest::MakeTestDir("cwd"), ENGINE_TEST_PLAYER, {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run.m_Status, 3) << run.m_Log;
    EXPECT_NE(run.m_Log.find("INFO:GRAPHICS: Device: OpenGL\n"), std::string::npos) << run.m_Log;
}

// ---- A scripted game ----------------------------------------------------------------------

TEST(Player, a_script_prints_to_the_log_and_its_exit_message_gives_the_status)
{
    PlayerRun run = RunPlayer({"--config=test.code=3", ScriptedProject()}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 3) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: script says hello\n"), std::string::npos) << run.m_Log;
}

TEST(Player, command_line_settings_reach_the_script)
{
    PlayerRun run = RunPlayer({"--config=test.mode=config", "--config=display.width=1280", ScriptedProject()},
                              qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: display.width 1280\n"), std::string::npos) << run.m_Log;
}

TEST(Player, an_update_frequency_of_0_gives_the_script_1_hz_steps)
{
    PlayerRun run = RunPlayer({"--config=test.mode=frequency", ScriptedProject()}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: dt 1.000\n"), std::string::npos) << run.m_Log;
}

TEST(Player, a_reboot_starts_a_second_engine_in_the_same_process_with_the_new_arguments)
{
    // A local project, and one over http: the second engine fetches it again through the HTTP
    // connection pool the first one's teardown reopened.
    qvTest::Peer server;
    qvTest::StartFileServer(&server, std::string(ENGINE_TEST_GAMES_DIR) + "/scripted");
    const std::string projects[] = {
        ScriptedProject(),
        "http://127.0.0.1:" + std::to_string(server.m_Port) + "/game.projectc",
    };
    for (const std::string& project : projects)
    {
        PlayerRun run = RunPlayer({"--config=test.mode=reboot", "--config=test.project=" + project, project},
                                  qvTest::MakeTestDir("cwd"));
        EXPECT_EQ(run.m_Status, 7) << run.m_Log;
        // The save folder keeps the count across the two engines; the second sees only the
        // reboot's arguments.
        size_t first = run.m_Log.find("DEBUG:SCRIPT: boot 1 marker none\n");
        size_t second = run.m_Log.find("DEBUG:SCRIPT: boot 2 marker second\n");
        ASSERT_NE(first, std::string::npos) << run.m_Log;
        ASSERT_NE(second, std::string::npos) << run.m_Log;
        EXPECT_LT(first, second);
        EXPECT_EQ(Count(run.m_Log, "INFO:ENGINE: Orvane Engine"), 2u) << run.m_Log;
    }
}

TEST(Player, a_rebooted_engine_appends_to_the_log_file_and_a_new_process_starts_it_afresh)
{
    std::string logs = qvTest::MakeTestDir("logs");
    std::string project = ScriptedProject();
    const std::vector<std::string> args = {"--config=test.mode=reboot", "--config=test.project=" + project,
                                           "--config=project.write_log=1", "--config=project.log_dir=" + logs, project};
    // Twice: each process begins the file again, each reboot within one keeps what came before.
    for (int run_index = 0; run_index < 2; ++run_index)
    {
        PlayerRun run = RunPlayer(args, qvTest::MakeTestDir("cwd"));
        ASSERT_EQ(run.m_Status, 7) << run.m_Log;
        std::string log = qvTest::ReadText(logs + "/log.txt");
        size_t first = log.find("DEBUG:SCRIPT: boot 1 marker none\n");
        size_t second = log.find("DEBUG:SCRIPT: boot 2 marker second\n");
        ASSERT_NE(first, std::string::npos) << log;
        ASSERT_NE(second, std::string::npos) << log;
        EXPECT_LT(first, second);
        EXPECT_EQ(Count(log, "INFO:QVLIB: Writing log to: " + logs + "/log.txt\n"), 2u) << log;
        EXPECT_EQ(Count(log, "boot 1 marker"), 1u) << log;
    }
}

TEST(Player, game_time_keeps_to_the_wall_clock_whether_or_not_the_flip_waits_for_the_display)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    struct Case
    {
        const char*              m_Name;
        std::vector<std::string> m_Settings;
        std::vector<std::string> m_Env;
    };
    const Case cases[] = {
        // The null adapter's flip returns at once.
        {"headless", {}, HEADLESS},
        // Mesa under Xvfb ignores the swap interval.
        {"Xvfb", {}, {"ASAN_OPTIONS=detect_leaks=0"}},
        // Vsync off without a frequency: as fast as frames go, each dt the time it took.
        {"variable dt", {"--config=display.vsync=0"}, HEADLESS},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.m_Settings;
        args.push_back("--config=test.mode=pace");
        args.push_back(ScriptedProject());
        PlayerRun run = RunPlayer(args, qvTest::MakeTestDir("cwd"), ENGINE_TEST_PLAYER, c.m_Env);
        ASSERT_EQ(run.m_Status, 0) << c.m_Name << "\n" << run.m_Log;
        size_t at = run.m_Log.find("DEBUG:SCRIPT: 60 frames: ");
        ASSERT_NE(at, std::string::npos) << c.m_Name << "\n" << run.m_Log;
        double game_time = 0.0;
        double wall_time = 0.0;
        ASSERT_EQ(sscanf(run.m_Log.c_str() + at, "DEBUG:SCRIPT: 60 frames: %lf s of game time in %lf s", &game_time,
                         &wall_time),
                  2)
            << c.m_Name;
        if (c.m_Settings.empty())
            EXPECT_NEAR(game_time, 1.0, 0.001) << c.m_Name;
        // Frames may take longer than their step on a busy machine, never shorter.
        EXPECT_GE(wall_time, 0.9 * game_time) << c.m_Name;
        EXPECT_LE(wall_time, 3.0 * game_time) << c.m_Name;
    }
}

// ---- Input from the display ----------------------------------------------------------------

namespace
{
    // Another client of the test display, sending input through XTest as a person at the
    // keyboard and mouse would.
    struct XTestInput
    {
        XTestInput() : m_Display(XOpenDisplay(nullptr)) { EXPECT_NE(m_Display, nullptr); }
        ~XTestInput()
        {
            if (m_Display)
                XCloseDisplay(m_Display);
        }
        void MoveTo(int x, int y)
        {
            XTestFakeMotionEvent(m_Display, 0, x, y, CurrentTime);
            XSync(m_Display, False);
        }
        // Press, wait, release: each event leaves at once.
        void Tap(bool key, int hold_ms)
        {
            for (bool press : {true, false})
            {
                if (key)
                    XTestFakeKeyEvent(m_Display, XKeysymToKeycode(m_Display, XK_space), press, CurrentTime);
                else
                    XTestFakeButtonEvent(m_Display, 1, press, CurrentTime);
                XSync(m_Display, False);
                if (press)
                    usleep(hold_ms * 1000);
            }
        }
        Display* m_Display;
    };
}

TEST(Player, a_key_or_a_click_tapped_between_two_frames_is_pressed_in_one_and_released_in_the_next)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    // Frames of 250 ms, paced in software: a 12 ms tap sent just after an update's line lands
    // wholly between two reads of the devices.
    std::vector<std::string> argv = {ENGINE_TEST_PLAYER, "--config=test.mode=taps", "--config=display.vsync=0",
                                     "--config=display.update_frequency=4", ScriptedProject()};
    qvTest::Process player(argv, {"ALSOFT_DRIVERS=null", "XDG_DATA_HOME=" + qvTest::MakeTestDir("data"),
                                  "ASAN_OPTIONS=detect_leaks=0"},
                           qvTest::MakeTestDir("cwd"));
    ASSERT_TRUE(player.Started());
    XTestInput input;
    // The window sits at the screen's corner; buttons go to the window under the pointer.
    input.MoveTo(100, 100);
    struct Case
    {
        bool        m_Key;
        const char* m_Action;
        const char* m_AfterUpdate;
    };
    const Case cases[] = {
        {true, "jump", "DEBUG:SCRIPT: update 3\n"},
        {false, "click", "DEBUG:SCRIPT: update 8\n"},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(player.WaitForLine(c.m_AfterUpdate, 60000), "") << player.Output();
        input.Tap(c.m_Key, 12);
        std::string pressed = player.WaitForLine(std::string(c.m_Action) + " pressed in frame ", 5000);
        std::string released = player.WaitForLine(std::string(c.m_Action) + " released in frame ", 5000);
        ASSERT_NE(pressed, "") << player.Output();
        ASSERT_NE(released, "") << player.Output();
        int pressed_frame = atoi(pressed.c_str() + pressed.rfind(' ') + 1);
        int released_frame = atoi(released.c_str() + released.rfind(' ') + 1);
        EXPECT_EQ(released_frame, pressed_frame + 1) << player.Output();
    }
    EXPECT_EQ(player.Wait(30000), 0) << player.Output();
}

// ---- The sample game ----------------------------------------------------------------------

TEST(Player, the_sample_game_greets_counts_its_frames_and_its_crate_lands_on_the_floor)
{
    PlayerRun run = RunPlayer({ENGINE_TEST_SAMPLE_PROJECT}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: Hello from Orvane "), std::string::npos) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: Counted 5 frames of 0.0167 s, exiting\n"), std::string::npos) << run.m_Log;
    // Dropped from one unit above the floor, it lands within the five frames.
    EXPECT_NE(run.m_Log.find("landed on /floor in frame "), std::string::npos) << run.m_Log;
}
