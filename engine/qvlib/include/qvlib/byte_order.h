/*
 * Converts unsigned integers between the host's order and a fixed order in memory. The 16-bit
 * functions work byte by byte with shifts, so they need no test of the host; the wider ones copy
 * the whole word and swap it only where the host's order differs from the named one. Each store is
 * undone by the load of the same suffix, and the pointer must cover the full width.
 */
#ifndef QVLIB_BYTE_ORDER_H
#define QVLIB_BYTE_ORDER_H

// Byte-order loads and stores from unaligned memory, the one spelling every format reader and
// writer uses (archive indexes are big-endian, hash input and wire formats little-endian). memcpy
// keeps unaligned access defined; the compiler turns each into a single move (and bswap).

#include <stdint.h>
#include <string.h>

namespace qvByteOrder
{
    inline uint16_t LoadU16LE(const void* p)
    {
        const uint8_t* b = (const uint8_t*)p;
        // Bytes promote to int before the shift, so no high bits are lost: 34 12 gives 0x34 |
        // 0x1200 = 0x1234.
        return (uint16_t)(b[0] | (b[1] << 8));
    }

    inline uint32_t LoadU32LE(const void* p)
    {
        uint32_t v;
        memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = __builtin_bswap32(v);
#endif
        return v;
    }

    inline uint64_t LoadU64LE(const void* p)
    {
        uint64_t v;
        memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }

    inline uint16_t LoadU16BE(const void* p)
    {
        const uint8_t* b = (const uint8_t*)p;
        return (uint16_t)((b[0] << 8) | b[1]);
    }

    inline uint32_t LoadU32BE(const void* p)
    {
        uint32_t v;
        memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Bytes 00 00 01 00 arrive here as 0x00010000; the swap makes 0x00000100, 256.
        v = __builtin_bswap32(v);
#endif
        return v;
    }

    inline uint64_t LoadU64BE(const void* p)
    {
        uint64_t v;
        memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }

    inline void StoreU16LE(void* p, uint16_t v)
    {
        uint8_t* b = (uint8_t*)p;
        b[0] = (uint8_t)v;
        b[1] = (uint8_t)(v >> 8);
    }

    inline void StoreU32LE(void* p, uint32_t v)
    {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        // Swaps the by-value parameter, so the caller's variable keeps its order.
        v = __builtin_bswap32(v);
#endif
        memcpy(p, &v, 4);
    }

    inline void StoreU64LE(void* p, uint64_t v)
    {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        memcpy(p, &v, 8);
    }

    inline void StoreU16BE(void* p, uint16_t v)
    {
        uint8_t* b = (uint8_t*)p;
        b[0] = (uint8_t)(v >> 8);
        b[1] = (uint8_t)v;
    }

    inline void StoreU32BE(void* p, uint32_t v)
    {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap32(v);
#endif
        memcpy(p, &v, 4);
    }

    inline void StoreU64BE(void* p, uint64_t v)
    {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // For 1 the swapped word is 0x0100000000000000, which this host lays out as seven 00
        // bytes, then 01.
        v = __builtin_bswap64(v);
#endif
        memcpy(p, &v, 8);
    }
}

#endif
