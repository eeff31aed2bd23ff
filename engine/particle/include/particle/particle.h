#ifndef PARTICLE_PARTICLE_H
#define PARTICLE_PARTICLE_H

#include <stddef.h>
#include <stdint.h>

#include <qvlib/vmath.h>
#include <qvsdk/qvlib/hash.h>

// Particle effects. A prototype is the shared, read-only form of one "particlefxc" effect: the
// loaded particle_fx record plus every curve pre-sampled into a table. An instance is one playing
// copy of a prototype inside a context, addressed from outside only by a versioned handle; its
// emitters wait out their delay, spawn for a cycle (or cycle after cycle), stop, and fall asleep
// when their last particle dies. The module draws nothing: its users fetch flipbook data through
// a callback, read each emitter's render record and have vertices written into buffers they own.
//
// Everything runs on the caller's thread; one context is used by one thread at a time. Capacities
// are fixed when things are made (instance slots per context, particles per emitter), so the
// per-frame paths allocate nothing.

namespace qvParticleQDF
{
    struct ParticleFx;
}

namespace qvParticle
{
    struct Context;
    struct Prototype;

    // version << 16 | slot index; 0 is "no instance" and never made (versions start at 1).
    typedef uint32_t HInstance;
    static const HInstance INVALID_INSTANCE = 0;
    static Prototype* const INVALID_PROTOTYPE = 0;

    // Slot indices are 16 bits: a context holds at most this many instances.
    static const uint32_t MAX_INSTANCE_COUNT = 65535;
    // Pre-simulation (start offsets, reload replays) stops after this many 1/60 s steps, ten
    // minutes of effect time, so no data can make one call run for ever.
    static const uint32_t MAX_PRESIMULATION_STEPS = 36000;

    enum EmitterState
    {
        EMITTER_STATE_SLEEPING  = 0,
        EMITTER_STATE_PRESPAWN  = 1,
        EMITTER_STATE_SPAWNING  = 2,
        EMITTER_STATE_POSTSPAWN = 3,
    };

    // Both layouts are nine floats (36 bytes) a vertex, six vertices a particle.
    enum ParticleVertexFormat
    {
        // x, y, z, red, green, blue, alpha, u, v: the particle-effect component.
        PARTICLE_VERTEX_FORMAT_POS_COLOR_UV = 0,
        // x, y, z, u, v, red, green, blue, alpha: GUI scenes.
        PARTICLE_VERTEX_FORMAT_POS_UV_COLOR = 1,
    };

    // AnimationData::m_Playback, numbered as the texture sets' playback enumeration.
    enum Playback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_LOOP_FORWARD  = 3,
        PLAYBACK_LOOP_BACKWARD = 4,
        PLAYBACK_LOOP_PINGPONG = 5,
        PLAYBACK_ONCE_PINGPONG = 6,
    };

    // Statistics of a context. The caller sets m_StructSize to 12 before asking.
    struct Stats
    {
        // Particles in the caller's buffer after the latest vertex generation call (its vertex
        // offset / 6).
        uint32_t m_Particles;
        uint32_t m_MaxParticles;
        uint32_t m_StructSize;
    };

    // The caller sets m_StructSize to 8 before asking.
    struct InstanceStats
    {
        // Seconds the instance has been updated while awake.
        float    m_Time;
        uint32_t m_StructSize;
    };

    // Flipbook data of one emitter, filled by the user's fetch callback every update. Native
    // extensions exchange it, so the layout is fixed (64 bytes).
    struct AnimationData
    {
        // Texture handle of the tile source; opaque here.
        void*    m_Texture;
        // Per frame 8 floats: four corners, each (u, v), in the tile source's corner order.
        float*   m_TexCoords;
        // Per frame 2 floats: width and height in pixels.
        float*   m_TexDims;
        uint32_t m_Playback;
        uint32_t m_TileWidth;
        uint32_t m_TileHeight;
        uint32_t m_StartTile;
        // One past the last frame.
        uint32_t m_EndTile;
        uint32_t m_FPS;
        uint32_t m_HFlip;
        uint32_t m_VFlip;
        // 64 when the callback reports success.
        uint32_t m_StructSize;
    };

    // Records that cross the exported C interface keep these layouts.
    static_assert(sizeof(Stats) == 12 && offsetof(Stats, m_StructSize) == 8, "Stats layout");
    static_assert(sizeof(InstanceStats) == 8 && offsetof(InstanceStats, m_StructSize) == 4, "InstanceStats layout");
    static_assert(offsetof(AnimationData, m_TexCoords) == 8 && offsetof(AnimationData, m_TexDims) == 16 &&
                      offsetof(AnimationData, m_Playback) == 24 && offsetof(AnimationData, m_VFlip) == 52 &&
                      offsetof(AnimationData, m_StructSize) == 56 && sizeof(AnimationData) == 64,
                  "AnimationData layout");

    // (awake emitters of the instance, emitter id, new state, user data), called synchronously
    // inside start, stop and update.
    typedef void (*EmitterStateChanged)(uint32_t num_awake_emitters, qvHashId emitter_id, EmitterState state,
                                        void* user_data);

    struct EmitterStateChangedData
    {
        EmitterStateChanged m_StateChangedCallback;
        // A block the instance takes over and releases with the context's release function
        // (free unless the owner set another); null means no callback.
        void* m_UserData;
    };

    // (tile source, animation name hash, record to fill) -> 0 when found and filled.
    typedef int (*FetchAnimationCallback)(void* tile_source, qvHashId animation, AnimationData* out_data);

    // The wall clock the context reads for emitter seeds, in microseconds.
    typedef uint64_t (*ClockFunction)();
    // Releases the user data of an instance's state callback.
    typedef void (*ReleaseUserDataFunction)(void* user_data);

    struct RenderConstant
    {
        qvHashId         m_NameHash;
        qvVMath::Vector4 m_Value;
    };

    // What a user needs to draw one emitter.
    struct EmitterRenderData
    {
        qvVMath::Matrix4 m_WorldTransform;
        void*            m_Material;
        uint32_t         m_BlendMode;
        void*            m_Texture;
        RenderConstant*  m_RenderConstants;
        uint32_t         m_RenderConstantCount;
        HInstance        m_Instance;
        uint32_t         m_EmitterIndex;
        // Texture, blend mode, constants and material: emitters with equal values batch.
        uint32_t         m_MixedHash;
        uint32_t         m_MixedHashNoMaterial;
        // The vertex range of the latest vertex generation for this emitter.
        uint32_t         m_VertexIndex;
        uint32_t         m_VertexCount;
    };

    // (user context, material, texture, world transform, blend mode, first vertex, vertex count,
    // render constants, constant count): one emitter to draw.
    typedef void (*RenderEmitterCallback)(void* user_context, void* material, void* texture,
                                          const qvVMath::Matrix4* world_transform, uint32_t blend_mode,
                                          uint32_t vertex_index, uint32_t vertex_count,
                                          RenderConstant* constants, uint32_t constant_count);
    // (user context, start, end, colour): one line of an emitter's outline.
    typedef void (*RenderLineCallback)(void* user_context, const qvVMath::Point3& start, const qvVMath::Point3& end,
                                       const qvVMath::Vector4& color);

    // Bytes of one vertex and of one particle (six vertices, two triangles).
    static const uint32_t VERTEX_SIZE = 36;
    static const uint32_t PARTICLE_VERTEX_COUNT = 6;

    // Contexts ----------------------------------------------------------------------------------

    // A context with max_instance_count slots (at most MAX_INSTANCE_COUNT; more is clamped with a
    // warning) and a particle budget for the vertex buffers its user provides. The setting name is
    // what errors about the slot count tell the user to raise ("gui.max_particlefx_count" for GUI
    // scenes).
    Context* CreateContext(uint32_t max_instance_count, uint32_t max_particle_count,
                           const char* max_count_setting = "particle_fx.max_count");
    // Destroys every instance still alive (warning about them) and the context.
    void DestroyContext(Context* context);
    // Replaces the clock the seeds of new emitters read (qvTime::GetTime by default); null
    // restores the default.
    void SetContextClock(Context* context, ClockFunction clock);
    // Replaces how callback user data is released (free by default); null restores the default.
    void SetContextUserDataRelease(Context* context, ReleaseUserDataFunction release);
    uint32_t GetContextMaxParticleCount(Context* context);
    // The caller resizes its own buffers.
    void SetContextMaxParticleCount(Context* context, uint32_t max_particle_count);
    void GetStats(Context* context, Stats* stats);
    // An invalid handle leaves the record unchanged.
    void GetInstanceStats(Context* context, HInstance instance, InstanceStats* stats);

    // Prototypes --------------------------------------------------------------------------------

    // Decodes an encoded particle_fx and builds a prototype; null (with an error) when the bytes
    // do not decode or the data is refused.
    Prototype* NewPrototype(const void* buffer, uint32_t buffer_size);
    // Builds a prototype from a loaded particle_fx record, which it takes over (also on failure,
    // when it is freed and null returned).
    Prototype* NewPrototypeFromQDF(qvParticleQDF::ParticleFx* message);
    // Rebuilds the prototype in place from new bytes; false with the prototype unchanged when they
    // do not decode or are refused. Material and tile-source handles are null afterwards, and the
    // caller reloads every instance built on the prototype.
    bool ReloadPrototype(Prototype* prototype, const void* buffer, uint32_t buffer_size);
    // Material and tile-source handles belong to the caller, which releases them first.
    void DeletePrototype(Prototype* prototype);
    uint32_t GetEmitterCount(Prototype* prototype);
    // The emitter index must be below the emitter count.
    const char* GetMaterialPath(Prototype* prototype, uint32_t emitter_index);
    const char* GetTileSourcePath(Prototype* prototype, uint32_t emitter_index);
    void* GetMaterial(Prototype* prototype, uint32_t emitter_index);
    void SetMaterial(Prototype* prototype, uint32_t emitter_index, void* material);
    void* GetTileSource(Prototype* prototype, uint32_t emitter_index);
    void SetTileSource(Prototype* prototype, uint32_t emitter_index, void* tile_source);

    // Instances ---------------------------------------------------------------------------------

    // A sleeping instance of the prototype (which must outlive it); 0 with an error when every
    // slot is taken. The state callback is kept only when its user data is non-null.
    HInstance CreateInstance(Context* context, Prototype* prototype, EmitterStateChangedData* data);
    // Releases the instance and its callback's user data without a callback. 0 is ignored.
    void DestroyInstance(Context* context, HInstance instance);

    // Every emitter to PRESPAWN (pre-simulating its start offset).
    void StartInstance(Context* context, HInstance instance);
    // Awake emitters stop spawning; their particles live on.
    void StopInstance(Context* context, HInstance instance);
    // Spawning emitters finish their current cycle and stop.
    void RetireInstance(Context* context, HInstance instance);

    void SetPosition(Context* context, HInstance instance, const qvVMath::Point3& position);
    void SetRotation(Context* context, HInstance instance, const qvVMath::Quat& rotation);
    void SetScale(Context* context, HInstance instance, float scale);
    // Whether the uniform scale also scales Z where emitter and modifier positions are placed.
    void SetScaleAlongZ(Context* context, HInstance instance, bool scale_along_z);
    // (0, 0, 0) for an invalid handle.
    qvVMath::Point3 GetPosition(Context* context, HInstance instance);
    // True when every emitter sleeps, and for an invalid handle or an instance without emitters.
    bool IsSleeping(Context* context, HInstance instance);
    uint32_t GetInstanceEmitterCount(Context* context, HInstance instance);

    // Advances every instance of the context by dt seconds; fetch (may be null) supplies each
    // emitter's flipbook.
    void Update(Context* context, float dt, FetchAnimationCallback fetch);

    // Back to the freshly made, sleeping form with the same seeds (a following start replays what
    // the first showed); render constants go. No callback.
    void ResetInstance(Context* context, HInstance instance);
    // Re-syncs an instance with its rebuilt prototype: emitters added or removed to match and
    // re-initialised from the new data; with replay every emitter restarts and is pre-simulated as
    // if it had always run with the new data. Ends the instance's state callbacks.
    void ReloadInstance(Context* context, HInstance instance, bool replay);
    // The pre-simulation time of a replay: the play time p while it is within one cycle, the
    // longest life and the delay; otherwise the elapsed part of the current cycle plus enough whole
    // cycles to cover the longest life, plus one, after the delay.
    float GetReplayTime(float duration, float start_delay, float max_life_time, float play_time);

    // Rendering ---------------------------------------------------------------------------------

    // The render record of an emitter; null for an invalid handle or an index past the count.
    void GetEmitterRenderData(Context* context, HInstance instance, uint32_t emitter_index,
                              EmitterRenderData** render_data);
    // Hands the emitter's vertex range and render state to the callback (nothing when it wrote no
    // vertices); logs an error for an instance or emitter it cannot find.
    void RenderEmitter(Context* context, HInstance instance, uint32_t emitter_index, void* user_context,
                       RenderEmitterCallback callback);
    // Sets (or replaces) a shader constant on every emitter of the instance with that id.
    void SetRenderConstant(Context* context, HInstance instance, qvHashId emitter_id, qvHashId name_hash,
                           const qvVMath::Vector4& value);
    void ResetRenderConstant(Context* context, HInstance instance, qvHashId emitter_id, qvHashId name_hash);

    // Writes six vertices for each live particle of one emitter into the caller's buffer, starting
    // at *byte_offset (counted from the buffer start, as is buffer_size) and advancing it. The GUI
    // passes its write position, the bytes left and offset 0, and reads back the bytes written.
    // Particles past the buffer's end are not written (with one warning per emitter until reset).
    void GenerateVertexData(Context* context, float dt, HInstance instance, uint32_t emitter_index,
                            const qvVMath::Vector4& tint, void* buffer, uint32_t buffer_size, uint32_t* byte_offset,
                            ParticleVertexFormat format);
    // Bytes for particle_count particles: 216 each (both formats).
    uint32_t GetVertexBufferSize(uint32_t particle_count, ParticleVertexFormat format);
    // Bytes for the context's particle budget.
    uint32_t GetMaxVertexBufferSize(Context* context, ParticleVertexFormat format);
    // Six per live particle; 0 for an invalid handle or an index past the count.
    uint32_t GetEmitterVertexCount(Context* context, HInstance instance, uint32_t emitter_index);

    // Draws a wire outline of every emitter of every instance (box, sphere and cone shapes), green,
    // blue when sleeping, fading green to blue over the cycle of once or retiring emitters.
    void DebugRender(Context* context, void* user_context, RenderLineCallback line);
}

#endif
