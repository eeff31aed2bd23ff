// The hub through which the game systems reach the engine: the one list of resource types and the
// one list of component types, each in its fixed order, with the context every type receives.
//
// The order of the resource list is the order of registration (and so of the factory's type
// table); the component list is in update-priority order, the game-object subsystem's own types
// (scripts 200, animations 250) and the gui component (300, from its descriptor) fitting between
// its rows.

#include <gamesys/gamesys.h>

#include <qvsdk/qvlib/log.h>
#include <render/render.h>

#include "components/comp_collision_object.h"
#include "components/components.h"
#include "resources/res_collision_object.h"
#include "resources/res_buffer.h"
#include "resources/res_mesh.h"
#include "resources/res_model.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // All three members start as null, so one the caller never assigns reads as null and not as an
    // indeterminate pointer.
    ScriptLibContext::ScriptLibContext() : m_LuaState(0), m_Factory(0), m_Register(0) {}

    // Resource types ---------------------------------------------------------------------------

    // What a resource type is registered with.
    enum ResourceContextKind
    {
        // The enumerators are used as indices into the contexts array of RegisterResourceTypes, so
        // their order and that array's order have to change together. The array holds void
        // pointers, so the compiler does not notice when the two disagree. This one is 0 and picks
        // the null entry.
        RESOURCE_CONTEXT_NONE,
        RESOURCE_CONTEXT_GRAPHICS,
        // The render context itself; the graphics kind before it picks the graphics context
        // obtained from this same object.
        RESOURCE_CONTEXT_RENDER,
        RESOURCE_CONTEXT_INPUT,
        RESOURCE_CONTEXT_PHYSICS,
    };

    // The table fills this struct by position, so a field inserted in the middle shifts the values
    // of the existing rows. A field added at the end is zero in rows that leave it out.
    struct ResourceTypeRow
    {
        // Also the key by which RegisterComponentTypes finds the type again, so a component row
        // with the same extension must match this string exactly.
        const char*                     m_Extension;
        ResourceContextKind             m_Context;
        // Null where the type has no preload step, as for camerac and collisionobjectc; the null
        // is handed to RegisterType as it is.
        qvResource::FResourcePreload    m_Preload;
        qvResource::FResourceCreate     m_Create;
        // Only texturec sets this; the other rows hold a null in this place, which keeps the
        // destroy and recreate functions after it in their positions.
        qvResource::FResourcePostCreate m_PostCreate;
        qvResource::FResourceDestroy    m_Destroy;
        qvResource::FResourceRecreate   m_Recreate;
    };

    // In registration order. The whole order, the other modules' rows going into their places:
    // collectionproxyc, collisionobjectc, convexshapec, emitterc, particlefxc, texturec, vpc, fpc,
    // fontc, bufferc, meshc, modelc, materialc, wavc, oggc, soundc, camerac, input_bindingc,
    // gamepadsc, factoryc, collectionfactoryc, labelc, lightc, render_scriptc, renderc, spritec,
    // texturesetc, tilemapc, meshsetc, skeletonc, rigscenec, display_profilesc. Types given the
    // physics context: collisionobjectc, convexshapec, texturesetc and tilemapc.
    static const ResourceTypeRow RESOURCE_TYPES[] = {
        {"collectionproxyc", RESOURCE_CONTEXT_NONE, 0, ResCollectionProxyCreate, 0, ResCollectionProxyDestroy,
         ResCollectionProxyRecreate},
        {"collisionobjectc", RESOURCE_CONTEXT_PHYSICS, 0, ResCollisionObjectCreate, 0, ResCollisionObjectDestroy,
         ResCollisionObjectRecreate},
        {"convexshapec", RESOURCE_CONTEXT_PHYSICS, 0, ResConvexShapeCreate, 0, ResConvexShapeDestroy,
         ResConvexShapeRecreate},
        {"emitterc", RESOURCE_CONTEXT_NONE, 0, ResEmitterCreate, 0, ResEmitterDestroy, ResEmitterRecreate},
        {"particlefxc", RESOURCE_CONTEXT_NONE, ResParticleFXPreload, ResParticleFXCreate, 0, ResParticleFXDestroy,
         ResParticleFXRecreate},
        {"texturec", RESOURCE_CONTEXT_GRAPHICS, ResTexturePreload, ResTextureCreate, ResTexturePostCreate,
         ResTextureDestroy, ResTextureRecreate},
        {"vpc", RESOURCE_CONTEXT_GRAPHICS, ResVertexProgramPreload, ResVertexProgramCreate, 0, ResVertexProgramDestroy,
         ResVertexProgramRecreate},
        {"fpc", RESOURCE_CONTEXT_GRAPHICS, ResFragmentProgramPreload, ResFragmentProgramCreate, 0,
         ResFragmentProgramDestroy, ResFragmentProgramRecreate},
        {"fontc", RESOURCE_CONTEXT_RENDER, ResFontPreload, ResFontCreate, 0, ResFontDestroy, ResFontRecreate},
        {"bufferc", RESOURCE_CONTEXT_GRAPHICS, ResBufferPreload, ResBufferCreate, 0, ResBufferDestroy, ResBufferRecreate},
        {"meshc", RESOURCE_CONTEXT_GRAPHICS, ResMeshPreload, ResMeshCreate, 0, ResMeshDestroy, ResMeshRecreate},
        {"modelc", RESOURCE_CONTEXT_GRAPHICS, ResModelPreload, ResModelCreate, 0, ResModelDestroy, ResModelRecreate},
        {"materialc", RESOURCE_CONTEXT_RENDER, ResMaterialPreload, ResMaterialCreate, 0, ResMaterialDestroy,
         ResMaterialRecreate},
        {"wavc", RESOURCE_CONTEXT_NONE, 0, ResSoundDataCreate, 0, ResSoundDataDestroy, ResSoundDataRecreate},
        {"oggc", RESOURCE_CONTEXT_NONE, 0, ResSoundDataCreate, 0, ResSoundDataDestroy, ResSoundDataRecreate},
        {"soundc", RESOURCE_CONTEXT_NONE, ResSoundPreload, ResSoundCreate, 0, ResSoundDestroy, ResSoundRecreate},
        {"camerac", RESOURCE_CONTEXT_NONE, 0, ResCameraCreate, 0, ResCameraDestroy, ResCameraRecreate},
        {"input_bindingc", RESOURCE_CONTEXT_INPUT, 0, ResInputBindingCreate, 0, ResInputBindingDestroy,
         ResInputBindingRecreate},
        {"gamepadsc", RESOURCE_CONTEXT_NONE, 0, ResGamepadsCreate, 0, ResGamepadsDestroy, ResGamepadsRecreate},
        {"factoryc", RESOURCE_CONTEXT_NONE, ResFactoryPreload, ResFactoryCreate, 0, ResFactoryDestroy,
         ResFactoryRecreate},
        {"collectionfactoryc", RESOURCE_CONTEXT_NONE, ResCollectionFactoryPreload, ResCollectionFactoryCreate, 0,
         ResCollectionFactoryDestroy, ResCollectionFactoryRecreate},
        {"labelc", RESOURCE_CONTEXT_NONE, ResLabelPreload, ResLabelCreate, 0, ResLabelDestroy, ResLabelRecreate},
        {"lightc", RESOURCE_CONTEXT_NONE, 0, ResLightCreate, 0, ResLightDestroy, ResLightRecreate},
        {"render_scriptc", RESOURCE_CONTEXT_RENDER, 0, ResRenderScriptCreate, 0, ResRenderScriptDestroy,
         ResRenderScriptRecreate},
        {"renderc", RESOURCE_CONTEXT_RENDER, 0, ResRenderCreate, 0, ResRenderDestroy, ResRenderRecreate},
        {"spritec", RESOURCE_CONTEXT_NONE, ResSpritePreload, ResSpriteCreate, 0, ResSpriteDestroy, ResSpriteRecreate},
        {"texturesetc", RESOURCE_CONTEXT_PHYSICS, ResTextureSetPreload, ResTextureSetCreate, 0, ResTextureSetDestroy,
         ResTextureSetRecreate},
        {"tilemapc", RESOURCE_CONTEXT_PHYSICS, ResTileGridPreload, ResTileGridCreate, 0, ResTileGridDestroy,
         ResTileGridRecreate},
        {"meshsetc", RESOURCE_CONTEXT_NONE, ResMeshSetPreload, ResMeshSetCreate, 0, ResMeshSetDestroy,
         ResMeshSetRecreate},
        {"skeletonc", RESOURCE_CONTEXT_NONE, ResSkeletonPreload, ResSkeletonCreate, 0, ResSkeletonDestroy,
         ResSkeletonRecreate},
        {"rigscenec", RESOURCE_CONTEXT_NONE, ResRigScenePreload, ResRigSceneCreate, 0, ResRigSceneDestroy,
         ResRigSceneRecreate},
        {"display_profilesc", RESOURCE_CONTEXT_RENDER, 0, ResDisplayProfilesCreate, 0, ResDisplayProfilesDestroy,
         ResDisplayProfilesRecreate},
    };

    // Walks the table and registers a row at a time, stopping at the first failure. Rows
    // registered before the failure stay registered, as nothing here takes them back. It has to
    // succeed on a factory before RegisterComponentTypes is called with it, because that function
    // looks its resource types up by extension. The render context must already exist, since the
    // graphics context is asked of it before the first row.
    qvResource::Result RegisterResourceTypes(qvResource::HFactory factory, qvRender::HRenderContext render_context,
                                             qvInput::HContext input_context, PhysicsContext* physics_context)
    {
        // Indexed by ResourceContextKind: 0 is null, 1 graphics, 2 render, 3 input, 4 physics. The
        // array can be local because RegisterType is handed the single pointer picked from it, not
        // the array.
        void* contexts[] = {
            0,
            qvRender::GetGraphicsContext(render_context),
            render_context,
            input_context,
            physics_context,
        };
        for (const ResourceTypeRow& row : RESOURCE_TYPES)
        {
            // For texturec, m_Context is RESOURCE_CONTEXT_GRAPHICS, or 1, so contexts[1] passes
            // the graphics context; for tilemapc it is 4, which passes physics_context.
            qvResource::Result result =
                qvResource::RegisterType(factory, row.m_Extension, contexts[row.m_Context], row.m_Preload, row.m_Create,
                                         row.m_PostCreate, row.m_Destroy, row.m_Recreate);
            if (result != qvResource::RESULT_OK)
            {
                // The returned code does not tell which row failed, so the extension is logged
                // here, while the row is still at hand.
                qvLogFatal("Unable to register resource type: %s (%s)", row.m_Extension,
                           qvResource::ResultToString(result));
                return result;
            }
        }
        return qvResource::RESULT_OK;
    }

    // Component types --------------------------------------------------------------------------

    // Which of RegisterComponentTypes' contexts a component type is given.
    enum ComponentContextKind
    {
        // As with the resource kinds, the value is an index, here into the contexts array of
        // RegisterComponentTypes. A kind added in the middle needs its pointer at the same place
        // in that array, or the types after it receive another type's context.
        COMPONENT_CONTEXT_NONE,
        // Shared by camerac and lightc, which have no context struct of their own.
        COMPONENT_CONTEXT_RENDER,
        COMPONENT_CONTEXT_PHYSICS,
        COMPONENT_CONTEXT_PARTICLEFX,
        COMPONENT_CONTEXT_SPRITE,
        COMPONENT_CONTEXT_COLLECTION_PROXY,
        COMPONENT_CONTEXT_FACTORY,
        COMPONENT_CONTEXT_COLLECTION_FACTORY,
        COMPONENT_CONTEXT_MODEL,
        COMPONENT_CONTEXT_MESH,
        COMPONENT_CONTEXT_LABEL,
        COMPONENT_CONTEXT_TILEMAP,
        COMPONENT_CONTEXT_SOUND,
        // Must stay last, as it gives the array its size: the kinds above run from 0 to 12, so
        // this is 13. A new kind without a matching initializer still compiles and leaves a null
        // at the end of the array.
        COMPONENT_CONTEXT_COUNT,
    };

    struct ComponentTypeRow
    {
        // Serves twice: as the key for finding the resource type and as the component type's name.
        const char*          m_Extension;
        // This number is what reaches the registered type, not the row's position. The gaps leave
        // room for other types, as meshc at 725 sits between modelc at 700 and emitterc at 750.
        uint16_t             m_Priority;
        ComponentContextKind m_Context;
        // Every instance keeps a user-data slot for the type's components.
        bool                 m_InstanceHasUserData;
        // World transforms are brought up to date before the type's Update.
        bool                 m_ReadsTransforms;
        // Fills in the callbacks of the type it is given; a new component type needs such a
        // function besides its row.
        void (*m_SetCallbacks)(qvGameObject::ComponentType* type);
    };

    // In update-priority order: collectionproxyc 100, collisionobjectc 400, camerac 500, soundc 600,
    // modelc 700, meshc 725, emitterc 750, particlefxc 800, factoryc 900, collectionfactoryc 950,
    // lightc 1000, spritec 1100, tilemapc 1200, labelc 1400; the other modules' rows go into their
    // places.
    static const ComponentTypeRow COMPONENT_TYPES[] = {
        {"collectionproxyc", 100, COMPONENT_CONTEXT_COLLECTION_PROXY, true, false, CompCollectionProxySetCallbacks},
        {"collisionobjectc", 400, COMPONENT_CONTEXT_PHYSICS, true, true, CompCollisionObjectSetCallbacks},
        {"camerac", 500, COMPONENT_CONTEXT_RENDER, true, true, CompCameraSetCallbacks},
        {"soundc", 600, COMPONENT_CONTEXT_SOUND, true, false, CompSoundSetCallbacks},
        {"modelc", 700, COMPONENT_CONTEXT_MODEL, true, false, CompModelSetCallbacks},
        {"meshc", 725, COMPONENT_CONTEXT_MESH, true, false, CompMeshSetCallbacks},
        {"emitterc", 750, COMPONENT_CONTEXT_NONE, true, false, CompEmitterSetCallbacks},
        {"particlefxc", 800, COMPONENT_CONTEXT_PARTICLEFX, true, true, CompParticleFXSetCallbacks},
        {"factoryc", 900, COMPONENT_CONTEXT_FACTORY, true, false, CompFactorySetCallbacks},
        {"collectionfactoryc", 950, COMPONENT_CONTEXT_COLLECTION_FACTORY, true, false, CompCollectionFactorySetCallbacks},
        {"lightc", 1000, COMPONENT_CONTEXT_RENDER, true, true, CompLightSetCallbacks},
        {"spritec", 1100, COMPONENT_CONTEXT_SPRITE, true, true, CompSpriteSetCallbacks},
        {"tilemapc", 1200, COMPONENT_CONTEXT_TILEMAP, true, true, CompTileGridSetCallbacks},
        {"labelc", 1400, COMPONENT_CONTEXT_LABEL, true, true, CompLabelSetCallbacks},
    };

    // Builds one ComponentType per row from the row's values, the matching context and the
    // callbacks, then registers it with regist. The resource types must already be registered with
    // the factory. The first failure ends the call, and types registered by then remain in regist.
    qvGameObject::Result RegisterComponentTypes(qvResource::HFactory factory, qvGameObject::HRegister regist,
                                                qvRender::HRenderContext render_context,
                                                PhysicsContext* physics_context, ParticleFXContext* particlefx_context,
                                                SpriteContext* sprite_context,
                                                CollectionProxyContext* collection_proxy_context,
                                                FactoryContext* factory_context,
                                                CollectionFactoryContext* collection_factory_context,
                                                ModelContext* model_context, MeshContext* mesh_context,
                                                LabelContext* label_context, TilemapContext* tilemap_context,
                                                SoundContext* sound_context)
    {
        // The order follows ComponentContextKind, not the parameter list's types, which are lost
        // in the conversion to void pointers; swapping two entries would compile and hand both
        // types the wrong context.
        void* contexts[COMPONENT_CONTEXT_COUNT] = {
            0,
            render_context,
            physics_context,
            particlefx_context,
            sprite_context,
            collection_proxy_context,
            factory_context,
            collection_factory_context,
            model_context,
            mesh_context,
            label_context,
            tilemap_context,
            sound_context,
        };
        for (const ComponentTypeRow& row : COMPONENT_TYPES)
        {
            qvResource::HResourceType resource_type = 0;
            qvResource::Result resource_result = qvResource::GetTypeFromExtension(factory, row.m_Extension, &resource_type);
            if (resource_result != qvResource::RESULT_OK)
            {
                // The lookup fails with a resource result, which this function cannot return, so
                // the code goes to the log and the caller gets only RESULT_UNKNOWN_ERROR.
                qvLogWarning("Unable to get resource type for '%s' (%d)", row.m_Extension, (int)resource_result);
                return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
            // Declared inside the loop so that each row fills its own object and not one still
            // holding the previous row's callbacks.
            qvGameObject::ComponentType type;
            type.m_ResourceType = resource_type;
            type.m_Name = row.m_Extension;
            // For lightc the kind is COMPONENT_CONTEXT_RENDER, or 1, giving render_context; for
            // emitterc it is 0, giving null.
            type.m_Context = contexts[row.m_Context];
            // Runs after the resource type, name and context are set and before the two flags and
            // the priority, so for those last three the table's values are the ones that stand.
            row.m_SetCallbacks(&type);
            type.m_InstanceHasUserData = row.m_InstanceHasUserData;
            type.m_ReadsTransforms = row.m_ReadsTransforms;
            type.m_UpdateOrderPrio = row.m_Priority;
            qvGameObject::Result result = qvGameObject::RegisterComponentType(regist, type);
            // Passed on unchanged and without a log line, unlike the failed lookup above, so the
            // caller learns the reason but not which row it was.
            if (result != qvGameObject::RESULT_OK)
                return result;
        }
        return qvGameObject::RESULT_OK;
    }
}
