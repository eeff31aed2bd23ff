// The choices the open makes before it talks to the platform: the framebuffer configuration
// closest to the request, the closest display mode, the size defaults and the version check. They
// are pure, so the tests run them over synthetic lists as well as over what the server offers.

#include "../internal.h"

#include <string.h>

namespace qvGlfw
{
    // Both values are widened before the subtraction, so the difference cannot overflow 32 bits.
    // Squaring makes one large gap cost more than several small ones: one gap of 8 costs 64, two
    // gaps of 4 cost 32.
    static uint64_t SquaredDifference(int32_t requested, int32_t available)
    {
        int64_t d = (int64_t)requested - (int64_t)available;
        return (uint64_t)(d * d);
    }

    // Ranks by missing buffers, then colour difference, then the remaining differences; a later
    // criterion counts only when the earlier ones tie. A desired value of 0 means no preference.
    // Asking for 8/8/8 colour with 24 depth bits, a 5/6/5 configuration with depth 16 beats an
    // 8/8/8 one without depth, since 0 missing beats 1. Returns an index into the list, or -1 when
    // it is empty or stereo rules out every entry.
    int32_t ChooseFBConfig(const FBConfig& desired, const FBConfig* list, uint32_t count)
    {
        uint64_t least_missing = UINT64_MAX;
        uint64_t least_colour_diff = UINT64_MAX;
        uint64_t least_extra_diff = UINT64_MAX;
        int32_t closest = -1;

        for (uint32_t i = 0; i < count; ++i)
        {
            const FBConfig& current = list[i];
            // Stereo is the one hard requirement: it removes a configuration instead of lowering
            // its rank.
            if (desired.m_Stereo > 0 && current.m_Stereo == 0)
                continue;

            // A buffer that is asked for and absent counts more than any difference in size.
            uint64_t missing = 0;
            if (desired.m_AlphaBits > 0 && current.m_AlphaBits == 0)
                ++missing;
            if (desired.m_DepthBits > 0 && current.m_DepthBits == 0)
                ++missing;
            if (desired.m_StencilBits > 0 && current.m_StencilBits == 0)
                ++missing;
            if (desired.m_Samples > 0 && current.m_Samples == 0)
                ++missing;
            // Each absent auxiliary buffer counts on its own: 4 wanted and 1 present adds 3. A
            // surplus costs nothing.
            if (desired.m_AuxBuffers > 0 && current.m_AuxBuffers < desired.m_AuxBuffers)
                missing += (uint64_t)(desired.m_AuxBuffers - current.m_AuxBuffers);

            uint64_t colour_diff = 0;
            if (desired.m_RedBits > 0)
                colour_diff += SquaredDifference(desired.m_RedBits, current.m_RedBits);
            if (desired.m_GreenBits > 0)
                colour_diff += SquaredDifference(desired.m_GreenBits, current.m_GreenBits);
            if (desired.m_BlueBits > 0)
                colour_diff += SquaredDifference(desired.m_BlueBits, current.m_BlueBits);

            // Too many bits cost as much as too few: for 24 wanted depth bits, 32 and 16 both add
            // 64.
            uint64_t extra_diff = 0;
            if (desired.m_AlphaBits > 0)
                extra_diff += SquaredDifference(desired.m_AlphaBits, current.m_AlphaBits);
            if (desired.m_DepthBits > 0)
                extra_diff += SquaredDifference(desired.m_DepthBits, current.m_DepthBits);
            if (desired.m_StencilBits > 0)
                extra_diff += SquaredDifference(desired.m_StencilBits, current.m_StencilBits);
            if (desired.m_AccumRedBits > 0)
                extra_diff += SquaredDifference(desired.m_AccumRedBits, current.m_AccumRedBits);
            if (desired.m_AccumGreenBits > 0)
                extra_diff += SquaredDifference(desired.m_AccumGreenBits, current.m_AccumGreenBits);
            if (desired.m_AccumBlueBits > 0)
                extra_diff += SquaredDifference(desired.m_AccumBlueBits, current.m_AccumBlueBits);
            if (desired.m_AccumAlphaBits > 0)
                extra_diff += SquaredDifference(desired.m_AccumAlphaBits, current.m_AccumAlphaBits);
            if (desired.m_Samples > 0)
                extra_diff += SquaredDifference(desired.m_Samples, current.m_Samples);

            // Strictly better only: on a complete tie the earlier configuration stays.
            bool better;
            if (closest < 0)
                better = true;
            else if (missing != least_missing)
                better = missing < least_missing;
            else if (colour_diff != least_colour_diff)
                better = colour_diff < least_colour_diff;
            else
                better = extra_diff < least_extra_diff;

            if (better)
            {
                closest = (int32_t)i;
                least_missing = missing;
                least_colour_diff = colour_diff;
                least_extra_diff = extra_diff;
            }
        }
        return closest;
    }

    // Sums outside 15 to 23 become 32. So 5+6+5 stays 16, while 8+8+8 and an unspecified 0+0+0
    // both ask for 32.
    int32_t WantedModeBits(int32_t red_bits, int32_t green_bits, int32_t blue_bits)
    {
        int32_t bits = red_bits + green_bits + blue_bits;
        if (bits < 15 || bits >= 24)
            bits = 32;
        return bits;
    }

    // Returns the index of the mode with the lowest score, or -1 for an empty list. The refresh
    // rate only separates modes whose scores are equal.
    int32_t ChooseDisplayMode(const DisplayMode* modes, uint32_t count, int32_t width, int32_t height,
                              int32_t bits, int32_t refresh_rate)
    {
        uint64_t best_score = UINT64_MAX;
        int32_t best_refresh_diff = INT32_MAX;
        int32_t best = -1;
        for (uint32_t i = 0; i < count; ++i)
        {
            const DisplayMode& mode = modes[i];
            int64_t bits_diff = (int64_t)mode.m_Bits - bits;
            if (bits_diff < 0)
                bits_diff = -bits_diff;
            uint64_t size_score = SquaredDifference(mode.m_Width, width) + SquaredDifference(mode.m_Height, height);
            // The depth difference sits above the low 25 bits, so it outweighs size as long as the
            // size score stays below 2^25 (33554432). Being off by 1920x1080 scores 4852800, still
            // less than one bit of depth.
            uint64_t score = size_score | ((uint64_t)bits_diff << 25);
            int32_t refresh_diff = mode.m_RefreshRate - refresh_rate;
            if (refresh_diff < 0)
                refresh_diff = -refresh_diff;

            if (score < best_score)
            {
                best = (int32_t)i;
                best_score = score;
                best_refresh_diff = refresh_diff;
            }
            else if (score == best_score && refresh_rate > 0 && refresh_diff < best_refresh_diff)
            {
                // Reached only on an equal score with a refresh rate requested. Asking for 60 with
                // 75 listed before 59, the difference drops from 15 to 1 and the later mode wins.
                // With a rate of 0 the earlier mode stays.
                best = (int32_t)i;
                best_refresh_diff = refresh_diff;
            }
        }
        return best;
    }

    void SplitBitDepth(int32_t bits, int32_t* red, int32_t* green, int32_t* blue)
    {
        // 32 is handled apart because dividing it by three would give 11/11/10; its colour
        // channels are 8 bits each.
        if (bits == 32)
        {
            *red = *green = *blue = 8;
            return;
        }
        // The remainder goes to green first, then red: 16 gives 5/6/5, 17 gives 6/6/5, and 15 and
        // 24 divide evenly.
        int32_t each = bits / 3;
        int32_t remainder = bits % 3;
        *red = each + (remainder == 2 ? 1 : 0);
        *green = each + (remainder >= 1 ? 1 : 0);
        *blue = each;
    }

    // A side that is zero or negative is derived from the other at 4:3, rounding down: height 600
    // gives width 800, width 50 gives height 37. With neither side given the size is 640x480.
    void ApplySizeDefaults(int32_t* width, int32_t* height)
    {
        if (*width <= 0 && *height <= 0)
        {
            *width = 640;
            *height = 480;
        }
        else if (*width <= 0)
        {
            *width = (*height * 4) / 3;
        }
        else if (*height <= 0)
        {
            *height = (*width * 3) / 4;
        }
    }

    // Minor versions are bounded for majors 1 to 3 only; from major 4 on, the minor number is not
    // checked here. A profile request with 3.1 is refused, while forward compatibility with 3.1
    // passes.
    bool IsVersionRequestValid(const WindowConfig& config)
    {
        int32_t major = config.m_GLMajor;
        int32_t minor = config.m_GLMinor;
        if (major == 1 && minor > 5)
            return false;
        if (major == 2 && minor > 1)
            return false;
        if (major == 3 && minor > 3)
            return false;
        // Profiles exist from 3.2 on, forward-compatible contexts from 3.0 on.
        if (config.m_Profile != 0 && (major < 3 || (major == 3 && minor < 2)))
            return false;
        if (config.m_ForwardCompat != 0 && major < 3)
            return false;
        return true;
    }

    // Zero stands for no request in the other hints; the version is the exception and starts at
    // 1.0, which IsVersionRequestValid accepts.
    void ResetHints(Hints* hints)
    {
        memset(hints, 0, sizeof(*hints));
        hints->m_GLMajor = 1;
        hints->m_GLMinor = 0;
    }

    // Matches whole space-separated words, since a plain substring search would find a name inside
    // a longer one that starts with it. A null argument or an empty word gives false.
    bool StringInExtensionString(const char* word, const char* list)
    {
        if (word == 0 || list == 0)
            return false;
        size_t length = strlen(word);
        if (length == 0)
            return false;
        const char* start = list;
        for (;;)
        {
            const char* where = strstr(start, word);
            if (where == 0)
                return false;
            const char* end = where + length;
            // The test against the list start comes first, so where[-1] is never read before the
            // string begins.
            if ((where == list || where[-1] == ' ') && (*end == ' ' || *end == 0))
                return true;
            // A partial match does not end the search. Looking for "GL_A" in "GL_AB GL_A", the
            // first hit is followed by B and rejected, and the second ends at the terminator and
            // is accepted.
            start = end;
        }
    }
}
