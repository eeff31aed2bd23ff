// Component types registered through descriptors: static initialisers link one descriptor per
// type before main, and engine start-up creates and registers them all at once, after the
// game-system types that register directly.

#include <string.h>

#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Written only by static initialisers, before any thread exists.
    static ComponentTypeDescriptor* g_ComponentTypeDescriptors = 0;

    void RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name,
                                         FComponentTypeCreate create_fn, FComponentTypeDestroy destroy_fn)
    {
        desc->m_Name = name;
        desc->m_CreateFunction = create_fn;
        desc->m_DestroyFunction = destroy_fn;
        desc->m_TypeIndex = 0;
        desc->m_Next = g_ComponentTypeDescriptors;
        g_ComponentTypeDescriptors = desc;
        qvLogDebug("Registered component type descriptor %s", name);
    }

    const ComponentTypeDescriptor* GetFirstComponentTypeDescriptor()
    {
        return g_ComponentTypeDescriptors;
    }

    Result CreateRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx)
    {
        HRegister regist = ctx->m_Register;
        for (ComponentTypeDescriptor* desc = g_ComponentTypeDescriptors; desc != 0; desc = desc->m_Next)
        {
            ComponentType type;
            qvResource::HResourceType resource_type = 0;
            qvResource::Result factory_result =
                qvResource::GetTypeFromExtension(ctx->m_Factory, desc->m_Name, &resource_type);
            if (factory_result != qvResource::RESULT_OK)
            {
                qvLogWarning("Unable to get resource type for '%s': %s", desc->m_Name,
                             qvResource::ResultToString(factory_result));
                return RESULT_UNKNOWN_ERROR;
            }
            // Registration below refuses it; the warning says which.
            if (FindComponentType(regist, resource_type, 0) != 0)
                qvLogWarning("Component type '%s' already added!", desc->m_Name);

            type.m_ResourceType = resource_type;
            type.m_Name = desc->m_Name;
            type.m_NameHash = qvHashString64(desc->m_Name);
            type.m_TypeIndex = GetComponentTypeCount(regist);
            type.m_InstanceHasUserData = 1;

            Result result = desc->m_CreateFunction(ctx, &type);
            if (result != RESULT_OK)
                return result;
            result = RegisterComponentType(regist, type);
            if (result != RESULT_OK)
                return result;
            desc->m_TypeIndex = (uint16_t)type.m_TypeIndex;
        }
        return RESULT_OK;
    }

    Result DestroyRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx)
    {
        for (ComponentTypeDescriptor* desc = g_ComponentTypeDescriptors; desc != 0; desc = desc->m_Next)
        {
            if (desc->m_DestroyFunction == 0)
                continue;
            // A descriptor whose creation never ran (start-up stopped before it) has no type of
            // its own; the index it holds would name another type's record.
            uint32_t index = desc->m_TypeIndex;
            if (index >= GetComponentTypeCount(ctx->m_Register))
                continue;
            ComponentType* type = GetComponentType(ctx->m_Register, index);
            if (type->m_Name == 0 || strcmp(type->m_Name, desc->m_Name) != 0)
                continue;
            if (desc->m_DestroyFunction(ctx, type) != RESULT_OK)
                qvLogError("Failed to destroy component type %s", desc->m_Name);
        }
        return RESULT_OK;
    }
}
