/*
 * Picks the display profile that best fits a screen's size and device model, and reports a
 * profile's dimensions. SetDisplayProfiles replaces the whole set with copies taken from a QDF
 * message and flattens the qualifiers into one shared array, where each profile refers to a
 * consecutive run. GetOptimalDisplayProfile scores those runs and keeps a landscape and a portrait
 * winner apart until the end. Profiles are identified by the 64-bit hash of their name, and an id
 * of 0 means that none was found.
 */
#include <render/display_profiles.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <qvlib/sys.h>

namespace qvRender
{
    struct Qualifier
    {
        float    m_Width;
        float    m_Height;
        // No message carries a dpi: always 0.
        float    m_Dpi;
        // With 0 models the qualifier applies to every device.
        uint32_t m_NumDeviceModels;
        // Owned copies.
        char**   m_DeviceModels;
    };

    // Owns no memory: m_Qualifiers points at the profile's first entry in
    // DisplayProfiles::m_Qualifiers, so it is valid only until that array is refilled or
    // reallocated.
    struct Profile
    {
        qvHashId   m_Id;
        uint32_t   m_QualifierCount;
        Qualifier* m_Qualifiers;
    };

    struct DisplayProfiles
    {
        qvArray<Profile>   m_Profiles;
        qvArray<Qualifier> m_Qualifiers;
        qvHashId           m_NameHash;
    };

    HDisplayProfiles NewDisplayProfiles()
    {
        // The parentheses value-initialise the struct, so m_NameHash is 0 until the first
        // SetDisplayProfiles.
        return new DisplayProfiles();
    }

    // The strings are reached through m_Qualifiers, so they are freed before the sizes drop to 0.
    // Both arrays are emptied together because the profiles point into the qualifiers.
    static void FreeQualifiers(HDisplayProfiles profiles)
    {
        for (uint32_t i = 0; i < profiles->m_Qualifiers.Size(); ++i)
        {
            Qualifier& qualifier = profiles->m_Qualifiers[i];
            for (uint32_t m = 0; m < qualifier.m_NumDeviceModels; ++m)
                free(qualifier.m_DeviceModels[m]);
            free(qualifier.m_DeviceModels);
        }
        profiles->m_Qualifiers.SetSize(0);
        profiles->m_Profiles.SetSize(0);
    }

    void DeleteDisplayProfiles(HDisplayProfiles profiles)
    {
        FreeQualifiers(profiles);
        delete profiles;
    }

    // Returns the number of profiles stored. The old set is dropped and the name hash replaced
    // even when the new description is null or empty.
    uint32_t SetDisplayProfiles(HDisplayProfiles profiles, const DisplayProfilesParams& params)
    {
        FreeQualifiers(profiles);
        profiles->m_NameHash = params.m_NameHash;
        const qvRenderQDF::DisplayProfiles* desc = params.m_DisplayProfilesQDF;
        if (!desc)
        {
            profiles->m_Profiles.SetCapacity(0);
            profiles->m_Qualifiers.SetCapacity(0);
            return 0;
        }
        const uint32_t profile_count = desc->m_Profiles.m_Count;
        if (profile_count == 0)
            return 0;

        // The total is reserved before anything is pushed: profiles keep raw pointers into
        // m_Qualifiers, and growing the array later would leave them dangling.
        uint32_t qualifier_count = 0;
        for (uint32_t p = 0; p < profile_count; ++p)
            qualifier_count += desc->m_Profiles.m_Data[p].m_Qualifiers.m_Count;
        profiles->m_Profiles.SetCapacity(profile_count);
        profiles->m_Qualifiers.SetCapacity(qualifier_count);

        for (uint32_t p = 0; p < profile_count; ++p)
        {
            const qvRenderQDF::DisplayProfile& profile_desc = desc->m_Profiles.m_Data[p];
            Profile profile;
            profile.m_Id = qvHashString64(profile_desc.m_Name);
            profile.m_QualifierCount = profile_desc.m_Qualifiers.m_Count;
            // The end of the array is where this profile's first qualifier will be pushed. With
            // profiles of 2 and 3 qualifiers, the runs start at index 0 and index 2.
            profile.m_Qualifiers = profiles->m_Qualifiers.End();
            for (uint32_t q = 0; q < profile.m_QualifierCount; ++q)
            {
                const qvRenderQDF::DisplayProfileQualifier& qualifier_desc = profile_desc.m_Qualifiers.m_Data[q];
                Qualifier qualifier;
                qualifier.m_Width = (float)qualifier_desc.m_Width;
                qualifier.m_Height = (float)qualifier_desc.m_Height;
                qualifier.m_Dpi = 0.0f;
                qualifier.m_NumDeviceModels = qualifier_desc.m_DeviceModels.m_Count;
                qualifier.m_DeviceModels = 0;
                if (qualifier.m_NumDeviceModels > 0)
                {
                    qualifier.m_DeviceModels = (char**)malloc(qualifier.m_NumDeviceModels * sizeof(char*));
                    for (uint32_t m = 0; m < qualifier.m_NumDeviceModels; ++m)
                    {
                        const char* model = qualifier_desc.m_DeviceModels.m_Data[m];
                        // A null entry is stored as a string too, so that DeviceModelMatches can
                        // call strlen without a test.
                        qualifier.m_DeviceModels[m] = strdup(model ? model : "");
                    }
                }
                profiles->m_Qualifiers.Push(qualifier);
            }
            profiles->m_Profiles.Push(profile);
        }
        return profile_count;
    }

    // One of the qualifier's device models must begin the machine's.
    static bool DeviceModelMatches(const Qualifier& qualifier, const char* device_model)
    {
        const size_t machine_length = strlen(device_model);
        for (uint32_t m = 0; m < qualifier.m_NumDeviceModels; ++m)
        {
            const char* model = qualifier.m_DeviceModels[m];
            const size_t length = strlen(model);
            // A prefix comparison: "abc" matches the machine "abc12", but "abc12" does not match
            // "abc". The length test keeps memcmp inside the machine's string.
            if (length <= machine_length && memcmp(model, device_model, length) == 0)
                return true;
        }
        return false;
    }

    static bool IsChoice(const qvArray<qvHashId>* id_choices, qvHashId id)
    {
        for (uint32_t i = 0; i < id_choices->Size(); ++i)
        {
            if ((*id_choices)[i] == id)
                return true;
        }
        return false;
    }

    // A null id_choices lets every profile compete, while an empty array excludes them all and
    // gives 0.
    qvHashId GetOptimalDisplayProfile(HDisplayProfiles profiles, uint32_t width, uint32_t height, uint32_t dpi,
                                      const qvArray<qvHashId>* id_choices)
    {
        qvSys::SystemInfo info;
        qvSys::GetSystemInfo(&info);

        const float w = (float)width;
        const float h = (float)height;
        const float area = w * h;
        const float ratio = height > 0 ? w / h : 0.0f;
        const float display_dpi = (float)dpi;

        // Starting at the largest double lets the first finite score win, and the strict
        // comparisons below keep the earlier qualifier on a tie.
        double best_landscape = 1.7976931348623157e308;
        double best_portrait = 1.7976931348623157e308;
        qvHashId landscape_id = 0;
        qvHashId portrait_id = 0;

        for (uint32_t p = 0; p < profiles->m_Profiles.Size(); ++p)
        {
            const Profile& profile = profiles->m_Profiles[p];
            if (id_choices && !IsChoice(id_choices, profile.m_Id))
                continue;
            for (uint32_t q = 0; q < profile.m_QualifierCount; ++q)
            {
                const Qualifier& qualifier = profile.m_Qualifiers[q];
                if (qualifier.m_NumDeviceModels > 0 && !DeviceModelMatches(qualifier, info.m_DeviceModel))
                    continue;
                // A zero side has no area or aspect ratio to compare: its score would be infinite
                // or NaN, which never compares as a better fit.
                if (qualifier.m_Width == 0.0f || qualifier.m_Height == 0.0f)
                    continue;
                const float qw = qualifier.m_Width;
                const float qh = qualifier.m_Height;
                // Sums the relative errors in area and in aspect ratio, 0 being a perfect fit. For
                // a 1920 x 1080 screen, 1280 x 720 scores 1.25 + 0 and 1920 x 1200 about 0.1 +
                // 0.11, so the latter wins.
                double score = fabs(1.0 - (double)(area / (qw * qh))) + fabs(1.0 - (double)(ratio / (qw / qh)));
                // Skipped at 0 to avoid the division. With m_Dpi at 0 the term adds 1 to every
                // score, which leaves their order unchanged.
                if (display_dpi > 0.0f)
                    score += fabs(1.0 - (double)(qualifier.m_Dpi / display_dpi));

                // Square qualifiers count as portrait, just as a square screen does in the final
                // choice.
                if ((uint32_t)qw > (uint32_t)qh)
                {
                    if (best_landscape > score)
                    {
                        best_landscape = score;
                        landscape_id = profile.m_Id;
                    }
                }
                else if (best_portrait > score)
                {
                    best_portrait = score;
                    portrait_id = profile.m_Id;
                }
            }
        }

        // The screen's own orientation goes first, however much better the other one scored; the
        // other is used only when no qualifier of the first kind was eligible.
        if (width <= height)
            return portrait_id != 0 ? portrait_id : landscape_id;
        return landscape_id != 0 ? landscape_id : portrait_id;
    }

    // Reports the profile's first qualifier, whichever one won the scoring. On failure desc_out is
    // left untouched.
    Result GetDisplayProfileDesc(HDisplayProfiles profiles, qvHashId id, DisplayProfileDesc& desc_out)
    {
        for (uint32_t p = 0; p < profiles->m_Profiles.Size(); ++p)
        {
            const Profile& profile = profiles->m_Profiles[p];
            if (profile.m_Id != id)
                continue;
            if (profile.m_QualifierCount == 0)
                return RESULT_INVALID_PARAMETER;
            const Qualifier& qualifier = profile.m_Qualifiers[0];
            desc_out.m_Width = (uint32_t)qualifier.m_Width;
            desc_out.m_Height = (uint32_t)qualifier.m_Height;
            desc_out.m_Dpi = (uint32_t)qualifier.m_Dpi;
            return RESULT_OK;
        }
        return RESULT_INVALID_PARAMETER;
    }

    qvHashId GetDisplayProfilesName(HDisplayProfiles profiles)
    {
        return profiles->m_NameHash;
    }
}
