/*
 * Manages the life of a scene's nodes and the tree they form. AllocateNode takes a slot and stamps
 * it with a version, NewNode and CloneNode fill it and link it last at the root, and SetNodeParent
 * and MoveNode relink it later. A handle carries index and version, so a handle to a freed slot
 * stops matching. Deletion walks the subtree, releasing nodes on the way down and finishing them
 * on the way up. A node whose particles still live keeps its slot, flagged deleted and in no list,
 * until it is freed.
 */
#include <stdlib.h>
#include <string.h>

#include <qvlib/handle.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

// Node creation, deletion, cloning and the hierarchy. Nodes are slots of the scene's node array,
// handed out by its index pool; each list (a node's children, or the scene's root nodes) is
// doubly linked through u16 indices, and the list order is the drawing order among siblings.

namespace qvGui
{
    // Turns a handle into its node for callers that know the handle is live. A mismatch is only
    // asserted, not reported, so a handle that may be stale goes through NodeExists or IsNodeValid
    // first.
    InternalNode* GetNode(HScene scene, HNode node)
    {
        uint32_t index = qvHandle::GetIndex(node);
        uint16_t version = qvHandle::GetVersion(node);
        InternalNode* n = &scene->m_Nodes[index];
        QV_ASSERT(n->m_Version == version);
        QV_ASSERT(n->m_Index == index);
        (void)version;
        return n;
    }

    // Tests a handle that may be stale. It is also true for nodes flagged deleted that still wait
    // for their particles, which IsNodeValid leaves out.
    bool NodeExists(HScene scene, HNode node)
    {
        uint32_t index = qvHandle::GetIndex(node);
        // The array shrinks when its last slot is freed, so an old handle can point past the end;
        // the size is tested before the slot is read.
        if (node == 0 || index >= scene->m_Nodes.Size())
            return false;
        const InternalNode* n = &scene->m_Nodes[index];
        return n->m_Version == qvHandle::GetVersion(node) && n->m_Index == index;
    }

    // A node with only m_DeletePending set still counts as valid here; FLAG_DELETED is what rules
    // a node out.
    bool IsNodeValid(HScene scene, HNode node)
    {
        return NodeExists(scene, node) && !GetFlag(scene->m_Nodes[qvHandle::GetIndex(node)].m_Flags, FLAG_DELETED);
    }

    // Lists -------------------------------------------------------------------------------------

    void GetNodeChildListHeads(HScene scene, InternalNode* n, uint16_t** head, uint16_t** tail)
    {
        // The ends are handed out as pointers into the parent or the scene, so that callers can
        // change them in place. The choice rests on m_ParentIndex alone, which must name the
        // parent whose list is meant.
        if (n->m_ParentIndex != INVALID_INDEX)
        {
            InternalNode* parent = &scene->m_Nodes[n->m_ParentIndex];
            *head = &parent->m_ChildHead;
            *tail = &parent->m_ChildTail;
        }
        else
        {
            *head = &scene->m_RenderHead;
            *tail = &scene->m_RenderTail;
        }
    }

    // Links a node right after previous, or at the head of the list when previous is null. The
    // node must not be in a list, and previous must be in the list of the given parent. Putting N
    // after A in the list A, B sets N's links to A and B, then B's previous link and A's next link
    // to N.
    void AddToNodeList(HScene scene, InternalNode* n, InternalNode* parent, InternalNode* previous)
    {
        // Set first, because GetNodeChildListHeads picks the list by it.
        n->m_ParentIndex = parent ? parent->m_Index : INVALID_INDEX;
        uint16_t* head;
        uint16_t* tail;
        GetNodeChildListHeads(scene, n, &head, &tail);
        if (previous)
        {
            n->m_PrevIndex = previous->m_Index;
            n->m_NextIndex = previous->m_NextIndex;
            if (previous->m_NextIndex != INVALID_INDEX)
                scene->m_Nodes[previous->m_NextIndex].m_PrevIndex = n->m_Index;
            else
                *tail = n->m_Index;
            // Changed last, since the lines above still need the old successor.
            previous->m_NextIndex = n->m_Index;
        }
        else
        {
            n->m_PrevIndex = INVALID_INDEX;
            // In an empty list the head is INVALID_INDEX, so the node gets no successor and
            // becomes head and tail at once.
            n->m_NextIndex = *head;
            if (*head != INVALID_INDEX)
                scene->m_Nodes[*head].m_PrevIndex = n->m_Index;
            else
                *tail = n->m_Index;
            *head = n->m_Index;
        }
    }

    // Closes the gap around the node but leaves the node's own links and parent index as they
    // were, for the caller to overwrite or clear. The node must be linked: one with neither
    // neighbour is taken for the sole member, and the list's head and tail are both set to
    // INVALID_INDEX. That is why FreeNode and FinishNode ask IsLinked first.
    void RemoveFromNodeList(HScene scene, InternalNode* n)
    {
        uint16_t* head;
        uint16_t* tail;
        GetNodeChildListHeads(scene, n, &head, &tail);
        if (n->m_PrevIndex != INVALID_INDEX)
            scene->m_Nodes[n->m_PrevIndex].m_NextIndex = n->m_NextIndex;
        else
            *head = n->m_NextIndex;
        if (n->m_NextIndex != INVALID_INDEX)
            scene->m_Nodes[n->m_NextIndex].m_PrevIndex = n->m_PrevIndex;
        else
            *tail = n->m_PrevIndex;
    }

    // Whether the node is in a list; nodes waiting for their particles are not.
    static bool IsLinked(HScene scene, InternalNode* n)
    {
        // A previous link proves membership, but the first node of a list has none and is
        // recognised by the list's head instead. A node waiting for particles has no parent index,
        // so it is compared with the root head and does not match.
        if (n->m_PrevIndex != INVALID_INDEX)
            return true;
        uint16_t* head;
        uint16_t* tail;
        GetNodeChildListHeads(scene, n, &head, &tail);
        return *head == n->m_Index;
    }

    // The last child of the parent, or the last root node when the parent is null. An empty list
    // gives null, which AddToNodeList takes as the head position, so appending needs no special
    // case.
    static InternalNode* LastSibling(HScene scene, InternalNode* parent)
    {
        uint16_t tail = parent ? parent->m_ChildTail : scene->m_RenderTail;
        return tail != INVALID_INDEX ? &scene->m_Nodes[tail] : 0;
    }

    // Creation ----------------------------------------------------------------------------------

    // A slot's own identity, no links and no cached transform.
    static void SetSlot(InternalNode* n, uint16_t version, uint16_t index)
    {
        n->m_Version = version;
        n->m_Index = index;
        // Index 0 is a real slot, so a zeroed link would point at it; unused links have to hold
        // INVALID_INDEX.
        n->m_PrevIndex = INVALID_INDEX;
        n->m_NextIndex = INVALID_INDEX;
        n->m_ParentIndex = INVALID_INDEX;
        n->m_ChildHead = INVALID_INDEX;
        n->m_ChildTail = INVALID_INDEX;
        n->m_TransformCacheGeneration = INVALID_CACHE_GENERATION;
    }

    // A fresh slot from the pool, or null when it is exhausted (with the error).
    static InternalNode* AllocateNode(HScene scene)
    {
        if (scene->m_NodePool.Remaining() == 0)
        {
            qvLogError("Could not create the node since the buffer is full (%d).", (int)scene->m_NodePool.Capacity());
            return 0;
        }
        uint16_t index = scene->m_NodePool.Pop();
        uint32_t size = scene->m_Nodes.Size();
        if (index >= size)
        {
            // The pool may hand out an index beyond the array's end. With a size of 3 and index 5
            // the array grows to 6, and slots 3 and 4 are marked free.
            scene->m_Nodes.SetSize(index + 1);
            // Slots passed over by the growth are free.
            for (uint32_t i = size; i < index; ++i)
            {
                memset((void*)&scene->m_Nodes[i], 0, sizeof(InternalNode));
                // Scans over the array know a free slot by this value; a zero left here would make
                // the slot look used.
                scene->m_Nodes[i].m_Index = INVALID_INDEX;
            }
        }
        InternalNode* n = &scene->m_Nodes[index];
        memset((void*)n, 0, sizeof(*n));

        // Version 0 is never given to a node: together with index 0 it could make a handle equal
        // to 0, which stands for no node.
        uint16_t version = scene->m_NextVersionNumber == 0 ? 1 : scene->m_NextVersionNumber;
        scene->m_NextVersionNumber = qvHandle::NextVersion(version, MAX_NODE_VERSION);
        SetSlot(n, version, index);
        return n;
    }

    // Creates an enabled node at the end of the root list, or returns 0 when the pool is
    // exhausted. Callers that want it under a parent call SetNodeParent afterwards.
    HNode NewNode(HScene scene, const qvVMath::Point3& position, const qvVMath::Vector3& size, NodeType node_type,
                  uint32_t custom_type)
    {
        InternalNode* n = AllocateNode(scene);
        if (!n)
            return 0;

        n->m_Properties[PROPERTY_POSITION] = qvVMath::Vector4(position);
        n->m_Properties[PROPERTY_ROTATION] = qvVMath::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        n->m_Properties[PROPERTY_SCALE] = qvVMath::Vector4(1.0f, 1.0f, 1.0f, 0.0f);
        n->m_Properties[PROPERTY_COLOR] = qvVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f);
        n->m_Properties[PROPERTY_SIZE] = qvVMath::Vector4(size, 0.0f);
        n->m_Properties[PROPERTY_OUTLINE] = qvVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        n->m_Properties[PROPERTY_SHADOW] = qvVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        n->m_Properties[PROPERTY_SLICE9] = qvVMath::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        n->m_Properties[PROPERTY_PIE_PARAMS] = qvVMath::Vector4(0.0f, 360.0f, 0.0f, 0.0f);
        // Leading 1 and tracking 0, the same defaults that gui.get_text_metrics uses.
        n->m_Properties[PROPERTY_TEXT_PARAMS] = qvVMath::Vector4(1.0f, 0.0f, 0.0f, 0.0f);
        n->m_LocalTransform = qvVMath::Matrix4();
        n->m_LocalAdjustScale = qvVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f);
        n->m_OuterBounds = PIEBOUNDS_ELLIPSE;
        n->m_PerimeterVertices = 32;
        n->m_HasResetPoint = 0;
        SetFlag(&n->m_Flags, FLAG_NODE_TYPE, node_type);
        SetFlag(&n->m_Flags, FLAG_ENABLED, 1);
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
        SetFlag(&n->m_Flags, FLAG_CLIPPING_VISIBLE, 1);
        n->m_CustomType = custom_type;
        n->m_LayerId = DEFAULT_LAYER;
        n->m_LayerIndex = 0;

        HNode handle = GetNodeHandle(n);
        // The callback receives a handle that already resolves to a node with its defaults set,
        // but the node is not in any list yet.
        if (custom_type != 0 && scene->m_CreateCustomNodeCallback)
            n->m_CustomData = scene->m_CreateCustomNodeCallback(scene->m_CreateCustomNodeCallbackContext, scene,
                                                                handle, custom_type);
        AddToNodeList(scene, n, 0, LastSibling(scene, 0));
        return handle;
    }

    // Null stays null. The copy comes from malloc because FreeNode releases a node's text with
    // free.
    static char* CopyText(const char* text)
    {
        if (!text)
            return 0;
        size_t size = strlen(text) + 1;
        char* copy = (char*)malloc(size);
        memcpy(copy, text, size);
        return copy;
    }

    // Copies one node without its children; the clone goes last in the root list whatever parent
    // the source has. The source handle must be live. When the pool is exhausted out_node is left
    // untouched.
    Result CloneNode(HScene scene, HNode node, HNode* out_node)
    {
        // The node array never moves, so the source stays where it is while the clone is made.
        const InternalNode* source = GetNode(scene, node);
        InternalNode* n = AllocateNode(scene);
        if (!n)
            return RESULT_OUT_OF_RESOURCES;
        HNode handle = GetNodeHandle(n);
        *out_node = handle;

        // Saved because the copy below overwrites the whole slot, its identity included.
        uint16_t version = n->m_Version;
        uint16_t index = n->m_Index;
        memcpy((void*)n, (const void*)source, sizeof(*n));
        // The copied pointer is replaced by a text of the clone's own, since FreeNode frees the
        // text of each node.
        n->m_Text = CopyText(source->m_Text);
        // Restores the clone's identity and drops the links that came with the copy, which belong
        // to the source's place in the tree.
        SetSlot(n, version, index);
        // A clone starts live even when its source is on its way out.
        n->m_DeletePending = 0;
        SetFlag(&n->m_Flags, FLAG_DELETED, 0);
        // The clone plays nothing until asked to.
        n->m_ParticleInstance = 0;

        // Gives the clone custom data made from the source's. The context is the one stored for
        // the create callback, which the clone and destroy callbacks share.
        if (n->m_CustomType != 0 && scene->m_CloneCustomNodeCallback)
            n->m_CustomData = scene->m_CloneCustomNodeCallback(scene->m_CreateCustomNodeCallbackContext, scene,
                                                               handle, n->m_CustomType, source->m_CustomData);

        AddToNodeList(scene, n, 0, LastSibling(scene, 0));

        if (source->m_FlipbookAnimId != 0)
        {
            // The source's running animation is looked up by the address of the cursor it drives.
            // The clone starts at the source's current cursor with the same playback rate, or with
            // rate 0 when no such animation is found.
            Animation* cursor = FindAnimation(scene, node, (float*)&source->m_FlipbookAnimCursor);
            float rate = cursor ? cursor->m_PlaybackRate : 0.0f;
            PlayNodeFlipbookAnim(scene, handle, source->m_FlipbookAnimId, source->m_FlipbookAnimCursor, rate, 0, 0,
                                 0);
        }
        return RESULT_OK;
    }

    // Deletion ----------------------------------------------------------------------------------

    void FreeNode(HScene scene, InternalNode* n)
    {
        // A node that waited for its particles has already left its list and must not be unlinked
        // again.
        if (IsLinked(scene, n))
            RemoveFromNodeList(scene, n);
        uint16_t index = n->m_Index;
        scene->m_NodePool.Push(index);
        // Shrinks by one slot at most, which shortens the scans over the array. Freeing index 5 of
        // 6 leaves a size of 5 even if slot 4 is free too.
        if (index + 1u == scene->m_Nodes.Size())
            scene->m_Nodes.SetSize(index);
        free(n->m_Text);
        memset((void*)n, 0, sizeof(*n));
        // Marks the slot free after the zeroing, which alone would leave the valid index 0.
        n->m_Index = INVALID_INDEX;
    }

    // What happens to a node before its children go: custom data and particles.
    static void ReleaseNode(HScene scene, InternalNode* n, bool destroy_now)
    {
        // Runs while the handle still resolves and the node is still linked, so the callback can
        // look the node up.
        if (n->m_CustomType != 0 && scene->m_DestroyCustomNodeCallback)
            scene->m_DestroyCustomNodeCallback(scene->m_CreateCustomNodeCallbackContext, scene, GetNodeHandle(n),
                                               n->m_CustomType, n->m_CustomData);
        // The flag set here is what FinishNode reads later to decide between freeing the slot and
        // keeping it for the particles.
        if (GetFlag(n->m_Flags, FLAG_NODE_TYPE) == NODE_TYPE_PARTICLEFX && ReleaseNodeParticlefx(scene, n, destroy_now))
            SetFlag(&n->m_Flags, FLAG_DELETED, 1);
    }

    // What happens to a node once its children are gone: its animations end, then it is freed or,
    // when its particles still live, unlinked to wait for them.
    static void FinishNode(HScene scene, uint16_t index, bool destroy_now)
    {
        InternalNode* n = &scene->m_Nodes[index];
        HNode handle = GetNodeHandle(n);
        DropNodeAnimations(scene, handle);
        // A completion callback may have deleted the node itself.
        if (!NodeExists(scene, handle))
            return;
        n = &scene->m_Nodes[index];
        // With destroy_now the node is freed even if it is flagged deleted. Otherwise only a node
        // that ReleaseNode left unflagged is freed here.
        if (destroy_now || !GetFlag(n->m_Flags, FLAG_DELETED))
        {
            FreeNode(scene, n);
            return;
        }
        if (IsLinked(scene, n))
            RemoveFromNodeList(scene, n);
        // With no links and no parent IsLinked answers false, so a later FreeNode does not touch
        // the lists.
        n->m_PrevIndex = INVALID_INDEX;
        n->m_NextIndex = INVALID_INDEX;
        n->m_ParentIndex = INVALID_INDEX;
    }

    // Deletes a node and everything below it. For a root R with children A and B the order is:
    // release R, release A, finish A, release B, finish B, finish R. With destroy_particles_now
    // false, nodes whose particles still live keep their slots.
    void DeleteNodeImmediate(HScene scene, HNode node, bool destroy_particles_now)
    {
        // Depth first without recursion (a chain of nodes may be as deep as the scene is large):
        // each node is released on the way down and finished on the way up, children in list
        // order, the next sibling read before its predecessor goes.
        uint16_t root = GetNode(scene, node)->m_Index;
        uint16_t current = root;
        bool descending = true;
        while (true)
        {
            InternalNode* n = &scene->m_Nodes[current];
            if (descending)
            {
                ReleaseNode(scene, n, destroy_particles_now);
                if (n->m_ChildHead != INVALID_INDEX)
                {
                    current = n->m_ChildHead;
                    continue;
                }
            }
            // Both links are read before FinishNode, which clears them whether it frees the node
            // or keeps it waiting.
            uint16_t next = n->m_NextIndex;
            uint16_t parent = n->m_ParentIndex;
            FinishNode(scene, current, destroy_particles_now);
            // Stops before the sibling step, so the siblings of the deleted node are left alone.
            if (current == root)
                break;
            if (next != INVALID_INDEX)
            {
                current = next;
                descending = true;
            }
            else
            {
                // That was the last child, so the walk returns to the parent. With descending
                // false the parent is finished but not released a second time.
                current = parent;
                descending = false;
            }
        }
    }

    // The ordinary deletion, which lets particles that still live hold on to their nodes.
    void DeleteNode(HScene scene, HNode node)
    {
        DeleteNodeImmediate(scene, node, false);
    }

    // Hierarchy ---------------------------------------------------------------------------------

    Result SetNodeParent(HScene scene, HNode node, HNode parent, bool keep_scene_transform)
    {
        if (node == parent)
            return RESULT_INF_RECURSION;
        InternalNode* n = GetNode(scene, node);
        InternalNode* p = parent ? GetNode(scene, parent) : 0;
        if (p)
        {
            // Climbs from the new parent towards the root. Meeting the node on the way means it
            // would become its own ancestor, a loop cut off from the root list. With A above B
            // above C, putting A under C finds A after passing B.
            uint16_t ancestor = p->m_ParentIndex;
            while (ancestor != INVALID_INDEX)
            {
                if (ancestor == n->m_Index)
                    return RESULT_INF_RECURSION;
                ancestor = scene->m_Nodes[ancestor].m_ParentIndex;
            }
        }
        uint16_t parent_index = p ? p->m_Index : INVALID_INDEX;
        // Nothing changes when the parent stays the same, not even the node's place among its
        // siblings.
        if (n->m_ParentIndex == parent_index)
            return RESULT_OK;

        // Done before relinking, while the node's parent index still names the old parent. The
        // scene position is converted to the new parent's space and stored as the local position;
        // only that property is rewritten.
        if (keep_scene_transform)
        {
            qvVMath::Matrix4 transform;
            CalculateNodeTransform(scene, n, 0, transform);
            qvVMath::Point3 scene_position(qvVMath::GetTranslation(transform));
            qvVMath::Point3 position = ScreenToLocal(scene, n, p, scene_position);
            n->m_Properties[PROPERTY_POSITION] = qvVMath::Vector4(position);
            SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
        }

        RemoveFromNodeList(scene, n);
        // The node becomes the last child of its new parent, or the last root node without one.
        AddToNodeList(scene, n, p, LastSibling(scene, p));
        return RESULT_OK;
    }

    static InternalNode* ParentOf(HScene scene, const InternalNode* n)
    {
        return n->m_ParentIndex != INVALID_INDEX ? &scene->m_Nodes[n->m_ParentIndex] : 0;
    }

    // Unlinks the node and puts it right after (above) or right before (below) the reference in
    // the reference's list; without a reference, last (above) or first (below) at the root.
    static void MoveNode(HScene scene, HNode node, HNode reference, bool above)
    {
        if (node == 0 || node == reference)
            return;
        InternalNode* n = GetNode(scene, node);
        // Unlinked before the reference's neighbours are read, as the node may be one of them.
        // Moving A below B in the list A, B leaves B without a predecessor, so A goes back to the
        // head; read earlier, the predecessor would have been A itself.
        RemoveFromNodeList(scene, n);
        if (reference)
        {
            InternalNode* r = GetNode(scene, reference);
            InternalNode* before = r->m_PrevIndex != INVALID_INDEX ? &scene->m_Nodes[r->m_PrevIndex] : 0;
            InternalNode* previous = above ? r : before;
            // The node takes over the reference's parent, so a move can also change its place in
            // the hierarchy. Its position property is not adjusted for that.
            AddToNodeList(scene, n, ParentOf(scene, r), previous);
        }
        else
        {
            // The last sibling is looked up after the unlinking, so it cannot be the node itself.
            // Null for below means the head of the root list.
            AddToNodeList(scene, n, 0, above ? LastSibling(scene, 0) : 0);
        }
    }

    // Above means later in the list, so the node is drawn after the reference.
    void MoveNodeAbove(HScene scene, HNode node, HNode reference)
    {
        MoveNode(scene, node, reference, true);
    }

    void MoveNodeBelow(HScene scene, HNode node, HNode reference)
    {
        MoveNode(scene, node, reference, false);
    }

    // Returns 0 for a node at the root.
    HNode GetNodeParent(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        if (n->m_ParentIndex == INVALID_INDEX)
            return 0;
        return GetNodeHandle(&scene->m_Nodes[n->m_ParentIndex]);
    }

    // Nodes scripts may see: in use, not pending deletion, not waiting for particles.
    static bool IsVisibleToScripts(const InternalNode* n)
    {
        return n->m_Index != INVALID_INDEX && !n->m_DeletePending && !GetFlag(n->m_Flags, FLAG_DELETED);
    }

    // Returns the first visible node from the given index onwards, or 0. Hidden nodes are stepped
    // over by their next links, so one pending deletion does not end a script's walk through its
    // siblings.
    static HNode FirstVisibleFrom(HScene scene, uint16_t index)
    {
        while (index != INVALID_INDEX)
        {
            InternalNode* n = &scene->m_Nodes[index];
            if (IsVisibleToScripts(n))
                return GetNodeHandle(n);
            index = n->m_NextIndex;
        }
        return 0;
    }

    HNode GetFirstChildNode(HScene scene, HNode node)
    {
        QV_ASSERT(scene != 0);
        // Returns 0 both for a node without children and for one whose children are all hidden.
        if (node)
            return FirstVisibleFrom(scene, GetNode(scene, node)->m_ChildHead);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_ParentIndex == INVALID_INDEX && IsVisibleToScripts(n))
                return GetNodeHandle(n);
        }
        return 0;
    }

    // The node itself may be pending deletion, but its handle must still resolve; a loop that
    // deletes nodes at once has to fetch the next one first.
    HNode GetNextNode(HScene scene, HNode node)
    {
        return FirstVisibleFrom(scene, GetNode(scene, node)->m_NextIndex);
    }

    HNode GetNodeById(HScene scene, const char* id)
    {
        return GetNodeById(scene, qvHashString64(id));
    }

    // Several nodes may carry the same id. The lowest slot that is not pending deletion wins; a
    // pending node is returned only when there is no other match, and among several pending ones
    // it is that in the highest slot. Nodes flagged deleted are never found.
    HNode GetNodeById(HScene scene, qvHashId id)
    {
        HNode pending = 0;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // Free slots are zeroed apart from their index, so they are ruled out by the index
            // before the ids are compared.
            if (n->m_Index == INVALID_INDEX || n->m_NodeId != id || GetFlag(n->m_Flags, FLAG_DELETED))
                continue;
            if (!n->m_DeletePending)
                return GetNodeHandle(n);
            pending = GetNodeHandle(n);
        }
        return pending;
    }
}
