/*
 * Keeps two separate registries. Each factory has a fixed array of types, filled by RegisterType
 * and searched linearly by extension or by address. A process-wide linked list holds type
 * creators, and RegisterTypes walks it once a factory exists, so that each creator can call
 * RegisterType for that factory. DeregisterTypes walks the same list with the other function of
 * each creator.
 */
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "resource_private.h"

// The registry of resource types by extension, and the list of type-creator descriptors that
// static initialisers link before main.

namespace qvResource
{
    // Zero from constant initialisation, which precedes every dynamic initialiser, so other
    // translation units can link into the list in whatever order theirs run.
    static TypeCreatorDesc* g_FirstTypeCreatorDesc = 0;

    Result RegisterType(HFactory factory, const char* extension, void* context, FResourcePreload preload_function,
                        FResourceCreate create_function, FResourcePostCreate post_create_function,
                        FResourceDestroy destroy_function, FResourceRecreate recreate_function)
    {
        QV_ASSERT(factory && extension);
        // Checked first, so a full table gives RESULT_OUT_OF_RESOURCES even for an extension that
        // is already registered.
        if (factory->m_ResourceTypesCount == MAX_RESOURCE_TYPES)
            return RESULT_OUT_OF_RESOURCES;
        // The extension is given without its dot, "abc" rather than ".abc", because lookups
        // compare the text after the last dot. Preload, post-create and recreate may be null; a
        // null recreate makes reloads return RESULT_NOT_SUPPORTED.
        if (strchr(extension, '.') != 0 || create_function == 0 || destroy_function == 0)
            return RESULT_INVAL;
        if (FindResourceType(factory, extension) != 0)
            return RESULT_ALREADY_REGISTERED;

        // The slot's address serves as the type handle and is kept in resource descriptors, so
        // entries must not be moved once they are handed out.
        ResourceType* type = &factory->m_ResourceTypes[factory->m_ResourceTypesCount++];
        type->m_ExtensionHash = qvHashString64(extension);
        // Only the pointer is kept, so the string must live as long as the factory's type table.
        type->m_Extension = extension;
        type->m_Context = context;
        type->m_PreloadFunction = preload_function;
        type->m_CreateFunction = create_function;
        type->m_PostCreateFunction = post_create_function;
        type->m_DestroyFunction = destroy_function;
        type->m_RecreateFunction = recreate_function;
        return RESULT_OK;
    }

    // An exact, case-sensitive match. The scan stops at the count, since slots beyond it are not
    // filled in.
    ResourceType* FindResourceType(HFactory factory, const char* extension)
    {
        for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
        {
            if (strcmp(extension, factory->m_ResourceTypes[i].m_Extension) == 0)
                return &factory->m_ResourceTypes[i];
        }
        return 0;
    }

    // On failure *type keeps its old value, unlike GetExtensionFromType, which sets its output to
    // null.
    Result GetTypeFromExtension(HFactory factory, const char* extension, HResourceType* type)
    {
        QV_ASSERT(type);
        ResourceType* found = FindResourceType(factory, extension);
        if (found == 0)
            return RESULT_UNKNOWN_RESOURCE_TYPE;
        *type = found;
        return RESULT_OK;
    }

    Result GetExtensionFromType(HFactory factory, HResourceType type, const char** extension)
    {
        QV_ASSERT(extension);
        for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
        {
            // The handle is compared by address and read only after a match, so a handle from
            // another factory yields RESULT_UNKNOWN_RESOURCE_TYPE.
            if (&factory->m_ResourceTypes[i] == type)
            {
                *extension = type->m_Extension;
                return RESULT_OK;
            }
        }
        *extension = 0;
        return RESULT_UNKNOWN_RESOURCE_TYPE;
    }

    // The descriptor and its name are linked, not copied, so both must outlive every walk. Link
    // each descriptor once: linking the current head again would make it its own successor, and a
    // walk would never end.
    void RegisterTypeCreatorDesc(TypeCreatorDesc* desc, uint32_t size, const char* name,
                                 FResourceTypeRegister register_fn, FResourceTypeDeregister deregister_fn)
    {
        (void)size;
        qvLogDebug("Registered resource type descriptor %s", name);
        desc->m_Name = name;
        desc->m_RegisterFunction = register_fn;
        desc->m_DeregisterFunction = deregister_fn;
        // New entries go to the front, so descriptors linked as A, B, C are visited as C, B, A.
        desc->m_Next = g_FirstTypeCreatorDesc;
        g_FirstTypeCreatorDesc = desc;
    }

    const TypeCreatorDesc* GetFirstTypeCreatorDesc()
    {
        return g_FirstTypeCreatorDesc;
    }

    void SetFirstTypeCreatorDesc(TypeCreatorDesc* desc)
    {
        g_FirstTypeCreatorDesc = desc;
    }

    static void GrowContextsWhenFull(qvHashTable<uint64_t, void*>* contexts)
    {
        // Adds eight entries at a time, with half as many buckets as entries: a full table of 8 is
        // resized with 8 and 16.
        if (contexts->Full())
        {
            uint32_t capacity = contexts->Capacity() + 8;
            contexts->SetCapacity(capacity / 2, capacity);
        }
    }

    // Calls the register or the deregister function of every type creator, in list order; the first
    // failure is logged and ends the walk.
    static Result CallTypeCreators(HFactory factory, qvHashTable<uint64_t, void*>* contexts, bool registering)
    {
        for (TypeCreatorDesc* desc = g_FirstTypeCreatorDesc; desc; desc = desc->m_Next)
        {
            FResourceTypeRegister function = registering ? desc->m_RegisterFunction : desc->m_DeregisterFunction;
            // A creator may leave out either function; it is then passed over without counting as
            // a failure.
            if (function == 0)
                continue;
            // Done before each call, so a creator finds at least one free entry for its context.
            // One that adds more has to make the room itself.
            if (registering)
                GrowContextsWhenFull(contexts);
            ResourceTypeRegisterContext ctx;
            ctx.m_Factory = factory;
            ctx.m_Name = desc->m_Name;
            ctx.m_NameHash = qvHashString64(desc->m_Name);
            ctx.m_Contexts = contexts;
            Result result = function(ctx);
            if (result != RESULT_OK)
            {
                qvLogError("Failed to %s type '%s': %s", registering ? "register" : "deregister", desc->m_Name,
                           ResultToString(result));
                // There is no rollback: creators visited before the failing one stay registered,
                // and those after it are not called.
                return result;
            }
            qvLogDebug("%s type '%s'", registering ? "Registered" : "Deregistered", desc->m_Name);
        }
        return RESULT_OK;
    }

    Result RegisterTypes(HFactory factory, qvHashTable<uint64_t, void*>* contexts)
    {
        return CallTypeCreators(factory, contexts, true);
    }

    // Visits creators in the same order as registration, not in reverse, so a creator must not
    // count on later ones being deregistered first.
    Result DeregisterTypes(HFactory factory, qvHashTable<uint64_t, void*>* contexts)
    {
        return CallTypeCreators(factory, contexts, false);
    }
}
