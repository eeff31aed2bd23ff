#include <qvtest/heap_count.h>

#include <errno.h>
#include <stddef.h>

#include <atomic>

// Each thread counts into a slot of its own, claimed on its first call: a plain load and store
// by the one writer, so counting costs a benchmark's threads no locked instruction and no shared
// cache line. The process count sums the slots; slots are never reused, so the calls of threads
// that have ended stay in it. Threads past the table share one slot, counted with a locked add.
namespace
{
    const uint32_t MAX_SLOTS = 1024;

    struct alignas(64) Slot
    {
        std::atomic<uint64_t> m_Calls;
    };

    Slot g_Slots[MAX_SLOTS];
    std::atomic<uint32_t> g_SlotCount(0);
    Slot g_Shared;

    // Constant-initialised, so reading them never runs a TLS constructor (which could allocate).
    thread_local Slot* t_Slot = 0;
    thread_local uint64_t t_Calls = 0;

    inline void Count()
    {
        ++t_Calls;
        Slot* slot = t_Slot;
        if (slot == 0)
        {
            uint32_t index = g_SlotCount.fetch_add(1, std::memory_order_relaxed);
            slot = t_Slot = index < MAX_SLOTS ? &g_Slots[index] : &g_Shared;
        }
        if (slot == &g_Shared)
        {
            g_Shared.m_Calls.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        slot->m_Calls.store(slot->m_Calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

namespace qvTest
{
    uint64_t ThreadHeapCalls() { return t_Calls; }

    uint64_t ProcessHeapCalls()
    {
        uint32_t count = g_SlotCount.load(std::memory_order_relaxed);
        if (count > MAX_SLOTS)
            count = MAX_SLOTS;
        uint64_t total = g_Shared.m_Calls.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < count; ++i)
            total += g_Slots[i].m_Calls.load(std::memory_order_relaxed);
        return total;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizers own malloc; they call these hooks for every allocation they hand out.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*));

namespace
{
    void OnMalloc(const volatile void*, size_t) { Count(); }
    void OnFree(const volatile void*) {}

    struct InstallHooks
    {
        InstallHooks() { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); }
    } g_InstallHooks;
}

#else

// glibc's allocator under its internal names; these definitions take the public ones.
extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void  __libc_free(void* p);

    void* malloc(size_t size)
    {
        Count();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        Count();
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, size_t size)
    {
        Count();
        return __libc_realloc(p, size);
    }

    void free(void* p) { __libc_free(p); }

    void* memalign(size_t alignment, size_t size)
    {
        Count();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        Count();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        Count();
        void* p = __libc_memalign(alignment, size);
        if (p == 0)
            return ENOMEM;
        *out = p;
        return 0;
    }
}

#endif
