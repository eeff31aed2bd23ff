#ifndef GAMESYS_RES_TEXTURESET_H
#define GAMESYS_RES_TEXTURESET_H

// Texture sets ("texturesetc"): an atlas or a tile source as the components that play flipbooks
// or draw tiles read it (sprites, tile maps, gui nodes, particle effects, collision objects). The
// loaded message is checked once, at create and at recreate, so that every reader may trust the
// frame ranges, frame coordinates, geometries and hulls without checking them again:
//   - tex_coords holds whole frames of 8 floats (32 bytes); tex_dims is empty or 2 floats a frame;
//   - every animation's frames lie in [0, frame count), start < end;
//   - with use_geometries every frame names a geometry, and every geometry has at most
//     MAX_GEOMETRY_VERTICES vertices with a uv pair each and at most MAX_GEOMETRY_INDICES indices
//     below its vertex count;
//   - every hull's points lie inside collision_hull_points, and a tile source with hulls has tiles
//     of at least 2 pixels a side;
//   - a tile source has no more tiles than frames (tile t is drawn from frame t).

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <resource/resource.h>

#include "gamesys/proto/texture_set_qdf.h"

namespace qvGameSystem
{
    // Flipbook playback of a texture-set animation, in the numbering of the data files. Models
    // number their animation playback differently (the rig's own enumeration).
    enum Playback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_LOOP_FORWARD  = 3,
        PLAYBACK_LOOP_BACKWARD = 4,
        PLAYBACK_LOOP_PINGPONG = 5,
        PLAYBACK_ONCE_PINGPONG = 6,
    };

    // The most vertices and indices one frame geometry may have: what a sprite reserves per
    // sprite in geometry mode (6 triangles).
    static const uint32_t MAX_GEOMETRY_VERTICES = 8;
    static const uint32_t MAX_GEOMETRY_INDICES = 18;

    // Floats per frame in tex_coords (four u, v corners: bottom-left, top-left, top-right,
    // bottom-right) and in tex_dims (width, height).
    static const uint32_t TEX_COORDS_FLOATS_PER_FRAME = 8;
    static const uint32_t TEX_DIMS_FLOATS_PER_FRAME = 2;

    struct TextureSetResource
    {
        // qvHashString64 of each convex hull's collision group, by hull.
        qvArray<qvHashId>                m_HullCollisionGroups;
        // Animation id hash -> index in the message's animations; of two animations with one
        // name the later wins.
        qvHashTable<qvHashId, uint32_t>  m_AnimationIds;
        // The texture resource, one reference.
        qvGraphics::HTexture             m_Texture;
        // The texture's path hash.
        qvHashId                         m_TexturePath;
        // The loaded message, owned; validated.
        qvTextureSetQDF::TextureSet*     m_TextureSet;
        // Built from the hulls in 2D projects (a physics context present); null in 3D and without
        // physics. Owned.
        void*                            m_HullSet;
        // Frames in tex_coords.
        uint32_t                         m_FrameCount;
    };

    // Changes whenever a texture set is replaced in place (a hot reload, resource.set_atlas):
    // what was made from the old frame data must be made again.
    uint32_t GetTextureSetGeneration();

    // The animation index of the id; false when the texture set has no such animation.
    bool GetTextureSetAnimation(const TextureSetResource* texture_set, qvHashId animation_id, uint32_t* out_index);
    // The 8 tex_coords floats of a frame (below the frame count).
    const float* GetTextureSetFrameCoords(const TextureSetResource* texture_set, uint32_t frame);
    // The pixel size of a frame of the animation: tex_dims when the set has them, else the
    // animation's own width and height.
    void GetTextureSetFrameSize(const TextureSetResource* texture_set, uint32_t animation_index, uint32_t frame,
                                float* out_width, float* out_height);

    // Checks a texture_set message as described above; false with an ERROR naming the path and
    // what is wrong.
    bool ValidateTextureSet(const char* path, const qvTextureSetQDF::TextureSet* message);
}

#endif
