// 2D collision objects: one engine body with one fixture per shape, each fixture holding a copy of
// its template placed for this object, which the fixture's owner (this file) frees with it.

#include <math.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_2d.h"

namespace qvPhysics
{
    namespace
    {
        // Any type other than dynamic and static takes the default branch, so triggers and
        // kinematic objects differ only in the sensor flag that NewCollisionObject2D sets on their
        // fixtures.
        b2BodyType BodyType(CollisionObjectType type)
        {
            switch (type)
            {
            case COLLISION_OBJECT_TYPE_DYNAMIC:
                return b2_dynamicBody;
            case COLLISION_OBJECT_TYPE_STATIC:
                return b2_staticBody;
            default:
                // Triggers are kinematic bodies with sensor fixtures.
                return b2_kinematicBody;
            }
        }

        // Destroys the body's fixtures and then frees their placed shapes (a fixture reads its shape
        // while it is destroyed).
        void DestroyFixtures(b2Body* body)
        {
            b2Fixture* fixture = body->GetFixtureList();
            while (fixture)
            {
                // The next fixture and the shape are both read before DestroyFixture, since the
                // fixture's memory can not be used after it.
                b2Fixture* next = fixture->GetNext();
                b2Shape* shape = fixture->GetShape();
                body->DestroyFixture(fixture);
                FreeShape2D(shape);
                fixture = next;
            }
        }

        // Returns 0 both for a body without fixtures and for one whose first fixture is a grid,
        // because a grid has a filter for each cell and no single group to report.
        uint16_t FirstGroup(b2Fixture* fixture)
        {
            if (!fixture || fixture->GetShape()->GetType() == b2Shape::e_grid)
                return 0;
            return fixture->GetFilterData(0).categoryBits;
        }

        // Hands the first filter of every fixture but grids (whose cells keep their own) to change,
        // then back to the engine, which filters the fixture's contacts again.
        template <typename CHANGE>
        void ChangeFirstFilters(b2Body* body, CHANGE change)
        {
            for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext())
            {
                if (fixture->GetShape()->GetType() == b2Shape::e_grid)
                    continue;
                // The filter is changed as a copy, so the fields that the change does not touch,
                // such as groupIndex, go back as they were.
                b2Filter filter = fixture->GetFilterData(0);
                change(&filter);
                fixture->SetFilterData(filter, 0);
            }
        }

        // Mirrors every shape that can be: circles and polygons; the winding of a polygon is kept
        // counter-clockwise by reversing its vertices, and its normals are made again.
        void Flip(b2Body* body, float32 fx, float32 fy)
        {
            // The factors are 1 or -1 and the mirroring is about the body's own origin, in its
            // local coordinates. Flipping twice along the same axis therefore restores the
            // positions.
            b2Vec2 factor(fx, fy);
            for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext())
            {
                b2Shape* shape = fixture->GetShape();
                if (shape->GetType() == b2Shape::e_circle)
                {
                    b2CircleShape* circle = (b2CircleShape*)shape;
                    // Only the centre moves, as a mirrored circle keeps its radius. The creation
                    // position is mirrored with it so that the two stay in step.
                    circle->m_p.Set(circle->m_p.x * fx, circle->m_p.y * fy);
                    circle->m_creationP.Set(circle->m_creationP.x * fx, circle->m_creationP.y * fy);
                }
                else if (shape->GetType() == b2Shape::e_polygon)
                {
                    b2PolygonShape* polygon = (b2PolygonShape*)shape;
                    int32 count = polygon->m_vertexCount;
                    polygon->m_centroid.Set(polygon->m_centroid.x * fx, polygon->m_centroid.y * fy);
                    for (int32 i = 0; i < count; ++i)
                    {
                        polygon->m_vertices[i].Set(polygon->m_vertices[i].x * fx, polygon->m_vertices[i].y * fy);
                        polygon->m_creationVertices[i].Set(polygon->m_creationVertices[i].x * fx,
                                                           polygon->m_creationVertices[i].y * fy);
                    }
                    // Mirroring along one axis turns a counter-clockwise polygon clockwise, and
                    // reversing the order turns it back. With 5 vertices the pairs 0-4 and 1-3 are
                    // swapped and vertex 2 stays. Both arrays are reversed alike, so one index
                    // still names the same corner in each.
                    for (int32 i = 0; i < count / 2; ++i)
                    {
                        b2Swap(polygon->m_vertices[i], polygon->m_vertices[count - 1 - i]);
                        b2Swap(polygon->m_creationVertices[i], polygon->m_creationVertices[count - 1 - i]);
                    }
                    for (int32 i = 0; i < count; ++i)
                    {
                        // This must follow the reversal, since (edge.y, -edge.x) points outwards
                        // only for counter-clockwise order. A box with corners (1,0), (3,0),
                        // (3,2), (1,2) flipped in x and reversed starts with (-1,2), (-3,2): the
                        // edge is (-2,0), the normal (0,2), and after scaling (0,1), which is up
                        // from the top side. The modulo joins the last vertex to the first.
                        b2Vec2 edge = polygon->m_vertices[(i + 1) % count] - polygon->m_vertices[i];
                        b2Vec2 normal(edge.y, -edge.x);
                        float32 length = normal.Length();
                        // An edge of almost no length is left unscaled, which avoids a division by
                        // zero.
                        if (length >= b2_epsilon)
                            normal *= 1.0f / length;
                        polygon->m_normals[i] = normal;
                    }
                }
            }
            // The shapes have changed under the engine, so a sleeping body is woken to be
            // simulated with the new ones.
            body->SetAwake(true);
        }
    }

    // Without the two arrays the shapes get no placement of their own within the object.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data,
                                            HCollisionShape2D* shapes, uint32_t shape_count)
    {
        return NewCollisionObject2D(world, data, shapes, 0, 0, shape_count);
    }

    // Builds the body first and then places one copy of each template on it. The caller's
    // templates are only read, and the new object owns the copies. Returns 0 when the data is
    // refused or a shape can not be placed, and in both cases no body remains in the world.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data,
                                            HCollisionShape2D* shapes, qvVMath::Vector3* translations,
                                            qvVMath::Quat* rotations, uint32_t shape_count)
    {
        if (!CheckNewCollisionObject(data, shape_count))
            return 0;
        // Kept: games are tuned to it (the engine gives such a body mass 1).
        if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC && data.m_Mass < 0.0f)
            qvLogWarning("Collision object created with a negative mass (%f).", data.m_Mass);

        Context2D* context = world->m_Context;
        b2BodyDef def;
        float scale = 1.0f;
        // Without the callback the body starts at the engine's default, the origin with angle 0,
        // and the shapes keep a scale of 1.
        if (world->m_GetWorldTransform)
        {
            if (!data.m_UserData)
            {
                qvLogWarning("Collision object created at origin, this will result in a performance hit if multiple "
                             "objects are created there in the same frame.");
            }
            else
            {
                qvTransform::Transform transform;
                // The game object gives the starting position, angle and scale. The position is
                // converted to engine units; the scale has no place in a body and goes into the
                // copied shapes instead.
                world->m_GetWorldTransform(data.m_UserData, transform);
                def.position.Set(transform.m_Translation.x * context->m_Scale,
                                 transform.m_Translation.y * context->m_Scale);
                def.angle = AngleFromQuat(transform.m_Rotation);
                scale = ObjectScale(transform.m_Scale.x, transform.m_Scale.y);
            }
        }
        def.type = BodyType(data.m_Type);
        def.linearDamping = data.m_LinearDamping;
        def.angularDamping = data.m_AngularDamping;
        def.fixedRotation = data.m_LockedRotation;
        def.bullet = data.m_Bullet;
        def.active = data.m_Enabled;
        def.userData = data.m_UserData;
        // The definition is complete at this point, since the engine copies it when the body is
        // created and later changes to def would have no effect.
        b2Body* body = world->m_World.CreateBody(&def);

        // From the last shape to the first: each new fixture goes to the head of the list, so the list
        // reads in the order given.
        for (uint32_t n = shape_count; n > 0; --n)
        {
            uint32_t i = n - 1;
            qvVMath::Vector3 translation;
            qvVMath::Quat rotation;
            // The arrays count only as a pair: giving just one is the same as giving none.
            if (translations && rotations)
            {
                translation = translations[i];
                rotation = rotations[i];
            }
            b2Shape* shape = TransformCopyShape2D(context, (const b2Shape*)shapes[i], translation, rotation, scale);
            if (!shape)
            {
                qvLogError("Shape %u of the collision object could not be placed, collision object could not be "
                           "created.",
                           i);
                // The shapes placed so far already hang on the body, so they are freed through its
                // fixtures before the body goes.
                DestroyFixtures(body);
                world->m_World.DestroyBody(body);
                return 0;
            }
            b2MassData unit_mass;
            // With a density of 1 the computed mass equals the shape's area in engine units, which
            // is what the density below is derived from.
            shape->ComputeMass(&unit_mass, 1.0f);

            b2FixtureDef fixture_def;
            fixture_def.shape = shape;
            fixture_def.userData = data.m_UserData;
            fixture_def.friction = data.m_Friction;
            fixture_def.restitution = data.m_Restitution;
            // Every fixture gets the whole mass, whatever its size. A shape without area gets none.
            if (data.m_Type == COLLISION_OBJECT_TYPE_DYNAMIC && unit_mass.mass > 0.0f)
                fixture_def.density = data.m_Mass / unit_mass.mass;
            // Each fixture starts with the object's group and mask. A group index of 0 leaves the
            // decision to those two, as any other index shared by two fixtures would override
            // them.
            fixture_def.filter.categoryBits = data.m_Group;
            fixture_def.filter.maskBits = data.m_Mask;
            fixture_def.filter.groupIndex = 0;
            fixture_def.isSensor = data.m_Type == COLLISION_OBJECT_TYPE_TRIGGER;
            // The engine sums the fixtures' masses. With m_Mass 10, a shape of area 4 gets density
            // 2.5 and one of area 2 gets density 5, so each weighs 10 and the body 20.
            body->CreateFixture(&fixture_def);
        }
        return body;
    }

    // The collision object must not be used afterwards. Any joint attached to it is destroyed by
    // the engine along with the body.
    void DeleteCollisionObject2D(HWorld2D world, HCollisionObject2D collision_object)
    {
        b2Body* body = ToBody(collision_object);
        // The overlap cache knows the object by its address. The entry goes first, because a body
        // created later may get the same address and would inherit the old overlaps.
        OverlapCacheRemove(&world->m_TriggerOverlaps, (uintptr_t)body);
        // The engine would destroy the fixtures with the body, but the placed shapes belong to
        // this file and have to be freed through them while they can still be reached.
        DestroyFixtures(body);
        world->m_World.DestroyBody(body);
    }

    void SetEnabled2D(HWorld2D world, HCollisionObject2D collision_object, bool enabled)
    {
        QV_PROFILE_SCOPE("Physics", "SetEnabled");
        b2Body* body = ToBody(collision_object);
        // A repeated call with the same state does nothing, so enabling an object that is already
        // active does not move it back to its game object.
        if (body->IsActive() == enabled)
            return;
        body->SetActive(enabled);
        if (enabled)
        {
            body->SetAwake(true);
            // An object without user data has no game object to follow (it was made at the origin).
            if (world->m_GetWorldTransform && body->GetUserData())
            {
                qvTransform::Transform transform;
                // A disabled body is not simulated, and its game object may have moved meanwhile,
                // so the position and angle are read anew. The scale is not applied again: the
                // placed shapes keep the size they got at creation.
                world->m_GetWorldTransform(body->GetUserData(), transform);
                float scale = world->m_Context->m_Scale;
                body->SetTransform(b2Vec2(transform.m_Translation.x * scale, transform.m_Translation.y * scale),
                                   AngleFromQuat(transform.m_Rotation));
            }
        }
        else
        {
            // Asleep, at rest, without pending force or torque.
            body->SetAwake(false);
        }
    }

    bool IsEnabled2D(HCollisionObject2D collision_object)
    {
        return ToBody(collision_object)->IsActive();
    }

    qvVMath::Vector3 GetLinearVelocity2D(HContext2D context, HCollisionObject2D collision_object)
    {
        const b2Vec2& v = ToBody(collision_object)->GetLinearVelocity();
        return qvVMath::Vector3(v.x * context->m_InvScale, v.y * context->m_InvScale, 0.0f);
    }

    void SetLinearVelocity2D(HContext2D context, HCollisionObject2D collision_object, const qvVMath::Vector3& velocity)
    {
        // A velocity that is not finite is dropped and the body keeps the one it had.
        if (!CheckFinite("SetLinearVelocity2D", "velocity", velocity))
            return;
        // The engine ignores static bodies and wakes a body only for a velocity that is not zero.
        ToBody(collision_object)->SetLinearVelocity(b2Vec2(velocity.x * context->m_Scale, velocity.y * context->m_Scale));
    }

    qvVMath::Vector3 GetAngularVelocity2D(HContext2D context, HCollisionObject2D collision_object)
    {
        (void)context;
        // Rotation in 2D is about the z axis alone. The value is in radians per second and holds
        // no length, so the context's scale plays no part.
        return qvVMath::Vector3(0.0f, 0.0f, ToBody(collision_object)->GetAngularVelocity());
    }

    void SetAngularVelocity2D(HContext2D context, HCollisionObject2D collision_object, const qvVMath::Vector3& velocity)
    {
        (void)context;
        if (!CheckFinite("SetAngularVelocity2D", "velocity", velocity))
            return;
        // Only z is used, though x and y must be finite too for the call to be accepted.
        ToBody(collision_object)->SetAngularVelocity(velocity.z);
    }

    float GetLinearDamping2D(HCollisionObject2D collision_object)
    {
        return ToBody(collision_object)->GetLinearDamping();
    }

    void SetLinearDamping2D(HCollisionObject2D collision_object, float linear_damping)
    {
        if (!CheckFinite("SetLinearDamping2D", "damping", linear_damping))
            return;
        ToBody(collision_object)->SetLinearDamping(linear_damping);
    }

    float GetAngularDamping2D(HCollisionObject2D collision_object)
    {
        return ToBody(collision_object)->GetAngularDamping();
    }

    void SetAngularDamping2D(HCollisionObject2D collision_object, float angular_damping)
    {
        if (!CheckFinite("SetAngularDamping2D", "damping", angular_damping))
            return;
        ToBody(collision_object)->SetAngularDamping(angular_damping);
    }

    float GetMass2D(HCollisionObject2D collision_object)
    {
        // The sum over the fixtures, so a dynamic object made of two solid shapes with m_Mass 10
        // returns 20. Static and kinematic bodies have mass 0 in the engine.
        return ToBody(collision_object)->GetMass();
    }

    bool IsBullet2D(HCollisionObject2D collision_object)
    {
        return ToBody(collision_object)->IsBullet();
    }

    void SetBullet2D(HCollisionObject2D collision_object, bool value)
    {
        ToBody(collision_object)->SetBullet(value);
    }

    // Speaks for the first shape only, which is shape 0 as the fixture list is in the order given
    // at creation. Shapes whose filters were changed one by one may differ from it.
    uint16_t GetGroup2D(HCollisionObject2D collision_object)
    {
        return FirstGroup(ToBody(collision_object)->GetFixtureList());
    }

    bool GetMaskBit2D(HCollisionObject2D collision_object, uint16_t group_bit)
    {
        b2Fixture* fixture = ToBody(collision_object)->GetFixtureList();
        if (!fixture || fixture->GetShape()->GetType() == b2Shape::e_grid)
            return false;
        // With several bits in group_bit one match is enough: a mask of 6 answers true for 4 and
        // for 5, but false for 1.
        return (fixture->GetFilterData(0).maskBits & group_bit) != 0;
    }

    void SetGroup2D(HWorld2D world, HCollisionObject2D collision_object, uint16_t group)
    {
        (void)world;
        // Replaces the whole group of each shape that is not a grid, while the masks stay as they
        // are.
        ChangeFirstFilters(ToBody(collision_object), [group](b2Filter* filter) { filter->categoryBits = group; });
    }

    void SetMaskBit2D(HWorld2D world, HCollisionObject2D collision_object, uint16_t group_bit, bool value)
    {
        (void)world;
        ChangeFirstFilters(ToBody(collision_object), [group_bit, value](b2Filter* filter) {
            // Setting adds the bit and clearing removes it, with the other bits kept: clearing 2
            // from a mask of 7 leaves 5. The complement is computed as an int, hence the cast back
            // to 16 bits.
            if (value)
                filter->maskBits |= group_bit;
            else
                filter->maskBits &= (uint16_t)~group_bit;
        });
    }

    // Changes one child of one shape, and is the way to reach the cells of a grid, which
    // SetGroup2D and SetMaskBit2D skip. Both indices must name an existing shape and child.
    void SetCollisionObjectFilter(HCollisionObject2D collision_object, uint32_t shape_index, uint32_t child_index,
                                  uint16_t group, uint16_t mask)
    {
        b2Fixture* fixture = GetFixture(ToBody(collision_object), shape_index);
        b2Filter filter = fixture->GetFilterData((int32)child_index);
        filter.categoryBits = group;
        filter.maskBits = mask;
        fixture->SetFilterData(filter, (int32)child_index);
    }

    void ApplyForce2D(HContext2D context, HCollisionObject2D collision_object, const qvVMath::Vector3& force,
                      const qvVMath::Point3& position)
    {
        if (!CheckFinite("ApplyForce2D", "force", force) || !CheckFinite("ApplyForce2D", "position", position))
            return;
        // The engine wakes dynamic bodies and leaves the others alone.
        float scale = context->m_Scale;
        // The position is a point in the world, not an offset from the body. A force whose line
        // misses the centre of mass also turns the body.
        ToBody(collision_object)->ApplyForce(b2Vec2(force.x * scale, force.y * scale),
                                             b2Vec2(position.x * scale, position.y * scale));
    }

    void Wakeup2D(HCollisionObject2D collision_object)
    {
        ToBody(collision_object)->SetAwake(true);
    }

    // Negates x in the body's local space, so the object is mirrored left to right as seen before
    // its rotation.
    void FlipH2D(HCollisionObject2D collision_object)
    {
        Flip(ToBody(collision_object), -1.0f, 1.0f);
    }

    void FlipV2D(HCollisionObject2D collision_object)
    {
        Flip(ToBody(collision_object), 1.0f, -1.0f);
    }

    qvVMath::Point3 GetWorldPosition2D(HContext2D context, HCollisionObject2D collision_object)
    {
        const b2Vec2& p = ToBody(collision_object)->GetPosition();
        return qvVMath::Point3(p.x * context->m_InvScale, p.y * context->m_InvScale, 0.0f);
    }

    qvVMath::Vector3 GetTotalForce2D(HContext2D context, HCollisionObject2D collision_object)
    {
        // Reads the engine's accumulator directly: the forces applied since it was last cleared,
        // not those from contacts or joints.
        const b2Vec2& f = ToBody(collision_object)->m_force;
        return qvVMath::Vector3(f.x * context->m_InvScale, f.y * context->m_InvScale, 0.0f);
    }

    qvVMath::Quat GetWorldRotation2D(HContext2D context, HCollisionObject2D collision_object)
    {
        (void)context;
        return QuatFromAngle(ToBody(collision_object)->GetAngle());
    }

    // Writes the placed copies, not the templates the object was created from; they stay owned by
    // the object and become invalid when it is deleted. The order is that of creation. At most
    // buffer_size are written, and the count returned is the number written, so a full buffer does
    // not tell whether there were more.
    uint32_t GetCollisionShapes2D(HCollisionObject2D collision_object, HCollisionShape2D* out_buffer,
                                  uint32_t buffer_size)
    {
        uint32_t count = 0;
        for (b2Fixture* fixture = ToBody(collision_object)->GetFixtureList(); fixture && count < buffer_size;
             fixture = fixture->GetNext())
            out_buffer[count++] = fixture->GetShape();
        return count;
    }

    void SetLockedRotation2D(HCollisionObject2D collision_object, bool locked_rotation)
    {
        b2Body* body = ToBody(collision_object);
        if (locked_rotation)
            body->m_flags |= b2Body::e_fixedRotationFlag;
        else
            body->m_flags &= ~b2Body::e_fixedRotationFlag;
        // The engine reads the flag when it computes the rotational inertia, so the flag has to be
        // set first. When locked, the inverse inertia becomes 0 and no contact or torque can turn
        // the body.
        body->ResetMassData();
        // A spin left from before would go on, because with no inverse inertia collisions could
        // not stop it. Static bodies do not spin and are passed over.
        if (locked_rotation && body->GetType() != b2_staticBody)
            body->m_angularVelocity = 0.0f;
    }
}
