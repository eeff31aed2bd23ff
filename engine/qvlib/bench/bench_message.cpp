// Post + dispatch throughput of a message socket against the obvious queue (std::mutex +
// std::deque<std::vector<char>>), single-threaded and with 1 and 4 posting threads feeding one
// dispatching thread. Every heap call is counted (qv_test_heap_count) so each run also reports
// allocations per message after warm-up. The ratio table at the end compares each socket run with
// its peer. The count is kept per thread and without a locked instruction, so counting costs the
// naive queue, which allocates per message, next to nothing.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/message.h>
#include <qvtest/heap_count.h>

namespace
{
    // Messages posted between two dispatches in the single-threaded runs.
    const uint32_t BATCH = 64;
    // Messages each posting thread sends per iteration in the threaded runs.
    const uint32_t POSTS_PER_THREAD = 20000;

    // What a handler does with a message: touch the payload so the copy cannot be skipped.
    struct Sink
    {
        uint64_t m_Sum;
        uint64_t m_Count;
    };

    inline void Consume(Sink* sink, const void* data, uint32_t size)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        sink->m_Sum += size ? bytes[0] + bytes[size - 1] : 0;
        ++sink->m_Count;
    }

    void SocketHandler(qvMessage::Message* message, void* user_ptr)
    {
        Consume((Sink*)user_ptr, message->m_Data, message->m_DataSize);
    }

    struct SocketQueue
    {
        SocketQueue()
        {
            qvMessage::Result result = qvMessage::NewSocket("bench", &m_Socket);
            if (result != qvMessage::RESULT_OK)
                abort();
            qvMessage::ResetURL(&m_Receiver);
            m_Receiver.m_Socket = m_Socket;
        }
        ~SocketQueue() { qvMessage::DeleteSocket(m_Socket); }

        void Post(const void* data, uint32_t size)
        {
            qvMessage::Post(0, &m_Receiver, 1, 0, 0, 0, data, size, 0);
        }
        void Dispatch(Sink* sink) { qvMessage::Dispatch(m_Socket, SocketHandler, sink); }
        void DispatchBlocking(Sink* sink) { qvMessage::DispatchBlocking(m_Socket, SocketHandler, sink); }

        qvMessage::HSocket m_Socket;
        qvMessage::URL m_Receiver;
    };

    struct NaiveQueue
    {
        void Post(const void* data, uint32_t size)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            bool was_empty = m_Queue.empty();
            m_Queue.emplace_back((const char*)data, (const char*)data + size);
            if (was_empty)
                m_Condition.notify_one();
        }
        void Drain(Sink* sink, bool blocking)
        {
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                if (blocking && m_Queue.empty())
                    m_Condition.wait(lock);
                m_Taken.swap(m_Queue);
            }
            for (const std::vector<char>& message : m_Taken)
                Consume(sink, message.data(), (uint32_t)message.size());
            // Kept, so its map is reused by the next swap.
            m_Taken.clear();
        }
        void Dispatch(Sink* sink) { Drain(sink, false); }
        void DispatchBlocking(Sink* sink) { Drain(sink, true); }

        std::mutex m_Mutex;
        std::condition_variable m_Condition;
        std::deque<std::vector<char>> m_Queue;
        // Only the dispatching thread touches it.
        std::deque<std::vector<char>> m_Taken;
    };

    template <typename QUEUE>
    void SingleThread(benchmark::State& state)
    {
        uint32_t size = (uint32_t)state.range(0);
        std::vector<uint8_t> payload(size, 0x5a);
        QUEUE queue;
        Sink sink = {0, 0};
        for (int warm = 0; warm < 4; ++warm)
        {
            for (uint32_t i = 0; i < BATCH; ++i)
                queue.Post(payload.data(), size);
            queue.Dispatch(&sink);
        }

        uint64_t allocations = qvTest::ThreadHeapCalls();
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < BATCH; ++i)
                queue.Post(payload.data(), size);
            queue.Dispatch(&sink);
        }
        allocations = qvTest::ThreadHeapCalls() - allocations;
        benchmark::DoNotOptimize(sink.m_Sum);
        uint64_t messages = (uint64_t)state.iterations() * BATCH;
        state.SetItemsProcessed((int64_t)messages);
        state.counters["allocs/msg"] = (double)allocations / (double)messages;
    }

    template <typename QUEUE>
    void Threaded(benchmark::State& state)
    {
        uint32_t size = (uint32_t)state.range(0);
        uint32_t posters = (uint32_t)state.range(1);
        std::vector<uint8_t> payload(size, 0x5a);
        QUEUE queue;
        Sink sink = {0, 0};
        // What the posting threads allocated, each adding its own count once it is done.
        std::atomic<uint64_t> poster_allocations(0);

        auto run_once = [&]() {
            uint64_t target = sink.m_Count + (uint64_t)posters * POSTS_PER_THREAD;
            std::vector<std::thread> threads;
            threads.reserve(posters);
            for (uint32_t t = 0; t < posters; ++t)
            {
                threads.emplace_back([&]() {
                    uint64_t before = qvTest::ThreadHeapCalls();
                    for (uint32_t i = 0; i < POSTS_PER_THREAD; ++i)
                        queue.Post(payload.data(), size);
                    poster_allocations.fetch_add(qvTest::ThreadHeapCalls() - before, std::memory_order_relaxed);
                });
            }
            while (sink.m_Count < target)
                queue.DispatchBlocking(&sink);
            for (std::thread& thread : threads)
                thread.join();
        };

        // The first run grows the socket's pages to the backlog the posters build up.
        run_once();
        run_once();
        uint64_t allocations = qvTest::ThreadHeapCalls() + poster_allocations.load();
        uint64_t thread_allocations = 0;
        for (auto _ : state)
        {
            run_once();
            // Not the queue's: the thread vector and one state record per std::thread.
            thread_allocations += 1 + posters;
        }
        allocations = qvTest::ThreadHeapCalls() + poster_allocations.load() - allocations - thread_allocations;
        benchmark::DoNotOptimize(sink.m_Sum);
        uint64_t messages = (uint64_t)state.iterations() * posters * POSTS_PER_THREAD;
        state.SetItemsProcessed((int64_t)messages);
        state.counters["allocs/msg"] = (double)allocations / (double)messages;
    }

    // Keeps each run's messages per second by name and prints socket/naive ratios at the end.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs)
            {
                auto it = run.counters.find("items_per_second");
                if (it != run.counters.end())
                    m_Rates[run.benchmark_name()] = it->second.value;
            }
        }

        void PrintRatios()
        {
            printf("\nmessages per second, socket vs naive queue:\n");
            printf("%-28s %14s %14s %8s\n", "case", "socket", "naive", "ratio");
            for (const auto& entry : m_Rates)
            {
                const std::string& name = entry.first;
                if (name.compare(0, 7, "socket/") != 0)
                    continue;
                std::string peer = "naive/" + name.substr(7);
                auto it = m_Rates.find(peer);
                if (it == m_Rates.end())
                    continue;
                printf("%-28s %14.0f %14.0f %7.2fx\n", name.substr(7).c_str(), entry.second, it->second, entry.second / it->second);
            }
        }

    private:
        std::map<std::string, double> m_Rates;
    };
}

int main(int argc, char** argv)
{
    // Each naive batch frees everything it allocated, at the top of the heap. With glibc's
    // default threshold that top is handed back to the kernel after every batch of large
    // messages and faulted in again by the next, a cost of this loop rather than of the queue,
    // which made the naive 3968-byte figures depend on what happened to lie above them.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    for (int64_t size : {16, 256, 3968})
    {
        benchmark::RegisterBenchmark("socket/single", SingleThread<SocketQueue>)->Arg(size)->ArgName("payload");
        benchmark::RegisterBenchmark("naive/single", SingleThread<NaiveQueue>)->Arg(size)->ArgName("payload");
        for (int64_t posters : {1, 4})
        {
            benchmark::RegisterBenchmark("socket/threaded", Threaded<SocketQueue>)->Args({size, posters})
                ->ArgNames({"payload", "posters"})->UseRealTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("naive/threaded", Threaded<NaiveQueue>)->Args({size, posters})
                ->ArgNames({"payload", "posters"})->UseRealTime()->Unit(benchmark::kMillisecond);
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
