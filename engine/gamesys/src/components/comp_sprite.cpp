// The sprite component: one textured, animated quad (or frame geometry) per component, played from
// the flipbooks of a texture set and drawn through the render list.
//
// Every sprite of a world writes into one vertex array and one index array that are uploaded once
// per draw pass, at the dispatch's END; a run of sorted entries with equal batch keys becomes one
// render object. The batch key folds material, texture set, blend mode and the sprite's constant
// overrides, and is only recomputed when a flag or the constants say it changed.
//
// Sprites that do not change cost no vertex work. A sprite's vertex version changes whenever what
// its vertices are made from does (its world matrix, frame, flips, texture set); the world
// remembers, for every sprite it wrote in a pass, at which position it wrote which version, and a
// sprite met again at the same position with the same version is left as it is, in the array and
// in the buffer. The buffers' stores are made once, and END uploads only the range written, so a
// frame of still sprites uploads nothing and no frame makes the driver take new memory. World
// matrices are rebuilt only when the collection's were made again or a sprite's own scale, size or
// place changed.
//
// Quad mode keeps a fixed index pattern (0 1 2 2 3 0 per quad) written once when the buffers are
// made, so a frame only writes vertices. A world switches to geometry mode for good once one of
// its sprites uses a texture set drawn from geometries; then indices are written per frame, and
// sprites of texture sets without geometries are written as quads with their indices.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <gameobject/script.h>
#include <graphics/graphics.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/object_pool.h>
#include <qvsdk/qvlib/transform.h>
#include <render/render.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys/proto/sprite_qdf.h"
#include "components/comp_batch.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "gamesys_private.h"
#include "resources/res_sprite.h"

namespace qvGameSystem
{
    // The property ids are hashed once at static initialisation, so CompSpriteGetProperty and
    // CompSpriteSetProperty compare plain integers instead of strings.
    static const qvHashId PROP_CURSOR = qvHashString64("cursor");
    static const qvHashId PROP_PLAYBACK_RATE = qvHashString64("playback_rate");
    static const qvHashId PROP_ANIMATION = qvHashString64("animation");
    static const PropVector3 PROP_SCALE(qvHashString64("scale"), qvHashString64("scale.x"), qvHashString64("scale.y"),
                                        qvHashString64("scale.z"), false);
    static const PropVector3 PROP_SIZE(qvHashString64("size"), qvHashString64("size.x"), qvHashString64("size.y"),
                                       qvHashString64("size.z"), true);

    static const qvHashId MESSAGE_ENABLE = qvHashString64("enable");
    static const qvHashId MESSAGE_DISABLE = qvHashString64("disable");

    // Vertices and indices one sprite takes in each mode.
    static const uint32_t QUAD_VERTICES = 4;
    // Two triangles for each quad. Index space, byte offsets and the fixed pattern in
    // AllocateSpriteBuffers are all counted with this and QUAD_VERTICES, so the two must change
    // together with QUAD_PATTERN.
    static const uint32_t QUAD_INDICES = 6;
    // Numbers the corners in the order WriteQuad writes them: bottom-left, top-left, top-right,
    // then top-right, bottom-right, bottom-left. Both triangles share the diagonal from corner 0
    // to corner 2 and wind the same way.
    static const uint32_t QUAD_PATTERN[QUAD_INDICES] = {0, 1, 2, 2, 3, 0};

    // Vertex versions, unique across every world: a version names one sprite in one state.
    static uint64_t g_VertexVersion = 0;
    // Changes when a sprite's scale, size or place in its object changed, or sprites were made:
    // worlds rebuild their world matrices then.
    static uint32_t g_TransformInputs = 0;
    // Changes when a sprite starts playing or its frame must be recomputed: a world whose sprites
    // were all idle at the last update has flipbook work again.
    static uint32_t g_PlaybackStarts = 0;

    // Quad corners (bottom-left, top-left, top-right, bottom-right) take the u, v pair
    // FLIP_PAIRS[g][QUAD_CORNER_SLOT[k]] of the frame, g = horizontal + 2 x vertical flip.
    static const uint8_t FLIP_PAIRS[4][6] = {
        {0, 1, 2, 2, 3, 0},
        {3, 2, 1, 1, 0, 3},
        {1, 0, 3, 3, 2, 1},
        {2, 3, 0, 0, 1, 2},
    };
    // The rows of FLIP_PAIRS follow the six entries of the index pattern 0 1 2 2 3 0, so corners 0
    // to 3 first appear in slots 0, 1, 2 and 4; slots 3 and 5 repeat corners 2 and 0. With a
    // horizontal flip (row 1) the four corners take pairs 3, 2, 1, 0, which swaps left and right;
    // with a vertical flip (row 2) they take 1, 0, 3, 2.
    static const uint8_t QUAD_CORNER_SLOT[4] = {0, 1, 2, 4};

    // The state of one sprite, living in a slot of its world's pool. CompSpriteCreate clears it
    // with memset before setting the fields that need another value, so zero has to be a valid
    // start for any field added here, and a member that a raw clear would damage does not belong
    // in it.
    struct SpriteComponent
    {
        // The owning object. Its world matrix is the parent in UpdateTransforms, and its
        // collection and identifier make up the sender of animation_done.
        qvGameObject::HInstance    m_Instance;
        // Offset and turn inside the object, copied from the create parameters. If code is added
        // that changes either later, it must also raise g_TransformInputs, or the worlds keep
        // their old matrices.
        qvVMath::Point3            m_Position;
        qvVMath::Quat              m_Rotation;
        // The sprite's own scale, apart from the object's. Its x and y multiply the pixel size in
        // UpdateTransforms; z does not enter the matrix, since the vertices are made from points
        // with z 0.
        qvVMath::Vector3           m_Scale;
        // The pixel size of the current frame, z 1.
        qvVMath::Vector3           m_Size;
        // Rebuilt before every render when its inputs changed; holds size and scale.
        qvVMath::Matrix4           m_World;
        // Changes whenever the vertices made from the component would (MarkVerticesChanged).
        uint64_t                   m_VertexVersion;
        // The result of ComputeBatchKey, current while m_ReHash is 0 and the constants report no
        // update. CompSpriteRender refreshes it just before it fills the render list entry.
        uint32_t                   m_BatchKey;
        // The Lua callback of the last accepted "play_animation" as reference + 2; 0 for none.
        uint32_t                   m_CallbackRef;
        // Who started the playing animation; all zero once told of its end.
        qvMessage::URL             m_Listener;
        // Index of the playing animation in the texture set's animations. A reload of the texture
        // set may leave it past the new list until the next play: readers check it.
        uint32_t                   m_AnimationIndex;
        // The shared defaults: texture set, material, default animation and blend mode.
        // GetTextureSet and GetMaterial put the overrides below in front of it, so go through them
        // instead of reading its texture set or material here.
        SpriteResource*            m_Resource;
        // Null until the first constant is set on this sprite, then owned by it and destroyed in
        // CompSpriteDestroy. Sprites without any constant skip both the update check and the
        // constant part of the batch key.
        HComponentRenderConstants  m_RenderConstants;
        // Set through the "image" and "material" properties; null when none.
        TextureSetResource*        m_TextureSetOverride;
        // Like the texture set override, this is released through the factory in
        // CompSpriteDestroy. A change must set m_ReHash, because the material is part of the batch
        // key.
        qvRender::HMaterial        m_MaterialOverride;
        // 0 after a failed play.
        qvHashId                   m_AnimationId;
        // The frame counted from the animation's start.
        uint32_t                   m_Frame;
        // fps over the frame steps of one playback.
        float                      m_InvDuration;
        // The elapsed fraction of one playback, 0 to 1.
        float                      m_Timer;
        // Multiplies the time step in Animate. At 0 the timer stands still but m_Playing stays
        // set, so a once animation does not finish and the world does not go idle.
        float                      m_PlaybackRate;
        // Which of the object's components this is; PostMessages turns it into the component id
        // that animation_done names as its sender.
        uint16_t                   m_ComponentIndex;
        // This flag and m_Backward are taken from the animation's playback mode when a play
        // starts. They give m_Timer its meaning, so the cursor functions and UpdateSpriteFrame
        // have to see the same values that the play used.
        uint16_t                   m_PingPong : 1;
        uint16_t                   m_Backward : 1;
        // A disabled sprite is neither advanced nor drawn, and its end is not reported. It keeps
        // its timer and its playing flag, so it resumes where it stood when enabled again.
        uint16_t                   m_Enabled : 1;
        uint16_t                   m_Playing : 1;
        // Asks the next Animate to turn m_Timer into a frame. It is kept while the sprite is
        // disabled, so a cursor set in that time takes effect once the sprite is enabled. Code
        // that sets it outside Animate must also raise g_PlaybackStarts, or an idle world would
        // not look at it.
        uint16_t                   m_FrameDirty : 1;
        // The flips asked for by message. They are combined with the animation's own flips by
        // exclusive or in CreateVertexData, so flipping an animation that is already flipped shows
        // it unflipped.
        uint16_t                   m_FlipHorizontal : 1;
        uint16_t                   m_FlipVertical : 1;
        // Set by CompSpriteAddToUpdate. Until then the sprite is not drawn and its timer does not
        // run, though its animation has already been chosen at creation.
        uint16_t                   m_AddedToUpdate : 1;
        // The batch key is out of date. Set it after a change to the material, the texture set or
        // the constants; CompSpriteRender clears it when it recomputes the key, which for a
        // disabled sprite waits until it is drawn again.
        uint16_t                   m_ReHash : 1;
    };

    // What a pass wrote for one sprite: its vertex version and where its vertices and indices
    // start.
    struct WrittenSprite
    {
        // The m_VertexVersion that the sprite had when it was written. Versions are not shared
        // between sprites, so comparing this one number tells both which sprite it was and in
        // which state.
        uint64_t m_Version;
        // Counted in vertices from the start of the array, while the index position below is in
        // bytes, as the index size varies by world.
        uint32_t m_FirstVertex;
        uint32_t m_FirstIndexByte;
    };

    // Everything one collection's sprites share: the component pool, the CPU arrays with their GPU
    // buffers, and the record of what those hold. The write pointers, m_WritePosition and
    // m_RenderObjectsInUse belong to the pass being dispatched and start again at its BEGIN;
    // m_Written and the buffers live on from pass to pass.
    struct SpriteWorld
    {
        // Its capacity is set once in CompSpriteNewWorld, and CompSpriteCreate refuses a sprite
        // when it is full. Components are named from outside by their pool index, which is stored
        // in the user data.
        qvObjectPool<SpriteComponent>   m_Components;
        // Grown by one whenever a frame uses them all; kept for the world's life.
        qvArray<qvRender::RenderObject*> m_RenderObjects;
        // How many of the render objects above the current pass has handed out. RenderBatch takes
        // the next one and grows the array when this reaches its size.
        uint32_t                        m_RenderObjectsInUse;
        qvGraphics::HVertexDeclaration  m_VertexDeclaration;
        qvGraphics::HVertexBuffer       m_VertexBuffer;
        // The CPU copy of the vertex buffer, kept between passes. A sprite that is skipped relies
        // on its vertices still being here, since a later upload may cover them together with
        // changed neighbours.
        WorldVertex*                   m_VertexData;
        // Where the next sprite's vertices go. It also moves forward over sprites whose vertices
        // are left as they are, so that the ones after them keep their places.
        WorldVertex*                   m_VertexWrite;
        // One past the last vertex the array has room for; read by the assertion in
        // CreateVertexData.
        WorldVertex*                   m_VertexEnd;
        qvGraphics::HIndexBuffer        m_IndexBuffer;
        // 16- or 32-bit indices, by m_Is16BitIndex.
        uint8_t*                        m_IndexData;
        // Moves in step with m_VertexWrite, even in quad mode where no index is written, because
        // RenderBatch gets a batch's start and length from how far it moved.
        uint8_t*                        m_IndexWrite;
        uint8_t*                        m_IndexEnd;
        // Chosen from the vertex count in AllocateSpriteBuffers. Code that steps through
        // m_IndexData must take 2 bytes for each index when this is set and 4 when it is not.
        uint8_t                         m_Is16BitIndex : 1;
        // Set by ApplyGeometryMode and not cleared while the world lives. A change needs new
        // buffers, because the two modes reserve different room for each sprite and fill the index
        // array differently.
        uint8_t                         m_UseGeometries : 1;
        // Makes the next CompSpriteRender create the buffers before it fills the render list. It
        // starts at 1, so a world that holds no sprites at render time does not allocate any.
        uint8_t                         m_ReallocBuffers : 1;
        // The world matrices were built at least once, from the collection's transform
        // generation and the transform inputs below.
        uint8_t                         m_TransformsBuilt : 1;
        // No sprite was playing or had a frame to recompute at the last update, when
        // g_PlaybackStarts was m_IdleAt: the update has nothing to do until that changes.
        uint8_t                         m_Idle : 1;
        // The value of g_PlaybackStarts seen by the last Animate. It means something only together
        // with m_Idle.
        uint32_t                        m_IdleAt;
        // The collection's transform generation and g_TransformInputs as they were when the
        // matrices were last built; UpdateTransforms returns at once while both still match.
        uint32_t                        m_TransformGeneration;
        uint32_t                        m_TransformInputs;
        // By position in the pass, what the arrays and the buffers hold (see the file's comment);
        // capacity "sprite.max_count". Emptied when the buffers are made and when a texture set
        // is replaced.
        qvArray<WrittenSprite>          m_Written;
        // Counts the sprites placed so far in this pass and indexes m_Written. A sprite without a
        // valid frame takes neither a position nor vertices, so the ones behind it move up.
        uint32_t                        m_WritePosition;
        // The value of the texture set generation for which m_Written was recorded. Texture
        // coordinates can change under a sprite without its version changing, so BEGIN compares
        // this and drops the records on a difference.
        uint32_t                        m_TextureSetGeneration;
        // The ranges written since the last upload: vertices, and index bytes; empty when begin
        // is not below end.
        uint32_t                        m_DirtyVertexBegin;
        uint32_t                        m_DirtyVertexEnd;
        // Byte offsets into m_IndexData, extended in geometry mode only; quad mode leaves the
        // range empty because its indices went into the buffer when it was made.
        uint32_t                        m_DirtyIndexBegin;
        uint32_t                        m_DirtyIndexEnd;
    };

    // Call this after any change that would give the sprite other vertices; otherwise
    // CreateVertexData finds the old version at the same position and keeps the old quad. The
    // counter is raised before it is copied, so a marked sprite has a version of at least 1. It is
    // a plain static shared by all worlds, so the calls must not run on several threads at once.
    static void MarkVerticesChanged(SpriteComponent* component)
    {
        component->m_VertexVersion = ++g_VertexVersion;
    }

    // Whether the sprite sits at its object's origin without a turn of its own.
    static bool IsIdentityPlacement(const SpriteComponent* component)
    {
        // The comparisons are exact on purpose: a value that is merely close, or a w of -1, takes
        // the longer way through the matrix product, which costs time but gives the right matrix.
        const qvVMath::Point3& p = component->m_Position;
        const qvVMath::Quat& q = component->m_Rotation;
        return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f;
    }

    // The user data holds the pool index that CompSpriteCreate stored there. The reference is to
    // the slot itself, so it should not be kept while sprites are created or destroyed.
    static SpriteComponent* GetComponent(SpriteWorld* world, const uintptr_t* user_data)
    {
        return &world->m_Components.Get((uint32_t)*user_data);
    }

    // The override wins over the resource's texture set. The pointer is borrowed: no reference is
    // taken here, and it may change with the "image" property.
    static TextureSetResource* GetTextureSet(const SpriteComponent* component)
    {
        return component->m_TextureSetOverride ? component->m_TextureSetOverride : component->m_Resource->m_TextureSet;
    }

    // The material actually drawn with, chosen like the texture set. Constants are looked up on
    // it, and both the batch key and the tag list key come from it.
    static qvRender::HMaterial GetMaterial(const SpriteComponent* component)
    {
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    // Flipbook playback -----------------------------------------------------------------------

    // The frames of the playing animation, [start, end) of the frame list; false when a reload of
    // the texture set left the component's animation or frame behind.
    static bool GetCurrentAnimation(const SpriteComponent* component, const TextureSetResource* texture_set,
                                    const qvTextureSetQDF::TextureSetAnimation** out_animation)
    {
        const qvTextureSetQDF::TextureSet* message = texture_set->m_TextureSet;
        // The index was valid when the play began, but a reload can shorten the list in place, so
        // it is checked on each use.
        if (component->m_AnimationIndex >= message->m_Animations.m_Count)
            return false;
        const qvTextureSetQDF::TextureSetAnimation* animation = &message->m_Animations.m_Data[component->m_AnimationIndex];
        // m_Frame counts from the animation's start, so it is added to m_Start before the
        // comparison. With start 10 and end 14, frame 3 gives 13 and passes, while frame 4 gives
        // 14 and fails; the sprite is then left out of the pass instead of reading past its
        // animation.
        if (animation->m_Start + component->m_Frame >= animation->m_End)
            return false;
        *out_animation = animation;
        return true;
    }

    // Frames d, and the frame steps n of one playback (2d - 2 for ping-pong, at least 1).
    static void GetFrameSteps(const qvTextureSetQDF::TextureSetAnimation* animation, uint32_t* out_frames,
                              uint32_t* out_steps)
    {
        uint32_t frames = animation->m_End - animation->m_Start;
        uint32_t steps = frames;
        Playback playback = (Playback)animation->m_Playback;
        if (playback == PLAYBACK_ONCE_PINGPONG || playback == PLAYBACK_LOOP_PINGPONG)
        {
            // The way back leaves out both end frames, which would otherwise show twice in a row.
            // Four frames give 6 steps, 0 1 2 3 2 1, and then a loop starts again at 0. A single
            // frame gives 0 steps, which the next lines raise to 1 because callers divide by the
            // count and subtract 1 from it.
            steps = 2 * frames - 2;
            if (steps == 0)
                steps = 1;
        }
        *out_frames = frames;
        *out_steps = steps;
    }

    // Takes the pixel size of the current frame, so m_AnimationIndex and m_Frame must be set
    // before the call. The size is part of the world matrix, hence the raised g_TransformInputs
    // when it differs; an animation whose frames share one size does not cause matrices to be
    // rebuilt.
    static void UpdateSize(SpriteComponent* component, const TextureSetResource* texture_set)
    {
        float width = 0.0f;
        float height = 0.0f;
        GetTextureSetFrameSize(texture_set, component->m_AnimationIndex, component->m_Frame, &width, &height);
        qvVMath::Vector3 size(width, height, 1.0f);
        if (memcmp(&size, &component->m_Size, sizeof(size)) != 0)
            ++g_TransformInputs;
        component->m_Size = size;
    }

    // Turns m_Timer into a frame and, if the frame is another one than before, renews the size and
    // marks the vertices. While the timer moves within one frame nothing is marked, so a playing
    // sprite is written again only when its picture changes.
    static void UpdateSpriteFrame(SpriteComponent* component)
    {
        const TextureSetResource* texture_set = GetTextureSet(component);
        const qvTextureSetQDF::TextureSet* message = texture_set->m_TextureSet;
        // After a reload the index may lie beyond the new list; the sprite then keeps its frame,
        // and CreateVertexData leaves it out until a new play sets the index.
        if (component->m_AnimationIndex >= message->m_Animations.m_Count)
            return;
        const qvTextureSetQDF::TextureSetAnimation* animation = &message->m_Animations.m_Data[component->m_AnimationIndex];
        uint32_t frames = 0;
        uint32_t steps = 0;
        GetFrameSteps(animation, &frames, &steps);
        // The timer runs from 0 to 1 in every mode; backward playback is the same timer read from
        // the other end. With 4 frames, timer 0 gives t = 1 and after the clamp below frame 3, and
        // timer 1 gives t = 0 and frame 0.
        float t = component->m_Backward ? 1.0f - component->m_Timer : component->m_Timer;
        uint32_t frame = (uint32_t)((float)steps * t);
        // At t = 1 the product equals the number of steps, one past the last: 4 frames give 4,
        // which is brought back to 3. A finished once animation therefore stays on its last frame.
        if (frame > steps - 1)
            frame = steps - 1;
        // The return half of a ping-pong.
        if (frame >= frames)
            frame = 2 * frames - frame - 2;
        // PlaySpriteAnimation sets m_Frame to a value no real frame has, so a new play passes this
        // test even when it lands on the same frame number as the old one.
        if (frame != component->m_Frame)
        {
            component->m_Frame = frame;
            UpdateSize(component, texture_set);
            MarkVerticesChanged(component);
        }
    }

    static float Clamp01(float value)
    {
        return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    }

    // Starts an animation of the current texture set by id, from an offset and at a rate, and sets
    // the frame at once without waiting for the next update. Creation, messages, reload and the
    // "image" property come through here. It leaves m_Listener alone: the message handler replaces
    // the listener only after a successful play, so a restart by reload or a new image still
    // reports to the one who asked first.
    static bool PlaySpriteAnimation(SpriteComponent* component, qvHashId animation_id, float offset, float rate)
    {
        TextureSetResource* texture_set = GetTextureSet(component);
        uint32_t index = 0;
        // The id is looked up on every play, because an index belongs to one texture set and would
        // name something else after a change of image.
        if (!GetTextureSetAnimation(texture_set, animation_id, &index))
        {
            component->m_AnimationId = 0;
            component->m_Playing = 0;
            component->m_Frame = 0;
            qvLogError("Unable to play animation '%s' from texture '%s' since it could not be found.",
                       qvHashReverseSafe64(animation_id), qvHashReverseSafe64(texture_set->m_TexturePath));
            return false;
        }
        component->m_AnimationIndex = index;
        component->m_AnimationId = animation_id;
        const qvTextureSetQDF::TextureSetAnimation* animation = &texture_set->m_TextureSet->m_Animations.m_Data[index];
        uint32_t frames = 0;
        uint32_t steps = 0;
        GetFrameSteps(animation, &frames, &steps);
        // Playbacks per second: 30 fps over 10 steps gives 3, so a full run lasts a third of a
        // second. A ping-pong counts its way back too; 4 frames at 30 fps have 6 steps and give 5.
        component->m_InvDuration = (float)animation->m_Fps / (float)steps;

        Playback playback = (Playback)animation->m_Playback;
        component->m_PingPong =
            playback == PLAYBACK_ONCE_PINGPONG || playback == PLAYBACK_LOOP_PINGPONG;
        component->m_Backward =
            playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD;
        // With PLAYBACK_NONE the sprite shows the frame at the offset and stands still. It counts
        // as not playing, so it posts no animation_done and does not keep its world busy.
        component->m_Playing = playback != PLAYBACK_NONE;
        // Wakes the world: CompSpriteUpdate skips Animate while this counter is the one it last
        // saw. Raising it needlessly costs one pass over the sprites; forgetting it would leave a
        // new animation standing still.
        ++g_PlaybackStarts;

        // The offset is the elapsed fraction at which playback starts; a ping-pong's counts its
        // forward half only.
        float o = Clamp01(offset);
        // Backward playback turns the offset here and again below, so m_Timer ends up as the
        // elapsed fraction itself: offset 0.25 gives 0.75 and then 0.25. UpdateSpriteFrame does
        // the reversal when it reads the timer.
        if (component->m_Backward)
            o = 1.0f - o;
        component->m_PlaybackRate = rate > 0.0f ? rate : 0.0f;
        o = Clamp01(o);
        // One playback of a ping-pong covers both ways, so the forward half is timer 0 to 0.5: an
        // offset of 0.5 gives timer 0.25, halfway through the way up.
        if (component->m_PingPong)
            o *= 0.5f;
        if (component->m_Backward)
            o = 1.0f - o;
        component->m_Timer = o;

        component->m_FrameDirty = 1;
        // Recompute whatever frame the component showed before.
        component->m_Frame = 0xffffffff;
        UpdateSpriteFrame(component);
        component->m_FrameDirty = 0;
        MarkVerticesChanged(component);
        return true;
    }

    // Translates the timer into the position within the frames, from 0 at the first to 1 at the
    // last. A backward animation therefore starts at cursor 1 and falls towards 0.
    static float GetSpriteCursor(const SpriteComponent* component)
    {
        float cursor = component->m_Timer;
        if (component->m_Backward)
            cursor = 1.0f - cursor;
        if (component->m_PingPong)
        {
            // Folds the two halves of a ping-pong onto one range: timer 0.25 gives 0.5, and timer
            // 0.75 gives 1.5 and then also 0.5. The direction is lost, so writing the cursor back
            // puts the sprite in the forward half.
            cursor *= 2.0f;
            if (cursor > 1.0f)
                cursor = 2.0f - cursor;
        }
        return cursor;
    }

    // The reverse of GetSpriteCursor for values from 0 to 1; others are clamped. It only moves the
    // timer: the frame follows in the next Animate, so a frame read before that is still the old
    // one. It does not start a stopped animation.
    static void SetSpriteCursor(SpriteComponent* component, float value)
    {
        float a = Clamp01(value);
        if (component->m_PingPong)
            a *= 0.5f;
        component->m_Timer = component->m_Backward ? 1.0f - a : a;
        component->m_FrameDirty = 1;
        // A world whose sprites all stand still skips its update, so it has to be told that there
        // is a frame to compute.
        ++g_PlaybackStarts;
    }

    // The modes that end by themselves. Animate holds their timer at 1 instead of wrapping it, and
    // PostMessages reports their end.
    static bool IsOnceMode(Playback playback)
    {
        return playback == PLAYBACK_ONCE_FORWARD || playback == PLAYBACK_ONCE_BACKWARD ||
               playback == PLAYBACK_ONCE_PINGPONG;
    }

    // Read from the texture set each time, so a mode changed by a reload counts at once. An index
    // past the list gives PLAYBACK_NONE, which Animate wraps like a loop and PostMessages does not
    // treat as finished.
    static Playback GetPlayback(const SpriteComponent* component)
    {
        const qvTextureSetQDF::TextureSet* message = GetTextureSet(component)->m_TextureSet;
        if (component->m_AnimationIndex >= message->m_Animations.m_Count)
            return PLAYBACK_NONE;
        return (Playback)message->m_Animations.m_Data[component->m_AnimationIndex].m_Playback;
    }

    // Advances the timers of the playing sprites and recomputes the frames that are out of date.
    // It must run before PostMessages in the same update, which looks for timers this function has
    // stopped at 1. It also decides whether the next updates can be skipped.
    static void Animate(SpriteWorld* world, float dt)
    {
        QV_PROFILE_SCOPE("Sprite", "Animate");
        qvArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        bool busy = false;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpriteComponent* component = &components[i];
            // Read before the sprite is advanced and before the disabled ones are left out. A
            // sprite that finishes in this update therefore still counts as busy, and the world
            // goes idle one update later at the earliest. A disabled sprite that was playing also
            // keeps the world awake, which is why the "enable" message need not raise
            // g_PlaybackStarts.
            busy = busy || component->m_Playing || component->m_FrameDirty;
            if (!component->m_Enabled)
                continue;
            if (component->m_Playing && component->m_AddedToUpdate)
            {
                // The timer is a fraction of one playback, not seconds. With 10 steps at 30 fps
                // m_InvDuration is 3, so a step of 1/60 second at rate 1 adds 0.05, and twenty
                // such updates make one run.
                component->m_Timer += dt * component->m_InvDuration * component->m_PlaybackRate;
                if (component->m_Timer >= 1.0f)
                {
                    if (IsOnceMode(GetPlayback(component)))
                        component->m_Timer = 1.0f;
                    else
                        component->m_Timer -= floorf(component->m_Timer);
                }
                component->m_FrameDirty = 1;
            }
            if (component->m_FrameDirty)
            {
                component->m_FrameDirty = 0;
                UpdateSpriteFrame(component);
            }
        }
        world->m_Idle = !busy;
        // Recorded together with m_Idle. A play or cursor change after this point raises the
        // counter, the two no longer match, and the next update runs again.
        world->m_IdleAt = g_PlaybackStarts;
    }

    // An encoded animation_done: two varints and their tags.
    struct EncodedMessage
    {
        uint8_t  m_Data[32];
        uint32_t m_Size;
    };

    // The write callback of qvQDF::SaveMessage, which may hand over the message in several pieces;
    // each is appended after the one before. A piece that does not fit is refused whole, and the
    // caller then sends nothing. m_Size must be 0 before the first piece.
    static bool SaveToEncodedMessage(void* context, const void* data, uint32_t byte_count)
    {
        EncodedMessage* encoded = (EncodedMessage*)context;
        if (encoded->m_Size + byte_count > sizeof(encoded->m_Data))
            return false;
        memcpy(encoded->m_Data + encoded->m_Size, data, byte_count);
        encoded->m_Size += byte_count;
        return true;
    }

    // Ends the once animations whose timer has reached 1 and tells the listener of each. The loops
    // do not come this far, since Animate has wrapped their timers below 1. Setting the cursor of
    // a playing once animation to its end also finishes it, at the next update.
    static void PostMessages(SpriteWorld* world)
    {
        QV_PROFILE_SCOPE("Sprite", "PostMessages");
        qvArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpriteComponent* component = &components[i];
            if (!component->m_Enabled || !component->m_Playing || component->m_Timer < 1.0f ||
                !IsOnceMode(GetPlayback(component)))
                continue;
            // Cleared before anything can fail or be skipped, so that the end of one play is
            // handled a single time and the world can become idle.
            component->m_Playing = 0;
            // Nobody asked to be told.
            if (component->m_Listener.m_Fragment == 0)
                continue;

            qvGameObject::HInstance instance = component->m_Instance;
            qvGameObject::HCollection collection = qvGameObject::GetCollection(instance);
            qvMessage::URL sender;
            qvMessage::ResetURL(&sender);
            sender.m_Socket = qvGameObject::GetMessageSocket(collection);
            sender.m_Path = qvGameObject::GetIdentifier(instance);
            if (!qvMessage::IsSocketValid(sender.m_Socket) ||
                qvGameObject::GetComponentId(instance, component->m_ComponentIndex, &sender.m_Fragment) !=
                    qvGameObject::RESULT_OK)
            {
                qvLogError("Could not send animation_done from component. Has it been deleted?");
                return;
            }
            const qvMessage::URL& listener = component->m_Listener;
            if (qvGameObject::GetInstanceFromIdentifier(collection, listener.m_Path) == 0)
            {
                qvLogError("Could not send animation_done to instance: %s:%s#%s",
                           qvMessage::GetSocketName(listener.m_Socket),
                           qvHashReverseSafe64(listener.m_Path), qvHashReverseSafe64(listener.m_Fragment));
                return;
            }
            qvSpriteQDF::AnimationDone message;
            // Frames count from 0 inside the component and from 1 in the message: an animation
            // that stops on frame 3 reports tile 4.
            message.m_CurrentTile = component->m_Frame + 1;
            message.m_Id = component->m_AnimationId;
            // Script messages carry their payload encoded.
            EncodedMessage encoded;
            encoded.m_Size = 0;
            const qvQDF::Descriptor* descriptor = qvSpriteQDF::AnimationDone::m_QDFDescriptor;
            qvQDF::Result saved = qvQDF::SaveMessage(&message, descriptor, &encoded, SaveToEncodedMessage);
            // Copied before the reset, because listener is a reference to m_Listener itself and
            // would be empty after the next line. The reset keeps a later play from treating this
            // listener as one still waiting and posting a release for its callback.
            qvMessage::URL receiver = listener;
            qvMessage::ResetURL(&component->m_Listener);
            // Starts as an error so that a message that could not be encoded, and is therefore not
            // posted, reaches the same log line as one that could not be delivered.
            qvGameObject::Result result = qvGameObject::RESULT_UNKNOWN_ERROR;
            // The callback runs once: the receiver releases its reference after the call.
            uint32_t callback = component->m_CallbackRef;
            component->m_CallbackRef = 0;
            if (saved == qvQDF::RESULT_OK)
                result = qvGameObject::PostScriptMessage(descriptor, encoded.m_Data, encoded.m_Size, &sender, &receiver,
                                                         callback, true);
            if (result != qvGameObject::RESULT_OK)
                qvLogError("Could not send animation_done to listener. Has it been deleted?");
        }
    }

    // World and lifecycle ---------------------------------------------------------------------

    static qvGameObject::Result CompSpriteNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        SpriteContext* context = (SpriteContext*)params->m_Context;
        // The buffers stay null here and m_ReallocBuffers is set, so they are made by the first
        // render that has sprites. By then the sprites have chosen between quad and geometry mode,
        // which saves making them twice.
        SpriteWorld* world = new SpriteWorld();
        world->m_Components.SetCapacity(GetWorldCapacity(context->m_MaxSpriteCount, params));
        world->m_RenderObjectsInUse = 0;
        world->m_VertexDeclaration = NewWorldVertexDeclaration(qvRender::GetGraphicsContext(context->m_RenderContext));
        world->m_VertexBuffer = 0;
        world->m_VertexData = world->m_VertexWrite = world->m_VertexEnd = 0;
        world->m_IndexBuffer = 0;
        world->m_IndexData = world->m_IndexWrite = world->m_IndexEnd = 0;
        world->m_Is16BitIndex = 1;
        world->m_UseGeometries = 0;
        world->m_ReallocBuffers = 1;
        world->m_TransformsBuilt = 0;
        world->m_Idle = 0;
        world->m_IdleAt = 0;
        world->m_TransformGeneration = 0;
        world->m_TransformInputs = 0;
        world->m_WritePosition = 0;
        world->m_TextureSetGeneration = GetTextureSetGeneration();
        world->m_DirtyVertexBegin = world->m_DirtyVertexEnd = 0;
        world->m_DirtyIndexBegin = world->m_DirtyIndexEnd = 0;
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    // The render objects were allocated one by one in RenderBatch and are deleted the same way.
    // The buffers are null in a world that has not rendered a sprite, hence the checks; free
    // accepts null for the two arrays.
    static qvGameObject::Result CompSpriteDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        for (uint32_t i = 0; i < world->m_RenderObjects.Size(); ++i)
            delete world->m_RenderObjects[i];
        if (world->m_VertexDeclaration)
            qvGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        if (world->m_VertexBuffer)
            qvGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        if (world->m_IndexBuffer)
            qvGraphics::DeleteIndexBuffer(world->m_IndexBuffer);
        free(world->m_VertexData);
        free(world->m_IndexData);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // A sprite whose texture set draws from geometries turns its world to geometry mode for good.
    static void ApplyGeometryMode(SpriteWorld* world, const TextureSetResource* texture_set)
    {
        bool use_geometries = (texture_set->m_TextureSet->m_UseGeometries & 1) != 0;
        // New buffers are asked for on the change only, so more geometry sprites in the same world
        // do not cause further allocations. The allocation itself waits for the next
        // CompSpriteRender.
        if (!world->m_UseGeometries && use_geometries)
            world->m_ReallocBuffers = 1;
        if (use_geometries)
            world->m_UseGeometries = 1;
    }

    // Takes a slot from the pool and starts the default animation. The resource has to be in place
    // before PlaySpriteAnimation, which reads the texture set through it, and the listener is
    // empty, so the end of the default animation is reported to nobody. If that animation does not
    // exist the sprite is still created, not playing, and the error is only logged.
    static qvGameObject::Result CompSpriteCreate(const qvGameObject::ComponentCreateParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        if (world->m_Components.Full())
        {
            qvLogError("Sprite could not be created since the sprite buffer is full (%d).",
                       (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        uint32_t index = world->m_Components.Alloc();
        SpriteComponent* component = &world->m_Components.Get(index);
        memset((void*)component, 0, sizeof(*component));
        component->m_Instance = params->m_Instance;
        component->m_Position = params->m_Position;
        component->m_Rotation = params->m_Rotation;
        component->m_Resource = (SpriteResource*)params->m_Resource;
        component->m_ComponentIndex = params->m_ComponentIndex;
        qvMessage::ResetURL(&component->m_Listener);
        component->m_Enabled = 1;
        component->m_ReHash = 1;
        component->m_Scale = qvVMath::Vector3(1.0f, 1.0f, 1.0f);
        component->m_World = qvVMath::Matrix4();
        // The slot's matrix is not built yet. Without this a world whose objects have not moved
        // would return early from UpdateTransforms and leave the new sprite at the identity.
        ++g_TransformInputs;
        MarkVerticesChanged(component);
        PlaySpriteAnimation(component, component->m_Resource->m_DefaultAnimation, 0.0f, 1.0f);
        ApplyGeometryMode(world, GetTextureSet(component));
        *params->m_UserData = index;
        return qvGameObject::RESULT_OK;
    }

    // Gives back what the component itself holds: the two overrides through the factory that
    // loaded them, and the constants. What came from m_Resource is not released here, since the
    // component uses it without a reference of its own.
    static qvGameObject::Result CompSpriteDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        uint32_t index = (uint32_t)*params->m_UserData;
        SpriteComponent* component = &world->m_Components.Get(index);
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        if (component->m_MaterialOverride)
            qvResource::Release(factory, component->m_MaterialOverride);
        if (component->m_TextureSetOverride)
            qvResource::Release(factory, component->m_TextureSetOverride);
        if (component->m_RenderConstants)
            DestroyRenderConstants(component->m_RenderConstants);
        // Comes last, as the fields above are read through the slot that is given back here.
        world->m_Components.Free(index, true);
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompSpriteAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        GetComponent((SpriteWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // One step of flipbook time followed by the finished messages. Matrices and vertices are not
    // touched here; they follow in CompSpriteRender and the render list dispatch, so several
    // changes in one frame cost one rebuild.
    static qvGameObject::Result CompSpriteUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                 qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        // Idle sprites neither advance nor finish.
        if (world->m_Idle && world->m_IdleAt == g_PlaybackStarts)
            return qvGameObject::RESULT_OK;
        Animate(world, params->m_UpdateContext->m_DT);
        PostMessages(world);
        return qvGameObject::RESULT_OK;
    }

    // Rendering -------------------------------------------------------------------------------

    static void UpdateTransforms(SpriteWorld* world, qvGameObject::HCollection collection, bool subpixels)
    {
        // Must run before the render list entries are filled, because they take their sort
        // position from the fourth column of m_World.
        QV_PROFILE_SCOPE("Sprite", "UpdateTransforms");
        // The matrices follow from the objects' world matrices and the sprites' own scale, size
        // and place alone: while none of them changed they are as they would be made.
        uint32_t generation = qvGameObject::GetTransformGeneration(collection);
        if (world->m_TransformsBuilt && world->m_TransformGeneration == generation &&
            world->m_TransformInputs == g_TransformInputs)
            return;
        world->m_TransformsBuilt = 1;
        world->m_TransformGeneration = generation;
        world->m_TransformInputs = g_TransformInputs;
        qvArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpriteComponent* component = &components[i];
            const qvVMath::Matrix4& parent = qvGameObject::GetWorldMatrix(component->m_Instance);
            // A sprite at its object's origin, unturned (as most are), has the object's matrix:
            // the product with the identity would only give it back.
            qvVMath::Matrix4 world_matrix = parent;
            // The short way and the long way give the same matrix, so this test affects speed
            // alone.
            if (!IsIdentityPlacement(component))
            {
                qvVMath::Matrix4 local =
                    qvVMath::Matrix4FromQuat(component->m_Rotation, qvVMath::Vector3(component->m_Position));
                // The object's setting decides whether its scale also acts along z on the sprite's
                // own offset; both ways include the object's rotation and translation.
                world_matrix = qvGameObject::GetScaleAlongZ(component->m_Instance) ? parent * local
                                                                                  : qvTransform::MulNoScaleZ(parent, local);
            }
            // Applied to the columns after the product, so size and scale act along the sprite's
            // own axes whatever its rotation. A frame 64 wide at scale 2 on an unscaled object
            // makes the column 128 long, and the unit quad of WriteQuad becomes 128 wide.
            world_matrix.col[0] *= component->m_Scale.x * component->m_Size.x;
            world_matrix.col[1] *= component->m_Scale.y * component->m_Size.y;
            if (!subpixels)
            {
                // Without subpixels the position loses its fraction towards zero: 10.7 becomes 10
                // and -10.7 becomes -10. z keeps its fraction, as it orders the sprites and does
                // not place them on the pixel grid.
                world_matrix.col[3].x = truncf(world_matrix.col[3].x);
                world_matrix.col[3].y = truncf(world_matrix.col[3].y);
            }
            // A bytewise comparison: two matrices that differ in any bit count as changed, which
            // at worst writes one sprite again.
            if (memcmp(&world_matrix, &component->m_World, sizeof(world_matrix)) != 0)
            {
                component->m_World = world_matrix;
                MarkVerticesChanged(component);
            }
        }
    }

    // Replaces both arrays and both buffers with ones that fit max_sprites in the current mode. It
    // runs at the first render with sprites and when the world turns to geometry mode. The records
    // in m_Written describe the old arrays and have to be dropped with them, or sprites would be
    // skipped whose vertices the new arrays do not hold.
    static void AllocateSpriteBuffers(SpriteWorld* world, qvRender::HRenderContext render_context, uint32_t max_sprites,
                                      uint32_t vertices_per_sprite, uint32_t indices_per_sprite)
    {
        qvGraphics::HContext graphics_context = qvRender::GetGraphicsContext(render_context);
        // Widened before the multiplication so that the count itself cannot overflow 32 bits.
        uint64_t vertex_count = (uint64_t)max_sprites * vertices_per_sprite;
        // The store for every vertex the world can write, made once: uploads write into it, and
        // the driver never has to take new memory for them.
        if (world->m_VertexBuffer)
            qvGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        world->m_VertexBuffer = qvGraphics::NewVertexBuffer(graphics_context, (uint32_t)(sizeof(WorldVertex) * vertex_count),
                                                           0, qvGraphics::BUFFER_USAGE_STATIC_DRAW);

        free(world->m_VertexData);
        // At least one element is asked for, so that a maximum count of 0 does not depend on what
        // malloc does with a size of 0. The contents are undefined until a sprite is written,
        // which is fine because uploads cover written ranges.
        world->m_VertexData = (WorldVertex*)malloc(sizeof(WorldVertex) * (vertex_count ? vertex_count : 1));
        world->m_VertexWrite = world->m_VertexData;
        world->m_VertexEnd = world->m_VertexData + vertex_count;

        // The highest index is one less than the vertex count, so 65536 vertices still fit in 16
        // bits. In quad mode that is 16384 sprites; one more switches the world to 32-bit indices.
        world->m_Is16BitIndex = vertex_count <= 65536;
        uint32_t index_size = world->m_Is16BitIndex ? 2 : 4;
        uint64_t index_count = (uint64_t)max_sprites * indices_per_sprite;
        free(world->m_IndexData);
        // Zeroed: in geometry mode the buffer is made from it before any index is written.
        world->m_IndexData = (uint8_t*)calloc(index_count ? index_count : 1, index_size);
        world->m_IndexWrite = world->m_IndexData;
        world->m_IndexEnd = world->m_IndexData + index_size * index_count;
        // The pattern does not depend on which sprites are drawn, since the quad at position n
        // always starts at vertex 4n. Position 2, for example, gets 8 9 10 10 11 8. Geometries
        // vary in length, so their indices have to be written in the pass.
        if (!world->m_UseGeometries)
        {
            for (uint32_t sprite = 0; sprite < max_sprites; ++sprite)
            {
                for (uint32_t k = 0; k < QUAD_INDICES; ++k)
                {
                    uint32_t value = sprite * QUAD_VERTICES + QUAD_PATTERN[k];
                    uint32_t slot = sprite * QUAD_INDICES + k;
                    if (world->m_Is16BitIndex)
                        ((uint16_t*)world->m_IndexData)[slot] = (uint16_t)value;
                    else
                        ((uint32_t*)world->m_IndexData)[slot] = value;
                }
            }
        }
        if (world->m_IndexBuffer)
            qvGraphics::DeleteIndexBuffer(world->m_IndexBuffer);
        // Made after the pattern has been filled in, as the buffer takes its contents from the
        // array at this moment and quad mode does not upload indices later.
        world->m_IndexBuffer = qvGraphics::NewIndexBuffer(graphics_context, (uint32_t)(index_size * index_count),
                                                          world->m_IndexData, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
        world->m_ReallocBuffers = 0;
        // Nothing is written yet.
        world->m_Written.SetCapacity(max_sprites);
        // Empty but with room for max_sprites records, so CreateVertexData can add them during a
        // pass without an allocation.
        world->m_Written.SetSize(0);
        world->m_DirtyVertexBegin = world->m_DirtyVertexEnd = 0;
        world->m_DirtyIndexBegin = world->m_DirtyIndexEnd = 0;
    }

    // Widens one half-open range to take in another. Two writes far apart give one range that also
    // covers what lies between: 0 to 4 and 40 to 44 become 0 to 44. Uploading the part between is
    // harmless, as the CPU array holds the same contents as the buffer there, and one upload
    // replaces several. An empty range is replaced, so its old begin does not count.
    static void ExtendDirty(uint32_t* begin, uint32_t* end, uint32_t from, uint32_t to)
    {
        if (*begin >= *end)
        {
            *begin = from;
            *end = to;
            return;
        }
        if (from < *begin)
            *begin = from;
        if (to > *end)
            *end = to;
    }

    // Appends one index in the world's index size. The narrowing to 16 bits loses nothing, because
    // that size is chosen only when every vertex number of the array fits in it.
    static void WriteIndex(SpriteWorld* world, uint32_t value)
    {
        if (world->m_Is16BitIndex)
        {
            *(uint16_t*)world->m_IndexWrite = (uint16_t)value;
            world->m_IndexWrite += 2;
        }
        else
        {
            *(uint32_t*)world->m_IndexWrite = value;
            world->m_IndexWrite += 4;
        }
    }

    // Transforms a unit quad around the origin with m_World, which already holds size and scale: a
    // sprite 64 wide at x = 100 gets its corners at 68 and 132. coords holds four u, v pairs, so
    // pair 3 starts at element 6. flip_group is 0 to 3 and selects which pair each corner takes;
    // the positions stay put, so the winding does not change with a flip.
    static void WriteQuad(SpriteWorld* world, const SpriteComponent* component, const float* coords, uint32_t flip_group,
                          bool write_indices)
    {
        static const float CORNERS[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
        uint32_t first = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
        const qvVMath::Matrix4& m = component->m_World;
        WorldVertex* v = world->m_VertexWrite;
        for (uint32_t k = 0; k < QUAD_VERTICES; ++k)
        {
            qvVMath::Vector4 p = m * qvVMath::Point3(CORNERS[k][0], CORNERS[k][1], 0.0f);
            uint32_t pair = FLIP_PAIRS[flip_group][QUAD_CORNER_SLOT[k]];
            v[k].x = p.x;
            v[k].y = p.y;
            v[k].z = p.z;
            v[k].u = coords[2 * pair];
            v[k].v = coords[2 * pair + 1];
        }
        world->m_VertexWrite += QUAD_VERTICES;
        if (write_indices)
        {
            for (uint32_t k = 0; k < QUAD_INDICES; ++k)
                WriteIndex(world, first + QUAD_PATTERN[k]);
        }
        else
        {
            // The indices for this quad are in the buffer already. The pointer still has to move,
            // since RenderBatch derives the draw range from it.
            world->m_IndexWrite += QUAD_INDICES * (world->m_Is16BitIndex ? 2 : 4);
        }
    }

    // Writes a frame's own mesh in place of a quad. Points and texture coordinates are lists of x,
    // y and u, v, hence the halved count and the doubled subscripts. Unlike WriteQuad it flips by
    // negating the positions and leaves the texture coordinates with their points.
    static void WriteGeometry(SpriteWorld* world, const SpriteComponent* component,
                              const qvTextureSetQDF::SpriteGeometry* geometry, bool flip_h, bool flip_v)
    {
        uint32_t first = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
        uint32_t vertex_count = geometry->m_Vertices.m_Count / 2;
        const float* points = geometry->m_Vertices.m_Data;
        const float* uvs = geometry->m_Uvs.m_Data;
        float sx = flip_h ? -1.0f : 1.0f;
        float sy = flip_v ? -1.0f : 1.0f;
        // One flip mirrors the winding: the vertices go in reverse to keep it.
        bool reverse = flip_h != flip_v;
        const qvVMath::Matrix4& m = component->m_World;
        WorldVertex* v = world->m_VertexWrite;
        for (uint32_t i = 0; i < vertex_count; ++i)
        {
            // Position and texture coordinate are both read through source, so a vertex keeps its
            // own coordinate when the order is reversed. With 4 vertices, output 0 takes source 3
            // and output 3 takes source 0.
            uint32_t source = reverse ? vertex_count - 1 - i : i;
            qvVMath::Vector4 p = m * qvVMath::Point3(sx * points[2 * source], sy * points[2 * source + 1], 0.0f);
            v[i].x = p.x;
            v[i].y = p.y;
            v[i].z = p.z;
            v[i].u = uvs[2 * source];
            v[i].v = uvs[2 * source + 1];
        }
        world->m_VertexWrite += vertex_count;
        // The geometry's indices count from its own first vertex; adding first moves them to where
        // this sprite starts in the shared array.
        for (uint32_t i = 0; i < geometry->m_Indices.m_Count; ++i)
            WriteIndex(world, first + geometry->m_Indices.m_Data[i]);
    }

    // Places the vertices of one batch, in sorted order, behind those of the batches before it. A
    // sprite met in the same state at the same place is stepped over, others are written and their
    // range noted for the upload at END. Both write pointers have to move by the sprite's full
    // size in either case, as the following places and the batch's draw range depend on them.
    static void CreateVertexData(SpriteWorld* world, const qvRender::RenderListEntry* buf, const uint32_t* begin,
                                 const uint32_t* end)
    {
        QV_PROFILE_SCOPE("Sprite", "CreateVertexData");
        uint32_t index_size = world->m_Is16BitIndex ? 2 : 4;
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const SpriteComponent* component = (const SpriteComponent*)buf[*i].m_UserData;
            // A quad written before in this state at this place: nothing to look up or write.
            if (!world->m_UseGeometries && world->m_WritePosition < world->m_Written.Size())
            {
                const WrittenSprite& written = world->m_Written[world->m_WritePosition];
                if (written.m_Version == component->m_VertexVersion &&
                    written.m_FirstVertex == (uint32_t)(world->m_VertexWrite - world->m_VertexData))
                {
                    ++world->m_WritePosition;
                    world->m_VertexWrite += QUAD_VERTICES;
                    world->m_IndexWrite += QUAD_INDICES * index_size;
                    continue;
                }
            }
            const TextureSetResource* texture_set = GetTextureSet(component);
            const qvTextureSetQDF::TextureSetAnimation* animation = 0;
            // The sprite is left out without using a position or any room. The batch can end up
            // shorter than the render list's run, and RenderBatch counts indices instead of
            // sprites for that reason.
            if (!GetCurrentAnimation(component, texture_set, &animation))
                continue;
            uint32_t frame = animation->m_Start + component->m_Frame;
            const qvTextureSetQDF::TextureSet* message = texture_set->m_TextureSet;
            const qvTextureSetQDF::SpriteGeometry* geometry = 0;
            uint32_t vertex_count = QUAD_VERTICES;
            uint32_t index_count = QUAD_INDICES;
            if (world->m_UseGeometries && message->m_UseGeometries != 0)
            {
                // The frame leads to its geometry through m_FrameIndices, so frames may share one.
                // A texture set without geometries keeps the quad counts set above, even in a
                // geometry world.
                geometry = &message->m_Geometries.m_Data[message->m_FrameIndices.m_Data[frame]];
                vertex_count = geometry->m_Vertices.m_Count / 2;
                index_count = geometry->m_Indices.m_Count;
            }
            uint32_t first_vertex = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
            uint32_t first_index = (uint32_t)(world->m_IndexWrite - world->m_IndexData);
            // The same sprite in the same state at the same place: its vertices are there already.
            uint32_t position = world->m_WritePosition++;
            if (position < world->m_Written.Size())
            {
                const WrittenSprite& written = world->m_Written[position];
                if (written.m_Version == component->m_VertexVersion && written.m_FirstVertex == first_vertex &&
                    written.m_FirstIndexByte == first_index)
                {
                    world->m_VertexWrite += vertex_count;
                    world->m_IndexWrite += index_count * index_size;
                    continue;
                }
            }
            // Two flips cancel out: a sprite flipped by message while it plays an animation that
            // is flipped itself is drawn unflipped. The comparison with 0 brings the animation's
            // value to 0 or 1, like the bit field, before the two are compared.
            bool flip_h = component->m_FlipHorizontal != (animation->m_FlipHorizontal != 0);
            bool flip_v = component->m_FlipVertical != (animation->m_FlipVertical != 0);
            // Load-time checks keep both modes within the reserved room.
            QV_ASSERT(world->m_VertexWrite + MAX_GEOMETRY_VERTICES <= world->m_VertexEnd ||
                      (!world->m_UseGeometries && world->m_VertexWrite + QUAD_VERTICES <= world->m_VertexEnd));
            if (geometry)
            {
                WriteGeometry(world, component, geometry, flip_h, flip_v);
            }
            else
            {
                uint32_t flip_group = (flip_h ? 1 : 0) + (flip_v ? 2 : 0);
                // A geometry world has no index pattern in its buffer, so a quad drawn there must
                // write its indices itself.
                WriteQuad(world, component, GetTextureSetFrameCoords(texture_set, frame), flip_group,
                          world->m_UseGeometries != 0);
            }
            WrittenSprite written = {component->m_VertexVersion, first_vertex, first_index};
            // Positions are taken in order, so a record is either replaced or added at the end. If
            // the list were full the sprite would still be drawn, and merely be written again in
            // the next pass.
            if (position < world->m_Written.Size())
                world->m_Written[position] = written;
            else if (!world->m_Written.Full())
                world->m_Written.Push(written);
            ExtendDirty(&world->m_DirtyVertexBegin, &world->m_DirtyVertexEnd, first_vertex,
                        (uint32_t)(world->m_VertexWrite - world->m_VertexData));
            if (world->m_UseGeometries)
                ExtendDirty(&world->m_DirtyIndexBegin, &world->m_DirtyIndexEnd, first_index,
                            (uint32_t)(world->m_IndexWrite - world->m_IndexData));
        }
    }

    // An unknown blend mode is logged and draws as alpha.
    static void SetBlendFactors(qvRender::RenderObject* render_object, uint32_t blend_mode)
    {
        if (!GetBlendFactors(blend_mode, true, &render_object->m_SourceBlendFactor,
                             &render_object->m_DestinationBlendFactor))
            qvLogError("Unknown blend mode: %d\n", (int)blend_mode);
        render_object->m_SetBlendFactors = 1;
    }

    // Makes one render object for a run of entries with equal batch keys. Material, texture,
    // constants and blend mode are taken from the first sprite and hold for the whole run, so
    // whatever is read from first here must also be part of ComputeBatchKey.
    static void RenderBatch(SpriteWorld* world, qvRender::HRenderContext render_context,
                            const qvRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end)
    {
        QV_PROFILE_SCOPE("Sprite", "RenderBatch");
        const SpriteComponent* first = (const SpriteComponent*)buf[*begin].m_UserData;
        QV_ASSERT(first->m_Enabled);
        if (world->m_RenderObjectsInUse == world->m_RenderObjects.Size())
        {
            // The array holds pointers, so growing it does not move render objects whose addresses
            // were already passed to AddToRender in this pass.
            world->m_RenderObjects.OffsetCapacity(1);
            world->m_RenderObjects.Push(new qvRender::RenderObject());
        }
        qvRender::RenderObject* render_object = world->m_RenderObjects[world->m_RenderObjectsInUse++];
        // Remembered before the vertices are made, because CreateVertexData moves m_IndexWrite to
        // the end of the batch.
        uint8_t* index_start = world->m_IndexWrite;
        CreateVertexData(world, buf, begin, end);

        uint32_t index_size = world->m_Is16BitIndex ? 2 : 4;
        // Render objects are used again in later passes, so constants and textures of an earlier
        // batch have to go before this one's are set.
        render_object->Init();
        render_object->m_VertexDeclaration = world->m_VertexDeclaration;
        render_object->m_VertexBuffer = world->m_VertexBuffer;
        render_object->m_IndexBuffer = world->m_IndexBuffer;
        render_object->m_Material = GetMaterial(first);
        render_object->m_Textures[0] = GetTextureSet(first)->m_Texture;
        render_object->m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
        render_object->m_IndexType = world->m_Is16BitIndex ? qvGraphics::TYPE_UNSIGNED_SHORT : qvGraphics::TYPE_UNSIGNED_INT;
        // For an indexed draw the start is a byte offset into the index buffer and the count is a
        // number of indices. A batch of two quads behind three others, with 16-bit indices, starts
        // at 3 x 6 x 2 = 36 and counts 12.
        render_object->m_VertexStart = (uint32_t)(index_start - world->m_IndexData);
        render_object->m_VertexCount = (uint32_t)(world->m_IndexWrite - index_start) / index_size;
        if (first->m_RenderConstants)
            FillRenderObjectConstants(render_object, first->m_RenderConstants);
        SetBlendFactors(render_object, first->m_Resource->m_Desc->m_BlendMode);
        qvRender::AddToRender(render_context, render_object);
    }

    // Called by the render list with a BEGIN, then one BATCH for each run, then an END. The
    // batches add render objects that refer to the shared buffers, and the buffers receive the new
    // vertices at END, after the last batch has written its part.
    static void RenderListDispatch(qvRender::RenderListDispatchParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case qvRender::RENDER_LIST_OPERATION_BEGIN:
            world->m_VertexWrite = world->m_VertexData;
            world->m_IndexWrite = world->m_IndexData;
            world->m_RenderObjectsInUse = 0;
            world->m_WritePosition = 0;
            // A texture set replaced in place may have moved every frame's coordinates.
            if (world->m_TextureSetGeneration != GetTextureSetGeneration())
            {
                world->m_TextureSetGeneration = GetTextureSetGeneration();
                // The sprites' versions do not cover the contents of a texture set, so without
                // this a still sprite would keep the coordinates of the old one. Clearing the list
                // makes this pass write every sprite it places again.
                world->m_Written.SetSize(0);
            }
            break;
        case qvRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case qvRender::RENDER_LIST_OPERATION_END:
        {
            // Only what this pass wrote anew, into the stores made with the buffers.
            if (world->m_DirtyVertexBegin < world->m_DirtyVertexEnd)
            {
                // The vertex range is kept in vertices and turned into bytes here; the index range
                // further down is in bytes from the start.
                uint32_t offset = world->m_DirtyVertexBegin * (uint32_t)sizeof(WorldVertex);
                uint32_t vertex_bytes = (world->m_DirtyVertexEnd - world->m_DirtyVertexBegin) * (uint32_t)sizeof(WorldVertex);
                qvGraphics::SetVertexBufferSubData(world->m_VertexBuffer, offset, vertex_bytes,
                                                   world->m_VertexData + world->m_DirtyVertexBegin);
                QV_PROFILE_COUNTER("SpriteVertexBuffer", vertex_bytes);
            }
            if (world->m_DirtyIndexBegin < world->m_DirtyIndexEnd)
            {
                uint32_t index_bytes = world->m_DirtyIndexEnd - world->m_DirtyIndexBegin;
                qvGraphics::SetIndexBufferSubData(world->m_IndexBuffer, world->m_DirtyIndexBegin, index_bytes,
                                                  world->m_IndexData + world->m_DirtyIndexBegin);
                QV_PROFILE_COUNTER("SpriteIndexBuffer", index_bytes);
            }
            // Both ranges start empty for the next pass. Left as they are, they would be uploaded
            // again with it.
            world->m_DirtyVertexBegin = world->m_DirtyVertexEnd = 0;
            world->m_DirtyIndexBegin = world->m_DirtyIndexEnd = 0;
            break;
        }
        default:
            QV_ASSERT(params.m_Operation == qvRender::RENDER_LIST_OPERATION_BATCH);
            break;
        }
    }

    // Hashes what must be equal for two sprites to share a draw call. The material and texture set
    // go in by address, so equal contents loaded as separate resources do not batch. The blend
    // mode is copied to a fixed 32-bit value first, so that the hash runs over a known number of
    // bytes.
    static uint32_t ComputeBatchKey(SpriteComponent* component)
    {
        qvHashState32 state;
        qvHashInit32(&state, false);
        qvRender::HMaterial material = GetMaterial(component);
        TextureSetResource* texture_set = GetTextureSet(component);
        uint32_t blend_mode = (uint32_t)component->m_Resource->m_Desc->m_BlendMode;
        qvHashUpdateBuffer32(&state, &material, sizeof(material));
        qvHashUpdateBuffer32(&state, &texture_set, sizeof(texture_set));
        qvHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        if (component->m_RenderConstants)
            HashRenderConstants(component->m_RenderConstants, &state);
        return qvHashFinal32(&state);
    }

    // Brings the matrices up to date, makes the buffers if needed and submits one entry for each
    // visible sprite. No vertices are written here; that happens when the render list calls
    // RenderListDispatch with the entries sorted.
    static qvGameObject::Result CompSpriteRender(const qvGameObject::ComponentsRenderParams* params)
    {
        SpriteContext* context = (SpriteContext*)params->m_Context;
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        UpdateTransforms(world, params->m_Collection, context->m_Subpixels != 0);
        qvArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        if (components.Empty())
            return qvGameObject::RESULT_OK;
        qvRender::HRenderContext render_context = context->m_RenderContext;
        // Done here and not when the mode changes, so the buffers are made at most once for a
        // frame, however many sprites asked for it.
        if (world->m_ReallocBuffers)
        {
            if (world->m_UseGeometries)
                AllocateSpriteBuffers(world, render_context, context->m_MaxSpriteCount, MAX_GEOMETRY_VERTICES,
                                      MAX_GEOMETRY_INDICES);
            else
                AllocateSpriteBuffers(world, render_context, context->m_MaxSpriteCount, QUAD_VERTICES, QUAD_INDICES);
        }

        // Room for the whole pool, though disabled sprites are left out. write ends one past the
        // last entry filled, and the submit takes that as the end.
        qvRender::RenderListEntry* entries = qvRender::RenderListAlloc(render_context, components.Size());
        uint8_t dispatch = qvRender::RenderListMakeDispatch(render_context, RenderListDispatch, world);
        qvRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpriteComponent* component = &components[i];
            if (!component->m_Enabled || !component->m_AddedToUpdate)
                continue;
            // Two ways for the key to grow old: the flag, set when material, texture set or
            // constants are changed through this component, and a constant object that reports an
            // update of its own.
            if (component->m_ReHash ||
                (component->m_RenderConstants && AreRenderConstantsUpdated(component->m_RenderConstants)))
            {
                component->m_BatchKey = ComputeBatchKey(component);
                component->m_ReHash = 0;
            }
            const qvVMath::Vector4& translation = component->m_World.col[3];
            // The sprite's world position, for sorting. It comes from the matrix UpdateTransforms
            // has just brought up to date.
            write->m_WorldPosition = qvVMath::Point3(translation.x, translation.y, translation.z);
            write->m_Order = 0;
            // The component's address, which RenderBatch and CreateVertexData turn back into a
            // sprite at dispatch. The pool's slots must stay where they are between this submit
            // and the draw.
            write->m_UserData = (uint64_t)(uintptr_t)component;
            write->m_BatchKey = component->m_BatchKey;
            write->m_TagListKey = qvRender::GetMaterialTagListKey(GetMaterial(component));
            write->m_Dispatch = dispatch;
            write->m_MinorOrder = 0;
            write->m_MajorOrder = qvRender::RENDER_LIST_MAJOR_ORDER_WORLD;
            ++write;
        }
        qvRender::RenderListSubmit(render_context, entries, write);
        return qvGameObject::RESULT_OK;
    }

    // Messages, reload and properties ----------------------------------------------------------

    static bool CompSpriteGetConstantCallback(void* user_data, qvHashId name_hash, qvRender::HConstant* out_constant)
    {
        SpriteComponent* component = (SpriteComponent*)user_data;
        // A sprite without constants of its own answers that it has no override, so creating the
        // constant object is left to the setter.
        if (!component->m_RenderConstants)
            return false;
        return GetRenderConstant(component->m_RenderConstants, name_hash, out_constant);
    }

    static void CompSpriteSetConstantCallback(void* user_data, qvHashId name_hash, int32_t value_index,
                                              const uint32_t* element_index, const qvGameObject::PropertyVar& var)
    {
        SpriteComponent* component = (SpriteComponent*)user_data;
        // Created with the first override, so the many sprites that set no constants carry just a
        // null pointer.
        if (!component->m_RenderConstants)
            component->m_RenderConstants = CreateRenderConstants();
        SetRenderConstant(component->m_RenderConstants, GetMaterial(component), name_hash, (uint32_t)value_index,
                          element_index, var);
        // The constants are part of the batch key: a sprite with its own tint, for instance, must
        // leave the batch of those without.
        component->m_ReHash = 1;
    }

    // Applies a message to the sprite at once, except that frames and matrices follow in the next
    // update and render. Messages with an unknown id are passed over and also return OK.
    static qvGameObject::Result CompSpriteOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        SpriteComponent* component = GetComponent((SpriteWorld*)params->m_World, params->m_UserData);
        const qvMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE)
        {
            component->m_Enabled = 1;
            return qvGameObject::RESULT_OK;
        }
        if (message->m_Id == MESSAGE_DISABLE)
        {
            component->m_Enabled = 0;
            return qvGameObject::RESULT_OK;
        }
        const void* data = message->m_Data;
        if (IsMessage(message, qvSpriteQDF::PlayAnimation::m_QDFDescriptor))
        {
            const qvSpriteQDF::PlayAnimation* play = (const qvSpriteQDF::PlayAnimation*)data;
            // A callback that can no longer be called (replaced, or its play refused) is released.
            qvGameObject::HRegister regist = qvGameObject::GetRegister(component->m_Instance);
            if (PlaySpriteAnimation(component, play->m_Id, play->m_Offset, play->m_PlaybackRate))
            {
                if (component->m_Listener.m_Fragment != 0)
                    qvGameObject::PostReleaseFunction(regist, &component->m_Listener, component->m_CallbackRef);
                // Taken over only after the play was accepted and the earlier listener's callback
                // was handed back, as one sprite remembers one listener.
                component->m_Listener = message->m_Sender;
                component->m_CallbackRef = (uint32_t)message->m_UserData2;
            }
            else
            {
                qvGameObject::PostReleaseFunction(regist, &message->m_Sender, (uint32_t)message->m_UserData2);
            }
        }
        else if (IsMessage(message, qvSpriteQDF::SetFlipHorizontal::m_QDFDescriptor))
        {
            component->m_FlipHorizontal = ((const qvSpriteQDF::SetFlipHorizontal*)data)->m_Flip != 0;
            // The flip is worked into the texture coordinates or the positions, neither of which
            // shows in the matrix, so the vertices have to be marked here.
            MarkVerticesChanged(component);
        }
        else if (IsMessage(message, qvSpriteQDF::SetFlipVertical::m_QDFDescriptor))
        {
            component->m_FlipVertical = ((const qvSpriteQDF::SetFlipVertical*)data)->m_Flip != 0;
            MarkVerticesChanged(component);
        }
        else if (IsMessage(message, qvGameSystemQDF::SetConstant::m_QDFDescriptor))
        {
            const qvGameSystemQDF::SetConstant* set = (const qvGameSystemQDF::SetConstant*)data;
            qvVMath::Vector4 value(set->m_Value.m_X, set->m_Value.m_Y, set->m_Value.m_Z, set->m_Value.m_W);
            qvGameObject::PropertyResult result =
                SetMaterialConstant(GetMaterial(component), set->m_NameHash, qvGameObject::PropertyVar(value),
                                    set->m_Index, CompSpriteSetConstantCallback, component);
            if (result == qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            {
                qvLogError("'%s:%s#%s' has no constant named '%s'", qvMessage::GetSocketName(message->m_Receiver.m_Socket),
                           qvHashReverseSafe64(message->m_Receiver.m_Path),
                           qvHashReverseSafe64(message->m_Receiver.m_Fragment), qvHashReverseSafe64(set->m_NameHash));
            }
        }
        else if (IsMessage(message, qvGameSystemQDF::ResetConstant::m_QDFDescriptor))
        {
            const qvGameSystemQDF::ResetConstant* reset = (const qvGameSystemQDF::ResetConstant*)data;
            // A new batch key is needed only if a constant was really removed; resetting one that
            // was not set changes nothing.
            if (component->m_RenderConstants && ClearRenderConstant(component->m_RenderConstants, reset->m_NameHash))
                component->m_ReHash = 1;
        }
        else if (IsMessage(message, qvGameSystemQDF::SetScale::m_QDFDescriptor))
        {
            const qvGameSystemQDF::SetScale* set = (const qvGameSystemQDF::SetScale*)data;
            component->m_Scale = qvVMath::Vector3(set->m_Scale.m_X, set->m_Scale.m_Y, set->m_Scale.m_Z);
            // The vertices need no mark here: UpdateTransforms compares the new matrix with the
            // old one and marks them if the scale made a difference.
            ++g_TransformInputs;
        }
        return qvGameObject::RESULT_OK;
    }

    static void CompSpriteOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        SpriteComponent* component = GetComponent((SpriteWorld*)params->m_World, params->m_UserData);
        // Played again by id, because the reloaded texture set may list its animations in another
        // order or with other frames. A sprite that stands still keeps its index and frame, which
        // GetCurrentAnimation checks before use.
        if (component->m_Playing)
            PlaySpriteAnimation(component, component->m_AnimationId, component->m_Timer, component->m_PlaybackRate);
    }

    // Tries the component's own properties first and takes any other id as a constant of the
    // material, so a constant named like one of these cannot be read this way.
    static qvGameObject::PropertyResult CompSpriteGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                              qvGameObject::PropertyDesc* out_value)
    {
        SpriteComponent* component = GetComponent((SpriteWorld*)params->m_World, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        if (GetPropertyVector3(out_value, id, component->m_Scale, PROP_SCALE) == qvGameObject::PROPERTY_RESULT_OK)
            return qvGameObject::PROPERTY_RESULT_OK;
        if (GetPropertyVector3(out_value, id, component->m_Size, PROP_SIZE) == qvGameObject::PROPERTY_RESULT_OK)
            return qvGameObject::PROPERTY_RESULT_OK;
        if (id == PROP_CURSOR)
        {
            out_value->m_Variant = qvGameObject::PropertyVar(GetSpriteCursor(component));
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            out_value->m_Variant = qvGameObject::PropertyVar(component->m_PlaybackRate);
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(component), out_value);
        if (id == PROP_IMAGE)
            return GetResourceProperty(factory, GetTextureSet(component), out_value);
        if (id == PROP_TEXTURE[0])
        {
            // Gives the path hash of the texture, while "image" gives the texture set resource it
            // belongs to.
            out_value->m_Variant = qvGameObject::PropertyVar(GetTextureSet(component)->m_TexturePath);
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_ANIMATION)
        {
            out_value->m_Variant = qvGameObject::PropertyVar(component->m_AnimationId);
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        return GetMaterialConstant(GetMaterial(component), id, params->m_Options.m_Index, out_value, false,
                                   CompSpriteGetConstantCallback, component);
    }

    // Follows the order of CompSpriteGetProperty. From SetPropertyVector3 the result NOT_FOUND
    // means that the id is not one of that vector's names; any other result, a refusal included,
    // is the final answer.
    static qvGameObject::PropertyResult CompSpriteSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        SpriteComponent* component = GetComponent(world, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        const qvGameObject::PropertyVar& value = params->m_Value;
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        qvGameObject::PropertyResult result = SetPropertyVector3(id, value, &component->m_Scale, PROP_SCALE);
        if (result != qvGameObject::PROPERTY_RESULT_NOT_FOUND)
        {
            // Raised even if the value was refused; that costs one rebuild in which the matrices
            // compare equal.
            ++g_TransformInputs;
            return result;
        }
        result = SetPropertyVector3(id, value, &component->m_Size, PROP_SIZE);
        if (result != qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            return result;
        if (id == PROP_CURSOR)
        {
            if (value.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            SetSpriteCursor(component, (float)value.m_Number);
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_PLAYBACK_RATE)
        {
            if (value.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
                return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            component->m_PlaybackRate = (float)value.m_Number;
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_MATERIAL)
        {
            result = SetResourceProperty(factory, value, &MATERIAL_EXT_HASH, 1, (void**)&component->m_MaterialOverride);
            if (result == qvGameObject::PROPERTY_RESULT_OK)
                component->m_ReHash = 1;
            return result;
        }
        if (id == PROP_IMAGE)
        {
            result =
                SetResourceProperty(factory, value, &TEXTURE_SET_EXT_HASH, 1, (void**)&component->m_TextureSetOverride);
            if (result != qvGameObject::PROPERTY_RESULT_OK)
                return result;
            component->m_ReHash = 1;
            uint32_t index = 0;
            // Looked up first because PlaySpriteAnimation logs an error for an unknown id, while
            // an image that lacks the current animation is accepted here and leaves the sprite
            // stopped.
            if (GetTextureSetAnimation(GetTextureSet(component), component->m_AnimationId, &index))
            {
                PlaySpriteAnimation(component, component->m_AnimationId, GetSpriteCursor(component),
                                    component->m_PlaybackRate);
            }
            else
            {
                component->m_AnimationId = 0;
                component->m_Frame = 0;
                component->m_Playing = 0;
            }
            // The texture coordinates come from another texture set now, even if frame, size and
            // matrix stayed the same.
            MarkVerticesChanged(component);
            // The new image may be the first one with geometries in this world; the buffers are
            // then made anew at the next render.
            ApplyGeometryMode(world, GetTextureSet(component));
            return qvGameObject::PROPERTY_RESULT_OK;
        }
        return SetMaterialConstant(GetMaterial(component), id, value, (int32_t)params->m_Options.m_Index,
                                   CompSpriteSetConstantCallback, component);
    }

    // Scene inspection ------------------------------------------------------------------------

    enum SpritePropertyIndex
    {
        SPRITE_PROPERTY_POSITION,
        SPRITE_PROPERTY_ROTATION,
        SPRITE_PROPERTY_SCALE,
        SPRITE_PROPERTY_SIZE,
        SPRITE_PROPERTY_WORLD_POSITION,
        SPRITE_PROPERTY_WORLD_ROTATION,
        SPRITE_PROPERTY_WORLD_SCALE,
        SPRITE_PROPERTY_WORLD_SIZE,
        SPRITE_PROPERTY_ENABLED,
        SPRITE_PROPERTY_COUNT,
    };

    // Must stay in the order of the enum above: IterateSpriteProperties uses one index both for
    // the name and for the switch that fills in the value.
    static const char* const SPRITE_PROPERTY_NAMES[SPRITE_PROPERTY_COUNT] = {
        "position", "rotation", "scale", "size", "world_position", "world_rotation", "world_scale", "world_size",
        "enabled",
    };

    static void SetIteratorVector(qvGameObject::SceneNodeProperty* property, qvGameObject::SceneNodePropertyType type,
                                  float x, float y, float z, float w)
    {
        property->m_Type = type;
        property->m_Value.m_V4[0] = x;
        property->m_Value.m_V4[1] = y;
        property->m_Value.m_V4[2] = z;
        property->m_Value.m_V4[3] = w;
    }

    // Gives one property for each call and returns false after the last. m_Next is the only state,
    // so CompSpriteIterProperties has to set it to 0 before the first call. The world values come
    // from m_World and are those of the last render, not of a change made since.
    static bool IterateSpriteProperties(qvGameObject::SceneNodePropertyIterator* it)
    {
        if (it->m_Next >= SPRITE_PROPERTY_COUNT)
            return false;
        qvGameObject::SceneNode* node = it->m_Node;
        SpriteWorld* world = (SpriteWorld*)qvGameObject::GetWorld(
            qvGameObject::GetCollection(node->m_Instance),
            qvGameObject::GetComponentTypeIndex(qvGameObject::GetCollection(node->m_Instance),
                                                node->m_ComponentType->m_NameHash));
        const SpriteComponent* component = &world->m_Components.Get((uint32_t)node->m_Component);
        uint32_t index = (uint32_t)it->m_Next++;
        qvGameObject::SceneNodeProperty* property = &it->m_Property;
        property->m_NameHash = qvHashString64(SPRITE_PROPERTY_NAMES[index]);
        const qvVMath::Matrix4& m = component->m_World;
        // The column lengths hold object scale, sprite scale and pixel size multiplied together;
        // the world size and world scale below are both made from them.
        qvVMath::Vector3 lengths(qvVMath::Length(qvVMath::Vector3(m.col[0])), qvVMath::Length(qvVMath::Vector3(m.col[1])),
                                 qvVMath::Length(qvVMath::Vector3(m.col[2])));
        switch (index)
        {
        case SPRITE_PROPERTY_POSITION:
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, component->m_Position.x,
                              component->m_Position.y, component->m_Position.z, 0.0f);
            break;
        case SPRITE_PROPERTY_ROTATION:
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4, component->m_Rotation.x,
                              component->m_Rotation.y, component->m_Rotation.z, component->m_Rotation.w);
            break;
        case SPRITE_PROPERTY_SCALE:
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, component->m_Scale.x,
                              component->m_Scale.y, component->m_Scale.z, 0.0f);
            break;
        case SPRITE_PROPERTY_SIZE:
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, component->m_Size.x,
                              component->m_Size.y, component->m_Size.z, 0.0f);
            break;
        case SPRITE_PROPERTY_WORLD_POSITION:
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, m.col[3].x, m.col[3].y,
                              m.col[3].z, 0.0f);
            break;
        case SPRITE_PROPERTY_WORLD_ROTATION:
        {
            qvVMath::Matrix4 unscaled = m;
            // The columns carry size and scale, and a quaternion can be read only from a pure
            // rotation.
            qvVMath::ResetScale(&unscaled);
            qvVMath::Quat rotation = qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(unscaled));
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4, rotation.x, rotation.y,
                              rotation.z, rotation.w);
            break;
        }
        case SPRITE_PROPERTY_WORLD_SCALE:
            // Divides the sprite's own part out again, which leaves the object's scale: size 64,
            // sprite scale 3 and object scale 2 make a column of length 384, and 384 / (64 x 3) =
            // 2. z is not divided, because neither size nor sprite scale was multiplied into that
            // column.
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3,
                              lengths.x / (component->m_Size.x * component->m_Scale.x),
                              lengths.y / (component->m_Size.y * component->m_Scale.y), lengths.z, 0.0f);
            break;
        case SPRITE_PROPERTY_WORLD_SIZE:
            SetIteratorVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, lengths.x, lengths.y, lengths.z,
                              0.0f);
            break;
        case SPRITE_PROPERTY_ENABLED:
            property->m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
            property->m_Value.m_Bool = component->m_Enabled != 0;
            break;
        }
        return true;
    }

    // Only prepares the iterator; the values are read one by one in IterateSpriteProperties, so
    // the node has to stay valid until the iteration is over.
    static void CompSpriteIterProperties(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node)
    {
        QV_ASSERT(node->m_Type == qvGameObject::SCENE_NODE_TYPE_COMPONENT);
        QV_ASSERT(node->m_ComponentType != 0);
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = IterateSpriteProperties;
    }

    // The entry point of the component type, and the one function here with external linkage. The
    // game object system reaches the others through these pointers, so a new callback has no
    // effect until it is registered here.
    void CompSpriteSetCallbacks(qvGameObject::ComponentType* type)
    {
        qvGameObject::ComponentTypeSetNewWorldFn(type, CompSpriteNewWorld);
        qvGameObject::ComponentTypeSetDeleteWorldFn(type, CompSpriteDeleteWorld);
        qvGameObject::ComponentTypeSetCreateFn(type, CompSpriteCreate);
        qvGameObject::ComponentTypeSetDestroyFn(type, CompSpriteDestroy);
        qvGameObject::ComponentTypeSetAddToUpdateFn(type, CompSpriteAddToUpdate);
        qvGameObject::ComponentTypeSetUpdateFn(type, CompSpriteUpdate);
        qvGameObject::ComponentTypeSetRenderFn(type, CompSpriteRender);
        qvGameObject::ComponentTypeSetOnMessageFn(type, CompSpriteOnMessage);
        qvGameObject::ComponentTypeSetOnReloadFn(type, CompSpriteOnReload);
        qvGameObject::ComponentTypeSetGetPropertyFn(type, CompSpriteGetProperty);
        qvGameObject::ComponentTypeSetSetPropertyFn(type, CompSpriteSetProperty);
        qvGameObject::ComponentTypeSetPropertyIteratorFn(type, CompSpriteIterProperties);
    }
}
