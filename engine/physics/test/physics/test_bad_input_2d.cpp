// Resource and script data the 2D layer refuses where it enters, with an ERROR, before the engine
// (which asserts on such input) sees it.

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "world_2d_fixture.h"

namespace
{
    using qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC;
    using qvPhysics::COLLISION_OBJECT_TYPE_STATIC;

    // Each helper calls Create, builds one thing from the given data and returns true if the layer
    // accepted it, false if it refused. None of them looks at the log, so a test that expects an
    // error clears m_Log first and searches it afterwards.
    class BadInput2D : public physicstest::World2DTest
    {
    protected:
        // Vertices are flat x, y pairs, so their number is half the vector's size. The scale goes
        // into the world's parameters, so a polygon can be made tiny without changing its shape: a
        // side of 0.001 at scale 0.01 comes to 0.00001.
        bool Polygon(const std::vector<float>& vertices, float scale = 1.0f)
        {
            Create(physicstest::Params2D(scale));
            qvPhysics::HCollisionShape2D shape =
                qvPhysics::NewPolygonShape2D(m_Context, vertices.data(), (uint32_t)vertices.size() / 2);
            Keep(shape);
            return shape != nullptr;
        }

        bool HullSet(const std::vector<float>& vertices, const std::vector<qvPhysics::HullDesc>& hulls)
        {
            Create();
            qvPhysics::HHullSet2D set = qvPhysics::NewHullSet2D(m_Context, vertices.data(), (uint32_t)vertices.size() / 2,
                                                                hulls.data(), (uint32_t)hulls.size());
            qvPhysics::DeleteHullSet2D(set);
            // The set is already deleted here; only the pointer's value is compared, never what it
            // pointed to.
            return set != nullptr;
        }

        // The hull is a valid square of side 1, so a refusal must come from the cell size or the
        // cell count. 65536 x 65536 is 2 to the power 32, which wraps to 0 in 32 bits, while 10000
        // x 10000 fits in 32 bits and must still be refused.
        bool Grid(uint32_t width, uint32_t height, uint32_t rows, uint32_t columns)
        {
            Create();
            const float square[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
            const qvPhysics::HullDesc hull = {0, 4};
            qvPhysics::HHullSet2D set = qvPhysics::NewHullSet2D(m_Context, square, 4, &hull, 1);
            qvPhysics::HCollisionShape2D grid =
                qvPhysics::NewGridShape2D(m_Context, set, qvVMath::Point3(), width, height, rows, columns);
            // The grid was built from the hull set, so it is deleted first.
            qvPhysics::DeleteCollisionShape2D(grid);
            qvPhysics::DeleteHullSet2D(set);
            return grid != nullptr;
        }

        // Places a box and a small triangle on one object. The triangle comes second, as shape 1,
        // so its refusal tests an object whose first shape was fine. At object_scale 0.001 its
        // legs of 0.25 shrink to 0.00025.
        bool Object(const qvPhysics::CollisionObjectData& data, float object_scale = 1.0f)
        {
            Create();
            const float small[] = {0, 0, 0.25f, 0, 0.25f, 0.25f};
            qvPhysics::HCollisionShape2D shapes[] = {Box(1, 1), Keep(qvPhysics::NewPolygonShape2D(m_Context, small, 3))};
            physicstest::GameObject game_object;
            game_object.m_Transform.m_Scale = qvVMath::Vector3(object_scale);
            // The caller's data is const, so a copy takes the pointer to the local game object.
            qvPhysics::CollisionObjectData with_game_object = data;
            with_game_object.m_UserData = &game_object;
            qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, with_game_object, shapes, 2);
            // Nothing is left behind by a refusal.
            if (!object)
            {
                // Counts bodies in the engine's own world, so a body made before the refusal and
                // not removed would show up.
                EXPECT_EQ(m_World->m_World.GetBodyCount(), 0);
            }
            // The game object is a local whose address the world was given, so the world has to go
            // before this function returns.
            Destroy();
            return object != nullptr;
        }

        // Tests one of two entry points. By default the params go straight to CreateJoint2D; with
        // set_after the joint is made with default params and the result is that of
        // SetJointParams2D. The same_object flag has an effect only in the first case.
        bool Joint(qvPhysics::JointType type, qvPhysics::ConnectJointParams params, bool same_object = false,
                   bool set_after = false)
        {
            Create();
            qvPhysics::HCollisionObject2D a = Add(COLLISION_OBJECT_TYPE_STATIC, Box(1, 1), 0, 0);
            qvPhysics::HCollisionObject2D b = Add(COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 0, -5);
            if (!set_after)
                return qvPhysics::CreateJoint2D(m_World, a, qvVMath::Point3(), same_object ? a : b, qvVMath::Point3(),
                                                type, params) != nullptr;
            qvPhysics::HJoint joint = qvPhysics::CreateJoint2D(m_World, a, qvVMath::Point3(), b, qvVMath::Point3(), type,
                                                               qvPhysics::ConnectJointParams());
            return qvPhysics::SetJointParams2D(m_World, joint, type, params);
        }
    };

    // The other fields keep their defaults, so a refusal points to one of these two values.
    qvPhysics::CollisionObjectData Data(float friction, float linear_damping)
    {
        qvPhysics::CollisionObjectData data;
        data.m_Friction = friction;
        data.m_LinearDamping = linear_damping;
        return data;
    }

    // The limits are passed on unchecked and in the given order, so an inverted pair reaches the
    // layer as it is.
    qvPhysics::ConnectJointParams Hinge(float lower, float upper)
    {
        qvPhysics::ConnectJointParams params;
        params.m_HingeJointParams.lower_angle = lower;
        params.m_HingeJointParams.upper_angle = upper;
        return params;
    }

    qvPhysics::ConnectJointParams Slider(float lower, float upper)
    {
        qvPhysics::ConnectJointParams params;
        // Gives the slider an axis along x, so that the limits are what a case puts to the test.
        params.m_SliderJointParams.local_axis_a[0] = 1.0f;
        params.m_SliderJointParams.lower_translation = lower;
        params.m_SliderJointParams.upper_translation = upper;
        return params;
    }

    qvPhysics::ConnectJointParams Spring(float length)
    {
        qvPhysics::ConnectJointParams params;
        params.m_SpringJointParams.length = length;
        return params;
    }

    // Points on the unit circle from (1, 0), counter-clockwise, the winding the layer accepts. A
    // count of 4 gives about (1, 0), (0, 1), (-1, 0), (0, -1). Counts of 16 and 17 lie on either
    // side of the vertex limit.
    std::vector<float> RegularPolygon(int count)
    {
        std::vector<float> vertices;
        for (int i = 0; i < count; ++i)
        {
            vertices.push_back(cosf(2.0f * 3.14159265f * i / count));
            vertices.push_back(sinf(2.0f * 3.14159265f * i / count));
        }
        return vertices;
    }

    TEST_F(BadInput2D, bad_shapes_objects_and_joints_are_refused_with_an_error)
    {
        // Shared by the hull cases. A hull is a first vertex and a count, so {2, 4} would end at
        // 6, past these 4 vertices. {0xffff, 3} ends at 65538, which cut to 16 bits would be 2 and
        // seem to fit.
        const std::vector<float> square = {0, 0, 1, 0, 1, 1, 0, 1};
        const struct
        {
            const char* m_Name;
            // Deferred, so that each case runs inside the loop, after the log has been cleared.
            std::function<bool()> m_Make;
            // A part of the expected message, not all of it.
            const char* m_Error;
        } cases[] = {
            {"polygon of 2", [this]() { return Polygon({0, 0, 1, 0}); }, "3 to 16 vertices, 2 given"},
            {"polygon of 17", [this]() { return Polygon(RegularPolygon(17)); }, "3 to 16 vertices, 17 given"},
            {"polygon with NaN", [this]() { return Polygon({0, 0, 1, 0, NAN, 1}); }, "Polygon shapes need"},
            {"polygon clockwise", [this]() { return Polygon({0, 0, 0, 1, 1, 1, 1, 0}); }, "Polygon shapes need"},
            {"polygon concave", [this]() { return Polygon({0, 0, 2, 0, 1, 0.5f, 2, 2, 0, 2}); },
             "Polygon shapes need"},
            {"pentagram", [this]() { return Polygon({1, 0, -0.81f, 0.59f, 0.31f, -0.95f, 0.31f, 0.95f, -0.81f, -0.59f}); },
             "Polygon shapes need"},
            {"polygon with a repeated vertex", [this]() { return Polygon({0, 0, 1, 0, 1, 0, 1, 1}); },
             "Polygon shapes need"},
            {"polygon too small once scaled",
             [this]() { return Polygon({0, 0, 0.001f, 0, 0.001f, 0.001f, 0, 0.001f}, 0.01f); },
             "Polygon shapes need"},
            {"box of zero width",
             [this]() {
                 Create();
                 return Keep(qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(0, 1, 0))) != nullptr;
             },
             "Box shapes need"},
            {"box of negative extents",
             [this]() {
                 // Both extents are negative because their product is then positive, so a check of
                 // the area alone would let this box through.
                 Create();
                 return Keep(qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(-1, -1, 0))) != nullptr;
             },
             "Box shapes need"},
            {"circle of radius 0",
             [this]() {
                 Create();
                 return Keep(qvPhysics::NewCircleShape2D(m_Context, 0.0f)) != nullptr;
             },
             "Circle shapes need"},
            {"hull of 2", [&]() { return HullSet(square, {{0, 4}, {0, 2}}); }, "Hull 1 of the hull set has 2"},
            {"hull of 17", [&]() { return HullSet(RegularPolygon(17), {{0, 17}}); },
             "Hull 0 of the hull set has 17"},
            {"hull beyond the vertices", [&]() { return HullSet(square, {{2, 4}}); },
             "Hull 0 of the hull set (vertices 2 to 6) lies outside its 4 vertices."},
            {"hull far beyond the vertices", [&]() { return HullSet(square, {{0xffff, 3}}); },
             "lies outside its 4 vertices"},
            {"hull clockwise", [&]() { return HullSet({0, 0, 0, 1, 1, 1}, {{0, 3}}); },
             "Hull 0 of the hull set is not a convex polygon"},
            {"grid of 65536 x 65536 cells", [this]() { return Grid(1, 1, 65536, 65536); }, "65536 x 65536 is too many"},
            {"grid beyond the engine's arrays", [this]() { return Grid(1, 1, 10000, 10000); }, "is too many"},
            {"grid of cells 0 wide", [this]() { return Grid(0, 16, 2, 2); }, "Hull 0 is too small in grid cells"},
            {"object of NaN friction", [this]() { return Object(Data(NAN, 0)); }, "finite mass, friction"},
            {"object of negative damping", [this]() { return Object(Data(0.5f, -1)); }, "no negative damping"},
            {"object scaled until a polygon collapses", [this]() { return Object(Data(0.5f, 0), 0.001f); },
             "Shape 1 of the collision object could not be placed"},
            {"joint of an object to itself",
             [this]() { return Joint(qvPhysics::JOINT_TYPE_SPRING, Spring(1), true); },
             "A joint can not connect a collision object to itself."},
            {"spring of NaN length", [this]() { return Joint(qvPhysics::JOINT_TYPE_SPRING, Spring(NAN)); },
             "are not finite"},
            {"hinge limits inverted", [this]() { return Joint(qvPhysics::JOINT_TYPE_HINGE, Hinge(1, -1), false, true); },
             "the hinge's lower angle 1.000000 is above its upper angle -1.000000"},
            {"slider limits inverted",
             [this]() { return Joint(qvPhysics::JOINT_TYPE_SLIDER, Slider(3, 2), false, true); },
             "the slider's lower translation 3.000000 is above its upper translation 2.000000"},
        };
        for (const auto& c : cases)
        {
            // Without this, an error logged by an earlier case could satisfy a later one with the
            // same text.
            m_Log.Clear();
            EXPECT_FALSE(c.m_Make()) << c.m_Name;
            bool logged = false;
            // One matching line of ERROR severity is enough; other lines may stand beside it.
            for (const qvTest::LogLine& line : m_Log.Lines())
                logged |= line.m_Severity == qvLog::LOG_SEVERITY_ERROR && line.m_Message.find(c.m_Error) != std::string::npos;
            EXPECT_TRUE(logged) << c.m_Name << "\n" << m_Log.All();
        }
    }

    // The counterpart of the refusals: values at or near the limits that must be accepted, so that
    // a check made too strict fails here.
    TEST_F(BadInput2D, valid_shapes_pass_the_checks)
    {
        EXPECT_TRUE(Polygon({0, 0, 1, 0, 0, 1}));
        EXPECT_TRUE(Polygon(RegularPolygon(16)));
        // A vertex in the middle of an edge is still convex.
        EXPECT_TRUE(Polygon({0, 0, 1, 0, 2, 0, 2, 1, 0, 1}));
        // Far from the origin.
        EXPECT_TRUE(Polygon({1000, 1000, 1001, 1000, 1001, 1001, 1000, 1001}));
        // The second hull is empty. A count of 0 is accepted, unlike the count of 2 refused above.
        EXPECT_TRUE(HullSet({0, 0, 1, 0, 0, 1}, {{0, 3}, {0, 0}}));
        EXPECT_TRUE(Grid(16, 16, 1000, 1000));
        // Equal limits are valid; only a lower limit above the upper one is refused.
        qvPhysics::ConnectJointParams equal = Hinge(0.5f, 0.5f);
        EXPECT_TRUE(Joint(qvPhysics::JOINT_TYPE_HINGE, equal, false, true));
        // The log is not cleared between the calls above, so this covers all of them and fails on
        // a line of any severity.
        EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.All();
    }
}
