// factory.create and factory.load from a gui script: the message road (the id at once, the object
// at the collection's next dispatch, 432 bytes for the properties, a zero scale kept), and the load
// callback heard by the gui script.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factory_test_util.h"
#include "gui_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // The hud's script spawns what the global `request` asks for, and loads when `load_request` is
    // set, in its update.
    const char* HUD_SCRIPT =
        "function update(self, dt)\n"
        "    if request then\n"
        "        local r = request\n"
        "        request = nil\n"
        "        local ok, result = pcall(factory.create, r.url, nil, nil, r.properties, r.scale)\n"
        "        note(ok and ('gui got ' .. tostring(result)) or ('gui error ' .. tostring(result)))\n"
        "    end\n"
        "    if load_request then\n"
        "        load_request = nil\n"
        "        factory.load('/spawner#dynamic', function(self, url, result) note('gui loaded ' .. tostring(result)) end)\n"
        "    end\n"
        "end\n";

    class FactoryGuiTest : public GuiTest
    {
    protected:
        void SetUp() override
        {
            GuiTest::SetUp();
            if (HasFatalFailure())
                return;
            PutGuiMaterial();
            Put(SpawningFixtures());
            ASSERT_EQ(luaL_dostring(L, NOTE_FUNCTION), 0);
            // numbers(n): a property table of a speed and numbered fillers, n bytes serialised or a
            // few more.
            ASSERT_EQ(luaL_dostring(L, "function numbers(n) local t = {speed = 2} local i = 0\n"
                                       "while #sys.serialize(t) < n do i = i + 1 t['p' .. i] = i end return t end"),
                      0);
            PutGuiScript("/hud.gui_scriptc", HUD_SCRIPT);
            PutScene("/hud.guic", "script: \"/hud.gui_scriptc\" material: \"/gui.materialc\"");
            PutGuiObject("hud", "/hud.guic");
            m_Spawning = LoadCollection("/spawning.collectionc");
            ASSERT_NE(m_Spawning, nullptr);
            ASSERT_TRUE(qvGameObject::Init(m_Spawning));
            ASSERT_NE(SpawnGui(m_Spawning, "hud", "/hud"), nullptr);
            // The hud joins the updates.
            Frame(m_Spawning);
            Events();
        }

        // Sets `request` to the Lua table given, runs a frame and answers what was noted.
        std::vector<std::string> Request(const std::string& request)
        {
            EXPECT_EQ(luaL_dostring(L, ("request = " + request).c_str()), 0);
            Frame(m_Spawning);
            return Events();
        }

        qvGameObject::HCollection m_Spawning = 0;
    };
}

TEST_F(FactoryGuiTest, create_from_a_gui_script_answers_the_id_at_once_and_spawns_at_the_next_dispatch)
{
    // The id comes back before the object's script has run: it spawns when the collection
    // dispatches the create the call posted, at the hud's transform.
    EXPECT_EQ(Request("{url = '/spawner#factory'}"),
              (std::vector<std::string>{"gui got hash: [/instance0]",
                                        "init hash: [/instance0] speed=1 kind=hash: [plain] at 0,0,0 scale 1,1,1"}));
    EXPECT_EQ(Request("{url = '/spawner#factory', properties = numbers(400), scale = 0}"),
              (std::vector<std::string>{"gui got hash: [/instance1]",
                                        "init hash: [/instance1] speed=2 kind=hash: [plain] at 0,0,0 scale 0,0,0"}));
}

TEST_F(FactoryGuiTest, the_message_road_leaves_432_bytes_for_the_properties)
{
    std::vector<std::string> refused = Request("{url = '/spawner#factory', properties = numbers(440)}");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("the properties supplied to factory.create are too many."), std::string::npos)
        << refused[0];
    // No index was kept for it: the next spawn is the first.
    EXPECT_EQ(Request("{url = '/spawner#factory'}")[0], "gui got hash: [/instance0]");
    // A game-object script has its 512.
    ASSERT_TRUE(RunAs(m_Spawning, "/spawner", "factory.create('#factory', nil, nil, numbers(440))"));
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(FactoryGuiTest, a_gui_scripts_load_callback_runs_for_it)
{
    ASSERT_EQ(luaL_dostring(L, "load_request = true"), 0);
    std::vector<std::string> heard;
    for (int i = 0; i < 200 && heard.empty(); ++i)
    {
        Frame(m_Spawning);
        heard = Events();
    }
    EXPECT_EQ(heard, std::vector<std::string>{"gui loaded true"});
}
