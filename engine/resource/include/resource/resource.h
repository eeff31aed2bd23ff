#ifndef RESOURCE_RESOURCE_H
#define RESOURCE_RESOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <qvlib/mutex.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>

// The resource factory: turns an absolute path ("/logic/main.collectionc") into a typed,
// reference-counted object made by the type registered for the path's extension. Bytes come from
// the built-in archive first, then from the mount (an archive described by a manifest, or a
// directory). Every successful Get pairs with one Release; the last Release destroys.

namespace qvResource
{
    enum Result
    {
        RESULT_OK                     = 0,
        RESULT_INVALID_DATA           = -1,
        RESULT_QDF_ERROR              = -2,
        RESULT_RESOURCE_NOT_FOUND     = -3,
        RESULT_MISSING_FILE_EXTENSION = -4,
        RESULT_ALREADY_REGISTERED     = -5,
        RESULT_INVAL                  = -6,
        RESULT_UNKNOWN_RESOURCE_TYPE  = -7,
        RESULT_OUT_OF_MEMORY          = -8,
        RESULT_IO_ERROR               = -9,
        RESULT_NOT_LOADED             = -10,
        RESULT_OUT_OF_RESOURCES       = -11,
        RESULT_STREAMBUFFER_TOO_SMALL = -12,
        RESULT_FORMAT_ERROR           = -13,
        RESULT_CONSTANT_ERROR         = -14,
        RESULT_NOT_SUPPORTED          = -15,
        RESULT_RESOURCE_LOOP_ERROR    = -16,
        RESULT_PENDING                = -17,
        RESULT_INVALID_FILE_EXTENSION = -18,
        RESULT_VERSION_MISMATCH       = -19,
        RESULT_SIGNATURE_MISMATCH     = -20,
        RESULT_UNKNOWN_ERROR          = -21,
    };

    // "OK", "INVALID_DATA", ...; "RESULT_UNDEFINED" for RESULT_INVALID_FILE_EXTENSION and for any
    // value outside the enumeration.
    const char* ResultToString(Result result);

    // Keep what hot reload needs: the path table and the reload-callback list.
    static const uint32_t FACTORY_FLAG_RELOAD = 1;
    // Use the on-disk HTTP cache for an HTTP mount.
    static const uint32_t FACTORY_FLAG_HTTP_CACHE = 4;
    // Liveupdate is on: qvLiveUpdate::Initialize starts its job thread only for a factory made
    // with this flag.
    static const uint32_t FACTORY_FLAG_LIVEUPDATE = 8;

    static const uint32_t MAX_RESOURCE_TYPES = 128;
    // Longest canonical path, without its terminator.
    static const uint32_t MAX_PATH_LENGTH = 1023;

    struct Factory;
    typedef Factory* HFactory;

    struct ResourceType;
    typedef ResourceType* HResourceType;

    struct Preloader;
    typedef Preloader* HPreloader;

    struct Manifest;
    typedef Manifest* HManifest;

    // The factory's record of one loaded resource, handed to type callbacks.
    struct ResourceDescriptor
    {
        // qvHashBuffer64 of the canonical path.
        uint64_t      m_NameHash;
        // The object the type's create callback made.
        void*         m_Resource;
        // Set by a recreate callback to an object the factory destroys once the reload is
        // announced; null otherwise.
        void*         m_PrevResource;
        // In-memory size reported by the type; 0 until a callback sets it.
        uint32_t      m_ResourceSize;
        // Bytes that were loaded.
        uint32_t      m_ResourceSizeOnDisc;
        HResourceType m_ResourceType;
        // 1 when created; the object is destroyed when it returns to 0.
        uint32_t      m_ReferenceCount;

        uint64_t GetNameHash() const { return m_NameHash; }
        void* GetResource() const { return m_Resource; }
        void SetResource(void* resource) { m_Resource = resource; }
        void* GetPrevResource() const { return m_PrevResource; }
        void SetPrevResource(void* resource) { m_PrevResource = resource; }
        void SetResourceSize(uint32_t size) { m_ResourceSize = size; }
    };

    // Given to a preload callback by the preloader so it can name the resources its object needs.
    struct PreloadHintInfo
    {
        HPreloader m_Preloader;
        // Index of the requesting preloader request.
        int16_t    m_Parent;
    };

    struct ResourcePreloadParams
    {
        HFactory         m_Factory;
        void*            m_Context;
        // The path as requested.
        const char*      m_Filename;
        const void*      m_Buffer;
        uint32_t         m_BufferSize;
        // Null outside the preloader.
        PreloadHintInfo* m_HintInfo;
        // Where the callback may store a pointer that is passed on to create and post-create.
        void**           m_PreloadData;
    };

    struct ResourceCreateParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        const char*         m_Filename;
        const void*         m_Buffer;
        uint32_t            m_BufferSize;
        // What preload stored, or null.
        void*               m_PreloadData;
        // Create stores its object here with SetResource and may set the in-memory size.
        ResourceDescriptor* m_Resource;
    };

    struct ResourcePostCreateParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        void*               m_PreloadData;
        ResourceDescriptor* m_Resource;
    };

    struct ResourceDestroyParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        // Its m_Resource is the object to free.
        ResourceDescriptor* m_Resource;
    };

    struct ResourceRecreateParams
    {
        HFactory            m_Factory;
        void*               m_Context;
        uint64_t            m_NameHash;
        // The path for a reload, null otherwise.
        const char*         m_Filename;
        // Null for a replacement by message.
        const void*         m_Buffer;
        uint32_t            m_BufferSize;
        // A ready message for SetResource, else null.
        void*               m_Message;
        ResourceDescriptor* m_Resource;
    };

    struct ResourceReloadedParams
    {
        void*               m_UserData;
        ResourceDescriptor* m_Resource;
        // Null when the replacement did not come from a path.
        const char*         m_Name;
        uint64_t            m_NameHash;
    };

    typedef Result (*FResourcePreload)(const ResourcePreloadParams* params);
    typedef Result (*FResourceCreate)(const ResourceCreateParams* params);
    // May return RESULT_PENDING to be called again.
    typedef Result (*FResourcePostCreate)(const ResourcePostCreateParams* params);
    // The result is not used.
    typedef Result (*FResourceDestroy)(const ResourceDestroyParams* params);
    typedef Result (*FResourceRecreate)(const ResourceRecreateParams* params);
    typedef void (*FResourceReloadedCallback)(const ResourceReloadedParams* params);

    // One registered type. A handle stays valid for the factory's life.
    struct ResourceType
    {
        // qvHashString64 of m_Extension.
        uint64_t            m_ExtensionHash;
        // Without the '.'; the caller's string, which must outlive the factory.
        const char*         m_Extension;
        void*               m_Context;
        // Optional; runs before create (on the load-queue thread in the preloader).
        FResourcePreload    m_PreloadFunction;
        FResourceCreate     m_CreateFunction;
        // Optional; runs on the main thread after create.
        FResourcePostCreate m_PostCreateFunction;
        FResourceDestroy    m_DestroyFunction;
        // Optional; without it the type cannot be reloaded.
        FResourceRecreate   m_RecreateFunction;
    };

    // What NewFactory needs. The three built-in images are data compiled into the program; the
    // factory reads them in place, so they must outlive it.
    struct NewFactoryParams
    {
        NewFactoryParams()
        : m_MaxResources(1024)
        , m_Flags(0)
        , m_BuiltinsArchiveIndex(0)
        , m_BuiltinsArchiveIndexSize(0)
        , m_BuiltinsArchiveData(0)
        , m_BuiltinsArchiveDataSize(0)
        , m_BuiltinsManifest(0)
        , m_BuiltinsManifestSize(0)
        , m_HttpTimeout(0)
        {
        }

        // Capacity of the loaded-resource tables (the project setting "resource.max_resources").
        uint32_t    m_MaxResources;
        uint32_t    m_Flags;
        const void* m_BuiltinsArchiveIndex;
        uint32_t    m_BuiltinsArchiveIndexSize;
        const void* m_BuiltinsArchiveData;
        uint32_t    m_BuiltinsArchiveDataSize;
        // A manifest_file message; a size of 0 means there are no built-in resources.
        const void* m_BuiltinsManifest;
        uint32_t    m_BuiltinsManifestSize;
        // Microseconds each request of an http mount may take; 0 means no limit.
        uint32_t    m_HttpTimeout;
    };

    // uri: "file:<directory>" or a plain directory, or "qvmanif:<path to game.qvmanifest>".
    // Null on failure (logged).
    HFactory NewFactory(NewFactoryParams* params, const char* uri);
    void DeleteFactory(HFactory factory);
    // Dispatches the "@resource" socket; returns the number of messages handled.
    uint32_t UpdateFactory(HFactory factory);

    Result Get(HFactory factory, const char* path, void** resource);

    // Get for a reference that must name a resource of one of the given types (extensions
    // without the '.'): settings and data may name a resource of any type, and the caller reads
    // what it gets as one of these. A path's type follows from its extension, so a path of
    // another registered type is refused before anything is made: RESULT_INVALID_FILE_EXTENSION
    // with the ERROR "<path> is a <ext> resource where <what> expects a <wanted>". <what> is
    // "the <field> of <owner>" followed by the resources whose loads named the owner, or
    // "the setting <field>" when owner is null. An extension that no type has is left to Get,
    // which reports it.
    Result GetOfType(HFactory factory, const char* path, const char* const* extensions, uint32_t extension_count,
                     const char* owner, const char* field, void** resource);
    inline Result GetOfType(HFactory factory, const char* path, const char* extension, const char* owner,
                            const char* field, void** resource)
    {
        return GetOfType(factory, path, &extension, 1, owner, field, resource);
    }
    template <uint32_t N>
    inline Result GetOfType(HFactory factory, const char* path, const char* const (&extensions)[N], const char* owner,
                            const char* field, void** resource)
    {
        return GetOfType(factory, path, extensions, N, owner, field, resource);
    }
    // The check of GetOfType alone, for a path that is read without being made (GetRaw), or one
    // that is loaded later.
    Result CheckType(HFactory factory, const char* path, const char* const* extensions, uint32_t extension_count,
                     const char* owner, const char* field);
    inline Result CheckType(HFactory factory, const char* path, const char* extension, const char* owner,
                            const char* field)
    {
        return CheckType(factory, path, &extension, 1, owner, field);
    }

    // The bytes of a path without creating anything; *buffer is a malloc block the caller frees.
    Result GetRaw(HFactory factory, const char* path, void** buffer, uint32_t* buffer_size);
    void Release(HFactory factory, void* resource);
    void IncRef(HFactory factory, void* resource);

    // RESULT_OK, or RESULT_RESOURCE_NOT_FOUND with *hash set to 0.
    Result GetPath(HFactory factory, const void* resource, uint64_t* hash);
    // RESULT_OK, or RESULT_NOT_LOADED for an object the factory does not know.
    Result GetType(HFactory factory, void* resource, HResourceType* type);
    Result GetDescriptor(HFactory factory, const char* path, ResourceDescriptor* descriptor);
    // RESULT_INVALID_FILE_EXTENSION when count > 0 and the resource's extension hash is not among
    // the given ones.
    Result GetDescriptorWithExt(HFactory factory, uint64_t hashed_name, const uint64_t* exts, uint32_t ext_count,
                                ResourceDescriptor* descriptor);
    // The factory's own record of a loaded resource, or null.
    ResourceDescriptor* FindDescriptorByHash(HFactory factory, uint64_t path_hash);
    uint32_t GetRefCount(HFactory factory, void* resource);
    uint32_t GetRefCount(HFactory factory, uint64_t path_hash);

    struct IteratorResource
    {
        uint64_t m_Id;
        uint32_t m_SizeOnDisc;
        // m_ResourceSize, or the size on disc when the type reported none.
        uint32_t m_Size;
        uint32_t m_RefCount;
    };
    // Return false to skip the remaining resources.
    typedef bool (*FResourceIterator)(const IteratorResource& resource, void* context);
    void IterateResources(HFactory factory, FResourceIterator callback, void* context);

    qvMutex::HMutex GetLoadMutex(HFactory factory);
    // The game manifest ("qvmanif:" mount), or null.
    HManifest GetManifest(HFactory factory);
    // Unloads the built-in archive; afterwards built-in paths come from the mount.
    void ReleaseBuiltinsManifest(HFactory factory);
    // Empties the table of archive loaders; the engine calls it before registering loaders.
    void ClearArchiveLoaders();

    // Types ------------------------------------------------------------------------------------

    // RESULT_OUT_OF_RESOURCES with 128 types; RESULT_INVAL for an extension with a '.', or
    // without create or destroy; RESULT_ALREADY_REGISTERED for a known extension.
    Result RegisterType(HFactory factory, const char* extension, void* context, FResourcePreload preload_function,
                        FResourceCreate create_function, FResourcePostCreate post_create_function,
                        FResourceDestroy destroy_function, FResourceRecreate recreate_function);
    // Exact, case-sensitive match of the extension given without '.'.
    Result GetTypeFromExtension(HFactory factory, const char* extension, HResourceType* type);
    Result GetExtensionFromType(HFactory factory, HResourceType type, const char** extension);

    struct ResourceTypeRegisterContext
    {
        HFactory                          m_Factory;
        // The descriptor's name (the extension).
        const char*                       m_Name;
        uint64_t                          m_NameHash;
        // Subsystem contexts keyed by the hash of a type name, filled by the engine.
        qvHashTable<uint64_t, void*>*     m_Contexts;
    };

    typedef Result (*FResourceTypeRegister)(ResourceTypeRegisterContext& context);
    typedef Result (*FResourceTypeDeregister)(ResourceTypeRegisterContext& context);

    // Static storage owned by the registering module; linked into one list before main.
    struct TypeCreatorDesc
    {
        const char*             m_Name;
        FResourceTypeRegister   m_RegisterFunction;
        FResourceTypeDeregister m_DeregisterFunction;
        TypeCreatorDesc*        m_Next;
    };

    // Called by static initialisers; pushes the descriptor at the head of the list. The size
    // argument is not used.
    void RegisterTypeCreatorDesc(TypeCreatorDesc* desc, uint32_t size, const char* name,
                                 FResourceTypeRegister register_fn, FResourceTypeDeregister deregister_fn);
    const TypeCreatorDesc* GetFirstTypeCreatorDesc();
    // Both stop at the first failing descriptor and return its result.
    Result RegisterTypes(HFactory factory, qvHashTable<uint64_t, void*>* contexts);
    Result DeregisterTypes(HFactory factory, qvHashTable<uint64_t, void*>* contexts);

    // Hot reload and in-place replacement ------------------------------------------------------

    // Re-creates a loaded resource from freshly loaded bytes of its path and logs the outcome.
    // *descriptor (when given) is the resource's record, or null when it was never loaded.
    Result ReloadResource(HFactory factory, const char* path, ResourceDescriptor** descriptor);
    // Re-create from bytes, or from a ready message.
    Result Set(HFactory factory, uint64_t path_hash, const void* buffer, uint32_t buffer_size);
    Result SetResource(HFactory factory, uint64_t path_hash, void* message);
    // Without FACTORY_FLAG_RELOAD these do nothing.
    void RegisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data);
    void UnregisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data);
}

// Defines a type-creator descriptor and links it before main. The registering code must be
// linked into the program: reference `symbol` from code that is, or the static library's object
// holding it may be dropped by the linker.
#define QV_DECLARE_RESOURCE_TYPE(symbol, name, register_fn, deregister_fn)                              \
    qvResource::TypeCreatorDesc symbol;                                                                \
    static struct symbol##_Registrar                                                                   \
    {                                                                                                  \
        symbol##_Registrar()                                                                           \
        {                                                                                              \
            qvResource::RegisterTypeCreatorDesc(&symbol, sizeof(symbol), name, register_fn, deregister_fn); \
        }                                                                                              \
    } symbol##_registrar_instance

#endif
