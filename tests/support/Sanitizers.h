#pragma once

// QIM_SANITIZED: 1 when this code (and so the whole tree, tools and bundles included) is built
// with AddressSanitizer, ThreadSanitizer or MemorySanitizer (scripts/sanitize.sh, scripts/fuzz.sh).
// They own the allocator and the locks and keep shadow memory, so what is counted or measured
// there says nothing about a normal build.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QIM_SANITIZED 1
#endif
#endif
#ifndef QIM_SANITIZED
#define QIM_SANITIZED 0
#endif
