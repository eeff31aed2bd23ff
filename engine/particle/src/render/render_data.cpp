// Render preparation of each emitter: the flipbook fetched through the user's callback (tile
// sources and textures belong to the user's resources), the render record its users build draw
// calls from, the two batch hashes, and the shader constants users set per emitter.
//
// The hashes follow the record only when marked dirty (creation, constant changes, a missing
// material or texture), so an unchanged emitter costs nothing per frame.

#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "particle_private.h"

namespace qvParticle
{
    namespace
    {
        // Render constants grow this many at a time.
        const uint32_t CONSTANT_GROWTH = 4;

        // The render record points at the constants: it must follow every change of the array,
        // whose storage moves when it grows.
        void SyncConstants(Emitter* emitter)
        {
            // Begin() is read again after each change because growth may have moved the storage,
            // leaving the old pointer dangling. The hashes cover names and values, so they go
            // stale even when only a value changed.
            emitter->m_RenderData.m_RenderConstants = emitter->m_RenderConstants.Begin();
            emitter->m_RenderData.m_RenderConstantCount = emitter->m_RenderConstants.Size();
            emitter->m_RenderHashDirty = 1;
        }
    }

    qvVMath::Matrix4 ToMatrix4(const UniformTransform& t)
    {
        qvVMath::Matrix3 r = qvVMath::Matrix3FromQuat(t.m_Rotation);
        // The scale multiplies the three rotation columns only. At scale 2 each axis column has
        // length 2 while the translation stays as it is, since Compose has already scaled the
        // position.
        return qvVMath::Matrix4(qvVMath::Vector4(r.col[0] * t.m_Scale, 0.0f), qvVMath::Vector4(r.col[1] * t.m_Scale, 0.0f),
                                qvVMath::Vector4(r.col[2] * t.m_Scale, 0.0f), qvVMath::Vector4(t.m_Translation));
    }

    UniformTransform EmitterWorldFrame(const Instance* instance, const EmitterMessage& message)
    {
        // The instance is the left operand, so its rotation and scale act on the emitter's
        // position. The emitter frame has scale 1, which leaves the instance's scale as the
        // result's.
        return Compose(instance->m_Transform, EmitterFrame(message), instance->m_ScaleAlongZ != 0);
    }

    // Refreshes the emitter's animation data, ending with either a complete answer from the
    // callback or all zeros. FillRenderData copies the texture from here, so it has to run
    // afterwards to see this fetch.
    void FetchAnimation(Emitter* emitter, const EmitterPrototype& emitter_prototype, FetchAnimationCallback fetch)
    {
        QV_PROFILE_SCOPE("Particle", "FetchAnimation");
        AnimationData& data = emitter->m_AnimationData;
        // Cleared before the early return, so that losing the callback or the tile source also
        // drops the texture of the previous fetch.
        memset(&data, 0, sizeof(data));
        if (!fetch || !emitter_prototype.m_TileSource)
            return;
        if (fetch(emitter_prototype.m_TileSource, emitter_prototype.m_Animation, &data) != 0)
        {
            // One warning per loss: the flag stays set through repeated failures and is cleared
            // only by a successful fetch.
            if (!emitter->m_AnimationMissingWarned)
            {
                emitter->m_AnimationMissingWarned = 1;
                qvLogWarning("The animation '%s' could not be found", qvHashReverseSafe64(emitter_prototype.m_Animation));
            }
            // Whatever the callback wrote before it gave up is not an animation.
            memset(&data, 0, sizeof(data));
            return;
        }
        // The struct was zeroed above, so the callback itself must have written the size; a
        // mismatch means it filled a different layout.
        QV_ASSERT(data.m_StructSize == sizeof(AnimationData));
        // A later loss is reported again.
        emitter->m_AnimationMissingWarned = 0;
    }

    // Refreshes the record from the prototype, the last fetched animation and the constants. The
    // vertex range, the two hashes and the dirty flag are left alone. The index must be the
    // emitter's own, as it selects the prototype entry and is stored in the record.
    void FillRenderData(HInstance handle, uint32_t emitter_index, Instance* instance, Emitter* emitter,
                        const EmitterMessage& message)
    {
        const EmitterPrototype& ep = instance->m_Prototype->m_Emitters[emitter_index];
        EmitterRenderData& rd = emitter->m_RenderData;
        rd.m_WorldTransform = ToMatrix4(EmitterWorldFrame(instance, message));
        rd.m_Material = ep.m_Material;
        rd.m_BlendMode = ep.m_BlendMode;
        rd.m_Texture = emitter->m_AnimationData.m_Texture;
        rd.m_RenderConstants = emitter->m_RenderConstants.Begin();
        rd.m_RenderConstantCount = emitter->m_RenderConstants.Size();
        rd.m_Instance = handle;
        rd.m_EmitterIndex = emitter_index;
    }

    // Builds both hashes in one pass over texture, blend mode and constants, adding the material
    // last. Constants enter in array order, so two emitters with the same constants in a different
    // order can hash differently.
    void ComputeRenderHashes(Emitter* emitter)
    {
        EmitterRenderData& rd = emitter->m_RenderData;
        // The previous hash values stay in the record; the flag makes sure a later call tries
        // again once both are present.
        if (!rd.m_Material || !rd.m_Texture)
        {
            emitter->m_RenderHashDirty = 1;
            return;
        }
        qvHashState32 state;
        qvHashInit32(&state, false);
        uintptr_t texture = (uintptr_t)rd.m_Texture;
        // Widened to 64 bits so that the number of bytes hashed does not depend on the platform's
        // pointer size.
        uint64_t texture_bytes = (uint64_t)texture;
        qvHashUpdateBuffer32(&state, &texture_bytes, sizeof(texture_bytes));
        qvHashUpdateBuffer32(&state, &rd.m_BlendMode, sizeof(rd.m_BlendMode));
        for (uint32_t i = 0; i < emitter->m_RenderConstants.Size(); ++i)
        {
            const RenderConstant& c = emitter->m_RenderConstants[i];
            // Name and value are fed separately, which keeps any padding between the fields out of
            // the hash.
            qvHashUpdateBuffer32(&state, &c.m_NameHash, sizeof(c.m_NameHash));
            qvHashUpdateBuffer32(&state, &c.m_Value, sizeof(c.m_Value));
        }
        // Without a reverse entry a byte copy of the state finishes on its own.
        qvHashState32 no_material = state;
        // Finishing the copy leaves the running state open, so the material can still be appended
        // for the second hash without starting over.
        rd.m_MixedHashNoMaterial = qvHashFinal32(&no_material);
        uint64_t material_bytes = (uint64_t)(uintptr_t)rd.m_Material;
        qvHashUpdateBuffer32(&state, &material_bytes, sizeof(material_bytes));
        rd.m_MixedHash = qvHashFinal32(&state);
        emitter->m_RenderHashDirty = 0;
    }

    namespace
    {
        // Calls change(emitter) for every emitter of the instance with the id.
        template <typename CHANGE>
        void ChangeEmitters(Context* context, HInstance handle, qvHashId emitter_id, CHANGE change)
        {
            // A handle that resolves to no instance changes nothing. The loop does not stop at the
            // first match, as several emitters may share an id. The change gets a pointer into the
            // emitter array and so must not resize that array.
            Instance* instance = GetInstance(context, handle);
            if (!instance)
                return;
            for (uint32_t e = 0; e < instance->m_Emitters.Size(); ++e)
            {
                if (instance->m_Emitters[e].m_Id == emitter_id)
                    change(&instance->m_Emitters[e]);
            }
        }
    }

    void SetRenderConstant(Context* context, HInstance handle, qvHashId emitter_id, qvHashId name_hash,
                           const qvVMath::Vector4& value)
    {
        // Capturing the value by reference is fine because ChangeEmitters runs the function before
        // it returns and keeps no copy.
        ChangeEmitters(context, handle, emitter_id, [name_hash, &value](Emitter* emitter) {
            qvArray<RenderConstant>& constants = emitter->m_RenderConstants;
            uint32_t i = 0;
            // Stops at the entry with this name, or at Size() when there is none, which selects
            // the append below. This keeps names unique within an emitter.
            while (i < constants.Size() && constants[i].m_NameHash != name_hash)
                ++i;
            if (i < constants.Size())
            {
                constants[i].m_Value = value;
            }
            else
            {
                // Room is made before the push: with space for 4 constants, the fifth new name
                // grows the array to 8.
                if (constants.Full())
                    constants.OffsetCapacity(CONSTANT_GROWTH);
                RenderConstant c;
                c.m_NameHash = name_hash;
                c.m_Value = value;
                constants.Push(c);
            }
            SyncConstants(emitter);
        });
    }

    // Removes the override from each emitter with the id. Where the name is not set nothing
    // happens, and the hashes stay as they are.
    void ResetRenderConstant(Context* context, HInstance handle, qvHashId emitter_id, qvHashId name_hash)
    {
        ChangeEmitters(context, handle, emitter_id, [name_hash](Emitter* emitter) {
            qvArray<RenderConstant>& constants = emitter->m_RenderConstants;
            for (uint32_t i = 0; i < constants.Size(); ++i)
            {
                if (constants[i].m_NameHash == name_hash)
                {
                    // The last constant moves into the gap: removing B from A, B, C, D leaves A,
                    // D, C. Names are unique, so the search can end here; the return leaves only
                    // this function, and ChangeEmitters goes on to the next emitter.
                    constants.EraseSwap(i);
                    SyncConstants(emitter);
                    return;
                }
            }
        });
    }

    void GetEmitterRenderData(Context* context, HInstance handle, uint32_t emitter_index,
                              EmitterRenderData** render_data)
    {
        *render_data = 0;
        // The result points into the instance's emitter array, so it must not be kept past the
        // instance or a change of that array. A bad handle or index leaves it null.
        Instance* instance = GetInstance(context, handle);
        if (instance && emitter_index < instance->m_Emitters.Size())
            *render_data = &instance->m_Emitters[emitter_index].m_RenderData;
    }

    void RenderEmitter(Context* context, HInstance handle, uint32_t emitter_index, void* user_context,
                       RenderEmitterCallback callback)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
        {
            qvLogError("The particlefx instance could not be found when rendering.");
            return;
        }
        if (emitter_index >= instance->m_Emitters.Size())
        {
            qvLogError("The particlefx emitter could not be found when rendering.");
            return;
        }
        Emitter* emitter = &instance->m_Emitters[emitter_index];
        const EmitterRenderData& rd = emitter->m_RenderData;
        // Nothing to draw, so the callback is not called at all.
        if (rd.m_VertexCount == 0)
            return;
        const EmitterPrototype& ep = instance->m_Prototype->m_Emitters[emitter_index];
        const EmitterMessage& message = instance->m_Prototype->m_Message->m_Emitters.m_Data[emitter_index];
        // Computed from the instance's transform at this moment, not read from the record. The
        // callback receives the address of this local, so it must copy the matrix if it needs it
        // later.
        qvVMath::Matrix4 world = ToMatrix4(EmitterWorldFrame(instance, message));
        // Material and blend mode come straight from the prototype, so a change there shows
        // without waiting for FillRenderData; the vertex range comes from the record.
        callback(user_context, ep.m_Material, emitter->m_AnimationData.m_Texture, &world, ep.m_BlendMode,
                 rd.m_VertexIndex, rd.m_VertexCount, emitter->m_RenderConstants.Begin(),
                 emitter->m_RenderConstants.Size());
    }
}
