/*
 * Drives liveupdate storage through whole runs of a game: a start-up, some stores, reads of
 * resources by path, and a shut-down, repeated over one folder. What a run leaves in that folder
 * is the input of the next, so the order of runs matters: a store writes its new index or zip
 * reference under a ".tmp" name, and the following start-up moves it into place and decides which
 * archive to mount. Reads are compared with the source tree, where an empty text means the path
 * could not be loaded. Log lines are checked beside result codes because several failures share a
 * code.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <qvtest/files.h>
#include <qvlib/crypt.h>
#include <qvtest/log_capture.h>
#include <resource/liveupdate.h>

#include "liveupdate_test_util.h"

using namespace qvLiveUpdateTest;

namespace
{
    // Neither this path nor the next is in the game's own archive, so both read as empty until a
    // store or a mounted zip archive supplies them. That makes a non-empty read proof that
    // liveupdate served it.
    const char EXCLUDED[] = "/docs/excluded.testc";
    const char C[] = "/a/c.testc";

    // The expected text comes from the source tree, not from an archive, so a match also covers
    // any decompression and deciphering on the way. The path brings its own leading slash, hence
    // no separator here.
    std::string TreeText(const char* path)
    {
        return qvTest::ReadText(qvResourceTest::TreeDir() + path);
    }

    std::string ZipPath(const char* name)
    {
        return qvResourceTest::FixtureDir() + "/zips/" + name;
    }

    // TEST_F takes the fixture's name as the suite name, so this alias makes the tests run and
    // filter as "LiveUpdate".
    typedef LiveUpdateGame LiveUpdate;

    // Each start-up mounts what the ones before it stored; the index a store writes starts from
    // the index mounted at start-up, so nothing stored in an earlier run is lost.
    TEST_F(LiveUpdate, stored_resources_survive_three_start_ups)
    {
        Download excluded = MakeDownload(EXCLUDED);
        Download c = MakeDownload(C);

        StartUp();
        EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_NONE, qvLiveUpdate::GetArchiveType());
        EXPECT_EQ("", Text(EXCLUDED));
        {
            // A wrong digest is refused and stores nothing.
            Download wrong = excluded;
            // Changes one digit and keeps the digest well formed, so the refusal is for a mismatch
            // and not for a malformed digest: "a3..." becomes "03...", and "03..." becomes
            // "13...". The test for '0' is needed because writing '0' over a '0' would change
            // nothing.
            wrong.m_Digest[0] = wrong.m_Digest[0] == '0' ? '1' : '0';
            qvTest::LogCapture log;
            Callback callback;
            EXPECT_FALSE(Store(wrong, &callback));
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                    "Verification failure for Liveupdate archive for resource: " + wrong.m_Digest));
            EXPECT_FALSE(Exists("liveupdate.arci.tmp"));
        }
        Callback first;
        EXPECT_TRUE(Store(excluded, &first));
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        EXPECT_TRUE(Exists("liveupdate.arci"));
        // A first store leaves two index files: the one in place, created empty, and the ".tmp"
        // one that lists the stored resource. Only the second is of use to the next run.
        EXPECT_TRUE(Exists("liveupdate.arci.tmp"));
        ShutDown();

        StartUp();
        EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_INDEX, qvLiveUpdate::GetArchiveType());
        // The start-up has renamed the newer index over the older, so the ".tmp" name is free
        // again for the next store.
        EXPECT_FALSE(Exists("liveupdate.arci.tmp"));
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        EXPECT_EQ("", Text(C));
        Callback second;
        EXPECT_TRUE(Store(c, &second));
        // A stored resource can be read in the same run, without waiting for the start-up that
        // renames its index.
        EXPECT_EQ(TreeText(C), Text(C));
        ShutDown();

        StartUp();
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        EXPECT_EQ(TreeText(C), Text(C));
        EXPECT_EQ(TreeText("/a/b.testc"), Text("/a/b.testc"));
        // Already stored: the index refuses it.
        Callback again;
        EXPECT_FALSE(Store(c, &again));
        ShutDown();
    }

    // A stored manifest is mounted with the index; the data file it mounted is read-only, and a
    // store appends through a handle of its own. A game update (a new "bundle.ver") drops the
    // manifest and keeps the stored resources.
    TEST_F(LiveUpdate, a_stored_manifest_is_used_until_the_game_changes)
    {
        StartUp();
        Callback first;
        EXPECT_TRUE(Store(MakeDownload(EXCLUDED), &first));
        qvResource::Manifest downloaded = {};
        // Parsing fills two messages that the caller owns. The assertion stops the test on
        // failure, since the steps below use the parsed manifest.
        ASSERT_EQ(qvLiveUpdate::RESULT_OK,
                  qvLiveUpdate::ParseManifestBin(m_GameManifest.data(), (uint32_t)m_GameManifest.size(), &downloaded));
        EXPECT_EQ(qvLiveUpdate::RESULT_OK, qvLiveUpdate::VerifyManifest(&downloaded));
        EXPECT_EQ(qvLiveUpdate::RESULT_OK, qvLiveUpdate::StoreManifest(&downloaded));
        // Storing the manifest does not take over its messages, so both are freed here, and only
        // after the last call that reads them.
        qvQDF::FreeMessage(downloaded.m_ManifestData);
        qvQDF::FreeMessage(downloaded.m_ManifestFile);
        EXPECT_TRUE(Exists("liveupdate.qvmanifest"));
        // Unlike an index, a manifest is moved to its final name within the store itself; the
        // running game still takes it up only at the next start-up.
        EXPECT_FALSE(Exists("liveupdate.qvmanifest.tmp"));
        ShutDown();

        {
            qvTest::LogCapture log;
            StartUp();
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                    "Loading LiveUpdate manifest: " + m_Folder + "/liveupdate.qvmanifest"));
        }
        // The start-up that mounts a stored manifest records the game's signature beside it. Later
        // start-ups compare the two to notice that the game has changed.
        EXPECT_EQ(m_Signature, qvTest::ReadFile(m_Folder + "/bundle.ver"));
        EXPECT_EQ(qvResource::GetManifest(m_Factory), qvLiveUpdate::GetCurrentManifest());
        Callback second;
        EXPECT_TRUE(Store(MakeDownload(C), &second));
        EXPECT_EQ(TreeText(C), Text(C));
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        ShutDown();

        // Written between two runs because the comparison happens during start-up. Any content
        // other than the game's signature counts as another game.
        qvTest::WriteFile(m_Folder + "/bundle.ver", std::string("a game built since"));
        {
            qvTest::LogCapture log;
            StartUp();
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                    "Found old '" + m_Folder + "/bundle.ver' (-19), removing old liveupdate data"));
        }
        EXPECT_FALSE(Exists("liveupdate.qvmanifest"));
        // The version goes together with the manifest it belonged to, and this start-up does not
        // write a new one.
        EXPECT_FALSE(Exists("bundle.ver"));
        EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_INDEX, qvLiveUpdate::GetArchiveType());
        EXPECT_EQ(TreeText(C), Text(C));
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        ShutDown();
    }

    TEST_F(LiveUpdate, a_zip_archive_is_verified_stored_and_mounted_at_the_next_start_up)
    {
        std::string zip = ZipPath("good.zip");
        StartUp();
        Callback stored_resource;
        // Puts index and data files in the folder, so that the next start-up has something to
        // choose between when it also finds a zip reference.
        EXPECT_TRUE(Store(MakeDownload(EXCLUDED), &stored_resource));
        Callback stored_zip;
        ASSERT_EQ(qvLiveUpdate::RESULT_OK, qvLiveUpdate::StoreArchiveAsync(zip.c_str(), OnJob, &stored_zip));
        // The outcome arrives in a later frame, so frames are run until the callback has been
        // called; before that m_Success says nothing about the job.
        ASSERT_TRUE(RunFrames({&stored_zip}));
        EXPECT_TRUE(stored_zip.m_Success);
        // The reference holds just the path of the zip file as text. The archive itself is not
        // copied into the folder, so it has to stay where it is for later start-ups.
        EXPECT_EQ(zip, qvTest::ReadText(m_Folder + "/liveupdate.ref.tmp"));
        // It takes effect at the next start-up.
        EXPECT_EQ("", Text("/extra/new.testc"));
        ShutDown();

        StartUp();
        EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_ZIP, qvLiveUpdate::GetArchiveType());
        EXPECT_FALSE(Exists("liveupdate.ref.tmp"));
        EXPECT_EQ(zip, qvTest::ReadText(m_Folder + "/liveupdate.ref"));
        // The zip reference wins over the stored index, whose files are removed.
        EXPECT_FALSE(Exists("liveupdate.arci"));
        EXPECT_FALSE(Exists("liveupdate.arcd"));
        // Stored, LZ4-compressed, and compressed then enciphered entries; and the game's own.
        EXPECT_EQ(TreeText(EXCLUDED), Text(EXCLUDED));
        EXPECT_EQ(TreeText(C), Text(C));
        // Eight repeats of a 39-character phrase, 312 characters with the trailing space, which
        // must equal the fixture's entry exactly.
        std::string expected_new;
        for (int i = 0; i < 8; ++i)
            expected_new += "a resource only the zip archive holds, ";
        EXPECT_EQ(expected_new, Text("/extra/new.testc"));
        EXPECT_EQ(TreeText("/a/b.testc"), Text("/a/b.testc"));

        // Resources are not stored while a zip archive is in use: the next start-up would remove
        // them with the index files.
        {
            qvTest::LogCapture log;
            Callback refused;
            EXPECT_FALSE(Store(MakeDownload("/dep/child.testc"), &refused));
            EXPECT_TRUE(log.Contains("was not stored: the liveupdate zip archive '" + zip + "' is in use"));
            EXPECT_FALSE(Exists("liveupdate.arci.tmp"));
        }
        ShutDown();
    }

    // Verification skips an entry shorter than its header; read from the mounted archive it is
    // refused, not taken for a resource of about 4 GiB (its size less the header).
    TEST_F(LiveUpdate, a_zip_entry_shorter_than_its_header_is_refused_when_read)
    {
        std::string zip = ZipPath("short_entry.zip");
        StartUp();
        Callback stored;
        ASSERT_EQ(qvLiveUpdate::RESULT_OK, qvLiveUpdate::StoreArchiveAsync(zip.c_str(), OnJob, &stored));
        ASSERT_TRUE(RunFrames({&stored}));
        // The store succeeds although one entry is bad, which is what lets that entry reach the
        // reader in the next run.
        EXPECT_TRUE(stored.m_Success);
        ShutDown();

        StartUp();
        ASSERT_EQ(qvLiveUpdate::ARCHIVE_TYPE_ZIP, qvLiveUpdate::GetArchiveType());
        qvTest::LogCapture log;
        // Without the check, 10 - 16 in unsigned 32-bit arithmetic would wrap to 4294967290 and be
        // taken as the payload's size.
        EXPECT_EQ("", Text("/extra/short.testc"));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Zip entry '" + std::string(40, '0') + "' of " + zip +
                                                               " holds 10 bytes, less than its 16-byte header"))
            << log.All();
        // The game's archive lacks this path, so reading it shows that the zip archive still
        // serves its good entries after refusing the short one.
        EXPECT_EQ(TreeText(C), Text(C));
        ShutDown();
    }

    TEST_F(LiveUpdate, bad_zip_archives_are_refused_and_the_game_archive_keeps_serving)
    {
        // One archive with the result and the log line it must give. m_Line is only the start of
        // the message, as some messages go on with details that are not compared.
        struct Case
        {
            const char*          m_Zip;
            qvLiveUpdate::Result m_Result;
            qvLog::Severity      m_Severity;
            std::string          m_Line;
        };
        // Four cases return RESULT_INVALID_RESOURCE, so the log line tells at which step each was
        // refused. "wrongdigest.zip" and "uppercase.zip" share the line as well; there only the
        // trace with the zip's name tells which one failed.
        const Case cases[] = {
            {"truncated.zip", qvLiveUpdate::RESULT_INVALID_RESOURCE, qvLog::LOG_SEVERITY_ERROR,
             "Could not open zip file '" + ZipPath("truncated.zip") + "'"},
            {"otherkey.zip", qvLiveUpdate::RESULT_SIGNATURE_MISMATCH, qvLog::LOG_SEVERITY_ERROR,
             "Manifest verification failed. Manifest was not stored."},
            {"wrongdigest.zip", qvLiveUpdate::RESULT_INVALID_RESOURCE, qvLog::LOG_SEVERITY_ERROR, "Failed to verify resource"},
            {"uppercase.zip", qvLiveUpdate::RESULT_INVALID_RESOURCE, qvLog::LOG_SEVERITY_ERROR, "Failed to verify resource"},
            {"engine.zip", qvLiveUpdate::RESULT_ENGINE_VERSION_MISMATCH, qvLog::LOG_SEVERITY_ERROR,
             "Loaded manifest does not support current engine version (" LIVEUPDATE_ENGINE_VERSION ")"},
            {"unbundled.zip", qvLiveUpdate::RESULT_BUNDLED_RESOURCE_MISMATCH, qvLog::LOG_SEVERITY_ERROR,
             "Manifest references non existing resources. Manifest was not stored."},
            {"no_manifest.zip", qvLiveUpdate::RESULT_INVALID_RESOURCE, qvLog::LOG_SEVERITY_ERROR,
             "Could not read entry name 'liveupdate.game.qvmanifest' from archive"},
            // A short entry is skipped; the archive is still good.
            {"short_entry.zip", qvLiveUpdate::RESULT_OK, qvLog::LOG_SEVERITY_ERROR, "Skipping resource " + std::string(40, '0')},
        };
        StartUp();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Zip);
            qvTest::LogCapture log;
            // The direct call returns its result at once, without a job or frames, so one run can
            // go through all the cases.
            EXPECT_EQ(c.m_Result, qvLiveUpdate::StoreZipArchive(ZipPath(c.m_Zip).c_str()));
            bool found = false;
            for (const qvTest::LogLine& line : log.Lines())
                found = found || (line.m_Severity == c.m_Severity && line.m_Message.find(c.m_Line) == 0);
            EXPECT_TRUE(found) << log.All();
            // Holds both ways: an accepted archive leaves a reference, and a refused one leaves
            // none.
            EXPECT_EQ(c.m_Result == qvLiveUpdate::RESULT_OK, Exists("liveupdate.ref.tmp"));
            // Clears the way for the next case. A reference left by an accepted archive would make
            // the check above fail for a refused one after it, and would be taken up by the next
            // start-up.
            qvTest::RemoveTree(m_Folder + "/liveupdate.ref.tmp");
            EXPECT_EQ(TreeText("/a/b.testc"), Text("/a/b.testc"));
        }
        ShutDown();

        // A game that does not run from its archive has no key to check manifests with.
        StartUp(qvResource::FACTORY_FLAG_LIVEUPDATE, true);
        qvTest::LogCapture log;
        // The archive is the good one, so the refusal can only come from the way the game was
        // started.
        EXPECT_EQ(qvLiveUpdate::RESULT_SCHEME_MISMATCH, qvLiveUpdate::StoreZipArchive(ZipPath("good.zip").c_str()));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                "Scheme mismatch, manifest storage is only supported for bundled package. Manifest was not stored."));
        EXPECT_EQ(nullptr, qvLiveUpdate::GetCurrentManifest());
        ShutDown();
    }

    // The bad files are written by hand while no run is active, since start-up is where they are
    // checked. Each half ends with the game's own archive serving and the bad files gone, so the
    // second half begins with a clean folder.
    TEST_F(LiveUpdate, stored_data_that_fails_its_checks_is_removed_at_start_up)
    {
        // An index whose tables do not fit its file.
        std::vector<uint8_t> index(48, 0);
        // Index fields are big-endian 32-bit numbers, so setting the last byte of a field gives it
        // a small value. The entries' offset in bytes 20 to 23 becomes 48, which is the very end
        // of this 48-byte file: no byte is left for the entries it announces.
        index[3] = 4;
        index[19] = 5;
        index[23] = 48;
        index[27] = 48;
        index[31] = 20;
        qvTest::WriteFile(m_Folder + "/liveupdate.arci", index);
        qvTest::WriteFile(m_Folder + "/liveupdate.arcd", std::string("data"));
        {
            qvTest::LogCapture log;
            StartUp();
            EXPECT_TRUE(log.Contains("is truncated")) << log.All();
        }
        EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_NONE, qvLiveUpdate::GetArchiveType());
        EXPECT_FALSE(Exists("liveupdate.arci"));
        // The data file goes with its index, because without the index nothing tells where a
        // resource lies in it.
        EXPECT_FALSE(Exists("liveupdate.arcd"));
        EXPECT_EQ(TreeText("/a/b.testc"), Text("/a/b.testc"));
        ShutDown();

        // A reference to a zip archive that is gone.
        qvTest::WriteFile(m_Folder + "/liveupdate.ref", m_Home + "/gone.zip");
        {
            qvTest::LogCapture log;
            StartUp();
            EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not find live update archive '" + m_Home + "/gone.zip'"));
        }
        // Removing the reference keeps the same failure from returning at every later start-up.
        EXPECT_FALSE(Exists("liveupdate.ref"));
        EXPECT_EQ(qvLiveUpdate::ARCHIVE_TYPE_NONE, qvLiveUpdate::GetArchiveType());
        EXPECT_EQ(TreeText("/a/b.testc"), Text("/a/b.testc"));
        ShutDown();
    }

    TEST_F(LiveUpdate, missing_resources_are_the_dependencies_no_archive_holds)
    {
        StartUp();
        char** digests = nullptr;
        // The call returns a count and hands over an allocated array of allocated strings. An
        // assertion is used because digests[0] is read next.
        ASSERT_EQ(1u, qvLiveUpdate::GetMissingResources(qvHashString64("/dep/parent.testc"), &digests));
        EXPECT_EQ(MakeDownload("/dep/child.testc").m_Digest, digests[0]);
        // The caller frees each string first and then the array that holds them.
        free(digests[0]);
        free(digests);
        // The variable still holds the freed array here, so finding null afterwards proves that
        // the call sets it even when it has nothing to return.
        EXPECT_EQ(0u, qvLiveUpdate::GetMissingResources(qvHashString64("/a/b.testc"), &digests));
        EXPECT_EQ(nullptr, digests);
        // An unknown path also gives 0, so the count alone does not tell it from a resource with
        // nothing missing.
        EXPECT_EQ(0u, qvLiveUpdate::GetMissingResources(qvHashString64("/not/in/the/manifest"), &digests));

        Callback stored;
        EXPECT_TRUE(Store(MakeDownload("/dep/child.testc"), &stored));
        // The parent's count drops in the same run, as the stored child is found through the
        // updated index.
        EXPECT_EQ(0u, qvLiveUpdate::GetMissingResources(qvHashString64("/dep/parent.testc"), &digests));
        ShutDown();
    }

    TEST_F(LiveUpdate, a_factory_without_the_liveupdate_flag_takes_no_jobs)
    {
        StartUp(0);
        Download download = MakeDownload(EXCLUDED);
        qvResourceArchive::LiveUpdateResource resource = download.Resource();
        Callback callback;
        // The refusal is the return value of the call itself, so no frames are run for it.
        EXPECT_EQ(qvLiveUpdate::RESULT_INVALID_RESOURCE,
                  qvLiveUpdate::StoreResourceAsync(qvLiveUpdate::GetCurrentManifest(), download.m_Digest.c_str(),
                                                   (uint32_t)download.m_Digest.size(), &resource, OnJob, &callback));
        EXPECT_EQ(qvLiveUpdate::RESULT_INVALID_RESOURCE,
                  qvLiveUpdate::StoreArchiveAsync(ZipPath("good.zip").c_str(), OnJob, &callback));
        // A null manifest gives a different result from the first call under the same factory, so
        // the arguments are checked before the lack of liveupdate is. The length 40 is that of a
        // SHA-1 digest in hex.
        EXPECT_EQ(qvLiveUpdate::RESULT_INVALID_ARGUMENT,
                  qvLiveUpdate::StoreResourceAsync(nullptr, download.m_Digest.c_str(), 40, &resource, OnJob, &callback));
        ShutDown();
    }

    TEST_F(LiveUpdate, resources_are_stored_only_into_a_liveupdate_archive_and_with_a_plausible_header)
    {
        StartUp();
        Download download = MakeDownload(EXCLUDED);
        qvResourceArchive::LiveUpdateResource resource = download.Resource();
        qvResourceArchive::ArchiveIndex* index = nullptr;
        qvTest::LogCapture log;
        // The game's own manifest: its archive's data lives in the bundle, not the liveupdate folder.
        EXPECT_EQ(qvLiveUpdate::RESULT_INVALID_ARGUMENT,
                  qvLiveUpdate::StoreResource(qvResource::GetManifest(m_Factory), download.m_Digest.c_str(),
                                              (uint32_t)download.m_Digest.size(), &resource, &index));
        // The output index stays null on a refusal, so a caller has no new index to put in use.
        EXPECT_EQ(nullptr, index);
        EXPECT_TRUE(log.Contains("the manifest's archive is not a liveupdate archive"));
        EXPECT_FALSE(Exists("liveupdate.arci.tmp"));

        // A header (outside the digest) that claims a compressed payload expands to 4 GiB: a
        // reader would reserve that much.
        Download lying = download;
        // The first four bytes are the big-endian size, now 4294967295, and the fifth holds the
        // flags. The payload is untouched and still matches its digest, so only the check of the
        // header can refuse this download.
        lying.m_Bytes[0] = lying.m_Bytes[1] = lying.m_Bytes[2] = lying.m_Bytes[3] = 0xFF;
        lying.m_Bytes[4] = qvResourceArchive::ENTRY_FLAG_COMPRESSED;
        // Taken again from the altered copy; the earlier value was made from the unaltered
        // download.
        resource = lying.Resource();
        EXPECT_EQ(qvLiveUpdate::RESULT_INVALID_RESOURCE,
                  qvLiveUpdate::StoreResource(qvLiveUpdate::GetCurrentManifest(), lying.m_Digest.c_str(),
                                              (uint32_t)lying.m_Digest.size(), &resource, &index));
        EXPECT_EQ(nullptr, index);
        EXPECT_TRUE(log.Contains("claims more bytes than its"));
        EXPECT_FALSE(Exists("liveupdate.arci.tmp"));
        ShutDown();
    }
}

namespace
{
    // What liveupdate says when it refuses a download, and when it stores one that no path of the
    // manifest can load (the digest of a resource's own bytes, where the archive keys it by its
    // compressed or enciphered bytes).
    TEST_F(LiveUpdate, a_refused_download_is_named_and_a_store_no_path_loads_is_warned_about)
    {
        StartUp();
        Download tampered = MakeDownload(EXCLUDED);
        // Flips one bit of the last payload byte. The header and the length stay as they were, so
        // the digest is all that gives the change away.
        tampered.m_Bytes.back() ^= 1;
        {
            qvTest::LogCapture log;
            Callback callback;
            EXPECT_FALSE(Store(tampered, &callback));
            EXPECT_TRUE(log.Contains("Resource " + tampered.m_Digest + " refused: its payload of " +
                                     std::to_string(tampered.m_Bytes.size() - 16) + " bytes has the digest "))
                << log.All();
            EXPECT_FALSE(log.Contains("manifest signature")) << log.All();
        }

        Download unlisted;
        std::string content = "bytes no manifest entry was made from";
        // A header of 16 zero bytes has no flags set, so the payload counts as plain bytes. The
        // content is 37 characters long, which fits the lowest byte of the big-endian size, index
        // 3; content of 256 bytes or more would need the bytes before it too.
        unlisted.m_Bytes.assign(16, 0);
        unlisted.m_Bytes[3] = (uint8_t)content.size();
        unlisted.m_Bytes.insert(unlisted.m_Bytes.end(), content.begin(), content.end());
        uint8_t digest[20];
        // The digest is taken over the content without the header, as the store will compute it;
        // including the 16 bytes would get the download refused.
        qvCrypt::HashSha1((const uint8_t*)content.data(), (uint32_t)content.size(), digest);
        unlisted.m_Digest = qvTest::ToHex(digest, sizeof(digest));
        qvTest::LogCapture log;
        Callback callback;
        // The store succeeds because the bytes match their digest. Being absent from the manifest
        // brings a warning, not a refusal.
        EXPECT_TRUE(Store(unlisted, &callback));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                "Resource " + unlisted.m_Digest +
                                    " was stored, but no resource of the manifest has that digest: no path loads it"))
            << log.All();

        // A listed one stores without the warning.
        log.Clear();
        Callback listed;
        // This is the resource whose tampered copy was refused earlier in the run; that refusal
        // left nothing behind that blocks the genuine one.
        EXPECT_TRUE(Store(MakeDownload(EXCLUDED), &listed));
        EXPECT_FALSE(log.Contains("no path loads it")) << log.All();
        ShutDown();
    }
}
