// Spawning: single instances the way a factory component spawns them (reserved indices and the
// identifiers made from them, script properties from a Lua table), and collection descriptions
// spawned repeatedly into one collection.

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <qvtest/log_capture.h>
#include <script/script_table.h>

#include "gameobject/proto/gameobject_desc_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

// Exercises spawning against a collection, a resource factory and a script context, and judges
// each spawn by identifiers, recorded component events, log lines and reference counts. Table
// packs a Lua expression into a property buffer, which goes either through FactorySpawn with a
// reserved index or, keyed by an instance's identifier, into SpawnFromCollection. The fixture
// holds one reference to the enemy prototype from SetUp to TearDown, and the counts in the tests
// include it. Spawned instances wait for Update to join the updates, and deletions wait for
// PostUpdate, so the place of these calls decides what a test can see.
class GameObjectSpawn : public GameObjectDataTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, because Install, NewCollection and m_Factory below come from
        // it.
        GameObjectDataTest::SetUp();
        for (const char* fixture : {"spawn.collectionc", "spawn_missing_child.collectionc"})
            Install(fixture);
        m_Collection = NewCollection("main");
        void* resource = 0;
        ASSERT_EQ(qvResource::Get(m_Factory, "/enemy.goc", &resource), qvResource::RESULT_OK);
        m_Prototype = (HPrototype)resource;
    }

    void TearDown() override
    {
        // Returns the reference taken in SetUp while m_Factory is still usable, so before the base
        // class takes down its part.
        qvResource::Release(m_Factory, m_Prototype);
        GameObjectDataTest::TearDown();
    }

    // Runs the expression as a Lua chunk, so it has to yield a table, and packs that table into
    // bytes. The vector is cut to the size CheckTable returns, because callers pass its size on as
    // the length of the buffer.
    std::vector<uint8_t> Table(const char* expression)
    {
        lua_State* L = qvScript::GetLuaState(m_ScriptContext);
        std::string chunk = std::string("return ") + expression;
        EXPECT_EQ(luaL_dostring(L, chunk.c_str()), 0);
        std::vector<uint8_t> buffer(1024);
        uint32_t size = qvScript::CheckTable(L, buffer.data(), (uint32_t)buffer.size(), -1);
        // Takes the chunk's result off again, so repeated calls do not pile values up on the
        // shared Lua stack.
        lua_pop(L, 1);
        buffer.resize(size);
        return buffer;
    }

    // What a factory component does: a reserved index, the identifier made from it, the spawn,
    // then the index tied to the instance or given back.
    HInstance FactorySpawn(const std::vector<uint8_t>& properties, uint32_t* out_index = 0)
    {
        uint32_t index = AcquireInstanceIndex(m_Collection);
        EXPECT_NE(index, INVALID_INSTANCE_POOL_INDEX);
        // An empty vector is passed as a null buffer of length 0, which means a spawn without
        // script properties.
        HInstance instance = qvGameObject::Spawn(m_Collection, m_Prototype, "/enemy.goc", ConstructInstanceId(index),
                                   properties.empty() ? 0 : properties.data(), (uint32_t)properties.size(),
                                   qvVMath::Point3(1.0f, 2.0f, 3.0f), qvVMath::Quat(), qvVMath::Vector3(1.0f));
        // Exactly one branch must run for each acquired index. Tied to the instance, the index
        // comes back when the instance is deleted; without the release after a failure it would
        // stay reserved and its /instanceN identifier could not be made again.
        if (instance)
            AssignInstanceIndex(index, instance);
        else
            ReleaseInstanceIndex(index, m_Collection);
        if (out_index)
            *out_index = index;
        return instance;
    }

    // The caller owns the returned message and frees it with qvQDF::FreeMessage once nothing more
    // is spawned from it.
    qvGameObjectQDF::CollectionDesc* LoadDescription(const char* fixture)
    {
        std::vector<uint8_t> bytes = FixtureBytes(fixture);
        qvGameObjectQDF::CollectionDesc* description = 0;
        EXPECT_EQ(qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(),
                                     qvGameObjectQDF::CollectionDesc::m_QDFDescriptor, (void**)&description),
                  qvQDF::RESULT_OK);
        return description;
    }

    HCollection m_Collection;
    HPrototype m_Prototype;
};

TEST_F(GameObjectSpawn, factory_spawns_use_reserved_identifiers_and_give_scripts_their_properties)
{
    std::vector<uint8_t> properties = Table("{ speed = 9, target = hash('x') }");
    // Drops the events recorded so far, so the list compared below holds this spawn alone.
    Take();
    uint32_t first_index = 0;
    HInstance first = FactorySpawn(properties, &first_index);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetIdentifier(first), qvHashString64("/instance0"));
    EXPECT_FLOAT_EQ(GetWorldPosition(first).z, 3.0f);
    std::vector<std::string> events = Take();
    // The order matters: both components are created before the script gets its properties, and
    // init comes last, so init can already read them. The create entries show no identifier before
    // the '#', while the later entries do.
    EXPECT_EQ(events, (std::vector<std::string>{"scriptc:create #brain", "spritec:create #body",
                                                "scriptc:setproperties /instance0#brain", "scriptc:init /instance0#brain",
                                                "spritec:init /instance0#body"}));
    // Only the script got the buffer's values.
    PropertyVar var;
    ASSERT_EQ(ReadProperty(ComponentOf(m_Collection, "/instance0", "brain"), "speed", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Number, 9.0);
    EXPECT_EQ(ReadProperty(ComponentOf(m_Collection, "/instance0", "body"), "speed", &var), PROPERTY_RESULT_NOT_FOUND);
    // Live at once, updated from the next pass on.
    EXPECT_EQ(GetAddToUpdateCount(m_Collection), 1u);
    UpdateContext context = {0.016f};
    // This pass takes the waiting instance into the updates, which brings the count from 1 to 0.
    ASSERT_TRUE(Update(m_Collection, &context));
    EXPECT_EQ(GetAddToUpdateCount(m_Collection), 0u);

    HInstance second = FactorySpawn({});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetIdentifier(second), qvHashString64("/instance1"));
    // One reference is the fixture's own and each of the two live instances adds one: 1 + 2 = 3.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/enemy.goc")), 3u);

    // Deleting an instance gives its index back, so its identifier is reused.
    Delete(m_Collection, first, false);
    // The deletion is carried out here. Only then is index 0 free, and the third spawn gets it
    // instead of a new index 2.
    ASSERT_TRUE(PostUpdate(m_Collection));
    HInstance third = FactorySpawn({});
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(GetIdentifier(third), qvHashString64("/instance0"));
}

TEST_F(GameObjectSpawn, spawns_that_cannot_be_made_say_why_and_leave_nothing)
{
    // Occupies index 0 and with it the identifier /instance0, which the next spawn asks for again.
    HInstance taken = FactorySpawn({});
    ASSERT_NE(taken, nullptr);
    uint32_t live = Record(m_Collection)->m_InstanceIndices.Size();
    uint32_t references = qvResource::GetRefCount(m_Factory, qvHashString64("/enemy.goc"));
    {
        qvTest::LogCapture log;
        // Calls Spawn directly, because FactorySpawn would reserve a fresh index and never run
        // into the taken identifier.
        EXPECT_EQ(qvGameObject::Spawn(m_Collection, m_Prototype, "/enemy.goc", qvHashString64("/instance0"), 0, 0, qvVMath::Point3(),
                        qvVMath::Quat(), qvVMath::Vector3(1.0f)),
                  nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The identifier '/instance0' is already in use."));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not spawn an instance of prototype /enemy.goc."));
    }
    {
        qvTest::LogCapture log;
        EXPECT_EQ(qvGameObject::Spawn(m_Collection, 0, "/none.goc", 1, 0, 0, qvVMath::Point3(), qvVMath::Quat(), qvVMath::Vector3(1.0f)),
                  nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "No prototype to spawn from."));
    }
    // Neither refused spawn may keep an instance slot or a prototype reference, so both numbers
    // must equal those read before the attempts.
    EXPECT_EQ(Record(m_Collection)->m_InstanceIndices.Size(), live);
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/enemy.goc")), references);

    // Sets the flag by hand, so spawning is refused while the collection itself stays whole and
    // can still be inspected.
    Record(m_Collection)->m_ToBeDeleted = 1;
    {
        qvTest::LogCapture log;
        EXPECT_EQ(FactorySpawn({}), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Spawning is not allowed when the collection is being deleted."));
    }
    // Cleared again so that TearDown meets the collection in its ordinary state.
    Record(m_Collection)->m_ToBeDeleted = 0;
}

TEST_F(GameObjectSpawn, a_failed_spawn_frees_its_identifier_for_the_next_spawn_of_the_frame)
{
    // Makes the script component fail when it is given its properties, after the instance has been
    // created and named. The spawn below passes no buffer, so this step runs even without
    // properties.
    m_Script->m_OnSetProperties = [](RecComponent*) { return RESULT_UNKNOWN_ERROR; };
    {
        qvTest::LogCapture log;
        EXPECT_EQ(FactorySpawn({}), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not load properties when spawning '/enemy.goc'."));
    }
    // The failed instance waits for deletion, but no longer holds /instance0.
    EXPECT_EQ(GetRemoveFromUpdateCount(m_Collection), 1u);
    EXPECT_EQ(GetInstanceFromIdentifier(m_Collection, qvHashString64("/instance0")), nullptr);
    m_Script->m_OnSetProperties = nullptr;
    HInstance next = FactorySpawn({});
    ASSERT_NE(next, nullptr);
    // FactorySpawn gave index 0 back after the failure, so the same identifier is made again while
    // the failed instance is still waiting. Had that instance kept the name, this spawn would be
    // refused as a duplicate.
    EXPECT_EQ(GetIdentifier(next), qvHashString64("/instance0"));
    ASSERT_TRUE(PostUpdate(m_Collection));
    // Deleting the failed instance must not remove the identifier's entry, which by now belongs to
    // the new instance.
    EXPECT_EQ(GetInstanceFromIdentifier(m_Collection, qvHashString64("/instance0")), next);

    // A table that cannot be read is the other way to fail there.
    std::vector<uint8_t> damaged = Table("{ speed = 1 }");
    // Cuts the last two bytes off the packed table. The buffer is still not empty, so FactorySpawn
    // passes it on and the reading itself has to fail.
    damaged.resize(damaged.size() - 2);
    qvTest::LogCapture log;
    EXPECT_EQ(FactorySpawn(damaged), nullptr);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not load properties parameters when spawning '/enemy.goc'."));
}

TEST_F(GameObjectSpawn, a_description_spawned_twice_gets_two_prefixes_and_its_hierarchy)
{
    std::string text = Decode("spawn.collectionc");
    // Checks the fixture before relying on it: the pet has to be listed as a child, or the parent
    // checks below would prove nothing.
    EXPECT_NE(text.find("children: \"/pet\""), std::string::npos) << text;
    qvGameObjectQDF::CollectionDesc* description = LoadDescription("spawn.collectionc");
    ASSERT_NE(description, nullptr);

    // Script values for /enemy: speed overrides the description's number with a vector.
    std::vector<uint8_t> script_values = Table("{ speed = vmath.vector3(1, 2, 3) }");
    InstancePropertyBuffers buffers;
    buffers.SetCapacity(4, 4);
    // The key is the identifier as the description has it, without the prefix, so one entry serves
    // both rounds. The entry is built from a pointer into script_values, which therefore has to
    // outlive the loop.
    buffers.Put(qvHashString64("/enemy"), InstancePropertyBuffer{script_values.data(), (uint32_t)script_values.size()});

    // Both rounds use the same message and buffers, so the first spawn must leave them fit for the
    // second. The prefixes come out as /collection0 and /collection1.
    for (int round = 0; round < 2; ++round)
    {
        std::string prefix = "/collection" + std::to_string(round);
        InstanceIdMap ids;
        ASSERT_TRUE(SpawnFromCollection(m_Collection, description, &buffers, qvVMath::Point3(5.0f, 0.0f, 0.0f),
                                        qvVMath::Quat(), qvVMath::Vector3(2.0f), &ids));
        ASSERT_EQ(ids.Size(), 3u);
        ASSERT_NE(ids.Get(qvHashString64("/enemy")), nullptr);
        // The map leads from the identifier in the description to the one given to the spawned
        // instance, for example /enemy to /collection0/enemy.
        EXPECT_EQ(*ids.Get(qvHashString64("/enemy")), qvHashString64((prefix + "/enemy").c_str()));
        EXPECT_EQ(*ids.Get(qvHashString64("/pet")), qvHashString64((prefix + "/pet").c_str()));

        HInstance enemy = GetInstanceFromIdentifier(m_Collection, qvHashString64((prefix + "/enemy").c_str()));
        HInstance gun = GetInstanceFromIdentifier(m_Collection, qvHashString64((prefix + "/gun").c_str()));
        HInstance pet = GetInstanceFromIdentifier(m_Collection, qvHashString64((prefix + "/pet").c_str()));
        ASSERT_TRUE(enemy && gun && pet);
        EXPECT_EQ(GetParent(gun), enemy);
        EXPECT_EQ(GetParent(pet), enemy);
        // The spawn transform moves the root only.
        EXPECT_FLOAT_EQ(GetPosition(enemy).x, 7.0f);
        EXPECT_FLOAT_EQ(GetScale(enemy).x, 2.0f);
        EXPECT_FLOAT_EQ(GetPosition(gun).y, 2.0f);
        EXPECT_FLOAT_EQ(GetScale(gun).x, 1.0f);
        // scale3 of zeros falls back to the uniform scale.
        EXPECT_FLOAT_EQ(GetScale(pet).z, 2.0f);
        // The gun's local height of 2 is doubled by its parent's scale: 2 * 2 = 4.
        EXPECT_FLOAT_EQ(GetWorldPosition(gun).y, 4.0f);

        PropertyVar var;
        RecComponent* brain = ComponentOf(m_Collection, (prefix + "/enemy").c_str(), "brain");
        ASSERT_NE(brain, nullptr);
        ASSERT_EQ(ReadProperty(brain, "speed", &var), PROPERTY_RESULT_OK);
        // The type alone proves the override, since the description holds a number. The table does
        // not name health, so that property keeps its value of 100.
        EXPECT_EQ(var.m_Type, PROPERTY_TYPE_VECTOR3);
        ASSERT_EQ(ReadProperty(brain, "health", &var), PROPERTY_RESULT_OK);
        EXPECT_EQ(var.m_Number, 100.0);
    }
    // Two rounds of three instances, and no Update has run in between, so all 6 are still waiting.
    EXPECT_EQ(GetAddToUpdateCount(m_Collection), 6u);
    qvQDF::FreeMessage(description);
}

TEST_F(GameObjectSpawn, a_description_with_a_missing_child_spawns_nothing)
{
    qvGameObjectQDF::CollectionDesc* description = LoadDescription("spawn_missing_child.collectionc");
    ASSERT_NE(description, nullptr);
    uint32_t references = qvResource::GetRefCount(m_Factory, qvHashString64("/gun.goc"));
    InstanceIdMap ids;
    Take();
    qvTest::LogCapture log;
    // The null argument stands for no property buffers at all.
    EXPECT_FALSE(SpawnFromCollection(m_Collection, description, 0, qvVMath::Point3(), qvVMath::Quat(),
                                     qvVMath::Vector3(1.0f), &ids));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Child not found: nobody"));
    EXPECT_EQ(ids.Size(), 0u);
    EXPECT_EQ(Record(m_Collection)->m_InstanceIndices.Size(), 0u);
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/gun.goc")), references);
    // No component event was recorded, so the missing child is found before any component is
    // created.
    EXPECT_TRUE(Take().empty());
    qvQDF::FreeMessage(description);
}
