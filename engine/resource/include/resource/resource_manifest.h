#ifndef RESOURCE_RESOURCE_MANIFEST_H
#define RESOURCE_RESOURCE_MANIFEST_H

#include <stdint.h>

#include <qvlib/qvstring.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>

#include "resource/proto/manifest_qdf.h"

// The manifest: every resource of a build with the digest of its stored bytes, sorted by path
// hash. A parsed manifest has been checked once (magic, version, digest lengths, ordering,
// dependency indices), so lookups may trust it.

namespace qvResource
{
    static const int32_t MANIFEST_MAGIC_NUMBER = 0x43CB6D06;
    static const int32_t MANIFEST_VERSION = 4;
    // Bytes of the project identifier that name the application-support folder.
    static const uint32_t MANIFEST_PROJECT_ID_LEN = 20;
    // Bytes of an engine-version digest that are compared with the running engine's.
    static const uint32_t MANIFEST_ENGINE_VERSION_LEN = 20;

    struct Manifest
    {
        // Head of the chain of open archives.
        qvResourceArchive::HArchiveIndexContainer m_ArchiveIndex;
        // Null once the factory has dropped it after mounting.
        qvResourceQDF::ManifestFile*              m_ManifestFile;
        qvResourceQDF::ManifestData*              m_ManifestData;
    };

    // Fills m_ManifestFile and m_ManifestData of a record the caller made. RESULT_QDF_ERROR,
    // RESULT_FORMAT_ERROR or RESULT_VERSION_MISMATCH on failure, with both cleared.
    Result ParseManifest(const void* buffer, uint32_t buffer_size, HManifest manifest);
    // Frees both messages (when present) and the record; null is allowed.
    void DeleteManifest(HManifest manifest);

    // Reads the resource of path (hashed as given) through the manifest's archive chain into
    // buffer, growing it when needed.
    Result LoadFromManifest(HManifest manifest, const char* path, uint32_t* resource_size, qvArray<uint8_t>* buffer);
    // Index into resources, or -1.
    int FindResourceIndex(HManifest manifest, uint64_t url_hash);
    // Digest length in bytes of a hash_algorithm value; 0 for anything unknown.
    uint32_t HashLength(qvResourceQDF::HashAlgorithm algorithm);
    Result GetApplicationSupportPath(HManifest manifest, char* buffer, uint32_t buffer_size);

    // Checks the signature of the manifest file against "<directory>/game.public.der"; digest is
    // what the caller computed over the signed data. RESULT_IO_ERROR when the key cannot be read,
    // RESULT_SIGNATURE_MISMATCH when the signature is not the key's signature of the digest.
    Result VerifyManifestSignature(const char* directory, HManifest manifest, const uint8_t* digest,
                                   uint32_t digest_len);
    // RESULT_OK when both digests have the same length and bytes, else RESULT_FORMAT_ERROR.
    Result HashCompare(const uint8_t* digest, uint32_t digest_len, const uint8_t* expected, uint32_t expected_len);
    // Every entry flagged exactly BUNDLED must be in the archive chain; RESULT_INVALID_DATA otherwise.
    Result VerifyResourcesInArchive(qvResourceArchive::HArchiveIndexContainer archive, HManifest manifest);
    Result VerifyResourcesInArchive(qvResourceArchive::HArchiveIndexContainer archive,
                                    const qvResourceQDF::ResourceEntry* entries, uint32_t entry_count,
                                    uint32_t hash_len);
    // The RSA public-key decryption of the signature field alone; *out_digest is a malloc block.
    Result DecryptSignature(HManifest manifest, const uint8_t* public_key, uint32_t public_key_len,
                            uint8_t** out_digest, uint32_t* out_digest_len);

    // Makes the record the factory's game manifest, its archive searched first.
    void SetManifest(HFactory factory, HManifest manifest);

    // Lower-case hex of the bytes into out (cut to fit, always terminated).
    void BytesToHexString(const uint8_t* bytes, uint32_t count, char* out, uint32_t out_size);
}

#endif
