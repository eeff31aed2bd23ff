/*
 * Turns one scene's rows of the model's node table into live nodes, creating each, setting its
 * properties and then linking it to a parent made earlier in the same loop. The returned handles
 * keep the table's order, so a model index also finds its node.
 */
#ifndef GUI_MODEL_SCENE_H
#define GUI_MODEL_SCENE_H

// The nodes of one of the numpy model's random trees, made in a scene.

#include <vector>

#include "gui_model_reference.h"
#include "gui_test_util.h"

namespace gui_test
{
    // Node i of the model is nodes[i]; with ids, node i is called "n<i>".
    inline std::vector<qvGui::HNode> BuildModelNodes(qvGui::HScene scene, const gui_model::TransformScene& s,
                                                     bool ids = false)
    {
        std::vector<qvGui::HNode> nodes;
        for (uint32_t i = 0; i < s.m_NodeCount; ++i)
        {
            // Rows of all scenes share one table, while i and m_Parent count from the scene's own
            // first row: with m_FirstNode 40, node 2 is row 42 and parent 0 is row 40.
            const gui_model::TransformNode& m = gui_model::TRANSFORM_NODES[s.m_FirstNode + i];
            qvVMath::Point3 position(m.m_Position[0], m.m_Position[1], m.m_Position[2]);
            qvVMath::Vector3 size(m.m_Size[0], m.m_Size[1], m.m_Size[2]);
            qvGui::HNode node = qvGui::NewNode(scene, position, size, (qvGui::NodeType)m.m_Type, 0);
            if (ids)
                qvGui::SetNodeId(scene, node, ("n" + std::to_string(i)).c_str());
            qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_ROTATION,
                                   qvVMath::Vector4(m.m_Rotation[0], m.m_Rotation[1], m.m_Rotation[2], 0.0f));
            qvGui::SetNodeProperty(scene, node, qvGui::PROPERTY_SCALE,
                                   qvVMath::Vector4(m.m_Scale[0], m.m_Scale[1], m.m_Scale[2], 0.0f));
            qvGui::SetNodePivot(scene, node, (qvGui::Pivot)m.m_Pivot);
            qvGui::SetNodeAdjustMode(scene, node, (qvGui::AdjustMode)m.m_AdjustMode);
            qvGui::SetNodeXAnchor(scene, node, (qvGui::XAnchor)m.m_XAnchor);
            qvGui::SetNodeYAnchor(scene, node, (qvGui::YAnchor)m.m_YAnchor);
            // A negative parent marks a root. Other parents must come before their children in the
            // table, because nodes holds only the handles made so far.
            if (m.m_Parent >= 0)
            {
                EXPECT_EQ(qvGui::RESULT_OK, qvGui::SetNodeParent(scene, node, nodes[m.m_Parent], false));
            }
            nodes.push_back(node);
        }
        return nodes;
    }
}

#endif
