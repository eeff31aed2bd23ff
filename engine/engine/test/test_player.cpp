// The real executable: the test player is qvengine with a native extension that prints every log
// line on standard output and, on request, posts an exit after some frames.

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include <qvtest/display.h>
#include <qvtest/files.h>
#include <qvtest/net.h>
#include <qvtest/process.h>

#include "player_run.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
    using qvPlayerTest::CheckCapture;
    using qvPlayerTest::HEADLESS;
    using qvPlayerTest::ON_DISPLAY;
    using qvPlayerTest::PlayerEnv;
    using qvPlayerTest::PlayerRun;
    using qvPlayerTest::RunPlayer;
    using qvPlayerTest::RunPlayerCapturing;

    std::string EmptyGame()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/empty";
    }

    std::string ScriptedProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/scripted/game.projectc";
    }

    std::string DrawingProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/drawing/game.projectc";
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

TEST(Player, a_count_setting_outside_what_the_player_can_hold_fails_start_up_naming_it)
{
    // Each of these stopped the player in an allocation or an assertion.
    const char* cases[][2] = {
        {"sprite.max_count=-1", "The setting sprite.max_count is -1: it must be between 0 and 1048576."},
        {"collection_proxy.max_count=99999999",
         "The setting collection_proxy.max_count is 99999999: it must be between 0 and 1048576."},
        {"graphics.max_debug_vertices=4294967296",
         "The setting graphics.max_debug_vertices is 4294967296: it must be between 0 and 1048576."},
        {"collection.max_instances=0", "The setting collection.max_instances is 0: it must be between 1 and 2147483647."},
    };
    std::string cwd = qvTest::MakeTestDir("cwd");
    for (const auto& c : cases)
    {
        ConsoleRun run = RunPlainPlayer({std::string("--config=") + c[0], ScriptedProject()}, cwd, 30000, false);
        EXPECT_EQ(run.m_Status, 1) << c[0] << "\n" << run.m_Stderr;
        EXPECT_NE(run.m_Stderr.find(std::string("FATAL:ENGINE: ") + c[1] + "\n"), std::string::npos)
            << c[0] << "\n" << run.m_Stderr;
    }
    // The largest counts run, and a physics scale that is no number is clamped as any other.
    for (const char* setting : {"sprite.max_count=1048576", "physics.scale=nan"})
    {
        PlayerRun run = RunPlayer({std::string("--config=") + setting, "--config=test.code=4", ScriptedProject()}, cwd);
        EXPECT_EQ(run.m_Status, 4) << setting << "\n" << run.m_Log;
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

TEST(Player, a_refused_https_project_says_why_its_certificate_was_refused)
{
    std::string ca = qvTest::MakeTestCA("player_https_refused");
    // One server for each certificate the test authority signed.
    std::map<std::string, qvTest::Peer> servers;
    for (const char* certificate : {"server.pem", "wrong_name.pem", "expired.pem"})
        qvTest::StartProcess(&servers[certificate], {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                                     ca + "/" + certificate, "-key", ca + "/server.key", "-WWW"},
                             "", EmptyGame());
    struct Case
    {
        const char* m_Bundle;
        const char* m_Certificate;
        const char* m_Host;
        std::string m_Reason;
    };
    const Case cases[] = {
        {"other_ca.pem", "server.pem", "localhost", "it is not signed by an authority of the certificate bundles loaded."},
        {"ca.pem", "wrong_name.pem", "localhost", "it is not issued for that name."},
        {"ca.pem", "expired.pem", "localhost", "it has expired."},
        // The certificate lists 127.0.0.1, yet an address is never matched.
        {"ca.pem", "server.pem", "127.0.0.1",
         "certificates are matched against DNS names only, so an IP address cannot be verified: use a name the "
         "certificate lists (\"localhost\" for this machine)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Certificate + std::string(" for ") + c.m_Host);
        std::string dir = qvTest::MakeTestDir("player");
        std::string player = dir + "/qvengine";
        ASSERT_EQ(link(ENGINE_TEST_PLAYER, player.c_str()), 0);
        qvTest::WriteFile(dir + "/ssl_keys.pem", qvTest::ReadFile(ca + "/" + c.m_Bundle));
        std::string project = std::string("https://") + c.m_Host + ":" + std::to_string(servers[c.m_Certificate].m_Port) +
                              "/game.projectc";
        PlayerRun run = RunPlayer(With(EXIT_WITH_3, project), dir, player);
        EXPECT_EQ(run.m_Status, 1) << run.m_Log;
        EXPECT_NE(run.m_Log.find("ERROR:QVLIB: Unable to verify the server's certificate. Host '" + std::string(c.m_Host) +
                                 "': " + c.m_Reason + "\n"),
                  std::string::npos)
            << run.m_Log;
        EXPECT_NE(run.m_Log.find("FATAL:ENGINE: Unable to load project file: '" + project + "' (-1)\n"), std::string::npos)
            << run.m_Log;
    }
    qvTest::RemoveTree(ca);
}

TEST(Player, with_a_display_the_game_runs_in_a_real_window)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    PlayerRun run = RunPlayer(With(With(EXIT_WITH_3, "--config=display.display_device_info=1"), EmptyGame() + "/game.projectc"),
                              qvTest::MakeTestDir("cwd"), ENGINE_TEST_PLAYER, ON_DISPLAY);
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

// ---- What a game shows ---------------------------------------------------------------------

// The drawing game draws in its 320 x 240 window over a clear colour of (0, 0, 0.25).

// A looping fountain in the middle of the window: particles 24 units a side of one colour
// (ff8020) spawned in a 40-unit box round (160, 120). Its effect names no particle curves.
TEST(Player, a_playing_particle_effect_is_drawn_with_its_own_material_or_the_built_in_sprite_one)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    const int frames[] = {10, 30, 90};
    for (const char* effect : {"particle", "sprite_fx"})
    {
        SCOPED_TRACE(effect);
        std::string dir = qvTest::MakeTestDir("particles");
        PlayerRun run = RunPlayerCapturing({"--config=test.mode=fx", std::string("--config=test.fx=") + effect,
                                            DrawingProject()},
                                           {frames[0], frames[1], frames[2]}, dir);
        EXPECT_EQ(run.m_Status, 0) << run.m_Log;
        EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: emitter 1\nDEBUG:SCRIPT: emitter 2\n"), std::string::npos) << run.m_Log;
        for (int frame : frames)
        {
            // Half the box, half a particle and the half unit a particle rises in its life, with a
            // margin: at least a quarter of the 66 x 66 square is covered at any time.
            std::string verdict = CheckCapture(dir + "/frame" + std::to_string(frame) + ".ppm", "00003f", "ff8020", 124,
                                               84, 196, 157, 1000);
            EXPECT_EQ(verdict.substr(0, 3), "OK ") << "frame " << frame << ": " << verdict;
        }
    }
}

// A script's "draw_line" to the render script: one red line across the middle, drawn by the
// default render script's 3D debug pass with the debug renderer's built-in programs.
TEST(Player, a_line_a_script_asks_the_render_script_for_is_drawn_on_its_pixels)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    std::string dir = qvTest::MakeTestDir("line");
    PlayerRun run = RunPlayerCapturing({"--config=test.mode=line", DrawingProject()}, {5}, dir);
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    // From (40, 120) to (280, 120): at least its 240 pixels less the ends rasterisation may drop,
    // within a pixel of its row.
    std::string verdict = CheckCapture(dir + "/frame5.ppm", "00003f", "ff0000", 39, 119, 281, 121, 236);
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
}

// The tint of a sprite's material is a property of the sprite whichever adapter draws it: the
// script reads it, sets it, reads it back and animates it headless and on the display alike, and on
// the display the set tint is what the sprite is drawn with: the game's colour ff8020 at half red.
TEST(Player, a_sprite_has_its_materials_tint_property_with_and_without_a_display)
{
    const std::string lines = "DEBUG:SCRIPT: get tint 1.00 1.00 1.00 1.00\nDEBUG:SCRIPT: set tint 0.50 1.00 1.00 1.00\n"
                              "DEBUG:SCRIPT: animate tint ok\n";
    PlayerRun headless = RunPlayer({"--config=test.mode=tint", "--config=test.exit_after_frames=5", DrawingProject()},
                                   qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(headless.m_Status, 0) << headless.m_Log;
    EXPECT_NE(headless.m_Log.find(lines), std::string::npos) << headless.m_Log;

    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    std::string dir = qvTest::MakeTestDir("tint");
    PlayerRun shown = RunPlayerCapturing({"--config=test.mode=tint", DrawingProject()}, {5}, dir);
    EXPECT_EQ(shown.m_Status, 0) << shown.m_Log;
    EXPECT_NE(shown.m_Log.find(lines), std::string::npos) << shown.m_Log;
    // The 16 x 16 sprite brought to the middle of the window.
    std::string verdict = CheckCapture(dir + "/frame5.ppm", "00003f", "808020", 152, 112, 167, 127, 256);
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
}

// A gui node written without scale or colour is drawn as a new node is: at its size, in the
// colours of its texture (the game's frame, ff8020), 40 x 20 in the middle of the window.
TEST(Player, a_gui_node_that_names_no_scale_or_colour_is_drawn_at_its_size_in_its_textures_colours)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    std::string dir = qvTest::MakeTestDir("gui");
    PlayerRun run = RunPlayerCapturing({"--config=test.mode=gui", DrawingProject()}, {5}, dir);
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    std::string verdict = CheckCapture(dir + "/frame5.ppm", "00003f", "ff8020", 140, 110, 179, 129, 800);
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
}

// With physics.debug on, the game's static box of 100 x 60 units round (160, 120) is drawn as
// the physics world's debug view has it: filled in Box2D's colour of static bodies.
TEST(Player, physics_debug_drawing_shows_a_static_box_where_it_is)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    std::string dir = qvTest::MakeTestDir("physics");
    PlayerRun run = RunPlayerCapturing({"--config=test.mode=none", "--config=physics.debug=1", DrawingProject()}, {5}, dir);
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    // (0.5, 0.9, 0.5), over most of the box; rasterisation may leave its edges either way.
    std::string verdict = CheckCapture(dir + "/frame5.ppm", "00003f", "80e680", 109, 89, 211, 151, 5600);
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
}

// ---- The game-object game ------------------------------------------------------------------

namespace
{
    std::string ObjectsProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/objects/game.projectc";
    }

    PlayerRun RunObjects(const std::vector<std::string>& settings)
    {
        std::vector<std::string> args;
        for (const std::string& setting : settings)
            args.push_back("--config=" + setting);
        args.push_back(ObjectsProject());
        return RunPlayer(args, qvTest::MakeTestDir("cwd"));
    }
}

TEST(Player, an_object_spawned_while_its_collection_starts_is_initialised_once_whatever_its_components)
{
    // The spawned object holds a script, a sprite and a dynamic body.
    struct Case
    {
        const char* m_With;
        const char* m_From;
    };
    const Case cases[] = {
        {"factory", "init"},
        {"factory", "message"},
        {"factory", "update"},
        {"collectionfactory", "init"},
        {"collectionfactory", "message"},
    };
    for (const Case& c : cases)
    {
        PlayerRun run = RunObjects({"test.mode=spawn", std::string("test.spawn_with=") + c.m_With,
                                    std::string("test.spawn_from=") + c.m_From});
        std::string where = std::string(c.m_With) + " from " + c.m_From + "\n" + run.m_Log;
        EXPECT_EQ(run.m_Status, 0) << where;
        EXPECT_EQ(Count(run.m_Log, "DEBUG:SCRIPT: spawned init "), 1u) << where;
        EXPECT_EQ(run.m_Log.find("initialized twice"), std::string::npos) << where;
    }
}

TEST(Player, scripts_cannot_give_an_object_a_transform_that_is_not_finite)
{
    PlayerRun run = RunObjects({"test.mode=infinite"});
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    // Each road's refusal, as the script printed the error it caught.
    struct Refusal
    {
        const char* m_Road;
        const char* m_Error;
    };
    const Refusal refusals[] = {
        {"go.set_position", "argument #1 contains one or more values which are not finite: vmath.vector3(inf, 0, 0)"},
        {"go.set_rotation", "argument #1 contains one or more values which are not finite: vmath.quat(0, 0, -inf, 1)"},
        {"go.set_scale vector", "argument #1 contains one or more values which are not finite: vmath.vector3(1, inf, 1)"},
        {"go.set_scale vector nan", "argument #1 contains one or more values which are not numbers: vmath.vector3(nan, 1, 1)"},
        {"go.set_scale number", "argument #1 is not a finite number: inf"},
        {"go.set_scale past float", "argument #1 is not a finite number: 1e+300"},
        {"go.set position", "argument #3 contains one or more values which are not finite: vmath.vector3(0, inf, 0)"},
        {"go.set position.x", "argument #3 is not a finite number: -inf"},
        {"go.set euler", "argument #3 contains one or more values which are not finite: vmath.vector3(0, 0, inf)"},
        {"go.set scale", "argument #3 is not a finite number: inf"},
        {"go.animate position.y", "argument #4 is not a finite number: inf"},
        {"factory.create position", "argument #2 contains one or more values which are not finite: vmath.vector3(inf, 300, 0)"},
        {"factory.create rotation", "argument #3 contains one or more values which are not finite: vmath.quat(inf, 0, 0, 1)"},
        {"factory.create scale", "argument #5 is not a finite number: inf"},
        {"collectionfactory.create position",
         "argument #2 contains one or more values which are not finite: vmath.vector3(0, -inf, 0)"},
        {"collectionfactory.create scale",
         "argument #5 contains one or more values which are not finite: vmath.vector3(1, 1, inf)"},
    };
    for (const Refusal& refusal : refusals)
    {
        std::string start = std::string("DEBUG:SCRIPT: ") + refusal.m_Road + " refused: /main/main.script:";
        size_t at = run.m_Log.find(start);
        ASSERT_NE(at, std::string::npos) << refusal.m_Road << "\n" << run.m_Log;
        std::string line = run.m_Log.substr(at, run.m_Log.find('\n', at) - at);
        EXPECT_NE(line.find(refusal.m_Error), std::string::npos) << line;
    }
    // The message road of factories.
    EXPECT_NE(run.m_Log.find("ERROR:GAMESYS: The create message holds a transform that is not finite."), std::string::npos)
        << run.m_Log;
    EXPECT_EQ(run.m_Log.find(" accepted\n"), std::string::npos) << run.m_Log;
}

TEST(Player, a_compiled_object_whose_transform_is_not_finite_fails_the_load_naming_it)
{
    struct Case
    {
        const char* m_Collection;
        const char* m_Line;
    };
    const Case cases[] = {
        {"infinite_position",
         "ERROR:GAMEOBJECT: The transform of the game object '/bad' in collection /main/infinite_position.collectionc is not finite.\n"},
        {"nan_rotation",
         "ERROR:GAMEOBJECT: The transform of the game object '/bad' in collection /main/nan_rotation.collectionc is not finite.\n"},
        {"infinite_scale",
         "ERROR:GAMEOBJECT: The transform of the game object '/bad' in collection /main/infinite_scale.collectionc is not finite.\n"},
        {"misplaced",
         "ERROR:GAMEOBJECT: The transform of the component 'collisionobject' in the prototype /main/misplaced.goc is not finite.\n"},
        // A collection factory's collection, spawned from init.
        {"spawner",
         "ERROR:GAMEOBJECT: The transform of the game object '/bad' in collection /main/infinite_position.collectionc is not finite.\n"},
    };
    for (const Case& c : cases)
    {
        PlayerRun run = RunObjects({std::string("bootstrap.main_collection=/main/") + c.m_Collection + ".collectionc"});
        EXPECT_EQ(run.m_Status, 1) << c.m_Collection << "\n" << run.m_Log;
        EXPECT_NE(run.m_Log.find(c.m_Line), std::string::npos) << c.m_Collection << "\n" << run.m_Log;
    }
}

TEST(Player, a_parent_change_keeps_the_world_transform_a_script_set_in_init)
{
    PlayerRun run = RunObjects({"test.mode=parent"});
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    const char* lines[] = {
        "DEBUG:SCRIPT: world /a position 5 6 7 scale 1 1 1\n",
        "DEBUG:SCRIPT: world /b position 5 6 7 scale 1 1 1\n",
        "DEBUG:SCRIPT: world /c position 0 0 0 scale 2 2 2\n",
    };
    for (const char* line : lines)
        EXPECT_NE(run.m_Log.find(line), std::string::npos) << line << run.m_Log;
}

TEST(Player, a_child_stands_where_its_own_transform_puts_it_the_frame_after_its_parent_is_deleted)
{
    PlayerRun run = RunObjects({"test.mode=orphan"});
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: world /k position 1 0 0 scale 1 1 1\n"), std::string::npos) << run.m_Log;
}

TEST(Player, property_overrides_written_in_the_text_form_reach_the_script)
{
    PlayerRun run = RunObjects({"test.mode=orphan"});
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: properties lives 7 aim 1 2.5 -3 armed true team red true\n"),
              std::string::npos)
        << run.m_Log;
}

TEST(Player, a_proxy_objects_later_components_see_an_action_its_collection_consumed_as_it_was_sent)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    std::string data = qvTest::MakeTestDir("data");
    qvTest::Process player({ENGINE_TEST_PLAYER, "--config=bootstrap.main_collection=/main/proxy_host.collectionc",
                            ObjectsProject()},
                           PlayerEnv(ON_DISPLAY), qvTest::MakeTestDir("cwd"));
    ASSERT_TRUE(player.Started());
    ASSERT_NE(player.WaitForLine("DEBUG:SCRIPT: stage enabled", 60000), "") << player.Output();

    // The key goes to the window under the pointer (no window manager, so no focus of its own);
    // the player's window opens at the top left. Each press is held over a few frames, after a
    // move of the pointer.
    Display* x = XOpenDisplay(display.Name().c_str());
    ASSERT_NE(x, nullptr);
    KeyCode space = XKeysymToKeycode(x, XK_space);
    const char* JUMP = "DEBUG:SCRIPT: host input jump pressed true";
    const char* POINTER = "DEBUG:SCRIPT: host input pointer ";
    int status = -1;
    for (int attempt = 0; attempt < 20 && status == -1; ++attempt)
    {
        XTestFakeMotionEvent(x, DefaultScreen(x), 20 + 10 * (attempt % 2), 20 + 5 * attempt, CurrentTime);
        XTestFakeKeyEvent(x, space, True, CurrentTime);
        XSync(x, False);
        usleep(150000);
        XTestFakeKeyEvent(x, space, False, CurrentTime);
        XSync(x, False);
        status = player.Wait(150);
    }
    XCloseDisplay(x);
    if (status == -1)
        status = player.Wait(60000);
    // As the binding sent them: the key's name, press and value, and the pointer's place.
    std::string jump = player.WaitForLine(JUMP, 5000);
    std::string pointer = player.WaitForLine(POINTER, 5000);
    std::string log = player.Output();
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("DEBUG:SCRIPT: stage input jump\n"), std::string::npos) << log;
    EXPECT_EQ(jump, std::string(JUMP) + " released false value 1") << log;
    EXPECT_NE(pointer, "") << log;
    EXPECT_EQ(log.find(std::string(POINTER) + "x nil"), std::string::npos) << log;
}

TEST(Player, a_proxy_of_a_collection_that_is_already_live_is_refused_and_the_game_runs_on)
{
    // The stage loads once; its second proxy (async) and the proxies of the running collection
    // itself (sync, then async) are refused instead of driving a collection that already runs.
    PlayerRun run = RunObjects({"bootstrap.main_collection=/main/proxies.collectionc"});
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_EQ(Count(run.m_Log, "DEBUG:SCRIPT: proxy loaded "), 1u) << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: proxy loaded stage\n"), std::string::npos) << run.m_Log;
    for (const char* path : {"/main/stage.collectionc", "/main/proxies.collectionc"})
        EXPECT_NE(run.m_Log.find(std::string("ERROR:GAMESYS: The collection ") + path +
                                 " could not be loaded since it is already loaded elsewhere (as the main collection or "
                                 "by another proxy)."),
                  std::string::npos)
            << path << run.m_Log;
    EXPECT_EQ(Count(run.m_Log, "could not be loaded since it is already loaded elsewhere"), 3u) << run.m_Log;
    EXPECT_EQ(run.m_Log.find("initialized twice"), std::string::npos) << run.m_Log;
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
        {"Xvfb", {}, ON_DISPLAY},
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
        {
            EXPECT_NEAR(game_time, 1.0, 0.001) << c.m_Name;
        }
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
    qvTest::Process player(argv, PlayerEnv(ON_DISPLAY), qvTest::MakeTestDir("cwd"));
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

// ---- A game built from text by qv_game ----------------------------------------------------

TEST(Player, a_game_built_from_text_gets_its_properties_built_ins_counts_and_every_kind_it_names)
{
    // The road game (games/road): declared script properties with a collection's override, a
    // collection counting only its script and factory that spawns a sprite and a collision
    // object, a tile map over a described tile source, a gui scene, a sound and an effect, and
    // the built-in materials their descriptions default to, with the built-in archive let go.
    PlayerRun run = RunPlayer({std::string(ENGINE_TEST_GAMES_DIR) + "/road/game.projectc"}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    const char* lines[] = {
        "DEBUG:SCRIPT: speed 20 by go.get 20\n",
        "DEBUG:SCRIPT: neg -0.5 flag true\n",
        "DEBUG:SCRIPT: target is enemy: true\n",
        "DEBUG:SCRIPT: here is me: true\n",
        "DEBUG:SCRIPT: where is the beep: true\n",
        "DEBUG:SCRIPT: dir 1 2 3, dir.y by go.get 2\n",
        "DEBUG:SCRIPT: tint 0.5 0.5 0.5 0.5, turn 0 0 0 1\n",
        "DEBUG:SCRIPT: look is the compiled sprite material: true true\n",
        "DEBUG:SCRIPT: hud ready\n",
        "DEBUG:SCRIPT: crate sprite has the built-in material: true\n",
    };
    for (const char* line : lines)
        EXPECT_NE(run.m_Log.find(line), std::string::npos) << line << run.m_Log;
    EXPECT_EQ(run.m_Log.find("ERROR:"), std::string::npos) << run.m_Log;
    EXPECT_EQ(run.m_Log.find("WARNING:"), std::string::npos) << run.m_Log;
}

TEST(Player, a_signed_archive_built_with_runnable_is_a_folder_the_player_runs_as_it_is)
{
    // The archive tool lays the project file and the manifest's public key beside the archive;
    // nothing is copied by hand.
    std::string dir = qvTest::MakeTestDir("archive");
    ASSERT_EQ(qvTest::Run({"sh", ENGINE_TEST_KEYS_TOOL, dir + "/keys"}), 0);
    ASSERT_EQ(qvTest::Run({"/usr/bin/python3", ENGINE_TEST_ARCHIVE_TOOL, "build", "--root",
                           std::string(ENGINE_TEST_GAMES_DIR) + "/road", "--output", dir + "/game", "--mode",
                           "encrypted", "--cipher-key", ENGINE_TEST_CIPHER_KEY, "--private-key",
                           dir + "/keys/game.pem", "--runnable"}),
              0);
    PlayerRun run = RunPlayer({dir + "/game/game.projectc"}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find("INFO:ENGINE: Loading data from: qvmanif:" + dir + "/game/game.qvmanifest\n"),
              std::string::npos)
        << run.m_Log;
    EXPECT_NE(run.m_Log.find("DEBUG:SCRIPT: crate sprite has the built-in material: true\n"), std::string::npos)
        << run.m_Log;
    EXPECT_EQ(run.m_Log.find("ERROR:"), std::string::npos) << run.m_Log;
    qvTest::RemoveTree(dir);
}

// ---- The game of every kind ---------------------------------------------------------------

namespace
{
    std::string EveryProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/every/game.projectc";
    }

    // What the every game's scripts print (games/every): the properties its collection overrides,
    // the spawned objects' own, and every answer it waits for (messages across collections and to
    // and from the gui and the render script, physics events, the callbacks of sounds, timers, an
    // animation, a flipbook and a particle effect), then the state it leaves.
    const char* const EVERY_LINES[] = {
        "DEBUG:SCRIPT: render script init: clearing to vmath.vector4(0.20000000298023, 0.20000000298023, "
        "0.20000000298023, 1)\n",
        "DEBUG:SCRIPT: count 7 by go.get 7\n",
        "DEBUG:SCRIPT: slide_to 120\n",
        "DEBUG:SCRIPT: line_from 10 12.5 0, line_to 310 12.5 0, line_to.x by go.get 310\n",
        "DEBUG:SCRIPT: spawn_at 160 200 0, pair_at 200 200 0\n",
        "DEBUG:SCRIPT: line_color 0 1 0 1\n",
        "DEBUG:SCRIPT: turn 0.0000 0.0000 0.7071 0.7071\n",
        "DEBUG:SCRIPT: flag false\n",
        "DEBUG:SCRIPT: kind is every: true\n",
        "DEBUG:SCRIPT: skin is the other atlas: true true\n",
        "DEBUG:SCRIPT: peer is the ball: true\n",
        "DEBUG:SCRIPT: hinge made, limit false, collide_connected false\n",
        "DEBUG:SCRIPT: gui box at 40 60 size 40 30\n",
        "DEBUG:SCRIPT: gui pie fill 90\n",
        "DEBUG:SCRIPT: gui clipper clips: true\n",
        "DEBUG:SCRIPT: gui text GUI\n",
        "DEBUG:SCRIPT: gui got hello_gui n 2\n",
        "DEBUG:SCRIPT: gui answered n 2 from the hud: true\n",
        "DEBUG:SCRIPT: proxy loaded: true\n",
        "DEBUG:SCRIPT: greeter init in the level: true\n",
        "DEBUG:SCRIPT: level greets from true at 280 200 0\n",
        "DEBUG:SCRIPT: crate spawned at 160 200 with speed 33\n",
        "DEBUG:SCRIPT: crate made: true\n",
        "DEBUG:SCRIPT: leaf spawned at 224 200, tag is leafy: true, parent is a root: true\n",
        "DEBUG:SCRIPT: pair made: true true\n",
        "DEBUG:SCRIPT: dust spawning, emitter dust: true\n",
        "DEBUG:SCRIPT: dust postspawn\n",
        "DEBUG:SCRIPT: timer once, on time: true\n",
        "DEBUG:SCRIPT: repeating timer cancelled after 3 ticks: true\n",
        "DEBUG:SCRIPT: render script has drawn: true\n",
        "DEBUG:SCRIPT: blink done on frame 2: true\n",
        "DEBUG:SCRIPT: slide done: true true x 120\n",
        "DEBUG:SCRIPT: gui text back at 230 60\n",
        "DEBUG:SCRIPT: zone felt /ball, its group ball: true\n",
        "DEBUG:SCRIPT: ball entered /zone, own group ball: true\n",
        "DEBUG:SCRIPT: ball left /zone\n",
        "DEBUG:SCRIPT: ball landed on /floor, group world: true\n",
        "DEBUG:SCRIPT: beep.wav: true\n",
        "DEBUG:SCRIPT: tone.ogg: true\n",
        "DEBUG:SCRIPT: label reads EVERY\n",
        "DEBUG:SCRIPT: repeating timer ticked 3 times\n",
        "DEBUG:SCRIPT: bob hangs 30 from the anchor, pulled: true\n",
        "DEBUG:SCRIPT: ball rests at 300 39\n",
        "DEBUG:SCRIPT: hero shows true\n",
        "DEBUG:SCRIPT: every: the scene is still\n",
    };

    void ExpectEveryLines(const std::string& log)
    {
        for (const char* line : EVERY_LINES)
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
        EXPECT_EQ(log.find("ERROR:"), std::string::npos) << log;
        EXPECT_EQ(log.find("WARNING:"), std::string::npos) << log;
    }
}

TEST(Player, the_every_game_headless_sees_its_properties_messages_and_callbacks)
{
    PlayerRun run = RunPlayer({EveryProject()}, qvTest::MakeTestDir("cwd"));
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    ExpectEveryLines(run.m_Log);
}

TEST(Player, the_every_game_in_a_window_shows_each_component_where_its_data_puts_it)
{
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    // The game waits, its scene standing still, until the picture has been taken and this file
    // says so.
    std::string dir = qvTest::MakeTestDir("every");
    std::string taken = dir + "/taken";
    qvTest::Process player({ENGINE_TEST_PLAYER, "--config=every.picture_file=" + taken, EveryProject()},
                           PlayerEnv(ON_DISPLAY), qvTest::MakeTestDir("cwd"));
    ASSERT_TRUE(player.Started());
    // Either "every: the scene is still" or "every: still waiting for" what did not come.
    bool still = player.WaitForLine("SCRIPT: every: ", 60000).find("the scene is still") != std::string::npos;
    std::string picture_log;
    int picture_status = -1;
    if (still)
    {
        qvTest::Process picture(
            {"/usr/bin/python3", ENGINE_TEST_EVERY_PICTURE, ENGINE_TEST_EVERY_SOURCE, dir + "/picture"});
        picture_status = picture.Wait(60000);
        picture_log = picture.Output();
    }
    qvTest::WriteFile(taken, std::string("taken\n"));
    int status = player.Wait(60000);
    std::string log = player.Output();
    ASSERT_TRUE(still) << log;
    EXPECT_EQ(picture_status, 0) << picture_log << "(pictures in " << dir << "/picture)";
    EXPECT_EQ(status, 0) << log;
    ExpectEveryLines(log);
}
