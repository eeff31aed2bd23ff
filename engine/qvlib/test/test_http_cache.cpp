/*
 * Tests an on-disk HTTP cache, the client that reads through it, bulk verification of its entries
 * against a server, and loading settings over HTTP. The first group drives the cache handle
 * directly: bodies go in through Begin, Add and End, come out through Get and Release, and the
 * index is closed, edited as raw bytes and opened again. The second group builds on the same
 * fixture and adds a client and two Python servers. The cache folder is new for each test, but
 * those servers are started once for the suite, so their request counts carry over. The last test
 * uses no cache, just a file server and the config loader.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <qvlib/byte_order.h>
#include <qvlib/configfile.h>
#include <qvlib/http_cache.h>
#include <qvlib/http_cache_verify.h>
#include <qvlib/http_client.h>
#include <qvlib/time.h>
#include <qvsdk/qvlib/hash.h>
#include <qvtest/files.h>
#include <qvtest/log_capture.h>
#include <qvtest/process.h>

#include <qvtest/http.h>
#include <qvtest/net.h>

using qvTest::Collector;

namespace
{
    // In the tests that use them these are plain cache keys: no request is sent to port 1. The
    // double slash is the form UriOf builds for the client tests.
    const char URI_A[] = "http://127.0.0.1:1//a";
    const char URI_B[] = "http://127.0.0.1:1//b";

    // Gives each test an open cache in a folder of its own. Tests may close m_Cache themselves to
    // get at the files, but must then set it to 0, because TearDown closes whatever handle is
    // still there.
    class HttpCacheTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The process id in the name keeps test processes that run at the same time out of
            // each other's folder.
            m_Dir = qvTest::MakeTempDir("http_cache_test_" + std::to_string(getpid()));
            ASSERT_EQ(qvHttpCache::RESULT_OK, Open());
        }
        void TearDown() override
        {
            // Closing comes before the folder is removed, since Close can still flush the index
            // into it. The handle is 0 when Open failed or a test stopped between closing and
            // reopening.
            if (m_Cache)
                qvHttpCache::Close(m_Cache);
            qvTest::RemoveTree(m_Dir);
        }

        // The age limit is in seconds and defaults to five days, 432000. It decides which entries
        // are dropped at open for not being used, and has nothing to do with the max-age given to
        // Store.
        qvHttpCache::Result Open(uint64_t max_age = 5 * 24 * 3600)
        {
            qvHttpCache::NewParams params;
            params.m_Path = m_Dir.c_str();
            params.m_MaxCacheEntryAge = max_age;
            return qvHttpCache::Open(&params, &m_Cache);
        }

        // Goes through the disk: Close writes out the index and Open loads it again. It returns
        // void because ASSERT_EQ needs that, and a failure here leaves this helper but does not by
        // itself stop the calling test.
        void Reopen()
        {
            qvHttpCache::Close(m_Cache);
            m_Cache = 0;
            ASSERT_EQ(qvHttpCache::RESULT_OK, Open());
        }

        // Returns the result of Begin when that refuses, so a test can check the refusal through
        // this helper; no creator is open in that case. Otherwise the result is that of End, which
        // commits the body. max_age is in seconds.
        qvHttpCache::Result Store(const char* uri, const char* etag, const std::string& body, uint32_t max_age = 0)
        {
            qvHttpCache::HCacheCreator creator = 0;
            qvHttpCache::Result r = qvHttpCache::Begin(m_Cache, uri, etag, max_age, &creator);
            if (r != qvHttpCache::RESULT_OK)
                return r;
            // EXPECT rather than ASSERT, because the function returns a value, and so that End
            // still runs and gives the creator back if Add fails.
            EXPECT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Add(m_Cache, creator, body.data(), (uint32_t)body.size()));
            return qvHttpCache::End(m_Cache, creator);
        }

        // The body of the entry, or "<result>" when Get fails.
        std::string Read(const char* uri, const char* etag)
        {
            // A successful Get leaves the entry locked against Begin until Release is called with
            // the same URI, ETag and file. A checksum mismatch is therefore an EXPECT, which lets
            // the code go on to the Release.
            FILE* file = 0;
            uint64_t checksum = 0;
            qvHttpCache::Result r = qvHttpCache::Get(m_Cache, uri, etag, &file, &checksum);
            if (r != qvHttpCache::RESULT_OK)
                return "<" + std::to_string(r) + ">";
            std::string body;
            char chunk[256];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
                body.append(chunk, n);
            EXPECT_EQ(qvHashBuffer64(body.data(), (uint32_t)body.size()), checksum);
            qvHttpCache::Release(m_Cache, uri, etag, file);
            return body;
        }

        std::string IndexPath() const { return m_Dir + "/index"; }

        // The index as Python's struct reads it.
        std::vector<std::string> PythonIndex()
        {
            // A second reader, independent of the C++ structs, so a change of layout shows up even
            // if the cache can still read its own files. It sees what is on disk, so flush or
            // close the cache first. The output is one header line followed by one line per
            // record.
            qvTest::Process python({"/usr/bin/python3", qvTest::NetFixtureDir() + "/read_cache_index.py", IndexPath()});
            EXPECT_EQ(0, python.Wait(10000));
            std::vector<std::string> lines;
            std::istringstream stream(python.Output());
            std::string line;
            while (std::getline(stream, line))
                lines.push_back(line);
            return lines;
        }

        // Rewrites the index with edit applied to its bytes and the checksum made right again.
        template <typename Edit>
        void EditIndex(Edit edit, bool fix_checksum = true)
        {
            // The header takes 24 bytes, with the checksum at offset 8 covering everything from
            // byte 24 to the end. Close the cache before editing, or its next flush can overwrite
            // the result.
            std::vector<uint8_t> data = qvTest::ReadFile(IndexPath());
            ASSERT_GE(data.size(), 24u);
            edit(&data);
            // Pass false when the edit leaves fewer than 24 bytes: the size minus 24 would wrap
            // around and the hash would run past the buffer. False also serves to leave a checksum
            // that no longer matches.
            if (fix_checksum)
                qvByteOrder::StoreU64LE(data.data() + 8, qvHashBuffer64(data.data() + 24, (uint32_t)(data.size() - 24)));
            qvTest::WriteFile(IndexPath(), data);
        }

        std::string ContentPath(uint64_t identifier) const
        {
            // Sixteen zero-padded hex digits and the terminator. The first two digits name a
            // subfolder and the other fourteen the file: 0x0123456789abcdef becomes
            // "01/23456789abcdef" below the cache folder.
            char hex[17];
            snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)identifier);
            return m_Dir + "/" + std::string(hex, 2) + "/" + (hex + 2);
        }

        std::string         m_Dir;
        qvHttpCache::HCache m_Cache = 0;
    };
}

TEST_F(HttpCacheTest, a_body_is_stored_and_stored_again_under_another_etag)
{
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"one\"", "first body"));
    EXPECT_EQ("first body", Read(URI_A, "\"one\""));
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"two\"", "second body"));
    EXPECT_EQ(1u, qvHttpCache::GetEntryCount(m_Cache));
    // Read puts the number of the failed result in angle brackets, so this is result 2 and not a
    // body. A URI has one entry with one ETag, and the second Store replaced both the ETag and the
    // body.
    EXPECT_EQ("<2>", Read(URI_A, "\"one\""));
    EXPECT_EQ("second body", Read(URI_A, "\"two\""));
    char etag[64];
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetETag(m_Cache, URI_A, etag, sizeof(etag)));
    EXPECT_STREQ("\"two\"", etag);

    qvTest::LogCapture capture;
    // Refused by Begin because the ETag is the one already cached, so the body "again" is not
    // handed to the cache at all.
    EXPECT_EQ(qvHttpCache::RESULT_ALREADY_CACHED, Store(URI_A, "\"two\"", "again"));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_WARNING,
                                "Trying to update existing cache entry for uri: 'http://127.0.0.1:1//a' with etag: '\"two\"'."));

    // Nothing to go by: refused. A max-age alone keeps an entry fresh for that long.
    EXPECT_EQ(qvHttpCache::RESULT_INVALID, Store(URI_B, "", "x", 0));
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_B, "", "fresh", 60));
    qvHttpCache::EntryInfo info;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, URI_B, &info));
    EXPECT_TRUE(info.m_Valid);
    // Times are in microseconds: 60 seconds of max-age put the expiry 60 * 1000000 after the last
    // access.
    EXPECT_EQ(60000000u, info.m_Expires - info.m_LastAccessed);
    EXPECT_EQ(qvHttpCache::RESULT_NO_ETAG, qvHttpCache::GetETag(m_Cache, URI_B, etag, sizeof(etag)));
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, URI_A, &info));
    EXPECT_FALSE(info.m_Valid) << "an entry without a max-age is never fresh";
    EXPECT_EQ(qvHttpCache::RESULT_NO_ENTRY, qvHttpCache::GetInfo(m_Cache, "http://elsewhere//x", &info));
}

TEST_F(HttpCacheTest, locks_are_reported_and_a_failed_begin_leaves_the_entry_as_it_was)
{
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"one\"", "kept body"));
    FILE* file = 0;
    uint64_t checksum = 0;
    // Holds the file open on purpose. Until the Release below, the entry counts as being read and
    // Begin must refuse to replace it, even under another ETag.
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Get(m_Cache, URI_A, "\"one\"", &file, &checksum));
    {
        qvTest::LogCapture capture;
        qvHttpCache::HCacheCreator creator = 0;
        EXPECT_EQ(qvHttpCache::RESULT_LOCKED, qvHttpCache::Begin(m_Cache, URI_A, "\"two\"", 0, &creator));
        EXPECT_TRUE(capture.Contains("is locked. Cannot update."));
    }
    // Needed for the later Begin on URI_A: with the entry still locked it would answer
    // RESULT_LOCKED and not reach the lack of slots that is tested there.
    qvHttpCache::Release(m_Cache, URI_A, "\"one\"", file);

    // Stays open until the Abort near the end. It locks URI_B for readers and writers alike, and
    // takes the first of the sixteen temporary slots.
    qvHttpCache::HCacheCreator writing = 0;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Begin(m_Cache, URI_B, "\"b\"", 0, &writing));
    {
        qvTest::LogCapture capture;
        EXPECT_EQ(qvHttpCache::RESULT_LOCKED, qvHttpCache::Get(m_Cache, URI_B, "\"b\"", &file, &checksum));
        EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_WARNING, "Cache entry locked."));
        qvHttpCache::HCacheCreator again = 0;
        EXPECT_EQ(qvHttpCache::RESULT_LOCKED, qvHttpCache::Begin(m_Cache, URI_B, "\"c\"", 0, &again));
        EXPECT_TRUE(capture.Contains("is already locked for update."));
    }

    // Fifteen more bodies in the making use up the temporary slots.
    std::vector<qvHttpCache::HCacheCreator> creators;
    // Together with the creator for URI_B this makes 1 + 15 = 16 bodies in progress, so the next
    // Begin finds no slot. Change the number here if the slot count of the cache changes.
    for (int i = 0; i < 15; ++i)
    {
        std::string uri = "http://127.0.0.1:1//slot" + std::to_string(i);
        qvHttpCache::HCacheCreator creator = 0;
        ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Begin(m_Cache, uri.c_str(), "\"s\"", 0, &creator));
        creators.push_back(creator);
    }
    qvHttpCache::HCacheCreator refused = 0;
    // Two ways to run out: URI_A already has an entry, which must stay readable and unlocked,
    // while the "new" URI has none, so nothing may be added for it.
    EXPECT_EQ(qvHttpCache::RESULT_OUT_OF_RESOURCES, qvHttpCache::Begin(m_Cache, URI_A, "\"two\"", 0, &refused));
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ(qvHttpCache::RESULT_OUT_OF_RESOURCES, qvHttpCache::Begin(m_Cache, "http://127.0.0.1:1//new", "\"n\"", 0, &refused));
    // The existing entry still serves its old body, and the new one was not left behind locked.
    EXPECT_EQ("kept body", Read(URI_A, "\"one\""));
    qvHttpCache::EntryInfo info;
    EXPECT_EQ(qvHttpCache::RESULT_NO_ENTRY, qvHttpCache::GetInfo(m_Cache, "http://127.0.0.1:1//new", &info));

    // An aborted body is dropped with its entry; the others commit.
    qvHttpCache::Add(m_Cache, writing, "partial", 7);
    EXPECT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Abort(m_Cache, writing));
    EXPECT_EQ(qvHttpCache::RESULT_NO_ENTRY, qvHttpCache::GetInfo(m_Cache, URI_B, &info));
    // Nothing was added to these fifteen, so End commits them with empty bodies, which is allowed.
    for (qvHttpCache::HCacheCreator creator : creators)
        EXPECT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::End(m_Cache, creator));
    // URI_A and the fifteen slot entries. URI_B went away with its Abort.
    EXPECT_EQ(16u, qvHttpCache::GetEntryCount(m_Cache));
}

TEST_F(HttpCacheTest, the_index_survives_reopening_as_python_reads_it)
{
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"one\"", "body a", 3600));
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_B, "\"two\"", "body b"));
    // The prefix has 20 characters, so the URI is 2220 long, more than the 2123 that fit in an
    // index record.
    std::string long_uri = "http://127.0.0.1:1//" + std::string(2200, 'l');
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(long_uri.c_str(), "\"long\"", "body l"));
    // Taken before the reopen, as the reference for both the Python output and the entry loaded
    // back.
    qvHttpCache::EntryInfo a;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, URI_A, &a));
    qvTest::LogCapture capture;
    Reopen();
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_INFO, "Flushing http cache to disk"));

    std::vector<std::string> lines = PythonIndex();
    // The header line and three records.
    ASSERT_EQ(4u, lines.size());
    std::istringstream header(lines[0]);
    std::string tag, magic, checksum;
    int version, entry_size, record_size, records, trailing;
    // Fields are split at whitespace, so this works as long as the URIs and ETags stored above
    // contain none. The sizes checked below are the on-disk format: if one changes, the byte
    // offsets used by the other index tests have to change too.
    header >> tag >> magic >> version >> checksum >> entry_size >> record_size >> records >> trailing;
    EXPECT_EQ("caaaaaac", magic);
    EXPECT_EQ(7, version);
    EXPECT_EQ(120, entry_size);
    EXPECT_EQ(2232, record_size);
    EXPECT_EQ(3, records);
    EXPECT_EQ(0, trailing);
    bool seen_a = false, seen_long = false;
    // Records are recognised by their content and not by position, so the order in which the cache
    // writes them does not matter.
    for (size_t i = 1; i < lines.size(); ++i)
    {
        std::istringstream record(lines[i]);
        std::string key, etag, uri, identifier;
        uint64_t accessed, expires;
        record >> tag >> key >> etag >> uri >> identifier >> accessed >> expires;
        if (uri == URI_A)
        {
            seen_a = true;
            char hex[17];
            // The key of a record is the 64-bit hash of its URI, printed with leading zeros to
            // match the script's output.
            snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)qvHashString64(URI_A));
            EXPECT_EQ(hex, key);
            EXPECT_EQ("\"one\"", etag);
            EXPECT_EQ(a.m_LastAccessed, accessed);
            EXPECT_EQ(a.m_Expires, expires);
        }
        // Found by its ETag, because the URI in the record is cut and no longer equals long_uri.
        if (etag == "\"long\"")
        {
            seen_long = true;
            EXPECT_EQ(long_uri.substr(0, 2123), uri) << "a long URI is kept cut to 2123 characters";
        }
    }
    EXPECT_TRUE(seen_a);
    EXPECT_TRUE(seen_long);

    EXPECT_EQ(3u, qvHttpCache::GetEntryCount(m_Cache));
    EXPECT_EQ("body a", Read(URI_A, "\"one\""));
    EXPECT_EQ("body b", Read(URI_B, "\"two\""));
    qvHttpCache::EntryInfo reread;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, URI_A, &reread));
    EXPECT_EQ(a.m_Expires, reread.m_Expires);
    EXPECT_EQ(a.m_Checksum, reread.m_Checksum);
    EXPECT_FALSE(reread.m_Verified);
}

TEST_F(HttpCacheTest, a_damaged_index_is_removed_but_a_short_last_record_still_loads)
{
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"one\"", "body a"));
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_B, "\"two\"", "body b"));
    // Writes the index while the cache is still open, to get an undamaged copy. Each case below
    // starts again from these bytes, so damage does not add up from one case to the next.
    qvHttpCache::Flush(m_Cache);
    std::vector<uint8_t> good = qvTest::ReadFile(IndexPath());

    // One kind of damage and what Open must make of it. m_Edit is a plain function pointer, so the
    // lambdas can't capture anything. A null m_Line means the index must load without a single log
    // line.
    struct Case
    {
        const char* m_Name;
        void (*m_Edit)(std::vector<uint8_t>* data);
        bool        m_FixChecksum;
        const char* m_Line;
        uint32_t    m_Entries;
    };
    // The header fields edited here lie outside the checksummed bytes, and the checksum is correct
    // in those cases, so it is the header check that must reject them. The checksum case flips a
    // bit in byte 100, inside the first record, and leaves the stored checksum alone. In the last
    // case two records make 24 + 2 * 2232 = 4488 bytes; cut by 100, 4364 remain after the header,
    // which is one whole record and a rest that is ignored.
    const Case cases[] = {
        {"version 6", [](std::vector<uint8_t>* d) { qvByteOrder::StoreU32LE(d->data() + 4, 6); }, true, "Invalid cache index file", 0},
        {"bad magic", [](std::vector<uint8_t>* d) { (*d)[0] ^= 1; }, true, "Invalid cache index file", 0},
        {"record size", [](std::vector<uint8_t>* d) { qvByteOrder::StoreU32LE(d->data() + 20, 2000); }, true, "Invalid cache index file", 0},
        {"too short", [](std::vector<uint8_t>* d) { d->resize(20); }, false, "Invalid cache index file", 0},
        {"checksum", [](std::vector<uint8_t>* d) { (*d)[100] ^= 1; }, false, "Corrupt cache index file", 0},
        {"short last record", [](std::vector<uint8_t>* d) { d->resize(d->size() - 100); }, true, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Close first, since it may write the index itself, and only then put the edited file in
        // place.
        qvHttpCache::Close(m_Cache);
        m_Cache = 0;
        qvTest::WriteFile(IndexPath(), good);
        EditIndex(c.m_Edit, c.m_FixChecksum);
        qvTest::LogCapture capture;
        // A rejected index is not an error for the caller: Open succeeds and the cache starts
        // empty.
        ASSERT_EQ(qvHttpCache::RESULT_OK, Open());
        EXPECT_EQ(c.m_Entries, qvHttpCache::GetEntryCount(m_Cache));
        if (c.m_Line)
        {
            EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR, std::string(c.m_Line) + " '" + IndexPath() + "'. Removing file."))
                << capture.All();
            std::vector<uint8_t> gone;
            EXPECT_FALSE(qvTest::TryReadFile(IndexPath(), &gone));
        }
        else
        {
            EXPECT_TRUE(capture.Lines().empty()) << capture.All();
        }
    }
}

TEST_F(HttpCacheTest, an_entry_unused_for_too_long_is_dropped_at_open_and_the_index_rewritten)
{
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"old\"", "old body"));
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_B, "\"new\"", "new body"));
    qvHttpCache::EntryInfo old_info;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, URI_A, &old_info));
    qvHttpCache::Close(m_Cache);
    m_Cache = 0;
    // The path comes from the identifier in the entry info, which has to be fetched while the
    // cache is open. Reading the file now proves it exists, so its absence later means that Open
    // deleted it.
    std::string content = ContentPath(old_info.m_IdentifierHash);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qvTest::TryReadFile(content, &bytes));

    // Six days since URI_A was last used.
    uint64_t six_days_ago = qvTime::GetTime() - 6ull * 24 * 3600 * 1000000;
    // Ages the record by editing it, as the test can't wait six days; the limit used by Open is
    // five. Records start at byte 24 and are 2232 bytes long, with the URI at offset 72 and the
    // time of last use, in microseconds, at 2208. The checksum is renewed afterwards, otherwise
    // the whole index would be thrown away and both entries lost.
    EditIndex([&](std::vector<uint8_t>* d) {
        for (size_t at = 24; at + 2232 <= d->size(); at += 2232)
        {
            if (strcmp((const char*)d->data() + at + 72, URI_A) == 0)
                qvByteOrder::StoreU64LE(d->data() + at + 2208, six_days_ago);
        }
    });
    qvTest::LogCapture capture;
    ASSERT_EQ(qvHttpCache::RESULT_OK, Open());
    EXPECT_EQ(1u, qvHttpCache::GetEntryCount(m_Cache));
    EXPECT_FALSE(qvTest::TryReadFile(content, &bytes)) << "the content file is deleted with it";
    // The drop is written back, so the record does not stay in the index.
    qvHttpCache::Close(m_Cache);
    m_Cache = 0;
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_INFO, "Flushing http cache to disk"));
    std::vector<std::string> lines = PythonIndex();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find(URI_B));
    // The rewritten index must be accepted in turn.
    ASSERT_EQ(qvHttpCache::RESULT_OK, Open());
}

TEST_F(HttpCacheTest, a_flush_skips_entries_being_written)
{
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(URI_A, "\"a\"", "body a"));
    qvHttpCache::HCacheCreator creator = 0;
    // Left open across both flushes, so the entry has no committed body and can't go into the
    // index yet.
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Begin(m_Cache, URI_B, "\"b\"", 0, &creator));
    qvTest::LogCapture capture;
    EXPECT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Flush(m_Cache));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_WARNING, "Invalid http cache state. Not yet flushed cache entry (etag: \"b\")."));
    std::vector<std::string> lines = PythonIndex();
    // The header and the record for URI_A.
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find(URI_A));
    // Nothing changed since: no second write.
    capture.Clear();
    EXPECT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::Flush(m_Cache));
    EXPECT_TRUE(capture.Lines().empty());
    // Finishes the body before TearDown closes the cache, so no creator is still open at that
    // point.
    qvHttpCache::End(m_Cache, creator);
}

TEST_F(HttpCacheTest, a_path_that_is_a_file_is_refused)
{
    std::string file = m_Dir + "/not_a_folder";
    qvTest::WriteFile(file, std::string("x"));
    qvHttpCache::NewParams params;
    params.m_Path = file.c_str();
    // A handle of its own, so m_Cache keeps the fixture's cache and TearDown can close that one.
    qvHttpCache::HCache cache = 0;
    qvTest::LogCapture capture;
    EXPECT_EQ(qvHttpCache::RESULT_INVALID_PATH, qvHttpCache::Open(&params, &cache));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                "Unable to use '" + file + "' as http cache directory. Path exists and is not a directory."));
}

// ---- The cache under the client, and verification -------------------------------------------

namespace
{
    // Shared by the tests of the suite: g_Peer answers the requests, and g_NoVerify is started
    // with verification turned off. A test that changes something on a peer, as "/change/b" does,
    // changes it for the tests after it as well.
    qvTest::Peer* g_Peer = 0;
    qvTest::Peer* g_NoVerify = 0;

    // Adds a client that reads and writes the fixture's cache. The results a test sees thus come
    // from the peer, from disk or from both, and the peer's request count tells which.
    class CachedClientTest : public HttpCacheTest
    {
    protected:
        static void SetUpTestSuite()
        {
            g_Peer = new qvTest::Peer;
            qvTest::StartPythonPeer(g_Peer, {}, "http_peer.py");
            g_NoVerify = new qvTest::Peer;
            qvTest::StartPythonPeer(g_NoVerify, {"--no-verify"}, "http_peer.py");
        }
        static void TearDownTestSuite()
        {
            delete g_Peer;
            delete g_NoVerify;
        }
        void SetUp() override
        {
            // The base class goes first because the client is created with m_Cache. TearDown runs
            // the other way round, so the client is gone before the cache it uses is closed.
            HttpCacheTest::SetUp();
            qvHttpClient::ReopenConnectionPool();
            m_Client = qvTest::NewClient(&m_Collector, "127.0.0.1", g_Peer->m_Port, false, m_Cache);
        }
        void TearDown() override
        {
            qvHttpClient::Delete(m_Client);
            HttpCacheTest::TearDown();
        }

        std::string UriOf(const char* path) const
        {
            return "http://127.0.0.1:" + std::to_string(g_Peer->m_Port) + "/" + path;
        }

        qvHttpClient::Statistics Statistics() const
        {
            qvHttpClient::Statistics statistics;
            qvHttpClient::GetStatistics(m_Client, &statistics);
            return statistics;
        }

        // The client holds the address of this object. Tests clear it by assigning a new Collector
        // to it, which leaves the address valid.
        Collector             m_Collector;
        qvHttpClient::HClient m_Client = 0;
    };
}

TEST_F(CachedClientTest, a_304_is_replayed_from_disk_and_verified_or_fresh_entries_need_no_request)
{
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/res/a"));
    EXPECT_EQ("resource a", m_Collector.m_Body);
    EXPECT_EQ(1u, qvHttpCache::GetEntryCount(m_Cache));

    // Asked again with its ETag: the server answers 304 and the body comes from disk.
    m_Collector = Collector();
    // An answer from the cache is reported as RESULT_NOT_200_OK even though the body was delivered
    // in full. RESULT_OK in these tests means the server sent the body itself.
    EXPECT_EQ(qvHttpClient::RESULT_NOT_200_OK, qvHttpClient::Get(m_Client, "/res/a"));
    EXPECT_EQ("resource a", m_Collector.m_Body);
    EXPECT_EQ(304, m_Collector.m_Statuses.back());
    EXPECT_EQ(0, m_Collector.m_Sizes.back()) << "the replay ends with a call of size 0";
    EXPECT_NE(std::string::npos, qvTest::Wire(g_Peer->m_Port, "/res/a").find("If-None-Match: \""));
    // The peer counts requests per path for as long as it runs. A test placed before this one that
    // asks for the same path would raise the numbers expected here.
    EXPECT_EQ(2, qvTest::Count(g_Peer->m_Port, "/res/a"));
    EXPECT_EQ(1u, Statistics().m_CachedResponses);

    // The 304 verified it; trusted once verified, it is served without asking.
    qvHttpCache::SetConsistencyPolicy(m_Cache, qvHttpCache::CONSISTENCY_POLICY_TRUST_VERIFIED);
    m_Collector = Collector();
    EXPECT_EQ(qvHttpClient::RESULT_NOT_200_OK, qvHttpClient::Get(m_Client, "/res/a"));
    EXPECT_EQ("resource a", m_Collector.m_Body);
    // Still 2: the third Get sent nothing, and the statistics count it as served directly from the
    // cache.
    EXPECT_EQ(2, qvTest::Count(g_Peer->m_Port, "/res/a"));
    EXPECT_EQ(1u, Statistics().m_DirectFromCache);

    // A fresh entry (max-age) needs no request under either policy.
    qvHttpCache::SetConsistencyPolicy(m_Cache, qvHttpCache::CONSISTENCY_POLICY_VERIFY);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/maxage/60"));
    EXPECT_EQ(qvHttpClient::RESULT_NOT_200_OK, qvHttpClient::Get(m_Client, "/maxage/60"));
    EXPECT_EQ("aged", m_Collector.m_Body);
    // Two Gets but one request. The second was answered from disk while the 60 seconds were
    // running.
    EXPECT_EQ(1, qvTest::Count(g_Peer->m_Port, "/maxage/60"));

    // The ignore option goes to the server and stores nothing new.
    qvHttpClient::SetOptionInt(m_Client, qvHttpClient::OPTION_REQUEST_IGNORE_CACHE, 1);
    EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/maxage/60"));
    EXPECT_EQ(2, qvTest::Count(g_Peer->m_Port, "/maxage/60"));
}

TEST_F(CachedClientTest, max_ages_are_clamped_to_thirty_days_and_zero)
{
    qvHttpCache::EntryInfo info;
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/maxage/99999999"));
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, UriOf("/maxage/99999999").c_str(), &info));
    // 30 * 24 * 3600 = 2592000 seconds, in microseconds. The 99999999 seconds sent by the server
    // are more than three years.
    EXPECT_EQ(2592000ull * 1000000, info.m_Expires - info.m_LastAccessed);
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/maxage/-5"));
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, UriOf("/maxage/-5").c_str(), &info));
    // The expiry is plain 0 here and not the time of last access plus 0. The entry is stored all
    // the same, but it is not fresh.
    EXPECT_EQ(0u, info.m_Expires);
}

TEST_F(CachedClientTest, bad_answers_with_a_cache_fail_and_store_nothing)
{
    // A path whose answer can't be cached, the result of the Get, and the one line that must be
    // logged for it.
    struct Case
    {
        const char*          m_Path;
        qvHttpClient::Result m_Result;
        const char*          m_Line;
    };
    // A short body is never committed; a 304 with nothing cached delivers nothing.
    const Case cases[] = {
        {"/short", qvHttpClient::RESULT_PARTIAL_CONTENT, "The connection closed after 5 of 10 body bytes"},
        {"/304", qvHttpClient::RESULT_NOT_200_OK, "Got HTTP response NOT MODIFIED (304) but no ETag present. Returning no cached data."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        m_Collector = Collector();
        qvTest::LogCapture capture;
        EXPECT_EQ(c.m_Result, qvHttpClient::Get(m_Client, c.m_Path));
        EXPECT_EQ(1u, capture.Lines().size()) << capture.All();
        EXPECT_TRUE(capture.Contains(c.m_Line)) << capture.All();
        qvHttpCache::EntryInfo info;
        EXPECT_EQ(qvHttpCache::RESULT_NO_ENTRY, qvHttpCache::GetInfo(m_Cache, UriOf(c.m_Path).c_str(), &info));
    }
    EXPECT_EQ(0u, qvHttpCache::GetEntryCount(m_Cache));

    // A 304 that names another ETag than the one asked about.
    ASSERT_EQ(qvHttpCache::RESULT_OK, Store(UriOf("/otheretag").c_str(), "\"cached\"", "cached body"));
    qvTest::LogCapture capture;
    // The mismatch is logged as fatal, yet the call returns normally with an I/O error.
    EXPECT_EQ(qvHttpClient::RESULT_IO_ERROR, qvHttpClient::Get(m_Client, "/otheretag"));
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_FATAL, "ETag mismatch (\"cached\" vs \"not-the-cached-one\")"));
}

TEST_F(CachedClientTest, a_cached_body_that_fails_its_checksum_is_an_io_error_and_is_dropped)
{
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/maxage/60"));
    qvHttpCache::EntryInfo info;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, UriOf("/maxage/60").c_str(), &info));
    // Has the same length as "aged", so the size gives nothing away and the checksum alone must
    // catch the change.
    qvTest::WriteFile(ContentPath(info.m_IdentifierHash), std::string("AGED"));

    qvTest::LogCapture capture;
    // The entry is still fresh, so the client goes to the disk without asking the server, and the
    // failure comes from the cached file.
    EXPECT_EQ(qvHttpClient::RESULT_IO_ERROR, qvHttpClient::Get(m_Client, "/maxage/60"));
    EXPECT_TRUE(capture.Contains("does not match its checksum")) << capture.All();
    EXPECT_EQ(qvHttpCache::RESULT_NO_ENTRY, qvHttpCache::GetInfo(m_Cache, UriOf("/maxage/60").c_str(), &info));
    // Asked again, it comes from the server.
    EXPECT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/maxage/60"));
    EXPECT_EQ("aged", m_Collector.m_Body);
}

TEST_F(CachedClientTest, verification_marks_the_entries_the_server_calls_current)
{
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/res/a"));
    ASSERT_EQ(qvHttpClient::RESULT_OK, qvHttpClient::Get(m_Client, "/res/b"));
    // Fetched past the client, so the peer now has a new version of b while the cache keeps the
    // old ETag. Verification must then confirm a and leave b unmarked.
    EXPECT_EQ("changed", qvTest::Fetch(g_Peer->m_Port, "/change/b"));

    qvURI::Parts server;
    qvURI::Parse(("http://127.0.0.1:" + std::to_string(g_Peer->m_Port) + "/").c_str(), &server);
    // 432000 seconds are five days, the same limit the fixture opens the cache with.
    EXPECT_EQ(qvHttpCacheVerify::RESULT_OK, qvHttpCacheVerify::VerifyCache(m_Cache, &server, 432000));
    qvHttpCache::EntryInfo info;
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, UriOf("/res/a").c_str(), &info));
    EXPECT_TRUE(info.m_Verified);
    ASSERT_EQ(qvHttpCache::RESULT_OK, qvHttpCache::GetInfo(m_Cache, UriOf("/res/b").c_str(), &info));
    EXPECT_FALSE(info.m_Verified);

    // The body the server read was exactly as long as announced, one line per entry.
    std::string wire = qvTest::Wire(g_Peer->m_Port, "/__verify_etags__");
    // The body starts after the blank line that ends the headers; the 4 skips its two line breaks.
    // What follows must be as long as Content-Length says, and each line is a URI, a space and the
    // quoted ETag.
    size_t body = wire.find("\r\n\r\n") + 4;
    EXPECT_NE(std::string::npos, wire.find("Content-Length: " + std::to_string(wire.size() - body) + "\r\n"));
    EXPECT_NE(std::string::npos, wire.find(UriOf("/res/a") + " \""));

    qvURI::Parse(("http://127.0.0.1:" + std::to_string(g_NoVerify->m_Port) + "/").c_str(), &server);
    // A server that doesn't offer verification and one that can't be reached give different
    // results, so a caller can tell them apart.
    EXPECT_EQ(qvHttpCacheVerify::RESULT_UNSUPPORTED, qvHttpCacheVerify::VerifyCache(m_Cache, &server, 432000));
    qvURI::Parse(("http://127.0.0.1:" + std::to_string(qvTest::ClosedPort()) + "/").c_str(), &server);
    EXPECT_EQ(qvHttpCacheVerify::RESULT_NETWORK_ERROR, qvHttpCacheVerify::VerifyCache(m_Cache, &server, 432000));
}

// ---- Settings over HTTP -----------------------------------------------------------------------

TEST(ConfigOverHttp, a_project_file_loads_from_a_file_server_and_anything_else_is_not_found)
{
    std::string dir = qvTest::MakeTempDir("config_over_http_" + std::to_string(getpid()));
    qvTest::WriteFile(dir + "/game.projectc", std::string("[project]\ntitle = Over the wire\n[display]\nwidth = 960\n"));
    qvTest::Peer server;
    qvTest::StartFileServer(&server, dir);
    std::string base = "http://127.0.0.1:" + std::to_string(server.m_Port);

    qvConfigFile::HConfig config = 0;
    // The first argument is the program name. The option adds display.height, which the project
    // file lacks, so the value 540 can only come from the command line, while the width of 960
    // comes from the file.
    const char* argv[] = {"qvengine", "--config=display.height=540"};
    ASSERT_EQ(qvConfigFile::RESULT_OK, qvConfigFile::Load((base + "/game.projectc").c_str(), 2, argv, &config));
    EXPECT_STREQ("Over the wire", qvConfigFile::GetString(config, "project.title", 0));
    EXPECT_EQ(960, qvConfigFile::GetInt(config, "display.width", 0));
    EXPECT_EQ(540, qvConfigFile::GetInt(config, "display.height", 0));
    qvConfigFile::Delete(config);

    // A file the server doesn't have and a server that isn't there look the same to the caller:
    // not found, with one log line that names the URI.
    const std::string failures[] = {
        base + "/missing.projectc",
        "http://127.0.0.1:" + std::to_string(qvTest::ClosedPort()) + "/game.projectc",
    };
    for (const std::string& uri : failures)
    {
        SCOPED_TRACE(uri);
        qvTest::LogCapture capture;
        // The handle from the load above has been deleted. Setting it to 0 makes the check below
        // show that a failed Load leaves no handle behind.
        config = 0;
        EXPECT_EQ(qvConfigFile::RESULT_FILE_NOT_FOUND, qvConfigFile::Load(uri.c_str(), 0, 0, &config));
        EXPECT_EQ(nullptr, config);
        EXPECT_EQ(1u, capture.Count("Unable to load config file '" + uri + "'")) << capture.All();
    }
    // Port 99999 is above the highest port, 65535, so the address itself is rejected and the
    // result is not the one for a missing file.
    EXPECT_EQ(qvConfigFile::RESULT_INVALID_URI, qvConfigFile::Load("http://127.0.0.1:99999/game.projectc", 0, 0, &config));
    qvTest::RemoveTree(dir);
}
