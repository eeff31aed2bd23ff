// Engine start-up: every mandatory step's failure and the teardown it leaves clean, frame timing
// from the project settings and its messages, where the project and its resources are found, the
// certificates, the clear colour and the log file; and that every resource type registered is
// one that games built from text can hold.

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <qvlib/message.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/net.h>

#include "script/proto/system_qdf.h"

#include "resource_private.h"

#include "engine_private.h"
#include "startup/startup_private.h"
#include "engine_test_util.h"

using namespace qvEngineTest;

namespace
{
    size_t CountEvents(const std::string& event)
    {
        return (size_t)std::count(Events().begin(), Events().end(), event);
    }

    bool SocketExists(const char* name)
    {
        qvMessage::HSocket socket = 0;
        return qvMessage::GetSocket(name, &socket) == qvMessage::RESULT_OK;
    }

    // Runs the test with the working directory in a fresh scratch folder.
    struct ScratchWorkingDirectory
    {
        explicit ScratchWorkingDirectory(const std::string& name)
        {
            char previous[4096];
            m_Previous = getcwd(previous, sizeof(previous)) ? previous : ".";
            m_Dir = qvTest::MakeTestDir(name);
            EXPECT_EQ(chdir(m_Dir.c_str()), 0);
        }
        ~ScratchWorkingDirectory() { EXPECT_EQ(chdir(m_Previous.c_str()), 0); }
        std::string m_Previous;
        std::string m_Dir;
    };
}

// ---- Failures ------------------------------------------------------------------------------

struct StartupFailure
{
    const char*              m_Name;
    // A test adapter call made to fail (SetFailure), or null.
    const char*              m_Failure;
    std::vector<std::string> m_Settings;
    qvLog::Severity          m_Severity;
    // The line the failing step logs; empty for a step that logs nothing of its own.
    std::string              m_Line;
};

class StartupFailures : public EngineTest, public ::testing::WithParamInterface<StartupFailure>
{
};

TEST_P(StartupFailures, fail_engine_create_with_their_line_and_leave_nothing_behind)
{
    const StartupFailure& failure = GetParam();
    SetFailure(failure.m_Failure);
    qvMessage::HSocket taken = 0;
    if (std::string(failure.m_Name) == "system_socket")
    {
        ASSERT_EQ(qvMessage::NewSocket("@system", &taken), qvMessage::RESULT_OK);
    }

    std::vector<std::string> args = failure.m_Settings;
    args.push_back(GameProject("probe"));
    qvTest::LogCapture log;
    EXPECT_EQ(CreateEngine(args), nullptr);
    if (!failure.m_Line.empty())
    {
        EXPECT_TRUE(log.HasLine(failure.m_Severity, failure.m_Line)) << log.All();
    }
    if (taken)
        qvMessage::DeleteSocket(taken);

    // Everything start-up made is gone again: the window and graphics context, the sockets, the
    // extensions' application level. LeakSanitizer checks the memory when the process ends.
    EXPECT_EQ(CountEvents("graphics.NewContext"), CountEvents("graphics.DeleteContext"));
    EXPECT_GE(CountEvents("graphics.CloseWindow"), CountEvents("graphics.OpenWindow"));
    EXPECT_FALSE(SocketExists("@physics"));
    EXPECT_FALSE(SocketExists("@system"));
    EXPECT_FALSE(SocketExists("@resource"));
    EXPECT_FALSE(SocketExists("main"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryMandatoryStep, StartupFailures,
    ::testing::Values(
        StartupFailure{"graphics_backend", "graphics.Initialize", {}, qvLog::LOG_SEVERITY_ERROR, "Could not initialize graphics."},
        StartupFailure{"extensions", 0, {"--config=test.fail_app_init=1"}, qvLog::LOG_SEVERITY_FATAL,
                       "Failed to initialize extensions (-1)"},
        StartupFailure{"graphics_context", "graphics.NewContext", {}, qvLog::LOG_SEVERITY_FATAL,
                       "Unable to create the graphics context."},
        StartupFailure{"window", "graphics.OpenWindow", {}, qvLog::LOG_SEVERITY_FATAL, "Could not open window (-2)."},
        StartupFailure{"resource_factory", 0, {"--config=resource.uri=bogus:/nowhere"}, qvLog::LOG_SEVERITY_ERROR,
                       "Invalid URI: bogus:/nowhere"},
        StartupFailure{"collection_capacity", 0, {"--config=collection.max_instances=40000"}, qvLog::LOG_SEVERITY_FATAL,
                       "Failed to set max instance count for collections (-7)"},
        StartupFailure{"system_socket", 0, {}, qvLog::LOG_SEVERITY_FATAL, "Unable to create system socket: @system (-1)"},
        StartupFailure{"resource_types", 0, {"--config=test.take_texturec=1"}, qvLog::LOG_SEVERITY_FATAL,
                       "Unable to register resource type: texturec (ALREADY_REGISTERED)"},
        StartupFailure{"system_font", 0, {"--config=resource.max_resources=2"}, qvLog::LOG_SEVERITY_FATAL,
                       "Could not load system font map '/builtins/fonts/system_font.fontc'."},
        StartupFailure{"input_binding", 0, {"--config=input.game_binding=/input/missing.input_bindingc"},
                       qvLog::LOG_SEVERITY_ERROR, "Unable to load bootstrap data."},
        StartupFailure{"render_script", 0, {"--config=bootstrap.render=/render/failing.renderc"},
                       qvLog::LOG_SEVERITY_FATAL, "Render script could not be initialized."},
        StartupFailure{"main_collection", 0, {"--config=bootstrap.main_collection=/main/missing.collectionc"},
                       qvLog::LOG_SEVERITY_FATAL, ""}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return std::string(info.param.m_Name); });

TEST_F(EngineTest, a_graphics_backend_that_does_not_start_fails_before_the_project_is_read)
{
    SetFailure("graphics.Initialize");
    qvTest::LogCapture log;
    EXPECT_EQ(CreateEngine({GameDir("probe") + "/missing.projectc"}), nullptr);
    EXPECT_FALSE(log.Contains("project"));
    EXPECT_FALSE(log.Contains("Orvane Engine"));
}

TEST_F(EngineTest, a_project_file_that_is_missing_or_malformed_is_fatal_with_its_path_and_result)
{
    std::string dir = qvTest::MakeTestDir("projects");
    qvTest::WriteFile(dir + "/broken.projectc", std::string("[project\ntitle = x\n"));
    struct Case
    {
        std::string m_Path;
        std::string m_Line;
    };
    const Case cases[] = {
        {dir + "/missing.projectc", "Unable to load project file: '" + dir + "/missing.projectc' (-1)"},
        {dir + "/broken.projectc", "Unable to load project file: '" + dir + "/broken.projectc' (-3)"},
    };
    for (const Case& c : cases)
    {
        qvTest::LogCapture log;
        EXPECT_EQ(CreateEngine({c.m_Path}), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_FATAL, c.m_Line)) << log.All();
    }
}

TEST_F(EngineTest, the_project_is_searched_for_when_the_last_argument_is_an_option)
{
    ScratchWorkingDirectory cwd("search");
    {
        qvTest::LogCapture log;
        EXPECT_EQ(CreateEngine({"--verbose"}), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_FATAL, "Unable to load project")) << log.All();
    }
    qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);

    // build/default/game.projectc in the working directory, with the resources beside it.
    ASSERT_EQ(qvTest::Run({"mkdir", "-p", cwd.m_Dir + "/build"}), 0);
    ASSERT_EQ(qvTest::Run({"cp", "-r", GameDir("probe"), cwd.m_Dir + "/build/default"}), 0);
    qvTest::LogCapture log;
    qvEngine::HEngine engine = CreateEngine({"-v"});
    ASSERT_NE(engine, nullptr) << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "Loading data from: build/default"));
    qvEngine::EngineDestroy(engine);
    qvLog::SetLevel(qvLog::LOG_SEVERITY_USER_DEBUG);

    // game.projectc in the working directory itself comes first, its resources from ".".
    ASSERT_EQ(qvTest::Run({"cp", "-r", GameDir("probe") + "/.", cwd.m_Dir}), 0);
    log.Clear();
    engine = CreateEngine({});
    ASSERT_NE(engine, nullptr) << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "Loading data from: ."));
    EXPECT_EQ(qvEngine::EngineUpdate(engine), qvEngine::RESULT_CONTINUE);
    qvEngine::EngineDestroy(engine);
}

TEST(EngineProject, the_resource_location_is_the_project_folder_or_its_manifest)
{
    std::string dir = qvTest::MakeTestDir("location");
    ASSERT_EQ(qvTest::Run({"mkdir", dir + "/signed"}), 0);
    qvTest::WriteFile(dir + "/signed/game.qvmanifest", std::string("manifest"));
    struct Case
    {
        std::string m_Project;
        std::string m_Folder;
        std::string m_Uri;
    };
    const Case cases[] = {
        {"game.projectc", ".", "."},
        {dir + "/plain/game.projectc", dir + "/plain", dir + "/plain"},
        {dir + "/signed/game.projectc", dir + "/signed", "qvmanif:" + dir + "/signed/game.qvmanifest"},
        {"http://127.0.0.1:8000/games/hello/game.projectc", "http://127.0.0.1:8000/games/hello",
         "http://127.0.0.1:8000/games/hello"},
        {"https://localhost:8443/game.projectc", "https://localhost:8443", "https://localhost:8443"},
    };
    for (const Case& c : cases)
    {
        qvEngine::ProjectLocation location;
        snprintf(location.m_ProjectPath, sizeof(location.m_ProjectPath), "%s", c.m_Project.c_str());
        qvEngine::SetResourceLocation(&location);
        EXPECT_EQ(std::string(location.m_ProjectFolder), c.m_Folder) << c.m_Project;
        EXPECT_EQ(std::string(location.m_DefaultUri), c.m_Uri) << c.m_Project;
    }
}

TEST(EngineProject, certificates_beside_the_executable_are_trusted_and_bad_ones_only_logged)
{
    std::string ca = qvTest::MakeTestCA("engine_certificates");
    std::string dir = qvTest::MakeTestDir("certificates");
    qvTest::LogCapture log;
    // Missing: nothing said.
    EXPECT_FALSE(qvEngine::LoadCertificates(dir.c_str()));
    EXPECT_EQ(log.Lines().size(), 0u);
    // A folder of that name is not a file.
    ASSERT_EQ(qvTest::Run({"mkdir", dir + "/ssl_keys.pem"}), 0);
    EXPECT_FALSE(qvEngine::LoadCertificates(dir.c_str()));
    qvTest::RemoveTree(dir + "/ssl_keys.pem");
    // Not a bundle: refused, not fatal.
    qvTest::WriteFile(dir + "/ssl_keys.pem", std::string("not a certificate"));
    EXPECT_FALSE(qvEngine::LoadCertificates(dir.c_str()));
    EXPECT_FALSE(log.Contains("SSL verification enabled"));
    // A bundle without a final newline parses too: it reaches the TLS library terminated.
    std::string bundle = qvTest::ReadText(ca + "/ca.pem");
    while (!bundle.empty() && bundle.back() == '\n')
        bundle.pop_back();
    qvTest::WriteFile(dir + "/ssl_keys.pem", bundle);
    EXPECT_TRUE(qvEngine::LoadCertificates(dir.c_str()));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "SSL verification enabled"));
    qvTest::RemoveTree(ca);
}

// ---- Settings read at start-up ------------------------------------------------------------

TEST_F(EngineTest, the_built_in_defaults_load_before_the_built_in_archive_is_let_go)
{
    // The test game carries no /builtins: the default render prototype and display profiles can
    // only come from the archive compiled into the program.
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine->m_RenderScriptPrototype, nullptr);
    EXPECT_NE(engine->m_DisplayProfiles, nullptr);
    // Afterwards the archive is gone: the bytes of a built-in path are no longer found.
    void* bytes = 0;
    uint32_t size = 0;
    qvTest::LogCapture log;
    EXPECT_NE(qvResource::GetRaw(engine->m_Factory, "/builtins/render/default.display_profilesc", &bytes, &size),
              qvResource::RESULT_OK);
    qvEngine::EngineDestroy(engine);

    // Kept on request.
    engine = CreateEngine({"--config=qvengine.unload_builtins=0", GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(qvResource::GetRaw(engine->m_Factory, "/builtins/render/default.display_profilesc", &bytes, &size),
              qvResource::RESULT_OK);
    free(bytes);
    qvEngine::EngineDestroy(engine);
}

TEST_F(EngineTest, clear_colour_settings_are_clamped_to_the_byte_range)
{
    qvEngine::HEngine engine = CreateEngine({"--config=render.clear_color_red=2", "--config=render.clear_color_green=-0.5",
                                            "--config=render.clear_color_blue=0.5", "--config=render.clear_color_alpha=1",
                                            GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    // Three cleared frames before any script runs.
    EXPECT_EQ(CountEvents("graphics.Clear"), 3u);
    EXPECT_EQ(LastClearColor(), 0xFF7F00FFu);
    qvEngine::EngineDestroy(engine);
}

TEST_F(EngineTest, the_log_file_is_written_with_debug_mode_off_and_standard_error_stays_quiet)
{
    std::string dir = qvTest::MakeTestDir("log");
    std::string err_path = dir + "/stderr.txt";
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    FILE* err = fopen(err_path.c_str(), "w");
    ASSERT_NE(err, nullptr);
    dup2(fileno(err), STDERR_FILENO);

    qvEngine::HEngine engine =
        CreateEngine({"--config=project.write_log=1", "--config=project.log_dir=" + dir, GameProject("probe")});
    bool created = engine != nullptr;
    if (engine)
    {
        qvEngine::EngineUpdate(engine);
        qvEngine::EngineDestroy(engine);
    }
    qvLog::CloseLogFile();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    fclose(err);

    ASSERT_TRUE(created);
    std::string log = qvTest::ReadText(dir + "/log.txt");
    EXPECT_NE(log.find("INFO:QVLIB: Writing log to: " + dir + "/log.txt\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO:ENGINE: Loading data from: " + GameDir("probe") + "\n"), std::string::npos) << log;
    EXPECT_EQ(qvTest::ReadText(err_path), "");
}

// ---- Frame timing --------------------------------------------------------------------------

namespace
{
    // The dt of the first frames after start-up, with the swap interval start-up set.
    struct Timing
    {
        float    m_Dt;
        uint32_t m_SwapInterval;
    };

    Timing StartWith(const std::vector<std::string>& settings, uint32_t refresh_rate)
    {
        SetRefreshRate(refresh_rate);
        std::vector<std::string> args = settings;
        args.push_back(GameProject("probe"));
        qvEngine::HEngine engine = CreateEngine(args);
        EXPECT_NE(engine, nullptr);
        Timing timing = {0.0f, 0};
        if (!engine)
            return timing;
        timing.m_SwapInterval = LastSwapInterval();
        UpdateDts().clear();
        qvEngine::EngineUpdate(engine);
        qvEngine::EngineUpdate(engine);
        timing.m_Dt = UpdateDts().back();
        qvEngine::EngineDestroy(engine);
        return timing;
    }
}

TEST_F(EngineTest, vsync_and_update_frequency_settings_give_the_fixed_step_and_swap_interval)
{
    struct Case
    {
        std::vector<std::string> m_Settings;
        uint32_t                 m_RefreshRate;
        float                    m_Dt;
        uint32_t                 m_SwapInterval;
    };
    const Case cases[] = {
        {{}, 60, 1.0f / 60, 1},
        {{"--config=display.update_frequency=30"}, 60, 1.0f / 30, 2},
        // A display that does not know its rate runs at 60 Hz.
        {{}, 0, 1.0f / 60, 1},
        // A frequency above the refresh rate keeps every refresh.
        {{"--config=display.update_frequency=100"}, 60, 1.0f / 60, 1},
        // Without vsync the step is the frequency's, waited for in software.
        {{"--config=display.vsync=0", "--config=display.update_frequency=30"}, 60, 1.0f / 30, 0},
    };
    for (const Case& c : cases)
    {
        Timing timing = StartWith(c.m_Settings, c.m_RefreshRate);
        EXPECT_FLOAT_EQ(timing.m_Dt, c.m_Dt) << ::testing::PrintToString(c.m_Settings);
        EXPECT_EQ(timing.m_SwapInterval, c.m_SwapInterval) << ::testing::PrintToString(c.m_Settings);
    }
    // Vsync off and no frequency: the measured frame time, a frame being far below the 25 s cap.
    Timing variable = StartWith({"--config=display.vsync=0"}, 60);
    EXPECT_GT(variable.m_Dt, 0.0f);
    EXPECT_LT(variable.m_Dt, 0.5f);
    EXPECT_EQ(variable.m_SwapInterval, NO_SWAP_INTERVAL);
}

namespace
{
    // The dt of the frame after each message (a message is handled at the end of its frame).
    std::vector<float> DtsAfter(const std::vector<std::function<void()>>& posts)
    {
        SetRefreshRate(60);
        qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
        EXPECT_NE(engine, nullptr);
        std::vector<float> dts;
        if (!engine)
            return dts;
        UpdateDts().clear();
        for (const std::function<void()>& post : posts)
        {
            bool posted = false;
            g_OnUpdate = [&](uint32_t) {
                if (!posted)
                    post();
                posted = true;
            };
            qvEngine::EngineUpdate(engine);
            qvEngine::EngineUpdate(engine);
            dts.push_back(UpdateDts().back());
        }
        qvEngine::EngineDestroy(engine);
        return dts;
    }

    std::function<void()> SetUpdateFrequency(int32_t frequency)
    {
        return [frequency] {
            qvSystemQDF::SetUpdateFrequency message;
            message.m_Frequency = frequency;
            PostSystemMessage(qvSystemQDF::SetUpdateFrequency::m_QDFDescriptor, &message, sizeof(message));
        };
    }

    std::function<void()> SetVsync(int32_t swap_interval)
    {
        return [swap_interval] {
            qvSystemQDF::SetVsync message;
            message.m_SwapInterval = swap_interval;
            PostSystemMessage(qvSystemQDF::SetVsync::m_QDFDescriptor, &message, sizeof(message));
        };
    }
}

TEST_F(EngineTest, set_update_frequency_sets_the_fixed_step_and_0_or_less_means_1_hz)
{
    std::vector<float> dts = DtsAfter({SetUpdateFrequency(10), SetUpdateFrequency(0), SetUpdateFrequency(-5)});
    EXPECT_EQ(dts, (std::vector<float>{0.1f, 1.0f, 1.0f}));
}

TEST_F(EngineTest, set_vsync_divides_the_refresh_rate_without_compounding)
{
    std::vector<float> dts = DtsAfter({SetVsync(2), SetVsync(2), SetVsync(3), SetVsync(1000), SetVsync(1)});
    EXPECT_EQ(dts, (std::vector<float>{1.0f / 30, 1.0f / 30, 1.0f / 20, 1.0f, 1.0f / 60}));
    EXPECT_EQ(LastSwapInterval(), 1u);
    // 0 or less: software vsync at the current frequency, swap interval 0.
    DtsAfter({SetVsync(-1)});
    EXPECT_EQ(LastSwapInterval(), 0u);
}

TEST_F(EngineTest, frames_are_paced_in_software_once_the_flip_is_found_not_to_wait_for_the_display)
{
    SetRefreshRate(60);
    struct Case
    {
        uint32_t m_FlipRefreshPeriod;
        bool     m_Paced;
    };
    const Case cases[] = {
        // A swap that waits for a 60 Hz display does the pacing itself.
        {16667, false},
        {0, true},
    };
    for (const Case& c : cases)
    {
        SetFlipRefreshPeriod(c.m_FlipRefreshPeriod);
        qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
        ASSERT_NE(engine, nullptr);
        EXPECT_FALSE(engine->m_UseSwVsync);
        qvEngineTest::Run(engine, 10);
        EXPECT_EQ(engine->m_FlipDoesNotWait, c.m_Paced) << c.m_FlipRefreshPeriod;
        EXPECT_EQ(engine->m_UseSwVsync, c.m_Paced) << c.m_FlipRefreshPeriod;
        // A later swap interval keeps the pacing the flip needs; the step stays the display's.
        SetSwapInterval(engine, 2);
        EXPECT_EQ(engine->m_UseSwVsync, c.m_Paced) << c.m_FlipRefreshPeriod;
        EXPECT_EQ(engine->m_UpdateFrequency, 30u);
        qvEngine::EngineDestroy(engine);
    }
}

TEST_F(EngineTest, component_contexts_take_their_project_settings)
{
    struct Case
    {
        std::vector<std::string> m_Settings;
        uint32_t                 m_SpriteSubpixels;
        uint32_t                 m_LabelSubpixels;
        uint32_t                 m_MaxModels;
        bool                     m_3D;
    };
    const Case cases[] = {
        {{}, 1, 1, 128, false},
        // Only the lowest bit of the subpixel settings counts.
        {{"--config=sprite.subpixels=2", "--config=label.subpixels=3"}, 0, 1, 128, false},
        // The larger of the model and rig limits.
        {{"--config=model.max_count=300", "--config=rig.max_instance_count=128"}, 1, 1, 300, false},
        {{"--config=model.max_count=16", "--config=rig.max_instance_count=200"}, 1, 1, 200, false},
        // The physics type is read without regard to case.
        {{"--config=physics.type=3d"}, 1, 1, 128, true},
        {{"--config=physics.type=3D"}, 1, 1, 128, true},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.m_Settings;
        args.push_back(GameProject("probe"));
        qvEngine::HEngine engine = CreateEngine(args);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->m_SpriteContext.m_Subpixels, c.m_SpriteSubpixels);
        EXPECT_EQ(engine->m_LabelContext.m_Subpixels, c.m_LabelSubpixels);
        EXPECT_EQ(engine->m_ModelContext.m_MaxModelCount, c.m_MaxModels);
        EXPECT_EQ(engine->m_PhysicsContext.m_3D, c.m_3D);
        qvEngine::EngineDestroy(engine);
    }
}

TEST_F(EngineTest, every_resource_type_the_player_registers_is_one_a_game_built_by_qv_game_can_hold)
{
    // The extensions cmake/game.cmake makes from text or with its tools, and the registered types
    // no game file is written for: the placeholder behind property animation (it cannot be
    // loaded), deprecated emitter files (loaded as nothing), and this suite's own probe.
    std::string made = "," + std::string(ENGINE_TEST_GAME_EXTENSIONS) + ",";
    const std::string never_written[] = {"animc", "emitterc", "probec"};
    qvEngine::HEngine engine = CreateEngine({GameProject("probe")});
    ASSERT_NE(engine, nullptr);
    const qvResource::Factory* factory = engine->m_Factory;
    ASSERT_GT(factory->m_ResourceTypesCount, 30u);
    for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
    {
        std::string extension = factory->m_ResourceTypes[i].m_Extension;
        if (std::find(std::begin(never_written), std::end(never_written), extension) != std::end(never_written))
            continue;
        EXPECT_NE(made.find("," + extension + ","), std::string::npos)
            << "the player registers \"" << extension << "\", which qv_game cannot make";
    }
    qvEngine::EngineDestroy(engine);
}
