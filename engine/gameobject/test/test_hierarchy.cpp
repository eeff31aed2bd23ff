// Hierarchy and transforms: depth limits, re-parenting, deletion and release inside a tree,
// world transforms and set_parent against numpy references, euler angles and bones.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/log_capture.h>

#include "gameobject/proto/gameobject_qdf.h"
#include "gameobject_test_util.h"

using namespace qvGameObject;
using namespace qvGameObjectTest;

namespace
{
    // The hierarchy invariants: every listed instance sits at its level position, children point
    // back at their parent one level up, and every live instance is listed once.
    void ExpectConsistent(HCollection collection)
    {
        // The walk checks each list entry against the fields the instance keeps about itself, so a
        // move that updates only one side is caught here.
        Collection* record = Record(collection);
        uint32_t listed = 0;
        for (uint32_t level = 0; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            const qvArray<uint16_t>& indices = record->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                Instance* instance = record->m_Instances[indices[i]];
                ASSERT_NE(instance, nullptr);
                EXPECT_EQ(instance->m_Depth, level);
                // Depth and level index together name exactly one slot, so an instance listed
                // twice fails at one of the two places.
                EXPECT_EQ(instance->m_LevelIndex, i);
                Instance* parent = GetInstance(record, instance->m_Parent);
                // An instance whose parent index gives no instance must be a root. One left at
                // depth 2 after losing its parent would fail in the else branch.
                if (parent)
                {
                    EXPECT_EQ(parent->m_Depth + 1u, level);
                    EXPECT_TRUE(IsChildOf(instance, parent));
                }
                else
                {
                    EXPECT_EQ(level, 0u);
                }
                ++listed;
            }
        }
        // With duplicates ruled out above, an equal count means that no live instance is missing
        // from the lists.
        EXPECT_EQ(listed, (uint32_t)record->m_InstanceIndices.Size());
    }

    // Only queues the move; it takes effect when the caller dispatches the collection's messages.
    // A parent id of 0 asks for no parent, and a nonzero keep asks for the world transform to be
    // kept in place of the local one.
    void PostSetParent(HCollection collection, qvMessage::HSocket sender, qvHashId child, qvHashId parent, uint32_t keep)
    {
        qvGameObjectQDF::SetParent message;
        message.m_ParentId = parent;
        message.m_KeepWorldTransform = keep;
        ASSERT_EQ(Post(collection, sender, child, 0, qvGameObjectQDF::SetParent::m_QDFDescriptor, &message,
                       sizeof(message)),
                  qvMessage::RESULT_OK);
    }

    bool Near(float actual, double expected)
    {
        // The tolerance grows with the expected value: 0 allows an error of 0.002 and 9 allows
        // 0.02, so small entries and far translations can share one check. A NaN on either side
        // makes the comparison false and so fails.
        return fabs(actual - expected) <= 2e-3 * (1.0 + fabs(expected));
    }

    void ExpectMatrixNear(const qvVMath::Matrix4& m, const double* expected, const std::string& what)
    {
        // The expected numbers lie column by column, so the entry at row r and column c is at c *
        // 4 + r. The x translation, row 0 of column 3, is number 12.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_TRUE(Near(m.col[c][r], expected[c * 4 + r]))
                    << what << " (" << r << "," << c << ") " << m.col[c][r] << " vs " << expected[c * 4 + r];
    }

    struct Node
    {
        // Index of the parent in the same vector, or -1 for a root. It is smaller than the node's
        // own index, which lets Build attach a node as soon as it is spawned.
        int             m_Parent;
        qvVMath::Point3 m_Position;
        qvVMath::Quat   m_Rotation;
        qvVMath::Vector3 m_Scale;
    };

    // One reparenting step, applied by the engine through a message and by the script from the
    // JSON. Child and parent are node indices, and a parent of -1 makes the child a root.
    struct SetParentOp
    {
        int      m_Child;
        int      m_Parent;
        uint32_t m_Keep;
    };

    // The generator is passed by reference, so successive calls go on in its sequence and give
    // different trees. Parents come out before their children.
    std::vector<Node> RandomTree(std::mt19937& rng, uint32_t count, bool uniform_scale)
    {
        std::uniform_real_distribution<float> position(-5.0f, 5.0f);
        std::uniform_real_distribution<float> scale(0.5f, 2.0f);
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::vector<Node> nodes;
        for (uint32_t i = 0; i < count; ++i)
        {
            Node node;
            // Roots now and then, else a parent made earlier.
            node.m_Parent = (i == 0 || rng() % 5 == 0) ? -1 : (int)(rng() % i);
            // C++ leaves the order of these draws open, so one seed may give different trees under
            // different compilers. The tests still hold, since the script is given the tree that
            // was really made.
            node.m_Position = qvVMath::Point3(position(rng), position(rng), position(rng));
            node.m_Rotation = qvVMath::Normalize(qvVMath::Quat(gauss(rng), gauss(rng), gauss(rng), gauss(rng)));
            float s = scale(rng);
            // The same s on the three axes keeps rotated children free of shear; otherwise y and z
            // get draws of their own.
            node.m_Scale = uniform_scale ? qvVMath::Vector3(s, s, s) : qvVMath::Vector3(s, scale(rng), scale(rng));
            nodes.push_back(node);
        }
        return nodes;
    }

    std::string NodeId(int i)
    {
        return "/n" + std::to_string(i);
    }
}

class GameObjectHierarchy : public GameObjectTest
{
protected:
    // Returns the instances in node order, so instances[i] can be compared with row i of the
    // reference. SetParent leaves the local transform as it was set, and callers run
    // UpdateTransforms before they read world matrices.
    std::vector<HInstance> Build(HCollection collection, const std::vector<Node>& nodes)
    {
        std::vector<HInstance> instances;
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            HInstance instance = Spawn(collection, "", NodeId((int)i).c_str());
            SetPosition(instance, nodes[i].m_Position);
            SetRotation(instance, nodes[i].m_Rotation);
            SetScale(instance, nodes[i].m_Scale);
            if (nodes[i].m_Parent >= 0)
            {
                EXPECT_EQ(SetParent(instance, instances[nodes[i].m_Parent]), RESULT_OK);
            }
            instances.push_back(instance);
        }
        return instances;
    }

    // Runs the numpy reference; one vector of 31 numbers per node.
    std::vector<std::vector<double>> Reference(const std::vector<Node>& nodes, bool scale_along_z,
                                               const std::vector<SetParentOp>& ops)
    {
        std::ostringstream json;
        // Nine significant digits are enough to write a float and read the same value back, so the
        // script starts from the engine's exact inputs.
        json.precision(9);
        json << "{\"scale_along_z\": " << (scale_along_z ? "true" : "false") << ", \"nodes\": [";
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const Node& n = nodes[i];
            json << (i ? "," : "") << "{\"parent\": " << n.m_Parent << ", \"position\": [" << n.m_Position.x << ","
                 << n.m_Position.y << "," << n.m_Position.z << "], \"rotation\": [" << n.m_Rotation.x << ","
                 << n.m_Rotation.y << "," << n.m_Rotation.z << "," << n.m_Rotation.w << "], \"scale\": ["
                 << n.m_Scale.x << "," << n.m_Scale.y << "," << n.m_Scale.z << "]}";
        }
        json << "], \"ops\": [";
        for (size_t i = 0; i < ops.size(); ++i)
            json << (i ? "," : "") << "{\"child\": " << ops[i].m_Child << ", \"parent\": " << ops[i].m_Parent
                 << ", \"keep\": " << ops[i].m_Keep << "}";
        json << "]}";
        qvTest::WriteFile(m_Dir + "/scenario.json", json.str());
        std::string command = std::string(QV_PYTHON) + " " + GAMEOBJECT_TEST_DIR "/transform_reference.py " + m_Dir +
                              "/scenario.json " + m_Dir + "/answer.txt";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        std::vector<std::vector<double>> answer;
        std::istringstream lines(qvTest::ReadText(m_Dir + "/answer.txt"));
        std::string line;
        while (std::getline(lines, line))
        {
            std::istringstream values(line);
            std::vector<double> row;
            double v;
            while (values >> v)
                row.push_back(v);
            // A row holds the world matrix at 0 to 15, column by column, the local position at 16,
            // the local scale at 19 and the local rotation as a 3x3 matrix at 22: 16 + 3 + 3 + 9 =
            // 31.
            EXPECT_EQ(row.size(), 31u);
            answer.push_back(row);
        }
        // The fatal gtest assertions can't be used in a function that returns a value, so this one
        // records the failure and goes on. Callers assert the size again before they index the
        // answer.
        EXPECT_EQ(answer.size(), nodes.size());
        return answer;
    }
};

// Depth counts from 0, so the limit of 127 allows a chain of 128 instances. The test fills it,
// then tries one more instance and a subtree that would pass it.
TEST_F(GameObjectHierarchy, set_parent_keeps_every_depth_within_127)
{
    HCollection collection = NewCollection("deep");
    std::vector<HInstance> chain;
    for (int i = 0; i < 128; ++i)
    {
        chain.push_back(Spawn(collection, "", 0));
        if (i > 0)
        {
            ASSERT_EQ(SetParent(chain[i], chain[i - 1]), RESULT_OK) << i;
        }
    }
    EXPECT_EQ(GetDepth(chain[127]), 127u);

    HInstance extra = Spawn(collection, "", 0);
    {
        qvTest::LogCapture log;
        EXPECT_EQ(SetParent(extra, chain[127]), RESULT_MAXIMUM_HIERARCHICAL_DEPTH);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR, "Unable to set parent to child. Parent at maximum depth 127"));
    }

    // A two-level subtree fits below depth 125 but not below depth 126: the move is refused as a
    // whole and nothing changes.
    HInstance top = Spawn(collection, "", 0);
    HInstance below = Spawn(collection, "", 0);
    ASSERT_EQ(SetParent(below, top), RESULT_OK);
    {
        qvTest::LogCapture log;
        // Here top itself would fit at depth 127, but below would be pushed to 128, so the check
        // has to count the height of the moved subtree and not just the depth of the new parent.
        EXPECT_EQ(SetParent(top, chain[126]), RESULT_MAXIMUM_HIERARCHICAL_DEPTH);
        EXPECT_TRUE(log.Contains("subtree would pass the maximum depth 127"));
    }
    EXPECT_EQ(GetParent(top), nullptr);
    EXPECT_EQ(GetDepth(below), 1u);
    // One level higher both fit: top goes to 126 and below to 127.
    EXPECT_EQ(SetParent(top, chain[125]), RESULT_OK);
    EXPECT_EQ(GetDepth(below), 127u);
    ExpectConsistent(collection);
    UpdateTransforms(collection);
}

TEST_F(GameObjectHierarchy, set_parent_refuses_the_child_itself_and_its_descendants)
{
    HCollection collection = NewCollection("loops");
    HInstance a = Spawn(collection, "", 0);
    HInstance b = Spawn(collection, "", 0);
    HInstance c = Spawn(collection, "", 0);
    ASSERT_EQ(SetParent(b, a), RESULT_OK);
    ASSERT_EQ(SetParent(c, b), RESULT_OK);
    // The parents tried are a itself, its child and its grandchild. Accepting one of them would
    // close a loop that has no root and no valid depth.
    for (HInstance parent : {a, b, c})
    {
        qvTest::LogCapture log;
        EXPECT_EQ(SetParent(a, parent), RESULT_INVALID_OPERATION);
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_ERROR,
                                "Unable to set parent to child. Child is present in tree above parent. Unsupported"));
    }
    EXPECT_EQ(GetParent(a), nullptr);
    EXPECT_EQ(GetDepth(c), 2u);

    HCollection other = NewCollection("other");
    HInstance stranger = Spawn(other, "", 0);
    // Instances of two collections can't be linked: the parent, child and sibling links are
    // indices, and an index means something only inside its own collection.
    EXPECT_EQ(SetParent(stranger, a), RESULT_INVALID_OPERATION);
    ExpectConsistent(collection);
}

TEST_F(GameObjectHierarchy, new_children_come_first_and_unparenting_moves_the_subtree_up)
{
    HCollection collection = NewCollection("order");
    HInstance root = Spawn(collection, "", 0);
    HInstance first = Spawn(collection, "", 0);
    HInstance second = Spawn(collection, "", 0);
    HInstance grandchild = Spawn(collection, "", 0);
    EXPECT_EQ(SetParent(root, 0), RESULT_OK);
    ASSERT_EQ(SetParent(first, root), RESULT_OK);
    ASSERT_EQ(SetParent(second, root), RESULT_OK);
    ASSERT_EQ(SetParent(grandchild, second), RESULT_OK);
    // A new child goes to the head of the sibling list, so the list reads second, first. The links
    // hold instance indices, not pointers.
    EXPECT_EQ(root->m_FirstChildIndex, second->m_Index);
    EXPECT_EQ(second->m_SiblingIndex, first->m_Index);
    EXPECT_EQ(GetChildCount(root), 2u);
    EXPECT_EQ(GetDepth(grandchild), 2u);

    // The whole subtree goes up one level: second from 1 to 0 and grandchild from 2 to 1, with
    // grandchild still below second.
    ASSERT_EQ(SetParent(second, 0), RESULT_OK);
    EXPECT_EQ(GetParent(second), nullptr);
    EXPECT_EQ(GetDepth(second), 0u);
    EXPECT_EQ(GetDepth(grandchild), 1u);
    EXPECT_EQ(GetChildCount(root), 1u);
    EXPECT_FALSE(IsChildOf(second, root));
    ExpectConsistent(collection);
}

TEST_F(GameObjectHierarchy, deleting_the_middle_of_a_chain_moves_its_children_to_the_grandparent)
{
    AddType("scriptc", 1);
    std::string prototype = WritePrototype("p", {"s:scriptc"});
    HCollection collection = NewCollection("chain");
    HInstance top = Spawn(collection, prototype, "/top");
    HInstance sibling = Spawn(collection, prototype, "/sibling");
    HInstance middle = Spawn(collection, prototype, "/middle");
    HInstance bottom = Spawn(collection, prototype, "/bottom");
    HInstance bottom2 = Spawn(collection, prototype, "/bottom2");
    // Middle is attached before sibling, so top's list starts as sibling, middle, and middle's own
    // list as bottom2, bottom. The order expected after the deletion follows from these four
    // calls.
    ASSERT_EQ(SetParent(middle, top), RESULT_OK);
    ASSERT_EQ(SetParent(sibling, top), RESULT_OK);
    ASSERT_EQ(SetParent(bottom, middle), RESULT_OK);
    ASSERT_EQ(SetParent(bottom2, middle), RESULT_OK);
    ASSERT_TRUE(Init(collection));

    Delete(collection, middle, false);
    Take();
    ASSERT_TRUE(PostUpdate(collection));
    // The component type's own postupdate runs once for the collection, not once for each
    // instance, and comes before the deletion.
    EXPECT_EQ(Take(), (std::vector<std::string>{"scriptc:postupdate", "scriptc:final /middle#s",
                                                "scriptc:destroy /middle#s"}));
    EXPECT_EQ(GetParent(bottom), top);
    EXPECT_EQ(GetParent(bottom2), top);
    EXPECT_EQ(GetDepth(bottom), 1u);
    EXPECT_EQ(GetChildCount(top), 3u);
    // The children follow the grandparent's own children, in their order.
    EXPECT_EQ(top->m_FirstChildIndex, sibling->m_Index);
    EXPECT_EQ(sibling->m_SiblingIndex, bottom2->m_Index);
    EXPECT_EQ(bottom2->m_SiblingIndex, bottom->m_Index);
    ExpectConsistent(collection);

    // A recursive delete takes the whole subtree, children first.
    Delete(collection, top, true);
    ASSERT_TRUE(PostUpdate(collection));
    std::vector<std::string> events = Take();
    EXPECT_EQ(events.back(), "scriptc:destroy /top#s");
    EXPECT_EQ(Record(collection)->m_InstanceIndices.Size(), 0u);
}

TEST_F(GameObjectHierarchy, releasing_a_parent_moves_its_children_up_instead_of_leaving_a_dead_index)
{
    HCollection collection = NewCollection("release");
    Collection* record = Record(collection);
    // NewInstance and ReleaseInstance are called directly on the record, so the relinking is
    // tested without a queued delete and PostUpdate.
    HInstance grandparent = NewInstance(record, 0, 0);
    HInstance parent = NewInstance(record, 0, 0);
    HInstance child = NewInstance(record, 0, 0);
    ASSERT_EQ(SetParent(parent, grandparent), RESULT_OK);
    ASSERT_EQ(SetParent(child, parent), RESULT_OK);

    ReleaseInstance(record, parent);
    EXPECT_EQ(GetParent(child), grandparent);
    EXPECT_EQ(GetDepth(child), 1u);
    ExpectConsistent(collection);

    ReleaseInstance(record, grandparent);
    EXPECT_EQ(GetParent(child), nullptr);
    EXPECT_EQ(GetDepth(child), 0u);
    // The freed slots are reused; deleting the child later unlinks nothing of theirs.
    HInstance reuse = New(collection, 0);
    HInstance reuse2 = New(collection, 0);
    ASSERT_EQ(SetParent(reuse2, reuse), RESULT_OK);
    // A parent or sibling index left over in child could now name reuse or reuse2, and this
    // deletion would then cut the link just made between them.
    Delete(collection, child, false);
    ASSERT_TRUE(PostUpdate(collection));
    EXPECT_EQ(GetParent(reuse2), reuse);
    EXPECT_EQ(GetChildCount(reuse), 1u);
    ExpectConsistent(collection);
}

TEST_F(GameObjectHierarchy, world_transforms_match_numpy_in_both_scale_along_z_modes)
{
    std::mt19937 rng(1234);
    for (bool scale_along_z : {false, true})
    {
        // The generator outlives the loop, so each mode gets a tree of its own. Scales differ by
        // axis, which can give rotated descendants sheared world matrices that a position,
        // rotation and scale alone can't express.
        std::vector<Node> nodes = RandomTree(rng, 80, false);
        HCollection collection = NewCollection(scale_along_z ? "scalez" : "noscalez");
        SetScaleAlongZ(collection, scale_along_z);
        std::vector<HInstance> instances = Build(collection, nodes);
        UpdateTransforms(collection);
        std::vector<std::vector<double>> answer = Reference(nodes, scale_along_z, {});
        ASSERT_EQ(answer.size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            ExpectMatrixNear(GetWorldMatrix(instances[i]), answer[i].data(), NodeId((int)i));
        ExpectConsistent(collection);
        DeleteCollection(collection);
    }
}

TEST_F(GameObjectHierarchy, set_parent_messages_match_numpy_keeping_the_world_or_the_local_transform)
{
    std::mt19937 rng(99);
    for (bool scale_along_z : {false, true})
    {
        // Uniform scales: the world matrices carry no shear, so a kept world transform can be
        // expressed as a local one exactly.
        std::vector<Node> nodes = RandomTree(rng, 40, true);
        HCollection collection = NewCollection(scale_along_z ? "scalez" : "noscalez");
        SetScaleAlongZ(collection, scale_along_z);
        std::vector<HInstance> instances = Build(collection, nodes);
        UpdateTransforms(collection);

        std::vector<SetParentOp> ops;
        for (int k = 0; k < 30; ++k)
        {
            SetParentOp op;
            // The pair may name the same node twice, or a descendant as parent. The engine refuses
            // such a move, so the script must refuse it as well for the trees to agree.
            op.m_Child = (int)(rng() % nodes.size());
            op.m_Parent = rng() % 6 == 0 ? -1 : (int)(rng() % nodes.size());
            op.m_Keep = rng() % 2;
            ops.push_back(op);
        }
        qvTest::LogCapture log;
        for (const SetParentOp& op : ops)
        {
            qvHashId parent = op.m_Parent < 0 ? 0 : qvHashString64(NodeId(op.m_Parent).c_str());
            PostSetParent(collection, m_TestSocket, qvHashString64(NodeId(op.m_Child).c_str()), parent, op.m_Keep);
            // One message per dispatch, so each sees the world transforms the previous one left.
            DispatchMessages(Record(collection));
        }
        UpdateTransforms(collection);

        std::vector<std::vector<double>> answer = Reference(nodes, scale_along_z, ops);
        ASSERT_EQ(answer.size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const std::vector<double>& a = answer[i];
            ExpectMatrixNear(GetWorldMatrix(instances[i]), a.data(), NodeId((int)i));
            qvVMath::Point3 position = GetPosition(instances[i]);
            qvVMath::Vector3 scale = GetScale(instances[i]);
            for (int e = 0; e < 3; ++e)
            {
                EXPECT_TRUE(Near(position[e], a[16 + e])) << NodeId((int)i);
                EXPECT_TRUE(Near(scale[e], a[19 + e])) << NodeId((int)i);
            }
            // A quaternion and its negative are the same rotation, so the comparison goes through
            // the matrix, which is equal for both.
            qvVMath::Matrix3 rotation = qvVMath::Matrix3FromQuat(GetRotation(instances[i]));
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r)
                    EXPECT_TRUE(Near(rotation.col[c][r], a[22 + c * 3 + r])) << NodeId((int)i);
        }
        ExpectConsistent(collection);
        DeleteCollection(collection);
    }
}

TEST_F(GameObjectHierarchy, a_parent_scaled_along_z_moves_its_child_only_with_scale_along_z)
{
    for (bool scale_along_z : {false, true})
    {
        HCollection collection = NewCollection("z");
        SetScaleAlongZ(collection, scale_along_z);
        HInstance parent = Spawn(collection, "", 0);
        HInstance child = Spawn(collection, "", 0);
        SetScale(parent, qvVMath::Vector3(1.0f, 1.0f, 3.0f));
        SetPosition(child, qvVMath::Point3(0.0f, 0.0f, 1.0f));
        ASSERT_EQ(SetParent(child, parent), RESULT_OK);
        UpdateTransforms(collection);
        // The child's local z of 1 is stretched by the parent's scale of 3 to 3, or stays 1 when
        // the mode leaves z positions unscaled.
        EXPECT_FLOAT_EQ(GetWorldPosition(child).z, scale_along_z ? 3.0f : 1.0f);
        EXPECT_EQ(GetScaleAlongZ(child), scale_along_z);
        EXPECT_EQ(GetScaleAlongZ(collection), scale_along_z);
        DeleteCollection(collection);
    }
}

TEST_F(GameObjectHierarchy, set_parent_with_bad_parents_keeps_the_tree_and_finite_transforms)
{
    HCollection collection = NewCollection("bad");
    HInstance a = Spawn(collection, "", "/a");
    HInstance b = Spawn(collection, "", "/b");
    HInstance flat = Spawn(collection, "", "/flat");
    SetPosition(a, qvVMath::Point3(1.0f, 2.0f, 3.0f));
    SetPosition(b, qvVMath::Point3(4.0f, 0.0f, 0.0f));
    SetScale(flat, qvVMath::Vector3(1.0f, 0.0f, 1.0f));
    ASSERT_EQ(SetParent(b, a), RESULT_OK);
    UpdateTransforms(collection);
    // b is at x = 1 + 4 = 5, y = 2, z = 3 here. The value is kept as the reference for the next
    // two blocks, which move b to other parents.
    qvVMath::Point3 b_world = GetWorldPosition(b);

    {
        // An unknown parent: a warning, and the instance becomes a root where it was.
        qvTest::LogCapture log;
        PostSetParent(collection, m_TestSocket, qvHashString64("/b"), qvHashString64("/missing"), 1);
        DispatchMessages(Record(collection));
        EXPECT_TRUE(log.HasLine(qvLog::LOG_SEVERITY_WARNING, "Could not find parent instance with id '/missing'."));
        EXPECT_EQ(GetParent(b), nullptr);
        UpdateTransforms(collection);
        // To stay at 5, 2, 3 as a root, b must have had its local position rewritten from 4, 0, 0
        // to the world value.
        EXPECT_NEAR(GetWorldPosition(b).x, b_world.x, 1e-5);
        EXPECT_NEAR(GetWorldPosition(b).z, b_world.z, 1e-5);
    }
    {
        // A parent scaled to 0 has no inverse: the local transform stays and nothing is NaN.
        qvTest::LogCapture log;
        PostSetParent(collection, m_TestSocket, qvHashString64("/b"), qvHashString64("/flat"), 1);
        DispatchMessages(Record(collection));
        EXPECT_TRUE(log.Contains("could not be kept under '/flat'"));
        // Only the conversion of the transform fails; the new parent is still set.
        EXPECT_EQ(GetParent(b), flat);
        UpdateTransforms(collection);
        const qvVMath::Matrix4& m = GetWorldMatrix(b);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_TRUE(isfinite(m.col[c][r]));
        EXPECT_FLOAT_EQ(GetPosition(b).x, b_world.x);
    }
    {
        // A descendant as parent is refused and the instance keeps the transform it had.
        ASSERT_EQ(SetParent(b, 0), RESULT_OK);
        ASSERT_EQ(SetParent(a, b), RESULT_OK);
        SetPosition(a, qvVMath::Point3(0.0f, 5.0f, 0.0f));
        UpdateTransforms(collection);
        qvVMath::Point3 before = GetPosition(b);
        qvTest::LogCapture log;
        PostSetParent(collection, m_TestSocket, qvHashString64("/b"), qvHashString64("/a"), 1);
        DispatchMessages(Record(collection));
        // A message has no caller waiting for a result, so the refusal shows up in the log.
        EXPECT_TRUE(log.Contains("Error when setting parent of '/b' to '/a', error: -7."));
        EXPECT_EQ(GetParent(b), nullptr);
        EXPECT_EQ(GetParent(a), b);
        // The message asked to keep the world transform, which would rewrite the local one; a
        // refused move must not leave that half done.
        EXPECT_FLOAT_EQ(GetPosition(b).x, before.x);
        EXPECT_FLOAT_EQ(GetPosition(b).y, before.y);
    }
    ExpectConsistent(collection);
}

TEST_F(GameObjectHierarchy, euler_angles_written_in_place_rebuild_the_rotation_once)
{
    HCollection collection = NewCollection("euler");
    HInstance instance = Spawn(collection, "", 0);
    PropertyDesc desc;
    ASSERT_EQ(GetProperty(instance, 0, qvHashString64("euler"), PropertyOptions(), &desc), PROPERTY_RESULT_OK);
    ASSERT_NE(desc.m_ValuePtr, nullptr);
    // The write goes straight into the instance's storage without a setter, so the update pass has
    // to notice the change by itself. The angles are in degrees.
    desc.m_ValuePtr[0] = 90.0f;
    UpdateTransforms(collection);
    qvVMath::Quat expected = qvVMath::EulerToQuat(qvVMath::Vector3(90.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(GetRotation(instance).x, expected.x);
    EXPECT_FLOAT_EQ(GetRotation(instance).w, expected.w);
    // A quarter turn about x takes the y axis to z, so the z of the second column is 1.
    EXPECT_NEAR(GetWorldMatrix(instance).col[1].z, 1.0f, 1e-6);

    // The same bits again: the rotation set meanwhile is not rebuilt from the angles.
    SetRotation(instance, qvVMath::Quat());
    // The angles equal those the last pass saw, so w stays 1. A rebuild would bring it back to the
    // cosine of 45 degrees, about 0.707.
    desc.m_ValuePtr[0] = 90.0f;
    UpdateTransforms(collection);
    EXPECT_FLOAT_EQ(GetRotation(instance).w, 1.0f);
}

TEST_F(GameObjectHierarchy, bone_transforms_go_depth_first_and_only_the_first_takes_the_component_transform)
{
    HCollection collection = NewCollection("bones");
    HInstance root = Spawn(collection, "", 0);
    HInstance b0 = Spawn(collection, "", 0);
    HInstance b1 = Spawn(collection, "", 0);
    HInstance b2 = Spawn(collection, "", 0);
    HInstance plain = Spawn(collection, "", 0);
    HInstance under_plain = Spawn(collection, "", 0);
    for (HInstance bone : {b0, b1, b2, under_plain})
        SetBone(bone, true);
    // b0 ends up with two children, plain and b1, with plain first in the list because it is
    // attached later. The walk therefore meets the instance it has to skip before it reaches b1.
    ASSERT_EQ(SetParent(b0, root), RESULT_OK);
    ASSERT_EQ(SetParent(b1, b0), RESULT_OK);
    ASSERT_EQ(SetParent(plain, b0), RESULT_OK);
    ASSERT_EQ(SetParent(under_plain, plain), RESULT_OK);
    ASSERT_EQ(SetParent(b2, b1), RESULT_OK);
    EXPECT_TRUE(IsBone(b0));
    EXPECT_FALSE(IsBone(plain));

    qvTransform::Transform transforms[4];
    for (int i = 0; i < 4; ++i)
        transforms[i] = qvTransform::Transform(qvVMath::Vector3((float)i + 1.0f, 0.0f, 0.0f), qvVMath::Quat(), 1.0f);
    qvTransform::Transform component(qvVMath::Vector3(0.0f, 10.0f, 0.0f), qvVMath::Quat(), 2.0f);
    // The walk takes one transform at each of b0, b1 and b2, with x at 1, 2 and 3. Plain takes
    // none: if it did, b1 would get 3. The fourth transform is left over, so the count is 3.
    EXPECT_EQ(SetBoneTransforms(b0, &component, transforms, 4), 3u);
    // The component transform scales before it moves: x is 2 * 1 + 0 = 2 and y is 2 * 0 + 10 = 10.
    EXPECT_FLOAT_EQ(GetPosition(b0).x, 2.0f);
    EXPECT_FLOAT_EQ(GetPosition(b0).y, 10.0f);
    EXPECT_FLOAT_EQ(GetScale(b0).x, 2.0f);
    // b1 keeps its own x of 2 and y of 0, because the component transform reaches it through its
    // parent; applying it here too would count it twice.
    EXPECT_FLOAT_EQ(GetPosition(b1).x, 2.0f);
    EXPECT_FLOAT_EQ(GetPosition(b1).y, 0.0f);
    EXPECT_FLOAT_EQ(GetPosition(b2).x, 3.0f);
    // The bone below a plain instance is skipped with it.
    EXPECT_FLOAT_EQ(GetPosition(under_plain).x, 0.0f);

    // Root is not a bone, so the walk starts at its children. It stops at a plain instance as
    // SetBoneTransforms does, which spares under_plain although that is a bone. The bones are
    // marked here, not yet destroyed.
    DeleteBones(root);
    EXPECT_TRUE(b0->m_ToBeDeleted && b1->m_ToBeDeleted && b2->m_ToBeDeleted);
    EXPECT_FALSE(plain->m_ToBeDeleted || under_plain->m_ToBeDeleted || root->m_ToBeDeleted);
}

// World matrices are recomputed only when something they follow from changed, and then for every
// kind of change: each case changes the child of a root at x = 1 (itself at local x = 2) after a
// pass that left nothing to do, and the next pass gives the child the world x the case expects.
TEST_F(GameObjectHierarchy, world_matrices_follow_every_kind_of_change_and_only_a_change)
{
    struct Case
    {
        const char* m_Name;
        std::function<void(HCollection, HInstance root, HInstance child)> m_Change;
        // The root's x plus the child's local x as scaled and turned by the root: 1 + 2 * 2 = 5
        // for the scale of 2, and 1 - 2 = -1 for the half turn. Once the root is gone, the local 2
        // stands alone.
        float m_WorldX;
    } cases[] = {
        {"nothing", [](HCollection, HInstance, HInstance) {}, 3.0f},
        {"position", [](HCollection, HInstance, HInstance child) { SetPosition(child, qvVMath::Point3(5, 0, 0)); }, 6.0f},
        {"parent's scale", [](HCollection, HInstance root, HInstance) { SetScale(root, 2.0f); }, 5.0f},
        {"parent's scale vector", [](HCollection, HInstance root, HInstance) { SetScale(root, qvVMath::Vector3(3, 1, 1)); }, 7.0f},
        {"parent's rotation",
         [](HCollection, HInstance root, HInstance) { SetRotation(root, qvVMath::QuatRotationZ((float)M_PI)); }, -1.0f},
        {"property",
         [](HCollection, HInstance, HInstance child) {
             ASSERT_EQ(SetProperty(child, 0, qvHashString64("position.x"), PropertyOptions(), PropertyVar(7.0)),
                       PROPERTY_RESULT_OK);
         },
         8.0f},
        {"value pointer",
         [](HCollection, HInstance, HInstance child) {
             PropertyDesc desc;
             ASSERT_EQ(GetProperty(child, 0, qvHashString64("position"), PropertyOptions(), &desc), PROPERTY_RESULT_OK);
             // Writing through the pointer calls no setter, so the pass must find the change by
             // itself.
             desc.m_ValuePtr[0] = 4.0f;
         },
         5.0f},
        {"unparented", [](HCollection, HInstance, HInstance child) { ASSERT_EQ(SetParent(child, 0), RESULT_OK); }, 2.0f},
        {"parent deleted",
         [](HCollection collection, HInstance root, HInstance) { DoDeleteInstance(Record(collection), root); }, 2.0f},
        {"bone",
         [](HCollection, HInstance, HInstance child) {
             SetBone(child, true);
             qvTransform::Transform transform(qvVMath::Vector3(9, 0, 0), qvVMath::Quat(), 1.0f);
             ASSERT_EQ(SetBoneTransforms(child, 0, &transform, 1), 1u);
         },
         10.0f},
    };
    for (const Case& c : cases)
    {
        HCollection collection = NewCollection(c.m_Name);
        HInstance root = Spawn(collection, "", "/root");
        HInstance child = Spawn(collection, "", "/child");
        SetPosition(root, qvVMath::Point3(1, 0, 0));
        SetPosition(child, qvVMath::Point3(2, 0, 0));
        ASSERT_EQ(SetParent(child, root), RESULT_OK);
        UpdateTransforms(collection);
        EXPECT_FLOAT_EQ(GetWorldPosition(child).x, 3.0f) << c.m_Name;
        // The generation stays the same over a pass that recomputes nothing, so the second pass
        // shows that the first left no work behind.
        uint32_t generation = GetTransformGeneration(collection);
        UpdateTransforms(collection);
        EXPECT_EQ(GetTransformGeneration(collection), generation) << c.m_Name;

        c.m_Change(collection, root, child);
        UpdateTransforms(collection);
        EXPECT_NEAR(GetWorldPosition(child).x, c.m_WorldX, 1e-5) << c.m_Name;
        // Both sides are booleans: the generation has to differ from the one saved before the
        // change in every case but "nothing".
        EXPECT_EQ(GetTransformGeneration(collection) != generation, std::string(c.m_Name) != "nothing") << c.m_Name;
    }
}
