#ifndef GAMEOBJECT_COMPONENT_H
#define GAMEOBJECT_COMPONENT_H

#include <stdint.h>
#include <string.h>

#include <qvlib/configfile.h>
#include <qvlib/message.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <resource/resource.h>

#include <gameobject/gameobject_types.h>
#include <gameobject/input.h>
#include <gameobject/properties.h>
#include <gameobject/scene_node.h>

namespace qvScript
{
    typedef struct Context* HContext;
}

// Component types: every kind of component (script, sprite, collision object, gui ...) is one
// ComponentType record of callbacks in the register. Each collection makes one world per type;
// the passes, message dispatch and input dispatch call the callbacks below with one parameter
// record each.
//
// User data: a type with m_InstanceHasUserData gets one pointer-sized slot per component in every
// instance, 0 before Create runs, in which the type keeps its component (an index or a pointer).
// Callbacks of such a type receive the slot's address in m_UserData; callbacks of other types
// receive null there.
namespace qvGameObject
{
    // Callback parameter records --------------------------------------------------------------

    // m_MaxComponentInstances when the collection description does not count the type's
    // components. Compare unsigned.
    static const uint32_t MAX_COMPONENT_INSTANCES_NOT_COUNTED = 0xFFFFFFFF;

    struct ComponentNewWorldParams
    {
        void*    m_Context;
        // The type's index in the register.
        uint8_t  m_ComponentIndex;
        // The collection's maximum number of instances.
        uint32_t m_MaxInstances;
        // Where the callback stores its new world.
        void**   m_World;
        // The collection description's count of components of this type (0 when the
        // description lists other types but not this one), or MAX_COMPONENT_INSTANCES_NOT_COUNTED.
        uint32_t m_MaxComponentInstances;
    };

    struct ComponentDeleteWorldParams
    {
        void* m_Context;
        void* m_World;
    };

    struct ComponentCreateParams
    {
        HCollection       m_Collection;
        HInstance         m_Instance;
        // The component's place inside its game object.
        qvVMath::Point3   m_Position;
        qvVMath::Quat     m_Rotation;
        // The prototype's own property values for the component.
        PropertySet       m_PropertySet;
        // The component resource.
        void*             m_Resource;
        void*             m_World;
        void*             m_Context;
        uintptr_t*        m_UserData;
        // The component's position among the prototype's components.
        uint16_t          m_ComponentIndex;
    };

    // Destroy, Init, Final and AddToUpdate take the same record.
    struct ComponentDestroyParams
    {
        HCollection m_Collection;
        HInstance   m_Instance;
        void*       m_World;
        void*       m_Context;
        uintptr_t*  m_UserData;
    };
    typedef ComponentDestroyParams ComponentInitParams;
    typedef ComponentDestroyParams ComponentFinalParams;
    typedef ComponentDestroyParams ComponentAddToUpdateParams;

    struct ComponentGetParams
    {
        void*      m_World;
        uintptr_t* m_UserData;
    };

    struct ComponentsUpdateParams
    {
        HCollection          m_Collection;
        const UpdateContext* m_UpdateContext;
        void*                m_World;
        void*                m_Context;
    };

    struct ComponentsUpdateResult
    {
        // Set by a type whose Update moved instances: the collection's world transforms are
        // recomputed before the next type that reads transforms, and at the end of the pass.
        bool m_TransformsUpdated;
    };

    // Render and PostUpdate take the same record.
    struct ComponentsRenderParams
    {
        HCollection m_Collection;
        void*       m_World;
        void*       m_Context;
    };
    typedef ComponentsRenderParams ComponentsPostUpdateParams;

    struct ComponentOnMessageParams
    {
        HInstance           m_Instance;
        void*               m_World;
        void*               m_Context;
        uintptr_t*          m_UserData;
        // Valid during the call only; the payload lies in the socket's storage.
        qvMessage::Message* m_Message;
    };

    struct ComponentOnInputParams
    {
        HInstance    m_Instance;
        // The record is the caller's: a collection proxy dispatches it on into its collection,
        // whose consumption writes it.
        InputAction* m_InputAction;
        void*        m_Context;
        uintptr_t*   m_UserData;
    };

    struct ComponentOnReloadParams
    {
        HInstance  m_Instance;
        void*      m_Resource;
        void*      m_World;
        void*      m_Context;
        uintptr_t* m_UserData;
    };

    struct ComponentSetPropertiesParams
    {
        HInstance   m_Instance;
        // After a successful call the component owns the set's user data and frees it with the
        // set's free callback.
        PropertySet m_PropertySet;
        uintptr_t*  m_UserData;
    };

    struct ComponentGetPropertyParams
    {
        void*           m_Context;
        void*           m_World;
        HInstance       m_Instance;
        qvHashId        m_PropertyId;
        uintptr_t*      m_UserData;
        PropertyOptions m_Options;
    };

    struct ComponentSetPropertyParams
    {
        void*           m_Context;
        void*           m_World;
        HInstance       m_Instance;
        qvHashId        m_PropertyId;
        uintptr_t*      m_UserData;
        PropertyVar     m_Value;
        PropertyOptions m_Options;
    };

    // Callbacks answer RESULT_OK, or RESULT_UNKNOWN_ERROR for a failure (a failing Create makes
    // the instance's creation fail).
    typedef Result (*FComponentNewWorld)(const ComponentNewWorldParams* params);
    typedef Result (*FComponentDeleteWorld)(const ComponentDeleteWorldParams* params);
    typedef Result (*FComponentCreate)(const ComponentCreateParams* params);
    typedef Result (*FComponentDestroy)(const ComponentDestroyParams* params);
    typedef Result (*FComponentInit)(const ComponentInitParams* params);
    typedef Result (*FComponentFinal)(const ComponentFinalParams* params);
    typedef Result (*FComponentAddToUpdate)(const ComponentAddToUpdateParams* params);
    typedef void* (*FComponentGet)(const ComponentGetParams* params);
    typedef Result (*FComponentsUpdate)(const ComponentsUpdateParams* params, ComponentsUpdateResult* result);
    typedef Result (*FComponentsRender)(const ComponentsRenderParams* params);
    typedef Result (*FComponentsPostUpdate)(const ComponentsPostUpdateParams* params);
    typedef Result (*FComponentOnMessage)(const ComponentOnMessageParams* params);
    typedef InputResult (*FComponentOnInput)(const ComponentOnInputParams* params);
    typedef void (*FComponentOnReload)(const ComponentOnReloadParams* params);
    typedef Result (*FComponentSetProperties)(const ComponentSetPropertiesParams* params);
    typedef PropertyResult (*FComponentGetProperty)(const ComponentGetPropertyParams* params, PropertyDesc* out_value);
    typedef PropertyResult (*FComponentSetProperty)(const ComponentSetPropertyParams* params);

    // The component-type record -----------------------------------------------------------------

    // Zero in every field when made; filled through the setters below (or directly), then copied
    // into the register by RegisterComponentType.
    struct ComponentType
    {
        // The resource type of the type's component resources; the register's key.
        qvResource::HResourceType m_ResourceType;
        // The resource file extension ("scriptc", "spritec"); the caller's text, which must
        // outlive the register.
        const char*               m_Name;
        // qvHashString64(m_Name), written by registration.
        qvHashId                  m_NameHash;
        // Handed to every callback.
        void*                     m_Context;

        FComponentNewWorld        m_NewWorldFunction;
        FComponentDeleteWorld     m_DeleteWorldFunction;
        FComponentCreate          m_CreateFunction;
        FComponentDestroy         m_DestroyFunction;
        FComponentInit            m_InitFunction;
        FComponentFinal           m_FinalFunction;
        // Tells the type that the component takes part in updates from now on.
        FComponentAddToUpdate     m_AddToUpdateFunction;
        // Turns the user data kept in a slot into the component object.
        FComponentGet             m_GetFunction;
        FComponentsUpdate         m_UpdateFunction;
        FComponentsRender         m_RenderFunction;
        FComponentsPostUpdate     m_PostUpdateFunction;
        FComponentOnMessage       m_OnMessageFunction;
        FComponentOnInput         m_OnInputFunction;
        FComponentOnReload        m_OnReloadFunction;
        // Property overrides at creation or spawn; needs m_InstanceHasUserData.
        FComponentSetProperties   m_SetPropertiesFunction;
        FComponentGetProperty     m_GetPropertyFunction;
        FComponentSetProperty     m_SetPropertyFunction;
        // Scene inspection; stored, never called by the core.
        FIteratorChildren         m_IterChildren;
        FIteratorProperties       m_IterProperties;

        // Flags (one u32).
        // Bits 0-15: the type index, written only when the type comes from a descriptor; nothing
        // reads it.
        uint32_t                  m_TypeIndex : 16;
        // Bit 16: every instance keeps a user-data slot for each component of this type.
        uint32_t                  m_InstanceHasUserData : 1;
        // Bit 17: world transforms are brought up to date before this type's Update.
        uint32_t                  m_ReadsTransforms : 1;
        // Bits 18-31: zero.
        uint32_t                  m_ReservedFlags : 14;

        // Update priority; lower runs first.
        uint16_t                  m_UpdateOrderPrio;

        ComponentType() { memset((void*)this, 0, sizeof(*this)); }
        void* GetContext() const { return m_Context; }
    };

    // Setters, each storing one field of a record being prepared.
    void ComponentTypeSetNewWorldFn(ComponentType* type, FComponentNewWorld fn);
    void ComponentTypeSetDeleteWorldFn(ComponentType* type, FComponentDeleteWorld fn);
    void ComponentTypeSetCreateFn(ComponentType* type, FComponentCreate fn);
    void ComponentTypeSetDestroyFn(ComponentType* type, FComponentDestroy fn);
    void ComponentTypeSetInitFn(ComponentType* type, FComponentInit fn);
    void ComponentTypeSetFinalFn(ComponentType* type, FComponentFinal fn);
    void ComponentTypeSetAddToUpdateFn(ComponentType* type, FComponentAddToUpdate fn);
    void ComponentTypeSetGetFn(ComponentType* type, FComponentGet fn);
    void ComponentTypeSetUpdateFn(ComponentType* type, FComponentsUpdate fn);
    void ComponentTypeSetRenderFn(ComponentType* type, FComponentsRender fn);
    void ComponentTypeSetPostUpdateFn(ComponentType* type, FComponentsPostUpdate fn);
    void ComponentTypeSetOnMessageFn(ComponentType* type, FComponentOnMessage fn);
    void ComponentTypeSetOnInputFn(ComponentType* type, FComponentOnInput fn);
    void ComponentTypeSetOnReloadFn(ComponentType* type, FComponentOnReload fn);
    void ComponentTypeSetSetPropertiesFn(ComponentType* type, FComponentSetProperties fn);
    void ComponentTypeSetGetPropertyFn(ComponentType* type, FComponentGetProperty fn);
    void ComponentTypeSetSetPropertyFn(ComponentType* type, FComponentSetProperty fn);
    void ComponentTypeSetChildIteratorFn(ComponentType* type, FIteratorChildren fn);
    void ComponentTypeSetPropertyIteratorFn(ComponentType* type, FIteratorProperties fn);
    void ComponentTypeSetContext(ComponentType* type, void* context);
    void ComponentTypeSetPrio(ComponentType* type, uint16_t prio);
    // Set or clear one flag bit, keeping the others.
    void ComponentTypeSetInstanceHasUserData(ComponentType* type, bool has_user_data);
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms);

    // The register ----------------------------------------------------------------------------

    // Zeroed, with no types, an empty collection list, default collection capacity 1024 and input
    // stack capacity 16.
    HRegister NewRegister();
    // Finalises and deletes every collection still listed, then frees the register.
    void DeleteRegister(HRegister regist);

    // RESULT_OUT_OF_RESOURCES with 255 types, RESULT_ALREADY_REGISTERED for a known resource
    // type, RESULT_INVALID_OPERATION (with a warning) for Update without AddToUpdate. Copies the
    // record: the caller's may be discarded.
    Result RegisterComponentType(HRegister regist, const ComponentType& type);
    // The registered record of the resource type, or null; writes its index when found.
    ComponentType* FindComponentType(HRegister regist, qvResource::HResourceType resource_type, uint32_t* index);
    uint32_t GetComponentTypeCount(HRegister regist);
    // No range check.
    ComponentType* GetComponentType(HRegister regist, uint32_t type_index);
    // INVALID_COMPONENT_TYPE_INDEX when no type has the name hash.
    uint32_t GetComponentTypeIndex(HCollection collection, qvHashId name_hash);
    // Null when the index is not below the type count.
    void* GetComponentTypeContext(HCollection collection, uint32_t type_index);

    // RESULT_RESOURCE_TYPE_NOT_FOUND when no registered type has the resource type.
    Result SetUpdateOrderPrio(HRegister regist, qvResource::HResourceType resource_type, uint16_t prio);
    // Sorts the update order by ascending priority; equal priorities keep registration order.
    // Until the first call the update order is registration order.
    void SortComponentTypes(HRegister regist);
    // Applies a comma-separated list of extensions (the project setting "gameobject.update_order"):
    // listed types get priorities 0, 1, 2 ... in list order, so they run before every unlisted
    // type. An extension that names no resource type logs an error and takes no number. Null or
    // empty changes nothing. Engine start-up calls it, then SortComponentTypes.
    void ApplyUpdateOrder(HRegister regist, qvResource::HFactory factory, const char* update_order);

    // RESULT_INVALID_OPERATION above MAX_DEFAULT_COLLECTION_CAPACITY.
    Result SetDefaultCollectionCapacity(HRegister regist, uint32_t capacity);
    uint32_t GetDefaultCollectionCapacity(HRegister regist);
    void SetDefaultInputStackCapacity(HRegister regist, uint32_t capacity);
    uint32_t GetDefaultInputStackCapacity(HRegister regist);

    // Descriptor-registered types ------------------------------------------------------------

    // What the engine hands the create and destroy functions of descriptor-registered types.
    struct ComponentTypeCreateCtx
    {
        qvConfigFile::HConfig        m_Config;
        qvResource::HFactory         m_Factory;
        HRegister                    m_Register;
        // The game-object script context.
        qvScript::HContext           m_Script;
        // Named contexts: hash("graphics"), hash("render"), and with a gui context
        // hash("gui_scriptc") and hash("guic").
        qvHashTable<qvHashId, void*> m_Contexts;
    };

    typedef Result (*FComponentTypeCreate)(const ComponentTypeCreateCtx* ctx, ComponentType* type);
    typedef Result (*FComponentTypeDestroy)(const ComponentTypeCreateCtx* ctx, ComponentType* type);

    // Static storage, one per type, linked into one list by static initialisers.
    struct ComponentTypeDescriptor
    {
        ComponentTypeDescriptor* m_Next;
        FComponentTypeCreate     m_CreateFunction;
        // May be null.
        FComponentTypeDestroy    m_DestroyFunction;
        // The resource extension.
        const char*              m_Name;
        // Written when the type is registered.
        uint16_t                 m_TypeIndex;
    };

    // Called from static initialisers: pushes the descriptor at the head of the global list.
    void RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name,
                                         FComponentTypeCreate create_fn, FComponentTypeDestroy destroy_fn);
    const ComponentTypeDescriptor* GetFirstComponentTypeDescriptor();
    // Creates and registers every linked type, the one linked last first. Stops at the first
    // failure (types created before it stay registered): RESULT_UNKNOWN_ERROR for an extension
    // that names no resource type, or the failing create function's or registration's result.
    Result CreateRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx);
    // Calls every descriptor's destroy function; failures are only logged. RESULT_OK.
    Result DestroyRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx);
}

// Defines a component-type descriptor and links it before main. As with resource types, the
// object holding `symbol` must be referenced from linked code or the linker drops it.
#define QV_DECLARE_COMPONENT_TYPE(symbol, name, create_fn, destroy_fn)                                   \
    qvGameObject::ComponentTypeDescriptor symbol;                                                        \
    static struct symbol##_Registrar                                                                     \
    {                                                                                                    \
        symbol##_Registrar()                                                                             \
        {                                                                                                \
            qvGameObject::RegisterComponentTypeDescriptor(&symbol, name, create_fn, destroy_fn);         \
        }                                                                                                \
    } symbol##_registrar_instance

#endif
