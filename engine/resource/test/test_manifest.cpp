/*
 * Tests manifest parsing, lookup by path hash, signature checks and the link between a manifest
 * and its archive. Parser cases start from a recipe, which is encoded into an inner data message,
 * wrapped in an outer file message and handed to ParseManifest. Each bad case changes one thing in
 * a valid recipe, so the result can be traced to that change. The remaining tests open prebuilt
 * manifests together with their archives, and these must be released in pairs. Captured log lines
 * tell apart failures that share a result code.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <qdf/qdf.h>
#include <qvlib/crypt.h>
#include <resource/resource.h>
#include <resource/resource_archive.h>
#include <resource/resource_manifest.h>

#include "../src/resource_archive_private.h"
#include "resource_test_util.h"

using namespace qvResourceTest;
namespace ra = qvResourceArchive;
namespace rq = qvResourceQDF;

// Manifests for the parser's checks are written with the qdf saver from records; the builder's
// manifests (hand-encoded by the tool, signed by openssl) cover the signature and lookups.
namespace
{
    // Owns the bytes that an encoded entry points to, so it must outlive the encoding. The hash is
    // kept apart from the URL because sorting and lookups work on it alone.
    struct ResourceRecipe
    {
        std::string           m_Url;
        std::vector<uint8_t>  m_Digest;
        std::vector<uint32_t> m_Dependants;
        uint32_t              m_Flags;
        uint64_t              m_UrlHash;
    };

    // The defaults describe a manifest that parses. Digest lengths must agree with m_Algorithm:
    // SHA-1 needs 20 bytes. The algorithm is a plain integer so that a case can hold a value
    // outside the enum.
    struct ManifestRecipe
    {
        int32_t                   m_Magic = qvResource::MANIFEST_MAGIC_NUMBER;
        int32_t                   m_Version = qvResource::MANIFEST_VERSION;
        int32_t                   m_Algorithm = rq::HASH_SHA1;
        uint32_t                  m_ProjectIdLength = 20;
        std::vector<uint32_t>     m_EngineVersionLengths = {20};
        std::vector<ResourceRecipe> m_Resources;
    };

    ResourceRecipe Resource(const std::string& url, uint32_t digest_length = 20, uint32_t flags = rq::BUNDLED)
    {
        ResourceRecipe r;
        r.m_Url = url;
        // The digest is only filler, since the parser tests look at its length: "/a.goc" gives
        // twenty bytes of value 6.
        r.m_Digest.assign(digest_length, (uint8_t)url.size());
        r.m_Flags = flags;
        r.m_UrlHash = qvHashString64(url.c_str());
        return r;
    }

    // Sorted by path hash, as the builder writes them.
    std::vector<ResourceRecipe> Sorted(std::vector<ResourceRecipe> resources)
    {
        // The vector was taken by value, so the caller's list keeps its order and the sorted copy
        // is returned. Hashes compare as unsigned 64-bit numbers.
        std::sort(resources.begin(), resources.end(),
                  [](const ResourceRecipe& a, const ResourceRecipe& b) { return a.m_UrlHash < b.m_UrlHash; });
        return resources;
    }

    std::vector<uint8_t> ToVector(qvArray<uint8_t>& array)
    {
        return std::vector<uint8_t>(array.Begin(), array.End());
    }

    // Wraps bytes as the data field of the outer message without looking at them. That lets a test
    // put undecodable data inside a well-formed file and reach the second decoding step.
    std::vector<uint8_t> EncodeFile(const std::vector<uint8_t>& data)
    {
        // Zeroed, so the signature stays empty. Parsing does not need one; it is checked
        // separately by VerifyManifestSignature.
        rq::ManifestFile file = {};
        file.m_Data.m_Data = (uint8_t*)data.data();
        file.m_Data.m_Count = (uint32_t)data.size();
        qvArray<uint8_t> out;
        EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(&file, rq::ManifestFile::m_QDFDescriptor, out));
        return ToVector(out);
    }

    // Builds the message structs with pointers into the recipe and into local vectors, without
    // copying the data. All of these must stay alive and unmoved until SaveMessageToArray has
    // written the bytes.
    std::vector<uint8_t> Encode(const ManifestRecipe& recipe)
    {
        std::vector<uint8_t> project_id(recipe.m_ProjectIdLength, 0xAB);
        std::vector<std::vector<uint8_t>> version_bytes;
        // Reserved up front, so no push_back moves the vectors while versions is being filled with
        // pointers to their data.
        version_bytes.reserve(recipe.m_EngineVersionLengths.size());
        std::vector<rq::HashDigest> versions(recipe.m_EngineVersionLengths.size());
        for (size_t i = 0; i < versions.size(); ++i)
        {
            version_bytes.push_back(std::vector<uint8_t>(recipe.m_EngineVersionLengths[i], 0xCD));
            versions[i].m_Data.m_Data = version_bytes.back().data();
            versions[i].m_Data.m_Count = (uint32_t)version_bytes.back().size();
        }
        std::vector<rq::ResourceEntry> entries(recipe.m_Resources.size());
        for (size_t i = 0; i < recipe.m_Resources.size(); ++i)
        {
            const ResourceRecipe& r = recipe.m_Resources[i];
            rq::ResourceEntry& e = entries[i];
            // Fields the recipe does not cover are saved as zero or empty, not as leftover memory.
            memset(&e, 0, sizeof(e));
            e.m_Url = r.m_Url.c_str();
            e.m_UrlHash = r.m_UrlHash;
            e.m_Hash.m_Data.m_Data = (uint8_t*)r.m_Digest.data();
            e.m_Hash.m_Data.m_Count = (uint32_t)r.m_Digest.size();
            e.m_Dependants.m_Data = (uint32_t*)r.m_Dependants.data();
            e.m_Dependants.m_Count = (uint32_t)r.m_Dependants.size();
            e.m_Flags = r.m_Flags;
        }
        rq::ManifestData data;
        memset(&data, 0, sizeof(data));
        data.m_Header.m_MagicNumber = recipe.m_Magic;
        data.m_Header.m_Version = recipe.m_Version;
        data.m_Header.m_ResourceHashAlgorithm = (rq::HashAlgorithm)recipe.m_Algorithm;
        data.m_Header.m_SignatureHashAlgorithm = rq::HASH_SHA256;
        data.m_Header.m_SignatureSignAlgorithm = rq::SIGN_RSA;
        data.m_Header.m_ProjectIdentifier.m_Data.m_Data = project_id.data();
        data.m_Header.m_ProjectIdentifier.m_Data.m_Count = (uint32_t)project_id.size();
        data.m_EngineVersions.m_Data = versions.data();
        data.m_EngineVersions.m_Count = (uint32_t)versions.size();
        data.m_Resources.m_Data = entries.data();
        data.m_Resources.m_Count = (uint32_t)entries.size();
        qvArray<uint8_t> out;
        EXPECT_EQ(qvQDF::RESULT_OK, qvQDF::SaveMessageToArray(&data, rq::ManifestData::m_QDFDescriptor, out));
        return EncodeFile(ToVector(out));
    }

    // Clears the manifest first, so its message pointers are null unless parsing sets them. Tests
    // can then check them after a failure, and FreeMessages can run on any outcome.
    qvResource::Result Parse(const std::vector<uint8_t>& bytes, qvResource::Manifest* manifest)
    {
        memset(manifest, 0, sizeof(*manifest));
        return qvResource::ParseManifest(bytes.data(), (uint32_t)bytes.size(), manifest);
    }

    // For manifests that live on the stack: it frees the decoded messages but not the Manifest
    // itself. DeleteManifest is for those created by OpenManifestFile.
    void FreeMessages(qvResource::Manifest* manifest)
    {
        if (manifest->m_ManifestData)
            qvQDF::FreeMessage(manifest->m_ManifestData);
        if (manifest->m_ManifestFile)
            qvQDF::FreeMessage(manifest->m_ManifestFile);
    }
}

TEST(Manifest, parse_refuses_what_lookups_could_not_trust)
{
    ManifestRecipe valid;
    // Three entries give the valid indices 0 to 2, which the dependency case relies on.
    valid.m_Resources = Sorted({Resource("/a.goc"), Resource("/b/c.goc"), Resource("/d.goc")});

    ManifestRecipe magic = valid;
    magic.m_Magic = 0x1234;
    ManifestRecipe version = valid;
    version.m_Version = 3;
    ManifestRecipe short_digest = valid;
    // One byte too short here and one too long in the next case, to show that the length must
    // match exactly and not merely reach a minimum.
    short_digest.m_Resources[1].m_Digest.resize(19);
    ManifestRecipe long_digest = valid;
    long_digest.m_Resources[0].m_Digest.resize(21);
    ManifestRecipe unsorted = valid;
    // Swapping the first and last entries leaves each one valid on its own; only the order by hash
    // is broken.
    std::swap(unsorted.m_Resources[0], unsorted.m_Resources[2]);
    ManifestRecipe dependency = valid;
    // Index 1 is fine and 3 is one past the last entry, so the check must go through the whole
    // list and treat the entry count itself as out of range.
    dependency.m_Resources[0].m_Dependants = {1, 3};
    ManifestRecipe project = valid;
    project.m_ProjectIdLength = 5;
    ManifestRecipe algorithm = valid;
    algorithm.m_Algorithm = 7;
    ManifestRecipe engine_version = valid;
    // The first version has the right length, so the error must name index 1, the second.
    engine_version.m_EngineVersionLengths = {20, 4};

    struct Case
    {
        const char*        m_Name;
        ManifestRecipe       m_Recipe;
        qvResource::Result m_Result;
        // Null for the case that must parse; otherwise a part of the expected log line.
        const char*        m_Message;
    };
    const Case cases[] = {
        {"valid", valid, qvResource::RESULT_OK, 0},
        {"magic", magic, qvResource::RESULT_FORMAT_ERROR, "Manifest format mismatch (expected '43cb6d06', actual '1234')"},
        {"version", version, qvResource::RESULT_VERSION_MISMATCH, "Manifest version mismatch (expected '4', actual '3')"},
        {"short digest", short_digest, qvResource::RESULT_FORMAT_ERROR, "has a 19-byte digest, expected 20"},
        {"long digest", long_digest, qvResource::RESULT_FORMAT_ERROR, "has a 21-byte digest, expected 20"},
        {"unsorted", unsorted, qvResource::RESULT_FORMAT_ERROR, "is out of order"},
        {"dependency", dependency, qvResource::RESULT_FORMAT_ERROR, "depends on entry 3 of 3"},
        {"project", project, qvResource::RESULT_FORMAT_ERROR, "the project identifier holds 5 bytes"},
        {"algorithm", algorithm, qvResource::RESULT_FORMAT_ERROR, "unknown resource hash algorithm 7"},
        {"engine version", engine_version, qvResource::RESULT_FORMAT_ERROR, "engine version 1 holds 4 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture log;
        qvResource::Manifest manifest;
        EXPECT_EQ(c.m_Result, Parse(Encode(c.m_Recipe), &manifest));
        if (c.m_Message)
        {
            EXPECT_TRUE(log.Contains(c.m_Message)) << log.All();
            // A refused manifest keeps no messages: the parser must free what it decoded before
            // the failed check and leave both pointers null.
            EXPECT_EQ(nullptr, manifest.m_ManifestFile);
            EXPECT_EQ(nullptr, manifest.m_ManifestData);
        }
        // Does real work only for the valid case, as the pointers are null in the others.
        FreeMessages(&manifest);
    }
}

TEST(Manifest, undecodable_bytes_are_qdf_errors)
{
    const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0x0f};
    LogCapture log;
    qvResource::Manifest manifest;
    EXPECT_EQ(qvResource::RESULT_QDF_ERROR, Parse(garbage, &manifest));
    EXPECT_TRUE(log.Contains("Failed to parse Manifest (")) << log.All();
    // Now the outer message decodes and only its content is broken. The log line differs from the
    // first one, and the outer message must be released again, as the null check below shows.
    EXPECT_EQ(qvResource::RESULT_QDF_ERROR, Parse(EncodeFile(garbage), &manifest));
    EXPECT_TRUE(log.Contains("Failed to parse Manifest data (")) << log.All();
    EXPECT_EQ(nullptr, manifest.m_ManifestFile);

    // Starts as a non-null value, so the check below proves that a failed open writes null and
    // does not just leave the handle alone.
    qvResource::HManifest opened = (qvResource::HManifest)1;
    EXPECT_EQ(ra::RESULT_IO_ERROR, ra::OpenManifestFile("/nonexistent/game.qvmanifest", &opened));
    EXPECT_EQ(nullptr, opened);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Failed to read manifest /nonexistent/game.qvmanifest (-2)"));
}

TEST(Manifest, resources_are_found_by_the_hash_of_the_path_as_given)
{
    ManifestRecipe recipe;
    recipe.m_Resources = Sorted({Resource("/a.goc"), Resource("/b/c.goc"), Resource("/d.goc"), Resource("/e.goc")});
    qvResource::Manifest manifest;
    ASSERT_EQ(qvResource::RESULT_OK, Parse(Encode(recipe), &manifest));
    // The recipe is sorted already, so an entry's position there is also its index in the parsed
    // manifest.
    for (size_t i = 0; i < recipe.m_Resources.size(); ++i)
        EXPECT_EQ((int)i, qvResource::FindResourceIndex(&manifest, recipe.m_Resources[i].m_UrlHash));
    // Zero and the largest 64-bit value search at the two ends of the sorted hashes, where a
    // binary search could step out of range.
    EXPECT_EQ(-1, qvResource::FindResourceIndex(&manifest, 0));
    EXPECT_EQ(-1, qvResource::FindResourceIndex(&manifest, ~0ull));
    // The path is hashed as it stands. A doubled slash gives another hash and is not folded into
    // "/a.goc".
    EXPECT_EQ(-1, qvResource::FindResourceIndex(&manifest, qvHashString64("//a.goc")));
    FreeMessages(&manifest);

    // Indexed by the numeric value of the algorithm. Values 0 and 5 have no digest length and give
    // 0.
    const uint32_t lengths[] = {0, 16, 20, 32, 64, 0};
    for (int algorithm = 0; algorithm < 6; ++algorithm)
        EXPECT_EQ(lengths[algorithm], qvResource::HashLength((rq::HashAlgorithm)algorithm));
}

namespace
{
    // Opens the manifest and the archive of one prebuilt variant and ties them together for the
    // length of a scope. Failures in the constructor are only recorded, so a test must assert that
    // m_Manifest is not null before using it.
    struct OpenedManifest
    {
        explicit OpenedManifest(const std::string& variant)
        {
            std::string dir = ArchiveDir(variant);
            EXPECT_EQ(ra::RESULT_OK, ra::OpenManifestFile((dir + "/game.qvmanifest").c_str(), &m_Manifest));
            ra::HArchiveIndexContainer archive = 0;
            EXPECT_EQ(ra::RESULT_OK, ra::LoadArchiveFromFile((dir + "/game.arci").c_str(), (dir + "/game.arcd").c_str(), &archive));
            if (m_Manifest)
                m_Manifest->m_ArchiveIndex = archive;
        }
        ~OpenedManifest()
        {
            if (m_Manifest)
            {
                // The container is reached through the manifest, so it has to be deleted before
                // the manifest goes.
                ra::DeleteContainer(m_Manifest->m_ArchiveIndex);
                qvResource::DeleteManifest(m_Manifest);
            }
        }
        // Hashes the inner data bytes as stored in the file message, not the whole file, since the
        // signature sits outside them. The result is the 32-byte SHA-256 digest that the signature
        // is checked against.
        std::vector<uint8_t> SignedDigest() const
        {
            std::vector<uint8_t> digest(32);
            const rq::ManifestFile* file = m_Manifest->m_ManifestFile;
            qvCrypt::HashSha256(file->m_Data.m_Data, file->m_Data.m_Count, digest.data());
            return digest;
        }
        qvResource::HManifest m_Manifest = 0;
    };
}

TEST(Manifest, load_from_manifest_reads_through_the_archive)
{
    OpenedManifest opened("lz4");
    ASSERT_NE(nullptr, opened.m_Manifest);
    qvArray<uint8_t> buffer;
    uint32_t size = 0;
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::LoadFromManifest(opened.m_Manifest, "/logic/main.testc", &size, &buffer));
    // The archive variant is compressed, so equality with the source tree shows that the data was
    // unpacked and not just copied out.
    EXPECT_EQ(ReadFile(TreeDir() + "/logic/main.testc"), ToVector(buffer));
    EXPECT_EQ(buffer.Size(), size);
    // Lookups do not normalize the path, so a doubled slash is simply an unknown resource.
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::LoadFromManifest(opened.m_Manifest, "//logic/main.testc", &size, &buffer));
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND, qvResource::LoadFromManifest(opened.m_Manifest, "/nothing.testc", &size, &buffer));

    char path[1024];
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetApplicationSupportPath(opened.m_Manifest, path, sizeof(path)));
    uint8_t id[20];
    // The support folder is named after the project identifier, here the SHA-1 of these six
    // characters without the terminator.
    qvCrypt::HashSha1((const uint8_t*)"orvane", 6, id);
    // Twenty bytes make forty hex digits, plus the terminator.
    char hex[41];
    qvResource::BytesToHexString(id, 20, hex, sizeof(hex));
    // XDG_DATA_HOME must be set in the test environment, as the expected path is built from it.
    EXPECT_EQ(std::string(getenv("XDG_DATA_HOME")) + "/" + hex, path);
}

TEST(Manifest, signature_checks_against_the_public_key_beside_the_game)
{
    {
        OpenedManifest opened("lz4");
        ASSERT_NE(nullptr, opened.m_Manifest);
        std::vector<uint8_t> digest = opened.SignedDigest();
        EXPECT_EQ(qvResource::RESULT_OK, qvResource::VerifyManifestSignature(KeyDir().c_str(), opened.m_Manifest, digest.data(), 32));

        LogCapture log;
        // The digest is right but its stated length is 20. The signature holds 32 bytes, so the
        // lengths are compared and refused before the contents.
        EXPECT_EQ(qvResource::RESULT_SIGNATURE_MISMATCH,
                  qvResource::VerifyManifestSignature(KeyDir().c_str(), opened.m_Manifest, digest.data(), 20));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Length mismatch in hash comparison. Expected 20, got 32"));
        // A missing key file is an I/O error, kept apart from a signature that does not match.
        EXPECT_EQ(qvResource::RESULT_IO_ERROR,
                  qvResource::VerifyManifestSignature("/nonexistent", opened.m_Manifest, digest.data(), 32));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                "Failed to get size of public key for manifest verification (-2) at path: /nonexistent/game.public.der"))
            << log.All();

        std::string dir = qvTest::MakeTestDir("key");
        std::vector<uint8_t> key = ReadFile(KeyDir() + "/game.public.der");
        // Half a key file can be read but is not a usable key. This counts as a signature
        // mismatch, not as an I/O error.
        key.resize(key.size() / 2);
        WriteFile(dir + "/game.public.der", key);
        EXPECT_EQ(qvResource::RESULT_SIGNATURE_MISMATCH,
                  qvResource::VerifyManifestSignature(dir.c_str(), opened.m_Manifest, digest.data(), 32));
    }

    // Signed with another key: the public key cannot open the signature (its PKCS#1 padding
    // does not check out), so it is refused before any digest is compared. Every way a signature
    // fails is one result to the caller.
    OpenedManifest other("wrongkey");
    ASSERT_NE(nullptr, other.m_Manifest);
    std::vector<uint8_t> digest = other.SignedDigest();
    {
        // The inner scope ends this capture before the last case starts its own, so each check
        // sees only the messages of its own call.
        LogCapture log;
        EXPECT_EQ(qvResource::RESULT_SIGNATURE_MISMATCH,
                  qvResource::VerifyManifestSignature(KeyDir().c_str(), other.m_Manifest, digest.data(), 32));
        EXPECT_TRUE(log.Contains("Decrypt: rsa_alt_decrypt_public_wrap failed")) << log.All();
    }

    // Signed with the right key over other data: the digests differ byte for byte.
    OpenedManifest opened("lz4");
    ASSERT_NE(nullptr, opened.m_Manifest);
    digest = opened.SignedDigest();
    // Flips a single bit. The length still agrees and the signature still opens, so only the byte
    // comparison can refuse it.
    digest[7] ^= 0x40;
    LogCapture log;
    EXPECT_EQ(qvResource::RESULT_SIGNATURE_MISMATCH,
              qvResource::VerifyManifestSignature(KeyDir().c_str(), opened.m_Manifest, digest.data(), 32));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Byte mismatch in decrypted manifest signature. Different keys used for signing?"))
        << log.All();
}

TEST(Manifest, bundled_resources_must_be_in_the_archive)
{
    OpenedManifest opened("excluded");
    ASSERT_NE(nullptr, opened.m_Manifest);
    ra::HArchiveIndexContainer archive = opened.m_Manifest->m_ArchiveIndex;
    // The excluded entry is listed but not stored, and is skipped.
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::VerifyResourcesInArchive(archive, opened.m_Manifest));
    qvArray<uint8_t> buffer;
    uint32_t size = 0;
    // Being listed in the manifest is not enough: the lookup finds the entry, but the archive has
    // no data for its digest.
    EXPECT_EQ(qvResource::RESULT_RESOURCE_NOT_FOUND,
              qvResource::LoadFromManifest(opened.m_Manifest, "/docs/excluded.testc", &size, &buffer));

    const rq::ManifestData* data = opened.m_Manifest->m_ManifestData;
    int index = qvResource::FindResourceIndex(opened.m_Manifest, qvHashString64("/docs/excluded.testc"));
    ASSERT_GE(index, 0);
    // A copy of the entry, so the flags can be changed without touching the manifest. Its URL and
    // digest pointers still refer to the manifest's memory, so opened must stay alive.
    rq::ResourceEntry entry = data->m_Resources.m_Data[index];
    EXPECT_EQ((uint32_t)rq::EXCLUDED, entry.m_Flags);

    // The excluded flag wins over the bundled one, so the entry is skipped although the archive
    // lacks it.
    entry.m_Flags = rq::BUNDLED | rq::EXCLUDED;
    EXPECT_EQ(qvResource::RESULT_OK, qvResource::VerifyResourcesInArchive(archive, &entry, 1, 20));

    // Without the excluded flag the same entry has to be in the archive. The call checks one entry
    // with 20-byte digests, and the missing one makes it fail.
    entry.m_Flags = rq::BUNDLED;
    LogCapture log;
    EXPECT_EQ(qvResource::RESULT_INVALID_DATA, qvResource::VerifyResourcesInArchive(archive, &entry, 1, 20));
    char hex[41];
    qvResource::BytesToHexString(entry.m_Hash.m_Data.m_Data, 20, hex, sizeof(hex));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            std::string("Resource '/docs/excluded.testc' (") + hex +
                                ") is expected to be in the bundle was not found.\nResource was modified between publishing the bundle and publishing the manifest?"))
        << log.All();
}

TEST(Manifest, set_manifest_puts_the_new_archive_in_front)
{
    // The loaders are registered globally, so the list is emptied first and the test does not
    // depend on what ran before. It is emptied again at the end.
    qvResource::ClearArchiveLoaders();
    ra::RegisterDefaultArchiveLoader();
    qvResource::NewFactoryParams params;
    qvResource::HFactory factory =
        qvResource::NewFactory(&params, ("qvmanif:" + ArchiveDir("lz4") + "/game.qvmanifest").c_str());
    ASSERT_NE(nullptr, factory);
    // Read before SetManifest, because afterwards GetManifest returns the new manifest.
    ra::HArchiveIndexContainer old_head = qvResource::GetManifest(factory)->m_ArchiveIndex;

    // The mixed archive uses other digests (SHA-256) for the same tree.
    std::string dir = ArchiveDir("mixed");
    qvResource::HManifest manifest = 0;
    ASSERT_EQ(ra::RESULT_OK, ra::OpenManifestFile((dir + "/game.qvmanifest").c_str(), &manifest));
    ASSERT_EQ(ra::RESULT_OK, ra::LoadArchiveFromFile((dir + "/game.arci").c_str(), (dir + "/game.arcd").c_str(), &manifest->m_ArchiveIndex));
    // From here on the factory holds the manifest, and the test does not delete it.
    qvResource::SetManifest(factory, manifest);
    EXPECT_EQ(manifest, qvResource::GetManifest(factory));
    // The new container is linked ahead of the old one, which stays reachable through m_Next.
    EXPECT_EQ(old_head, manifest->m_ArchiveIndex->m_Next);

    void* buffer = 0;
    uint32_t size = 0;
    // The lookup now goes through the new manifest, whose digest for this path is of another kind
    // than the old archive's, so a successful read shows that the new archive is in use.
    ASSERT_EQ(qvResource::RESULT_OK, qvResource::GetRaw(factory, "/a/c.testc", &buffer, &size));
    EXPECT_EQ(ReadFile(TreeDir() + "/a/c.testc"), std::vector<uint8_t>((uint8_t*)buffer, (uint8_t*)buffer + size));
    // GetRaw hands over a heap buffer that the caller must release with free.
    free(buffer);
    qvResource::DeleteFactory(factory);
    qvResource::ClearArchiveLoaders();
}
