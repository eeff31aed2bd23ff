/*
 * Decides whether downloaded content may be used, by hashing bytes and comparing the result with
 * what a name or a manifest claims. VerifyZipArchive drives the whole chain: it reads and parses
 * the manifest entry, then checks the manifest itself, its references into the game's archive, and
 * finally the digests of the zip's entries, stopping at the first step that fails. Resource and
 * signature checks share ComputeDigest, which keeps their accepted algorithms apart. The factory
 * and the bundle path come from g_LiveUpdate, so both must be set before a manifest's references
 * or signature are checked.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <qvlib/crypt.h>
#include <qvlib/memory.h>
#include <qvlib/mutex.h>
#include <qvlib/sys.h>
#include <qvlib/time.h>
#include <qvlib/zip.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "liveupdate_private.h"

// Verification of downloaded data: a resource against the digest it was announced with, a
// manifest against the running engine and the game's signing key, a manifest's claims about the
// game archive, and a whole zip archive. Downloaded manifests are parsed (and so checked) before
// anything here reads them.

namespace qvLiveUpdate
{
    static const uint32_t REFERENCES_LOCK_RETRY = 100 * 1000;

    // Gates the algorithm by use first, then hashes. SHA-1 passes for both uses, while MD5 with
    // DIGEST_SIGNATURE returns 0 and leaves the digest buffer untouched. Callers treat 0 as a
    // refusal and must not read the buffer then.
    uint32_t ComputeDigest(DigestUse use, qvResourceQDF::HashAlgorithm algorithm, const uint8_t* data, uint32_t length,
                           uint8_t* digest)
    {
        bool accepted = use == DIGEST_RESOURCE
                            ? (algorithm == qvResourceQDF::HASH_MD5 || algorithm == qvResourceQDF::HASH_SHA1)
                            : (algorithm == qvResourceQDF::HASH_SHA1 || algorithm == qvResourceQDF::HASH_SHA256 ||
                               algorithm == qvResourceQDF::HASH_SHA512);
        if (!accepted)
        {
            qvLogError("The algorithm specified for manifest verification hashing is not supported (%i)", (int)algorithm);
            return 0;
        }
        switch (algorithm)
        {
            case qvResourceQDF::HASH_MD5: qvCrypt::HashMd5(data, length, digest); break;
            case qvResourceQDF::HASH_SHA1: qvCrypt::HashSha1(data, length, digest); break;
            case qvResourceQDF::HASH_SHA256: qvCrypt::HashSha256(data, length, digest); break;
            // HASH_SHA512 alone gets here, because the gate above has turned away every value
            // without a case. An algorithm newly added to the gate needs its own case, or it would
            // be hashed as SHA-512.
            default: qvCrypt::HashSha512(data, length, digest); break;
        }
        return qvResource::HashLength(algorithm);
    }

    // The length is zeroed before the first check, so a caller that gets an early refusal sees 0
    // and knows the digest was not written. After a mismatch both outputs do hold the payload's
    // real digest. A null payload is refused even when its length is 0.
    Result VerifyResourceDigest(qvResource::HManifest manifest, const char* expected_digest,
                                uint32_t expected_digest_length, const uint8_t* payload, uint32_t payload_length,
                                uint8_t* digest, uint32_t* digest_length)
    {
        *digest_length = 0;
        if (manifest == 0 || manifest->m_ManifestData == 0 || payload == 0 || expected_digest == 0)
            return RESULT_INVALID_RESOURCE;
        *digest_length = ComputeDigest(DIGEST_RESOURCE, manifest->m_ManifestData->m_Header.m_ResourceHashAlgorithm,
                                       payload, payload_length, digest);
        if (*digest_length == 0)
            return RESULT_INVALID_RESOURCE;
        // Compared as text: an upper-case expectation is a different digest. The manifest's
        // HashCompare is not used: its lines speak of a manifest signature, which is not what is
        // refused here.
        char text[qvResourceArchive::MAX_HASH_SIZE * 2 + 1];
        // Two characters per byte plus the terminator: an MD5 digest of 16 bytes gives 32
        // characters, so an expectation of any other length fails before memcmp runs. That length
        // test also keeps memcmp inside the text. The expected digest needs no terminator, since
        // its length is passed along everywhere.
        qvResource::BytesToHexString(digest, *digest_length, text, sizeof(text));
        if (expected_digest_length != *digest_length * 2 || memcmp(text, expected_digest, expected_digest_length) != 0)
        {
            qvLogError("Resource %.*s refused: its payload of %u bytes has the digest %s", (int)expected_digest_length,
                       expected_digest, payload_length, text);
            return RESULT_INVALID_RESOURCE;
        }
        return RESULT_OK;
    }

    Result VerifyResource(qvResource::HManifest manifest, const char* expected_digest, uint32_t expected_digest_length,
                          const uint8_t* payload, uint32_t payload_length)
    {
        uint8_t digest[qvResourceArchive::MAX_HASH_SIZE];
        uint32_t digest_length = 0;
        return VerifyResourceDigest(manifest, expected_digest, expected_digest_length, payload, payload_length, digest,
                                    &digest_length);
    }

    // Runs from the engine version to the signature, and the first failing check decides the
    // result: no matching version gives RESULT_ENGINE_VERSION_MISMATCH, missing signed data
    // RESULT_SIGNATURE_MISMATCH, and an unaccepted hash algorithm RESULT_FORMAT_ERROR.
    Result VerifyManifest(qvResource::HManifest manifest)
    {
        if (manifest == 0 || manifest->m_ManifestData == 0)
            return RESULT_INVALID_ARGUMENT;
        const qvResourceQDF::ManifestData* data = manifest->m_ManifestData;

        const char* version = qvSys::GetEngineInfo().m_Version;
        // A manifest lists SHA-1 digests of the versions it supports, not their text, so the
        // running version is hashed before the comparison. The 20 bytes are a full SHA-1 digest,
        // and MANIFEST_ENGINE_VERSION_LEN must not exceed them. An empty list matches nothing and
        // is refused.
        uint8_t version_digest[20];
        qvCrypt::HashSha1((const uint8_t*)version, (uint32_t)strlen(version), version_digest);
        bool supported = false;
        // Every engine version holds at least MANIFEST_ENGINE_VERSION_LEN bytes (checked at parse).
        for (uint32_t i = 0; i < data->m_EngineVersions.m_Count && !supported; ++i)
            supported = memcmp(data->m_EngineVersions.m_Data[i].m_Data.m_Data, version_digest,
                               qvResource::MANIFEST_ENGINE_VERSION_LEN) == 0;
        if (!supported)
        {
            qvLogError("Loaded manifest does not support current engine version (%s)", version);
            return RESULT_ENGINE_VERSION_MISMATCH;
        }

        // Signatures are checked against the key beside the game's own manifest: a game run from a
        // directory or a server has none.
        qvResource::HFactory factory = g_LiveUpdate.m_ResourceFactory;
        // Without a factory this test is passed over and the signature is still checked.
        if (factory && qvResource::GetManifest(factory) == 0)
            return ResourceResultToLiveUpdateResult(qvResource::RESULT_NOT_SUPPORTED);

        const qvResourceQDF::ManifestFile* file = manifest->m_ManifestFile;
        if (file == 0)
        {
            qvLogError("The manifest holds no signed data to verify");
            return RESULT_SIGNATURE_MISMATCH;
        }
        uint8_t digest[qvResourceArchive::MAX_HASH_SIZE];
        // The digest covers the manifest file's data bytes as they were stored, not the parsed
        // structure, because re-encoding could change the bytes and with them the digest.
        uint32_t digest_length = ComputeDigest(DIGEST_SIGNATURE, data->m_Header.m_SignatureHashAlgorithm,
                                               file->m_Data.m_Data, file->m_Data.m_Count, digest);
        if (digest_length == 0)
            return RESULT_FORMAT_ERROR;
        return ResourceResultToLiveUpdateResult(
            qvResource::VerifyManifestSignature(g_LiveUpdate.m_BundlePath, manifest, digest, digest_length));
    }

    Result VerifyManifestReferences(qvResource::HManifest manifest, qvResourceArchive::HArchiveIndexContainer archive)
    {
        return ResourceResultToLiveUpdateResult(qvResource::VerifyResourcesInArchive(archive, manifest));
    }

    // Checks against the archive of the manifest the factory has mounted. The factory must be set,
    // and without a game manifest the check fails before the mutex is touched.
    Result VerifyManifestReferences(qvResource::HManifest manifest)
    {
        qvResource::HFactory factory = g_LiveUpdate.m_ResourceFactory;
        QV_ASSERT(factory);
        qvResource::HManifest game = qvResource::GetManifest(factory);
        if (game == 0)
            return RESULT_INVALID_RESOURCE;
        // The job thread must not block on a frame's loads; it tries again instead.
        qvMutex::HMutex mutex = qvResource::GetLoadMutex(factory);
        while (!qvMutex::TryLock(mutex))
            qvTime::Sleep(REFERENCES_LOCK_RETRY);
        // The load worker holds this same mutex around LoadResource, so the archive index is read
        // here while no queued load is using it. Every path after the lock must reach the unlock
        // below.
        Result result = VerifyManifestReferences(manifest, game->m_ArchiveIndex);
        qvMutex::Unlock(mutex);
        return result;
    }

    // Every resource entry (not the manifest, not a folder) must have the digest it is named by.
    static Result VerifyZipResources(qvZip::HZip zip, qvResource::HManifest manifest, const char* path)
    {
        uint8_t* buffer = 0;
        uint32_t buffer_size = 0;
        Result result = RESULT_OK;
        uint32_t count = qvZip::GetNumEntries(zip);
        for (uint32_t i = 0; i < count && result == RESULT_OK; ++i)
        {
            if (qvZip::OpenEntryByIndex(zip, i) != qvZip::RESULT_OK)
                continue;
            const char* name = qvZip::GetEntryName(zip);
            // The manifest entry is named by a fixed name, ignoring case, and not by a digest, so
            // hashing it like a resource would always refuse the archive.
            if (qvZip::IsEntryDir(zip) || strcasecmp(name, LIVEUPDATE_ZIP_MANIFEST_ENTRY) == 0)
            {
                qvZip::CloseEntry(zip);
                continue;
            }
            uint32_t size = 0;
            if (qvZip::GetEntrySize(zip, &size) != qvZip::RESULT_OK)
            {
                qvLogError("Could not get entry size '%s'", name);
                result = RESULT_INVALID_RESOURCE;
            }
            else if (size < sizeof(qvResourceArchive::LiveUpdateResourceHeader))
            {
                qvLogError("Skipping resource %s from archive %s", name, path);
            }
            else
            {
                // One buffer serves all entries and grows when a larger one comes: sizes 300, 200
                // and 500 allocate twice, for 300 and 500. The old contents are not needed, hence
                // free and malloc instead of realloc.
                if (size > buffer_size)
                {
                    free(buffer);
                    buffer = (uint8_t*)malloc(size);
                    buffer_size = size;
                }
                // The entry's name is the digest of what follows the header, so the header is left
                // out of the hash. The subtraction cannot wrap, since smaller entries took the
                // branch above; an entry of exactly the header's size is hashed as an empty
                // payload.
                uint32_t header_size = sizeof(qvResourceArchive::LiveUpdateResourceHeader);
                if (qvZip::GetEntryData(zip, buffer, size) != qvZip::RESULT_OK ||
                    VerifyResource(manifest, name, (uint32_t)strlen(name), buffer + header_size, size - header_size) !=
                        RESULT_OK)
                {
                    qvLogError("Failed to verify resource '%s' in archive %s", name, path);
                    // Setting the result ends the loop at its next test, but the entry is still
                    // closed first.
                    result = RESULT_INVALID_RESOURCE;
                }
            }
            qvZip::CloseEntry(zip);
        }
        free(buffer);
        return result;
    }

    // The folder buffer must hold MAX_PATH_LENGTH bytes. It is filled before the manifest is
    // verified, so it may be written even when the archive is refused; go by the result, not by
    // the folder.
    Result VerifyZipArchive(const char* path, char* out_liveupdate_folder)
    {
        qvLogInfo("Verifying archive '%s'", path);
        qvZip::HZip zip = 0;
        if (qvZip::Open(path, &zip) != qvZip::RESULT_OK)
        {
            qvLogError("Could not open zip file '%s'", path);
            qvLogInfo("Archive verification %s", "FAILED");
            return RESULT_INVALID_RESOURCE;
        }

        Result result = RESULT_OK;
        // Zeroed because DeleteManifest below also runs when the entry could not be read and
        // nothing was parsed; it must find null fields then, not garbage.
        qvResource::HManifest manifest = (qvResource::HManifest)calloc(1, sizeof(qvResource::Manifest));
        void* manifest_buffer = 0;
        uint32_t manifest_size = 0;
        if (!ReadZipEntry(zip, LIVEUPDATE_ZIP_MANIFEST_ENTRY, &manifest_buffer, &manifest_size))
        {
            qvLogError("Could not read entry name '%s' from archive", LIVEUPDATE_ZIP_MANIFEST_ENTRY);
            result = RESULT_INVALID_RESOURCE;
        }
        if (result == RESULT_OK)
            result = ParseManifestBin(manifest_buffer, manifest_size, manifest);
        if (result == RESULT_OK &&
            qvResource::GetApplicationSupportPath(manifest, out_liveupdate_folder, MAX_PATH_LENGTH) !=
                qvResource::RESULT_OK)
            result = RESULT_IO_ERROR;
        if (result == RESULT_OK)
        {
            result = VerifyManifest(manifest);
            // This result gets a milder log line but is still a failure: the later steps are
            // skipped and the archive is reported as FAILED.
            if (result == RESULT_SCHEME_MISMATCH)
                qvLogWarning("Scheme mismatch, manifest storage is only supported for bundled package. Manifest was not stored.");
            else if (result != RESULT_OK)
                qvLogError("Manifest verification failed. Manifest was not stored.");
        }
        if (result == RESULT_OK)
        {
            result = VerifyManifestReferences(manifest);
            if (result != RESULT_OK)
                qvLogError("Manifest references non existing resources. Manifest was not stored.");
        }
        if (result == RESULT_OK)
            result = VerifyZipResources(zip, manifest, path);

        // Shared by success and every failure after the zip was opened, so a new step should set
        // the result instead of returning. The manifest goes before the buffer it was parsed from,
        // which keeps those bytes valid for as long as the manifest exists.
        qvResource::DeleteManifest(manifest);
        qvMemory::AlignedFree(manifest_buffer);
        qvZip::Close(zip);
        qvLogInfo("Archive verification %s", result == RESULT_OK ? "OK" : "FAILED");
        return result;
    }
}
