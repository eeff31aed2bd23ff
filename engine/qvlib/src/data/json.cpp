#include <qvlib/json.h>

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvlib/qvstring.h>
#include <qvlib/utf8.h>

#include "json_private.h"

// jsmn is header-only; this is the one file that compiles it, and it keeps its functions private.
// Strict mode makes it reject what JSON does not allow (unquoted keys, bare words); parent links
// make closing a container cost its depth instead of a walk back over every earlier token.
#define JSMN_STATIC
#define JSMN_STRICT
#define JSMN_PARENT_LINKS
#include <jsmn.h>

namespace qvJson
{
    uint32_t FirstTokenCapacity(uint32_t length)
    {
        uint32_t capacity = length / 8;
        if (capacity < 64)
            capacity = 64;
        return NextTokenCapacity(capacity);
    }

    uint32_t NextTokenCapacity(uint32_t capacity)
    {
        return capacity <= 256 ? capacity * 2 : capacity + 256;
    }

    // One open container while nodes are converted: its node, how many of its children are still
    // to come, and its previous child (which gets the next one as sibling).
    struct Frame
    {
        int32_t m_Node;
        int32_t m_Remaining;
        int32_t m_PreviousChild;
        // Children of an object are its keys.
        bool    m_IsObject;
        // A key frame holds the member's single value, which gets no sibling link.
        bool    m_IsKey;
    };

    // Nodes are written over the tokens they come from (node i over token i, after token i is
    // read), so the document needs no second array as large as the first.
    static_assert(sizeof(Node) <= sizeof(jsmntok_t), "nodes are converted in place");

    // Converts the first token and its subtree into nodes, node index = token index. jsmn counts
    // an object's size in keys and gives each key its value as a child; nodes count an object's
    // keys and values together and keys are leaves. A last key without a value leaves the object's
    // size odd, for the reader to report; shapes that no reading can make sense of (a key with two
    // values, a key without one before other keys, a value with children of its own) are syntax
    // errors. The explicit stack holds a
    // container and its key per level of the nesting measured before tokenizing, so depth never
    // meets the C stack.
    static int ConvertNodes(void* tokens_and_nodes, int32_t token_count, Frame* stack, int32_t stack_size, int32_t* node_count)
    {
        const jsmntok_t* tokens = (const jsmntok_t*)tokens_and_nodes;
        Node* nodes = (Node*)tokens_and_nodes;
        int32_t depth = 0;
        int32_t next = 0;

        for (;;)
        {
            bool parent_is_object = false;
            if (depth > 0)
            {
                Frame* top = &stack[depth - 1];
                if (top->m_Remaining == 0)
                {
                    if (--depth == 0)
                        break;
                    continue;
                }
                if (next >= token_count)
                    return RESULT_SYNTAX_ERROR;
                if (top->m_PreviousChild >= 0 && !top->m_IsKey)
                    nodes[top->m_PreviousChild].m_Sibling = next;
                top->m_PreviousChild = next;
                --top->m_Remaining;
                parent_is_object = top->m_IsObject;
            }

            jsmntok_t token;
            memcpy(&token, &tokens[next], sizeof(token));
            Node node;
            node.m_Start = token.start;
            node.m_End = token.end;
            node.m_Size = 0;
            node.m_Sibling = -1;

            Frame frame;
            frame.m_Node = next;
            frame.m_Remaining = 0;
            frame.m_PreviousChild = -1;
            frame.m_IsObject = false;
            frame.m_IsKey = false;

            if (parent_is_object)
            {
                // Only the last key may lack its value: one further in would make a reader that
                // takes the children in pairs read the next key as its value.
                if (token.type != JSMN_STRING || token.size > 1 || (token.size == 0 && stack[depth - 1].m_Remaining > 0))
                    return RESULT_SYNTAX_ERROR;
                node.m_Type = TYPE_STRING;
                frame.m_IsKey = true;
                frame.m_Remaining = token.size;
                // The object's size counts its keys and values together.
                nodes[stack[depth - 1].m_Node].m_Size += token.size;
            }
            else
            {
                switch (token.type)
                {
                    case JSMN_OBJECT:
                        node.m_Type = TYPE_OBJECT;
                        // Its keys for now; each key adds its value when it is converted.
                        node.m_Size = token.size;
                        frame.m_Remaining = token.size;
                        frame.m_IsObject = true;
                        break;
                    case JSMN_ARRAY:
                        node.m_Type = TYPE_ARRAY;
                        node.m_Size = token.size;
                        frame.m_Remaining = token.size;
                        break;
                    case JSMN_STRING:
                    case JSMN_PRIMITIVE:
                        if (token.size != 0)
                            return RESULT_SYNTAX_ERROR;
                        node.m_Type = token.type == JSMN_STRING ? TYPE_STRING : TYPE_PRIMITIVE;
                        break;
                    default:
                        QV_ASSERT(0 && "not reached");
                        return RESULT_TOKENIZER_ERROR;
                }
            }
            memcpy(&nodes[next], &node, sizeof(node));
            ++next;

            if (node.m_Type == TYPE_OBJECT || node.m_Type == TYPE_ARRAY || frame.m_IsKey)
            {
                // Unreachable while the nesting measure agrees with the tokenizer.
                if (depth == stack_size)
                    return RESULT_TOKENIZER_ERROR;
                stack[depth++] = frame;
            }
            else if (depth == 0)
            {
                break;
            }
        }
        *node_count = next;
        return RESULT_OK;
    }

    // The value of four hexadecimal digits at text[at], or -1 when they are not there.
    static int32_t ReadHex4(const char* text, int32_t at, int32_t end)
    {
        if (at + 4 > end)
            return -1;
        int32_t value = 0;
        for (int32_t i = 0; i < 4; ++i)
        {
            int digit = qvHexDigitValue(text[at + i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // Unescapes the string node's bytes in place (the text only shrinks) and moves its end.
    static void UnescapeString(char* text, Node* node)
    {
        int32_t in = node->m_Start;
        int32_t out = node->m_Start;
        const int32_t end = node->m_End;
        while (in < end)
        {
            char c = text[in];
            if (c != '\\' || in + 1 >= end)
            {
                text[out++] = c;
                ++in;
                continue;
            }
            char e = text[in + 1];
            in += 2;
            switch (e)
            {
                case '"':  text[out++] = '"'; break;
                case '/':  text[out++] = '/'; break;
                case '\\': text[out++] = '\\'; break;
                case 'b':  text[out++] = '\b'; break;
                case 'f':  text[out++] = '\f'; break;
                case 'n':  text[out++] = '\n'; break;
                case 'r':  text[out++] = '\r'; break;
                case 't':  text[out++] = '\t'; break;
                case 'u':
                {
                    int32_t unit = ReadHex4(text, in, end);
                    if (unit < 0)
                    {
                        // The tokenizer admits no such escape; keep the bytes rather than guess.
                        text[out++] = '\\';
                        text[out++] = 'u';
                        break;
                    }
                    in += 4;
                    uint32_t code_point = (uint32_t)unit;
                    if (unit >= 0xD800 && unit <= 0xDBFF)
                    {
                        // Characters outside the basic plane arrive as a surrogate pair; they are
                        // joined so that the text is real UTF-8 (4 bytes), not two halves.
                        int32_t low = -1;
                        if (in + 6 <= end && text[in] == '\\' && text[in + 1] == 'u')
                            low = ReadHex4(text, in + 2, end);
                        if (low >= 0xDC00 && low <= 0xDFFF)
                        {
                            code_point = 0x10000 + (((uint32_t)unit - 0xD800) << 10) + ((uint32_t)low - 0xDC00);
                            in += 6;
                        }
                        else
                        {
                            code_point = 0xFFFD;
                        }
                    }
                    else if (unit >= 0xDC00 && unit <= 0xDFFF)
                    {
                        // A lone half encodes no character; UTF-8 has no form for it.
                        code_point = 0xFFFD;
                    }
                    out += (int32_t)qvUtf8::ToUtf8(code_point, text + out);
                    break;
                }
                default:
                    // Unreachable after the tokenizer; copied through unchanged.
                    text[out++] = '\\';
                    text[out++] = e;
                    break;
            }
        }
        node->m_End = out;
    }

    // The characters that end a number or literal for the tokenizer.
    static bool EndsPrimitive(char c)
    {
        return c == '\t' || c == '\r' || c == '\n' || c == ' ' || c == ',' || c == ']' || c == '}';
    }

    uint32_t NestingDepth(const char* text, uint32_t length, uint32_t max_depth)
    {
        // The tokenizer's own rules, so the measure can only come out deeper than what it meets,
        // never shallower: a quote opens a string only where a value starts (inside a number or
        // literal it is one more character of it, and so are brackets), and the scan stops where
        // the tokenizer refuses a character, since it reads nothing after that.
        uint32_t depth = 0;
        uint32_t deepest = 0;
        for (uint32_t i = 0; i < length && text[i] != 0; ++i)
        {
            switch (text[i])
            {
                case '"':
                    for (++i; i < length && text[i] != 0 && text[i] != '"'; ++i)
                    {
                        if (text[i] == '\\' && i + 1 < length)
                            ++i;
                    }
                    if (i >= length || text[i] == 0)
                        return deepest;
                    break;
                case '{':
                case '[':
                    if (++depth > deepest)
                    {
                        deepest = depth;
                        if (deepest > max_depth)
                            return deepest;
                    }
                    break;
                case '}':
                case ']':
                    if (depth > 0)
                        --depth;
                    break;
                case '\t':
                case '\r':
                case '\n':
                case ' ':
                case ':':
                case ',':
                    break;
                case '-':
                case '0': case '1': case '2': case '3': case '4':
                case '5': case '6': case '7': case '8': case '9':
                case 't':
                case 'f':
                case 'n':
                    while (i + 1 < length && text[i + 1] != 0 && !EndsPrimitive(text[i + 1]))
                        ++i;
                    break;
                default:
                    return deepest;
            }
        }
        return deepest;
    }

    int Parse(const char* text, uint32_t length, Document* document)
    {
        memset(document, 0, sizeof(*document));
        if (text == 0)
            return RESULT_INCOMPLETE;
        // Node offsets are 32-bit signed, and the copy below reads one byte more.
        if (length >= 0x7fffffffu)
            return RESULT_TOKENIZER_ERROR;

        // The document's copy of the text, which the tokenizer reads too. The strict tokenizer
        // takes a number or literal as finished only when a delimiter follows it, so a lone
        // top-level value ("42", "true") would read as unfinished: the copy it reads ends in a
        // space, at the end of the text or at its first NUL, where the tokenizer stops.
        char* json = (char*)malloc((size_t)length + 2);
        if (json == 0)
            return RESULT_TOKENIZER_ERROR;
        memcpy(json, text, length);
        json[length] = 0;
        json[length + 1] = 0;
        const uint32_t end = (uint32_t)strnlen(json, length);
        json[end] = ' ';
        const uint32_t scanned = end + 1;

        // The tokenizer closes a container by walking up from the last token, which costs the
        // nesting depth each time: unbounded nesting would make hostile text take minutes.
        const uint32_t nesting = NestingDepth(json, scanned, MAX_DEPTH);
        if (nesting > MAX_DEPTH)
        {
            free(json);
            return RESULT_TOKENIZER_ERROR;
        }

        // When the tokenizer runs out of tokens it stops before the token it could not store, so
        // each attempt continues where the last one stopped with a larger array instead of
        // starting over; the tokens are the same, only the repeated work is saved.
        jsmn_parser parser;
        jsmn_init(&parser);
        jsmntok_t* tokens = 0;
        uint32_t capacity = length / 8;
        if (capacity < 64)
            capacity = 64;
        int result;
        for (;;)
        {
            capacity = NextTokenCapacity(capacity);
            jsmntok_t* grown = (jsmntok_t*)realloc(tokens, sizeof(jsmntok_t) * (size_t)capacity);
            if (grown == 0)
            {
                result = RESULT_TOKENIZER_ERROR;
                break;
            }
            tokens = grown;
            result = jsmn_parse(&parser, json, scanned, tokens, capacity);
            if (result != JSMN_ERROR_NOMEM)
                break;
        }
        json[end] = 0;

        if (result < 0)
        {
            free(tokens);
            free(json);
            if (result == JSMN_ERROR_INVAL)
                return RESULT_SYNTAX_ERROR;
            if (result == JSMN_ERROR_PART)
                return RESULT_INCOMPLETE;
            return RESULT_TOKENIZER_ERROR;
        }

        // Text without a value (empty or blank) ends before the value a JSON text must hold; a
        // caller trusting RESULT_OK would read a value that is not there.
        const int32_t token_count = (int32_t)parser.toknext;
        if (token_count == 0)
        {
            free(tokens);
            free(json);
            return RESULT_INCOMPLETE;
        }

        const int32_t stack_size = 2 * (int32_t)nesting + 2;
        Frame* stack = (Frame*)malloc(sizeof(Frame) * (size_t)stack_size);
        int32_t node_count = 0;
        result = stack ? ConvertNodes(tokens, token_count, stack, stack_size, &node_count) : RESULT_TOKENIZER_ERROR;
        free(stack);
        if (result != RESULT_OK)
        {
            free(tokens);
            free(json);
            return result;
        }
        // Only the first top-level value was converted; give back the rest.
        Node* nodes = (Node*)realloc(tokens, sizeof(Node) * (size_t)node_count);
        if (nodes == 0)
            nodes = (Node*)tokens;

        for (int32_t i = 0; i < node_count; ++i)
        {
            if (nodes[i].m_Type == TYPE_STRING)
                UnescapeString(json, &nodes[i]);
        }

        document->m_Nodes = nodes;
        document->m_NodeCount = node_count;
        document->m_Json = json;
        return RESULT_OK;
    }

    int Parse(const char* text, Document* document)
    {
        return Parse(text, text ? (uint32_t)strlen(text) : 0, document);
    }

    void Free(Document* document)
    {
        free(document->m_Nodes);
        free(document->m_Json);
        memset(document, 0, sizeof(*document));
    }
}
