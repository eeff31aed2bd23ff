// The collision objects with "physics.type" "3D": the same fixtures on Bullet. A falling box lands
// and both scripts hear of it, shapes of every type are made, queued ray casts are answered, and
// what exists only in 2D (joints, flips, the "bullet" property) is refused with its own texts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision_test_util.h"
#include "resources/res_collision_object.h"

using namespace qvGameSystemTest;

namespace
{
    // Runs the base fixture's collision helpers against a 3D physics context, chosen by one
    // virtual override. Scene tests load a collection through LoadScene, step frames, then compare
    // what the scripts noted (Events) or what they left in Lua globals (Eval). Calls that may
    // raise go through Try, which turns the Lua error into a string the test can compare. The
    // shape test needs no collection and reads the loaded records directly.
    class Collision3DTest : public CollisionTest
    {
    protected:
        bool UsePhysics3D() const override { return true; }

        // May return null, so callers assert on the result before they step frames. A failed Init
        // is recorded as a test failure, yet the collection is still returned.
        qvGameObject::HCollection LoadScene(const char* path)
        {
            // The files of both scenes are put before either is loaded, so the one helper serves
            // /fall.collectionc and /cast.collectionc.
            PutFallScene();
            Put({"cast.collectionc"});
            qvGameObject::HCollection collection = LoadCollection(path);
            if (collection)
            {
                EXPECT_TRUE(qvGameObject::Init(collection));
            }
            return collection;
        }

        // Gives an empty string when the code succeeds, else its error text. The outcome travels
        // through the Lua global "result", and globals the code sets itself, such as "hit", can be
        // read by Eval afterwards; its locals are gone.
        std::string Try(qvGameObject::HCollection collection, const std::string& code)
        {
            // The empty string counts as true in Lua, so "ok and '' or ..." takes the error branch
            // only on failure. The pattern drops a leading "name:12: ", which keeps the expected
            // texts free of chunk names and line positions; a text without that prefix passes
            // unchanged.
            std::string wrapped = "local ok, e = pcall(function() " + code +
                                  " end) result = ok and '' or tostring(e):gsub('^[^:]*:%d+: ', '')";
            // Holds even when the tested call raises, since pcall catches that. A failure here
            // means that the wrapper itself could not run.
            EXPECT_TRUE(RunAs(collection, "/caster", wrapped));
            return Eval("return result");
        }
    };

    bool Contains(const std::vector<std::string>& events, const std::string& event)
    {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }
}

TEST_F(Collision3DTest, a_falling_box_lands_and_both_objects_hear_of_each_other)
{
    qvGameObject::HCollection collection = LoadScene("/fall.collectionc");
    ASSERT_NE(collection, nullptr);
    // The frames must be enough for the box to land and also to settle, because the last check
    // reads its resting height to within 0.05.
    StepFrames(collection, 120);
    std::vector<std::string> events = Events();
    EXPECT_TRUE(Contains(events, "/box collision_response /ground"));
    EXPECT_TRUE(Contains(events, "/ground collision_response /box"));
    EXPECT_TRUE(Contains(events, "/box contact_point_response /ground"));
    EXPECT_TRUE(Contains(events, "/ground contact_point_response /box"));
    // Each receiver gets the normal from its own side: up for the box, down for the ground. One
    // unflipped normal sent to both would fail one of these two checks. A unit normal with y above
    // 0.99 leans less than about 8 degrees.
    EXPECT_EQ(Eval("return first['/box'].contact_point_response.normal.y > 0.99"), "true");
    EXPECT_EQ(Eval("return first['/ground'].contact_point_response.normal.y < -0.99"), "true");
    EXPECT_EQ(Eval("return first['/ground'].contact_point_response.mass"), "0");
    EXPECT_EQ(Eval("return first['/box'].collision_response.other_group == hash('ground')"), "true");
    qvVMath::Point3 position = qvGameObject::GetPosition(Instance(collection, "/box"));
    EXPECT_NEAR(position.y, 1.0f, 0.05f);
}

TEST_F(Collision3DTest, every_shape_type_is_made_and_a_capsule_too)
{
    // The four shapes share one flat list of 15 numbers. Sphere, box and capsule all start at
    // index 0 and read 1, 3 and 2 numbers; the hull reads 12 from index 3, which is four (x, y, z)
    // points. 3 + 12 = 15, so the hull ends exactly at the end of the list.
    PutBytes("/all.collisionobjectc",
             EncodePhysics("collision_object_desc",
                           "type: COLLISION_OBJECT_TYPE_STATIC mass: 0 friction: 0 restitution: 0 group: \"g\""
                           " embedded_collision_shape {"
                           " shapes { shape_type: SHAPE_TYPE_SPHERE position { } rotation { w: 1 } index: 0 count: 1 }"
                           " shapes { shape_type: SHAPE_TYPE_BOX position { } rotation { w: 1 } index: 0 count: 3 }"
                           " shapes { shape_type: SHAPE_TYPE_CAPSULE position { } rotation { w: 1 } index: 0 count: 2 }"
                           " shapes { shape_type: SHAPE_TYPE_HULL position { } rotation { w: 1 } index: 3 count: 12 }"
                           " data: 1 data: 1 data: 1"
                           " data: 0 data: 0 data: 0 data: 1 data: 0 data: 0 data: 0 data: 1 data: 0 data: 0 data: 0"
                           " data: 1 }"));
    auto* resource = (qvGameSystem::CollisionObjectResource*)Load("/all.collisionobjectc");
    ASSERT_NE(resource, nullptr);
    // Asserted, not just expected, because the loop below reads slots 0 to 3.
    ASSERT_EQ(resource->m_ShapeCount, 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NE(resource->m_Shapes3D[i], nullptr) << i;
    EXPECT_EQ(resource->m_Shapes2D, nullptr);

    // Two numbers make a capsule here. On a 2D context the same type and count load as a record
    // without a shape.
    PutBytes("/pill.convexshapec", EncodePhysics("convex_shape", "shape_type: SHAPE_TYPE_CAPSULE data: 0.5 data: 2"));
    auto* pill = (qvGameSystem::ConvexShapeResource*)Load("/pill.convexshapec");
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->m_3D);
    EXPECT_NE(pill->m_Shape3D, nullptr);
}

TEST_F(Collision3DTest, queued_and_immediate_ray_casts_hit_the_box)
{
    qvGameObject::HCollection collection = LoadScene("/cast.collectionc");
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 1);
    Events();
    // The first call only queues a request under the id 9, while the second returns its hit at
    // once. They aim at different boxes (x 2 and x 0), so neither answer can pass for the other.
    // "hit" is left global for Eval to read.
    EXPECT_EQ(Try(collection, "physics.ray_cast(vmath.vector3(2, 5, 0), vmath.vector3(2, -5, 0), {hash('box')}, 9)"
                              " hit = physics.raycast(vmath.vector3(0, 5, 0), vmath.vector3(0, -5, 0), {hash('box')})"),
              "");
    EXPECT_EQ(Eval("return tostring(hit.id == hash('/box')) .. string.format(' %.2f', hit.position.y)"), "true 1.50");
    // The queued cast is answered by a message, which the script notes during this frame.
    StepFrames(collection, 1);
    bool answered = false;
    for (const std::string& e : Events())
        answered |= e == "/caster ray_cast_response /box2 9";
    EXPECT_TRUE(answered);
}

TEST_F(Collision3DTest, joints_flips_and_bullet_are_refused_in_3d)
{
    qvGameObject::HCollection collection = LoadScene("/cast.collectionc");
    ASSERT_NE(collection, nullptr);
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // No joint named "j" is ever made. The expected texts say "not supported", so the refusal must
    // come before any complaint about a missing joint.
    const Case cases[] = {
        {"physics.create_joint(physics.JOINT_TYPE_SPRING, '/box#co', 'j', vmath.vector3(), '/box2#co', vmath.vector3())",
         "could not create joint: not supported (1)"},
        {"physics.destroy_joint('/box#co', 'j')", "could not disconnect joint: not supported (1)"},
        {"physics.get_joint_properties('/box#co', 'j')", "unable to get joint properties for j: not supported (1)"},
        {"physics.set_joint_properties('/box#co', 'j', {})",
         "unable to set joint properties, could not get joint type: not supported (1)"},
        {"physics.get_joint_reaction_force('/box#co', 'j')", "unable to get joint reaction force for j: not supported (1)"},
        {"physics.set_hflip('/box#co', true)", "function only available in 2D physics"},
        {"physics.set_vflip('/box#co', true)", "function only available in 2D physics"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Try(collection, c.m_Code), c.m_Error) << c.m_Code;
        // The five joint calls also log an engine error besides raising; the two flip calls are
        // only checked for the error they raise.
        if (std::string(c.m_Code).find("joint") != std::string::npos)
        {
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "joints are currently only available in 2D physics"))
                << c.m_Code;
        }
    }

    qvGameObject::HInstance box = Instance(collection, "/box");
    const qvHashId co = qvHashString64("co");
    const qvHashId bullet = qvHashString64("bullet");
    qvGameObject::PropertyOptions options;
    m_Log.Clear();
    // The type test comes first: no warning for a wrong type.
    EXPECT_EQ(qvGameObject::SetProperty(box, co, bullet, options, qvGameObject::PropertyVar(1.0)),
              qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH);
    EXPECT_EQ(m_Log.Count("'bullet' property not supported in 3d physics mode"), 0u);
    EXPECT_EQ(qvGameObject::SetProperty(box, co, bullet, options, qvGameObject::PropertyVar(true)),
              qvGameObject::PROPERTY_RESULT_NOT_FOUND);
    qvGameObject::PropertyDesc desc;
    EXPECT_EQ(qvGameObject::GetProperty(box, co, bullet, options, &desc), qvGameObject::PROPERTY_RESULT_NOT_FOUND);
    // One warning from the set with a bool and one from the get, counted since the log was
    // cleared. A warning for the mistyped set would make it three.
    EXPECT_EQ(m_Log.Count("'bullet' property not supported in 3d physics mode"), 2u);
    // Another property read through the same component shows that only "bullet" is refused, not
    // the component or the call.
    ASSERT_EQ(qvGameObject::GetProperty(box, co, qvHashString64("mass"), options, &desc),
              qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_FLOAT_EQ(desc.m_Variant.m_Number, 1.0);
}
