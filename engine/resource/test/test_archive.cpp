/*
 * Tests the archive format on indices assembled byte by byte and on the archives kept with the
 * fixtures. MakeArchive turns Entry values into an index and a data block; tests load these from
 * files or memory and read them through ReadAll, or damage them first and expect a refusal. The
 * fixture archives are mounted through a factory and compared with the plain directory. Archive
 * loaders are a global list, so the mounting tests start by clearing it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <qvlib/byte_order.h>
#include <qvlib/crypt.h>
#include <qvlib/lz4.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include "../src/resource_archive_private.h"
#include "resource_test_util.h"

using namespace qvResourceTest;
namespace ra = qvResourceArchive;

// Indices written here follow the file format directly; the archives the builder tool made are
// checked against the fixture tree further down.
namespace
{
    // m_Content holds the plain bytes even when the entry is to be compressed or encrypted; Stored
    // derives the packed form from it.
    struct Entry
    {
        std::vector<uint8_t> m_Digest;
        std::vector<uint8_t> m_Content;
        bool                 m_Compress;
        bool                 m_Encrypt;
        // Overrides for broken entries; 0 keeps the true value.
        uint32_t             m_SizeOverride;
        uint32_t             m_OffsetOverride;
    };

    // The digests differ in their first byte alone, so that byte decides their order: Digest(0x20)
    // is 20 followed by nineteen bytes of 11. The default length of 20 matches the one MakeArchive
    // writes in the header.
    std::vector<uint8_t> Digest(uint8_t first, uint32_t length = 20)
    {
        std::vector<uint8_t> digest(length, 0x11);
        digest[0] = first;
        return digest;
    }

    Entry MakeEntry(uint8_t first, const std::string& content, bool compress = false, bool encrypt = false)
    {
        Entry e;
        e.m_Digest = Digest(first);
        e.m_Content.assign(content.begin(), content.end());
        e.m_Compress = compress;
        e.m_Encrypt = encrypt;
        e.m_SizeOverride = 0;
        e.m_OffsetOverride = 0;
        return e;
    }

    // Index fields are big-endian on every host: 48 becomes 00 00 00 30.
    void PutU32(std::vector<uint8_t>* out, uint32_t value)
    {
        uint8_t bytes[4];
        qvByteOrder::StoreU32BE(bytes, value);
        out->insert(out->end(), bytes, bytes + 4);
    }

    // The bytes of the index file and the data file, kept in memory so that a test can cut or
    // patch them before loading.
    struct Archive
    {
        std::vector<uint8_t> m_Index;
        std::vector<uint8_t> m_Data;
    };

    // Compresses first and encrypts second, so a reader must decipher before it decompresses. An
    // entry that is only encrypted still reports UNCOMPRESSED as its compressed size.
    std::vector<uint8_t> Stored(const Entry& e, const uint8_t* key, uint32_t key_length, uint32_t* compressed_size)
    {
        std::vector<uint8_t> stored = e.m_Content;
        *compressed_size = ra::UNCOMPRESSED;
        if (e.m_Compress)
        {
            int32_t bound = 0;
            // The bound is the worst case for this input, so the packed bytes fit whatever the
            // content is; the buffer is then cut to the size really used.
            qvLZ4::MaxCompressedSize((int32_t)stored.size(), &bound);
            std::vector<uint8_t> packed(bound);
            int32_t size = 0;
            qvLZ4::CompressBuffer(stored.data(), (int32_t)stored.size(), packed.data(), &size);
            packed.resize(size);
            stored = packed;
            *compressed_size = (uint32_t)size;
        }
        // Works in place and leaves the length alone, so the compressed size set above stays
        // right.
        if (e.m_Encrypt)
            qvCrypt::Encrypt(qvCrypt::ALGORITHM_XTEA, stored.data(), (uint32_t)stored.size(), key, key_length);
        return stored;
    }

    // Entries must come sorted by digest unless the test wants a broken order.
    Archive MakeArchive(const std::vector<Entry>& entries, uint32_t version = 4, const uint8_t* key = 0,
                        uint32_t key_length = 0)
    {
        // Without a key of its own, a test gets the library's cipher key, and key_length is
        // overwritten to match.
        if (key == 0)
            key = ra::GetCipherKey(&key_length);
        Archive a;
        std::vector<uint8_t> hashes;
        std::vector<uint8_t> table;
        for (const Entry& e : entries)
        {
            uint32_t compressed_size;
            std::vector<uint8_t> stored = Stored(e, key, key_length, &compressed_size);
            uint32_t offset = (uint32_t)a.m_Data.size();
            a.m_Data.insert(a.m_Data.end(), stored.begin(), stored.end());
            // Payloads start at multiples of 4. The padding belongs to no entry: a 5-byte payload
            // at offset 0 is followed by three zero bytes, and the next one starts at 8.
            while (a.m_Data.size() % 4)
                a.m_Data.push_back(0);
            // Short digests are filled with zeros to a fixed 64-byte slot, so slot i starts 64 * i
            // bytes into the table.
            std::vector<uint8_t> slot = e.m_Digest;
            slot.resize(64, 0);
            hashes.insert(hashes.end(), slot.begin(), slot.end());
            // A row takes 16 bytes: offset, plain size, compressed size and flags. An override
            // changes only what the row claims; the payload stays as it was packed.
            PutU32(&table, e.m_OffsetOverride ? e.m_OffsetOverride : offset);
            PutU32(&table, e.m_SizeOverride ? e.m_SizeOverride : (uint32_t)e.m_Content.size());
            PutU32(&table, compressed_size);
            PutU32(&table, e.m_Encrypt ? ra::ENTRY_FLAG_ENCRYPTED : 0);
        }
        uint32_t count = (uint32_t)entries.size();
        // The header is eight 4-byte fields and a 16-byte MD5, 48 bytes in all. Byte 16 holds the
        // entry count, byte 20 the offset of the rows, byte 24 that of the digests and byte 28 the
        // digest length. With two entries the digests start at 48 and the rows at 48 + 128 = 176.
        PutU32(&a.m_Index, version);
        PutU32(&a.m_Index, 0);
        PutU32(&a.m_Index, 0);
        PutU32(&a.m_Index, 0);
        PutU32(&a.m_Index, count);
        PutU32(&a.m_Index, 48 + 64 * count);
        PutU32(&a.m_Index, 48);
        PutU32(&a.m_Index, 20);
        std::vector<uint8_t> tables = hashes;
        tables.insert(tables.end(), table.begin(), table.end());
        // The checksum covers the two tables but not the header, so tests can patch header fields
        // afterwards without making it stale.
        uint8_t md5[16];
        qvCrypt::HashMd5(tables.data(), (uint32_t)tables.size(), md5);
        a.m_Index.insert(a.m_Index.end(), md5, md5 + 16);
        a.m_Index.insert(a.m_Index.end(), tables.begin(), tables.end());
        return a;
    }

    class ArchiveTest : public ::testing::Test
    {
    protected:
        void SetUp() override { m_Dir = qvTest::MakeTestDir("archive"); }

        // Writes the archive to files and loads it from there.
        ra::Result LoadFromFiles(const Archive& a, ra::HArchiveIndexContainer* out)
        {
            WriteFile(IndexPath(), a.m_Index);
            WriteFile(DataPath(), a.m_Data);
            return ra::LoadArchiveFromFile(IndexPath().c_str(), DataPath().c_str(), out);
        }

        std::string IndexPath() { return m_Dir + "/test.arci"; }
        std::string DataPath() { return m_Dir + "/test.arcd"; }

        std::string m_Dir;
    };

    // Reads every entry of both loaded forms of one archive; returns the contents by digest order.
    std::vector<std::string> ReadAll(ra::HArchiveIndexContainer archive, const std::vector<Entry>& entries)
    {
        // A failed lookup or read becomes a marker string in the entry's place, so a single vector
        // comparison shows which entry went wrong and how.
        std::vector<std::string> out;
        for (const Entry& e : entries)
        {
            ra::HArchiveIndexContainer found = 0;
            ra::EntryData entry;
            if (ra::FindEntry(archive, e.m_Digest.data(), 20, &found, &entry) != ra::RESULT_OK)
            {
                out.push_back("<not found>");
                continue;
            }
            // The extra byte is the guard checked below. It also keeps the buffer from being empty
            // when the resource is.
            std::vector<uint8_t> buffer(entry.m_ResourceSize + 1, 0xEE);
            // Reads from the container that FindEntry reported, as the digest may live further
            // down the chain than the one passed in.
            ra::Result result = ra::ReadEntry(found, e.m_Digest.data(), 20, &entry, buffer.data());
            out.push_back(result == ra::RESULT_OK ? std::string((char*)buffer.data(), entry.m_ResourceSize)
                                                  : "<error " + std::to_string(result) + ">");
            // Nothing is written past the resource.
            EXPECT_EQ(0xEE, buffer.back());
        }
        return out;
    }
}

TEST_F(ArchiveTest, every_storage_form_reads_back_from_file_and_from_memory)
{
    // The repetition gives LZ4 something to shorten, so the compressed entries really differ from
    // the plain ones.
    std::string text = "a resource that repeats itself, repeats itself, repeats itself, repeats itself.";
    std::vector<Entry> entries = {
        MakeEntry(0x10, text, false, false), MakeEntry(0x20, text, true, false),
        MakeEntry(0x30, text, true, true), MakeEntry(0x40, text, false, true), MakeEntry(0x50, "", false, false),
    };
    Archive a = MakeArchive(entries);
    std::vector<std::string> expected(entries.size(), text);
    expected.back() = "";

    ra::HArchiveIndexContainer file_archive = 0;
    ASSERT_EQ(ra::RESULT_OK, LoadFromFiles(a, &file_archive));
    EXPECT_EQ(5u, ra::GetEntryCount(file_archive));
    // Five digest slots follow the header, which puts the rows at 48 + 320 = 368.
    EXPECT_EQ(48u + 64 * 5, ra::GetEntryDataOffset(file_archive));
    EXPECT_EQ(expected, ReadAll(file_archive, entries));
    ra::DeleteContainer(file_archive);

    // The memory loader returns its container inside a manifest. That manifest lives on the stack,
    // so only the container is deleted.
    qvResource::Manifest manifest = {};
    ASSERT_EQ(ra::RESULT_OK, ra::LoadArchiveFromBuffer(a.m_Index.data(), (uint32_t)a.m_Index.size(), true, a.m_Data.data(),
                                                       (uint32_t)a.m_Data.size(), true, &manifest));
    EXPECT_EQ(expected, ReadAll(manifest.m_ArchiveIndex, entries));
    ra::DeleteContainer(manifest.m_ArchiveIndex);
}

TEST_F(ArchiveTest, other_index_versions_are_refused)
{
    // The direct neighbours of the accepted version 4, so neither an older nor a newer index gets
    // through.
    for (uint32_t version : {3u, 5u})
    {
        SCOPED_TRACE(version);
        Archive a = MakeArchive({MakeEntry(0x10, "x")}, version);
        ra::HArchiveIndexContainer archive = 0;
        EXPECT_EQ(ra::RESULT_VERSION_MISMATCH, LoadFromFiles(a, &archive));
        EXPECT_EQ(nullptr, archive);
        qvResource::Manifest manifest = {};
        EXPECT_EQ(ra::RESULT_VERSION_MISMATCH,
                  ra::LoadArchiveFromBuffer(a.m_Index.data(), (uint32_t)a.m_Index.size(), true, a.m_Data.data(),
                                            (uint32_t)a.m_Data.size(), true, &manifest));
        // Starts as a non-null value so that the check below proves the failed mount wrote null.
        // The mount reads the files that LoadFromFiles has just written.
        void* mount = (void*)1;
        EXPECT_EQ(ra::RESULT_MOUNT_FAILED, ra::MountArchive(IndexPath().c_str(), DataPath().c_str(), &archive, &mount));
        EXPECT_EQ(nullptr, mount);
    }
}

TEST_F(ArchiveTest, lookups_bisect_with_signed_bounds)
{
    // Empty index first: it mounts and finds nothing.
    Archive empty = MakeArchive({});
    ra::HArchiveIndexContainer archive = 0;
    ASSERT_EQ(ra::RESULT_OK, LoadFromFiles(empty, &archive));
    std::vector<uint8_t> any = Digest(0x10);
    EXPECT_EQ(ra::RESULT_NOT_FOUND, ra::FindEntryInArchive(archive, any.data(), 20, 0));
    ra::DeleteContainer(archive);

    Archive a = MakeArchive({MakeEntry(0x20, "first"), MakeEntry(0x40, "second"), MakeEntry(0x60, "third")});
    ASSERT_EQ(ra::RESULT_OK, LoadFromFiles(a, &archive));
    struct Case
    {
        uint8_t    m_First;
        ra::Result m_Result;
        uint32_t   m_Size;
    };
    // The misses lie below the first entry, between two entries and above the last. For 0x00, a
    // bisection over indices 0 to 2 tries 1 and then 0, after which an inclusive upper bound
    // becomes -1; an unsigned one would wrap. The sizes are the lengths of "first", "second" and
    // "third".
    const Case cases[] = {{0x00, ra::RESULT_NOT_FOUND, 0}, {0x20, ra::RESULT_OK, 5}, {0x30, ra::RESULT_NOT_FOUND, 0},
                          {0x40, ra::RESULT_OK, 6},        {0x60, ra::RESULT_OK, 5}, {0xff, ra::RESULT_NOT_FOUND, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_First);
        std::vector<uint8_t> digest = Digest(c.m_First);
        // Zeroed so that the size expected after a miss is 0 and not a leftover from the stack.
        ra::EntryData entry = {};
        EXPECT_EQ(c.m_Result, ra::FindEntryInArchive(archive, digest.data(), 20, &entry));
        EXPECT_EQ(c.m_Size, entry.m_ResourceSize);
    }
    ra::DeleteContainer(archive);
}

TEST_F(ArchiveTest, truncated_and_inconsistent_indices_are_refused_clearly)
{
    Archive a = MakeArchive({MakeEntry(0x20, "first"), MakeEntry(0x40, "second", true)});
    // The whole index is 48 + 2 * 64 + 2 * 16 = 208 bytes. The cuts leave nothing, part of the
    // header, a header one byte short, the header with a single digest, and everything except the
    // last byte.
    for (size_t cut : {(size_t)0, (size_t)20, (size_t)47, (size_t)48 + 64, a.m_Index.size() - 1})
    {
        SCOPED_TRACE(cut);
        Archive broken = a;
        broken.m_Index.resize(cut);
        LogCapture log;
        ra::HArchiveIndexContainer archive = 0;
        EXPECT_EQ(ra::RESULT_IO_ERROR, LoadFromFiles(broken, &archive));
        EXPECT_TRUE(log.Contains("Archive index " + IndexPath() + " is truncated")) << log.All();
        qvResource::Manifest manifest = {};
        EXPECT_EQ(ra::RESULT_FORMAT_ERROR,
                  ra::LoadArchiveFromBuffer(broken.m_Index.data(), (uint32_t)broken.m_Index.size(), true,
                                            a.m_Data.data(), (uint32_t)a.m_Data.size(), true, &manifest));
        EXPECT_EQ(nullptr, manifest.m_ArchiveIndex);
    }

    // A count far beyond the file is refused before anything is allocated from it.
    Archive huge = a;
    // Byte 16 is the entry count. At 80 bytes an entry this claims 20 GiB, and in 32 bits the
    // product wraps to exactly 0, so a size check done in 32 bits would take the table for an
    // empty one.
    qvByteOrder::StoreU32BE(&huge.m_Index[16], 0x10000000);
    ra::HArchiveIndexContainer archive = 0;
    EXPECT_EQ(ra::RESULT_IO_ERROR, LoadFromFiles(huge, &archive));

    // Payloads must lie inside the data, and a compressed payload cannot claim more than LZ4 can
    // expand it to.
    std::vector<Entry> outside = {MakeEntry(0x20, "first")};
    // The data is only 8 bytes long, 5 of payload and 3 of padding, so this offset lies far
    // outside.
    outside[0].m_OffsetOverride = 1000;
    std::vector<Entry> inflated = {MakeEntry(0x20, "first", true)};
    // LZ4 can expand a byte to about 255 at most, so a payload of a few bytes cannot yield 2 GiB.
    inflated[0].m_SizeOverride = 0x7FFFFFFF;
    for (const std::vector<Entry>& entries : {outside, inflated})
    {
        LogCapture log;
        Archive b = MakeArchive(entries);
        EXPECT_EQ(ra::RESULT_FORMAT_ERROR, LoadFromFiles(b, &archive));
        EXPECT_TRUE(log.Contains("Archive " + IndexPath() + " is inconsistent: entry 0")) << log.All();
        qvResource::Manifest manifest = {};
        EXPECT_EQ(ra::RESULT_FORMAT_ERROR,
                  ra::LoadArchiveFromBuffer(b.m_Index.data(), (uint32_t)b.m_Index.size(), true, b.m_Data.data(),
                                            (uint32_t)b.m_Data.size(), true, &manifest));
    }

    // A data file cut after the index was written: the entry no longer fits.
    Archive cut_data = a;
    // Padding is at most 3 bytes, so cutting 8 is sure to take part of the second payload.
    cut_data.m_Data.resize(cut_data.m_Data.size() - 8);
    EXPECT_EQ(ra::RESULT_FORMAT_ERROR, LoadFromFiles(cut_data, &archive));

    // Digest slots are 64 bytes: a longer digest length is nonsense.
    Archive wide = a;
    // Byte 28 is the digest length, and 65 is the smallest value that no longer fits a slot.
    qvByteOrder::StoreU32BE(&wide.m_Index[28], 65);
    EXPECT_EQ(ra::RESULT_FORMAT_ERROR, LoadFromFiles(wide, &archive));
}

TEST_F(ArchiveTest, payloads_that_do_not_decode_to_their_size_fail)
{
    std::string text(300, 'z');
    std::vector<Entry> entries = {MakeEntry(0x20, text, true), MakeEntry(0x30, text, true), MakeEntry(0x40, text, true, true)};
    // The payloads hold 300 bytes. One entry claims a byte more and the next a byte less, so both
    // directions must fail.
    entries[0].m_SizeOverride = 301;
    entries[1].m_SizeOverride = 299;
    // Enciphered with another key: the decipher step cannot tell, LZ4 then refuses the bytes.
    const uint8_t other_key[] = "AnotherKey012345";
    // The length 16 leaves out the string's terminator. Only the third entry is encrypted, so the
    // foreign key matters to that one alone.
    Archive a = MakeArchive(entries, 4, other_key, 16);
    ra::HArchiveIndexContainer archive = 0;
    // Loading succeeds because the claimed sizes are within what LZ4 could produce; the mismatch
    // shows only when the payload is decoded.
    ASSERT_EQ(ra::RESULT_OK, LoadFromFiles(a, &archive));
    LogCapture log;
    std::vector<std::string> expected(3, "<error -4>");
    EXPECT_EQ(expected, ReadAll(archive, entries));
    EXPECT_TRUE(log.Contains("does not decompress to 301 bytes")) << log.All();
    ra::DeleteContainer(archive);
}

TEST_F(ArchiveTest, the_archive_mounted_later_serves_a_shared_digest)
{
    Archive older = MakeArchive({MakeEntry(0x20, "older"), MakeEntry(0x30, "only in older")});
    Archive newer = MakeArchive({MakeEntry(0x20, "newer")});
    qvResource::Manifest old_manifest = {};
    qvResource::Manifest new_manifest = {};
    ASSERT_EQ(ra::RESULT_OK, ra::LoadArchiveFromBuffer(older.m_Index.data(), (uint32_t)older.m_Index.size(), true,
                                                       older.m_Data.data(), (uint32_t)older.m_Data.size(), true, &old_manifest));
    ASSERT_EQ(ra::RESULT_OK, ra::LoadArchiveFromBuffer(newer.m_Index.data(), (uint32_t)newer.m_Index.size(), true,
                                                       newer.m_Data.data(), (uint32_t)newer.m_Data.size(), true, &new_manifest));
    // The chain is linked by hand with the newer archive at its head, and lookups follow m_Next
    // from there. Digest 0x20 is in both and comes from the head, 0x30 is found one step on, and
    // 0x40 is in neither.
    new_manifest.m_ArchiveIndex->m_Next = old_manifest.m_ArchiveIndex;
    // Only the digests of these entries are used for the lookups, so their contents stay empty.
    std::vector<Entry> wanted = {MakeEntry(0x20, ""), MakeEntry(0x30, ""), MakeEntry(0x40, "")};
    EXPECT_EQ((std::vector<std::string>{"newer", "only in older", "<not found>"}), ReadAll(new_manifest.m_ArchiveIndex, wanted));
    ra::DeleteContainer(new_manifest.m_ArchiveIndex);
    ra::DeleteContainer(old_manifest.m_ArchiveIndex);
}

TEST_F(ArchiveTest, insertion_keeps_the_table_ascending_and_refuses_a_stored_digest)
{
    Archive a = MakeArchive({MakeEntry(0x40, "forty"), MakeEntry(0x60, "sixty")});
    ra::HArchiveIndexContainer archive = 0;
    ASSERT_EQ(ra::RESULT_OK, LoadFromFiles(a, &archive));
    // Liveupdate appends through a handle of its own that can write.
    fclose(archive->m_ArchiveFileIndex->m_FileResourceData);
    // In "ab+" mode writes land at the end of the file while reads can seek anywhere, so the
    // payloads already stored keep their offsets.
    archive->m_ArchiveFileIndex->m_FileResourceData = fopen(DataPath().c_str(), "ab+");

    std::string new_index_path = m_Dir + "/new.arci";
    std::vector<ra::ArchiveIndex*> blocks;
    std::vector<Entry> expected = {MakeEntry(0x40, "forty"), MakeEntry(0x60, "sixty")};
    // One digest goes before the first entry, one after the last and one into the middle, so each
    // kind of insertion point is covered.
    for (uint8_t first : {(uint8_t)0x10, (uint8_t)0x90, (uint8_t)0x50})
    {
        SCOPED_TRACE(first);
        std::string content = "inserted " + std::to_string(first);
        // The resource starts with a 16-byte header whose first four bytes give the payload size,
        // big-endian. For 0x10 the content is "inserted 16", so the size is 11 and the buffer 27
        // bytes long.
        std::vector<uint8_t> buffer(16, 0);
        qvByteOrder::StoreU32BE(buffer.data(), (uint32_t)content.size());
        buffer.insert(buffer.end(), content.begin(), content.end());
        ra::LiveUpdateResource resource(buffer.data(), (uint32_t)buffer.size());
        std::vector<uint8_t> digest = Digest(first);
        ra::ArchiveIndex* block = 0;
        ASSERT_EQ(ra::RESULT_OK, ra::NewArchiveIndexWithResource(archive, new_index_path.c_str(), digest.data(), 20, &resource, &block));
        ra::SetNewArchiveIndex(archive, block, true);
        // The archive uses the block from SetNewArchiveIndex on, so the blocks are collected here
        // and freed only after the container is deleted.
        blocks.push_back(block);
        EXPECT_EQ(0, ra::VerifyArchiveIndex(archive));
        expected.push_back(MakeEntry(first, content));
        ra::EntryData entry;
        ASSERT_EQ(ra::RESULT_OK, ra::FindEntryInArchive(archive, digest.data(), 20, &entry));
        EXPECT_TRUE(entry.m_Flags & ra::ENTRY_FLAG_LIVEUPDATE_DATA);
    }
    std::vector<std::string> contents;
    // These are in insertion order, not digest order. That is fine because ReadAll looks each
    // entry up by its digest.
    for (const Entry& e : expected)
        contents.push_back(std::string(e.m_Content.begin(), e.m_Content.end()));
    EXPECT_EQ(contents, ReadAll(archive, expected));

    // The written index is a complete index of its own.
    ra::HArchiveIndexContainer reloaded = 0;
    ASSERT_EQ(ra::RESULT_OK, ra::LoadArchiveFromFile(new_index_path.c_str(), DataPath().c_str(), &reloaded));
    EXPECT_EQ(5u, ra::GetEntryCount(reloaded));
    EXPECT_EQ(contents, ReadAll(reloaded, expected));
    ra::DeleteContainer(reloaded);

    // A stored digest is refused and touches no file.
    std::vector<uint8_t> index_before = ReadFile(new_index_path);
    std::vector<uint8_t> data_before = ReadFile(DataPath());
    std::vector<uint8_t> buffer(20, 0);
    ra::LiveUpdateResource resource(buffer.data(), (uint32_t)buffer.size());
    // This digest was inserted in the loop above with other content, so the refusal depends on the
    // digest and not on the bytes.
    std::vector<uint8_t> digest = Digest(0x50);
    ra::ArchiveIndex* block = 0;
    {
        LogCapture log;
        EXPECT_EQ(ra::RESULT_ALREADY_STORED, ra::NewArchiveIndexWithResource(archive, new_index_path.c_str(), digest.data(), 20, &resource, &block));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not calculate valid resource insertion index, resource probably already stored in index. Result: -5"));
    }
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(index_before, ReadFile(new_index_path));
    EXPECT_EQ(data_before, ReadFile(DataPath()));

    ra::DeleteContainer(archive);
    for (ra::ArchiveIndex* b : blocks)
        free(b);
}

TEST_F(ArchiveTest, verify_reports_the_first_pair_out_of_order)
{
    Archive a = MakeArchive({MakeEntry(0x20, "a"), MakeEntry(0x60, "b"), MakeEntry(0x40, "c")});
    ra::HArchiveIndexContainer archive = 0;
    // Loading accepts a table that is out of order; only the explicit verification finds it.
    ASSERT_EQ(ra::RESULT_OK, LoadFromFiles(a, &archive));
    LogCapture log;
    EXPECT_GT(ra::VerifyArchiveIndex(archive), 0);
    // A slot prints as 128 hex digits: "60", then 38 digits for the nineteen bytes of 11, then 88
    // zeros for the 44 bytes of padding.
    std::string hex60 = "60" + std::string(38, '1') + std::string(88, '0');
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Entry   1: '" + hex60 + "' is not smaller than")) << log.All();
    // Each one-byte payload is padded to 4 bytes, so the third entry is listed at offset 8.
    ra::DebugArchiveIndex(archive);
    EXPECT_TRUE(log.Contains("offs:        8  encr: 0 lz4: 0 lu: 0")) << log.All();
    ra::DeleteContainer(archive);
}

// The builder's archives ------------------------------------------------------------------------

namespace
{
    class BuiltArchiveTest : public ::testing::TestWithParam<const char*>
    {
    protected:
        // The loader list is cleared before and after each test, so none inherits a loader from
        // the one before.
        void SetUp() override
        {
            qvResource::ClearArchiveLoaders();
            ra::RegisterDefaultArchiveLoader();
        }
        void TearDown() override { qvResource::ClearArchiveLoaders(); }
    };

    // Returns null when the mount fails, which the failure tests rely on; otherwise the caller
    // must delete the factory.
    qvResource::HFactory OpenManifestMount(const std::string& dir)
    {
        qvResource::NewFactoryParams params;
        return qvResource::NewFactory(&params, ("qvmanif:" + dir + "/game.qvmanifest").c_str());
    }
}

namespace
{
    // Every tree resource through one mount. One factory owns "@resource" at a time, so the two
    // mounts are read one after the other.
    std::vector<std::vector<uint8_t>> ReadThroughMount(qvResource::HFactory factory, const std::vector<std::string>& paths)
    {
        std::vector<std::vector<uint8_t>> contents;
        for (const std::string& path : paths)
        {
            void* buffer = 0;
            uint32_t size = 0;
            EXPECT_EQ(qvResource::RESULT_OK, qvResource::GetRaw(factory, path.c_str(), &buffer, &size)) << path;
            // The bytes are copied because the buffer belongs to the caller and is freed right
            // after. An entry is added for each path, so positions keep matching paths.
            contents.push_back(std::vector<uint8_t>((uint8_t*)buffer, (uint8_t*)buffer + size));
            free(buffer);
        }
        return contents;
    }
}

TEST_P(BuiltArchiveTest, the_archive_gives_the_same_bytes_as_the_directory)
{
    std::vector<std::string> paths = TreeResources();
    // Guards against a missing or nearly empty tree, with which the comparisons below would pass
    // without testing much.
    ASSERT_GT(paths.size(), 10u);
    qvResource::NewFactoryParams params;
    qvResource::HFactory directory = qvResource::NewFactory(&params, TreeDir().c_str());
    ASSERT_NE(nullptr, directory);
    std::vector<std::vector<uint8_t>> from_directory = ReadThroughMount(directory, paths);
    qvResource::DeleteFactory(directory);

    qvResource::HFactory archive = OpenManifestMount(ArchiveDir(GetParam()));
    ASSERT_NE(nullptr, archive);
    std::vector<std::vector<uint8_t>> from_archive = ReadThroughMount(archive, paths);
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // The first check ties the directory mount to the files on disk and the second ties the
        // archive to the directory, so a failure tells which mount is wrong.
        EXPECT_EQ(ReadFile(TreeDir() + paths[i]), from_directory[i]) << paths[i];
        EXPECT_EQ(from_directory[i], from_archive[i]) << paths[i];
    }

    // Typed loads work through the manifest mount, and the manifest is the only source: files
    // beside it are not resources.
    ResetCalls();
    ASSERT_EQ(qvResource::RESULT_OK, RegisterTestType(archive));
    void* resource = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::Get(archive, "/dep/parent.testc", &resource));
    // The two creates are the parent and the dependency it loads.
    EXPECT_EQ(2, g_Calls.m_Create);
    qvResource::Release(archive, resource);
    void* raw = 0;
    uint32_t size = 0;
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::GetRaw(archive, "/game.arci", &raw, &size));
    // A doubled leading slash is not folded into one, so this path must not be found.
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::GetRaw(archive, "//a/b.testc", &raw, &size));

    // Every manifest entry is in the archive.
    qvResource::HManifest manifest = qvResource::GetManifest(archive);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(nullptr, manifest->m_ManifestFile);
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::VerifyResourcesInArchive(manifest->m_ArchiveIndex, manifest));

    qvResource::DeleteFactory(archive);
}

TEST_P(BuiltArchiveTest, the_index_has_the_builder_layout)
{
    std::vector<uint8_t> index = ReadFile(ArchiveDir(GetParam()) + "/game.arci");
    ASSERT_GE(index.size(), 48u);
    auto field = [&](size_t offset) { return qvByteOrder::LoadU32BE(&index[offset]); };
    uint32_t count = field(16);
    EXPECT_EQ(4u, field(0));
    // Each entry takes 80 bytes: a 64-byte digest slot and a 16-byte row.
    EXPECT_EQ(48u + 80 * count, index.size());
    EXPECT_EQ(48u, field(24));
    EXPECT_EQ(48u + 64 * count, field(20));
    // The mixed archive has 32-byte digests and the others 20-byte ones; both fit the same slot,
    // so the layout does not change.
    EXPECT_EQ(std::string(GetParam()) == "mixed" ? 32u : 20u, field(28));
    uint8_t md5[16];
    // The checksum runs from the end of the header to the end of the file, the same range that
    // MakeArchive covers.
    qvCrypt::HashMd5(&index[48], (uint32_t)index.size() - 48, md5);
    EXPECT_EQ(0, memcmp(md5, &index[32], 16));
    // Two files with equal bytes share one entry (in the mixed archive they are stored
    // differently, so their payloads differ).
    EXPECT_EQ(TreeResources().size() - (std::string(GetParam()) == "mixed" ? 0 : 1), count);
}

// Each name is also a directory under the fixture archives, so a new value needs an archive there.
INSTANTIATE_TEST_SUITE_P(Modes, BuiltArchiveTest,
                         ::testing::Values("stored", "lz4", "encrypted", "encrypted-stored", "mixed"));

TEST(BuiltArchive, a_cut_data_file_fails_the_mount_with_the_reason)
{
    qvResource::ClearArchiveLoaders();
    ra::RegisterDefaultArchiveLoader();
    std::string dir = qvTest::MakeTestDir("cut");
    // The index and manifest are copied whole and only the data is halved below, so the shortened
    // payloads are the sole reason for the failure.
    for (const char* suffix : {".arci", ".qvmanifest"})
        WriteFile(dir + "/game" + suffix, ReadFile(ArchiveDir("lz4") + "/game" + suffix));
    std::vector<uint8_t> data = ReadFile(ArchiveDir("lz4") + "/game.arcd");
    data.resize(data.size() / 2);
    WriteFile(dir + "/game.arcd", data);

    LogCapture log;
    EXPECT_EQ(nullptr, OpenManifestMount(dir));
    EXPECT_TRUE(log.Contains("Archive " + dir + "/game.arci is inconsistent")) << log.All();
    // The loader that mounted nothing drops its manifest too.
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "No manifest found")) << log.All();
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Failed to create factory qvmanif:" + dir + "/game.qvmanifest with result 1"));
    qvResource::ClearArchiveLoaders();
}

TEST(BuiltArchive, without_loaders_there_is_no_manifest)
{
    qvResource::ClearArchiveLoaders();
    LogCapture log;
    // A complete archive is used on purpose, so that the missing loader is the only thing that can
    // stop the mount.
    EXPECT_EQ(nullptr, OpenManifestMount(ArchiveDir("lz4")));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "No manifest found"));
}
