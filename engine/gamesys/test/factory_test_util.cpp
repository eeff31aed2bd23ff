/*
 * Drives the spawning collection for test suites and reads the outcome back through a global Lua
 * list named events. LoadSpawning has to come first: it copies the fixtures into the mount,
 * defines note and sets m_Spawning, which Spawner, Status and FramesUntilEvent then act on. A
 * failed load leaves m_Spawning null.
 */
#include "factory_test_util.h"

#include <stdlib.h>

#include <qvlib/time.h>

namespace qvGameSystemTest
{
    const char* const NOTE_FUNCTION = "function note(text) events = events or {} table.insert(events, text) end";

    std::vector<std::string> SpawningFixtures()
    {
        return {"spawning.collectionc", "spawner.goc", "spawner.scriptc", "bullet.goc", "bullet.scriptc",
             "bullet.factoryc", "bullet_dynamic.factoryc", "squad.collectionc", "squad.collectionfactoryc",
             "squad_dynamic.collectionfactoryc", "ghosts.collectionc", "ghosts.collectionfactoryc", "nothing.collectionc",
             "nothing_dynamic.collectionfactoryc"};
    }

    void SpawnTest::PutSpawning()
    {
        Put(SpawningFixtures());
    }

    qvGameObject::HCollection SpawnTest::LoadSpawning()
    {
        PutSpawning();
        // Test code and callbacks record what they see with note(text).
        EXPECT_EQ(luaL_dostring(L, NOTE_FUNCTION), 0);
        m_Spawning = LoadCollection("/spawning.collectionc");
        if (m_Spawning)
        {
            EXPECT_TRUE(qvGameObject::Init(m_Spawning));
        }
        return m_Spawning;
    }

    bool SpawnTest::Spawner(const std::string& code)
    {
        return RunAs(m_Spawning, "/spawner", code);
    }

    std::string SpawnTest::Status(const char* module, const char* url)
    {
        EXPECT_TRUE(Spawner(std::string("events = { ") + module + ".get_status('" + url + "') }"));
        std::vector<std::string> events = Events();
        static const char* NAMES[] = {"UNLOADED", "LOADING", "LOADED"};
        // Exactly one event is expected: "1" gives LOADING, while no event, several events or a
        // number outside 0 to 2 ends as "?".
        int status = events.size() == 1 ? atoi(events[0].c_str()) : -1;
        return status >= 0 && status <= 2 ? NAMES[status] : "?";
    }

    std::vector<std::string> SpawnTest::FramesUntilEvent(uint32_t max_frames)
    {
        // The list is checked after each frame, so the return comes with the first frame that
        // noted something. An empty result means max_frames went by without an event.
        for (uint32_t i = 0; i < max_frames; ++i)
        {
            Frame(m_Spawning);
            std::vector<std::string> events = Events();
            if (!events.empty())
                return events;
            // Preloaders read on their own thread.
            qvTime::Sleep(1000);
        }
        return {};
    }
}
