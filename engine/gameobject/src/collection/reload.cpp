// Hot reload as a collection sees it: the factory calls this for every reloaded resource, and
// each instance whose components use it hears of it through the type's OnReload.

#include "../gameobject_private.h"

namespace qvGameObject
{
    void ResourceReloadedCallback(const qvResource::ResourceReloadedParams* params)
    {
        Collection* collection = (Collection*)params->m_UserData;
        const qvResource::ResourceDescriptor* descriptor = params->m_Resource;
        for (uint32_t level = 0; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            const qvArray<uint16_t>& indices = collection->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                Instance* instance = collection->m_Instances[indices[i]];
                const Prototype* prototype = instance->m_Prototype;
                for (uint32_t c = 0; c < prototype->m_ComponentCount; ++c)
                {
                    const Prototype::Component& component = prototype->m_Components[c];
                    if (component.m_ResourceId != descriptor->m_NameHash || component.m_Type->m_OnReloadFunction == 0)
                        continue;
                    ComponentOnReloadParams reload;
                    reload.m_Instance = instance;
                    reload.m_Resource = descriptor->m_Resource;
                    reload.m_World = collection->m_ComponentWorlds[component.m_TypeIndex];
                    reload.m_Context = component.m_Type->m_Context;
                    reload.m_UserData = GetUserDataSlot(instance, c);
                    component.m_Type->m_OnReloadFunction(&reload);
                }
            }
        }
    }
}
