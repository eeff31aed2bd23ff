// The camera component: the view and projection it sends to "@render" (decoded by protoc and
// checked against numpy), the automatic aspect ratio, the focus stack, its limits, its properties
// and reloads. Cameras: "lens" (fov pi/2, near 0.1, far 1000, aspect 2), "wide" (fov 0.5, near 1,
// far 50, aspect 3), "auto" (lens with the window's aspect ratio).

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

#include "gamesys/proto/camera_qdf.h"
#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Spawns cameras into a collection, sends them focus and lens messages, and reads the
    // projections that a frame posts to the render socket. Messages and deletions are only queued
    // by a test; Frames() runs the frame that handles them and returns one number for each
    // projection sent. As the lenses differ in that number, it tells which camera was active, and
    // an empty list means that none had the focus. Most tests are therefore sequences in which
    // each step builds on the state left by the last.
    const qvQDF::Descriptor* const ACQUIRE = qvCameraQDF::AcquireCameraFocus::m_QDFDescriptor;
    const qvQDF::Descriptor* const RELEASE = qvCameraQDF::ReleaseCameraFocus::m_QDFDescriptor;

    class CameraTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            if (HasFatalFailure())
                return;
            Put({"lens.goc", "lens.camerac", "wide.goc", "wide.camerac", "auto.goc", "auto.camerac"});
            // The collection has room for more objects than the 64 cameras allowed, so the camera
            // limit is met before the collection's own.
            m_Collection = NewCollection("cameras", 128);
        }

        // The projection's [0][0] of every set_view_projection of the frame; [0][0] = f / aspect
        // tells the lenses apart.
        std::vector<float> Frames()
        {
            // EXPECT and not ASSERT, because this function returns a value.
            EXPECT_TRUE(Frame(m_Collection));
            std::vector<float> seen;
            for (const RenderMessage& message : RenderMessages())
            {
                EXPECT_EQ(message.m_Descriptor, qvGameSystemQDF::SetViewProjection::m_QDFDescriptor);
                EXPECT_EQ(message.m_Payload.size(), 136u);
                // Projection copies from fixed offsets, so a payload of another size is reported
                // above but not read.
                if (message.m_Payload.size() == 136u)
                    seen.push_back(Projection(message)[0]);
            }
            return seen;
        }

        static std::vector<float> Projection(const RenderMessage& message)
        {
            std::vector<float> m(16);
            // The payload is an 8-byte id, a 64-byte view matrix and a 64-byte projection, 136
            // bytes in all. The projection therefore starts at 8 + 64 = 72.
            memcpy(m.data(), message.m_Payload.data() + 72, 64);
            return m;
        }

        // Posting only queues the message; the focus changes when the next frame is run.
        void Acquire(const char* id) { PostTo(m_Collection, id, "camera", ACQUIRE); }
        void Release(const char* id) { PostTo(m_Collection, id, "camera", RELEASE); }

        qvGameObject::PropertyResult SetLens(const char* id, const char* property, const qvGameObject::PropertyVar& value)
        {
            // Unlike the messages, this acts at once and returns its result.
            return qvGameObject::SetProperty(Instance(m_Collection, id), qvHashString64("camera"),
                                             qvHashString64(property), qvGameObject::PropertyOptions(), value);
        }

        qvGameObject::HCollection m_Collection = 0;
    };

    // f / aspect for each lens.
    const float LENS = 1.0f / 2.0f;
    // The focal factor f is the tangent of pi/2 minus half the fov: for a fov of pi/2 it is 1,
    // giving 1 / 2 above, and for 0.5 it is about 3.916, giving about 1.305 here. Tests compare
    // these floats exactly, so an equivalent formula such as 1 / tanf(0.25f) could fail by its
    // last bit.
    const float WIDE = tanf(1.5707964f - 0.25f) / 3.0f;
}

TEST_F(CameraTest, the_active_camera_sends_its_view_and_projection_as_numpy_computes_them)
{
    qvGameObject::HInstance camera = SpawnInto(m_Collection, "/lens.goc", "/eye");
    ASSERT_NE(camera, nullptr);
    qvGameObject::SetPosition(camera, qvVMath::Point3(1.0f, 2.0f, 3.0f));
    // Any rotation that is not about a single axis will do, but it must have unit length to be a
    // rotation.
    qvVMath::Quat rotation = qvVMath::Normalize(qvVMath::Quat(0.1f, 0.3f, -0.2f, 0.9f));
    qvGameObject::SetRotation(camera, rotation);

    // No focus yet: nothing is sent.
    EXPECT_TRUE(Frames().empty());
    Acquire("/eye");
    ASSERT_TRUE(Frame(m_Collection));
    std::vector<RenderMessage> messages = RenderMessages();
    ASSERT_EQ(messages.size(), 1u);
    const RenderMessage& message = messages[0];
    EXPECT_EQ(message.m_Id, qvHashString64("set_view_projection"));
    // Fatal on purpose: the copies below read from fixed offsets in the payload.
    ASSERT_EQ(message.m_Payload.size(), 136u);
    uint64_t id = 0;
    memcpy(&id, message.m_Payload.data(), 8);
    // The id is the hash of the component's name within its object, not of the object "/eye".
    EXPECT_EQ(id, qvHashString64("camera"));

    // The figures the lens gives.
    std::vector<float> projection = Projection(message);
    // The index is column * 4 + row. With f = 1 and aspect 2 the first entry is 0.5 and the second
    // is f itself.
    EXPECT_FLOAT_EQ(projection[0 * 4 + 0], 0.5f);
    EXPECT_FLOAT_EQ(projection[1 * 4 + 1], 1.0f);
    // The depth terms for near n and far f are -(f + n) / (f - n) and -2fn / (f - n): with 0.1 and
    // 1000 these are -1000.1 / 999.9 and -200 / 999.9.
    EXPECT_FLOAT_EQ(projection[2 * 4 + 2], -1000.1f / 999.9f);
    EXPECT_FLOAT_EQ(projection[2 * 4 + 3], -1.0f);
    EXPECT_FLOAT_EQ(projection[3 * 4 + 2], -200.0f / 999.9f);
    EXPECT_EQ(projection[3 * 4 + 3], 0.0f);

    // The whole payload as protoc reads it, against numpy.
    std::string text = ProtocDecode(message.m_Payload.data(), (uint32_t)message.m_Payload.size(), message.m_Descriptor,
                                    "game_system.set_view_projection", "gamesys/proto/gamesys.proto");
    ASSERT_EQ(text.find("protoc failed"), std::string::npos) << text;
    std::string dir = qvTest::MakeTempDir("camera_reference");
    qvTest::WriteFile(dir + "/decoded.txt", std::vector<uint8_t>(text.begin(), text.end()));
    char arguments[512];
    // The lens comes first as fov, aspect, near and far, then the position, then the quaternion.
    // Nine significant digits are enough to bring a 32-bit float back exactly.
    snprintf(arguments, sizeof(arguments), "1.5707964 2 0.1 1000 1 2 3 %.9g %.9g %.9g %.9g", rotation.x, rotation.y,
             rotation.z, rotation.w);
    // Standard error is joined to the output, so if the script breaks, its message appears in the
    // failed comparison.
    std::string verdict = qvTest::CommandOutput(std::string(QV_PYTHON) + " " + GAMESYS_TEST_DIR +
                                                "/scripts/camera_reference.py " + dir + "/decoded.txt " + arguments +
                                                " 2>&1");
    EXPECT_EQ(verdict, "OK\n") << text;
    // Reached even when the verdict is wrong, as EXPECT does not leave the function.
    qvTest::Run({"rm", "-rf", dir});
}

TEST_F(CameraTest, the_automatic_aspect_ratio_follows_the_window_when_there_is_one)
{
    ASSERT_NE(SpawnInto(m_Collection, "/auto.goc", "/auto"), nullptr);
    Acquire("/auto");
    // Headless (height 0): the file's aspect ratio stands.
    EXPECT_EQ(Frames(), std::vector<float>{LENS});

    qvGraphics::WindowParams window;
    window.m_Width = 1280;
    window.m_Height = 720;
    window.m_Title = "cameras";
    ASSERT_EQ(qvGraphics::OpenWindow(m_GraphicsContext, &window), qvGraphics::OPEN_WINDOW_OK);
    std::vector<float> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The window gives 1280 / 720 = 1.7777778, so with f = 1 the entry is 0.5625.
    EXPECT_FLOAT_EQ(frames[0], 1.0f / 1.7777778f);

    // A new aspect ratio does not show while the window decides.
    qvCameraQDF::SetCamera lens = {2.0f, 1.5707964f, 0.1f, 1000.0f};
    PostTo(m_Collection, "/auto", "camera", qvCameraQDF::SetCamera::m_QDFDescriptor, &lens, sizeof(lens));
    // Had the posted aspect ratio of 2 been used, the entry would be 0.5 again and not 0.5625.
    frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FLOAT_EQ(frames[0], 1.0f / 1.7777778f);
    qvGraphics::CloseWindow(m_GraphicsContext);
}

TEST_F(CameraTest, the_top_of_the_focus_stack_is_the_active_camera)
{
    ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", "/a"), nullptr);
    ASSERT_NE(SpawnInto(m_Collection, "/wide.goc", "/b"), nullptr);
    ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", "/c"), nullptr);
    // Camera c gets a lens of its own: aspect 4.
    qvCameraQDF::SetCamera lens = {4.0f, 1.5707964f, 0.1f, 1000.0f};
    // An aspect of 4 gives 0.25, which sets c apart from a, although both were spawned from the
    // same file.
    PostTo(m_Collection, "/c", "camera", qvCameraQDF::SetCamera::m_QDFDescriptor, &lens, sizeof(lens));
    const float C = 1.0f / 4.0f;

    struct Step
    {
        const char*        m_What;
        bool               m_Acquire;
        const char*        m_Id;
        std::vector<float> m_Sent;
    };
    // The steps share one stack and cannot be reordered. From the bottom up it holds: a; a b; a;
    // a; nothing; b; b a; a b; a; a. Acquiring again moves a camera to the top and never adds a
    // second entry, so a single release is enough to remove it.
    const Step steps[] = {
        {"a acquires", true, "/a", {LENS}},
        {"b acquires", true, "/b", {WIDE}},
        {"b releases", false, "/b", {LENS}},
        {"a acquires again", true, "/a", {LENS}},
        {"a releases: it held one entry", false, "/a", {}},
        {"b acquires", true, "/b", {WIDE}},
        {"a acquires", true, "/a", {LENS}},
        {"b acquires: it moves to the top", true, "/b", {WIDE}},
        {"b releases: a is below it", false, "/b", {LENS}},
        {"releasing a camera that is not on the stack", false, "/c", {LENS}},
    };
    for (const Step& step : steps)
    {
        if (step.m_Acquire)
            Acquire(step.m_Id);
        else
            Release(step.m_Id);
        EXPECT_EQ(Frames(), step.m_Sent) << step.m_What;
    }

    // a (bottom), b, c: destroying the bottom camera leaves b and c in their order, each with its
    // own settings.
    Acquire("/b");
    Acquire("/c");
    EXPECT_EQ(Frames(), std::vector<float>{C});
    // The deletion takes effect in the frame below. No release is sent for a, so the stack has to
    // drop the entry by itself.
    qvGameObject::Delete(m_Collection, Instance(m_Collection, "/a"), false);
    EXPECT_EQ(Frames(), std::vector<float>{C});
    // With c gone from the top, b must follow directly; an entry left behind by a or a wrong shift
    // would show as another number or an empty list.
    Release("/c");
    EXPECT_EQ(Frames(), std::vector<float>{WIDE});
    Release("/b");
    EXPECT_TRUE(Frames().empty());
    // Losing the focus does not reset a camera: c still has the aspect set by message at the
    // start.
    Acquire("/c");
    EXPECT_EQ(Frames(), std::vector<float>{C});
}

TEST_F(CameraTest, a_full_focus_stack_refuses_the_ninth_camera)
{
    const char* ids[] = {"/c0", "/c1", "/c2", "/c3", "/c4", "/c5", "/c6", "/c7", "/c8"};
    for (const char* id : ids)
        ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", id), nullptr);
    for (int i = 0; i < 8; ++i)
        Acquire(ids[i]);
    // Handles the eight acquires first, so that the log afterwards holds only what the ninth
    // causes.
    Frames();
    m_Log.Clear();
    Acquire("/c8");
    Frames();
    EXPECT_TRUE(m_Log.Contains("Could not acquire camera focus since the buffer is full (8). Message "
                               "'acquire_camera_focus' sent from"))
        << m_Log.All();
    // The stack is as it was: releasing the eight leaves none.
    for (int i = 0; i < 8; ++i)
        Release(ids[i]);
    // Had the ninth camera been taken, it would now be the only one left and would send its
    // projection.
    EXPECT_TRUE(Frames().empty());
}

TEST_F(CameraTest, a_collection_holds_at_most_64_cameras)
{
    for (int i = 0; i < 64; ++i)
        ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", ("/c" + std::to_string(i)).c_str()), nullptr) << i;
    m_Log.Clear();
    // When the camera cannot be created the whole object is refused, so the spawn returns null
    // instead of an object without its camera.
    EXPECT_EQ(SpawnInto(m_Collection, "/lens.goc", "/c64"), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Camera buffer is full (64), component disregarded."))
        << m_Log.All();
    // One gone, one more fits.
    qvGameObject::Delete(m_Collection, Instance(m_Collection, "/c0"), false);
    // The deletion is only carried out by a frame; without it the slot would still be taken at the
    // next spawn.
    ASSERT_TRUE(Frame(m_Collection));
    EXPECT_NE(SpawnInto(m_Collection, "/lens.goc", "/c65"), nullptr);
}

TEST_F(CameraTest, a_collection_that_counts_its_cameras_holds_no_more)
{
    Put({"two_cameras.collectionc"});
    qvGameObject::HCollection collection = LoadCollection("/two_cameras.collectionc");
    ASSERT_NE(collection, nullptr);
    m_Log.Clear();
    // Here the first spawn is already refused, with the same text as in the test above. The 64 in
    // the message is thus not the room this collection has.
    EXPECT_EQ(SpawnInto(collection, "/lens.goc", "/c"), nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Camera buffer is full (64), component disregarded."))
        << m_Log.All();
}

TEST_F(CameraTest, lens_properties_read_and_write_numbers_only)
{
    ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", "/eye"), nullptr);
    qvGameObject::HInstance eye = Instance(m_Collection, "/eye");
    struct Case
    {
        const char*                  m_Property;
        qvGameObject::PropertyResult m_Get;
        double                       m_Value;
    };
    // The expected values are float literals widened to double, as the comparison is exact: 0.1f
    // becomes about 0.10000000149, which a plain 0.1 would not match. The aspect ratio can be set
    // by message but is not a property.
    const Case reads[] = {
        {"fov", qvGameObject::PROPERTY_RESULT_OK, 1.5707964f},
        {"near_z", qvGameObject::PROPERTY_RESULT_OK, 0.1f},
        {"far_z", qvGameObject::PROPERTY_RESULT_OK, 1000.0f},
        {"aspect_ratio", qvGameObject::PROPERTY_RESULT_NOT_FOUND, 0},
    };
    for (const Case& c : reads)
    {
        qvGameObject::PropertyDesc desc;
        EXPECT_EQ(qvGameObject::GetProperty(eye, qvHashString64("camera"), qvHashString64(c.m_Property),
                                            qvGameObject::PropertyOptions(), &desc),
                  c.m_Get)
            << c.m_Property;
        // The description is only looked at after a successful read.
        if (c.m_Get == qvGameObject::PROPERTY_RESULT_OK)
        {
            EXPECT_EQ(desc.m_Variant.m_Type, qvGameObject::PROPERTY_TYPE_NUMBER);
            EXPECT_EQ(desc.m_Variant.m_Number, c.m_Value) << c.m_Property;
        }
    }

    struct Write
    {
        const char*                  m_Property;
        qvGameObject::PropertyVar    m_Value;
        qvGameObject::PropertyResult m_Result;
    };
    // The valid write comes last, so it also shows that the refused ones before it did not block
    // the property.
    const Write writes[] = {
        {"fov", qvGameObject::PropertyVar(qvVMath::Vector3(1.0f)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"near_z", qvGameObject::PropertyVar((qvHashId)7), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"far_z", qvGameObject::PropertyVar(qvVMath::Vector4(1.0f)), qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH},
        {"aspect_ratio", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_NOT_FOUND},
        {"fov", qvGameObject::PropertyVar(1.0), qvGameObject::PROPERTY_RESULT_OK},
    };
    for (const Write& w : writes)
        EXPECT_EQ(SetLens("/eye", w.m_Property, w.m_Value), w.m_Result) << w.m_Property;

    // The new fov shows at the next frame.
    Acquire("/eye");
    std::vector<float> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // A fov of 1 gives tan(pi/2 - 0.5) = 1.8305, and about 0.915 after the division by the aspect
    // 2. A lost write would leave 0.5.
    EXPECT_FLOAT_EQ(frames[0], tanf(1.5707964f - 0.5f) / 2.0f);
}

TEST_F(CameraTest, cameras_take_a_reloaded_lens)
{
    ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", "/eye"), nullptr);
    Acquire("/eye");
    EXPECT_EQ(Frames(), std::vector<float>{LENS});
    // The wide lens is loaded under the path of the first one. The living camera takes it over
    // without a message and keeps its focus.
    ASSERT_EQ(ReloadAs("wide.camerac", "/lens.camerac"), qvResource::RESULT_OK);
    EXPECT_EQ(Frames(), std::vector<float>{WIDE});
}

TEST_F(CameraTest, without_the_render_socket_the_update_fails)
{
    ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", "/eye"), nullptr);
    // The focus is needed for the failure: without an active camera nothing is sent, and the
    // missing socket would not matter.
    Acquire("/eye");
    // The render context's socket goes for one frame (a socket is its name's hash: made again,
    // it is the same socket).
    ASSERT_EQ(qvMessage::DeleteSocket(m_RenderSocket), qvMessage::RESULT_OK);
    m_Log.Clear();
    EXPECT_FALSE(Frame(m_Collection));
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, "The socket '@render' could not be found.")) << m_Log.All();
    qvMessage::HSocket socket = 0;
    // Made again before the test ends, so that the handle the fixture keeps in m_RenderSocket is
    // valid again.
    ASSERT_EQ(qvMessage::NewSocket("@render", &socket), qvMessage::RESULT_OK);
    ASSERT_EQ(socket, m_RenderSocket);
}

TEST_F(CameraTest, scripts_post_the_camera_messages_by_name)
{
    InstallAll({"empty_update.goc", "empty_update.scriptc"});
    ASSERT_NE(SpawnInto(m_Collection, "/lens.goc", "/eye"), nullptr);
    // The director has no camera; it is there to give the Lua code a script instance to run in.
    ASSERT_NE(SpawnInto(m_Collection, "/empty_update.goc", "/director"), nullptr);
    // A field-less message by name, then one whose table the registry's descriptor converts.
    ASSERT_TRUE(RunAs(m_Collection, "/director", "msg.post('/eye#camera', 'acquire_camera_focus')"));
    EXPECT_EQ(Frames(), std::vector<float>{LENS});
    ASSERT_TRUE(RunAs(m_Collection, "/director",
                      "msg.post('/eye#camera', 'set_camera', { aspect_ratio = 4, fov = 1.5707964, near_z = 0.1, "
                      "far_z = 1000 })"));
    // The table names its fields, so their order does not matter. Aspect 4 with f = 1 gives 0.25.
    EXPECT_EQ(Frames(), std::vector<float>{0.25f});
    ASSERT_TRUE(RunAs(m_Collection, "/director", "msg.post('/eye#camera', 'release_camera_focus')"));
    EXPECT_TRUE(Frames().empty());

    // The field-less descriptors: no fields, a one-byte record.
    for (const qvQDF::Descriptor* descriptor : {ACQUIRE, RELEASE})
    {
        EXPECT_EQ(descriptor->m_FieldCount, 0u) << descriptor->m_Name;
        // An empty struct still has a size of 1 in C++.
        EXPECT_EQ(descriptor->m_Size, 1u) << descriptor->m_Name;
        // The lookup by name hash has to lead back to the same descriptor, as a script gives only
        // the message's name.
        EXPECT_EQ(qvQDF::GetDescriptorFromHash(descriptor->m_NameHash), descriptor) << descriptor->m_Name;
    }
}
