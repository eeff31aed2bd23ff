/*
 * Gives liveupdate tests a game on disk and the helpers to drive it. SetUp builds the folders and
 * reads the manifest's digests and signature, StartUp and ShutDown bracket an engine run, and a
 * test may do several runs over the same folders to see what persists. Asynchronous jobs report
 * through OnJob into a Callback, and RunFrames pumps liveupdate until these are filled in. Store
 * combines the steps for a Download built by MakeDownload.
 */
#ifndef RESOURCE_TEST_LIVEUPDATE_TEST_UTIL_H
#define RESOURCE_TEST_LIVEUPDATE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qdf/qdf.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/files.h>
#include <resource/liveupdate.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include "resource_test_util.h"

// The liveupdate suites' game: the "liveupdate" fixture archive (three resources left out) copied
// into a bundle folder with its public key, and a fresh application-support home per test. Each
// StartUp is an engine start: loaders registered, a new factory, liveupdate initialised.

namespace qvLiveUpdateTest
{
    // Use a fresh one for each job: RunFrames looks only at m_Called, so a reused one would seem
    // finished before its job is. m_Thread has no value until m_Called is true.
    struct Callback
    {
        bool      m_Called = false;
        bool      m_Success = false;
        pthread_t m_Thread;
        int       m_Order = -1;
    };

    // A static inside an inline function is a single object across all translation units, so the
    // header needs no separate definition.
    inline int& CallbackCount()
    {
        static int count = 0;
        return count;
    }

    // The context must point to a Callback that is still alive when the job finishes.
    inline void OnJob(bool success, void* context)
    {
        Callback* callback = (Callback*)context;
        callback->m_Called = true;
        callback->m_Success = success;
        callback->m_Thread = pthread_self();
        // Takes the number before the increment, so the first callback of a test gets 0 and the
        // second 1, and tests can compare the order of completion.
        callback->m_Order = CallbackCount()++;
    }

    // A downloaded resource: the 16-byte header, then the payload stored as it is.
    struct Download
    {
        std::vector<uint8_t> m_Bytes;
        std::string          m_Digest;
        // Passes a pointer into m_Bytes with the full length, header included, so m_Bytes must not
        // be resized while the result is in use.
        qvResourceArchive::LiveUpdateResource Resource() const
        {
            return qvResourceArchive::LiveUpdateResource(m_Bytes.data(), (uint32_t)m_Bytes.size());
        }
    };

    class LiveUpdateGame : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            qvSys::EngineInfoParam info = {"x86_64-linux", LIVEUPDATE_ENGINE_VERSION, "0123456789abcdef0123456789abcdef01234567", false};
            qvSys::SetEngineInfo(info);
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            m_Home = qvTest::MakeTempDir("liveupdate_home_" + name);
            // Set before the support path is asked for and before any engine start, because
            // XDG_DATA_HOME decides where user data goes on Linux. Each test thus works in its own
            // home, not the developer's.
            setenv("XDG_DATA_HOME", m_Home.c_str(), 1);
            m_Bundle = qvTest::MakeTempDir("liveupdate_bundle_" + name);
            for (const char* file : {"game.arci", "game.arcd", "game.qvmanifest"})
                qvTest::WriteFile(m_Bundle + "/" + file, qvTest::ReadFile(qvResourceTest::ArchiveDir("liveupdate") + "/" + file));
            qvTest::WriteFile(m_Bundle + "/game.public.der", qvTest::ReadFile(qvResourceTest::KeyDir() + "/game.public.der"));

            m_GameManifest = qvTest::ReadFile(m_Bundle + "/game.qvmanifest");
            qvResource::Manifest manifest = {};
            // A parse failure is not reported here; it leaves m_Folder empty, which the assertion
            // below turns into a failed setup.
            if (qvResource::ParseManifest(m_GameManifest.data(), (uint32_t)m_GameManifest.size(), &manifest) ==
                qvResource::RESULT_OK)
            {
                char folder[1024];
                qvResource::GetApplicationSupportPath(&manifest, folder, sizeof(folder));
                m_Folder = folder;
                const auto& signature = manifest.m_ManifestFile->m_Signature;
                // Copied, like the digests below, because the parsed messages are freed at the end
                // of this block.
                m_Signature.assign(signature.m_Data, signature.m_Data + signature.m_Count);
                for (uint32_t i = 0; i < manifest.m_ManifestData->m_Resources.m_Count; ++i)
                {
                    const auto& entry = manifest.m_ManifestData->m_Resources.m_Data[i];
                    m_Digests.push_back({entry.m_Url, qvTest::ToHex(entry.m_Hash.m_Data.m_Data, entry.m_Hash.m_Data.m_Count)});
                }
                // Data and file are two separately allocated messages, and each needs its own
                // free.
                qvQDF::FreeMessage(manifest.m_ManifestData);
                qvQDF::FreeMessage(manifest.m_ManifestFile);
            }
            ASSERT_FALSE(m_Folder.empty());
            // The counter outlives a test when several run in one process, so it starts again from
            // 0 here.
            CallbackCount() = 0;
        }

        void TearDown() override
        {
            // Null when the test has shut down by itself or setup failed before a start; shutting
            // down again would delete a null factory.
            if (m_Factory)
                ShutDown();
        }

        // With directory set, the factory mounts the plain file tree instead of the bundle's
        // manifest. A failed assertion leaves only this function, so the calling test continues
        // unless it checks for it.
        void StartUp(uint32_t flags = qvResource::FACTORY_FLAG_LIVEUPDATE, bool directory = false)
        {
            // The loader list outlives a factory, so a second start in one test must empty it
            // before registering again.
            qvResource::ClearArchiveLoaders();
            qvResourceArchive::RegisterDefaultArchiveLoader();
            qvLiveUpdate::RegisterArchiveLoaders();
            qvResource::NewFactoryParams params;
            params.m_Flags = flags;
            std::string uri = directory ? qvResourceTest::TreeDir() : "qvmanif:" + m_Bundle + "/game.qvmanifest";
            m_Factory = qvResource::NewFactory(&params, uri.c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(qvResource::RESULT_OK, qvResourceTest::RegisterTestType(m_Factory));
            qvLiveUpdate::Initialize(m_Factory);
        }

        void ShutDown()
        {
            // Liveupdate was initialised with this factory, so it is finalised while the factory
            // still exists.
            qvLiveUpdate::Finalize();
            qvResource::DeleteFactory(m_Factory);
            m_Factory = nullptr;
        }

        // Runs frames until every callback has been called; false after a few seconds.
        bool RunFrames(const std::vector<Callback*>& callbacks)
        {
            // A steady clock keeps the 20-second limit unaffected by changes to the system time.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline)
            {
                // Updates before checking, so an empty list still runs one frame and then returns
                // true.
                qvLiveUpdate::Update();
                bool all = true;
                for (Callback* callback : callbacks)
                    all = all && callback->m_Called;
                if (all)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        }

        // The resource's content, or "" when the factory cannot get it.
        std::string Text(const char* path)
        {
            void* resource = nullptr;
            // A resource whose content is empty also gives "", so tests that tell the two apart
            // need non-empty content.
            if (qvResource::Get(m_Factory, path, &resource) != qvResource::RESULT_OK)
                return "";
            // The text is copied out before the release, which may destroy the resource.
            std::string text = qvResourceTest::ContentOf(resource);
            qvResource::Release(m_Factory, resource);
            return text;
        }

        // A tree file as liveupdate receives it, with the digest the game manifest lists for it.
        Download MakeDownload(const std::string& path)
        {
            Download download;
            std::vector<uint8_t> content = qvTest::ReadFile(qvResourceTest::TreeDir() + path);
            // The header starts as 16 zero bytes, and only the first four are filled in below.
            download.m_Bytes.assign(16, 0);
            uint32_t size = (uint32_t)content.size();
            // Writes the size with the high byte first: 300 bytes is 0x12C and becomes 00 00 01
            // 2C.
            for (int i = 0; i < 4; ++i)
                download.m_Bytes[i] = (uint8_t)(size >> (24 - 8 * i));
            download.m_Bytes.insert(download.m_Bytes.end(), content.begin(), content.end());
            // The path must be spelled as in the manifest, with its leading slash, as it is also
            // appended to the tree folder. An unlisted path fails the test without stopping it,
            // and the digest stays empty.
            for (auto& entry : m_Digests)
            {
                if (entry.first == path)
                    download.m_Digest = entry.second;
            }
            EXPECT_FALSE(download.m_Digest.empty()) << path;
            return download;
        }

        // Queues the store of a download into the current manifest and runs frames until its
        // callback; the callback's success.
        bool Store(const Download& download, Callback* callback)
        {
            // A local is enough because this function waits for the callback before it returns, so
            // the resource outlives the queued job.
            qvResourceArchive::LiveUpdateResource resource = download.Resource();
            qvResource::HManifest manifest = qvLiveUpdate::GetCurrentManifest();
            EXPECT_NE(nullptr, manifest);
            EXPECT_EQ(qvLiveUpdate::RESULT_OK,
                      qvLiveUpdate::StoreResourceAsync(manifest, download.m_Digest.c_str(), (uint32_t)download.m_Digest.size(),
                                                       &resource, OnJob, callback));
            EXPECT_TRUE(RunFrames({callback}));
            EXPECT_TRUE(pthread_equal(pthread_self(), callback->m_Thread)) << "callbacks run on the main thread";
            return callback->m_Success;
        }

        // The name is relative to the liveupdate folder, without a leading slash.
        bool Exists(const char* name) const
        {
            return qvSys::Exists((m_Folder + "/" + name).c_str());
        }

        std::string                                      m_Home;
        std::string                                      m_Bundle;
        // The liveupdate folder of the game.
        std::string                                      m_Folder;
        // The manifest file's bytes as they are in the bundle, for tests that need an altered or
        // identical copy.
        std::vector<uint8_t>                             m_GameManifest;
        std::vector<uint8_t>                             m_Signature;
        // Pairs of resource URL and hex digest, in the manifest's order.
        std::vector<std::pair<std::string, std::string>> m_Digests;
        // Non-null exactly while an engine run is open; TearDown relies on this.
        qvResource::HFactory                             m_Factory = nullptr;
    };
}

#endif
