#include <new>
#include <stdlib.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>

#include "../resource_private.h"
#include "block_allocator.h"
#include "load_queue.h"
#include "preloader_private.h"

// The preloader keeps a tree of requests: the root, the extra paths as its children, and below
// every request the resources its preload callback hinted. Bytes are loaded leaves-last from the
// top (a request's children are only known once its own preload has run) and resources are
// created bottom-up: a request is created when it has its bytes and none of its children is
// pending any more, so its create callback's Get calls find them loaded. A request waiting for
// its children keeps a copy of its bytes in the block allocator and gives its load-queue slot
// back, so a wide tree never holds more than the queue's 16 buffers.
//
// The tree, the free list, the post-create queue and the factory calls belong to the main
// thread. Preload callbacks run on the load-queue thread and may only append hints; the hint list
// and the interned path texts they need are guarded by a spin lock, held for a few stores at a
// time.

namespace qvResource
{
    static const uint32_t PATH_TABLE_SIZE = 509;
    static const uint32_t PATH_CAPACITY = 1536;
    static const uint32_t PATH_TEXT_SIZE = 61440;
    static const uint32_t IN_PROGRESS_TABLE_SIZE = 341;
    static const uint32_t IN_PROGRESS_CAPACITY = MAX_PRELOADER_REQUESTS;
    static const uint32_t HINT_GROWTH = 32;
    static const uint32_t POST_CREATE_GROWTH = 128;
    // An UpdatePreloader budget below this runs in short-budget mode: it yields instead of sleeping
    // and gives up after a few idle rounds.
    static const uint32_t SHORT_BUDGET = 1000;
    static const uint32_t MAX_IDLE_ROUNDS = 3;
    static const uint32_t DELETE_ROUND_LIMIT = 1000000;
    static const uint64_t DEFAULT_DELETE_WAIT_LIMIT = 10 * 1000000ull;

    struct PathDescriptor
    {
        // The path as given and its canonical form, both interned in the preloader.
        const char*   m_InternalName;
        const char*   m_CanonicalPath;
        // Null when the extension is missing or unknown.
        HResourceType m_ResourceType;
        uint64_t      m_NameHash;
        uint64_t      m_CanonicalPathHash;
    };

    struct PreloadRequest
    {
        PathDescriptor m_PathDescriptor;
        // Request indices, -1 for none. Children form a list through m_NextSibling.
        int16_t        m_Parent;
        int16_t        m_FirstChild;
        int16_t        m_NextSibling;
        // Children whose m_LoadResult is still RESULT_PENDING.
        int16_t        m_PendingChildCount;
        // The load in flight, or null.
        LoadRequest*   m_LoadRequest;
        // A copy of the loaded bytes in the block allocator while the children load, or null.
        void*          m_Buffer;
        uint32_t       m_BufferSize;
        void*          m_PreloadData;
        // RESULT_PENDING until the request is finished.
        Result         m_LoadResult;
        // The object once made or found; the request holds one reference to it.
        void*          m_Resource;
    };

    struct PendingHint
    {
        PathDescriptor m_PathDescriptor;
        int16_t        m_Parent;
    };

    struct PostCreateItem
    {
        // m_Resource is pointed at m_Descriptor right before each call: the queue may have moved.
        ResourcePostCreateParams m_Params;
        ResourceDescriptor       m_Descriptor;
        // The object lost its place in the factory (another path loaded it meanwhile): destroy it
        // once its post-create has run.
        uint8_t                  m_Destroy;
    };

    struct Preloader
    {
        Preloader(void* path_storage, void* in_progress_storage)
        : m_InProgress(in_progress_storage, IN_PROGRESS_TABLE_SIZE, IN_PROGRESS_CAPACITY)
        , m_PathLookup(path_storage, PATH_TABLE_SIZE, PATH_CAPACITY)
        {
        }

        // Main thread only ---------------------------------------------------------------------
        PreloadRequest                  m_Request[MAX_PRELOADER_REQUESTS];
        // Free request indices, used as a stack.
        uint16_t                        m_Freelist[MAX_PRELOADER_REQUESTS];
        uint32_t                        m_FreelistSize;
        // Canonical-path hash to the request whose bytes are loading or that waits for its
        // children: a second request for the same path waits and then finds it in the factory.
        qvHashTable<uint64_t, uint32_t> m_InProgress;
        HFactory                        m_Factory;
        HLoadQueue                      m_LoadQueue;
        HBlockAllocator                 m_BlockAllocator;
        qvArray<PostCreateItem>         m_PostCreateCallbacks;
        uint32_t                        m_PostCreateCallbackIndex;
        // Objects kept referenced until the preloader is deleted: the extra paths' and the root's.
        qvArray<void*>                  m_PersistedResources;
        // Requests with a lower index keep their object in m_PersistedResources when freed.
        int16_t                         m_PersistResourceCount;
        uint64_t                        m_DeleteWaitLimit;
        // Requests whose bytes the load queue holds (loading, or loaded and not yet collected),
        // and the loads collected so far (wraps).
        uint32_t                        m_LoadsInFlight;
        uint32_t                        m_LoadsCollected;
        // The load queue refused a request; cleared when a load completes.
        uint8_t                         m_LoadQueueFull;
        // The completion callback has been called.
        uint8_t                         m_CreateComplete;

        // Shared with the load-queue thread, under m_SpinLock ----------------------------------
        int32_t                         m_SpinLock;
        qvArray<PendingHint>            m_Hints;
        // Hash of a text to its offset in m_PathText.
        qvHashTable<uint64_t, uint32_t> m_PathLookup;
        uint32_t                        m_PathTextSize;
        char                            m_PathText[PATH_TEXT_SIZE];
    };

    // Spin lock --------------------------------------------------------------------------------

    static void SpinLock(int32_t* lock)
    {
        for (uint32_t tries = 1;; ++tries)
        {
            int32_t expected = 0;
            if (__atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return;
            // A holder that lost its processor only gets it back if the waiter lets go of its own.
            if (tries % 64 == 0)
                qvTime::Sleep(0);
            else
                __builtin_ia32_pause();
        }
    }

    static void SpinUnlock(int32_t* lock)
    {
        __atomic_exchange_n(lock, 0, __ATOMIC_RELEASE);
    }

    // Paths ------------------------------------------------------------------------------------

    // Under the spin lock. Null when the table or the text area is full.
    static const char* InternPath(HPreloader preloader, uint64_t hash, const char* text, uint32_t length)
    {
        uint32_t* offset = preloader->m_PathLookup.Get(hash);
        if (offset)
            return preloader->m_PathText + *offset;
        if (preloader->m_PathLookup.Full() || preloader->m_PathTextSize + length + 1 > PATH_TEXT_SIZE)
            return 0;
        uint32_t at = preloader->m_PathTextSize;
        memcpy(preloader->m_PathText + at, text, length + 1);
        preloader->m_PathTextSize += length + 1;
        preloader->m_PathLookup.Put(hash, at);
        return preloader->m_PathText + at;
    }

    // Runs on both threads (hints come from preload callbacks).
    static Result MakePathDescriptor(HPreloader preloader, const char* path, PathDescriptor* out)
    {
        memset(out, 0, sizeof(*out));
        if (path == 0)
            return RESULT_INVALID_DATA;
        if (!CheckPath(path))
            return RESULT_RESOURCE_NOT_FOUND;
        size_t length = strlen(path);
        if (length > MAX_PATH_LENGTH)
        {
            qvLogError("Resource path is to long: (%s)", path);
            return RESULT_INVALID_DATA;
        }

        out->m_NameHash = qvHashBuffer64(path, (uint32_t)length);
        const char* extension = strrchr(path, '.');
        if (extension == 0)
        {
            qvLogWarning("Unknown resource type: '%s'. Missing file extension.", path);
        }
        else
        {
            out->m_ResourceType = FindResourceType(preloader->m_Factory, extension + 1);
            if (out->m_ResourceType == 0)
                qvLogError("Unknown resource type: '%s'. Unknown resource type: %s", path, extension);
        }

        // An absolute path of at most MAX_PATH_LENGTH characters never grows when canonicalised.
        char canonical[MAX_PATH_LENGTH + 1];
        GetCanonicalPath(path, canonical, sizeof(canonical));
        uint32_t canonical_length = (uint32_t)strlen(canonical);
        out->m_CanonicalPathHash = qvHashBuffer64(canonical, canonical_length);

        SpinLock(&preloader->m_SpinLock);
        out->m_InternalName = InternPath(preloader, out->m_NameHash, path, (uint32_t)length);
        if (out->m_InternalName)
            out->m_CanonicalPath = InternPath(preloader, out->m_CanonicalPathHash, canonical, canonical_length);
        SpinUnlock(&preloader->m_SpinLock);
        if (out->m_InternalName == 0 || out->m_CanonicalPath == 0)
            return RESULT_OUT_OF_MEMORY;
        return RESULT_OK;
    }

    // Requests ---------------------------------------------------------------------------------

    static void LowerParentPending(HPreloader preloader, PreloadRequest* request)
    {
        if (request->m_Parent < 0)
            return;
        PreloadRequest* parent = &preloader->m_Request[request->m_Parent];
        QV_ASSERT(parent->m_PendingChildCount > 0);
        --parent->m_PendingChildCount;
    }

    static Result AddRequest(HPreloader preloader, const PathDescriptor& descriptor, int16_t parent_index)
    {
        PreloadRequest* parent = &preloader->m_Request[parent_index];
        for (int16_t c = parent->m_FirstChild; c != -1; c = preloader->m_Request[c].m_NextSibling)
        {
            if (preloader->m_Request[c].m_PathDescriptor.m_NameHash == descriptor.m_NameHash)
                return RESULT_ALREADY_REGISTERED;
        }
        if (preloader->m_FreelistSize == 0)
            return RESULT_OUT_OF_MEMORY;

        int16_t index = (int16_t)preloader->m_Freelist[--preloader->m_FreelistSize];
        PreloadRequest* request = &preloader->m_Request[index];
        memset(request, 0, sizeof(*request));
        request->m_PathDescriptor = descriptor;
        request->m_Parent = parent_index;
        request->m_FirstChild = -1;
        request->m_NextSibling = parent->m_FirstChild;
        request->m_LoadResult = RESULT_PENDING;
        parent->m_FirstChild = index;
        ++parent->m_PendingChildCount;

        for (int16_t a = parent_index; a != -1; a = preloader->m_Request[a].m_Parent)
        {
            if (preloader->m_Request[a].m_PathDescriptor.m_CanonicalPathHash == descriptor.m_CanonicalPathHash)
            {
                request->m_LoadResult = RESULT_RESOURCE_LOOP_ERROR;
                --parent->m_PendingChildCount;
                break;
            }
        }
        return RESULT_OK;
    }

    static void PersistResource(HPreloader preloader, void* resource)
    {
        if (preloader->m_PersistedResources.Full())
            preloader->m_PersistedResources.OffsetCapacity(16);
        preloader->m_PersistedResources.Push(resource);
    }

    // Children are finished here, or fresh (never stepped): their own subtrees are gone.
    static void FreeChildren(HPreloader preloader, int16_t index)
    {
        PreloadRequest* request = &preloader->m_Request[index];
        int16_t c = request->m_FirstChild;
        while (c != -1)
        {
            PreloadRequest* child = &preloader->m_Request[c];
            int16_t next = child->m_NextSibling;
            QV_ASSERT(child->m_FirstChild == -1 && child->m_LoadRequest == 0 && child->m_Buffer == 0);
            if (child->m_Resource)
            {
                if (c < preloader->m_PersistResourceCount)
                    PersistResource(preloader, child->m_Resource);
                else
                    Release(preloader->m_Factory, child->m_Resource);
                child->m_Resource = 0;
            }
            if (child->m_LoadResult == RESULT_PENDING)
                --request->m_PendingChildCount;
            preloader->m_Freelist[preloader->m_FreelistSize++] = (uint16_t)c;
            c = next;
        }
        request->m_FirstChild = -1;
    }

    static void RemoveInProgress(HPreloader preloader, const PreloadRequest* request)
    {
        uint64_t hash = request->m_PathDescriptor.m_CanonicalPathHash;
        uint32_t* holder = preloader->m_InProgress.Get(hash);
        // Only the request that loads a path takes it out: another one may be waiting for it.
        if (holder && *holder == (uint32_t)(request - preloader->m_Request))
            preloader->m_InProgress.Erase(hash);
    }

    // A created object that the factory cannot take: destroyed now, or after its post-create.
    static void DiscardResource(HPreloader preloader, ResourceDescriptor* descriptor)
    {
        HResourceType type = descriptor->m_ResourceType;
        if (type->m_PostCreateFunction)
        {
            qvArray<PostCreateItem>& items = preloader->m_PostCreateCallbacks;
            for (uint32_t i = preloader->m_PostCreateCallbackIndex; i < items.Size(); ++i)
            {
                if (items[i].m_Descriptor.m_Resource == descriptor->m_Resource)
                {
                    items[i].m_Destroy = 1;
                    return;
                }
            }
        }
        DestroyResource(preloader->m_Factory, descriptor);
    }

    // Puts the request and the ones whose preloads named it on the factory's load stack, as Get
    // would have them, so that a dependency its create callback fails to get says who named it.
    // The extra paths were named by the caller, not by the root. Returns the number pushed.
    static uint32_t PushRequestChain(HPreloader preloader, int16_t index)
    {
        int16_t chain[MAX_PRELOADER_REQUESTS];
        uint32_t count = 0;
        for (int16_t at = index; at != -1; at = preloader->m_Request[at].m_Parent)
        {
            chain[count++] = at;
            if (at < preloader->m_PersistResourceCount)
                break;
        }
        for (uint32_t i = count; i > 0; --i)
            PushLoadingPath(preloader->m_Factory, preloader->m_Request[chain[i - 1]].m_PathDescriptor.m_InternalName);
        return count;
    }

    // The request's result must be pending and none of its children pending.
    static void CreateRequestResource(HPreloader preloader, int16_t index, const void* buffer, uint32_t size)
    {
        PreloadRequest* request = &preloader->m_Request[index];
        QV_ASSERT(request->m_LoadResult == RESULT_PENDING && request->m_PendingChildCount == 0);
        const PathDescriptor& path = request->m_PathDescriptor;
        HResourceType type = path.m_ResourceType;

        ResourceDescriptor descriptor;
        memset(&descriptor, 0, sizeof(descriptor));
        descriptor.m_NameHash = path.m_CanonicalPathHash;
        descriptor.m_ResourceSizeOnDisc = size;
        descriptor.m_ResourceType = type;
        descriptor.m_ReferenceCount = 1;

        ResourceCreateParams params;
        params.m_Factory = preloader->m_Factory;
        params.m_Context = type->m_Context;
        params.m_Filename = path.m_InternalName;
        params.m_Buffer = buffer;
        params.m_BufferSize = size;
        params.m_PreloadData = request->m_PreloadData;
        params.m_Resource = &descriptor;
        Result result;
        {
            QV_PROFILE_DYN_SCOPE("ResourceCreate", type->m_Extension, (uint32_t)type->m_ExtensionHash);
            QV_MUTEX_SCOPED_LOCK(GetLoadMutex(preloader->m_Factory));
            uint32_t pushed = PushRequestChain(preloader, index);
            result = type->m_CreateFunction(&params);
            if (result != RESULT_OK)
                LogCreateFailure(preloader->m_Factory, path.m_CanonicalPath, result);
            for (uint32_t i = 0; i < pushed; ++i)
                PopLoadingPath(preloader->m_Factory);
        }
        request->m_LoadResult = result;
        if (request->m_Buffer)
        {
            Free(preloader->m_BlockAllocator, request->m_Buffer, request->m_BufferSize);
            request->m_Buffer = 0;
            request->m_BufferSize = 0;
        }

        if (result == RESULT_OK && type->m_PostCreateFunction)
        {
            qvArray<PostCreateItem>& items = preloader->m_PostCreateCallbacks;
            if (items.Full())
                items.OffsetCapacity(POST_CREATE_GROWTH);
            PostCreateItem item;
            memset(&item, 0, sizeof(item));
            item.m_Params.m_Factory = preloader->m_Factory;
            item.m_Params.m_Context = type->m_Context;
            item.m_Params.m_PreloadData = request->m_PreloadData;
            item.m_Descriptor = descriptor;
            items.Push(item);
        }
        request->m_PreloadData = 0;
        LowerParentPending(preloader, request);
        FreeChildren(preloader, index);
        if (result != RESULT_OK)
            return;

        ResourceDescriptor* loaded = FindDescriptorByHash(preloader->m_Factory, path.m_CanonicalPathHash);
        if (loaded)
        {
            // Another path loaded it meanwhile (a Get from a create callback, another preloader).
            ++loaded->m_ReferenceCount;
            request->m_Resource = loaded->m_Resource;
            DiscardResource(preloader, &descriptor);
            return;
        }
        result = InsertResource(preloader->m_Factory, path.m_CanonicalPath, path.m_CanonicalPathHash, &descriptor);
        if (result != RESULT_OK)
        {
            request->m_LoadResult = result;
            DiscardResource(preloader, &descriptor);
            return;
        }
        request->m_Resource = descriptor.m_Resource;
    }

    // Creates the ancestors from index upwards for as long as each has its bytes and no pending
    // child. True when anything was created.
    static bool CompleteParents(HPreloader preloader, int16_t index)
    {
        bool created = false;
        while (index != -1)
        {
            PreloadRequest* request = &preloader->m_Request[index];
            if (request->m_LoadResult != RESULT_PENDING || request->m_PendingChildCount != 0 || request->m_Buffer == 0)
                break;
            CreateRequestResource(preloader, index, request->m_Buffer, request->m_BufferSize);
            RemoveInProgress(preloader, request);
            created = true;
            index = request->m_Parent;
        }
        return created;
    }

    static bool TakeHints(HPreloader preloader)
    {
        qvArray<PendingHint> hints;
        SpinLock(&preloader->m_SpinLock);
        hints.Swap(preloader->m_Hints);
        SpinUnlock(&preloader->m_SpinLock);

        bool added = false;
        for (uint32_t i = 0; i < hints.Size(); ++i)
        {
            if (AddRequest(preloader, hints[i].m_PathDescriptor, hints[i].m_Parent) == RESULT_OK)
                added = true;
        }
        // Hand the storage back, so that the next hints need no allocation.
        hints.SetSize(0);
        SpinLock(&preloader->m_SpinLock);
        if (preloader->m_Hints.Empty() && preloader->m_Hints.Capacity() < hints.Capacity())
            preloader->m_Hints.Swap(hints);
        SpinUnlock(&preloader->m_SpinLock);
        return added;
    }

    static bool UpdateTree(HPreloader preloader, int16_t index);

    // One step of a pending request; true when it made progress.
    static bool UpdateRequest(HPreloader preloader, int16_t index)
    {
        QV_PROFILE_SCOPE("Resource", "DoPreloaderUpdateOneReq");
        PreloadRequest* request = &preloader->m_Request[index];
        const PathDescriptor& path = request->m_PathDescriptor;
        HResourceType type = path.m_ResourceType;

        if (type == 0)
        {
            request->m_LoadResult = RESULT_UNKNOWN_RESOURCE_TYPE;
            // Only a root can have children here (the extra paths).
            FreeChildren(preloader, index);
            LowerParentPending(preloader, request);
            CompleteParents(preloader, request->m_Parent);
            return true;
        }

        if (request->m_LoadRequest)
        {
            void* buffer = 0;
            uint32_t size = 0;
            LoadResult load;
            if (EndLoad(preloader->m_LoadQueue, request->m_LoadRequest, &buffer, &size, &load) != 0)
                return false;
            preloader->m_LoadQueueFull = 0;
            // The request's preload callback may have hinted children.
            TakeHints(preloader);
            Result result = (Result)load.m_LoadResult;
            if (result == RESULT_OK)
                result = (Result)load.m_PreloadResult;
            request->m_PreloadData = load.m_PreloadData;
            if (result != RESULT_OK)
            {
                request->m_LoadResult = result;
                FreeChildren(preloader, index);
                LowerParentPending(preloader, request);
            }

            if (request->m_FirstChild == -1)
            {
                bool created = false;
                if (request->m_LoadResult == RESULT_PENDING)
                {
                    CreateRequestResource(preloader, index, buffer, size);
                    created = true;
                }
                RemoveInProgress(preloader, request);
                FreeLoad(preloader->m_LoadQueue, request->m_LoadRequest);
                request->m_LoadRequest = 0;
                --preloader->m_LoadsInFlight;
                ++preloader->m_LoadsCollected;
                // The parent's completion frees this request and its siblings: the walk must end.
                if (CompleteParents(preloader, request->m_Parent))
                    created = true;
                return created;
            }

            request->m_Buffer = Allocate(preloader->m_BlockAllocator, size);
            memcpy(request->m_Buffer, buffer, size);
            request->m_BufferSize = size;
            FreeLoad(preloader->m_LoadQueue, request->m_LoadRequest);
            request->m_LoadRequest = 0;
            --preloader->m_LoadsInFlight;
            ++preloader->m_LoadsCollected;
            return false;
        }

        if (request->m_Buffer)
            return UpdateTree(preloader, request->m_FirstChild);

        ResourceDescriptor* loaded = FindDescriptorByHash(preloader->m_Factory, path.m_CanonicalPathHash);
        if (loaded)
        {
            ++loaded->m_ReferenceCount;
            request->m_Resource = loaded->m_Resource;
            request->m_LoadResult = RESULT_OK;
            FreeChildren(preloader, index);
            LowerParentPending(preloader, request);
            CompleteParents(preloader, request->m_Parent);
            return true;
        }

        if (preloader->m_LoadQueueFull || preloader->m_InProgress.Get(path.m_CanonicalPathHash))
            return false;
        LoadPreloadInfo info;
        info.m_PreloadFunction = type->m_PreloadFunction;
        info.m_HintInfo.m_Preloader = preloader;
        info.m_HintInfo.m_Parent = index;
        info.m_Context = type->m_Context;
        request->m_LoadRequest = BeginLoad(preloader->m_LoadQueue, path.m_InternalName, path.m_CanonicalPath, &info);
        if (request->m_LoadRequest == 0)
        {
            preloader->m_LoadQueueFull = 1;
            return false;
        }
        ++preloader->m_LoadsInFlight;
        // One entry per request at most, and there are no more requests than entries.
        QV_ASSERT(!preloader->m_InProgress.Full());
        preloader->m_InProgress.Put(path.m_CanonicalPathHash, (uint32_t)index);
        return true;
    }

    // Walks the sibling chain from index; ends at the first step that made progress.
    static bool UpdateTree(HPreloader preloader, int16_t index)
    {
        QV_PROFILE_SCOPE("Resource", "PreloaderUpdateOneItem");
        while (index != -1)
        {
            PreloadRequest* request = &preloader->m_Request[index];
            if (request->m_LoadResult == RESULT_PENDING)
            {
                if (UpdateRequest(preloader, index))
                    return true;
            }
            else if (request->m_LoadResult == RESULT_RESOURCE_LOOP_ERROR)
            {
                // A loop child never loads, so nothing else tells its parent that it may complete.
                int16_t parent = request->m_Parent;
                if (parent != -1 && preloader->m_Request[parent].m_PendingChildCount == 0 &&
                    CompleteParents(preloader, parent))
                    return true;
            }
            index = request->m_NextSibling;
        }
        return false;
    }

    // Wait cycles ------------------------------------------------------------------------------

    // A pending request that neither loads nor holds its bytes, whose path another pending
    // request loads or waits with: it waits for that holder. -1 when the request waits for none.
    static int16_t WaitedHolder(HPreloader preloader, int16_t index)
    {
        const PreloadRequest* request = &preloader->m_Request[index];
        if (request->m_LoadResult != RESULT_PENDING || request->m_LoadRequest || request->m_Buffer ||
            request->m_PathDescriptor.m_ResourceType == 0)
            return -1;
        uint32_t* holder = preloader->m_InProgress.Get(request->m_PathDescriptor.m_CanonicalPathHash);
        if (holder == 0 || *holder == (uint32_t)index || preloader->m_Request[*holder].m_LoadResult != RESULT_PENDING)
            return -1;
        return (int16_t)*holder;
    }

    static void ReverseIndices(int16_t* indices, uint32_t count)
    {
        for (uint32_t i = 0; i < count / 2; ++i)
        {
            int16_t swap = indices[i];
            indices[i] = indices[count - 1 - i];
            indices[count - 1 - i] = swap;
        }
    }

    // Called when no load is in flight and the tree made no progress: every pending request then
    // waits, for its children or for the holder of its path, and since nothing will change, the
    // waits go round. That happens when branches need each other's resources (a needs b, b needs
    // a, both hinted by the root): the ancestor check of AddRequest only sees loops within one
    // branch. The request whose wait closes a cycle fails as that check's would, with the chain
    // logged as Get logs a self reference, and its parent completes without it. True when a
    // cycle was broken.
    static bool BreakWaitCycle(HPreloader preloader)
    {
        // Per request: the request a search reached it from (-2 while unreached), and whether it
        // is an ancestor of the blocked request being looked at.
        int16_t from[MAX_PRELOADER_REQUESTS];
        uint8_t ancestor[MAX_PRELOADER_REQUESTS];
        int16_t queue[MAX_PRELOADER_REQUESTS];
        // The requests in the tree (the free slots hold nothing to read).
        int16_t live[MAX_PRELOADER_REQUESTS];
        uint32_t live_count = 0;
        live[live_count++] = 0;
        for (uint32_t i = 0; i < live_count; ++i)
        {
            for (int16_t c = preloader->m_Request[live[i]].m_FirstChild; c != -1; c = preloader->m_Request[c].m_NextSibling)
                live[live_count++] = c;
        }
        for (uint32_t l = 0; l < live_count; ++l)
        {
            int16_t blocked = live[l];
            int16_t holder = WaitedHolder(preloader, blocked);
            if (holder < 0)
                continue;
            for (uint32_t i = 0; i < live_count; ++i)
            {
                from[live[i]] = -2;
                ancestor[live[i]] = 0;
            }
            for (int16_t a = preloader->m_Request[blocked].m_Parent; a != -1; a = preloader->m_Request[a].m_Parent)
                ancestor[a] = 1;

            // Breadth first along the waits from the holder: a request with its bytes waits for
            // its pending children, a blocked one for its holder. Reaching an ancestor of the
            // blocked request closes the cycle: the ancestors wait for it.
            uint32_t head = 0, tail = 0;
            queue[tail++] = holder;
            from[holder] = -1;
            int16_t reached = -1;
            while (head < tail && reached < 0)
            {
                int16_t at = queue[head++];
                if (ancestor[at])
                {
                    reached = at;
                    break;
                }
                const PreloadRequest* request = &preloader->m_Request[at];
                if (request->m_Buffer)
                {
                    for (int16_t c = request->m_FirstChild; c != -1; c = preloader->m_Request[c].m_NextSibling)
                    {
                        if (preloader->m_Request[c].m_LoadResult == RESULT_PENDING && from[c] == -2)
                        {
                            from[c] = at;
                            queue[tail++] = c;
                        }
                    }
                }
                else
                {
                    int16_t next = WaitedHolder(preloader, at);
                    if (next >= 0 && from[next] == -2)
                    {
                        from[next] = at;
                        queue[tail++] = next;
                    }
                }
            }
            if (reached < 0)
                continue;

            // The chain in the order of the waits: the blocked request, the search's way from its
            // holder to the ancestor, the ancestor's line down to the blocked request again.
            int16_t chain[2 * MAX_PRELOADER_REQUESTS + 2];
            uint32_t count = 0;
            chain[count++] = blocked;
            uint32_t first = count;
            for (int16_t at = reached; at != -1; at = from[at])
                chain[count++] = at;
            ReverseIndices(chain + first, count - first);
            first = count;
            for (int16_t at = preloader->m_Request[blocked].m_Parent; at != reached; at = preloader->m_Request[at].m_Parent)
                chain[count++] = at;
            ReverseIndices(chain + first, count - first);
            chain[count++] = blocked;

            // Consecutive requests of one path are one entry of the chain.
            qvLogError("Self referring resource detected");
            qvLogError("Reference chain:");
            int32_t printed = 0;
            uint64_t previous = 0;
            for (uint32_t i = 0; i < count; ++i)
            {
                const PathDescriptor& path = preloader->m_Request[chain[i]].m_PathDescriptor;
                if (i > 0 && path.m_CanonicalPathHash == previous)
                    continue;
                qvLogError("%d: %s", printed++, path.m_InternalName);
                previous = path.m_CanonicalPathHash;
            }

            PreloadRequest* request = &preloader->m_Request[blocked];
            request->m_LoadResult = RESULT_RESOURCE_LOOP_ERROR;
            LowerParentPending(preloader, request);
            CompleteParents(preloader, request->m_Parent);
            return true;
        }
        return false;
    }

    // Creation and deletion --------------------------------------------------------------------

    HPreloader NewPreloaderFromPaths(HFactory factory, const char* const* paths, uint32_t path_count)
    {
        QV_ASSERT(factory && paths && path_count > 0);
        typedef qvHashTable<uint64_t, uint32_t> Table;
        size_t base = (sizeof(Preloader) + 15) & ~(size_t)15;
        size_t path_storage = (Table::StorageSize(PATH_TABLE_SIZE, PATH_CAPACITY) + 15) & ~(size_t)15;
        size_t in_progress_storage = Table::StorageSize(IN_PROGRESS_TABLE_SIZE, IN_PROGRESS_CAPACITY);
        uint8_t* block = (uint8_t*)malloc(base + path_storage + in_progress_storage);
        Preloader* preloader = new (block) Preloader(block + base, block + base + path_storage);

        preloader->m_FreelistSize = 0;
        for (uint32_t i = MAX_PRELOADER_REQUESTS - 1; i > 0; --i)
            preloader->m_Freelist[preloader->m_FreelistSize++] = (uint16_t)i;
        preloader->m_Factory = factory;
        preloader->m_PostCreateCallbacks.SetCapacity(POST_CREATE_GROWTH);
        preloader->m_PostCreateCallbackIndex = 0;
        preloader->m_PersistedResources.SetCapacity(path_count);
        preloader->m_PersistResourceCount = 1;
        preloader->m_DeleteWaitLimit = DEFAULT_DELETE_WAIT_LIMIT;
        preloader->m_LoadsInFlight = 0;
        preloader->m_LoadsCollected = 0;
        preloader->m_LoadQueueFull = 0;
        preloader->m_CreateComplete = 0;
        preloader->m_SpinLock = 0;
        preloader->m_PathTextSize = 0;
        preloader->m_LoadQueue = NewLoadQueue(factory);
        preloader->m_BlockAllocator = NewBlockAllocator();

        PreloadRequest* root = &preloader->m_Request[0];
        memset(root, 0, sizeof(*root));
        root->m_Parent = -1;
        root->m_FirstChild = -1;
        root->m_NextSibling = -1;
        Result result = MakePathDescriptor(preloader, paths[0], &root->m_PathDescriptor);
        root->m_LoadResult = result == RESULT_OK ? RESULT_PENDING : result;

        // A root that failed already is never stepped, so it could not free children.
        for (uint32_t i = 1; i < path_count && root->m_LoadResult == RESULT_PENDING; ++i)
        {
            PathDescriptor descriptor;
            if (MakePathDescriptor(preloader, paths[i], &descriptor) == RESULT_OK &&
                AddRequest(preloader, descriptor, 0) == RESULT_OK)
                ++preloader->m_PersistResourceCount;
        }
        return preloader;
    }

    HPreloader NewPreloader(HFactory factory, const char* path)
    {
        return NewPreloaderFromPaths(factory, &path, 1);
    }

    void SetPreloaderDeleteWaitLimit(HPreloader preloader, uint64_t microseconds)
    {
        preloader->m_DeleteWaitLimit = microseconds;
    }

    // Gives back everything below a request, whatever state it is in: used only once the load
    // queue has ended, after a delete gave up waiting.
    static void AbandonChildren(HPreloader preloader, int16_t index)
    {
        PreloadRequest* request = &preloader->m_Request[index];
        int16_t c = request->m_FirstChild;
        while (c != -1)
        {
            AbandonChildren(preloader, c);
            PreloadRequest* child = &preloader->m_Request[c];
            int16_t next = child->m_NextSibling;
            if (child->m_Resource)
                Release(preloader->m_Factory, child->m_Resource);
            if (child->m_Buffer)
                Free(preloader->m_BlockAllocator, child->m_Buffer, child->m_BufferSize);
            preloader->m_Freelist[preloader->m_FreelistSize++] = (uint16_t)c;
            c = next;
        }
        request->m_FirstChild = -1;
    }

    static void AbandonWork(HPreloader preloader)
    {
        // The worker may still be in a preload callback that hints into this preloader.
        DeleteLoadQueue(preloader->m_LoadQueue);
        preloader->m_LoadQueue = 0;
        qvArray<PostCreateItem>& items = preloader->m_PostCreateCallbacks;
        for (uint32_t i = preloader->m_PostCreateCallbackIndex; i < items.Size(); ++i)
        {
            if (items[i].m_Destroy)
                DestroyResource(preloader->m_Factory, &items[i].m_Descriptor);
        }
        items.SetSize(0);
        preloader->m_PostCreateCallbackIndex = 0;
        AbandonChildren(preloader, 0);
        PreloadRequest* root = &preloader->m_Request[0];
        if (root->m_Buffer)
            Free(preloader->m_BlockAllocator, root->m_Buffer, root->m_BufferSize);
        root->m_Buffer = 0;
    }

    void DeletePreloader(HPreloader preloader)
    {
        uint64_t start = qvTime::GetTime();
        bool finished = false;
        for (uint32_t round = 0;; ++round)
        {
            uint64_t elapsed = qvTime::GetTime() - start;
            if (round > 0)
            {
                if (elapsed >= preloader->m_DeleteWaitLimit)
                    break;
                qvLogWarning("Waiting for preloader to complete.");
            }
            uint64_t left = elapsed < preloader->m_DeleteWaitLimit ? preloader->m_DeleteWaitLimit - elapsed : 0;
            uint32_t limit = left < DELETE_ROUND_LIMIT ? (uint32_t)left : DELETE_ROUND_LIMIT;
            if (UpdatePreloader(preloader, 0, 0, limit) != RESULT_PENDING)
            {
                finished = true;
                break;
            }
        }
        // A post-create that never stops answering RESULT_PENDING must not hang the caller.
        if (!finished)
        {
            const char* name = preloader->m_Request[0].m_PathDescriptor.m_InternalName;
            qvLogError("Gave up waiting for the preloader of '%s' after %llu ms; releasing what it holds",
                       name ? name : "<invalid path>", (unsigned long long)(preloader->m_DeleteWaitLimit / 1000));
            AbandonWork(preloader);
        }

        PreloadRequest* root = &preloader->m_Request[0];
        if (root->m_Resource)
            PersistResource(preloader, root->m_Resource);
        root->m_Resource = 0;
        for (uint32_t i = 0; i < preloader->m_PersistedResources.Size(); ++i)
        {
            if (preloader->m_PersistedResources[i])
                Release(preloader->m_Factory, preloader->m_PersistedResources[i]);
        }
        QV_ASSERT(preloader->m_FreelistSize == MAX_PRELOADER_REQUESTS - 1);
        if (preloader->m_LoadQueue)
            DeleteLoadQueue(preloader->m_LoadQueue);
        DeleteBlockAllocator(preloader->m_BlockAllocator);
        preloader->~Preloader();
        free(preloader);
    }

    // Hints ------------------------------------------------------------------------------------

    bool PreloadHint(PreloadHintInfo* hint_info, const char* path)
    {
        if (hint_info == 0 || path == 0)
            return false;
        HPreloader preloader = hint_info->m_Preloader;
        PendingHint hint;
        if (MakePathDescriptor(preloader, path, &hint.m_PathDescriptor) != RESULT_OK)
            return false;
        hint.m_Parent = hint_info->m_Parent;
        SpinLock(&preloader->m_SpinLock);
        if (preloader->m_Hints.Full())
            preloader->m_Hints.OffsetCapacity(HINT_GROWTH);
        preloader->m_Hints.Push(hint);
        SpinUnlock(&preloader->m_SpinLock);
        return true;
    }

    // Update -----------------------------------------------------------------------------------

    // Runs the post-create at the queue's position. True when it finished (progress).
    static bool RunPostCreate(HPreloader preloader, Result* root_result)
    {
        qvArray<PostCreateItem>& items = preloader->m_PostCreateCallbacks;
        if (preloader->m_PostCreateCallbackIndex >= items.Size())
            return false;
        PostCreateItem* item = &items[preloader->m_PostCreateCallbackIndex];
        item->m_Params.m_Resource = &item->m_Descriptor;
        HResourceType type = item->m_Descriptor.m_ResourceType;
        Result result = type->m_PostCreateFunction(&item->m_Params);
        if (result == RESULT_PENDING)
            return false;

        ++preloader->m_PostCreateCallbackIndex;
        if (item->m_Destroy)
        {
            DestroyResource(preloader->m_Factory, &item->m_Descriptor);
            item->m_Destroy = 0;
        }
        else
        {
            ResourceDescriptor* loaded = FindDescriptorByHash(preloader->m_Factory, item->m_Descriptor.m_NameHash);
            if (loaded && item->m_Descriptor.m_ResourceSize != 0)
                loaded->m_ResourceSize = item->m_Descriptor.m_ResourceSize;
        }
        if (preloader->m_PostCreateCallbackIndex == items.Size())
        {
            items.SetSize(0);
            preloader->m_PostCreateCallbackIndex = 0;
        }
        if (*root_result == RESULT_OK)
            preloader->m_Request[0].m_LoadResult = result;
        return true;
    }

    Result UpdatePreloader(HPreloader preloader, FPreloaderCompleteCallback complete_callback, void* user_data,
                           uint32_t soft_time_limit)
    {
        QV_PROFILE_SCOPE("Resource", "UpdatePreloader");
        uint64_t start = qvTime::GetTime();
        bool short_budget = soft_time_limit < SHORT_BUDGET;
        uint32_t idle_rounds = 0;
        for (;;)
        {
            // Read before the round: a load that finishes during it ends the wait below at once.
            uint32_t finished = preloader->m_LoadsInFlight ? GetFinishedLoadCount(preloader->m_LoadQueue) : 0;
            uint32_t collected = preloader->m_LoadsCollected;
            Result root_result = preloader->m_Request[0].m_LoadResult;
            bool progress = RunPostCreate(preloader, &root_result);
            if (!progress)
            {
                if (root_result == RESULT_PENDING)
                {
                    progress = UpdateTree(preloader, 0);
                }
                else if (!preloader->m_CreateComplete)
                {
                    preloader->m_CreateComplete = 1;
                    if (root_result == RESULT_OK && complete_callback && !complete_callback(user_data))
                        preloader->m_Request[0].m_LoadResult = RESULT_NOT_LOADED;
                    progress = true;
                }
                else if (preloader->m_PostCreateCallbackIndex >= preloader->m_PostCreateCallbacks.Size())
                {
                    return root_result;
                }
            }

            if (!progress)
                progress = TakeHints(preloader);
            // A collected load whose request waits for its children counts as no progress for the
            // walk, but its children are there to load: no reason to wait.
            if (!progress && preloader->m_LoadsCollected != collected)
                progress = true;
            // Nothing loads and nothing moved: the tree's waits go round (see BreakWaitCycle).
            if (!progress && preloader->m_LoadsInFlight == 0 && preloader->m_Request[0].m_LoadResult == RESULT_PENDING)
                progress = BreakWaitCycle(preloader);
            if (progress)
            {
                idle_rounds = 0;
            }
            else if (short_budget)
            {
                if (++idle_rounds > MAX_IDLE_ROUNDS)
                    return RESULT_PENDING;
            }
            else
            {
                // With loads in flight the idle wait ends when one finishes: a fixed sleep would
                // cost a millisecond for every resource the tree waits for.
                uint64_t elapsed = qvTime::GetTime() - start;
                bool last = elapsed + 1000 > soft_time_limit;
                if (last)
                    short_budget = true;
                if (preloader->m_LoadsInFlight)
                {
                    uint64_t left = elapsed < soft_time_limit ? soft_time_limit - elapsed : 0;
                    WaitForFinishedLoad(preloader->m_LoadQueue, finished, (uint32_t)(left < 1000 ? left : 1000));
                }
                else
                {
                    qvTime::Sleep(last ? 0 : 1000);
                }
            }

            if (qvTime::GetTime() - start > soft_time_limit)
                return RESULT_PENDING;
        }
    }
}
