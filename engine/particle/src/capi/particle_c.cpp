// The exported C interface: each function forwards to the engine operation of the same name. The
// C records are the engine's records under C names, so pointers pass straight through; the
// assertions below hold the two sets of layouts together, field by field.

#include <qvsdk/particle/particle.h>

#include <stddef.h>

#include "particle_private.h"

namespace
{
    // The opaque C handle is the engine pointer itself, so the cast changes no address and checks
    // nothing: null stays null, and a pointer of the wrong kind is not noticed.
    inline qvParticle::Context* C(ParticleContext* context) { return (qvParticle::Context*)context; }
    inline qvParticle::Prototype* P(ParticlePrototype* prototype) { return (qvParticle::Prototype*)prototype; }

// Compares the offset and size of one field in both records. Exchanging m_Particles and
// m_MaxParticles on one side, for instance, turns offsets 0 and 4 into 4 and 0 and stops the
// build. Types are not compared: a float against a uint32_t at the same offset passes. The null
// pointers are never followed, because sizeof does not evaluate its operand.
#define PARTICLE_SAME_FIELD(c_type, cpp_type, field)                                                              \
    static_assert(offsetof(c_type, field) == offsetof(cpp_type, field) &&                                          \
                      sizeof(((c_type*)0)->field) == sizeof(((cpp_type*)0)->field),                                \
                  #c_type "::" #field " matches the engine record")

    // The total size is compared as well as the fields, since a member added to the end of the
    // engine record would move none of the fields named below.
    static_assert(sizeof(ParticleStats) == sizeof(qvParticle::Stats), "Stats");
    PARTICLE_SAME_FIELD(ParticleStats, qvParticle::Stats, m_Particles);
    PARTICLE_SAME_FIELD(ParticleStats, qvParticle::Stats, m_MaxParticles);
    PARTICLE_SAME_FIELD(ParticleStats, qvParticle::Stats, m_StructSize);

    static_assert(sizeof(ParticleInstanceStats) == sizeof(qvParticle::InstanceStats), "InstanceStats");
    PARTICLE_SAME_FIELD(ParticleInstanceStats, qvParticle::InstanceStats, m_Time);
    PARTICLE_SAME_FIELD(ParticleInstanceStats, qvParticle::InstanceStats, m_StructSize);

    // The fetch callback writes this record through the C type and the engine reads it through its
    // own. With 8-byte pointers, three pointers (24 bytes) and nine 32-bit values (36) make 60,
    // padded to 64. A field added to one record needs adding to the other and to this list.
    static_assert(sizeof(ParticleAnimationData) == sizeof(qvParticle::AnimationData), "AnimationData");
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_Texture);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_TexCoords);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_TexDims);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_Playback);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_TileWidth);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_TileHeight);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_StartTile);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_EndTile);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_FPS);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_HFlip);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_VFlip);
    PARTICLE_SAME_FIELD(ParticleAnimationData, qvParticle::AnimationData, m_StructSize);

    // The render callback receives these as an array with a count, so equal size also keeps the
    // stride equal; otherwise every element after the first would be read from the wrong place.
    static_assert(sizeof(ParticleRenderConstant) == sizeof(qvParticle::RenderConstant), "RenderConstant");
    PARTICLE_SAME_FIELD(ParticleRenderConstant, qvParticle::RenderConstant, m_NameHash);
    PARTICLE_SAME_FIELD(ParticleRenderConstant, qvParticle::RenderConstant, m_Value);

    // Only the width and place of the callback pointer are checked here. The parameter lists of
    // the two function types have to be kept in step by hand, because the record is cast as a
    // whole.
    static_assert(sizeof(ParticleEmitterStateChangedData) == sizeof(qvParticle::EmitterStateChangedData), "callback");
    PARTICLE_SAME_FIELD(ParticleEmitterStateChangedData, qvParticle::EmitterStateChangedData, m_StateChangedCallback);
    PARTICLE_SAME_FIELD(ParticleEmitterStateChangedData, qvParticle::EmitterStateChangedData, m_UserData);

    // Points, rotations and tints are rebuilt component by component further down, but the world
    // transform and the values inside render constants reach the callback as raw memory and depend
    // on these sizes.
    static_assert(sizeof(ParticlePoint3) == sizeof(qvVMath::Point3) && sizeof(ParticleQuat) == sizeof(qvVMath::Quat) &&
                      sizeof(ParticleVector4) == sizeof(qvVMath::Vector4) &&
                      sizeof(ParticleMatrix4) == sizeof(qvVMath::Matrix4),
                  "vector layouts");
    // Equal sizes would not reveal reordered components, so the position of w in the quaternion
    // and of z in the point is pinned too.
    static_assert(offsetof(qvVMath::Quat, w) == offsetof(ParticleQuat, w) && offsetof(qvVMath::Point3, z) == 8,
                  "vector components");
    // The state travels as its number.
    static_assert(sizeof(qvParticle::EmitterState) == sizeof(uint32_t), "state width");
    // The casts to int compare plain numbers of two unrelated enums. Renumbering a state on either
    // side stops the build instead of sending extensions the wrong state.
    static_assert((int)PARTICLE_EMITTER_STATE_SLEEPING == (int)qvParticle::EMITTER_STATE_SLEEPING &&
                      (int)PARTICLE_EMITTER_STATE_PRESPAWN == (int)qvParticle::EMITTER_STATE_PRESPAWN &&
                      (int)PARTICLE_EMITTER_STATE_SPAWNING == (int)qvParticle::EMITTER_STATE_SPAWNING &&
                      (int)PARTICLE_EMITTER_STATE_POSTSPAWN == (int)qvParticle::EMITTER_STATE_POSTSPAWN,
                  "state numbers");
    // Particle_GenerateVertexData casts its format number straight to the engine enum and relies
    // on this match.
    static_assert((int)PARTICLE_FORMAT_POS_COLOR_UV == (int)qvParticle::PARTICLE_VERTEX_FORMAT_POS_COLOR_UV &&
                      (int)PARTICLE_FORMAT_POS_UV_COLOR == (int)qvParticle::PARTICLE_VERTEX_FORMAT_POS_UV_COLOR,
                  "format numbers");

#undef PARTICLE_SAME_FIELD
}

extern "C" {

ParticleContext* Particle_CreateContext(uint32_t max_instance_count, uint32_t max_particle_count)
{
    return (ParticleContext*)qvParticle::CreateContext(max_instance_count, max_particle_count);
}

void Particle_DestroyContext(ParticleContext* context) { qvParticle::DestroyContext(C(context)); }

uint32_t Particle_GetContextMaxParticleCount(ParticleContext* context)
{
    return qvParticle::GetContextMaxParticleCount(C(context));
}

void Particle_SetContextMaxParticleCount(ParticleContext* context, uint32_t max_particle_count)
{
    qvParticle::SetContextMaxParticleCount(C(context), max_particle_count);
}

// Returns null when the bytes cannot be decoded or the decoded record is refused. A null buffer is
// accepted only with size 0.
ParticlePrototype* Particle_NewPrototype(const void* buffer, uint32_t buffer_size)
{
    return (ParticlePrototype*)qvParticle::NewPrototype(buffer, buffer_size);
}

ParticlePrototype* Particle_NewPrototypeFromQDF(void* message)
{
    // The record type is unknown to C, so it arrives as void* and the cast is unchecked. The
    // engine frees the record even when it refuses it and returns null, so the caller must not use
    // or free it after this call, whatever the result.
    return (ParticlePrototype*)qvParticle::NewPrototypeFromQDF((qvParticleQDF::ParticleFx*)message);
}

void Particle_DeletePrototype(ParticlePrototype* prototype) { qvParticle::DeletePrototype(P(prototype)); }

bool Particle_ReloadPrototype(ParticlePrototype* prototype, const void* buffer, uint32_t buffer_size)
{
    // False leaves the old contents in use. After true, the emitters have been rebuilt with their
    // material and tile source cleared, so both must be set again.
    return qvParticle::ReloadPrototype(P(prototype), buffer, buffer_size);
}

uint32_t Particle_GetEmitterCount(ParticlePrototype* prototype) { return qvParticle::GetEmitterCount(P(prototype)); }

const char* Particle_GetMaterialPath(ParticlePrototype* prototype, uint32_t emitter_index)
{
    // The text belongs to the prototype's record, which a successful reload or a delete frees;
    // copy it to keep it longer.
    return qvParticle::GetMaterialPath(P(prototype), emitter_index);
}

const char* Particle_GetTileSourcePath(ParticlePrototype* prototype, uint32_t emitter_index)
{
    return qvParticle::GetTileSourcePath(P(prototype), emitter_index);
}

void* Particle_GetMaterial(ParticlePrototype* prototype, uint32_t emitter_index)
{
    return qvParticle::GetMaterial(P(prototype), emitter_index);
}

void Particle_SetMaterial(ParticlePrototype* prototype, uint32_t emitter_index, void* material)
{
    // The pointer is stored on the prototype, not on an instance, and deleting the prototype does
    // not release it.
    qvParticle::SetMaterial(P(prototype), emitter_index, material);
}

void* Particle_GetTileSource(ParticlePrototype* prototype, uint32_t emitter_index)
{
    return qvParticle::GetTileSource(P(prototype), emitter_index);
}

void Particle_SetTileSource(ParticlePrototype* prototype, uint32_t emitter_index, void* tile_source)
{
    qvParticle::SetTileSource(P(prototype), emitter_index, tile_source);
}

ParticleHInstance Particle_CreateInstance(ParticleContext* context, ParticlePrototype* prototype,
                                          ParticleEmitterStateChangedData* data)
{
    return qvParticle::CreateInstance(C(context), P(prototype), (qvParticle::EmitterStateChangedData*)data);
}

void Particle_DestroyInstance(ParticleContext* context, ParticleHInstance instance)
{
    qvParticle::DestroyInstance(C(context), instance);
}

void Particle_ReloadInstance(ParticleContext* context, ParticleHInstance instance, bool replay)
{
    qvParticle::ReloadInstance(C(context), instance, replay);
}

void Particle_StartInstance(ParticleContext* context, ParticleHInstance instance)
{
    qvParticle::StartInstance(C(context), instance);
}

void Particle_StopInstance(ParticleContext* context, ParticleHInstance instance)
{
    qvParticle::StopInstance(C(context), instance);
}

void Particle_ResetInstance(ParticleContext* context, ParticleHInstance instance)
{
    qvParticle::ResetInstance(C(context), instance);
}

void Particle_SetPosition(ParticleContext* context, ParticleHInstance instance, const ParticlePoint3* position)
{
    // The unused fourth float is dropped. The position is read before the engine sees the handle,
    // so it must not be null even when the instance is 0.
    qvParticle::SetPosition(C(context), instance, qvVMath::Point3(position->x, position->y, position->z));
}

void Particle_SetRotation(ParticleContext* context, ParticleHInstance instance, const ParticleQuat* rotation)
{
    // The components are passed on as given; nothing here normalises them.
    qvParticle::SetRotation(C(context), instance, qvVMath::Quat(rotation->x, rotation->y, rotation->z, rotation->w));
}

void Particle_SetScale(ParticleContext* context, ParticleHInstance instance, float scale)
{
    qvParticle::SetScale(C(context), instance, scale);
}

void Particle_SetScaleAlongZ(ParticleContext* context, ParticleHInstance instance, bool scale_along_z)
{
    qvParticle::SetScaleAlongZ(C(context), instance, scale_along_z);
}

bool Particle_IsSleeping(ParticleContext* context, ParticleHInstance instance)
{
    return qvParticle::IsSleeping(C(context), instance);
}

void Particle_Update(ParticleContext* context, float dt, ParticleFetchAnimationCallback fetch)
{
    // The cast changes only the function type. The engine calls the extension's function directly,
    // so its parameters and result must match the engine's callback type.
    qvParticle::Update(C(context), dt, (qvParticle::FetchAnimationCallback)fetch);
}

void Particle_GenerateVertexData(ParticleContext* context, float dt, ParticleHInstance instance, uint32_t emitter_index,
                                 const ParticleVector4* tint, void* buffer, uint32_t buffer_size, uint32_t* byte_offset,
                                 uint32_t format)
{
    // The tint is read before the call, so it is required even for instance 0. The format is not
    // range checked here and must be one of the two PARTICLE_FORMAT values. With a 432-byte buffer
    // and *byte_offset at 216, there is room for one more particle of 216 bytes.
    qvParticle::GenerateVertexData(C(context), dt, instance, emitter_index,
                                   qvVMath::Vector4(tint->x, tint->y, tint->z, tint->w), buffer, buffer_size,
                                   byte_offset, (qvParticle::ParticleVertexFormat)format);
}

uint32_t Particle_GetVertexBufferSize(uint32_t particle_count)
{
    // The format can be fixed because both layouts take 36 bytes a vertex. Six vertices make the
    // 216 bytes of a particle, so 10 particles need 2160.
    return qvParticle::GetVertexBufferSize(particle_count, qvParticle::PARTICLE_VERTEX_FORMAT_POS_COLOR_UV);
}

void Particle_RenderEmitter(ParticleContext* context, ParticleHInstance instance, uint32_t emitter_index,
                            void* user_context, ParticleRenderEmitterCallback callback)
{
    qvParticle::RenderEmitter(C(context), instance, emitter_index, user_context,
                              (qvParticle::RenderEmitterCallback)callback);
}

void Particle_SetRenderConstant(ParticleContext* context, ParticleHInstance instance, qvHashId emitter_id,
                                qvHashId name_hash, const ParticleVector4* value)
{
    // The value is read here before the handle is looked at, so it must point to a vector even
    // when the instance is 0.
    qvParticle::SetRenderConstant(C(context), instance, emitter_id, name_hash,
                                  qvVMath::Vector4(value->x, value->y, value->z, value->w));
}

void Particle_ResetRenderConstant(ParticleContext* context, ParticleHInstance instance, qvHashId emitter_id,
                                  qvHashId name_hash)
{
    qvParticle::ResetRenderConstant(C(context), instance, emitter_id, name_hash);
}

void Particle_GetStats(ParticleContext* context, ParticleStats* stats)
{
    // The engine works on the caller's own memory, so m_StructSize must already hold 12 when this
    // is called.
    qvParticle::GetStats(C(context), (qvParticle::Stats*)stats);
}

void Particle_GetInstanceStats(ParticleContext* context, ParticleHInstance instance, ParticleInstanceStats* stats)
{
    qvParticle::GetInstanceStats(C(context), instance, (qvParticle::InstanceStats*)stats);
}

// Prototypes hash their animation names with the same function, so an extension can compare its
// own hashes with those given to its fetch callback.
qvHashId Particle_Hash(const char* string) { return qvHashString64(string); }
}
