// Skins, slot state and draw order.

#include <vector>

#include <gtest/gtest.h>

#include "rig_private.h"
#include "rig_test_util.h"

using namespace qvRigTest;

namespace
{
    struct RigSlots : ChainRig
    {
    };

    std::vector<uint32_t> DrawOrder(qvRig::HRigInstance instance)
    {
        return std::vector<uint32_t>(instance->m_DrawOrder.Begin(), instance->m_DrawOrder.End());
    }

    // The mesh attachment a slot shows, as an index into the mesh set; -1 for nothing.
    int32_t Shown(qvRig::HRigInstance instance, uint32_t slot)
    {
        const qvRigQDF::Mesh* mesh = qvRig::GetSlotMesh(instance->m_MeshSet, instance->m_Slots[slot]);
        return mesh ? (int32_t)(mesh - instance->m_MeshSet->m_MeshAttachments.m_Data) : -1;
    }

    ::testing::AssertionResult Colour(qvRig::HRigInstance instance, uint32_t slot, float r, float g, float b, float a)
    {
        const qvVMath::Vector4& c = instance->m_Slots[slot].m_Color;
        if (fabsf(c.x - r) < 1e-6f && fabsf(c.y - g) < 1e-6f && fabsf(c.z - b) < 1e-6f && fabsf(c.w - a) < 1e-6f)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << c.x << ", " << c.y << ", " << c.z << ", " << c.w << ")";
    }
}

TEST_F(RigSlots, a_skin_shows_its_default_attachments_and_colours)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    EXPECT_EQ(0, Shown(instance, 0));
    EXPECT_EQ(1, Shown(instance, 1));
    // active_index 0xFFFFFFFF: nothing until an animation picks an attachment.
    EXPECT_EQ(-1, instance->m_Slots[2].m_Attachment);
    EXPECT_EQ(-1, Shown(instance, 2));
    EXPECT_TRUE(Colour(instance, 0, 1, 0, 0, 1));
    // No slot_color: white.
    EXPECT_TRUE(Colour(instance, 1, 1, 1, 1, 1));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), DrawOrder(instance));

    // Another skin resets everything from its own slots.
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetMesh(instance, 5));
    EXPECT_EQ(5u, qvRig::GetMesh(instance));
    EXPECT_EQ(2, Shown(instance, 0));
    EXPECT_EQ(1, Shown(instance, 2));
    EXPECT_TRUE(Colour(instance, 0, 0, 0, 1, 1));

    // An unknown skin changes nothing.
    qvRig::PlayAnimation(instance, 10, qvRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    qvRig::Update(context.m_Context, 0.0f);
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetMesh(instance, 77));
    EXPECT_EQ(5u, qvRig::GetMesh(instance));
    EXPECT_EQ(2, Shown(instance, 0));
    EXPECT_TRUE(Colour(instance, 0, 0, 0, 1, 1));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 0}), DrawOrder(instance));
}

TEST_F(RigSlots, sampled_offsets_permute_the_draw_order_each_frame)
{
    struct OrderCase
    {
        uint64_t m_Animation;
        std::vector<uint32_t> m_Order;
    };
    const OrderCase cases[] = {
        {10, {1, 2, 0}},  // slot 0 two places on: drawn last
        {11, {2, 0, 1}},  // slot 2 two places back: drawn first
        {1, {0, 1, 2}},   // no offsets: every slot in its own place
    };
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    // One instance through all cases: a frame without offsets forgets the last frame's order.
    for (const OrderCase& c : cases)
    {
        SCOPED_TRACE(c.m_Animation);
        ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, c.m_Animation, qvRig::PLAYBACK_LOOP_FORWARD, 0, 0, 1));
        qvRig::Update(context.m_Context, 0.25f);
        EXPECT_EQ(c.m_Order, DrawOrder(instance));
    }
}

TEST_F(RigSlots, draw_order_skips_offsets_that_would_leave_the_order_or_collide)
{
    const int32_t NONE = qvRig::NO_DRAW_ORDER_OFFSET;
    struct OrderCase
    {
        std::vector<int32_t> m_Offsets;
        std::vector<uint32_t> m_Order;
    };
    const OrderCase cases[] = {
        {{NONE, 2, NONE, NONE}, {0, 2, 3, 1}},
        {{3, NONE, NONE, -3}, {3, 1, 2, 0}},
        {{5, NONE, NONE, NONE}, {0, 1, 2, 3}},
        {{NONE, -2, NONE, NONE}, {0, 1, 2, 3}},
        // Slot 1 would land where slot 0 went: it keeps a free place in order instead.
        {{1, 0, NONE, NONE}, {1, 0, 2, 3}},
    };
    for (const OrderCase& c : cases)
    {
        qvArray<uint32_t> order;
        order.SetCapacity(4);
        order.SetSize(4);
        qvArray<int32_t> offsets;
        offsets.SetCapacity(4);
        offsets.PushArray(c.m_Offsets.data(), 4);
        qvArray<uint32_t> unchanged;
        qvRig::ComputeDrawOrder(order, offsets, unchanged);
        EXPECT_EQ(c.m_Order, std::vector<uint32_t>(order.Begin(), order.End()));
    }
}

TEST_F(RigSlots, mesh_tracks_set_attachments_and_colours)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, 12);
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_EQ(2, Shown(instance, 1));
    EXPECT_TRUE(Colour(instance, 0, 0, 1, 0, 1));

    // An attachment index the slot does not have shows nothing.
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 14, qvRig::PLAYBACK_LOOP_FORWARD, 0, 0, 1));
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_EQ(5, instance->m_Slots[2].m_Attachment);
    EXPECT_EQ(-1, Shown(instance, 2));
    // Starting an animation reset the slots: slot 1 is back to its default, slot 0 red.
    EXPECT_EQ(1, Shown(instance, 1));
    EXPECT_TRUE(Colour(instance, 0, 1, 0, 0, 1));
}

TEST_F(RigSlots, a_cross_fade_hands_the_slots_over_at_half_weight)
{
    // 12 shows attachment 1 in slot 1 (mesh 2), moves slot 0 to the end and turns it green; 13
    // shows attachment 2 in slot 1 (nothing) and moves slot 2 to the front.
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene, 0, 0, 12);
    qvRig::Update(context.m_Context, 0.25f);
    ASSERT_EQ(qvRig::RESULT_OK, qvRig::PlayAnimation(instance, 13, qvRig::PLAYBACK_LOOP_FORWARD, 1.0f, 0, 1));

    struct FadeStep
    {
        float m_Weight;
        int32_t m_Slot1Attachment;
        std::vector<uint32_t> m_Order;
        // Slot 0's colour: the skin's red pulled toward 12's green by 12's weight, cumulatively
        // until 13 takes the slots over and resets them; 13 has no colour track, so once 12 stops
        // pulling the colour holds.
        float m_Red, m_Green;
    };
    const FadeStep steps[] = {
        {0.25f, 1, {1, 2, 0}, 0.25f, 0.75f},
        {0.5f, 2, {2, 0, 1}, 0.125f, 0.875f},
        {0.75f, 2, {2, 0, 1}, 0.75f, 0.25f},
        {1.0f, 2, {2, 0, 1}, 0.75f, 0.25f},
    };
    for (const FadeStep& step : steps)
    {
        SCOPED_TRACE(step.m_Weight);
        qvRig::Update(context.m_Context, 0.25f);
        EXPECT_EQ(step.m_Slot1Attachment, instance->m_Slots[1].m_Attachment);
        EXPECT_EQ(step.m_Order, DrawOrder(instance));
        EXPECT_TRUE(Colour(instance, 0, step.m_Red, step.m_Green, 0, 1));
    }
}

TEST_F(RigSlots, set_mesh_slot_shows_another_skins_slot_until_a_skin_is_selected)
{
    Scene scene(m_Skeleton.Get(), m_MeshSet.Get(), m_Animations.Get());
    Context context;
    qvRig::HRigInstance instance = context.Create(scene);
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetMeshSlot(instance, 5, 102));
    EXPECT_EQ(1, Shown(instance, 2));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetMeshSlot(instance, 5, 100));
    EXPECT_TRUE(Colour(instance, 0, 0, 0, 1, 1));
    EXPECT_EQ(0u, qvRig::GetMesh(instance));

    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetMeshSlot(instance, 5, 103));
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetMeshSlot(instance, 77, 102));

    // Resets read the slot record now shown, so the other skin's slot stays through them.
    qvRig::PlayAnimation(instance, 1, qvRig::PLAYBACK_LOOP_FORWARD, 0, 0, 1);
    qvRig::Update(context.m_Context, 0.25f);
    EXPECT_EQ(1, Shown(instance, 2));
    EXPECT_EQ(qvRig::RESULT_OK, qvRig::SetMesh(instance, 0));
    EXPECT_EQ(-1, Shown(instance, 2));

    // Without a current skin there is no slot to change.
    qvRig::HRigInstance skinless = context.Create(scene, 77);
    EXPECT_EQ(qvRig::RESULT_ERROR, qvRig::SetMeshSlot(skinless, 5, 102));
}
