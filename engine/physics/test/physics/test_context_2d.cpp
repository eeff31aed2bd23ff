// The 2D context and its worlds: scale bounds, the "@physics" socket, the world list, gravity and
// debug drawing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Box2D/Box2D.h>

#include <physics/physics.h>
#include <qvtest/log_capture.h>

#include "2d/physics_2d.h"
#include "shared/physics_common.h"
#include "world_2d_fixture.h"

namespace
{
    using physicstest::Params2D;

    // The end points belong to the valid range: 0.01 and 1.0 both make a context, while 0.005 and
    // 1.5 fall outside and give null.
    TEST(Physics2DContext, scale_outside_the_range_gives_no_context)
    {
        const struct
        {
            float m_Scale;
            bool m_Made;
        } cases[] = {{0.005f, false}, {1.5f, false}, {0.01f, true}, {1.0f, true}, {0.5f, true}};
        for (const auto& c : cases)
        {
            qvTest::LogCapture log;
            qvPhysics::HContext2D context = qvPhysics::NewContext2D(Params2D(c.m_Scale));
            EXPECT_EQ(context != nullptr, c.m_Made) << c.m_Scale;
            // The fatal line has to appear exactly when the context is refused, so both a silent
            // refusal and a false alarm on a good scale fail here.
            EXPECT_EQ(log.HasLine(qvLog::LOG_SEVERITY_FATAL, "Physics scale is outside the valid range 0.01 - 1.00."),
                      !c.m_Made)
                << c.m_Scale;
            // This runs for the refused scales too, so DeleteContext2D must accept null. The
            // delete also has to come before the next pass, because the living context holds the
            // "@physics" socket and the next one could not be made.
            qvPhysics::DeleteContext2D(context);
        }
    }

    // The world list is allocated whole: a count from the project file (a negative one reads as
    // four billion) is bounded, with a warning that names the limit.
    TEST(Physics2DContext, the_world_count_is_clamped_to_the_limit_with_a_warning)
    {
        const uint32_t limit = qvPhysics::MAX_WORLD_COUNT;
        // The rows lie on both sides of the limit: the limit itself is held unchanged, and limit +
        // 1 is the first count to be cut. 0xFFFFFFFF is what -1 becomes in a uint32_t.
        const struct
        {
            uint32_t m_Asked;
            uint32_t m_Held;
        } cases[] = {{4, 4}, {limit, limit}, {limit + 1, limit}, {1u << 24, limit}, {0xFFFFFFFFu, limit}};
        for (const auto& c : cases)
        {
            qvTest::LogCapture log;
            qvPhysics::NewContextParams params = Params2D();
            params.m_WorldCount = c.m_Asked;
            qvPhysics::HContext2D context = qvPhysics::NewContext2D(params);
            // An ASSERT, since the next check reads the world list through the pointer.
            ASSERT_NE(context, nullptr) << c.m_Asked;
            EXPECT_EQ(context->m_Worlds.Capacity(), c.m_Held) << c.m_Asked;
            // The warning quotes the count that was asked for, not the one that is held. Asking
            // for exactly the limit changes nothing, so that row expects no warning.
            EXPECT_EQ(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                  "Physics world count " + std::to_string(c.m_Asked) +
                                      " is more than the limit of " + std::to_string(limit) +
                                      " worlds and has been clamped."),
                      c.m_Asked != c.m_Held)
                << c.m_Asked;
            qvPhysics::DeleteContext2D(context);
        }
    }

    // The socket lives exactly as long as its context: the name can be looked up after
    // NewContext2D and is no longer found after DeleteContext2D.
    TEST(Physics2DContext, context_owns_the_physics_socket)
    {
        qvTest::LogCapture log;
        qvPhysics::HContext2D first = qvPhysics::NewContext2D(Params2D());
        ASSERT_NE(first, nullptr);
        qvMessage::HSocket socket = 0;
        EXPECT_EQ(qvMessage::GetSocket("@physics", &socket), qvMessage::RESULT_OK);
        EXPECT_EQ(qvPhysics::GetSocket2D(first), socket);

        // A second context while the first lives cannot make the socket.
        EXPECT_EQ(qvPhysics::NewContext2D(Params2D()), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_FATAL, "Could not create socket '@physics'."));

        qvPhysics::DeleteContext2D(first);
        // This result says that the name itself is well formed and that no socket has it now, so
        // the delete really removed the socket.
        EXPECT_EQ(qvMessage::GetSocket("@physics", &socket), qvMessage::RESULT_NAME_OK_SOCKET_NOT_FOUND);
    }

    // Params2D() leaves room for four worlds. The loop fills them all, so the fifth request
    // returns null and logs an error, and the list does not grow.
    TEST(Physics2DContext, world_list_holds_the_world_count)
    {
        qvTest::LogCapture log;
        qvPhysics::HContext2D context = qvPhysics::NewContext2D(Params2D());
        std::vector<qvPhysics::HWorld2D> worlds;
        for (int i = 0; i < 4; ++i)
            worlds.push_back(qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams()));
        EXPECT_EQ(qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams()), nullptr);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Physics world buffer full, world could not be created."));

        // Deleting moves the last entry into the hole: [w0, w1, w2, w3] becomes [w3, w1, w2], and
        // the next world goes in at index 3. A world's index can therefore change when another
        // world is deleted.
        qvPhysics::DeleteWorld2D(context, worlds[0]);
        qvPhysics::HWorld2D again = qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams());
        EXPECT_NE(again, nullptr);
        // The first slot took the last world; the new one went to the end.
        EXPECT_EQ(context->m_Worlds[0], worlds[3]);
        EXPECT_EQ(context->m_Worlds[3], again);

        // Two worlds left for the context to delete (ASan checks they are freed).
        qvPhysics::DeleteWorld2D(context, worlds[1]);
        qvPhysics::DeleteWorld2D(context, worlds[2]);
        // Drops the "buffer full" line from above, so the log holds just what deleting the context
        // writes. The worlds still alive are worlds[3] and again.
        log.Clear();
        qvPhysics::DeleteContext2D(context);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Deleting 2d 2d worlds since the context is deleted."));
    }

    // At scale 0.5 the settings that are lengths per time shrink by half on their way into Box2D:
    // the threshold goes from 3.0 to 1.5 and gravity from -10 to -5. The ray cast limit is a count
    // and stays 7.
    TEST(Physics2DContext, world_is_made_with_the_context_settings)
    {
        qvPhysics::NewContextParams params = Params2D(0.5f);
        params.m_VelocityThreshold = 3.0f;
        params.m_RayCastLimit2D = 7;
        qvPhysics::HContext2D context = qvPhysics::NewContext2D(params);
        qvPhysics::HWorld2D world = qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams());
        // The threshold is read without naming a world, so it is one value shared by all of Box2D
        // in this process.
        EXPECT_FLOAT_EQ(b2GetVelocityThreshold(), 1.5f);
        EXPECT_FALSE(world->m_World.GetContinuousPhysics());
        EXPECT_EQ(world->m_RayCastRequests.Capacity(), 7u);
        EXPECT_EQ(world->m_TriggerOverlaps.m_OverlapCapacity, 16u);
        EXPECT_EQ(world->m_TriggerOverlaps.m_OverlapCache.Capacity(), 128u);
        EXPECT_EQ(world->m_World.GetGravity().y, -5.0f);
        qvPhysics::DeleteContext2D(context);
        // Deleting the context is not relied on to undo the shared threshold. Without this line,
        // tests that run later in the same process could inherit 1.5.
        b2SetVelocityThreshold(1.0f);
    }

    // SetGravity2D must touch one world and leave the context's own setting alone. The world made
    // before the change shows the first, and the world made after it shows the second; both still
    // read -10.
    TEST(Physics2DContext, gravity_is_set_per_world_in_game_units)
    {
        for (float scale : {0.01f, 0.1f, 0.5f, 1.0f})
        {
            qvPhysics::HContext2D context = qvPhysics::NewContext2D(Params2D(scale));
            qvPhysics::HWorld2D changed = qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams());
            qvPhysics::HWorld2D other = qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams());
            // The z of 5 has no place in a 2D world and reads back as exactly 0. At scale 0.01 the
            // y of -7 is simulated as -0.07 and divided back, hence the small tolerance on x and
            // y.
            qvPhysics::SetGravity2D(changed, qvVMath::Vector3(3.0f, -7.0f, 5.0f));
            qvPhysics::HWorld2D later = qvPhysics::NewWorld2D(context, qvPhysics::NewWorldParams());
            qvVMath::Vector3 gravity = qvPhysics::GetGravity2D(changed);
            EXPECT_NEAR(gravity.x, 3.0f, 1e-5f) << scale;
            EXPECT_NEAR(gravity.y, -7.0f, 1e-5f) << scale;
            EXPECT_EQ(gravity.z, 0.0f) << scale;
            EXPECT_NEAR(qvPhysics::GetGravity2D(other).y, -10.0f, 1e-5f) << scale;
            EXPECT_NEAR(qvPhysics::GetGravity2D(later).y, -10.0f, 1e-5f) << scale;
            qvPhysics::DeleteContext2D(context);
        }
    }

    // Adds up what the draw callbacks receive. The counts are in points, not shapes, so one
    // triangle adds 3 to m_Triangles.
    struct Drawn
    {
        // The callbacks are static so that they fit plain function pointers. The Drawn object
        // arrives through the user pointer, which is m_UserData of the callback record.
        static void OnLines(const qvVMath::Point3*, uint32_t count, const qvVMath::Vector4&, void* user)
        {
            ((Drawn*)user)->m_Lines += count;
        }
        static void OnTriangles(const qvVMath::Point3*, uint32_t count, const qvVMath::Vector4&, void* user)
        {
            ((Drawn*)user)->m_Triangles += count;
        }
        uint32_t m_Lines = 0;
        uint32_t m_Triangles = 0;
    };

    // Adds nothing to the fixture. The separate class gives these tests a suite name of their own,
    // since TEST_F takes the suite name from the class.
    class Physics2DDebug : public physicstest::World2DTest
    {
    };

    TEST_F(Physics2DDebug, draw_switch_sets_flags_and_draws_through_the_context_callbacks)
    {
        Create();
        Add(qvPhysics::COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 0, 0);
        qvPhysics::SetDrawDebug2D(m_World, true);
        EXPECT_EQ(m_World->m_DebugDraw.GetFlags(), 11u);

        // No callbacks yet: nothing drawn.
        Drawn drawn;
        // The view is already on here, so this step has to get through the drawing code with no
        // function to call.
        Step(m_Recorder.Context());

        qvPhysics::DebugCallbacks callbacks;
        callbacks.m_DrawLines = Drawn::OnLines;
        callbacks.m_DrawTriangles = Drawn::OnTriangles;
        callbacks.m_UserData = &drawn;
        qvPhysics::SetDebugCallbacks2D(m_Context, callbacks);
        // One step draws the world once: 4 triangles of 3 points give exactly 12, and a second
        // draw in the same step would make it 24.
        Step(m_Recorder.Context());
        // The box as a fan of four triangles.
        EXPECT_EQ(drawn.m_Triangles, 12u);

        // The callbacks stay installed from here on, so a total that stays at 12 shows that the
        // switch alone stops the drawing.
        qvPhysics::SetDrawDebug2D(m_World, false);
        EXPECT_EQ(m_World->m_DebugDraw.GetFlags(), 0u);
        Step(m_Recorder.Context());
        EXPECT_EQ(drawn.m_Triangles, 12u);
    }
}
