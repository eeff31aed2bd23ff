#include <qvlib/crypt.h>

#include <qvlib/byte_order.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include <stdlib.h>
#include <string.h>

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/md5.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

namespace qvCrypt
{
    static const uint32_t XTEA_DELTA = 0x9E3779B9;
    static const uint32_t XTEA_CYCLES = 32;
    static const uint32_t XTEA_BLOCK_SIZE = 8;

    void XTeaEncipherBlock(uint32_t block[2], const uint32_t key[4])
    {
        uint32_t v0 = block[0];
        uint32_t v1 = block[1];
        uint32_t sum = 0;
        for (uint32_t i = 0; i < XTEA_CYCLES; ++i)
        {
            v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
            sum += XTEA_DELTA;
            v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        }
        block[0] = v0;
        block[1] = v1;
    }

    // XTEA in counter mode, the cipher of enciphered archive entries. There is no nonce: every
    // call starts the counter at 0, so all data under one key shares one keystream. That is what
    // the archive format fixes, and it makes this obfuscation, not secrecy; nothing else in the
    // engine may use it to protect data.
    static void XTeaCTR(uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length)
    {
        QV_ASSERT(key_length <= XTEA_MAX_KEY_LENGTH && "keylen <= 16");

        uint8_t padded_key[XTEA_MAX_KEY_LENGTH];
        memset(padded_key, 0, sizeof(padded_key));
        if (key_length > 0)
            memcpy(padded_key, key, key_length);
        uint32_t key_words[4];
        for (uint32_t i = 0; i < 4; ++i)
            key_words[i] = qvByteOrder::LoadU32BE(padded_key + i * 4);

        uint64_t counter = 0;
        uint32_t offset = 0;
        while (offset < data_length)
        {
            uint32_t block[2] = { (uint32_t)(counter >> 32), (uint32_t)counter };
            XTeaEncipherBlock(block, key_words);
            uint8_t keystream[XTEA_BLOCK_SIZE];
            qvByteOrder::StoreU32BE(keystream, block[0]);
            qvByteOrder::StoreU32BE(keystream + 4, block[1]);

            uint32_t n = data_length - offset;
            if (n > XTEA_BLOCK_SIZE)
                n = XTEA_BLOCK_SIZE;
            for (uint32_t i = 0; i < n; ++i)
                data[offset + i] ^= keystream[i];
            offset += n;
            ++counter;
        }
    }

    int Encrypt(Algorithm algorithm, uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length)
    {
        (void)algorithm;
        XTeaCTR(data, data_length, key, key_length);
        return 0;
    }

    int Decrypt(Algorithm algorithm, uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length)
    {
        (void)algorithm;
        XTeaCTR(data, data_length, key, key_length);
        return 0;
    }

    static void LogLibraryError(int code)
    {
        char text[512];
        mbedtls_strerror(code, text, sizeof(text));
        qvLogError("mbedtls: %s0x%04x - %s", code < 0 ? "-" : "", (unsigned)(code < 0 ? -code : code), text);
    }

    // Seeds the generator the public-key operation is given; any fixed label of this length serves.
    static const char DRBG_PERSONALIZATION[] = "qvcrypt_rsa_check";
    static_assert(sizeof(DRBG_PERSONALIZATION) - 1 == 17, "the personalisation label is 17 bytes");

    int DecryptPublicKey(const uint8_t* key, uint32_t key_length, const uint8_t* data, uint32_t data_length,
                         uint8_t** output, uint32_t* output_length)
    {
        *output = 0;
        *output_length = 0;

        mbedtls_pk_context pk;
        mbedtls_ctr_drbg_context ctr_drbg;
        mbedtls_entropy_context entropy;
        mbedtls_pk_init(&pk);
        mbedtls_ctr_drbg_init(&ctr_drbg);
        mbedtls_entropy_init(&entropy);

        int result = 1;
        int ret = mbedtls_ctr_drbg_seed(&ctr_drbg, mbedtls_entropy_func, &entropy,
                                        (const unsigned char*)DRBG_PERSONALIZATION, sizeof(DRBG_PERSONALIZATION) - 1);
        if (ret != 0)
        {
            LogLibraryError(ret);
            qvLogError("Decrypt: mbedtls_ctr_drbg_seed failed: %d", ret);
        }
        else if ((ret = mbedtls_pk_parse_public_key(&pk, key, key_length)) != 0)
        {
            LogLibraryError(ret);
            qvLogError("Decrypt: mbedtls_pk_parse_public_key failed: %d", ret);
        }
        else
        {
            // Only an RSA key has the public-mode decryption; any other parsed key type is bad
            // input rather than something to hand to the RSA code.
            if (!mbedtls_pk_can_do(&pk, MBEDTLS_PK_RSA) || data_length != mbedtls_pk_get_len(&pk))
            {
                ret = MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
            }
            else
            {
                uint8_t* block = (uint8_t*)malloc(PUBLIC_KEY_OUTPUT_SIZE);
                size_t olen = 0;
                ret = mbedtls_rsa_pkcs1_decrypt(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, &ctr_drbg,
                                                MBEDTLS_RSA_PUBLIC, &olen, data, block, PUBLIC_KEY_OUTPUT_SIZE);
                if (ret == 0)
                {
                    *output = block;
                    *output_length = (uint32_t)olen;
                    result = 0;
                }
                else
                {
                    free(block);
                }
            }
            if (ret != 0)
            {
                LogLibraryError(ret);
                qvLogError("Decrypt: rsa_alt_decrypt_public_wrap failed: %d", ret);
            }
        }

        mbedtls_pk_free(&pk);
        mbedtls_ctr_drbg_free(&ctr_drbg);
        mbedtls_entropy_free(&entropy);
        return result;
    }

    void HashMd5(const uint8_t* data, uint32_t length, uint8_t digest[16])
    {
        if (mbedtls_md5_ret(data, length, digest) != 0)
            memset(digest, 0, 16);
    }

    void HashSha1(const uint8_t* data, uint32_t length, uint8_t digest[20])
    {
        if (mbedtls_sha1_ret(data, length, digest) != 0)
            memset(digest, 0, 20);
    }

    void HashSha256(const uint8_t* data, uint32_t length, uint8_t digest[32])
    {
        if (mbedtls_sha256_ret(data, length, digest, 0) != 0)
            memset(digest, 0, 32);
    }

    void HashSha512(const uint8_t* data, uint32_t length, uint8_t digest[64])
    {
        if (mbedtls_sha512_ret(data, length, digest, 0) != 0)
            memset(digest, 0, 64);
    }

    static const uint32_t INVALID_SIZE = 0xFFFFFFFF;

    // Applies the size convention shared by both Base64 directions.
    static bool Base64Result(int ret, size_t olen, uint32_t requested_size, uint32_t* size)
    {
        if (ret == 0)
        {
            *size = (uint32_t)olen;
            return true;
        }
        // Only a buffer that was too small has a meaningful "needed" size; a size that does not
        // fit the 32-bit answer is reported as a plain failure rather than truncated.
        if (ret == MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL && requested_size == 0 && olen < INVALID_SIZE)
            *size = (uint32_t)olen;
        else
            *size = INVALID_SIZE;
        return false;
    }

    bool Base64Encode(const uint8_t* data, uint32_t length, char* out, uint32_t* size)
    {
        uint32_t requested_size = *size;
        size_t olen = 0;
        int ret = mbedtls_base64_encode((unsigned char*)out, requested_size, &olen, data, length);
        return Base64Result(ret, olen, requested_size, size);
    }

    bool Base64Decode(const char* text, uint32_t length, uint8_t* out, uint32_t* size)
    {
        // The library decodes a trailing partial quantum ("YW") to nothing and reports success;
        // such text is refused instead of losing its last bytes. Line breaks and spaces, which
        // the library skips, do not count.
        uint32_t significant = 0;
        for (uint32_t i = 0; i < length; ++i)
        {
            if (text[i] != ' ' && text[i] != '\r' && text[i] != '\n')
                ++significant;
        }
        if (significant % 4 != 0)
        {
            *size = INVALID_SIZE;
            return false;
        }
        uint32_t requested_size = *size;
        size_t olen = 0;
        int ret = mbedtls_base64_decode(out, requested_size, &olen, (const unsigned char*)text, length);
        return Base64Result(ret, olen, requested_size, size);
    }
}

int EncryptXTeaCTR(uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length)
{
    return qvCrypt::Encrypt(qvCrypt::ALGORITHM_XTEA, data, data_length, key, key_length);
}

int DecryptXTeaCTR(uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length)
{
    return qvCrypt::Decrypt(qvCrypt::ALGORITHM_XTEA, data, data_length, key, key_length);
}
