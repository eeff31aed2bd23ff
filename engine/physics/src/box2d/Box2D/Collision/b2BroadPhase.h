#ifndef B2_BROAD_PHASE_H
#define B2_BROAD_PHASE_H

// The broad phase: one proxy (a leaf of the dynamic tree with a fattened box) per fixture child,
// and the search for new pairs. Proxies created, moved out of their fat boxes or touched since the
// last update are kept in the move buffer; an update queries the tree with each of them, collects
// the overlapping pairs, sorts them (which puts duplicates side by side) and reports each pair once.

#include <algorithm>

#include <Box2D/Collision/Shapes/b2Shape.h>
#include <Box2D/Collision/b2Collision.h>
#include <Box2D/Collision/b2DynamicTree.h>
#include <Box2D/Dynamics/b2Fixture.h>

struct b2Pair
{
    // proxyIdA < proxyIdB.
    int32 proxyIdA;
    int32 proxyIdB;
};

// By proxyIdA, then proxyIdB: equal pairs end up next to each other.
inline bool b2PairLessThan(const b2Pair& pair1, const b2Pair& pair2)
{
    if (pair1.proxyIdA < pair2.proxyIdA)
        return true;

    if (pair1.proxyIdA == pair2.proxyIdA)
        return pair1.proxyIdB < pair2.proxyIdB;

    return false;
}

class b2BroadPhase
{
public:
    enum
    {
        e_nullProxy = -1
    };

    b2BroadPhase();
    ~b2BroadPhase();

    // A proxy for aabb (fattened by the tree) with the fixture proxy record as user data; buffered
    // as moved, so the next update finds its pairs.
    int32 CreateProxy(const b2AABB& aabb, void* userData);

    // Also takes the proxy out of the move buffer (its entry becomes e_nullProxy).
    void DestroyProxy(int32 proxyId);

    // Buffered only when the tree had to re-insert the proxy (the box left the fat box).
    void MoveProxy(int32 proxyId, const b2AABB& aabb, const b2Vec2& displacement);

    // Buffers the proxy as moved without changing its box, so its pairs are searched again.
    void TouchProxy(int32 proxyId);

    const b2AABB& GetFatAABB(int32 proxyId) const { return m_tree.GetFatAABB(proxyId); }
    void* GetUserData(int32 proxyId) const { return m_tree.GetUserData(proxyId); }

    // Whether the two fat boxes overlap (touching counts).
    bool TestOverlap(int32 proxyIdA, int32 proxyIdB) const
    {
        const b2AABB& aabbA = m_tree.GetFatAABB(proxyIdA);
        const b2AABB& aabbB = m_tree.GetFatAABB(proxyIdB);
        return b2TestOverlap(aabbA, aabbB);
    }

    int32 GetProxyCount() const { return m_proxyCount; }

    // Calls callback->AddPair(userDataA, userDataB) once for every new pair of overlapping fat
    // boxes that involves a buffered proxy, then empties the buffer.
    template <typename T>
    void UpdatePairs(T* callback);

    template <typename T>
    void Query(T* callback, const b2AABB& aabb) const
    {
        m_tree.Query(callback, aabb);
    }

    template <typename T>
    void RayCast(T* callback, const b2RayCastInput& input) const
    {
        m_tree.RayCast(callback, input);
    }

    int32 GetTreeHeight() const { return m_tree.GetHeight(); }
    int32 GetTreeBalance() const { return m_tree.GetMaxBalance(); }
    float32 GetTreeQuality() const { return m_tree.GetAreaRatio(); }

    // The pair update's query callback.
    bool QueryCallback(int32 proxyId);

    // Buffered ids since the last update (diagnostics).
    int32 GetMoveCount() const { return m_moveCount; }
    int32 GetMoveEntry(int32 index) const { return m_moveBuffer[index]; }

private:
    void BufferMove(int32 proxyId);
    void UnBufferMove(int32 proxyId);

    b2DynamicTree m_tree;

    int32 m_proxyCount;

    int32* m_moveBuffer;
    int32 m_moveCapacity;
    int32 m_moveCount;

    b2Pair* m_pairBuffer;
    int32 m_pairCapacity;
    int32 m_pairCount;

    // The buffered proxy whose fat box is being queried.
    int32 m_queryProxyId;
};

template <typename T>
void b2BroadPhase::UpdatePairs(T* callback)
{
    m_pairCount = 0;

    for (int32 i = 0; i < m_moveCount; ++i)
    {
        m_queryProxyId = m_moveBuffer[i];
        if (m_queryProxyId == e_nullProxy)
            continue;

        // Every leaf that overlaps the buffered proxy's fat box, the proxy itself included (the
        // callback skips it).
        m_tree.Query(this, m_tree.GetFatAABB(m_queryProxyId));
    }

    m_moveCount = 0;

    std::sort(m_pairBuffer, m_pairBuffer + m_pairCount, b2PairLessThan);

    // Report each pair once: a pair found from both of its proxies stands twice.
    int32 i = 0;
    while (i < m_pairCount)
    {
        b2Pair* primaryPair = m_pairBuffer + i;
        void* userDataA = m_tree.GetUserData(primaryPair->proxyIdA);
        void* userDataB = m_tree.GetUserData(primaryPair->proxyIdB);

        callback->AddPair(userDataA, userDataB);
        ++i;

        while (i < m_pairCount)
        {
            b2Pair* pair = m_pairBuffer + i;
            if (pair->proxyIdA != primaryPair->proxyIdA || pair->proxyIdB != primaryPair->proxyIdB)
                break;
            ++i;
        }
    }
}

#endif
