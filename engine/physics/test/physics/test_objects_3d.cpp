// 3D shapes and collision objects: creation rules, compounds and their copies, enabling, filters,
// the broad phase's limit, shape replacement and cleanup.

#include <gtest/gtest.h>

#include <math.h>

#include <functional>

#include "world_3d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    // Drives 3D shapes and collision objects through the game's API and checks them against the
    // Bullet objects beneath. The handles are cast straight to Bullet types, and Compound opens up
    // an object to show which child shapes it holds. Much turns on whether a child is the template
    // shape itself or a copy of it: scaled objects hold copies, and unscaled ones do too when
    // dynamic transforms are allowed. Create comes before any other call on the world or context.
    class Objects3D : public physicstest::World3DTest
    {
    protected:
        // Returns the compound that wraps the shapes of an object, also when there is just one.
        // The check is an expect because the fatal asserts of googletest need a function that
        // returns void, so a failed check is reported and the cast still goes ahead.
        btCompoundShape* Compound(qvPhysics::HCollisionObject3D object)
        {
            btCollisionShape* shape = Bullet(object)->getCollisionShape();
            EXPECT_TRUE(shape->isCompound());
            return (btCompoundShape*)shape;
        }
    };

    // Makes each kind of shape with a scale of 0.5 and reads its size back from Bullet, where it
    // must be half of what was passed in.
    TEST_F(Objects3D, shapes_are_made_in_physics_units)
    {
        Create(physicstest::Params3D(0.5f));
        btBoxShape* box = (btBoxShape*)Box(2, 3, 4);
        // Bullet keeps a box's extents without the collision margin, so the getter that adds the
        // margin back is the one to compare: 3 * 0.5 = 1.5.
        EXPECT_FLOAT_EQ(box->getHalfExtentsWithMargin().getY(), 1.5f);
        btSphereShape* sphere = (btSphereShape*)Sphere(10);
        EXPECT_FLOAT_EQ(sphere->getRadius(), 5.0f);
        btCapsuleShape* capsule = (btCapsuleShape*)Keep(qvPhysics::NewCapsuleShape3D(m_Context, 1, 4));
        EXPECT_EQ(capsule->getUpAxis(), 1);
        EXPECT_FLOAT_EQ(capsule->getRadius(), 0.5f);
        // A height of 4 is 2 in physics units and half of that is 1. It measures the part between
        // the two caps, without the radius.
        EXPECT_FLOAT_EQ(capsule->getHalfHeight(), 1.0f);
        // Twelve floats make four points of x, y and z. The last one, (0, 0, 6), has to come out
        // with z = 3.
        const float points[] = {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 6};
        btConvexHullShape* hull = (btConvexHullShape*)Keep(qvPhysics::NewConvexHullShape3D(m_Context, points, 4));
        ASSERT_EQ(hull->getNumPoints(), 4);
        EXPECT_FLOAT_EQ(hull->getUnscaledPoints()[3].getZ(), 3.0f);
        // Deleting a null shape must do nothing.
        qvPhysics::DeleteCollisionShape3D(0);
    }

    // Passes one bad value at a time to the shape constructors and then to the object constructor.
    // Zero, negative, infinite and NaN values each need a case: NaN compares false with any
    // number, so a test such as size <= 0 would let it through.
    TEST_F(Objects3D, bad_sizes_and_values_are_refused_with_an_error)
    {
        Create();
        // Good points, so that in the case that uses them the count of 0 is the one thing wrong.
        // Counts are in points, not floats.
        const float finite_hull[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const float nan_hull[] = {0, 0, 0, NAN, 0, 0, 0, 1, 0};
        const struct
        {
            const char* m_Name;
            // The hull cases capture the arrays above, and a lambda with captures does not convert
            // to a plain function pointer.
            std::function<qvPhysics::HCollisionShape3D(qvPhysics::HContext3D)> m_Make;
            // Just the start of the message, as Contains looks for a part of a line.
            const char* m_Error;
        } shapes[] = {
            {"box of zero", [](qvPhysics::HContext3D c) { return qvPhysics::NewBoxShape3D(c, qvVMath::Vector3(1, 0, 1)); },
             "Box shapes need"},
            {"box of NaN", [](qvPhysics::HContext3D c) { return qvPhysics::NewBoxShape3D(c, qvVMath::Vector3(NAN, 1, 1)); },
             "Box shapes need"},
            {"sphere of -1", [](qvPhysics::HContext3D c) { return qvPhysics::NewSphereShape3D(c, -1); }, "Sphere shapes need"},
            {"sphere of infinity", [](qvPhysics::HContext3D c) { return qvPhysics::NewSphereShape3D(c, INFINITY); },
             "Sphere shapes need"},
            {"capsule of radius 0", [](qvPhysics::HContext3D c) { return qvPhysics::NewCapsuleShape3D(c, 0, 1); },
             "Capsule shapes need"},
            {"capsule of height -1", [](qvPhysics::HContext3D c) { return qvPhysics::NewCapsuleShape3D(c, 1, -1); },
             "Capsule shapes need"},
            {"hull without points", [&](qvPhysics::HContext3D c) { return qvPhysics::NewConvexHullShape3D(c, finite_hull, 0); },
             "Convex hull shapes need"},
            {"hull with NaN", [&](qvPhysics::HContext3D c) { return qvPhysics::NewConvexHullShape3D(c, nan_hull, 3); },
             "Convex hull shapes need"},
        };
        for (const auto& c : shapes)
        {
            m_Log.Clear();
            EXPECT_EQ(c.m_Make(m_Context), nullptr) << c.m_Name;
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Name;
        }
        // A capsule of height 0 is a sphere, and fine.
        EXPECT_NE(Keep(qvPhysics::NewCapsuleShape3D(m_Context, 1, 0)), nullptr);

        // A valid shape, so that the refusals below come from the object data alone.
        qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
        const struct
        {
            const char* m_Name;
            float m_Friction;
            // The damping rows use a friction of 0.5, which is valid, so the damping has to be
            // what is refused.
            float m_Damping;
        } data_cases[] = {{"NaN friction", NAN, 0}, {"negative damping", 0.5f, -0.1f}, {"infinite damping", 0.5f, INFINITY}};
        for (const auto& c : data_cases)
        {
            m_Log.Clear();
            qvPhysics::CollisionObjectData data;
            data.m_Friction = c.m_Friction;
            data.m_LinearDamping = c.m_Damping;
            EXPECT_EQ(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1), nullptr) << c.m_Name;
            // One message covers all the numbers of the data, so a bad friction or damping is also
            // reported by the line that starts with the mass.
            EXPECT_TRUE(m_Log.Contains("Collision objects need a finite mass")) << c.m_Name;
        }
        // The refused data must leave nothing in Bullet's world and nothing in the world's own
        // list of objects.
        EXPECT_EQ(m_World->m_DynamicsWorld->getNumCollisionObjects(), 0);
        EXPECT_EQ(m_World->m_FirstObject, nullptr);
    }

    // Runs a table of type, mass and shape count through creation. Unlike in 2D, a negative mass
    // is an error here and gives no object. Any positive mass will do for a dynamic one, even
    // 0.001.
    TEST_F(Objects3D, creation_follows_the_type_and_mass_rules)
    {
        Create();
        const struct
        {
            qvPhysics::CollisionObjectType m_Type;
            float m_Mass;
            uint32_t m_Shapes;
            // Null means that the object must be created; otherwise it holds the error line that
            // must be logged.
            const char* m_Error;
        } cases[] = {
            {COLLISION_OBJECT_TYPE_DYNAMIC, 1, 0, "Collision objects must have a shape."},
            {COLLISION_OBJECT_TYPE_KINEMATIC, 0.5f, 1, "Only dynamic collision objects can have a positive mass."},
            {COLLISION_OBJECT_TYPE_STATIC, 0.5f, 1, "Only dynamic collision objects can have a positive mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, 0, 1, "Collision objects can not be dynamic and have zero mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, -1, 1, "Collision objects can not be dynamic and have negative mass."},
            {COLLISION_OBJECT_TYPE_DYNAMIC, 0.001f, 1, 0},
            {COLLISION_OBJECT_TYPE_STATIC, 0, 1, 0},
            {COLLISION_OBJECT_TYPE_TRIGGER, 0, 1, 0},
        };
        qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
        for (const auto& c : cases)
        {
            m_Log.Clear();
            physicstest::GameObject game_object;
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            data.m_Type = c.m_Type;
            data.m_Mass = c.m_Mass;
            qvPhysics::HCollisionObject3D object = qvPhysics::NewCollisionObject3D(m_World, data, &box, c.m_Shapes);
            EXPECT_EQ(object != nullptr, c.m_Error == 0) << c.m_Type << " " << c.m_Mass;
            if (c.m_Error)
            {
                EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << c.m_Error;
            }
            // The object refers to game_object, which ends with this iteration, so it is deleted
            // before that.
            if (object)
                qvPhysics::DeleteCollisionObject3D(m_World, object);
        }
        EXPECT_EQ(m_World->m_DynamicsWorld->getNumCollisionObjects(), 0);
        // The world keeps a count of its own beside Bullet's, and the two have to agree after both
        // refusals and deletions.
        EXPECT_EQ(m_World->m_ObjectCount, 0u);
    }

    // Sets the fields of the data to distinct values and looks each one up in the Bullet body, so
    // that two fields swapped on the way would be noticed. Kinematic and trigger objects then show
    // how the other types are built.
    TEST_F(Objects3D, bodies_follow_the_data)
    {
        Create();
        physicstest::GameObject game_object(1, 2, 3);
        // Half-angle form: a turn of 0.4 radians about y. The y part of the body's rotation must
        // be sinf(0.2f) again.
        game_object.m_Transform.m_Rotation = qvVMath::Quat(0, sinf(0.2f), 0, cosf(0.2f));
        qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        data.m_Mass = 3.0f;
        data.m_Friction = 0.25f;
        data.m_Restitution = 0.75f;
        data.m_LinearDamping = 0.1f;
        data.m_AngularDamping = 0.2f;
        data.m_Group = 4;
        data.m_Mask = 6;
        data.m_LockedRotation = 1;
        qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));
        btRigidBody* body = Body(object);
        EXPECT_FLOAT_EQ(qvPhysics::GetMass3D(object), 3.0f);
        EXPECT_FLOAT_EQ(body->getFriction(), 0.25f);
        EXPECT_FLOAT_EQ(body->getRestitution(), 0.75f);
        EXPECT_FLOAT_EQ(body->getLinearDamping(), 0.1f);
        EXPECT_FLOAT_EQ(body->getAngularDamping(), 0.2f);
        // A locked rotation is expressed as an angular factor of zero on all axes.
        EXPECT_EQ(body->getAngularFactor().length2(), 0.0f);
        // These two are Bullet's default thresholds, so creation must leave them as they are.
        EXPECT_FLOAT_EQ(body->getLinearSleepingThreshold(), 0.8f);
        EXPECT_FLOAT_EQ(body->getAngularSleepingThreshold(), 1.0f);
        EXPECT_FLOAT_EQ(body->getWorldTransform().getOrigin().getZ(), 3.0f);
        EXPECT_NEAR(body->getWorldTransform().getRotation().getY(), sinf(0.2f), 1e-6f);
        EXPECT_EQ(body->getUserPointer(), &game_object);
        // Bullet filters pairs by the values stored in the broad phase proxy, so it is not enough
        // for the object's own getters to be right.
        EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup, 4);
        EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterMask, 6);
        EXPECT_EQ(qvPhysics::GetGroup3D(object), 4);
        EXPECT_TRUE(qvPhysics::GetMaskBit3D(object, 2));
        EXPECT_FALSE(qvPhysics::GetMaskBit3D(object, 1));
        // One shape still makes a compound.
        EXPECT_EQ(Compound(object)->getNumChildShapes(), 1);

        qvPhysics::HCollisionObject3D kinematic = Add(COLLISION_OBJECT_TYPE_KINEMATIC, box, 0, 0);
        // The whole flag word is compared. Bullet marks a rigid body of mass 0 as static, and that
        // flag must not be left beside the kinematic one.
        EXPECT_EQ(Bullet(kinematic)->getCollisionFlags(), btCollisionObject::CF_KINEMATIC_OBJECT);
        qvPhysics::HCollisionObject3D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, box, 0, 0);
        // A trigger is not a rigid body, so code that handles objects in general must expect this
        // upcast to give null.
        EXPECT_EQ(btRigidBody::upcast(Bullet(trigger)), nullptr);
        EXPECT_TRUE(qvPhysics::IsEnabled3D(trigger));
        EXPECT_TRUE(Bullet(trigger)->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    }

    // Runs the same scene with dynamic transforms off and on. A static object takes the scale of
    // its game object at creation, while a trigger starts at scale 1 and takes it in a step, and
    // then only if dynamic transforms are allowed.
    TEST_F(Objects3D, scaled_objects_hold_copies_and_triggers_take_their_scale_in_the_first_step)
    {
        for (int allow = 0; allow < 2; ++allow)
        {
            qvPhysics::NewContextParams params = physicstest::Params3D();
            params.m_AllowDynamicTransforms = allow;
            Create(params);
            qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
            physicstest::GameObject game_object;
            // Three different factors show which one is used: the y scaling expected below is 2,
            // not 3, so the smallest axis sets the scale of the whole object.
            game_object.m_Transform.m_Scale = qvVMath::Vector3(2, 3, 4);
            game_object.m_Transform.m_Translation = qvVMath::Vector3(0, 10, 0);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
            data.m_Mass = 0;
            qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));
            data.m_Type = COLLISION_OBJECT_TYPE_TRIGGER;
            qvPhysics::HCollisionObject3D trigger = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));

            // A game object scaled to 0 on one axis still gives a positive scale.
            physicstest::GameObject flat;
            flat.m_Transform.m_Scale = qvVMath::Vector3(-1, 0, 2);
            data.m_UserData = &flat;
            data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
            qvPhysics::HCollisionObject3D flattened = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));
            // The smallest axis is not positive here, so the scale stops at 0.001. z reads the
            // same although its own factor is 2.
            EXPECT_FLOAT_EQ(Compound(flattened)->getLocalScaling().getZ(), 0.001f);

            EXPECT_FLOAT_EQ(Compound(object)->getLocalScaling().getY(), 2.0f);
            // Bullet stores the scaling in the shape, so scaling a shared template would resize
            // the other objects that use it. The scaled object therefore holds a copy, and the
            // template below still reads 1.
            EXPECT_NE(Compound(object)->getChildShape(0), box);
            EXPECT_FLOAT_EQ(((btBoxShape*)box)->getLocalScaling().getX(), 1.0f);
            EXPECT_FLOAT_EQ(Compound(trigger)->getLocalScaling().getX(), 1.0f);
            // The trigger needs a copy only where its scale may change later; with dynamic
            // transforms off it holds the template.
            EXPECT_EQ(Compound(trigger)->getChildShape(0) != box, allow == 1);

            Step(m_Recorder.Context());
            EXPECT_FLOAT_EQ(Compound(trigger)->getLocalScaling().getX(), allow ? 2.0f : 1.0f) << allow;
            EXPECT_FLOAT_EQ(((btBoxShape*)box)->getLocalScaling().getX(), 1.0f);
            // A game object scaled to 0 or mirrored still gives a positive scale.
            game_object.m_Transform.m_Scale = qvVMath::Vector3(-3, 5, 0);
            Step(m_Recorder.Context());
            // The scale (-3, 5, 0) falls to the floor of 0.001 when changes are followed, and
            // stays at 1 when they are not.
            EXPECT_FLOAT_EQ(Compound(trigger)->getLocalScaling().getX(), allow ? 0.001f : 1.0f) << allow;
        }
    }

    TEST_F(Objects3D, object_without_user_data_starts_at_the_origin_and_is_never_handed_to_the_transform_callbacks)
    {
        Create(physicstest::Params3D(), physicstest::CountingNullWorld());
        qvPhysics::HCollisionShape3D box = Box(1, 1, 1);
        qvPhysics::HCollisionObject3D objects[3];
        const qvPhysics::CollisionObjectType types[] = {COLLISION_OBJECT_TYPE_DYNAMIC, COLLISION_OBJECT_TYPE_KINEMATIC,
                                                        COLLISION_OBJECT_TYPE_TRIGGER};
        for (int i = 0; i < 3; ++i)
        {
            qvPhysics::CollisionObjectData data;
            data.m_Type = types[i];
            // Mass goes with the dynamic type alone; the other two would be refused with a
            // positive one.
            data.m_Mass = i == 0 ? 1.0f : 0.0f;
            objects[i] = Own(qvPhysics::NewCollisionObject3D(m_World, data, &box, 1));
            EXPECT_EQ(Bullet(objects[i])->getWorldTransform().getOrigin().length2(), 0.0f) << i;
        }
        Step(m_Recorder.Context(), 3);
        // Enabling places a body at its game object, so it must also cope with there being none.
        qvPhysics::SetEnabled3D(m_World, objects[0], false);
        qvPhysics::SetEnabled3D(m_World, objects[0], true);
        EXPECT_EQ(physicstest::NullTransformCalls(), 0u);
    }

    // Disables a moving body, moves its game object, and checks that the body comes back there
    // without the velocity or forces it had before.
    TEST_F(Objects3D, reenabled_body_starts_at_rest_at_its_game_object)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 5);
        physicstest::GameObject* game_object = Last();
        qvPhysics::SetLinearVelocity3D(m_Context, object, qvVMath::Vector3(3, 0, 0));
        // Lets the body move for a while, so that it holds state that must not survive the round
        // trip.
        Step(m_Recorder.Context(), 10);
        qvPhysics::SetEnabled3D(m_World, object, false);
        EXPECT_FALSE(qvPhysics::IsEnabled3D(object));
        // A disabled object leaves the count, and with it makes room under the world's limit.
        EXPECT_EQ(m_World->m_ObjectCount, 0u);
        // The world has to step without trouble while the object exists but is not part of it.
        Step(m_Recorder.Context());

        game_object->m_Transform.m_Translation = qvVMath::Vector3(-4, 7, 1);
        qvPhysics::SetEnabled3D(m_World, object, true);
        EXPECT_TRUE(qvPhysics::IsEnabled3D(object));
        EXPECT_EQ(Body(object)->getLinearVelocity().length2(), 0.0f);
        EXPECT_EQ(Body(object)->getTotalForce().length2(), 0.0f);
        EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getX(), -4.0f);
        EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getY(), 7.0f);
        // A frame too short for a fixed step still hands the game object the new place.
        Step(m_Recorder.Context(0.001f));
        // The step writes the body's place back to the game object, so a stale transform from
        // before the disabling would appear here as the old position.
        EXPECT_NEAR(game_object->m_Position.x, -4.0f, 1e-4f);
        EXPECT_NEAR(game_object->m_Position.y, 7.0f, 0.01f);
    }

    // Changes the group and mask of an object while it is outside the world. A disabled object has
    // no broad phase proxy to hold them, so they must be kept with the object and handed over when
    // it is enabled.
    TEST_F(Objects3D, filters_set_while_disabled_apply_on_enable)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1, 1), 0, 0, 0, 1.0f, 1, 1);
        qvPhysics::SetGroup3D(m_World, object, 8);
        // For an enabled object the change reaches the proxy at once.
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle()->m_collisionFilterGroup, 8);
        qvPhysics::SetEnabled3D(m_World, object, false);
        qvPhysics::SetGroup3D(m_World, object, 2);
        // The mask goes from 1 to 5 and then, with bit 1 dropped, to 4.
        qvPhysics::SetMaskBit3D(m_World, object, 4, true);
        qvPhysics::SetMaskBit3D(m_World, object, 1, false);
        EXPECT_EQ(qvPhysics::GetGroup3D(object), 2);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle(), nullptr);
        qvPhysics::SetEnabled3D(m_World, object, true);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle()->m_collisionFilterGroup, 2);
        EXPECT_EQ(Bullet(object)->getBroadphaseHandle()->m_collisionFilterMask, 4);
        // Still one object: neither the filter changes nor the round trip through disabled may
        // count it twice.
        EXPECT_EQ(m_World->m_ObjectCount, 1u);
    }

    // Fills the world to its limit and checks what happens beyond it. The limit applies to enabled
    // objects, so creation of an enabled one fails at once, while a disabled one can be made and
    // is turned away when it is enabled.
    TEST_F(Objects3D, world_holds_at_most_1024_objects)
    {
        Create();
        qvPhysics::HCollisionShape3D sphere = Sphere(0.1f);
        // Lays the spheres out on 32 by 32 places one unit apart; with a radius of 0.1 none of
        // them touch.
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_NE(Add(COLLISION_OBJECT_TYPE_STATIC, sphere, (float)(i % 32), (float)(i / 32)), nullptr) << i;
        const char* full = "Physics world is full (1024 collision objects), collision object could not be added.";

        // The 1,025th enabled object is refused; a disabled one is made and stays out when enabled.
        EXPECT_EQ(Add(COLLISION_OBJECT_TYPE_STATIC, sphere, 50, 50), nullptr);
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, full));
        qvPhysics::CollisionObjectData data;
        data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0;
        data.m_Enabled = 0;
        qvPhysics::HCollisionObject3D waiting = Own(qvPhysics::NewCollisionObject3D(m_World, data, &sphere, 1));
        ASSERT_NE(waiting, nullptr);
        // The refused Add above logged the same line, so it is cleared to prove that enabling logs
        // it as well.
        m_Log.Clear();
        qvPhysics::SetEnabled3D(m_World, waiting, true);
        // SetEnabled3D has no result to check here: a caller learns of the refusal by asking for
        // the state or from the log.
        EXPECT_FALSE(qvPhysics::IsEnabled3D(waiting));
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, full));

        // Filter changes of a full world go out and in again.
        qvPhysics::SetGroup3D(m_World, m_Objects[0], 2);
        // A change of filter takes the object out and puts it back, so it has to give up its own
        // place first. At 1,024 objects the return would be refused otherwise.
        EXPECT_EQ(Bullet(m_Objects[0])->getBroadphaseHandle()->m_collisionFilterGroup, 2);
        // Room again after one leaves.
        qvPhysics::SetEnabled3D(m_World, m_Objects[1], false);
        qvPhysics::SetEnabled3D(m_World, waiting, true);
        EXPECT_TRUE(qvPhysics::IsEnabled3D(waiting));
        // One object left and the waiting one took its place: 1024 - 1 + 1.
        EXPECT_EQ(m_World->m_DynamicsWorld->getNumCollisionObjects(), 1024);
        Step(m_Recorder.Context());
    }

    // Swaps one template for another across several objects: one in the world that holds it twice,
    // one disabled, and one scaled. The first two must hold the new shape afterwards, and the
    // scaled one keeps its copies.
    TEST_F(Objects3D, replacing_a_shape_swaps_every_child_in_place)
    {
        // Without dynamic transforms an unscaled object holds the templates themselves.
        qvPhysics::NewContextParams params = physicstest::Params3D();
        params.m_AllowDynamicTransforms = 0;
        Create(params);
        // Made by a direct call and not with the Box helper, because this test deletes the shape
        // itself further down.
        qvPhysics::HCollisionShape3D old_box = qvPhysics::NewBoxShape3D(m_Context, qvVMath::Vector3(1, 1, 1));
        qvPhysics::HCollisionShape3D other = Sphere(1);
        // Of another kind, so the compound's collision algorithms must be made again.
        qvPhysics::HCollisionShape3D new_sphere = Sphere(2);
        // The old box comes twice, so a replacement that stopped at the first match would fail on
        // child 2.
        qvPhysics::HCollisionShape3D shapes[] = {old_box, other, old_box};
        qvVMath::Vector3 translations[] = {qvVMath::Vector3(3, 0, 0), qvVMath::Vector3(0, 1, 0), qvVMath::Vector3(0, 0, 1)};
        qvVMath::Quat rotations[3];
        qvPhysics::CollisionObjectData data;
        data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0;
        qvPhysics::HCollisionObject3D object =
            Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, translations, rotations, 3));
        data.m_Enabled = 0;
        qvPhysics::HCollisionObject3D disabled = Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, 1));
        data.m_Enabled = 1;
        // A scaled object holds copies, which are not reached.
        physicstest::GameObject scaled(0, 0, 20);
        scaled.m_Transform.m_Scale = qvVMath::Vector3(2);
        data.m_UserData = &scaled;
        qvPhysics::HCollisionObject3D copies = Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, 3));
        // A box resting on child 0, whose top is at y = 1.
        qvPhysics::HCollisionObject3D resting = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.25f, 0.25f, 0.25f), 3, 1.25f);
        // The box needs to be in contact before the swap, so that collision algorithms made for
        // the old child shape exist and could be left over.
        Step(m_Recorder.Context(), 20);

        // As a reloaded resource does: replace, then delete the old shape.
        qvPhysics::ReplaceShape3D(m_Context, old_box, new_sphere);
        qvPhysics::DeleteCollisionShape3D(old_box);
        btCompoundShape* compound = Compound(object);
        // An assert, as the children are read by index below.
        ASSERT_EQ(compound->getNumChildShapes(), 3);
        EXPECT_EQ(compound->getChildShape(0), new_sphere);
        EXPECT_EQ(compound->getChildShape(1), other);
        EXPECT_EQ(compound->getChildShape(2), new_sphere);
        // The offsets belong to the children's places in the compound and must stay when the
        // shapes there change.
        EXPECT_FLOAT_EQ(compound->getChildTransform(0).getOrigin().getX(), 3.0f);
        EXPECT_FLOAT_EQ(compound->getChildTransform(2).getOrigin().getZ(), 1.0f);
        btVector3 min, max;
        compound->getAabb(btTransform::getIdentity(), min, max);
        // Child 0 is centred on x = 3 and now has a radius of 2, which gives 5. Bounds kept from
        // the old box would end at 4 plus the margin.
        EXPECT_FLOAT_EQ(max.getX(), 5.0f + compound->getMargin());
        EXPECT_EQ(Compound(disabled)->getChildShape(0), new_sphere);
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(Compound(copies)->getChildShape(i), new_sphere);

        // The box now lies on the sphere of radius 2 about (3, 0, 0).
        qvPhysics::SetEnabled3D(m_World, disabled, true);
        Step(m_Recorder.Context(), 60);
        // The box started at y = 1.25, which is inside the new sphere. The top of the sphere is at
        // y = 2, so a centre above that shows it was pushed out and not left on contacts with the
        // old shape.
        EXPECT_GT(Body(resting)->getWorldTransform().getOrigin().getY(), 2.0f);

        qvPhysics::HCollisionShape3D out[2];
        // The return value is the number of shapes the object has, 3, though the array has room
        // for 2. The call fills what fits, and a caller can compare the two numbers to see that
        // some were left out.
        EXPECT_EQ(qvPhysics::GetCollisionShapes3D(object, out, 2), 3u);
        EXPECT_EQ(out[1], other);
    }

    TEST_F(Objects3D, objects_free_their_own_copies_and_never_a_template)
    {
        // 1,000 cycles of every kind of shape; LSan reports copies left behind, ASan a template freed.
        Create();
        const float hull[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        qvPhysics::HCollisionShape3D shapes[] = {Box(1, 1, 1), Sphere(1), Keep(qvPhysics::NewCapsuleShape3D(m_Context, 1, 2)),
                                                 Keep(qvPhysics::NewConvexHullShape3D(m_Context, hull, 4))};
        // Type, enabled state and stepping follow i by 4, 3 and 5, which share no factor, so each
        // combination comes up once in 60 cycles. The scale follows i by 2 and so is tied to the
        // type: types 0 and 2 are scaled by 2, types 1 and 3 are not.
        for (int i = 0; i < 1000; ++i)
        {
            physicstest::GameObject game_object;
            game_object.m_Transform.m_Scale = qvVMath::Vector3(i % 2 ? 1.0f : 2.0f);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            data.m_Type = (qvPhysics::CollisionObjectType)(i % 4);
            // Follows the mass rule of creation, since a refusal would end the test at the assert
            // below.
            data.m_Mass = data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC ? 1.0f : 0.0f;
            data.m_Enabled = i % 3 != 0;
            qvPhysics::HCollisionObject3D object = qvPhysics::NewCollisionObject3D(m_World, data, shapes, 4);
            ASSERT_NE(object, nullptr);
            // Some objects are deleted after a step has seen them, the others straight after
            // creation, as the two leave different state to clean up.
            if (i % 5 == 0)
                qvPhysics::StepWorld3D(m_World, m_Recorder.Context());
            qvPhysics::DeleteCollisionObject3D(m_World, object);
        }
        EXPECT_EQ(m_World->m_ObjectCount, 0u);
        // Half of the objects were scaled by 2. The template still measures 1, so the scaling went
        // to copies.
        EXPECT_FLOAT_EQ(((btBoxShape*)shapes[0])->getHalfExtentsWithMargin().getX(), 1.0f);
    }

    // Compares each copied child with its template by bounding box. The game object is not scaled,
    // so the copies here come from dynamic transforms being allowed, and any difference in size is
    // an error of the copying itself.
    TEST_F(Objects3D, copies_are_of_the_same_size)
    {
        Create();
        const float hull[] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2};
        // The box differs on each axis, so swapped extents would show. Margins and half heights
        // are the likely slips: Bullet keeps a box without its margin and a capsule by half its
        // height, so passing stored values straight to a constructor gives another size.
        qvPhysics::HCollisionShape3D shapes[] = {Box(1, 2, 3), Sphere(1.5f), Keep(qvPhysics::NewCapsuleShape3D(m_Context, 1, 2)),
                                                 Keep(qvPhysics::NewConvexHullShape3D(m_Context, hull, 4))};
        physicstest::GameObject game_object;
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, 4));
        btCompoundShape* compound = Compound(object);
        for (int i = 0; i < 4; ++i)
        {
            const btCollisionShape* copy = compound->getChildShape(i);
            const btCollisionShape* original = (const btCollisionShape*)shapes[i];
            EXPECT_NE(copy, original);
            btVector3 min_a, max_a, min_b, max_b;
            copy->getAabb(btTransform::getIdentity(), min_a, max_a);
            original->getAabb(btTransform::getIdentity(), min_b, max_b);
            // Both corners are compared, since a copy that was shifted or grew to one side could
            // still match at one of them.
            EXPECT_NEAR((max_a - max_b).length(), 0.0f, 1e-5f) << i;
            EXPECT_NEAR((min_a - min_b).length(), 0.0f, 1e-5f) << i;
        }
    }
}
