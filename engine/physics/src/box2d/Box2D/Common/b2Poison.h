#ifndef B2_POISON_H
#define B2_POISON_H

// AddressSanitizer poisoning of the allocators' free memory; nothing in other builds.

#if defined(__SANITIZE_ADDRESS__)
#define B2_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define B2_ASAN 1
#endif
#endif

#if defined(B2_ASAN)
#include <sanitizer/asan_interface.h>
#define B2_POISON(p, size) ASAN_POISON_MEMORY_REGION((p), (size_t)(size))
#define B2_UNPOISON(p, size) ASAN_UNPOISON_MEMORY_REGION((p), (size_t)(size))
#else
#define B2_POISON(p, size) ((void)(p), (void)(size))
#define B2_UNPOISON(p, size) ((void)(p), (void)(size))
#endif

#endif
