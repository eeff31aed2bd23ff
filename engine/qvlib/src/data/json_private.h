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
    // The deepest nesting of objects and arrays the tokenizer will meet in the first length bytes
    // of text (up to a NUL), measured no further than max_depth + 1.
    uint32_t NestingDepth(const char* text, uint32_t length, uint32_t max_depth);
}

#endif
