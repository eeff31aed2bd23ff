#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qdf/qdf.h>

#include "qdf/test/proto/every_kind_qdf.h"
#include "qdf_test_util.h"

using namespace qdf_test;

// Loads run on the loader thread and the main thread at once. The first loads of a message type
// in a process also make its shared record facts; every thread must get identical blocks.
TEST(QDFThreads, concurrent_first_loads_give_identical_blocks)
{
    std::vector<uint8_t> bytes = Fixture("every_kind.bin");
    ASSERT_FALSE(bytes.empty());
    const int THREADS = 8;
    std::atomic<int> ready(0);
    std::vector<std::vector<uint8_t>> blocks(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([&, t]() {
            ++ready;
            while (ready.load() < THREADS)
            {
            }
            for (int i = 0; i < 20; ++i)
            {
                void* message = nullptr;
                uint32_t size = 0;
                if (qvQDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), qvQdfTestQDF::EveryKind::m_QDFDescriptor, &message,
                                       qvQDF::OPTION_OFFSET_POINTERS, &size) != qvQDF::RESULT_OK)
                    return;
                blocks[t].assign((const uint8_t*)message, (const uint8_t*)message + size);
                qvQDF::FreeMessage(message);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_FALSE(blocks[0].empty());
    for (int t = 1; t < THREADS; ++t)
        EXPECT_EQ(blocks[0], blocks[t]) << t;
}
