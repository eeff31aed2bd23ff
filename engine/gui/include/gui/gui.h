#ifndef GUI_GUI_H
#define GUI_GUI_H

#include <stddef.h>
#include <stdint.h>

#include <qvlib/easing.h>
#include <qvlib/vmath.h>
#include <qvsdk/qvlib/hash.h>

#include <script/script.h>

// GUI scenes: retained-mode user interfaces. A scene is a fixed-capacity pool of nodes (boxes,
// texts, pies, particle effects and custom nodes) in ordered child lists, the tables of resources
// its nodes name by id (textures, dynamic textures, fonts, layers, layouts, particle effects), the
// property animations running on them, and the gui script that drives them. One context exists
// per process; it owns the Lua state every gui script runs in and the physical window size.
//
// The scene is also the Lua instance of its script: its record lives inside a full userdata of
// the type "GuiScriptInstance", so a scene's address stays fixed for its whole life.
//
// Everything here runs on the main thread.

namespace qvMessage
{
    struct URL;
    struct Message;
}

namespace qvScriptQDF
{
    struct LuaSource;
}

namespace qvParticle
{
    struct Context;
    struct EmitterStateChangedData;
}

namespace qvGui
{
    enum Result
    {
        RESULT_OK                     = 0,
        RESULT_SYNTAX_ERROR           = -1,
        RESULT_SCRIPT_ERROR           = -2,
        RESULT_OUT_OF_RESOURCES       = -4,
        RESULT_RESOURCE_NOT_FOUND     = -5,
        RESULT_TEXTURE_ALREADY_EXISTS = -6,
        RESULT_INVAL_ERROR            = -7,
        RESULT_INF_RECURSION          = -8,
        RESULT_DATA_ERROR             = -9,
        RESULT_WRONG_TYPE             = -10,
    };

    typedef struct Context* HContext;
    typedef struct Scene*   HScene;
    typedef struct Script*  HScript;
    // version << 16 | index into the scene's node array (qvHandle); 0 is no node.
    typedef uint32_t HNode;

    // Scenes hold at most this many nodes: node links are u16 with 0xffff for none, and the
    // per-frame working arrays (two entries a node) are counted in u16.
    static const uint32_t MAX_NODE_COUNT = 0x7fff;

    // Enumerations -------------------------------------------------------------------------------

    enum AdjustReference
    {
        // Only nodes without a parent adapt to the physical resolution.
        ADJUST_REFERENCE_ROOT     = 0,
        // Every node adapts, relative to its parent's size.
        ADJUST_REFERENCE_PARENT   = 1,
        ADJUST_REFERENCE_DISABLED = 2,
    };

    enum NodeType
    {
        NODE_TYPE_BOX        = 0,
        NODE_TYPE_TEXT       = 1,
        NODE_TYPE_PIE        = 2,
        // 3 and 4 are kinds of scene data this module never creates.
        NODE_TYPE_PARTICLEFX = 5,
        NODE_TYPE_CUSTOM     = 6,
    };

    enum Property
    {
        PROPERTY_POSITION    = 0,
        // Euler angles in degrees about x, y and z.
        PROPERTY_ROTATION    = 1,
        PROPERTY_SCALE       = 2,
        // w is the node's alpha.
        PROPERTY_COLOR       = 3,
        PROPERTY_SIZE        = 4,
        PROPERTY_OUTLINE     = 5,
        PROPERTY_SHADOW      = 6,
        PROPERTY_SLICE9      = 7,
        // x inner radius, y fill angle in degrees.
        PROPERTY_PIE_PARAMS  = 8,
        // x leading, y tracking.
        PROPERTY_TEXT_PARAMS = 9,
        PROPERTY_COUNT       = 10,
    };

    enum NodeTextureType
    {
        NODE_TEXTURE_TYPE_NONE        = 0,
        NODE_TEXTURE_TYPE_TEXTURE     = 1,
        // An atlas or tile source with flipbook animations.
        NODE_TEXTURE_TYPE_TEXTURE_SET = 2,
        // A texture a script made.
        NODE_TEXTURE_TYPE_DYNAMIC     = 3,
    };

    enum BlendMode
    {
        BLEND_ALPHA     = 0,
        BLEND_ADD       = 1,
        BLEND_ADD_ALPHA = 2,
        BLEND_MULT      = 3,
    };

    // ANCHOR_NONE (0) serves both axes.
    enum XAnchor
    {
        ANCHOR_NONE  = 0,
        ANCHOR_LEFT  = 1,
        ANCHOR_RIGHT = 2,
    };

    enum YAnchor
    {
        ANCHOR_TOP    = 1,
        ANCHOR_BOTTOM = 2,
    };

    enum Pivot
    {
        PIVOT_CENTER = 0,
        PIVOT_N      = 1,
        PIVOT_NE     = 2,
        PIVOT_E      = 3,
        PIVOT_SE     = 4,
        PIVOT_S      = 5,
        PIVOT_SW     = 6,
        PIVOT_W      = 7,
        PIVOT_NW     = 8,
    };

    enum AdjustMode
    {
        ADJUST_FIT     = 0,
        ADJUST_ZOOM    = 1,
        ADJUST_STRETCH = 2,
    };

    enum SizeMode
    {
        SIZE_MODE_MANUAL = 0,
        SIZE_MODE_AUTO   = 1,
    };

    enum ClippingMode
    {
        CLIPPING_MODE_NONE    = 0,
        CLIPPING_MODE_STENCIL = 2,
    };

    enum PieBounds
    {
        PIEBOUNDS_RECTANGLE = 0,
        PIEBOUNDS_ELLIPSE   = 1,
    };

    // Numbered as the gui module's PLAYBACK_ constants; 3 to 5 loop.
    enum Playback
    {
        PLAYBACK_ONCE_FORWARD  = 0,
        PLAYBACK_ONCE_BACKWARD = 1,
        PLAYBACK_ONCE_PINGPONG = 2,
        PLAYBACK_LOOP_FORWARD  = 3,
        PLAYBACK_LOOP_BACKWARD = 4,
        PLAYBACK_LOOP_PINGPONG = 5,
        // In a flipbook description: the texture-set animation does not play.
        PLAYBACK_NONE          = 6,
        PLAYBACK_COUNT         = 7,
    };

    // Bits of CalculateNodeTransform's flags.
    enum CalculateNodeTransformFlags
    {
        // Text nodes are scaled by their size too.
        CALCULATE_NODE_BOUNDARY = 1 << 0,
        // The unit square is scaled to the node's size, and the size places the pivot.
        CALCULATE_NODE_SIZE     = 1 << 1,
        CALCULATE_NODE_PIVOT    = 1 << 2,
    };

    // Records --------------------------------------------------------------------------------------

    struct TextMetrics
    {
        float m_Width;
        float m_Height;
        float m_MaxAscent;
        float m_MaxDescent;
    };

    // The flipbook of a texture-set node, filled by the scene's fetch callback from the texture
    // set's animation. The owner maps the texture set's playback to this module's numbering
    // (PLAYBACK_ONCE_PINGPONG 6 becomes 2; 6 here means "does not play").
    struct NodeFlipbookAnimDesc
    {
        struct
        {
            uint32_t m_Start : 13;
            // One past the last frame.
            uint32_t m_End : 13;
            uint32_t m_Playback : 4;
            uint32_t : 2;
        } m_State;
        // Pixels of the atlas texture.
        uint16_t m_TextureWidth;
        uint16_t m_TextureHeight;
        uint8_t  m_FPS;
        // 8 floats a frame: four (u, v) corners in the order the renderer draws them.
        const float* m_FrameTexCoords;
        // The texture-set resource; opaque here.
        void* m_TextureSet;
        uint8_t m_FlipHorizontal : 1;
        uint8_t m_FlipVertical : 1;
    };
    static_assert(sizeof(((NodeFlipbookAnimDesc*)0)->m_State) == 4, "flipbook state is one u32");

    // Completion callback of an animation: finished is true when it ran to its end, false when it
    // was replaced, cancelled, refused or went with its node or scene. Every animation calls it
    // exactly once.
    typedef void (*AnimationComplete)(HScene scene, HNode node, bool finished, void* userdata1, void* userdata2);

    // The easing curve of an animation is the base library's qvEasing::Curve, whose three words
    // belong to the curve's owner: m_UserData1 holds the release function (an EasingCurveRelease,
    // null for none), m_UserData2 the scene, m_UserData3 a reference to the custom curve's vector.
    // The release function is called with the curve exactly once, when the animation that owns
    // the curve finishes or is dropped on any path.
    typedef void (*EasingCurveRelease)(qvEasing::Curve* curve);

    inline void SetCurveRelease(qvEasing::Curve* curve, EasingCurveRelease release)
    {
        curve->m_UserData1 = (void*)release;
    }

    inline EasingCurveRelease GetCurveRelease(const qvEasing::Curve& curve)
    {
        return (EasingCurveRelease)curve.m_UserData1;
    }

    // A row of the property-name table: a name ("position", "color.w", "fill_angle" ...), the
    // property it names and the component (0 to 3 for x to w, 255 for the whole vector).
    struct PropertyDesc
    {
        qvHashId m_Hash;
        uint32_t m_Property;
        uint8_t  m_Component;
    };

    // Context ------------------------------------------------------------------------------------

    // Writes the message URL of the running instance.
    typedef void (*GetURLCallback)(HScene scene, qvMessage::URL* out_url);
    typedef uintptr_t (*GetUserDataCallback)(HScene scene);
    typedef qvHashId (*ResolvePathCallback)(HScene scene, const char* path, uint32_t path_size);
    typedef void (*GetTextMetricsCallback)(const void* font, const char* text, float width, bool line_break,
                                           float leading, float tracking, TextMetrics* out_metrics);

    struct NewContextParams
    {
        NewContextParams();

        qvScript::HContext     m_ScriptContext;
        GetURLCallback         m_GetURLCallback;
        GetUserDataCallback    m_GetUserDataCallback;
        ResolvePathCallback    m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t               m_PhysicalWidth;
        uint32_t               m_PhysicalHeight;
        uint32_t               m_DefaultProjectWidth;
        uint32_t               m_DefaultProjectHeight;
        uint32_t               m_Dpi;
    };

    HContext NewContext(const NewContextParams& params);
    // Scenes are not deleted by it: their owners delete them first.
    void DeleteContext(HContext context, qvScript::HContext script_context);

    // Stores the size and tells every scene, in the order they were made: the resolution-changed
    // flag is set and the resize callback called.
    void SetPhysicalResolution(HContext context, uint32_t width, uint32_t height);
    void GetPhysicalResolution(HContext context, uint32_t* width, uint32_t* height);
    void SetDefaultResolution(HContext context, uint32_t width, uint32_t height);
    void GetDefaultResolution(HContext context, uint32_t* width, uint32_t* height);
    uint32_t GetDisplayDpi(HContext context);
    void SetDefaultFont(HContext context, void* font);
    void SetDisplayProfiles(HContext context, void* display_profiles);
    lua_State* GetLuaState(HContext context);

    // Scene --------------------------------------------------------------------------------------

    // (custom context, scene, node, custom type) -> custom data
    typedef void* (*CreateCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type);
    typedef void (*DestroyCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type,
                                              void* custom_data);
    // (custom context, scene, new node, custom type, source's custom data) -> the clone's data
    typedef void* (*CloneCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type,
                                             void* source_custom_data);
    typedef void (*UpdateCustomNodeCallback)(void* context, HScene scene, HNode node, uint32_t custom_type,
                                             void* custom_data, float dt);
    typedef void* (*GetResourceCallback)(void* context, HScene scene, qvHashId resource_id, qvHashId suffix_hash);

    enum FetchTextureSetAnimResult
    {
        FETCH_ANIMATION_OK        = 0,
        FETCH_ANIMATION_NOT_FOUND = -1,
        // Other negative values: other failures, reported with their number.
    };
    // (texture set, animation id, out description) -> FetchTextureSetAnimResult
    typedef int (*FetchTextureSetAnimCallback)(void* texture_set, qvHashId animation, NodeFlipbookAnimDesc* out_data);
    typedef void (*OnWindowResizeCallback)(HScene scene, uint32_t width, uint32_t height);

    struct NewSceneParams
    {
        NewSceneParams();

        // At most MAX_NODE_COUNT.
        uint32_t m_MaxNodes;
        uint32_t m_MaxAnimations;
        // Capacity of the texture table and, separately, of the dynamic texture table.
        uint32_t m_MaxTextures;
        uint32_t m_MaxFonts;
        uint32_t m_MaxParticlefxs;
        // Live particle instances; 0 unless the owner sets it.
        uint32_t m_MaxParticlefx;
        uint32_t m_MaxLayers;
        qvParticle::Context* m_ParticlefxContext;
        void* m_UserData;
        CreateCustomNodeCallback  m_CreateCustomNodeCallback;
        DestroyCustomNodeCallback m_DestroyCustomNodeCallback;
        CloneCustomNodeCallback   m_CloneCustomNodeCallback;
        UpdateCustomNodeCallback  m_UpdateCustomNodeCallback;
        void* m_CreateCustomNodeCallbackContext;
        GetResourceCallback m_GetResourceCallback;
        void* m_GetResourceCallbackContext;
        FetchTextureSetAnimCallback m_FetchTextureSetAnimCallback;
        OnWindowResizeCallback m_OnWindowResizeCallback;
        AdjustReference m_AdjustReference;
        qvScript::HScriptWorld m_ScriptWorld;
    };

    HScene NewScene(HContext context, const NewSceneParams& params);
    // Animations still running are dropped (finished false); particle instances are the owner's,
    // who calls FinalScene first.
    void DeleteScene(HScene scene);

    // Every scene gets a number of its own from a process-wide counter, never 0. Node proxies in
    // Lua carry it, so one that outlives its scene is not taken for a node of a new scene that
    // happens to reuse the address.
    uint32_t GetSceneSerial(HScene scene);

    Result SetSceneScript(HScene scene, HScript script);
    HScript GetSceneScript(HScene scene);
    HContext GetSceneContext(HScene scene);

    void SetSceneResolution(HScene scene, uint32_t width, uint32_t height);
    void GetSceneResolution(HScene scene, uint32_t* width, uint32_t* height);
    void GetPhysicalResolution(HScene scene, uint32_t* width, uint32_t* height);
    uint32_t GetDisplayDpi(HScene scene);
    void* GetDisplayProfiles(HScene scene);
    void SetSceneAdjustReference(HScene scene, AdjustReference adjust_reference);
    AdjustReference GetSceneAdjustReference(HScene scene);
    void* GetSceneUserData(HScene scene);
    void SetSceneUserData(HScene scene, void* user_data);
    // 0 to 15; the gui module's set_render_order clamps.
    uint16_t GetRenderOrder(HScene scene);
    void SetRenderOrder(HScene scene, uint16_t render_order);

    // Nodes in use, those pending deletion and those waiting for their particles included.
    uint32_t GetNodeCount(HScene scene);
    uint32_t GetParticlefxCount(HScene scene);
    // The get-resource callback's answer; null without one.
    void* GetResource(HScene scene, qvHashId resource_id, qvHashId suffix_hash);

    // Zeroes the metrics, then measures with the context's callback; -5 for a font the scene
    // does not have.
    Result GetTextMetrics(HScene scene, const char* text, const char* font_id, float width, bool line_break,
                          float leading, float tracking, TextMetrics* metrics);
    Result GetTextMetrics(HScene scene, const char* text, qvHashId font_id, float width, bool line_break,
                          float leading, float tracking, TextMetrics* metrics);

    // Every node, its links and the animations (finished false) go; the pool hands out 0, 1, ...
    // again.
    void ClearNodes(HScene scene);

    // Scene tables ---------------------------------------------------------------------------------

    Result AddTexture(HScene scene, qvHashId texture_id, void* texture, NodeTextureType type,
                      uint32_t original_width, uint32_t original_height);
    // The id must be present.
    void RemoveTexture(HScene scene, qvHashId texture_id);
    void ClearTextures(HScene scene);

    Result AddFont(HScene scene, qvHashId font_id, void* font, qvHashId path_hash);
    void AddFontPath(HScene scene, void* font, qvHashId path_hash);
    qvHashId GetFontPath(HScene scene, qvHashId font_id);
    // The id must be present.
    void RemoveFont(HScene scene, qvHashId font_id);
    void ClearFonts(HScene scene);

    Result AddLayer(HScene scene, const char* layer_name);

    Result AddLayout(HScene scene, const char* layout_id);
    void AllocateLayouts(HScene scene, uint32_t node_count, uint32_t layout_count);
    void ClearLayouts(HScene scene);
    qvHashId GetLayout(HScene scene);
    uint16_t GetLayoutCount(HScene scene);
    Result GetLayoutId(HScene scene, uint16_t layout_index, qvHashId* layout_id);
    // 0 with an error for an id the scene does not have.
    uint16_t GetLayoutIndex(HScene scene, qvHashId layout_id);
    // (scene, node, the node's desc for the layout)
    typedef void (*ApplyLayoutCallback)(HScene scene, HNode node, const void* desc);
    Result SetLayout(HScene scene, qvHashId layout_id, ApplyLayoutCallback apply);
    Result SetNodeLayoutDesc(HScene scene, HNode node, const void* desc, uint16_t layout_index_start,
                             uint16_t layout_index_end);

    Result AddParticlefx(HScene scene, const char* particlefx_id, void* particlefx_prototype);
    // The id must be present.
    void RemoveParticlefx(HScene scene, const char* particlefx_id);

    // Dynamic textures -----------------------------------------------------------------------------
    //
    // Made by scripts, uploaded at the next render through the render callbacks. image_type is a
    // qvImage::Type; buffer_size must be width * height * bytes per pixel exactly (computed in 64
    // bits), and neither side may be 0.

    Result NewDynamicTexture(HScene scene, qvHashId texture_id, uint32_t width, uint32_t height, uint32_t image_type,
                             bool flip, const void* buffer, uint32_t buffer_size);
    Result SetDynamicTextureData(HScene scene, qvHashId texture_id, uint32_t width, uint32_t height,
                                 uint32_t image_type, bool flip, const void* buffer, uint32_t buffer_size);
    Result DeleteDynamicTexture(HScene scene, qvHashId texture_id);
    // The pixels given since the last render; the buffer belongs to the scene.
    Result GetDynamicTextureData(HScene scene, qvHashId texture_id, uint32_t* out_width, uint32_t* out_height,
                                 uint32_t* out_image_type, const void** out_buffer);
    // Copies the rows of source into destination last row first; false (with an error) when size
    // is not height rows of the type's row bytes.
    bool FlipImageRows(uint32_t width, uint32_t height, const uint8_t* source, uint64_t size, uint32_t image_type,
                       uint8_t* destination);

    // Nodes --------------------------------------------------------------------------------------

    // 0 when the scene's node pool is exhausted.
    HNode NewNode(HScene scene, const qvVMath::Point3& position, const qvVMath::Vector3& size, NodeType node_type,
                  uint32_t custom_type);
    // Copies the node without its children; the clone becomes the last root node.
    Result CloneNode(HScene scene, HNode node, HNode* out_node);
    // Particle instances are stopped; a node whose particles still live waits for them.
    void DeleteNode(HScene scene, HNode node);
    void DeleteNodeImmediate(HScene scene, HNode node, bool destroy_particles_now);
    // Whether the handle names a node scripts may use: in use, matching, not deleted.
    bool IsNodeValid(HScene scene, HNode node);
    // The same without the deleted test.
    bool NodeExists(HScene scene, HNode node);

    // 0 for the root, -8 for a cycle; the same parent keeps the node's place among its siblings.
    Result SetNodeParent(HScene scene, HNode node, HNode parent, bool keep_scene_transform);
    // reference 0: the last root node.
    void MoveNodeAbove(HScene scene, HNode node, HNode reference);
    // reference 0: the first root node.
    void MoveNodeBelow(HScene scene, HNode node, HNode reference);
    HNode GetNodeParent(HScene scene, HNode node);
    // With node 0, the first node without a parent in array order.
    HNode GetFirstChildNode(HScene scene, HNode node);
    HNode GetNextNode(HScene scene, HNode node);
    HNode GetNodeById(HScene scene, const char* id);
    HNode GetNodeById(HScene scene, qvHashId id);

    // Node accessors: the handle must name a node in use (asserted).
    qvVMath::Vector4 GetNodeProperty(HScene scene, HNode node, Property property);
    void SetNodeProperty(HScene scene, HNode node, Property property, const qvVMath::Vector4& value);
    qvVMath::Point3 GetNodePosition(HScene scene, HNode node);
    void SetNodePosition(HScene scene, HNode node, const qvVMath::Point3& position);
    qvVMath::Vector3 GetNodeSize(HScene scene, HNode node);
    qvVMath::Vector4 GetNodeSlice9(HScene scene, HNode node);
    float GetNodeAlpha(HScene scene, HNode node);
    void SetNodeAlpha(HScene scene, HNode node, float alpha);
    float GetNodeInnerRadius(HScene scene, HNode node);
    void SetNodeInnerRadius(HScene scene, HNode node, float radius);
    float GetNodePieFillAngle(HScene scene, HNode node);
    void SetNodePieFillAngle(HScene scene, HNode node, float angle);
    float GetNodeTextLeading(HScene scene, HNode node);
    void SetNodeTextLeading(HScene scene, HNode node, float leading);
    float GetNodeTextTracking(HScene scene, HNode node);
    void SetNodeTextTracking(HScene scene, HNode node, float tracking);
    uint32_t GetNodePerimeterVertices(HScene scene, HNode node);
    void SetNodePerimeterVertices(HScene scene, HNode node, uint32_t vertices);
    PieBounds GetNodeOuterBounds(HScene scene, HNode node);
    void SetNodeOuterBounds(HScene scene, HNode node, PieBounds bounds);
    BlendMode GetNodeBlendMode(HScene scene, HNode node);
    void SetNodeBlendMode(HScene scene, HNode node, BlendMode blend_mode);
    NodeType GetNodeType(HScene scene, HNode node);
    XAnchor GetNodeXAnchor(HScene scene, HNode node);
    void SetNodeXAnchor(HScene scene, HNode node, XAnchor anchor);
    YAnchor GetNodeYAnchor(HScene scene, HNode node);
    void SetNodeYAnchor(HScene scene, HNode node, YAnchor anchor);
    Pivot GetNodePivot(HScene scene, HNode node);
    void SetNodePivot(HScene scene, HNode node, Pivot pivot);
    AdjustMode GetNodeAdjustMode(HScene scene, HNode node);
    void SetNodeAdjustMode(HScene scene, HNode node, AdjustMode adjust_mode);
    SizeMode GetNodeSizeMode(HScene scene, HNode node);
    void SetNodeSizeMode(HScene scene, HNode node, SizeMode size_mode);
    bool GetNodeLineBreak(HScene scene, HNode node);
    void SetNodeLineBreak(HScene scene, HNode node, bool line_break);
    // Recursive: true only when the node and all its ancestors are enabled.
    bool IsNodeEnabled(HScene scene, HNode node, bool recursive);
    void SetNodeEnabled(HScene scene, HNode node, bool enabled);
    bool GetNodeInheritAlpha(HScene scene, HNode node);
    void SetNodeInheritAlpha(HScene scene, HNode node, bool inherit_alpha);
    ClippingMode GetNodeClippingMode(HScene scene, HNode node);
    void SetNodeClippingMode(HScene scene, HNode node, ClippingMode mode);
    bool GetNodeClippingVisible(HScene scene, HNode node);
    void SetNodeClippingVisible(HScene scene, HNode node, bool visible);
    bool GetNodeClippingInverted(HScene scene, HNode node);
    void SetNodeClippingInverted(HScene scene, HNode node, bool inverted);
    bool GetNodeIsBone(HScene scene, HNode node);
    void SetNodeIsBone(HScene scene, HNode node, bool is_bone);
    // The node keeps a copy of its own; null clears it.
    const char* GetNodeText(HScene scene, HNode node);
    void SetNodeText(HScene scene, HNode node, const char* text);
    qvHashId GetNodeId(HScene scene, HNode node);
    void SetNodeId(HScene scene, HNode node, const char* id);
    void SetNodeId(HScene scene, HNode node, qvHashId id);
    // -5 for an id in neither texture table: the id stays, object and kind are cleared.
    Result SetNodeTexture(HScene scene, HNode node, const char* texture_id);
    Result SetNodeTexture(HScene scene, HNode node, qvHashId texture_id);
    // Stores the pointer as both texture object and id.
    void SetNodeTextureRaw(HScene scene, HNode node, NodeTextureType type, void* texture);
    void* GetNodeTexture(HScene scene, HNode node, NodeTextureType* out_type);
    qvHashId GetNodeTextureId(HScene scene, HNode node);
    Result SetNodeFont(HScene scene, HNode node, const char* font_id);
    Result SetNodeFont(HScene scene, HNode node, qvHashId font_id);
    void* GetNodeFont(HScene scene, HNode node);
    qvHashId GetNodeFontId(HScene scene, HNode node);
    Result SetNodeLayer(HScene scene, HNode node, const char* layer_id);
    Result SetNodeLayer(HScene scene, HNode node, qvHashId layer_id);
    qvHashId GetNodeLayerId(HScene scene, HNode node);
    // The layer drawn with: a node on the default layer takes its nearest ancestor's.
    uint16_t GetNodeLayerIndex(HScene scene, HNode node);
    Result SetNodeParticlefx(HScene scene, HNode node, qvHashId particlefx_id);
    Result GetNodeParticlefx(HScene scene, HNode node, qvHashId* particlefx_id);
    uint32_t GetNodeCustomType(HScene scene, HNode node);
    void* GetNodeCustomData(HScene scene, HNode node);

    // Copies the ten properties and the flags word; ResetNodes puts them back on every node that
    // has one and drops every animation (finished false).
    void SetNodeResetPoint(HScene scene, HNode node);
    void ResetNodes(HScene scene);

    // A whole-vector name gives the vector, a component name that component in all four lanes;
    // an unknown name logs an error and gives zeros.
    qvVMath::Vector4 GetNodePropertyHash(HScene scene, HNode node, qvHashId property);
    bool HasPropertyHash(HScene scene, HNode node, qvHashId property);
    const PropertyDesc* GetPropertyDesc(qvHashId property);
    // The whole-vector name of properties 0 to 6, else null.
    const qvHashId* GetPropertyName(uint32_t property);

    // Transforms ---------------------------------------------------------------------------------

    // Node to scene, without pivot or size.
    qvVMath::Matrix4 GetNodeWorldTransform(HScene scene, HNode node);
    void SetNodeDirtyRecursive(HScene scene, HNode node);
    // The node position that puts the node at a point in physical pixels.
    qvVMath::Point3 ScreenToLocalPosition(HScene scene, HNode node, const qvVMath::Point3& screen_position);
    void SetScreenPosition(HScene scene, HNode node, const qvVMath::Point3& screen_position);
    // x and y in the default project resolution; the rectangle's edges are inside.
    bool PickNode(HScene scene, HNode node, float x, float y);

    // Animation ----------------------------------------------------------------------------------

    // Animates one component of a property, or all four components of a whole-vector name (the
    // callback and the curve's release go with w). An unknown name is an error; a refused
    // animation calls back (finished false) and releases the curve at once.
    void AnimateNodeHash(HScene scene, HNode node, qvHashId property, const qvVMath::Vector4& to,
                         const qvEasing::Curve& easing, Playback playback, float duration, float delay,
                         AnimationComplete animation_complete, void* userdata1, void* userdata2);
    // Properties 0 to 6 by their whole-vector names.
    void AnimateNode(HScene scene, HNode node, Property property, const qvVMath::Vector4& to,
                     const qvEasing::Curve& easing, Playback playback, float duration, float delay,
                     AnimationComplete animation_complete, void* userdata1, void* userdata2);
    // Marks the animations cancelled; the next update removes them (finished false).
    void CancelAnimationHash(HScene scene, HNode node, qvHashId property);
    void UpdateAnimations(HScene scene, float dt);

    // Flipbooks ----------------------------------------------------------------------------------

    // On failure the callback is called at once with finished false.
    Result PlayNodeFlipbookAnim(HScene scene, HNode node, const char* anim, float offset, float playback_rate,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2);
    Result PlayNodeFlipbookAnim(HScene scene, HNode node, qvHashId anim, float offset, float playback_rate,
                                AnimationComplete animation_complete, void* userdata1, void* userdata2);
    void CancelNodeFlipbookAnim(HScene scene, HNode node);
    float GetNodeFlipbookCursor(HScene scene, HNode node);
    void SetNodeFlipbookCursor(HScene scene, HNode node, float cursor);
    float GetNodeFlipbookPlaybackRate(HScene scene, HNode node);
    void SetNodeFlipbookPlaybackRate(HScene scene, HNode node, float playback_rate);
    qvHashId GetNodeFlipbookAnimId(HScene scene, HNode node);
    const NodeFlipbookAnimDesc* GetNodeFlipbookAnimDesc(HScene scene, HNode node);
    // The current frame's 8 floats; null without a playing flipbook with frames.
    const float* GetNodeFlipbookAnimUV(HScene scene, HNode node);
    void GetNodeFlipbookAnimUVFlip(HScene scene, HNode node, bool* flip_horizontal, bool* flip_vertical);
    // The current frame; -1 without a flipbook with frames.
    int32_t GetNodeAnimationFrame(HScene scene, HNode node);
    int32_t GetNodeFlipbookAnimFrame(HScene scene, HNode node);
    bool CompareFlipbookAnimDesc(const NodeFlipbookAnimDesc& a, const NodeFlipbookAnimDesc& b);

    // Particle-effect nodes ----------------------------------------------------------------------

    // The instance takes the callback data over only when 0 is returned; on any failure it stays
    // the caller's.
    Result PlayNodeParticlefx(HScene scene, HNode node, qvParticle::EmitterStateChangedData* callback_data);
    Result StopNodeParticlefx(HScene scene, HNode node);
    Result SetNodeParticlefxRenderConstant(HScene scene, HNode node, qvHashId emitter_id, qvHashId constant_id,
                                           const qvVMath::Vector4& value);
    Result ResetNodeParticlefxRenderConstant(HScene scene, HNode node, qvHashId emitter_id, qvHashId constant_id);

    // Rendering ----------------------------------------------------------------------------------

    // What drawing reads from a node, read by RenderScene beside the node's transform (a renderer
    // reads it for every drawn node of every frame). Each field holds what the accessor named
    // beside it answers.
    struct NodeRenderState
    {
        qvVMath::Vector4 m_Color;             // GetNodeProperty(PROPERTY_COLOR)
        qvVMath::Vector4 m_Slice9;            // GetNodeSlice9
        qvVMath::Vector3 m_Size;              // GetNodeSize
        void*            m_Texture;           // GetNodeTexture
        void*            m_Font;              // GetNodeFont
        const float*     m_FlipbookUV;        // GetNodeFlipbookAnimUV
        float            m_InnerRadius;       // GetNodeInnerRadius
        float            m_PieFillAngle;      // GetNodePieFillAngle
        uint32_t         m_PerimeterVertices; // GetNodePerimeterVertices
        uint32_t         m_CustomType;        // GetNodeCustomType
        // Enumerations as their numbers: data may hold values the enumerations do not name.
        uint32_t         m_Type;              // GetNodeType
        uint32_t         m_TextureType;       // GetNodeTexture's type
        uint32_t         m_BlendMode;         // GetNodeBlendMode
        uint32_t         m_OuterBounds;       // GetNodeOuterBounds
        bool             m_IsBone;            // GetNodeIsBone
        bool             m_FlipHorizontal;    // GetNodeFlipbookAnimUVFlip
        bool             m_FlipVertical;
    };
    // During RenderScene's call of the render-nodes function: the drawing state of the node of
    // each entry it hands over, in the same order (read while RenderScene had the node at hand).
    const NodeRenderState* GetRenderNodeStates(HScene scene);

    // One thing to draw: a node, or one emitter of a particle-effect node's instance.
    struct RenderEntry
    {
        // Drawing order, ascending. Bits 38 and up: the layer of a node outside every clipper;
        // bits 25-37: the order counter (the top clipper's, inside a clipping hierarchy); bits
        // 17-24 the clipper sequence, 13-16 the layer and 0-12 the order counter inside one. The
        // scene's render order is not in the key: the GUI component adds GetRenderOrder() << 16
        // to what it sorts its batches by.
        uint64_t m_RenderKey;
        HNode m_Node;
        // A particle entry's qvParticle::EmitterRenderData, else null.
        void* m_RenderData;
    };
    static_assert(sizeof(RenderEntry) == 24 && offsetof(RenderEntry, m_RenderKey) == 0 &&
                      offsetof(RenderEntry, m_Node) == 8 && offsetof(RenderEntry, m_RenderData) == 16,
                  "RenderEntry layout");

    // The stencil state an entry is drawn with: compare EQUAL against m_RefVal under
    // m_TestMask, then stencil-fail KEEP, depth-fail REPLACE, pass REPLACE, writing m_WriteMask.
    // The renderer clears the stencil buffer at the first entry with a state in each scene.
    struct StencilScope
    {
        uint8_t m_RefVal;
        // The bits compared.
        uint8_t m_TestMask;
        uint8_t m_WriteMask;
        // One bit per colour channel (r, g, b, a from bit 0); 0 draws the shape into the stencil
        // only.
        uint8_t m_ColorMask : 4;
    };
    static_assert(sizeof(StencilScope) == 4 && offsetof(StencilScope, m_RefVal) == 0 &&
                      offsetof(StencilScope, m_TestMask) == 1 && offsetof(StencilScope, m_WriteMask) == 2,
                  "StencilScope layout");

    // Draws entries in array order: for each, its node-to-scene transform (size and pivot
    // applied), its opacity and its stencil state (null: no clipping).
    typedef void (*RenderNodes)(HScene scene, const RenderEntry* entries, const qvVMath::Matrix4* node_transforms,
                                const float* node_opacities, const StencilScope** stencil_scopes, uint32_t entry_count,
                                void* context);
    // Makes a texture of a dynamic texture's pixels (rows top to bottom) and returns its handle.
    typedef void* (*NewTexture)(HScene scene, uint32_t width, uint32_t height, uint32_t image_type,
                                const void* buffer, void* context);
    typedef void (*DeleteTexture)(HScene scene, void* texture, void* context);
    typedef void (*SetTextureData)(HScene scene, void* texture, uint32_t width, uint32_t height, uint32_t image_type,
                                   const void* buffer, void* context);

    struct RenderSceneParams
    {
        RenderSceneParams()
        : m_RenderNodes(0), m_NewTexture(0), m_DeleteTexture(0), m_SetTextureData(0)
        {
        }

        RenderNodes m_RenderNodes;
        // Without a new-texture callback the dynamic textures are left for a render that has one.
        NewTexture m_NewTexture;
        DeleteTexture m_DeleteTexture;
        SetTextureData m_SetTextureData;
    };

    // Uploads, replaces and releases dynamic textures, sorts the enabled nodes into drawing order
    // with their clipping and hands them to the render-nodes callback. The arrays it passes live
    // in the context until the next render.
    void RenderScene(HScene scene, const RenderSceneParams& params, void* context);

    // Scripts ------------------------------------------------------------------------------------

    // The six functions a gui script may define, as RunScript indexes them.
    enum ScriptFunction
    {
        SCRIPT_FUNCTION_INIT       = 0,
        SCRIPT_FUNCTION_FINAL      = 1,
        SCRIPT_FUNCTION_UPDATE     = 2,
        SCRIPT_FUNCTION_ONMESSAGE  = 3,
        SCRIPT_FUNCTION_ONINPUT    = 4,
        SCRIPT_FUNCTION_ONRELOAD   = 5,
        SCRIPT_FUNCTION_COUNT      = 6,
    };

    // One input event for on_input, zero-filled by its constructor. Its flag bits are this
    // module's own (the game-object input record numbers them differently): copy field by field.
    struct InputAction
    {
        InputAction();

        struct Touch
        {
            int32_t m_TapCount;
            // 0 began, 3 ended, 4 cancelled (the rest moved or stayed).
            int32_t m_Phase;
            int32_t m_X;
            int32_t m_Y;
            int32_t m_ScreenX;
            int32_t m_ScreenY;
            int32_t m_DX;
            int32_t m_DY;
            int32_t m_ScreenDX;
            int32_t m_ScreenDY;
            int32_t m_Id;
        };

        static const uint32_t MAX_TOUCH_COUNT = 11;
        static const uint32_t MAX_TEXT_SIZE = 256;

        // m_Flags bits.
        static const uint16_t FLAG_GAMEPAD_INDEX = 1 << 0;
        static const uint16_t FLAG_GAMEPAD_NAME  = 1 << 2;
        static const uint16_t FLAG_TEXT          = 1 << 3;
        static const uint16_t FLAG_PRESSED       = 1 << 4;
        static const uint16_t FLAG_RELEASED      = 1 << 5;
        static const uint16_t FLAG_REPEATED      = 1 << 6;
        static const uint16_t FLAG_POSITION      = 1 << 7;
        static const uint16_t FLAG_ACCELERATION  = 1 << 8;

        // 0 for none.
        qvHashId m_ActionId;
        float m_Value;
        float m_X;
        float m_Y;
        float m_DX;
        float m_DY;
        float m_ScreenX;
        float m_ScreenY;
        float m_ScreenDX;
        float m_ScreenDY;
        float m_AccX;
        float m_AccY;
        float m_AccZ;
        Touch m_Touch[MAX_TOUCH_COUNT];
        // Counts beyond the record's capacity are cut to it.
        int32_t m_TouchCount;
        // The text typed, or the gamepad's name.
        char m_Text[MAX_TEXT_SIZE];
        uint32_t m_TextCount;
        uint32_t m_GamepadIndex;
        uint16_t m_Flags;
    };

    HScript NewScript(HContext context);
    void DeleteScript(HScript script);
    // Runs the chunk with the script as the current instance and keeps its six functions; the
    // globals of those names are cleared on every path, so the next chunk never sees them. -1 for
    // a chunk that does not compile, -2 for one that fails while running (the functions held
    // before stay).
    Result SetScript(HScript script, const qvScriptQDF::LuaSource* source);

    // What RunScript hands to on_input: the action, and where its answer goes.
    struct RunInputArgs
    {
        const InputAction* m_Action;
        bool* m_Consumed;
    };
    // Calls one of the script's functions on the scene (self): a function the script lacks is
    // not an error. argument: a float* dt for update, the qvMessage::Message* for on_message, a
    // RunInputArgs* for on_input, nothing otherwise. With a callback reference (in the scene's
    // context table) that function runs instead, once. -2 for an error or a broken result rule.
    Result RunScript(HScene scene, ScriptFunction function, int custom_ref, void* argument);
    Result InitScene(HScene scene);
    // Runs final, deletes the nodes pending deletion, destroys the particle instances and clears
    // the layouts.
    Result FinalScene(HScene scene);
    // Runs update, then the scene's housekeeping (flipbook refresh in debug mode, animations,
    // pending deletions, custom nodes, sleeping particle instances) whatever update answered.
    Result UpdateScene(HScene scene, float dt);
    // on_message, or the response callback referenced by the message's second user-data word
    // (reference + 2, 0 for none).
    Result DispatchMessage(HScene scene, qvMessage::Message* message);
    // on_input for each action in order; consumed[i] says whether it answered true. The first
    // failure ends the dispatch: later actions are not run and their flags not written.
    Result DispatchInput(HScene scene, const InputAction* actions, uint32_t action_count, bool* consumed);
    Result ReloadScene(HScene scene);

    // Registers the gui Lua module and its three user types in the script context's state and
    // returns the state; running it again in the same state keeps existing scenes working.
    lua_State* InitializeScript(qvScript::HContext script_context);
    void FinalizeScript(qvScript::HContext script_context);
}

#endif
