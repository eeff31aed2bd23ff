/*
 * Rebuilds loaded resources in place, along two routes that both end in the type's recreate
 * callback and then the reload callbacks. The first starts from a path: ReloadResource, or a
 * message that UpdateFactory dispatches, reaches DoReloadResource, which loads the bytes again
 * from the built-in archive or the mount. The second starts from a path hash: Set and SetResource
 * hand Recreate content the caller already has. Both routes hold the factory mutex from the
 * descriptor lookup through the last reload callback, because they share the resource table and
 * the path route also uses the factory's load buffer.
 */
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "resource/proto/resource_qdf.h"
#include "resource_private.h"

// Hot reload and in-place replacement: a loaded resource is rebuilt by its type's recreate
// callback, its users keep the same object, and the reload callbacks hear of it. The old content
// is destroyed only after the new one exists and every callback has run.

namespace qvResource
{
    static const char RESOURCE_SOCKET_NAME[] = "@resource";

    // Runs under the factory mutex, held by both callers, so a slow callback holds up other
    // threads that need the factory. The name is null when the replacement came by hash, so a
    // callback that must handle both routes identifies the resource by m_NameHash.
    static void NotifyReloaded(HFactory factory, ResourceDescriptor* descriptor, const char* name)
    {
        if (factory->m_ResourceReloadedCallbacks == 0)
            return;
        qvArray<ResourceReloadedCallbackPair>& callbacks = *factory->m_ResourceReloadedCallbacks;
        // The size is read again on each pass and the entry is reached by index, so a callback
        // registered during the walk is called too, even if the array had to grow.
        for (uint32_t i = 0; i < callbacks.Size(); ++i)
        {
            ResourceReloadedParams params;
            params.m_UserData = callbacks[i].m_UserData;
            params.m_Resource = descriptor;
            params.m_Name = name;
            params.m_NameHash = descriptor->m_NameHash;
            callbacks[i].m_Callback(&params);
        }
    }

    // One path, under the mutex.
    static Result DoReloadResource(HFactory factory, const char* path, ResourceDescriptor** out_descriptor)
    {
        // The extra byte is for the terminator: GetCanonicalPath accepts results of up to
        // MAX_PATH_LENGTH characters. A longer path counts as not found, and in that case
        // *out_descriptor is left untouched.
        char canonical_path[MAX_PATH_LENGTH + 1];
        if (!GetCanonicalPath(path, canonical_path, sizeof(canonical_path)))
            return RESULT_RESOURCE_NOT_FOUND;
        // The hash covers the canonical form without its terminator. This must match how the keys
        // of m_Resources are made, or a loaded resource would not be found.
        uint64_t hash = qvHashBuffer64(canonical_path, (uint32_t)strlen(canonical_path));
        ResourceDescriptor* descriptor = factory->m_Resources.Get(hash);
        // Written before the checks below, so the caller gets null for an unloaded resource, but a
        // valid descriptor even when the reload itself then fails.
        if (out_descriptor)
            *out_descriptor = descriptor;
        if (descriptor == 0)
            return RESULT_RESOURCE_NOT_FOUND;
        ResourceType* type = descriptor->m_ResourceType;
        // Tested before anything is loaded, so a type without a recreate callback costs no file or
        // network access.
        if (type->m_RecreateFunction == 0)
            return RESULT_NOT_SUPPORTED;

        // The load buffer is shared by all loads of the factory and must start out empty;
        // otherwise the new bytes would mix with those of an earlier load.
        ResetResourceBuffer(factory);
        uint32_t size = 0;
        // A reload wants the server's bytes: a verified cache entry is asked about again.
        if (factory->m_HttpCache)
            qvHttpCache::SetConsistencyPolicy(factory->m_HttpCache, qvHttpCache::CONSISTENCY_POLICY_VERIFY);
        Result result = LoadResource(factory, canonical_path, path, &size, &factory->m_Buffer);
        // The policy goes back before the result is examined, so a failed load cannot leave later
        // ordinary loads asking the server about entries already verified.
        if (factory->m_HttpCache)
            qvHttpCache::SetConsistencyPolicy(factory->m_HttpCache, qvHttpCache::CONSISTENCY_POLICY_TRUST_VERIFIED);
        // A failed load leaves the resource as it was: neither the descriptor nor the object has
        // been touched yet.
        if (result != RESULT_OK)
            return result;

        // Cleared so that a non-null value after the callback can only mean that this recreate put
        // the replaced object there. A stale pointer would be destroyed further down.
        descriptor->m_PrevResource = 0;
        ResourceRecreateParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_NameHash = hash;
        params.m_Filename = path;
        params.m_Buffer = factory->m_Buffer.Begin();
        params.m_BufferSize = size;
        params.m_Message = 0;
        params.m_Resource = descriptor;
        result = type->m_RecreateFunction(&params);
        // Done on success and failure alike, and before the reload callbacks run, so they do not
        // find the old bytes in the buffer. The pointer in params.m_Buffer must not be used past
        // this point.
        ResetResourceBuffer(factory);
        if (result != RESULT_OK)
            return result;

        descriptor->m_ResourceSizeOnDisc = size;
        NotifyReloaded(factory, descriptor, path);

        // Null means the callback updated the object in place, so nothing is left to destroy.
        if (descriptor->m_PrevResource)
        {
            // The destroy callback works on a descriptor, so it gets a copy that carries the old
            // object. Passing the live descriptor would destroy the new content that users now
            // hold.
            ResourceDescriptor previous = *descriptor;
            previous.m_Resource = descriptor->m_PrevResource;
            DestroyResource(factory, &previous);
            descriptor->m_PrevResource = 0;
        }
        return RESULT_OK;
    }

    // Both callers still hold the factory mutex here, so the descriptor looked up for the
    // unsupported case is the one the reload has just seen.
    static void LogReloadOutcome(HFactory factory, const char* path, Result result)
    {
        switch (result)
        {
            case RESULT_OK:
                qvLogInfo("%s was successfully reloaded.", path);
                break;
            case RESULT_NOT_SUPPORTED:
            {
                ResourceDescriptor descriptor;
                const char* extension = "";
                if (GetDescriptor(factory, path, &descriptor) == RESULT_OK)
                    extension = descriptor.m_ResourceType->m_Extension;
                qvLogWarning("Reloading of resource type %s not supported.", extension);
                break;
            }
            case RESULT_FORMAT_ERROR:
            case RESULT_CONSTANT_ERROR:
                qvLogError("%s has invalid format and could not be reloaded.", path);
                break;
            case RESULT_OUT_OF_MEMORY:
                qvLogError("Not enough memory to reload %s.", path);
                break;
            case RESULT_RESOURCE_NOT_FOUND:
                qvLogError("%s could not be reloaded since it was never loaded before.", path);
                break;
            default:
                qvLogWarning("%s could not be reloaded, unknown error: %d.", path, (int)result);
                break;
        }
    }

    Result ReloadResource(HFactory factory, const char* path, ResourceDescriptor** descriptor)
    {
        QV_ASSERT(factory && path);
        QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
        Result result = DoReloadResource(factory, path, descriptor);
        LogReloadOutcome(factory, path, result);
        return result;
    }

    // The payload is a reload record in offset form: every pointer is a distance from the
    // payload's start. Each distance is checked against the payload before it is followed.
    void DispatchReloadMessage(qvMessage::Message* message, void* user_ptr)
    {
        HFactory factory = (HFactory)user_ptr;
        // A message without a descriptor has no known layout, so it is refused before its payload
        // is read.
        if (message->m_Descriptor == 0)
        {
            qvLogError("Only system messages can be sent to the '%s' socket.\n", RESOURCE_SOCKET_NAME);
            return;
        }
        const qvQDF::Descriptor* descriptor = (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor;
        // Types are compared by descriptor address, not by name: only the Reload record's own
        // descriptor is accepted.
        if (descriptor != qvResourceQDF::Reload::m_QDFDescriptor)
        {
            qvLogError("Unknown message '%s' sent to socket '%s'.\n", descriptor->m_Name, RESOURCE_SOCKET_NAME);
            return;
        }

        const uint8_t* base = message->m_Data;
        uint64_t size = message->m_DataSize;
        // The record's fields are read straight from the payload, so it must be at least one whole
        // record long first.
        if (size < sizeof(qvResourceQDF::Reload))
        {
            qvLogError("Malformed reload message (%u bytes)", message->m_DataSize);
            return;
        }
        const qvResourceQDF::Reload* reload = (const qvResourceQDF::Reload*)base;
        uint32_t array_offset = (uint32_t)(uintptr_t)reload->m_Resources.m_Data;
        uint64_t count = reload->m_Resources.m_Count;
        if (count > 0 && (uint64_t)array_offset + count * sizeof(const char*) > size)
        {
            qvLogError("Malformed reload message: %u paths do not fit in %u bytes", (uint32_t)count,
                       message->m_DataSize);
            return;
        }
        for (uint64_t i = 0; i < count; ++i)
        {
            uint64_t string_offset;
            // Copied bytewise because the sender's array offset may leave the entry unaligned for
            // a direct 64-bit read.
            memcpy(&string_offset, base + array_offset + i * sizeof(const char*), sizeof(string_offset));
            // A distance inside the record itself stands for a null string.
            bool inside = string_offset >= sizeof(qvResourceQDF::Reload) && string_offset < size;
            const char* path = inside ? (const char*)base + string_offset : 0;
            // The terminator must lie within the payload. In a 40-byte payload a path at offset 36
            // has four bytes left, and one of them must be zero. A bad entry is logged and
            // skipped, and the paths after it are still reloaded.
            if (path == 0 || memchr(path, 0, (size_t)(size - string_offset)) == 0)
            {
                qvLogError("Malformed reload message: path %u lies outside the message", (uint32_t)i);
                continue;
            }
            // Locked for each path rather than around the loop, so other threads can use the
            // factory between two reloads.
            QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
            Result result = DoReloadResource(factory, path, 0);
            LogReloadOutcome(factory, path, result);
        }
    }

    // Aging comes before dispatch: a reload triggered by this call's messages then counts as a use
    // for the next call, and its spare buffer survives until then. Returns the result of Dispatch.
    uint32_t UpdateFactory(HFactory factory)
    {
        AgeSpareResourceBuffer(factory);
        return qvMessage::Dispatch(factory->m_Socket, DispatchReloadMessage, factory);
    }

    // Exactly one of buffer and message is set by the two callers, and the recreate callback has
    // to tell them apart by which is null. The file name is null as well, since only the hash is
    // known.
    static Result Recreate(HFactory factory, uint64_t path_hash, const void* buffer, uint32_t buffer_size, void* message)
    {
        QV_MUTEX_SCOPED_LOCK(factory->m_Mutex);
        ResourceDescriptor* descriptor = factory->m_Resources.Get(path_hash);
        if (descriptor == 0)
            return RESULT_RESOURCE_NOT_FOUND;
        ResourceType* type = descriptor->m_ResourceType;
        if (type->m_RecreateFunction == 0)
            return RESULT_NOT_SUPPORTED;

        ResourceRecreateParams params;
        params.m_Factory = factory;
        params.m_Context = type->m_Context;
        params.m_NameHash = path_hash;
        params.m_Filename = 0;
        params.m_Buffer = buffer;
        params.m_BufferSize = buffer_size;
        params.m_Message = message;
        params.m_Resource = descriptor;
        Result result = type->m_RecreateFunction(&params);
        if (result != RESULT_OK)
            return result;
        NotifyReloaded(factory, descriptor, 0);
        return RESULT_OK;
    }

    // Replaces the content with raw bytes in the type's file format. The buffer is passed to the
    // recreate callback as it is, so it must stay valid until this returns.
    Result Set(HFactory factory, uint64_t path_hash, const void* buffer, uint32_t buffer_size)
    {
        QV_PROFILE_SCOPE("Resource", "Set");
        QV_ASSERT(buffer && buffer_size > 0);
        return Recreate(factory, path_hash, buffer, buffer_size, 0);
    }

    // Same as Set, but for content that is already a message: the recreate callback sees a null
    // buffer of size 0 and reads m_Message.
    Result SetResource(HFactory factory, uint64_t path_hash, void* message)
    {
        QV_PROFILE_SCOPE("Resource", "SetResource");
        QV_ASSERT(message);
        return Recreate(factory, path_hash, 0, 0, message);
    }

    // Without FACTORY_FLAG_RELOAD there is no array, and the call silently does nothing. The same
    // pair can be added twice and is then called twice.
    void RegisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data)
    {
        qvArray<ResourceReloadedCallbackPair>* callbacks = factory->m_ResourceReloadedCallbacks;
        if (callbacks == 0)
            return;
        // Room is made before the push; a full array of 256 entries grows to 384.
        if (callbacks->Full())
            callbacks->OffsetCapacity(RELOAD_CALLBACK_GROWTH);
        ResourceReloadedCallbackPair pair = {callback, user_data};
        callbacks->Push(pair);
    }

    void UnregisterResourceReloadedCallback(HFactory factory, FResourceReloadedCallback callback, void* user_data)
    {
        qvArray<ResourceReloadedCallbackPair>* callbacks = factory->m_ResourceReloadedCallbacks;
        if (callbacks == 0)
            return;
        uint32_t i = 0;
        // EraseSwap fills the hole with the last entry, so the index stays put to test that one
        // too. Removing A from [A, B, A, C] gives [C, B, A], then [C, B]: every duplicate goes,
        // and the call order may change.
        while (i < callbacks->Size())
        {
            ResourceReloadedCallbackPair& pair = (*callbacks)[i];
            if (pair.m_Callback == callback && pair.m_UserData == user_data)
                callbacks->EraseSwap(i);
            else
                ++i;
        }
    }
}
