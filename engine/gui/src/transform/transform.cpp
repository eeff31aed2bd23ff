/*
 * Rebuilds a node's local transform on demand and multiplies up the parent chain in one of two
 * ways: CalculateNodeTransform redoes the products in each call, while the cached walk keeps the
 * ancestors' products and opacities in a table on the context. Both bring the parent up to date
 * before the child, because UpdateLocalTransform reads the adjust scale the parent stored.
 * BeginTransformCache has to run before the cached walk, since it sizes the table and starts a new
 * generation. The last part goes the other way, turning screen points into node positions and
 * testing them against a node's rectangle.
 */
#include <math.h>

#include <qvsdk/qvlib/assert.h>

#include "../gui_private.h"

// How node properties become transforms. A scene is authored for its own resolution and shown in
// a window of another: positions and scales adapt to the physical size by each node's adjust mode
// (fit, zoom, stretch) and anchors, for root nodes only or for every node relative to its parent,
// by the scene's adjust reference. A node's local transform (adapted position, rotation, scale) is
// cached until something marks it dirty; a node-to-scene transform is the product of its
// ancestors' local transforms and its own, with the pivot offset and the size applied last, so
// that the unit square of the final transform is the node's rectangle.

namespace qvGui
{
    // physical / authored size on each axis; an axis without a size keeps its scale, so a scene
    // or project that leaves one unset does not scale by infinity.
    static float AxisScale(uint32_t physical, uint32_t authored)
    {
        // The casts come before the division: 720 / 480 has to give 1.5, not the integer 1.
        return authored != 0 ? (float)physical / (float)authored : 1.0f;
    }

    static qvVMath::Vector4 ScreenReferenceScale(HScene scene)
    {
        HContext context = scene->m_Context;
        return qvVMath::Vector4(AxisScale(context->m_PhysicalWidth, scene->m_Width),
                                AxisScale(context->m_PhysicalHeight, scene->m_Height), 1.0f, 1.0f);
    }

    // For a child this is the adjust scale its parent stored in UpdateLocalTransform, so the
    // parent has to be updated first. With the root reference a child gets the screen scale too,
    // but AdjustPosScale then leaves children alone.
    qvVMath::Vector4 CalculateReferenceScale(HScene scene, InternalNode* n)
    {
        if (n->m_ParentIndex == INVALID_INDEX || scene->m_AdjustReference == ADJUST_REFERENCE_ROOT)
            return ScreenReferenceScale(scene);
        const qvVMath::Vector4& parent_scale = scene->m_Nodes[n->m_ParentIndex].m_LocalAdjustScale;
        return qvVMath::Vector4(parent_scale.x, parent_scale.y, 1.0f, 1.0f);
    }

    // For a window of 1280x720 and a scene of 640x480 the reference is (2, 1.5): fit takes 1.5 on
    // both axes so nothing spills over, zoom takes 2 so nothing stays uncovered, and any other
    // mode stretches with (2, 1.5).
    qvVMath::Vector4 GetAdjustScale(AdjustMode mode, const qvVMath::Vector4& reference_scale)
    {
        float x = reference_scale.x;
        float y = reference_scale.y;
        if (mode == ADJUST_FIT)
        {
            float s = x < y ? x : y;
            return qvVMath::Vector4(s, s, 1.0f, 1.0f);
        }
        if (mode == ADJUST_ZOOM)
        {
            float s = x > y ? x : y;
            return qvVMath::Vector4(s, s, 1.0f, 1.0f);
        }
        return qvVMath::Vector4(x, y, 1.0f, 1.0f);
    }

    // The vector from the pivot to the node's lower left corner, with y pointing up: a 100x40 node
    // with PIVOT_NE gives (-100, -40). A value outside the list acts like PIVOT_SW, whose corner
    // is the origin itself.
    qvVMath::Vector3 GetPivotOffset(uint32_t pivot, float width, float height)
    {
        switch (pivot)
        {
            case PIVOT_CENTER: return qvVMath::Vector3(-width * 0.5f, -height * 0.5f, 0.0f);
            case PIVOT_N:      return qvVMath::Vector3(-width * 0.5f, -height, 0.0f);
            case PIVOT_NE:     return qvVMath::Vector3(-width, -height, 0.0f);
            case PIVOT_E:      return qvVMath::Vector3(-width, -height * 0.5f, 0.0f);
            case PIVOT_SE:     return qvVMath::Vector3(-width, 0.0f, 0.0f);
            case PIVOT_S:      return qvVMath::Vector3(-width * 0.5f, 0.0f, 0.0f);
            case PIVOT_SW:     return qvVMath::Vector3(0.0f, 0.0f, 0.0f);
            case PIVOT_W:      return qvVMath::Vector3(0.0f, -height * 0.5f, 0.0f);
            case PIVOT_NW:     return qvVMath::Vector3(0.0f, -height, 0.0f);
            default:           return qvVMath::Vector3(0.0f, 0.0f, 0.0f);
        }
    }

    // Both axes share these bare values, so the x and y anchors must keep 1 and 2 for their two
    // edges. Which edge it is makes no difference to the position.
    static bool IsAnchored(uint32_t anchor)
    {
        return anchor == 1 || anchor == 2;
    }

    // Changes position and adjust_scale in place. A child under the root reference returns with
    // both untouched, so it follows its root only through the parent's transform.
    void AdjustPosScale(HScene scene, InternalNode* n, const qvVMath::Vector4& reference_scale,
                        qvVMath::Vector4& position, qvVMath::Vector4& adjust_scale)
    {
        bool has_parent = n->m_ParentIndex != INVALID_INDEX;
        if (has_parent && scene->m_AdjustReference == ADJUST_REFERENCE_ROOT)
            return;

        qvVMath::Vector4 scale = GetAdjustScale((AdjustMode)GetFlag(n->m_Flags, FLAG_ADJUST_MODE), reference_scale);
        float offset_x = 0.0f;
        float offset_y = 0.0f;
        // Children place themselves inside their parent's (already adapted) frame; only roots are
        // centred in the window.
        if (!has_parent)
        {
            HContext context = scene->m_Context;
            // Half of what the scaled scene leaves free: with fit at 1.5, a scene 640 wide in a
            // window of 1280 gives (1280 - 960) / 2 = 160. Zoom can make this negative, which
            // crops both sides equally.
            offset_x = ((float)context->m_PhysicalWidth - (float)scene->m_Width * scale.x) * 0.5f;
            offset_y = ((float)context->m_PhysicalHeight - (float)scene->m_Height * scale.y) * 0.5f;
        }

        // An anchored position follows the full reference scale and skips the centring, so it
        // stays in proportion to the window's edges. In the example above x = 640 lands on 1280,
        // the right edge, when anchored, and on 640 * 1.5 + 160 = 1120 when not.
        if (IsAnchored(GetFlag(n->m_Flags, FLAG_X_ANCHOR)))
            position.x = position.x * reference_scale.x;
        else
            position.x = position.x * scale.x + offset_x;
        if (IsAnchored(GetFlag(n->m_Flags, FLAG_Y_ANCHOR)))
            position.y = position.y * reference_scale.y;
        else
            position.y = position.y * scale.y + offset_y;

        adjust_scale.x *= scale.x;
        adjust_scale.y *= scale.y;
    }

    // Expects the parent's m_LocalAdjustScale to be current, so callers bring the parent up to
    // date first.
    void UpdateLocalTransform(HScene scene, InternalNode* n)
    {
        // A copy, because AdjustPosScale changes it in place and the property must keep the
        // authored value for the next update.
        qvVMath::Vector4 position = n->m_Properties[PROPERTY_POSITION];
        const qvVMath::Vector4& scale = n->m_Properties[PROPERTY_SCALE];
        qvVMath::Vector4 adjust_scale(1.0f, 1.0f, 1.0f, 1.0f);
        if (scene->m_AdjustReference != ADJUST_REFERENCE_DISABLED)
            AdjustPosScale(scene, n, CalculateReferenceScale(scene, n), position, adjust_scale);
        // Stored before the parent's part is divided out below: children take this full scale as
        // their reference and divide by it themselves.
        n->m_LocalAdjustScale = adjust_scale;

        const qvVMath::Vector4& rotation = n->m_Properties[PROPERTY_ROTATION];
        qvVMath::Vector3 euler(rotation.x, rotation.y, rotation.z);
        qvVMath::Quat q = qvVMath::Normalize(qvVMath::EulerToQuat(euler));
        qvVMath::Matrix3 r = qvVMath::Matrix3FromQuat(q);
        qvVMath::Matrix4& local = n->m_LocalTransform;
        // Scaling the rotation's columns applies the scale along the node's own axes, before the
        // rotation. Scaling rows instead would skew a rotated node.
        local.col[0] = qvVMath::Vector4(r.col[0] * (scale.x * adjust_scale.x), 0.0f);
        local.col[1] = qvVMath::Vector4(r.col[1] * (scale.y * adjust_scale.y), 0.0f);
        local.col[2] = qvVMath::Vector4(r.col[2] * (scale.z * adjust_scale.z), 0.0f);
        local.col[3] = qvVMath::Vector4(position.x, position.y, position.z, 1.0f);

        // The parent's transform already carries its adaptation; a child adapting relative to it
        // divides it out again. A parent scaled to nothing (a window of size 0) is left alone
        // instead of dividing by zero.
        if (scene->m_AdjustReference == ADJUST_REFERENCE_PARENT && n->m_ParentIndex != INVALID_INDEX)
        {
            const qvVMath::Vector4& parent_scale = scene->m_Nodes[n->m_ParentIndex].m_LocalAdjustScale;
            float ix = parent_scale.x != 0.0f ? 1.0f / parent_scale.x : 1.0f;
            float iy = parent_scale.y != 0.0f ? 1.0f / parent_scale.y : 1.0f;
            // This scales the x and y rows, translation included, which is the same as multiplying
            // from the left: the division happens along the parent's axes, after the child's
            // rotation. With a parent stretched by (2, 1.5), a fit child adapts by 1.5, keeps 1.5
            // / 2 = 0.75 on x and 1.5 / 1.5 = 1 on y, and comes out at 1.5 on both once the
            // parent's scale is multiplied in.
            for (int c = 0; c < 4; ++c)
            {
                local.col[c].x *= ix;
                local.col[c].y *= iy;
            }
        }
        SetFlag(&n->m_Flags, FLAG_DIRTY, 0);
    }

    // Works on a transform that has not been multiplied by the parent's yet. Returns true for a
    // text node unless CALCULATE_NODE_BOUNDARY is set, whether or not the size was asked for.
    bool ApplyPivotAndSize(const InternalNode* n, uint32_t flags, qvVMath::Matrix4& transform)
    {
        // Without CALCULATE_NODE_SIZE the node counts as a unit square, so a centre pivot moves it
        // by half a unit.
        float width = 1.0f;
        float height = 1.0f;
        if (flags & CALCULATE_NODE_SIZE)
        {
            width = n->m_Properties[PROPERTY_SIZE].x;
            height = n->m_Properties[PROPERTY_SIZE].y;
        }
        if (flags & CALCULATE_NODE_PIVOT)
        {
            qvVMath::Vector3 offset = GetPivotOffset(GetFlag(n->m_Flags, FLAG_PIVOT), width, height);
            // The offset runs along the node's own axes and already contains width and height, so
            // it must come before the axes are multiplied by the size. A centred node 100 wide
            // moves by 50 here; after the multiplication it would move by 5000.
            transform.col[3] = transform.col[3] + transform.col[0] * offset.x + transform.col[1] * offset.y;
        }
        // Text keeps its axes free of the size, although its pivot offset above still uses it.
        // Callers that need the text's rectangle pass the boundary flag.
        bool text_unscaled =
            GetFlag(n->m_Flags, FLAG_NODE_TYPE) == NODE_TYPE_TEXT && !(flags & CALCULATE_NODE_BOUNDARY);
        if ((flags & CALCULATE_NODE_SIZE) && !text_unscaled)
        {
            transform.col[0] = transform.col[0] * width;
            transform.col[1] = transform.col[1] * height;
        }
        return text_unscaled;
    }

    // Recurses to the root and stores no products, so it needs no BeginTransformCache, but its
    // cost grows with the node's depth in each call.
    void CalculateNodeTransform(HScene scene, InternalNode* n, uint32_t flags, qvVMath::Matrix4& out_transform)
    {
        qvVMath::Matrix4 parent_transform;
        bool has_parent = n->m_ParentIndex != INVALID_INDEX;
        // The parent goes first, since its update may change the m_LocalAdjustScale that this
        // node's own update reads.
        if (has_parent)
            CalculateParentNodeTransform(scene, &scene->m_Nodes[n->m_ParentIndex], parent_transform);
        if (NeedsLocalTransform(scene, n))
            UpdateLocalTransform(scene, n);
        // A copy: pivot and size depend on the caller's flags and must not get into the cached
        // local transform.
        qvVMath::Matrix4 transform = n->m_LocalTransform;
        ApplyPivotAndSize(n, flags, transform);
        out_transform = has_parent ? parent_transform * transform : transform;
    }

    // Without flags the pivot and size add nothing: the transform a parent passes on.
    void CalculateParentNodeTransform(HScene scene, InternalNode* n, qvVMath::Matrix4& out_transform)
    {
        CalculateNodeTransform(scene, n, 0, out_transform);
    }

    // The cached walk: true when the entry was computed in this call (a miss, a dirty node or an
    // ancestor that was computed), so that a child whose entry is older recomputes too.
    static bool CachedParentTransform(HScene scene, InternalNode* n, qvVMath::Matrix4& out_transform,
                                      float& out_opacity)
    {
        Context* context = scene->m_Context;
        // The index counts only while the stamps match; a node stamped in another generation holds
        // a slot number that may now belong to someone else.
        bool hit = n->m_TransformCacheGeneration == context->m_TransformCacheGeneration;
        if (!hit)
        {
            // The slot is claimed before the walk goes on to the parent, so slots are numbered
            // from the node upwards: for a first visit at depth three, the node takes 0, its
            // parent 1 and the root 2.
            n->m_TransformCacheGeneration = context->m_TransformCacheGeneration;
            n->m_TransformCacheIndex = context->m_TransformCacheCount++;
        }
        QV_ASSERT(n->m_TransformCacheIndex < context->m_TransformCache.Size());
        // This reference is held across the recursion below, which is sound only as long as
        // nothing in the walk resizes the table.
        TransformCacheEntry& entry = context->m_TransformCache[n->m_TransformCacheIndex];

        qvVMath::Matrix4 parent_transform;
        float parent_opacity = 1.0f;
        bool has_parent = n->m_ParentIndex != INVALID_INDEX;
        bool parent_computed = false;
        // The parent is asked even on a hit, because a dirty ancestor anywhere above makes this
        // entry stale. The cache therefore saves the matrix products, not the walk to the root.
        if (has_parent)
            parent_computed =
                CachedParentTransform(scene, &scene->m_Nodes[n->m_ParentIndex], parent_transform, parent_opacity);

        bool dirty = NeedsLocalTransform(scene, n);
        if (dirty)
            UpdateLocalTransform(scene, n);
        else if (hit && !parent_computed)
        {
            out_transform = entry.m_Transform;
            out_opacity = entry.m_Opacity;
            return false;
        }

        float opacity = n->m_Properties[PROPERTY_COLOR].w;
        if (has_parent)
        {
            entry.m_Transform = parent_transform * n->m_LocalTransform;
            // Inherited opacity multiplies down the chain: 0.5 under a parent of 0.5 gives 0.25. A
            // node without the flag starts afresh with its own value, and that is what its
            // children inherit.
            if (GetFlag(n->m_Flags, FLAG_INHERIT_ALPHA))
                opacity *= parent_opacity;
        }
        else
        {
            entry.m_Transform = n->m_LocalTransform;
        }
        entry.m_Opacity = opacity;
        out_transform = entry.m_Transform;
        out_opacity = opacity;
        return true;
    }

    // Here n is the node whose own transform is wanted, typically someone's parent; pivot and size
    // are left out, as children must not inherit them. The callers have no use for whether it was
    // computed.
    void CalculateParentNodeTransformAndAlphaCached(HScene scene, InternalNode* n, qvVMath::Matrix4& out_transform,
                                                    float& out_opacity)
    {
        CachedParentTransform(scene, n, out_transform, out_opacity);
    }

    // Only the ancestors go through the cache. The node's own result depends on flags, so it is
    // worked out anew and takes no slot. BeginTransformCache has to have run first.
    void CalculateNodeTransformAndAlpha(HScene scene, InternalNode* n, uint32_t flags,
                                        qvVMath::Matrix4& out_transform, float& out_opacity)
    {
        qvVMath::Matrix4 parent_transform;
        float parent_opacity = 1.0f;
        bool has_parent = n->m_ParentIndex != INVALID_INDEX;
        if (has_parent)
            CachedParentTransform(scene, &scene->m_Nodes[n->m_ParentIndex], parent_transform, parent_opacity);
        if (NeedsLocalTransform(scene, n))
            UpdateLocalTransform(scene, n);
        qvVMath::Matrix4 transform = n->m_LocalTransform;
        ApplyPivotAndSize(n, flags, transform);
        float opacity = n->m_Properties[PROPERTY_COLOR].w;
        if (has_parent)
        {
            transform = parent_transform * transform;
            if (GetFlag(n->m_Flags, FLAG_INHERIT_ALPHA))
                opacity *= parent_opacity;
        }
        out_transform = transform;
        out_opacity = opacity;
    }

    // Starts a new pass: raising the generation makes the stamped entries misses at once, without
    // touching the nodes.
    void BeginTransformCache(HScene scene)
    {
        Context* context = scene->m_Context;
        uint32_t needed = 2 * scene->m_NodePool.Size();
        // The table grows and is not shrunk here. What it held does not matter, since the new
        // generation disowns it.
        if (context->m_TransformCache.Size() < needed)
        {
            if (context->m_TransformCache.Capacity() < needed)
                context->m_TransformCache.SetCapacity(needed);
            context->m_TransformCache.SetSize(needed);
        }
        // Nodes are made with INVALID_CACHE_GENERATION, which the counter skips.
        uint16_t generation = context->m_TransformCacheGeneration + 1;
        context->m_TransformCacheGeneration = generation == INVALID_CACHE_GENERATION ? 0 : generation;
        // Slots are handed out from 0 again and old entries are overwritten as they are claimed.
        context->m_TransformCacheCount = 0;
    }

    // With no flags the translation is the place of the node's pivot in the scene, not its corner,
    // and the axes leave out its size.
    qvVMath::Matrix4 GetNodeWorldTransform(HScene scene, HNode node)
    {
        qvVMath::Matrix4 transform;
        CalculateNodeTransform(scene, GetNode(scene, node), 0, transform);
        return transform;
    }

    // Walks a subtree depth first without a stack or recursion: children first, then the next
    // sibling, then the sibling of the nearest ancestor that has one. For A with children B and C,
    // where B has child D, the order is A, B, D, C and then INVALID_INDEX.
    uint16_t NextInSubtree(HScene scene, uint16_t root, uint16_t index)
    {
        const InternalNode* n = &scene->m_Nodes[index];
        if (n->m_ChildHead != INVALID_INDEX)
            return n->m_ChildHead;
        // Checking for the root before reading m_NextIndex keeps the walk from going on to the
        // root's own siblings.
        while (index != root)
        {
            n = &scene->m_Nodes[index];
            if (n->m_NextIndex != INVALID_INDEX)
                return n->m_NextIndex;
            index = n->m_ParentIndex;
        }
        return INVALID_INDEX;
    }

    // Descendants are marked too because their local transforms were built from their parents'
    // adjust scales.
    void SetNodeDirtyRecursive(HScene scene, InternalNode* n)
    {
        uint16_t root = n->m_Index;
        for (uint16_t i = root; i != INVALID_INDEX; i = NextInSubtree(scene, root, i))
            SetFlag(&scene->m_Nodes[i].m_Flags, FLAG_DIRTY, 1);
    }

    void SetNodeDirtyRecursive(HScene scene, HNode node)
    {
        SetNodeDirtyRecursive(scene, GetNode(scene, node));
    }

    // Screen positions and picking --------------------------------------------------------------

    qvVMath::Point3 ScreenToLocal(HScene scene, InternalNode* n, InternalNode* parent, const qvVMath::Point3& point)
    {
        // Solves AdjustPosScale for the authored position, so the two must change together. With
        // fit at 1.5 and an offset of 160, the screen's x = 310 gives (310 - 160) / 1.5 = 100.
        qvVMath::Vector4 reference_scale;
        float offset_x = 0.0f;
        float offset_y = 0.0f;
        qvVMath::Vector3 parent_translation(0.0f, 0.0f, 0.0f);
        AdjustMode mode = (AdjustMode)GetFlag(n->m_Flags, FLAG_ADJUST_MODE);
        qvVMath::Vector4 scale;
        if (!parent)
        {
            HContext context = scene->m_Context;
            reference_scale = ScreenReferenceScale(scene);
            scale = GetAdjustScale(mode, reference_scale);
            offset_x = ((float)context->m_PhysicalWidth - scale.x * (float)scene->m_Width) * 0.5f;
            offset_y = ((float)context->m_PhysicalHeight - scale.y * (float)scene->m_Height) * 0.5f;
        }
        else
        {
            // The parent's transform first: it brings the parent's adjust scale up to date.
            qvVMath::Matrix4 parent_transform;
            CalculateNodeTransform(scene, parent, 0, parent_transform);
            parent_translation = qvVMath::GetTranslation(parent_transform);
            reference_scale = qvVMath::Vector4(parent->m_LocalAdjustScale.x, parent->m_LocalAdjustScale.y, 1.0f, 1.0f);
            scale = GetAdjustScale(mode, reference_scale);
        }

        // The same split as in AdjustPosScale: an anchored axis had no centring offset added, so
        // none is taken off.
        float x = IsAnchored(GetFlag(n->m_Flags, FLAG_X_ANCHOR))
                      ? (point.x - parent_translation.x) / reference_scale.x
                      : (point.x - parent_translation.x - offset_x) / scale.x;
        float y = IsAnchored(GetFlag(n->m_Flags, FLAG_Y_ANCHOR))
                      ? (point.y - parent_translation.y) / reference_scale.y
                      : (point.y - parent_translation.y - offset_y) / scale.y;
        return qvVMath::Point3(x, y, point.z - parent_translation.z);
    }

    qvVMath::Point3 ScreenToLocalPosition(HScene scene, HNode node, const qvVMath::Point3& screen_position)
    {
        InternalNode* n = GetNode(scene, node);
        InternalNode* parent = n->m_ParentIndex != INVALID_INDEX ? &scene->m_Nodes[n->m_ParentIndex] : 0;
        return ScreenToLocal(scene, n, parent, screen_position);
    }

    void SetScreenPosition(HScene scene, HNode node, const qvVMath::Point3& screen_position)
    {
        qvVMath::Point3 position = ScreenToLocalPosition(scene, node, screen_position);
        InternalNode* n = GetNode(scene, node);
        n->m_Properties[PROPERTY_POSITION] = qvVMath::Vector4(position);
        // Marking this node alone is enough: a position does not enter the adjust scale that the
        // children's local transforms rely on.
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
    }

    // Takes x and y in the project's default resolution and carries the point back into the node's
    // space, where its rectangle is the unit square.
    bool PickNode(HScene scene, HNode node, float x, float y)
    {
        HContext context = scene->m_Context;
        // With a project width of 640 and a window of 1280, x = 100 becomes 200. Without a project
        // size the value is taken as physical pixels already.
        float px = context->m_DefaultProjectWidth != 0
                       ? x * (float)context->m_PhysicalWidth / (float)context->m_DefaultProjectWidth
                       : x;
        float py = context->m_DefaultProjectHeight != 0
                       ? y * (float)context->m_PhysicalHeight / (float)context->m_DefaultProjectHeight
                       : y;

        qvVMath::Matrix4 transform;
        // The boundary flag gives text its size as well; without it the unit square would not
        // cover the text's rectangle.
        CalculateNodeTransform(scene, GetNode(scene, node),
                               CALCULATE_NODE_BOUNDARY | CALCULATE_NODE_SIZE | CALCULATE_NODE_PIVOT, transform);
        // A node has no depth: a unit z scale keeps the matrix invertible. Only a zero-sized axis
        // leaves it singular, which gives non-finite values and no hit.
        transform.col[2].z = 1.0f;
        qvVMath::Matrix4 inverse = qvVMath::Inverse(transform);
        qvVMath::Vector4 q = inverse * qvVMath::Vector4(px, py, 0.0f, 1.0f);
        // A z other than 0 means the node is tilted out of the screen's plane, by itself or
        // through an ancestor.
        if (fabsf(q.z) > 0.0001f)
        {
            // Project along the node's z axis onto its plane.
            const qvVMath::Vector4& axis = inverse.col[2];
            // This column is the scene's z direction seen from the node. When it has almost no z
            // of its own, the node is seen edge on, and the division below would blow up.
            if (fabsf(axis.z) < 0.0001f)
                return false;
            // For q = (0.7, 0.5, 0.2) and an axis of (0.5, 0, 1), t is 0.2 and the point moves to
            // x = 0.6 on the plane.
            float t = q.z / axis.z;
            q.x -= axis.x * t;
            q.y -= axis.y * t;
        }
        // Edges count as inside, so a point on a border shared by two nodes hits both. Comparisons
        // with NaN are false, which turns a non-finite point into a miss.
        return q.x >= 0.0f && q.x <= 1.0f && q.y >= 0.0f && q.y <= 1.0f;
    }
}
