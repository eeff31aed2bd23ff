#ifndef RESOURCE_LOAD_LOAD_QUEUE_H
#define RESOURCE_LOAD_LOAD_QUEUE_H

#include <stdint.h>

#include <qvlib/condition_variable.h>
#include <qvlib/mutex.h>
#include <qvlib/thread.h>
#include <qvsdk/qvlib/array.h>

#include <resource/resource.h>

// The load queue: one worker thread ("AsyncLoad") per preloader that reads resources' bytes
// through the factory and runs their types' preload callbacks off the main thread. The preloader
// hands it up to 16 requests at a time and collects the outcomes on the main thread.

namespace qvResource
{
    static const uint32_t LOAD_QUEUE_SIZE = 16;
    // 64 KiB holds a byte load and a preload callback that parses a message nested as deep as
    // the qdf loader accepts (100 levels take 20-30 KiB). Sanitizers make every frame several
    // times larger (the same load takes about 90 KiB under ASan), so their builds get four times
    // the stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static const uint32_t LOAD_QUEUE_STACK_SIZE = 0x40000;
#else
    static const uint32_t LOAD_QUEUE_STACK_SIZE = 0x10000;
#endif
    // Every request buffer starts at this capacity and is trimmed back when the worker idles.
    static const uint32_t LOAD_BUFFER_CAPACITY = 5 * 1024;
    // The worker takes no further request while finished requests hold this many bytes.
    static const uint64_t MAX_BYTES_WAITING = 4 * 1024 * 1024;

    struct LoadPreloadInfo
    {
        // Null: the type has none.
        FResourcePreload m_PreloadFunction;
        // Kept in the slot: the preload callback gets a pointer to it.
        PreloadHintInfo  m_HintInfo;
        void*            m_Context;
    };

    struct LoadResult
    {
        // RESULT_PENDING until the worker has published the outcome.
        int32_t m_LoadResult;
        // RESULT_PENDING when the load failed (the preload callback did not run).
        int32_t m_PreloadResult;
        void*   m_PreloadData;
    };

    struct LoadRequest
    {
        // The caller's texts; they must stay valid until FreeLoad. Null while the slot is free.
        const char*      m_Name;
        const char*      m_CanonicalPath;
        // Touched by the worker only between taking the request and publishing its result, and
        // by the main thread only after EndLoad reported it finished.
        qvArray<uint8_t> m_Buffer;
        LoadPreloadInfo  m_PreloadInfo;
        LoadResult       m_Result;
    };

    struct LoadQueue
    {
        HFactory                                m_Factory;
        // Guards everything below and the slots' bookkeeping (paths, published results).
        qvMutex::HMutex                         m_Mutex;
        qvConditionVariable::HConditionVariable m_WakeupCond;
        // Broadcast by the worker each time it publishes an outcome.
        qvConditionVariable::HConditionVariable m_FinishedCond;
        qvThread::Thread                        m_Thread;
        // A ring: counter c uses slot c & (LOAD_QUEUE_SIZE - 1).
        LoadRequest                             m_Request[LOAD_QUEUE_SIZE];
        // Requests handed out so far.
        uint32_t                                m_Back;
        // The oldest request not yet freed.
        uint32_t                                m_Front;
        // The next request for the worker.
        uint32_t                                m_NextToLoad;
        // Buffer capacity held by finished requests that are not yet freed.
        uint64_t                                m_BytesWaiting;
        // Outcomes published so far (wraps).
        uint32_t                                m_Finished;
        bool                                    m_Shutdown;
    };
    typedef LoadQueue* HLoadQueue;

    // Starts the worker.
    HLoadQueue NewLoadQueue(HFactory factory);
    // Ends the worker after the request it is loading, if any.
    void DeleteLoadQueue(HLoadQueue queue);
    // Null when all 16 slots are in use. name and canonical_path must be non-empty.
    LoadRequest* BeginLoad(HLoadQueue queue, const char* name, const char* canonical_path,
                           const LoadPreloadInfo* preload_info);
    // 0 once finished, with the bytes (valid until FreeLoad), their count and the outcome; -1 while
    // the load is pending. Callers read m_LoadResult first: m_PreloadResult only counts when the
    // load succeeded.
    int32_t EndLoad(HLoadQueue queue, LoadRequest* request, void** buffer, uint32_t* buffer_size,
                    LoadResult* result);
    // Gives the slot back.
    void FreeLoad(HLoadQueue queue, LoadRequest* request);
    // The count of outcomes published so far, and a wait of at most the given time for the count
    // to differ from one read before: a caller with nothing to do until a load finishes goes on
    // the moment one does.
    uint32_t GetFinishedLoadCount(HLoadQueue queue);
    void WaitForFinishedLoad(HLoadQueue queue, uint32_t finished, uint32_t microseconds);
}

#endif
