#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qvlib/byte_order.h>
#include <qvlib/condition_variable.h>
#include <qvlib/mutex.h>
#include <qvlib/profile.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvlib/thread.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../resource_private.h"
#include "liveupdate_private.h"

// The "liveupdate" thread and its jobs. The main thread queues jobs into a list of its own; each
// frame's Update moves them to the worker queue (under the job mutex) and applies the outcome of
// the last finished job. The thread runs one job at a time and takes the next only once the
// previous outcome has been applied, so every store sees the index the store before it produced.
// Applying takes the factory mutex by trying: a loading thread that holds it delays the outcome to
// a later frame instead of blocking the frame.

namespace qvLiveUpdate
{
    static const uint32_t JOB_CAPACITY = 32;
    static const uint32_t THREAD_STACK_SIZE = 0x80000;

    struct Job
    {
        qvResourceArchive::LiveUpdateResource m_Resource;
        // The record whose archive receives the resource, or the factory's manifest (archives).
        qvResource::HManifest                 m_Manifest;
        uint32_t                              m_ExpectedDigestLength;
        const char*                           m_ExpectedDigest;
        const char*                           m_Path;
        void*                                 m_Context;
        bool                                  m_IsArchive;
        FJobCallback                          m_Callback;
    };

    struct JobResult
    {
        bool                             m_Success;
        FJobCallback                     m_Callback;
        void*                            m_Context;
        // For a stored resource: the record to install and its grown index (a malloc block).
        qvResource::HManifest            m_Manifest;
        qvResourceArchive::ArchiveIndex* m_NewIndex;
    };

    struct JobThread
    {
        // Main thread only ----------------------------------------------------------------------
        qvArray<Job>                            m_NewJobs;
        qvResource::HFactory                    m_Factory;
        bool                                    m_Started;

        // Under m_Mutex -------------------------------------------------------------------------
        qvMutex::HMutex                         m_Mutex;
        qvConditionVariable::HConditionVariable m_Condition;
        qvArray<Job>                            m_WorkerJobs;
        // Written by the main thread under the mutex; the main thread also reads it without.
        bool                                    m_Active;
        JobResult                               m_Result;
        // Set after m_Result is written; the main thread peeks at it without the mutex.
        int32_t                                 m_JobCompleted;

        qvThread::Thread                        m_Thread;
    };

    static JobThread g_Jobs;

    static bool JobCompleted()
    {
        return __atomic_load_n(&g_Jobs.m_JobCompleted, __ATOMIC_ACQUIRE) != 0;
    }

    static void SetJobCompleted(bool completed)
    {
        __atomic_store_n(&g_Jobs.m_JobCompleted, completed ? 1 : 0, __ATOMIC_RELEASE);
    }

    static void RunJob(const Job& job, JobResult* result)
    {
        result->m_Success = false;
        result->m_Callback = job.m_Callback;
        result->m_Context = job.m_Context;
        result->m_Manifest = 0;
        result->m_NewIndex = 0;
        Result r = RESULT_INVALID_RESOURCE;
        if (job.m_IsArchive)
        {
            r = StoreZipArchive(job.m_Path);
        }
        else if (job.m_Resource.m_Header)
        {
            r = StoreResource(job.m_Manifest, job.m_ExpectedDigest, job.m_ExpectedDigestLength, &job.m_Resource,
                              &result->m_NewIndex);
            result->m_Manifest = job.m_Manifest;
        }
        result->m_Success = r == RESULT_OK;
    }

    static void ThreadMain(void* arg)
    {
        (void)arg;
        for (;;)
        {
            qvMutex::Lock(g_Jobs.m_Mutex);
            // An outcome not yet applied holds the next job back: it may need the index that
            // outcome installs. The wait is on the condition, which Update signals.
            while (g_Jobs.m_Active && (g_Jobs.m_WorkerJobs.Empty() || JobCompleted()))
                qvConditionVariable::Wait(g_Jobs.m_Condition, g_Jobs.m_Mutex);
            if (!g_Jobs.m_Active)
            {
                qvMutex::Unlock(g_Jobs.m_Mutex);
                return;
            }
            // The most recently moved job first.
            Job job = g_Jobs.m_WorkerJobs.Back();
            g_Jobs.m_WorkerJobs.Pop();
            qvMutex::Unlock(g_Jobs.m_Mutex);

            JobResult result;
            {
                QV_PROFILE_SCOPE("LiveUpdate", "Job");
                RunJob(job, &result);
            }

            qvMutex::Lock(g_Jobs.m_Mutex);
            g_Jobs.m_Result = result;
            SetJobCompleted(true);
            qvMutex::Unlock(g_Jobs.m_Mutex);
        }
    }

    void StartThread(qvResource::HFactory factory)
    {
        QV_ASSERT(!g_Jobs.m_Started);
        g_Jobs.m_Factory = factory;
        g_Jobs.m_NewJobs.SetCapacity(JOB_CAPACITY);
        g_Jobs.m_NewJobs.SetSize(0);
        g_Jobs.m_WorkerJobs.SetCapacity(JOB_CAPACITY);
        g_Jobs.m_WorkerJobs.SetSize(0);
        g_Jobs.m_Mutex = qvMutex::New();
        g_Jobs.m_Condition = qvConditionVariable::New();
        g_Jobs.m_Active = true;
        memset(&g_Jobs.m_Result, 0, sizeof(g_Jobs.m_Result));
        SetJobCompleted(false);
        g_Jobs.m_Started = true;
        g_Jobs.m_Thread = qvThread::New(ThreadMain, THREAD_STACK_SIZE, 0, "liveupdate");
    }

    void StopThread()
    {
        if (!g_Jobs.m_Started)
            return;
        qvMutex::Lock(g_Jobs.m_Mutex);
        g_Jobs.m_Active = false;
        g_Jobs.m_NewJobs.SetSize(0);
        g_Jobs.m_WorkerJobs.SetSize(0);
        qvConditionVariable::Signal(g_Jobs.m_Condition);
        qvMutex::Unlock(g_Jobs.m_Mutex);
        // A running job finishes first; its outcome is dropped with the rest.
        qvThread::Join(g_Jobs.m_Thread);
        if (JobCompleted())
            free(g_Jobs.m_Result.m_NewIndex);
        SetJobCompleted(false);
        memset(&g_Jobs.m_Result, 0, sizeof(g_Jobs.m_Result));
        qvConditionVariable::Delete(g_Jobs.m_Condition);
        qvMutex::Delete(g_Jobs.m_Mutex);
        g_Jobs.m_Condition = 0;
        g_Jobs.m_Mutex = 0;
        g_Jobs.m_NewJobs.SetCapacity(0);
        g_Jobs.m_WorkerJobs.SetCapacity(0);
        g_Jobs.m_Factory = 0;
        g_Jobs.m_Started = false;
    }

    static Result QueueJob(const Job& job)
    {
        if (!g_Jobs.m_Started || !g_Jobs.m_Active)
            return RESULT_INVALID_RESOURCE;
        if (g_Jobs.m_NewJobs.Full())
            g_Jobs.m_NewJobs.OffsetCapacity(JOB_CAPACITY);
        g_Jobs.m_NewJobs.Push(job);
        return RESULT_OK;
    }

    Result StoreResourceAsync(qvResource::HManifest manifest, const char* expected_digest,
                              uint32_t expected_digest_length, const qvResourceArchive::LiveUpdateResource* resource,
                              FJobCallback callback, void* context)
    {
        if (manifest == 0 || resource == 0 || resource->m_Data == 0 || expected_digest == 0)
            return RESULT_INVALID_ARGUMENT;
        Job job = Job();
        job.m_Resource = *resource;
        job.m_Manifest = manifest;
        job.m_ExpectedDigest = expected_digest;
        job.m_ExpectedDigestLength = expected_digest_length;
        job.m_Context = context;
        job.m_Callback = callback;
        return QueueJob(job);
    }

    Result StoreArchiveAsync(const char* path, FJobCallback callback, void* context)
    {
        if (path == 0)
            return RESULT_INVALID_ARGUMENT;
        if (!qvSys::Exists(path))
        {
            qvLogError("File does not exist: '%s'", path);
            return RESULT_INVALID_RESOURCE;
        }
        // The reference file keeps 1023 characters: a longer path would name another file.
        if (strlen(path) >= MAX_PATH_LENGTH)
        {
            qvLogError("Zip archive path is too long (%u characters, at most %u): %s", (uint32_t)strlen(path),
                       MAX_PATH_LENGTH - 1, path);
            return RESULT_INVALID_ARGUMENT;
        }
        Job job = Job();
        job.m_Manifest = g_Jobs.m_Factory ? qvResource::GetManifest(g_Jobs.m_Factory) : 0;
        job.m_Path = path;
        job.m_Context = context;
        job.m_Callback = callback;
        job.m_IsArchive = true;
        return QueueJob(job);
    }

    // Makes the record the factory's manifest (its archive in front of the chain) and gives that
    // archive its grown index. Under the factory mutex, so no load reads the index meanwhile.
    static void InstallIndex(qvResource::HFactory factory, qvResource::HManifest manifest,
                             qvResourceArchive::ArchiveIndex* index)
    {
        qvResource::SetManifest(factory, manifest);
        qvResourceArchive::HArchiveIndexContainer archive = manifest->m_ArchiveIndex;
        qvResourceArchive::ArchiveIndex* previous = archive->m_ArchiveIndex;
        bool previous_is_ours = archive->m_IsMemIndex;
        qvResourceArchive::SetNewArchiveIndex(archive, index, true);
        // A memory index of a liveupdate archive is always a block liveupdate made.
        if (previous_is_ours)
            free(previous);
    }

    void Update()
    {
        if (!g_Jobs.m_Started || !g_Jobs.m_Active)
            return;
        if (!JobCompleted() && g_Jobs.m_NewJobs.Empty())
            return;

        qvMutex::Lock(g_Jobs.m_Mutex);
        if (JobCompleted())
        {
            qvMutex::HMutex factory_mutex = qvResource::GetLoadMutex(g_Jobs.m_Factory);
            if (!qvMutex::TryLock(factory_mutex))
            {
                // New jobs wait with the outcome: the next one may need its index.
                qvMutex::Unlock(g_Jobs.m_Mutex);
                return;
            }
            JobResult result = g_Jobs.m_Result;
            if (result.m_Success && result.m_Manifest)
                InstallIndex(g_Jobs.m_Factory, result.m_Manifest, result.m_NewIndex);
            else
                free(result.m_NewIndex);
            memset(&g_Jobs.m_Result, 0, sizeof(g_Jobs.m_Result));
            if (result.m_Callback)
                result.m_Callback(result.m_Success, result.m_Context);
            qvMutex::Unlock(factory_mutex);
            SetJobCompleted(false);
        }

        qvArray<Job>& worker = g_Jobs.m_WorkerJobs;
        qvArray<Job>& incoming = g_Jobs.m_NewJobs;
        if (worker.Remaining() < incoming.Size())
            worker.SetCapacity(worker.Size() + incoming.Size() + JOB_CAPACITY);
        worker.PushArray(incoming.Begin(), incoming.Size());
        incoming.SetSize(0);
        qvConditionVariable::Signal(g_Jobs.m_Condition);
        qvMutex::Unlock(g_Jobs.m_Mutex);
    }

    // The jobs ---------------------------------------------------------------------------------

    static bool IsReadOnly(FILE* file)
    {
        int flags = fcntl(fileno(file), F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
    }

    static bool ManifestListsDigest(qvResource::HManifest manifest, const uint8_t* digest, uint32_t digest_length)
    {
        const qvResourceQDF::ManifestData* data = manifest->m_ManifestData;
        for (uint32_t i = 0; i < data->m_Resources.m_Count; ++i)
        {
            const qvResourceQDF::HashDigest& hash = data->m_Resources.m_Data[i].m_Hash;
            if (hash.m_Data.m_Count == digest_length && memcmp(hash.m_Data.m_Data, digest, digest_length) == 0)
                return true;
        }
        return false;
    }

    Result StoreResource(qvResource::HManifest manifest, const char* expected_digest, uint32_t expected_digest_length,
                         const qvResourceArchive::LiveUpdateResource* resource,
                         qvResourceArchive::ArchiveIndex** out_new_index)
    {
        *out_new_index = 0;
        uint8_t digest[qvResourceArchive::MAX_HASH_SIZE];
        uint32_t digest_length = 0;
        Result result = VerifyResourceDigest(manifest, expected_digest, expected_digest_length, resource->m_Data,
                                             resource->m_Count, digest, &digest_length);
        if (result != RESULT_OK)
        {
            qvLogError("Verification failure for Liveupdate archive for resource: %s", expected_digest);
            return result;
        }
        char folder[MAX_PATH_LENGTH];
        if (qvResource::GetApplicationSupportPath(manifest, folder, sizeof(folder)) != qvResource::RESULT_OK)
            return RESULT_IO_ERROR;

        qvResourceArchive::HArchiveIndexContainer archive = manifest->m_ArchiveIndex;
        // A zip archive in use replaces the liveupdate index at the next start-up (and the index
        // files are removed then): a resource stored now would be lost without a word.
        if (archive && IsZipArchive(archive))
        {
            qvLogError("Resource %s was not stored: the liveupdate zip archive '%s' is in use", expected_digest,
                       archive->m_ArchiveFileIndex->m_Path);
            return RESULT_INVALID_RESOURCE;
        }
        // Any other archive (the game's, say) has its data in another file than the one the
        // payload would be appended to.
        if (archive == 0 || !IsIndexArchive(archive))
        {
            qvLogError("Resource %s was not stored: the manifest's archive is not a liveupdate archive", expected_digest);
            return RESULT_INVALID_ARGUMENT;
        }

        const qvResourceArchive::LiveUpdateResourceHeader* header = resource->m_Header;
        if ((((const uint8_t*)header)[offsetof(qvResourceArchive::LiveUpdateResourceHeader, m_Flags)] &
             qvResourceArchive::ENTRY_FLAG_COMPRESSED) &&
            !qvResourceArchive::IsCompressedSizePlausible(
                qvByteOrder::LoadU32BE((const uint8_t*)header + offsetof(qvResourceArchive::LiveUpdateResourceHeader, m_Size)),
                resource->m_Count))
        {
            qvLogError("Resource %s claims more bytes than its %u compressed bytes can hold", expected_digest,
                       resource->m_Count);
            return RESULT_INVALID_RESOURCE;
        }

        char index_path[MAX_PATH_LENGTH];
        char path[MAX_PATH_LENGTH];
        // Whether a file name was added to the folder, which then needs flushing too.
        bool made_files = false;
        MakePath(folder, LIVEUPDATE_INDEX_FILENAME, index_path, sizeof(index_path));
        // The empty index is made by this store, and a failed store takes it away again: found at
        // start-up, it would stand for an index and take the stored manifest down with it.
        bool made_index = false;
        if (!qvSys::Exists(index_path))
        {
            FILE* empty = fopen(index_path, "wb");
            if (empty)
                fclose(empty);
            made_index = empty != 0;
            made_files = true;
        }

        qvResourceArchive::ArchiveFileIndex* file_index = archive->m_ArchiveFileIndex;
        MakePath(folder, LIVEUPDATE_DATA_FILENAME, path, sizeof(path));
        if (file_index->m_FileResourceData == 0)
        {
            made_files = made_files || !qvSys::Exists(path);
            file_index->m_FileResourceData = fopen(path, "ab+");
            if (file_index->m_FileResourceData == 0)
            {
                qvLogError("Failed to create liveupdate resource file");
                result = RESULT_INVALID_RESOURCE;
            }
            else
            {
                qvStrlCpy(file_index->m_Path, path, sizeof(file_index->m_Path));
                qvLogInfo("Live Update archive: %s", path);
                file_index->m_IsMemMapped = false;
            }
        }
        else if (file_index->m_FileResourceAppend == 0 && IsReadOnly(file_index->m_FileResourceData))
        {
            // The data file mounted at start-up is open for reading only; appends get a handle
            // of their own, and the readers keep theirs.
            file_index->m_FileResourceAppend = fopen(path, "ab");
            if (file_index->m_FileResourceAppend == 0)
            {
                qvLogError("Failed to create liveupdate resource file");
                result = RESULT_INVALID_RESOURCE;
            }
        }

        if (result == RESULT_OK)
        {
            MakePath(folder, LIVEUPDATE_INDEX_TMP_FILENAME, path, sizeof(path));
            made_files = made_files || !qvSys::Exists(path);
            if (qvResourceArchive::NewArchiveIndexWithResource(archive, path, digest, digest_length, resource,
                                                               out_new_index) != qvResourceArchive::RESULT_OK)
                result = RESULT_INVALID_RESOURCE;
        }
        if (result != RESULT_OK)
        {
            if (made_index)
                qvSys::Unlink(index_path);
            return result;
        }
        // The data and index files are on disk (NewArchiveIndexWithResource syncs them); new
        // names of them must be too. The new index is in place by now, so nothing is undone.
        if (made_files && qvSys::SyncFolder(folder) != qvSys::RESULT_OK)
        {
            qvLogError("Failed to flush the liveupdate folder %s to disk", folder);
            free(*out_new_index);
            *out_new_index = 0;
            return RESULT_IO_ERROR;
        }
        // Kept, since a manifest stored for the next start-up may list it; but a game that digests
        // a resource's own bytes where the archive keys it by its stored (compressed, enciphered)
        // bytes would otherwise hear "stored" and never see it load.
        if (!ManifestListsDigest(manifest, digest, digest_length))
            qvLogWarning("Resource %s was stored, but no resource of the manifest has that digest: no path loads it",
                         expected_digest);
        return RESULT_OK;
    }

    Result StoreZipArchive(const char* path)
    {
        char folder[MAX_PATH_LENGTH];
        Result result = VerifyZipArchive(path, folder);
        if (result != RESULT_OK)
            return result;
        char reference[MAX_PATH_LENGTH];
        char part[MAX_PATH_LENGTH];
        MakePath(folder, LIVEUPDATE_ARCHIVE_TMP_FILENAME, reference, sizeof(reference));
        MakePath(folder, LIVEUPDATE_ARCHIVE_PART_FILENAME, part, sizeof(part));
        // On disk, name included, before the store is reported done; moved into place whole, so a
        // failure leaves the reference an earlier store of this run wrote.
        qvSys::ReplaceStep step = qvSys::REPLACE_STEP_OPEN;
        if (qvSys::ReplaceFile(reference, part, path, (uint32_t)strlen(path), &step) != qvSys::RESULT_OK)
        {
            int error = errno;
            if (step == qvSys::REPLACE_STEP_OPEN)
                qvLogError("Couldn't open %s for writing (%s: %s)", reference, part, strerror(error));
            else
                qvLogError("Couldn't write liveupdate path reference to %s (%s)", reference, strerror(error));
            return RESULT_IO_ERROR;
        }
        qvLogInfo("Stored reference to '%s' in '%s'", path, reference);
        return RESULT_OK;
    }
}
