/*
 * Checks the qvZip reader against archives kept as fixtures. ZipTest opens zip_fixture.zip before
 * each of its tests and closes it afterwards, while the plain Zip tests open damaged, oversized or
 * unreadable files themselves. A handle has at most one entry selected, so a test selects by index
 * or name, asks for name, size or data, and then closes the entry or selects another. A row's
 * position in ENTRIES is both the index in the archive and the number in the zip_entry_N.bin file
 * that holds the expected bytes.
 */
#include <qvlib/zip.h>

#include <gtest/gtest.h>

#include <string.h>

#include "codec_test_util.h"

using namespace codec_test;

namespace
{
    // Rows are found by position, so adding, removing or moving one has to be matched in the
    // archives, in the numbered .bin files and in the indices written out in the lookup test.
    struct Entry
    {
        const char* m_Name;
        bool        m_IsDir;
    };
    // zip_fixture.zip in central-directory order, as zip_archives.py writes it.
    const Entry ENTRIES[] = {
        { "dir/file.txt", false },
        { "assets/", true },
        { "assets/Stored.BIN", false },
        { "Mixed/CaseName.Txt", false },
        { "win/path.txt", false }, // stored as win\path.txt
        { "big.bin", false },
        { "empty.txt", false },
    };
    const uint32_t ENTRY_COUNT = sizeof(ENTRIES) / sizeof(ENTRIES[0]);

    class ZipTest : public ::testing::Test
    {
    protected:
        // A failed ASSERT here skips the test body, but TearDown still runs and may then be given
        // the initial 0 of m_Zip.
        void SetUp() override
        {
            ASSERT_EQ(qvZip::RESULT_OK, qvZip::Open(FixturePath("zip_fixture.zip").c_str(), &m_Zip));
        }
        void TearDown() override
        {
            qvZip::Close(m_Zip);
        }

        // Reads the open entry into a buffer of exactly its size.
        qvZip::Result ReadEntry(std::vector<uint8_t>* data)
        {
            uint32_t size = 0;
            // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles
            // only in functions returning void.
            EXPECT_EQ(qvZip::RESULT_OK, qvZip::GetEntrySize(m_Zip, &size));
            // For an empty entry the vector has size 0 and data() may be null. The read is still
            // made and still has to succeed, as for assets/ and empty.txt.
            data->assign(size, 0);
            return qvZip::GetEntryData(m_Zip, data->data(), size);
        }

        qvZip::HZip m_Zip = 0;
    };
}

TEST_F(ZipTest, archive_made_by_python_lists_entries_in_directory_order_with_their_data)
{
    ASSERT_EQ(ENTRY_COUNT, qvZip::GetNumEntries(m_Zip));
    for (uint32_t i = 0; i < ENTRY_COUNT; ++i)
    {
        SCOPED_TRACE(ENTRIES[i].m_Name);
        ASSERT_EQ(qvZip::RESULT_OK, qvZip::OpenEntryByIndex(m_Zip, i));
        EXPECT_STREQ(ENTRIES[i].m_Name, qvZip::GetEntryName(m_Zip));
        EXPECT_EQ(ENTRIES[i].m_IsDir, qvZip::IsEntryDir(m_Zip));
        std::vector<uint8_t> data;
        EXPECT_EQ(qvZip::RESULT_OK, ReadEntry(&data));
        EXPECT_EQ(ReadFixture("zip_entry_" + std::to_string(i) + ".bin"), data);
        EXPECT_EQ(qvZip::RESULT_OK, qvZip::CloseEntry(m_Zip));
        EXPECT_EQ(0, qvZip::GetEntryName(m_Zip));
    }
    // Valid indices are 0 to 6, so 7 is the first one past the end.
    EXPECT_EQ(qvZip::RESULT_NO_SUCH_ENTRY, qvZip::OpenEntryByIndex(m_Zip, ENTRY_COUNT));
    EXPECT_EQ(0, qvZip::GetEntryName(m_Zip));
}

// The name reported after a lookup is the requested one with its backslashes turned into slashes,
// not the spelling in the archive: Dir\File.TXT selects entry 0, listed as dir/file.txt, and is
// reported as Dir/File.TXT. A trailing slash counts, so dir/file.txt/ finds nothing.
TEST_F(ZipTest, lookup_ignores_ascii_case_and_reads_backslashes_as_slashes)
{
    struct Case
    {
        const char* m_Request;
        int         m_Index; // -1: not found
        const char* m_Name;
    } cases[] = {
        { "Dir\\File.TXT", 0, "Dir/File.TXT" },
        { "dir/file.txt", 0, "dir/file.txt" },
        { "mixed/casename.txt", 3, "mixed/casename.txt" },
        { "ASSETS/", 1, "ASSETS/" },
        { "win/path.txt", 4, "win/path.txt" },
        { "Win\\Path.txt", 4, "Win/Path.txt" },
        { "dir/file.tx", -1, 0 },
        { "dir/file.txt/", -1, 0 },
        { "missing.txt", -1, 0 },
        { "", -1, 0 },
        { 0, -1, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Request ? c.m_Request : "(null)");
        qvZip::Result r = qvZip::OpenEntry(m_Zip, c.m_Request);
        if (c.m_Index < 0)
        {
            EXPECT_EQ(qvZip::RESULT_NO_SUCH_ENTRY, r);
            EXPECT_EQ(0, qvZip::GetEntryName(m_Zip));
            continue;
        }
        ASSERT_EQ(qvZip::RESULT_OK, r);
        EXPECT_STREQ(c.m_Name, qvZip::GetEntryName(m_Zip));
        std::vector<uint8_t> data;
        EXPECT_EQ(qvZip::RESULT_OK, ReadEntry(&data));
        EXPECT_EQ(ReadFixture("zip_entry_" + std::to_string(c.m_Index) + ".bin"), data);
        qvZip::CloseEntry(m_Zip);
    }
}

TEST_F(ZipTest, directory_entry_is_a_directory_of_size_0)
{
    ASSERT_EQ(qvZip::RESULT_OK, qvZip::OpenEntry(m_Zip, "assets/"));
    EXPECT_TRUE(qvZip::IsEntryDir(m_Zip));
    // Starts at a wrong value, so that the 0 expected below has to come from the call.
    uint32_t size = 1;
    EXPECT_EQ(qvZip::RESULT_OK, qvZip::GetEntrySize(m_Zip, &size));
    EXPECT_EQ(0u, size);
    qvZip::CloseEntry(m_Zip);
    ASSERT_EQ(qvZip::RESULT_OK, qvZip::OpenEntry(m_Zip, "assets/Stored.BIN"));
    EXPECT_FALSE(qvZip::IsEntryDir(m_Zip));
}

TEST_F(ZipTest, buffer_must_hold_the_whole_entry)
{
    for (const char* name : { "assets/Stored.BIN", "big.bin" })
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(qvZip::RESULT_OK, qvZip::OpenEntry(m_Zip, name));
        uint32_t size = 0;
        qvZip::GetEntrySize(m_Zip, &size);
        // A size of 0 would make size - 1 below wrap round to 4294967295.
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> buffer(size + 1);
        // The refused read has to leave the entry open, since the next line reads it again without
        // selecting it anew.
        EXPECT_EQ(qvZip::RESULT_IO_ERROR, qvZip::GetEntryData(m_Zip, buffer.data(), size - 1));
        EXPECT_EQ(qvZip::RESULT_OK, qvZip::GetEntryData(m_Zip, buffer.data(), size + 1));
        qvZip::CloseEntry(m_Zip);
    }
}

TEST_F(ZipTest, failed_selection_leaves_no_entry_open)
{
    ASSERT_EQ(qvZip::RESULT_OK, qvZip::OpenEntry(m_Zip, "dir/file.txt"));
    // No CloseEntry comes between: the failed lookup itself has to drop dir/file.txt, after which
    // name, directory flag and data behave as with no entry selected.
    EXPECT_EQ(qvZip::RESULT_NO_SUCH_ENTRY, qvZip::OpenEntry(m_Zip, "nothing"));
    EXPECT_EQ(0, qvZip::GetEntryName(m_Zip));
    EXPECT_FALSE(qvZip::IsEntryDir(m_Zip));
    uint8_t buffer[1024];
    EXPECT_NE(qvZip::RESULT_OK, qvZip::GetEntryData(m_Zip, buffer, sizeof(buffer)));
}

TEST(Zip, flipped_data_byte_fails_the_entry_but_not_its_neighbours)
{
    struct Case
    {
        const char* m_Archive;
        const char* m_Damaged;
    } cases[] = {
        { "zip_flipped_stored.zip", "assets/Stored.BIN" },
        { "zip_flipped_deflated.zip", "big.bin" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Archive);
        qvZip::HZip zip = 0;
        ASSERT_EQ(qvZip::RESULT_OK, qvZip::Open(FixturePath(c.m_Archive).c_str(), &zip));
        for (uint32_t i = 0; i < ENTRY_COUNT; ++i)
        {
            ASSERT_EQ(qvZip::RESULT_OK, qvZip::OpenEntryByIndex(zip, i));
            uint32_t size = 0;
            qvZip::GetEntrySize(zip, &size);
            std::vector<uint8_t> data(size);
            // Opening the damaged entry still succeeds; the damage shows when its data is read.
            // The other six entries have to read without error.
            qvZip::Result expected = strcmp(ENTRIES[i].m_Name, c.m_Damaged) == 0 ? qvZip::RESULT_IO_ERROR : qvZip::RESULT_OK;
            EXPECT_EQ(expected, qvZip::GetEntryData(zip, data.data(), size)) << ENTRIES[i].m_Name;
            qvZip::CloseEntry(zip);
        }
        qvZip::Close(zip);
    }
}

TEST(Zip, entry_too_large_for_32_bits_is_refused)
{
    ErrorLines errors;
    qvZip::HZip zip = 0;
    ASSERT_EQ(qvZip::RESULT_OK, qvZip::Open(FixturePath("zip_oversized.zip").c_str(), &zip));
    ASSERT_EQ(2u, qvZip::GetNumEntries(zip));
    EXPECT_EQ(qvZip::RESULT_OK, qvZip::OpenEntryByIndex(zip, 0));
    // 5368709120 bytes are 5 * 2^30, above the 4294967295 a uint32_t size can hold, so the entry
    // counts in GetNumEntries but cannot be selected.
    EXPECT_EQ(qvZip::RESULT_NO_SUCH_ENTRY, qvZip::OpenEntryByIndex(zip, 1));
    EXPECT_EQ(0, qvZip::GetEntryName(zip));
    EXPECT_EQ(qvZip::RESULT_NO_SUCH_ENTRY, qvZip::OpenEntry(zip, "huge.bin"));
    // One line for each refused selection, by index and by name. The ASSERT also guards the access
    // to element 0.
    ASSERT_EQ(2u, errors.Get().size());
    EXPECT_EQ("QVLIB|ERROR:QVLIB: Zip entry 'huge.bin' is too large to be read (5368709120 bytes)\n", errors.Get()[0]);
    qvZip::Close(zip);
}

TEST(Zip, only_readable_zip_files_open)
{
    const std::string text = FixturePath("zip_not_a_zip.txt");
    const std::string missing = FixturePath("no_such_archive.zip");
    for (const char* path : { text.c_str(), missing.c_str(), QV_CODEC_FIXTURES, "", (const char*)0 })
    {
        SCOPED_TRACE(path ? path : "(null)");
        // A non-zero start shows that a failed Open sets the handle to 0.
        qvZip::HZip zip = (qvZip::HZip)1;
        EXPECT_EQ(qvZip::RESULT_NO_SUCH_ENTRY, qvZip::Open(path, &zip));
        EXPECT_EQ(0, zip);
    }
    // A null handle has to be accepted, which TearDown needs when SetUp could not open the
    // archive.
    qvZip::Close(0);
}
