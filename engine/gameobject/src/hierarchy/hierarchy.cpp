// The instance hierarchy: per-depth level arrays, child lists, re-parenting, taking an instance
// out of the tree, and bone instances.
//
// Children of an instance form a singly linked list through m_FirstChildIndex and
// m_SiblingIndex. Every instance of depth d is listed in m_LevelIndices[d], so a parent always
// lies one level above its children: world transforms are computed level by level without
// recursion. Every change below keeps that invariant and keeps every depth at or below 127.

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Highest depth an instance may take. UpdateTransforms visits the levels below
    // MAX_HIERARCHICAL_DEPTH only, so a deeper instance would have no level array and get no world
    // matrix.
    static const uint32_t MAX_DEPTH = MAX_HIERARCHICAL_DEPTH - 1;

    // Appends the instance to the array of its current depth, so m_Depth must be set before the
    // call and the instance must not still be listed in another level.
    void InsertInstanceInLevelIndex(Collection* collection, Instance* instance)
    {
        MarkLocalTransformsChanged(collection);
        qvArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
        if (level.Full())
        {
            // A full level grows by half its size, by at least 10, and never past m_MaxInstances.
            // With a maximum of 64, a full level of 40 grows by 20 to 60, and a full level of 60
            // grows by the remaining 4 rather than 30.
            uint32_t capacity = level.Capacity();
            uint32_t step = level.Size() / 2;
            if (step < 10)
                step = 10;
            uint32_t room = collection->m_MaxInstances - capacity;
            level.OffsetCapacity((int32_t)(step < room ? step : room));
        }
        // The position is taken before the push, when the size is still the index of the new slot.
        instance->m_LevelIndex = (uint16_t)level.Size();
        level.Push(instance->m_Index);
    }

    // Removes in constant time by moving the level's last entry into the gap, so order within a
    // level is not kept. Erasing 4 from [4, 7, 9] leaves [9, 7], and instance 9 now records
    // position 0. It finds the array through m_Depth, so it must run before the depth is changed.
    void EraseInstanceFromLevelIndex(Collection* collection, Instance* instance)
    {
        MarkLocalTransformsChanged(collection);
        qvArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
        uint16_t position = instance->m_LevelIndex;
        QV_ASSERT(position < level.Size() && level[position] == instance->m_Index);
        uint16_t last = level.Back();
        level[position] = last;
        collection->m_Instances[last]->m_LevelIndex = position;
        level.Pop();
        // This has to come last: when the instance is itself the last entry, the line that updates
        // the moved entry writes to this same field.
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
    }

    // Moves every descendant of the instance by delta levels (+1 or -1), deepest first.
    static void MoveAllDescendants(Collection* collection, Instance* instance, int delta)
    {
        uint16_t child_index = instance->m_FirstChildIndex;
        while (child_index != INVALID_INSTANCE_INDEX)
        {
            Instance* child = collection->m_Instances[child_index];
            // The recursion needs only the child's links, which the level changes below leave
            // alone. The instance passed in at the top is not moved; callers deal with its own
            // level themselves.
            MoveAllDescendants(collection, child, delta);
            // Erase looks in the level of the old depth and insert in that of the new one, so the
            // depth changes between the two calls.
            EraseInstanceFromLevelIndex(collection, child);
            child->m_Depth = (uint16_t)((int)child->m_Depth + delta);
            InsertInstanceInLevelIndex(collection, child);
            child_index = child->m_SiblingIndex;
        }
    }

    // How many levels the instance's subtree reaches below it (0 without children).
    static uint32_t SubtreeHeight(Collection* collection, const Instance* instance)
    {
        uint32_t height = 0;
        uint16_t child_index = instance->m_FirstChildIndex;
        while (child_index != INVALID_INSTANCE_INDEX)
        {
            const Instance* child = collection->m_Instances[child_index];
            // A child without children counts 1, so an instance with one child and one grandchild
            // has height 2.
            uint32_t child_height = 1 + SubtreeHeight(collection, child);
            if (child_height > height)
                height = child_height;
            child_index = child->m_SiblingIndex;
        }
        return height;
    }

    // Takes the child out of its parent's child list.
    static void Unlink(Collection* collection, Instance* parent, Instance* child)
    {
        // The list is singly linked, so removing a child means finding the sibling that points at
        // it, unless it is the head. The child's own child list is untouched and its subtree stays
        // attached to it.
        uint16_t index = parent->m_FirstChildIndex;
        if (index == child->m_Index)
        {
            parent->m_FirstChildIndex = child->m_SiblingIndex;
        }
        else
        {
            while (index != INVALID_INSTANCE_INDEX)
            {
                Instance* sibling = collection->m_Instances[index];
                if (sibling->m_SiblingIndex == child->m_Index)
                {
                    sibling->m_SiblingIndex = child->m_SiblingIndex;
                    break;
                }
                index = sibling->m_SiblingIndex;
            }
        }
        // Cleared only after the link has been handed to the predecessor or the parent; otherwise
        // the siblings behind the child would be lost.
        child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        child->m_Parent = INVALID_INSTANCE_INDEX;
    }

    // Makes child a child of parent, or a root when parent is 0. All checks come before the first
    // change, so a failed call leaves the tree as it was. The local transform is kept as it is, so
    // the world transform generally changes with the new parent.
    Result SetParent(HInstance child, HInstance parent)
    {
        Collection* collection = child->m_Collection;
        if (parent != 0)
        {
            if (parent->m_Collection != collection)
            {
                qvLogError("Unable to set parent to child. Parent and child belong to different collections.");
                return RESULT_INVALID_OPERATION;
            }
            if (parent->m_Depth >= MAX_DEPTH)
            {
                qvLogError("Unable to set parent to child. Parent at maximum depth %d", (int)MAX_DEPTH);
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
            // The walk starts at parent itself, so making an instance its own parent is refused
            // too. Linking below a descendant would form a cycle and the recursive walks would not
            // end.
            for (Instance* ancestor = parent; ancestor != 0; ancestor = GetInstance(collection, ancestor->m_Parent))
            {
                if (ancestor == child)
                {
                    qvLogError("Unable to set parent to child. Child is present in tree above parent. Unsupported");
                    return RESULT_INVALID_OPERATION;
                }
            }
            // The child's own depth may fit while its subtree would reach past the last level.
            uint32_t new_depth = parent->m_Depth + 1;
            // With the parent at depth 100 the child lands at 101: a subtree height of 26 reaches
            // 127 and is accepted, 27 would reach 128 and is refused.
            if (new_depth + SubtreeHeight(collection, child) > MAX_DEPTH)
            {
                qvLogError("Unable to set parent to child. The child's subtree would pass the maximum depth %d",
                           (int)MAX_DEPTH);
                return RESULT_MAXIMUM_HIERARCHICAL_DEPTH;
            }
        }
        else if (child->m_Parent == INVALID_INSTANCE_INDEX)
        {
            // Already a root, so neither the lists nor the world matrices change.
            return RESULT_OK;
        }

        Instance* old_parent = GetInstance(collection, child->m_Parent);
        if (old_parent)
            Unlink(collection, old_parent, child);

        // Kept because the child's depth is overwritten below, while its descendants still sit at
        // depths relative to the old one.
        int old_depth = child->m_Depth;
        EraseInstanceFromLevelIndex(collection, child);
        if (parent)
        {
            // The child goes to the front of the list. Setting the parent it already has therefore
            // moves it ahead of its siblings.
            child->m_SiblingIndex = parent->m_FirstChildIndex;
            parent->m_FirstChildIndex = child->m_Index;
            child->m_Parent = parent->m_Index;
            child->m_Depth = parent->m_Depth + 1;
        }
        else
        {
            // Unlink has already cleared the parent and sibling indices, so only the depth is left
            // to set.
            child->m_Depth = 0;
        }
        InsertInstanceInLevelIndex(collection, child);

        // Positive when the child moved up. From depth 5 to depth 2 gives 3, so the descendants
        // are moved up one level three times; from 2 to 5 gives -3 and three moves down.
        int delta = old_depth - (int)child->m_Depth;
        for (; delta > 0; --delta)
            MoveAllDescendants(collection, child, -1);
        for (; delta < 0; ++delta)
            MoveAllDescendants(collection, child, 1);
        // The subtree's world matrices now follow another parent.
        MarkLocalTransformsChanged(collection);
        return RESULT_OK;
    }

    // Takes a single instance out and hands its children to its parent, or makes them roots. Their
    // local transforms stay unchanged.
    void DetachInstance(Collection* collection, Instance* instance)
    {
        // The children rise to the instance's own level, one below the grandparent that adopts
        // them, or level 0 if there is none.
        MoveAllDescendants(collection, instance, -1);

        Instance* parent = GetInstance(collection, instance->m_Parent);
        if (parent)
            Unlink(collection, parent, instance);

        uint16_t child_index = instance->m_FirstChildIndex;
        // The children's world matrices now follow the grandparent, or nothing.
        if (child_index != INVALID_INSTANCE_INDEX)
            MarkLocalTransformsChanged(collection);
        if (parent)
        {
            // The children keep their order and follow the parent's last child.
            uint16_t last = INVALID_INSTANCE_INDEX;
            // The instance is already unlinked here, so the last entry found is a remaining
            // sibling. If a parent holds A, X, B and X holds C, D, detaching X leaves A, B, C, D.
            for (uint16_t index = parent->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX;
                 index = collection->m_Instances[index]->m_SiblingIndex)
                last = index;
            if (last == INVALID_INSTANCE_INDEX)
                parent->m_FirstChildIndex = child_index;
            else
                collection->m_Instances[last]->m_SiblingIndex = child_index;
            // Starts at the first adopted child, so only the newly appended tail gets its parent
            // index rewritten.
            for (uint16_t index = child_index; index != INVALID_INSTANCE_INDEX;
                 index = collection->m_Instances[index]->m_SiblingIndex)
                collection->m_Instances[index]->m_Parent = parent->m_Index;
        }
        else
        {
            // Roots are not linked to each other.
            while (child_index != INVALID_INSTANCE_INDEX)
            {
                Instance* child = collection->m_Instances[child_index];
                // The next sibling is read before the link is cleared, or the walk would stop
                // after one child.
                child_index = child->m_SiblingIndex;
                child->m_SiblingIndex = INVALID_INSTANCE_INDEX;
                child->m_Parent = INVALID_INSTANCE_INDEX;
            }
        }
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;
        instance->m_Parent = INVALID_INSTANCE_INDEX;
        // m_Depth still holds the instance's own level, since only its descendants were moved.
        // Afterwards it is in no level array.
        EraseInstanceFromLevelIndex(collection, instance);
    }

    uint32_t GetDepth(HInstance instance)
    {
        return instance->m_Depth;
    }

    // Gives 0 for a root.
    HInstance GetParent(HInstance instance)
    {
        return GetInstance(instance->m_Collection, instance->m_Parent);
    }

    // Counts direct children only, by walking the list on each call.
    uint32_t GetChildCount(HInstance instance)
    {
        Collection* collection = instance->m_Collection;
        uint32_t count = 0;
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX;
             index = collection->m_Instances[index]->m_SiblingIndex)
            ++count;
        return count;
    }

    // Looks at direct children only; a grandchild gives false.
    bool IsChildOf(HInstance child, HInstance parent)
    {
        Collection* collection = parent->m_Collection;
        for (uint16_t index = parent->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX;
             index = collection->m_Instances[index]->m_SiblingIndex)
        {
            if (collection->m_Instances[index] == child)
                return true;
        }
        return false;
    }

    // Bones -----------------------------------------------------------------------------------

    void SetBone(HInstance instance, bool bone)
    {
        instance->m_Bone = bone;
    }

    bool IsBone(HInstance instance)
    {
        return instance->m_Bone != 0;
    }

    // Walks the instance at index and its following siblings; *component_transform is used for
    // the first transform taken and then cleared.
    static uint32_t DoSetBoneTransforms(Collection* collection, qvTransform::Transform** component_transform,
                                        uint16_t index, const qvTransform::Transform* transforms, uint32_t count)
    {
        uint32_t used = 0;
        while (index != INVALID_INSTANCE_INDEX && used < count)
        {
            Instance* instance = collection->m_Instances[index];
            // A non-bone is skipped together with its whole subtree and uses up no transform.
            if (instance->m_Bone)
            {
                qvTransform::Transform transform = transforms[used];
                if (*component_transform)
                {
                    // The pointer is shared through the recursion, so once cleared here no later
                    // bone gets the component transform; descendants receive it through their
                    // parent's world matrix.
                    transform = qvTransform::Mul(**component_transform, transform);
                    *component_transform = 0;
                }
                // The Euler angles are not written, so CheckEuler keeps this rotation until
                // someone changes them.
                instance->m_Rotation = transform.m_Rotation;
                instance->m_Position = qvVMath::Point3(transform.m_Translation);
                instance->m_Scale = transform.m_Scale;
                // Transforms are matched depth first, parent before children. For A with children
                // B and C, followed by sibling D, the entries 0 to 3 go to A, B, C and D.
                ++used;
                if (used < count)
                    used += DoSetBoneTransforms(collection, component_transform, instance->m_FirstChildIndex,
                                                transforms + used, count - used);
            }
            index = instance->m_SiblingIndex;
        }
        return used;
    }

    // Returns how many transforms were used, which is less than transform_count when the bones run
    // out. Siblings after first_bone are included. Clearing the pointer affects only the local
    // parameter, not the caller's transform.
    uint32_t SetBoneTransforms(HInstance first_bone, qvTransform::Transform* component_transform,
                               const qvTransform::Transform* transforms, uint32_t transform_count)
    {
        if (first_bone == 0)
            return 0;
        MarkLocalTransformsChanged(first_bone->m_Collection);
        return DoSetBoneTransforms(first_bone->m_Collection, &component_transform, first_bone->m_Index, transforms,
                                   transform_count);
    }

    // Deletes the bones below the instance, deepest first, but not the instance itself. Bones
    // under a non-bone child, or under one already marked for deletion, are not visited.
    void DeleteBones(HInstance instance)
    {
        Collection* collection = instance->m_Collection;
        uint16_t index = instance->m_FirstChildIndex;
        while (index != INVALID_INSTANCE_INDEX)
        {
            Instance* child = collection->m_Instances[index];
            if (child->m_Bone && !child->m_ToBeDeleted)
            {
                DeleteBones(child);
                Delete(collection->m_HCollection, child, false);
            }
            // Read after Delete, so the walk depends on the child's record and sibling link still
            // being in place at this point.
            index = child->m_SiblingIndex;
        }
    }
}
