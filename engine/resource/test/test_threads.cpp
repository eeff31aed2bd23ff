/*
 * Stresses one factory from four threads at once and checks that no thread sees wrong bytes. Three
 * workers read files either through GetRaw or through the factory's own load buffer, while the
 * main thread gets and releases resources made from some of the same files. The expected contents
 * are read before any thread starts and are only read afterwards, so they need no lock; the
 * workers report through one atomic counter.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <qvlib/mutex.h>
#include <resource/resource.h>

#include "../src/resource_private.h"
#include "resource_test_util.h"

using namespace qvResourceTest;

// Byte loads from other threads (the load queue's use) run under the factory mutex while the main
// thread gets and releases resources.
TEST(FactoryThreads, byte_loads_on_workers_and_gets_on_the_main_thread_do_not_interfere)
{
    qvResource::NewFactoryParams params;
    qvResource::HFactory factory = qvResource::NewFactory(&params, TreeDir().c_str());
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(factory));

    const std::vector<std::string> paths = {"/a/b.testc", "/a/c.testc", "/logic/main.testc", "/big/blob.testc"};
    std::vector<std::vector<uint8_t>> expected;
    for (const std::string& path : paths)
        expected.push_back(ReadFile(TreeDir() + path));

    std::atomic<int> mismatches(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
    {
        workers.emplace_back([&, t]() {
            for (int i = 0; i < 40; ++i)
            {
                // Offsetting by t starts each worker on a different path: worker 1 at i = 3 takes
                // (3 + 1) % 4 = 0, "/a/b.testc". Even indices go through GetRaw and odd ones
                // through the shared buffer.
                size_t which = (size_t)(i + t) % paths.size();
                if (which % 2 == 0)
                {
                    void* buffer = 0;
                    uint32_t size = 0;
                    if (qvResource::GetRaw(factory, paths[which].c_str(), &buffer, &size) != qvResource::RESULT_OK ||
                        std::vector<uint8_t>((uint8_t*)buffer, (uint8_t*)buffer + size) != expected[which])
                        ++mismatches;
                    // The caller owns what GetRaw hands out, and a buffer still null is harmless
                    // to free.
                    free(buffer);
                }
                else
                {
                    // As the load queue does it: the factory's own buffer, under its lock.
                    qvMutex::HMutex mutex = qvResource::GetLoadMutex(factory);
                    qvMutex::Lock(mutex);
                    char canonical[qvResource::MAX_PATH_LENGTH + 1];
                    qvResource::GetCanonicalPath(paths[which].c_str(), canonical, sizeof(canonical));
                    char* bytes = 0;
                    uint32_t size = 0;
                    if (qvResource::LoadResourceToBuffer(factory, canonical, paths[which].c_str(), &bytes, &size) !=
                            qvResource::RESULT_OK ||
                        std::vector<uint8_t>((uint8_t*)bytes, (uint8_t*)bytes + size) != expected[which])
                        ++mismatches;
                    // The bytes belong to the factory and another load may overwrite them, so the
                    // comparison has to finish before the lock is given up.
                    qvMutex::Unlock(mutex);
                }
            }
        });
    }
    for (int i = 0; i < 40; ++i)
    {
        // i % 3 leaves out the fourth path, so "/big/blob.testc" is only ever read as bytes by the
        // workers.
        void* resource = 0;
        ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(factory, paths[i % 3].c_str(), &resource));
        EXPECT_EQ(std::string(expected[i % 3].begin(), expected[i % 3].end()), ContentOf(resource));
        qvResource::Release(factory, resource);
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(0, mismatches.load());
    qvResource::DeleteFactory(factory);
}
