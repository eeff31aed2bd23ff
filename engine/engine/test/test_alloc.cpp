// A steady frame of the player makes no heap calls: the drawing game (a still sprite, a static
// collision object, the default render script's clear, viewport and matrices) run in this
// process headless, on the null graphics adapter, its main thread's calls counted once the first
// frames have sized what they use.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <engine/engine.h>
#include <qvtest/heap_count.h>

TEST(EngineAlloc, a_steady_frame_of_a_still_sprite_makes_no_heap_calls)
{
    unsetenv("DISPLAY");
    qvEngine::AppCreate(0);
    std::vector<std::string> args = {"qvengine", "--config=test.mode=other",
                                      std::string(ENGINE_TEST_GAMES_DIR) + "/drawing/game.projectc"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    qvEngine::HEngine engine = qvEngine::EngineCreate((int)argv.size(), argv.data());
    ASSERT_NE(engine, nullptr);
    for (int frame = 0; frame < 10; ++frame)
        ASSERT_EQ(0, qvEngine::EngineUpdate(engine));
    const int frames = 20;
    qvTest::HeapCallScope heap;
    for (int frame = 0; frame < frames; ++frame)
        qvEngine::EngineUpdate(engine);
    EXPECT_EQ(0u, heap.Calls()) << "over " << frames << " frames";
    qvEngine::EngineDestroy(engine);
    qvEngine::AppDestroy(0);
}
