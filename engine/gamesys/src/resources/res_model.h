#ifndef GAMESYS_RES_MODEL_H
#define GAMESYS_RES_MODEL_H

// The resources behind the model component: "modelc" (a rig scene, a material, textures, a
// default animation and, for static models in local vertex space, vertex and index buffers built
// once), "rigscenec" (the skeleton, animation set, mesh set and texture set one model draws from,
// with the bind pose and bone maps derived from them) and "skeletonc", "meshsetc",
// "animationsetc" (one validated message each, in a holder that keeps its address across reloads
// so that the rig scenes pointing at it see the new data).

#include <stdint.h>

#include <graphics/graphics.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <render/render.h>
#include <resource/resource.h>
#include <rig/rig.h>

#include "resources/res_dependencies.h"

namespace qvModelQDF
{
    struct Model;
}

namespace qvGameSystem
{
    // One model vertex: the rig's normal vertex, the layout of every model vertex buffer.
    typedef qvRig::NormalVertex ModelVertex;
    static_assert(sizeof(ModelVertex) == 32, "a model vertex is position, texcoord0 and normal as floats");

    // The holders count the messages they have held, so that a rig scene can tell that its
    // derived data is out of date (comparing message addresses would be fooled by a new message
    // allocated where the old one was).
    struct SkeletonResource
    {
        qvRigQDF::Skeleton* m_Skeleton;
        uint32_t            m_Generation;
    };

    struct MeshSetResource
    {
        qvRigQDF::MeshSet* m_MeshSet;
        uint32_t           m_Generation;
    };

    struct AnimationSetResource
    {
        qvRigQDF::AnimationSet* m_AnimationSet;
        uint32_t                m_Generation;
    };

    struct RigSceneResource
    {
        // One per skeleton bone; empty without skeleton.
        qvArray<qvRig::RigBone> m_BindPose;
        qvRigQDF::RigScene*     m_RigScene;
        // Null where the rig scene names none; the mesh set is always there.
        SkeletonResource*       m_SkeletonRes;
        MeshSetResource*        m_MeshSetRes;
        AnimationSetResource*   m_AnimationSetRes;
        void*                   m_TextureSet;
        // Per skeleton bone, its influence; per animation-set bone-list entry, its bone. Empty
        // without skeleton or animation set.
        qvArray<uint32_t>       m_PoseToInfluence;
        qvArray<uint32_t>       m_TrackToPose;
        // The holder generations the bind pose and the maps were derived from.
        uint32_t                m_SkeletonGeneration;
        uint32_t                m_MeshSetGeneration;
        uint32_t                m_AnimationSetGeneration;
        // The three messages fit together (qvRig::ValidateRigScene); rig instances are made only
        // from a valid scene.
        bool                    m_Valid;
    };

    struct ModelResource
    {
        qvModelQDF::Model*        m_Model;
        RigSceneResource*         m_RigScene;
        qvRender::HMaterial       m_Material;
        // Local vertex space only; null otherwise and for an empty mesh set.
        qvGraphics::HVertexBuffer m_VertexBuffer;
        // Local vertex space with indices kept.
        qvGraphics::HIndexBuffer  m_IndexBuffer;
        qvGraphics::HTexture      m_Textures[MAX_TEXTURE_COUNT];
        qvHashId                  m_TexturePaths[MAX_TEXTURE_COUNT];
        // qvGraphics::TYPE_UNSIGNED_SHORT or TYPE_UNSIGNED_INT.
        uint32_t                  m_IndexType;
        // Indices to draw, or vertices without an index buffer.
        uint32_t                  m_ElementCount;
    };

    // Brings the rig scene's bind pose and bone maps up to date with its holders' messages (they
    // change when a skeleton, mesh set or animation set is reloaded) and answers whether the
    // messages fit together. Cheap when nothing changed.
    bool RefreshRigScene(RigSceneResource* rig_scene);

    qvResource::Result ResModelPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResModelCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResModelDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResModelRecreate(const qvResource::ResourceRecreateParams* params);

    qvResource::Result ResRigScenePreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResRigSceneCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResRigSceneDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResRigSceneRecreate(const qvResource::ResourceRecreateParams* params);

    qvResource::Result ResSkeletonPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResSkeletonCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResSkeletonDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResSkeletonRecreate(const qvResource::ResourceRecreateParams* params);

    qvResource::Result ResMeshSetPreload(const qvResource::ResourcePreloadParams* params);
    qvResource::Result ResMeshSetCreate(const qvResource::ResourceCreateParams* params);
    qvResource::Result ResMeshSetDestroy(const qvResource::ResourceDestroyParams* params);
    qvResource::Result ResMeshSetRecreate(const qvResource::ResourceRecreateParams* params);

    // "animationsetc" registers itself through this type-creator descriptor, which the factory's
    // RegisterTypes walks (no context, no deregistration). It lives beside the other holders, so
    // it is linked whenever they are.
    extern qvResource::TypeCreatorDesc InitAnimationSetTypeCreatorDesc;
}

#endif
