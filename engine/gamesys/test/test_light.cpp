// The light component: the set_light payload every light sends to "@render" each frame (decoded
// by protoc), its local position, the id text, the order of the lights and a missing socket.
// Lights: "point" (id "sun", intensity 2), "spot" (id "torch", intensity 1, no cone settings),
// "twin" (id "sun" again, intensity 4, a spot with cone settings).

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvsdk/qvlib/hash.h>

#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Keeps one collection per test and turns each frame's messages to the render socket into
    // records that can be compared. Tests spawn lights into it, then call Sent or Intensities,
    // each of which runs a whole frame.
    class LightTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            if (HasFatalFailure())
                return;
            Put({"point.goc", "point.lightc", "spot.goc", "spot.lightc", "twin.goc", "twin.lightc",
                 "lights.collectionc"});
            m_Collection = NewCollection("own", 64);
        }

        // Runs exactly one frame and returns what it sent, checking the form of each message on
        // the way. The 97 bytes are a record of 88, up to eight hex digits of id text and a
        // terminating zero.
        std::vector<RenderMessage> Sent()
        {
            EXPECT_TRUE(Frame(m_Collection));
            std::vector<RenderMessage> messages = RenderMessages();
            for (const RenderMessage& message : messages)
            {
                EXPECT_EQ(message.m_Id, qvHashString64("set_light"));
                EXPECT_EQ(message.m_Descriptor, qvGameSystemQDF::SetLight::m_QDFDescriptor);
                EXPECT_EQ(message.m_Payload.size(), 97u);
            }
            return messages;
        }

        // Views the payload in place without copying it. The pointer is good only while the
        // message lives and its payload is unchanged, so callers keep the vector of messages for
        // as long as they read records.
        static const qvGameSystemQDF::SetLight* Record(const RenderMessage& message)
        {
            return (const qvGameSystemQDF::SetLight*)message.m_Payload.data();
        }

        // The intensities of the frame's lights, in the order they were sent.
        std::vector<float> Intensities()
        {
            // Every call advances the collection by a frame, so calling this twice compares two
            // different frames.
            std::vector<float> out;
            for (const RenderMessage& message : Sent())
                out.push_back(Record(message)->m_Light.m_Intensity);
            return out;
        }

        qvGameObject::HCollection m_Collection = 0;
    };

    // The id is sent as the hexadecimal text of its 32-bit hash, not as the string itself. Nine
    // characters hold the longest case, eight digits and the zero. Leading zeros are not written,
    // so the text can be shorter.
    std::string IdText(const char* id)
    {
        char text[9];
        snprintf(text, sizeof(text), "%X", qvHashString32(id));
        return text;
    }
}

TEST_F(LightTest, a_light_sends_its_description_and_game_object_in_97_bytes)
{
    qvGameObject::HInstance instance = SpawnInto(m_Collection, "/twin.goc", "/lamp");
    ASSERT_NE(instance, nullptr);
    qvGameObject::SetPosition(instance, qvVMath::Point3(4.0f, 5.0f, 6.0f));
    // A unit quaternion, since 0.36 + 0.64 = 1, so the values can be expected back unchanged in
    // the decoded text.
    qvGameObject::SetRotation(instance, qvVMath::Quat(0.0f, 0.6f, 0.0f, 0.8f));
    std::vector<RenderMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 1u);
    const std::vector<uint8_t>& payload = messages[0].m_Payload;

    // The id field holds the offset of its text, which closes the payload.
    uint64_t id_offset = 0;
    // The id follows the position and the rotation, four floats of 4 bytes each, hence byte 32. It
    // is copied out as a plain number because in the message it is an offset from the payload's
    // start, not a usable pointer.
    memcpy(&id_offset, payload.data() + 32, 8);
    EXPECT_EQ(id_offset, 88u);
    const std::string id = IdText("sun");
    EXPECT_EQ(std::string((const char*)payload.data() + 88), id);
    EXPECT_EQ(payload[88 + id.size()], 0);

    std::string text = ProtocDecode(payload.data(), (uint32_t)payload.size(), messages[0].m_Descriptor,
                                    "game_system.set_light", "gamesys/proto/gamesys.proto", true);
    // Comparing the full text covers every field at once, including those that are zero. Any field
    // added to the message would have to be added here too.
    EXPECT_EQ(text, "position {\n  x: 4\n  y: 5\n  z: 6\n  d: 0\n}\n"
                    "rotation {\n  x: 0\n  y: 0.6\n  z: 0\n  w: 0.8\n}\n"
                    "light {\n  id: \"" + id + "\"\n  type: SPOT\n  intensity: 4\n"
                    "  color {\n    x: 1\n    y: 1\n    z: 1\n    d: 0\n  }\n"
                    "  range: 5\n  decay: 2\n  cone_angle: 0.5\n  penumbra_angle: 0.25\n  drop_off: 0.125\n}\n");
}

TEST_F(LightTest, a_light_on_a_child_is_sent_with_its_local_position)
{
    qvGameObject::HCollection collection = LoadCollection("/lights.collectionc");
    ASSERT_NE(collection, nullptr);
    // A collection loaded from a file must be initialised here before its first frame. The
    // fixture's own collection is not advanced, so both messages come from this one.
    ASSERT_TRUE(qvGameObject::Init(collection));
    ASSERT_TRUE(Frame(collection));
    std::vector<RenderMessage> messages = RenderMessages();
    ASSERT_EQ(messages.size(), 2u);
    // The child is recognised by its SPOT type rather than by its place in the list. Without this
    // flag the test would pass if no spot light had been sent at all.
    bool child_seen = false;
    for (const RenderMessage& message : messages)
    {
        const qvGameSystemQDF::SetLight* light = Record(message);
        if (light->m_Light.m_Type != qvGameSystemQDF::SPOT)
            continue;
        child_seen = true;
        // Relative to the parent at (10, 20, 30), not its world position (11, 22, 33).
        EXPECT_EQ(light->m_Position.m_X, 1.0f);
        EXPECT_EQ(light->m_Position.m_Y, 2.0f);
        EXPECT_EQ(light->m_Position.m_Z, 3.0f);
        // A spot light without cone settings sends zeros for them.
        EXPECT_EQ(light->m_Light.m_ConeAngle, 0.0f);
        EXPECT_EQ(light->m_Light.m_PenumbraAngle, 0.0f);
        EXPECT_EQ(light->m_Light.m_DropOff, 0.0f);
        EXPECT_EQ(std::string((const char*)message.m_Payload.data() + 88), IdText("torch"));
    }
    EXPECT_TRUE(child_seen);
}

TEST_F(LightTest, lights_with_one_id_send_one_id_text)
{
    // Two different light resources that share the id "sun". Their texts are equal because each is
    // derived from the id alone.
    ASSERT_NE(SpawnInto(m_Collection, "/point.goc", "/a"), nullptr);
    ASSERT_NE(SpawnInto(m_Collection, "/twin.goc", "/b"), nullptr);
    std::vector<RenderMessage> messages = Sent();
    ASSERT_EQ(messages.size(), 2u);
    for (const RenderMessage& message : messages)
        EXPECT_EQ(std::string((const char*)message.m_Payload.data() + 88), IdText("sun"));
}

TEST_F(LightTest, lights_are_sent_in_world_order_which_a_destroy_changes)
{
    ASSERT_NE(SpawnInto(m_Collection, "/point.goc", "/first"), nullptr);
    ASSERT_NE(SpawnInto(m_Collection, "/spot.goc", "/second"), nullptr);
    ASSERT_NE(SpawnInto(m_Collection, "/twin.goc", "/third"), nullptr);
    EXPECT_EQ(Intensities(), (std::vector<float>{2, 1, 4}));
    qvGameObject::Delete(m_Collection, Instance(m_Collection, "/first"), false);
    // This frame's result is dropped: it only gives the delete time to take effect. Afterwards the
    // last light has moved into the freed first place, so 2, 1, 4 becomes 4, 1 and not 1, 4.
    Intensities();
    EXPECT_EQ(Intensities(), (std::vector<float>{4, 1}));

    // The world grows past its first 16 lights (twice, to 32) and sends them all.
    for (int i = 0; i < 17; ++i)
        ASSERT_NE(SpawnInto(m_Collection, "/point.goc", ("/more" + std::to_string(i)).c_str()), nullptr);
    // Two lights were left after the delete, and 17 more make 19, which is past the first 16
    // places.
    EXPECT_EQ(Intensities().size(), 19u);
}

TEST_F(LightTest, a_reloaded_light_is_sent_from_the_next_frame)
{
    ASSERT_NE(SpawnInto(m_Collection, "/point.goc", "/lamp"), nullptr);
    EXPECT_EQ(Intensities(), std::vector<float>{2});
    // The light is not spawned again. The intensity going from 2 to 4 shows that the component
    // reads its description from the resource when sending, not from a copy made at creation.
    ASSERT_EQ(ReloadAs("twin.lightc", "/point.lightc"), qvResource::RESULT_OK);
    EXPECT_EQ(Intensities(), std::vector<float>{4});
}

TEST_F(LightTest, without_the_render_socket_the_update_fails)
{
    ASSERT_NE(SpawnInto(m_Collection, "/point.goc", "/lamp"), nullptr);
    ASSERT_EQ(qvMessage::DeleteSocket(m_RenderSocket), qvMessage::RESULT_OK);
    // Cleared so that the error looked for below must come from the frame that follows the
    // socket's removal.
    m_Log.Clear();
    EXPECT_FALSE(Frame(m_Collection));
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Could not find the socket '@render'.")) << m_Log.All();
    qvMessage::HSocket socket = 0;
    // Creates the socket under its old name again, so the test does not end with "@render"
    // missing.
    ASSERT_EQ(qvMessage::NewSocket("@render", &socket), qvMessage::RESULT_OK);
}
