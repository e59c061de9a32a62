/*
 * Interposes the C library's allocator, lock, wait, sleep and a few system-call entry points,
 * forwarding each to the real function and counting it by Kind for the calling thread.
 * countOnAudioThread starts a fresh thread, turns counting on around `work` alone, and then copies
 * that thread's counters and the first counted function's name into Counts. The counting state is
 * thread-local, so calls made by `meanwhile` or by any other thread are never counted. When
 * QIM_SANITIZED is set, nothing is interposed, and the result holds only zeros and an empty name.
 */
#include "AudioThreadWatch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <ctime>
#include <iterator>
#include <thread>

using namespace qimtest;

// Gives each counted Kind a printable name; numKinds, or any value outside the enum, falls through
// to "?".
const char* qimtest::kindName(Kind kind)
{
    switch (kind)
    {
    case allocation:
        return "allocation";
    case lock:
        return "lock";
    case systemCall:
        return "system call";
    case numKinds:
        break;
    }
    return "?";
}

namespace
{
// Plain thread-locals with constant initialisation: usable from the first call of the process on.
thread_local bool counting = false;
// Indexed by Kind. Each thread starts with zeros, and countOnAudioThread clears them again before
// counting.
thread_local int counts[numKinds] = {};
// Points at a string literal passed to note, which has static storage, so it stays valid after the
// counting thread has ended.
thread_local const char* firstCall = nullptr;

#if !QIM_SANITIZED
// Does nothing on a thread that is not counting. Otherwise it bumps that kind's count and keeps
// only the first function name it sees.
void note(Kind kind, const char* function)
{
    if (!counting)
        return;
    ++counts[kind];
    if (firstCall == nullptr)
        firstCall = function;
}

// The next definition of `name` (the C library's), looked up once into a constant-initialised
// slot: a static with a dynamic initialiser would take a guard that may itself lock or call
// futex, which would come back here.
template <typename Function> Function next(std::atomic<void*>& slot, const char* name)
{
    // Relaxed ordering is enough here: threads that race on the first call each store the same
    // address that dlsym returns, and a later caller skips the lookup.
    void* address = slot.load(std::memory_order_relaxed);
    if (address == nullptr)
    {
        // RTLD_NEXT looks for the next definition after this object in lookup order. That is the C
        // library's function rather than the wrapper below, so the wrapper never calls itself.
        address = dlsym(RTLD_NEXT, name);
        slot.store(address, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function>(address);
}
#endif
} // namespace

#if !QIM_SANITIZED
// The allocator wrappers call these glibc internals directly instead of resolving their targets
// through next().
extern "C"
{
    // glibc's own allocator entry points, beneath the interposed ones.
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void __libc_free(void*);
    void* __libc_memalign(size_t, size_t);
}

// Forwards `name` to the C library after counting it as `kind`.
#define QIM_FORWARD(kind, name, ...)                                                               \
    static std::atomic<void*> slot{nullptr};                                                       \
    note(kind, #name);                                                                             \
    return next<decltype(&name)>(slot, #name)(__VA_ARGS__)

// C linkage gives the wrappers the plain symbol names, which the executable's definitions take in
// place of the C library's.
extern "C"
{
    //==============================================================================
    // Allocation

    void* malloc(size_t size) noexcept
    {
        note(allocation, "malloc");
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size) noexcept
    {
        note(allocation, "calloc");
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, size_t size) noexcept
    {
        note(allocation, "realloc");
        return __libc_realloc(pointer, size);
    }
    void free(void* pointer) noexcept
    {
        // free(nullptr) does nothing, so it is left uncounted; only real releases count as
        // allocations.
        if (pointer != nullptr)
            note(allocation, "free");
        __libc_free(pointer);
    }
    void* aligned_alloc(size_t alignment, size_t size) noexcept
    {
        note(allocation, "aligned_alloc");
        // Forwards to glibc's memalign entry with the same alignment and size arguments.
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** result, size_t alignment, size_t size) noexcept
    {
        QIM_FORWARD(allocation, posix_memalign, result, alignment, size);
    }

    //==============================================================================
    // Locks

    int pthread_mutex_lock(pthread_mutex_t* m) noexcept
    {
        QIM_FORWARD(lock, pthread_mutex_lock, m);
    }
    int pthread_mutex_trylock(pthread_mutex_t* m) noexcept
    {
        QIM_FORWARD(lock, pthread_mutex_trylock, m);
    }
    int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) noexcept
    {
        QIM_FORWARD(lock, pthread_mutex_timedlock, m, t);
    }
    int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept
    {
        QIM_FORWARD(lock, pthread_rwlock_rdlock, l);
    }
    int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept
    {
        QIM_FORWARD(lock, pthread_rwlock_wrlock, l);
    }
    int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) noexcept
    {
        QIM_FORWARD(lock, pthread_rwlock_tryrdlock, l);
    }
    int pthread_rwlock_trywrlock(pthread_rwlock_t* l) noexcept
    {
        QIM_FORWARD(lock, pthread_rwlock_trywrlock, l);
    }
    int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const timespec* t) noexcept
    {
        QIM_FORWARD(lock, pthread_rwlock_timedrdlock, l, t);
    }
    int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const timespec* t) noexcept
    {
        QIM_FORWARD(lock, pthread_rwlock_timedwrlock, l, t);
    }
    int pthread_spin_lock(pthread_spinlock_t* l) noexcept
    {
        QIM_FORWARD(lock, pthread_spin_lock, l);
    }
    int pthread_spin_trylock(pthread_spinlock_t* l) noexcept
    {
        QIM_FORWARD(lock, pthread_spin_trylock, l);
    }
    // Condition and semaphore waits block the thread like a lock does, so they are counted as
    // locks.
    int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
    {
        QIM_FORWARD(lock, pthread_cond_wait, c, m);
    }
    int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
    {
        QIM_FORWARD(lock, pthread_cond_timedwait, c, m, t);
    }
    int sem_wait(sem_t* s)
    {
        QIM_FORWARD(lock, sem_wait, s);
    }
    int sem_timedwait(sem_t* s, const timespec* t)
    {
        QIM_FORWARD(lock, sem_timedwait, s, t);
    }
    int sem_trywait(sem_t* s) noexcept
    {
        QIM_FORWARD(lock, sem_trywait, s);
    }

    //==============================================================================
    // System calls

    ssize_t write(int fd, const void* data, size_t size)
    {
        QIM_FORWARD(systemCall, write, fd, data, size);
    }
    ssize_t read(int fd, void* data, size_t size)
    {
        QIM_FORWARD(systemCall, read, fd, data, size);
    }
    int nanosleep(const timespec* duration, timespec* remaining)
    {
        QIM_FORWARD(systemCall, nanosleep, duration, remaining);
    }
    int usleep(useconds_t microseconds)
    {
        QIM_FORWARD(systemCall, usleep, microseconds);
    }
    int clock_nanosleep(clockid_t clock, int flags, const timespec* duration, timespec* remaining)
    {
        QIM_FORWARD(systemCall, clock_nanosleep, clock, flags, duration, remaining);
    }
    // Spelled out by hand because sched_yield takes no arguments, which would leave the macro's
    // variadic part empty.
    int sched_yield() noexcept
    {
        static std::atomic<void*> slot{nullptr};
        note(systemCall, "sched_yield");
        return next<decltype(&sched_yield)>(slot, "sched_yield")();
    }
    void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) noexcept
    {
        QIM_FORWARD(systemCall, mmap, address, size, protection, flags, fd, offset);
    }
    int munmap(void* address, size_t size) noexcept
    {
        QIM_FORWARD(systemCall, munmap, address, size);
    }
    void* sbrk(intptr_t increment) noexcept
    {
        QIM_FORWARD(systemCall, sbrk, increment);
    }
    int brk(void* end) noexcept
    {
        QIM_FORWARD(systemCall, brk, end);
    }

    // The raw entry point; futex through it is how locks and waits reach the kernel.
    long syscall(long number, ...) noexcept
    {
        // The argument count is not known here, so the function reads six longs, the most a Linux
        // system call takes, and passes all six on.
        va_list list;
        va_start(list, number);
        long a[6];
        for (auto& argument : a)
            argument = va_arg(list, long);
        va_end(list);

        static std::atomic<void*> slot{nullptr};
        // Futex is how blocking waits reach the kernel, so it counts as a lock. Any other number,
        // such as SYS_gettid, counts as a system call.
        note(number == SYS_futex ? lock : systemCall, "syscall");
        return next<long (*)(long, ...)>(slot, "syscall")(number, a[0], a[1], a[2], a[3], a[4],
                                                          a[5]);
    }
} // extern "C"

#undef QIM_FORWARD
#endif // !QIM_SANITIZED

Counts qimtest::countOnAudioThread(const std::function<void()>& work,
                                   const std::function<void()>& meanwhile)
{
    Counts result;
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            // Counters are reset before counting starts, so a run reports only what `work` itself
            // called.
            std::fill(std::begin(counts), std::end(counts), 0);
            firstCall = nullptr;
            // Only `work` runs while counting is on. The copy into `result` after it is not
            // counted.
            counting = true;
            work();
            counting = false;
            // The audio thread writes `result`, and the join below is what makes those writes
            // visible to the caller.
            std::copy(std::begin(counts), std::end(counts), std::begin(result.of));
            // When nothing was counted, firstCall stays null and the name is left empty.
            result.firstCall = firstCall != nullptr ? firstCall : "";
            finished = true;
        });
    // An empty `meanwhile` converts to false, so the loop is skipped and the caller goes straight
    // to the join. Otherwise `meanwhile` is called again and again on this thread until `work` is
    // done.
    while (meanwhile && !finished.load())
        meanwhile();
    audio.join();
    return result;
}
