#ifndef GAMESYS_GAMESYS_PRIVATE_H
#define GAMESYS_GAMESYS_PRIVATE_H

// What every component, resource and Lua-module source of the game systems shares: the hashes
// of the resource extensions and resource property names that components compare at run time,
// the GUI component's two conversion tables, and the world-capacity rule.

#include <stdint.h>

#include <gameobject/gameobject.h>
#include <qvsdk/qvlib/hash.h>

#include <gamesys/gamesys.h>

namespace qvGameSystem
{
    // Resource extensions.
    static const qvHashId TEXTURE_EXT_HASH           = qvHashString64("texturec");
    static const qvHashId TEXTURE_SET_EXT_HASH       = qvHashString64("texturesetc");
    static const qvHashId TILE_MAP_EXT_HASH          = qvHashString64("tilemapc");
    static const qvHashId MATERIAL_EXT_HASH          = qvHashString64("materialc");
    static const qvHashId FONT_EXT_HASH              = qvHashString64("fontc");
    static const qvHashId MODEL_EXT_HASH             = qvHashString64("modelc");
    static const qvHashId BUFFER_EXT_HASH            = qvHashString64("bufferc");
    static const qvHashId FACTORY_EXT_HASH           = qvHashString64("factoryc");
    static const qvHashId COLLECTION_FACTORY_EXT_HASH = qvHashString64("collectionfactoryc");
    static const qvHashId COLLISION_OBJECT_EXT_HASH  = qvHashString64("collisionobjectc");

    // Resource property names.
    static const qvHashId PROP_MATERIAL    = qvHashString64("material");
    static const qvHashId PROP_TEXTURES    = qvHashString64("textures");
    static const qvHashId PROP_TEXTURE[8]  = {
        qvHashString64("texture0"), qvHashString64("texture1"), qvHashString64("texture2"), qvHashString64("texture3"),
        qvHashString64("texture4"), qvHashString64("texture5"), qvHashString64("texture6"), qvHashString64("texture7"),
    };
    static const qvHashId PROP_FONT        = qvHashString64("font");
    static const qvHashId PROP_FONTS       = qvHashString64("fonts");
    static const qvHashId PROP_IMAGE       = qvHashString64("image");
    static const qvHashId PROP_TILE_SOURCE = qvHashString64("tile_source");

    // The GUI component's blend modes (the identity) and its flipbook playback values by the
    // playback value of a texture-set animation (0 to 6).
    static const uint32_t GUI_BLEND_MODE_TABLE[5] = {0, 1, 2, 3, 4};
    static const uint32_t GUI_PLAYBACK_TABLE[7] = {6, 0, 1, 3, 4, 5, 2};

    // Every component world sizes its pools to the smaller of the project limit in its context
    // and the number of its components the collection declares. A collection that does not count
    // them passes qvGameObject::MAX_COMPONENT_INSTANCES_NOT_COUNTED, which the minimum turns into
    // the limit.
    inline uint32_t GetWorldCapacity(uint32_t limit, const qvGameObject::ComponentNewWorldParams* params)
    {
        return params->m_MaxComponentInstances < limit ? params->m_MaxComponentInstances : limit;
    }
}

#endif
