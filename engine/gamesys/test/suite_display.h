#ifndef GAMESYS_TEST_SUITE_DISPLAY_H
#define GAMESYS_TEST_SUITE_DISPLAY_H

// The private Xvfb of a suite whose worlds draw with OpenGL on Mesa: started in the suite's
// SetUpTestSuite, stopped in its TearDownTestSuite.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <qvtest/display.h>

namespace qvGameSystemTest
{
    inline qvTest::TestDisplay*& SuiteDisplay()
    {
        static qvTest::TestDisplay* display = 0;
        return display;
    }

    inline void StartSuiteDisplay()
    {
        // llvmpipe rasterizes on the calling thread (its own threads, winding down at exit,
        // trouble LeakSanitizer's walk).
        setenv("LP_NUM_THREADS", "0", 0);
        SuiteDisplay() = new qvTest::TestDisplay();
        if (!SuiteDisplay()->Start())
            ADD_FAILURE() << "no test display: " << SuiteDisplay()->Error();
    }

    inline void StopSuiteDisplay()
    {
        // The window layer's connection goes before its server.
        qvGraphics::Finalize();
        delete SuiteDisplay();
        SuiteDisplay() = 0;
    }
}

#endif
