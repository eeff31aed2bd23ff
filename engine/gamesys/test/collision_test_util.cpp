/*
 * Builds collision test input by running protoc in a shell and reads live physics state back out
 * of a collection. Text goes through a scratch directory into protoc, and the resulting bytes are
 * written under the fixture's m_Dir, where prototypes refer to them by path. A test puts its files
 * first, then loads a collection, and only then steps frames or asks for components and worlds.
 * The lookups rely on the component id "co" that PutObject writes.
 */
#include "collision_test_util.h"

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace qvGameSystemTest
{
    // Callers append the redirections, since protoc reads the message from stdin and writes it to
    // stdout. The message name needs its package, and the schema must lie under the -I directory.
    // The parts are joined unquoted, so they must hold no spaces.
    static std::string ProtocCommand(const std::string& mode, const std::string& proto, const std::string& message)
    {
        return std::string(PROTOC) + " --" + mode + "=" + message + " -I" + QV_SOURCE_DIR + "/engine " +
               QV_SOURCE_DIR + "/engine/" + proto;
    }

    static const char PHYSICS_PROTO[] = "gamesys/proto/physics.proto";

    std::vector<uint8_t> EncodePhysics(const std::string& message, const std::string& text)
    {
        return Encode(PHYSICS_PROTO, "physics." + message, text);
    }

    std::vector<uint8_t> Encode(const std::string& proto, const std::string& message, const std::string& text)
    {
        // The text goes through a file so that its quotes need no shell escaping.
        std::string dir = qvTest::MakeTestDir("physics_encode");
        qvTest::WriteFile(dir + "/in.txt", text);
        int code = qvTest::Run({"sh", "-c", ProtocCommand("encode", proto, message) + " < in.txt > out.bin"}, dir);
        // EXPECT and not ASSERT: an ASSERT cannot be used in a function that returns a value, and
        // the directory still has to be removed.
        EXPECT_EQ(code, 0) << text;
        std::vector<uint8_t> bytes = qvTest::ReadFile(dir + "/out.bin");
        qvTest::RemoveTree(dir);
        return bytes;
    }

    std::string DecodePhysics(const std::string& message, const std::vector<uint8_t>& bytes)
    {
        std::string dir = qvTest::MakeTestDir("physics_decode");
        qvTest::WriteFile(dir + "/in.bin", bytes);
        std::string text = qvTest::CommandOutput("cd " + dir + " && " + ProtocCommand("decode", PHYSICS_PROTO, "physics." + message) +
                                                    " < in.bin");
        qvTest::RemoveTree(dir);
        return text;
    }

    // The shape's index 0 and count 3 select the three data values, which are half extents: 0.5
    // each makes a box 1 wide.
    std::string BoxObjectText(const char* type, float mass)
    {
        return std::string("type: ") + type + " mass: " + std::to_string(mass) +
               " friction: 0.5 restitution: 0 group: \"box\" mask: \"ground\""
               " embedded_collision_shape { shapes { shape_type: SHAPE_TYPE_BOX position { } rotation { w: 1 }"
               " index: 0 count: 3 } data: 0.5 data: 0.5 data: 0.5 }";
    }

    void CollisionTest::PutBytes(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        qvTest::WriteFile(m_Dir + path, bytes);
    }

    void CollisionTest::PutFallScene()
    {
        Put({"box.collisionobjectc", "ground.collisionobjectc", "sensor.collisionobjectc", "recorder.scriptc",
             "box.goc", "ground.goc", "sensor.goc", "caster.goc", "fall.collectionc"});
    }

    void CollisionTest::PutObject(const std::string& path, const std::string& object_text)
    {
        // The path serves both as file name and as resource name, so it starts with a slash:
        // "/crate.goc" gives "/crate.collisionobjectc".
        std::string object_path = path.substr(0, path.rfind('.')) + ".collisionobjectc";
        PutBytes(object_path, EncodePhysics("collision_object_desc", object_text));
        Put({"recorder.scriptc"});
        PutBytes(path, Encode("gameobject/proto/gameobject_desc.proto", "game_object.prototype_desc",
                              "components { id: \"co\" component: \"" + object_path +
                                  "\" } components { id: \"script\" component: \"/recorder.scriptc\" }"));
    }

    // Gives 0 when the instance or its "co" is missing. The cast holds only if "co" is a collision
    // object; type_index is not looked at.
    qvGameSystem::CollisionComponent* CollisionTest::ComponentOf(qvGameObject::HCollection collection, const char* id)
    {
        qvGameObject::HInstance instance = qvGameObject::GetInstanceFromIdentifier(collection, qvHashString64(id));
        if (instance == 0)
            return 0;
        uint32_t type_index = 0;
        uintptr_t user_data = 0;
        if (qvGameObject::GetComponentUserData(instance, qvHashString64("co"), &type_index, &user_data) !=
            qvGameObject::RESULT_OK)
            return 0;
        return (qvGameSystem::CollisionComponent*)user_data;
    }

    qvGameSystem::CollisionWorld* CollisionTest::WorldOf(qvGameObject::HCollection collection)
    {
        // Worlds are kept by component type index, so the extension is turned into a resource type
        // and that into its index in this collection's register.
        qvGameObject::HRegister regist = qvGameObject::GetRegister(collection);
        qvResource::HResourceType type = 0;
        qvResource::GetTypeFromExtension(m_Factory, "collisionobjectc", &type);
        uint32_t index = 0;
        qvGameObject::FindComponentType(regist, type, &index);
        return (qvGameSystem::CollisionWorld*)qvGameObject::GetWorld(collection, index);
    }

    // A failed ASSERT_TRUE leaves only this function; the calling test goes on unless it checks
    // for the failure.
    void CollisionTest::StepFrames(qvGameObject::HCollection collection, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(Frame(collection)) << "frame " << i;
    }
}
