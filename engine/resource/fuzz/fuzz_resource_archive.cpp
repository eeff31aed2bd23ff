// Input: one selector byte, then
//   selector even: a manifest file, parsed, then every resource looked up by its path hash;
//   selector odd:  u32 index size (little-endian), the index, the data: mounted from memory, then
//                  every entry found and read.
// Seeds: the builder's .qvmanifest files (with a leading 0 byte) and archives (1, size, .arci,
// .arcd).

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <qvlib/byte_order.h>
#include <qvlib/lib.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

namespace
{
    // Keeps reads of claimed sizes to what a fuzzing run can afford.
    const uint32_t MAX_READ = 64 * 1024 * 1024;

    void FuzzManifest(const uint8_t* data, size_t size)
    {
        qvResource::Manifest manifest = {};
        if (qvResource::ParseManifest(data, (uint32_t)size, &manifest) != qvResource::RESULT_OK)
            return;
        const qvResourceQDF::ManifestData* md = manifest.m_ManifestData;
        uint32_t hash_len = qvResource::HashLength(md->m_Header.m_ResourceHashAlgorithm);
        for (uint32_t i = 0; i < md->m_Resources.m_Count; ++i)
        {
            const qvResourceQDF::ResourceEntry& entry = md->m_Resources.m_Data[i];
            if (qvResource::FindResourceIndex(&manifest, entry.m_UrlHash) < 0)
                abort();
            // Every digest is as long as the algorithm says: touch all of it.
            volatile uint8_t sum = 0;
            for (uint32_t b = 0; b < hash_len; ++b)
                sum += entry.m_Hash.m_Data.m_Data[b];
            for (uint32_t d = 0; d < entry.m_Dependants.m_Count; ++d)
                sum += md->m_Resources.m_Data[entry.m_Dependants.m_Data[d]].m_Url[0];
            (void)sum;
        }
        qvQDF::FreeMessage(manifest.m_ManifestData);
        qvQDF::FreeMessage(manifest.m_ManifestFile);
    }

    void FuzzArchive(const uint8_t* data, size_t size)
    {
        if (size < 4)
            return;
        uint32_t index_size;
        memcpy(&index_size, data, 4);
        data += 4;
        size -= 4;
        if (index_size > size)
            return;
        // Exact-size copies, so any read past either block is caught.
        std::vector<uint8_t> index(data, data + index_size);
        std::vector<uint8_t> payloads(data + index_size, data + size);
        qvResource::Manifest manifest = {};
        if (qvResourceArchive::LoadArchiveFromBuffer(index.data(), index_size, true, payloads.data(),
                                                     (uint32_t)payloads.size(), true, &manifest) != qvResourceArchive::RESULT_OK)
            return;
        qvResourceArchive::HArchiveIndexContainer archive = manifest.m_ArchiveIndex;
        uint32_t count = qvResourceArchive::GetEntryCount(archive);
        uint32_t hash_offset = qvByteOrder::LoadU32BE(&index[24]);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* digest = index.data() + hash_offset + (size_t)i * qvResourceArchive::MAX_HASH_SIZE;
            qvResourceArchive::EntryData entry;
            if (qvResourceArchive::FindEntry(archive, digest, 20, 0, &entry) != qvResourceArchive::RESULT_OK)
                continue;
            if (entry.m_ResourceSize > MAX_READ)
                continue;
            std::vector<uint8_t> buffer(entry.m_ResourceSize);
            qvResourceArchive::ReadEntry(archive, digest, 20, &entry, buffer.data());
        }
        qvResourceArchive::VerifyArchiveIndex(archive);
        qvResourceArchive::DeleteContainer(archive);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialised = false;
    if (!initialised)
    {
        qvLib::SetDebugMode(false);
        initialised = true;
    }
    if (size < 1)
        return 0;
    if ((data[0] & 1) == 0)
        FuzzManifest(data + 1, size - 1);
    else
        FuzzArchive(data + 1, size - 1);
    return 0;
}
