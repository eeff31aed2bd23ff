// The 3D context and its worlds: scale bounds, the world list, gravity per world.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/physics_common.h"
#include "world_3d_fixture.h"

namespace
{
    using physicstest::Params3D;

    // The bad values lie close to the ends, at 0.0099 and 1.01, so a bound that is slightly too
    // loose is caught. The ends themselves are accepted.
    TEST(Physics3DContext, scale_outside_the_range_gives_no_context)
    {
        const struct
        {
            float m_Scale;
            bool m_Made;
        } cases[] = {{0.0099f, false}, {1.01f, false}, {0.01f, true}, {1.0f, true}};
        for (const auto& c : cases)
        {
            qvTest::LogCapture log;
            qvPhysics::HContext3D context = qvPhysics::NewContext3D(Params3D(c.m_Scale));
            EXPECT_EQ(context != nullptr, c.m_Made) << c.m_Scale;
            EXPECT_EQ(log.HasLine(qvLog::LOG_SEVERITY_FATAL, "Physics scale is outside the valid range 0.01 - 1.00."),
                      !c.m_Made)
                << c.m_Scale;
            // Null for the refused scales, which DeleteContext3D must accept. For the others, it
            // frees the socket that the next pass needs.
            qvPhysics::DeleteContext3D(context);
        }
    }

    // The world list is allocated whole: a count from the project file (a negative one reads as
    // four billion) is bounded, with a warning that names the limit.
    TEST(Physics3DContext, the_world_count_is_clamped_to_the_limit_with_a_warning)
    {
        const uint32_t limit = qvPhysics::MAX_WORLD_COUNT;
        const struct
        {
            uint32_t m_Asked;
            uint32_t m_Held;
        } cases[] = {{4, 4}, {limit, limit}, {limit + 1, limit}, {1u << 24, limit}, {0xFFFFFFFFu, limit}};
        for (const auto& c : cases)
        {
            qvTest::LogCapture log;
            qvPhysics::NewContextParams params = Params3D();
            params.m_WorldCount = c.m_Asked;
            qvPhysics::HContext3D context = qvPhysics::NewContext3D(params);
            // Even the largest count must still give a context: asking for too many worlds is cut
            // down with a warning and is not a reason to refuse.
            ASSERT_NE(context, nullptr) << c.m_Asked;
            EXPECT_EQ(context->m_Worlds.Capacity(), c.m_Held) << c.m_Asked;
            EXPECT_EQ(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                  "Physics world count " + std::to_string(c.m_Asked) +
                                      " is more than the limit of " + std::to_string(limit) +
                                      " worlds and has been clamped."),
                      c.m_Asked != c.m_Held)
                << c.m_Asked;
            qvPhysics::DeleteContext3D(context);
        }
    }

    // The socket has the same name as the one the 2D context makes. Each test therefore has to
    // delete its context before it ends, or the next context, of either kind, finds the name
    // taken.
    TEST(Physics3DContext, context_owns_the_physics_socket)
    {
        qvTest::LogCapture log;
        qvPhysics::HContext3D context = qvPhysics::NewContext3D(Params3D());
        qvMessage::HSocket socket = 0;
        EXPECT_EQ(qvMessage::GetSocket("@physics", &socket), qvMessage::RESULT_OK);
        EXPECT_EQ(qvPhysics::GetSocket3D(context), socket);
        // The refused context is null and leaves nothing to delete; only the first one is released
        // below.
        EXPECT_EQ(qvPhysics::NewContext3D(Params3D()), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_FATAL, "Could not create socket '@physics'."));
        qvPhysics::DeleteContext3D(context);
    }

    TEST(Physics3DContext, world_list_holds_the_world_count_and_fills_holes_from_the_end)
    {
        qvTest::LogCapture log;
        qvPhysics::HContext3D context = qvPhysics::NewContext3D(Params3D());
        std::vector<qvPhysics::HWorld3D> worlds;
        for (int i = 0; i < 4; ++i)
            worlds.push_back(qvPhysics::NewWorld3D(context, qvPhysics::NewWorldParams()));
        EXPECT_EQ(qvPhysics::NewWorld3D(context, qvPhysics::NewWorldParams()), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Physics world buffer full, world could not be created."));

        // The last entry has nothing behind it to move, so this leaves [w0, w1, w2]. Deleting w0
        // next moves w2 to the front and gives [w2, w1].
        qvPhysics::DeleteWorld3D(context, worlds[3]);
        // Of three, deleting the first leaves third, second.
        qvPhysics::DeleteWorld3D(context, worlds[0]);
        // The size is asserted first because the two checks that follow index into the list.
        ASSERT_EQ(context->m_Worlds.Size(), 2u);
        EXPECT_EQ(context->m_Worlds[0], worlds[2]);
        EXPECT_EQ(context->m_Worlds[1], worlds[1]);
        // Room again; a null world is ignored.
        qvPhysics::DeleteWorld3D(context, 0);
        // This handle is not kept, because the context deletes the worlds it still holds. With w2
        // and w1, it makes three worlds left at the end.
        EXPECT_NE(qvPhysics::NewWorld3D(context, qvPhysics::NewWorldParams()), nullptr);

        // The "buffer full" error from earlier is dropped, so the check below looks only at lines
        // written while the context is deleted.
        log.Clear();
        qvPhysics::DeleteContext3D(context);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Deleting 3d 3d worlds since the context is deleted."));
    }

    TEST(Physics3DContext, gravity_is_scaled_and_kept_per_world)
    {
        qvPhysics::HContext3D context = qvPhysics::NewContext3D(Params3D(0.5f));
        qvPhysics::HWorld3D changed = qvPhysics::NewWorld3D(context, qvPhysics::NewWorldParams());
        qvPhysics::HWorld3D other = qvPhysics::NewWorld3D(context, qvPhysics::NewWorldParams());
        // Reads Bullet's own world, where gravity is in physics units: -10 * 0.5 = -5. A round
        // trip through the layer alone would still pass if scaling were left out in both
        // directions.
        EXPECT_FLOAT_EQ(changed->m_DynamicsWorld->getGravity().getY(), -5.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetGravity3D(changed).y, -10.0f);

        qvPhysics::SetGravity3D(changed, qvVMath::Vector3(1, 2, 3));
        // Made after the change on purpose: it must start with the context's gravity of -10, not
        // with the (1, 2, 3) just given to another world.
        qvPhysics::HWorld3D later = qvPhysics::NewWorld3D(context, qvPhysics::NewWorldParams());
        EXPECT_FLOAT_EQ(qvPhysics::GetGravity3D(changed).z, 3.0f);
        // The same value from both sides: z reads 3 in game units through the layer, and 3 * 0.5 =
        // 1.5 inside Bullet.
        EXPECT_FLOAT_EQ(changed->m_DynamicsWorld->getGravity().getZ(), 1.5f);
        // The others read what they simulate: their own gravity, the context's for the new one.
        EXPECT_FLOAT_EQ(qvPhysics::GetGravity3D(other).y, -10.0f);
        EXPECT_FLOAT_EQ(qvPhysics::GetGravity3D(later).y, -10.0f);
        qvPhysics::DeleteContext3D(context);
    }
}
