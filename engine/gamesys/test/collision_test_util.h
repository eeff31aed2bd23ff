#ifndef GAMESYS_COLLISION_TEST_UTIL_H
#define GAMESYS_COLLISION_TEST_UTIL_H

// What the collision object suites share: the game-system fixture with its 2D physics context,
// physics messages written from protobuf text by protoc (an encoder independent of ours) straight
// into the mount, payloads decoded back by protoc, and the fall scene's fixtures.

#include <stdint.h>

#include <string>
#include <vector>

#include "components/comp_collision_object.h"
#include "gamesys_test_util.h"

namespace qvGameSystemTest
{
    // protoc's wire bytes of a message ("game_object.prototype_desc") of a schema under engine/
    // ("gameobject/proto/gameobject_desc.proto") given as text.
    std::vector<uint8_t> Encode(const std::string& proto, const std::string& message, const std::string& text);
    // The same for a physics message ("collision_object_desc").
    std::vector<uint8_t> EncodePhysics(const std::string& message, const std::string& text);
    // protoc's text of a physics message's wire bytes.
    std::string DecodePhysics(const std::string& message, const std::vector<uint8_t>& bytes);

    // A collision_object_desc text with a type, mass, group and mask and one unit box.
    std::string BoxObjectText(const char* type = "COLLISION_OBJECT_TYPE_DYNAMIC", float mass = 1.0f);

    class CollisionTest : public GameSysTest
    {
    protected:
        bool UsePhysics() const override { return true; }

        // Writes bytes at a path of the mount.
        void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes);
        // The fall scene: box, floor, sensor and caster prototypes with the recorder script.
        void PutFallScene();
        // A prototype at the path with a collision object of the given text ("co") and the
        // recorder script ("script").
        void PutObject(const std::string& path, const std::string& object_text);
        // The collision component of the instance's "co".
        qvGameSystem::CollisionComponent* ComponentOf(qvGameObject::HCollection collection, const char* id);
        qvGameSystem::CollisionWorld* WorldOf(qvGameObject::HCollection collection);
        // count frames of 1/60 s; a failed frame fails the test.
        void StepFrames(qvGameObject::HCollection collection, uint32_t count);
    };
}

#endif
