// The render context's matrices, the sorted render list, its runs and predicates, and the draw of
// the collected render objects, on the recording adapter.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>

#include <qvtest/log_capture.h>

#include "context/render_private.h"
#include "list/radix_sort.h"
#include "material/material_private.h"
#include "render_test_util.h"

using namespace qvRender;
using qvRenderTest::DispatchLog;
using qvRenderTest::RenderTest;
using qvRenderTest::SetEntry;

namespace
{
    // The comparison is by bytes with no tolerance, so both matrices must come out of the same
    // arithmetic. 0.0 and -0.0 count as different here, although == on floats calls them equal.
    bool MatrixEquals(const qvVMath::Matrix4& a, const qvVMath::Matrix4& b)
    {
        return memcmp(&a, &b, sizeof(a)) == 0;
    }

    qvVMath::Matrix4 Translation(float x, float y, float z)
    {
        return qvVMath::Matrix4Translation(qvVMath::Vector3(x, y, z));
    }

    // Rebuilds a float from its bit pattern: 0x3f800000 gives 1.0f. Values read this way suffer no
    // decimal rounding, and memcpy avoids the undefined behaviour of reading a uint32_t through a
    // float pointer.
    float FromBits(uint32_t bits)
    {
        float value;
        memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Fixture for tests that need an open render list: SetUp begins one, and the materials made by
    // TaggedMaterial are deleted after the test. A test that calls Remake works on another context
    // and has to call RenderListBegin again, as the draw call capacity test does.
    class RenderListTest : public RenderTest
    {
    protected:
        void SetUp() override
        {
            // The base set-up comes first, because RenderListBegin works on the m_Context it
            // leaves behind.
            RenderTest::SetUp();
            RenderListBegin(m_Context);
        }

        // One material tagged with the given tag names.
        HMaterial TaggedMaterial(std::vector<const char*> tag_names)
        {
            HMaterial material = NewMaterial(m_Context, 11, 12);
            std::vector<qvHashId> tags;
            for (const char* name : tag_names)
                tags.push_back(qvHashString64(name));
            // Sorted by hash value, which need not follow the alphabetical order of the names. The
            // same set of tags therefore gives the same list in whatever order the caller names
            // them, and predicates hold their tags in ascending order too.
            std::sort(tags.begin(), tags.end());
            SetMaterialTags(material, (uint32_t)tags.size(), tags.data());
            m_Materials.push_back(material);
            return material;
        }

        // The materials go before the base class tears down, since DeleteMaterial needs the
        // context. They are deleted through the current m_Context, so a test has to call Remake
        // before it makes its materials, not after.
        void TearDown() override
        {
            for (HMaterial material : m_Materials)
                DeleteMaterial(m_Context, material);
            RenderTest::TearDown();
        }

        // Submits one entry per object, user data = the object's index, each drawn with its object's
        // material.
        void SubmitObjects(DispatchLog* log, std::vector<RenderObject>* objects)
        {
            // The log keeps the address of the vector, not a copy, so the log and the objects must
            // both outlive the last draw of this list.
            log->m_Objects = objects;
            uint8_t dispatch = RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, log);
            RenderListEntry* entries = RenderListAlloc(m_Context, (uint32_t)objects->size());
            // The index serves as order, batch key and user data at once. Ascending orders keep
            // the objects in vector order, and distinct batch keys keep two objects from joining
            // in one run: two objects have keys 0 and 1 and are dispatched as two batches.
            for (uint32_t i = 0; i < objects->size(); ++i)
                SetEntry(&entries[i], dispatch, 2, 0, i, i, GetMaterialTagListKey((*objects)[i].m_Material), i);
            // The submitted range is half open: the end pointer is one past the last entry.
            RenderListSubmit(m_Context, entries, entries + objects->size());
        }

        // The buffer and declaration are plain numbers in place of handles made by the device,
        // which suits an adapter that records calls. Without an index buffer the object goes out
        // as Draw; a test that sets m_IndexBuffer gets DrawElements instead.
        RenderObject DrawableObject(HMaterial material)
        {
            RenderObject ro;
            ro.m_Material = material;
            ro.m_VertexBuffer = 100;
            ro.m_VertexDeclaration = (qvGraphics::HVertexDeclaration)(uintptr_t)0x200;
            ro.m_PrimitiveType = qvGraphics::PRIMITIVE_TRIANGLES;
            ro.m_VertexCount = 6;
            return ro;
        }

        // The materials made by TaggedMaterial, owned by the fixture until TearDown deletes them.
        std::vector<HMaterial> m_Materials;
    };
}

TEST_F(RenderTest, view_projection_is_projection_times_view_whichever_is_set_last)
{
    const qvVMath::Matrix4 identity;
    EXPECT_TRUE(MatrixEquals(m_Context->m_View, identity));
    EXPECT_TRUE(MatrixEquals(m_Context->m_Projection, identity));
    EXPECT_TRUE(MatrixEquals(GetViewProjectionMatrix(m_Context), identity));

    const qvVMath::Matrix4 view = Translation(1.0f, 2.0f, 3.0f);
    const qvVMath::Matrix4 projection = qvVMath::Matrix4Perspective(1.0f, 1.5f, 0.5f, 100.0f);
    // Matrix products do not commute, so this fixes the order: the view is applied to a point
    // first, then the projection.
    const qvVMath::Matrix4 expected = projection * view;

    SetViewMatrix(m_Context, view);
    SetProjectionMatrix(m_Context, projection);
    EXPECT_TRUE(MatrixEquals(GetViewProjectionMatrix(m_Context), expected));

    // A fresh context starts from identity matrices again. Without it the product from the first
    // half would still be in place, and the second half would pass even if setting the view last
    // updated nothing.
    Remake(DefaultParams());
    SetProjectionMatrix(m_Context, projection);
    SetViewMatrix(m_Context, view);
    EXPECT_TRUE(MatrixEquals(GetViewProjectionMatrix(m_Context), expected));
}

TEST_F(RenderTest, context_without_debug_programs_draws_and_logs_no_debug_primitives)
{
    RenderContextParams params = DefaultParams();
    // With no fragment program data the context is made without debug drawing, and that must not
    // stop it from drawing an ordinary list.
    params.m_FragmentProgramData = 0;
    params.m_FragmentProgramDataSize = 0;
    Remake(params);

    // The capture starts after Remake, so the check for an empty log covers the debug primitives
    // and the draws, not the making of the context.
    qvTest::LogCapture log;
    RenderListBegin(m_Context);
    // A message for each refused line, or one about a full buffer, would show up in the captured
    // log and fail the last check.
    for (int i = 0; i < 20000; ++i)
        Line3D(m_Context, qvVMath::Point3(), qvVMath::Point3(1, 1, 1), qvVMath::Vector4(1), qvVMath::Vector4(1));
    Square2D(m_Context, 0, 0, 1, 1, qvVMath::Vector4(1));
    EXPECT_EQ(DrawDebug3D(m_Context), RESULT_INVALID_CONTEXT);
    EXPECT_EQ(DrawDebug2D(m_Context), RESULT_INVALID_CONTEXT);
    EXPECT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);
    // The debug primitives must leave neither an entry nor a dispatch behind in the list, which is
    // why drawing it still succeeds and records no call.
    EXPECT_EQ(m_Context->m_RenderList.Size(), 0u);
    EXPECT_EQ(m_Context->m_RenderListDispatch.Size(), 0u);
    EXPECT_TRUE(Recording().m_Calls.empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(RenderTest, deleting_a_null_context_is_an_invalid_context)
{
    EXPECT_EQ(DeleteRenderContext(0, 0), RESULT_INVALID_CONTEXT);
}

TEST_F(RenderListTest, world_depths_quantise_to_the_documented_fields_and_draw_back_to_front)
{
    DispatchLog log;
    uint8_t dispatch = RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, &log);
    // The sort values expected below hold dispatch 0 in bits 24 to 31, so the first dispatch made
    // after RenderListBegin has to get index 0.
    ASSERT_EQ(dispatch, 0);
    const float depths[] = {0.0f, 0.5f, 1.0f};
    RenderListEntry* entries = RenderListAlloc(m_Context, 3);
    // The view projection is still identity, so the z values reach the depth calculation
    // unchanged. The batch keys differ in their low bits, which makes each sort value
    // recognisable.
    for (uint32_t i = 0; i < 3; ++i)
        SetEntry(&entries[i], dispatch, 1, 0, 0, 0x123456 + i, 0, i, qvVMath::Point3(0.0f, 0.0f, depths[i]));
    RenderListSubmit(m_Context, entries, entries + 3);

    ASSERT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);

    // The depth range of the world entries is spread over 0xfffff8 down to 8, reversed so that a
    // larger z sorts earlier. For z = 0.5 that is 16777208 - 0.5 * 16777200 = 8388608.
    const uint64_t fields[] = {0xfffff8, 8388608, 8};
    for (uint32_t i = 0; i < 3; ++i)
    {
        // From the low end the sort value holds the batch key in 24 bits, the dispatch in 8, the
        // depth or order in 24, then the major order from bit 56 and the minor order from bit 60.
        // A higher field outweighs all those below it.
        uint64_t expected = (0x123456 + i) | (0ull << 24) | (fields[i] << 32) | (1ull << 56) | (0ull << 60);
        // The sort values are indexed by entry in submission order, not by sorted position, so
        // entry 0 with z = 0 is still found at index 0.
        EXPECT_EQ(m_Context->m_RenderListSortValues[i], expected) << "z = " << depths[i];
    }
    EXPECT_EQ(log.BatchedEntries(), (std::vector<uint32_t>{2, 1, 0}));
}

// Replays a list stored in a reference file and compares the order of the entries and the length
// of each run with the results stored in that file. The reads below follow the file's layout
// exactly, so a change to either has to be made in both.
TEST_F(RenderListTest, random_list_reaches_the_dispatches_in_the_reference_order)
{
    std::ifstream in(RENDER_REFERENCE_FILE);
    ASSERT_TRUE(in.good()) << RENDER_REFERENCE_FILE;
    std::string word;
    qvVMath::Matrix4 matrix;
    in >> word;
    ASSERT_EQ(word, "matrix");
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            // The sixteen values come column by column, each as the hex bit pattern of a float.
            uint32_t bits;
            in >> std::hex >> bits;
            matrix.col[c][r] = FromBits(bits);
        }

    // The stream stays in hex until told otherwise. Without std::dec a count written as 10 would
    // be read as 16.
    uint32_t tag_count;
    in >> word >> std::dec >> tag_count;
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < tag_count; ++i)
    {
        uint64_t tag;
        uint32_t key;
        in >> std::hex >> tag >> key;
        // The reference computes the tag list keys with its own MurmurHash2A.
        ASSERT_EQ(RegisterMaterialTagList(m_Context, 1, &tag), key);
        keys.push_back(key);
    }

    uint32_t dispatch_count, entry_count;
    in >> word >> std::dec >> dispatch_count >> word >> entry_count;
    // The dispatches are numbered from 0 in the order they are made, so the dispatch numbers in
    // the file can be used as they stand. Their user data is null for now and is filled in before
    // the draw.
    for (uint32_t d = 0; d < dispatch_count; ++d)
        ASSERT_EQ(RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, 0), d);

    SetProjectionMatrix(m_Context, matrix);
    RenderListEntry* entries = RenderListAlloc(m_Context, entry_count);
    for (uint32_t i = 0; i < entry_count; ++i)
    {
        uint32_t x, y, z, order, batch, tag, major, minor, dispatch;
        in >> std::hex >> x >> y >> z >> order >> batch >> std::dec >> tag >> major >> minor >> dispatch;
        // The user data is the entry's index, the same number the file uses to list the expected
        // order.
        SetEntry(&entries[i], (uint8_t)dispatch, major, minor, order, batch, keys[tag], i,
                 qvVMath::Point3(FromBits(x), FromBits(y), FromBits(z)));
    }
    uint32_t chunk_count;
    in >> word >> chunk_count;
    // All entries come from one allocation but are submitted in several half-open ranges, so the
    // sort has to order entries across submissions.
    for (uint32_t c = 0; c < chunk_count; ++c)
    {
        uint32_t begin, end;
        in >> begin >> end;
        RenderListSubmit(m_Context, entries + begin, entries + end);
    }
    uint32_t handed_count;
    in >> word >> handed_count;
    std::vector<uint32_t> handed(handed_count);
    for (uint32_t& index : handed)
        in >> index;
    uint32_t run_count;
    in >> word >> run_count;
    std::vector<uint32_t> runs(run_count);
    for (uint32_t& run : runs)
        in >> run;
    // A failed read makes the later ones fail too, so one check here covers the whole file. good()
    // is also false once the end is reached, so something, such as a newline, has to follow the
    // last number.
    ASSERT_TRUE(in.good());

    // All dispatches record into one sequence, which keeps the global order of the runs.
    struct Shared
    {
        std::vector<uint32_t> m_Entries;
        std::vector<uint32_t> m_Runs;
    } shared;
    struct Forward
    {
        static void Dispatch(RenderListDispatchParams& params)
        {
            // A static member function fits the plain function pointer of a dispatch but cannot
            // capture, so the shared record arrives through the user data.
            Shared* shared = (Shared*)params.m_UserData;
            if (params.m_Operation != RENDER_LIST_OPERATION_BATCH)
                return;
            for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
                shared->m_Entries.push_back(*i);
            shared->m_Runs.push_back((uint32_t)(params.m_End - params.m_Begin));
        }
    };
    for (uint32_t d = 0; d < dispatch_count; ++d)
    {
        // The functions are swapped after the dispatches are made and before the draw, which
        // leaves their indices as the entries already hold them.
        m_Context->m_RenderListDispatch[d].m_DispatchFn = Forward::Dispatch;
        m_Context->m_RenderListDispatch[d].m_UserData = &shared;
    }

    ASSERT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);
    EXPECT_EQ(shared.m_Entries, handed);
    // The entries alone would not show where one run stops and the next begins; the lengths do.
    // Runs of 2 and 1 and runs of 1 and 2 would give the same entry sequence.
    EXPECT_EQ(shared.m_Runs, runs);
}

TEST_F(RenderListTest, runs_follow_minor_order_and_join_across_major_orders)
{
    DispatchLog log;
    uint8_t dispatch = RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, &log);
    RenderListEntry* entries = RenderListAlloc(m_Context, 5);
    // 0: minor 1 sorts after every minor 0 whatever its major order. 1, 2, 3: equal dispatch,
    // batch key and minor order with different major orders and orders, adjacent once sorted:
    // one run. 4: another batch key.
    SetEntry(&entries[0], dispatch, 0, 1, 0, 9, 0, 0);
    SetEntry(&entries[1], dispatch, 2, 0, 5, 9, 0, 1);
    SetEntry(&entries[2], dispatch, 0, 0, 7, 9, 0, 2);
    SetEntry(&entries[3], dispatch, 1, 0, 0, 9, 0, 3, qvVMath::Point3(0, 0, 0.25f));
    // 0xffffff is the largest value of the 24-bit order field, so this entry sorts last among
    // those of minor order 0, after entry 1 with order 5.
    SetEntry(&entries[4], dispatch, 2, 0, 0xffffff, 10, 0, 4);
    RenderListSubmit(m_Context, entries, entries + 5);

    ASSERT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);
    ASSERT_EQ(log.BatchCount(), 3u);
    // Call 0 is the BEGIN. Within minor order 0 the major orders 0, 1 and 2 put entries 2, 3 and 1
    // next to each other, and nothing that separates runs changes between them.
    EXPECT_EQ(log.m_Calls[1].m_Indices, (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_EQ(log.m_Calls[2].m_Indices, (std::vector<uint32_t>{4}));
    EXPECT_EQ(log.m_Calls[3].m_Indices, (std::vector<uint32_t>{0}));
    // Entry 3 alone among the world entries: its depth field is the nearest.
    EXPECT_EQ((m_Context->m_RenderListSortValues[3] >> 32) & 0xffffff, 0xfffff8u);
}

TEST_F(RenderListTest, begin_and_end_reach_every_dispatch_at_every_draw_with_a_visible_entry)
{
    DispatchLog first, second;
    uint8_t a = RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, &first);
    // This dispatch gets no entry, yet it has to receive BEGIN and END at both draws.
    RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, &second);
    RenderListEntry* entry = RenderListAlloc(m_Context, 1);
    SetEntry(entry, a, 2, 0, 0, 0, 0, 0);
    RenderListSubmit(m_Context, entry, entry + 1);

    DrawRenderList(m_Context, 0, 0);
    // The same list is drawn again without a new submission, and the whole sequence must repeat.
    DrawRenderList(m_Context, 0, 0);
    const std::vector<uint32_t> begin_batch_end = {RENDER_LIST_OPERATION_BEGIN, RENDER_LIST_OPERATION_BATCH,
                                                   RENDER_LIST_OPERATION_END};
    std::vector<uint32_t> twice = begin_batch_end;
    twice.insert(twice.end(), begin_batch_end.begin(), begin_batch_end.end());
    EXPECT_EQ(first.Operations(), twice);
    EXPECT_EQ(second.Operations(), (std::vector<uint32_t>{0, 2, 0, 2}));
}

TEST_F(RenderListTest, nothing_visible_calls_no_dispatch_and_draws_nothing)
{
    DispatchLog log;
    RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, &log);
    EXPECT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);
    EXPECT_TRUE(log.m_Calls.empty());

    // Submitted, but the predicate matches no material.
    HMaterial material = TaggedMaterial({"tile"});
    RenderListEntry* entry = RenderListAlloc(m_Context, 1);
    SetEntry(entry, 0, 2, 0, 0, 0, GetMaterialTagListKey(material), 0);
    RenderListSubmit(m_Context, entry, entry + 1);
    // The material carries only the tag tile, so the list holds an entry but none is visible. Then
    // not even BEGIN and END may be sent.
    HPredicate predicate = NewPredicate();
    AddPredicateTag(predicate, qvHashString64("gui"));
    EXPECT_EQ(DrawRenderList(m_Context, predicate, 0), RESULT_OK);
    EXPECT_TRUE(log.m_Calls.empty());
    EXPECT_EQ(Recording().Count("Draw"), 0u);
    DeletePredicate(predicate);
}

TEST_F(RenderListTest, predicates_filter_entries_and_render_objects_by_tag)
{
    HMaterial tile = TaggedMaterial({"tile"});
    HMaterial tile_gui = TaggedMaterial({"gui", "tile"});
    std::vector<RenderObject> objects = {DrawableObject(tile), DrawableObject(tile_gui)};
    DispatchLog log;
    SubmitObjects(&log, &objects);

    struct Case
    {
        std::vector<const char*> m_Tags;
        // Chooses between a null predicate and a real one without tags, which behave differently
        // at the draw.
        bool m_Null;
        // m_Batched counts entries handed to the dispatch and m_Draws the draw calls recorded.
        // They are kept apart because entries and render objects are filtered separately, as the
        // empty predicate shows with 2 and 0.
        uint32_t m_Batched;
        uint32_t m_Draws;
    };
    const Case cases[] = {
        {{}, true, 2, 2},               // no predicate: everything
        {{}, false, 2, 0},              // an empty predicate dispatches every entry, draws nothing
        {{"tile"}, false, 2, 2},
        {{"gui"}, false, 1, 1},
        {{"gui", "tile"}, false, 1, 1},
        {{"tile", "tile"}, false, 0, 0}, // a tag twice must be there twice
        {{"sprite"}, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        HPredicate predicate = 0;
        if (!c.m_Null)
        {
            predicate = NewPredicate();
            for (const char* tag : c.m_Tags)
                ASSERT_EQ(AddPredicateTag(predicate, qvHashString64(tag)), RESULT_OK);
        }
        // The list is submitted once and drawn by all cases, so the log and the recording are
        // emptied to count one case at a time.
        log.m_Calls.clear();
        Recording().Clear();
        ASSERT_EQ(DrawRenderList(m_Context, predicate, 0), RESULT_OK);
        EXPECT_EQ(log.BatchedEntries().size(), c.m_Batched) << c.m_Tags.size() << " tags, null " << c.m_Null;
        EXPECT_EQ(Recording().Count("Draw"), c.m_Draws) << c.m_Tags.size() << " tags, null " << c.m_Null;
        if (predicate)
            DeletePredicate(predicate);
    }
}

TEST_F(RenderListTest, predicate_holds_32_tags_in_ascending_order)
{
    HPredicate predicate = NewPredicate();
    // The tags arrive in descending order, 1000, 993 and so on down to 783, so the sorted check
    // below holds only if adding a tag puts it in its place.
    for (uint64_t i = 0; i < 32; ++i)
        ASSERT_EQ(AddPredicateTag(predicate, 1000 - i * 7), RESULT_OK);
    EXPECT_EQ(AddPredicateTag(predicate, 1), RESULT_OUT_OF_RESOURCES);
    EXPECT_EQ(predicate->m_TagCount, 32u);
    EXPECT_TRUE(std::is_sorted(predicate->m_Tags, predicate->m_Tags + 32));
    DeletePredicate(predicate);
}

TEST_F(RenderListTest, the_256th_dispatch_of_a_frame_is_refused)
{
    qvTest::LogCapture log;
    // Indices 0 to 254 are given out. The next call returns 255, the value of
    // RENDER_LIST_NO_DISPATCH, which therefore can never be the index of a real dispatch.
    for (uint32_t i = 0; i < 255; ++i)
        ASSERT_EQ(RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, 0), i);
    EXPECT_EQ(RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, 0), 255);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Exhausted number of render dispatches. Too many collections?"));

    // Entries carrying 255 are sorted but never handed over.
    RenderListEntry* entry = RenderListAlloc(m_Context, 1);
    SetEntry(entry, RENDER_LIST_NO_DISPATCH, 2, 0, 0, 0, 0, 0);
    RenderListSubmit(m_Context, entry, entry + 1);
    // The dispatches were made with a null log and would be called with it at BEGIN and END.
    // Dropping them leaves an entry that names no dispatch and a table with nothing to index.
    m_Context->m_RenderListDispatch.SetSize(0);
    EXPECT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);

    // A new list starts numbering its dispatches at 0 again, so the limit applies to one frame and
    // not to the life of the context.
    RenderListBegin(m_Context);
    EXPECT_EQ(RenderListMakeDispatch(m_Context, DispatchLog::Dispatch, 0), 0);
}

TEST_F(RenderListTest, draw_call_capacity_refuses_the_next_object_and_warns_once_per_context)
{
    RenderContextParams params = DefaultParams();
    params.m_MaxRenderObjects = 3;
    Remake(params);
    RenderListBegin(m_Context);

    // Made after Remake, so that the material belongs to the context that TearDown deletes it
    // from.
    HMaterial material = TaggedMaterial({"tile"});
    std::vector<RenderObject> objects(5, DrawableObject(material));
    DispatchLog log;
    SubmitObjects(&log, &objects);

    qvTest::LogCapture capture;
    const char* warning = "Max number of draw calls reached (3), some objects will not be rendered. Increase the "
                          "capacity with graphics.max_draw_calls";
    // Of five objects three fit. The draw still reports success, and the fourth and fifth together
    // cause a single warning.
    ASSERT_EQ(DrawRenderList(m_Context, 0, 0), RESULT_OK);
    EXPECT_EQ(Recording().Count("Draw"), 3u);
    EXPECT_EQ(capture.Count("Max number of draw calls"), 1u);
    EXPECT_TRUE(capture.HasLine(qvLog::LOG_SEVERITY_WARNING, warning));
    RenderObject extra = DrawableObject(material);
    // The room is still taken after the draw; ClearRenderObjects is what frees it.
    EXPECT_EQ(AddToRender(m_Context, &extra), RESULT_OUT_OF_RESOURCES);
    EXPECT_EQ(AddToRender(0, &extra), RESULT_INVALID_CONTEXT);

    // With the objects cleared, the same five overflow the capacity a second time, but the count
    // of warnings stays at 1.
    ClearRenderObjects(m_Context);
    RenderListBegin(m_Context);
    SubmitObjects(&log, &objects);
    DrawRenderList(m_Context, 0, 0);
    EXPECT_EQ(capture.Count("Max number of draw calls"), 1u);
}

TEST_F(RenderListTest, a_texture_override_replaces_every_objects_texture_on_its_unit)
{
    HMaterial material = TaggedMaterial({"tile"});
    std::vector<RenderObject> objects = {DrawableObject(material), DrawableObject(material)};
    qvGraphics::HTexture own = (qvGraphics::HTexture)(uintptr_t)0x7000;
    qvGraphics::HTexture override_texture = (qvGraphics::HTexture)(uintptr_t)0x8000;
    objects[0].m_Textures[0] = own;
    objects[0].m_Textures[1] = own;
    DispatchLog log;
    SubmitObjects(&log, &objects);

    // Unit 0 is overridden for both objects, including the second, which has no texture of its
    // own. Unit 1 has no override, so the first object keeps 0x7000 there.
    m_Context->m_Textures[0] = override_texture;
    DrawRenderList(m_Context, 0, 0);
    std::vector<std::pair<uint64_t, uint64_t>> enabled;
    for (const qvGraphicsTest::RecordedCall* call : Recording().Find("EnableTexture"))
        enabled.push_back({call->m_Args[1], call->m_Args[2]});
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0, 0x8000}, {1, 0x7000}, {0, 0x8000}};
    EXPECT_EQ(enabled, expected);
    // Each of the three enabled units is disabled again, so no texture is left bound for what is
    // drawn next.
    EXPECT_EQ(Recording().Count("DisableTexture"), 3u);
}

TEST_F(RenderListTest, a_stencil_clear_right_after_the_scripts_clear_is_skipped_once)
{
    HMaterial material = TaggedMaterial({"tile"});
    std::vector<RenderObject> objects(2, DrawableObject(material));
    for (RenderObject& ro : objects)
    {
        ro.m_StencilTestParams.Init();
        ro.m_StencilTestParams.m_ClearBuffer = 1;
        ro.m_StencilTestParams.m_Ref = 3;
        ro.m_SetStencilTest = 1;
    }
    DispatchLog log;
    SubmitObjects(&log, &objects);

    // Stands for a clear by the render script just before the draw. The first object finds the
    // flag set, skips its own clear and resets the flag, so the second object clears: two
    // requests, one call.
    m_Context->m_StencilBufferCleared = 1;
    DrawRenderList(m_Context, 0, 0);
    std::vector<const qvGraphicsTest::RecordedCall*> clears = Recording().Find("Clear");
    ASSERT_EQ(clears.size(), 1u);
    // The stencil buffer alone, to 0, with every bit writable.
    EXPECT_EQ(clears[0]->m_Args, (std::vector<uint64_t>{clears[0]->m_Args[0], 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(clears[0]->m_Floats, (std::vector<float>{1.0f}));
    EXPECT_FALSE(m_Context->m_StencilBufferCleared);

    std::vector<std::string> names = Recording().Names();
    auto clear = std::find(names.begin(), names.end(), "Clear");
    // The next line reads the call before the clear, so the clear must not be the first one
    // recorded.
    ASSERT_NE(clear, names.begin());
    // The stencil write mask also limits what a clear can change, so it has to be set before the
    // clear.
    EXPECT_EQ(*(clear - 1), "SetStencilMask");
    EXPECT_EQ(Recording().Find("SetStencilFunc")[0]->m_Args, (std::vector<uint64_t>{
        Recording().Find("SetStencilFunc")[0]->m_Args[0], qvGraphics::COMPARE_FUNC_ALWAYS, 3, 0xff}));
}

TEST_F(RenderListTest, draw_applies_state_constants_and_buffers_in_order)
{
    // Set before the material is made, so that its program already reports the uniform tint that
    // the constants below refer to.
    Recording().m_ProgramUniforms = {{"tint", qvGraphics::TYPE_FLOAT_VEC4, 1}, {"texture_sampler",
                                      qvGraphics::TYPE_SAMPLER_2D, 1}};
    HMaterial material = TaggedMaterial({"tile"});
    const qvVMath::Vector4 material_tint(1, 2, 3, 4);
    SetMaterialProgramConstant(material, qvHashString64("tint"), &material_tint, 1);

    std::vector<RenderObject> objects = {DrawableObject(material)};
    // A reference into the vector: growing the vector after this line would leave it dangling.
    RenderObject& ro = objects[0];
    ro.m_IndexBuffer = 300;
    ro.m_IndexType = qvGraphics::TYPE_UNSIGNED_SHORT;
    ro.m_VertexStart = 12;
    ro.m_SetBlendFactors = 1;
    ro.m_SourceBlendFactor = qvGraphics::BLEND_SRC_ALPHA;
    ro.m_DestinationBlendFactor = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
    ro.m_SetFaceWinding = 1;
    ro.m_FaceWinding = qvGraphics::FACE_WINDING_CW;
    HNamedConstantBuffer object_buffer = NewNamedConstantBuffer();
    const qvVMath::Vector4 object_tint(5, 6, 7, 8);
    SetNamedConstant(object_buffer, qvHashString64("tint"), &object_tint, 1);
    ro.m_ConstantBuffer = object_buffer;
    HNamedConstantBuffer draw_buffer = NewNamedConstantBuffer();
    const qvVMath::Vector4 draw_tint(9, 10, 11, 12);
    SetNamedConstant(draw_buffer, qvHashString64("tint"), &draw_tint, 1);
    // The program has no uniform of this name, so the constant must be passed over; otherwise a
    // fourth SetConstantV4 would be recorded.
    SetNamedConstant(draw_buffer, qvHashString64("unused"), &draw_tint, 1);
    DispatchLog log;
    SubmitObjects(&log, &objects);

    // Drops the calls made while setting up the material, which leaves the draw alone in the
    // recording.
    Recording().Clear();
    DrawRenderList(m_Context, 0, draw_buffer);
    std::vector<std::string> drawn;
    for (const std::string& name : Recording().Names())
    {
        // These calls are left out of the comparison, which is about the order of state, constants
        // and draw.
        if (name != "GetShaderProgramLanguage" && name != "NewVertexBuffer" && name != "SetVertexBufferData")
            drawn.push_back(name);
    }
    const std::vector<std::string> expected = {"EnableProgram", "SetConstantV4", "SetConstantV4", "SetConstantV4",
                                               "SetBlendFunc", "SetFaceWinding", "EnableVertexDeclarationProgram",
                                               "DrawElements", "DisableVertexDeclaration"};
    EXPECT_EQ(drawn, expected);
    std::vector<const qvGraphicsTest::RecordedCall*> constants = Recording().Find("SetConstantV4");
    ASSERT_EQ(constants.size(), 3u);
    // The material's value is set first, then the object's, then that of the buffer given to the
    // draw. All three go to the same uniform, so the last one wins.
    EXPECT_EQ(constants[0]->m_Floats, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(constants[1]->m_Floats, (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(constants[2]->m_Floats, (std::vector<float>{9, 10, 11, 12}));
    const qvGraphicsTest::RecordedCall* draw = Recording().Find("DrawElements")[0];
    EXPECT_EQ(draw->m_Args, (std::vector<uint64_t>{draw->m_Args[0], qvGraphics::PRIMITIVE_TRIANGLES, 12, 6,
                                                   qvGraphics::TYPE_UNSIGNED_SHORT, 300}));

    // The object refers to its buffer during the draw, so the buffers are deleted only afterwards.
    DeleteNamedConstantBuffer(object_buffer);
    DeleteNamedConstantBuffer(draw_buffer);
}

// The sort hands keys already in order back as they are, and sorts the rest stably: a table of
// key sequences against std::stable_sort of the same pairs.
TEST(RenderRadixSort, keys_in_order_come_back_as_they_are_and_others_sort_stably)
{
    struct Case
    {
        const char* m_Name;
        std::vector<uint64_t> m_Keys;
        // How many low bytes of the key the sort looks at; rows that name no count use the whole
        // key.
        uint32_t m_KeyBytes = 8;
    } cases[] = {
        {"ordered with repeats", {1, 1, 2, 2, 2, 7, 0x100, 0x100}},
        // In order as whole numbers, not in their low byte, which alone is sorted on.
        {"ordered above the key bytes", {0x1ff, 0x200, 0x300}, 1},
        {"all equal", {5, 5, 5, 5}},
        {"last out of order", {1, 2, 3, 4, 0}},
        {"first out of order", {9, 1, 2, 3}},
        {"high byte only", {0x0100000000000000ull, 0x0001000000000000ull, 0x0100000000000000ull, 0}},
        {"descending", {4, 3, 2, 1}},
    };
    for (const Case& c : cases)
    {
        std::vector<SortPair> pairs(c.m_Keys.size());
        std::vector<SortPair> scratch(c.m_Keys.size());
        for (uint32_t i = 0; i < pairs.size(); ++i)
            pairs[i] = SortPair{c.m_Keys[i], i, 0};
        std::vector<SortPair> expected = pairs;
        // Shifting a 64-bit value by 64 is undefined, so 8 bytes get their own case. One byte
        // gives 0xff: 0x1ff counts as 0xff while 0x200 and 0x300 count as 0, so the order becomes
        // 0x200, 0x300, 0x1ff.
        uint64_t mask = c.m_KeyBytes >= 8 ? ~0ull : (1ull << (8 * c.m_KeyBytes)) - 1;
        std::stable_sort(expected.begin(), expected.end(),
                         [mask](const SortPair& a, const SortPair& b) { return (a.m_Key & mask) < (b.m_Key & mask); });
        // The result is read through the returned pointer, since the sort is given two buffers to
        // work in. The expected copy was taken beforehand, as the sort may rearrange pairs.
        SortPair* sorted = RadixSortPairs(pairs.data(), scratch.data(), (uint32_t)pairs.size(), c.m_KeyBytes);
        for (uint32_t i = 0; i < pairs.size(); ++i)
        {
            EXPECT_EQ(sorted[i].m_Key, expected[i].m_Key) << c.m_Name << " " << i;
            EXPECT_EQ(sorted[i].m_Index, expected[i].m_Index) << c.m_Name << " " << i;
        }
    }
}
