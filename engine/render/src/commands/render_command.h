#ifndef RENDER_RENDER_COMMAND_H
#define RENDER_RENDER_COMMAND_H

#include <stdint.h>

#include <render/render.h>

namespace qvRender
{
    // What a render script's update records; executed in recording order once update returns.
    enum CommandType
    {
        COMMAND_TYPE_ENABLE_STATE        = 0,
        COMMAND_TYPE_DISABLE_STATE       = 1,
        COMMAND_TYPE_ENABLE_TEXTURE      = 2,
        COMMAND_TYPE_DISABLE_TEXTURE     = 3,
        COMMAND_TYPE_SET_RENDER_TARGET   = 4,
        COMMAND_TYPE_CLEAR               = 5,
        COMMAND_TYPE_SET_VIEWPORT        = 6,
        COMMAND_TYPE_SET_VIEW            = 7,
        COMMAND_TYPE_SET_PROJECTION      = 8,
        COMMAND_TYPE_SET_BLEND_FUNC      = 9,
        COMMAND_TYPE_SET_COLOR_MASK      = 10,
        COMMAND_TYPE_SET_DEPTH_MASK      = 11,
        COMMAND_TYPE_SET_DEPTH_FUNC      = 12,
        COMMAND_TYPE_SET_STENCIL_MASK    = 13,
        COMMAND_TYPE_SET_STENCIL_FUNC    = 14,
        COMMAND_TYPE_SET_STENCIL_OP      = 15,
        COMMAND_TYPE_SET_CULL_FACE       = 16,
        COMMAND_TYPE_SET_POLYGON_OFFSET  = 17,
        COMMAND_TYPE_DRAW                = 18,
        COMMAND_TYPE_DRAW_DEBUG3D        = 19,
        COMMAND_TYPE_DRAW_DEBUG2D        = 20,
        COMMAND_TYPE_ENABLE_MATERIAL     = 21,
        COMMAND_TYPE_DISABLE_MATERIAL    = 22,
        // Render-target operations that must wait for the commands recorded before them: the
        // render functions carry them out at once when nothing is recorded yet.
        COMMAND_TYPE_DELETE_RENDER_TARGET   = 23,
        COMMAND_TYPE_SET_RENDER_TARGET_SIZE = 24,
        COMMAND_TYPE_MAX                    = 25,
    };

    // One recorded command. Integer operands are zero-extended 32-bit values (the viewport's are
    // sign-extended), pointers their address, floats the bit pattern of a 32-bit float in the low
    // 32 bits (the clear depth and both polygon-offset operands).
    //
    //   ENABLE_STATE, DISABLE_STATE   0 state
    //   ENABLE_TEXTURE                0 unit (below MAX_TEXTURE_COUNT), 1 texture
    //   DISABLE_TEXTURE               0 unit
    //   SET_RENDER_TARGET             0 render target or null (the window), 1 transient buffer flags
    //   CLEAR                         0 buffer flags, 1 colour (red in the low byte, then green,
    //                                 blue, alpha), 2 depth (float bits), 3 stencil
    //   SET_VIEWPORT                  0 x, 1 y, 2 width, 3 height
    //   SET_VIEW, SET_PROJECTION      0 a Matrix4 the recorder keeps until the command has run
    //   SET_BLEND_FUNC                0 source, 1 destination
    //   SET_COLOR_MASK                0-3 red, green, blue, alpha (0 or 1)
    //   SET_DEPTH_MASK                0 mask (0 or 1)
    //   SET_DEPTH_FUNC                0 compare function
    //   SET_STENCIL_MASK              0 mask
    //   SET_STENCIL_FUNC              0 function, 1 reference, 2 mask
    //   SET_STENCIL_OP                0 stencil fail, 1 depth fail, 2 pass
    //   SET_CULL_FACE                 0 face
    //   SET_POLYGON_OFFSET            0 factor, 1 units (float bits)
    //   DRAW                          0 predicate, 1 named constant buffer or null; 2 and 3 the
    //                                 registry references of their Lua values (or LUA_NOREF), held
    //                                 until the command has run
    //   DRAW_DEBUG3D, DRAW_DEBUG2D    none
    //   ENABLE_MATERIAL               0 material
    //   DISABLE_MATERIAL              none
    //   DELETE_RENDER_TARGET          0 render target
    //   SET_RENDER_TARGET_SIZE        0 render target, 1 width, 2 height
    struct Command
    {
        Command() : m_Type(0) { m_Operands[0] = m_Operands[1] = m_Operands[2] = m_Operands[3] = 0; }
        Command(CommandType type, uint64_t op0 = 0, uint64_t op1 = 0, uint64_t op2 = 0, uint64_t op3 = 0)
        : m_Type(type)
        {
            m_Operands[0] = op0;
            m_Operands[1] = op1;
            m_Operands[2] = op2;
            m_Operands[3] = op3;
        }

        uint32_t m_Type;
        uint64_t m_Operands[4];
    };

    // Operand forms of floats and colours.
    uint64_t FloatOperand(float value);
    float OperandFloat(uint64_t operand);
    // Each channel × 255, truncated toward zero, its low 8 bits; red in the lowest byte.
    uint32_t PackColor(const qvVMath::Vector4& color);

    // Executes the commands in order against the render context and the graphics device. A
    // command does not depend on the success of the ones before it; an unknown type or a texture
    // unit outside the override slots is logged and skipped.
    void ParseCommands(HRenderContext render_context, Command* commands, uint32_t count);
}

#endif
