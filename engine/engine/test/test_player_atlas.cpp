// Atlas images drawn by the real player in a window: the atlas game's red 16 x 16 image, packed
// beside a blue one, shown 4 times its size by the built-in materials of sprites, tile maps and gui
// nodes, which filter linearly. Wherever it is drawn, scaled, at a fractional position or turned, its
// pixels are red: a filter that read past the image's edge would mix in its blue neighbour there.

#include <string>

#include <gtest/gtest.h>

#include <qvtest/display.h>
#include <qvtest/files.h>

#include "player_run.h"

namespace
{
    std::string AtlasProject()
    {
        return std::string(ENGINE_TEST_GAMES_DIR) + "/atlas/game.projectc";
    }
}

TEST(PlayerAtlas, an_atlas_image_drawn_scaled_shifted_or_turned_shows_none_of_its_neighbour)
{
    struct Case
    {
        const char* m_Show;
        const char* m_X;
        const char* m_Y;
        const char* m_Angle;
    };
    const Case cases[] = {
        {"sprite", "160", "120", "0"},
        {"sprite", "160.37", "120.61", "0"},
        {"sprite", "160.37", "120.61", "30"},
        {"tilemap", "160.37", "120.61", "0"},
        {"tilemap", "160.37", "120.61", "30"},
        {"gui", "160.37", "120.61", "30"},
    };
    qvTest::TestDisplay display;
    ASSERT_TRUE(display.Start()) << display.Error();
    for (const Case& c : cases)
    {
        std::string name = std::string(c.m_Show) + " at (" + c.m_X + ", " + c.m_Y + ") turned " + c.m_Angle;
        SCOPED_TRACE(name);
        std::string dir = qvTest::MakeTestDir("atlas");
        qvPlayerTest::PlayerRun run = qvPlayerTest::RunPlayerCapturing(
            {std::string("--config=test.show=") + c.m_Show, std::string("--config=test.x=") + c.m_X,
             std::string("--config=test.y=") + c.m_Y, std::string("--config=test.angle=") + c.m_Angle, AtlasProject()},
            {5}, dir);
        EXPECT_EQ(run.m_Status, 0) << run.m_Log;
        // Every pixel is the clear colour or pure red, within the 64 x 64 square turned by up to 30
        // degrees round the middle (half its diagonal, 45 pixels, each way), and about all of the
        // square's 4096 pixels are drawn.
        std::string verdict =
            qvPlayerTest::CheckCapture(dir + "/frame5.ppm", "00003f", "ff0000", 115, 75, 206, 166, 4000);
        EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
    }
}
