// UpdateScene's profiler counters. A counter's call site binds to the profiler the first time it
// runs, so this suite has a program of its own that starts the profiler before any scene runs.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <qvlib/image.h>
#include <qvlib/lib.h>
#include <qvlib/profile.h>

#include <gui/gui.h>
#include <script/script.h>

#include "gui_private.h"

namespace
{
    // Copies the counters out by name, so the values stay usable after the profile is released.
    // The lambda captures nothing and gets the map through the context pointer.
    std::map<std::string, uint32_t> Counters(qvProfile::HProfile profile)
    {
        std::map<std::string, uint32_t> values;
        qvProfile::IterateCounterData(profile, &values, [](void* context, const qvProfile::CounterData* data) {
            (*(std::map<std::string, uint32_t>*)context)[data->m_Counter->m_Name] = data->m_Value;
        });
        return values;
    }
}

TEST(GuiCounters, an_update_counts_nodes_textures_particles_and_animations)
{
    qvLib::SetDebugMode(true);
    qvProfile::Initialize(64, 1024, 64);
    ASSERT_TRUE(qvProfile::IsInitialized());
    qvScript::HContext script_context = qvScript::NewContext(0, 0, false);
    qvScript::Initialize(script_context);
    qvGui::NewContextParams context_params;
    context_params.m_ScriptContext = script_context;
    qvGui::HContext context = qvGui::NewContext(context_params);
    qvGui::HScene scene = qvGui::NewScene(context, qvGui::NewSceneParams());

    qvGui::HNode nodes[3];
    for (qvGui::HNode& node : nodes)
        node = qvGui::NewNode(scene, qvVMath::Point3(0, 0, 0), qvVMath::Vector3(1, 1, 0), qvGui::NODE_TYPE_BOX, 0);
    // Leaves two of three nodes active, so the two node counters must differ.
    qvGui::SetNodeEnabled(scene, nodes[2], false);
    int texture = 0;
    uint8_t pixel = 0;
    // One static and two dynamic textures give three different numbers for the static, dynamic and
    // total counters, so a mix-up between them would show.
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::AddTexture(scene, 1, &texture, qvGui::NODE_TEXTURE_TYPE_TEXTURE, 1, 1));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(scene, 2, 1, 1, qvImage::TYPE_LUMINANCE, false, &pixel, 1));
    ASSERT_EQ(qvGui::RESULT_OK, qvGui::NewDynamicTexture(scene, 3, 1, 1, qvImage::TYPE_LUMINANCE, false, &pixel, 1));
    // Four animations, of which those of the disabled node do not run.
    qvGui::AnimateNodeHash(scene, nodes[0], qvHashString64("position.x"), qvVMath::Vector4(1.0f), qvEasing::Curve(),
                           qvGui::PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, 0, 0, 0);
    // The whole color makes one animation per component: these four and the one above are the five
    // counted. As their node is disabled, only position.x is counted as active.
    qvGui::AnimateNodeHash(scene, nodes[2], qvHashString64("color"), qvVMath::Vector4(0.0f), qvEasing::Curve(),
                           qvGui::PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, 0, 0, 0);
    // Closes the frame that holds the setup, so the profile taken after the update covers that
    // update alone.
    qvProfile::Release(qvProfile::Begin());

    qvGui::UpdateScene(scene, 0.1f);
    // Beginning the next frame hands back the one just recorded, which has to be released once it
    // is read.
    qvProfile::HProfile profile = qvProfile::Begin();
    std::map<std::string, uint32_t> counters = Counters(profile);
    qvProfile::Release(profile);
    EXPECT_EQ(3u, counters["Gui.Nodes"]);
    EXPECT_EQ(2u, counters["Gui.ActiveNodes"]);
    EXPECT_EQ(1u, counters["Gui.StaticTextures"]);
    EXPECT_EQ(2u, counters["Gui.DynamicTextures"]);
    EXPECT_EQ(3u, counters["Gui.Textures"]);
    EXPECT_EQ(0u, counters["Gui.Particlefx"]);
    EXPECT_EQ(5u, counters["Gui.Animations"]);
    EXPECT_EQ(1u, counters["Gui.ActiveAnimations"]);

    // Taken down in reverse order of creation: DeleteContext still needs the script context, and
    // the profiler, started first, stops last.
    qvGui::DeleteScene(scene);
    qvGui::DeleteContext(context, script_context);
    qvScript::Finalize(script_context);
    qvScript::DeleteContext(script_context);
    qvProfile::Finalize();
}
