/*
 * Keeps a tree of proxy boxes together with two growing buffers: the proxies that moved and the
 * candidate pairs found for them. Creating or touching a proxy records it as moved, while moving
 * one records it only when the tree reports a change. QueryCallback receives tree hits for the
 * proxy in m_queryProxyId, which must be set before the query, and appends pairs. It reads user
 * data as b2FixtureProxy, so proxies must be created with that type.
 */
#include <Box2D/Collision/b2BroadPhase.h>

#include <string.h>

b2BroadPhase::b2BroadPhase()
{
    m_proxyCount = 0;

    // Capacities must start above zero, since growing doubles them.
    m_pairCapacity = 16;
    m_pairCount = 0;
    m_pairBuffer = (b2Pair*)b2Alloc(m_pairCapacity * (int32)sizeof(b2Pair));

    m_moveCapacity = 16;
    m_moveCount = 0;
    m_moveBuffer = (int32*)b2Alloc(m_moveCapacity * (int32)sizeof(int32));

    m_queryProxyId = e_nullProxy;
}

b2BroadPhase::~b2BroadPhase()
{
    b2Free(m_moveBuffer);
    b2Free(m_pairBuffer);
}

int32 b2BroadPhase::CreateProxy(const b2AABB& aabb, void* userData)
{
    int32 proxyId = m_tree.CreateProxy(aabb, userData);
    ++m_proxyCount;
    BufferMove(proxyId);
    return proxyId;
}

void b2BroadPhase::DestroyProxy(int32 proxyId)
{
    UnBufferMove(proxyId);
    --m_proxyCount;
    m_tree.DestroyProxy(proxyId);
}

void b2BroadPhase::MoveProxy(int32 proxyId, const b2AABB& aabb, const b2Vec2& displacement)
{
    // The tree returns false while its stored box still serves, so small movements cause no new
    // pair search.
    bool buffer = m_tree.MoveProxy(proxyId, aabb, displacement);
    if (buffer)
        BufferMove(proxyId);
}

void b2BroadPhase::TouchProxy(int32 proxyId)
{
    BufferMove(proxyId);
}

namespace
{
    // Doubles a full buffer: a new block, the entries copied, the old block released.
    template <typename T>
    void GrowIfFull(T** buffer, int32* capacity, int32 count)
    {
        if (count < *capacity)
            return;
        // Example: with capacity 16, a count of 15 returns early, while a count of 16 moves the
        // entries to a block of 32.
        T* oldBuffer = *buffer;
        *capacity *= 2;
        *buffer = (T*)b2Alloc(*capacity * (int32)sizeof(T));
        memcpy(*buffer, oldBuffer, (size_t)count * sizeof(T));
        b2Free(oldBuffer);
    }
}

void b2BroadPhase::BufferMove(int32 proxyId)
{
    GrowIfFull(&m_moveBuffer, &m_moveCapacity, m_moveCount);

    m_moveBuffer[m_moveCount] = proxyId;
    ++m_moveCount;
}

void b2BroadPhase::UnBufferMove(int32 proxyId)
{
    for (int32 i = 0; i < m_moveCount; ++i)
    {
        if (m_moveBuffer[i] == proxyId)
        {
            m_moveBuffer[i] = e_nullProxy;
            return;
        }
    }
}

bool b2BroadPhase::QueryCallback(int32 proxyId)
{
    // Two cells of one grid never pair: the grid's many cells would otherwise fill the pair
    // buffer with pairs that share a body and are dropped anyway.
    const b2FixtureProxy* leaf = (const b2FixtureProxy*)m_tree.GetUserData(proxyId);
    const b2FixtureProxy* query = (const b2FixtureProxy*)m_tree.GetUserData(m_queryProxyId);
    if (leaf->fixture == query->fixture && leaf->fixture->m_shape->m_type == b2Shape::e_grid)
        return true;

    // A proxy does not pair with itself.
    if (proxyId == m_queryProxyId)
        return true;

    GrowIfFull(&m_pairBuffer, &m_pairCapacity, m_pairCount);

    // Ordering the ids gives a pair one form whichever proxy was queried: 7 finding 3 and 3
    // finding 7 both store (3, 7).
    m_pairBuffer[m_pairCount].proxyIdA = b2Min(proxyId, m_queryProxyId);
    m_pairBuffer[m_pairCount].proxyIdB = b2Max(proxyId, m_queryProxyId);
    ++m_pairCount;

    // Returning true lets the tree query go on to further hits.
    return true;
}
