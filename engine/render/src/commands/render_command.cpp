/*
 * Plays back a recorded list of render commands, turning each one's 64-bit operands back into the
 * types the graphics device or render context expects. Some commands go straight to the device,
 * while texture units, the material, the view and projection matrices and the stencil-cleared flag
 * are kept through the render context. A draw therefore depends on the commands ahead of it in the
 * list. The float and colour helpers define the operand encoding, so packing and unpacking have to
 * change together.
 */
#include "commands/render_command.h"

#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/log.h>

#include "context/render_private.h"

namespace qvRender
{
    uint64_t FloatOperand(float value)
    {
        // Copying the bytes keeps the exact bit pattern without breaking aliasing rules, and the
        // return widens it with zeros: 1.0f becomes 0x3f800000. A plain cast to an integer would
        // lose the fraction.
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    float OperandFloat(uint64_t operand)
    {
        // Only the low 32 bits carry the float; the upper half is dropped.
        uint32_t bits = (uint32_t)operand;
        float value;
        memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Truncation of a channel outside what a 64-bit integer holds (or NaN) would be undefined;
    // such channels wrap like any other value past 255 would, from 0.
    static uint32_t PackChannel(float value)
    {
        float scaled = value * 255.0f;
        // The test is phrased as a negated range so that NaN, which fails both comparisons, also
        // takes the early return. The bound sits just under 2^63, about 9.22e18.
        if (!(scaled > -9.2e18f && scaled < 9.2e18f))
            return 0;
        // Values outside 0 to 1 wrap instead of clamping: 0.5 gives 127 (from 127.5), 2.0 gives
        // 510 & 0xff = 254, and -1.0 gives -255 & 0xff = 1.
        return (uint32_t)((int64_t)scaled & 0xff);
    }

    uint32_t PackColor(const qvVMath::Vector4& color)
    {
        // Each packed channel is at most 255, so the shifted bytes cannot overlap. For example (1,
        // 0.5, 0, 1) packs to 0xff007fff.
        return PackChannel(color.x) | (PackChannel(color.y) << 8) | (PackChannel(color.z) << 16) |
               (PackChannel(color.w) << 24);
    }

    // The override slots hold eight units; a recorded unit beyond them must not write past them.
    static bool CheckTextureUnit(uint64_t unit)
    {
        // Compares the full 64-bit operand before it is used as an index, so no large value can
        // slip through by truncation.
        if (unit < MAX_TEXTURE_COUNT)
            return true;
        qvLogError("Texture unit %llu is out of range, the render context overrides units 0 to %u.",
                   (unsigned long long)unit, MAX_TEXTURE_COUNT - 1);
        return false;
    }

    // Neither frees nor alters the commands or what their operands point to; that stays with the
    // caller. A count of 0 does nothing, and context overrides are not reset at the start or end,
    // so they outlast the call.
    void ParseCommands(HRenderContext render_context, Command* commands, uint32_t count)
    {
        qvGraphics::HContext graphics_context = GetGraphicsContext(render_context);
        for (uint32_t i = 0; i < count; ++i)
        {
            // A default-constructed command has type 0, which is COMMAND_TYPE_ENABLE_STATE, so an
            // unfilled entry is not a no-op.
            Command& command = commands[i];
            const uint64_t* op = command.m_Operands;
            switch (command.m_Type)
            {
            case COMMAND_TYPE_ENABLE_STATE:
                qvGraphics::EnableState(graphics_context, (qvGraphics::State)op[0]);
                break;
            case COMMAND_TYPE_DISABLE_STATE:
                qvGraphics::DisableState(graphics_context, (qvGraphics::State)op[0]);
                break;
            case COMMAND_TYPE_ENABLE_TEXTURE:
                // Only the context's slot changes here, with no device call; the entry stays until
                // another command replaces or clears it.
                if (CheckTextureUnit(op[0]))
                    render_context->m_Textures[op[0]] = (qvGraphics::HTexture)(uintptr_t)op[1];
                break;
            case COMMAND_TYPE_DISABLE_TEXTURE:
                if (CheckTextureUnit(op[0]))
                    render_context->m_Textures[op[0]] = 0;
                break;
            case COMMAND_TYPE_SET_RENDER_TARGET:
                qvGraphics::SetRenderTarget(graphics_context, (qvGraphics::HRenderTarget)(uintptr_t)op[0],
                                            (uint32_t)op[1]);
                break;
            case COMMAND_TYPE_CLEAR:
            {
                const uint32_t flags = (uint32_t)op[0];
                const uint32_t color = (uint32_t)op[1];
                qvGraphics::Clear(graphics_context, flags, (uint8_t)color, (uint8_t)(color >> 8), (uint8_t)(color >> 16),
                                  (uint8_t)(color >> 24), OperandFloat(op[2]), (uint32_t)op[3]);
                // Assigned on every clear, not accumulated: a colour-only clear after a stencil
                // clear sets it back to false.
                render_context->m_StencilBufferCleared = (flags & qvGraphics::BUFFER_TYPE_STENCIL_BIT) != 0;
                break;
            }
            case COMMAND_TYPE_SET_VIEWPORT:
                // Narrowing to 32 bits restores negative values, so a sign-extended -1 comes back
                // as -1.
                qvGraphics::SetViewport(graphics_context, (int32_t)op[0], (int32_t)op[1], (int32_t)op[2], (int32_t)op[3]);
                break;
            case COMMAND_TYPE_SET_VIEW:
            {
                qvVMath::Matrix4* matrix = (qvVMath::Matrix4*)(uintptr_t)op[0];
                // The pointer is followed only now, not when recorded, so the matrix must still be
                // alive and the operand must not be null.
                SetViewMatrix(render_context, *matrix);
                break;
            }
            case COMMAND_TYPE_SET_PROJECTION:
            {
                qvVMath::Matrix4* matrix = (qvVMath::Matrix4*)(uintptr_t)op[0];
                SetProjectionMatrix(render_context, *matrix);
                break;
            }
            case COMMAND_TYPE_SET_BLEND_FUNC:
                qvGraphics::SetBlendFunc(graphics_context, (qvGraphics::BlendFactor)op[0], (qvGraphics::BlendFactor)op[1]);
                break;
            case COMMAND_TYPE_SET_COLOR_MASK:
                qvGraphics::SetColorMask(graphics_context, op[0] != 0, op[1] != 0, op[2] != 0, op[3] != 0);
                break;
            case COMMAND_TYPE_SET_DEPTH_MASK:
                qvGraphics::SetDepthMask(graphics_context, op[0] != 0);
                break;
            case COMMAND_TYPE_SET_DEPTH_FUNC:
                qvGraphics::SetDepthFunc(graphics_context, (qvGraphics::CompareFunc)op[0]);
                break;
            case COMMAND_TYPE_SET_STENCIL_MASK:
                qvGraphics::SetStencilMask(graphics_context, (uint32_t)op[0]);
                break;
            case COMMAND_TYPE_SET_STENCIL_FUNC:
                qvGraphics::SetStencilFunc(graphics_context, (qvGraphics::CompareFunc)op[0], (uint32_t)op[1],
                                           (uint32_t)op[2]);
                break;
            case COMMAND_TYPE_SET_STENCIL_OP:
                qvGraphics::SetStencilOp(graphics_context, (qvGraphics::StencilOp)op[0], (qvGraphics::StencilOp)op[1],
                                         (qvGraphics::StencilOp)op[2]);
                break;
            case COMMAND_TYPE_SET_CULL_FACE:
                qvGraphics::SetCullFace(graphics_context, (qvGraphics::FaceType)op[0]);
                break;
            case COMMAND_TYPE_SET_POLYGON_OFFSET:
                qvGraphics::SetPolygonOffset(graphics_context, OperandFloat(op[0]), OperandFloat(op[1]));
                break;
            case COMMAND_TYPE_DRAW:
                // Operands 2 and 3 are not read here, so releasing those references is left to the
                // caller once the list has run.
                DrawRenderList(render_context, (HPredicate)(uintptr_t)op[0], (HNamedConstantBuffer)(uintptr_t)op[1]);
                break;
            case COMMAND_TYPE_DRAW_DEBUG3D:
                DrawDebug3D(render_context);
                break;
            case COMMAND_TYPE_DRAW_DEBUG2D:
                DrawDebug2D(render_context);
                break;
            case COMMAND_TYPE_ENABLE_MATERIAL:
                render_context->m_Material = (HMaterial)(uintptr_t)op[0];
                break;
            case COMMAND_TYPE_DISABLE_MATERIAL:
                render_context->m_Material = 0;
                break;
            case COMMAND_TYPE_DELETE_RENDER_TARGET:
                // Runs in list order, so earlier commands can still use the target, but a later
                // command holding the same handle would refer to a deleted one.
                qvGraphics::DeleteRenderTarget((qvGraphics::HRenderTarget)(uintptr_t)op[0]);
                break;
            case COMMAND_TYPE_SET_RENDER_TARGET_SIZE:
                qvGraphics::SetRenderTargetSize((qvGraphics::HRenderTarget)(uintptr_t)op[0], (uint32_t)op[1],
                                                (uint32_t)op[2]);
                break;
            default:
                // COMMAND_TYPE_MAX and anything above it end up here, and the loop carries on with
                // the next command.
                qvLogError("No such render command (%d).", (int32_t)command.m_Type);
                break;
            }
        }
    }
}
