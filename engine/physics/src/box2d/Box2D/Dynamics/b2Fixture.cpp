/*
 * Binds a shape to a body and tells the broad phase where each child of the shape is. Create
 * allocates arrays sized by the child count, CreateProxies enters the children into the broad
 * phase, the Synchronize methods move them, and DestroyProxies must run before Destroy gives the
 * arrays back. Filter changes take two routes: existing contacts are flagged so that the contact
 * manager asks the filters again, and proxies are touched so that pairs without a contact are
 * searched for again.
 */
#include <Box2D/Dynamics/b2Fixture.h>

#include <stdio.h>

#include <Box2D/Collision/Shapes/b2ChainShape.h>
#include <Box2D/Collision/Shapes/b2CircleShape.h>
#include <Box2D/Collision/Shapes/b2EdgeShape.h>
#include <Box2D/Collision/Shapes/b2PolygonShape.h>
#include <Box2D/Collision/b2BroadPhase.h>
#include <Box2D/Common/b2BlockAllocator.h>
#include <Box2D/Dynamics/Contacts/b2Contact.h>
#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2World.h>

b2Fixture::b2Fixture()
{
    m_userData = NULL;
    m_body = NULL;
    m_next = NULL;
    m_proxies = NULL;
    m_proxyCount = 0;
    m_shape = NULL;
    m_density = 0.0f;
    m_friction = 0.0f;
    m_restitution = 0.0f;
    m_isSensor = false;
    // Pointing at the single filter lets readers index m_filters in both modes, since the index is
    // 0 without per-child filters.
    m_filters = &m_filter;
}

// Sets up storage only; the broad phase learns of the fixture in CreateProxies. A polygon with one
// child gets one proxy slot and uses m_filter, while a grid of 12 cells with per-child filters
// gets 12 slots and 12 filters.
void b2Fixture::Create(b2BlockAllocator* allocator, b2Body* body, const b2FixtureDef* def)
{
    m_userData = def->userData;
    m_friction = def->friction;
    m_restitution = def->restitution;

    m_body = body;
    m_next = NULL;

    m_filter = def->filter;

    m_isSensor = def->isSensor;

    m_shape = def->shape;

    int32 childCount = m_shape->GetChildCount();
    m_proxies = (b2FixtureProxy*)allocator->Allocate(childCount * (int32)sizeof(b2FixtureProxy));

    // One filter per child when the shape asks for it (grid cells).
    if (m_shape->m_filterPerChild)
        m_filters = (b2Filter*)allocator->Allocate(childCount * (int32)sizeof(b2Filter));

    for (int32 i = 0; i < childCount; ++i)
    {
        // The allocator returns raw memory and no constructor runs, so the slots are given a
        // defined empty state here. Their box and child index stay unset until CreateProxies.
        m_proxies[i].fixture = NULL;
        m_proxies[i].proxyId = b2BroadPhase::e_nullProxy;
        if (m_shape->m_filterPerChild)
            m_filters[i] = def->filter;
    }
    // Counts the proxies living in the broad phase, not the allocated slots, so it stays 0 for
    // now.
    m_proxyCount = 0;

    m_density = def->density;
}

void b2Fixture::Destroy(b2BlockAllocator* allocator)
{
    // The proxies must be destroyed first.
    b2Assert(m_proxyCount == 0);

    // The shape must still report the child count it had at creation.
    int32 childCount = m_shape->GetChildCount();
    // The block allocator is told the size on release, so it must equal the size computed in
    // Create.
    allocator->Free(m_proxies, childCount * (int32)sizeof(b2FixtureProxy));
    m_proxies = NULL;

    if (m_shape->m_filterPerChild)
        allocator->Free(m_filters, childCount * (int32)sizeof(b2Filter));
    // Leaves no pointer into the released array.
    m_filters = &m_filter;

    // The shape is its owner's.
    m_shape = NULL;
}

// Fills the slots allocated by Create, so the shape must not have gained children since then.
void b2Fixture::CreateProxies(b2BroadPhase* broadPhase, const b2Transform& xf)
{
    b2Assert(m_proxyCount == 0);

    // One proxy per child.
    m_proxyCount = m_shape->GetChildCount();

    for (int32 i = 0; i < m_proxyCount; ++i)
    {
        b2FixtureProxy* proxy = m_proxies + i;
        m_shape->ComputeAABB(&proxy->aabb, xf, i);
        // The slot's address becomes the proxy's user data, which AddPair casts back to
        // b2FixtureProxy. The array must therefore stay in place while proxies exist.
        proxy->proxyId = broadPhase->CreateProxy(proxy->aabb, proxy);
        proxy->fixture = this;
        proxy->childIndex = i;
    }
}

void b2Fixture::DestroyProxies(b2BroadPhase* broadPhase)
{
    for (int32 i = 0; i < m_proxyCount; ++i)
    {
        b2FixtureProxy* proxy = m_proxies + i;
        broadPhase->DestroyProxy(proxy->proxyId);
        proxy->proxyId = b2BroadPhase::e_nullProxy;
    }

    // With the count at 0 a second call does nothing, the loops over proxies find none, and
    // Destroy's assertion holds.
    m_proxyCount = 0;
}

namespace
{
    // The proxy's box becomes the union of the child's boxes under both placements, so it covers the
    // whole motion.
    void SynchronizeProxy(b2BroadPhase* broadPhase, const b2Shape* shape, b2FixtureProxy* proxy,
                          const b2Transform& transform1, const b2Transform& transform2)
    {
        b2AABB aabb1, aabb2;
        shape->ComputeAABB(&aabb1, transform1, proxy->childIndex);
        shape->ComputeAABB(&aabb2, transform2, proxy->childIndex);

        // A child spanning x 0 to 1 that moves by 3 spans 3 to 4 afterwards, so its box becomes 0
        // to 4 and a fast body does not skip what lies between.
        proxy->aabb.Combine(aabb1, aabb2);

        // Only the translation is passed as displacement; a turn shows up in the union of the
        // boxes alone.
        b2Vec2 displacement = transform2.p - transform1.p;

        broadPhase->MoveProxy(proxy->proxyId, proxy->aabb, displacement);
    }
}

void b2Fixture::Synchronize(b2BroadPhase* broadPhase, const b2Transform& transform1, const b2Transform& transform2)
{
    for (int32 i = 0; i < m_proxyCount; ++i)
        SynchronizeProxy(broadPhase, m_shape, m_proxies + i, transform1, transform2);
}

void b2Fixture::SynchronizeChild(b2BroadPhase* broadPhase, int32 childIndex, const b2Transform& transform1,
                                 const b2Transform& transform2)
{
    // A fixture without proxies fails this assertion, whereas Synchronize just does nothing for
    // it.
    b2Assert(childIndex < m_proxyCount);
    SynchronizeProxy(broadPhase, m_shape, m_proxies + childIndex, transform1, transform2);
}

namespace
{
    // The body's contacts with fixture are filtered again at the next contact update.
    void FlagContacts(b2Fixture* fixture, b2Body* body)
    {
        // The list holds the contacts of all the body's fixtures, and this fixture may be on
        // either side of a contact, so both sides are compared.
        for (b2ContactEdge* edge = body->GetContactList(); edge; edge = edge->next)
        {
            b2Contact* contact = edge->contact;
            if (contact->GetFixtureA() == fixture || contact->GetFixtureB() == fixture)
                contact->FlagForFiltering();
        }
    }
}

// Without touchProxies only existing contacts are reconsidered: some may be dropped, but a pair
// that the filters now allow is not searched for on account of this call.
void b2Fixture::Refilter(bool touchProxies)
{
    if (m_body == NULL)
        return;

    FlagContacts(this, m_body);

    b2World* world = m_body->GetWorld();
    if (world == NULL || !touchProxies)
        return;

    // Touch each proxy so that new pairs may be created.
    b2BroadPhase* broadPhase = &world->m_contactManager.m_broadPhase;
    for (int32 i = 0; i < m_proxyCount; ++i)
        broadPhase->TouchProxy(m_proxies[i].proxyId);
}

// Only the child's own proxy is touched, also for a grid: a pair the old filter rejected is found
// at the next search, and changing one cell's filter costs the same however large the grid.
void b2Fixture::SetFilterData(const b2Filter& filter, int32 childIndex)
{
    b2Assert(m_shape->m_filterPerChild == 0 || (0 <= childIndex && childIndex < m_shape->GetChildCount()));
    // The multiplication picks the entry: with m_filterPerChild 1, child 5 uses entry 1 x 5 = 5;
    // with 0 it uses entry 0 x 5 = 0, which is m_filter.
    m_filters[m_shape->m_filterPerChild * childIndex] = filter;

    if (m_body == NULL)
        return;

    // This flags the contacts of all the fixture's children, not just the changed one; those whose
    // filters still agree pass the check in Collide and stay.
    FlagContacts(this, m_body);

    b2World* world = m_body->GetWorld();
    if (world == NULL)
        return;

    b2BroadPhase* broadPhase = &world->m_contactManager.m_broadPhase;
    if (m_shape->m_filterPerChild)
    {
        // The filter may be set while the fixture has no proxies; then there is nothing to touch.
        if (childIndex < m_proxyCount)
            broadPhase->TouchProxy(m_proxies[childIndex].proxyId);
    }
    else
    {
        for (int32 i = 0; i < m_proxyCount; ++i)
            broadPhase->TouchProxy(m_proxies[i].proxyId);
    }
}

void b2Fixture::SetSensor(bool sensor)
{
    if (sensor != m_isSensor)
    {
        // Waking the body makes Collide update its contacts under the new setting, unless the body
        // is static and the other one inactive.
        m_body->SetAwake(true);
        m_isSensor = sensor;
    }
}

bool b2Fixture::RayCast(b2RayCastOutput* output, const b2RayCastInput& input, int32 childIndex) const
{
    return m_shape->RayCast(output, input, m_body->GetTransform(), childIndex);
}

bool b2ShouldCollideFilters(const b2Filter& filterA, const b2Filter& filterB)
{
    // Two filters with index 3 collide and two with index -3 do not, whatever their bits. Indices
    // 3 and 4, or 0 and 0, leave the decision to the bits.
    if (filterA.groupIndex == filterB.groupIndex && filterA.groupIndex != 0)
        return filterA.groupIndex > 0;

    // Both sides must accept. If A has category 2 and mask 4, and B has category 4 and mask 1, A
    // accepts B (4 & 4) but B refuses A (2 & 1 is 0), so they do not collide.
    return (filterA.maskBits & filterB.categoryBits) != 0 && (filterA.categoryBits & filterB.maskBits) != 0;
}

void b2Fixture::Dump(int32 bodyIndex)
{
    printf("    b2FixtureDef fd;\n");
    // The trailing f is not part of the conversion: %.15le prints the number and the f makes it a
    // float literal, so 0.5 comes out as 5.000000000000000e-01f.
    printf("    fd.friction = %.15lef;\n", (double)m_friction);
    printf("    fd.restitution = %.15lef;\n", (double)m_restitution);
    printf("    fd.density = %.15lef;\n", (double)m_density);
    printf("    fd.isSensor = bool(%d);\n", m_isSensor);
    if (m_shape->m_filterPerChild)
    {
        int32 childCount = m_shape->GetChildCount();
        for (int32 j = 0; j < childCount; ++j)
        {
            printf("    fd.filter[%d].categoryBits = uint16(%d);\n", j, m_filters[j].categoryBits);
            printf("    fd.filter[%d].maskBits = uint16(%d);\n", j, m_filters[j].maskBits);
            printf("    fd.filter[%d].groupIndex = int16(%d);\n", j, m_filters[j].groupIndex);
        }
    }
    else
    {
        printf("    fd.filter.categoryBits = uint16(%d);\n", m_filter.categoryBits);
        printf("    fd.filter.maskBits = uint16(%d);\n", m_filter.maskBits);
        printf("    fd.filter.groupIndex = int16(%d);\n", m_filter.groupIndex);
    }

    switch (m_shape->m_type)
    {
    case b2Shape::e_circle:
    {
        const b2CircleShape* s = (const b2CircleShape*)m_shape;
        printf("    b2CircleShape shape;\n");
        printf("    shape.m_radius = %.15lef;\n", (double)s->m_radius);
        printf("    shape.m_p.Set(%.15lef, %.15lef);\n", (double)s->m_p.x, (double)s->m_p.y);
    }
    break;

    case b2Shape::e_edge:
    {
        const b2EdgeShape* s = (const b2EdgeShape*)m_shape;
        printf("    b2EdgeShape shape;\n");
        printf("    shape.m_radius = %.15lef;\n", (double)s->m_radius);
        printf("    shape.m_vertex0.Set(%.15lef, %.15lef);\n", (double)s->m_vertex0.x, (double)s->m_vertex0.y);
        printf("    shape.m_vertex1.Set(%.15lef, %.15lef);\n", (double)s->m_vertex1.x, (double)s->m_vertex1.y);
        printf("    shape.m_vertex2.Set(%.15lef, %.15lef);\n", (double)s->m_vertex2.x, (double)s->m_vertex2.y);
        printf("    shape.m_vertex3.Set(%.15lef, %.15lef);\n", (double)s->m_vertex3.x, (double)s->m_vertex3.y);
        printf("    shape.m_hasVertex0 = bool(%d);\n", s->m_hasVertex0);
        printf("    shape.m_hasVertex3 = bool(%d);\n", s->m_hasVertex3);
    }
    break;

    case b2Shape::e_polygon:
    {
        const b2PolygonShape* s = (const b2PolygonShape*)m_shape;
        printf("    b2PolygonShape shape;\n");
        // The printed array has the maximum size, but only the used vertices are filled in and
        // their count goes to Set.
        printf("    b2Vec2 vs[%d];\n", b2_maxPolygonVertices);
        for (int32 i = 0; i < s->m_vertexCount; ++i)
            printf("    vs[%d].Set(%.15lef, %.15lef);\n", i, (double)s->m_vertices[i].x, (double)s->m_vertices[i].y);
        printf("    shape.Set(vs, %d);\n", s->m_vertexCount);
    }
    break;

    case b2Shape::e_chain:
    {
        const b2ChainShape* s = (const b2ChainShape*)m_shape;
        printf("    b2ChainShape shape;\n");
        printf("    b2Vec2 vs[%d];\n", s->m_count);
        for (int32 i = 0; i < s->m_count; ++i)
            printf("    vs[%d].Set(%.15lef, %.15lef);\n", i, (double)s->m_vertices[i].x, (double)s->m_vertices[i].y);
        printf("    shape.CreateChain(vs, %d);\n", s->m_count);
        // The neighbour vertices come after the CreateChain line, so that they are applied to a
        // chain that is already built.
        printf("    shape.m_prevVertex.Set(%.15lef, %.15lef);\n", (double)s->m_prevVertex.x, (double)s->m_prevVertex.y);
        printf("    shape.m_nextVertex.Set(%.15lef, %.15lef);\n", (double)s->m_nextVertex.x, (double)s->m_nextVertex.y);
        printf("    shape.m_hasPrevVertex = bool(%d);\n", s->m_hasPrevVertex);
        printf("    shape.m_hasNextVertex = bool(%d);\n", s->m_hasNextVertex);
    }
    break;

    default:
        // Grid shapes have no source form.
        return;
    }

    printf("\n");
    printf("    fd.shape = &shape;\n");
    printf("\n");
    // The printed text relies on an array named bodies in the text around it, with bodyIndex as
    // this body's place there.
    printf("    bodies[%d]->CreateFixture(&fd);\n", bodyIndex);
}
