// "collectionfactoryc": the collection a collection factory spawns, parsed once, and (unless the
// factory is dynamic) one reference on every game-object prototype the collection names.

#include <stdlib.h>

#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "gameobject/proto/gameobject_desc_qdf.h"
#include "gamesys/proto/collection_factory_qdf.h"
#include "components/comp_factory.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // The reported size: the file, one pointer per held prototype, and the record.
    static uint32_t ResourceSize(const CollectionFactoryResource* resource, uint32_t file_size)
    {
        // A 1000-byte file with 3 held prototypes gives 1000 + 24 + 48 = 1072. The array has to be
        // filled before this is called, or its pointers are missing from the sum.
        return file_size + 8 * resource->m_CollectionResources.Size() + 48;
    }

    // Gives back one reference per array entry. Emptying the array afterwards makes a repeated
    // call release nothing, which DeleteRecord relies on after a failed load.
    void ReleaseCollectionFactoryPrototypes(qvResource::HFactory factory, CollectionFactoryResource* resource)
    {
        for (uint32_t i = 0; i < resource->m_CollectionResources.Size(); ++i)
            qvResource::Release(factory, resource->m_CollectionResources[i]);
        resource->m_CollectionResources.SetSize(0);
    }

    // Ends a record that still owns its message and references. The recreate step does not use it
    // on success, because both have moved to the live record by then.
    static void DeleteRecord(qvResource::HFactory factory, CollectionFactoryResource* resource)
    {
        ReleaseCollectionFactoryPrototypes(factory, resource);
        qvQDF::FreeMessage(resource->m_CollectionDesc);
        delete resource;
    }

    qvResource::Result GetCollectionFactoryPrototypes(qvResource::HFactory factory, CollectionFactoryResource* resource)
    {
        // References already held are given back first, so calling this again does not leave a
        // prototype with more references than the array has entries.
        ReleaseCollectionFactoryPrototypes(factory, resource);
        const qvGameObjectQDF::CollectionDesc* desc = resource->m_CollectionDesc;
        uint32_t count = desc->m_Instances.m_Count;
        // Room for every instance is made up front, since the loop pushes without checking for it.
        if (resource->m_CollectionResources.Capacity() < count)
            resource->m_CollectionResources.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const char* path = desc->m_Instances.m_Data[i].m_Prototype;
            // An instance without a prototype path takes no reference, so the array can be shorter
            // than the instance list and its indices need not match. A prototype named by two
            // instances is fetched twice and fills two entries, each released on its own.
            if (path == 0 || path[0] == 0)
                continue;
            // Every path was checked for a game object when the record was made.
            void* prototype = 0;
            qvResource::Result result = qvResource::Get(factory, path, &prototype);
            if (result != qvResource::RESULT_OK)
            {
                // All or nothing: if the third prototype fails, the first two are released and the
                // array is empty again.
                ReleaseCollectionFactoryPrototypes(factory, resource);
                return result;
            }
            resource->m_CollectionResources.Push(prototype);
        }
        return qvResource::RESULT_OK;
    }

    // The record of a loaded collection_factory_desc: its flag, and the collection it names read
    // and parsed. Logged failures: the read's result, QDF_ERROR when the collection cannot be
    // parsed, INVALID_FILE_EXTENSION when it or one of its prototypes is of another type.
    static qvResource::Result NewRecord(qvResource::HFactory factory, const char* path, const void* buffer,
                                        uint32_t buffer_size, qvResource::Result message_failure,
                                        CollectionFactoryResource** out_resource)
    {
        *out_resource = 0;
        void* message = 0;
        // The code for a message that cannot be loaded is the caller's choice: preload passes
        // FORMAT_ERROR and recreate QDF_ERROR.
        qvResource::Result result =
            LoadResourceMessage(path, buffer, buffer_size, qvGameSystemQDF::CollectionFactoryDesc::m_QDFDescriptor,
                                message_failure, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        qvGameSystemQDF::CollectionFactoryDesc* desc = (qvGameSystemQDF::CollectionFactoryDesc*)message;

        // The file is read as a collection whatever it is: only a collection's path is.
        void* collection_bytes = 0;
        uint32_t collection_size = 0;
        // The type check comes first, so a path of another type is refused before its bytes are
        // read. Either failure ends in the block below with its own result.
        result = qvResource::CheckType(factory, desc->m_Prototype, "collectionc", path, "prototype");
        if (result == qvResource::RESULT_OK)
            result = qvResource::GetRaw(factory, desc->m_Prototype, &collection_bytes, &collection_size);
        if (result != qvResource::RESULT_OK)
        {
            // The log line has to come before the message is freed, as it reads the path from it.
            qvLogError("failed to load collection prototype [%s]", desc->m_Prototype);
            qvQDF::FreeMessage(desc);
            return result;
        }
        void* collection = 0;
        qvQDF::Result parsed = qvQDF::LoadMessage(collection_bytes, collection_size,
                                                  qvGameObjectQDF::CollectionDesc::m_QDFDescriptor, &collection);
        // The raw bytes are freed whether or not the parse succeeded, so no exit below has to deal
        // with them.
        free(collection_bytes);
        if (parsed != qvQDF::RESULT_OK)
        {
            qvLogError("Failed to parse collection prototype [%s]", desc->m_Prototype);
            qvQDF::FreeMessage(desc);
            return qvResource::RESULT_QDF_ERROR;
        }
        // From here two messages are alive, the factory's and the collection's, and each failure
        // has to free both.
        if (!qvGameObject::CheckInstanceTransforms((qvGameObjectQDF::CollectionDesc*)collection, desc->m_Prototype))
        {
            qvQDF::FreeMessage(collection);
            qvQDF::FreeMessage(desc);
            return qvResource::RESULT_QDF_ERROR;
        }
        // Spawning reads every prototype as a game object, a dynamic factory's too.
        const qvGameObjectQDF::CollectionDesc* collection_desc = (qvGameObjectQDF::CollectionDesc*)collection;
        // This check is what lets GetCollectionFactoryPrototypes fetch the paths later without
        // testing their type. It takes no references, so a failure here has none to release.
        for (uint32_t i = 0; i < collection_desc->m_Instances.m_Count; ++i)
        {
            const char* prototype = collection_desc->m_Instances.m_Data[i].m_Prototype;
            if (prototype == 0 || prototype[0] == 0)
                continue;
            result = qvResource::CheckType(factory, prototype, "goc", desc->m_Prototype, "prototype");
            if (result != qvResource::RESULT_OK)
            {
                qvQDF::FreeMessage(collection);
                qvQDF::FreeMessage(desc);
                return result;
            }
        }
        // The record is made only when nothing can fail any more. It takes over the collection
        // message, while the factory's own message is freed once its flag is copied.
        CollectionFactoryResource* resource = new CollectionFactoryResource();
        resource->m_CollectionDesc = (qvGameObjectQDF::CollectionDesc*)collection;
        resource->m_LoadDynamically = desc->m_LoadDynamically;
        qvQDF::FreeMessage(desc);
        *out_resource = resource;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollectionFactoryPreload(const qvResource::ResourcePreloadParams* params)
    {
        // The whole parsed record, not just the message, is the preload data, so the create step
        // does not read the collection again.
        CollectionFactoryResource* resource = 0;
        qvResource::Result result = NewRecord(params->m_Factory, params->m_Filename, params->m_Buffer,
                                              params->m_BufferSize, qvResource::RESULT_FORMAT_ERROR, &resource);
        if (result != qvResource::RESULT_OK)
            return result;
        // Hints name the prototypes that the create step will fetch. They take no references, and
        // a dynamic factory gives none because its create step fetches nothing.
        if (!resource->m_LoadDynamically && params->m_HintInfo)
        {
            const qvGameObjectQDF::CollectionDesc* desc = resource->m_CollectionDesc;
            for (uint32_t i = 0; i < desc->m_Instances.m_Count; ++i)
            {
                const char* path = desc->m_Instances.m_Data[i].m_Prototype;
                if (path && path[0])
                    qvResource::PreloadHint(params->m_HintInfo, path);
            }
        }
        *params->m_PreloadData = resource;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollectionFactoryCreate(const qvResource::ResourceCreateParams* params)
    {
        CollectionFactoryResource* resource = (CollectionFactoryResource*)params->m_PreloadData;
        // Without a preloaded record there is nothing to build from or to free.
        if (resource == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        if (!resource->m_LoadDynamically)
        {
            qvResource::Result result = GetCollectionFactoryPrototypes(params->m_Factory, resource);
            if (result != qvResource::RESULT_OK)
            {
                // The failed call has already released its references, so this frees the
                // collection message and the record.
                DeleteRecord(params->m_Factory, resource);
                return result;
            }
        }
        params->m_Resource->SetResource(resource);
        // The size is taken after the prototypes are held, so that their pointers count.
        params->m_Resource->SetResourceSize(ResourceSize(resource, params->m_BufferSize));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollectionFactoryDestroy(const qvResource::ResourceDestroyParams* params)
    {
        DeleteRecord(params->m_Factory, (CollectionFactoryResource*)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResCollectionFactoryRecreate(const qvResource::ResourceRecreateParams* params)
    {
        // The new state is built completely in a second record, and until that has succeeded the
        // live one is not touched. A failed reload therefore leaves the factory spawning the old
        // collection.
        CollectionFactoryResource* fresh = 0;
        qvResource::Result result = NewRecord(params->m_Factory, GetRecreatePath(params), params->m_Buffer,
                                              params->m_BufferSize, qvResource::RESULT_QDF_ERROR, &fresh);
        if (result != qvResource::RESULT_OK)
            return result;
        if (!fresh->m_LoadDynamically)
        {
            // The new references are taken before the old ones are released, so a prototype named
            // by both versions keeps at least one reference throughout and need not be loaded
            // again.
            result = GetCollectionFactoryPrototypes(params->m_Factory, fresh);
            if (result != qvResource::RESULT_OK)
            {
                DeleteRecord(params->m_Factory, fresh);
                return result;
            }
        }
        CollectionFactoryResource* resource = (CollectionFactoryResource*)params->m_Resource->GetResource();
        // The old references go even when the new file is dynamic; the array swapped in below is
        // then empty.
        ReleaseCollectionFactoryPrototypes(params->m_Factory, resource);
        qvQDF::FreeMessage(resource->m_CollectionDesc);
        resource->m_CollectionDesc = fresh->m_CollectionDesc;
        // The live array was emptied just above, so the swap hands the new references over and
        // leaves the fresh record with none.
        resource->m_CollectionResources.Swap(fresh->m_CollectionResources);
        resource->m_LoadDynamically = fresh->m_LoadDynamically;
        fresh->m_CollectionDesc = 0;
        // A plain delete is right here: DeleteRecord would free the message and release the
        // references that the live record now owns.
        delete fresh;
        params->m_Resource->SetResourceSize(ResourceSize(resource, params->m_BufferSize));
        return qvResource::RESULT_OK;
    }
}
