// The gui component: a gui scene on a game object, built from a "guic" resource.
//
// A component owns one scene; the scene's user data is the component, which is how the gui
// context's callbacks (URL, user data, path resolution) and the scene's own callbacks (custom
// nodes, resources, flipbooks, layouts) find their way back. Building a scene from its description
// is SetupGuiScene, used by Create and by OnReload; it stops at the first failure it cannot go on
// from, logs what failed, and Create then deletes the half-built scene, so a refused component
// leaves nothing behind.
//
// The scene's node capacity comes from data (max_nodes): it is refused outside 1 to 8192 before
// anything is made, as are components past the world's capacity.

#include "components/comp_gui.h"

#include <stdlib.h>
#include <string.h>

#include <gameobject/component.h>
#include <gameobject/gameobject.h>
#include <qvlib/lib.h>
#include <qvlib/message.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>
#include <render/display_profiles.h>
#include <render/font_renderer.h>

#include "components/components.h"
#include "gamesys_private.h"
#include "resources/res_textureset.h"

namespace qvGameSystem
{
    // Both ids are hashed once at static initialisation, so CompGuiOnMessage compares plain
    // numbers instead of hashing text for each message.
    static const qvHashId MESSAGE_ENABLE = qvHashString64("enable");
    static const qvHashId MESSAGE_DISABLE = qvHashString64("disable");
    // The id ApplyNodeDesc sets when a description names no texture or no layer, and the fallback
    // for a layer that could not be set. ChooseLayout turns it into 0 when the profile choice
    // answers with it, so its callers test one value.
    static const qvHashId EMPTY_HASH = qvHashString64("");

    // Custom node types ---------------------------------------------------------------------------

    static CompGuiNodeTypeDescriptor* g_CompGuiNodeTypeDescriptors = 0;

    // Puts the caller's descriptor at the head of a global singly linked list. Nothing is copied:
    // the list keeps the descriptor and its name pointer, so both must outlive the component type.
    // Register a descriptor once, because linking it again would point m_Next back into the list
    // and the walks over it would not end.
    void RegisterCompGuiNodeTypeDescriptor(CompGuiNodeTypeDescriptor* desc, const char* name,
                                           CompGuiNodeTypeCreateFn create_fn, CompGuiNodeTypeDestroyFn destroy_fn)
    {
        desc->m_Name = name;
        // The 32-bit hash is the type's identity: scene descriptions carry it as m_CustomType,
        // CreateCustomNodeTypes files the type under it, and CustomTypeName matches against it. A
        // renamed type therefore no longer matches scenes built with the old name.
        desc->m_NameHash = qvHashString32(name);
        desc->m_CreateFn = create_fn;
        desc->m_DestroyFn = destroy_fn;
        // Null means no CustomNodeType exists yet. CreateCustomNodeTypes fills this in and
        // DestroyCustomNodeTypes uses it to tell which descriptors have something to delete.
        desc->m_NodeType = 0;
        // Prepending makes the list run from the latest registration to the first, which is also
        // the order in which the types are created and destroyed.
        desc->m_Next = g_CompGuiNodeTypeDescriptors;
        g_CompGuiNodeTypeDescriptors = desc;
        qvLogDebug("Registered comp_gui node type descriptor %s", name);
    }

    const CompGuiNodeTypeDescriptor* GetFirstCompGuiNodeTypeDescriptor()
    {
        return g_CompGuiNodeTypeDescriptors;
    }

    // Builds the context handed to a type's create and destroy functions. Both passes fill it from
    // the same GuiContext, so a destroy function can reach whatever its create function used. It
    // lives on the caller's stack, so a type must copy out what it wants to keep.
    static void FillCustomNodeTypeCreateCtx(const GuiContext* context, CustomNodeTypeCreateCtx* ctx)
    {
        ctx->m_Config = context->m_Config;
        ctx->m_Factory = context->m_Factory;
        ctx->m_RenderContext = context->m_RenderContext;
        ctx->m_GuiContext = context->m_GuiContext;
        ctx->m_ScriptContext = context->m_ScriptContext;
        // The second figure is the number of entries the table can hold, and four Puts follow.
        // Offering the types a fifth context means raising it first.
        ctx->m_Contexts.SetCapacity(7, 4);
        ctx->m_Contexts.Put(qvHashString64("render"), context->m_RenderContext);
        ctx->m_Contexts.Put(qvHashString64("graphics"), qvRender::GetGraphicsContext(context->m_RenderContext));
        ctx->m_Contexts.Put(qvHashString64("guic"), context->m_GuiContext);
        ctx->m_Contexts.Put(qvHashString64("gui_scriptc"), context->m_ScriptContext);
    }

    // False when a type refused to be made; the types made before it stay.
    static bool CreateCustomNodeTypes(GuiContext* context)
    {
        // Set before the first type is made, so that DestroyCustomNodeTypes also cleans up after a
        // pass that stopped halfway.
        context->m_CustomNodeTypesCreated = 1;
        CustomNodeTypeCreateCtx ctx;
        FillCustomNodeTypeCreateCtx(context, &ctx);
        for (CompGuiNodeTypeDescriptor* desc = g_CompGuiNodeTypeDescriptors; desc != 0; desc = desc->m_Next)
        {
            CustomNodeType* type = new CustomNodeType();
            // Zeroes the callbacks, which the node functions below test before calling, so a type
            // fills in just those it supports. CustomNodeType must therefore stay a record for
            // which all-zero bytes are a valid state.
            memset((void*)type, 0, sizeof(*type));
            type->m_Descriptor = desc;
            // Linked before the create function runs and unlinked again when that fails, so
            // outside this loop a non-null m_NodeType marks a finished type that
            // DestroyCustomNodeTypes has to delete.
            desc->m_NodeType = type;
            if (desc->m_CreateFn(&ctx, type) != 0)
            {
                qvLogError("Failed to register custom gui node type: %s", desc->m_Name);
                desc->m_NodeType = 0;
                delete type;
                return false;
            }
            qvHashTable<uint32_t, CustomNodeType*>& table = context->m_CustomNodeTypes;
            if (table.Full())
            {
                // The table grows by four entries at a time, with about one bucket for three
                // entries. From a capacity of 0 it goes to 4 entries in 4 / 3 = 1 bucket, then to
                // 8 entries in 8 / 3 = 2 buckets.
                uint32_t capacity = table.Capacity() + 4;
                table.SetCapacity(capacity / 3 > 0 ? capacity / 3 : 1, capacity);
            }
            table.Put(desc->m_NameHash, type);
        }
        return true;
    }

    // Undoes CreateCustomNodeTypes by walking the descriptors rather than the table, since the
    // destroy functions hang on the descriptors. The descriptors themselves stay registered, so a
    // context created later can build its types from the same list.
    static void DestroyCustomNodeTypes(GuiContext* context)
    {
        if (!context->m_CustomNodeTypesCreated)
            return;
        CustomNodeTypeCreateCtx ctx;
        FillCustomNodeTypeCreateCtx(context, &ctx);
        for (CompGuiNodeTypeDescriptor* desc = g_CompGuiNodeTypeDescriptors; desc != 0; desc = desc->m_Next)
        {
            CustomNodeType* type = desc->m_NodeType;
            // A descriptor has no type when its create function failed, when the pass stopped
            // before reaching it, or when it was registered after the types were made.
            if (type == 0)
                continue;
            // The destroy function is optional, and a failing one is only logged: the type is
            // deleted either way, because the context that holds it is about to go.
            if (desc->m_DestroyFn && desc->m_DestroyFn(&ctx, type) != 0)
                qvLogError("Failed to unregister custom gui node type: %s", desc->m_Name);
            // The descriptor outlives the type, so a pointer left here would dangle into the next
            // create or destroy pass.
            desc->m_NodeType = 0;
            delete type;
        }
        context->m_CustomNodeTypes.Clear();
        context->m_CustomNodeTypesCreated = 0;
    }

    // Looks a type up by its name hash; null when there is none. The error is logged for the first
    // unknown type of a context and then kept quiet, because the node callbacks come through here
    // on each call and an unknown type would otherwise flood the log.
    CustomNodeType* FindCustomNodeType(GuiContext* context, uint32_t custom_type)
    {
        CustomNodeType** type = context->m_CustomNodeTypes.Get(custom_type);
        if (type)
            return *type;
        if (!context->m_UnknownNodeTypeLogged)
        {
            qvLogError("Couldn't find gui node type: %u", custom_type);
            context->m_UnknownNodeTypeLogged = 1;
        }
        return 0;
    }

    // Packs one node into the record the type's functions take. What node_data holds depends on
    // the caller: null when the node is being created, the source's data when it is being cloned,
    // and the node's own data otherwise.
    static void FillNodeContext(CompGuiNodeContext* node, CustomNodeType* type, qvGui::HScene scene, qvGui::HNode handle,
                                uint32_t custom_type, void* node_data)
    {
        node->m_Scene = scene;
        node->m_Node = handle;
        node->m_TypeContext = type->m_Context;
        node->m_NodeData = node_data;
        node->m_Type = custom_type;
    }

    // The context is the component, as CompGuiCreate set it in the scene parameters. The answer is
    // the node's data, or null when the type is unknown or has no create function. SetupGuiScene
    // turns unknown types away before making a node, so for described nodes a null comes from the
    // type itself.
    static void* CreateCustomNode(void* context, qvGui::HScene scene, qvGui::HNode node, uint32_t custom_type)
    {
        GuiComponent* component = (GuiComponent*)context;
        CustomNodeType* type = FindCustomNodeType(component->m_World->m_Context, custom_type);
        if (type == 0 || type->m_CreateNode == 0)
            return 0;
        CompGuiNodeContext ctx;
        FillNodeContext(&ctx, type, scene, node, custom_type, 0);
        return type->m_CreateNode(&ctx);
    }

    // Reaches the type through component, world and context, so these three must still exist while
    // the scene deletes its nodes. That is why CompGuiCreate and CompGuiDestroy delete the scene
    // before the component.
    static void DestroyCustomNode(void* context, qvGui::HScene scene, qvGui::HNode node, uint32_t custom_type,
                                  void* custom_data)
    {
        GuiComponent* component = (GuiComponent*)context;
        CustomNodeType* type = FindCustomNodeType(component->m_World->m_Context, custom_type);
        if (type == 0 || type->m_DestroyNode == 0)
            return;
        CompGuiNodeContext ctx;
        FillNodeContext(&ctx, type, scene, node, custom_type, custom_data);
        type->m_DestroyNode(&ctx);
    }

    // The type's function sees the source's data in m_NodeData and answers the data for the clone.
    // A function that answered the same pointer would leave two nodes sharing one record, so a
    // type whose data is freed in m_DestroyNode has to make a copy.
    static void* CloneCustomNode(void* context, qvGui::HScene scene, qvGui::HNode node, uint32_t custom_type,
                                 void* source_custom_data)
    {
        GuiComponent* component = (GuiComponent*)context;
        CustomNodeType* type = FindCustomNodeType(component->m_World->m_Context, custom_type);
        if (type == 0 || type->m_CloneNode == 0)
            return 0;
        CompGuiNodeContext ctx;
        FillNodeContext(&ctx, type, scene, node, custom_type, source_custom_data);
        return type->m_CloneNode(&ctx);
    }

    // A type without an update function costs a table lookup and nothing more. The time step
    // travels beside the node context because it belongs to the call and not to the node.
    static void UpdateCustomNode(void* context, qvGui::HScene scene, qvGui::HNode node, uint32_t custom_type,
                                 void* custom_data, float dt)
    {
        GuiComponent* component = (GuiComponent*)context;
        CustomNodeType* type = FindCustomNodeType(component->m_World->m_Context, custom_type);
        if (type == 0 || type->m_UpdateNode == 0)
            return;
        CompGuiNodeContext ctx;
        FillNodeContext(&ctx, type, scene, node, custom_type, custom_data);
        type->m_UpdateNode(&ctx, dt);
    }

    // Scene callbacks -----------------------------------------------------------------------------

    static void* GetSceneResource(void* context, qvGui::HScene scene, qvHashId resource_id, qvHashId suffix_hash)
    {
        (void)scene;
        GuiSceneResource* resource = ((GuiComponent*)context)->m_Resource;
        // Two tables of the scene resource share the resource id as key: one holds the kind as a
        // suffix hash, the other the object. The kind is compared first, because the answer is an
        // untyped pointer and the caller will cast it to what it asked for.
        const qvHashId* kind = resource->m_ResourceTypes.Get(resource_id);
        if (kind == 0)
        {
            qvLogError("Failed to find resource %s with suffix %s", qvHashReverseSafe64(resource_id),
                       qvHashReverseSafe64(suffix_hash));
            return 0;
        }
        if (*kind != suffix_hash)
        {
            qvLogError("The resource %s was of type %s, but you requested type %s", qvHashReverseSafe64(resource_id),
                       qvHashReverseSafe64(*kind), qvHashReverseSafe64(suffix_hash));
            return 0;
        }
        void** held = resource->m_Resources.Get(resource_id);
        if (held == 0)
        {
            qvLogError("Failed to find resource matching name: %s", qvHashReverseSafe64(resource_id));
            return 0;
        }
        // A borrowed pointer: no reference is taken for the caller here, so it is good as long as
        // the scene resource holds the object.
        return *held;
    }

    // A gui flipbook holds its frame range in 13 bits.
    static const uint32_t MAX_FLIPBOOK_FRAME = (1u << 13) - 1;

    // Turns an animation of a texture set into the description a gui flipbook plays. The checks
    // come before the first write, so out_data is untouched unless the answer is
    // FETCH_ANIMATION_OK.
    static int FetchTextureSetAnim(void* texture_set, qvHashId animation_id, qvGui::NodeFlipbookAnimDesc* out_data)
    {
        const TextureSetResource* resource = (const TextureSetResource*)texture_set;
        uint32_t index = 0;
        if (!GetTextureSetAnimation(resource, animation_id, &index))
            return qvGui::FETCH_ANIMATION_NOT_FOUND;
        const qvTextureSetQDF::TextureSet* message = resource->m_TextureSet;
        if (message->m_TexCoords.m_Count == 0)
            return -1000;
        const qvTextureSetQDF::TextureSetAnimation* animation = &message->m_Animations.m_Data[index];
        // The cast to unsigned lets one comparison guard both ends of the table index used below:
        // a playback of -1 becomes 4294967295 and is refused along with values past
        // PLAYBACK_ONCE_PINGPONG.
        if ((uint32_t)animation->m_Playback > PLAYBACK_ONCE_PINGPONG)
            return -3;
        // Frames past the field's range would be cut to other frames.
        if (animation->m_End > MAX_FLIPBOOK_FRAME)
        {
            qvLogError("The animation '%s' ends at frame %u; gui nodes play frames up to %u.", animation->m_Id,
                       animation->m_End, MAX_FLIPBOOK_FRAME);
            return -1000;
        }
        // Clears the fields that are not assigned below, so the scene does not read leftovers from
        // the caller's stack.
        memset((void*)out_data, 0, sizeof(*out_data));
        out_data->m_State.m_Start = animation->m_Start;
        out_data->m_State.m_End = animation->m_End;
        out_data->m_State.m_Playback = GUI_PLAYBACK_TABLE[animation->m_Playback];
        // The original size is used here as in SetupGuiScene's AddTexture, so a node sees the same
        // texture dimensions with and without an animation.
        out_data->m_TextureWidth = qvGraphics::GetOriginalTextureWidth(resource->m_Texture);
        out_data->m_TextureHeight = qvGraphics::GetOriginalTextureHeight(resource->m_Texture);
        // The field is 8 bits; faster animations play at 255 frames a second.
        out_data->m_FPS = (uint8_t)(animation->m_Fps > 255 ? 255 : animation->m_Fps);
        // Points into the texture set's own message instead of copying it. The coordinates are
        // valid while that texture set stays loaded, which the reference held by the scene
        // resource or by a property ensures.
        out_data->m_FrameTexCoords = (const float*)message->m_TexCoords.m_Data;
        out_data->m_TextureSet = texture_set;
        out_data->m_FlipHorizontal = animation->m_FlipHorizontal != 0;
        out_data->m_FlipVertical = animation->m_FlipVertical != 0;
        return qvGui::FETCH_ANIMATION_OK;
    }

    // The flipbook of a particle emitter's tile source, for the particle library.
    static int FetchParticleAnimation(void* tile_source, qvHashId animation_id, qvParticle::AnimationData* out_data)
    {
        // The same lookup as FetchTextureSetAnim, but playback, frames and rate are passed on as
        // the texture set has them, without the gui's playback table and without its limits on
        // frame number and rate.
        const TextureSetResource* resource = (const TextureSetResource*)tile_source;
        uint32_t index = 0;
        if (!GetTextureSetAnimation(resource, animation_id, &index))
            return -1;
        const qvTextureSetQDF::TextureSet* message = resource->m_TextureSet;
        if (message->m_TexCoords.m_Count == 0)
            return -1000;
        const qvTextureSetQDF::TextureSetAnimation* animation = &message->m_Animations.m_Data[index];
        out_data->m_Texture = resource->m_Texture;
        // Both arrays stay the property of the texture set message; the casts drop const because
        // the particle library's record has plain float pointers.
        out_data->m_TexCoords = (float*)message->m_TexCoords.m_Data;
        out_data->m_TexDims = (float*)message->m_TexDims.m_Data;
        out_data->m_Playback = animation->m_Playback;
        out_data->m_TileWidth = animation->m_Width;
        out_data->m_TileHeight = animation->m_Height;
        out_data->m_StartTile = animation->m_Start;
        out_data->m_EndTile = animation->m_End;
        out_data->m_FPS = animation->m_Fps;
        out_data->m_HFlip = animation->m_FlipHorizontal;
        out_data->m_VFlip = animation->m_FlipVertical;
        out_data->m_StructSize = sizeof(qvParticle::AnimationData);
        return 0;
    }

    // Node descriptions ---------------------------------------------------------------------------

    static qvVMath::Vector4 ToVector4(const qvVmathQDF::Vector4& v)
    {
        return qvVMath::Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
    }

    // Descriptions keep alpha in a field of its own, and the vector's W is ignored. A colour of
    // (1, 0.5, 0, 1) with alpha 0.25 becomes (1, 0.5, 0, 0.25).
    static qvVMath::Vector4 WithAlpha(const qvVmathQDF::Vector4& v, float alpha)
    {
        return qvVMath::Vector4(v.m_X, v.m_Y, v.m_Z, alpha);
    }

    // A name for log lines only. The replacement text is not an id and must not be used to look a
    // node up.
    static const char* NodeName(const qvGuiQDF::NodeDesc* desc)
    {
        return desc->m_Id[0] ? desc->m_Id : "unnamed";
    }

    // Binds the description's "texture" text: a texture id, or "texture/animation".
    static bool ApplyNodeTexture(qvGui::HScene scene, qvGui::HNode node, const qvGuiQDF::NodeDesc* desc)
    {
        const char* text = desc->m_Texture;
        if (text[0] == 0)
        {
            qvGui::SetNodeTexture(scene, node, EMPTY_HASH);
            return true;
        }
        size_t length = strlen(text);
        // The 1 counts the terminating zero. A text of GUI_MAX_TEXTURE_TEXT - 1 characters still
        // fits the buffer below; one of GUI_MAX_TEXTURE_TEXT characters is refused and reported as
        // too long by 1.
        if (length + 1 > GUI_MAX_TEXTURE_TEXT)
        {
            qvLogError("The texture/animation '%s' could not be set for '%s', name too long by %zu characters (max %zu).",
                       text, NodeName(desc), length + 1 - GUI_MAX_TEXTURE_TEXT, GUI_MAX_TEXTURE_TEXT);
            return false;
        }
        char texture[GUI_MAX_TEXTURE_TEXT];
        memcpy(texture, text, length + 1);
        // The text is split in a local copy, since the description is read again on layout
        // switches and must stay whole. The first slash decides: "atlas/walk" gives texture
        // "atlas" and animation "walk", while "a/b/c" gives "a" and "b/c".
        char* animation = strchr(texture, '/');
        if (animation)
            *animation++ = 0;
        // The texture is bound before the animation is started, because PlayNodeFlipbookAnim is
        // given just the node and an animation name and has to find the animation in the texture
        // the node already has.
        qvGui::Result result = qvGui::SetNodeTexture(scene, node, texture);
        if (result != qvGui::RESULT_OK)
        {
            qvLogError("The texture '%s' could not be set for '%s', result: %d.", texture, NodeName(desc), (int)result);
            return false;
        }
        if (animation)
        {
            result = qvGui::PlayNodeFlipbookAnim(scene, node, animation, 0.0f, 1.0f, 0, 0, 0);
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("The texture animation '%s' in texture '%s' could not be set for '%s', result: %d.",
                           animation, texture, NodeName(desc), (int)result);
                return false;
            }
        }
        return true;
    }

    // Applies a node description to a node; false (logged) for a description the node cannot take.
    static bool ApplyNodeDesc(qvGui::HScene scene, qvGui::HNode node, const qvGuiQDF::NodeDesc* desc)
    {
        typedef qvGuiQDF::NodeDesc N;
        // Writes the description straight to the node, field by field. A failure further down
        // leaves the earlier values in place: SetupGuiScene then gives up the whole scene, while a
        // layout switch goes on to its next node.
        qvGui::SetNodePosition(scene, node, qvVMath::Point3(desc->m_Position.m_X, desc->m_Position.m_Y,
                                                             desc->m_Position.m_Z));
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_ROTATION, ToVector4(desc->m_Rotation));
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_SCALE, ToVector4(desc->m_Scale));
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_SIZE, ToVector4(desc->m_Size));
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_SLICE9, ToVector4(desc->m_Slice9));
        // For colour, outline and shadow, the alpha comes from the separate alpha fields through
        // WithAlpha and not from the vectors.
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_COLOR, WithAlpha(desc->m_Color, desc->m_Alpha));
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_OUTLINE, WithAlpha(desc->m_Outline, desc->m_OutlineAlpha));
        qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_SHADOW, WithAlpha(desc->m_Shadow, desc->m_ShadowAlpha));
        qvGui::SetNodeSizeMode(scene, node, (qvGui::SizeMode)desc->m_SizeMode);

        if (!ApplyNodeTexture(scene, node, desc))
            return false;

        if (desc->m_Layer[0] == 0)
        {
            qvGui::SetNodeLayer(scene, node, EMPTY_HASH);
        }
        else
        {
            // Unlike a bad texture or font, a layer that cannot be set does not refuse the node:
            // the error is logged, the node is put on the empty layer and the scene is still
            // built.
            qvGui::Result result = qvGui::SetNodeLayer(scene, node, desc->m_Layer);
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("The layer '%s' could not be set for the '%s', result: %d.", desc->m_Layer, NodeName(desc),
                           (int)result);
                qvGui::SetNodeLayer(scene, node, EMPTY_HASH);
            }
        }

        // The add-alpha mode is folded into plain add before the cast. The other modes are cast by
        // number, as are pivot, anchors, adjust and clipping modes below, so the description's
        // enums and qvGui's must keep the same values.
        N::BlendModeType blend_mode = desc->m_BlendMode;
        if (blend_mode == N::BLEND_MODE_ADD_ALPHA)
            blend_mode = N::BLEND_MODE_ADD;
        qvGui::SetNodeBlendMode(scene, node, (qvGui::BlendMode)blend_mode);
        qvGui::SetNodePivot(scene, node, (qvGui::Pivot)desc->m_Pivot);
        qvGui::SetNodeXAnchor(scene, node, (qvGui::XAnchor)desc->m_Xanchor);
        qvGui::SetNodeYAnchor(scene, node, (qvGui::YAnchor)desc->m_Yanchor);
        qvGui::SetNodeAdjustMode(scene, node, (qvGui::AdjustMode)desc->m_AdjustMode);
        qvGui::SetNodeInheritAlpha(scene, node, desc->m_InheritAlpha);
        qvGui::SetNodeClippingMode(scene, node, (qvGui::ClippingMode)desc->m_ClippingMode);
        qvGui::SetNodeClippingVisible(scene, node, desc->m_ClippingVisible);
        qvGui::SetNodeClippingInverted(scene, node, desc->m_ClippingInverted);
        if (desc->m_SpineNodeChild)
            qvGui::SetNodeIsBone(scene, node, true);

        // What is set here belongs to one node type. Box and custom nodes fall through to default:
        // their description is complete with the common fields, and SetupGuiScene calls a custom
        // type's own hook afterwards.
        switch (desc->m_Type)
        {
        case N::TYPE_TEXT:
            qvGui::SetNodeText(scene, node, desc->m_Text);
            // A text node may name no font; it draws nothing until a script gives it one.
            if (desc->m_Font[0])
            {
                qvGui::Result result = qvGui::SetNodeFont(scene, node, desc->m_Font);
                if (result != qvGui::RESULT_OK)
                {
                    qvLogError("The font '%s' could not be set for '%s', result: %d.", desc->m_Font, NodeName(desc),
                               (int)result);
                    return false;
                }
            }
            qvGui::SetNodeLineBreak(scene, node, desc->m_LineBreak);
            qvGui::SetNodeTextLeading(scene, node, desc->m_TextLeading);
            qvGui::SetNodeTextTracking(scene, node, desc->m_TextTracking);
            break;
        case N::TYPE_PIE:
            qvGui::SetNodePerimeterVertices(scene, node, (uint32_t)desc->m_PerimeterVertices);
            qvGui::SetNodeInnerRadius(scene, node, desc->m_InnerRadius);
            qvGui::SetNodeOuterBounds(scene, node, (qvGui::PieBounds)desc->m_OuterBounds);
            qvGui::SetNodePieFillAngle(scene, node, desc->m_PieFillAngle);
            break;
        // The run time has no way to expand a template, so its description is refused, and with it
        // the scene that holds it.
        case N::TYPE_TEMPLATE:
            qvLogError("Template nodes are not supported in run-time '%s', result: %d.", NodeName(desc),
                       (int)qvGui::RESULT_INVAL_ERROR);
            return false;
        case N::TYPE_PARTICLEFX:
            if (desc->m_Particlefx[0])
            {
                // The name is hashed here although AddParticlefx was given the text. It can be
                // found only if SetupGuiScene has added the scene's effects before its nodes.
                qvGui::Result result = qvGui::SetNodeParticlefx(scene, node, qvHashString64(desc->m_Particlefx));
                if (result != qvGui::RESULT_OK)
                {
                    qvLogError("The particlefx '%s' could not be set for '%s', result: %d.", desc->m_Particlefx,
                               NodeName(desc), (int)result);
                    return false;
                }
            }
            break;
        default:
            break;
        }
        // Comes last so that the reset point is taken from the values just applied. After a layout
        // switch a node therefore resets to that layout's values.
        qvGui::SetNodeResetPoint(scene, node);
        return true;
    }

    // The per-node function of layout switches.
    static void ApplyLayoutNodeDesc(qvGui::HScene scene, qvGui::HNode node, const void* desc)
    {
        // Gets back the pointer SetupGuiScene registered with SetNodeLayoutDesc. The callback has
        // no result, so a failure shows only in what ApplyNodeDesc logs, and the remaining nodes
        // are still switched.
        ApplyNodeDesc(scene, node, (const qvGuiQDF::NodeDesc*)desc);
    }

    // The ids of the default layout and every other, for the display-profile choice.
    static void CollectLayoutIds(qvGui::HScene scene, qvArray<qvHashId>* ids)
    {
        uint16_t count = qvGui::GetLayoutCount(scene);
        // Room for the whole count is made up front, because Push below does not check for space.
        // If an id cannot be read, the list simply ends early and the choice is made among those
        // collected.
        ids->SetCapacity(count);
        for (uint16_t i = 0; i < count; ++i)
        {
            qvHashId id = 0;
            qvGui::Result result = qvGui::GetLayoutId(scene, i, &id);
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("GetLayoutId failed(%d). Index out of range", (int)result);
                break;
            }
            ids->Push(id);
        }
    }

    // The best display profile among the scene's layouts for the size; 0 when none fits.
    static qvHashId ChooseLayout(qvGui::HScene scene, uint32_t width, uint32_t height, uint32_t dpi)
    {
        // A scene without display profiles has nothing to choose from. The 0 tells both callers to
        // leave the current layout alone.
        qvRender::HDisplayProfiles profiles = (qvRender::HDisplayProfiles)qvGui::GetDisplayProfiles(scene);
        if (profiles == 0)
            return 0;
        qvArray<qvHashId> ids;
        CollectLayoutIds(scene, &ids);
        qvHashId layout = qvRender::GetOptimalDisplayProfile(profiles, width, height, dpi, &ids);
        return layout == EMPTY_HASH ? 0 : layout;
    }

    // Makes the layout current and the scene as large as its profile.
    static void SwitchLayout(qvGui::HScene scene, qvHashId layout)
    {
        // Callers come here with a non-zero answer from ChooseLayout, which implies that the scene
        // has profiles; the handle is not tested again.
        qvRender::HDisplayProfiles profiles = (qvRender::HDisplayProfiles)qvGui::GetDisplayProfiles(scene);
        qvRender::DisplayProfileDesc desc;
        // The scene's size is set before the layout, so the node descriptions are applied to a
        // scene that already has its new resolution. If the profile's description cannot be read,
        // the old resolution stays and the layout is switched all the same.
        if (qvRender::GetDisplayProfileDesc(profiles, layout, desc) == qvRender::RESULT_OK)
            qvGui::SetSceneResolution(scene, desc.m_Width, desc.m_Height);
        qvGui::SetLayout(scene, layout, ApplyLayoutNodeDesc);
    }

    // The scene's resize callback: a size whose best profile is another layout switches to it and
    // tells the script.
    static void OnWindowResize(qvGui::HScene scene, uint32_t width, uint32_t height)
    {
        // The count includes the default layout, so 1 means there is nothing to switch to.
        if (qvGui::GetLayoutCount(scene) <= 1)
            return;
        qvHashId layout = ChooseLayout(scene, width, height, qvGui::GetDisplayDpi(scene));
        qvHashId previous = qvGui::GetLayout(scene);
        // With no fitting profile the scene keeps its layout. A resize that leads to the same
        // layout also ends here, so the script hears of real changes and not of each step while a
        // window is dragged.
        if (layout == 0 || layout == previous)
            return;
        // Switched before the message goes out, so that the script, when told, already finds the
        // nodes with their new values.
        SwitchLayout(scene, layout);

        // One block holds the message header followed directly by its payload. The alignment suits
        // both, and clearing it gives the header fields not set below a defined value of zero.
        alignas(16) uint8_t storage[sizeof(qvMessage::Message) + sizeof(qvGuiQDF::LayoutChanged)];
        memset(storage, 0, sizeof(storage));
        qvMessage::Message* message = (qvMessage::Message*)storage;
        qvGuiQDF::LayoutChanged changed;
        changed.m_Id = layout;
        changed.m_PreviousId = previous;
        // The message is identified by its type: the descriptor's name hash is the id, and the
        // descriptor's address travels along so that the receiver can read the payload.
        const qvQDF::Descriptor* descriptor = qvGuiQDF::LayoutChanged::m_QDFDescriptor;
        message->m_Id = descriptor->m_NameHash;
        message->m_Descriptor = (uint64_t)(uintptr_t)descriptor;
        message->m_DataSize = sizeof(changed);
        memcpy(message->m_Data, &changed, sizeof(changed));
        // The component is both sender and receiver. If its id cannot be found, GuiGetURLCallback
        // leaves the url as it is, which here means zeroed.
        GuiGetURLCallback(scene, &message->m_Sender);
        message->m_Receiver = message->m_Sender;
        // Dispatched straight into the scene instead of posted to a socket, so the script has
        // handled it by the time this returns and the stack buffer is enough.
        qvGui::Result result = qvGui::DispatchMessage(scene, message);
        if (result != qvGui::RESULT_OK)
            LogMessageError(message, "Error when dispatching message to gui scene: %d.", (int)result);
    }

    // Builds the scene from the resource; false after logging the first failure. A half-built
    // scene is the caller's to delete or clear.
    static bool SetupGuiScene(GuiWorld* world, qvGui::HScene scene, GuiSceneResource* resource)
    {
        // Order matters throughout. Fonts, effects, textures, layers and layouts go in before the
        // nodes, since ApplyNodeDesc binds them by name; the nodes go in before the parent links
        // and layout overrides, which look them up by id.
        const qvGuiQDF::SceneDesc* desc = resource->m_SceneDesc;
        qvGui::SetSceneScript(scene, resource->m_Script);
        qvGui::SetSceneAdjustReference(scene, (qvGui::AdjustReference)desc->m_AdjustReference);

        // The resource's arrays run parallel to the description: entry i of m_FontMaps and
        // m_FontMapPaths belongs to font i. The particle prototypes and textures below follow the
        // same rule, so a resource must keep its entries in description order.
        for (uint32_t i = 0; i < desc->m_Fonts.m_Count; ++i)
        {
            const char* name = desc->m_Fonts.m_Data[i].m_Name;
            qvGui::Result result = qvGui::AddFont(scene, qvHashString64(name), resource->m_FontMaps[i],
                                                  resource->m_FontMapPaths[i]);
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("Unable to add font '%s' to scene (%d)", name, (int)result);
                return false;
            }
        }

        for (uint32_t i = 0; i < desc->m_Particlefxs.m_Count; ++i)
        {
            const char* name = desc->m_Particlefxs.m_Data[i].m_Name;
            qvGui::Result result = qvGui::AddParticlefx(scene, name, resource->m_ParticlePrototypes[i]);
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("Unable to add particlefx '%s' to GUI scene (%d)", name, (int)result);
                return false;
            }
        }

        for (uint32_t i = 0; i < desc->m_Textures.m_Count; ++i)
        {
            const char* name = desc->m_Textures.m_Data[i].m_Name;
            const GuiSceneTexture& texture = resource->m_GuiTextures[i];
            // A texture entry is either a texture set or a bare texture, and the type beside it
            // tells the scene which kind of pointer it got. The size is read from m_Texture in
            // both cases, so that must be set even when there is a texture set.
            void* object = texture.m_TextureSet ? (void*)texture.m_TextureSet : (void*)texture.m_Texture;
            qvGui::NodeTextureType type =
                texture.m_TextureSet ? qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET : qvGui::NODE_TEXTURE_TYPE_TEXTURE;
            qvGui::Result result =
                qvGui::AddTexture(scene, qvHashString64(name), object, type,
                                  qvGraphics::GetOriginalTextureWidth(texture.m_Texture),
                                  qvGraphics::GetOriginalTextureHeight(texture.m_Texture));
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("Unable to add texture '%s' to scene (%d)", name, (int)result);
                return false;
            }
        }

        for (uint32_t i = 0; i < desc->m_Layers.m_Count; ++i)
        {
            const char* name = desc->m_Layers.m_Data[i].m_Name;
            qvGui::Result result = qvGui::AddLayer(scene, name);
            if (result != qvGui::RESULT_OK)
            {
                qvLogError("Unable to add layer '%s' to scene (%d)", name, (int)result);
                return false;
            }
        }

        uint32_t layout_count = desc->m_Layouts.m_Count;
        if (layout_count > 0)
        {
            // Storage for one description per node and layout is made before the first layout is
            // named, hence the node count here, though the nodes themselves come later. Scenes
            // without extra layouts skip this and the calls to SetNodeLayoutDesc.
            qvGui::AllocateLayouts(scene, desc->m_Nodes.m_Count, layout_count);
            for (uint32_t i = 0; i < layout_count; ++i)
            {
                const char* name = desc->m_Layouts.m_Data[i].m_Name;
                qvGui::Result result = qvGui::AddLayout(scene, name);
                if (result != qvGui::RESULT_OK)
                {
                    qvLogError("Unable to add layout '%s' to scene (%d)", name, (int)result);
                    return false;
                }
            }
        }

        // A node that cannot be made is noted and the loop goes on, so one attempt at loading
        // reports the problems of later nodes too. The scene is refused after the loop.
        bool all_nodes = true;
        for (uint32_t i = 0; i < desc->m_Nodes.m_Count; ++i)
        {
            const qvGuiQDF::NodeDesc* node_desc = &desc->m_Nodes.m_Data[i];
            qvGui::NodeType type = (qvGui::NodeType)node_desc->m_Type;
            CustomNodeType* custom = 0;
            if (type == qvGui::NODE_TYPE_CUSTOM)
            {
                // A node of a type nobody registered would be made without its data.
                custom = FindCustomNodeType(world->m_Context, node_desc->m_CustomType);
                if (custom == 0)
                {
                    all_nodes = false;
                    continue;
                }
            }
            qvGui::HNode node = qvGui::NewNode(
                scene, qvVMath::Point3(node_desc->m_Position.m_X, node_desc->m_Position.m_Y, node_desc->m_Position.m_Z),
                qvVMath::Vector3(node_desc->m_Size.m_X, node_desc->m_Size.m_Y, node_desc->m_Size.m_Z), type,
                node_desc->m_CustomType);
            // No node was made, for instance because the scene is full: 12 nodes described with a
            // max_nodes of 10 end in the error below, which prints both numbers.
            if (node == 0)
            {
                all_nodes = false;
                continue;
            }
            // A node without an id exists in the scene but cannot be named as a parent or be given
            // layout overrides, as both find nodes by id.
            if (node_desc->m_Id[0])
                qvGui::SetNodeId(scene, node, node_desc->m_Id);
            if (!ApplyNodeDesc(scene, node, node_desc))
                return false;
            // Registers the default description for layout indices 0 to layout_count, both
            // included, since the default layout has an index as well. With two extra layouts that
            // covers 0, 1 and 2. The overrides further down then replace single indices, so a
            // layout needs to list just the nodes it changes.
            if (layout_count > 0)
                qvGui::SetNodeLayoutDesc(scene, node, node_desc, 0, (uint16_t)layout_count);
            // The type's hook runs after the common fields have been applied, so it sees the node
            // as described and may adjust it. Its node data is fetched from the scene because
            // CreateCustomNode's answer went there.
            if (custom && custom->m_NodeDescApplied)
            {
                CompGuiNodeContext ctx;
                FillNodeContext(&ctx, custom, scene, node, node_desc->m_CustomType,
                                qvGui::GetNodeCustomData(scene, node));
                custom->m_NodeDescApplied(&ctx, node_desc);
            }
        }
        if (!all_nodes)
        {
            qvLogError("Not every node of the scene could be made (%u described, at most %u nodes).",
                       desc->m_Nodes.m_Count, desc->m_MaxNodes);
            return false;
        }

        // Parents are linked in a second pass because a node may be listed before its parent; by
        // now each described node exists. Missing parents are logged one by one before the scene
        // is refused.
        bool parented = true;
        for (uint32_t i = 0; i < desc->m_Nodes.m_Count; ++i)
        {
            const qvGuiQDF::NodeDesc* node_desc = &desc->m_Nodes.m_Data[i];
            qvGui::HNode node = qvGui::GetNodeById(scene, node_desc->m_Id);
            // Zero makes the node a root of the scene, which is what a description without a
            // parent means.
            qvGui::HNode parent = 0;
            if (node_desc->m_Parent[0])
            {
                parent = qvGui::GetNodeById(scene, node_desc->m_Parent);
                if (parent == 0)
                {
                    qvLogError("The parent '%s' could not be found in the scene.", node_desc->m_Parent);
                    parented = false;
                }
            }
            if (node != 0)
                qvGui::SetNodeParent(scene, node, parent, false);
        }
        if (!parented)
            return false;

        if (layout_count == 0)
            return true;
        for (uint32_t i = 0; i < layout_count; ++i)
        {
            const qvGuiQDF::LayoutDesc* layout = &desc->m_Layouts.m_Data[i];
            // The index is asked for by name instead of being taken from i, because the scene's
            // numbering also counts the default layout.
            uint16_t index = qvGui::GetLayoutIndex(scene, qvHashString64(layout->m_Name));
            for (uint32_t j = 0; j < layout->m_Nodes.m_Count; ++j)
            {
                const qvGuiQDF::NodeDesc* node_desc = &layout->m_Nodes.m_Data[j];
                qvGui::HNode node = qvGui::GetNodeById(scene, node_desc->m_Id);
                // An override for a node the scene does not have is skipped after logging. The
                // rest of the layout still works, so this is no reason to refuse the scene.
                if (node == 0)
                {
                    qvLogError("The default node for '%s' could not be found in the scene.", node_desc->m_Id);
                    continue;
                }
                // The range is a single index. No size is passed, so the scene keeps the pointer
                // into the resource's description and hands it to ApplyLayoutNodeDesc at a switch.
                // The description must stay loaded as long as the layouts are in the scene, and
                // CompGuiOnReload clears them before it builds from the new resource.
                qvGui::SetNodeLayoutDesc(scene, node, node_desc, index, index);
            }
        }

        // The first layout is chosen from the physical resolution with a dpi of 0, whereas
        // OnWindowResize passes the scene's display dpi. No layout message is sent here: the scene
        // has not been initialised yet, and its script starts with the right layout in place.
        uint32_t width = 0;
        uint32_t height = 0;
        qvGui::GetPhysicalResolution(scene, &width, &height);
        qvHashId layout = ChooseLayout(scene, width, height, 0);
        if (layout != 0)
            SwitchLayout(scene, layout);
        return true;
    }

    // Component type ----------------------------------------------------------------------------

    static GuiComponent* GetComponent(const uintptr_t* user_data)
    {
        // The user data slot holds the pointer that CompGuiCreate stored. It is valid from a
        // successful create until CompGuiDestroy.
        return (GuiComponent*)*user_data;
    }

    // Called for reloads of whatever resource, so it picks out the scenes whose script is the
    // reloaded object, compared by address. A reload of the scene resource itself goes through
    // CompGuiOnReload instead.
    static void OnResourceReloaded(const qvResource::ResourceReloadedParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_UserData;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* component = world->m_Components[i];
            if (component->m_Resource->m_Script == params->m_Resource->m_Resource)
                qvGui::ReloadScene(component->m_Scene);
        }
    }

    static qvGameObject::Result CompGuiNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        GuiContext* context = (GuiContext*)params->m_Context;
        qvGraphics::HContext graphics_context = qvRender::GetGraphicsContext(context->m_RenderContext);
        GuiWorld* world = new GuiWorld();
        world->m_Context = context;
        InitGuiRenderObjects(world, 128);
        // The capacity is fixed for the life of the world: CompGuiCreate refuses a component when
        // the array is full and does not grow it.
        world->m_Components.SetCapacity(GetWorldCapacity(context->m_MaxGuiComponents, params));

        // A vertex is three floats of position, two of texture coordinates and four of colour: 9
        // floats, or 36 bytes when packed. The code that fills m_ClientVertexBuffer has to write
        // them in this order.
        qvGraphics::VertexElement elements[] = {
            {"position", 0, 3, qvGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, qvGraphics::TYPE_FLOAT, false},
            {"color", 2, 4, qvGraphics::TYPE_FLOAT, true},
        };
        world->m_VertexDeclaration = qvGraphics::NewVertexDeclaration(graphics_context, elements, 3);
        // Made with no data and a size of 0; the stream usage tells the graphics layer that the
        // contents will be replaced often.
        world->m_VertexBuffer = qvGraphics::NewVertexBuffer(graphics_context, 0, 0, qvGraphics::BUFFER_USAGE_STREAM_DRAW);
        world->m_ClientVertexBuffer.SetCapacity(512);

        qvGraphics::TextureCreationParams creation;
        creation.m_Width = 2;
        creation.m_Height = 2;
        world->m_WhiteTexture = qvGraphics::NewTexture(graphics_context, &creation);
        uint8_t white[2 * 2 * 4];
        // Sixteen bytes of 255 make four opaque white texels, and a colour multiplied by such a
        // texel is unchanged.
        memset(white, 0xff, sizeof(white));
        qvGraphics::TextureParams texture;
        texture.m_Format = qvGraphics::TEXTURE_FORMAT_RGBA;
        texture.m_MinFilter = qvGraphics::TEXTURE_FILTER_NEAREST;
        texture.m_MagFilter = qvGraphics::TEXTURE_FILTER_NEAREST;
        texture.m_UWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        texture.m_VWrap = qvGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        texture.m_Data = white;
        texture.m_DataSize = sizeof(white);
        texture.m_Width = 2;
        texture.m_Height = 2;
        qvGraphics::SetTexture(world->m_WhiteTexture, &texture);

        world->m_MaxParticleFXCount = context->m_MaxParticleFXCount;
        world->m_MaxParticleCount = context->m_MaxParticleCount;
        // One particle context serves the whole world. CompGuiCreate hands it to each scene, so
        // the two limits are shared by the scenes and not granted to each. The last argument is
        // the setting's name.
        world->m_ParticleContext =
            qvParticle::CreateContext(context->m_MaxParticleFXCount, context->m_MaxParticleCount, "gui.max_particlefx_count");
        qvParticle::SetContextUserDataRelease(world->m_ParticleContext, qvGui::ReleaseParticlefxCallbackRecord);
        world->m_ParticleVertexBytesUsed = 0;
        world->m_DT = 0.0f;
        world->m_ScriptWorld = qvScript::NewScriptWorld(context->m_ScriptContext);

        // The list has a fixed capacity. A world that does not fit is left out of it but otherwise
        // works, and CompGuiDeleteWorld copes with not finding it there.
        if (context->m_Worlds.Full())
            qvLogWarning("The gui world could not be stored since the buffer is full (%d). Increase number in "
                         "gui.max_instance_count",
                         (int)context->m_Worlds.Size());
        else
            context->m_Worlds.Push(world);

        // Whether the callback was registered is remembered in the world, so that its deletion
        // undoes just what was done here and does not depend on asking for debug mode again.
        world->m_ReloadCallbackRegistered = 0;
        if (qvLib::IsDebugMode())
        {
            qvResource::RegisterResourceReloadedCallback(context->m_Factory, OnResourceReloaded, world);
            world->m_ReloadCallbackRegistered = 1;
        }
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompGuiDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        GuiContext* context = (GuiContext*)params->m_Context;
        GuiWorld* world = (GuiWorld*)params->m_World;
        // The registration carries the world's address, so it has to go before the world does; a
        // reload afterwards would reach freed memory.
        if (world->m_ReloadCallbackRegistered)
            qvResource::UnregisterResourceReloadedCallback(context->m_Factory, OnResourceReloaded, world);
        for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
        {
            if (context->m_Worlds[i] == world)
            {
                // EraseSwap fills the gap with the last world, so the list keeps no order. The
                // search stops here, as a world is pushed once.
                context->m_Worlds.EraseSwap(i);
                break;
            }
        }
        if (world->m_Components.Size() > 0)
        {
            qvLogWarning("%d gui component(s) were not destroyed at gui context destruction.",
                         (int)world->m_Components.Size());
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
                delete world->m_Components[i];
        }
        // CompGuiCreate gave this context and the script world to the scenes, so both have to last
        // until the components are gone and are given up only at this point.
        qvParticle::DestroyContext(world->m_ParticleContext);
        DestroyGuiRenderConstants(world);
        qvGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        qvGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        qvGraphics::DeleteTexture(world->m_WhiteTexture);
        qvScript::DeleteScriptWorld(world->m_ScriptWorld);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // Gives back the references taken by CompGuiSetProperty, one per entry of the list, so an
    // entry whose key was set again later is released here too. The list is emptied and the
    // material nulled, which makes a second call harmless. Scenes still use these fonts and
    // textures, so delete the scene first.
    static void ReleasePropertyResources(qvResource::HFactory factory, GuiComponent* component)
    {
        for (uint32_t i = 0; i < component->m_PropertyResources.Size(); ++i)
            qvResource::Release(factory, component->m_PropertyResources[i].m_Resource);
        component->m_PropertyResources.SetSize(0);
        if (component->m_Material)
            qvResource::Release(factory, component->m_Material);
        component->m_Material = 0;
    }

    static qvGameObject::Result CompGuiCreate(const qvGameObject::ComponentCreateParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_World;
        GuiSceneResource* resource = (GuiSceneResource*)params->m_Resource;
        // Both refusals stand before the first allocation, so they have nothing to undo.
        if (world->m_Components.Full())
        {
            qvLogError("Gui component could not be created since the buffer is full (%d). Increase number in gui.max_count",
                       (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        uint32_t max_nodes = resource->m_SceneDesc->m_MaxNodes;
        if (max_nodes == 0 || max_nodes > GUI_MAX_NODES)
        {
            qvLogError("The gui scene asks for max_nodes %u; a scene holds 1 to %u nodes.", max_nodes, GUI_MAX_NODES);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }

        GuiComponent* component = new GuiComponent();
        component->m_World = world;
        component->m_Resource = resource;
        component->m_Instance = params->m_Instance;
        component->m_Material = 0;
        component->m_ComponentIndex = params->m_ComponentIndex;
        // Enabled from the start, but CompGuiUpdate also asks for m_AddedToUpdate, so the scene
        // does not run until the engine has added the component to the update.
        component->m_Enabled = 1;
        component->m_AddedToUpdate = 0;

        qvGui::NewSceneParams scene_params;
        scene_params.m_MaxNodes = max_nodes;
        scene_params.m_MaxAnimations = GUI_MAX_ANIMATIONS;
        scene_params.m_MaxTextures = GUI_MAX_TEXTURES;
        scene_params.m_MaxFonts = GUI_MAX_FONTS;
        scene_params.m_MaxParticlefxs = GUI_MAX_PARTICLEFXS;
        scene_params.m_MaxParticlefx = world->m_MaxParticleFXCount;
        scene_params.m_MaxLayers = GUI_MAX_LAYERS;
        scene_params.m_ParticlefxContext = world->m_ParticleContext;
        // The component is the scene's user data and also the context of the custom node and
        // resource callbacks. The fields those read, m_World, m_Resource and m_Instance, are
        // therefore filled in above, before a scene exists that could call back.
        scene_params.m_UserData = component;
        scene_params.m_CreateCustomNodeCallback = CreateCustomNode;
        scene_params.m_DestroyCustomNodeCallback = DestroyCustomNode;
        scene_params.m_CloneCustomNodeCallback = CloneCustomNode;
        scene_params.m_UpdateCustomNodeCallback = UpdateCustomNode;
        scene_params.m_CreateCustomNodeCallbackContext = component;
        scene_params.m_GetResourceCallback = GetSceneResource;
        scene_params.m_GetResourceCallbackContext = component;
        scene_params.m_FetchTextureSetAnimCallback = FetchTextureSetAnim;
        scene_params.m_OnWindowResizeCallback = OnWindowResize;
        scene_params.m_ScriptWorld = world->m_ScriptWorld;
        component->m_Scene = qvGui::NewScene(world->m_Context->m_GuiContext, scene_params);

        // The half-built scene goes before the component, because deleting its nodes may call
        // DestroyCustomNode, which reads the component. The component has not been pushed to the
        // world yet, so there is nothing to remove there.
        if (!SetupGuiScene(world, component->m_Scene, resource))
        {
            qvGui::DeleteScene(component->m_Scene);
            delete component;
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        *params->m_UserData = (uintptr_t)component;
        // There is room, since a full array was refused at the top. From here on CompGuiDestroy
        // owns the cleanup.
        world->m_Components.Push(component);
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompGuiDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_World;
        GuiComponent* component = GetComponent(params->m_UserData);
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == component)
            {
                // The last component takes the freed slot, so the order of m_Components changes
                // when one is destroyed, and an index into it is not a lasting handle.
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        // The order is fixed by who uses what: the scene's nodes call back into the component and
        // refer to its dynamic textures and property resources, so the scene goes first, then the
        // textures and references, and the component last.
        qvGui::DeleteScene(component->m_Scene);
        for (uint32_t i = 0; i < component->m_DynamicTextures.Size(); ++i)
            qvGraphics::DeleteTexture(component->m_DynamicTextures[i]);
        ReleasePropertyResources(world->m_Context->m_Factory, component);
        delete component;
        return qvGameObject::RESULT_OK;
    }

    // Separate from CompGuiCreate: by now the nodes are built and parented and the first layout is
    // chosen, so the scene starts complete. A failure is handed to the engine and the component
    // stays until it is destroyed.
    static qvGameObject::Result CompGuiInit(const qvGameObject::ComponentInitParams* params)
    {
        qvGui::Result result = qvGui::InitScene(GetComponent(params->m_UserData)->m_Scene);
        if (result != qvGui::RESULT_OK)
        {
            qvLogError("Error when initializing gui component: %d.", (int)result);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        return qvGameObject::RESULT_OK;
    }

    // The counterpart of CompGuiInit. The scene and its nodes still exist afterwards;
    // CompGuiDestroy deletes them.
    static qvGameObject::Result CompGuiFinal(const qvGameObject::ComponentFinalParams* params)
    {
        qvGui::Result result = qvGui::FinalScene(GetComponent(params->m_UserData)->m_Scene);
        if (result != qvGui::RESULT_OK)
        {
            qvLogError("Error when finalizing gui component: %d.", (int)result);
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompGuiAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        GetComponent(params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // Answers the GuiComponent itself and not its scene, so callers can reach the scene, the
    // resource and the instance from it.
    static void* CompGuiGet(const qvGameObject::ComponentGetParams* params)
    {
        return GetComponent(params->m_UserData);
    }

    static qvGameObject::Result CompGuiUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                              qvGameObject::ComponentsUpdateResult* result)
    {
        (void)result;
        GuiWorld* world = (GuiWorld*)params->m_World;
        float dt = params->m_UpdateContext->m_DT;
        // Script world and particles are shared by the world's scenes, so they are stepped once
        // per frame here, ahead of the scenes, and not once per component. Particles of a disabled
        // component therefore keep moving.
        qvScript::UpdateScriptWorld(world->m_ScriptWorld, dt);
        // Kept in the world for code that runs outside this call and has no update context at
        // hand.
        world->m_DT = dt;
        qvParticle::Update(world->m_ParticleContext, dt, FetchParticleAnimation);
        // A scene's script may destroy components of this world: walk by index, re-reading the size.
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* component = world->m_Components[i];
            if (component->m_Enabled && component->m_AddedToUpdate)
                qvGui::UpdateScene(component->m_Scene, dt);
        }
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompGuiOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        GuiComponent* component = GetComponent(params->m_UserData);
        qvMessage::Message* message = params->m_Message;
        // Enable and disable change the flag and are then passed on to the scene as well, so its
        // script can react. The flag is not tested before dispatching: a disabled component still
        // receives messages, and could not be enabled again otherwise.
        if (message->m_Id == MESSAGE_ENABLE)
            component->m_Enabled = 1;
        else if (message->m_Id == MESSAGE_DISABLE)
            component->m_Enabled = 0;
        qvGui::Result result = qvGui::DispatchMessage(component->m_Scene, message);
        if (result != qvGui::RESULT_OK)
            LogMessageError(message, "Error when dispatching message to gui scene: %d.", (int)result);
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::InputResult CompGuiOnInput(const qvGameObject::ComponentOnInputParams* params)
    {
        GuiComponent* component = GetComponent(params->m_UserData);
        // Ignored rather than consumed, so input a disabled gui would have taken is free for other
        // receivers.
        if (!component->m_Enabled)
            return qvGameObject::INPUT_RESULT_IGNORED;
        const qvGameObject::InputAction* in = params->m_InputAction;
        qvGui::InputAction action;
        action.m_ActionId = in->m_ActionId;
        action.m_Value = in->m_Value;
        action.m_X = in->m_X;
        action.m_Y = in->m_Y;
        action.m_DX = in->m_DX;
        action.m_DY = in->m_DY;
        action.m_ScreenX = in->m_ScreenX;
        action.m_ScreenY = in->m_ScreenY;
        action.m_ScreenDX = in->m_ScreenDX;
        action.m_ScreenDY = in->m_ScreenDY;
        action.m_AccX = in->m_AccX;
        action.m_AccY = in->m_AccY;
        action.m_AccZ = in->m_AccZ;
        // The count comes from outside and is signed. It is brought into 0 to MAX_TOUCH_COUNT
        // before it becomes a copy length, where a negative count would turn into a huge one.
        int32_t touch_count = in->m_TouchCount;
        if (touch_count < 0)
            touch_count = 0;
        if (touch_count > (int32_t)qvGui::InputAction::MAX_TOUCH_COUNT)
            touch_count = (int32_t)qvGui::InputAction::MAX_TOUCH_COUNT;
        action.m_TouchCount = touch_count;
        // The touches are copied as raw bytes from one library's record to the other's. The
        // assertion catches a change in size; a reordering of fields of equal size would still
        // compile, so change both records together.
        static_assert(sizeof(qvGui::InputAction::Touch) == sizeof(qvGameObject::InputTouch), "touch records");
        memcpy(action.m_Touch, in->m_Touch, sizeof(qvGui::InputAction::Touch) * (uint32_t)touch_count);
        // At most MAX_TEXT_SIZE - 1 bytes are taken, which leaves room for the zero written below.
        // m_TextCount does not count that zero.
        uint32_t text_count = in->m_TextCount;
        if (text_count > qvGui::InputAction::MAX_TEXT_SIZE - 1)
            text_count = qvGui::InputAction::MAX_TEXT_SIZE - 1;
        memcpy(action.m_Text, in->m_Text, text_count);
        action.m_Text[text_count] = 0;
        action.m_TextCount = text_count;
        action.m_GamepadIndex = in->m_GamepadIndex;
        // The engine's separate booleans become bits of one word, which starts at 0 so that a
        // condition that does not hold leaves its bit clear.
        uint16_t flags = 0;
        if (in->m_IsGamepad)
            flags |= qvGui::InputAction::FLAG_GAMEPAD_INDEX;
        if (in->m_GamepadDisconnected)
            flags |= 1 << 1;
        if (in->m_GamepadConnected)
            flags |= qvGui::InputAction::FLAG_GAMEPAD_NAME;
        if (in->m_HasText)
            flags |= qvGui::InputAction::FLAG_TEXT;
        if (in->m_Pressed)
            flags |= qvGui::InputAction::FLAG_PRESSED;
        if (in->m_Released)
            flags |= qvGui::InputAction::FLAG_RELEASED;
        if (in->m_Repeated)
            flags |= qvGui::InputAction::FLAG_REPEATED;
        if (in->m_PositionSet)
            flags |= qvGui::InputAction::FLAG_POSITION;
        if (in->m_AccelerationSet)
            flags |= qvGui::InputAction::FLAG_ACCELERATION;
        action.m_Flags = flags;

        bool consumed = false;
        // One action is dispatched at a time, so the single consumed flag is the answer for this
        // action. Consumed and ignored are told apart because a consumed action stops at this
        // component.
        if (qvGui::DispatchInput(component->m_Scene, &action, 1, &consumed) != qvGui::RESULT_OK)
            return qvGameObject::INPUT_RESULT_UNKNOWN_ERROR;
        return consumed ? qvGameObject::INPUT_RESULT_CONSUMED : qvGameObject::INPUT_RESULT_IGNORED;
    }

    static void CompGuiOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_World;
        GuiComponent* component = GetComponent(params->m_UserData);
        qvGui::HScene scene = component->m_Scene;
        // The script is finalised first, while the old nodes, fonts and textures are still there
        // for it to use. A failure is logged and the reload goes on, since the old content is to
        // be replaced in any case.
        qvGui::Result result = qvGui::FinalScene(scene);
        if (result != qvGui::RESULT_OK)
            qvLogError("Error when finalizing gui component: %d.", (int)result);
        qvGui::ClearTextures(scene);
        qvGui::ClearFonts(scene);
        qvGui::ClearNodes(scene);
        qvGui::ClearLayouts(scene);
        // Set before SetupGuiScene, because lookups made while the scene is built go through the
        // component's resource. Scene and component are kept, so the user data pointer and the
        // scene handle remain valid across a reload.
        component->m_Resource = (GuiSceneResource*)params->m_Resource;
        if (SetupGuiScene(world, scene, component->m_Resource))
        {
            // The scene was finalised above and has to be initialised again. After a failed setup
            // this is skipped, as there is no scene to start.
            result = qvGui::InitScene(scene);
            if (result != qvGui::RESULT_OK)
                qvLogError("Error when initializing gui component: %d.", (int)result);
        }
        else
        {
            // Nothing of the half-built scene stays: it runs empty until the next good reload.
            qvGui::ClearTextures(scene);
            qvGui::ClearFonts(scene);
            qvGui::ClearNodes(scene);
            qvGui::ClearLayouts(scene);
            qvHashId path = 0;
            qvResource::GetPath(world->m_Context->m_Factory, component->m_Resource, &path);
            qvLogError("Could not reload scene '%s' because of errors in the resource.", qvHashReverseSafe64(path));
        }
    }

    // Properties ----------------------------------------------------------------------------------

    // The font or texture (set) the scene has under the key: the latest a property set, else the
    // resource's. Null when there is none.
    static void* FindKeyedResource(const GuiComponent* component, qvHashId key, bool font)
    {
        // Counts from the size down to 1 and reads entry i - 1, because an unsigned index cannot
        // go below zero. With three entries it visits 2, 1 and 0; with none it does not start. New
        // entries are pushed at the end, so the first match is the latest.
        for (uint32_t i = component->m_PropertyResources.Size(); i > 0; --i)
        {
            const GuiPropertyResource& held = component->m_PropertyResources[i - 1];
            // The kind is compared along with the key, since fonts and textures share this list
            // and may use the same name.
            if (held.m_Key == key && held.m_IsFont == font)
                return held.m_Resource;
        }
        const GuiSceneResource* resource = component->m_Resource;
        const qvGuiQDF::SceneDesc* desc = resource->m_SceneDesc;
        if (font)
        {
            for (uint32_t i = 0; i < desc->m_Fonts.m_Count; ++i)
            {
                if (qvHashString64(desc->m_Fonts.m_Data[i].m_Name) == key)
                    return resource->m_FontMaps[i];
            }
            return 0;
        }
        for (uint32_t i = 0; i < desc->m_Textures.m_Count; ++i)
        {
            if (qvHashString64(desc->m_Textures.m_Data[i].m_Name) == key)
            {
                const GuiSceneTexture& texture = resource->m_GuiTextures[i];
                // The same choice as in SetupGuiScene, so a script reads back the very object the
                // scene was given.
                return texture.m_TextureSet ? (void*)texture.m_TextureSet : (void*)texture.m_Texture;
            }
        }
        return 0;
    }

    static qvGameObject::PropertyResult CompGuiGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                           qvGameObject::PropertyDesc* out_value)
    {
        GuiContext* context = (GuiContext*)params->m_Context;
        GuiComponent* component = GetComponent(params->m_UserData);
        qvHashId id = params->m_PropertyId;
        // The material is a single value without a key, unlike fonts and textures, which are
        // tables and answer PROPERTY_RESULT_INVALID_KEY when no key is given.
        if (id == PROP_MATERIAL)
            return GetResourceProperty(context->m_Factory, GetGuiMaterial(component), out_value);
        if (id == PROP_FONTS || id == PROP_TEXTURES)
        {
            if (!params->m_Options.m_HasKey)
                return qvGameObject::PROPERTY_RESULT_INVALID_KEY;
            // Marks the property as a table even when the entry turns out to be missing below.
            out_value->m_IsHashtable = 1;
            void* resource = FindKeyedResource(component, params->m_Options.m_Key, id == PROP_FONTS);
            if (resource == 0)
                return qvGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND;
            return GetResourceProperty(context->m_Factory, resource, out_value);
        }
        return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
    }

    static qvGameObject::PropertyResult CompGuiSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        GuiContext* context = (GuiContext*)params->m_Context;
        GuiComponent* component = GetComponent(params->m_UserData);
        qvResource::HFactory factory = context->m_Factory;
        qvHashId id = params->m_PropertyId;
        // The hash and the count of 1 form the list of accepted resource types. The component's
        // field is passed by address, so the new material is stored directly in the place that
        // ReleasePropertyResources later gives back.
        if (id == PROP_MATERIAL)
            return SetResourceProperty(factory, params->m_Value, &MATERIAL_EXT_HASH, 1, (void**)&component->m_Material);
        if (id != PROP_FONTS && id != PROP_TEXTURES)
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        if (!params->m_Options.m_HasKey)
            return qvGameObject::PROPERTY_RESULT_INVALID_KEY;

        qvHashId key = params->m_Options.m_Key;
        bool font = id == PROP_FONTS;
        // Starts empty, so each successful set ends up with a reference of its own here. It must
        // then either enter m_PropertyResources or be released; the failure paths below do the
        // latter.
        void* held = 0;
        qvGameObject::PropertyResult result =
            SetResourceProperty(factory, params->m_Value, font ? &FONT_EXT_HASH : &TEXTURE_SET_EXT_HASH, 1, &held);
        if (result != qvGameObject::PROPERTY_RESULT_OK)
            return result;
        if (font)
        {
            // The scene is asked before the list is touched, so a font it has no room for leaves
            // the component as it was, apart from releasing the reference just taken.
            if (qvGui::AddFont(component->m_Scene, key, held, params->m_Value.m_Hash) != qvGui::RESULT_OK)
            {
                qvHashId path = 0;
                qvResource::GetPath(factory, component->m_Resource, &path);
                qvLogError("Unable to set font `%s` property in component `%s`", qvHashReverseSafe64(key),
                           qvHashReverseSafe64(path));
                qvResource::Release(factory, held);
                return qvGameObject::PROPERTY_RESULT_BUFFER_OVERFLOW;
            }
        }
        else
        {
            // The cast holds because SetResourceProperty was given the texture set type as the
            // only one to accept.
            TextureSetResource* texture_set = (TextureSetResource*)held;
            qvGui::Result added = qvGui::AddTexture(component->m_Scene, key, texture_set,
                                                    qvGui::NODE_TEXTURE_TYPE_TEXTURE_SET,
                                                    qvGraphics::GetOriginalTextureWidth(texture_set->m_Texture),
                                                    qvGraphics::GetOriginalTextureHeight(texture_set->m_Texture));
            if (added != qvGui::RESULT_OK)
            {
                qvLogError("Unable to add texture '%s' to scene (%d)", qvHashReverseSafe64(key), (int)added);
                qvResource::Release(factory, held);
                return qvGameObject::PROPERTY_RESULT_BUFFER_OVERFLOW;
            }
        }
        GuiPropertyResource entry;
        entry.m_Key = key;
        entry.m_Resource = held;
        entry.m_IsFont = font;
        // Push needs free space, and the array grows by one entry at a time, as properties are set
        // rarely. An earlier entry with the same key is kept; FindKeyedResource searches from the
        // end, so the new one is the one read.
        if (component->m_PropertyResources.Full())
            component->m_PropertyResources.OffsetCapacity(1);
        component->m_PropertyResources.Push(entry);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // Scene inspection ------------------------------------------------------------------------------

    static bool IterateGuiChildren(qvGameObject::SceneNodeIterator* it)
    {
        // The iterator is always one node ahead: m_NextChild holds the node to give out next, and
        // a null node ends the walk. Each step hands that node over and then looks up its sibling.
        if (it->m_NextChild.m_Node == 0)
            return false;
        it->m_Node = it->m_NextChild;
        GuiComponent* component = (GuiComponent*)it->m_Node.m_Component;
        it->m_NextChild.m_Node = qvGui::GetNextNode(component->m_Scene, (qvGui::HNode)it->m_Node.m_Node);
        return true;
    }

    static void CompGuiIterChildren(qvGameObject::SceneNodeIterator* it, qvGameObject::SceneNode* node)
    {
        GuiComponent* component = (GuiComponent*)node->m_Component;
        // For the component itself the parent is 0, which asks the scene for its first root node;
        // for a gui node it is that node. The same function thus serves each level of the tree.
        qvGui::HNode parent = node->m_Type == qvGameObject::SCENE_NODE_TYPE_SUBCOMPONENT ? (qvGui::HNode)node->m_Node : 0;
        it->m_Parent = *node;
        // Copying the whole node carries the component pointer along, which IterateGuiChildren
        // needs. Type and node are then replaced by those of the first child, which may be null
        // when there is none.
        it->m_NextChild = *node;
        it->m_NextChild.m_Type = qvGameObject::SCENE_NODE_TYPE_SUBCOMPONENT;
        it->m_NextChild.m_Node = qvGui::GetFirstChildNode(component->m_Scene, parent);
        it->m_FnIterateNext = IterateGuiChildren;
    }

    // The values are the positions of IterateGuiNodeProperties. With ten vectors, the first four
    // are 0 to 3, the vectors 4 to 13, world position to enabled 14 to 18, text 19 and the count
    // 20. Text has to stay last: nodes of other types stop in front of it.
    enum GuiNodeProperty
    {
        GUI_NODE_PROPERTY_TYPE,
        GUI_NODE_PROPERTY_CUSTOM_TYPE,
        GUI_NODE_PROPERTY_ID,
        GUI_NODE_PROPERTY_PIVOT,
        // The ten node properties, in qvGui::Property order.
        GUI_NODE_PROPERTY_FIRST_VECTOR,
        GUI_NODE_PROPERTY_WORLD_POSITION = GUI_NODE_PROPERTY_FIRST_VECTOR + qvGui::PROPERTY_COUNT,
        GUI_NODE_PROPERTY_WORLD_ROTATION,
        GUI_NODE_PROPERTY_WORLD_SCALE,
        GUI_NODE_PROPERTY_WORLD_SIZE,
        GUI_NODE_PROPERTY_ENABLED,
        GUI_NODE_PROPERTY_TEXT,
        GUI_NODE_PROPERTY_COUNT,
    };

    // Indexed by qvGui::Property, so the names must keep that order. The array takes its length
    // from PROPERTY_COUNT: a surplus name does not compile, but a missing one would leave a null
    // pointer at the end.
    static const char* const GUI_NODE_VECTOR_NAMES[qvGui::PROPERTY_COUNT] = {
        "position", "rotation", "scale", "color", "size", "outline", "shadow", "slice9", "pie_params", "text_params",
    };

    // Indexed by the node type's number. The bound of 7 where it is read is written out there, so
    // a new name needs that number raised too.
    static const char* const GUI_NODE_TYPE_NAMES[] = {
        "gui_node_box",   "gui_node_text",        "gui_node_pie",    "gui_node_template",
        "gui_node_spine", "gui_node_particlefx", "gui_node_custom",
    };

    // Indexed by the pivot's number, with its length of 9 written out at the place of use as well.
    static const char* const GUI_PIVOT_NAMES[] = {
        "PIVOT_CENTER", "PIVOT_N", "PIVOT_NE", "PIVOT_E", "PIVOT_SE", "PIVOT_S", "PIVOT_SW", "PIVOT_W", "PIVOT_NW",
    };

    // Writes four components whatever the type. For a three-component property the fourth is
    // stored too, and the type tells the reader to leave it alone.
    static void SetPropertyVector(qvGameObject::SceneNodeProperty* property, qvGameObject::SceneNodePropertyType type,
                                  const qvVMath::Vector4& v)
    {
        property->m_Type = type;
        property->m_Value.m_V4[0] = v.x;
        property->m_Value.m_V4[1] = v.y;
        property->m_Value.m_V4[2] = v.z;
        property->m_Value.m_V4[3] = v.w;
    }

    static void SetPropertyHash(qvGameObject::SceneNodeProperty* property, qvHashId hash)
    {
        property->m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_HASH;
        property->m_Value.m_Hash = hash;
    }

    // Searches the registered descriptors instead of calling FindCustomNodeType. Nodes that are
    // not custom also come through here, and for them a miss is normal and must not log an error.
    static const char* CustomTypeName(uint32_t custom_type)
    {
        for (const CompGuiNodeTypeDescriptor* desc = g_CompGuiNodeTypeDescriptors; desc != 0; desc = desc->m_Next)
        {
            if (desc->m_NameHash == custom_type)
                return desc->m_Name;
        }
        return "";
    }

    static bool IterateGuiNodeProperties(qvGameObject::SceneNodePropertyIterator* it)
    {
        qvGameObject::SceneNode* node = it->m_Node;
        GuiComponent* component = (GuiComponent*)node->m_Component;
        qvGui::HScene scene = component->m_Scene;
        qvGui::HNode handle = (qvGui::HNode)node->m_Node;
        uint32_t type = (uint32_t)qvGui::GetNodeType(scene, handle);
        // Text nodes have 20 properties and others 19, because the text is the last one in the
        // enum.
        uint32_t count = type == qvGui::NODE_TYPE_TEXT ? GUI_NODE_PROPERTY_COUNT : GUI_NODE_PROPERTY_TEXT;
        if (it->m_Next >= count)
            return false;
        uint32_t index = (uint32_t)it->m_Next++;
        qvGameObject::SceneNodeProperty* property = &it->m_Property;
        if (index >= GUI_NODE_PROPERTY_FIRST_VECTOR && index < GUI_NODE_PROPERTY_WORLD_POSITION)
        {
            // Maps the position back to a node property: position 6 minus the first vector's 4
            // gives 2, which is "scale" in the name table.
            uint32_t p = index - GUI_NODE_PROPERTY_FIRST_VECTOR;
            property->m_NameHash = qvHashString64(GUI_NODE_VECTOR_NAMES[p]);
            SetPropertyVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4,
                              qvGui::GetNodeProperty(scene, handle, (qvGui::Property)p));
            return true;
        }
        // Reached just for properties outside the vector block. The scale is the length of each of
        // the first three columns, so a column (0, 2, 0) gives 2. A length has no sign, so a
        // mirrored node reports a positive scale.
        qvVMath::Matrix4 world = qvGui::GetNodeWorldTransform(scene, handle);
        qvVMath::Vector4 scale(qvVMath::Length(qvVMath::Vector3(world.col[0])),
                               qvVMath::Length(qvVMath::Vector3(world.col[1])),
                               qvVMath::Length(qvVMath::Vector3(world.col[2])), 0.0f);
        switch (index)
        {
        case GUI_NODE_PROPERTY_TYPE:
            property->m_NameHash = qvHashString64("type");
            // The type is compared with the table's length before it is used as an index; a number
            // past it gives an empty name.
            SetPropertyHash(property, qvHashString64(type < 7 ? GUI_NODE_TYPE_NAMES[type] : ""));
            break;
        case GUI_NODE_PROPERTY_CUSTOM_TYPE:
            property->m_NameHash = qvHashString64("custom_type");
            SetPropertyHash(property, qvHashString64(CustomTypeName(qvGui::GetNodeCustomType(scene, handle))));
            break;
        case GUI_NODE_PROPERTY_ID:
            property->m_NameHash = qvHashString64("id");
            SetPropertyHash(property, qvGui::GetNodeId(scene, handle));
            break;
        case GUI_NODE_PROPERTY_PIVOT:
        {
            uint32_t pivot = (uint32_t)qvGui::GetNodePivot(scene, handle);
            property->m_NameHash = qvHashString64("pivot");
            SetPropertyHash(property, qvHashString64(pivot < 9 ? GUI_PIVOT_NAMES[pivot] : ""));
            break;
        }
        case GUI_NODE_PROPERTY_WORLD_POSITION:
            property->m_NameHash = qvHashString64("world_position");
            SetPropertyVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, world.col[3]);
            break;
        case GUI_NODE_PROPERTY_WORLD_ROTATION:
        {
            // The scale is removed from a copy before the conversion, because a quaternion can
            // only be taken from a pure rotation.
            qvVMath::Matrix4 unscaled = world;
            qvVMath::ResetScale(&unscaled);
            qvVMath::Quat rotation = qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(unscaled));
            property->m_NameHash = qvHashString64("world_rotation");
            SetPropertyVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4,
                              qvVMath::Vector4(rotation.x, rotation.y, rotation.z, rotation.w));
            break;
        }
        case GUI_NODE_PROPERTY_WORLD_SCALE:
            property->m_NameHash = qvHashString64("world_scale");
            SetPropertyVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, scale);
            break;
        case GUI_NODE_PROPERTY_WORLD_SIZE:
        {
            // World size is the node's own size times its world scale: 100 by 50 at a scale of 2
            // gives 200 by 100.
            qvVMath::Vector3 size = qvGui::GetNodeSize(scene, handle);
            property->m_NameHash = qvHashString64("world_size");
            SetPropertyVector(property, qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3,
                              qvVMath::Vector4(scale.x * size.x, scale.y * size.y, scale.z * size.z, 0.0f));
            break;
        }
        case GUI_NODE_PROPERTY_ENABLED:
            property->m_NameHash = qvHashString64("enabled");
            property->m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
            property->m_Value.m_Bool = qvGui::IsNodeEnabled(scene, handle, false);
            break;
        case GUI_NODE_PROPERTY_TEXT:
        {
            const char* text = qvGui::GetNodeText(scene, handle);
            property->m_NameHash = qvHashString64("text");
            property->m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_TEXT;
            // A missing text is reported as an empty string, so readers of the property need no
            // null check. Otherwise the pointer is the scene's own text and not a copy.
            property->m_Value.m_Text = text ? text : "";
            break;
        }
        default:
            break;
        }
        return true;
    }

    // Used for the component node itself, which has no properties of its own to show. Ending at
    // once spares the caller a null check on the function pointer.
    static bool IterateNoProperties(qvGameObject::SceneNodePropertyIterator* it)
    {
        (void)it;
        return false;
    }

    static void CompGuiIterProperties(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node)
    {
        // The node is kept by address and read at each step, so the caller must keep it alive
        // until the iteration is over.
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext =
            node->m_Type == qvGameObject::SCENE_NODE_TYPE_SUBCOMPONENT ? IterateGuiNodeProperties : IterateNoProperties;
    }

    // Type creation ---------------------------------------------------------------------------------

    static void* FindTypeContext(const qvGameObject::ComponentTypeCreateCtx* ctx, const char* name)
    {
        void* const* context = ctx->m_Contexts.Get(qvHashString64(name));
        // An entry that is absent and one that is registered as null are treated alike, so a
        // caller has one null to test.
        if (context == 0 || *context == 0)
        {
            qvLogError("Missing context '%s' when creating component type 'guic'", name);
            return 0;
        }
        return *context;
    }

    qvGameObject::Result CompGuiTypeCreate(const qvGameObject::ComponentTypeCreateCtx* ctx,
                                           qvGameObject::ComponentType* type)
    {
        // The three lookups are made before the test, so a faulty set-up logs each missing context
        // in one go.
        qvRender::HRenderContext render_context = (qvRender::HRenderContext)FindTypeContext(ctx, "render");
        qvGui::HContext gui_context = (qvGui::HContext)FindTypeContext(ctx, "guic");
        qvScript::HContext script_context = (qvScript::HContext)FindTypeContext(ctx, "gui_scriptc");
        if (render_context == 0 || gui_context == 0 || script_context == 0)
            return qvGameObject::RESULT_UNKNOWN_ERROR;

        GuiContext* context = new GuiContext();
        context->m_Config = ctx->m_Config;
        context->m_Factory = ctx->m_Factory;
        context->m_RenderContext = render_context;
        context->m_GuiContext = gui_context;
        context->m_ScriptContext = script_context;
        // The limits are read once, here. Each world made later takes its sizes from the context,
        // so changing a setting has no effect on a running engine.
        context->m_MaxGuiComponents = (uint32_t)qvConfigFile::GetInt(ctx->m_Config, "gui.max_count", 64);
        context->m_MaxParticleFXCount = (uint32_t)qvConfigFile::GetInt(ctx->m_Config, "gui.max_particlefx_count", 64);
        context->m_MaxParticleCount = (uint32_t)qvConfigFile::GetInt(ctx->m_Config, "gui.max_particle_count", 1024);
        context->m_Worlds.SetCapacity((uint32_t)qvConfigFile::GetInt(ctx->m_Config, "gui.max_instance_count", 128));
        context->m_CustomNodeTypesCreated = 0;
        context->m_UnknownNodeTypeLogged = 0;

        qvGui::InitializeScript(script_context);

        type->m_Context = context;
        type->m_UpdateOrderPrio = 300;
        // Asks for the per-instance slot in which CompGuiCreate keeps the component's address;
        // GetComponent depends on it.
        type->m_InstanceHasUserData = 1;
        type->m_ReadsTransforms = 0;
        type->m_NewWorldFunction = CompGuiNewWorld;
        type->m_DeleteWorldFunction = CompGuiDeleteWorld;
        type->m_CreateFunction = CompGuiCreate;
        type->m_DestroyFunction = CompGuiDestroy;
        type->m_InitFunction = CompGuiInit;
        type->m_FinalFunction = CompGuiFinal;
        type->m_AddToUpdateFunction = CompGuiAddToUpdate;
        type->m_GetFunction = CompGuiGet;
        type->m_UpdateFunction = CompGuiUpdate;
        type->m_RenderFunction = CompGuiRender;
        type->m_OnMessageFunction = CompGuiOnMessage;
        type->m_OnInputFunction = CompGuiOnInput;
        type->m_OnReloadFunction = CompGuiOnReload;
        type->m_GetPropertyFunction = CompGuiGetProperty;
        type->m_SetPropertyFunction = CompGuiSetProperty;
        type->m_IterChildren = CompGuiIterChildren;
        type->m_IterProperties = CompGuiIterProperties;

        // A custom type that fails is logged but does not fail the component type: scenes without
        // it still load, and SetupGuiScene refuses those that need it. Descriptors have to be
        // registered before this point, as the list is walked once per context.
        if (g_CompGuiNodeTypeDescriptors != 0 && !CreateCustomNodeTypes(context))
            qvLogError("Failed to initialize gui component custom node types: %d",
                       (int)qvGameObject::RESULT_UNKNOWN_ERROR);
        return qvGameObject::RESULT_OK;
    }

    qvGameObject::Result CompGuiTypeDestroy(const qvGameObject::ComponentTypeCreateCtx* ctx,
                                            qvGameObject::ComponentType* type)
    {
        (void)ctx;
        GuiContext* context = (GuiContext*)type->m_Context;
        // Nothing to do when the type's creation stopped before it had a context, or when this has
        // run before; m_Context is nulled below for that reason.
        if (context == 0)
            return qvGameObject::RESULT_OK;
        // Before the delete, because the types' destroy functions are handed the contexts stored
        // in it.
        DestroyCustomNodeTypes(context);
        delete context;
        type->m_Context = 0;
        return qvGameObject::RESULT_OK;
    }

    // The gui context's callbacks -------------------------------------------------------------------

    void GuiGetURLCallback(qvGui::HScene scene, qvMessage::URL* url)
    {
        // Builds the component's address from three parts: the collection's socket, the object's
        // id and the component's id. For a component "gui" on an object "/player" in "main", that
        // is main:/player#gui.
        GuiComponent* component = (GuiComponent*)qvGui::GetSceneUserData(scene);
        qvGameObject::HInstance instance = component->m_Instance;
        qvHashId fragment = 0;
        qvGameObject::Result result = qvGameObject::GetComponentId(instance, component->m_ComponentIndex, &fragment);
        // On failure the url is left untouched, so callers should pass one that is already
        // cleared, as OnWindowResize does.
        if (result != qvGameObject::RESULT_OK)
        {
            qvLogError("Could not find gui component: %d", (int)result);
            return;
        }
        url->m_Socket = qvGameObject::GetMessageSocket(qvGameObject::GetCollection(instance));
        url->m_Path = qvGameObject::GetIdentifier(instance);
        url->m_Fragment = fragment;
    }

    // Scripts are given the game object instance as user data, not the component that the scene
    // itself carries.
    uintptr_t GuiGetUserDataCallback(qvGui::HScene scene)
    {
        return (uintptr_t)((GuiComponent*)qvGui::GetSceneUserData(scene))->m_Instance;
    }

    uint64_t GuiResolvePathCallback(qvGui::HScene scene, const char* path, uint32_t path_size)
    {
        qvGameObject::HInstance instance = ((GuiComponent*)qvGui::GetSceneUserData(scene))->m_Instance;
        // An empty path means the object the gui sits on. Other paths are resolved relative to
        // that object, and the length is passed along with the text.
        if (path_size == 0)
            return qvGameObject::GetIdentifier(instance);
        return qvGameObject::GetAbsoluteIdentifier(instance, path, path_size);
    }

    // An adapter between two libraries: gui does not know the renderer's types, so the font
    // arrives as the untyped pointer that was given to AddFont and the four figures are copied
    // across.
    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading,
                                   float tracking, qvGui::TextMetrics* out_metrics)
    {
        qvRender::TextMetrics metrics;
        qvRender::GetTextMetrics((qvRender::HFontMap)font, text, width, line_break, leading, tracking, &metrics);
        out_metrics->m_Width = metrics.m_Width;
        out_metrics->m_Height = metrics.m_Height;
        out_metrics->m_MaxAscent = metrics.m_MaxAscent;
        out_metrics->m_MaxDescent = metrics.m_MaxDescent;
    }
}

// The three static registrations of the gui types. They sit here, beside the start-up callbacks
// the engine calls, so that linking the component links them too.
QV_DECLARE_RESOURCE_TYPE(ResGuiSceneTypeCreator, "guic", qvGameSystem::ResGuiSceneRegister, 0);
// Scripts have a deregister function to undo their registration; the scene type above passes 0
// because it has none.
QV_DECLARE_RESOURCE_TYPE(ResGuiScriptTypeCreator, "gui_scriptc", qvGameSystem::ResGuiScriptRegister,
                         qvGameSystem::ResGuiScriptDeregister);
// The component type bears the same name as the scene's resource type, which ties a "guic" file to
// this component: its loaded object is what CompGuiCreate receives as m_Resource.
QV_DECLARE_COMPONENT_TYPE(CompGuiTypeDescriptor, "guic", qvGameSystem::CompGuiTypeCreate,
                          qvGameSystem::CompGuiTypeDestroy);
