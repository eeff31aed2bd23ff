// The font, render script and render prototype resources on the recording adapter: a font map
// refilled in place with its new material, fonts that cannot be made, render scripts run and
// reloaded in the render context's own Lua state, and render prototypes whose failed recreates
// leave the instance as it was.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gamesys/gamesys.h>
#include <qvtest/files.h>
#include <render/font_renderer.h>
#include <render/render_script.h>

#include "gamesys_test_util.h"

using namespace qvGameSystemTest;

namespace
{
    // Loads compiled fonts, render scripts and render prototypes through the resource factory,
    // then puts other content under a path that is already loaded and checks the object still in
    // use. SetUp stores the files the tests share, and a test adds its own on top. Three things
    // are compared around a reload: the live handle, the factory's reference counts, and the
    // events the render script recorded. Reading the events empties the list, so the order in
    // which a test reads them matters.
    class RenderResourceTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            // A fatal assertion in the base SetUp leaves just that function, so the failure has to
            // be asked for here before the factory and the directory are used.
            if (HasFatalFailure())
                return;
            PutShaders();
            Put({"test.materialc", "red.materialc"});
            // The fixtures are .scriptc files. They are stored with the .render_scriptc extension
            // because the factory picks the resource type by extension.
            PutAs("rs.scriptc", "/rs.render_scriptc");
            PutAs("rs2.scriptc", "/rs2.render_scriptc");
            PutAs("broken_rs.scriptc", "/broken_rs.render_scriptc");
            Put({"test.renderc", "bare.renderc", "missing.renderc", "renamed.renderc"});
        }

        // Gives 0 for a path that is not loaded, which the tests use to show that a failed load
        // kept nothing.
        uint32_t RefCount(const char* path) { return qvResource::GetRefCount(m_Factory, qvHashString64(path)); }

        void* Material(const char* path)
        {
            void* material = 0;
            EXPECT_EQ(qvResource::Get(m_Factory, path, &material), qvResource::RESULT_OK);
            qvResource::Release(m_Factory, material);
            return material;
        }

        // Runs one frame of the script and returns what was recorded since the last read. Events
        // left unread from an earlier step, such as a reload, would come first in the list.
        std::vector<std::string> Update(const qvGameSystem::RenderResource* render)
        {
            EXPECT_EQ(qvRender::UpdateRSI(render->m_Instance, 1.0f / 60.0f), qvRender::RENDER_SCRIPT_RESULT_OK);
            return RenderEvents();
        }
    };
}

// Fonts -------------------------------------------------------------------------------------------

TEST_F(RenderResourceTest, a_font_reload_refills_its_font_map_and_switches_material)
{
    Put({"font.fontc"});
    // The materials stay loaded here so that the references the font takes show.
    void* test = 0;
    void* red = 0;
    ASSERT_EQ(qvResource::Get(m_Factory, "/test.materialc", &test), qvResource::RESULT_OK);
    ASSERT_EQ(qvResource::Get(m_Factory, "/red.materialc", &red), qvResource::RESULT_OK);
    qvRender::HFontMap font = (qvRender::HFontMap)Load("/font.fontc");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(qvRender::GetFontMapMaterial(font), test);
    // One reference is the test's own from Get, the other is the font's.
    EXPECT_EQ(RefCount("/test.materialc"), 2u);
    ASSERT_NE(qvRender::GetGlyph(font, 'a'), nullptr);
    EXPECT_EQ(qvRender::GetGlyph(font, 'a')->m_Advance, 3.0f);

    // The reload goes by path while the test keeps its old handle, so the new content has to
    // arrive in the same font map.
    ASSERT_EQ(ReloadAs("red.fontc", "/font.fontc"), qvResource::RESULT_OK);
    EXPECT_EQ(qvRender::GetFontMapMaterial(font), red);
    // The font gave back its old material, so 2 falls to the test's own 1, while the new material
    // rises from 1 to 2.
    EXPECT_EQ(RefCount("/test.materialc"), 1u);
    EXPECT_EQ(RefCount("/red.materialc"), 2u);

    // Files that do not give a font leave it, and its material, as they were.
    struct Case
    {
        const char*        m_Fixture;
        qvResource::Result m_Result;
    };
    const Case cases[] = {
        {"missing_material.fontc", qvResource::RESULT_RESOURCE_NOT_FOUND},
        {"no_cells.fontc", qvResource::RESULT_FORMAT_ERROR},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(ReloadAs(c.m_Fixture, "/font.fontc"), c.m_Result) << c.m_Fixture;
        EXPECT_EQ(qvRender::GetFontMapMaterial(font), red) << c.m_Fixture;
        // A recreate that fails after taking a material must release it again. A leak would leave
        // one of these two counts higher by one.
        EXPECT_EQ(RefCount("/red.materialc"), 2u) << c.m_Fixture;
        EXPECT_EQ(RefCount("/test.materialc"), 1u) << c.m_Fixture;
        EXPECT_NE(qvRender::GetGlyph(font, 'a'), nullptr) << c.m_Fixture;
    }
    // Written over the loaded path by hand. A file that cannot be parsed must leave the material
    // count at 2 as well.
    qvTest::WriteFile(m_Dir + "/font.fontc", std::vector<uint8_t>{0x0a, 0x7f});
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/font.fontc", 0), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(RefCount("/red.materialc"), 2u);
    // Get took these two references outside Load, so the test returns them itself.
    qvResource::Release(m_Factory, test);
    qvResource::Release(m_Factory, red);
}

TEST_F(RenderResourceTest, a_font_that_cannot_be_made_is_not_created_and_holds_nothing)
{
    Put({"missing_material.fontc", "no_cells.fontc"});
    struct Case
    {
        const char*          m_Path;
        // Empty when the file is a fixture already put in place; otherwise written just before the
        // load.
        std::vector<uint8_t> m_Bytes;
        qvResource::Result   m_Result;
        const char*          m_Error;
    };
    // A missing material is reported by the material's path, the other two failures by the font's.
    const Case cases[] = {
        {"/missing_material.fontc", {}, qvResource::RESULT_RESOURCE_NOT_FOUND, "missing.materialc"},
        {"/no_cells.fontc", {}, qvResource::RESULT_FORMAT_ERROR, "The font /no_cells.fontc could not be made."},
        {"/truncated.fontc", {0x0a, 0x40, 0x08}, qvResource::RESULT_FORMAT_ERROR, "/truncated.fontc"},
    };
    for (const Case& c : cases)
    {
        if (!c.m_Bytes.empty())
            qvTest::WriteFile(m_Dir + c.m_Path, c.m_Bytes);
        // Cleared so that a message from the previous case cannot satisfy this one.
        m_Log.Clear();
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
        EXPECT_TRUE(m_Log.Contains(c.m_Error)) << c.m_Path << "\n" << m_Log.All();
        // Nothing else holds the material in this test, so a reference kept by the failed create
        // would show as 1.
        EXPECT_EQ(RefCount("/test.materialc"), 0u) << c.m_Path;
    }
}

// Render scripts and prototypes ----------------------------------------------------------------------

TEST_F(RenderResourceTest, a_render_prototype_runs_its_script_with_its_materials)
{
    const qvGameSystem::RenderResource* bare = (const qvGameSystem::RenderResource*)Load("/bare.renderc");
    const qvGameSystem::RenderResource* render = (const qvGameSystem::RenderResource*)Load("/test.renderc");
    ASSERT_TRUE(bare && render);
    EXPECT_EQ(render->m_Materials.Size(), 1u);
    EXPECT_EQ(bare->m_Materials.Size(), 0u);
    // Both prototypes share one loaded script but run it through separate instances, which is why
    // the materials seen below differ.
    EXPECT_EQ(render->m_Script, bare->m_Script);
    // The hash of the script's path, not of the prototype's.
    EXPECT_EQ(render->m_NameHash, qvHashString64("/rs.render_scriptc"));
    // Loading does not run init: the list read after this call holds a single init, not two.
    EXPECT_EQ(qvRender::InitRenderScriptInstance(render->m_Instance), qvRender::RENDER_SCRIPT_RESULT_OK);
    EXPECT_EQ(RenderEvents(), std::vector<std::string>{"init"});
    EXPECT_EQ(Update(render), std::vector<std::string>{"update with tinted"});
    // Without materials the script runs with an empty table.
    EXPECT_EQ(Update(bare), std::vector<std::string>{"update without tinted"});
}

TEST_F(RenderResourceTest, editing_the_render_script_reloads_it_in_place_and_calls_on_reload)
{
    const qvGameSystem::RenderResource* render = (const qvGameSystem::RenderResource*)Load("/test.renderc");
    ASSERT_NE(render, nullptr);
    qvRender::HRenderScript script = render->m_Script;
    // The second script's content goes under the first one's path, so the prototype still names
    // the same file.
    ASSERT_EQ(ReloadAs("rs2.scriptc", "/rs.render_scriptc"), qvResource::RESULT_OK);
    EXPECT_EQ(render->m_Script, script);
    // The prefix shows that the on_reload of the new content ran, not the one it replaced. Init
    // did not run again.
    EXPECT_EQ(RenderEvents(), std::vector<std::string>{"two: reload"});
    EXPECT_EQ(Update(render), std::vector<std::string>{"two: update with tinted"});

    // A script that does not compile keeps the functions that ran.
    m_Log.Clear();
    EXPECT_EQ(ReloadAs("broken_rs.scriptc", "/rs.render_scriptc"), qvResource::RESULT_FORMAT_ERROR);
    // The list holds the update alone, so the failed reload did not call on_reload either.
    EXPECT_EQ(Update(render), std::vector<std::string>{"two: update with tinted"});
    // An unrelated reload does not call on_reload.
    ASSERT_EQ(ReloadAs("test.materialc", "/test.materialc"), qvResource::RESULT_OK);
    EXPECT_TRUE(RenderEvents().empty());

    // On a first load there are no earlier functions to keep, so the same broken script gives no
    // resource.
    EXPECT_EQ(TryLoad("/broken_rs.render_scriptc"), qvResource::RESULT_FORMAT_ERROR);
    qvTest::WriteFile(m_Dir + "/garbage.render_scriptc", std::vector<uint8_t>{0x0a, 0x7f});
    EXPECT_EQ(TryLoad("/garbage.render_scriptc"), qvResource::RESULT_FORMAT_ERROR);
}

TEST_F(RenderResourceTest, a_render_prototype_recreate_changes_the_instance_only_when_everything_loads)
{
    const qvGameSystem::RenderResource* render = (const qvGameSystem::RenderResource*)Load("/test.renderc");
    ASSERT_NE(render, nullptr);
    qvRender::HRenderScriptInstance instance = render->m_Instance;
    // The prototype holds the single reference, which makes the counts below exact.
    EXPECT_EQ(RefCount("/rs.render_scriptc"), 1u);

    // A material that does not load: the old script and materials stay in effect, and the result
    // is the material's own.
    m_Log.Clear();
    EXPECT_EQ(ReloadAs("missing.renderc", "/test.renderc"), qvResource::RESULT_RESOURCE_NOT_FOUND);
    EXPECT_TRUE(m_Log.Contains("missing.materialc")) << m_Log.All();
    EXPECT_EQ(Update(render), std::vector<std::string>{"update with tinted"});
    // Whatever the failed recreate took before it stopped has been released, and the old material
    // is still held once.
    EXPECT_EQ(RefCount("/rs2.render_scriptc"), 0u);
    EXPECT_EQ(RefCount("/test.materialc"), 1u);
    qvTest::WriteFile(m_Dir + "/test.renderc", std::vector<uint8_t>{0x0a, 0x7f});
    EXPECT_EQ(qvResource::ReloadResource(m_Factory, "/test.renderc", 0), qvResource::RESULT_FORMAT_ERROR);
    EXPECT_EQ(Update(render), std::vector<std::string>{"update with tinted"});

    // Another script, the material under another name: the same instance runs them.
    ASSERT_EQ(ReloadAs("renamed.renderc", "/test.renderc"), qvResource::RESULT_OK);
    EXPECT_EQ(render->m_Instance, instance);
    // The script looks the material up by name, so the renamed one is not found although it is
    // loaded. The single event also shows that the recreate ran neither init nor on_reload.
    EXPECT_EQ(Update(render), std::vector<std::string>{"two: update without tinted"});
    EXPECT_EQ(RefCount("/rs.render_scriptc"), 0u);
    EXPECT_EQ(RefCount("/rs2.render_scriptc"), 1u);
    // Old and new prototype use the same material file: one reference is taken, one released,
    // leaving 1.
    EXPECT_EQ(RefCount("/test.materialc"), 1u);
    // on_reload follows the script the prototype now names.
    ASSERT_EQ(ReloadAs("rs.scriptc", "/rs2.render_scriptc"), qvResource::RESULT_OK);
    EXPECT_EQ(RenderEvents(), std::vector<std::string>{"reload"});

    struct Case
    {
        const char*        m_Path;
        qvResource::Result m_Result;
    };
    // The first file exists but names a material that does not; the second was not stored at all.
    // Both give the same result.
    const Case cases[] = {
        {"/missing.renderc", qvResource::RESULT_RESOURCE_NOT_FOUND},
        {"/nothing.renderc", qvResource::RESULT_RESOURCE_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TryLoad(c.m_Path), c.m_Result) << c.m_Path;
    // Held by the live prototype alone; the failed loads added nothing.
    EXPECT_EQ(RefCount("/rs2.render_scriptc"), 1u);
}
