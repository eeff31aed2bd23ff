// 3D collision object properties: motion, damping, mass, forces and waking. Everything lives in the
// Bullet object; triggers have no motion.

#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_3d.h"

namespace qvPhysics
{
    namespace
    {
        // Null for a trigger, whose btGhostObject is no rigid body; the getters here then return
        // zero and the setters do nothing.
        btRigidBody* Rigid(HCollisionObject3D collision_object)
        {
            return btRigidBody::upcast(collision_object->m_Object);
        }

        // A rigid body that is neither static nor kinematic, or null.
        btRigidBody* Moving(HCollisionObject3D collision_object)
        {
            btRigidBody* body = Rigid(collision_object);
            return body && !body->isStaticOrKinematicObject() ? body : 0;
        }
    }

    // Bullet holds the velocity in physics units per second; the inverse scale brings it back.
    // With a scale of 0.02, a stored 0.2 reads as 10.
    qvVMath::Vector3 GetLinearVelocity3D(HContext3D context, HCollisionObject3D collision_object)
    {
        btRigidBody* body = Rigid(collision_object);
        return body ? ToVector(body->getLinearVelocity(), context->m_InvScale) : qvVMath::Vector3();
    }

    // Does not activate the body, unlike ApplyForce3D: a sleeping one needs Wakeup3D as well
    // before it moves.
    void SetLinearVelocity3D(HContext3D context, HCollisionObject3D collision_object, const qvVMath::Vector3& velocity)
    {
        btRigidBody* body = Rigid(collision_object);
        if (body && CheckFinite("SetLinearVelocity3D", "velocity", velocity))
            body->setLinearVelocity(ToBullet(velocity, context->m_Scale));
    }

    qvVMath::Vector3 GetAngularVelocity3D(HContext3D context, HCollisionObject3D collision_object)
    {
        (void)context;
        btRigidBody* body = Rigid(collision_object);
        // Radians per second hold no length, so the factor is 1 and the context goes unused.
        return body ? ToVector(body->getAngularVelocity(), 1.0f) : qvVMath::Vector3();
    }

    void SetAngularVelocity3D(HContext3D context, HCollisionObject3D collision_object, const qvVMath::Vector3& velocity)
    {
        (void)context;
        btRigidBody* body = Rigid(collision_object);
        if (body && CheckFinite("SetAngularVelocity3D", "velocity", velocity))
            body->setAngularVelocity(ToBullet(velocity, 1.0f));
    }

    float GetLinearDamping3D(HCollisionObject3D collision_object)
    {
        btRigidBody* body = Rigid(collision_object);
        return body ? body->getLinearDamping() : 0.0f;
    }

    void SetLinearDamping3D(HCollisionObject3D collision_object, float linear_damping)
    {
        btRigidBody* body = Rigid(collision_object);
        // Bullet sets both dampings in one call, so the angular one is read back and passed along
        // unchanged. Bullet clamps each to 0..1.
        if (body && CheckFinite("SetLinearDamping3D", "damping", linear_damping))
            body->setDamping(linear_damping, body->getAngularDamping());
    }

    float GetAngularDamping3D(HCollisionObject3D collision_object)
    {
        btRigidBody* body = Rigid(collision_object);
        return body ? body->getAngularDamping() : 0.0f;
    }

    void SetAngularDamping3D(HCollisionObject3D collision_object, float angular_damping)
    {
        btRigidBody* body = Rigid(collision_object);
        if (body && CheckFinite("SetAngularDamping3D", "damping", angular_damping))
            body->setDamping(body->getLinearDamping(), angular_damping);
    }

    // Static and kinematic bodies and triggers give 0. Bullet stores the inverse mass, so a stored
    // 0.25 reads as 4.
    float GetMass3D(HCollisionObject3D collision_object)
    {
        btRigidBody* body = Moving(collision_object);
        if (!body)
            return 0.0f;
        // Bullet flags a body of zero mass as static, which Moving has already filtered out; a
        // zero here would make the division infinite.
        QV_ASSERT(body->getInvMass() != 0.0f);
        return 1.0f / body->getInvMass();
    }

    void ApplyForce3D(HContext3D context, HCollisionObject3D collision_object, const qvVMath::Vector3& force,
                      const qvVMath::Point3& position)
    {
        btRigidBody* body = Moving(collision_object);
        if (!body || !CheckFinite("ApplyForce3D", "force", force) || !CheckFinite("ApplyForce3D", "position", position))
            return;
        // A sleeping body is not integrated and applyForce does not wake it, so the force would
        // have no effect without this.
        body->activate();
        // Measured from the body's origin.
        btVector3 relative = ToBullet(position, context->m_Scale) - body->getWorldTransform().getOrigin();
        // The offset gives the torque: with a scale of 0.02, a position at x = 100 becomes 2, and
        // for a body at x = 1.5 the arm is 0.5. A force at the origin itself turns nothing.
        body->applyForce(ToBullet(force, context->m_Scale), relative);
    }

    // The sum gathered since the last step, as Bullet clears the forces at the end of
    // stepSimulation.
    qvVMath::Vector3 GetTotalForce3D(HContext3D context, HCollisionObject3D collision_object)
    {
        btRigidBody* body = Moving(collision_object);
        return body ? ToVector(body->getTotalForce(), context->m_InvScale) : qvVMath::Vector3();
    }

    void Wakeup3D(HCollisionObject3D collision_object)
    {
        // Without the force flag, Bullet leaves static and kinematic objects as they are, and
        // triggers too, since they carry the static flag.
        collision_object->m_Object->activate();
    }

    bool IsSleeping3D(HCollisionObject3D collision_object)
    {
        // An object in DISABLE_SIMULATION does not count as sleeping here, though IsResting in the
        // world step accepts both states.
        return collision_object->m_Object->getActivationState() == ISLAND_SLEEPING;
    }

    void SetLockedRotation3D(HCollisionObject3D collision_object, bool locked_rotation)
    {
        btRigidBody* body = Rigid(collision_object);
        if (!body)
            return;
        if (locked_rotation)
        {
            body->setAngularFactor(0.0f);
            // The zero factor only cancels later torque and impulses; spin the body already has
            // would carry on. Unlocking does not bring that spin back.
            body->setAngularVelocity(btVector3(0, 0, 0));
        }
        else
        {
            body->setAngularFactor(1.0f);
        }
    }

    void* GetCollisionObjectUserData3D(HCollisionObject3D collision_object)
    {
        return collision_object->m_Object->getUserPointer();
    }

    void SetCollisionObjectUserData3D(HCollisionObject3D collision_object, void* user_data)
    {
        // Callbacks of the step receive this pointer, and UpdateTriggers3D skips an object whose
        // pointer is null.
        collision_object->m_Object->setUserPointer(user_data);
    }

    // Returns the full shape count, even when the buffer holds fewer: five children and a buffer
    // of three write three and return 5. A size of 0 just asks for the count. The shapes may be
    // the object's own copies, which are freed with it.
    uint32_t GetCollisionShapes3D(HCollisionObject3D collision_object, HCollisionShape3D* out_buffer,
                                  uint32_t buffer_size)
    {
        btCollisionShape* shape = collision_object->m_Object->getCollisionShape();
        if (!shape->isCompound())
        {
            if (buffer_size > 0)
                out_buffer[0] = shape;
            return 1;
        }
        btCompoundShape* compound = (btCompoundShape*)shape;
        uint32_t count = (uint32_t)compound->getNumChildShapes();
        for (uint32_t i = 0; i < count && i < buffer_size; ++i)
            out_buffer[i] = compound->getChildShape((int)i);
        return count;
    }

    qvVMath::Point3 GetWorldPosition3D(HContext3D context, const btCollisionObject* object)
    {
        return ToPoint(object->getWorldTransform().getOrigin(), context->m_InvScale);
    }

    qvVMath::Quat GetWorldRotation3D(const btCollisionObject* object)
    {
        return ToQuat(object->getWorldTransform().getRotation());
    }

    qvVMath::Point3 GetWorldPosition3D(HContext3D context, HCollisionObject3D collision_object)
    {
        return GetWorldPosition3D(context, collision_object->m_Object);
    }

    qvVMath::Quat GetWorldRotation3D(HCollisionObject3D collision_object)
    {
        return GetWorldRotation3D(collision_object->m_Object);
    }
}
