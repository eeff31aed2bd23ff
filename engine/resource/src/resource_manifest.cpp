/*
 * Turns a serialized manifest into a checked in-memory form and uses it to find, load and verify
 * resources. ParseManifest unpacks an outer message whose payload is a second message, then
 * validates it; the lookups rely on that validation and do not repeat its checks. A load hashes
 * the path, bisects the resource list for the entry, and uses the entry's content digest as the
 * key into the archive chain. The signature check works on the outer message and a key file on
 * disk, separately from parsing. SetManifest finally swaps a manifest into the factory and joins
 * its archives to those already mounted.
 */
#include <stdlib.h>
#include <string.h>

#include <qdf/qdf.h>
#include <qvlib/crypt.h>
#include <qvlib/path.h>
#include <qvlib/qvstring.h>
#include <qvlib/sys.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "resource_private.h"

// Parsing and checking of manifests, the path lookup that turns a resource path into archive
// bytes, and the signature check.

namespace qvResource
{
    // Joined to the directory given to VerifyManifestSignature, which reads the key from disk
    // again on each call.
    static const char PUBLIC_KEY_FILE_NAME[] = "game.public.der";

    // Writes two lowercase digits per byte and, unless out_size is 0, always terminates the text.
    // Output that does not fit is cut at a whole byte, so no half pair appears: with out_size 4,
    // one byte gives two digits and the terminator, and the fourth character stays unused.
    void BytesToHexString(const uint8_t* bytes, uint32_t count, char* out, uint32_t out_size)
    {
        static const char digits[] = "0123456789abcdef";
        if (out_size == 0)
            return;
        uint32_t written = 0;
        // The strict comparison keeps one character free for the terminator: with out_size 5,
        // pairs start at 0 and 2, and the loop stops at 4, where the terminator goes.
        for (uint32_t i = 0; i < count && written + 2 < out_size; ++i)
        {
            out[written++] = digits[bytes[i] >> 4];
            out[written++] = digits[bytes[i] & 0xF];
        }
        out[written] = 0;
    }

    // Gives the digest length in bytes, or 0 for an algorithm that is unknown or has no digest;
    // ValidateManifestData treats 0 as a format error. The table is indexed by the enum value, so
    // its order must follow the enum: value 2 gives 160 / 8 = 20 bytes.
    uint32_t HashLength(qvResourceQDF::HashAlgorithm algorithm)
    {
        static const uint32_t bit_lengths[] = {0, 128, 160, 256, 512};
        // The unsigned cast turns a negative value read from a manifest into a large one, so a
        // single comparison covers both ends of the table.
        if ((uint32_t)algorithm >= sizeof(bit_lengths) / sizeof(bit_lengths[0]))
            return 0;
        return bit_lengths[algorithm] / 8;
    }

    // Frees whichever of the two messages are loaded and nulls both pointers, so it suits a
    // half-parsed manifest and a repeated call does nothing. The manifest struct itself stays
    // allocated.
    static void FreeManifestMessages(HManifest manifest)
    {
        if (manifest->m_ManifestData)
            qvQDF::FreeMessage(manifest->m_ManifestData);
        if (manifest->m_ManifestFile)
            qvQDF::FreeMessage(manifest->m_ManifestFile);
        manifest->m_ManifestData = 0;
        manifest->m_ManifestFile = 0;
    }

    // What the header and the digest alone cannot guarantee: that every digest has the length its
    // algorithm gives (lookups read that many bytes), that the project identifier and the engine
    // versions hold the 20 bytes their readers take,
    // that the resources ascend by path hash (lookups bisect) and that every dependency index
    // points into the list.
    Result ValidateManifestData(const qvResourceQDF::ManifestData* data)
    {
        const qvResourceQDF::ManifestHeader& header = data->m_Header;
        uint32_t hash_len = HashLength(header.m_ResourceHashAlgorithm);
        if (hash_len == 0)
        {
            qvLogError("Manifest format error: unknown resource hash algorithm %d", (int)header.m_ResourceHashAlgorithm);
            return RESULT_FORMAT_ERROR;
        }
        // Only a minimum is required here: a longer identifier passes, and
        // GetApplicationSupportPath uses just its leading MANIFEST_PROJECT_ID_LEN bytes.
        if (header.m_ProjectIdentifier.m_Data.m_Count < MANIFEST_PROJECT_ID_LEN)
        {
            qvLogError("Manifest format error: the project identifier holds %u bytes, expected at least %u",
                       header.m_ProjectIdentifier.m_Data.m_Count, MANIFEST_PROJECT_ID_LEN);
            return RESULT_FORMAT_ERROR;
        }
        // Engine versions are SHA-1 digests of version texts, compared over 20 bytes.
        for (uint32_t i = 0; i < data->m_EngineVersions.m_Count; ++i)
        {
            if (data->m_EngineVersions.m_Data[i].m_Data.m_Count < MANIFEST_ENGINE_VERSION_LEN)
            {
                qvLogError("Manifest format error: engine version %u holds %u bytes, expected at least %u", i,
                           data->m_EngineVersions.m_Data[i].m_Data.m_Count, MANIFEST_ENGINE_VERSION_LEN);
                return RESULT_FORMAT_ERROR;
            }
        }
        uint32_t count = data->m_Resources.m_Count;
        for (uint32_t i = 0; i < count; ++i)
        {
            const qvResourceQDF::ResourceEntry& entry = data->m_Resources.m_Data[i];
            // The length must match exactly, because lookups pass the length derived from the
            // header's algorithm together with this pointer and never consult the entry's own
            // count.
            if (entry.m_Hash.m_Data.m_Count != hash_len)
            {
                qvLogError("Manifest format error: resource '%s' has a %u-byte digest, expected %u", entry.m_Url,
                           entry.m_Hash.m_Data.m_Count, hash_len);
                return RESULT_FORMAT_ERROR;
            }
            // Equal neighbours are refused as well, so a path hash names at most one entry: hashes
            // 5, 9, 9 fail at the third. Comparing neighbours is enough to prove the whole list
            // sorted.
            if (i > 0 && data->m_Resources.m_Data[i - 1].m_UrlHash >= entry.m_UrlHash)
            {
                qvLogError("Manifest format error: resource '%s' is out of order (resources must ascend by path hash)",
                           entry.m_Url);
                return RESULT_FORMAT_ERROR;
            }
            for (uint32_t d = 0; d < entry.m_Dependants.m_Count; ++d)
            {
                // Indices are zero-based, so with 3 resources index 2 passes and index 3 is
                // refused.
                if (entry.m_Dependants.m_Data[d] >= count)
                {
                    qvLogError("Manifest format error: resource '%s' depends on entry %u of %u", entry.m_Url,
                               entry.m_Dependants.m_Data[d], count);
                    return RESULT_FORMAT_ERROR;
                }
            }
        }
        return RESULT_OK;
    }

    // On success the manifest owns both messages until DeleteManifest. On failure both pointers
    // are null, but the struct still belongs to the caller. Messages already held on entry are not
    // freed, only overwritten, so pass a manifest that has none. The archive index is left
    // untouched.
    Result ParseManifest(const void* buffer, uint32_t buffer_size, HManifest manifest)
    {
        QV_ASSERT(manifest);
        // Cleared before anything can fail, so that the clean-up on the error paths sees only
        // pointers set by this call.
        manifest->m_ManifestFile = 0;
        manifest->m_ManifestData = 0;

        void* file = 0;
        qvQDF::Result qdf_result =
            qvQDF::LoadMessage(buffer, buffer_size, qvResourceQDF::ManifestFile::m_QDFDescriptor, &file);
        if (qdf_result != qvQDF::RESULT_OK)
        {
            qvLogError("Failed to parse Manifest (%i)", (int)qdf_result);
            return RESULT_QDF_ERROR;
        }
        manifest->m_ManifestFile = (qvResourceQDF::ManifestFile*)file;

        void* data = 0;
        const qvResourceQDF::ManifestFile* manifest_file = manifest->m_ManifestFile;
        // The payload is a byte field of the outer message and is decoded as a message of its own.
        // The outer one is kept afterwards because DecryptSignature reads the signature from it.
        qdf_result = qvQDF::LoadMessage(manifest_file->m_Data.m_Data, manifest_file->m_Data.m_Count,
                                        qvResourceQDF::ManifestData::m_QDFDescriptor, &data);
        if (qdf_result != qvQDF::RESULT_OK)
        {
            qvLogError("Failed to parse Manifest data (%i)", (int)qdf_result);
            FreeManifestMessages(manifest);
            return RESULT_QDF_ERROR;
        }
        manifest->m_ManifestData = (qvResourceQDF::ManifestData*)data;

        const qvResourceQDF::ManifestHeader& header = manifest->m_ManifestData->m_Header;
        // The magic number and version are tested before the contents, so a foreign or differently
        // versioned manifest is reported as such and not as some malformed entry.
        if (header.m_MagicNumber != MANIFEST_MAGIC_NUMBER)
        {
            qvLogError("Manifest format mismatch (expected '%x', actual '%x')", (unsigned)MANIFEST_MAGIC_NUMBER,
                       (unsigned)header.m_MagicNumber);
            FreeManifestMessages(manifest);
            return RESULT_FORMAT_ERROR;
        }
        if (header.m_Version != MANIFEST_VERSION)
        {
            qvLogError("Manifest version mismatch (expected '%i', actual '%i')", MANIFEST_VERSION, header.m_Version);
            FreeManifestMessages(manifest);
            return RESULT_VERSION_MISMATCH;
        }
        Result result = ValidateManifestData(manifest->m_ManifestData);
        if (result != RESULT_OK)
        {
            FreeManifestMessages(manifest);
            return result;
        }
        return RESULT_OK;
    }

    // Accepts null. The struct is released with free, so it must have been allocated with malloc
    // or a relative. Archive containers the manifest points to are not released here.
    void DeleteManifest(HManifest manifest)
    {
        if (manifest == 0)
            return;
        FreeManifestMessages(manifest);
        free(manifest);
    }

    // Bisects the resources by path hash and returns the position, or -1 if absent; it depends on
    // the strict ascending order checked at parse time. With hashes 10, 20, 30, 40, 50 and 40
    // wanted, mid is 2 (30), lo becomes 3, mid is 3, and 3 is returned.
    int FindResourceIndex(HManifest manifest, uint64_t url_hash)
    {
        const qvResourceQDF::ManifestData* data = manifest->m_ManifestData;
        int64_t lo = 0;
        // Signed 64-bit bounds let an empty list give hi = -1, which skips the loop; an unsigned
        // bound would wrap around.
        int64_t hi = (int64_t)data->m_Resources.m_Count - 1;
        while (lo <= hi)
        {
            int64_t mid = lo + (hi - lo) / 2;
            uint64_t h = data->m_Resources.m_Data[mid].m_UrlHash;
            if (h == url_hash)
                return (int)mid;
            if (url_hash < h)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return -1;
    }

    // Loads a resource by path into the buffer. A manifest without data or archive counts as not
    // found, as does a digest missing from the archives, while other archive failures become I/O
    // errors. The size is written only on success.
    Result LoadFromManifest(HManifest manifest, const char* path, uint32_t* resource_size, qvArray<uint8_t>* buffer)
    {
        if (manifest == 0 || manifest->m_ManifestData == 0 || manifest->m_ArchiveIndex == 0)
            return RESULT_RESOURCE_NOT_FOUND;
        int index = FindResourceIndex(manifest, qvHashString64(path));
        if (index < 0)
            return RESULT_RESOURCE_NOT_FOUND;

        const qvResourceQDF::ResourceEntry& entry = manifest->m_ManifestData->m_Resources.m_Data[index];
        const uint8_t* digest = entry.m_Hash.m_Data.m_Data;
        uint32_t digest_len = HashLength(manifest->m_ManifestData->m_Header.m_ResourceHashAlgorithm);

        qvResourceArchive::HArchiveIndexContainer archive = 0;
        qvResourceArchive::EntryData entry_data;
        // The search may end in any container of the chain, so the one that holds the entry is
        // returned too and must be the one ReadEntry gets.
        qvResourceArchive::Result result =
            qvResourceArchive::FindEntry(manifest->m_ArchiveIndex, digest, digest_len, &archive, &entry_data);
        if (result == qvResourceArchive::RESULT_NOT_FOUND)
            return RESULT_RESOURCE_NOT_FOUND;
        if (result != qvResourceArchive::RESULT_OK)
            return RESULT_IO_ERROR;

        // Capacity only grows, so a buffer reused across loads keeps its allocation. It must be
        // large enough before the read, which writes straight to the start of the storage.
        if (buffer->Capacity() < entry_data.m_ResourceSize)
            buffer->SetCapacity(entry_data.m_ResourceSize);
        // The array counts as empty during the read and gets its real size only afterwards, so a
        // failed read leaves no partial data visible to the caller.
        buffer->SetSize(0);
        result = qvResourceArchive::ReadEntry(archive, digest, digest_len, &entry_data, buffer->Begin());
        if (result != qvResourceArchive::RESULT_OK)
            return RESULT_IO_ERROR;
        buffer->SetSize(entry_data.m_ResourceSize);
        *resource_size = entry_data.m_ResourceSize;
        return RESULT_OK;
    }

    // Uses the project identifier as hex text for the application name, which gives each project
    // its own directory. The manifest must be parsed, since its data is read without a null check.
    Result GetApplicationSupportPath(HManifest manifest, char* buffer, uint32_t buffer_size)
    {
        const qvResourceQDF::HashDigest& id = manifest->m_ManifestData->m_Header.m_ProjectIdentifier;
        // Two digits per byte plus the terminator, exactly what BytesToHexString needs to write
        // the identifier uncut.
        char id_text[MANIFEST_PROJECT_ID_LEN * 2 + 1];
        BytesToHexString(id.m_Data.m_Data, MANIFEST_PROJECT_ID_LEN, id_text, sizeof(id_text));
        qvSys::Result result = qvSys::GetApplicationSupportPath(id_text, buffer, buffer_size);
        if (result != qvSys::RESULT_OK)
        {
            qvLogError("Failed get application support path for \"%s\", result = %i", id_text, (int)result);
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    Result HashCompare(const uint8_t* digest, uint32_t digest_len, const uint8_t* expected, uint32_t expected_len)
    {
        // Lengths are compared first because memcmp reads digest_len bytes from both sides and
        // would run past a shorter expected digest.
        if (digest_len != expected_len)
        {
            qvLogError("Length mismatch in hash comparison. Expected %u, got %u", expected_len, digest_len);
            return RESULT_FORMAT_ERROR;
        }
        if (memcmp(digest, expected, digest_len) != 0)
        {
            qvLogError("Byte mismatch in decrypted manifest signature. Different keys used for signing?");
            return RESULT_FORMAT_ERROR;
        }
        return RESULT_OK;
    }

    // Recovers the digest that was signed, using the public key. The outputs are reset first, so a
    // failure before decryption leaves null and 0. The caller releases the digest with free.
    Result DecryptSignature(HManifest manifest, const uint8_t* public_key, uint32_t public_key_len,
                            uint8_t** out_digest, uint32_t* out_digest_len)
    {
        *out_digest = 0;
        *out_digest_len = 0;
        const qvResourceQDF::ManifestFile* file = manifest->m_ManifestFile;
        if (file == 0)
            return RESULT_INVALID_DATA;
        int r = qvCrypt::DecryptPublicKey(public_key, public_key_len, file->m_Signature.m_Data,
                                          file->m_Signature.m_Count, out_digest, out_digest_len);
        return r == 0 ? RESULT_OK : RESULT_INVALID_DATA;
    }

    // Compares the signed digest with the one the caller supplies for the manifest. A key file
    // that cannot be read gives an I/O error, so callers can tell it from a signature that does
    // not match.
    Result VerifyManifestSignature(const char* directory, HManifest manifest, const uint8_t* digest,
                                   uint32_t digest_len)
    {
        char key_path[1024];
        qvPath::Concat(directory, PUBLIC_KEY_FILE_NAME, key_path, sizeof(key_path));

        uint32_t key_size = 0;
        qvSys::Result sys_result = qvSys::GetFileSize(key_path, &key_size);
        if (sys_result != qvSys::RESULT_OK)
        {
            qvLogError("Failed to get size of public key for manifest verification (%i) at path: %s", (int)sys_result,
                       key_path);
            return RESULT_IO_ERROR;
        }
        // An empty key file still allocates one byte, because malloc(0) may return null.
        uint8_t* key = (uint8_t*)malloc(key_size ? key_size : 1);
        uint32_t read = 0;
        sys_result = qvSys::LoadFile(key_path, key, key_size, &read);
        if (sys_result != qvSys::RESULT_OK)
        {
            qvLogError("Failed to load public key for manifest verification (%i) at path: %s", (int)sys_result,
                       key_path);
            free(key);
            return RESULT_IO_ERROR;
        }
        // A short read is refused even though LoadFile reported success, so a truncated key never
        // reaches decryption.
        if (read < key_size)
        {
            qvLogError("Failed to load public key for manifest verification at path: %s, tried reading %d bytes, got %d bytes",
                       key_path, (int)key_size, (int)read);
            free(key);
            return RESULT_IO_ERROR;
        }

        uint8_t* decrypted = 0;
        uint32_t decrypted_len = 0;
        Result result = DecryptSignature(manifest, key, read, &decrypted, &decrypted_len);
        if (result == RESULT_OK)
            result = HashCompare(decrypted, decrypted_len, digest, digest_len);
        // Reached on success and failure alike; decrypted may still be null here, which free
        // accepts.
        free(decrypted);
        free(key);
        // A signature that does not decrypt under the key (another key) and one that decrypts to
        // another digest are one failure to the caller.
        if (result != RESULT_OK)
            return RESULT_SIGNATURE_MISMATCH;
        return RESULT_OK;
    }

    // Checks that bundled entries can be found by digest in the archive chain, stopping at the
    // first one missing. Presence is all that is tested; the stored bytes are not read or hashed.
    // A null archive passes only if no entry is bundled.
    Result VerifyResourcesInArchive(qvResourceArchive::HArchiveIndexContainer archive,
                                    const qvResourceQDF::ResourceEntry* entries, uint32_t entry_count,
                                    uint32_t hash_len)
    {
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            const qvResourceQDF::ResourceEntry& entry = entries[i];
            // The flags are compared as a whole value, so an entry is checked only when they equal
            // BUNDLED exactly.
            if (entry.m_Flags != qvResourceQDF::BUNDLED)
                continue;
            if (archive == 0 ||
                qvResourceArchive::FindEntry(archive, entry.m_Hash.m_Data.m_Data, hash_len, 0, 0) !=
                    qvResourceArchive::RESULT_OK)
            {
                char hex[qvResourceArchive::MAX_HASH_SIZE * 2 + 1];
                BytesToHexString(entry.m_Hash.m_Data.m_Data, hash_len, hex, sizeof(hex));
                qvLogError("Resource '%s' (%s) is expected to be in the bundle was not found.\nResource was modified between publishing the bundle and publishing the manifest?",
                           entry.m_Url, hex);
                return RESULT_INVALID_DATA;
            }
        }
        return RESULT_OK;
    }

    // Applies the check to the whole resource list of a parsed manifest, taking the digest length
    // from its header.
    Result VerifyResourcesInArchive(qvResourceArchive::HArchiveIndexContainer archive, HManifest manifest)
    {
        const qvResourceQDF::ManifestData* data = manifest->m_ManifestData;
        return VerifyResourcesInArchive(archive, data->m_Resources.m_Data, data->m_Resources.m_Count,
                                        HashLength(data->m_Header.m_ResourceHashAlgorithm));
    }

    // Replaces the factory's manifest, which must already exist, and takes ownership of the new
    // one. The old manifest is deleted, so pointers to it or into its messages are invalid
    // afterwards, while its archives stay mounted through the new manifest.
    void SetManifest(HFactory factory, HManifest manifest)
    {
        QV_ASSERT(factory->m_Manifest && "The factory has no game manifest");
        HManifest old = factory->m_Manifest;
        // Without this exit, setting the current manifest again would delete it and then store the
        // dangling pointer.
        if (manifest == old)
            return;
        // When both manifests share one container, linking would make it its own successor and a
        // walk along the chain would never end. Otherwise a new container A2 in front of A1, A0
        // gives the search order A2, A1, A0.
        if (manifest->m_ArchiveIndex != old->m_ArchiveIndex)
        {
            // The new archive is searched first, the old chain behind it.
            if (manifest->m_ArchiveIndex)
                manifest->m_ArchiveIndex->m_Next = old->m_ArchiveIndex;
            else
                manifest->m_ArchiveIndex = old->m_ArchiveIndex;
            old->m_ArchiveIndex = 0;
        }
        DeleteManifest(old);
        factory->m_Manifest = manifest;
    }
}
