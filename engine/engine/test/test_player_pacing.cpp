// Frames paced in software by the real executable, and numeric settings it is given as text that
// is no finite number. The paced game (games/paced) times its own frames: the game time they add
// up to, the wall time they took, the quartiles of their times and the CPU time the whole process
// used meanwhile.

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace
{
    // A player run headless (an empty display name keeps the graphics device on its null
    // adapter), without a sound device, in fresh folders of its own: several run at once.
    std::unique_ptr<qvTest::Process> StartPlayer(const std::vector<std::string>& args, size_t index)
    {
        std::vector<std::string> argv = {ENGINE_TEST_PLAYER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string suffix = std::to_string(index);
        std::vector<std::string> env = {"DISPLAY=", "ALSOFT_DRIVERS=null",
                                        "XDG_DATA_HOME=" + qvTest::MakeTestDir("data" + suffix)};
        return std::unique_ptr<qvTest::Process>(new qvTest::Process(argv, env, qvTest::MakeTestDir("cwd" + suffix)));
    }

    struct Pace
    {
        int    m_Frames = 0;
        double m_GameTime = 0.0;
        double m_WallTime = 0.0;
        // The lower and upper quartiles of the frames' times.
        double m_ShortFrame = 0.0;
        double m_LongFrame = 0.0;
        double m_CpuTime = 0.0;
    };

    // The paced game's report, or false when the log holds none.
    bool ReadPace(const std::string& log, Pace* pace)
    {
        size_t at = log.find("DEBUG:SCRIPT: ");
        for (; at != std::string::npos; at = log.find("DEBUG:SCRIPT: ", at + 1))
        {
            if (sscanf(log.c_str() + at,
                       "DEBUG:SCRIPT: %d frames: %lf s of game time in %lf s, quartiles %lf s and %lf s, %lf s of CPU "
                       "time",
                       &pace->m_Frames, &pace->m_GameTime, &pace->m_WallTime, &pace->m_ShortFrame, &pace->m_LongFrame,
                       &pace->m_CpuTime) == 6)
                return true;
        }
        return false;
    }

    std::string PacedProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/paced/game.projectc";
    }
}

TEST(PlayerPacing, frames_paced_in_software_keep_to_the_wall_clock_and_sleep_through_the_wait)
{
    struct Case
    {
        const char*              m_Name;
        std::vector<std::string> m_Settings;
    };
    const Case cases[] = {
        // Vsync on, but the null adapter's flip returns at once: found so, and paced at 60 Hz.
        {"the flip does not wait", {}},
        // Vsync off with a frequency: paced in software from the start, with no flip to absorb
        // anything the wait leaves.
        {"vsync off at 60 Hz", {"--config=display.vsync=0", "--config=display.update_frequency=60"}},
    };
    // 150 frames at 60 Hz each; both players run at once, since they spend the time asleep.
    std::vector<std::unique_ptr<qvTest::Process>> players;
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.m_Settings;
        args.push_back(PacedProject());
        players.push_back(StartPlayer(args, players.size()));
        ASSERT_TRUE(players.back()->Started()) << c.m_Name;
    }
    for (size_t i = 0; i < players.size(); ++i)
    {
        const char* name = cases[i].m_Name;
        ASSERT_EQ(players[i]->Wait(120000), 0) << name << "\n" << players[i]->Output();
        std::string log = players[i]->Output();
        Pace pace;
        ASSERT_TRUE(ReadPace(log, &pace)) << name << "\n" << log;
        ASSERT_EQ(pace.m_Frames, 150) << name;
        EXPECT_NEAR(pace.m_GameTime, 2.5, 0.001) << name;
        // A wait that loses or gains a fraction of a millisecond loses or gains it in every frame,
        // so it moves both quartiles of the frames' times. A busy machine only spreads them: a
        // frame that flips late is followed by a shorter one, which catches up.
        const double step = 1.0 / 60.0;
        EXPECT_LE(pace.m_ShortFrame, step + 0.0002) << name;
        EXPECT_GE(pace.m_LongFrame, step - 0.0002) << name;
        // Over the run, a busy machine moves the total by how late the first and last timed frames
        // were, and by stalls longer than a step, which are not caught up (that would only end in
        // a burst of frames): a few percent on an overloaded one.
        EXPECT_GE(pace.m_WallTime, 0.99 * pace.m_GameTime) << name;
        EXPECT_LE(pace.m_WallTime, 1.1 * pace.m_GameTime) << name;
        // Sleeping, not spinning: a frame of this game costs a small part of its step.
        EXPECT_LT(pace.m_CpuTime, 0.4 * pace.m_WallTime) << name;
    }
}

TEST(PlayerSettings, a_numeric_setting_that_is_no_finite_number_is_named_in_a_warning_and_its_default_used)
{
    // The sample's crate falls one unit onto the floor: with the default gravity of -10 it lands
    // within the 60 frames; with a gravity of nan or infinity it would never come to rest there.
    const char* texts[] = {"nan", "1e999"};
    std::vector<std::unique_ptr<qvTest::Process>> players;
    for (const char* text : texts)
    {
        players.push_back(StartPlayer({std::string("--config=physics.gravity_y=") + text, "--config=hello.frames=60",
                                       ENGINE_TEST_SAMPLE_PROJECT},
                                      players.size()));
        ASSERT_TRUE(players.back()->Started()) << text;
    }
    for (size_t i = 0; i < players.size(); ++i)
    {
        ASSERT_EQ(players[i]->Wait(120000), 0) << texts[i];
        std::string log = players[i]->Output();
        std::string warning = std::string("WARNING:QVLIB: Unable to convert '") + texts[i] +
                              "' to float (setting physics.gravity_y), using the default -10\n";
        EXPECT_NE(log.find(warning), std::string::npos) << warning << log;
        EXPECT_NE(log.find("landed on /floor in frame "), std::string::npos) << texts[i] << "\n" << log;
    }
}
