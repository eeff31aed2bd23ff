// The game-object resource types on a directory of compiled fixtures mounted by the real factory:
// a running collection from "/level.collectionc", its identifiers, hierarchy, scales and property
// overrides; and damaged or inconsistent data refused with nothing left behind.

#include <stdio.h>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include "gameobject/proto/gameobject_desc_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

using GameObjectResources = GameObjectDataTest;

namespace
{
    // Checks that no collection is registered and that the resources used by the fixtures have no
    // references. After a successful load, call it once the released collection has been deleted
    // by the register's PostUpdate. After a failed load it must hold at once.
    void ExpectNothingLeft(GameObjectDataTest* test, HRegister regist, qvResource::HFactory factory)
    {
        EXPECT_EQ(regist->m_Collections.Size(), 0u);
        EXPECT_EQ(qvResource::GetRefCount(factory, qvHashString64("/enemy.goc")), 0u);
        EXPECT_EQ(qvResource::GetRefCount(factory, qvHashString64("/gun.goc")), 0u);
        EXPECT_EQ(qvResource::GetRefCount(factory, qvHashString64("/gun/barrel.spritec")), 0u);
        (void)test;
    }
}

// protoc reads every compiled fixture back, so each says what the tests rely on.
TEST_F(GameObjectResources, every_fixture_decodes_to_what_the_tests_claim)
{
    char speed[32];
    // The data holds property ids as hashes, so the decoded text shows a decimal number that is
    // worked out here. The longest is 4 characters of prefix, 20 digits and the terminator, 25 in
    // all, which fits in 32.
    snprintf(speed, sizeof(speed), "id: %llu", (unsigned long long)qvHashString64("speed"));
    // Pairs each fixture with pieces of text that its decoded form must contain. A fixture edited
    // without its test then fails here, with a plain message, rather than in a test that no longer
    // checks what its name says.
    const std::vector<std::pair<const char*, std::vector<std::string>>> claims = {
        {"enemy.goc", {"id: \"brain\"", "component: \"/enemy/brain.scriptc\"", speed, "float_values: 5"}},
        {"enemy_v2.goc", {"id: \"eye\"", "property_resources: \"/props/texture.spritec\""}},
        {"gun.goc", {"component: \"/gun/barrel.spritec\""}},
        {"broken.goc", {"component: \"/missing.spritec\""}},
        {"dup.goc", {"id: \"c\"\n  component: \"/gun/barrel.spritec\"", "id: \"c\"\n  component: \"/enemy/body.spritec\""}},
        {"level.collectionc", {"id: \"/level/enemy1\"", "children: \"gun\"", "children: \"/level/minion\"",
                               "scale: 5", "scale3 {\n    x: 1\n    y: 0\n    z: 0", speed, "float_values: 0.1",
                               "max_count: 8"}},
        {"level_bad_init.collectionc", {"id: \"/level/bad\""}},
        {"level_moved.collectionc", {"x: 30"}},
        {"spawn.collectionc", {"children: \"/pet\"", "children: \"gun\"", "float_values: 100"}},
        {"spawn_missing_child.collectionc", {"children: \"nobody\""}},
        {"bad_index.collectionc", {"index: 3", "float_values: 1"}},
        {"bad_cycle.collectionc", {"children: \"y\"", "children: \"x\""}},
        {"bad_missing.collectionc", {"prototype: \"/broken.goc\""}},
        {"bad_type.collectionc", {"prototype: \"/gun/barrel.spritec\""}},
    };
    for (const auto& claim : claims)
    {
        std::string text = Decode(claim.first);
        for (const std::string& expected : claim.second)
            EXPECT_NE(text.find(expected), std::string::npos) << claim.first << " lacks " << expected << ":\n" << text;
    }
}

TEST_F(GameObjectResources, a_collection_file_builds_a_running_collection)
{
    void* resource = 0;
    ASSERT_EQ(qvResource::Get(m_Factory, "/level.collectionc", &resource), qvResource::RESULT_OK);
    HCollection collection = (HCollection)resource;
    // The room for sprites comes from the max_count of 8 in the file. The script type gets 0 in
    // its world.
    EXPECT_EQ(m_Sprite->m_MaxComponents.back(), 8u);
    EXPECT_EQ(m_Script->m_MaxComponents.back(), 0u);
    EXPECT_EQ(GetMessageSocket(collection), qvHashString64("level"));

    HInstance enemy = GetInstanceFromIdentifier(collection, qvHashString64("/level/enemy1"));
    HInstance gun = GetInstanceFromIdentifier(collection, qvHashString64("/level/gun"));
    HInstance boss = GetInstanceFromIdentifier(collection, qvHashString64("/level/boss"));
    HInstance minion = GetInstanceFromIdentifier(collection, qvHashString64("/level/minion"));
    ASSERT_TRUE(enemy && gun && boss && minion);
    // "gun" is relative to /level/, "/level/minion" absolute.
    EXPECT_EQ(GetParent(gun), enemy);
    EXPECT_EQ(GetParent(minion), boss);
    // The relative name is resolved against the path of the instance given: "gun" beside
    // "/level/enemy1" becomes "/level/gun". The 3 is the length of the name.
    EXPECT_EQ(GetAbsoluteIdentifier(enemy, "gun", 3), qvHashString64("/level/gun"));
    // scale alone is uniform; a scale3 with any value set wins over it.
    EXPECT_FLOAT_EQ(GetScale(enemy).y, 2.0f);
    // The file has both a scale of 5 and a scale3 of 1, 0, 0. The zeros are taken as they stand
    // and are not filled in from the 5.
    EXPECT_FLOAT_EQ(GetScale(gun).x, 1.0f);
    EXPECT_FLOAT_EQ(GetScale(gun).y, 0.0f);
    EXPECT_FLOAT_EQ(GetPosition(enemy).x, 10.0f);

    // Overrides from the collection reach the sprite's SetProperties; the script's values from
    // the prototype come with its Create.
    RecComponent* body = ComponentOf(collection, "/level/enemy1", "body");
    ASSERT_NE(body, nullptr);
    PropertyVar var;
    ASSERT_EQ(ReadProperty(body, "speed", &var), PROPERTY_RESULT_OK);
    // The file stores a 32-bit float, so the number read back is 0.1f widened to double. It
    // differs from the double 0.1, and an exact comparison with that would fail.
    EXPECT_EQ(var.m_Number, (double)0.1f);
    ASSERT_EQ(ReadProperty(body, "visible", &var), PROPERTY_RESULT_OK);
    EXPECT_TRUE(var.m_Bool);
    ASSERT_EQ(ReadProperty(body, "tint", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Type, PROPERTY_TYPE_VECTOR3);
    EXPECT_FLOAT_EQ(var.m_V4[1], 0.25f);
    ASSERT_EQ(ReadProperty(body, "animation", &var), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Hash, qvHashString64("run"));
    RecComponent* brain = ComponentOf(collection, "/level/enemy1", "brain");
    ASSERT_NE(brain, nullptr);
    // The last argument selects the values that came with Create. The same name without it is not
    // found on the script, because the collection overrides nothing there.
    ASSERT_EQ(ReadProperty(brain, "speed", &var, true), PROPERTY_RESULT_OK);
    EXPECT_EQ(var.m_Number, 5.0);
    EXPECT_EQ(ReadProperty(brain, "speed", &var), PROPERTY_RESULT_NOT_FOUND);
    // The boss is built from the same prototype as enemy1, so an override that leaked into the
    // shared data would show up here.
    EXPECT_EQ(ReadProperty(ComponentOf(collection, "/level/boss", "body"), "speed", &var), PROPERTY_RESULT_NOT_FOUND);

    // Loaded, not initialised: the engine starts it.
    EXPECT_FALSE(IsCollectionInitialized(collection));
    // The order counts: the collection is started before its first Update, and the world positions
    // below are read after that Update.
    ASSERT_TRUE(Init(collection));
    UpdateContext context = {0.016f};
    ASSERT_TRUE(Update(collection, &context));
    // The gun's world x equals the position of its parent, enemy1, which shows that the parent's
    // transform reaches the child.
    EXPECT_FLOAT_EQ(GetWorldPosition(gun).x, 10.0f);
    EXPECT_FLOAT_EQ(GetWorldPosition(gun).y, 2.0f);

    // Both instances of /enemy.goc share one prototype; releasing the collection gives every
    // reference back once the register deletes it.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/enemy.goc")), 2u);
    qvResource::Release(m_Factory, resource);
    ASSERT_TRUE(PostUpdate(m_Register));
    ExpectNothingLeft(this, m_Register, m_Factory);
}

TEST_F(GameObjectResources, damaged_or_inconsistent_files_fail_with_nothing_half_built)
{
    std::vector<uint8_t> level = FixtureBytes("level.collectionc");
    std::vector<uint8_t> truncated(level.begin(), level.begin() + level.size() / 2);
    qvTest::WriteFile(m_Dir + "/truncated.collectionc", truncated);
    std::vector<uint8_t> hostile = level;
    // Every length byte made enormous: the first string's length claims the rest of memory.
    hostile[1] = 0xff;
    qvTest::WriteFile(m_Dir + "/hostile.collectionc", hostile);
    // broken.goc is a case of its own here only through bad_missing.collectionc, which names it;
    // it has to be in place for the load to get as far as the missing sprite.
    for (const char* fixture : {"bad_index.collectionc", "bad_cycle.collectionc", "bad_missing.collectionc",
                                "bad_type.collectionc", "broken.goc", "dup.goc"})
        Install(fixture);

    // One file with the result its load must give and the log lines that must all appear, in no
    // set order.
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        std::vector<const char*> m_Lines;
    };
    // In bad_index the property 'tint' needs three floats, so index 3 asks for values 3 to 5 while
    // one value is declared. In bad_cycle x and y name each other as child, so the second link
    // would close a loop and is refused.
    const Case cases[] = {
        {"/truncated.collectionc", qvResource::RESULT_FORMAT_ERROR,
         {"Unable to create resource: /truncated.collectionc: FORMAT_ERROR"}},
        {"/hostile.collectionc", qvResource::RESULT_FORMAT_ERROR,
         {"Unable to create resource: /hostile.collectionc: FORMAT_ERROR"}},
        {"/bad_index.collectionc", qvResource::RESULT_FORMAT_ERROR,
         {"The property 'tint' refers to float values 3 to 5, but the declarations hold 1.",
          "Could not read properties of game object '/bad_index/a' in collection /bad_index.collectionc."}},
        {"/bad_cycle.collectionc", qvResource::RESULT_FORMAT_ERROR,
         {"Unable to set parent to child. Child is present in tree above parent. Unsupported",
          "Unable to set /bad_cycle/y as parent to x (-7)"}},
        // A collection whose own data is sound fails with the result of what it names, and every
        // line down the chain says who named the failing file.
        {"/bad_missing.collectionc", qvResource::RESULT_RESOURCE_NOT_FOUND,
         {"Resource not found: /missing.spritec (named by /broken.goc, named by /bad_missing.collectionc)",
          "Unable to create resource: /broken.goc: RESOURCE_NOT_FOUND (named by /bad_missing.collectionc)",
          "Could not instantiate game object from prototype /broken.goc.",
          "Unable to create resource: /bad_missing.collectionc: RESOURCE_NOT_FOUND"}},
        {"/bad_type.collectionc", qvResource::RESULT_INVALID_FILE_EXTENSION,
         {"/gun/barrel.spritec is a spritec resource where the prototype of /bad_type.collectionc expects a goc",
          "Could not instantiate game object from prototype /gun/barrel.spritec."}},
        {"/dup.goc", qvResource::RESULT_FORMAT_ERROR,
         {"The id 'c' has already been used in the prototype /dup.goc."}},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy this one.
        qvTest::LogCapture log;
        // Starts as something other than null, so the check below proves that a failed Get clears
        // the pointer.
        void* resource = (void*)1;
        EXPECT_EQ(qvResource::Get(m_Factory, c.m_Path, &resource), c.m_Result) << c.m_Path;
        EXPECT_EQ(resource, nullptr);
        for (const char* line : c.m_Lines)
            EXPECT_TRUE(log.Contains(line)) << c.m_Path << " lacks: " << line << "\n" << log.All();
        // The register's PostUpdate is not run first: a failed load has to clean up before Get
        // returns.
        ExpectNothingLeft(this, m_Register, m_Factory);
        EXPECT_EQ(m_Script->m_Live + m_Sprite->m_Live, 0u) << c.m_Path;
    }
    // The names of failed collections stay free.
    qvMessage::HSocket socket;
    // A socket left behind under this name would get in the way of a later collection with the
    // same name.
    EXPECT_EQ(qvMessage::GetSocket("bad_cycle", &socket), qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND);
}

TEST_F(GameObjectResources, a_component_refusing_its_overrides_fails_the_load)
{
    // Refuses the overrides after the component has been created. The load must then destroy what
    // it has built so far, and Get reports RESULT_FORMAT_ERROR whatever the component returned.
    m_Sprite->m_OnSetProperties = [](RecComponent*) { return RESULT_UNKNOWN_ERROR; };
    qvTest::LogCapture log;
    void* resource = 0;
    EXPECT_EQ(qvResource::Get(m_Factory, "/level.collectionc", &resource), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(log.Contains("Could not load properties for component 'body' of game object '/level/enemy1'"));
    ExpectNothingLeft(this, m_Register, m_Factory);
    EXPECT_EQ(m_Script->m_Live + m_Sprite->m_Live, 0u);
}

TEST_F(GameObjectResources, anim_files_are_not_supported_but_the_type_exists)
{
    qvResource::HResourceType type = 0;
    // The extension is known to the factory, so the load below is turned down by the type itself
    // and not as an unknown kind of file.
    EXPECT_EQ(qvResource::GetTypeFromExtension(m_Factory, "animc", &type), qvResource::RESULT_OK);
    WriteResource("/a.animc", "anything");
    void* resource = 0;
    EXPECT_EQ(qvResource::Get(m_Factory, "/a.animc", &resource), qvResource::RESULT_NOT_SUPPORTED);
}
