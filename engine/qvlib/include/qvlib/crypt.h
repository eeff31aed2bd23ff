#ifndef QVLIB_CRYPT_H
#define QVLIB_CRYPT_H

#include <stdint.h>

// The engine's few cryptographic operations: the XTEA stream cipher that obfuscates archive
// entries, RSA public-key decryption for signed manifests, the standard digests and Base64.
// Everything but XTEA is mbed TLS underneath. All of it keeps its state on the stack and may run
// on any thread.

namespace qvCrypt
{
    enum Algorithm
    {
        ALGORITHM_XTEA = 0,
    };

    static const uint32_t XTEA_MAX_KEY_LENGTH = 16;
    // Size of the block DecryptPublicKey allocates for its output.
    static const uint32_t PUBLIC_KEY_OUTPUT_SIZE = 64;

    // XTEA in counter mode over data in place; key_length <= 16 (shorter keys are zero-padded).
    // The counter starts at 0 on every call, so the operation is its own inverse. The algorithm
    // argument is not consulted. Always returns 0.
    int Encrypt(Algorithm algorithm, uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length);
    int Decrypt(Algorithm algorithm, uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length);

    // The bare XTEA block cipher (32 cycles) on the two words of one block, in place. key holds
    // the four key words. Counter mode is built on it; exposed so it can be checked on its own.
    void XTeaEncipherBlock(uint32_t block[2], const uint32_t key[4]);

    // RSA public-key decryption with PKCS#1 v1.5 padding under a DER public key. data_length must
    // equal the key's modulus length. On success returns 0 and *output is a new block of
    // PUBLIC_KEY_OUTPUT_SIZE bytes, freed with free(), holding *output_length bytes. On failure
    // (logged) returns 1 and *output is null.
    int DecryptPublicKey(const uint8_t* key, uint32_t key_length, const uint8_t* data, uint32_t data_length,
                         uint8_t** output, uint32_t* output_length);

    // Digests of a buffer. A library error leaves an all-zero digest.
    void HashMd5(const uint8_t* data, uint32_t length, uint8_t digest[16]);
    void HashSha1(const uint8_t* data, uint32_t length, uint8_t digest[20]);
    void HashSha256(const uint8_t* data, uint32_t length, uint8_t digest[32]);
    void HashSha512(const uint8_t* data, uint32_t length, uint8_t digest[64]);

    // Standard Base64 ('+', '/', '=' padding). *size is the output buffer size on entry (for
    // encoding it must hold 4 * ceil(length / 3) characters and a NUL) and the number of
    // characters (without the NUL) or bytes written on return. On failure *size is 0xFFFFFFFF,
    // except that a caller who passed *size == 0 gets the size the output needs (for encoding,
    // NUL included), so the size can be asked first.
    bool Base64Encode(const uint8_t* data, uint32_t length, char* out, uint32_t* size);
    bool Base64Decode(const char* text, uint32_t length, uint8_t* out, uint32_t* size);
}

// Exported from the executable by name for native extensions: the same XTEA-CTR operation.
extern "C"
{
    __attribute__((visibility("default"))) int EncryptXTeaCTR(uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length);
    __attribute__((visibility("default"))) int DecryptXTeaCTR(uint8_t* data, uint32_t data_length, const uint8_t* key, uint32_t key_length);
}

#endif
