// processBlock must not allocate, take a lock or make a system call: counted on the audio thread
// by the interposing library of AudioThreadWatch.h.

#include "AudioThreadWatch.h"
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

using namespace qimtest;

namespace
{
// An empty asm statement that takes the pointer as input and clobbers memory, so the compiler
// cannot drop the allocation or call whose result is otherwise unused.
template <typename T> void keepAlive(T* pointer)
{
    asm volatile("" : : "g"(pointer) : "memory");
}
} // namespace

TEST(RealtimeSafety, TheCountersSeeEveryInterposedCall)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks";
    // /dev/null and /dev/zero give a one-byte write and read that do not block and touch no real
    // file.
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
    // The count starts at 1, so the sem_wait case returns at once and its sem_post puts the count
    // back.
    sem_init(&semaphore, 0, 1);
    // No thread waits on this word, so FUTEX_WAKE returns at once; only the system call itself has
    // to be seen.
    int futexWord = 0;
    // A zero duration, so every sleep case returns at once while still making its call.
    const timespec noTime{0, 0};
    char byte = 0;
    ssize_t byteCount = 0; // what write and read return; only the calls matter

    // One interposed route: a label for the failure message, the counter bucket it must land in,
    // and the call to run on the audio thread.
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
        {"write", systemCall, [&] { byteCount = ::write(devNull, &byte, 1); }},
        {"read", systemCall, [&] { byteCount = ::read(devZero, &byte, 1); }},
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

    // Each case is counted on its own. Only a lower bound is checked in the expected bucket,
    // because one call may also show up under another kind, such as an allocation made while
    // taking a lock.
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
            // A pure spin on an atomic, with no lock, allocation or sleep, so the audio thread
            // itself makes nothing to count.
            while (!done.load())
                continue;
        },
        [&]
        {
            // Does all three forbidden kinds on the calling thread; done turns true on the
            // hundredth call, which ends the audio thread's wait.
            std::lock_guard<std::mutex> guard(mutex);
            auto* p = new int(rounds);
            keepAlive(p);
            delete p;
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            done = ++rounds >= 100;
        });
    EXPECT_GE(rounds, 100);
    // firstCall names the first counted call, if there was one.
    EXPECT_EQ(seen.total(), 0) << "first: " << seen.firstCall;
}

TEST(RealtimeSafety, ProcessBlockNeitherAllocatesNorLocksNorCallsTheSystem)
{
    if (QIM_SANITIZED)
        GTEST_SKIP() << "a sanitizer owns the allocator and the locks";
    // Every layout, program and bypass state, with block sizes from empty to twice the
    // prepared maximum; and a processor that was never prepared.
    constexpr int prepared = 4096;
    // 0 is an empty block, 1 and 3 are tiny, 511 is odd, and 2 * prepared is beyond what
    // prepareToPlay announced; the signal holds 2 * prepared samples so the largest block fits.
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
                // The buffer that wraps the signal is built inside the counted function too, so
                // its construction must stay free of counted calls as well.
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
        // Prepared for 256 samples, while the blocks below reach past it.
        processor.prepareToPlay(48000.0, 256);
        auto signal = noise(layout.size(), 1024);
        juce::MidiBuffer midi;
        // A fixed seed, so the same parameter sequence is drawn on every run.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> pitch(-24.0f, 24.0f), mix(0.0f, 100.0f);

        const auto seen = countOnAudioThread(
            [&]
            {
                // Block lengths are (b * 37) % 1024: b = 0 gives 0, b = 1 gives 37, b = 7 gives
                // 259 (already past the prepared 256), and b = 28 gives 1036 % 1024 = 12. Every
                // length stays below the signal's 1024 samples.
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
                // Bypass is switched on for about one draw in four.
                setPlain(processor, Params::bypass, (rng() % 4) == 0 ? 1.0f : 0.0f);
            });
        EXPECT_EQ(seen.total(), 0) << layout.getDescription() << ": first " << seen.firstCall;
    }
}
