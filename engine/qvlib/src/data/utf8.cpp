#include <qvlib/utf8.h>

namespace qvUtf8
{
    // What the shifted sums of a sequence of 1 to 6 bytes carry over from the length markers of
    // its bytes; subtracting it leaves the code point.
    static const uint32_t SEQUENCE_OFFSETS[6] =
    {
        0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u
    };

    static inline bool IsContinuation(uint8_t byte)
    {
        return (byte & 0xC0) == 0x80;
    }

    uint32_t NextChar(const char** cursor)
    {
        const uint8_t* s = (const uint8_t*)*cursor;
        if (*s == 0)
            return 0;

        uint32_t code_point = *s++;
        uint32_t length = 1;
        // Six bytes is the longest form the offsets describe; a longer run of stray continuation
        // bytes starts new characters instead of indexing past the table.
        while (length < 6 && IsContinuation(*s))
        {
            code_point = (code_point << 6) + *s++;
            ++length;
        }
        *cursor = (const char*)s;
        return code_point - SEQUENCE_OFFSETS[length - 1];
    }

    uint32_t StrLen(const char* text)
    {
        uint32_t count = 0;
        for (const uint8_t* s = (const uint8_t*)text; *s; ++s)
        {
            if (!IsContinuation(*s))
                ++count;
        }
        return count;
    }

    uint32_t ToUtf8(uint32_t c, char* out)
    {
        uint8_t* o = (uint8_t*)out;
        if (c < 0x80)
        {
            o[0] = (uint8_t)c;
            return 1;
        }
        if (c < 0x800)
        {
            o[0] = (uint8_t)(0xC0 | (c >> 6));
            o[1] = (uint8_t)(0x80 | (c & 0x3F));
            return 2;
        }
        if (c > 0x10FFFF)
            c = 0xFFFD;
        if (c < 0x10000)
        {
            o[0] = (uint8_t)(0xE0 | (c >> 12));
            o[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            o[2] = (uint8_t)(0x80 | (c & 0x3F));
            return 3;
        }
        o[0] = (uint8_t)(0xF0 | (c >> 18));
        o[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        o[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        o[3] = (uint8_t)(0x80 | (c & 0x3F));
        return 4;
    }
}
