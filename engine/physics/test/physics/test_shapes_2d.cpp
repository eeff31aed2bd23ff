// 2D shape templates, their placed copies on objects, and grid cells edited on live objects.

#include <gtest/gtest.h>

#include <math.h>

#include <Box2D/Box2D.h>

#include "world_2d_fixture.h"

namespace
{
    // Checks shapes at two stages: the template made from the context, and the copy an object
    // holds once it is placed. A test calls Create first, makes templates, places them on an
    // object and then reads the Box2D shape behind the handle through PlacedShape. The expected
    // numbers come from two factors, the context's physics scale and the game object's own scale.
    // The grid test further edits cells of a live object and watches contacts and rays change.
    class Shapes2D : public physicstest::World2DTest
    {
    protected:
        // A square hull filling its cell and a triangle in its lower left half.
        qvPhysics::HHullSet2D Hulls()
        {
            // Seven x, y pairs shared by both hulls. A hull is a first vertex and a count: {0, 4}
            // takes the four corners of the square, {4, 3} the three of the triangle. Coordinates
            // run from -0.5 to 0.5, so a hull is one unit wide before the grid sizes it to a cell.
            const float vertices[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
            const qvPhysics::HullDesc hulls[] = {{0, 4}, {4, 3}};
            // The handle is kept for TearDown to delete. Call this once per test, after Create: a
            // second call would overwrite the handle and lose the first set.
            m_HullSet = qvPhysics::NewHullSet2D(m_Context, vertices, 7, hulls, 2);
            return m_HullSet;
        }

        // Destroy goes first, so the hull set still exists while the world and the grids made from
        // it are taken down. A test that never called Hulls arrives here with the handle still 0.
        void TearDown() override
        {
            Destroy();
            qvPhysics::DeleteHullSet2D(m_HullSet);
        }

        // Returns the object's own shape, not a copy, so a test can hold the pointer and watch
        // later edits through it. Indices follow the order in which the shapes were passed at
        // creation. An index past the object's shapes, or past the four the buffer holds, gives
        // null.
        b2Shape* PlacedShape(qvPhysics::HCollisionObject2D object, uint32_t index)
        {
            qvPhysics::HCollisionShape2D shapes[4];
            uint32_t count = qvPhysics::GetCollisionShapes2D(object, shapes, 4);
            return index < count ? (b2Shape*)shapes[index] : nullptr;
        }

        qvPhysics::HHullSet2D m_HullSet = 0;
    };

    TEST_F(Shapes2D, templates_are_made_in_physics_units)
    {
        // Lengths are multiplied by the context's scale: 10 * 0.5 = 5.
        Create(physicstest::Params2D(0.5f));
        b2CircleShape* circle = (b2CircleShape*)Circle(10.0f);
        EXPECT_FLOAT_EQ(circle->m_radius, 5.0f);
        EXPECT_EQ(circle->m_p.x, 0.0f);
        EXPECT_EQ(circle->m_p.y, 0.0f);

        Create(physicstest::Params2D(1.0f));
        // The arguments are half extents, so 2 and 3 give corners at -2 to 2 and -3 to 3, listed
        // counter-clockwise from the lower left.
        b2PolygonShape* box = (b2PolygonShape*)Box(2.0f, 3.0f);
        ASSERT_EQ(box->m_vertexCount, 4);
        const float expected[4][2] = {{-2, -3}, {2, -3}, {2, 3}, {-2, 3}};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(box->m_vertices[i].x, expected[i][0]) << i;
            EXPECT_EQ(box->m_vertices[i].y, expected[i][1]) << i;
        }
        // The polygon's skin, which also widens every bounding box; the placing test adds the same
        // 0.01 to its extents.
        EXPECT_FLOAT_EQ(box->m_radius, 0.01f);

        Create(physicstest::Params2D(0.1f));
        b2GridShape* grid =
            (b2GridShape*)Keep(qvPhysics::NewGridShape2D(m_Context, Hulls(), qvVMath::Point3(10, 20, 0), 16, 32, 3, 5));
        // Cell size and position are both scaled by 0.1: 16 becomes 1.6 and 10 becomes 1. The cell
        // counts are not, and 3 * 5 gives 15 children.
        EXPECT_FLOAT_EQ(grid->m_cellWidth, 1.6f);
        EXPECT_FLOAT_EQ(grid->m_cellHeight, 3.2f);
        EXPECT_FLOAT_EQ(grid->m_position.x, 1.0f);
        EXPECT_FLOAT_EQ(grid->m_position.y, 2.0f);
        EXPECT_EQ(grid->GetChildCount(), 15);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(grid->m_cells[i], (uint32_t)b2GridShape::B2GRIDSHAPE_EMPTY_CELL);
    }

    // Compared index by index, so the order of the vertices counts as well as their positions: (2,
    // 0) must come out first, as (1, 0).
    TEST_F(Shapes2D, polygon_template_keeps_the_vertices_given_scaled)
    {
        Create(physicstest::Params2D(0.5f));
        const float hexagon[] = {2, 0, 1, 1.7f, -1, 1.7f, -2, 0, -1, -1.7f, 1, -1.7f};
        b2PolygonShape* shape = (b2PolygonShape*)Keep(qvPhysics::NewPolygonShape2D(m_Context, hexagon, 6));
        ASSERT_NE(shape, nullptr);
        ASSERT_EQ(shape->m_vertexCount, 6);
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_FLOAT_EQ(shape->m_vertices[i].x, 0.5f * hexagon[2 * i]);
            EXPECT_FLOAT_EQ(shape->m_vertices[i].y, 0.5f * hexagon[2 * i + 1]);
        }
    }

    TEST_F(Shapes2D, placing_moves_turns_and_scales_the_copies)
    {
        Create();
        // The sine and cosine of 45 degrees are equal, so this one value fills both places of a
        // quaternion that turns by 90 degrees.
        const float quarter = sinf(0.25f * b2_pi);
        qvPhysics::HCollisionShape2D shapes[] = {Circle(1.0f), Box(1.0f, 2.0f), Box(1.0f, 2.0f)};
        qvVMath::Vector3 translations[] = {qvVMath::Vector3(10, 0, 0), qvVMath::Vector3(), qvVMath::Vector3()};
        qvVMath::Quat rotations[] = {qvVMath::Quat(0, 0, quarter, quarter), qvVMath::Quat(0, 0, quarter, quarter),
                                     qvVMath::Quat(quarter, 0, 0, quarter)};
        physicstest::GameObject game_object;
        // The z scale of 1 is the smallest of the three, yet it must not count: taken in, it would
        // halve every size expected below.
        game_object.m_Transform.m_Scale = qvVMath::Vector3(2.0f, 3.0f, 1.0f);
        qvPhysics::CollisionObjectData data;
        // The object's scale is not part of the creation data; it is reached through this pointer.
        data.m_UserData = &game_object;
        qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, shapes, translations, rotations, 3);
        ASSERT_NE(object, nullptr);

        // The object scale is the smaller of x and y: 2.
        b2CircleShape* circle = (b2CircleShape*)PlacedShape(object, 0);
        // The offset is scaled, 10 * 2 = 20, but not turned by the shape's own rotation, which
        // would have moved the centre onto the y axis.
        EXPECT_FLOAT_EQ(circle->m_p.x, 20.0f);
        EXPECT_NEAR(circle->m_p.y, 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(circle->m_radius, 2.0f);
        EXPECT_NE(circle, shapes[0]);

        // A quarter turn about z swaps the extents; one about x leaves the box alone.
        b2PolygonShape* turned = (b2PolygonShape*)PlacedShape(object, 1);
        b2PolygonShape* tilted = (b2PolygonShape*)PlacedShape(object, 2);
        b2AABB turned_box, tilted_box;
        // With an identity transform the upper bound is simply the half extent plus the skin.
        turned->ComputeAABB(&turned_box, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
        tilted->ComputeAABB(&tilted_box, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
        // Half extents 1 and 2 become 2 and 4 at scale 2, then swap. The skin of 0.01 is added
        // unscaled.
        EXPECT_NEAR(turned_box.upperBound.x, 4.0f + 0.01f, 1e-5f);
        EXPECT_NEAR(turned_box.upperBound.y, 2.0f + 0.01f, 1e-5f);
        EXPECT_NEAR(tilted_box.upperBound.x, 2.0f + 0.01f, 1e-5f);
        EXPECT_NEAR(tilted_box.upperBound.y, 4.0f + 0.01f, 1e-5f);
        EXPECT_EQ(turned->m_creationScale, 2.0f);
        // The last scale stays 0 until a step has rescaled the shape; the creation scale is what
        // it was placed with.
        EXPECT_EQ(turned->m_lastScale, 0.0f);
    }

    TEST_F(Shapes2D, object_scale_is_the_smaller_magnitude_and_never_zero)
    {
        // Scale 0 gave shapes of size 0 (a NaN mass), a negative one a radius that never collides.
        const struct
        {
            float m_X, m_Y;
            // The template has radius 1, so the expected radius is also the scale in effect: {3,
            // -0.5} gives 0.5, and a zero on either axis gives the floor of 0.001.
            float m_Radius;
        } cases[] = {{2, 3, 2}, {-2, 3, 2}, {3, -0.5f, 0.5f}, {0, 1, 0.001f}, {-0.0f, -0.0f, 0.001f}};
        Create();
        qvPhysics::HCollisionShape2D circle = Circle(1.0f);
        for (const auto& c : cases)
        {
            physicstest::GameObject game_object;
            game_object.m_Transform.m_Scale = qvVMath::Vector3(c.m_X, c.m_Y, 1.0f);
            qvPhysics::CollisionObjectData data;
            data.m_UserData = &game_object;
            qvPhysics::HCollisionObject2D object = qvPhysics::NewCollisionObject2D(m_World, data, &circle, 1);
            ASSERT_NE(object, nullptr);
            EXPECT_FLOAT_EQ(PlacedShape(object, 0)->m_radius, c.m_Radius) << c.m_X << ", " << c.m_Y;
            EXPECT_TRUE(isfinite(Body(object)->GetMass()));
            // The step rescales the same way.
            game_object.m_Transform.m_Scale = qvVMath::Vector3(c.m_Y, c.m_X, 1.0f);
            Step(m_Recorder.Context());
            // x and y were swapped before the step, which leaves the smaller magnitude, and so the
            // radius, as it was.
            EXPECT_FLOAT_EQ(PlacedShape(object, 0)->m_radius, c.m_Radius) << c.m_X << ", " << c.m_Y;
            EXPECT_TRUE(Body(object)->GetPosition().IsValid());
            // The object goes before game_object leaves scope, as its user data points there.
            qvPhysics::DeleteCollisionObject2D(m_World, object);
        }
    }

    TEST_F(Shapes2D, grid_cells_are_set_cleared_and_disabled_on_the_object)
    {
        Create();
        // A small box out of the way, then a grid of 2 x 2 unit cells centred on the origin.
        qvPhysics::HCollisionShape2D grid = Keep(qvPhysics::NewGridShape2D(m_Context, Hulls(), qvVMath::Point3(), 1, 1, 2, 2));
        // The grid comes second, so the grid calls below pass shape index 1.
        qvPhysics::HCollisionShape2D shapes[] = {Box(0.1f, 0.1f), grid};
        qvVMath::Vector3 translations[] = {qvVMath::Vector3(-5, 0, 0), qvVMath::Vector3()};
        qvVMath::Quat rotations[2];
        qvPhysics::CollisionObjectData data;
        data.m_Type = qvPhysics::COLLISION_OBJECT_TYPE_STATIC;
        data.m_Mass = 0.0f;
        qvPhysics::HCollisionObject2D tiles = qvPhysics::NewCollisionObject2D(m_World, data, shapes, translations, rotations, 2);
        // The edits below change this shape in place, so the pointer is read again after each of
        // them.
        b2GridShape* placed = (b2GridShape*)PlacedShape(tiles, 1);
        ASSERT_EQ(placed->GetType(), b2Shape::e_grid);

        // Flags beyond the three bits are dropped: 0x0d acts as 5.
        qvPhysics::SetGridShapeHull(tiles, 1, 0, 1, 0, 0x0d);
        // Cells are stored row by row: row 1, column 0 of a two-column grid is cell 1 * 2 + 0 = 2,
        // and row 0, column 1 is cell 1.
        qvPhysics::SetGridShapeHull(tiles, 1, 1, 0, 1, 0);
        EXPECT_EQ(placed->m_cells[1], 0u);
        EXPECT_EQ(placed->m_cellFlags[1], 5);
        EXPECT_EQ(placed->m_cells[2], 1u);
        // The all-ones hull index empties a cell, leaving cell 1 the only filled one for the
        // contact and the ray.
        qvPhysics::SetGridShapeHull(tiles, 1, 1, 0, 0xffffffff, 0);
        EXPECT_EQ(placed->m_cells[2], (uint32_t)b2GridShape::B2GRIDSHAPE_EMPTY_CELL);

        // A box resting on the filled cell (x 0 to 1, y -1 to 0) touches it until the grid is
        // disabled, and a ray from below hits the cell until then.
        qvPhysics::HCollisionObject2D box = Add(qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC, Box(0.25f, 0.25f), 0.5f, 0.2f);
        Step(m_Recorder.Context());
        // Relies on the fixture list following the shape order: the small box first, the grid
        // next.
        b2Fixture* grid_fixture = Body(tiles)->GetFixtureList()->GetNext();
        // Counts the box's contact pairs that involve the grid, on either side, since which
        // fixture is A is not fixed here. The list is walked anew at each call.
        auto touching = [&]() {
            int count = 0;
            for (b2ContactEdge* edge = Body(box)->GetContactList(); edge; edge = edge->next)
                if (edge->contact->GetFixtureB() == grid_fixture || edge->contact->GetFixtureA() == grid_fixture)
                    ++count;
            return count;
        };
        // Ends at y = -0.5, inside the cell and below the box, whose underside is near -0.05, so
        // only the grid can be hit.
        qvPhysics::RayCastRequest ray = physicstest::Ray(0.5f, -2.0f, 0, 0.5f, -0.5f, 0);
        qvArray<qvPhysics::RayCastResponse> results;
        qvPhysics::RayCast2D(m_World, ray, results);
        ASSERT_EQ(results.Size(), 1u);
        // The tiles were created without user data, so a null here names them.
        EXPECT_EQ(results[0].m_CollisionObjectUserData, nullptr);
        EXPECT_GT(touching(), 0);

        // No step is run before the next check: disabling must drop the contacts at once.
        qvPhysics::SetGridShapeEnable(tiles, 1, false);
        EXPECT_EQ(touching(), 0);
        EXPECT_EQ(placed->m_enabled, 0);
        // The earlier hit is removed first, so the size checked next comes from this cast alone.
        results.SetSize(0);
        qvPhysics::RayCast2D(m_World, ray, results);
        EXPECT_EQ(results.Size(), 0u);
        qvPhysics::SetGridShapeEnable(tiles, 1, true);

        // Clearing empties every grid cell and leaves the box alone.
        qvPhysics::ClearGridShapeHulls(tiles);
        EXPECT_EQ(placed->m_cells[1], (uint32_t)b2GridShape::B2GRIDSHAPE_EMPTY_CELL);
        EXPECT_EQ(placed->m_cellFlags[1], 0);
        EXPECT_EQ(PlacedShape(tiles, 0)->GetType(), b2Shape::e_polygon);
    }

    TEST_F(Shapes2D, replacing_a_template_reaches_no_live_object)
    {
        Create();
        // Not handed to Keep, because the test deletes this template itself.
        qvPhysics::HCollisionShape2D old_shape = qvPhysics::NewBoxShape2D(m_Context, qvVMath::Vector3(1, 1, 0));
        qvPhysics::HCollisionObject2D object = Add(qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC, old_shape, 0, 0);
        b2Shape* before = PlacedShape(object, 0);
        qvPhysics::HCollisionShape2D new_shape = Circle(3.0f);
        qvPhysics::ReplaceShape2D(m_Context, old_shape, new_shape);
        // The resource deletes the old template right away; the object's copy lives on.
        qvPhysics::DeleteCollisionShape2D(old_shape);
        EXPECT_EQ(PlacedShape(object, 0), before);
        Step(m_Recorder.Context(), 3);
        qvPhysics::DeleteCollisionObject2D(m_World, object);
        Step(m_Recorder.Context());
    }

    TEST_F(Shapes2D, replacing_a_placed_copy_gives_the_fixture_a_copy_of_its_own)
    {
        Create();
        qvPhysics::HCollisionObject2D object = Add(qvPhysics::COLLISION_OBJECT_TYPE_DYNAMIC, Box(1, 1), 0, 0, 2.0f);
        // Taken before the swap, since afterwards the object no longer leads to the old copy.
        b2Shape* placed = PlacedShape(object, 0);
        qvPhysics::HCollisionShape2D new_shape = Circle(3.0f);
        qvPhysics::ReplaceShape2D(m_Context, placed, new_shape);
        b2Shape* replacement = PlacedShape(object, 0);
        ASSERT_NE(replacement, nullptr);
        EXPECT_EQ(replacement->GetType(), b2Shape::e_circle);
        // The passed shape stays a template; the fixture must hold a different one.
        EXPECT_NE(replacement, new_shape);
        // The mass is kept although the area changes. The box covers 4 and weighs 2, a density of
        // 0.5; keeping that density for a circle of radius 3 would give about 14.1.
        EXPECT_NEAR(Body(object)->GetMass(), 2.0f, 1e-5f);
        // The caller still owns what it passed.
        qvPhysics::DeleteCollisionShape2D(placed);
    }
}
