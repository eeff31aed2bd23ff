// The input focus stack and input dispatch. Instances ask for focus by sending themselves
// acquire_input_focus; each frame's actions are offered to the stack from the top down, and an
// instance whose components consume an action stops it there. Collection proxies dispatch the
// actions on into their own collections, so the same rules hold at every level of nesting.

#include <string.h>

#include <qvlib/profile.h>
#include <qvsdk/qvlib/log.h>

#include "../gameobject_private.h"

namespace qvGameObject
{
    // Removes the entry, moving the ones above it down; false when the instance is not there.
    static bool RemoveFromStack(qvArray<Instance*>& stack, Instance* instance)
    {
        uint32_t count = stack.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            if (stack[i] == instance)
            {
                for (uint32_t j = i + 1; j < count; ++j)
                    stack[j - 1] = stack[j];
                stack.SetSize(count - 1);
                return true;
            }
        }
        return false;
    }

    void AcquireInputFocus(Collection* collection, Instance* instance)
    {
        qvArray<Instance*>& stack = collection->m_InputFocusStack;
        RemoveFromStack(stack, instance);
        if (stack.Full())
        {
            qvLogWarning("Input focus could not be acquired since the buffer is full (%d).", (int)stack.Size());
            return;
        }
        stack.Push(instance);
    }

    void ReleaseInputFocus(Collection* collection, Instance* instance)
    {
        RemoveFromStack(collection->m_InputFocusStack, instance);
    }

    void AcquireInputFocus(HCollection collection, HInstance instance)
    {
        AcquireInputFocus(GetCollectionRecord(collection), instance);
    }

    void ReleaseInputFocus(HCollection collection, HInstance instance)
    {
        ReleaseInputFocus(GetCollectionRecord(collection), instance);
    }

    Result DispatchInput(HCollection hcollection, InputAction* input_actions, uint32_t input_action_count)
    {
        QV_PROFILE_SCOPE("GameObject", "DispatchInput");
        Collection* collection = GetCollectionRecord(hcollection);
        qvArray<Instance*>& stack = collection->m_InputFocusStack;
        // Input comes before the frame's update: what the last frame changed (a deleted parent,
        // a transform set in a late message) is brought up to date for the handlers that read
        // world transforms.
        if (collection->m_LocalTransformsChanged && stack.Size() != 0)
            UpdateTransforms(collection);

        for (uint32_t a = 0; a < input_action_count; ++a)
        {
            InputAction* action = &input_actions[a];
            // Also skips actions consumed earlier: consumption zeroes them.
            if (action->m_ActionId == 0 && !action->m_PositionSet && !action->m_AccelerationSet)
                continue;

            // The walk covers the entries there were when the action started. Focus changes arrive
            // as messages, between dispatches; a component that changed the stack directly would
            // only shorten the walk, never send it past the top.
            uint32_t count = stack.Size();
            for (uint32_t k = count; k > 0; --k)
            {
                if (k > stack.Size())
                    continue;
                Instance* instance = stack[k - 1];
                const Prototype* prototype = instance->m_Prototype;
                bool consumed = false;
                for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
                {
                    const Prototype::Component& component = prototype->m_Components[i];
                    const ComponentType* type = component.m_Type;
                    if (type->m_OnInputFunction == 0)
                        continue;
                    ComponentOnInputParams params;
                    params.m_Instance = instance;
                    params.m_InputAction = action;
                    params.m_Context = type->m_Context;
                    params.m_UserData = GetUserDataSlot(instance, i);
                    InputResult result = type->m_OnInputFunction(&params);
                    if (result == INPUT_RESULT_UNKNOWN_ERROR)
                        return RESULT_UNKNOWN_ERROR;
                    // The instance's other components still see a consumed action.
                    if (result == INPUT_RESULT_CONSUMED)
                        consumed = true;
                }
                if (consumed)
                {
                    memset((void*)action, 0, sizeof(*action));
                    action->m_Consumed = 1;
                    break;
                }
            }
        }
        return RESULT_OK;
    }
}
