#ifndef GAMESYS_GUI_TEST_UTIL_H
#define GAMESYS_GUI_TEST_UTIL_H

// What the gui suites share: the game-system fixture with a gui context made as the engine makes
// it (the shared Lua context, the game systems' four callbacks), handed to the statically
// described gui types; scenes, gui scripts and game objects written as protobuf text and encoded
// by protoc while the test runs; a stand-in "particlefxc" type (the prototype alone, no material or
// tile source) while the game systems register none.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <gui/gui.h>

#include "components/comp_gui.h"
#include "gamesys_test_util.h"

namespace qvGameSystemTest
{
    // protoc --encode of a text as the message type of the schema (a path under engine/).
    std::vector<uint8_t> ProtocEncode(const std::string& text, const char* type, const char* proto);
    // protoc --decode of wire bytes; "protoc failed" in the text when protoc refuses them.
    std::string ProtocDecodeBytes(const std::vector<uint8_t>& bytes, const char* type, const char* proto);
    // Whether every line of part appears in whole, in the same order, among the lines of whole.
    bool LinesInOrder(const std::string& part, const std::string& whole);

    // The custom node type "test_node" the gui suites register: its nodes' data is a heap int
    // counting updates, and every call of its functions is noted ("type create", "create",
    // "destroy <node id> under <parent id or root>", "clone", "update", "vertices", "desc <node
    // id>", "type destroy"). get-vertices
    // answers one triangle (0,0) (1,0) (0,1), uv (0,0) (1,0) (0,1), colour (1, 0.5, 0.25, 1).
    uint32_t TestNodeType();
    std::vector<std::string>& TestNodeCalls();

    class GuiTest : public GameSysTest
    {
    protected:
        void SetUp() override;
        void AddTypeContexts() override;
        void RemoveTypeContexts() override;

        // A scene_desc text, encoded, at the path.
        void PutScene(const std::string& path, const std::string& text);
        // A gui script of the Lua source at the path; modules are (name, resource path) pairs, and
        // resources may name fewer files than there are modules.
        void PutGuiScript(const std::string& path, const std::string& lua,
                          const std::vector<std::string>& modules = {}, const std::vector<std::string>& resources = {});
        // A prototype at "/<name>.goc" with one gui component "gui" of the scene.
        void PutGuiObject(const std::string& name, const std::string& scene_path);
        // The shaders and the world-space gui material at "/gui.materialc".
        void PutGuiMaterial();

        // An instance of "/<prototype>.goc" in the collection, created and initialised (it joins the
        // updates at the next frame); null when it could not be made.
        qvGameObject::HInstance SpawnGui(qvGameObject::HCollection collection, const std::string& prototype,
                                         const char* id);
        qvGameSystem::GuiComponent* GuiOf(qvGameObject::HInstance instance, const char* component = "gui");
        qvGameSystem::GuiWorld* GuiWorldOf(qvGameObject::HCollection collection);
        // A loaded resource's current reference count.
        uint32_t RefCount(const char* path);

        qvGui::HContext m_GuiContext = 0;
        // The window size the gui context is made with.
        uint32_t        m_PhysicalWidth = 640;
        uint32_t        m_PhysicalHeight = 480;
    };
}

#endif
