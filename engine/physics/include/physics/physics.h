#ifndef PHYSICS_PHYSICS_H
#define PHYSICS_PHYSICS_H

#include <stdint.h>
#include <string.h>

#include <qvlib/message.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/transform.h>

// The physics API: 2D and 3D worlds of collision objects behind one set of records and callback
// signatures. Every position and length in these records is in game units; the module converts
// with its context's scale (physics units = game units x scale) on the way in and back on the way
// out. Angles are radians; normals, fractions, damping, masses and angular values pass unchanged.
//
// All records are plain values owned by the caller: construct one (the constructor sets the
// defaults), overwrite what is needed and pass it; the module copies what it keeps. Data that comes
// from resources or scripts is checked where it enters: a bad value gets an ERROR line and a
// refusal (null or false), never an engine assertion.
//
// Nothing here is thread-safe: contexts, worlds and everything in them belong to the main thread,
// and every callback runs on it, some from inside a step, so a callback must not create or destroy
// objects, shapes or joints of the world being stepped.

namespace qvPhysics
{
    // Handed a collision object's user data, fills its game object's world transform. 2D reads the
    // rotation about z and the x and y of translation and scale.
    typedef void (*GetWorldTransformCallback)(void* user_data, qvTransform::Transform& world_transform);
    // Pushes a simulated body's new pose to its game object.
    typedef void (*SetWorldTransformCallback)(void* user_data, const qvVMath::Point3& position,
                                              const qvVMath::Quat& rotation);

    struct ContactPoint;
    struct RayCastRequest;
    struct RayCastResponse;
    struct TriggerEnter;
    struct TriggerExit;

    // One call per reported pair per step. False asks for no more calls this step: 3D stops, 2D
    // ignores it.
    typedef bool (*CollisionCallback)(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b,
                                      void* user_data);
    // One call per contact point; the result is treated as the collision callback's.
    typedef bool (*ContactPointCallback)(const ContactPoint& contact_point, void* user_data);
    // One call per queued request, hit or miss.
    typedef void (*RayCastCallback)(const RayCastResponse& response, const RayCastRequest& request, void* user_data);
    typedef void (*TriggerEnterCallback)(const TriggerEnter& trigger_enter, void* user_data);
    typedef void (*TriggerExitCallback)(const TriggerExit& trigger_exit, void* user_data);

    // Line lists: points taken in pairs. The colour carries the drawing alpha.
    typedef void (*DrawLinesCallback)(const qvVMath::Point3* points, uint32_t point_count,
                                      const qvVMath::Vector4& color, void* user_data);
    // Triangle lists: points taken in threes.
    typedef void (*DrawTrianglesCallback)(const qvVMath::Point3* points, uint32_t point_count,
                                          const qvVMath::Vector4& color, void* user_data);

    // The numbers are those of the compiled collision-object type.
    enum CollisionObjectType
    {
        COLLISION_OBJECT_TYPE_DYNAMIC = 0,
        COLLISION_OBJECT_TYPE_KINEMATIC = 1,
        COLLISION_OBJECT_TYPE_STATIC = 2,
        COLLISION_OBJECT_TYPE_TRIGGER = 3,
        COLLISION_OBJECT_TYPE_COUNT = 4
    };

    // Context creation, both variants. The engine fills it from the project settings.
    struct NewContextParams
    {
        NewContextParams()
            : m_Gravity(0.0f, -10.0f, 0.0f), m_WorldCount(4), m_Scale(1.0f), m_ContactImpulseLimit(0.0f),
              m_TriggerEnterLimit(0.0f), m_VelocityThreshold(1.0f), m_RayCastLimit2D(0), m_RayCastLimit3D(0),
              m_TriggerOverlapCapacity(0), m_AllowDynamicTransforms(0)
        {
        }

        // Game units per second squared.
        qvVMath::Vector3 m_Gravity;
        // Worlds the context can hold at once.
        uint32_t m_WorldCount;
        // Physics units per game unit, 0.01 to 1.
        float m_Scale;
        // Solid contacts whose largest normal impulse is below it (times the scale) are not reported.
        float m_ContactImpulseLimit;
        // A sensor contact enters the trigger overlap cache only when its deepest point reaches it
        // (times the scale).
        float m_TriggerEnterLimit;
        // The approach speed below which 2D contacts do not bounce (given to the engine times the
        // scale; 3D does not use it).
        float m_VelocityThreshold;
        // Capacity of each world's ray-cast queue.
        uint32_t m_RayCastLimit2D;
        uint32_t m_RayCastLimit3D;
        // Per collision object, the most overlaps the trigger overlap cache records.
        uint32_t m_TriggerOverlapCapacity;
        // Dynamic bodies also follow their game object's transform and scale.
        uint8_t m_AllowDynamicTransforms : 1;
    };

    // World creation, both variants.
    struct NewWorldParams
    {
        NewWorldParams()
            : m_WorldMin(-1000.0f, -1000.0f, -1000.0f), m_WorldMax(1000.0f, 1000.0f, 1000.0f), m_GetWorldTransformCallback(0),
              m_SetWorldTransformCallback(0)
        {
        }

        // The bounds of the 3D broad phase; 2D ignores them.
        qvVMath::Vector3 m_WorldMin;
        qvVMath::Vector3 m_WorldMax;
        GetWorldTransformCallback m_GetWorldTransformCallback;
        SetWorldTransformCallback m_SetWorldTransformCallback;
    };

    // Collision-object creation, both variants.
    struct CollisionObjectData
    {
        CollisionObjectData()
            : m_UserData(0), m_Type(COLLISION_OBJECT_TYPE_DYNAMIC), m_Mass(1.0f), m_Friction(0.5f), m_Restitution(0.0f),
              m_LinearDamping(0.0f), m_AngularDamping(0.0f), m_Group(1), m_Mask(1), m_LockedRotation(0), m_Bullet(0),
              m_Enabled(1)
        {
        }

        // Opaque: handed back in every callback that concerns the object.
        void* m_UserData;
        CollisionObjectType m_Type;
        float m_Mass;
        float m_Friction;
        float m_Restitution;
        float m_LinearDamping;
        float m_AngularDamping;
        // One bit of the sixteen collision groups.
        uint16_t m_Group;
        // The groups this object collides with.
        uint16_t m_Mask;
        uint16_t m_LockedRotation : 1;
        // Continuous collision; 2D worlds run without it and only store the flag.
        uint16_t m_Bullet : 1;
        uint16_t m_Enabled : 1;
    };

    struct RayCastRequest
    {
        RayCastRequest()
            : m_From(), m_To(), m_IgnoredUserData((void*)~(uintptr_t)0), m_UserData(0), m_Mask(0xffff),
              m_ReturnAllResults(0), m_UserId(0)
        {
        }

        qvVMath::Point3 m_From;
        qvVMath::Point3 m_To;
        // Objects whose user data equals it are skipped; the default matches no object.
        void* m_IgnoredUserData;
        // The requester's, handed back with the request.
        void* m_UserData;
        // Only objects whose group has a bit in it are hit.
        uint16_t m_Mask;
        // Synchronous casts report every hit, sorted by fraction; queued casts ignore it.
        uint16_t m_ReturnAllResults : 1;
        // Opaque: the game systems put the component index in the high 16 bits and the script's
        // request id in the low 8.
        uint32_t m_UserId;
    };

    // A response whose hit bit is clear is a miss; its other fields are then meaningless.
    struct RayCastResponse
    {
        RayCastResponse()
            : m_Fraction(1.0f), m_Position(), m_Normal(), m_CollisionObjectUserData(0), m_CollisionObjectGroup(0), m_Hit(0)
        {
        }

        // 0 at the ray's start, 1 at its end.
        float m_Fraction;
        qvVMath::Point3 m_Position;
        // Unit length, not scaled.
        qvVMath::Vector3 m_Normal;
        void* m_CollisionObjectUserData;
        // The hit object's group bits (2D: of the hit shape child).
        uint16_t m_CollisionObjectGroup;
        uint16_t m_Hit : 1;
    };

    // One step. A null callback switches that report off.
    struct StepWorldContext
    {
        StepWorldContext()
            : m_DT(0.0f), m_CollisionCallback(0), m_CollisionUserData(0), m_ContactPointCallback(0),
              m_ContactPointUserData(0), m_RayCastCallback(0), m_RayCastUserData(0), m_TriggerEnteredCallback(0),
              m_TriggerEnteredUserData(0), m_TriggerExitedCallback(0), m_TriggerExitedUserData(0)
        {
        }

        // Seconds.
        float m_DT;
        CollisionCallback m_CollisionCallback;
        void* m_CollisionUserData;
        ContactPointCallback m_ContactPointCallback;
        void* m_ContactPointUserData;
        RayCastCallback m_RayCastCallback;
        void* m_RayCastUserData;
        TriggerEnterCallback m_TriggerEnteredCallback;
        void* m_TriggerEnteredUserData;
        TriggerExitCallback m_TriggerExitedCallback;
        void* m_TriggerExitedUserData;
    };

    // One contact point of a solid contact.
    struct ContactPoint
    {
        // On object A and on object B (2D: the same point).
        qvVMath::Point3 m_PositionA;
        qvVMath::Point3 m_PositionB;
        // Unit length, from A towards B.
        qvVMath::Vector3 m_Normal;
        // Game units per second; 2D gives B's velocity minus A's, 3D A's minus B's.
        qvVMath::Vector3 m_RelativeVelocity;
        void* m_UserDataA;
        void* m_UserDataB;
        // Penetration depth, positive when the objects overlap.
        float m_Distance;
        // The solver's normal impulse at the point, divided by the scale.
        float m_AppliedImpulse;
        // For static and kinematic bodies 2D gives 0, 3D infinity.
        float m_MassA;
        float m_MassB;
        // 2D: of the touching shape children.
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };

    struct TriggerEnter
    {
        void* m_UserDataA;
        void* m_UserDataB;
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };

    struct TriggerExit
    {
        void* m_UserDataA;
        void* m_UserDataB;
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };

    // Where a context's debug drawers send their geometry; one per context. While the callbacks are
    // null nothing is drawn.
    struct DebugCallbacks
    {
        DebugCallbacks()
            : m_DrawLines(0), m_DrawTriangles(0), m_UserData(0), m_Alpha(1.0f), m_Scale(1.0f), m_InvScale(1.0f),
              m_ArrowLength(1.0f)
        {
        }

        DrawLinesCallback m_DrawLines;
        DrawTrianglesCallback m_DrawTriangles;
        void* m_UserData;
        // Opacity given to every drawn colour.
        float m_Alpha;
        // A factor of the drawn arrows' length.
        float m_Scale;
        // Drawn positions are multiplied by it (physics units to game units).
        float m_InvScale;
        // The length of drawn transform axes and, times m_Scale, of drawn arrows.
        float m_ArrowLength;
    };

    // 2D joints. The numbers are also those of the script constants.
    enum JointType
    {
        JOINT_TYPE_SPRING = 0,
        JOINT_TYPE_FIXED = 1,
        JOINT_TYPE_HINGE = 2,
        JOINT_TYPE_SLIDER = 3,
        JOINT_TYPE_WELD = 4,
        JOINT_TYPE_COUNT = 5
    };

    // The settings of one joint in game units and radians; the fields after the first overlay one
    // another by type. "read back" fields are filled by GetJointParams2D and ignored on the way in.
    struct ConnectJointParams
    {
        ConnectJointParams() { memset((void*)this, 0, sizeof(*this)); }

        // Whether the two joined objects still collide with each other.
        bool collide_connected;
        union
        {
            struct
            {
                float length;
                // Hz.
                float frequency;
                // Damping ratio.
                float damping;
            } m_SpringJointParams;

            struct
            {
                float max_length;
            } m_FixedJointParams;

            struct
            {
                // Read back.
                float joint_angle;
                // Read back.
                float joint_speed;
                float reference_angle;
                float lower_angle;
                float upper_angle;
                float max_motor_torque;
                // Radians per second.
                float motor_speed;
                bool enable_limit;
                bool enable_motor;
            } m_HingeJointParams;

            struct
            {
                // Read back.
                float joint_translation;
                // Read back.
                float joint_speed;
                // x, y; z is ignored and read back as 0.
                float local_axis_a[3];
                float reference_angle;
                bool enable_limit;
                float lower_translation;
                float upper_translation;
                bool enable_motor;
                float max_motor_force;
                // Engine units per second, not scaled.
                float motor_speed;
            } m_SliderJointParams;

            struct
            {
                float reference_angle;
                float frequency;
                float damping;
            } m_WeldJointParams;
        };
    };

    // 2D handles. The context and worlds are the layer's records; objects, shapes, hull sets and
    // joints are the 2D engine's own (body, shape, hull set, joint) behind opaque pointers.
    typedef struct Context2D* HContext2D;
    typedef struct World2D* HWorld2D;
    typedef void* HCollisionObject2D;
    typedef void* HCollisionShape2D;
    typedef void* HHullSet2D;
    typedef void* HJoint;

    // One hull of a hull set: hull i of a tile set is vertices m_Index to m_Index + m_Count - 1.
    struct HullDesc
    {
        uint16_t m_Index;
        // 0 makes the cells given this hull empty.
        uint16_t m_Count;
    };

    // 2D context and worlds

    // Null, after a FATAL line, for a scale outside 0.01 - 1 or when the "@physics" socket cannot be
    // made.
    HContext2D NewContext2D(const NewContextParams& params);
    // Deletes the worlds still alive (with a WARNING), the socket and the context.
    void DeleteContext2D(HContext2D context);
    qvMessage::HSocket GetSocket2D(HContext2D context);
    // Every world of the context draws through a copy of the record from then on.
    void SetDebugCallbacks2D(HContext2D context, const DebugCallbacks& callbacks);
    // Null, after an ERROR line, when the context holds its world count already.
    HWorld2D NewWorld2D(HContext2D context, const NewWorldParams& params);
    // Frees the world with every object, shape copy and joint still in it; nobody is told.
    void DeleteWorld2D(HContext2D context, HWorld2D world);
    // Draws shapes, joints and contact normals at the end of each step, or nothing.
    void SetDrawDebug2D(HWorld2D world, bool draw_debug);
    // This world only (z ignored); the context keeps its own gravity for later worlds.
    void SetGravity2D(HWorld2D world, const qvVMath::Vector3& gravity);
    qvVMath::Vector3 GetGravity2D(HWorld2D world);

    // 2D shapes: templates in physics units, made once per resource and never attached to a body
    // themselves; every collision object places copies of its own.

    HCollisionShape2D NewCircleShape2D(HContext2D context, float radius);
    // An axis-aligned box of the half extents' x and y.
    HCollisionShape2D NewBoxShape2D(HContext2D context, const qvVMath::Vector3& half_extents);
    // count (x, y) pairs: 3 to 16 finite vertices of a convex polygon in counter-clockwise order,
    // large enough once scaled; null with an ERROR otherwise.
    HCollisionShape2D NewPolygonShape2D(HContext2D context, const float* vertices, uint32_t vertex_count);
    // Null is ignored.
    void DeleteCollisionShape2D(HCollisionShape2D shape);
    // hull_count hulls over vertex_count (x, y) pairs in cell units (centred on the cell, -0.5 to
    // 0.5 fills it). Each hull has 0 or 3 to 16 vertices inside the array, convex and
    // counter-clockwise; null with an ERROR otherwise. Both arrays are copied.
    HHullSet2D NewHullSet2D(HContext2D context, const float* vertices, uint32_t vertex_count, const HullDesc* hulls,
                            uint32_t hull_count);
    // Null is ignored.
    void DeleteHullSet2D(HHullSet2D hull_set);
    // A tile grid of empty cells over a hull set, which must outlive it. Null with an ERROR when the
    // cell count is beyond what the engine can index, or a hull would be too small in a cell.
    HCollisionShape2D NewGridShape2D(HContext2D context, HHullSet2D hull_set, const qvVMath::Point3& position,
                                     uint32_t cell_width, uint32_t cell_height, uint32_t row_count,
                                     uint32_t column_count);
    // One cell of the object's grid fixture at shape_index; flags & 7: flip horizontally, flip
    // vertically, quarter turn. Hull 0xffffffff empties the cell.
    void SetGridShapeHull(HCollisionObject2D collision_object, uint32_t shape_index, uint32_t row, uint32_t column,
                          uint32_t hull, uint32_t flags);
    // Disabling also ends the grid fixture's contacts at once.
    void SetGridShapeEnable(HCollisionObject2D collision_object, uint32_t shape_index, bool enable);
    // Empties every cell of every grid shape of the object.
    void ClearGridShapeHulls(HCollisionObject2D collision_object);
    // Called by a reloaded shape resource before it deletes old. Objects hold placed copies, never
    // templates, so live objects see the new shape only when they are created again.
    void ReplaceShape2D(HContext2D context, HCollisionShape2D old_shape, HCollisionShape2D new_shape);

    // 2D collision objects: one engine body, one fixture per shape in the order given.

    // Null, with an ERROR, without shapes, for a positive mass on a non-dynamic object, a zero mass
    // on a dynamic one, values that are not finite or negative damping, or a shape too small once
    // placed and scaled.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data,
                                            HCollisionShape2D* shapes, uint32_t shape_count);
    // Translation i and rotation i place shape i on the object; either array null places every shape
    // at the object's origin, unrotated.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data,
                                            HCollisionShape2D* shapes, qvVMath::Vector3* translations,
                                            qvVMath::Quat* rotations, uint32_t shape_count);
    // Leaves the trigger overlap cache silently; the object's joints go with it.
    void DeleteCollisionObject2D(HWorld2D world, HCollisionObject2D collision_object);
    void SetEnabled2D(HWorld2D world, HCollisionObject2D collision_object, bool enabled);
    bool IsEnabled2D(HCollisionObject2D collision_object);
    qvVMath::Vector3 GetLinearVelocity2D(HContext2D context, HCollisionObject2D collision_object);
    void SetLinearVelocity2D(HContext2D context, HCollisionObject2D collision_object, const qvVMath::Vector3& velocity);
    // (0, 0, radians per second).
    qvVMath::Vector3 GetAngularVelocity2D(HContext2D context, HCollisionObject2D collision_object);
    void SetAngularVelocity2D(HContext2D context, HCollisionObject2D collision_object, const qvVMath::Vector3& velocity);
    float GetLinearDamping2D(HCollisionObject2D collision_object);
    void SetLinearDamping2D(HCollisionObject2D collision_object, float linear_damping);
    float GetAngularDamping2D(HCollisionObject2D collision_object);
    void SetAngularDamping2D(HCollisionObject2D collision_object, float angular_damping);
    // 0 for static and kinematic objects.
    float GetMass2D(HCollisionObject2D collision_object);
    bool IsBullet2D(HCollisionObject2D collision_object);
    void SetBullet2D(HCollisionObject2D collision_object, bool value);
    // Of the first shape; 0 (false) when it is a grid.
    uint16_t GetGroup2D(HCollisionObject2D collision_object);
    bool GetMaskBit2D(HCollisionObject2D collision_object, uint16_t group_bit);
    // Every shape but grids.
    void SetGroup2D(HWorld2D world, HCollisionObject2D collision_object, uint16_t group);
    void SetMaskBit2D(HWorld2D world, HCollisionObject2D collision_object, uint16_t group_bit, bool value);
    // One child of one shape (a grid's cell; child 0 of any other shape).
    void SetCollisionObjectFilter(HCollisionObject2D collision_object, uint32_t shape_index, uint32_t child_index,
                                  uint16_t group, uint16_t mask);
    // Dynamic objects only: wakes them.
    void ApplyForce2D(HContext2D context, HCollisionObject2D collision_object, const qvVMath::Vector3& force,
                      const qvVMath::Point3& position);
    void Wakeup2D(HCollisionObject2D collision_object);
    // Mirror the shapes across the body's y axis (H) or x axis (V); edges, chains and grids stay.
    void FlipH2D(HCollisionObject2D collision_object);
    void FlipV2D(HCollisionObject2D collision_object);
    qvVMath::Point3 GetWorldPosition2D(HContext2D context, HCollisionObject2D collision_object);
    qvVMath::Vector3 GetTotalForce2D(HContext2D context, HCollisionObject2D collision_object);
    qvVMath::Quat GetWorldRotation2D(HContext2D context, HCollisionObject2D collision_object);
    // The placed shapes in fixture order, at most capacity; returns how many were written.
    uint32_t GetCollisionShapes2D(HCollisionObject2D collision_object, HCollisionShape2D* out_buffer,
                                  uint32_t buffer_size);
    void SetLockedRotation2D(HCollisionObject2D collision_object, bool locked_rotation);

    // 2D step and ray casts

    // One frame: follow the game objects, simulate, answer the queued ray casts, report sensor
    // contacts and trigger enters and exits, draw. Solid contacts are reported during the
    // simulation.
    void StepWorld2D(HWorld2D world, const StepWorldContext& context);
    // Queued until the next step, which answers it through the step's ray-cast callback; a full
    // queue or a zero-length ray drops it with a WARNING.
    void RequestRayCast2D(HWorld2D world, const RayCastRequest& request);
    // At once, into results (which may grow): the closest hit replaces the contents, a miss leaves
    // them; with return all results, every hit sorted by fraction (none: empty).
    void RayCast2D(HWorld2D world, const RayCastRequest& request, qvArray<RayCastResponse>& results);

    // 2D joints between two objects of one world; a joint dies with either object.

    // Anchors in each object's own frame. Null for a type outside 0 to 4, and with an ERROR for an
    // object joined to itself or settings that are not finite.
    HJoint CreateJoint2D(HWorld2D world, HCollisionObject2D object_a, const qvVMath::Point3& anchor_a,
                         HCollisionObject2D object_b, const qvVMath::Point3& anchor_b, JointType type,
                         const ConnectJointParams& params);
    void DeleteJoint2D(HWorld2D world, HJoint joint);
    // type must be the joint's own. False for a type outside 0 to 4 (the record is untouched).
    bool GetJointParams2D(HWorld2D world, HJoint joint, JointType type, ConnectJointParams& params);
    // The settings that may change after creation. False for a type outside 0 to 4, and with an
    // ERROR for limits whose lower end is above the upper or settings that are not finite.
    bool SetJointParams2D(HWorld2D world, HJoint joint, JointType type, const ConnectJointParams& params);
    bool GetJointReactionForce2D(HWorld2D world, HJoint joint, qvVMath::Vector3& force, float inv_dt);
    bool GetJointReactionTorque2D(HWorld2D world, HJoint joint, float& torque, float inv_dt);

    // 3D handles. The context and worlds are the layer's records over Bullet; a shape is a Bullet
    // shape owned by the resource that made it; an object is a small record around a Bullet rigid
    // body (dynamic, kinematic, static) or ghost object (trigger).
    typedef struct Context3D* HContext3D;
    typedef struct World3D* HWorld3D;
    typedef void* HCollisionShape3D;
    typedef struct CollisionObject3D* HCollisionObject3D;

    // The most collision objects one 3D world holds at once (its broad phase's size).
    const uint32_t MAX_COLLISION_OBJECTS_3D = 1024;

    // 3D context and worlds

    // Null, after a FATAL line, for a scale outside 0.01 - 1 or when the "@physics" socket cannot be
    // made.
    HContext3D NewContext3D(const NewContextParams& params);
    // Deletes the worlds still alive (with a WARNING), the socket and the context.
    void DeleteContext3D(HContext3D context);
    qvMessage::HSocket GetSocket3D(HContext3D context);
    // Null, after an ERROR line, when the context holds its world count already.
    HWorld3D NewWorld3D(HContext3D context, const NewWorldParams& params);
    // Objects still in the world are the caller's to delete first; the world does not.
    void DeleteWorld3D(HContext3D context, HWorld3D world);
    // This world only; the context's gravity seeds the worlds made later.
    void SetGravity3D(HWorld3D world, const qvVMath::Vector3& gravity);
    qvVMath::Vector3 GetGravity3D(HWorld3D world);
    // Every world of the context draws through a copy of the record from then on.
    void SetDebugCallbacks3D(HContext3D context, const DebugCallbacks& callbacks);
    // Bullet's wireframe, boxes, contact points and constraints at the end of each step, or nothing.
    void SetDrawDebug3D(HWorld3D world, bool draw_debug);

    // 3D shapes: made once per resource, in physics units; objects place copies of them whenever
    // they are scaled. Null, with an ERROR, for sizes that are not positive and finite.

    HCollisionShape3D NewBoxShape3D(HContext3D context, const qvVMath::Vector3& half_extents);
    // Along y; height is the cylinder part's.
    HCollisionShape3D NewCapsuleShape3D(HContext3D context, float radius, float height);
    HCollisionShape3D NewSphereShape3D(HContext3D context, float radius);
    // vertex_count (x, y, z) triples, at least one, all finite.
    HCollisionShape3D NewConvexHullShape3D(HContext3D context, const float* vertices, uint32_t vertex_count);
    // Null is ignored.
    void DeleteCollisionShape3D(HCollisionShape3D shape);
    // Called by a reloaded shape resource before it deletes old: in every object of the context's
    // worlds, enabled or not, each child that holds old itself takes new at its own place. Copies
    // are not reached.
    void ReplaceShape3D(HContext3D context, HCollisionShape3D old_shape, HCollisionShape3D new_shape);

    // 3D collision objects: one compound shape of the shapes given, in their order.

    // Null, with an ERROR, without shapes, for a positive mass on a non-dynamic object, a zero or
    // negative mass on a dynamic one, values that are not finite or negative damping, or an enabled
    // object for a world that holds MAX_COLLISION_OBJECTS_3D already.
    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data,
                                            HCollisionShape3D* shapes, uint32_t shape_count);
    // Translation i and rotation i place shape i on the object when both arrays are given.
    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data,
                                            HCollisionShape3D* shapes, qvVMath::Vector3* translations,
                                            qvVMath::Quat* rotations, uint32_t shape_count);
    // Leaves the trigger overlap cache silently; frees the object's own shape copies.
    void DeleteCollisionObject3D(HWorld3D world, HCollisionObject3D collision_object);
    // Enabling a full world leaves the object disabled, with an ERROR.
    void SetEnabled3D(HWorld3D world, HCollisionObject3D collision_object, bool enabled);
    bool IsEnabled3D(HCollisionObject3D collision_object);
    // A disabled object only keeps them for when it is enabled.
    void SetGroup3D(HWorld3D world, HCollisionObject3D collision_object, uint16_t group);
    uint16_t GetGroup3D(HCollisionObject3D collision_object);
    void SetMaskBit3D(HWorld3D world, HCollisionObject3D collision_object, uint16_t group_bit, bool value);
    bool GetMaskBit3D(HCollisionObject3D collision_object, uint16_t group_bit);

    // 3D properties. Triggers have no motion: getters give zero, setters do nothing. Velocity setters
    // do not wake a body.
    qvVMath::Vector3 GetLinearVelocity3D(HContext3D context, HCollisionObject3D collision_object);
    void SetLinearVelocity3D(HContext3D context, HCollisionObject3D collision_object, const qvVMath::Vector3& velocity);
    qvVMath::Vector3 GetAngularVelocity3D(HContext3D context, HCollisionObject3D collision_object);
    void SetAngularVelocity3D(HContext3D context, HCollisionObject3D collision_object, const qvVMath::Vector3& velocity);
    float GetLinearDamping3D(HCollisionObject3D collision_object);
    // Bullet keeps damping within 0 - 1.
    void SetLinearDamping3D(HCollisionObject3D collision_object, float linear_damping);
    float GetAngularDamping3D(HCollisionObject3D collision_object);
    void SetAngularDamping3D(HCollisionObject3D collision_object, float angular_damping);
    // 0 for static, kinematic and trigger objects.
    float GetMass3D(HCollisionObject3D collision_object);
    // Moving (dynamic) bodies only: wakes them; the force acts in the next step.
    void ApplyForce3D(HContext3D context, HCollisionObject3D collision_object, const qvVMath::Vector3& force,
                      const qvVMath::Point3& position);
    qvVMath::Vector3 GetTotalForce3D(HContext3D context, HCollisionObject3D collision_object);
    void Wakeup3D(HCollisionObject3D collision_object);
    bool IsSleeping3D(HCollisionObject3D collision_object);
    void SetLockedRotation3D(HCollisionObject3D collision_object, bool locked_rotation);
    void* GetCollisionObjectUserData3D(HCollisionObject3D collision_object);
    void SetCollisionObjectUserData3D(HCollisionObject3D collision_object, void* user_data);
    // The compound's children in order, at most buffer_size; returns the child count (which may be
    // larger).
    uint32_t GetCollisionShapes3D(HCollisionObject3D collision_object, HCollisionShape3D* out_buffer,
                                  uint32_t buffer_size);
    qvVMath::Point3 GetWorldPosition3D(HContext3D context, HCollisionObject3D collision_object);
    qvVMath::Quat GetWorldRotation3D(HCollisionObject3D collision_object);

    // 3D step and ray casts

    // One frame: follow the game objects, run Bullet (at most one fixed step of 1/60 s), answer the
    // queued ray casts, report collisions and contact points from Bullet's manifolds, run the trigger
    // overlap cache, draw. A false collision (contact point) callback ends the collision (contact
    // point) reports of the step.
    void StepWorld3D(HWorld3D world, const StepWorldContext& context);
    // Queued until the next step; a full queue or a zero-length ray drops it with a WARNING.
    void RequestRayCast3D(HWorld3D world, const RayCastRequest& request);
    // At once, into results (which may grow): the closest hit replaces the contents, a miss leaves
    // them; with return all results, every hit sorted by fraction (none: empty).
    void RayCast3D(HWorld3D world, const RayCastRequest& request, qvArray<RayCastResponse>& results);
}

#endif
