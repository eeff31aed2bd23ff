// The label component: a text in a box of a given size, hung from one of nine pivots, drawn by the
// font renderer. Labels build no vertices: Render queues one text per label and flushes the queue
// into render-list entries once; the batch key lets the renderer merge labels of equal font,
// material, blend mode, resource colours and constants.
//
// A label shows its resource's text until a "set_text" gives it a copy of its own. It keeps no
// pointer into the resource's message: a recreate replaces that message, so the resource's text is
// read where it lives each time.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/object_pool.h>
#include <qvsdk/qvlib/transform.h>
#include <render/font_renderer.h>
#include <render/render.h>

#include "gamesys/proto/label_qdf.h"
#include "components/comp_batch.h"
#include "components/comp_label.h"
#include "components/comp_private.h"
#include "components/components.h"
#include "gamesys_private.h"
#include "resources/res_label.h"

namespace qvGameSystem
{
    // Enable and disable are matched by id alone, while set_text is matched through its QDF
    // descriptor in CompLabelOnMessage.
    static const qvHashId MESSAGE_ENABLE = qvHashString64("enable");
    static const qvHashId MESSAGE_DISABLE = qvHashString64("disable");
    // Each property constant carries the hash of the whole vector and of its elements, so a script
    // can address "scale" or just "scale.x" through the same entry.
    static const PropVector3 PROP_SCALE(qvHashString64("scale"), qvHashString64("scale.x"), qvHashString64("scale.y"),
                                        qvHashString64("scale.z"), false);
    static const PropVector3 PROP_SIZE(qvHashString64("size"), qvHashString64("size.x"), qvHashString64("size.y"),
                                       qvHashString64("size.z"), false);
    static const PropVector4 PROP_COLOR(qvHashString64("color"), qvHashString64("color.x"), qvHashString64("color.y"),
                                        qvHashString64("color.z"), qvHashString64("color.w"), false);
    static const PropVector4 PROP_OUTLINE(qvHashString64("outline"), qvHashString64("outline.x"),
                                          qvHashString64("outline.y"), qvHashString64("outline.z"),
                                          qvHashString64("outline.w"), false);
    static const PropVector4 PROP_SHADOW(qvHashString64("shadow"), qvHashString64("shadow.x"),
                                         qvHashString64("shadow.y"), qvHashString64("shadow.z"),
                                         qvHashString64("shadow.w"), false);

    // One label's state, held by value in the world's pool. CompLabelCreate clears the record with
    // memset before filling it, so a new field must either accept all-zero bytes as its start
    // value or be set there.
    struct LabelComponent
    {
        // The game object whose world matrix is the parent of the label's own transform, and
        // through which the resource factory is found.
        qvGameObject::HInstance   m_Instance;
        // Position and rotation are relative to the game object. They place the pivot, not the
        // corner of the box.
        qvVMath::Point3           m_Position;
        qvVMath::Quat             m_Rotation;
        // The text box (x, y); z is carried, not drawn.
        qvVMath::Vector3          m_Size;
        // Scales the drawn text and the pivot offset, but not the width at which lines break: that
        // stays m_Size.x.
        qvVMath::Vector3          m_Scale;
        // The three colours start as copies of the resource's, so setting a colour property on one
        // label leaves other labels of that resource alone.
        qvVMath::Vector4          m_Color;
        qvVMath::Vector4          m_Outline;
        qvVMath::Vector4          m_Shadow;
        // Rebuilt before every render.
        qvVMath::Matrix4          m_World;
        // Row number in PIVOTS, copied from the resource at creation. It is not checked there, so
        // each use of the table tests it against 9 first.
        uint32_t                  m_Pivot;
        // Result of ComputeBatchKey from the last time it ran; it is current only while m_ReHash
        // is 0 and the render constants have not changed.
        uint32_t                  m_BatchKey;
        // Read again at each use for text, font, material and layout values, so that what it holds
        // now is what gets drawn.
        LabelResource*            m_Resource;
        // Null until the first material constant is set on this label. Rendering, hashing, reading
        // and destroying all test for that.
        HComponentRenderConstants m_RenderConstants;
        // Set through the "material" and "font" properties; null when none.
        qvRender::HMaterial       m_MaterialOverride;
        // Like the material override, this is a reference the label gives back in
        // CompLabelDestroy.
        qvRender::HFontMap        m_FontOverride;
        // The label's own copy of a text from "set_text"; null while it shows the resource's.
        char*                     m_OwnText;
        uint16_t                  m_ComponentIndex;
        // Switched by the "enable" and "disable" messages; starts at 1.
        uint16_t                  m_Enabled : 1;
        // Stays 0 from creation until CompLabelAddToUpdate, so a label that is created but not yet
        // added is not drawn.
        uint16_t                  m_AddedToUpdate : 1;
        // Asks the next render of this label to compute its batch key again. Set it after changing
        // anything that ComputeBatchKey reads from the component.
        uint16_t                  m_ReHash : 1;
    };

    struct LabelWorld
    {
        qvObjectPool<LabelComponent> m_Components;
    };

    // The user data is the pool index that CompLabelCreate stored, not a pointer, so callers look
    // the component up afresh in each callback.
    static LabelComponent* GetComponent(LabelWorld* world, const uintptr_t* user_data)
    {
        return &world->m_Components.Get((uint32_t)*user_data);
    }

    // Every reader of the material goes through here, so that drawing, the batch key and material
    // constants agree on whether the override or the resource's material applies.
    static qvRender::HMaterial GetMaterial(const LabelComponent* component)
    {
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    static qvRender::HFontMap GetFont(const LabelComponent* component)
    {
        return component->m_FontOverride ? component->m_FontOverride : component->m_Resource->m_Font;
    }

    // The test is on the pointer, not on the length: an own text of "" still wins and the label
    // shows nothing. The result is borrowed. It ends with the next accepted set_text, with the
    // label, or when the resource replaces its message, so callers must not keep or free it.
    const char* GetLabelText(const LabelComponent* component)
    {
        return component->m_OwnText ? component->m_OwnText : component->m_Resource->m_Desc->m_Text;
    }

    // Measures with the same font, text, line breaking, leading and tracking as CompLabelRender.
    // The width passed is the unscaled box width, so m_Scale has no part in the result.
    void GetLabelTextMetrics(const LabelComponent* component, qvRender::TextMetrics* out_metrics)
    {
        const qvLabelQDF::LabelDesc* desc = component->m_Resource->m_Desc;
        qvRender::GetTextMetrics(GetFont(component), GetLabelText(component), component->m_Size.x, desc->m_LineBreak,
                                 desc->m_Leading, desc->m_Tracking, out_metrics);
    }

    // The pivot's offset of the box's lower-left corner, in units of the scaled box, and the font
    // renderer's alignments. Values past the table give no offset and the renderer's defaults.
    struct PivotRow
    {
        float    m_X;
        float    m_Y;
        uint32_t m_Align;
        uint32_t m_VAlign;
    };

    // Rows are picked by the number in m_Pivot, so their order matters. In each row the offset and
    // the alignment go together: x of 0, -0.5 and -1 pairs with left, centre and right, and y of
    // 0, -0.5 and -1 with bottom, middle and top. That keeps the text against the pivot point. Row
    // 2, for example, puts the box wholly to the left of and below the pivot, with the text in its
    // top right corner.
    static const PivotRow PIVOTS[9] = {
        {-0.5f, -0.5f, qvRender::TEXT_ALIGN_CENTER, qvRender::TEXT_VALIGN_MIDDLE},
        {-0.5f, -1.0f, qvRender::TEXT_ALIGN_CENTER, qvRender::TEXT_VALIGN_TOP},
        {-1.0f, -1.0f, qvRender::TEXT_ALIGN_RIGHT, qvRender::TEXT_VALIGN_TOP},
        {-1.0f, -0.5f, qvRender::TEXT_ALIGN_RIGHT, qvRender::TEXT_VALIGN_MIDDLE},
        {-1.0f, 0.0f, qvRender::TEXT_ALIGN_RIGHT, qvRender::TEXT_VALIGN_BOTTOM},
        {-0.5f, 0.0f, qvRender::TEXT_ALIGN_CENTER, qvRender::TEXT_VALIGN_BOTTOM},
        {0.0f, 0.0f, qvRender::TEXT_ALIGN_LEFT, qvRender::TEXT_VALIGN_BOTTOM},
        {0.0f, -0.5f, qvRender::TEXT_ALIGN_LEFT, qvRender::TEXT_VALIGN_MIDDLE},
        {0.0f, -1.0f, qvRender::TEXT_ALIGN_LEFT, qvRender::TEXT_VALIGN_TOP},
    };

    static qvVMath::Vector3 ToVector3(const qvVmathQDF::Vector4& v)
    {
        return qvVMath::Vector3(v.m_X, v.m_Y, v.m_Z);
    }

    static qvVMath::Vector4 ToVector4(const qvVmathQDF::Vector4& v)
    {
        return qvVMath::Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
    }

    // World and lifecycle ---------------------------------------------------------------------

    static qvGameObject::Result CompLabelNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        LabelContext* context = (LabelContext*)params->m_Context;
        LabelWorld* world = new LabelWorld();
        // The pool gets its capacity once, here. CompLabelCreate refuses further labels when it is
        // full instead of growing it.
        world->m_Components.SetCapacity(GetWorldCapacity(context->m_MaxLabelCount, params));
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompLabelDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        LabelWorld* world = (LabelWorld*)params->m_World;
        // These are the labels still in the pool. Freeing a null pointer does nothing, so labels
        // that show the resource's text need no test.
        qvArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
            free(components[i].m_OwnText);
        delete world;
        return qvGameObject::RESULT_OK;
    }

    // Takes a slot from the pool and fills it from the resource. The label keeps its own copies of
    // the values that properties can change and reads the rest through m_Resource.
    static qvGameObject::Result CompLabelCreate(const qvGameObject::ComponentCreateParams* params)
    {
        LabelWorld* world = (LabelWorld*)params->m_World;
        // Must come before Alloc, which needs a free slot. Nothing has been allocated at this
        // point, so a failed creation leaves nothing to undo.
        if (world->m_Components.Full())
        {
            qvLogError("Label could not be created since the label buffer is full (%d).",
                       (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        uint32_t index = world->m_Components.Alloc();
        LabelComponent* component = &world->m_Components.Get(index);
        // Gives the overrides, the render constants and the own text their null start values,
        // which the rest of the code reads as "none"; CompLabelDestroy would otherwise free or
        // release garbage. The cast to void* tells the compiler that clearing a type with
        // constructors is intended.
        memset((void*)component, 0, sizeof(*component));
        LabelResource* resource = (LabelResource*)params->m_Resource;
        const qvLabelQDF::LabelDesc* desc = resource->m_Desc;
        component->m_Instance = params->m_Instance;
        component->m_Position = params->m_Position;
        component->m_Rotation = params->m_Rotation;
        component->m_Size = ToVector3(desc->m_Size);
        component->m_Scale = ToVector3(desc->m_Scale);
        component->m_Color = ToVector4(desc->m_Color);
        component->m_Outline = ToVector4(desc->m_Outline);
        component->m_Shadow = ToVector4(desc->m_Shadow);
        component->m_Pivot = (uint32_t)desc->m_Pivot;
        component->m_World = qvVMath::Matrix4();
        component->m_Resource = resource;
        component->m_ComponentIndex = params->m_ComponentIndex;
        component->m_Enabled = 1;
        // The key is still 0 from the memset. Without this flag the label would be drawn with that
        // 0 as its batch key until some later change.
        component->m_ReHash = 1;
        *params->m_UserData = index;
        return qvGameObject::RESULT_OK;
    }

    // Gives back what the label itself acquired. The resource's own material and font are not
    // released here, because the label only reads them through m_Resource.
    static qvGameObject::Result CompLabelDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        LabelWorld* world = (LabelWorld*)params->m_World;
        uint32_t index = (uint32_t)*params->m_UserData;
        LabelComponent* component = &world->m_Components.Get(index);
        free(component->m_OwnText);
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        if (component->m_MaterialOverride)
            qvResource::Release(factory, component->m_MaterialOverride);
        if (component->m_FontOverride)
            qvResource::Release(factory, component->m_FontOverride);
        if (component->m_RenderConstants)
            DestroyRenderConstants(component->m_RenderConstants);
        // Must stay last: the component pointer refers to this slot, and the text, overrides and
        // constants above are reached through it.
        world->m_Components.Free(index, true);
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompLabelAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        // From here on IsDrawn can be true. Being added does not override a "disable" message,
        // since the two flags are separate.
        GetComponent((LabelWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return qvGameObject::RESULT_OK;
    }

    // Hands out a pointer to the record itself, the same type that GetLabelText and
    // GetLabelTextMetrics take.
    static void* CompLabelGet(const qvGameObject::ComponentGetParams* params)
    {
        return GetComponent((LabelWorld*)params->m_World, params->m_UserData);
    }

    // Labels need no work in the update step: matrices and batch keys are brought up to date in
    // CompLabelRender.
    static qvGameObject::Result CompLabelUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                qvGameObject::ComponentsUpdateResult* result)
    {
        (void)params;
        (void)result;
        return qvGameObject::RESULT_OK;
    }

    // Rendering -------------------------------------------------------------------------------

    static bool IsDrawn(const LabelComponent* component)
    {
        return component->m_Enabled && component->m_AddedToUpdate;
    }

    // Rebuilds m_World for the labels about to be drawn. Others keep the matrix of their last
    // render, which the scene inspection then reports.
    static void UpdateTransforms(LabelWorld* world, bool subpixels)
    {
        QV_PROFILE_SCOPE("Label", "UpdateTransforms");
        qvArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            LabelComponent* component = &components[i];
            if (!IsDrawn(component))
                continue;
            qvVMath::Vector3 offset(0.0f, 0.0f, 0.0f);
            if (component->m_Pivot < 9)
            {
                const PivotRow& pivot = PIVOTS[component->m_Pivot];
                // The offset has to include the scale itself, because m_Scale is applied to the
                // matrix only further down and does not reach the translation. With pivot 3, a
                // size of 200 by 50 and a scale of 2, it is -1 * 2 * 200 = -400 in x and -0.5 * 2
                // * 50 = -50 in y.
                offset.x = pivot.m_X * component->m_Scale.x * component->m_Size.x;
                offset.y = pivot.m_Y * component->m_Scale.y * component->m_Size.y;
            }
            // The offset stands to the right of the rotation, so it is turned along with the
            // label. The box therefore rotates about its pivot, not about its lower-left corner.
            qvVMath::Matrix4 local =
                qvVMath::Matrix4FromQuat(component->m_Rotation, qvVMath::Vector3(component->m_Position)) *
                qvVMath::Matrix4Translation(offset);
            const qvVMath::Matrix4& parent = qvGameObject::GetWorldMatrix(component->m_Instance);
            qvVMath::Matrix4 world_matrix = qvGameObject::GetScaleAlongZ(component->m_Instance)
                                                ? parent * local
                                                : qvTransform::MulNoScaleZ(parent, local);
            // Scaling the first three columns after the product equals multiplying by a scale
            // matrix on the right: the text grows along the label's own axes while column 3, its
            // position, stays as it is.
            world_matrix.col[0] *= component->m_Scale.x;
            world_matrix.col[1] *= component->m_Scale.y;
            world_matrix.col[2] *= component->m_Scale.z;
            if (!subpixels)
            {
                // Drops the fraction so that the text starts on a whole unit. It cuts towards
                // zero: 10.7 becomes 10 and -10.7 becomes -10. The z value is left alone.
                world_matrix.col[3].x = truncf(world_matrix.col[3].x);
                world_matrix.col[3].y = truncf(world_matrix.col[3].y);
            }
            component->m_World = world_matrix;
        }
    }

    // Hashes what labels must have in common to be merged. Whatever is added here from the
    // component also needs m_ReHash set wherever it changes, or the stored key goes stale.
    static uint32_t ComputeBatchKey(const LabelComponent* component)
    {
        const qvLabelQDF::LabelDesc* desc = component->m_Resource->m_Desc;
        qvHashState32 state;
        qvHashInit32(&state, false);
        // The handles go into the hash by value, through locals whose address can be taken. Two
        // labels therefore match when they use the same material and font objects, whether these
        // come from the resource or from an override.
        qvRender::HMaterial material = GetMaterial(component);
        qvRender::HFontMap font = GetFont(component);
        uint32_t blend_mode = (uint32_t)desc->m_BlendMode;
        qvHashUpdateBuffer32(&state, &material, sizeof(material));
        qvHashUpdateBuffer32(&state, &font, sizeof(font));
        qvHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        // The resource's colours, not the component's: property animation of a colour keeps the
        // batch.
        qvHashUpdateBuffer32(&state, &desc->m_Color, sizeof(desc->m_Color));
        qvHashUpdateBuffer32(&state, &desc->m_Outline, sizeof(desc->m_Outline));
        qvHashUpdateBuffer32(&state, &desc->m_Shadow, sizeof(desc->m_Shadow));
        if (component->m_RenderConstants)
            HashRenderConstants(component->m_RenderConstants, &state);
        return qvHashFinal32(&state);
    }

    // Brings the matrices up to date, queues one text for each drawn label and then flushes the
    // queue. The order matters: the matrices must exist before they are copied into the text
    // parameters, and the flush must follow the last DrawText.
    static qvGameObject::Result CompLabelRender(const qvGameObject::ComponentsRenderParams* params)
    {
        LabelContext* context = (LabelContext*)params->m_Context;
        LabelWorld* world = (LabelWorld*)params->m_World;
        qvArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        if (components.Empty())
            return qvGameObject::RESULT_OK;
        UpdateTransforms(world, context->m_Subpixels != 0);
        qvRender::HRenderContext render_context = context->m_RenderContext;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            LabelComponent* component = &components[i];
            if (!IsDrawn(component))
                continue;
            // The flag covers changes made through this component's properties; the second test
            // catches constants whose values changed since. A key left as it was could merge the
            // label with others that use different constants.
            if (component->m_ReHash ||
                (component->m_RenderConstants && AreRenderConstantsUpdated(component->m_RenderConstants)))
            {
                component->m_BatchKey = ComputeBatchKey(component);
                component->m_ReHash = 0;
            }
            const qvLabelQDF::LabelDesc* desc = component->m_Resource->m_Desc;
            qvRender::DrawTextParams text;
            text.m_WorldTransform = component->m_World;
            // These are the component's colours, unlike the resource's colours in the batch key.
            // Labels that share a key can thus still differ in colour.
            text.m_FaceColor = component->m_Color;
            text.m_OutlineColor = component->m_Outline;
            text.m_ShadowColor = component->m_Shadow;
            // Only the pointer is set here; it is borrowed from the label or its resource.
            text.m_Text = GetLabelText(component);
            // The box is passed unscaled because m_World already holds the scale. Multiplying here
            // as well would apply it twice.
            text.m_Width = component->m_Size.x;
            text.m_Height = component->m_Size.y;
            text.m_Leading = desc->m_Leading;
            text.m_Tracking = desc->m_Tracking;
            text.m_LineBreak = desc->m_LineBreak;
            // The same bound as in UpdateTransforms, so a pivot past the table loses both its
            // offset and its alignment, not just one of them.
            if (component->m_Pivot < 9)
            {
                text.m_Align = PIVOTS[component->m_Pivot].m_Align;
                text.m_VAlign = PIVOTS[component->m_Pivot].m_VAlign;
            }
            uint32_t blend_mode = (uint32_t)desc->m_BlendMode;
            // Add alpha is not converted for labels: it is logged, and drawn as alpha like any
            // other unknown mode.
            if (!GetBlendFactors(blend_mode, false, &text.m_SourceBlendFactor, &text.m_DestinationBlendFactor))
                qvLogError("Label: Unknown blend mode: %d\n", (int)blend_mode);
            if (component->m_RenderConstants)
            {
                uint32_t count = GetRenderConstantCount(component->m_RenderConstants);
                // The text parameters hold a fixed array of constants. Those past its end are left
                // out of the draw instead of being written beyond it.
                if (count > qvRender::MAX_FONT_RENDER_CONSTANTS)
                    count = qvRender::MAX_FONT_RENDER_CONSTANTS;
                for (uint32_t c = 0; c < count; ++c)
                    text.m_RenderConstants[c] = GetRenderConstantAt(component->m_RenderConstants, c);
                text.m_NumRenderConstants = (uint8_t)count;
            }
            qvRender::DrawText(render_context, GetFont(component), GetMaterial(component), component->m_BatchKey, text);
        }
        // One flush serves all labels of this world, which is what lets texts with equal keys end
        // up together. It stands outside the loop for that reason.
        qvRender::FlushTexts(render_context, qvRender::RENDER_LIST_MAJOR_ORDER_WORLD, 0, false);
        return qvGameObject::RESULT_OK;
    }

    // Messages and properties ---------------------------------------------------------------------

    // The text of a set_text payload in offset form, when it lies whole inside the payload.
    static const char* GetPayloadText(const qvMessage::Message* message)
    {
        const qvLabelQDF::SetText* record = (const qvLabelQDF::SetText*)message->m_Data;
        // In this form the pointer field does not hold an address but a byte distance from the
        // start of the record.
        uintptr_t offset = (uintptr_t)record->m_Text;
        // A distance below the record's size, 0 included, would point into the record itself. The
        // upper bound also keeps the subtraction in the memchr call from wrapping around.
        if (offset < sizeof(qvLabelQDF::SetText) || offset >= message->m_DataSize)
            return 0;
        const char* text = (const char*)message->m_Data + offset;
        // The text must end inside the payload, since strdup reads up to the terminator. If the
        // record took 8 bytes and the payload 14, an offset of 8 would leave 6 bytes: "hello" with
        // its terminator just fits, while six letters without one are refused.
        if (memchr(text, 0, message->m_DataSize - offset) == 0)
            return 0;
        return text;
    }

    static qvGameObject::Result CompLabelOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        LabelComponent* component = GetComponent((LabelWorld*)params->m_World, params->m_UserData);
        const qvMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE)
        {
            component->m_Enabled = 1;
        }
        else if (message->m_Id == MESSAGE_DISABLE)
        {
            // Only the drawing stops. Text, properties and overrides are kept, and a later
            // "enable" shows the label with its current values.
            component->m_Enabled = 0;
        }
        else if (IsMessage(message, qvLabelQDF::SetText::m_QDFDescriptor))
        {
            // Posted payloads keep their strings as distances from the record, which are checked
            // against the payload instead of being resolved blindly.
            const char* text = GetPayloadText(message);
            if (text == 0)
            {
                LogMessageError(message, "The text of a set_text message lies outside its payload.");
                // The message counts as handled: the error is logged and the label goes on showing
                // the text it had.
                return qvGameObject::RESULT_OK;
            }
            // The label needs a copy of its own because it reads the text at each render, long
            // after the message was handled. The copy must come from the malloc family, as it is
            // released with free. Should strdup return null, the label falls back to the
            // resource's text.
            char* copy = strdup(text);
            free(component->m_OwnText);
            component->m_OwnText = copy;
        }
        return qvGameObject::RESULT_OK;
    }

    static void CompLabelOnReload(const qvGameObject::ComponentOnReloadParams* params)
    {
        (void)params;
    }

    // Asks the label for its own value of a constant. False means it has none, which is the case
    // for every name as long as no constant was ever set.
    static bool CompLabelGetConstantCallback(void* user_data, qvHashId name_hash, qvRender::HConstant* out_constant)
    {
        LabelComponent* component = (LabelComponent*)user_data;
        if (!component->m_RenderConstants)
            return false;
        return GetRenderConstant(component->m_RenderConstants, name_hash, out_constant);
    }

    static void CompLabelSetConstantCallback(void* user_data, qvHashId name_hash, int32_t value_index,
                                             const uint32_t* element_index, const qvGameObject::PropertyVar& var)
    {
        LabelComponent* component = (LabelComponent*)user_data;
        // Created on first use, so labels that never set a constant carry only a null handle.
        if (!component->m_RenderConstants)
            component->m_RenderConstants = CreateRenderConstants();
        SetRenderConstant(component->m_RenderConstants, GetMaterial(component), name_hash, (uint32_t)value_index,
                          element_index, var);
        // The constants are part of the batch key, so the label may no longer belong to its former
        // batch.
        component->m_ReHash = 1;
    }

    static qvGameObject::PropertyResult CompLabelGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                             qvGameObject::PropertyDesc* out_value)
    {
        LabelComponent* component = GetComponent((LabelWorld*)params->m_World, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        // The chain stops at the first entry that recognises the id. An id none of them knows goes
        // on to the material and font, and at last to the material's constants.
        if (GetPropertyVector3(out_value, id, component->m_Scale, PROP_SCALE) == qvGameObject::PROPERTY_RESULT_OK ||
            GetPropertyVector3(out_value, id, component->m_Size, PROP_SIZE) == qvGameObject::PROPERTY_RESULT_OK ||
            GetPropertyVector4(out_value, id, component->m_Color, PROP_COLOR) == qvGameObject::PROPERTY_RESULT_OK ||
            GetPropertyVector4(out_value, id, component->m_Outline, PROP_OUTLINE) == qvGameObject::PROPERTY_RESULT_OK ||
            GetPropertyVector4(out_value, id, component->m_Shadow, PROP_SHADOW) == qvGameObject::PROPERTY_RESULT_OK)
            return qvGameObject::PROPERTY_RESULT_OK;
        // Reports the material in effect, so without an override the script sees the resource's.
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(component), out_value);
        if (id == PROP_FONT)
            return GetResourceProperty(factory, GetFont(component), out_value);
        return GetMaterialConstant(GetMaterial(component), id, params->m_Options.m_Index, out_value, false,
                                   CompLabelGetConstantCallback, component);
    }

    static qvGameObject::PropertyResult CompLabelSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        LabelComponent* component = GetComponent((LabelWorld*)params->m_World, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        const qvGameObject::PropertyVar& value = params->m_Value;
        qvResource::HFactory factory = qvGameObject::GetFactory(params->m_Instance);
        // NOT_FOUND means that the id belongs to another property, and only then is the next one
        // tried. For "size.x" the scale entry answers NOT_FOUND and the size entry takes the
        // value. No flag is needed after these writes: size and scale are read at each render, and
        // the key ignores the component's colours.
        qvGameObject::PropertyResult result = SetPropertyVector3(id, value, &component->m_Scale, PROP_SCALE);
        if (result == qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            result = SetPropertyVector3(id, value, &component->m_Size, PROP_SIZE);
        if (result == qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            result = SetPropertyVector4(id, value, &component->m_Color, PROP_COLOR);
        if (result == qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            result = SetPropertyVector4(id, value, &component->m_Outline, PROP_OUTLINE);
        if (result == qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            result = SetPropertyVector4(id, value, &component->m_Shadow, PROP_SHADOW);
        // Any other result ends the search, errors too. A known property given a bad value must
        // report that error and not be looked up again as a material constant.
        if (result != qvGameObject::PROPERTY_RESULT_NOT_FOUND)
            return result;
        if (id == PROP_MATERIAL || id == PROP_FONT)
        {
            if (id == PROP_MATERIAL)
                result = SetResourceProperty(factory, value, &MATERIAL_EXT_HASH, 1, (void**)&component->m_MaterialOverride);
            else
                result = SetResourceProperty(factory, value, &FONT_EXT_HASH, 1, (void**)&component->m_FontOverride);
            // Both handles are part of the batch key. After a failure the key is left alone.
            if (result == qvGameObject::PROPERTY_RESULT_OK)
                component->m_ReHash = 1;
            return result;
        }
        // Whatever is left is taken for a constant of the material in effect. The value reaches
        // the label through the callback, which also marks the key for rebuilding.
        return SetMaterialConstant(GetMaterial(component), id, value, (int32_t)params->m_Options.m_Index,
                                   CompLabelSetConstantCallback, component);
    }

    // Scene inspection ------------------------------------------------------------------------

    static const char* const LABEL_PROPERTY_NAMES[] = {
        "position", "rotation", "scale", "size", "text", "world_position", "world_rotation", "world_scale",
        "world_size", "enabled",
    };
    static const uint32_t LABEL_PROPERTY_COUNT = sizeof(LABEL_PROPERTY_NAMES) / sizeof(LABEL_PROPERTY_NAMES[0]);

    // Both vector types share the four-float value; callers with a three-element vector pass 0 for
    // w.
    static void SetVector(qvGameObject::SceneNodeProperty* property, qvGameObject::SceneNodePropertyType type, float x,
                          float y, float z, float w)
    {
        property->m_Type = type;
        property->m_Value.m_V4[0] = x;
        property->m_Value.m_V4[1] = y;
        property->m_Value.m_V4[2] = z;
        property->m_Value.m_V4[3] = w;
    }

    // Produces one property per call and returns false once the names run out. The iterator
    // carries only the node, so the world and the component are looked up again each time.
    static bool IterateLabelProperties(qvGameObject::SceneNodePropertyIterator* it)
    {
        if (it->m_Next >= LABEL_PROPERTY_COUNT)
            return false;
        qvGameObject::SceneNode* node = it->m_Node;
        qvGameObject::HCollection collection = qvGameObject::GetCollection(node->m_Instance);
        LabelWorld* world = (LabelWorld*)qvGameObject::GetWorld(
            collection, qvGameObject::GetComponentTypeIndex(collection, node->m_ComponentType->m_NameHash));
        const LabelComponent* component = &world->m_Components.Get((uint32_t)node->m_Component);
        // Takes the current position and moves the iterator on in one step, so the next call
        // yields the next name.
        uint32_t index = (uint32_t)it->m_Next++;
        qvGameObject::SceneNodeProperty* property = &it->m_Property;
        property->m_NameHash = qvHashString64(LABEL_PROPERTY_NAMES[index]);
        const qvVMath::Matrix4& m = component->m_World;
        // The length of a matrix column is the scale along that axis: a column of (0, 2, 0) gives
        // 2, however the label is turned.
        qvVMath::Vector3 lengths(qvVMath::Length(qvVMath::Vector3(m.col[0])), qvVMath::Length(qvVMath::Vector3(m.col[1])),
                                 qvVMath::Length(qvVMath::Vector3(m.col[2])));
        const qvGameObject::SceneNodePropertyType vector3 = qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3;
        const qvGameObject::SceneNodePropertyType vector4 = qvGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4;
        switch (index)
        {
        case 0:
            SetVector(property, vector3, component->m_Position.x, component->m_Position.y, component->m_Position.z, 0);
            break;
        case 1:
            SetVector(property, vector4, component->m_Rotation.x, component->m_Rotation.y, component->m_Rotation.z,
                      component->m_Rotation.w);
            break;
        case 2:
            SetVector(property, vector3, component->m_Scale.x, component->m_Scale.y, component->m_Scale.z, 0);
            break;
        case 3:
            SetVector(property, vector3, component->m_Size.x, component->m_Size.y, component->m_Size.z, 0);
            break;
        case 4:
            property->m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_TEXT;
            // Borrowed from the label or its resource, with the lifetime described at
            // GetLabelText.
            property->m_Value.m_Text = GetLabelText(component);
            break;
        case 5:
            // The matrix already includes the pivot offset, so this is the lower-left corner of
            // the box as last rendered, not the pivot point.
            SetVector(property, vector3, m.col[3].x, m.col[3].y, m.col[3].z, 0);
            break;
        case 6:
        {
            // Works on a copy with the scale taken out, because a quaternion can only be read
            // correctly from axes of unit length. The component's matrix stays untouched.
            qvVMath::Matrix4 unscaled = m;
            qvVMath::ResetScale(&unscaled);
            qvVMath::Quat rotation = qvVMath::QuatFromMatrix3(qvVMath::GetUpper3x3(unscaled));
            SetVector(property, vector4, rotation.x, rotation.y, rotation.z, rotation.w);
            break;
        }
        case 7:
            // Each column divided by scale x size of its axis, as the sprite's: for a label this
            // reads 1 / size under an unscaled game object.
            SetVector(property, vector3, lengths.x / (component->m_Scale.x * component->m_Size.x),
                      lengths.y / (component->m_Scale.y * component->m_Size.y), lengths.z, 0);
            break;
        case 8:
            SetVector(property, vector3, lengths.x, lengths.y, lengths.z, 0);
            break;
        // Serves "enabled", the last name at index 9. A name added to the table without a case of
        // its own would land here and be reported as that flag.
        default:
            property->m_Type = qvGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
            property->m_Value.m_Bool = component->m_Enabled != 0;
            break;
        }
        return true;
    }

    // Only prepares the iterator; the first property is filled in by the first call of
    // IterateLabelProperties.
    static void CompLabelIterProperties(qvGameObject::SceneNodePropertyIterator* it, qvGameObject::SceneNode* node)
    {
        QV_ASSERT(node->m_Type == qvGameObject::SCENE_NODE_TYPE_COMPONENT);
        QV_ASSERT(node->m_ComponentType != 0);
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = IterateLabelProperties;
    }

    // The callbacks above are static, so this registration is how the engine reaches them. A new
    // callback has no effect until it is set here.
    void CompLabelSetCallbacks(qvGameObject::ComponentType* type)
    {
        qvGameObject::ComponentTypeSetNewWorldFn(type, CompLabelNewWorld);
        qvGameObject::ComponentTypeSetDeleteWorldFn(type, CompLabelDeleteWorld);
        qvGameObject::ComponentTypeSetCreateFn(type, CompLabelCreate);
        qvGameObject::ComponentTypeSetDestroyFn(type, CompLabelDestroy);
        qvGameObject::ComponentTypeSetAddToUpdateFn(type, CompLabelAddToUpdate);
        qvGameObject::ComponentTypeSetGetFn(type, CompLabelGet);
        qvGameObject::ComponentTypeSetUpdateFn(type, CompLabelUpdate);
        qvGameObject::ComponentTypeSetRenderFn(type, CompLabelRender);
        qvGameObject::ComponentTypeSetOnMessageFn(type, CompLabelOnMessage);
        qvGameObject::ComponentTypeSetOnReloadFn(type, CompLabelOnReload);
        qvGameObject::ComponentTypeSetGetPropertyFn(type, CompLabelGetProperty);
        qvGameObject::ComponentTypeSetSetPropertyFn(type, CompLabelSetProperty);
        qvGameObject::ComponentTypeSetPropertyIteratorFn(type, CompLabelIterProperties);
    }
}
