#pragma once

// An eight-lane (AVX2) form of the tap and mix passes of ShifterKernels.h, run as one pass. It
// performs the same single-precision operations as the four-lane form, in the same order, lane
// by lane, so the output is identical bit for bit; wherever the four-lane form would take care
// (a tap near the write position or at the line's end, writes passing the end), the two groups
// of four go through the four-lane passes themselves. Only these
// functions are compiled for AVX2 (the build targets plain x86-64), and the processor calls them
// only on CPUs that have it (see ShifterPaths.h).

#include "ShifterKernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIM_SHIFTER_AVX2 1
#include <immintrin.h>

#define QIM_TARGET_AVX2 __attribute__((target("avx2")))

namespace shifter::avx2
{
// As shifter::guessPhases, eight phases in one register: each candidate is phase + k * step,
// kept only if it equals the scalar step of its predecessor.
QIM_TARGET_AVX2 inline int guessPhases(float& phase, float increment, float* phases,
                                       float* secondPhases, int count)
{
    constexpr int span = 2 * groupSize;
    const float step = (increment + phase) - phase;
    const __m256 steps =
        _mm256_mul_ps(_mm256_set1_ps(step), _mm256_setr_ps(1, 2, 3, 4, 5, 6, 7, 8));
    const __m256 inc = _mm256_set1_ps(increment), zero = _mm256_setzero_ps(),
                 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256i previous = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    __m256 current = _mm256_set1_ps(phase);

    int n = 0;
    for (; n + span <= count; n += span)
    {
        const __m256 candidates = _mm256_add_ps(current, steps);
        // Each candidate's predecessor: the current phase, then candidates 0 to 6.
        const __m256 before =
            _mm256_blend_ps(_mm256_permutevar8x32_ps(candidates, previous), current, 0b00000001);
        const __m256 sameBits = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
            _mm256_castps_si256(_mm256_add_ps(inc, before)), _mm256_castps_si256(candidates)));
        const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(candidates, zero, _CMP_GE_OS),
                                             _mm256_cmp_ps(candidates, one, _CMP_LT_OS));
        if (_mm256_movemask_ps(_mm256_and_ps(sameBits, inRange)) != 0xff)
            break;

        const __m256 upper = _mm256_cmp_ps(candidates, half, _CMP_GE_OS);
        _mm256_storeu_ps(phases + n, candidates);
        _mm256_storeu_ps(secondPhases + n,
                         _mm256_blendv_ps(_mm256_add_ps(candidates, half),
                                          _mm256_sub_ps(candidates, half), upper));
        current = _mm256_permutevar8x32_ps(candidates, _mm256_set1_epi32(7));
    }
    phase = _mm256_cvtss_f32(current);
    return n;
}

// As shifter::advancePhases, with eight-lane guesses.
inline float advancePhases(float phase, float increment, Scratch& s, int count)
{
    return shifter::advancePhases(phase, increment, s, count, guessPhases);
}

struct TapLanes
{
    __m256 fraction;
    __m256i index;
    int careful;
    int inexact;
};

// As shifter::tapPositions, eight lanes.
QIM_TARGET_AVX2 inline TapLanes tapPositions(__m256 writePositions, __m256 delays)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 r0 = _mm256_sub_ps(writePositions, delays);
    const __m256 wrapped = _mm256_cmp_ps(r0, zero, _CMP_LT_OS);
    const __m256 r = _mm256_add_ps(r0, _mm256_and_ps(wrapped, _mm256_set1_ps((float)length)));
    const __m256i i = _mm256_cvttps_epi32(r);

    TapLanes lanes;
    lanes.fraction = _mm256_sub_ps(r, _mm256_cvtepi32_ps(i));
    lanes.index = _mm256_andnot_si256(_mm256_cmpeq_epi32(i, _mm256_set1_epi32(length)), i);
    const __m256i atEnd = _mm256_cmpeq_epi32(lanes.index, _mm256_set1_epi32(length - 1));
    lanes.careful = _mm256_movemask_ps(_mm256_or_ps(
        _mm256_cmp_ps(delays, _mm256_set1_ps(nearDelay), _CMP_LT_OS), _mm256_castsi256_ps(atEnd)));
    lanes.inexact = _mm256_movemask_ps(
        _mm256_or_ps(_mm256_cmp_ps(r, zero, _CMP_LT_OS),
                     _mm256_castsi256_ps(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(length)))));
    return lanes;
}

// The neighbour pair (earlier, later) at line[index], broadcast to every 64-bit slot: a pure
// load, no shuffle.
QIM_TARGET_AVX2 inline __m256 pairAt(const float* line, int index)
{
    return _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(line + index)));
}

// Both neighbours of eight taps in every channel: `earlier[ch]` gets lines[ch][index[k]] and
// `later[ch]` lines[ch][index[k] + 1]. Each index is read once for all channels; the pairs are
// blended into place as 0, 1 | 4, 5 and 2, 3 | 6, 7, so that one shuffle per neighbour puts the
// lanes in order.
template <int numChannels>
QIM_TARGET_AVX2 inline void loadNeighbours(float* const* lines, const int* index,
                                           __m256 (&earlier)[(size_t)numChannels],
                                           __m256 (&later)[(size_t)numChannels])
{
    const int i0 = index[0], i1 = index[1], i2 = index[2], i3 = index[3], i4 = index[4],
              i5 = index[5], i6 = index[6], i7 = index[7];
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* line = lines[ch];
        const __m256 low = _mm256_blend_ps(
            _mm256_blend_ps(pairAt(line, i0), pairAt(line, i1), 0b00001100),
            _mm256_blend_ps(pairAt(line, i4), pairAt(line, i5), 0b11000000), 0b11110000);
        const __m256 high = _mm256_blend_ps(
            _mm256_blend_ps(pairAt(line, i2), pairAt(line, i3), 0b00001100),
            _mm256_blend_ps(pairAt(line, i6), pairAt(line, i7), 0b11000000), 0b11110000);
        earlier[ch] = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        later[ch] = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

// Eight samples of every channel, for two groups whose taps are all clear of the write
// position and of the line's end, and whose writes do not pass the end.
template <int numChannels>
[[gnu::always_inline]] QIM_TARGET_AVX2 inline void
mixEight(float* const* lines, float* const* samples, int writePosition, const Scratch& s, int n,
         __m256 f1, __m256 f2, Gains gains)
{
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 a1 = _mm256_sub_ps(one, f1), a2 = _mm256_sub_ps(one, f2);
    const __m256 g1 = _mm256_sub_ps(half, _mm256_mul_ps(half, _mm256_loadu_ps(s.cosines1 + n)));
    const __m256 g2 = _mm256_sub_ps(half, _mm256_mul_ps(half, _mm256_loadu_ps(s.cosines2 + n)));
    const __m256 dry = _mm256_set1_ps(gains.dry), wet = _mm256_set1_ps(gains.wet);

    // No tap reads what these samples write: all writes can come first.
    __m256 x[(size_t)numChannels];
    for (int ch = 0; ch < numChannels; ++ch)
    {
        x[ch] = _mm256_loadu_ps(samples[ch] + n);
        _mm256_storeu_ps(lines[ch] + writePosition, x[ch]);
    }
    __m256 e1[(size_t)numChannels], l1[(size_t)numChannels], e2[(size_t)numChannels],
        l2[(size_t)numChannels];
    loadNeighbours<numChannels>(lines, s.index1 + n, e1, l1);
    loadNeighbours<numChannels>(lines, s.index2 + n, e2, l2);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const __m256 s1 = _mm256_add_ps(_mm256_mul_ps(a1, e1[ch]), _mm256_mul_ps(f1, l1[ch]));
        const __m256 s2 = _mm256_add_ps(_mm256_mul_ps(a2, e2[ch]), _mm256_mul_ps(f2, l2[ch]));
        const __m256 wetSignal = _mm256_add_ps(_mm256_mul_ps(s1, g1), _mm256_mul_ps(s2, g2));
        _mm256_storeu_ps(samples[ch] + n,
                         _mm256_add_ps(_mm256_mul_ps(x[ch], dry), _mm256_mul_ps(wetSignal, wet)));
    }
}

// The tap and mix passes of a chunk together, eight samples at a time: the tap positions stay
// in registers where all eight are clear (as they nearly always are); any other pair of groups
// goes through the four-lane passes, flags and all. Returns the write position after the chunk.
template <int numChannels>
QIM_TARGET_AVX2 int tapsAndMix(float* const* lines, float* const* samples, int writePosition,
                               Scratch& s, Gains gains, int count)
{
    int n = 0;
    for (; n + 2 * groupSize <= count; n += 2 * groupSize)
    {
        const __m256 w = _mm256_cvtepi32_ps(_mm256_add_epi32(
            _mm256_set1_epi32(writePosition), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        const __m256 window8 = _mm256_set1_ps((float)window);
        const TapLanes first =
            tapPositions(w, _mm256_mul_ps(_mm256_loadu_ps(s.phases + n), window8));
        const TapLanes second =
            tapPositions(w, _mm256_mul_ps(_mm256_loadu_ps(s.secondPhases + n), window8));
        // The lanes' write positions above do not wrap at the line's end: where the writes
        // pass it, or a position needs the scalar form, the four-lane passes start afresh.
        if ((first.inexact | second.inexact) != 0 || writePosition + 2 * groupSize >= length)
        {
            for (int group = n; group < n + 2 * groupSize; group += groupSize)
            {
                tapsOfGroup(writePosition, group, s);
                writePosition =
                    mixGroupOrSamples<numChannels>(lines, samples, writePosition, s, group, gains);
            }
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.index1 + n), first.index);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.index2 + n), second.index);
        if ((first.careful | second.careful) == 0)
        {
            mixEight<numChannels>(lines, samples, writePosition, s, n, first.fraction,
                                  second.fraction, gains);
            writePosition += 2 * groupSize;
            continue;
        }
        // Taps near the write position or at the line's end (unison keeps one there): the
        // four-lane mix takes each group with these positions and its own care.
        _mm256_storeu_ps(s.fraction1 + n, first.fraction);
        _mm256_storeu_ps(s.fraction2 + n, second.fraction);
        for (int half = 0; half < 2; ++half)
        {
            const int shift = half * groupSize;
            s.groupFlags[n / groupSize + half] =
                ((first.careful >> shift) & 0xf) | (((second.careful >> shift) & 0xf) << groupSize);
            writePosition =
                mixGroupOrSamples<numChannels>(lines, samples, writePosition, s, n + shift, gains);
        }
    }
    shifter::computeTaps(writePosition, s, count, n);
    return shifter::mixChunk<numChannels>(lines, samples, writePosition, s, gains, count, n);
}
} // namespace shifter::avx2

#undef QIM_TARGET_AVX2
#else
#define QIM_SHIFTER_AVX2 0
#endif
