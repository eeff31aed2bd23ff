#include <qvsdk/qvlib/log.h>

#include "render_private.h"

// Stencil clipping. The 8-bit stencil buffer is shared out among the clippers of a frame:
// non-inverted siblings of one level share a field of bits(n) bits above the bits their
// enclosing levels use and take the values 1 to n in it, so a node inside the clipper is drawn
// where the stencil holds exactly its chain of values; inverted clippers take single bits from
// bit 7 downward, in the order they are met, and their contents are drawn where that bit is
// clear. Running out of bits is reported, not prevented: drawing goes on with the values cut to
// eight bits.

namespace qvGui
{
    static const char* const STENCIL_EXCEEDED = "Stencil buffer exceeded, clipping will not work as expected.";

    // value << shift cut to the eight bits of the buffer (shifts of any size).
    static uint8_t StencilBits(uint32_t value, uint32_t shift)
    {
        return shift < 8 ? (uint8_t)((value << shift) & 0xff) : 0;
    }

    // The bits below bit `count`, at most all eight.
    static uint8_t LowBits(uint32_t count)
    {
        return count < 8 ? (uint8_t)((1u << count) - 1u) : 0xff;
    }

    uint32_t BitCount(uint32_t n)
    {
        uint32_t bits = 0;
        while (n != 0)
        {
            ++bits;
            n >>= 1;
        }
        return bits;
    }

    // The level being collected: its list of non-inverted clippers and the bits in use.
    struct ClippingLevel
    {
        uint16_t m_Head;
        uint16_t m_Tail;
        uint16_t m_BitOffset;
        uint16_t m_Count;
        uint16_t m_InvertedCount;
    };

    static const StencilScope* ContentOf(const qvArray<ClippingScope>& scopes, uint16_t scope)
    {
        return scope != INVALID_INDEX ? &scopes[scope].m_ContentScope : 0;
    }

    static void CollectClippers(HScene scene, uint16_t index, ClippingLevel* level, uint16_t parent_scope,
                                qvArray<ClippingScope>& scopes)
    {
        for (; index != INVALID_INDEX; index = scene->m_Nodes[index].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[index];
            if (!GetFlag(n->m_Flags, FLAG_ENABLED))
                continue;
            if (GetFlag(n->m_Flags, FLAG_CLIPPING_MODE) != CLIPPING_MODE_STENCIL)
            {
                n->m_ClipperIndex = parent_scope;
                CollectClippers(scene, n->m_ChildHead, level, parent_scope, scopes);
                continue;
            }

            uint16_t scope_index = (uint16_t)scopes.Size();
            ClippingScope scope;
            memset((void*)&scope, 0, sizeof(scope));
            scope.m_VisibleRenderKey = ~(uint64_t)0;
            scope.m_ParentIndex = parent_scope;
            scope.m_NextIndex = INVALID_INDEX;
            scope.m_NodeIndex = index;
            n->m_ClipperIndex = scope_index;

            if (!GetFlag(n->m_Flags, FLAG_CLIPPING_INVERTED))
            {
                scopes.Push(scope);
                if (level->m_Tail != INVALID_INDEX)
                    scopes[level->m_Tail].m_NextIndex = scope_index;
                else
                    level->m_Head = scope_index;
                level->m_Tail = scope_index;
                level->m_Count++;
                continue;
            }

            const StencilScope* parent = ContentOf(scopes, parent_scope);
            uint32_t offset = level->m_BitOffset;
            uint32_t inverted = level->m_InvertedCount;
            uint8_t bit = inverted < 8 ? (uint8_t)(1u << (7 - inverted)) : 0;
            StencilScope& write = scope.m_WriteScope;
            write.m_RefVal = bit | (parent ? (uint8_t)(parent->m_RefVal & LowBits(offset)) : 0);
            write.m_TestMask = parent ? parent->m_TestMask : 0;
            write.m_WriteMask = 0xff;
            write.m_ColorMask = GetFlag(n->m_Flags, FLAG_CLIPPING_VISIBLE) ? 0xf : 0;
            StencilScope& content = scope.m_ContentScope;
            content.m_RefVal = parent ? parent->m_RefVal : 0;
            content.m_TestMask = (parent ? parent->m_TestMask : 0) | write.m_RefVal;
            content.m_WriteMask = 0;
            content.m_ColorMask = 0xf;
            if (offset + inverted + 1 > 8)
                qvLogWarning("%s", STENCIL_EXCEEDED);
            scopes.Push(scope);
            level->m_InvertedCount++;
            CollectClippers(scene, n->m_ChildHead, level, scope_index, scopes);
        }
    }

    // The states of a non-inverted clipper, the index-th of count in its level.
    static void ComputeStencilScope(ClippingScope* scope, const StencilScope* parent, uint32_t index, uint32_t count,
                                    uint32_t inverted_count, uint32_t bit_offset)
    {
        uint32_t bits = BitCount(count);
        StencilScope& write = scope->m_WriteScope;
        write.m_RefVal = StencilBits(index + 1, bit_offset) | (parent ? parent->m_RefVal : 0);
        write.m_TestMask = parent ? parent->m_TestMask : 0;
        write.m_WriteMask = 0xff;
        // The shape only marks the stencil; a visible clipper is drawn by its second entry.
        write.m_ColorMask = 0;
        StencilScope& content = scope->m_ContentScope;
        content.m_RefVal = write.m_RefVal;
        content.m_TestMask = StencilBits((1u << bits) - 1u, bit_offset) | write.m_TestMask;
        content.m_WriteMask = 0;
        content.m_ColorMask = 0xf;
        if (inverted_count + bit_offset + bits > 8)
            qvLogWarning("%s", STENCIL_EXCEEDED);
    }

    void CollectClippingScopes(HScene scene, uint16_t first, uint32_t bit_offset, uint32_t inverted_count,
                               qvArray<ClippingScope>& scopes, uint16_t parent_scope)
    {
        ClippingLevel level;
        level.m_Head = INVALID_INDEX;
        level.m_Tail = INVALID_INDEX;
        // Deep enough nesting runs past any buffer; the offsets saturate instead of wrapping.
        level.m_BitOffset = (uint16_t)(bit_offset < 0xffff ? bit_offset : 0xffff);
        level.m_Count = 0;
        level.m_InvertedCount = (uint16_t)inverted_count;
        CollectClippers(scene, first, &level, parent_scope, scopes);

        uint32_t position = 0;
        for (uint16_t s = level.m_Head; s != INVALID_INDEX; s = scopes[s].m_NextIndex, ++position)
        {
            ComputeStencilScope(&scopes[s], ContentOf(scopes, parent_scope), position, level.m_Count,
                                level.m_InvertedCount, level.m_BitOffset);
            uint16_t node = scopes[s].m_NodeIndex;
            CollectClippingScopes(scene, scene->m_Nodes[node].m_ChildHead, level.m_BitOffset + BitCount(level.m_Count),
                                  level.m_InvertedCount, scopes, s);
        }
    }
}
