#ifndef GAMESYS_RES_SPRITE_H
#define GAMESYS_RES_SPRITE_H

// Sprite descriptions ("spritec"): the texture set, default animation, material and blend mode a
// sprite component starts from.

#include <qvsdk/qvlib/hash.h>
#include <render/render.h>

#include "gamesys/proto/sprite_qdf.h"
#include "resources/res_textureset.h"

namespace qvGameSystem
{
    struct SpriteResource
    {
        // qvHashString64 of the description's default_animation; an animation of the texture set.
        qvHashId                     m_DefaultAnimation;
        // One reference each.
        TextureSetResource*          m_TextureSet;
        // The loaded message, owned; BLEND_MODE_ADD_ALPHA is turned into BLEND_MODE_ADD at load.
        qvSpriteQDF::SpriteDesc*     m_Desc;
        qvRender::HMaterial          m_Material;
    };
}

#endif
