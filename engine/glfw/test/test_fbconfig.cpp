// The framebuffer configuration and display-mode choices: as pure functions over synthetic lists,
// and the real open against what the server's GLX lists.

#include "glfw_test_x11.h"

#include <vector>

#include <GL/glx.h>

#include "../src/internal.h"

using namespace qvGlfwTest;
using qvGlfw::FBConfig;

namespace
{
    // r, g, b, a, depth, stencil, samples; accumulation, aux and stereo 0 unless set after.
    FBConfig Config(int32_t r, int32_t g, int32_t b, int32_t a, int32_t depth, int32_t stencil, int32_t samples = 0)
    {
        // Zeroing the whole struct also leaves m_Index at 0, so in the scoring table below every
        // entry has the same index and an expected result can only be a position in the list.
        FBConfig config = {};
        config.m_RedBits = r;
        config.m_GreenBits = g;
        config.m_BlueBits = b;
        config.m_AlphaBits = a;
        config.m_DepthBits = depth;
        config.m_StencilBits = stencil;
        config.m_Samples = samples;
        return config;
    }

    // Takes its argument by value and returns the changed copy, so it can wrap Config() inside an
    // initialiser, as Aux() does.
    FBConfig Stereo(FBConfig config)
    {
        config.m_Stereo = 1;
        return config;
    }

    FBConfig Aux(FBConfig config, int32_t buffers)
    {
        config.m_AuxBuffers = buffers;
        return config;
    }

    // Only the test that opens real windows uses this fixture; the two pure tests use plain TEST
    // and need no display.
    class FBConfigTest : public DisplayTest
    {
    };
}

// Each case holds a request and a short list built so that one rule alone separates the right
// answer from a tempting wrong one.
TEST(FBConfigChoice, scoring_picks_the_closest_configuration)
{
    struct Case
    {
        const char*           m_Name;
        FBConfig              m_Request;
        std::vector<FBConfig> m_List;
        // Position in m_List, or -1 when no entry will do.
        int32_t               m_Expected;
    };
    // In the first case index 0 lacks stencil and index 1 lacks alpha, so both drop behind.
    // Indices 2 and 3 have every buffer, and depth decides: 24 is 8 away from the 32 asked for, 16
    // is 16 away, so 2 wins. In the second case a 1/1/1 format wins merely because it has a
    // stencil buffer.
    const Case cases[] = {
        {"8/8/8/8 d32 s8 against d24 formats: alpha, depth and stencil present and the least difference",
         Config(8, 8, 8, 8, 32, 8),
         {Config(8, 8, 8, 8, 24, 0), Config(8, 8, 8, 0, 24, 8), Config(8, 8, 8, 8, 24, 8), Config(8, 8, 8, 8, 16, 8)},
         2},
        {"a format with stencil beats any squared difference without it",
         Config(8, 8, 8, 0, 24, 8),
         {Config(8, 8, 8, 0, 24, 0), Config(1, 1, 1, 0, 1, 1)},
         1},
        {"identical formats: the lower index",
         Config(8, 8, 8, 8, 24, 8),
         {Config(5, 6, 5, 0, 16, 0), Config(8, 8, 8, 8, 24, 8), Config(8, 8, 8, 8, 24, 8)},
         1},
        {"the colour difference counts before the other sizes",
         Config(8, 8, 8, 0, 24, 0),
         {Config(8, 8, 7, 0, 24, 0), Config(8, 8, 8, 0, 16, 0)},
         1},
        {"only sizes asked for count",
         Config(0, 0, 0, 0, 24, 0),
         {Config(10, 10, 10, 2, 16, 8), Config(5, 6, 5, 0, 24, 0)},
         1},
        {"missing samples count as one missing buffer",
         Config(8, 8, 8, 0, 24, 8, 4),
         {Config(8, 8, 8, 0, 24, 8, 0), Config(8, 8, 8, 0, 24, 8, 8)},
         1},
        {"missing auxiliary buffers count one each",
         Aux(Config(8, 8, 8, 0, 0, 0), 2),
         {Aux(Config(8, 8, 8, 8, 24, 8), 0), Aux(Config(8, 8, 8, 0, 0, 0), 1)},
         1},
        {"stereo asked for skips mono formats",
         Stereo(Config(8, 8, 8, 0, 24, 0)),
         {Config(8, 8, 8, 0, 24, 0), Stereo(Config(5, 6, 5, 0, 16, 0))},
         1},
        {"stereo nowhere offered: none", Stereo(Config(8, 8, 8, 0, 24, 0)), {Config(8, 8, 8, 0, 24, 0)}, -1},
        {"empty list: none", Config(8, 8, 8, 8, 24, 8), {}, -1},
    };
    // The empty case passes a count of 0, and data() of an empty vector may be null, so the count
    // has to be enough to return -1.
    for (const Case& c : cases)
        EXPECT_EQ(qvGlfw::ChooseFBConfig(c.m_Request, c.m_List.data(), (uint32_t)c.m_List.size()), c.m_Expected)
            << c.m_Name;
}

TEST(FBConfigChoice, closest_display_mode_and_the_bit_split)
{
    using qvGlfw::DisplayMode;
    // The order matters to the expected indices: 1 and 4 share a size and differ in colour bits, 2
    // and 3 differ only in refresh rate.
    const DisplayMode modes[] = {
        {640, 480, 32, 60}, {800, 600, 16, 60}, {1024, 768, 32, 60}, {1024, 768, 32, 75}, {800, 600, 32, 60},
    };
    struct Case
    {
        // A refresh of 0 means none is asked for; m_Expected is an index into modes.
        int32_t m_Width, m_Height, m_Bits, m_Refresh, m_Expected;
    };
    // For 1000x700, mode 2 is 24 and 68 pixels away and mode 4 is 200 and 100 away, so 2 wins;
    // mode 3 ties with it and the lower index stays. For 72 Hz, 75 is 3 away and 60 is 12 away,
    // giving 3.
    const Case cases[] = {
        {800, 600, 32, 0, 4},
        // A difference in colour bits outweighs any size difference.
        {800, 600, 16, 0, 1},
        {1000, 700, 32, 0, 2},
        // Equal scores: the refresh rate decides, only when one is asked for.
        {1024, 768, 32, 72, 3},
        {1024, 768, 32, 60, 2},
        {1, 1, 32, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvGlfw::ChooseDisplayMode(modes, 5, c.m_Width, c.m_Height, c.m_Bits, c.m_Refresh), c.m_Expected)
            << c.m_Width << "x" << c.m_Height << "x" << c.m_Bits << "@" << c.m_Refresh;
    // The array is valid here, so the -1 comes from the count alone.
    EXPECT_EQ(qvGlfw::ChooseDisplayMode(modes, 0, 800, 600, 32, 0), -1);

    struct Split
    {
        int32_t m_Bits, m_Red, m_Green, m_Blue;
    };
    // Each channel gets a third of the bits, and what is left over goes to green first, then red:
    // 16 is 5 each with 1 over, so 5/6/5, and 17 has 2 over, so 6/6/5. A depth of 32 splits like
    // 24.
    const Split splits[] = {{32, 8, 8, 8}, {24, 8, 8, 8}, {16, 5, 6, 5}, {15, 5, 5, 5}, {17, 6, 6, 5}};
    for (const Split& s : splits)
    {
        // No expected value is 0, so an output left unwritten fails its check.
        int32_t r = 0, g = 0, b = 0;
        qvGlfw::SplitBitDepth(s.m_Bits, &r, &g, &b);
        EXPECT_EQ(r, s.m_Red) << s.m_Bits;
        EXPECT_EQ(g, s.m_Green) << s.m_Bits;
        EXPECT_EQ(b, s.m_Blue) << s.m_Bits;
    }
    // The result is not simply the sum: 5+6+5 gives 16 and 5+5+5 gives 15, but both 8+8+8 and
    // 4+4+4 ask for a 32-bit mode.
    EXPECT_EQ(qvGlfw::WantedModeBits(5, 6, 5), 16);
    EXPECT_EQ(qvGlfw::WantedModeBits(5, 5, 5), 15);
    EXPECT_EQ(qvGlfw::WantedModeBits(8, 8, 8), 32);
    EXPECT_EQ(qvGlfw::WantedModeBits(4, 4, 4), 32);
}

// The window's configuration is the one the scoring picks from the server's own list: the test
// lists glXGetFBConfigs on a connection of its own, keeps what a window can use and scores it.
TEST_F(FBConfigTest, open_uses_the_configuration_the_scoring_picks_from_the_server_list)
{
    Injector client;
    Display* display = client.Connection();
    int count = 0;
    GLXFBConfig* native = glXGetFBConfigs(display, DefaultScreen(display), &count);
    // Stops before the list is used when the server offers nothing.
    ASSERT_GT(count, 0);
    std::vector<FBConfig> usable;
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
    {
        // The value starts at 0, so an attribute the server cannot report reads as absent.
        auto attrib = [&](int name) {
            int value = 0;
            glXGetFBConfigAttrib(display, native[i], name, &value);
            return value;
        };
        // Ties go to the lower index, so this filter has to keep the same candidates in the same
        // order as the layer does, or the expected configuration may differ from the window's.
        if (!(attrib(GLX_RENDER_TYPE) & GLX_RGBA_BIT) || !(attrib(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) ||
            !attrib(GLX_DOUBLEBUFFER) || !attrib(GLX_X_RENDERABLE) || attrib(GLX_X_VISUAL_TYPE) != GLX_TRUE_COLOR ||
            attrib(GLX_CONFIG_CAVEAT) == GLX_SLOW_CONFIG)
            continue;
        FBConfig config = Config(attrib(GLX_RED_SIZE), attrib(GLX_GREEN_SIZE), attrib(GLX_BLUE_SIZE),
                                 attrib(GLX_ALPHA_SIZE), attrib(GLX_DEPTH_SIZE), attrib(GLX_STENCIL_SIZE),
                                 attrib(GLX_SAMPLES));
        config.m_AccumRedBits = attrib(GLX_ACCUM_RED_SIZE);
        config.m_AccumGreenBits = attrib(GLX_ACCUM_GREEN_SIZE);
        config.m_AccumBlueBits = attrib(GLX_ACCUM_BLUE_SIZE);
        config.m_AccumAlphaBits = attrib(GLX_ACCUM_ALPHA_SIZE);
        config.m_AuxBuffers = attrib(GLX_AUX_BUFFERS);
        config.m_Stereo = attrib(GLX_STEREO) ? 1 : 0;
        // Position among the kept configurations, not in the native list.
        config.m_Index = (int32_t)usable.size();
        usable.push_back(config);
        // Runs in step with usable: ids[k] is the server's id for usable[k]. Ids can be compared
        // across connections, unlike the GLXFBConfig pointers.
        ids.push_back(attrib(GLX_FBCONFIG_ID));
    }
    // Frees only the array glXGetFBConfigs returned; every attribute needed later has been copied
    // by now.
    XFree(native);
    ASSERT_FALSE(usable.empty());

    // No multisample request: Mesa's llvmpipe keeps a megabyte of some multisample configurations'
    // buffers past XCloseDisplay, which LeakSanitizer reports; the pure table covers samples.
    const FBConfig requests[] = {
        Config(8, 8, 8, 8, 32, 8), Config(8, 8, 8, 0, 24, 0), Config(5, 6, 5, 0, 16, 0), Config(0, 0, 0, 0, 0, 0),
    };
    ASSERT_EQ(glfwInit(), 1);
    for (const FBConfig& request : requests)
    {
        int32_t expected = qvGlfw::ChooseFBConfig(request, usable.data(), (uint32_t)usable.size());
        // Guards the indexing of ids and usable below, as -1 would mean no match.
        ASSERT_GE(expected, 0);
        // The hints are set again for each request, so none relies on hints outlasting a window.
        glfwOpenWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MAJOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_VERSION_MINOR, 3);
        glfwOpenWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwOpenWindowHint(GLFW_FSAA_SAMPLES, request.m_Samples);
        ASSERT_EQ(glfwOpenWindow(64, 64, request.m_RedBits, request.m_GreenBits, request.m_BlueBits,
                                 request.m_AlphaBits, request.m_DepthBits, request.m_StencilBits, GLFW_WINDOW),
                  1);

        // Stays -1 if the query fails, which then shows up as a mismatch.
        int id = -1;
        // Asks the context that the open made current, so the id is that of the configuration
        // really in use.
        glXQueryContext(glXGetCurrentDisplay(), glXGetCurrentContext(), GLX_FBCONFIG_ID, &id);
        EXPECT_EQ(id, ids[expected]) << "request " << request.m_RedBits << "/" << request.m_GreenBits << "/"
                                     << request.m_BlueBits << "/" << request.m_AlphaBits << " d"
                                     << request.m_DepthBits << " s" << request.m_StencilBits;
        const FBConfig& chosen = usable[expected];
        // The window must report what the chosen configuration has, not what was asked for; the
        // all-zero request can still get a configuration with real sizes.
        EXPECT_EQ(glfwGetWindowParam(GLFW_RED_BITS), chosen.m_RedBits);
        EXPECT_EQ(glfwGetWindowParam(GLFW_ALPHA_BITS), chosen.m_AlphaBits);
        EXPECT_EQ(glfwGetWindowParam(GLFW_DEPTH_BITS), chosen.m_DepthBits);
        EXPECT_EQ(glfwGetWindowParam(GLFW_STENCIL_BITS), chosen.m_StencilBits);
        EXPECT_EQ(glfwGetWindowParam(GLFW_FSAA_SAMPLES), chosen.m_Samples);
        EXPECT_EQ(glfwGetWindowParam(GLFW_ACCELERATED), 1);
        glfwCloseWindow();
    }
}
