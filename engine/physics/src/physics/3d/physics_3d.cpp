// The 3D context, its worlds and the world step.
//
// A step brings game-object transforms into the Bullet world, runs Bullet for at most one fixed
// step of 1/60 s, answers the queued ray casts, reports collisions and contact points from Bullet's
// persistent manifolds, runs the trigger overlap cache on the manifolds that involve a trigger, and
// lets Bullet draw its debug view, always in that order.

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_3d.h"

namespace qvPhysics
{
    namespace
    {
        const char* SOCKET_NAME = "@physics";
        const uint16_t AXIS_SWEEP_HANDLES = (uint16_t)MAX_COLLISION_OBJECTS_3D;
        const btScalar FIXED_TIME_STEP = btScalar(1.0) / btScalar(60.0);
        // Game objects that stay this close (squared distance in game units, times the scale; summed
        // squared quaternion differences) leave their objects untouched, so those may sleep.
        const float POSITION_THRESHOLD = 5e-5f;
        const float ROTATION_THRESHOLD = 7e-5f;

        // How far a rotation is from another; q and -q are one rotation, so the nearer sign counts
        // (else a body whose game object stored the other sign would be moved every frame and never
        // sleep).
        float RotationDistanceSqr(const qvVMath::Quat& a, const btQuaternion& b)
        {
            float same = 0.0f;
            float opposite = 0.0f;
            for (int i = 0; i < 4; ++i)
            {
                float d = a[i] - b[i];
                float s = a[i] + b[i];
                same += d * d;
                opposite += s * s;
            }
            return same < opposite ? same : opposite;
        }

        bool IsResting(const btCollisionObject* object)
        {
            int state = object->getActivationState();
            return state == ISLAND_SLEEPING || state == DISABLE_SIMULATION;
        }

        uint16_t ProxyGroup(const btCollisionObject* object)
        {
            return (uint16_t)object->getBroadphaseHandle()->m_collisionFilterGroup;
        }
    }

    void UpdateTriggers3D(World3D* world)
    {
        QV_PROFILE_SCOPE("Physics", "UpdateTriggers");
        Context3D* context = world->m_Context;
        btCollisionObjectArray& objects = world->m_DynamicsWorld->getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i)
        {
            btCollisionObject* object = objects[i];
            // An object without user data has no game object to follow.
            if (!object->getUserPointer())
                continue;
            bool trigger = IsTrigger(object);
            // Bullet marks every plain collision object static, triggers included; for them the
            // flag says nothing, and they take their game object's scale like bodies.
            bool dynamic = world->m_AllowDynamicTransforms && (trigger || !object->isStaticObject());
            if (!trigger && !object->isKinematicObject() && !dynamic)
                continue;

            qvTransform::Transform transform;
            world->m_GetWorldTransform(object->getUserPointer(), transform);
            const btTransform& current = object->getWorldTransform();
            qvVMath::Point3 origin = ToPoint(current.getOrigin(), context->m_InvScale);
            qvVMath::Vector3 d = transform.m_Translation - qvVMath::Vector3(origin);
            if (qvVMath::LengthSqr(d) > POSITION_THRESHOLD * context->m_Scale ||
                RotationDistanceSqr(transform.m_Rotation, current.getRotation()) > ROTATION_THRESHOLD)
            {
                btTransform moved(ToBullet(transform.m_Rotation), ToBullet(transform.m_Translation, context->m_Scale));
                object->setWorldTransform(moved);
                // A simulated body's motion state is handed a pose integrated from its interpolation
                // transform; left at the old place, a frame without a fixed step would send the game
                // object back there and undo the move. (A kinematic body keeps it: Bullet measures
                // its velocity from it.)
                if (IsMoving(object))
                    object->setInterpolationWorldTransform(moved);
                object->activate(true);
            }

            if (dynamic)
            {
                world->m_GetWorldTransform(object->getUserPointer(), transform);
                float scale = ObjectScale3D(transform.m_Scale);
                btCollisionShape* shape = object->getCollisionShape();
                if (scale != shape->getLocalScaling().getX())
                {
                    shape->setLocalScaling(btVector3(scale, scale, scale));
                    if (IsResting(object))
                        object->activate(true);
                }
            }
        }
    }

    void ReportCollisions3D(World3D* world, const StepWorldContext& context)
    {
        QV_PROFILE_SCOPE("Physics", "CollisionCallbacks");
        Context3D* physics_context = world->m_Context;
        float inv_scale = physics_context->m_InvScale;
        bool collision_continue = true;
        bool contact_continue = true;
        btDispatcher* dispatcher = world->m_Dispatcher;
        int manifold_count = dispatcher->getNumManifolds();
        for (int i = 0; i < manifold_count && (collision_continue || contact_continue); ++i)
        {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            if (IsResting(a) && IsResting(b))
                continue;
            int point_count = manifold->getNumContacts();
            bool trigger_pair = IsTrigger(a) || IsTrigger(b);

            // Over every point, whatever the contact-point callback said earlier. Trigger pairs
            // apply no impulse and are never held back by the limit.
            btScalar max_impulse = 0.0f;
            for (int p = 0; p < point_count; ++p)
                max_impulse = btMax(max_impulse, manifold->getContactPoint(p).getAppliedImpulse());
            if (!trigger_pair && max_impulse < physics_context->m_ContactImpulseLimit)
                continue;

            uint16_t group_a = ProxyGroup(a);
            uint16_t group_b = ProxyGroup(b);
            if (context.m_CollisionCallback && collision_continue && point_count > 0)
                collision_continue = context.m_CollisionCallback(a->getUserPointer(), group_a, b->getUserPointer(),
                                                                 group_b, context.m_CollisionUserData);

            if (!context.m_ContactPointCallback || trigger_pair)
                continue;
            const btRigidBody* body_a = btRigidBody::upcast(a);
            const btRigidBody* body_b = btRigidBody::upcast(b);
            for (int p = 0; p < point_count && contact_continue; ++p)
            {
                const btManifoldPoint& point = manifold->getContactPoint(p);
                ContactPoint contact;
                contact.m_PositionA = ToPoint(point.getPositionWorldOnA(), inv_scale);
                contact.m_PositionB = ToPoint(point.getPositionWorldOnB(), inv_scale);
                contact.m_Normal = ToVector(-point.m_normalWorldOnB, 1.0f);
                contact.m_RelativeVelocity =
                    ToVector(body_a->getLinearVelocity() - body_b->getLinearVelocity(), inv_scale);
                contact.m_UserDataA = a->getUserPointer();
                contact.m_UserDataB = b->getUserPointer();
                contact.m_Distance = -(point.getDistance() * inv_scale);
                contact.m_AppliedImpulse = point.getAppliedImpulse() * inv_scale;
                // Infinite for static and kinematic bodies, whose inverse mass is 0.
                contact.m_MassA = 1.0f / body_a->getInvMass();
                contact.m_MassB = 1.0f / body_b->getInvMass();
                contact.m_GroupA = group_a;
                contact.m_GroupB = group_b;
                contact_continue = context.m_ContactPointCallback(contact, context.m_ContactPointUserData);
            }
        }
    }

    void ReportTriggers3D(World3D* world, const StepWorldContext& context)
    {
        QV_PROFILE_SCOPE("Physics", "TriggerCallbacks");
        OverlapCache* cache = &world->m_TriggerOverlaps;
        OverlapCacheReset(cache);
        float limit = world->m_Context->m_TriggerEnterLimit;
        btDispatcher* dispatcher = world->m_Dispatcher;
        int manifold_count = dispatcher->getNumManifolds();
        for (int i = 0; i < manifold_count; ++i)
        {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            int point_count = manifold->getNumContacts();
            if (!(IsTrigger(a) || IsTrigger(b)) || point_count == 0)
                continue;
            btScalar distance = 0.0f;
            for (int p = 0; p < point_count; ++p)
                distance = btMax(distance, manifold->getContactPoint(p).getDistance());
            if (distance < limit)
                continue;
            OverlapCacheAddData data;
            data.m_TriggerEnteredCallback = context.m_TriggerEnteredCallback;
            data.m_TriggerEnteredUserData = context.m_TriggerEnteredUserData;
            data.m_ObjectA = (uintptr_t)a;
            data.m_UserDataA = a->getUserPointer();
            data.m_ObjectB = (uintptr_t)b;
            data.m_UserDataB = b->getUserPointer();
            data.m_GroupA = ProxyGroup(a);
            data.m_GroupB = ProxyGroup(b);
            OverlapCacheAdd(cache, data);
        }
        OverlapCachePrune(cache, context.m_TriggerExitedCallback, context.m_TriggerExitedUserData);
    }

    Context3D::Context3D()
        : m_Gravity(0, 0, 0), m_Socket(0), m_Scale(1.0f), m_InvScale(1.0f), m_ContactImpulseLimit(0.0f),
          m_TriggerEnterLimit(0.0f), m_RayCastLimit(0), m_TriggerOverlapCapacity(0), m_AllowDynamicTransforms(0)
    {
    }

    World3D::World3D(Context3D* context, const NewWorldParams& params)
        : m_TriggerOverlaps(context->m_TriggerOverlapCapacity), m_DebugDraw(&context->m_DebugCallbacks),
          m_Context(context), m_GetWorldTransform(params.m_GetWorldTransformCallback),
          m_SetWorldTransform(params.m_SetWorldTransformCallback), m_FirstObject(0), m_ObjectCount(0),
          m_AllowDynamicTransforms(context->m_AllowDynamicTransforms)
    {
        m_CollisionConfiguration = new btDefaultCollisionConfiguration();
        m_Dispatcher = new btCollisionDispatcher(m_CollisionConfiguration);
        btVector3 world_min = ToBullet(params.m_WorldMin, context->m_Scale);
        btVector3 world_max = ToBullet(params.m_WorldMax, context->m_Scale);
        m_Broadphase = new btAxisSweep3(world_min, world_max, AXIS_SWEEP_HANDLES);
        m_Solver = new btSequentialImpulseConstraintSolver();
        m_DynamicsWorld = new btDiscreteDynamicsWorld(m_Dispatcher, m_Broadphase, m_Solver, m_CollisionConfiguration);
        // Bullet 3 hands motion states the pose of one fixed step ago by default; the game object
        // must get the current one, or a body that follows its game object (dynamic transforms)
        // would be pulled back a step every frame.
        m_DynamicsWorld->setLatencyMotionStateInterpolation(false);
        m_DynamicsWorld->setGravity(context->m_Gravity);
        m_DynamicsWorld->setDebugDrawer(&m_DebugDraw);
        m_RayCastRequests.SetCapacity(context->m_RayCastLimit);
        OverlapCacheInit(&m_TriggerOverlaps);
    }

    World3D::~World3D()
    {
        // Objects still in the Bullet world are their owner's.
        delete m_DynamicsWorld;
        delete m_Solver;
        delete m_Broadphase;
        delete m_Dispatcher;
        delete m_CollisionConfiguration;
    }

    HContext3D NewContext3D(const NewContextParams& params)
    {
        if (!IsScaleValid(params.m_Scale))
        {
            qvLogFatal("Physics scale is outside the valid range %.2f - %.2f.", MIN_SCALE, MAX_SCALE);
            return 0;
        }
        Context3D* context = new Context3D;
        context->m_Gravity = ToBullet(params.m_Gravity, params.m_Scale);
        context->m_Worlds.SetCapacity(ClampWorldCount(params.m_WorldCount));
        context->m_Scale = params.m_Scale;
        context->m_InvScale = 1.0f / params.m_Scale;
        context->m_ContactImpulseLimit = params.m_ContactImpulseLimit * params.m_Scale;
        context->m_TriggerEnterLimit = params.m_TriggerEnterLimit * params.m_Scale;
        context->m_RayCastLimit = params.m_RayCastLimit3D;
        context->m_TriggerOverlapCapacity = params.m_TriggerOverlapCapacity;
        context->m_AllowDynamicTransforms = params.m_AllowDynamicTransforms;
        if (qvMessage::NewSocket(SOCKET_NAME, &context->m_Socket) != qvMessage::RESULT_OK)
        {
            qvLogFatal("Could not create socket '%s'.", SOCKET_NAME);
            context->m_Socket = 0;
            DeleteContext3D(context);
            return 0;
        }
        return context;
    }

    void DeleteContext3D(HContext3D context)
    {
        if (!context)
            return;
        if (!context->m_Worlds.Empty())
        {
            qvLogWarning("Deleting %ud 3d worlds since the context is deleted.", context->m_Worlds.Size());
            for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
                delete context->m_Worlds[i];
        }
        if (context->m_Socket)
            qvMessage::DeleteSocket(context->m_Socket);
        delete context;
    }

    qvMessage::HSocket GetSocket3D(HContext3D context)
    {
        return context->m_Socket;
    }

    HWorld3D NewWorld3D(HContext3D context, const NewWorldParams& params)
    {
        if (context->m_Worlds.Full())
        {
            qvLogError("%s", "Physics world buffer full, world could not be created.");
            return 0;
        }
        World3D* world = new World3D(context, params);
        context->m_Worlds.Push(world);
        return world;
    }

    void DeleteWorld3D(HContext3D context, HWorld3D world)
    {
        for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
        {
            if (context->m_Worlds[i] == world)
            {
                context->m_Worlds.EraseSwap(i);
                break;
            }
        }
        delete world;
    }

    void SetGravity3D(HWorld3D world, const qvVMath::Vector3& gravity)
    {
        if (!CheckFinite("SetGravity3D", "gravity", gravity))
            return;
        world->m_DynamicsWorld->setGravity(ToBullet(gravity, world->m_Context->m_Scale));
    }

    qvVMath::Vector3 GetGravity3D(HWorld3D world)
    {
        return ToVector(world->m_DynamicsWorld->getGravity(), world->m_Context->m_InvScale);
    }

    void SetDebugCallbacks3D(HContext3D context, const DebugCallbacks& callbacks)
    {
        context->m_DebugCallbacks = callbacks;
    }

    void SetDrawDebug3D(HWorld3D world, bool draw_debug)
    {
        world->m_DebugDraw.setDebugMode(draw_debug ? DEBUG_DRAW_MODE_3D : 0);
    }

    void StepWorld3D(HWorld3D world, const StepWorldContext& context)
    {
        if (world->m_GetWorldTransform)
            UpdateTriggers3D(world);

        {
            QV_PROFILE_SCOPE("Physics", "StepSimulation");
            world->m_DynamicsWorld->stepSimulation(context.m_DT, 1, FIXED_TIME_STEP);
        }

        if (!world->m_RayCastRequests.Empty())
            AnswerRayCasts3D(world, context);

        if (context.m_CollisionCallback || context.m_ContactPointCallback)
            ReportCollisions3D(world, context);

        ReportTriggers3D(world, context);

        world->m_DynamicsWorld->debugDrawWorld();
    }
}
