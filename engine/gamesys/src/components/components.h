#ifndef GAMESYS_COMPONENTS_H
#define GAMESYS_COMPONENTS_H

// The game systems' component types: what the registration table names for each (the callbacks
// are set by one function per type), and the resource objects the components read.

#include <gameobject/gameobject.h>

namespace qvCameraQDF
{
    struct CameraDesc;
}

namespace qvGameSystemQDF
{
    struct LightDesc;
}

namespace qvGameSystem
{
    // The object of a "camerac" resource; a reload replaces the message in the same record.
    struct CameraResource
    {
        qvCameraQDF::CameraDesc* m_Desc;
    };

    // The object of a "lightc" resource; a reload replaces the message in the same record.
    struct LightResource
    {
        qvGameSystemQDF::LightDesc* m_Desc;
    };

    // The cameras of a collection take turns through a focus stack of this depth.
    static const uint32_t MAX_CAMERA_FOCUS_STACK = 8;
    // The most cameras one collection holds.
    static const uint32_t MAX_CAMERA_COUNT = 64;

    // "camerac": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, OnMessage, OnReload,
    // GetProperty, SetProperty.
    void CompCameraSetCallbacks(qvGameObject::ComponentType* type);
    // "collectionproxyc": NewWorld, DeleteWorld, Create, Destroy, Final, AddToUpdate, Update, Render,
    // PostUpdate, OnMessage, OnInput, child iterator.
    void CompCollectionProxySetCallbacks(qvGameObject::ComponentType* type);
    // "soundc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, OnMessage, GetProperty,
    // SetProperty.
    void CompSoundSetCallbacks(qvGameObject::ComponentType* type);
    // "emitterc": NewWorld, DeleteWorld, Create, Destroy, OnMessage, none of which does anything.
    void CompEmitterSetCallbacks(qvGameObject::ComponentType* type);
    // "particlefxc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, Render, OnMessage,
    // OnReload.
    void CompParticleFXSetCallbacks(qvGameObject::ComponentType* type);
    // "factoryc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, OnMessage.
    void CompFactorySetCallbacks(qvGameObject::ComponentType* type);
    // "collectionfactoryc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update.
    void CompCollectionFactorySetCallbacks(qvGameObject::ComponentType* type);
    // "modelc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, Render, OnMessage,
    // GetProperty, SetProperty, property iterator.
    void CompModelSetCallbacks(qvGameObject::ComponentType* type);
    // "meshc": the same callbacks.
    void CompMeshSetCallbacks(qvGameObject::ComponentType* type);
    // "lightc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, OnMessage.
    void CompLightSetCallbacks(qvGameObject::ComponentType* type);
    // "spritec": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, Render, OnMessage,
    // OnReload, GetProperty, SetProperty, property iterator.
    void CompSpriteSetCallbacks(qvGameObject::ComponentType* type);
    // "tilemapc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Update, Render, OnMessage,
    // OnReload, GetProperty, SetProperty, property iterator.
    void CompTileGridSetCallbacks(qvGameObject::ComponentType* type);
    // "labelc": NewWorld, DeleteWorld, Create, Destroy, AddToUpdate, Get, Update, Render, OnMessage,
    // OnReload, GetProperty, SetProperty, property iterator.
    void CompLabelSetCallbacks(qvGameObject::ComponentType* type);
}

#endif
