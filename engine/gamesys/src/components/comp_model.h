#ifndef GAMESYS_COMP_MODEL_H
#define GAMESYS_COMP_MODEL_H

// What the model component offers the model Lua module: the component at a pool index (the
// user data a model component keeps in its instance), its resource, and the game object that
// follows a bone.

#include <stdint.h>

#include <gameobject/gameobject.h>

namespace qvGameSystem
{
    struct ModelWorld;
    struct ModelComponent;
    struct ModelResource;

    // Null when no live component has that index.
    ModelComponent* GetModelComponent(ModelWorld* world, uint32_t index);
    ModelResource* GetModelResource(const ModelComponent* component);
    // The bone object of the bone index in skeleton order; 0 when there is none (no skeleton, or
    // bones that could not be made).
    qvGameObject::HInstance GetModelBone(const ModelComponent* component, uint32_t bone_index);
}

#endif
