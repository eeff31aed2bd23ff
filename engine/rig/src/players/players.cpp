// The two animation players of an instance: starting and cancelling animations, cursors and rates,
// and each frame's advance with its animation-done and keyframe events.
//
// A player's cursor always runs forward from 0 to the player's duration; the playback mode decides
// how it is read. A backwards mode reads duration - cursor, a ping-pong loop toggles m_Backwards at
// every wrap, and a ping-pong once runs the cursor over twice the duration and folds the second
// half back. Keeping one forward clock makes the event windows simple: each frame fires the keys
// between the previous and the new cursor, with the key times mirrored the way the cursor is read.

#include <math.h>

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    static bool IsBackwardsMode(uint32_t playback)
    {
        return playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD;
    }

    float PlayerDuration(const RigPlayer* player)
    {
        float duration = player->m_Animation->m_Duration;
        return player->m_Playback == PLAYBACK_ONCE_PINGPONG ? duration * 2.0f : duration;
    }

    float SampleTime(const RigPlayer* player)
    {
        float duration = PlayerDuration(player);
        float t = player->m_Cursor;
        if (player->m_Backwards)
            t = duration - t;
        if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && t > duration * 0.5f)
            t = duration - t;
        return t;
    }

    // Puts the cursor at t seconds into the animation, along the playback direction. Multiples of
    // the duration above it land on the end, not the start.
    static void PlaceCursor(RigPlayer* player, float t)
    {
        if (player->m_Playback == PLAYBACK_LOOP_PINGPONG)
            player->m_Backwards = 0;
        float duration = player->m_Animation->m_Duration;
        // fmod by a zero duration is NaN: such an animation has only its start.
        if (duration <= 0.0f)
        {
            player->m_Cursor = 0.0f;
            return;
        }
        if (fabsf(t) > duration)
        {
            t = (float)fmod((double)t, (double)duration);
            if (fabsf(t) < 0.0001f)
                t = duration;
        }
        if (t < 0.0f)
            t = duration - (float)fmod((double)fabsf(t), (double)duration);
        if (player->m_Backwards)
            t = duration - t;
        player->m_Cursor = t;
    }

    static float SanitizeRate(float rate)
    {
        // Also NaN: the comparison is false.
        return rate >= 0.0f ? rate : 0.0f;
    }

    Result PlayAnimation(HRigInstance instance, qvHashId animation_id, uint32_t playback, float blend_duration,
                         float offset, float playback_rate)
    {
        const qvRigQDF::AnimationSet* animation_set = instance->m_AnimationSet;
        if (!animation_set)
            return RESULT_ANIM_NOT_FOUND;
        const qvRigQDF::RigAnimation* animation = 0;
        for (uint32_t i = 0; i < animation_set->m_Animations.m_Count; ++i)
        {
            if (animation_set->m_Animations.m_Data[i].m_Id == animation_id)
            {
                animation = &animation_set->m_Animations.m_Data[i];
                break;
            }
        }
        if (!animation)
            return RESULT_ANIM_NOT_FOUND;

        bool blend = blend_duration > 0.0f;
        if (blend)
        {
            instance->m_BlendDuration = blend_duration;
            instance->m_BlendTimer = 0.0f;
            instance->m_Blending = 1;
        }
        else
        {
            // A running cross-fade goes on, between the new player and the one current before.
            GetCurrentPlayer(instance)->m_Playing = 0;
        }

        instance->m_CurrentPlayer = 1 - instance->m_CurrentPlayer;
        RigPlayer* player = GetCurrentPlayer(instance);
        player->m_Animation = animation;
        player->m_AnimationId = animation_id;
        player->m_Playback = playback;
        player->m_Playing = 1;
        player->m_ResetSlotsPending = 1;
        player->m_SlotsTaken = blend ? 0 : 1;

        if (!isfinite(offset))
            offset = 0.0f;
        if (IsBackwardsMode(playback))
        {
            player->m_Backwards = 1;
            offset = 1.0f - (offset < 0.0f ? 0.0f : offset > 1.0f ? 1.0f : offset);
        }
        else
        {
            player->m_Backwards = 0;
        }
        PlaceCursor(player, animation->m_Duration * offset);
        player->m_PlaybackRate = SanitizeRate(playback_rate);
        return RESULT_OK;
    }

    Result CancelAnimation(HRigInstance instance)
    {
        GetCurrentPlayer(instance)->m_Playing = 0;
        return RESULT_OK;
    }

    qvHashId GetAnimation(HRigInstance instance)
    {
        return GetCurrentPlayer(instance)->m_AnimationId;
    }

    float GetCursor(HRigInstance instance, bool normalized)
    {
        const RigPlayer* player = GetCurrentPlayer(instance);
        if (!player->m_Animation)
            return 0.0f;
        float duration = player->m_Animation->m_Duration;
        if (duration == 0.0f)
            return 0.0f;
        float cursor = player->m_Cursor;
        if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && cursor > duration)
            cursor = duration * 2.0f - cursor;
        if (player->m_Backwards)
            cursor = duration - cursor;
        return normalized ? cursor / duration : cursor;
    }

    Result SetCursor(HRigInstance instance, float cursor, bool normalized)
    {
        if (!instance)
            return RESULT_ERROR;
        RigPlayer* player = GetCurrentPlayer(instance);
        if (!player->m_Animation || !isfinite(cursor))
            return RESULT_ERROR;
        if (normalized)
            cursor *= player->m_Animation->m_Duration;
        PlaceCursor(player, cursor);
        return RESULT_OK;
    }

    float GetPlaybackRate(HRigInstance instance)
    {
        const RigPlayer* player = GetCurrentPlayer(instance);
        return player->m_Animation ? player->m_PlaybackRate : 1.0f;
    }

    Result SetPlaybackRate(HRigInstance instance, float playback_rate)
    {
        if (!instance)
            return RESULT_ERROR;
        RigPlayer* player = GetCurrentPlayer(instance);
        if (!player->m_Animation)
            return RESULT_ERROR;
        player->m_PlaybackRate = SanitizeRate(playback_rate);
        return RESULT_OK;
    }

    void SetEventCallback(HRigInstance instance, EventCallback callback, void* user_data1, void* user_data2)
    {
        if (!instance)
            return;
        instance->m_EventCallback = callback;
        instance->m_EventUserData1 = user_data1;
        instance->m_EventUserData2 = user_data2;
    }

    // Calls the event callback for every key whose time, mirrored about the player's duration when
    // asked, lies in [start, end). Keys fire in track order, then key order.
    static void FireWindow(HRigInstance instance, const qvRigQDF::RigAnimation* animation, qvHashId animation_id,
                           float duration, float start, float end, bool mirrored, float blend_weight)
    {
        for (uint32_t t = 0; t < animation->m_EventTracks.m_Count; ++t)
        {
            const qvRigQDF::EventTrack& track = animation->m_EventTracks.m_Data[t];
            for (uint32_t k = 0; k < track.m_Keys.m_Count; ++k)
            {
                const qvRigQDF::EventKey& key = track.m_Keys.m_Data[k];
                float time = mirrored ? duration - key.m_T : key.m_T;
                if (start <= time && time < end)
                {
                    KeyframeEvent event;
                    event.m_EventId = track.m_EventId;
                    event.m_AnimationId = animation_id;
                    event.m_T = key.m_T;
                    event.m_BlendWeight = blend_weight;
                    event.m_Integer = key.m_Integer;
                    event.m_Float = key.m_Float;
                    event.m_String = key.m_String;
                    instance->m_EventCallback(EVENT_TYPE_KEYFRAME, &event, instance->m_EventUserData1,
                                              instance->m_EventUserData2);
                }
            }
        }
    }

    // Folds a loop's cursor back into [0, duration); returns the number of laps it passed.
    static double WrapLoop(float* cursor, float duration)
    {
        float c = *cursor;
        if (!(c >= duration) || duration <= 0.0f)
            return 0.0;
        // One lap is the common case and exact (c - d for d <= c < 2d loses nothing). Longer steps
        // are folded in one go: subtracting lap by lap would never end for a cursor that an
        // enormous rate pushed beyond what the duration can still change.
        if (c < duration * 2.0f)
        {
            *cursor = c - duration;
            return 1.0;
        }
        if (!isfinite(c))
        {
            *cursor = 0.0f;
            return 1.0;
        }
        double rest = fmod((double)c, (double)duration);
        *cursor = (float)rest;
        if (*cursor >= duration)
            *cursor = 0.0f;
        return floor(((double)c - rest) / (double)duration + 0.5);
    }

    void UpdatePlayer(HRigInstance instance, RigPlayer* player, float dt, float blend_weight)
    {
        const qvRigQDF::RigAnimation* animation = player->m_Animation;
        if (!animation || !player->m_Playing)
            return;

        float prev = player->m_Cursor;
        if (player->m_Playback != PLAYBACK_NONE)
        {
            float cursor = prev + dt * player->m_PlaybackRate;
            // 0 x an infinite rate: a NaN cursor would stick for good.
            if (!isnan(cursor))
                player->m_Cursor = cursor;
        }
        float duration = PlayerDuration(player);
        if (duration == 0.0f)
            player->m_Cursor = 0.0f;

        bool done = false;
        switch (player->m_Playback)
        {
        case PLAYBACK_ONCE_FORWARD:
        case PLAYBACK_ONCE_BACKWARD:
        case PLAYBACK_ONCE_PINGPONG:
            if (player->m_Cursor >= duration)
            {
                player->m_Cursor = duration;
                done = true;
            }
            break;
        case PLAYBACK_LOOP_FORWARD:
        case PLAYBACK_LOOP_BACKWARD:
            WrapLoop(&player->m_Cursor, duration);
            break;
        case PLAYBACK_LOOP_PINGPONG:
            if (fmod(WrapLoop(&player->m_Cursor, duration), 2.0) != 0.0)
                player->m_Backwards = 1 - player->m_Backwards;
            break;
        default:
            break;
        }

        float cursor = player->m_Cursor;
        if (cursor != prev && instance->m_EventCallback)
        {
            // A key at exactly the end still fires in the step that reaches it.
            float end = done ? cursor + dt : cursor;
            bool backwards = player->m_Backwards != 0;
            qvHashId animation_id = player->m_AnimationId;
            if (prev > end)
            {
                // The cursor wrapped: the rest of the lap, read the way it was read before the wrap
                // (a ping-pong loop has already turned), then the start of the new lap.
                bool before = player->m_Playback == PLAYBACK_LOOP_PINGPONG ? !backwards : backwards;
                FireWindow(instance, animation, animation_id, duration, prev, duration, before, blend_weight);
                FireWindow(instance, animation, animation_id, duration, 0.0f, end, backwards, blend_weight);
            }
            else if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && end > duration * 0.5f)
            {
                float half = duration * 0.5f;
                if (prev < half)
                {
                    FireWindow(instance, animation, animation_id, duration, prev, half, false, blend_weight);
                    FireWindow(instance, animation, animation_id, duration, half, end, true, blend_weight);
                }
                else
                {
                    FireWindow(instance, animation, animation_id, duration, prev, end, true, blend_weight);
                }
            }
            else
            {
                FireWindow(instance, animation, animation_id, duration, prev, end, backwards, blend_weight);
            }
        }

        if (done)
        {
            player->m_Playing = 0;
            if (player == GetCurrentPlayer(instance) && instance->m_EventCallback)
            {
                AnimationDoneEvent event;
                event.m_AnimationId = player->m_AnimationId;
                event.m_Playback = player->m_Playback;
                instance->m_EventCallback(EVENT_TYPE_ANIMATION_DONE, &event, instance->m_EventUserData1,
                                          instance->m_EventUserData2);
            }
        }
    }
}
