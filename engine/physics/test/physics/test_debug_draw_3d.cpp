// 3D debug drawing: Bullet's debug view turned into line lists in game units through the context's
// callbacks, the contact-point cross, the log lines, and the view switched on and off per world.

#include <gtest/gtest.h>

#include <vector>

#include "3d/debug_draw_3d.h"
#include "world_3d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;

    // One entry for each call of the lines callback. Keeping the calls apart lets a test tell one
    // call of ten points from five calls of two.
    struct LineCall
    {
        std::vector<qvVMath::Point3> m_Points;
        qvVMath::Vector4 m_Color;
    };

    // Copies the points into the record, so a test can read them after the callback has returned.
    // point_count counts points, two for each line.
    void RecordLines(const qvVMath::Point3* points, uint32_t point_count, const qvVMath::Vector4& color, void* user_data)
    {
        std::vector<LineCall>* calls = (std::vector<LineCall>*)user_data;
        calls->push_back(LineCall{std::vector<qvVMath::Point3>(points, points + point_count), color});
    }

    // The record holds the address of calls, so the vector must outlive the drawing done through
    // it. With the default values of 1, alpha and coordinates pass through unchanged.
    qvPhysics::DebugCallbacks Lines(std::vector<LineCall>* calls, float alpha = 1.0f, float inv_scale = 1.0f)
    {
        qvPhysics::DebugCallbacks callbacks;
        callbacks.m_DrawLines = RecordLines;
        callbacks.m_UserData = calls;
        callbacks.m_Alpha = alpha;
        callbacks.m_InvScale = inv_scale;
        return callbacks;
    }

    void ExpectPoint(const qvVMath::Point3& p, float x, float y, float z, const char* what)
    {
        EXPECT_NEAR(p.x, x, 1e-5f) << what;
        EXPECT_NEAR(p.y, y, 1e-5f) << what;
        EXPECT_NEAR(p.z, z, 1e-5f) << what;
    }

    // Bullet works in physics units, and each point is multiplied by m_InvScale on its way out: x
    // = 1 becomes 2, and x = 2 becomes 4. A btVector3 colour carries no alpha, so w comes from the
    // record's m_Alpha.
    TEST(DebugDraw3D, lines_reach_the_callback_in_game_units_with_the_record_alpha)
    {
        std::vector<LineCall> calls;
        qvPhysics::DebugCallbacks callbacks = Lines(&calls, 0.25f, 2.0f);
        // The drawer reads the record through this pointer each time it draws; clearing
        // m_DrawLines further down takes effect without a new drawer. The record must therefore
        // outlive it.
        qvPhysics::DebugDraw3D draw(&callbacks);
        draw.drawLine(btVector3(1, 0, 0), btVector3(2, 0, 0), btVector3(0.5f, 0.75f, 1.0f));
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].m_Points.size(), 2u);
        ExpectPoint(calls[0].m_Points[0], 2, 0, 0, "from");
        ExpectPoint(calls[0].m_Points[1], 4, 0, 0, "to");
        EXPECT_FLOAT_EQ(calls[0].m_Color.x, 0.5f);
        EXPECT_FLOAT_EQ(calls[0].m_Color.y, 0.75f);
        EXPECT_FLOAT_EQ(calls[0].m_Color.z, 1.0f);
        EXPECT_FLOAT_EQ(calls[0].m_Color.w, 0.25f);

        // Bullet's own shapes end in the same line calls.
        calls.clear();
        draw.drawBox(btVector3(-1, -1, -1), btVector3(1, 1, 1), btVector3(1, 1, 1));
        // A box has 12 edges, and each edge arrives as a separate call.
        EXPECT_EQ(calls.size(), 12u);

        // Without a lines callback nothing is drawn.
        callbacks.m_DrawLines = 0;
        calls.clear();
        draw.drawLine(btVector3(1, 0, 0), btVector3(2, 0, 0), btVector3(1, 1, 1));
        // Checked apart from drawLine because a contact point sends its ten points in one call of
        // its own and so needs its own guard against a missing callback.
        draw.drawContactPoint(btVector3(0, 0, 0), btVector3(0, 1, 0), 1, 0, btVector3(1, 1, 1));
        EXPECT_TRUE(calls.empty());
    }

    // The fifth argument is the lifetime, and it fades the colour from the record's alpha down to
    // nothing: lifetime 0 keeps 0.5, and lifetime 255 gives 0.
    TEST(DebugDraw3D, contact_point_is_one_call_of_five_lines_fading_with_its_lifetime)
    {
        std::vector<LineCall> calls;
        qvPhysics::DebugCallbacks callbacks = Lines(&calls, 0.5f, 2.0f);
        qvPhysics::DebugDraw3D draw(&callbacks);
        draw.drawContactPoint(btVector3(1, 2, 3), btVector3(0, 1, 0), 0.5f, 0, btVector3(1, 0, 0));
        draw.drawContactPoint(btVector3(1, 2, 3), btVector3(0, 1, 0), 0.5f, 255, btVector3(1, 0, 0));
        ASSERT_EQ(calls.size(), 2u);
        ASSERT_EQ(calls[0].m_Points.size(), 10u);
        EXPECT_FLOAT_EQ(calls[0].m_Color.w, 0.5f);
        EXPECT_FLOAT_EQ(calls[1].m_Color.w, 0.0f);
        // Every line starts at the scaled point; the cross and the normal keep their own length.
        for (int i = 0; i < 10; i += 2)
            ExpectPoint(calls[0].m_Points[i], 2, 4, 6, "start");
        // Index 9 is the end of the fifth line. The point (1, 2, 3) is scaled to (2, 4, 6), and
        // the normal times the distance, (0, 0.5, 0), is added unscaled, which gives y = 4.5.
        // Scaling the offset as well would give 5.
        ExpectPoint(calls[0].m_Points[9], 2, 4.5f, 6, "normal times distance");
    }

    // The helper axis must not be parallel to the normal, or the cross product would be zero and
    // could not be normalised. In the tied case, the other axis would give t2 = (0, 0, -1), so the
    // sign shows which branch was taken. That case also needs the normalising, as n x a has a
    // length of about 0.71.
    TEST(DebugDraw3D, contact_point_cross_is_taken_from_the_axis_furthest_from_the_normal)
    {
        // a = (1, 0, 0) when |n.y| > |n.x|, else (0, 1, 0); t2 = normalise(n x a), t3 = t2 x n. The
        // first four lines end at P + n -+ t3 and P + n -+ t2.
        const struct
        {
            const char* m_Name;
            btVector3 m_Normal;
            btVector3 m_T2;
        } cases[] = {
            {"along y", btVector3(0, 1, 0), btVector3(0, 0, -1)},
            {"along x", btVector3(1, 0, 0), btVector3(0, 0, 1)},
            {"along z", btVector3(0, 0, 1), btVector3(-1, 0, 0)},
            {"|y| equal to |x|", btVector3(SIMDSQRT12, SIMDSQRT12, 0), btVector3(0, 0, 1)},
        };
        for (const auto& c : cases)
        {
            std::vector<LineCall> calls;
            qvPhysics::DebugCallbacks callbacks = Lines(&calls);
            qvPhysics::DebugDraw3D draw(&callbacks);
            // With the point at the origin and the scale at 1, P drops out and the ends are simply
            // n -+ t3 and n -+ t2.
            draw.drawContactPoint(btVector3(0, 0, 0), c.m_Normal, 1, 0, btVector3(1, 1, 1));
            ASSERT_EQ(calls.size(), 1u) << c.m_Name;
            const btVector3& n = c.m_Normal;
            // For the normal along y, t3 = (0, 0, -1) x (0, 1, 0) = (1, 0, 0), so the first two
            // lines end at (-1, 1, 0) and (1, 1, 0).
            btVector3 t3 = c.m_T2.cross(n);
            const std::vector<qvVMath::Point3>& p = calls[0].m_Points;
            btVector3 ends[] = {n - t3, n + t3, n - c.m_T2, n + c.m_T2};
            // Ends sit at the odd indices 1, 3, 5 and 7, each after its line's start. The fifth
            // line, along the normal, is not part of the cross.
            for (int i = 0; i < 4; ++i)
                ExpectPoint(p[2 * i + 1], ends[i].getX(), ends[i].getY(), ends[i].getZ(), c.m_Name);
        }
    }

    // No draw callback is set here, so text and warnings do not depend on one. The position in
    // front of the label is in game units: (1, 2, 3) times the m_InvScale of 2.
    TEST(DebugDraw3D, text_and_warnings_go_to_the_log)
    {
        qvTest::LogCapture log;
        qvPhysics::DebugCallbacks callbacks;
        callbacks.m_InvScale = 2.0f;
        qvPhysics::DebugDraw3D draw(&callbacks);
        draw.reportErrorWarning("solver trouble");
        draw.draw3dText(btVector3(1, 2, 3), "label");
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "solver trouble"));
        EXPECT_TRUE(log.Contains("[2.00, 4.00, 6.00]: label"));
    }

    class DebugWorld3D : public physicstest::World3DTest
    {
    };

    TEST_F(DebugWorld3D, view_draws_touching_bodies_only_while_switched_on)
    {
        Create();
        Ground();
        Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.5f, 0.5f, 0.5f), 0, 0.5f);
        // These steps run before the view is on, so that the box and the ground are already in
        // contact when drawing starts.
        Step(m_Recorder.Context(), 5);

        // The engine's state: the view on, no callbacks installed. Nothing is drawn or logged.
        qvPhysics::SetDrawDebug3D(m_World, true);
        EXPECT_EQ(m_World->m_DebugDraw.getDebugMode(), 7631);
        // Lines logged during the setup would spoil the check for an empty log, which is meant for
        // the next two steps alone.
        m_Log.Clear();
        Step(m_Recorder.Context(), 2);
        EXPECT_TRUE(m_Log.Lines().empty());

        std::vector<LineCall> calls;
        qvPhysics::SetDebugCallbacks3D(m_Context, Lines(&calls, 0.5f));
        Step(m_Recorder.Context());
        ASSERT_FALSE(calls.empty());
        size_t contact_points = 0;
        for (const LineCall& call : calls)
        {
            EXPECT_EQ(call.m_Points.size() % 2, 0u);
            // Ten points mark a contact point, as ordinary lines arrive two points at a time. The
            // comparison adds 1 or 0 to the count.
            contact_points += call.m_Points.size() == 10;
        }
        // The box's four corners on the ground.
        EXPECT_EQ(contact_points, 4u);

        // The callbacks are left in place, so an empty list after the next step can only come from
        // the switch.
        qvPhysics::SetDrawDebug3D(m_World, false);
        EXPECT_EQ(m_World->m_DebugDraw.getDebugMode(), 0);
        calls.clear();
        Step(m_Recorder.Context());
        EXPECT_TRUE(calls.empty());
    }
}
