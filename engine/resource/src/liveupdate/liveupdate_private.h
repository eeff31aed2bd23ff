#ifndef RESOURCE_LIVEUPDATE_PRIVATE_H
#define RESOURCE_LIVEUPDATE_PRIVATE_H

#include <stdint.h>

#include <qvlib/zip.h>
#include <resource/liveupdate.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include "../resource_archive_private.h"

// The module state and what the loader, the jobs and the verification share.

namespace qvLiveUpdate
{
    struct LiveUpdate
    {
        // Decided at start-up by the archive loader; ARCHIVE_TYPE_NONE after a failing mount.
        ArchiveType           m_ArchiveType;
        // The manifest record resources are stored into: the one mounted at start-up (a stored
        // or zip manifest), or the one GetCurrentManifest made. Once a stored resource has been
        // installed it is also the factory's manifest.
        qvResource::HManifest m_LUManifest;
        qvResource::HFactory  m_ResourceFactory;
        // The game's bundle folder, where the manifests' public key lies.
        char                  m_BundlePath[MAX_PATH_LENGTH];
    };

    extern LiveUpdate g_LiveUpdate;

    extern const char LIVEUPDATE_MANIFEST_FILENAME[];
    extern const char LIVEUPDATE_MANIFEST_TMP_FILENAME[];
    extern const char LIVEUPDATE_INDEX_FILENAME[];
    extern const char LIVEUPDATE_INDEX_TMP_FILENAME[];
    extern const char LIVEUPDATE_DATA_FILENAME[];
    extern const char LIVEUPDATE_DATA_TMP_FILENAME[];
    extern const char LIVEUPDATE_BUNDLE_VER_FILENAME[];
    extern const char LIVEUPDATE_ARCHIVE_FILENAME[];
    extern const char LIVEUPDATE_ARCHIVE_TMP_FILENAME[];
    // The manifest entry of a liveupdate zip archive.
    extern const char LIVEUPDATE_ZIP_MANIFEST_ENTRY[];
    // Where the index, the zip reference and the bundle version are written before they are
    // moved into place; one left at start-up is what a kill or a full disk left behind.
    extern const char LIVEUPDATE_INDEX_PART_FILENAME[];
    extern const char LIVEUPDATE_ARCHIVE_PART_FILENAME[];
    extern const char LIVEUPDATE_BUNDLE_VER_PART_FILENAME[];

    // "<folder>/<name>".
    void MakePath(const char* folder, const char* name, char* out, uint32_t out_size);

    // Reads a zip entry whole into a 16-byte-aligned block (free it with qvMemory::AlignedFree);
    // false (logged) when it is missing or damaged.
    bool ReadZipEntry(qvZip::HZip zip, const char* name, void** out_buffer, uint32_t* out_size);

    // The loader's index functions, which GetCurrentManifest gives the archives it makes.
    qvResourceArchive::ArchiveLoader GetIndexArchiveLoader();
    // The liveupdate index mounted at start-up in a chain, or null.
    qvResourceArchive::HArchiveIndexContainer FindMountedIndex(qvResourceArchive::HArchiveIndexContainer chain);
    // A container made by the zip loader.
    bool IsZipArchive(qvResourceArchive::HArchiveIndexContainer archive);
    // A liveupdate index: mounted at start-up, or made by GetCurrentManifest.
    bool IsIndexArchive(qvResourceArchive::HArchiveIndexContainer archive);

    // What a digest is for: each use accepts its own algorithms.
    enum DigestUse
    {
        // MD5 or SHA-1, over a resource's payload.
        DIGEST_RESOURCE,
        // SHA-1, SHA-256 or SHA-512, over a manifest's signed data.
        DIGEST_SIGNATURE,
    };

    // The digest of data by a manifest's hash algorithm into digest (MAX_HASH_SIZE bytes); its
    // length, or 0 (logged) for an algorithm the use does not accept.
    uint32_t ComputeDigest(DigestUse use, qvResourceQDF::HashAlgorithm algorithm, const uint8_t* data, uint32_t length,
                           uint8_t* digest);

    // VerifyResource, handing out the payload's digest (MAX_HASH_SIZE bytes) and its length.
    Result VerifyResourceDigest(qvResource::HManifest manifest, const char* expected_digest,
                                uint32_t expected_digest_length, const uint8_t* payload, uint32_t payload_length,
                                uint8_t* digest, uint32_t* digest_length);

    void StartThread(qvResource::HFactory factory);
    void StopThread();
}

#endif
