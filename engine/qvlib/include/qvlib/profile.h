#ifndef QVLIB_PROFILE_H
#define QVLIB_PROFILE_H

#include <stdint.h>

#include <atomic>

// The frame profiler: per frame, how long named pieces of code take on every thread, and named
// per-frame counters. It only comes up when the library's debug mode is on at Initialize; the
// player switches debug mode off first, so there every call site below stays inert and costs one
// branch.
//
// Call sites:
//   QV_PROFILE_SCOPE("Engine", "Frame");          times the rest of the enclosing block as a sample
//                                                  named "Frame" of the scope "Engine" (literals)
//   QV_PROFILE_DYN_SCOPE("Message", name, hash);   the same with a run-time sample name made stable
//                                                  with Internalize and hashed by the caller
//   QV_PROFILE_COUNTER("DrawCalls", 1);            adds to a named counter of the frame
// A call site first reached before Initialize stays unprofiled for the rest of the process.
//
// Frame rhythm: Begin at the start of each frame closes the frame being recorded and hands it to
// the caller, who reads it with the Iterate functions and gives it back with Release. Three
// profiles rotate (recording, held by a reader, spare).
//
// Time is counted in ticks of a 1 MHz monotonic clock, so 32-bit sample times do not wrap within
// a frame.
namespace qvProfile
{
    static const uint32_t INVALID_INDEX = 0xFFFFFFFF;

    struct Scope;

    struct Sample
    {
        // Literal or internalised name.
        const char* m_Name;
        Scope*      m_Scope;
        // Ticks since the frame began (modulo 2^32).
        uint32_t    m_Start;
        uint32_t    m_Elapsed;
        uint32_t    m_NameHash;
        // 0 for the first thread that ever took a sample, then 1, 2, ...
        uint16_t    m_ThreadId;
    };

    struct Scope
    {
        // The caller's string, not copied.
        const char* m_Name;
        uint32_t    m_NameHash;
        uint16_t    m_Index;
        // Scratch of the frame-end accumulation: the last counted sample of this scope.
        Sample*     m_Internal;
    };

    struct Counter
    {
        const char* m_Name;
        uint32_t    m_NameHash;
    };

    struct ScopeData
    {
        Scope*   m_Scope;
        // Ticks summed over the frame and all threads; nested samples of one scope count once.
        uint32_t m_Elapsed;
        uint32_t m_Count;
    };

    struct CounterData
    {
        Counter* m_Counter;
        // Amounts wrap around at 32 bits.
        uint32_t m_Value;
    };

    struct Profile;
    typedef Profile* HProfile;

    // The call site's record on the stack.
    struct ProfileScope
    {
        // Null when no sample was taken.
        Sample*  m_Sample;
        // Full clock value at the start.
        uint64_t m_Start;
    };

    // Nothing unless debug mode is on. A second Initialize must pass the same maximum number of
    // scopes, since call sites cache scope indices across it.
    void Initialize(uint32_t max_scopes, uint32_t max_samples, uint32_t max_counters);
    // Frees the profiles' samples and counter values and the string pool. Scopes and counters stay
    // registered (with their first maximum) for the life of the process: call sites cache their
    // indices.
    void Finalize();
    bool IsInitialized();

    // Closes the frame being recorded, starts the next and returns the closed one; before
    // Initialize, the empty profile. Waits (4 ms steps) while readers hold every other profile.
    HProfile Begin();
    // Gives back a profile got from Begin; null, the empty profile and calls before Initialize
    // are ignored.
    void Release(HProfile profile);
    // While paused, samples go nowhere and counter additions are dropped.
    void Pause(bool pause);

    // Scope index of the name, or INVALID_INDEX when the scope array is full. Names are told apart
    // by their 32-bit hash only.
    uint32_t AllocateScope(const char* name);
    uint32_t GetNameHash(const char* name, uint32_t length);
    void StartSample(ProfileScope* scope, uint32_t scope_index, const char* name, uint32_t name_hash);
    void EndSample(ProfileScope* scope);
    // The next sample of the frame, stamped with the calling thread's number (or not, with the
    // second form); a scratch sample when paused or out of samples.
    Sample* AllocateSample();
    Sample* AllocateSampleNoThreadId();

    uint32_t RegisterCounter(const char* name);
    void AddCounter(const char* name, int32_t amount);
    void AddCounterByIndex(uint32_t index, int32_t amount);

    // A pooled copy of a run-time sample name, stable until Finalize; "PROFILER NOT INITIALIZED"
    // when there is no pool.
    const char* Internalize(const char* text, uint32_t length, uint32_t hash);

    // Milliseconds.
    float GetFrameTime();
    float GetMaxFrameTime();
    uint64_t GetNow();
    uint32_t GetTicksSinceBegin();
    uint64_t GetTicksPerSecond();
    bool IsOutOfSamples();
    bool IsOutOfScopes();

    // Readers of a profile from Begin; no lock is taken, so only the thread that holds the
    // profile calls these. Sorted sample order: by the scope's time in this profile, then by the
    // sample's own time, larger first.
    void IterateSamples(HProfile profile, void* context, bool sort, void (*call_back)(void* context, const Sample* sample));
    void IterateScopeData(HProfile profile, void* context, bool sort, void (*call_back)(void* context, const ScopeData* scope_data));
    void IterateCounterData(HProfile profile, void* context, void (*call_back)(void* context, const CounterData* counter_data));
    void IterateScopes(HProfile profile, void* context, void (*call_back)(void* context, const Scope* scope));
    void IterateCounters(HProfile profile, void* context, void (*call_back)(void* context, const Counter* counter));
    void IterateStrings(HProfile profile, void* context, void (*call_back)(void* context, const uint64_t* key, const char** value));

    // Replaces the clock (ticks at 1 MHz) for tests; null restores the system clock.
    void SetClock(uint64_t (*now)());

    // What a call site keeps, resolved once on first use: the scope index in the low 32 bits and
    // the sample-name hash in the high 32 (for a counter, its index). Until the profiler is up it
    // resolves to INVALID_INDEX for good. A constant-initialised atomic instead of a guarded
    // static keeps the inert path to one load and two compares.
    static const uint64_t CALL_SITE_UNRESOLVED = ~(uint64_t)0;

    // The first resolution stored wins; racing threads compute the same value anyway.
    uint64_t ResolveScopeSite(std::atomic<uint64_t>* site, const char* scope_name, const char* sample_name);
    uint64_t ResolveCounterSite(std::atomic<uint64_t>* site, const char* counter_name);

    inline uint64_t GetScopeSite(std::atomic<uint64_t>* site, const char* scope_name, const char* sample_name)
    {
        uint64_t value = site->load(std::memory_order_acquire);
        if (__builtin_expect(value == CALL_SITE_UNRESOLVED, 0))
            value = ResolveScopeSite(site, scope_name, sample_name);
        return value;
    }

    inline uint32_t GetCounterSite(std::atomic<uint64_t>* site, const char* counter_name)
    {
        uint64_t value = site->load(std::memory_order_acquire);
        if (__builtin_expect(value == CALL_SITE_UNRESOLVED, 0))
            value = ResolveCounterSite(site, counter_name);
        return (uint32_t)value;
    }

    // Starts the sample on entry and ends it on every exit path of the enclosing block.
    struct ScopedSample
    {
        ScopedSample(uint32_t scope_index, const char* name, uint32_t name_hash)
        {
            m_Scope.m_Sample = 0;
            if (__builtin_expect(scope_index != INVALID_INDEX, 0))
                StartSample(&m_Scope, scope_index, name, name_hash);
        }

        ~ScopedSample()
        {
            if (__builtin_expect(m_Scope.m_Sample != 0, 0))
                EndSample(&m_Scope);
        }

        ScopedSample(const ScopedSample&) = delete;
        ScopedSample& operator=(const ScopedSample&) = delete;

        ProfileScope m_Scope;
    };
}

#define QV_PROFILE_PASTE2(a, b) a##b
#define QV_PROFILE_PASTE(a, b) QV_PROFILE_PASTE2(a, b)

#define QV_PROFILE_SCOPE(scope_name, sample_name) \
    static std::atomic<uint64_t> QV_PROFILE_PASTE(qv_profile_site_, __LINE__)(qvProfile::CALL_SITE_UNRESOLVED); \
    const uint64_t QV_PROFILE_PASTE(qv_profile_value_, __LINE__) = \
        qvProfile::GetScopeSite(&QV_PROFILE_PASTE(qv_profile_site_, __LINE__), scope_name, sample_name); \
    qvProfile::ScopedSample QV_PROFILE_PASTE(qv_profile_sample_, __LINE__)( \
        (uint32_t)QV_PROFILE_PASTE(qv_profile_value_, __LINE__), sample_name, \
        (uint32_t)(QV_PROFILE_PASTE(qv_profile_value_, __LINE__) >> 32))

#define QV_PROFILE_DYN_SCOPE(scope_name, sample_name, sample_hash) \
    static std::atomic<uint64_t> QV_PROFILE_PASTE(qv_profile_site_, __LINE__)(qvProfile::CALL_SITE_UNRESOLVED); \
    qvProfile::ScopedSample QV_PROFILE_PASTE(qv_profile_sample_, __LINE__)( \
        (uint32_t)qvProfile::GetScopeSite(&QV_PROFILE_PASTE(qv_profile_site_, __LINE__), scope_name, ""), \
        sample_name, sample_hash)

#define QV_PROFILE_COUNTER(counter_name, amount) \
    do \
    { \
        static std::atomic<uint64_t> qv_profile_counter_site(qvProfile::CALL_SITE_UNRESOLVED); \
        const uint32_t qv_profile_counter_index = qvProfile::GetCounterSite(&qv_profile_counter_site, counter_name); \
        if (__builtin_expect(qv_profile_counter_index != qvProfile::INVALID_INDEX, 0)) \
            qvProfile::AddCounterByIndex(qv_profile_counter_index, (int32_t)(amount)); \
    } while (0)

#endif
