// A steady frame of the render core allocates nothing: building and submitting the list, grouping,
// keys and sorts, dispatch, drawing with predicates and constant buffers, commands and the debug
// flush; and a steady frame of texts (queueing, flushing, layout, glyph lookups and vertices, the
// upload) allocates nothing either. The null adapter stands in for the device (no display is used); its own buffer stores are
// not what is measured, so the frames carry no debug primitives, whose upload re-creates the store.

#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include <qvtest/heap_count.h>
#include <qvtest/log_capture.h>

#include "commands/render_command.h"
#include "render_test_util.h"
#include "text_test_util.h"

using namespace qvRender;

namespace
{
    const uint32_t ENTRY_COUNT = 5000;
    const uint32_t TAG_LISTS = 20;

    struct World
    {
        std::vector<RenderObject> m_Objects;
        uint32_t                  m_Used = 0;
    };

    void DispatchWorld(RenderListDispatchParams& params)
    {
        World* world = (World*)params.m_UserData;
        if (params.m_Operation == RENDER_LIST_OPERATION_BEGIN)
            world->m_Used = 0;
        if (params.m_Operation != RENDER_LIST_OPERATION_BATCH)
            return;
        // One render object per run, drawn with the material of its first entry.
        RenderObject& ro = world->m_Objects[world->m_Used++ % world->m_Objects.size()];
        ro.m_Material = (HMaterial)(uintptr_t)params.m_Buf[*params.m_Begin].m_UserData;
        ro.m_VertexStart = 0;
        ro.m_VertexCount = (uint32_t)(params.m_End - params.m_Begin) * 6;
        AddToRender(params.m_Context, &ro);
    }
}

TEST(RenderAlloc, a_steady_frame_makes_no_heap_calls)
{
    unsetenv("DISPLAY");
    ASSERT_TRUE(qvGraphics::Initialize());
    qvGraphics::ContextParams context_params;
    qvGraphics::HContext graphics_context = qvGraphics::NewContext(&context_params);
    ASSERT_NE(graphics_context, nullptr);

    std::vector<uint8_t> vp = qvRenderTest::ReadFixture("debug_vp.bin");
    std::vector<uint8_t> fp = qvRenderTest::ReadFixture("debug_fp.bin");
    RenderContextParams params;
    params.m_MaxRenderObjects = 4096;
    params.m_MaxDebugVertexCount = 1000;
    params.m_VertexProgramData = vp.data();
    params.m_VertexProgramDataSize = (uint32_t)vp.size();
    params.m_FragmentProgramData = fp.data();
    params.m_FragmentProgramDataSize = (uint32_t)fp.size();
    HRenderContext context = NewRenderContext(graphics_context, params);

    std::vector<HMaterial> materials;
    for (uint32_t i = 0; i < TAG_LISTS; ++i)
    {
        HMaterial material = NewMaterial(context, 0, 0);
        qvHashId tags[2] = {qvHashString64("tile"), 1000 + i};
        SetMaterialTags(material, i % 2 ? 2 : 1, tags);
        materials.push_back(material);
    }
    HPredicate tile = NewPredicate();
    AddPredicateTag(tile, qvHashString64("tile"));
    HPredicate odd = NewPredicate();
    AddPredicateTag(odd, 1001);
    HNamedConstantBuffer buffer = NewNamedConstantBuffer();
    const qvVMath::Vector4 tint(1, 0.5f, 0.25f, 1);

    World world;
    world.m_Objects.resize(4096);
    const qvGraphics::VertexElement element = {"position", 0, 4, qvGraphics::TYPE_FLOAT, false};
    qvGraphics::HVertexDeclaration declaration = qvGraphics::NewVertexDeclaration(graphics_context, &element, 1);
    qvGraphics::HVertexBuffer vertex_buffer =
        qvGraphics::NewVertexBuffer(graphics_context, 16 * 6, 0, qvGraphics::BUFFER_USAGE_STATIC_DRAW);
    for (RenderObject& ro : world.m_Objects)
    {
        ro.m_VertexDeclaration = declaration;
        ro.m_VertexBuffer = vertex_buffer;
    }
    Command commands[] = {
        Command(COMMAND_TYPE_CLEAR, 7, 0, FloatOperand(1.0f), 0),
        Command(COMMAND_TYPE_SET_VIEWPORT, 0, 0, 1280, 720),
        Command(COMMAND_TYPE_DRAW, (uint64_t)(uintptr_t)tile, (uint64_t)(uintptr_t)buffer),
        Command(COMMAND_TYPE_DRAW, (uint64_t)(uintptr_t)odd, 0),
        Command(COMMAND_TYPE_DRAW_DEBUG3D),
    };

    uint64_t first_frame_calls = 0;
    uint64_t steady_calls = 0;
    for (uint32_t frame = 0; frame < 12; ++frame)
    {
        qvTest::HeapCallScope scope;
        RenderListBegin(context);
        uint8_t dispatch = RenderListMakeDispatch(context, DispatchWorld, &world);
        RenderListEntry* entries = RenderListAlloc(context, ENTRY_COUNT);
        for (uint32_t i = 0; i < ENTRY_COUNT; ++i)
        {
            RenderListEntry& e = entries[i];
            HMaterial material = materials[(i * 7 + frame) % TAG_LISTS];
            e.m_WorldPosition = qvVMath::Point3((float)(i % 100), (float)(i / 100), (float)((i * 13) % 17));
            e.m_Order = i % 5;
            e.m_BatchKey = (uint32_t)(uintptr_t)material;
            e.m_TagListKey = GetMaterialTagListKey(material);
            e.m_UserData = (uint64_t)(uintptr_t)material;
            e.m_MinorOrder = 0;
            e.m_MajorOrder = i % 3;
            e.m_Dispatch = dispatch;
        }
        RenderListSubmit(context, entries, entries + ENTRY_COUNT);
        RenderListEnd(context);
        SetNamedConstant(buffer, qvHashString64("tint"), &tint, 1);
        ParseCommands(context, commands, sizeof(commands) / sizeof(commands[0]));
        ClearRenderObjects(context);
        ClearNamedConstantBuffer(buffer);
        // The first frames size the arrays; from then on nothing grows.
        if (frame == 0)
            first_frame_calls = scope.Calls();
        if (frame >= 2)
            steady_calls += scope.Calls();
    }
    // The first frame grows the list and its companions: the count sees this module's calls.
    EXPECT_GT(first_frame_calls, 0u);
    EXPECT_EQ(steady_calls, 0u);
    EXPECT_GT(world.m_Used, 0u);

    DeleteNamedConstantBuffer(buffer);
    DeletePredicate(tile);
    DeletePredicate(odd);
    for (HMaterial material : materials)
        DeleteMaterial(context, material);
    DeleteRenderContext(context, 0);
    qvGraphics::DeleteVertexBuffer(vertex_buffer);
    qvGraphics::DeleteVertexDeclaration(declaration);
    qvGraphics::DeleteContext(graphics_context);
}

TEST(RenderAlloc, a_steady_text_frame_makes_no_heap_calls)
{
    unsetenv("DISPLAY");
    ASSERT_TRUE(qvGraphics::Initialize());
    qvGraphics::ContextParams context_params;
    qvGraphics::HContext graphics_context = qvGraphics::NewContext(&context_params);
    ASSERT_NE(graphics_context, nullptr);
    RenderContextParams params;
    params.m_MaxRenderObjects = 256;
    params.m_MaxCharacters = 8192;
    HRenderContext context = NewRenderContext(graphics_context, params);
    HMaterial material = NewMaterial(context, 0, 0);

    // A face font and one with all three layers, compressed images among them.
    qvRenderTest::FontBuilder builder;
    builder.Add(' ', 0, 0, 0, 3.0f);
    for (uint32_t c = 'a'; c <= 'z'; ++c)
        builder.Add(c, 3 + c % 4, 5 + c % 3, c % 2, 5.0f + (c % 3) * 0.5f, 0.5f, c % 2 == 0);
    FontMapParams font_params;
    builder.Fill(&font_params);
    HFontMap face = NewFontMap(graphics_context, font_params);
    builder.m_LayerMask = FONT_LAYER_FACE | FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW;
    builder.Fill(&font_params);
    HFontMap layered = NewFontMap(graphics_context, font_params);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(layered, nullptr);
    SetFontMapMaterial(face, material);
    SetFontMapMaterial(layered, material);

    std::string text;
    for (uint32_t i = 0; i < 30; ++i)
        text += std::string("the quick brown fox ") + (i % 7 == 0 ? "\n" : "");
    qvTest::LogCapture log;
    uint64_t steady_calls = 0;
    uint32_t steady_frames = 0;
    for (uint32_t frame = 0; frame < 12; ++frame)
    {
        qvTest::HeapCallScope scope;
        RenderListBegin(context);
        for (uint32_t i = 0; i < 8; ++i)
        {
            DrawTextParams text_params;
            text_params.m_Text = text.c_str() + i * 40;
            text_params.m_LineBreak = i % 2 == 0;
            text_params.m_Width = 200.0f;
            text_params.m_Align = i % 3;
            text_params.m_VAlign = i % 3;
            text_params.m_WorldTransform = qvVMath::Matrix4Translation(qvVMath::Vector3(10.0f * i, 0.0f, 0.0f));
            qvRender::DrawText(context, i == 3 ? layered : face, 0, 0, text_params);
            if (i == 4)
                FlushTexts(context, RENDER_LIST_MAJOR_ORDER_AFTER, 5, false);
        }
        RenderListEnd(context);
        DrawRenderList(context, 0, 0);
        ClearRenderObjects(context);
        if (frame >= 2)
        {
            steady_calls += scope.Calls();
            ++steady_frames;
        }
    }
    // The draw uploads the frame's vertices once; the null adapter re-creates its store for each
    // upload with one malloc, which is the device's call, not the text renderer's.
    EXPECT_EQ(steady_calls, steady_frames);
    EXPECT_EQ(0u, log.Lines().size()) << log.All();

    DeleteFontMap(face);
    DeleteFontMap(layered);
    DeleteMaterial(context, material);
    DeleteRenderContext(context, 0);
    qvGraphics::DeleteContext(graphics_context);
}
