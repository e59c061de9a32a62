// processBlock must not allocate, take a lock or make a system call. This binary interposes the
// allocator, the locking primitives and the system calls an audio thread could reach (the
// executable's definitions take precedence over the C library's for every caller), forwards
// each call, and counts the calls made on the audio thread while counting is switched on.

#include "Presets.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/futex.h>

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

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

namespace
{
enum Kind
{
    allocation,
    lock,
    systemCall,
    numKinds
};

const char* kindName(Kind kind)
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

// Plain thread-locals with constant initialisation: usable from the first call of the process on.
thread_local bool counting = false;
thread_local int counts[numKinds] = {};
thread_local const char* firstCall = nullptr;

#if !QIM_SANITIZED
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
    void* address = slot.load(std::memory_order_relaxed);
    if (address == nullptr)
    {
        address = dlsym(RTLD_NEXT, name);
        slot.store(address, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function>(address);
}
#endif
} // namespace

#if !QIM_SANITIZED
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
        if (pointer != nullptr)
            note(allocation, "free");
        __libc_free(pointer);
    }
    void* aligned_alloc(size_t alignment, size_t size) noexcept
    {
        note(allocation, "aligned_alloc");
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
        va_list list;
        va_start(list, number);
        long a[6];
        for (auto& argument : a)
            argument = va_arg(list, long);
        va_end(list);

        static std::atomic<void*> slot{nullptr};
        note(number == SYS_futex ? lock : systemCall, "syscall");
        return next<long (*)(long, ...)>(slot, "syscall")(number, a[0], a[1], a[2], a[3], a[4],
                                                          a[5]);
    }
} // extern "C"

#undef QIM_FORWARD
#endif // !QIM_SANITIZED

using namespace qimtest;

namespace
{
struct Counts
{
    int of[numKinds] = {};
    std::string firstCall;

    int total() const { return of[allocation] + of[lock] + of[systemCall]; }
};

// Runs `work` on a thread of its own, as a host runs its audio thread, counting only there;
// the calling thread keeps calling `meanwhile` (if given) until the work is done.
Counts countOnAudioThread(const std::function<void()>& work,
                          const std::function<void()>& meanwhile = {})
{
    Counts result;
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            std::fill(std::begin(counts), std::end(counts), 0);
            firstCall = nullptr;
            counting = true;
            work();
            counting = false;
            std::copy(std::begin(counts), std::end(counts), std::begin(result.of));
            result.firstCall = firstCall != nullptr ? firstCall : "";
            finished = true;
        });
    while (meanwhile && !finished.load())
        meanwhile();
    audio.join();
    return result;
}

template <typename T> void keepAlive(T* pointer)
{
    asm volatile("" : : "g"(pointer) : "memory");
}
} // namespace

TEST(RealtimeSafety, TheCountersSeeEveryInterposedCall)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks";
    const int devNull = ::open("/dev/null", O_WRONLY);
    const int devZero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(devNull, 0);
    ASSERT_GE(devZero, 0);
    std::mutex mutex;
    std::shared_mutex sharedMutex;
    juce::CriticalSection criticalSection;
    pthread_spinlock_t spin;
    pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);
    sem_t semaphore;
    sem_init(&semaphore, 0, 1);
    int futexWord = 0;
    const timespec noTime{0, 0};
    char byte = 0;

    struct Case
    {
        const char* what;
        Kind kind;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"malloc", allocation,
         []
         {
             void* p = std::malloc(64);
             keepAlive(p);
             std::free(p);
         }},
        {"operator new", allocation,
         []
         {
             int* p = new int[100];
             keepAlive(p);
             delete[] p;
         }},
        {"juce::String", allocation,
         []
         {
             juce::String s("allocated");
             keepAlive(&s);
         }},
        {"std::mutex", lock, [&] { std::lock_guard<std::mutex> guard(mutex); }},
        {"std::mutex::try_lock", lock,
         [&]
         {
             if (mutex.try_lock())
                 mutex.unlock();
         }},
        {"juce::CriticalSection", lock, [&] { const juce::ScopedLock scoped(criticalSection); }},
        {"std::shared_mutex (shared)", lock,
         [&] { std::shared_lock<std::shared_mutex> l(sharedMutex); }},
        {"std::shared_mutex (unique)", lock,
         [&] { std::unique_lock<std::shared_mutex> l(sharedMutex); }},
        {"pthread_spin_lock", lock,
         [&]
         {
             pthread_spin_lock(&spin);
             pthread_spin_unlock(&spin);
         }},
        {"sem_wait", lock,
         [&]
         {
             sem_wait(&semaphore);
             sem_post(&semaphore);
         }},
        {"futex via syscall", lock,
         [&] { syscall(SYS_futex, &futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }},
        {"write", systemCall, [&] { (void)::write(devNull, &byte, 1); }},
        {"read", systemCall, [&] { (void)::read(devZero, &byte, 1); }},
        {"nanosleep", systemCall, [&] { nanosleep(&noTime, nullptr); }},
        {"usleep", systemCall, [] { usleep(0); }},
        {"clock_nanosleep", systemCall,
         [&] { clock_nanosleep(CLOCK_MONOTONIC, 0, &noTime, nullptr); }},
        {"std::this_thread::sleep_for", systemCall,
         [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
        {"std::this_thread::yield", systemCall, [] { std::this_thread::yield(); }},
        {"mmap and munmap", systemCall,
         []
         {
             void* page =
                 mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             munmap(page, 4096);
         }},
        {"sbrk", systemCall, [] { keepAlive(sbrk(0)); }},
    };

    for (const auto& c : cases)
    {
        const auto seen = countOnAudioThread(c.call);
        EXPECT_GE(seen.of[c.kind], 1) << c.what << " was not counted as a " << kindName(c.kind);
    }

    sem_destroy(&semaphore);
    pthread_spin_destroy(&spin);
    ::close(devNull);
    ::close(devZero);
}

TEST(RealtimeSafety, OnlyTheAudioThreadIsCounted)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks";
    // The calling thread allocates, locks and sleeps while the audio thread only waits for it.
    std::atomic<bool> done{false};
    std::mutex mutex;
    int rounds = 0;
    const auto seen = countOnAudioThread(
        [&]
        {
            while (!done.load())
                continue;
        },
        [&]
        {
            std::lock_guard<std::mutex> guard(mutex);
            auto* p = new int(rounds);
            keepAlive(p);
            delete p;
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            done = ++rounds >= 100;
        });
    EXPECT_GE(rounds, 100);
    EXPECT_EQ(seen.total(), 0) << "first: " << seen.firstCall;
}

TEST(RealtimeSafety, ProcessBlockNeitherAllocatesNorLocksNorCallsTheSystem)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks";
    // Every layout, program and bypass state, with block sizes from empty to twice the
    // prepared maximum; and a processor that was never prepared.
    constexpr int prepared = 4096;
    const int blockSizes[] = {prepared, 0, 1, 3, 511, prepared, 2 * prepared};
    for (const auto& layout : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
        for (int program = -1; program < (int)Presets::getFactoryPresets().size(); ++program)
            for (bool bypass : {false, true})
            {
                PitchProcessor processor;
                setLayout(processor, layout);
                if (program >= 0)
                {
                    processor.prepareToPlay(48000.0, prepared);
                    processor.setCurrentProgram(program);
                }
                setPlain(processor, Params::bypass, bypass ? 1.0f : 0.0f);

                auto signal = noise(layout.size(), 2 * prepared);
                juce::MidiBuffer midi;
                const auto seen = countOnAudioThread(
                    [&]
                    {
                        for (int blockSize : blockSizes)
                        {
                            juce::AudioBuffer<float> block(signal.getArrayOfWritePointers(),
                                                           signal.getNumChannels(), 0, blockSize);
                            processor.processBlock(block, midi);
                        }
                    });
                EXPECT_EQ(seen.total(), 0)
                    << layout.getDescription() << ", program " << program << ", bypass " << bypass
                    << ": " << seen.of[allocation] << " allocations, " << seen.of[lock]
                    << " locks, " << seen.of[systemCall] << " system calls, first "
                    << seen.firstCall;
            }
}

TEST(RealtimeSafety, ParameterChangesDuringPlaybackStayOffTheAudioThread)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks";
    // The message thread moves every parameter while the audio thread plays.
    for (const auto& layout : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
    {
        PitchProcessor processor;
        setLayout(processor, layout);
        processor.prepareToPlay(48000.0, 256);
        auto signal = noise(layout.size(), 1024);
        juce::MidiBuffer midi;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> pitch(-24.0f, 24.0f), mix(0.0f, 100.0f);

        const auto seen = countOnAudioThread(
            [&]
            {
                for (int b = 0; b < 2000; ++b)
                {
                    juce::AudioBuffer<float> block(signal.getArrayOfWritePointers(),
                                                   signal.getNumChannels(), 0, (b * 37) % 1024);
                    processor.processBlock(block, midi);
                }
            },
            [&]
            {
                setPlain(processor, Params::pitch, pitch(rng));
                setPlain(processor, Params::mix, mix(rng));
                setPlain(processor, Params::bypass, (rng() % 4) == 0 ? 1.0f : 0.0f);
            });
        EXPECT_EQ(seen.total(), 0) << layout.getDescription() << ": first " << seen.firstCall;
    }
}
