// What liveupdate leaves in its folder when a write fails (a full disk, here a file-size limit)
// or a store is cut short, and what start-up takes from such a folder: nothing stored before is
// lost, and no file a failed store wrote outlives it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvtest/disk.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <resource/liveupdate.h>

#include "liveupdate_test_util.h"

using namespace qvLiveUpdateTest;

namespace
{
    const char EXCLUDED[] = "/docs/excluded.testc";
    const char C[] = "/a/c.testc";

    class LiveUpdateStorage : public LiveUpdateGame
    {
    protected:
        // Stores the game's own manifest as a downloaded one (it verifies against the game's key).
        qvLiveUpdate::Result StoreGameManifest()
        {
            qvResource::Manifest downloaded = {};
            EXPECT_EQ(qvLiveUpdate::RESULT_OK,
                      qvLiveUpdate::ParseManifestBin(m_GameManifest.data(), (uint32_t)m_GameManifest.size(), &downloaded));
            qvLiveUpdate::Result result = qvLiveUpdate::StoreManifest(&downloaded);
            qvQDF::FreeMessage(downloaded.m_ManifestData);
            qvQDF::FreeMessage(downloaded.m_ManifestFile);
            return result;
        }

        // In a started run: a store goes through, and the next start mounts it under the stored
        // manifest.
        void ExpectTheStoredManifestServesAStore()
        {
            Callback stored;
            EXPECT_TRUE(Store(MakeDownload("/docs/excluded.testc"), &stored));
            ShutDown();
            qvTest::LogCapture log;
            StartUp();
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                    "Loading LiveUpdate manifest: " + m_Folder + "/liveupdate.qvmanifest"))
                << log.All();
            EXPECT_EQ(qvTest::ReadText(qvResourceTest::TreeDir() + "/docs/excluded.testc"), Text("/docs/excluded.testc"));
            ShutDown();
        }
    };

    std::string TreeText(const char* path)
    {
        return qvTest::ReadText(qvResourceTest::TreeDir() + path);
    }

    std::string ZipPath(const char* name)
    {
        return qvResourceTest::FixtureDir() + "/zips/" + name;
    }

    uint64_t FileSize(const std::string& path)
    {
        std::vector<uint8_t> data;
        return qvTest::TryReadFile(path, &data) ? data.size() : 0;
    }

    // The files of the liveupdate folder that nothing but a store in progress may hold.
    const char* const PARTS[] = {"liveupdate.arci.tmp.part", "liveupdate.ref.tmp.part", "bundle.ver.part",
                                 "liveupdate.qvmanifest.tmp"};

    // A failed store cuts the data file back and leaves the index the store before it wrote;
    // the next start-up serves what was stored before. Once the payload appends and once the
    // payload fits but its index does not.
    TEST_F(LiveUpdateStorage, a_store_that_fails_on_a_full_disk_undoes_its_writes)
    {
        Download excluded = MakeDownload(EXCLUDED);
        Download c = MakeDownload(C);
        const std::string data = m_Folder + "/liveupdate.arcd";
        const std::string tmp = m_Folder + "/liveupdate.arci.tmp";

        StartUp();
        Callback first;
        ASSERT_TRUE(Store(excluded, &first));
        uint64_t stored = FileSize(data);
        uint64_t payload = c.m_Bytes.size() - 16;
        // Two entries make an index of 48 + 2 * 80 bytes, more than the data then holds.
        const uint64_t two_entry_index = 48 + 2 * 80;
        ASSERT_LT(stored + payload, two_entry_index);
        struct Case
        {
            const char* m_What;
            uint64_t    m_Limit;
            std::string m_Line;
        };
        const Case cases[] = {
            {"the payload", stored + payload / 2,
             "Failed to append " + std::to_string(payload) + " bytes to archive data " + data + ": File too large"},
            {"the index", (stored + payload + two_entry_index) / 2,
             "Failed to write " + std::to_string(two_entry_index) + " bytes to liveupdate index file: " + tmp +
                 " (File too large)"},
        };
        for (const Case& failing : cases)
        {
            SCOPED_TRACE(failing.m_What);
            std::vector<uint8_t> index_before;
            bool had_tmp = qvTest::TryReadFile(tmp, &index_before);
            qvTest::LogCapture log;
            Callback second;
            {
                qvTest::FileSizeLimit full(failing.m_Limit);
                EXPECT_FALSE(Store(c, &second));
            }
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, failing.m_Line)) << log.All();
            EXPECT_EQ(stored, FileSize(data));
            std::vector<uint8_t> index_after;
            EXPECT_EQ(had_tmp, qvTest::TryReadFile(tmp, &index_after));
            EXPECT_EQ(index_before, index_after);
            for (const char* part : PARTS)
                EXPECT_FALSE(Exists(part)) << part;
            EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
            ShutDown();

            StartUp();
            EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_INDEX, qvLiveUpdate::GetArchiveType());
            EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
            EXPECT_EQ("", Text(C));
        }
        // Room again: the same store goes through.
        Callback again;
        EXPECT_TRUE(Store(c, &again));
        EXPECT_EQ(TreeText(C), Text(C));
        ShutDown();
    }

    // The empty index a first store makes goes with the store when it fails: left behind, it
    // would fail to mount at the next start-up and take the stored manifest with it.
    TEST_F(LiveUpdateStorage, a_failed_first_store_keeps_the_stored_manifest)
    {
        StartUp();
        EXPECT_EQ(qvLiveUpdate::RESULT_OK, StoreGameManifest());
        Callback failed;
        {
            qvTest::FileSizeLimit full(8);
            EXPECT_FALSE(Store(MakeDownload(EXCLUDED), &failed));
        }
        EXPECT_FALSE(Exists("liveupdate.arci"));
        ShutDown();

        StartUp();
        EXPECT_TRUE(Exists("liveupdate.qvmanifest"));
        ExpectTheStoredManifestServesAStore();
    }

    // A kill in the middle of a first store: the empty index, a part of the new index and of a
    // bundle version, and a manifest written aside. Start-up removes the parts and keeps the
    // stored manifest.
    TEST_F(LiveUpdateStorage, what_a_killed_store_left_is_removed_and_the_stored_manifest_kept)
    {
        StartUp();
        EXPECT_EQ(qvLiveUpdate::RESULT_OK, StoreGameManifest());
        ShutDown();
        qvTest::WriteFile(m_Folder + "/liveupdate.arci", std::string());
        for (const char* part : PARTS)
            qvTest::WriteFile(m_Folder + "/" + part, std::string("torn"));

        {
            qvTest::LogCapture log;
            StartUp();
            for (const char* part : PARTS)
            {
                EXPECT_FALSE(Exists(part)) << part;
                EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_INFO, "Cleaning up " + m_Folder + "/" + part)) << log.All();
            }
        }
        EXPECT_TRUE(Exists("liveupdate.qvmanifest"));
        EXPECT_EQ(TreeText("/a/b.testc"), Text("/a/b.testc"));
        ExpectTheStoredManifestServesAStore();
    }

    // A newer index that is not a whole index of the data file is removed at start-up, and the
    // index in place keeps serving.
    TEST_F(LiveUpdateStorage, start_up_takes_a_newer_index_only_when_it_is_whole)
    {
        StartUp();
        Callback first;
        ASSERT_TRUE(Store(MakeDownload(EXCLUDED), &first));
        ShutDown();
        StartUp();
        ShutDown();
        const std::vector<uint8_t> index = qvTest::ReadFile(m_Folder + "/liveupdate.arci");
        ASSERT_EQ(48u + 80u, index.size());

        // The same index with its one entry moved past the end of the data file.
        std::vector<uint8_t> elsewhere = index;
        uint32_t entries = (uint32_t)index[20] << 24 | (uint32_t)index[21] << 16 | (uint32_t)index[22] << 8 | index[23];
        elsewhere[entries + 2] = 0x10;
        struct Case
        {
            const char*          m_What;
            std::vector<uint8_t> m_Bytes;
        };
        const Case cases[] = {
            {"empty", {}},
            {"torn", std::vector<uint8_t>(index.begin(), index.begin() + 100)},
            {"header only", std::vector<uint8_t>(index.begin(), index.begin() + 48)},
            {"of other data", elsewhere},
        };
        for (const Case& torn : cases)
        {
            SCOPED_TRACE(torn.m_What);
            qvTest::WriteFile(m_Folder + "/liveupdate.arci.tmp", torn.m_Bytes);
            {
                qvTest::LogCapture log;
                StartUp();
                EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                        "Removing '" + m_Folder + "/liveupdate.arci.tmp': it is no whole index of '" +
                                            m_Folder + "/liveupdate.arcd'; '" + m_Folder +
                                            "/liveupdate.arci' stays in use"))
                    << log.All();
            }
            EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_INDEX, qvLiveUpdate::GetArchiveType());
            EXPECT_FALSE(Exists("liveupdate.arci.tmp"));
            EXPECT_EQ(index, qvTest::ReadFile(m_Folder + "/liveupdate.arci"));
            EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
            ShutDown();
        }
    }

    // The same for a newer zip reference: taken only when the archive it names opens and
    // verifies. A failed write of one leaves the one a store before it wrote.
    TEST_F(LiveUpdateStorage, start_up_takes_a_newer_zip_reference_only_when_its_archive_opens)
    {
        const std::string good = ZipPath("good.zip");
        const std::string reference = m_Folder + "/liveupdate.ref";
        StartUp();
        ASSERT_EQ(qvLiveUpdate::RESULT_OK, qvLiveUpdate::StoreZipArchive(good.c_str()));
        {
            qvTest::LogCapture log;
            qvTest::FileSizeLimit full(good.size() / 2);
            EXPECT_EQ(qvLiveUpdate::RESULT_IO_ERROR, qvLiveUpdate::StoreZipArchive(ZipPath("short_entry.zip").c_str()));
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Couldn't write liveupdate path reference to " +
                                                                   reference + ".tmp (File too large)"))
                << log.All();
        }
        EXPECT_EQ(good, qvTest::ReadText(reference + ".tmp"));
        EXPECT_FALSE(Exists("liveupdate.ref.tmp.part"));
        ShutDown();
        StartUp();
        ASSERT_EQ(qvLiveUpdate::ARCHIVE_TYPE_ZIP, qvLiveUpdate::GetArchiveType());
        ShutDown();

        struct Case
        {
            const char* m_What;
            std::string m_Text;
        };
        const Case cases[] = {
            {"empty", ""},
            {"torn", good.substr(0, good.size() - 4)},
            {"naming a damaged zip", ZipPath("truncated.zip")},
            {"naming a zip of another key", ZipPath("otherkey.zip")},
        };
        for (const Case& torn : cases)
        {
            SCOPED_TRACE(torn.m_What);
            qvTest::WriteFile(reference + ".tmp", torn.m_Text);
            {
                qvTest::LogCapture log;
                StartUp();
                EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Removing '" + reference +
                                                                       ".tmp': it names no usable zip archive; '" +
                                                                       reference + "' stays in use"))
                    << log.All();
            }
            EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_ZIP, qvLiveUpdate::GetArchiveType());
            EXPECT_FALSE(Exists("liveupdate.ref.tmp"));
            EXPECT_EQ(good, qvTest::ReadText(reference));
            EXPECT_NE("", Text("/extra/new.testc"));
            ShutDown();
        }
    }

    // A manifest store that cannot write leaves the stored manifest and no file of its own.
    TEST_F(LiveUpdateStorage, a_failed_manifest_store_leaves_the_stored_manifest)
    {
        StartUp();
        EXPECT_EQ(qvLiveUpdate::RESULT_OK, StoreGameManifest());
        const std::vector<uint8_t> stored = qvTest::ReadFile(m_Folder + "/liveupdate.qvmanifest");
        {
            qvTest::LogCapture log;
            qvTest::FileSizeLimit full(stored.size() / 2);
            EXPECT_EQ(qvLiveUpdate::RESULT_INVALID_RESOURCE, StoreGameManifest());
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed storing manifest to file '" + m_Folder +
                                                                   "/liveupdate.qvmanifest.tmp', result: 3 (File too large)"))
                << log.All();
        }
        EXPECT_FALSE(Exists("liveupdate.qvmanifest.tmp"));
        EXPECT_EQ(stored, qvTest::ReadFile(m_Folder + "/liveupdate.qvmanifest"));
        ShutDown();
    }

    // The bundle version is written whole or not at all: a torn one would read as a game update
    // at the next start-up and remove the stored manifest.
    TEST_F(LiveUpdateStorage, a_bundle_version_that_cannot_be_written_is_written_at_the_next_start_up)
    {
        StartUp();
        Callback stored;
        ASSERT_TRUE(Store(MakeDownload(EXCLUDED), &stored));
        EXPECT_EQ(qvLiveUpdate::RESULT_OK, StoreGameManifest());
        ShutDown();

        {
            qvTest::LogCapture log;
            qvTest::FileSizeLimit full(m_Signature.size() / 2);
            StartUp();
            EXPECT_TRUE(log.Contains("Failed to write bundle version to file, wrote 0 bytes out of " +
                                     std::to_string(m_Signature.size()) + " bytes. (" + m_Folder +
                                     "/bundle.ver: File too large)"))
                << log.All();
        }
        EXPECT_FALSE(Exists("bundle.ver"));
        EXPECT_FALSE(Exists("bundle.ver.part"));
        ShutDown();

        qvTest::LogCapture log;
        StartUp();
        EXPECT_FALSE(log.Contains("removing old liveupdate data")) << log.All();
        EXPECT_TRUE(Exists("liveupdate.qvmanifest"));
        EXPECT_EQ(m_Signature, qvTest::ReadFile(m_Folder + "/bundle.ver"));
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        ShutDown();
    }
}
