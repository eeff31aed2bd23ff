// The sprite component on the recording adapter: flipbook playback read back from the vertices it
// uploads, completion messages, batching into render objects, the index width, subpixels, the
// blend factors and the properties. Messages come from the fixture script (msg.post), so they are
// converted by their descriptors as a game's are.

#include <math.h>
#include <string.h>

#include <functional>

#include <gtest/gtest.h>

#include <gameobject/script.h>
#include <qdf/qdf.h>
#include <qvtest/files.h>
#include <qvtest/process.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gamesys/proto/sprite_qdf.h"
#include "gamesys_test_util.h"
#include "sprite_test_util.h"

namespace
{
    // The same type decodes the recorded vertices and, through sizeof, gives the byte counts the
    // buffer tests expect, so it must match the layout the sprite component uploads.
    typedef qvGameSystemTest::WorldVertex Vertex;

    // Fixture for the sprite tests. A test makes a collection, spawns prototypes with Add, sends
    // Lua or sets properties, clears the recording, steps one frame and reads back what the
    // recording adapter saw. The Clear just before the step matters: without it, calls from setup
    // or an earlier frame would be counted with those of the frame under test.
    class SpriteTest : public qvGameSystemTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            // A failed ASSERT in the base SetUp returns only from that function, so the failure
            // has to be asked for here before its state is used.
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"sprite.materialc", "pair.texturec", "strip4.texturec", "sizes.texturec", "pair.texturesetc",
                 "pair_shapes.texturesetc", "strip.texturesetc", "sizes.texturesetc", "left.spritec",
                 "right.spritec", "flipped.spritec", "shape.spritec", "strip.spritec", "sized.spritec",
                 "additive.spritec", "left.goc", "right.goc", "flipped.goc", "shape.goc", "strip.goc", "sized.goc",
                 "additive.goc", "sprite_driver.goc", "sprite_driver.scriptc"});
        }

        // Takes the prototype's bare name, so "left" spawns "/left.goc", while the id is given
        // whole with its slash. A failed spawn is recorded as a non-fatal failure and null is
        // returned, so callers that go on to use the instance must allow for that. The position is
        // set after the spawn and before the next step, so the first frame drawn already has it.
        qvGameObject::HInstance Add(qvGameObject::HCollection collection, const char* prototype, const char* id,
                                    const qvVMath::Point3& position = qvVMath::Point3(0, 0, 0))
        {
            qvGameObject::HInstance instance = SpawnInto(collection, std::string("/") + prototype + ".goc", id);
            EXPECT_NE(instance, nullptr) << prototype;
            if (instance)
                qvGameObject::SetPosition(instance, position);
            return instance;
        }

        // Reads a property of the component with id "sprite", the id these prototypes share. A
        // failed read marks the test as failed but still returns the descriptor, so the checks
        // that follow continue.
        qvGameObject::PropertyDesc Get(qvGameObject::HInstance instance, const char* property)
        {
            qvGameObject::PropertyDesc desc;
            qvGameObject::PropertyOptions options;
            EXPECT_EQ(qvGameObject::GetProperty(instance, qvHashString64("sprite"), qvHashString64(property), options,
                                                &desc),
                      qvGameObject::PROPERTY_RESULT_OK)
                << property;
            return desc;
        }

        // Reads the number member without looking at the variant's type, so it suits only
        // properties that hold a number, such as "cursor" or "scale.x".
        double Number(qvGameObject::HInstance instance, const char* property)
        {
            return Get(instance, property).m_Variant.m_Number;
        }

        // Hands the result back instead of checking it, because several tests expect a refusal,
        // such as a type mismatch.
        qvGameObject::PropertyResult Set(qvGameObject::HInstance instance, const char* property,
                                         const qvGameObject::PropertyVar& value)
        {
            qvGameObject::PropertyOptions options;
            return qvGameObject::SetProperty(instance, qvHashString64("sprite"), qvHashString64(property), options,
                                             value);
        }

        // Must give the drawn vertices even when the frame uploaded none: the test of unchanged
        // sprites clears the recording, steps without a change and still expects 8 vertices here.
        std::vector<Vertex> Vertices() { return qvGameSystemTest::DrawnVertices(Recording()); }

        // The strip's tile a frame shows, from its bottom-left texture coordinates (tile i of the
        // 8 x 2 strip has u = i / 4 there).
        int DrawnTile(qvGameObject::HCollection collection, float dt)
        {
            // Only this step's draws may count, so the recording is emptied first. Vertex 0 is the
            // bottom-left corner of the first sprite drawn, so the caller needs the strip sprite
            // to be drawn first and not flipped.
            Recording().Clear();
            EXPECT_TRUE(Step(collection, dt));
            std::vector<Vertex> vertices = Vertices();
            // Less than one quad means nothing was drawn; -1 equals no tile, so a comparison with
            // an expected tile fails.
            if (vertices.size() < 4)
                return -1;
            // Rounding absorbs float error that a plain cast would turn into the tile before: u =
            // 0.5 gives 2, and so does 0.4999.
            return (int)lroundf(vertices[0].u * 4.0f);
        }

        // One DrawElements call is recorded for a render object, so the size of this list tells
        // how far sprites were batched.
        std::vector<const qvGraphicsTest::RecordedCall*> Draws() { return Recording().Find("DrawElements"); }
    };
}

// Runs a table of animations, one fresh collection to a case, so that neither the cursor nor the
// playing animation carries over. The tile is read back from drawn texture coordinates rather than
// from component state, so timing, frame choice and upload are checked together.
TEST_F(SpriteTest, flipbooks_advance_by_rate_and_fps_and_end_as_their_playback_says)
{
    struct Case
    {
        // The Lua table sent with play_animation. An empty string sends no message and leaves the
        // default animation running.
        const char* m_Play;
        // Frame times in seconds. There must be as many as there are entries in m_Tiles, since one
        // tile is collected per step.
        std::vector<float> m_Steps;
        // The tile drawn after each step, and the cursor and events after the last.
        std::vector<int> m_Tiles;
        // The cursor runs from 0 to 1 over the animation. Playing backward it falls, so an offset
        // of 0.25 starts it at 0.75.
        double m_Cursor;
        std::vector<std::string> m_Events;
    };
    // At 8 fps four frames last 0.5 s, so 0.25 s moves the cursor by 0.5, from tile 0 to tile 2.
    // At cursor 1 a finished animation stays on tile 3, while loop4 wraps: from 0.5, 0.25 s brings
    // it to tile 0 and 0.125 s more to tile 1 at cursor 0.25. Backward from 0.75, 0.125 s gives
    // 0.5 and tile 2, and 0.25 s more gives 0 and tile 0. The pingpong steps add up to 13/12 s,
    // which is 1/12 into the second round; the cursor expected there is twice that, 1/6.
    const Case cases[] = {
        // The default animation: 4 frames once forward at 8 fps, started by nobody.
        {"", {0.125f, 0.125f, 0.125f, 0.125f, 0.125f}, {1, 2, 3, 3, 3}, 1.0, {}},
        {"{id = hash('once4')}", {0.0f, 0.25f, 0.25f, 0.25f}, {0, 2, 3, 3}, 1.0,
         {"hash: [animation_done] current_tile=4 id=hash: [once4]"}},
        // 0, 1, 2, 3, 2, 1 at fps / 6 = 1 step a second; half a step in, then one step each.
        {"{id = hash('pingpong4')}", {1 / 12.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f},
         {0, 1, 2, 3, 2, 1, 0}, 1 / 6.0, {}},
        {"{id = hash('loop4'), offset = 0.5}", {0.0f, 0.25f, 0.125f}, {2, 0, 1}, 0.25, {}},
        {"{id = hash('backward4'), offset = 0.25}", {0.0f}, {3}, 0.75, {}},
        {"{id = hash('backward4'), offset = 0.5}", {0.0f}, {2}, 0.5, {}},
        {"{id = hash('backward4'), offset = 0}", {0.0f}, {3}, 1.0, {}},
        {"{id = hash('backward4'), offset = 0.25}", {0.0f, 0.125f, 0.25f}, {3, 2, 0}, 0.0,
         {"hash: [animation_done] current_tile=1 id=hash: [backward4]"}},
        {"{id = hash('once4'), playback_rate = 2}", {0.0f, 0.125f}, {0, 2}, 0.5, {}},
        {"{id = hash('once4'), playback_rate = -2}", {0.0f, 0.25f}, {0, 0}, 0.0, {}},
        {"{id = hash('still')}", {0.0f, 1.0f}, {1, 1}, 0.0, {}},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("flipbook" + std::to_string(index++)).c_str());
        qvGameObject::HInstance driver = Add(collection, "sprite_driver", "/driver");
        // A step of zero time leaves the cursor at the start, so the case without a message shows
        // tile 1 only after its first 0.125 s.
        ASSERT_TRUE(Step(collection, 0.0f));
        if (c.m_Play[0])
        {
            ASSERT_TRUE(RunAs(collection, "/driver", std::string("msg.post('#sprite', 'play_animation', ") + c.m_Play +
                                                         ")"))
                << c.m_Play;
        }
        std::vector<int> tiles;
        // The play message posted above is handled in the first of these steps, which is why the
        // cases that send one begin with a step of zero and see the starting tile.
        for (float dt : c.m_Steps)
            tiles.push_back(DrawnTile(collection, dt));
        EXPECT_EQ(tiles, c.m_Tiles) << c.m_Play;
        EXPECT_NEAR(Number(driver, "cursor"), c.m_Cursor, 1e-5) << c.m_Play;
        // An animation that loops, or that was started by no message, must leave this list empty;
        // one that finishes must report exactly once.
        EXPECT_EQ(Events(), c.m_Events) << c.m_Play;
    }
}

TEST_F(SpriteTest, rate_and_cursor_properties_are_stored_as_given_and_clamped)
{
    qvGameObject::HCollection collection = NewCollection("properties");
    qvGameObject::HInstance driver = Add(collection, "sprite_driver", "/driver");
    ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'play_animation', {id = hash('loop4'), playback_rate = -2})"));
    // The message is only queued by msg.post; this step delivers it, and with zero time the cursor
    // does not move.
    ASSERT_TRUE(Step(collection, 0.0f));
    // A message stores no negative rate; the property does.
    EXPECT_EQ(Number(driver, "playback_rate"), 0.0);
    // The same value that the message turned into 0 is kept here, which is how a script can still
    // ask for a negative rate.
    EXPECT_EQ(Set(driver, "playback_rate", qvGameObject::PropertyVar(-2.0)), qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(Number(driver, "playback_rate"), -2.0);
    EXPECT_EQ(Set(driver, "playback_rate", qvGameObject::PropertyVar(qvHashString64("x"))),
              qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH);

    // A cursor above 1 is accepted and clamped, not refused: 1.5 is read back as 1.
    EXPECT_EQ(Set(driver, "cursor", qvGameObject::PropertyVar(1.5)), qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(Number(driver, "cursor"), 1.0);
    EXPECT_EQ(Set(driver, "cursor", qvGameObject::PropertyVar(0.5)), qvGameObject::PROPERTY_RESULT_OK);
    // Half of four frames is tile 2. The zero step keeps the rate of -2 from moving the cursor
    // before the tile is read, so this shows that the written cursor reaches the drawing.
    EXPECT_EQ(DrawnTile(collection, 0.0f), 2);
    EXPECT_EQ(Set(driver, "cursor", qvGameObject::PropertyVar(true)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH);

    EXPECT_EQ(Get(driver, "animation").m_Variant.m_Hash, qvHashString64("loop4"));
    // Resource properties read as the hash of the resource's path: "image" names the texture set,
    // while "texture0" names the texture.
    EXPECT_EQ(Get(driver, "image").m_Variant.m_Hash, qvHashString64("/strip.texturesetc"));
    EXPECT_EQ(Get(driver, "material").m_Variant.m_Hash, qvHashString64("/sprite.materialc"));
    EXPECT_EQ(Get(driver, "texture0").m_Variant.m_Hash, qvHashString64("/strip4.texturec"));
    qvGameObject::PropertyDesc size = Get(driver, "size");
    EXPECT_EQ(size.m_Variant.m_Type, qvGameObject::PROPERTY_TYPE_VECTOR3);
    EXPECT_EQ(size.m_Variant.m_V4[0], 2.0f);
    EXPECT_EQ(size.m_Variant.m_V4[2], 1.0f);
    // The value has the right type, so the refusal comes from the property being read-only and not
    // from a type mismatch.
    EXPECT_EQ(Set(driver, "size", qvGameObject::PropertyVar(qvVMath::Vector3(5, 5, 5))),
              qvGameObject::PROPERTY_RESULT_UNSUPPORTED_OPERATION);
    EXPECT_EQ(Set(driver, "scale.x", qvGameObject::PropertyVar(3.0)), qvGameObject::PROPERTY_RESULT_OK);
    EXPECT_EQ(Number(driver, "scale.x"), 3.0);
}

// Only "size" is read-only: the properties asked for after it (cursor, rate, the material's
// constants) are not marked with its flag, so go.animate takes them.
TEST_F(SpriteTest, only_size_is_read_only_and_go_animate_drives_cursor_rate_and_tint)
{
    qvGameObject::HCollection collection = NewCollection("animated");
    qvGameObject::HInstance driver = Add(collection, "sprite_driver", "/driver");
    for (const char* property : {"scale", "scale.x", "cursor", "playback_rate", "tint", "tint.w"})
        EXPECT_FALSE(Get(driver, property).m_ReadOnly) << property;
    for (const char* property : {"size", "size.y"})
        EXPECT_TRUE(Get(driver, property).m_ReadOnly) << property;

    // The three animations last 1 s, so the two half-second steps below land on their ends. The
    // end values can then be checked without knowing where the properties began.
    ASSERT_TRUE(RunAs(collection, "/driver",
                      "go.animate('#sprite', 'tint', go.PLAYBACK_ONCE_FORWARD, vmath.vector4(0, 1, 1, 0.5), "
                      "go.EASING_LINEAR, 1)\n"
                      "go.animate('#sprite', 'playback_rate', go.PLAYBACK_ONCE_FORWARD, 3, go.EASING_LINEAR, 1)\n"
                      "go.animate('#sprite', 'cursor', go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 1)"));
    ASSERT_TRUE(Step(collection, 0.5f));
    ASSERT_TRUE(Step(collection, 0.5f));
    EXPECT_NEAR(Number(driver, "playback_rate"), 3.0, 1e-5);
    qvGameObject::PropertyDesc tint = Get(driver, "tint");
    EXPECT_NEAR(tint.m_Variant.m_V4[0], 0.0, 1e-5);
    EXPECT_NEAR(tint.m_Variant.m_V4[3], 0.5, 1e-5);
    EXPECT_NEAR(Number(driver, "cursor"), 1.0, 1e-5);
}

// Stops once4 half way, lets more than its remaining time pass while disabled, then enables it and
// expects it to go on from the same cursor and finish as usual.
TEST_F(SpriteTest, a_disabled_sprite_holds_its_timer_and_neither_draws_nor_finishes)
{
    qvGameObject::HCollection collection = NewCollection("disabled");
    qvGameObject::HInstance driver = Add(collection, "sprite_driver", "/driver");
    ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'play_animation', {id = hash('once4')})"));
    ASSERT_TRUE(Step(collection, 0.25f));
    EXPECT_NEAR(Number(driver, "cursor"), 0.5, 1e-6);
    ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'disable')"));
    Recording().Clear();
    // A full second is twice the length of once4. Had the timer run while disabled, the cursor
    // would be at 1 and a completion message would have been sent.
    ASSERT_TRUE(Step(collection, 1.0f));
    EXPECT_TRUE(Draws().empty());
    EXPECT_NEAR(Number(driver, "cursor"), 0.5, 1e-6);
    EXPECT_TRUE(Events().empty());
    ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'enable')"));
    // Resuming from 0.5, 0.125 s at 8 fps adds one frame of four: cursor 0.75 and tile 3. The next
    // 0.125 s reaches 1 and sends the completion message held back until now.
    EXPECT_EQ(DrawnTile(collection, 0.125f), 3);
    EXPECT_NEAR(Number(driver, "cursor"), 0.75, 1e-6);
    ASSERT_TRUE(Step(collection, 0.125f));
    EXPECT_EQ(Events(), std::vector<std::string>{"hash: [animation_done] current_tile=4 id=hash: [once4]"});
}

// Posts the play message from C++ instead of Lua, so that the reply arrives raw at a socket the
// test owns and its wrapper and encoded bytes can be examined.
TEST_F(SpriteTest, animation_done_carries_the_frame_from_one_and_decodes_with_protoc)
{
    qvGameObject::HCollection collection = NewCollection("done");
    Add(collection, "sprite_driver", "/driver");
    qvMessage::HSocket socket = 0;
    ASSERT_EQ(qvMessage::NewSocket("listener", &socket), qvMessage::RESULT_OK);
    // The sprite tells whoever sent the play: here a socket of the test's, under the path of an
    // instance of the sprite's collection.
    qvMessage::URL sender;
    qvMessage::ResetURL(&sender);
    sender.m_Socket = socket;
    sender.m_Path = qvHashString64("/driver");
    sender.m_Fragment = qvHashString64("listener");
    qvMessage::URL receiver;
    qvMessage::ResetURL(&receiver);
    // The sprite is addressed through its collection's socket, by instance path and component id,
    // as '#sprite' is from a script of that instance.
    receiver.m_Socket = qvGameObject::GetMessageSocket(collection);
    receiver.m_Path = qvHashString64("/driver");
    receiver.m_Fragment = qvHashString64("sprite");
    qvSpriteQDF::PlayAnimation play;
    play.m_Id = qvHashString64("backward4");
    play.m_Offset = 0.25f;
    play.m_PlaybackRate = 1.0f;
    const qvQDF::Descriptor* descriptor = qvSpriteQDF::PlayAnimation::m_QDFDescriptor;
    // The descriptor travels with the message so the receiver can tell the payload's type. The 7 +
    // 2 sent here is the 9 expected back in the reply's m_Function below.
    ASSERT_EQ(qvMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, 7 + 2, (uintptr_t)descriptor, &play,
                              sizeof(play), 0),
              qvMessage::RESULT_OK);
    // From cursor 0.75 backward, 0.5 s at 8 fps is worth a whole pass of four frames, so the
    // animation ends within this one step, on tile 0, reported as 1.
    ASSERT_TRUE(Step(collection, 0.5f));

    // Collects what the dispatch callback sees. Header and payload bytes at the same index belong
    // to the same message.
    struct Received
    {
        std::vector<qvMessage::Message> m_Headers;
        std::vector<std::vector<uint8_t>> m_Payloads;
    } received;
    qvMessage::Dispatch(
        socket,
        [](qvMessage::Message* message, void* user_data) {
            Received* r = (Received*)user_data;
            r->m_Headers.push_back(*message);
            // The bytes are copied on their own so that they can be read after Dispatch has
            // returned and the socket is gone.
            r->m_Payloads.emplace_back(message->m_Data, message->m_Data + message->m_DataSize);
        },
        &received);
    // Done before the checks below, since a failing ASSERT returns from the test and would
    // otherwise leave the socket in place.
    qvMessage::DeleteSocket(socket);
    ASSERT_EQ(received.m_Headers.size(), 1u);
    const qvMessage::Message& header = received.m_Headers[0];
    EXPECT_EQ(header.m_Sender.m_Path, qvHashString64("/driver"));
    EXPECT_EQ(header.m_Sender.m_Fragment, qvHashString64("sprite"));
    // The payload starts with this wrapper; the encoded message follows directly after it.
    const qvGameObjectQDF::ScriptMessage* wrapper = (const qvGameObjectQDF::ScriptMessage*)received.m_Payloads[0].data();
    EXPECT_EQ(wrapper->m_Function, 9u);
    EXPECT_EQ(wrapper->m_DescriptorHash, qvSpriteQDF::AnimationDone::m_QDFDescriptor->m_NameHash);
    // Wrapper and encoded bytes must fill the payload exactly. This is fatal because the bytes
    // after the wrapper are cut out by that size below.
    ASSERT_EQ(received.m_Payloads[0].size(), sizeof(qvGameObjectQDF::ScriptMessage) + wrapper->m_PayloadSize);

    // The payload is the encoded message, as protoc reads it.
    std::string path = m_Dir + "/animation_done.bin";
    qvTest::WriteFile(path, std::vector<uint8_t>(received.m_Payloads[0].begin() + sizeof(qvGameObjectQDF::ScriptMessage),
                                                 received.m_Payloads[0].end()));
    // protoc decodes with the schema from the source tree, so the encoding is checked by a decoder
    // independent of the engine's own.
    std::string decoded = qvTest::CommandOutput(std::string(PROTOC) + " --proto_path=" + QV_SOURCE_DIR +
                                                "/engine --decode=sprite.animation_done " + QV_SOURCE_DIR +
                                                "/engine/gamesys/proto/sprite.proto < " + path);
    EXPECT_EQ(decoded, "current_tile: 1\nid: " + std::to_string(qvHashString64("backward4")) + "\n");
}

TEST_F(SpriteTest, sprites_sharing_material_atlas_and_constants_draw_as_one_render_object)
{
    struct Case
    {
        const char* m_Second;
        // Lua run as the driver before the frame.
        const char* m_Code;
        size_t      m_Draws;
    };
    // Sprites of one material, atlas and constants share a draw. A different blend mode splits
    // them, as does a tint set on one sprite only; the same tint set on both joins them again, so
    // constants are compared by value.
    const Case cases[] = {
        {"right", "", 1},
        {"additive", "", 2},
        {"right", "go.set('/second#sprite', 'tint', vmath.vector4(1, 0, 0, 1))", 2},
        {"right",
         "go.set('/second#sprite', 'tint', vmath.vector4(1, 0, 0, 1)) go.set('/first#sprite', 'tint', vmath.vector4(1, 0, 0, 1))",
         1},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("batch" + std::to_string(index++)).c_str());
        Add(collection, "sprite_driver", "/driver", qvVMath::Point3(100, 0, 0));
        // The driver is there to run Lua. Disabled, it adds no vertices or draws to the counts
        // below.
        ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'disable')"));
        Add(collection, "left", "/first", qvVMath::Point3(0, 0, 0));
        Add(collection, c.m_Second, "/second", qvVMath::Point3(10, 0, 0));
        ASSERT_TRUE(Step(collection, 0.0f));
        if (c.m_Code[0])
        {
            ASSERT_TRUE(RunAs(collection, "/driver", c.m_Code)) << c.m_Code;
        }
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f));
        EXPECT_EQ(Draws().size(), c.m_Draws) << c.m_Second << " " << c.m_Code;
        // Two quads make 8 vertices whether they go out in one draw or two, so a sprite lost in
        // batching shows up here.
        EXPECT_EQ(Vertices().size(), 8u);
    }
}

TEST_F(SpriteTest, quad_indices_are_16_bit_up_to_65536_vertices)
{
    struct Case
    {
        uint32_t m_MaxCount;
        uint64_t m_Type;
    };
    // 16384 quads have 65536 vertices, whose highest index, 65535, is the last that fits in 16
    // bits. One more quad needs index 65539 and so 32-bit indices.
    const Case cases[] = {{16384, qvGraphics::TYPE_UNSIGNED_SHORT}, {16385, qvGraphics::TYPE_UNSIGNED_INT}};
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        // Set before the collection is made, so that its sprite world is sized with this case's
        // count.
        m_SpriteContext.m_MaxSpriteCount = c.m_MaxCount;
        qvGameObject::HCollection collection = NewCollection(("indices" + std::to_string(index++)).c_str());
        Add(collection, "left", "/a");
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f));
        std::vector<const qvGraphicsTest::RecordedCall*> buffers = Recording().Find("NewIndexBuffer");
        ASSERT_EQ(buffers.size(), 1u);
        uint64_t index_size = c.m_Type == qvGraphics::TYPE_UNSIGNED_SHORT ? 2 : 4;
        // Six indices a quad for the full capacity, though one sprite is drawn: 16384 * 6 * 2 =
        // 196608 bytes, or 16385 * 6 * 4 = 393240.
        EXPECT_EQ(buffers[0]->m_Args[1], (uint64_t)c.m_MaxCount * 6 * index_size);
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0]->m_Args[4], c.m_Type);
        EXPECT_EQ(Draws()[0]->m_Args[3], 6u);
        // The last quad's pattern is in place.
        const uint8_t* data = buffers[0]->m_Data.data() + (c.m_MaxCount - 1) * 6 * index_size;
        // A quad's indices run 0, 1, 2, 2, 3, 0 from its first vertex, so the sixth is that first
        // vertex again: 16383 * 4 = 65532 for the smaller count.
        uint32_t first = index_size == 2 ? ((const uint16_t*)data)[5] : ((const uint32_t*)data)[5];
        EXPECT_EQ(first, (c.m_MaxCount - 1) * 4);
    }
}

TEST_F(SpriteTest, without_subpixels_positions_are_cut_towards_zero)
{
    struct Case
    {
        uint32_t m_Subpixels;
        float    m_X;
        float    m_Left;
    };
    // The left image is 2 texels wide: its left edge lies 1 unit left of the position.
    const Case cases[] = {{0, 10.7f, 9.0f}, {0, -10.7f, -11.0f}, {1, 10.7f, 9.7f}};
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        m_SpriteContext.m_Subpixels = c.m_Subpixels;
        qvGameObject::HCollection collection = NewCollection(("subpixels" + std::to_string(index++)).c_str());
        Add(collection, "left", "/a", qvVMath::Point3(c.m_X, 0.3f, 0));
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f));
        std::vector<Vertex> vertices = Vertices();
        ASSERT_EQ(vertices.size(), 4u);
        EXPECT_FLOAT_EQ(vertices[0].x, c.m_Left) << c.m_X;
        // The image reaches 2 units below its position. Without subpixels the 0.3 is cut to 0
        // before that is taken off.
        EXPECT_FLOAT_EQ(vertices[0].y, c.m_Subpixels ? 0.3f - 2.0f : -2.0f);
    }
}

// The corner's position stays put and only its texture coordinates change, so the u and v of
// vertex 0 tell which corner of the image it shows. The "flipped" prototype starts out mirrored,
// at u = 0.5, and flipping the component brings it back to u = 0.
TEST_F(SpriteTest, flips_of_the_component_and_of_the_animation_cancel_out)
{
    struct Case
    {
        const char* m_Prototype;
        const char* m_Code;
        // The u, v pair of the bottom-left vertex: corner 0 (BL), 3 (BR), 1 (TL) or 2 (TR).
        float       m_U;
        float       m_V;
    };
    // The left image spans u 0 to 0.5 and v 0 (top) to 1 (bottom) of the pair's atlas.
    const Case cases[] = {
        {"left", "", 0.0f, 1.0f},
        {"left", "sprite.set_hflip('/a#sprite', true)", 0.5f, 1.0f},
        {"left", "sprite.set_vflip('/a#sprite', true)", 0.0f, 0.0f},
        {"left", "sprite.set_hflip('/a#sprite', true) sprite.set_vflip('/a#sprite', true)", 0.5f, 0.0f},
        {"flipped", "", 0.5f, 1.0f},
        {"flipped", "sprite.set_hflip('/a#sprite', true)", 0.0f, 1.0f},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("flips" + std::to_string(index++)).c_str());
        Add(collection, "sprite_driver", "/driver");
        // Keeps the driver's quad out of the frame, so that the four vertices read below are those
        // of "/a".
        ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'disable')"));
        Add(collection, c.m_Prototype, "/a");
        if (c.m_Code[0])
        {
            ASSERT_TRUE(RunAs(collection, "/driver", c.m_Code));
        }
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f));
        std::vector<Vertex> vertices = Vertices();
        ASSERT_EQ(vertices.size(), 4u);
        EXPECT_EQ(vertices[0].u, c.m_U) << c.m_Prototype << " " << c.m_Code;
        EXPECT_EQ(vertices[0].v, c.m_V) << c.m_Prototype << " " << c.m_Code;
    }
}

TEST_F(SpriteTest, a_geometry_world_draws_sprites_of_sets_without_geometries_as_indexed_quads)
{
    qvGameObject::HCollection collection = NewCollection("geometry");
    Add(collection, "shape", "/shape", qvVMath::Point3(0, 0, 0));
    Add(collection, "left", "/quad", qvVMath::Point3(10, 0, 1));
    Recording().Clear();
    ASSERT_TRUE(Step(collection, 0.0f));
    // Geometry mode reserves 8 vertices and 18 indices a sprite.
    std::vector<const qvGraphicsTest::RecordedCall*> buffers = Recording().Find("NewIndexBuffer");
    ASSERT_EQ(buffers.size(), 1u);
    // 128 sprites at 18 indices of 2 bytes each, 4608 bytes. Their 1024 reserved vertices are well
    // within the 16-bit range.
    EXPECT_EQ(buffers[0]->m_Args[1], 128u * 18 * 2);
    std::vector<Vertex> vertices = Vertices();
    // Four vertices for the quad and three for the triangle: the reserve of 8 a sprite is a
    // capacity, not what is drawn.
    ASSERT_EQ(vertices.size(), 7u);
    // The quad (farther, drawn first) with its own indices, then the triangle after its 4 vertices.
    EXPECT_EQ(qvGameSystemTest::DrawnIndices(Recording()), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0, 4, 5, 6}));
    EXPECT_EQ(vertices[0].x, 9.0f);
    EXPECT_EQ(vertices[6].x, 0.0f);
    EXPECT_EQ(vertices[6].y, 2.0f);
}

TEST_F(SpriteTest, blend_modes_set_their_factors_and_an_unknown_one_draws_as_alpha_after_an_error)
{
    // A sprite description whose blend mode is 7: tile_set, default_animation, blend_mode.
    std::vector<uint8_t> bytes = {0x0a};
    const std::string set = "/pair.texturesetc";
    // The length goes in as a single byte, which is a valid protobuf length only below 128; a
    // longer path would need more bytes.
    bytes.push_back((uint8_t)set.size());
    bytes.insert(bytes.end(), set.begin(), set.end());
    bytes.insert(bytes.end(), {0x12, 4, 'l', 'e', 'f', 't', 0x1a});
    const std::string material = "/sprite.materialc";
    bytes.push_back((uint8_t)material.size());
    bytes.insert(bytes.end(), material.begin(), material.end());
    bytes.insert(bytes.end(), {0x20, 7});
    // Written before blend7.goc is put beside it and spawned, since the game object loads this
    // description.
    qvTest::WriteFile(m_Dir + "/blend7.spritec", bytes);
    Put({"blend7.goc"});

    struct Case
    {
        const char* m_Prototype;
        uint64_t    m_Source;
        uint64_t    m_Destination;
        bool        m_Error;
    };
    const Case cases[] = {
        {"left", qvGraphics::BLEND_ONE, qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA, false},
        {"additive", qvGraphics::BLEND_ONE, qvGraphics::BLEND_ONE, false},
        {"blend7", qvGraphics::BLEND_ONE, qvGraphics::BLEND_ONE_MINUS_SRC_ALPHA, true},
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        qvGameObject::HCollection collection = NewCollection(("blend" + std::to_string(index++)).c_str());
        ASSERT_NE(Add(collection, c.m_Prototype, "/a"), nullptr);
        // Cleared after the spawn, so an error found below was logged while the frame was drawn
        // and not while the sprite was loaded.
        m_Log.Clear();
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f));
        std::vector<const qvGraphicsTest::RecordedCall*> blends = Recording().Find("SetBlendFunc");
        ASSERT_FALSE(blends.empty()) << c.m_Prototype;
        // The last factors set in the frame are the ones compared, as other blend calls may come
        // before them.
        EXPECT_EQ(blends.back()->m_Args[1], c.m_Source) << c.m_Prototype;
        EXPECT_EQ(blends.back()->m_Args[2], c.m_Destination) << c.m_Prototype;
        EXPECT_EQ(m_Log.Contains("Unknown blend mode: 7"), c.m_Error) << m_Log.All();
        EXPECT_EQ(Draws().size(), 1u);
    }
}

// Sprites that did not change cost no upload: a steady frame uploads nothing and draws the same
// vertices, and each kind of change uploads the sprites it touched, into the store the buffer was
// made with once. Every step changes something of the second of two sprites (or, last, their
// texture set) after a steady frame, and gives the vertex bytes then uploaded and the second
// sprite's bottom-left corner drawn.
TEST_F(SpriteTest, unchanged_sprites_upload_nothing_and_a_change_only_what_it_touched)
{
    qvGameObject::HCollection collection = NewCollection("steady");
    Add(collection, "sprite_driver", "/driver");
    ASSERT_TRUE(RunAs(collection, "/driver", "msg.post('#sprite', 'disable')"));
    Add(collection, "left", "/a", qvVMath::Point3(10, 0, 0));
    qvGameObject::HInstance b = Add(collection, "left", "/b", qvVMath::Point3(20, 0, 0));
    Recording().Clear();
    ASSERT_TRUE(Step(collection, 0.0f));
    std::vector<const qvGraphicsTest::RecordedCall*> stores = Recording().Find("NewVertexBuffer");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]->m_Args[1], 128u * 4 * sizeof(Vertex));
    ASSERT_EQ(Vertices().size(), 8u);
    // Vertices 0 to 3 are those of "/a", so vertex 4 is the bottom-left corner of "/b". The
    // expectations below are given relative to it.
    Vertex first_b = Vertices()[4];

    // Changes stay in effect, so an expectation includes the steps before it. The image is 2 wide,
    // so 20 - first_b.x is its half width, 1; at x = 30 and scale 2 the left edge is 19 + 10 - 1 =
    // 28. The flip moves u from 0 to 0.5. After the swap the image lies at u 0.5 to 1, so the
    // flipped corner reads 1.
    struct Change
    {
        const char* m_Name;
        std::function<void()> m_Change;
        uint64_t m_UploadedBytes;
        float m_X, m_U;
    } changes[] = {
        {"nothing", [] {}, 0, first_b.x, first_b.u},
        {"position", [&] { qvGameObject::SetPosition(b, qvVMath::Point3(30, 0, 0)); }, 4 * sizeof(Vertex),
         first_b.x + 10, first_b.u},
        {"nothing again", [] {}, 0, first_b.x + 10, first_b.u},
        {"scale", [&] { ASSERT_EQ(Set(b, "scale.x", qvGameObject::PropertyVar(2.0)), qvGameObject::PROPERTY_RESULT_OK); },
         4 * sizeof(Vertex), first_b.x + 10 - (20 - first_b.x), first_b.u},
        {"flip", [&] { ASSERT_TRUE(RunAs(collection, "/driver", "sprite.set_hflip('/b#sprite', true)")); },
         4 * sizeof(Vertex), first_b.x + 10 - (20 - first_b.x), 0.5f},
        // The images change places in the atlas: both sprites are drawn again.
        {"texture set", [&] { ASSERT_EQ(ReloadAs("pair_swapped.texturesetc", "/pair.texturesetc"), qvResource::RESULT_OK); },
         8 * sizeof(Vertex), first_b.x + 10 - (20 - first_b.x), 1.0f},
    };
    for (const Change& step : changes)
    {
        // An ASSERT that fails inside one of these lambdas leaves only the lambda; the frame below
        // is still stepped and checked.
        step.m_Change();
        Recording().Clear();
        ASSERT_TRUE(Step(collection, 0.0f)) << step.m_Name;
        // The store is written in parts and not given anew as a whole, which would also escape the
        // byte count taken from the partial uploads below.
        EXPECT_EQ(Recording().Count("SetVertexBufferData"), 0u) << step.m_Name;
        uint64_t uploaded = 0;
        for (const qvGraphicsTest::RecordedCall* call : Recording().Find("SetVertexBufferSubData"))
            uploaded += call->m_Args[2];
        EXPECT_EQ(uploaded, step.m_UploadedBytes) << step.m_Name;
        std::vector<Vertex> vertices = Vertices();
        // Both sprites must still be drawn in the frames that upload nothing, from the vertices
        // already in the store.
        ASSERT_EQ(vertices.size(), 8u) << step.m_Name;
        EXPECT_FLOAT_EQ(vertices[4].x, step.m_X) << step.m_Name;
        EXPECT_FLOAT_EQ(vertices[4].u, step.m_U) << step.m_Name;
    }
}
