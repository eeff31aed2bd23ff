/*
 * Reads and changes the state of GUI nodes: a handle goes through GetNode to an InternalNode,
 * whose property vectors, packed flag word and resource bindings are then accessed directly.
 * Property names are hashed once into a constant table, and lookups by hash scan it to find a
 * vector and a component in it. Binding functions look an id up in the scene's tables and copy
 * what they find into the node, so the id and the copied value must be written together.
 * SetNodeProperty and SetNodePosition raise FLAG_DIRTY to request a transform update, while the
 * setters of single components leave it alone. When a scene is rendered, FillNodeRenderState
 * flattens a node into the record kept for its render entry.
 */
#include <stdlib.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "../gui_private.h"

// Node accessors, the property-name table and the bindings of nodes to the scene's textures,
// fonts, layers and particle effects by id.

namespace qvGui
{
    // Property names ----------------------------------------------------------------------------

    static const uint32_t PROPERTY_DESC_COUNT = 44;
    // Marks a row that names all four components. It lies outside the component range 0 to 3, so
    // it cannot be mistaken for an index into the vector.
    static const uint8_t WHOLE_VECTOR = 255;

    // Built once and then only read, so pointers to its rows and names can be handed out and stay
    // valid.
    struct PropertyTables
    {
        PropertyDesc m_Descs[PROPERTY_DESC_COUNT];
        // The whole-vector names of properties 0 to 6.
        qvHashId m_Names[PROPERTY_SLICE9];
    };

    // Fills the rows in a fixed layout: five for each of the eight vectors, the whole one first
    // and then x to w, followed by four single names. That gives 8 * 5 + 4 = 44 rows, so adding a
    // name means raising PROPERTY_DESC_COUNT as well.
    static PropertyTables BuildPropertyTables()
    {
        // The position in this list is stored as the property number, so the order must match the
        // Property values. "color" at index 3, for example, has to be PROPERTY_COLOR.
        static const char* const VECTORS[] = {"position", "rotation", "scale",  "color",
                                              "size",     "outline",  "shadow", "slice9"};
        static const char* const SUFFIXES[] = {".x", ".y", ".z", ".w"};
        PropertyTables tables;
        uint32_t row = 0;
        for (uint32_t p = 0; p <= PROPERTY_SLICE9; ++p)
        {
            tables.m_Descs[row++] = {qvHashString64(VECTORS[p]), p, WHOLE_VECTOR};
            for (uint8_t c = 0; c < 4; ++c)
            {
                // The longest names, such as "position.x", take 10 characters and a terminator. A
                // much longer entry in VECTORS would need a larger buffer.
                char name[32];
                strcpy(name, VECTORS[p]);
                strcat(name, SUFFIXES[c]);
                tables.m_Descs[row++] = {qvHashString64(name), p, c};
            }
            // Five rows were just written, so row - 5 is the whole-vector row of this property.
            // For "color" (p = 3) row is now 20 and the name comes from row 15. The test keeps
            // PROPERTY_SLICE9 itself out, since m_Names ends just before it.
            if (p < PROPERTY_SLICE9)
                tables.m_Names[p] = tables.m_Descs[row - 5].m_Hash;
        }
        // The pie and text vectors get no whole-vector name, only names for the components in use.
        // The component numbers must agree with the accessors below: inner_radius is x and
        // fill_angle is y of the pie vector, leading is x and tracking is y of the text vector.
        tables.m_Descs[row++] = {qvHashString64("inner_radius"), PROPERTY_PIE_PARAMS, 0};
        tables.m_Descs[row++] = {qvHashString64("fill_angle"), PROPERTY_PIE_PARAMS, 1};
        tables.m_Descs[row++] = {qvHashString64("leading"), PROPERTY_TEXT_PARAMS, 0};
        tables.m_Descs[row++] = {qvHashString64("tracking"), PROPERTY_TEXT_PARAMS, 1};
        // Catches a change to the names that was not carried over to the row count. With too few
        // rows the tail of the table would be left unset and still be scanned.
        QV_ASSERT(row == PROPERTY_DESC_COUNT);
        return tables;
    }

    // Filled during static initialization, so static initializers in other source files cannot
    // count on finding it ready.
    static const PropertyTables g_PropertyTables = BuildPropertyTables();

    // Compares hashes row by row, which is cheap for 44 rows. Gives null for an unknown name;
    // otherwise the pointer refers to the static table and must not be freed.
    const PropertyDesc* GetPropertyDesc(qvHashId property)
    {
        for (uint32_t i = 0; i < PROPERTY_DESC_COUNT; ++i)
        {
            if (g_PropertyTables.m_Descs[i].m_Hash == property)
                return &g_PropertyTables.m_Descs[i];
        }
        return 0;
    }

    // Maps a property number back to its whole-vector name. Numbers from PROPERTY_SLICE9 up give
    // null, so slice9 has no name here although GetPropertyDesc does find it by hash.
    const qvHashId* GetPropertyName(uint32_t property)
    {
        return property < PROPERTY_SLICE9 ? &g_PropertyTables.m_Names[property] : 0;
    }

    // Resolves the hash to a vector and a component. "color" returns the whole color vector, while
    // "color.w" resolves to component 3 and returns a vector built from that one float. An unknown
    // name is logged and gives zeros, which a caller cannot tell from a real zero value;
    // HasPropertyHash can be asked first.
    qvVMath::Vector4 GetNodePropertyHash(HScene scene, HNode node, qvHashId property)
    {
        InternalNode* n = GetNode(scene, node);
        const PropertyDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            qvLogError("Property '%s' not found", qvHashReverseSafe64(property));
            return qvVMath::Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        }
        const qvVMath::Vector4& value = n->m_Properties[desc->m_Property];
        if (desc->m_Component == WHOLE_VECTOR)
            return value;
        return qvVMath::Vector4(value[desc->m_Component]);
    }

    // The answer depends on the name alone. Scene and node are ignored, so "inner_radius" is
    // reported for a text node too.
    bool HasPropertyHash(HScene scene, HNode node, qvHashId property)
    {
        (void)scene;
        (void)node;
        return GetPropertyDesc(property) != 0;
    }

    // Properties --------------------------------------------------------------------------------

    qvVMath::Vector4 GetNodeProperty(HScene scene, HNode node, Property property)
    {
        QV_ASSERT(property < PROPERTY_COUNT);
        return GetNode(scene, node)->m_Properties[property];
    }

    // Replaces the whole vector and raises FLAG_DIRTY whichever property it is, so even a color
    // change requests a transform update.
    void SetNodeProperty(HScene scene, HNode node, Property property, const qvVMath::Vector4& value)
    {
        QV_ASSERT(property < PROPERTY_COUNT);
        InternalNode* n = GetNode(scene, node);
        n->m_Properties[property] = value;
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
    }

    qvVMath::Point3 GetNodePosition(HScene scene, HNode node)
    {
        const qvVMath::Vector4& p = GetNode(scene, node)->m_Properties[PROPERTY_POSITION];
        return qvVMath::Point3(p.x, p.y, p.z);
    }

    // Overwrites all four components of the stored vector, w included, with the conversion from
    // the point.
    void SetNodePosition(HScene scene, HNode node, const qvVMath::Point3& position)
    {
        InternalNode* n = GetNode(scene, node);
        n->m_Properties[PROPERTY_POSITION] = qvVMath::Vector4(position);
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
    }

    qvVMath::Vector3 GetNodeSize(HScene scene, HNode node)
    {
        return qvVMath::Vector3(GetNode(scene, node)->m_Properties[PROPERTY_SIZE]);
    }

    qvVMath::Vector4 GetNodeSlice9(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_SLICE9];
    }

    float GetNodeAlpha(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_COLOR].w;
    }

    // Changes w of the color in place and leaves red, green and blue as they are. Unlike
    // SetNodeProperty with PROPERTY_COLOR, it does not raise FLAG_DIRTY.
    void SetNodeAlpha(HScene scene, HNode node, float alpha)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_COLOR].w = alpha;
    }

    float GetNodeInnerRadius(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].x;
    }

    void SetNodeInnerRadius(HScene scene, HNode node, float radius)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].x = radius;
    }

    float GetNodePieFillAngle(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].y;
    }

    void SetNodePieFillAngle(HScene scene, HNode node, float angle)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_PIE_PARAMS].y = angle;
    }

    float GetNodeTextLeading(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].x;
    }

    void SetNodeTextLeading(HScene scene, HNode node, float leading)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].x = leading;
    }

    float GetNodeTextTracking(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].y;
    }

    void SetNodeTextTracking(HScene scene, HNode node, float tracking)
    {
        GetNode(scene, node)->m_Properties[PROPERTY_TEXT_PARAMS].y = tracking;
    }

    uint32_t GetNodePerimeterVertices(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_PerimeterVertices;
    }

    void SetNodePerimeterVertices(HScene scene, HNode node, uint32_t vertices)
    {
        // Drops the top bit, so the stored count stays within the range of a signed 32-bit
        // integer. 32 stays 32, and 0x80000003 becomes 3.
        GetNode(scene, node)->m_PerimeterVertices = vertices & 0x7fffffff;
    }

    PieBounds GetNodeOuterBounds(HScene scene, HNode node)
    {
        return (PieBounds)GetNode(scene, node)->m_OuterBounds;
    }

    void SetNodeOuterBounds(HScene scene, HNode node, PieBounds bounds)
    {
        GetNode(scene, node)->m_OuterBounds = bounds;
    }

    // Flags ---------------------------------------------------------------------------------------

    static uint32_t GetNodeFlag(HScene scene, HNode node, NodeFlagField field)
    {
        return GetFlag(GetNode(scene, node)->m_Flags, field);
    }

    // Writes one field of the packed flag word. It does not raise FLAG_DIRTY, so a setter built on
    // it that needs a transform update must request that itself.
    static void SetNodeFlag(HScene scene, HNode node, NodeFlagField field, uint32_t value)
    {
        SetFlag(&GetNode(scene, node)->m_Flags, field, value);
    }

    BlendMode GetNodeBlendMode(HScene scene, HNode node)
    {
        return (BlendMode)GetNodeFlag(scene, node, FLAG_BLEND_MODE);
    }

    void SetNodeBlendMode(HScene scene, HNode node, BlendMode blend_mode)
    {
        SetNodeFlag(scene, node, FLAG_BLEND_MODE, blend_mode);
    }

    NodeType GetNodeType(HScene scene, HNode node)
    {
        return (NodeType)GetNodeFlag(scene, node, FLAG_NODE_TYPE);
    }

    XAnchor GetNodeXAnchor(HScene scene, HNode node)
    {
        return (XAnchor)GetNodeFlag(scene, node, FLAG_X_ANCHOR);
    }

    void SetNodeXAnchor(HScene scene, HNode node, XAnchor anchor)
    {
        SetNodeFlag(scene, node, FLAG_X_ANCHOR, anchor);
    }

    YAnchor GetNodeYAnchor(HScene scene, HNode node)
    {
        return (YAnchor)GetNodeFlag(scene, node, FLAG_Y_ANCHOR);
    }

    void SetNodeYAnchor(HScene scene, HNode node, YAnchor anchor)
    {
        SetNodeFlag(scene, node, FLAG_Y_ANCHOR, anchor);
    }

    Pivot GetNodePivot(HScene scene, HNode node)
    {
        return (Pivot)GetNodeFlag(scene, node, FLAG_PIVOT);
    }

    void SetNodePivot(HScene scene, HNode node, Pivot pivot)
    {
        SetNodeFlag(scene, node, FLAG_PIVOT, pivot);
    }

    AdjustMode GetNodeAdjustMode(HScene scene, HNode node)
    {
        return (AdjustMode)GetNodeFlag(scene, node, FLAG_ADJUST_MODE);
    }

    void SetNodeAdjustMode(HScene scene, HNode node, AdjustMode mode)
    {
        SetNodeFlag(scene, node, FLAG_ADJUST_MODE, mode);
    }

    SizeMode GetNodeSizeMode(HScene scene, HNode node)
    {
        return (SizeMode)GetNodeFlag(scene, node, FLAG_SIZE_MODE);
    }

    bool GetNodeLineBreak(HScene scene, HNode node)
    {
        return GetNodeFlag(scene, node, FLAG_LINE_BREAK) != 0;
    }

    void SetNodeLineBreak(HScene scene, HNode node, bool line_break)
    {
        SetNodeFlag(scene, node, FLAG_LINE_BREAK, line_break);
    }

    bool GetNodeInheritAlpha(HScene scene, HNode node)
    {
        return GetNodeFlag(scene, node, FLAG_INHERIT_ALPHA) != 0;
    }

    void SetNodeInheritAlpha(HScene scene, HNode node, bool inherit_alpha)
    {
        SetNodeFlag(scene, node, FLAG_INHERIT_ALPHA, inherit_alpha);
    }

    ClippingMode GetNodeClippingMode(HScene scene, HNode node)
    {
        return (ClippingMode)GetNodeFlag(scene, node, FLAG_CLIPPING_MODE);
    }

    // Takes effect at the next RenderScene, which collects the clippers afresh on each call. Only
    // CLIPPING_MODE_STENCIL makes the node a clipper; with another mode the node and its children
    // belong to the enclosing clipper's scope.
    void SetNodeClippingMode(HScene scene, HNode node, ClippingMode mode)
    {
        SetNodeFlag(scene, node, FLAG_CLIPPING_MODE, mode);
    }

    bool GetNodeClippingVisible(HScene scene, HNode node)
    {
        return GetNodeFlag(scene, node, FLAG_CLIPPING_VISIBLE) != 0;
    }

    // A visible clipper gets a second render entry that draws it, besides the one that writes its
    // shape to the stencil. Each visible clipper therefore adds one to the entry count.
    void SetNodeClippingVisible(HScene scene, HNode node, bool visible)
    {
        SetNodeFlag(scene, node, FLAG_CLIPPING_VISIBLE, visible);
    }

    bool GetNodeClippingInverted(HScene scene, HNode node)
    {
        return GetNodeFlag(scene, node, FLAG_CLIPPING_INVERTED) != 0;
    }

    // The choice affects how fast stencil bits run out. Three plain sibling clippers share a field
    // of two bits, while three inverted ones take a whole bit each.
    void SetNodeClippingInverted(HScene scene, HNode node, bool inverted)
    {
        SetNodeFlag(scene, node, FLAG_CLIPPING_INVERTED, inverted);
    }

    bool GetNodeIsBone(HScene scene, HNode node)
    {
        return GetNodeFlag(scene, node, FLAG_IS_BONE) != 0;
    }

    void SetNodeIsBone(HScene scene, HNode node, bool is_bone)
    {
        SetNodeFlag(scene, node, FLAG_IS_BONE, is_bone);
    }

    // The flag is written first because UpdateNodeSizeFromTexture reads it. Switching to automatic
    // takes the texture's size at once; switching away returns early there, so the node keeps the
    // size it last had.
    void SetNodeSizeMode(HScene scene, HNode node, SizeMode size_mode)
    {
        InternalNode* n = GetNode(scene, node);
        SetFlag(&n->m_Flags, FLAG_SIZE_MODE, size_mode);
        UpdateNodeSizeFromTexture(scene, n);
    }

    // Auto-sized nodes (not particle effects or custom nodes) take the image size of their
    // texture id: a texture-table entry with an object, else a dynamic texture's size.
    void UpdateNodeSizeFromTexture(HScene scene, InternalNode* n)
    {
        uint32_t type = GetFlag(n->m_Flags, FLAG_NODE_TYPE);
        if (GetFlag(n->m_Flags, FLAG_SIZE_MODE) != SIZE_MODE_AUTO || type == NODE_TYPE_PARTICLEFX ||
            type == NODE_TYPE_CUSTOM)
            return;
        qvVMath::Vector4& size = n->m_Properties[PROPERTY_SIZE];
        // An entry in the texture table ends the search even if it has no texture object, in which
        // case the size is left alone. An id in neither table also leaves the size as it was. Only
        // x and y are written.
        if (TextureInfo* info = scene->m_Textures.Get(n->m_TextureId))
        {
            if (info->m_Texture)
            {
                size.x = (float)info->m_OriginalWidth;
                size.y = (float)info->m_OriginalHeight;
            }
        }
        else if (DynamicTexture* texture = scene->m_DynamicTextures.Get(n->m_TextureId))
        {
            size.x = (float)texture->m_Width;
            size.y = (float)texture->m_Height;
        }
    }

    // Climbs until it meets a disabled node or the root, then tests the node it stopped at. An
    // enabled child of a disabled parent stops at the parent and gives false; a chain enabled all
    // the way ends at the root and gives true.
    bool IsNodeEnabledRecursive(HScene scene, const InternalNode* n)
    {
        while (GetFlag(n->m_Flags, FLAG_ENABLED) && n->m_ParentIndex != INVALID_INDEX)
            n = &scene->m_Nodes[n->m_ParentIndex];
        return GetFlag(n->m_Flags, FLAG_ENABLED) != 0;
    }

    bool IsNodeEnabled(HScene scene, HNode node, bool recursive)
    {
        InternalNode* n = GetNode(scene, node);
        if (!recursive)
            return GetFlag(n->m_Flags, FLAG_ENABLED) != 0;
        return IsNodeEnabledRecursive(scene, n);
    }

    void SetNodeEnabled(HScene scene, HNode node, bool enabled)
    {
        InternalNode* n = GetNode(scene, node);
        SetFlag(&n->m_Flags, FLAG_ENABLED, enabled);
        // Rendering skips a disabled node together with its subtree, so transforms below it may be
        // out of date by the time it is enabled again. Disabling needs no such mark.
        if (enabled)
            SetNodeDirtyRecursive(scene, n);
    }

    // Text and id -------------------------------------------------------------------------------

    const char* GetNodeText(HScene scene, HNode node)
    {
        // Hands out the node's own buffer, or null if no text is set. The pointer is valid only
        // until the next SetNodeText on this node, which frees the buffer.
        return GetNode(scene, node)->m_Text;
    }

    // The node owns a private copy, so the caller's string may go away afterwards. Null clears the
    // text, while an empty string is stored as a one-byte copy.
    void SetNodeText(HScene scene, HNode node, const char* text)
    {
        InternalNode* n = GetNode(scene, node);
        char* copy = 0;
        if (text)
        {
            size_t size = strlen(text) + 1;
            copy = (char*)malloc(size);
            memcpy(copy, text, size);
        }
        // The text given may be the node's own.
        free(n->m_Text);
        n->m_Text = copy;
    }

    qvHashId GetNodeId(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_NodeId;
    }

    void SetNodeId(HScene scene, HNode node, const char* id)
    {
        SetNodeId(scene, node, qvHashString64(id));
    }

    // No check is made for another node with the same id, so duplicates are accepted.
    void SetNodeId(HScene scene, HNode node, qvHashId id)
    {
        GetNode(scene, node)->m_NodeId = id;
    }

    // Textures, fonts, layers, particle effects ---------------------------------------------------

    Result SetNodeTexture(HScene scene, HNode node, const char* texture_id)
    {
        return SetNodeTexture(scene, node, qvHashString64(texture_id));
    }

    // Binds by id, trying the texture table first and the dynamic textures second, so an id
    // present in both resolves to the table entry. The result reports only whether the id was
    // found.
    Result SetNodeTexture(HScene scene, HNode node, qvHashId texture_id)
    {
        InternalNode* n = GetNode(scene, node);
        // The flipbook plays frames of the texture set being replaced, so it is cancelled first.
        // This happens before the lookup and therefore also when the new id turns out to be
        // unknown.
        if (n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
        {
            CancelNodeFlipbookAnim(scene, n);
            n->m_FlipbookAnimId = 0;
        }

        if (TextureInfo* info = scene->m_Textures.Get(texture_id))
        {
            // The id must be stored before the size update, which looks the texture up again
            // through m_TextureId.
            n->m_TextureId = texture_id;
            // The entry's object may be null. The node is then bound without a texture and keeps
            // its size, and the result is still RESULT_OK.
            n->m_Texture = info->m_Texture;
            n->m_TextureType = info->m_Type;
            UpdateNodeSizeFromTexture(scene, n);
            return RESULT_OK;
        }
        if (DynamicTexture* texture = scene->m_DynamicTextures.Get(texture_id))
        {
            n->m_TextureId = texture_id;
            n->m_Texture = texture->m_Handle;
            n->m_TextureType = NODE_TEXTURE_TYPE_DYNAMIC;
            UpdateNodeSizeFromTexture(scene, n);
            return RESULT_OK;
        }
        // An unknown id unbinds the old texture, unlike fonts and layers, where a failed lookup
        // changes nothing. m_TextureId and the size keep their earlier values, so after a failure
        // the id does not describe what is bound.
        n->m_Texture = 0;
        n->m_TextureType = NODE_TEXTURE_TYPE_NONE;
        return RESULT_RESOURCE_NOT_FOUND;
    }

    // Binds an object directly, without consulting the scene's tables. The pointer's numeric value
    // serves as the id, so GetNodeTextureId still tells such textures apart. Neither the node's
    // size nor its flipbook state is touched.
    void SetNodeTextureRaw(HScene scene, HNode node, NodeTextureType type, void* texture)
    {
        InternalNode* n = GetNode(scene, node);
        n->m_TextureType = type;
        n->m_Texture = texture;
        n->m_TextureId = (qvHashId)(uintptr_t)texture;
    }

    // The type tells what kind of object the untyped pointer refers to, so a caller that uses the
    // pointer should ask for both. out_type may be null.
    void* GetNodeTexture(HScene scene, HNode node, NodeTextureType* out_type)
    {
        InternalNode* n = GetNode(scene, node);
        if (out_type)
            *out_type = (NodeTextureType)n->m_TextureType;
        return n->m_Texture;
    }

    qvHashId GetNodeTextureId(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_TextureId;
    }

    Result SetNodeFont(HScene scene, HNode node, const char* font_id)
    {
        return SetNodeFont(scene, node, qvHashString64(font_id));
    }

    // The lookup comes before any write, so an unknown id leaves the node with its previous font.
    // The node copies the font pointer held in the table.
    Result SetNodeFont(HScene scene, HNode node, qvHashId font_id)
    {
        void** font = scene->m_Fonts.Get(font_id);
        if (!font)
            return RESULT_RESOURCE_NOT_FOUND;
        InternalNode* n = GetNode(scene, node);
        n->m_FontId = font_id;
        n->m_Font = *font;
        return RESULT_OK;
    }

    void* GetNodeFont(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Font;
    }

    qvHashId GetNodeFontId(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_FontId;
    }

    Result SetNodeLayer(HScene scene, HNode node, const char* layer_id)
    {
        return SetNodeLayer(scene, node, qvHashString64(layer_id));
    }

    Result SetNodeLayer(HScene scene, HNode node, qvHashId layer_id)
    {
        // The test is on the pointer, not on the value it leads to, so layer index 0 is not
        // mistaken for a missing layer.
        uint16_t* index = scene->m_Layers.Get(layer_id);
        if (!index)
            return RESULT_RESOURCE_NOT_FOUND;
        InternalNode* n = GetNode(scene, node);
        n->m_LayerId = layer_id;
        // The index is copied so that ordering a frame needs no table lookup. It has to change
        // together with m_LayerId.
        n->m_LayerIndex = *index;
        return RESULT_OK;
    }

    qvHashId GetNodeLayerId(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_LayerId;
    }

    // A node on DEFAULT_LAYER takes the layer of its nearest ancestor that has one of its own. A
    // label without a layer inside a button on layer index 3 gives 3. If the whole chain is on the
    // default layer, the root's stored index is returned. Rendering puts the result into the sort
    // key of each entry.
    uint16_t GetNodeLayerIndex(HScene scene, const InternalNode* n)
    {
        while (n->m_LayerId == DEFAULT_LAYER && n->m_ParentIndex != INVALID_INDEX)
            n = &scene->m_Nodes[n->m_ParentIndex];
        return n->m_LayerIndex;
    }

    uint16_t GetNodeLayerIndex(HScene scene, HNode node)
    {
        return GetNodeLayerIndex(scene, GetNode(scene, node));
    }

    // Tests the node type before the id, so a wrong node gives RESULT_WRONG_TYPE even if the
    // effect is unknown too. Only the id is recorded; no effect is started here.
    Result SetNodeParticlefx(HScene scene, HNode node, qvHashId particlefx_id)
    {
        InternalNode* n = GetNode(scene, node);
        if (GetFlag(n->m_Flags, FLAG_NODE_TYPE) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        if (!scene->m_Particlefxs.Get(particlefx_id))
            return RESULT_RESOURCE_NOT_FOUND;
        n->m_ParticlefxId = particlefx_id;
        return RESULT_OK;
    }

    // On a node of another type the output is left unwritten, so check the result before reading
    // it.
    Result GetNodeParticlefx(HScene scene, HNode node, qvHashId* particlefx_id)
    {
        InternalNode* n = GetNode(scene, node);
        if (GetFlag(n->m_Flags, FLAG_NODE_TYPE) != NODE_TYPE_PARTICLEFX)
            return RESULT_WRONG_TYPE;
        *particlefx_id = n->m_ParticlefxId;
        return RESULT_OK;
    }

    // RenderScene calls this once per sorted entry, after the size and transform updates, so
    // m_Size is current. A node with several entries, such as a visible clipper or an effect with
    // many emitters, gets one equal record for each. The color is the node's own; the calculated
    // opacity is kept in a separate array. Texture and font are copied as bare pointers and stay
    // owned elsewhere.
    void FillNodeRenderState(const InternalNode* n, NodeRenderState* out)
    {
        out->m_Color = n->m_Properties[PROPERTY_COLOR];
        out->m_Slice9 = n->m_Properties[PROPERTY_SLICE9];
        out->m_Size = qvVMath::Vector3(n->m_Properties[PROPERTY_SIZE]);
        out->m_Texture = n->m_Texture;
        out->m_Font = n->m_Font;
        // Only a texture set has animation frames to take coordinates from; for other texture
        // types the pointer is null.
        out->m_FlipbookUV = n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET ? CurrentFrameUV(n) : 0;
        out->m_InnerRadius = n->m_Properties[PROPERTY_PIE_PARAMS].x;
        out->m_PieFillAngle = n->m_Properties[PROPERTY_PIE_PARAMS].y;
        out->m_PerimeterVertices = n->m_PerimeterVertices;
        out->m_CustomType = n->m_CustomType;
        out->m_Type = GetFlag(n->m_Flags, FLAG_NODE_TYPE);
        out->m_TextureType = n->m_TextureType;
        out->m_BlendMode = GetFlag(n->m_Flags, FLAG_BLEND_MODE);
        out->m_OuterBounds = n->m_OuterBounds;
        out->m_IsBone = GetFlag(n->m_Flags, FLAG_IS_BONE) != 0;
        out->m_FlipHorizontal = n->m_FlipbookAnimDesc.m_FlipHorizontal != 0;
        out->m_FlipVertical = n->m_FlipbookAnimDesc.m_FlipVertical != 0;
    }

    uint32_t GetNodeCustomType(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_CustomType;
    }

    void* GetNodeCustomData(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_CustomData;
    }

    // Reset points ------------------------------------------------------------------------------

    void SetNodeResetPoint(HScene scene, HNode node)
    {
        // Saves the property vectors and the whole flag word, which includes the enabled state,
        // anchors and clipping settings. Text, texture, font and layer are not part of it. A
        // second call replaces the earlier reset point.
        InternalNode* n = GetNode(scene, node);
        memcpy((void*)n->m_ResetPointProperties, (const void*)n->m_Properties, sizeof(n->m_Properties));
        n->m_ResetPointFlags = n->m_Flags;
        n->m_HasResetPoint = 1;
    }

    // Restores each live node that has a reset point and leaves the others' properties and flags
    // alone. The reset point is kept, so the scene can be reset again.
    void ResetNodes(HScene scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // The array also holds unused slots, marked by an invalid index, which must not be
            // restored.
            if (n->m_Index == INVALID_INDEX || !n->m_HasResetPoint)
                continue;
            memcpy((void*)n->m_Properties, (const void*)n->m_ResetPointProperties, sizeof(n->m_Properties));
            // Replaces all flags at once, so changes made since the reset point, such as disabling
            // the node, are undone.
            n->m_Flags = n->m_ResetPointFlags;
            // The copy may predate the last transform update; the restored values need one.
            SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
        }
        // Runs once for the whole scene, even if no node had a reset point.
        DropAllAnimations(scene);
    }
}
