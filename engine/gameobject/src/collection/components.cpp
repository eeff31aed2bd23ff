// The components of an instance: one Create per prototype component in prototype order, undone
// in the same order when one fails, and one Destroy each when the instance goes.

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Runs the create and destroy callbacks of an instance's component types, handing each one its
    // world, its context and, for types that ask for it, a user data slot inside the instance
    // record. The slots are packed, so the create, destroy and lookup paths must all count them in
    // the same way. Creation raises the per-type counters on the collection and destruction lowers
    // them, which keeps the two balanced only if both see the same component list.
    static const uint32_t MAX_COMPONENTS_PER_INSTANCE = 65536;

    // Slots exist only for types with user data, so the slot number is the count of such
    // components before this one. With user data on components 0 and 2 but not on 1, component 2
    // gets slot 1. Answers 0 for a component without a slot; component_index must be within the
    // prototype.
    uintptr_t* GetUserDataSlot(Instance* instance, uint32_t component_index)
    {
        const Prototype* prototype = instance->m_Prototype;
        if (!prototype->m_Components[component_index].m_Type->m_InstanceHasUserData)
            return 0;
        uint32_t slot = 0;
        for (uint32_t i = 0; i < component_index; ++i)
        {
            if (prototype->m_Components[i].m_Type->m_InstanceHasUserData)
                ++slot;
        }
        return &instance->m_ComponentInstanceUserData[slot];
    }

    static void DestroyComponent(Collection* collection, Instance* instance, const Prototype::Component& component,
                                 uintptr_t* slot)
    {
        Register* regist = collection->m_Register;
        uint32_t type_index = component.m_TypeIndex;
        const ComponentType* type = component.m_Type;
        // Lowered before the early return, because CreateComponents also counts components whose
        // type has no callbacks.
        --collection->m_ComponentInstanceCount[type_index];
        if (type->m_DestroyFunction == 0)
            return;
        QV_PROFILE_DYN_SCOPE("GameObjectDestroyComponents", type->m_Name, regist->m_ComponentNameProfileHash[type_index]);
        ComponentDestroyParams params;
        params.m_Collection = collection->m_HCollection;
        params.m_Instance = instance;
        params.m_World = collection->m_ComponentWorlds[type_index];
        params.m_Context = type->m_Context;
        params.m_UserData = slot;
        type->m_DestroyFunction(&params);
    }

    bool CreateComponents(Collection* collection, Instance* instance)
    {
        QV_PROFILE_SCOPE("GameObject", "CreateComponents");
        const Prototype* prototype = instance->m_Prototype;
        // The largest count let through is 65535, so every component index fits the uint16_t cast
        // for m_ComponentIndex below.
        if (prototype->m_ComponentCount >= MAX_COMPONENTS_PER_INSTANCE)
        {
            qvLogWarning("Too many components in game object: %u (max is %u)", prototype->m_ComponentCount,
                         MAX_COMPONENTS_PER_INSTANCE);
            return false;
        }

        Register* regist = collection->m_Register;
        uint32_t next_slot = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const Prototype::Component& component = prototype->m_Components[i];
            const ComponentType* type = component.m_Type;
            uintptr_t* slot = 0;
            if (type->m_InstanceHasUserData)
            {
                slot = &instance->m_ComponentInstanceUserData[next_slot++];
                *slot = 0;
            }

            Result result = RESULT_OK;
            if (type->m_CreateFunction)
            {
                QV_PROFILE_DYN_SCOPE("GameObjectCreateComponents", type->m_Name,
                                     regist->m_ComponentNameProfileHash[component.m_TypeIndex]);
                ComponentCreateParams params;
                params.m_Collection = collection->m_HCollection;
                params.m_Instance = instance;
                params.m_Position = component.m_Position;
                params.m_Rotation = component.m_Rotation;
                params.m_PropertySet = component.m_PropertySet;
                params.m_Resource = component.m_Resource;
                params.m_World = collection->m_ComponentWorlds[component.m_TypeIndex];
                params.m_Context = type->m_Context;
                params.m_UserData = slot;
                params.m_ComponentIndex = (uint16_t)i;
                result = type->m_CreateFunction(&params);
            }
            if (result != RESULT_OK)
            {
                // Undo the ones made so far; the failing component made nothing to destroy.
                uint32_t undo_slot = 0;
                // Slots are counted again from 0 to match the ones handed out above. If component
                // 2 fails, components 0 and 1 are destroyed and the counters end where they began.
                for (uint32_t j = 0; j < i; ++j)
                {
                    const Prototype::Component& made = prototype->m_Components[j];
                    uintptr_t* made_slot = 0;
                    if (made.m_Type->m_InstanceHasUserData)
                        made_slot = &instance->m_ComponentInstanceUserData[undo_slot++];
                    DestroyComponent(collection, instance, made, made_slot);
                }
                return false;
            }
            // Counted only after success, since the undo loop stops before the failing component
            // and would not lower its counter.
            ++collection->m_ComponentInstanceCount[component.m_TypeIndex];
        }
        return true;
    }

    // Reads the layout from m_Prototype, which must still list the components the instance was
    // created with. That is why a reload puts the previous prototype back on the old record before
    // calling this.
    void DestroyComponents(Collection* collection, Instance* instance)
    {
        QV_PROFILE_SCOPE("GameObject", "DestroyComponents");
        const Prototype* prototype = instance->m_Prototype;
        uint32_t next_slot = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const Prototype::Component& component = prototype->m_Components[i];
            uintptr_t* slot = 0;
            if (component.m_Type->m_InstanceHasUserData)
                slot = &instance->m_ComponentInstanceUserData[next_slot++];
            DestroyComponent(collection, instance, component, slot);
        }
    }
}
