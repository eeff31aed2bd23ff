// Texture sets and sprite descriptions as resources: the animation table, the hulls of tile
// sources, the checks every texture set passes at load and reload, and the sprite description's
// default animation, material and blend mode. Fixtures are packed from PNGs by
// tools/texture/textureset.py, or written by hand for the hostile cases.

#include <string.h>


#include <gtest/gtest.h>

#include <Box2D/Collision/Shapes/b2GridShape.h>
#include <physics/physics.h>
#include <qvtest/files.h>

#include "gamesys_test_util.h"
#include "resources/res_sprite.h"
#include "resources/res_textureset.h"
#include "sprite_test_util.h"

namespace
{
    class TextureSetTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        // The shaders and the shared materials, textures and texture sets are put in place before
        // any test loads something that refers to them. Sprite files are added by the tests that
        // use them.
        void SetUp() override
        {
            GameSysTest::SetUp();
            // A fatal assertion in the base SetUp returns from that function only, so it has to be
            // asked for here before going on.
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"sprite.materialc", "local.materialc", "rgba4.texturec", "pair.texturec", "strip4.texturec",
                 "tiles32.texturec", "pair.texturesetc", "strip.texturesetc", "hull.texturesetc"});
        }

        // Texture sets made from now on build hull sets (in 2D) through a physics context.
        void UsePhysics(bool three_d)
        {
            // Must run before the load it is meant to affect, since the hull set is built while
            // the texture set loads. The context made is the 2D one whatever three_d says; the
            // argument only sets the flag.
            qvPhysics::NewContextParams params;
            m_PhysicsContext.m_Context2D = qvPhysics::NewContext2D(params);
            ASSERT_NE(m_PhysicsContext.m_Context2D, nullptr);
            m_PhysicsContext.m_3D = three_d;
        }

        // The cast is unchecked, so the path must name a texture set. A failed load gives null,
        // which callers assert against.
        qvGameSystem::TextureSetResource* LoadSet(const std::string& path)
        {
            return (qvGameSystem::TextureSetResource*)Load(path);
        }
    };
}

// The strip has eight animations, and \"run\" is looked up by hash: the answer has to be 7, the
// last entry of the table, not the index of an earlier entry with that name.
TEST_F(TextureSetTest, animation_names_map_to_their_index_and_the_later_of_two_same_names_wins)
{
    qvGameSystem::TextureSetResource* set = LoadSet("/strip.texturesetc");
    ASSERT_NE(set, nullptr);
    const qvTextureSetQDF::TextureSet* message = set->m_TextureSet;
    ASSERT_EQ(message->m_Animations.m_Count, 8u);
    EXPECT_STREQ(message->m_Animations.m_Data[7].m_Id, "run");
    uint32_t index = 0;
    ASSERT_TRUE(qvGameSystem::GetTextureSetAnimation(set, qvHashString64("run"), &index));
    EXPECT_EQ(index, 7u);
    ASSERT_TRUE(qvGameSystem::GetTextureSetAnimation(set, qvHashString64("once4"), &index));
    EXPECT_EQ(index, 0u);
    // A name that is not in the table is reported through the return value, so callers must test
    // it before they use index.
    EXPECT_FALSE(qvGameSystem::GetTextureSetAnimation(set, qvHashString64("walk"), &index));
    EXPECT_EQ(set->m_FrameCount, 24u);

    void* texture = 0;
    // Get adds a reference to the texture that the set already holds, so both pointers must be
    // equal. The Release below gives that extra reference back.
    ASSERT_EQ(qvResource::Get(m_Factory, "/strip4.texturec", &texture), qvResource::RESULT_OK);
    EXPECT_EQ((void*)set->m_Texture, texture);
    EXPECT_EQ(set->m_TexturePath, qvHashString64("/strip4.texturec"));
    qvResource::Release(m_Factory, texture);
}

TEST_F(TextureSetTest, tile_hulls_become_cell_units_in_2d_and_nothing_in_3d)
{
    struct Case
    {
        bool m_Physics;
        bool m_3D;
        bool m_HullSet;
    };
    // A hull set needs both a physics context and the 2D flag: the second row has the context but
    // is 3D, the third is 2D without a context.
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    UsePhysics(false);
    // Kept aside because the rows swap the pointer in and out; one context serves them all.
    qvPhysics::HContext2D context = m_PhysicsContext.m_Context2D;
    for (const Case& c : cases)
    {
        m_PhysicsContext.m_Context2D = c.m_Physics ? context : 0;
        m_PhysicsContext.m_3D = c.m_3D;
        void* resource = 0;
        // Taken and released directly, so the set is dropped at the end of each row. If a
        // reference stayed, the next Get would return the set built under the previous row's
        // settings.
        ASSERT_EQ(qvResource::Get(m_Factory, "/hull.texturesetc", &resource), qvResource::RESULT_OK);
        qvGameSystem::TextureSetResource* set = (qvGameSystem::TextureSetResource*)resource;
        // The collision groups come from the file itself, so they are there whether or not a hull
        // set was built.
        ASSERT_EQ(set->m_HullCollisionGroups.Size(), 2u);
        EXPECT_EQ(set->m_HullCollisionGroups[1], qvHashString64("tile"));
        EXPECT_EQ(set->m_HullSet != 0, c.m_HullSet) << c.m_Physics << c.m_3D;
        if (set->m_HullSet)
        {
            // The physics library's handle is opaque; the cast looks at the Box2D object behind
            // it.
            const b2HullSet* hulls = (const b2HullSet*)set->m_HullSet;
            ASSERT_EQ(hulls->m_HullCount, 2u);
            // Hulls share one vertex array, each with a start and a count: the second begins at
            // vertex 4 and has 4, so it covers vertices 4 to 7.
            EXPECT_EQ(hulls->m_Hulls[1].m_Index, 4u);
            EXPECT_EQ(hulls->m_Hulls[1].m_Count, 4u);
            // Pixel (0, 0) and pixel (31, 31) of a 32 x 32 tile are its corners.
            EXPECT_FLOAT_EQ(hulls->m_Vertices[0].x, -0.5f);
            EXPECT_FLOAT_EQ(hulls->m_Vertices[0].y, -0.5f);
            // The span is 31, the side less one, and not 32: 0 / 31 - 0.5 is -0.5 and 31 / 31 -
            // 0.5 is 0.5, while 31 / 32 - 0.5 would give 0.46875.
            EXPECT_FLOAT_EQ(hulls->m_Vertices[2].x, 0.5f);
            EXPECT_FLOAT_EQ(hulls->m_Vertices[2].y, 0.5f);
        }
        qvResource::Release(m_Factory, resource);
    }
    // The last row leaves the pointer null, so the context is put back for whatever runs after the
    // loop.
    m_PhysicsContext.m_Context2D = context;
}

TEST_F(TextureSetTest, hostile_texture_sets_are_refused_with_an_error_naming_the_file)
{
    // The hull cases need a 2D context: without one no hull set is built, and hull_clockwise would
    // not reach the step that fails.
    UsePhysics(false);
    struct Case
    {
        const char*        m_Fixture;
        qvResource::Result m_Result;
        const char*        m_Error;
    };
    // Ranges exclude their end: frames 0 to 2 of 1 run past the single frame, and 1 to 1 holds
    // none. Indices count from 0, so geometry 5 of 1 and vertex 3 of 3 are both out of range.
    // Three vertices need 6 uv coordinates, not 4, and the hull that covers points 2 to 6 ends
    // beyond the 4 that exist.
    const Case cases[] = {
        {"coords_partial", qvResource::RESULT_FORMAT_ERROR, "are 31 bytes, not whole frames of 32 bytes"},
        {"frames_past_end", qvResource::RESULT_FORMAT_ERROR, "has the frames 0 to 2 of 1"},
        {"empty_range", qvResource::RESULT_FORMAT_ERROR, "has the frames 1 to 1 of 1"},
        {"dims_short", qvResource::RESULT_FORMAT_ERROR, "frame sizes of"},
        {"geometry_index", qvResource::RESULT_FORMAT_ERROR, "names the geometry 5 of 1"},
        {"geometry_no_index", qvResource::RESULT_FORMAT_ERROR, "has 0 frame indices for 1 frames"},
        {"geometry_vertices", qvResource::RESULT_FORMAT_ERROR, "has 18 vertex coordinates"},
        {"geometry_indices", qvResource::RESULT_FORMAT_ERROR, "has the index 3 for its 3 vertices"},
        {"geometry_many_indices", qvResource::RESULT_FORMAT_ERROR, "has 21 indices"},
        {"geometry_uvs", qvResource::RESULT_FORMAT_ERROR, "has 4 uv coordinates for 3 vertices"},
        {"hull_outside", qvResource::RESULT_FORMAT_ERROR, "(points 2 to 6) lies outside its 4 points"},
        {"hull_odd_points", qvResource::RESULT_FORMAT_ERROR, "are 3 coordinates, not x, y pairs"},
        {"hull_tiny_tiles", qvResource::RESULT_FORMAT_ERROR, "hulls need tiles of 2 pixels a side"},
        {"hull_clockwise", qvResource::RESULT_FORMAT_ERROR, "could not be made"},
        {"tile_too_big", qvResource::RESULT_INVALID_DATA, "is smaller than one tile (8 x 8)"},
        {"no_texture", qvResource::RESULT_RESOURCE_NOT_FOUND, "/missing.texturec"},
    };
    for (const Case& c : cases)
    {
        std::string name = std::string(c.m_Fixture) + ".texturesetc";
        Put({name});
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/" + name), c.m_Result) << name;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << name << "\n" << m_Log.All();
        // Only a format error has to name the texture set. With no_texture the expected text is
        // the path of the file that was not found, not that of the set asking for it.
        if (c.m_Result == qvResource::RESULT_FORMAT_ERROR)
        {
            EXPECT_TRUE(m_Log.Contains("/" + name)) << name << "\n" << m_Log.All();
        }
    }
    // Nothing half-built stays referenced: the texture is back to its own users.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/rgba4.texturec")), 0u);
}

TEST_F(TextureSetTest, every_truncation_of_a_texture_set_is_a_format_error)
{
    std::vector<uint8_t> whole = qvGameSystemTest::ReadFixture("strip.texturesetc");
    // Guards against an empty or tiny fixture, with which the loop would pass while checking next
    // to nothing.
    ASSERT_GT(whole.size(), 100u);
    // Steps of 7 sample the lengths instead of trying each one; more than 100 bytes still gives at
    // least 15 cuts, less those skipped below.
    for (size_t size = 0; size < whole.size(); size += 7)
    {
        // A cut between two fields leaves a shorter but well-formed message, which the decoder
        // cannot tell from a complete one, so no format error can be demanded there.
        if (qvGameSystemTest::IsFieldBoundary(whole, size))
            continue;
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + size);
        qvTest::WriteFile(m_Dir + "/cut.texturesetc", cut);
        qvResource::Result result = TryLoad("/cut.texturesetc");
        EXPECT_EQ(result, qvResource::RESULT_FORMAT_ERROR) << size;
    }
}

TEST_F(TextureSetTest, a_reload_that_fails_keeps_the_old_frames_and_one_that_works_replaces_them_in_place)
{
    qvGameSystem::TextureSetResource* set = LoadSet("/pair.texturesetc");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->m_FrameCount, 3u);
    // Kept to compare addresses later: the same pointer after a failed reload means that the old
    // message was never replaced.
    const qvTextureSetQDF::TextureSet* before = set->m_TextureSet;

    m_Log.Clear();
    EXPECT_EQ(ReloadAs("coords_partial.texturesetc", "/pair.texturesetc"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(set->m_TextureSet, before);
    EXPECT_EQ(set->m_FrameCount, 3u);
    uint32_t index = 0;
    // The lookup table must survive together with the message; a name found here proves that it
    // was not emptied before the new file had passed its checks.
    EXPECT_TRUE(qvGameSystem::GetTextureSetAnimation(set, qvHashString64("left_flipped"), &index));

    EXPECT_EQ(ReloadAs("strip.texturesetc", "/pair.texturesetc"), qvResource::RESULT_OK);
    // The resource keeps its address, so components that hold a pointer to the set see the new
    // frames without being told.
    EXPECT_EQ(LoadSet("/pair.texturesetc"), set);
    EXPECT_EQ(set->m_FrameCount, 24u);
    // The names are replaced and not merged: an animation of the old file must no longer be found,
    // while \"run\" now maps to 7 as it does in the strip loaded directly.
    EXPECT_FALSE(qvGameSystem::GetTextureSetAnimation(set, qvHashString64("left_flipped"), &index));
    EXPECT_TRUE(qvGameSystem::GetTextureSetAnimation(set, qvHashString64("run"), &index));
    EXPECT_EQ(index, 7u);
    EXPECT_EQ(set->m_TexturePath, qvHashString64("/strip4.texturec"));
    // The old texture went with the old content.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/pair.texturec")), 0u);
}

// Sprite descriptions -------------------------------------------------------------------------

TEST_F(TextureSetTest, sprite_descriptions_check_their_default_animation_material_and_texture_set)
{
    struct Case
    {
        const char*        m_Fixture;
        qvResource::Result m_Result;
        const char*        m_Error;
    };
    // The first row is the control: it loads, so the rows that fail do so through what sets them
    // apart. The errors differ in kind: a bad default animation is a format error, an unsuitable
    // material is not supported, and a missing texture set is not found.
    const Case cases[] = {
        {"left", qvResource::RESULT_OK, ""},
        {"no_default", qvResource::RESULT_FORMAT_ERROR, "No default animation specified"},
        {"missing_default", qvResource::RESULT_FORMAT_ERROR, "Default animation 'nope' not found"},
        {"local_material", qvResource::RESULT_NOT_SUPPORTED,
         "Failed to create Sprite component. This component only supports materials with the Vertex Space "
         "property set to 'vertex-space-world'"},
        {"missing_set", qvResource::RESULT_RESOURCE_NOT_FOUND, "/missing.texturesetc"},
    };
    for (const Case& c : cases)
    {
        std::string name = std::string(c.m_Fixture) + ".spritec";
        Put({name});
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/" + name), c.m_Result) << name;
        if (c.m_Error[0])
        {
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << name << "\n" << m_Log.All();
        }
    }
    // Zero after a mix of loads that worked and loads that failed: a description refused late,
    // after its material or texture set was fetched, must give those references back.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/pair.texturesetc")), 0u);
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/sprite.materialc")), 0u);
}

TEST_F(TextureSetTest, add_alpha_blending_loads_as_add)
{
    Put({"add_alpha.spritec", "left.spritec"});
    qvGameSystem::SpriteResource* add = (qvGameSystem::SpriteResource*)Load("/add_alpha.spritec");
    // Loaded beside the other as a contrast, so that a blend mode that always came out as add
    // would be noticed.
    qvGameSystem::SpriteResource* alpha = (qvGameSystem::SpriteResource*)Load("/left.spritec");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(add->m_Desc->m_BlendMode, qvSpriteQDF::SpriteDesc::BLEND_MODE_ADD);
    EXPECT_EQ(alpha->m_Desc->m_BlendMode, qvSpriteQDF::SpriteDesc::BLEND_MODE_ALPHA);
    EXPECT_EQ(add->m_DefaultAnimation, qvHashString64("left"));
    // Both descriptions name the same texture set, and the resource system hands out one shared
    // object for it.
    EXPECT_EQ(add->m_TextureSet, alpha->m_TextureSet);
}

TEST_F(TextureSetTest, a_sprite_reload_that_fails_keeps_the_old_description)
{
    Put({"left.spritec"});
    qvGameSystem::SpriteResource* sprite = (qvGameSystem::SpriteResource*)Load("/left.spritec");
    ASSERT_NE(sprite, nullptr);
    qvSpriteQDF::SpriteDesc* before = sprite->m_Desc;
    EXPECT_EQ(ReloadAs("no_default.spritec", "/left.spritec"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(sprite->m_Desc, before);
    EXPECT_STREQ(sprite->m_Desc->m_DefaultAnimation, "left");
    // One reference, the sprite's own: the failed reload has dropped whatever it took and has not
    // touched what the old description holds.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/pair.texturesetc")), 1u);

    EXPECT_EQ(ReloadAs("additive.spritec", "/left.spritec"), qvResource::RESULT_OK);
    EXPECT_EQ(sprite->m_Desc->m_BlendMode, qvSpriteQDF::SpriteDesc::BLEND_MODE_ADD);
    // Still 1 after a reload that works. The new description takes its reference and the old one's
    // is released; 2 would mean a leak and 0 a set freed while in use.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/pair.texturesetc")), 1u);
}

// Registration ------------------------------------------------------------------------------------

TEST_F(TextureSetTest, sprite_tile_map_and_label_types_keep_their_priorities_contexts_and_callbacks)
{
    struct Row
    {
        // The extension leads to the resource type, and that to the component type whose fields
        // are compared with the rest of the row.
        const char* m_Extension;
        // Decides the update order between component types, so a changed number can reorder them
        // without any other sign.
        uint16_t    m_Priority;
        // Compared by address: each type must have been registered with the fixture's own context
        // object for it.
        const void* m_Context;
        // NewWorld, DeleteWorld, Create, Destroy, Init, Final, AddToUpdate, Get, Update, Render,
        // PostUpdate, OnMessage, OnInput, OnReload, SetProperties, GetProperty, SetProperty,
        // child iterator, property iterator.
        const char* m_Callbacks;
    };
    // Each string has 19 digits, one for each callback in the order above. The label row differs
    // from the other two in the eighth digit alone: it has a Get function.
    const Row rows[] = {
        {"spritec", 1100, &m_SpriteContext, "1111001011010101101"},
        {"tilemapc", 1200, &m_TilemapContext, "1111001011010101101"},
        {"labelc", 1400, &m_LabelContext, "1111001111010101101"},
    };
    for (const Row& row : rows)
    {
        qvResource::HResourceType resource_type = 0;
        ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, row.m_Extension, &resource_type), qvResource::RESULT_OK);
        qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
        ASSERT_NE(type, nullptr) << row.m_Extension;
        EXPECT_EQ(type->m_UpdateOrderPrio, row.m_Priority) << row.m_Extension;
        EXPECT_EQ(type->m_Context, row.m_Context) << row.m_Extension;
        EXPECT_EQ(type->m_InstanceHasUserData, 1u);
        EXPECT_EQ(type->m_ReadsTransforms, 1u);
        // The order must stay that of the digits in m_Callbacks. A callback added in one place and
        // not in the other shifts the ones after it.
        const void* callbacks[] = {
            (void*)type->m_NewWorldFunction,    (void*)type->m_DeleteWorldFunction, (void*)type->m_CreateFunction,
            (void*)type->m_DestroyFunction,     (void*)type->m_InitFunction,        (void*)type->m_FinalFunction,
            (void*)type->m_AddToUpdateFunction, (void*)type->m_GetFunction,         (void*)type->m_UpdateFunction,
            (void*)type->m_RenderFunction,      (void*)type->m_PostUpdateFunction,  (void*)type->m_OnMessageFunction,
            (void*)type->m_OnInputFunction,     (void*)type->m_OnReloadFunction,    (void*)type->m_SetPropertiesFunction,
            (void*)type->m_GetPropertyFunction, (void*)type->m_SetPropertyFunction, (void*)type->m_IterChildren,
            (void*)type->m_IterProperties,
        };
        // Built as text so that a mismatch prints the whole pattern, and the position of the
        // differing digit tells which callback appeared or went missing.
        std::string present;
        for (const void* callback : callbacks)
            present += callback ? '1' : '0';
        EXPECT_EQ(present, row.m_Callbacks) << row.m_Extension;
    }
    // The three Lua modules, each a table of its functions.
    EXPECT_EQ(Eval("return type(sprite.play_flipbook) .. type(tilemap.set_tile) .. type(label.set_text) .. "
                   "tilemap.ROTATE_270"),
              "functionfunctionfunction-7");
}

TEST_F(TextureSetTest, every_truncation_of_a_sprite_description_is_a_format_error_naming_the_file)
{
    std::vector<uint8_t> whole = qvGameSystemTest::ReadFixture("add_alpha.spritec");
    ASSERT_GT(whole.size(), 40u);
    // Each length is tried here, unlike the texture set's steps of 7.
    for (size_t size = 0; size < whole.size(); ++size)
    {
        // Cuts on a field boundary are left out for the same reason as with texture sets: what
        // remains can still be decoded.
        if (qvGameSystemTest::IsFieldBoundary(whole, size))
            continue;
        qvTest::WriteFile(m_Dir + "/cut.spritec", std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        // Cleared for each cut, since the path is the same throughout and an earlier cut's error
        // would satisfy the check for the name.
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/cut.spritec"), qvResource::RESULT_FORMAT_ERROR) << size;
        EXPECT_TRUE(m_Log.Contains("/cut.spritec")) << size << "\n" << m_Log.All();
    }
}
