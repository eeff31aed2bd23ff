// The sound component: plays its sound any number of times at once, each play with its own delay,
// gain, pan and speed, and tells the requester when a play with an id has ended.
//
// A play is one entry of the collection's table of 32. Its sound instance is made not playing,
// with every parameter set, and only the component's Update starts it once the delay has run out:
// with the sound thread the mixer never sees a half-configured play. An entry holds a reference
// on its "soundc" resource until it is freed, so unloading a collection or deleting the component
// lets the plays run to their end.

#include <string.h>

#include <qvlib/index_pool.h>
#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <qvsdk/qvlib/object_pool.h>
#include <sound/sound.h>

#include "gamesys/proto/sound_messages_qdf.h"
#include "gamesys_private.h"
#include "components/comp_private.h"
#include "components/comp_sound.h"
#include "components/components.h"

namespace qvGameSystem
{
    // Plays in progress per collection, whatever the settings.
    static const uint32_t MAX_PLAY_ENTRIES = 32;
    // A play_sound with this id asks for no sound_done: PostSoundDone returns at once when it
    // finds it. As a signed 32-bit number it is -1.
    static const uint32_t NO_PLAY_ID = 0xFFFFFFFF;

    // The one property that names a resource. CompSoundGetProperty answers it with the sound
    // data's path hash, and CompSoundSetProperty has no case for it.
    static const qvHashId PROP_SOUND = qvHashString64("sound");
    static const qvHashId PROP_GAIN = qvHashString64("gain");
    static const qvHashId PROP_PAN = qvHashString64("pan");
    static const qvHashId PROP_SPEED = qvHashString64("speed");

    // PlaySound copies the message's bytes straight into this struct, so sender and receiver must
    // agree on the layout. The four offsets and the total leave the delay the first 4 bytes and
    // allow no padding: 5 fields of 4 bytes are 20.
    static_assert(sizeof(qvGameSystemQDF::PlaySound) == 20 && offsetof(qvGameSystemQDF::PlaySound, m_Gain) == 4 &&
                      offsetof(qvGameSystemQDF::PlaySound, m_Pan) == 8 &&
                      offsetof(qvGameSystemQDF::PlaySound, m_Speed) == 12 &&
                      offsetof(qvGameSystemQDF::PlaySound, m_PlayId) == 16,
                  "play_sound's record is 20 bytes");

    // Lives in the world's pool and is found by its pool index, which the game object keeps as the
    // component's user data. Plays never point at it, so its slot can be freed while they go on.
    struct SoundComponent
    {
        // Borrowed: creating a component takes no reference here. Each play takes its own, because
        // a play can outlast its component.
        SoundResource* m_Resource;
        // The component's own values: the resource's at first, then what set_gain, set_pan,
        // set_speed and property sets give.
        float          m_Pan;
        float          m_Gain;
        float          m_Speed;
    };

    // One play.
    struct PlayEntry
    {
        // The factory of the game object's collection, which the entry's reference goes back to.
        qvResource::HFactory     m_Factory;
        // A counted reference, taken in PlaySound and given back when the entry is freed. IsPlayOf
        // also compares it to find the plays of a component.
        SoundResource*           m_Sound;
        // Null while the entry is free.
        qvSound::SoundInstance*  m_SoundInstance;
        // The sender of play_sound, told sound_done.
        qvMessage::URL           m_Listener;
        // The receiver of play_sound (this component), the sender of sound_done.
        qvMessage::URL           m_Receiver;
        // Only compared with other handles, never followed, since the game object may be gone
        // while the play still runs. That is why the factory is stored in the entry instead of
        // being looked up through the instance later.
        qvGameObject::HInstance  m_Instance;
        // The second user-data word of play_sound, returned with sound_done.
        uint64_t                 m_LuaCallback;
        // Seconds left before the start; negative once started.
        float                    m_Delay;
        // Copied from play_sound and sent back in sound_done, so that the listener can tell its
        // plays apart.
        uint32_t                 m_PlayId;
        // Set by stop_sound and acted on by the component's Update, which makes the call to the
        // sound system. Several stops before that update count as one.
        uint32_t                 m_StopRequested : 1;
        // Says that m_Pause has changed and still has to be passed on. It is separate from m_Pause
        // because a play that stays paused has m_Pause set with nothing left to pass on.
        uint32_t                 m_PauseRequested : 1;
        // The pause state asked for.
        uint32_t                 m_Pause : 1;
    };

    // One per collection. A slot of m_Entries is in use exactly while its index is out of
    // m_EntryIndices, apart from the moments inside PlaySound and Update when both are being
    // changed.
    struct SoundWorld
    {
        // Set to its full size once and never resized, so an index taken from m_EntryIndices stays
        // good for the whole play.
        qvArray<PlayEntry>           m_Entries;
        qvObjectPool<SoundComponent> m_Components;
        // The free slots of m_Entries: PlaySound pops one, and it is pushed back when the play
        // ends or its instance cannot be made.
        qvIndexPool<uint32_t>        m_EntryIndices;
    };

    // The user data is the pool index written by CompSoundCreate, not a pointer. It must belong to
    // a component that has not been destroyed.
    static SoundComponent* ComponentOf(SoundWorld* world, const uintptr_t* user_data)
    {
        return &world->m_Components.Get((uint32_t)*user_data);
    }

    // The plays of this component: its resource, on its game object. Two components of one game
    // object that share a resource share their plays.
    static bool IsPlayOf(const PlayEntry& entry, const SoundComponent* component, qvGameObject::HInstance instance)
    {
        return entry.m_SoundInstance && entry.m_Sound == component->m_Resource && entry.m_Instance == instance;
    }

    static qvGameObject::Result CompSoundNewWorld(const qvGameObject::ComponentNewWorldParams* params)
    {
        SoundContext* context = (SoundContext*)params->m_Context;
        SoundWorld* world = new SoundWorld();
        world->m_Entries.SetCapacity(MAX_PLAY_ENTRIES);
        world->m_Entries.SetSize(MAX_PLAY_ENTRIES);
        // A null m_SoundInstance is what marks a slot as free, and every loop over the table tests
        // it, so all slots must start zeroed.
        memset((void*)world->m_Entries.Begin(), 0, sizeof(PlayEntry) * MAX_PLAY_ENTRIES);
        world->m_Components.SetCapacity(GetWorldCapacity(context->m_MaxComponentCount, params));
        world->m_EntryIndices.SetCapacity(MAX_PLAY_ENTRIES);
        *params->m_World = world;
        return qvGameObject::RESULT_OK;
    }

    // Ends the plays still in progress without sending sound_done. Their indices are not pushed
    // back either, as the pool goes away with the world.
    static qvGameObject::Result CompSoundDeleteWorld(const qvGameObject::ComponentDeleteWorldParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        for (uint32_t i = 0; i < MAX_PLAY_ENTRIES; ++i)
        {
            PlayEntry& entry = world->m_Entries[i];
            if (entry.m_SoundInstance == 0)
                continue;
            // A play may be running, paused or still waiting for its delay here. It is stopped
            // before its instance is deleted, and the resource is released only after that.
            qvSound::Stop(entry.m_SoundInstance);
            qvSound::DeleteSoundInstance(entry.m_SoundInstance);
            // Gives back the reference PlaySound took. Without this, each play cut off by the end
            // of its collection would keep its resource loaded.
            qvResource::Release(entry.m_Factory, entry.m_Sound);
            entry.m_SoundInstance = 0;
        }
        delete world;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompSoundCreate(const qvGameObject::ComponentCreateParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        // Tested before Alloc, so a refused component leaves nothing to undo. The pool's capacity
        // is fixed when the world is made and does not grow.
        if (world->m_Components.Full())
        {
            qvLogError("Sound component could not be created since the sound buffer is full (%d). Setting "
                       "'sound.max_component_count' in game.project.",
                       (int)world->m_Components.Capacity());
            return qvGameObject::RESULT_UNKNOWN_ERROR;
        }
        uint32_t index = world->m_Components.Alloc();
        SoundComponent* component = &world->m_Components.Get(index);
        component->m_Resource = (SoundResource*)params->m_Resource;
        // Copied, not read through the resource later, so that set_gain, set_pan and set_speed
        // change this component alone and not others using the same resource.
        component->m_Pan = component->m_Resource->m_Pan;
        component->m_Gain = component->m_Resource->m_Gain;
        component->m_Speed = component->m_Resource->m_Speed;
        *params->m_UserData = index;
        return qvGameObject::RESULT_OK;
    }

    static qvGameObject::Result CompSoundDestroy(const qvGameObject::ComponentDestroyParams* params)
    {
        // Plays in progress are not touched: they run to their end.
        ((SoundWorld*)params->m_World)->m_Components.Free((uint32_t)*params->m_UserData, false);
        return qvGameObject::RESULT_OK;
    }

    // Nothing to register: Update walks the table of plays, not the components, so a play advances
    // whether or not its component was added.
    static qvGameObject::Result CompSoundAddToUpdate(const qvGameObject::ComponentAddToUpdateParams* params)
    {
        (void)params;
        return qvGameObject::RESULT_OK;
    }

    // The play's parameter from the component's value: gain and speed scale the resource's,
    // pan adds to it.
    static float PlayParameter(qvSound::Parameter parameter, float value, const SoundResource* resource)
    {
        switch (parameter)
        {
        case qvSound::PARAMETER_GAIN: return value * resource->m_Gain;
        case qvSound::PARAMETER_PAN: return value + resource->m_Pan;
        default: return value * resource->m_Speed;
        }
    }

    // The common path of the three set messages and of CompSoundSetProperty. It stores the
    // component's value and passes the parameter on to the plays that IsPlayOf matches, including
    // those still waiting for their delay.
    static qvGameObject::PropertyResult SetSoundComponentParameter(SoundWorld* world, SoundComponent* component,
                                                                   qvGameObject::HInstance instance,
                                                                   qvSound::Parameter parameter, float value)
    {
        float* slot = parameter == qvSound::PARAMETER_GAIN ? &component->m_Gain
                      : parameter == qvSound::PARAMETER_PAN ? &component->m_Pan
                                                            : &component->m_Speed;
        *slot = value;
        qvVMath::Vector4 play_value(PlayParameter(parameter, value, component->m_Resource), 0.0f, 0.0f, 0.0f);
        // All slots are visited because the plays of one component can sit anywhere in the table.
        // With no matching play the result is PROPERTY_RESULT_OK and the stored value serves later
        // plays.
        for (uint32_t i = 0; i < MAX_PLAY_ENTRIES; ++i)
        {
            PlayEntry& entry = world->m_Entries[i];
            if (!IsPlayOf(entry, component, instance))
                continue;
            if (qvSound::SetParameter(entry.m_SoundInstance, parameter, play_value) != qvSound::RESULT_OK)
                return qvGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    // Messages -------------------------------------------------------------------------------------

    static void PlaySound(SoundWorld* world, SoundComponent* component, qvGameObject::HInstance instance,
                          const qvMessage::Message* message)
    {
        qvGameSystemQDF::PlaySound record;
        // Reads the full 20 bytes, so the caller must have checked the payload with HasRecord
        // first.
        memcpy((void*)&record, message->m_Data, sizeof(record));
        // Tested before anything is popped or referenced, so a refused play only logs. The 32
        // slots are shared by all the sound components of the collection, and plays waiting for
        // their delay occupy one too.
        if (world->m_EntryIndices.Remaining() == 0)
        {
            LogMessageError(message, "A sound could not be played since the sound buffer is full (%d).",
                            (int)MAX_PLAY_ENTRIES);
            return;
        }
        uint32_t index = world->m_EntryIndices.Pop();
        PlayEntry& entry = world->m_Entries[index];
        SoundResource* resource = component->m_Resource;
        entry.m_Factory = qvGameObject::GetFactory(qvGameObject::GetCollection(instance));
        // Taken before the instance is made, because the entry must own its resource from the
        // start. Every way out from here on has to give it back: the failure below does, as do
        // Update and CompSoundDeleteWorld.
        qvResource::IncRef(entry.m_Factory, resource);
        entry.m_StopRequested = 0;
        entry.m_PauseRequested = 0;
        entry.m_Pause = 0;
        entry.m_Sound = resource;
        entry.m_Instance = instance;
        entry.m_Receiver = message->m_Receiver;
        entry.m_Delay = record.m_Delay;
        entry.m_PlayId = record.m_PlayId;
        // The slot may have served an earlier play. Listener and callback are cleared now and
        // filled in as the last step, when the play has really been set up.
        qvMessage::ResetURL(&entry.m_Listener);
        entry.m_LuaCallback = 0;

        qvSound::SoundInstance* sound_instance = 0;
        qvSound::Result result = qvSound::NewSoundInstance(resource->m_SoundData, &sound_instance);
        if (result != qvSound::RESULT_OK)
        {
            // m_SoundInstance is still null from the slot's last release, so returning the index
            // and the reference is enough to make the slot free again. The sender gets no
            // sound_done for this play.
            world->m_EntryIndices.Push(index);
            qvResource::Release(entry.m_Factory, resource);
            LogMessageError(message, "A sound could not be played, error: %d.", (int)result);
            return;
        }
        // From here on the entry is live: Update counts its delay down, and stop, pause and set
        // messages find it.
        entry.m_SoundInstance = sound_instance;
        // A failure is only logged and the play goes on.
        result = qvSound::SetInstanceGroup(sound_instance, resource->m_GroupHash);
        if (result != qvSound::RESULT_OK)
            qvLogError("Failed to set sound group (%d)", (int)result);
        // The message's gain scales the component's: 0.5 in play_sound with a component gain of
        // 0.8 gives 0.4. The parameter's value travels in the first float of the vector.
        qvSound::SetParameter(sound_instance, qvSound::PARAMETER_GAIN,
                              qvVMath::Vector4(record.m_Gain * component->m_Gain, 0.0f, 0.0f, 0.0f));
        // Pan is an offset, so it is added where gain and speed are multiplied: 0.25 in the
        // message with a component pan of -0.5 gives -0.25.
        qvSound::SetParameter(sound_instance, qvSound::PARAMETER_PAN,
                              qvVMath::Vector4(record.m_Pan + component->m_Pan, 0.0f, 0.0f, 0.0f));
        qvSound::SetParameter(sound_instance, qvSound::PARAMETER_SPEED,
                              qvVMath::Vector4(record.m_Speed * component->m_Speed, 0.0f, 0.0f, 0.0f));
        // A loop count of 0 is endless: -1 to the sound system. Only its low 8 bits count.
        int8_t loop_count = resource->m_Looping && resource->m_Loopcount == 0 ? (int8_t)-1 : (int8_t)resource->m_Loopcount;
        // Looping with a count of 0 passes -1. A count of 0 without looping stays 0, because the
        // count is replaced only when m_Looping is set.
        qvSound::SetLooping(sound_instance, resource->m_Looping, loop_count);
        // The sender becomes the listener of sound_done. PostSoundDone later checks that it names
        // a component and that its socket is still valid.
        entry.m_Listener = message->m_Sender;
        entry.m_LuaCallback = message->m_UserData2;
    }

    // A payload shorter than its record (posted by hand) is reported and not read.
    static bool HasRecord(const qvMessage::Message* message, uint32_t record_size, const char* name)
    {
        // A longer payload is accepted and its extra bytes are ignored.
        if (message->m_DataSize >= record_size)
            return true;
        LogMessageError(message, "The %s message holds %u bytes, fewer than its %u-byte record.", name,
                        message->m_DataSize, record_size);
        return false;
    }

    // Finds the kind of message by comparing the descriptor's address. A message of another kind
    // falls through and answers RESULT_OK, as does one whose payload is too short, which has been
    // logged by then.
    static qvGameObject::Result CompSoundOnMessage(const qvGameObject::ComponentOnMessageParams* params)
    {
        SoundWorld* world = (SoundWorld*)params->m_World;
        SoundComponent* component = ComponentOf(world, params->m_UserData);
        const qvMessage::Message* message = params->m_Message;
        uintptr_t descriptor = message->m_Descriptor;
        qvGameObject::HInstance instance = params->m_Instance;
        if (descriptor == (uintptr_t)qvGameSystemQDF::PlaySound::m_QDFDescriptor)
        {
            if (HasRecord(message, sizeof(qvGameSystemQDF::PlaySound), "play_sound"))
                PlaySound(world, component, instance, message);
        }
        else if (descriptor == (uintptr_t)qvGameSystemQDF::StopSound::m_QDFDescriptor)
        {
            // Only marks the plays, so their end is handled in one place, Update. Plays of the
            // same resource on another game object are left alone.
            for (uint32_t i = 0; i < MAX_PLAY_ENTRIES; ++i)
            {
                if (IsPlayOf(world->m_Entries[i], component, instance))
                    world->m_Entries[i].m_StopRequested = 1;
            }
        }
        else if (descriptor == (uintptr_t)qvGameSystemQDF::PauseSound::m_QDFDescriptor)
        {
            if (!HasRecord(message, sizeof(qvGameSystemQDF::PauseSound), "pause_sound"))
                return qvGameObject::RESULT_OK;
            // True pauses and false resumes; both go through the same two bits.
            bool pause = ((const qvGameSystemQDF::PauseSound*)message->m_Data)->m_Pause;
            for (uint32_t i = 0; i < MAX_PLAY_ENTRIES; ++i)
            {
                PlayEntry& entry = world->m_Entries[i];
                if (!IsPlayOf(entry, component, instance))
                    continue;
                // Only the last state asked for before an update reaches the sound system: a pause
                // followed by a resume in one frame ends as a single resume.
                entry.m_PauseRequested = 1;
                entry.m_Pause = pause;
            }
        }
        else
        {
            // set_speed is taken like set_gain and set_pan: speed is one of the component's three
            // values, and a message that is defined beside them and ignored would be lost silently.
            static const struct
            {
                // Points at the variable that holds the descriptor pointer, so the pointer is read
                // at each comparison and not when the table is built.
                const qvQDF::Descriptor* const* m_Descriptor;
                qvSound::Parameter              m_Parameter;
                const char*                     m_Name;
            } SETTERS[] = {
                {&qvGameSystemQDF::SetGain::m_QDFDescriptor, qvSound::PARAMETER_GAIN, "set_gain"},
                {&qvGameSystemQDF::SetPan::m_QDFDescriptor, qvSound::PARAMETER_PAN, "set_pan"},
                {&qvGameSystemQDF::SetSpeed::m_QDFDescriptor, qvSound::PARAMETER_SPEED, "set_speed"},
            };
            for (const auto& setter : SETTERS)
            {
                // No break is needed after a match: the descriptors differ, so the remaining rows
                // are skipped here.
                if (descriptor != (uintptr_t)*setter.m_Descriptor)
                    continue;
                // These records are read as a single float, so four bytes are enough.
                if (!HasRecord(message, sizeof(float), setter.m_Name))
                    return qvGameObject::RESULT_OK;
                float value;
                memcpy(&value, message->m_Data, sizeof(value));
                if (SetSoundComponentParameter(world, component, instance, setter.m_Parameter, value) !=
                    qvGameObject::PROPERTY_RESULT_OK)
                    return qvGameObject::RESULT_UNKNOWN_ERROR;
            }
        }
        return qvGameObject::RESULT_OK;
    }

    // Update -----------------------------------------------------------------------------------------

    static void PostSoundDone(PlayEntry& entry)
    {
        // Nothing is sent without a play id or when the listener's URL names no component. The
        // sockets are checked because a play can outlast the collection of its sender or receiver.
        if (entry.m_PlayId == NO_PLAY_ID || entry.m_Listener.m_Fragment == 0 ||
            !qvMessage::IsSocketValid(entry.m_Receiver.m_Socket) || !qvMessage::IsSocketValid(entry.m_Listener.m_Socket))
            return;
        qvGameSystemQDF::SoundDone done;
        done.m_PlayId = (int32_t)entry.m_PlayId;
        const qvQDF::Descriptor* descriptor = qvGameSystemQDF::SoundDone::m_QDFDescriptor;
        // Sent in the name of the component that received play_sound, with the callback word in
        // the second user-data place, the same place it came from.
        if (qvMessage::Post(&entry.m_Receiver, &entry.m_Listener, descriptor->m_NameHash, 0, entry.m_LuaCallback,
                            (uintptr_t)descriptor, &done, sizeof(done), 0) != qvMessage::RESULT_OK)
            qvLogError("Could not send sound_done to listener.");
    }

    // Takes each play through waiting, started, running and ended, at most one step per update. An
    // error in one play is logged and remembered in the result, but the other plays are still
    // served.
    static qvGameObject::Result CompSoundUpdate(const qvGameObject::ComponentsUpdateParams* params,
                                                qvGameObject::ComponentsUpdateResult* update_result)
    {
        (void)update_result;
        SoundWorld* world = (SoundWorld*)params->m_World;
        float dt = params->m_UpdateContext->m_DT;
        qvGameObject::Result result = qvGameObject::RESULT_OK;
        for (uint32_t i = 0; i < MAX_PLAY_ENTRIES; ++i)
        {
            PlayEntry& entry = world->m_Entries[i];
            if (entry.m_SoundInstance == 0)
                continue;
            // The values before and after the subtraction tell the phases apart. With a delay of
            // 0.03 and steps of 0.02, the first update leaves 0.01 and waits; the second goes from
            // 0.01 to -0.01 and starts the play; the third begins below zero and treats it as
            // running.
            float delay = entry.m_Delay;
            entry.m_Delay = delay - dt;
            if (entry.m_Delay >= 0.0f)
                continue;
            if (delay >= 0.0f)
            {
                // Reached once per play, as the delay is negative from now on. Stop and pause
                // requests that came in during the delay stay marked and are looked at from the
                // next update.
                qvSound::Result played = qvSound::Play(entry.m_SoundInstance);
                if (played != qvSound::RESULT_OK)
                {
                    qvLogError("Error playing sound: (%d)", (int)played);
                    result = qvGameObject::RESULT_UNKNOWN_ERROR;
                }
            }
            else if (qvSound::IsPlaying(entry.m_SoundInstance) || entry.m_PauseRequested || entry.m_Pause)
            {
                // Stop is tested before pause, so when both were asked for in one frame the play
                // is stopped and the pause is dropped.
                if (entry.m_StopRequested)
                {
                    qvSound::Result stopped = qvSound::Stop(entry.m_SoundInstance);
                    if (stopped != qvSound::RESULT_OK)
                    {
                        qvLogError("Error deleting sound: (%d)", (int)stopped);
                        result = qvGameObject::RESULT_UNKNOWN_ERROR;
                    }
                    // The entry ends at the next update, whatever its pause state.
                    entry.m_PauseRequested = 0;
                    // An entry is freed only when it is not playing and both pause bits are clear.
                    // A paused play stopped with m_Pause still set would hold its slot and its
                    // resource for good.
                    entry.m_Pause = 0;
                }
                else if (entry.m_PauseRequested)
                {
                    // Cleared before the call, so a failed pause is logged once and not tried
                    // again at each update. m_Pause stays set while paused, which keeps the entry
                    // from being taken for an ended one.
                    entry.m_PauseRequested = 0;
                    qvSound::Result paused = qvSound::Pause(entry.m_SoundInstance, entry.m_Pause);
                    if (paused != qvSound::RESULT_OK)
                    {
                        qvLogError("Error pausing sound: (%d)", (int)paused);
                        result = qvGameObject::RESULT_UNKNOWN_ERROR;
                    }
                }
            }
            else
            {
                qvResource::Release(entry.m_Factory, entry.m_Sound);
                qvSound::Result deleted = qvSound::DeleteSoundInstance(entry.m_SoundInstance);
                // Marks the slot free for every loop that tests it. It goes together with the push
                // of the index; doing only one would lose the slot or hand out one still in use.
                entry.m_SoundInstance = 0;
                world->m_EntryIndices.Push(i);
                if (deleted != qvSound::RESULT_OK)
                {
                    qvLogError("Error deleting sound: (%d)", (int)deleted);
                    result = qvGameObject::RESULT_UNKNOWN_ERROR;
                }
                else
                {
                    // Posted only when the instance was deleted, and before the two URLs below are
                    // reset, since it needs both. A play ended by stop_sound comes this way too
                    // and is reported like one that ran out.
                    PostSoundDone(entry);
                }
                qvMessage::ResetURL(&entry.m_Listener);
                qvMessage::ResetURL(&entry.m_Receiver);
            }
        }
        // Called after the loop, so the starts, stops and pauses of this update are already made,
        // and called even when the table holds no play.
        qvSound::Update();
        return result;
    }

    // Properties -------------------------------------------------------------------------------------

    static qvGameObject::PropertyResult CompSoundGetProperty(const qvGameObject::ComponentGetPropertyParams* params,
                                                             qvGameObject::PropertyDesc* out_value)
    {
        SoundComponent* component = ComponentOf((SoundWorld*)params->m_World, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        if (id == PROP_SOUND)
            return GetResourceProperty(qvGameObject::GetFactory(params->m_Instance), component->m_Resource->m_SoundData,
                                       out_value);
        float value;
        if (id == PROP_GAIN)
            value = component->m_Gain;
        else if (id == PROP_PAN)
            value = component->m_Pan;
        else if (id == PROP_SPEED)
            value = component->m_Speed;
        else
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        // Gives the component's own value, not that of a play, so the gain, pan and speed passed
        // with play_sound do not show here.
        out_value->m_Variant = qvGameObject::PropertyVar(value);
        return qvGameObject::PROPERTY_RESULT_OK;
    }

    static qvGameObject::PropertyResult CompSoundSetProperty(const qvGameObject::ComponentSetPropertyParams* params)
    {
        // The type is tested before the id, so a value that is not a number answers
        // PROPERTY_RESULT_TYPE_MISMATCH even for an id this component does not know.
        if (params->m_Value.m_Type != qvGameObject::PROPERTY_TYPE_NUMBER)
            return qvGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        SoundWorld* world = (SoundWorld*)params->m_World;
        SoundComponent* component = ComponentOf(world, params->m_UserData);
        qvHashId id = params->m_PropertyId;
        qvSound::Parameter parameter;
        if (id == PROP_GAIN)
            parameter = qvSound::PARAMETER_GAIN;
        else if (id == PROP_PAN)
            parameter = qvSound::PARAMETER_PAN;
        else if (id == PROP_SPEED)
            parameter = qvSound::PARAMETER_SPEED;
        else
            return qvGameObject::PROPERTY_RESULT_NOT_FOUND;
        // The same path as the set messages, so setting the property also reaches plays already in
        // progress.
        return SetSoundComponentParameter(world, component, params->m_Instance, parameter,
                                          (float)params->m_Value.m_Number);
    }

    // The only function here that is not static: the rest of the component is reached through the
    // pointers it stores.
    void CompSoundSetCallbacks(qvGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompSoundNewWorld;
        type->m_DeleteWorldFunction = CompSoundDeleteWorld;
        type->m_CreateFunction = CompSoundCreate;
        type->m_DestroyFunction = CompSoundDestroy;
        type->m_AddToUpdateFunction = CompSoundAddToUpdate;
        type->m_UpdateFunction = CompSoundUpdate;
        type->m_OnMessageFunction = CompSoundOnMessage;
        type->m_GetPropertyFunction = CompSoundGetProperty;
        type->m_SetPropertyFunction = CompSoundSetProperty;
    }
}
