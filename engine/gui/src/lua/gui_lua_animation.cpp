/*
 * Starts and stops animations, flipbooks and particle effects for a script, and carries their
 * progress back into Lua. An animation or flipbook takes its callback and node reference through
 * the gui core as two opaque pointers, which come back to LuaAnimationComplete to be used and let
 * go. A custom easing curve carries its own release function, ReleaseEasingCurve. Particle effects
 * use a heap record instead, which belongs to the playing instance once it has started. References
 * are integers that mean something only in the context table of the scene that took them, so each
 * must be released through that same scene.
 */
#include <stdlib.h>

#include <qvlib/qvstring.h>
#include <qvsdk/qvlib/assert.h>

#include <script/script.h>
#include <script/script_vmath.h>

#include "../gui_private.h"
#include "gui_lua_private.h"

// The gui functions that start and stop what runs over time on a node: property animations,
// flipbooks and particle effects, and the callbacks through which those reach the script again.
//
// What must outlive a call lives in the scene's instance context table: the script's callback
// (a LuaCallbackInfo), the node argument the callback gets back, and a custom curve's vector.
// Every function checks all its arguments before it takes any of these, so a bad argument
// leaves nothing behind; from then on the animation machinery ends every animation exactly once,
// and the completion and release functions here let go of what was taken on every path.

namespace qvGui
{
    // References in the instance context table -------------------------------------------------------

    // The value at index (absolute) in the scene's instance context table, by the plain reference
    // mechanism.
    static int RefInContextTable(lua_State* L, HScene scene, int index)
    {
        // The index must be absolute because the context table is pushed before the value is
        // copied; -1 would then name the table itself. luaL_ref takes the copy off the stack and
        // leaves the table for the pop.
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        lua_pushvalue(L, index);
        int reference = luaL_ref(L, -2);
        lua_pop(L, 1);
        return reference;
    }

    static void UnrefInContextTable(lua_State* L, HScene scene, int reference)
    {
        // The counterpart of RefInContextTable, for luaL_ref references only; those made by
        // qvScript::Ref go back through qvScript::Unref. If the context table is already gone, the
        // lookup gives nil and there is nothing to release.
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        if (lua_istable(L, -1))
            luaL_unref(L, -1, reference);
        lua_pop(L, 1);
    }

    // The script's completion function at function_index, and the node argument it gets back.
    struct Completion
    {
        // All three fields zero means that no callback was given. m_NodeReference is not an
        // address but an integer reference stored in a pointer, so it must never be dereferenced.
        AnimationComplete m_Function;
        void* m_Callback;
        void* m_NodeReference;
    };

    // The caller must hand the result to one animation only, since LuaAnimationComplete frees both
    // the callback and the node reference when that animation ends.
    static Completion TakeCompletion(lua_State* L, HScene scene, int function_index, int node_index)
    {
        Completion completion = {0, 0, 0};
        qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, function_index);
        // Returns before the node is referenced, so a failed callback leaves nothing to release
        // and the animation runs without one.
        if (!callback)
            return completion;
        completion.m_Function = LuaAnimationComplete;
        completion.m_Callback = callback;
        // The cast goes through intptr_t so that the integer survives the trip: reference 12
        // travels as a pointer with value 12, and LuaAnimationComplete turns it back into 12.
        completion.m_NodeReference = (void*)(intptr_t)RefInContextTable(L, scene, node_index);
        return completion;
    }

    struct ReferencedNode
    {
        HScene m_Scene;
        int m_Reference;
    };

    // Gives the script's callback its node argument. The stack goes from context table to table,
    // proxy, and removing the table leaves exactly one value.
    static void PushReferencedNode(lua_State* L, void* context)
    {
        const ReferencedNode* node = (const ReferencedNode*)context;
        lua_rawgeti(L, LUA_REGISTRYINDEX, node->m_Scene->m_ContextTableReference);
        lua_rawgeti(L, -1, node->m_Reference);
        lua_remove(L, -2);
    }

    // Ends one animation's hold on the script. An animation that was cut short comes here with
    // finished false: the callback is not called, but the reference and the callback are released
    // all the same. The scene must still have its context, as the Lua state is read from it.
    void LuaAnimationComplete(HScene scene, HNode node, bool finished, void* callback, void* node_reference)
    {
        (void)node;
        qvScript::LuaCallbackInfo* info = (qvScript::LuaCallbackInfo*)callback;
        ReferencedNode referenced = {scene, (int)(intptr_t)node_reference};
        lua_State* L = scene->m_Context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;
        // The very proxy the script passed in.
        if (finished && qvScript::IsCallbackValid(info))
            qvScript::InvokeCallback(info, PushReferencedNode, &referenced);
        // Comes after the call, because PushReferencedNode reads the proxy through this reference.
        // Once released, the slot may be given to another value.
        UnrefInContextTable(L, scene, referenced.m_Reference);
        if (info)
            qvScript::DestroyCallback(info);
        QV_ASSERT(top == lua_gettop(L));
    }

    // Undoes TakeCustomCurve: m_UserData2 holds the scene and m_UserData3 the integer reference.
    // Without a scene or its context the Lua side is skipped and only the curve is cleared.
    void ReleaseEasingCurve(qvEasing::Curve* curve)
    {
        HScene scene = (HScene)curve->m_UserData2;
        if (scene && scene->m_Context)
        {
            lua_State* L = scene->m_Context->m_LuaState;
            lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
            if (lua_istable(L, -1))
                qvScript::Unref(L, lua_gettop(L), (int)(intptr_t)curve->m_UserData3);
            lua_pop(L, 1);
        }
        // Clearing the release function and both fields makes a second call on this curve
        // harmless: the scene is then null and no reference is released twice.
        SetCurveRelease(curve, 0);
        curve->m_UserData2 = 0;
        curve->m_UserData3 = 0;
    }

    // The custom curve of the vmath.vector at index: the vector is referenced for as long as the
    // animation holds the curve.
    static qvEasing::Curve TakeCustomCurve(lua_State* L, HScene scene, int index)
    {
        qvEasing::Curve curve(qvEasing::TYPE_FLOAT_VECTOR);
        // The curve only points at a vector that Lua owns. Without the reference taken below, the
        // vector could be collected while an animation still reads it.
        curve.m_Vector = qvScript::CheckVector(L, index);
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        // As in RefInContextTable, the index must be absolute, since the context table now lies on
        // top of the stack.
        lua_pushvalue(L, index);
        int reference = qvScript::Ref(L, -2);
        lua_pop(L, 1);
        // From here the curve must end up in an animation, which releases it. A curve that is
        // dropped would keep its vector referenced.
        SetCurveRelease(&curve, ReleaseEasingCurve);
        curve.m_UserData2 = scene;
        curve.m_UserData3 = (void*)(intptr_t)reference;
        return curve;
    }

    // Property animation ----------------------------------------------------------------------------------

    // A property name: a hash as it is, anything else as a string.
    static qvHashId CheckPropertyName(lua_State* L, int index)
    {
        // Hashes are userdata that luaL_checkstring would refuse, so they are tested for first. A
        // value that is neither hash, string nor number raises in the other branch.
        if (qvScript::IsHash(L, index))
            return qvScript::CheckHash(L, index);
        return qvHashString64(luaL_checkstring(L, index));
    }

    static const int EASING_ARGUMENT = 4;

    // Arguments in order: node, property, target, easing, duration, then optionally delay,
    // callback and playback mode. The work has three stages: check everything, take the callback,
    // then start either one animation or, for a custom curve on a whole vector, four.
    static int Gui_Animate(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        InternalNode* n = CheckNode(L, 1, 0);
        HNode node = GetNodeHandle(n);

        qvHashId property = CheckPropertyName(L, 2);
        if (!HasPropertyHash(scene, node, property))
        {
            // The name is read from the argument itself, which may be a hash or a string.
            char name[ID_TEXT_SIZE];
            return QV_LUA_ERROR("property '%s' not found",
                                qvScript::GetStringFromHashOrString(L, 2, name, sizeof(name)));
        }

        qvVMath::Vector4 to;
        // A vector3 has no fourth component, so w comes from the node's current value. A color
        // with alpha 0.5 animated to vector3(1, 0, 0) gets the target (1, 0, 0, 0.5), and its
        // alpha stays as it is.
        if (lua_type(L, 3) == LUA_TNUMBER)
            to = qvVMath::Vector4((float)lua_tonumber(L, 3));
        else if (qvScript::IsVector3(L, 3))
            to = qvVMath::Vector4(*qvScript::CheckVector3(L, 3), GetNodePropertyHash(scene, node, property).w);
        else
            to = *qvScript::CheckVector4(L, 3);

        bool custom_curve = false;
        qvEasing::Curve easing;
        if (lua_type(L, EASING_ARGUMENT) == LUA_TNUMBER)
        {
            lua_Integer type = luaL_checkinteger(L, EASING_ARGUMENT);
            // Tested while still an integer, so no value outside the known curves is ever cast to
            // the enum.
            if (type < qvEasing::TYPE_LINEAR || type > qvEasing::TYPE_OUTINBOUNCE)
                return QV_LUA_ERROR("invalid easing constant");
            easing.m_Type = (qvEasing::Type)type;
        }
        else if (qvScript::IsVector(L, EASING_ARGUMENT))
        {
            // Checked now, referenced once every argument has passed.
            qvScript::CheckVector(L, EASING_ARGUMENT);
            // Only noted here, because whether one reference or four are needed depends on the
            // property.
            custom_curve = true;
        }
        else
        {
            return QV_LUA_ERROR("easing must be either a easing constant or a vmath.vector");
        }

        float duration = (float)luaL_checknumber(L, 5);
        float delay = 0.0f;
        bool has_callback = false;
        // The callback is read only when a delay is present, so a script that wants a callback and
        // no delay passes 0. An explicit nil is not LUA_TNONE and raises in luaL_checknumber. A
        // seventh argument that is not a function counts as no callback.
        if (lua_type(L, 6) != LUA_TNONE)
        {
            delay = (float)luaL_checknumber(L, 6);
            has_callback = lua_isfunction(L, 7) != 0;
        }
        // Values outside the playback modes play once forward, as the animation would.
        Playback playback = PLAYBACK_ONCE_FORWARD;
        if (lua_type(L, 8) == LUA_TNUMBER)
        {
            lua_Integer mode = luaL_checkinteger(L, 8);
            if (mode >= PLAYBACK_ONCE_FORWARD && mode <= PLAYBACK_LOOP_PINGPONG)
                playback = (Playback)mode;
        }

        Completion completion = {0, 0, 0};
        // The last argument has been checked by now, so no argument error can leave this callback
        // or its node reference behind.
        if (has_callback)
            completion = TakeCompletion(L, scene, 7, 1);

        const PropertyDesc* desc = GetPropertyDesc(property);
        // A component of 255 stands for the whole vector. One animation is enough for a built-in
        // curve, and for a custom curve on a single component, where one reference to the vector
        // is released once.
        if (!custom_curve || desc->m_Component != 255)
        {
            // CheckVector runs again inside, but this argument has already passed it.
            if (custom_curve)
                easing = TakeCustomCurve(L, scene, EASING_ARGUMENT);
            AnimateNodeHash(scene, node, property, to, easing, playback, duration, delay, completion.m_Function,
                            completion.m_Callback, completion.m_NodeReference);
            return 0;
        }

        // A custom curve on a whole vector: the four component animations may end apart (one
        // replaced or cancelled alone), so each holds the vector through a reference of its own.
        // The callback goes with w, as for the built-in curves.
        qvVMath::Vector4& value = n->m_Properties[desc->m_Property];
        for (int i = 0; i < 4; ++i)
        {
            // Only w, at index 3, carries the completion. Given to all four, the callback would
            // run four times and its reference would be released four times.
            bool last = i == 3;
            AnimateComponent(scene, node, &value[i], to[i], TakeCustomCurve(L, scene, EASING_ARGUMENT), playback,
                             duration, delay, 1.0f, last ? completion.m_Function : 0, last ? completion.m_Callback : 0,
                             last ? completion.m_NodeReference : 0);
        }
        return 0;
    }

    static int Gui_CancelAnimation(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        HNode node = CheckNodeArg(L, 1);
        qvHashId property = CheckPropertyName(L, 2);
        // Refuses a property the node does not have, as Gui_Animate does. The message is made from
        // the hash, so it works the same for a hash and a string argument.
        if (!HasPropertyHash(scene, node, property))
            return QV_LUA_ERROR("property '%s' not found", qvHashReverseSafe64(property));
        CancelAnimationHash(scene, node, property);
        return 0;
    }

    // Flipbooks ------------------------------------------------------------------------------------------

    static int Gui_GetFlipbook(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene = CheckCallingScene(L);
        qvScript::PushHash(L, GetNodeFlipbookAnimId(scene, CheckNodeArg(L, 1)));
        return 1;
    }

    // A number field of the play properties, or the default when it is nil.
    static float GetPlayProperty(lua_State* L, int table_index, const char* field, float default_value)
    {
        // A missing field reads as nil and gives the default. A string that holds a number, such
        // as "0.5", passes lua_isnumber and is converted, while false or a table raises.
        lua_getfield(L, table_index, field);
        float value = default_value;
        if (!lua_isnil(L, -1))
        {
            if (!lua_isnumber(L, -1))
            {
                // Takes the bad value off before the message is pushed. The message stays on the
                // stack until luaL_argerror has used it, and that call does not return.
                lua_pop(L, 1);
                const char* message = lua_pushfstring(L, "field '%s' must be a number", field);
                luaL_argerror(L, table_index, message);
            }
            value = (float)lua_tonumber(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }

    static int Gui_PlayFlipbook(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        InternalNode* n = CheckNode(L, 1, 0);
        HNode node = GetNodeHandle(n);
        // Anything but a function here means no callback, so a script can pass nil to get to the
        // play properties in argument 4.
        bool has_callback = lua_isfunction(L, 3) != 0;
        float offset = 0.0f;
        float playback_rate = 1.0f;
        // Counts arguments and not their types, so an explicit nil in fourth place is refused by
        // the type check. A table {offset = 0.5} gives offset 0.5 and leaves the rate at 1.
        if (lua_gettop(L) >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            offset = GetPlayProperty(L, 4, "offset", 0.0f);
            playback_rate = GetPlayProperty(L, 4, "playback_rate", 1.0f);
        }
        qvHashId animation = qvScript::CheckHashOrString(L, 2);

        // Every path of the flipbook ends the callback once, a refused one included.
        Completion completion = {0, 0, 0};
        if (has_callback)
            completion = TakeCompletion(L, scene, 3, 1);
        Result result = PlayNodeFlipbookAnim(scene, node, animation, offset, playback_rate, completion.m_Function,
                                             completion.m_Callback, completion.m_NodeReference);
        // The completion is not released here: the refused flipbook has already ended it, and a
        // second release would free the callback twice.
        if (result != RESULT_OK)
        {
            char animation_text[ID_TEXT_SIZE];
            // Copied out first, so the message does not need the results of two reverse lookups at
            // the same time. Text longer than the buffer is cut off.
            qvStrlCpy(animation_text, qvHashReverseSafe64(animation), sizeof(animation_text));
            return QV_LUA_ERROR("Animation '%s' invalid for node '%s' (no animation set)", animation_text,
                                qvHashReverseSafe64(GetNode(scene, node)->m_NodeId));
        }
        return 0;
    }

    static int Gui_CancelFlipbook(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene;
        // The scene comes from the node check, which has already matched the proxy with the
        // calling scene.
        InternalNode* n = CheckNode(L, 1, &scene);
        CancelNodeFlipbookAnim(scene, GetNodeHandle(n));
        return 0;
    }

    // The flipbook's cursor and rate; a bone node has none.
    static InternalNode* CheckFlipbookNode(lua_State* L, HScene* scene, const char* bone_message)
    {
        // The result is dropped: the call is made so that use outside a gui script gives its own
        // message before CheckNode can report a wrong scene.
        CheckCallingScene(L);
        InternalNode* n = CheckNode(L, 1, scene);
        if (IsBoneNode(n))
            luaL_error(L, "%s", bone_message);
        return n;
    }

    // The shared body of the two getters. The caller supplies the function that reads the value
    // and the message for a bone node, so both apply the same checks.
    static int GetFlipbookValue(lua_State* L, float (*get)(HScene, HNode), const char* bone_message)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene;
        InternalNode* n = CheckFlipbookNode(L, &scene, bone_message);
        lua_pushnumber(L, get(scene, GetNodeHandle(n)));
        return 1;
    }

    // The shared body of the two setters. The number is checked before set is called, so a bad
    // value raises with the node unchanged.
    static int SetFlipbookValue(lua_State* L, void (*set)(HScene, HNode, float), const char* bone_message)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene;
        InternalNode* n = CheckFlipbookNode(L, &scene, bone_message);
        set(scene, GetNodeHandle(n), (float)luaL_checknumber(L, 2));
        return 0;
    }

    static int Gui_GetFlipbookCursor(lua_State* L)
    {
        return GetFlipbookValue(L, GetNodeFlipbookCursor, "cannot get cursor for bone");
    }

    static int Gui_SetFlipbookCursor(lua_State* L)
    {
        return SetFlipbookValue(L, SetNodeFlipbookCursor, "cannot set cursor for bone");
    }

    static int Gui_GetFlipbookPlaybackRate(lua_State* L)
    {
        return GetFlipbookValue(L, GetNodeFlipbookPlaybackRate, "cannot get playback rate for bone");
    }

    static int Gui_SetFlipbookPlaybackRate(lua_State* L)
    {
        return SetFlipbookValue(L, SetNodeFlipbookPlaybackRate, "cannot set playback rate for bone");
    }

    // Particle effects -----------------------------------------------------------------------------------

    static int Gui_NewParticlefxNode(lua_State* L)
    {
        // Position and effect name are checked before the node is made, so a bad argument does not
        // leave an extra node in the scene.
        QV_LUA_STACK_CHECK(L, 1);
        qvVMath::Point3 position = CheckPosition(L, 1);
        qvHashId particlefx = qvScript::CheckHashOrString(L, 2);
        HScene scene = CheckCallingScene(L);
        HNode node = NewScriptNode(L, scene, position, qvVMath::Vector3(1.0f, 1.0f, 0.0f), NODE_TYPE_PARTICLEFX);
        // The node stays when its effect is refused.
        if (SetNodeParticlefx(scene, node, particlefx) == RESULT_RESOURCE_NOT_FOUND)
        {
            char name[ID_TEXT_SIZE];
            return QV_LUA_ERROR("No particlefx resource '%s' found.",
                                qvScript::GetStringFromHashOrString(L, 2, name, sizeof(name)));
        }
        PushNodeProxy(L, scene, node);
        return 1;
    }

    // Carries one event to PushEmitterState. It lives on the stack of ParticlefxStateChanged and
    // is good only while that InvokeCallback call runs.
    struct EmitterState
    {
        const ParticlefxCallbackRecord* m_Record;
        qvHashId m_Emitter;
        qvParticle::EmitterState m_State;
    };

    // Pushes the three callback arguments: node, emitter and state. A node that is gone becomes
    // nil and is not left out, so the other two keep their places. The proxy is new each time, so
    // it equals the script's own by "__eq" but is not the same table key.
    static void PushEmitterState(lua_State* L, void* context)
    {
        const EmitterState* state = (const EmitterState*)context;
        const ParticlefxCallbackRecord* record = state->m_Record;
        // The node may have gone while its particles live on; one deleted and waiting for them is
        // gone too, as every use of a proxy of it would raise "Deleted node".
        if (IsNodeValid(record->m_Scene, record->m_Node))
            PushNodeProxy(L, record->m_Scene, record->m_Node);
        else
            lua_pushnil(L);
        qvScript::PushHash(L, state->m_Emitter);
        lua_pushinteger(L, (lua_Integer)state->m_State);
    }

    void ParticlefxStateChanged(uint32_t awake_emitter_count, qvHashId emitter_id, qvParticle::EmitterState state,
                                void* user_data)
    {
        ParticlefxCallbackRecord* record = (ParticlefxCallbackRecord*)user_data;
        // Leaves without touching the record, which still belongs to the particle instance.
        if (!qvScript::IsCallbackValid(record->m_Callback))
            return;
        EmitterState pushed = {record, emitter_id, state};
        qvScript::InvokeCallback(record->m_Callback, PushEmitterState, &pushed);
        // The last emitter asleep: nothing further will be told.
        if (awake_emitter_count == 0 && state == qvParticle::EMITTER_STATE_SLEEPING)
        {
            // Only the callback goes; ReleaseParticlefxCallbackRecord frees the record later.
            // Setting the field to null keeps that function from destroying the callback again.
            // With two emitters, the first to sleep arrives with a count of 1 and changes nothing,
            // and the second arrives with 0 and ends it.
            qvScript::DestroyCallback(record->m_Callback);
            record->m_Callback = 0;
        }
    }

    // Accepts null, so Gui_PlayParticlefx can call it whether or not the script gave a callback.
    // The callback may already be gone if the last emitter fell asleep.
    void ReleaseParticlefxCallbackRecord(void* user_data)
    {
        ParticlefxCallbackRecord* record = (ParticlefxCallbackRecord*)user_data;
        if (!record)
            return;
        if (record->m_Callback)
            qvScript::DestroyCallback(record->m_Callback);
        free(record);
    }

    static int Gui_PlayParticlefx(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        HNode node = CheckNodeArg(L, 1);
        ParticlefxCallbackRecord* record = 0;
        // A missing or nil second argument means no callback and no record. Any other value that
        // is not a function raises before anything has been allocated.
        if (lua_gettop(L) > 1 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TFUNCTION);
            qvScript::LuaCallbackInfo* callback = qvScript::CreateCallback(L, 2);
            if (!callback)
                return QV_LUA_ERROR("Could not create callback for particlefx.");
            // On the heap because events arrive after this call has returned. It is freed by
            // ReleaseParticlefxCallbackRecord, so it must come from malloc.
            record = (ParticlefxCallbackRecord*)malloc(sizeof(ParticlefxCallbackRecord));
            record->m_StateChanged = ParticlefxStateChanged;
            // The record is its own user data: ParticlefxStateChanged gets this pointer back and
            // finds the callback, scene and node through it.
            record->m_UserData = record;
            record->m_Callback = callback;
            record->m_Scene = scene;
            // The handle is kept and not a pointer to the node, so PushEmitterState can ask
            // whether the node still exists.
            record->m_Node = node;
        }
        qvParticle::EmitterStateChangedData data = {0, 0};
        if (record)
            data = {record->m_StateChanged, record->m_UserData};
        Result result = PlayNodeParticlefx(scene, node, record ? &data : 0);
        // Only an instance that started took the record; on any failure it is still ours.
        if (result != RESULT_OK)
            ReleaseParticlefxCallbackRecord(record);
        // Comes after the release above, because leaving with the error first would lose the
        // record. Only a wrong node type raises; other failures return to the script without an
        // error.
        if (result == RESULT_WRONG_TYPE)
            return QV_LUA_ERROR("Could not play particlefx on non-particlefx node.");
        return 0;
    }

    static int Gui_StopParticlefx(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene = CheckCallingScene(L);
        if (StopNodeParticlefx(scene, CheckNodeArg(L, 1)) == RESULT_WRONG_TYPE)
            return QV_LUA_ERROR("Could not stop particlefx on GUI node");
        return 0;
    }

    static int Gui_SetParticlefx(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 0);
        HScene scene;
        InternalNode* n = CheckNode(L, 1, &scene);
        qvHashId particlefx = qvScript::CheckHashOrString(L, 2);
        // The node check gave the scene and the effect name has passed its own check, so the two
        // errors below are about the node's type and the resource.
        Result result = SetNodeParticlefx(scene, GetNodeHandle(n), particlefx);
        if (result == RESULT_WRONG_TYPE)
            return QV_LUA_ERROR("Can only set particle system on particlefx nodes!");
        if (result == RESULT_RESOURCE_NOT_FOUND)
        {
            char name[ID_TEXT_SIZE];
            return QV_LUA_ERROR("No particle system named: '%s'",
                                qvScript::GetStringFromHashOrString(L, 2, name, sizeof(name)));
        }
        return 0;
    }

    static int Gui_GetParticlefx(lua_State* L)
    {
        QV_LUA_STACK_CHECK(L, 1);
        HScene scene;
        InternalNode* n = CheckNode(L, 1, &scene);
        // Starts at 0, so the hash pushed is defined even if the call leaves it unwritten.
        qvHashId particlefx = 0;
        if (GetNodeParticlefx(scene, GetNodeHandle(n), &particlefx) == RESULT_WRONG_TYPE)
            return QV_LUA_ERROR("Can only get particle system on particlefx nodes!");
        qvScript::PushHash(L, particlefx);
        return 1;
    }

    // The names under which scripts find these functions in the gui table. InitializeScript adds
    // the list through MODULE_FUNCTION_LISTS, and the zero entry at the end is what stops
    // luaL_register.
    const luaL_Reg ANIMATION_FUNCTIONS[] = {
        {"animate", Gui_Animate},
        {"cancel_animation", Gui_CancelAnimation},
        {"get_flipbook", Gui_GetFlipbook},
        {"play_flipbook", Gui_PlayFlipbook},
        {"cancel_flipbook", Gui_CancelFlipbook},
        {"get_flipbook_cursor", Gui_GetFlipbookCursor},
        {"set_flipbook_cursor", Gui_SetFlipbookCursor},
        {"get_flipbook_playback_rate", Gui_GetFlipbookPlaybackRate},
        {"set_flipbook_playback_rate", Gui_SetFlipbookPlaybackRate},
        {"new_particlefx_node", Gui_NewParticlefxNode},
        {"play_particlefx", Gui_PlayParticlefx},
        {"stop_particlefx", Gui_StopParticlefx},
        {"set_particlefx", Gui_SetParticlefx},
        {"get_particlefx", Gui_GetParticlefx},
        {0, 0},
    };
}
