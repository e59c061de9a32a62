// The proof behind the shifter's vector cosines: for every float phase in [0, 1], the only
// phases the shifter ever has, the form the engine uses returns exactly the float the C library's
// std::cos returns for phase * twoPi. All 1,065,353,217 of them, both ends included; the first
// difference fails the test and is printed.
//
// The C library picks one of its builds of cosf when it is loaded (glibc 2.36 on x86-64: the FMA
// build where the CPU's FMA and AVX2 are usable, the SSE2 build otherwise), so CTest runs this
// binary twice: as the machine is, and with GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA, which
// makes the library take its SSE2 build. Each run proves the form the engine chooses there.

#include "ShifterCosine.h"
#include "ShifterScratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace
{
const char* nameOf(shifter::Cosine form)
{
    switch (form)
    {
    case shifter::Cosine::vectorFma:
        return "vector form of the FMA build";
    case shifter::Cosine::vectorSse2:
        return "vector form of the SSE2 build";
    case shifter::Cosine::library:
        break;
    }
    return "the library itself";
}

float floatOf(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct Difference
{
    std::uint32_t phaseBits = 0;
    float vector = 0.0f, library = 0.0f;
};

// Compares the phases whose bit patterns lie in [first, last], in runs; false at the first
// difference, which `found` then holds.
bool compareRange(shifter::Cosine form, std::uint32_t first, std::uint32_t last, Difference& found)
{
    constexpr std::uint32_t run = 4096;
    std::vector<float> phases(run), vector(run);
    for (std::uint64_t start = first; start <= last; start += run)
    {
        const auto count = (int)std::min<std::uint64_t>(run, (std::uint64_t)last - start + 1);
        for (int k = 0; k < count; ++k)
            phases[(size_t)k] = floatOf((std::uint32_t)start + (std::uint32_t)k);
        shifter::phaseCosines(form, phases.data(), vector.data(), count);
        for (int k = 0; k < count; ++k)
        {
            const float library = std::cos(phases[(size_t)k] * shifter::twoPi);
            if (std::memcmp(&library, &vector[(size_t)k], sizeof(float)) != 0)
            {
                found = {(std::uint32_t)start + (std::uint32_t)k, vector[(size_t)k], library};
                return false;
            }
        }
    }
    return true;
}
} // namespace

TEST(CosineProof, TheEngineTakesTheLibrarysOwnChoice)
{
    const auto build = shifter::libraryBuild();
    const auto chosen = shifter::chosenCosine();
    std::printf("cosine proof: C library %s, its cosf %s, the engine uses the %s\n",
#if defined(__GLIBC__)
                gnu_get_libc_version(),
#else
                "(not glibc)",
#endif
                build == shifter::Cosine::library     ? "not one of glibc 2.36's two builds"
                : build == shifter::Cosine::vectorFma ? "FMA build"
                                                      : "SSE2 build",
                nameOf(chosen));
#if QIM_VECTOR_COSINE && defined(__x86_64__) && defined(__GLIBC__)
    // Wherever a vector form may be used at all, the engine uses the library's own build's.
    if (build != shifter::Cosine::library)
    {
        EXPECT_EQ(chosen, build);
    }
#else
    EXPECT_EQ(chosen, shifter::Cosine::library);
#endif
}

TEST(CosineProof, EveryPhaseGivesTheLibrarysFloat)
{
    const auto form = shifter::chosenCosine();
    if (form == shifter::Cosine::library)
        GTEST_SKIP() << "the engine calls the library itself here: nothing to prove";

    constexpr std::uint32_t lastPhase = 0x3f800000; // 1.0f; 0x00000000 is 0.0f
    constexpr std::uint64_t numPhases = (std::uint64_t)lastPhase + 1;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    const std::uint64_t share = (numPhases + threads - 1) / threads;
    std::mutex mutex;
    bool allEqual = true;
    Difference first{0xffffffffu};
    const auto started = std::chrono::steady_clock::now();

    // Each thread takes a share of the phases and stops at its own first difference; the lowest
    // of those is the first of all.
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                const std::uint64_t begin = t * share;
                const std::uint64_t end = std::min(begin + share, numPhases) - 1;
                Difference found;
                if (!compareRange(form, (std::uint32_t)begin, (std::uint32_t)end, found))
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    allEqual = false;
                    if (found.phaseBits < first.phaseBits)
                        first = found;
                }
            });
    for (auto& worker : workers)
        worker.join();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (allEqual)
        std::printf("cosine proof: all %u phases in [0, 1] give the library's float (%s, %.1f s)\n",
                    lastPhase + 1, nameOf(form), seconds);
    const float phase = floatOf(first.phaseBits);
    EXPECT_TRUE(allEqual) << "phase " << phase << " (0x" << std::hex << first.phaseBits
                          << "), argument " << phase * shifter::twoPi << ": the " << nameOf(form)
                          << " gives " << first.vector << ", the library " << first.library;
}
