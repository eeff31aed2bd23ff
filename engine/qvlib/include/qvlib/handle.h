#ifndef QVLIB_HANDLE_H
#define QVLIB_HANDLE_H

// Versioned handles: a u32 of version << 16 | index into a pool of at most 65,536 slots. A slot's
// version changes each time it is reused, so a handle kept past its object's death no longer matches
// and is caught where it comes in. Handle 0 is never valid: versions start at 1 and skip 0 when they
// wrap. Typed buffers, GUI nodes, particle instances and timers all use this one layout.

#include <stdint.h>

namespace qvHandle
{
    const uint32_t INDEX_MASK = 0xffff;
    const uint32_t MAX_INDEX_COUNT = 0x10000;

    inline uint32_t Make(uint16_t version, uint32_t index)
    {
        return ((uint32_t)version << 16) | (index & INDEX_MASK);
    }

    inline uint32_t GetIndex(uint32_t handle) { return handle & INDEX_MASK; }
    inline uint16_t GetVersion(uint32_t handle) { return (uint16_t)(handle >> 16); }

    // The version after `version`, from 1 to max_version and round again; never 0. Pools that
    // reserve a version as a marker (GUI nodes keep 0xffff out) pass a lower maximum.
    inline uint16_t NextVersion(uint16_t version, uint16_t max_version = 0xffff)
    {
        return (version == 0 || version >= max_version) ? 1 : (uint16_t)(version + 1);
    }
}

#endif
