/*
 * Turns index and data files, or memory blocks, into containers that map a resource digest to a
 * payload, and reads those payloads back. LoadArchives runs the registered loaders in order and
 * chains what they mount through m_Next; FindEntry then walks that chain, and ReadEntry uses the
 * loader functions copied into the container that matched. Tables are kept as big-endian bytes
 * sorted by digest, and both lookup and insertion search by bisection. Storing a new resource
 * appends its payload first, then writes a grown index beside the old one and moves it into place;
 * SetNewArchiveIndex makes a container use such a block.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <errno.h>

#include <qvlib/byte_order.h>
#include <qvlib/crypt.h>
#include <qvlib/lz4.h>
#include <qvlib/memory.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include "resource_archive_private.h"

#ifndef QV_ARCHIVE_CIPHER_KEY
#error "QV_ARCHIVE_CIPHER_KEY (the archive cipher key build setting) must be defined"
#endif

// Mounting, lookup and reading of resource archives, the table of archive loaders, and the
// insertion of liveupdate entries into an index.
//
// Index bytes come from files and from memory blocks that may sit at any address, so every
// multi-byte field is read through memcpy at a byte offset and never through a typed pointer.

namespace qvResourceArchive
{
    // The array includes the terminating zero, so its usable length is sizeof minus one in both
    // places that measure it.
    static const char g_CipherKey[] = QV_ARCHIVE_CIPHER_KEY;
    // XTEA takes a 128-bit key, which is exactly these 16 bytes; a setting of another length stops
    // the build here instead of failing at the first encrypted entry.
    static_assert(sizeof(g_CipherKey) - 1 == 16, "QV_ARCHIVE_CIPHER_KEY must be 16 characters");

    // Largest expansion an LZ4 block can encode (a run of 0xFF length bytes adds 255 output
    // bytes each); an entry claiming more than this is corrupt, and must not make a reader
    // allocate its claimed size.
    static const uint64_t LZ4_MAX_RATIO = 255;
    // Added once on top of the product, so it matters for tiny payloads and fades for large ones:
    // 1 stored byte may claim 255 + 64 = 319 bytes, 1000 stored bytes may claim 255064.
    static const uint64_t LZ4_RATIO_SLACK = 64;

    // Kept in registration order, which is also the order LoadArchives runs them in. Slots at or
    // beyond g_NumArchiveLoaders are not in use, whatever they still hold.
    static ArchiveLoader g_ArchiveLoader[MAX_ARCHIVE_LOADERS];
    static uint32_t g_NumArchiveLoaders = 0;

    // Hands out a pointer to static storage, so the caller must not free it. The length excludes
    // the terminating zero.
    const uint8_t* GetCipherKey(uint32_t* key_length)
    {
        *key_length = (uint32_t)(sizeof(g_CipherKey) - 1);
        return (const uint8_t*)g_CipherKey;
    }

    // Header fields stay big-endian in memory, so they are addressed by offsetof and converted
    // here. Reading the member directly on a little-endian host would turn a count of 3 into
    // 50331648.
    static inline uint32_t HeaderField(const ArchiveIndex* index, size_t offset)
    {
        return qvByteOrder::LoadU32BE((const uint8_t*)index + offset);
    }

    // Counterpart of HeaderField: whatever is stored through here can be written to an index file
    // byte for byte.
    static inline void SetHeaderField(ArchiveIndex* index, size_t offset, uint32_t value)
    {
        qvByteOrder::StoreU32BE((uint8_t*)index + offset, value);
    }

    // The userdata is the header's 64-bit field, so it needs its own store; SetHeaderField would
    // cover only half of it.
    static inline void SetHeaderUserdata(ArchiveIndex* index, uint64_t value)
    {
        qvByteOrder::StoreU64BE((uint8_t*)index + offsetof(ArchiveIndex, m_Userdata), value);
    }

    // Converts one 16-byte record to host order. Go through this even where a table pointer has
    // type EntryData*: the memory behind m_Entries holds the file's bytes, not usable EntryData
    // values.
    static EntryData ReadEntryRecord(const uint8_t* p)
    {
        EntryData entry;
        entry.m_ResourceDataOffset = qvByteOrder::LoadU32BE(p + 0);
        entry.m_ResourceSize = qvByteOrder::LoadU32BE(p + 4);
        entry.m_ResourceCompressedSize = qvByteOrder::LoadU32BE(p + 8);
        entry.m_Flags = qvByteOrder::LoadU32BE(p + 12);
        return entry;
    }

    // Must keep the same field order and offsets as ReadEntryRecord, since records written here
    // are read back there.
    static void WriteEntryRecord(uint8_t* p, const EntryData& entry)
    {
        qvByteOrder::StoreU32BE(p + 0, entry.m_ResourceDataOffset);
        qvByteOrder::StoreU32BE(p + 4, entry.m_ResourceSize);
        qvByteOrder::StoreU32BE(p + 8, entry.m_ResourceCompressedSize);
        qvByteOrder::StoreU32BE(p + 12, entry.m_Flags);
    }

    // The number of bytes the payload takes in the data, as opposed to what it expands to. An
    // entry with size 1000 and compressed size 400 gives 400; with compressed size UNCOMPRESSED it
    // gives 1000.
    static inline uint32_t StoredSize(const EntryData& entry)
    {
        return entry.m_ResourceCompressedSize == UNCOMPRESSED ? entry.m_ResourceSize : entry.m_ResourceCompressedSize;
    }

    // Works for both kinds of container because each has the header at m_ArchiveIndex, even when
    // its tables are held in separate arrays.
    uint32_t GetEntryCount(HArchiveIndexContainer archive)
    {
        return HeaderField(archive->m_ArchiveIndex, offsetof(ArchiveIndex, m_EntryDataCount));
    }

    // For a container loaded from file this is a position in the index file; for a memory index it
    // is a position in the block itself.
    uint32_t GetEntryDataOffset(HArchiveIndexContainer archive)
    {
        return HeaderField(archive->m_ArchiveIndex, offsetof(ArchiveIndex, m_EntryDataOffset));
    }

    // The hash and entry tables of a container, wherever they live.
    static void GetTables(HArchiveIndexContainer archive, const uint8_t** hashes, const uint8_t** entries)
    {
        // A memory index is one block with the tables at the offsets its header names. A container
        // loaded from file keeps only the header in m_ArchiveIndex, so adding those offsets to it
        // would run past the allocation.
        if (archive->m_IsMemIndex)
        {
            const uint8_t* base = (const uint8_t*)archive->m_ArchiveIndex;
            *hashes = base + HeaderField(archive->m_ArchiveIndex, offsetof(ArchiveIndex, m_HashOffset));
            *entries = base + GetEntryDataOffset(archive);
        }
        else
        {
            *hashes = archive->m_ArchiveFileIndex->m_Hashes;
            *entries = (const uint8_t*)archive->m_ArchiveFileIndex->m_Entries;
        }
    }

    static void HexDigest(const uint8_t* digest, uint32_t length, char* out, uint32_t out_size)
    {
        qvResource::BytesToHexString(digest, length, out, out_size);
    }

    // Validation --------------------------------------------------------------------------------

    // The tables of an index of `index_size` bytes: both must lie inside it, and the digest length
    // must fit a slot. Checked before anything is allocated from the counts.
    static Result ValidateTables(const char* path, const ArchiveIndex* header, uint64_t index_size)
    {
        // Widened to 64 bits before the arithmetic below, so that a huge count cannot wrap the
        // product round to a small number and pass the size check.
        uint64_t count = HeaderField(header, offsetof(ArchiveIndex, m_EntryDataCount));
        uint64_t hash_offset = HeaderField(header, offsetof(ArchiveIndex, m_HashOffset));
        uint64_t entry_offset = HeaderField(header, offsetof(ArchiveIndex, m_EntryDataOffset));
        uint32_t hash_length = HeaderField(header, offsetof(ArchiveIndex, m_HashLength));
        if (hash_offset + count * MAX_HASH_SIZE > index_size || entry_offset + count * ENTRY_SIZE > index_size)
        {
            qvLogError("Archive index %s is truncated: %u entries do not fit in its %llu bytes", path,
                       (uint32_t)count, (unsigned long long)index_size);
            return RESULT_IO_ERROR;
        }
        // Diagnostics print this many bytes of a slot, so a larger value would make them read into
        // the next slot and overrun their text buffers.
        if (hash_length > MAX_HASH_SIZE)
        {
            qvLogError("Archive index %s has a digest length of %u, more than a slot's %u bytes", path, hash_length,
                       MAX_HASH_SIZE);
            return RESULT_FORMAT_ERROR;
        }
        return RESULT_OK;
    }

    // A compressed size of zero is refused outright, since no payload can come from no bytes. The
    // product is taken in 64 bits: 20,000,000 stored bytes times 255 already exceeds the 32-bit
    // range.
    bool IsCompressedSizePlausible(uint32_t size, uint32_t compressed_size)
    {
        return compressed_size != 0 && (uint64_t)size <= (uint64_t)compressed_size * LZ4_MAX_RATIO + LZ4_RATIO_SLACK;
    }

    // Every payload must lie inside the data, and no compressed entry may claim more than LZ4 can
    // expand its payload to.
    static Result ValidateEntries(const char* path, const uint8_t* entries, uint32_t count, uint64_t data_size)
    {
        // An index without entries passes whatever the data size is.
        for (uint32_t i = 0; i < count; ++i)
        {
            EntryData entry = ReadEntryRecord(entries + i * ENTRY_SIZE);
            uint64_t stored = StoredSize(entry);
            // Ending exactly at the end of the data is allowed: with 1000 bytes of data, offset
            // 900 with 100 stored bytes passes and 101 stored bytes do not. The sum is 64-bit, so
            // an offset near the 32-bit limit cannot wrap.
            if ((uint64_t)entry.m_ResourceDataOffset + stored > data_size)
            {
                qvLogError("Archive %s is inconsistent: entry %u (offset %u, %llu bytes) lies outside its data (%llu bytes)",
                           path, i, entry.m_ResourceDataOffset, (unsigned long long)stored,
                           (unsigned long long)data_size);
                return RESULT_FORMAT_ERROR;
            }
            // Uncompressed entries skip this test because their claimed size is their stored size,
            // which the bounds check has already covered.
            if (entry.m_ResourceCompressedSize != UNCOMPRESSED &&
                !IsCompressedSizePlausible(entry.m_ResourceSize, entry.m_ResourceCompressedSize))
            {
                qvLogError("Archive %s is inconsistent: entry %u claims %u bytes from a %llu-byte compressed payload",
                           path, i, entry.m_ResourceSize, (unsigned long long)stored);
                return RESULT_FORMAT_ERROR;
            }
        }
        return RESULT_OK;
    }

    // Containers --------------------------------------------------------------------------------

    void DeleteContainer(HArchiveIndexContainer archive)
    {
        // Accepts null, and also a container that was only partly built, which is how
        // LoadArchiveFromFile cleans up after a failure at any stage.
        if (archive == 0)
            return;
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        if (afi)
        {
            // The members go before the structure that holds them. free accepts null, but fclose
            // does not, so only the file handles are tested first.
            free(afi->m_Hashes);
            free(afi->m_Entries);
            if (afi->m_FileResourceData)
                fclose(afi->m_FileResourceData);
            if (afi->m_FileResourceAppend)
                fclose(afi->m_FileResourceAppend);
            free(afi);
        }
        // A memory index block belongs to whoever made it.
        if (!archive->m_IsMemIndex)
            free(archive->m_ArchiveIndex);
        // Only this one container is released; m_Next is not followed, so a caller with a chain
        // must have saved the link beforehand, as UnloadArchives does.
        free(archive);
    }

    // Reads exactly `size` bytes or fails. pread takes an absolute position and leaves the file
    // position alone, so it does not matter what stdio has already consumed from the same handle.
    // A size of zero succeeds without touching the file.
    static bool ReadAt(FILE* file, void* buffer, uint32_t size, uint64_t offset)
    {
        int fd = fileno(file);
        uint8_t* out = (uint8_t*)buffer;
        uint32_t done = 0;
        while (done < size)
        {
            ssize_t n = pread(fd, out + done, size - done, (off_t)(offset + done));
            // A signal that arrives before any data was transferred is not an error, so the same
            // range is asked for again.
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the range did, which counts as a failure just like
            // a read error.
            if (n <= 0)
                return false;
            // pread may return fewer bytes than asked for; the next round continues behind them,
            // both in the file and in the buffer.
            done += (uint32_t)n;
        }
        return true;
    }

    // A failed fstat is reported as size 0, so the validation that uses the result refuses any
    // entry that needs bytes instead of accepting it unchecked.
    static uint64_t FileSize(FILE* file)
    {
        struct stat st;
        if (fstat(fileno(file), &st) != 0)
            return 0;
        return (uint64_t)st.st_size;
    }

    // Each stage runs only if the one before it succeeded: header, version, table bounds, tables,
    // then payload bounds against the data file. Failures after the index is opened fall through
    // to one cleanup at the end, and *out stays null unless everything passed.
    Result LoadArchiveFromFile(const char* index_file_path, const char* data_file_path, HArchiveIndexContainer* out)
    {
        *out = 0;
        FILE* index_file = fopen(index_file_path, "rb");
        if (index_file == 0)
        {
            qvLogError("Failed to open archive index %s", index_file_path);
            return RESULT_IO_ERROR;
        }

        // Zeroed memory matters here: DeleteContainer looks at every pointer and handle, so those
        // not yet set must read as null.
        ArchiveIndexContainer* archive = (ArchiveIndexContainer*)calloc(1, sizeof(ArchiveIndexContainer));
        archive->m_ArchiveIndex = (ArchiveIndex*)calloc(1, sizeof(ArchiveIndex));
        archive->m_IsMemIndex = 0;
        ArchiveFileIndex* afi = (ArchiveFileIndex*)calloc(1, sizeof(ArchiveFileIndex));
        archive->m_ArchiveFileIndex = afi;
        qvStrlCpy(afi->m_Path, index_file_path, sizeof(afi->m_Path));
        // Searchable on its own; a loader that mounts it puts its own functions in.
        archive->m_Loader.m_FindEntry = FindEntryInArchive;
        archive->m_Loader.m_Read = ReadEntryFromArchive;

        Result result = RESULT_OK;
        uint64_t index_size = FileSize(index_file);
        uint32_t count = 0;
        // Only the header is read into m_ArchiveIndex. The version is checked before the other
        // fields because their meaning depends on it.
        if (fread(archive->m_ArchiveIndex, 1, HEADER_SIZE, index_file) != HEADER_SIZE)
        {
            qvLogError("Archive index %s is truncated: %llu bytes, the header alone needs %u", index_file_path,
                       (unsigned long long)index_size, HEADER_SIZE);
            result = RESULT_IO_ERROR;
        }
        else if (HeaderField(archive->m_ArchiveIndex, offsetof(ArchiveIndex, m_Version)) != VERSION)
        {
            qvLogError("Archive index %s has version %u, expected %u", index_file_path,
                       HeaderField(archive->m_ArchiveIndex, offsetof(ArchiveIndex, m_Version)), VERSION);
            result = RESULT_VERSION_MISMATCH;
        }
        else
        {
            result = ValidateTables(index_file_path, archive->m_ArchiveIndex, index_size);
        }

        if (result == RESULT_OK)
        {
            // Safe to allocate from only because ValidateTables has shown that this many slots and
            // records fit in the file.
            count = GetEntryCount(archive);
            uint32_t hash_offset = HeaderField(archive->m_ArchiveIndex, offsetof(ArchiveIndex, m_HashOffset));
            // One byte at least, so that an empty index still has tables to point at.
            afi->m_Hashes = (uint8_t*)malloc((size_t)count * MAX_HASH_SIZE + 1);
            afi->m_Entries = (EntryData*)malloc((size_t)count * ENTRY_SIZE + 1);
            if (!ReadAt(index_file, afi->m_Hashes, count * MAX_HASH_SIZE, hash_offset) ||
                !ReadAt(index_file, afi->m_Entries, count * ENTRY_SIZE, GetEntryDataOffset(archive)))
            {
                qvLogError("Failed to read the tables of archive index %s", index_file_path);
                result = RESULT_IO_ERROR;
            }
        }
        // The tables are in memory by now and the index file is not needed again, on success or
        // failure.
        fclose(index_file);

        if (result == RESULT_OK)
        {
            afi->m_FileResourceData = fopen(data_file_path, "rb");
            if (afi->m_FileResourceData == 0)
            {
                qvLogError("Failed to open archive data %s", data_file_path);
                result = RESULT_IO_ERROR;
            }
            else
            {
                // Done once at load time against the real size of the data file, so that reads
                // from the file can rely on the offsets without testing them again.
                result = ValidateEntries(index_file_path, (const uint8_t*)afi->m_Entries, count,
                                         FileSize(afi->m_FileResourceData));
            }
        }

        if (result != RESULT_OK)
        {
            DeleteContainer(archive);
            return result;
        }
        // Marks the header copy in memory, not the file on disk. ReserveEntries copies the header
        // whole, so the mark is carried into blocks grown from this container.
        SetHeaderUserdata(archive->m_ArchiveIndex, FILE_LOADED_USERDATA);
        *out = archive;
        return RESULT_OK;
    }

    // Every load failure is folded into RESULT_MOUNT_FAILED; the particular cause is found only in
    // the log. *out is null in that case.
    Result MountArchive(const char* index_file_path, const char* data_file_path, HArchiveIndexContainer* out,
                        void** mount_info)
    {
        // Data files are read through file handles, never mapped.
        *mount_info = 0;
        Result result = LoadArchiveFromFile(index_file_path, data_file_path, out);
        return result == RESULT_OK ? RESULT_OK : RESULT_MOUNT_FAILED;
    }

    void UnmountArchive(HArchiveIndexContainer archive, void* mount_info)
    {
        (void)mount_info;
        DeleteContainer(archive);
    }

    // Builds a container directly over the caller's index and data without copying either, so both
    // must stay in place and unchanged in size for as long as the container is used. The container
    // is handed over through manifest->m_ArchiveIndex, which is set only on success.
    Result LoadArchiveFromBuffer(const void* index_buffer, uint32_t index_buffer_size, bool mem_mapped_index,
                                 const void* resource_data, uint32_t resource_data_size, bool mem_mapped_data,
                                 qvResource::HManifest manifest)
    {
        QV_ASSERT(mem_mapped_index && mem_mapped_data && "Only in-memory archives are read from buffers");
        QV_ASSERT(manifest);
        static const char path[] = "<memory>";
        // The cast only gives HeaderField a base address; the buffer may be unaligned, so no
        // member is read through this pointer.
        const ArchiveIndex* header = (const ArchiveIndex*)index_buffer;
        if (index_buffer == 0 || index_buffer_size < HEADER_SIZE)
        {
            qvLogError("Archive index %s is truncated: %u bytes, the header alone needs %u", path, index_buffer_size,
                       HEADER_SIZE);
            return RESULT_FORMAT_ERROR;
        }
        uint32_t version = HeaderField(header, offsetof(ArchiveIndex, m_Version));
        if (version != VERSION)
        {
            qvLogError("Archive index %s has version %u, expected %u", path, version, VERSION);
            return RESULT_VERSION_MISMATCH;
        }
        // Any table problem becomes RESULT_FORMAT_ERROR here, whereas LoadArchiveFromFile passes
        // on RESULT_IO_ERROR for a truncated index. Callers that distinguish the two must know
        // which way the archive came in.
        if (ValidateTables(path, header, index_buffer_size) != RESULT_OK)
            return RESULT_FORMAT_ERROR;
        const uint8_t* entries = (const uint8_t*)index_buffer + HeaderField(header, offsetof(ArchiveIndex, m_EntryDataOffset));
        uint32_t count = HeaderField(header, offsetof(ArchiveIndex, m_EntryDataCount));
        // Without resource data the size counts as zero, so only entries that store no bytes at
        // offset 0 are accepted.
        if (ValidateEntries(path, entries, count, resource_data ? resource_data_size : 0) != RESULT_OK)
            return RESULT_FORMAT_ERROR;

        ArchiveIndexContainer* archive = (ArchiveIndexContainer*)calloc(1, sizeof(ArchiveIndexContainer));
        archive->m_ArchiveIndex = (ArchiveIndex*)index_buffer;
        archive->m_ArchiveIndexSize = index_buffer_size;
        // Makes GetTables look inside the block and keeps DeleteContainer from freeing the
        // caller's memory.
        archive->m_IsMemIndex = 1;
        ArchiveFileIndex* afi = (ArchiveFileIndex*)calloc(1, sizeof(ArchiveFileIndex));
        qvStrlCpy(afi->m_Path, path, sizeof(afi->m_Path));
        afi->m_ResourceData = (const uint8_t*)resource_data;
        afi->m_ResourceSize = resource_data_size;
        afi->m_IsMemMapped = true;
        archive->m_ArchiveFileIndex = afi;
        // Set directly because no loader is involved. m_Unload stays null from calloc, which tells
        // UnloadArchives to destroy the container itself.
        archive->m_Loader.m_FindEntry = FindEntryInArchive;
        archive->m_Loader.m_Read = ReadEntryFromArchive;
        manifest->m_ArchiveIndex = archive;
        return RESULT_OK;
    }

    // Manifest files ----------------------------------------------------------------------------

    Result OpenManifestBuffer(const void* buffer, uint32_t buffer_size, qvResource::HManifest* out)
    {
        *out = 0;
        qvResource::Manifest* manifest = (qvResource::Manifest*)calloc(1, sizeof(qvResource::Manifest));
        // Parser errors of any kind are reported as RESULT_IO_ERROR, and the manifest, possibly
        // half filled, is released before returning.
        if (qvResource::ParseManifest(buffer, buffer_size, manifest) != qvResource::RESULT_OK)
        {
            qvResource::DeleteManifest(manifest);
            return RESULT_IO_ERROR;
        }
        *out = manifest;
        return RESULT_OK;
    }

    Result OpenManifestFile(const char* path, qvResource::HManifest* out)
    {
        *out = 0;
        // The size is fetched first and then compared with what was read, so a file that comes up
        // short is refused instead of being parsed with undefined bytes at its end.
        uint32_t size = 0;
        qvSys::Result sys_result = qvSys::GetFileSize(path, &size);
        if (sys_result != qvSys::RESULT_OK)
        {
            qvLogError("Failed to read manifest %s (%i)", path, (int)sys_result);
            return RESULT_IO_ERROR;
        }
        void* buffer = 0;
        // One byte at least: an empty file is still read (and refused by the parser).
        qvMemory::AlignedMalloc(&buffer, 16, size ? size : 1);
        uint32_t read = 0;
        sys_result = qvSys::LoadFile(path, buffer, size, &read);
        Result result = RESULT_OK;
        if (sys_result != qvSys::RESULT_OK || read != size)
        {
            qvLogError("Failed to read manifest %s (%i)", path, (int)sys_result);
            result = RESULT_IO_ERROR;
        }
        else
        {
            result = OpenManifestBuffer(buffer, size, out);
        }
        // Freed on success as well, so a parsed manifest must not keep pointers into the file's
        // bytes.
        qvMemory::AlignedFree(buffer);
        return result;
    }

    // Lookup and reading ------------------------------------------------------------------------

    Result FindEntryInArchive(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                              EntryData* entry)
    {
        // A length of zero has to be refused, because memcmp over no bytes reports equality and
        // the first probe would then match. A length above the slot size would compare into the
        // next slot.
        if (hash_len == 0 || hash_len > MAX_HASH_SIZE)
            return RESULT_NOT_FOUND;
        const uint8_t* hashes;
        const uint8_t* entries;
        GetTables(archive, &hashes, &entries);

        // Signed bounds: an empty index and a digest below the first slot end the loop at -1.
        int64_t lo = 0;
        int64_t hi = (int64_t)GetEntryCount(archive) - 1;
        while (lo <= hi)
        {
            // Halves the range over the sorted slots. With five slots and the digest in slot 3: lo
            // 0 and hi 4 probe slot 2, the digest is larger so lo becomes 3, and the next probe, 3
            // + (4 - 3) / 2 = 3, finds it.
            int64_t mid = lo + (hi - lo) / 2;
            // Only the first hash_len bytes of a slot take part. Slots must be in ascending byte
            // order, or the search can miss a digest that is present.
            int cmp = memcmp(hash, hashes + mid * MAX_HASH_SIZE, hash_len);
            if (cmp == 0)
            {
                // A null `entry` is allowed for callers that only want to know whether the digest
                // exists.
                if (entry)
                    *entry = ReadEntryRecord(entries + mid * ENTRY_SIZE);
                return RESULT_OK;
            }
            if (cmp < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return RESULT_NOT_FOUND;
    }

    // Works from the entry alone and needs a `buffer` of m_ResourceSize bytes. Stored data is
    // encrypted over its compressed form, so the steps run as fetch, decrypt, decompress. On
    // failure the buffer may have been partly written and must not be used.
    Result ReadEntryFromArchive(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                                const EntryData* entry, void* buffer)
    {
        (void)hash;
        (void)hash_len;
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        bool compressed = entry->m_ResourceCompressedSize != UNCOMPRESSED;
        bool encrypted = (entry->m_Flags & ENTRY_FLAG_ENCRYPTED) != 0;
        uint32_t stored = StoredSize(*entry);
        bool in_memory = afi->m_IsMemMapped;

        // Repeated for memory archives before a plain pointer is formed, since reading past the
        // block would not fail by itself. For files the equivalent is the short read that ReadAt
        // reports.
        if (in_memory && (uint64_t)entry->m_ResourceDataOffset + stored > afi->m_ResourceSize)
        {
            qvLogError("Archive %s: entry at offset %u (%u bytes) lies outside its data", afi->m_Path,
                       entry->m_ResourceDataOffset, stored);
            return RESULT_IO_ERROR;
        }

        // Nothing to produce; the caller's buffer may not even exist.
        if (entry->m_ResourceSize == 0)
            return RESULT_OK;

        uint8_t* work;
        uint8_t* temporary = 0;
        // The caller's buffer can serve as work space if the stored bytes are the final size, or
        // if they are not copied at all. Otherwise a compressed payload must be fetched into
        // scratch memory of its stored size, because decompression cannot have its source and
        // target in the same buffer.
        if (!compressed || (!encrypted && in_memory))
        {
            work = (uint8_t*)buffer;
            memset(buffer, 0, entry->m_ResourceSize);
        }
        else
        {
            temporary = (uint8_t*)malloc(stored ? stored : 1);
            work = temporary;
        }

        Result result = RESULT_OK;
        // `source` is what the decompressor reads. It differs from `work` in one case only: a
        // compressed, unencrypted payload in memory, which is decompressed straight from the
        // archive without a copy.
        const uint8_t* source = work;
        if (in_memory)
        {
            const uint8_t* payload = afi->m_ResourceData + entry->m_ResourceDataOffset;
            // Decryption works in place, so an encrypted payload is always copied first;
            // decrypting the archive's own memory would spoil it for the next read.
            if (!compressed || encrypted)
                memcpy(work, payload, stored);
            else
                source = payload;
        }
        else if (!ReadAt(afi->m_FileResourceData, work, stored, entry->m_ResourceDataOffset))
        {
            qvLogError("Archive %s: short read of %u bytes at offset %u", afi->m_Path, stored,
                       entry->m_ResourceDataOffset);
            result = RESULT_IO_ERROR;
        }

        if (result == RESULT_OK && encrypted)
        {
            uint32_t key_length;
            const uint8_t* key = GetCipherKey(&key_length);
            // Runs over the stored bytes, not the expanded ones: an entry of 1000 bytes compressed
            // to 400 has 400 bytes decrypted.
            if (qvCrypt::Decrypt(qvCrypt::ALGORITHM_XTEA, work, stored, key, key_length) != 0)
                result = RESULT_DECRYPT_FAILED;
        }

        if (result == RESULT_OK && compressed)
        {
            // m_ResourceSize is passed as the output size the payload has to yield; a failure to
            // reach it is reported as RESULT_DECOMPRESS_FAILED.
            qvLZ4::Result lz4_result =
                qvLZ4::DecompressBufferFast(source, (int32_t)stored, buffer, entry->m_ResourceSize);
            if (lz4_result != qvLZ4::RESULT_OK)
            {
                qvLogError("Archive %s: the entry at offset %u does not decompress to %u bytes (%d)", afi->m_Path,
                           entry->m_ResourceDataOffset, entry->m_ResourceSize, (int)lz4_result);
                result = RESULT_DECOMPRESS_FAILED;
            }
        }

        // Null when the caller's buffer was used directly, which free accepts. The early returns
        // above come before the allocation, so nothing leaks there.
        free(temporary);
        return result;
    }

    // The container nearest the head wins, so a digest present in several archives is taken from
    // the one mounted last. Any result other than RESULT_OK just moves the search on.
    Result FindEntry(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                     HArchiveIndexContainer* out_archive, EntryData* out_entry)
    {
        QV_ASSERT(archive);
        for (HArchiveIndexContainer a = archive; a; a = a->m_Next)
        {
            if (a->m_Loader.m_FindEntry(a, hash, hash_len, out_entry) == RESULT_OK)
            {
                // The caller needs this container for ReadEntry: the offset in the entry refers to
                // that container's own data and means nothing in another one.
                if (out_archive)
                    *out_archive = a;
                return RESULT_OK;
            }
        }
        return RESULT_NOT_FOUND;
    }

    // Pass the container FindEntry returned, not the head of the chain; no searching is done here.
    Result ReadEntry(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len, const EntryData* entry,
                     void* buffer)
    {
        return archive->m_Loader.m_Read(archive, hash, hash_len, entry, buffer);
    }

    // Loaders -----------------------------------------------------------------------------------

    void RegisterArchiveLoader(ArchiveLoader loader)
    {
        // The table has a fixed size and this assertion is its only bound, so registrations must
        // not exceed MAX_ARCHIVE_LOADERS between two calls to ClearArchiveLoaders.
        QV_ASSERT(g_NumArchiveLoaders < MAX_ARCHIVE_LOADERS);
        g_ArchiveLoader[g_NumArchiveLoaders++] = loader;
    }

    void ClearArchiveLoaders()
    {
        // Resetting the count is enough. Archives already mounted are unaffected, since each
        // container holds its own copy of its loader's functions.
        g_NumArchiveLoaders = 0;
    }

    // Expects no earlier manifest, so the default loader has to be registered ahead of any other
    // loader that supplies one. A file that cannot be read gives RESULT_IO_ERROR, which
    // LoadArchives treats as fatal and does not skip.
    static Result DefaultOpenManifest(const char* archive_name, const char* app_path, const char* app_support_path,
                                      const qvResource::HManifest previous, qvResource::HManifest* out)
    {
        (void)app_support_path;
        QV_ASSERT(previous == 0);
        char path[1024];
        qvSnPrintf(path, sizeof(path), "%s%s.qvmanifest", app_path, archive_name);
        return OpenManifestFile(path, out);
    }

    // The archive name is joined to app_path without a separator, so app_path must bring its own
    // trailing one. With "data/" and "game" the pair is data/game.arci and data/game.arcd.
    static Result DefaultLoad(const qvResource::HManifest manifest, const char* archive_name, const char* app_path,
                              const char* app_support_path, HArchiveIndexContainer previous,
                              HArchiveIndexContainer* out)
    {
        (void)manifest;
        (void)app_support_path;
        (void)previous;
        char index_path[1024];
        char data_path[1024];
        qvSnPrintf(index_path, sizeof(index_path), "%s%s.arci", app_path, archive_name);
        qvSnPrintf(data_path, sizeof(data_path), "%s%s.arcd", app_path, archive_name);
        void* mount_info = 0;
        HArchiveIndexContainer archive = 0;
        *out = 0;
        // A game without an archive is not an error here: LoadArchives reports it.
        if (MountArchive(index_path, data_path, &archive, &mount_info) == RESULT_OK)
        {
            archive->m_UserData = mount_info;
            *out = archive;
        }
        return RESULT_OK;
    }

    // Called once for each container by UnloadArchives, which has already noted the next one, so
    // destroying this one is fine.
    static Result DefaultUnload(HArchiveIndexContainer archive)
    {
        DeleteContainer(archive);
        return RESULT_OK;
    }

    ArchiveLoader GetDefaultArchiveLoader()
    {
        // The structure starts out uninitialised, so every function pointer in it must be assigned
        // here; UnloadArchives, for one, tests m_Unload against null.
        ArchiveLoader loader;
        loader.m_OpenManifest = DefaultOpenManifest;
        loader.m_Load = DefaultLoad;
        loader.m_Unload = DefaultUnload;
        loader.m_FindEntry = FindEntryInArchive;
        loader.m_Read = ReadEntryFromArchive;
        return loader;
    }

    void RegisterDefaultArchiveLoader()
    {
        RegisterArchiveLoader(GetDefaultArchiveLoader());
    }

    // Fills both outputs or neither. On success the caller owns the manifest and the whole chain;
    // on any failure everything gathered so far is released here.
    Result LoadArchives(const char* archive_name, const char* app_path, const char* app_support_path,
                        qvResource::HManifest* out_manifest, HArchiveIndexContainer* out_archive)
    {
        *out_manifest = 0;
        *out_archive = 0;
        if (g_NumArchiveLoaders == 0)
        {
            qvLogError("No manifest found");
            return RESULT_NOT_FOUND;
        }

        qvResource::HManifest manifest = 0;
        HArchiveIndexContainer head = 0;
        for (uint32_t i = 0; i < g_NumArchiveLoaders; ++i)
        {
            ArchiveLoader& loader = g_ArchiveLoader[i];
            qvResource::HManifest new_manifest = 0;
            Result result = loader.m_OpenManifest(archive_name, app_path, app_support_path, manifest, &new_manifest);
            // These two results mean the loader has nothing to offer, and the next one gets its
            // turn. Any other failure abandons the whole load.
            if (result == RESULT_NOT_FOUND || result == RESULT_VERSION_MISMATCH)
                continue;
            if (result != RESULT_OK)
            {
                qvResource::DeleteManifest(manifest);
                UnloadArchives(head);
                return result;
            }
            // A loader without a manifest of its own mounts against the one kept from an earlier
            // loader. This may still be null if no loader has supplied one yet.
            qvResource::HManifest candidate = new_manifest ? new_manifest : manifest;

            HArchiveIndexContainer archive = 0;
            result = loader.m_Load(candidate, archive_name, app_path, app_support_path, head, &archive);
            // Success with a null archive is skipped too, which is how DefaultLoad reports a mount
            // that failed. The new manifest is dropped with it, so a manifest is adopted only
            // together with an archive.
            if (result == RESULT_NOT_FOUND || result == RESULT_VERSION_MISMATCH || (result == RESULT_OK && archive == 0))
            {
                if (new_manifest)
                    qvResource::DeleteManifest(new_manifest);
                continue;
            }
            // Up to three things are owned at this point: the manifest just opened, the one kept
            // from earlier loaders, and the chain. They have not been merged yet, so each is
            // released separately.
            if (result != RESULT_OK)
            {
                if (new_manifest)
                    qvResource::DeleteManifest(new_manifest);
                qvResource::DeleteManifest(manifest);
                UnloadArchives(head);
                return result;
            }

            if (new_manifest)
            {
                // Reached only once the archive is mounted, so a loader that fails never costs the
                // manifest that was already in use.
                qvResource::DeleteManifest(manifest);
                manifest = new_manifest;
            }
            // Copied by value over whatever the load function left there, so later lookups, reads
            // and the unload go through the loader that mounted it.
            archive->m_Loader = loader;
            // Pushed on the front: if loaders A and then B both succeed, the chain is B, then A,
            // and B's entries hide A's with the same digest.
            archive->m_Next = head;
            head = archive;
        }

        // A chain can exist without a manifest when loaders returned archives but none opened a
        // manifest, so it still has to be unloaded.
        if (manifest == 0)
        {
            qvLogError("No manifest found");
            UnloadArchives(head);
            return RESULT_NOT_FOUND;
        }
        if (head == 0)
        {
            qvLogError("No archives found");
            qvResource::DeleteManifest(manifest);
            return RESULT_NOT_FOUND;
        }
        *out_manifest = manifest;
        *out_archive = head;
        return RESULT_OK;
    }

    Result UnloadArchives(HArchiveIndexContainer archive)
    {
        while (archive)
        {
            // Both values are taken out first, because the container is freed by the call below.
            HArchiveIndexContainer next = archive->m_Next;
            FArchiveUnload unload = archive->m_Loader.m_Unload;
            Result result = RESULT_OK;
            // A container mounted outside a loader (SetManifest's) is destroyed directly.
            if (unload)
                result = unload(archive);
            else
                DeleteContainer(archive);
            // Stops at the first failure; the containers behind this one stay mounted.
            if (result != RESULT_OK)
                return result;
            archive = next;
        }
        return RESULT_OK;
    }

    // Insertion ---------------------------------------------------------------------------------

    static uint32_t IndexBlockSize(uint32_t count)
    {
        // Bytes for a header and `count` slots and records with nothing in between, the layout
        // ReserveEntries builds.
        return HEADER_SIZE + count * (MAX_HASH_SIZE + ENTRY_SIZE);
    }

    // Returns the slot where the digest belongs, or RESULT_ALREADY_STORED. Callers tell them apart
    // by sign, so that code must stay negative. `hashes` must be the table that belongs to
    // index_block, as only the count comes from the header.
    int GetInsertionIndex(const ArchiveIndex* index_block, const uint8_t* hashes, const uint8_t* hash,
                          uint32_t hash_len)
    {
        uint32_t count = HeaderField(index_block, offsetof(ArchiveIndex, m_EntryDataCount));
        // Lower bound: the first slot not smaller than the digest.
        uint32_t lo = 0;
        uint32_t hi = count;
        while (lo < hi)
        {
            // With slots 10, 20, 30 and digest 25: slot 1 is smaller so lo becomes 2, slot 2 is
            // not so hi becomes 2, and the result is 2, between 20 and 30. Digest 20 ends at slot
            // 1 and is found to be there already.
            uint32_t mid = lo + (hi - lo) / 2;
            if (memcmp(hashes + (size_t)mid * MAX_HASH_SIZE, hash, hash_len) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The bound check comes first: a digest above all others ends with lo equal to count, and
        // there is no slot to compare with.
        if (lo < count && memcmp(hashes + (size_t)lo * MAX_HASH_SIZE, hash, hash_len) == 0)
            return RESULT_ALREADY_STORED;
        return (int)lo;
    }

    int GetInsertionIndex(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len)
    {
        const uint8_t* hashes;
        const uint8_t* entries;
        GetTables(archive, &hashes, &entries);
        return GetInsertionIndex(archive->m_ArchiveIndex, hashes, hash, hash_len);
    }

    // Builds a larger copy with room for n more entries and leaves the container as it was. The
    // count in the new header is still the old one, and ShiftAndInsert raises it as the slots are
    // filled. The block comes from calloc and belongs to the caller.
    void ReserveEntries(ArchiveIndex** out_block, uint32_t* out_block_size, HArchiveIndexContainer archive, uint32_t n)
    {
        uint32_t count = GetEntryCount(archive);
        uint32_t capacity = count + n;
        uint32_t size = IndexBlockSize(capacity);
        uint8_t* block = (uint8_t*)calloc(1, size);
        const uint8_t* hashes;
        const uint8_t* entries;
        GetTables(archive, &hashes, &entries);

        // The grown block always has the builder's layout: hash table behind the header, entry
        // table behind the enlarged hash table.
        memcpy(block, archive->m_ArchiveIndex, HEADER_SIZE);
        memcpy(block + HEADER_SIZE, hashes, (size_t)count * MAX_HASH_SIZE);
        // Computed from the capacity, not the count. From 4 entries grown by 1, the entry table
        // starts behind 5 slots, so inserting a digest cannot run into it.
        uint32_t entry_offset = HEADER_SIZE + capacity * MAX_HASH_SIZE;
        memcpy(block + entry_offset, entries, (size_t)count * ENTRY_SIZE);
        // The copied header still names the old positions, so both offsets are rewritten to match
        // where the tables now are.
        SetHeaderField((ArchiveIndex*)block, offsetof(ArchiveIndex, m_HashOffset), HEADER_SIZE);
        SetHeaderField((ArchiveIndex*)block, offsetof(ArchiveIndex, m_EntryDataOffset), entry_offset);
        *out_block = (ArchiveIndex*)block;
        if (out_block_size)
            *out_block_size = size;
    }

    // Null when neither handle is open, as in a container made by LoadArchiveFromBuffer; both
    // callers check for that.
    static FILE* AppendHandle(const ArchiveFileIndex* afi)
    {
        return afi->m_FileResourceAppend ? afi->m_FileResourceAppend : afi->m_FileResourceData;
    }

    // Cuts the data file back to what it held before a failed store: bytes no index lists would
    // only keep the disk full.
    static void CutDataBack(HArchiveIndexContainer archive, uint64_t length)
    {
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        FILE* file = AppendHandle(afi);
        // A failed cut is only logged. The leftover bytes are listed by no index, and the next
        // append starts behind them because it looks up the end of the file anew.
        if (file && ftruncate(fileno(file), (off_t)length) == 0)
            return;
        qvLogError("Failed to cut archive data %s back to %llu bytes: %s", afi->m_Path, (unsigned long long)length,
                   strerror(errno));
    }

    Result WriteResourceToArchive(HArchiveIndexContainer archive, const uint8_t* data, uint32_t data_len,
                                  uint32_t* bytes_written, uint32_t* offset)
    {
        *bytes_written = 0;
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        FILE* file = AppendHandle(afi);
        // Straight to the descriptor: a failed write must leave nothing in a stdio buffer that a
        // later flush would still put at the end of the file.
        if (file == 0 || fflush(file) != 0)
            return RESULT_IO_ERROR;
        int fd = fileno(file);
        // Taken after the flush, so that bytes still waiting in the stdio buffer are counted. This
        // position becomes the payload's offset.
        off_t end = lseek(fd, 0, SEEK_END);
        // Entries hold 32-bit offsets, so the file may not grow beyond that range: from an end of
        // 4294967000, 295 more bytes are accepted and 296 are refused.
        if (end < 0 || (uint64_t)end + data_len > 0xFFFFFFFFull)
            return RESULT_IO_ERROR;
        *offset = (uint32_t)end;
        // On disk before the store is reported done: a power cut must not lose what was confirmed.
        if (qvSys::WriteAll(fd, data, data_len) && fsync(fd) == 0)
        {
            *bytes_written = data_len;
            return RESULT_OK;
        }
        // Saved at once, since fstat below may overwrite errno before it is logged.
        int error = errno;
        struct stat st;
        // Reports how much of the payload reached the file before the failure, and must be
        // measured before CutDataBack removes it.
        if (fstat(fd, &st) == 0 && st.st_size > end)
            *bytes_written = (uint32_t)(st.st_size - end);
        qvLogError("Failed to append %u bytes to archive data %s: %s", data_len, afi->m_Path, strerror(error));
        CutDataBack(archive, (uint64_t)end);
        return RESULT_IO_ERROR;
    }

    // Takes either a resource, whose payload is appended to the data file, or a ready entry, for
    // which nothing is stored. `index` must come from GetInsertionIndex for the same digest and
    // table, or the sort order breaks. Both tables in the block need a free slot at their end, as
    // ReserveEntries provides.
    Result ShiftAndInsert(HArchiveIndexContainer archive, ArchiveIndex* index_block, const uint8_t* hash,
                          uint32_t hash_len, int index, const LiveUpdateResource* resource, const EntryData* entry)
    {
        QV_ASSERT(resource || entry);
        QV_ASSERT(hash_len <= MAX_HASH_SIZE);
        // Without a block the container's own index is edited in place. That is limited to memory
        // indexes because a container loaded from file has no tables behind its header.
        if (index_block == 0)
        {
            QV_ASSERT(archive->m_IsMemIndex);
            index_block = archive->m_ArchiveIndex;
        }
        uint8_t* base = (uint8_t*)index_block;
        uint32_t count = HeaderField(index_block, offsetof(ArchiveIndex, m_EntryDataCount));
        QV_ASSERT(index >= 0 && (uint32_t)index <= count);
        uint8_t* hashes = base + HeaderField(index_block, offsetof(ArchiveIndex, m_HashOffset));
        uint8_t* entries = base + HeaderField(index_block, offsetof(ArchiveIndex, m_EntryDataOffset));

        EntryData new_entry;
        if (resource)
        {
            if (resource->m_Header == 0 || resource->m_Data == 0)
                return RESULT_IO_ERROR;
            uint32_t written = 0;
            uint32_t offset = 0;
            // Stored before the tables are touched, so a failed write returns with the block
            // unchanged.
            Result result = WriteResourceToArchive(archive, resource->m_Data, resource->m_Count, &written, &offset);
            if (result != RESULT_OK)
            {
                qvLogError("All bytes not written for resource, bytes written: %u, resource size: %zu", written,
                           (size_t)resource->m_Count);
                return RESULT_IO_ERROR;
            }
            // The header may sit at any address inside the caller's buffer.
            const uint8_t* header = (const uint8_t*)resource->m_Header;
            uint8_t flags = header[offsetof(LiveUpdateResourceHeader, m_Flags)];
            new_entry.m_ResourceDataOffset = offset;
            // For a compressed payload the final size comes from the resource header: 300 bytes
            // with a header size of 1000 give size 1000 and compressed size 300. Otherwise the
            // header's size is not consulted and the 300 bytes are the resource.
            if (flags & ENTRY_FLAG_COMPRESSED)
            {
                new_entry.m_ResourceSize = qvByteOrder::LoadU32BE(header + offsetof(LiveUpdateResourceHeader, m_Size));
                new_entry.m_ResourceCompressedSize = resource->m_Count;
            }
            else
            {
                new_entry.m_ResourceSize = resource->m_Count;
                new_entry.m_ResourceCompressedSize = UNCOMPRESSED;
            }
            // Marks the entry as stored through this path, in addition to the flags the resource
            // brought along.
            new_entry.m_Flags = flags | ENTRY_FLAG_LIVEUPDATE_DATA;
        }
        else
        {
            new_entry = *entry;
        }

        // The ranges overlap, hence memmove. With 3 entries and index 1, slots 1 and 2 move to 2
        // and 3 and slot 1 becomes free; with index 3 nothing moves and the digest goes at the
        // end.
        memmove(hashes + (size_t)(index + 1) * MAX_HASH_SIZE, hashes + (size_t)index * MAX_HASH_SIZE,
                (size_t)(count - index) * MAX_HASH_SIZE);
        // Clears what the move left behind, so a digest shorter than a slot is followed by zeros.
        // VerifyArchiveIndex compares whole slots and would otherwise see stale bytes.
        memset(hashes + (size_t)index * MAX_HASH_SIZE, 0, MAX_HASH_SIZE);
        memcpy(hashes + (size_t)index * MAX_HASH_SIZE, hash, hash_len);
        memmove(entries + (size_t)(index + 1) * ENTRY_SIZE, entries + (size_t)index * ENTRY_SIZE,
                (size_t)(count - index) * ENTRY_SIZE);
        WriteEntryRecord(entries + (size_t)index * ENTRY_SIZE, new_entry);
        // Raised last, because the move lengths above depend on the old count.
        SetHeaderField(index_block, offsetof(ArchiveIndex, m_EntryDataCount), count + 1);
        return RESULT_OK;
    }

    // Appends the payload, then writes an index that lists it. In that order an index on disk
    // never names a payload that was not stored. The container keeps its old index; on success
    // *out_index is a block the caller owns and can pass to SetNewArchiveIndex.
    Result NewArchiveIndexWithResource(HArchiveIndexContainer archive, const char* index_path, const uint8_t* hash,
                                       uint32_t hash_len, const LiveUpdateResource* resource, ArchiveIndex** out_index)
    {
        *out_index = 0;
        if (hash_len == 0 || hash_len > MAX_HASH_SIZE)
            return RESULT_FORMAT_ERROR;
        // Looked up before anything is written, so a digest that is already present costs neither
        // an allocation nor an append.
        int index = GetInsertionIndex(archive, hash, hash_len);
        if (index < 0)
        {
            qvLogError("Could not calculate valid resource insertion index, resource probably already stored in index. Result: %d",
                       index);
            return RESULT_ALREADY_STORED;
        }

        ArchiveIndex* block = 0;
        uint32_t block_size = 0;
        ReserveEntries(&block, &block_size, archive, 1);
        Result result = ShiftAndInsert(archive, block, hash, hash_len, index, resource, 0);
        if (result != RESULT_OK)
        {
            qvLogError("Failed to insert resource, result = %i", result);
            free(block);
            return result;
        }

        uint32_t count = HeaderField(block, offsetof(ArchiveIndex, m_EntryDataCount));
        // One entry was reserved and one inserted, so the block is exactly full and this equals
        // block_size: 4 old entries, 5 reserved, 5 counted.
        uint32_t size = IndexBlockSize(count);
        // Written aside and moved over index_path once whole: a full disk or a kill while writing
        // leaves the index a store before this one wrote in place.
        char part_path[1024 + sizeof(INDEX_PART_SUFFIX)];
        qvSnPrintf(part_path, sizeof(part_path), "%s%s", index_path, INDEX_PART_SUFFIX);
        qvSys::ReplaceStep step = qvSys::REPLACE_STEP_OPEN;
        if (qvSys::ReplaceFile(index_path, part_path, block, size, &step) != qvSys::RESULT_OK)
        {
            // Kept before logging, which may itself change errno.
            int error = errno;
            if (step == qvSys::REPLACE_STEP_OPEN)
                qvLogError("Failed to create liveupdate index file: %s (%s: %s)", index_path, part_path, strerror(error));
            else
                qvLogError("Failed to write %u bytes to liveupdate index file: %s (%s)", size, index_path, strerror(error));
            // The payload just appended is listed by no index now.
            const uint8_t* entries = (const uint8_t*)block + HeaderField(block, offsetof(ArchiveIndex, m_EntryDataOffset));
            // The new entry's offset is the length the data file had before the append, so cutting
            // to it removes exactly this payload. It is read from the block, which is why the
            // block is freed afterwards.
            CutDataBack(archive, ReadEntryRecord(entries + (size_t)index * ENTRY_SIZE).m_ResourceDataOffset);
            free(block);
            return RESULT_IO_ERROR;
        }
        *out_index = block;
        return RESULT_OK;
    }

    // Pass true for mem_mapped_index when lookups are to use the tables inside index_block: with
    // false, GetTables keeps reading the separate arrays in m_ArchiveFileIndex, which are not
    // changed here. With true the container does not free the block, so its maker has to.
    void SetNewArchiveIndex(HArchiveIndexContainer archive, ArchiveIndex* index_block, bool mem_mapped_index)
    {
        // Frees only a header the container allocated itself; an earlier memory block is left to
        // its owner.
        if (!archive->m_IsMemIndex)
            free(archive->m_ArchiveIndex);
        archive->m_ArchiveIndex = index_block;
        archive->m_IsMemIndex = mem_mapped_index ? 1 : 0;
        // Must follow the assignment above, as the count is read from the new block.
        archive->m_ArchiveIndexSize = IndexBlockSize(GetEntryCount(archive));
    }

    // Diagnostics -------------------------------------------------------------------------------

    int VerifyArchiveIndex(HArchiveIndexContainer archive)
    {
        qvLogInfo("VerifyArchiveIndex: %p", (void*)archive);
        const uint8_t* hashes;
        const uint8_t* entries;
        GetTables(archive, &hashes, &entries);
        uint32_t count = GetEntryCount(archive);
        // Compares each slot with the one before it, so indexes with no entries or one entry pass.
        // The result is 0, or the positive memcmp value of the first pair in descending order;
        // equal neighbours are let through.
        for (uint32_t i = 1; i < count; ++i)
        {
            const uint8_t* previous = hashes + (size_t)(i - 1) * MAX_HASH_SIZE;
            const uint8_t* current = hashes + (size_t)i * MAX_HASH_SIZE;
            int cmp = memcmp(previous, current, MAX_HASH_SIZE);
            if (cmp > 0)
            {
                // Two hex digits for each byte and one character for the terminator.
                char a[MAX_HASH_SIZE * 2 + 1];
                char b[MAX_HASH_SIZE * 2 + 1];
                HexDigest(previous, MAX_HASH_SIZE, a, sizeof(a));
                HexDigest(current, MAX_HASH_SIZE, b, sizeof(b));
                qvLogError("Entry %3d: '%s' is not smaller than", (int)(i - 1), a);
                qvLogError("Entry %3d: '%s'", (int)i, b);
                return cmp;
            }
        }
        return 0;
    }

    void DebugArchiveIndex(HArchiveIndexContainer archive)
    {
        for (HArchiveIndexContainer a = archive; a; a = a->m_Next)
        {
            // The file index may be absent for containers that other loaders built, so the path is
            // printed only if there is one.
            qvLogInfo("HArchiveIndexContainer: %p  %s", (void*)a,
                      a->m_ArchiveFileIndex ? a->m_ArchiveFileIndex->m_Path : "no path");
            const uint8_t* hashes;
            const uint8_t* entries;
            GetTables(a, &hashes, &entries);
            uint32_t count = GetEntryCount(a);
            uint32_t hash_length = HeaderField(a->m_ArchiveIndex, offsetof(ArchiveIndex, m_HashLength));
            for (uint32_t i = 0; i < count; ++i)
            {
                EntryData entry = ReadEntryRecord(entries + (size_t)i * ENTRY_SIZE);
                char hex[MAX_HASH_SIZE * 2 + 1];
                // A header that gives no digest length has its slots printed in full, padding
                // included.
                HexDigest(hashes + (size_t)i * MAX_HASH_SIZE, hash_length ? hash_length : MAX_HASH_SIZE, hex,
                          sizeof(hex));
                bool compressed = entry.m_ResourceCompressedSize != UNCOMPRESSED;
                qvLogInfo("Entry: %3d: '%s'  csz: %6u sz: %8u  offs: %8u  encr: %d lz4: %d lu: %d", (int)i, hex,
                          compressed ? entry.m_ResourceCompressedSize : 0, entry.m_ResourceSize,
                          entry.m_ResourceDataOffset, (entry.m_Flags & ENTRY_FLAG_ENCRYPTED) ? 1 : 0,
                          compressed ? 1 : 0, (entry.m_Flags & ENTRY_FLAG_LIVEUPDATE_DATA) ? 1 : 0);
            }
            if (a->m_Next)
                qvLogInfo("\n->m_Next\n");
        }
    }
}
