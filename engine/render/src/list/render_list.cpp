// The frame's render list and the draw.
//
// Entries are never moved after RenderListAlloc: every sort works on 32-bit indices (paired with
// their keys for the radix sort). A draw first groups the submitted entries by tag list, once per
// change of the list, so that matching a predicate costs one test per distinct tag list rather
// than one per entry; then it builds the 64-bit keys of the visible entries, sorts them, and hands
// runs of equal dispatch, batch key and minor order back to the component worlds, which turn them
// into render objects drawn in the order they were added.

#include <float.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "constants/constants_private.h"
#include "context/render_private.h"
#include "debug/debug_renderer.h"
#include "material/material_private.h"
#include "text/text_private.h"

namespace qvRender
{
    // The order debug primitives are submitted with: after everything but the texts' 0xffffff.
    static const uint32_t DEBUG_RENDER_ORDER = 0xfffffe;
    // Growth of the render list beyond what one allocation asks for.
    static const uint32_t RENDER_LIST_GROWTH = 256;
    // AppendRange adds this many slots whenever the range array is full. There is one range per
    // distinct tag list, not one per entry, so a small step is enough.
    static const uint32_t RENDER_LIST_RANGE_GROWTH = 16;
    // The span of depth fields: the nearest world entry gets 0xfffff8, the farthest 8.
    static const float DEPTH_FIELD_NEAR = 16777208.0f;
    // Subtracted from DEPTH_FIELD_NEAR in proportion to the depth: a fraction of 0 leaves
    // 16777208, 0.5 gives 8388608 and 1 gives 8. Both constants are whole numbers below 2^24, so a
    // float holds them exactly.
    static const float DEPTH_FIELD_SPAN = 16777200.0f;

    StencilTestParams::StencilTestParams()
    {
        Init();
    }

    void StencilTestParams::Init()
    {
        // The struct is cleared as raw bytes before any field is set, because texts hash those
        // bytes: leftovers from earlier use would make two equal settings hash differently.
        memset((void*)this, 0, sizeof(*this));
        m_Front.m_Func = qvGraphics::COMPARE_FUNC_ALWAYS;
        m_Front.m_OpSFail = qvGraphics::STENCIL_OP_KEEP;
        m_Front.m_OpDPFail = qvGraphics::STENCIL_OP_KEEP;
        m_Front.m_OpDPPass = qvGraphics::STENCIL_OP_KEEP;
        // Copied once the front face is complete, so both faces start alike. ApplyStencilTest
        // reads m_Back only when m_SeparateFaceStates is set, which the memset leaves at 0.
        m_Back = m_Front;
        m_Ref = 0;
        m_RefMask = 0xff;
        m_BufferMask = 0xff;
        m_ColorBufferMask = 0xf;
    }

    static_assert(sizeof(StencilTestParams) == 36, "texts hash the stencil parameters' 36 bytes");

    RenderObject::RenderObject()
    {
        Init();
    }

    void RenderObject::Init()
    {
        // The clear has to come before the matrices are assigned, or it would wipe them. The zeros
        // have a meaning in Draw: a vertex count of 0 passes over the object, and zero flags and
        // handles mean no state change, no index buffer and no texture.
        memset((void*)this, 0, sizeof(*this));
        m_WorldTransform = qvVMath::Matrix4();
        m_TextureTransform = qvVMath::Matrix4();
    }

    // Queues the pointer, not a copy, so the object must stay alive and unchanged until Draw has
    // walked the array at the end of DrawRenderList. The array does not grow here: when it is full
    // the object is refused.
    Result AddToRender(HRenderContext context, RenderObject* render_object)
    {
        if (context == 0)
            return RESULT_INVALID_CONTEXT;
        if (context->m_RenderObjects.Full())
        {
            // While the flag stays set, further refused objects are dropped without another
            // warning.
            if (!context->m_OutOfResources)
            {
                qvLogWarning("Max number of draw calls reached (%u), some objects will not be rendered. Increase the "
                             "capacity with graphics.max_draw_calls",
                             context->m_RenderObjects.Capacity());
                context->m_OutOfResources = 1;
            }
            return RESULT_OUT_OF_RESOURCES;
        }
        context->m_RenderObjects.Push(render_object);
        return RESULT_OK;
    }

    // Building the list -----------------------------------------------------------------------

    void RenderListBegin(HRenderContext context)
    {
        // Only the sizes go to zero; the capacities stay, so the next list fills the same memory.
        // The dispatches go too, so an index from RenderListMakeDispatch is good for one list and
        // has to be made again after this call.
        context->m_RenderList.SetSize(0);
        context->m_RenderListSortIndices.SetSize(0);
        context->m_RenderListDispatch.SetSize(0);
        context->m_RenderListRanges.SetSize(0);
    }

    // Registers a callback for the current list and returns its position, which the caller stores
    // in m_Dispatch of its entries. With RENDER_LIST_NO_DISPATCH, the answer when the array is
    // full, entries are still sorted but DrawRenderList hands them to no callback.
    uint8_t RenderListMakeDispatch(HRenderContext context, RenderListDispatchFn fn, void* user_data)
    {
        if (context->m_RenderListDispatch.Full())
        {
            qvLogError("Exhausted number of render dispatches. Too many collections?");
            return RENDER_LIST_NO_DISPATCH;
        }
        RenderListDispatch dispatch;
        dispatch.m_DispatchFn = fn;
        dispatch.m_UserData = user_data;
        context->m_RenderListDispatch.Push(dispatch);
        return (uint8_t)(context->m_RenderListDispatch.Size() - 1);
    }

    // Returns count consecutive entries at the end of the list for the caller to fill; they are
    // not drawn until RenderListSubmit receives them. A later call that grows the list can move
    // the storage, so fill and submit one block before asking for the next.
    RenderListEntry* RenderListAlloc(HRenderContext context, uint32_t count)
    {
        qvArray<RenderListEntry>& list = context->m_RenderList;
        if (list.Remaining() < count)
        {
            // Grows by the shortfall or by 256, whichever is larger. With 10 slots left, a request
            // for 20 is short by 10 and adds 256, while a request for 300 is short by 290 and adds
            // 290.
            uint32_t shortfall = count - list.Remaining();
            list.OffsetCapacity((int32_t)(shortfall > RENDER_LIST_GROWTH ? shortfall : RENDER_LIST_GROWTH));
            // Everything indexed by entry follows the list's capacity, so a steady frame never
            // grows anything.
            context->m_RenderListSortIndices.SetCapacity(list.Capacity());
            // The sorts write these two arrays through Begin() without setting a size, so the
            // capacity is their only bound and has to cover the longest run of indices.
            context->m_SortPairs.SetCapacity(list.Capacity());
            context->m_SortScratch.SetCapacity(list.Capacity());
        }
        RenderListEntry* entries = list.End();
        list.SetSize(list.Size() + count);
        return entries;
    }

    // Puts [begin, end) up for drawing by pushing the entries' positions in the list. A caller
    // that allocated more than it filled passes just the filled part.
    void RenderListSubmit(HRenderContext context, RenderListEntry* begin, RenderListEntry* end)
    {
        if (begin == end)
            return;
        qvArray<RenderListEntry>& list = context->m_RenderList;
        QV_ASSERT(begin >= list.Begin() && end <= list.End() && begin < end);
        uint32_t first = (uint32_t)(begin - list.Begin());
        uint32_t count = (uint32_t)(end - begin);
        qvArray<uint32_t>& indices = context->m_RenderListSortIndices;
        // Holds as long as no entry is submitted twice, since RenderListAlloc keeps this capacity
        // equal to the list's.
        QV_ASSERT(indices.Remaining() >= count);
        for (uint32_t i = 0; i < count; ++i)
            indices.Push(first + i);
        // An empty range array marks the grouping as stale, and the next DrawRenderList then runs
        // SortRenderList again. Without the reset the new entries would lie outside the old ranges
        // and not be drawn.
        context->m_RenderListRanges.SetSize(0);
    }

    void RenderListEnd(HRenderContext context)
    {
        FlushTexts(context, RENDER_LIST_MAJOR_ORDER_AFTER, 0xffffff, false);
    }

    // Grouping by tag list ----------------------------------------------------------------------

    static uint32_t TagKeyAt(HRenderContext context, uint32_t position)
    {
        // The position counts within the sort indices, not within the entry list. CollectRanges
        // searches over it, which works only once the indices are sorted by tag list key.
        return context->m_RenderList[context->m_RenderListSortIndices[position]].m_TagListKey;
    }

    static void AppendRange(HRenderContext context, uint32_t key, uint32_t start, uint32_t count)
    {
        qvArray<RenderListRange>& ranges = context->m_RenderListRanges;
        if (ranges.Full())
            ranges.OffsetCapacity((int32_t)RENDER_LIST_RANGE_GROWTH);
        // Start and count refer to positions in the sort indices. The skip bit is a placeholder
        // here: MakeSortBuffer sets it again for the predicate of each draw.
        RenderListRange range;
        range.m_TagListKey = key;
        range.m_Start = start;
        range.m_Count = count;
        range.m_Skip = 0;
        ranges.Push(range);
    }

    // Appends the range around the middle of [start, end), then those left of it, then those
    // right of it. Each side is less than half the span, so the recursion is at most log2(n) deep.
    static void CollectRanges(HRenderContext context, uint32_t start, uint32_t end)
    {
        if (start >= end)
            return;
        // With keys 3 3 7 7 in [0, 4) the middle is position 2 with key 7, and the searches give
        // [2, 4). That range is appended first, then [0, 2) for key 3 from the left side. The
        // ranges are thus not in key order, and their users must not expect it.
        uint32_t middle = start + (end - start) / 2;
        uint32_t key = TagKeyAt(context, middle);

        // Lower bound: the first position whose key is not below the middle's. The middle itself
        // qualifies, so it can serve as the upper end.
        uint32_t low = start;
        uint32_t high = middle;
        while (low < high)
        {
            uint32_t probe = low + (high - low) / 2;
            if (TagKeyAt(context, probe) < key)
                low = probe + 1;
            else
                high = probe;
        }
        uint32_t range_start = low;

        // Upper bound: one past the last position with the same key. The middle passes the test,
        // so range_end is at least middle + 1 and both recursive calls get a shorter span.
        low = middle;
        high = end;
        while (low < high)
        {
            uint32_t probe = low + (high - low) / 2;
            if (TagKeyAt(context, probe) <= key)
                low = probe + 1;
            else
                high = probe;
        }
        uint32_t range_end = low;

        AppendRange(context, key, range_start, range_end - range_start);
        CollectRanges(context, start, range_start);
        CollectRanges(context, range_end, end);
    }

    // Sorts the key and index pairs in context->m_SortPairs and writes the indices back in order.
    static void SortIndices(HRenderContext context, uint32_t* indices, uint32_t count, uint32_t key_bytes)
    {
        // The result can lie in either array, depending on how many byte passes ran, so read it
        // only through the returned pointer. Either array may be overwritten.
        SortPair* sorted = RadixSortPairs(context->m_SortPairs.Begin(), context->m_SortScratch.Begin(), count, key_bytes);
        for (uint32_t i = 0; i < count; ++i)
            indices[i] = sorted[i].m_Index;
    }

    // Brings entries with the same tag list together and cuts the result into ranges. It depends
    // on the submitted entries alone, not on camera or predicate, so several draws can share one
    // grouping.
    static void SortRenderList(HRenderContext context)
    {
        QV_PROFILE_SCOPE("Render", "SortRenderList");
        qvArray<uint32_t>& indices = context->m_RenderListSortIndices;
        uint32_t count = indices.Size();
        if (count == 0)
            return;

        SortPair* pairs = context->m_SortPairs.Begin();
        for (uint32_t i = 0; i < count; ++i)
        {
            pairs[i].m_Key = context->m_RenderList[indices[i]].m_TagListKey;
            pairs[i].m_Index = indices[i];
        }
        // The key is a 32-bit tag list hash, so four bytes cover it. The sort is stable: entries
        // of one tag list keep the order in which they were submitted.
        SortIndices(context, indices.Begin(), count, 4);

        context->m_RenderListRanges.SetSize(0);
        CollectRanges(context, 0, count);
    }

    // Keys --------------------------------------------------------------------------------------

    // Depth fields run from 8 (farthest) to 0xfffff8 (nearest). A depth that is not finite (an
    // entry on the camera plane) would make the float-to-integer cut undefined: it is kept inside
    // the field instead.
    static uint32_t DepthField(float value)
    {
        // Written as a negated comparison so that NaN, for which the comparison is false, also
        // ends up as 0.
        if (!(value >= 0.0f))
            return 0;
        // 16777215 is 0xffffff, the top of the 24-bit field. Infinity and larger values stop here,
        // before the cast.
        if (value >= 16777215.0f)
            return 0xffffff;
        return (uint32_t)value & 0xffffff;
    }

    // From the low end: 24 bits of batch key, the dispatch from bit 24, the order from bit 32, the
    // major order from bit 56 and the minor order from bit 60. Batch key 0x123456, dispatch 2,
    // order 0x10, major order 1 and minor order 0 give 0x0100001002123456. Higher fields decide
    // first, so the batch key only breaks ties.
    static uint64_t MakeKey(const RenderListEntry& entry, uint32_t order_field)
    {
        return (uint64_t)(entry.m_BatchKey & 0xffffff) | ((uint64_t)entry.m_Dispatch << 24) |
               ((uint64_t)(order_field & 0xffffff) << 32) | ((uint64_t)entry.m_MajorOrder << 56) |
               ((uint64_t)entry.m_MinorOrder << 60);
    }

    // Fills the sort buffer with the indices of the matching entries and the sort values with
    // their keys. Values are addressed by entry index, so the slots of skipped entries hold
    // leftovers; read them only through the indices in the sort buffer.
    static void MakeSortBuffer(HRenderContext context, uint32_t tag_count, const uint64_t* tags)
    {
        QV_PROFILE_SCOPE("Render", "MakeSortBuffer");
        qvArray<uint32_t>& sort_buffer = context->m_RenderListSortBuffer;
        qvArray<uint64_t>& values = context->m_RenderListSortValues;
        const uint32_t capacity = context->m_RenderListSortIndices.Capacity();
        // Both arrays follow the capacity of the sort indices, which leaves room for each Push
        // below and reallocates only after the list has grown.
        if (sort_buffer.Capacity() != capacity)
            sort_buffer.SetCapacity(capacity);
        if (values.Capacity() != capacity)
            values.SetCapacity(capacity);
        values.SetSize(context->m_RenderList.Size());
        sort_buffer.SetSize(0);

        const RenderListEntry* entries = context->m_RenderList.Begin();
        const uint32_t* indices = context->m_RenderListSortIndices.Begin();
        const qvVMath::Matrix4& view_proj = context->m_ViewProj;
        RenderListRange* ranges = context->m_RenderListRanges.Begin();
        const uint32_t range_count = context->m_RenderListRanges.Size();

        // First pass: the skip bits, and the depth range of the visible world entries (each depth
        // parked in its entry's key slot until the second pass).
        float min_depth = FLT_MAX;
        float max_depth = -FLT_MAX;
        for (uint32_t r = 0; r < range_count; ++r)
        {
            RenderListRange& range = ranges[r];
            range.m_Skip = 0;
            const MaterialTagList* tag_list = FindMaterialTagList(context, range.m_TagListKey);
            // MatchMaterialTags answers false to an empty request, so a count of 0 is tested first
            // and keeps the range.
            if (tag_count != 0 && !MatchMaterialTags(tag_list->m_TagCount, tag_list->m_Tags, tag_count, tags))
            {
                range.m_Skip = 1;
                continue;
            }
            for (uint32_t i = range.m_Start; i < range.m_Start + range.m_Count; ++i)
            {
                const RenderListEntry& entry = entries[indices[i]];
                if (entry.m_MajorOrder != RENDER_LIST_MAJOR_ORDER_WORLD)
                    continue;
                // The depth uses m_ViewProj as it is at this draw, so one list can be drawn from
                // several cameras, each with its own order.
                qvVMath::Vector4 clip = view_proj * entry.m_WorldPosition;
                float depth = clip.z / clip.w;
                memcpy(&values[indices[i]], &depth, sizeof(depth));
                if (depth < min_depth)
                    min_depth = depth;
                if (depth > max_depth)
                    max_depth = depth;
            }
        }

        // If the visible world entries share one depth, or there are none, the scale is 0 instead
        // of a division by zero. Entries at one finite depth then all get 0xfffff8, and the other
        // key fields order them.
        const float scale = max_depth > min_depth ? 1.0f / (max_depth - min_depth) : 0.0f;
        const float depth_scale = scale * DEPTH_FIELD_SPAN;

        for (uint32_t r = 0; r < range_count; ++r)
        {
            const RenderListRange& range = ranges[r];
            if (range.m_Skip)
                continue;
            for (uint32_t i = range.m_Start; i < range.m_Start + range.m_Count; ++i)
            {
                const uint32_t index = indices[i];
                const RenderListEntry& entry = entries[index];
                uint32_t order_field = entry.m_Order;
                if (entry.m_MajorOrder == RENDER_LIST_MAJOR_ORDER_WORLD)
                {
                    float depth;
                    memcpy(&depth, &values[index], sizeof(depth));
                    // For world entries the depth replaces the submitted order. The farthest entry
                    // gets the smallest field and is drawn first: depths 0.2, 0.6 and 1.0 give
                    // about 0xfffff8, 0x800000 and 8, so they are drawn in the order 1.0, 0.6,
                    // 0.2.
                    order_field = DepthField(DEPTH_FIELD_NEAR - (depth - min_depth) * depth_scale);
                }
                // Overwrites the parked depth, so the depth has to be read before this.
                values[index] = MakeKey(entry, order_field);
                sort_buffer.Push(index);
            }
        }
    }

    // Drawing -----------------------------------------------------------------------------------

    static void ApplyStencilTest(HRenderContext context, const StencilTestParams& params)
    {
        qvGraphics::HContext graphics_context = context->m_GraphicsContext;
        if (params.m_ClearBuffer)
        {
            // The flag says that the buffer is clear already. The first object asking for a clear
            // uses it up, and later requests really clear.
            if (context->m_StencilBufferCleared)
                context->m_StencilBufferCleared = 0;
            else
            {
                // A stencil clear writes through the stencil mask, so all 8 bits are opened first.
                // The object's own mask is set only after the clear.
                qvGraphics::SetStencilMask(graphics_context, 0xff);
                qvGraphics::Clear(graphics_context, qvGraphics::BUFFER_TYPE_STENCIL_BIT, 0, 0, 0, 0, 1.0f, 0);
            }
        }

        const uint8_t mask = params.m_ColorBufferMask;
        qvGraphics::SetColorMask(graphics_context, (mask & 8) != 0, (mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0);
        qvGraphics::SetStencilMask(graphics_context, params.m_BufferMask);

        const StencilTestParams::FaceState& front = params.m_Front;
        const StencilTestParams::FaceState& back = params.m_Back;
        // Without separate states the front face's settings go to both faces and m_Back is
        // ignored.
        if (params.m_SeparateFaceStates)
        {
            qvGraphics::SetStencilFuncSeparate(graphics_context, qvGraphics::FACE_FRONT,
                                               (qvGraphics::CompareFunc)front.m_Func, params.m_Ref, params.m_RefMask);
            qvGraphics::SetStencilFuncSeparate(graphics_context, qvGraphics::FACE_BACK,
                                               (qvGraphics::CompareFunc)back.m_Func, params.m_Ref, params.m_RefMask);
            qvGraphics::SetStencilOpSeparate(graphics_context, qvGraphics::FACE_FRONT,
                                             (qvGraphics::StencilOp)front.m_OpSFail,
                                             (qvGraphics::StencilOp)front.m_OpDPFail,
                                             (qvGraphics::StencilOp)front.m_OpDPPass);
            qvGraphics::SetStencilOpSeparate(graphics_context, qvGraphics::FACE_BACK,
                                             (qvGraphics::StencilOp)back.m_OpSFail,
                                             (qvGraphics::StencilOp)back.m_OpDPFail,
                                             (qvGraphics::StencilOp)back.m_OpDPPass);
        }
        else
        {
            qvGraphics::SetStencilFunc(graphics_context, (qvGraphics::CompareFunc)front.m_Func, params.m_Ref,
                                       params.m_RefMask);
            qvGraphics::SetStencilOp(graphics_context, (qvGraphics::StencilOp)front.m_OpSFail,
                                     (qvGraphics::StencilOp)front.m_OpDPFail, (qvGraphics::StencilOp)front.m_OpDPPass);
        }
    }

    // Draws the queued objects in array order. The predicate is tested again here against each
    // object's own material, even when an override material does the drawing.
    static Result Draw(HRenderContext context, HPredicate predicate, HNamedConstantBuffer constant_buffer)
    {
        qvGraphics::HContext graphics_context = context->m_GraphicsContext;
        HMaterial override_material = context->m_Material;
        HMaterial current_material = 0;
        if (override_material)
            qvGraphics::EnableProgram(graphics_context, override_material->m_Program);

        const uint32_t count = context->m_RenderObjects.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            const RenderObject* ro = context->m_RenderObjects[i];
            if (ro->m_VertexCount == 0)
                continue;

            // An object without a material counts as having the empty tag list: a predicate leaves
            // it out, and without a predicate it needs the override material.
            const uint32_t tag_list_key = ro->m_Material ? ro->m_Material->m_TagListKey : 0;
            const MaterialTagList* tag_list = FindMaterialTagList(context, tag_list_key);
            if (predicate && !MatchMaterialTags(tag_list->m_TagCount, tag_list->m_Tags, predicate->m_TagCount,
                                                predicate->m_Tags))
                continue;

            HMaterial material = override_material ? override_material : ro->m_Material;
            QV_ASSERT(material != 0 && "a render object needs a material unless one overrides it");
            if (!override_material && material != current_material)
            {
                qvGraphics::EnableProgram(graphics_context, material->m_Program);
                current_material = material;
            }

            // Later writes win: the material's constants, then the object's buffer, then the one
            // passed to the draw. They follow EnableProgram because they go to the program in use.
            ApplyMaterialConstants(context, material, ro);
            if (ro->m_ConstantBuffer)
                ApplyNamedConstantBuffer(context, material, ro->m_ConstantBuffer);
            if (constant_buffer)
                ApplyNamedConstantBuffer(context, material, constant_buffer);

            // State changes only where an object asks for it and is not restored, so an object
            // without the flag draws with whatever was set last.
            if (ro->m_SetBlendFactors)
                qvGraphics::SetBlendFunc(graphics_context, (qvGraphics::BlendFactor)ro->m_SourceBlendFactor,
                                         (qvGraphics::BlendFactor)ro->m_DestinationBlendFactor);
            if (ro->m_SetStencilTest)
                ApplyStencilTest(context, ro->m_StencilTestParams);
            if (ro->m_SetFaceWinding)
                qvGraphics::SetFaceWinding(graphics_context, (qvGraphics::FaceWinding)ro->m_FaceWinding);

            // A texture set on the context replaces the object's in the same unit. The choice is
            // kept so that the loop after the draw disables exactly what was enabled.
            qvGraphics::HTexture bound[MAX_TEXTURE_COUNT];
            for (uint32_t unit = 0; unit < MAX_TEXTURE_COUNT; ++unit)
            {
                qvGraphics::HTexture texture = context->m_Textures[unit] ? context->m_Textures[unit] : ro->m_Textures[unit];
                bound[unit] = texture;
                if (texture)
                {
                    qvGraphics::EnableTexture(graphics_context, unit, texture);
                    ApplyMaterialSampler(context, material, unit, texture);
                }
            }

            qvGraphics::EnableVertexDeclarationProgram(graphics_context, ro->m_VertexDeclaration, ro->m_VertexBuffer,
                                                       material->m_Program);
            if (ro->m_IndexBuffer)
                qvGraphics::DrawElements(graphics_context, (qvGraphics::PrimitiveType)ro->m_PrimitiveType,
                                         ro->m_VertexStart, ro->m_VertexCount, (qvGraphics::Type)ro->m_IndexType,
                                         ro->m_IndexBuffer);
            else
                qvGraphics::Draw(graphics_context, (qvGraphics::PrimitiveType)ro->m_PrimitiveType, ro->m_VertexStart,
                                 ro->m_VertexCount);

            qvGraphics::DisableVertexDeclaration(graphics_context, ro->m_VertexDeclaration);
            for (uint32_t unit = 0; unit < MAX_TEXTURE_COUNT; ++unit)
            {
                if (bound[unit])
                    qvGraphics::DisableTexture(graphics_context, unit, bound[unit]);
            }
        }
        return RESULT_OK;
    }

    // Tells each registered dispatch that a draw begins or ends, including those with no visible
    // entry in it. No entries come with these calls, hence the null pointers.
    static void CallDispatches(HRenderContext context, RenderListOperation operation)
    {
        for (uint32_t i = 0; i < context->m_RenderListDispatch.Size(); ++i)
        {
            const RenderListDispatch& dispatch = context->m_RenderListDispatch[i];
            RenderListDispatchParams params;
            params.m_Context = context;
            params.m_UserData = dispatch.m_UserData;
            params.m_Operation = operation;
            params.m_Buf = 0;
            params.m_Begin = 0;
            params.m_End = 0;
            dispatch.m_DispatchFn(params);
        }
    }

    // May run several times on one list with different predicates: the grouping is reused while
    // nothing new is submitted, but keys, order and render objects are made afresh each time.
    Result DrawRenderList(HRenderContext context, HPredicate predicate, HNamedConstantBuffer constant_buffer)
    {
        QV_PROFILE_SCOPE("Render", "DrawRenderList");

        // Has to come before the range test: entries submitted during the flush empty the ranges
        // and need grouping too.
        FlushDebug(context, DEBUG_RENDER_ORDER);

        if (context->m_RenderListRanges.Empty())
            SortRenderList(context);

        MakeSortBuffer(context, predicate ? predicate->m_TagCount : 0, predicate ? predicate->m_Tags : 0);

        qvArray<uint32_t>& sort_buffer = context->m_RenderListSortBuffer;
        // With nothing visible the callbacks get neither BEGIN nor END, and m_RenderObjects keeps
        // what it held.
        if (sort_buffer.Empty())
            return RESULT_OK;

        {
            QV_PROFILE_SCOPE("Render", "DrawRenderList_SORT");
            SortPair* pairs = context->m_SortPairs.Begin();
            const uint64_t* values = context->m_RenderListSortValues.Begin();
            const uint32_t count = sort_buffer.Size();
            for (uint32_t i = 0; i < count; ++i)
            {
                pairs[i].m_Key = values[sort_buffer[i]];
                pairs[i].m_Index = sort_buffer[i];
            }
            // The key fills all 64 bits, hence eight bytes. Entries with equal keys stay in the
            // order of the sort buffer.
            SortIndices(context, sort_buffer.Begin(), count, 8);
        }

        context->m_RenderObjects.SetSize(0);

        CallDispatches(context, RENDER_LIST_OPERATION_BEGIN);

        // Runs are cut on dispatch, the whole batch key and the minor order; the major order and
        // the order may differ within one run. The callbacks must not allocate entries here.
        RenderListEntry* entries = context->m_RenderList.Begin();
        uint32_t* end = sort_buffer.End();
        uint32_t* run = sort_buffer.Begin();
        while (run != end)
        {
            const RenderListEntry& first = entries[*run];
            uint32_t* next = run + 1;
            while (next != end)
            {
                const RenderListEntry& entry = entries[*next];
                // Entries whose batch keys differ only above bit 23, such as 0x01000005 and
                // 0x02000005, can have equal sort keys and lie side by side; comparing the whole
                // key separates them. Batches that alternate by depth, A B A, make three runs.
                if (entry.m_Dispatch != first.m_Dispatch || entry.m_BatchKey != first.m_BatchKey ||
                    entry.m_MinorOrder != first.m_MinorOrder)
                    break;
                ++next;
            }
            if (first.m_Dispatch != RENDER_LIST_NO_DISPATCH)
            {
                QV_ASSERT(first.m_Dispatch < context->m_RenderListDispatch.Size());
                const RenderListDispatch& dispatch = context->m_RenderListDispatch[first.m_Dispatch];
                RenderListDispatchParams params;
                params.m_Context = context;
                params.m_UserData = dispatch.m_UserData;
                params.m_Operation = RENDER_LIST_OPERATION_BATCH;
                params.m_Buf = entries;
                params.m_Begin = run;
                params.m_End = next;
                dispatch.m_DispatchFn(params);
            }
            run = next;
        }

        // END comes before anything is drawn, so a callback must not release here what its render
        // objects still point to.
        CallDispatches(context, RENDER_LIST_OPERATION_END);

        return Draw(context, predicate, constant_buffer);
    }

    // Drops queued objects, debug primitives and texts. The render list itself stays until
    // RenderListBegin.
    Result ClearRenderObjects(HRenderContext context)
    {
        context->m_RenderObjects.SetSize(0);
        ClearDebugRenderer(context);
        ClearTexts(context);
        return RESULT_OK;
    }

    // Predicates ----------------------------------------------------------------------------------

    HPredicate NewPredicate()
    {
        return new Predicate();
    }

    void DeletePredicate(HPredicate predicate)
    {
        delete predicate;
    }

    // Inserts in ascending order, which MatchMaterialTags relies on: adding 4 to 2 5 9 moves 9 and
    // 5 up one place and gives 2 4 5 9. A full predicate is left unchanged.
    Result AddPredicateTag(HPredicate predicate, qvHashId tag)
    {
        if (predicate->m_TagCount == MAX_MATERIAL_TAG_COUNT)
            return RESULT_OUT_OF_RESOURCES;
        uint32_t i = predicate->m_TagCount;
        while (i > 0 && predicate->m_Tags[i - 1] > tag)
        {
            predicate->m_Tags[i] = predicate->m_Tags[i - 1];
            --i;
        }
        predicate->m_Tags[i] = tag;
        ++predicate->m_TagCount;
        return RESULT_OK;
    }

    // True if the material has all the requested tags. Both lists must be ascending, since one
    // walk serves both: for material tags 3 5 9 and request 3 9 it matches 3, passes 5 and matches
    // 9. A request for 4 runs to the end and fails.
    bool MatchMaterialTags(uint32_t material_tag_count, const uint64_t* material_tags, uint32_t tag_count,
                           const uint64_t* tags)
    {
        if (tag_count == 0)
            return false;
        uint32_t m = 0;
        for (uint32_t t = 0; t < tag_count; ++t)
        {
            while (m < material_tag_count && material_tags[m] != tags[t])
                ++m;
            if (m == material_tag_count)
                return false;
            ++m;
        }
        return true;
    }
}
