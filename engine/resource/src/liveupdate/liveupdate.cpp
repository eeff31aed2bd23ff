/*
 * Holds the single liveupdate record from Initialize to Finalize and builds, writes and queries
 * the manifests around it. GetCurrentManifest hands out the manifest mounted at start-up, or else
 * makes a copy of the game's with an index archive of its own and caches it in the record.
 * StoreManifest puts a manifest on disk by replacement, while GetMissingResources looks at the
 * factory's game manifest and not at the cached one. Both queries depend on the factory that
 * Initialize records: without it there is no new copy and no list of missing resources.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/byte_order.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../resource_private.h"
#include "liveupdate_private.h"

// The module state, its lifecycle, and the manifest the game stores resources into.

namespace qvLiveUpdate
{
    LiveUpdate g_LiveUpdate = {ARCHIVE_TYPE_NONE, 0, 0, {0}};

    const char LIVEUPDATE_MANIFEST_FILENAME[] = "liveupdate.qvmanifest";
    const char LIVEUPDATE_MANIFEST_TMP_FILENAME[] = "liveupdate.qvmanifest.tmp";
    const char LIVEUPDATE_INDEX_FILENAME[] = "liveupdate.arci";
    // Start-up picks this file up: once it loads against the data file it is renamed over the
    // index. The manifest's temporary file above is different, start-up deletes it.
    const char LIVEUPDATE_INDEX_TMP_FILENAME[] = "liveupdate.arci.tmp";
    const char LIVEUPDATE_DATA_FILENAME[] = "liveupdate.arcd";
    const char LIVEUPDATE_DATA_TMP_FILENAME[] = "liveupdate.arcd.tmp";
    const char LIVEUPDATE_BUNDLE_VER_FILENAME[] = "bundle.ver";
    const char LIVEUPDATE_ARCHIVE_FILENAME[] = "liveupdate.ref";
    const char LIVEUPDATE_ARCHIVE_TMP_FILENAME[] = "liveupdate.ref.tmp";
    const char LIVEUPDATE_ZIP_MANIFEST_ENTRY[] = "liveupdate.game.qvmanifest";
    // Each is its file's name with qvResourceArchive::INDEX_PART_SUFFIX added.
    const char LIVEUPDATE_INDEX_PART_FILENAME[] = "liveupdate.arci.tmp.part";
    const char LIVEUPDATE_ARCHIVE_PART_FILENAME[] = "liveupdate.ref.tmp.part";
    const char LIVEUPDATE_BUNDLE_VER_PART_FILENAME[] = "bundle.ver.part";

    // Narrows the resource codes to the liveupdate ones. Codes without a counterpart fold into
    // RESULT_INVALID_RESOURCE: RESULT_QDF_ERROR and RESULT_FORMAT_ERROR from ParseManifest, for
    // example, can no longer be told apart after this.
    Result ResourceResultToLiveUpdateResult(qvResource::Result result)
    {
        switch (result)
        {
            case qvResource::RESULT_OK: return RESULT_OK;
            case qvResource::RESULT_SIGNATURE_MISMATCH: return RESULT_SIGNATURE_MISMATCH;
            case qvResource::RESULT_VERSION_MISMATCH: return RESULT_VERSION_MISMATCH;
            case qvResource::RESULT_NOT_SUPPORTED: return RESULT_SCHEME_MISMATCH;
            case qvResource::RESULT_INVALID_DATA: return RESULT_BUNDLED_RESOURCE_MISMATCH;
            default: return RESULT_INVALID_RESOURCE;
        }
    }

    void MakePath(const char* folder, const char* name, char* out, uint32_t out_size)
    {
        qvSnPrintf(out, out_size, "%s/%s", folder, name);
    }

    void BytesToHexString(const uint8_t* bytes, uint32_t count, char* out, uint32_t out_size)
    {
        qvResource::BytesToHexString(bytes, count, out, out_size);
    }

    // ARCHIVE_TYPE_INDEX does not prove that an archive is mounted: LoaderLoad keeps the type when
    // the index file is missing or still empty.
    ArchiveType GetArchiveType()
    {
        return g_LiveUpdate.m_ArchiveType;
    }

    // Lifecycle --------------------------------------------------------------------------------

    void Initialize(qvResource::HFactory factory)
    {
        QV_ASSERT(factory);
        g_LiveUpdate.m_ResourceFactory = factory;
        // The manifest the loader mounted during this factory's start-up stays; anything else is
        // left from an earlier factory.
        if (g_LiveUpdate.m_LUManifest != qvResource::GetManifest(factory))
            g_LiveUpdate.m_LUManifest = 0;
        // Without the flag only the job thread is left out. The factory is already recorded, so
        // GetMissingResources still answers.
        if ((factory->m_Flags & qvResource::FACTORY_FLAG_LIVEUPDATE) == 0)
        {
            qvLogInfo("Liveupdate is disabled for this factory: no liveupdate job is accepted");
            return;
        }
        StartThread(factory);
    }

    void Finalize()
    {
        // The thread goes first, so that no job can be using the manifest while it is freed below.
        StopThread();
        qvResource::HManifest manifest = g_LiveUpdate.m_LUManifest;
        qvResource::HFactory factory = g_LiveUpdate.m_ResourceFactory;
        // A manifest that is the factory's game manifest is not freed here; the record just
        // forgets it.
        if (manifest && (factory == 0 || manifest != qvResource::GetManifest(factory)))
        {
            // Made by GetCurrentManifest and never installed: its archive is its own.
            qvResourceArchive::UnloadArchives(manifest->m_ArchiveIndex);
            manifest->m_ArchiveIndex = 0;
            qvResource::DeleteManifest(manifest);
        }
        g_LiveUpdate.m_LUManifest = 0;
        g_LiveUpdate.m_ResourceFactory = 0;
    }

    // The manifest resources are stored into --------------------------------------------------

    // An index holding what base holds (none for a null base), in a block of our own, with the
    // version, digest length and table digest of header.
    static qvResourceArchive::ArchiveIndex* NewIndexBlock(qvResourceArchive::HArchiveIndexContainer base,
                                                          const qvResourceArchive::ArchiveIndex* header,
                                                          uint32_t* out_size)
    {
        if (base)
        {
            qvResourceArchive::ArchiveIndex* block = 0;
            qvResourceArchive::ReserveEntries(&block, out_size, base, 0);
            return block;
        }
        qvResourceArchive::ArchiveIndex* block =
            (qvResourceArchive::ArchiveIndex*)calloc(1, qvResourceArchive::HEADER_SIZE);
        // Plain copies keep the stored byte order, since both sides are index headers. The offsets
        // below come from a native constant and need converting.
        block->m_Version = header->m_Version;
        block->m_HashLength = header->m_HashLength;
        memcpy(block->m_ArchiveIndexMD5, header->m_ArchiveIndexMD5, sizeof(block->m_ArchiveIndexMD5));
        // Both tables (empty) start right behind the header; the fields are big-endian.
        qvByteOrder::StoreU32BE(&block->m_EntryDataOffset, qvResourceArchive::HEADER_SIZE);
        qvByteOrder::StoreU32BE(&block->m_HashOffset, qvResourceArchive::HEADER_SIZE);
        *out_size = qvResourceArchive::HEADER_SIZE;
        return block;
    }

    // Returns the cached manifest, or builds one and caches it. Null when there is no factory, no
    // game manifest with data and archive, no support folder, or when the copy fails. The record
    // owns the result, and Finalize frees it unless it has become the factory's manifest by then;
    // callers must not delete it.
    qvResource::HManifest GetCurrentManifest()
    {
        if (g_LiveUpdate.m_LUManifest)
            return g_LiveUpdate.m_LUManifest;
        qvResource::HFactory factory = g_LiveUpdate.m_ResourceFactory;
        if (factory == 0)
            return 0;
        qvResource::HManifest game = qvResource::GetManifest(factory);
        if (game == 0 || game->m_ManifestData == 0 || game->m_ArchiveIndex == 0)
            return 0;

        char folder[MAX_PATH_LENGTH];
        if (qvResource::GetApplicationSupportPath(game, folder, sizeof(folder)) != qvResource::RESULT_OK)
            return 0;

        // Zeroed, so that DeleteManifest can take the half-built record when a copy below fails.
        qvResource::HManifest manifest = (qvResource::HManifest)calloc(1, sizeof(qvResource::Manifest));
        // The factory may have dropped the game's file message after mounting. The copy then has
        // none either, and StoreManifest refuses it with RESULT_INVALID_ARGUMENT.
        if (game->m_ManifestFile)
            manifest->m_ManifestFile = (qvResourceQDF::ManifestFile*)qvQDF::CopyMessage(
                game->m_ManifestFile, qvResourceQDF::ManifestFile::m_QDFDescriptor);
        manifest->m_ManifestData = (qvResourceQDF::ManifestData*)qvQDF::CopyMessage(
            game->m_ManifestData, qvResourceQDF::ManifestData::m_QDFDescriptor);
        if (manifest->m_ManifestData == 0)
        {
            qvLogError("Failed to copy the game manifest for liveupdate");
            qvResource::DeleteManifest(manifest);
            return 0;
        }

        // The index mounted at start-up holds what earlier runs stored: a new index starts from
        // it, or the next start-up would replace it with this run's entries alone.
        qvResourceArchive::ArchiveIndexContainer* archive =
            (qvResourceArchive::ArchiveIndexContainer*)calloc(1, sizeof(qvResourceArchive::ArchiveIndexContainer));
        uint32_t index_size = 0;
        archive->m_ArchiveIndex = NewIndexBlock(FindMountedIndex(game->m_ArchiveIndex), game->m_ArchiveIndex->m_ArchiveIndex,
                                                &index_size);
        archive->m_ArchiveIndexSize = index_size;
        // Marks the index block as memory of our own, which IndexUnload frees.
        archive->m_IsMemIndex = 1;
        archive->m_Loader = GetIndexArchiveLoader();
        qvResourceArchive::ArchiveFileIndex* file_index =
            (qvResourceArchive::ArchiveFileIndex*)calloc(1, sizeof(qvResourceArchive::ArchiveFileIndex));
        archive->m_ArchiveFileIndex = file_index;

        char data_path[MAX_PATH_LENGTH];
        MakePath(folder, LIVEUPDATE_DATA_FILENAME, data_path, sizeof(data_path));
        // Reads go through positioned reads, appends to the end: one handle serves both.
        file_index->m_FileResourceData = fopen(data_path, "a+b");
        if (file_index->m_FileResourceData == 0)
            qvLogError("Failed to create/load liveupdate resource file");
        qvStrlCpy(file_index->m_Path, data_path, sizeof(file_index->m_Path));
        qvLogInfo("Live Update archive: %s", data_path);

        manifest->m_ArchiveIndex = archive;
        // Cached last, once complete: after an early return the record is still empty and the next
        // call tries again.
        g_LiveUpdate.m_LUManifest = manifest;
        return manifest;
    }

    Result ParseManifestBin(const void* buffer, uint32_t buffer_size, qvResource::HManifest manifest)
    {
        return ResourceResultToLiveUpdateResult(qvResource::ParseManifest(buffer, buffer_size, manifest));
    }

    // Encodes m_ManifestFile alone. m_ManifestData has to be present, but a change made there and
    // not in the file message does not reach the disk.
    Result StoreManifest(qvResource::HManifest manifest)
    {
        if (manifest == 0 || manifest->m_ManifestFile == 0 || manifest->m_ManifestData == 0)
            return RESULT_INVALID_ARGUMENT;
        char folder[MAX_PATH_LENGTH];
        if (qvResource::GetApplicationSupportPath(manifest, folder, sizeof(folder)) != qvResource::RESULT_OK)
            return RESULT_IO_ERROR;
        char tmp_path[MAX_PATH_LENGTH];
        char path[MAX_PATH_LENGTH];
        MakePath(folder, LIVEUPDATE_MANIFEST_TMP_FILENAME, tmp_path, sizeof(tmp_path));
        MakePath(folder, LIVEUPDATE_MANIFEST_FILENAME, path, sizeof(path));

        // The manifest moves over the stored one only once it is whole on disk; a failure removes
        // what it wrote and leaves the stored manifest as it was.
        qvArray<uint8_t> encoded;
        qvQDF::Result qdf_result =
            qvQDF::SaveMessageToArray(manifest->m_ManifestFile, qvResourceQDF::ManifestFile::m_QDFDescriptor, encoded);
        if (qdf_result != qvQDF::RESULT_OK)
        {
            qvLogError("Failed storing manifest to file '%s', result: %i", tmp_path, (int)qdf_result);
            return RESULT_INVALID_RESOURCE;
        }
        qvSys::ReplaceStep step = qvSys::REPLACE_STEP_OPEN;
        if (qvSys::ReplaceFile(path, tmp_path, encoded.Begin(), encoded.Size(), &step) != qvSys::RESULT_OK)
        {
            // Saved at once, because later calls may change errno.
            int error = errno;
            if (step == qvSys::REPLACE_STEP_RENAME)
                qvLogError("Failed to rename '%s' to '%s': %s", tmp_path, path, strerror(error));
            else
                qvLogError("Failed storing manifest to file '%s', result: %i (%s)", tmp_path, (int)qvQDF::RESULT_IO_ERROR,
                           strerror(error));
            return RESULT_INVALID_RESOURCE;
        }
        qvLogInfo("Stored manifest: '%s'", path);
        return RESULT_OK;
    }

    // Lists the hex digests of the resource's m_Dependants that the archive chain lacks. Works
    // through the entry's own list once, without descending into the dependants' entries. The
    // array and each string are separate malloc blocks that pass to the caller. A count of 0 with
    // a null list covers no manifest, an unknown path hash and nothing missing alike.
    uint32_t GetMissingResources(uint64_t path_hash, char*** out_digests)
    {
        *out_digests = 0;
        qvResource::HFactory factory = g_LiveUpdate.m_ResourceFactory;
        qvResource::HManifest manifest = factory ? qvResource::GetManifest(factory) : 0;
        if (manifest == 0 || manifest->m_ManifestData == 0 || manifest->m_ArchiveIndex == 0)
            return 0;
        int index = qvResource::FindResourceIndex(manifest, path_hash);
        if (index < 0)
            return 0;

        const qvResourceQDF::ManifestData* data = manifest->m_ManifestData;
        const qvResourceQDF::ResourceEntry& entry = data->m_Resources.m_Data[index];
        uint32_t hash_len = qvResource::HashLength(data->m_Header.m_ResourceHashAlgorithm);
        // Two hex digits a byte and the terminator: a 20-byte digest takes 41.
        uint32_t text_size = hash_len * 2 + 1;
        // Sized for the case that all dependants are missing. With none it still asks for one
        // slot, as malloc(0) may return null.
        char** digests = (char**)malloc(sizeof(char*) * (entry.m_Dependants.m_Count ? entry.m_Dependants.m_Count : 1));
        uint32_t count = 0;
        for (uint32_t i = 0; i < entry.m_Dependants.m_Count; ++i)
        {
            // Indices were checked against the list when the manifest was parsed.
            const uint8_t* digest = data->m_Resources.m_Data[entry.m_Dependants.m_Data[i]].m_Hash.m_Data.m_Data;
            // The null arguments ask for presence alone, so a zip archive checks the entry name
            // without reading the data.
            if (qvResourceArchive::FindEntry(manifest->m_ArchiveIndex, digest, hash_len, 0, 0) ==
                qvResourceArchive::RESULT_OK)
                continue;
            char text[qvResourceArchive::MAX_HASH_SIZE * 2 + 1];
            qvResource::BytesToHexString(digest, hash_len, text, sizeof(text));
            bool listed = false;
            // Paths with equal content share a digest, and the list names it once. The search is
            // linear over what is listed so far: 100 different missing digests cost 4950
            // comparisons.
            for (uint32_t j = 0; j < count && !listed; ++j)
                listed = strcmp(digests[j], text) == 0;
            if (listed)
                continue;
            digests[count] = (char*)malloc(text_size);
            memcpy(digests[count], text, text_size);
            ++count;
        }
        if (count == 0)
        {
            free(digests);
            return 0;
        }
        *out_digests = digests;
        return count;
    }
}
