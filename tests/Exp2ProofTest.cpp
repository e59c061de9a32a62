// The proof behind the engine's pitch ratio, shifter::exp2Float(pitch / 12): for every float in
// [-2, 2], the only arguments the engine passes (pitch in [-24, 24] semitones), it returns exactly
// the float the C library's std::exp2(float) returns. All 2,147,483,650 of them, both signs, both
// zeros and the subnormals included; the first difference fails the test and is printed. A table
// of special and boundary arguments beyond [-2, 2] is held to the library as well.
//
// On glibc 2.36 x86-64 the library picks one of two builds of exp2f when it is loaded (FMA where
// the CPU's FMA and AVX2 are usable, SSE2 otherwise), so CTest runs this binary twice: as the
// machine is, and with GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA, which makes the library take
// its SSE2 build.

#include "ShifterExp2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
float floatOf(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Difference
{
    std::uint32_t argumentBits = 0;
    std::uint32_t replica = 0, library = 0;
};

// Compares the arguments whose bit patterns lie in [first, last]; false at the first difference,
// which `found` then holds.
bool compareRange(std::uint32_t first, std::uint32_t last, Difference& found)
{
    for (std::uint64_t bits = first; bits <= last; ++bits)
    {
        const float x = floatOf((std::uint32_t)bits);
        const std::uint32_t replica = bitsOf(shifter::exp2Float(x));
        const std::uint32_t library = bitsOf(std::exp2(x));
        if (replica != library)
        {
            found = {(std::uint32_t)bits, replica, library};
            return false;
        }
    }
    return true;
}

std::string describe(const Difference& d)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "x = %a (0x%08x): exp2Float gives %a (0x%08x), the library %a (0x%08x)",
                  (double)floatOf(d.argumentBits), d.argumentBits, (double)floatOf(d.replica),
                  d.replica, (double)floatOf(d.library), d.library);
    return text;
}
} // namespace

TEST(Exp2Proof, EveryFloatInPlusMinusTwoGivesTheLibrarysFloat)
{
    // The arguments by index: +0 up to 2.0f, then -0 down to -2.0f, so that their bit patterns
    // rise with the index and the lowest pattern that differs is the first difference.
    constexpr std::uint32_t two = 0x40000000, signBit = 0x80000000;
    constexpr std::uint64_t perSign = (std::uint64_t)two + 1;
    constexpr std::uint64_t numArguments = 2 * perSign;
    const auto bitsAt = [](std::uint64_t index)
    { return index < perSign ? (std::uint32_t)index : signBit | (std::uint32_t)(index - perSign); };

    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    const std::uint64_t share = (numArguments + threads - 1) / threads;
    std::mutex mutex;
    bool allEqual = true;
    Difference first{0xffffffffu};

    // Each thread takes a share of the indices, compares it in runs of one sign and stops at its
    // own first difference; the lowest of those is the first of all.
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                const std::uint64_t end = std::min((t + 1) * share, numArguments);
                for (std::uint64_t runBegin = t * share; runBegin < end;)
                {
                    const std::uint64_t runEnd = runBegin < perSign ? std::min(end, perSign) : end;
                    Difference found;
                    if (!compareRange(bitsAt(runBegin), bitsAt(runEnd - 1), found))
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        allEqual = false;
                        if (found.argumentBits < first.argumentBits)
                            first = found;
                        return;
                    }
                    runBegin = runEnd;
                }
            });
    for (auto& worker : workers)
        worker.join();

    if (allEqual)
        std::printf("exp2 proof: all %llu floats in [-2, 2] give the library's float\n",
                    (unsigned long long)numArguments);
    EXPECT_TRUE(allEqual) << "first difference: " << describe(first);
}

// The special cases and the edges of the algorithm's ranges, mostly beyond [-2, 2]. What is known
// of 2^x without the library (its exact float, a NaN, a finite float) is checked too, which holds
// the replica to it on any C library.
TEST(Exp2Proof, SpecialAndBoundaryArgumentsGiveTheLibrarysFloat)
{
    enum class Known
    {
        onlyTheLibrary,
        exactly, // `expected`, bit for bit
        aNaN,
        finite
    };
    struct Case
    {
        std::uint32_t argumentBits;
        const char* what;
        Known known;
        float expected;
    };
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0x00000000, "+0", Known::exactly, 1.0f},
        {0x80000000, "-0", Known::exactly, 1.0f},
        {0x00000001, "the smallest subnormal", Known::exactly, 1.0f},
        {0x80000001, "minus the smallest subnormal", Known::exactly, 1.0f},
        {0x3f800000, "1", Known::exactly, 2.0f},
        {0xbf800000, "-1", Known::exactly, 0.5f},
        {0x7f800000, "+inf", Known::exactly, inf},
        {0xff800000, "-inf", Known::exactly, 0.0f},
        {0x7fc00000, "a quiet NaN", Known::aNaN, 0.0f},
        {0xffc00001, "a negative quiet NaN with a payload", Known::aNaN, 0.0f},
        {0x7f800001, "a signalling NaN (comes back quieted)", Known::aNaN, 0.0f},
        {0x42ff8000, "127.75", Known::finite, 0.0f},
        {0x42ffffff, "the largest float below 128, the last finite result", Known::finite, 0.0f},
        {0x43000000, "128: the first special case, overflow", Known::exactly, inf},
        {0x7f7fffff, "the largest float", Known::exactly, inf},
        {0xc2fe0000, "-127: a subnormal result", Known::exactly, 0x1p-127f},
        {0xc3000000, "-128: a special case's bits, on the fast path", Known::exactly, 0x1p-128f},
        {0xc3000001, "just below -128", Known::onlyTheLibrary, 0.0f},
        {0xc3144000, "-148.25: rounds up to 2^-148", Known::exactly, 0x1p-148f},
        {0xc3150000, "-149: the smallest subnormal", Known::exactly, 0x1p-149f},
        {0xc3150001, "just below -149: the may-underflow case", Known::exactly, 0x1p-149f},
        {0xc315ffff, "just above -150: the last nonzero result", Known::exactly, 0x1p-149f},
        {0xc3160000, "-150: underflow", Known::exactly, 0.0f},
        {0xff7fffff, "the most negative float", Known::exactly, 0.0f},
    };
    for (const auto& c : cases)
    {
        const float x = floatOf(c.argumentBits);
        const float result = shifter::exp2Float(x);
        const Difference d{c.argumentBits, bitsOf(result), bitsOf(std::exp2(x))};
        EXPECT_EQ(d.replica, d.library) << c.what << ": " << describe(d);
        switch (c.known)
        {
        case Known::onlyTheLibrary:
            break;
        case Known::exactly:
            EXPECT_EQ(d.replica, bitsOf(c.expected)) << c.what << ": " << describe(d);
            break;
        case Known::aNaN:
            EXPECT_TRUE(std::isnan(result)) << c.what << ": " << describe(d);
            break;
        case Known::finite:
            EXPECT_TRUE(std::isfinite(result)) << c.what << ": " << describe(d);
            break;
        }
    }
}

// Every integer power of two a float holds, 2^-149 up to 2^127, is exact: the table's first entry
// and the exponent arithmetic, over the whole exponent range, on any C library.
TEST(Exp2Proof, IntegerArgumentsGiveExactPowersOfTwo)
{
    for (int k = -149; k <= 127; ++k)
    {
        const std::uint32_t expected = k >= -126 ? (std::uint32_t)(k + 127) << 23 : 1u << (k + 149);
        const float x = (float)k;
        EXPECT_EQ(bitsOf(shifter::exp2Float(x)), expected) << "2^" << k;
        EXPECT_EQ(bitsOf(shifter::exp2Float(x)), bitsOf(std::exp2(x))) << "2^" << k;
    }
}
