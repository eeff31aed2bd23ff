// Settings as bit patterns, the math guards (short vectors, singular solves), segment clipping and
// the world manifold, and the precondition texts of the foundations.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <Box2D/Box2D.h>

namespace
{
    uint32_t Bits(float value)
    {
        // The copy through memcpy reads the float's bytes without breaking the aliasing rules, as
        // a pointer cast would. Comparing bits is stricter than comparing floats: 0.0f and -0.0f
        // differ here.
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // Death-test patterns are POSIX extended regular expressions: the texts are matched literally.
    std::string Literal(const std::string& text)
    {
        std::string out;
        for (char c : text)
        {
            // A backslash goes before each operator character, so "m_nodes[proxyId].IsLeaf()"
            // becomes "m_nodes\[proxyId\]\.IsLeaf\(\)". Unescaped, the brackets would match one
            // character from a set instead of themselves.
            if (strchr("\\^$.|?*+()[]{}", c))
                out += '\\';
            out += c;
        }
        return out;
    }
}

TEST(Box2DSettings, constants_have_their_bit_patterns)
{
    struct Case
    {
        const char* m_Name;
        float m_Value;
        uint32_t m_Bits;
    };
    // Expected bits come either as hex or from a decimal with nine significant digits, which is
    // enough to name one float exactly. A constant that is off by a single rounding step therefore
    // fails.
    const Case cases[] = {
        {"b2_linearSlop", b2_linearSlop, 0x3BA3D70A},
        {"b2_polygonRadius", b2_polygonRadius, 0x3C23D70A},
        {"b2_pi", b2_pi, 0x40490FDB},
        {"b2_epsilon", b2_epsilon, 0x34000000},
        {"b2_maxFloat", b2_maxFloat, 0x7F7FFFFF},
        {"b2_angularSlop", b2_angularSlop, Bits(0.0349065885f)},
        {"b2_maxAngularCorrection", b2_maxAngularCorrection, Bits(0.139626354f)},
        {"b2_maxRotation", b2_maxRotation, Bits(1.57079637f)},
        {"b2_maxRotationSquared", b2_maxRotationSquared, Bits(2.46740127f)},
        {"b2_angularSleepTolerance squared", b2_angularSleepTolerance * b2_angularSleepTolerance, Bits(0.00121846993f)},
        {"2 pi", 2.0f * b2_pi, Bits(6.28318548f)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bits(c.m_Value), c.m_Bits) << c.m_Name;

    EXPECT_EQ(b2_maxManifoldPoints, 2);
    EXPECT_EQ(b2_maxPolygonVertices, 16);
    EXPECT_EQ(b2_aabbExtension, 0.1f);
    EXPECT_EQ(b2_aabbMultiplier, 2.0f);
    EXPECT_EQ(b2_maxSubSteps, 8);
    EXPECT_EQ(b2_maxTOIContacts, 32);
    EXPECT_EQ(b2_maxLinearCorrection, 0.2f);
    EXPECT_EQ(b2_maxTranslationSquared, 4.0f);
    EXPECT_EQ(b2_baumgarte, 0.2f);
    EXPECT_EQ(b2_toiBaumgarte, 0.75f);
    EXPECT_EQ(b2_timeToSleep, 0.5f);
    // The product is compared exactly, so the tolerance must be a float whose square rounds to
    // 0.0001f.
    EXPECT_EQ(b2_linearSleepTolerance * b2_linearSleepTolerance, 0.0001f);
}

TEST(Box2DMath, normalising_below_epsilon_leaves_the_vector_and_returns_zero)
{
    // The length 1.0e-7 is just under b2_epsilon, about 1.19e-7. A caller has to look at the
    // returned length, since x and y still hold the unnormalised vector.
    b2Vec2 tiny(1.0e-7f, 0.0f);
    EXPECT_EQ(tiny.Normalize(), 0.0f);
    EXPECT_EQ(tiny.x, 1.0e-7f);
    EXPECT_EQ(tiny.y, 0.0f);

    // The length of (3, 4) is exactly 5, but 0.6 and 0.8 have no exact float, so the components
    // are compared with a rounding allowance.
    b2Vec2 v(3.0f, 4.0f);
    EXPECT_EQ(v.Normalize(), 5.0f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.y, 0.8f);
}

TEST(Box2DMath, singular_solves_give_zero)
{
    // The second column is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and there is
    // nothing to divide by.
    b2Mat22 singular(1.0f, 2.0f, 2.0f, 4.0f);
    b2Vec2 x = singular.Solve(b2Vec2(1.0f, 1.0f));
    EXPECT_EQ(x.x, 0.0f);
    EXPECT_EQ(x.y, 0.0f);
    b2Mat22 inverse = singular.GetInverse();
    EXPECT_EQ(inverse.ex.x + inverse.ex.y + inverse.ey.x + inverse.ey.y, 0.0f);

    // Columns one and two are parallel, so the whole matrix and its upper left 2x2 block are both
    // singular; one matrix thus serves the 3x3 and the 2x2 routines.
    b2Mat33 m(b2Vec3(1.0f, 2.0f, 3.0f), b2Vec3(2.0f, 4.0f, 6.0f), b2Vec3(0.0f, 1.0f, 1.0f));
    // The right-hand side equals the first column, so (1, 0, 0) would solve the system. The result
    // is still zero, because the determinant alone decides.
    b2Vec3 x3 = m.Solve33(b2Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(x3.x, 0.0f);
    EXPECT_EQ(x3.y, 0.0f);
    EXPECT_EQ(x3.z, 0.0f);
    b2Vec2 x2 = m.Solve22(b2Vec2(1.0f, 1.0f));
    EXPECT_EQ(x2.x, 0.0f);
    EXPECT_EQ(x2.y, 0.0f);
    b2Mat33 inv;
    m.GetInverse22(&inv);
    EXPECT_EQ(inv.ex.x, 0.0f);
    EXPECT_EQ(inv.ey.y, 0.0f);
    m.GetSymInverse33(&inv);
    EXPECT_EQ(inv.ez.z, 0.0f);

    // A regular system still solves.
    b2Mat22 regular(2.0f, 0.0f, 0.0f, 4.0f);
    // The equations are 2x = 2 and 4y = 2. The determinant 8 is a power of two, so its reciprocal
    // is exact and the results can be compared exactly.
    b2Vec2 y = regular.Solve(b2Vec2(2.0f, 2.0f));
    EXPECT_EQ(y.x, 1.0f);
    EXPECT_EQ(y.y, 0.5f);
}

TEST(Box2DMath, sweep_advances_and_normalises_its_angles)
{
    b2Sweep sweep;
    sweep.localCenter.Set(0.0f, 0.0f);
    sweep.c0.Set(0.0f, 0.0f);
    sweep.c.Set(4.0f, 0.0f);
    sweep.a0 = 0.0f;
    sweep.a = 2.0f;
    sweep.alpha0 = 0.0f;

    // Advance moves only the start of the sweep. From alpha0 = 0 to 0.5 is half of what remains,
    // so c0 goes from 0 to 2 and a0 from 0 to 1, while c and a stay.
    sweep.Advance(0.5f);
    EXPECT_EQ(sweep.c0.x, 2.0f);
    EXPECT_EQ(sweep.a0, 1.0f);
    EXPECT_EQ(sweep.alpha0, 0.5f);

    b2Transform xf;
    // Fraction 1 gives the end pose whatever the start has become. With localCenter at zero, the
    // transform's origin is the centre itself.
    sweep.GetTransform(&xf, 1.0f);
    EXPECT_EQ(xf.p.x, 4.0f);

    sweep.a0 = -1.0f;
    sweep.a = 1.0f;
    // Normalize takes whole turns off a0 and shifts a by the same amount. Here -1 lies in turn -1,
    // so both gain 2 pi; shifting only one would change the rotation of 2 that the sweep
    // describes.
    sweep.Normalize();
    EXPECT_FLOAT_EQ(sweep.a0, 2.0f * b2_pi - 1.0f);
    EXPECT_FLOAT_EQ(sweep.a - sweep.a0, 2.0f);
}

TEST(Box2DCollisionRecords, clipping_keeps_inside_points_and_adds_crossings_only)
{
    b2ClipVertex in[2];
    in[0].v.Set(0.0f, 0.0f);
    // The key and the cf fields are two views of the same four bytes, so a whole id can be set and
    // compared as one number.
    in[0].id.key = 0x01020304;
    in[1].v.Set(2.0f, 0.0f);
    in[1].id.key = 0x05060708;
    b2ClipVertex out[2];

    // Both inside x <= 3: copied unchanged.
    EXPECT_EQ(b2ClipSegmentToLine(out, in, b2Vec2(1.0f, 0.0f), 3.0f, 7), 2);
    EXPECT_EQ(out[0].id.key, 0x01020304u);
    EXPECT_EQ(out[1].v.x, 2.0f);

    // Crossing x <= 1: the inside point and the crossing, which takes vertexIndexA.
    EXPECT_EQ(b2ClipSegmentToLine(out, in, b2Vec2(1.0f, 0.0f), 1.0f, 7), 2);
    // The signed distances to the line are -1 and 1, so the crossing lies at -1 / (-1 - 1) = 0.5
    // of the segment, which is x = 1.
    EXPECT_EQ(out[0].v.x, 0.0f);
    EXPECT_EQ(out[1].v.x, 1.0f);
    EXPECT_EQ(out[1].id.cf.indexA, 7);
    // Compared with the input's field and not with a number, because which byte of the key is
    // indexB depends on the machine's byte order.
    EXPECT_EQ(out[1].id.cf.indexB, in[0].id.cf.indexB);
    EXPECT_EQ(out[1].id.cf.typeA, b2ContactFeature::e_vertex);
    EXPECT_EQ(out[1].id.cf.typeB, b2ContactFeature::e_face);

    // One vertex exactly on the line x <= 2: it is kept and no crossing is added.
    EXPECT_EQ(b2ClipSegmentToLine(out, in, b2Vec2(-1.0f, 0.0f), -2.0f, 7), 1);
    // With the normal (-1, 0) the distances are 2 and 0. The first vertex is dropped, so the
    // second moves up to out[0]; a crossing needs distances of opposite sign, and zero has none.
    EXPECT_EQ(out[0].v.x, 2.0f);
    EXPECT_EQ(out[0].id.key, 0x05060708u);
}

TEST(Box2DCollisionRecords, world_manifold_of_coincident_circles_keeps_normal_1_0)
{
    b2Manifold manifold;
    manifold.type = b2Manifold::e_circles;
    manifold.localPoint.Set(0.0f, 0.0f);
    manifold.pointCount = 1;
    manifold.points[0].localPoint.Set(0.0f, 0.0f);

    b2Transform xf;
    xf.Set(b2Vec2(3.0f, 1.0f), 0.0f);

    b2WorldSpaceManifold world;
    // Both centres are at (3, 1), so no direction can be derived from them. Along the default
    // normal the surface points are (4, 1) and (2, 1), and their midpoint is the centre again.
    world.Initialize(&manifold, xf, 1.0f, xf, 1.0f);
    EXPECT_EQ(world.normal.x, 1.0f);
    EXPECT_EQ(world.normal.y, 0.0f);
    EXPECT_EQ(world.points[0].x, 3.0f);
    EXPECT_EQ(world.points[0].y, 1.0f);

    // No points: the world manifold is left as it was.
    manifold.pointCount = 0;
    // A length far from 1 marks the normal, so a write by Initialize would show.
    world.normal.Set(7.0f, 7.0f);
    world.Initialize(&manifold, xf, 1.0f, xf, 1.0f);
    EXPECT_EQ(world.normal.x, 7.0f);
}

TEST(Box2DCollisionRecords, face_manifolds_put_points_midway_and_normals_from_a_to_b)
{
    // A's top face at y = 1 (face B variant below), B's point 0.1 into it.
    b2Manifold manifold;
    manifold.type = b2Manifold::e_faceA;
    manifold.localNormal.Set(0.0f, 1.0f);
    manifold.localPoint.Set(0.0f, 1.0f);
    manifold.pointCount = 1;
    manifold.points[0].localPoint.Set(0.0f, 0.9f);

    b2Transform identity;
    identity.SetIdentity();
    b2WorldSpaceManifold world;
    // The point on A's face is (0, 1) and, with zero radii, the one on B is (0, 0.9); the midpoint
    // has y = 0.95.
    world.Initialize(&manifold, identity, 0.0f, identity, 0.0f);
    EXPECT_EQ(world.normal.y, 1.0f);
    EXPECT_FLOAT_EQ(world.points[0].y, 0.95f);

    // The same contact seen from B: the normal is flipped to point from A to B.
    manifold.type = b2Manifold::e_faceB;
    world.Initialize(&manifold, identity, 0.0f, identity, 0.0f);
    EXPECT_EQ(world.normal.y, -1.0f);
    EXPECT_FLOAT_EQ(world.points[0].y, 0.95f);
}

TEST(Box2DPreconditions, violations_stop_with_their_texts)
{
    struct Case
    {
        const char* m_Text;
        std::function<void()> m_Run;
    };
    const b2Vec2 square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Seventeen is one over the limit. The equal vertices would fail the edge check too, so the
    // expected text also shows that the count is tested first.
    const b2Vec2 many[17] = {};
    // Each case must pass the checks that come before its own: the collinear triangle has edges of
    // nonzero length and so reaches the area check. The limits stand in the texts as numbers, so a
    // new vertex limit has to be carried over here.
    const Case cases[] = {
        {"3 <= count && count <= 16", [&] { b2PolygonShape p; p.Set(square, 2); }},
        {"3 <= count && count <= 16", [&] { b2PolygonShape p; p.Set(many, 17); }},
        {"edge.LengthSquared() > 1.192092896e-07F * 1.192092896e-07F",
         [] { b2Vec2 v[] = {{0, 0}, {0, 0}, {1, 1}}; b2PolygonShape p; p.Set(v, 3); }},
        {"area > 1.192092896e-07F", [] { b2Vec2 v[] = {{0, 0}, {1, 0}, {2, 0}}; b2PolygonShape p; p.Set(v, 3); }},
        {"count >= 3", [&] { b2ChainShape c; c.CreateLoop(square, 2); }},
        {"m_vertices == 0 && m_count == 0", [&] { b2ChainShape c; c.CreateChain(square, 2); c.CreateChain(square, 2); }},
        {"0 <= index && index < m_count - 1",
         [&] { b2ChainShape c; c.CreateChain(square, 2); b2EdgeShape e; c.GetChildEdge(&e, 1); }},
        {"alpha0 < 1.0f", [] { b2Sweep s = {}; s.alpha0 = 1.0f; s.Advance(1.0f); }},
        {"0 < size", [] { b2BlockAllocator a; a.Allocate(-1); }},
        {"p == entry->data",
         [] { b2StackAllocator a; void* p1 = a.Allocate(8); a.Allocate(8); a.Free(p1); }},
        {"m_index == 0", [] { b2StackAllocator* a = new b2StackAllocator; a->Allocate(8); delete a; }},
        {"0 <= proxyId && proxyId < m_nodeCapacity", [] { b2DynamicTree t; t.DestroyProxy(16); }},
        {"m_nodes[proxyId].IsLeaf()",
         [] {
             // Two proxies are needed: with one, the root would itself be a leaf, while with two
             // it is an inner node above both.
             b2DynamicTree t;
             b2AABB box = {{0, 0}, {1, 1}};
             t.CreateProxy(box, NULL);
             t.CreateProxy(box, NULL);
             t.DestroyProxy(t.GetRoot());
         }},
        {"r.LengthSquared() > 0.0f",
         [] {
             // RayCast is a template that needs only a member of this name, so no base class is
             // involved.
             struct Callback { float RayCastCallback(const b2RayCastInput&, int32) { return -1.0f; } } callback;
             b2DynamicTree t;
             b2RayCastInput input = {{1, 1}, {1, 1}, 1.0f};
             t.RayCast(&callback, input);
         }},
        {"0 <= index && index < m_count", [] { b2CircleShape c; b2DistanceProxy p; p.Set(&c, 0); p.GetVertex(1); }},
    };
    // EXPECT_DEATH runs each case in a child process, so a stopped case does not end the loop, and
    // looks for the pattern anywhere in the error output.
    for (const Case& c : cases)
        EXPECT_DEATH(c.m_Run(), Literal(std::string("Assertion failed: ") + c.m_Text)) << c.m_Text;
}
