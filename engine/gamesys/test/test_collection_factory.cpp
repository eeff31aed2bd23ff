// Collection factories: the id table of a spawn, property tables against the shared 4096-byte
// buffer and the 32-entry container, the load protocol, and the "collectionfactoryc" resource.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>

#include "components/comp_factory.h"
#include "factory_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    class CollectionFactoryTest : public SpawnTest
    {
    protected:
        // Reading the events also uses them up: the first test calls this after each of its two
        // spawns and finds just the second spawn's two births the second time.
        std::vector<std::string> SortedEvents()
        {
            std::vector<std::string> events = Events();
            // Sorting by text makes the expected list independent of the order in which the
            // leader's and the wing's init ran. The price is that a test using this method cannot
            // tell which event came first.
            std::sort(events.begin(), events.end());
            return events;
        }
    };
}

// The spawn point is x = 100 and the leader reports 110, so its own offset of 10 is added to the
// position passed in. The wing still reports 0,5,0 because it is a child of the leader and its
// position is relative to that parent.
TEST_F(CollectionFactoryTest, create_answers_each_description_id_by_hash_and_by_text_with_the_new_id)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // Properties are keyed by the id inside the collection, not by the spawned id. The leader has
    // an entry and gets speed 4; the wing has none and keeps 1. The table answers hash and text
    // keys alike, yet pairs counts 2 and not 4, so text lookups are not stored as extra entries.
    ASSERT_TRUE(Spawner("local ids = collectionfactory.create('#squad', vmath.vector3(100, 0, 0), vmath.quat(),\n"
                        "    {[hash('/leader')] = {speed = 4}}, 1)\n"
                        "note('leader ' .. tostring(ids[hash('/leader')]) .. ' ' .. tostring(ids['/leader']))\n"
                        "note('wing ' .. tostring(ids['/wing']) .. ' under ' .. tostring(go.get_parent(ids['/wing'])))\n"
                        "local n = 0 for k, v in pairs(ids) do n = n + 1 end note('count ' .. n)\n"
                        "note('other ' .. tostring(ids['/nobody']) .. ' ' .. tostring(ids[1]))"))
        << m_Log.All();
    EXPECT_EQ(SortedEvents(), (std::vector<std::string>{
                                  "count 2",
                                  "init hash: [/collection0/leader] speed=4 kind=hash: [plain] at 110,0,0 scale 1,1,1",
                                  "init hash: [/collection0/wing] speed=1 kind=hash: [plain] at 0,5,0 scale 1,1,1",
                                  "leader hash: [/collection0/leader] hash: [/collection0/leader]",
                                  "other nil nil",
                                  "wing hash: [/collection0/wing] under hash: [/collection0/leader]",
                              }));

    // The defaults are the spawner's transform; a second spawn gets a prefix of its own.
    ASSERT_TRUE(Spawner("collectionfactory.create('#squad', nil, nil, nil)"));
    std::vector<std::string> births = SortedEvents();
    // The size has to hold before births[0] is read, hence ASSERT and not EXPECT.
    ASSERT_EQ(births.size(), 2u);
    // The first 37 characters end inside the word "speed", so the id with its new prefix is
    // compared and the property values are left out. After sorting, the leader comes before the
    // wing.
    EXPECT_EQ(births[0].substr(0, 37), "init hash: [/collection1/leader] spee");
}

// A spawn that fails raises no Lua error: the script runs on and the reason is found in the log
// alone. A caller therefore has to look into the returned table, where next gives nil, to notice
// the failure.
TEST_F(CollectionFactoryTest, a_failed_spawn_answers_an_empty_table_without_lookups)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // With no metatable on the table, both the text key and the hash key are plain misses and give
    // nil.
    ASSERT_TRUE(Spawner("local ids = collectionfactory.create('#ghosts')\n"
                        "note(tostring(next(ids)) .. ' ' .. tostring(getmetatable(ids)) .. ' ' ..\n"
                        "     tostring(ids['/ghost']) .. ' ' .. tostring(ids[hash('/ghost')]))"));
    EXPECT_EQ(Events(), std::vector<std::string>{"nil nil nil nil"});
    EXPECT_TRUE(m_Log.Contains("The id of nameless has an incorrect format")) << m_Log.All();
}

// The helper sized(n) first measures the table with an empty pad, then fills the pad with the
// bytes still lacking. Its assert guards the assumption that one more character in the string
// makes the image exactly one byte longer.
TEST_F(CollectionFactoryTest, property_tables_are_held_to_the_shared_buffer_and_the_container)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    // sized(n): a property table whose serialised image is n bytes.
    ASSERT_EQ(luaL_dostring(L, "function sized(n)\n"
                               "    local t = {pad = ''}\n"
                               "    t.pad = string.rep('x', n - #sys.serialize(t))\n"
                               "    assert(#sys.serialize(t) == n)\n"
                               "    return t\n"
                               "end"),
              0);
    struct Case
    {
        const char* m_Name;
        const char* m_Code;
        // Empty: no Lua error.
        const char* m_Error;
    };
    // Both limits, the bytes and the number of entries, are reported with this same text, so the
    // case names are what tells them apart when a check fails.
    const char* too_many = "the properties supplied to collectionfactory.create are too many.";
    // Take the pair 2001 and 2090. If 2090 goes first it is padded to 2096, and 2096 + 2001 =
    // 4097, one byte over 4096. If 2001 goes first, padding to 2008 already gives 4098. The pair
    // is refused in either order, which matters because Lua does not fix the order of a table
    // walk. With 2074 in place of 2090, 2080 + 2001 = 4081 fits. The keys /k1 to /k32 name no
    // object of the squad and are accepted all the same.
    const Case cases[] = {
        {"a number", "collectionfactory.create('#squad', nil, nil, 5)",
         "expected table at argument #4 to collectionfactory.create"},
        {"nil", "collectionfactory.create('#squad', nil, nil, nil)", ""},
        {"a text key", "collectionfactory.create('#squad', nil, nil, {['/leader'] = {}})", "hash expected"},
        {"a value that is no table", "collectionfactory.create('#squad', nil, nil, {[hash('/leader')] = 1})",
         "table expected"},
        {"32 keys", "local t = {} for i = 1, 32 do t[hash('/k' .. i)] = {} end collectionfactory.create('#squad', nil, nil, t)",
         ""},
        {"33 keys", "local t = {} for i = 1, 33 do t[hash('/k' .. i)] = {} end collectionfactory.create('#squad', nil, nil, t)",
         too_many},
        {"one table of 4097 bytes", "collectionfactory.create('#squad', nil, nil, {[hash('/leader')] = sized(4097)})",
         too_many},
        {"two tables of 4091 bytes that need 4097 with the alignment between them",
         "collectionfactory.create('#squad', nil, nil, {[hash('/leader')] = sized(2001), [hash('/wing')] = sized(2090)})",
         too_many},
        {"two tables that fit with the alignment",
         "collectionfactory.create('#squad', nil, nil, {[hash('/leader')] = sized(2001), [hash('/wing')] = sized(2074)})",
         ""},
    };
    for (const Case& c : cases)
    {
        // Contains searches the whole log, so an error left by the previous case would satisfy
        // this one, or break the check for no error.
        m_Log.Clear();
        bool ran = Spawner(c.m_Code);
        // The result is dropped on purpose: cases that spawn leave init events behind, and this
        // discards them before the next case.
        Events();
        EXPECT_EQ(ran, c.m_Error[0] == 0) << c.m_Name << "\n" << m_Log.All();
        if (c.m_Error[0])
        {
            EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Name << "\n" << m_Log.All();
        }
        else
        {
            EXPECT_FALSE(m_Log.Contains(too_many)) << c.m_Name;
        }
    }
}

TEST_F(CollectionFactoryTest, load_and_unload_follow_the_factory_protocol)
{
    ASSERT_NE(LoadSpawning(), nullptr);
    const char* callback = "function(self, url, result) note(tostring(url) .. ' ' .. tostring(result)) end";
    // Starts a load from the spawner's script. The callback notes its url and result as an event,
    // so the tests below can see when it was called and with what.
    auto load = [&](const char* url) {
        return Spawner(std::string("collectionfactory.load('") + url + "', " + callback + ")");
    };

    // Static: LOADED from the start, LOADING for one frame after load, unload does nothing.
    EXPECT_EQ(Status("collectionfactory", "#squad"), "LOADED");
    ASSERT_TRUE(load("#squad")) << m_Log.All();
    // No frame has run since the load, so the callback is still outstanding even though a static
    // factory holds its resources already. The next frame delivers it.
    EXPECT_EQ(Status("collectionfactory", "#squad"), "LOADING");
    Frame(m_Spawning);
    EXPECT_EQ(Events(), std::vector<std::string>{"url: [spawning:/spawner#squad] true"});
    ASSERT_TRUE(Spawner("collectionfactory.unload('#squad')"));
    EXPECT_EQ(Status("collectionfactory", "#squad"), "LOADED");

    // Dynamic: one preloader for every prototype of the collection.
    EXPECT_EQ(Status("collectionfactory", "#dynamic_squad"), "UNLOADED");
    // No frame runs between this load and FramesUntilEvent below. That keeps the factory in its
    // loading state while the second load and the unload are tried and refused.
    ASSERT_TRUE(load("#dynamic_squad"));
    m_Log.Clear();
    EXPECT_FALSE(load("#dynamic_squad"));
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Trying to load collection factory resource when already loading."))
        << m_Log.All();
    EXPECT_TRUE(m_Log.Contains("Error loading collection factory resources"));
    m_Log.Clear();
    EXPECT_FALSE(Spawner("collectionfactory.unload('#dynamic_squad')"));
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Trying to unload factory prototype resources while loading."))
        << m_Log.All();
    EXPECT_TRUE(m_Log.Contains("Error unloading collection factory resources"));
    // Exactly one event is expected, which also shows that the callback of the refused second load
    // is not called.
    EXPECT_EQ(FramesUntilEvent(), std::vector<std::string>{"url: [spawning:/spawner#dynamic_squad] true"});
    EXPECT_EQ(Status("collectionfactory", "#dynamic_squad"), "LOADED");
    ASSERT_TRUE(Spawner("collectionfactory.unload('#dynamic_squad')"));
    EXPECT_EQ(Status("collectionfactory", "#dynamic_squad"), "UNLOADED");
    // Unloaded, it still spawns, loading what it needs there and then.
    ASSERT_TRUE(Spawner("local ids = collectionfactory.create('#dynamic_squad') note(tostring(ids['/wing'] ~= nil))"));
    // The spawned objects' scripts report events as well, so only the last one is compared: the
    // note made after create had returned.
    EXPECT_EQ(Events().back(), "true");

    // Nothing to load: done at the next update, without a preloader.
    ASSERT_TRUE(load("#dynamic_nothing"));
    Frame(m_Spawning);
    EXPECT_EQ(Events(), std::vector<std::string>{"url: [spawning:/spawner#dynamic_nothing] true"});

    // A prototype that does not exist: the callback hears false and the factory stays unloaded.
    ASSERT_TRUE(load("#ghosts"));
    EXPECT_EQ(FramesUntilEvent(), std::vector<std::string>{"url: [spawning:/spawner#ghosts] false"});
    EXPECT_EQ(Status("collectionfactory", "#ghosts"), "UNLOADED");
}

TEST_F(CollectionFactoryTest, collection_factory_resources_refuse_what_they_cannot_read_and_keep_the_old_on_reload)
{
    // Neither absent.collectionc nor missing.goc is put here. Two of the cases below depend on
    // those files not being found.
    Put({"squad.collectionc", "ghosts.collectionc", "bullet.goc", "bullet.scriptc", "nothing.collectionc"});
    std::vector<uint8_t> bytes = ReadFixture("squad.collectionfactoryc");
    // Half of a good file makes the factory's own message unreadable, so the load stops with a
    // format error before any prototype is looked up.
    qvTest::WriteFile(m_Dir + "/truncated.collectionfactoryc",
                      std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    qvTest::WriteFile(m_Dir + "/garbage.collectionc", std::vector<uint8_t>{0x0a, 0xff, 0xff, 0xff, 0x7f});
    Put({"absent.collectionfactoryc", "garbage.collectionfactoryc", "static_ghosts.collectionfactoryc"});
    // The result tells at which stage a load gave up: the factory's own message, finding its
    // collection, parsing that collection, or finding an object the collection names.
    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
        const char*        m_Logged;
    };
    const Case cases[] = {
        {"/truncated.collectionfactoryc", qvResource::RESULT_FORMAT_ERROR,
         "The collection_factory_desc message of /truncated.collectionfactoryc could not be loaded"},
        {"/absent.collectionfactoryc", qvResource::RESULT_RESOURCE_NOT_FOUND,
         "failed to load collection prototype [/absent.collectionc]"},
        {"/garbage.collectionfactoryc", qvResource::RESULT_QDF_ERROR,
         "Failed to parse collection prototype [/garbage.collectionc]"},
        {"/static_ghosts.collectionfactoryc", qvResource::RESULT_RESOURCE_NOT_FOUND, "/missing.goc"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
        EXPECT_TRUE(m_Log.Contains(c.m_Logged)) << c.m_Path << "\n" << m_Log.All();
    }
    // A load that fails part way must give back whatever it had acquired by then, so no reference
    // to the bullet may remain after the four failures.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/bullet.goc")), 0u);

    Put({"squad.collectionfactoryc"});
    qvGameSystem::CollectionFactoryResource* resource =
        (qvGameSystem::CollectionFactoryResource*)Load("/squad.collectionfactoryc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->m_CollectionResources.Size(), 2u);
    qvResource::ResourceDescriptor descriptor;
    ASSERT_EQ(qvResource::GetDescriptor(m_Factory, "/squad.collectionfactoryc", &descriptor), qvResource::RESULT_OK);
    // The reported size is the size on disc plus 64 bytes. The 8 * 2 part goes with the two
    // entries counted above and changes if the squad gains or loses a resource.
    EXPECT_EQ(descriptor.m_ResourceSize, descriptor.m_ResourceSizeOnDisc + 8 * 2 + 48);

    // Keeping the pointer lets the check after the failed reload show that the very same message
    // is still in place, not just an equal one.
    const qvGameObjectQDF::CollectionDesc* before = resource->m_CollectionDesc;
    EXPECT_NE(ReloadAs("static_ghosts.collectionfactoryc", "/squad.collectionfactoryc"), qvResource::RESULT_OK);
    EXPECT_EQ(resource->m_CollectionDesc, before);
    EXPECT_EQ(resource->m_CollectionResources.Size(), 2u);
    // A successful reload changes the resource in place, so the pointer obtained from Load stays
    // usable. The two entries held before are released, as the bullet's count of 0 shows.
    EXPECT_EQ(ReloadAs("nothing_dynamic.collectionfactoryc", "/squad.collectionfactoryc"), qvResource::RESULT_OK);
    EXPECT_TRUE(resource->m_LoadDynamically);
    EXPECT_TRUE(resource->m_CollectionResources.Empty());
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/bullet.goc")), 0u);
}

TEST_F(CollectionFactoryTest, a_collection_with_more_collection_factories_than_the_limit_is_refused)
{
    // The limit has to be set before the collection is loaded. The spawner carries at least four
    // collection factories, #squad, #ghosts, #dynamic_squad and #dynamic_nothing, so a limit of 3
    // is too low.
    m_CollectionFactoryContext.m_MaxCollectionFactoryCount = 3;
    PutSpawning();
    m_Log.Clear();
    EXPECT_NE(TryLoad("/spawning.collectionc"), qvResource::RESULT_OK);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Can not create more collection factory components since the buffer is full (3)."))
        << m_Log.All();
}
