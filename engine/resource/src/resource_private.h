#ifndef RESOURCE_PRIVATE_H
#define RESOURCE_PRIVATE_H

#include <stdint.h>

#include <qvlib/http_cache.h>
#include <qvlib/http_client.h>
#include <qvlib/message.h>
#include <qvlib/mutex.h>
#include <qvlib/uri.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <resource/resource.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include "resource_archive_private.h"

// The factory record and the operations shared by the factory, the type registry, the reload
// machinery and (later) the preloader and load queue.

namespace qvResource
{
    static const uint32_t RESOURCE_BUFFER_CAPACITY = 1024 * 1024;
    static const uint32_t RELOAD_CALLBACK_CAPACITY = 256;
    static const uint32_t RELOAD_CALLBACK_GROWTH = 128;
    static const uint32_t GET_STACK_GROWTH = 16;

    struct ResourceReloadedCallbackPair
    {
        FResourceReloadedCallback m_Callback;
        void*                     m_UserData;
    };

    struct Factory
    {
        // Loaded resources by canonical-path hash.
        qvHashTable<uint64_t, ResourceDescriptor> m_Resources;
        // Resource object to its canonical-path hash.
        qvHashTable<uintptr_t, uint64_t>          m_ResourceToHash;
        // Canonical-path hash to an owned copy of the path; only with FACTORY_FLAG_RELOAD.
        qvHashTable<uint64_t, char*>*             m_ResourceHashToFilename;
        // Only with FACTORY_FLAG_RELOAD.
        qvArray<ResourceReloadedCallbackPair>*    m_ResourceReloadedCallbacks;

        ResourceType                              m_ResourceTypes[MAX_RESOURCE_TYPES];
        uint32_t                                  m_ResourceTypesCount;

        // Recursive: a create callback calls Get for its dependencies on the same thread.
        qvMutex::HMutex                           m_Mutex;
        // Nesting depth of Get on the locking thread, and the paths being loaded (the callers'
        // strings, outermost first). Both only under m_Mutex.
        uint32_t                                  m_GetDepth;
        qvArray<const char*>                      m_GetResourceStack;

        qvMessage::HSocket                        m_Socket;
        // The parsed mount URI.
        qvURI::Parts                              m_UriParts;

        // HTTP mount only; the cache also needs FACTORY_FLAG_HTTP_CACHE. The fields after them
        // describe the request in flight and are used only under m_Mutex.
        qvHttpClient::HClient                     m_HttpClient;
        qvHttpCache::HCache                       m_HttpCache;
        // The budget of each request, microseconds; 0 means none.
        uint32_t                                  m_HttpTimeout;
        qvArray<uint8_t>*                         m_HttpBuffer;
        // The last "Content-Length"; -1 = none.
        int64_t                                   m_HttpContentLength;
        uint32_t                                  m_HttpTotalBytesStreamed;
        // -1 = none.
        int32_t                                   m_HttpStatus;
        // The body cannot be taken (a length beyond 4 GiB): the load fails whatever the client says.
        bool                                      m_HttpRefused;
        // A body was replayed from the cache (status 304 with data), not merely announced.
        bool                                      m_HttpFromCache;

        // Receives the bytes of the resource being loaded; 1 MiB at the start of every load.
        qvArray<uint8_t>                          m_Buffer;
        // The storage a load grew m_Buffer to, kept for the loads that follow until a frame
        // passes without one (see ResetResourceBuffer); empty otherwise.
        qvArray<uint8_t>                          m_SpareBuffer;
        // A load used the spare since the last UpdateFactory.
        bool                                      m_SpareBufferUsed;

        // The built-in manifest with the built-in archive.
        HManifest                                 m_BuiltinsManifest;
        // The game manifest with its archive chain ("qvmanif:" mount only).
        HManifest                                 m_Manifest;
        uint32_t                                  m_Flags;
    };

    // False (logged) for an empty path or one that does not start with '/'.
    bool CheckPath(const char* path);

    // "/" + path with every run of '/' reduced to one. False (and nothing usable in buf) when
    // the result would not fit MAX_PATH_LENGTH characters.
    bool GetCanonicalPath(const char* path, char* buf, uint32_t buf_size);

    // Loads the bytes of a path into buffer: the built-in archive first, then the mount.
    // canonical_path is the factory's form, path the requested one.
    Result LoadResource(HFactory factory, const char* canonical_path, const char* path, uint32_t* resource_size,
                        qvArray<uint8_t>* buffer);
    // As LoadResource, into the factory's own buffer (reset to 1 MiB); *buffer points into it
    // until the next load, null on failure. Call with the factory mutex held.
    Result LoadResourceToBuffer(HFactory factory, const char* canonical_path, const char* path, char** buffer,
                                uint32_t* resource_size);
    // Reset m_Buffer to exactly 1 MiB of capacity and size 0 (grown storage goes to the spare,
    // which the next loads read into).
    void ResetResourceBuffer(HFactory factory);
    // Once a frame: releases the spare when no load used it since the last call.
    void AgeSpareResourceBuffer(HFactory factory);

    // Registers a created descriptor with the factory's tables (the object must be set and its
    // reference count 1). RESULT_OUT_OF_RESOURCES when the tables are full (logged).
    Result InsertResource(HFactory factory, const char* canonical_path, uint64_t canonical_path_hash,
                          ResourceDescriptor* descriptor);

    // The load stack (m_GetResourceStack and m_GetDepth): Get pushes the path it loads for the
    // time of the load, and so does the preloader around a create callback it runs, with the
    // requests that named it below, so that the Gets of the callback see who named them. Under
    // the mutex.
    void PushLoadingPath(HFactory factory, const char* path);
    void PopLoadingPath(HFactory factory);
    // WARNING "Unable to create resource: <path>: <result>", and the resources that named it while
    // the path is the innermost load. Under the mutex.
    void LogCreateFailure(HFactory factory, const char* canonical_path, Result result);

    // Destroys a resource through its type's destroy callback.
    void DestroyResource(HFactory factory, ResourceDescriptor* descriptor);

    // The type of a path's extension (the text after the last '.'), or null.
    ResourceType* FindResourceType(HFactory factory, const char* extension);

    // The checks ParseManifest makes beyond magic and version (digest lengths, order, dependency
    // indices, project identifier); logged, RESULT_FORMAT_ERROR on failure.
    Result ValidateManifestData(const qvResourceQDF::ManifestData* data);

    // The "@resource" socket handler.
    void DispatchReloadMessage(qvMessage::Message* message, void* user_ptr);

    // Replaces the head of the type-creator list; for tests that build their own list.
    void SetFirstTypeCreatorDesc(TypeCreatorDesc* desc);
}

#endif
