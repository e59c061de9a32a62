#pragma once

// Counting what code run on an audio thread calls that it must not: the allocator, locks and
// system calls. The library this belongs to interposes those functions for the whole executable
// that links it (the executable's definitions take precedence over the C library's for every
// caller), forwards each call and counts the ones made while counting is on.

#include <functional>
#include <string>

// Address, thread and memory sanitizers own the allocator and the locks themselves: under them
// nothing is interposed and the tests are skipped.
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

namespace qimtest
{
enum Kind
{
    allocation,
    lock,
    systemCall,
    numKinds
};

const char* kindName(Kind kind);

struct Counts
{
    int of[numKinds] = {};
    std::string firstCall;

    int total() const { return of[allocation] + of[lock] + of[systemCall]; }
};

// Runs `work` on a thread of its own, as a host runs its audio thread, counting only there;
// the calling thread keeps calling `meanwhile` (if given) until the work is done.
Counts countOnAudioThread(const std::function<void()>& work,
                          const std::function<void()>& meanwhile = {});
} // namespace qimtest
