// The render-side and input resource types on the recording adapter: vertex and fragment programs,
// materials (tags, relinks after a program reload, recreates that name other programs, the files
// they refuse), display profiles, input bindings and gamepad maps, and the camera and light
// records.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/wire.h>
#include <render/display_profiles.h>

#include "components/components.h"
#include "gamesys/proto/camera_qdf.h"
#include "gamesys/proto/gamesys_qdf.h"
#include "gamesys_test_util.h"

using namespace qvGameSystemTest;
using qvGraphicsTest::RecordedCall;

namespace
{
    // Fixture for all the tests below. Its helpers keep no state: each call asks the factory, the
    // render context or the recorder again, so the same helper can be used before and after a
    // reload.
    class ResourceTest : public GameSysTest
    {
    protected:
        // The path must start with a slash because it is joined to m_Dir as it is. Writing only
        // changes the file; a resource already loaded from that path stays as it was until the
        // test calls ReloadResource.
        void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes)
        {
            qvTest::WriteFile(m_Dir + path, bytes);
        }

        // The tests read 0 as "held by nobody". A pointer obtained through qvResource::Get adds
        // one to the count until it is released.
        uint32_t RefCount(const char* path)
        {
            return qvResource::GetRefCount(m_Factory, qvHashString64(path));
        }

        // A material gives only a key; the tags themselves are looked up in the render context
        // under that key. Just the first m_TagCount entries of the fixed array are copied, in the
        // order the list stores them.
        std::vector<qvHashId> Tags(qvRender::HMaterial material)
        {
            qvRender::MaterialTagList list;
            qvRender::GetMaterialTagList(m_RenderContext, qvRender::GetMaterialTagListKey(material), &list);
            return std::vector<qvHashId>(list.m_Tags, list.m_Tags + list.m_TagCount);
        }

        // The programs ReloadProgram relinked, in call order.
        std::vector<uint64_t> Relinked()
        {
            std::vector<uint64_t> programs;
            // Argument 1 of a recorded ReloadProgram is the linked program; arguments 2 and 3 are
            // the vertex and fragment programs it was linked from.
            for (const RecordedCall* call : Recording().Find("ReloadProgram"))
                programs.push_back(call->m_Args[1]);
            return programs;
        }
    };

    // A material_desc sampler: name 1, wrap_u 2, wrap_v 3, filter_min 4, filter_mag 5; the field
    // of the material is 9. Appended to a compiled material it adds one more sampler.
    std::vector<uint8_t> WithSampler(std::vector<uint8_t> material, uint32_t wrap_u, uint32_t wrap_v, uint32_t min,
                                     uint32_t mag)
    {
        qvTest::Wire sampler;
        sampler.String(1, "texture_sampler").Field(2, wrap_u).Field(3, wrap_v).Field(4, min).Field(5, mag);
        qvTest::Wire field;
        field.Message(9, sampler);
        // Every encoded field carries its own tag and length and the message has no total to
        // correct, so plain appending is enough. The material was passed by value, so the caller's
        // bytes stay usable for the next case.
        material.insert(material.end(), field.m_Bytes.begin(), field.m_Bytes.end());
        return material;
    }
}

// Programs -----------------------------------------------------------------------------------------

TEST_F(ResourceTest, programs_compile_the_entry_of_the_device_language_or_fail)
{
    PutShaders();
    struct Case
    {
        const char*        m_Path;
        bool               m_FailCompiles;
        qvResource::Result m_Result;
        const char*        m_Error;
    };
    // The last two rows load the same paths as the first two, now with compiles failing. They only
    // work if the earlier loads are no longer held, since a cached resource would be returned
    // without compiling.
    const Case cases[] = {
        {"/shaders/test.vpc", false, qvResource::RESULT_OK, ""},
        {"/shaders/test.fpc", false, qvResource::RESULT_OK, ""},
        {"/shaders/gles_only.fpc", false, qvResource::RESULT_FORMAT_ERROR,
         "The program /shaders/gles_only.fpc has no shader for this device's language."},
        {"/shaders/test.fpc", true, qvResource::RESULT_FORMAT_ERROR,
         "The fragment program /shaders/test.fpc could not be compiled."},
        {"/shaders/test.vpc", true, qvResource::RESULT_FORMAT_ERROR,
         "The vertex program /shaders/test.vpc could not be compiled."},
    };
    for (const Case& c : cases)
    {
        // Set for every row, because the switch stays on until it is changed. The log is cleared
        // as well, so a matching error line can only come from this row.
        Recording().m_FailCompiles = c.m_FailCompiles;
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
        if (c.m_Error[0])
        {
            EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << m_Log.All();
        }
    }
    Recording().m_FailCompiles = false;

    // Bytes that do not decode: the preload's QDF_ERROR, the file named.
    PutBytes("/shaders/broken.vpc", {0x0a, 0x40, 0x01});
    m_Log.Clear();
    EXPECT_EQ(TryLoad("/shaders/broken.vpc"), qvResource::RESULT_QDF_ERROR);
    EXPECT_TRUE(m_Log.Contains("/shaders/broken.vpc")) << m_Log.All();
}

// The program is loaded once and stays loaded through all rows, so each reload acts on the same
// live object and the rows build on one another.
TEST_F(ResourceTest, a_program_reload_recompiles_in_place_or_keeps_the_old_program)
{
    PutShaders();
    void* program = Load("/shaders/test.fpc");
    ASSERT_NE(program, nullptr);
    struct Case
    {
        const char*        m_Fixture;
        bool               m_FailCompiles;
        qvResource::Result m_Result;
        // Whether the compile call reached the graphics adapter, not whether it succeeded: the
        // green.fpc row expects a call and still a FORMAT_ERROR.
        bool               m_Recompiled;
    };
    const Case cases[] = {
        {"red.fpc", false, qvResource::RESULT_OK, true},
        {"gles_only.fpc", false, qvResource::RESULT_FORMAT_ERROR, false},
        {"green.fpc", true, qvResource::RESULT_FORMAT_ERROR, true},
    };
    for (const Case& c : cases)
    {
        Recording().m_FailCompiles = c.m_FailCompiles;
        Recording().Clear();
        EXPECT_EQ(ReloadAs(c.m_Fixture, "/shaders/test.fpc"), c.m_Result) << c.m_Fixture;
        std::vector<const RecordedCall*> reloads = Recording().Find("ReloadFragmentProgram");
        // A file without a shader for this device is refused before the adapter is called, so
        // gles_only.fpc gives 0 calls. The other two rows give exactly 1.
        ASSERT_EQ(reloads.size(), c.m_Recompiled ? 1u : 0u) << c.m_Fixture;
        if (c.m_Recompiled)
        {
            // The program is argument 0 of this call, unlike ReloadProgram, where it is argument
            // 1. Getting the same pointer back means that whoever holds the program needs no new
            // handle.
            EXPECT_EQ(reloads[0]->m_Args[0], (uint64_t)(uintptr_t)program);
        }
        EXPECT_EQ(Recording().Count("NewFragmentProgram"), 0u);
    }
    // Must be off before the next check: a failing compile gives FORMAT_ERROR too, and would hide
    // whether the bytes were the cause.
    Recording().m_FailCompiles = false;
    qvTest::WriteFile(m_Dir + "/shaders/test.fpc", std::vector<uint8_t>{0x0a, 0x40});
    // Undecodable bytes give FORMAT_ERROR when a program is reloaded, but QDF_ERROR when it is
    // first loaded. Materials differ: they answer QDF_ERROR in both cases.
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/shaders/test.fpc", 0), qvResource::RESULT_FORMAT_ERROR);
}

// Materials --------------------------------------------------------------------------------------------

TEST_F(ResourceTest, a_material_tag_list_is_its_tag_set_with_at_most_32_tags)
{
    qvRender::HMaterial gui_tile = LoadMaterial("gui_tile.materialc");
    qvRender::HMaterial tile_gui = LoadMaterial("tile_gui.materialc");
    qvRender::HMaterial tile = LoadMaterial("test.materialc");
    ASSERT_TRUE(gui_tile && tile_gui && tile);
    // Equal keys mean that both materials share one tag list, so the order in which a file names
    // its tags must not reach the key.
    EXPECT_EQ(qvRender::GetMaterialTagListKey(gui_tile), qvRender::GetMaterialTagListKey(tile_gui));
    EXPECT_NE(qvRender::GetMaterialTagListKey(gui_tile), qvRender::GetMaterialTagListKey(tile));
    std::vector<qvHashId> expected = {qvHashString64("gui"), qvHashString64("tile")};
    // Tag lists are ordered by hash value, not by name, so the expected hashes have to be sorted
    // before they are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tags(tile_gui), expected);

    m_Log.Clear();
    qvRender::HMaterial many = LoadMaterial("many_tags.materialc");
    ASSERT_NE(many, nullptr);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "The maximum number of tags per material is 32. Skipping the last ones for "
                              "/many_tags.materialc"))
        << m_Log.All();
    std::vector<qvHashId> first_32;
    for (int i = 0; i < 32; ++i)
        first_32.push_back(qvHashString64(("t" + std::to_string(i)).c_str()));
    // The expected tags are chosen by name first, t0 to t31, and sorted by hash afterwards. If the
    // loader sorted before cutting the list to 32, a later tag with a small hash could push one of
    // these out.
    std::sort(first_32.begin(), first_32.end());
    EXPECT_EQ(Tags(many), first_32);
}

TEST_F(ResourceTest, a_program_reload_relinks_exactly_the_materials_that_use_it)
{
    qvRender::HMaterial test = LoadMaterial("test.materialc");
    qvRender::HMaterial red = LoadMaterial("red.materialc");
    qvRender::HMaterial other = LoadMaterial("other.materialc");
    Put({"rgba4.texturec"});
    // A loaded resource that none of the materials uses. Reloading it is the last row, which must
    // relink nothing.
    ASSERT_NE(Load("/rgba4.texturec"), nullptr);
    ASSERT_TRUE(test && red && other);
    // Taken once, before any reload. The ids can serve for all rows because a relink keeps the
    // program object.
    const uint64_t test_program = qvRender::GetMaterialProgram(test);
    const uint64_t red_program = qvRender::GetMaterialProgram(red);
    const uint64_t other_program = qvRender::GetMaterialProgram(other);

    struct Case
    {
        const char*           m_Fixture;
        const char*           m_Path;
        std::vector<uint64_t> m_Relinked;
    };
    // test.vpc is shared by the test and red materials, so its reload gives two relinks, while
    // red.fpc belongs to red alone and gives one.
    const Case cases[] = {
        {"test.vpc", "/shaders/test.vpc", {test_program, red_program}},
        {"red.fpc", "/shaders/red.fpc", {red_program}},
        {"other.fpc", "/shaders/other.fpc", {other_program}},
        {"rgba8.texturec", "/rgba4.texturec", {}},
    };
    for (const Case& c : cases)
    {
        Recording().Clear();
        ASSERT_EQ(ReloadAs(c.m_Fixture, c.m_Path), qvResource::RESULT_OK) << c.m_Path;
        std::vector<uint64_t> relinked = Relinked();
        // Both sides are sorted, so the order of the relinks does not matter. Duplicates still do:
        // a material relinked twice would make the lists differ in length.
        std::sort(relinked.begin(), relinked.end());
        std::vector<uint64_t> expected = c.m_Relinked;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(relinked, expected) << c.m_Path;
    }

    // A relink that fails warns; the material keeps its program object.
    Recording().m_FailLinks = true;
    m_Log.Clear();
    // The reload itself still answers OK, because the shader compiled; only the link that follows
    // in the material fails, and that shows up as a warning.
    ASSERT_EQ(ReloadAs("other.fpc", "/shaders/other.fpc"), qvResource::RESULT_OK);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_WARNING,
                              "Reloading the material failed, some shaders might not have been correctly linked."))
        << m_Log.All();
    EXPECT_EQ(qvRender::GetMaterialProgram(other), other_program);
}

TEST_F(ResourceTest, a_material_recreate_naming_other_programs_relinks_and_lets_the_old_ones_go)
{
    qvRender::HMaterial material = LoadMaterial("test.materialc");
    ASSERT_NE(material, nullptr);
    const uint64_t program = qvRender::GetMaterialProgram(material);
    // One reference, the material's own. This is the starting point for the counts after the
    // recreate.
    EXPECT_EQ(RefCount("/shaders/test.vpc"), 1u);

    Recording().Clear();
    // The content of other.materialc is put under the path of the loaded material, so the same
    // resource is recreated with a different pair of programs.
    ASSERT_EQ(ReloadAs("other.materialc", "/test.materialc"), qvResource::RESULT_OK);
    void* other_vertex = 0;
    void* other_fragment = 0;
    // Get is used to learn the pointers that the relink should have been given. It adds a
    // reference to each program, which the Release calls further down take back.
    ASSERT_EQ(qvResource::Get(m_Factory, "/shaders/other.vpc", &other_vertex), qvResource::RESULT_OK);
    ASSERT_EQ(qvResource::Get(m_Factory, "/shaders/other.fpc", &other_fragment), qvResource::RESULT_OK);
    std::vector<const RecordedCall*> relinks = Recording().Find("ReloadProgram");
    ASSERT_EQ(relinks.size(), 1u);
    // Argument 0 is compared with itself, which leaves it out of the check while the other three
    // are matched exactly: the old program object, then the new vertex and fragment programs.
    EXPECT_EQ(relinks[0]->m_Args, (std::vector<uint64_t>{relinks[0]->m_Args[0], program, (uintptr_t)other_vertex,
                                                         (uintptr_t)other_fragment}));
    EXPECT_EQ(qvRender::GetMaterialProgram(material), program);
    EXPECT_EQ(qvRender::GetMaterialVertexProgram(material), (uintptr_t)other_vertex);
    EXPECT_EQ(qvRender::GetMaterialFragmentProgram(material), (uintptr_t)other_fragment);
    // The two user data values hold the path hashes of the vertex and fragment programs. They have
    // to change together with the programs, or they would name a pair the material no longer uses.
    EXPECT_EQ(qvRender::GetMaterialUserData1(material), qvHashString64("/shaders/other.vpc"));
    EXPECT_EQ(qvRender::GetMaterialUserData2(material), qvHashString64("/shaders/other.fpc"));
    // The old pair is gone; the new one is held once by the material (and once here).
    EXPECT_EQ(RefCount("/shaders/test.vpc"), 0u);
    EXPECT_EQ(RefCount("/shaders/test.fpc"), 0u);
    EXPECT_EQ(RefCount("/shaders/other.vpc"), 2u);
    qvResource::Release(m_Factory, other_vertex);
    qvResource::Release(m_Factory, other_fragment);

    // From now on a reload of the new programs relinks the material, one of the old does not.
    Recording().Clear();
    ASSERT_EQ(ReloadAs("other.vpc", "/shaders/other.vpc"), qvResource::RESULT_OK);
    EXPECT_EQ(Relinked(), std::vector<uint64_t>{program});

    // Programs that do not link: the recreate fails and the material stays on its programs.
    Recording().m_FailLinks = true;
    m_Log.Clear();
    // Going back to test.materialc loads the old programs again for the attempt. When the link
    // fails they must be let go, which is why test.vpc is expected at 0 below and other.vpc at 1.
    EXPECT_EQ(ReloadAs("test.materialc", "/test.materialc"), qvResource::RESULT_FORMAT_ERROR);
    Recording().m_FailLinks = false;
    EXPECT_TRUE(m_Log.Contains("could not be linked")) << m_Log.All();
    EXPECT_EQ(qvRender::GetMaterialUserData1(material), qvHashString64("/shaders/other.vpc"));
    EXPECT_EQ(RefCount("/shaders/test.vpc"), 0u);
    EXPECT_EQ(RefCount("/shaders/other.vpc"), 1u);
}

TEST_F(ResourceTest, a_failed_material_recreate_changes_nothing)
{
    qvRender::HMaterial material = LoadMaterial("gui_tile.materialc");
    ASSERT_NE(material, nullptr);
    const uint32_t key = qvRender::GetMaterialTagListKey(material);
    // Kept in memory because each row overwrites the material's file in the test directory.
    std::vector<uint8_t> good = ReadFixture("gui_tile.materialc");
    struct Case
    {
        const char*          m_What;
        std::vector<uint8_t> m_Bytes;
        qvResource::Result   m_Result;
    };
    // The sampler rows each go one past the last accepted value: wrap 3 where 2 is the highest,
    // min filter 6 after 5, mag filter 2 after 1. The remaining sampler settings are 0, so only
    // one value can cause the refusal.
    const Case cases[] = {
        {"a missing program", ReadFixture("missing_program.materialc"), qvResource::RESULT_RESOURCE_NOT_FOUND},
        {"no name", ReadFixture("unnamed.materialc"), qvResource::RESULT_FORMAT_ERROR},
        {"bytes that do not decode", {0x0a, 0x7f}, qvResource::RESULT_QDF_ERROR},
        {"a wrap mode past clamp to edge", WithSampler(good, 3, 0, 0, 0), qvResource::RESULT_FORMAT_ERROR},
        {"a min filter past linear-mipmap-linear", WithSampler(good, 0, 0, 6, 0), qvResource::RESULT_FORMAT_ERROR},
        {"a mag filter past linear", WithSampler(good, 0, 0, 0, 2), qvResource::RESULT_FORMAT_ERROR},
    };
    for (const Case& c : cases)
    {
        PutBytes("/gui_tile.materialc", c.m_Bytes);
        m_Log.Clear();
        EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/gui_tile.materialc", 0), c.m_Result) << c.m_What;
        // Either name will do, since with a missing program the log may name the program's file
        // instead of the material's.
        EXPECT_TRUE(m_Log.Contains("gui_tile.materialc") || m_Log.Contains("missing.vpc")) << c.m_What << m_Log.All();
        EXPECT_EQ(qvRender::GetMaterialTagListKey(material), key) << c.m_What;
        EXPECT_EQ(qvRender::GetMaterialUserData1(material), qvHashString64("/shaders/test.vpc")) << c.m_What;
        // Catches errors in both directions: a failed recreate that kept the reference it took
        // would leave 2, and one that released the material's own would leave 0.
        EXPECT_EQ(RefCount("/shaders/test.vpc"), 1u) << c.m_What;
    }
    // A sampler inside the table goes through.
    PutBytes("/gui_tile.materialc", WithSampler(good, 2, 1, 5, 1));
    // Wrap_u 2, min filter 5 and mag filter 1 are the highest accepted values, so together with
    // the refused rows they fix both sides of each limit. It also shows that the material can
    // still be reloaded after six failures.
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/gui_tile.materialc", 0), qvResource::RESULT_OK);
}

TEST_F(ResourceTest, materials_that_cannot_be_made_fail_to_load)
{
    // The shaders are in place for every row, so only the row that names a missing program can
    // fail for want of a file.
    PutShaders();
    std::vector<uint8_t> good = ReadFixture("test.materialc");
    struct Case
    {
        const char*          m_What;
        std::vector<uint8_t> m_Bytes;
        bool                 m_FailLinks;
        qvResource::Result   m_Result;
    };
    // The last row uses the unchanged good bytes, so the link switch is its only cause of failure.
    // The truncated row drops just the final byte.
    const Case cases[] = {
        {"no name", ReadFixture("unnamed.materialc"), false, qvResource::RESULT_FORMAT_ERROR},
        {"a truncated file", std::vector<uint8_t>(good.begin(), good.end() - 1), false,
         qvResource::RESULT_QDF_ERROR},
        {"a sampler mode outside the table", WithSampler(good, 9, 0, 0, 0), false, qvResource::RESULT_FORMAT_ERROR},
        {"a missing program", ReadFixture("missing_program.materialc"), false, qvResource::RESULT_RESOURCE_NOT_FOUND},
        {"programs that do not link", good, true, qvResource::RESULT_FORMAT_ERROR},
    };
    for (const Case& c : cases)
    {
        // One path serves all rows. Since no row succeeds, no material stays loaded there and each
        // TryLoad reads the new bytes.
        PutBytes("/made.materialc", c.m_Bytes);
        Recording().m_FailLinks = c.m_FailLinks;
        EXPECT_EQ(TryLoad("/made.materialc"), c.m_Result) << c.m_What;
        // Nothing stays held by a material that was not made.
        EXPECT_EQ(RefCount("/shaders/test.fpc"), 0u) << c.m_What;
        EXPECT_EQ(RefCount("/shaders/test.vpc"), 0u) << c.m_What;
    }
    Recording().m_FailLinks = false;
}

// Display profiles, input ----------------------------------------------------------------------------

TEST_F(ResourceTest, display_profiles_are_refilled_in_place_and_a_broken_file_keeps_the_old_set)
{
    Put({"landscape.display_profilesc"});
    qvRender::HDisplayProfiles profiles = (qvRender::HDisplayProfiles)Load("/landscape.display_profilesc");
    ASSERT_NE(profiles, nullptr);
    // Asks the handle from the first load every time, so the answers after a reload show that the
    // existing object was refilled.
    auto has = [&](const char* name) {
        qvRender::DisplayProfileDesc desc;
        return qvRender::GetDisplayProfileDesc(profiles, qvHashString64(name), desc) == qvRender::RESULT_OK;
    };
    EXPECT_TRUE(has("Landscape"));
    EXPECT_TRUE(has("Portrait"));
    EXPECT_EQ(qvRender::GetDisplayProfilesName(profiles), qvHashString64("/landscape.display_profilesc"));

    ASSERT_EQ(ReloadAs("square.display_profilesc", "/landscape.display_profilesc"), qvResource::RESULT_OK);
    void* same = 0;
    ASSERT_EQ(qvResource::Get(m_Factory, "/landscape.display_profilesc", &same), qvResource::RESULT_OK);
    // The factory still hands out the first pointer. Code that keeps the handle therefore sees the
    // new profiles without fetching it again.
    EXPECT_EQ(same, (void*)profiles);
    qvResource::Release(m_Factory, same);
    EXPECT_TRUE(has("Square"));
    // A reload replaces the set instead of adding to it, so a profile missing from the new file is
    // gone.
    EXPECT_FALSE(has("Landscape"));

    PutBytes("/landscape.display_profilesc", {0x0a, 0x20, 0x0a});
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/landscape.display_profilesc", 0), qvResource::RESULT_FORMAT_ERROR);
    // The profiles of the last good file survive, which requires that a file is decoded before the
    // old set is cleared.
    EXPECT_TRUE(has("Square"));

    PutBytes("/broken.display_profilesc", {0x0a, 0x20, 0x0a});
    EXPECT_EQ(TryLoad("/broken.display_profilesc"), qvResource::RESULT_FORMAT_ERROR);
}

TEST_F(ResourceTest, an_input_binding_reload_changes_the_actions_of_the_same_binding)
{
    Put({"fire.input_bindingc"});
    qvInput::HBinding binding = (qvInput::HBinding)Load("/fire.input_bindingc");
    ASSERT_NE(binding, nullptr);
    EXPECT_NE(qvInput::GetAction(binding, qvHashString64("fire")), nullptr);
    EXPECT_EQ(qvInput::GetAction(binding, qvHashString64("jump")), nullptr);

    ASSERT_EQ(ReloadAs("jump.input_bindingc", "/fire.input_bindingc"), qvResource::RESULT_OK);
    // The handle is the one from before the reload, and the old action is gone: the new file's
    // actions replace the old ones and are not merged with them.
    EXPECT_EQ(qvInput::GetAction(binding, qvHashString64("fire")), nullptr);
    EXPECT_NE(qvInput::GetAction(binding, qvHashString64("jump")), nullptr);

    PutBytes("/fire.input_bindingc", {0x0a, 0x7f});
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/fire.input_bindingc", 0), qvResource::RESULT_FORMAT_ERROR);
    // The failed reload leaves the actions of the last good file, jump, and does not go back to
    // those of the first load.
    EXPECT_NE(qvInput::GetAction(binding, qvHashString64("jump")), nullptr);

    PutBytes("/broken.input_bindingc", {0x0a, 0x7f});
    EXPECT_EQ(TryLoad("/broken.input_bindingc"), qvResource::RESULT_FORMAT_ERROR);
}

TEST_F(ResourceTest, gamepad_maps_load_as_their_message_and_are_never_reloaded)
{
    Put({"pads.gamepadsc"});
    // The resource pointer is the decoded message itself, without a record around it that could
    // stay in place while the message is exchanged.
    const qvInputQDF::GamepadMaps* maps = (const qvInputQDF::GamepadMaps*)Load("/pads.gamepadsc");
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->m_Driver.m_Count, 1u);
    EXPECT_STREQ(maps->m_Driver.m_Data[0].m_Device, "XBox 360 Controller");
    // The file is reloaded with its own valid content, so the refusal comes from the resource type
    // and not from the bytes.
    EXPECT_EQ(ReloadAs("pads.gamepadsc", "/pads.gamepadsc"), qvResource::RESULT_NOT_SUPPORTED);
    void* same = 0;
    ASSERT_EQ(qvResource::Get(m_Factory, "/pads.gamepadsc", &same), qvResource::RESULT_OK);
    EXPECT_EQ(same, (const void*)maps);
    qvResource::Release(m_Factory, same);

    PutBytes("/broken.gamepadsc", {0x0a, 0x7f});
    EXPECT_EQ(TryLoad("/broken.gamepadsc"), qvResource::RESULT_FORMAT_ERROR);
}

// Camera and light records -------------------------------------------------------------------------------

TEST_F(ResourceTest, camera_and_light_records_swap_their_message_on_reload)
{
    Put({"lens.camerac", "point.lightc"});
    // The test keeps the record pointers and reads m_Desc through them each time. A message
    // pointer saved before a reload must not be used after it, because the reload swaps the
    // message.
    qvGameSystem::CameraResource* camera = (qvGameSystem::CameraResource*)Load("/lens.camerac");
    qvGameSystem::LightResource* light = (qvGameSystem::LightResource*)Load("/point.lightc");
    ASSERT_TRUE(camera && light);
    EXPECT_EQ(camera->m_Desc->m_NearZ, 0.1f);
    EXPECT_STREQ(light->m_Desc->m_Id, "sun");

    ASSERT_EQ(ReloadAs("wide.camerac", "/lens.camerac"), qvResource::RESULT_OK);
    ASSERT_EQ(ReloadAs("twin.lightc", "/point.lightc"), qvResource::RESULT_OK);
    EXPECT_EQ(camera->m_Desc->m_NearZ, 1.0f);
    EXPECT_EQ(light->m_Desc->m_ConeAngle, 0.5f);

    for (const char* path : {"/lens.camerac", "/point.lightc"})
    {
        PutBytes(path, {0x0d, 0x00});
        m_Log.Clear();
        EXPECT_EQ(qvResource::ReloadResource(m_Factory, path, 0), qvResource::RESULT_FORMAT_ERROR) << path;
        EXPECT_TRUE(m_Log.Contains(path)) << m_Log.All();
        // Skipping the leading slash gives "/brokenlens.camerac" for "/lens.camerac". The
        // extension is kept, so the new path loads as the same resource type, this time as a first
        // load.
        std::string broken = std::string("/broken") + (path + 1);
        PutBytes(broken, {0x0d, 0x00});
        EXPECT_EQ(TryLoad(broken), qvResource::RESULT_FORMAT_ERROR) << broken;
    }
    // Checked after the failed reloads: both records still hold the values from wide.camerac and
    // twin.lightc, the last files that decoded.
    EXPECT_EQ(camera->m_Desc->m_FarZ, 50.0f);
    EXPECT_EQ(light->m_Desc->m_Intensity, 4.0f);
}
