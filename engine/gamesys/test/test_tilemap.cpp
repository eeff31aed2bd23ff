// Tile grids and tile maps on the recording adapter: the bounds and checks of the resource, its grid
// shapes, the tiles the component draws (read back from its vertex upload), the set_tile message
// and the grid-shape messages it sends, layer visibility, the tile budget, and the tilemap Lua
// module's coordinates, flags and errors. The grid-shape messages land in the on_message of the
// fixture script beside the tile map, as they would at a collision object.

#include <string.h>

#include <gtest/gtest.h>

#include <physics/physics.h>
#include <qvtest/files.h>

#include "gamesys_test_util.h"
#include "resources/res_tilegrid.h"
#include "sprite_test_util.h"

namespace
{
    // Each test puts compiled fixtures where the resource factory finds them, loads a grid
    // directly or spawns a game object that holds a tile map, and then checks what comes out. A
    // test of the component steps its collection and reads the vertices from the recorded upload,
    // the messages from the script's event list and the errors from the log. Those three are
    // shared by the whole test, so a check that must see one action's effect clears or drains them
    // before that action.
    class TileMapTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            // A fatal failure in the base SetUp returns from that function only, so it is asked
            // for here before anything builds on a half-made fixture.
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"sprite.materialc", "local.materialc", "strip4.texturec", "tiles32.texturec", "strip.texturesetc",
                 "hull.texturesetc", "sprite_driver.scriptc"});
            // Each name stands for two files: "span" puts span.tilemapc and tm_span.goc. The tests
            // rely on this pairing when they build prototype paths.
            for (const char* name : {"span", "wide33", "bounds", "twelve", "flips", "hulls", "no_layers", "add_alpha"})
                Put({std::string(name) + ".tilemapc", std::string("tm_") + name + ".goc"});
            // These do not follow the pairing above: the game object for hidden.tilemapc is
            // tilemap_hidden.goc.
            Put({"hidden.tilemapc", "tilemap_driver.goc", "tilemap_hidden.goc"});
        }

        // The vertices of one frame; a message the tile map refused makes the frame's update fail,
        // which the caller may expect.
        std::vector<qvGameSystemTest::WorldVertex> Drawn(qvGameObject::HCollection collection, bool refused = false)
        {
            // Cleared before the step, so that the vertices and the draw count read afterwards
            // belong to this frame alone.
            Recording().Clear();
            // EXPECT is needed here, because gtest's ASSERT macros return without a value and do
            // not compile in a function that returns a vector.
            EXPECT_EQ(Step(collection, 0.0f), !refused);
            return qvGameSystemTest::LastUploadedVertices(Recording());
        }

        // The driver's script runs code; true when it ran without error.
        bool Run(qvGameObject::HCollection collection, const std::string& code)
        {
            return RunAs(collection, "/driver", code);
        }

        // What the driver's last Lua code put in `result`, as text.
        std::string Result(qvGameObject::HCollection collection)
        {
            // `result` is a global, so it outlives the run that set it and a second run can read
            // it. tostring turns nil into "nil", which keeps a nil result apart from an empty
            // event list. The run replaces `events`, so messages a test still wants must be read
            // before this call.
            EXPECT_TRUE(RunAs(collection, "/driver", "events = { tostring(result) }"));
            std::vector<std::string> events = Events();
            // The empty string stands in when the script failed, since indexing an empty list
            // would be undefined.
            return events.empty() ? "" : events[0];
        }
    };
}

// The resource ----------------------------------------------------------------------------------

TEST_F(TileMapTest, bounds_come_from_the_cells_of_all_layers)
{
    // The minimum cell may be negative while the counts are sizes: a grid from cell -3 with 8
    // columns ends at cell -3 + 8 - 1 = 4.
    struct Case
    {
        const char* m_Path;
        int32_t     m_MinX, m_MinY;
        uint32_t    m_Columns, m_Rows;
    };
    // The bounds grid runs from x = -2 to 5 and from y = 0 to 3, and later tests derive their
    // columns from that minimum. A map with no layers must give zeros rather than whatever a
    // minimum search starts from.
    const Case cases[] = {
        {"/span.tilemapc", -3, 0, 8, 1},
        {"/wide33.tilemapc", 0, 0, 33, 1},
        {"/bounds.tilemapc", -2, 0, 8, 4},
        {"/no_layers.tilemapc", 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        qvGameSystem::TileGridResource* grid = (qvGameSystem::TileGridResource*)Load(c.m_Path);
        // ASSERT, because the next lines read through the pointer.
        ASSERT_NE(grid, nullptr) << c.m_Path;
        EXPECT_EQ(grid->m_MinCellX, c.m_MinX) << c.m_Path;
        EXPECT_EQ(grid->m_MinCellY, c.m_MinY) << c.m_Path;
        EXPECT_EQ(grid->m_ColumnCount, c.m_Columns) << c.m_Path;
        EXPECT_EQ((uint32_t)grid->m_RowCount, c.m_Rows) << c.m_Path;
        // This test makes no 2D physics context. With one, span gets a shape, as the grid shape
        // test shows.
        EXPECT_EQ(grid->m_GridShapes.Size(), 0u);
    }
    // The layer's id is compared as the hash of its name, the same hash a script makes with
    // hash('top').
    qvGameSystem::TileGridResource* grid = (qvGameSystem::TileGridResource*)Load("/bounds.tilemapc");
    EXPECT_EQ(grid->m_TileGrid->m_Layers.m_Data[1].m_IdHash, qvHashString64("top"));
    grid = (qvGameSystem::TileGridResource*)Load("/add_alpha.tilemapc");
    EXPECT_EQ(grid->m_TileGrid->m_BlendMode, qvTileQDF::TileGrid::BLEND_MODE_ADD);
}

// Two kinds of bad input: grids that are well formed but hold values the loader must refuse, and a
// good file cut short. Both must end in an error result, and the first kind also in a message that
// lets a user find the file.
TEST_F(TileMapTest, hostile_tile_grids_are_refused_with_an_error_naming_the_file)
{
    Put({"tile_past_frames.tilemapc", "huge.tilemapc", "local_material.tilemapc"});
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        const char*        m_Error;
    };
    // Tiles are 0-based in the resource, so of 24 tiles the last is 23 and 24 is the first one
    // past the end. The span of 4000000001 columns still fits an unsigned 32-bit number but not a
    // signed one, so the check must not count in a signed int. The material case has its own
    // result: the file is readable, but its vertex space is not supported.
    const Case cases[] = {
        {"/tile_past_frames.tilemapc", qvResource::RESULT_FORMAT_ERROR,
         "Cell (0, 0) of layer 'ground' of /tile_past_frames.tilemapc holds the tile 24 of 24."},
        {"/huge.tilemapc", qvResource::RESULT_FORMAT_ERROR, "The cells of /huge.tilemapc span 4000000001 x 1"},
        {"/local_material.tilemapc", qvResource::RESULT_NOT_SUPPORTED,
         "Failed to create Tile Grid component. This component only supports materials with the Vertex Space "
         "property set to 'vertex-space-world'"},
    };
    for (const Case& c : cases)
    {
        // Otherwise an earlier case's message could satisfy this one.
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Path << "\n" << m_Log.All();
    }
    std::vector<uint8_t> whole = qvGameSystemTest::ReadFixture("bounds.tilemapc");
    // The cuts are 1, 6, 11 and so on bytes long. The step of five keeps the number of loads down
    // while the cuts still land at varied places within the fields.
    for (size_t size = 1; size < whole.size(); size += 5)
    {
        // A file that ends exactly between two fields can still parse as a shorter but complete
        // message, so a format error cannot be demanded there.
        if (qvGameSystemTest::IsFieldBoundary(whole, size))
            continue;
        qvTest::WriteFile(m_Dir + "/cut.tilemapc", std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        EXPECT_EQ(TryLoad("/cut.tilemapc"), qvResource::RESULT_FORMAT_ERROR) << size;
    }
    // A load that fails late may already hold its tile source. The count of zero shows that the
    // failed loads gave back what they had taken.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/strip.texturesetc")), 0u);
}

TEST_F(TileMapTest, grid_shapes_are_made_per_layer_only_for_a_2d_tile_source_with_hulls)
{
    qvPhysics::NewContextParams params;
    // The context is put in before the first load, because the shapes are made while the resource
    // is created.
    m_PhysicsContext.m_Context2D = qvPhysics::NewContext2D(params);
    ASSERT_NE(m_PhysicsContext.m_Context2D, nullptr);
    struct Case
    {
        bool        m_3D;
        const char* m_Path;
        uint32_t    m_Shapes;
    };
    // The same file is loaded under both projections, so the change from 2 shapes to 0 comes from
    // m_3D alone.
    const Case cases[] = {{false, "/hulls.tilemapc", 2}, {true, "/hulls.tilemapc", 0}, {false, "/span.tilemapc", 1}};
    for (const Case& c : cases)
    {
        m_PhysicsContext.m_3D = c.m_3D;
        void* resource = 0;
        // Get and Release are used directly, so that the resource is gone at the end of each pass.
        // If it stayed loaded, the second pass would be handed the grid built for 2D and would
        // still count 2 shapes.
        ASSERT_EQ(qvResource::Get(m_Factory, c.m_Path, &resource), qvResource::RESULT_OK);
        EXPECT_EQ(((qvGameSystem::TileGridResource*)resource)->m_GridShapes.Size(), c.m_Shapes) << c.m_Path << c.m_3D;
        qvResource::Release(m_Factory, resource);
        // The tile source goes with it, and is made again for the next projection.
        EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/hull.texturesetc")), 0u);
    }
}

// The order matters: the failed reload comes first, while the grid is still the loaded one, so
// that unchanged cells and an unset flag prove that nothing was half applied. The reload that
// works then shows the same fields changing.
TEST_F(TileMapTest, a_reload_that_fails_keeps_the_grid_and_one_that_works_is_flagged_for_collision_objects)
{
    // This pointer is kept across both reloads, which works because a reload changes the resource
    // object in place.
    qvGameSystem::TileGridResource* grid = (qvGameSystem::TileGridResource*)Load("/span.tilemapc");
    ASSERT_NE(grid, nullptr);
    qvGameObject::HCollection collection = NewCollection("reload");
    ASSERT_NE(SpawnInto(collection, "/tm_span.goc", "/map"), nullptr);
    // Each tile is two triangles, so 6 vertices: 8 tiles give 48.
    EXPECT_EQ(Drawn(collection).size(), 8u * 6);

    m_Log.Clear();
    Put({"tile_past_frames.tilemapc"});
    // The bad fixture's content is served under the path of the loaded grid, so the factory sees a
    // changed file rather than a new resource.
    EXPECT_EQ(ReloadAs("tile_past_frames.tilemapc", "/span.tilemapc"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Failed AcquireResources, result: -13")) << m_Log.All();
    // Both the resource and the drawn tiles must be as before: a reload that swapped in the new
    // data before checking it would fail here.
    EXPECT_EQ(grid->m_ColumnCount, 8u);
    EXPECT_EQ(grid->m_Reloaded, 0u);
    EXPECT_EQ(Drawn(collection).size(), 8u * 6);

    EXPECT_EQ(ReloadAs("wide33.tilemapc", "/span.tilemapc"), qvResource::RESULT_OK);
    EXPECT_EQ(grid->m_ColumnCount, 33u);
    // The flag was 0 after the failed attempt, so it marks a completed reload only.
    EXPECT_EQ(grid->m_Reloaded, 1u);
    // The component copied the new cells.
    EXPECT_EQ(Drawn(collection).size(), 33u * 6);
}

// The component ---------------------------------------------------------------------------------

TEST_F(TileMapTest, tiles_are_drawn_from_their_absolute_cells_and_every_region)
{
    struct Case
    {
        const char* m_Prototype;
        size_t      m_Tiles;
        float       m_Left;
    };
    // Tiles of the strip are 2 x 2 pixels.
    const Case cases[] = {{"tm_span", 8, -6.0f}, {"tm_wide33", 33, 0.0f}, {"tm_bounds", 9, -4.0f}};
    // Gives each pass a collection name of its own: draw0, draw1 and so on.
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("draw" + std::to_string(index++)).c_str());
        ASSERT_NE(SpawnInto(collection, std::string("/") + c.m_Prototype + ".goc", "/map"), nullptr);
        std::vector<qvGameSystemTest::WorldVertex> vertices = Drawn(collection);
        // ASSERT, because vertices[0] and vertices[1] are read next. The bounds map has 8 x 4 = 32
        // cells but draws 9 tiles, so empty cells upload nothing.
        ASSERT_EQ(vertices.size(), c.m_Tiles * 6) << c.m_Prototype;
        // The left edge is the minimum cell times the tile width: -3 * 2 = -6 for span and -2 * 2
        // = -4 for bounds. Had the component drawn from the grid's own column 0, each map would
        // start at 0.
        EXPECT_EQ(vertices[0].x, c.m_Left) << c.m_Prototype;
        EXPECT_EQ(vertices[0].y, 0.0f);
        // The second vertex lies one tile height above the first.
        EXPECT_EQ(vertices[1].y, 2.0f);
        // However many regions a map covers, they are batched into one draw call.
        EXPECT_EQ(Recording().Count("Draw"), 1u) << c.m_Prototype;
    }
}

TEST_F(TileMapTest, a_tile_budget_too_small_draws_what_fits_after_an_error)
{
    // Lowered before the collection is made, so that the budget holds from the collection's start.
    m_TilemapContext.m_MaxTileCount = 10;
    qvGameObject::HCollection collection = NewCollection("budget");
    ASSERT_NE(SpawnInto(collection, "/tm_twelve.goc", "/map"), nullptr);
    m_Log.Clear();
    // Drawn also expects the step to succeed, so running out of tiles is logged but does not fail
    // the frame. The 60 vertices are whole tiles: the cut falls between tiles and not inside one.
    EXPECT_EQ(Drawn(collection).size(), 10u * 6);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Out of tiles to render (10). You can change this with the game.project setting "
                              "tilemap.max_tile_count"))
        << m_Log.All();
}

TEST_F(TileMapTest, tile_maps_with_equal_sources_and_constants_share_a_draw)
{
    struct Case
    {
        const char* m_Code;
        uint32_t    m_Draws;
    };
    // Equal constants batch and different ones split. The last case sets the same tint on b first
    // and then on a, and the two share a draw again, so what counts is the value and not who set
    // it or in which order.
    const Case cases[] = {
        {"", 1},
        {"tilemap.set_constant('/b#tilemap', 'tint', vmath.vector4(1, 0, 0, 1))", 2},
        {"go.set('/b#tilemap', 'tint', vmath.vector4(1, 0, 0, 1)) go.set('/a#tilemap', 'tint', vmath.vector4(1, 0, 0, 1))",
         1},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("share" + std::to_string(index++)).c_str());
        ASSERT_NE(SpawnInto(collection, "/tilemap_driver.goc", "/driver"), nullptr);
        // The driver has a tile map of its own, which would add its tiles and perhaps a draw.
        // Disabled, it leaves only a and b, with 8 + 8 = 16 tiles.
        ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#tilemap', 'disable')"));
        ASSERT_NE(SpawnInto(collection, "/tm_span.goc", "/a"), nullptr);
        ASSERT_NE(SpawnInto(collection, "/tm_span.goc", "/b"), nullptr);
        // The posted disable message takes effect in a step, so one runs before the constants are
        // touched.
        ASSERT_TRUE(Step(collection, 0.0f));
        // The first case changes nothing and gives the baseline.
        if (c.m_Code[0])
        {
            ASSERT_TRUE(RunAs(collection, "/driver", c.m_Code)) << c.m_Code;
        }
        ASSERT_TRUE(Step(collection, 0.0f));
        EXPECT_EQ(Drawn(collection).size(), 16u * 6) << c.m_Code;
        // Drawn cleared the recording before its step, so the draws of the earlier steps are not
        // counted.
        EXPECT_EQ(Recording().Count("Draw"), c.m_Draws) << c.m_Code;
    }
}

TEST_F(TileMapTest, set_tile_messages_change_a_cell_and_tell_the_collision_objects)
{
    struct Case
    {
        const char* m_Message;
        // Empty: refused with the error.
        const char* m_Event;
        // Compared only when m_Event is empty.
        const char* m_Error;
        // The map starts with 9 tiles: emptying a cell leaves 8, filling an empty one makes 10 and
        // a refused message keeps 9.
        size_t      m_Tiles;
    };
    // A position becomes a cell by dividing by the tile size of 2 and rounding down: (1, 7) gives
    // cell (0, 3), and 100 gives cell 50, far past the last column's cell 5. The column sent on is
    // the cell less the minimum: 0 - (-2) = 2. Tiles in the message are 1-based with 0 for empty,
    // while hulls are 0-based, so tile 4 becomes hull 3. As dx, 4294967295 is 2^32 - 1, which is
    // -1 in 32 bits.
    const Case cases[] = {
        // Cell (0, 3) of the bounds grid (column 2, row 3), emptied: hull 0xFFFFFFFF, which the
        // script runtime hands Lua as a signed 32-bit number.
        {"{layer_id = hash('ground'), position = vmath.vector3(1, 7, 0), tile = 0}",
         "hash: [set_grid_shape_hull] column=2 flip_horizontal=0 flip_vertical=0 hull=-1 rotate90=0 row=3 "
         "shape=0",
         "", 8},
        // Moved by dx = -1 (read as signed) onto the empty cell (-1, 3), given tile 4 (the last).
        {"{layer_id = hash('ground'), position = vmath.vector3(1, 7, 0), tile = 4, dx = 4294967295}",
         "hash: [set_grid_shape_hull] column=1 flip_horizontal=0 flip_vertical=0 hull=3 rotate90=0 row=3 shape=0", "",
         10},
        {"{layer_id = hash('ground'), position = vmath.vector3(1, 7, 0), tile = 5}", "",
         "Could not set the tile since the tile 5 is out of range (4 tiles).", 9},
        {"{layer_id = hash('ground'), position = vmath.vector3(100, 7, 0), tile = 1}", "",
         "Could not set the tile since the supplied tile was out of range.", 9},
        {"{layer_id = hash('nope'), position = vmath.vector3(1, 7, 0), tile = 1}", "",
         "Could not find layer nope when handling message set_tile.", 9},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        // A new collection for each case, since the changes would otherwise add up and the tile
        // counts would depend on the order.
        qvGameObject::HCollection collection = NewCollection(("set_tile" + std::to_string(index++)).c_str());
        ASSERT_NE(SpawnInto(collection, "/tilemap_driver.goc", "/driver"), nullptr);
        ASSERT_TRUE(Step(collection, 0.0f));
        m_Log.Clear();
        // The message is only queued here. It is handled during the step inside Drawn, and for
        // that reason the refusal shows there as a failed update.
        ASSERT_TRUE(RunAs(collection, "/driver", std::string("msg.post('#tilemap', 'set_tile', ") + c.m_Message + ")"));
        EXPECT_EQ(Drawn(collection, c.m_Event[0] == 0).size(), c.m_Tiles * 6) << c.m_Message;
        std::vector<std::string> events = Events();
        if (c.m_Event[0])
        {
            // Comparing the whole list also proves that one change sends one message and no more.
            EXPECT_EQ(events, std::vector<std::string>{c.m_Event}) << c.m_Message;
        }
        else
        {
            // A refused change must not reach the collision object, or its shape would differ from
            // the tiles drawn.
            EXPECT_TRUE(events.empty()) << c.m_Message;
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Message << "\n" << m_Log.All();
        }
    }
}

// To find the cell, the position has to be taken back through the game object's transform. With a
// y scale of 0 that has no inverse, so no row can be found and the message must be refused rather
// than divide by zero.
TEST_F(TileMapTest, set_tile_on_a_game_object_scaled_to_zero_is_refused)
{
    qvGameObject::HCollection collection = NewCollection("flat");
    qvGameObject::HInstance driver = SpawnInto(collection, "/tilemap_driver.goc", "/driver");
    ASSERT_NE(driver, nullptr);
    // Only y is zero, so the check has to look at each axis and not just at a uniform scale.
    qvGameObject::SetScale(driver, qvVMath::Vector3(1, 0, 1));
    ASSERT_TRUE(Step(collection, 0.0f));
    m_Log.Clear();
    ASSERT_TRUE(RunAs(collection, "/driver",
                      "msg.post('#tilemap', 'set_tile', {layer_id = hash('ground'), position = vmath.vector3(1, 1, 0)})"));
    EXPECT_FALSE(Step(collection, 0.0f));
    EXPECT_TRUE(m_Log.Contains("Could not set the tile since the tile map's game object has the scale (1, 0, 1).")) << m_Log.All();
    EXPECT_TRUE(Events().empty());
}

// The hidden layer's tile is alone in its region. Making the layer visible must therefore also
// bring in a region that had nothing to draw before, and hiding it again must take the tile away.
TEST_F(TileMapTest, a_shown_layer_draws_its_tiles_in_regions_no_other_layer_occupies)
{
    qvGameObject::HCollection collection = NewCollection("hidden");
    ASSERT_NE(SpawnInto(collection, "/tilemap_hidden.goc", "/driver"), nullptr);
    EXPECT_EQ(Drawn(collection).size(), 1u * 6);
    ASSERT_TRUE(Run(collection, "tilemap.set_visible('#tilemap', 'top', true)"));
    EXPECT_EQ(Drawn(collection).size(), 2u * 6);
    // Collision follows visibility: the layer's index, 1 for 'top', travels as the shape number.
    EXPECT_EQ(Events(), std::vector<std::string>{"hash: [enable_grid_shape_layer] enable=1 shape=1"});
    // The layer is given as a hash here and as a string above; both forms must find it.
    ASSERT_TRUE(Run(collection, "tilemap.set_visible('#tilemap', hash('top'), false)"));
    EXPECT_EQ(Drawn(collection).size(), 1u * 6);
}

// The Lua module --------------------------------------------------------------------------------

TEST_F(TileMapTest, lua_coordinates_are_one_based_and_bounds_and_tiles_read_back)
{
    qvGameObject::HCollection collection = NewCollection("lua");
    ASSERT_NE(SpawnInto(collection, "/tilemap_driver.goc", "/driver"), nullptr);
    ASSERT_TRUE(Step(collection, 0.0f));
    struct Case
    {
        const char* m_Code;
        const char* m_Result;
    };
    // A Lua coordinate is the cell plus one: the minimum cell (-2, 0) reads as (-1, 1), while the
    // size 8 x 4 is not shifted. The cases share one collection and run in order, so those that
    // write come last. A missing layer or an outside cell makes get_tile return nil and set_tile
    // return false, without raising. The last case reads its own write within one run, so set_tile
    // from Lua takes effect at once and not at the next step.
    const Case cases[] = {
        {"local x, y, w, h = tilemap.get_bounds('#tilemap') result = x .. ' ' .. y .. ' ' .. w .. ' ' .. h",
         "-1 1 8 4"},
        // Cell (0, 3) holds tile 3 (0-based): x = 1, y = 4.
        {"result = tilemap.get_tile('#tilemap', 'ground', 1, 4)", "4"},
        {"result = tilemap.get_tile('#tilemap', 'ground', 2, 2)", "0"},
        {"result = tilemap.get_tile('#tilemap', hash('top'), 2, 2)", "1"},
        {"result = tilemap.get_tile('#tilemap', 'ground', -2, 1)", "nil"},
        {"result = tilemap.get_tile('#tilemap', 'nope', 1, 1)", "nil"},
        // The cell of the minimum x itself is column 0 only one to the right: x = min x is outside.
        {"result = tilemap.set_tile('#tilemap', 'ground', -2, 1, 1)", "false"},
        {"result = tilemap.set_tile('#tilemap', 'nope', 1, 1, 1)", "false"},
        {"result = tilemap.set_tile('#tilemap', 'ground', 1, 4, 4)", "true"},
        {"tilemap.set_tile('#tilemap', 'ground', 1, 4, 0) result = tilemap.get_tile('#tilemap', 'ground', 1, 4)", "0"},
    };
    for (const Case& c : cases)
    {
        // Resetting `result` keeps a case that assigns nothing from passing on the value of the
        // one before.
        ASSERT_TRUE(Run(collection, std::string("result = nil ") + c.m_Code)) << c.m_Code;
        EXPECT_EQ(Result(collection), c.m_Result) << c.m_Code;
    }
    // The log is not cleared in the loop, so these look for the messages of all the cases above.
    EXPECT_TRUE(m_Log.Contains("Could not get the tile since the supplied tile was out of range."));
    EXPECT_TRUE(m_Log.Contains("Could not find layer 'nope'."));
}

TEST_F(TileMapTest, lua_flags_come_from_two_booleans_or_one_bitmask)
{
    struct Case
    {
        const char* m_Arguments;
        const char* m_Flags;
    };
    // In the transformations a half turn is both flips together, and 270 degrees is a quarter turn
    // plus both flips, so three flags cover every case. With two booleans there is no way to ask
    // for the rotation, which is why rotate90 drops to 0 once a seventh argument is given.
    const Case cases[] = {
        {"", "flip_horizontal=0 flip_vertical=0 hull=0 rotate90=0"},
        {", true", "flip_horizontal=1 flip_vertical=0 hull=0 rotate90=0"},
        {", false, true", "flip_horizontal=0 flip_vertical=1 hull=0 rotate90=0"},
        {", tilemap.ROTATE_90 + tilemap.H_FLIP", "flip_horizontal=1 flip_vertical=0 hull=0 rotate90=1"},
        // A seventh argument reads the booleans: 5 is true.
        {", tilemap.ROTATE_90 + tilemap.H_FLIP, false", "flip_horizontal=1 flip_vertical=0 hull=0 rotate90=0"},
        {", tilemap.ROTATE_180", "flip_horizontal=1 flip_vertical=1 hull=0 rotate90=0"},
        {", tilemap.ROTATE_270", "flip_horizontal=1 flip_vertical=1 hull=0 rotate90=1"},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("flags" + std::to_string(index++)).c_str());
        ASSERT_NE(SpawnInto(collection, "/tilemap_driver.goc", "/driver"), nullptr);
        ASSERT_TRUE(Step(collection, 0.0f));
        // The arguments are appended after the tile, so an empty string tests the call with no
        // flags at all.
        ASSERT_TRUE(Run(collection, std::string("tilemap.set_tile('#tilemap', 'ground', 3, 1, 1") + c.m_Arguments + ")"))
            << c.m_Arguments;
        ASSERT_TRUE(Step(collection, 0.0f));
        // Lua x = 3 is cell 2, and 2 - (-2) = column 4; y = 1 is row 0. Tile 1 is hull 0.
        EXPECT_EQ(Events(), std::vector<std::string>{std::string("hash: [set_grid_shape_hull] column=4 ") + c.m_Flags +
                                                     " row=0 shape=0"})
            << c.m_Arguments;
    }
}

TEST_F(TileMapTest, lua_errors_name_the_function_and_leave_the_cells)
{
    qvGameObject::HCollection collection = NewCollection("errors");
    ASSERT_NE(SpawnInto(collection, "/tilemap_driver.goc", "/driver"), nullptr);
    ASSERT_TRUE(Step(collection, 0.0f));
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The source has 4 tiles and 0 empties a cell, so 5 and -1 lie just outside what is accepted
    // on either side. The bitmask 8 is a bit that no flag uses. Unlike get_tile and set_tile,
    // set_visible raises when the layer is missing. The last cases cover a component of the wrong
    // type, an instance that does not exist and bad constant arguments.
    const Case cases[] = {
        {"tilemap.set_tile('#tilemap', 'ground', 1, 1, 5)", "tilemap.set_tile called with out-of-range tile index (5)"},
        {"tilemap.set_tile('#tilemap', 'ground', 1, 1, -1)", "tilemap.set_tile called with out-of-range tile index (-1)"},
        {"tilemap.set_tile('#tilemap', 'ground', 1, 1, 2, 8)",
         "tilemap.set_tile called with wrong tranformation bitmask (tile: 2)"},
        {"tilemap.set_tile('#tilemap', 'ground', 'one', 1, 2)", "bad argument #3 to 'set_tile'"},
        {"tilemap.set_tile('#tilemap', {}, 1, 1, 2)", "bad argument #2 to 'set_tile'"},
        {"tilemap.get_tile('#tilemap', 'ground', 1)", "bad argument #4 to 'get_tile'"},
        {"tilemap.set_visible('#tilemap', 'nope', true)", "Could not find layer 'nope'."},
        {"tilemap.get_bounds('#script')", "tilemapc"},
        {"tilemap.get_bounds('/nobody#tilemap')", "nobody"},
        {"tilemap.set_constant('#tilemap', 'tint', 2)", "bad argument #3 to 'set_constant'"},
        {"tilemap.reset_constant('#tilemap')", "bad argument #2 to 'reset_constant'"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(Run(collection, c.m_Code)) << c.m_Code;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
    }
    // The set_tile calls above that got as far as a cell aimed at (1, 1), so its old tile shows
    // that none of them wrote before failing.
    ASSERT_TRUE(Run(collection, "result = tilemap.get_tile('#tilemap', 'ground', 1, 1)"));
    EXPECT_EQ(Result(collection), "3");
    // Eval runs outside a script instance, so there is nothing to resolve '#tilemap' against.
    // pcall turns the error into a value that can be compared.
    std::string outside = Eval("local ok, message = pcall(tilemap.get_bounds, '#tilemap') return message");
    EXPECT_NE(outside.find("no instance could be found in the current script environment"), std::string::npos)
        << outside;
    // An error unwinds out of the C function, so this checks that the many failed calls left
    // nothing on the shared Lua stack.
    EXPECT_EQ(lua_gettop(L), 0);
}
