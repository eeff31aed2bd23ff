#ifndef QVLIB_JSON_PRIVATE_H
#define QVLIB_JSON_PRIVATE_H

#include <stdint.h>

// The parser's inner numbers, for its own tests.
namespace qvJson
{
    // Token capacity of the first tokenizing attempt for a text of length bytes, and of each
    // following attempt after one ran out of tokens.
    uint32_t FirstTokenCapacity(uint32_t length);
    uint32_t NextTokenCapacity(uint32_t capacity);
}

#endif
