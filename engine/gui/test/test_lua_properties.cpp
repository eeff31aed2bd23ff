// The gui functions that read and change single nodes, run by gui scripts.

#include "gui_lua_test_util.h"

using namespace gui_test;

namespace
{
    // Adds one box to the scene, which the scripts reach by its id 'box' and the C++ checks by
    // handle, so a value can be set through Lua and then read straight from the node.
    class LuaPropertyTest : public LuaTest
    {
    public:
        void SetUp() override
        {
            // Must come first, as NewBox adds to the scene that belongs to the base fixture.
            LuaTest::SetUp();
            m_Box = NewBox("box");
        }

        qvGui::HNode m_Box;
    };
}

TEST_F(LuaPropertyTest, vectors_keep_w_for_a_vector3_and_take_it_from_a_vector4)
{
    // The cases share one node and build on each other. The vector4 colour leaves an alpha of
    // 0.25, the vector3 after it changes only red, green and blue, and set_alpha then changes only
    // the alpha. The shadow was not touched before, so the 1 in its result is the w it already
    // had. Position, scale, size and rotation read back as vector3, which hides their w.
    const LuaCase cases[] = {
        {"gui.set_position(n, vmath.vector3(1, 2, 3)) return gui.get_position(n)", "vmath.vector3(1, 2, 3)"},
        {"gui.set_scale(n, vmath.vector4(2, 3, 4, 5)) return gui.get_scale(n)", "vmath.vector3(2, 3, 4)"},
        {"gui.set_color(n, vmath.vector4(0.5, 0.5, 0.5, 0.25)) gui.set_color(n, vmath.vector3(1, 0, 0)) "
         "return gui.get_color(n)",
         "vmath.vector4(1, 0, 0, 0.25)"},
        {"gui.set_alpha(n, 0.5) return gui.get_color(n), gui.get_alpha(n)", "vmath.vector4(1, 0, 0, 0.5), 0.5"},
        {"gui.set_outline(n, vmath.vector4(1, 2, 3, 4)) return gui.get_outline(n)", "vmath.vector4(1, 2, 3, 4)"},
        {"gui.set_shadow(n, vmath.vector3(1, 2, 3)) return gui.get_shadow(n)", "vmath.vector4(1, 2, 3, 1)"},
        {"gui.set_size(n, vmath.vector3(7, 8, 9)) return gui.get_size(n)", "vmath.vector3(7, 8, 9)"},
        {"gui.set_rotation(n, vmath.vector3(10, 20, 30)) return gui.get_rotation(n)", "vmath.vector3(10, 20, 30)"},
        {"gui.set_position(n, 'x')", "error: bad argument #2 to 'set_position' ( expected, got string)"},
        {"gui.set_rotation(n, {})", "error: bad argument #2 to 'set_rotation' ( expected, got table)"},
    };
    // Each case runs with n as the box.
    RunCases(cases, "local n = gui.get_node('box') ");

    // w as stored: kept by vector3, set by vector4.
    Run("local n = gui.get_node('box') gui.set_position(n, vmath.vector4(1, 2, 3, 7)) "
        "gui.set_position(n, vmath.vector3(4, 5, 6))");
    // Read from the node itself, because gui.get_position returns no w. The 7 from the vector4
    // must survive the vector3 that follows it.
    EXPECT_EQ(7.0f, Property(m_Box, qvGui::PROPERTY_POSITION).w);
    Run("local n = gui.get_node('box') gui.set_rotation(n, vmath.vector4(0, 0, 0, 3))");
    // This 3 also serves the quat check below, which expects to find it unchanged.
    EXPECT_EQ(3.0f, Property(m_Box, qvGui::PROPERTY_ROTATION).w);

    // A quat becomes Euler angles in degrees, w unchanged.
    Run("local n = gui.get_node('box') gui.set_rotation(n, vmath.quat(0, 0, 0.38268343, 0.92387953))");
    // The quat turns about z by 45 degrees: its parts are the sine and cosine of half that angle,
    // 22.5 degrees.
    qvVMath::Vector3 euler = qvVMath::QuatToEuler(qvVMath::Quat(0.0f, 0.0f, 0.38268343f, 0.92387953f));
    const qvVMath::Vector4& rotation = Property(m_Box, qvGui::PROPERTY_ROTATION);
    // Exact equality holds the setter to the library's own conversion. The next check compares
    // with plain 45 degrees and needs a tolerance, since the conversion rounds.
    EXPECT_EQ(qvVMath::Vector4(euler, 3.0f).z, rotation.z);
    EXPECT_NEAR(45.0f, rotation.z, 1e-3f);
    EXPECT_EQ(3.0f, rotation.w);
}

TEST_F(LuaPropertyTest, an_auto_sized_node_keeps_its_size_with_a_warning)
{
    // Set from C++ before the log is captured, so that only the script's calls can add lines to
    // it.
    qvGui::SetNodeSizeMode(m_Scene, m_Box, qvGui::SIZE_MODE_AUTO);
    qvTest::LogCapture log;
    EXPECT_EQ("1, vmath.vector3(100, 50, 0)",
              Run("local n = gui.get_node('box') gui.set_size(n, vmath.vector3(1, 1, 1)) "
                  "return gui.get_size_mode(n), gui.get_size(n)"));
    // An ASSERT, because the next line reads the first entry and would reach past the end of an
    // empty log.
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ("GUI", log.Lines()[0].m_Domain);
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Can not set size on auto-sized nodes."));
}

TEST_F(LuaPropertyTest, enumerations_are_range_checked_or_masked)
{
    // Pivots, anchors, outer bounds and vertex counts outside their range raise an error. Blend,
    // clipping and adjust modes keep only their low bits instead: 6 is binary 110 and its two low
    // bits give 2, while 5 is 101 and gives 1. Fractions are cut, so a pivot of 2.9 is stored as
    // 2. The vertex count may be 2 to 100000, both ends included. The switches go by Lua truth, so
    // 1 and 'yes' turn them on.
    const LuaCase cases[] = {
        {"gui.set_pivot(n, gui.PIVOT_NW) return gui.get_pivot(n)", "8"},
        {"gui.set_pivot(n, 9)", "error: Invalid pivot: 9"},
        {"gui.set_pivot(n, -1)", "error: Invalid pivot: -1"},
        {"gui.set_pivot(n, 2.9) return gui.get_pivot(n)", "2"},
        {"gui.set_xanchor(n, 0) gui.set_xanchor(n, 2) return gui.get_xanchor(n)", "2"},
        {"gui.set_xanchor(n, 3)", "error: Invalid x-anchor: 3"},
        {"gui.set_yanchor(n, 1) return gui.get_yanchor(n)", "1"},
        {"gui.set_yanchor(n, -1)", "error: Invalid y-anchor: -1"},
        {"gui.set_outer_bounds(n, gui.PIEBOUNDS_RECTANGLE) return gui.get_outer_bounds(n)", "0"},
        {"gui.set_outer_bounds(n, 2)", "error: Invalid value for outer bounds! 2"},
        {"gui.set_blend_mode(n, 17) return gui.get_blend_mode(n)", "1"},
        {"gui.set_clipping_mode(n, 6) return gui.get_clipping_mode(n)", "2"},
        {"gui.set_adjust_mode(n, 5) return gui.get_adjust_mode(n)", "1"},
        {"gui.set_size_mode(n, 1) return gui.get_size_mode(n)", "1"},
        {"gui.set_size_mode(n, 0) return gui.get_size_mode(n)", "0"},
        {"gui.set_perimeter_vertices(n, 2) gui.set_perimeter_vertices(n, 100000) "
         "return gui.get_perimeter_vertices(n)",
         "100000"},
        {"gui.set_perimeter_vertices(n, 1)", "error: Unreasonable number of vertices: 1"},
        {"gui.set_perimeter_vertices(n, 100001)", "error: Unreasonable number of vertices: 100001"},
        {"gui.set_line_break(n, 1) gui.set_inherit_alpha(n, true) gui.set_clipping_visible(n, false) "
         "gui.set_clipping_inverted(n, 'yes') return gui.get_line_break(n), gui.get_inherit_alpha(n), "
         "gui.get_clipping_visible(n), gui.get_clipping_inverted(n)",
         "true, true, false, true"},
    };
    // Each case runs with n as the box.
    RunCases(cases, "local n = gui.get_node('box') ");
    // Refused values changed nothing.
    qvGui::InternalNode* n = qvGui::GetNode(m_Scene, m_Box);
    // The last pivot that was accepted is 2.9, cut to 2, which is the value of PIVOT_NE.
    EXPECT_EQ((uint32_t)qvGui::PIVOT_NE, qvGui::GetFlag(n->m_Flags, qvGui::FLAG_PIVOT));
    // The refused counts 1 and 100001 came after 100000, so finding it here shows that neither was
    // stored.
    EXPECT_EQ(100000u, n->m_PerimeterVertices);
}

TEST_F(LuaPropertyTest, pie_angles_and_radii_stay_in_range)
{
    // Both ends, -360 and 360, are allowed, and angles beyond them are refused, not wrapped round.
    // 0 / 0 gives NaN, which is neither below nor above a limit, so a check that only looks for
    // values outside the range would let it pass. How NaN is printed, sign included, depends on
    // the platform. The eighth case reads 360 and 0 again to show that the refused values left the
    // node alone.
    const LuaCase cases[] = {
        {"gui.set_fill_angle(n, -360) gui.set_fill_angle(n, 360) return gui.get_fill_angle(n)", "360"},
        {"gui.set_fill_angle(n, 360.5)", "error: Fill angle out of bounds 360.500000"},
        {"gui.set_fill_angle(n, -361)", "error: Fill angle out of bounds -361.000000"},
        {"gui.set_fill_angle(n, 0 / 0)", "error: Fill angle out of bounds -nan"},
        {"gui.set_inner_radius(n, 0) return gui.get_inner_radius(n)", "0"},
        {"gui.set_inner_radius(n, -0.5)", "error: Inner radius out of bounds -0.500000"},
        {"gui.set_inner_radius(n, 0 / 0)", "error: Inner radius out of bounds -nan"},
        {"return gui.get_fill_angle(n), gui.get_inner_radius(n)", "360, 0"},
        {"gui.set_leading(n, 1.5) gui.set_tracking(n, 0.25) return gui.get_leading(n), gui.get_tracking(n)",
         "1.5, 0.25"},
    };
    // Each case runs with n as the box.
    RunCases(cases, "local n = gui.get_node('box') ");
}

TEST_F(LuaPropertyTest, text_and_slice9)
{
    // A box that was never given a text answers nil, not an empty string. The slice needs all four
    // components, so a vector3 is refused here, while the other vector setters take one and keep
    // w.
    const LuaCase cases[] = {
        {"return gui.get_text(n)", "nil"},
        {"gui.set_text(n, 'Hi') return gui.get_text(n)", "Hi"},
        {"gui.set_slice9(n, vmath.vector4(1, 2, 3, 4)) return gui.get_slice9(n)", "vmath.vector4(1, 2, 3, 4)"},
        {"gui.set_slice9(n, vmath.vector3(1, 2, 3))", "error: invalid parameter given"},
        {"gui.set_slice9(n, 5)", "error: invalid parameter given"},
    };
    // Each case runs with n as the box.
    RunCases(cases, "local n = gui.get_node('box') ");
}

TEST_F(LuaPropertyTest, textures_fonts_and_layers_must_be_in_the_scene)
{
    // Only the addresses are used: they act as the texture and font objects, and the font's is
    // compared at the end.
    static int texture, font;
    // The scene must know the ids first, because the setters look them up there and raise an error
    // for one they do not find.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(m_Scene, qvHashString64("atlas"), &texture,
                                                  qvGui::NODE_TEXTURE_TYPE_TEXTURE, 64, 32));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddFont(m_Scene, qvHashString64("main"), &font, qvHashString64("/main.fontc")));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddLayer(m_Scene, "top"));
    // The messages show how the id was passed: a string appears as written, the number 12 as its
    // digits and a hash as '<unknown>'. get_font_resource differs and reports '<unknown>' even for
    // a string.
    const LuaCase cases[] = {
        {"gui.set_texture(n, 'atlas') return gui.get_texture(n) == hash('atlas')", "true"},
        {"gui.set_texture(n, 'missing')", "error: Texture 'missing' is not specified in scene"},
        {"gui.set_texture(n, hash('missing'))", "error: Texture '<unknown>' is not specified in scene"},
        {"gui.set_texture(n, 12)", "error: Texture '12' is not specified in scene"},
        // A failure keeps the id.
        {"return gui.get_texture(n) == hash('atlas')", "true"},
        {"gui.set_font(n, hash('main')) return gui.get_font(n) == hash('main')", "true"},
        {"gui.set_font(n, 'missing')", "error: Font 'missing' is not specified in scene"},
        {"return gui.get_font_resource('main') == hash('/main.fontc')", "true"},
        {"gui.get_font_resource('missing')", "error: Failed to get path hash for resource <unknown>"},
        {"return gui.get_layer(n) == hash('')", "true"},
        {"gui.set_layer(n, 'top') return gui.get_layer(n) == hash('top')", "true"},
        {"gui.set_layer(n, 'missing')", "error: Layer 'missing' is not specified in scene"},
    };
    // Each case runs with n as the box.
    RunCases(cases, "local n = gui.get_node('box') ");
    // The failed set cleared the object but kept the id.
    qvGui::NodeTextureType type;
    // After a failed set_texture the two views of the node disagree: the script still reads
    // 'atlas' as the id, while the object is null and its type is NONE.
    EXPECT_EQ((void*)0, qvGui::GetNodeTexture(m_Scene, m_Box, &type));
    EXPECT_EQ(qvGui::NODE_TEXTURE_TYPE_NONE, type);
    // Fonts behave differently: the failed set_font leaves the object of the earlier, successful
    // call in place.
    EXPECT_EQ(&font, qvGui::GetNodeFont(m_Scene, m_Box));
}

TEST_F(LuaPropertyTest, bone_nodes_ignore_setters)
{
    qvGui::SetNodeIsBone(m_Scene, m_Box, true);
    // A copy, not a pointer, so that it keeps the old values while the script works on the node.
    qvGui::InternalNode before = *qvGui::GetNode(m_Scene, m_Box);
    // The empty result means that no call raised an error. That includes the missing texture, font
    // and layer, which are errors on an ordinary node, so the bone check has to come before the
    // ids are looked up.
    EXPECT_EQ("", Run("local n = gui.get_node('box') local v3, v4 = vmath.vector3(5, 5, 5), vmath.vector4(5, 5, 5, 5) "
                      "gui.set_position(n, v3) gui.set_rotation(n, v3) gui.set_scale(n, v3) gui.set_color(n, v4) "
                      "gui.set_size(n, v3) gui.set_outline(n, v4) gui.set_shadow(n, v4) gui.set_alpha(n, 0) "
                      "gui.set_inherit_alpha(n, true) gui.set_text(n, 'x') gui.set_line_break(n, true) "
                      "gui.set_blend_mode(n, 2) gui.set_clipping_mode(n, 2) gui.set_clipping_visible(n, false) "
                      "gui.set_clipping_inverted(n, true) gui.set_adjust_mode(n, 2) gui.set_size_mode(n, 1) "
                      "gui.set_xanchor(n, 1) gui.set_yanchor(n, 1) gui.set_pivot(n, 3) gui.set_slice9(n, v4) "
                      "gui.set_perimeter_vertices(n, 8) gui.set_fill_angle(n, 5) gui.set_inner_radius(n, 5) "
                      "gui.set_outer_bounds(n, 0) gui.set_leading(n, 5) gui.set_tracking(n, 5) "
                      "gui.set_texture(n, 'missing') gui.set_font(n, 'missing') gui.set_layer(n, 'missing') "
                      "gui.set_parent(n, nil)"));
    const qvGui::InternalNode* after = qvGui::GetNode(m_Scene, m_Box);
    // Comparing the raw bytes covers all stored properties at once, including w components that
    // the getters do not return.
    EXPECT_EQ(0, memcmp(before.m_Properties, after->m_Properties, sizeof(before.m_Properties)));
    // Settings such as the pivot are packed into the flags, so this one comparison covers them
    // together.
    EXPECT_EQ(before.m_Flags, after->m_Flags);
    EXPECT_EQ(before.m_PerimeterVertices, after->m_PerimeterVertices);
    EXPECT_EQ(before.m_OuterBounds, after->m_OuterBounds);
    // The box had no text to begin with, and set_text must not have given it one.
    EXPECT_EQ((char*)0, after->m_Text);
}
