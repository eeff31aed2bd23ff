// "particlefxc": a particle effect prototype with, per emitter, its tile source ("texturesetc")
// and its material ("materialc", world vertex space). "emitterc": old emitter files, accepted and
// never made into anything.

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <particle/particle.h>
#include <render/render.h>
#include <resource/resource_preloader.h>

#include "particle/proto/particle_qdf.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Lets go of every emitter's material and tile source and clears them in the prototype.
    static void ReleasePrototypeResources(qvResource::HFactory factory, qvParticle::Prototype* prototype)
    {
        // The prototype itself is the only record of what was got, so this walk also cleans up a
        // half-filled one: if the material of emitter 1 of 3 fails, both resources of emitter 0
        // and the tile source of emitter 1 are let go, and the empty slots are skipped.
        uint32_t count = qvParticle::GetEmitterCount(prototype);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (void* material = qvParticle::GetMaterial(prototype, i))
            {
                qvResource::Release(factory, material);
                // Clearing the slot after the release keeps a second walk over the same prototype
                // from releasing the reference twice.
                qvParticle::SetMaterial(prototype, i, 0);
            }
            if (void* tile_source = qvParticle::GetTileSource(prototype, i))
            {
                qvResource::Release(factory, tile_source);
                qvParticle::SetTileSource(prototype, i, 0);
            }
        }
    }

    // Gets every emitter's tile source and material into the prototype; on failure what was got
    // stays in the prototype for the caller to release.
    static qvResource::Result AcquirePrototypeResources(qvResource::HFactory factory, qvParticle::Prototype* prototype,
                                                        const char* path)
    {
        // Both callers can rely on this test for a null prototype: create passes on whatever the
        // prototype constructor returned.
        if (prototype == 0)
        {
            qvLogWarning("Particle fx could not be loaded: %s.", path);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        uint32_t count = qvParticle::GetEmitterCount(prototype);
        for (uint32_t i = 0; i < count; ++i)
        {
            const char* tile_source_path = qvParticle::GetTileSourcePath(prototype, i);
            void* tile_source = 0;
            // The fetch callback reads it as a texture set.
            qvResource::Result result =
                qvResource::GetOfType(factory, tile_source_path, "texturesetc", path, "tile_source", &tile_source);
            if (result != qvResource::RESULT_OK)
            {
                qvLogError("Could not load texture \"%s\" for particle fx \"%s\".", tile_source_path, path);
                return result;
            }
            // Stored at once, before the material is tried, so that a failure further down leaves
            // the reference where ReleasePrototypeResources finds it.
            qvParticle::SetTileSource(prototype, i, tile_source);

            const char* material_path = qvParticle::GetMaterialPath(prototype, i);
            void* material = 0;
            result = qvResource::GetOfType(factory, material_path, "materialc", path, "material", &material);
            if (result != qvResource::RESULT_OK)
            {
                qvLogError("Could not load material \"%s\" for particle fx \"%s\".", material_path, path);
                return result;
            }
            // The material goes into the prototype before its vertex space is checked. In the
            // other order a refused material would be held by nobody and its reference would leak.
            qvParticle::SetMaterial(prototype, i, material);
            if (qvRender::GetMaterialVertexSpace((qvRender::HMaterial)material) != qvRender::VERTEX_SPACE_WORLD)
            {
                qvLogError("Failed to create ParticleFX component. This component only supports materials with the "
                           "Vertex Space property set to 'vertex-space-world'");
                return qvResource::RESULT_NOT_SUPPORTED;
            }
        }
        return qvResource::RESULT_OK;
    }

    // Decodes the effect and hints at the resources its emitters name, so that they can be loaded
    // ahead of the create step. The decoded message travels to ResParticleFXCreate as the preload
    // data, which is written only on success.
    qvResource::Result ResParticleFXPreload(const qvResource::ResourcePreloadParams* params)
    {
        void* message = 0;
        if (qvQDF::LoadMessage(params->m_Buffer, params->m_BufferSize, qvParticleQDF::ParticleFx::m_QDFDescriptor,
                               &message) != qvQDF::RESULT_OK)
            return qvResource::RESULT_QDF_ERROR;
        const qvParticleQDF::ParticleFx* fx = (const qvParticleQDF::ParticleFx*)message;
        for (uint32_t i = 0; i < fx->m_Emitters.m_Count; ++i)
        {
            const qvParticleQDF::Emitter& emitter = fx->m_Emitters.m_Data[i];
            qvResource::PreloadHint(params->m_HintInfo, emitter.m_TileSource);
            // The pointer is tested before its first character is read, so an emitter with a null
            // or an empty material path gives no hint.
            if (emitter.m_Material && emitter.m_Material[0])
                qvResource::PreloadHint(params->m_HintInfo, emitter.m_Material);
        }
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    // Builds the prototype from the message decoded by the preload, then fills in its resources.
    // The resource is set only once every emitter has both its tile source and its material.
    qvResource::Result ResParticleFXCreate(const qvResource::ResourceCreateParams* params)
    {
        if (params->m_PreloadData == 0)
            return qvResource::RESULT_QDF_ERROR;
        qvParticle::Prototype* prototype =
            qvParticle::NewPrototypeFromQDF((qvParticleQDF::ParticleFx*)params->m_PreloadData);
        qvResource::Result result = AcquirePrototypeResources(params->m_Factory, prototype, params->m_Filename);
        if (result != qvResource::RESULT_OK)
        {
            // A null prototype also ends up here, with the format error from
            // AcquirePrototypeResources, and then there is nothing to release or delete.
            if (prototype)
            {
                ReleasePrototypeResources(params->m_Factory, prototype);
                qvParticle::DeletePrototype(prototype);
            }
            return result;
        }
        params->m_Resource->SetResource(prototype);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResParticleFXDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvParticle::Prototype* prototype = (qvParticle::Prototype*)params->m_Resource->GetResource();
        QV_ASSERT(prototype != qvParticle::INVALID_PROTOTYPE);
        // The references have to go first, since their handles are kept in the prototype that the
        // next call deletes.
        ReleasePrototypeResources(params->m_Factory, prototype);
        qvParticle::DeletePrototype(prototype);
        return qvResource::RESULT_OK;
    }

    // The new data and everything it names come first, in a prototype of their own: a failure
    // lets go of that and leaves the playing prototype and its resources as they were. Only then is
    // the prototype rebuilt in place and handed the new resources; the components re-sync their
    // instances when the reload is announced.
    qvResource::Result ResParticleFXRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvParticle::Prototype* prototype = (qvParticle::Prototype*)params->m_Resource->GetResource();
        const char* path = GetRecreatePath(params);
        if (params->m_Buffer == 0)
            return qvResource::RESULT_INVALID_DATA;
        // This prototype serves as the holder of the new references until the reload has
        // succeeded; it is never set as the resource.
        qvParticle::Prototype* fresh = qvParticle::NewPrototype(params->m_Buffer, params->m_BufferSize);
        if (fresh == 0)
            return qvResource::RESULT_INVALID_DATA;
        qvResource::Result result = AcquirePrototypeResources(params->m_Factory, fresh, path);
        if (result == qvResource::RESULT_OK)
        {
            uint32_t old_count = qvParticle::GetEmitterCount(prototype);
            qvArray<void*> old_resources;
            // Two entries per emitter, so 3 emitters make 6. Nulls are pushed as well and skipped
            // at the release.
            old_resources.SetCapacity(2 * old_count);
            for (uint32_t i = 0; i < old_count; ++i)
            {
                // The old handles are copied out before the reload, because the rebuilt prototype
                // gets its slots filled anew and may have a different number of emitters.
                old_resources.Push(qvParticle::GetMaterial(prototype, i));
                old_resources.Push(qvParticle::GetTileSource(prototype, i));
            }
            if (qvParticle::ReloadPrototype(prototype, params->m_Buffer, params->m_BufferSize))
            {
                // Releasing the old references before the new ones are handed over is fine because
                // the fresh prototype still holds its own. A material named by both versions has
                // one reference from each, drops from two to one here and stays loaded.
                for (uint32_t i = 0; i < old_resources.Size(); ++i)
                {
                    if (old_resources[i])
                        qvResource::Release(params->m_Factory, old_resources[i]);
                }
                uint32_t count = qvParticle::GetEmitterCount(fresh);
                // Both prototypes were built from the same buffer, so their emitters match one to
                // one and can share the index below.
                QV_ASSERT(count == qvParticle::GetEmitterCount(prototype));
                for (uint32_t i = 0; i < count; ++i)
                {
                    // The references move rather than being taken again: the slots of the fresh
                    // prototype are cleared, so each reference keeps exactly one owner and
                    // deleting the fresh prototype leaves none behind.
                    qvParticle::SetMaterial(prototype, i, qvParticle::GetMaterial(fresh, i));
                    qvParticle::SetTileSource(prototype, i, qvParticle::GetTileSource(fresh, i));
                    qvParticle::SetMaterial(fresh, i, 0);
                    qvParticle::SetTileSource(fresh, i, 0);
                }
                qvParticle::DeletePrototype(fresh);
                return qvResource::RESULT_OK;
            }
            result = qvResource::RESULT_INVALID_DATA;
        }
        // Reached when a resource did not load or the reload was refused. Only the references
        // taken for the fresh prototype are released; those copied into the old list still belong
        // to the playing one.
        ReleasePrototypeResources(params->m_Factory, fresh);
        qvParticle::DeletePrototype(fresh);
        return result;
    }

    // "emitterc" -------------------------------------------------------------------------------------

    // The object of every emitter resource: no memory, never null.
    static void* const EMITTER_RESOURCE = (void*)1;

    // Succeeds with a warning, so a collection that still names an old emitter file does not fail
    // to load because of it.
    qvResource::Result ResEmitterCreate(const qvResource::ResourceCreateParams* params)
    {
        qvLogWarning("%s will not be loaded since emitter files are deprecated", params->m_Filename);
        params->m_Resource->SetResource(EMITTER_RESOURCE);
        return qvResource::RESULT_OK;
    }

    // The object is a constant marker and not an allocation, so there is nothing to free.
    qvResource::Result ResEmitterDestroy(const qvResource::ResourceDestroyParams* params)
    {
        (void)params;
        return qvResource::RESULT_OK;
    }

    // The marker carries nothing from the file, so new data changes nothing.
    qvResource::Result ResEmitterRecreate(const qvResource::ResourceRecreateParams* params)
    {
        (void)params;
        return qvResource::RESULT_OK;
    }
}
