// The "goc" resource type: a game-object prototype, the list of its components with their
// resources, types, places and property overrides.
//
// Hot reload keeps the prototype's address (instances point at it) and exchanges its contents
// with a freshly loaded record; the collections then re-create the instances on the new
// components while the old record, handed to the factory as the previous resource, still
// describes the components being destroyed.

#include <math.h>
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
        Prototype* NewPrototype()
        {
            Prototype* prototype = new Prototype;
            prototype->m_Components = 0;
            prototype->m_ComponentCount = 0;
            return prototype;
        }

        void DeletePrototype(qvResource::HFactory factory, Prototype* prototype)
        {
            ReleasePrototypeResources(factory, prototype);
            delete[] prototype->m_Components;
            delete prototype;
        }

        uint32_t PrototypeSize(const Prototype* prototype)
        {
            return (uint32_t)(sizeof(Prototype) + sizeof(Prototype::Component) * prototype->m_ComponentCount);
        }

        qvResource::Result LoadDescription(const void* buffer, uint32_t size, qvGameObjectQDF::PrototypeDesc** out)
        {
            *out = 0;
            if (qvQDF::LoadMessage(buffer, size, qvGameObjectQDF::PrototypeDesc::m_QDFDescriptor, (void**)out) !=
                qvQDF::RESULT_OK)
                return qvResource::RESULT_FORMAT_ERROR;
            return qvResource::RESULT_OK;
        }
    }

    qvResource::Result LoadPrototype(qvResource::HFactory factory, HRegister regist,
                                     const qvGameObjectQDF::PrototypeDesc* description, Prototype* prototype,
                                     const char* filename)
    {
        qvResource::Result result =
            LoadPropertyResources(factory, description->m_PropertyResources.m_Data,
                                  description->m_PropertyResources.m_Count, prototype->m_PropertyResources);
        if (result != qvResource::RESULT_OK)
            return result;

        uint32_t count = description->m_Components.m_Count;
        if (count == 0)
            return qvResource::RESULT_OK;
        prototype->m_Components = new Prototype::Component[count];
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvGameObjectQDF::ComponentDesc& desc = description->m_Components.m_Data[i];
            // A component's place moves its physics body, which must stay finite.
            if (!isfinite(desc.m_Position.m_X) || !isfinite(desc.m_Position.m_Y) || !isfinite(desc.m_Position.m_Z) ||
                !isfinite(desc.m_Rotation.m_X) || !isfinite(desc.m_Rotation.m_Y) || !isfinite(desc.m_Rotation.m_Z) ||
                !isfinite(desc.m_Rotation.m_W))
            {
                qvLogError("The transform of the component '%s' in the prototype %s is not finite.", desc.m_Id,
                           filename);
                return qvResource::RESULT_FORMAT_ERROR;
            }
            // The component type follows from the path's extension, as the resource's type does. A
            // resource no component type is made from is refused before it is made: a collection or
            // a render prototype named here would otherwise come to life. A path of no known type is
            // left to Get, which says so and fails.
            const char* dot = strrchr(desc.m_Component, '.');
            qvResource::HResourceType resource_type = 0;
            uint32_t type_index = 0;
            ComponentType* type = 0;
            if (dot && qvResource::GetTypeFromExtension(factory, dot + 1, &resource_type) == qvResource::RESULT_OK)
            {
                type = FindComponentType(regist, resource_type, &type_index);
                if (type == 0)
                {
                    qvLogError("Failed to find component type for '%s'/'%s'", desc.m_Id, desc.m_Component);
                    return qvResource::RESULT_INVALID_FILE_EXTENSION;
                }
            }
            void* resource = 0;
            result = qvResource::Get(factory, desc.m_Component, &resource);
            if (result != qvResource::RESULT_OK)
                return result;
            QV_ASSERT(type != 0);

            qvHashId id = qvHashString64(desc.m_Id);
            for (uint32_t j = 0; j < prototype->m_ComponentCount; ++j)
            {
                if (prototype->m_Components[j].m_Id == id)
                {
                    qvLogError("The id '%s' has already been used in the prototype %s.", desc.m_Id, filename);
                    qvResource::Release(factory, resource);
                    return qvResource::RESULT_FORMAT_ERROR;
                }
            }

            PropertyContainer* container = CreatePropertyContainerFromQDF(&desc.m_PropertyDecls);
            if (container == 0)
            {
                qvLogError("Could not read the properties of the component '%s' in the prototype %s.", desc.m_Id,
                           filename);
                qvResource::Release(factory, resource);
                return qvResource::RESULT_FORMAT_ERROR;
            }

            Prototype::Component& component = prototype->m_Components[prototype->m_ComponentCount++];
            component.m_Id = id;
            component.m_ResourceId = 0;
            qvResource::GetPath(factory, resource, &component.m_ResourceId);
            component.m_Type = type;
            component.m_TypeIndex = type_index;
            component.m_Resource = resource;
            component.m_ResourceType = resource_type;
            component.m_Position = qvVMath::Point3(desc.m_Position.m_X, desc.m_Position.m_Y, desc.m_Position.m_Z);
            component.m_Rotation = qvVMath::Quat(desc.m_Rotation.m_X, desc.m_Rotation.m_Y, desc.m_Rotation.m_Z,
                                                 desc.m_Rotation.m_W);
            component.m_PropertySet = PropertySet();
            component.m_PropertySet.m_GetPropertyCallback = PropertyContainerGetProperty;
            component.m_PropertySet.m_UserData = (uintptr_t)container;
        }
        return qvResource::RESULT_OK;
    }

    void ReleasePrototypeResources(qvResource::HFactory factory, Prototype* prototype)
    {
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            Prototype::Component& component = prototype->m_Components[i];
            qvResource::Release(factory, component.m_Resource);
            DestroyPropertyContainer(component.m_PropertySet.m_UserData);
        }
        prototype->m_ComponentCount = 0;
        UnloadPropertyResources(factory, prototype->m_PropertyResources);
    }

    // Resource callbacks ------------------------------------------------------------------------

    // The factory has no preloader yet, so there is nobody to hint the component paths to; the
    // description is decoded here and handed to create.
    static qvResource::Result ResPrototypePreload(const qvResource::ResourcePreloadParams* params)
    {
        qvGameObjectQDF::PrototypeDesc* description = 0;
        qvResource::Result result = LoadDescription(params->m_Buffer, params->m_BufferSize, &description);
        if (result == qvResource::RESULT_OK)
            *params->m_PreloadData = description;
        return result;
    }

    static qvResource::Result ResPrototypeCreate(const qvResource::ResourceCreateParams* params)
    {
        qvGameObjectQDF::PrototypeDesc* description = (qvGameObjectQDF::PrototypeDesc*)params->m_PreloadData;
        if (description == 0)
        {
            qvResource::Result result = LoadDescription(params->m_Buffer, params->m_BufferSize, &description);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        Prototype* prototype = NewPrototype();
        qvResource::Result result =
            LoadPrototype(params->m_Factory, (HRegister)params->m_Context, description, prototype, params->m_Filename);
        qvQDF::FreeMessage(description);
        if (result != qvResource::RESULT_OK)
        {
            DeletePrototype(params->m_Factory, prototype);
            return result;
        }
        params->m_Resource->SetResource(prototype);
        params->m_Resource->SetResourceSize(PrototypeSize(prototype));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResPrototypeDestroy(const qvResource::ResourceDestroyParams* params)
    {
        DeletePrototype(params->m_Factory, (Prototype*)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResPrototypeRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvGameObjectQDF::PrototypeDesc* description = 0;
        qvResource::Result result = LoadDescription(params->m_Buffer, params->m_BufferSize, &description);
        if (result != qvResource::RESULT_OK)
            return result;
        Prototype* fresh = NewPrototype();
        result = LoadPrototype(params->m_Factory, (HRegister)params->m_Context, description, fresh, params->m_Filename);
        qvQDF::FreeMessage(description);
        if (result != qvResource::RESULT_OK)
        {
            DeletePrototype(params->m_Factory, fresh);
            return result;
        }

        // The live record takes the new components and the property resources they name; the
        // fresh one, now holding the old of both, is destroyed by the factory after the
        // collections re-created their instances.
        Prototype* live = (Prototype*)params->m_Resource->GetResource();
        Prototype::Component* components = live->m_Components;
        uint32_t component_count = live->m_ComponentCount;
        live->m_Components = fresh->m_Components;
        live->m_ComponentCount = fresh->m_ComponentCount;
        fresh->m_Components = components;
        fresh->m_ComponentCount = component_count;
        live->m_PropertyResources.Swap(fresh->m_PropertyResources);
        params->m_Resource->SetPrevResource(fresh);
        params->m_Resource->SetResourceSize(PrototypeSize(live));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResPrototypeRegister(qvResource::ResourceTypeRegisterContext& ctx)
    {
        void** context = ctx.m_Contexts->Get(ctx.m_NameHash);
        QV_ASSERT(context && "context");
        return qvResource::RegisterType(ctx.m_Factory, ctx.m_Name, *context, ResPrototypePreload, ResPrototypeCreate, 0,
                                        ResPrototypeDestroy, ResPrototypeRecreate);
    }
}

QV_DECLARE_RESOURCE_TYPE(ResPrototypeTypeCreator, "goc", qvGameObject::ResPrototypeRegister, 0);
