/*
 * Keeps the set of contacts in step with the broad phase. FindNewContacts runs the pair search,
 * which hands candidate pairs to AddPair, and AddPair creates and links a contact when the pair
 * has none yet and the filters agree. Collide walks the list, drops contacts that are refused or
 * no longer overlap, and updates those with an active body. A contact sits in the world's list
 * and, through its two edges, in the list of either body, so AddPair and Destroy change all these
 * lists together with the count.
 */
#include <Box2D/Dynamics/b2ContactManager.h>

#include <Box2D/Dynamics/Contacts/b2Contact.h>
#include <Box2D/Dynamics/b2Body.h>
#include <Box2D/Dynamics/b2Fixture.h>
#include <Box2D/Dynamics/b2WorldCallbacks.h>

// The default filter and listener are shared objects and usable at once, but m_allocator must be
// set before AddPair creates its first contact from it.
b2ContactManager::b2ContactManager()
{
    m_contactList = NULL;
    m_contactCount = 0;
    m_contactFilter = &b2_defaultFilter;
    m_contactListener = &b2_defaultListener;
    m_allocator = NULL;
}

namespace
{
    // Takes contact out of one body's contact list.
    void UnlinkEdge(b2ContactEdge* edge, b2Body* body)
    {
        if (edge->prev)
            edge->prev->next = edge->next;
        if (edge->next)
            edge->next->prev = edge->prev;
        // An edge at the head has no predecessor to patch, so the body's own pointer moves on; for
        // a sole edge it becomes NULL.
        if (edge == body->m_contactList)
            body->m_contactList = edge->next;
    }

    // Puts contact at the head of one body's contact list.
    void LinkEdge(b2ContactEdge* edge, b2Contact* contact, b2Body* body, b2Body* other)
    {
        edge->contact = contact;
        edge->other = other;
        edge->prev = NULL;
        edge->next = body->m_contactList;
        if (body->m_contactList != NULL)
            body->m_contactList->prev = edge;
        body->m_contactList = edge;
    }
}

// EndContact goes out first, while the contact is still linked and its fixtures can be read. The
// memory goes back last, because the unlinking reads the links and edges stored inside the
// contact.
void b2ContactManager::Destroy(b2Contact* c)
{
    b2Fixture* fixtureA = c->GetFixtureA();
    b2Fixture* fixtureB = c->GetFixtureB();
    b2Body* bodyA = fixtureA->GetBody();
    b2Body* bodyB = fixtureB->GetBody();

    if (m_contactListener && c->IsTouching())
        m_contactListener->EndContact(c);

    // The world's list.
    if (c->m_prev)
        c->m_prev->m_next = c->m_next;
    if (c->m_next)
        c->m_next->m_prev = c->m_prev;
    if (c == m_contactList)
        m_contactList = c->m_next;

    UnlinkEdge(&c->m_nodeA, bodyA);
    UnlinkEdge(&c->m_nodeB, bodyB);

    b2Contact::Destroy(c, m_allocator);
    --m_contactCount;
}

void b2ContactManager::Collide()
{
    b2Contact* c = m_contactList;
    while (c)
    {
        b2Fixture* fixtureA = c->GetFixtureA();
        b2Fixture* fixtureB = c->GetFixtureB();
        int32 indexA = c->GetChildIndexA();
        int32 indexB = c->GetChildIndexB();
        b2Body* bodyA = fixtureA->GetBody();
        b2Body* bodyB = fixtureB->GetBody();

        // Filtering data changed: ask again.
        if (c->m_flags & b2Contact::e_filterFlag)
        {
            if (bodyB->ShouldCollide(bodyA) == false ||
                (m_contactFilter && m_contactFilter->ShouldCollide(fixtureA, indexA, fixtureB, indexB) == false))
            {
                // The successor is read before Destroy, which gives back the memory holding the
                // link.
                b2Contact* cNuke = c;
                c = cNuke->GetNext();
                Destroy(cNuke);
                continue;
            }

            c->m_flags &= ~b2Contact::e_filterFlag;
        }

        // A kinematic body's contacts stay current while it sleeps: the physics layer's triggers are
        // kinematic and must keep seeing static geometry.
        bool activeA = (bodyA->IsAwake() || bodyA->m_type == b2_kinematicBody) && bodyA->m_type != b2_staticBody;
        bool activeB = (bodyB->IsAwake() || bodyB->m_type == b2_kinematicBody) && bodyB->m_type != b2_staticBody;

        // With both bodies inactive the contact stays as it was, with no overlap test and no
        // update. The filter check comes before this, so a flagged contact can be dropped even
        // while both bodies sleep.
        if (activeA == false && activeB == false)
        {
            c = c->GetNext();
            continue;
        }

        // Each child has its own proxy, so the test concerns just these two children and not the
        // whole fixtures.
        int32 proxyIdA = fixtureA->m_proxies[indexA].proxyId;
        int32 proxyIdB = fixtureB->m_proxies[indexB].proxyId;
        bool overlap = m_broadPhase.TestOverlap(proxyIdA, proxyIdB);

        // The fat boxes separated.
        if (overlap == false)
        {
            b2Contact* cNuke = c;
            c = cNuke->GetNext();
            Destroy(cNuke);
            continue;
        }

        c->Update(m_contactListener);
        c = c->GetNext();
    }
}

void b2ContactManager::FindNewContacts()
{
    m_broadPhase.UpdatePairs(this);
}

void b2ContactManager::AddPair(void* proxyUserDataA, void* proxyUserDataB)
{
    b2FixtureProxy* proxyA = (b2FixtureProxy*)proxyUserDataA;
    b2FixtureProxy* proxyB = (b2FixtureProxy*)proxyUserDataB;

    b2Fixture* fixtureA = proxyA->fixture;
    b2Fixture* fixtureB = proxyB->fixture;

    int32 indexA = proxyA->childIndex;
    int32 indexB = proxyB->childIndex;

    b2Body* bodyA = fixtureA->GetBody();
    b2Body* bodyB = fixtureB->GetBody();

    // Children of one body (two segments of a chain, say) do not collide.
    if (bodyA == bodyB)
        return;

    // The contact may exist already, in either order.
    for (b2ContactEdge* edge = bodyB->GetContactList(); edge; edge = edge->next)
    {
        if (edge->other != bodyA)
            continue;

        b2Fixture* fA = edge->contact->GetFixtureA();
        b2Fixture* fB = edge->contact->GetFixtureB();
        int32 iA = edge->contact->GetChildIndexA();
        int32 iB = edge->contact->GetChildIndexB();

        // The child indices count too: two fixtures with several children can hold a separate
        // contact for each pair of children.
        if (fA == fixtureA && fB == fixtureB && iA == indexA && iB == indexB)
            return;

        // b2Contact::Create may have swapped the sides, so a known pair can come back reversed.
        if (fA == fixtureB && fB == fixtureA && iA == indexB && iB == indexA)
            return;
    }

    if (bodyB->ShouldCollide(bodyA) == false)
        return;

    // Each child's own filter decides.
    if (m_contactFilter && m_contactFilter->ShouldCollide(fixtureA, indexA, fixtureB, indexB) == false)
        return;

    b2Contact* c = b2Contact::Create(fixtureA, indexA, fixtureB, indexB, m_allocator);
    if (c == NULL)
        return;

    // The registry may have swapped the fixtures: read them back.
    fixtureA = c->GetFixtureA();
    fixtureB = c->GetFixtureB();
    bodyA = fixtureA->GetBody();
    bodyB = fixtureB->GetBody();

    c->m_prev = NULL;
    c->m_next = m_contactList;
    if (m_contactList != NULL)
        m_contactList->m_prev = c;
    m_contactList = c;

    LinkEdge(&c->m_nodeA, c, bodyA, bodyB);
    LinkEdge(&c->m_nodeB, c, bodyB, bodyA);

    // Collide skips contacts between two inactive bodies, so sleeping bodies are woken for the new
    // contact to be updated.
    bodyA->SetAwake(true);
    bodyB->SetAwake(true);

    ++m_contactCount;
}
