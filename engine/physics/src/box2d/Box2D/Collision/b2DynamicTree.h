#ifndef B2_DYNAMIC_TREE_H
#define B2_DYNAMIC_TREE_H

// The bounding-volume hierarchy under the broad phase: a binary tree of boxes whose leaves are
// proxies (one per fixture child) and whose inner nodes bound their two children.
//
// Leaves keep fattened boxes (b2_aabbExtension on each side, stretched ahead of a motion), so a
// proxy that moves a little does not touch the tree at all. Insertion picks a sibling by the
// perimeter cost of the boxes it would grow, greedily from the root; every insertion and removal
// rebalances the path to the root by single rotations, which keeps the height logarithmic. Nodes
// live in one pool addressed by int32 index with an intrusive free list: the pool may move when it
// grows, so code keeps indices across a node allocation, never pointers.

#include <Box2D/Collision/b2Collision.h>
#include <Box2D/Common/b2GrowableStack.h>

#define b2_nullNode (-1)

struct b2TreeNode
{
    bool IsLeaf() const { return child1 == b2_nullNode; }

    // A leaf's fat box; for an inner node exactly the union of its children's boxes.
    b2AABB aabb;

    // The proxy's owner data (the broad phase keeps the fixture's proxy record); null for inner nodes.
    void* userData;

    union
    {
        // In the tree: the parent (b2_nullNode for the root).
        int32 parent;
        // In the free list: the next free node.
        int32 next;
    };

    // b2_nullNode in a leaf.
    int32 child1;
    int32 child2;

    // 0 for a leaf, 1 + the larger child height for an inner node, -1 while free.
    int32 height;
};

class b2DynamicTree
{
public:
    b2DynamicTree();
    ~b2DynamicTree();

    // A leaf for aabb fattened by b2_aabbExtension; returns its id (reused after DestroyProxy).
    int32 CreateProxy(const b2AABB& aabb, void* userData);

    void DestroyProxy(int32 proxyId);

    // Re-inserts the proxy when aabb leaves its fat box, stretched by twice the displacement in the
    // direction of motion; returns whether it did. A box inside the fat box changes nothing.
    bool MoveProxy(int32 proxyId, const b2AABB& aabb, const b2Vec2& displacement);

    void* GetUserData(int32 proxyId) const
    {
        b2Assert(0 <= proxyId && proxyId < m_nodeCapacity);
        return m_nodes[proxyId].userData;
    }

    const b2AABB& GetFatAABB(int32 proxyId) const
    {
        b2Assert(0 <= proxyId && proxyId < m_nodeCapacity);
        return m_nodes[proxyId].aabb;
    }

    // Calls callback->QueryCallback(proxyId) for every leaf whose box overlaps aabb, until it
    // answers false.
    template <typename T>
    void Query(T* callback, const b2AABB& aabb) const;

    // Calls callback->RayCastCallback(subInput, proxyId) for every leaf the segment may reach. The
    // answer clips the ray: 0 ends the cast, a positive value becomes the new maxFraction, a negative
    // one changes nothing. Precondition: p1 != p2.
    template <typename T>
    void RayCast(T* callback, const b2RayCastInput& input) const;

    // Checks structure, metrics and pool accounting. Precondition: the tree is not empty.
    void Validate() const;

    // 0 for an empty tree.
    int32 GetHeight() const;
    // The largest height difference between two siblings.
    int32 GetMaxBalance() const;
    // The sum of all node perimeters over the root's perimeter; 0 for an empty tree.
    float32 GetAreaRatio() const;

    // Rebuilds the tree from its leaves by pairing the cheapest boxes first.
    void RebuildBottomUp();

    // The pool's size and nodes in use (diagnostics).
    int32 GetNodeCapacity() const { return m_nodeCapacity; }
    int32 GetNodeCount() const { return m_nodeCount; }
    int32 GetRoot() const { return m_root; }
    const b2TreeNode& GetNode(int32 nodeId) const
    {
        b2Assert(0 <= nodeId && nodeId < m_nodeCapacity);
        return m_nodes[nodeId];
    }

private:
    int32 AllocateNode();
    void FreeNode(int32 node);

    void InsertLeaf(int32 node);
    void RemoveLeaf(int32 node);

    int32 Balance(int32 index);

    int32 ComputeHeight() const;
    int32 ComputeHeight(int32 nodeId) const;

    void ValidateStructure(int32 index) const;
    void ValidateMetrics(int32 index) const;

    int32 m_root;

    b2TreeNode* m_nodes;
    int32 m_nodeCount;
    int32 m_nodeCapacity;

    int32 m_freeList;
};

template <typename T>
inline void b2DynamicTree::Query(T* callback, const b2AABB& aabb) const
{
    b2GrowableStack<int32, 256> stack;
    stack.Push(m_root);

    while (stack.GetCount() > 0)
    {
        int32 nodeId = stack.Pop();
        if (nodeId == b2_nullNode)
            continue;

        const b2TreeNode* node = m_nodes + nodeId;

        if (b2TestOverlap(node->aabb, aabb))
        {
            if (node->IsLeaf())
            {
                bool proceed = callback->QueryCallback(nodeId);
                if (proceed == false)
                    return;
            }
            else
            {
                stack.Push(node->child1);
                stack.Push(node->child2);
            }
        }
    }
}

template <typename T>
inline void b2DynamicTree::RayCast(T* callback, const b2RayCastInput& input) const
{
    b2Vec2 p1 = input.p1;
    b2Vec2 p2 = input.p2;
    b2Vec2 r = p2 - p1;
    b2Assert(r.LengthSquared() > 0.0f);
    r.Normalize();

    // v is perpendicular to the segment: a box is away from the segment's line when
    // |dot(v, p1 - c)| > dot(|v|, h) (c the box centre, h its extents).
    b2Vec2 v = b2Cross(1.0f, r);
    b2Vec2 abs_v = b2Abs(v);

    float32 maxFraction = input.maxFraction;

    // The box of the (clipped) segment.
    b2AABB segmentAABB;
    {
        b2Vec2 t = p1 + maxFraction * (p2 - p1);
        segmentAABB.lowerBound = b2Min(p1, t);
        segmentAABB.upperBound = b2Max(p1, t);
    }

    b2GrowableStack<int32, 256> stack;
    stack.Push(m_root);

    while (stack.GetCount() > 0)
    {
        int32 nodeId = stack.Pop();
        if (nodeId == b2_nullNode)
            continue;

        const b2TreeNode* node = m_nodes + nodeId;

        if (b2TestOverlap(node->aabb, segmentAABB) == false)
            continue;

        // Separating axis on the segment's normal.
        b2Vec2 c = node->aabb.GetCenter();
        b2Vec2 h = node->aabb.GetExtents();
        float32 separation = b2Abs(b2Dot(v, p1 - c)) - b2Dot(abs_v, h);
        if (separation > 0.0f)
            continue;

        if (node->IsLeaf())
        {
            b2RayCastInput subInput;
            subInput.p1 = input.p1;
            subInput.p2 = input.p2;
            subInput.maxFraction = maxFraction;

            float32 value = callback->RayCastCallback(subInput, nodeId);

            if (value == 0.0f)
            {
                // The client ended the ray cast.
                return;
            }

            if (value > 0.0f)
            {
                // The client clipped the ray.
                maxFraction = value;
                b2Vec2 t = p1 + maxFraction * (p2 - p1);
                segmentAABB.lowerBound = b2Min(p1, t);
                segmentAABB.upperBound = b2Max(p1, t);
            }
        }
        else
        {
            stack.Push(node->child1);
            stack.Push(node->child2);
        }
    }
}

#endif
