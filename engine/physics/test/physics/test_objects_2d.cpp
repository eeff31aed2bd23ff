// 2D collision objects: creation rules, fixtures and their shapes, enabling, motion in game units,
// filters and mirroring.

#include <gtest/gtest.h>

#include <math.h>

#include <Box2D/Box2D.h>

#include "world_2d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    // Drives 2D collision objects through the game's API and compares the result with the Box2D
    // body that Body(object) gives. Create comes first in each test, since it sets up the world
    // and context the rest works on, with a scale between game and physics units where a test asks
    // for one. Values read from the body are in physics units, values read through the API in game
    // units. Tests that build a hull set also call Destroy before they delete it.
    class Objects2D : public physicstest::World2DTest
    {
    };

    // Runs a table of type, mass and shape count through creation and checks both the returned
    // handle and the log. A refused object gives a null handle and an error. A negative mass on a
    // dynamic object is let through with a warning.
    TEST_F(Objects2D, creation_follows_the_type_and_mass_rules)
    {
        Create();
        const struct
        {
            qvPhysics::CollisionObjectType m_Type;
            float m_Mass;
            // Passed as the length of an array that holds a single box, so it can be 0 or 1 and no
            // more.
            uint32_t m_Shapes;
            bool m_Made;
            qvLog::Severity m_Severity;
            // An empty string means that creation must log nothing at all; m_Severity is then not
            // looked at.
            const char* m_Line;
        } cases[] = {
            {COLLISION_OBJECT_TYPE_DYNAMIC, 1, 0, false, qvLog::LOG_SEVERITY_ERROR, "Collision objects must have a shape."},
            {COLLISION_OBJECT_TYPE_STATIC, 1, 1, false, qvLog::LOG_SEVERITY_ERROR,
             "Only dynamic collision objects can have a positive mass."},
            {COLLISION_OBJECT_TYPE_TRIGGER, 1, 1, false, qvLog::LOG_SEVERITY_ERROR,
             "Only dynamic collision objects can have a positive mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, 0, 1, false, qvLog::LOG_SEVERITY_ERROR,
             "Collision objects can not be dynamic and have zero mass."},
            // Kept: games are tuned to it.
            {COLLISION_OBJECT_TYPE_DYNAMIC, -1, 1, true, qvLog::LOG_SEVERITY_WARNING,
             "Collision object created with a negative mass (-1.000000)."},
            {COLLISION_OBJECT_TYPE_KINEMATIC, 0, 1, true, qvLog::LOG_SEVERITY_DEBUG, ""},
        };
        qvPhysics::HCollisionShape2D box = Box(1, 1);
        for (const auto& c : cases)
        {
            // Without this a line logged for an earlier row could satisfy HasLine, or spoil the
            // row that expects an empty log.
            m_Log.Clear();
            physicstest::GameObject game_object;
            qvPhysics::CollisionObjectData data;
            // An object without user data logs a warning about starting at the origin, which would
            // break the row that expects silence.
            data.m_UserData = &game_object;
            data.m_Type = c.m_Type;
            data.m_Mass = c.m_Mass;
            qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, &box, c.m_Shapes);
            EXPECT_EQ(object != nullptr, c.m_Made) << c.m_Line;
            if (c.m_Line[0])
                EXPECT_TRUE(m_Log.HasLine(c.m_Severity, c.m_Line)) << c.m_Line;
            else
                EXPECT_TRUE(m_Log.Lines().empty());
            // The object points at game_object, which goes out of scope with this iteration, so it
            // has to be deleted here.
            if (object)
                qvPhysics::DeleteCollisionObject2D(m_World, object);
        }
        // Refused creations must not leave a body behind in the Box2D world, and the two accepted
        // ones were deleted above.
        EXPECT_EQ(m_World->m_World.GetBodyCount(), 0);
    }

    TEST_F(Objects2D, object_without_user_data_starts_at_the_origin_with_a_warning)
    {
        Create();
        qvPhysics::HCollisionShape2D box = Box(1, 1);
        qvPhysics::CollisionObjectData data;
        qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, &box, 1);
        // An assert and not an expect, as the lines below read the body through this handle.
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                  "Collision object created at origin, this will result in a performance hit if "
                                  "multiple objects are created there in the same frame."));
        EXPECT_EQ(Body(object)->GetPosition().x, 0.0f);
        EXPECT_EQ(Body(object)->GetPosition().y, 0.0f);
    }

    // Counts transform callbacks that receive null user data while a dynamic and a kinematic
    // object are stepped, and while the dynamic one is disabled and enabled again. A callback that
    // reads its game object without a check would crash on such a call.
    TEST_F(Objects2D, object_without_user_data_is_never_handed_to_the_transform_callbacks)
    {
        Create(physicstest::Params2D(), physicstest::CountingNullWorld());
        qvPhysics::HCollisionShape2D box = Box(1, 1);
        qvPhysics::CollisionObjectData data;
        qvPhysics::HCollisionObject2D dynamic = qvPhysics::NewCollisionObject2D(m_World, data, &box, 1);
        data.m_Type = qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
        data.m_Mass = 0;
        qvPhysics::NewCollisionObject2D(m_World, data, &box, 1);
        for (int i = 0; i < 3; ++i)
            qvPhysics::StepWorld2D(m_World, m_Recorder.Context());
        // Enabling is a path of its own to the transform callbacks, since it moves a body to where
        // its game object is.
        qvPhysics::SetEnabled2D(m_World, dynamic, false);
        qvPhysics::SetEnabled2D(m_World, dynamic, true);
        EXPECT_EQ(physicstest::NullTransformCalls(), 0u);
    }

    TEST_F(Objects2D, bodies_and_fixtures_follow_the_data)
    {
        Create(physicstest::Params2D(0.5f));
        // A trigger of mass 0: a kinematic body with sensor fixtures.
        qvPhysics::HCollisionObject2D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(1, 1), 4, 6);
        EXPECT_EQ(Body(trigger)->GetType(), b2_kinematicBody);
        EXPECT_TRUE(Body(trigger)->GetFixtureList()->IsSensor());
        // With a scale of 0.5 the game position (4, 6) becomes (2, 3) in the body.
        EXPECT_FLOAT_EQ(Body(trigger)->GetPosition().x, 2.0f);
        EXPECT_FLOAT_EQ(Body(trigger)->GetPosition().y, 3.0f);

        // Every fixture gets the whole mass: two equal boxes of mass 2 weigh 4. The shapes read
        // back in the order given.
        physicstest::GameObject game_object;
        // A quaternion holds the sine and cosine of half the angle, so this is a turn of 2 * 0.3 =
        // 0.6 radians about z, the angle expected of the body below.
        game_object.m_Transform.m_Rotation = qvVMath::Quat(0, 0, sinf(0.3f), cosf(0.3f));
        qvPhysics::HCollisionShape2D shapes[] = {Circle(1), Box(1, 1), Box(1, 1)};
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        data.m_Mass = 2.0f;
        data.m_Friction = 0.25f;
        data.m_Restitution = 0.75f;
        data.m_Group = 4;
        // 6 is binary 110: the bits 2 and 4 are set and bit 1 is not. The mask getters take the
        // value of the bit, not its index.
        data.m_Mask = 6;
        data.m_LinearDamping = 0.1f;
        data.m_AngularDamping = 0.2f;
        data.m_LockedRotation = 1;
        data.m_Bullet = 1;
        qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, shapes, 3);
        b2Body* body = Body(object);
        // Three fixtures of mass 2 each give 6, whatever their areas are.
        EXPECT_NEAR(body->GetMass(), 6.0f, 1e-4f);
        EXPECT_NEAR(body->GetAngle(), 0.6f, 1e-6f);
        EXPECT_TRUE(body->IsFixedRotation());
        EXPECT_TRUE(qvPhysics::IsBullet2D(object));
        EXPECT_FLOAT_EQ(qvPhysics::GetLinearDamping2D(object), 0.1f);
        EXPECT_FLOAT_EQ(qvPhysics::GetAngularDamping2D(object), 0.2f);
        // Stock Box2D links a new fixture in at the head of the list, so creating the shapes first
        // to last would leave the circle at the end. Code that finds a shape by its index counts
        // on the order checked here.
        b2Fixture* first = body->GetFixtureList();
        EXPECT_EQ(first->GetType(), b2Shape::e_circle);
        EXPECT_EQ(first->GetNext()->GetType(), b2Shape::e_polygon);
        EXPECT_EQ(first->GetUserData(), &game_object);
        EXPECT_FLOAT_EQ(first->GetFriction(), 0.25f);
        EXPECT_FLOAT_EQ(first->GetRestitution(), 0.75f);
        EXPECT_EQ(qvPhysics::GetGroup2D(object), 4);
        EXPECT_TRUE(qvPhysics::GetMaskBit2D(object, 2));
        EXPECT_FALSE(qvPhysics::GetMaskBit2D(object, 1));
        EXPECT_FALSE(first->IsSensor());

        // Static objects weigh nothing.
        EXPECT_EQ(qvPhysics::GetMass2D(Add(COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 0, -10)), 0.0f);
    }

    // Sets and reads motion with a scale of 0.5, so a conversion left out on one side shows up as
    // a factor of two. Where a value is only read back through the API, two missing conversions
    // would cancel out, which is why the linear velocity is also read from the body.
    TEST_F(Objects2D, motion_crosses_the_api_in_game_units)
    {
        Create(physicstest::Params2D(0.5f));
        qvPhysics::HCollisionObject2D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 4, 2);
        // x goes in as 2 and is 2 * 0.5 = 1 in the body; y goes in as 4 and must come back as 4.
        // The z of 9 has no place in a planar velocity.
        qvPhysics::SetLinearVelocity2D(m_Context, object, qvVMath::Vector3(2, 4, 9));
        EXPECT_FLOAT_EQ(Body(object)->GetLinearVelocity().x, 1.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetLinearVelocity2D(m_Context, object).y, 4.0f);
        qvPhysics::SetAngularVelocity2D(m_Context, object, qvVMath::Vector3(0, 0, 3));
        EXPECT_FLOAT_EQ(qvPhysics::GetAngularVelocity2D(m_Context, object).z, 3.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetWorldPosition2D(m_Context, object).x, 4.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetWorldRotation2D(m_Context, object).w, 1.0f);

        // A force applied off the centre pushes and turns.
        qvPhysics::ApplyForce2D(m_Context, object, qvVMath::Vector3(0, 10, 0), qvVMath::Point3(5, 2, 0));
        // No step runs between applying the force and reading it, as Box2D clears the accumulated
        // forces at the end of a step. The point (5, 2) lies one unit to the right of the centre
        // (4, 2), so an upward push gives a positive torque.
        EXPECT_FLOAT_EQ(qvPhysics::GetTotalForce2D(m_Context, object).y, 10.0f);
        EXPECT_GT(Body(object)->m_torque, 0.0f);

        // The body still turns at 3 from above, so the lock has a speed to clear. An inverse
        // inertia of 0 is what keeps torques and contacts from turning it; unlocking has to work
        // the inertia out again.
        qvPhysics::SetLockedRotation2D(object, true);
        EXPECT_EQ(Body(object)->GetAngularVelocity(), 0.0f);
        EXPECT_EQ(Body(object)->m_invI, 0.0f);
        qvPhysics::SetLockedRotation2D(object, false);
        EXPECT_GT(Body(object)->m_invI, 0.0f);

        // Kinematic and static bodies take no force; a static one no velocity.
        qvPhysics::HCollisionObject2D kinematic = Add(COLLISION_OBJECT_TYPE_KINEMATIC, Box(1, 1), 0, 10);
        // The point is the centre of the body, so the result depends on its type alone and not on
        // a lever arm.
        qvPhysics::ApplyForce2D(m_Context, kinematic, qvVMath::Vector3(0, 10, 0), qvVMath::Point3(0, 10, 0));
        EXPECT_EQ(qvPhysics::GetTotalForce2D(m_Context, kinematic).y, 0.0f);
        qvPhysics::HCollisionObject2D ground = Add(COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 0, -10);
        qvPhysics::SetLinearVelocity2D(m_Context, ground, qvVMath::Vector3(2, 0, 0));
        EXPECT_EQ(qvPhysics::GetLinearVelocity2D(m_Context, ground).x, 0.0f);
    }

    // Checks that writing a velocity of zero is not a reason to wake up. A game that sets zero
    // each frame would otherwise keep its resting bodies simulated.
    TEST_F(Objects2D, velocity_of_zero_leaves_a_sleeping_body_asleep)
    {
        Create();
        qvPhysics::HCollisionObject2D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 0, 0);
        Body(object)->SetAwake(false);
        qvPhysics::SetLinearVelocity2D(m_Context, object, qvVMath::Vector3());
        EXPECT_FALSE(Body(object)->IsAwake());
        qvPhysics::SetLinearVelocity2D(m_Context, object, qvVMath::Vector3(1, 0, 0));
        EXPECT_TRUE(Body(object)->IsAwake());
        // The velocity just set woke the body, so it is put to sleep again to give Wakeup2D
        // something to do.
        Body(object)->SetAwake(false);
        qvPhysics::Wakeup2D(object);
        EXPECT_TRUE(Body(object)->IsAwake());
    }

    TEST_F(Objects2D, disabling_stops_the_body_and_enabling_moves_it_to_its_game_object)
    {
        Create();
        qvPhysics::HCollisionObject2D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 1, 2);
        // Last goes with the most recent Add, so it is fetched before another object is added.
        physicstest::GameObject* game_object = Last();

        // Enabling an enabled object changes nothing, its position included.
        game_object->m_Transform.m_Translation = qvVMath::Vector3(5, 5, 0);
        qvPhysics::SetEnabled2D(m_World, object, true);
        EXPECT_EQ(Body(object)->GetPosition().x, 1.0f);

        // Gives the body a speed for the disabling to clear; without it the zero expected below
        // would prove nothing.
        qvPhysics::SetLinearVelocity2D(m_Context, object, qvVMath::Vector3(3, 0, 0));
        qvPhysics::SetEnabled2D(m_World, object, false);
        EXPECT_FALSE(qvPhysics::IsEnabled2D(object));
        EXPECT_EQ(qvPhysics::GetLinearVelocity2D(m_Context, object).x, 0.0f);
        EXPECT_FALSE(Body(object)->IsAwake());

        qvPhysics::SetEnabled2D(m_World, object, true);
        EXPECT_TRUE(qvPhysics::IsEnabled2D(object));
        EXPECT_TRUE(Body(object)->IsAwake());
        // The game object was moved to (5, 5) before the body was disabled, and enabling is what
        // picks that place up.
        EXPECT_EQ(Body(object)->GetPosition().x, 5.0f);
        EXPECT_EQ(Body(object)->GetPosition().y, 5.0f);
    }

    // Pairs a grid with a box in one object to show that the calls for the whole object pass over
    // grids, while SetCollisionObjectFilter reaches a single cell by shape and child index.
    TEST_F(Objects2D, groups_and_masks_change_every_shape_but_grids)
    {
        Create();
        // Four corners as x, y pairs, anticlockwise, for a square of side 1 about the origin. The
        // hull below takes all four, starting at index 0.
        const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
        const qvPhysics::HullDesc hull = {0, 4};
        qvPhysics::HHullSet2D hulls = qvPhysics::NewHullSet2D(m_Context, square, 4, &hull, 1);
        qvPhysics::HCollisionShape2D grid = Keep(qvPhysics::NewGridShape2D(m_Context, hulls, qvVMath::Point3(), 1, 1, 2, 2));
        qvPhysics::HCollisionShape2D shapes[] = {grid, Box(1, 1)};
        qvPhysics::CollisionObjectData data;
        data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0;
        data.m_Group = 2;
        data.m_Mask = 1;
        qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, shapes, 2);
        b2Fixture* grid_fixture = Body(object)->GetFixtureList();
        b2Fixture* box_fixture = grid_fixture->GetNext();

        // A grid first: no group, no mask bit.
        EXPECT_EQ(qvPhysics::GetGroup2D(object), 0);
        // The object was made with mask 1, yet the bit reads as unset: the getters answer from the
        // first shape, and that is the grid. Its cells do hold a filter, as the check of cell 3
        // below shows.
        EXPECT_FALSE(qvPhysics::GetMaskBit2D(object, 1));

        // The box starts with mask 1; adding bit 4 gives 5 and dropping bit 1 leaves 4, so both
        // directions of SetMaskBit2D are covered.
        qvPhysics::SetGroup2D(m_World, object, 8);
        qvPhysics::SetMaskBit2D(m_World, object, 4, true);
        qvPhysics::SetMaskBit2D(m_World, object, 1, false);
        EXPECT_EQ(box_fixture->GetFilterData(0).categoryBits, 8);
        EXPECT_EQ(box_fixture->GetFilterData(0).maskBits, 4);
        EXPECT_EQ(grid_fixture->GetFilterData(3).categoryBits, 2);

        // One cell of the grid gets its own.
        qvPhysics::SetCollisionObjectFilter(object, 0, 3, 16, 32);
        EXPECT_EQ(grid_fixture->GetFilterData(3).categoryBits, 16);
        EXPECT_EQ(grid_fixture->GetFilterData(3).maskBits, 32);
        // Cell 2 keeps group 2 from creation, so the change to cell 3 has not spread to its
        // neighbour.
        EXPECT_EQ(grid_fixture->GetFilterData(2).categoryBits, 2);
        qvPhysics::SetCollisionObjectFilter(object, 1, 0, 64, 128);
        EXPECT_EQ(box_fixture->GetFilterData(0).categoryBits, 64);

        // The grid shape was built on the hull set, so the world and its shapes go before the
        // hulls do.
        Destroy();
        qvPhysics::DeleteHullSet2D(hulls);
    }

    // Mirrors an object in place and reads the shapes through pointers taken before the first
    // flip. Mirroring on one axis reverses the winding of a polygon, so its vertices and normals
    // need more than a change of sign to keep facing outward.
    TEST_F(Objects2D, flipping_mirrors_circles_and_polygons_and_keeps_them_outward)
    {
        Create();
        const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
        const qvPhysics::HullDesc hull = {0, 4};
        qvPhysics::HHullSet2D hulls = qvPhysics::NewHullSet2D(m_Context, square, 4, &hull, 1);
        qvPhysics::HCollisionShape2D shapes[] = {Box(0.5f, 0.25f), Circle(0.5f),
                                                 Keep(qvPhysics::NewGridShape2D(m_Context, hulls, qvVMath::Point3(), 1, 1, 1, 1))};
        // One offset for each shape: the box spans x from 0.5 to 1.5, the circle sits on the y
        // axis, and the grid lies off both axes.
        qvVMath::Vector3 translations[] = {qvVMath::Vector3(1, 0, 0), qvVMath::Vector3(0, 2, 0), qvVMath::Vector3(3, 3, 0)};
        qvVMath::Quat rotations[3];
        physicstest::GameObject game_object;
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, shapes, translations, rotations, 3);
        b2Fixture* fixture = Body(object)->GetFixtureList();
        // The casts rely on the fixtures being listed in the order of the shapes array.
        b2PolygonShape* box = (b2PolygonShape*)fixture->GetShape();
        b2CircleShape* circle = (b2CircleShape*)fixture->GetNext()->GetShape();
        b2GridShape* grid = (b2GridShape*)fixture->GetNext()->GetNext()->GetShape();

        // Takes the middle of each edge and requires the normal to point away from the centroid.
        // Before any flip the bottom edge of the box has its middle at (1, -0.25) and its centroid
        // at (1, 0); with the normal (0, -1) the product is 0.25, which is positive.
        auto check_outward = [](const b2PolygonShape* polygon) {
            for (int32 i = 0; i < polygon->m_vertexCount; ++i)
            {
                b2Vec2 mid = 0.5f * (polygon->m_vertices[i] + polygon->m_vertices[(i + 1) % polygon->m_vertexCount]);
                EXPECT_GT(b2Dot(polygon->m_normals[i], mid - polygon->m_centroid), 0.0f) << i;
                EXPECT_NEAR(polygon->m_normals[i].Length(), 1.0f, 1e-6f);
            }
        };

        qvPhysics::FlipH2D(object);
        EXPECT_FLOAT_EQ(box->m_centroid.x, -1.0f);
        b2AABB bounds;
        box->ComputeAABB(&bounds, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
        // Mirrored, the span 0.5 to 1.5 becomes -1.5 to -0.5. The 0.01 is the radius Box2D adds
        // around a polygon when it computes bounds.
        EXPECT_NEAR(bounds.lowerBound.x, -1.5f - 0.01f, 1e-6f);
        EXPECT_NEAR(bounds.upperBound.x, -0.5f + 0.01f, 1e-6f);
        check_outward(box);
        // The circle has x = 0, so the horizontal flip leaves it in place; the vertical one below
        // moves it from 2 to -2.
        EXPECT_FLOAT_EQ(circle->m_p.y, 2.0f);
        // Grids are not mirrored: the position stays at 3 where a flip would give -3.
        EXPECT_FLOAT_EQ(grid->m_position.x, 3.0f);
        EXPECT_TRUE(Body(object)->IsAwake());

        qvPhysics::FlipV2D(object);
        EXPECT_FLOAT_EQ(circle->m_p.y, -2.0f);
        check_outward(box);

        // Twice restores.
        qvPhysics::FlipH2D(object);
        qvPhysics::FlipV2D(object);
        EXPECT_FLOAT_EQ(box->m_centroid.x, 1.0f);
        // Vertex 0 is the lower left corner, (1 - 0.5, 0 - 0.25). Finding it at index 0 again
        // shows that the vertex order is restored along with the outline.
        EXPECT_FLOAT_EQ(box->m_vertices[0].x, 0.5f);
        EXPECT_FLOAT_EQ(box->m_vertices[0].y, -0.25f);
        EXPECT_FLOAT_EQ(circle->m_p.y, 2.0f);

        Destroy();
        qvPhysics::DeleteHullSet2D(hulls);
    }

    TEST_F(Objects2D, deleting_a_world_frees_the_shapes_of_its_live_objects)
    {
        // LSan reports the placed copies if the world leaves them; ASan reports a copy freed before
        // the engine world that still reads it.
        Create();
        for (int i = 0; i < 10; ++i)
        {
            // Both shapes reach 1 unit from their centre and the pairs stand 3 apart, so each
            // trigger overlaps the box at its own place and no other. That gives the ten enters
            // counted below.
            Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 3.0f * i, 0);
            Add(COLLISION_OBJECT_TYPE_TRIGGER, Circle(1), 3.0f * i, 0);
        }
        // Stepping first means the world is deleted while it holds contacts and recorded overlaps,
        // not just untouched bodies.
        Step(m_Recorder.Context());
        EXPECT_EQ(m_Recorder.m_Enters.size(), 10u);
        qvPhysics::DeleteWorld2D(m_Context, m_World);
        // The handle is dead after the call above, so it is cleared before the teardown can use it
        // again.
        m_World = 0;
        EXPECT_EQ(m_Context->m_Worlds.Size(), 0u);
    }

    TEST_F(Objects2D, deleting_an_object_ends_its_joints_and_overlaps_silently)
    {
        Create();
        qvPhysics::HCollisionObject2D a = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 0, 0);
        qvPhysics::HCollisionObject2D b = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 5, 0);
        // Covers x from -2 to 2, which takes in a but not b, whose box starts at 4. Hence the
        // single enter.
        qvPhysics::HCollisionObject2D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(2, 2), 0, 0);
        qvPhysics::ConnectJointParams params;
        // Equal to the distance between a and b, so the spring is at rest and pulls neither of
        // them out of place.
        params.m_SpringJointParams.length = 5;
        ASSERT_NE(qvPhysics::CreateJoint2D(m_World, a, qvVMath::Point3(), b, qvVMath::Point3(), qvPhysics::JOINT_TYPE_SPRING,
                                           params),
                  nullptr);
        Step(m_Recorder.Context());
        ASSERT_EQ(m_Recorder.m_Enters.size(), 1u);
        qvPhysics::DeleteCollisionObject2D(m_World, a);
        EXPECT_EQ(m_World->m_World.GetJointCount(), 0);
        // The address of the deleted object serves here just as a key and is not read through. An
        // entry left behind could be taken for that of a later object at the same address.
        EXPECT_EQ(m_World->m_TriggerOverlaps.m_OverlapCache.Get((uintptr_t)a), nullptr);
        Step(m_Recorder.Context());
        // The trigger is still alive and has lost its overlap, but the deletion must not be
        // reported as an exit, since the exit would name an object that is gone.
        EXPECT_TRUE(m_Recorder.m_Exits.empty());
        (void)trigger;
    }
}
