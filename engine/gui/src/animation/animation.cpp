#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

// Property animation. Each animation drives one float (a component of a node property, or a
// flipbook cursor) from its value at the start to a target with an easing curve; the scene keeps
// them in one array sorted by target address, so a target has at most one animation and finding
// it is a binary search.
//
// Every animation ends exactly once: its curve's release function and its completion callback
// run together, with finished true when it reached its end and false when it was replaced,
// cancelled, refused, or dropped with its node or scene. Callbacks run in the middle of the update
// passes and may animate, cancel or delete anything: inserts and erases therefore keep the pass's
// cursor right, animations made during a pass wait for the next update, and an animation is never
// touched after its callback ran.

namespace qvGui
{
    static bool IsLooping(Playback playback)
    {
        return playback == PLAYBACK_LOOP_FORWARD || playback == PLAYBACK_LOOP_BACKWARD ||
               playback == PLAYBACK_LOOP_PINGPONG;
    }

    int32_t FindAnimationIndex(const qvArray<Animation>& animations, const float* value)
    {
        int32_t low = 0;
        int32_t high = (int32_t)animations.Size() - 1;
        while (low <= high)
        {
            int32_t mid = low + (high - low) / 2;
            const float* target = animations[mid].m_Value;
            if (target == value)
                return mid;
            if ((uintptr_t)target < (uintptr_t)value)
                low = mid + 1;
            else
                high = mid - 1;
        }
        return -1;
    }

    // The sorted position of a new target.
    static uint32_t LowerBound(const qvArray<Animation>& animations, const float* value)
    {
        uint32_t low = 0;
        uint32_t high = animations.Size();
        while (low < high)
        {
            uint32_t mid = low + (high - low) / 2;
            if ((uintptr_t)animations[mid].m_Value < (uintptr_t)value)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    static Animation* InsertAnimation(HScene scene, uint32_t position)
    {
        qvArray<Animation>& animations = scene->m_Animations;
        uint32_t size = animations.Size();
        animations.SetSize(size + 1);
        Animation* at = animations.Begin() + position;
        memmove((void*)(at + 1), (const void*)at, sizeof(Animation) * (size - position));
        if (scene->m_AnimationPassRunning && (int32_t)position <= scene->m_AnimationCursor)
            scene->m_AnimationCursor++;
        scene->m_AnimationChanges++;
        return at;
    }

    static void EraseAnimation(HScene scene, uint32_t position)
    {
        qvArray<Animation>& animations = scene->m_Animations;
        uint32_t size = animations.Size();
        Animation* at = animations.Begin() + position;
        memmove((void*)at, (const void*)(at + 1), sizeof(Animation) * (size - position - 1));
        animations.SetSize(size - 1);
        if (scene->m_AnimationPassRunning && (int32_t)position <= scene->m_AnimationCursor)
            scene->m_AnimationCursor--;
        scene->m_AnimationChanges++;
    }

    void FinishAnimation(HScene scene, Animation* animation, bool finished)
    {
        if (animation->m_AnimationCompleteCalled)
            return;
        animation->m_AnimationCompleteCalled = 1;
        EasingCurveRelease release = GetCurveRelease(animation->m_Easing);
        if (release)
            release(&animation->m_Easing);
        if (animation->m_AnimationComplete)
            animation->m_AnimationComplete(scene, animation->m_Node, finished, animation->m_Userdata1,
                                           animation->m_Userdata2);
    }

    // An animation that will not run still ends once: its curve is released and its callback
    // told finished false.
    static void RefuseAnimation(HScene scene, HNode node, const qvEasing::Curve& easing,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        Animation refused;
        memset((void*)&refused, 0, sizeof(refused));
        refused.m_Node = node;
        refused.m_Easing = easing;
        refused.m_AnimationComplete = animation_complete;
        refused.m_Userdata1 = userdata1;
        refused.m_Userdata2 = userdata2;
        FinishAnimation(scene, &refused, false);
    }

    // Ends an animation that is leaving the array: it is copied out and erased first, so that
    // its callback sees (and may change) an array that no longer holds it.
    static void RemoveAndFinish(HScene scene, uint32_t position, bool finished)
    {
        Animation animation = scene->m_Animations[position];
        EraseAnimation(scene, position);
        FinishAnimation(scene, &animation, finished);
    }

    // Seconds are never negative; NaN counts as 0 so a bad argument cannot make an animation that
    // never ends.
    static float NonNegative(float seconds)
    {
        return seconds > 0.0f ? seconds : 0.0f;
    }

    Animation* AnimateComponent(HScene scene, HNode node, float* value, float to, const qvEasing::Curve& easing,
                                Playback playback, float duration, float delay, float playback_rate,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        GetNode(scene, node);
        qvArray<Animation>& animations = scene->m_Animations;

        int32_t index = FindAnimationIndex(animations, value);
        if (index >= 0 && !animations[index].m_AnimationCompleteCalled)
        {
            // The animation being replaced ends first (finished false). Its entry is marked before
            // the callback runs, and looked up again after it, since the callback may change the
            // array.
            Animation replaced = animations[index];
            animations[index].m_AnimationCompleteCalled = 1;
            FinishAnimation(scene, &replaced, false);
            index = FindAnimationIndex(animations, value);
        }

        Animation* animation;
        if (index >= 0)
        {
            animation = &animations[index];
        }
        else
        {
            if (animations.Full())
            {
                qvLogWarning("Out of animation resources (%d)", (int)animations.Size());
                RefuseAnimation(scene, node, easing, animation_complete, userdata1, userdata2);
                return 0;
            }
            animation = InsertAnimation(scene, LowerBound(animations, value));
        }

        memset((void*)animation, 0, sizeof(*animation));
        animation->m_Node = node;
        animation->m_Value = value;
        animation->m_To = to;
        animation->m_Delay = NonNegative(delay);
        animation->m_Elapsed = 0.0f;
        animation->m_Duration = NonNegative(duration);
        animation->m_PlaybackRate = playback_rate;
        animation->m_Easing = easing;
        animation->m_Playback = playback;
        animation->m_AnimationComplete = animation_complete;
        animation->m_Userdata1 = userdata1;
        animation->m_Userdata2 = userdata2;
        animation->m_FirstUpdate = 1;
        animation->m_MadeDuringUpdate = scene->m_AnimationPassRunning ? 1 : 0;
        return animation;
    }

    // One row of the property-name table on a node: a single component, or x, y, z and w with
    // the callback and the curve's release on w only (so both run once).
    static void AnimateProperty(HScene scene, HNode node, uint32_t property, uint8_t component,
                                const qvVMath::Vector4& to, const qvEasing::Curve& easing, Playback playback,
                                float duration, float delay, AnimationComplete animation_complete, void* userdata1,
                                void* userdata2)
    {
        InternalNode* n = GetNode(scene, node);
        qvVMath::Vector4& value = n->m_Properties[property];
        if (component < 4)
        {
            AnimateComponent(scene, node, &value[component], to[component], easing, playback, duration, delay, 1.0f,
                             animation_complete, userdata1, userdata2);
            return;
        }
        qvEasing::Curve shared = easing;
        SetCurveRelease(&shared, 0);
        for (int i = 0; i < 3; ++i)
            AnimateComponent(scene, node, &value[i], to[i], shared, playback, duration, delay, 1.0f, 0, 0, 0);
        AnimateComponent(scene, node, &value[3], to[3], easing, playback, duration, delay, 1.0f, animation_complete,
                         userdata1, userdata2);
    }

    void AnimateNodeHash(HScene scene, HNode node, qvHashId property, const qvVMath::Vector4& to,
                         const qvEasing::Curve& easing, Playback playback, float duration, float delay,
                         AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        GetNode(scene, node);
        const PropertyDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            qvLogError("property '%s' not found", qvHashReverseSafe64(property));
            RefuseAnimation(scene, node, easing, animation_complete, userdata1, userdata2);
            return;
        }
        AnimateProperty(scene, node, desc->m_Property, desc->m_Component, to, easing, playback, duration, delay,
                        animation_complete, userdata1, userdata2);
    }

    void AnimateNode(HScene scene, HNode node, Property property, const qvVMath::Vector4& to,
                     const qvEasing::Curve& easing, Playback playback, float duration, float delay,
                     AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        // The whole-vector names cover 0 to 6; the other properties are animated by index the
        // same way.
        if ((uint32_t)property >= PROPERTY_COUNT)
        {
            RefuseAnimation(scene, node, easing, animation_complete, userdata1, userdata2);
            return;
        }
        AnimateProperty(scene, node, property, 255, to, easing, playback, duration, delay, animation_complete,
                        userdata1, userdata2);
    }

    Animation* FindAnimation(HScene scene, HNode node, float* value)
    {
        GetNode(scene, node);
        int32_t index = FindAnimationIndex(scene->m_Animations, value);
        if (index < 0 || scene->m_Animations[index].m_Node != node)
            return 0;
        return &scene->m_Animations[index];
    }

    void CancelComponentAnimation(HScene scene, HNode node, float* value)
    {
        Animation* animation = FindAnimation(scene, node, value);
        if (animation)
            animation->m_Cancelled = 1;
    }

    void CancelAnimationHash(HScene scene, HNode node, qvHashId property)
    {
        InternalNode* n = GetNode(scene, node);
        const PropertyDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            qvLogError("property '%s' not found", qvHashReverseSafe64(property));
            return;
        }
        qvVMath::Vector4& value = n->m_Properties[desc->m_Property];
        if (desc->m_Component < 4)
        {
            CancelComponentAnimation(scene, node, &value[desc->m_Component]);
            return;
        }
        for (int i = 0; i < 4; ++i)
            CancelComponentAnimation(scene, node, &value[i]);
    }

    void DropNodeAnimations(HScene scene, HNode node)
    {
        qvArray<Animation>& animations = scene->m_Animations;
        uint32_t i = 0;
        while (i < animations.Size())
        {
            if (animations[i].m_Node != node)
            {
                ++i;
                continue;
            }
            uint32_t changes = scene->m_AnimationChanges + 1;
            RemoveAndFinish(scene, i, false);
            // A callback that changed the array: look again from the start.
            if (scene->m_AnimationChanges != changes)
                i = 0;
        }
    }

    void DropAllAnimations(HScene scene)
    {
        while (scene->m_Animations.Size() != 0)
            RemoveAndFinish(scene, scene->m_Animations.Size() - 1, false);
    }

    // Pass 1 for one animation: the delay, the start, one step and, at the end, the loop or the
    // finish. Returns whether the animation counted as active.
    static bool StepAnimation(HScene scene, Animation* animation, float dt)
    {
        bool looping = IsLooping(animation->m_Playback);
        if (animation->m_Elapsed > animation->m_Duration || animation->m_Cancelled ||
            (!looping && animation->m_Elapsed == animation->m_Duration && animation->m_Duration != 0.0f))
            return false;

        InternalNode* n = &scene->m_Nodes[animation->m_Node & 0xffff];
        if (!IsNodeEnabledRecursive(scene, n))
            return false;

        if (dt <= animation->m_Delay)
        {
            animation->m_Delay -= dt;
            return true;
        }

        float elapsed;
        if (animation->m_FirstUpdate)
        {
            animation->m_From = *animation->m_Value;
            animation->m_FirstUpdate = 0;
            // The part of the step that was still delay does not count.
            elapsed = -animation->m_Delay;
            animation->m_Delay = 0.0f;
        }
        else
        {
            elapsed = animation->m_Elapsed;
        }

        float step = dt * animation->m_PlaybackRate;
        float t = elapsed + step;
        // An end closer than half a step is reached now rather than overshot next time.
        if (t + step * 0.5f - animation->m_Duration >= 0.0f)
            t = animation->m_Duration;
        animation->m_Elapsed = t;

        float progress;
        if (animation->m_Duration == 0.0f)
            progress = 1.0f;
        else
            progress = t > animation->m_Duration ? 1.0f : t / animation->m_Duration;

        float x = progress;
        Playback playback = animation->m_Playback;
        if (playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD)
            x = 1.0f - progress;
        if (playback == PLAYBACK_ONCE_PINGPONG || playback == PLAYBACK_LOOP_PINGPONG)
        {
            x *= 2.0f;
            if (x > 1.0f)
                x = 2.0f - x;
        }

        float from = animation->m_From;
        *animation->m_Value = from + (animation->m_To - from) * qvEasing::GetValue(animation->m_Easing, x);
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);

        if (progress >= 1.0f)
        {
            if (looping)
                animation->m_Elapsed -= animation->m_Duration;
            else
                // Last touch of this animation: the callback may change the array.
                FinishAnimation(scene, animation, true);
        }
        return true;
    }

    void UpdateAnimations(HScene scene, float dt)
    {
        QV_ASSERT(!scene->m_AnimationPassRunning && "animations updated from one of their own callbacks");
        qvArray<Animation>& animations = scene->m_Animations;
        scene->m_AnimationPassRunning = 1;

        uint32_t active = 0;
        for (scene->m_AnimationCursor = 0; scene->m_AnimationCursor < (int32_t)animations.Size();
             ++scene->m_AnimationCursor)
        {
            Animation* animation = &animations[scene->m_AnimationCursor];
            if (animation->m_MadeDuringUpdate)
                continue;
            if (StepAnimation(scene, animation, dt))
                ++active;
        }

        for (scene->m_AnimationCursor = 0; scene->m_AnimationCursor < (int32_t)animations.Size();
             ++scene->m_AnimationCursor)
        {
            Animation* animation = &animations[scene->m_AnimationCursor];
            if (animation->m_MadeDuringUpdate)
                continue;
            bool ended = animation->m_Duration <= animation->m_Elapsed && animation->m_Delay == 0.0f;
            if (ended || animation->m_Cancelled)
                RemoveAndFinish(scene, (uint32_t)scene->m_AnimationCursor, !animation->m_Cancelled);
        }

        scene->m_AnimationPassRunning = 0;
        scene->m_AnimationCursor = -1;
        for (uint32_t i = 0; i < animations.Size(); ++i)
            animations[i].m_MadeDuringUpdate = 0;

        QV_PROFILE_COUNTER("Gui.Animations", animations.Size());
        QV_PROFILE_COUNTER("Gui.ActiveAnimations", active);
    }
}
