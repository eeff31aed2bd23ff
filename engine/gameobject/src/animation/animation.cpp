// Property animation: the animations of a collection, kept in the world of the "animc" component
// type and advanced by its update.
//
// Animations sit in one dense array that the update walks three times (start, advance, remove);
// removal moves the last animation into the gap. Each animation also has a stable map index
// (u16) through which the map finds its current position, so the chains that link the animations
// of one instance, and those of one listener, survive the moves. A vector property is animated as
// one composite parent entry, which carries the callback and the curve's release, plus one entry
// per float.
//
// Stop callbacks run inside the update and may start or cancel animations of the same world: the
// array may grow (and move) under a callback, so records are found again through the map after
// each one. Deleting an instance while the update runs only stops its animations; the update then
// removes them.

#include <math.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <gameobject/animation.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    static const uint32_t MAX_ANIMATION_COUNT = 65000;
    static const uint32_t INITIAL_ANIMATION_CAPACITY = 512;
    static const uint16_t INVALID_ANIMATION_INDEX = 0xffff;

    struct Animation
    {
        HInstance       m_Instance;
        qvHashId        m_ComponentId;
        qvHashId        m_PropertyId;
        Playback        m_Playback;
        qvEasing::Curve m_Easing;
        // The live storage of the float, or null: the value then goes through SetProperty.
        float*          m_Value;
        float           m_From;
        float           m_To;
        // Seconds of delay left, and the time inside the duration.
        float           m_Delay;
        float           m_Cursor;
        float           m_Duration;
        // 0 when the duration is 0.
        float           m_InvDuration;
        AnimationStopped m_Callback;
        // m_UserData1 is also the listener key.
        void*           m_UserData1;
        void*           m_UserData2;
        // The listener's chain (map indices); INVALID_ANIMATION_INDEX at its ends.
        uint16_t        m_PreviousListener;
        uint16_t        m_NextListener;
        uint16_t        m_Index;
        // The next animation of the same instance.
        uint16_t        m_Next;
        uint16_t        m_Playing : 1;
        uint16_t        m_Finished : 1;
        // A parent entry that animates nothing itself.
        uint16_t        m_Composite : 1;
        uint16_t        m_Backwards : 1;
        uint16_t        m_StartPending : 1;
        uint16_t        m_Pad : 11;
    };

    struct AnimWorld
    {
        qvArray<Animation>                 m_Animations;
        // Map index -> position in m_Animations.
        qvArray<uint16_t>                  m_Map;
        qvIndexPool<uint16_t>              m_MapIndices;
        // Instance -> map index of its first animation.
        qvHashTable<uintptr_t, uint16_t>   m_Instances;
        // Listener key -> map index of its last animation.
        qvHashTable<uintptr_t, uint16_t>   m_Listeners;
        uint8_t                            m_InUpdate : 1;
        // An animation may be waiting to start: set when one is played, cleared by a starting
        // pass that leaves none waiting. The pass is skipped while it is clear.
        uint8_t                            m_MaybeStarting : 1;
    };

    static AnimWorld* GetAnimWorld(HCollection collection)
    {
        static const qvHashId name_hash = qvHashString64("animc");
        uint32_t index = GetComponentTypeIndex(collection, name_hash);
        if (index == INVALID_COMPONENT_TYPE_INDEX)
            return 0;
        return (AnimWorld*)GetWorld(collection, index);
    }

    static Animation* At(AnimWorld* world, uint16_t map_index)
    {
        return &world->m_Animations[world->m_Map[map_index]];
    }

    uint32_t PlaybackToTextureSetPlayback(Playback playback)
    {
        // Indexed by the go numbering.
        static const uint32_t TEXTURE_SET[PLAYBACK_COUNT] = {0, 1, 2, 6, 3, 4, 5};
        return (uint32_t)playback < PLAYBACK_COUNT ? TEXTURE_SET[playback] : 0;
    }

    bool PlaybackFromTextureSetPlayback(uint32_t texture_set_playback, Playback* out_playback)
    {
        // Indexed by the texture-set numbering.
        static const Playback GO[PLAYBACK_COUNT] = {PLAYBACK_NONE,          PLAYBACK_ONCE_FORWARD,  PLAYBACK_ONCE_BACKWARD,
                                                    PLAYBACK_LOOP_FORWARD,  PLAYBACK_LOOP_BACKWARD, PLAYBACK_LOOP_PINGPONG,
                                                    PLAYBACK_ONCE_PINGPONG};
        if (texture_set_playback >= PLAYBACK_COUNT)
            return false;
        *out_playback = GO[texture_set_playback];
        return true;
    }

    void* FReleaseCurveToUserData(FReleaseCurve release)
    {
        return (void*)(uintptr_t)release;
    }

    static void ReleaseCurve(qvEasing::Curve* curve)
    {
        if (curve->m_UserData1 == 0)
            return;
        FReleaseCurve release = (FReleaseCurve)(uintptr_t)curve->m_UserData1;
        curve->m_UserData1 = 0;
        release(curve);
    }

    // Chains ------------------------------------------------------------------------------------

    static void UnlinkFromInstance(AnimWorld* world, Animation* animation)
    {
        uintptr_t key = (uintptr_t)animation->m_Instance;
        uint16_t* head = world->m_Instances.Get(key);
        QV_ASSERT(head != 0);
        if (*head == animation->m_Index)
        {
            if (animation->m_Next == INVALID_ANIMATION_INDEX)
                world->m_Instances.Erase(key);
            else
                *head = animation->m_Next;
        }
        else
        {
            Animation* previous = At(world, *head);
            while (previous->m_Next != animation->m_Index)
            {
                QV_ASSERT(previous->m_Next != INVALID_ANIMATION_INDEX);
                previous = At(world, previous->m_Next);
            }
            previous->m_Next = animation->m_Next;
        }
        animation->m_Next = INVALID_ANIMATION_INDEX;
    }

    // Unlinks the animation from its listener's chain and forgets its callback.
    static void RemoveAnimationCallback(AnimWorld* world, Animation* animation)
    {
        if (animation->m_Callback != 0)
        {
            uint16_t previous = animation->m_PreviousListener;
            uint16_t next = animation->m_NextListener;
            if (previous != INVALID_ANIMATION_INDEX)
                At(world, previous)->m_NextListener = next;
            if (next != INVALID_ANIMATION_INDEX)
            {
                At(world, next)->m_PreviousListener = previous;
            }
            else
            {
                // The key is there already: written in place, since Put refuses a full table.
                uintptr_t key = (uintptr_t)animation->m_UserData1;
                uint16_t* last = world->m_Listeners.Get(key);
                QV_ASSERT(last != 0);
                if (previous != INVALID_ANIMATION_INDEX)
                    *last = previous;
                else
                    world->m_Listeners.Erase(key);
            }
        }
        animation->m_PreviousListener = INVALID_ANIMATION_INDEX;
        animation->m_NextListener = INVALID_ANIMATION_INDEX;
        animation->m_Callback = 0;
        animation->m_UserData1 = 0;
        animation->m_UserData2 = 0;
    }

    // Takes the animation at position out of the array: its map index goes back to the pool and
    // the last animation moves into its place.
    static void EraseAnimation(AnimWorld* world, uint32_t position)
    {
        world->m_MapIndices.Push(world->m_Animations[position].m_Index);
        world->m_Animations.EraseSwap(position);
        if (position < world->m_Animations.Size())
            world->m_Map[world->m_Animations[position].m_Index] = (uint16_t)position;
    }

    // An animation that must not run after all: stopped without a callback or a curve to let go,
    // so that the next update removes it silently. The caller still owns both.
    static void DiscardAnimation(AnimWorld* world, uint16_t map_index)
    {
        Animation* animation = At(world, map_index);
        RemoveAnimationCallback(world, animation);
        animation->m_Easing.m_UserData1 = 0;
        animation->m_Playing = 0;
        animation->m_Finished = 0;
    }

    // Stores a new animation; its map index, or INVALID_ANIMATION_INDEX (logged) when a table is
    // full, with nothing of it left running.
    static uint16_t PlayAnimation(AnimWorld* world, HInstance instance, qvHashId component_id, qvHashId property_id,
                                  Playback playback, float* value, float from, float to, const qvEasing::Curve& easing,
                                  float duration, float delay, AnimationStopped callback, void* user_data1,
                                  void* user_data2, bool composite)
    {
        qvArray<Animation>& animations = world->m_Animations;
        if (animations.Size() >= MAX_ANIMATION_COUNT)
        {
            qvLogError("Animation could not be stored since the buffer is full (%d).", (int)MAX_ANIMATION_COUNT);
            return INVALID_ANIMATION_INDEX;
        }
        uint16_t index = world->m_MapIndices.Pop();

        uintptr_t instance_key = (uintptr_t)instance;
        uint16_t* head = world->m_Instances.Get(instance_key);
        if (head != 0)
        {
            Animation* last = At(world, *head);
            while (last->m_Next != INVALID_ANIMATION_INDEX)
                last = At(world, last->m_Next);
            last->m_Next = index;
        }
        else if (world->m_Instances.Full())
        {
            qvLogError("Animation could not be stored since the instance buffer is full (%d).",
                       (int)world->m_Instances.Size());
            world->m_MapIndices.Push(index);
            return INVALID_ANIMATION_INDEX;
        }
        else
        {
            world->m_Instances.Put(instance_key, index);
        }

        if (animations.Full())
        {
            uint32_t capacity = animations.Capacity();
            uint32_t step = capacity / 4 + 1024;
            capacity += step < 2048 ? step : 2048;
            animations.SetCapacity(capacity < MAX_ANIMATION_COUNT ? capacity : MAX_ANIMATION_COUNT);
        }
        Animation animation;
        memset((void*)&animation, 0, sizeof(animation));
        animation.m_Instance = instance;
        animation.m_ComponentId = component_id;
        animation.m_PropertyId = property_id;
        animation.m_Playback = playback;
        animation.m_Easing = easing;
        animation.m_Value = value;
        animation.m_From = from;
        animation.m_To = to;
        animation.m_Delay = delay > 0.0f ? delay : 0.0f;
        animation.m_Duration = duration > 0.0f ? duration : 0.0f;
        animation.m_InvDuration = duration > 0.0f ? 1.0f / duration : 0.0f;
        animation.m_Callback = callback;
        animation.m_UserData1 = user_data1;
        animation.m_UserData2 = user_data2;
        animation.m_PreviousListener = INVALID_ANIMATION_INDEX;
        animation.m_NextListener = INVALID_ANIMATION_INDEX;
        animation.m_Index = index;
        animation.m_Next = INVALID_ANIMATION_INDEX;
        animation.m_Playing = 1;
        animation.m_Composite = composite;
        animation.m_Backwards = playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD;
        animation.m_StartPending = 1;
        world->m_MaybeStarting = 1;
        world->m_Map[index] = (uint16_t)animations.Size();
        animations.Push(animation);

        if (callback == 0)
            return index;
        uintptr_t listener = (uintptr_t)user_data1;
        uint16_t* last = world->m_Listeners.Get(listener);
        if (last != 0)
        {
            At(world, *last)->m_NextListener = index;
            At(world, index)->m_PreviousListener = *last;
            *last = index;
        }
        else if (world->m_Listeners.Full())
        {
            // The animation must not run with a callback nobody can detach, nor fail while it
            // runs: it is discarded before it starts.
            qvLogError("Animation listener could not be stored since the buffer is full (%d).",
                       (int)world->m_Listeners.Size());
            Animation* stored = At(world, index);
            stored->m_Callback = 0;
            DiscardAnimation(world, index);
            return INVALID_ANIMATION_INDEX;
        }
        else
        {
            world->m_Listeners.Put(listener, index);
        }
        return index;
    }

    static uint32_t GetElementCount(PropertyType type)
    {
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:
                return 1;
            case PROPERTY_TYPE_VECTOR3:
                return 3;
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:
                return 4;
            default:
                return 0;
        }
    }

    PropertyResult Animate(HCollection collection, HInstance instance, qvHashId component_id, qvHashId property_id,
                           Playback playback, const PropertyVar& to, const qvEasing::Curve& easing, float duration,
                           float delay, AnimationStopped callback, void* user_data1, void* user_data2)
    {
        if (instance == 0)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        AnimWorld* world = GetAnimWorld(collection);
        if (world == 0)
        {
            qvLogError("Property animation needs the component type 'animc', which is not registered.");
            return PROPERTY_RESULT_BUFFER_OVERFLOW;
        }
        PropertyDesc desc;
        PropertyResult result = GetProperty(instance, component_id, property_id, PropertyOptions(), &desc);
        if (result != PROPERTY_RESULT_OK)
            return result;
        if (desc.m_ReadOnly)
            return PROPERTY_RESULT_UNSUPPORTED_OPERATION;

        PropertyType type = desc.m_Variant.m_Type;
        PropertyVar target = to;
        if (target.m_Type != type)
        {
            // A number animates every float of a vector alike.
            if (target.m_Type == PROPERTY_TYPE_NUMBER && (type == PROPERTY_TYPE_VECTOR3 || type == PROPERTY_TYPE_VECTOR4))
            {
                float value = (float)target.m_Number;
                target = PropertyVar();
                target.m_Type = type;
                for (uint32_t i = 0; i < 4; ++i)
                    target.m_V4[i] = value;
            }
            else
            {
                return PROPERTY_RESULT_TYPE_MISMATCH;
            }
        }

        uint32_t count = GetElementCount(type);
        if (count == 0)
            return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        if (type == PROPERTY_TYPE_NUMBER)
        {
            uint16_t index = PlayAnimation(world, instance, component_id, property_id, playback, desc.m_ValuePtr,
                                           (float)desc.m_Variant.m_Number, (float)target.m_Number, easing, duration,
                                           delay, callback, user_data1, user_data2, false);
            return index == INVALID_ANIMATION_INDEX ? PROPERTY_RESULT_BUFFER_OVERFLOW : PROPERTY_RESULT_OK;
        }

        uint16_t parent = PlayAnimation(world, instance, component_id, property_id, playback, 0, 0.0f, 0.0f, easing,
                                        duration, delay, callback, user_data1, user_data2, true);
        if (parent == INVALID_ANIMATION_INDEX)
            return PROPERTY_RESULT_BUFFER_OVERFLOW;
        // Only the parent lets the curve go.
        qvEasing::Curve element_easing = easing;
        element_easing.m_UserData1 = 0;
        uint16_t elements[4];
        for (uint32_t i = 0; i < count; ++i)
        {
            float* value = desc.m_ValuePtr ? desc.m_ValuePtr + i : 0;
            elements[i] = PlayAnimation(world, instance, component_id, desc.m_ElementIds[i], playback, value,
                                        desc.m_Variant.m_V4[i], target.m_V4[i], element_easing, duration, delay, 0, 0,
                                        0, false);
            if (elements[i] == INVALID_ANIMATION_INDEX)
            {
                // All or nothing: the entries made so far would animate part of the vector.
                for (uint32_t j = 0; j < i; ++j)
                    DiscardAnimation(world, elements[j]);
                DiscardAnimation(world, parent);
                return PROPERTY_RESULT_BUFFER_OVERFLOW;
            }
        }
        return PROPERTY_RESULT_OK;
    }

    PropertyResult CancelAnimations(HCollection collection, HInstance instance, qvHashId component_id,
                                    qvHashId property_id)
    {
        if (instance == 0)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        PropertyDesc desc;
        PropertyResult result = GetProperty(instance, component_id, property_id, PropertyOptions(), &desc);
        if (result != PROPERTY_RESULT_OK)
            return result;
        uint32_t count = GetElementCount(desc.m_Variant.m_Type);
        if (count == 0)
            return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        AnimWorld* world = GetAnimWorld(collection);
        uint16_t* head = world ? world->m_Instances.Get((uintptr_t)instance) : 0;
        if (head == 0)
            return PROPERTY_RESULT_OK;
        for (uint16_t index = *head; index != INVALID_ANIMATION_INDEX;)
        {
            Animation* animation = At(world, index);
            index = animation->m_Next;
            if (animation->m_ComponentId != component_id)
                continue;
            bool match = animation->m_PropertyId == property_id;
            for (uint32_t i = 0; !match && count > 1 && i < count; ++i)
                match = animation->m_PropertyId == desc.m_ElementIds[i];
            if (match)
            {
                animation->m_Playing = 0;
                animation->m_Finished = 0;
            }
        }
        return PROPERTY_RESULT_OK;
    }

    void DeleteAnimations(Collection* collection, Instance* instance)
    {
        AnimWorld* world = collection ? GetAnimWorld(collection->m_HCollection) : 0;
        if (world == 0)
            return;
        uintptr_t key = (uintptr_t)instance;
        if (world->m_InUpdate)
        {
            uint16_t* head = world->m_Instances.Get(key);
            for (uint16_t index = head ? *head : INVALID_ANIMATION_INDEX; index != INVALID_ANIMATION_INDEX;)
            {
                Animation* animation = At(world, index);
                animation->m_Playing = 0;
                animation->m_Finished = 0;
                index = animation->m_Next;
            }
            return;
        }
        // A callback may start a new animation of the instance; the loop ends them too, so none
        // outlives the record it points into.
        while (uint16_t* head = world->m_Instances.Get(key))
        {
            uint16_t index = *head;
            Animation* animation = At(world, index);
            UnlinkFromInstance(world, animation);
            animation->m_Playing = 0;
            animation->m_Finished = 0;
            if (animation->m_Callback != 0)
            {
                AnimationStopped callback = animation->m_Callback;
                void* user_data1 = animation->m_UserData1;
                void* user_data2 = animation->m_UserData2;
                qvHashId component_id = animation->m_ComponentId;
                qvHashId property_id = animation->m_PropertyId;
                RemoveAnimationCallback(world, animation);
                callback(instance, component_id, property_id, false, user_data1, user_data2);
                animation = At(world, index);
            }
            ReleaseCurve(&animation->m_Easing);
            EraseAnimation(world, world->m_Map[index]);
        }
    }

    void CancelAnimationCallbacks(HCollection collection, void* listener)
    {
        AnimWorld* world = collection ? GetAnimWorld(collection) : 0;
        if (world == 0)
            return;
        uintptr_t key = (uintptr_t)listener;
        uint16_t* last = world->m_Listeners.Get(key);
        if (last == 0)
            return;
        uint16_t index = *last;
        world->m_Listeners.Erase(key);
        while (index != INVALID_ANIMATION_INDEX)
        {
            Animation* animation = At(world, index);
            index = animation->m_PreviousListener;
            AnimationStopped callback = animation->m_Callback;
            void* user_data1 = animation->m_UserData1;
            void* user_data2 = animation->m_UserData2;
            HInstance instance = animation->m_Instance;
            qvHashId component_id = animation->m_ComponentId;
            qvHashId property_id = animation->m_PropertyId;
            animation->m_PreviousListener = INVALID_ANIMATION_INDEX;
            animation->m_NextListener = INVALID_ANIMATION_INDEX;
            animation->m_Callback = 0;
            animation->m_UserData1 = 0;
            animation->m_UserData2 = 0;
            // The listener hears once that no completion will come, and lets go of what it holds.
            callback(instance, component_id, property_id, false, user_data1, user_data2);
        }
    }

    uint32_t GetAnimationCount(HCollection collection)
    {
        AnimWorld* world = GetAnimWorld(collection);
        return world ? world->m_Animations.Size() : 0;
    }

    // Update -------------------------------------------------------------------------------------

    // The value the animated float has now.
    static float ReadValue(const Animation* animation)
    {
        if (animation->m_Value)
            return *animation->m_Value;
        PropertyDesc desc;
        if (GetProperty(animation->m_Instance, animation->m_ComponentId, animation->m_PropertyId, PropertyOptions(),
                        &desc) == PROPERTY_RESULT_OK &&
            desc.m_Variant.m_Type == PROPERTY_TYPE_NUMBER)
            return (float)desc.m_Variant.m_Number;
        return animation->m_From;
    }

    static bool IsPingPong(Playback playback)
    {
        return playback == PLAYBACK_ONCE_PINGPONG || playback == PLAYBACK_LOOP_PINGPONG;
    }

    // Moves the cursor by r seconds; true when the animation ran to its end.
    static bool Advance(Animation* animation, float r)
    {
        Playback playback = animation->m_Playback;
        if (playback != PLAYBACK_NONE)
            animation->m_Cursor += r;
        float duration = animation->m_Duration;
        switch (playback)
        {
            case PLAYBACK_ONCE_FORWARD:
            case PLAYBACK_ONCE_BACKWARD:
            case PLAYBACK_ONCE_PINGPONG:
                if (animation->m_Cursor >= duration)
                {
                    animation->m_Cursor = duration;
                    return true;
                }
                return false;
            case PLAYBACK_LOOP_FORWARD:
            case PLAYBACK_LOOP_BACKWARD:
            case PLAYBACK_LOOP_PINGPONG:
                if (duration > 0.0f && animation->m_Cursor >= duration)
                {
                    // As many whole durations as the cursor passed, in one step rather than one
                    // subtraction each (a long frame over a short loop).
                    float laps = floorf(animation->m_Cursor / duration);
                    animation->m_Cursor -= laps * duration;
                    if (animation->m_Cursor >= duration || animation->m_Cursor < 0.0f)
                        animation->m_Cursor = 0.0f;
                    if (playback == PLAYBACK_LOOP_PINGPONG && fmodf(laps, 2.0f) != 0.0f)
                        animation->m_Backwards = !animation->m_Backwards;
                }
                return false;
            default:
                return false;
        }
    }

    static void WriteValue(Animation* animation)
    {
        float t = 1.0f;
        if (animation->m_Cursor < animation->m_Duration)
        {
            t = animation->m_Cursor * animation->m_InvDuration;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        }
        if (animation->m_Backwards)
            t = 1.0f - t;
        if (IsPingPong(animation->m_Playback))
        {
            t *= 2.0f;
            if (t > 1.0f)
                t = 2.0f - t;
        }
        float e = qvEasing::GetValue(animation->m_Easing, t);
        float value = animation->m_From + (animation->m_To - animation->m_From) * e;
        if (animation->m_Value)
            *animation->m_Value = value;
        else
            SetProperty(animation->m_Instance, animation->m_ComponentId, animation->m_PropertyId, PropertyOptions(),
                        PropertyVar(value));
    }

    static Result CompAnimUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        QV_PROFILE_SCOPE("Animation", "Update");
        AnimWorld* world = (AnimWorld*)params->m_World;
        float dt = params->m_UpdateContext->m_DT;
        qvArray<Animation>& animations = world->m_Animations;
        uint32_t count = animations.Size();
        QV_PROFILE_COUNTER("animc", count);
        world->m_InUpdate = 1;

        // Starting: a newly starting animation replaces the started ones of the same property.
        bool waiting = false;
        for (uint32_t i = 0; world->m_MaybeStarting && i < animations.Size(); ++i)
        {
            Animation* animation = &animations[i];
            if (!animation->m_Playing || !animation->m_StartPending)
                continue;
            if (animation->m_Delay > dt)
            {
                waiting = true;
                continue;
            }
            animation->m_StartPending = 0;
            if (!animation->m_Composite)
                animation->m_From = ReadValue(animation);
            uint16_t* head = world->m_Instances.Get((uintptr_t)animation->m_Instance);
            for (uint16_t index = head ? *head : INVALID_ANIMATION_INDEX; index != INVALID_ANIMATION_INDEX;)
            {
                Animation* other = At(world, index);
                index = other->m_Next;
                if (other != animation && !other->m_StartPending && other->m_Delay == 0.0f &&
                    other->m_ComponentId == animation->m_ComponentId && other->m_PropertyId == animation->m_PropertyId)
                {
                    other->m_Playing = 0;
                    other->m_Finished = 0;
                }
            }
        }

        world->m_MaybeStarting = waiting;

        // Advancing. The stopped ones are removed below; without any that pass has nothing to do.
        bool stopped = false;
        for (uint32_t i = 0; i < animations.Size(); ++i)
        {
            Animation* animation = &animations[i];
            if (!animation->m_Playing)
            {
                stopped = true;
                continue;
            }
            if (dt < animation->m_Delay)
            {
                animation->m_Delay -= dt;
                continue;
            }
            float r = dt - animation->m_Delay;
            animation->m_Delay = 0.0f;
            bool finished = Advance(animation, r);
            if (!animation->m_Composite)
                WriteValue(animation);
            if (finished)
            {
                animation->m_Playing = 0;
                animation->m_Finished = 1;
                stopped = true;
            }
        }

        // Removing the stopped ones; the last moves into a gap and is looked at next.
        for (uint32_t i = 0; stopped && i < animations.Size();)
        {
            Animation* animation = &animations[i];
            if (animation->m_Playing)
            {
                ++i;
                continue;
            }
            uint16_t index = animation->m_Index;
            if (animation->m_Callback != 0)
            {
                animation->m_Callback(animation->m_Instance, animation->m_ComponentId, animation->m_PropertyId,
                                      animation->m_Finished, animation->m_UserData1, animation->m_UserData2);
                animation = At(world, index);
                RemoveAnimationCallback(world, animation);
            }
            ReleaseCurve(&animation->m_Easing);
            UnlinkFromInstance(world, animation);
            i = world->m_Map[index];
            EraseAnimation(world, i);
        }

        world->m_InUpdate = 0;
        if (count > 0)
        {
            // The values were written through their pointers, transforms among them.
            MarkLocalTransformsChanged(GetCollectionRecord(params->m_Collection));
            update_result->m_TransformsUpdated = true;
        }
        return RESULT_OK;
    }

    // World ----------------------------------------------------------------------------------------

    static Result CompAnimNewWorld(const ComponentNewWorldParams* params)
    {
        if (params->m_World == 0)
            return RESULT_UNKNOWN_ERROR;
        AnimWorld* world = new AnimWorld;
        world->m_Animations.SetCapacity(INITIAL_ANIMATION_CAPACITY);
        world->m_Map.SetCapacity(MAX_ANIMATION_COUNT);
        world->m_Map.SetSize(MAX_ANIMATION_COUNT);
        world->m_MapIndices.SetCapacity((uint16_t)MAX_ANIMATION_COUNT);
        uint32_t capacity = params->m_MaxInstances;
        uint32_t table_size = capacity / 3 > 0 ? capacity / 3 : 1;
        world->m_Instances.SetCapacity(table_size, capacity);
        world->m_Listeners.SetCapacity(table_size, capacity);
        world->m_InUpdate = 0;
        world->m_MaybeStarting = 0;
        *params->m_World = world;
        return RESULT_OK;
    }

    static Result CompAnimDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        AnimWorld* world = (AnimWorld*)params->m_World;
        if (world == 0)
            return RESULT_UNKNOWN_ERROR;
        // Every instance, and with it every animation, is normally gone by now; animations
        // stopped since the last update may remain, and still hold their curves.
        for (uint32_t i = 0; i < world->m_Animations.Size(); ++i)
            ReleaseCurve(&world->m_Animations[i].m_Easing);
        delete world;
        return RESULT_OK;
    }

    static Result CompAnimAddToUpdate(const ComponentAddToUpdateParams*)
    {
        return RESULT_OK;
    }

    Result CreateAnimComponentType(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        (void)ctx;
        ComponentTypeSetPrio(type, 250);
        ComponentTypeSetReadsTransforms(type, true);
        ComponentTypeSetInstanceHasUserData(type, false);
        ComponentTypeSetNewWorldFn(type, CompAnimNewWorld);
        ComponentTypeSetDeleteWorldFn(type, CompAnimDeleteWorld);
        ComponentTypeSetAddToUpdateFn(type, CompAnimAddToUpdate);
        ComponentTypeSetUpdateFn(type, CompAnimUpdate);
        return RESULT_OK;
    }
}
