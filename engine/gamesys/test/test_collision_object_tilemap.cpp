// Collision objects whose shapes come from a tile map: the grid shapes first and owned by the map,
// cells as grid hulls with their hull's group, hidden layers off, the tile map's set_tile and
// set_visible reaching the grid, the grid-shape messages' refusals, and a 3D project that keeps the
// map but refuses the object.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision_test_util.h"
#include "gamesys/proto/physics_qdf.h"
#include "resources/res_collision_object.h"
#include "resources/res_tilegrid.h"

using namespace qvGameSystemTest;

namespace
{
    class TileMapCollisionTest : public CollisionTest
    {
    protected:
        // Cells are 32 units: a gravity to match lets a box fall a few cells in a second or two.
        void ConfigurePhysics(qvPhysics::NewContextParams* params) override
        {
            params->m_Gravity = qvVMath::Vector3(0.0f, -300.0f, 0.0f);
        }

        void PutLevel()
        {
            PutShaders();
            PutFallScene();
            Put({"sprite.materialc", "tiles32.texturec", "hull.texturesetc", "level.tilemapc",
                 "level.collisionobjectc", "level.goc", "level.collectionc"});
        }

        qvGameObject::HCollection LoadLevel()
        {
            PutLevel();
            qvGameObject::HCollection collection = LoadCollection("/level.collectionc");
            if (collection)
            {
                EXPECT_TRUE(qvGameObject::Init(collection));
            }
            return collection;
        }

        float BoxY(qvGameObject::HCollection collection)
        {
            return qvGameObject::GetPosition(Instance(collection, "/box")).y;
        }

        // Posts a grid-shape message to the level's collision object and steps one frame; the
        // frame's answer.
        bool SendToLevel(qvGameObject::HCollection collection, const qvQDF::Descriptor* descriptor, const void* record,
                         uint32_t size, const char* instance = "/ground")
        {
            qvMessage::URL receiver;
            qvMessage::ResetURL(&receiver);
            receiver.m_Socket = qvGameObject::GetMessageSocket(collection);
            receiver.m_Path = qvHashString64(instance);
            receiver.m_Fragment = qvHashString64("co");
            EXPECT_EQ(qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, record, size, 0),
                      qvMessage::RESULT_OK);
            return Frame(collection);
        }
    };

    class TileMapCollision3DTest : public TileMapCollisionTest
    {
    protected:
        bool UsePhysics3D() const override { return true; }
    };
}

TEST_F(TileMapCollisionTest, the_grid_shapes_come_first_and_stay_the_tile_maps)
{
    PutLevel();
    auto* tile_grid = (qvGameSystem::TileGridResource*)Load("/level.tilemapc");
    ASSERT_NE(tile_grid, nullptr);
    ASSERT_EQ(tile_grid->m_GridShapes.Size(), 2u);
    void* loaded = 0;
    ASSERT_EQ(qvResource::Get(m_Factory, "/level.collisionobjectc", &loaded), qvResource::RESULT_OK);
    auto* object = (qvGameSystem::CollisionObjectResource*)loaded;
    EXPECT_EQ(object->m_TileGrid, 1u);
    EXPECT_EQ(object->m_TileGridResource, tile_grid);
    EXPECT_EQ(object->m_TileGridShapeCount, 2u);
    ASSERT_EQ(object->m_ShapeCount, 3u);
    EXPECT_EQ(object->m_Shapes2D[0], tile_grid->m_GridShapes[0]);
    EXPECT_EQ(object->m_Shapes2D[1], tile_grid->m_GridShapes[1]);
    EXPECT_EQ(object->m_ShapeTranslation[2].x, 200.0f);
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/level.tilemapc")), 2u);
    // Only the embedded box goes with the object (ASan sees a grid shape deleted twice); the
    // tile map keeps its shapes and loses a reference.
    qvResource::Release(m_Factory, loaded);
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/level.tilemapc")), 1u);
    EXPECT_EQ(tile_grid->m_GridShapes.Size(), 2u);
}

TEST_F(TileMapCollisionTest, a_box_lands_on_a_cell_passes_a_hidden_layer_and_follows_set_tile_and_set_visible)
{
    qvGameObject::HCollection collection = LoadLevel();
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 180);
    // On the floor's first cell (its top at y 32), through the hidden ledge (rows 64 to 96).
    EXPECT_NEAR(BoxY(collection), 32.5f, 0.1f);
    EXPECT_EQ(Eval("return first['/box'].collision_response.other_group == hash('tile')"), "true");

    // The ledge shown above the box stops it when it is lifted over the ledge again.
    EXPECT_TRUE(RunAs(collection, "/ground", "tilemap.set_visible('#tilemap', 'ledge', true)"));
    qvGameObject::SetPosition(Instance(collection, "/box"), qvVMath::Point3(16, 120, 0));
    qvPhysics::SetLinearVelocity2D(m_PhysicsContext.m_Context2D, ComponentOf(collection, "/box")->m_Object2D,
                                   qvVMath::Vector3(0, 0, 0));
    qvPhysics::SetEnabled2D(WorldOf(collection)->m_World2D, ComponentOf(collection, "/box")->m_Object2D, false);
    StepFrames(collection, 1);
    qvPhysics::SetEnabled2D(WorldOf(collection)->m_World2D, ComponentOf(collection, "/box")->m_Object2D, true);
    StepFrames(collection, 180);
    EXPECT_NEAR(BoxY(collection), 96.5f, 0.1f);

    // The ledge's cell emptied by set_tile (tile 0): the box falls to the floor again.
    EXPECT_TRUE(RunAs(collection, "/ground", "assert(tilemap.set_tile('#tilemap', 'ledge', 1, 3, 0))"));
    StepFrames(collection, 180);
    EXPECT_NEAR(BoxY(collection), 32.5f, 0.1f);
}

TEST_F(TileMapCollisionTest, grid_shape_messages_out_of_bounds_are_refused_with_their_line)
{
    qvGameObject::HCollection collection = LoadLevel();
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 1);
    struct Case
    {
        const char* m_Name;
        uint32_t    m_Shape;
        uint32_t    m_Row;
        uint32_t    m_Column;
        uint32_t    m_Hull;
        const char* m_Instance;
        const char* m_Line;
    };
    const Case cases[] = {
        {"row", 0, 3, 0, 0, "/ground", "SetGridShapeHull: <row,column> out of bounds"},
        {"column", 0, 0, 2, 0, "/ground", "SetGridShapeHull: <row,column> out of bounds"},
        {"hull", 0, 0, 0, 2, "/ground", "SetGridShapHull: specified hull index is out of bounds."},
        {"embedded shape", 2, 0, 0, 0, "/ground",
         "The grid shape 2 of 'set_grid_shape_hull' is out of bounds: the collision object has 2 grid shapes."},
        {"no tile map", 0, 0, 0, 0, "/box", "Hulls can only be set for collision objects with tile grids as shape."},
    };
    for (const Case& c : cases)
    {
        qvPhysicsQDF::SetGridShapeHull message;
        memset(&message, 0, sizeof(message));
        message.m_Shape = c.m_Shape;
        message.m_Row = c.m_Row;
        message.m_Column = c.m_Column;
        message.m_Hull = c.m_Hull;
        m_Log.Clear();
        EXPECT_FALSE(SendToLevel(collection, qvPhysicsQDF::SetGridShapeHull::m_QDFDescriptor, &message,
                                 sizeof(message), c.m_Instance))
            << c.m_Name;
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << c.m_Name << "\n" << m_Log.All();
    }

    qvPhysicsQDF::EnableGridShapeLayer layer;
    layer.m_Shape = 5;
    layer.m_Enable = 1;
    m_Log.Clear();
    EXPECT_FALSE(SendToLevel(collection, qvPhysicsQDF::EnableGridShapeLayer::m_QDFDescriptor, &layer, sizeof(layer)));
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The grid shape 5 of 'enable_grid_shape_layer' is out of "
                                                         "bounds: the collision object has 2 grid shapes."))
        << m_Log.All();
    layer.m_Shape = 0;
    m_Log.Clear();
    EXPECT_FALSE(
        SendToLevel(collection, qvPhysicsQDF::EnableGridShapeLayer::m_QDFDescriptor, &layer, sizeof(layer), "/box"));
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Layer visibility can only be set on tile grids")) << m_Log.All();

    // Hull 0xFFFFFFFF empties the cell and gives it no group and no mask.
    qvPhysicsQDF::SetGridShapeHull clear;
    memset(&clear, 0, sizeof(clear));
    clear.m_Hull = 0xffffffff;
    EXPECT_TRUE(SendToLevel(collection, qvPhysicsQDF::SetGridShapeHull::m_QDFDescriptor, &clear, sizeof(clear)));
    StepFrames(collection, 240);
    EXPECT_LT(BoxY(collection), 0.0f);
}

TEST_F(TileMapCollision3DTest, a_3d_object_naming_a_tile_map_keeps_the_map_and_is_refused)
{
    PutLevel();
    void* loaded = 0;
    ASSERT_EQ(qvResource::Get(m_Factory, "/level.collisionobjectc", &loaded), qvResource::RESULT_OK);
    auto* object = (qvGameSystem::CollisionObjectResource*)loaded;
    EXPECT_EQ(object->m_TileGrid, 1u);
    EXPECT_EQ(object->m_TileGridShapeCount, 0u);
    ASSERT_EQ(object->m_ShapeCount, 1u);
    EXPECT_NE(object->m_Shapes3D[0], nullptr);
    EXPECT_EQ(object->m_Shapes2D, nullptr);

    qvGameObject::HCollection collection = NewCollection("refused");
    m_Log.Clear();
    EXPECT_EQ(SpawnInto(collection, "/level.goc", "/level"), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Collision objects in 3D can not have a tile grid as shape."))
        << m_Log.All();
    qvResource::Release(m_Factory, loaded);
}

// A reloaded tile map replaces its grid shapes; in debug mode the next update makes the
// collision objects on it again from the new shapes and clears the map's flag.
TEST_F(TileMapCollisionTest, a_reloaded_tile_map_rebuilds_its_collision_objects_in_debug_mode)
{
    qvGameObject::HCollection collection = LoadLevel();
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 1);
    qvGameSystem::CollisionComponent* level = ComponentOf(collection, "/ground");
    void* old_object = level->m_Object2D;
    auto* tile_grid = level->m_Resource->m_TileGridResource;
    ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/level.tilemapc", 0), qvResource::RESULT_OK);
    EXPECT_EQ(tile_grid->m_Reloaded, 1u);
    StepFrames(collection, 1);
    EXPECT_EQ(tile_grid->m_Reloaded, 0u);
    EXPECT_NE(level->m_Object2D, old_object);
    EXPECT_EQ(level->m_Resource->m_Shapes2D[0], tile_grid->m_GridShapes[0]);
    StepFrames(collection, 180);
    EXPECT_NEAR(BoxY(collection), 32.5f, 0.1f);
}
