// The register of component types: registration, priorities and the update order, the setters
// that fill a record, and the collection defaults.

#include <stdlib.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

// The resource types of game objects register themselves through descriptors in objects that
// nothing else refers to; this table refers to them, so they are linked wherever the register is.
extern qvResource::TypeCreatorDesc ResPrototypeTypeCreator;
extern qvResource::TypeCreatorDesc ResCollectionTypeCreator;
extern qvResource::TypeCreatorDesc ResAnimTypeCreator;
// A const object at namespace scope has internal linkage in C++ unless declared extern first.
// Without this declaration the table would be private to the file, and the compiler could drop it
// along with its references to the three creators.
extern qvResource::TypeCreatorDesc* const g_GameObjectResourceTypes[];
qvResource::TypeCreatorDesc* const g_GameObjectResourceTypes[] = {&ResPrototypeTypeCreator, &ResCollectionTypeCreator,
                                                                  &ResAnimTypeCreator};

namespace qvGameObject
{
    static const uint32_t DEFAULT_COLLECTION_CAPACITY = 1024;
    static const uint32_t DEFAULT_INPUT_STACK_CAPACITY = 16;

    HRegister NewRegister()
    {
        Register* regist = new Register;
        // A count of zero marks the record slots as unused; RegisterComponentType fills them from
        // index 0 upwards.
        regist->m_ComponentTypeCount = 0;
        memset(regist->m_ComponentTypesOrder, 0, sizeof(regist->m_ComponentTypesOrder));
        memset(regist->m_ComponentNameCounterIndex, 0, sizeof(regist->m_ComponentNameCounterIndex));
        memset(regist->m_ComponentNameProfileHash, 0, sizeof(regist->m_ComponentNameProfileHash));
        regist->m_Mutex = qvMutex::New();
        regist->m_DefaultCollectionCapacity = DEFAULT_COLLECTION_CAPACITY;
        regist->m_DefaultInputStackCapacity = DEFAULT_INPUT_STACK_CAPACITY;
        return regist;
    }

    void DeleteRegister(HRegister regist)
    {
        // DeleteCollection takes the collection out of the list, so the first entry is always
        // the next one.
        uint32_t count = regist->m_Collections.Size();
        // The count is taken before the loop because the list shrinks on each pass. Testing i
        // against the live size would stop early: with four collections it would end after two
        // passes and leave two behind.
        for (uint32_t i = 0; i < count; ++i)
        {
            Collection* collection = regist->m_Collections[0];
            Final(collection);
            DeleteCollection(collection);
        }
        // Collections hold a pointer back to the register, as GetComponentTypeIndex shows, so it
        // goes only after they are gone.
        qvMutex::Delete(regist->m_Mutex);
        delete regist;
    }

    // Copies the record into the next free slot. That slot index is the type's lasting identity,
    // since sorting never moves records. All checks come before the first write, so a refused type
    // leaves the register unchanged. Only the pointer to the name is copied, so the string must
    // outlive the record, and it must not be null.
    Result RegisterComponentType(HRegister regist, const ComponentType& type)
    {
        if (regist->m_ComponentTypeCount == MAX_COMPONENT_TYPES)
            return RESULT_OUT_OF_RESOURCES;
        if (FindComponentType(regist, type.m_ResourceType, 0) != 0)
            return RESULT_ALREADY_REGISTERED;
        if (type.m_UpdateFunction != 0 && type.m_AddToUpdateFunction == 0)
        {
            qvLogWarning("Registering an Update function for '%s' requires the registration of an AddToUpdate function.",
                         type.m_Name);
            return RESULT_INVALID_OPERATION;
        }

        uint32_t index = regist->m_ComponentTypeCount;
        regist->m_ComponentTypes[index] = type;
        // Hashed again from the name, so whatever hash the caller left in the record doesn't
        // matter; GetComponentTypeIndex depends on this value.
        regist->m_ComponentTypes[index].m_NameHash = qvHashString64(type.m_Name);
        // A new type joins at the end of the order whatever its priority, so SortComponentTypes
        // has to run after the last registration.
        regist->m_ComponentTypesOrder[index] = (uint16_t)index;
        regist->m_ComponentNameCounterIndex[index] = qvProfile::RegisterCounter(type.m_Name);
        regist->m_ComponentNameProfileHash[index] = qvProfile::GetNameHash(type.m_Name, (uint32_t)strlen(type.m_Name));
        regist->m_ComponentTypeCount = index + 1;
        return RESULT_OK;
    }

    // Returns the register's own record, not a copy, so writes through the pointer change the
    // registered type. When nothing matches, the index argument is left untouched.
    ComponentType* FindComponentType(HRegister regist, qvResource::HResourceType resource_type, uint32_t* index)
    {
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            if (regist->m_ComponentTypes[i].m_ResourceType == resource_type)
            {
                if (index)
                    *index = i;
                return &regist->m_ComponentTypes[i];
            }
        }
        return 0;
    }

    uint32_t GetComponentTypeCount(HRegister regist)
    {
        return regist->m_ComponentTypeCount;
    }

    // There is no range check: type_index must be below GetComponentTypeCount, which
    // DestroyRegisteredComponentTypes tests first. It is a registration index, not a position in
    // the update order.
    ComponentType* GetComponentType(HRegister regist, uint32_t type_index)
    {
        return &regist->m_ComponentTypes[type_index];
    }

    // Registration rejects duplicate resource types but not duplicate names; if two types share a
    // name, the one registered first is found.
    uint32_t GetComponentTypeIndex(HCollection collection, qvHashId name_hash)
    {
        Register* regist = GetCollectionRecord(collection)->m_Register;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            if (regist->m_ComponentTypes[i].m_NameHash == name_hash)
                return i;
        }
        return INVALID_COMPONENT_TYPE_INDEX;
    }

    // Null means either an index out of range or a type whose context is null; the caller can't
    // tell these apart.
    void* GetComponentTypeContext(HCollection collection, uint32_t type_index)
    {
        Register* regist = GetCollectionRecord(collection)->m_Register;
        if (type_index >= regist->m_ComponentTypeCount)
            return 0;
        return regist->m_ComponentTypes[type_index].m_Context;
    }

    Result SetUpdateOrderPrio(HRegister regist, qvResource::HResourceType resource_type, uint16_t prio)
    {
        ComponentType* type = FindComponentType(regist, resource_type, 0);
        if (type == 0)
            return RESULT_RESOURCE_TYPE_NOT_FOUND;
        // This only stores the number; the update order stays as it was until SortComponentTypes
        // runs.
        type->m_UpdateOrderPrio = prio;
        return RESULT_OK;
    }

    void SortComponentTypes(HRegister regist)
    {
        // Insertion sort: at most 255 entries, and it is stable, so equal priorities keep
        // registration order.
        uint16_t* order = regist->m_ComponentTypesOrder;
        // Only the index table is rearranged. With priorities 2, 0, 1 for types 0, 1, 2, the order
        // goes from 0,1,2 to 1,0,2 and ends as 1,2,0. A repeated sort starts from the order the
        // last one left.
        for (uint32_t i = 1; i < regist->m_ComponentTypeCount; ++i)
        {
            uint16_t index = order[i];
            uint16_t prio = regist->m_ComponentTypes[index].m_UpdateOrderPrio;
            uint32_t j = i;
            while (j > 0 && regist->m_ComponentTypes[order[j - 1]].m_UpdateOrderPrio > prio)
            {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = index;
        }
    }

    // Gives the listed extensions priorities 0, 1, 2 and so on, from left to right. Types not
    // listed keep the priority they had, so they may tie with listed ones. An extension named
    // twice keeps its later number: "a,b,a" leaves b at 1 and a at 2. SortComponentTypes must
    // follow for this to take effect.
    void ApplyUpdateOrder(HRegister regist, qvResource::HFactory factory, const char* update_order)
    {
        if (update_order == 0)
            return;
        uint16_t prio = 0;
        const char* cursor = update_order;
        while (true)
        {
            const char* end = strchr(cursor, ',');
            size_t length = end ? (size_t)(end - cursor) : strlen(cursor);
            // "spritec, scriptc" names the same types as "spritec,scriptc".
            while (length > 0 && (*cursor == ' ' || *cursor == '\t'))
            {
                ++cursor;
                --length;
            }
            while (length > 0 && (cursor[length - 1] == ' ' || cursor[length - 1] == '\t'))
                --length;
            char extension[128];
            // An extension longer than any registered one cannot match; it is reported cut.
            if (length >= sizeof(extension))
                length = sizeof(extension) - 1;
            // The entry ends at a comma or a space rather than a terminator, so it is copied out
            // to make a proper string for the lookup.
            memcpy(extension, cursor, length);
            extension[length] = 0;
            // Empty entries, from an empty setting, doubled commas or a trailing comma, are
            // skipped without an error.
            if (length > 0)
            {
                qvResource::HResourceType resource_type = 0;
                // Both steps can fail: the extension may be unknown to the factory, or name a
                // resource type that has no registered component type.
                if (qvResource::GetTypeFromExtension(factory, extension, &resource_type) == qvResource::RESULT_OK &&
                    SetUpdateOrderPrio(regist, resource_type, prio) == RESULT_OK)
                {
                    // Counted up only on success, so a rejected entry leaves no gap in the
                    // numbering.
                    ++prio;
                }
                else
                {
                    // The line belongs to engine start-up, which applies the project setting.
                    qvLog::LogInternal(qvLog::LOG_SEVERITY_ERROR, "ENGINE",
                                       "Unknown resource-type extension for update_order: %s", extension);
                }
            }
            if (end == 0)
                break;
            cursor = end + 1;
        }
    }

    Result SetDefaultCollectionCapacity(HRegister regist, uint32_t capacity)
    {
        // The limit itself is accepted; a larger value is refused and the previous capacity stays.
        if (capacity > MAX_DEFAULT_COLLECTION_CAPACITY)
            return RESULT_INVALID_OPERATION;
        regist->m_DefaultCollectionCapacity = capacity;
        return RESULT_OK;
    }

    uint32_t GetDefaultCollectionCapacity(HRegister regist)
    {
        return regist->m_DefaultCollectionCapacity;
    }

    void SetDefaultInputStackCapacity(HRegister regist, uint32_t capacity)
    {
        regist->m_DefaultInputStackCapacity = capacity;
    }

    uint32_t GetDefaultInputStackCapacity(HRegister regist)
    {
        return regist->m_DefaultInputStackCapacity;
    }

    // Setters ---------------------------------------------------------------------------------

    void ComponentTypeSetNewWorldFn(ComponentType* type, FComponentNewWorld fn) { type->m_NewWorldFunction = fn; }
    // The setters write only to the record they are given. A descriptor's create function fills a
    // local record that RegisterComponentType copies afterwards, so later changes must go through
    // a pointer from FindComponentType or GetComponentType.
    void ComponentTypeSetDeleteWorldFn(ComponentType* type, FComponentDeleteWorld fn) { type->m_DeleteWorldFunction = fn; }
    void ComponentTypeSetCreateFn(ComponentType* type, FComponentCreate fn) { type->m_CreateFunction = fn; }
    void ComponentTypeSetDestroyFn(ComponentType* type, FComponentDestroy fn) { type->m_DestroyFunction = fn; }
    void ComponentTypeSetInitFn(ComponentType* type, FComponentInit fn) { type->m_InitFunction = fn; }
    void ComponentTypeSetFinalFn(ComponentType* type, FComponentFinal fn) { type->m_FinalFunction = fn; }
    // Required whenever an update function is set, or RegisterComponentType refuses the type.
    void ComponentTypeSetAddToUpdateFn(ComponentType* type, FComponentAddToUpdate fn) { type->m_AddToUpdateFunction = fn; }
    void ComponentTypeSetGetFn(ComponentType* type, FComponentGet fn) { type->m_GetFunction = fn; }
    void ComponentTypeSetUpdateFn(ComponentType* type, FComponentsUpdate fn) { type->m_UpdateFunction = fn; }
    void ComponentTypeSetRenderFn(ComponentType* type, FComponentsRender fn) { type->m_RenderFunction = fn; }
    void ComponentTypeSetPostUpdateFn(ComponentType* type, FComponentsPostUpdate fn) { type->m_PostUpdateFunction = fn; }
    void ComponentTypeSetOnMessageFn(ComponentType* type, FComponentOnMessage fn) { type->m_OnMessageFunction = fn; }
    void ComponentTypeSetOnInputFn(ComponentType* type, FComponentOnInput fn) { type->m_OnInputFunction = fn; }
    void ComponentTypeSetOnReloadFn(ComponentType* type, FComponentOnReload fn) { type->m_OnReloadFunction = fn; }
    void ComponentTypeSetSetPropertiesFn(ComponentType* type, FComponentSetProperties fn) { type->m_SetPropertiesFunction = fn; }
    void ComponentTypeSetGetPropertyFn(ComponentType* type, FComponentGetProperty fn) { type->m_GetPropertyFunction = fn; }
    void ComponentTypeSetSetPropertyFn(ComponentType* type, FComponentSetProperty fn) { type->m_SetPropertyFunction = fn; }
    void ComponentTypeSetChildIteratorFn(ComponentType* type, FIteratorChildren fn) { type->m_IterChildren = fn; }
    void ComponentTypeSetPropertyIteratorFn(ComponentType* type, FIteratorProperties fn) { type->m_IterProperties = fn; }
    void ComponentTypeSetContext(ComponentType* type, void* context) { type->m_Context = context; }
    void ComponentTypeSetPrio(ComponentType* type, uint16_t prio) { type->m_UpdateOrderPrio = prio; }
    // Replaces the default of 1 that CreateRegisteredComponentTypes sets before calling the create
    // function.
    void ComponentTypeSetInstanceHasUserData(ComponentType* type, bool has_user_data) { type->m_InstanceHasUserData = has_user_data; }
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms) { type->m_ReadsTransforms = reads_transforms; }
}
