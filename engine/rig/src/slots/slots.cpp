// Skins, slot state and draw order. A skin (mesh entry) has slot_count slots; each shows at most
// one of its attachments, with a colour. The slot state is reset from the skin when a skin is
// selected and when an animation takes over the slots; in between, mesh tracks change attachments
// and colours, and each frame's sampled draw-order offsets permute the order the slots are drawn in.

#include <rig/rig.h>

#include "../rig_private.h"

namespace qvRig
{
    static qvVMath::Vector4 SlotColor(const qvRigQDF::MeshSlot* slot)
    {
        if (slot->m_SlotColor.m_Count == 0)
            return qvVMath::Vector4(1.0f);
        const float* c = slot->m_SlotColor.m_Data;
        return qvVMath::Vector4(c[0], c[1], c[2], c[3]);
    }

    static void ShowSlot(SlotState& state, const qvRigQDF::MeshSlot* slot)
    {
        state.m_Slot = slot;
        // 0xFFFFFFFF, no attachment, is -1.
        state.m_Attachment = (int32_t)slot->m_ActiveIndex;
        state.m_Color = SlotColor(slot);
    }

    void ResetSlots(HRigInstance instance)
    {
        if (!instance->m_MeshEntry)
            return;
        for (uint32_t s = 0; s < instance->m_Slots.Size(); ++s)
            ShowSlot(instance->m_Slots[s], instance->m_Slots[s].m_Slot);
    }

    static const qvRigQDF::MeshEntry* FindMeshEntry(const qvRigQDF::MeshSet* mesh_set, qvHashId id)
    {
        for (uint32_t i = 0; i < mesh_set->m_MeshEntries.m_Count; ++i)
        {
            if (mesh_set->m_MeshEntries.m_Data[i].m_Id == id)
                return &mesh_set->m_MeshEntries.m_Data[i];
        }
        return 0;
    }

    Result SetMesh(HRigInstance instance, qvHashId mesh_id)
    {
        const qvRigQDF::MeshEntry* entry = FindMeshEntry(instance->m_MeshSet, mesh_id);
        if (!entry)
            return RESULT_ERROR;
        instance->m_MeshId = mesh_id;
        instance->m_MeshEntry = entry;
        // ValidateMeshSet: every entry has slot_count slots.
        QV_ASSERT(entry->m_MeshSlots.m_Count == instance->m_Slots.Size());
        for (uint32_t s = 0; s < instance->m_Slots.Size(); ++s)
        {
            instance->m_DrawOrder[s] = s;
            instance->m_Slots[s].m_Slot = &entry->m_MeshSlots.m_Data[s];
        }
        instance->m_HasMeshEntry = 1;
        ResetSlots(instance);
        return RESULT_OK;
    }

    qvHashId GetMesh(HRigInstance instance)
    {
        return instance->m_MeshId;
    }

    Result SetMeshSlot(HRigInstance instance, qvHashId mesh_id, qvHashId slot_id)
    {
        const qvRigQDF::MeshEntry* current = instance->m_MeshEntry;
        if (!current || current->m_MeshSlots.m_Count == 0)
            return RESULT_ERROR;
        uint32_t slot_index = INVALID_INDEX;
        for (uint32_t s = 0; s < current->m_MeshSlots.m_Count; ++s)
        {
            if (current->m_MeshSlots.m_Data[s].m_Id == slot_id)
            {
                slot_index = s;
                break;
            }
        }
        if (slot_index == INVALID_INDEX)
            return RESULT_ERROR;
        const qvRigQDF::MeshEntry* entry = FindMeshEntry(instance->m_MeshSet, mesh_id);
        if (!entry)
            return RESULT_ERROR;
        ShowSlot(instance->m_Slots[slot_index], &entry->m_MeshSlots.m_Data[slot_index]);
        return RESULT_OK;
    }

    void ComputeDrawOrder(qvArray<uint32_t>& draw_order, const qvArray<int32_t>& offsets, qvArray<uint32_t>& unchanged)
    {
        const uint32_t EMPTY_PLACE = INVALID_INDEX;
        uint32_t n = draw_order.Size();
        EnsureSize(unchanged, n);
        for (uint32_t k = 0; k < n; ++k)
            draw_order[k] = EMPTY_PLACE;

        // Slots with an offset move to their index plus the offset; the others keep their order in
        // the places left over. ValidateRigScene keeps offsets inside the order and apart; one that
        // is not (data that skipped validation) is treated as absent rather than written outside.
        uint32_t next = 0;
        uint32_t u = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (offsets[i] == NO_DRAW_ORDER_OFFSET)
                continue;
            int64_t place = (int64_t)i + offsets[i];
            if (place < 0 || place >= (int64_t)n || draw_order[place] != EMPTY_PLACE)
                continue;
            while (next != i)
                unchanged[u++] = next++;
            draw_order[place] = i;
            next = i + 1;
        }
        while (next < n)
            unchanged[u++] = next++;
        for (uint32_t k = n; k-- > 0;)
        {
            if (draw_order[k] == EMPTY_PLACE)
                draw_order[k] = unchanged[--u];
        }
    }

    const qvRigQDF::Mesh* GetSlotMesh(const qvRigQDF::MeshSet* mesh_set, const SlotState& slot)
    {
        // Animations may set any attachment index: one outside the slot's list shows nothing.
        if (slot.m_Attachment < 0 || (uint32_t)slot.m_Attachment >= slot.m_Slot->m_MeshAttachments.m_Count)
            return 0;
        uint32_t mesh = slot.m_Slot->m_MeshAttachments.m_Data[slot.m_Attachment];
        if (mesh == INVALID_INDEX || mesh >= mesh_set->m_MeshAttachments.m_Count)
            return 0;
        return &mesh_set->m_MeshAttachments.m_Data[mesh];
    }
}
