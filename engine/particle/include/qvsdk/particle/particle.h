#ifndef QVSDK_PARTICLE_PARTICLE_H
#define QVSDK_PARTICLE_PARTICLE_H

/* The particle library as native extensions see it: 35 functions exported by name with C linkage
 * from the player executable (which links with -rdynamic, ENABLE_EXPORTS, so that extensions
 * resolve them at run time).
 * Each is the counterpart of an engine operation with the same arguments and results. Handles,
 * records and callbacks have the engine's own layouts; records with m_StructSize carry their size
 * in it (the caller fills it before a query; the fetch callback fills it in the animation record).
 * Every function that takes an instance handle accepts 0 and does nothing or returns its empty
 * result (0, null, true for Particle_IsSleeping). No locking: one thread at a time per context. */

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include <qvsdk/qvlib/hash.h>

#ifdef __cplusplus
#define PARTICLE_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define PARTICLE_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque. */
typedef struct ParticleContext ParticleContext;
typedef struct ParticlePrototype ParticlePrototype;
/* version << 16 | slot; 0 is no instance. */
typedef uint32_t ParticleHInstance;

/* Engine vector layouts: a point carries an unused fourth float; matrices are four columns. */
typedef struct ParticlePoint3 { float x, y, z, d; } ParticlePoint3;
typedef struct ParticleQuat { float x, y, z, w; } ParticleQuat;
typedef struct ParticleVector4 { float x, y, z, w; } ParticleVector4;
typedef struct ParticleMatrix4 { float m[16]; } ParticleMatrix4;

enum
{
    PARTICLE_EMITTER_STATE_SLEEPING  = 0,
    PARTICLE_EMITTER_STATE_PRESPAWN  = 1,
    PARTICLE_EMITTER_STATE_SPAWNING  = 2,
    PARTICLE_EMITTER_STATE_POSTSPAWN = 3
};

/* Vertex layouts of Particle_GenerateVertexData, nine floats (36 bytes) a vertex either way. */
enum
{
    PARTICLE_FORMAT_POS_COLOR_UV = 0, /* x y z r g b a u v */
    PARTICLE_FORMAT_POS_UV_COLOR = 1  /* x y z u v r g b a */
};

typedef struct ParticleStats
{
    uint32_t m_Particles;
    uint32_t m_MaxParticles;
    uint32_t m_StructSize; /* 12 */
} ParticleStats;

typedef struct ParticleInstanceStats
{
    float    m_Time;
    uint32_t m_StructSize; /* 8 */
} ParticleInstanceStats;

/* m_Playback: NONE 0, ONCE_FORWARD 1, ONCE_BACKWARD 2, LOOP_FORWARD 3, LOOP_BACKWARD 4,
 * LOOP_PINGPONG 5, ONCE_PINGPONG 6. */
typedef struct ParticleAnimationData
{
    void*    m_Texture;
    float*   m_TexCoords; /* per frame: four corners of (u, v) */
    float*   m_TexDims;   /* per frame: width, height in pixels */
    uint32_t m_Playback;
    uint32_t m_TileWidth;
    uint32_t m_TileHeight;
    uint32_t m_StartTile;
    uint32_t m_EndTile;   /* one past the last frame */
    uint32_t m_FPS;
    uint32_t m_HFlip;
    uint32_t m_VFlip;
    uint32_t m_StructSize; /* 64 */
} ParticleAnimationData;

typedef struct ParticleRenderConstant
{
    qvHashId        m_NameHash;
    ParticleVector4 m_Value;
} ParticleRenderConstant;

PARTICLE_STATIC_ASSERT(sizeof(ParticleStats) == 12, "ParticleStats is 12 bytes");
PARTICLE_STATIC_ASSERT(sizeof(ParticleInstanceStats) == 8, "ParticleInstanceStats is 8 bytes");
PARTICLE_STATIC_ASSERT(sizeof(ParticleAnimationData) == 64 && offsetof(ParticleAnimationData, m_StructSize) == 56,
                       "ParticleAnimationData is 64 bytes");

/* (awake emitters, emitter id, new state, user data). */
typedef void (*ParticleEmitterStateChanged)(uint32_t num_awake_emitters, qvHashId emitter_id, uint32_t state,
                                            void* user_data);

typedef struct ParticleEmitterStateChangedData
{
    ParticleEmitterStateChanged m_StateChangedCallback;
    /* A malloc'd block the instance takes over and frees; null means no callback. */
    void* m_UserData;
} ParticleEmitterStateChangedData;

/* (tile source, animation name hash, record to fill) -> 0 when found and filled. */
typedef int (*ParticleFetchAnimationCallback)(void* tile_source, qvHashId animation, ParticleAnimationData* out_data);

typedef void (*ParticleRenderEmitterCallback)(void* user_context, void* material, void* texture,
                                              const ParticleMatrix4* world_transform, uint32_t blend_mode,
                                              uint32_t vertex_index, uint32_t vertex_count,
                                              ParticleRenderConstant* constants, uint32_t constant_count);

QV_DLLEXPORT ParticleContext* Particle_CreateContext(uint32_t max_instance_count, uint32_t max_particle_count);
QV_DLLEXPORT void Particle_DestroyContext(ParticleContext* context);
QV_DLLEXPORT uint32_t Particle_GetContextMaxParticleCount(ParticleContext* context);
QV_DLLEXPORT void Particle_SetContextMaxParticleCount(ParticleContext* context, uint32_t max_particle_count);

QV_DLLEXPORT ParticlePrototype* Particle_NewPrototype(const void* buffer, uint32_t buffer_size);
/* Takes a loaded particle_fx record over. */
QV_DLLEXPORT ParticlePrototype* Particle_NewPrototypeFromQDF(void* message);
QV_DLLEXPORT void Particle_DeletePrototype(ParticlePrototype* prototype);
QV_DLLEXPORT bool Particle_ReloadPrototype(ParticlePrototype* prototype, const void* buffer, uint32_t buffer_size);
QV_DLLEXPORT uint32_t Particle_GetEmitterCount(ParticlePrototype* prototype);
QV_DLLEXPORT const char* Particle_GetMaterialPath(ParticlePrototype* prototype, uint32_t emitter_index);
QV_DLLEXPORT const char* Particle_GetTileSourcePath(ParticlePrototype* prototype, uint32_t emitter_index);
QV_DLLEXPORT void* Particle_GetMaterial(ParticlePrototype* prototype, uint32_t emitter_index);
QV_DLLEXPORT void Particle_SetMaterial(ParticlePrototype* prototype, uint32_t emitter_index, void* material);
QV_DLLEXPORT void* Particle_GetTileSource(ParticlePrototype* prototype, uint32_t emitter_index);
QV_DLLEXPORT void Particle_SetTileSource(ParticlePrototype* prototype, uint32_t emitter_index, void* tile_source);

QV_DLLEXPORT ParticleHInstance Particle_CreateInstance(ParticleContext* context, ParticlePrototype* prototype,
                                                       ParticleEmitterStateChangedData* data);
QV_DLLEXPORT void Particle_DestroyInstance(ParticleContext* context, ParticleHInstance instance);
QV_DLLEXPORT void Particle_ReloadInstance(ParticleContext* context, ParticleHInstance instance, bool replay);
QV_DLLEXPORT void Particle_StartInstance(ParticleContext* context, ParticleHInstance instance);
QV_DLLEXPORT void Particle_StopInstance(ParticleContext* context, ParticleHInstance instance);
QV_DLLEXPORT void Particle_ResetInstance(ParticleContext* context, ParticleHInstance instance);
QV_DLLEXPORT void Particle_SetPosition(ParticleContext* context, ParticleHInstance instance,
                                       const ParticlePoint3* position);
QV_DLLEXPORT void Particle_SetRotation(ParticleContext* context, ParticleHInstance instance,
                                       const ParticleQuat* rotation);
QV_DLLEXPORT void Particle_SetScale(ParticleContext* context, ParticleHInstance instance, float scale);
QV_DLLEXPORT void Particle_SetScaleAlongZ(ParticleContext* context, ParticleHInstance instance, bool scale_along_z);
QV_DLLEXPORT bool Particle_IsSleeping(ParticleContext* context, ParticleHInstance instance);

QV_DLLEXPORT void Particle_Update(ParticleContext* context, float dt, ParticleFetchAnimationCallback fetch);
/* buffer_size counts from the buffer start; *byte_offset is where writing begins and, after the
 * call, where it ended. */
QV_DLLEXPORT void Particle_GenerateVertexData(ParticleContext* context, float dt, ParticleHInstance instance,
                                              uint32_t emitter_index, const ParticleVector4* tint, void* buffer,
                                              uint32_t buffer_size, uint32_t* byte_offset, uint32_t format);
/* 216 bytes a particle. */
QV_DLLEXPORT uint32_t Particle_GetVertexBufferSize(uint32_t particle_count);
QV_DLLEXPORT void Particle_RenderEmitter(ParticleContext* context, ParticleHInstance instance, uint32_t emitter_index,
                                         void* user_context, ParticleRenderEmitterCallback callback);
QV_DLLEXPORT void Particle_SetRenderConstant(ParticleContext* context, ParticleHInstance instance, qvHashId emitter_id,
                                             qvHashId name_hash, const ParticleVector4* value);
QV_DLLEXPORT void Particle_ResetRenderConstant(ParticleContext* context, ParticleHInstance instance,
                                               qvHashId emitter_id, qvHashId name_hash);
QV_DLLEXPORT void Particle_GetStats(ParticleContext* context, ParticleStats* stats);
QV_DLLEXPORT void Particle_GetInstanceStats(ParticleContext* context, ParticleHInstance instance,
                                            ParticleInstanceStats* stats);
/* qvHashString64 under a second name. */
QV_DLLEXPORT qvHashId Particle_Hash(const char* string);

#ifdef __cplusplus
}
#endif

#endif
