#ifndef GAMEOBJECT_TEST_UTIL_H
#define GAMEOBJECT_TEST_UTIL_H

// Shared by the game-object suites: a directory factory with a register, recording component
// types, and a small text prototype type.
//
// A test "goc" file lists one component per line: "<component id> <resource path>". Component
// resources are files of the extension a recording type was registered under; their content is
// not read. The real prototype loader replaces nothing here: these suites test the core on its
// own.
//
// Every callback of a recording type appends an event "<type>:<callback> <instance>#<component>"
// to the fixture's log (Create, before the instance has an identifier, logs "<type>:create
// #<component>"; world and pass callbacks log "<type>:<callback>"). Hooks let a test change what
// a callback answers.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gameobject/gameobject.h>
#include <qdf/qdf.h>
#include <qvlib/message.h>
#include <resource/resource.h>
#include <script/script.h>

#include "../src/gameobject_private.h"

namespace qvGameObjectTest
{
    struct RecordingType;

    // One component of a recording type; the type keeps a pointer to it in the user-data slot.
    struct RecComponent
    {
        RecordingType*          m_Type;
        qvGameObject::HInstance m_Instance;
        qvHashId                m_ComponentId;
        // The prototype's values for the component (not owned), and the overrides SetProperties
        // handed over (owned, freed at Destroy).
        qvGameObject::PropertySet m_PrototypeProperties;
        qvGameObject::PropertySet m_Properties;
    };

    struct RecordingType
    {
        std::string                m_Name;
        std::vector<std::string>*  m_Log;
        qvGameObject::ComponentType m_Record;
        // What NewWorld was told, per collection made.
        std::vector<uint32_t>      m_MaxComponents;
        std::vector<uint32_t>      m_MaxInstances;
        uint32_t                   m_Live;

        // Hooks; unset ones answer success (OnInput: ignored).
        std::function<qvGameObject::Result(const qvGameObject::ComponentCreateParams*)> m_OnCreate;
        std::function<qvGameObject::Result(RecComponent*)>                             m_OnInit;
        std::function<qvGameObject::Result(RecComponent*)>                             m_OnFinal;
        std::function<qvGameObject::Result(const qvGameObject::ComponentsUpdateParams*,
                                           qvGameObject::ComponentsUpdateResult*)>     m_OnUpdate;
        std::function<qvGameObject::Result(RecComponent*, qvMessage::Message*)>         m_OnMessage;
        std::function<qvGameObject::InputResult(RecComponent*, qvGameObject::InputAction*)> m_OnInput;
        std::function<qvGameObject::Result(RecComponent*)>                             m_OnSetProperties;
    };

    // Fills the text of an event label: the instance's identifier and the component id, as the
    // reverse hash table has them.
    std::string Label(const RecComponent* component);
    // A value from the overrides a component received through SetProperties, or (prototype_level)
    // from the prototype's own values given at Create.
    qvGameObject::PropertyResult ReadProperty(const RecComponent* component, const char* name,
                                              qvGameObject::PropertyVar* out, bool prototype_level = false);
    std::string Text(qvHashId hash);

    class GameObjectTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // Registers the resource type of the extension and a recording component type for it.
        // without: callbacks left out ("update", "onmessage", "oninput", "setproperties",
        // "userdata"). context: the type's context when it must be something else than the
        // recording record (a script context for a "scriptc" type).
        RecordingType* AddType(const char* extension, uint16_t prio, bool reads_transforms = false,
                               const std::vector<std::string>& without = {}, void* context = 0);
        // Writes a file into the mounted directory ("/a.goc").
        void WriteResource(const std::string& path, const std::string& content);
        // A goc with one component per "<id>:<extension>" entry; component resources are made too.
        std::string WritePrototype(const std::string& name, const std::vector<std::string>& components);
        qvGameObject::HCollection NewCollection(const char* name, uint32_t max_instances = 1024);
        // New + SetIdentifier; fails the test on error.
        qvGameObject::HInstance Spawn(qvGameObject::HCollection collection, const std::string& prototype,
                                      const char* id);
        std::vector<std::string> Take();

        // Whether SetUp registers the text "goc" type above (suites of the real one turn it off).
        bool                         m_TestPrototypeType = true;
        std::string                  m_Dir;
        qvResource::HFactory         m_Factory;
        qvGameObject::HRegister      m_Register;
        std::vector<std::string>     m_Log;
        std::vector<RecordingType*>  m_Types;
        qvMessage::HSocket           m_TestSocket;
    };

    // The real resource types on a directory of compiled fixtures (encoded from test/fixtures at
    // build time and copied into the mounted folder): a "scriptc" recording type whose context is
    // a script context, a "spritec" one, and the component resources the fixtures name.
    class GameObjectDataTest : public GameObjectTest
    {
    protected:
        GameObjectDataTest() { m_TestPrototypeType = false; }
        void SetUp() override;
        void TearDown() override;

        // Copies a compiled fixture into the mount under its own name ("level.collectionc"), or
        // under path ("/level.collectionc" replaced by an edited version).
        void Install(const std::string& fixture, const std::string& path = "");
        std::vector<uint8_t> FixtureBytes(const std::string& fixture);
        // The fixture decoded by protoc, to show the test says what the data says.
        std::string Decode(const std::string& fixture);
        // The component of the instance with the id, or null.
        RecComponent* ComponentOf(qvGameObject::HCollection collection, const char* instance_id, const char* component_id);
        // Posts "reload" for the paths to "@resource" and lets the factory handle it.
        void Reload(const std::vector<std::string>& paths);

        qvScript::HContext             m_ScriptContext;
        RecordingType*                 m_Script;
        RecordingType*                 m_Sprite;
        qvHashTable<uint64_t, void*>   m_ResourceContexts;
    };

    qvGameObject::Collection* Record(qvGameObject::HCollection collection);

    // Posts "reload" for the paths to "@resource" and lets the factory handle it.
    void ReloadResources(qvResource::HFactory factory, const std::vector<std::string>& paths);

    // Posts a qdf record (or, with a null descriptor, an empty message named by message_id) to
    // the collection's name socket: receiver path and fragment as given, sender the socket given
    // with path hash("/test").
    qvMessage::Result Post(qvGameObject::HCollection collection, qvMessage::HSocket sender_socket, qvHashId path,
                           qvHashId fragment, const qvQDF::Descriptor* descriptor, const void* record, uint32_t size,
                           const char* message_id = 0);
}

#endif
