/*
 * Lets Lua scripts read and change the fields of a single node's InternalNode record. A function
 * named in the table at the end usually just fixes a property, flag or id field and hands over to
 * a shared helper, which checks the node argument and then reads or writes the record. Getters
 * push one value and return 1; setters return 0 and mostly go through node check, bone test, value
 * check and store, in that order. Nothing is kept here between calls: the state lives in the nodes
 * and their scene. Texts, size modes and resource ids are stored through scene functions instead
 * of direct writes.
 */
#include <inttypes.h>
#include <math.h>

#include <qvsdk/qvlib/log.h>

#include <script/script.h>
#include <script/script_vmath.h>

#include "../gui_private.h"
#include "gui_lua_private.h"

// The gui functions that read and change single nodes: vector properties, flags and enumerations,
// pie and text parameters, and the texture, font and layer a node names by id.
//
// Setters leave bone nodes alone without a word: a bone's node follows its skeleton, not the
// script. Range tests run before anything is stored, so a refused value leaves the node as it was.

namespace qvGui
{
    // The functions whose caller is checked before their node.
    static InternalNode* CheckSceneAndNode(lua_State* L, HScene* out_scene = 0)
    {
        // Called for its check alone, so that a wrong caller is reported before a wrong node
        // argument. The scene itself comes from CheckNode, for callers that pass out_scene.
        CheckCallingScene(L);
        return CheckNode(L, 1, out_scene);
    }

    // Vector properties -------------------------------------------------------------------------------

    static int GetVector3Property(lua_State* L, Property property)
    {
        // Builds a Vector3 from the four-component property, so the script never sees w through
        // this path. SetVectorProperty preserves that hidden w when the script writes a vector3
        // back.
        QV_LUA_STACK_CHECK(L, 1);
        qvScript::PushVector3(L, qvVMath::Vector3(CheckNode(L, 1, 0)->m_Properties[property]));
        return 1;
    }

    // For properties whose fourth component matters to scripts, such as the color, whose w is the
    // alpha that Gui_GetAlpha returns.
    static int GetVector4Property(lua_State* L, Property property)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvScript::PushVector4(L, CheckNode(L, 1, 0)->m_Properties[property]);
        return 1;
    }

    // A vector3 keeps the property's w, a vector4 sets all four; rotation also takes a quat.
    static int SetVectorProperty(lua_State* L, Property property)
    {
        // Shared by all the vector setters except slice-9, which refuses a vector3. The property
        // decides two special cases: size is guarded by the size mode, and rotation accepts a
        // quaternion.
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        // An auto-sized node keeps its size, and the script goes on after a warning instead of an
        // error. This test precedes the bone test, so an auto-sized bone node logs the warning
        // too. The second argument is not looked at in either case.
        if (property == PROPERTY_SIZE && GetFlag(n->m_Flags, FLAG_SIZE_MODE) == SIZE_MODE_AUTO)
        {
            qvLogWarning("Can not set size on auto-sized nodes.");
            return 0;
        }
        if (IsBoneNode(n))
            return 0;
        // A reference into the record, so the assignments below store in place. Each right-hand
        // side is built in full before it is stored, which is why it can still read the old w.
        // With a color of (1, 1, 1, 0.5), the vector3 (1, 0, 0) gives (1, 0, 0, 0.5). A property
        // other than rotation goes to the vector4 check for anything that is not a vector3; a
        // rotation that is neither vector type goes to the quaternion check.
        qvVMath::Vector4& value = n->m_Properties[property];
        if (qvScript::IsVector3(L, 2))
            value = qvVMath::Vector4(*qvScript::CheckVector3(L, 2), value.w);
        else if (property != PROPERTY_ROTATION || qvScript::IsVector4(L, 2))
            value = *qvScript::CheckVector4(L, 2);
        else
            value = qvVMath::Vector4(qvVMath::QuatToEuler(*qvScript::CheckQuat(L, 2)), value.w);
        // Reached only when the value was accepted and stored. The flag is set for every property
        // that comes through here, color, outline and shadow included, not just for those that
        // shape the transform.
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
        return 0;
    }

    // Lua calls a C function with the state alone, so each binding needs its own function to carry
    // the property constant. Color, outline and shadow are read as vector4, the others as vector3.
    static int Gui_GetPosition(lua_State* L) { return GetVector3Property(L, PROPERTY_POSITION); }
    static int Gui_SetPosition(lua_State* L) { return SetVectorProperty(L, PROPERTY_POSITION); }
    // A rotation comes back as the stored Euler angles in a vector3, even when the script set it
    // with a quaternion.
    static int Gui_GetRotation(lua_State* L) { return GetVector3Property(L, PROPERTY_ROTATION); }
    static int Gui_SetRotation(lua_State* L) { return SetVectorProperty(L, PROPERTY_ROTATION); }
    static int Gui_GetScale(lua_State* L) { return GetVector3Property(L, PROPERTY_SCALE); }
    static int Gui_SetScale(lua_State* L) { return SetVectorProperty(L, PROPERTY_SCALE); }
    static int Gui_GetColor(lua_State* L) { return GetVector4Property(L, PROPERTY_COLOR); }
    static int Gui_SetColor(lua_State* L) { return SetVectorProperty(L, PROPERTY_COLOR); }
    static int Gui_GetSize(lua_State* L) { return GetVector3Property(L, PROPERTY_SIZE); }
    static int Gui_SetSize(lua_State* L) { return SetVectorProperty(L, PROPERTY_SIZE); }
    static int Gui_GetOutline(lua_State* L) { return GetVector4Property(L, PROPERTY_OUTLINE); }
    static int Gui_SetOutline(lua_State* L) { return SetVectorProperty(L, PROPERTY_OUTLINE); }
    static int Gui_GetShadow(lua_State* L) { return GetVector4Property(L, PROPERTY_SHADOW); }
    static int Gui_SetShadow(lua_State* L) { return SetVectorProperty(L, PROPERTY_SHADOW); }

    // Flags and enumerations ----------------------------------------------------------------------------

    // None of these touch the local-transform-dirty flag.

    static int GetFlagNumber(lua_State* L, NodeFlagField field)
    {
        // Enumeration fields go to Lua as plain numbers, the same form that SetFlagBits and
        // SetFlagInRange read.
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, GetFlag(CheckNode(L, 1, 0)->m_Flags, field));
        return 1;
    }

    static int GetFlagBoolean(lua_State* L, NodeFlagField field)
    {
        // The comparison turns the field's unsigned value into a real Lua boolean, so a script can
        // test it directly; the number 0 would count as true in Lua.
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, GetFlag(CheckNode(L, 1, 0)->m_Flags, field) != 0);
        return 1;
    }

    static int SetFlagBoolean(lua_State* L, NodeFlagField field)
    {
        // Follows Lua's truth rules with no type check: nil, false and an omitted argument clear
        // the flag, while anything else sets it, the number 0 and the empty string included.
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (!IsBoneNode(n))
            SetFlag(&n->m_Flags, field, lua_toboolean(L, 2) ? 1 : 0);
        return 0;
    }

    // The truncated number's low bits, as many as the field holds.
    static int SetFlagBits(lua_State* L, NodeFlagField field)
    {
        // Has no range test, unlike SetFlagInRange: -1 becomes 4294967295 in the cast, so every
        // bit of the field ends up set.
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        SetFlag(&n->m_Flags, field, (uint32_t)luaL_checkinteger(L, 2));
        return 0;
    }

    // Anchors and pivots in [0, last]; the message names the value as given.
    static int SetFlagInRange(lua_State* L, NodeFlagField field, int64_t last, const char* message)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        // Widened to 64 bits so that the value matches PRId64 whatever the width of Lua's integer
        // type, and so that the range test sees the sign.
        int64_t value = (int64_t)luaL_checkinteger(L, 2);
        // Must come before the cast to uint32_t below. An argument of -1 is refused here and named
        // as -1 in the error; after the cast it would read 4294967295.
        if (value < 0 || value > last)
            return QV_LUA_ERROR("%s: %" PRId64, message, value);
        SetFlag(&n->m_Flags, field, (uint32_t)value);
        return 0;
    }

    static int Gui_GetAlpha(lua_State* L)
    {
        // Alpha has no storage of its own: it is the w of the color. Setting the color with a
        // vector4 therefore changes it, while a vector3 leaves it alone.
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckSceneAndNode(L)->m_Properties[PROPERTY_COLOR].w);
        return 1;
    }

    static int Gui_SetAlpha(lua_State* L)
    {
        // Writes only the color's w, so red, green and blue stay as they were. The number is
        // stored without clamping, so 2 is read back as 2.
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (!IsBoneNode(n))
            n->m_Properties[PROPERTY_COLOR].w = (float)luaL_checknumber(L, 2);
        return 0;
    }

    static int Gui_GetText(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        // A node without text gives nil, which a script can tell apart from an empty string. Lua
        // makes its own copy of the text, so the string it holds does not depend on the node
        // afterwards.
        const char* text = CheckNode(L, 1, 0)->m_Text;
        if (text)
            lua_pushstring(L, text);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Gui_SetText(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene;
        // The scene is fetched along with the record because SetNodeText works on a scene and a
        // handle. For a bone node the text argument is not even type-checked, since the check sits
        // inside the branch. Numbers are accepted as text, as Lua converts them.
        InternalNode* n = CheckNode(L, 1, &scene);
        if (!IsBoneNode(n))
            SetNodeText(scene, GetNodeHandle(n), luaL_checkstring(L, 2));
        return 0;
    }

    // As with the vector properties, these functions only bind a flag field to a helper. The
    // helper chosen decides how an argument is treated: by truth value, or cut down to the field's
    // bits.
    static int Gui_GetInheritAlpha(lua_State* L) { return GetFlagBoolean(L, FLAG_INHERIT_ALPHA); }
    static int Gui_SetInheritAlpha(lua_State* L) { return SetFlagBoolean(L, FLAG_INHERIT_ALPHA); }
    static int Gui_GetLineBreak(lua_State* L) { return GetFlagBoolean(L, FLAG_LINE_BREAK); }
    static int Gui_SetLineBreak(lua_State* L) { return SetFlagBoolean(L, FLAG_LINE_BREAK); }
    static int Gui_GetBlendMode(lua_State* L) { return GetFlagNumber(L, FLAG_BLEND_MODE); }
    static int Gui_SetBlendMode(lua_State* L) { return SetFlagBits(L, FLAG_BLEND_MODE); }
    static int Gui_GetClippingMode(lua_State* L) { return GetFlagNumber(L, FLAG_CLIPPING_MODE); }
    static int Gui_SetClippingMode(lua_State* L) { return SetFlagBits(L, FLAG_CLIPPING_MODE); }
    static int Gui_GetClippingVisible(lua_State* L) { return GetFlagBoolean(L, FLAG_CLIPPING_VISIBLE); }
    static int Gui_SetClippingVisible(lua_State* L) { return SetFlagBoolean(L, FLAG_CLIPPING_VISIBLE); }
    static int Gui_GetClippingInverted(lua_State* L) { return GetFlagBoolean(L, FLAG_CLIPPING_INVERTED); }
    static int Gui_SetClippingInverted(lua_State* L) { return SetFlagBoolean(L, FLAG_CLIPPING_INVERTED); }
    static int Gui_GetAdjustMode(lua_State* L) { return GetFlagNumber(L, FLAG_ADJUST_MODE); }
    static int Gui_SetAdjustMode(lua_State* L) { return SetFlagBits(L, FLAG_ADJUST_MODE); }
    // Only the getters of the size mode and the anchors are plain bindings; their setters follow
    // separately because they need a scene call or an upper bound.
    static int Gui_GetSizeMode(lua_State* L) { return GetFlagNumber(L, FLAG_SIZE_MODE); }
    static int Gui_GetXAnchor(lua_State* L) { return GetFlagNumber(L, FLAG_X_ANCHOR); }
    static int Gui_GetYAnchor(lua_State* L) { return GetFlagNumber(L, FLAG_Y_ANCHOR); }

    static int Gui_SetSizeMode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene;
        InternalNode* n = CheckNode(L, 1, &scene);
        // The mask keeps the lowest bit, so the cast sees only 0 or 1: an argument of 2 gives 0,
        // and 3 gives 1. Nothing is refused for its range. The change goes through SetNodeSizeMode
        // rather than a direct SetFlag.
        if (!IsBoneNode(n))
            SetNodeSizeMode(scene, GetNodeHandle(n), (SizeMode)(luaL_checkinteger(L, 2) & 1));
        return 0;
    }

    static int Gui_SetXAnchor(lua_State* L)
    {
        // ANCHOR_RIGHT is the highest value accepted. An anchor added with a larger number would
        // be refused until this bound moves, and the same holds for the y-anchor and the pivot
        // below.
        return SetFlagInRange(L, FLAG_X_ANCHOR, ANCHOR_RIGHT, "Invalid x-anchor");
    }

    static int Gui_SetYAnchor(lua_State* L)
    {
        return SetFlagInRange(L, FLAG_Y_ANCHOR, ANCHOR_BOTTOM, "Invalid y-anchor");
    }

    static int Gui_GetPivot(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, GetFlag(CheckSceneAndNode(L)->m_Flags, FLAG_PIVOT));
        return 1;
    }

    static int Gui_SetPivot(lua_State* L)
    {
        return SetFlagInRange(L, FLAG_PIVOT, PIVOT_NW, "Invalid pivot");
    }

    // Slice-9, pie and text parameters ------------------------------------------------------------------

    static int Gui_GetSlice9(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvScript::PushVector4(L, CheckNode(L, 1, 0)->m_Properties[PROPERTY_SLICE9]);
        return 1;
    }

    static int Gui_SetSlice9(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        // Tested by hand so that the script gets this function's own message. Unlike
        // SetVectorProperty, a vector3 is refused here, so all four components are replaced
        // together.
        if (!qvScript::IsVector4(L, 2))
            return QV_LUA_ERROR("invalid parameter given");
        n->m_Properties[PROPERTY_SLICE9] = *qvScript::CheckVector4(L, 2);
        SetFlag(&n->m_Flags, FLAG_DIRTY, 1);
        return 0;
    }

    static int Gui_GetPerimeterVertices(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckSceneAndNode(L)->m_PerimeterVertices);
        return 1;
    }

    static int Gui_SetPerimeterVertices(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        // Kept as a signed 64-bit value until the range is known to be good; the field itself is
        // 32 bits and unsigned.
        int64_t vertices = (int64_t)luaL_checkinteger(L, 2);
        // Both ends are allowed: 2 and 100000 pass, while 1 and 100001 are refused and the node
        // keeps its old count.
        if (vertices < 2 || vertices > 100000)
            return QV_LUA_ERROR("Unreasonable number of vertices: %" PRId64, vertices);
        n->m_PerimeterVertices = (uint32_t)vertices;
        return 0;
    }

    // The pie and text parameters are one vector each: (inner radius, fill angle), (leading,
    // tracking).
    static int GetParameter(lua_State* L, Property property, int component)
    {
        // The component picks the half of the pair: 0 is x and 1 is y. After a fill angle of 90 is
        // stored in y, reading component 1 of the pie parameters returns 90.
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckSceneAndNode(L)->m_Properties[property][component]);
        return 1;
    }

    static int SetParameter(lua_State* L, Property property, int component)
    {
        // Stores the number as given, with no range test. Leading and tracking come this way; fill
        // angle and inner radius have limits and so have setters of their own.
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (!IsBoneNode(n))
            n->m_Properties[property][component] = (float)luaL_checknumber(L, 2);
        return 0;
    }

    static int Gui_SetFillAngle(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        // Narrowed to float before the test, so the test judges exactly the value that will be
        // stored. An argument of 360.00001 rounds to 360 and passes.
        float angle = (float)luaL_checknumber(L, 2);
        // NaN passes both comparisons, and the pie's tessellation casts the angle to an integer.
        if (!(angle >= -360.0f && angle <= 360.0f))
            return QV_LUA_ERROR("Fill angle out of bounds %f", angle);
        n->m_Properties[PROPERTY_PIE_PARAMS].y = angle;
        return 0;
    }

    static int Gui_SetInnerRadius(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        // Zero is accepted and there is no upper limit here. The radius shares its vector with the
        // fill angle, which this setter leaves untouched.
        float radius = (float)luaL_checknumber(L, 2);
        // Written so that NaN is refused too.
        if (!(radius >= 0.0f))
            return QV_LUA_ERROR("Inner radius out of bounds %f", radius);
        n->m_Properties[PROPERTY_PIE_PARAMS].x = radius;
        return 0;
    }

    static int Gui_GetOuterBounds(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckSceneAndNode(L)->m_OuterBounds);
        return 1;
    }

    static int Gui_SetOuterBounds(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return 0;
        int64_t bounds = (int64_t)luaL_checkinteger(L, 2);
        // Compared at full width before the cast, since the cast drops the upper bits: 4294967296
        // would turn into 0 and could pass for a valid small number.
        if (bounds != PIEBOUNDS_RECTANGLE && bounds != PIEBOUNDS_ELLIPSE)
            return QV_LUA_ERROR("Invalid value for outer bounds! %" PRId64, bounds);
        n->m_OuterBounds = (uint32_t)bounds;
        return 0;
    }

    static int Gui_GetFillAngle(lua_State* L) { return GetParameter(L, PROPERTY_PIE_PARAMS, 1); }
    static int Gui_GetInnerRadius(lua_State* L) { return GetParameter(L, PROPERTY_PIE_PARAMS, 0); }
    static int Gui_GetLeading(lua_State* L) { return GetParameter(L, PROPERTY_TEXT_PARAMS, 0); }
    static int Gui_SetLeading(lua_State* L) { return SetParameter(L, PROPERTY_TEXT_PARAMS, 0); }
    static int Gui_GetTracking(lua_State* L) { return GetParameter(L, PROPERTY_TEXT_PARAMS, 1); }
    static int Gui_SetTracking(lua_State* L) { return SetParameter(L, PROPERTY_TEXT_PARAMS, 1); }

    // Texture, font and layer by id ---------------------------------------------------------------------

    typedef Result (*SetById)(HScene scene, HNode node, qvHashId id);

    // The id is a string when Lua has it as one (numbers too), else a hash; a failure names it as
    // given, a hash by its reverse text.
    static int SetNodeResource(lua_State* L, SetById set, const char* message)
    {
        // The message is used as a format string and must hold exactly one %s, which takes the
        // id's text.
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene;
        InternalNode* n = CheckSceneAndNode(L, &scene);
        // Decided once and used for both the hash and the error text. For the number 12, Lua
        // converts the argument in place to "12"; that text is hashed, and a failure names '12'.
        bool is_string = lua_isstring(L, 2) != 0;
        // Read before the bone test, unlike in most setters here, so an argument of the wrong type
        // is an error even on a bone node.
        qvHashId id = is_string ? qvHashString64(lua_tostring(L, 2)) : qvScript::CheckHash(L, 2);
        if (IsBoneNode(n))
            return 0;
        // Success is the only result told apart; whatever else the setter returns is reported with
        // the same message.
        if (set(scene, GetNodeHandle(n), id) != RESULT_OK)
            return QV_LUA_ERROR(message, is_string ? lua_tostring(L, 2) : qvHashReverseSafe64(id));
        return 0;
    }

    static int GetNodeResourceId(lua_State* L, qvHashId InternalNode::*field)
    {
        // The member pointer lets one function serve the texture, font and layer ids. What the
        // script gets is the id hash stored in the node, not the resource itself.
        QV_LUA_STACK_CHECK(L, 1);
        qvScript::PushHash(L, CheckSceneAndNode(L)->*field);
        return 1;
    }

    // Forwarders with exactly the SetById signature, so that SetNodeResource can take them as
    // plain function pointers.
    static Result SetTextureById(HScene scene, HNode node, qvHashId id) { return SetNodeTexture(scene, node, id); }
    static Result SetFontById(HScene scene, HNode node, qvHashId id) { return SetNodeFont(scene, node, id); }
    static Result SetLayerById(HScene scene, HNode node, qvHashId id) { return SetNodeLayer(scene, node, id); }

    static int Gui_GetTexture(lua_State* L) { return GetNodeResourceId(L, &InternalNode::m_TextureId); }
    static int Gui_GetFont(lua_State* L) { return GetNodeResourceId(L, &InternalNode::m_FontId); }
    static int Gui_GetLayer(lua_State* L) { return GetNodeResourceId(L, &InternalNode::m_LayerId); }

    static int Gui_SetTexture(lua_State* L)
    {
        return SetNodeResource(L, SetTextureById, "Texture '%s' is not specified in scene");
    }

    static int Gui_SetFont(lua_State* L)
    {
        return SetNodeResource(L, SetFontById, "Font '%s' is not specified in scene");
    }

    static int Gui_SetLayer(lua_State* L)
    {
        return SetNodeResource(L, SetLayerById, "Layer '%s' is not specified in scene");
    }

    static int Gui_GetFontResource(lua_State* L)
    {
        // Takes a font id instead of a node, so only the calling scene is checked. The id may be a
        // string or a hash.
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene = CheckCallingScene(L);
        qvHashId font = qvScript::CheckHashOrString(L, 1);
        // A result of 0 stands for "not found" and becomes an error, so a script never receives a
        // zero path.
        qvHashId path = GetFontPath(scene, font);
        if (path == 0)
            return QV_LUA_ERROR("Failed to get path hash for resource %s", qvHashReverseSafe64(font));
        qvScript::PushHash(L, path);
        return 1;
    }

    // The bindings above are static, so a function is reachable from Lua only through its entry
    // here. The header's extern declaration gives this const array external linkage; without that
    // include it would be local to this source. Registration relies on the null entry to find the
    // end, so new entries go before it.
    const luaL_Reg PROPERTY_FUNCTIONS[] = {
        {"get_position", Gui_GetPosition},
        {"set_position", Gui_SetPosition},
        {"get_rotation", Gui_GetRotation},
        {"set_rotation", Gui_SetRotation},
        {"get_scale", Gui_GetScale},
        {"set_scale", Gui_SetScale},
        {"get_color", Gui_GetColor},
        {"set_color", Gui_SetColor},
        {"get_size", Gui_GetSize},
        {"set_size", Gui_SetSize},
        {"get_outline", Gui_GetOutline},
        {"set_outline", Gui_SetOutline},
        {"get_shadow", Gui_GetShadow},
        {"set_shadow", Gui_SetShadow},
        {"get_alpha", Gui_GetAlpha},
        {"set_alpha", Gui_SetAlpha},
        {"get_inherit_alpha", Gui_GetInheritAlpha},
        {"set_inherit_alpha", Gui_SetInheritAlpha},
        {"get_text", Gui_GetText},
        {"set_text", Gui_SetText},
        {"get_line_break", Gui_GetLineBreak},
        {"set_line_break", Gui_SetLineBreak},
        {"get_blend_mode", Gui_GetBlendMode},
        {"set_blend_mode", Gui_SetBlendMode},
        {"get_clipping_mode", Gui_GetClippingMode},
        {"set_clipping_mode", Gui_SetClippingMode},
        {"get_clipping_visible", Gui_GetClippingVisible},
        {"set_clipping_visible", Gui_SetClippingVisible},
        {"get_clipping_inverted", Gui_GetClippingInverted},
        {"set_clipping_inverted", Gui_SetClippingInverted},
        {"get_adjust_mode", Gui_GetAdjustMode},
        {"set_adjust_mode", Gui_SetAdjustMode},
        {"get_size_mode", Gui_GetSizeMode},
        {"set_size_mode", Gui_SetSizeMode},
        {"get_xanchor", Gui_GetXAnchor},
        {"set_xanchor", Gui_SetXAnchor},
        {"get_yanchor", Gui_GetYAnchor},
        {"set_yanchor", Gui_SetYAnchor},
        {"get_pivot", Gui_GetPivot},
        {"set_pivot", Gui_SetPivot},
        {"get_slice9", Gui_GetSlice9},
        {"set_slice9", Gui_SetSlice9},
        {"get_perimeter_vertices", Gui_GetPerimeterVertices},
        {"set_perimeter_vertices", Gui_SetPerimeterVertices},
        {"get_fill_angle", Gui_GetFillAngle},
        {"set_fill_angle", Gui_SetFillAngle},
        {"get_inner_radius", Gui_GetInnerRadius},
        {"set_inner_radius", Gui_SetInnerRadius},
        {"get_outer_bounds", Gui_GetOuterBounds},
        {"set_outer_bounds", Gui_SetOuterBounds},
        {"get_leading", Gui_GetLeading},
        {"set_leading", Gui_SetLeading},
        {"get_tracking", Gui_GetTracking},
        {"set_tracking", Gui_SetTracking},
        {"get_texture", Gui_GetTexture},
        {"set_texture", Gui_SetTexture},
        {"get_font", Gui_GetFont},
        {"set_font", Gui_SetFont},
        {"get_font_resource", Gui_GetFontResource},
        {"get_layer", Gui_GetLayer},
        {"set_layer", Gui_SetLayer},
        {0, 0},
    };
}
