// The 3D step: objects following their game objects, Bullet's fixed step, the collision and
// contact-point reports with their limits and stops, triggers, queued rays without a callback, and
// the reporting phases' heap calls.

#include <gtest/gtest.h>

#include <math.h>

#include <qvtest/heap_count.h>

#include "world_3d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    // Adds to the world fixture a wait for sleep, a count over the recorded collisions and a tick
    // callback that overwrites contact impulses, so the limit tests compare against known numbers
    // and not against whatever the solver arrived at.
    class Step3D : public physicstest::World3DTest
    {
    protected:
        // Steps until every body of the world sleeps (at most ten seconds).
        void Settle()
        {
            for (int i = 0; i < 600; ++i)
            {
                Step(m_Recorder.Context());
                bool asleep = true;
                // An object for which Body gives null has no activation state to wait for, so it
                // counts as asleep and cannot hold the loop up until it fails.
                for (qvPhysics::HCollisionObject3D object : m_Objects)
                    asleep = asleep && (!Body(object) || Body(object)->getActivationState() == ISLAND_SLEEPING);
                if (asleep)
                    return;
            }
            // A fatal failure returns from this helper only; the calling test still runs its next
            // lines, so its later checks may fail as a consequence.
            FAIL() << "the scene never went to sleep";
        }

        size_t CollisionsWith(void* user_data) const
        {
            size_t count = 0;
            for (const physicstest::Collision& c : m_Recorder.m_Collisions)
                count += c.m_UserDataA == user_data || c.m_UserDataB == user_data;
            return count;
        }

        // Every manifold point of the world takes this applied impulse after each fixed step.
        static float s_Impulse;
        // Static because it is handed over as a plain function pointer, which is also why the
        // impulse it writes sits in a static member. It runs once the solver is done with the
        // step, so the values it writes are the ones the reports read.
        static void SetImpulses(btDynamicsWorld* world)
        {
            btDispatcher* dispatcher = world->getDispatcher();
            for (int i = 0; i < dispatcher->getNumManifolds(); ++i)
            {
                btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
                for (int p = 0; p < manifold->getNumContacts(); ++p)
                    manifold->getContactPoint(p).m_appliedImpulse = p == 0 ? s_Impulse : 0.5f * s_Impulse;
            }
        }
    };

    float Step3D::s_Impulse = 0.0f;

    TEST_F(Step3D, kinematic_body_follows_its_game_object_past_the_thresholds)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_KINEMATIC, Box(1, 1, 1), 0, 5);
        physicstest::GameObject* game_object = Last();
        // Kinematic bodies fall asleep after two seconds without motion.
        Step(m_Recorder.Context(), 150);
        // If the body were still awake, the checks below that small changes leave it asleep would
        // mean nothing, so the test stops here.
        ASSERT_EQ(Body(object)->getActivationState(), ISLAND_SLEEPING);

        // 0.001 units (squared 1e-6) is within the threshold; so is the same rotation of the other sign.
        game_object->m_Transform.m_Translation.x = 0.001f;
        // q and -q are the same rotation. Compared component by component, w would go from 1 to
        // -1, a squared distance of 4, and the body would wake for no turn at all.
        game_object->m_Transform.m_Rotation = qvVMath::Quat(0, 0, 0, -1);
        Step(m_Recorder.Context(), 3);
        // Exactly 0, not 0.001: a change within the threshold is not copied at all.
        EXPECT_EQ(Body(object)->getWorldTransform().getOrigin().getX(), 0.0f);
        EXPECT_EQ(Body(object)->getActivationState(), ISLAND_SLEEPING);

        // 0.01 units (squared 1e-4) moves it and wakes it.
        game_object->m_Transform.m_Translation.x = 0.01f;
        Step(m_Recorder.Context());
        EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getX(), 0.01f);
        EXPECT_NE(Body(object)->getActivationState(), ISLAND_SLEEPING);

        // A turn beyond the threshold moves it too.
        game_object->m_Transform.m_Rotation = qvVMath::Quat(0, sinf(0.05f), 0, cosf(0.05f));
        // The quaternion holds half angles, so this is a turn of 0.1 radians about y. The
        // translation keeps its 0.01, which the body already has, so the rotation alone must set
        // off the move.
        Step(m_Recorder.Context());
        EXPECT_NEAR(Body(object)->getWorldTransform().getRotation().getY(), sinf(0.05f), 1e-6f);
    }

    TEST_F(Step3D, static_bodies_never_follow_and_dynamic_ones_only_with_dynamic_transforms)
    {
        const struct
        {
            int m_Allow;
            qvPhysics::CollisionObjectType m_Type;
            bool m_Follows;
        } cases[] = {
            {0, COLLISION_OBJECT_TYPE_DYNAMIC, false},
            {1, COLLISION_OBJECT_TYPE_DYNAMIC, true},
            {0, COLLISION_OBJECT_TYPE_STATIC, false},
            {1, COLLISION_OBJECT_TYPE_STATIC, false},
            {0, COLLISION_OBJECT_TYPE_TRIGGER, true},
        };
        for (const auto& c : cases)
        {
            qvPhysics::NewContextParams params = physicstest::Params3D();
            params.m_AllowDynamicTransforms = c.m_Allow;
            params.m_Gravity = qvVMath::Vector3(0, 0, 0);
            Create(params);
            qvPhysics::HCollisionObject3D object = Add(c.m_Type, Box(1, 1, 1), 0, 5);
            // Only x differs from where the body was made, so x alone tells whether it followed: 3
            // if it did, 0 if not.
            Last()->m_Transform.m_Translation = qvVMath::Vector3(3, 5, 0);
            Step(m_Recorder.Context());
            EXPECT_EQ(Bullet(object)->getWorldTransform().getOrigin().getX() == 3.0f, c.m_Follows)
                << c.m_Allow << " " << c.m_Type;
        }
    }

    TEST_F(Step3D, dynamic_body_moved_by_its_game_object_keeps_the_move_in_frames_without_a_fixed_step)
    {
        qvPhysics::NewContextParams params = physicstest::Params3D();
        params.m_Gravity = qvVMath::Vector3(0, 0, 0);
        Create(params);
        CountTicks();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(1), 0, 0);
        physicstest::GameObject* game_object = Last();
        // Two frames make one fixed step; the move comes before a frame that makes none.
        Step(m_Recorder.Context(1.0f / 120.0f), 2);
        game_object->m_Transform.m_Translation = qvVMath::Vector3(5, 0, 0);
        // The first of these frames makes no fixed step and the second makes one. Writing the body
        // back to the game object after either must give 5; a stale transform from before the move
        // would put it back at 0.
        for (int i = 0; i < 2; ++i)
        {
            Step(m_Recorder.Context(1.0f / 120.0f));
            EXPECT_FLOAT_EQ(game_object->m_Position.x, 5.0f) << i;
            EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getX(), 5.0f) << i;
        }
        EXPECT_EQ(m_Ticks, 2);
    }

    TEST_F(Step3D, world_without_a_get_callback_leaves_its_objects_where_they_were_made)
    {
        qvPhysics::NewWorldParams world_params;
        world_params.m_SetWorldTransformCallback = physicstest::SetWorldTransform;
        Create(physicstest::Params3D(), world_params);
        qvPhysics::HCollisionObject3D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(1, 1, 1), 2, 3);
        qvPhysics::HCollisionObject3D kinematic = Add(COLLISION_OBJECT_TYPE_KINEMATIC, Box(1, 1, 1), 2, 3);
        // The game objects stand at (2, 3), so a length of exactly 0 shows that neither the
        // creation nor the steps read them.
        Step(m_Recorder.Context(), 2);
        // No transform to start from either: both sit at the origin.
        EXPECT_EQ(Bullet(trigger)->getWorldTransform().getOrigin().length2(), 0.0f);
        EXPECT_EQ(Bullet(kinematic)->getWorldTransform().getOrigin().length2(), 0.0f);
    }

    TEST_F(Step3D, frame_times_run_at_most_one_fixed_step_of_a_sixtieth)
    {
        // With dynamic transforms the body also makes the round trip through its game object every
        // frame, which must not hold it back.
        const struct
        {
            float m_DT;
            int m_Allow;
            int m_Ticks;
        } cases[] = {{1.0f / 120.0f, 0, 2}, {1.0f / 60.0f, 0, 4}, {1.0f / 60.0f, 1, 4}, {1.0f / 20.0f, 0, 4}};
        // Four frames each. At 1/120 s every second frame makes a fixed step, 2 in all; at 1/60 s
        // each frame makes one, 4 in all. At 1/20 s the time would fill 12 fixed steps, but one
        // per frame is the cap, so the count stays 4 and the rest adds no motion.
        for (const auto& c : cases)
        {
            qvPhysics::NewContextParams params = physicstest::Params3D();
            params.m_AllowDynamicTransforms = c.m_Allow;
            params.m_Gravity = qvVMath::Vector3(0, 0, 0);
            Create(params);
            CountTicks();
            qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(1), 0, 0);
            qvPhysics::SetLinearVelocity3D(m_Context, object, qvVMath::Vector3(6, 0, 0));
            Step(m_Recorder.Context(c.m_DT), 4);
            EXPECT_EQ(m_Ticks, c.m_Ticks) << c.m_DT;
            // Advanced by the fixed steps alone: 6 units per second for ticks / 60 s.
            EXPECT_NEAR(Body(object)->getWorldTransform().getOrigin().getX(), 0.1f * c.m_Ticks, 1e-5f) << c.m_DT;
        }
    }

    TEST_F(Step3D, calls_without_a_fixed_step_report_the_manifolds_again)
    {
        Create();
        Ground();
        Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 0.5f);
        // Half a second of steps lets the box rest on the ground with its four points, short of
        // the two seconds after which bodies fall asleep; a sleeping pair would not be reported.
        Step(m_Recorder.Context(), 30);
        CountTicks();
        for (int call = 0; call < 4; ++call)
        {
            m_Recorder.Clear();
            int ticks = m_Ticks;
            Step(m_Recorder.Context(1.0f / 120.0f));
            // The calls add half a fixed step each: 0 and 2 make none, 1 and 3 make one. The
            // counts below are the same for both kinds, so the reports rest on the manifolds that
            // exist and not on a step having run.
            EXPECT_EQ(m_Ticks - ticks, call % 2) << call;
            EXPECT_EQ(m_Recorder.m_Collisions.size(), 1u) << call;
            EXPECT_EQ(m_Recorder.m_Contacts.size(), 4u) << call;
        }
    }

    TEST_F(Step3D, sleeping_pairs_are_not_reported_until_one_wakes)
    {
        Create();
        Ground();
        qvPhysics::HCollisionObject3D box = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 0.5f);
        Settle();
        // Settling filled the recorder while the box was awake; without this the empty checks
        // would see those reports.
        m_Recorder.Clear();
        Step(m_Recorder.Context());
        EXPECT_TRUE(m_Recorder.m_Collisions.empty());
        EXPECT_TRUE(m_Recorder.m_Contacts.empty());

        qvPhysics::Wakeup3D(box);
        Step(m_Recorder.Context());
        EXPECT_EQ(m_Recorder.m_Collisions.size(), 1u);
        EXPECT_FALSE(m_Recorder.m_Contacts.empty());
    }

    TEST_F(Step3D, contact_impulse_limit_hides_weaker_manifolds)
    {
        // The points of every manifold are given impulses {1, 0.5, 0.5, 0.5} after each fixed step.
        const struct
        {
            float m_Limit;
            bool m_Reported;
        } cases[] = {{2.0f, false}, {1.0f, true}, {0.0f, true}};
        // The limit is held against the largest impulse of a manifold. A sum would be 2.5 and pass
        // the limit of 2; an average of 0.625 would fail the limit of 1. The limit of 1 also shows
        // that an equal impulse is reported.
        for (const auto& c : cases)
        {
            qvPhysics::NewContextParams params = physicstest::Params3D();
            params.m_ContactImpulseLimit = c.m_Limit;
            Create(params);
            s_Impulse = 1.0f;
            CountTicks(SetImpulses);
            Ground();
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 0.5f);
            Step(m_Recorder.Context(), 10);
            m_Recorder.Clear();
            Step(m_Recorder.Context());
            EXPECT_EQ(m_Recorder.m_Collisions.size(), c.m_Reported ? 1u : 0u) << c.m_Limit;
            EXPECT_EQ(m_Recorder.m_Contacts.size(), c.m_Reported ? 4u : 0u) << c.m_Limit;
            if (c.m_Reported)
            {
                EXPECT_FLOAT_EQ(m_Recorder.m_Contacts[0].m_AppliedImpulse, 1.0f);
            }
        }
    }

    TEST_F(Step3D, false_from_a_callback_ends_only_its_own_reports)
    {
        // Two boxes on the ground: two manifolds of four points each.
        const struct
        {
            bool m_CollisionResult;
            bool m_ContactResult;
            size_t m_Collisions;
            size_t m_Contacts;
        } cases[] = {{false, true, 1, 8}, {true, false, 2, 1}};
        // A false from the collision callback leaves one of the two collisions but all 8 points; a
        // false from the contact-point callback leaves one point of the 8 but both collisions.
        for (const auto& c : cases)
        {
            qvPhysics::NewContextParams params = physicstest::Params3D();
            // The impulses are all 1, above the limit: every manifold counts, whatever the
            // contact-point callback said before it.
            params.m_ContactImpulseLimit = 0.5f;
            Create(params);
            s_Impulse = 1.0f;
            CountTicks(SetImpulses);
            Ground();
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), -3, 0.5f);
            // At x = -3 and 3 with half a unit of width to each side, the boxes cannot touch each
            // other, so the ground gives the only two manifolds.
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 3, 0.5f);
            Step(m_Recorder.Context(), 10);
            m_Recorder.Clear();
            m_Recorder.m_CollisionResult = c.m_CollisionResult;
            m_Recorder.m_ContactResult = c.m_ContactResult;
            Step(m_Recorder.Context());
            EXPECT_EQ(m_Recorder.m_Collisions.size(), c.m_Collisions);
            EXPECT_EQ(m_Recorder.m_Contacts.size(), c.m_Contacts);
            // The recorder outlives the loop pass, so the next case's warm-up steps would
            // otherwise run with this case's results.
            m_Recorder.m_CollisionResult = true;
            m_Recorder.m_ContactResult = true;
        }
    }

    TEST_F(Step3D, resting_box_reports_every_contact_point_field)
    {
        // Scale 0.5, so every length crosses the scale both ways. The box slides without friction.
        Create(physicstest::Params3D(0.5f));
        // Group 4 with mask 2 against the box's group 2 with mask 4: each mask holds the other's
        // group, so the pair collides, and the groups differ so that a swap of A and B would show.
        qvPhysics::HCollisionObject3D ground = Ground(4, 2);
        physicstest::GameObject* ground_object = Last();
        qvPhysics::HCollisionObject3D box =
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 0.5f, 0, 2.0f, 2, 4);
        physicstest::GameObject* box_object = Last();
        // Friction would slow the box during the measured step, and the expected relative speed of
        // 2 would not hold.
        Body(box)->setFriction(0);
        Body(ground)->setFriction(0);
        Step(m_Recorder.Context(), 30);
        qvPhysics::SetLinearVelocity3D(m_Context, box, qvVMath::Vector3(2, 0, 0));
        m_Recorder.Clear();
        Step(m_Recorder.Context());

        ASSERT_EQ(m_Recorder.m_Contacts.size(), 4u);
        float impulse = 0.0f;
        for (const qvPhysics::ContactPoint& point : m_Recorder.m_Contacts)
        {
            bool box_is_a = point.m_UserDataA == box_object;
            EXPECT_EQ(box_is_a ? point.m_UserDataB : point.m_UserDataA, ground_object);
            const qvVMath::Point3& on_box = box_is_a ? point.m_PositionA : point.m_PositionB;
            const qvVMath::Point3& on_ground = box_is_a ? point.m_PositionB : point.m_PositionA;
            // The box's bottom corners and the ground's top face, in game units.
            EXPECT_NEAR(fabsf(on_box.z), 0.5f, 0.05f);
            EXPECT_NEAR(on_box.y, 0.0f, 0.05f);
            EXPECT_NEAR(on_ground.y, 0.0f, 0.05f);
            // From A towards B: down from the box, up from the ground.
            EXPECT_NEAR(point.m_Normal.y, box_is_a ? -1.0f : 1.0f, 1e-4f);
            // A's velocity minus B's, in game units.
            EXPECT_NEAR(point.m_RelativeVelocity.x, box_is_a ? 2.0f : -2.0f, 0.05f);
            // Penetration is positive and small (Bullet keeps bodies within its margins).
            EXPECT_GT(point.m_Distance, -0.01f);
            EXPECT_LT(point.m_Distance, 0.1f);
            EXPECT_FLOAT_EQ(box_is_a ? point.m_MassA : point.m_MassB, 2.0f);
            // The ground comes out with an infinite mass, not with the 0 by which Bullet marks a
            // body that cannot move.
            EXPECT_TRUE(isinf(box_is_a ? point.m_MassB : point.m_MassA));
            EXPECT_EQ(box_is_a ? point.m_GroupA : point.m_GroupB, 2);
            EXPECT_EQ(box_is_a ? point.m_GroupB : point.m_GroupA, 4);
            // How the four points share the load is the solver's choice, so only the sum, about
            // 0.333, has a known value.
            impulse += point.m_AppliedImpulse;
        }
        // The points together hold the box up for a step: m g dt = 2 x 10 / 60, in game units.
        EXPECT_NEAR(impulse, 2.0f * 10.0f / 60.0f, 0.05f);
    }

    TEST_F(Step3D, trigger_reports_a_collision_and_one_enter_and_exit_but_no_points)
    {
        qvPhysics::NewContextParams params = physicstest::Params3D();
        params.m_Gravity = qvVMath::Vector3(0, 0, 0);
        // No limit holds back a trigger pair: they apply no impulse.
        params.m_ContactImpulseLimit = 1.0f;
        Create(params);
        qvPhysics::HCollisionObject3D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Sphere(1), 0, 5, 0, 0.0f, 8, 0xffff);
        physicstest::GameObject* trigger_object = Last();
        qvPhysics::HCollisionObject3D ball = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(0.5f), -3, 5);
        physicstest::GameObject* ball_object = Last();
        qvPhysics::SetLinearVelocity3D(m_Context, ball, qvVMath::Vector3(6, 0, 0));

        // The spheres overlap while their centres are less than 1 + 0.5 apart. Starting at -3 and
        // moving 0.1 a step, the ball enters near step 15 at x = -1.5, leaves near step 45 at x =
        // 1.5 and ends near 6 after 90 steps.
        for (int i = 0; i < 90; ++i)
            Step(m_Recorder.Context());
        EXPECT_GT(CollisionsWith(trigger_object), 0u);
        EXPECT_TRUE(m_Recorder.m_Contacts.empty());
        ASSERT_EQ(m_Recorder.m_Enters.size(), 1u);
        ASSERT_EQ(m_Recorder.m_Exits.size(), 1u);
        const qvPhysics::TriggerEnter& enter = m_Recorder.m_Enters[0];
        bool trigger_is_a = enter.m_UserDataA == trigger_object;
        EXPECT_EQ(trigger_is_a ? enter.m_UserDataB : enter.m_UserDataA, ball_object);
        EXPECT_EQ(trigger_is_a ? enter.m_GroupA : enter.m_GroupB, 8);
        EXPECT_GT(Body(ball)->getWorldTransform().getOrigin().getX(), 2.0f);
        (void)trigger;
    }

    TEST_F(Step3D, queued_rays_without_a_callback_are_dropped_with_a_warning)
    {
        Create();
        Ground();
        qvPhysics::RequestRayCast3D(m_World, physicstest::Ray(0, 5, 0, 0, -5, 0));
        qvPhysics::RequestRayCast3D(m_World, physicstest::Ray(1, 5, 0, 1, -5, 0));
        qvPhysics::StepWorldContext context = m_Recorder.Context();
        context.m_RayCastCallback = 0;
        Step(context);
        EXPECT_EQ(m_Log.Count("Ray cast requested without any response callback, skipped."), 2u);
        EXPECT_TRUE(m_World->m_RayCastRequests.Empty());
        m_Log.Clear();
        // A second step with nothing queued stays silent; rays kept for later would warn again
        // here.
        Step(context);
        EXPECT_EQ(m_Log.Count("Ray cast requested without any response callback, skipped."), 0u);
    }

    TEST_F(Step3D, reporting_phases_of_a_warm_step_make_no_heap_calls)
    {
        Create();
        Ground();
        for (int i = 0; i < 10; ++i)
        {
            // The boxes stand 2 apart and each has a trigger of radius 0.4 at its centre. The
            // nearest other box begins 1.5 away and the ground 0.5 below, so a trigger overlaps
            // its own box alone.
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 2.0f * i - 10.0f, 0.5f);
            Add(COLLISION_OBJECT_TYPE_TRIGGER, Sphere(0.4f), 2.0f * i - 10.0f, 0.5f);
        }
        qvPhysics::StepWorldContext context = m_Recorder.Context();
        Step(context, 10);
        // The recorder's own growth would be counted as heap calls of the reporting phases, so its
        // vectors get their room up front.
        m_Recorder.m_Order.reserve(10000);
        m_Recorder.m_Collisions.reserve(1000);
        m_Recorder.m_Contacts.reserve(1000);
        m_Recorder.Clear();

        uint64_t calls = 0;
        for (int i = 0; i < 5; ++i)
        {
            // The phases are called one by one here so that the count starts after the simulation,
            // whose allocations are not under test. The reports come after it, since they read
            // what the step left.
            qvPhysics::StepWorld3D(m_World, context);
            qvTest::HeapCallScope heap;
            qvPhysics::ReportCollisions3D(m_World, context);
            qvPhysics::ReportTriggers3D(m_World, context);
            calls += heap.Calls();
        }
        EXPECT_EQ(calls, 0u);
        // The pairs stay: reported again, neither entered nor exited.
        EXPECT_FALSE(m_Recorder.m_Contacts.empty());
        EXPECT_TRUE(m_Recorder.m_Exits.empty());
        // Ten boxes and ten triggers each have a record, as a pair is kept on both sides: 2 x 10 =
        // 20.
        EXPECT_EQ(m_World->m_TriggerOverlaps.m_OverlapCache.Size(), 20u);
    }
}
