// Factories: spawning from game-object scripts and from posted create messages, the property and
// index limits, loading a prototype on demand with its completion callback, and the "factoryc"
// resource with bad data and reloads.

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <script/script.h>
#include <script/script_table.h>

#include "gamesys/proto/factory_qdf.h"
#include "components/comp_factory.h"
#include "scripts/script_factory.h"
#include "factory_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Spawns objects through factories and compares the lines their scripts note at birth with the
    // expected ones. There are two ways in: Lua code run by Spawner calls factory.create, and the
    // object exists on return, while PostCreate queues a message that takes effect in the next
    // Frame. Both draw unnamed objects' numbers from the collection's index pool, so names such as
    // /instance1 depend on the spawns before them in the same test. Reading Events also empties
    // the list, so each check sees only what is new. Loads on demand are followed with Status and
    // FramesUntilEvent.
    class FactoryTest : public SpawnTest
    {
    protected:
        // Posts create (with the bytes after the record, if any) to the spawner's factory, from
        // "/test" of the same collection.
        void PostCreate(const qvGameSystemQDF::Create& record, const std::vector<uint8_t>& properties = {},
                        uint32_t size = qvGameSystem::CREATE_RECORD_SIZE)
        {
            // A size below the record's gives a truncated message on purpose; the properties
            // always start right after that size.
            std::vector<uint8_t> payload(size + properties.size());
            // Copies the smaller of the two sizes, so neither the record is overread nor the
            // payload overrun. With a size of 40 only the first 40 bytes of the record go in.
            memcpy(payload.data(), &record, size < sizeof(record) ? size : sizeof(record));
            // An empty vector may give a null pointer, which memcpy must not get even for zero
            // bytes.
            if (!properties.empty())
                memcpy(payload.data() + size, properties.data(), properties.size());
            qvMessage::URL sender;
            qvMessage::ResetURL(&sender);
            sender.m_Socket = qvGameObject::GetMessageSocket(m_Spawning);
            sender.m_Path = qvHashString64("/test");
            // The receiver starts as a copy, so both addresses share the collection's socket and
            // only the path and fragment differ.
            qvMessage::URL receiver = sender;
            receiver.m_Path = qvHashString64("/spawner");
            receiver.m_Fragment = qvHashString64("factory");
            const qvQDF::Descriptor* descriptor = qvGameSystemQDF::Create::m_QDFDescriptor;
            // The descriptor serves twice: its name hash is the message id and its address goes
            // along with the message. A failed assertion here returns from PostCreate only, and
            // the calling test goes on.
            ASSERT_EQ(qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor,
                                      payload.data(), (uint32_t)payload.size(), 0),
                      qvMessage::RESULT_OK);
        }

        // A record that asks for nothing special. Zeros alone would not do: the rotation needs w 1
        // to be the identity, the scale has to be 1, and index 0 would name a real instance. A
        // zero id means that none is given, and a zero m_Scale3 leaves the scale to m_Scale.
        static qvGameSystemQDF::Create Record()
        {
            qvGameSystemQDF::Create record;
            memset((void*)&record, 0, sizeof(record));
            record.m_Rotation.m_W = 1.0f;
            record.m_Scale = 1.0f;
            record.m_Index = qvGameObject::INVALID_INSTANCE_POOL_INDEX;
            return record;
        }

        // The serialised image of a Lua table given as code ("{speed = 9}").
        std::vector<uint8_t> TableImage(const std::string& table)
        {
            // The "return" leaves the table on top of the Lua stack, where CheckTable reads it at
            // -1; the pop afterwards restores the stack.
            std::string code = "return " + table;
            EXPECT_EQ(luaL_dostring(L, code.c_str()), 0);
            uint8_t buffer[512];
            uint32_t size = qvScript::CheckTable(L, buffer, sizeof(buffer), -1);
            lua_pop(L, 1);
            // Only the bytes written are copied, not the whole buffer, because the image's length
            // is part of the message size.
            return std::vector<uint8_t>(buffer, buffer + size);
        }
    };
}

TEST_F(FactoryTest, proxy_sound_effect_and_factory_types_are_registered_with_their_priorities_flags_contexts_and_callbacks)
{
    struct Row
    {
        const char* m_Extension;
        uint16_t    m_Priority;
        // The address of the fixture's own context. Other tests change its members, which works
        // only if the type is registered with this very object.
        void*       m_Context;
        bool        m_ReadsTransforms;
        // As ComponentCallbacks gives them.
        const char* m_Callbacks;
    };
    const Row rows[] = {
        {"collectionproxyc", 100, &m_CollectionProxyContext, false, "1111011011111000010"},
        {"soundc", 600, &m_SoundContext, false, "1111001010010001100"},
        {"emitterc", 750, nullptr, false, "1111000000010000000"},
        {"particlefxc", 800, &m_ParticleFXContext, true, "1111001011010100000"},
        {"factoryc", 900, &m_FactoryContext, false, "1111001010010000000"},
        {"collectionfactoryc", 950, &m_CollectionFactoryContext, false, "1111001010000000000"},
    };
    for (const Row& row : rows)
    {
        qvResource::HResourceType resource_type = 0;
        // Asserted because the type look-up below needs the resource type; a failure ends the
        // test, and the rows after it go unchecked.
        ASSERT_EQ(qvResource::GetTypeFromExtension(m_Factory, row.m_Extension, &resource_type), qvResource::RESULT_OK);
        qvGameObject::ComponentType* type = qvGameObject::FindComponentType(m_Register, resource_type, 0);
        ASSERT_NE(type, nullptr) << row.m_Extension;
        EXPECT_EQ(type->m_UpdateOrderPrio, row.m_Priority) << row.m_Extension;
        EXPECT_EQ(type->m_InstanceHasUserData, 1u) << row.m_Extension;
        // The flag is a number, so the row's bool is turned into 1 or 0 to compare.
        EXPECT_EQ(type->m_ReadsTransforms, row.m_ReadsTransforms ? 1u : 0u) << row.m_Extension;
        EXPECT_EQ(type->m_Context, row.m_Context) << row.m_Extension;
        EXPECT_EQ(ComponentCallbacks(type), row.m_Callbacks) << row.m_Extension;
    }
}

TEST_F(FactoryTest, create_from_a_game_object_script_spawns_at_once_with_the_transform_and_properties_given)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // All rows run in one collection, so the names count up from /instance0. A row added or moved
    // changes the names expected after it. The last row shows that a zero scale is taken as asked
    // and not replaced by the spawner's scale.
    struct Case
    {
        const char* m_Arguments;
        const char* m_Birth;
    };
    // The spawner stands at (1, 2, 3), turned a quarter about z, at scale 2: the defaults.
    const Case cases[] = {
        {"'#factory'", "init hash: [/instance0] speed=1 kind=hash: [plain] at 1,2,3 scale 2,2,2"},
        {"'#factory', vmath.vector3(5, 6, 7), vmath.quat(), {speed = 7, kind = hash('fast')}, 3",
         "init hash: [/instance1] speed=7 kind=hash: [fast] at 5,6,7 scale 3,3,3"},
        {"'#factory', nil, nil, nil, vmath.vector3(1, 2, 3)",
         "init hash: [/instance2] speed=1 kind=hash: [plain] at 1,2,3 scale 1,2,3"},
        {"'/spawner#dynamic', vmath.vector3(), nil, {}, 0.5",
         "init hash: [/instance3] speed=1 kind=hash: [plain] at 0,0,0 scale 0.5,0.5,0.5"},
        {"msg.url('#factory'), nil, nil, nil, vmath.vector3(0, 0, 0)",
         "init hash: [/instance4] speed=1 kind=hash: [plain] at 1,2,3 scale 0,0,0"},
    };
    for (const Case& c : cases)
    {
        // The script's note is made after create returns. Finding the birth line first in the list
        // proves that the new object's init ran within the call.
        std::string code = std::string("local id = factory.create(") + c.m_Arguments +
                           ")\n"
                           "local r = go.get_rotation(id)\n"
                           "note(string.format('returned %s rotated %.3f', tostring(id), r.z))";
        ASSERT_TRUE(Spawner(code)) << c.m_Arguments << "\n" << m_Log.All();
        std::vector<std::string> events = Events();
        ASSERT_EQ(events.size(), 2u) << c.m_Arguments;
        EXPECT_EQ(events[0], c.m_Birth);
        // The object exists on return, turned as asked (or as its spawner is).
        std::string id = c.m_Birth + 5;
        // Skipping "init " and cutting at " speed" turns "init hash: [/instance1] speed=7 ..."
        // into "hash: [/instance1]", the same text that tostring gives for the returned id.
        id = id.substr(0, id.find(" speed"));
        // Only the row that passes vmath.quat() asks for no rotation. The others inherit the
        // spawner's quarter turn, whose quaternion has z = sin(45 degrees), about 0.707.
        bool turned = strstr(c.m_Arguments, "vmath.quat()") == 0;
        EXPECT_EQ(events[1], "returned " + id + " rotated " + (turned ? "0.707" : "0.000")) << c.m_Arguments;
    }
}

TEST_F(FactoryTest, create_refuses_bad_arguments_and_property_tables_past_512_bytes_without_using_an_index)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The texts are parts of the logged error. The row with 500 characters shows that the limit
    // covers the whole serialised table: the string alone would fit in 512 bytes, but not together
    // with its key and the other entry.
    const Case cases[] = {
        {"factory.create('#nothing')", "The component could not be found"},
        {"factory.create('#script')", "Component expected to be of type 'factoryc' but was 'scriptc'"},
        {"factory.create('#factory', 5)", "vector3"},
        {"factory.create('#factory', nil, vmath.vector3())", "quat"},
        {"factory.create('#factory', nil, nil, 5)", "table"},
        {"factory.create('#factory', nil, nil, {f = print})", "unsupported value type in table: function"},
        {"factory.create('#factory', nil, nil, nil, 'big')", "number expected"},
        {"factory.create('#factory', nil, nil, {speed = 1, pad = string.rep('x', 500)})",
         "the properties supplied to factory.create are too many."},
        {"factory.create('#factory', nil, nil, {pad = string.rep('x', 100000)})",
         "the properties supplied to factory.create are too many."},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        // False means that the call raised, which is how each of these arguments must be refused.
        EXPECT_FALSE(Spawner(c.m_Code)) << c.m_Code;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
    }
    EXPECT_TRUE(Events().empty());
    // A table that fits is taken; no refused call kept an index.
    ASSERT_TRUE(Spawner("factory.create('#factory', nil, nil, {speed = 2})")) << m_Log.All();
    EXPECT_EQ(Events(), std::vector<std::string>{"init hash: [/instance0] speed=2 kind=hash: [plain] at 1,2,3 scale 2,2,2"});

    m_Log.Clear();
    // Eval runs its code outside any game object, so create finds no instance to resolve
    // "#factory" against. The error leaves an empty result.
    EXPECT_EQ(Eval("return factory.create('#factory')"), "");
    EXPECT_TRUE(m_Log.Contains("no instance could be found in the current script environment")) << m_Log.All();
}

TEST_F(FactoryTest, create_answers_nil_when_every_instance_index_is_taken)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // Takes indices until the pool answers with the invalid one, and remembers them so that they
    // can be returned at the end.
    std::vector<uint32_t> taken;
    for (uint32_t index; (index = qvGameObject::AcquireInstanceIndex(m_Spawning)) !=
                         qvGameObject::INVALID_INSTANCE_POOL_INDEX;)
        taken.push_back(index);
    m_Log.Clear();
    // Assigns the list that Events reads. The tostring matters, since a table built from a bare
    // nil would be empty and could not be told from no answer.
    ASSERT_TRUE(Spawner("events = { tostring(factory.create('#factory')) }"));
    EXPECT_EQ(Events(), std::vector<std::string>{"nil"});
    // The script above ran without an error: a full pool is logged and answered with nil, so
    // callers have to test the id they get.
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "factory.create can not create gameobject since the buffer is full."))
        << m_Log.All();
    // Gives back every index taken above, so the pool is left as it was found.
    for (uint32_t index : taken)
        qvGameObject::ReleaseInstanceIndex(index, m_Spawning);
}

TEST_F(FactoryTest, a_posted_create_spawns_at_the_next_dispatch_from_its_record)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // Taken before any spawn, so it is index 0, and the first message without an index gets 1.
    uint32_t reserved = qvGameObject::AcquireInstanceIndex(m_Spawning);
    ASSERT_EQ(reserved, 0u);
    // The rows build on each other. Index 0 is reserved above, the first two rows take 1 and 2,
    // the named object takes none, and the fourth row uses up the 0. The fifth row is refused only
    // because the fourth went before it.
    struct Case
    {
        const char* m_Name;
        // 0 stands for no id; the object is then named after its index.
        qvHashId    m_Id;
        uint32_t    m_Index;
        float       m_Scale;
        // A vector of zeros counts as not given, and the scalar m_Scale applies to all three axes.
        float       m_Scale3[3];
        const char* m_Properties;
        // Bytes of the record that are really sent; fewer than the full size must be refused
        // before any field is used.
        uint32_t    m_Size;
        // Empty: nothing spawns, and this is logged instead.
        const char* m_Birth;
        const char* m_Error;
    };
    const uint32_t none = qvGameObject::INVALID_INSTANCE_POOL_INDEX;
    const uint32_t record = qvGameSystem::CREATE_RECORD_SIZE;
    const Case cases[] = {
        {"no id, no index: one is reserved", 0, none, 3.0f, {0, 0, 0}, 0, record,
         "init hash: [/instance1] speed=1 kind=hash: [plain] at 4,5,6 scale 3,3,3", ""},
        {"scale3 wins over the scalar", 0, none, 5.0f, {1, 2, 3}, 0, record,
         "init hash: [/instance2] speed=1 kind=hash: [plain] at 4,5,6 scale 1,2,3", ""},
        {"an id is used as it is", qvHashString64("/named"), none, 1.0f, {0, 0, 0}, "{speed = 9}", record,
         "init hash: [/named] speed=9 kind=hash: [plain] at 4,5,6 scale 1,1,1", ""},
        {"a reserved index names the object", 0, reserved, 1.0f, {0, 0, 0}, 0, record,
         "init hash: [/instance0] speed=1 kind=hash: [plain] at 4,5,6 scale 1,1,1", ""},
        {"the same index again", 0, reserved, 1.0f, {0, 0, 0}, 0, record, "",
         "The create message names the instance index 0, which is not reserved."},
        {"an index nobody reserved", 0, 7, 1.0f, {0, 0, 0}, 0, record, "",
         "The create message names the instance index 7, which is not reserved."},
        {"an index past the pool", qvHashString64("/far"), 100000, 1.0f, {0, 0, 0}, 0, record, "",
         "The create message names the instance index 100000, which is not reserved."},
        {"a truncated record", 0, none, 1.0f, {0, 0, 0}, 0, 40, "",
         "The create message holds 40 bytes, fewer than its 80-byte record."},
    };
    for (const Case& c : cases)
    {
        qvGameSystemQDF::Create create = Record();
        create.m_Position.m_X = 4;
        create.m_Position.m_Y = 5;
        create.m_Position.m_Z = 6;
        create.m_Id = c.m_Id;
        create.m_Index = c.m_Index;
        create.m_Scale = c.m_Scale;
        create.m_Scale3.m_X = c.m_Scale3[0];
        create.m_Scale3.m_Y = c.m_Scale3[1];
        create.m_Scale3.m_Z = c.m_Scale3[2];
        PostCreate(create, c.m_Properties ? TableImage(c.m_Properties) : std::vector<uint8_t>(), c.m_Size);
        // Posting alone spawns nothing; the create waits for the dispatch in the Frame below.
        EXPECT_TRUE(Events().empty()) << c.m_Name;
        m_Log.Clear();
        Frame(m_Spawning);
        if (c.m_Birth[0])
        {
            EXPECT_EQ(Events(), std::vector<std::string>{c.m_Birth}) << c.m_Name << "\n" << m_Log.All();
        }
        else
        {
            // A refused message must not leave an object behind, besides logging its reason.
            EXPECT_TRUE(Events().empty()) << c.m_Name;
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Name << "\n" << m_Log.All();
        }
    }
    // The reserved indices went to their objects: the next free one is 3.
    uint32_t next = qvGameObject::AcquireInstanceIndex(m_Spawning);
    // 0, 1 and 2 belong to living objects. A higher number would mean that the named object or a
    // refused message had kept an index.
    EXPECT_EQ(next, 3u);
    qvGameObject::ReleaseInstanceIndex(next, m_Spawning);
}

TEST_F(FactoryTest, a_zero_scale_spawns_alike_on_the_direct_and_the_message_road)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // The last argument is the scalar scale, with the rotation and properties left to their
    // defaults.
    ASSERT_TRUE(Spawner("factory.create('#factory', vmath.vector3(4, 5, 6), nil, nil, 0)"));
    std::vector<std::string> direct = Events();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], "init hash: [/instance0] speed=1 kind=hash: [plain] at 4,5,6 scale 0,0,0");

    // What a gui script's factory.create posts for the same call.
    qvGameSystem::SpawnTransform transform;
    transform.m_Position = qvVMath::Point3(4, 5, 6);
    transform.m_Rotation = qvVMath::Quat(0, 0, 0, 1);
    transform.m_Scale = qvVMath::Vector3(0.0f);
    // The sender reserves the index before it posts, so the receiver finds it taken and uses it
    // instead of reserving another.
    uint32_t index = qvGameObject::AcquireInstanceIndex(m_Spawning);
    alignas(16) uint8_t buffer[qvGameSystem::CREATE_RECORD_SIZE];
    // The id is built from the same index, so the name and the index the object holds agree.
    qvGameSystem::FillCreateRecord(buffer, transform, qvGameObject::ConstructInstanceId(index), index);
    qvGameSystemQDF::Create record;
    // Copied into a typed record because PostCreate takes one; the buffer itself is only raw
    // bytes.
    memcpy((void*)&record, buffer, sizeof(record));
    // A zero m_Scale3 reads as "not given", so the receiver falls back to m_Scale. That one has to
    // be 0 as well: if it were filled with 1, the object would appear at scale 1,1,1 instead of
    // 0,0,0.
    EXPECT_EQ(record.m_Scale, 0.0f);
    PostCreate(record);
    Frame(m_Spawning);
    EXPECT_EQ(Events(), std::vector<std::string>{"init hash: [/instance1] speed=1 kind=hash: [plain] at 4,5,6 scale 0,0,0"});
}

TEST_F(FactoryTest, load_status_goes_unloaded_loading_loaded_with_the_callback_after_the_load)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // Notes both arguments, so the expected line proves which factory the callback was told about
    // as well as the result.
    const char* callback = "function(self, url, result) note(tostring(url) .. ' ' .. tostring(result)) end";

    // A dynamic factory: its prototype comes through a preloader.
    EXPECT_EQ(Status("factory", "#dynamic"), "UNLOADED");
    ASSERT_TRUE(Spawner(std::string("factory.load('#dynamic', ") + callback + ")")) << m_Log.All();
    // Read before any frame is stepped: load returns at once and the work is still to come.
    EXPECT_EQ(Status("factory", "#dynamic"), "LOADING");
    // The number of frames a preload takes is not fixed, so this waits for the callback. The
    // static factory below needs exactly one Frame.
    EXPECT_EQ(FramesUntilEvent(), std::vector<std::string>{"url: [spawning:/spawner#dynamic] true"});
    EXPECT_EQ(Status("factory", "#dynamic"), "LOADED");
    ASSERT_TRUE(Spawner("factory.unload('#dynamic')"));
    // The unload takes effect at once, without a frame in between.
    EXPECT_EQ(Status("factory", "#dynamic"), "UNLOADED");

    // A static factory passes through LOADING for one frame and ignores unload.
    EXPECT_EQ(Status("factory", "#factory"), "LOADED");
    ASSERT_TRUE(Spawner(std::string("factory.load('#factory', ") + callback + ")"));
    EXPECT_EQ(Status("factory", "#factory"), "LOADING");
    Frame(m_Spawning);
    EXPECT_EQ(Events(), std::vector<std::string>{"url: [spawning:/spawner#factory] true"});
    ASSERT_TRUE(Spawner("factory.unload('#factory')"));
    // The prototype of a static factory belongs to its resource, so the unload call succeeds but
    // changes nothing.
    EXPECT_EQ(Status("factory", "#factory"), "LOADED");

    // A spawn loads a dynamic factory's prototype there and then.
    ASSERT_TRUE(Spawner("factory.create('#dynamic')"));
    // Only the birth line: a load caused by a spawn has no callback to run.
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(Status("factory", "#dynamic"), "LOADED");
}

TEST_F(FactoryTest, a_second_load_or_an_unload_while_loading_raise_and_the_first_load_goes_on)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // No frame is stepped before the loop ends, so the factory is still loading in all four rows.
    ASSERT_TRUE(Spawner("factory.load('#dynamic', function(self, url, result) note('first') end)"));
    struct Case
    {
        const char* m_Code;
        // Two texts per row: m_Logged is the engine's own log line, m_Error the error raised in
        // Lua. The rows with a bad callback have no engine line. They get the argument error
        // although a load is running, so the argument is checked before the factory's state.
        const char* m_Logged;
        const char* m_Error;
    };
    const Case cases[] = {
        {"factory.load('#dynamic', function() note('second') end)",
         "Trying to load factory prototype resource when already loading.", "Error loading factory resources"},
        {"factory.unload('#dynamic')", "Trying to unload factory prototype resource while loading.",
         "Error unloading factory resources"},
        {"factory.load('#dynamic')", "", "Argument #2 is expected to be completion function."},
        {"factory.load('#dynamic', 1)", "", "Argument #2 is expected to be completion function."},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(Spawner(c.m_Code)) << c.m_Code;
        if (c.m_Logged[0])
        {
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Logged)) << c.m_Code << "\n" << m_Log.All();
        }
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Code << "\n" << m_Log.All();
    }
    // The list must hold "first" and nothing else: the refused calls neither replaced the callback
    // nor added a second one.
    EXPECT_EQ(FramesUntilEvent(), std::vector<std::string>{"first"});
}

TEST_F(FactoryTest, a_deleted_callers_callback_is_logged_not_run_and_a_destroyed_factory_drops_its_callback)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // A bullet asks for the load and is gone before it completes.
    ASSERT_TRUE(Spawner("factory.create('#factory', nil, nil, nil, nil)"));
    // Drops the bullet's birth line, so that the emptiness check below concerns the callback
    // alone.
    Events();
    // The url names the spawner because the caller is another object: "#factory" would be looked
    // up on the bullet itself.
    ASSERT_TRUE(RunAs(m_Spawning, "/instance0",
                      "factory.load('/spawner#factory', function() note('called') end)"));
    qvGameObject::Delete(m_Spawning, Instance(m_Spawning, "/instance0"), false);
    // Delete only marks the instance and PostUpdate carries the deletion out. Without it the
    // caller could still be alive when the load completes.
    qvGameObject::PostUpdate(m_Spawning);
    // The load's three references remain.
    int references = qvScript::GetLuaRefCount() - 3;
    m_Log.Clear();
    Frame(m_Spawning);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Could not run factory.load complete callback because the instance has been deleted."))
        << m_Log.All();
    // The count is back to the one without the load, so the three references are released even
    // though the callback could not run.
    EXPECT_EQ(qvScript::GetLuaRefCount(), references);

    // The factory itself goes while loading: nothing is called, and the load's references (its
    // function, the script instance, the url) are let go.
    ASSERT_TRUE(Spawner("factory.load('#dynamic', function() note('called') end)"));
    uint32_t type_index = 0;
    uintptr_t user_data = 0;
    // The user data is the component itself. It is the only way here to see which registry slots
    // the load holds.
    ASSERT_EQ(qvGameObject::GetComponentUserData(Instance(m_Spawning, "/spawner"), qvHashString64("dynamic"), &type_index,
                                                 &user_data),
              qvGameObject::RESULT_OK);
    qvGameSystem::FactoryComponent* component = (qvGameSystem::FactoryComponent*)user_data;
    // The slot numbers are copied now, because the component no longer holds them once it is
    // destroyed.
    int held[] = {component->m_Callback, component->m_ScriptInstance, component->m_URL};
    // Makes sure that the slot really holds the function before the deletion; otherwise the check
    // for a released slot could pass without meaning anything.
    lua_rawgeti(L, LUA_REGISTRYINDEX, held[0]);
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
    qvGameObject::Delete(m_Spawning, Instance(m_Spawning, "/spawner"), false);
    qvGameObject::PostUpdate(m_Spawning);
    Frame(m_Spawning);
    EXPECT_TRUE(Events().empty());
    // Looks at the load's own slots instead of the total count, which also moves when the deleted
    // spawner's script lets go of its references.
    for (int reference : held)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        // A released reference holds the free list's link, a number.
        EXPECT_TRUE(lua_isnumber(L, -1) || lua_isnil(L, -1)) << reference;
        lua_pop(L, 1);
    }
    // Reads the component after its instance is gone, so its storage has to outlive the instance.
    // The cleared fields show that neither the preloader nor the Lua state is kept.
    EXPECT_EQ(component->m_LuaState, nullptr);
    EXPECT_EQ(component->m_Preloader, nullptr);
}

TEST_F(FactoryTest, the_completion_callback_runs_in_the_lua_state_that_asked_whatever_the_factory_context_names)
{
    // With separate Lua states the factory context holds the game-object state while a gui script
    // asks from the gui state: the callback and its references stay with the state that asked.
    qvScript::HContext other = qvScript::NewContext(0, m_Factory, false);
    qvScript::Initialize(other);
    // Set before the collection is loaded, so the factories are created while the context already
    // names the other state.
    m_FactoryContext.m_ScriptContext = other;
    ASSERT_NE(LoadSpawning(), nullptr);
    ASSERT_TRUE(Spawner("factory.load('#factory', function(self, url, result) note(tostring(result)) end)"));
    Frame(m_Spawning);
    // Reference numbers mean something only in the registry of the state that made them. A
    // callback looked up in the other state would not be this function, and nothing would be
    // noted.
    EXPECT_EQ(Events(), std::vector<std::string>{"true"});
    // The extra context is finalized before it is deleted, in the reverse order of its creation.
    qvScript::Finalize(other);
    qvScript::DeleteContext(other);
}

TEST_F(FactoryTest, factory_resources_refuse_bad_data_and_a_failed_reload_keeps_the_old_prototype)
{
    // The script is needed because bullet.goc uses it. The prototype that missing.factoryc names
    // is left out on purpose.
    Put({"bullet.goc", "bullet.scriptc", "plain.goc"});
    std::vector<uint8_t> bytes = ReadFixture("bullet.factoryc");
    struct Case
    {
        const char*          m_Name;
        std::vector<uint8_t> m_Bytes;
        qvResource::Result   m_Result;
        const char*          m_Logged;
    };
    const Case cases[] = {
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
         qvResource::RESULT_FORMAT_ERROR, "The factory_desc message of /bad.factoryc could not be loaded"},
        {"empty", {}, qvResource::RESULT_FORMAT_ERROR, "The factory_desc message of /bad.factoryc could not be loaded"},
        {"garbage", {0xff, 0xff, 0xff, 0xff}, qvResource::RESULT_FORMAT_ERROR, "could not be loaded"},
    };
    for (const Case& c : cases)
    {
        // The rows can share one path because none of them loads, so no resource stays behind to
        // be handed out again.
        qvTest::WriteFile(m_Dir + "/bad.factoryc", c.m_Bytes);
        m_Log.Clear();
        EXPECT_EQ(TryLoad("/bad.factoryc"), c.m_Result) << c.m_Name;
        EXPECT_TRUE(m_Log.Contains(c.m_Logged)) << c.m_Name << "\n" << m_Log.All();
    }
    PutAs("missing.factoryc", "/missing.factoryc");
    // This file decodes well and only its prototype is absent, so the result is the prototype's
    // own and not a format error.
    EXPECT_EQ(TryLoad("/missing.factoryc"), qvResource::RESULT_RESOURCE_NOT_FOUND);

    Put({"bullet.factoryc"});
    qvGameSystem::FactoryResource* resource = (qvGameSystem::FactoryResource*)Load("/bullet.factoryc");
    ASSERT_NE(resource, nullptr);
    void* bullet = resource->m_Prototype;
    // The factory file is readable again but its prototype cannot be had, so the reload must fail
    // before it touches the record.
    EXPECT_NE(ReloadAs("missing.factoryc", "/bullet.factoryc"), qvResource::RESULT_OK);
    EXPECT_EQ(resource->m_Prototype, bullet);
    // The description has to stay old along with the prototype. Swapping it before the new
    // prototype is there would leave the two naming different objects.
    EXPECT_STREQ(resource->m_FactoryDesc->m_Prototype, "/bullet.goc");
    EXPECT_EQ(ReloadAs("plain.factoryc", "/bullet.factoryc"), qvResource::RESULT_OK);
    EXPECT_STREQ(resource->m_FactoryDesc->m_Prototype, "/plain.goc");
    EXPECT_NE(resource->m_Prototype, bullet);
    // The replaced prototype's reference is released by the reload itself, while the factory
    // resource lives on.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/bullet.goc")), 0u);
    EXPECT_EQ(ReloadAs("bullet_dynamic.factoryc", "/bullet.factoryc"), qvResource::RESULT_OK);
    // A dynamic factory holds no prototype until one is asked for, so changing to one empties the
    // pointer.
    EXPECT_EQ(resource->m_Prototype, nullptr);
}

TEST_F(FactoryTest, a_collection_with_more_factories_than_the_limit_is_refused)
{
    // Lowered before anything is loaded. The spawner carries a static and a dynamic factory, so
    // the second one already goes past a limit of 1.
    m_FactoryContext.m_MaxFactoryCount = 1;
    // Only the files are put here; the load follows separately because it is meant to fail.
    PutSpawning();
    m_Log.Clear();
    EXPECT_NE(TryLoad("/spawning.collectionc"), qvResource::RESULT_OK);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Can not create more factory components since the buffer is full (1)."))
        << m_Log.All();
}
