#include <qvtest/heap_count.h>

#include <errno.h>
#include <stddef.h>

#include <atomic>

// Counted on the thread that makes the call (a thread_local of the executable lives in its static
// TLS block, so reading it never allocates) and in one process-wide atomic.
namespace
{
    thread_local uint64_t t_Calls = 0;
    std::atomic<uint64_t> g_Calls(0);

    inline void Count()
    {
        ++t_Calls;
        g_Calls.fetch_add(1, std::memory_order_relaxed);
    }
}

namespace qvTest
{
    uint64_t ThreadHeapCalls() { return t_Calls; }
    uint64_t ProcessHeapCalls() { return g_Calls.load(std::memory_order_relaxed); }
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
