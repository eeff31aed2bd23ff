// The "guic" and "gui_scriptc" resources on the recording adapter: what a scene acquires and gives
// back (one reference per dependency, the atlas and plain texture pairs, the kinds of custom-node
// resources), reloads that refill the record in place or leave it as it was, dependencies that
// fail one at a time, refused materials, scene data the loader refuses, gui scripts that do not
// compile or name too few module files, and registration without contexts. Every loaded scene is
// also decoded by protoc: the record the loader made, saved again, holds every line protoc reads
// from the file.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/wire.h>

#include "gui_test_util.h"
#include "resources/res_textureset.h"

using namespace qvGameSystemTest;

namespace
{
    // What a loaded gui_full.guic keeps alive. The tests expect exactly one reference on each path
    // while the scene is loaded and none afterwards, so a dependency added to that fixture belongs
    // in this list too.
    const char* const DEPENDENCIES[] = {
        "/gui.materialc",       "/gui_driver.gui_scriptc", "/font.fontc",     "/test.materialc",
        "/pair.texturesetc",    "/pair.texturec",          "/rgba4.texturec", "/gui_spark.particlefxc",
        "/v1.2/gui.materialc",
    };

    class GuiResourceTest : public GuiTest
    {
    protected:
        void SetUp() override
        {
            GuiTest::SetUp();
            if (HasFatalFailure())
                return;
            PutGuiMaterial();
            Put({"gui_local.materialc", "test.materialc", "font.fontc", "pair.texturesetc", "pair.texturec",
                 "rgba4.texturec", "gui_spark.particlefxc", "gui_plain.guic", "gui_full.guic", "gui_local.guic"});
            // The same material under a folder with a dot in its name, for the check of how a
            // resource's kind is cut from its path.
            PutAs("gui.materialc", "/v1.2/gui.materialc");
            // Only the reloaded scene uses this second effect, which is why it is missing from the
            // list above and is checked by itself.
            PutAs("gui_spark.particlefxc", "/gui_spark2.particlefxc");
            PutAs("gui_driver.scriptc", "/gui_driver.gui_scriptc");
            PutAs("gui_broken.scriptc", "/gui_broken.gui_scriptc");
        }

        qvGameSystem::GuiSceneResource* LoadScene(const std::string& path)
        {
            return (qvGameSystem::GuiSceneResource*)Load(path);
        }

        // protoc's text of the file against protoc's text of the record the loader made.
        void ExpectRecordHoldsFile(const std::string& fixture, const qvGameSystem::GuiSceneResource* resource)
        {
            // Both sides pass through protoc: the file's bytes directly, and the loader's record
            // after it has been saved again with its descriptor. Offsets or pointers damaged while
            // the record was built would thus appear as differing text.
            std::string file = ProtocDecodeBytes(ReadFixture(fixture), "gui.scene_desc", "gamesys/proto/gui.proto");
            const qvQDF::Descriptor* descriptor = qvGuiQDF::SceneDesc::m_QDFDescriptor;
            std::string record = ProtocDecode(resource->m_SceneDesc, descriptor->m_Size, descriptor, "gui.scene_desc",
                                              "gamesys/proto/gui.proto");
            // Without this check the text of a failed protoc call would be compared as if it were
            // the scene.
            EXPECT_EQ(file.find("protoc failed"), std::string::npos) << file;
            // The record may hold more lines than the file, but the file's must all be found in
            // it, in their order.
            EXPECT_TRUE(LinesInOrder(file, record)) << "file:\n" << file << "record:\n" << record;
        }

        void ExpectNothingHeld()
        {
            for (const char* path : DEPENDENCIES)
                EXPECT_EQ(RefCount(path), 0u) << path;
        }

        // The full scene as text, from which tests make variants by replacing one path.
        std::string FullSceneText() { return ProtocDecodeBytes(ReadFixture("gui_full.guic"), "gui.scene_desc",
                                                               "gamesys/proto/gui.proto"); }
    };
}

TEST_F(GuiResourceTest, a_scene_without_a_script_has_no_script_resource)
{
    qvGameSystem::GuiSceneResource* scene = LoadScene("/gui_plain.guic");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->m_Script, nullptr);
    EXPECT_STREQ(scene->m_Path, "");
    // Loading the material again gives the pointer of the one already loaded, so equality shows
    // that the scene holds the factory's own resource.
    EXPECT_EQ(scene->m_Material, Load("/gui.materialc"));
    EXPECT_EQ(scene->m_GuiContext, m_GuiContext);
    ExpectRecordHoldsFile("gui_plain.guic", scene);
}

TEST_F(GuiResourceTest, a_scene_holds_one_reference_on_each_dependency_and_gives_each_back_once)
{
    void* resource = 0;
    // The scene is fetched directly and not through LoadScene, so that the test holds the only
    // reference and its release below really destroys the scene.
    ASSERT_EQ(qvResource::Get(m_Factory, "/gui_full.guic", &resource), qvResource::RESULT_OK);
    qvGameSystem::GuiSceneResource* scene = (qvGameSystem::GuiSceneResource*)resource;
    ExpectRecordHoldsFile("gui_full.guic", scene);

    // The atlas gives {atlas, its texture}, the plain texture {null, texture}.
    ASSERT_EQ(scene->m_GuiTextures.Size(), 2u);
    const qvGameSystem::TextureSetResource* atlas = scene->m_GuiTextures[0].m_TextureSet;
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(scene->m_GuiTextures[0].m_Texture, atlas->m_Texture);
    EXPECT_EQ(scene->m_GuiTextures[1].m_TextureSet, nullptr);
    qvResource::HResourceType texture_type = 0;
    ASSERT_EQ(qvResource::GetType(m_Factory, scene->m_GuiTextures[1].m_Texture, &texture_type), qvResource::RESULT_OK);
    EXPECT_STREQ(texture_type->m_Extension, "texturec");

    ASSERT_EQ(scene->m_FontMaps.Size(), 1u);
    EXPECT_EQ(scene->m_FontMapPaths[0], qvHashString64("/font.fontc"));
    EXPECT_EQ(scene->m_ParticlePrototypes.Size(), 1u);
    EXPECT_NE(scene->m_Script, nullptr);
    EXPECT_STREQ(scene->m_Path, "/gui_driver.gui_scriptc");
    // The kind keeps its dot and comes from the last one, past the dots of the folder's name.
    const qvHashId* kind = scene->m_ResourceTypes.Get(qvHashString64("shader"));
    ASSERT_NE(kind, nullptr);
    // The path is /v1.2/gui.materialc. Cut at the first dot, the kind would be ".2/gui.materialc".
    EXPECT_EQ(*kind, qvHashString64(".materialc"));
    EXPECT_NE(scene->m_Resources.Get(qvHashString64("shader")), nullptr);

    for (const char* path : DEPENDENCIES)
        EXPECT_EQ(RefCount(path), 1u) << path;
    qvResource::Release(m_Factory, resource);
    ExpectNothingHeld();
}

TEST_F(GuiResourceTest, a_reload_adding_a_particle_fx_refills_the_record_and_gives_the_old_dependencies_back_once)
{
    qvGameSystem::GuiSceneResource* scene = LoadScene("/gui_full.guic");
    ASSERT_NE(scene, nullptr);
    // Kept for comparison only; after the reload the old message must not be read through it.
    const qvGuiQDF::SceneDesc* before = scene->m_SceneDesc;
    ASSERT_EQ(ReloadAs("gui_reload.guic", "/gui_full.guic"), qvResource::RESULT_OK);

    // The resource keeps its address while the message inside is a new one, so whoever holds the
    // scene resource sees the new content without fetching it again.
    EXPECT_EQ(LoadScene("/gui_full.guic"), scene);
    EXPECT_NE(scene->m_SceneDesc, before);
    EXPECT_EQ(scene->m_ParticlePrototypes.Size(), 2u);
    EXPECT_EQ(scene->m_SceneDesc->m_Particlefxs.m_Count, 2u);
    ExpectRecordHoldsFile("gui_reload.guic", scene);
    // The reload takes references for the new content and gives the old ones back. A count of 2
    // would be a forgotten release, and 0 one release too many.
    for (const char* path : DEPENDENCIES)
        EXPECT_EQ(RefCount(path), 1u) << path;
    EXPECT_EQ(RefCount("/gui_spark2.particlefxc"), 1u);
    EXPECT_EQ(*scene->m_ResourceTypes.Get(qvHashString64("shader")), qvHashString64(".materialc"));

    // The scene was loaded twice in this test and is held once for each, so all of these go before
    // the dependencies can be free. The list is then emptied so that nothing in it is released a
    // second time.
    for (void* resource : m_Loaded)
        qvResource::Release(m_Factory, resource);
    m_Loaded.clear();
    ExpectNothingHeld();
    EXPECT_EQ(RefCount("/gui_spark2.particlefxc"), 0u);
}

TEST_F(GuiResourceTest, a_reload_that_cannot_get_a_dependency_leaves_the_record_as_it_was)
{
    qvGameSystem::GuiSceneResource* scene = LoadScene("/gui_full.guic");
    ASSERT_NE(scene, nullptr);
    const qvGuiQDF::SceneDesc* before = scene->m_SceneDesc;
    std::string text = FullSceneText();
    // 15 is the length of the path being replaced. The new one keeps its extension, so the reload
    // fails on a missing file and not on an unknown type.
    text.replace(text.find("/rgba4.texturec"), 15, "/missing.texturec");
    PutScene("/gui_full.guic", text);
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/gui_full.guic", 0), qvResource::RESULT_RESOURCE_NOT_FOUND);

    EXPECT_EQ(scene->m_SceneDesc, before);
    EXPECT_EQ(scene->m_GuiTextures.Size(), 2u);
    EXPECT_EQ(scene->m_ParticlePrototypes.Size(), 1u);
    // The failed reload had already acquired some dependencies; counts of 1 show that it gave
    // those back and left the old ones alone.
    for (const char* path : DEPENDENCIES)
        EXPECT_EQ(RefCount(path), 1u) << path;
}

TEST_F(GuiResourceTest, each_missing_dependency_fails_the_scene_with_the_factorys_result_and_nothing_stays_held)
{
    const char* const replaced[] = {"/gui.materialc\"", "/gui_driver.gui_scriptc", "/v1.2/gui.materialc",
                                    "/gui_spark.particlefxc", "/font.fontc", "/rgba4.texturec"};
    std::string full = FullSceneText();
    for (const char* path : replaced)
    {
        SCOPED_TRACE(path);
        // Each round starts from the intact text, so exactly one dependency is missing at a time
        // and every step of the loader has to clean up after those before it.
        std::string text = full;
        std::string target = path;
        size_t at = text.find(target);
        ASSERT_NE(at, std::string::npos);
        // The extension is cut from the target itself, so a closing quote in it survives:
        // /gui.materialc" becomes /missing.materialc" and the text stays well formed.
        std::string missing = "/missing" + target.substr(target.rfind('.'));
        text.replace(at, target.size(), missing);
        PutScene("/broken.guic", text);
        EXPECT_EQ(TryLoad("/broken.guic"), qvResource::RESULT_RESOURCE_NOT_FOUND);
        ExpectNothingHeld();
    }
}

TEST_F(GuiResourceTest, a_local_space_material_is_refused_with_its_error_and_nothing_held)
{
    EXPECT_EQ(TryLoad("/gui_local.guic"), qvResource::RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "Failed to create Gui component. This component only supports materials with the Vertex "
                              "Space property set to 'vertex-space-world'"))
        << m_Log.All();
    // This material is not among the scene's usual dependencies, so it needs a check of its own:
    // the refusal comes after it was loaded.
    EXPECT_EQ(RefCount("/gui_local.materialc"), 0u);
    ExpectNothingHeld();
}

TEST_F(GuiResourceTest, truncated_and_out_of_range_scene_data_is_a_format_error)
{
    // A small scene that is valid alone. The cases append raw fields to its bytes, which protobuf
    // reads as further fields of the same message, so what is refused is the appended part.
    std::vector<uint8_t> base =
        ProtocEncode("script: \"\" material: \"/gui.materialc\"", "gui.scene_desc", "gamesys/proto/gui.proto");
    struct Case
    {
        const char* m_What;
        std::vector<uint8_t> m_Bytes;
        const char* m_Logged;
    };
    // Builds the base plus one node, field 6 of the scene, with the id "n" in field 11 and a
    // single bad field. Writing the wire format directly allows enum values that have no name.
    auto node = [&](uint32_t field, uint64_t value) {
        qvTest::Wire wire;
        wire.Bytes(base).Message(6, qvTest::Wire().String(11, "n").Field(field, value));
        return wire.m_Bytes;
    };
    std::vector<uint8_t> full = ReadFixture("gui_full.guic");
    qvTest::Wire layout;
    // A node inside a layout, to show that the check reaches those too. It has no id, and so the
    // message calls it 'unnamed'.
    layout.Bytes(base).Message(9, qvTest::Wire().String(1, "Portrait").Message(2, qvTest::Wire().Field(14, 9)));
    qvTest::Wire reference;
    reference.Bytes(base).Field(10, 3);
    // The logged text names the check that must have refused the data, since all cases end with
    // the same result. Clipping mode 1 lies between the allowed 0 and 2 and is refused all the
    // same. The negative perimeter is sign-extended to 64 bits, as protobuf writes a negative
    // int32.
    const Case cases[] = {
        {"truncated", std::vector<uint8_t>(full.begin(), full.end() - 1), "gui_broken"},
        {"type", node(6, 9), "the node 'n' has type 9 (0 to 6)"},
        {"blend mode", node(7, 4), "blend_mode 4 (0 to 3)"},
        {"x anchor", node(12, 3), "xanchor 3"},
        {"y anchor", node(13, 3), "yanchor 3"},
        {"pivot", node(14, 9), "pivot 9 (0 to 8)"},
        {"adjust mode", node(17, 3), "adjust_mode 3"},
        {"outer bounds", node(23, 2), "outerBounds 2"},
        {"size mode", node(38, 2), "size_mode 2"},
        {"clipping mode", node(27, 1), "clipping_mode 1 (0 or 2)"},
        {"negative perimeter", node(25, (uint64_t)-1), "perimeterVertices -1"},
        {"huge perimeter", node(25, 100001), "perimeterVertices 100001"},
        {"layout node", layout.m_Bytes, "the node 'unnamed' has pivot 9"},
        {"adjust reference", reference.m_Bytes, "adjust_reference 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // Cleared for each case, so that a message from an earlier one cannot satisfy the check.
        m_Log.Clear();
        qvTest::WriteFile(m_Dir + "/gui_broken.guic", c.m_Bytes);
        EXPECT_EQ(TryLoad("/gui_broken.guic"), qvResource::RESULT_FORMAT_ERROR);
        EXPECT_TRUE(m_Log.Contains(c.m_Logged)) << m_Log.All();
    }
    EXPECT_EQ(RefCount("/gui.materialc"), 0u);
}

TEST_F(GuiResourceTest, a_gui_script_that_does_not_compile_is_a_format_error)
{
    EXPECT_EQ(TryLoad("/gui_broken.gui_scriptc"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(m_Log.Contains("gui_broken")) << m_Log.All();
}

TEST_F(GuiResourceTest, a_gui_script_naming_fewer_module_files_than_modules_is_refused)
{
    // The script requires two modules, a and b, but comes with the file of only the first, which
    // gives the numbers 2 and 1 in the message.
    PutGuiScript("/needs.gui_scriptc", "local a = require('a') local b = require('b')", {"a", "b"}, {"/a.luac"});
    EXPECT_EQ(TryLoad("/needs.gui_scriptc"), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                              "The gui script /needs.gui_scriptc requires 2 modules but names the files of only 1."))
        << m_Log.All();
}

TEST_F(GuiResourceTest, registration_without_its_contexts_is_refused_with_the_missing_name)
{
    // The two flags say which contexts are present in the table. The gui script type needs both,
    // so it appears twice, each time without a different one.
    struct Case
    {
        const char* m_Type;
        bool m_GuiContext;
        bool m_ScriptContext;
        qvResource::FResourceTypeRegister m_Register;
        const char* m_Error;
    };
    const Case cases[] = {
        {"guic", false, true, qvGameSystem::ResGuiSceneRegister,
         "Missing resource context 'guic' when registering resource type 'guic'"},
        {"gui_scriptc", true, false, qvGameSystem::ResGuiScriptRegister,
         "Missing resource context 'gui_scriptc' when registering resource type 'gui_scriptc'"},
        {"gui_scriptc", false, true, qvGameSystem::ResGuiScriptRegister,
         "Missing resource context 'guic' when registering resource type 'gui_scriptc'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Error);
        qvHashTable<uint64_t, void*> contexts;
        contexts.SetCapacity(3, 4);
        if (c.m_GuiContext)
            contexts.Put(qvHashString64("guic"), m_GuiContext);
        if (c.m_ScriptContext)
            contexts.Put(qvHashString64("gui_scriptc"), m_Context);
        // The registration is called directly with a context made here, so the fixture's own
        // registered types are not touched.
        qvResource::ResourceTypeRegisterContext ctx;
        ctx.m_Factory = m_Factory;
        ctx.m_Name = c.m_Type;
        ctx.m_NameHash = qvHashString64(c.m_Type);
        ctx.m_Contexts = &contexts;
        m_Log.Clear();
        EXPECT_EQ(c.m_Register(ctx), qvResource::RESULT_INVAL);
        EXPECT_TRUE(m_Log.HasLine(qvLog::LOG_SEVERITY_ERROR, c.m_Error)) << m_Log.All();
    }
}
