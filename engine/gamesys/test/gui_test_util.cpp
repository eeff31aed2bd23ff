/*
 * Encodes and decodes protobuf text through protoc, supplies a custom gui node type that logs its
 * calls, and implements the gui fixture. The fixture's Put functions write scenes, scripts and
 * objects under m_Dir; SpawnGui then asks the factory for an object by its path, so the files must
 * be written before it is called. AddTypeContexts makes the gui context and RemoveTypeContexts
 * deletes it once the resource types are gone. The node functions share one call list that lasts
 * for the whole process and is not emptied here, so a test that compares it has to clear it first.
 */
#include "gui_test_util.h"
#include "gui_particle_standin.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <sstream>

#include <gameobject/gameobject.h>
#include <particle/particle.h>
#include <qvtest/files.h>
#include <qvtest/process.h>
#include <resource/resource.h>

namespace qvGameSystemTest
{
    // Serves both as --proto_path and as the prefix of the schema file, because protoc accepts a
    // file on its command line only if it lies under a proto path.
    static std::string EngineDir()
    {
        return std::string(GAMESYS_TEST_DIR) + "/../..";
    }

    std::vector<uint8_t> ProtocEncode(const std::string& text, const char* type, const char* proto)
    {
        std::string dir = qvTest::MakeTestDir("protoc_encode");
        qvTest::WriteFile(dir + "/in.txt", std::vector<uint8_t>(text.begin(), text.end()));
        std::string errors = qvTest::CommandOutput(std::string(PROTOC) + " --proto_path=" + EngineDir() +
                                                   " --encode=" + type + " " + EngineDir() + "/" + proto + " < " +
                                                   dir + "/in.txt > " + dir + "/out.bin 2>&1 && echo encoded");
        // The shell echoes "encoded" only if protoc exits with zero. This is EXPECT rather than
        // ASSERT because gtest's fatal assertions cannot be used in a function that returns a
        // value, so the caller carries on after a failure.
        EXPECT_NE(errors.find("encoded"), std::string::npos) << errors << text;
        std::vector<uint8_t> bytes = qvTest::ReadFile(dir + "/out.bin");
        qvTest::Run({"rm", "-rf", dir});
        return bytes;
    }

    std::string ProtocDecodeBytes(const std::vector<uint8_t>& bytes, const char* type, const char* proto)
    {
        std::string dir = qvTest::MakeTestDir("protoc_decode");
        qvTest::WriteFile(dir + "/in.bin", bytes);
        // Standard error is merged into the returned text, so protoc's complaint stands beside the
        // "protoc failed" marker. No test failure is raised here; the caller has to look at the
        // text.
        std::string text = qvTest::CommandOutput(std::string(PROTOC) + " --proto_path=" + EngineDir() +
                                                 " --decode=" + type + " " + EngineDir() + "/" + proto + " < " +
                                                 dir + "/in.bin 2>&1 || echo 'protoc failed'");
        qvTest::Run({"rm", "-rf", dir});
        return text;
    }

    // One forward pass: each wanted line uses up lines of whole as far as its match. With whole "a
    // b c" (one letter a line), part "a c" passes, but "c a" fails because the search for c has
    // already consumed a. A line repeated in part must be repeated in whole, and an empty part
    // passes.
    bool LinesInOrder(const std::string& part, const std::string& whole)
    {
        std::istringstream wanted(part);
        std::istringstream have(whole);
        std::string line;
        std::string other;
        while (std::getline(wanted, line))
        {
            bool found = false;
            // found is tested before getline, so a match does not swallow the following line,
            // which the next wanted line may need.
            while (!found && std::getline(have, other))
                found = other == line;
            if (!found)
                return false;
        }
        return true;
    }

    // The text form of a protobuf string literal's contents.
    static std::string Escape(const std::string& text)
    {
        std::string out;
        // Unsigned, so that bytes from 128 up give octal values up to \377 instead of
        // sign-extended negative numbers.
        for (unsigned char c : text)
        {
            // The quote and the backslash are printable but take the octal path too, since they
            // would end the literal or start an escape.
            if (c >= 32 && c < 127 && c != '"' && c != '\\')
            {
                out += (char)c;
            }
            else
            {
                char octal[8];
                // The three digits are padded so that a digit following in the text is not read as
                // part of the escape: a newline and then 7 become \0127, which parses as \012 and
                // 7.
                snprintf(octal, sizeof(octal), "\\%03o", c);
                out += octal;
            }
        }
        return out;
    }

    // The custom node type -------------------------------------------------------------------------

    std::vector<std::string>& TestNodeCalls()
    {
        // Built on the first call, so it is ready whichever node or type function runs first. The
        // reference lets a test clear the list.
        static std::vector<std::string> calls;
        return calls;
    }

    uint32_t TestNodeType()
    {
        // The string has to match the name in the descriptor at the end of the file.
        return qvHashString32("test_node");
    }

    static void* TestNodeCreate(const qvGameSystem::CompGuiNodeContext* node)
    {
        (void)node;
        TestNodeCalls().push_back("create");
        // The node owns this int: the other node functions receive it as m_NodeData, and
        // TestNodeDestroy frees it.
        return new int(0);
    }

    // Reads the node's id and parent from the scene, so the node must still be there when this
    // runs. A null parent is logged as "root".
    static void TestNodeDestroy(const qvGameSystem::CompGuiNodeContext* node)
    {
        qvGui::HNode parent = qvGui::GetNodeParent(node->m_Scene, node->m_Node);
        TestNodeCalls().push_back(std::string("destroy ") +
                                  qvHashReverseSafe64(qvGui::GetNodeId(node->m_Scene, node->m_Node)) + " under " +
                                  (parent ? qvHashReverseSafe64(qvGui::GetNodeId(node->m_Scene, parent)) : "root"));
        delete (int*)node->m_NodeData;
    }

    static void* TestNodeClone(const qvGameSystem::CompGuiNodeContext* node)
    {
        TestNodeCalls().push_back("clone");
        // A new int with the source's count, so that each node deletes its own. A clone of a node
        // updated three times starts at 3.
        return new int(*(int*)node->m_NodeData);
    }

    static void TestNodeUpdate(const qvGameSystem::CompGuiNodeContext* node, float dt)
    {
        (void)dt;
        TestNodeCalls().push_back("update");
        ++*(int*)node->m_NodeData;
    }

    // Writes three vertices laid out by the caller's format: offset 0 takes three position floats,
    // offset 1 two uv floats, offset 2 four colour floats. Packed, that is a stride of 36, so out
    // holds 108 bytes and the last vertex starts at byte 72.
    static void TestNodeVertices(const qvGameSystem::CompGuiNodeContext* node,
                                 const qvGameSystem::CompGuiNodeVertexFormat* format, qvArray<uint8_t>& out)
    {
        (void)node;
        TestNodeCalls().push_back("vertices");
        static const float CORNERS[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        out.SetCapacity(3 * format->m_Stride);
        out.SetSize(3 * format->m_Stride);
        for (uint32_t i = 0; i < 3; ++i)
        {
            uint8_t* vertex = out.Begin() + i * format->m_Stride;
            float position[3] = {CORNERS[i][0], CORNERS[i][1], 0.0f};
            float color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
            memcpy(vertex + format->m_Offsets[0], position, sizeof(position));
            // The corner's x and y double as its uv.
            memcpy(vertex + format->m_Offsets[1], CORNERS[i], sizeof(CORNERS[i]));
            memcpy(vertex + format->m_Offsets[2], color, sizeof(color));
        }
    }

    static void TestNodeDescApplied(const qvGameSystem::CompGuiNodeContext* node, const qvGuiQDF::NodeDesc* desc)
    {
        (void)node;
        TestNodeCalls().push_back(std::string("desc ") + desc->m_Id);
    }

    static int TestNodeTypeCreate(const qvGameSystem::CustomNodeTypeCreateCtx* ctx, qvGameSystem::CustomNodeType* type)
    {
        // The entry shows whether both contexts arrived; if either is null, the longer text is
        // logged.
        TestNodeCalls().push_back(ctx->m_GuiContext && ctx->m_RenderContext ? "type create" : "type create, no contexts");
        // Null because none of the node functions reads it; their state is the int of each node
        // and the call list.
        type->m_Context = 0;
        type->m_CreateNode = TestNodeCreate;
        type->m_DestroyNode = TestNodeDestroy;
        type->m_CloneNode = TestNodeClone;
        type->m_UpdateNode = TestNodeUpdate;
        type->m_GetVertices = TestNodeVertices;
        type->m_NodeDescApplied = TestNodeDescApplied;
        return 0;
    }

    // Only logs, since TestNodeTypeCreate allocates nothing.
    static int TestNodeTypeDestroy(const qvGameSystem::CustomNodeTypeCreateCtx* ctx, qvGameSystem::CustomNodeType* type)
    {
        (void)ctx;
        (void)type;
        TestNodeCalls().push_back("type destroy");
        return 0;
    }

    // Gui contexts -----------------------------------------------------------------------------------

    void GuiTest::AddTypeContexts()
    {
        GameSysTest::AddTypeContexts();
        // A fatal assertion in a called function returns from that function only, so the failure
        // has to be checked here before going on.
        if (HasFatalFailure())
            return;
        qvGui::NewContextParams params;
        params.m_ScriptContext = m_Context;
        params.m_GetURLCallback = qvGameSystem::GuiGetURLCallback;
        params.m_GetUserDataCallback = qvGameSystem::GuiGetUserDataCallback;
        params.m_ResolvePathCallback = qvGameSystem::GuiResolvePathCallback;
        params.m_GetTextMetricsCallback = qvGameSystem::GuiGetTextMetricsCallback;
        params.m_PhysicalWidth = m_PhysicalWidth;
        params.m_PhysicalHeight = m_PhysicalHeight;
        // The project size equals the window size, 640 by 480 unless a test changes the members
        // before this runs.
        params.m_DefaultProjectWidth = m_PhysicalWidth;
        params.m_DefaultProjectHeight = m_PhysicalHeight;
        m_GuiContext = qvGui::NewContext(params);
        ASSERT_NE(m_GuiContext, nullptr);
        // Both tables are keyed by the hash of the type's extension and must agree: "guic" gets
        // the gui context, "gui_scriptc" the Lua context.
        m_ResourceContexts.Put(qvHashString64("guic"), m_GuiContext);
        m_ResourceContexts.Put(qvHashString64("gui_scriptc"), m_Context);
        m_CreateContext.m_Contexts.Put(qvHashString64("guic"), m_GuiContext);
        m_CreateContext.m_Contexts.Put(qvHashString64("gui_scriptc"), m_Context);
    }

    void GuiTest::RemoveTypeContexts()
    {
        // The types go first, while the gui context that m_ResourceContexts points to is still
        // alive. The null checks cover a set-up that stopped early.
        if (m_Factory)
            qvResource::DeregisterTypes(m_Factory, &m_ResourceContexts);
        if (m_GuiContext)
            qvGui::DeleteContext(m_GuiContext, m_Context);
        m_GuiContext = 0;
    }

    void GuiTest::SetUp()
    {
        GameSysTest::SetUp();
        if (HasFatalFailure())
            return;
        // Needs the factory, hence after the base set-up. An already registered type also gives
        // RESULT_OK.
        ASSERT_EQ(RegisterParticleStandIn(m_Factory), qvResource::RESULT_OK);
        // What the real "particlefxc" type gets for the suites' effect.
        PutShaders();
        Put({"gui_spark.texturesetc", "gui_spark.texturec", "gui_spark.materialc"});
    }

    // Data ---------------------------------------------------------------------------------------------

    void GuiTest::PutScene(const std::string& path, const std::string& text)
    {
        // The path is appended directly to m_Dir, so it must start with a slash.
        qvTest::WriteFile(m_Dir + path, ProtocEncode(text, "gui.scene_desc", "gamesys/proto/gui.proto"));
    }

    void GuiTest::PutGuiScript(const std::string& path, const std::string& lua, const std::vector<std::string>& modules,
                               const std::vector<std::string>& resources)
    {
        // Only the Lua source is escaped: print("a") becomes print(\042a\042). Paths and module
        // names go into their literals unchanged, so they must not contain quotes or backslashes.
        std::string text = "source { script: \"" + Escape(lua) + "\" filename: \"" + path + "\" }\n";
        for (const std::string& module : modules)
            text += "modules: \"" + module + "\"\n";
        for (const std::string& resource : resources)
            text += "resources: \"" + resource + "\"\n";
        qvTest::WriteFile(m_Dir + path, ProtocEncode(text, "lua.lua_module", "gameobject/proto/lua_module.proto"));
    }

    void GuiTest::PutGuiObject(const std::string& name, const std::string& scene_path)
    {
        // The id "gui" is the default component name of GuiOf.
        std::string text = "components { id: \"gui\" component: \"" + scene_path + "\" }\n";
        qvTest::WriteFile(m_Dir + "/" + name + ".goc",
                          ProtocEncode(text, "game_object.prototype_desc", "gameobject/proto/gameobject_desc.proto"));
    }

    void GuiTest::PutGuiMaterial()
    {
        PutShaders();
        Put({"gui.materialc"});
    }

    qvGameObject::HInstance GuiTest::SpawnGui(qvGameObject::HCollection collection, const std::string& prototype,
                                              const char* id)
    {
        std::string path = "/" + prototype + ".goc";
        void* resource = 0;
        if (qvResource::Get(m_Factory, path.c_str(), &resource) != qvResource::RESULT_OK)
            return 0;
        qvGameObject::HInstance instance =
            qvGameObject::Spawn(collection, (qvGameObject::HPrototype)resource, path.c_str(), qvHashString64(id), 0,
                                0, qvVMath::Point3(0, 0, 0), qvVMath::Quat(0, 0, 0, 1), qvVMath::Vector3(1, 1, 1));
        // Released whether or not the spawn succeeded, so a failed one leaves no extra reference
        // to distort RefCount.
        qvResource::Release(m_Factory, resource);
        return instance;
    }

    // Null if the lookup fails. The type index is not compared, so the named component must be a
    // gui one for the cast to hold.
    qvGameSystem::GuiComponent* GuiTest::GuiOf(qvGameObject::HInstance instance, const char* component)
    {
        uint32_t type_index = 0;
        uintptr_t user_data = 0;
        if (qvGameObject::GetComponentUserData(instance, qvHashString64(component), &type_index, &user_data) !=
            qvGameObject::RESULT_OK)
            return 0;
        return (qvGameSystem::GuiComponent*)user_data;
    }

    qvGameSystem::GuiWorld* GuiTest::GuiWorldOf(qvGameObject::HCollection collection)
    {
        uint32_t index = qvGameObject::GetComponentTypeIndex(collection, qvHashString64("guic"));
        return (qvGameSystem::GuiWorld*)qvGameObject::GetWorld(collection, index);
    }

    uint32_t GuiTest::RefCount(const char* path)
    {
        return qvResource::GetRefCount(m_Factory, qvHashString64(path));
    }
}

// Sits outside the namespace, hence the qualified names, and in this file because both functions
// are static. The node functions are reached through the table TestNodeTypeCreate fills.
QV_DECLARE_COMPGUI_NODE_TYPE(g_TestNodeTypeDescriptor, "test_node", qvGameSystemTest::TestNodeTypeCreate,
                             qvGameSystemTest::TestNodeTypeDestroy);
