// 3D collision shapes and collision objects: Bullet shapes made once per resource, objects whose
// compound shape holds those shapes (or copies of its own whenever it may be scaled), enabling,
// groups and masks, and the replacement of a reloaded shape.

#include <stdlib.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_3d.h"

namespace qvPhysics
{
    namespace
    {
        // The comparison rejects zero, negatives and NaN but would let infinity through, hence the
        // finite test.
        bool IsPositiveSize(float value) { return IsFinite(value) && value > 0.0f; }

        // A shape of the same kind and size that belongs to one object; null for kinds the layer does
        // not make (those are used as they are).
        btCollisionShape* CopyShape(const btCollisionShape* shape)
        {
            switch (shape->getShapeType())
            {
            case BOX_SHAPE_PROXYTYPE:
                // Bullet's box constructor takes half extents that include the margin and
                // subtracts it itself. Passing the extents without margin would make the copy
                // smaller than its template.
                return new btBoxShape(((const btBoxShape*)shape)->getHalfExtentsWithMargin());
            case CONVEX_HULL_SHAPE_PROXYTYPE:
            {
                const btConvexHullShape* hull = (const btConvexHullShape*)shape;
                // The points are stored as btVector3, so the stride is that type's size and not
                // three floats. The constructor copies them, and the unscaled points keep any
                // local scaling from being baked into the copy.
                return new btConvexHullShape((const btScalar*)hull->getUnscaledPoints(), hull->getNumPoints(),
                                             sizeof(btVector3));
            }
            case SPHERE_SHAPE_PROXYTYPE:
                return new btSphereShape(((const btSphereShape*)shape)->getRadius());
            case CAPSULE_SHAPE_PROXYTYPE:
            {
                const btCapsuleShape* capsule = (const btCapsuleShape*)shape;
                // The constructor wants the whole distance between the cap centres while the
                // getter returns half of it: a capsule made with height 4 reports 2, and doubling
                // gives 4 again.
                return new btCapsuleShape(capsule->getRadius(), 2.0f * capsule->getHalfHeight());
            }
            default:
                return 0;
            }
        }

        // Frees the handle and what it owns. The object must already be out of the world and out
        // of the world's list, as DeleteCollisionObject3D arranges, or both would keep pointers to
        // freed memory.
        void FreeObject(CollisionObject3D* object)
        {
            btCollisionObject* bullet_object = object->m_Object;
            btCollisionShape* shape = bullet_object->getCollisionShape();
            // A compound is made for one object and belongs to it. Deleting it leaves its children
            // alone, because Bullet's compound does not own them; a shape that is not a compound
            // is a resource's template and is kept.
            if (shape && shape->isCompound())
                delete shape;
            btRigidBody* body = btRigidBody::upcast(bullet_object);
            // Bullet does not delete a body's motion state, so it goes here, while the body can
            // still be asked for it. For a trigger the upcast gives null and there is none.
            if (body && body->getMotionState())
                delete body->getMotionState();
            delete bullet_object;
            // Only the object's own copies; the templates are their resources'.
            for (uint32_t i = 0; i < object->m_CopyCount; ++i)
                delete object->m_Copies[i];
            free(object->m_Copies);
            delete object;
        }

        // Sets the handle's group or mask; an object in the world goes out and in again, since
        // Bullet cannot change a proxy's filter in place. Leaving first makes room, so it cannot
        // fail.
        void ChangeFilter(World3D* world, CollisionObject3D* object, uint16_t group, uint16_t mask)
        {
            // Bullet gives an object a broadphase handle only while it is in a world. For a
            // disabled object it is enough to store the values, since AddToWorld reads them when
            // the object is enabled.
            if (!object->m_Object->getBroadphaseHandle())
            {
                object->m_Group = group;
                object->m_Mask = mask;
                return;
            }
            RemoveFromWorld(world, object);
            // Both fields must be set before AddToWorld, which passes them to Bullet for the new
            // proxy.
            object->m_Group = group;
            object->m_Mask = mask;
            bool added = AddToWorld(world, object);
            QV_ASSERT(added);
            (void)added;
        }

        // Every child that holds old takes new at its own transform, in its own place. The children
        // go out and in again through the compound's own calls: those move its revision, which tells
        // the collision algorithms cached for the old children to rebuild (a child changed in place
        // would keep an algorithm made for another kind of shape).
        void ReplaceChildren(btCompoundShape* compound, btCollisionShape* old_shape, btCollisionShape* new_shape)
        {
            int count = compound->getNumChildShapes();
            int first = 0;
            while (first < count && compound->getChildShape(first) != old_shape)
                ++first;
            // Without a match the compound is left untouched, so its revision does not move and
            // cached algorithms stay valid.
            if (first == count)
                return;
            // From the first match on: the tail's transforms and shapes, then the tail again.
            btAlignedObjectArray<btTransform> transforms;
            btAlignedObjectArray<btCollisionShape*> tail;
            for (int c = first; c < count; ++c)
            {
                transforms.push_back(compound->getChildTransform(c));
                btCollisionShape* child = compound->getChildShape(c);
                tail.push_back(child == old_shape ? new_shape : child);
            }
            // Bullet fills the gap of a removed child with the last one. Going from the back means
            // no child is moved, so those before the first match keep their indices. With children
            // A, old, B the loop removes index 2 and then 1, and the next loop adds new and B,
            // giving A, new, B.
            for (int c = count - 1; c >= first; --c)
                compound->removeChildShapeByIndex(c);
            for (int c = 0; c < tail.size(); ++c)
                compound->addChildShape(transforms[c], tail[c]);
        }

        const char* WORLD_FULL = "Physics world is full (%u collision objects), collision object could not be added.";
    }

    float ObjectScale3D(const qvVMath::Vector3& scale)
    {
        // Only x and y lose their sign here, and the smaller of the two goes on with z: a scale of
        // (-2, 3, 1) calls ObjectScale(2, 1).
        return ObjectScale(fminf(fabsf(scale.x), fabsf(scale.y)), scale.z);
    }

    bool AddToWorld(World3D* world, CollisionObject3D* object)
    {
        // The count covers objects that are in the world, not disabled ones. The test comes before
        // any Bullet call, so a refused object is left exactly as it was.
        if (world->m_ObjectCount >= MAX_COLLISION_OBJECTS_3D)
        {
            qvLogError(WORLD_FULL, MAX_COLLISION_OBJECTS_3D);
            return false;
        }
        // Rigid bodies have their own add call, which also registers them for simulation and gives
        // them the world's gravity. The upcast is null for triggers, which take the plain call.
        btRigidBody* body = btRigidBody::upcast(object->m_Object);
        if (body)
            world->m_DynamicsWorld->addRigidBody(body, object->m_Group, object->m_Mask);
        else
            world->m_DynamicsWorld->addCollisionObject(object->m_Object, object->m_Group, object->m_Mask);
        ++world->m_ObjectCount;
        return true;
    }

    // The object must be in the world, which callers establish through its broadphase handle. A
    // second removal would make the count too low and let the world exceed its limit.
    void RemoveFromWorld(World3D* world, CollisionObject3D* object)
    {
        btRigidBody* body = btRigidBody::upcast(object->m_Object);
        if (body)
            world->m_DynamicsWorld->removeRigidBody(body);
        else
            world->m_DynamicsWorld->removeCollisionObject(object->m_Object);
        QV_ASSERT(world->m_ObjectCount > 0);
        --world->m_ObjectCount;
    }

    // Bullet calls this while a rigid body is being constructed, which is how a new body gets its
    // start pose, and later for kinematic bodies as it steps.
    void MotionState::getWorldTransform(btTransform& world_transform) const
    {
        // An object without user data has no game object to follow (it was made at the origin).
        if (!m_GetWorldTransform || !m_UserData)
        {
            world_transform.setIdentity();
            return;
        }
        qvTransform::Transform transform;
        m_GetWorldTransform(m_UserData, transform);
        world_transform.setRotation(ToBullet(transform.m_Rotation));
        // Only the position is converted to Bullet's units; a rotation has no unit. The game
        // object's scale is not passed on here, as a Bullet transform cannot hold one.
        world_transform.setOrigin(ToBullet(transform.m_Translation, m_Context->m_Scale));
    }

    void MotionState::setWorldTransform(const btTransform& world_transform)
    {
        // An object without user data has no game object to move.
        if (!m_SetWorldTransform || !m_UserData)
            return;
        // The position goes back to game units through the inverse scale, the reverse of the
        // conversion in getWorldTransform.
        m_SetWorldTransform(m_UserData, ToPoint(world_transform.getOrigin(), m_Context->m_InvScale),
                            ToQuat(world_transform.getRotation()));
    }

    HCollisionShape3D NewBoxShape3D(HContext3D context, const qvVMath::Vector3& half_extents)
    {
        if (!IsPositiveSize(half_extents.x) || !IsPositiveSize(half_extents.y) || !IsPositiveSize(half_extents.z))
        {
            qvLogError("Box shapes need positive, finite half extents (%f, %f, %f given).", half_extents.x,
                       half_extents.y, half_extents.z);
            return 0;
        }
        // The context's scale is applied once, at creation, so everything downstream works in
        // Bullet's units. Half extents of 10 with a scale of 0.1 become 1.
        return new btBoxShape(ToBullet(half_extents, context->m_Scale));
    }

    HCollisionShape3D NewCapsuleShape3D(HContext3D context, float radius, float height)
    {
        // The height is the distance between the cap centres, without the caps, so 0 is valid and
        // gives a sphere. Radius 1 and height 2 make a capsule 4 long.
        if (!IsPositiveSize(radius) || !IsFinite(height) || height < 0.0f)
        {
            qvLogError("Capsule shapes need a positive, finite radius and a finite height of 0 or more (%f, %f given).",
                       radius, height);
            return 0;
        }
        return new btCapsuleShape(radius * context->m_Scale, height * context->m_Scale);
    }

    HCollisionShape3D NewSphereShape3D(HContext3D context, float radius)
    {
        if (!IsPositiveSize(radius))
        {
            qvLogError("Sphere shapes need a positive, finite radius (%f given).", radius);
            return 0;
        }
        return new btSphereShape(radius * context->m_Scale);
    }

    HCollisionShape3D NewConvexHullShape3D(HContext3D context, const float* vertices, uint32_t vertex_count)
    {
        // Starting from the count makes an empty list fail without reading vertices; otherwise the
        // loop stops after the first number that is not finite.
        bool finite = vertex_count > 0;
        for (uint32_t i = 0; finite && i < 3 * vertex_count; ++i)
            finite = IsFinite(vertices[i]);
        if (!finite)
        {
            qvLogError("Convex hull shapes need at least one vertex, all finite (%u given).", vertex_count);
            return 0;
        }
        float* scaled = (float*)malloc(sizeof(float) * 3 * vertex_count);
        for (uint32_t i = 0; i < 3 * vertex_count; ++i)
            scaled[i] = vertices[i] * context->m_Scale;
        // The input is packed, three floats to a vertex, hence this stride. Bullet copies the
        // points, which is why the temporary buffer can be freed right after.
        btConvexHullShape* shape = new btConvexHullShape(scaled, (int)vertex_count, 3 * sizeof(float));
        free(scaled);
        return shape;
    }

    void DeleteCollisionShape3D(HCollisionShape3D shape)
    {
        // Compounds keep plain pointers to their children, so no object may still hold this shape.
        // ReplaceShape3D moves objects to another shape first.
        delete (btCollisionShape*)shape;
    }

    void ReplaceShape3D(HContext3D context, HCollisionShape3D old_shape, HCollisionShape3D new_shape)
    {
        btCollisionShape* old_template = (btCollisionShape*)old_shape;
        btCollisionShape* new_template = (btCollisionShape*)new_shape;
        // One resource shape can be used by objects in several worlds of the context, so all its
        // worlds are searched.
        for (uint32_t w = 0; w < context->m_Worlds.Size(); ++w)
        {
            // Disabled objects as well: the resource deletes old next.
            for (CollisionObject3D* o = context->m_Worlds[w]->m_FirstObject; o; o = o->m_Next)
            {
                btCollisionObject* object = o->m_Object;
                btCollisionShape* shape = object->getCollisionShape();
                if (shape->isCompound())
                    ReplaceChildren((btCompoundShape*)shape, old_template, new_template);
                else if (shape == old_template)
                {
                    object->setCollisionShape(new_template);
                    // A sleeping body would otherwise not react to its new shape until something
                    // else woke it.
                    object->activate(true);
                }
            }
        }
    }

    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data,
                                            HCollisionShape3D* shapes, uint32_t shape_count)
    {
        // Null translations and rotations leave every child at the object's origin, unrotated.
        return NewCollisionObject3D(world, data, shapes, 0, 0, shape_count);
    }

    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data,
                                            HCollisionShape3D* shapes, qvVMath::Vector3* translations,
                                            qvVMath::Quat* rotations, uint32_t shape_count)
    {
        // The refusals all come before the first allocation, so they can return null with nothing
        // to undo.
        if (!CheckNewCollisionObject(data, shape_count))
            return 0;
        // Bullet would simulate a negative inverse mass.
        if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC && data.m_Mass < 0.0f)
        {
            qvLogError("Collision objects can not be dynamic and have negative mass.");
            return 0;
        }
        // Only an enabled object needs a slot now; a disabled one can be created in a full world
        // and is tested again when enabled. This early test is also why AddToWorld is asserted to
        // succeed at the end.
        if (data.m_Enabled && world->m_ObjectCount >= MAX_COLLISION_OBJECTS_3D)
        {
            qvLogError(WORLD_FULL, MAX_COLLISION_OBJECTS_3D);
            return 0;
        }

        Context3D* context = world->m_Context;
        bool trigger = data.m_Type == COLLISION_OBJECT_TYPE_TRIGGER;
        bool has_transform = false;
        qvTransform::Transform transform;
        float scale = 1.0f;
        // Without a callback or user data the scale stays 1 and the object starts at the origin.
        if (world->m_GetWorldTransform && data.m_UserData)
        {
            world->m_GetWorldTransform(data.m_UserData, transform);
            has_transform = true;
            // A trigger takes its scale in its first step.
            if (!trigger)
                scale = ObjectScale3D(transform.m_Scale);
        }

        CollisionObject3D* object = new CollisionObject3D;
        object->m_Copies = 0;
        object->m_CopyCount = 0;
        object->m_Prev = 0;
        // New objects go to the head of the list, where a null m_Prev marks the first one.
        // Disabled objects are listed too, which is how ReplaceShape3D reaches them.
        object->m_Next = world->m_FirstObject;
        if (world->m_FirstObject)
            world->m_FirstObject->m_Prev = object;
        world->m_FirstObject = object;
        object->m_Group = data.m_Group;
        object->m_Mask = data.m_Mask;
        // A compound that may ever be scaled holds copies: a shared resource shape is never rescaled.
        bool copy = world->m_AllowDynamicTransforms || scale != 1.0f;
        // There is room for a copy of each shape, but CopyShape may return null, so m_CopyCount
        // and not shape_count tells how many entries are set and must be deleted.
        if (copy)
            object->m_Copies = (btCollisionShape**)malloc(sizeof(btCollisionShape*) * shape_count);

        // Even a single shape is wrapped in a compound, which gives it a place for its own offset
        // and the object a shape that can be scaled. The false turns off Bullet's bounding box
        // tree over the children.
        btCompoundShape* compound = new btCompoundShape(false);
        for (uint32_t i = 0; i < shape_count; ++i)
        {
            btCollisionShape* shape = (btCollisionShape*)shapes[i];
            if (copy)
            {
                btCollisionShape* own = CopyShape(shape);
                if (own)
                {
                    // Recording the copy makes FreeObject delete it. A shape that could not be
                    // copied goes into the compound as the resource's own and is not recorded.
                    object->m_Copies[object->m_CopyCount++] = own;
                    shape = own;
                }
            }
            btTransform child;
            child.setIdentity();
            // Offsets are used only when both arrays are given; the translation is converted to
            // Bullet's units and the rotation is not.
            if (translations && rotations)
                child = btTransform(ToBullet(rotations[i]), ToBullet(translations[i], context->m_Scale));
            compound->addChildShape(child, shape);
        }
        // Bullet passes a compound's scaling on to its children's shapes and offsets, so it is set
        // once they are all in: with a scale of 2 a child at offset 3 moves to 6. This writes into
        // the child shapes, which is why they were copied.
        if (scale != 1.0f)
            compound->setLocalScaling(btVector3(scale, scale, scale));

        btVector3 inertia(0, 0, 0);
        // The inertia is taken after scaling so that it fits the final size. For the other types
        // it stays zero.
        if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC)
            compound->calculateLocalInertia(data.m_Mass, inertia);

        if (trigger)
        {
            btGhostObject* ghost = new btGhostObject();
            btTransform start;
            start.setIdentity();
            // A ghost object has no motion state to fetch its pose, so the transform read above is
            // set directly.
            if (has_transform)
                start = btTransform(ToBullet(transform.m_Rotation), ToBullet(transform.m_Translation, context->m_Scale));
            ghost->setWorldTransform(start);
            ghost->setCollisionShape(compound);
            // Overlaps are still detected, but the solver does not push anything apart because of
            // them.
            ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
            object->m_Object = ghost;
        }
        else
        {
            // The motion state must exist before the body, whose constructor asks it for the start
            // pose. FreeObject deletes it later.
            MotionState* motion_state =
                new MotionState(context, data.m_UserData, world->m_GetWorldTransform, world->m_SetWorldTransform);
            btRigidBody::btRigidBodyConstructionInfo info(data.m_Mass, motion_state, compound, inertia);
            info.m_linearDamping = data.m_LinearDamping;
            info.m_angularDamping = data.m_AngularDamping;
            info.m_friction = data.m_Friction;
            info.m_restitution = data.m_Restitution;
            // The thresholds are speeds in Bullet's units, below which a body may fall asleep.
            // They and the additional damping values that follow equal Bullet's defaults.
            info.m_linearSleepingThreshold = 0.8f;
            info.m_angularSleepingThreshold = 1.0f;
            // While this is false, the four additional damping values after it have no effect.
            info.m_additionalDamping = false;
            info.m_additionalDampingFactor = 0.005f;
            info.m_additionalLinearDampingThresholdSqr = 0.01f;
            info.m_additionalAngularDampingThresholdSqr = 0.01f;
            info.m_additionalAngularDampingFactor = 0.01f;
            btRigidBody* body = new btRigidBody(info);
            // A factor of 0 cancels every torque, so contacts and forces cannot turn the body; 1
            // leaves rotation free.
            body->setAngularFactor(data.m_LockedRotation ? 0.0f : 1.0f);
            // The flags are assigned and not combined, because Bullet marks a body without mass as
            // static and a kinematic one must lose that mark.
            if (data.m_Type == COLLISION_OBJECT_TYPE_KINEMATIC)
                body->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
            else if (data.m_Type == COLLISION_OBJECT_TYPE_STATIC)
                body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
            object->m_Object = body;
        }
        object->m_Object->setUserPointer(data.m_UserData);
        // Adding comes last because Bullet looks at the body's flags and shape when it enters the
        // world.
        if (data.m_Enabled)
        {
            bool added = AddToWorld(world, object);
            QV_ASSERT(added);
            (void)added;
        }
        return object;
    }

    void DeleteCollisionObject3D(HWorld3D world, HCollisionObject3D collision_object)
    {
        // The overlap cache knows objects by address. The entry has to go before the memory is
        // freed, since a later object could be given the same address and inherit its overlaps.
        OverlapCacheRemove(&world->m_TriggerOverlaps, (uintptr_t)collision_object->m_Object);
        // A disabled object is already out of the world, and removing it again would spoil the
        // count.
        if (collision_object->m_Object->getBroadphaseHandle())
            RemoveFromWorld(world, collision_object);
        // Without a predecessor the object is the head, so the world's own pointer moves to the
        // next one.
        if (collision_object->m_Prev)
            collision_object->m_Prev->m_Next = collision_object->m_Next;
        else
            world->m_FirstObject = collision_object->m_Next;
        if (collision_object->m_Next)
            collision_object->m_Next->m_Prev = collision_object->m_Prev;
        FreeObject(collision_object);
    }

    void SetEnabled3D(HWorld3D world, HCollisionObject3D collision_object, bool enabled)
    {
        QV_PROFILE_SCOPE("Physics", "SetEnabled");
        btCollisionObject* object = collision_object->m_Object;
        // Asking for the current state does nothing, so repeated calls neither add the object
        // twice nor reset a moving body's velocity.
        if ((object->getBroadphaseHandle() != 0) == enabled)
            return;
        btRigidBody* body = btRigidBody::upcast(object);
        if (enabled)
        {
            // AddToWorld makes the same test, but here it comes before the body's pose is changed,
            // so a refused call leaves the body as it was.
            if (world->m_ObjectCount >= MAX_COLLISION_OBJECTS_3D)
            {
                qvLogError(WORLD_FULL, MAX_COLLISION_OBJECTS_3D);
                return;
            }
            // The game object may have moved while the body was disabled, so its pose is read
            // again. Triggers are skipped because body is null for them.
            if (body && world->m_GetWorldTransform && object->getUserPointer())
            {
                qvTransform::Transform transform;
                world->m_GetWorldTransform(object->getUserPointer(), transform);
                btTransform start(ToBullet(transform.m_Rotation), ToBullet(transform.m_Translation, world->m_Context->m_Scale));
                body->setWorldTransform(start);
                // Bullet hands motion states a pose integrated from the interpolation transform, which
                // still holds where the body was disabled: a frame without a fixed step would send
                // the game object back there.
                body->setInterpolationWorldTransform(start);
                // Bullet moves the interpolation transform along by these velocities, so old
                // values would shift the start pose.
                body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
                body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
            }
            AddToWorld(world, collision_object);
        }
        else
        {
            if (body)
            {
                // Forces and velocities would survive the time outside the world; clearing them
                // makes the body start from rest when it is enabled again.
                body->clearForces();
                body->setLinearVelocity(btVector3(0, 0, 0));
                body->setAngularVelocity(btVector3(0, 0, 0));
            }
            RemoveFromWorld(world, collision_object);
        }
    }

    bool IsEnabled3D(HCollisionObject3D collision_object)
    {
        return collision_object->m_Object->getBroadphaseHandle() != 0;
    }

    void SetGroup3D(HWorld3D world, HCollisionObject3D collision_object, uint16_t group)
    {
        // The other half of the filter is passed back unchanged. For an enabled object this is a
        // full removal and insertion, even when the value stays the same.
        ChangeFilter(world, collision_object, group, collision_object->m_Mask);
    }

    uint16_t GetGroup3D(HCollisionObject3D collision_object)
    {
        return collision_object->m_Group;
    }

    void SetMaskBit3D(HWorld3D world, HCollisionObject3D collision_object, uint16_t group_bit, bool value)
    {
        uint16_t mask = collision_object->m_Mask;
        // With a mask of 5, setting bit 2 gives 7 and clearing bit 4 gives 1. The casts bring the
        // result back from int to 16 bits.
        mask = value ? (uint16_t)(mask | group_bit) : (uint16_t)(mask & ~group_bit);
        ChangeFilter(world, collision_object, collision_object->m_Group, mask);
    }

    bool GetMaskBit3D(HCollisionObject3D collision_object, uint16_t group_bit)
    {
        // If group_bit holds several bits, one of them in the mask is enough for true.
        return (collision_object->m_Mask & group_bit) != 0;
    }
}
