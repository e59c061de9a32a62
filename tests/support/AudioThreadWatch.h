#pragma once

// Counting what code run on an audio thread calls that it must not: the allocator, locks and
// system calls. The library this belongs to interposes those functions for the whole executable
// that links it (the executable's definitions take precedence over the C library's for every
// caller), forwards each call and counts the ones made while counting is on.

#include <functional>
#include <string>

// Under a sanitizer (Sanitizers.h) nothing is interposed: it owns the allocator and the locks,
// and the tests that count are skipped.
#include "Sanitizers.h"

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
