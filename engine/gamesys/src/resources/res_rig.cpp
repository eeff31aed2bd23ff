// The rig resources: the three message holders ("skeletonc", "meshsetc", "animationsetc") and the
// rig scene ("rigscenec") that binds them for a model.
//
// Every message is validated by the rig module where it enters (each on its own in its holder,
// the three together in the rig scene), because rig instances read them in place afterwards. A
// holder keeps its address when it is reloaded and counts its messages; the rig scene derives
// its bind pose and bone maps from the messages and re-derives them whenever a holder's count has
// moved on, so a skeleton reloaded on its own is picked up as well as one reloaded through the
// rig scene.
//
// A rig-scene recreate gets its new dependencies while it still holds the old ones, so that a
// dependency reloaded on the way is re-created in place rather than destroyed and made anew, and
// a failure (a path that does not load, messages that do not fit together) keeps the old scene.

#include "resources/res_model.h"

#include <string.h>

#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>

#include "resources/res_dependencies.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Holders ---------------------------------------------------------------------------------------

    typedef qvRig::Result (*FValidate)(const void* message);

    // The holder code is shared by three message types and calls its validator through one
    // function type taking a const void pointer. This wrapper and the two after it put the real
    // type back; calling the typed functions through a cast function pointer would be undefined
    // behaviour.
    static qvRig::Result ValidateSkeleton(const void* message)
    {
        return qvRig::ValidateSkeleton((const qvRigQDF::Skeleton*)message);
    }

    static qvRig::Result ValidateMeshSet(const void* message)
    {
        return qvRig::ValidateMeshSet((const qvRigQDF::MeshSet*)message);
    }

    static qvRig::Result ValidateAnimationSet(const void* message)
    {
        return qvRig::ValidateAnimationSet((const qvRigQDF::AnimationSet*)message);
    }

    // QDF_ERROR for bytes that do not decode, FORMAT_ERROR for a message the rig cannot use.
    static qvResource::Result LoadRigMessage(const char* path, const void* buffer, uint32_t buffer_size,
                                             const qvQDF::Descriptor* descriptor, FValidate validate,
                                             void** out_message)
    {
        qvResource::Result result =
            LoadResourceMessage(path, buffer, buffer_size, descriptor, qvResource::RESULT_QDF_ERROR, out_message);
        if (result != qvResource::RESULT_OK)
            return result;
        // Validation happens before the message is handed on, so a holder never stores one that
        // its validator refused.
        if (validate(*out_message) != qvRig::RESULT_OK)
        {
            qvLogError("The %s message of %s cannot be used.", descriptor->m_Name, path);
            // The message is freed and the output cleared here, so a caller that gets an error has
            // nothing to clean up.
            qvQDF::FreeMessage(*out_message);
            *out_message = 0;
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    // The three holders share one layout: the message, then its generation.
    struct Holder
    {
        // Owned by the holder: freed when the holder is destroyed, or when a recreate replaces it.
        void*    m_Message;
        // Starts at 1 and goes up by one with each successful recreate. Zero is what
        // RefreshRigScene uses for a holder that is not there.
        uint32_t m_Generation;
    };
    // Only the sizes are compared here. The order, message pointer first and count second, has to
    // be kept alike in all the structs by hand, because the code below reaches the typed holders
    // through Holder.
    static_assert(sizeof(Holder) == sizeof(SkeletonResource) && sizeof(Holder) == sizeof(MeshSetResource) &&
                      sizeof(Holder) == sizeof(AnimationSetResource),
                  "the holders share one layout");

    // Decodes and validates, but makes no holder yet: the message waits in the preload data until
    // HolderCreate takes it. On failure the preload data is not written.
    static qvResource::Result HolderPreload(const qvResource::ResourcePreloadParams* params,
                                            const qvQDF::Descriptor* descriptor, FValidate validate)
    {
        void* message = 0;
        qvResource::Result result =
            LoadRigMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize, descriptor, validate, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    // Wraps the preloaded message in a new holder, which owns it from here on. It is a template so
    // that the object is allocated, and later deleted, as its own type and not as Holder.
    template <typename HOLDER>
    static qvResource::Result HolderCreate(const qvResource::ResourceCreateParams* params)
    {
        HOLDER* holder = new HOLDER();
        memset((void*)holder, 0, sizeof(*holder));
        ((Holder*)holder)->m_Message = params->m_PreloadData;
        ((Holder*)holder)->m_Generation = 1;
        params->m_Resource->SetResource(holder);
        // The size of the file stands in for the size of the decoded message. With a 16-byte
        // holder and a file of 1000 bytes, 1016 is reported.
        params->m_Resource->SetResourceSize(sizeof(*holder) + params->m_BufferSize);
        return qvResource::RESULT_OK;
    }

    // Must be instantiated with the same type as the create, since the delete has to match the
    // new. The message goes first, as the holder has the only pointer to it used here.
    template <typename HOLDER>
    static qvResource::Result HolderDestroy(const qvResource::ResourceDestroyParams* params)
    {
        HOLDER* holder = (HOLDER*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(((Holder*)holder)->m_Message);
        delete holder;
        return qvResource::RESULT_OK;
    }

    // Swaps the message inside the existing holder, so pointers to the holder stay good while
    // pointers to the old message do not. No template is needed, because nothing is allocated or
    // deleted as a holder.
    static qvResource::Result HolderRecreate(const qvResource::ResourceRecreateParams* params,
                                             const qvQDF::Descriptor* descriptor, FValidate validate)
    {
        void* message = 0;
        qvResource::Result result = LoadRigMessage(GetRecreatePath(params), params->m_Buffer, params->m_BufferSize,
                                                   descriptor, validate, &message);
        // Nothing has been touched yet, so data that does not decode or validate leaves the old
        // message and its count in place.
        if (result != qvResource::RESULT_OK)
            return result;
        Holder* holder = (Holder*)params->m_Resource->GetResource();
        qvQDF::FreeMessage(holder->m_Message);
        holder->m_Message = message;
        // This is the only sign of the change. A rig scene notices it when RefreshRigScene next
        // runs on it; until then its bind pose and maps still come from the message just freed.
        ++holder->m_Generation;
        params->m_Resource->SetResourceSize(sizeof(*holder) + params->m_BufferSize);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSkeletonPreload(const qvResource::ResourcePreloadParams* params)
    {
        return HolderPreload(params, qvRigQDF::Skeleton::m_QDFDescriptor, ValidateSkeleton);
    }

    qvResource::Result ResSkeletonCreate(const qvResource::ResourceCreateParams* params)
    {
        return HolderCreate<SkeletonResource>(params);
    }

    qvResource::Result ResSkeletonDestroy(const qvResource::ResourceDestroyParams* params)
    {
        return HolderDestroy<SkeletonResource>(params);
    }

    qvResource::Result ResSkeletonRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return HolderRecreate(params, qvRigQDF::Skeleton::m_QDFDescriptor, ValidateSkeleton);
    }

    qvResource::Result ResMeshSetPreload(const qvResource::ResourcePreloadParams* params)
    {
        return HolderPreload(params, qvRigQDF::MeshSet::m_QDFDescriptor, ValidateMeshSet);
    }

    qvResource::Result ResMeshSetCreate(const qvResource::ResourceCreateParams* params)
    {
        return HolderCreate<MeshSetResource>(params);
    }

    qvResource::Result ResMeshSetDestroy(const qvResource::ResourceDestroyParams* params)
    {
        return HolderDestroy<MeshSetResource>(params);
    }

    qvResource::Result ResMeshSetRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return HolderRecreate(params, qvRigQDF::MeshSet::m_QDFDescriptor, ValidateMeshSet);
    }

    static qvResource::Result ResAnimationSetPreload(const qvResource::ResourcePreloadParams* params)
    {
        return HolderPreload(params, qvRigQDF::AnimationSet::m_QDFDescriptor, ValidateAnimationSet);
    }

    static qvResource::Result ResAnimationSetCreate(const qvResource::ResourceCreateParams* params)
    {
        return HolderCreate<AnimationSetResource>(params);
    }

    static qvResource::Result ResAnimationSetDestroy(const qvResource::ResourceDestroyParams* params)
    {
        return HolderDestroy<AnimationSetResource>(params);
    }

    static qvResource::Result ResAnimationSetRecreate(const qvResource::ResourceRecreateParams* params)
    {
        return HolderRecreate(params, qvRigQDF::AnimationSet::m_QDFDescriptor, ValidateAnimationSet);
    }

    // The animation set callbacks are static because this registration is the only place that
    // names them, unlike those of the skeleton and the mesh set, which the header declares.
    static qvResource::Result RegisterAnimationSet(qvResource::ResourceTypeRegisterContext& context)
    {
        return qvResource::RegisterType(context.m_Factory, context.m_Name, 0, ResAnimationSetPreload,
                                        ResAnimationSetCreate, 0, ResAnimationSetDestroy, ResAnimationSetRecreate);
    }

    QV_DECLARE_RESOURCE_TYPE(InitAnimationSetTypeCreatorDesc, "animationsetc", RegisterAnimationSet, 0);

    // Rig scenes ----------------------------------------------------------------------------------

    bool RefreshRigScene(RigSceneResource* rig_scene)
    {
        // A missing holder counts as 0 while a new one starts at 1, so having a skeleton and
        // having none do not look alike.
        uint32_t skeleton_generation = rig_scene->m_SkeletonRes ? rig_scene->m_SkeletonRes->m_Generation : 0;
        uint32_t mesh_set_generation = rig_scene->m_MeshSetRes ? rig_scene->m_MeshSetRes->m_Generation : 0;
        uint32_t animation_set_generation =
            rig_scene->m_AnimationSetRes ? rig_scene->m_AnimationSetRes->m_Generation : 0;
        // The stored verdict is returned as it is, also when it is false: a scene that does not
        // fit is not validated again until one of the counts moves. If the skeleton was seen at 1
        // and has since been reloaded, 2 is compared with 1 and everything is derived again.
        if (skeleton_generation == rig_scene->m_SkeletonGeneration &&
            mesh_set_generation == rig_scene->m_MeshSetGeneration &&
            animation_set_generation == rig_scene->m_AnimationSetGeneration)
            return rig_scene->m_Valid;
        // Recorded before the validation, so that a failure is remembered as well and not worked
        // out anew on every call.
        rig_scene->m_SkeletonGeneration = skeleton_generation;
        rig_scene->m_MeshSetGeneration = mesh_set_generation;
        rig_scene->m_AnimationSetGeneration = animation_set_generation;

        const qvRigQDF::Skeleton* skeleton = rig_scene->m_SkeletonRes ? rig_scene->m_SkeletonRes->m_Skeleton : 0;
        const qvRigQDF::MeshSet* mesh_set = rig_scene->m_MeshSetRes ? rig_scene->m_MeshSetRes->m_MeshSet : 0;
        const qvRigQDF::AnimationSet* animation_set =
            rig_scene->m_AnimationSetRes ? rig_scene->m_AnimationSetRes->m_AnimationSet : 0;
        // Emptied before the verdict is known, so a scene that turns out invalid keeps no bones or
        // maps from the earlier messages.
        rig_scene->m_BindPose.SetSize(0);
        rig_scene->m_PoseToInfluence.SetSize(0);
        rig_scene->m_TrackToPose.SetSize(0);
        // The mesh set is the one required message and is tested first; the skeleton and the
        // animation set may be passed as null.
        rig_scene->m_Valid = mesh_set != 0 && qvRig::ValidateRigScene(skeleton, mesh_set, animation_set) == qvRig::RESULT_OK;
        if (!rig_scene->m_Valid)
            return false;
        // A skeleton alone gives a bind pose and leaves both maps empty, since they relate its
        // bones to those of an animation set. Without a skeleton all three arrays stay empty.
        if (skeleton)
        {
            qvRig::CreateBindPose(skeleton, &rig_scene->m_BindPose);
            if (animation_set)
                qvRig::FillBoneListArrays(mesh_set, animation_set, skeleton, &rig_scene->m_TrackToPose,
                                          &rig_scene->m_PoseToInfluence);
        }
        return true;
    }

    // Call it after SetDependencies, which fills the arrays counted here. The dependencies are not
    // included, as they are resources with sizes of their own.
    static void ReportRigSceneSize(RigSceneResource* rig_scene, qvResource::ResourceDescriptor* descriptor,
                                   uint32_t loaded_size)
    {
        // Counts capacity rather than size, because that is the memory held: a map with room for
        // 50 entries adds 200 bytes even if fewer are in use.
        uint32_t size = loaded_size + (uint32_t)sizeof(*rig_scene) +
                        rig_scene->m_BindPose.Capacity() * (uint32_t)sizeof(qvRig::RigBone) +
                        rig_scene->m_PoseToInfluence.Capacity() * (uint32_t)sizeof(uint32_t) +
                        rig_scene->m_TrackToPose.Capacity() * (uint32_t)sizeof(uint32_t);
        descriptor->SetResourceSize(size);
    }

    // The four dependencies of a rig scene and their holders.
    struct RigSceneDependencies
    {
        // Each pointer that is not null stands for one reference, to be released by whoever holds
        // the struct until SetDependencies passes it to a rig scene.
        void*                 m_TextureSet;
        SkeletonResource*     m_SkeletonRes;
        MeshSetResource*      m_MeshSetRes;
        AnimationSetResource* m_AnimationSetRes;
    };

    // Works on a partly filled struct too, as null entries are skipped.
    static void ReleaseRigSceneDependencies(qvResource::HFactory factory, RigSceneDependencies* dependencies)
    {
        void* resources[] = {dependencies->m_TextureSet, dependencies->m_SkeletonRes, dependencies->m_MeshSetRes,
                             dependencies->m_AnimationSetRes};
        for (void* resource : resources)
        {
            if (resource)
                qvResource::Release(factory, resource);
        }
        // Zeroed so that a second release of the same struct does nothing.
        memset((void*)dependencies, 0, sizeof(*dependencies));
    }

    // An empty path gives none; with reload the factory first reloads the path from its source
    // (which logs its own outcome and changes nothing when the path was not loaded).
    static qvResource::Result GetDependency(qvResource::HFactory factory, const char* path, const char* extension,
                                            const char* owner, const char* field, bool reload, void** out_resource)
    {
        *out_resource = 0;
        // Success with a null resource is a valid answer here, so a caller that cannot do without
        // the resource has to check for an empty path itself.
        if (path == 0 || path[0] == 0)
            return qvResource::RESULT_OK;
        // The outcome of the reload is not looked at; whether the dependency can be used is
        // decided by the fetch that follows.
        if (reload)
            qvResource::ReloadResource(factory, path, 0);
        return qvResource::GetOfType(factory, path, extension, owner, field, out_resource);
    }

    static qvResource::Result AcquireRigSceneDependencies(qvResource::HFactory factory, const char* path,
                                                          const qvRigQDF::RigScene* desc, bool reload,
                                                          RigSceneDependencies* out)
    {
        // Callers pass an uninitialised struct, and the failure path releases every pointer in it
        // that is not null, so it has to be cleared before the first fetch.
        memset((void*)out, 0, sizeof(*out));
        // The texture set is fetched with reload off even during a recreate; only the three rig
        // messages follow the reload flag.
        qvResource::Result result =
            GetDependency(factory, desc->m_TextureSet, "texturesetc", path, "texture_set", false, &out->m_TextureSet);
        // Each step runs only if the one before it succeeded, so the first error falls through to
        // the release at the end and is the one returned.
        if (result == qvResource::RESULT_OK)
            result = GetDependency(factory, desc->m_Skeleton, "skeletonc", path, "skeleton", reload,
                                   (void**)&out->m_SkeletonRes);
        if (result == qvResource::RESULT_OK)
            result = GetDependency(factory, desc->m_AnimationSet, "animationsetc", path, "animation_set", reload,
                                   (void**)&out->m_AnimationSetRes);
        if (result == qvResource::RESULT_OK)
        {
            // The mesh set is never empty: an empty path is a path that does not load.
            if (desc->m_MeshSet == 0 || desc->m_MeshSet[0] == 0)
            {
                // Checked here because GetDependency would report success with a null pointer, and
                // DependenciesFit reads the mesh set holder without testing it.
                qvLogError("The rig scene names no mesh set.");
                result = qvResource::RESULT_FORMAT_ERROR;
            }
            else
            {
                result = GetDependency(factory, desc->m_MeshSet, "meshsetc", path, "mesh_set", reload,
                                       (void**)&out->m_MeshSetRes);
            }
        }
        if (result != qvResource::RESULT_OK)
            ReleaseRigSceneDependencies(factory, out);
        return result;
    }

    // Needs the mesh set holder to be present, which a successful AcquireRigSceneDependencies
    // ensures. The other two are optional and go in as null when absent.
    static bool DependenciesFit(const RigSceneDependencies& dependencies)
    {
        return qvRig::ValidateRigScene(dependencies.m_SkeletonRes ? dependencies.m_SkeletonRes->m_Skeleton : 0,
                                       dependencies.m_MeshSetRes->m_MeshSet,
                                       dependencies.m_AnimationSetRes ? dependencies.m_AnimationSetRes->m_AnimationSet
                                                                      : 0) == qvRig::RESULT_OK;
    }

    // Hands the references over to the rig scene without releasing those it had. A caller that
    // replaces dependencies must have dealt with the old ones first.
    static void SetDependencies(RigSceneResource* rig_scene, const RigSceneDependencies& dependencies)
    {
        rig_scene->m_TextureSet = dependencies.m_TextureSet;
        rig_scene->m_SkeletonRes = dependencies.m_SkeletonRes;
        rig_scene->m_MeshSetRes = dependencies.m_MeshSetRes;
        rig_scene->m_AnimationSetRes = dependencies.m_AnimationSetRes;
        // Derive everything again.
        rig_scene->m_SkeletonGeneration = ~0u;
        // The reset above is needed because counts belong to single holders. If the old skeleton
        // and a different new one are both at 1, the counts match and the old bind pose would
        // stay. The result can be ignored, as both callers have already checked that the messages
        // fit.
        RefreshRigScene(rig_scene);
    }

    // Copies the pointers without taking references, so releasing the copy gives up the references
    // of the rig scene itself and leaves its own fields pointing at resources it no longer holds.
    static RigSceneDependencies GetDependencies(const RigSceneResource* rig_scene)
    {
        RigSceneDependencies dependencies = {rig_scene->m_TextureSet, rig_scene->m_SkeletonRes, rig_scene->m_MeshSetRes,
                                             rig_scene->m_AnimationSetRes};
        return dependencies;
    }

    // Acquires and checks the message's dependencies; on failure nothing is held.
    static qvResource::Result AcquireFittingDependencies(qvResource::HFactory factory, const char* path,
                                                         const qvRigQDF::RigScene* desc, bool reload,
                                                         RigSceneDependencies* out)
    {
        qvResource::Result result = AcquireRigSceneDependencies(factory, path, desc, reload, out);
        if (result != qvResource::RESULT_OK)
            return result;
        // Checked on the candidates before any rig scene sees them, which is what lets a recreate
        // turn them down and keep its old set.
        if (!DependenciesFit(*out))
        {
            qvLogError("The skeleton, mesh set and animation set of the rig scene %s do not fit together.", path);
            ReleaseRigSceneDependencies(factory, out);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        return qvResource::RESULT_OK;
    }

    // Decodes the description and hints at what it names. The message is passed on as preload data
    // and belongs to ResRigSceneCreate from then on.
    qvResource::Result ResRigScenePreload(const qvResource::ResourcePreloadParams* params)
    {
        qvRigQDF::RigScene* desc = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        qvRigQDF::RigScene::m_QDFDescriptor,
                                                        qvResource::RESULT_QDF_ERROR, (void**)&desc);
        if (result != qvResource::RESULT_OK)
            return result;
        const char* paths[] = {desc->m_TextureSet, desc->m_Skeleton, desc->m_AnimationSet, desc->m_MeshSet};
        for (const char* path : paths)
        {
            // The hints skip null and empty paths. A missing mesh set is not reported here but
            // when the dependencies are acquired.
            if (path && path[0])
                qvResource::PreloadHint(params->m_HintInfo, path);
        }
        *params->m_PreloadData = desc;
        return qvResource::RESULT_OK;
    }

    // Takes over the preloaded message: it either ends up in the rig scene or is freed here on
    // failure, when the dependencies have already been released.
    qvResource::Result ResRigSceneCreate(const qvResource::ResourceCreateParams* params)
    {
        qvRigQDF::RigScene* desc = (qvRigQDF::RigScene*)params->m_PreloadData;
        RigSceneDependencies dependencies;
        qvResource::Result result =
            AcquireFittingDependencies(params->m_Factory, params->m_Filename, desc, false, &dependencies);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            return result;
        }
        RigSceneResource* rig_scene = new RigSceneResource();
        rig_scene->m_RigScene = desc;
        // Comes before the size report, which needs the derived arrays in place.
        SetDependencies(rig_scene, dependencies);
        params->m_Resource->SetResource(rig_scene);
        ReportRigSceneSize(rig_scene, params->m_Resource, params->m_BufferSize);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResRigSceneDestroy(const qvResource::ResourceDestroyParams* params)
    {
        RigSceneResource* rig_scene = (RigSceneResource*)params->m_Resource->GetResource();
        // The release clears only this local copy. The pointers in the rig scene are left stale,
        // which does not matter because it is deleted a few lines on.
        RigSceneDependencies dependencies = GetDependencies(rig_scene);
        ReleaseRigSceneDependencies(params->m_Factory, &dependencies);
        qvQDF::FreeMessage(rig_scene->m_RigScene);
        delete rig_scene;
        return qvResource::RESULT_OK;
    }

    // Replaces the contents of the rig scene and keeps the object itself, so pointers to it stay
    // good. Everything that can fail comes before the first change to its dependencies.
    qvResource::Result ResRigSceneRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvRigQDF::RigScene* desc = 0;
        qvResource::Result result = LoadResourceMessage(path, params->m_Buffer, params->m_BufferSize,
                                                        qvRigQDF::RigScene::m_QDFDescriptor,
                                                        qvResource::RESULT_QDF_ERROR, (void**)&desc);
        if (result != qvResource::RESULT_OK)
            return result;
        RigSceneResource* rig_scene = (RigSceneResource*)params->m_Resource->GetResource();
        RigSceneDependencies dependencies;
        // Reload is on here, so the skeleton, animation set and mesh set named by the new
        // description are read again as well, even if their paths did not change.
        result = AcquireFittingDependencies(params->m_Factory, path, desc, true, &dependencies);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(desc);
            // The dependencies reloaded on the way may have new messages: the old scene follows them.
            RefreshRigScene(rig_scene);
            return result;
        }
        RigSceneDependencies old_dependencies = GetDependencies(rig_scene);
        // The new references are already held at this point. A skeleton named by both descriptions
        // goes from two references to one and is not destroyed in between.
        ReleaseRigSceneDependencies(params->m_Factory, &old_dependencies);
        qvQDF::FreeMessage(rig_scene->m_RigScene);
        rig_scene->m_RigScene = desc;
        // Until this call the rig scene still points at the dependencies released above, so
        // nothing may refresh or read it between the two.
        SetDependencies(rig_scene, dependencies);
        // The size is reported again because the new skeleton or animation set can change how much
        // the derived arrays take.
        ReportRigSceneSize(rig_scene, params->m_Resource, params->m_BufferSize);
        return qvResource::RESULT_OK;
    }
}
