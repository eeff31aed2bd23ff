// Parses arbitrary bytes as JSON, as the script json module does with game data and server
// answers, and walks the nodes the way a reader does: every offset inside the text, every
// container's children reached through their sibling links, and the first value's subtree
// covering exactly the nodes handed out. Any broken link aborts.
#include <qvlib/json.h>
#include <qvlib/lib.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            abort();
    }

    struct Walk
    {
        const qvJson::Document* m_Document;
        int32_t m_TextLength;
        // Where each open container is, and how many children it still has to show.
        struct Open
        {
            int32_t m_Node;
            int32_t m_Remaining;
            int32_t m_Child;
        };
        std::vector<Open> m_Stack;
    };

    // The index just past node i's subtree; checks the node and, for containers, that each child's
    // sibling link points at the next child. Iterative, so deep nesting stays off the C stack.
    int32_t EndOfSubtree(Walk* walk, int32_t first)
    {
        const qvJson::Node* nodes = walk->m_Document->m_Nodes;
        const int32_t count = walk->m_Document->m_NodeCount;
        int32_t next = first;
        walk->m_Stack.clear();
        for (;;)
        {
            Check(next < count);
            const qvJson::Node& node = nodes[next];
            Check(node.m_Start >= 0 && node.m_Start <= node.m_End && node.m_End <= walk->m_TextLength);
            Check(node.m_Size >= 0);
            int32_t index = next++;
            if (node.m_Type == qvJson::TYPE_OBJECT || node.m_Type == qvJson::TYPE_ARRAY)
            {
                if (node.m_Size > 0)
                {
                    walk->m_Stack.push_back({index, node.m_Size, next});
                    continue;
                }
            }
            else
            {
                Check(node.m_Type == qvJson::TYPE_STRING || node.m_Type == qvJson::TYPE_PRIMITIVE);
                Check(node.m_Size == 0);
            }

            // Close every container whose last child just ended.
            for (;;)
            {
                if (walk->m_Stack.empty())
                    return next;
                Walk::Open& open = walk->m_Stack.back();
                const qvJson::Node& container = nodes[open.m_Node];
                bool object = container.m_Type == qvJson::TYPE_OBJECT;
                int32_t child = open.m_Child;
                --open.m_Remaining;
                if (object && (container.m_Size - open.m_Remaining) % 2 == 1)
                {
                    // A key: a string leaf. Its value, if any, follows it directly, and its
                    // sibling link is checked when that value ends; a last key without one has none.
                    Check(nodes[child].m_Type == qvJson::TYPE_STRING && nodes[child].m_Size == 0);
                    if (open.m_Remaining == 0)
                        Check(nodes[child].m_Sibling == -1);
                }
                else if (object)
                {
                    // A value: no sibling of its own; its key links to the next key.
                    Check(nodes[child].m_Sibling == -1);
                    Check(nodes[child - 1].m_Sibling == (open.m_Remaining > 0 ? next : -1));
                }
                else
                {
                    Check(nodes[child].m_Sibling == (open.m_Remaining > 0 ? next : -1));
                }
                open.m_Child = next;
                if (open.m_Remaining > 0)
                    break;
                walk->m_Stack.pop_back();
            }
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qvLib::SetDebugMode(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-size copy, so any read past the text is caught.
    std::vector<char> text(data, data + size);
    qvJson::Document document;
    int result = qvJson::Parse(text.data(), (uint32_t)text.size(), &document);
    if (result != qvJson::RESULT_OK)
    {
        Check(document.m_Nodes == 0 && document.m_NodeCount == 0 && document.m_Json == 0);
        return 0;
    }
    if (document.m_NodeCount > 0)
    {
        Walk walk = {&document, (int32_t)size, {}};
        Check(EndOfSubtree(&walk, 0) == document.m_NodeCount);
        Check(document.m_Nodes[0].m_Sibling == -1);
        // String nodes hold text of the document's own NUL-terminated copy.
        Check(document.m_Json[size] == 0);
    }
    qvJson::Free(&document);
    return 0;
}
