// Collections and instances: limits, sockets, worlds, instance slots, identifiers and reserved
// indices, component creation and its undoing.

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "gameobject/proto/gameobject_desc_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

using GameObjectCollection = GameObjectTest;

// Both sides of the limit are tried: 32767 makes a collection, while 32768 answers null and logs
// the limit. The null alone would not tell this refusal from another failure, so the log line is
// checked too.
TEST_F(GameObjectCollection, max_instances_above_32767_is_refused)
{
    HCollection big = qvGameObject::NewCollection("big", m_Factory, m_Register, 32767, 0);
    ASSERT_NE(big, nullptr);
    DeleteCollection(big);

    qvTest::LogCapture log;
    EXPECT_EQ(qvGameObject::NewCollection("bigger", m_Factory, m_Register, 32768, 0), nullptr);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "max_instances must be less or equal to 32767"));
    // Nothing of it was left: the name is free.
    qvMessage::HSocket socket;
    EXPECT_EQ(qvMessage::GetSocket("bigger", &socket), qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND);
}

TEST_F(GameObjectCollection, socket_name_failures_log_and_leave_the_names_free)
{
    struct Case
    {
        // Name of a socket made before the attempt, or null when the row needs none.
        const char* m_Taken;
        const char* m_Name;
        // The whole expected log line. In the third row it names level_frame and not level,
        // because the clash is on the frame socket, whose name is the collection name with _frame
        // added.
        const char* m_Error;
    };
    const Case cases[] = {
        {"clash", "clash", "The collection 'clash' could not be created since there is already a socket with the same name."},
        {0, "bad#name", "The collection 'bad#name' could not be created since the name is invalid for sockets."},
        // The frame socket fails after the name socket was made.
        {"level_frame", "level", "The collection 'level_frame' could not be created since there is already a socket with the same name."},
    };
    for (const Case& c : cases)
    {
        // Stays 0 for a row without a taken name, which is what skips the socket deletion further
        // down.
        qvMessage::HSocket taken = 0;
        if (c.m_Taken)
        {
            ASSERT_EQ(qvMessage::NewSocket(c.m_Taken, &taken), qvMessage::RESULT_OK);
        }
        // Made anew for each row, so a line logged for an earlier row cannot satisfy this one.
        qvTest::LogCapture log;
        EXPECT_EQ(qvGameObject::NewCollection(c.m_Name, m_Factory, m_Register, 16, 0), nullptr) << c.m_Name;
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << log.All();
        // The clashing socket has to go before the second attempt, which would otherwise fail for
        // the same reason as the first.
        if (taken)
            qvMessage::DeleteSocket(taken);
        // With the clash gone the same name works: no half-made collection holds it.
        if (c.m_Taken)
        {
            // The bad#name row has no second attempt, since its name stays invalid. For level this
            // attempt also shows that the name socket made before the frame socket failed was
            // removed again; a leftover one would clash here.
            HCollection collection = qvGameObject::NewCollection(c.m_Name, m_Factory, m_Register, 16, 0);
            EXPECT_NE(collection, nullptr) << c.m_Name;
            // EXPECT_NE does not stop the test, so a failed creation still gets here and must not
            // be passed on as null. The remaining rows then still run.
            if (collection)
                DeleteCollection(collection);
        }
    }
}

TEST_F(GameObjectCollection, worlds_get_the_description_counts_and_the_collection_maximum)
{
    // Registration order gives the type indices used below: spritec is 0 and soundc is 1.
    RecordingType* sprite = AddType("spritec", 1);
    RecordingType* sound = AddType("soundc", 2);

    qvGameObjectQDF::ComponenTypeDesc counts[1];
    // Only spritec gets an entry, matched by the hash of its name. The missing soundc entry is
    // what leads to the 0 expected below.
    counts[0].m_NameHash = qvHashString64("spritec");
    counts[0].m_MaxCount = 40;
    qvGameObjectQDF::CollectionDesc description;
    // Clears the fields that this test does not set, which would otherwise hold whatever was on
    // the stack.
    memset((void*)&description, 0, sizeof(description));
    // The description only points at the local array, so counts has to live at least until
    // NewCollection returns.
    description.m_ComponentTypes.m_Data = counts;
    description.m_ComponentTypes.m_Count = 1;

    HCollection listed = qvGameObject::NewCollection("listed", m_Factory, m_Register, 100, &description);
    HCollection unlisted = qvGameObject::NewCollection("unlisted", m_Factory, m_Register, 200, 0);
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(unlisted, nullptr);
    // Each vector has one entry per world made, in the order of the two collections: 40 comes from
    // the description of listed, and unlisted has no description at all, so its components are not
    // counted.
    EXPECT_EQ(sprite->m_MaxComponents, (std::vector<uint32_t>{40, MAX_COMPONENT_INSTANCES_NOT_COUNTED}));
    // A description that counts other types gives an unlisted one 0, not "not counted".
    EXPECT_EQ(sound->m_MaxComponents, (std::vector<uint32_t>{0, MAX_COMPONENT_INSTANCES_NOT_COUNTED}));
    // The instance maximum follows the collection and not the component count: 100 and 200,
    // although spritec is limited to 40 components in listed.
    EXPECT_EQ(sprite->m_MaxInstances, (std::vector<uint32_t>{100, 200}));
    EXPECT_EQ(GetWorld(listed, 0), (void*)sprite);
    // Two types are registered, so index 2 is the first one out of range and answers null, here
    // and for the type context below.
    EXPECT_EQ(GetWorld(listed, 2), nullptr);
    EXPECT_EQ(GetComponentTypeIndex(listed, qvHashString64("soundc")), 1u);
    EXPECT_EQ(GetComponentTypeIndex(listed, qvHashString64("nonec")), INVALID_COMPONENT_TYPE_INDEX);
    EXPECT_EQ(GetComponentTypeContext(listed, 1), (void*)sound);
    EXPECT_EQ(GetComponentTypeContext(listed, 2), nullptr);
}

TEST_F(GameObjectCollection, a_full_collection_refuses_instances_until_one_is_deleted)
{
    HCollection collection = NewCollection("full", 3);
    HInstance instances[3];
    // Takes all three places, so the next creation has none left.
    for (int i = 0; i < 3; ++i)
        instances[i] = Spawn(collection, "", 0);
    {
        qvTest::LogCapture log;
        EXPECT_EQ(New(collection, 0), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                "The game object instance could not be created since the buffer is full (3)."));
    }
    // Read before the deletion, because the instance must not be touched once PostUpdate has
    // removed it.
    uint16_t freed = instances[1]->m_Index;
    // Delete only queues the instance: the count of pending removals is 1 until PostUpdate carries
    // it out and brings it back to 0.
    Delete(collection, instances[1], false);
    EXPECT_EQ(GetRemoveFromUpdateCount(collection), 1u);
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_EQ(GetRemoveFromUpdateCount(collection), 0u);
    HInstance again = New(collection, 0);
    ASSERT_NE(again, nullptr);
    // The other two instances keep their places, so the index just given back is the only one of
    // the three that can be handed out.
    EXPECT_EQ(again->m_Index, freed);
}

TEST_F(GameObjectCollection, identifiers_are_unique_and_set_once)
{
    HCollection collection = NewCollection("ids");
    HInstance a = Spawn(collection, "", 0);
    HInstance b = Spawn(collection, "", 0);
    // An instance without an identifier answers the hash of __unnamed__. Both instances do so at
    // once, so this placeholder is exempt from the uniqueness rule.
    EXPECT_EQ(GetIdentifier(a), qvHashString64("__unnamed__"));
    EXPECT_EQ(SetIdentifier(collection, a, "/a"), RESULT_OK);
    // Refused although /other is free: an instance that has an identifier keeps it. The lookup of
    // /other below shows that the refused name was not entered either.
    EXPECT_EQ(SetIdentifier(collection, a, "/other"), RESULT_IDENTIFIER_ALREADY_SET);
    EXPECT_EQ(SetIdentifier(collection, b, "/a"), RESULT_IDENTIFIER_IN_USE);
    // The refused call left b unnamed, which is why b can still take /a at the end.
    EXPECT_EQ(GetIdentifier(b), qvHashString64("__unnamed__"));
    EXPECT_EQ(GetInstanceFromIdentifier(collection, qvHashString64("/a")), a);
    EXPECT_EQ(GetInstanceFromIdentifier(collection, qvHashString64("/other")), nullptr);

    // Deletion frees the identifier for the next instance.
    Delete(collection, a, false);
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_EQ(GetInstanceFromIdentifier(collection, qvHashString64("/a")), nullptr);
    EXPECT_EQ(SetIdentifier(collection, b, "/a"), RESULT_OK);

    EXPECT_EQ(ConstructInstanceId(0), qvHashString64("/instance0"));
    // With at most 32767 instances the indices run from 0 to 32766, so this is the identifier of
    // the highest index.
    EXPECT_EQ(ConstructInstanceId(32766), qvHashString64("/instance32766"));
    EXPECT_EQ(ConstructInstanceId(7), ConstructInstanceId(7));
}

TEST_F(GameObjectCollection, relative_identifiers_continue_the_path_prefix)
{
    HCollection collection = NewCollection("paths");
    HInstance instance = Spawn(collection, "", 0);
    // The length 7 covers the characters of /level/ without the terminating zero. A zero byte in
    // the hash state would make every identifier continued from it differ from the hash of the
    // plain path.
    qvHashUpdateBuffer64(&instance->m_CollectionPathHashState, "/level/", 7);
    EXPECT_EQ(GetAbsoluteIdentifier(instance, "gun", 3), qvHashString64("/level/gun"));
    // A leading slash marks the identifier as absolute, so it is hashed alone and the /level/
    // prefix is left out.
    EXPECT_EQ(GetAbsoluteIdentifier(instance, "/gun", 4), qvHashString64("/gun"));
    // The prefix itself is not consumed by a lookup.
    EXPECT_EQ(GetAbsoluteIdentifier(instance, "gun", 3), qvHashString64("/level/gun"));

    char path[32];
    ConstructCollectionPath(Record(collection), path, sizeof(path));
    EXPECT_STREQ(path, "/collection0");
    // The same arguments give a new path, because each call takes the next number: 0 first, then
    // 1.
    ConstructCollectionPath(Record(collection), path, sizeof(path));
    EXPECT_STREQ(path, "/collection1");
}

TEST_F(GameObjectCollection, reserved_indices_run_out_and_come_back_with_their_instance)
{
    // Room for two indices, so the third request below has to fail.
    HCollection collection = NewCollection("reserved", 2);
    uint32_t first = AcquireInstanceIndex(collection);
    uint32_t second = AcquireInstanceIndex(collection);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(AcquireInstanceIndex(collection), INVALID_INSTANCE_POOL_INDEX);
    // Giving back the failure answer is harmless.
    ReleaseInstanceIndex(INVALID_INSTANCE_POOL_INDEX, collection);
    // Had the invalid value been put back into the pool, this request would find an entry and
    // succeed.
    EXPECT_EQ(AcquireInstanceIndex(collection), INVALID_INSTANCE_POOL_INDEX);

    ReleaseInstanceIndex(first, collection);
    HInstance owner = Spawn(collection, "", 0);
    uint32_t index = AcquireInstanceIndex(collection);
    // Index 1 is still held, so the released 0 is the only one available.
    EXPECT_EQ(index, first);
    AssignInstanceIndex(index, owner);
    // Assigning to a null instance must leave the earlier assignment in place. The end of the test
    // relies on owner still holding the index.
    AssignInstanceIndex(index, 0);
    Delete(collection, owner, false);
    ASSERT_TRUE(PostUpdate(collection));
    // Nobody called ReleaseInstanceIndex for it this time: removing owner gave index 0 back.
    EXPECT_EQ(AcquireInstanceIndex(collection), first);
}

TEST_F(GameObjectCollection, a_failing_create_undoes_the_components_made_before_it)
{
    AddType("scriptc", 1);
    RecordingType* sprite = AddType("spritec", 2);
    // Makes every spritec creation fail until the callback is cleared further down.
    sprite->m_OnCreate = [](const ComponentCreateParams*) { return RESULT_UNKNOWN_ERROR; };
    // The failing component sits in the middle: script is made before it and has to be undone,
    // while late comes after it and must not be reached.
    std::string prototype = WritePrototype("hero", {"script:scriptc", "body:spritec", "late:scriptc"});
    HCollection collection = NewCollection("undo");
    // The line below names the unnamed instance through the reverse hash table, which every test
    // starts empty; the engine hashes "__unnamed__" once per process, in whichever test makes the
    // first unnamed instance, so this test enters the name itself.
    qvHashString64("__unnamed__");
    // Empties the record of calls, so that the comparison below sees only those made by New.
    Take();
    EXPECT_EQ(New(collection, prototype.c_str()), nullptr);
    // The failed body gets no destroy call, since it was never made, and late does not appear at
    // all.
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:create #script", "spritec:create #body",
                                                "scriptc:destroy __unnamed__#script"}));
    EXPECT_EQ(Record(collection)->m_ComponentInstanceCount[0], 0u);
    EXPECT_EQ(Record(collection)->m_ComponentInstanceCount[1], 0u);
    EXPECT_EQ(Record(collection)->m_InstanceIndices.Size(), 0u);
    // The prototype reference went back with the instance.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64(prototype.c_str())), 0u);

    // With the failure gone the same prototype works. It holds two scriptc components, script and
    // late, hence the count of 2.
    sprite->m_OnCreate = nullptr;
    HInstance instance = Spawn(collection, prototype, "/hero");
    EXPECT_EQ(Record(collection)->m_ComponentInstanceCount[0], 2u);
    EXPECT_EQ(GetPrototype(instance), (HPrototype)Record(collection)->m_Instances[instance->m_Index]->m_Prototype);
    qvHashId id = 0;
    EXPECT_EQ(GetComponentId(instance, 1, &id), RESULT_OK);
    EXPECT_EQ(id, qvHashString64("body"));
    // The three components have indices 0 to 2, so 3 is one past the end.
    EXPECT_EQ(GetComponentId(instance, 3, &id), RESULT_COMPONENT_NOT_FOUND);
    uint16_t index = 0;
    EXPECT_EQ(GetComponentIndex(instance, qvHashString64("late"), &index), RESULT_OK);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(GetComponentIndex(instance, qvHashString64("none"), &index), RESULT_COMPONENT_NOT_FOUND);
}

TEST_F(GameObjectCollection, a_prototype_that_cannot_be_got_makes_no_instance)
{
    HCollection collection = NewCollection("missing");
    qvTest::LogCapture log;
    // No prototype was written under this path, so the failure comes before any component could be
    // made.
    EXPECT_EQ(New(collection, "/nothing.goc"), nullptr);
    EXPECT_EQ(Record(collection)->m_InstanceIndices.Size(), 0u);
}

TEST_F(GameObjectCollection, delete_all_and_collection_deletion_take_every_instance)
{
    AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("all");
    Spawn(collection, prototype, "/a");
    Spawn(collection, prototype, "/b");
    // Only instances that are present at this call get a final call later. The instance /c is
    // spawned after it, and its record below shows a destroy without a final.
    ASSERT_TRUE(Init(collection));
    EXPECT_TRUE(IsCollectionInitialized(collection));
    DeleteAll(collection);
    // Both instances are only queued here; their final and destroy calls come with PostUpdate.
    EXPECT_EQ(GetRemoveFromUpdateCount(collection), 2u);
    Take();
    ASSERT_TRUE(PostUpdate(collection));
    // All final calls come before the first destroy, so a component can still find the others
    // while it is being finalised.
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:postupdate", "scriptc:final /a#s", "scriptc:final /b#s",
                                                "scriptc:destroy /a#s", "scriptc:destroy /b#s"}));

    Spawn(collection, prototype, "/c");
    Take();
    MarkCollectionForDeletion(collection);
    // Marked: deletion of instances is refused from now on.
    Delete(collection, GetInstanceFromIdentifier(collection, qvHashString64("/c")), false);
    EXPECT_EQ(GetRemoveFromUpdateCount(collection), 0u);
    // This takes the register and not the collection: a marked collection is removed while the
    // register is updated.
    ASSERT_TRUE(PostUpdate(m_Register));
    // The component is destroyed before its world, although the explicit Delete of /c was refused.
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:destroy /c#s", "scriptc:deleteworld"}));
    EXPECT_EQ(m_Register->m_Collections.Size(), 0u);
}

TEST_F(GameObjectCollection, a_collection_is_found_by_either_of_its_sockets_until_it_goes)
{
    qvGameObject::HCollection first = NewCollection("first");
    qvGameObject::HCollection second = NewCollection("second");
    // Two collections exist and each is looked up by a different kind of socket, so an answer that
    // ignored the socket would fail one of the two checks.
    EXPECT_EQ(qvGameObject::GetCollectionFromSocket(m_Register, qvGameObject::GetMessageSocket(second)), second);
    EXPECT_EQ(qvGameObject::GetCollectionFromSocket(m_Register, qvGameObject::GetFrameMessageSocket(first)), first);
    EXPECT_EQ(qvGameObject::GetCollectionFromSocket(m_Register, m_TestSocket), nullptr);
    EXPECT_EQ(qvGameObject::GetCollectionFromSocket(m_Register, 0), nullptr);
    // Kept in a local because first cannot be asked for its socket once it is deleted.
    qvMessage::HSocket socket = qvGameObject::GetMessageSocket(first);
    qvGameObject::DeleteCollection(first);
    EXPECT_EQ(qvGameObject::GetCollectionFromSocket(m_Register, socket), nullptr);
    qvGameObject::DeleteCollection(second);
}
