#ifndef RENDER_DISPLAY_PROFILES_H
#define RENDER_DISPLAY_PROFILES_H

#include <stdint.h>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/hash.h>

#include <render/render.h>

#include "render/proto/render_qdf.h"

// Display profiles: named layouts, each with the screens (sizes and optionally device-model name
// prefixes) it is meant for. The GUI picks the profile that fits the window best. A set is filled
// once from a "display_profiles" message and read-only after; main thread only.
namespace qvRender
{
    typedef struct DisplayProfiles* HDisplayProfiles;

    struct DisplayProfilesParams
    {
        DisplayProfilesParams() : m_DisplayProfilesQDF(0), m_NameHash(0) {}

        // The loaded message, or null; the set copies what it needs.
        const qvRenderQDF::DisplayProfiles* m_DisplayProfilesQDF;
        // The hash of the resource's path.
        qvHashId                            m_NameHash;
    };

    struct DisplayProfileDesc
    {
        uint32_t m_Width;
        uint32_t m_Height;
        uint32_t m_Dpi;
    };

    HDisplayProfiles NewDisplayProfiles();
    void DeleteDisplayProfiles(HDisplayProfiles profiles);
    // Fills the set, replacing whatever it held (a reload refills the set its holders know); the
    // number of profiles.
    uint32_t SetDisplayProfiles(HDisplayProfiles profiles, const DisplayProfilesParams& params);
    // The id (name hash) of the profile whose qualifiers fit the size best, among id_choices when
    // given; portrait profiles for width <= height, else landscape ones, else the other kind. 0
    // when no profile qualifies. Qualifiers of width or height 0 are never chosen.
    qvHashId GetOptimalDisplayProfile(HDisplayProfiles profiles, uint32_t width, uint32_t height, uint32_t dpi,
                                      const qvArray<qvHashId>* id_choices);
    // The first qualifier's size of the profile; RESULT_INVALID_PARAMETER (output untouched) for an
    // unknown id or a profile without qualifiers.
    Result GetDisplayProfileDesc(HDisplayProfiles profiles, qvHashId id, DisplayProfileDesc& desc_out);
    qvHashId GetDisplayProfilesName(HDisplayProfiles profiles);
}

#endif
