#ifndef SCRIPT_SCRIPT_TABLE_H
#define SCRIPT_SCRIPT_TABLE_H

#include <stdint.h>

extern "C"
{
#include <lua.h>
}

// Serialised tables: the self-contained byte image of a Lua table ("HDTB", little-endian) used for
// message payloads without a qdf type, save files and sys.serialize. Version 3 is written;
// versions 0 to 3 are read.
namespace qvScript
{
    // Writes the table at index into buffer and returns the bytes written, header included.
    // Raises a Lua error when the table does not fit or holds values that have no image.
    uint32_t CheckTable(lua_State* L, uint8_t* buffer, uint32_t buffer_size, int index);
    // Pushes one new table read from the image and returns the body bytes read. The image must
    // start at a 4-byte-aligned address. Damaged or truncated data raises a Lua error and is never
    // read past its size.
    uint32_t PushTable(lua_State* L, const uint8_t* data, uint32_t size);

    // Deepest nesting either side accepts; deeper tables (and tables that contain themselves)
    // raise a Lua error instead of exhausting the C stack.
    static const int MAX_TABLE_NESTING = 256;
}

#endif
