/*
 * Joins a physics world to plain test objects through callbacks. A world built from TransformWorld
 * or CountingNullWorld hands each object's user data back as a GameObject pointer, so its reads
 * come from m_Transform and its writes land there. Step reports take another path:
 * Recorder::Context builds a step context whose static callbacks cast their user pointer back to
 * the Recorder and append to its vectors. Game objects and recorders are passed as raw pointers,
 * so they must outlive the steps that use them.
 */
#ifndef PHYSICS_TEST_UTIL_H
#define PHYSICS_TEST_UTIL_H

// What the layer's suites share: game objects whose transforms the worlds read and write, and a
// recorder of every report a step makes, in order.

#include <stdint.h>

#include <string>
#include <vector>

#include <physics/physics.h>

namespace physicstest
{
    // A collision object's game object: the transform the world reads, and what it writes back (which
    // the game object then takes, as the game systems do).
    struct GameObject
    {
        GameObject() : m_SetCount(0) {}
        explicit GameObject(float x, float y, float z = 0.0f) : m_SetCount(0)
        {
            m_Transform.m_Translation = qvVMath::Vector3(x, y, z);
        }

        qvTransform::Transform m_Transform;
        // The last pose written by the world. The constructors do not set these two fields, so
        // read them only once m_SetCount is above zero.
        qvVMath::Point3 m_Position;
        qvVMath::Quat m_Rotation;
        uint32_t m_SetCount;
    };

    // The cast is unchecked, so user_data must point to a GameObject. The whole transform is
    // copied, which is how a scale set by a test reaches the world.
    inline void GetWorldTransform(void* user_data, qvTransform::Transform& transform)
    {
        transform = ((GameObject*)user_data)->m_Transform;
    }

    inline void SetWorldTransform(void* user_data, const qvVMath::Point3& position, const qvVMath::Quat& rotation)
    {
        GameObject* object = (GameObject*)user_data;
        object->m_Position = position;
        object->m_Rotation = rotation;
        // Only translation and rotation are replaced; the scale stays as the test set it.
        object->m_Transform.m_Translation = qvVMath::Vector3(position);
        object->m_Transform.m_Rotation = rotation;
        ++object->m_SetCount;
    }

    // Transform callbacks that count the calls made without user data (a game system's callback
    // would read its component through it) and otherwise act as the two above.
    inline uint32_t& NullTransformCalls()
    {
        // A local static of an inline function is one counter for the whole program, shared by
        // every world and source file.
        static uint32_t calls = 0;
        return calls;
    }

    inline void GetWorldTransformCountingNull(void* user_data, qvTransform::Transform& transform)
    {
        if (!user_data)
        {
            ++NullTransformCalls();
            // The caller still gets a defined transform, the default one, when there is no object
            // to read.
            transform = qvTransform::Transform();
            return;
        }
        GetWorldTransform(user_data, transform);
    }

    // Writes without user data are counted and dropped. Reads use the same counter, so it holds
    // the sum of both.
    inline void SetWorldTransformCountingNull(void* user_data, const qvVMath::Point3& position,
                                              const qvVMath::Quat& rotation)
    {
        if (!user_data)
        {
            ++NullTransformCalls();
            return;
        }
        SetWorldTransform(user_data, position, rotation);
    }

    inline qvPhysics::NewWorldParams CountingNullWorld()
    {
        qvPhysics::NewWorldParams params;
        params.m_GetWorldTransformCallback = GetWorldTransformCountingNull;
        params.m_SetWorldTransformCallback = SetWorldTransformCountingNull;
        // Each call restarts the shared count, so read it before making params for another world.
        NullTransformCalls() = 0;
        return params;
    }

    // For worlds whose objects all carry a GameObject, since these callbacks use the pointer
    // without a null test.
    inline qvPhysics::NewWorldParams TransformWorld()
    {
        qvPhysics::NewWorldParams params;
        params.m_GetWorldTransformCallback = GetWorldTransform;
        params.m_SetWorldTransformCallback = SetWorldTransform;
        return params;
    }

    // OnCollision fills this by position, so the order of the fields must stay a, group_a, b,
    // group_b.
    struct Collision
    {
        void* m_UserDataA;
        uint16_t m_GroupA;
        void* m_UserDataB;
        uint16_t m_GroupB;
    };

    struct RayAnswer
    {
        qvPhysics::RayCastResponse m_Response;
        qvPhysics::RayCastRequest m_Request;
    };

    // Every report of the steps it is handed to, with the kinds in order ("collision", "contact",
    // "ray", "enter", "exit").
    struct Recorder
    {
        Recorder() : m_CollisionResult(true), m_ContactResult(true) {}

        // The callbacks are static and find their recorder through the user pointer that Context
        // sets to this.
        static bool OnCollision(void* a, uint16_t group_a, void* b, uint16_t group_b, void* user)
        {
            Recorder* r = (Recorder*)user;
            r->m_Order.push_back("collision");
            r->m_Collisions.push_back(Collision{a, group_a, b, group_b});
            return r->m_CollisionResult;
        }
        static bool OnContact(const qvPhysics::ContactPoint& point, void* user)
        {
            Recorder* r = (Recorder*)user;
            r->m_Order.push_back("contact");
            r->m_Contacts.push_back(point);
            return r->m_ContactResult;
        }
        static void OnRay(const qvPhysics::RayCastResponse& response, const qvPhysics::RayCastRequest& request,
                          void* user)
        {
            Recorder* r = (Recorder*)user;
            r->m_Order.push_back("ray");
            r->m_Rays.push_back(RayAnswer{response, request});
        }
        static void OnEnter(const qvPhysics::TriggerEnter& enter, void* user)
        {
            Recorder* r = (Recorder*)user;
            r->m_Order.push_back("enter");
            r->m_Enters.push_back(enter);
        }
        static void OnExit(const qvPhysics::TriggerExit& exit, void* user)
        {
            Recorder* r = (Recorder*)user;
            r->m_Order.push_back("exit");
            r->m_Exits.push_back(exit);
        }

        // A step context with every callback set.
        qvPhysics::StepWorldContext Context(float dt = 1.0f / 60.0f)
        {
            qvPhysics::StepWorldContext context;
            context.m_DT = dt;
            context.m_CollisionCallback = OnCollision;
            context.m_CollisionUserData = this;
            context.m_ContactPointCallback = OnContact;
            context.m_ContactPointUserData = this;
            context.m_RayCastCallback = OnRay;
            context.m_RayCastUserData = this;
            context.m_TriggerEnteredCallback = OnEnter;
            context.m_TriggerEnteredUserData = this;
            context.m_TriggerExitedCallback = OnExit;
            context.m_TriggerExitedUserData = this;
            return context;
        }

        // Empties the reports between steps but keeps the two callback answers.
        void Clear()
        {
            m_Order.clear();
            m_Collisions.clear();
            m_Contacts.clear();
            m_Rays.clear();
            m_Enters.clear();
            m_Exits.clear();
        }

        // m_Order with runs of one kind folded into one entry.
        std::vector<std::string> Kinds() const
        {
            std::vector<std::string> kinds;
            // Only neighbours fold: contact, contact, ray, contact gives contact, ray, contact.
            for (const std::string& kind : m_Order)
                if (kinds.empty() || kinds.back() != kind)
                    kinds.push_back(kind);
            return kinds;
        }

        // What OnCollision and OnContact return to the world; a test may set them to false.
        bool m_CollisionResult;
        bool m_ContactResult;
        // One entry per callback, keeping the order between kinds that the separate vectors lose.
        std::vector<std::string> m_Order;
        std::vector<Collision> m_Collisions;
        std::vector<qvPhysics::ContactPoint> m_Contacts;
        std::vector<RayAnswer> m_Rays;
        std::vector<qvPhysics::TriggerEnter> m_Enters;
        std::vector<qvPhysics::TriggerExit> m_Exits;
    };

    inline qvPhysics::RayCastRequest Ray(float x0, float y0, float z0, float x1, float y1, float z1)
    {
        qvPhysics::RayCastRequest request;
        request.m_From = qvVMath::Point3(x0, y0, z0);
        request.m_To = qvVMath::Point3(x1, y1, z1);
        return request;
    }
}

#endif
