#ifndef QVSDK_QVLIB_HASH_H
#define QVSDK_QVLIB_HASH_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

// Names become hashes once and are compared as numbers from then on. Compiled resources store
// the 64-bit values made by the resource compiler, so these functions must give exactly the same
// bits: the 64-bit hash is the MurmurHash2A construction carried out on 64-bit words (not
// MurmurHash64A), the 32-bit hash is MurmurHash2A, both with seed 0.
//
// The optional reverse table remembers which bytes produced a hash so that logs and tools can
// print names. It is off until qvHashEnableReverseHash(true); a shipped game leaves it off, and
// then every lookup answers null or "<unknown>".
//
// Everything here is exported by name with C linkage for native extensions.

#ifndef QV_DLLEXPORT
#define QV_DLLEXPORT __attribute__((visibility("default")))
#endif

// The engine-wide identifier. 0 is the hash of the empty name and means "no identifier".
typedef uint64_t qvHashId;

// Caller-owned state of an incremental hash. Plain records: embed and copy them freely; they own
// nothing but the reverse-table slot named by m_ReverseHashEntryIndex (0: none).
struct qvHashState32
{
    uint32_t m_Hash;
    // Up to three pending bytes, little-endian, not yet mixed.
    uint32_t m_Tail;
    uint32_t m_Count;
    // Total bytes fed so far.
    uint32_t m_Size;
    uint32_t m_ReverseHashEntryIndex;
};

struct qvHashState64
{
    uint64_t m_Hash;
    // Up to seven pending bytes, little-endian, not yet mixed.
    uint64_t m_Tail;
    uint32_t m_Count;
    uint32_t m_Size;
    uint32_t m_ReverseHashEntryIndex;
};

#ifdef __cplusplus
extern "C" {
#endif

// Never touch the reverse table.
QV_DLLEXPORT uint32_t qvHashBufferNoReverse32(const void* buffer, uint32_t buffer_len);
QV_DLLEXPORT uint64_t qvHashBufferNoReverse64(const void* buffer, uint32_t buffer_len);

// The same values; with the reverse table on, inputs of at most 1024 bytes are recorded. The
// first text recorded for a hash stays.
QV_DLLEXPORT uint32_t qvHashBuffer32(const void* buffer, uint32_t buffer_len);
QV_DLLEXPORT uint64_t qvHashBuffer64(const void* buffer, uint32_t buffer_len);
QV_DLLEXPORT uint32_t qvHashString32(const char* string);
QV_DLLEXPORT uint64_t qvHashString64(const char* string);

// Incremental hashing gives the one-shot value of the concatenated bytes, however they are split.
// With reverse_hash set (and the table on) the state collects its bytes in a slot of the reverse
// table; Final records them and gives the slot back, Release gives it back without a hash.
QV_DLLEXPORT void qvHashInit32(struct qvHashState32* hash_state, bool reverse_hash);
QV_DLLEXPORT void qvHashClone32(struct qvHashState32* hash_state, const struct qvHashState32* source_hash_state, bool reverse_hash);
QV_DLLEXPORT void qvHashUpdateBuffer32(struct qvHashState32* hash_state, const void* buffer, uint32_t buffer_len);
QV_DLLEXPORT uint32_t qvHashFinal32(struct qvHashState32* hash_state);
QV_DLLEXPORT void qvHashRelease32(struct qvHashState32* hash_state);

QV_DLLEXPORT void qvHashInit64(struct qvHashState64* hash_state, bool reverse_hash);
QV_DLLEXPORT void qvHashClone64(struct qvHashState64* hash_state, const struct qvHashState64* source_hash_state, bool reverse_hash);
QV_DLLEXPORT void qvHashUpdateBuffer64(struct qvHashState64* hash_state, const void* buffer, uint32_t buffer_len);
QV_DLLEXPORT uint64_t qvHashFinal64(struct qvHashState64* hash_state);
QV_DLLEXPORT void qvHashRelease64(struct qvHashState64* hash_state);

// The recorded bytes of a hash (NUL-terminated) and, through length when not null, their count;
// null when the table is off or nothing was recorded. The text stays valid until the hash is
// erased or the table is switched off: copy it or use it at once.
QV_DLLEXPORT const void* qvHashReverse32(uint32_t hash, uint32_t* length);
QV_DLLEXPORT const void* qvHashReverse64(uint64_t hash, uint32_t* length);
// The recorded text, or "<unknown>".
QV_DLLEXPORT const char* qvHashReverseSafe64(uint64_t hash);

// Forgets and frees the recorded text of a hash; nothing when absent or when the table is off.
QV_DLLEXPORT void qvHashReverseErase32(uint32_t hash);
QV_DLLEXPORT void qvHashReverseErase64(uint64_t hash);

// Switching off frees every recorded text and every slot's bytes.
QV_DLLEXPORT void qvHashEnableReverseHash(bool enable);

#ifdef __cplusplus
}
#endif

#endif
