#include <atomic>

#include "sound_private.h"

// Platform hooks of the sound system. Linux has no system-wide notion of a phone call holding
// the audio or of another application's music, so both queries answer false; the phone-call
// query can be replaced, which is how the tests drive the interruption rule.

namespace qvSound
{
    static bool NoPhoneCall()
    {
        return false;
    }

    static std::atomic<PhoneCallQuery> g_PhoneCallQuery(NoPhoneCall);
    static std::atomic<void (*)()> g_ThreadStartHook(nullptr);

    Result PlatformInitialize()
    {
        return RESULT_OK;
    }

    void PlatformFinalize()
    {
    }

    bool PlatformIsMusicPlaying(bool is_device_started, bool has_window_focus)
    {
        (void)is_device_started;
        (void)has_window_focus;
        return false;
    }

    bool PlatformIsPhoneCallActive()
    {
        return g_PhoneCallQuery.load()();
    }

    void SetPhoneCallQuery(PhoneCallQuery query)
    {
        g_PhoneCallQuery.store(query ? query : NoPhoneCall);
    }

    void SetThreadStartHook(void (*hook)())
    {
        g_ThreadStartHook.store(hook);
    }

    void RunThreadStartHook()
    {
        void (*hook)() = g_ThreadStartHook.load();
        if (hook)
            hook();
    }
}
