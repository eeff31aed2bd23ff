// 2D ray casts: the queue answered by the step, synchronous casts into the caller's array, and the
// filters both share.

#include <gtest/gtest.h>

#include <math.h>

#include "world_2d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;
    using physicstest::Ray;

    // Counted in the captured log, so the text must match the logged warning exactly.
    const char* kZeroLength = "Ray had 0 length when ray casting, ignoring request.";

    // Rays take two ways through these tests. RequestRayCast2D puts a ray in the world's queue,
    // and the next Step answers it into m_Recorder.m_Rays; RayCast2D answers at once into an array
    // the test owns. Hits are recognised by the user data of the object, compared with that of the
    // boxes TwoBoxes has added.
    class RayCast2D : public physicstest::World2DTest
    {
    protected:
        // Two static boxes on the x axis at x = 5 (group 1) and x = 10 (group 2).
        void TwoBoxes(float scale = 1.0f)
        {
            // The world must exist before Add. The boxes have half extents of 1, so a ray from the
            // origin meets their faces at x = 4 and x = 9.
            Create(physicstest::Params2D(scale));
            m_Near = Add(COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 5, 0, 0.0f, 1);
            m_Far = Add(COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 10, 0, 0.0f, 2);
        }

        // Read from the Box2D body itself, so the expected value doesn't depend on the ray cast
        // code under test.
        void* UserData(qvPhysics::HCollisionObject2D object) { return Body(object)->GetUserData(); }

        // Both handles are 0 until TwoBoxes has run.
        qvPhysics::HCollisionObject2D m_Near = 0;
        qvPhysics::HCollisionObject2D m_Far = 0;
    };

    TEST_F(RayCast2D, queue_holds_the_limit_per_frame)
    {
        TwoBoxes();
        // One request more than the 64 that fit: the last is dropped with a single warning and the
        // earlier ones stay queued.
        for (int i = 0; i < 65; ++i)
            qvPhysics::RequestRayCast2D(m_World, Ray(0, 0, 0, 20, 0, 0));
        EXPECT_EQ(m_Log.Count("WARNING:PHYSICS: Ray cast query buffer is full (64), ignoring request."), 1u);
        Step(m_Recorder.Context());
        EXPECT_EQ(m_Recorder.m_Rays.size(), 64u);
        qvPhysics::RequestRayCast2D(m_World, Ray(0, 0, 0, 20, 0, 0));
        Step(m_Recorder.Context());
        // The recorder keeps its answers across steps, so 64 + 1 = 65 shows that the first step
        // freed the queue for new requests.
        EXPECT_EQ(m_Recorder.m_Rays.size(), 65u);
    }

    TEST_F(RayCast2D, zero_length_and_infinite_rays_are_refused)
    {
        TwoBoxes();
        qvArray<qvPhysics::RayCastResponse> results;
        // The first ray runs only along z, which a 2D cast doesn't count, so its length is 0 in
        // the plane. The other two have an infinite and a NaN coordinate.
        const qvPhysics::RayCastRequest refused[] = {Ray(1, 1, 0, 1, 1, 5), Ray(0, 0, 0, INFINITY, 0, 0),
                                                     Ray(NAN, 0, 0, 1, 0, 0)};
        for (const qvPhysics::RayCastRequest& request : refused)
        {
            qvPhysics::RequestRayCast2D(m_World, request);
            qvPhysics::RayCast2D(m_World, request, results);
        }
        Step(m_Recorder.Context());
        EXPECT_TRUE(m_Recorder.m_Rays.empty());
        EXPECT_EQ(results.Size(), 0u);
        // Each refused ray is tried both ways: one zero-length ray gives 2 warnings, and two rays
        // that are not finite give 4.
        EXPECT_EQ(m_Log.Count(kZeroLength), 2u);
        EXPECT_EQ(m_Log.Count("is not finite, ignoring request."), 4u);
    }

    TEST_F(RayCast2D, queued_rays_answer_each_request_from_a_miss)
    {
        TwoBoxes(0.5f);
        qvPhysics::RayCastRequest hit = Ray(0, 0, 0, 20, 0, 0);
        hit.m_UserId = 7;
        hit.m_ReturnAllResults = 1;
        qvPhysics::RequestRayCast2D(m_World, hit);
        // This ray passes at y = 5, above boxes that reach only y = 1. It is queued after the hit
        // so that anything left over from the hit would show in its answer.
        qvPhysics::RequestRayCast2D(m_World, Ray(0, 5, 0, 20, 5, 0));
        Step(m_Recorder.Context());
        ASSERT_EQ(m_Recorder.m_Rays.size(), 2u);

        // Queued casts find the closest hit whatever the flag says.
        const qvPhysics::RayCastResponse& first = m_Recorder.m_Rays[0].m_Response;
        EXPECT_TRUE(first.m_Hit);
        EXPECT_EQ(m_Recorder.m_Rays[0].m_Request.m_UserId, 7u);
        EXPECT_EQ(first.m_CollisionObjectUserData, UserData(m_Near));
        EXPECT_EQ(first.m_CollisionObjectGroup, 1);
        // The near face is at 5 - 1 = 4 on a ray of length 20, so the fraction is 4 / 20 = 0.2.
        // The scale of 0.5 shortens both lengths and cancels out.
        EXPECT_NEAR(first.m_Fraction, 0.2f, 1e-3f);
        // Back in game units; in the half-scale world the same point lies at x = 2.
        EXPECT_NEAR(first.m_Position.x, 4.0f, 0.02f);
        // The normal points out of the box, against the ray.
        EXPECT_EQ(first.m_Normal.x, -1.0f);

        // The miss carries nothing of the hit before it.
        const qvPhysics::RayCastResponse& second = m_Recorder.m_Rays[1].m_Response;
        EXPECT_FALSE(second.m_Hit);
        // A miss reports the full length of the ray.
        EXPECT_EQ(second.m_Fraction, 1.0f);
        EXPECT_EQ(second.m_CollisionObjectUserData, nullptr);
        EXPECT_TRUE(m_World->m_RayCastRequests.Empty());
    }

    TEST_F(RayCast2D, closest_and_all_results_fill_the_array)
    {
        TwoBoxes();
        qvArray<qvPhysics::RayCastResponse> results;
        qvPhysics::RayCastRequest request = Ray(0, 0, 0, 20, 0, 0);
        qvPhysics::RayCast2D(m_World, request, results);
        ASSERT_EQ(results.Size(), 1u);
        EXPECT_EQ(results[0].m_CollisionObjectUserData, UserData(m_Near));

        request.m_ReturnAllResults = 1;
        qvPhysics::RayCast2D(m_World, request, results);
        // Two and not three: the call replaces the result of the cast before it instead of adding
        // to it.
        ASSERT_EQ(results.Size(), 2u);
        EXPECT_EQ(results[0].m_CollisionObjectUserData, UserData(m_Near));
        EXPECT_EQ(results[1].m_CollisionObjectUserData, UserData(m_Far));
        EXPECT_LT(results[0].m_Fraction, results[1].m_Fraction);

        // A closest-hit miss leaves the array; an all-results miss empties it.
        qvPhysics::RayCastRequest miss = Ray(0, 5, 0, 20, 5, 0);
        qvPhysics::RayCast2D(m_World, miss, results);
        // These are still the two hits of the earlier cast, so a caller can't tell a closest-hit
        // miss by the array's size unless it empties the array first.
        EXPECT_EQ(results.Size(), 2u);
        miss.m_ReturnAllResults = 1;
        qvPhysics::RayCast2D(m_World, miss, results);
        EXPECT_EQ(results.Size(), 0u);
    }

    TEST_F(RayCast2D, all_results_grow_a_full_array)
    {
        Create();
        // The boxes stand at x = 1 to 40 with half extents of 0.25, which leaves gaps of 0.5, so
        // the ray crosses 40 separate objects.
        for (int i = 0; i < 40; ++i)
            Add(COLLISION_OBJECT_TYPE_STATIC, Box(0.25f, 0.25f), 1.0f + i, 0);
        qvArray<qvPhysics::RayCastResponse> results;
        // The ray runs from x = 100 back to 0 and meets the boxes in the reverse of their creation
        // order, so creation order can't pass for sorted order.
        qvPhysics::RayCastRequest request = Ray(100, 0, 0, 0, 0, 0);
        request.m_ReturnAllResults = 1;
        qvPhysics::RayCast2D(m_World, request, results);
        ASSERT_EQ(results.Size(), 40u);
        for (uint32_t i = 1; i < 40; ++i)
            EXPECT_LE(results[i - 1].m_Fraction, results[i].m_Fraction) << i;
        // Box 39 was added last, at x = 40, and is the first one met from x = 100.
        EXPECT_EQ(results[0].m_CollisionObjectUserData, m_GameObjects[39].get());
    }

    TEST_F(RayCast2D, rays_skip_triggers_ignored_objects_and_other_groups)
    {
        TwoBoxes();
        // The trigger reaches from x = -2 to 2, so the ray starts inside it and leaves through its
        // side. Its group is 1, so the masks of 0xffff don't filter it out.
        qvPhysics::HCollisionObject2D trigger = Add(COLLISION_OBJECT_TYPE_TRIGGER, Box(2, 2), 0, 0, 0.0f, 1);
        // An object whose own mask is 0 is never hit.
        Add(COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f), 3, 0, 0.0f, 1, 0);
        const struct
        {
            const char* m_Name;
            // The all-ones pointer equals no object's user data, so nothing is ignored.
            void* m_Ignored;
            uint16_t m_Mask;
            // Object expected first; 0 means that the ray hits nothing.
            qvPhysics::HCollisionObject2D m_Hit;
        } cases[] = {
            {"from inside a trigger", (void*)~(uintptr_t)0, 0xffff, m_Near},
            {"ignoring the nearer box", UserData(m_Near), 0xffff, m_Far},
            {"mask 0x0002", (void*)~(uintptr_t)0, 0x0002, m_Far},
            {"mask 0", (void*)~(uintptr_t)0, 0, 0},
        };
        for (const auto& c : cases)
        {
            qvPhysics::RayCastRequest request = Ray(0, 0, 0, 20, 0, 0);
            request.m_IgnoredUserData = c.m_Ignored;
            // The mask is tested against the object's group bits: 0x0002 drops the near box of
            // group 1 and keeps the far box of group 2.
            request.m_Mask = c.m_Mask;
            qvArray<qvPhysics::RayCastResponse> results;
            request.m_ReturnAllResults = 1;
            qvPhysics::RayCast2D(m_World, request, results);
            if (!c.m_Hit)
            {
                EXPECT_EQ(results.Size(), 0u) << c.m_Name;
                continue;
            }
            // More boxes may follow the first, as the far box does in the first case; the nearest
            // one decides.
            ASSERT_GE(results.Size(), 1u) << c.m_Name;
            EXPECT_EQ(results[0].m_CollisionObjectUserData, UserData(c.m_Hit)) << c.m_Name;
        }
        (void)trigger;
    }
}
