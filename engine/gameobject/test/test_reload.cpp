// Hot reload of game-object data through the factory's "@resource" socket: prototypes re-create
// their instances in place, component resources reach OnReload, and collections are rebuilt
// behind their handle or, when the new one cannot start, keep running as they were.

#include <algorithm>

#include <gtest/gtest.h>

#include <qvtest/log_capture.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

// Each test starts from a running "/level.collectionc" loaded through the factory, overwrites one
// of its files, and calls Reload. What happened is then read from the recorded component events,
// the log and the live component counts.
class GameObjectReload : public GameObjectDataTest
{
protected:
    void SetUp() override
    {
        GameObjectDataTest::SetUp();
        void* resource = 0;
        ASSERT_EQ(qvResource::Get(m_Factory, "/level.collectionc", &resource), qvResource::RESULT_OK);
        m_Collection = (HCollection)resource;
        ASSERT_TRUE(Init(m_Collection));
        // Drops the events of loading and starting, so that a test sees what its reload caused.
        Take();
    }

    void TearDown() override
    {
        qvResource::Release(m_Factory, m_Collection);
        // Releasing the resource does not yet delete the collection; the register's PostUpdate
        // does. It has to run before the base class takes down what the collection was built on.
        PostUpdate(m_Register);
        EXPECT_EQ(m_Register->m_Collections.Size(), 0u);
        GameObjectDataTest::TearDown();
    }

    // Looks the instance up anew on each call and gives null when the id is not there. A pointer
    // kept from before a reload may belong to an instance that has been replaced.
    HInstance Find(const char* id)
    {
        return GetInstanceFromIdentifier(m_Collection, qvHashString64(id));
    }

    static size_t CountOf(const std::vector<std::string>& events, const std::string& event)
    {
        return (size_t)std::count(events.begin(), events.end(), event);
    }

    // Holds the reference taken in SetUp. The handle stays the same when the collection itself is
    // reloaded, so tests go on using it afterwards.
    HCollection m_Collection;
};

TEST_F(GameObjectReload, an_edited_prototype_re_creates_its_instances_in_place)
{
    EXPECT_NE(Decode("enemy_v2.goc").find("id: \"eye\""), std::string::npos);
    HInstance before = Find("/level/enemy1");
    HInstance gun = Find("/level/gun");
    // Puts enemy1 on the input focus stack before the reload. The message takes effect in the
    // Update below, and the stack must later name the new instance in its place.
    ASSERT_EQ(Post(m_Collection, m_TestSocket, qvHashString64("/level/enemy1"), 0,
                   qvGameObjectQDF::AcquireInputFocus::m_QDFDescriptor, 0, 0),
              qvMessage::RESULT_OK);
    UpdateContext context = {0.016f};
    ASSERT_TRUE(Update(m_Collection, &context));
    Take();

    // Writes the new version under the old resource name, which is the path that Reload is then
    // given.
    Install("enemy_v2.goc", "/enemy.goc");
    qvTest::LogCapture log;
    Reload({"/enemy.goc"});
    EXPECT_TRUE(log.Contains("/enemy.goc was successfully reloaded.")) << log.All();
    std::vector<std::string> events = Take();
    // Both instances of the prototype: new components made and started, the old ones finalised
    // and destroyed.
    EXPECT_EQ(CountOf(events, "spritec:create #eye"), 2u);
    EXPECT_EQ(CountOf(events, "spritec:init /level/enemy1#eye"), 1u);
    EXPECT_EQ(CountOf(events, "scriptc:final /level/boss#brain"), 1u);
    EXPECT_EQ(CountOf(events, "scriptc:destroy /level/enemy1#brain"), 1u);
    EXPECT_EQ(CountOf(events, "spritec:addtoupdate /level/enemy1#eye"), 1u);
    // The new components are started before the old ones are finalised, so for a while both sets
    // exist.
    EXPECT_LT(std::find(events.begin(), events.end(), "spritec:init /level/enemy1#eye") - events.begin(),
              std::find(events.begin(), events.end(), "scriptc:final /level/enemy1#brain") - events.begin());

    HInstance after = Find("/level/enemy1");
    ASSERT_NE(after, nullptr);
    // A new instance takes over the identifier, the child, the position, the scale and the input
    // focus. Code that holds the old pointer must look it up again.
    EXPECT_NE(after, before);
    EXPECT_EQ(GetParent(gun), after);
    EXPECT_FLOAT_EQ(GetPosition(after).x, 10.0f);
    EXPECT_FLOAT_EQ(GetScale(after).x, 2.0f);
    EXPECT_EQ(Record(m_Collection)->m_InputFocusStack[0], after);
    qvHashId id = 0;
    ASSERT_EQ(GetComponentId(after, 0, &id), RESULT_OK);
    EXPECT_EQ(id, qvHashString64("body"));
    // The live prototype holds the property resources of its new components.
    EXPECT_EQ(qvResource::GetRefCount(m_Factory, qvHashString64("/props/texture.spritec")), 1u);
    // The overrides from the collection are not data of the prototype: the new body has none.
    EXPECT_EQ(m_Script->m_Live + m_Sprite->m_Live, 8u);
}

TEST_F(GameObjectReload, an_instance_that_cannot_be_re_created_is_left_without_components)
{
    Install("enemy_v2.goc", "/enemy.goc");
    // Refuses the third component, so the first two of the new prototype already exist when
    // creation fails. The count of 2 further down shows that they are taken away again, along with
    // the old ones.
    m_Sprite->m_OnCreate = [](const ComponentCreateParams* params) {
        return params->m_ComponentIndex == 2 ? RESULT_UNKNOWN_ERROR : RESULT_OK;
    };
    qvTest::LogCapture log;
    Reload({"/enemy.goc"});
    EXPECT_TRUE(log.Contains("The game object '/level/enemy1' could not be re-created from the reloaded prototype"));
    m_Sprite->m_OnCreate = nullptr;
    HInstance enemy = Find("/level/enemy1");
    ASSERT_NE(enemy, nullptr);
    // The instance loses its prototype but keeps its identifier and its child, so lookups and the
    // hierarchy go on working.
    EXPECT_EQ(GetPrototype(enemy), nullptr);
    EXPECT_EQ(GetParent(Find("/level/gun")), enemy);
    // Only the gun and the minion keep components.
    EXPECT_EQ(m_Script->m_Live + m_Sprite->m_Live, 2u);
    // An instance without a prototype can still be deleted. The deletion is carried out in
    // PostUpdate, after which the identifier is gone.
    Delete(m_Collection, enemy, false);
    ASSERT_TRUE(PostUpdate(m_Collection));
    EXPECT_EQ(Find("/level/enemy1"), nullptr);
}

TEST_F(GameObjectReload, a_reloaded_component_resource_reaches_on_reload)
{
    WriteResource("/gun/barrel.spritec", "component, edited");
    Reload({"/gun/barrel.spritec"});
    std::vector<std::string> events = Take();
    EXPECT_EQ(CountOf(events, "spritec:onreload /level/gun#barrel"), 1u);
    EXPECT_EQ(CountOf(events, "spritec:onreload /level/minion#barrel"), 1u);
    // No further events: the components are told of the new data and are not destroyed and created
    // again.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(GameObjectReload, an_edited_collection_is_rebuilt_behind_its_handle)
{
    Install("level_moved.collectionc", "/level.collectionc");
    qvTest::LogCapture log;
    Reload({"/level.collectionc"});
    EXPECT_TRUE(log.Contains("/level.collectionc was successfully reloaded.")) << log.All();
    // The rebuilt collection is started as part of the reload, since the one it replaces was
    // running.
    EXPECT_TRUE(IsCollectionInitialized(m_Collection));
    HInstance enemy = Find("/level/enemy1");
    ASSERT_NE(enemy, nullptr);
    EXPECT_FLOAT_EQ(GetPosition(enemy).x, 30.0f);
    EXPECT_EQ(Find("/level/gun"), nullptr);
    EXPECT_EQ(GetMessageSocket(m_Collection), qvHashString64("level"));
    EXPECT_EQ(m_Register->m_Collections.Size(), 1u);
    // Down from 6, so the components of the replaced collection are gone and not merely out of
    // reach.
    EXPECT_EQ(m_Script->m_Live + m_Sprite->m_Live, 2u);
}

TEST_F(GameObjectReload, a_collection_whose_new_version_fails_to_start_keeps_running)
{
    Install("level_bad_init.collectionc", "/level.collectionc");
    m_Sprite->m_OnInit = [](RecComponent* component) {
        // Fails by identifier, so the components of the other instances start normally and the new
        // collection is already partly running when it has to be given up.
        return GetIdentifier(component->m_Instance) == qvHashString64("/level/bad") ? RESULT_UNKNOWN_ERROR : RESULT_OK;
    };
    qvTest::LogCapture log;
    Reload({"/level.collectionc"});
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Failed to initialize collection: level"));
    EXPECT_TRUE(log.Contains("/level.collectionc could not be reloaded, unknown error: -21.")) << log.All();
    m_Sprite->m_OnInit = nullptr;

    // The old collection is back, initialised, with its sockets.
    EXPECT_TRUE(IsCollectionInitialized(m_Collection));
    ASSERT_NE(Find("/level/gun"), nullptr);
    EXPECT_EQ(Find("/level/bad"), nullptr);
    EXPECT_FLOAT_EQ(GetPosition(Find("/level/enemy1")).x, 10.0f);
    // The full count of the old collection again: nothing of the failed version is left over and
    // nothing of the old one was lost.
    EXPECT_EQ(m_Script->m_Live + m_Sprite->m_Live, 6u);
    Take();
    // A message posted to the collection and handled in its Update shows that the socket works
    // again, not just that its name is set.
    ASSERT_EQ(Post(m_Collection, m_TestSocket, qvHashString64("/level/gun"), 0, 0, 0, 0, "hello"), qvMessage::RESULT_OK);
    UpdateContext context = {0.016f};
    ASSERT_TRUE(Update(m_Collection, &context));
    EXPECT_EQ(CountOf(Take(), "spritec:onmessage /level/gun#barrel hello"), 1u);
}
