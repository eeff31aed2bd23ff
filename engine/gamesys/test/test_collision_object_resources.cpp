// The physics resource types on a 2D context: collision objects built from protoc-encoded files
// (shapes, group and mask hashes, the tile-map source), hostile files refused whole, convex shapes
// by element count, and reloads that keep the old content when the new data does not build.
// ASan checks that a refused build leaves nothing behind and that only made shapes are deleted.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/wire.h>

#include "collision_test_util.h"
#include "gamesys/proto/physics_qdf.h"
#include "resources/res_collision_object.h"

using namespace qvGameSystemTest;

namespace
{
    // Writes collision-object and convex-shape files, loads them through the resource factory and
    // checks the records, results and log lines that come out. Files are mostly text turned into
    // bytes by EncodePhysics; those that the text form cannot express are built field by field
    // with qvTest::Wire. Load serves tests that read a record, TryLoad those that need only the
    // result, and qvResource::Get those that must release the resource themselves. The log is
    // cleared right before the step under test, since its counts cover everything logged since
    // then. The fixture overrides nothing, so the physics stays 2D.
    class CollisionResourceTest : public CollisionTest
    {
    };

    // Holds no numbers of its own: it reads three from index 0 of the data list, which each user
    // has to append after the shapes.
    const char* const BOX = "shapes { shape_type: SHAPE_TYPE_BOX position { } rotation { w: 1 } index: 0 count: 3 }";

    // "shapes" lands inside the embedded shape, so the data numbers belong in it too; "rest" takes
    // further top-level fields such as mask or collision_shape. With "shapes" empty the embedded
    // message is still written, but with no shape in it.
    std::string Object(const std::string& shapes, const std::string& rest = "")
    {
        return "type: COLLISION_OBJECT_TYPE_STATIC mass: 0 friction: 0.5 restitution: 0 group: \"g\" " + rest +
               " embedded_collision_shape { " + shapes + " }";
    }
}

TEST_F(CollisionResourceTest, a_collision_object_keeps_its_shapes_offsets_and_hashed_names)
{
    // The box takes numbers 0 to 2 and the sphere number 3, its radius 2, so 3 + 1 just reaches
    // the end of the four numbers. The sphere's offset and its half turn about z differ from the
    // box's zero offset and identity rotation, so mixed-up slots would show.
    PutBytes("/two.collisionobjectc",
             EncodePhysics("collision_object_desc",
                           Object(std::string(BOX) +
                                      " shapes { shape_type: SHAPE_TYPE_SPHERE position { x: 1 y: 2 z: 3 }"
                                      " rotation { z: 1 w: 0 } index: 3 count: 1 }"
                                      " data: 0.5 data: 0.5 data: 0.5 data: 2",
                                  "mask: \"a\" mask: \"b\"")));
    auto* resource = (qvGameSystem::CollisionObjectResource*)Load("/two.collisionobjectc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->m_ShapeCount, 2u);
    EXPECT_EQ(resource->m_TileGridShapeCount, 0u);
    EXPECT_EQ(resource->m_TileGrid, 0u);
    EXPECT_NE(resource->m_Shapes2D[0], nullptr);
    EXPECT_NE(resource->m_Shapes2D[1], nullptr);
    EXPECT_EQ(resource->m_ShapeTranslation[1].x, 1.0f);
    // The z offset is kept in the record although the context is 2D.
    EXPECT_EQ(resource->m_ShapeTranslation[1].z, 3.0f);
    EXPECT_EQ(resource->m_ShapeRotation[1].z, 1.0f);
    EXPECT_EQ(resource->m_Group, qvHashString64("g"));
    EXPECT_EQ(resource->m_Mask[0], qvHashString64("a"));
    EXPECT_EQ(resource->m_Mask[1], qvHashString64("b"));
    // The slot after the last name is 0, which tells where the names end.
    EXPECT_EQ(resource->m_Mask[2], 0u);
}

TEST_F(CollisionResourceTest, a_mask_of_17_names_warns_once_and_keeps_the_first_16)
{
    // Makes the names m0 to m16, each followed by a space so that the text stays well formed.
    std::string mask;
    for (int i = 0; i < 17; ++i)
        mask += "mask: \"m" + std::to_string(i) + "\" ";
    PutBytes("/wide.collisionobjectc", EncodePhysics("collision_object_desc", Object(std::string(BOX) +
                                                                                          " data: 1 data: 1 data: 1",
                                                                                      mask)));
    m_Log.Clear();
    auto* resource = (qvGameSystem::CollisionObjectResource*)Load("/wide.collisionobjectc");
    ASSERT_NE(resource, nullptr);
    // Count looks for a part of a line, while HasLine below wants the whole line at its severity.
    // One warning covers the whole mask, not one for each name too many.
    EXPECT_EQ(m_Log.Count("has a collision mask containing more than 16 groups"), 1u);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                              "The collision object '/wide.collisionobjectc' has a collision mask containing more "
                              "than 16 groups, the rest will be ignored."))
        << m_Log.All();
    // Slots count from 0, so slot 15 holds the sixteenth name, and m16 is the one dropped.
    EXPECT_EQ(resource->m_Mask[15], qvHashString64("m15"));
}

// Each file is refused whole with FORMAT_ERROR and its line; a shape made before the failing one
// is deleted again (ASan reports it otherwise).
TEST_F(CollisionResourceTest, files_whose_shapes_cannot_be_made_are_refused_with_their_line)
{
    struct Case
    {
        const char*  m_Name;
        std::string  m_Shapes;
        const char*  m_Line;
    };
    // Needs four numbers in the list. After a box with exactly three it is the second shape that
    // fails, when the first has already been made.
    const std::string sphere_at_3 =
        "shapes { shape_type: SHAPE_TYPE_SPHERE position { } rotation { w: 1 } index: 3 count: 1 }";
    // In box_short 0 + 3 exceeds the 2 numbers given, and in second_past_data 3 + 1 exceeds 3. The
    // capsule's range is valid (0 + 2 of 3 numbers), so only its type refuses it, again after a
    // box was made. Data numbers alone make no shape, as no_shapes shows.
    const Case cases[] = {
        {"box_short", std::string(BOX) + " data: 1 data: 1", "Index out of range to shape data for shape index 0"},
        {"second_past_data", std::string(BOX) + " " + sphere_at_3 + " data: 1 data: 1 data: 1",
         "Index out of range to shape data for shape index 1"},
        {"hull_index_wraps",
         "shapes { shape_type: SHAPE_TYPE_HULL position { } rotation { w: 1 } index: 4294967295 count: 9 } data: 1",
         "Index out of range to shape data for shape index 0"},
        {"capsule_2d",
         std::string(BOX) +
             " shapes { shape_type: SHAPE_TYPE_CAPSULE position { } rotation { w: 1 } index: 0 count: 2 }"
             " data: 1 data: 1 data: 1",
         "Capsules are not supported in 2D."},
        {"no_shapes", "data: 1", "No shapes found in collision object"},
    };
    for (const Case& c : cases)
    {
        // A path for each case, so no case can meet the file of another.
        std::string path = std::string("/") + c.m_Name + ".collisionobjectc";
        PutBytes(path, EncodePhysics("collision_object_desc", Object(c.m_Shapes)));
        m_Log.Clear();
        EXPECT_EQ(TryLoad(path), qvResource::RESULT_FORMAT_ERROR) << c.m_Name;
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << c.m_Name << "\n" << m_Log.All();
    }
}

// Numbers no encoder writes for these enumerations, and bytes cut short.
TEST_F(CollisionResourceTest, hostile_files_are_refused_without_a_half_built_resource)
{
    std::vector<uint8_t> base = EncodePhysics("collision_object_desc", Object(std::string(BOX) + " data: 1 data: 1 data: 1"));
    qvTest::Wire unknown_shape;
    qvTest::Wire shape;
    // The fields are written in the order of the text form: type, position, rotation, index,
    // count. Index 0 and count 1 fit the single number added below, so the type 7 is the only
    // thing left to refuse.
    shape.Field(1, 7).Message(2, qvTest::Wire()).Message(3, qvTest::Wire()).Field(4, 0).Field(5, 1);
    qvTest::Wire embedded;
    // Wire type 5 announces a 32-bit value, so exactly four bytes must follow the tag: one float
    // of the data list.
    embedded.Message(1, shape).Tag(2, 5).Raw({0, 0, 0x80, 0x3f});
    // Encoded without an embedded shape, because that field is appended by hand as field 8.
    // Protobuf messages can be extended this way: bytes added at the end are read as further
    // fields.
    std::vector<uint8_t> without_shapes = EncodePhysics(
        "collision_object_desc", "type: COLLISION_OBJECT_TYPE_STATIC mass: 0 friction: 0 restitution: 0 group: \"g\"");
    unknown_shape.Bytes(without_shapes).Message(8, embedded);

    qvTest::Wire unknown_type;
    // The base already carries a valid type. When a single-valued protobuf field occurs twice the
    // last one wins, so the appended 9 replaces it.
    unknown_type.Bytes(base).Field(2, 9);

    // The cut must fall inside a field. A message cut between two top-level fields would still
    // decode.
    std::vector<uint8_t> truncated(base.begin(), base.begin() + base.size() - 3);

    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Bytes;
        const char*          m_Line;
    };
    const Case cases[] = {
        {"unknown_shape", unknown_shape.m_Bytes, "Unknown or unsupported shape type: 7"},
        {"unknown_type", unknown_type.m_Bytes, "Unknown collision object type 9 in /unknown_type.collisionobjectc."},
        {"truncated", truncated, "The collision_object_desc message of /truncated.collisionobjectc could not be loaded"},
    };
    for (const Case& c : cases)
    {
        std::string path = std::string("/") + c.m_Name + ".collisionobjectc";
        PutBytes(path, c.m_Bytes);
        m_Log.Clear();
        EXPECT_EQ(TryLoad(path), qvResource::RESULT_FORMAT_ERROR) << c.m_Name;
        // Exactly one line: a refusal is reported once and not repeated further up.
        EXPECT_EQ(m_Log.Count(c.m_Line), 1u) << c.m_Name << "\n" << m_Log.All();
    }
}

// A collision_shape that names a missing file, or a resource that is no tile map, adds no shape;
// the other resource is let go at once.
TEST_F(CollisionResourceTest, a_collision_shape_that_is_no_tile_map_leaves_the_embedded_shapes)
{
    // A valid resource of the wrong type, so it loads and must then be turned down. The other
    // source is never put, so it fails already at loading.
    PutBytes("/ball.convexshapec", EncodePhysics("convex_shape", "shape_type: SHAPE_TYPE_SPHERE data: 1"));
    for (const char* source : {"/missing.tilemapc", "/ball.convexshapec"})
    {
        std::string rest = std::string("collision_shape: \"") + source + "\"";
        PutBytes("/sourced.collisionobjectc",
                 EncodePhysics("collision_object_desc", Object(std::string(BOX) + " data: 1 data: 1 data: 1", rest)));
        void* loaded = 0;
        // Get is paired with the Release below, so no reference is left when the next round writes
        // other bytes to the same path.
        ASSERT_EQ(qvResource::Get(m_Factory, "/sourced.collisionobjectc", &loaded), qvResource::RESULT_OK) << source;
        auto* resource = (qvGameSystem::CollisionObjectResource*)loaded;
        EXPECT_EQ(resource->m_ShapeCount, 1u) << source;
        EXPECT_EQ(resource->m_TileGrid, 0u) << source;
        // Checked while the object is still loaded: the reference to the ball is dropped during
        // the build, not when the object goes.
        EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/ball.convexshapec")), 0u) << source;
        qvResource::Release(m_Factory, loaded);

        // The same source without an embedded shape. A source that adds nothing is tolerated only
        // while some other shape remains.
        PutBytes("/bare.collisionobjectc", EncodePhysics("collision_object_desc", Object("", rest)));
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/bare.collisionobjectc"), qvResource::RESULT_FORMAT_ERROR) << source;
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "No shapes found in collision object")) << m_Log.All();
    }
}

TEST_F(CollisionResourceTest, convex_shapes_need_their_exact_element_count)
{
    struct Case
    {
        const char* m_Type;
        int         m_Count;
        bool        m_Loads;
        // Apart from m_Loads because a record can load without a shape: a capsule of two numbers
        // on a 2D context gives RESULT_OK, a null shape and a logged error.
        bool        m_HasShape;
        // Null means that nothing at all may be logged.
        const char* m_Line;
    };
    const Case cases[] = {
        {"SHAPE_TYPE_SPHERE", 1, true, true, 0},
        {"SHAPE_TYPE_SPHERE", 2, false, false, "Invalid sphere shape"},
        {"SHAPE_TYPE_BOX", 3, true, true, 0},
        {"SHAPE_TYPE_BOX", 2, false, false, "Invalid box shape"},
        {"SHAPE_TYPE_CAPSULE", 2, true, false, "Capsules are not supported in 2D."},
        {"SHAPE_TYPE_CAPSULE", 3, false, false, "Invalid capsule shape"},
        {"SHAPE_TYPE_HULL", 8, false, false, "Invalid hull shape"},
        {"SHAPE_TYPE_HULL", 9, true, true, 0},
    };
    // A counter-clockwise triangle as (x, y, z) points, then filler.
    const float hull[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (const Case& c : cases)
    {
        std::string text = std::string("shape_type: ") + c.m_Type;
        // Hull rows take their numbers from the triangle, other rows use 1.0 throughout. The test
        // i < 9 keeps the array read in bounds. With 8 numbers the third point lacks its z, and
        // the hull is refused.
        for (int i = 0; i < c.m_Count; ++i)
            text += " data: " + std::to_string(i < 9 && std::string(c.m_Type) == "SHAPE_TYPE_HULL" ? hull[i] : 1.0f);
        PutBytes("/shape.convexshapec", EncodePhysics("convex_shape", text));
        m_Log.Clear();
        // Must start as null, since it decides below whether there is a record to read and
        // release.
        void* loaded = 0;
        qvResource::Result result = qvResource::Get(m_Factory, "/shape.convexshapec", &loaded);
        std::string label = std::string(c.m_Type) + " " + std::to_string(c.m_Count);
        EXPECT_EQ(result, c.m_Loads ? qvResource::RESULT_OK : qvResource::RESULT_FORMAT_ERROR) << label;
        if (loaded)
        {
            EXPECT_EQ(((qvGameSystem::ConvexShapeResource*)loaded)->m_Shape2D != 0, c.m_HasShape) << label;
            // Released before the next row, which writes another shape to the same path.
            qvResource::Release(m_Factory, loaded);
        }
        if (c.m_Line)
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Line)) << label << "\n" << m_Log.All();
        else
            EXPECT_EQ(m_Log.Count(""), 0u) << label << "\n" << m_Log.All();
    }
}

TEST_F(CollisionResourceTest, a_reload_that_does_not_build_keeps_the_old_record)
{
    PutBytes("/reload.collisionobjectc",
             EncodePhysics("collision_object_desc", Object(std::string(BOX) + " data: 1 data: 1 data: 1", "mask: \"a\"")));
    auto* resource = (qvGameSystem::CollisionObjectResource*)Load("/reload.collisionobjectc");
    ASSERT_NE(resource, nullptr);
    // Kept only for comparison. A refused reload must leave this very shape in place, not an equal
    // new one.
    void* first_shape = resource->m_Shapes2D[0];

    // The box needs three numbers and gets one, and the mask is gone too, so a half-applied reload
    // would show in either check below.
    PutBytes("/reload.collisionobjectc", EncodePhysics("collision_object_desc", Object(std::string(BOX) + " data: 1")));
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/reload.collisionobjectc", 0), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(resource->m_Shapes2D[0], first_shape);
    EXPECT_EQ(resource->m_Mask[0], qvHashString64("a"));

    // A good file replaces the record's contents in place.
    PutBytes("/reload.collisionobjectc",
             EncodePhysics("collision_object_desc",
                           Object(std::string(BOX) + " " + BOX + " data: 1 data: 1 data: 1", "mask: \"b\"")));
    // Both boxes read the same three numbers, which is allowed and gives two shapes. The checks go
    // through the pointer from the first load, so the record must keep its address across a
    // reload.
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/reload.collisionobjectc", 0), qvResource::RESULT_OK);
    EXPECT_EQ(resource->m_ShapeCount, 2u);
    EXPECT_EQ(resource->m_Mask[0], qvHashString64("b"));
}

TEST_F(CollisionResourceTest, a_convex_shape_reload_without_a_shape_keeps_the_old_one)
{
    PutBytes("/ball.convexshapec", EncodePhysics("convex_shape", "shape_type: SHAPE_TYPE_SPHERE data: 1"));
    auto* resource = (qvGameSystem::ConvexShapeResource*)Load("/ball.convexshapec");
    ASSERT_NE(resource, nullptr);
    void* old_shape = resource->m_Shape2D;
    ASSERT_NE(old_shape, nullptr);

    // On a first load this capsule would give a record without a shape and RESULT_OK. On a reload
    // it would put nothing in place of a working shape, so it is refused.
    PutBytes("/ball.convexshapec", EncodePhysics("convex_shape", "shape_type: SHAPE_TYPE_CAPSULE data: 1 data: 2"));
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/ball.convexshapec", 0), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(resource->m_Shape2D, old_shape);

    PutBytes("/ball.convexshapec", EncodePhysics("convex_shape", "shape_type: SHAPE_TYPE_BOX data: 1 data: 2 data: 3"));
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/ball.convexshapec", 0), qvResource::RESULT_OK);
    // Only checked for null: the new shape may be given the address of the deleted one, so
    // comparing it with old_shape would prove nothing.
    EXPECT_NE(resource->m_Shape2D, nullptr);
}
