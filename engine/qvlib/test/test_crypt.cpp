/*
 * Checks the XTEA counter mode, digests, Base64 and RSA public-key decryption of qvCrypt against
 * fixed vectors and fixture files, many of them made with OpenSSL. The helpers from codec_test
 * bring in those fixtures and convert to and from hex, while small wrappers here hide the in-place
 * and output-pointer conventions of the calls. The exported C functions are also looked up by name
 * at run time. The RSA tests additionally compare the error lines that get logged.
 */
#include <qvlib/crypt.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "codec_test_util.h"

using namespace codec_test;

namespace
{
    // Encryption works in place, so data is taken by value: the caller's vector stays as the
    // plaintext for later comparison.
    std::vector<uint8_t> Ctr(std::vector<uint8_t> data, const std::vector<uint8_t>& key)
    {
        EXPECT_EQ(0, qvCrypt::Encrypt(qvCrypt::ALGORITHM_XTEA, data.data(), (uint32_t)data.size(), key.data(), (uint32_t)key.size()));
        return data;
    }
}

TEST(XTea, block_cipher_matches_published_vector)
{
    // Key and block are given as 32-bit words and not bytes, so no byte order is involved here;
    // the counter-mode tests cover that part.
    uint32_t key[4] = { 0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f };
    uint32_t block[2] = { 0x41424344, 0x45464748 };
    qvCrypt::XTeaEncipherBlock(block, key);
    EXPECT_EQ(0x497df3d0u, block[0]);
    EXPECT_EQ(0x72612cb5u, block[1]);
}

TEST(XTea, counter_mode_matches_independent_transcription_and_is_its_own_inverse)
{
    std::ifstream cases(FixturePath("xtea_ctr_cases.txt"));
    std::string line;
    int count = 0;
    while (std::getline(cases, line))
    {
        std::istringstream fields(line);
        std::string key_hex, plain_hex, cipher_hex;
        // Each line holds key, plaintext and expected ciphertext in hex, separated by whitespace.
        fields >> key_hex >> plain_hex >> cipher_hex;
        std::vector<uint8_t> key = FromHex(key_hex);
        std::vector<uint8_t> plain = FromHex(plain_hex);
        std::vector<uint8_t> cipher = FromHex(cipher_hex);
        SCOPED_TRACE(line.substr(0, 80));

        std::vector<uint8_t> ours = Ctr(plain, key);
        EXPECT_EQ(cipher, ours);
        // Counter mode XORs the data with a keystream that depends only on key and position, so a
        // second pass with the same key restores the plaintext.
        EXPECT_EQ(plain, Ctr(ours, key));

        // The two exports and Decrypt are the same operation.
        std::vector<uint8_t> a = plain, b = plain, c = plain;
        EXPECT_EQ(0, EncryptXTeaCTR(a.data(), (uint32_t)a.size(), key.data(), (uint32_t)key.size()));
        EXPECT_EQ(0, DecryptXTeaCTR(b.data(), (uint32_t)b.size(), key.data(), (uint32_t)key.size()));
        EXPECT_EQ(0, qvCrypt::Decrypt(qvCrypt::ALGORITHM_XTEA, c.data(), (uint32_t)c.size(), key.data(), (uint32_t)key.size()));
        EXPECT_EQ(cipher, a);
        EXPECT_EQ(cipher, b);
        EXPECT_EQ(cipher, c);
        ++count;
    }
    // A fixture that could not be opened yields no lines, and the loop would then pass without
    // checking anything.
    ASSERT_GT(count, 0) << "no cases read";
}

// Rebuilds the keystream from single block encryptions, which fixes the counter layout and byte
// order independently of the fixture file.
TEST(XTea, thirteen_bytes_use_counter_0_then_five_bytes_of_counter_1)
{
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = (uint8_t)(0xA0 + i);
    // Key bytes are joined with the first byte highest: A0 A1 A2 A3 becomes 0xA0A1A2A3.
    uint32_t words[4];
    for (int i = 0; i < 4; ++i)
        words[i] = (uint32_t)key[i * 4] << 24 | (uint32_t)key[i * 4 + 1] << 16 | (uint32_t)key[i * 4 + 2] << 8 | key[i * 4 + 3];
    uint8_t keystream[16];
    for (uint32_t counter = 0; counter < 2; ++counter)
    {
        // The counter sits in the second word, starts at 0 and goes up by one per 8-byte block.
        uint32_t block[2] = { 0, counter };
        qvCrypt::XTeaEncipherBlock(block, words);
        for (int i = 0; i < 4; ++i)
        {
            // Output words are split with the highest byte first: i = 0 shifts by 24, i = 3 by 0.
            keystream[counter * 8 + i] = (uint8_t)(block[0] >> (24 - 8 * i));
            keystream[counter * 8 + 4 + i] = (uint8_t)(block[1] >> (24 - 8 * i));
        }
    }
    uint8_t data[13];
    // Encrypting zeros leaves the bare keystream in data, since 0 XOR k is k.
    memset(data, 0, sizeof(data));
    EncryptXTeaCTR(data, sizeof(data), key, sizeof(key));
    // The 13 bytes are block 0 in full and the first 5 bytes of block 1; the other 3 bytes of that
    // block are thrown away.
    EXPECT_EQ(ToHex(keystream, 13), ToHex(data, 13));
}

TEST(XTea, short_key_equals_key_padded_with_zeros)
{
    // 29 bytes make three whole blocks and a partial one of 5 bytes.
    std::vector<uint8_t> data(29);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 13);
    std::vector<uint8_t> short_key = { 's', 'h', 'o', 'r', 't' };
    std::vector<uint8_t> padded = short_key;
    padded.resize(16, 0);
    EXPECT_EQ(Ctr(data, padded), Ctr(data, short_key));
    // Guards against both calls leaving the data unchanged, which would satisfy the comparison
    // above.
    EXPECT_NE(data, Ctr(data, short_key));
}

TEST(XTeaDeathTest, key_longer_than_16_bytes_is_refused)
{
    uint8_t data[8] = { 0 };
    uint8_t key[17] = { 0 };
    // Shorter keys are padded, but a longer one is not cut down: 17 bytes stop the process on the
    // keylen check.
    EXPECT_DEATH(EncryptXTeaCTR(data, sizeof(data), key, sizeof(key)), "keylen <= 16");
}

// dlsym finds these only if they are exported under their plain, unmangled names, so a lost export
// or C linkage fails here and not in a program that loads them by name.
TEST(Exports, exported_functions_are_found_by_name)
{
    const char* names[] = { "EncryptXTeaCTR", "DecryptXTeaCTR", "LZ4CompressBuffer", "LZ4DecompressBuffer", "LZ4MaxCompressedSize" };
    for (const char* name : names)
        EXPECT_TRUE(dlsym(RTLD_DEFAULT, name) != 0) << name;

    // dlsym returns an untyped pointer, so the compiler cannot check this signature; it has to be
    // kept in step with the export by hand.
    typedef int (*FXTea)(uint8_t*, uint32_t, const uint8_t*, uint32_t);
    FXTea encrypt = (FXTea)dlsym(RTLD_DEFAULT, "EncryptXTeaCTR");
    ASSERT_TRUE(encrypt != 0);
    uint8_t data[8] = { 0 };
    uint8_t expected[8] = { 0 };
    const uint8_t key[2] = { 1, 2 };
    EXPECT_EQ(0, encrypt(data, sizeof(data), key, sizeof(key)));
    qvCrypt::Encrypt(qvCrypt::ALGORITHM_XTEA, expected, sizeof(expected), key, sizeof(key));
    EXPECT_EQ(0, memcmp(expected, data, sizeof(data)));
}

namespace
{
    // One pointer type for the digest functions, so that they can share a table; the casts in that
    // table bring each function to it.
    typedef void (*FDigest)(const uint8_t*, uint32_t, uint8_t*);
    struct DigestCase
    {
        const char* m_Extension;
        FDigest     m_Function;
        // Digest length in bytes, which is half the number of hex digits in the expected file.
        uint32_t    m_Size;
    };

    // Reads the first whitespace-delimited word, so a trailing newline does no harm. A missing
    // file gives an empty string, which the caller's length check rejects.
    std::string OpensslDigest(const std::string& path)
    {
        std::ifstream f(path);
        std::string hex;
        f >> hex;
        return hex;
    }
}

TEST(Digest, digests_equal_openssl_dgst)
{
    const DigestCase cases[] = {
        { "md5", (FDigest)qvCrypt::HashMd5, 16 },
        { "sha1", (FDigest)qvCrypt::HashSha1, 20 },
        { "sha256", (FDigest)qvCrypt::HashSha256, 32 },
        { "sha512", (FDigest)qvCrypt::HashSha512, 64 },
    };
    for (const char* input : { "digest_text.bin", "digest_bytes.bin", "digest_empty.bin" })
    {
        std::vector<uint8_t> data = ReadFixture(input);
        for (const DigestCase& c : cases)
        {
            uint8_t digest[64];
            // A known filler makes any byte written past a shorter digest visible.
            memset(digest, 0xEE, sizeof(digest));
            c.m_Function(data.data(), (uint32_t)data.size(), digest);
            std::string expected = OpensslDigest(FixturePath(std::string(input) + "." + c.m_Extension));
            // Two hex digits per byte, so MD5 needs 32 characters. Stopping here separates an
            // unusable fixture from a wrong digest.
            ASSERT_EQ(2u * c.m_Size, expected.size()) << input << " " << c.m_Extension;
            EXPECT_EQ(expected, ToHex(digest, c.m_Size)) << input << " " << c.m_Extension;
            // Nothing beyond the digest's own size is written.
            if (c.m_Size < 64)
            {
                // SHA-512 fills the whole buffer and leaves no filler byte to inspect, hence the
                // condition.
                EXPECT_EQ(0xEE, digest[c.m_Size]);
            }
        }
    }
}

TEST(Base64, encoding_and_decoding_agree_with_openssl_base64)
{
    for (const char* input : { "digest_text.bin", "digest_bytes.bin", "digest_empty.bin" })
    {
        SCOPED_TRACE(input);
        std::vector<uint8_t> data = ReadFixture(input);
        std::vector<uint8_t> expected = ReadFixture(std::string(input) + ".b64");

        uint32_t size = 0;
        // Null output with size 0 only asks for the space needed, so the return value is not
        // checked: it is false when there is something to encode.
        qvCrypt::Base64Encode(data.data(), (uint32_t)data.size(), 0, &size);
        // Empty input reports a need of 0, yet the second call still gets a real buffer with room
        // for one character.
        std::vector<char> text(size > 0 ? size : 1);
        size = (uint32_t)text.size();
        ASSERT_TRUE(qvCrypt::Base64Encode(data.data(), (uint32_t)data.size(), text.data(), &size));
        EXPECT_EQ(std::string(expected.begin(), expected.end()), std::string(text.data(), size));
        // The size on success leaves out the terminating NUL, so the NUL sits exactly at
        // text[size].
        EXPECT_EQ(0, text[size]);

        // The extra byte keeps the buffer and its size nonzero for empty input, so the call
        // decodes instead of asking.
        std::vector<uint8_t> decoded(data.size() + 1);
        // Goes in as the buffer's capacity and comes back as the number of bytes decoded.
        uint32_t decoded_size = (uint32_t)decoded.size();
        ASSERT_TRUE(qvCrypt::Base64Decode((const char*)expected.data(), (uint32_t)expected.size(), decoded.data(), &decoded_size));
        decoded.resize(decoded_size);
        EXPECT_EQ(data, decoded);
    }
}

TEST(Base64, sizes_follow_the_ask_first_convention)
{
    const uint8_t abc[3] = { 'a', 'b', 'c' };
    char text[8];
    uint8_t bytes[8];
    // m_Size 0 means asking, with a null output pointer. Failure reports either the needed size,
    // when asking, or 0xFFFFFFFF for a real error. Encoding "abc" asks for 5 including the NUL but
    // reports 4 once done. A null m_Output means there is no text to compare.
    struct Case
    {
        bool        m_Encode;
        const char* m_Input;
        uint32_t    m_Size;
        bool        m_Ok;
        uint32_t    m_ResultSize;
        const char* m_Output;
    } cases[] = {
        { true, "abc", 0, false, 5, 0 },            // asking: four characters and the NUL
        { true, "abc", 5, true, 4, "YWJj" },
        { true, "abc", 4, false, 0xFFFFFFFF, 0 },   // too small but not asking
        { true, "", 0, true, 0, "" },
        { false, "YWJj", 0, false, 3, 0 },
        { false, "YWJj", 3, true, 3, "abc" },
        { false, "YWJj", 2, false, 0xFFFFFFFF, 0 },
        { false, "YW==", 8, true, 1, "a" },
        { false, "YWJj\r\nYWJj", 8, true, 6, "abcabc" },
        { false, "YW", 8, false, 0xFFFFFFFF, 0 },   // a partial quantum is refused, not dropped
        { false, "Y!Jj", 0, false, 0xFFFFFFFF, 0 }, // invalid text has no "needed" size
        { false, "", 0, true, 0, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Encode ? "encode " : "decode ") + c.m_Input + " size " + std::to_string(c.m_Size));
        uint32_t size = c.m_Size;
        bool ok;
        std::string out;
        if (c.m_Encode)
        {
            // Encoding reads from abc, and m_Input supplies only the length; an empty input is
            // passed as a null pointer.
            ok = qvCrypt::Base64Encode(c.m_Input[0] ? abc : 0, (uint32_t)strlen(c.m_Input), c.m_Size ? text : 0, &size);
            // Copied only on success, because after a failure size may be 0xFFFFFFFF and not a
            // length.
            if (ok)
                out.assign(text, size);
        }
        else
        {
            ok = qvCrypt::Base64Decode(c.m_Input, (uint32_t)strlen(c.m_Input), c.m_Size ? bytes : 0, &size);
            if (ok)
                out.assign((const char*)bytes, size);
        }
        EXPECT_EQ(c.m_Ok, ok);
        EXPECT_EQ(c.m_ResultSize, size);
        if (c.m_Output)
        {
            EXPECT_EQ(c.m_Output, out);
        }
    }
}

namespace
{
    struct PublicKeyResult
    {
        int                  m_Result;
        bool                 m_OutputNull;
        std::vector<uint8_t> m_Output;
    };

    PublicKeyResult DecryptPublicKey(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data)
    {
        PublicKeyResult r;
        // Starts as a non-null dummy, so m_OutputNull can be true only if the call itself stored
        // null. On failure it must do so, or the dummy would be read and freed below.
        uint8_t* output = (uint8_t*)1;
        uint32_t length = 12345;
        r.m_Result = qvCrypt::DecryptPublicKey(key.data(), (uint32_t)key.size(), data.data(), (uint32_t)data.size(), &output, &length);
        r.m_OutputNull = output == 0;
        if (output != 0)
        {
            // The caller owns the returned buffer, so its bytes are copied out before it is
            // released with free().
            r.m_Output.assign(output, output + length);
            free(output);
        }
        return r;
    }
}

TEST(Rsa, public_decrypt_recovers_digest_signed_by_openssl)
{
    // Created before the call, so that lines logged during it are collected; success must log
    // none.
    ErrorLines errors;
    PublicKeyResult r = DecryptPublicKey(ReadFixture("rsa_pub.der"), ReadFixture("rsa_signature.bin"));
    EXPECT_EQ(0, r.m_Result);
    EXPECT_EQ(ReadFixture("rsa_digest.bin"), r.m_Output);
    EXPECT_TRUE(errors.Get().empty());
}

TEST(Rsa, failures_return_1_with_the_library_error_logged)
{
    std::vector<uint8_t> key = ReadFixture("rsa_pub.der");
    std::vector<uint8_t> signature = ReadFixture("rsa_signature.bin");
    // One byte less than the signature, which the library rejects as bad input: -0x4080 is the
    // -16512 in the second line.
    std::vector<uint8_t> short_signature(signature.begin(), signature.end() - 1);
    std::vector<uint8_t> bad_key(key.begin(), key.begin() + key.size() / 2);
    // Both expected lines are prefixes. Where the exact code can vary they stop early, as in
    // "-0x4" for the wrong key.
    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Key;
        std::vector<uint8_t> m_Data;
        const char*          m_LibraryLine;
        const char*          m_Line;
    } cases[] = {
        // Under the other key the signature is either badly padded or, when it exceeds that
        // modulus, refused by the public operation; the fresh keys decide which.
        { "wrong key", ReadFixture("rsa_other_pub.der"), signature,
          "QVLIB|ERROR:QVLIB: mbedtls: -0x4",
          "QVLIB|ERROR:QVLIB: Decrypt: rsa_alt_decrypt_public_wrap failed: -1" },
        { "data one byte short", key, short_signature,
          "QVLIB|ERROR:QVLIB: mbedtls: -0x4080 - RSA - Bad input parameters to function",
          "QVLIB|ERROR:QVLIB: Decrypt: rsa_alt_decrypt_public_wrap failed: -16512" },
        { "payload larger than the output block", key, ReadFixture("rsa_long_signature.bin"),
          "QVLIB|ERROR:QVLIB: mbedtls: -0x4400 - RSA - The output buffer for decryption is not large enough",
          "QVLIB|ERROR:QVLIB: Decrypt: rsa_alt_decrypt_public_wrap failed: -17408" },
        { "truncated key", bad_key, signature, "QVLIB|ERROR:QVLIB: mbedtls: -0x3",
          "QVLIB|ERROR:QVLIB: Decrypt: mbedtls_pk_parse_public_key failed: -" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A fresh collector for each case, so the count of two lines belongs to that case alone.
        ErrorLines errors;
        PublicKeyResult r = DecryptPublicKey(c.m_Key, c.m_Data);
        EXPECT_EQ(1, r.m_Result);
        EXPECT_TRUE(r.m_OutputNull);
        // Stops the test here, because the checks below index both lines.
        ASSERT_EQ(2u, errors.Get().size());
        // A find result of 0 means the logged line starts with the expected text; the library's
        // line has to come before the one from Decrypt.
        EXPECT_EQ(0u, errors.Get()[0].find(c.m_LibraryLine)) << errors.Get()[0];
        EXPECT_EQ(0u, errors.Get()[1].find(c.m_Line)) << errors.Get()[1];
    }
}
