#ifndef RENDER_RENDER_PRIVATE_H
#define RENDER_RENDER_PRIVATE_H

#include <qvlib/message.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hashtable.h>

#include <render/render.h>

#include "debug/debug_renderer.h"
#include "list/radix_sort.h"
#include "script/render_script_private.h"
#include "text/text_private.h"

namespace qvRender
{
    struct RenderListDispatch
    {
        RenderListDispatchFn m_DispatchFn;
        void*                m_UserData;
    };

    // A run of the tag-sorted submission order whose entries share one tag list.
    struct RenderListRange
    {
        uint32_t m_TagListKey;
        // Position in m_RenderListSortIndices.
        uint32_t m_Start;
        uint32_t m_Count : 31;
        // Set during a draw when the list's tags do not match the predicate.
        uint32_t m_Skip  : 1;
    };

    struct RenderContext
    {
        // The render targets render scripts made and have not deleted: scripts hold them as light
        // userdata, which proves nothing, so every use is checked against this list.
        qvArray<qvGraphics::HRenderTarget>          m_RenderTargets;
        // Texture overrides per unit, null when the unit is not overridden; written only by the
        // render commands.
        qvGraphics::HTexture                        m_Textures[MAX_TEXTURE_COUNT];
        DebugRenderer                               m_DebugRenderer;
        TextContext                                 m_TextContext;
        qvScript::HContext                          m_ScriptContext;
        RenderScriptContext                         m_RenderScriptContext;

        // The draw in progress.
        qvArray<RenderObject*>                      m_RenderObjects;
        // Where render script instances run; null without a script context.
        qvScript::HScriptWorld                      m_ScriptWorld;

        // The frame's render list, open between RenderListBegin and RenderListEnd. The arrays of
        // plain values below are only emptied between frames, never freed, and grow with the list.
        qvArray<RenderListEntry>                    m_RenderList;
        qvArray<RenderListDispatch>                 m_RenderListDispatch;
        // One key per entry, indexed by the entry's index.
        qvArray<uint64_t>                           m_RenderListSortValues;
        // The entries visible in the current draw, in sorted order.
        qvArray<uint32_t>                           m_RenderListSortBuffer;
        // Every submitted entry; after grouping, in tag-list order.
        qvArray<uint32_t>                           m_RenderListSortIndices;
        // Empty whenever a submit happened since the last grouping.
        qvArray<RenderListRange>                    m_RenderListRanges;
        // Key and index pairs the sorts work on, and their scratch half; the capacity of the list.
        qvArray<SortPair>                           m_SortPairs;
        qvArray<SortPair>                           m_SortScratch;

        // Every tag list a material has used, by key; key 0 is the empty list.
        qvHashTable<uint32_t, MaterialTagList>      m_MaterialTagLists;
        // Keys looked up without being registered, each reported once.
        qvHashTable<uint32_t, uint8_t>              m_ReportedTagListKeys;

        HFontMap                                    m_SystemFontMap;
        qvVMath::Matrix4                            m_View;
        qvVMath::Matrix4                            m_Projection;
        // Always m_Projection × m_View.
        qvVMath::Matrix4                            m_ViewProj;
        qvGraphics::HContext                        m_GraphicsContext;
        // Drawn with instead of every object's own material while set (render commands only).
        HMaterial                                   m_Material;
        qvMessage::HSocket                          m_Socket;

        // The draw-call warning has been logged; never cleared.
        uint32_t                                    m_OutOfResources       : 1;
        // The render script's last clear included the stencil buffer; the first object asking
        // for a stencil clear consumes it instead of clearing again.
        uint32_t                                    m_StencilBufferCleared : 1;
    };

    // Looks the key up; an unregistered key is reported once and counts as no tags.
    const MaterialTagList* FindMaterialTagList(HRenderContext render_context, uint32_t list_key);
    // Registers the empty list under key 0.
    void InitializeMaterialTagLists(HRenderContext render_context);
}

#endif
