/*
 * Turns a resource path into a shared, reference-counted object whose bytes come from a folder, an
 * HTTP server or a set of archives, as chosen by the URI scheme given to NewFactory. Get puts the
 * path on a load stack, reduces it to a canonical form and hashes it, then either raises the count
 * of the loaded entry or has LoadResource fill the factory's one buffer and runs the type's
 * preload, create and post-create callbacks. Two tables tie the result together: path hash to
 * descriptor, and resource pointer back to hash, which is how Release finds what to destroy.
 * Create callbacks may call Get again, so the mutex, the load stack and the shared buffer are all
 * used by nested loads.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/http_cache_verify.h>
#include <qvlib/message.h>
#include <qvlib/path.h>
#include <qvlib/profile.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "resource_private.h"

// The factory: mounts, the table of loaded resources, Get and Release.

namespace qvResource
{
    static const char RESOURCE_SOCKET_NAME[] = "@resource";
    static const char MAX_RESOURCES_KEY[] = "resource.max_resources";

    // The returned strings are literals, so the caller neither frees nor copies them. A code
    // without a case of its own comes out as "RESULT_UNDEFINED".
    const char* ResultToString(Result result)
    {
        switch (result)
        {
            case RESULT_OK: return "OK";
            case RESULT_INVALID_DATA: return "INVALID_DATA";
            case RESULT_QDF_ERROR: return "QDF_ERROR";
            case RESULT_RESOURCE_NOT_FOUND: return "RESOURCE_NOT_FOUND";
            case RESULT_MISSING_FILE_EXTENSION: return "MISSING_FILE_EXTENSION";
            case RESULT_ALREADY_REGISTERED: return "ALREADY_REGISTERED";
            case RESULT_INVAL: return "INVAL";
            case RESULT_UNKNOWN_RESOURCE_TYPE: return "UNKNOWN_RESOURCE_TYPE";
            case RESULT_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
            case RESULT_IO_ERROR: return "IO_ERROR";
            case RESULT_NOT_LOADED: return "NOT_LOADED";
            case RESULT_OUT_OF_RESOURCES: return "OUT_OF_RESOURCES";
            case RESULT_STREAMBUFFER_TOO_SMALL: return "STREAMBUFFER_TOO_SMALL";
            case RESULT_FORMAT_ERROR: return "FORMAT_ERROR";
            case RESULT_CONSTANT_ERROR: return "CONSTANT_ERROR";
            case RESULT_NOT_SUPPORTED: return "NOT_SUPPORTED";
            case RESULT_RESOURCE_LOOP_ERROR: return "RESOURCE_LOOP_ERROR";
            case RESULT_PENDING: return "PENDING";
            case RESULT_VERSION_MISMATCH: return "VERSION_MISMATCH";
            case RESULT_SIGNATURE_MISMATCH: return "SIGNATURE_MISMATCH";
            case RESULT_UNKNOWN_ERROR: return "UNKNOWN_ERROR";
            default: return "RESULT_UNDEFINED";
        }
    }

    // Paths and URIs ----------------------------------------------------------------------------

    bool GetCanonicalPath(const char* path, char* buf, uint32_t buf_size)
    {
        // With a size of at least 2 there is room for the leading '/' and the terminator, which
        // are written whatever the path holds.
        QV_ASSERT(buf_size > 1);
        // The result is held to MAX_PATH_LENGTH characters even in a larger buffer, so a path is
        // accepted or refused by the same limit whichever buffer it is written to.
        uint32_t limit = buf_size - 1 < MAX_PATH_LENGTH ? buf_size - 1 : MAX_PATH_LENGTH;
        uint32_t n = 0;
        // The root slash is written first and the path's own leading slashes then count as repeats
        // of it: "a//b" and "//a/b" both become "/a/b". A trailing slash stays, and "." and ".."
        // segments are copied as they are.
        buf[n++] = '/';
        for (const char* p = path; *p; ++p)
        {
            if (*p == '/' && buf[n - 1] == '/')
                continue;
            // Tested after the slash check, so surplus slashes at the end of a path that exactly
            // fills the buffer do not make it fail. On failure the buffer still holds a
            // terminated, shortened path, which must not be used as the name.
            if (n == limit)
            {
                buf[n] = 0;
                return false;
            }
            buf[n++] = *p;
        }
        buf[n] = 0;
        return true;
    }

    // Reduces runs of '/' in place.
    static void CollapseSlashes(char* path)
    {
        // The write position never passes the read position, so the text can be rewritten where it
        // stands.
        char* out = path;
        for (const char* p = path; *p; ++p)
        {
            if (*p == '/' && out != path && out[-1] == '/')
                continue;
            *out++ = *p;
        }
        *out = 0;
    }

    // True when following the path's ".." segments would climb above its root.
    static bool LeavesRoot(const char* canonical_path)
    {
        // Counts how many folders below the root the walk is. "/a/../b" goes 1, 0, 1 and stays
        // inside; "/a/../../b" goes 1, 0, -1 and is reported at the second "..", even though a
        // later segment would bring the count back up.
        int depth = 0;
        const char* p = canonical_path;
        while (*p)
        {
            while (*p == '/')
                ++p;
            const char* start = p;
            while (*p && *p != '/')
                ++p;
            size_t length = (size_t)(p - start);
            if (length == 2 && start[0] == '.' && start[1] == '.')
            {
                if (--depth < 0)
                    return true;
            }
            else if (length > 0 && !(length == 1 && start[0] == '.'))
            {
                // Empty and "." segments do not count as a level; if they did, "/./../x" would
                // seem to stay inside the root.
                ++depth;
            }
        }
        return false;
    }

    // Factory lifecycle -------------------------------------------------------------------------

    // Opens the game manifest at path and mounts its archives through the registered loaders.
    static bool MountManifest(HFactory factory, const char* uri, const char* manifest_path)
    {
        // This first manifest is opened just to learn the application support path and is deleted
        // straight after. LoadArchives below delivers the one that the factory keeps.
        HManifest manifest = 0;
        qvResourceArchive::Result archive_result = qvResourceArchive::OpenManifestFile(manifest_path, &manifest);
        if (archive_result != qvResourceArchive::RESULT_OK)
        {
            qvLogError("Unable to load bundled manifest: %s with result: %i.", manifest_path, (int)archive_result);
            return false;
        }
        char app_support_path[1024];
        Result result = GetApplicationSupportPath(manifest, app_support_path, sizeof(app_support_path));
        DeleteManifest(manifest);
        if (result != RESULT_OK)
            return false;

        // "dir/game.qvmanifest" mounts "dir" + "/game" + ".arci" and so on: the base name keeps
        // its separator.
        const char* base = strrchr(manifest_path, '/');
        if (base == 0)
            base = strrchr(manifest_path, '\\');
        if (base == 0)
            base = manifest_path;
        char archive_name[64];
        qvStrlCpy(archive_name, base, sizeof(archive_name));
        // Cuts at the first dot, not the last, so "/game.a.b" would give "/game".
        char* dot = strchr(archive_name, '.');
        if (dot)
            *dot = 0;
        // Stays an empty string when the manifest path has no '/'.
        char directory[1024] = {0};
        const char* last_slash = strrchr(manifest_path, '/');
        if (last_slash)
        {
            size_t length = (size_t)(last_slash - manifest_path);
            // An overlong directory is cut to leave room for the terminator.
            if (length >= sizeof(directory))
                length = sizeof(directory) - 1;
            memcpy(directory, manifest_path, length);
            directory[length] = 0;
        }

        HManifest game_manifest = 0;
        qvResourceArchive::HArchiveIndexContainer archive = 0;
        archive_result = qvResourceArchive::LoadArchives(archive_name, directory, app_support_path, &game_manifest, &archive);
        if (archive_result != qvResourceArchive::RESULT_OK)
        {
            qvLogError("Failed to create factory %s with result %d", uri, (int)archive_result);
            DeleteManifest(game_manifest);
            return false;
        }
        // The manifest carries the archive chain from here on, so freeing goes through
        // FreeManifestAndArchives, which lets go of both.
        game_manifest->m_ArchiveIndex = archive;
        // Only the parsed data is needed from here on.
        if (game_manifest->m_ManifestFile)
        {
            // The pointer is cleared after the message is freed, so that a later DeleteManifest
            // does not meet it again.
            qvQDF::FreeMessage(game_manifest->m_ManifestFile);
            game_manifest->m_ManifestFile = 0;
        }
        factory->m_Manifest = game_manifest;
        return true;
    }

    // A failure here is logged but does not stop NewFactory: m_BuiltinsManifest stays null and
    // LoadResource then goes straight to the mount. The manifest is stored in the factory only
    // once both its data and its archive have loaded.
    static void LoadBuiltins(HFactory factory, const NewFactoryParams* params)
    {
        // Zeroed memory lets the error paths below hand a half-filled manifest to DeleteManifest.
        HManifest manifest = (HManifest)calloc(1, sizeof(Manifest));
        void* file = 0;
        qvQDF::Result qdf_result = qvQDF::LoadMessage(params->m_BuiltinsManifest, params->m_BuiltinsManifestSize,
                                                      qvResourceQDF::ManifestFile::m_QDFDescriptor, &file);
        // The image is a message within a message: the outer ManifestFile holds the serialized
        // ManifestData as a byte field. Both steps share qdf_result, so one check below covers a
        // failure of either.
        if (qdf_result == qvQDF::RESULT_OK)
        {
            manifest->m_ManifestFile = (qvResourceQDF::ManifestFile*)file;
            void* data = 0;
            qdf_result = qvQDF::LoadMessage(manifest->m_ManifestFile->m_Data.m_Data, manifest->m_ManifestFile->m_Data.m_Count,
                                            qvResourceQDF::ManifestData::m_QDFDescriptor, &data);
            manifest->m_ManifestData = (qvResourceQDF::ManifestData*)data;
        }
        if (qdf_result != qvQDF::RESULT_OK)
        {
            qvLogError("Failed to load builtins manifest, result: %u", (unsigned)qdf_result);
            DeleteManifest(manifest);
            return;
        }
        // The built-in data is ours, but it is read like any other manifest and archive: a bad
        // image must not make lookups read past it.
        if (ValidateManifestData(manifest->m_ManifestData) != RESULT_OK ||
            qvResourceArchive::LoadArchiveFromBuffer(params->m_BuiltinsArchiveIndex, params->m_BuiltinsArchiveIndexSize, true,
                                                     params->m_BuiltinsArchiveData, params->m_BuiltinsArchiveDataSize, true,
                                                     manifest) != qvResourceArchive::RESULT_OK)
        {
            qvLogError("Failed to load builtins archive");
            DeleteManifest(manifest);
            return;
        }
        factory->m_BuiltinsManifest = manifest;
    }

    // Frees a manifest together with its archives; null is accepted. With chain set the archives
    // go through UnloadArchives, which suits what MountManifest got from LoadArchives; without it
    // the single container made from the built-in buffers is deleted directly.
    static void FreeManifestAndArchives(HManifest manifest, bool chain)
    {
        if (manifest == 0)
            return;
        if (chain)
            qvResourceArchive::UnloadArchives(manifest->m_ArchiveIndex);
        else
            qvResourceArchive::DeleteContainer(manifest->m_ArchiveIndex);
        // Cleared before DeleteManifest, so the manifest no longer refers to an index that is
        // gone.
        manifest->m_ArchiveIndex = 0;
        DeleteManifest(manifest);
    }

    // Opens the cache (with FACTORY_FLAG_HTTP_CACHE) and the client of an http or https mount.
    static bool MountHttp(HFactory factory, const char* uri);

    // The client goes before the cache because it was created with the cache's handle. Both
    // pointers are cleared, so a second call does nothing; DeleteFactory relies on that, as it
    // calls this and then FreeFactory, which calls it again.
    static void FreeHttp(HFactory factory)
    {
        if (factory->m_HttpClient)
            qvHttpClient::Delete(factory->m_HttpClient);
        factory->m_HttpClient = 0;
        if (factory->m_HttpCache)
            qvHttpCache::Close(factory->m_HttpCache);
        factory->m_HttpCache = 0;
    }

    // Works on a factory at any stage of construction, as every member it frees is either null or
    // complete. It does not free the strings in m_ResourceHashToFilename; DeleteFactory does that
    // first.
    static void FreeFactory(HFactory factory)
    {
        if (factory->m_Socket)
            qvMessage::DeleteSocket(factory->m_Socket);
        FreeHttp(factory);
        if (factory->m_Mutex)
            qvMutex::Delete(factory->m_Mutex);
        FreeManifestAndArchives(factory->m_Manifest, true);
        FreeManifestAndArchives(factory->m_BuiltinsManifest, false);
        delete factory->m_ResourceHashToFilename;
        delete factory->m_ResourceReloadedCallbacks;
        delete factory;
    }

    // Returns null on failure, with whatever had been set up freed again. The socket comes first
    // because it needs nothing else; from the moment the factory exists it owns the socket, and
    // every later error path goes through FreeFactory.
    HFactory NewFactory(NewFactoryParams* params, const char* uri)
    {
        QV_ASSERT(params && uri);
        qvMessage::HSocket socket = 0;
        qvMessage::Result socket_result = qvMessage::NewSocket(RESOURCE_SOCKET_NAME, &socket);
        if (socket_result != qvMessage::RESULT_OK)
        {
            qvLogFatal("Unable to create resource socket: %s (%d)", RESOURCE_SOCKET_NAME, (int)socket_result);
            return 0;
        }

        // The handles and pointers below are set to null before anything can fail, since
        // FreeFactory decides by them what there is to free.
        Factory* factory = new Factory();
        memset(factory->m_ResourceTypes, 0, sizeof(factory->m_ResourceTypes));
        factory->m_ResourceTypesCount = 0;
        factory->m_SpareBufferUsed = false;
        factory->m_ResourceHashToFilename = 0;
        factory->m_ResourceReloadedCallbacks = 0;
        factory->m_Mutex = 0;
        factory->m_GetDepth = 0;
        factory->m_Socket = socket;
        factory->m_BuiltinsManifest = 0;
        factory->m_Manifest = 0;
        factory->m_Flags = params->m_Flags;
        factory->m_HttpClient = 0;
        factory->m_HttpCache = 0;
        // The client's budget is a signed count.
        factory->m_HttpTimeout = params->m_HttpTimeout < INT32_MAX ? params->m_HttpTimeout : INT32_MAX;
        factory->m_HttpBuffer = 0;
        if (qvURI::Parse(uri, &factory->m_UriParts) != qvURI::RESULT_OK)
        {
            qvLogError("Unable to parse uri: %s", uri);
            FreeFactory(factory);
            return 0;
        }

        // The scheme picks the source: http and https open a client, qvmanif mounts archives, and
        // file needs no preparation because LoadResource builds the full path for each load. Any
        // other scheme is refused.
        const char* scheme = factory->m_UriParts.m_Scheme;
        if (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0)
        {
            if (!MountHttp(factory, uri))
            {
                FreeFactory(factory);
                return 0;
            }
        }
        else if (strcmp(scheme, "qvmanif") == 0)
        {
            if (!MountManifest(factory, uri, factory->m_UriParts.m_Path))
            {
                FreeFactory(factory);
                return 0;
            }
        }
        else if (strcmp(scheme, "file") != 0)
        {
            qvLogError("Invalid URI: %s", uri);
            FreeFactory(factory);
            return 0;
        }

        uint32_t capacity = params->m_MaxResources;
        // Three slots for every four resources, with at least one: 1024 resources give 768, while
        // 1 gives 3 / 4 = 0 and is raised to 1.
        uint32_t table_size = 3 * capacity / 4 > 1 ? 3 * capacity / 4 : 1;
        factory->m_Resources.SetCapacity(table_size, capacity);
        factory->m_ResourceToHash.SetCapacity(table_size, capacity);
        // Path strings and reload callbacks are kept just for reloading. Elsewhere a null
        // m_ResourceHashToFilename means that no names are stored, and InsertResource and Release
        // test for it.
        if (params->m_Flags & FACTORY_FLAG_RELOAD)
        {
            factory->m_ResourceHashToFilename = new qvHashTable<uint64_t, char*>();
            factory->m_ResourceHashToFilename->SetCapacity(table_size, capacity);
            factory->m_ResourceReloadedCallbacks = new qvArray<ResourceReloadedCallbackPair>();
            factory->m_ResourceReloadedCallbacks->SetCapacity(RELOAD_CALLBACK_CAPACITY);
        }

        if (params->m_BuiltinsManifestSize != 0)
            LoadBuiltins(factory, params);

        // Created last, so the error paths above run with a null mutex, which FreeFactory skips.
        factory->m_Mutex = qvMutex::New();
        return factory;
    }

    // Frees the copy that InsertResource made with strdup; the map itself is deleted afterwards by
    // FreeFactory.
    static void FreeFilename(HFactory factory, const uint64_t* key, char** value)
    {
        (void)factory;
        (void)key;
        free(*value);
    }

    static void LogLeakedResource(HFactory factory, const uint64_t* key, ResourceDescriptor* descriptor)
    {
        (void)factory;
        qvLogError("Resource: %s  ref count: %u", qvHashReverseSafe64(*key), descriptor->m_ReferenceCount);
    }

    // Every resource should have been released by now. Those still in the table are logged with
    // their counts, but their destroy callbacks are not run.
    void DeleteFactory(HFactory factory)
    {
        QV_ASSERT(factory);
        // Members freed here are set to null at once because FreeFactory at the end looks at the
        // same ones and would otherwise free them twice.
        qvMessage::DeleteSocket(factory->m_Socket);
        factory->m_Socket = 0;
        FreeHttp(factory);
        qvMutex::Delete(factory->m_Mutex);
        factory->m_Mutex = 0;
        FreeManifestAndArchives(factory->m_Manifest, true);
        factory->m_Manifest = 0;
        FreeManifestAndArchives(factory->m_BuiltinsManifest, false);
        factory->m_BuiltinsManifest = 0;
        if (factory->m_Resources.Size() > 0)
        {
            qvLogError("Leaked resources:");
            factory->m_Resources.Iterate(LogLeakedResource, factory);
        }
        // The strings must go before FreeFactory deletes the map, as the map holds bare pointers
        // to them.
        if (factory->m_ResourceHashToFilename)
            factory->m_ResourceHashToFilename->Iterate(FreeFilename, factory);
        FreeFactory(factory);
    }

    // Drops the built-in resources' source while the factory lives on. With the pointer null,
    // LoadResource no longer looks there, and DeleteFactory has nothing left to free; resources
    // already created from it stay in the table.
    void ReleaseBuiltinsManifest(HFactory factory)
    {
        FreeManifestAndArchives(factory->m_BuiltinsManifest, false);
        factory->m_BuiltinsManifest = 0;
    }

    // Takes no factory: the loaders are registered for the whole process, so this affects every
    // factory that mounts archives afterwards.
    void ClearArchiveLoaders()
    {
        qvResourceArchive::ClearArchiveLoaders();
    }

    // The same mutex that Get and GetRaw hold for a whole load. Code that works with the load
    // stack or the shared buffer outside those calls must hold it too.
    qvMutex::HMutex GetLoadMutex(HFactory factory)
    {
        return factory->m_Mutex;
    }

    // Null for directory and HTTP mounts, where MountManifest has not run.
    HManifest GetManifest(HFactory factory)
    {
        return factory->m_Manifest;
    }

    // Loading bytes -----------------------------------------------------------------------------

    // A load that grew the buffer leaves the grown storage in m_SpareBuffer instead of freeing
    // it, and the next load reads into it: freeing it made the allocator give the pages back to
    // the system, and the next large load (a collection's textures) paid for every page again,
    // several times what reading and decoding the bytes cost. UpdateFactory, once a frame, lets
    // the spare go when a whole frame passed without a load that used it, so loads spread over
    // consecutive frames share it and it is not kept once they stop.
    void ResetResourceBuffer(HFactory factory)
    {
        // The swap needs a buffer larger than both the spare and the standard size. Say the
        // standard is S and a load grew the buffer to 4S with an empty spare: the 4S storage moves
        // to the spare, and the buffer, now empty, gets S again. If the spare already holds 8S, it
        // stays and the 4S storage is replaced by one of S.
        qvArray<uint8_t>& buffer = factory->m_Buffer;
        if (buffer.Capacity() > factory->m_SpareBuffer.Capacity() && buffer.Capacity() > RESOURCE_BUFFER_CAPACITY)
        {
            buffer.Swap(factory->m_SpareBuffer);
            factory->m_SpareBufferUsed = true;
        }
        if (buffer.Capacity() != RESOURCE_BUFFER_CAPACITY)
            buffer.SetCapacity(RESOURCE_BUFFER_CAPACITY);
        buffer.SetSize(0);
    }

    // Frees the spare on the second call after its last use: the first finds the flag set, keeps
    // the storage and clears the flag, the next finds it clear and lets go. The mutex keeps this
    // from running in the middle of a load.
    void AgeSpareResourceBuffer(HFactory factory)
    {
        QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
        if (!factory->m_SpareBufferUsed)
            factory->m_SpareBuffer.SetCapacity(0);
        factory->m_SpareBufferUsed = false;
    }

    // Most resources fit the buffer as it is, so the file is read at once and its size asked
    // for only when it does not fit: one look-up of the file instead of three. Mount names need
    // no resolving on this platform.
    static Result LoadFile(const char* full_path, const char* path, uint32_t* resource_size, qvArray<uint8_t>* buffer)
    {
        // The size is dropped first, so a change of capacity has no old contents to carry over.
        buffer->SetSize(0);
        uint32_t read = 0;
        qvSys::Result sys_result = qvSys::LoadFile(full_path, buffer->Begin(), buffer->Capacity(), &read);
        // RESULT_INVAL is taken to mean that the file is larger than the buffer. It is then grown
        // to exactly the file's size and the read is repeated; if asking for the size fails, that
        // error is the one handled below.
        if (sys_result == qvSys::RESULT_INVAL)
        {
            uint32_t file_size = 0;
            sys_result = qvSys::GetFileSize(full_path, &file_size);
            if (sys_result == qvSys::RESULT_OK)
            {
                buffer->SetCapacity(file_size);
                sys_result = qvSys::LoadFile(full_path, buffer->Begin(), buffer->Capacity(), &read);
            }
        }
        if (sys_result != qvSys::RESULT_OK)
        {
            // A missing file and a path that runs through something that is not a folder both
            // count as "not found", without a log line here. Other errors are logged, as they mean
            // that the file could not be read.
            if (sys_result == qvSys::RESULT_NOENT || sys_result == qvSys::RESULT_NOTDIR)
                return RESULT_RESOURCE_NOT_FOUND;
            qvLogError("Failed to read %s (%s)", path, qvSys::ResultToString(sys_result));
            return RESULT_IO_ERROR;
        }
        buffer->SetSize(read);
        *resource_size = read;
        return RESULT_OK;
    }

    // HTTP mounts ------------------------------------------------------------------------------

    // Bodies at or beyond this size cannot be held by a resource buffer (32-bit sizes).
    static const int64_t MAX_HTTP_RESOURCE_SIZE = 0xffffffffll;
    // Slack added whenever a body outgrows the buffer, so that one arriving in many small pieces
    // does not reallocate for each piece.
    static const uint32_t HTTP_BUFFER_GROWTH = 1024 * 1024;
    static const uint64_t HTTP_CACHE_MAX_AGE = 432000;

    // Called by the client for header lines while LoadFromHttp waits in Get. It sizes the buffer
    // ahead of the body when the length is known, and notes the length so that LoadFromHttp can
    // tell a cut-short transfer.
    static void HttpHeader(qvHttpClient::HResponse, void* user_data, int status_code, const char* key, const char* value)
    {
        Factory* factory = (Factory*)user_data;
        factory->m_HttpStatus = status_code;
        if (qvStrCaseCmp(key, "Content-Length") != 0)
            return;
        // The client has checked it is a plain decimal.
        int64_t length = strtoll(value, 0, 10);
        factory->m_HttpContentLength = length;
        // A negative length is not used to size the buffer, and LoadFromHttp skips its length
        // comparison for values below zero, as it does for the initial -1.
        if (length < 0)
        {
            qvLogError("Content-Length negative (%d)", (int)length);
            return;
        }
        // Refused before the casts to 32 bits below, which would turn a length such as 0x100000010
        // into 16. A callback cannot end the request itself, so the flag makes HttpContent drop
        // the body and LoadFromHttp return an error.
        if (length >= MAX_HTTP_RESOURCE_SIZE)
        {
            qvLogError("Content-Length %lld is too large for a resource", (long long)length);
            factory->m_HttpRefused = true;
            return;
        }
        if (factory->m_HttpBuffer->Capacity() < (uint32_t)length)
            factory->m_HttpBuffer->SetCapacity((uint32_t)length);
        factory->m_HttpBuffer->SetSize(0);
    }

    // Collects the body piece by piece in the buffer of the running request. Null data marks a
    // start, and the byte count then restarts with the buffer so that both describe the same
    // attempt.
    static void HttpContent(qvHttpClient::HResponse, void* user_data, int status_code, const void* content_data,
                            uint32_t content_data_size)
    {
        Factory* factory = (Factory*)user_data;
        if (content_data == 0)
        {
            // A body starts, or starts over on a retried attempt.
            factory->m_HttpBuffer->SetSize(0);
            factory->m_HttpTotalBytesStreamed = 0;
            return;
        }
        factory->m_HttpStatus = status_code;
        // Body data under status 304 comes from the local cache. Without this mark LoadFromHttp
        // would take an empty buffer for the answer when the server says "not modified" and
        // nothing is stored.
        if (status_code == 304)
            factory->m_HttpFromCache = true;
        if (factory->m_HttpRefused)
            return;
        qvArray<uint8_t>* buffer = factory->m_HttpBuffer;
        // Summed in 64 bits with the growth slack included, so the 32-bit capacity computed below
        // cannot wrap. A body is therefore refused about 1 MiB before the size limit itself.
        if ((uint64_t)buffer->Size() + content_data_size + HTTP_BUFFER_GROWTH > (uint64_t)MAX_HTTP_RESOURCE_SIZE)
        {
            qvLogError("A resource body over http grew beyond %lld bytes", (long long)MAX_HTTP_RESOURCE_SIZE);
            factory->m_HttpRefused = true;
            return;
        }
        if (buffer->Remaining() < content_data_size)
            buffer->SetCapacity(buffer->Size() + content_data_size + HTTP_BUFFER_GROWTH);
        buffer->PushArray((const uint8_t*)content_data, content_data_size);
        factory->m_HttpTotalBytesStreamed += content_data_size;
    }

    // Needs m_UriParts already parsed. A cache that cannot be opened costs just a warning, and the
    // mount works without it; a bad port or a missing client fails the mount. On failure the
    // caller's FreeFactory closes a cache opened here.
    static bool MountHttp(HFactory factory, const char* uri)
    {
        const qvURI::Parts* parts = &factory->m_UriParts;
        // The port is cast to 16 bits for the client below, so a value outside 1 to 65535 would
        // silently become another port.
        if (parts->m_Port <= 0 || parts->m_Port > 65535)
        {
            qvLogError("Invalid URI: %s", uri);
            return false;
        }
        if (factory->m_Flags & FACTORY_FLAG_HTTP_CACHE)
        {
            char path[1024];
            qvSys::Result r = qvSys::GetApplicationDataPath("orvane", path, sizeof(path));
            if (r != qvSys::RESULT_OK)
            {
                qvLogWarning("Unable to locate application support path for \"%s\": (%d)", "orvane", (int)r);
            }
            else
            {
                qvStrlCat(path, "/cache", sizeof(path));
                qvHttpCache::NewParams cache_params;
                cache_params.m_Path = path;
                qvHttpCache::Result cache_result = qvHttpCache::Open(&cache_params, &factory->m_HttpCache);
                if (cache_result != qvHttpCache::RESULT_OK)
                {
                    qvLogWarning("Unable to open http cache (%d)", (int)cache_result);
                    // Cleared explicitly because the handle is tested just below and then passed
                    // on to the client.
                    factory->m_HttpCache = 0;
                }
            }
            if (factory->m_HttpCache)
            {
                // Entries are checked against the server once, at mount time. A server without
                // support for this is accepted silently, and other failures are logged but do not
                // stop the mount.
                qvHttpCacheVerify::Result verified = qvHttpCacheVerify::VerifyCache(factory->m_HttpCache, parts, HTTP_CACHE_MAX_AGE);
                if (verified != qvHttpCacheVerify::RESULT_OK && verified != qvHttpCacheVerify::RESULT_UNSUPPORTED)
                    qvLogWarning("Cache validation failed (%d)", (int)verified);
                qvHttpCache::SetConsistencyPolicy(factory->m_HttpCache, qvHttpCache::CONSISTENCY_POLICY_TRUST_VERIFIED);
            }
        }
        qvHttpClient::NewParams client_params;
        // The callbacks get the factory itself as user data, so the client must not outlive it;
        // FreeHttp runs before the factory is deleted.
        client_params.m_Userdata = factory;
        client_params.m_HttpContent = HttpContent;
        client_params.m_HttpHeader = HttpHeader;
        client_params.m_HttpCache = factory->m_HttpCache;
        client_params.m_RequestTimeout = (int32_t)factory->m_HttpTimeout;
        bool secure = strcmp(parts->m_Scheme, "https") == 0;
        factory->m_HttpClient = qvHttpClient::New(&client_params, parts->m_Hostname, (uint16_t)parts->m_Port, secure, 0);
        if (!factory->m_HttpClient)
        {
            qvLogError("Invalid URI: %s", uri);
            return false;
        }
        return true;
    }

    // Runs one request and judges the outcome afterwards from what the callbacks left in the
    // factory's m_Http fields. Those fields serve one request at a time, which is why the load
    // must run under the factory's mutex.
    static Result LoadFromHttp(HFactory factory, const char* full_path, const char* path, uint32_t* resource_size,
                               qvArray<uint8_t>* buffer)
    {
        // State from the previous request is cleared first. The value -1 stands for "no status
        // seen" and "no length given", both of which are told apart from real values below.
        buffer->SetSize(0);
        factory->m_HttpBuffer = buffer;
        factory->m_HttpContentLength = -1;
        factory->m_HttpTotalBytesStreamed = 0;
        factory->m_HttpStatus = -1;
        factory->m_HttpRefused = false;
        factory->m_HttpFromCache = false;

        char encoded[2048];
        // Encoding makes characters such as spaces fit for a request line and can lengthen the
        // path, so one that no longer fits is refused instead of being requested in part.
        if (qvURI::Encode(full_path, encoded, sizeof(encoded), 0) != qvURI::RESULT_OK)
        {
            qvLogError("Resource path too long to request over http: %s", path);
            return RESULT_INVAL;
        }
        qvHttpClient::Result r = qvHttpClient::Get(factory->m_HttpClient, encoded);
        // The buffer belongs to the caller, so the pointer is dropped as soon as the callbacks are
        // done with it.
        factory->m_HttpBuffer = 0;
        // An answer without header lines or body reached no callback.
        int32_t status = factory->m_HttpStatus != -1 ? factory->m_HttpStatus : qvHttpClient::GetLastStatus(factory->m_HttpClient);
        // Tested before the general status check, which would turn a missing resource into an I/O
        // error and lose the difference for the caller.
        if (status == 404 && r != qvHttpClient::RESULT_OK)
            return RESULT_RESOURCE_NOT_FOUND;
        // A 304 also arrives as RESULT_NOT_200_OK but is a good answer when the body came from the
        // cache, so it passes here and is checked further down.
        if (r == qvHttpClient::RESULT_NOT_200_OK && status != 304)
        {
            qvLogWarning("Unexpected http status code: %d", status);
            return RESULT_IO_ERROR;
        }
        // Only a whole answer is a resource: a failed or cut-short transfer is not loaded as one.
        if (r != qvHttpClient::RESULT_OK && r != qvHttpClient::RESULT_NOT_200_OK)
        {
            // A socket error of the "would block" kind with a timeout set means that the time ran
            // out, so the line gives the limit in seconds: 2500000 microseconds prints as 2.5 s.
            if (r == qvHttpClient::RESULT_SOCKET_ERROR && factory->m_HttpTimeout != 0
                && qvHttpClient::GetLastSocketResult(factory->m_HttpClient) == qvSocket::RESULT_WOULDBLOCK)
                qvLogError("Unable to load %s over http: no answer within %.1f s", path, factory->m_HttpTimeout * 0.000001);
            else
                qvLogError("Unable to load %s over http (%s)", path, qvHttpClient::ResultToString(r));
            return RESULT_IO_ERROR;
        }
        // The transfer itself may have succeeded, but the callbacks dropped an oversized body, so
        // the buffer does not hold the whole resource.
        if (factory->m_HttpRefused)
            return RESULT_IO_ERROR;
        if (status == 304 && !factory->m_HttpFromCache)
        {
            qvLogError("Unable to load %s over http: the server answered 304 and nothing is cached", path);
            return RESULT_IO_ERROR;
        }
        // Catches a body shorter or longer than announced. It is skipped for a 304, whose body is
        // read from the cache, and when no usable length was given, as then there is nothing to
        // compare with.
        if (status != 304 && factory->m_HttpContentLength >= 0
            && factory->m_HttpContentLength != (int64_t)factory->m_HttpTotalBytesStreamed)
        {
            qvLogError("Expected content length differs from actually streamed for resource %s (%d != %d)", full_path,
                       (int)factory->m_HttpContentLength, (int)factory->m_HttpTotalBytesStreamed);
            return RESULT_IO_ERROR;
        }
        *resource_size = factory->m_HttpTotalBytesStreamed;
        return RESULT_OK;
    }

    // Tries the built-in archive first, then the mount, so a built-in resource hides one of the
    // same path in the mount. Whatever failure the built-in look-up gives, the search goes on;
    // with a manifest mounted, its answer is final. The caller holds the mutex and has reset the
    // buffer.
    Result LoadResource(HFactory factory, const char* canonical_path, const char* path, uint32_t* resource_size,
                        qvArray<uint8_t>* buffer)
    {
        QV_PROFILE_SCOPE("Resource", "LoadResource");
        *resource_size = 0;
        // The factory's own buffer reads into the storage an earlier load of the frame grew.
        if (buffer == &factory->m_Buffer && factory->m_SpareBuffer.Capacity() > buffer->Capacity())
        {
            // The swap leaves the small standard storage in the spare. The next
            // ResetResourceBuffer sees that the buffer is the larger one again and swaps them
            // back, so neither is reallocated.
            buffer->Swap(factory->m_SpareBuffer);
            buffer->SetSize(0);
            factory->m_SpareBufferUsed = true;
        }

        if (factory->m_BuiltinsManifest &&
            LoadFromManifest(factory->m_BuiltinsManifest, path, resource_size, buffer) == RESULT_OK)
            return RESULT_OK;

        // Archives look a resource up by its path as a key, so the check for ".." below matters
        // just for mounts that build a real path.
        if (factory->m_Manifest)
            return LoadFromManifest(factory->m_Manifest, path, resource_size, buffer);

        // A directory or HTTP mount: the path must stay below the mount's folder.
        if (LeavesRoot(canonical_path))
        {
            qvLogError("Resource path leaves the mounted directory and is refused: %s", path);
            return RESULT_INVAL;
        }
        char full_path[2 * 1024 + 2];
        // The canonical path brings its own leading slash, so "data" and "/a.b" join to
        // "data//a.b", which CollapseSlashes turns into "data/a.b".
        qvSnPrintf(full_path, sizeof(full_path), "%s/%s", factory->m_UriParts.m_Path, canonical_path);
        CollapseSlashes(full_path);
        if (factory->m_HttpClient)
            return LoadFromHttp(factory, full_path, path, resource_size, buffer);
        return LoadFile(full_path, path, resource_size, buffer);
    }

    // The returned pointer leads into the factory's own buffer: it is not to be freed and holds
    // good until the next load or reset. It is null on failure. No lock is taken here, so the
    // caller must hold the load mutex across the call and its use of the bytes.
    Result LoadResourceToBuffer(HFactory factory, const char* canonical_path, const char* path, char** buffer,
                                uint32_t* resource_size)
    {
        ResetResourceBuffer(factory);
        Result result = LoadResource(factory, canonical_path, path, resource_size, &factory->m_Buffer);
        *buffer = result == RESULT_OK ? (char*)factory->m_Buffer.Begin() : 0;
        return result;
    }

    // Get and Release ---------------------------------------------------------------------------

    bool CheckPath(const char* path)
    {
        QV_ASSERT(path);
        if (path[0] == 0)
        {
            qvLogError("Empty resource path");
            return false;
        }
        if (path[0] != '/')
        {
            qvLogError("Resource path is not absolute (%s)", path);
            return false;
        }
        return true;
    }

    // Jumps from slash to slash with memchr. After a slash in last place the search continues with
    // a length of zero and ends there, so nothing beyond the given length is read.
    static bool HasSlashRun(const char* path, size_t length)
    {
        const char* end = path + length;
        for (const char* p = path; (p = (const char*)memchr(p, '/', (size_t)(end - p))) != 0; ++p)
        {
            if (p + 1 < end && p[1] == '/')
                return true;
        }
        return false;
    }

    // The canonical form of an absolute path and its hash. Most requested paths are canonical
    // already; they are used in place, which keeps the copy off the hot path.
    static Result CanonicalPathOf(const char* path, char* buffer, const char** canonical_path, uint64_t* hash)
    {
        size_t length = strlen(path);
        if (length <= MAX_PATH_LENGTH && !HasSlashRun(path, length))
        {
            *canonical_path = path;
        }
        else
        {
            // A cut path could name another resource: refuse it instead.
            if (!GetCanonicalPath(path, buffer, MAX_PATH_LENGTH + 1))
            {
                qvLogError("Resource path is to long: (%s)", path);
                return RESULT_INVALID_DATA;
            }
            *canonical_path = buffer;
            length = strlen(buffer);
        }
        *hash = qvHashBuffer64(*canonical_path, (uint32_t)length);
        return RESULT_OK;
    }

    // The chain of loads -------------------------------------------------------------------------

    // A resource that fails while another one's create callback loads it says which resources
    // named it: the load stack holds them, outermost first. Room for a chain of a few long paths;
    // a longer one ends in "...".
    static const uint32_t NAMED_BY_SIZE = 1024;

    // Stores the pointer, not a copy, so the path must stay valid until the matching
    // PopLoadingPath. Called under the mutex.
    void PushLoadingPath(HFactory factory, const char* path)
    {
        // A depth of zero means that no load is under way, so anything still on the stack belongs
        // to an earlier chain and would give false entries in the messages.
        if (factory->m_GetDepth == 0)
            factory->m_GetResourceStack.SetSize(0);
        ++factory->m_GetDepth;
        if (factory->m_GetResourceStack.Full())
            factory->m_GetResourceStack.OffsetCapacity(GET_STACK_GROWTH);
        factory->m_GetResourceStack.Push(path);
    }

    // Pairs with one PushLoadingPath and removes the innermost entry, so nested loads must be
    // popped in the reverse of the order in which they were pushed.
    void PopLoadingPath(HFactory factory)
    {
        QV_ASSERT(factory->m_GetDepth > 0 && factory->m_GetResourceStack.Size() > 0);
        factory->m_GetResourceStack.Pop();
        --factory->m_GetDepth;
    }

    // "named by <the resource whose load named it>, named by <the one that named that> ...", from
    // the loads under way, innermost first, leaving out the innermost `skip` of them; empty when
    // none is left. Under the mutex.
    static void FormatNamedBy(HFactory factory, uint32_t skip, char* buffer, uint32_t size)
    {
        static const char CUT[] = ", ...";
        buffer[0] = 0;
        if (factory->m_GetDepth == 0)
            return;
        const qvArray<const char*>& stack = factory->m_GetResourceStack;
        size_t length = 0;
        // The index is shifted by skip so that the innermost entries are passed over. With the
        // stack {"/a.x", "/b.y", "/c.z"} and skip 1, i runs 3, 2 and reads stack[1], stack[0]:
        // "named by /b.y, named by /a.x".
        for (uint32_t i = stack.Size(); i > skip; --i)
        {
            const char* separator = length ? ", named by " : "named by ";
            const char* path = stack[i - 1 - skip];
            size_t needed = strlen(separator) + strlen(path);
            // sizeof(CUT) includes the terminator, so after each accepted name there is still room
            // for ", ..." and the end of the string, and the mark itself is never cut.
            if (length + needed + sizeof(CUT) > size)
            {
                qvStrlCat(buffer, CUT, size);
                return;
            }
            qvStrlCat(buffer, separator, size);
            qvStrlCat(buffer, path, size);
            length += needed;
        }
    }

    // " (named by ...)" for a load that another one's create callback asked for, else "".
    static const char* NamedBySuffix(HFactory factory, char* buffer, uint32_t size)
    {
        char chain[NAMED_BY_SIZE];
        // The innermost entry is the path being loaded.
        FormatNamedBy(factory, 1, chain, sizeof(chain));
        if (chain[0] == 0)
            return "";
        qvSnPrintf(buffer, size, " (%s)", chain);
        return buffer;
    }

    // Must be called while the failed path is still the innermost entry on the load stack:
    // NamedBySuffix skips that one entry, and after a pop it would leave out the resource that
    // asked for the load.
    void LogCreateFailure(HFactory factory, const char* canonical_path, Result result)
    {
        char named_by[NAMED_BY_SIZE + 4];
        qvLogWarning("Unable to create resource: %s: %s%s", canonical_path, ResultToString(result),
                     NamedBySuffix(factory, named_by, sizeof(named_by)));
    }

    // Type checks ----------------------------------------------------------------------------------

    static const char* Article(const char* word)
    {
        return word[0] != 0 && strchr("aeiou", word[0]) ? "an" : "a";
    }

    // A path's type is the one registered for the text after the last '.' of its canonical form.
    // Strict (a path read without Get): a missing or unregistered extension is refused too; else
    // those are left to Get, whose own lines say so.
    static Result CheckPathType(HFactory factory, const char* path, const char* const* extensions,
                                uint32_t extension_count, const char* owner, const char* field, bool strict)
    {
        // At least one extension is needed, since the message below starts from extensions[0].
        QV_ASSERT(factory && path && extensions && extension_count > 0 && field);
        char path_buffer[MAX_PATH_LENGTH + 1];
        const char* canonical_path = path;
        uint64_t hash = 0;
        // A relative or overlong path is passed as it is: this check deals with types alone, and
        // Get refuses such paths with its own messages.
        if (path[0] != '/' || CanonicalPathOf(path, path_buffer, &canonical_path, &hash) != RESULT_OK)
            return RESULT_OK;
        const char* dot = strrchr(canonical_path, '.');
        const char* extension = dot ? dot + 1 : 0;
        if (extension)
        {
            for (uint32_t i = 0; i < extension_count; ++i)
            {
                if (strcmp(extension, extensions[i]) == 0)
                    return RESULT_OK;
            }
        }
        // Without strict, a mismatch is reported just for an extension that has a registered type,
        // because that load could otherwise succeed and give the caller an object of the wrong
        // kind.
        if (!strict && (extension == 0 || FindResourceType(factory, extension) == 0))
            return RESULT_OK;

        char wanted[256];
        qvSnPrintf(wanted, sizeof(wanted), "%s %s", Article(extensions[0]), extensions[0]);
        // The last item is joined with " or " and those before it with commas: three extensions x,
        // y and z give "a x, y or z", and two give "a x or y".
        for (uint32_t i = 1; i < extension_count; ++i)
        {
            qvStrlCat(wanted, i + 1 == extension_count ? " or " : ", ", sizeof(wanted));
            qvStrlCat(wanted, extensions[i], sizeof(wanted));
        }
        char what[NAMED_BY_SIZE + 2 * MAX_PATH_LENGTH];
        if (owner == 0)
        {
            qvSnPrintf(what, sizeof(what), "the setting %s", field);
        }
        else
        {
            // The load stack is shared with loads on other threads, so it is read under the mutex,
            // which is held just while the text is put together.
            QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
            // Inside the owner's create callback the innermost load is the owner itself.
            const qvArray<const char*>& stack = factory->m_GetResourceStack;
            // The message already names the owner, so it is left out of the chain when it is the
            // innermost load. Outside the owner's create callback the chain is given in full.
            uint32_t skip = factory->m_GetDepth > 0 && stack.Size() > 0 && strcmp(stack.Back(), owner) == 0 ? 1 : 0;
            char chain[NAMED_BY_SIZE];
            FormatNamedBy(factory, skip, chain, sizeof(chain));
            qvSnPrintf(what, sizeof(what), "the %s of %s%s%s%s", field, owner, chain[0] ? ", " : "", chain,
                       chain[0] ? "," : "");
        }
        if (extension)
            qvLogError("%s is %s %s resource where %s expects %s", path, Article(extension), extension, what, wanted);
        else
            qvLogError("%s has no extension where %s expects %s", path, what, wanted);
        return RESULT_INVALID_FILE_EXTENSION;
    }

    Result CheckType(HFactory factory, const char* path, const char* const* extensions, uint32_t extension_count,
                     const char* owner, const char* field)
    {
        return CheckPathType(factory, path, extensions, extension_count, owner, field, true);
    }

    // Checks the extension before anything is loaded, so a wrong type costs no read and leaves no
    // reference behind. The resource is null on each failure; on success the caller holds one
    // reference, as with Get.
    Result GetOfType(HFactory factory, const char* path, const char* const* extensions, uint32_t extension_count,
                     const char* owner, const char* field, void** resource)
    {
        QV_ASSERT(resource);
        *resource = 0;
        Result result = CheckPathType(factory, path, extensions, extension_count, owner, field, false);
        if (result != RESULT_OK)
            return result;
        return Get(factory, path, resource);
    }

    // Runs the type's destroy callback and nothing more: the descriptor's table entries, if it has
    // any, are the caller's to remove. That lets DoGet use it for a resource that was never
    // inserted.
    void DestroyResource(HFactory factory, ResourceDescriptor* descriptor)
    {
        ResourceType* type = descriptor->m_ResourceType;
        ResourceDestroyParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_Resource = descriptor;
        QV_PROFILE_DYN_SCOPE("ResourceRelease", type->m_Extension, (uint32_t)type->m_ExtensionHash);
        type->m_DestroyFunction(&params);
    }

    static void LogMaxResources(HFactory factory)
    {
        qvLogError("The max number of resources (%d) has been passed, tweak \"%s\" in the config file.",
                   (int)factory->m_Resources.Capacity(), MAX_RESOURCES_KEY);
    }

    // Takes over a finished resource: the descriptor is copied into the table, so the caller's own
    // may go out of scope. On failure nothing has been stored, and the caller still has to destroy
    // the resource.
    Result InsertResource(HFactory factory, const char* canonical_path, uint64_t canonical_path_hash,
                          ResourceDescriptor* descriptor)
    {
        // Checked again although DoGet has done so before loading, because resources loaded by the
        // create callback may have taken the last places since.
        if (factory->m_Resources.Full())
        {
            LogMaxResources(factory);
            return RESULT_OUT_OF_RESOURCES;
        }
        QV_ASSERT(descriptor->m_Resource && "A create callback must set the resource");
        QV_ASSERT(descriptor->m_ReferenceCount == 1);
        factory->m_Resources.Put(canonical_path_hash, *descriptor);
        // The way back from pointer to path hash, which Release, IncRef and the look-ups by
        // pointer need. As the pointer is the key, two live resources must not share one.
        factory->m_ResourceToHash.Put((uintptr_t)descriptor->m_Resource, canonical_path_hash);
        // The copy belongs to the map until Release or DeleteFactory frees it; the caller's path
        // may not last that long.
        if (factory->m_ResourceHashToFilename)
            factory->m_ResourceHashToFilename->Put(canonical_path_hash, strdup(canonical_path));
        return RESULT_OK;
    }

    // The load of a path that is not being loaded already; under the mutex.
    static Result DoGet(HFactory factory, const char* path, void** resource)
    {
        QV_PROFILE_SCOPE("Resource", "Get");
        char buffer[MAX_PATH_LENGTH + 1];
        const char* canonical_path;
        uint64_t hash;
        Result result = CanonicalPathOf(path, buffer, &canonical_path, &hash);
        if (result != RESULT_OK)
            return result;

        // The canonical hash is the whole key, so a resource already loaded costs one look-up and
        // no read. Each such Get adds a reference that needs its own Release.
        ResourceDescriptor* loaded = factory->m_Resources.Get(hash);
        if (loaded)
        {
            QV_ASSERT(factory->m_ResourceToHash.Get((uintptr_t)loaded->m_Resource) != 0);
            ++loaded->m_ReferenceCount;
            *resource = loaded->m_Resource;
            return RESULT_OK;
        }

        // Checked before reading, so that a full table does not cost a load and a create that
        // would have to be undone. Resources already loaded are still handed out, as they were
        // found above.
        if (factory->m_Resources.Full())
        {
            LogMaxResources(factory);
            return RESULT_OUT_OF_RESOURCES;
        }

        // The lines of a failure say which resources named this one when another's load asks.
        char named_by[NAMED_BY_SIZE + 4];
        const char* extension = strrchr(canonical_path, '.');
        if (extension == 0)
        {
            qvLogWarning("Unable to load resource: '%s'. Missing file extension.%s", path,
                         NamedBySuffix(factory, named_by, sizeof(named_by)));
            return RESULT_MISSING_FILE_EXTENSION;
        }
        // Steps over the dot, as types are registered without it.
        ++extension;
        ResourceType* type = FindResourceType(factory, extension);
        if (type == 0)
        {
            char chain[NAMED_BY_SIZE];
            FormatNamedBy(factory, 1, chain, sizeof(chain));
            if (chain[0])
                qvLogError("Unknown resource type: %s (%s, %s)", extension, path, chain);
            else
                qvLogError("Unknown resource type: %s", extension);
            return RESULT_UNKNOWN_RESOURCE_TYPE;
        }

        // Gives the load a buffer of standard size. In a nested load this is the outer load's
        // buffer too, so the outer bytes are gone from here on.
        ResetResourceBuffer(factory);
        uint32_t size = 0;
        result = LoadResource(factory, canonical_path, path, &size, &factory->m_Buffer);
        if (result != RESULT_OK)
        {
            const char* suffix = NamedBySuffix(factory, named_by, sizeof(named_by));
            if (result == RESULT_RESOURCE_NOT_FOUND)
                qvLogWarning("Resource not found: %s%s", path, suffix);
            else if (suffix[0])
                qvLogWarning("Unable to load resource: %s: %s%s", path, ResultToString(result), suffix);
            // A top-level failure other than "not found" gets no line here; its result goes to the
            // caller. A nested one is logged with its chain, as the caller in between may not pass
            // the reason on.
            return result;
        }

        // Lives on the stack while the callbacks run and is copied into the table by
        // InsertResource. The resource counts as loaded from then on, which is why a request for
        // the same path during create is caught by Get's stack and not by the table.
        ResourceDescriptor descriptor;
        memset(&descriptor, 0, sizeof(descriptor));
        descriptor.m_NameHash = hash;
        descriptor.m_ResourceSizeOnDisc = size;
        descriptor.m_ResourceType = type;
        descriptor.m_ReferenceCount = 1;

        // Passes what the preload step produced to create and post-create; it stays null for a
        // type without a preload callback.
        void* preload_data = 0;
        if (type->m_PreloadFunction)
        {
            ResourcePreloadParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = path;
            params.m_Buffer = factory->m_Buffer.Begin();
            params.m_BufferSize = size;
            params.m_HintInfo = 0;
            params.m_PreloadData = &preload_data;
            result = type->m_PreloadFunction(&params);
        }

        // Skipped when preload failed; that result then falls through to the shared failure path
        // below.
        if (result == RESULT_OK)
        {
            ResourceCreateParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_Filename = path;
            // These bytes are the factory's shared buffer. A create callback must be done with
            // them, or have copied them, before it gets another resource, as that load reads into
            // the same storage.
            params.m_Buffer = factory->m_Buffer.Begin();
            params.m_BufferSize = size;
            params.m_PreloadData = preload_data;
            params.m_Resource = &descriptor;
            result = type->m_CreateFunction(&params);
        }

        if (result == RESULT_OK && type->m_PostCreateFunction)
        {
            ResourcePostCreateParams params;
            params.m_Factory = factory;
            params.m_Context = type->m_Context;
            params.m_PreloadData = preload_data;
            params.m_Resource = &descriptor;
            // Post-create may need several calls, so it is repeated with a short sleep for as long
            // as it answers RESULT_PENDING. The thread waits here with the mutex held, so loads on
            // other threads wait as well.
            for (;;)
            {
                result = type->m_PostCreateFunction(&params);
                if (result != RESULT_PENDING)
                    break;
                qvTime::Sleep(1000);
            }
        }

        // A dependency's load may have grown the buffer; give the memory back.
        ResetResourceBuffer(factory);

        if (result != RESULT_OK)
        {
            LogCreateFailure(factory, canonical_path, result);
            return result;
        }

        result = InsertResource(factory, canonical_path, hash, &descriptor);
        if (result != RESULT_OK)
        {
            // The callbacks succeeded, so the object exists but has no table entry; without this
            // call nothing could ever release it.
            DestroyResource(factory, &descriptor);
            return result;
        }
        *resource = descriptor.m_Resource;
        return RESULT_OK;
    }

    // Adds one reference on success and leaves the resource null otherwise. A create callback that
    // calls this again does so on the same thread with the mutex already held, so the mutex must
    // allow being taken again by its owner.
    Result Get(HFactory factory, const char* path, void** resource)
    {
        QV_ASSERT(factory && path && resource);
        *resource = 0;
        if (!CheckPath(path))
            return RESULT_RESOURCE_NOT_FOUND;

        QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
        // No load is under way at depth zero, so an entry still on the stack must not be taken for
        // part of a loop below.
        if (factory->m_GetDepth == 0)
            factory->m_GetResourceStack.SetSize(0);

        Result result;
        qvArray<const char*>& stack = factory->m_GetResourceStack;
        bool loop = false;
        // A path still on the stack is being loaded and is not in the table yet. If /a.x loads
        // /b.y and that asks for /a.x, the request would start the whole load anew and never end;
        // it fails with RESULT_RESOURCE_LOOP_ERROR instead.
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (strcmp(stack[i], path) == 0)
            {
                loop = true;
                break;
            }
        }
        if (loop)
        {
            qvLogError("Self referring resource detected");
            qvLogError("Reference chain:");
            for (uint32_t i = 0; i < stack.Size(); ++i)
                qvLogError("%d: %s", (int)i, stack[i]);
            // The repeated path is printed last, so the log shows the closed loop from the
            // outermost load to the request that completed it.
            qvLogError("%d: %s", (int)stack.Size(), path);
            result = RESULT_RESOURCE_LOOP_ERROR;
        }
        else
        {
            PushLoadingPath(factory, path);
            result = DoGet(factory, path, resource);
            // Reached whatever DoGet returned, which keeps the depth and the stack in step after
            // failures too.
            PopLoadingPath(factory);
        }
        return result;
    }

    // Reads the bytes without creating a resource: no type is needed, no callback runs and no
    // reference is counted. The caller owns the returned block and releases it with free. Inside a
    // create callback it uses up the shared buffer just as a nested Get does.
    Result GetRaw(HFactory factory, const char* path, void** buffer, uint32_t* buffer_size)
    {
        QV_PROFILE_SCOPE("Resource", "GetRaw");
        QV_ASSERT(factory && path && buffer && buffer_size);
        *buffer = 0;
        *buffer_size = 0;
        if (!CheckPath(path))
            return RESULT_RESOURCE_NOT_FOUND;

        QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
        char path_buffer[MAX_PATH_LENGTH + 1];
        const char* canonical_path;
        uint64_t hash;
        Result result = CanonicalPathOf(path, path_buffer, &canonical_path, &hash);
        if (result != RESULT_OK)
            return result;
        ResetResourceBuffer(factory);
        uint32_t size = 0;
        result = LoadResource(factory, canonical_path, path, &size, &factory->m_Buffer);
        // The bytes are copied out because the shared buffer is reset before the mutex is let go.
        // An empty resource still gets a block of one byte, so on success the pointer can be told
        // from the null of a failure.
        if (result == RESULT_OK)
        {
            *buffer = malloc(size ? size : 1);
            memcpy(*buffer, factory->m_Buffer.Begin(), size);
            *buffer_size = size;
        }
        ResetResourceBuffer(factory);
        return result;
    }

    // Goes from pointer to hash to descriptor. A pointer the factory does not know is an error in
    // the calling code and ends in the assert, unlike in the look-ups further down, which report
    // it. The result points into the table.
    static ResourceDescriptor* DescriptorOf(HFactory factory, const void* resource)
    {
        uint64_t* hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        QV_ASSERT(hash && "Resource not known to the factory");
        ResourceDescriptor* descriptor = factory->m_Resources.Get(*hash);
        QV_ASSERT(descriptor);
        return descriptor;
    }

    // For a further owner of a resource that is already held; it needs a matching Release.
    void IncRef(HFactory factory, void* resource)
    {
        ResourceDescriptor* descriptor = DescriptorOf(factory, resource);
        QV_ASSERT(descriptor->m_ReferenceCount > 0);
        ++descriptor->m_ReferenceCount;
    }

    // Drops one reference and destroys the resource with the last. The caller must hold a
    // reference, and after its last one the pointer must not be used again.
    void Release(HFactory factory, void* resource)
    {
        QV_PROFILE_SCOPE("Resource", "Release");
        ResourceDescriptor* descriptor = DescriptorOf(factory, resource);
        QV_ASSERT(descriptor->m_ReferenceCount > 0);
        if (--descriptor->m_ReferenceCount > 0)
            return;

        // Copied out first, because the descriptor is handed to the destroy callback and the hash
        // is needed for the erasing that follows.
        uint64_t hash = descriptor->m_NameHash;
        DestroyResource(factory, descriptor);
        // The pointer serves as a key here and is not followed, so it does not matter that the
        // object is already destroyed. Both tables are cleared together; an entry left in one
        // would lead DescriptorOf to a descriptor that no longer exists.
        factory->m_ResourceToHash.Erase((uintptr_t)resource);
        factory->m_Resources.Erase(hash);
        if (factory->m_ResourceHashToFilename)
        {
            char** filename = factory->m_ResourceHashToFilename->Get(hash);
            if (filename)
            {
                // The string is freed before its entry is erased, as the entry holds the one
                // pointer to it.
                free(*filename);
                factory->m_ResourceHashToFilename->Erase(hash);
            }
        }
    }

    // Look-ups ----------------------------------------------------------------------------------

    Result GetPath(HFactory factory, const void* resource, uint64_t* hash)
    {
        uint64_t* found = factory->m_ResourceToHash.Get((uintptr_t)resource);
        if (found == 0)
        {
            *hash = 0;
            return RESULT_RESOURCE_NOT_FOUND;
        }
        *hash = *found;
        return RESULT_OK;
    }

    // On RESULT_NOT_LOADED the output is left as it was, so the caller must check the result
    // before using the type.
    Result GetType(HFactory factory, void* resource, HResourceType* type)
    {
        uint64_t* hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        if (hash == 0)
            return RESULT_NOT_LOADED;
        ResourceDescriptor* descriptor = factory->m_Resources.Get(*hash);
        QV_ASSERT(descriptor && descriptor->m_ReferenceCount > 0);
        *type = descriptor->m_ResourceType;
        return RESULT_OK;
    }

    // Reports on a loaded resource and loads nothing. The descriptor is a copy that adds no
    // reference, so its count and pointer may be out of date after the next Get or Release.
    Result GetDescriptor(HFactory factory, const char* path, ResourceDescriptor* descriptor)
    {
        char canonical_path[MAX_PATH_LENGTH + 1];
        uint64_t hash;
        if (!GetCanonicalPath(path, canonical_path, sizeof(canonical_path)))
            return RESULT_NOT_LOADED;
        // Must match the hash that CanonicalPathOf computes, over the canonical text without its
        // terminator, or resources loaded through Get would not be found.
        hash = qvHashBuffer64(canonical_path, (uint32_t)strlen(canonical_path));
        ResourceDescriptor* found = factory->m_Resources.Get(hash);
        if (found == 0)
            return RESULT_NOT_LOADED;
        *descriptor = *found;
        return RESULT_OK;
    }

    Result GetDescriptorWithExt(HFactory factory, uint64_t hashed_name, const uint64_t* exts, uint32_t ext_count,
                                ResourceDescriptor* descriptor)
    {
        ResourceDescriptor* found = factory->m_Resources.Get(hashed_name);
        if (found == 0)
            return RESULT_NOT_LOADED;
        // A count of zero accepts a resource of any type. Otherwise one matching extension hash is
        // enough, and a loaded resource of another type is told apart from one that is not loaded.
        if (ext_count > 0)
        {
            bool match = false;
            for (uint32_t i = 0; i < ext_count && !match; ++i)
                match = found->m_ResourceType->m_ExtensionHash == exts[i];
            if (!match)
                return RESULT_INVALID_FILE_EXTENSION;
        }
        *descriptor = *found;
        return RESULT_OK;
    }

    // Returns the entry in the table itself, or null, so changes made through it take effect. It
    // adds no reference and must not be kept beyond the resource's last Release.
    ResourceDescriptor* FindDescriptorByHash(HFactory factory, uint64_t path_hash)
    {
        return factory->m_Resources.Get(path_hash);
    }

    // Returns 0 for a pointer the factory does not know, so it also serves as a test for "still
    // loaded"; an entry in the table has a count of at least 1.
    uint32_t GetRefCount(HFactory factory, void* resource)
    {
        uint64_t* hash = factory->m_ResourceToHash.Get((uintptr_t)resource);
        if (hash == 0)
            return 0;
        ResourceDescriptor* descriptor = factory->m_Resources.Get(*hash);
        return descriptor ? descriptor->m_ReferenceCount : 0;
    }

    uint32_t GetRefCount(HFactory factory, uint64_t path_hash)
    {
        ResourceDescriptor* descriptor = factory->m_Resources.Get(path_hash);
        return descriptor ? descriptor->m_ReferenceCount : 0;
    }

    // Carries the caller's callback and its context through the table's own iteration, along with
    // its wish to stop.
    struct IterateContext
    {
        FResourceIterator m_Callback;
        void*             m_Context;
        bool              m_Continue;
    };

    static void IterateOne(IterateContext* ctx, const uint64_t* key, ResourceDescriptor* descriptor)
    {
        // The table's walk has no early end, so after the callback has returned false the
        // remaining entries are passed over here.
        if (!ctx->m_Continue)
            return;
        IteratorResource info;
        info.m_Id = *key;
        info.m_SizeOnDisc = descriptor->m_ResourceSizeOnDisc;
        // A type that did not set its size in memory leaves it at 0, and the size on disc is
        // reported in its place: 0 and 500 give 500, while 2000 and 500 give 2000.
        info.m_Size = descriptor->m_ResourceSize ? descriptor->m_ResourceSize : descriptor->m_ResourceSizeOnDisc;
        info.m_RefCount = descriptor->m_ReferenceCount;
        ctx->m_Continue = ctx->m_Callback(info, ctx->m_Context);
    }

    // The callback runs under the mutex and in the middle of a walk over the table, so it should
    // read the info it is given and leave loading and releasing for afterwards.
    void IterateResources(HFactory factory, FResourceIterator callback, void* context)
    {
        QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
        IterateContext ctx = {callback, context, true};
        factory->m_Resources.Iterate(IterateOne, &ctx);
    }
}
