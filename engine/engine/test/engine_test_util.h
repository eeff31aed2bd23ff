#ifndef ENGINE_TEST_ENGINE_TEST_UTIL_H
#define ENGINE_TEST_ENGINE_TEST_UTIL_H

// The in-process engine suites: engines made from the compiled test games by EngineCreate, with
// the application services up once per process, on a test graphics adapter. The frame calls of
// that adapter ("graphics.Flip"), the stand-ins' trace, the "probec" component's passes and the
// test extension's callbacks all land in one event list, in call order.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <engine/engine.h>
#include <gameobject/gameobject.h>
#include <qdf/qdf.h>

namespace qvEngineTest
{
    // "graphics.Flip", "probe.Update", "extension.PreRender" ...
    std::vector<std::string>& Events();
    // Each probe Update's dt, in order.
    std::vector<float>& UpdateDts();
    // Each input record the probe was offered, in order.
    std::vector<qvGameObject::InputAction>& InputRecords();
    // Called at the start of every probe Update with the number of updates before it.
    extern std::function<void(uint32_t update)> g_OnUpdate;
    // The probe takes the input focus when it is initialised.
    void ResetProbe();

    // The compiled test game's folder and project file.
    std::string GameDir(const std::string& game);
    std::string GameProject(const std::string& game);

    // Arguments for EngineCreate: "qvengine" first, then these.
    struct Arguments
    {
        explicit Arguments(const std::vector<std::string>& args);
        int Argc() const { return (int)m_Pointers.size(); }
        char** Argv() { return m_Pointers.data(); }

        std::vector<std::string> m_Strings;
        std::vector<char*>       m_Pointers;
    };

    qvEngine::HEngine CreateEngine(const std::vector<std::string>& args);
    // EngineUpdate until it stops or max_updates ran; the last result.
    int32_t Run(qvEngine::HEngine engine, uint32_t max_updates);

    // Names the test adapter's call that fails from now on ("graphics.Initialize",
    // "graphics.NewContext", "graphics.OpenWindow"); null clears it.
    void SetFailure(const char* call);

    // The test graphics adapter: the graphics suites' recording adapter, with Initialize,
    // NewContext and OpenWindow failing while SetFailure names them
    // ("graphics.Initialize" ...), a window the test closes, iconifies, focuses and resizes (each
    // calls the engine's window callback at once, as a window layer's poll would), and the refresh
    // rate the test sets (0, unknown, by default).
    void InstallTestAdapter();
    void RequestWindowClose();
    void SetWindowIconified(bool iconified);
    void SetWindowFocus(bool focused);
    void ResizeWindow(uint32_t width, uint32_t height);
    void SetRefreshRate(uint32_t hz);
    // A flip that waits for the next refresh of a display of this period, as a swap with vsync
    // does (0, by default: the flip returns at once).
    void SetFlipRefreshPeriod(uint32_t microseconds);
    // The last swap interval set since the newest context was made (NO_SWAP_INTERVAL for none), and
    // the last clear colour (red in the low byte).
    static const uint32_t NO_SWAP_INTERVAL = 0xFFFFFFFF;
    uint32_t LastSwapInterval();
    uint32_t LastClearColor();

    // Posts a qdf record to "@system" with no sender.
    void PostSystemMessage(const qvQDF::Descriptor* descriptor, const void* data, uint32_t size);

    // Clears the events, the stand-ins' failure and trace hooks and the probe's state for each test.
    class EngineTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;
    };
}

#endif
