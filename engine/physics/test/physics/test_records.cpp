// The records both variants share: what their constructors set.

#include <gtest/gtest.h>

#include <physics/physics.h>

namespace
{
    // One checked field of a record. The test default-constructs each record, reads its fields
    // into a table of these rows, and compares them all in one loop. Value and expectation are
    // both doubles, so that floats, integers, enums and yes-or-no checks fit the same table.
    struct Default
    {
        // Printed only when the row fails; it is the one thing that tells rows apart, as they all
        // share a single expectation line.
        const char* m_Field;
        double m_Value;
        double m_Expected;
    };

    // Any field type as a row.
    Default Row(const char* field, double value, double expected)
    {
        // The arguments turn into doubles at the call. Written as a braced initializer straight in
        // the table, an integer field such as m_WorldCount would be a narrowing conversion and
        // would not compile.
        return Default{field, value, expected};
    }

    TEST(PhysicsRecords, constructors_set_the_documented_defaults)
    {
        // Nothing is assigned to these records between here and the table, so each value read
        // below was put there by construction.
        qvPhysics::NewContextParams context;
        qvPhysics::NewWorldParams world;
        qvPhysics::CollisionObjectData object;
        qvPhysics::RayCastRequest request;
        qvPhysics::RayCastResponse response;
        qvPhysics::StepWorldContext step;
        qvPhysics::DebugCallbacks debug;
        // Several checks are folded into one number. A vector is summed, so a corner of -1000 on
        // each axis gives -3000. A pointer is compared with null, giving 0 or 1, and groups of
        // pointers add these up: one callback set out of five gives 1 where 0 is expected. The
        // ignored user data is the exception, since its default is the pointer with all bits set
        // and not null; that row expects the comparison to be true, 1.
        const Default table[] = {
            Row("context gravity x", context.m_Gravity.x, 0),
            Row("context gravity y", context.m_Gravity.y, -10),
            Row("context gravity z", context.m_Gravity.z, 0),
            Row("context world count", context.m_WorldCount, 4),
            Row("context scale", context.m_Scale, 1),
            Row("context contact impulse limit", context.m_ContactImpulseLimit, 0),
            Row("context trigger enter limit", context.m_TriggerEnterLimit, 0),
            Row("context velocity threshold", context.m_VelocityThreshold, 1),
            Row("context ray-cast limit 2d", context.m_RayCastLimit2D, 0),
            Row("context ray-cast limit 3d", context.m_RayCastLimit3D, 0),
            Row("context trigger overlap capacity", context.m_TriggerOverlapCapacity, 0),
            Row("context allow dynamic transforms", context.m_AllowDynamicTransforms, 0),
            Row("world min", world.m_WorldMin.x + world.m_WorldMin.y + world.m_WorldMin.z, -3000),
            Row("world max", world.m_WorldMax.x + world.m_WorldMax.y + world.m_WorldMax.z, 3000),
            Row("world get transform", world.m_GetWorldTransformCallback != 0, 0),
            Row("world set transform", world.m_SetWorldTransformCallback != 0, 0),
            Row("object user data", object.m_UserData != 0, 0),
            Row("object type", object.m_Type, qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC),
            Row("object mass", object.m_Mass, 1),
            Row("object friction", object.m_Friction, 0.5),
            Row("object restitution", object.m_Restitution, 0),
            Row("object linear damping", object.m_LinearDamping, 0),
            Row("object angular damping", object.m_AngularDamping, 0),
            Row("object group", object.m_Group, 1),
            Row("object mask", object.m_Mask, 1),
            Row("object locked rotation", object.m_LockedRotation, 0),
            Row("object bullet", object.m_Bullet, 0),
            Row("object enabled", object.m_Enabled, 1),
            Row("request from", request.m_From.x + request.m_From.y + request.m_From.z, 0),
            Row("request to", request.m_To.x + request.m_To.y + request.m_To.z, 0),
            Row("request ignores no object", request.m_IgnoredUserData == (void*)~(uintptr_t)0, 1),
            Row("request user data", request.m_UserData != 0, 0),
            Row("request mask", request.m_Mask, 0xffff),
            Row("request all results", request.m_ReturnAllResults, 0),
            Row("request user id", request.m_UserId, 0),
            Row("response fraction", response.m_Fraction, 1),
            Row("response position", response.m_Position.x + response.m_Position.y + response.m_Position.z, 0),
            Row("response normal", response.m_Normal.x + response.m_Normal.y + response.m_Normal.z, 0),
            Row("response user data", response.m_CollisionObjectUserData != 0, 0),
            Row("response group", response.m_CollisionObjectGroup, 0),
            Row("response hit", response.m_Hit, 0),
            Row("step dt", step.m_DT, 0),
            Row("step callbacks", (step.m_CollisionCallback != 0) + (step.m_ContactPointCallback != 0) +
                                   (step.m_RayCastCallback != 0) + (step.m_TriggerEnteredCallback != 0) +
                                   (step.m_TriggerExitedCallback != 0),
             0),
            Row("step user data", (step.m_CollisionUserData != 0) + (step.m_ContactPointUserData != 0) +
                                   (step.m_RayCastUserData != 0) + (step.m_TriggerEnteredUserData != 0) +
                                   (step.m_TriggerExitedUserData != 0),
             0),
            Row("debug callbacks", (debug.m_DrawLines != 0) + (debug.m_DrawTriangles != 0) + (debug.m_UserData != 0), 0),
            Row("debug alpha", debug.m_Alpha, 1),
            Row("debug scale", debug.m_Scale, 1),
            Row("debug inverse scale", debug.m_InvScale, 1),
            Row("debug arrow length", debug.m_ArrowLength, 1),
        };
        // An EXPECT and not an ASSERT, so one wrong default does not hide the rows after it. The
        // macro compares as floats and allows a few units in the last place.
        for (const Default& row : table)
            EXPECT_FLOAT_EQ(row.m_Value, row.m_Expected) << row.m_Field;
    }
}
