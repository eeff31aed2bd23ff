// The collision object component on the real 2D layer: a box falling on a floor with the reports
// both scripts hear, report payloads checked by protoc, triggers, the per-step limit and its
// warning, the mass rule, group bits, properties, enable and disable, and joints that outlive
// their far end.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvtest/heap_count.h>

#include "collision_test_util.h"
#include "gameobject/proto/gameobject_qdf.h"
#include "gamesys/proto/physics_qdf.h"

using namespace qvGameSystemTest;

namespace
{
    // Adds scene loading and event counting to the shared collision fixture. The tests load a
    // scene, step it, and read back what the scripts recorded, or call the component's callbacks
    // directly.
    class CollisionObjectTest : public CollisionTest
    {
    protected:
        // Returns null when the collection fails to load, so callers assert on the result before
        // they step it. A failed Init is a non-fatal expectation: the test is marked failed but
        // still gets its collection.
        qvGameObject::HCollection LoadScene(const char* collection)
        {
            PutFallScene();
            Put({"fall_pair.collectionc"});
            qvGameObject::HCollection loaded = LoadCollection(collection);
            if (loaded)
            {
                EXPECT_TRUE(qvGameObject::Init(loaded));
            }
            return loaded;
        }

        // A value the recorder kept, as text.
        std::string First(const std::string& expression) { return Eval("return " + expression); }

        // Counts exact matches of the whole event text; the comparison adds 0 or 1 to the sum.
        // Tests use it where the number of reports per step matters, and Contains where one
        // occurrence is enough.
        size_t CountEvents(const std::vector<std::string>& events, const std::string& event)
        {
            size_t n = 0;
            for (const std::string& e : events)
                n += e == event;
            return n;
        }
    };

    bool Contains(const std::vector<std::string>& events, const std::string& event)
    {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }

    // One message taken from a collection's socket, its payload encoded back to wire bytes.
    struct Captured
    {
        qvMessage::URL       m_Sender;
        qvMessage::URL       m_Receiver;
        // Empty when the message was posted without a descriptor.
        std::string          m_Name;
        // Empty when there was no descriptor or the saver failed, so a comparison with the
        // expected text then fails.
        std::vector<uint8_t> m_Wire;
    };

    // Dispatch callback. user_ptr must point to a std::vector<Captured>. The payload is encoded
    // here, during the dispatch, so what the test keeps does not depend on the message's own
    // storage.
    void Capture(qvMessage::Message* message, void* user_ptr)
    {
        std::vector<Captured>* out = (std::vector<Captured>*)user_ptr;
        // The message carries its descriptor as an integer, hence the cast through uintptr_t. Zero
        // means that the payload has no known schema and it is not encoded.
        const qvQDF::Descriptor* descriptor = (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor;
        Captured captured;
        captured.m_Sender = message->m_Sender;
        captured.m_Receiver = message->m_Receiver;
        captured.m_Name = descriptor ? descriptor->m_Name : "";
        qvArray<uint8_t> wire;
        wire.SetCapacity(256);
        if (descriptor && qvQDF::SaveMessageToArray(message->m_Data, descriptor, wire) == qvQDF::RESULT_OK)
            captured.m_Wire.assign(wire.Begin(), wire.Begin() + wire.Size());
        // Pushed even if nothing could be encoded, so the size of the vector equals the number of
        // messages dispatched.
        out->push_back(captured);
    }
}

TEST_F(CollisionObjectTest, a_falling_box_lands_and_both_objects_hear_of_each_other)
{
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    // Enough for the fall and the settling: the position check at the end needs a box that has
    // come to rest.
    StepFrames(collection, 120);
    std::vector<std::string> events = Events();
    EXPECT_TRUE(Contains(events, "/box collision_response /ground"));
    EXPECT_TRUE(Contains(events, "/ground collision_response /box"));
    EXPECT_TRUE(Contains(events, "/box contact_point_response /ground"));
    EXPECT_TRUE(Contains(events, "/ground contact_point_response /box"));

    // Each side sees the normal pointing at itself.
    EXPECT_EQ(First("first['/box'].contact_point_response.normal.y > 0.99"), "true");
    EXPECT_EQ(First("first['/ground'].contact_point_response.normal.y < -0.99"), "true");
    // The masses swap places between the two receivers: the box reads 1 for itself and 0 for the
    // floor, and the floor reads 0 for itself.
    EXPECT_EQ(First("first['/box'].contact_point_response.mass"), "1");
    EXPECT_EQ(First("first['/box'].contact_point_response.other_mass"), "0");
    EXPECT_EQ(First("first['/ground'].contact_point_response.mass"), "0");
    EXPECT_EQ(First("first['/box'].contact_point_response.life_time"), "0");
    EXPECT_EQ(First("first['/box'].collision_response.group == hash('ground')"), "true");
    // Both group and other_group name the other object's group; own_group is the one that names
    // the receiver's.
    EXPECT_EQ(First("first['/box'].collision_response.other_group == hash('ground')"), "true");
    EXPECT_EQ(First("first['/box'].collision_response.own_group == hash('box')"), "true");
    // From the collision object itself, to the whole game object.
    EXPECT_EQ(First("first['/box'].collision_response_sender.fragment == hash('co')"), "true");
    EXPECT_EQ(First("first['/box'].collision_response_sender.path == hash('/box')"), "true");

    // At rest on the floor's top (0.5), the game object's own z kept.
    qvVMath::Point3 position = qvGameObject::GetPosition(Instance(collection, "/box"));
    // The floor's top is at 0.5 and the box's centre rests half a box above it, at 1.0. The
    // tolerance leaves room for the small gap or overlap a contact solver settles with.
    EXPECT_NEAR(position.y, 1.0f, 0.02f);
    EXPECT_NEAR(position.x, 0.0f, 0.001f);
    // Compared exactly, since the 2D simulation has no depth and so must hand z back untouched.
    EXPECT_EQ(position.z, 0.25f);
}

// The records as posted, each encoded by our saver and decoded by protoc: A's normal and relative
// velocity are negated, masses below zero become 0, life_time is 0, group equals other_group.
TEST_F(CollisionObjectTest, report_payloads_decode_with_the_schema_and_mirror_the_pair)
{
    // No frame is stepped in this test. The box is still at its start height of 4, and the reports
    // come from the two direct callback calls below.
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    qvGameSystem::CollisionComponent* box = ComponentOf(collection, "/box");
    qvGameSystem::CollisionComponent* ground = ComponentOf(collection, "/ground");
    qvGameSystem::CollisionWorld* world = WorldOf(collection);
    ASSERT_TRUE(box && ground && world);
    uint16_t box_bit = qvGameSystem::GetGroupBit(world, qvHashString64("box"), false);
    uint16_t ground_bit = qvGameSystem::GetGroupBit(world, qvHashString64("ground"), false);
    // The hand-made contact carries raw group bits, which the callbacks turn back into names.
    // These two asserts pin the bits down first, so a wrong group in the decoded text points at
    // the callbacks and not at the setup.
    ASSERT_EQ(box_bit, 1u);
    ASSERT_EQ(ground_bit, 2u);

    // The two sides get different values on purpose, such as y 2 against y 2.5 and mass 1 against
    // -2, so a report that mixes up A and B shows in the decoded text.
    qvPhysics::ContactPoint contact = {};
    contact.m_PositionA = qvVMath::Point3(1, 2, 0);
    contact.m_PositionB = qvVMath::Point3(1, 2.5f, 0);
    contact.m_Normal = qvVMath::Vector3(0, 1, 0);
    contact.m_RelativeVelocity = qvVMath::Vector3(0, 3, 0);
    contact.m_UserDataA = box;
    contact.m_UserDataB = ground;
    contact.m_Distance = 0.25f;
    contact.m_AppliedImpulse = 4;
    contact.m_MassA = 1;
    contact.m_MassB = -2;
    contact.m_GroupA = box_bit;
    contact.m_GroupB = ground_bit;
    qvGameSystem::CollisionUserData reports = {world, &m_PhysicsContext, 0, false};
    // Drops whatever loading and Init left in the socket; otherwise the count of four and the
    // indexes below would not hold.
    qvMessage::Consume(qvGameObject::GetMessageSocket(collection));
    ASSERT_TRUE(qvGameSystem::ContactPointCallback(contact, &reports));
    ASSERT_TRUE(qvGameSystem::CollisionCallback(box, box_bit, ground, ground_bit, &reports));
    std::vector<Captured> captured;
    qvMessage::Dispatch(qvGameObject::GetMessageSocket(collection), Capture, &captured);
    // Two callbacks, each posting one message per side: 0 and 1 are the contact point for A and B,
    // 2 and 3 the collision for A and B.
    ASSERT_EQ(captured.size(), 4u);

    // protoc prints the hashes as decimal numbers, so the expected text needs the same form.
    const std::string box_id = std::to_string(qvHashString64("/box"));
    const std::string ground_id = std::to_string(qvHashString64("/ground"));
    const std::string box_group = std::to_string(qvHashString64("box"));
    const std::string ground_group = std::to_string(qvHashString64("ground"));
    // The floor stands at the origin, the box 4 above it (z 0.25).
    EXPECT_EQ(captured[0].m_Name, "contact_point_response");
    // The box's view, as side A. The normal (0, 1, 0) is negated to (-0, -1, -0): negating a
    // floating-point zero gives negative zero, and protoc prints its sign. The velocity's 3
    // becomes -3 the same way, and the floor's mass of -2 is raised to 0. Fields that hold zero
    // appear in the text too, so the saver must write them out.
    EXPECT_EQ(DecodePhysics("contact_point_response", captured[0].m_Wire),
              "position {\n  x: 1\n  y: 2\n  z: 0\n  d: 0\n}\n"
              "normal {\n  x: -0\n  y: -1\n  z: -0\n  d: 0\n}\n"
              "relative_velocity {\n  x: -0\n  y: -3\n  z: -0\n  d: 0\n}\n"
              "distance: 0.25\napplied_impulse: 4\nlife_time: 0\nmass: 1\nother_mass: 0\n"
              "other_id: " + ground_id + "\nother_position {\n  x: 0\n  y: 0\n  z: 0\n  d: 0\n}\n"
              "group: " + ground_group + "\nother_group: " + ground_group + "\nown_group: " + box_group + "\n");
    // The floor's view, as side B: the contact's own normal and velocity without a sign change,
    // B's position with y 2.5, and the masses swapped to 0 and 1. The other position is now the
    // box's, at y 4 and z 0.25.
    EXPECT_EQ(DecodePhysics("contact_point_response", captured[1].m_Wire),
              "position {\n  x: 1\n  y: 2.5\n  z: 0\n  d: 0\n}\n"
              "normal {\n  x: 0\n  y: 1\n  z: 0\n  d: 0\n}\n"
              "relative_velocity {\n  x: 0\n  y: 3\n  z: 0\n  d: 0\n}\n"
              "distance: 0.25\napplied_impulse: 4\nlife_time: 0\nmass: 0\nother_mass: 1\n"
              "other_id: " + box_id + "\nother_position {\n  x: 0\n  y: 4\n  z: 0.25\n  d: 0\n}\n"
              "group: " + box_group + "\nother_group: " + box_group + "\nown_group: " + ground_group + "\n");
    EXPECT_EQ(captured[2].m_Name, "collision_response");
    // Index 3 is the floor's copy, so the other object is the box and own_group is the floor's.
    EXPECT_EQ(DecodePhysics("collision_response", captured[3].m_Wire),
              "other_id: " + box_id + "\ngroup: " + box_group + "\nother_position {\n  x: 0\n  y: 4\n  z: 0.25\n"
              "  d: 0\n}\nother_group: " + box_group + "\nown_group: " + ground_group + "\n");
    // Each goes from the receiver's collision object to its whole game object.
    EXPECT_EQ(captured[3].m_Sender.m_Path, qvHashString64("/ground"));
    EXPECT_EQ(captured[3].m_Sender.m_Fragment, qvHashString64("co"));
    // A fragment of 0 addresses the game object as a whole and no single component.
    EXPECT_EQ(captured[3].m_Receiver.m_Fragment, 0u);
}

TEST_F(CollisionObjectTest, the_report_limit_refuses_past_the_maximum_and_warns_once_while_it_loses)
{
    // The test changes this field again on the running world further down, and the new value has
    // to take effect at the next step.
    m_PhysicsContext.m_MaxCollisionCount = 1;
    qvGameObject::HCollection collection = LoadScene("/fall_pair.collectionc");
    ASSERT_NE(collection, nullptr);
    m_Log.Clear();
    // Both boxes land on the floor in frame 47 or so, and sleep half a second later.
    StepFrames(collection, 50);
    // The result is dropped on purpose: fetching the events empties the record, so the loop below
    // counts one step at a time.
    Events();
    // Each step reports one of the two pairs only: two messages.
    for (int i = 0; i < 5; ++i)
    {
        StepFrames(collection, 1);
        std::vector<std::string> events = Events();
        // Summed over both boxes, because the test does not depend on which of the two pairs gets
        // the single slot.
        EXPECT_EQ(CountEvents(events, "/ground collision_response /box") +
                      CountEvents(events, "/ground collision_response /box2"),
                  1u);
        // The mirrored half: a pair that is let through reports to both of its objects, and a
        // refused pair to neither.
        EXPECT_EQ(CountEvents(events, "/box collision_response /ground") +
                      CountEvents(events, "/box2 collision_response /ground"),
                  1u);
    }
    // Runs past the point where the boxes fall asleep. Reports were lost on many steps by then,
    // yet the log must hold a single warning for the whole run.
    StepFrames(collection, 60);
    EXPECT_EQ(m_Log.Count("Maximum number of collisions (1) reached, messages have been lost. Tweak "
                          "\"physics.max_collisions\" in the config file."),
              1u)
        << m_Log.All();

    // Asleep, nothing is reported. Woken, exactly the maximum loses nothing; one below it again
    // loses the second pair and warns anew, since the sleeping frames ended the run.
    qvGameSystem::CollisionComponent* boxes[] = {ComponentOf(collection, "/box"), ComponentOf(collection, "/box2")};
    // Two pairs against a limit of two: the limit is reached but nothing is refused, so no warning
    // may appear.
    m_PhysicsContext.m_MaxCollisionCount = 2;
    m_Log.Clear();
    Events();
    for (int i = 0; i < 3; ++i)
    {
        // Sleeping bodies report nothing, so both boxes are woken before each step to keep both
        // contacts active.
        for (qvGameSystem::CollisionComponent* box : boxes)
            qvPhysics::Wakeup2D(box->m_Object2D);
        StepFrames(collection, 1);
        // With room for both pairs, the second box has to be heard on every step, whichever pair
        // is reported first.
        EXPECT_EQ(CountEvents(Events(), "/ground collision_response /box2"), 1u);
    }
    EXPECT_EQ(m_Log.Count("Maximum number of collisions"), 0u);
    m_PhysicsContext.m_MaxCollisionCount = 1;
    for (qvGameSystem::CollisionComponent* box : boxes)
        qvPhysics::Wakeup2D(box->m_Object2D);
    StepFrames(collection, 1);
    // Two pairs for one slot again: one is refused on this single step, and that alone must bring
    // the warning back.
    EXPECT_EQ(m_Log.Count("Maximum number of collisions (1) reached"), 1u);
}

TEST_F(CollisionObjectTest, a_sensor_reports_enter_then_exit_to_both_and_is_not_limited)
{
    // Limits of zero shut out collision and contact point reports altogether. Whatever still
    // arrives has bypassed them.
    m_PhysicsContext.m_MaxCollisionCount = 0;
    m_PhysicsContext.m_MaxContactPointCount = 0;
    qvGameObject::HCollection collection = LoadScene("/fall_pair.collectionc");
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 120);
    std::vector<std::string> events = Events();
    std::vector<std::string> triggers;
    // Matched by substring because trigger events end in "enter" or "exit", which exact comparison
    // would have to spell out.
    for (const std::string& e : events)
        if (e.find("trigger_response") != std::string::npos)
            triggers.push_back(e);
    // Comparing the whole list checks order and count together: one enter and one exit per side,
    // the box told before the sensor, and no repeats during the steps in which the two overlap.
    EXPECT_EQ(triggers, (std::vector<std::string>{"/box trigger_response /sensor enter",
                                                  "/sensor trigger_response /box enter",
                                                  "/box trigger_response /sensor exit",
                                                  "/sensor trigger_response /box exit"}));
    // Shows that the zero limit was in force: the box has reached the floor by now, and still no
    // collision was reported.
    EXPECT_EQ(CountEvents(events, "/box collision_response /ground"), 0u);
}

TEST_F(CollisionObjectTest, the_mass_rule_refuses_a_massless_dynamic_and_a_heavy_static_object)
{
    struct Case
    {
        const char* m_Type;
        float       m_Mass;
        // Whether the spawn must succeed; when false, the matching error line is required too.
        bool        m_Created;
    };
    // A dynamic object needs a mass other than zero, and the other three types need exactly zero.
    // The dynamic case with -1 is accepted, so the rule compares with zero and does not look at
    // the sign.
    const Case cases[] = {
        {"COLLISION_OBJECT_TYPE_DYNAMIC", 0.0f, false},  {"COLLISION_OBJECT_TYPE_STATIC", 1.0f, false},
        {"COLLISION_OBJECT_TYPE_KINEMATIC", 2.0f, false}, {"COLLISION_OBJECT_TYPE_TRIGGER", 0.5f, false},
        {"COLLISION_OBJECT_TYPE_DYNAMIC", -1.0f, true},  {"COLLISION_OBJECT_TYPE_STATIC", 0.0f, true},
        {"COLLISION_OBJECT_TYPE_DYNAMIC", 3.0f, true},
    };
    qvGameObject::HCollection collection = NewCollection("mass");
    int n = 0;
    for (const Case& c : cases)
    {
        std::string path = "/mass" + std::to_string(n) + ".goc";
        // A new path for each case, so that no case is answered with a resource already loaded for
        // an earlier one.
        PutObject(path, BoxObjectText(c.m_Type, c.m_Mass));
        m_Log.Clear();
        // The number goes up here, after the path was built from it, so path and id share it:
        // "/mass0.goc" goes with "/m0".
        std::string id = "/m" + std::to_string(n++);
        qvGameObject::HInstance instance = SpawnInto(collection, path, id.c_str());
        std::string label = std::string(c.m_Type) + " " + std::to_string(c.m_Mass);
        EXPECT_EQ(instance != nullptr, c.m_Created) << label << "\n" << m_Log.All();
        if (!c.m_Created)
        {
            char line[128];
            // %f prints six decimals and the type appears as its number: dynamic 0, kinematic 1,
            // static 2, trigger 3. The first case therefore expects "Invalid mass 0.000000 for
            // shape type 0".
            snprintf(line, sizeof(line), "Invalid mass %f for shape type %d", c.m_Mass,
                     (int)(std::string(c.m_Type) == "COLLISION_OBJECT_TYPE_STATIC" ? 2
                           : std::string(c.m_Type) == "COLLISION_OBJECT_TYPE_KINEMATIC" ? 1
                           : std::string(c.m_Type) == "COLLISION_OBJECT_TYPE_TRIGGER" ? 3 : 0));
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, line)) << label << "\n" << m_Log.All();
        }
    }
    // The refused spawns must leave the collection in a state that can still run a frame next to
    // the accepted objects.
    EXPECT_TRUE(Frame(collection));
}

TEST_F(CollisionObjectTest, group_bits_follow_first_use_and_the_17th_name_warns)
{
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    qvGameSystem::CollisionWorld* world = WorldOf(collection);
    // The box came first: its group, then its masks in order, then the floor's group.
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64("box"), false), 1u << 0);
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64("ground"), false), 1u << 1);
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64("sensor"), false), 1u << 2);
    // With false as the last argument an unknown name is looked up and not registered, so the
    // answer is 0 and no bit is used up.
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64("unused"), false), 0u);
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64("tile"), false), 1u << 3);
    // Loading took bits 0 to 3, so twelve new names fill the rest: "g4" gets 1 << 4 = 16 and "g15"
    // gets 1 << 15 = 32768, the last bit of a 16-bit mask.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64(("g" + std::to_string(i)).c_str()), true), 1u << i);
    m_Log.Clear();
    // All sixteen bits are taken, so the name gets no bit and the caller receives 0.
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, qvHashString64("seventeenth"), true), 0u);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                              "The collision group 'seventeenth' could not be used since the maximum group count has "
                              "been reached (16)."))
        << m_Log.All();
    EXPECT_EQ(qvGameSystem::GetGroupBit(world, 0, true), 0u);
    EXPECT_EQ(qvGameSystem::GetGroupHash(world, 0), 0u);
    // 0x6 has bits 1 and 2 set, which are "ground" and "sensor". The lowest set bit decides, so
    // the answer is "ground".
    EXPECT_EQ(qvGameSystem::GetGroupHash(world, 0x6), qvHashString64("ground"));
}

TEST_F(CollisionObjectTest, properties_read_and_write_the_body_and_refuse_the_wrong_type)
{
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    qvGameObject::HInstance box = Instance(collection, "/box");
    const qvHashId co = qvHashString64("co");
    qvGameObject::PropertyOptions options;
    qvGameObject::PropertyDesc desc;
    ASSERT_EQ(qvGameObject::GetProperty(box, co, qvHashString64("mass"), options, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(desc.m_Variant.m_Type, qvGameObject::PROPERTY_TYPE_NUMBER);
    EXPECT_FLOAT_EQ(desc.m_Variant.m_Number, 1.0);

    struct Case
    {
        const char*                  m_Property;
        qvGameObject::PropertyVar    m_Value;
        qvGameObject::PropertyResult m_Result;
    };
    // Mass can be read but not written, and a write is answered like an unknown name, with
    // NOT_FOUND. A known name with the wrong kind of value gives TYPE_MISMATCH instead: velocity
    // takes a vector, damping a number, bullet a boolean. The valid writes come last, so the reads
    // below find their values.
    const Case cases[] = {
        {"mass", qvGameObject::PropertyVar(2.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
        {"linear_velocity", qvGameObject::PropertyVar(2.0), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"bullet", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"linear_damping", qvGameObject::PropertyVar(true), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"nonsense", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
        {"linear_velocity", qvGameObject::PropertyVar(qvVMath::Vector3(3, 0, 0)), qvGameObject::PROPERTY_RESULT_OK},
        {"linear_damping", qvGameObject::PropertyVar(0.25), qvGameObject::PROPERTY_RESULT_OK},
        {"angular_damping", qvGameObject::PropertyVar(0.5), qvGameObject::PROPERTY_RESULT_OK},
        {"bullet", qvGameObject::PropertyVar(true), qvGameObject::PROPERTY_RESULT_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvGameObject::SetProperty(box, co, qvHashString64(c.m_Property), options, c.m_Value), c.m_Result)
            << c.m_Property;

    // No frame has run since the write, so gravity and the new damping have not yet changed the
    // velocity and x must still be 3.
    ASSERT_EQ(qvGameObject::GetProperty(box, co, qvHashString64("linear_velocity"), options, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_FLOAT_EQ(desc.m_Variant.m_V4[0], 3.0f);
    ASSERT_EQ(qvGameObject::GetProperty(box, co, qvHashString64("linear_damping"), options, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_FLOAT_EQ(desc.m_Variant.m_Number, 0.25);
    ASSERT_EQ(qvGameObject::GetProperty(box, co, qvHashString64("bullet"), options, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_TRUE(desc.m_Variant.m_Bool);
}

TEST_F(CollisionObjectTest, disable_stops_the_body_and_a_reload_makes_later_messages_a_wish)
{
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    // The component outlives the reload below but its body does not. For that reason the checks
    // read box->m_Object2D anew each time and keep no copy of it.
    qvGameSystem::CollisionComponent* box = ComponentOf(collection, "/box");
    ASSERT_TRUE(RunAs(collection, "/box", "msg.post('#co', 'disable')"));
    StepFrames(collection, 30);
    EXPECT_FALSE(qvPhysics::IsEnabled2D(box->m_Object2D));
    // Exact equality: a disabled body must not move at all, not even by one step of gravity.
    EXPECT_EQ(qvGameObject::GetPosition(Instance(collection, "/box")).y, 4.0f);
    ASSERT_TRUE(RunAs(collection, "/box", "msg.post('#co', 'enable')"));
    StepFrames(collection, 30);
    EXPECT_TRUE(qvPhysics::IsEnabled2D(box->m_Object2D));
    // Any drop below the start height of 4 proves that the body is simulated again; it need not
    // have landed.
    EXPECT_LT(qvGameObject::GetPosition(Instance(collection, "/box")).y, 4.0f);

    // A reload re-creates the body enabled; from then on "disable" is only remembered.
    PutAs("box.collisionobjectc", "/box.collisionobjectc");
    ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/box.collisionobjectc", 0), qvResource::RESULT_OK);
    EXPECT_TRUE(qvPhysics::IsEnabled2D(box->m_Object2D));
    ASSERT_TRUE(RunAs(collection, "/box", "msg.post('#co', 'disable')"));
    StepFrames(collection, 2);
    // The same message stopped the body before the reload. Now the body stays enabled, and the
    // request shows up in m_StartAsEnabled alone.
    EXPECT_TRUE(qvPhysics::IsEnabled2D(box->m_Object2D));
    EXPECT_EQ(box->m_StartAsEnabled, 0u);
}

TEST_F(CollisionObjectTest, apply_force_pushes_and_request_velocity_answers_the_sender)
{
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    // The force acts at the object's own position. On a mass of 1, a force of 600 over one step of
    // 1/60 second adds 10 units per second, so a few frames are enough to see x grow.
    ASSERT_TRUE(RunAs(collection, "/box",
                      "msg.post('#co', 'apply_force', {force = vmath.vector3(600, 0, 0), position = go.get_world_position()})"
                      " msg.post('#co', 'request_velocity')"));
    // Leaves time for the answer: the request has to reach the component, and its response has to
    // travel back to the script that asked.
    StepFrames(collection, 2);
    EXPECT_EQ(First("first['/box'].velocity_response ~= nil"), "true");
    EXPECT_GT(qvGameObject::GetPosition(Instance(collection, "/box")).x, 0.0f);
    // A message by id alone, as native code may post it, carries no record to read.
    m_Log.Clear();
    qvMessage::URL receiver;
    qvMessage::ResetURL(&receiver);
    receiver.m_Socket = qvGameObject::GetMessageSocket(collection);
    receiver.m_Path = qvHashString64("/box");
    receiver.m_Fragment = qvHashString64("co");
    // Posted with no descriptor and no data. The post itself succeeds; the refusal comes when the
    // component handles the message, which makes the next frame return false.
    ASSERT_EQ(qvMessage::Post(0, &receiver, qvHashString64("apply_force"), 0, 0, 0, 0, 0), qvMessage::RESULT_OK);
    EXPECT_FALSE(Frame(collection));
    EXPECT_EQ(m_Log.Count("it carries no apply_force record"), 1u) << m_Log.All();
}

// A steady frame of the component's Update (dispatch, step, reports posted) allocates nothing.
TEST_F(CollisionObjectTest, a_steady_update_with_reports_makes_no_heap_calls)
{
    qvGameObject::HCollection collection = LoadScene("/fall_pair.collectionc");
    ASSERT_NE(collection, nullptr);
    // By now both boxes have landed and are not yet asleep, so the measured update has contacts to
    // report.
    StepFrames(collection, 50);
    qvResource::HResourceType resource_type = 0;
    ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, "collisionobjectc", &resource_type), qvResource::RESULT_OK);
    // The update function is called directly, without a whole frame around it, so that heap calls
    // made by scripts or other components do not enter the count.
    qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
    ASSERT_NE(type, nullptr);
    qvGameObject::UpdateContext update;
    update.m_DT = 1.0f / 60.0f;
    qvGameObject::ComponentsUpdateParams params;
    params.m_Collection = collection;
    params.m_UpdateContext = &update;
    params.m_World = WorldOf(collection);
    params.m_Context = &m_PhysicsContext;
    qvGameObject::ComponentsUpdateResult result;
    qvMessage::HSocket socket = qvGameObject::GetMessageSocket(collection);
    // Warm-up rounds: buffers that grow on first use do so here, before counting starts. The
    // socket is emptied after each round because no frame is dispatching the reports.
    for (int i = 0; i < 3; ++i)
    {
        type->m_UpdateFunction(&params, &result);
        qvMessage::Consume(socket);
    }
    qvTest::HeapCallScope heap;
    type->m_UpdateFunction(&params, &result);
    // Read straight after the update, since the test macros and the socket calls that follow might
    // allocate themselves.
    uint64_t calls = heap.Calls();
    // Guards the result: zero heap calls would mean little if the update had posted no reports.
    EXPECT_TRUE(qvMessage::HasMessages(socket));
    qvMessage::Consume(socket);
    EXPECT_EQ(calls, 0u);
}

// A spawned object joins the updates at the next pass: "disable" before then is only a wish,
// which AddToUpdate applies.
TEST_F(CollisionObjectTest, disable_before_the_object_joins_the_updates_applies_when_it_joins)
{
    PutFallScene();
    qvGameObject::HCollection collection = NewCollection("late");
    // Spawned into a live collection with no frame run afterwards, which leaves the object created
    // but not yet part of the updates.
    qvGameObject::HInstance instance = SpawnInto(collection, "/box.goc", "/box");
    ASSERT_NE(instance, nullptr);
    qvGameSystem::CollisionComponent* box = ComponentOf(collection, "/box");
    ASSERT_FALSE(box->m_AddedToUpdate);
    // Until it joins, the body is disabled even though nobody has asked for that.
    EXPECT_FALSE(qvPhysics::IsEnabled2D(box->m_Object2D));

    qvResource::HResourceType resource_type = 0;
    ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, "collisionobjectc", &resource_type), qvResource::RESULT_OK);
    qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
    // A hand-built message: zeroed storage aligned for the header, with some spare bytes behind
    // it. Just the id and the descriptor are filled in.
    alignas(16) uint8_t storage[sizeof(qvMessage::Message) + 16] = {};
    qvMessage::Message* message = (qvMessage::Message*)storage;
    message->m_Id = qvGameObjectQDF::Disable::m_QDFDescriptor->m_NameHash;
    message->m_Descriptor = (uintptr_t)qvGameObjectQDF::Disable::m_QDFDescriptor;
    // Component callbacks receive a pointer to the instance's user data slot, and for this type
    // the slot holds the component pointer.
    uintptr_t user_data = (uintptr_t)box;
    qvGameObject::ComponentOnMessageParams params;
    params.m_Instance = instance;
    params.m_World = WorldOf(collection);
    params.m_Context = &m_PhysicsContext;
    params.m_UserData = &user_data;
    params.m_Message = message;
    // The handler is called directly because a frame would also run the pass in which the object
    // joins, and the message has to arrive before that.
    ASSERT_EQ(type->m_OnMessageFunction(&params), qvGameObject::RESULT_OK);
    EXPECT_FALSE(qvPhysics::IsEnabled2D(box->m_Object2D));
    StepFrames(collection, 1);
    EXPECT_TRUE(box->m_AddedToUpdate);
    // Joining would normally enable the body, as the falling boxes of the other tests show. That
    // it stays disabled here comes from the remembered message.
    EXPECT_FALSE(qvPhysics::IsEnabled2D(box->m_Object2D));
}
