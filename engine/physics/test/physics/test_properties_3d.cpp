// 3D collision object properties: velocities and forces across the scale, damping, mass, waking,
// locked rotation and the accessors, for each kind of object.

#include <gtest/gtest.h>

#include <math.h>

#include "world_3d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_KINEMATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    // Each test builds a world with Create, adds objects to it and drives them through the
    // qvPhysics functions in game units. Many results are checked a second time on the Bullet body
    // behind Body(object), which holds physics units, so a conversion missed in both the setter
    // and the getter can't cancel itself out. Changes that need the simulation to act, such as a
    // push or falling asleep, are seen only after Step.
    class Properties3D : public physicstest::World3DTest
    {
    protected:
        // Steps until the body sleeps (at most ten seconds).
        void SleepOn(qvPhysics::HCollisionObject3D object)
        {
            // The sleep test comes before each step, so a body already asleep isn't stepped at
            // all.
            for (int i = 0; i < 600 && !qvPhysics::IsSleeping3D(object); ++i)
                Step(m_Recorder.Context());
            // A failed ASSERT returns from this helper only; the calling test carries on with its
            // next line.
            ASSERT_TRUE(qvPhysics::IsSleeping3D(object));
        }
    };

    TEST_F(Properties3D, linear_values_cross_the_scale_and_angular_ones_do_not)
    {
        // At scale 0.5 a game length is halved on its way into Bullet and doubled on its way out.
        Create(physicstest::Params3D(0.5f));
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(1), 0, 10);
        qvPhysics::SetLinearVelocity3D(m_Context, object, qvVMath::Vector3(2, 0, 0));
        // 2 game units times 0.5 is 1 in Bullet; the getter below turns it back into 2.
        EXPECT_FLOAT_EQ(Body(object)->getLinearVelocity().getX(), 1.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetLinearVelocity3D(m_Context, object).x, 2.0f);
        qvPhysics::SetAngularVelocity3D(m_Context, object, qvVMath::Vector3(0, 3, 0));
        // An angular velocity holds no length, so 3 is stored as 3 and a scale applied here would
        // show as 1.5.
        EXPECT_FLOAT_EQ(Body(object)->getAngularVelocity().getY(), 3.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetAngularVelocity3D(m_Context, object).y, 3.0f);

        EXPECT_FLOAT_EQ(qvPhysics::GetWorldPosition3D(m_Context, object).y, 10.0f);
        // The sphere was added at y = 10 in game units: 10 * 0.5 = 5.
        EXPECT_FLOAT_EQ(Body(object)->getWorldTransform().getOrigin().getY(), 5.0f);

        // Force and place in game units; the total force comes back in them.
        qvPhysics::ApplyForce3D(m_Context, object, qvVMath::Vector3(0, 0, 4), qvVMath::Point3(1, 10, 0));
        // Forces scale like lengths: 4 * 0.5 = 2. The point (1, 10, 0) becomes (0.5, 5, 0), which
        // is (0.5, 0, 0) away from the body's origin at (0, 5, 0).
        EXPECT_FLOAT_EQ(Body(object)->getTotalForce().getZ(), 2.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetTotalForce3D(m_Context, object).z, 4.0f);
        // Measured from the body's origin: (0.5, 0, 0) x (0, 0, 2) = (0, -1, 0).
        EXPECT_FLOAT_EQ(Body(object)->getTotalTorque().getY(), -1.0f);
        Step(m_Recorder.Context());
        // The force counts for one step only; the total is back at zero once the step has used it.
        EXPECT_EQ(qvPhysics::GetTotalForce3D(m_Context, object).z, 0.0f);
    }

    // Runs the same calls on one object of each type and compares them with a table row, so a new
    // type needs only a new row.
    TEST_F(Properties3D, each_kind_of_object_has_the_values_its_type_allows)
    {
        Create();
        const struct
        {
            qvPhysics::CollisionObjectType m_Type;
            // Mass handed to Add; only the dynamic row has one above zero.
            float m_Mass;
            float m_ReadMass;
            // Whether an applied force builds up in the object's total force.
            bool m_Pushed;
        } cases[] = {
            {COLLISION_OBJECT_TYPE_DYNAMIC, 3.0f, 3.0f, true},
            {COLLISION_OBJECT_TYPE_KINEMATIC, 0.0f, 0.0f, false},
            {COLLISION_OBJECT_TYPE_STATIC, 0.0f, 0.0f, false},
            {COLLISION_OBJECT_TYPE_TRIGGER, 0.0f, 0.0f, false},
        };
        // One shape serves all four objects.
        qvPhysics::HCollisionShape3D sphere = Sphere(1);
        float x = 0.0f;
        for (const auto& c : cases)
        {
            // x grows before it is passed, so the spheres of radius 1 stand at x = 10, 20, 30 and
            // 40 and never touch each other.
            qvPhysics::HCollisionObject3D object = Add(c.m_Type, sphere, x += 10.0f, 10, 0, c.m_Mass);
            ASSERT_NE(object, nullptr);
            EXPECT_FLOAT_EQ(qvPhysics::GetMass3D(object), c.m_ReadMass) << c.m_Type;
            // The point is the object's own centre, so the force has no lever arm and gives no
            // torque.
            qvPhysics::ApplyForce3D(m_Context, object, qvVMath::Vector3(1, 0, 0), qvVMath::Point3(x, 10, 0));
            EXPECT_EQ(qvPhysics::GetTotalForce3D(m_Context, object).x, c.m_Pushed ? 1.0f : 0.0f) << c.m_Type;
            if (c.m_Type == COLLISION_OBJECT_TYPE_TRIGGER)
            {
                // No motion at all: setters do nothing, getters give zero.
                qvPhysics::SetLinearVelocity3D(m_Context, object, qvVMath::Vector3(1, 2, 3));
                qvPhysics::SetLinearDamping3D(object, 0.5f);
                // The squared length is zero only if all three components are, so one check covers
                // the whole vector.
                EXPECT_EQ(qvVMath::LengthSqr(qvPhysics::GetLinearVelocity3D(m_Context, object)), 0.0f);
                EXPECT_EQ(qvVMath::LengthSqr(qvPhysics::GetAngularVelocity3D(m_Context, object)), 0.0f);
                EXPECT_EQ(qvPhysics::GetLinearDamping3D(object), 0.0f);
                EXPECT_EQ(qvPhysics::GetAngularDamping3D(object), 0.0f);
            }
            // Last() belongs to the latest Add, so this has to run before the next round adds
            // another object.
            EXPECT_EQ(qvPhysics::GetCollisionObjectUserData3D(object), Last());
        }
    }

    TEST_F(Properties3D, damping_is_kept_within_zero_and_one)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Sphere(1), 0, 10);
        // 1.5 lies above the range and is stored as 1; 0.25 lies within it and stays as it is.
        qvPhysics::SetLinearDamping3D(object, 1.5f);
        qvPhysics::SetAngularDamping3D(object, 0.25f);
        EXPECT_FLOAT_EQ(qvPhysics::GetLinearDamping3D(object), 1.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetAngularDamping3D(object), 0.25f);
        // Each setter keeps the other value.
        qvPhysics::SetLinearDamping3D(object, 0.5f);
        EXPECT_FLOAT_EQ(qvPhysics::GetAngularDamping3D(object), 0.25f);
        // Script values that are not numbers change nothing.
        qvPhysics::SetAngularDamping3D(object, NAN);
        // NaN compares false with both ends of the range, so a range check alone doesn't catch it.
        // The earlier 0.25 has to survive, and the log has to name the setter that refused the
        // value.
        EXPECT_FLOAT_EQ(qvPhysics::GetAngularDamping3D(object), 0.25f);
        EXPECT_TRUE(m_Log.Contains("SetAngularDamping3D"));
    }

    TEST_F(Properties3D, velocity_setters_leave_a_sleeping_body_asleep_and_a_force_wakes_it)
    {
        Create();
        Ground();
        // Box takes half extents, so a centre at y = 0.5 puts the bottom face at y = 0.
        qvPhysics::HCollisionObject3D box = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 0.5f);
        SleepOn(box);
        // A copy, because the transform it comes from changes once the box moves.
        btVector3 rest = Body(box)->getWorldTransform().getOrigin();
        qvPhysics::SetLinearVelocity3D(m_Context, box, qvVMath::Vector3(5, 0, 0));
        qvPhysics::SetAngularVelocity3D(m_Context, box, qvVMath::Vector3(0, 5, 0));
        // Awake, a body with a velocity of 5 would move clearly within five steps. Asleep it isn't
        // moved at all, so the position can be compared exactly.
        Step(m_Recorder.Context(), 5);
        EXPECT_TRUE(qvPhysics::IsSleeping3D(box));
        EXPECT_EQ(Body(box)->getWorldTransform().getOrigin().getX(), rest.getX());

        // A force wakes it and acts in the next step.
        qvPhysics::SetLinearVelocity3D(m_Context, box, qvVMath::Vector3(0, 0, 0));
        // Both stored velocities go back to zero before the box wakes; otherwise the leftover 5
        // along x could move it and the last check would pass without the force.
        qvPhysics::SetAngularVelocity3D(m_Context, box, qvVMath::Vector3(0, 0, 0));
        qvPhysics::ApplyForce3D(m_Context, box, qvVMath::Vector3(600, 0, 0), qvVMath::Point3(rest.getX(), rest.getY(), 0));
        // Checked before the step: ApplyForce3D itself wakes the body.
        EXPECT_FALSE(qvPhysics::IsSleeping3D(box));
        Step(m_Recorder.Context());
        EXPECT_GT(Body(box)->getWorldTransform().getOrigin().getX(), rest.getX());

        // Wakeup3D wakes it too.
        SleepOn(box);
        // The push left the box awake, so it had to fall asleep again first, or this check would
        // prove nothing about Wakeup3D.
        qvPhysics::Wakeup3D(box);
        EXPECT_FALSE(qvPhysics::IsSleeping3D(box));
    }

    TEST_F(Properties3D, locked_rotation_stops_turning_and_unlocking_frees_it)
    {
        Create();
        qvPhysics::HCollisionObject3D object = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 10);
        // The spin is set before the lock so that the lock has something to stop; the check
        // follows without a step, so locking itself must clear it.
        qvPhysics::SetAngularVelocity3D(m_Context, object, qvVMath::Vector3(0, 2, 0));
        qvPhysics::SetLockedRotation3D(object, true);
        EXPECT_EQ(Body(object)->getAngularVelocity().length2(), 0.0f);
        // An off-centre force turns nothing while locked.
        qvPhysics::ApplyForce3D(m_Context, object, qvVMath::Vector3(0, 0, 10), qvVMath::Point3(1, 10, 0));
        Step(m_Recorder.Context());
        EXPECT_EQ(Body(object)->getAngularVelocity().length2(), 0.0f);

        qvPhysics::SetLockedRotation3D(object, false);
        // The step above used up the first force, so it is applied again. An arm of 1 along x and
        // a force of 10 along z give a torque of about -10 around y.
        qvPhysics::ApplyForce3D(m_Context, object, qvVMath::Vector3(0, 0, 10), qvVMath::Point3(1, 10, 0));
        Step(m_Recorder.Context());
        EXPECT_GT(Body(object)->getAngularVelocity().length2(), 0.0f);
        qvVMath::Quat rotation = qvPhysics::GetWorldRotation3D(object);
        // w is the cosine of half the turning angle, 1 for no turn, so any other value shows the
        // spin reached the rotation too.
        EXPECT_NE(rotation.w, 1.0f);
    }

    TEST_F(Properties3D, user_data_and_shapes_read_back)
    {
        Create();
        qvPhysics::HCollisionShape3D shapes[] = {Sphere(1), Box(1, 1, 1), Sphere(2)};
        physicstest::GameObject game_object;
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        // Created directly because the object takes three shapes, while Add takes one.
        qvPhysics::HCollisionObject3D object = Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, 3));
        qvPhysics::HCollisionShape3D out[2] = {0, 0};
        // More children than room: the count is the children's.
        EXPECT_EQ(qvPhysics::GetCollisionShapes3D(object, out, 2), 3u);
        EXPECT_NE(out[1], nullptr);
        // With no array and no room the call just asks for the number of shapes.
        EXPECT_EQ(qvPhysics::GetCollisionShapes3D(object, 0, 0), 3u);

        int other = 0;
        qvPhysics::SetCollisionObjectUserData3D(object, &other);
        EXPECT_EQ(qvPhysics::GetCollisionObjectUserData3D(object), &other);
        // The new pointer must also be the one Bullet holds, since code that starts from a Bullet
        // object finds the user data there.
        EXPECT_EQ(Bullet(object)->getUserPointer(), &other);
        qvPhysics::SetCollisionObjectUserData3D(object, &game_object);
    }
}
