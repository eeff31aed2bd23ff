// The passes: update order with a dispatch after every type's turn, transforms brought up to date,
// deferred deletion in rounds, joining updates, initialisation of every live instance, and the
// instance's own properties.

#include <gtest/gtest.h>

#include <algorithm>

#include <qvtest/log_capture.h>

#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

using GameObjectPasses = GameObjectTest;

namespace
{
    // Matches whole strings, so an event counts when its type, callback, path, component and
    // message text all agree. An empty list or an unknown event gives 0, which the tests use to
    // prove that a callback did not run.
    size_t CountOf(const std::vector<std::string>& events, const std::string& event)
    {
        return (size_t)std::count(events.begin(), events.end(), event);
    }

    // Returns events.size() when the event is absent, because std::find then gives end(). A caller
    // must compare the result with the size before it uses it as an offset into the list.
    size_t IndexOf(const std::vector<std::string>& events, const std::string& event)
    {
        return (size_t)(std::find(events.begin(), events.end(), event) - events.begin());
    }
}

// Counts deliveries in a chain where each message posts the next, so that one dispatch round can
// deliver just one ping. The number delivered then equals the number of rounds that ran.
TEST_F(GameObjectPasses, every_turn_in_the_update_order_ends_with_up_to_ten_dispatch_rounds)
{
    RecordingType* script = AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("rounds");
    // The component s of the prototype shows up in the recorded events as /a#s, the instance path
    // followed by the component name.
    Spawn(collection, prototype, "/a");
    ASSERT_TRUE(Init(collection));
    qvMessage::HSocket test_socket = m_TestSocket;

    // Each ping makes the next one: a chain of twelve messages.
    int left = 0;
    script->m_OnUpdate = [&](const ComponentsUpdateParams* params, ComponentsUpdateResult*) {
        // Refilled on each update, so one Update starts a chain of 1 + 11 = 12 pings: the one
        // posted here and eleven posted by the handler.
        left = 11;
        Post(params->m_Collection, test_socket, qvHashString64("/a"), 0, 0, 0, 0, "ping");
        return RESULT_OK;
    };
    // Shares left with the update callback by reference. A ping posted from here joins the queue
    // while a round is running and is delivered in the next one, which is what makes the chain use
    // up rounds.
    script->m_OnMessage = [&](RecComponent* component, qvMessage::Message*) {
        if (left > 0)
        {
            --left;
            Post(GetCollection(component->m_Instance), test_socket, qvHashString64("/a"), 0, 0, 0, 0, "ping");
        }
        return RESULT_OK;
    };

    UpdateContext context = {0.016f};
    // Take hands over the recorded events and empties the record, so this call drops what spawning
    // and initialisation left there. Without it the counts below would cover more than the one
    // pass.
    Take();
    ASSERT_TRUE(Update(collection, &context));
    std::vector<std::string> events = Take();
    // Ten rounds, one message each; the rest waits for the next dispatch.
    EXPECT_EQ(CountOf(events, "scriptc:onmessage /a#s ping"), 10u);
    // The tenth delivery lowered left from 2 to 1 and posted ping eleven, so exactly one message
    // is waiting here, not two.
    EXPECT_TRUE(qvMessage::HasMessages(GetMessageSocket(collection)));
    script->m_OnUpdate = nullptr;
    ASSERT_TRUE(PostUpdate(collection));
    // PostUpdate dispatches as well: ping eleven arrives with left at 1 and posts ping twelve,
    // which arrives with left at 0 and posts nothing. That makes 10 + 2 = 12.
    EXPECT_EQ(CountOf(Take(), "scriptc:onmessage /a#s ping"), 2u);

    // A type without Update still gets its dispatch: the two left over are delivered in its
    // turn, before the next type updates. (Types join before the collections that use them.)
    DeleteCollection(collection);
    // The list names the callback this type goes without. It sits at order 2, between the type
    // that starts the chain and the one whose update marks where the count stops.
    AddType("nocallc", 2, false, {"update"});
    AddType("spritec", 3);
    HCollection second = NewCollection("rounds2");
    // The instance has a scriptc component only, yet spritec:update is still expected below: a
    // type's update runs once for the collection, even when no instance uses the type.
    Spawn(second, prototype, "/a");
    ASSERT_TRUE(Init(second));
    script->m_OnUpdate = [&](const ComponentsUpdateParams* params, ComponentsUpdateResult*) {
        left = 11;
        Post(params->m_Collection, test_socket, qvHashString64("/a"), 0, 0, 0, 0, "ping");
        return RESULT_OK;
    };
    Take();
    ASSERT_TRUE(Update(second, &context));
    events = Take();
    size_t sprite = IndexOf(events, "spritec:update");
    // Has to stop the test, since a missing event would give an index equal to the size and the
    // slice below would then cover the whole list.
    ASSERT_LT(sprite, events.size());
    // Cuts the list just before spritec updates. Ten pings belong to scriptc's turn and two to
    // nocallc's; if a type without Update were skipped altogether, the slice would hold 10.
    std::vector<std::string> before(events.begin(), events.begin() + sprite);
    EXPECT_EQ(CountOf(before, "scriptc:onmessage /a#s ping"), 12u);
    EXPECT_FALSE(qvMessage::HasMessages(GetMessageSocket(second)));
}

// Follows one instance through the ways its world transform is brought up to date. Each step picks
// a new x value (1, 3, then 2), so a stale result can be told from a fresh one.
TEST_F(GameObjectPasses, world_transforms_follow_deliveries_and_reported_moves)
{
    RecordingType* mover = AddType("moverc", 1);
    // The last argument declares that this type reads world transforms, which is what makes the
    // pass bring them up to date before its turn.
    RecordingType* reader = AddType("readerc", 2, true);
    std::string prototype = WritePrototype("p", {"m:moverc"});
    HCollection collection = NewCollection("moves");
    HInstance instance = Spawn(collection, prototype, "/a");
    ASSERT_TRUE(Init(collection));
    UpdateContext context = {0.016f};

    // Setting a local transform marks them out of date, and the pass ends with them recomputed.
    SetPosition(instance, qvVMath::Point3(1.0f, 0.0f, 0.0f));
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_FLOAT_EQ(GetWorldPosition(instance).x, 1.0f);

    // A field written in place marks nothing and is not seen...
    instance->m_Position = qvVMath::Point3(3.0f, 0.0f, 0.0f);
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_FLOAT_EQ(GetWorldPosition(instance).x, 1.0f);
    // ...until a delivered message marks them.
    ASSERT_EQ(Post(collection, m_TestSocket, qvHashString64("/a"), 0, 0, 0, 0, "poke"), qvMessage::RESULT_OK);
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_FLOAT_EQ(GetWorldPosition(instance).x, 3.0f);

    // A type that reports moving instances has them recomputed before a type that reads them.
    float seen = -1.0f;
    mover->m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult* result) {
        SetPosition(instance, qvVMath::Point3(2.0f, 0.0f, 0.0f));
        result->m_TransformsUpdated = true;
        return RESULT_OK;
    };
    reader->m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        seen = GetWorldPosition(instance).x;
        return RESULT_OK;
    };
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_FLOAT_EQ(seen, 2.0f);
}

// Pins down the order within a deletion: final callback, then a dispatch, then destruction. The
// dispatch in between is why an instance can still receive a message that it sent to itself while
// being finalised.
TEST_F(GameObjectPasses, messages_sent_from_final_callbacks_arrive_before_the_instances_go)
{
    RecordingType* script = AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("goodbye");
    HInstance a = Spawn(collection, prototype, "/a");
    Spawn(collection, prototype, "/b");
    ASSERT_TRUE(Init(collection));
    qvMessage::HSocket test_socket = m_TestSocket;
    script->m_OnFinal = [&](RecComponent* component) {
        HCollection c = GetCollection(component->m_Instance);
        Post(c, test_socket, qvHashString64("/b"), 0, 0, 0, 0, "bye");
        Post(c, test_socket, qvHashString64("/a"), 0, 0, 0, 0, "self");
        return RESULT_OK;
    };
    // Only requests the deletion. The final callback runs inside PostUpdate, which is why its
    // event still turns up after the record is emptied on the next line.
    Delete(collection, a, false);
    Take();
    ASSERT_TRUE(PostUpdate(collection));
    // Compares the complete list, so an extra event or a changed order fails too. If destroy came
    // before the dispatch, the message to /a would have no receiver.
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:postupdate", "scriptc:final /a#s", "scriptc:onmessage /b#s bye",
                                                "scriptc:onmessage /a#s self", "scriptc:destroy /a#s"}));

    // Afterwards the instance is gone for messages too.
    qvTest::LogCapture log;
    // Posting succeeds because it merely queues the message; the receiver is looked up at
    // dispatch. The missing instance therefore shows as a false result from PostUpdate and a log
    // line, not as an error here.
    ASSERT_EQ(Post(collection, m_TestSocket, qvHashString64("/a"), 0, 0, 0, 0, "late"), qvMessage::RESULT_OK);
    EXPECT_FALSE(PostUpdate(collection));
    EXPECT_TRUE(log.Contains("Instance '/a' could not be found when dispatching message 'late' sent from gameobject_test:/test#"));
}

// Covers an instance that is queued to join the updates and deleted before an Update has taken it
// off the queue, first after its initialisation and then without one.
TEST_F(GameObjectPasses, an_instance_deleted_before_its_first_update_never_joins_the_updates)
{
    AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("short");
    // Runs while the collection is still empty, so the instance spawned afterwards is not covered
    // by it and has to be initialised and queued by hand.
    ASSERT_TRUE(Init(collection));
    HInstance instance = Spawn(collection, prototype, "/brief");
    ASSERT_TRUE(InitInstance(Record(collection), instance));
    AddInstanceToUpdateList(Record(collection), instance);
    EXPECT_EQ(GetAddToUpdateCount(collection), 1u);
    Delete(collection, instance, false);
    UpdateContext context = {0.016f};
    Take();
    // This pass would normally turn queued instances into addtoupdate calls. The deleted one must
    // get none, yet must still be destroyed exactly once by the PostUpdate that follows.
    ASSERT_TRUE(Update(collection, &context));
    ASSERT_TRUE(PostUpdate(collection));
    std::vector<std::string> events = Take();
    EXPECT_EQ(CountOf(events, "scriptc:addtoupdate /brief#s"), 0u);
    EXPECT_EQ(CountOf(events, "scriptc:destroy /brief#s"), 1u);

    // Deleted while still on the add list: the list forgets it.
    instance = Spawn(collection, prototype, "/brief2");
    AddInstanceToUpdateList(Record(collection), instance);
    HInstance other = Spawn(collection, prototype, "/other");
    // Queued after /brief2, so the deletion has to take out an entry with another one behind it
    // without losing the rest of the list.
    AddInstanceToUpdateList(Record(collection), other);
    Delete(collection, instance, false);
    // Runs with no Update in between, so both instances are still queued when the deletion is
    // carried out. The count must then fall from 2 to 1.
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_EQ(GetAddToUpdateCount(collection), 1u);
    Take();
    ASSERT_TRUE(Update(collection, &context));
    EXPECT_EQ(CountOf(Take(), "scriptc:addtoupdate /other#s"), 1u);
}

// Uses a final callback that keeps producing new deletions. PostUpdate works through them in
// rounds and must give up after ten, leaving the remainder for the next call, or such a chain
// could hang a frame.
TEST_F(GameObjectPasses, creation_and_deletion_cycles_stop_after_ten_rounds_with_a_warning)
{
    RecordingType* script = AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("cycles");
    int spawns_left = 0;
    // Each finalised instance makes a replacement and deletes it at once.
    script->m_OnFinal = [&](RecComponent* component) {
        if (spawns_left > 0)
        {
            --spawns_left;
            HCollection c = GetCollection(component->m_Instance);
            HInstance next = New(c, prototype.c_str());
            // Initialised by hand because finalising an instance that was never initialised logs a
            // warning of its own.
            InitInstance(Record(c), next);
            // The replacement is deleted while its predecessor is still being finalised, so it
            // falls to the next round. Each round therefore handles a single instance.
            Delete(c, next, false);
        }
        return RESULT_OK;
    };

    HInstance first = Spawn(collection, prototype, 0);
    ASSERT_TRUE(Init(collection));
    // The first instance and four replacements need five rounds, which is under the limit, so one
    // PostUpdate clears them without a warning.
    spawns_left = 4;
    Delete(collection, first, false);
    {
        qvTest::LogCapture log;
        ASSERT_TRUE(PostUpdate(collection));
        EXPECT_FALSE(log.Contains("Creation/deletion cycles encountered"));
        // No index is still in use, so each replacement was really destroyed and not just
        // finalised.
        EXPECT_EQ(Record(collection)->m_InstanceIndices.Size(), 0u);
    }

    first = Spawn(collection, prototype, 0);
    // The collection's own Init has already run, so an instance spawned now needs its own.
    InitInstance(Record(collection), first);
    // Makes 26 instances in all, the first and 25 replacements. They go 10, 10 and 6 over three
    // PostUpdate calls, so the first two warn and the third does not.
    spawns_left = 25;
    Delete(collection, first, false);
    for (int frame = 0; frame < 2; ++frame)
    {
        // A new capture for each frame, so that the second frame has to log its own warning and
        // cannot pass on the first one's.
        qvTest::LogCapture log;
        ASSERT_TRUE(PostUpdate(collection));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                "Creation/deletion cycles encountered, postponing to next frame to avoid infinite hang."));
        // The one instance left is the replacement made in the tenth round: already marked for
        // deletion, and waiting for the next PostUpdate.
        EXPECT_EQ(GetRemoveFromUpdateCount(collection), 1u);
    }
    qvTest::LogCapture log;
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_FALSE(log.Contains("Creation/deletion cycles encountered"));
    EXPECT_EQ(Record(collection)->m_InstanceIndices.Size(), 0u);
}

// Leaves a hole in the instance indices before Init. A loop over the first two slots, taking the
// number of live instances as its bound, would visit 0 and 1 and miss /c at index 2.
TEST_F(GameObjectPasses, init_reaches_every_live_instance_after_indices_were_reused)
{
    AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("holes");
    HInstance a = Spawn(collection, prototype, "/a");
    HInstance b = Spawn(collection, prototype, "/b");
    Spawn(collection, prototype, "/c");
    Delete(collection, a, false);
    Delete(collection, b, false);
    ASSERT_TRUE(PostUpdate(collection));
    // Live now: /c at index 2 and /d at a reused index; two instances, not in slots 0 and 1.
    HInstance d = Spawn(collection, prototype, "/d");
    // /d takes the slot that /b gave up, so slot 0 stays empty and the live indices are 1 and 2.
    EXPECT_EQ(d->m_Index, 1u);
    Take();
    ASSERT_TRUE(Init(collection));
    std::vector<std::string> events = Take();
    EXPECT_EQ(CountOf(events, "scriptc:init /c#s"), 1u);
    EXPECT_EQ(CountOf(events, "scriptc:init /d#s"), 1u);
    EXPECT_EQ(CountOf(events, "scriptc:addtoupdate /c#s"), 1u);

    qvTest::LogCapture log;
    // A second initialisation is reported but not refused: the call succeeds and the component's
    // init callback runs again, as the count of 1 after the earlier Take shows.
    ASSERT_TRUE(InitInstance(Record(collection), d));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Instance is initialized twice, this may lead to undefined behaviour."));
    EXPECT_EQ(CountOf(Take(), "scriptc:init /d#s"), 1u);
    ASSERT_TRUE(Final(collection));
    EXPECT_FALSE(IsCollectionInitialized(collection));
    // Final has already finalised /d together with the collection, so this call finds it
    // uninitialised. As with the double init, it warns and still returns true.
    ASSERT_TRUE(FinalInstance(Record(collection), d));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Instance is finalized without being initialized, this may lead to undefined behaviour."));
}

TEST_F(GameObjectPasses, a_failing_init_fails_the_pass_but_every_instance_is_visited)
{
    RecordingType* script = AddType("scriptc", 1);
    // Two components of the same type on each instance, so the test can see whether the second one
    // is reached after the first has failed.
    std::string prototype = WritePrototype("p", {"s:scriptc", "t:scriptc"});
    HCollection collection = NewCollection("failing");
    Spawn(collection, prototype, "/a");
    Spawn(collection, prototype, "/b");
    script->m_OnInit = [](RecComponent* component) {
        // Decides by instance, not by component, so both components of /a would fail if asked. The
        // absent event for /a#t shows that it was not asked.
        return GetIdentifier(component->m_Instance) == qvHashString64("/a") ? RESULT_UNKNOWN_ERROR : RESULT_OK;
    };
    Take();
    EXPECT_FALSE(Init(collection));
    std::vector<std::string> events = Take();
    // The failing instance stops at its first component; the next instance is initialised.
    EXPECT_EQ(CountOf(events, "scriptc:init /a#t"), 0u);
    EXPECT_EQ(CountOf(events, "scriptc:init /b#t"), 1u);
}

// A component id of 0 addresses the instance itself, where names map to its transform; other ids
// are looked up among its components. The test also keeps the different error results apart.
TEST_F(GameObjectPasses, instance_properties_route_to_the_transform_or_the_component)
{
    AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("props");
    HInstance instance = Spawn(collection, prototype, "/a");
    PropertyOptions options;
    auto id = [](const char* name) { return qvHashString64(name); };

    // A single number is accepted for the scale and applies to each axis, which is why y reads 2
    // afterwards. The position takes no such shortcut, as the mismatch below shows.
    EXPECT_EQ(SetProperty(instance, 0, id("scale"), options, PropertyVar(2.0)), PROPERTY_RESULT_OK);
    EXPECT_FLOAT_EQ(GetScale(instance).y, 2.0f);
    EXPECT_EQ(SetProperty(instance, 0, id("position"), options, PropertyVar(2.0)), PROPERTY_RESULT_TYPE_MISMATCH);
    EXPECT_EQ(SetProperty(instance, 0, id("position"), options, PropertyVar(qvVMath::Vector3(1, 2, 3))), PROPERTY_RESULT_OK);
    // One element can be set by its dotted name and takes a number. It changes y alone, so (1, 2,
    // 3) becomes (1, 5, 3).
    EXPECT_EQ(SetProperty(instance, 0, id("position.y"), options, PropertyVar(5.0)), PROPERTY_RESULT_OK);
    EXPECT_EQ(SetProperty(instance, 0, id("position.y"), options, PropertyVar(true)), PROPERTY_RESULT_TYPE_MISMATCH);
    EXPECT_EQ(SetProperty(instance, 0, id("rotation"), options, PropertyVar(qvVMath::Vector3())), PROPERTY_RESULT_TYPE_MISMATCH);
    EXPECT_EQ(SetProperty(instance, 0, id("nothing"), options, PropertyVar(1.0)), PROPERTY_RESULT_NOT_FOUND);
    EXPECT_EQ(SetProperty(0, 0, id("scale"), options, PropertyVar(1.0)), PROPERTY_RESULT_INVALID_INSTANCE);

    PropertyDesc desc;
    ASSERT_EQ(GetProperty(instance, 0, id("position"), options, &desc), PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Type, PROPERTY_TYPE_VECTOR3);
    EXPECT_FLOAT_EQ(desc.m_Variant.m_V4[1], 5.0f);
    EXPECT_EQ(desc.m_ElementIds[2], id("position.z"));
    // The descriptor points into the live instance and not at a copy. A write through it would be
    // a field written in place, which does not mark the world transforms as out of date.
    EXPECT_EQ(desc.m_ValuePtr, &instance->m_Position.x);

    // Euler angles follow the rotation set last.
    qvVMath::Quat rotation = qvVMath::QuatRotationZ(0.5f);
    ASSERT_EQ(SetProperty(instance, 0, id("rotation"), options, PropertyVar(rotation)), PROPERTY_RESULT_OK);
    ASSERT_EQ(GetProperty(instance, 0, id("euler.z"), options, &desc), PROPERTY_RESULT_OK);
    // The rotation was given in radians and Euler angles are in degrees: 0.5 rad is about 28.65.
    // The tolerance allows for the trip through a quaternion of floats.
    EXPECT_NEAR(desc.m_Variant.m_Number, 0.5 * 180.0 / M_PI, 1e-3);
    // Changing one angle has to keep the others. The expected rotation is thus built from x = 90
    // and the z of about 28.65 that came from the quaternion.
    ASSERT_EQ(SetProperty(instance, 0, id("euler.x"), options, PropertyVar(90.0)), PROPERTY_RESULT_OK);
    qvVMath::Quat expected = qvVMath::EulerToQuat(qvVMath::Vector3(90.0f, 0.0f, (float)(0.5 * 180.0 / M_PI)));
    EXPECT_NEAR(GetRotation(instance).x, expected.x, 1e-5);
    EXPECT_NEAR(GetRotation(instance).z, expected.z, 1e-5);

    // Component properties go to the component's type.
    ASSERT_EQ(GetProperty(instance, id("s"), id("speed"), options, &desc), PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Number, 7.0);
    // An unknown property on a known component and an unknown component give different results, so
    // a caller can tell which of the two names was wrong.
    EXPECT_EQ(GetProperty(instance, id("s"), id("other"), options, &desc), PROPERTY_RESULT_NOT_FOUND);
    EXPECT_EQ(GetProperty(instance, id("nope"), id("speed"), options, &desc), PROPERTY_RESULT_COMP_NOT_FOUND);
    EXPECT_EQ(SetProperty(instance, id("s"), id("speed"), options, PropertyVar(1.0)), PROPERTY_RESULT_UNSUPPORTED_OPERATION);
    EXPECT_STREQ(GetPropertyTypeName(PROPERTY_TYPE_URL), "msg.url");
    // A value outside the enumeration must give a fallback text, so the name can be put in a log
    // message without checking the type first.
    EXPECT_STREQ(GetPropertyTypeName((PropertyType)99), "unknown");
}
