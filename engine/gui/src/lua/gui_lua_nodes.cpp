#include <qvlib/handle.h>
#include <qvsdk/qvlib/assert.h>

#include <script/script.h>
#include <script/script_vmath.h>

#include "../gui_private.h"
#include "gui_lua_private.h"

// The gui functions that find nodes, make and delete them, move them in the node tree, enable
// them and clone them. Every one checks all its arguments and its caller before it changes
// anything; the checks run in the order the functions list their arguments.

namespace qvGui
{
    qvVMath::Point3 CheckPosition(lua_State* L, int index)
    {
        if (qvVMath::Vector4* v = qvScript::ToVector4(L, index))
            return qvVMath::Point3(v->x, v->y, v->z);
        return qvVMath::Point3(*qvScript::CheckVector3(L, index));
    }

    // Lookup and ids --------------------------------------------------------------------------------

    static int Gui_GetNode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene = CheckCallingScene(L);
        HNode node;
        // Numbers count as strings here, as Lua has them.
        if (lua_isstring(L, 1))
        {
            const char* id = lua_tostring(L, 1);
            node = GetNodeById(scene, id);
            if (node == 0)
                return QV_LUA_ERROR("No such node: %s", id);
        }
        else
        {
            qvHashId id = qvScript::CheckHash(L, 1);
            node = GetNodeById(scene, id);
            if (node == 0)
                return QV_LUA_ERROR("No such node: '%s'", qvHashReverseSafe64(id));
        }
        PushNodeProxy(L, scene, node);
        return 1;
    }

    static int Gui_GetId(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvScript::PushHash(L, CheckNode(L, 1, 0)->m_NodeId);
        return 1;
    }

    static int Gui_SetId(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        CheckCallingScene(L);
        InternalNode* n = CheckNode(L, 1, 0);
        n->m_NodeId = qvScript::CheckHashOrString(L, 2);
        return 0;
    }

    static int Gui_GetIndex(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene = CheckCallingScene(L);
        InternalNode* n = CheckNode(L, 1, 0);
        uint16_t* head;
        uint16_t* tail;
        GetNodeChildListHeads(scene, n, &head, &tail);
        // Nodes marked for deletion are still in the list and count like any other.
        int index = 0;
        for (uint16_t i = *head; i != n->m_Index; i = scene->m_Nodes[i].m_NextIndex)
        {
            QV_ASSERT(i != INVALID_INDEX);
            ++index;
        }
        lua_pushnumber(L, index);
        return 1;
    }

    static int Gui_DeleteNode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        InternalNode* n = CheckNode(L, 1, 0);
        if (IsBoneNode(n))
            return QV_LUA_ERROR("Unable to delete bone nodes");
        // The scene deletes it after the script's update; until then the proxy stays usable.
        n->m_DeletePending = 1;
        return 0;
    }

    // Creation ----------------------------------------------------------------------------------------

    HNode NewScriptNode(lua_State* L, HScene scene, const qvVMath::Point3& position, const qvVMath::Vector3& size,
                        NodeType type)
    {
        HNode node = NewNode(scene, position, size, type, 0);
        if (node == 0)
            luaL_error(L, "Out of nodes (max %d)", (int)scene->m_Nodes.Capacity());
        return node;
    }

    // A box or pie node of the given size.
    static int NewShapeNode(lua_State* L, NodeType type)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvVMath::Point3 position = CheckPosition(L, 1);
        qvVMath::Vector3 size = *qvScript::CheckVector3(L, 2);
        HScene scene = CheckCallingScene(L);
        PushNodeProxy(L, scene, NewScriptNode(L, scene, position, size, type));
        return 1;
    }

    static int Gui_NewBoxNode(lua_State* L)
    {
        return NewShapeNode(L, NODE_TYPE_BOX);
    }

    static int Gui_NewPieNode(lua_State* L)
    {
        return NewShapeNode(L, NODE_TYPE_PIE);
    }

    static int Gui_NewTextNode(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        qvVMath::Point3 position = CheckPosition(L, 1);
        const char* text = luaL_checkstring(L, 2);
        HScene scene = CheckCallingScene(L);

        // Sized by the font the node will draw with, measured on one line.
        void* font = scene->m_DefaultFont ? scene->m_DefaultFont : scene->m_Context->m_DefaultFont;
        qvVMath::Vector3 size(1.0f, 1.0f, 1.0f);
        GetTextMetricsCallback measure = scene->m_Context->m_GetTextMetricsCallback;
        if (font && measure)
        {
            TextMetrics metrics = {};
            measure(font, text, 0.0f, false, 1.0f, 0.0f, &metrics);
            size = qvVMath::Vector3(metrics.m_Width, metrics.m_MaxAscent + metrics.m_MaxDescent, 1.0f);
        }
        HNode node = NewScriptNode(L, scene, position, size, NODE_TYPE_TEXT);
        GetNode(scene, node)->m_Font = font;
        SetNodeText(scene, node, text);
        PushNodeProxy(L, scene, node);
        return 1;
    }

    // Hierarchy ---------------------------------------------------------------------------------------

    static int Gui_GetParent(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene = CheckCallingScene(L);
        InternalNode* n = CheckNode(L, 1, 0);
        if (n->m_ParentIndex == INVALID_INDEX)
            lua_pushnil(L);
        else
            PushNodeProxy(L, scene, GetNodeHandle(&scene->m_Nodes[n->m_ParentIndex]));
        return 1;
    }

    static int Gui_SetParent(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HNode node = CheckNodeArg(L, 1);
        HNode parent = CheckNodeOrNil(L, 2);
        bool keep_scene_transform = lua_gettop(L) > 2 && lua_isboolean(L, 3) && lua_toboolean(L, 3);
        HScene scene = CheckCallingScene(L);
        if (IsBoneNode(GetNode(scene, node)))
            return 0;
        Result result = SetNodeParent(scene, node, parent, keep_scene_transform);
        if (result == RESULT_INF_RECURSION)
            return QV_LUA_ERROR("Unable to set parent since it would cause an infinite loop");
        if (result != RESULT_OK)
            return QV_LUA_ERROR("An unexpected error occurred");
        return 0;
    }

    static int MoveNode(lua_State* L, bool above)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HNode node = CheckNodeArg(L, 1);
        HNode reference = CheckNodeOrNil(L, 2);
        HScene scene = CheckCallingScene(L);
        if (above)
            MoveNodeAbove(scene, node, reference);
        else
            MoveNodeBelow(scene, node, reference);
        return 0;
    }

    static int Gui_MoveAbove(lua_State* L)
    {
        return MoveNode(L, true);
    }

    static int Gui_MoveBelow(lua_State* L)
    {
        return MoveNode(L, false);
    }

    static int Gui_ResetNodes(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        ResetNodes(CheckCallingScene(L));
        return 0;
    }

    static int Gui_IsEnabled(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HNode node = CheckNodeArg(L, 1);
        bool recursive = lua_gettop(L) >= 2 && lua_toboolean(L, 2);
        HScene scene = CheckCallingScene(L);
        lua_pushboolean(L, IsNodeEnabled(scene, node, recursive));
        return 1;
    }

    static int Gui_SetEnabled(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HNode node = CheckNodeArg(L, 1);
        bool enabled = lua_toboolean(L, 2) != 0;
        SetNodeEnabled(CheckCallingScene(L), node, enabled);
        return 0;
    }

    // Cloning -----------------------------------------------------------------------------------------

    static int Gui_Clone(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HNode node = CheckNodeArg(L, 1);
        HScene scene = CheckCallingScene(L);
        HNode clone = 0;
        Result result = CloneNode(scene, node, &clone);
        if (result == RESULT_OUT_OF_RESOURCES)
            return QV_LUA_ERROR("Not enough resources to clone the node");
        if (result != RESULT_OK)
            return QV_LUA_ERROR("An unexpected error occurred");
        // The clone becomes its source's sibling, drawn right above it.
        MoveNodeAbove(scene, clone, node);
        PushNodeProxy(L, scene, clone);
        return 1;
    }

    // The clone_tree table's "__index": a string key reads the entry of its hash.
    static int CloneTree_Index(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        if (lua_type(L, 2) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* key = lua_tolstring(L, 2, &length);
            qvScript::PushHash(L, qvHashBuffer64(key, (uint32_t)length));
        }
        else
        {
            lua_pushvalue(L, 2);
        }
        lua_rawget(L, 1);
        return 1;
    }

    // Clones the subtree of the node at source_root into the table on top of the stack, each clone
    // under the hash of its id, children in sibling order under their parent's clone. The walk is
    // depth first without recursion; clones land outside the subtree being walked, so its links
    // stay as they were. clone_of maps a source index to its clone's (scratch of node capacity).
    // The root's clone is left last at root level.
    static Result CloneSubtree(lua_State* L, HScene scene, uint16_t source_root, uint16_t* clone_of, HNode* out_root)
    {
        for (uint16_t index = source_root; index != INVALID_INDEX; index = NextInSubtree(scene, source_root, index))
        {
            HNode source = GetNodeHandle(&scene->m_Nodes[index]);
            HNode clone = 0;
            Result result = CloneNode(scene, source, &clone);
            if (result != RESULT_OK)
                return result;
            clone_of[index] = (uint16_t)qvHandle::GetIndex(clone);
            if (index == source_root)
            {
                *out_root = clone;
            }
            else
            {
                uint16_t parent_clone = clone_of[scene->m_Nodes[index].m_ParentIndex];
                SetNodeParent(scene, clone, GetNodeHandle(&scene->m_Nodes[parent_clone]), false);
            }
            qvScript::PushHash(L, scene->m_Nodes[index].m_NodeId);
            PushNodeProxy(L, scene, clone);
            lua_rawset(L, -3);
        }
        return RESULT_OK;
    }

    static int Gui_CloneTree(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, CloneTree_Index);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);

        HScene scene = CheckCallingScene(L);
        HNode root = CheckNodeOrNil(L, 1);

        // Scratch that goes with Lua's collection, whatever happens below.
        uint16_t* clone_of = (uint16_t*)lua_newuserdata(L, scene->m_Nodes.Capacity() * sizeof(uint16_t));
        lua_insert(L, -2);

        Result result = RESULT_OK;
        if (root != 0)
        {
            InternalNode* n = GetNode(scene, root);
            HNode clone = 0;
            result = CloneSubtree(L, scene, n->m_Index, clone_of, &clone);
            if (result == RESULT_OK)
            {
                HNode parent = n->m_ParentIndex != INVALID_INDEX ? GetNodeHandle(&scene->m_Nodes[n->m_ParentIndex]) : 0;
                SetNodeParent(scene, clone, parent, false);
            }
        }
        else
        {
            // The clones join the root list behind its last node: the walk stops there.
            uint16_t last = scene->m_RenderTail;
            for (uint16_t index = scene->m_RenderHead; index != INVALID_INDEX && result == RESULT_OK;)
            {
                uint16_t next = index != last ? scene->m_Nodes[index].m_NextIndex : INVALID_INDEX;
                HNode clone = 0;
                result = CloneSubtree(L, scene, index, clone_of, &clone);
                index = next;
            }
        }

        lua_remove(L, -2);
        if (result != RESULT_OK)
        {
            lua_pop(L, 1);
            if (result == RESULT_OUT_OF_RESOURCES)
                return QV_LUA_ERROR("Not enough resources to clone the node tree");
            return QV_LUA_ERROR("An unexpected error occurred");
        }
        return 1;
    }

    const luaL_Reg NODE_FUNCTIONS[] = {
        {"get_node", Gui_GetNode},
        {"get_id", Gui_GetId},
        {"set_id", Gui_SetId},
        {"get_index", Gui_GetIndex},
        {"delete_node", Gui_DeleteNode},
        {"new_box_node", Gui_NewBoxNode},
        {"new_text_node", Gui_NewTextNode},
        {"new_pie_node", Gui_NewPieNode},
        {"get_parent", Gui_GetParent},
        {"set_parent", Gui_SetParent},
        {"move_above", Gui_MoveAbove},
        {"move_below", Gui_MoveBelow},
        {"clone", Gui_Clone},
        {"clone_tree", Gui_CloneTree},
        {"reset_nodes", Gui_ResetNodes},
        {"is_enabled", Gui_IsEnabled},
        {"set_enabled", Gui_SetEnabled},
        {0, 0},
    };
}
