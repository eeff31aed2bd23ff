// Render commands: every type reaches the device or the render context with its operands, the
// clear packing and the stencil flag, matrices, overrides that persist, and refused units.

#include <stdlib.h>
#include <string.h>

#include <qvtest/log_capture.h>

#include "commands/render_command.h"
#include "context/render_private.h"
#include "material/material_private.h"
#include "render_test_util.h"

using namespace qvRender;
using qvRenderTest::RenderTest;

namespace
{
    // Command operands are 64-bit integers, so pointers and handles are widened through uintptr_t,
    // which also works where pointers are 32 bits wide. Only the address travels: a matrix passed
    // this way must stay alive until ParseCommands has returned.
    uint64_t P(const void* pointer)
    {
        return (uint64_t)(uintptr_t)pointer;
    }
}

TEST_F(RenderTest, every_command_type_reaches_the_device_with_its_operands)
{
    // The device calls (name, arguments after the context, floats) each command makes; the ones
    // that change the render context instead are checked below the table.
    struct Case
    {
        // The const table entry is copied before it is parsed, so the table itself is not handed
        // to ParseCommands.
        Command m_Command;
        const char* m_Call;
        // Integer arguments without the leading context, which the recording stores as argument 0.
        std::vector<uint64_t> m_Args;
        // Float arguments are recorded apart from the integers, so their position among the other
        // arguments is not checked here.
        std::vector<float> m_Floats;
    };
    // A made-up handle: the test only expects the number 0x5000 to come back from the recording,
    // so nothing has to exist behind it.
    const qvGraphics::HRenderTarget target = (qvGraphics::HRenderTarget)(uintptr_t)0x5000;
    // The clear colour is one packed operand that reaches the device as four: 0xff007fff splits
    // from the lowest byte up into 255, 127, 0 and 255. Its depth of 0.25 travels as a float
    // operand, and the stencil value 9 stays the last integer. The viewport's -4 is sign-extended
    // to 64 bits on both sides, so a coordinate widened without its sign would not match.
    const Case cases[] = {
        {Command(COMMAND_TYPE_ENABLE_STATE, qvGraphics::STATE_BLEND), "EnableState", {4}, {}},
        {Command(COMMAND_TYPE_DISABLE_STATE, qvGraphics::STATE_CULL_FACE), "DisableState", {5}, {}},
        {Command(COMMAND_TYPE_SET_RENDER_TARGET, P(target), 3), "SetRenderTarget", {0x5000, 3}, {}},
        {Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 0), "SetRenderTarget", {0, 0}, {}},
        {Command(COMMAND_TYPE_CLEAR, 3, 0xff007fff, FloatOperand(0.25f), 9), "Clear", {3, 255, 127, 0, 255, 9}, {0.25f}},
        {Command(COMMAND_TYPE_SET_VIEWPORT, (uint64_t)(int64_t)-4, 8, 640, 480), "SetViewport",
         {(uint64_t)(int64_t)-4, 8, 640, 480}, {}},
        {Command(COMMAND_TYPE_SET_BLEND_FUNC, 6, 7), "SetBlendFunc", {6, 7}, {}},
        {Command(COMMAND_TYPE_SET_COLOR_MASK, 1, 0, 1, 0), "SetColorMask", {1, 0, 1, 0}, {}},
        {Command(COMMAND_TYPE_SET_DEPTH_MASK, 1), "SetDepthMask", {1}, {}},
        {Command(COMMAND_TYPE_SET_DEPTH_FUNC, 5), "SetDepthFunc", {5}, {}},
        {Command(COMMAND_TYPE_SET_STENCIL_MASK, 0x0f), "SetStencilMask", {0x0f}, {}},
        {Command(COMMAND_TYPE_SET_STENCIL_FUNC, 5, 3, 0xff), "SetStencilFunc", {5, 3, 0xff}, {}},
        {Command(COMMAND_TYPE_SET_STENCIL_OP, 0, 2, 7), "SetStencilOp", {0, 2, 7}, {}},
        {Command(COMMAND_TYPE_SET_CULL_FACE, 1), "SetCullFace", {1}, {}},
        // Both operands keep their fractions and signs.
        {Command(COMMAND_TYPE_SET_POLYGON_OFFSET, FloatOperand(-1.0f), FloatOperand(0.5f)), "SetPolygonOffset", {},
         {-1.0f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        // Emptying the recording per case is what lets the size check below mean that this one
        // command made exactly one call.
        Recording().Clear();
        Command command = c.m_Command;
        ParseCommands(m_Context, &command, 1);
        // A fatal check, because the next line indexes the first call and the list could be empty.
        ASSERT_EQ(Recording().m_Calls.size(), 1u) << c.m_Call;
        const qvGraphicsTest::RecordedCall& call = Recording().m_Calls[0];
        EXPECT_EQ(call.m_Name, c.m_Call);
        // The range starts at the second argument to step over the context.
        EXPECT_EQ(std::vector<uint64_t>(call.m_Args.begin() + 1, call.m_Args.end()), c.m_Args) << c.m_Call;
        EXPECT_EQ(call.m_Floats, c.m_Floats) << c.m_Call;
    }

    // The draws go through the render list: an empty list makes only the debug flush's calls.
    HPredicate predicate = NewPredicate();
    RenderListBegin(m_Context);
    Command draws[] = {Command(COMMAND_TYPE_DRAW, P(predicate), 0), Command(COMMAND_TYPE_DRAW_DEBUG3D),
                       Command(COMMAND_TYPE_DRAW_DEBUG2D)};
    ParseCommands(m_Context, draws, 3);
    // Each of the three draws takes one dispatch for its debug flush even with no primitives to
    // show, so the count of 3 proves that all three commands ran although nothing was drawn.
    EXPECT_EQ(m_Context->m_RenderListDispatch.Size(), 3u);
    DeletePredicate(predicate);

    // Texture overrides and the override material live in the render context.
    HMaterial material = NewMaterial(m_Context, 1, 2);
    qvGraphics::HTexture texture = (qvGraphics::HTexture)(uintptr_t)0x6000;
    // Unit 7 is the last override slot, so this is also the upper edge of the accepted range.
    Command enable[] = {Command(COMMAND_TYPE_ENABLE_TEXTURE, 7, P(texture)), Command(COMMAND_TYPE_ENABLE_MATERIAL, P(material))};
    ParseCommands(m_Context, enable, 2);
    EXPECT_EQ(m_Context->m_Textures[7], texture);
    EXPECT_EQ(m_Context->m_Material, material);
    // Both overrides are switched off through commands before the material is deleted, so the
    // context no longer refers to it.
    Command disable[] = {Command(COMMAND_TYPE_DISABLE_TEXTURE, 7), Command(COMMAND_TYPE_DISABLE_MATERIAL)};
    ParseCommands(m_Context, disable, 2);
    EXPECT_EQ(m_Context->m_Textures[7], nullptr);
    EXPECT_EQ(m_Context->m_Material, nullptr);
    DeleteMaterial(m_Context, material);

    qvTest::LogCapture log;
    // COMMAND_TYPE_MAX is used as a type no command has. Its value is the 25 in the message, so an
    // added command type that shifts it changes the expected text too.
    Command unknown(COMMAND_TYPE_MAX);
    Recording().Clear();
    ParseCommands(m_Context, &unknown, 1);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "No such render command (25)."));
    EXPECT_TRUE(Recording().m_Calls.empty());
}

TEST_F(RenderTest, clear_packs_truncated_channels_and_tracks_the_stencil_buffer)
{
    // Channels are scaled by 255 and truncated: 0.5 gives 127.5, which becomes 127 or 0x7f, where
    // rounding would give 0x80. Red lands in the lowest byte and alpha in the highest, hence
    // 0xff007fff.
    EXPECT_EQ(PackColor(qvVMath::Vector4(1.0f, 0.5f, 0.0f, 1.0f)), 0xff007fffu);
    Command clears[] = {Command(COMMAND_TYPE_CLEAR, 7, PackColor(qvVMath::Vector4(1.0f, 0.5f, 0.0f, 1.0f)),
                                FloatOperand(1.0f), 0),
                        Command(COMMAND_TYPE_CLEAR, 1, 0, FloatOperand(1.0f), 0)};
    // Only the first of the two clears is parsed here, so the flag can be read before the second
    // one changes it.
    ParseCommands(m_Context, clears, 1);
    EXPECT_TRUE(m_Context->m_StencilBufferCleared);
    const qvGraphicsTest::RecordedCall& call = Recording().m_Calls[0];
    // The recorded arguments are the context, the buffer flags, four colour channels and the
    // stencil value, so positions 2 to 5 are the channels.
    EXPECT_EQ(std::vector<uint64_t>(call.m_Args.begin() + 2, call.m_Args.begin() + 6),
              (std::vector<uint64_t>{255, 127, 0, 255}));
    EXPECT_EQ(call.m_Floats[0], 1.0f);
    ParseCommands(m_Context, clears + 1, 1);
    // The flag follows the latest clear and does not stick: mask 7 set it, and mask 1 takes it
    // back to false.
    EXPECT_FALSE(m_Context->m_StencilBufferCleared);
}

TEST_F(RenderTest, view_then_projection_commands_leave_projection_times_view)
{
    // The commands carry the addresses of these two locals, which therefore have to outlive the
    // ParseCommands call.
    const qvVMath::Matrix4 view = qvVMath::Matrix4Translation(qvVMath::Vector3(0, 0, -5));
    const qvVMath::Matrix4 projection = qvVMath::Matrix4Orthographic(-1, 1, -1, 1, 0.1f, 10);
    Command commands[] = {Command(COMMAND_TYPE_SET_VIEW, P(&view)), Command(COMMAND_TYPE_SET_PROJECTION, P(&projection))};
    ParseCommands(m_Context, commands, 2);
    // Matrix products do not commute, so the order matters: the view is applied to a point first
    // and the projection second.
    const qvVMath::Matrix4 expected = projection * view;
    // The comparison is bit for bit, with no tolerance. A product computed with its operations in
    // another order could fail here through rounding alone.
    EXPECT_EQ(memcmp(&GetViewProjectionMatrix(m_Context), &expected, sizeof(expected)), 0);
}

TEST_F(RenderTest, texture_units_outside_the_override_slots_are_refused)
{
    qvTest::LogCapture log;
    const qvGraphics::HTexture sentinel = (qvGraphics::HTexture)(uintptr_t)0x9000;
    // Units 8 and 9 lie just past the last slot, one for enabling and one for disabling. The third
    // unit is 2 to the power 32, whose low 32 bits are 0: if the operand were narrowed before the
    // range check, it would pass as unit 0 and overwrite that slot.
    Command commands[] = {Command(COMMAND_TYPE_ENABLE_TEXTURE, 8, P(sentinel)), Command(COMMAND_TYPE_DISABLE_TEXTURE, 9),
                          Command(COMMAND_TYPE_ENABLE_TEXTURE, 0x100000000ull, P(sentinel))};
    ParseCommands(m_Context, commands, 3);
    // Three messages for three commands also show that a refused command does not stop the ones
    // after it.
    EXPECT_EQ(log.Count("is out of range"), 3u);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Texture unit 8 is out of range, the render context overrides units 0 to 7."));
    // Every slot is looked at, so a refused unit that wrapped round to a valid one would be
    // noticed as well.
    for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        EXPECT_EQ(m_Context->m_Textures[i], nullptr);
}

TEST_F(RenderTest, a_texture_override_lasts_across_frames_until_disabled)
{
    // The program must report a sampler before the material is created from it, so that the
    // material has a texture for the override on unit 0 to replace.
    Recording().m_ProgramUniforms = {{"texture_sampler", qvGraphics::TYPE_SAMPLER_2D, 1}};
    HMaterial material = NewMaterial(m_Context, 1, 2);
    RenderObject ro;
    ro.m_Material = material;
    ro.m_VertexCount = 3;
    qvGraphics::HTexture texture = (qvGraphics::HTexture)(uintptr_t)0x6000;

    struct Dispatch
    {
        // A captureless static function, since the dispatch takes a plain function with a separate
        // user pointer. Only the batch operation adds the object; the others pass through without
        // effect.
        static void Fn(RenderListDispatchParams& params)
        {
            if (params.m_Operation == RENDER_LIST_OPERATION_BATCH)
                AddToRender(params.m_Context, (RenderObject*)params.m_UserData);
        }
    };
    // Plays one whole frame and returns how many textures it bound. The list must be begun,
    // filled, submitted and ended before the commands run, because the draw command consumes it.
    auto frame = [&](Command* commands, uint32_t count) {
        RenderListBegin(m_Context);
        uint8_t dispatch = RenderListMakeDispatch(m_Context, Dispatch::Fn, &ro);
        RenderListEntry* entry = RenderListAlloc(m_Context, 1);
        qvRenderTest::SetEntry(entry, dispatch, 2, 0, 0, 0, 0, 0);
        // The submitted range is half open, so entry + 1 ends a range of one entry.
        RenderListSubmit(m_Context, entry, entry + 1);
        RenderListEnd(m_Context);
        // Cleared just before parsing, so the count covers only the calls made by the commands.
        Recording().Clear();
        ParseCommands(m_Context, commands, count);
        ClearRenderObjects(m_Context);
        return Recording().Count("EnableTexture");
    };
    // Only the first frame enables the override and only the last disables it. The middle frame
    // merely draws, so its single EnableTexture call can come only from an override kept in the
    // context. The object has no texture of its own, which is why the last frame binds none.
    Command first[] = {Command(COMMAND_TYPE_ENABLE_TEXTURE, 0, P(texture)), Command(COMMAND_TYPE_DRAW, 0, 0)};
    Command draw[] = {Command(COMMAND_TYPE_DRAW, 0, 0)};
    Command last[] = {Command(COMMAND_TYPE_DISABLE_TEXTURE, 0), Command(COMMAND_TYPE_DRAW, 0, 0)};
    EXPECT_EQ(frame(first, 2), 1u);
    EXPECT_EQ(frame(draw, 1), 1u);
    EXPECT_EQ(frame(last, 2), 0u);
    DeleteMaterial(m_Context, material);
}
