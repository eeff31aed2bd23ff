/*
 * Runs the resource preloader against a directory of node files and checks what it loads, in which
 * order and on which thread. The fixture registers two node types whose callbacks record their
 * calls in m_Nodes and m_Pending, and the tests read those records after Run has driven the
 * preloader to a result. Loaded resources are looked at before DeletePreloader, because the
 * preloader holds the references that keep them alive. Tests that loop over cases clear the
 * records they compare at the start of each pass. TearDown then demands that no resource is left
 * in the factory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <qvsdk/qvlib/hash.h>
#include <qvtest/log_capture.h>
#include <resource/resource.h>
#include <resource/resource_preloader.h>

#include "../src/load/preloader_private.h"
#include "preload_node_type.h"

using qvPreloadTest::NodeResource;
using qvPreloadTest::NodeType;

namespace
{
    // Number of distinct nodes reached from /preload/root.nodec. A node named by several parents
    // counts once, since the create and preload records are both keyed by path.
    const int TREE_SIZE = 211;

    // Owns the factory and the two call records. The factory is given the addresses of the
    // records, so they have to outlive it; as members they do, because TearDown deletes the
    // factory first.
    class Preloader : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, PRELOAD_TREE_DIR);
            ASSERT_NE(nullptr, m_Factory);
            // Set before any load so that each resource of the second type, extension "pendc",
            // stays in post-create. The first type uses the default extension, "nodec" in the
            // paths below.
            m_Pending.m_PostCreatePending = true;
            ASSERT_EQ(qvResource::RESULT_OK, qvPreloadTest::RegisterNodeType(m_Factory, &m_Nodes));
            ASSERT_EQ(qvResource::RESULT_OK, qvPreloadTest::RegisterNodeType(m_Factory, &m_Pending, "pendc"));
        }

        void TearDown() override
        {
            // Counted while the factory still exists. A test that forgets to delete its preloader,
            // or a preloader that keeps a reference, shows up here.
            EXPECT_EQ(0u, LoadedCount()) << "the preloader left resources behind";
            qvResource::DeleteFactory(m_Factory);
        }

        // Updates until the preloader is done; RESULT_PENDING when that takes too long.
        qvResource::Result Run(qvResource::HPreloader preloader, uint32_t budget = 2000,
                               qvResource::FPreloaderCompleteCallback callback = nullptr, void* user_data = nullptr)
        {
            // The deadline turns a preloader that never finishes into a failed expectation instead
            // of a hung test run. A steady clock is used so that a change of the system time can't
            // shorten or stretch it.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            qvResource::Result result = qvResource::RESULT_PENDING;
            while (result == qvResource::RESULT_PENDING && std::chrono::steady_clock::now() < deadline)
                result = qvResource::UpdatePreloader(preloader, callback, user_data, budget);
            // Either the first result that isn't RESULT_PENDING, or RESULT_PENDING itself when the
            // 20 seconds ran out.
            return result;
        }

        uint32_t LoadedCount()
        {
            uint32_t count = 0;
            // The lambda captures nothing, so it converts to a plain function pointer; the counter
            // reaches it through the context argument instead.
            qvResource::IterateResources(
                m_Factory,
                [](const qvResource::IteratorResource&, void* context) {
                    ++*(uint32_t*)context;
                    return true;
                },
                &count);
            return count;
        }

        // Looks a resource up by the hash of its path without taking a reference, so the pointer
        // is good only while something else, here the preloader, holds the resource. Returns null
        // when the path isn't loaded.
        const NodeResource* Loaded(const char* path)
        {
            qvResource::ResourceDescriptor* descriptor = qvResource::FindDescriptorByHash(m_Factory, qvHashString64(path));
            return descriptor ? (const NodeResource*)descriptor->m_Resource : nullptr;
        }

        qvResource::HFactory m_Factory = nullptr;
        NodeType             m_Nodes;
        NodeType             m_Pending;
    };

    TEST_F(Preloader, a_tree_is_created_leaves_first_and_each_resource_is_read_once)
    {
        // From a budget that ends every call almost at once to a whole frame's.
        for (uint32_t budget : {0u, 500u, 16000u})
        {
            SCOPED_TRACE(budget);
            // The fixture is shared by all three budgets, so the records of the last round must go
            // or the counts would add up to 422 in the second. m_PreloadsWithoutHints is left
            // alone: it has to be zero over all rounds together.
            m_Nodes.m_Preloads.clear();
            m_Nodes.m_Creates.clear();
            m_Nodes.m_CreateOrder.clear();
            m_Nodes.m_PreloadThreads.clear();
            m_Nodes.m_Destroys = 0;

            qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, "/preload/root.nodec");
            ASSERT_EQ(qvResource::RESULT_OK, Run(preloader, budget));

            EXPECT_EQ(TREE_SIZE, (int)m_Nodes.m_Creates.size());
            EXPECT_EQ(TREE_SIZE, (int)m_Nodes.m_Preloads.size());
            for (auto& created : m_Nodes.m_Creates)
            {
                EXPECT_EQ(1, created.second) << created.first;
                // Indexing the map adds a zero for a path that was never preloaded, so a missing
                // read fails as 0 against 1. The size was compared above, before such an entry
                // could change it.
                EXPECT_EQ(1, m_Nodes.m_Preloads[created.first]) << created.first;
                // Every dependency existed when the node was made: none was loaded synchronously.
                const NodeResource* node = Loaded(created.first.c_str());
                ASSERT_NE(nullptr, node) << created.first;
                EXPECT_TRUE(node->m_Missing.empty()) << created.first;
            }
            EXPECT_EQ(0, m_Nodes.m_PreloadsWithoutHints);
            // The number of thread names is checked before the map is indexed by name, because
            // indexing could itself add an entry. Together the two lines say that all 211 reads
            // ran on the one load thread.
            EXPECT_EQ(1u, m_Nodes.m_PreloadThreads.size());
            EXPECT_EQ(TREE_SIZE, m_Nodes.m_PreloadThreads["AsyncLoad"]);
            // The root depends on everything else, so leaves-first order puts it at the end.
            EXPECT_EQ("/preload/root.nodec", m_Nodes.m_CreateOrder.back());
            // The mid that names a leaf twice holds it twice: the preloader made one request.
            EXPECT_EQ(6u, Loaded("/preload/b0/mid0.nodec")->m_Dependencies.size());

            qvResource::DeletePreloader(preloader);
            // Checked inside the loop as well as in TearDown: the next budget needs an empty
            // factory, or nodes still loaded would not be read again and its counts would fall
            // short.
            EXPECT_EQ(0u, LoadedCount());
            EXPECT_EQ(TREE_SIZE, m_Nodes.m_Destroys);
        }
    }

    TEST_F(Preloader, a_loop_fails_only_the_looping_child_and_its_parent_still_completes)
    {
        struct Case
        {
            // The keys also serve as the full set of nodes that must be created, so a node that
            // misses nothing still needs an entry with an empty list.
            const char*              m_Root;
            // Node -> dependencies it was created without.
            std::map<std::string, std::vector<std::string>> m_Missing;
        };
        // In the first case a needs b and b needs a. The request for a below b closes the loop and
        // fails, so b is created without a, and a is then created with b present. In the second
        // the node misses only itself and its leaf loads as usual.
        const Case cases[] = {
            {"/preload/loop/a.nodec", {{"/preload/loop/a.nodec", {}}, {"/preload/loop/b.nodec", {"/preload/loop/a.nodec"}}}},
            {"/preload/loop/self.nodec",
             {{"/preload/loop/self.nodec", {"/preload/loop/self.nodec"}}, {"/preload/loop/leaf.nodec", {}}}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Root);
            m_Nodes.m_Preloads.clear();
            m_Nodes.m_Creates.clear();
            qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, c.m_Root);
            EXPECT_EQ(qvResource::RESULT_OK, Run(preloader));
            EXPECT_EQ(c.m_Missing.size(), m_Nodes.m_Creates.size());
            for (auto& expected : c.m_Missing)
            {
                const NodeResource* node = Loaded(expected.first.c_str());
                ASSERT_NE(nullptr, node) << expected.first;
                EXPECT_EQ(expected.second, node->m_Missing) << expected.first;
                // The looping child was never loaded a second time.
                EXPECT_EQ(1, m_Nodes.m_Preloads[expected.first]) << expected.first;
            }
            qvResource::DeletePreloader(preloader);
        }
    }

    // Unlike a node found among its own ancestors, these nodes are siblings under one root that
    // wait for each other. Which wait gets broken isn't fixed, so the test asks only that exactly
    // one is, and takes the path from the result.
    TEST_F(Preloader, branches_that_need_each_other_fail_one_wait_as_a_loop_and_the_root_completes)
    {
        struct Case
        {
            const char*              m_Root;
            // Nodes of the cycle without the root, which is why the expected number of creates is
            // one more: 3 for the pair and 4 for the ring.
            std::vector<std::string> m_Cycle;
        };
        const Case cases[] = {
            {"/preload/cross/pair.nodec", {"/preload/cross/a.nodec", "/preload/cross/b.nodec"}},
            {"/preload/cross/ring.nodec", {"/preload/cross/x.nodec", "/preload/cross/y.nodec", "/preload/cross/z.nodec"}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Root);
            m_Nodes.m_Preloads.clear();
            m_Nodes.m_Creates.clear();
            qvTest::LogCapture log;
            qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, c.m_Root);
            ASSERT_EQ(qvResource::RESULT_OK, Run(preloader));

            // Every node made once from one read; the one wait that closed the cycle is the one
            // dependency made without, and the log gives the chain, which starts and ends there.
            EXPECT_EQ(c.m_Cycle.size() + 1, m_Nodes.m_Creates.size());
            // Gathers the missing dependencies of all created nodes, so a second broken wait
            // anywhere would make the list longer than one.
            std::vector<std::string> missing;
            for (auto& created : m_Nodes.m_Creates)
            {
                EXPECT_EQ(1, created.second) << created.first;
                EXPECT_EQ(1, m_Nodes.m_Preloads[created.first]) << created.first;
                const NodeResource* node = Loaded(created.first.c_str());
                ASSERT_NE(nullptr, node) << created.first;
                missing.insert(missing.end(), node->m_Missing.begin(), node->m_Missing.end());
            }
            // Has to stop the test on failure, because the lines below read missing[0].
            ASSERT_EQ(1u, missing.size());
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Self referring resource detected")) << log.All();
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Reference chain:"));
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "0: " + missing[0])) << log.All();
            // The chain is numbered from 0 and ends on the path it began with. For the pair, with
            // two nodes, the same path stands at 0 and 2; for the ring at 0 and 3.
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, std::to_string(c.m_Cycle.size()) + ": " + missing[0]))
                << log.All();
            for (const std::string& path : c.m_Cycle)
                EXPECT_NE(std::string::npos, log.All().find(path)) << path;

            // Emptied so that the check after deletion sees only what the deletion logs. With the
            // cycle broken no request is still waiting, so there is nothing to wait for.
            log.Clear();
            qvResource::DeletePreloader(preloader);
            EXPECT_FALSE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Waiting for preloader to complete."));
        }
    }

    // Passed to OnComplete as user data: the test sets the answer to give and reads back how often
    // it was asked.
    struct Completion
    {
        int  m_Calls = 0;
        bool m_Answer = true;
    };

    // Returning false refuses a root that did load, and the preloader then ends with
    // RESULT_NOT_LOADED instead of RESULT_OK.
    bool OnComplete(void* user_data)
    {
        Completion* completion = (Completion*)user_data;
        ++completion->m_Calls;
        return completion->m_Answer;
    }

    TEST_F(Preloader, the_completion_callback_runs_once_for_a_created_root_and_may_refuse_it)
    {
        struct Case
        {
            const char*        m_Root;
            bool               m_Answer;
            qvResource::Result m_Result;
            int                m_Calls;
        };
        // The first two cases differ only in the callback's answer. In the other four the root is
        // never created, so the callback must not run: a path without its leading slash, a file
        // that isn't there, an extension with no type, and a message nested too deeply.
        const Case cases[] = {
            {"/preload/loop/leaf.nodec", true, qvResource::RESULT_OK, 1},
            {"/preload/loop/leaf.nodec", false, qvResource::RESULT_NOT_LOADED, 1},
            {"preload/loop/leaf.nodec", true, qvResource::RESULT_RESOURCE_NOT_FOUND, 0},
            {"/preload/none.nodec", true, qvResource::RESULT_RESOURCE_NOT_FOUND, 0},
            {"/preload/loop/leaf.unknown", true, qvResource::RESULT_UNKNOWN_RESOURCE_TYPE, 0},
            {"/preload/deep/too_deep.nodec", true, qvResource::RESULT_FORMAT_ERROR, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Root);
            // Needed by the relative path case, which expects no reads at all; the two cases
            // before it have read the leaf.
            m_Nodes.m_Preloads.clear();
            Completion completion;
            completion.m_Answer = c.m_Answer;
            qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, c.m_Root);
            EXPECT_EQ(c.m_Result, Run(preloader, 2000, OnComplete, &completion));
            // Asked again, the same answer, and no second call.
            EXPECT_EQ(c.m_Result, qvResource::UpdatePreloader(preloader, OnComplete, &completion, 2000));
            EXPECT_EQ(c.m_Calls, completion.m_Calls);
            if (c.m_Root[0] != '/')
            {
                EXPECT_TRUE(m_Nodes.m_Preloads.empty());
            }
            qvResource::DeletePreloader(preloader);
        }
    }

    TEST_F(Preloader, extra_paths_stay_loaded_until_the_preloader_is_deleted)
    {
        // The first path is the root and the rest are extras. The palette is listed twice on
        // purpose: the expected reference count of 1 shows that the repeat takes no second
        // reference.
        const char* paths[] = {"/preload/loop/leaf.nodec", "/preload/shared/palette.nodec", "/preload/b1/m1/leaf1.nodec",
                               "/preload/shared/palette.nodec"};
        qvResource::HPreloader preloader = qvResource::NewPreloaderFromPaths(m_Factory, paths, 4);
        ASSERT_EQ(qvResource::RESULT_OK, Run(preloader));
        for (const char* path : paths)
            EXPECT_EQ(1u, qvResource::GetRefCount(m_Factory, qvHashString64(path))) << path;
        qvResource::DeletePreloader(preloader);
        for (const char* path : paths)
            EXPECT_EQ(0u, qvResource::GetRefCount(m_Factory, qvHashString64(path))) << path;

        // A root that fails before it loads takes its extra paths down with it, and deleting the
        // preloader finds every request back on the free list.
        for (const char* root : {"preload/relative.nodec", "/preload/loop/leaf.unknown"})
        {
            SCOPED_TRACE(root);
            m_Nodes.m_Preloads.clear();
            const char* with_extras[] = {root, "/preload/shared/palette.nodec"};
            preloader = qvResource::NewPreloaderFromPaths(m_Factory, with_extras, 2);
            // Only compared against success, because the two roots fail with different results:
            // not found for the relative path, unknown type for the other.
            EXPECT_NE(qvResource::RESULT_OK, Run(preloader));
            qvResource::DeletePreloader(preloader);
            // The extra path is a valid file, yet it must not have been read either. Looking after
            // the deletion also covers work that the deletion itself might have finished.
            EXPECT_TRUE(m_Nodes.m_Preloads.empty());
        }
    }

    // The deepest nesting the qdf loader accepts, parsed by the preload callback on the 64 KiB
    // stack of the load queue's thread.
    TEST_F(Preloader, the_deepest_message_the_loader_accepts_preloads_on_the_load_thread)
    {
        // Its counterpart, /preload/deep/too_deep.nodec, ends in RESULT_FORMAT_ERROR in the
        // callback test, so the two files hold the limit from both sides.
        qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, "/preload/deep/ok.nodec");
        EXPECT_EQ(qvResource::RESULT_OK, Run(preloader));
        EXPECT_EQ(1, m_Nodes.m_PreloadThreads["AsyncLoad"]);
        qvResource::DeletePreloader(preloader);
    }

    TEST_F(Preloader, deletion_gives_up_on_a_post_create_that_never_ends)
    {
        qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, "/preload/pending/forever.pendc");
        // A fixed number of updates replaces Run, which would spin until its 20 second deadline on
        // a resource that stays pending. The post-create count below proves that the wait really
        // got that far.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(qvResource::RESULT_PENDING, qvResource::UpdatePreloader(preloader, nullptr, nullptr, 2000));
        EXPECT_GT(m_Pending.m_PostCreates, 0);

        // The limit is in microseconds: 1500 * 1000 is the 1500 ms named in the error message.
        qvResource::SetPreloaderDeleteWaitLimit(preloader, 1500 * 1000);
        qvTest::LogCapture log;
        auto start = std::chrono::steady_clock::now();
        qvResource::DeletePreloader(preloader);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Far above the 1.5 second limit, so a slow machine passes while a deletion that waits
        // without end does not.
        EXPECT_LT(seconds, 10.0);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Waiting for preloader to complete."));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                "Gave up waiting for the preloader of '/preload/pending/forever.pendc' after 1500 ms; "
                                "releasing what it holds"))
            << log.All();
        // Giving up still destroys the resource, once, even though its post-create never finished;
        // TearDown relies on that too.
        EXPECT_EQ(1, m_Pending.m_Destroys);
    }
}
