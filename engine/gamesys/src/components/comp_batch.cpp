/*
 * Supplies the vertex layout, the blend factors and the message test shared by components that
 * draw world-space batches; the three functions are independent of each other and keep no state.
 */
#include "components/comp_batch.h"

namespace qvGameSystem
{
    qvGraphics::HVertexDeclaration NewWorldVertexDeclaration(qvGraphics::HContext context)
    {
        qvGraphics::VertexElement elements[] = {
            {"position", 0, 3, qvGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, qvGraphics::TYPE_FLOAT, false},
        };
        return qvGraphics::NewVertexDeclaration(context, elements, 2);
    }

    bool GetBlendFactors(uint32_t blend_mode, bool add_alpha_is_add, uint32_t* out_source, uint32_t* out_destination)
    {
        switch (blend_mode)
        {
        case 1:
            *out_source = qvGraphics::BLEND_ONE;
            *out_destination = qvGraphics::BLEND_ONE;
            return true;
        case 2:
            // Without the flag, mode 2 leaves the switch for the alpha factors below and, not
            // being 0, returns false.
            if (!add_alpha_is_add)
                break;
            *out_source = qvGraphics::BLEND_ONE;
            *out_destination = qvGraphics::BLEND_ONE;
            return true;
        case 3:
            *out_source = qvGraphics::BLEND_DST_COLOR;
            *out_destination = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            return true;
        case 4:
            *out_source = qvGraphics::BLEND_ONE_MINUS_DST_COLOR;
            *out_destination = qvGraphics::BLEND_ONE;
            return true;
        default:
            break;
        }
        *out_source = qvGraphics::BLEND_ONE;
        *out_destination = qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
        // Mode 0 and the unsupported modes all arrive here with the alpha factors written; mode 9,
        // for example, gives false.
        return blend_mode == 0;
    }

    bool IsMessage(const qvMessage::Message* message, const qvQDF::Descriptor* descriptor)
    {
        // The size test keeps a caller from reading a record past the end of a short payload; a
        // longer payload passes.
        return message->m_Descriptor != 0 && message->m_Id == descriptor->m_NameHash &&
               message->m_DataSize >= descriptor->m_Size;
    }
}
