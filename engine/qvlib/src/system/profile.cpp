/*
 * Records timed samples and counters frame by frame. Call sites register scopes and counters once
 * and then use their indices; samples and amounts go into the one active profile. Begin closes
 * that profile, sums its samples per scope, makes a free profile active and returns the closed one
 * to be read through the Iterate functions. The reader must hand it back with Release, or Begin
 * runs out of free profiles and waits. Initialize has to come first; without it the active profile
 * is an empty one that takes nothing.
 */
#include <qvlib/profile.h>

#include <algorithm>
#include <string.h>
#include <atomic>

#include <qvsdk/qvlib/array.h>
#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/hash.h>
#include <qvsdk/qvlib/hashtable.h>
#include <qvsdk/qvlib/log.h>
#include <qvlib/lib.h>
#include <qvlib/string_pool.h>
#include <qvlib/thread.h>
#include <qvlib/time.h>

namespace qvProfile
{
    // profile_posix.cpp
    uint64_t GetSystemTicks();

    // One frame's recording. Entry i of the scope and counter data belongs to entry i of g_Scopes
    // and g_Counters; samples stand in the order their slots were reserved.
    struct Profile
    {
        qvArray<Sample>      m_Samples;
        qvArray<CounterData> m_CountersData;
        qvArray<ScopeData>   m_ScopesData;
        // Scopes and counters that existed when the profile was closed.
        uint32_t             m_ScopeCount;
        uint32_t             m_CounterCount;
    };

    // Makes a tick one microsecond. g_TicksPerSecond is set to nothing else, so a function given
    // to SetClock has to count in the same unit for times in seconds and milliseconds to come out
    // right.
    static const uint32_t TICKS_PER_SECOND = 1000000;
    // One profile records while readers hold up to two closed ones.
    static const uint32_t PROFILE_COUNT = 3;
    static const uint32_t STRING_TABLE_SIZE = 1024;
    static const uint32_t STRING_TABLE_CAPACITY = 1536;
    static const uint32_t THREAD_SET_SIZE = 16;
    static const uint32_t THREAD_SET_CAPACITY = 64;
    static const uint32_t WAIT_FOR_PROFILE_US = 4000;
    // Counted in frames that measure a frame time: a peak stands for 60 of them after its own, and
    // the 61st replaces it with its own time even when that is lower.
    static const uint32_t MAX_FRAME_TIME_AGE = 60;

    // Everything below except the atomics is guarded by the spin lock. Sample fields are written
    // outside it: a reserved slot belongs to the thread that reserved it.
    static std::atomic<uint32_t> g_Lock(0);

    static Profile  g_Profiles[PROFILE_COUNT];
    // Active before Initialize and after Finalize; all its arrays are empty.
    static Profile  g_EmptyProfile;
    // Never null, so the sampling and counter paths use it without a check.
    static Profile* g_ActiveProfile = &g_EmptyProfile;
    static qvArray<Profile*> g_FreeProfiles;

    // Kept for the life of the process: call sites cache indices into it, samples point at it.
    static qvArray<Scope>   g_Scopes;
    static qvArray<Counter> g_Counters;
    // Counter name hash -> index into g_Counters.
    static qvHashTable<uint32_t, uint32_t> g_CounterTable;
    // Sample name pointer -> the same pointer: every name a closed frame used, for readers.
    static qvHashTable<uint64_t, const char*> g_StringTable;
    static qvStringPool::HPool g_StringPool = 0;

    // Both frame times are in milliseconds.
    static float    g_FrameTime = 0.0f;
    static float    g_MaxFrameTime = 0.0f;
    static uint32_t g_MaxFrameTimeAge = 0;

    // Read outside the lock on the sampling path.
    static std::atomic<bool>     g_Initialized(false);
    static std::atomic<bool>     g_Paused(false);
    static std::atomic<bool>     g_OutOfScopes(false);
    static std::atomic<bool>     g_OutOfSamples(false);
    static std::atomic<bool>     g_OutOfCounters(false);
    static std::atomic<uint32_t> g_BeginTime(0);
    static std::atomic<uint64_t> g_TicksPerSecond(TICKS_PER_SECOND);
    static std::atomic<uint64_t (*)()> g_Clock(0);

    // Each thread's profiler number plus one (0: none yet), and the source of those numbers.
    static qvThread::TlsKey      g_ThreadIdKey = qvThread::AllocTls();
    static std::atomic<uint32_t> g_ThreadCount(0);

    // Where a sample start that gets no slot writes; never read. One per thread so that threads
    // running out of samples together do not write the same memory.
    static thread_local Sample g_ScratchSample = { "OUT_OF_SAMPLES", 0, 0, 0, 0, 0 };

    // Not recursive: a thread that holds the lock and calls anything that takes it spins forever.
    // Hence callbacks and log calls are made with the lock released.
    static void Lock()
    {
        uint32_t expected = 0;
        // A failed exchange writes the value it saw, 1, into expected. Without the reset to 0 the
        // next try would match a held lock and take it a second time.
        while (!g_Lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            expected = 0;
    }

    static void Unlock()
    {
        g_Lock.exchange(0, std::memory_order_release);
    }

    static bool IsPaused()
    {
        return g_Paused.load(std::memory_order_relaxed);
    }

    uint64_t GetNow()
    {
        // Loaded once into a local, so a SetClock(0) from another thread cannot clear the pointer
        // between the test and the call. A null clock falls back to GetSystemTicks.
        uint64_t (*clock)() = g_Clock.load(std::memory_order_relaxed);
        return clock ? clock() : GetSystemTicks();
    }

    void SetClock(uint64_t (*now)())
    {
        g_Clock.store(now, std::memory_order_relaxed);
    }

    uint64_t GetTicksPerSecond()
    {
        return g_TicksPerSecond.load(std::memory_order_relaxed);
    }

    uint32_t GetTicksSinceBegin()
    {
        // The low 32 bits are enough, since unsigned subtraction stays right across one wrap: from
        // 0xFFFFFFF0 to 0x10 gives 32. A span must stay under 2^32 ticks, about 71 minutes.
        return (uint32_t)GetNow() - g_BeginTime.load(std::memory_order_relaxed);
    }

    bool IsInitialized()
    {
        // The acquire pairs with the release store at the end of Initialize: a thread that sees
        // true also sees the arrays and tables set up before it.
        return g_Initialized.load(std::memory_order_acquire);
    }

    bool IsOutOfSamples()
    {
        return g_OutOfSamples.load(std::memory_order_relaxed);
    }

    // Tells of the frame being recorded, because Begin clears the flag when it switches profiles.
    bool IsOutOfScopes()
    {
        return g_OutOfScopes.load(std::memory_order_relaxed);
    }

    float GetFrameTime()
    {
        Lock();
        float frame_time = g_FrameTime;
        Unlock();
        return frame_time;
    }

    float GetMaxFrameTime()
    {
        Lock();
        float max_frame_time = g_MaxFrameTime;
        Unlock();
        return max_frame_time;
    }

    // The same hash that scope and counter registration apply to their names.
    uint32_t GetNameHash(const char* name, uint32_t length)
    {
        return qvHashBufferNoReverse32(name, length);
    }

    // Stores value unless another thread resolved the site first; returns what the site holds.
    static uint64_t StoreSite(std::atomic<uint64_t>* site, uint64_t value)
    {
        // Threads may race to resolve one site. The exchange fails for the later ones and leaves
        // the winner's value in expected, so all of them go on with the same index.
        uint64_t expected = CALL_SITE_UNRESOLVED;
        if (site->compare_exchange_strong(expected, value, std::memory_order_acq_rel, std::memory_order_acquire))
            return value;
        return expected;
    }

    // Packs two results into one atomic word, so a reader never sees the index of one resolution
    // with the hash of another. While the profiler is down the index is INVALID_INDEX and the hash
    // 0.
    uint64_t ResolveScopeSite(std::atomic<uint64_t>* site, const char* scope_name, const char* sample_name)
    {
        uint32_t index = INVALID_INDEX;
        uint32_t hash = 0;
        if (IsInitialized())
        {
            index = AllocateScope(scope_name);
            hash = GetNameHash(sample_name, (uint32_t)strlen(sample_name));
        }
        // The hash is widened before the shift, as shifting a 32-bit value by 32 is undefined.
        // Hash 0xABCD1234 with index 5 gives 0xABCD123400000005.
        return StoreSite(site, ((uint64_t)hash << 32) | index);
    }

    uint64_t ResolveCounterSite(std::atomic<uint64_t>* site, const char* counter_name)
    {
        // RegisterCounter answers INVALID_INDEX while the profiler is down.
        return StoreSite(site, RegisterCounter(counter_name));
    }

    // Points the profile's scope and counter data at every registered scope and counter, with
    // nothing measured yet.
    static void ResetProfileData(Profile* profile)
    {
        // Covers scopes registered while this profile was free or held by a reader; AllocateScope
        // fills in the entry of the active profile only.
        for (uint32_t i = 0; i < g_Scopes.Size() && i < profile->m_ScopesData.Size(); ++i)
        {
            ScopeData* data = &profile->m_ScopesData[i];
            data->m_Scope = &g_Scopes[i];
            data->m_Elapsed = 0;
            data->m_Count = 0;
        }
        for (uint32_t i = 0; i < g_Counters.Size() && i < profile->m_CountersData.Size(); ++i)
        {
            CounterData* data = &profile->m_CountersData[i];
            data->m_Counter = &g_Counters[i];
            data->m_Value = 0;
        }
    }

    // Free-list entry 0 becomes the active profile (the last entry moves into its place).
    static void ActivateFreeProfile()
    {
        // The list must not be empty and the lock must be held. From [P0, P1, P2] this activates
        // P0 and leaves [P2, P1], so P2 is next.
        Profile* profile = g_FreeProfiles[0];
        g_FreeProfiles.EraseSwap(0);
        ResetProfileData(profile);
        profile->m_Samples.SetSize(0);
        g_ActiveProfile = profile;
    }

    void Initialize(uint32_t max_scopes, uint32_t max_samples, uint32_t max_counters)
    {
        // Outside debug mode nothing is allocated and g_Initialized stays false, which turns
        // registration, Begin and Release into early returns.
        if (!qvLib::IsDebugMode())
            return;

        Lock();
        // The scope array must keep its first capacity: samples and scope data hold pointers into
        // it, and StartSample reads its start without the lock.
        if (g_Scopes.Capacity() != 0 && g_Scopes.Capacity() != max_scopes)
        {
            Unlock();
            qvLogError("Failed to initialize profiler. It's not valid change number of scopes.");
            QV_ASSERT(g_Scopes.Capacity() == max_scopes);
            return;
        }

        if (g_StringTable.Capacity() < STRING_TABLE_CAPACITY)
            g_StringTable.SetCapacity(STRING_TABLE_SIZE, STRING_TABLE_CAPACITY);
        if (g_StringPool == 0)
            g_StringPool = qvStringPool::New();

        if (g_Scopes.Capacity() == 0)
            g_Scopes.SetCapacity(max_scopes);

        // Counters outlive Finalize like scopes do: call sites cache counter indices too, and a
        // fresh array would hand their indices to other names. The first maximum stays.
        if (g_Counters.Capacity() == 0)
        {
            // Two thirds of the capacity, but at least 16: 128 counters give 85, while 20 would
            // give 13 and so get 16.
            uint32_t counter_table_size = 2 * max_counters / 3;
            if (counter_table_size < 16)
                counter_table_size = 16;
            g_CounterTable.SetCapacity(counter_table_size, max_counters);
            g_Counters.SetCapacity(max_counters);
        }
        const uint32_t counter_capacity = g_Counters.Capacity();

        g_FreeProfiles.SetCapacity(PROFILE_COUNT);
        g_FreeProfiles.SetSize(0);
        for (uint32_t i = 0; i < PROFILE_COUNT; ++i)
        {
            Profile* profile = &g_Profiles[i];
            profile->m_Samples.SetCapacity(max_samples);
            profile->m_Samples.SetSize(0);
            profile->m_CountersData.SetCapacity(counter_capacity);
            // Sized to the full capacity at once, so a counter registered in mid-frame already has
            // its entry. The scope data below is sized the same way.
            profile->m_CountersData.SetSize(counter_capacity);
            profile->m_ScopesData.SetCapacity(max_scopes);
            profile->m_ScopesData.SetSize(max_scopes);
            profile->m_ScopeCount = 0;
            profile->m_CounterCount = 0;
            g_FreeProfiles.Push(profile);
        }

        ActivateFreeProfile();

        g_TicksPerSecond.store(TICKS_PER_SECOND, std::memory_order_relaxed);
        g_BeginTime.store((uint32_t)GetNow(), std::memory_order_relaxed);
        // Stored last, with release order, so that no thread finds the profiler up before the
        // active profile and begin time are in place.
        g_Initialized.store(true, std::memory_order_release);
        Unlock();
    }

    // Scopes and counters stay registered, but the samples and counter data of every profile go,
    // so a profile from Begin must not be read for them afterwards.
    void Finalize()
    {
        Lock();
        for (uint32_t i = 0; i < PROFILE_COUNT; ++i)
        {
            g_Profiles[i].m_Samples.SetCapacity(0);
            g_Profiles[i].m_CountersData.SetCapacity(0);
        }
        g_FreeProfiles.SetSize(0);
        // From here samples go to the scratch sample and counter amounts are dropped, since the
        // empty profile has no room for either.
        g_ActiveProfile = &g_EmptyProfile;
        // Cleared together with the pool, because the table may hold pointers that Internalize
        // handed out from it.
        g_StringTable.Clear();
        if (g_StringPool)
        {
            qvStringPool::Delete(g_StringPool);
            g_StringPool = 0;
        }
        g_Initialized.store(false, std::memory_order_release);
        Unlock();
    }

    void Pause(bool pause)
    {
        g_Paused.store(pause, std::memory_order_relaxed);
    }

    // Returns the index of an already registered name or adds a new scope. Names are matched by
    // hash alone, and every call scans the list under the lock, which is why call sites keep the
    // result.
    uint32_t AllocateScope(const char* name)
    {
        Lock();
        if (g_Scopes.Full())
        {
            g_OutOfScopes.store(true, std::memory_order_relaxed);
            Unlock();
            return INVALID_INDEX;
        }

        uint32_t hash = qvHashBufferNoReverse32(name, (uint32_t)strlen(name));
        for (uint32_t i = 0; i < g_Scopes.Size(); ++i)
        {
            if (g_Scopes[i].m_NameHash == hash)
            {
                Unlock();
                return i;
            }
        }

        uint32_t index = g_Scopes.Size();
        Scope scope;
        // Only the pointer is kept, so the text has to live as long as the registry, which
        // outlasts Finalize.
        scope.m_Name = name;
        scope.m_NameHash = hash;
        scope.m_Index = (uint16_t)index;
        scope.m_Internal = 0;
        g_Scopes.Push(scope);

        // The active profile was reset before this scope existed, so its entry is set here; other
        // profiles get theirs when they are activated.
        Profile* active = g_ActiveProfile;
        if (index < active->m_ScopesData.Size())
        {
            ScopeData* data = &active->m_ScopesData[index];
            data->m_Scope = &g_Scopes[index];
            data->m_Elapsed = 0;
            data->m_Count = 0;
        }
        Unlock();
        return index;
    }

    // Gives a thread its number on its first sample. The slot holds the number plus one because an
    // unset slot reads as 0: the first thread stores 1 and gets number 0, the one AccumulateThread
    // takes the frame time from.
    static void StampThreadId(Sample* sample)
    {
        uintptr_t value = (uintptr_t)qvThread::GetTlsValue(g_ThreadIdKey);
        if (value == 0)
        {
            value = (uintptr_t)g_ThreadCount.fetch_add(1) + 1;
            qvThread::SetTlsValue(g_ThreadIdKey, (void*)value);
        }
        int64_t thread_id = (int64_t)value - 1;
        QV_ASSERT(thread_id >= 0);
        sample->m_ThreadId = (uint16_t)thread_id;
    }

    // The next slot of the active profile, or null when it is full (the flag is set).
    static Sample* ReserveSample()
    {
        // The lock covers only the claim of a slot; the caller fills it afterwards, so threads
        // contend briefly.
        Lock();
        qvArray<Sample>& samples = g_ActiveProfile->m_Samples;
        Sample* sample = 0;
        if (samples.Full())
        {
            g_OutOfSamples.store(true, std::memory_order_relaxed);
        }
        else
        {
            samples.SetSize(samples.Size() + 1);
            sample = &samples.Back();
        }
        Unlock();
        return sample;
    }

    // Never returns null: a paused or full profiler hands out the thread's scratch sample, so
    // callers can write without a check. Pausing does not set the out-of-samples flag.
    static Sample* AllocateSample(bool stamp_thread_id)
    {
        Sample* sample = IsPaused() ? 0 : ReserveSample();
        if (sample == 0)
            return &g_ScratchSample;
        // A slot of an earlier frame still holds that frame's sample.
        memset(sample, 0, sizeof(*sample));
        if (stamp_thread_id)
            StampThreadId(sample);
        return sample;
    }

    Sample* AllocateSample()
    {
        return AllocateSample(true);
    }

    // The cleared sample carries thread number 0, which is also the first thread's number, until
    // the caller writes another.
    Sample* AllocateSampleNoThreadId()
    {
        return AllocateSample(false);
    }

    // Pairs with EndSample through the caller's ProfileScope, which carries the start time and the
    // sample. The name is kept as a pointer and must stay valid while the profile is read.
    void StartSample(ProfileScope* scope, uint32_t scope_index, const char* name, uint32_t name_hash)
    {
        // Taken before the lock, so time spent waiting for a slot counts as part of the sample.
        uint64_t now = GetNow();
        scope->m_Start = now;
        // The scope array's storage is fixed once the profiler first comes up, so its start can be
        // read without the lock; an index outside it takes no sample.
        if (scope_index >= g_Scopes.Capacity())
        {
            scope->m_Sample = 0;
            return;
        }

        // While paused or out of slots the scratch sample is filled like a real one, so EndSample
        // needs no separate path.
        Sample* sample = IsPaused() ? 0 : ReserveSample();
        if (sample)
            StampThreadId(sample);
        else
            sample = &g_ScratchSample;

        sample->m_Name = name;
        sample->m_Scope = g_Scopes.Begin() + scope_index;
        sample->m_NameHash = name_hash;
        // Relative to the start of the frame, in 32-bit arithmetic like GetTicksSinceBegin.
        sample->m_Start = (uint32_t)now - g_BeginTime.load(std::memory_order_relaxed);
        sample->m_Elapsed = 0;
        scope->m_Sample = sample;
    }

    void EndSample(ProfileScope* scope)
    {
        // Read first, so the work below is not measured.
        uint32_t end = (uint32_t)GetNow();
        Sample* sample = scope->m_Sample;
        sample->m_Elapsed = end - (uint32_t)scope->m_Start;

        uint64_t ticks_per_second = GetTicksPerSecond();
        // More than two seconds is worth a warning: 2500000 ticks are logged as 2.500 seconds.
        // Scratch samples are checked too, as StartSample gave them a scope and a name.
        if (sample->m_Elapsed > 2 * ticks_per_second)
        {
            qvLogWarning("Profiler %s.%s took %.3lf seconds", sample->m_Scope->m_Name, sample->m_Name,
                sample->m_Elapsed / (double)ticks_per_second);
        }
    }

    // The index of the named counter, registering it when it is new; INVALID_INDEX when the
    // counter array is full (the flag is set). Under the lock.
    static uint32_t FindOrRegisterCounter(const char* name, uint32_t hash)
    {
        // Looked up before the check for a full array, so known counters keep working when there
        // is no room for new ones.
        uint32_t* found = g_CounterTable.Get(hash);
        if (found)
            return *found;
        // The table's capacity is the counter array's, so a full array is the only limit.
        if (g_Counters.Full() || g_CounterTable.Full())
        {
            g_OutOfCounters.store(true, std::memory_order_relaxed);
            return INVALID_INDEX;
        }

        uint32_t index = g_Counters.Size();
        Counter counter;
        // The pointer is stored, not the text, and counters outlive Finalize, so the name must
        // too.
        counter.m_Name = name;
        counter.m_NameHash = hash;
        g_Counters.Push(counter);

        // As with scopes, the active profile needs its entry now; the others receive it in
        // ResetProfileData.
        Profile* active = g_ActiveProfile;
        if (index < active->m_CountersData.Size())
        {
            CounterData* data = &active->m_CountersData[index];
            data->m_Counter = &g_Counters[index];
            data->m_Value = 0;
        }
        g_CounterTable.Put(hash, index);
        return index;
    }

    uint32_t RegisterCounter(const char* name)
    {
        // The counter table and array get their storage in Initialize, so nothing is registered
        // before it.
        if (!IsInitialized())
            return INVALID_INDEX;
        uint32_t hash = qvHashBufferNoReverse32(name, (uint32_t)strlen(name));
        Lock();
        uint32_t index = FindOrRegisterCounter(name, hash);
        Unlock();
        return index;
    }

    // Under the lock.
    static void AddToActiveCounter(uint32_t index, int32_t amount)
    {
        qvArray<CounterData>& data = g_ActiveProfile->m_CountersData;
        // The bounds test also drops amounts after Finalize, when the active profile has no
        // counter data. The cast turns -3 into 4294967293, which takes a 32-bit value of 5 to 2 by
        // wrapping.
        if (index < data.Size())
            data[index].m_Value += (uint32_t)amount;
    }

    // Hashes the name and looks it up on every call, registering it if needed; AddCounterByIndex
    // skips that work for sites that hold an index.
    void AddCounter(const char* name, int32_t amount)
    {
        if (!IsInitialized() || IsPaused())
            return;
        uint32_t hash = qvHashBufferNoReverse32(name, (uint32_t)strlen(name));
        Lock();
        uint32_t index = FindOrRegisterCounter(name, hash);
        if (index != INVALID_INDEX)
            AddToActiveCounter(index, amount);
        Unlock();
    }

    void AddCounterByIndex(uint32_t index, int32_t amount)
    {
        // No test for an initialized profiler is needed, because the empty profile rejects every
        // index in AddToActiveCounter.
        if (index == INVALID_INDEX || IsPaused())
            return;
        Lock();
        AddToActiveCounter(index, amount);
        Unlock();
    }

    // Gives text that may be short-lived a pointer fit for a sample name. The pointer is good
    // until Finalize deletes the pool; without a pool a fixed text comes back, never null.
    const char* Internalize(const char* text, uint32_t length, uint32_t hash)
    {
        Lock();
        if (g_StringPool == 0)
        {
            Unlock();
            return "PROFILER NOT INITIALIZED";
        }
        const char* pooled = qvStringPool::Add(g_StringPool, text, length, hash);
        Unlock();
        return pooled;
    }

    // Problems met while the lock was held, logged once it is released: a log listener may
    // itself be profiled.
    struct AccumulateReport
    {
        bool m_StringTableFull;
        bool m_ThreadSetExceeded;
    };

    // Carries both pointers through the table's Iterate, which passes a single context to
    // AccumulateThread.
    struct AccumulateContext
    {
        Profile*          m_Profile;
        AccumulateReport* m_Report;
    };

    static void AddToScopeData(Profile* profile, const Sample* sample)
    {
        ScopeData* data = &profile->m_ScopesData[sample->m_Scope->m_Index];
        data->m_Elapsed += sample->m_Elapsed;
        data->m_Count += 1;
    }

    // One pass over the samples for one thread: nested samples of a scope (recursion) count once,
    // through the outermost one.
    static void AccumulateThread(AccumulateContext* context, const uint32_t* thread_key, uint32_t* thread_value)
    {
        (void)thread_value;
        Profile* profile = context->m_Profile;
        const uint16_t thread_id = (uint16_t)*thread_key;

        // m_Internal is scratch space here: the last outermost sample of each scope that is not
        // yet added. It starts empty for every thread, so one thread's samples are never compared
        // with another's.
        for (uint32_t i = 0; i < g_Scopes.Size(); ++i)
            g_Scopes[i].m_Internal = 0;

        const uint32_t sample_count = profile->m_Samples.Size();
        for (uint32_t i = 0; i < sample_count; ++i)
        {
            Sample* sample = &profile->m_Samples[i];
            // Done before the thread test below, so names of samples without a scope are listed as
            // well. The lookup keeps the later thread passes from adding a name again.
            if (sample->m_Name)
            {
                uint64_t key = (uint64_t)(uintptr_t)sample->m_Name;
                if (g_StringTable.Get(key) == 0)
                {
                    if (g_StringTable.Full())
                        context->m_Report->m_StringTableFull = true;
                    else
                        g_StringTable.Put(key, sample->m_Name);
                }
            }

            // Samples reserved directly and never filled belong to no scope.
            if (sample->m_ThreadId != thread_id || sample->m_Scope == 0)
                continue;
            Scope* scope = sample->m_Scope;
            Sample* last = scope->m_Internal;
            if (last == 0)
            {
                // Held back rather than added at once, because the samples that follow have to be
                // compared with it.
                scope->m_Internal = sample;
            }
            else if (last->m_Start <= sample->m_Start && sample->m_Start < last->m_Start + last->m_Elapsed)
            {
                // Inside the last counted sample of the same scope.
            }
            else
            {
                // The new sample starts outside the held one, so that one is complete. With start
                // and elapsed of (0, 100), (10, 50) and (200, 30) the second is skipped, and the
                // scope ends with 130 ticks and a count of 2.
                AddToScopeData(profile, last);
                scope->m_Internal = sample;
            }
        }

        // The last held sample of each scope had no successor to push it out, so it is added here.
        for (uint32_t i = 0; i < g_Scopes.Size(); ++i)
        {
            Scope* scope = &g_Scopes[i];
            if (scope->m_Internal && scope->m_Internal->m_ThreadId == thread_id)
            {
                AddToScopeData(profile, scope->m_Internal);
                scope->m_Internal = 0;
            }
        }

        // Only the pass for thread number 0 updates the frame time; a frame without samples of
        // that thread leaves the previous value standing.
        if (thread_id != 0)
            return;
        if (g_Scopes.Size() == 0)
        {
            g_FrameTime = 0.0f;
            return;
        }
        // Milliseconds per tick, 0.001 at a million ticks per second, so 16667 ticks give about
        // 16.67.
        const float scale = (float)(1000.0 / (double)GetTicksPerSecond());
        uint32_t max_elapsed = 0;
        for (uint32_t i = 0; i < g_Scopes.Size(); ++i)
        {
            // The largest scope total stands for the whole frame, on the footing that an outer
            // scope spans the others.
            if (profile->m_ScopesData[i].m_Elapsed > max_elapsed)
                max_elapsed = profile->m_ScopesData[i].m_Elapsed;
        }
        g_FrameTime = (float)max_elapsed * scale;
        ++g_MaxFrameTimeAge;
        if (g_MaxFrameTimeAge > MAX_FRAME_TIME_AGE || g_FrameTime > g_MaxFrameTime)
        {
            g_MaxFrameTime = g_FrameTime;
            g_MaxFrameTimeAge = 0;
        }
    }

    // Sums every scope's samples of the frame into the profile's scope data, thread by thread.
    // Under the lock.
    static void AccumulateFrame(Profile* profile, AccumulateReport* report)
    {
        // The threads present, in a small table of its own (bucket = thread number mod 16).
        uint64_t storage[(THREAD_SET_SIZE * sizeof(uint32_t) + THREAD_SET_CAPACITY * 3 * sizeof(uint32_t)) / sizeof(uint64_t) + 2];
        // The array has (64 + 768) / 8 + 2 = 106 words, 848 bytes. Living on the stack, it spares
        // an allocation under the spin lock; the assert catches a change in the table's needs.
        QV_ASSERT((qvHashTable<uint32_t, uint32_t>::StorageSize(THREAD_SET_SIZE, THREAD_SET_CAPACITY) <= sizeof(storage)));
        qvHashTable<uint32_t, uint32_t> threads(storage, THREAD_SET_SIZE, THREAD_SET_CAPACITY);

        const uint32_t sample_count = profile->m_Samples.Size();
        for (uint32_t i = 0; i < sample_count; ++i)
        {
            uint32_t thread_id = profile->m_Samples[i].m_ThreadId;
            if (threads.Get(thread_id))
                continue;
            if (threads.Full())
            {
                // A 65th thread does not fit. Samples of threads outside the table are not summed,
                // though they stay in the profile.
                report->m_ThreadSetExceeded = true;
                break;
            }
            threads.Put(thread_id, thread_id);
        }

        AccumulateContext context;
        context.m_Profile = profile;
        context.m_Report = report;
        threads.Iterate(AccumulateThread, &context);
    }

    // Ends the current frame and starts the next. The returned profile belongs to the caller until
    // Release; while the profiler is down it is the empty one, which the Iterate functions accept
    // and Release ignores.
    HProfile Begin()
    {
        if (!IsInitialized())
            return g_ActiveProfile;

        AccumulateReport report = { false, false };
        Lock();
        Profile* closed = g_ActiveProfile;
        AccumulateFrame(closed, &report);
        // Frozen here, so readers see only the scopes and counters this frame knew, even if others
        // are registered while they read.
        closed->m_ScopeCount = g_Scopes.Size();
        closed->m_CounterCount = g_Counters.Size();

        uint32_t attempts = 0;
        // Empty when both other profiles are still held. The lock is dropped for the sleep because
        // Release needs it to put one back, so a thread that holds them all itself waits here
        // without end.
        while (g_FreeProfiles.Empty())
        {
            Unlock();
            qvTime::Sleep(WAIT_FOR_PROFILE_US);
            ++attempts;
            // Logs every 100th wait, roughly each 0.4 seconds at 4000 microseconds a wait.
            if (attempts % 100 == 0)
                qvLogError("Waiting for a free profile...");
            Lock();
        }

        ActivateFreeProfile();
        // Set right after the switch, since sample starts of the new frame are measured from it.
        g_BeginTime.store((uint32_t)GetNow(), std::memory_order_relaxed);
        // The flags now speak for the new frame; whoever wants those of the closed one has to ask
        // before calling Begin.
        g_OutOfScopes.store(false, std::memory_order_relaxed);
        g_OutOfSamples.store(false, std::memory_order_relaxed);
        g_OutOfCounters.store(false, std::memory_order_relaxed);
        Unlock();

        if (report.m_ThreadSetExceeded)
            qvLogError("Thread set exceeded in profiler!");
        if (report.m_StringTableFull)
            qvLogWarning("String table full in profiler");
        return closed;
    }

    // Makes a closed profile available to Begin again. Its contents must not be read afterwards,
    // as the next activation resets them.
    void Release(HProfile profile)
    {
        if (!IsInitialized() || profile == 0 || profile == &g_EmptyProfile)
            return;
        Lock();
        // A profile given back twice, or the one being recorded, must not enter the free list.
        bool listed = profile == g_ActiveProfile;
        for (uint32_t i = 0; i < g_FreeProfiles.Size(); ++i)
            listed = listed || g_FreeProfiles[i] == profile;
        if (!listed && !g_FreeProfiles.Full())
            g_FreeProfiles.Push(profile);
        Unlock();
    }

    // Puts samples of the scope with the largest total first and, within equal totals, the longest
    // sample first. Both comparisons are strict, as std::sort requires: equal samples compare
    // false either way.
    struct SampleOrder
    {
        const Profile* m_Profile;

        uint32_t ScopeElapsed(const Sample& sample) const
        {
            // Samples without a scope count as total 0 and so sort behind every scope that
            // measured time.
            return sample.m_Scope ? m_Profile->m_ScopesData[sample.m_Scope->m_Index].m_Elapsed : 0;
        }

        bool operator()(uint32_t a, uint32_t b) const
        {
            const Sample& sa = m_Profile->m_Samples[a];
            const Sample& sb = m_Profile->m_Samples[b];
            uint32_t scope_a = ScopeElapsed(sa);
            uint32_t scope_b = ScopeElapsed(sb);
            if (scope_a != scope_b)
                return scope_a > scope_b;
            return sa.m_Elapsed > sb.m_Elapsed;
        }
    };

    struct ScopeDataOrder
    {
        const Profile* m_Profile;

        bool operator()(uint32_t a, uint32_t b) const
        {
            return m_Profile->m_ScopesData[a].m_Elapsed > m_Profile->m_ScopesData[b].m_Elapsed;
        }
    };

    // 0, 1, ... count - 1, sorted by order; the profile's own arrays keep their order.
    template <typename ORDER>
    static void SortedIndices(qvArray<uint32_t>& indices, uint32_t count, ORDER order)
    {
        // Sorting indices instead of entries matters for scope data, whose position must go on
        // matching the scope index.
        indices.SetCapacity(count);
        indices.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
            indices[i] = i;
        std::sort(indices.Begin(), indices.End(), order);
    }

    // Takes no lock, so profile must be one that Begin returned and that has not been released.
    // The callback may therefore use the profiler itself.
    void IterateSamples(HProfile profile, void* context, bool sort, void (*call_back)(void* context, const Sample* sample))
    {
        const uint32_t count = profile->m_Samples.Size();
        if (!sort)
        {
            for (uint32_t i = 0; i < count; ++i)
                call_back(context, &profile->m_Samples[i]);
            return;
        }
        qvArray<uint32_t> indices;
        SampleOrder order = { profile };
        SortedIndices(indices, count, order);
        for (uint32_t i = 0; i < count; ++i)
            call_back(context, &profile->m_Samples[indices[i]]);
    }

    void IterateScopeData(HProfile profile, void* context, bool sort, void (*call_back)(void* context, const ScopeData* scope_data))
    {
        // The count frozen by Begin, held to the array's size; entries past it belong to scopes
        // registered later or to none.
        uint32_t count = profile->m_ScopeCount;
        if (count > profile->m_ScopesData.Size())
            count = profile->m_ScopesData.Size();
        if (!sort)
        {
            for (uint32_t i = 0; i < count; ++i)
                call_back(context, &profile->m_ScopesData[i]);
            return;
        }
        qvArray<uint32_t> indices;
        ScopeDataOrder order = { profile };
        SortedIndices(indices, count, order);
        for (uint32_t i = 0; i < count; ++i)
            call_back(context, &profile->m_ScopesData[indices[i]]);
    }

    void IterateCounterData(HProfile profile, void* context, void (*call_back)(void* context, const CounterData* counter_data))
    {
        // Finalize empties the counter data but leaves m_CounterCount as it was, so the limit
        // below is what keeps a late reader inside the array.
        uint32_t count = profile->m_CounterCount;
        if (count > profile->m_CountersData.Size())
            count = profile->m_CountersData.Size();
        for (uint32_t i = 0; i < count; ++i)
            call_back(context, &profile->m_CountersData[i]);
    }

    void IterateScopes(HProfile profile, void* context, void (*call_back)(void* context, const Scope* scope))
    {
        (void)profile;
        // Registered entries never change, so only their number is read under the lock.
        Lock();
        uint32_t count = g_Scopes.Size();
        Unlock();
        for (uint32_t i = 0; i < count; ++i)
            call_back(context, g_Scopes.Begin() + i);
    }

    // Lists every registered counter, not just those of the given profile. The lock is released
    // before the callbacks, so they may call functions that take it.
    void IterateCounters(HProfile profile, void* context, void (*call_back)(void* context, const Counter* counter))
    {
        (void)profile;
        Lock();
        uint32_t count = g_Counters.Size();
        Unlock();
        for (uint32_t i = 0; i < count; ++i)
            call_back(context, g_Counters.Begin() + i);
    }

    // Holds the caller's callback and context, since the table's Iterate passes one typed context
    // and the public callback expects a void pointer.
    struct StringIterateContext
    {
        void* m_Context;
        void (*m_CallBack)(void* context, const uint64_t* key, const char** value);
    };

    static void IterateString(StringIterateContext* context, const uint64_t* key, const char** value)
    {
        context->m_CallBack(context->m_Context, key, value);
    }

    // Visits the names gathered from all frames closed since the table was last cleared, keyed by
    // pointer value. It walks the table without the lock, so it must not overlap Begin or
    // Finalize, which change it.
    void IterateStrings(HProfile profile, void* context, void (*call_back)(void* context, const uint64_t* key, const char** value))
    {
        (void)profile;
        StringIterateContext iterate = { context, call_back };
        g_StringTable.Iterate(IterateString, &iterate);
    }
}
