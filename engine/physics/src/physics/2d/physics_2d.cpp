// The 2D context, its worlds and the world step.
//
// A step keeps bodies and game objects in agreement both ways around the engine's own step: before
// it, kinematic bodies (and dynamic ones when the context allows dynamic transforms) jump to where
// their game objects are and take their scale; after it, every active dynamic body writes its pose
// back. Solid contacts are reported from inside the engine's step by the contact listener; the step
// then answers the queued ray casts, reports sensor contacts, runs the trigger overlap cache and
// draws the debug view, always in that order.

#include <math.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_2d.h"

namespace qvPhysics
{
    namespace
    {
        const char* SOCKET_NAME = "@physics";
        const int32 VELOCITY_ITERATIONS = 10;
        const int32 POSITION_ITERATIONS = 10;
        // Game objects that stay this close (squared distance in game units, times the scale; angle in
        // radians) do not move their bodies, so the bodies are not re-inserted in the broad phase and
        // may sleep.
        const float POSITION_THRESHOLD = 0.00005f;
        const float ANGLE_THRESHOLD = 0.00007f;

        void FreeWorld(World2D* world)
        {
            // Placed shapes are freed after the engine world: its destructor still reads them.
            uint32_t shape_count = 0;
            // Fixtures are counted first so the array gets its full capacity in one go and each
            // Push below has room.
            for (b2Body* body = world->m_World.GetBodyList(); body; body = body->GetNext())
                shape_count += (uint32_t)body->m_fixtureCount;
            qvArray<b2Shape*> shapes;
            shapes.SetCapacity(shape_count);
            for (b2Body* body = world->m_World.GetBodyList(); body; body = body->GetNext())
                for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext())
                    shapes.Push(fixture->GetShape());
            // The body and fixture lists go away with the world, which is why the shape pointers
            // are gathered beforehand. From here on only the array knows the shapes.
            delete world;
            for (uint32_t i = 0; i < shapes.Size(); ++i)
                FreeShape2D(shapes[i]);
        }

        // The body follows its game object when it has moved or turned past the thresholds.
        void UpdateTransform(World2D* world, b2Body* body)
        {
            Context2D* context = world->m_Context;
            qvTransform::Transform transform;
            world->m_GetWorldTransform(body->GetUserData(), transform);
            const b2Vec2& position = body->GetPosition();
            // The difference is taken in game units, so the body's physics position is converted
            // back first. At scale 0.02 the inverse is 50: a body at 2.0 stands at 100, and an
            // object at 100.5 gives dx = 0.5.
            float dx = transform.m_Translation.x - position.x * context->m_InvScale;
            float dy = transform.m_Translation.y - position.y * context->m_InvScale;
            float32 angle = AngleFromQuat(transform.m_Rotation);
            // Both sides are squared distances, which saves a square root. At scale 0.02 the limit
            // is 0.00005 * 0.02 = 0.000001, a distance of 0.001 game units; at scale 1 it is about
            // 0.007.
            if (dx * dx + dy * dy > POSITION_THRESHOLD * context->m_Scale || fabsf(body->GetAngle() - angle) > ANGLE_THRESHOLD)
            {
                body->SetTransform(b2Vec2(transform.m_Translation.x * context->m_Scale,
                                          transform.m_Translation.y * context->m_Scale),
                                   angle);
                // It jumps rather than moves: kept awake while it keeps following.
                body->m_flags &= ~b2Body::e_autoSleepFlag;
                body->SetAwake(true);
            }
            else
            {
                // This only gives back the permission to sleep. Whether and when the body falls
                // asleep is left to the engine.
                body->m_flags |= b2Body::e_autoSleepFlag;
            }
        }

        // The shapes take the game object's scale. The walk stops at the first shape already at that
        // scale: a body's shapes are rescaled together.
        void UpdateScale(World2D* world, b2Body* body)
        {
            qvTransform::Transform transform;
            world->m_GetWorldTransform(body->GetUserData(), transform);
            float scale = ObjectScale(transform.m_Scale.x, transform.m_Scale.y);
            bool first = true;
            for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext())
            {
                b2Shape* shape = fixture->GetShape();
                // An exact comparison is enough, because the stored value came from the same
                // computation and an unchanged object yields it again. TransformCopyShape2D sets
                // m_lastScale to 0, so a fresh copy does not match an object with a nonzero scale
                // and is rescaled on its first visit.
                if (shape->m_lastScale == scale)
                {
                    // Here first is false when shapes ahead in the list were just resized and this
                    // one already fits, as when a new fixture was added: the engine puts it at the
                    // front of the list. If nothing was resized, the body is left alone so that it
                    // can stay asleep.
                    if (!first)
                        body->SetAwake(true);
                    return;
                }
                first = false;
                shape->m_lastScale = scale;
                if (shape->GetType() == b2Shape::e_circle)
                {
                    b2CircleShape* circle = (b2CircleShape*)shape;
                    // For a circle m_creationScale is not a scale but the radius at object scale
                    // 1, as TransformCopyShape2D stores it. A circle of 0.5 on an object at scale
                    // 3 gets 1.5. Working from the creation values instead of the current radius
                    // keeps rounding errors from piling up over many changes.
                    circle->m_radius = scale * circle->m_creationScale;
                    circle->m_p = scale * circle->m_creationP;
                }
                else if (shape->GetType() == b2Shape::e_polygon)
                {
                    b2PolygonShape* polygon = (b2PolygonShape*)shape;
                    // For a polygon m_creationScale is the object scale at which the copy was
                    // placed, so the factor is relative to that: placed at 2 and now at 3, the
                    // creation vertices are multiplied by 1.5.
                    float32 factor = scale / polygon->m_creationScale;
                    for (int32 i = 0; i < polygon->m_vertexCount; ++i)
                        polygon->m_vertices[i] = factor * polygon->m_creationVertices[i];
                }
            }
            // Reached when no shape in the list already had this scale. A sleeping body would
            // otherwise not react to its new size.
            body->SetAwake(true);
        }

        void UpdateKinematic(World2D* world)
        {
            QV_PROFILE_SCOPE("Physics", "UpdateKinematic");
            bool allow_dynamic = world->m_AllowDynamicTransforms;
            for (b2Body* body = world->m_World.GetBodyList(); body; body = body->GetNext())
            {
                b2BodyType type = body->GetType();
                // An object without user data has no game object to follow.
                if (!body->GetUserData())
                    continue;
                // Static bodies are never moved here, whatever the context allows.
                if (type == b2_kinematicBody || (allow_dynamic && type == b2_dynamicBody))
                {
                    UpdateTransform(world, body);
                    // Scale is followed only under this flag because TransformCopyShape2D fills in
                    // a circle's m_creationScale and m_creationP only when the context has it set.
                    // Without those values UpdateScale would compute a wrong radius and centre.
                    if (allow_dynamic)
                        UpdateScale(world, body);
                }
            }
        }

        // The category bits of a contact side's filter, by its child.
        uint16_t ChildGroup(b2Fixture* fixture, int32 child_index)
        {
            // The index has to be the contact's own child index for that side: children of one
            // shape may carry different filters, so child 0 could name the wrong group.
            return fixture->GetFilterData(child_index).categoryBits;
        }

        // Sensor contacts are never solved, so PostSolve does not see them and they are collected
        // here from the contact list. The list is walked afresh each step, so a pair is reported
        // again for as long as it touches, once per contact.
        void ReportSensorCollisions(World2D* world, const StepWorldContext& context)
        {
            QV_PROFILE_SCOPE("Physics", "CollisionCallbacks");
            for (b2Contact* contact = world->m_World.GetContactList(); contact; contact = contact->GetNext())
            {
                b2Fixture* a = contact->GetFixtureA();
                b2Fixture* b = contact->GetFixtureB();
                // The engine keeps a contact as soon as two bounding boxes overlap, so being in
                // the list does not yet mean that the shapes touch.
                if (!contact->IsTouching() || !(a->IsSensor() || b->IsSensor()))
                    continue;
                // The result is ignored: 2D reports every pair.
                context.m_CollisionCallback(a->GetUserData(), ChildGroup(a, contact->GetChildIndexA()), b->GetUserData(),
                                            ChildGroup(b, contact->GetChildIndexB()), context.m_CollisionUserData);
            }
        }

        // The enter callback travels with each added pair and the exit callback with the prune.
        // The reset must therefore come before the contact walk and the prune after all of it.
        void UpdateTriggers(World2D* world, const StepWorldContext& context)
        {
            QV_PROFILE_SCOPE("Physics", "TriggerCallbacks");
            OverlapCache* cache = &world->m_TriggerOverlaps;
            OverlapCacheReset(cache);
            float limit = world->m_Context->m_TriggerEnterLimit;
            for (b2Contact* contact = world->m_World.GetContactList(); contact; contact = contact->GetNext())
            {
                b2Fixture* a = contact->GetFixtureA();
                b2Fixture* b = contact->GetFixtureB();
                if (!contact->IsTouching() || !(a->IsSensor() || b->IsSensor()))
                    continue;
                // The engine keeps no manifold points for sensors, so this is 0 unless it ever does.
                const b2Manifold* manifold = contact->GetManifold();
                float32 depth = 0.0f;
                for (int32 i = 0; i < manifold->pointCount; ++i)
                    depth = b2Max(depth, manifold->points[i].distance);
                // Both values are in physics units, and the test is strict: with a limit of 0, a
                // depth of 0 still counts as an overlap.
                if (depth < limit)
                    continue;
                OverlapCacheAddData data;
                data.m_TriggerEnteredCallback = context.m_TriggerEnteredCallback;
                data.m_TriggerEnteredUserData = context.m_TriggerEnteredUserData;
                // The objects are bodies, not fixtures, so contacts between several fixtures of
                // the same two bodies all name the same pair of objects.
                data.m_ObjectA = (uintptr_t)a->GetBody();
                data.m_UserDataA = a->GetBody()->GetUserData();
                data.m_ObjectB = (uintptr_t)b->GetBody();
                data.m_UserDataB = b->GetBody()->GetUserData();
                data.m_GroupA = ChildGroup(a, contact->GetChildIndexA());
                data.m_GroupB = ChildGroup(b, contact->GetChildIndexB());
                OverlapCacheAdd(cache, data);
            }
            OverlapCachePrune(cache, context.m_TriggerExitedCallback, context.m_TriggerExitedUserData);
        }
    }

    Context2D::Context2D()
        : m_Gravity(0.0f, 0.0f), m_Socket(0), m_Scale(1.0f), m_InvScale(1.0f), m_ContactImpulseLimit(0.0f),
          m_TriggerEnterLimit(0.0f), m_VelocityThreshold(1.0f), m_RayCastLimit(0), m_TriggerOverlapCapacity(0),
          m_AllowDynamicTransforms(0)
    {
    }

    // Members are initialised in the order the struct declares them, and m_TriggerOverlaps comes
    // before m_Context, so the initialisers read the parameter instead of the member. The drawer
    // keeps a pointer into the context, which must outlive the world, and the listener keeps a
    // pointer to this object, which must therefore stay at its address.
    World2D::World2D(Context2D* context, const NewWorldParams& params)
        : m_TriggerOverlaps(context->m_TriggerOverlapCapacity), m_Context(context), m_World(context->m_Gravity),
          m_DebugDraw(&context->m_DebugCallbacks), m_ContactListener(this),
          m_GetWorldTransform(params.m_GetWorldTransformCallback), m_SetWorldTransform(params.m_SetWorldTransformCallback),
          m_AllowDynamicTransforms(context->m_AllowDynamicTransforms)
    {
        OverlapCacheInit(&m_TriggerOverlaps);
        m_RayCastRequests.SetCapacity(context->m_RayCastLimit);
        m_World.SetDebugDraw(&m_DebugDraw);
        m_World.SetContactListener(&m_ContactListener);
        // 2D worlds run without time-of-impact sub-stepping.
        m_World.SetContinuousPhysics(false);
    }

    HContext2D NewContext2D(const NewContextParams& params)
    {
        // Checked before anything is allocated, since the scale is divided by below and multiplies
        // nearly every other setting.
        if (!IsScaleValid(params.m_Scale))
        {
            qvLogFatal("Physics scale is outside the valid range %.2f - %.2f.", MIN_SCALE, MAX_SCALE);
            return 0;
        }
        Context2D* context = new Context2D;
        context->m_Worlds.SetCapacity(ClampWorldCount(params.m_WorldCount));
        // Lengths enter the engine multiplied by the scale: a gravity of -10 at scale 0.02 is
        // stored as -0.2.
        context->m_Gravity.Set(params.m_Gravity.x * params.m_Scale, params.m_Gravity.y * params.m_Scale);
        context->m_Scale = params.m_Scale;
        context->m_InvScale = 1.0f / params.m_Scale;
        context->m_ContactImpulseLimit = params.m_ContactImpulseLimit * params.m_Scale;
        context->m_TriggerEnterLimit = params.m_TriggerEnterLimit * params.m_Scale;
        context->m_VelocityThreshold = params.m_VelocityThreshold;
        context->m_RayCastLimit = params.m_RayCastLimit2D;
        context->m_TriggerOverlapCapacity = params.m_TriggerOverlapCapacity;
        context->m_AllowDynamicTransforms = params.m_AllowDynamicTransforms;
        // One value for the whole process.
        b2SetVelocityThreshold(params.m_VelocityThreshold * params.m_Scale);
        if (qvMessage::NewSocket(SOCKET_NAME, &context->m_Socket) != qvMessage::RESULT_OK)
        {
            qvLogFatal("Could not create socket '%s'.", SOCKET_NAME);
            // With the socket at 0, DeleteContext2D skips deleting a socket that was not created.
            context->m_Socket = 0;
            DeleteContext2D(context);
            return 0;
        }
        return context;
    }

    void DeleteContext2D(HContext2D context)
    {
        if (!context)
            return;
        if (!context->m_Worlds.Empty())
        {
            qvLogWarning("Deleting %ud 2d worlds since the context is deleted.", context->m_Worlds.Size());
            // Worlds go before the context because they point into it. FreeWorld is called
            // directly because DeleteWorld2D would erase entries from the array being walked.
            for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
                FreeWorld(context->m_Worlds[i]);
        }
        if (context->m_Socket)
            qvMessage::DeleteSocket(context->m_Socket);
        delete context;
    }

    qvMessage::HSocket GetSocket2D(HContext2D context)
    {
        return context->m_Socket;
    }

    void SetDebugCallbacks2D(HContext2D context, const DebugCallbacks& callbacks)
    {
        context->m_DebugCallbacks = callbacks;
    }

    HWorld2D NewWorld2D(HContext2D context, const NewWorldParams& params)
    {
        // The array keeps the capacity set by NewContext2D and is not grown here, so the world
        // count given there is a hard limit.
        if (context->m_Worlds.Full())
        {
            qvLogError("Physics world buffer full, world could not be created.");
            return 0;
        }
        World2D* world = new World2D(context, params);
        context->m_Worlds.Push(world);
        return world;
    }

    void DeleteWorld2D(HContext2D context, HWorld2D world)
    {
        for (uint32_t i = 0; i < context->m_Worlds.Size();)
        {
            if (context->m_Worlds[i] == world)
                context->m_Worlds.EraseSwap(i);
            else
                ++i;
        }
        if (world)
            FreeWorld(world);
    }

    void SetDrawDebug2D(HWorld2D world, bool draw_debug)
    {
        world->m_DebugDraw.SetFlags(draw_debug ? (b2Draw::e_shapeBit | b2Draw::e_jointBit | b2Draw::e_pairBit) : 0);
    }

    void SetGravity2D(HWorld2D world, const qvVMath::Vector3& gravity)
    {
        if (!CheckFinite("SetGravity2D", "gravity", gravity))
            return;
        float scale = world->m_Context->m_Scale;
        // Only this world changes. The context's own gravity stays as it was, and worlds created
        // later start from that.
        world->m_World.SetGravity(b2Vec2(gravity.x * scale, gravity.y * scale));
    }

    qvVMath::Vector3 GetGravity2D(HWorld2D world)
    {
        b2Vec2 gravity = world->m_World.GetGravity();
        float inv_scale = world->m_Context->m_InvScale;
        return qvVMath::Vector3(gravity.x * inv_scale, gravity.y * inv_scale, 0.0f);
    }

    // The engine calls this while it steps and its world is locked, so the callbacks must not
    // create or destroy bodies. With sub-stepping off, a contact is solved once per step; contacts
    // between sleeping bodies are not solved and so not reported.
    void ContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse* impulse)
    {
        const StepWorldContext* step = m_StepWorldContext;
        if (!step || (!step->m_CollisionCallback && !step->m_ContactPointCallback) || !contact->IsTouching())
            return;

        // The strongest point decides for the whole contact: with impulses 0.3 and 0.5 and a limit
        // of 0.4, both points are reported.
        float32 max_impulse = 0.0f;
        for (int32 i = 0; i < impulse->count; ++i)
            max_impulse = b2Max(max_impulse, impulse->normalImpulses[i]);
        Context2D* context = m_World->m_Context;
        // Weak contacts are not reported.
        if (context->m_ContactImpulseLimit > max_impulse)
            return;

        b2Fixture* fixture_a = contact->GetFixtureA();
        b2Fixture* fixture_b = contact->GetFixtureB();
        uint16_t group_a = ChildGroup(fixture_a, contact->GetChildIndexA());
        uint16_t group_b = ChildGroup(fixture_b, contact->GetChildIndexB());
        // Results are ignored: 2D reports every pair and point of the step.
        if (step->m_CollisionCallback)
            step->m_CollisionCallback(fixture_a->GetUserData(), group_a, fixture_b->GetUserData(), group_b,
                                      step->m_CollisionUserData);
        if (!step->m_ContactPointCallback)
            return;

        b2Body* body_a = fixture_a->GetBody();
        b2Body* body_b = fixture_b->GetBody();
        const b2Manifold* manifold = contact->GetManifold();
        b2WorldSpaceManifold world_manifold;
        world_manifold.Initialize(manifold, body_a->GetTransform(), fixture_a->GetShape()->m_radius,
                                  body_b->GetTransform(), fixture_b->GetShape()->m_radius);
        float inv_scale = context->m_InvScale;
        b2Vec2 relative_velocity = inv_scale * (body_b->GetLinearVelocity() - body_a->GetLinearVelocity());
        // The smaller count keeps the index valid in both the manifold and the impulse arrays.
        int32 count = b2Min(manifold->pointCount, impulse->count);
        for (int32 i = 0; i < count; ++i)
        {
            ContactPoint point;
            point.m_PositionA =
                qvVMath::Point3(world_manifold.points[i].x * inv_scale, world_manifold.points[i].y * inv_scale, 0.0f);
            point.m_PositionB = point.m_PositionA;
            point.m_Normal = qvVMath::Vector3(world_manifold.normal.x, world_manifold.normal.y, 0.0f);
            point.m_RelativeVelocity = qvVMath::Vector3(relative_velocity.x, relative_velocity.y, 0.0f);
            // Contact points carry the bodies' user data, while the collision callback above gets
            // the fixtures' user data.
            point.m_UserDataA = body_a->GetUserData();
            point.m_UserDataB = body_b->GetUserData();
            point.m_Distance = manifold->points[i].distance * inv_scale;
            point.m_AppliedImpulse = impulse->normalImpulses[i] * inv_scale;
            // The engine gives static and kinematic bodies a mass of 0, so receivers must not
            // divide by it unchecked.
            point.m_MassA = body_a->GetMass();
            point.m_MassB = body_b->GetMass();
            point.m_GroupA = group_a;
            point.m_GroupB = group_b;
            step->m_ContactPointCallback(point, step->m_ContactPointUserData);
        }
    }

    void StepWorld2D(HWorld2D world, const StepWorldContext& context)
    {
        if (world->m_GetWorldTransform)
            UpdateKinematic(world);

        {
            QV_PROFILE_SCOPE("Physics", "StepSimulation");
            // The context belongs to the caller, so the listener holds it only while the engine
            // steps; clearing it afterwards avoids a dangling pointer.
            world->m_ContactListener.m_StepWorldContext = &context;
            world->m_World.Step(context.m_DT, VELOCITY_ITERATIONS, POSITION_ITERATIONS);
            world->m_ContactListener.m_StepWorldContext = 0;
            if (world->m_SetWorldTransform)
            {
                float inv_scale = world->m_Context->m_InvScale;
                for (b2Body* body = world->m_World.GetBodyList(); body; body = body->GetNext())
                {
                    // An object without user data has no game object to move.
                    if (body->GetType() != b2_dynamicBody || !body->IsActive() || !body->GetUserData())
                        continue;
                    // Sleeping bodies get here too, since IsActive tells enabled from disabled,
                    // not awake from asleep.
                    const b2Vec2& p = body->GetPosition();
                    world->m_SetWorldTransform(body->GetUserData(), qvVMath::Point3(p.x * inv_scale, p.y * inv_scale, 0.0f),
                                               QuatFromAngle(body->GetAngle()));
                }
            }
        }

        // Cast after the engine's step, so the rays meet the bodies at their new poses.
        if (!world->m_RayCastRequests.Empty())
            AnswerRayCasts2D(world, context);

        if (context.m_CollisionCallback)
            ReportSensorCollisions(world, context);

        // Runs even when no trigger callback is set, so the cache keeps up with each step's
        // overlaps.
        UpdateTriggers(world, context);

        world->m_World.DrawDebugData();
    }
}
