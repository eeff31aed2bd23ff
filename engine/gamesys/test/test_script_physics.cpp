// The physics Lua module on a real LuaJIT state and the 2D layer: queued ray casts answered next
// frame (from physics.ray_cast or a msg.post to "@physics"), requesters that vanish or have no
// collision world, immediate ray casts checked against Debian's Box2D in its own process, joints
// and their results, groups and masks, gravity, and a state without the module's record.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>
#include <script/script.h>

#include "collision_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    class ScriptPhysicsTest : public CollisionTest
    {
    protected:
        qvGameObject::HCollection LoadCast()
        {
            PutFallScene();
            Put({"cast.collectionc"});
            qvGameObject::HCollection collection = LoadCollection("/cast.collectionc");
            if (collection)
            {
                EXPECT_TRUE(qvGameObject::Init(collection));
            }
            return collection;
        }

        // The ray-cast answers among the recorder's events (the resting boxes report contacts too).
        std::vector<std::string> RayEvents()
        {
            std::vector<std::string> rays;
            for (const std::string& e : Events())
                if (e.find("ray_cast") != std::string::npos)
                    rays.push_back(e);
            return rays;
        }

        // Runs code as the caster and answers "" or the error message without its position.
        std::string Try(qvGameObject::HCollection collection, const std::string& code, const char* id = "/caster")
        {
            std::string wrapped = "local ok, e = pcall(function() " + code +
                                  " end) result = ok and '' or tostring(e):gsub('^[^:]*:%d+: ', '')";
            EXPECT_TRUE(RunAs(collection, id, wrapped));
            return Eval("return result");
        }
    };
}

TEST_F(ScriptPhysicsTest, queued_ray_casts_are_answered_next_frame_with_the_low_byte_of_the_id)
{
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 1);
    Events();
    // Down onto box 2, sideways past everything, and the same request posted by hand with an id
    // past a byte.
    EXPECT_EQ(Try(collection, "physics.ray_cast(vmath.vector3(2, 5, 0), vmath.vector3(2, -5, 0), {hash('box')}, 7)"
                              " physics.raycast_async(vmath.vector3(-5, 9, 0), vmath.vector3(5, 9, 0), {hash('box')}, 255)"
                              " msg.post('@physics:', 'request_ray_cast', {from = vmath.vector3(0, 5, 0),"
                              " to = vmath.vector3(0, -5, 0), mask = 1, request_id = 300})"),
              "");
    EXPECT_EQ(RayEvents(), std::vector<std::string>{});
    StepFrames(collection, 1);
    EXPECT_EQ(RayEvents(), (std::vector<std::string>{"/caster ray_cast_response /box2 7", "/caster ray_cast_missed  255",
                                                  "/caster ray_cast_response /box 44"}));
    EXPECT_EQ(Eval("return first['/caster'].ray_cast_response.group == hash('box')"), "true");
    EXPECT_EQ(Eval("return string.format('%.3f', first['/caster'].ray_cast_response.normal.y)"), "1.000");

    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    const Case cases[] = {
        {"physics.ray_cast(vmath.vector3(), vmath.vector3(1, 0, 0), {}, 256)", "request_id must be between 0-255"},
        {"physics.ray_cast(vmath.vector3(), vmath.vector3(1, 0, 0), {}, -1)", "request_id must be between 0-255"},
        {"physics.ray_cast(vmath.vector3(), vmath.vector3(1, 0, 0), {'box'})", "bad argument"},
        {"physics.ray_cast(vmath.vector3(), vmath.vector3(1, 0, 0), 3)", "bad argument #3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Try(collection, c.m_Code).substr(0, strlen(c.m_Error)), c.m_Error) << c.m_Code;
}

// The answer finds its requester again by name: one deleted meanwhile gets nothing, and the
// world goes on. A request from a collection without a collision world is dropped.
TEST_F(ScriptPhysicsTest, a_requester_that_is_gone_or_has_no_world_gets_no_answer_and_harms_nothing)
{
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    Put({"plain.collectionc"});
    qvGameObject::HCollection plain = LoadCollection("/plain.collectionc");
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(qvGameObject::Init(plain));
    StepFrames(collection, 1);
    Events();

    EXPECT_EQ(Try(collection, "physics.ray_cast(vmath.vector3(0, 5, 0), vmath.vector3(0, -5, 0), {hash('box')}, 1)"), "");
    Events();
    // The post-update pass queues the request, then deletes the requester.
    qvGameObject::Delete(collection, Instance(collection, "/caster"), false);
    ASSERT_TRUE(qvGameObject::PostUpdate(collection));
    ASSERT_EQ(Instance(collection, "/caster"), nullptr);
    m_Log.Clear();
    StepFrames(collection, 1);
    EXPECT_EQ(m_Log.Count("Error when sending ray cast response: -5"), 1u) << m_Log.All();

    EXPECT_EQ(Try(plain, "msg.post('@physics:', 'request_ray_cast', {from = vmath.vector3(0, 5, 0),"
                         " to = vmath.vector3(0, -5, 0), mask = 1, request_id = 2})"),
              "");
    m_Log.Clear();
    StepFrames(collection, 2);
    EXPECT_EQ(m_Log.Count("The collection of the sender of 'request_ray_cast' has no collision objects, the request "
                          "was dropped."),
              1u)
        << m_Log.All();
    EXPECT_EQ(RayEvents(), std::vector<std::string>{});

    // The world-less collection's own calls fail, the two texts differing in their final period.
    const char* world_error = "Physics world doesn't exist. Make sure you have at least one physics component in collection";
    EXPECT_EQ(Try(plain, "physics.ray_cast(vmath.vector3(), vmath.vector3(1, 0, 0), {})"), world_error);
    EXPECT_EQ(Try(plain, "physics.raycast(vmath.vector3(), vmath.vector3(1, 0, 0), {})"), std::string(world_error) + ".");
    EXPECT_EQ(Try(plain, "physics.set_gravity(vmath.vector3())"), std::string(world_error) + ".");
    EXPECT_EQ(Try(plain, "physics.get_gravity()"), std::string(world_error) + ".");
}

TEST_F(ScriptPhysicsTest, raycast_gives_the_nearest_hit_or_a_list_of_one_or_all)
{
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    StepFrames(collection, 1);
    const std::string ray = "vmath.vector3(0, 5, 0), vmath.vector3(0, -5, 0), {hash('box'), hash('ground')}";
    EXPECT_TRUE(RunAs(collection, "/caster",
                      "local h = physics.raycast(" + ray + ") r1 = {h.id == hash('/box'), h.group == hash('box'),"
                      " h.position.y, h.normal.y}"
                      " local one = physics.raycast(" + ray + ", {all = false}) r2 = {#one, one[1].id == hash('/box')}"
                      " local all = physics.raycast(" + ray + ", {all = true}) r3 = {#all, all[2].id == hash('/ground'),"
                      " all[1].fraction < all[2].fraction}"
                      " r4 = physics.raycast(vmath.vector3(-5, 9, 0), vmath.vector3(5, 9, 0), {hash('box')})"));
    EXPECT_EQ(Eval("return table.concat({tostring(r1[1]), tostring(r1[2]), string.format('%.1f', r1[3]),"
                   " string.format('%.3f', r1[4])}, ' ')"),
              "true true 1.5 1.000");
    EXPECT_EQ(Eval("return tostring(r2[1]) .. ' ' .. tostring(r2[2])"), "1 true");
    EXPECT_EQ(Eval("return tostring(r3[1]) .. ' ' .. tostring(r3[2]) .. ' ' .. tostring(r3[3])"), "2 true true");
    EXPECT_EQ(Eval("return tostring(r4)"), "nil");
}

// The fraction against the floor agrees with Debian's Box2D, run in its own process on the same
// box and ray.
TEST_F(ScriptPhysicsTest, a_2d_fraction_agrees_with_the_peer_engine)
{
    if (std::string(QV_BOX2D_REF_RUNNER).empty())
        GTEST_SKIP() << "libbox2d-dev is not installed";
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    EXPECT_TRUE(RunAs(collection, "/caster",
                      "fraction = physics.raycast(vmath.vector3(3, 10, 0), vmath.vector3(3.5, -10, 0),"
                      " {hash('ground')}).fraction"));
    double ours = atof(Eval("return string.format('%.9g', fraction)").c_str());

    std::string dir = qvTest::MakeTestDir("peer");
    qvTest::WriteFile(dir + "/ray.scene", "shape floor box 10 0.5\nplace origin 0 0 0\nray floor origin 3 10 3.5 -10 1\n");
    ASSERT_EQ(qvTest::Run({QV_BOX2D_REF_RUNNER, "ray.scene", "out.txt"}, dir), 0);
    std::string line = qvTest::CommandOutput("cat " + dir + "/out.txt");
    qvTest::RemoveTree(dir);
    // "3 ray hit FRACTION NX NY", floats as hex floats.
    char fraction_text[64] = {0};
    ASSERT_EQ(sscanf(line.c_str(), "%*d ray hit %63s", fraction_text), 1) << line;
    double peer = strtod(fraction_text, 0);
    EXPECT_NEAR(ours, 0.475, 1e-6);
    EXPECT_NEAR(ours, peer, 1e-6) << line;
}

TEST_F(ScriptPhysicsTest, joints_report_their_results_and_outlive_their_far_end_until_destroyed)
{
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    const std::string create = "physics.create_joint(physics.JOINT_TYPE_SPRING, '/box#co', 'j', vmath.vector3(),"
                               " '/box2#co', vmath.vector3(), {length = 2, frequency = 3, collide_connected = true})";
    EXPECT_EQ(Try(collection, create), "");
    // Before the first step there is no time step: the reaction is zero, with no error.
    EXPECT_EQ(Try(collection, "f = physics.get_joint_reaction_force('/box#co', 'j')"
                              " t = physics.get_joint_reaction_torque('/box#co', 'j')"),
              "");
    EXPECT_EQ(Eval("return tostring(f.x + f.y + f.z) .. ' ' .. tostring(t)"), "0 0");
    EXPECT_EQ(Try(collection, "p = physics.get_joint_properties('/box#co', 'j')"), "");
    EXPECT_EQ(Eval("return string.format('%g %g %g %s', p.length, p.frequency, p.damping, tostring(p.collide_connected))"),
              "2 3 0 true");
    // An empty table puts every setting back to the type's defaults. (Whether the two bodies
    // collide is fixed when the 2D joint is made: the layer keeps collide_connected.)
    EXPECT_EQ(Try(collection, "physics.set_joint_properties('/box#co', 'j', {})"
                              " p = physics.get_joint_properties('/box#co', 'j')"),
              "");
    EXPECT_EQ(Eval("return string.format('%g %g %g', p.length, p.frequency, p.damping)"), "1 0 0");
    StepFrames(collection, 1);

    struct Case
    {
        std::string m_Code;
        const char* m_Error;
    };
    const Case cases[] = {
        {create, "could not create joint: a joint with that id already exist (2)"},
        {"physics.create_joint(5, '/box#co', 'k', vmath.vector3(), '/box2#co', vmath.vector3())",
         "unknown joint type: 5"},
        {"physics.create_joint(-1, '/box#co', 'k', vmath.vector3(), '/box2#co', vmath.vector3())",
         "unknown joint type: -1"},
        {"physics.create_joint(physics.JOINT_TYPE_HINGE, '/box#co', 'h', vmath.vector3(), '/box2#co', vmath.vector3(),"
         " {lower_angle = 1, upper_angle = 0})",
         "property field 'lower_angle' must be lower or equal to 'upper_angle'"},
        {"physics.create_joint(physics.JOINT_TYPE_HINGE, '/box#co', 'h', vmath.vector3(), '/box2#co', vmath.vector3(),"
         " {motor_speed = 'fast'})",
         "joint property table field motor_speed must be of number type."},
        {"physics.create_joint(physics.JOINT_TYPE_SLIDER, '/box#co', 's', vmath.vector3(), '/box2#co', vmath.vector3(),"
         " {local_axis_a = 1})",
         "joint property table field local_axis_a must be of vmath.vector3 type."},
        {"physics.create_joint(physics.JOINT_TYPE_WELD, '/box#co', 'w', vmath.vector3(), '/box2#co', vmath.vector3(), 5)",
         "argument 7 to physics.connect_joint must be either nil or table."},
        {"physics.get_joint_properties('/box#co', 'missing')",
         "unable to get joint properties for missing: joint id not found (3)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Try(collection, c.m_Code), c.m_Error) << c.m_Code;

    // A joint of an object to itself is refused by the layer: recorded, not connected.
    EXPECT_EQ(Try(collection, "physics.create_joint(physics.JOINT_TYPE_FIXED, '/box#co', 'self', vmath.vector3(),"
                              " '/box#co', vmath.vector3())"),
              "");
    EXPECT_EQ(Try(collection, "physics.set_joint_properties('/box#co', 'self', {})"),
              "unable to set joint properties, could not get joint type: joint not connected (4)");

    // Box 2 goes: the joint ends; every operation but destroy answers "not connected", and
    // destroying frees the id.
    qvGameObject::Delete(collection, Instance(collection, "/box2"), false);
    StepFrames(collection, 1);
    EXPECT_EQ(Try(collection, "physics.get_joint_reaction_force('/box#co', 'j')"),
              "unable to get joint reaction force for j: joint not connected (4)");
    EXPECT_EQ(Try(collection, "physics.destroy_joint('/box#co', 'j')"), "");
    EXPECT_EQ(Try(collection, "physics.destroy_joint('/box#co', 'j')"),
              "could not disconnect joint: joint id not found (3)");
    EXPECT_EQ(Try(collection, "physics.create_joint(physics.JOINT_TYPE_FIXED, '/box#co', 'j', vmath.vector3(),"
                              " '/ground#co', vmath.vector3())"),
              "");
    // A reload makes the box's body again: the joint on the old body ends, not connected.
    PutAs("box.collisionobjectc", "/box.collisionobjectc");
    ASSERT_EQ(qvResource::ReloadResource(m_Factory, "/box.collisionobjectc", 0), qvResource::RESULT_OK);
    EXPECT_EQ(Try(collection, "physics.get_joint_properties('/box#co', 'j')"),
              "unable to get joint properties for j: joint not connected (4)");
    StepFrames(collection, 1);
    // The box goes with its joints, the refused one included.
    qvGameObject::Delete(collection, Instance(collection, "/box"), false);
    StepFrames(collection, 1);
}

TEST_F(ScriptPhysicsTest, groups_masks_gravity_and_flips)
{
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(Try(collection, "g = physics.get_group('/box#co') physics.set_group('/box#co', 'ground')"
                              " g2 = physics.get_group('/box#co') m = physics.get_maskbit('/box#co', 'ground')"
                              " physics.set_maskbit('/box#co', hash('ground'), false)"
                              " m2 = physics.get_maskbit('/box#co', 'ground')"),
              "");
    EXPECT_EQ(Eval("return tostring(g == hash('box')) .. tostring(g2 == hash('ground')) .. tostring(m) .. tostring(m2)"),
              "truetruetruefalse");

    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    const Case cases[] = {
        {"physics.set_group('/box#co', 'nowhere')", "Collision group not registered: nowhere."},
        {"physics.set_maskbit('/box#co', 'nowhere', true)", "Collision group not registered: nowhere."},
        {"physics.get_maskbit('/box#co', 'nowhere')", "Collision group not registered: nowhere."},
        {"physics.set_maskbit('/box#co', 'ground', 1)", "Argument 3 must be a boolean"},
        {"physics.set_group('/caster#script', 'ground')", "Component expected to be of type 'collisionobjectc' but was 'scriptc'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Try(collection, c.m_Code), c.m_Error) << c.m_Code;

    EXPECT_EQ(Try(collection, "physics.set_gravity(vmath.vector3(1, -5, 0)) gravity = physics.get_gravity()"
                              " physics.set_hflip('/box#co', true) physics.set_vflip('/box#co', 1)"
                              " physics.set_hflip('/box#co', true) physics.wakeup('/box#co')"),
              "");
    EXPECT_EQ(Eval("return tostring(gravity.x) .. ' ' .. tostring(gravity.y)"), "1 -5");
    qvGameSystem::CollisionComponent* box = ComponentOf(collection, "/box");
    EXPECT_EQ(box->m_FlippedX, 1u);
    EXPECT_EQ(box->m_FlippedY, 1u);
    EXPECT_EQ(Eval("return physics.JOINT_TYPE_WELD"), "4");
}

// A state whose record could not be made still has the functions; each names itself.
TEST_F(ScriptPhysicsTest, without_the_module_record_functions_raise_an_error_naming_themselves)
{
    qvGameObject::HCollection collection = LoadCast();
    ASSERT_NE(collection, nullptr);
    uint32_t id = qvHashBuffer32("__PhysicsContext", strlen("__PhysicsContext"));
    qvScript::GetGlobal(L, id);
    void* record = lua_touserdata(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(record, nullptr);
    lua_pushnil(L);
    qvScript::SetGlobal(L, "__PhysicsContext");
    EXPECT_EQ(Try(collection, "physics.raycast(vmath.vector3(), vmath.vector3(1, 0, 0), {})"),
              "physics.raycast is not available: the physics module has no context in this script state");
    EXPECT_EQ(Try(collection, "physics.set_group('/box#co', 'box')"),
              "physics.set_group is not available: the physics module has no context in this script state");
    lua_pushlightuserdata(L, record);
    qvScript::SetGlobal(L, "__PhysicsContext");
    EXPECT_EQ(Try(collection, "physics.get_gravity() ok = true"), "");
}
