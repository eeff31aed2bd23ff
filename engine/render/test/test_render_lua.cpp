// The `render` Lua module on LuaJIT: its functions and constants, the errors of every function
// with their texts, the commands they record, and the instance check.

#include <stdio.h>
#include <string.h>

#include <qvtest/log_capture.h>

#include "commands/render_command.h"
#include "context/render_private.h"
#include "render_script_test_util.h"

using namespace qvRender;
using qvRenderTest::RenderScriptTest;

namespace
{
    // Makes the global rt, a render target of one 16 x 16 colour buffer (the module never
    // deletes render targets itself).
    const char* const MAKE_RT = "rt = render.render_target({[render.BUFFER_COLOR_BIT] = {format = render.FORMAT_RGBA, "
                                "width = 16, height = 16}})";
    // rt is a global, so it survives from one chunk to the next. A test that runs MAKE_RT has to
    // run this as well, and clearing rt keeps later chunks from picking up the deleted handle.
    const char* const DELETE_RT = "render.delete_render_target(rt); rt = nil";

    // Compared in full after the source position, so a change of wording in the module has to be
    // repeated here.
    const char* const NOT_AN_INSTANCE =
        "You can only access render.* functions and values from a render script instance (.render_script file)";

    // The names serve two tests: the one that checks what the module holds and the one that calls
    // each function outside an instance. A function added to the module needs its name here and a
    // higher count in the first of these tests.
    const char* const FUNCTIONS[] = {
        "enable_state", "disable_state", "render_target", "delete_render_target", "set_render_target",
        "enable_render_target", "disable_render_target", "set_render_target_size", "enable_texture",
        "disable_texture", "get_render_target_width", "get_render_target_height", "clear", "set_viewport",
        "set_view", "set_projection", "set_blend_func", "set_color_mask", "set_depth_mask", "set_depth_func",
        "set_stencil_mask", "set_stencil_func", "set_stencil_op", "set_cull_face", "set_polygon_offset", "draw",
        "draw_debug3d", "draw_debug2d", "get_width", "get_height", "get_window_width", "get_window_height",
        "predicate", "constant_buffer", "enable_material", "disable_material"};

    // Command operands are 64 bits wide and carry a float as its bit pattern in the low half, with
    // the upper half zero. 1.0f becomes 0x3f800000, and a plain cast would give 1 instead.
    uint64_t Bits(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // Fixture for looking at commands before they are carried out. Record runs a piece of Lua in
    // the init of one long-lived instance and hands back what landed in its command buffer, while
    // the tests of errors and effects go through RunInUpdate.
    class RenderLuaTest : public RenderScriptTest
    {
    protected:
        // Runs code in init and answers the commands it recorded (init's commands are kept until
        // the next update, which drops them).
        std::vector<Command> Record(const std::string& code)
        {
            // The instance is made at the first call and kept. Its init does nothing but load the
            // text in __record_code and run it, so the same instance can run different code each
            // time, and materials added to it stay available.
            if (!m_Recorder)
            {
                m_Recorder = Start("function init(self) assert(loadstring(__record_code, '=record'))(self) end\n");
                EXPECT_NE(nullptr, m_Recorder);
            }
            // Has to be set before the init below, which reads the global at the moment it runs.
            // An error in the code makes init fail and shows up as a failed expectation here.
            SetGlobal("__record_code", code);
            EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, InitRenderScriptInstance(m_Recorder));
            // Copied out because the instance's own buffer is emptied before this method returns.
            std::vector<Command> commands(m_Recorder->m_CommandBuffer.Begin(), m_Recorder->m_CommandBuffer.End());
            // The matrices of views and projections go with the commands.
            m_Matrices.clear();
            // For these two types operand 0 is the address of a matrix. The values are copied
            // while that memory still exists; after the release the operand in the returned
            // command must not be followed, and a test should look in m_Matrices.
            for (const Command& command : commands)
                if (command.m_Type == COMMAND_TYPE_SET_VIEW || command.m_Type == COMMAND_TYPE_SET_PROJECTION)
                    m_Matrices.push_back(*(const qvVMath::Matrix4*)(uintptr_t)command.m_Operands[0]);
            // Leaves an empty buffer for the next call, so the commands returned there come from
            // its own code alone.
            ReleaseCommands(m_Recorder);
            return commands;
        }

        // Null until the first call of Record. A test that needs the instance itself, for example
        // to add materials, has to call Record first, if only with an empty string.
        HRenderScriptInstance         m_Recorder = 0;
        // The view and projection matrices of the last Record call, in the order they were
        // recorded.
        std::vector<qvVMath::Matrix4> m_Matrices;
    };
}

TEST_F(RenderLuaTest, the_module_holds_its_36_functions_and_the_device_constants)
{
    // Builds a Lua table from the names, such as {'clear', 'draw', }. Lua accepts the comma after
    // the last element.
    std::string names = "{";
    for (const char* name : FUNCTIONS)
        names += std::string("'") + name + "', ";
    names += "}";
    // The checks go both ways. The count rules out functions missing from the list, and the loop
    // over the names rules out missing ones. The constants are compared by value first, then each
    // remaining member of the module has to be a known constant. The chunk runs outside an
    // instance, so reading the members must not need one.
    EXPECT_EQ("", RunChunk("local count = 0\n"
                           "for k, v in pairs(render) do if type(v) == 'function' then count = count + 1 end end\n"
                           "assert(count == 36, count)\n"
                           "for _, name in ipairs(" + names + ") do assert(type(render[name]) == 'function', name) end\n"
                           "local expected = {\n"
                           "  STATE_DEPTH_TEST = 0, STATE_STENCIL_TEST = 2, STATE_ALPHA_TEST = 3, STATE_BLEND = 4,\n"
                           "  STATE_CULL_FACE = 5, STATE_POLYGON_OFFSET_FILL = 6,\n"
                           "  FORMAT_LUMINANCE = 0, FORMAT_RGB = 2, FORMAT_RGBA = 3, FORMAT_DEPTH = 6, FORMAT_STENCIL = 7,\n"
                           "  FILTER_NEAREST = 1, FILTER_LINEAR = 2,\n"
                           "  WRAP_CLAMP_TO_BORDER = 0, WRAP_CLAMP_TO_EDGE = 1, WRAP_MIRRORED_REPEAT = 2, WRAP_REPEAT = 3,\n"
                           "  BLEND_ZERO = 0, BLEND_ONE = 1, BLEND_SRC_COLOR = 2, BLEND_ONE_MINUS_SRC_COLOR = 3,\n"
                           "  BLEND_DST_COLOR = 4, BLEND_ONE_MINUS_DST_COLOR = 5, BLEND_SRC_ALPHA = 6,\n"
                           "  BLEND_ONE_MINUS_SRC_ALPHA = 7, BLEND_DST_ALPHA = 8, BLEND_ONE_MINUS_DST_ALPHA = 9,\n"
                           "  BLEND_SRC_ALPHA_SATURATE = 10, BLEND_CONSTANT_COLOR = 11, BLEND_ONE_MINUS_CONSTANT_COLOR = 12,\n"
                           "  BLEND_CONSTANT_ALPHA = 13, BLEND_ONE_MINUS_CONSTANT_ALPHA = 14,\n"
                           "  COMPARE_FUNC_NEVER = 0, COMPARE_FUNC_LESS = 1, COMPARE_FUNC_LEQUAL = 2, COMPARE_FUNC_GREATER = 3,\n"
                           "  COMPARE_FUNC_GEQUAL = 4, COMPARE_FUNC_EQUAL = 5, COMPARE_FUNC_NOTEQUAL = 6, COMPARE_FUNC_ALWAYS = 7,\n"
                           "  STENCIL_OP_KEEP = 0, STENCIL_OP_ZERO = 1, STENCIL_OP_REPLACE = 2, STENCIL_OP_INCR = 3,\n"
                           "  STENCIL_OP_INCR_WRAP = 4, STENCIL_OP_DECR = 5, STENCIL_OP_DECR_WRAP = 6, STENCIL_OP_INVERT = 7,\n"
                           "  FACE_FRONT = 0, FACE_BACK = 1, FACE_FRONT_AND_BACK = 2,\n"
                           "  BUFFER_COLOR_BIT = 1, BUFFER_DEPTH_BIT = 2, BUFFER_STENCIL_BIT = 4,\n"
                           "}\n"
                           "for k, v in pairs(expected) do assert(render[k] == v, k) end\n"
                           "for k, v in pairs(render) do assert(type(v) == 'function' or expected[k], k) end\n"));
    // The Lua stack has to be empty again, so neither the module nor the running of the chunk may
    // leave a value on it.
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(RenderLuaTest, a_deleted_render_target_is_refused_by_every_function_that_takes_one)
{
    // Scripts hold render targets as light userdata: without the check each of these would reach
    // the freed target (the last one would free it twice).
    ASSERT_EQ("", RunInUpdate(MAKE_RT));
    // DELETE_RT sets rt to nil, so the handle is kept under a second name first. The deletion runs
    // in an update of its own and is complete before the handle is used again.
    ASSERT_EQ("", RunInUpdate("deleted = rt; " + std::string(DELETE_RT)));
    // Each row pairs a call with the function name that its error text must contain, since the
    // texts are otherwise the same.
    const char* uses[][2] = {
        {"render.set_render_target(deleted)", "set_render_target"},
        {"render.enable_render_target(deleted)", "enable_render_target"},
        {"render.set_render_target_size(deleted, 8, 8)", "set_render_target_size"},
        {"render.enable_texture(0, deleted, render.BUFFER_COLOR_BIT)", "enable_texture"},
        {"render.get_render_target_width(deleted, render.BUFFER_COLOR_BIT)", "get_render_target_width"},
        {"render.get_render_target_height(deleted, render.BUFFER_COLOR_BIT)", "get_render_target_height"},
        {"render.delete_render_target(deleted)", "delete_render_target"},
    };
    // Each use runs in an update of its own, because the first error would end a shared chunk
    // before the other calls were reached.
    for (const auto& use : uses)
        EXPECT_EQ(std::string("case:1: The render target supplied to render.") + use[1] +
                      " was deleted or was not made by render.render_target.",
                  RunInUpdate(use[0]))
            << use[0];
    // One made later is used as any other.
    ASSERT_EQ("", RunInUpdate(MAKE_RT + std::string("; render.enable_render_target(rt); ") + DELETE_RT));
}

TEST_F(RenderLuaTest, every_misuse_raises_its_text_after_the_source_position)
{
    struct Case
    {
        std::string m_Code;
        // The text that follows the position; the prefix case:1: is added when it is compared.
        std::string m_Error;
    };
    // The error contains the hash of the name as a decimal number, so this text is put together at
    // run time. The cast gives %llu the type it expects on platforms where uint64_t is an unsigned
    // long.
    char missing[128];
    snprintf(missing, sizeof(missing), "Could not find material 'missing' %llu",
             (unsigned long long)qvHashString64("missing"));
    // Values are picked from just outside what is accepted. State 1 lies in the gap between
    // STATE_DEPTH_TEST = 0 and STATE_STENCIL_TEST = 2, and 7 follows the last state, 6. Buffer
    // type 3 is the colour and depth bits together, which names no single buffer. Texture unit 8
    // follows the last unit, 7. Some functions name themselves in the text and others use Lua's
    // own wording for a bad argument, so each row spells out its whole message.
    const Case cases[] = {
        {"render.enable_state(1)", "Invalid state: render.enable_state(1)."},
        {"render.enable_state(7)", "Invalid state: render.enable_state(7)."},
        {"render.disable_state(-1)", "Invalid state: render.disable_state(-1)."},
        {"render.render_target({[1] = {width = 4, height = 4}})", "Required parameter key not found: 'format'"},
        {"render.render_target('name', {[1] = {format = 3, height = 4}})", "Required parameter key not found: 'width'"},
        {"render.render_target({[2] = {format = render.FORMAT_RGBA, width = 4, height = 4}})",
         "The only valid format for depth buffers is FORMAT_DEPTH."},
        {"render.render_target({[4] = {format = render.FORMAT_DEPTH, width = 4, height = 4}})",
         "The only valid format for stencil buffers is FORMAT_STENCIL."},
        {"render.render_target({[1] = {format = 3, width = 4, height = 4, depth = 1}})",
         "Unknown key supplied to render.rendertarget: depth. Available keys are: format, width, height, min_filter, "
         "mag_filter, u_wrap, v_wrap."},
        {"render.render_target({[1] = {format = 3, width = 5000, height = 16}})",
         "Render target (type BUFFER_TYPE_COLOR_BIT) of width 5000 and height 16 is greater than max supported texture "
         "size 4096 for this platform."},
        // 65537 would pass as 1 once cut to 16 bits.
        {"render.render_target({[2] = {format = render.FORMAT_DEPTH, width = 16, height = 65537}})",
         "Render target (type BUFFER_TYPE_DEPTH_BIT) of width 16 and height 65537 is greater than max supported "
         "texture size 4096 for this platform."},
        {"render.render_target({[8] = {format = 3, width = 4, height = 4}})",
         "Unknown buffer type supplied to render.render_target."},
        {"render.render_target({[3] = {format = 3, width = 4, height = 4}})",
         "Unknown buffer type supplied to render.render_target."},
        {"render.render_target({[1] = {format = 12345, width = 4, height = 4}})",
         "The format 12345 supplied to render.render_target is not one a render target can draw into."},
        {"render.render_target({[1] = {format = 8, width = 4, height = 4}})",
         "The format 8 supplied to render.render_target is not one a render target can draw into."},
        {"render.render_target({[1] = {format = 3, width = 4, height = 4, min_filter = 0}})",
         "The min_filter 0 supplied to render.render_target is not a FILTER_ constant."},
        {"render.render_target({[1] = {format = 3, width = 4, height = 4, mag_filter = 7}})",
         "The mag_filter 7 supplied to render.render_target is not a FILTER_ constant."},
        {"render.render_target({[1] = {format = 3, width = 4, height = 4, u_wrap = 4}})",
         "The u_wrap 4 supplied to render.render_target is not a WRAP_ constant."},
        {"render.render_target({[1] = {format = 3, width = 4, height = 4, v_wrap = -1}})",
         "The v_wrap -1 supplied to render.render_target is not a WRAP_ constant."},
        {"render.render_target({[1] = 5})", "The settings of buffer type 1 supplied to render.render_target must be a table."},
        {"render.render_target(5)", "bad argument #2 to 'render_target' (table expected, got no value)"},
        {"render.delete_render_target(nil)", "Expected render target as the first argument to render.delete_render_target."},
        {"render.set_render_target(5)", "Invalid render target supplied to render.set_render_target."},
        {"render.set_render_target('x')", "bad argument #1 to 'set_render_target' (number expected, got string)"},
        {"render.set_render_target(nil, 5)", "bad argument #2 to 'set_render_target' (table expected, got number)"},
        {"render.enable_render_target(nil)", "Invalid render target (nil) supplied to render.enable_render_target."},
        {"render.set_render_target_size('x', 1, 1)",
         "Expected render target as the first argument to render.set_render_target_size."},
        {"render.set_render_target_size(rt, 5000, 16)",
         "Render target of width 5000 and height 16 supplied to render.set_render_target_size is greater than max "
         "supported texture size 4096 for this platform."},
        {"render.enable_texture(0, nil, 1)",
         "render.enable_texture(unit, render_target, buffer_type) called with illegal parameters."},
        {"render.enable_texture(0, rt, render.BUFFER_DEPTH_BIT)",
         "Render target does not have a texture for the specified buffer type."},
        {"render.enable_texture(8, rt, 1)",
         "Texture unit 8 supplied to render.enable_texture is out of range, the units are 0 to 7."},
        {"render.disable_texture(8)", "Texture unit 8 supplied to render.disable_texture is out of range, the units are 0 to 7."},
        {"render.disable_texture(-1)",
         "Texture unit -1 supplied to render.disable_texture is out of range, the units are 0 to 7."},
        {"render.get_render_target_width(nil, 1)",
         "Expected render target as the first argument to render.get_render_target_width."},
        {"render.get_render_target_width(rt, 3)", "Unknown buffer type supplied to render.get_render_target_width."},
        {"render.get_render_target_height(5, 1)",
         "Expected render target as the first argument to render.get_render_target_height."},
        {"render.get_render_target_height(rt, 8)", "Unknown buffer type supplied to render.get_render_target_height."},
        {"render.clear(5)", "bad argument #1 to 'clear' (table expected, got number)"},
        {"render.clear({[8] = 1})", "Unknown buffer type supplied to render.clear."},
        {"render.set_viewport(0, 0, 'w', 1)", "bad argument #3 to 'set_viewport' (number expected, got string)"},
        {"render.set_blend_func(15, 0)", "Invalid blend types: render.set_blend_func(self, 15, 0)"},
        {"render.set_blend_func(1, -1)", "Invalid blend types: render.set_blend_func(self, 1, -1)"},
        {"render.set_color_mask(true, true, true, 1)", "Expected booleans but got boolean, boolean, boolean, number."},
        {"render.set_color_mask(true)", "Expected booleans but got boolean, no value, no value, no value."},
        {"render.set_depth_mask(1)", "Expected boolean but got number."},
        {"render.set_depth_func(8)", "Invalid depth func: render.set_depth_func(self, 8)"},
        {"render.set_stencil_mask('m')", "bad argument #1 to 'set_stencil_mask' (number expected, got string)"},
        {"render.set_stencil_func(8, 0, 0)", "Invalid stencil func: render.set_stencil_func(self, 8)"},
        {"render.set_stencil_op(0, 8, 0)", "Invalid stencil ops: render.set_stencil_op(self, 0, 8, 0)"},
        {"render.set_cull_face(3)", "Invalid face types: render.set_cull_face(self, 3)"},
        {"render.set_polygon_offset(1)", "bad argument #2 to 'set_polygon_offset' (number expected, got no value)"},
        {"render.draw()", "No render predicate specified."},
        {"render.draw(render.constant_buffer())",
         "Expected a render predicate (acquired from the render.predicate function)"},
        {"render.draw(render.predicate({}), render.predicate({}))",
         "Expected a constant buffer (acquired from a render.* function)"},
        {"render.predicate(5)", "bad argument #1 to 'predicate' (table expected, got number)"},
        {"render.enable_material(nil)", "render.enable_material was supplied nil as material."},
        {"render.enable_material('missing')", missing},
        // The name comes from the reverse table, which the player leaves off.
        {"local b = render.constant_buffer(); local v = b.tint", "Constant <unknown> not set."},
    };
    // Several rows use the global rt, so one live render target has to exist while the table runs.
    // It is deleted after the loop and not by any row.
    ASSERT_EQ("", RunInUpdate(MAKE_RT));
    // An error must leave the instance usable, because the next row runs after it. The code is
    // printed on failure, as the message alone may not tell which row it was.
    for (const Case& c : cases)
        EXPECT_EQ("case:1: " + c.m_Error, RunInUpdate(c.m_Code)) << c.m_Code;
    EXPECT_EQ("", RunInUpdate(DELETE_RT));

    // Errors raised by the script runtime's own checks name the argument.
    const char* runtime_checks[] = {"render.set_view(5)", "render.set_projection(vmath.vector4())",
                                    "render.clear({[render.BUFFER_COLOR_BIT] = 1})", "render.predicate({{}})",
                                    "local b = render.constant_buffer(); b.tint = 1"};
    // Only the start is compared, since the rest of the wording belongs to the script runtime.
    // find has to answer 0, so the position must stand at the very beginning, and no error at all
    // would fail too.
    for (const char* code : runtime_checks)
        EXPECT_EQ(0u, RunInUpdate(code).find("case:1: bad argument #")) << code;
}

TEST_F(RenderLuaTest, outside_a_render_script_instance_every_function_but_constant_buffer_refuses)
{
    // A game-object script shares the Lua state and is the current instance while it runs.
    static const luaL_Reg no_meta[] = {{0, 0}};
    // Registers a second user type, so that an instance can be current without being a render
    // script's. The method list holds nothing but its terminator.
    const uint32_t other_type = qvScript::RegisterUserType(L, "TestGameObjectInstance", 0, no_meta, 8);
    ASSERT_NE(0u, other_type);
    // The first round runs with no current instance, the second with one of the wrong type. Both
    // have to give the same error, so checking merely that some instance is set would not be
    // enough.
    for (int with_other_instance = 0; with_other_instance < 2; ++with_other_instance)
    {
        if (with_other_instance)
        {
            lua_newuserdata(L, 8);
            luaL_getmetatable(L, "TestGameObjectInstance");
            // Takes the metatable off the stack and leaves the userdata on top, where SetInstance
            // expects the value.
            lua_setmetatable(L, -2);
            qvScript::SetInstance(L);
        }
        for (const char* name : FUNCTIONS)
        {
            // The functions are called without arguments. A function that looked at its arguments
            // before the instance would answer with a complaint about an argument and fail the
            // comparison.
            std::string error = RunChunk(std::string("render.") + name + "()");
            // The one exception: a constant buffer may be made anywhere, so this call has to
            // succeed in both rounds.
            if (strcmp(name, "constant_buffer") == 0)
                EXPECT_EQ("", error);
            else
                EXPECT_EQ(std::string("chunk:1: ") + NOT_AN_INSTANCE, error) << name;
        }
        // Sets the instance back to nil, so that the foreign one does not stay current after its
        // round.
        lua_pushnil(L);
        qvScript::SetInstance(L);
    }
}

TEST_F(RenderLuaTest, functions_record_their_commands_with_their_operands)
{
    HMaterial material = NewMaterial(m_Context, 0, 0);
    struct Case
    {
        const char* m_Code;
        // The expected command. All four operands are compared, so those not named in a row have
        // to match what the Command constructor puts there.
        Command     m_Command;
    };
    // Numbers are cut toward zero when recorded: 2.9 gives state 2, and a width of 100.7 gives
    // 100. The viewport's -5 is widened with its sign, so the upper 32 bits of the operand are set
    // as well. The clear flags are the sum of the buffer bits, colour 1 and depth 2 giving 3, and
    // the transient depth and stencil buffers give 2 + 4 = 6. nil, 0 and 0.5 as render target all
    // record target 0.
    const Case cases[] = {
        {"render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(1, 1, 1, 1), [render.BUFFER_DEPTH_BIT] = 1})",
         Command(COMMAND_TYPE_CLEAR, 3, 0xffffffff, Bits(1.0f), 0)},
        {"render.clear({[render.BUFFER_STENCIL_BIT] = 7})", Command(COMMAND_TYPE_CLEAR, 4, 0, 0, 7)},
        // Channels × 255, cut toward zero, their low 8 bits: 127, 63, 382 & 255, -25 & 255.
        {"render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(0.5, 0.25, 1.5, -0.1)})",
         Command(COMMAND_TYPE_CLEAR, 1, 127 | 63 << 8 | 126 << 16 | 231u << 24, 0, 0)},
        {"render.set_polygon_offset(1.5, -2.25)", Command(COMMAND_TYPE_SET_POLYGON_OFFSET, Bits(1.5f), Bits(-2.25f))},
        {"render.enable_state(render.STATE_BLEND)", Command(COMMAND_TYPE_ENABLE_STATE, 4)},
        {"render.disable_state(2.9)", Command(COMMAND_TYPE_DISABLE_STATE, 2)},
        {"render.set_viewport(-5, 2, 100.7, 50)",
         Command(COMMAND_TYPE_SET_VIEWPORT, (uint64_t)(int64_t)-5, 2, 100, 50)},
        {"render.set_color_mask(true, false, true, false)", Command(COMMAND_TYPE_SET_COLOR_MASK, 1, 0, 1, 0)},
        {"render.set_depth_mask(true)", Command(COMMAND_TYPE_SET_DEPTH_MASK, 1)},
        {"render.set_stencil_mask(4294967295)", Command(COMMAND_TYPE_SET_STENCIL_MASK, 0xffffffff)},
        {"render.set_stencil_func(render.COMPARE_FUNC_EQUAL, 3, 255)", Command(COMMAND_TYPE_SET_STENCIL_FUNC, 5, 3, 255)},
        {"render.set_stencil_op(1, 2, 7)", Command(COMMAND_TYPE_SET_STENCIL_OP, 1, 2, 7)},
        {"render.set_blend_func(render.BLEND_SRC_ALPHA, render.BLEND_ONE_MINUS_SRC_ALPHA)",
         Command(COMMAND_TYPE_SET_BLEND_FUNC, 6, 7)},
        {"render.set_depth_func(render.COMPARE_FUNC_LEQUAL)", Command(COMMAND_TYPE_SET_DEPTH_FUNC, 2)},
        {"render.set_cull_face(render.FACE_BACK)", Command(COMMAND_TYPE_SET_CULL_FACE, 1)},
        {"render.set_render_target(nil, {transient = {render.BUFFER_DEPTH_BIT, render.BUFFER_STENCIL_BIT}})",
         Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 6)},
        {"render.set_render_target(0)", Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 0)},
        {"render.set_render_target(0.5)", Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 0)},
        {"render.disable_render_target()", Command(COMMAND_TYPE_SET_RENDER_TARGET, 0, 0)},
        {"render.disable_texture(7)", Command(COMMAND_TYPE_DISABLE_TEXTURE, 7)},
        {"render.draw_debug3d()", Command(COMMAND_TYPE_DRAW_DEBUG3D)},
        {"render.enable_material('text')", Command(COMMAND_TYPE_ENABLE_MATERIAL, (uint64_t)(uintptr_t)material)},
        {"render.disable_material()", Command(COMMAND_TYPE_DISABLE_MATERIAL)},
    };
    // More names than the table's first room: it grows and keeps them all.
    EXPECT_TRUE(Record("").empty());
    // These sixteen names all lead to the same material, because the test is about the lookup by
    // name and the growth of the table, not about the materials.
    for (int i = 0; i < 16; ++i)
    {
        char name[16];
        snprintf(name, sizeof(name), "other%d", i);
        AddRenderScriptInstanceMaterial(m_Recorder, name, material);
    }
    // Added last, so the name that the enable_material row looks up goes in after the others; with
    // them it makes 17 entries.
    AddRenderScriptInstanceMaterial(m_Recorder, "text", material);
    EXPECT_EQ(17u, m_Recorder->m_Materials.Size());
    for (const Case& c : cases)
    {
        std::vector<Command> commands = Record(c.m_Code);
        // One call has to give exactly one command. The assertion also protects the reads of
        // commands[0] below.
        ASSERT_EQ(1u, commands.size()) << c.m_Code;
        EXPECT_EQ(c.m_Command.m_Type, commands[0].m_Type) << c.m_Code;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(c.m_Command.m_Operands[k], commands[0].m_Operands[k]) << c.m_Code << " operand " << k;
    }

    // A matrix is copied; a render target's texture is looked up at once.
    ASSERT_EQ("", RunInUpdate(MAKE_RT));
    // Both calls run in one chunk to show that the order of recording is kept: the view is command
    // 0 and the texture command 1.
    std::vector<Command> commands = Record("render.set_view(vmath.matrix4_translation(vmath.vector3(5, 0, 0)))\n"
                                           "render.enable_texture(3, rt, render.BUFFER_COLOR_BIT)");
    ASSERT_EQ(2u, commands.size());
    ASSERT_EQ(1u, m_Matrices.size());
    // The fourth column of a matrix holds the translation, so x = 5 shows that the whole matrix
    // was carried over.
    EXPECT_EQ(5.0f, m_Matrices[0].col[3].x);
    EXPECT_EQ(3u, commands[1].m_Operands[0]);
    // Operand 1 is the texture itself. A script names a render target and a buffer type, and the
    // lookup has to be done by the time the command is recorded.
    EXPECT_NE(0u, commands[1].m_Operands[1]);
    EXPECT_EQ("", RunInUpdate(DELETE_RT));

    // The same call that recorded a command above has to fail once the names are gone, which shows
    // that the lookup goes through this table.
    ClearRenderScriptInstanceMaterials(m_Recorder);
    SetGlobal("__record_code", "render.enable_material('text')");
    qvTest::LogCapture log;
    // Called directly and not through Record, which expects init to succeed.
    EXPECT_EQ(RENDER_SCRIPT_RESULT_FAILED, InitRenderScriptInstance(m_Recorder));
    EXPECT_TRUE(log.Contains("Could not find material 'text'"));
    // Deleted after the instance has dropped its names, so no entry is left that refers to it.
    DeleteMaterial(m_Context, material);
}

TEST_F(RenderLuaTest, the_command_buffer_holds_1024_commands_of_an_update)
{
    // Empties the recording, so the count below covers this test's update alone.
    Recording().Clear();
    // The 1024 calls of the loop fit and the one after it raises the error, so the limit is
    // reached exactly and not one early.
    EXPECT_EQ("case:1: Command buffer is full (1024).",
              RunInUpdate("for i = 1, 1024 do render.set_depth_mask(true) end; render.set_depth_mask(false)"));
    // The error ends the script but not the frame: the commands recorded before it are still
    // carried out. The refused call would have been number 1025.
    EXPECT_EQ(1024u, Recording().Count("SetDepthMask"));
    // A full buffer refuses a matrix before copying it.
    EXPECT_EQ("case:1: Command buffer is full (1024).",
              RunInUpdate("for i = 1, 1024 do render.disable_material() end; render.set_view(vmath.matrix4())"));
}

TEST_F(RenderLuaTest, predicates_take_up_to_32_tags_and_an_empty_one_draws_nothing)
{
    qvTest::LogCapture log;
    // 34 tags are 2 more than a predicate holds. The surplus ones are dropped with a warning each,
    // and the script goes on without an error.
    EXPECT_EQ("", RunInUpdate("local tags = {} for i = 1, 34 do tags[i] = 'tag' .. i end; render.predicate(tags)"));
    EXPECT_EQ(2u, log.Count("Unable to add predicate tag. Max number of tags (32) reached?"));

    // The dispatch still runs and adds its object; the draw finds no material matching no tags.
    HMaterial material = NewMaterial(m_Context, 0, 0);
    std::vector<RenderObject> objects(1);
    objects[0].m_Material = material;
    objects[0].m_VertexCount = 6;
    qvRenderTest::DispatchLog dispatches;
    // The log holds the address of the vector, so objects must stay alive and keep its place until
    // the draw is done.
    dispatches.m_Objects = &objects;
    RenderListBegin(m_Context);
    // The list is filled here by hand, since the script can only ask for it to be drawn. The entry
    // carries the index returned by this call, so the dispatch has to be made before the entry is
    // set.
    uint8_t dispatch = RenderListMakeDispatch(m_Context, qvRenderTest::DispatchLog::Dispatch, &dispatches);
    RenderListEntry* entry = RenderListAlloc(m_Context, 1);
    qvRenderTest::SetEntry(entry, dispatch, RENDER_LIST_MAJOR_ORDER_WORLD, 0, 0, 1, GetMaterialTagListKey(material), 0);
    RenderListSubmit(m_Context, entry, entry + 1);
    // The list is closed before the script runs and draws it.
    RenderListEnd(m_Context);
    Recording().Clear();
    EXPECT_EQ("", RunInUpdate("render.draw(render.predicate({}))"));
    // The two counts together show where the empty predicate takes effect: the entry passes the
    // filter of the list and reaches the dispatch, while the object it adds is held back at the
    // draw.
    EXPECT_EQ(1u, dispatches.BatchCount());
    EXPECT_EQ(0u, Recording().Count("Draw"));
    // The object added by the dispatch refers to this material and lives in a local vector, so the
    // context lets go of it before either disappears.
    ClearRenderObjects(m_Context);
    DeleteMaterial(m_Context, material);
}

TEST_F(RenderLuaTest, render_targets_and_sizes_read_back_what_the_device_made)
{
    // Both buffers share one size, so the width read from the colour buffer and the height from
    // the depth buffer give 24x12; after the resize it is 48x6. The values are read within the
    // same chunk, so making and resizing a target cannot wait for the commands to be carried out.
    // The keys min_filters and u_wrapping differ from min_filter and u_wrap and must raise no
    // error here.
    const std::string code =
        "local rt = render.render_target('name', {[render.BUFFER_COLOR_BIT] = {format = render.FORMAT_RGB,\n"
        "    width = 24, height = 12, min_filters = render.FILTER_NEAREST, u_wrapping = render.WRAP_REPEAT},\n"
        "    [render.BUFFER_DEPTH_BIT] = {format = render.FORMAT_DEPTH, width = 24, height = 12}})\n"
        "assert(type(rt) == 'userdata')\n"
        "sizes = render.get_render_target_width(rt, render.BUFFER_COLOR_BIT) .. 'x' ..\n"
        "    render.get_render_target_height(rt, render.BUFFER_DEPTH_BIT)\n"
        "render.set_render_target_size(rt, 48, 6)\n"
        "sizes = sizes .. ' ' .. render.get_render_target_width(rt, render.BUFFER_COLOR_BIT) .. 'x' ..\n"
        "    render.get_render_target_height(rt, render.BUFFER_COLOR_BIT)\n"
        "window = render.get_width() .. ' ' .. render.get_window_height()\n"
        "render.delete_render_target(rt)\n";
    // Drops what the set-up recorded, so the counts of render targets below belong to this script.
    Recording().Clear();
    EXPECT_EQ("", RunInUpdate(code));
    EXPECT_EQ("24x12 48x6", Global("sizes"));
    char window[64];
    // The expected sizes are asked from the device and not written out, so the test holds for
    // whatever window the fixture opens. The width is that of GetWidth and the height that of
    // GetWindowHeight, in the order in which the script joins them.
    snprintf(window, sizeof(window), "%u %u", qvGraphics::GetWidth(m_GraphicsContext),
             qvGraphics::GetWindowHeight(m_GraphicsContext));
    EXPECT_EQ(window, Global("window"));
    // Two buffers make one render target, and changing its size must not make another.
    EXPECT_EQ(1u, Recording().Count("NewRenderTarget"));
    EXPECT_EQ(1u, Recording().Count("DeleteRenderTarget"));
}

TEST_F(RenderLuaTest, constant_buffers_keep_vectors_by_name)
{
    // The pattern is anchored with ^, so find answers nil, and the assertion fails, unless the
    // type name stands at the start. The address that may follow it is left open. The z and w of
    // the vector are read back under the name it was stored by.
    EXPECT_EQ("", RunInUpdate("local b = render.constant_buffer(); b.tint = vmath.vector4(1, 2, 3, 4)\n"
                              "assert(b.tint.z == 3 and b.tint.w == 4)\n"
                              "assert(tostring(b):find('^ConstantBuffer: '))\n"
                              "assert(tostring(render.predicate({'a'})):find('^Predicate: '))\n"));
    // Made outside any instance too, and collected like any value.
    EXPECT_EQ("", RunChunk("local b = render.constant_buffer(); b.x = vmath.vector4(); b = nil; collectgarbage()"));
}

TEST_F(RenderLuaTest, draw_debug2d_records_nothing_and_warns_once)
{
    // Counts across both updates: three calls, two in one chunk and one in a later update, must
    // give one warning in all. The memory of having warned therefore has to outlast a single
    // update.
    qvTest::LogCapture log;
    EXPECT_EQ("", RunInUpdate("render.draw_debug2d(); render.draw_debug2d()"));
    EXPECT_EQ("", RunInUpdate("render.draw_debug2d()"));
    EXPECT_EQ(1u, log.Count("render.draw_debug2d is deprecated and will be removed in future versions, please use "
                            "render.draw_debug3d instead."));
}
