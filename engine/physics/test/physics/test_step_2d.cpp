// The 2D step: bodies following game objects, the engine's step, the write-back, and every report in
// its order.

#include <gtest/gtest.h>

#include <math.h>

#include <Box2D/Box2D.h>

#include <qvtest/heap_count.h>

#include "world_2d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    // Drives a step and checks both directions of the exchange with game objects: transforms read
    // into bodies before the simulation and written back after it. The recorder's context supplies
    // the callbacks, and the recorder keeps what they report until it is cleared. Tests therefore
    // step once or more to reach a known state, clear, change something and step again. Two tests
    // go round this path: one calls the contact listener by hand, the other steps with no
    // callbacks at all.
    class Step2D : public physicstest::World2DTest
    {
    protected:
        // A static ground whose top is at y = 0.
        qvPhysics::HCollisionObject2D Ground() { return Add(COLLISION_OBJECT_TYPE_STATIC, Box(20, 1), 0, -1); }
    };

    TEST_F(Step2D, kinematic_body_follows_its_game_object_past_the_thresholds)
    {
        Create();
        qvPhysics::HCollisionObject2D object = Add(COLLISION_OBJECT_TYPE_KINEMATIC, Box(1, 1), 0, 0);
        physicstest::GameObject* game_object = Last();
        qvPhysics::StepWorldContext context = m_Recorder.Context();
        // Brings body and game object into agreement, so that each later step sees only the move
        // the test made.
        Step(context);

        // 0.001 (squared 1e-6, below 5e-5): not moved, and it may sleep.
        game_object->m_Transform.m_Translation.x = 0.001f;
        // Put to sleep by hand, so finding it asleep after the step shows that the tiny move did
        // not wake it.
        Body(object)->SetAwake(false);
        Step(context);
        EXPECT_EQ(Body(object)->GetPosition().x, 0.0f);
        EXPECT_TRUE(Body(object)->IsSleepingAllowed());
        EXPECT_FALSE(Body(object)->IsAwake());

        // 0.01 (squared 1e-4): moved and woken, kept awake while it follows.
        game_object->m_Transform.m_Translation.x = 0.01f;
        Step(context);
        EXPECT_FLOAT_EQ(Body(object)->GetPosition().x, 0.01f);
        EXPECT_TRUE(Body(object)->IsAwake());
        EXPECT_FALSE(Body(object)->IsSleepingAllowed());

        // A turn past 0.00007 rad moves it too; velocities are left alone.
        game_object->m_Transform.m_Rotation = qvVMath::Quat(0, 0, sinf(0.0001f), cosf(0.0001f));
        Step(context);
        // A quaternion holds half the angle, so the sine of 0.0001 stands for a turn of 0.0002,
        // well past the threshold.
        EXPECT_NEAR(Body(object)->GetAngle(), 0.0002f, 1e-7f);
        // The body is placed at its new transform and not driven there by a velocity.
        EXPECT_EQ(Body(object)->GetLinearVelocity().x, 0.0f);
    }

    TEST_F(Step2D, dynamic_bodies_follow_and_rescale_only_when_dynamic_transforms_are_allowed)
    {
        // The same moves are made in a fresh world for each setting, and only the expected results
        // differ.
        for (int allow = 0; allow < 2; ++allow)
        {
            qvPhysics::NewContextParams params = physicstest::Params2D();
            params.m_AllowDynamicTransforms = allow;
            // Without gravity the body stays where it is unless the step follows the game object.
            params.m_Gravity = qvVMath::Vector3();
            Create(params);
            const float hexagon[] = {2, 0, 1, 1.5f, -1, 1.5f, -2, 0, -1, -1.5f, 1, -1.5f};
            qvPhysics::HCollisionShape2D shape = Keep(qvPhysics::NewPolygonShape2D(m_Context, hexagon, 6));
            qvPhysics::HCollisionObject2D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, shape, 0, 0);
            physicstest::GameObject* game_object = Last();
            Step(m_Recorder.Context());
            game_object->m_Transform.m_Translation.x = 5.0f;
            // The smaller of x and y counts, so the factor is 2 and the first vertex (2, 0)
            // becomes (4, 0) when allowed.
            game_object->m_Transform.m_Scale = qvVMath::Vector3(2.0f, 3.0f, 1.0f);
            Step(m_Recorder.Context());

            b2PolygonShape* placed = (b2PolygonShape*)Body(object)->GetFixtureList()->GetShape();
            float factor = allow ? 2.0f : 1.0f;
            // When not allowed, the change to the game object is ignored and the body keeps its
            // own place at 0.
            EXPECT_FLOAT_EQ(Body(object)->GetPosition().x, allow ? 5.0f : 0.0f) << allow;
            for (int i = 0; i < 6; ++i)
            {
                EXPECT_FLOAT_EQ(placed->m_vertices[i].x, factor * hexagon[2 * i]) << allow << " " << i;
                EXPECT_FLOAT_EQ(placed->m_vertices[i].y, factor * hexagon[2 * i + 1]) << allow << " " << i;
            }
        }
    }

    TEST_F(Step2D, circle_rescales_from_its_size_at_scale_one)
    {
        Create();
        // An offset from the body's centre, to show that a rescale moves the circle as well as
        // resizing it.
        qvVMath::Vector3 translation(1, 0, 0);
        qvVMath::Quat rotation;
        qvPhysics::HCollisionShape2D circle = Circle(0.5f);
        physicstest::GameObject game_object;
        game_object.m_Transform.m_Scale = qvVMath::Vector3(2.0f);
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, &circle, &translation, &rotation, 1);
        // The step rescales this shape in place, so the pointer is good for the checks after it
        // too.
        b2CircleShape* placed = (b2CircleShape*)Body(object)->GetFixtureList()->GetShape();
        EXPECT_FLOAT_EQ(placed->m_radius, 1.0f);
        game_object.m_Transform.m_Scale = qvVMath::Vector3(3.0f);
        Step(m_Recorder.Context());
        // Worked out from the size at scale 1: 0.5 * 3 = 1.5. Multiplying the current radius
        // instead would give 1 * 3 = 3, and the error would grow with every change of scale.
        EXPECT_FLOAT_EQ(placed->m_radius, 1.5f);
        EXPECT_FLOAT_EQ(placed->m_p.x, 3.0f);
        // The scale last applied is kept on the shape.
        EXPECT_EQ(placed->m_lastScale, 3.0f);
    }

    TEST_F(Step2D, contact_impulse_limit_hides_weaker_contacts)
    {
        const struct
        {
            // The limit is inclusive: an impulse of 4 passes a limit of 4 and is hidden by 4.5.
            float m_Limit;
            bool m_Reported;
        } cases[] = {{0.0f, true}, {4.0f, true}, {4.5f, false}};
        for (const auto& c : cases)
        {
            qvPhysics::NewContextParams params = physicstest::Params2D();
            params.m_ContactImpulseLimit = c.m_Limit;
            Create(params);
            Ground();
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 0, 0.5f);
            // The box starts exactly on the ground, so a single step is enough to create a
            // touching contact.
            Step(m_Recorder.Context());
            b2Contact* contact = m_World->m_World.GetContactList();
            ASSERT_NE(contact, nullptr);
            ASSERT_TRUE(contact->IsTouching());

            // The solver's report of a contact whose larger normal impulse is 4.
            b2ContactImpulse impulse = {};
            // Two points with impulses 1 and 4. The limit of 4.5 tells the larger one from the
            // sum: 5 would pass, 4 does not.
            impulse.count = 2;
            impulse.normalImpulses[0] = 1.0f;
            impulse.normalImpulses[1] = 4.0f;
            qvPhysics::StepWorldContext context = m_Recorder.Context();
            // Drops what the real step reported, leaving only the report made by hand.
            m_Recorder.Clear();
            // The listener finds its callbacks through this pointer, which has to be set as
            // PostSolve is called outside a step. It is reset right after the call because context
            // is a local of this loop.
            m_World->m_ContactListener.m_StepWorldContext = &context;
            m_World->m_ContactListener.PostSolve(contact, &impulse);
            m_World->m_ContactListener.m_StepWorldContext = 0;
            EXPECT_EQ(m_Recorder.m_Collisions.size(), c.m_Reported ? 1u : 0u) << c.m_Limit;
            // A hidden contact loses its collision report and both of its points, not just the
            // weaker point.
            ASSERT_EQ(m_Recorder.m_Contacts.size(), c.m_Reported ? 2u : 0u) << c.m_Limit;
            if (c.m_Reported)
            {
                EXPECT_FLOAT_EQ(m_Recorder.m_Contacts[1].m_AppliedImpulse, 4.0f);
            }
        }
    }

    TEST_F(Step2D, resting_box_reports_two_points_of_one_pair)
    {
        Create(physicstest::Params2D(0.5f));
        qvPhysics::HCollisionObject2D ground = Ground();
        qvPhysics::HCollisionObject2D box = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 0, 0.5f, 2.0f, 4);
        // Lets the box settle, so that the step under test sees a steady contact on both bottom
        // corners.
        Step(m_Recorder.Context(), 20);
        // Gives the contact a sideways velocity to report; at rest it would be near 0.
        qvPhysics::SetLinearVelocity2D(m_Context, box, qvVMath::Vector3(1, 0, 0));
        // 2D goes on reporting after a false.
        m_Recorder.m_CollisionResult = false;
        m_Recorder.m_ContactResult = false;
        m_Recorder.Clear();
        Step(m_Recorder.Context());

        ASSERT_EQ(m_Recorder.m_Collisions.size(), 1u);
        ASSERT_EQ(m_Recorder.m_Contacts.size(), 2u);
        void* ground_data = Body(ground)->GetUserData();
        void* box_data = Body(box)->GetUserData();
        for (const qvPhysics::ContactPoint& point : m_Recorder.m_Contacts)
        {
            // A is the ground, B the box; the normal points from A to B.
            bool ground_first = point.m_UserDataA == ground_data;
            // Either body may come first in the report, so each check below picks its side, and
            // its sign, by ground_first.
            EXPECT_EQ(ground_first ? point.m_UserDataB : point.m_UserDataA, box_data);
            float sign = ground_first ? 1.0f : -1.0f;
            EXPECT_NEAR(point.m_Normal.y, sign, 1e-5f);
            EXPECT_EQ(point.m_PositionA.y, point.m_PositionB.y);
            EXPECT_NEAR(point.m_PositionA.y, 0.0f, 0.02f);
            // The bottom corners lie half a width from the centre; the tolerance leaves room for
            // the small slide during the step.
            EXPECT_NEAR(fabsf(point.m_PositionA.x), 0.5f, 0.02f);
            EXPECT_GT(point.m_AppliedImpulse, 0.0f);
            // Sliding along the ground, slowed by friction.
            EXPECT_GT(sign * point.m_RelativeVelocity.x, 0.5f);
            EXPECT_LT(sign * point.m_RelativeVelocity.x, 1.0f);
            EXPECT_NEAR(ground_first ? point.m_MassB : point.m_MassA, 2.0f, 1e-4f);
            // A static body reports mass 0.
            EXPECT_EQ(ground_first ? point.m_MassA : point.m_MassB, 0.0f);
            EXPECT_EQ(ground_first ? point.m_GroupB : point.m_GroupA, 4);
        }
        EXPECT_EQ(m_Recorder.m_Contacts[0].m_Normal.y, m_Recorder.m_Contacts[1].m_Normal.y);
        // Depths in game units, as the engine measured them.
        const b2Manifold* manifold = m_World->m_World.GetContactList()->GetManifold();
        // The manifold is in physics units. At a scale of 0.5, one physics unit is two game units,
        // hence the factor 2.
        for (int i = 0; i < 2; ++i)
            EXPECT_FLOAT_EQ(m_Recorder.m_Contacts[i].m_Distance, 2.0f * manifold->points[i].distance) << i;
    }

    TEST_F(Step2D, sensor_contact_reports_a_collision_and_an_enter_but_no_points)
    {
        Create();
        // The groups 2 and 8 differ, so a report that swapped them between the two sides would be
        // caught.
        qvPhysics::HCollisionObject2D box = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 0, 0, 1.0f, 2);
        qvPhysics::HCollisionObject2D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(2, 2), 0, 0, 0.0f, 8);
        Step(m_Recorder.Context());
        ASSERT_EQ(m_Recorder.m_Collisions.size(), 1u);
        EXPECT_TRUE(m_Recorder.m_Contacts.empty());
        ASSERT_EQ(m_Recorder.m_Enters.size(), 1u);
        const qvPhysics::TriggerEnter& enter = m_Recorder.m_Enters[0];
        // The order of the pair is not fixed, so the sides are told apart by user data.
        bool box_first = enter.m_UserDataA == Body(box)->GetUserData();
        EXPECT_EQ(box_first ? enter.m_UserDataB : enter.m_UserDataA, Body(trigger)->GetUserData());
        EXPECT_EQ(box_first ? enter.m_GroupA : enter.m_GroupB, 2);
        EXPECT_EQ(box_first ? enter.m_GroupB : enter.m_GroupA, 8);

        // Still inside: no second enter; moved away: one exit.
        Step(m_Recorder.Context());
        EXPECT_EQ(m_Recorder.m_Enters.size(), 1u);
        // The trigger was added last, so this moves the trigger away and not the box.
        Last()->m_Transform.m_Translation.x = 50.0f;
        Step(m_Recorder.Context(), 2);
        // Two steps were run, so a single exit also shows that it is not repeated.
        EXPECT_EQ(m_Recorder.m_Exits.size(), 1u);
    }

    TEST_F(Step2D, reports_come_in_their_order_within_one_step)
    {
        qvPhysics::NewContextParams params = physicstest::Params2D();
        Create(params);
        Ground();
        Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 0, 0.5f);
        // Leaves the box in step 2 (an exit) ...
        Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(0.25f, 0.25f), 0, 0.5f);
        physicstest::GameObject* leaving = Last();
        // ... while this one reaches it (an enter and a sensor collision).
        Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(0.25f, 0.25f), 10, 0.5f);
        physicstest::GameObject* arriving = Last();
        Step(m_Recorder.Context());

        // Far from the box, which spans x -0.5 to 0.5, while the other trigger at 0.3 now spans
        // 0.05 to 0.55 and overlaps it.
        leaving->m_Transform.m_Translation.x = -10.0f;
        arriving->m_Transform.m_Translation.x = 0.3f;
        // Nothing lies between x = 5 and 6 at this height, yet the request is still answered: a
        // miss produces a ray report too.
        qvPhysics::RequestRayCast2D(m_World, physicstest::Ray(5, 0.5f, 0, 6, 0.5f, 0));
        // The first step reported the leaving trigger's enter, which must not mix with the order
        // checked here.
        m_Recorder.Clear();
        Step(m_Recorder.Context());
        // The solid contact comes first with its points, then the ray requested before the step,
        // then the sensor's collision, and last the trigger changes, enters ahead of exits.
        EXPECT_EQ(m_Recorder.Kinds(),
                  (std::vector<std::string>{"collision", "contact", "ray", "collision", "enter", "exit"}));
    }

    TEST_F(Step2D, active_dynamic_bodies_write_back_every_step_even_asleep)
    {
        Create();
        Ground();
        qvPhysics::HCollisionObject2D box = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 0, 2.0f);
        physicstest::GameObject* box_object = Last();
        qvPhysics::HCollisionObject2D off = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 5, 2.0f);
        // A disabled body is left out of the simulation, and the count below shows it is left out
        // of the write-back as well.
        qvPhysics::SetEnabled2D(m_World, off, false);
        physicstest::GameObject* off_object = Last();
        qvPhysics::StepWorldContext context = m_Recorder.Context();
        // The bound of 200 ends the loop if the box never falls asleep; the assertion after it
        // then fails the test.
        for (int i = 0; i < 200 && Body(box)->IsAwake(); ++i)
            Step(context);
        ASSERT_FALSE(Body(box)->IsAwake());
        uint32_t writes = box_object->m_SetCount;
        Step(context, 3);
        // Three steps asleep give exactly three more writes, so sleeping does not skip the
        // write-back.
        EXPECT_EQ(box_object->m_SetCount, writes + 3);
        EXPECT_NEAR(box_object->m_Position.y, 0.5f, 0.02f);
        EXPECT_EQ(off_object->m_SetCount, 0u);
        // The static ground never writes.
        EXPECT_EQ(m_GameObjects[0]->m_SetCount, 0u);
    }

    TEST_F(Step2D, world_without_transform_callbacks_or_step_callbacks_still_simulates)
    {
        // Default world parameters leave both transform callbacks null, so the game objects are
        // neither read nor written.
        Create(physicstest::Params2D(), qvPhysics::NewWorldParams());
        Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 0, 0);
        qvPhysics::HCollisionObject2D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(1, 1), 0, 0);
        // Only the time step is filled in; every callback stays null.
        qvPhysics::StepWorldContext quiet;
        quiet.m_DT = 1.0f / 60.0f;
        qvPhysics::StepWorld2D(m_World, quiet);
        // Simulated and tracked, not written back or reported.
        EXPECT_LT(Body(m_World->m_World.GetBodyList()->GetNext())->GetPosition().y, 0.0f);
        EXPECT_EQ(m_GameObjects[0]->m_SetCount, 0u);
        // Overlaps are keyed by the trigger's handle as an integer. The entry must exist even
        // though nobody listens for enters.
        EXPECT_NE(m_World->m_TriggerOverlaps.m_OverlapCache.Get((uintptr_t)trigger), nullptr);
    }

    TEST_F(Step2D, warm_step_with_rays_and_triggers_makes_no_heap_calls)
    {
        Create();
        Ground();
        // Ten columns from x = -10 to 8, each with a resting box, a trigger inside it and a
        // kinematic body above.
        for (int i = 0; i < 10; ++i)
        {
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f), 2.0f * i - 10.0f, 0.5f);
            Add(COLLISION_OBJECT_TYPE_TRIGGER, Circle(0.4f), 2.0f * i - 10.0f, 0.5f);
            Add(COLLISION_OBJECT_TYPE_KINEMATIC, Box(0.2f, 0.2f), 2.0f * i - 10.0f, 5.0f);
        }
        qvPhysics::StepWorldContext context = m_Recorder.Context();
        // The first steps may allocate while buffers grow to the size this scene needs; only the
        // steps after them are measured.
        for (int i = 0; i < 10; ++i)
            Step(context);
        // The recorder's vectors have room; the step itself must not allocate.
        m_Recorder.m_Order.reserve(10000);
        m_Recorder.m_Collisions.reserve(1000);
        m_Recorder.m_Contacts.reserve(1000);
        m_Recorder.m_Rays.reserve(100);
        qvArray<qvPhysics::RayCastResponse> results;
        // Room for more than the ten results expected, so the array need not grow while calls are
        // counted.
        results.SetCapacity(64);
        qvPhysics::RayCastRequest all = physicstest::Ray(-20, 0.5f, 0, 20, 0.5f, 0);
        all.m_ReturnAllResults = 1;

        // Opened after all the reserving above, so that setup is not counted.
        qvTest::HeapCallScope heap;
        for (int i = 0; i < 5; ++i)
        {
            for (int r = 0; r < 8; ++r)
                qvPhysics::RequestRayCast2D(m_World, physicstest::Ray(-20, 0.2f * r, 0, 20, 0.2f * r, 0));
            qvPhysics::RayCast2D(m_World, all, results);
            // Index 3 is the first column's kinematic body, after the ground, a box and a trigger.
            // Moving it 0.1 each round is past the follow threshold, so that path is measured too.
            m_GameObjects[3]->m_Transform.m_Translation.x += 0.1f;
            Step(context);
        }
        EXPECT_EQ(heap.Calls(), 0u);
        // Eight requests in each of five rounds, one answer per request.
        EXPECT_EQ(m_Recorder.m_Rays.size(), 40u);
        // One result for each column, though each has both a box and a trigger on the ray. It is
        // still 10 after five casts, so results do not pile up from one cast to the next.
        EXPECT_EQ(results.Size(), 10u);
    }
}
