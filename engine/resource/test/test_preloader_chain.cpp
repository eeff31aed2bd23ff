// A resource that fails while the preloader makes what named it says which requests named it, as
// a synchronous load's chain would: the create callbacks the preloader runs see the requests above
// them as the loads under way.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/wire.h>
#include <resource/resource.h>
#include <resource/resource_preloader.h>

#include "preload_node_type.h"
#include "resource_test_util.h"

namespace
{
    class PreloaderChain : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvResourceTest::ResetCalls();
            m_Dir = qvTest::MakeTestDir("preloader_chain");
            qvResource::NewFactoryParams params;
            m_Factory = qvResource::NewFactory(&params, m_Dir.c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(qvResource::RESULT_OK, qvPreloadTest::RegisterNodeType(m_Factory, &m_Nodes));
            ASSERT_EQ(qvResource::RESULT_OK, qvResourceTest::RegisterTestType(m_Factory));
            // root.nodec hints mid.nodec, which hints leaf.testc, which gets a file that is not there.
            PutNode("/root.nodec", "/mid.nodec");
            PutNode("/mid.nodec", "/leaf.testc");
            qvTest::WriteFile(m_Dir + "/leaf.testc", std::string("dep:/missing.testc\n"));
        }

        void TearDown() override { qvResource::DeleteFactory(m_Factory); }

        void PutNode(const std::string& path, const std::string& dependency)
        {
            qvTest::WriteFile(m_Dir + path, qvTest::Wire().String(1, dependency).m_Bytes);
        }

        qvResource::Result Run(qvResource::HPreloader preloader)
        {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            qvResource::Result result = qvResource::RESULT_PENDING;
            while (result == qvResource::RESULT_PENDING && std::chrono::steady_clock::now() < deadline)
                result = qvResource::UpdatePreloader(preloader, 0, 0, 2000);
            return result;
        }

        std::string            m_Dir;
        qvResource::HFactory   m_Factory = 0;
        qvPreloadTest::NodeType m_Nodes;
    };
}

TEST_F(PreloaderChain, a_failing_dependency_names_the_requests_above_it)
{
    qvTest::LogCapture log;
    qvResource::HPreloader preloader = qvResource::NewPreloader(m_Factory, "/root.nodec");
    // The nodes take what loaded and record the rest, so the root completes without the leaf.
    EXPECT_EQ(qvResource::RESULT_OK, Run(preloader));
    qvResource::DeletePreloader(preloader);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                            "Resource not found: /missing.testc (named by /leaf.testc, named by /mid.nodec, named by "
                            "/root.nodec)"))
        << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Unable to create resource: /leaf.testc: RESOURCE_NOT_FOUND "
                                                         "(named by /mid.nodec, named by /root.nodec)"))
        << log.All();
}

TEST_F(PreloaderChain, an_extra_path_is_named_by_the_caller_not_by_the_root)
{
    // A root that names nothing, and the leaf given beside it.
    qvTest::WriteFile(m_Dir + "/solo.nodec", qvTest::Wire().String(2, "solo").m_Bytes);
    qvTest::LogCapture log;
    const char* paths[] = {"/solo.nodec", "/leaf.testc"};
    qvResource::HPreloader preloader = qvResource::NewPreloaderFromPaths(m_Factory, paths, 2);
    EXPECT_EQ(qvResource::RESULT_OK, Run(preloader));
    qvResource::DeletePreloader(preloader);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Resource not found: /missing.testc (named by /leaf.testc)"))
        << log.All();
    EXPECT_FALSE(log.Contains("named by /solo.nodec")) << log.All();
}
