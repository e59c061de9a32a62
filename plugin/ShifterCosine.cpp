// Vector forms of glibc 2.36's cosf (x86-64), lane by lane the same floats.
//
// glibc's algorithm (sysdeps/ieee754/flt-32/s_cosf.c, with the x86 polynomial and table of
// sysdeps/x86/fpu/), for a float y, all arithmetic in double with x = (double)y:
//   |y| < 0.75 (tested on the top 12 bits of |y|)  the cosine polynomial of x;
//   |y| < 120   n = round(x * 2/pi) (a truncating conversion of x * 2/pi * 2^24, plus 2^23,
//               shifted right by 24), r = x - n * pi/2; the cosine polynomial of r for even n,
//               the sine polynomial of r for odd n, negated for n mod 4 in {1, 2};
//   beyond      a Payne-Hanek reduction (never reached here: such lanes go to the library).
// For |y| < 0.75 the reduction gives n = 0 and r = x exactly, so every lane takes the reduction.
// The result is rounded to float once, at the end.
//
// glibc ships the same source compiled twice and picks one at load time: plainly for SSE2 (every
// operation rounded in the written order) and with -mfma -mavx2, where the compiler fused every
// multiply-add (the reduction r = fma(-n, pi/2, x) and each polynomial step) and nothing else.
// The two builds differ on 22 floats of all 2^32 (|y| between 17 and 109); none of them is an
// argument the shifter passes, and the spot check below uses them to tell the builds apart.

#include "ShifterCosine.h"

#include "ShifterScratch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#if QIM_VECTOR_COSINE && defined(__x86_64__)
#define QIM_HAS_VECTOR_COSINE 1
#include <immintrin.h>
// With another C library than glibc, whose cosf returns other floats, the vector forms are the
// reference themselves and glibc's headers are not needed.
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#if defined(__clang__)
// The header declares its queries with C's _Bool, which clang does not accept in C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif
#else
#define QIM_HAS_VECTOR_COSINE 0
#endif

namespace shifter
{
#if QIM_HAS_VECTOR_COSINE
namespace
{
// glibc 2.36's __sincosf_table[0] (sysdeps/x86/fpu/s_sincosf_data.c). Its table[1], the cosine
// coefficients negated for quadrant 2, is replaced by negating the result: round-to-nearest is
// symmetric and that result is never zero, so the bits are the same.
constexpr double halfPiInverseScaled = 0x1.45F306DC9C883p+23; // 2/pi * 2^24
constexpr double halfPi = 0x1.921FB54442D18p0;
constexpr double c0 = 0x1p0, c1 = -0x1.ffffffd0c621cp-2, c2 = 0x1.55553e1068f19p-5,
                 c3 = -0x1.6c087e89a359dp-10, c4 = 0x1.99343027bf8c3p-16;
constexpr double s1 = -0x1.555545995a603p-3, s2 = 0x1.1107605230bc4p-7, s3 = -0x1.994eb3774cf24p-13;

// The bits of |y| from which glibc leaves its fast reduction (120.0f).
constexpr std::int32_t fastReductionLimit = 0x42f00000;

// Keeps a product from being contracted with the addition it feeds, whatever the compiler's
// settings: the SSE2 build rounds each one. Costs no instruction.
inline __m128d rounded(__m128d v)
{
    __asm__("" : "+x"(v));
    return v;
}

// Per lane, from the quadrant n: where the sine polynomial applies (n odd), and the sign bit of
// the result (set for n mod 4 in {1, 2}, i.e. where bit 1 of n + 1 is set).
struct Quadrants
{
    __m128i odd;
    __m128i sign;
};

inline Quadrants quadrantsOf(__m128i n)
{
    const __m128i one = _mm_set1_epi32(1);
    return {_mm_cmpeq_epi32(_mm_and_si128(n, one), one),
            _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(n, one), _mm_set1_epi32(2)), 30)};
}

inline __m128i roundedQuadrant(__m128i truncatedScaled)
{
    return _mm_srai_epi32(_mm_add_epi32(truncatedScaled, _mm_set1_epi32(0x800000)), 24);
}

inline __m128 select(__m128i mask, __m128 ifSet, __m128 ifClear)
{
    const __m128 m = _mm_castsi128_ps(mask);
    return _mm_or_ps(_mm_and_ps(m, ifSet), _mm_andnot_ps(m, ifClear));
}

// Applies the quadrants' signs. With `anyArgument`, lanes beyond the fast reduction get the
// library's own result; phases in [0, 1] never give such arguments (at most twoPi), so their
// loops leave the check out.
template <bool anyArgument> inline __m128 finish(__m128 y, __m128 polynomial, const Quadrants& q)
{
    __m128 result = _mm_xor_ps(polynomial, _mm_castsi128_ps(q.sign));
    if (!anyArgument)
        return result;
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(y), _mm_set1_epi32(0x7fffffff));
    const int beyond = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32(fastReductionLimit - 1))));
    if (beyond != 0)
    {
        alignas(16) float in[4], out[4];
        _mm_store_ps(in, y);
        _mm_store_ps(out, result);
        for (int lane = 0; lane < 4; ++lane)
            if ((beyond & (1 << lane)) != 0)
                out[lane] = std::cos(in[lane]);
        result = _mm_load_ps(out);
    }
    return result;
}

//==============================================================================
// The SSE2 build: two doubles per register, each operation rounded in glibc's order.

inline __m128d cosinePolynomialSse2(__m128d r)
{
    const __m128d x2 = _mm_mul_pd(r, r);
    const __m128d x4 = _mm_mul_pd(x2, x2);
    const __m128d k2 = _mm_add_pd(_mm_set1_pd(c3), rounded(_mm_mul_pd(x2, _mm_set1_pd(c4))));
    const __m128d k1 = _mm_add_pd(_mm_set1_pd(c0), rounded(_mm_mul_pd(x2, _mm_set1_pd(c1))));
    const __m128d x6 = _mm_mul_pd(x4, x2);
    const __m128d k = _mm_add_pd(k1, rounded(_mm_mul_pd(x4, _mm_set1_pd(c2))));
    return _mm_add_pd(k, rounded(_mm_mul_pd(x6, k2)));
}

inline __m128d sinePolynomialSse2(__m128d r)
{
    const __m128d x2 = _mm_mul_pd(r, r);
    const __m128d x3 = _mm_mul_pd(r, x2);
    const __m128d k1 = _mm_add_pd(_mm_set1_pd(s2), rounded(_mm_mul_pd(x2, _mm_set1_pd(s3))));
    const __m128d x5 = _mm_mul_pd(x3, x2);
    const __m128d k = _mm_add_pd(r, rounded(_mm_mul_pd(x3, _mm_set1_pd(s1))));
    return _mm_add_pd(k, rounded(_mm_mul_pd(x5, k1)));
}

inline __m128 toFloats(__m128d low, __m128d high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

template <bool anyArgument> inline __m128 cosineSse2(__m128 y)
{
    const __m128d xLow = _mm_cvtps_pd(y), xHigh = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    const __m128d inverse = _mm_set1_pd(halfPiInverseScaled);
    const __m128i n = roundedQuadrant(_mm_unpacklo_epi64(
        _mm_cvttpd_epi32(_mm_mul_pd(xLow, inverse)), _mm_cvttpd_epi32(_mm_mul_pd(xHigh, inverse))));
    const __m128d quarter = _mm_set1_pd(halfPi);
    const __m128d rLow = _mm_sub_pd(xLow, rounded(_mm_mul_pd(_mm_cvtepi32_pd(n), quarter)));
    const __m128d rHigh =
        _mm_sub_pd(xHigh, rounded(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(n, n)), quarter)));

    // Neighbouring phases nearly always share a quadrant's parity: one polynomial then serves.
    const Quadrants q = quadrantsOf(n);
    const int odd = _mm_movemask_ps(_mm_castsi128_ps(q.odd));
    __m128 polynomial;
    if (odd == 0)
        polynomial = toFloats(cosinePolynomialSse2(rLow), cosinePolynomialSse2(rHigh));
    else if (odd == 0xf)
        polynomial = toFloats(sinePolynomialSse2(rLow), sinePolynomialSse2(rHigh));
    else
        polynomial = select(q.odd, toFloats(sinePolynomialSse2(rLow), sinePolynomialSse2(rHigh)),
                            toFloats(cosinePolynomialSse2(rLow), cosinePolynomialSse2(rHigh)));
    return finish<anyArgument>(y, polynomial, q);
}

//==============================================================================
// The FMA build: four doubles per register, with exactly the build's fused multiply-adds.

#define QIM_AVX2_FMA __attribute__((target("avx2,fma")))

QIM_AVX2_FMA inline __m256d cosinePolynomialFma(__m256d r)
{
    const __m256d x2 = _mm256_mul_pd(r, r);
    const __m256d x4 = _mm256_mul_pd(x2, x2);
    const __m256d k1 = _mm256_fmadd_pd(x2, _mm256_set1_pd(c1), _mm256_set1_pd(c0));
    const __m256d k2 = _mm256_fmadd_pd(x2, _mm256_set1_pd(c4), _mm256_set1_pd(c3));
    const __m256d x6 = _mm256_mul_pd(x4, x2);
    const __m256d k = _mm256_fmadd_pd(x4, _mm256_set1_pd(c2), k1);
    return _mm256_fmadd_pd(k2, x6, k);
}

QIM_AVX2_FMA inline __m256d sinePolynomialFma(__m256d r)
{
    const __m256d x2 = _mm256_mul_pd(r, r);
    const __m256d x3 = _mm256_mul_pd(r, x2);
    const __m256d k1 = _mm256_fmadd_pd(x2, _mm256_set1_pd(s3), _mm256_set1_pd(s2));
    const __m256d x5 = _mm256_mul_pd(x3, x2);
    const __m256d k = _mm256_fmadd_pd(x3, _mm256_set1_pd(s1), r);
    return _mm256_fmadd_pd(k1, x5, k);
}

template <bool anyArgument> QIM_AVX2_FMA inline __m128 cosineFma(__m128 y)
{
    const __m256d x = _mm256_cvtps_pd(y);
    const __m128i n =
        roundedQuadrant(_mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(halfPiInverseScaled))));
    const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), _mm256_set1_pd(halfPi), x);

    const Quadrants q = quadrantsOf(n);
    const int odd = _mm_movemask_ps(_mm_castsi128_ps(q.odd));
    __m128 polynomial;
    if (odd == 0)
        polynomial = _mm256_cvtpd_ps(cosinePolynomialFma(r));
    else if (odd == 0xf)
        polynomial = _mm256_cvtpd_ps(sinePolynomialFma(r));
    else
        polynomial = select(q.odd, _mm256_cvtpd_ps(sinePolynomialFma(r)),
                            _mm256_cvtpd_ps(cosinePolynomialFma(r)));
    return finish<anyArgument>(y, polynomial, q);
}

//==============================================================================
// The loops, over phases (the argument is the float product phase * twoPi, as in the scalar
// formula) or over arguments. Lanes do not affect each other, so a last group of fewer than four
// is computed as a group padded with zeros: no value goes to the C library.

template <bool ofPhases> inline __m128 argumentsAt(const float* in)
{
    const __m128 loaded = _mm_loadu_ps(in);
    return ofPhases ? _mm_mul_ps(loaded, _mm_set1_ps(twoPi)) : loaded;
}

struct PaddedGroup
{
    float in[4] = {}, out[4] = {};
    int count;
    PaddedGroup(const float* from, int remaining) : count(remaining)
    {
        std::memcpy(in, from, sizeof(float) * (size_t)count);
    }
    void copyTo(float* to) const { std::memcpy(to, out, sizeof(float) * (size_t)count); }
};

template <bool ofPhases> void cosinesSse2(const float* in, float* out, int count)
{
    int n = 0;
    for (; n + 4 <= count; n += 4)
        _mm_storeu_ps(out + n, cosineSse2<!ofPhases>(argumentsAt<ofPhases>(in + n)));
    if (n < count)
    {
        PaddedGroup last(in + n, count - n);
        _mm_storeu_ps(last.out, cosineSse2<!ofPhases>(argumentsAt<ofPhases>(last.in)));
        last.copyTo(out + n);
    }
}

template <bool ofPhases>
QIM_AVX2_FMA __attribute__((flatten)) void cosinesFma(const float* in, float* out, int count)
{
    int n = 0;
    for (; n + 4 <= count; n += 4)
        _mm_storeu_ps(out + n, cosineFma<!ofPhases>(argumentsAt<ofPhases>(in + n)));
    if (n < count)
    {
        PaddedGroup last(in + n, count - n);
        _mm_storeu_ps(last.out, cosineFma<!ofPhases>(argumentsAt<ofPhases>(last.in)));
        last.copyTo(out + n);
    }
}

#undef QIM_AVX2_FMA

// Floats on which glibc 2.36's two builds of cosf differ (the positive half of all 22): 17.28
// and three neighbours, 23.56, 32.73, 58.12, 64.40, 67.53, 98.69, 108.41.
constexpr std::uint32_t buildsDiffer[] = {0x418a3adb, 0x418a3adc, 0x418a3add, 0x418a3ade,
                                          0x41bc76d9, 0x4202eb4b, 0x42687a55, 0x4280ce28,
                                          0x42870e40, 0x42c55faa, 0x42d8d23e};

#if defined(__GLIBC__)
// Whether `form` gives the library's bits where its builds differ, and at arguments spread over
// the phases' range (every quadrant and the small-argument path).
bool agreesWithLibrary(Cosine form)
{
    constexpr int listed = (int)std::size(buildsDiffer), spread = 1024, total = listed + spread;
    float arguments[total], vector[total];
    for (int k = 0; k < listed; ++k)
        std::memcpy(&arguments[k], &buildsDiffer[k], sizeof(float));
    for (int k = 0; k < spread; ++k)
        arguments[listed + k] = (float)k / (float)(spread - 1) * twoPi;

    if (form == Cosine::vectorFma)
        cosinesFma<false>(arguments, vector, total);
    else
        cosinesSse2<false>(arguments, vector, total);
    for (int k = 0; k < total; ++k)
    {
        volatile float argument = arguments[k]; // computed by the library at run time
        const float expected = std::cos((float)argument);
        if (std::memcmp(&expected, &vector[k], sizeof(float)) != 0)
            return false;
    }
    return true;
}
#endif
} // namespace
#endif

Cosine libraryBuild()
{
#if QIM_HAS_VECTOR_COSINE && defined(__GLIBC__)
    if (std::strcmp(gnu_get_libc_version(), "2.36") != 0)
        return Cosine::library;
    return CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(AVX2) ? Cosine::vectorFma
                                                               : Cosine::vectorSse2;
#else
    return Cosine::library;
#endif
}

bool libraryIsReference()
{
#if QIM_HAS_VECTOR_COSINE && defined(__GLIBC__)
    return std::strcmp(gnu_get_libc_version(), "2.36") == 0;
#elif QIM_HAS_VECTOR_COSINE
    return false;
#else
    return true;
#endif
}

Cosine chosenCosine()
{
    static const Cosine chosen = []
    {
#if QIM_HAS_VECTOR_COSINE
#if defined(__GLIBC__)
        if (libraryIsReference())
        {
            const Cosine build = libraryBuild();
            return build != Cosine::library && agreesWithLibrary(build) ? build : Cosine::library;
        }
#endif
        // Both forms give the same floats for every phase; FMA is the faster where it runs.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Cosine::vectorFma
                                                                               : Cosine::vectorSse2;
#else
        return Cosine::library;
#endif
    }();
    return chosen;
}

void phaseCosines(Cosine form, const float* phases, float* out, int count)
{
#if QIM_HAS_VECTOR_COSINE
    switch (form)
    {
    case Cosine::vectorFma:
        cosinesFma<true>(phases, out, count);
        return;
    case Cosine::vectorSse2:
        cosinesSse2<true>(phases, out, count);
        return;
    case Cosine::library:
        break;
    }
#else
    (void)form;
#endif
    for (int n = 0; n < count; ++n)
        out[n] = std::cos(phases[n] * twoPi);
}
} // namespace shifter
