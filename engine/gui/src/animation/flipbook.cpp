/*
 * Plays a texture-set animation on a gui node and answers which frame it is showing. A play
 * request fetches the description into the node, then hands the node's cursor to AnimateComponent;
 * from then on the scene's animation update moves the cursor, and the readers work out frame,
 * coordinates and size from it on demand. The node holds the shared state: cursor, flipbook id and
 * description. Stopping only marks the cursor's animation as cancelled, so its completion callback
 * runs in a later update, while a request that starts nothing has its callback run at once with
 * finished false.
 */
#include <math.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

// Flipbooks of texture-set nodes: the scene's fetch callback describes the texture set's
// animation (frame range, rate, playback, frame coordinates) and a linear animation of the node's
// flipbook cursor from 0 to 1 plays it; the current frame is read from the cursor.

namespace qvGui
{
    static bool IsPingPong(uint32_t playback)
    {
        return playback == PLAYBACK_ONCE_PINGPONG || playback == PLAYBACK_LOOP_PINGPONG;
    }

    // m_End is exclusive, so a range with equal ends is empty. The rate test keeps the duration in
    // StartFlipbookAnimation from dividing by zero, and a description cleared with memset fails
    // both tests.
    bool HasFlipbookFrames(const NodeFlipbookAnimDesc& desc)
    {
        return desc.m_FPS != 0 && desc.m_State.m_End > desc.m_State.m_Start;
    }

    // Compares what decides timing and pixel size. The frame coordinates and flip flags are left
    // out, so a difference in those alone does not make RefreshNodeFlipbook restart the flipbook.
    bool CompareFlipbookAnimDesc(const NodeFlipbookAnimDesc& a, const NodeFlipbookAnimDesc& b)
    {
        return a.m_State.m_Start == b.m_State.m_Start && a.m_State.m_End == b.m_State.m_End &&
               a.m_TextureWidth == b.m_TextureWidth && a.m_TextureHeight == b.m_TextureHeight &&
               a.m_FPS == b.m_FPS && a.m_State.m_Playback == b.m_State.m_Playback;
    }

    // The cursor's address is the key in the scene's sorted animation array. The result points
    // into that array, so it must not be kept across anything that inserts or erases animations,
    // callbacks included.
    static Animation* FindCursorAnimation(HScene scene, InternalNode* n)
    {
        return FindAnimation(scene, GetNodeHandle(n), &n->m_FlipbookAnimCursor);
    }

    // The entry stays in the array until the second pass of UpdateAnimations erases it and calls
    // its completion with finished false. The cursor is not reset, so the node keeps the frame it
    // stopped at. Returns null when nothing was driving the cursor.
    Animation* CancelNodeFlipbookAnim(HScene scene, InternalNode* n)
    {
        Animation* animation = FindCursorAnimation(scene, n);
        if (animation)
            animation->m_Cancelled = 1;
        n->m_FlipbookAnimId = 0;
        return animation;
    }

    void CancelNodeFlipbookAnim(HScene scene, HNode node)
    {
        CancelNodeFlipbookAnim(scene, GetNode(scene, node));
    }

    // The cursor animation of a node whose flipbook changes or stops; the flipbook id stays.
    static void CancelCursorAnimation(HScene scene, InternalNode* n)
    {
        Animation* animation = FindCursorAnimation(scene, n);
        if (animation)
            animation->m_Cancelled = 1;
    }

    // The callback writes straight into the node's description, so a caller that needs the old one
    // must copy it first. The return type is int because it carries either the callback's fetch
    // result or a Result value.
    int FetchTextureSetAnim(HScene scene, InternalNode* n, qvHashId anim)
    {
        if (!scene->m_FetchTextureSetAnimCallback)
        {
            qvLogError("PlayNodeFlipbookAnim called with node in scene with no FetchTextureSetAnimCallback set.");
            return RESULT_SCRIPT_ERROR;
        }
        return scene->m_FetchTextureSetAnimCallback(n->m_Texture, anim, &n->m_FlipbookAnimDesc);
    }

    // The completion of a flipbook that starts nothing: it ends at once, finished false.
    static void RefuseFlipbook(HScene scene, HNode node, AnimationComplete animation_complete, void* userdata1,
                               void* userdata2)
    {
        if (animation_complete)
            animation_complete(scene, node, false, userdata1, userdata2);
    }

    // Expects the description to be fetched already. Returns null when nothing was started, and by
    // then the completion has already been called with finished false.
    Animation* StartFlipbookAnimation(HScene scene, InternalNode* n, float offset, float playback_rate,
                                      AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        HNode node = GetNodeHandle(n);
        const NodeFlipbookAnimDesc& desc = n->m_FlipbookAnimDesc;
        // Without frames, or at 0 frames a second, there is nothing to play (and the duration
        // would be infinite).
        if (!HasFlipbookFrames(desc))
        {
            CancelCursorAnimation(scene, n);
            RefuseFlipbook(scene, node, animation_complete, userdata1, userdata2);
            return 0;
        }
        uint32_t playback = desc.m_State.m_Playback;
        bool pingpong = IsPingPong(playback);
        // Ping-pong passes over the range twice within one duration: 8 frames at 4 frames a second
        // last 2 seconds forward and 4 seconds as ping-pong.
        float frames = (float)(desc.m_State.m_End - desc.m_State.m_Start) * (pingpong ? 2.0f : 1.0f);
        float duration = frames / (float)desc.m_FPS;
        // Written so that NaN fails the first comparison and becomes 0, like a negative offset.
        offset = offset > 0.0f ? (offset < 1.0f ? offset : 1.0f) : 0.0f;

        qvEasing::Curve linear;
        memset((void*)&linear, 0, sizeof(linear));
        // An animation already on this cursor, even one marked cancelled, is ended here with
        // finished false and its entry is reused.
        Animation* animation = AnimateComponent(scene, node, &n->m_FlipbookAnimCursor, 1.0f, linear,
                                                (Playback)playback, duration, 0.0f, playback_rate, animation_complete,
                                                userdata1, userdata2);
        // Null means that the array was full. AnimateComponent has then already run the
        // completion, so calling RefuseFlipbook here would run it twice.
        if (animation)
        {
            // Left set, this flag would make the first step take the start value from the cursor,
            // which already holds the offset, and count time from zero again. Clearing it keeps
            // the range at 0 to 1 and the elapsed time set below.
            animation->m_FirstUpdate = 0;
            animation->m_From = 0.0f;
            // StepAnimation doubles the progress of a ping-pong, so half the offset gives the same
            // cursor position: with a duration of 4 seconds and an offset of 0.25, elapsed is 0.5,
            // progress 0.125 and the cursor 0.25.
            animation->m_Elapsed = pingpong ? duration * offset * 0.5f : duration * offset;
            n->m_FlipbookAnimCursor = offset;
        }
        return animation;
    }

    Result PlayNodeFlipbookAnim(HScene scene, HNode node, const char* anim, float offset, float playback_rate,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        return PlayNodeFlipbookAnim(scene, node, qvHashString64(anim), offset, playback_rate, animation_complete,
                                    userdata1, userdata2);
    }

    // RESULT_OK says that the animation was found, not that it is running: a description without
    // playback or frames, or a full animation array, also returns it after the completion was told
    // finished false.
    Result PlayNodeFlipbookAnim(HScene scene, HNode node, qvHashId anim, float offset, float playback_rate,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2)
    {
        InternalNode* n = GetNode(scene, node);
        n->m_FlipbookAnimCursor = 0.0f;
        n->m_FlipbookAnimId = 0;

        // 0 is also the value of m_FlipbookAnimId that means no flipbook, so it cannot name one.
        if (anim == 0)
        {
            qvLogError("PlayNodeFlipbookAnim called with invalid anim name.");
            RefuseFlipbook(scene, node, animation_complete, userdata1, userdata2);
            return RESULT_INVAL_ERROR;
        }
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET)
        {
            qvLogError("PlayNodeFlipbookAnim called with node not containing animation.");
            RefuseFlipbook(scene, node, animation_complete, userdata1, userdata2);
            return RESULT_INVAL_ERROR;
        }

        n->m_FlipbookAnimId = anim;
        int result = FetchTextureSetAnim(scene, n, anim);
        if (result == FETCH_ANIMATION_OK)
        {
            // A still image: the cursor stays at 0, which shows the first frame, and the id is
            // kept so that RefreshNodeFlipbook still follows the texture set.
            if (n->m_FlipbookAnimDesc.m_State.m_Playback == PLAYBACK_NONE)
            {
                CancelCursorAnimation(scene, n);
                RefuseFlipbook(scene, node, animation_complete, userdata1, userdata2);
            }
            else
            {
                StartFlipbookAnimation(scene, n, offset, playback_rate, animation_complete, userdata1, userdata2);
            }
            // Comes after the start because the size is taken from the current frame, and the
            // start has just moved the cursor to the offset.
            UpdateTextureSetNodeSize(n);
            return RESULT_OK;
        }

        CancelCursorAnimation(scene, n);
        n->m_FlipbookAnimId = 0;
        // With the description cleared, the frame readers report -1 or null instead of using
        // coordinates from the previous animation.
        memset((void*)&n->m_FlipbookAnimDesc, 0, sizeof(n->m_FlipbookAnimDesc));
        if (result == FETCH_ANIMATION_NOT_FOUND)
            qvLogWarning("The animation '%s' could not be found.", qvHashReverseSafe64(anim));
        else
            qvLogWarning("Error playing animation '%s' (result %d).", qvHashReverseSafe64(anim), result);
        RefuseFlipbook(scene, node, animation_complete, userdata1, userdata2);
        return RESULT_RESOURCE_NOT_FOUND;
    }

    // The frame the cursor is at, or -1 when the description has no frames.
    static int32_t CurrentFrame(const InternalNode* n)
    {
        const NodeFlipbookAnimDesc& desc = n->m_FlipbookAnimDesc;
        if (!HasFlipbookFrames(desc))
            return -1;
        int32_t count = (int32_t)desc.m_State.m_End - (int32_t)desc.m_State.m_Start;
        float scaled = (float)count * n->m_FlipbookAnimCursor;
        int32_t frame = scaled > 0.0f ? (int32_t)scaled : 0;
        // A cursor of exactly 1 would land one past the end. With frames 10 to 14, a cursor of 0.6
        // gives 2.4 and so frame 12, while 1 gives 4, held to 3, and so frame 13.
        if (frame > count - 1)
            frame = count - 1;
        return (int32_t)desc.m_State.m_Start + frame;
    }

    const float* CurrentFrameUV(const InternalNode* n)
    {
        int32_t frame = CurrentFrame(n);
        if (frame < 0 || !n->m_FlipbookAnimDesc.m_FrameTexCoords)
            return 0;
        // Each frame has 8 floats, four (u, v) corners. The frame number already includes m_Start,
        // so the table is indexed from its own first frame and not from the animation's. The
        // result points into the table the callback supplied.
        return n->m_FlipbookAnimDesc.m_FrameTexCoords + (uint32_t)frame * 8;
    }

    // Leaves the size as it is unless the node sizes itself automatically and has a frame to
    // measure. Only x and y are written.
    void UpdateTextureSetNodeSize(InternalNode* n)
    {
        uint32_t type = GetFlag(n->m_Flags, FLAG_NODE_TYPE);
        if (GetFlag(n->m_Flags, FLAG_SIZE_MODE) != SIZE_MODE_AUTO || type == NODE_TYPE_PARTICLEFX ||
            type == NODE_TYPE_CUSTOM || n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET)
            return;
        const float* uv = CurrentFrameUV(n);
        if (!uv)
            return;
        const NodeFlipbookAnimDesc& desc = n->m_FlipbookAnimDesc;
        float width = (float)desc.m_TextureWidth;
        float height = (float)desc.m_TextureHeight;
        // Corners c0..c3 as (u, v) pairs. A frame stored rotated in the atlas has its u running
        // along the frame's height.
        float c0u = uv[0], c0v = uv[1], c1u = uv[2], c1v = uv[3], c2u = uv[4], c2v = uv[5];
        qvVMath::Vector4& size = n->m_Properties[PROPERTY_SIZE];
        // In an upright frame c0 and c1 share their u. On a 256 by 128 texture, corners (0, 0),
        // (0, 0.5), (0.125, 0.5) give 32 by 64; the same picture stored rotated as (0, 0.25),
        // (0.25, 0.25), (0.25, 0) also gives 32 by 64.
        if (!(c0u == c1u) && !(c2v == c1v))
        {
            size.x = (c0v - c2v) * height;
            size.y = (c1u - c0u) * width;
        }
        else
        {
            size.x = (c2u - c0u) * width;
            size.y = (c1v - c0v) * height;
        }
    }

    // Fetches the current flipbook's description again and restarts it only if the timing or size
    // changed. A flipbook that had already played to its end restarts too, with no completion
    // callback.
    void RefreshNodeFlipbook(HScene scene, InternalNode* n)
    {
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || n->m_FlipbookAnimId == 0)
            return;
        NodeFlipbookAnimDesc previous = n->m_FlipbookAnimDesc;
        int result = FetchTextureSetAnim(scene, n, n->m_FlipbookAnimId);
        if (result != FETCH_ANIMATION_OK)
        {
            // Unlike a failed play, this keeps the id, so a later refresh can find the animation
            // again.
            memset((void*)&n->m_FlipbookAnimDesc, 0, sizeof(n->m_FlipbookAnimDesc));
            CancelCursorAnimation(scene, n);
            qvLogWarning("Failed to update animation '%s'.", qvHashReverseSafe64(n->m_FlipbookAnimId));
            return;
        }
        if (CompareFlipbookAnimDesc(previous, n->m_FlipbookAnimDesc))
            return;

        n->m_FlipbookAnimCursor = 0.0f;
        if (n->m_FlipbookAnimDesc.m_State.m_Playback == PLAYBACK_NONE)
        {
            CancelCursorAnimation(scene, n);
            return;
        }
        // The running flipbook carries on with the new description: its callback moves over to
        // the restarted animation rather than being told it ended, so it still runs exactly once.
        AnimationComplete animation_complete = 0;
        void* userdata1 = 0;
        void* userdata2 = 0;
        Animation* current = FindCursorAnimation(scene, n);
        // A cancelled animation keeps its callback, which is still to be told finished false; one
        // whose completion was already called must not pass it on to run again.
        if (current && !current->m_Cancelled && !current->m_AnimationCompleteCalled)
        {
            animation_complete = current->m_AnimationComplete;
            userdata1 = current->m_Userdata1;
            userdata2 = current->m_Userdata2;
            // Without this, replacing the entry in AnimateComponent would call the moved callback
            // with finished false. If the new description has no frames, StartFlipbookAnimation
            // makes that call itself, once.
            current->m_AnimationComplete = 0;
        }
        StartFlipbookAnimation(scene, n, 0.0f, 1.0f, animation_complete, userdata1, userdata2);
    }

    // Accessors ---------------------------------------------------------------------------------

    float GetNodeFlipbookCursor(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_FlipbookAnimCursor;
    }

    // Moves a running flipbook as well as the cursor, since the next step recomputes the cursor
    // from the elapsed time and would undo a change to the cursor alone.
    void SetNodeFlipbookCursor(HScene scene, HNode node, float cursor)
    {
        InternalNode* n = GetNode(scene, node);
        cursor = cursor > 0.0f ? (cursor < 1.0f ? cursor : 1.0f) : 0.0f;
        n->m_FlipbookAnimCursor = cursor;
        if (n->m_FlipbookAnimId == 0)
            return;
        Animation* animation = FindCursorAnimation(scene, n);
        if (!animation)
            return;
        uint32_t playback = animation->m_Playback;
        // Inverts the mapping in StepAnimation: a cursor of 0.25 is progress 0.25 forward, 0.75
        // backward and 0.125 for ping-pong, which resumes in its rising half.
        float position = cursor;
        if (playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD)
            position = 1.0f - cursor;
        else if (IsPingPong(playback))
            position = cursor * 0.5f;
        animation->m_Elapsed = animation->m_Duration * position;
    }

    // The rate lives in the animation entry, not in the node, so it reads 0 once that entry is
    // gone.
    float GetNodeFlipbookPlaybackRate(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        Animation* animation = FindCursorAnimation(scene, n);
        return animation ? animation->m_PlaybackRate : 0.0f;
    }

    // Takes effect from the next step, where the rate scales the time step. It does nothing
    // without a cursor animation, and a later play brings its own rate.
    void SetNodeFlipbookPlaybackRate(HScene scene, HNode node, float playback_rate)
    {
        InternalNode* n = GetNode(scene, node);
        if (n->m_FlipbookAnimId == 0)
            return;
        Animation* animation = FindCursorAnimation(scene, n);
        if (animation)
            animation->m_PlaybackRate = playback_rate;
    }

    // The id outlasts a flipbook that played to its end, so a value other than 0 does not mean
    // that one is running.
    qvHashId GetNodeFlipbookAnimId(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        return n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET ? n->m_FlipbookAnimId : 0;
    }

    // Points at the node's own copy, which the next play or refresh overwrites.
    const NodeFlipbookAnimDesc* GetNodeFlipbookAnimDesc(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || !n->m_FlipbookAnimDesc.m_FrameTexCoords)
            return 0;
        return &n->m_FlipbookAnimDesc;
    }

    const float* GetNodeFlipbookAnimUV(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET)
            return 0;
        return CurrentFrameUV(n);
    }

    // Does not look at the texture type: the flags are those of the last fetch, and both are false
    // after a failed one cleared the description.
    void GetNodeFlipbookAnimUVFlip(HScene scene, HNode node, bool* flip_horizontal, bool* flip_vertical)
    {
        InternalNode* n = GetNode(scene, node);
        *flip_horizontal = n->m_FlipbookAnimDesc.m_FlipHorizontal != 0;
        *flip_vertical = n->m_FlipbookAnimDesc.m_FlipVertical != 0;
    }

    int32_t GetNodeAnimationFrame(HScene scene, HNode node)
    {
        return GetNodeFlipbookAnimFrame(scene, node);
    }

    // The number counts from the start of the texture set's frame table, not of the animation; -1
    // means that there is no frame to show.
    int32_t GetNodeFlipbookAnimFrame(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        if (n->m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || !n->m_FlipbookAnimDesc.m_FrameTexCoords)
            return -1;
        return CurrentFrame(n);
    }
}
