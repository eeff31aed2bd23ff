// The "collectionc" resource type: a running collection built from its description, and the
// "animc" placeholder type.
//
// Building runs in steps that mirror a collection spawn (instances, hierarchy, transforms,
// components with their property overrides). A load either yields a whole collection or frees
// everything it made: a damaged file never leaves a half-built collection behind.
//
// Hot reload builds the new collection beside the live one and exchanges the two behind the
// handle cell, so every holder of the handle sees the new one; when the new one cannot start,
// the old one is put back and runs on.

#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gameobject/proto/gameobject_desc_qdf.h"

#include "../gameobject_private.h"

namespace qvGameObject
{
    namespace
    {
        // The collection record's fixed size and its per-instance storage, as the resource
        // reports it.
        const uint32_t COLLECTION_RECORD_SIZE = 7472;

        qvResource::Result LoadDescription(const void* buffer, uint32_t size, qvGameObjectQDF::CollectionDesc** out)
        {
            *out = 0;
            if (qvQDF::LoadMessage(buffer, size, qvGameObjectQDF::CollectionDesc::m_QDFDescriptor, (void**)out) !=
                qvQDF::RESULT_OK)
                return qvResource::RESULT_FORMAT_ERROR;
            return qvResource::RESULT_OK;
        }

        void DestroyLoadedCollection(qvResource::HFactory factory, HCollection collection)
        {
            UnloadPropertyResources(factory, GetCollectionRecord(collection)->m_PropertyResources);
            DeleteCollection(collection);
        }

        // The overrides of every component of a loaded instance; false after a logged error,
        // which fails the whole load.
        bool SetLoadProperties(Instance* instance, const qvGameObjectQDF::InstanceDesc& desc, const char* filename)
        {
            const Prototype* prototype = instance->m_Prototype;
            for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
            {
                const Prototype::Component& component = prototype->m_Components[i];
                const ComponentType* type = component.m_Type;
                if (type->m_SetPropertiesFunction == 0)
                    continue;
                if (!type->m_InstanceHasUserData)
                {
                    qvLogError("Unable to set properties for the component '%s' in game object '%s' since it has no ability to store them.",
                               qvHashReverseSafe64(component.m_Id), desc.m_Id);
                    return false;
                }
                ComponentSetPropertiesParams params;
                params.m_Instance = instance;
                params.m_UserData = GetUserDataSlot(instance, i);
                PropertyContainer* container = 0;
                const qvGameObjectQDF::ComponentPropertyDesc* overrides = FindComponentProperties(desc, component.m_Id);
                if (overrides)
                {
                    container = CreatePropertyContainerFromQDF(&overrides->m_PropertyDecls);
                    if (container == 0)
                    {
                        qvLogError("Could not read properties of game object '%s' in collection %s.", desc.m_Id,
                                   filename);
                        return false;
                    }
                    params.m_PropertySet = ContainerPropertySet(container);
                }
                // A component that refuses its overrides fails the load as it fails a spawn.
                if (type->m_SetPropertiesFunction(&params) != RESULT_OK)
                {
                    DestroyPropertyContainer(container);
                    qvLogError("Could not load properties for component '%s' of game object '%s' in collection %s.",
                               qvHashReverseSafe64(component.m_Id), desc.m_Id, filename);
                    return false;
                }
            }
            return true;
        }
    }

    qvResource::Result AcquireCollectionResources(qvResource::HFactory factory, HRegister regist,
                                                  const qvGameObjectQDF::CollectionDesc* description,
                                                  const char* filename, HCollection* out_collection)
    {
        *out_collection = 0;
        if (!CheckInstanceTransforms(description, filename))
            return qvResource::RESULT_FORMAT_ERROR;
        HCollection hcollection = NewCollection(description->m_Name, factory, regist,
                                                GetDefaultCollectionCapacity(regist), description);
        if (hcollection == 0)
        {
            qvLogError("AcquireResources NewCollection RESULT_OUT_OF_RESOURCES");
            return qvResource::RESULT_OUT_OF_RESOURCES;
        }
        Collection* collection = GetCollectionRecord(hcollection);
        collection->m_ScaleAlongZ = description->m_ScaleAlongZ != 0;
        qvResource::Result result =
            LoadPropertyResources(factory, description->m_PropertyResources.m_Data,
                                  description->m_PropertyResources.m_Count, collection->m_PropertyResources);
        if (result != qvResource::RESULT_OK)
        {
            DeleteCollection(hcollection);
            return result;
        }

        qvResource::Result failure = qvResource::RESULT_OK;
        // A collection set from a message has no file name.
        const char* owner = filename ? filename : description->m_Name;
        uint32_t count = description->m_Instances.m_Count;
        qvArray<Instance*> instances;
        instances.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvGameObjectQDF::InstanceDesc& desc = description->m_Instances.m_Data[i];
            Prototype* resource = 0;
            Instance* instance = 0;
            // A prototype that fails to load fails the collection with its own result: the
            // collection's data is not at fault.
            qvResource::Result prototype_result = qvResource::RESULT_FORMAT_ERROR;
            if (desc.m_Prototype[0] != 0)
                prototype_result = GetPrototypeResource(factory, desc.m_Prototype, owner, &resource);
            if (prototype_result == qvResource::RESULT_OK)
            {
                instance = NewInstance(collection, resource, desc.m_Prototype);
                if (instance == 0)
                {
                    qvResource::Release(factory, resource);
                    prototype_result = qvResource::RESULT_FORMAT_ERROR;
                }
            }
            if (instance == 0)
            {
                qvLogError("Could not instantiate game object from prototype %s.", desc.m_Prototype);
                failure = prototype_result;
                break;
            }
            instances.Push(instance);
            instance->m_ScaleAlongZ = collection->m_ScaleAlongZ;
            instance->m_Scale = DescriptionScale(desc.m_Scale, desc.m_Scale3);
            instance->m_Position = qvVMath::Point3(desc.m_Position.m_X, desc.m_Position.m_Y, desc.m_Position.m_Z);
            instance->m_Rotation =
                qvVMath::Quat(desc.m_Rotation.m_X, desc.m_Rotation.m_Y, desc.m_Rotation.m_Z, desc.m_Rotation.m_W);

            // An id without a path leaves the prefix empty; the load goes on.
            InitPathPrefix(instance, 0, desc.m_Id);
            if (SetIdentifier(hcollection, instance, desc.m_Id) != RESULT_OK)
                qvLogError("Unable to set identifier %s. Name clash?", desc.m_Id);
        }

        for (uint32_t i = 0; i < instances.Size(); ++i)
        {
            Instance* parent = instances[i];
            const qvGameObjectQDF::InstanceDesc& desc = description->m_Instances.m_Data[i];
            for (uint32_t c = 0; c < desc.m_Children.m_Count; ++c)
            {
                const char* child_text = desc.m_Children.m_Data[c];
                qvHashId child_id = GetAbsoluteIdentifier(parent, child_text, (uint32_t)strlen(child_text));
                HInstance child = GetInstanceFromIdentifier(hcollection, child_id);
                if (child == 0)
                {
                    qvLogError("Child not found: %s", child_text);
                    continue;
                }
                Result parent_result = SetParent(child, parent);
                if (parent_result != RESULT_OK)
                {
                    // A hierarchy the data cannot have (an instance its own ancestor, a tree
                    // deeper than 127 levels): the file is damaged.
                    qvLogError("Unable to set %s as parent to %s (%d)", desc.m_Id, child_text, (int)parent_result);
                    failure = qvResource::RESULT_FORMAT_ERROR;
                }
            }
        }

        UpdateTransforms(collection);

        // Instances get their components in order; the ones a failure leaves without components
        // are released before the collection is deleted, which destroys components.
        uint32_t with_components = 0;
        for (; with_components < instances.Size() && failure == qvResource::RESULT_OK; ++with_components)
        {
            Instance* instance = instances[with_components];
            if (!CreateComponents(collection, instance))
            {
                ReleaseIdentifier(collection, instance);
                ReleaseInstance(collection, instance);
                instances[with_components] = 0;
                failure = qvResource::RESULT_FORMAT_ERROR;
                continue;
            }
            if (!SetLoadProperties(instance, description->m_Instances.m_Data[with_components], filename))
                failure = qvResource::RESULT_FORMAT_ERROR;
        }

        if (description->m_CollectionInstances.m_Count != 0)
            qvLogError("Sub collections must be merged before loading.");

        if (failure != qvResource::RESULT_OK)
        {
            for (uint32_t i = with_components; i < instances.Size(); ++i)
            {
                ReleaseIdentifier(collection, instances[i]);
                ReleaseInstance(collection, instances[i]);
            }
            DestroyLoadedCollection(factory, hcollection);
            return failure;
        }
        *out_collection = hcollection;
        return qvResource::RESULT_OK;
    }

    uint32_t GetCollectionResourceSize(HCollection hcollection)
    {
        Collection* collection = GetCollectionRecord(hcollection);
        return COLLECTION_RECORD_SIZE + 64 * collection->m_WorldTransforms.Capacity() +
               8 * collection->m_Instances.Capacity() + 16 * collection->m_IDToInstance.Capacity() +
               8 * collection->m_InputFocusStack.Capacity() + 2 * collection->m_InstanceIndices.Capacity();
    }

    // Resource callbacks ------------------------------------------------------------------------

    // No preloader exists yet to hint the prototypes to; the description is decoded here.
    static qvResource::Result ResCollectionPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvGameObjectQDF::CollectionDesc* description = 0;
        qvResource::Result result = LoadDescription(params->m_Buffer, params->m_BufferSize, &description);
        if (result == qvResource::RESULT_OK)
            *params->m_PreloadData = description;
        return result;
    }

    static qvResource::Result ResCollectionCreate(const qvResource::ResourceCreateParams* params)
    {
        qvGameObjectQDF::CollectionDesc* description = (qvGameObjectQDF::CollectionDesc*)params->m_PreloadData;
        if (description == 0)
        {
            qvResource::Result result = LoadDescription(params->m_Buffer, params->m_BufferSize, &description);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        HCollection collection = 0;
        qvResource::Result result = AcquireCollectionResources(params->m_Factory, (HRegister)params->m_Context,
                                                               description, params->m_Filename, &collection);
        qvQDF::FreeMessage(description);
        if (result != qvResource::RESULT_OK)
            return result;
        params->m_Resource->SetResource(collection);
        params->m_Resource->SetResourceSize(GetCollectionResourceSize(collection));
        return qvResource::RESULT_OK;
    }

    // The register's next post-update deletes the collection: it may be in the middle of a pass.
    static qvResource::Result ResCollectionDestroy(const qvResource::ResourceDestroyParams* params)
    {
        HCollection collection = (HCollection)params->m_Resource->GetResource();
        UnloadPropertyResources(params->m_Factory, GetCollectionRecord(collection)->m_PropertyResources);
        MarkCollectionForDeletion(collection);
        return qvResource::RESULT_OK;
    }

    // Points each cell at the other's record.
    static void ExchangeCollections(HCollection a, HCollection b)
    {
        Collection* record_a = a->m_Collection;
        Collection* record_b = b->m_Collection;
        a->m_Collection = record_b;
        record_b->m_HCollection = a;
        b->m_Collection = record_a;
        record_a->m_HCollection = b;
    }

    static qvResource::Result ResCollectionRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvGameObjectQDF::CollectionDesc* description = 0;
        qvResource::Result result = LoadDescription(params->m_Buffer, params->m_BufferSize, &description);
        if (result != qvResource::RESULT_OK)
            return result;

        HRegister regist = (HRegister)params->m_Context;
        HCollection live = (HCollection)params->m_Resource->GetResource();
        Collection* old_collection = GetCollectionRecord(live);
        bool initialized = old_collection->m_Initialized != 0;
        if (initialized)
            Final(old_collection);

        // Unregistering deletes the sockets, so that the new collection can take the names; the
        // old name is kept for attaching the old collection again.
        const char* socket_name = qvMessage::GetSocketName(old_collection->m_ComponentSocket);
        char* name = strdup(socket_name ? socket_name : "");
        UnregisterCollection(old_collection);

        HCollection fresh = 0;
        result = AcquireCollectionResources(params->m_Factory, regist, description, params->m_Filename, &fresh);
        qvQDF::FreeMessage(description);
        if (result != qvResource::RESULT_OK)
        {
            RegisterCollection(old_collection, name, params->m_Factory, regist, live);
            if (initialized)
                Init(old_collection);
            free(name);
            return result;
        }

        // Unregistering emptied the live cell; it designates the old record until the exchange.
        live->m_Collection = old_collection;
        ExchangeCollections(live, fresh);
        Collection* new_collection = GetCollectionRecord(live);
        if (initialized && !Init(new_collection))
        {
            qvLogWarning("Failed to initialize collection: %s", name);
            Final(new_collection);
            ExchangeCollections(live, fresh);
            DestroyLoadedCollection(params->m_Factory, fresh);
            RegisterCollection(old_collection, name, params->m_Factory, regist, live);
            Init(old_collection);
            free(name);
            return qvResource::RESULT_UNKNOWN_ERROR;
        }

        free(name);
        // The old record now sits behind the fresh cell, which its deletion frees.
        UnloadPropertyResources(params->m_Factory, old_collection->m_PropertyResources);
        DeleteCollection(old_collection);
        params->m_Resource->SetPrevResource(0);
        params->m_Resource->SetResourceSize(GetCollectionResourceSize(live));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResCollectionRegister(qvResource::ResourceTypeRegisterContext& ctx)
    {
        void** context = ctx.m_Contexts->Get(ctx.m_NameHash);
        QV_ASSERT(context && "context");
        return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, *context, ResCollectionPreload, ResCollectionCreate,
                                        0, ResCollectionDestroy, ResCollectionRecreate);
    }

    // "animc": no file of it can be loaded; the type exists so that the property-animation
    // component type finds its resource type at start-up.
    static qvResource::Result ResAnimCreate(const qvResource::ResourceCreateParams*)
    {
        return qvResource::RESULT_NOT_SUPPORTED;
    }

    static qvResource::Result ResAnimDestroy(const qvResource::ResourceDestroyParams*)
    {
        return qvResource::RESULT_NOT_SUPPORTED;
    }

    static qvResource::Result ResAnimRegister(qvResource::ResourceTypeRegisterContext& ctx)
    {
        return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, 0, 0, ResAnimCreate, 0, ResAnimDestroy, 0);
    }
}

QV_DECLARE_RESOURCE_TYPE(ResCollectionTypeCreator, "collectionc", qvGameObject::ResCollectionRegister, 0);
QV_DECLARE_RESOURCE_TYPE(ResAnimTypeCreator, "animc", qvGameObject::ResAnimRegister, 0);
