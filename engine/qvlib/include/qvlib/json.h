#ifndef QVLIB_JSON_H
#define QVLIB_JSON_H

#include <stdint.h>

// JSON text as a flat array of nodes in document order, with sibling links so that a reader can
// step over a subtree without walking it. Strings are unescaped in the document's own copy of the
// text; nodes point into that copy by byte offsets.
namespace qvJson
{
    enum Type
    {
        TYPE_PRIMITIVE = 0, // numbers, true, false, null
        TYPE_OBJECT    = 1,
        TYPE_ARRAY     = 2,
        TYPE_STRING    = 3,
    };

    // The results of Parse.
    static const int RESULT_OK                = 0;
    static const int RESULT_SYNTAX_ERROR      = -1;
    static const int RESULT_INCOMPLETE        = -2;
    static const int RESULT_TOKENIZER_ERROR   = -1000;

    // Deeper nesting of objects and arrays is refused with RESULT_TOKENIZER_ERROR: the tokenizer's
    // time grows with depth times tokens.
    static const uint32_t MAX_DEPTH = 1024;

    struct Node
    {
        int32_t m_Type;
        // Byte offset of the first character in Document::m_Json (for a string, just after its
        // opening quote).
        int32_t m_Start;
        // Byte offset just past the value (for a string, just past its last unescaped byte).
        int32_t m_End;
        // Child nodes: an array's elements, an object's keys and values together (twice its
        // member count; odd when a key has no value), 0 for leaves.
        int32_t m_Size;
        // Index of the next node at the same level (the next element, or the next key), -1 for
        // the last; an object member's value always directly follows its key.
        int32_t m_Sibling;
    };

    // All zero after a failed parse or Free.
    struct Document
    {
        Node*   m_Nodes;
        int32_t m_NodeCount;
        // NUL-terminated copy of the input text, with strings unescaped in place.
        char*   m_Json;
    };

    // Parses the first top-level value of the first length bytes of text (up to a NUL); a lone
    // number or literal ("42", "true") is a value of one node. Results: RESULT_OK,
    // RESULT_SYNTAX_ERROR, RESULT_INCOMPLETE (the text ends inside a string, object or array, or
    // before any value: a null, empty or blank text is no JSON text, and leaves the document
    // empty) or RESULT_TOKENIZER_ERROR (also for nesting deeper than MAX_DEPTH).
    int Parse(const char* text, uint32_t length, Document* document);
    // The same over a NUL-terminated text (null allowed).
    int Parse(const char* text, Document* document);
    // Frees nodes and text and zeroes the document.
    void Free(Document* document);
}

#endif
