/*
 * Gives tests component types whose callbacks write what happened to one shared log, and fixtures
 * that set up a factory, a register and resource files in a temporary directory. AddType registers
 * such a type; its callbacks find it again through their context, log the event and run the test's
 * hook if there is one. Tests write resources, create collections, spawn instances, then read and
 * empty the log with Take. TearDown checks that created and destroyed components balance. The data
 * fixture adds a script context and loads stored binary prototypes and collections instead of text
 * ones.
 */
#include "gameobject_test_util.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <qdf/qdf.h>
#include <qvtest/files.h>

#include "resource/proto/resource_qdf.h"

using namespace qvGameObject;

namespace qvGameObjectTest
{
    // Recovers the text of a hash, which works only for strings hashed while reverse hashing is
    // on. Otherwise the number is printed in hex, so an unknown hash of 255 gives "0xff". The
    // longest such result takes 19 bytes with its terminator and fits the buffer.
    std::string Text(qvHashId hash)
    {
        const char* text = (const char*)qvHashReverse64(hash, 0);
        if (text)
            return text;
        char buffer[32];
        snprintf(buffer, sizeof(buffer), "0x%llx", (unsigned long long)hash);
        return buffer;
    }

    // Reads either the set given at creation or the one RecSetProperties stored later. A set
    // without a callback counts as not having the property.
    PropertyResult ReadProperty(const RecComponent* component, const char* name, PropertyVar* out, bool prototype_level)
    {
        const PropertySet& set = prototype_level ? component->m_PrototypeProperties : component->m_Properties;
        if (set.m_GetPropertyCallback == 0)
            return PROPERTY_RESULT_NOT_FOUND;
        return set.m_GetPropertyCallback(0, set.m_UserData, qvHashString64(name), *out);
    }

    // Instance id and component id joined by a hash sign: "go" and "body" give "go#body".
    std::string Label(const RecComponent* component)
    {
        return Text(GetIdentifier(component->m_Instance)) + "#" + Text(component->m_ComponentId);
    }

    // Recording types are found by their context: a type whose context is something else (a
    // script context) is listed here under it.
    static std::map<const void*, RecordingType*> g_TypesByContext;

    // A context missing from the map is taken to be the RecordingType itself. That holds because
    // AddType either registers the type as its own context or enters the other context in the map.
    static RecordingType* TypeOf(const void* context)
    {
        auto it = g_TypesByContext.find(context);
        return it == g_TypesByContext.end() ? (RecordingType*)context : it->second;
    }

    // Events read as type name, colon, event, for example "spritec:update". The types of a fixture
    // share one log, so the order between types can be tested too.
    static void Log(RecordingType* type, const std::string& event)
    {
        type->m_Log->push_back(type->m_Name + ":" + event);
    }

    // The slot holds the component's address as an integer. A missing slot gives a null component,
    // which the callers have to allow for.
    static RecComponent* Component(uintptr_t* slot)
    {
        return slot ? (RecComponent*)*slot : 0;
    }

    static std::string LabelOf(uintptr_t* slot, HInstance instance)
    {
        RecComponent* component = Component(slot);
        return component ? Label(component) : Text(GetIdentifier(instance));
    }

    // Recording callbacks ---------------------------------------------------------------------

    static Result RecNewWorld(const ComponentNewWorldParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        // The limits are kept for tests to check. The world handed back is the type itself, which
        // lets later callbacks verify that they were given the right world.
        type->m_MaxComponents.push_back(params->m_MaxComponentInstances);
        type->m_MaxInstances.push_back(params->m_MaxInstances);
        *params->m_World = type;
        Log(type, "newworld");
        return RESULT_OK;
    }

    static Result RecDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        EXPECT_EQ(params->m_World, (void*)type);
        Log(type, "deleteworld");
        return RESULT_OK;
    }

    // The event is logged before the hook runs, so a creation the hook refuses still shows in the
    // log. It leaves no component behind and does not count as live.
    static Result RecCreate(const ComponentCreateParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        qvHashId id = params->m_Instance->m_Prototype->m_Components[params->m_ComponentIndex].m_Id;
        Log(type, "create #" + Text(id));
        EXPECT_EQ(params->m_World, (void*)type);
        EXPECT_EQ(GetCollection(params->m_Instance), params->m_Collection);
        if (type->m_OnCreate)
        {
            Result result = type->m_OnCreate(params);
            if (result != RESULT_OK)
                return result;
        }
        // The slot is expected to arrive zeroed. It then owns the component until RecDestroy
        // deletes it.
        if (params->m_UserData)
        {
            EXPECT_EQ(*params->m_UserData, 0u);
            RecComponent* component = new RecComponent;
            component->m_Type = type;
            component->m_Instance = params->m_Instance;
            component->m_ComponentId = id;
            component->m_PrototypeProperties = params->m_PropertySet;
            *params->m_UserData = (uintptr_t)component;
        }
        ++type->m_Live;
        return RESULT_OK;
    }

    // The label is built first because it reads the component that is deleted below. The stored
    // property set belongs to the component and is freed with it.
    static Result RecDestroy(const ComponentDestroyParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "destroy " + LabelOf(params->m_UserData, params->m_Instance));
        RecComponent* component = Component(params->m_UserData);
        if (component && component->m_Properties.m_FreeUserDataCallback)
            component->m_Properties.m_FreeUserDataCallback(component->m_Properties.m_UserData);
        delete component;
        --type->m_Live;
        return RESULT_OK;
    }

    static Result RecInit(const ComponentInitParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "init " + LabelOf(params->m_UserData, params->m_Instance));
        // The hook's result goes back to the caller, so a test can make init fail. Without a user
        // data slot the hook gets a null component.
        return type->m_OnInit ? type->m_OnInit(Component(params->m_UserData)) : RESULT_OK;
    }

    static Result RecFinal(const ComponentFinalParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "final " + LabelOf(params->m_UserData, params->m_Instance));
        return type->m_OnFinal ? type->m_OnFinal(Component(params->m_UserData)) : RESULT_OK;
    }

    static Result RecAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "addtoupdate " + LabelOf(params->m_UserData, params->m_Instance));
        return RESULT_OK;
    }

    static void* RecGet(const ComponentGetParams* params)
    {
        return Component(params->m_UserData);
    }

    // Runs for a whole world rather than for one component, so the event carries no label.
    static Result RecUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* result)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "update");
        return type->m_OnUpdate ? type->m_OnUpdate(params, result) : RESULT_OK;
    }

    static Result RecRender(const ComponentsRenderParams* params)
    {
        Log(TypeOf(params->m_Context), "render");
        return RESULT_OK;
    }

    static Result RecPostUpdate(const ComponentsPostUpdateParams* params)
    {
        Log(TypeOf(params->m_Context), "postupdate");
        return RESULT_OK;
    }

    static Result RecOnMessage(const ComponentOnMessageParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "onmessage " + LabelOf(params->m_UserData, params->m_Instance) + " " + Text(params->m_Message->m_Id));
        return type->m_OnMessage ? type->m_OnMessage(Component(params->m_UserData), params->m_Message) : RESULT_OK;
    }

    static InputResult RecOnInput(const ComponentOnInputParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "oninput " + LabelOf(params->m_UserData, params->m_Instance) + " " +
                      Text(params->m_InputAction->m_ActionId));
        return type->m_OnInput ? type->m_OnInput(Component(params->m_UserData), params->m_InputAction)
                               : INPUT_RESULT_IGNORED;
    }

    // The type comes from the component and not from a context, so the slot must hold one. AddType
    // therefore leaves this callback out for types without user data.
    static Result RecSetProperties(const ComponentSetPropertiesParams* params)
    {
        RecComponent* component = Component(params->m_UserData);
        RecordingType* type = component->m_Type;
        Log(type, "setproperties " + Label(component));
        // The hook still sees the old properties on the component. If it fails, they stay and the
        // new set is not taken over; on success the old set is freed before it is replaced.
        Result result = type->m_OnSetProperties ? type->m_OnSetProperties(component) : RESULT_OK;
        if (result != RESULT_OK)
            return result;
        if (component->m_Properties.m_FreeUserDataCallback)
            component->m_Properties.m_FreeUserDataCallback(component->m_Properties.m_UserData);
        component->m_Properties = params->m_PropertySet;
        return RESULT_OK;
    }

    static void RecOnReload(const ComponentOnReloadParams* params)
    {
        RecordingType* type = TypeOf(params->m_Context);
        Log(type, "onreload " + LabelOf(params->m_UserData, params->m_Instance));
    }

    // "speed": a number property every recording component answers with 7 and refuses to set.
    static PropertyResult RecGetProperty(const ComponentGetPropertyParams* params, PropertyDesc* out)
    {
        if (params->m_PropertyId != qvHashString64("speed"))
            return PROPERTY_RESULT_NOT_FOUND;
        out->m_Variant = PropertyVar(7.0);
        return PROPERTY_RESULT_OK;
    }

    static PropertyResult RecSetProperty(const ComponentSetPropertyParams* params)
    {
        if (params->m_PropertyId != qvHashString64("speed"))
            return PROPERTY_RESULT_NOT_FOUND;
        // Differs from the result for an unknown id, so tests can tell a property that cannot be
        // set from one that does not exist.
        return PROPERTY_RESULT_UNSUPPORTED_OPERATION;
    }

    // Resource types --------------------------------------------------------------------------

    static qvResource::Result ComponentResourceCreate(const qvResource::ResourceCreateParams* params)
    {
        // The resource is a string with its own file name, whatever the file contains.
        // ComponentResourceRecreate later puts the file's content there instead, which makes a
        // reload visible to tests.
        params->m_Resource->SetResource(new std::string(params->m_Filename));
        return qvResource::RESULT_OK;
    }

    static qvResource::Result ComponentResourceDestroy(const qvResource::ResourceDestroyParams* params)
    {
        delete (std::string*)params->m_Resource->GetResource();
        return qvResource::RESULT_OK;
    }

    // Assigns into the existing string, so resource pointers already held by prototypes stay
    // valid.
    static qvResource::Result ComponentResourceRecreate(const qvResource::ResourceRecreateParams* params)
    {
        *(std::string*)params->m_Resource->GetResource() = std::string((const char*)params->m_Buffer, params->m_BufferSize);
        return qvResource::RESULT_OK;
    }

    // Releases just the components counted so far, so it also serves a prototype whose
    // construction broke off halfway.
    static void FreeTestPrototype(qvResource::HFactory factory, Prototype* prototype)
    {
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
            qvResource::Release(factory, prototype->m_Components[i].m_Resource);
        delete[] prototype->m_Components;
        delete prototype;
    }

    // Builds a prototype from text holding an id and a resource path for each component, separated
    // by white space. Line breaks carry no meaning, and a last id without a path is dropped. The
    // context must be the register, where the component types are looked up.
    static qvResource::Result PrototypeCreate(const qvResource::ResourceCreateParams* params)
    {
        HRegister regist = (HRegister)params->m_Context;
        std::string text((const char*)params->m_Buffer, params->m_BufferSize);
        std::istringstream lines(text);
        std::vector<std::pair<std::string, std::string>> entries;
        std::string id, path;
        while (lines >> id >> path)
            entries.push_back({id, path});

        Prototype* prototype = new Prototype;
        prototype->m_ComponentCount = 0;
        // Room for all entries is allocated, while the count starts at zero and grows as resources
        // are obtained. If the second of three cannot be fetched, the count is 1 and one resource
        // is released.
        prototype->m_Components = new Prototype::Component[entries.size()];
        for (const auto& entry : entries)
        {
            void* resource = 0;
            if (qvResource::Get(params->m_Factory, entry.second.c_str(), &resource) != qvResource::RESULT_OK)
            {
                FreeTestPrototype(params->m_Factory, prototype);
                return qvResource::RESULT_RESOURCE_NOT_FOUND;
            }
            Prototype::Component& component = prototype->m_Components[prototype->m_ComponentCount++];
            memset((void*)&component, 0, sizeof(component));
            component.m_Rotation = qvVMath::Quat();
            component.m_Resource = resource;
            component.m_Id = qvHashString64(entry.first.c_str());
            qvResource::GetType(params->m_Factory, resource, &component.m_ResourceType);
            qvResource::GetPath(params->m_Factory, resource, &component.m_ResourceId);
            component.m_Type = FindComponentType(regist, component.m_ResourceType, &component.m_TypeIndex);
            if (component.m_Type == 0)
            {
                // This component is already counted, so its resource is released along with the
                // earlier ones.
                FreeTestPrototype(params->m_Factory, prototype);
                return qvResource::RESULT_UNKNOWN_RESOURCE_TYPE;
            }
        }
        params->m_Resource->SetResource(prototype);
        return qvResource::RESULT_OK;
    }

    static qvResource::Result PrototypeDestroy(const qvResource::ResourceDestroyParams* params)
    {
        FreeTestPrototype(params->m_Factory, (Prototype*)params->m_Resource->GetResource());
        return qvResource::RESULT_OK;
    }

    // Fixture ---------------------------------------------------------------------------------

    void GameObjectTest::SetUp()
    {
        // Has to come before the test's names are hashed, or Text could not recover them.
        qvHashEnableReverseHash(true);
        qvQDF::RegisterAllTypes();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = qvTest::MakeTempDir(std::string("gameobject_") + info->test_suite_name() + "_" + info->name());
        qvResource::NewFactoryParams params;
        params.m_Flags = qvResource::FACTORY_FLAG_RELOAD;
        m_Factory = qvResource::NewFactory(&params, ("file:" + m_Dir).c_str());
        ASSERT_NE(m_Factory, nullptr);
        m_Register = NewRegister();
        // With this off, no text loader is registered for goc files and a fixture can bring its
        // own. The register is passed as context because PrototypeCreate casts it back.
        if (m_TestPrototypeType)
        {
            ASSERT_EQ(qvResource::RegisterType(m_Factory, "goc", m_Register, 0, PrototypeCreate, 0, PrototypeDestroy, 0),
                      qvResource::RESULT_OK);
        }
        ASSERT_EQ(qvMessage::NewSocket("gameobject_test", &m_TestSocket), qvMessage::RESULT_OK);
    }

    // The recording types are deleted after the register and the factory, which were given their
    // names and contexts and whose teardown may still log through them. Reverse hashing stays on
    // until the end for those labels.
    void GameObjectTest::TearDown()
    {
        DeleteRegister(m_Register);
        qvResource::DeleteFactory(m_Factory);
        qvMessage::DeleteSocket(m_TestSocket);
        // The map is static and would otherwise carry this test's pointers into the next one.
        g_TypesByContext.clear();
        for (RecordingType* type : m_Types)
        {
            EXPECT_EQ(type->m_Live, 0u) << type->m_Name << " components outlived their collections";
            delete type;
        }
        qvHashEnableReverseHash(false);
    }

    // Callbacks named in "without" are not set, and "userdata" there drops the slot, so tests can
    // cover types lacking them. A given context replaces the type as callback context and is
    // recorded for TypeOf. The factory and the register must exist, so call this after the base
    // SetUp.
    RecordingType* GameObjectTest::AddType(const char* extension, uint16_t prio, bool reads_transforms,
                                           const std::vector<std::string>& without, void* context)
    {
        auto has = [&](const char* name) {
            for (const std::string& w : without)
                if (w == name)
                    return false;
            return true;
        };
        // Allocated on its own and kept until TearDown: the records hold pointers to the type and
        // to the characters of its name, so neither may move.
        RecordingType* type = new RecordingType;
        type->m_Name = extension;
        type->m_Log = &m_Log;
        type->m_Live = 0;
        m_Types.push_back(type);

        qvResource::HResourceType resource_type = 0;
        EXPECT_EQ(qvResource::RegisterType(m_Factory, type->m_Name.c_str(), 0, 0, ComponentResourceCreate, 0,
                                           ComponentResourceDestroy, ComponentResourceRecreate),
                  qvResource::RESULT_OK);
        EXPECT_EQ(qvResource::GetTypeFromExtension(m_Factory, type->m_Name.c_str(), &resource_type),
                  qvResource::RESULT_OK);

        ComponentType& record = type->m_Record;
        record.m_ResourceType = resource_type;
        record.m_Name = type->m_Name.c_str();
        ComponentTypeSetContext(&record, context ? context : type);
        if (context)
            g_TypesByContext[context] = type;
        ComponentTypeSetPrio(&record, prio);
        ComponentTypeSetReadsTransforms(&record, reads_transforms);
        ComponentTypeSetInstanceHasUserData(&record, has("userdata"));
        ComponentTypeSetNewWorldFn(&record, RecNewWorld);
        ComponentTypeSetDeleteWorldFn(&record, RecDeleteWorld);
        ComponentTypeSetCreateFn(&record, RecCreate);
        ComponentTypeSetDestroyFn(&record, RecDestroy);
        ComponentTypeSetInitFn(&record, RecInit);
        ComponentTypeSetFinalFn(&record, RecFinal);
        ComponentTypeSetAddToUpdateFn(&record, RecAddToUpdate);
        ComponentTypeSetGetFn(&record, RecGet);
        if (has("update"))
            ComponentTypeSetUpdateFn(&record, RecUpdate);
        ComponentTypeSetRenderFn(&record, RecRender);
        ComponentTypeSetPostUpdateFn(&record, RecPostUpdate);
        if (has("onmessage"))
            ComponentTypeSetOnMessageFn(&record, RecOnMessage);
        if (has("oninput"))
            ComponentTypeSetOnInputFn(&record, RecOnInput);
        ComponentTypeSetOnReloadFn(&record, RecOnReload);
        if (has("setproperties") && has("userdata"))
            ComponentTypeSetSetPropertiesFn(&record, RecSetProperties);
        ComponentTypeSetGetPropertyFn(&record, RecGetProperty);
        ComponentTypeSetSetPropertyFn(&record, RecSetProperty);
        EXPECT_EQ(RegisterComponentType(m_Register, record), RESULT_OK);
        return type;
    }

    void GameObjectTest::WriteResource(const std::string& path, const std::string& content)
    {
        // Creates missing parent directories, as needed for a path like "/enemy/brain.scriptc".
        // The path must begin with a slash, since it is appended directly to the test directory.
        std::filesystem::create_directories(std::filesystem::path(m_Dir + path).parent_path());
        qvTest::WriteFile(m_Dir + path, content);
    }

    // Entries have the form id:extension. With name "enemy", the entry "body:spritec" writes
    // "/enemy_body.spritec", adds the line "body /enemy_body.spritec" for PrototypeCreate, and the
    // call returns "/enemy.goc". Without a colon the whole entry would serve as both id and
    // extension.
    std::string GameObjectTest::WritePrototype(const std::string& name, const std::vector<std::string>& components)
    {
        std::string text;
        for (const std::string& entry : components)
        {
            size_t colon = entry.find(':');
            std::string id = entry.substr(0, colon);
            std::string resource = "/" + name + "_" + id + "." + entry.substr(colon + 1);
            WriteResource(resource, "component");
            text += id + " " + resource + "\n";
        }
        std::string path = "/" + name + ".goc";
        WriteResource(path, text);
        return path;
    }

    HCollection GameObjectTest::NewCollection(const char* name, uint32_t max_instances)
    {
        HCollection collection = qvGameObject::NewCollection(name, m_Factory, m_Register, max_instances, 0);
        EXPECT_NE(collection, nullptr);
        return collection;
    }

    // An empty prototype path is passed on as null, and without an id no identifier is set here. A
    // failure is recorded by EXPECT but does not stop the test, so callers may get null back.
    HInstance GameObjectTest::Spawn(HCollection collection, const std::string& prototype, const char* id)
    {
        HInstance instance = New(collection, prototype.empty() ? 0 : prototype.c_str());
        EXPECT_NE(instance, nullptr) << prototype;
        if (instance && id)
        {
            EXPECT_EQ(SetIdentifier(collection, instance, id), RESULT_OK);
        }
        return instance;
    }

    // Swapping empties m_Log but leaves the vector itself in place, so the pointers held by the
    // recording types stay valid. The next call returns only newer events.
    std::vector<std::string> GameObjectTest::Take()
    {
        std::vector<std::string> events;
        events.swap(m_Log);
        return events;
    }

    // Data fixtures --------------------------------------------------------------------------

    void GameObjectDataTest::SetUp()
    {
        GameObjectTest::SetUp();
        m_ScriptContext = qvScript::NewContext(0, m_Factory, false);
        qvScript::Initialize(m_ScriptContext);
        // This type is registered with the script context as its own, so its callbacks reach their
        // RecordingType through the map.
        m_Script = AddType("scriptc", 200, true, {}, m_ScriptContext);
        m_Sprite = AddType("spritec", 1100);
        m_ResourceContexts.SetCapacity(8, 8);
        // The context table is keyed by the hash of the extension, and both loaders get the
        // register.
        m_ResourceContexts.Put(qvHashString64("goc"), m_Register);
        m_ResourceContexts.Put(qvHashString64("collectionc"), m_Register);
        ASSERT_EQ(qvResource::RegisterTypes(m_Factory, &m_ResourceContexts), qvResource::RESULT_OK);
        for (const char* path : {"/enemy/brain.scriptc", "/enemy/body.spritec", "/enemy/eye.spritec",
                                 "/gun/barrel.spritec", "/props/texture.spritec"})
            WriteResource(path, "component");
        for (const char* fixture : {"enemy.goc", "gun.goc", "level.collectionc"})
            Install(fixture);
    }

    // The base goes first: it deletes the register, in which a component type still has the script
    // context as its context.
    void GameObjectDataTest::TearDown()
    {
        GameObjectTest::TearDown();
        qvScript::Finalize(m_ScriptContext);
        qvScript::DeleteContext(m_ScriptContext);
    }

    std::vector<uint8_t> GameObjectDataTest::FixtureBytes(const std::string& fixture)
    {
        return qvTest::ReadFile(std::string(GAMEOBJECT_FIXTURE_DIR) + "/" + fixture);
    }

    // Without a path the fixture keeps its own name. With one it can replace another resource, for
    // example the bytes of gun.goc at "/enemy.goc" ahead of a reload. Unlike WriteResource, this
    // does not create directories itself.
    void GameObjectDataTest::Install(const std::string& fixture, const std::string& path)
    {
        qvTest::WriteFile(m_Dir + (path.empty() ? "/" + fixture : path), FixtureBytes(fixture));
    }

    // Runs the protocol buffer compiler on a fixture and returns its text form. The output file
    // has a fixed name, so a later call overwrites it.
    std::string GameObjectDataTest::Decode(const std::string& fixture)
    {
        // The suffix has 12 characters. "level.collectionc" has 17, so substr starts at 5 and the
        // collection message is chosen; other names are decoded as prototypes.
        bool collection = fixture.size() > 12 && fixture.substr(fixture.size() - 12) == ".collectionc";
        std::string message = collection ? "game_object.collection_desc" : "game_object.prototype_desc";
        std::string out = m_Dir + "/decoded.txt";
        std::string command = std::string(PROTOC) + " --proto_path=" QV_SOURCE_DIR "/engine --decode=" + message +
                              " gameobject/proto/gameobject_desc.proto < " GAMEOBJECT_FIXTURE_DIR "/" + fixture + " > " +
                              out;
        EXPECT_EQ(system(command.c_str()), 0) << command;
        return qvTest::ReadText(out);
    }

    // Returns null if the instance or the component is not found, and also where the user data is
    // zero. The cast holds only for components of recording types.
    RecComponent* GameObjectDataTest::ComponentOf(HCollection collection, const char* instance_id,
                                                  const char* component_id)
    {
        HInstance instance = GetInstanceFromIdentifier(collection, qvHashString64(instance_id));
        if (instance == 0)
            return 0;
        uint32_t type_index;
        uintptr_t user_data = 0;
        if (GetComponentUserData(instance, qvHashString64(component_id), &type_index, &user_data) != RESULT_OK)
            return 0;
        return (RecComponent*)user_data;
    }

    void GameObjectDataTest::Reload(const std::vector<std::string>& paths)
    {
        ReloadResources(m_Factory, paths);
    }

    void ReloadResources(qvResource::HFactory factory, const std::vector<std::string>& paths)
    {
        // The reload record in offset form: the array of string distances, then the strings.
        size_t record = sizeof(qvResourceQDF::Reload);
        // Space for the record and one 8-byte offset per path; the strings are appended
        // afterwards. Offsets count from the start of the payload. With two paths and a record of
        // R bytes, the array begins at R and the first string at R + 16.
        std::vector<uint8_t> payload(record + paths.size() * sizeof(uint64_t));
        uint64_t array_offset = record;
        uint32_t count = (uint32_t)paths.size();
        memcpy(payload.data(), &array_offset, sizeof(array_offset));
        memcpy(payload.data() + 8, &count, sizeof(count));
        for (size_t i = 0; i < paths.size(); ++i)
        {
            // The current size is where the next string will land, so it is taken before
            // appending. data() is fetched anew for each write since insert may move the buffer.
            uint64_t offset = payload.size();
            memcpy(payload.data() + record + i * 8, &offset, 8);
            payload.insert(payload.end(), paths[i].begin(), paths[i].end());
            payload.push_back(0);
        }
        qvMessage::URL receiver = {};
        ASSERT_EQ(qvMessage::GetSocket("@resource", &receiver.m_Socket), qvMessage::RESULT_OK);
        const qvQDF::Descriptor* descriptor = qvResourceQDF::Reload::m_QDFDescriptor;
        ASSERT_EQ(qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, payload.data(),
                                  (uint32_t)payload.size(), 0),
                  qvMessage::RESULT_OK);
        // Posting only queues the request, so the factory is updated here to let it handle the
        // message before the test goes on.
        qvResource::UpdateFactory(factory);
    }

    Collection* Record(HCollection collection)
    {
        return collection->m_Collection;
    }

    qvMessage::Result Post(HCollection collection, qvMessage::HSocket sender_socket, qvHashId path, qvHashId fragment,
                           const qvQDF::Descriptor* descriptor, const void* record, uint32_t size,
                           const char* message_id)
    {
        qvMessage::URL sender = {sender_socket, 0, qvHashString64("/test"), 0};
        qvMessage::URL receiver = {GetMessageSocket(collection), 0, path, fragment};
        // A message without a record is sent as one zero byte, whatever size was passed in.
        uint8_t empty = 0;
        if (record == 0)
        {
            record = &empty;
            size = 1;
        }
        // A descriptor supplies the id through its name hash and message_id is then ignored;
        // without a descriptor message_id must be given.
        uint64_t id = descriptor ? descriptor->m_NameHash : qvHashString64(message_id);
        return qvMessage::Post(&sender, &receiver, id, 0, (uintptr_t)descriptor, record, size, 0);
    }
}
