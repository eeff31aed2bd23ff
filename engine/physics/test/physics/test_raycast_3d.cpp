// 3D ray casts: the queue and its warnings, closest and all-results casts into the caller's
// array, the hits that never count, and the order of all-results answers.

#include <gtest/gtest.h>

#include <math.h>

#include "shared/physics_common.h"
#include "world_3d_fixture.h"

namespace
{
    using physicstest::Ray;
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_TRIGGER;

    // Searched for in the captured log, which must hold this exact text.
    const char* ZERO_LENGTH = "Ray had 0 length when ray casting, ignoring request.";

    // Most tests line up cubes with Row, cast through them and compare the answers with the game
    // objects in the order they were added. Queued rays are answered by Step into
    // m_Recorder.m_Rays, one answer for each accepted request, while RayCast3D writes straight
    // into m_Results. The last test calls SortByFraction directly and needs no world.
    class RayCast3D : public physicstest::World3DTest
    {
    protected:
        // Three unit cubes along x at 2, 5 and 8 (user data in m_GameObjects order).
        void Row()
        {
            // Half extents of 0.5 put the faces at 1.5 and 2.5, 4.5 and 5.5, 7.5 and 8.5. The
            // groups are 1, 2 and 4, so a reported group also tells which cube was hit.
            for (int i = 0; i < 3; ++i)
                Add(COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 2.0f + 3.0f * i, 0, 0, 0.0f, (uint16_t)(1 << i));
        }

        // Reused by several casts within a test, so what one cast leaves behind is there for the
        // next; each test starts with a fresh one.
        qvArray<qvPhysics::RayCastResponse> m_Results;
    };

    TEST_F(RayCast3D, queue_holds_the_limit_per_frame_and_refuses_zero_length_rays)
    {
        Create();
        Row();
        // A refused ray must not take a place in the queue; the 128 rays below still have to fit.
        qvPhysics::RequestRayCast3D(m_World, Ray(1, 1, 1, 1, 1, 1));
        EXPECT_EQ(m_Log.Count(ZERO_LENGTH), 1u);
        // Each ray ends at a slightly different y, which marks it so that its answer can be
        // matched to it later.
        for (int i = 0; i < 128; ++i)
            qvPhysics::RequestRayCast3D(m_World, Ray(0, 0, 0, 10, 0.001f * i, 0));
        // The counts below then cover only the two requests made to the full queue.
        m_Log.Clear();
        qvPhysics::RequestRayCast3D(m_World, Ray(0, 0, 0, 10, 0, 0));
        // A zero-length ray into a full queue hears only about the queue.
        qvPhysics::RequestRayCast3D(m_World, Ray(1, 1, 1, 1, 1, 1));
        // Both requests are turned away for lack of room, so the room is checked before the
        // length.
        EXPECT_EQ(m_Log.Count("Ray cast query buffer is full (128), ignoring request."), 2u);
        EXPECT_EQ(m_Log.Count(ZERO_LENGTH), 0u);

        Step(m_Recorder.Context());
        ASSERT_EQ(m_Recorder.m_Rays.size(), 128u);
        EXPECT_TRUE(m_World->m_RayCastRequests.Empty());
        // Answered in queue order, each with its own request.
        EXPECT_FLOAT_EQ(m_Recorder.m_Rays[127].m_Request.m_To.y, 0.127f);
        // Ray 0 runs along the x axis and meets the cube at x = 2, the first one added.
        EXPECT_TRUE(m_Recorder.m_Rays[0].m_Response.m_Hit);
        EXPECT_EQ(m_Recorder.m_Rays[0].m_Response.m_CollisionObjectUserData, m_GameObjects[0].get());

        m_Log.Clear();
        m_Results.SetCapacity(1);
        m_Results.SetSize(1);
        // A marker value: the refused cast has to leave both the size and the content of the array
        // alone.
        m_Results[0].m_Fraction = 0.25f;
        qvPhysics::RayCast3D(m_World, Ray(1, 1, 1, 1, 1, 1), m_Results);
        EXPECT_EQ(m_Log.Count(ZERO_LENGTH), 1u);
        EXPECT_EQ(m_Results.Size(), 1u);
        EXPECT_EQ(m_Results[0].m_Fraction, 0.25f);
    }

    TEST_F(RayCast3D, queued_rays_are_closest_hits_in_game_units_and_misses_are_answered)
    {
        // Scale 0.5: positions go in and come out in game units; fractions and normals pass.
        Create(physicstest::Params3D(0.5f));
        Row();
        qvPhysics::RayCastRequest all = Ray(0, 0, 0, 10, 0, 0);
        // The flag is set on purpose. The ray crosses three cubes, yet the queue gives one answer
        // per request, so two requests make two entries.
        all.m_ReturnAllResults = 1;
        all.m_UserId = 7;
        qvPhysics::RequestRayCast3D(m_World, all);
        // The cubes reach only y = 0.5, so a ray at y = 5 misses them all.
        qvPhysics::RequestRayCast3D(m_World, Ray(0, 5, 0, 10, 5, 0));
        Step(m_Recorder.Context());
        ASSERT_EQ(m_Recorder.m_Rays.size(), 2u);
        const qvPhysics::RayCastResponse& hit = m_Recorder.m_Rays[0].m_Response;
        EXPECT_EQ(m_Recorder.m_Rays[0].m_Request.m_UserId, 7u);
        EXPECT_TRUE(hit.m_Hit);
        // The first face is at 2 - 0.5 = 1.5 on a ray of length 10: 1.5 / 10 = 0.15, whatever the
        // scale.
        EXPECT_NEAR(hit.m_Fraction, 0.15f, 1e-3f);
        EXPECT_NEAR(hit.m_Position.x, 1.5f, 1e-3f);
        EXPECT_NEAR(hit.m_Normal.x, -1.0f, 1e-4f);
        // The first cube's group is 1 << 0 = 1.
        EXPECT_EQ(hit.m_CollisionObjectGroup, 1);
        EXPECT_FALSE(m_Recorder.m_Rays[1].m_Response.m_Hit);
        EXPECT_EQ(m_Recorder.m_Rays[1].m_Response.m_Fraction, 1.0f);
    }

    TEST_F(RayCast3D, closest_and_all_results_fill_the_array)
    {
        Create(physicstest::Params3D(0.5f));
        Row();
        // Cast from x = 10 towards 0, so the cubes are met in the reverse of the order they were
        // added.
        qvPhysics::RayCastRequest all = Ray(10, 0, 0, 0, 0, 0);
        all.m_ReturnAllResults = 1;
        // Room for one response only, so the cast has to grow the array to hold three.
        m_Results.SetCapacity(1);
        qvPhysics::RayCast3D(m_World, all, m_Results);
        ASSERT_EQ(m_Results.Size(), 3u);
        // Sorted by fraction: from x = 10 the cube at 8 comes first.
        const float expected[] = {0.15f, 0.45f, 0.75f};
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(m_Results[i].m_Hit);
            EXPECT_NEAR(m_Results[i].m_Fraction, expected[i], 1e-3f) << i;
            // The faces met are at 8.5, 5.5 and 2.5. For the second, (10 - 5.5) / 10 = 0.45, as
            // expected above.
            EXPECT_NEAR(m_Results[i].m_Position.x, 8.5f - 3.0f * i, 1e-3f) << i;
            EXPECT_NEAR(m_Results[i].m_Normal.x, 1.0f, 1e-4f) << i;
            // Hit i is object 2 - i: the first hit is the cube at 8, added last, with group 1 << 2
            // = 4.
            EXPECT_EQ(m_Results[i].m_CollisionObjectUserData, m_GameObjects[2 - i].get()) << i;
            EXPECT_EQ(m_Results[i].m_CollisionObjectGroup, 1 << (2 - i)) << i;
        }

        // The closest hit leaves one response; a miss leaves the array as it was.
        qvPhysics::RayCast3D(m_World, Ray(10, 0, 0, 0, 0, 0), m_Results);
        // The three earlier responses are gone; the closest hit replaces the whole content.
        ASSERT_EQ(m_Results.Size(), 1u);
        EXPECT_NEAR(m_Results[0].m_Fraction, 0.15f, 1e-3f);
        qvPhysics::RayCast3D(m_World, Ray(10, 5, 0, 0, 5, 0), m_Results);
        ASSERT_EQ(m_Results.Size(), 1u);
        // Still the answer of the cast before, not a new hit.
        EXPECT_NEAR(m_Results[0].m_Fraction, 0.15f, 1e-3f);

        // All results of a miss: empty.
        all = Ray(10, 5, 0, 0, 5, 0);
        all.m_ReturnAllResults = 1;
        qvPhysics::RayCast3D(m_World, all, m_Results);
        EXPECT_EQ(m_Results.Size(), 0u);
    }

    TEST_F(RayCast3D, all_results_report_each_crossed_child_of_a_compound)
    {
        Create();
        qvPhysics::HCollisionShape3D shapes[] = {Box(0.5f, 0.5f, 0.5f), Box(0.5f, 0.5f, 0.5f)};
        // The two cubes sit at x = -2 and x = 2 within one object, with a gap between them that
        // the ray passes through.
        qvVMath::Vector3 translations[] = {qvVMath::Vector3(-2, 0, 0), qvVMath::Vector3(2, 0, 0)};
        qvVMath::Quat rotations[2];
        physicstest::GameObject game_object;
        qvPhysics::CollisionObjectData data;
        data.m_UserData = &game_object;
        data.m_Type = COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0;
        Own(qvPhysics::NewCollisionObject3D(m_World, data, shapes, translations, rotations, 2));
        qvPhysics::RayCastRequest all = Ray(-10, 0, 0, 10, 0, 0);
        all.m_ReturnAllResults = 1;
        qvPhysics::RayCast3D(m_World, all, m_Results);
        // Hits are counted per child shape, so one object can appear more than once in the
        // results.
        ASSERT_EQ(m_Results.Size(), 2u);
        EXPECT_EQ(m_Results[0].m_CollisionObjectUserData, &game_object);
        EXPECT_EQ(m_Results[1].m_CollisionObjectUserData, &game_object);
        // The user data is the same for both, so only the position tells the children apart: -2 -
        // 0.5 = -2.5 and 2 - 0.5 = 1.5.
        EXPECT_NEAR(m_Results[0].m_Position.x, -2.5f, 1e-3f);
        EXPECT_NEAR(m_Results[1].m_Position.x, 1.5f, 1e-3f);
    }

    TEST_F(RayCast3D, rays_skip_triggers_ignored_objects_and_other_groups)
    {
        Create();
        // A trigger around the ray's start, then a box of group 2 at x = 5 and one of group 1 at 8.
        Add(COLLISION_OBJECT_TYPE_TRIGGER, Sphere(2), 0, 0);
        Add(COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 5, 0, 0, 0.0f, 2);
        // Fetched right after its Add, because Last() moves on with the next object.
        physicstest::GameObject* near_box = Last();
        Add(COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 8, 0, 0, 0.0f, 1);
        physicstest::GameObject* far_box = Last();
        // An object whose own mask is 0 is never hit.
        Add(COLLISION_OBJECT_TYPE_STATIC, Box(0.5f, 0.5f, 0.5f), 3, 0, 0, 0.0f, 0xffff, 0);

        const struct
        {
            const char* m_Name;
            // Tested against the object's group: mask 1 passes the near box of group 2 by and hits
            // the far box of group 1.
            uint16_t m_Mask;
            // The all-ones pointer matches no object's user data, so nothing is ignored.
            void* m_Ignored;
            void* m_Hit;
        } cases[] = {
            {"first solid box", 0xffff, (void*)~(uintptr_t)0, near_box},
            {"ignored nearest", 0xffff, near_box, far_box},
            {"group 1 only", 1, (void*)~(uintptr_t)0, far_box},
            {"mask 0", 0, (void*)~(uintptr_t)0, 0},
        };
        for (const auto& c : cases)
        {
            // Closest-hit and all-results casts must agree on the first object, so every case runs
            // both ways.
            for (int all = 0; all < 2; ++all)
            {
                qvPhysics::RayCastRequest request = Ray(0, 0, 0, 10, 0, 0);
                request.m_Mask = c.m_Mask;
                request.m_IgnoredUserData = c.m_Ignored;
                request.m_ReturnAllResults = all;
                // Needed because a closest-hit miss leaves the array alone: without it the case
                // with mask 0 would still see the hits of the case before.
                m_Results.SetSize(0);
                qvPhysics::RayCast3D(m_World, request, m_Results);
                if (!c.m_Hit)
                {
                    EXPECT_EQ(m_Results.Size(), 0u) << c.m_Name;
                    continue;
                }
                // An all-results cast may also report the box behind the first, so only a minimum
                // is required.
                ASSERT_GE(m_Results.Size(), 1u) << c.m_Name;
                EXPECT_EQ(m_Results[0].m_CollisionObjectUserData, c.m_Hit) << c.m_Name << " " << all;
                // Object 0 is the trigger around the ray's start. It must not turn up at any place
                // in the results, not just the first.
                for (uint32_t i = 0; i < m_Results.Size(); ++i)
                    EXPECT_NE(m_Results[i].m_CollisionObjectUserData, m_GameObjects[0].get()) << c.m_Name;
            }
        }
    }

    TEST_F(RayCast3D, all_results_sort_not_a_number_fractions_last)
    {
        // Fractions are fed in by hand, since NaN can't be had reliably from a real cast. NaN
        // compares false with every number, so a plain less-than gives no consistent order; the
        // sort has to place it after the real fractions, even after 1.
        const struct
        {
            const char* m_Name;
            float m_In[4];
            float m_Out[4];
        } cases[] = {
            {"ascending", {0.75f, 0.25f, 0.5f, 0.0f}, {0.0f, 0.25f, 0.5f, 0.75f}},
            {"NaN first", {NAN, 0.5f, 0.25f, 1.0f}, {0.25f, 0.5f, 1.0f, NAN}},
            {"NaN between", {0.5f, NAN, NAN, 0.25f}, {0.25f, 0.5f, NAN, NAN}},
        };
        for (const auto& c : cases)
        {
            qvPhysics::RayCastResponse responses[4];
            for (int i = 0; i < 4; ++i)
                responses[i].m_Fraction = c.m_In[i];
            qvPhysics::SortByFraction(responses, 4);
            for (int i = 0; i < 4; ++i)
            {
                // NaN is not equal even to itself, so EXPECT_EQ would fail on a correct result;
                // these places are checked with isnan instead.
                if (isnan(c.m_Out[i]))
                {
                    EXPECT_TRUE(isnan(responses[i].m_Fraction)) << c.m_Name << " " << i;
                }
                else
                {
                    EXPECT_EQ(responses[i].m_Fraction, c.m_Out[i]) << c.m_Name << " " << i;
                }
            }
        }
    }
}
