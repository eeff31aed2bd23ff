#ifndef RESOURCE_RESOURCE_ARCHIVE_H
#define RESOURCE_RESOURCE_ARCHIVE_H

#include <stdint.h>

#include <resource/resource.h>

// The resource archive: an index (".arci") that maps content digests to places in a data file
// (".arcd"). Integers in both files are big-endian. The index is
//
//   header (48 bytes)   version 4, reserved, u64 userdata, entry count, entry-table offset,
//                       hash-table offset, digest length, MD5 of the tables
//   hash table          one 64-byte zero-padded digest slot per entry, strictly ascending
//   entry table         one 16-byte EntryData per entry, in hash-table order
//
// A stored payload is the resource, LZ4-compressed when its entry says so and then enciphered
// with XTEA-CTR when flagged. The cipher key is the build setting QV_ARCHIVE_CIPHER_KEY, shared
// with the archive builder; it only keeps casual eyes off the data: it ships inside every
// executable and protects nothing.
//
// Everything read from an index or a data file is checked once where it enters (sizes, offsets,
// counts), so lookups and reads may trust it afterwards.

namespace qvResourceArchive
{
    enum Result
    {
        RESULT_OK               = 0,
        RESULT_NOT_FOUND        = 1,
        RESULT_VERSION_MISMATCH = -1,
        RESULT_IO_ERROR         = -2,
        RESULT_MOUNT_FAILED     = -3,
        RESULT_DECOMPRESS_FAILED = -4,
        RESULT_ALREADY_STORED   = -5,
        // The index contradicts itself or its data: tables or payloads out of range, a digest
        // length the slots cannot hold.
        RESULT_FORMAT_ERROR     = -6,
        RESULT_DECRYPT_FAILED   = -1000,
    };

    enum EntryFlag
    {
        ENTRY_FLAG_ENCRYPTED       = 1 << 0,
        // Set on liveupdate entries whose payload is compressed; readers decide compression by
        // m_ResourceCompressedSize alone.
        ENTRY_FLAG_COMPRESSED      = 1 << 1,
        ENTRY_FLAG_LIVEUPDATE_DATA = 1 << 2,
    };

    static const uint32_t VERSION = 4;
    static const uint32_t HEADER_SIZE = 48;
    static const uint32_t MAX_HASH_SIZE = 64;
    static const uint32_t ENTRY_SIZE = 16;
    // m_ResourceCompressedSize of a payload stored uncompressed.
    static const uint32_t UNCOMPRESSED = 0xFFFFFFFF;
    // What NewArchiveIndexWithResource adds to the index path for the file it writes first.
    static const char INDEX_PART_SUFFIX[] = ".part";
    // Userdata the file reader stores in its copy of the header after a successful load.
    static const uint64_t FILE_LOADED_USERDATA = 1337;

    // The header as it lies in the file (big-endian fields).
    struct ArchiveIndex
    {
        uint32_t m_Version;
        uint32_t m_Reserved;
        uint64_t m_Userdata;
        uint32_t m_EntryDataCount;
        uint32_t m_EntryDataOffset;
        uint32_t m_HashOffset;
        uint32_t m_HashLength;
        uint8_t  m_ArchiveIndexMD5[16];
    };

    // One entry, in host order once looked up (big-endian in the index).
    struct EntryData
    {
        uint32_t m_ResourceDataOffset;
        // Size once read (uncompressed).
        uint32_t m_ResourceSize;
        // Stored length when LZ4-compressed; UNCOMPRESSED otherwise.
        uint32_t m_ResourceCompressedSize;
        uint32_t m_Flags;
    };

    // One mounted archive (its record is the archive code's own); the containers of a factory are
    // chained, newest first.
    struct ArchiveIndexContainer;
    typedef ArchiveIndexContainer* HArchiveIndexContainer;

    typedef Result (*FManifestLoad)(const char* archive_name, const char* app_path, const char* app_support_path,
                                    const qvResource::HManifest previous, qvResource::HManifest* out);
    typedef Result (*FArchiveLoad)(const qvResource::HManifest manifest, const char* archive_name, const char* app_path,
                                   const char* app_support_path, HArchiveIndexContainer previous,
                                   HArchiveIndexContainer* out);
    typedef Result (*FArchiveUnload)(HArchiveIndexContainer archive);
    // RESULT_OK when found (entry may be null), RESULT_NOT_FOUND otherwise.
    typedef Result (*FArchiveFindEntry)(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                                        EntryData* entry);
    // buffer holds entry->m_ResourceSize bytes.
    typedef Result (*FArchiveRead)(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                                   const EntryData* entry, void* buffer);

    struct ArchiveLoader
    {
        FManifestLoad     m_OpenManifest;
        FArchiveLoad      m_Load;
        FArchiveUnload    m_Unload;
        FArchiveFindEntry m_FindEntry;
        FArchiveRead      m_Read;
    };

    static const uint32_t MAX_ARCHIVE_LOADERS = 4;

    // The payload header liveupdate receives in front of a resource.
    struct LiveUpdateResourceHeader
    {
        // Size once read, big-endian.
        uint32_t m_Size;
        // Bit 0 enciphered, bit 1 compressed.
        uint8_t  m_Flags;
        uint8_t  m_Pad[11];
    };

    struct LiveUpdateResource
    {
        LiveUpdateResource() : m_Data(0), m_Count(0), m_Header(0) {}
        // From one buffer: the 16-byte header, then the payload. A buffer too short for the
        // header gives a resource without header or payload.
        LiveUpdateResource(const uint8_t* buffer, uint32_t buffer_size) : m_Data(0), m_Count(0), m_Header(0)
        {
            if (buffer == 0 || buffer_size < sizeof(LiveUpdateResourceHeader))
                return;
            m_Header = (const LiveUpdateResourceHeader*)buffer;
            m_Data = buffer + sizeof(LiveUpdateResourceHeader);
            m_Count = buffer_size - (uint32_t)sizeof(LiveUpdateResourceHeader);
        }
        const uint8_t*                  m_Data;
        uint32_t                        m_Count;
        const LiveUpdateResourceHeader* m_Header;
    };

    // Loaders ----------------------------------------------------------------------------------

    // A fifth loader is an assertion.
    void RegisterArchiveLoader(ArchiveLoader loader);
    void RegisterDefaultArchiveLoader();
    void ClearArchiveLoaders();
    // The default loader: "<app_path><archive_name>.qvmanifest", ".arci" and ".arcd".
    ArchiveLoader GetDefaultArchiveLoader();

    // Mounts every registered loader's archive, later loaders in front.
    Result LoadArchives(const char* archive_name, const char* app_path, const char* app_support_path,
                        qvResource::HManifest* out_manifest, HArchiveIndexContainer* out_archive);
    // Calls m_Unload on each container in chain order; the first failure ends it.
    Result UnloadArchives(HArchiveIndexContainer archive);

    // Mounting ---------------------------------------------------------------------------------

    // RESULT_OK, RESULT_VERSION_MISMATCH, RESULT_IO_ERROR (missing or short file) or
    // RESULT_FORMAT_ERROR (an index inconsistent with itself or with the data file).
    Result LoadArchiveFromFile(const char* index_file_path, const char* data_file_path, HArchiveIndexContainer* out);
    // RESULT_OK or RESULT_MOUNT_FAILED; *mount_info is always null.
    Result MountArchive(const char* index_file_path, const char* data_file_path, HArchiveIndexContainer* out,
                        void** mount_info);
    void UnmountArchive(HArchiveIndexContainer archive, void* mount_info);
    // The built-in archive over caller-owned blocks (both flags set); stored as the manifest's
    // archive. RESULT_OK, RESULT_VERSION_MISMATCH or RESULT_FORMAT_ERROR.
    Result LoadArchiveFromBuffer(const void* index_buffer, uint32_t index_buffer_size, bool mem_mapped_index,
                                 const void* resource_data, uint32_t resource_data_size, bool mem_mapped_data,
                                 qvResource::HManifest manifest);
    // Frees what the container owns (never a memory index block) and the container.
    void DeleteContainer(HArchiveIndexContainer archive);

    // 0, or RESULT_IO_ERROR (-2) when the file cannot be read or parsed.
    Result OpenManifestFile(const char* path, qvResource::HManifest* out);
    Result OpenManifestBuffer(const void* buffer, uint32_t buffer_size, qvResource::HManifest* out);

    // Lookup and reading -----------------------------------------------------------------------

    Result FindEntry(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                     HArchiveIndexContainer* out_archive, EntryData* out_entry);
    Result ReadEntry(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len, const EntryData* entry,
                     void* buffer);
    // The default m_FindEntry and m_Read.
    Result FindEntryInArchive(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                              EntryData* entry);
    Result ReadEntryFromArchive(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len,
                                const EntryData* entry, void* buffer);

    // Insertion (liveupdate) -------------------------------------------------------------------

    // The first slot not smaller than the hash, or the count; RESULT_ALREADY_STORED (negative)
    // when the hash is present. index_block null: the container's own index.
    int GetInsertionIndex(HArchiveIndexContainer archive, const uint8_t* hash, uint32_t hash_len);
    int GetInsertionIndex(const ArchiveIndex* index_block, const uint8_t* hashes, const uint8_t* hash,
                          uint32_t hash_len);
    // Builds a grown copy of the container's index holding the new entry, appends the payload to
    // the data file and writes the new index to index_path: first whole to index_path plus
    // INDEX_PART_SUFFIX, then moved over it. *out_index is a malloc block. A failure leaves the
    // files as they were: the data file cut back, the part file removed, index_path untouched.
    Result NewArchiveIndexWithResource(HArchiveIndexContainer archive, const char* index_path, const uint8_t* hash,
                                       uint32_t hash_len, const LiveUpdateResource* resource, ArchiveIndex** out_index);
    // Moves slots and entries from `index` on up by one and stores the new one there. The block
    // must have room for it (ReserveEntries). Either resource or entry is given.
    Result ShiftAndInsert(HArchiveIndexContainer archive, ArchiveIndex* index_block, const uint8_t* hash,
                          uint32_t hash_len, int index, const LiveUpdateResource* resource, const EntryData* entry);
    // Copies the container's index into a new block with room for n more entries.
    void ReserveEntries(ArchiveIndex** out_block, uint32_t* out_block_size, HArchiveIndexContainer archive, uint32_t n);
    // False when LZ4 cannot expand compressed_size bytes to size bytes (or there are none): such
    // an entry is corrupt, and must not make a reader allocate what it claims.
    bool IsCompressedSizePlausible(uint32_t size, uint32_t compressed_size);
    // Appends at the end of the data file (through the append handle when liveupdate opened one)
    // and flushes; RESULT_IO_ERROR on a short write, with the file cut back to its old length.
    Result WriteResourceToArchive(HArchiveIndexContainer archive, const uint8_t* data, uint32_t data_len,
                                  uint32_t* bytes_written, uint32_t* offset);
    // Replaces the container's index (freeing a file-loaded header copy).
    void SetNewArchiveIndex(HArchiveIndexContainer archive, ArchiveIndex* index_block, bool mem_mapped_index);

    // Diagnostics and accessors ----------------------------------------------------------------

    // 0 when the hash table ascends; else the positive comparison of the first bad pair (logged).
    int VerifyArchiveIndex(HArchiveIndexContainer archive);
    void DebugArchiveIndex(HArchiveIndexContainer archive);
    uint32_t GetEntryCount(HArchiveIndexContainer archive);
    uint32_t GetEntryDataOffset(HArchiveIndexContainer archive);

    // The archive cipher key (16 bytes, not terminated in the count).
    const uint8_t* GetCipherKey(uint32_t* key_length);
}

#endif
