// The liveupdate functions of the "resource" module: a game hands over resources, manifests and
// zip archives it downloaded itself, and hears the outcome through a Lua callback. Resources and
// archives are verified and stored on the liveupdate thread; their callbacks run on the main
// thread from the liveupdate update of a later frame. A manifest is checked and stored at once.
//
// A pending store keeps what its callback needs in a small heap record: the callback, and for a
// resource registry references to the data and digest strings (the job reads them in place until
// it is done). Every way out of a store that took those references hands them back: a store that
// cannot be queued calls its callback with false at once and frees its record, so that no
// reference and no record is left behind.

#include <stdlib.h>
#include <string.h>

#include <lua.hpp>

#include <qvsdk/qvlib/log.h>
#include <resource/liveupdate.h>
#include <resource/resource_manifest.h>
#include <script/script.h>

#include "scripts/scripts.h"

namespace qvGameSystem
{
    // What resource.get_current_manifest answers; store_resource always stores against the current
    // liveupdate manifest, whatever it is given.
    static const uint32_t CURRENT_MANIFEST = 0x0AC83FCC;

    // One record for each store_resource call that gets past its checks. Resource_StoreResource
    // fills it and FinishResource frees it; its address travels through the job as the context
    // pointer, so it has to stay put until the outcome is delivered.
    struct PendingResource
    {
        qvScript::LuaCallbackInfo*            m_Callback;
        // The state the two references live in.
        lua_State*                            m_L;
        // The registry references pin the two argument strings. Once the Lua function has returned
        // nothing else need hold them, and a collected string would leave m_Digest and m_Resource
        // pointing at freed memory.
        int                                   m_DataRef;
        int                                   m_DigestRef;
        const char*                           m_Digest;
        uint32_t                              m_DigestLength;
        // Kept inside the record because StoreResourceAsync is given its address; a local in
        // Resource_StoreResource would be gone by the time the job reads it.
        qvResourceArchive::LiveUpdateResource m_Resource;
    };

    struct PendingArchive
    {
        qvScript::LuaCallbackInfo* m_Callback;
        // A copy: the job reads it until its callback has run.
        char*                      m_Path;
    };

    // Calls the callback with self and the values the pusher pushes; the stack is as before.
    static void RunCallback(qvScript::LuaCallbackInfo* callback, void (*push)(lua_State* L, void* context), void* context,
                            int count)
    {
        if (callback == 0 || !qvScript::IsCallbackValid(callback))
            return;
        lua_State* L = qvScript::GetCallbackLuaState(callback);
        QV_LUA_STACK_CHECK(L, 0);
        // When setup fails, the callback is not called and TeardownCallback is skipped; teardown
        // belongs to a successful setup.
        if (!qvScript::SetupCallback(callback))
        {
            qvLogError("Failed to setup callback");
            return;
        }
        // The pusher must push exactly count values, since PCall takes them off together with
        // self: two for a resource or archive outcome (1 + 2 = 3 arguments), one for a manifest
        // status (1 + 1 = 2).
        push(L, context);
        qvScript::PCall(L, 1 + count, 0);
        qvScript::TeardownCallback(callback);
    }

    // Resources ---------------------------------------------------------------------------------------

    struct ResourceOutcome
    {
        PendingResource* m_Pending;
        bool             m_Success;
    };

    static void PushResourceOutcome(lua_State* L, void* context)
    {
        ResourceOutcome* outcome = (ResourceOutcome*)context;
        // The explicit length keeps a digest with zero bytes in it whole.
        lua_pushlstring(L, outcome->m_Pending->m_Digest, outcome->m_Pending->m_DigestLength);
        lua_pushboolean(L, outcome->m_Success);
    }

    // Common end of a resource store, reached through OnResourceStored or directly when queueing
    // failed. The order matters: the callback pushes m_Digest, so it runs while the reference
    // still holds that string, and the record is freed last because the steps before it read its
    // fields.
    static void FinishResource(PendingResource* pending, bool success)
    {
        ResourceOutcome outcome = {pending, success};
        RunCallback(pending->m_Callback, PushResourceOutcome, &outcome, 2);
        if (pending->m_Callback)
            qvScript::DestroyCallback(pending->m_Callback);
        // The registry is shared by all coroutines of a Lua state, so references taken through the
        // caller's L can be released through m_L.
        qvScript::Unref(pending->m_L, LUA_REGISTRYINDEX, pending->m_DataRef);
        qvScript::Unref(pending->m_L, LUA_REGISTRYINDEX, pending->m_DigestRef);
        free(pending);
    }

    static void OnResourceStored(bool success, void* context)
    {
        FinishResource((PendingResource*)context, success);
    }

    // Takes the data as argument 2, the digest as 3 and the function as 4; argument 1 is never
    // read.
    static int Resource_StoreResource(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        qvResource::HManifest manifest = qvLiveUpdate::GetCurrentManifest();
        if (manifest == 0)
            return QV_LUA_ERROR("The manifest identifier does not exist");
        size_t data_length = 0;
        const char* data = luaL_checklstring(L, 2, &data_length);
        size_t digest_length = 0;
        const char* digest = luaL_checklstring(L, 3, &digest_length);
        // The luaL checks leave the function by raising a Lua error, so they run before
        // CreateCallback and calloc; an error raised later would skip the cleanup of what those
        // made.
        luaL_checktype(L, 4, LUA_TFUNCTION);
        // Data too short to hold the header is turned away before a callback, reference or record
        // exists, so there is nothing to release here.
        if (data_length < sizeof(qvResourceArchive::LiveUpdateResourceHeader))
        {
            qvLogError("The liveupdate resource could not be verified, header information is missing for resource: %s",
                       digest);
            return 0;
        }

        qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, 4);
        if (callback == 0)
            return QV_LUA_ERROR("Failed to create callback");
        PendingResource* pending = (PendingResource*)calloc(1, sizeof(PendingResource));
        pending->m_Callback = callback;
        // The calling L may be a coroutine that has been collected by the time the store finishes;
        // the main thread lives as long as the Lua state.
        pending->m_L = qvScript::GetMainThread(L);
        // Ref pops the value it stores, so a copy is pushed first; the arguments stay in place and
        // the stack ends up balanced.
        lua_pushvalue(L, 2);
        pending->m_DataRef = qvScript::Ref(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, 3);
        pending->m_DigestRef = qvScript::Ref(L, LUA_REGISTRYINDEX);
        pending->m_Digest = digest;
        pending->m_DigestLength = (uint32_t)digest_length;
        pending->m_Resource = qvResourceArchive::LiveUpdateResource((const uint8_t*)data, (uint32_t)data_length);

        // After RESULT_OK the record belongs to the job, and OnResourceStored frees it. Any other
        // result must mean that OnResourceStored will not be called, as FinishResource below then
        // frees the record itself.
        qvLiveUpdate::Result result = qvLiveUpdate::StoreResourceAsync(
            manifest, digest, (uint32_t)digest_length, &pending->m_Resource, OnResourceStored, pending);
        if (result == qvLiveUpdate::RESULT_OK)
            return 0;
        if (result == qvLiveUpdate::RESULT_INVALID_ARGUMENT)
            qvLogError("Verification of liveupdate resource failed, missing manifest/data for resource: %s", digest);
        else if (result == qvLiveUpdate::RESULT_INVALID_RESOURCE)
            qvLogError("Verification of liveupdate resource failed for expected hash for resource: %s", digest);
        else
            qvLogError("The liveupdate resource could not be verified, header information is missing for resource: %s",
                       digest);
        FinishResource(pending, false);
        return 0;
    }

    // Manifests -------------------------------------------------------------------------------------

    static void PushStatus(lua_State* L, void* context)
    {
        lua_pushnumber(L, (lua_Number) * (int*)context);
    }

    // Parses, verifies, checks the references and stores, in that order. The first step that fails
    // ends the work and its code is returned; the parsed manifest is deleted on both ways out.
    static int StoreManifest(const char* data, uint32_t size)
    {
        // Zeroed memory, so that a parse that stops partway leaves null fields instead of garbage
        // for DeleteManifest.
        qvResource::HManifest manifest = (qvResource::HManifest)calloc(1, sizeof(qvResource::Manifest));
        int status = qvLiveUpdate::ParseManifestBin(data, size, manifest);
        if (status != qvLiveUpdate::RESULT_OK)
        {
            qvLogError("Failed to parse manifest, result: %i", status);
            qvResource::DeleteManifest(manifest);
            return status;
        }
        status = qvLiveUpdate::VerifyManifest(manifest);
        // A scheme mismatch is logged as a warning, but it still is not RESULT_OK: the store is
        // skipped and the callback gets this code.
        if (status == qvLiveUpdate::RESULT_SCHEME_MISMATCH)
            qvLogWarning("Scheme mismatch, manifest storage is only supported for bundled package. Manifest was not "
                         "stored.");
        else if (status != qvLiveUpdate::RESULT_OK)
            qvLogError("Manifest verification failed. Manifest was not stored.");
        if (status == qvLiveUpdate::RESULT_OK)
        {
            status = qvLiveUpdate::VerifyManifestReferences(manifest);
            if (status != qvLiveUpdate::RESULT_OK)
                qvLogError("Manifest references non existing resources. Manifest was not stored.");
            else
                status = qvLiveUpdate::StoreManifest(manifest);
        }
        qvResource::DeleteManifest(manifest);
        return status;
    }

    // Runs the callback before returning to Lua, so it needs no heap record: the data string stays
    // on this call's stack as argument 1, and status can be passed as the address of a local.
    static int Resource_StoreManifest(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, 2);
        if (callback == 0)
            return QV_LUA_ERROR("Failed to create callback");
        int status = StoreManifest(data, (uint32_t)size);
        RunCallback(callback, PushStatus, &status, 1);
        qvScript::DestroyCallback(callback);
        return 0;
    }

    // Archives --------------------------------------------------------------------------------------

    struct ArchiveOutcome
    {
        PendingArchive* m_Pending;
        bool            m_Success;
    };

    static void PushArchiveOutcome(lua_State* L, void* context)
    {
        ArchiveOutcome* outcome = (ArchiveOutcome*)context;
        lua_pushstring(L, outcome->m_Pending->m_Path);
        lua_pushboolean(L, outcome->m_Success);
    }

    // Ends an archive store, whether the job calls it or Resource_StoreArchive does after a failed
    // queueing. The path is pushed to Lua before it is freed.
    static void OnArchiveStored(bool success, void* context)
    {
        PendingArchive* pending = (PendingArchive*)context;
        ArchiveOutcome outcome = {pending, success};
        RunCallback(pending->m_Callback, PushArchiveOutcome, &outcome, 2);
        qvScript::DestroyCallback(pending->m_Callback);
        free(pending->m_Path);
        free(pending);
    }

    static int Resource_StoreArchive(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        const char* path = luaL_checkstring(L, 1);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, 2);
        if (callback == 0)
            return QV_LUA_ERROR("Failed to create callback");
        PendingArchive* pending = (PendingArchive*)calloc(1, sizeof(PendingArchive));
        pending->m_Callback = callback;
        pending->m_Path = strdup(path);
        qvLiveUpdate::Result result = qvLiveUpdate::StoreArchiveAsync(pending->m_Path, OnArchiveStored, pending);
        if (result != qvLiveUpdate::RESULT_OK)
        {
            qvLogError("Failed to store archive: %d", (int)result);
            // Frees pending as well, so it must not be touched after this.
            OnArchiveStored(false, pending);
        }
        return 0;
    }

    // The rest ------------------------------------------------------------------------------------------

    static int Resource_GetCurrentManifest(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, (lua_Number)CURRENT_MANIFEST);
        return 1;
    }

    static int Resource_IsUsingLiveUpdateData(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, qvLiveUpdate::GetArchiveType() != qvLiveUpdate::ARCHIVE_TYPE_NONE);
        return 1;
    }

    static const luaL_Reg LIVEUPDATE_FUNCTIONS[] = {
        {"get_current_manifest", Resource_GetCurrentManifest},
        {"is_using_liveupdate_data", Resource_IsUsingLiveUpdateData},
        {"store_resource", Resource_StoreResource},
        {"store_manifest", Resource_StoreManifest},
        {"store_archive", Resource_StoreArchive},
        {0, 0},
    };

    // With a null name luaL_register adds the functions to the table on top of the stack and
    // leaves it there, so the caller must have pushed the module's table first.
    void ScriptResourceRegisterLiveUpdate(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, 0, LIVEUPDATE_FUNCTIONS);
    }
}
