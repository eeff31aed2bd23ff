// Message dispatch: broadcast and fragment delivery with their errors, request_transform answered
// on the sender's socket (decoded by protoc), and messages that outlive their instance.

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

using GameObjectDispatch = GameObjectTest;

namespace
{
    // Index i of both vectors belongs to the same message. The payload is kept as its own byte
    // copy, so a test can read it after the dispatch that delivered it has returned.
    struct Captured
    {
        std::vector<qvMessage::Message> m_Headers;
        std::vector<std::vector<uint8_t>> m_Payloads;
    };

    // Callback for qvMessage::Dispatch. The user pointer given to Dispatch must be a Captured,
    // since the cast is unchecked.
    void Capture(qvMessage::Message* message, void* user)
    {
        Captured* captured = (Captured*)user;
        captured->m_Headers.push_back(*message);
        captured->m_Payloads.push_back(std::vector<uint8_t>(message->m_Data, message->m_Data + message->m_DataSize));
    }

    // Output callback for qvQDF::SaveMessage. It appends instead of assigning, so an encoder that
    // writes in several pieces ends up with them joined in call order.
    bool SaveToVector(void* context, const void* data, uint32_t count)
    {
        std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
        out->insert(out->end(), (const uint8_t*)data, (const uint8_t*)data + count);
        return true;
    }

    // protoc's text output flattened to "outer.inner" -> value.
    std::map<std::string, double> DecodeWithProtoc(const std::string& dir, const std::string& message,
                                                   const std::vector<uint8_t>& wire)
    {
        qvTest::WriteFile(dir + "/wire.bin", wire);
        // The shell redirections feed the wire bytes to protoc and catch its text. Both files have
        // fixed names in dir, so a second call overwrites the first one's. A non-zero exit is a
        // non-fatal failure that prints the command, and parsing goes on with whatever text there
        // is.
        std::string command = std::string(PROTOC) + " --proto_path=" QV_SOURCE_DIR "/engine --decode=" + message +
                              " gameobject/proto/gameobject.proto < " + dir + "/wire.bin > " + dir + "/decoded.txt";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        std::map<std::string, double> fields;
        std::vector<std::string> scope;
        std::istringstream lines(qvTest::ReadText(dir + "/decoded.txt"));
        std::string line;
        // A line is taken as "name {", "}" or "name: value". The lines "position {", "x: 1", "}"
        // push "position", store position.x = 1 and pop again.
        while (std::getline(lines, line))
        {
            std::istringstream words(line);
            std::string name;
            words >> name;
            if (name == "}")
            {
                // Relies on balanced braces in the text: pop_back on an empty scope would be
                // undefined.
                scope.pop_back();
                continue;
            }
            std::string rest;
            words >> rest;
            if (rest == "{")
            {
                scope.push_back(name);
                continue;
            }
            std::string key;
            for (const std::string& s : scope)
                key += s + ".";
            // Drops the colon that is still attached to the name: "x:" within scope "position"
            // becomes "position.x".
            key += name.substr(0, name.size() - 1);
            // Values are read as numbers only, so text that is not a number is stored as 0, and a
            // repeated field keeps its last value.
            fields[key] = atof(rest.c_str());
        }
        return fields;
    }
}

// One prototype holds two recording components around one without an OnMessage, so a single
// instance covers the broadcast, the addressed message and the missing callback.
TEST_F(GameObjectDispatch, broadcasts_reach_every_component_and_fragments_one)
{
    RecordingType* script = AddType("scriptc", 1);
    AddType("quietc", 2, false, {"onmessage"});
    std::string prototype = WritePrototype("p", {"s1:scriptc", "q:quietc", "s2:scriptc"});
    HCollection collection = NewCollection("mail");
    Spawn(collection, prototype, "/a");
    // Only s1 fails. It comes before s2 in the prototype, so s2 appearing in the record shows that
    // the dispatch went on after the error.
    script->m_OnMessage = [](RecComponent* component, qvMessage::Message*) {
        return component->m_ComponentId == qvHashString64("s1") ? RESULT_UNKNOWN_ERROR : RESULT_OK;
    };
    Collection* record = Record(collection);

    // A failing component fails the dispatch; the others still hear the broadcast.
    Post(collection, m_TestSocket, qvHashString64("/a"), 0, 0, 0, 0, "hello");
    // Empties the record of what spawning left there, so that the next Take holds only what the
    // dispatch causes.
    Take();
    EXPECT_FALSE(DispatchMessages(record));
    // quietc leaves no entry, as it has no OnMessage to record one.
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:onmessage /a#s1 hello", "scriptc:onmessage /a#s2 hello"}));

    // Addressed to s2 alone, the message never reaches the failing s1, so the same dispatch now
    // succeeds.
    Post(collection, m_TestSocket, qvHashString64("/a"), qvHashString64("s2"), 0, 0, 0, "hello");
    EXPECT_TRUE(DispatchMessages(record));
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:onmessage /a#s2 hello"}));

    {
        qvTest::LogCapture log;
        Post(collection, m_TestSocket, qvHashString64("/a"), qvHashString64("q"), 0, 0, 0, "hello");
        // A missing OnMessage is only a warning when the component is addressed by name: the
        // dispatch still returns true.
        EXPECT_TRUE(DispatchMessages(record));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Component type is missing OnMessage function"));
    }

    // The exact texts of the two "could not be found" errors, with a sender fragment.
    qvMessage::URL sender = {m_TestSocket, 0, qvHashString64("/sender"), qvHashString64("frag")};
    // The first receiver is an existing instance with an unknown component, the second an unknown
    // instance; each leads to its own error text.
    qvMessage::URL to_component = {GetMessageSocket(collection), 0, qvHashString64("/a"), qvHashString64("none")};
    qvMessage::URL to_instance = {GetMessageSocket(collection), 0, qvHashString64("/nobody"), 0};
    uint8_t empty = 0;
    qvMessage::Post(&sender, &to_component, qvHashString64("hello"), 0, 0, &empty, 1, 0);
    qvMessage::Post(&sender, &to_instance, qvHashString64("hello"), 0, 0, &empty, 1, 0);
    qvTest::LogCapture log;
    // Both messages are queued before this one dispatch, so finding both texts below shows that
    // the first failure does not keep the second message from being handled.
    EXPECT_FALSE(DispatchMessages(record));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Component '/a#none' could not be found when dispatching message 'hello' sent from gameobject_test:/sender#frag"));
    EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                            "Instance '/nobody' could not be found when dispatching message 'hello' sent from gameobject_test:/sender#frag"));
    EXPECT_TRUE(Take().empty());
}

// The child has a parent with an offset and a scale, so local and world values differ and a mix-up
// of the two in the answer would show.
TEST_F(GameObjectDispatch, request_transform_is_answered_on_the_sender_socket)
{
    HCollection collection = NewCollection("asker");
    HInstance parent = Spawn(collection, "", "/p");
    HInstance child = Spawn(collection, "", "/a");
    SetPosition(parent, qvVMath::Point3(10.0f, 0.0f, 0.0f));
    SetScale(parent, 2.0f);
    SetPosition(child, qvVMath::Point3(1.0f, 2.0f, 3.0f));
    SetScale(child, qvVMath::Vector3(1.0f, 2.0f, 4.0f));
    ASSERT_EQ(SetParent(child, parent), RESULT_OK);

    qvMessage::URL sender = {m_TestSocket, 0, qvHashString64("/test"), qvHashString64("script")};
    qvMessage::URL receiver = {GetMessageSocket(collection), 0, qvHashString64("/a"), 0};
    const qvQDF::Descriptor* request = qvGameObjectQDF::RequestTransform::m_QDFDescriptor;
    uint8_t empty = 0;
    // The message id is the descriptor's name hash, and the descriptor's address travels along as
    // an integer. The 42 is user data that the answer must bring back. The receiver has no
    // fragment, so the request goes to the instance and not to a component.
    ASSERT_EQ(qvMessage::Post(&sender, &receiver, request->m_NameHash, 42, (uintptr_t)request, &empty, 1, 0),
              qvMessage::RESULT_OK);
    // The dispatch brings the world transforms up to date before handling the request.
    ASSERT_TRUE(DispatchMessages(Record(collection)));

    Captured captured;
    // Fatal unless exactly one message arrived, because index 0 of both vectors is read below.
    ASSERT_EQ(qvMessage::Dispatch(m_TestSocket, Capture, &captured), 1u);
    const qvMessage::Message& answer = captured.m_Headers[0];
    const qvQDF::Descriptor* response = qvGameObjectQDF::TransformResponse::m_QDFDescriptor;
    EXPECT_EQ(answer.m_Id, qvHashString64("transform_response"));
    EXPECT_EQ(answer.m_Descriptor, (uint64_t)(uintptr_t)response);
    EXPECT_EQ(answer.m_UserData1, 42u);
    // The answer swaps the two ends of the request. The sender's fragment is kept, so the answer
    // finds its way to the component that asked.
    EXPECT_EQ(answer.m_Sender.m_Socket, receiver.m_Socket);
    EXPECT_EQ(answer.m_Sender.m_Path, receiver.m_Path);
    EXPECT_EQ(answer.m_Receiver.m_Socket, sender.m_Socket);
    EXPECT_EQ(answer.m_Receiver.m_Path, sender.m_Path);
    EXPECT_EQ(answer.m_Receiver.m_Fragment, sender.m_Fragment);
    // Must hold before SaveMessage reads the payload as this struct; a shorter one would be read
    // past its end.
    ASSERT_EQ(captured.m_Payloads[0].size(), sizeof(qvGameObjectQDF::TransformResponse));

    std::vector<uint8_t> wire;
    // The answer is encoded to wire format and decoded by protoc, so its fields are checked by
    // name and independently of qvQDF's own reader.
    ASSERT_EQ(qvQDF::SaveMessage(captured.m_Payloads[0].data(), response, &wire, SaveToVector), qvQDF::RESULT_OK);
    std::map<std::string, double> fields = DecodeWithProtoc(m_Dir, "game_object.transform_response", wire);
    // Local transform, and the world one without scale along Z: the parent's scale 2 does not
    // carry the child's z offset.
    std::map<std::string, double> expected = {
        {"position.x", 1},       {"position.y", 2},       {"position.z", 3},
        {"rotation.w", 1},       {"scale", 1},            {"scale3.x", 1},
        {"scale3.y", 2},         {"scale3.z", 4},         {"world_position.x", 12},
        {"world_position.y", 4}, {"world_position.z", 3}, {"world_rotation.w", 1},
        {"world_scale", 8},      {"world_scale3.x", 2},   {"world_scale3.y", 4},
        {"world_scale3.z", 8},
    };
    // World x is 10 + 2 * 1 = 12 and y is 0 + 2 * 2 = 4, while z stays 3. The scales 1, 2, 4
    // double to 2, 4, 8. Decoded fields that are not in this table are not compared.
    for (const auto& field : expected)
    {
        // Checked first because operator[] would insert a missing field as 0 and hide that it was
        // absent.
        ASSERT_TRUE(fields.count(field.first)) << field.first;
        EXPECT_NEAR(fields[field.first], field.second, 1e-5) << field.first;
    }

    // A sender whose socket went away gets nothing, and nothing is logged.
    qvMessage::HSocket gone;
    ASSERT_EQ(qvMessage::NewSocket("gone", &gone), qvMessage::RESULT_OK);
    qvMessage::URL gone_sender = {gone, 0, qvHashString64("/test"), 0};
    ASSERT_EQ(qvMessage::Post(&gone_sender, &receiver, request->m_NameHash, 0, (uintptr_t)request, &empty, 1, 0),
              qvMessage::RESULT_OK);
    // Deleted after the post: the request already waits on the collection's socket and still names
    // the deleted one as its sender.
    qvMessage::DeleteSocket(gone);
    // Starts after the socket is deleted, so that only lines from the dispatch count.
    qvTest::LogCapture log;
    EXPECT_TRUE(DispatchMessages(Record(collection)));
    EXPECT_TRUE(log.Lines().empty()) << log.All();
}

// The queued message holds the raw address of its instance as user data. Once the instance is
// deleted that address must not be followed; the expected error shows the receiver being looked up
// by its path instead.
TEST_F(GameObjectDispatch, a_message_an_instance_sent_itself_is_safe_after_the_instance_is_gone)
{
    RecordingType* script = AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("echo");
    HInstance instance = Spawn(collection, prototype, "/a");
    ASSERT_TRUE(Init(collection));

    // Every ping makes another, carrying the instance as a self-message does: ten rounds later
    // one is still queued when the instance is deleted.
    auto ping = [](HInstance self) {
        // Sender and receiver are the same url, built from the collection's socket and the
        // instance's identifier while the instance still exists.
        qvMessage::HSocket socket = GetMessageSocket(GetCollection(self));
        qvMessage::URL url = {socket, 0, GetIdentifier(self), 0};
        uint8_t empty = 0;
        qvMessage::Post(&url, &url, qvHashString64("ping"), (uint64_t)(uintptr_t)self, 0, &empty, 1, 0);
    };
    // The final callback posts the first ping during the deletion, and each delivered ping posts
    // the next, so the queue cannot run dry while the instance is there to answer.
    script->m_OnFinal = [&](RecComponent* component) {
        ping(component->m_Instance);
        return RESULT_OK;
    };
    script->m_OnMessage = [&](RecComponent* component, qvMessage::Message*) {
        ping(component->m_Instance);
        return RESULT_OK;
    };
    Delete(collection, instance, false);
    ASSERT_TRUE(PostUpdate(collection));
    // Confirms that a ping is left over; without one the second PostUpdate would have nothing to
    // fail on.
    EXPECT_TRUE(qvMessage::HasMessages(GetMessageSocket(collection)));

    qvTest::LogCapture log;
    // Dispatches the leftover ping. Its receiver is gone, so the call reports failure and logs the
    // path that was not found.
    EXPECT_FALSE(PostUpdate(collection));
    EXPECT_TRUE(log.Contains("Instance '/a' could not be found when dispatching message 'ping'"));
}
