// The real executable: the test player is qvengine with a native extension that prints every log
// line on standard output and, on request, posts an exit after some frames.

#include <unistd.h>

#include <gtest/gtest.h>

#include <qvtest/display.h>
#include <qvtest/files.h>
#include <qvtest/net.h>
#include <qvtest/process.h>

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

TEST(Player, a_script_nesting_calls_past_the_c_stack_gets_lua_errors_and_the_game_runs_on)
{
    PlayerRun run = RunPlayer({"--config=test.mode=nesting", ScriptedProject()}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 5) << run.m_Log.substr(0, 4000);
    for (const char* form : {"gsub: ", "resume: "})
    {
        size_t line = run.m_Log.find(std::string("DEBUG:SCRIPT: ") + form);
        ASSERT_NE(line, std::string::npos) << form << run.m_Log.substr(0, 4000);
        std::string text = run.m_Log.substr(line, run.m_Log.find('\n', line) - line);
        EXPECT_NE(text.find("C stack overflow"), std::string::npos) << text.substr(0, 400);
    }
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
