// Bodies, fixtures, filters, the broad phase and contacts working together in a world: the contact
// registry, impulse carry-over, sensors, the filter rules (per grid cell included), the body pair
// rule, mass, placement and activation, and the pair search.

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include <Box2D/Box2D.h>

#include "contact_steps.h"

using qvBox2DTest::MakeBody;
using qvBox2DTest::Recorder;
using qvBox2DTest::StepContacts;

namespace
{
    // Shapes outlive the worlds that use them: a world's destruction asks its fixtures' shapes for
    // their child counts.
    struct Shapes
    {
        Shapes()
        {
            // SetAsBox takes half-extents, so this is a 1 x 1 box, and m_Floor below is 10 x 1
            // with its top at y = 0.5. Most of the resting positions in the tests follow from
            // these sizes.
            m_Box.SetAsBox(0.5f, 0.5f);
            m_Floor.SetAsBox(5.0f, 0.5f);
            m_Circle.m_radius = 0.5f;
            m_Edge.Set(b2Vec2(-1, 0), b2Vec2(1, 0));
            // Three points give two segments, so the chain has child 0 (from -1 to 0) and child 1
            // (from 0 to 1), which share the middle point.
            const b2Vec2 points[] = {{-1, 0}, {0, 0}, {1, 0}};
            m_Chain.CreateChain(points, 3);

            // Two hulls lie back to back in one vertex array: entries 0 to 3 are the corners of a
            // 1 x 1 box, entries 4 to 6 a triangle with its tip at (0, 0.5). Both reach y = 0.5,
            // so a box resting at 0.99 overlaps either of them by 0.01.
            m_HullVertices = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f},
                              {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
            // Each hull is a first vertex and a count: hull 0 is {0, 4}, hull 1 is {4, 3}.
            m_Hulls = {{0, 4}, {4, 3}};
            // The hull set holds raw pointers into the two vectors. They must not grow after this
            // point, and a copied Shapes would still point into the vectors of the object it was
            // copied from.
            m_HullSet.m_Vertices = m_HullVertices.data();
            m_HullSet.m_VertexCount = (uint32)m_HullVertices.size();
            m_HullSet.m_Hulls = m_Hulls.data();
            m_HullSet.m_HullCount = (uint32)m_Hulls.size();
        }

        b2PolygonShape m_Box;
        b2PolygonShape m_Floor;
        b2CircleShape m_Circle;
        b2EdgeShape m_Edge;
        b2ChainShape m_Chain;
        std::vector<b2Vec2> m_HullVertices;
        std::vector<b2HullSet::Hull> m_Hulls;
        b2HullSet m_HullSet;
    };

    // Takes the place of the contact manager as the callback of UpdatePairs, which calls AddPair
    // with the user data of both proxies. No contact is created, so a test sees the bare output of
    // the pair search.
    struct PairRecorder
    {
        void AddPair(void* a, void* b)
        {
            // The user data of a fixture's proxy is its b2FixtureProxy. The ids are stored in the
            // order they arrive, so a test can also check which side came first.
            m_Pairs.push_back({((b2FixtureProxy*)a)->proxyId, ((b2FixtureProxy*)b)->proxyId});
        }
        std::vector<std::pair<int32, int32>> m_Pairs;
    };

    b2Fixture* AddFixture(b2Body* body, const b2Shape* shape, float density = 1.0f, b2Filter filter = b2Filter(),
                          bool sensor = false)
    {
        b2FixtureDef def;
        def.shape = shape;
        def.density = density;
        def.filter = filter;
        def.isSensor = sensor;
        return body->CreateFixture(&def);
    }

    // The arguments are in the order category, mask, group, as in the case tables below.
    b2Filter Filter(uint16 category, uint16 mask, int16 group)
    {
        b2Filter filter;
        filter.categoryBits = category;
        filter.maskBits = mask;
        filter.groupIndex = group;
        return filter;
    }
}

TEST(Box2DContactRegistry, pairs_get_the_class_of_their_kinds_in_primary_order)
{
    Shapes shapes;
    // Declared before the world and therefore destroyed after it, as the world still needs its
    // shapes while it is torn down. The other tests with a grid keep the same order.
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 1, 1);
    b2World world(b2Vec2(0, 0));
    b2Body* a = MakeBody(&world, b2_dynamicBody, 0, 0);
    b2Body* b = MakeBody(&world, b2_dynamicBody, 0, 0);

    b2FixtureDef def;
    def.shape = &shapes.m_Circle;
    def.friction = 0.2f;
    def.restitution = 0.1f;
    b2Fixture* circle = a->CreateFixture(&def);
    def.shape = &shapes.m_Box;
    def.friction = 0.8f;
    def.restitution = 0.5f;
    b2Fixture* polygon = b->CreateFixture(&def);

    // Circle then polygon: the polygon-circle class, with the polygon as fixture A.
    b2Contact* contact = b2Contact::Create(circle, 0, polygon, 0, &world.m_blockAllocator);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->GetFixtureA(), polygon);
    EXPECT_EQ(contact->GetFixtureB(), circle);
    // Friction mixes as the geometric mean, sqrt(0.2 * 0.8) = 0.4, and restitution as the larger
    // value, max(0.1, 0.5) = 0.5. Both are settled when the contact is created, before any update.
    EXPECT_FLOAT_EQ(contact->GetFriction(), 0.4f);
    EXPECT_EQ(contact->GetRestitution(), 0.5f);
    EXPECT_TRUE(contact->IsEnabled());
    EXPECT_FALSE(contact->IsTouching());
    // There is no listener to notify here, so NULL is passed. Until this call the contact has no
    // manifold and does not report touching, although the shapes overlap from the start.
    contact->Update(NULL);
    EXPECT_TRUE(contact->IsTouching());
    // Both bodies are at the origin, so the circle's centre lies inside the polygon. The manifold
    // is then built on the polygon's closest face, and the polygon is fixture A.
    EXPECT_EQ(contact->GetManifold()->type, b2Manifold::e_faceA);
    // The contact was made directly and is in no list of the world, so the test has to give it
    // back, to the allocator it came from.
    b2Contact::Destroy(contact, &world.m_blockAllocator);

    // Edges, chains and grids do not collide with one another.
    b2Fixture* edge = AddFixture(a, &shapes.m_Edge, 0.0f);
    b2Fixture* edge2 = AddFixture(b, &shapes.m_Edge, 0.0f);
    b2Fixture* chain = AddFixture(b, &shapes.m_Chain, 0.0f);
    b2Fixture* grid1 = AddFixture(a, &grid, 0.0f);
    b2Fixture* grid2 = AddFixture(b, &grid, 0.0f);
    EXPECT_EQ(b2Contact::Create(edge, 0, edge2, 0, &world.m_blockAllocator), nullptr);
    EXPECT_EQ(b2Contact::Create(edge, 0, chain, 1, &world.m_blockAllocator), nullptr);
    EXPECT_EQ(b2Contact::Create(grid1, 0, grid2, 0, &world.m_blockAllocator), nullptr);

    // A chain child keeps its index; a grid cell its own, the other side 0.
    b2Contact* chainContact = b2Contact::Create(polygon, 0, chain, 1, &world.m_blockAllocator);
    ASSERT_NE(chainContact, nullptr);
    EXPECT_EQ(chainContact->GetFixtureA(), chain);
    // The chain went in as the second argument with child 1. The index moves to side A together
    // with its fixture when the pair is put in primary order.
    EXPECT_EQ(chainContact->GetChildIndexA(), 1);
    b2Contact::Destroy(chainContact, &world.m_blockAllocator);
}

TEST(Box2DContacts, impulses_carry_over_by_feature_id)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* floor = MakeBody(&world, b2_staticBody, 0, 0);
    AddFixture(floor, &shapes.m_Floor, 0.0f);
    // The bottom of the box is at 0.99 - 0.5 = 0.49 and the floor's top at 0.5. The overlap of
    // 0.01 along a whole edge gives a manifold of two points.
    b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 0.99f);
    AddFixture(box, &shapes.m_Box);
    StepContacts(&world);
    StepContacts(&world);

    b2Contact* contact = world.GetContactList();
    ASSERT_NE(contact, nullptr);
    // The manifold belongs to the contact and is rewritten in place by each update, so this
    // pointer stays good for as long as the contact lives.
    b2Manifold* manifold = contact->GetManifold();
    ASSERT_EQ(manifold->pointCount, 2);
    // Impulses are set by hand, each with its own value, so that the exact comparisons below show
    // which point a value ended up on.
    manifold->points[0].normalImpulse = 3.0f;
    manifold->points[0].tangentImpulse = 1.5f;
    manifold->points[1].normalImpulse = 4.0f;
    // The key packs the features that form the point. It is what an update compares to match old
    // points with new ones; positions play no part.
    uint32 key0 = manifold->points[0].id.key;

    // The same features: the impulses stay with their points.
    box->SetTransform(b2Vec2(0.1f, 0.99f), 0.0f);
    StepContacts(&world);
    ASSERT_EQ(manifold->pointCount, 2);
    EXPECT_EQ(manifold->points[0].id.key, key0);
    EXPECT_EQ(manifold->points[0].normalImpulse, 3.0f);
    EXPECT_EQ(manifold->points[0].tangentImpulse, 1.5f);
    EXPECT_EQ(manifold->points[1].normalImpulse, 4.0f);

    // Turned a quarter: the box touches with other vertices. A point whose feature id was in the old
    // manifold keeps that point's impulse, a new one starts from zero.
    std::vector<std::pair<uint32, float>> old;
    // The old keys and impulses are copied out first, because the next update overwrites the
    // points in the same manifold.
    for (int32 i = 0; i < manifold->pointCount; ++i)
        old.push_back({manifold->points[i].id.key, manifold->points[i].normalImpulse});
    box->SetTransform(b2Vec2(0.1f, 0.99f), 0.5f * b2_pi);
    StepContacts(&world);
    ASSERT_EQ(manifold->pointCount, 2);
    int fresh = 0;
    for (int32 i = 0; i < manifold->pointCount; ++i)
    {
        float expected = 0.0f;
        for (const auto& point : old)
            if (point.first == manifold->points[i].id.key)
                expected = point.second;
        // The old normal impulses were 3 and 4, so an expected value of zero can only mean that no
        // old key matched.
        fresh += expected == 0.0f;
        EXPECT_EQ(manifold->points[i].normalImpulse, expected) << "point " << i;
    }
    // At least one point must have a new key, or the loop above would have passed without trying
    // the start from zero.
    EXPECT_GE(fresh, 1);
}

TEST(Box2DContacts, touching_begins_and_ends_once_and_wakes_both_bodies)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    b2Body* a = MakeBody(&world, b2_dynamicBody, 0, 0);
    // Two circles of radius 0.5 touch up to a distance of 1.0. At 0.9 they overlap by 0.1; at
    // 1.05, further down, a gap of 0.05 is left.
    b2Body* b = MakeBody(&world, b2_dynamicBody, 0.9f, 0);
    AddFixture(a, &shapes.m_Circle);
    AddFixture(b, &shapes.m_Circle);

    StepContacts(&world);
    // The second step finds the contact already touching, so the count of one below also shows
    // that begin is not repeated.
    StepContacts(&world);
    EXPECT_EQ(recorder.m_Begin, 1);
    EXPECT_GE(recorder.m_PreSolve, 1);

    // Apart, but within the fat boxes: the contact stays and stops touching.
    b->SetTransform(b2Vec2(1.05f, 0), 0.0f);
    // Both bodies are put to sleep and only a is woken. One awake body is enough to have the
    // contact updated, and b can then only be awake again because the end of touching woke it.
    a->SetAwake(false);
    b->SetAwake(false);
    a->SetAwake(true);
    StepContacts(&world);
    StepContacts(&world);
    EXPECT_EQ(recorder.m_End, 1);
    EXPECT_EQ(world.GetContactCount(), 1);
    EXPECT_FALSE(world.GetContactList()->IsTouching());
    EXPECT_TRUE(b->IsAwake());
    EXPECT_EQ(recorder.m_Events, (std::vector<std::string>{"begin", "end"}));
}

TEST(Box2DContacts, a_sensor_over_a_grid_cell_touches_without_points_or_presolve)
{
    Shapes shapes;
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 1, 2);
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    b2Body* ground = MakeBody(&world, b2_staticBody, 0, 0);
    AddFixture(ground, &grid, 0.0f);
    // In a grid of one row and two columns centred on the origin, column 1 is centred at (0.5, 0)
    // and has child index 1. Column 0 stays empty, so a contact with child 0 would be a mistake in
    // the indexing.
    grid.SetCellHull(ground, 0, 1, 0, 0);

    // The circle reaches down to 0.6 - 0.5 = 0.1, well below the cell's top at 0.5. A kinematic
    // body may pair with the static ground, so no dynamic body is needed.
    b2Body* trigger = MakeBody(&world, b2_kinematicBody, 0.5f, 0.6f);
    AddFixture(trigger, &shapes.m_Circle, 0.0f, b2Filter(), true);
    StepContacts(&world);
    StepContacts(&world);

    ASSERT_EQ(world.GetContactCount(), 1);
    b2Contact* contact = world.GetContactList();
    EXPECT_EQ(contact->GetChildIndexA(), 1);
    EXPECT_TRUE(contact->IsTouching());
    // A sensor only reports whether the shapes overlap. Its manifold is left without points, so
    // there is nothing to solve and no PreSolve call, while begin is still sent.
    EXPECT_EQ(contact->GetManifold()->pointCount, 0);
    EXPECT_EQ(recorder.m_Begin, 1);
    EXPECT_EQ(recorder.m_PreSolve, 0);
}

TEST(Box2DContacts, an_emptied_cell_under_a_resting_box_ends_its_contact_once)
{
    Shapes shapes;
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 1, 3);
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    b2Body* ground = MakeBody(&world, b2_staticBody, 0, 0);
    AddFixture(ground, &grid, 0.0f);
    // With three columns the middle one, child 1, is centred at x = 0, right under the box.
    grid.SetCellHull(ground, 0, 1, 0, 0);
    b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 0.99f);
    AddFixture(box, &shapes.m_Box);
    StepContacts(&world);
    StepContacts(&world);
    ASSERT_EQ(recorder.m_Begin, 1);

    // The cell's proxy keeps its fat box: the contact survives and finds no points.
    grid.SetCellHull(ground, 0, 1, b2GridShape::B2GRIDSHAPE_EMPTY_CELL, 0);
    // Several steps are run so that a contact which stays in the list without points would show up
    // if it reported its end more than once.
    for (int i = 0; i < 3; ++i)
        StepContacts(&world);
    EXPECT_EQ(recorder.m_End, 1);
    EXPECT_EQ(world.GetContactCount(), 1);
    EXPECT_EQ(world.GetContactList()->GetManifold()->pointCount, 0);

    // Filled again: touching again.
    grid.SetCellHull(ground, 0, 1, 0, 0);
    StepContacts(&world);
    StepContacts(&world);
    // The same contact object has begun a second time: its touching state went on, off and on
    // again, and each change to touching sends one begin.
    EXPECT_EQ(recorder.m_Begin, 2);
}

TEST(Box2DFilters, group_index_overrides_the_bits)
{
    struct Case
    {
        const char* m_Name;
        b2Filter m_A;
        b2Filter m_B;
        bool m_Collide;
    };
    // Equal groups other than zero decide alone: positive collides, negative does not. Otherwise
    // each side's mask must contain the other's category. For the one-sided case, 0xFFFF & 1 is
    // set but 2 & 1 is 0, so the pair is rejected. In the last case 1 & 1 and 2 & 2 are both set,
    // so it collides although the groups are 0 and 5.
    const Case cases[] = {
        {"defaults", Filter(1, 0xFFFF, 0), Filter(1, 0xFFFF, 0), true},
        {"same positive group, disjoint bits", Filter(1, 2, 3), Filter(4, 8, 3), true},
        {"same negative group, matching bits", Filter(1, 0xFFFF, -3), Filter(1, 0xFFFF, -3), false},
        {"opposite groups, matching bits", Filter(1, 0xFFFF, 3), Filter(1, 0xFFFF, -3), true},
        {"opposite groups, one-sided mask", Filter(1, 0xFFFF, 3), Filter(1, 2, -3), false},
        {"mask 0 meets nothing", Filter(1, 0, 0), Filter(0xFFFF, 0xFFFF, 0), false},
        {"category 0 is rejected", Filter(0, 0xFFFF, 0), Filter(0xFFFF, 0xFFFF, 0), false},
        {"one group 0 goes by bits", Filter(2, 1, 0), Filter(1, 2, 5), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(b2ShouldCollideFilters(c.m_A, c.m_B), c.m_Collide) << c.m_Name;
        // The order of a pair depends on shape kinds and proxy ids, so the answer must be the same
        // both ways round.
        EXPECT_EQ(b2ShouldCollideFilters(c.m_B, c.m_A), c.m_Collide) << c.m_Name << ", swapped";
    }

    // Through a world: the contact exists exactly when the filters agree.
    Shapes shapes;
    for (const Case& c : cases)
    {
        // A new world for each case keeps the counts apart. The boxes overlap by half, so only the
        // filters can keep a contact from being created.
        b2World world(b2Vec2(0, 0));
        AddFixture(MakeBody(&world, b2_dynamicBody, 0, 0), &shapes.m_Box, 1.0f, c.m_A);
        AddFixture(MakeBody(&world, b2_dynamicBody, 0.5f, 0), &shapes.m_Box, 1.0f, c.m_B);
        StepContacts(&world);
        EXPECT_EQ(world.GetContactCount(), c.m_Collide ? 1 : 0) << c.m_Name;
    }
}

TEST(Box2DFilters, a_grid_fixture_has_a_proxy_and_a_filter_per_cell)
{
    Shapes shapes;
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 3, 4);
    b2World world(b2Vec2(0, 0));
    b2Body* ground = MakeBody(&world, b2_staticBody, 0, 0);
    b2Fixture* fixture = AddFixture(ground, &grid, 0.0f, Filter(2, 0xFFFF, 0));
    // Three rows of four columns give 12 children. Each has its own proxy from the start, even
    // though no cell has been given a hull yet.
    EXPECT_EQ(fixture->m_proxyCount, 12);
    EXPECT_EQ(world.GetProxyCount(), 12);
    // A grid's filters live in an array of their own and not in the fixture's single m_filter.
    // That is what lets one cell be changed without the others.
    EXPECT_NE(fixture->m_filters, &fixture->m_filter);
    for (int32 i = 0; i < 12; ++i)
    {
        // Each cell starts with a copy of the filter from the fixture definition.
        EXPECT_EQ(fixture->GetFilterData(i).categoryBits, 2);
        EXPECT_EQ(fixture->m_proxies[i].childIndex, i);
    }

    // Row 1 holds filled cells in columns 1 and 3, a box on each; only cell 5 turns its box away.
    grid.SetCellHull(ground, 1, 1, 0, 0);
    grid.SetCellHull(ground, 1, 3, 0, 0);
    b2Body* left = MakeBody(&world, b2_dynamicBody, -0.5f, 0.99f);
    b2Body* right = MakeBody(&world, b2_dynamicBody, 1.5f, 0.99f);
    AddFixture(left, &shapes.m_Box);
    AddFixture(right, &shapes.m_Box);
    // The second argument is the child index. A mask of 0 accepts no category, so cell 5 rejects
    // its box by the bits.
    fixture->SetFilterData(Filter(2, 0, 0), 5);
    EXPECT_EQ(fixture->GetFilterData(5).maskBits, 0);
    EXPECT_EQ(fixture->GetFilterData(7).maskBits, 0xFFFF);
    StepContacts(&world);
    StepContacts(&world);

    // One contact in total also means that the empty cells beside the two boxes produced none.
    ASSERT_EQ(world.GetContactCount(), 1);
    b2Contact* contact = world.GetContactList();
    EXPECT_EQ(contact->GetFixtureA(), fixture);
    EXPECT_EQ(contact->GetChildIndexA(), 7);
    EXPECT_EQ(contact->GetFixtureB()->GetBody(), right);
    EXPECT_TRUE(contact->IsTouching());
}

// A pair the old filter rejected is found once the filter changes: the cell's own proxy is touched
// (and only it), so the pair search looks at it again.
TEST(Box2DFilters, a_cell_filter_change_finds_the_pair_it_used_to_reject)
{
    Shapes shapes;
    // Variant 0 changes only the filter; variant 1 changes the cell's hull first. Either way the
    // search must be started by the filter change.
    for (int variant = 0; variant < 2; ++variant)
    {
        b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 1, 3);
        b2World world(b2Vec2(0, 0));
        Recorder recorder;
        world.SetContactListener(&recorder);
        b2Body* ground = MakeBody(&world, b2_staticBody, 0, 0);
        // Both fixtures are in group -1, and an equal negative group rejects the pair although the
        // bits would allow it.
        b2Fixture* fixture = AddFixture(ground, &grid, 0.0f, Filter(1, 0xFFFF, -1));
        grid.SetCellHull(ground, 0, 1, 0, 0);
        b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 0.99f);
        AddFixture(box, &shapes.m_Box, 1.0f, Filter(1, 0xFFFF, -1));
        // These steps use up the proxies buffered at creation. A rejected pair is not tried again
        // by itself, so without a newly touched proxy it would stay unfound.
        for (int i = 0; i < 3; ++i)
            StepContacts(&world);
        ASSERT_EQ(recorder.m_Begin, 0);
        ASSERT_EQ(world.GetContactCount(), 0);

        // The box sleeps on the cell: nothing of its own moves its proxy again.
        box->SetAwake(false);
        if (variant == 1)
        {
            // A filled-to-filled hull change keeps the cell's box: it alone would not search again.
            grid.SetCellHull(ground, 0, 1, 1, 0);
        }
        // The groups are now 2 and -1. They differ, so the bits decide, and category 1 against
        // mask 0xFFFF passes on both sides.
        fixture->SetFilterData(Filter(1, 0xFFFF, 2), 1);
        // Exactly one entry: the other two cells of the fixture are not touched, and the hull
        // change in variant 1 adds nothing.
        EXPECT_EQ(world.GetContactManager().m_broadPhase.GetMoveCount(), 1) << "variant " << variant;

        StepContacts(&world);
        EXPECT_EQ(world.GetContactCount(), 1) << "variant " << variant;
        EXPECT_TRUE(box->IsAwake()) << "variant " << variant;
        StepContacts(&world);
        EXPECT_EQ(recorder.m_Begin, 1) << "variant " << variant;
    }
}

TEST(Box2DFilters, refiltering_to_reject_ends_a_touching_contact)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    b2Fixture* a = AddFixture(MakeBody(&world, b2_dynamicBody, 0, 0), &shapes.m_Box);
    AddFixture(MakeBody(&world, b2_dynamicBody, 0.9f, 0), &shapes.m_Box);
    StepContacts(&world);
    StepContacts(&world);
    ASSERT_EQ(recorder.m_Begin, 1);

    // The new filter only marks the existing contacts for another check. The next step makes that
    // check and destroys the contact, and a contact destroyed while touching sends its end.
    a->SetFilterData(Filter(1, 0, 0), 0);
    StepContacts(&world);
    EXPECT_EQ(world.GetContactCount(), 0);
    EXPECT_EQ(recorder.m_End, 1);
}

TEST(Box2DBodies, a_dynamic_body_without_mass_weighs_one)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* body = MakeBody(&world, b2_dynamicBody, 3, 4);
    // A dynamic body needs a mass that can be inverted, so a total of zero is replaced by 1. The
    // rotational inertia stays 0 and with it the inverse, so torque does not turn such a body.
    EXPECT_EQ(body->GetMass(), 1.0f);
    EXPECT_EQ(body->m_invMass, 1.0f);
    EXPECT_EQ(body->m_I, 0.0f);

    // An edge has no area and so no mass, whatever its density, and a box of density 0 adds none
    // either. The sum is still zero and the fallback applies.
    AddFixture(body, &shapes.m_Edge, 5.0f);
    AddFixture(body, &shapes.m_Box, 0.0f);
    body->ResetMassData();
    EXPECT_EQ(body->GetMass(), 1.0f);
    EXPECT_EQ(body->m_invI, 0.0f);
    EXPECT_EQ(body->GetLocalCenter(), b2Vec2(0, 0));

    b2Body* wall = MakeBody(&world, b2_staticBody, 0, 0);
    AddFixture(wall, &shapes.m_Box, 3.0f);
    EXPECT_EQ(wall->GetMass(), 0.0f);

    // A box of density 2: mass 2, inertia about its centre 2 / 6.
    b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 0);
    AddFixture(box, &shapes.m_Box, 2.0f);
    EXPECT_FLOAT_EQ(box->GetMass(), 2.0f);
    // For a box, I = m * (w * w + h * h) / 12 = 2 * (1 + 1) / 12 = 1/3, and the inverse is 3. The
    // centre of mass is at the body origin, so nothing is taken off for an offset.
    EXPECT_FLOAT_EQ(box->m_I, 2.0f / 6.0f);
    EXPECT_FLOAT_EQ(box->m_invI, 3.0f);
}

TEST(Box2DBodies, moving_the_centre_of_mass_keeps_the_velocity_of_the_origin)
{
    // A circle off the body origin: the centre of mass moves to it.
    b2CircleShape offset;
    // This shape too is declared before its world, so that it is destroyed after it.
    offset.m_radius = 0.5f;
    offset.m_p.Set(2, 1);
    b2World world(b2Vec2(0, 0));
    b2Body* body = MakeBody(&world, b2_dynamicBody, 1, 2, 0.3f);
    body->SetLinearVelocity(b2Vec2(1, -2));
    body->SetAngularVelocity(2.0f);
    b2Vec2 origin = body->GetPosition();
    // With no fixture yet the centre of mass is the origin, so this is simply the linear velocity
    // set above.
    b2Vec2 before = body->GetLinearVelocityFromWorldPoint(origin);

    AddFixture(body, &offset, 1.0f);
    EXPECT_EQ(body->GetLocalCenter(), b2Vec2(2, 1));
    b2Vec2 after = body->GetLinearVelocityFromWorldPoint(origin);
    EXPECT_NEAR(after.x, before.x, 1e-5f);
    EXPECT_NEAR(after.y, before.y, 1e-5f);
    // The stored linear velocity is that of the centre of mass. When the centre moves, the angular
    // velocity crossed with the shift is added: a shift of length sqrt(5) at 2 rad/s changes it by
    // about 4.47. Without that correction the origin would jump to another velocity.
    EXPECT_NE(body->GetLinearVelocity().x, 1.0f);
}

TEST(Box2DBodies, kinematic_bodies_pair_with_everything_static_pairs_never)
{
    Shapes shapes;
    struct Case
    {
        b2BodyType m_A;
        b2BodyType m_B;
        bool m_Contact;
    };
    // The rule is that at least one of the two bodies is not static; a dynamic one is not
    // required. The kinematic and static pair is listed both ways round, as the order of creation
    // must not matter.
    const Case cases[] = {
        {b2_kinematicBody, b2_staticBody, true},
        {b2_staticBody, b2_kinematicBody, true},
        {b2_kinematicBody, b2_kinematicBody, true},
        {b2_dynamicBody, b2_staticBody, true},
        {b2_staticBody, b2_staticBody, false},
    };
    for (const Case& c : cases)
    {
        b2World world(b2Vec2(0, 0));
        Recorder recorder;
        world.SetContactListener(&recorder);
        AddFixture(MakeBody(&world, c.m_A, 0, 0), &shapes.m_Box);
        AddFixture(MakeBody(&world, c.m_B, 0.5f, 0), &shapes.m_Box);
        StepContacts(&world);
        StepContacts(&world);
        EXPECT_EQ(world.GetContactCount(), c.m_Contact ? 1 : 0) << c.m_A << " with " << c.m_B;
        EXPECT_EQ(recorder.m_Begin, c.m_Contact ? 1 : 0) << c.m_A << " with " << c.m_B;
        // These fixtures are solid, so a touching pair goes through PreSolve even when neither
        // body is dynamic.
        EXPECT_EQ(recorder.m_PreSolve > 0, c.m_Contact) << c.m_A << " with " << c.m_B;
    }
}

TEST(Box2DBodies, set_transform_does_not_wake_and_finds_pairs_at_once)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    AddFixture(MakeBody(&world, b2_staticBody, 0, 0), &shapes.m_Floor, 0.0f);
    // At height 10 the box is far above the floor, so the step leaves no contact and has used up
    // the proxies buffered at creation.
    b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 10);
    AddFixture(box, &shapes.m_Box);
    box->SetLinearVelocity(b2Vec2(0, -1));
    StepContacts(&world);
    EXPECT_EQ(world.GetContactCount(), 0);

    // Elsewhere in the open: moved, still asleep, velocity kept (putting it to sleep zeroed it).
    box->SetAwake(false);
    box->SetTransform(b2Vec2(1, 5), 0.25f);
    EXPECT_FALSE(box->IsAwake());
    EXPECT_EQ(box->GetAngle(), 0.25f);
    // The world centre has to be recomputed along with the transform. The box's local centre is
    // (0, 0), so it equals the new position whatever the angle.
    EXPECT_EQ(box->GetWorldCenter(), b2Vec2(1, 5));
    EXPECT_EQ(box->GetLinearVelocity(), b2Vec2(0, 0));

    // Onto the floor: the pair exists before any step (and the new contact wakes the body).
    box->SetTransform(b2Vec2(1, 0.9f), 0.0f);
    // No step was run since the move, so it was SetTransform itself that started the pair search.
    // The box reaches down to 0.4, below the floor's top at 0.5.
    EXPECT_EQ(world.GetContactCount(), 1);
    EXPECT_EQ(box->GetPosition(), b2Vec2(1, 0.9f));
}

TEST(Box2DBodies, only_a_non_zero_velocity_wakes_a_body)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 0);
    b2Body* wall = MakeBody(&world, b2_staticBody, 0, 0);
    box->SetAwake(false);
    // Setting zero on a sleeping body must leave it asleep, so callers may write a velocity each
    // frame without keeping resting bodies awake.
    box->SetLinearVelocity(b2Vec2(0, 0));
    box->SetAngularVelocity(0.0f);
    EXPECT_FALSE(box->IsAwake());
    box->SetAngularVelocity(1.0f);
    EXPECT_TRUE(box->IsAwake());
    // Back to sleep, so that the next check shows the linear velocity waking the body on its own.
    box->SetAwake(false);
    box->SetLinearVelocity(b2Vec2(0, 1));
    EXPECT_TRUE(box->IsAwake());

    // A static body ignores velocities.
    wall->SetLinearVelocity(b2Vec2(1, 0));
    EXPECT_EQ(wall->GetLinearVelocity(), b2Vec2(0, 0));
}

TEST(Box2DBodies, deactivating_ends_touching_contacts_and_reactivating_does_not_wake)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    AddFixture(MakeBody(&world, b2_staticBody, 0, 0), &shapes.m_Floor, 0.0f);
    b2Body* box = MakeBody(&world, b2_dynamicBody, 0, 0.99f);
    AddFixture(box, &shapes.m_Box);
    StepContacts(&world);
    StepContacts(&world);
    ASSERT_EQ(recorder.m_Begin, 1);
    EXPECT_EQ(world.GetProxyCount(), 2);

    box->SetActive(false);
    // The end arrives inside SetActive, with no step in between: the proxies and contacts are
    // removed right there.
    EXPECT_EQ(recorder.m_End, 1);
    EXPECT_EQ(world.GetContactCount(), 0);
    EXPECT_EQ(box->GetContactList(), nullptr);
    EXPECT_EQ(world.GetProxyCount(), 1);
    // The fixture itself stays on the body with its shape and filter; only its proxies are gone.
    // Activating the body creates them again.
    EXPECT_EQ(box->GetFixtureList()->m_proxyCount, 0);

    box->SetAwake(false);
    box->SetActive(true);
    EXPECT_FALSE(box->IsAwake());
    EXPECT_EQ(world.GetProxyCount(), 2);
    StepContacts(&world);
    // The new proxies enter the move buffer when they are created, so the next step finds the
    // floor again although the box was asleep.
    EXPECT_EQ(world.GetContactCount(), 1);
}

TEST(Box2DBodies, a_type_change_wakes_refilters_and_to_static_stops_the_body)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* body = MakeBody(&world, b2_dynamicBody, 0, 0);
    AddFixture(body, &shapes.m_Box);
    AddFixture(MakeBody(&world, b2_staticBody, 0.5f, 0), &shapes.m_Box);
    StepContacts(&world);
    ASSERT_EQ(world.GetContactCount(), 1);

    body->SetLinearVelocity(b2Vec2(1, 2));
    body->SetAngularVelocity(3.0f);
    body->ApplyForce(b2Vec2(1, 0), b2Vec2(0, 1));
    // Torque is the cross product of the arm and the force: (0, 1) x (1, 0) = 0 * 0 - 1 * 1 = -1.
    EXPECT_EQ(body->m_torque, -1.0f);
    // Asleep before the change, so the body can only be awake afterwards because SetType woke it.
    body->SetAwake(false);

    // Static with a static neighbour: stopped, woken, and the contact goes at the next update.
    body->SetType(b2_staticBody);
    EXPECT_TRUE(body->IsAwake());
    EXPECT_EQ(body->GetLinearVelocity(), b2Vec2(0, 0));
    EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
    EXPECT_EQ(body->m_force, b2Vec2(0, 0));
    EXPECT_EQ(body->GetMass(), 0.0f);
    StepContacts(&world);
    // Two static bodies may not pair. The type change marks the contact for another check, and the
    // step then drops it.
    EXPECT_EQ(world.GetContactCount(), 0);

    // Kinematic again: the touched proxies find the pair.
    body->SetType(b2_kinematicBody);
    StepContacts(&world);
    EXPECT_EQ(world.GetContactCount(), 1);
}

TEST(Box2DBodies, destroying_a_body_ends_its_contacts_and_tells_about_its_fixtures)
{
    struct Listener : b2DestructionListener
    {
        // Called for fixtures that go down together with their body, so that a game can clear its
        // own pointers to them.
        void OnFixtureDestroyed(b2Fixture*) override { ++m_Fixtures; }
        void OnJointDestroyed(b2Joint*) override { ++m_Joints; }
        int m_Fixtures = 0;
        int m_Joints = 0;
    } listener;

    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    world.SetDestructionListener(&listener);
    b2Body* a = MakeBody(&world, b2_dynamicBody, 0, 0);
    AddFixture(a, &shapes.m_Box);
    AddFixture(a, &shapes.m_Circle);
    b2Body* b = MakeBody(&world, b2_dynamicBody, 0.9f, 0);
    AddFixture(b, &shapes.m_Box);
    StepContacts(&world);
    StepContacts(&world);
    // Both fixtures of a overlap the box of b, which gives two contacts. The box and the circle on
    // a overlap as well but belong to one body, so they do not pair.
    ASSERT_EQ(world.GetContactCount(), 2);

    world.DestroyBody(a);
    EXPECT_EQ(listener.m_Fixtures, 2);
    EXPECT_EQ(recorder.m_End, 2);
    EXPECT_EQ(world.GetContactCount(), 0);
    EXPECT_EQ(world.GetBodyCount(), 1);
    EXPECT_EQ(world.GetBodyList(), b);
    EXPECT_EQ(b->GetContactList(), nullptr);
    // Of the three proxies only the one of b is left.
    EXPECT_EQ(world.GetProxyCount(), 1);

    // Destroying a fixture directly tells nobody; its shape stays usable.
    b2Fixture* f = b->GetFixtureList();
    b->DestroyFixture(f);
    EXPECT_EQ(listener.m_Fixtures, 2);
    EXPECT_EQ(b->m_fixtureCount, 0);
    AddFixture(b, &shapes.m_Box);
    EXPECT_EQ(world.GetProxyCount(), 1);
}

TEST(Box2DBroadPhase, a_proxy_moved_twice_reaches_add_pair_once)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* a = MakeBody(&world, b2_dynamicBody, 0, 0);
    b2Fixture* fa = AddFixture(a, &shapes.m_Box);
    b2Fixture* fb = AddFixture(MakeBody(&world, b2_dynamicBody, 3, 0), &shapes.m_Box);
    b2BroadPhase& broadPhase = world.m_contactManager.m_broadPhase;
    PairRecorder none;
    // Creating the fixtures buffered both proxies. This call empties the buffer, so the later
    // count covers the two moves alone; the boxes are 3 apart and give no pair.
    broadPhase.UpdatePairs(&none);
    EXPECT_TRUE(none.m_Pairs.empty());

    // Two moves, each out of the fat box (the second back against the first's stretch): the id
    // stands twice in the buffer.
    int32 id = fa->m_proxies[0].proxyId;
    b2AABB box = {{5.0f, -0.5f}, {6.0f, 0.5f}};
    broadPhase.MoveProxy(id, box, b2Vec2(5.0f, 0));
    // This is exactly the box of the other fixture, centred at x = 3 and reaching from 2.5 to 3.5,
    // so the final position is sure to overlap it.
    box = {{2.5f, -0.5f}, {3.5f, 0.5f}};
    broadPhase.MoveProxy(id, box, b2Vec2(-2.5f, 0));
    ASSERT_EQ(broadPhase.GetMoveCount(), 2);

    PairRecorder pairs;
    broadPhase.UpdatePairs(&pairs);
    // Each of the two buffer entries runs a query and finds the same neighbour. The duplicates
    // have to be dropped before the callback, or the pair would be added twice.
    ASSERT_EQ(pairs.m_Pairs.size(), 1u);
    int32 other = fb->m_proxies[0].proxyId;
    // A pair is reported with the smaller proxy id first, whichever proxy moved. This common order
    // is what makes duplicates comparable.
    EXPECT_EQ(pairs.m_Pairs[0].first, b2Min(id, other));
    EXPECT_EQ(pairs.m_Pairs[0].second, b2Max(id, other));
    EXPECT_EQ(broadPhase.GetMoveCount(), 0);
}

TEST(Box2DBroadPhase, a_proxy_destroyed_before_the_search_leaves_a_skipped_gap)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* a = MakeBody(&world, b2_dynamicBody, 0, 0);
    b2Fixture* first = AddFixture(a, &shapes.m_Box);
    AddFixture(MakeBody(&world, b2_dynamicBody, 0.5f, 0), &shapes.m_Box);
    b2BroadPhase& broadPhase = world.m_contactManager.m_broadPhase;
    ASSERT_EQ(broadPhase.GetMoveCount(), 2);

    a->DestroyFixture(first);
    EXPECT_EQ(broadPhase.GetMoveCount(), 2);
    // The entry is overwritten with the null id and not removed, so the count stays at 2 and the
    // search has to skip it. Otherwise it would query a proxy that no longer exists.
    EXPECT_EQ(broadPhase.GetMoveEntry(0), b2BroadPhase::e_nullProxy);
    PairRecorder pairs;
    broadPhase.UpdatePairs(&pairs);
    // The second box is still in the buffer and is searched for, but its only neighbour has left
    // the tree.
    EXPECT_TRUE(pairs.m_Pairs.empty());
}

TEST(Box2DBroadPhase, two_cells_of_one_grid_never_pair)
{
    Shapes shapes;
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 2, 2);
    b2World world(b2Vec2(0, 0));
    b2Body* ground = MakeBody(&world, b2_staticBody, 0, 0);
    AddFixture(ground, &grid, 0.0f);
    // Dividing by and taking the remainder of the column count, 2, visits all four cells as (0,0),
    // (0,1), (1,0) and (1,1). All are filled, so each has neighbours whose boxes overlap its own.
    for (uint32 cell = 0; cell < 4; ++cell)
        grid.SetCellHull(ground, cell / 2, cell % 2, 0, 0);
    // A chain's segments overlap too, and reach the pair callback (its body rule drops them).
    b2Body* chainBody = MakeBody(&world, b2_staticBody, 10, 0);
    AddFixture(chainBody, &shapes.m_Chain, 0.0f);

    PairRecorder pairs;
    world.m_contactManager.m_broadPhase.UpdatePairs(&pairs);
    // The single pair is the chain's two segments, which meet at its middle point. The grid's
    // overlapping cells add none, and the chain stands too far away to meet the grid.
    ASSERT_EQ(pairs.m_Pairs.size(), 1u);
    const b2FixtureProxy* proxy =
        (const b2FixtureProxy*)world.m_contactManager.m_broadPhase.GetUserData(pairs.m_Pairs[0].first);
    EXPECT_EQ(proxy->fixture->GetType(), b2Shape::e_chain);
}

TEST(Box2DBroadPhase, sleeping_kinematic_contacts_stay_current_sleeping_dynamic_ones_do_not)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    Recorder recorder;
    world.SetContactListener(&recorder);
    AddFixture(MakeBody(&world, b2_staticBody, 0, 0), &shapes.m_Floor, 0.0f);
    b2Body* trigger = MakeBody(&world, b2_kinematicBody, -3, 0.9f);
    AddFixture(trigger, &shapes.m_Box, 0.0f);
    b2Body* a = MakeBody(&world, b2_dynamicBody, 3, 3);
    b2Body* b = MakeBody(&world, b2_dynamicBody, 3.9f, 3);
    AddFixture(a, &shapes.m_Box);
    AddFixture(b, &shapes.m_Box);
    StepContacts(&world);
    StepContacts(&world);
    // One contact is the kinematic box in the floor, 0.1 deep; the other is the two dynamic boxes,
    // 0.9 apart. The latter are well above the floor and do not meet it.
    ASSERT_EQ(world.GetContactCount(), 2);
    ASSERT_EQ(recorder.m_Begin, 2);

    // All asleep, then moved apart without waking.
    trigger->SetAwake(false);
    a->SetAwake(false);
    b->SetAwake(false);
    trigger->SetTransform(b2Vec2(-3, 5), 0.0f);
    b->SetTransform(b2Vec2(6, 3), 0.0f);
    StepContacts(&world);

    // The kinematic body's contact was updated and went with its fat boxes; the dynamic pair was
    // left alone although its boxes no longer overlap.
    EXPECT_EQ(recorder.m_End, 1);
    ASSERT_EQ(world.GetContactCount(), 1);
    b2Contact* left = world.GetContactList();
    EXPECT_EQ(left->GetFixtureA()->GetBody()->GetType(), b2_dynamicBody);
    // The flag is left from the last update: b is now a full 2 units from the box of a, but with
    // both bodies asleep nothing has looked at the contact since.
    EXPECT_TRUE(left->IsTouching());
}

TEST(Box2DBodies, dump_writes_set_flags_as_their_bits)
{
    Shapes shapes;
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 1, 2);
    b2World world(b2Vec2(0, 0));
    b2Body* body = MakeBody(&world, b2_dynamicBody, 1, 2);
    AddFixture(body, &grid, 0.0f);
    // Dump writes this index as the body's place in the bodies array, so a value set by hand can
    // be recognised in the text.
    body->m_islandIndex = 3;

    testing::internal::CaptureStdout();
    body->Dump();
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("  bd.type = b2BodyType(2);\n"), std::string::npos);
    EXPECT_NE(text.find("  bd.position.Set(1.000000000000000e+00f, 2.000000000000000e+00f);\n"), std::string::npos);
    // The flags are written as the masked bit and not as 1: awake is 2 and active is 32. In the
    // dumped code bool() turns either into true, and a cleared flag such as bullet is written as
    // 0.
    EXPECT_NE(text.find("  bd.awake = bool(2);\n"), std::string::npos);
    EXPECT_NE(text.find("  bd.active = bool(32);\n"), std::string::npos);
    EXPECT_NE(text.find("  bd.bullet = bool(0);\n"), std::string::npos);
    EXPECT_NE(text.find("  bodies[3] = m_world->CreateBody(&bd);\n"), std::string::npos);
    // A grid fixture ends after its per-cell filter lines.
    EXPECT_NE(text.find("    fd.filter[1].groupIndex = int16(0);\n  }\n}\n"), std::string::npos);
    EXPECT_EQ(text.find("CreateFixture"), std::string::npos);
}

TEST(Box2DPreconditions, bodies_and_fixtures_stop_with_their_texts)
{
    Shapes shapes;
    b2World world(b2Vec2(0, 0));
    b2Body* body = MakeBody(&world, b2_dynamicBody, 0, 0);
    b2Body* other = MakeBody(&world, b2_dynamicBody, 0, 0);
    b2Fixture* fixture = AddFixture(body, &shapes.m_Box);

    b2BodyDef nan;
    nan.position.Set(NAN, 0);
    // A death test runs its statement in a child process, so the world here is left as it was and
    // the same objects serve the next check. The text is a regular expression, hence the escaped
    // brackets and dots.
    EXPECT_DEATH(world.CreateBody(&nan), "Assertion failed: bd->position\\.IsValid\\(\\)");
    b2BodyDef damped;
    damped.linearDamping = -1.0f;
    EXPECT_DEATH(world.CreateBody(&damped),
                 "Assertion failed: b2IsValid\\(bd->linearDamping\\) && bd->linearDamping >= 0\\.0f");
    EXPECT_DEATH(other->DestroyFixture(fixture), "Assertion failed: fixture->m_body == this");
    // The fixture already has its proxy from CreateFixture. Creating more would lose the first
    // ones, so the count must be zero.
    EXPECT_DEATH(fixture->CreateProxies(&world.m_contactManager.m_broadPhase, body->GetTransform()),
                 "Assertion failed: m_proxyCount == 0");
    // A fixture may only be destroyed after its proxies, or the broad phase would be left with
    // entries that refer to it.
    EXPECT_DEATH(body->GetFixtureList()->Destroy(&world.m_blockAllocator), "Assertion failed: m_proxyCount == 0");
    // The inertia is given about the body origin and moved to the centre of mass: 1 - 1 * (3 * 3)
    // = -8. That is not positive, so the assertion fires.
    b2MassData bad = {1.0f, {3.0f, 0.0f}, 1.0f};
    EXPECT_DEATH(body->SetMassData(&bad), "Assertion failed: m_I > 0\\.0f");
    // The lock is set by hand, as if a step were running; bodies and fixtures may not be added or
    // removed during one.
    world.m_flags |= b2World::e_locked;
    // The definition still holds the NaN position, yet the lock's text is expected, so the lock is
    // checked before the definition.
    EXPECT_DEATH(world.CreateBody(&nan), "Assertion failed: IsLocked\\(\\) == false");
    EXPECT_DEATH(world.DestroyBody(other), "Assertion failed: IsLocked\\(\\) == false");
    EXPECT_DEATH(body->CreateFixture(&shapes.m_Box, 1.0f), "Assertion failed: m_world->IsLocked\\(\\) == false");
    world.m_flags &= ~b2World::e_locked;
}

// A grid of 30 x 30 cells keeps its proxy and filter arrays on the heap (past the block
// allocator's 640 bytes): the world's destruction releases them, or LeakSanitizer reports them
// when the suite ends.
TEST(Box2DWorld, destruction_releases_every_fixture_array)
{
    Shapes shapes;
    b2GridShape grid(&shapes.m_HullSet, b2Vec2(0, 0), 1.0f, 1.0f, 30, 30);
    // Allocated by hand so that it can be destroyed inside the test, while the shapes and the grid
    // are still alive.
    b2World* world = new b2World(b2Vec2(0, -10));
    b2Body* ground = MakeBody(world, b2_staticBody, 0, 0);
    AddFixture(ground, &grid, 0.0f);
    AddFixture(MakeBody(world, b2_dynamicBody, 0, 0), &shapes.m_Box);
    // One proxy for each of the 30 * 30 = 900 cells, empty or not, and one for the box.
    EXPECT_EQ(world->GetProxyCount(), 901);
    EXPECT_EQ(world->GetGravity(), b2Vec2(0, -10));
    delete world;
}
