// 2D joints: five kinds, each one of the engine's joint types, with their settings in game units
// through one parameter record. Joints belong to the engine world and die with either body.

#include <qvsdk/qvlib/log.h>

#include "../shared/physics_common.h"
#include "physics_2d.h"

namespace qvPhysics
{
    namespace
    {
        // The cast to unsigned lets one comparison reject both ends: a value of -1 becomes
        // 4294967295 and fails just as a value equal to JOINT_TYPE_COUNT does. The callers run
        // this first, since the type decides which part of the parameter record is read.
        bool IsTypeValid(JointType type)
        {
            return (uint32_t)type < JOINT_TYPE_COUNT;
        }

        // Every setting of the type the record carries is finite (the settings come from scripts; the
        // engine would carry a NaN into every body the joint touches).
        bool AreParamsFinite(JointType type, const ConnectJointParams& params)
        {
            // Only the part of the record that belongs to the type is looked at, so a NaN left in
            // the settings of another kind does not reject the joint.
            switch (type)
            {
            case JOINT_TYPE_SPRING:
            {
                const auto& p = params.m_SpringJointParams;
                return IsFinite(p.length) && IsFinite(p.frequency) && IsFinite(p.damping);
            }
            case JOINT_TYPE_FIXED:
                return IsFinite(params.m_FixedJointParams.max_length);
            case JOINT_TYPE_HINGE:
            {
                const auto& p = params.m_HingeJointParams;
                // The measured joint_angle and joint_speed are left out: they are filled by
                // GetJointParams2D and are not passed to the engine.
                return IsFinite(p.reference_angle) && IsFinite(p.lower_angle) && IsFinite(p.upper_angle) &&
                       IsFinite(p.max_motor_torque) && IsFinite(p.motor_speed);
            }
            case JOINT_TYPE_SLIDER:
            {
                const auto& p = params.m_SliderJointParams;
                // The axis has three components in the record but only x and y reach the engine,
                // so the third is not tested.
                return IsFinite(p.local_axis_a[0]) && IsFinite(p.local_axis_a[1]) && IsFinite(p.reference_angle) &&
                       IsFinite(p.lower_translation) && IsFinite(p.upper_translation) && IsFinite(p.max_motor_force) &&
                       IsFinite(p.motor_speed);
            }
            case JOINT_TYPE_WELD:
            {
                const auto& p = params.m_WeldJointParams;
                return IsFinite(p.reference_angle) && IsFinite(p.frequency) && IsFinite(p.damping);
            }
            // A type without a case above counts as not finite, which makes CheckParams refuse it.
            default:
                return false;
            }
        }

        // What every kind's definition starts with.
        struct JointCommon
        {
            b2Body* m_BodyA;
            b2Body* m_BodyB;
            // The anchors are local to their own body and already in engine units by the time they
            // are stored here.
            b2Vec2 m_LocalAnchorA;
            b2Vec2 m_LocalAnchorB;
            bool m_CollideConnected;
        };

        // A template because the engine's base definition holds the bodies and the collide flag
        // but not the local anchors, which each joint definition declares for itself. The caller
        // fills the fields special to its kind first. The engine copies what it needs from the
        // definition, so a definition on the caller's stack is enough, and the joint returned is
        // owned by the world.
        template <typename DEF>
        b2Joint* Create(b2World* world, DEF* def, const JointCommon& common)
        {
            def->bodyA = common.m_BodyA;
            def->bodyB = common.m_BodyB;
            def->collideConnected = common.m_CollideConnected;
            def->localAnchorA = common.m_LocalAnchorA;
            def->localAnchorB = common.m_LocalAnchorB;
            return world->CreateJoint(def);
        }

        // The function name is passed in so that the log tells whether creating or changing the
        // joint failed. The type must have passed IsTypeValid.
        bool CheckParams(const char* function, JointType type, const ConnectJointParams& params)
        {
            if (AreParamsFinite(type, params))
                return true;
            qvLogError("%s: the settings of the joint of type %u are not finite.", function, (uint32_t)type);
            return false;
        }
    }

    // Returns 0 for a bad type, for an object joined to itself and for settings or anchors that
    // are not finite. All of these are checked before the engine is called, so a refused joint
    // leaves the world unchanged.
    HJoint CreateJoint2D(HWorld2D world, HCollisionObject2D object_a, const qvVMath::Point3& anchor_a,
                         HCollisionObject2D object_b, const qvVMath::Point3& anchor_b, JointType type,
                         const ConnectJointParams& params)
    {
        if (!IsTypeValid(type))
            return 0;
        // The engine asserts that the two bodies differ, so the case is caught here and reported
        // as an ordinary error.
        if (object_a == object_b)
        {
            qvLogError("A joint can not connect a collision object to itself.");
            return 0;
        }
        if (!CheckParams("CreateJoint2D", type, params) || !CheckFinite("CreateJoint2D", "anchor", anchor_a) ||
            !CheckFinite("CreateJoint2D", "anchor", anchor_b))
            return 0;

        // Lengths given in game units are multiplied by the context's scale. With a scale of 0.1
        // an anchor at (50, 20) becomes (5, 2) in the engine. The z of an anchor is dropped.
        float scale = world->m_Context->m_Scale;
        JointCommon common;
        common.m_BodyA = ToBody(object_a);
        common.m_BodyB = ToBody(object_b);
        common.m_LocalAnchorA.Set(anchor_a.x * scale, anchor_a.y * scale);
        common.m_LocalAnchorB.Set(anchor_b.x * scale, anchor_b.y * scale);
        common.m_CollideConnected = params.collide_connected;

        b2Joint* joint = 0;
        switch (type)
        {
        case JOINT_TYPE_SPRING:
        {
            // The length is a distance and is scaled. The frequency in hertz and the damping ratio
            // hold no length, so they pass through unchanged.
            const auto& p = params.m_SpringJointParams;
            b2DistanceJointDef def;
            def.length = p.length * scale;
            def.frequencyHz = p.frequency;
            def.dampingRatio = p.damping;
            joint = Create(&world->m_World, &def, common);
            break;
        }
        case JOINT_TYPE_FIXED:
        {
            // A rope joint limits only the greatest distance between the anchors; the bodies may
            // come closer freely.
            b2RopeJointDef def;
            def.maxLength = params.m_FixedJointParams.max_length * scale;
            joint = Create(&world->m_World, &def, common);
            break;
        }
        case JOINT_TYPE_HINGE:
        {
            // Angles are in radians and the motor speed in radians per second, so neither depends
            // on the scale.
            const auto& p = params.m_HingeJointParams;
            b2RevoluteJointDef def;
            def.referenceAngle = p.reference_angle;
            def.enableLimit = p.enable_limit;
            def.lowerAngle = p.lower_angle;
            def.upperAngle = p.upper_angle;
            def.enableMotor = p.enable_motor;
            def.motorSpeed = p.motor_speed;
            def.maxMotorTorque = p.max_motor_torque * scale;
            joint = Create(&world->m_World, &def, common);
            break;
        }
        case JOINT_TYPE_SLIDER:
        {
            const auto& p = params.m_SliderJointParams;
            b2PrismaticJointDef def;
            // The engine normalises it.
            def.localAxisA.Set(p.local_axis_a[0], p.local_axis_a[1]);
            // The reference angle is an angle and stays as it is, while the two translation limits
            // below are distances along the axis and are scaled.
            def.referenceAngle = p.reference_angle;
            def.enableLimit = p.enable_limit;
            def.lowerTranslation = p.lower_translation * scale;
            def.upperTranslation = p.upper_translation * scale;
            def.enableMotor = p.enable_motor;
            def.maxMotorForce = p.max_motor_force * scale;
            def.motorSpeed = p.motor_speed;
            joint = Create(&world->m_World, &def, common);
            break;
        }
        case JOINT_TYPE_WELD:
        {
            // A frequency of 0 makes the weld rigid in rotation; a higher one turns it into an
            // angular spring with the given damping ratio.
            const auto& p = params.m_WeldJointParams;
            b2WeldJointDef def;
            def.referenceAngle = p.reference_angle;
            def.frequencyHz = p.frequency;
            def.dampingRatio = p.damping;
            joint = Create(&world->m_World, &def, common);
            break;
        }
        default:
            break;
        }
        // The handle is the engine joint's own pointer, which the other functions here cast back.
        return joint;
    }

    // The engine destroys a joint together with either of its bodies, so a handle must not be
    // passed here once one of the two objects has been deleted. Destroying the joint wakes both
    // bodies.
    void DeleteJoint2D(HWorld2D world, HJoint _joint)
    {
        QV_ASSERT(_joint);
        world->m_World.DestroyJoint((b2Joint*)_joint);
    }

    // The type must be the one the joint was created with: it picks the class the pointer is cast
    // to, and nothing compares it with the joint itself. Besides collide_connected only that
    // type's part of the record is written; the rest keeps the caller's values.
    bool GetJointParams2D(HWorld2D world, HJoint joint, JointType type, ConnectJointParams& params)
    {
        if (!IsTypeValid(type))
            return false;
        // The inverse of the factor used at creation, so a length comes back as it was given,
        // apart from rounding.
        float inv_scale = world->m_Context->m_InvScale;
        b2Joint* engine_joint = (b2Joint*)joint;
        params.collide_connected = engine_joint->GetCollideConnected();
        switch (type)
        {
        case JOINT_TYPE_SPRING:
        {
            b2DistanceJoint* spring = (b2DistanceJoint*)engine_joint;
            auto& p = params.m_SpringJointParams;
            p.length = spring->GetLength() * inv_scale;
            p.frequency = spring->GetFrequency();
            p.damping = spring->GetDampingRatio();
            break;
        }
        case JOINT_TYPE_FIXED:
            params.m_FixedJointParams.max_length = ((b2RopeJoint*)engine_joint)->GetMaxLength() * inv_scale;
            break;
        case JOINT_TYPE_HINGE:
        {
            // Along with the settings this reads the current angle and speed of the hinge, which
            // are results of the simulation; SetJointParams2D ignores them.
            b2RevoluteJoint* hinge = (b2RevoluteJoint*)engine_joint;
            auto& p = params.m_HingeJointParams;
            p.reference_angle = hinge->GetReferenceAngle();
            p.lower_angle = hinge->GetLowerLimit();
            p.upper_angle = hinge->GetUpperLimit();
            p.max_motor_torque = hinge->GetMaxMotorTorque() * inv_scale;
            p.motor_speed = hinge->GetMotorSpeed();
            p.enable_limit = hinge->IsLimitEnabled();
            p.enable_motor = hinge->IsMotorEnabled();
            p.joint_angle = hinge->GetJointAngle();
            p.joint_speed = hinge->GetJointSpeed();
            break;
        }
        case JOINT_TYPE_SLIDER:
        {
            b2PrismaticJoint* slider = (b2PrismaticJoint*)engine_joint;
            auto& p = params.m_SliderJointParams;
            // This is the axis after the engine has normalised it, so an axis created as (3, 4)
            // reads back as (0.6, 0.8).
            const b2Vec2& axis = slider->GetLocalAxisA();
            p.local_axis_a[0] = axis.x;
            p.local_axis_a[1] = axis.y;
            p.local_axis_a[2] = 0.0f;
            p.reference_angle = slider->GetReferenceAngle();
            p.enable_limit = slider->IsLimitEnabled();
            p.lower_translation = slider->GetLowerLimit() * inv_scale;
            p.upper_translation = slider->GetUpperLimit() * inv_scale;
            p.enable_motor = slider->IsMotorEnabled();
            p.max_motor_force = slider->GetMaxMotorForce() * inv_scale;
            p.motor_speed = slider->GetMotorSpeed();
            // The signed distance travelled along the axis, measured now and not a setting.
            p.joint_translation = slider->GetJointTranslation() * inv_scale;
            p.joint_speed = slider->GetJointSpeed();
            break;
        }
        case JOINT_TYPE_WELD:
        {
            b2WeldJoint* weld = (b2WeldJoint*)engine_joint;
            auto& p = params.m_WeldJointParams;
            p.reference_angle = weld->GetReferenceAngle();
            p.frequency = weld->GetFrequency();
            p.damping = weld->GetDampingRatio();
            break;
        }
        default:
            break;
        }
        return true;
    }

    // As in GetJointParams2D, the type must match the joint. Each check comes before the first
    // setter of its kind, so a call that returns false has changed nothing. collide_connected is
    // not read: it keeps the value from creation.
    bool SetJointParams2D(HWorld2D world, HJoint joint, JointType type, const ConnectJointParams& params)
    {
        if (!IsTypeValid(type))
            return false;
        // This has to come before the limit comparisons below, because a comparison with NaN is
        // false and would let inverted or meaningless limits through.
        if (!CheckParams("SetJointParams2D", type, params))
            return false;
        float scale = world->m_Context->m_Scale;
        b2Joint* engine_joint = (b2Joint*)joint;
        switch (type)
        {
        case JOINT_TYPE_SPRING:
        {
            b2DistanceJoint* spring = (b2DistanceJoint*)engine_joint;
            const auto& p = params.m_SpringJointParams;
            spring->SetLength(p.length * scale);
            spring->SetFrequency(p.frequency);
            spring->SetDampingRatio(p.damping);
            break;
        }
        case JOINT_TYPE_FIXED:
            ((b2RopeJoint*)engine_joint)->m_maxLength = params.m_FixedJointParams.max_length * scale;
            break;
        case JOINT_TYPE_HINGE:
        {
            // The reference angle is not applied here; the hinge keeps the one it was created
            // with.
            const auto& p = params.m_HingeJointParams;
            // The engine asserts on inverted limits; scripts may pass anything.
            if (p.lower_angle > p.upper_angle)
            {
                qvLogError("SetJointParams2D: the hinge's lower angle %f is above its upper angle %f.", p.lower_angle,
                           p.upper_angle);
                return false;
            }
            b2RevoluteJoint* hinge = (b2RevoluteJoint*)engine_joint;
            hinge->SetLimits(p.lower_angle, p.upper_angle);
            hinge->SetMaxMotorTorque(p.max_motor_torque * scale);
            hinge->SetMotorSpeed(p.motor_speed);
            hinge->EnableLimit(p.enable_limit);
            hinge->EnableMotor(p.enable_motor);
            break;
        }
        case JOINT_TYPE_SLIDER:
        {
            const auto& p = params.m_SliderJointParams;
            // Equal limits pass and hold the slider at that one translation while the limit is
            // enabled.
            if (p.lower_translation > p.upper_translation)
            {
                qvLogError("SetJointParams2D: the slider's lower translation %f is above its upper translation %f.",
                           p.lower_translation, p.upper_translation);
                return false;
            }
            b2PrismaticJoint* slider = (b2PrismaticJoint*)engine_joint;
            slider->EnableLimit(p.enable_limit);
            slider->SetLimits(p.lower_translation * scale, p.upper_translation * scale);
            slider->EnableMotor(p.enable_motor);
            slider->SetMaxMotorForce(p.max_motor_force * scale);
            slider->SetMotorSpeed(p.motor_speed);
            break;
        }
        case JOINT_TYPE_WELD:
        {
            // Only the softness of the weld can be changed; its reference angle stays as created.
            b2WeldJoint* weld = (b2WeldJoint*)engine_joint;
            weld->SetFrequency(params.m_WeldJointParams.frequency);
            weld->SetDampingRatio(params.m_WeldJointParams.damping);
            break;
        }
        default:
            break;
        }
        return true;
    }

    // The engine stores the impulse of the last step and multiplies it by inv_dt, one over the
    // step's length, to get a force. For steps of 1/60 s inv_dt is 60, and an impulse of 0.5 gives
    // a force of 30 before it is brought to game units.
    bool GetJointReactionForce2D(HWorld2D world, HJoint joint, qvVMath::Vector3& force, float inv_dt)
    {
        b2Vec2 f = ((b2Joint*)joint)->GetReactionForce(inv_dt);
        float inv_scale = world->m_Context->m_InvScale;
        force = qvVMath::Vector3(f.x * inv_scale, f.y * inv_scale, 0.0f);
        return true;
    }

    // Needs the same inv_dt as GetJointReactionForce2D, for the same reason: the engine holds an
    // angular impulse, not a torque.
    bool GetJointReactionTorque2D(HWorld2D world, HJoint joint, float& torque, float inv_dt)
    {
        torque = ((b2Joint*)joint)->GetReactionTorque(inv_dt) * world->m_Context->m_InvScale;
        return true;
    }
}
