// Keys and characters from XTest presses: the key codes, a German layout, characters above U+FFFF,
// auto-repeat and sticky keys.

#include "glfw_test_x11.h"

#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "../src/internal.h"

using namespace qvGlfwTest;

namespace
{
    class KeyboardTest : public DisplayTest
    {
    protected:
        // A failed ASSERT returns only from this helper, not from the test calling it. The
        // recorder goes in after the window opens and before the wait, since the wait needs a
        // recorded focus event.
        void OpenWindow()
        {
            ASSERT_EQ(glfwInit(), 1);
            ASSERT_TRUE(OpenPlainWindow(200, 150));
            g_Recorder.Install();
            // The window has the focus once the server says so.
            ASSERT_TRUE(PumpUntil([] { return glfwGetWindowParam(GLFW_ACTIVE) == 1 && !g_Recorder.m_Focus.empty(); }));
        }
    };
}

TEST_F(KeyboardTest, keys_reach_the_layer_with_their_codes)
{
    struct Case
    {
        KeySym      m_Keysym;
        int32_t     m_Code;
        const char* m_Name;
    };
    // Keys that type a character are named by it in upper case, so XK_a is 65; the rest have
    // GLFW_KEY codes.
    const Case cases[] = {
        {XK_a, 65, "A"},
        {XK_Escape, GLFW_KEY_ESC, "Escape"},
        {XK_F12, GLFW_KEY_F12, "F12"},
        {XK_Up, GLFW_KEY_UP, "Up"},
        {XK_Shift_R, GLFW_KEY_RSHIFT, "right Shift"},
        {XK_Control_L, GLFW_KEY_LCTRL, "left Control"},
        {XK_KP_Enter, GLFW_KEY_KP_ENTER, "keypad Enter"},
        // The keypad 7 key with Num Lock off: the keypad code, not Home.
        {XK_KP_Home, GLFW_KEY_KP_7, "keypad 7"},
        {XK_Home, GLFW_KEY_HOME, "Home"},
        {XK_KP_Delete, GLFW_KEY_KP_DECIMAL, "keypad decimal"},
        {XK_space, GLFW_KEY_SPACE, "Space"},
        {XK_bracketleft, '[', "left bracket"},
    };
    OpenWindow();
    Injector injector;
    for (const Case& c : cases)
    {
        g_Recorder.m_Keys.clear();
        // The press is waited for before the release is sent, so glfwGetKey sees both states.
        injector.Key(c.m_Keysym, true);
        EXPECT_TRUE(PumpUntil([&] { return glfwGetKey(c.m_Code) == 1; })) << c.m_Name;
        injector.Key(c.m_Keysym, false);
        EXPECT_TRUE(PumpUntil([&] { return glfwGetKey(c.m_Code) == 0; })) << c.m_Name;
        // Exactly one press and one release, so a key reported under a second code fails too.
        std::vector<std::pair<int32_t, int32_t>> expected = {{c.m_Code, 1}, {c.m_Code, 0}};
        EXPECT_EQ(g_Recorder.m_Keys, expected) << c.m_Name;
    }
}

TEST_F(KeyboardTest, german_layout_gives_altgr_as_right_alt_and_types_umlauts)
{
    OpenWindow();
    ASSERT_EQ(s_Display->Run({"setxkbmap", "de"}), 0);
    // Built after the layout switch, as it finds keys by keysym and some of those below exist only
    // on the German layout.
    Injector injector;
    // The layout change reaches the layer as a mapping notification first.
    PumpFor(50);

    KeyCode altgr = injector.Code(XK_ISO_Level3_Shift);
    // 0 means that no key carries the keysym.
    ASSERT_NE(altgr, 0);
    injector.KeyByCode(altgr, true);
    injector.KeyByCode(altgr, false);
    ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_Keys.size() >= 2; }));
    // Gives surplus events time to arrive before the exact comparison, such as a left Control
    // reported along with AltGr.
    PumpFor(50);
    std::vector<std::pair<int32_t, int32_t>> expected = {{GLFW_KEY_RALT, 1}, {GLFW_KEY_RALT, 0}};
    EXPECT_EQ(g_Recorder.m_Keys, expected);
    EXPECT_EQ(g_Recorder.Count(g_Recorder.m_Keys, GLFW_KEY_LCTRL, 1), 0);

    g_Recorder.m_Keys.clear();
    injector.Tap(XK_adiaeresis);
    // Waits for the character as well, since both are checked below.
    ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_Keys.size() >= 2 && !g_Recorder.m_Chars.empty(); }));
    // The key is named by its upper-case character, the character is what it types.
    EXPECT_EQ(g_Recorder.m_Keys[0], std::make_pair(0xC4, 1));
    ASSERT_EQ(g_Recorder.m_Chars.size(), 1u);
    EXPECT_EQ(g_Recorder.m_Chars[0], std::make_pair(0xE4, 1));

    // The layout's letters: Z and Y trade places.
    g_Recorder.m_Keys.clear();
    // The key is looked up by what it types, so it must be reported as Z and not by its position
    // on a US keyboard.
    injector.Tap(XK_z);
    ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_Keys.size() >= 2; }));
    EXPECT_EQ(g_Recorder.m_Keys[0], std::make_pair((int32_t)'Z', 1));
}

TEST_F(KeyboardTest, characters_above_the_bmp_arrive_as_one_code_point)
{
    OpenWindow();
    Injector injector;
    Display* display = injector.Connection();
    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    // A spare key made to type U+1F600.
    KeySym keysyms[2] = {0x0101F600, 0x0101F600};
    int keycode = max_keycode - 1;
    // X writes a Unicode character as a keysym of 0x01000000 plus the code point. Two keysyms for
    // one key make it type the same with and without Shift.
    XChangeKeyboardMapping(display, keycode, 2, keysyms, 1);
    injector.Sync();
    PumpFor(50);

    injector.KeyByCode((unsigned int)keycode, true);
    injector.KeyByCode((unsigned int)keycode, false);
    ASSERT_TRUE(PumpUntil([] { return !g_Recorder.m_Chars.empty(); }));
    // Leaves time for a second character, which would show the code point arriving as the pair
    // 0xD83D and 0xDE00.
    PumpFor(30);
    std::vector<std::pair<int32_t, int32_t>> expected = {{0x1F600, 1}};
    EXPECT_EQ(g_Recorder.m_Chars, expected);
    // No key code names such a key.
    EXPECT_TRUE(g_Recorder.m_Keys.empty());
}

TEST_F(KeyboardTest, auto_repeat_arrives_as_presses_and_passes_only_with_key_repeat_on)
{
    OpenWindow();
    Injector injector;
    // Repeat after 100 ms, every 20 ms.
    XkbSetAutoRepeatRate(injector.Connection(), XkbUseCoreKbd, 100, 20);
    injector.Sync();

    for (bool repeat : {false, true})
    {
        if (repeat)
            glfwEnable(GLFW_KEY_REPEAT);
        else
            glfwDisable(GLFW_KEY_REPEAT);
        g_Recorder.m_Keys.clear();
        g_Recorder.m_Chars.clear();
        injector.Key(XK_b, true);
        // Held for 400 ms with repeats from 100 ms every 20 ms, the key could give about 16
        // presses. The test asks only for more than 3, which leaves room for a slow machine.
        PumpFor(400);
        injector.Key(XK_b, false);
        // The release must be the last thing recorded, so that no repeat is still on its way when
        // the counts are taken.
        ASSERT_TRUE(PumpUntil([] { return glfwGetKey('B') == 0 && !g_Recorder.m_Keys.empty() &&
                                          g_Recorder.m_Keys.back().second == 0; }));
        int32_t presses = g_Recorder.Count(g_Recorder.m_Keys, 'B', 1);
        int32_t releases = g_Recorder.Count(g_Recorder.m_Keys, 'B', 0);
        int32_t chars = g_Recorder.Count(g_Recorder.m_Chars, 'b', 1);
        // Held keys repeat without releases in between.
        EXPECT_EQ(releases, 1) << "repeat " << repeat;
        if (repeat)
        {
            EXPECT_GT(presses, 3);
            EXPECT_GT(chars, 3);
        }
        else
        {
            EXPECT_EQ(presses, 1);
            EXPECT_EQ(chars, 1);
        }
    }
}

TEST_F(KeyboardTest, a_tap_between_two_reads_or_a_sticky_release_is_read_once_as_pressed)
{
    OpenWindow();
    Injector injector;
    struct Case
    {
        // Press and release land between two reads; else the press is read before the release.
        bool    m_Tap;
        bool    m_Sticky;
        // What the first glfwGetKey after the release returns; the second must always give 0.
        int32_t m_FirstRead;
    };
    // An unread tap reads 1 with or without sticky keys. When the press was already read, only
    // sticky keys hold it for one more read.
    const Case cases[] = {
        {true, false, 1},
        {true, true, 1},
        {false, false, 0},
        {false, true, 1},
    };
    for (const Case& c : cases)
    {
        if (c.m_Sticky)
            glfwEnable(GLFW_STICKY_KEYS);
        else
            glfwDisable(GLFW_STICKY_KEYS);
        g_Recorder.m_Keys.clear();
        injector.Key(XK_c, true);
        if (!c.m_Tap)
            ASSERT_TRUE(PumpUntil([] { return glfwGetKey('C') == 1; }));
        injector.Key(XK_c, false);
        // Waits on the recorder and not on glfwGetKey, because reading the key would use up the
        // very state being tested.
        ASSERT_TRUE(PumpUntil([] { return g_Recorder.m_Keys.size() >= 2; }));
        EXPECT_EQ(glfwGetKey('C'), c.m_FirstRead) << "tap " << c.m_Tap << ", sticky " << c.m_Sticky;
        EXPECT_EQ(glfwGetKey('C'), 0) << "tap " << c.m_Tap << ", sticky " << c.m_Sticky;
    }

    // Switching sticky keys off forgets releases not yet read.
    injector.Key(XK_d, true);
    // Sticky keys are still on from the last case, which this part relies on.
    ASSERT_TRUE(PumpUntil([] { return glfwGetKey('D') == 1; }));
    injector.Key(XK_d, false);
    ASSERT_TRUE(PumpUntil([] { return g_Recorder.Count(g_Recorder.m_Keys, 'D', 0) == 1; }));
    // The release has arrived but was not read, so without this call the next read would give 1.
    glfwDisable(GLFW_STICKY_KEYS);
    EXPECT_EQ(glfwGetKey('D'), 0);
}
