/*
 * Tests a two-part loading back end: a block allocator for small copies, and a queue whose worker
 * thread reads files and runs preload callbacks. The allocator tests read the index stored ahead
 * of each allocation to learn which block served it. The queue tests follow one cycle: BeginLoad
 * takes a slot, EndLoad is polled until it returns 0, and FreeLoad gives the slot and its buffer
 * back. A gate shared with the worker holds a preload open, so the pending state can be observed
 * without racing. Queue counters and buffers are shared with the worker and are read here under
 * the queue's mutex.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qvtest/files.h>
#include <qvtest/heap_count.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>

#include "resource_test_util.h"

#include "../src/load/block_allocator.h"
#include "../src/load/load_queue.h"

namespace
{
    // Each allocation is preceded by a two-byte block index, so stepping back two bytes from the
    // returned pointer tells which block it came from, or HEAP_BLOCK_INDEX for the heap. The
    // pointer must be a live allocation.
    uint16_t HeaderOf(const void* allocation)
    {
        uint16_t index;
        // Copied bytewise, so the read does not depend on the header's alignment.
        memcpy(&index, (const uint8_t*)allocation - 2, sizeof(index));
        return index;
    }

    TEST(BlockAllocator, small_copies_come_from_blocks_and_large_ones_from_the_heap)
    {
        qvResource::HBlockAllocator allocator = qvResource::NewBlockAllocator();
        {
            // The first block lives inside the allocator.
            qvTest::HeapCallScope scope;
            void* p = qvResource::Allocate(allocator, 100);
            EXPECT_EQ(0u, scope.Calls());
            EXPECT_EQ(0, HeaderOf(p));
            qvResource::Free(allocator, p, 100);
        }
        struct Case
        {
            uint32_t m_Size;
            uint16_t m_Block;
        };
        // The limit lies between 8190 and 8191: with its two-byte header a copy of 8190 takes 8192
        // bytes and still goes in a block, while one byte more goes to the heap. A size of zero
        // still yields a real allocation with a header.
        const Case cases[] = {{0, 0}, {1, 0}, {8190, 0}, {8191, qvResource::HEAP_BLOCK_INDEX}, {100000, qvResource::HEAP_BLOCK_INDEX}};
        for (const Case& c : cases)
        {
            void* p = qvResource::Allocate(allocator, c.m_Size);
            EXPECT_EQ(c.m_Block, HeaderOf(p)) << c.m_Size;
            // Writes the full requested size, so an allocation shorter than promised can show up
            // as memory damage. The same size must be passed to Free.
            memset(p, 0x5a, c.m_Size);
            qvResource::Free(allocator, p, c.m_Size);
        }
        qvResource::DeleteBlockAllocator(allocator);
    }

    TEST(BlockAllocator, emptied_blocks_are_freed_and_the_first_one_is_reused_whole)
    {
        qvResource::HBlockAllocator allocator = qvResource::NewBlockAllocator();
        // Two of the largest block allocations fill a block exactly.
        std::vector<void*> full;
        // Each allocation takes 8190 + 2 = 8192 bytes, so the six land pairwise in blocks 0, 0, 1,
        // 1, 2, 2, which is what i / 2 checks below.
        for (int i = 0; i < 6; ++i)
            full.push_back(qvResource::Allocate(allocator, 8190));
        // Blocks 0 to 2 are full by now, so even ten bytes open block 3. It is the only allocation
        // there, and freeing it empties the block.
        void* in_block_3 = qvResource::Allocate(allocator, 10);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(i / 2, HeaderOf(full[i]));
        ASSERT_EQ(3, HeaderOf(in_block_3));
        ASSERT_NE(nullptr, allocator->m_Blocks[3]);
        qvResource::Free(allocator, in_block_3, 10);
        EXPECT_EQ(nullptr, allocator->m_Blocks[3]);

        qvResource::Free(allocator, full[0], 8190);
        qvResource::Free(allocator, full[1], 8190);
        // Block 0 is empty again, and both halves fit only if its used range was reset to the
        // start. The first pointer is therefore the block's base plus the two header bytes.
        void* again[2] = {qvResource::Allocate(allocator, 8190), qvResource::Allocate(allocator, 8190)};
        EXPECT_EQ(0, HeaderOf(again[0]));
        EXPECT_EQ(0, HeaderOf(again[1]));
        EXPECT_EQ(allocator->m_FirstBlock + 2, again[0]);

        // Space freed at the start of a block's used range is handed out again from there.
        qvResource::Free(allocator, again[0], 8190);
        // With the first half free, the used range starts at offset 8192. The new allocation needs
        // 100 + 2 = 102 bytes and is placed right below it, with its header at offset 8090 and its
        // data at 8092.
        void* low = qvResource::Allocate(allocator, 100);
        EXPECT_EQ(0, HeaderOf(low));
        EXPECT_EQ(allocator->m_FirstBlock + 8192 - 102 + 2, low);

        qvResource::Free(allocator, low, 100);
        qvResource::Free(allocator, again[1], 8190);
        for (int i = 2; i < 6; ++i)
            qvResource::Free(allocator, full[i], 8190);
        // Starts at 1 because block 0 is part of the allocator and is not released when it
        // empties.
        for (uint32_t i = 1; i < qvResource::MAX_BLOCK_COUNT; ++i)
            EXPECT_EQ(nullptr, allocator->m_Blocks[i]);
        qvResource::DeleteBlockAllocator(allocator);
    }

    // A preload callback that waits at a gate, so a test decides when the worker publishes.
    struct Gate
    {
        // Guards m_Open and the write of m_ThreadName. The wait in GatedPreload releases it, which
        // lets Open take it while a preload is held.
        std::mutex              m_Mutex;
        std::condition_variable m_Condition;
        bool                    m_Open = false;
        // Atomic because the tests poll it without taking the mutex.
        std::atomic<int>        m_Calls{0};
        std::string             m_ThreadName;

        void Open()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Stays true once set, so a single call lets the waiting preload and later ones
            // through.
            m_Open = true;
            m_Condition.notify_all();
        }
    };

    // Runs on the queue's worker thread. It records its call before waiting, so a nonzero m_Calls
    // tells the test that the worker is inside a preload. It hands back the hint info pointer as
    // preload data, so the test can check where that pointer leads.
    qvResource::Result GatedPreload(const qvResource::ResourcePreloadParams* params)
    {
        Gate* gate = (Gate*)params->m_Context;
        std::unique_lock<std::mutex> lock(gate->m_Mutex);
        // Linux limits thread names to 16 bytes including the terminator.
        char name[16] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        gate->m_ThreadName = name;
        ++gate->m_Calls;
        gate->m_Condition.wait(lock, [gate] { return gate->m_Open; });
        *params->m_PreloadData = params->m_HintInfo;
        // A three-byte file stands for a preload that fails; the tests pick the outcome through
        // the file size alone.
        return params->m_BufferSize == 3 ? qvResource::RESULT_FORMAT_ERROR : qvResource::RESULT_OK;
    }

    class LoadQueue : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // ctest runs each case in a process of its own, side by side: one folder per case.
            m_Dir = qvTest::MakeTempDir(std::string("load_queue_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, m_Dir.c_str());
            ASSERT_NE(nullptr, m_Factory);
            m_Queue = qvResource::NewLoadQueue(m_Factory);
        }

        void TearDown() override
        {
            // The queue was created on the factory, so it goes first.
            qvResource::DeleteLoadQueue(m_Queue);
            qvResource::DeleteFactory(m_Factory);
        }

        // Fills the file with a pattern that depends on its size, so files of different sizes also
        // differ in content: size 3 gives 3, 10, 17, and size 100 starts 100, 107. Returns the
        // path as the queue expects it, with a leading slash and relative to m_Dir.
        std::string Write(const std::string& name, size_t size)
        {
            std::vector<uint8_t> data(size);
            for (size_t i = 0; i < size; ++i)
                data[i] = (uint8_t)(i * 7 + size);
            qvTest::WriteFile(m_Dir + "/" + name, data);
            return "/" + name;
        }

        // Polls until the load is finished; false after a few seconds.
        bool WaitFor(qvResource::LoadRequest* request, void** buffer, uint32_t* size, qvResource::LoadResult* result)
        {
            for (int i = 0; i < 5000; ++i)
            {
                // Zero means finished, not successful: a failed load ends the wait too, and its
                // outcome is in result.
                if (qvResource::EndLoad(m_Queue, request, buffer, size, result) == 0)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        }

        std::string                 m_Dir;
        qvResource::HFactory        m_Factory = nullptr;
        qvResource::HLoadQueue      m_Queue = nullptr;
    };

    TEST_F(LoadQueue, sixteen_requests_fit_and_each_is_published_once_its_preload_returns)
    {
        Gate gate;
        std::vector<std::string> paths;
        for (int i = 0; i < 16; ++i)
            paths.push_back(Write("r" + std::to_string(i) + ".bin", i == 5 ? 3 : 100 + i));

        qvResource::LoadPreloadInfo info;
        info.m_PreloadFunction = GatedPreload;
        info.m_Context = &gate;
        info.m_HintInfo.m_Preloader = nullptr;
        std::vector<qvResource::LoadRequest*> requests;
        for (int i = 0; i < 16; ++i)
        {
            // The same info object is changed and passed again for each request. If a slot kept a
            // pointer to it instead of a copy, the checks further down would read 15 for each of
            // them.
            info.m_HintInfo.m_Parent = (int16_t)i;
            requests.push_back(qvResource::BeginLoad(m_Queue, paths[i].c_str(), paths[i].c_str(), &info));
            ASSERT_NE(nullptr, requests.back());
        }
        // All sixteen slots are taken, so a further request is refused with null instead of
        // waiting.
        EXPECT_EQ(nullptr, qvResource::BeginLoad(m_Queue, paths[0].c_str(), paths[0].c_str(), &info));

        // The worker is held inside the first preload: nothing is published yet.
        while (gate.m_Calls.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        void* buffer = nullptr;
        uint32_t size = 0;
        qvResource::LoadResult result;
        // -1 means still pending. The gate is closed, so this cannot race with the worker.
        EXPECT_EQ(-1, qvResource::EndLoad(m_Queue, requests[0], &buffer, &size, &result));
        gate.Open();

        for (int i = 0; i < 16; ++i)
        {
            ASSERT_TRUE(WaitFor(requests[i], &buffer, &size, &result)) << i;
            EXPECT_EQ(qvResource::RESULT_OK, result.m_LoadResult);
            EXPECT_EQ(i == 5 ? qvResource::RESULT_FORMAT_ERROR : qvResource::RESULT_OK, result.m_PreloadResult);
            // The hint info handed to the preload callback is the slot's own copy.
            const qvResource::PreloadHintInfo* hint = (const qvResource::PreloadHintInfo*)result.m_PreloadData;
            EXPECT_EQ(&requests[i]->m_PreloadInfo.m_HintInfo, hint);
            EXPECT_EQ(i, hint->m_Parent);
            EXPECT_EQ(qvTest::ReadFile(m_Dir + paths[i]), std::vector<uint8_t>((uint8_t*)buffer, (uint8_t*)buffer + size));

            // Asked again, the same outcome.
            void* again = nullptr;
            uint32_t again_size = 0;
            qvResource::LoadResult again_result;
            ASSERT_EQ(0, qvResource::EndLoad(m_Queue, requests[i], &again, &again_size, &again_result));
            EXPECT_EQ(buffer, again);
            EXPECT_EQ(size, again_size);
            EXPECT_EQ(result.m_PreloadResult, again_result.m_PreloadResult);
        }
        EXPECT_EQ("AsyncLoad", gate.m_ThreadName);
        EXPECT_EQ(16, gate.m_Calls.load());

        qvResource::FreeLoad(m_Queue, requests[0]);
        // The other fifteen slots are still held, so the new request can only land in the slot
        // just freed. That is why requests[0] is a valid handle for it below, and why the others
        // are freed only afterwards.
        EXPECT_NE(nullptr, qvResource::BeginLoad(m_Queue, paths[0].c_str(), paths[0].c_str(), &info));
        for (int i = 1; i < 16; ++i)
            qvResource::FreeLoad(m_Queue, requests[i]);
        ASSERT_TRUE(WaitFor(requests[0], &buffer, &size, &result));
        qvResource::FreeLoad(m_Queue, requests[0]);
    }

    TEST_F(LoadQueue, a_failed_load_runs_no_preload_and_leaves_its_result_pending)
    {
        Gate gate;
        // Opened up front, so a preload run by mistake would be counted and not hang the worker.
        gate.Open();
        qvResource::LoadPreloadInfo info = {GatedPreload, {nullptr, 0}, &gate};
        qvResource::LoadRequest* request = qvResource::BeginLoad(m_Queue, "/missing.bin", "/missing.bin", &info);
        ASSERT_NE(nullptr, request);
        void* buffer = nullptr;
        uint32_t size = 0;
        qvResource::LoadResult result;
        ASSERT_TRUE(WaitFor(request, &buffer, &size, &result));
        EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, result.m_LoadResult);
        EXPECT_EQ(qvResource::RESULT_PENDING, result.m_PreloadResult);
        EXPECT_EQ(0, gate.m_Calls.load());
        qvResource::FreeLoad(m_Queue, request);
    }

    // Takes the queue's mutex, as the worker changes the count while the test runs.
    uint64_t BytesWaiting(qvResource::HLoadQueue queue)
    {
        QV_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        return queue->m_BytesWaiting;
    }

    // Looks through the buffers of all slots, in use or not, because a freed slot keeps its grown
    // buffer until the worker trims it.
    uint32_t LargestBuffer(qvResource::HLoadQueue queue)
    {
        QV_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        uint32_t largest = 0;
        for (uint32_t i = 0; i < qvResource::LOAD_QUEUE_SIZE; ++i)
            largest = std::max(largest, queue->m_Request[i].m_Buffer.Capacity());
        return largest;
    }

    TEST_F(LoadQueue, the_worker_pauses_while_four_mebibytes_wait_and_trims_its_buffers_when_idle)
    {
        std::vector<std::string> paths;
        // Each file is 1.5 MiB. After two loads 3 MiB wait, below the limit, so the third is still
        // taken and brings the total to 4.5 MiB.
        for (int i = 0; i < 4; ++i)
            paths.push_back(Write("big" + std::to_string(i) + ".bin", 1536 * 1024));
        qvResource::LoadPreloadInfo info = {nullptr, {nullptr, 0}, nullptr};
        std::vector<qvResource::LoadRequest*> requests;
        for (const std::string& path : paths)
            requests.push_back(qvResource::BeginLoad(m_Queue, path.c_str(), path.c_str(), &info));

        void* buffer = nullptr;
        uint32_t size = 0;
        qvResource::LoadResult result;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(WaitFor(requests[i], &buffer, &size, &result));
        EXPECT_GE(BytesWaiting(m_Queue), qvResource::MAX_BYTES_WAITING);
        // 4.5 MiB wait: the fourth request is not taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The pause before this gives the worker ample time to load the fourth file if it were
        // going to.
        EXPECT_EQ(-1, qvResource::EndLoad(m_Queue, requests[3], &buffer, &size, &result));

        // Drops the waiting total to about 3 MiB, under the limit, and lets the worker go on with
        // the fourth request.
        qvResource::FreeLoad(m_Queue, requests[0]);
        ASSERT_TRUE(WaitFor(requests[3], &buffer, &size, &result));
        EXPECT_EQ(1536u * 1024u, size);
        for (int i = 1; i < 4; ++i)
            qvResource::FreeLoad(m_Queue, requests[i]);
        EXPECT_EQ(0u, BytesWaiting(m_Queue));

        // Freed grown buffers wake the worker, which gives them back while it has nothing to do.
        for (int i = 0; i < 5000 && LargestBuffer(m_Queue) > qvResource::LOAD_BUFFER_CAPACITY; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_LE(LargestBuffer(m_Queue), qvResource::LOAD_BUFFER_CAPACITY);
    }

    // A failed load can leave a grown, empty buffer in its finished slot (the archive reader
    // reserves the entry's size before it finds the payload corrupt). The idle worker must not
    // trim it: the capacity counted as waiting is taken off again only by FreeLoad.
    TEST(LoadQueueAccounting, a_failed_load_that_grew_its_buffer_is_counted_off_when_freed)
    {
        std::string dir = qvTest::MakeTempDir("load_queue_corrupt_archive");
        std::string archive = qvResourceTest::ArchiveDir("lz4");
        // The index and the manifest are copied intact, so the entry is still found and the load
        // fails only once its payload is read.
        qvTest::WriteFile(dir + "/game.arci", qvTest::ReadFile(archive + "/game.arci"));
        qvTest::WriteFile(dir + "/game.qvmanifest", qvTest::ReadFile(archive + "/game.qvmanifest"));
        // Every payload zeroed: the entries still fit the file, none decompresses.
        qvTest::WriteFile(dir + "/game.arcd", std::vector<uint8_t>(qvTest::ReadFile(archive + "/game.arcd").size(), 0));

        qvResource::ClearArchiveLoaders();
        qvResourceArchive::RegisterDefaultArchiveLoader();
        qvResource::NewFactoryParams params;
        qvResource::HFactory factory = qvResource::NewFactory(&params, ("qvmanif:" + dir + "/game.qvmanifest").c_str());
        ASSERT_NE(nullptr, factory);
        qvResource::HLoadQueue queue = qvResource::NewLoadQueue(factory);
        qvResource::LoadPreloadInfo info = {nullptr, {nullptr, 0}, nullptr};
        qvResource::LoadRequest* request = qvResource::BeginLoad(queue, "/big/blob.testc", "/big/blob.testc", &info);
        void* buffer = nullptr;
        uint32_t size = 0;
        qvResource::LoadResult result;
        while (qvResource::EndLoad(queue, request, &buffer, &size, &result) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(qvResource::RESULT_IO_ERROR, result.m_LoadResult);
        // The load failed, yet more than the default capacity is counted, which shows that the
        // buffer had grown before the error.
        EXPECT_GT(BytesWaiting(queue), (uint64_t)qvResource::LOAD_BUFFER_CAPACITY);
        qvResource::FreeLoad(queue, request);
        EXPECT_EQ(0u, BytesWaiting(queue));
        qvResource::DeleteLoadQueue(queue);
        qvResource::DeleteFactory(factory);
    }
}
