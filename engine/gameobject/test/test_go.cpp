// The go module as scripts call it: transforms and hierarchy, properties through go.get and
// go.set, identifiers, deletion, and every error text of the module in one table.

#include <script/script_vmath.h>

#include "script_test_fixture.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // Every test starts from a freshly loaded world, whose instances /driver, /target, /a and /b
    // the scripts below name. Code is run as one of these instances, which decides what '.',
    // '#script' and a left out id refer to.
    class GoModule : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            m_World = LoadWorld();
            // A fatal failure in SetUp keeps the test body from running, so the tests can use
            // m_World without checking it.
            ASSERT_NE(m_World, nullptr);
        }

        // Runs the code as /driver; the answer is the error's text without its position, or "".
        std::string ErrorOf(const std::string& code)
        {
            // Drops errors logged by earlier calls, so that the one picked below belongs to this
            // code.
            m_Log.Clear();
            if (RunAs(m_World, "/driver", code))
                return "";
            std::vector<std::string> errors = Logged(qvLog::LOG_SEVERITY_ERROR);
            // A failure that logged nothing gets a text of its own, so it can be mistaken neither
            // for success ("") nor for an expected error.
            if (errors.empty())
                return "(no error logged)";
            const std::string& error = errors.back();
            // The prefix "test:1: " is 8 characters long and is removed only when it matches
            // exactly. An error raised on a later line of the code would keep its position, which
            // is why the table entries are single lines.
            return error.compare(0, 8, "test:1: ") == 0 ? error.substr(8) : error;
        }

        HCollection m_World;
    };
}

// The texts are compared in full, so any change of wording in the module, however small, has to be
// made here too.
TEST_F(GoModule, every_error_names_the_function_or_its_cause)
{
    // Indices in the error texts count from zero while scripts count from one: index = 0 is
    // reported as -1 and index = -3 as -4.
    struct Case
    {
        // Runs as /driver, so '.' is that instance and '#nope' a component looked for on it.
        // 'other:/a' names a different collection although the path /a exists in this world, so
        // ignoring the socket would hit a real instance.
        const char* m_Code;
        // The texts differ in how they name the target: go.get gives the resolved '/driver',
        // go.set repeats the argument as written ('.' or 'nil'), and the animation functions print
        // the whole url, '[world:/driver]'.
        const char* m_Error;
    } cases[] = {
        // go.get
        {"go.get('/nobody', 'position')", "Could not find any instance with id '/nobody'."},
        {"go.get('other:/a', 'position')", "go.get can only access instances within the same collection."},
        {"go.get('.', 'position', {index = 0})", "Trying to get property value from 'position' with an index < 0: -1"},
        {"go.get('.', 'position', {key = 'a', index = 1})", "Options table cannot contain both 'key' and 'index'."},
        {"go.get('.', 'position', {index = 'x'})", "Invalid number passed as index argument in options table."},
        {"go.get('.', 'position', 5)", "bad argument #3 to 'get' (table expected, got number)"},
        {"go.get('.', 'nothing')", "'/driver' does not have any property called 'nothing'"},
        {"go.get('#script', 'nothing')", "'/driver#script' does not have any property called 'nothing'"},
        {"go.get('#nope', 'speed')", "Could not find component 'nope' when resolving '#nope'"},
        {"go.get('.', {})", "bad argument #2 to 'get' (hash or string expected expected, got table)"},
        // go.set
        {"go.set('/nobody', 'position', vmath.vector3())", "could not find any instance with id '/nobody'."},
        {"go.set('other:/a', 'position', vmath.vector3())", "go.set can only access instances within the same collection."},
        {"go.set('.', 'position', 5)", "the property 'position' of '.' must be a vmath.vector3"},
        {"go.set('.', 'position', {})", "the property 'position' of '.' must be a vmath.vector3"},
        {"go.set('.', 'nothing', 1)", "'.' does not have any property called 'nothing'"},
        {"go.set(nil, 'nothing', 1)", "'nil' does not have any property called 'nothing'"},
        {"go.set('#nope', 'speed', 1)", "could not find component 'nope' when resolving '#nope'"},
        {"go.set('.', 'position', vmath.vector3(), {index = -3})",
         "Trying to set property value for 'position' with an index < 0: -4"},
        // Transforms and hierarchy
        {"go.set_scale(0)", "The scale supplied to go.set_scale must be greater than 0."},
        {"go.set_scale(vmath.vector3(1, 1, -1))",
         "Vector passed to go.set_scale contains components that are below or equal to zero"},
        {"go.set_scale('big')", "bad argument #1 to 'set_scale' (number expected, got string)"},
        {"go.get_position('/nobody')", "Instance /nobody not found"},
        {"go.get_position('other:/a')", "function called can only access instances within the same collection."},
        {"go.set_parent('/nobody')", "Could not find any instance with id '/nobody'."},
        {"go.set_parent('.', '/nobody')", "Could not find any instance with id '/nobody'."},
        {"go.set_parent('other:/a')", "go.set_parent can only access instances within the same collection."},
        {"go.get_id({})", "bad argument #1 to 'get_id' (string expected, got table)"},
        // Animation
        {"go.animate('.', 'position', 7, vmath.vector3(), go.EASING_LINEAR, 1)",
         "invalid playback mode when starting an animation"},
        {"go.animate('.', 'position', -1, vmath.vector3(), go.EASING_LINEAR, 1)",
         "invalid playback mode when starting an animation"},
        {"go.animate('.', 'position', 1, vmath.vector3(), 41, 1)", "invalid easing constant"},
        {"go.animate('.', 'position', 1, vmath.vector3(), -1, 1)", "invalid easing constant"},
        {"go.animate('.', 'position', 1, vmath.vector3(), 'x', 1)",
         "easing must be either a easing constant or a vmath.vector"},
        {"go.animate('.', 'position', 1, {}, 0, 1)", "only numerical values can be used as target values for animation"},
        {"go.animate('/nobody', 'position', 1, 1, 0, 1)", "Could not find any instance with id '/nobody'."},
        {"go.animate('other:/a', 'position', 1, 1, 0, 1)",
         "go.animate can only animate instances within the same collection."},
        {"go.animate('.', 'nothing', 1, 1, 0, 1)", "'[world:/driver]' does not have any property called 'nothing'"},
        {"go.animate('.', 'position', 1, hash('x'), 0, 1)",
         "The property 'position' of '[world:/driver]' has incorrect type"},
        {"go.animate('.', 'rotation', 1, 1, 0, 1)", "The property 'rotation' of '[world:/driver]' has incorrect type"},
        {"go.animate('#script', 'friend', 1, msg.url(), 0, 1)",
         "The property 'friend' of '[world:/driver#script]' has incorrect type"},
        {"go.animate('#nope', 'speed', 1, 1, 0, 1)", "could not find component 'nope' when resolving '#nope'"},
        {"go.animate('.', 'position', 1, 1, 0, 'long')", "bad argument #6 to 'animate' (number expected, got string)"},
        {"go.cancel_animations('.', 'nothing')", "'[world:/driver]' does not have any property called 'nothing'"},
        {"go.cancel_animations('#script', 'friend')", "The property 'friend' must be of a numerical type"},
        {"go.cancel_animations('#nope', 'x')", "could not find component 'nope' when resolving '#nope'"},
        {"go.cancel_animations('other:/a', 'x')", "go.animate can only animate instances within the same collection."},
        // Deletion
        {"go.delete(1, 2, 3)", "go.delete invoked with too many argumengs"},
        {"go.delete(true, true)", "go.delete expected one argument when argument #1 is boolean type"},
        {"go.delete('.', 5)", "go.delete expected boolean as argument #2"},
        {"go.delete('/nobody')", "Instance /nobody not found"},
        {"go.delete({'other:/a'})", "Function called can only access instances within the same collection."},
        // Outside instances
        {"go.property('x', 1)", "go.property can only be called outside the functions."},
        {"go.screen_ray('a', 1)", "bad argument #1 to 'screen_ray' (number expected, got string)"},
    };
    for (const Case& c : cases)
    {
        // Non-fatal, and labelled with the code, so one run lists all the rows that differ.
        EXPECT_EQ(ErrorOf(c.m_Code), c.m_Error) << c.m_Code;
        // A failed call must leave the Lua stack as it was; anything left behind would pile up
        // from row to row.
        EXPECT_EQ(0, lua_gettop(L)) << c.m_Code;
    }
    // Nothing was deleted or changed by the failing calls.
    ASSERT_TRUE(Frame(m_World));
    // Looked up after a frame because deletions are carried out then; directly after the calls a
    // wrongly accepted go.delete would not show yet.
    EXPECT_NE(Instance(m_World, "/driver"), nullptr);
    EXPECT_NE(Instance(m_World, "/a"), nullptr);

    // Without a current script instance.
    m_Log.Clear();
    // Eval runs code with no current instance and gives "" when the code fails. The error carries
    // Eval's own position, "eval:1: ", and the whole list is compared, so exactly one error may be
    // logged.
    EXPECT_EQ(Eval("go.get_position()"), "");
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_ERROR),
              (std::vector<std::string>{
                  "eval:1: You can only access go.* functions and values from a script instance (.script file)"}));
}

TEST_F(GoModule, transforms_read_and_write_the_instance)
{
    // A failing Lua assert raises an error, which makes RunAs return false. Calls with an id act
    // on /target and those without one on /driver, so set_scale(3) leaves /target at 2, 3, 4. The
    // uniform scale read from those three is 2.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "assert(go.get_position('/target') == vmath.vector3(1, 2, 3))\n"
                      // The id is not the last argument: the caller's own position.
                      "assert(go.get_position('/target', 1) == vmath.vector3(0, 0, 0))\n"
                      "go.set_position(vmath.vector3(4, 5, 6), '/target')\n"
                      "go.set_rotation(vmath.quat_rotation_z(math.pi / 2), '/target')\n"
                      "go.set_scale(vmath.vector3(2, 3, 4), '/target')\n"
                      "assert(go.get_scale_uniform('/target') == 2)\n"
                      "assert(go.get_scale_vector('/target') == vmath.vector3(2, 3, 4))\n"
                      "go.set_scale(3)\n"
                      "assert(go.get_scale() == vmath.vector3(3, 3, 3))\n"));
    // Reads the instance from C++ too, so the setter is not confirmed by the matching Lua getter
    // alone.
    EXPECT_EQ(GetPosition(Instance(m_World, "/target")).x, 4.0f);
    // The world getters are read after a frame, which brings the world transforms up to date with
    // the setters above.
    ASSERT_TRUE(Frame(m_World));
    // /target has no parent, so its world values equal its local ones, with the translation in the
    // last column of the matrix. A quarter turn about z gives a quaternion z of sin(45 degrees),
    // the square root of 0.5. The uniform world scale is 4, where the local getter gave 2. Scale
    // and rotation are compared within 1e-5, as computing the world transform may round.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "assert(go.get_world_position('/target') == vmath.vector3(4, 5, 6))\n"
                      "assert(go.get_world_scale_uniform('/target') == 4)\n"
                      "local s = go.get_world_scale('/target')\n"
                      "assert(math.abs(s.x - 2) < 1e-5 and math.abs(s.y - 3) < 1e-5 and math.abs(s.z - 4) < 1e-5)\n"
                      "local r = go.get_world_rotation('/target')\n"
                      "assert(math.abs(r.z - math.sqrt(0.5)) < 1e-5)\n"
                      "local m = go.get_world_transform('/target')\n"
                      "assert(m.m03 == 4 and m.m13 == 5 and m.m23 == 6)\n"
                      "local a, b = go.screen_ray(1, 2)\n"
                      "assert(a == vmath.vector3(1, 2, 1) and b == vmath.vector3(0, 0, -1))\n"));
}

TEST_F(GoModule, set_parent_takes_effect_at_the_next_dispatch)
{
    // The second line runs in the same script call as set_parent and must still see no parent: the
    // change waits for the frame below.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "go.set_parent('/target', '/driver')\n"
                      "assert(go.get_parent('/target') == nil)\n"));
    ASSERT_TRUE(Frame(m_World));
    // Without a second argument set_parent detaches the instance. This also takes effect in the
    // next frame, after which the parent is null.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "assert(go.get_parent('/target') == hash('/driver'))\n"
                      "go.set_parent('/target')\n"));
    ASSERT_TRUE(Frame(m_World));
    EXPECT_EQ(GetParent(Instance(m_World, "/target")), nullptr);
}

TEST_F(GoModule, identifiers_are_absolute_or_continue_the_callers_path)
{
    // /driver sits at the top level, so the relative 'gun' becomes '/gun', while an id that starts
    // with a slash is hashed as it stands.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "assert(go.get_id() == hash('/driver'))\n"
                      "assert(go.get_id('gun') == hash('/gun'))\n"
                      "assert(go.get_id('/level/gun') == hash('/level/gun'))\n"));
}

// Writing one element must leave its neighbours alone: setting x on (1, 2, 3) gives (9, 2, 3) for
// the transform and (5, 2, 3) for the declared offset.
TEST_F(GoModule, properties_of_transforms_and_declared_vectors_by_element)
{
    // Values set through go.set are read back through self as well, which shows that both reach
    // the same storage. A property may be named by string or by hash. The speed of 7 on /a stays
    // apart from the 4 written to /driver's script.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "assert(go.get('/target', 'position.x') == 1)\n"
                      "go.set('/target', 'position.x', 9)\n"
                      "assert(go.get('/target', 'position') == vmath.vector3(9, 2, 3))\n"
                      "assert(go.get('#script', 'offset') == vmath.vector3(1, 2, 3))\n"
                      "assert(go.get('#script', 'offset.y') == 2)\n"
                      "go.set('#script', 'offset.x', 5)\n"
                      "assert(self.offset == vmath.vector3(5, 2, 3))\n"
                      "go.set('#script', 'speed', 4)\n"
                      "assert(self.speed == 4 and go.get('#script', hash('speed')) == 4)\n"
                      "assert(go.get('/a#script', 'speed') == 7)\n"));
    EXPECT_EQ(GetPosition(Instance(m_World, "/target")).x, 9.0f);
}

TEST_F(GoModule, delete_marks_the_caller_its_children_or_a_table_of_instances)
{
    EXPECT_TRUE(RunAs(m_World, "/driver", "go.set_parent('/target', '/driver')"));
    // The parenting has to take effect first; until then /target is not a child of /driver and a
    // delete that includes children would miss it.
    ASSERT_TRUE(Frame(m_World));
    // A nil first argument stands for the caller, and true includes its children. The script
    // deletes its own instance and still returns normally, as the deletion happens in the frame
    // below.
    EXPECT_TRUE(RunAs(m_World, "/driver", "go.delete(nil, true)"));
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_WARNING),
              (std::vector<std::string>{"go.delete() invoked with nil and self will be deleted"}));
    ASSERT_TRUE(Frame(m_World));
    EXPECT_EQ(Instance(m_World, "/driver"), nullptr);
    EXPECT_EQ(Instance(m_World, "/target"), nullptr);

    // The list of warnings below is compared as a whole, so the one from the first deletion has to
    // go.
    m_Log.Clear();
    // Neither call raises an error. The unknown '/nobody' costs a warning and /b is still deleted;
    // an argument that is not a table is only warned about.
    EXPECT_TRUE(RunAs(m_World, "/a", "go.delete_all({'/b', '/nobody'}) go.delete_all(5)"));
    EXPECT_EQ(Logged(qvLog::LOG_SEVERITY_WARNING),
              (std::vector<std::string>{"go.delete(): instance could not be resolved",
                                        "go.delete_all() needs a table as its first argument"}));
    ASSERT_TRUE(Frame(m_World));
    EXPECT_EQ(Instance(m_World, "/b"), nullptr);
    // A single boolean argument leaves out the id, so the caller itself is deleted.
    EXPECT_TRUE(RunAs(m_World, "/a", "go.delete(true)"));
    ASSERT_TRUE(Frame(m_World));
    EXPECT_EQ(Instance(m_World, "/a"), nullptr);
}

namespace
{
    // A game system's Lua function: finds the component its argument names, of the type given as
    // the second argument (or any), and answers the component's instance id and whether the
    // answers agree: the world without a type; with one, no object (the script type has no Get
    // callback) but the component's user data.
    int FindComponent(lua_State* L)
    {
        // A missing or nil second argument becomes a null extension, which asks for a component of
        // any type. Lua counts numbers as strings here, so a number would be taken as a type name.
        const char* extension = lua_isstring(L, 2) ? lua_tostring(L, 2) : 0;
        void* world = 0;
        uintptr_t user_data = 0;
        qvMessage::URL url;
        // A url that cannot be resolved ends in a Lua error raised by this call, so the lines
        // below run only when a component was found.
        void* found = GetComponentFromLua(L, 1, extension, &world, &user_data, &url);
        lua_pushstring(L, qvHashReverseSafe64(url.m_Path));
        lua_pushboolean(L, world != 0 && (extension ? found == 0 && user_data != 0 : found == world));
        return 2;
    }

    int CallerInstance(lua_State* L)
    {
        // With no current instance the result is null, which is answered as "none" so that the
        // test can tell it from an error.
        HInstance instance = GetInstanceFromLua(L);
        lua_pushstring(L, instance ? qvHashReverseSafe64(GetIdentifier(instance)) : "none");
        return 1;
    }
}

TEST_F(GoModule, game_systems_find_components_from_urls_and_refuse_bad_ones)
{
    // Registered as globals of the Lua state, so code run through RunAs and through Eval can both
    // call them.
    lua_register(L, "find_component", FindComponent);
    lua_register(L, "caller_instance", CallerInstance);
    // The path is passed to the first assert as its message, so a wrong match is named in the log.
    // '#script' has no path and is resolved against the caller, which gives /driver.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "local path, ok = find_component('/target#script', 'scriptc')\n"
                      "assert(path == '/target' and ok, path)\n"
                      "path, ok = find_component('#script')\n"
                      "assert(path == '/driver' and ok)\n"
                      "assert(caller_instance() == '/driver')\n"));
    EXPECT_EQ(Eval("return caller_instance()"), "none");

    // Two different type errors are told apart: 'spritec' is not a known type at all, while 'goc'
    // is known but is not the type of the component found.
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    } cases[] = {
        {"find_component('/target#nope')", "The component could not be found: 'world:/target#nope'"},
        {"find_component('/nobody#script')", "Instance /nobody#script not found"},
        {"find_component('other:/target#script')",
         "function called can only access instances within the same collection."},
        {"find_component('/target#script', 'spritec')", "Component type 'spritec' not found"},
        {"find_component('/target#script', 'goc')", "Component expected to be of type 'goc' but was 'scriptc'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.m_Code), c.m_Error) << c.m_Code;

    m_Log.Clear();
    // The same url that works for /driver is refused when no script instance is current.
    EXPECT_EQ(Eval("find_component('/target#script')"), "");
    EXPECT_TRUE(m_Log.Contains("You can only access go.* functions and values from a script instance"));
}

TEST_F(GoModule, urls_and_selves_of_deleted_instances_give_errors_not_crashes)
{
    // kept_self is a global, so it holds on to the script's self after the instance is gone. The
    // note is set to 1 so that reading nil later shows the fields were dropped, and not that they
    // were never there.
    ASSERT_TRUE(RunAs(m_World, "/b", "kept_self = self self.note = 1"));
    Delete(m_World, Instance(m_World, "/b"), false);
    // Delete only marks the instance; it is gone once this frame has run.
    ASSERT_TRUE(Frame(m_World));
    EXPECT_EQ(ErrorOf("go.get('/b', 'position')"), "Could not find any instance with id '/b'.");
    EXPECT_EQ(ErrorOf("go.animate('/b', 'position', 1, 1, 0, 1)"), "Could not find any instance with id '/b'.");
    // The deleted script's self reads as empty and refuses writes.
    EXPECT_EQ(Eval("return tostring(kept_self.note)"), "nil");
    // A write has to raise an error, since a value silently dropped would look stored to the
    // script.
    EXPECT_EQ(ErrorOf("kept_self.note = 2"), "The script instance has been deleted; its fields cannot be set.");
    // Asks only for some error, without fixing its text.
    EXPECT_NE(ErrorOf("go.get_position(kept_self)"), "");
    EXPECT_EQ(0, lua_gettop(L));
}

// Naming the target makes no Lua value: a hash id, a url, nil and the caller's own id are read as
// they stand, so a loop of transform and property calls leaves the Lua heap as it found it.
TEST_F(GoModule, finding_the_target_makes_no_lua_values)
{
    // The values are made before the loop, so only the calls themselves could allocate. The first
    // calls() takes any one-time allocations out of the measurement. The collector is stopped,
    // since a collection would hide growth, and the JIT is off because compiled traces live on the
    // same heap. The count is in kilobytes, hence the factor 1024 in the message.
    EXPECT_TRUE(RunAs(m_World, "/driver",
                      "local v, q = vmath.vector3(1, 2, 3), vmath.quat_rotation_z(1)\n"
                      "local target, me = hash('/target'), go.get_id()\n"
                      "local url, speed = msg.url(nil, '/driver', 'script'), hash('speed')\n"
                      "local function calls()\n"
                      "  for i = 1, 100 do\n"
                      "    go.set_position(v, target) go.set_rotation(q, target) go.set_position(v, me)\n"
                      "    go.set_position(v, nil) go.set_position(v) go.set_rotation(q, url)\n"
                      "    go.set(url, speed, i) go.set(target, 'position.x', i) local s = go.get(url, speed)\n"
                      "  end\n"
                      "end\n"
                      "jit.off()\n"
                      "calls()\n"
                      "collectgarbage('stop')\n"
                      "local before = collectgarbage('count')\n"
                      "calls()\n"
                      "local grown = collectgarbage('count') - before\n"
                      "collectgarbage('restart')\n"
                      "jit.on()\n"
                      "assert(grown == 0, 'the calls made ' .. grown * 1024 .. ' bytes')\n"));
    // Shows that the calls did their work: the last round writes v and then sets x to 100 on
    // /target, while /driver is left with the x of v, 1.
    EXPECT_EQ(GetPosition(Instance(m_World, "/target")).x, 100.0f);
    EXPECT_EQ(GetPosition(Instance(m_World, "/driver")).x, 1.0f);
}

// The shortcut for the caller's own id holds for named instances only: an instance without an
// id is not found by the id of unnamed instances.
TEST_F(GoModule, an_unnamed_callers_unnamed_id_names_no_instance)
{
    // New, unlike SpawnInto, is given no id, so this instance remains unnamed.
    HCollection other = NewCollection("other");
    HInstance unnamed = New(other, "/driver.goc");
    ASSERT_NE(unnamed, nullptr);
    uint32_t type_index = 0;
    uintptr_t user_data = 0;
    // The component's user data is the script's ScriptInstance, whose registry reference leads to
    // the Lua value that has to be made current.
    ASSERT_EQ(GetComponentUserData(unnamed, qvHashString64("script"), &type_index, &user_data), RESULT_OK);
    // Makes the unnamed instance the current one, so that the Eval calls below run with it as
    // their caller.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ((ScriptInstance*)user_data)->m_InstanceReference);
    qvScript::SetInstance(L);
    m_Log.Clear();
    // The hash equals the caller's own identifier, so a shortcut that compared the two and nothing
    // else would wrongly return the caller's position.
    EXPECT_EQ(Eval("return go.get_position(hash('__unnamed__'))"), "");
    EXPECT_TRUE(m_Log.Contains("Instance __unnamed__ not found"));
    // nil still means the caller, named or not; its position is the zero vector it was made with.
    EXPECT_EQ(Eval("return go.get_position(nil) == vmath.vector3()"), "true");
    // Clears the current instance again, so nothing that runs later on this Lua state acts as the
    // unnamed one.
    lua_pushnil(L);
    qvScript::SetInstance(L);
}

// A script's id value remembers where its id was last found, in whichever collection; the next
// call still finds the instance that holds the id in the caller's collection now, or none.
TEST_F(GoModule, an_id_names_the_instance_that_holds_it_now_whatever_was_found_before)
{
    // Both collections share one Lua state, so a single id value can be used from either of them.
    HCollection a = NewCollection("a");
    HCollection b = NewCollection("b");
    // /x at another index in each collection.
    ASSERT_NE(SpawnInto(a, "/driver.goc", "/driver"), nullptr);
    ASSERT_NE(SpawnInto(a, "/driver.goc", "/x"), nullptr);
    // /x comes second in a and third in b, where /b1 is second. A place remembered from a and used
    // unchecked in b would therefore move /b1, which is why /b1 is checked for zeros below.
    ASSERT_NE(SpawnInto(b, "/driver.goc", "/b0"), nullptr);
    ASSERT_NE(SpawnInto(b, "/driver.goc", "/b1"), nullptr);
    ASSERT_NE(SpawnInto(b, "/driver.goc", "/x"), nullptr);
    ASSERT_NE(SpawnInto(b, "/driver.goc", "/driver"), nullptr);
    // x is a global, so the scripts of both collections use the very same value and whatever it
    // remembers.
    ASSERT_TRUE(RunAs(a, "/driver", "x = hash('/x')"));
    // The id must name an existing instance, as the lookup's result is used unchecked.
    auto x_of = [this](HCollection collection, const char* id) { return GetPosition(Instance(collection, id)).x; };

    // The calls alternate between a and b, so each one starts from what the other collection's
    // lookup left behind. The first pair goes through the transform functions, the second through
    // go.set.
    EXPECT_TRUE(RunAs(a, "/driver", "go.set_position(vmath.vector3(1, 0, 0), x)"));
    EXPECT_TRUE(RunAs(b, "/driver", "go.set_position(vmath.vector3(2, 0, 0), x)"));
    EXPECT_TRUE(RunAs(a, "/driver", "go.set(x, 'position.y', 3)"));
    EXPECT_TRUE(RunAs(b, "/driver", "go.set(x, 'position.y', 4)"));
    EXPECT_EQ(x_of(a, "/x"), 1.0f);
    EXPECT_EQ(x_of(b, "/x"), 2.0f);
    EXPECT_EQ(GetPosition(Instance(a, "/x")).y, 3.0f);
    EXPECT_EQ(GetPosition(Instance(b, "/x")).y, 4.0f);
    // Neither neighbour in b was written to in place of /x.
    EXPECT_EQ(x_of(b, "/b1"), 0.0f);
    EXPECT_EQ(GetPosition(Instance(b, "/b1")).y, 0.0f);
    EXPECT_EQ(x_of(b, "/driver"), 0.0f);

    // Ids named by urls and strings, which carry no hint of their own, likewise.
    EXPECT_TRUE(RunAs(a, "/driver", "go.set(msg.url(nil, '/x', nil), 'position.z', 5) go.set_scale(2, '/x')"));
    EXPECT_TRUE(RunAs(b, "/driver", "go.set(msg.url(nil, '/x', nil), 'position.z', 6) go.set_scale(3, '/x')"));
    // A url with a nil socket means the caller's own collection, so the same code reaches a
    // different /x from each: 5 and 2 in a, 6 and 3 in b.
    EXPECT_EQ(GetPosition(Instance(a, "/x")).z, 5.0f);
    EXPECT_EQ(GetPosition(Instance(b, "/x")).z, 6.0f);
    EXPECT_EQ(GetScale(Instance(a, "/x")).x, 2.0f);
    EXPECT_EQ(GetScale(Instance(b, "/x")).x, 3.0f);
    EXPECT_EQ(GetPosition(Instance(b, "/b1")).z, 0.0f);

    // Found last in a: gone from there, its index taken by another instance, it names none.
    EXPECT_TRUE(RunAs(a, "/driver", "go.set_position(vmath.vector3(5, 0, 0), x)"));
    // Read before the deletion, as the instance may not be touched afterwards.
    uint32_t old_index = Instance(a, "/x")->m_Index;
    Delete(a, Instance(a, "/x"), false);
    // The frame carries out the deletion and frees the index for the next spawn.
    ASSERT_TRUE(Frame(a));
    HInstance y = SpawnInto(a, "/driver.goc", "/y");
    ASSERT_NE(y, nullptr);
    // The checks below depend on this: only if /y took the freed index does the remembered place
    // lead to a wrong but existing instance.
    EXPECT_EQ(y->m_Index, old_index);
    m_Log.Clear();
    // The place remembered by x now holds /y, so the id found there has to be compared before it
    // is used. The call must fail instead of moving /y.
    EXPECT_FALSE(RunAs(a, "/driver", "go.set_position(vmath.vector3(6, 0, 0), x)"));
    EXPECT_TRUE(m_Log.Contains("Instance /x not found"));
    // The same refusal through go.set, then with a url and with a plain string.
    EXPECT_FALSE(RunAs(a, "/driver", "go.set(x, 'position.x', 6)"));
    EXPECT_FALSE(RunAs(a, "/driver", "go.set(msg.url(nil, '/x', nil), 'position.x', 6)"));
    EXPECT_FALSE(RunAs(a, "/driver", "go.set_position(vmath.vector3(6, 0, 0), '/x')"));
    // None of the four failed calls wrote its 6 to the instance that took over the index.
    EXPECT_EQ(x_of(a, "/y"), 0.0f);

    // Made again, elsewhere, it is found there.
    ASSERT_NE(SpawnInto(a, "/driver.goc", "/x"), nullptr);
    // The new /x cannot have its old index, which /y still holds, so the value has to find it
    // anew. The rotation call then repeats the lookup right after a successful one.
    EXPECT_TRUE(RunAs(a, "/driver", "go.set_position(vmath.vector3(7, 0, 0), x)"));
    EXPECT_TRUE(RunAs(a, "/driver", "go.set_rotation(vmath.quat_rotation_z(1), x)"));
    EXPECT_EQ(x_of(a, "/x"), 7.0f);
    // Still at its starting position, and /x in b keeps the 2 written at the beginning: only the
    // new instance in a was moved.
    EXPECT_EQ(x_of(a, "/y"), 0.0f);
    EXPECT_EQ(x_of(b, "/x"), 2.0f);
}
