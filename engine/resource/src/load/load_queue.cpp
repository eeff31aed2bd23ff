#include <string.h>

#include <qvlib/profile.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../resource_private.h"
#include "load_queue.h"

// The worker takes requests in ring order. A finished request keeps its buffer, so the bytes
// waiting for the main thread are bounded (MAX_BYTES_WAITING): the worker stops taking requests
// when that much is held and FreeLoad wakes it when the total falls below. Buffers grow to the
// largest resource they held; an idle worker gives the grown ones back, so a queue that once
// loaded a large resource does not keep its memory.

namespace qvResource
{
    static const uint32_t SLOT_MASK = LOAD_QUEUE_SIZE - 1;
    // How long WaitForFinishedLoad looks before it sleeps, in microseconds.
    static const uint64_t SPIN_WAIT = 50;

    // A finished request keeps its buffer even when it is empty (a failed load may have grown
    // it): its capacity is counted in m_BytesWaiting until FreeLoad takes the same amount off.
    static void TrimIdleBuffers(HLoadQueue queue)
    {
        for (uint32_t i = 0; i < LOAD_QUEUE_SIZE; ++i)
        {
            LoadRequest& request = queue->m_Request[i];
            bool finished = request.m_Name != 0 && request.m_Result.m_LoadResult != RESULT_PENDING;
            if (!finished && request.m_Buffer.Empty() && request.m_Buffer.Capacity() > LOAD_BUFFER_CAPACITY)
                request.m_Buffer.SetCapacity(0);
        }
    }

    // The request the worker may take next, or null; under the mutex.
    static LoadRequest* NextRequest(HLoadQueue queue)
    {
        if (queue->m_BytesWaiting >= MAX_BYTES_WAITING || queue->m_NextToLoad == queue->m_Back)
            return 0;
        return &queue->m_Request[queue->m_NextToLoad & SLOT_MASK];
    }

    static void LoadOne(HLoadQueue queue, LoadRequest* request, LoadResult* result)
    {
        qvArray<uint8_t>& buffer = request->m_Buffer;
        QV_ASSERT(buffer.Empty());
        buffer.SetCapacity(LOAD_BUFFER_CAPACITY);

        uint32_t size = 0;
        Result load_result;
        {
            QV_MUTEX_SCOPED_LOCK(GetLoadMutex(queue->m_Factory));
            load_result = LoadResource(queue->m_Factory, request->m_CanonicalPath, request->m_Name, &size, &buffer);
        }
        result->m_LoadResult = load_result;
        result->m_PreloadResult = RESULT_PENDING;
        result->m_PreloadData = 0;
        if (load_result != RESULT_OK)
            return;

        QV_ASSERT(buffer.Size() == size);
        const LoadPreloadInfo& info = request->m_PreloadInfo;
        if (info.m_PreloadFunction == 0)
        {
            result->m_PreloadResult = RESULT_OK;
            return;
        }
        ResourcePreloadParams params;
        params.m_Factory = queue->m_Factory;
        params.m_Context = info.m_Context;
        params.m_Filename = request->m_Name;
        params.m_Buffer = buffer.Begin();
        params.m_BufferSize = size;
        params.m_HintInfo = &request->m_PreloadInfo.m_HintInfo;
        params.m_PreloadData = &result->m_PreloadData;
        result->m_PreloadResult = info.m_PreloadFunction(&params);
    }

    static void Worker(void* arg)
    {
        HLoadQueue queue = (HLoadQueue)arg;
        LoadRequest* current = 0;
        LoadResult result;
        for (;;)
        {
            qvMutex::Lock(queue->m_Mutex);
            if (current)
            {
                queue->m_BytesWaiting += current->m_Buffer.Capacity();
                ++queue->m_NextToLoad;
                // The load result last: EndLoad reads it without the mutex first.
                current->m_Result.m_PreloadResult = result.m_PreloadResult;
                current->m_Result.m_PreloadData = result.m_PreloadData;
                __atomic_store_n(&current->m_Result.m_LoadResult, result.m_LoadResult, __ATOMIC_RELEASE);
                current = 0;
                __atomic_store_n(&queue->m_Finished, queue->m_Finished + 1, __ATOMIC_RELEASE);
                qvConditionVariable::Broadcast(queue->m_FinishedCond);
            }
            if (queue->m_Shutdown)
            {
                qvMutex::Unlock(queue->m_Mutex);
                return;
            }
            current = NextRequest(queue);
            if (current == 0)
            {
                TrimIdleBuffers(queue);
                qvConditionVariable::Wait(queue->m_WakeupCond, queue->m_Mutex);
                if (!queue->m_Shutdown)
                    current = NextRequest(queue);
            }
            qvMutex::Unlock(queue->m_Mutex);
            if (current == 0)
                continue;
            QV_PROFILE_SCOPE("Resource", "AsyncLoad");
            LoadOne(queue, current, &result);
        }
    }

    HLoadQueue NewLoadQueue(HFactory factory)
    {
        LoadQueue* queue = new LoadQueue();
        queue->m_Factory = factory;
        for (uint32_t i = 0; i < LOAD_QUEUE_SIZE; ++i)
        {
            LoadRequest& request = queue->m_Request[i];
            request.m_Name = 0;
            request.m_CanonicalPath = 0;
            memset(&request.m_PreloadInfo, 0, sizeof(request.m_PreloadInfo));
            memset(&request.m_Result, 0, sizeof(request.m_Result));
        }
        queue->m_Back = 0;
        queue->m_Front = 0;
        queue->m_NextToLoad = 0;
        queue->m_BytesWaiting = 0;
        queue->m_Finished = 0;
        queue->m_Shutdown = false;
        queue->m_Mutex = qvMutex::New();
        queue->m_WakeupCond = qvConditionVariable::New();
        queue->m_FinishedCond = qvConditionVariable::New();
        queue->m_Thread = qvThread::New(Worker, LOAD_QUEUE_STACK_SIZE, queue, "AsyncLoad");
        return queue;
    }

    void DeleteLoadQueue(HLoadQueue queue)
    {
        qvMutex::Lock(queue->m_Mutex);
        queue->m_Shutdown = true;
        qvConditionVariable::Signal(queue->m_WakeupCond);
        qvMutex::Unlock(queue->m_Mutex);
        qvThread::Join(queue->m_Thread);
        qvConditionVariable::Delete(queue->m_WakeupCond);
        qvConditionVariable::Delete(queue->m_FinishedCond);
        qvMutex::Delete(queue->m_Mutex);
        delete queue;
    }

    LoadRequest* BeginLoad(HLoadQueue queue, const char* name, const char* canonical_path,
                           const LoadPreloadInfo* preload_info)
    {
        QV_ASSERT(name && name[0]);
        QV_ASSERT(canonical_path && canonical_path[0]);
        QV_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        if (queue->m_Back - queue->m_Front == LOAD_QUEUE_SIZE)
            return 0;
        if (queue->m_NextToLoad == queue->m_Back)
            qvConditionVariable::Signal(queue->m_WakeupCond);
        LoadRequest* request = &queue->m_Request[queue->m_Back & SLOT_MASK];
        request->m_Name = name;
        request->m_CanonicalPath = canonical_path;
        request->m_PreloadInfo = *preload_info;
        __atomic_store_n(&request->m_Result.m_LoadResult, (int32_t)RESULT_PENDING, __ATOMIC_RELAXED);
        request->m_Result.m_PreloadResult = RESULT_PENDING;
        request->m_Result.m_PreloadData = 0;
        ++queue->m_Back;
        return request;
    }

    int32_t EndLoad(HLoadQueue queue, LoadRequest* request, void** buffer, uint32_t* buffer_size,
                    LoadResult* result)
    {
        // A preloader asks about every load in flight each round: the pending ones are answered
        // without the mutex (the worker publishes the load result last, with release order).
        if (__atomic_load_n(&request->m_Result.m_LoadResult, __ATOMIC_ACQUIRE) == RESULT_PENDING)
            return -1;
        QV_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        *buffer = request->m_Buffer.Begin();
        *buffer_size = request->m_Buffer.Size();
        *result = request->m_Result;
        return 0;
    }

    void FreeLoad(HLoadQueue queue, LoadRequest* request)
    {
        QV_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        uint32_t capacity = request->m_Buffer.Capacity();
        uint64_t before = queue->m_BytesWaiting;
        request->m_Buffer.SetSize(0);
        queue->m_BytesWaiting -= capacity;
        if (capacity != LOAD_BUFFER_CAPACITY ||
            (before >= MAX_BYTES_WAITING && queue->m_BytesWaiting < MAX_BYTES_WAITING))
            qvConditionVariable::Signal(queue->m_WakeupCond);
        request->m_Name = 0;
        request->m_CanonicalPath = 0;
        while (queue->m_Front != queue->m_NextToLoad && queue->m_Request[queue->m_Front & SLOT_MASK].m_Name == 0)
            ++queue->m_Front;
    }

    uint32_t GetFinishedLoadCount(HLoadQueue queue)
    {
        return __atomic_load_n(&queue->m_Finished, __ATOMIC_ACQUIRE);
    }

    void WaitForFinishedLoad(HLoadQueue queue, uint32_t finished, uint32_t microseconds)
    {
        uint64_t start = qvTime::GetTime();
        uint64_t until = start + microseconds;
        // Most loads take tens of microseconds: look for a while before sleeping, since waking a
        // sleeper takes about as long again.
        uint64_t spin_until = start + (microseconds < SPIN_WAIT ? microseconds : SPIN_WAIT);
        for (uint32_t i = 0;; ++i)
        {
            if (GetFinishedLoadCount(queue) != finished)
                return;
            if ((i & 15) == 15 && qvTime::GetTime() >= spin_until)
                break;
            __builtin_ia32_pause();
        }
        QV_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        while (queue->m_Finished == finished)
        {
            uint64_t now = qvTime::GetTime();
            if (now >= until || !qvConditionVariable::TimedWait(queue->m_FinishedCond, queue->m_Mutex, until - now))
                break;
        }
    }
}
