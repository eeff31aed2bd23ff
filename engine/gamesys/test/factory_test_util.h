#ifndef GAMESYS_FACTORY_TEST_UTIL_H
#define GAMESYS_FACTORY_TEST_UTIL_H

// The spawning suites' world: the "spawning" collection with one spawner object that holds a
// factory, a dynamic factory and three collection factories, all spawning "bullet" objects whose
// script reports each birth (identifier, properties, transform) in the global list `events`.

#include <string>
#include <vector>

#include "gamesys_test_util.h"

namespace qvGameSystemTest
{
    // The compiled fixtures of the spawning collection.
    std::vector<std::string> SpawningFixtures();
    // The Lua helper the spawning suites note events with: note(text) appends text to `events`.
    extern const char* const NOTE_FUNCTION;

    class SpawnTest : public GameSysTest
    {
    protected:
        // Installs the fixtures of the spawning collection.
        void PutSpawning();
        // Installs the fixtures, loads the collection and initialises it; defines the global
        // note(text), which appends text to `events`.
        qvGameObject::HCollection LoadSpawning();
        // Runs code as the spawner's script; true when it ran without error.
        bool Spawner(const std::string& code);
        // module.get_status(url) as the spawner: "UNLOADED", "LOADING" or "LOADED".
        std::string Status(const char* module, const char* url);
        // Frames until the global `events` gains an entry, at most max_frames; the events.
        std::vector<std::string> FramesUntilEvent(uint32_t max_frames = 200);

        qvGameObject::HCollection m_Spawning = 0;
    };
}

#endif
