// The json module: json.decode turns JSON text into Lua values through the base library's parser.
//
// The conversion recurses once per nesting level. The parser already refuses text nested deeper
// than qvJson::MAX_DEPTH, and each level here keeps its frame small (the primitive buffer lives in
// the leaf call only) and checks the Lua stack, so deep text is a Lua error, never a C stack
// overflow.

#include "script_private.h"
#include "script_modules.h"

#include <stdio.h>
#include <string.h>

#include <qvlib/json.h>
#include <qvlib/qvstring.h>

namespace qvScript
{
    static const uint32_t JSON_ERROR_SIZE = 128;
    static const int JSON_TEXT_MAX = 1077;

    // One of these is passed down through the whole recursion. The level that fails writes
    // m_Error, and since that is an array inside the struct, the message outlives the document,
    // which Json_Decode frees before it raises the error.
    struct JsonConversion
    {
        const qvJson::Document* m_Document;
        char                    m_Error[JSON_ERROR_SIZE];
    };

    // The node's text, cut to JSON_TEXT_MAX characters, for error messages and primitives.
    static void CopyNodeText(const qvJson::Document* doc, const qvJson::Node* node, char* out)
    {
        int length = node->m_End - node->m_Start;
        if (length > JSON_TEXT_MAX)
            length = JSON_TEXT_MAX;
        // A negative length would turn into a huge size_t in memcpy.
        if (length < 0)
            length = 0;
        memcpy(out, doc->m_Json + node->m_Start, (size_t)length);
        // The caller's buffer needs JSON_TEXT_MAX + 1 bytes, since text of full length puts its
        // terminator at out[JSON_TEXT_MAX].
        out[length] = 0;
    }

    // Kept out of line because, inlined into ConvertNode, its buffer would be part of the frame of
    // every nesting level. On failure nothing is pushed and m_Error is set.
    static __attribute__((noinline)) bool PushPrimitive(lua_State* L, JsonConversion* c, const qvJson::Node* node)
    {
        const char* text = c->m_Document->m_Json + node->m_Start;
        int length = node->m_End - node->m_Start;
        if (length == 4 && memcmp(text, "null", 4) == 0)
        {
            // A null inside a container stores nothing: [1,null,3] fills slots 1 and 3, and an
            // object gets no entry for that key.
            lua_pushnil(L);
            return true;
        }
        if (length == 4 && memcmp(text, "true", 4) == 0)
        {
            lua_pushboolean(L, 1);
            return true;
        }
        if (length == 5 && memcmp(text, "false", 5) == 0)
        {
            lua_pushboolean(L, 0);
            return true;
        }
        char buffer[JSON_TEXT_MAX + 1];
        memset(buffer, 0, sizeof(buffer));
        CopyNodeText(c->m_Document, node, buffer);
        double value = 0.0;
        int consumed = 0;
        // %n is not counted in sscanf's result, so 1 means a number was read; consumed must then
        // cover the whole text. "12abc" reads 12 but consumes 3 of 5 characters, so it is refused.
        if (sscanf(buffer, "%lf%n", &value, &consumed) == 1 && consumed == (int)strlen(buffer))
        {
            lua_pushnumber(L, value);
            return true;
        }
        // Error texts are cut to their buffer.
        qvSnPrintf(c->m_Error, sizeof(c->m_Error), "Invalid JSON primitive: %s", buffer);
        return false;
    }

    // Out of line for the same reason as PushPrimitive: its caller is the recursive function.
    static __attribute__((noinline)) void ReportIncompleteObject(JsonConversion* c, const qvJson::Node* node)
    {
        char buffer[JSON_TEXT_MAX + 1];
        CopyNodeText(c->m_Document, node, buffer);
        qvSnPrintf(c->m_Error, sizeof(c->m_Error), "Incomplete JSON object: %s", buffer);
    }

    // Pushes the value of node `index` and returns the index after it, or -1 with m_Error set.
    static int ConvertNode(lua_State* L, JsonConversion* c, int index)
    {
        const qvJson::Document* doc = c->m_Document;
        // Also stops a container whose size promises more nodes than the document has, before the
        // array is read past its end.
        if (index < 0 || index >= doc->m_NodeCount)
        {
            snprintf(c->m_Error, sizeof(c->m_Error), "Unexpected JSON index, unable to parse content.");
            return -1;
        }
        // Each open level keeps its table, and in an object also the pending key, on the Lua stack
        // while a child converts, so use grows with depth.
        if (!lua_checkstack(L, 4))
        {
            snprintf(c->m_Error, sizeof(c->m_Error), "JSON nested too deeply, unable to parse content.");
            return -1;
        }
        const qvJson::Node* node = &doc->m_Nodes[index];
        switch (node->m_Type)
        {
            case qvJson::TYPE_OBJECT:
            {
                // Keys and values count as separate nodes: {"a":1,"b":2} has size 4, and an odd
                // size means a key lacks its value.
                if (node->m_Size % 2 != 0)
                {
                    ReportIncompleteObject(c, node);
                    return -1;
                }
                lua_createtable(L, 0, node->m_Size / 2);
                int next = index + 1;
                for (int i = 0; i < node->m_Size; i += 2)
                {
                    // The key must be pushed before the value, as lua_settable expects. A failure
                    // leaves the unfinished tables on the stack for Json_Decode to drop.
                    next = ConvertNode(L, c, next);
                    if (next < 0)
                        return -1;
                    next = ConvertNode(L, c, next);
                    if (next < 0)
                        return -1;
                    // A repeated key overwrites the earlier entry.
                    lua_settable(L, -3);
                }
                return next;
            }
            case qvJson::TYPE_ARRAY:
            {
                lua_createtable(L, node->m_Size, 0);
                // Children follow their container in the node array, and a child's return value is
                // where its sibling starts. In [1,[2],3] the inner array is node 2 and its
                // conversion returns 4, the node of the 3.
                int next = index + 1;
                for (int i = 0; i < node->m_Size; ++i)
                {
                    next = ConvertNode(L, c, next);
                    if (next < 0)
                        return -1;
                    lua_rawseti(L, -2, i + 1);
                }
                return next;
            }
            case qvJson::TYPE_STRING:
                // Lua makes its own copy, so the string stays valid once the document is freed.
                lua_pushlstring(L, doc->m_Json + node->m_Start, (size_t)(node->m_End - node->m_Start));
                return index + 1;
            case qvJson::TYPE_PRIMITIVE:
                return PushPrimitive(L, c, node) ? index + 1 : -1;
            default:
                snprintf(c->m_Error, sizeof(c->m_Error), "Unsupported JSON type (%d), unable to parse content.",
                         (int)node->m_Type);
                return -1;
        }
    }

    static int Json_Decode(lua_State* L)
    {
        int top = lua_gettop(L);
        size_t length = 0;
        // A wrong argument raises here, before there is a document to free.
        const char* text = luaL_checklstring(L, 1, &length);
        qvJson::Document doc;
        int result = qvJson::Parse(text, (uint32_t)length, &doc);
        if (result != qvJson::RESULT_OK || doc.m_NodeCount == 0)
        {
            // luaL_error does not return, so the document is freed first on both failure paths.
            qvJson::Free(&doc);
            return luaL_error(L, "Failed to parse json '%s' (%d).", text, result);
        }
        JsonConversion conversion;
        conversion.m_Document = &doc;
        conversion.m_Error[0] = 0;
        if (ConvertNode(L, &conversion, 0) < 0)
        {
            lua_settop(L, top);
            qvJson::Free(&doc);
            // Passed through "%s" because the message can quote JSON text, whose percent signs
            // would otherwise be read as formats.
            return luaL_error(L, "%s", conversion.m_Error);
        }
        qvJson::Free(&doc);
        return 1;
    }

    static const luaL_Reg JSON_FUNCTIONS[] =
    {
        {"decode", Json_Decode},
        {0, 0},
    };

    void InitializeJson(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "json", JSON_FUNCTIONS);
        // luaL_register leaves the module table on the stack; popping it restores the balance the
        // check above demands.
        lua_pop(L, 1);
    }
}
