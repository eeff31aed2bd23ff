// The "guic" and "gui_scriptc" resource types.
//
// A scene resource acquires, in a fixed order, the material, the script, the custom-node
// resources, the particle effects, the fonts and the textures its message names. Every step of
// the release skips what is absent, so a record filled only part of the way (a Get that failed
// half-way through create or recreate) is released by the same function as a whole one, and
// nothing is left held. A reload acquires everything for the new message into a temporary record
// first and moves it into the existing record only once all of it succeeded: the components keep
// the record's address, and a reload that fails leaves them the old contents.

#include "resources/res_gui.h"

#include <stdlib.h>
#include <string.h>

#include <gameobject/gameobject.h>
#include <gameobject/script.h>
#include <qvsdk/qvlib/log.h>
#include <render/font_renderer.h>
#include <resource/resource_preloader.h>
#include <script/script.h>

#include "gameobject/proto/lua_module_qdf.h"
#include "resources/res_textureset.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // Everything starts out null because ReleaseGuiSceneResource may run on a record that was
    // filled only in part, and it tells what is held by testing these pointers.
    GuiSceneResource::GuiSceneResource()
    : m_SceneDesc(0)
    , m_Script(0)
    , m_Path(0)
    , m_GuiContext(0)
    , m_Material(0)
    {
    }

    // The kind is the hash of the extension with its dot: "/ui/a.fontc" gives the hash of
    // ".fontc". AcquireResources stores it beside each custom-node resource under the same name,
    // so code comparing kinds has to hash the dot too.
    qvHashId GetGuiResourceKind(const char* path)
    {
        const char* dot = strrchr(path, '.');
        return qvHashString64(dot ? dot : "");
    }

    // Checking a loaded scene -----------------------------------------------------------------

    // One enumeration of a node description: its value and the values it may take.
    struct EnumCheck
    {
        // m_Field is the name printed in the log. m_Max is the highest value allowed, itself
        // included; the lowest is 0 for each field checked this way.
        const char* m_Field;
        int32_t     m_Value;
        int32_t     m_Max;
    };

    // Checks one node, logs the first bad value and stops there. ValidateSceneDesc uses it for the
    // scene's own nodes and for those in the layouts, so both obey the same limits.
    static bool ValidateNodeDesc(const char* path, const qvGuiQDF::NodeDesc* node)
    {
        typedef qvGuiQDF::NodeDesc N;
        // Each row pairs a field with its last enumerator. The values are cast to int32_t so that
        // a negative number in the file is seen as negative and refused. An enumeration that gains
        // a value at its end needs its row here changed, or scenes using the new value are
        // rejected.
        const EnumCheck checks[] = {
            {"type", (int32_t)node->m_Type, N::TYPE_CUSTOM},
            {"blend_mode", (int32_t)node->m_BlendMode, N::BLEND_MODE_MULT},
            {"xanchor", (int32_t)node->m_Xanchor, N::XANCHOR_RIGHT},
            {"yanchor", (int32_t)node->m_Yanchor, N::YANCHOR_BOTTOM},
            {"pivot", (int32_t)node->m_Pivot, N::PIVOT_NW},
            {"adjust_mode", (int32_t)node->m_AdjustMode, N::ADJUST_MODE_STRETCH},
            {"outerBounds", (int32_t)node->m_OuterBounds, N::PIEBOUNDS_ELLIPSE},
            {"size_mode", (int32_t)node->m_SizeMode, N::SIZE_MODE_AUTO},
        };
        const char* id = node->m_Id[0] ? node->m_Id : "unnamed";
        for (const EnumCheck& check : checks)
        {
            if (check.m_Value < 0 || check.m_Value > check.m_Max)
            {
                qvLogError("The gui scene '%s' is invalid: the node '%s' has %s %d (0 to %d).", path, id,
                           check.m_Field, check.m_Value, check.m_Max);
                return false;
            }
        }
        // Kept out of the table because the allowed values are not a continuous range: 0 and 2
        // pass while 1 does not, which a test against a maximum would let through.
        if (node->m_ClippingMode != N::CLIPPING_MODE_NONE && node->m_ClippingMode != N::CLIPPING_MODE_STENCIL)
        {
            qvLogError("The gui scene '%s' is invalid: the node '%s' has clipping_mode %d (0 or 2).", path, id,
                       (int32_t)node->m_ClippingMode);
            return false;
        }
        // A count the renderer cannot reserve room for would make it allocate without bound.
        if (node->m_PerimeterVertices < 0 || node->m_PerimeterVertices > MAX_PIE_PERIMETER_VERTICES)
        {
            qvLogError("The gui scene '%s' is invalid: the node '%s' has perimeterVertices %d (0 to %d).", path, id,
                       node->m_PerimeterVertices, MAX_PIE_PERIMETER_VERTICES);
            return false;
        }
        return true;
    }

    // Run by LoadSceneDesc before a scene reaches any other code, both on first load and on
    // reload, so later steps can rely on these ranges.
    static bool ValidateSceneDesc(const char* path, const qvGuiQDF::SceneDesc* scene)
    {
        // The cast makes the lower bound meaningful even if the enumeration's underlying type is
        // unsigned.
        if ((int32_t)scene->m_AdjustReference < 0 ||
            scene->m_AdjustReference > qvGuiQDF::SceneDesc::ADJUST_REFERENCE_DISABLED)
        {
            qvLogError("The gui scene '%s' is invalid: adjust_reference %d (0 to 2).", path,
                       (int32_t)scene->m_AdjustReference);
            return false;
        }
        for (uint32_t i = 0; i < scene->m_Nodes.m_Count; ++i)
        {
            if (!ValidateNodeDesc(path, &scene->m_Nodes.m_Data[i]))
                return false;
        }
        // Layout nodes are stored in lists of their own, apart from the scene's nodes, so the loop
        // above does not cover them.
        for (uint32_t i = 0; i < scene->m_Layouts.m_Count; ++i)
        {
            const qvGuiQDF::LayoutDesc* layout = &scene->m_Layouts.m_Data[i];
            for (uint32_t j = 0; j < layout->m_Nodes.m_Count; ++j)
            {
                if (!ValidateNodeDesc(path, &layout->m_Nodes.m_Data[j]))
                    return false;
            }
        }
        return true;
    }

    // Decodes and validates in one step. *out_scene is null unless the result is RESULT_OK, and
    // then the caller owns the message. Preload, create and reload all get their scenes here.
    static qvResource::Result LoadSceneDesc(const char* path, const void* buffer, uint32_t buffer_size,
                                            qvGuiQDF::SceneDesc** out_scene)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, qvGuiQDF::SceneDesc::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, &message);
        *out_scene = 0;
        if (result != qvResource::RESULT_OK)
            return result;
        if (!ValidateSceneDesc(path, (const qvGuiQDF::SceneDesc*)message))
        {
            // The message decoded but is refused, and no caller has seen it yet, so it has to be
            // freed here.
            qvQDF::FreeMessage(message);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        *out_scene = (qvGuiQDF::SceneDesc*)message;
        return qvResource::RESULT_OK;
    }

    // Acquiring and releasing a scene's resources ------------------------------------------------

    static void ReleaseTableEntry(qvResource::Factory* factory, const qvHashId*, void** held)
    {
        // Callback for Iterate over m_Resources. Each entry owns one reference, taken by the Get
        // in AcquireResources; the factory arrives as the iteration's context argument.
        qvResource::Release(factory, *held);
    }

    // Copies the entries of a table into another, which is grown to hold them when it must (a
    // hash table cannot be handed over whole).
    template <typename T>
    static void CopyTableEntry(qvHashTable<qvHashId, T>* into, const qvHashId* key, T* value)
    {
        // The entry is copied as it is, without taking another reference. MoveTable clears the
        // source afterwards, so each reference still has a single owner.
        into->Put(*key, *value);
    }

    // Used at the end of a scene reload, after ReleaseGuiSceneResource has given back what the
    // target held. The target is cleared without releasing anything, so calling this on a table
    // that still owns references would lose them.
    template <typename T>
    static void MoveTable(qvHashTable<qvHashId, T>& from, qvHashTable<qvHashId, T>& into)
    {
        into.Clear();
        uint32_t count = from.Size();
        // The table grows only when the entries do not fit, so a reload with fewer or equally many
        // resources keeps the old allocation. Seven entries that do not fit get 7 / 3 = 2 buckets,
        // two entries get 1, since 2 / 3 is 0 and a table needs at least one bucket.
        if (count > into.Capacity())
            into.SetCapacity(count / 3 > 0 ? count / 3 : 1, count);
        from.Iterate(CopyTableEntry<T>, &into);
        from.Clear();
    }

    // Everything the record holds goes; the record itself stays, emptied.
    static void ReleaseGuiSceneResource(qvResource::HFactory factory, GuiSceneResource* resource)
    {
        // The arrays contain only entries whose acquisition succeeded, because AcquireResources
        // pushes after checking the result. That is why a partly filled record needs no extra
        // bookkeeping here.
        for (uint32_t i = 0; i < resource->m_ParticlePrototypes.Size(); ++i)
            qvResource::Release(factory, resource->m_ParticlePrototypes[i]);
        resource->m_ParticlePrototypes.SetSize(0);
        for (uint32_t i = 0; i < resource->m_FontMaps.Size(); ++i)
            qvResource::Release(factory, resource->m_FontMaps[i]);
        resource->m_FontMaps.SetSize(0);
        resource->m_FontMapPaths.SetSize(0);
        for (uint32_t i = 0; i < resource->m_GuiTextures.Size(); ++i)
        {
            const GuiSceneTexture& texture = resource->m_GuiTextures[i];
            // An entry owns exactly one reference. For a texture set it is on the set, and
            // m_Texture is merely borrowed from it; releasing m_Texture as well would drop a
            // reference this record never took.
            if (texture.m_TextureSet)
                qvResource::Release(factory, texture.m_TextureSet);
            else
                qvResource::Release(factory, texture.m_Texture);
        }
        resource->m_GuiTextures.SetSize(0);
        resource->m_Resources.Iterate(ReleaseTableEntry, factory);
        resource->m_Resources.Clear();
        resource->m_ResourceTypes.Clear();
        if (resource->m_Script)
            qvResource::Release(factory, resource->m_Script);
        resource->m_Script = 0;
        if (resource->m_SceneDesc)
            qvQDF::FreeMessage(resource->m_SceneDesc);
        resource->m_SceneDesc = 0;
        // The path is a strdup copy, hence free; for a record that never got that far it is null,
        // which free accepts.
        free(resource->m_Path);
        resource->m_Path = 0;
        if (resource->m_Material)
            qvResource::Release(factory, resource->m_Material);
        resource->m_Material = 0;
    }

    // Fills an empty record from the message, which it takes over. The first failure is returned
    // with what was acquired so far left in the record, for ReleaseGuiSceneResource.
    static qvResource::Result AcquireResources(qvResource::HFactory factory, qvGui::HContext gui_context,
                                               const char* path, qvGuiQDF::SceneDesc* scene,
                                               GuiSceneResource* resource)
    {
        // Stored before anything can fail, so that releasing the record also frees the message.
        // Callers must therefore not free the scene themselves after this call, whatever its
        // result.
        resource->m_SceneDesc = scene;

        qvResource::Result result = GetMaterial(factory, scene->m_Material, path, (void**)&resource->m_Material);
        if (result != qvResource::RESULT_OK)
            return result;
        // The material is already in the record here, so the early return leaves it to the
        // caller's ReleaseGuiSceneResource like every other failure.
        if (qvRender::GetMaterialVertexSpace(resource->m_Material) != qvRender::VERTEX_SPACE_WORLD)
        {
            qvLogError("Failed to create Gui component. This component only supports materials with the Vertex Space "
                       "property set to 'vertex-space-world'");
            return qvResource::RESULT_NOT_SUPPORTED;
        }

        // The script is optional: with an empty path m_Script stays null and nothing is fetched.
        if (scene->m_Script[0])
        {
            result = qvResource::GetOfType(factory, scene->m_Script, "gui_scriptc", path, "script",
                                           (void**)&resource->m_Script);
            if (result != qvResource::RESULT_OK)
                return result;
        }

        uint32_t resource_count = scene->m_Resources.m_Count;
        // Same sizing as in MoveTable: a third as many buckets as entries, but at least one, so a
        // scene without resources still gets a valid table. The capacity equals the number of
        // entries, which is enough because each iteration puts at most one new name.
        uint32_t buckets = resource_count / 3 > 0 ? resource_count / 3 : 1;
        resource->m_Resources.SetCapacity(buckets, resource_count);
        resource->m_ResourceTypes.SetCapacity(buckets, resource_count);
        for (uint32_t i = 0; i < resource_count; ++i)
        {
            const qvGuiQDF::ResourceDesc* desc = &scene->m_Resources.m_Data[i];
            void* held = 0;
            // Fetched without a type check, unlike the particle effects, fonts and textures below.
            // What kind of resource it is can be looked up later in m_ResourceTypes, which is
            // filled from the path's extension.
            result = qvResource::Get(factory, desc->m_Path, &held);
            if (result != qvResource::RESULT_OK)
                return result;
            qvHashId name = qvHashString64(desc->m_Name);
            // Of two resources with one name the later is used; the earlier must not stay held.
            void** previous = resource->m_Resources.Get(name);
            // The new resource was fetched before the old one is let go, so two entries with the
            // same name and the same path do not unload it in between. With entries "a", "a" and
            // "b", the tables end up with two names and three Gets are balanced by one release
            // here and two at the end.
            if (previous)
                qvResource::Release(factory, *previous);
            resource->m_Resources.Put(name, held);
            resource->m_ResourceTypes.Put(name, GetGuiResourceKind(desc->m_Path));
        }

        resource->m_ParticlePrototypes.SetCapacity(scene->m_Particlefxs.m_Count);
        for (uint32_t i = 0; i < scene->m_Particlefxs.m_Count; ++i)
        {
            qvParticle::Prototype* prototype = 0;
            result = qvResource::GetOfType(factory, scene->m_Particlefxs.m_Data[i].m_Particlefx, "particlefxc", path,
                                           "particlefxs", (void**)&prototype);
            if (result != qvResource::RESULT_OK)
                return result;
            // Pushed only after success, in message order, so index i here matches entry i of the
            // scene's m_Particlefxs.
            resource->m_ParticlePrototypes.Push(prototype);
        }

        resource->m_FontMaps.SetCapacity(scene->m_Fonts.m_Count);
        resource->m_FontMapPaths.SetCapacity(scene->m_Fonts.m_Count);
        for (uint32_t i = 0; i < scene->m_Fonts.m_Count; ++i)
        {
            qvRender::HFontMap font_map = 0;
            result = qvResource::GetOfType(factory, scene->m_Fonts.m_Data[i].m_Font, "fontc", path, "fonts",
                                           (void**)&font_map);
            if (result != qvResource::RESULT_OK)
                return result;
            // m_FontMaps and m_FontMapPaths run in parallel: both pushes have to stay together so
            // that index i means the same font in each. The hash starts at 0 and keeps that value
            // if no path is filled in.
            qvHashId path_hash = 0;
            qvResource::GetPath(factory, font_map, &path_hash);
            resource->m_FontMaps.Push(font_map);
            resource->m_FontMapPaths.Push(path_hash);
        }

        // A texture set is drawn through its texture.
        static const char* const TEXTURE_TYPES[] = {"texturec", "texturesetc"};
        // Looked up once for the whole list. If it stays null, the test in the loop fails for each
        // entry and all are handled as plain textures.
        qvResource::HResourceType texture_set_type = 0;
        qvResource::GetTypeFromExtension(factory, "texturesetc", &texture_set_type);
        resource->m_GuiTextures.SetCapacity(scene->m_Textures.m_Count);
        for (uint32_t i = 0; i < scene->m_Textures.m_Count; ++i)
        {
            void* texture = 0;
            // Either type is accepted here, and the pointer returned does not tell which one it
            // is; the cast below depends on the GetType call that follows.
            result = qvResource::GetOfType(factory, scene->m_Textures.m_Data[i].m_Texture, TEXTURE_TYPES, path,
                                           "textures", &texture);
            if (result != qvResource::RESULT_OK)
                return result;
            qvResource::HResourceType type = 0;
            result = qvResource::GetType(factory, texture, &type);
            if (result != qvResource::RESULT_OK)
            {
                // The texture is held but not yet in the record, so the caller's release would
                // miss it. This is the one failure in this function that has to release something
                // itself.
                qvResource::Release(factory, texture);
                return result;
            }
            GuiSceneTexture entry;
            if (texture_set_type != 0 && type == texture_set_type)
            {
                // The reference stays on the set, and m_Texture is read out of it for drawing. The
                // non-null m_TextureSet is what later tells the release which of the two pointers
                // it owns.
                entry.m_TextureSet = (TextureSetResource*)texture;
                entry.m_Texture = entry.m_TextureSet->m_Texture;
            }
            else
            {
                entry.m_TextureSet = 0;
                entry.m_Texture = (qvGraphics::HTexture)texture;
            }
            resource->m_GuiTextures.Push(entry);
        }

        // Despite the field's name, this is a copy of the script's path, not the scene's. The
        // record owns the copy, so it does not depend on the message's memory. A scene without a
        // script gets an empty string rather than null.
        resource->m_Path = strdup(scene->m_Script);
        // The context is borrowed: it comes from the type's registration, and releasing the record
        // leaves it alone.
        resource->m_GuiContext = gui_context;
        return qvResource::RESULT_OK;
    }

    // An estimate built from the file size, the record and the arrays' capacities, not their
    // sizes, so reserved but unused room counts too. The memory of the fonts, textures and other
    // resources the scene refers to is not part of it.
    static uint32_t GuiSceneResourceSize(uint32_t buffer_size, const GuiSceneResource* resource)
    {
        return buffer_size + (uint32_t)sizeof(GuiSceneResource) + 8 * resource->m_FontMaps.Capacity() +
               8 * resource->m_ParticlePrototypes.Capacity() + 16 * resource->m_GuiTextures.Capacity();
    }

    // "guic" ----------------------------------------------------------------------------------------

    static qvResource::Result ResGuiScenePreload(const qvResource::ResourcePreloadParams* params)
    {
        // Hints at the same resources AcquireResources will ask for. A resource added to one of
        // the two functions belongs in the other as well; without the hint, create has to load it
        // itself.
        qvGuiQDF::SceneDesc* scene = 0;
        qvResource::Result result = LoadSceneDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &scene);
        if (result != qvResource::RESULT_OK)
            return result;
        PreloadMaterialHint(params->m_HintInfo, scene->m_Material);
        if (scene->m_Script[0])
            qvResource::PreloadHint(params->m_HintInfo, scene->m_Script);
        for (uint32_t i = 0; i < scene->m_Fonts.m_Count; ++i)
            qvResource::PreloadHint(params->m_HintInfo, scene->m_Fonts.m_Data[i].m_Font);
        for (uint32_t i = 0; i < scene->m_Textures.m_Count; ++i)
            qvResource::PreloadHint(params->m_HintInfo, scene->m_Textures.m_Data[i].m_Texture);
        for (uint32_t i = 0; i < scene->m_Particlefxs.m_Count; ++i)
            qvResource::PreloadHint(params->m_HintInfo, scene->m_Particlefxs.m_Data[i].m_Particlefx);
        for (uint32_t i = 0; i < scene->m_Resources.m_Count; ++i)
            qvResource::PreloadHint(params->m_HintInfo, scene->m_Resources.m_Data[i].m_Path);
        *params->m_PreloadData = scene;
        // Ownership of the message goes with the preload data to ResGuiSceneCreate, which puts it
        // into the record.
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResGuiSceneCreate(const qvResource::ResourceCreateParams* params)
    {
        qvGuiQDF::SceneDesc* scene = (qvGuiQDF::SceneDesc*)params->m_PreloadData;
        // Without preload data the buffer is decoded and validated here, so create works in either
        // case and ends up with a message it owns.
        if (scene == 0)
        {
            qvResource::Result result =
                LoadSceneDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &scene);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        GuiSceneResource* resource = new GuiSceneResource();
        qvResource::Result result =
            AcquireResources(params->m_Factory, (qvGui::HContext)params->m_Context, params->m_Filename, scene, resource);
        if (result != qvResource::RESULT_OK)
        {
            // This also frees the scene message, which AcquireResources stored first of all;
            // freeing it again here would be a double free.
            ReleaseGuiSceneResource(params->m_Factory, resource);
            delete resource;
            return result;
        }
        params->m_Resource->SetResource(resource);
        params->m_Resource->SetResourceSize(GuiSceneResourceSize(params->m_BufferSize, resource));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResGuiSceneDestroy(const qvResource::ResourceDestroyParams* params)
    {
        GuiSceneResource* resource = (GuiSceneResource*)params->m_Resource->GetResource();
        ReleaseGuiSceneResource(params->m_Factory, resource);
        delete resource;
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResGuiSceneRecreate(const qvResource::ResourceRecreateParams* params)
    {
        const char* path = GetRecreatePath(params);
        qvGuiQDF::SceneDesc* scene = 0;
        qvResource::Result result = LoadSceneDesc(path, params->m_Buffer, params->m_BufferSize, &scene);
        if (result != qvResource::RESULT_OK)
            return result;
        // A temporary record on the stack. Until it is complete the live record is not touched, so
        // a failure only has to empty this one.
        GuiSceneResource fresh;
        result = AcquireResources(params->m_Factory, (qvGui::HContext)params->m_Context, path, scene, &fresh);
        if (result != qvResource::RESULT_OK)
        {
            ReleaseGuiSceneResource(params->m_Factory, &fresh);
            return result;
        }

        // Released only now, after the new set is held: what both use keeps its references and
        // is not destroyed and loaded again.
        GuiSceneResource* resource = (GuiSceneResource*)params->m_Resource->GetResource();
        // This leaves the arrays of the live record empty, so the swaps below hand empty arrays to
        // the temporary one, and its pointers can be overwritten without losing anything.
        ReleaseGuiSceneResource(params->m_Factory, resource);
        // From here on both records briefly name the same objects, but only the live one owns
        // them. ReleaseGuiSceneResource must not be run on the temporary record after this. A
        // field added to GuiSceneResource has to be carried over here too, or a reload would lose
        // it.
        resource->m_SceneDesc = fresh.m_SceneDesc;
        resource->m_Script = fresh.m_Script;
        resource->m_FontMaps.Swap(fresh.m_FontMaps);
        resource->m_FontMapPaths.Swap(fresh.m_FontMapPaths);
        resource->m_GuiTextures.Swap(fresh.m_GuiTextures);
        resource->m_ParticlePrototypes.Swap(fresh.m_ParticlePrototypes);
        resource->m_Path = fresh.m_Path;
        resource->m_GuiContext = fresh.m_GuiContext;
        resource->m_Material = fresh.m_Material;
        MoveTable(fresh.m_Resources, resource->m_Resources);
        MoveTable(fresh.m_ResourceTypes, resource->m_ResourceTypes);
        params->m_Resource->SetResourceSize(GuiSceneResourceSize(params->m_BufferSize, resource));
        return qvResource::RESULT_OK;
    }

    // The GUI context has to be in the context table under "guic" before this runs. Its value is
    // passed to RegisterType and comes back as m_Context in create and reload.
    qvResource::Result ResGuiSceneRegister(qvResource::ResourceTypeRegisterContext& context)
    {
        void** gui_context = context.m_Contexts->Get(qvHashString64("guic"));
        if (gui_context == 0)
        {
            qvLogError("Missing resource context 'guic' when registering resource type 'guic'");
            return qvResource::RESULT_INVAL;
        }
        return qvResource::RegisterType(context.m_Factory, context.m_Name, *gui_context, ResGuiScenePreload,
                                        ResGuiSceneCreate, 0, ResGuiSceneDestroy, ResGuiSceneRecreate);
    }

    // "gui_scriptc" ---------------------------------------------------------------------------------

    // The context record of the latest registration.
    static GuiScriptResourceContext* g_GuiScriptResourceContext = 0;

    // Gives the caller a module whose two lists are known to match, or null with an error.
    // Preload, create and reload all go through it.
    static qvResource::Result LoadGuiScriptModule(const char* path, const void* buffer, uint32_t buffer_size,
                                                  qvLuaQDF::LuaModule** out_module)
    {
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(path, buffer, buffer_size, qvLuaQDF::LuaModule::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, &message);
        *out_module = 0;
        if (result != qvResource::RESULT_OK)
            return result;
        qvLuaQDF::LuaModule* module = (qvLuaQDF::LuaModule*)message;
        // Module i is loaded from resources[i]: a shorter list would be read past its end.
        if (module->m_Resources.m_Count < module->m_Modules.m_Count)
        {
            // Three modules with two files are refused. Two modules with three files pass, since
            // the extra file is simply not reached by an index below the module count.
            qvLogError("The gui script %s requires %u modules but names the files of only %u.", path,
                       module->m_Modules.m_Count, module->m_Resources.m_Count);
            qvQDF::FreeMessage(module);
            return qvResource::RESULT_FORMAT_ERROR;
        }
        *out_module = module;
        return qvResource::RESULT_OK;
    }

    // Counts the file without its script text: a buffer of 1000 bytes with 800 bytes of source
    // gives 200. The comparison guards the unsigned subtraction, which would wrap to a huge number
    // if the text were the larger of the two.
    static uint32_t GuiScriptSize(uint32_t buffer_size, const qvLuaQDF::LuaModule* module)
    {
        uint32_t text = module->m_Source.m_Script.m_Count;
        return buffer_size > text ? buffer_size - text : 0;
    }

    // Loads the module's required modules into the script context and its code into the script.
    // A module that fails gives its result, code that does not load FORMAT_ERROR.
    static qvResource::Result LoadGuiScript(qvResource::HFactory factory, GuiScriptResourceContext* context,
                                            const qvLuaQDF::LuaModule* module, qvGui::HScript script)
    {
        // The required modules go in before the script's own code, and if one fails, the code is
        // not loaded at all. Neither step frees the module message; that stays with the caller.
        qvResource::Result result = qvGameObject::LoadSubModules(factory, context->m_ScriptContext, module);
        if (result != qvResource::RESULT_OK)
            return result;
        return qvGui::SetScript(script, &module->m_Source) == qvGui::RESULT_OK ? qvResource::RESULT_OK
                                                                               : qvResource::RESULT_FORMAT_ERROR;
    }

    static qvResource::Result ResGuiScriptPreload(const qvResource::ResourcePreloadParams* params)
    {
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result =
            LoadGuiScriptModule(params->m_Filename, params->m_Buffer, params->m_BufferSize, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        // The loop is bounded by the module count but reads m_Resources, which stays in range only
        // because LoadGuiScriptModule refused a shorter resource list.
        for (uint32_t i = 0; i < module->m_Modules.m_Count; ++i)
            qvResource::PreloadHint(params->m_HintInfo, module->m_Resources.m_Data[i]);
        *params->m_PreloadData = module;
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResGuiScriptCreate(const qvResource::ResourceCreateParams* params)
    {
        GuiScriptResourceContext* context = (GuiScriptResourceContext*)params->m_Context;
        qvLuaQDF::LuaModule* module = (qvLuaQDF::LuaModule*)params->m_PreloadData;
        // As with scenes, create decodes the buffer itself when no preload data is there. Either
        // way it owns the module from here and frees it before returning.
        if (module == 0)
        {
            qvResource::Result result =
                LoadGuiScriptModule(params->m_Filename, params->m_Buffer, params->m_BufferSize, &module);
            if (result != qvResource::RESULT_OK)
                return result;
        }
        // The script object has to exist before its code can be loaded into it, so a failed load
        // must delete it again.
        qvGui::HScript script = qvGui::NewScript(context->m_GuiContext);
        qvResource::Result result = LoadGuiScript(params->m_Factory, context, module, script);
        if (result != qvResource::RESULT_OK)
        {
            qvGui::DeleteScript(script);
            qvQDF::FreeMessage(module);
            return result;
        }
        params->m_Resource->SetResource(script);
        // The size is computed before the module is freed, because GuiScriptSize reads the length
        // of the source text from it.
        params->m_Resource->SetResourceSize(GuiScriptSize(params->m_BufferSize, module));
        qvQDF::FreeMessage(module);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResGuiScriptDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvGui::DeleteScript((qvGui::HScript)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ResGuiScriptRecreate(const qvResource::ResourceRecreateParams* params)
    {
        GuiScriptResourceContext* context = (GuiScriptResourceContext*)params->m_Context;
        qvLuaQDF::LuaModule* module = 0;
        qvResource::Result result =
            LoadGuiScriptModule(GetRecreatePath(params), params->m_Buffer, params->m_BufferSize, &module);
        if (result != qvResource::RESULT_OK)
            return result;
        // The code is loaded into the existing script object, so scenes that hold this script keep
        // a valid pointer. On failure only the module is freed; the script still belongs to the
        // resource and must not be deleted here.
        qvGui::HScript script = (qvGui::HScript)params->m_Resource->GetResource();
        result = LoadGuiScript(params->m_Factory, context, module, script);
        if (result != qvResource::RESULT_OK)
        {
            qvQDF::FreeMessage(module);
            return result;
        }
        params->m_Resource->SetResourceSize(GuiScriptSize(params->m_BufferSize, module));
        qvQDF::FreeMessage(module);
        return qvResource::RESULT_OK;
    }

    // Needs two contexts in the table, the script context under "gui_scriptc" and the GUI context
    // under "guic". Both are looked up before anything is allocated, so a missing one needs no
    // cleanup.
    qvResource::Result ResGuiScriptRegister(qvResource::ResourceTypeRegisterContext& context)
    {
        void** script_context = context.m_Contexts->Get(qvHashString64("gui_scriptc"));
        if (script_context == 0)
        {
            qvLogError("Missing resource context 'gui_scriptc' when registering resource type 'gui_scriptc'");
            return qvResource::RESULT_INVAL;
        }
        void** gui_context = context.m_Contexts->Get(qvHashString64("guic"));
        if (gui_context == 0)
        {
            qvLogError("Missing resource context 'guic' when registering resource type 'gui_scriptc'");
            return qvResource::RESULT_INVAL;
        }
        // The type takes a single context pointer while create and reload need two, hence this
        // heap record. It has to live as long as the type is registered; ResGuiScriptDeregister
        // deletes it.
        GuiScriptResourceContext* record = new GuiScriptResourceContext();
        record->m_GuiContext = (qvGui::HContext)*gui_context;
        record->m_ScriptContext = (qvScript::HContext)*script_context;
        qvResource::Result result =
            qvResource::RegisterType(context.m_Factory, context.m_Name, record, ResGuiScriptPreload,
                                     ResGuiScriptCreate, 0, ResGuiScriptDestroy, ResGuiScriptRecreate);
        if (result != qvResource::RESULT_OK)
        {
            delete record;
            return result;
        }
        // Set only after the registration succeeded, so the global does not point at the record
        // deleted on the failure path.
        g_GuiScriptResourceContext = record;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResGuiScriptDeregister(qvResource::ResourceTypeRegisterContext& context)
    {
        // Each factory's type holds the record its registration made.
        qvResource::HResourceType type = 0;
        // A type that was never registered has no record to free, so this counts as success.
        if (qvResource::GetTypeFromExtension(context.m_Factory, context.m_Name, &type) != qvResource::RESULT_OK)
            return qvResource::RESULT_OK;
        GuiScriptResourceContext* record = (GuiScriptResourceContext*)type->m_Context;
        // With several factories the global may belong to a later registration, and then it is
        // left alone. If factory A registers first and B second, deregistering A deletes A's
        // record while the global still points to B's.
        if (record == g_GuiScriptResourceContext)
            g_GuiScriptResourceContext = 0;
        delete record;
        // Cleared so that the type does not keep a pointer to freed memory. A second call would
        // then find null, and deleting null does nothing.
        type->m_Context = 0;
        return qvResource::RESULT_OK;
    }
}
