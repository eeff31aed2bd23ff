// "wavc" and "oggc", the encoded sound files held whole by the sound system, and "soundc", a sound
// component's description of which file to play, in which group and how.

#include <string.h>

#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/log.h>
#include <resource/resource_preloader.h>
#include <sound/sound.h>

#include "gamesys/proto/sound_qdf.h"
#include "components/comp_sound.h"
#include "resources/resources.h"

namespace qvGameSystem
{
    // "wavc", "oggc" -------------------------------------------------------------------------------

    static qvSound::SoundDataType SoundDataTypeOf(const char* path)
    {
        static const char OGG_EXTENSION[] = ".oggc";
        // A null path counts as length 0, fails the suffix test and so ends as WAV.
        size_t length = path ? strlen(path) : 0;
        // sizeof counts the terminating zero, so 6 - 1 leaves the 5 characters of the extension.
        size_t suffix = sizeof(OGG_EXTENSION) - 1;
        // The length test must come first, or the pointer could land before the start of the path.
        // For "a.oggc" the length is 6 and the comparison starts at index 1. The match is case
        // sensitive, and any other ending is taken as WAV.
        if (length >= suffix && strcmp(path + length - suffix, OGG_EXTENSION) == 0)
            return qvSound::SOUND_DATA_TYPE_OGG_VORBIS;
        return qvSound::SOUND_DATA_TYPE_WAV;
    }

    // Serves both encoded types without a parsed message: the raw buffer goes to the sound system,
    // and the file name alone decides how it will be decoded.
    qvResource::Result ResSoundDataCreate(const qvResource::ResourceCreateParams* params)
    {
        qvSound::SoundData* sound_data = 0;
        qvSound::Result result = qvSound::NewSoundData(params->m_Buffer, params->m_BufferSize,
                                                       SoundDataTypeOf(params->m_Filename), &sound_data,
                                                       params->m_Resource->m_NameHash);
        // Every failure of the sound system is reported as this one code, whatever its cause was.
        if (result != qvSound::RESULT_OK)
            return qvResource::RESULT_OUT_OF_RESOURCES;
        params->m_Resource->SetResource(sound_data);
        // The size is asked of the sound system, not taken from the buffer, and can only be asked
        // once the data exists.
        params->m_Resource->SetResourceSize(qvSound::GetSoundResourceSize(sound_data));
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSoundDataDestroy(const qvResource::ResourceDestroyParams* params)
    {
        qvSound::Result result = qvSound::DeleteSoundData((qvSound::SoundData*)params->m_Resource->GetResource());
        return result == qvSound::RESULT_OK ? qvResource::RESULT_OK : qvResource::RESULT_INVAL;
    }

    // Replaces the contents inside the existing SoundData object, so the pointers that
    // SoundResource records hold stay valid. The data type is not passed again; it was given at
    // creation.
    qvResource::Result ResSoundDataRecreate(const qvResource::ResourceRecreateParams* params)
    {
        qvSound::SoundData* sound_data = (qvSound::SoundData*)params->m_Resource->GetResource();
        // The null test runs first, so the sound system is not called without a buffer.
        if (params->m_Buffer == 0 ||
            qvSound::SetSoundData(sound_data, params->m_Buffer, params->m_BufferSize) != qvSound::RESULT_OK)
            return qvResource::RESULT_INVAL;
        // The new contents can differ in size from the old, so the figure given at creation is
        // renewed.
        params->m_Resource->SetResourceSize(qvSound::GetSoundResourceSize(sound_data));
        return qvResource::RESULT_OK;
    }

    // "soundc" ---------------------------------------------------------------------------------------

    qvResource::Result ResSoundPreload(const qvResource::ResourcePreloadParams* params)
    {
        // Parsed into a local first, because the sound's path has to be read from the message for
        // the hint before the message is handed on to ResSoundCreate.
        void* message = 0;
        qvResource::Result result = LoadResourceMessage(params->m_Filename, params->m_Buffer, params->m_BufferSize,
                                                        qvSoundQDF::SoundDesc::m_QDFDescriptor,
                                                        qvResource::RESULT_FORMAT_ERROR, &message);
        if (result != qvResource::RESULT_OK)
            return result;
        // Announces the sound file early, so that it can be loading before ResSoundCreate asks for
        // it.
        qvResource::PreloadHint(params->m_HintInfo, ((qvSoundQDF::SoundDesc*)message)->m_Sound);
        *params->m_PreloadData = message;
        return qvResource::RESULT_OK;
    }

    // Takes over the preloaded message, copies what playing needs into a SoundResource and frees
    // the message on both ways out after the null check.
    qvResource::Result ResSoundCreate(const qvResource::ResourceCreateParams* params)
    {
        qvSoundQDF::SoundDesc* desc = (qvSoundQDF::SoundDesc*)params->m_PreloadData;
        if (desc == 0)
            return qvResource::RESULT_FORMAT_ERROR;
        // The description may name a file of either type; these are the resource types accepted
        // for it.
        static const char* const SOUND_DATA_TYPES[] = {"wavc", "oggc"};
        void* sound_data = 0;
        // Success brings a reference to the sound data, which the record keeps until
        // ResSoundDestroy releases it.
        qvResource::Result result = qvResource::GetOfType(params->m_Factory, desc->m_Sound, SOUND_DATA_TYPES,
                                                          params->m_Filename, "sound", &sound_data);
        if (result != qvResource::RESULT_OK)
        {
            // The message is all that is held at this point, as the record is not allocated until
            // the sound data has been found.
            qvQDF::FreeMessage(desc);
            return result;
        }
        SoundResource* resource = new SoundResource();
        // Only the hash of the group name is kept, since the string itself goes away with the
        // message.
        resource->m_GroupHash = qvHashString64(desc->m_Group);
        resource->m_SoundData = (qvSound::SoundData*)sound_data;
        resource->m_Gain = desc->m_Gain;
        resource->m_Pan = desc->m_Pan;
        resource->m_Speed = desc->m_Speed;
        // The record holds the count in 8 bits, which gives a range of 0 to 255.
        resource->m_Loopcount = (uint8_t)desc->m_Loopcount;
        // Keeps the lowest bit, so the stored value is 0 or 1.
        resource->m_Looping = desc->m_Looping & 1;
        // Failing to add the group is logged but does not fail the resource.
        qvSound::Result group_result = qvSound::AddGroup(desc->m_Group);
        // The plays then fall back to "master", each with a line of its own.
        if (group_result != qvSound::RESULT_OK)
            qvLogError("Failed to create group '%s' (%d)", desc->m_Group, (int)group_result);
        // Comes after the last use of desc, which is the group name in the log line above.
        qvQDF::FreeMessage(desc);
        params->m_Resource->SetResource(resource);
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSoundDestroy(const qvResource::ResourceDestroyParams* params)
    {
        SoundResource* resource = (SoundResource*)params->m_Resource->GetResource();
        // Gives back the reference taken in ResSoundCreate. It must precede the delete, because
        // the pointer is read from the record.
        qvResource::Release(params->m_Factory, resource->m_SoundData);
        delete resource;
        return qvResource::RESULT_OK;
    }

    qvResource::Result ResSoundRecreate(const qvResource::ResourceRecreateParams* params)
    {
        // A changed description takes effect when the resource is next loaded.
        (void)params;
        // The record and its reference to the sound data remain exactly as ResSoundCreate left
        // them.
        return qvResource::RESULT_OK;
    }
}
