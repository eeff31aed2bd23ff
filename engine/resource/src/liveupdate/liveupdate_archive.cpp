/*
 * Connects stored liveupdate data to the resource archives through one set of loader callbacks.
 * LoaderOpenManifest chooses between zip and index, opens the manifest that belongs to it and
 * notes the kind in g_LiveUpdate; LoaderLoad has to come after it, since that note decides whether
 * LoadZip or LoadIndex runs. Once mounted, a container carries its own kind: m_UserData holds the
 * open zip or is null, and the find, read and unload callbacks branch on it. Zip entries are
 * fetched anew for a lookup and again for a read, with nothing cached between.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <qvlib/byte_order.h>
#include <qvlib/crypt.h>
#include <qvlib/lz4.h>
#include <qvlib/memory.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvlib/zip.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "liveupdate_private.h"

// The liveupdate archive loader: at start-up it decides what the liveupdate folder holds (a
// reference to a zip archive, or an index with its data file and maybe a stored manifest), opens
// the manifest that comes with it and mounts the archive in front of the game's. Stored data that
// fails its checks is removed, so that the next start-up runs from the game archive alone.
//
// A zip archive's resources are entries named by the hex text of their digest: a 16-byte header
// (size once read, flags) and the payload, enciphered and compressed as the flags say.

namespace qvLiveUpdate
{
    static const uint8_t HEADER_FLAG_ENCRYPTED = 1 << 0;
    // Both bits may be set, giving 3: such a payload was compressed first and enciphered after, so
    // reading deciphers before it decompresses.
    static const uint8_t HEADER_FLAG_COMPRESSED = 1 << 1;
    static const uint32_t HEADER_SIZE = sizeof(qvResourceArchive::LiveUpdateResourceHeader);
    static const uint32_t REFERENCE_SIZE = 1024;

    // The payload is taken at HEADER_SIZE bytes into the entry and the fields by offsetof on the
    // raw bytes, so padding added to the struct would shift both.
    static_assert(sizeof(qvResourceArchive::LiveUpdateResourceHeader) == 16, "the zip entry header is 16 bytes");

    // path is filled in whether or not the file exists; CheckBundleVersion counts on that to
    // create the missing file under it.
    static bool FileExists(const char* folder, const char* name, char* path, uint32_t path_size)
    {
        MakePath(folder, name, path, path_size);
        return qvSys::Exists(path);
    }

    // Names that do not exist are passed over without a message, so callers can hand in a full
    // list whatever the folder holds. The severity affects the log level alone.
    static void RemoveFiles(const char* folder, const char* const* names, uint32_t count, qvLog::Severity severity)
    {
        char path[MAX_PATH_LENGTH];
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!FileExists(folder, names[i], path, sizeof(path)))
                continue;
            if (severity == qvLog::LOG_SEVERITY_INFO)
                qvLogInfo("Cleaning up %s", path);
            else
                qvLogDebug("Cleaning up %s", path);
            qvSys::Unlink(path);
        }
    }

    // Deletes the data file as well, so the resources stored through the index are gone
    // afterwards. "bundle.ver" goes with it: it vouches for a stored manifest that is being
    // removed too, and CheckBundleVersion writes a new one when it next finds none.
    static void RemoveIndexFiles(const char* folder)
    {
        static const char* const names[] = {
            LIVEUPDATE_MANIFEST_FILENAME, LIVEUPDATE_MANIFEST_TMP_FILENAME, LIVEUPDATE_INDEX_FILENAME,
            LIVEUPDATE_INDEX_TMP_FILENAME, LIVEUPDATE_DATA_FILENAME, LIVEUPDATE_DATA_TMP_FILENAME,
            LIVEUPDATE_BUNDLE_VER_FILENAME, LIVEUPDATE_INDEX_PART_FILENAME, LIVEUPDATE_BUNDLE_VER_PART_FILENAME,
        };
        RemoveFiles(folder, names, sizeof(names) / sizeof(names[0]), qvLog::LOG_SEVERITY_INFO);
    }

    // The referenced zip file itself is never deleted: it is the game's.
    static void RemoveZipReferenceFiles(const char* folder)
    {
        static const char* const names[] = {LIVEUPDATE_ARCHIVE_FILENAME, LIVEUPDATE_ARCHIVE_TMP_FILENAME,
                                            LIVEUPDATE_ARCHIVE_PART_FILENAME};
        RemoveFiles(folder, names, sizeof(names) / sizeof(names[0]), qvLog::LOG_SEVERITY_DEBUG);
    }

    // What a store that was killed, or that failed without undoing its writes, left behind: files
    // that are written and moved into place within one store, and are never taken at start-up.
    static void RemoveLeftovers(const char* folder)
    {
        // The temporary index and zip reference are not in this list, because LoaderOpenManifest
        // looks for them as candidates right after this runs.
        static const char* const names[] = {LIVEUPDATE_MANIFEST_TMP_FILENAME, LIVEUPDATE_INDEX_PART_FILENAME,
                                            LIVEUPDATE_ARCHIVE_PART_FILENAME, LIVEUPDATE_BUNDLE_VER_PART_FILENAME};
        RemoveFiles(folder, names, sizeof(names) / sizeof(names[0]), qvLog::LOG_SEVERITY_INFO);
    }

    // Reads a whole entry by name. The buffer comes from AlignedMalloc, so the caller has to
    // release it with AlignedFree and not free. On failure both outputs stay zero. The entry is
    // closed on the paths that opened it, and the zip stays open for the caller.
    bool ReadZipEntry(qvZip::HZip zip, const char* name, void** out_buffer, uint32_t* out_size)
    {
        *out_buffer = 0;
        *out_size = 0;
        if (qvZip::OpenEntry(zip, name) != qvZip::RESULT_OK)
        {
            qvLogError("Could not find entry name '%s'", name);
            return false;
        }
        uint32_t size = 0;
        if (qvZip::GetEntrySize(zip, &size) != qvZip::RESULT_OK)
        {
            qvLogError("Could not get entry size for '%s'", name);
            qvZip::CloseEntry(zip);
            return false;
        }
        void* buffer = 0;
        qvMemory::AlignedMalloc(&buffer, 16, size ? size : 1);
        if (qvZip::GetEntryData(zip, buffer, size) != qvZip::RESULT_OK)
        {
            qvLogError("Could not read entry '%s'", name);
            qvMemory::AlignedFree(buffer);
            qvZip::CloseEntry(zip);
            return false;
        }
        qvZip::CloseEntry(zip);
        *out_buffer = buffer;
        *out_size = size;
        return true;
    }

    // Start-up: the manifest ------------------------------------------------------------------

    // "bundle.ver" holds the signature of the game manifest the stored data was made for. A game
    // update changes it, and a stored manifest made for the old game must not be used.
    static qvResource::Result CheckBundleVersion(const char* folder, const qvResource::HManifest current,
                                                 char* path, uint32_t path_size)
    {
        // Must not be null: LoaderOpenManifest turns back early when the game manifest has no file
        // message.
        const qvResourceQDF::ManifestFile* file = current->m_ManifestFile;
        const uint8_t* signature = file->m_Signature.m_Data;
        uint32_t signature_size = file->m_Signature.m_Count;
        // A missing file counts as a match: the present signature is recorded and the stored
        // manifest accepted. From the next start-up on there is something to compare with.
        if (!FileExists(folder, LIVEUPDATE_BUNDLE_VER_FILENAME, path, path_size))
        {
            // Moved into place whole: a torn one would read as a game update at the next start-up
            // and remove the stored manifest.
            char part[MAX_PATH_LENGTH];
            MakePath(folder, LIVEUPDATE_BUNDLE_VER_PART_FILENAME, part, sizeof(part));
            if (qvSys::ReplaceFile(path, part, signature, signature_size, 0) != qvSys::RESULT_OK)
                qvLogWarning("Failed to write bundle version to file, wrote %u bytes out of %u bytes. (%s: %s)", 0u,
                             signature_size, path, strerror(errno));
            return qvResource::RESULT_OK;
        }

        FILE* in = fopen(path, "rb");
        if (in == 0)
            return qvResource::RESULT_VERSION_MISMATCH;
        // One byte more than the signature: a longer file is different content too.
        uint8_t* stored = (uint8_t*)malloc(signature_size + 1);
        // With a 256-byte signature up to 257 bytes are read: a 300-byte file gives 257 and a
        // 100-byte file 100, and neither equals 256.
        uint32_t read = (uint32_t)fread(stored, 1, signature_size + 1, in);
        fclose(in);
        bool same = read == signature_size && memcmp(stored, signature, signature_size) == 0;
        free(stored);
        return same ? qvResource::RESULT_OK : qvResource::RESULT_VERSION_MISMATCH;
    }

    // A manifest read at start-up is used only once it verifies; RESULT_VERSION_MISMATCH (-1)
    // makes the archive loaders skip this one.
    static qvResourceArchive::Result AcceptVerifiedManifest(qvResource::HManifest manifest, qvResource::HManifest* out)
    {
        // Takes over the manifest: it ends up either in *out or deleted, and on failure *out is
        // left as it was.
        Result result = VerifyManifest(manifest);
        if (result != RESULT_OK)
        {
            qvLogError("Manifest verification failed. Manifest was not loaded. Result: %d", (int)result);
            qvResource::DeleteManifest(manifest);
            return qvResourceArchive::RESULT_VERSION_MISMATCH;
        }
        *out = manifest;
        return qvResourceArchive::RESULT_OK;
    }

    // Has three kinds of outcome. OK with *out set means the stored manifest verified; OK with
    // *out untouched means that the index, if there is one, serves under the game's manifest;
    // anything else makes LoaderOpenManifest delete the index files.
    static qvResourceArchive::Result OpenStoredManifest(const char* folder, const qvResource::HManifest current,
                                                        qvResource::HManifest* out)
    {
        char path[MAX_PATH_LENGTH];
        char index_path[MAX_PATH_LENGTH];
        if (!FileExists(folder, LIVEUPDATE_MANIFEST_FILENAME, path, sizeof(path)))
        {
            // An index stored without a manifest of its own serves under the game's manifest.
            return FileExists(folder, LIVEUPDATE_INDEX_FILENAME, index_path, sizeof(index_path))
                       ? qvResourceArchive::RESULT_OK
                       : qvResourceArchive::RESULT_NOT_FOUND;
        }

        char bundle_ver_path[MAX_PATH_LENGTH];
        qvResource::Result version = CheckBundleVersion(folder, current, bundle_ver_path, sizeof(bundle_ver_path));
        if (version != qvResource::RESULT_OK)
        {
            // After a game update only the version file and the stored manifest go. The index and
            // data file stay, as their entries are found by digest and can serve the new game
            // manifest too; the OK below with no manifest says so.
            qvLogError("Found old '%s' (%d), removing old liveupdate data", bundle_ver_path, (int)version);
            qvSys::Unlink(bundle_ver_path);
            qvSys::Unlink(path);
            return qvResourceArchive::RESULT_OK;
        }

        qvLogWarning("Loading LiveUpdate manifest: %s", path);
        qvResource::HManifest manifest = 0;
        if (qvResourceArchive::OpenManifestFile(path, &manifest) != qvResourceArchive::RESULT_OK)
            return qvResourceArchive::RESULT_VERSION_MISMATCH;
        return AcceptVerifiedManifest(manifest, out);
    }

    // The zip path from a reference file (at most REFERENCE_SIZE - 1 characters).
    static bool ReadZipReference(const char* folder, const char* name, char* zip_path)
    {
        char path[MAX_PATH_LENGTH];
        MakePath(folder, name, path, sizeof(path));
        FILE* file = fopen(path, "rb");
        if (file == 0)
            return false;
        // The bytes are the path as they stand. Nothing is trimmed, so a line break at the end of
        // the file would become part of the name.
        size_t read = fread(zip_path, 1, REFERENCE_SIZE - 1, file);
        fclose(file);
        // read is at most 1023, so the terminator falls within the caller's 1024 bytes. An empty
        // file gives an empty path and still true.
        zip_path[read] = 0;
        return true;
    }

    // The verified manifest of the zip archive a reference file names.
    static qvResourceArchive::Result OpenReferencedManifest(const char* folder, const char* reference,
                                                            qvResource::HManifest* out)
    {
        char zip_path[REFERENCE_SIZE];
        if (!ReadZipReference(folder, reference, zip_path))
            return qvResourceArchive::RESULT_NOT_FOUND;
        if (!qvSys::Exists(zip_path))
        {
            qvLogError("Could not find live update archive '%s'", zip_path);
            return qvResourceArchive::RESULT_NOT_FOUND;
        }
        qvLogInfo("Found zip archive reference to %s", zip_path);
        qvZip::HZip zip = 0;
        if (qvZip::Open(zip_path, &zip) != qvZip::RESULT_OK)
        {
            qvLogError("Could not open zip file '%s'", zip_path);
            return qvResourceArchive::RESULT_NOT_FOUND;
        }
        void* buffer = 0;
        uint32_t size = 0;
        bool read = ReadZipEntry(zip, LIVEUPDATE_ZIP_MANIFEST_ENTRY, &buffer, &size);
        qvZip::Close(zip);
        if (!read)
        {
            qvLogError("Could not read entry name '%s' from archive", LIVEUPDATE_ZIP_MANIFEST_ENTRY);
            return qvResourceArchive::RESULT_NOT_FOUND;
        }

        qvResource::HManifest manifest = 0;
        qvResourceArchive::Result result = qvResourceArchive::OpenManifestBuffer(buffer, size, &manifest);
        qvMemory::AlignedFree(buffer);
        if (result != qvResourceArchive::RESULT_OK)
        {
            qvLogError("Could not load manifest: %d", (int)result);
            return result;
        }
        return AcceptVerifiedManifest(manifest, out);
    }

    // Tries the pending reference first and the one in use after it. *out is written only with a
    // verified manifest, and when the pending reference won, the one in use has already been
    // replaced by it, so LoadZip can read the path from "liveupdate.ref" in either case.
    static qvResourceArchive::Result OpenZipManifest(const char* folder, qvResource::HManifest* out)
    {
        char path[MAX_PATH_LENGTH];
        char tmp_path[MAX_PATH_LENGTH];
        MakePath(folder, LIVEUPDATE_ARCHIVE_FILENAME, path, sizeof(path));
        if (FileExists(folder, LIVEUPDATE_ARCHIVE_TMP_FILENAME, tmp_path, sizeof(tmp_path)))
        {
            // The newer reference replaces the one in use only when the archive it names opens and
            // verifies; otherwise it goes, and the one in use stays.
            qvResource::HManifest manifest = 0;
            if (OpenReferencedManifest(folder, LIVEUPDATE_ARCHIVE_TMP_FILENAME, &manifest) != qvResourceArchive::RESULT_OK)
            {
                if (qvSys::Exists(path))
                    qvLogError("Removing '%s': it names no usable zip archive; '%s' stays in use", tmp_path, path);
                else
                    qvLogError("Removing '%s': it names no usable zip archive", tmp_path);
                qvSys::Unlink(tmp_path);
            }
            else
            {
                qvSys::Result rename = qvSys::RenameFile(path, tmp_path);
                if (rename == qvSys::RESULT_OK)
                {
                    qvLogInfo("Archive renamed from '%s' to '%s'", tmp_path, path);
                    qvSys::Unlink(tmp_path);
                    *out = manifest;
                    return qvResourceArchive::RESULT_OK;
                }
                // The archive is read through "liveupdate.ref": its manifest must be that one's.
                qvLogError("Failed to rename '%s' to '%s' (%i).", tmp_path, path, (int)rename);
                qvResource::DeleteManifest(manifest);
            }
        }
        return OpenReferencedManifest(folder, LIVEUPDATE_ARCHIVE_FILENAME, out);
    }

    // Chooses what to mount and opens its manifest; LoaderLoad then mounts it. previous is the
    // game manifest, whose signature the stored manifest is tied to. OK with a null *out is a
    // normal result: the index then serves under the manifest already there. When a kind is
    // accepted, the files of the other kind are deleted.
    static qvResourceArchive::Result LoaderOpenManifest(const char* archive_name, const char* app_path,
                                                        const char* app_support_path,
                                                        const qvResource::HManifest previous,
                                                        qvResource::HManifest* out)
    {
        (void)archive_name;
        *out = 0;
        qvStrlCpy(g_LiveUpdate.m_BundlePath, app_path, sizeof(g_LiveUpdate.m_BundlePath));
        // Cleared ahead of the early returns: a kind left from an earlier factory would send
        // LoaderLoad after files that this run has not examined.
        g_LiveUpdate.m_ArchiveType = ARCHIVE_TYPE_NONE;
        // Stored data belongs to a game manifest; without one there is nothing to mount it for.
        if (previous == 0 || previous->m_ManifestFile == 0)
            return qvResourceArchive::RESULT_NOT_FOUND;
        RemoveLeftovers(app_support_path);

        struct Candidate
        {
            const char* m_Name;
            ArchiveType m_Type;
        };
        // Pending files come before the ones in use, so a store made since the last start-up
        // decides, even when it changed the kind. With "liveupdate.ref" in use and
        // "liveupdate.arci.tmp" beside it, the second row matches first and the type is
        // ARCHIVE_TYPE_INDEX. If both pending files exist, the zip wins.
        static const Candidate candidates[] = {
            {LIVEUPDATE_ARCHIVE_TMP_FILENAME, ARCHIVE_TYPE_ZIP},
            {LIVEUPDATE_INDEX_TMP_FILENAME, ARCHIVE_TYPE_INDEX},
            {LIVEUPDATE_ARCHIVE_FILENAME, ARCHIVE_TYPE_ZIP},
            {LIVEUPDATE_INDEX_FILENAME, ARCHIVE_TYPE_INDEX},
        };
        ArchiveType type = ARCHIVE_TYPE_NONE;
        char path[MAX_PATH_LENGTH];
        for (uint32_t i = 0; i < sizeof(candidates) / sizeof(candidates[0]); ++i)
        {
            if (FileExists(app_support_path, candidates[i].m_Name, path, sizeof(path)))
            {
                qvLogInfo("Found %s", path);
                type = candidates[i].m_Type;
                break;
            }
        }
        if (type == ARCHIVE_TYPE_NONE)
            return qvResourceArchive::RESULT_NOT_FOUND;

        qvResource::HManifest manifest = 0;
        if (type == ARCHIVE_TYPE_ZIP)
        {
            if (OpenZipManifest(app_support_path, &manifest) == qvResourceArchive::RESULT_OK)
            {
                RemoveIndexFiles(app_support_path);
            }
            else
            {
                // No usable zip is left: fall back to an index. The check below is a separate if,
                // not an else, so that this case runs through it; with neither a stored manifest
                // nor an index in the folder it ends as RESULT_NOT_FOUND.
                RemoveZipReferenceFiles(app_support_path);
                type = ARCHIVE_TYPE_INDEX;
            }
        }
        if (type == ARCHIVE_TYPE_INDEX)
        {
            qvResourceArchive::Result result = OpenStoredManifest(app_support_path, previous, &manifest);
            if (result != qvResourceArchive::RESULT_OK)
            {
                RemoveIndexFiles(app_support_path);
                return result;
            }
            RemoveZipReferenceFiles(app_support_path);
        }
        // The record must be empty here: the assignment below would drop an earlier manifest
        // without freeing it.
        QV_ASSERT(g_LiveUpdate.m_LUManifest == 0);
        g_LiveUpdate.m_ArchiveType = type;
        // May be null, when the index has no manifest of its own; GetCurrentManifest then builds a
        // copy on first use.
        g_LiveUpdate.m_LUManifest = manifest;
        *out = manifest;
        return qvResourceArchive::RESULT_OK;
    }

    // Start-up: the archive -------------------------------------------------------------------

    // A container that reads nothing through the index functions: an empty header block of its
    // own, so code that looks at any container's index finds no entries.
    static qvResourceArchive::ArchiveIndexContainer* NewZipContainer(const char* zip_path, qvZip::HZip zip)
    {
        qvResourceArchive::ArchiveIndexContainer* archive =
            (qvResourceArchive::ArchiveIndexContainer*)calloc(1, sizeof(qvResourceArchive::ArchiveIndexContainer));
        qvResourceArchive::ArchiveIndex* header =
            (qvResourceArchive::ArchiveIndex*)calloc(1, qvResourceArchive::HEADER_SIZE);
        // The counts stay 0 from calloc and both tables start where the block ends, so a search
        // through this index has nothing to visit.
        qvByteOrder::StoreU32BE(&header->m_Version, qvResourceArchive::VERSION);
        qvByteOrder::StoreU32BE(&header->m_EntryDataOffset, qvResourceArchive::HEADER_SIZE);
        qvByteOrder::StoreU32BE(&header->m_HashOffset, qvResourceArchive::HEADER_SIZE);
        archive->m_ArchiveIndex = header;
        archive->m_ArchiveIndexSize = qvResourceArchive::HEADER_SIZE;
        archive->m_IsMemIndex = 1;
        qvResourceArchive::ArchiveFileIndex* file_index =
            (qvResourceArchive::ArchiveFileIndex*)calloc(1, sizeof(qvResourceArchive::ArchiveFileIndex));
        qvStrlCpy(file_index->m_Path, zip_path, sizeof(file_index->m_Path));
        archive->m_ArchiveFileIndex = file_index;
        // The container owns the open zip from here on, and ZipUnload closes it. A non-null value
        // is also the mark by which IsZipArchive knows the kind, so an index container has to
        // leave the field null.
        archive->m_UserData = zip;
        return archive;
    }

    // Takes a pending index if it is whole, then mounts the index in use. OK with *out untouched
    // means there is nothing to mount yet, and LoaderLoad then leaves the files alone; a result
    // other than OK makes it delete them.
    static qvResourceArchive::Result LoadIndex(const char* folder, qvResourceArchive::HArchiveIndexContainer* out)
    {
        char index_path[MAX_PATH_LENGTH];
        char tmp_path[MAX_PATH_LENGTH];
        char data_path[MAX_PATH_LENGTH];
        MakePath(folder, LIVEUPDATE_INDEX_FILENAME, index_path, sizeof(index_path));
        MakePath(folder, LIVEUPDATE_DATA_FILENAME, data_path, sizeof(data_path));
        if (FileExists(folder, LIVEUPDATE_INDEX_TMP_FILENAME, tmp_path, sizeof(tmp_path)))
        {
            // Taken only when it is a whole index of the data file: a torn one in place of the
            // index would fail to mount and take every stored resource with it.
            qvResourceArchive::HArchiveIndexContainer check = 0;
            // A trial load under the temporary name: it shows that index and data file fit
            // together before the index in use is replaced.
            if (qvResourceArchive::LoadArchiveFromFile(tmp_path, data_path, &check) != qvResourceArchive::RESULT_OK)
            {
                if (qvSys::Exists(index_path))
                    qvLogError("Removing '%s': it is no whole index of '%s'; '%s' stays in use", tmp_path, data_path,
                               index_path);
                else
                    qvLogError("Removing '%s': it is no whole index of '%s'", tmp_path, data_path);
                qvSys::Unlink(tmp_path);
            }
            else
            {
                qvResourceArchive::DeleteContainer(check);
                qvSys::Result rename = qvSys::RenameFile(index_path, tmp_path);
                if (rename != qvSys::RESULT_OK)
                {
                    qvLogError("Failed to rename '%s' to '%s' (%i).", tmp_path, index_path, (int)rename);
                    return qvResourceArchive::RESULT_IO_ERROR;
                }
                qvLogInfo("Renamed '%s' to '%s'", tmp_path, index_path);
                qvSys::Unlink(tmp_path);
            }
        }
        uint32_t index_size = 0;
        // A stored manifest may come without an index. That is no failure, so it must not end in a
        // result that has the files removed.
        if (!qvSys::Exists(index_path))
            return qvResourceArchive::RESULT_OK;
        // The empty file a first store makes before its index exists: nothing is stored in it yet,
        // and a stored manifest beside it is no reason to remove anything.
        if (qvSys::GetFileSize(index_path, &index_size) == qvSys::RESULT_OK && index_size == 0)
            return qvResourceArchive::RESULT_OK;
        void* mount_info = 0;
        // An index that does not fit its data is stored data gone bad, not a broken game: it is
        // skipped (and removed) so that the game archive keeps serving.
        if (qvResourceArchive::MountArchive(index_path, data_path, out, &mount_info) != qvResourceArchive::RESULT_OK)
            return qvResourceArchive::RESULT_NOT_FOUND;
        return qvResourceArchive::RESULT_OK;
    }

    static qvResourceArchive::Result LoadZip(const qvResource::HManifest manifest, const char* folder,
                                             qvResourceArchive::HArchiveIndexContainer previous,
                                             qvResourceArchive::HArchiveIndexContainer* out)
    {
        // Resources flagged BUNDLED are expected in the archives already mounted, not in the zip,
        // so the search goes through previous. Done before the zip is opened, so a refusal has
        // nothing to close.
        if (qvResource::VerifyResourcesInArchive(previous, manifest) != qvResource::RESULT_OK)
        {
            qvLogError("Manifest references non existing resources.");
            return qvResourceArchive::RESULT_VERSION_MISMATCH;
        }
        char zip_path[REFERENCE_SIZE];
        zip_path[0] = 0;
        qvZip::HZip zip = 0;
        // OpenZipManifest has already moved a pending reference to this name, so this is the
        // archive whose manifest was verified.
        if (!ReadZipReference(folder, LIVEUPDATE_ARCHIVE_FILENAME, zip_path) ||
            qvZip::Open(zip_path, &zip) != qvZip::RESULT_OK)
        {
            qvLogError("Could not open zip file '%s'", zip_path);
            return qvResourceArchive::RESULT_IO_ERROR;
        }
        *out = NewZipContainer(zip_path, zip);
        return qvResourceArchive::RESULT_OK;
    }

    // Mounts what LoaderOpenManifest chose. There are three ways out: an archive with OK; OK
    // without an archive, when the index is missing or empty, which keeps type and files; and a
    // failure, which deletes the files of the chosen kind and resets the type, so the next
    // start-up does not meet them again.
    static qvResourceArchive::Result LoaderLoad(const qvResource::HManifest manifest, const char* archive_name,
                                                const char* app_path, const char* app_support_path,
                                                qvResourceArchive::HArchiveIndexContainer previous,
                                                qvResourceArchive::HArchiveIndexContainer* out)
    {
        (void)archive_name;
        (void)app_path;
        *out = 0;
        qvResourceArchive::Result result = qvResourceArchive::RESULT_NOT_FOUND;
        if (g_LiveUpdate.m_ArchiveType == ARCHIVE_TYPE_INDEX)
            result = LoadIndex(app_support_path, out);
        else if (g_LiveUpdate.m_ArchiveType == ARCHIVE_TYPE_ZIP)
            result = LoadZip(manifest, app_support_path, previous, out);
        if (result == qvResourceArchive::RESULT_OK && *out)
            return result;

        // The archives' loader frees a manifest that comes without an archive.
        if (g_LiveUpdate.m_LUManifest == manifest)
            g_LiveUpdate.m_LUManifest = 0;
        if (result != qvResourceArchive::RESULT_OK)
        {
            if (g_LiveUpdate.m_ArchiveType == ARCHIVE_TYPE_INDEX)
                RemoveIndexFiles(app_support_path);
            else if (g_LiveUpdate.m_ArchiveType == ARCHIVE_TYPE_ZIP)
                RemoveZipReferenceFiles(app_support_path);
            // Reset after the branches above, which still need the old value to know what to
            // delete.
            g_LiveUpdate.m_ArchiveType = ARCHIVE_TYPE_NONE;
        }
        return result;
    }

    // Finding and reading ---------------------------------------------------------------------

    bool IsZipArchive(qvResourceArchive::HArchiveIndexContainer archive)
    {
        return archive->m_UserData != 0;
    }

    // Also ends a zip container, whose header block is flagged as memory too. An index that is not
    // flagged is left for DeleteContainer to deal with.
    static qvResourceArchive::Result IndexUnload(qvResourceArchive::HArchiveIndexContainer archive)
    {
        // Our index blocks (a grown index, a new one) are ours to free; DeleteContainer never
        // frees a memory index.
        if (archive->m_IsMemIndex)
        {
            free(archive->m_ArchiveIndex);
            archive->m_ArchiveIndex = 0;
        }
        qvResourceArchive::DeleteContainer(archive);
        return qvResourceArchive::RESULT_OK;
    }

    // Only liveupdate entries count: an index made by copying never serves game entries.
    static qvResourceArchive::Result IndexFindEntry(qvResourceArchive::HArchiveIndexContainer archive,
                                                    const uint8_t* hash, uint32_t hash_len,
                                                    qvResourceArchive::EntryData* entry)
    {
        qvResourceArchive::EntryData found;
        qvResourceArchive::Result result = qvResourceArchive::FindEntryInArchive(archive, hash, hash_len, &found);
        if (result != qvResourceArchive::RESULT_OK)
            return result;
        if ((found.m_Flags & qvResourceArchive::ENTRY_FLAG_LIVEUPDATE_DATA) == 0)
            return qvResourceArchive::RESULT_NOT_FOUND;
        if (entry)
            *entry = found;
        return qvResourceArchive::RESULT_OK;
    }

    // The zip entry named by the digest, read whole; its length is at least the header's.
    static bool ReadZipResource(qvResourceArchive::HArchiveIndexContainer archive, const uint8_t* hash,
                                uint32_t hash_len, char* name, uint8_t** out_data, uint32_t* out_size)
    {
        // name must hold MAX_HASH_SIZE * 2 + 1 characters. It is filled before anything can fail,
        // so callers can print it in their messages.
        qvResource::BytesToHexString(hash, hash_len, name, qvResourceArchive::MAX_HASH_SIZE * 2 + 1);
        qvZip::HZip zip = (qvZip::HZip)archive->m_UserData;
        // No message here: that a digest is not in this archive is an ordinary answer while a
        // chain is searched.
        if (qvZip::OpenEntry(zip, name) != qvZip::RESULT_OK)
            return false;
        uint32_t size = 0;
        if (qvZip::GetEntrySize(zip, &size) != qvZip::RESULT_OK)
        {
            qvZip::CloseEntry(zip);
            return false;
        }
        // A shorter entry has no payload, and its size less the header would wrap around.
        if (size < HEADER_SIZE)
        {
            // For 10 bytes, 10 - 16 in 32 bits would be 4294967290. An entry of exactly 16 bytes
            // passes and has an empty payload.
            qvLogError("Zip entry '%s' of %s holds %u bytes, less than its %u-byte header", name,
                       archive->m_ArchiveFileIndex->m_Path, size, HEADER_SIZE);
            qvZip::CloseEntry(zip);
            return false;
        }
        uint8_t* data = (uint8_t*)malloc(size);
        bool read = qvZip::GetEntryData(zip, data, size) == qvZip::RESULT_OK;
        qvZip::CloseEntry(zip);
        if (!read)
        {
            qvLogError("Could not read entry '%s'", name);
            free(data);
            return false;
        }
        *out_data = data;
        *out_size = size;
        return true;
    }

    // With a null entry the presence of the name is enough and no data is read. Otherwise the
    // whole zip entry is read for its header and length, from which the sizes come, and dropped
    // again; ZipRead reads it a second time. entry counts only when the result is OK, as the size
    // check can refuse it after both sizes are written.
    static qvResourceArchive::Result ZipFindEntry(qvResourceArchive::HArchiveIndexContainer archive, const uint8_t* hash,
                                                  uint32_t hash_len, qvResourceArchive::EntryData* entry)
    {
        char name[qvResourceArchive::MAX_HASH_SIZE * 2 + 1];
        if (entry == 0)
        {
            qvResource::BytesToHexString(hash, hash_len, name, sizeof(name));
            qvZip::HZip zip = (qvZip::HZip)archive->m_UserData;
            if (qvZip::OpenEntry(zip, name) != qvZip::RESULT_OK)
                return qvResourceArchive::RESULT_NOT_FOUND;
            qvZip::CloseEntry(zip);
            return qvResourceArchive::RESULT_OK;
        }
        uint8_t* data = 0;
        uint32_t size = 0;
        if (!ReadZipResource(archive, hash, hash_len, name, &data, &size))
            return qvResourceArchive::RESULT_NOT_FOUND;
        uint8_t flags = data[offsetof(qvResourceArchive::LiveUpdateResourceHeader, m_Flags)];
        // A 516-byte zip entry leaves 500 bytes of payload. Flagged as compressed with m_Size
        // 2000, it yields a resource size of 2000 and a compressed size of 500; unflagged, it
        // yields 500 and UNCOMPRESSED, and m_Size is not looked at.
        uint32_t stored = size - HEADER_SIZE;
        if (flags & HEADER_FLAG_COMPRESSED)
        {
            entry->m_ResourceSize = qvByteOrder::LoadU32BE(data + offsetof(qvResourceArchive::LiveUpdateResourceHeader, m_Size));
            entry->m_ResourceCompressedSize = stored;
            // The header lies outside the digest the archive was verified by.
            if (!qvResourceArchive::IsCompressedSizePlausible(entry->m_ResourceSize, stored))
            {
                qvLogError("Zip entry '%s' of %s claims %u bytes from a %u-byte compressed payload", name,
                           archive->m_ArchiveFileIndex->m_Path, entry->m_ResourceSize, stored);
                free(data);
                return qvResourceArchive::RESULT_NOT_FOUND;
            }
        }
        else
        {
            entry->m_ResourceSize = stored;
            entry->m_ResourceCompressedSize = qvResourceArchive::UNCOMPRESSED;
        }
        entry->m_ResourceDataOffset = 0;
        // The header's flag bits are passed on as they are, and the liveupdate flag is added so
        // that the entry looks like those IndexFindEntry lets through.
        entry->m_Flags = flags | qvResourceArchive::ENTRY_FLAG_LIVEUPDATE_DATA;
        free(data);
        return qvResourceArchive::RESULT_OK;
    }

    // buffer must hold entry->m_ResourceSize bytes, as found by ZipFindEntry for the same digest.
    // The flags are taken from the bytes read here and not from entry, so the steps match the
    // payload at hand. The first step that fails sets the result and the later ones are skipped.
    static qvResourceArchive::Result ZipRead(qvResourceArchive::HArchiveIndexContainer archive, const uint8_t* hash,
                                             uint32_t hash_len, const qvResourceArchive::EntryData* entry, void* buffer)
    {
        char name[qvResourceArchive::MAX_HASH_SIZE * 2 + 1];
        uint8_t* data = 0;
        uint32_t size = 0;
        if (!ReadZipResource(archive, hash, hash_len, name, &data, &size))
            return qvResourceArchive::RESULT_IO_ERROR;
        uint8_t flags = data[offsetof(qvResourceArchive::LiveUpdateResourceHeader, m_Flags)];
        uint8_t* payload = data + HEADER_SIZE;
        uint32_t payload_size = size - HEADER_SIZE;
        qvResourceArchive::Result result = qvResourceArchive::RESULT_OK;
        if (flags & HEADER_FLAG_ENCRYPTED)
        {
            uint32_t key_length = 0;
            const uint8_t* key = qvResourceArchive::GetCipherKey(&key_length);
            // Deciphers in place, which is fine because data is this call's own copy. It has to
            // come before decompression: the compressed stream is what was enciphered.
            if (qvCrypt::Decrypt(qvCrypt::ALGORITHM_XTEA, payload, payload_size, key, key_length) != 0)
            {
                qvLogError("Failed to decrypt resource: '%s", name);
                result = qvResourceArchive::RESULT_DECRYPT_FAILED;
            }
        }
        if (result == qvResourceArchive::RESULT_OK && (flags & HEADER_FLAG_COMPRESSED))
        {
            if (qvLZ4::DecompressBufferFast(payload, (int32_t)payload_size, buffer, entry->m_ResourceSize) !=
                qvLZ4::RESULT_OK)
            {
                qvLogError("Failed to decompress resource: '%s", name);
                result = qvResourceArchive::RESULT_DECOMPRESS_FAILED;
            }
        }
        else if (result == qvResourceArchive::RESULT_OK)
        {
            // The entry was looked up from the same bytes; never copy more than either holds.
            memcpy(buffer, payload, payload_size < entry->m_ResourceSize ? payload_size : entry->m_ResourceSize);
        }
        free(data);
        return result;
    }

    static qvResourceArchive::Result ZipUnload(qvResourceArchive::HArchiveIndexContainer archive)
    {
        // The zip has to be closed first, because IndexUnload frees the container that holds the
        // handle. With m_UserData cleared the rest is an ordinary container with a header block in
        // memory.
        qvZip::Close((qvZip::HZip)archive->m_UserData);
        archive->m_UserData = 0;
        return IndexUnload(archive);
    }

    // The loader's slots serve both kinds of container; each container says which it is.
    static qvResourceArchive::Result LoaderUnload(qvResourceArchive::HArchiveIndexContainer archive)
    {
        return IsZipArchive(archive) ? ZipUnload(archive) : IndexUnload(archive);
    }

    static qvResourceArchive::Result LoaderFindEntry(qvResourceArchive::HArchiveIndexContainer archive,
                                                     const uint8_t* hash, uint32_t hash_len,
                                                     qvResourceArchive::EntryData* entry)
    {
        return IsZipArchive(archive) ? ZipFindEntry(archive, hash, hash_len, entry)
                                     : IndexFindEntry(archive, hash, hash_len, entry);
    }

    static qvResourceArchive::Result LoaderRead(qvResourceArchive::HArchiveIndexContainer archive, const uint8_t* hash,
                                                uint32_t hash_len, const qvResourceArchive::EntryData* entry,
                                                void* buffer)
    {
        return IsZipArchive(archive) ? ZipRead(archive, hash, hash_len, entry, buffer)
                                     : qvResourceArchive::ReadEntryFromArchive(archive, hash, hash_len, entry, buffer);
    }

    // For index containers built at run time, such as the one in GetCurrentManifest. They hold no
    // zip, so the slots skip the branch on the kind. m_FindEntry also tells such a container from
    // one mounted at start-up, so the two loaders must keep different functions there.
    qvResourceArchive::ArchiveLoader GetIndexArchiveLoader()
    {
        qvResourceArchive::ArchiveLoader loader;
        loader.m_OpenManifest = LoaderOpenManifest;
        loader.m_Load = LoaderLoad;
        loader.m_Unload = IndexUnload;
        loader.m_FindEntry = IndexFindEntry;
        loader.m_Read = qvResourceArchive::ReadEntryFromArchive;
        return loader;
    }

    // True for both sorts of liveupdate index: one built at run time, which has IndexFindEntry in
    // its slot, and one mounted at start-up, which has LoaderFindEntry and no zip. A container
    // with another find function gives false.
    bool IsIndexArchive(qvResourceArchive::HArchiveIndexContainer archive)
    {
        return archive->m_Loader.m_FindEntry == IndexFindEntry ||
               (archive->m_Loader.m_FindEntry == LoaderFindEntry && !IsZipArchive(archive));
    }

    // Matches the start-up loader's slot alone, so an index from GetIndexArchiveLoader is passed
    // over and GetCurrentManifest builds on what earlier runs stored. Gives the first match in the
    // chain, or null for an empty chain.
    qvResourceArchive::HArchiveIndexContainer FindMountedIndex(qvResourceArchive::HArchiveIndexContainer chain)
    {
        for (qvResourceArchive::HArchiveIndexContainer a = chain; a; a = a->m_Next)
        {
            if (a->m_Loader.m_FindEntry == LoaderFindEntry && !IsZipArchive(a))
                return a;
        }
        return 0;
    }

    // Has to run before the archives are mounted, or stored data takes no part in that start-up.
    // It touches no stored files itself; the support folder is looked at when LoaderOpenManifest
    // is called.
    void RegisterArchiveLoaders()
    {
        g_LiveUpdate.m_ArchiveType = ARCHIVE_TYPE_NONE;
        qvResourceArchive::ArchiveLoader loader;
        loader.m_OpenManifest = LoaderOpenManifest;
        loader.m_Load = LoaderLoad;
        loader.m_Unload = LoaderUnload;
        loader.m_FindEntry = LoaderFindEntry;
        loader.m_Read = LoaderRead;
        qvResourceArchive::RegisterArchiveLoader(loader);
    }
}
