#ifndef GAMESYS_COMP_BATCH_H
#define GAMESYS_COMP_BATCH_H

// What the components that write world-space vertices and batch them (sprites, tile maps) share,
// and the blend factors of the blend modes of the sprite, tile-map and label descriptions.

#include <stdint.h>

#include <graphics/graphics.h>
#include <qdf/qdf.h>
#include <qvlib/message.h>

namespace qvGameSystem
{
    // The layout of their vertex buffers: a world position and one texture coordinate.
    struct WorldVertex
    {
        float x, y, z;
        float u, v;
    };

    // "position" (3 floats) and "texcoord0" (2 floats), for WorldVertex.
    qvGraphics::HVertexDeclaration NewWorldVertexDeclaration(qvGraphics::HContext context);

    // The factors of a blend mode (0 alpha, 1 add, 2 add alpha, 3 multiply, 4 screen); add alpha
    // counts only when add_alpha_is_add is set. False for any other mode, with the alpha factors
    // written: a render object left with the factors of whatever was drawn before would be worse.
    bool GetBlendFactors(uint32_t blend_mode, bool add_alpha_is_add, uint32_t* out_source, uint32_t* out_destination);

    // A qdf message of the descriptor's type with its whole record. Messages are told apart by id:
    // several modules may define a message of one name (reset_constant), all with one field list.
    bool IsMessage(const qvMessage::Message* message, const qvQDF::Descriptor* descriptor);
}

#endif
