#ifndef QVLIB_UTF8_H
#define QVLIB_UTF8_H

#include <stdint.h>

// Walking and encoding UTF-8 text for the font renderer and text input. Nothing here validates:
// malformed input decodes to whatever the arithmetic gives, and never reads past a NUL.
namespace qvUtf8
{
    // Longest sequence ToUtf8 writes.
    static const uint32_t MAX_ENCODED_LENGTH = 4;

    // The code point at *cursor, advancing the cursor past its bytes; 0 at the terminating NUL,
    // where the cursor stays.
    uint32_t NextChar(const char** cursor);

    // Number of code points: the bytes that are not continuation bytes (0x80-0xBF).
    uint32_t StrLen(const char* text);

    // Encodes the code point as 1 to 4 bytes into out (room for MAX_ENCODED_LENGTH) and returns the
    // count; no NUL is written. Values above 0x10FFFF are not characters and become U+FFFD.
    uint32_t ToUtf8(uint32_t code_point, char* out);
}

#endif
