#pragma once

// The shifter's per-sample formulas, evaluated one chunk of samples at a time in four passes:
// phases, cosines, tap positions, then delay lines and mix. Each pass has a scalar form that
// follows the formulas literally. Where SSE2 is available, groups of four samples take a vector
// path that performs the same single-precision operations in the same order, lane by lane, and
// falls back to the scalar form wherever it could not: the output is identical bit for bit.
//
// The phase stays within [0, 1] (the pitch range keeps the increment far below one turn), so
// both delays lie within [0, window] and a read position needs at most one wrap; the vector
// path checks that and leaves any other case to the scalar form.

#include "ShifterCosine.h"
#include "ShifterScratch.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace shifter
{
//==============================================================================
// Phases

inline float nextPhase(float phase, float increment)
{
    phase = increment + phase;
    if (phase >= 1.0f)
        phase -= 1.0f;
    if (phase < 0.0f)
        phase += 1.0f;
    return phase;
}

inline float secondPhase(float phase)
{
    return phase >= 0.5f ? phase - 0.5f : phase + 0.5f;
}

#if defined(__SSE2__)
inline __m128 secondPhase(__m128 phase)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 upper = _mm_cmpge_ps(phase, half);
    return _mm_or_ps(_mm_and_ps(upper, _mm_sub_ps(phase, half)),
                     _mm_andnot_ps(upper, _mm_add_ps(phase, half)));
}

// Lanes where `candidate` is exactly what one scalar step makes of `before`: the sum, bit for
// bit, and inside [0, 1) so that neither wrap applies.
inline __m128 isNextPhase(__m128 before, __m128 candidate, __m128 increment)
{
    const __m128i sameBits = _mm_cmpeq_epi32(_mm_castps_si128(_mm_add_ps(increment, before)),
                                             _mm_castps_si128(candidate));
    const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(candidate, _mm_setzero_ps()),
                                      _mm_cmplt_ps(candidate, _mm_set1_ps(1.0f)));
    return _mm_and_ps(_mm_castsi128_ps(sameBits), inRange);
}

// The phase recurrence is a chain of dependent additions. Between wraps and changes of exponent
// every step adds the same rounded amount, so eight phases at a time are guessed as
// phase + k * step and kept only if each equals the scalar step of its predecessor. Writes a
// multiple of eight phases and returns how many.
inline int guessPhases(float& phase, float increment, float* phases, float* secondPhases, int count)
{
    constexpr int span = 2 * groupSize;
    if (count < span)
        return 0;

    const float step = (increment + phase) - phase;
    const __m128 lowSteps = _mm_mul_ps(_mm_set1_ps(step), _mm_set_ps(4.0f, 3.0f, 2.0f, 1.0f));
    const __m128 highSteps = _mm_mul_ps(_mm_set1_ps(step), _mm_set_ps(8.0f, 7.0f, 6.0f, 5.0f));
    const __m128 inc = _mm_set1_ps(increment);
    __m128 current = _mm_set1_ps(phase);

    int n = 0;
    for (; n + span <= count; n += span)
    {
        const __m128 low = _mm_add_ps(current, lowSteps);
        const __m128 high = _mm_add_ps(current, highSteps);
        // Each candidate's predecessor: (current, low0, low1, low2) and (low3, high0, high1,
        // high2).
        const __m128 beforeLow =
            _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(low), 4)), current);
        const __m128 beforeHigh = _mm_shuffle_ps(_mm_shuffle_ps(low, high, _MM_SHUFFLE(0, 0, 3, 3)),
                                                 high, _MM_SHUFFLE(2, 1, 2, 0));
        const __m128 exact =
            _mm_and_ps(isNextPhase(beforeLow, low, inc), isNextPhase(beforeHigh, high, inc));
        if (_mm_movemask_ps(exact) != 0xf)
            break;

        _mm_storeu_ps(phases + n, low);
        _mm_storeu_ps(phases + n + groupSize, high);
        _mm_storeu_ps(secondPhases + n, secondPhase(low));
        _mm_storeu_ps(secondPhases + n + groupSize, secondPhase(high));
        current = _mm_shuffle_ps(high, high, _MM_SHUFFLE(3, 3, 3, 3));
    }
    phase = _mm_cvtss_f32(current);
    return n;
}
#endif

// Fills as many phases (and second phases) as it can verify; returns how many.
using PhaseGuess = int (*)(float& phase, float increment, float* phases, float* secondPhases,
                           int count);

// Steps the phase once per sample, storing both taps' phases; returns the last phase. Runs of
// phases come from `guess` where it can verify them.
inline float advancePhases(float phase, float increment, Scratch& s, int count, PhaseGuess guess)
{
    int n = 0;
    while (n < count)
    {
        if (guess != nullptr)
            n += guess(phase, increment, s.phases + n, s.secondPhases + n, count - n);
        // Exact steps where a guess failed (a wrap, a new exponent) and for the tail; two groups'
        // worth, so that a failing guess is tried at most once per eight samples.
        const int end = std::min(count, n + 2 * groupSize);
        for (; n < end; ++n)
        {
            phase = nextPhase(phase, increment);
            s.phases[n] = phase;
            s.secondPhases[n] = secondPhase(phase);
        }
    }
    return phase;
}

inline float advancePhases(float phase, float increment, Scratch& s, int count)
{
#if defined(__SSE2__)
    return advancePhases(phase, increment, s, count, guessPhases);
#else
    return advancePhases(phase, increment, s, count, nullptr);
#endif
}

//==============================================================================
// Cosines: two per sample, the bulk of the work, in the form ShifterCosine.h chose (the
// library's, or a vector form that returns its very floats). A still phase (no increment) keeps
// every sample of the chunk at the first one's phase, so one pair serves them all.

inline void computeCosines(Scratch& s, bool stillPhase, int count, Cosine form)
{
    if (stillPhase)
    {
        float c1, c2;
        phaseCosines(form, s.phases, &c1, 1);
        phaseCosines(form, s.secondPhases, &c2, 1);
        std::fill(s.cosines1, s.cosines1 + count, c1);
        std::fill(s.cosines2, s.cosines2 + count, c2);
        return;
    }
    phaseCosines(form, s.phases, s.cosines1, count);
    phaseCosines(form, s.secondPhases, s.cosines2, count);
}

//==============================================================================
// Tap positions: the delay-line index of each tap's earlier neighbour and the later one's weight.

inline void tapPosition(int writePosition, float delay, int& index, float& fraction)
{
    float r = (float)writePosition - delay;
    while (r < 0.0f)
        r += (float)length;
    const int i = (int)r;
    fraction = r - (float)i;
    index = i >= length ? i - length : i; // r can round up to exactly `length`
}

#if defined(__SSE2__)
// Delays below this many samples read among the latest writes, which may still sit in the store
// queue: a vector load overlapping them would stall, so those groups take the scalar path.
constexpr float nearDelay = 12.0f;

namespace flags
{
constexpr int firstTap = 0x0f;  // lanes whose first tap reads near the write position or at the end
constexpr int secondTap = 0xf0; // the same for the second tap
constexpr int scalarOnly = 0x100; // the writes pass the end, or a position needed the scalar form
} // namespace flags

struct TapLanes
{
    __m128 fraction;
    __m128i index;
    int careful; // lanes reading near the write position, or at the last index
    int inexact; // lanes the single wrap could not place (never within the pitch range)
};

inline TapLanes tapPositions(__m128 writePositions, __m128 delays)
{
    const __m128 r0 = _mm_sub_ps(writePositions, delays);
    const __m128 wrapped = _mm_cmplt_ps(r0, _mm_setzero_ps());
    const __m128 r = _mm_add_ps(r0, _mm_and_ps(wrapped, _mm_set1_ps((float)length)));
    const __m128i i = _mm_cvttps_epi32(r);

    TapLanes lanes;
    lanes.fraction = _mm_sub_ps(r, _mm_cvtepi32_ps(i));
    lanes.index = _mm_andnot_si128(_mm_cmpeq_epi32(i, _mm_set1_epi32(length)), i);
    const __m128i atEnd = _mm_cmpeq_epi32(lanes.index, _mm_set1_epi32(length - 1));
    lanes.careful = _mm_movemask_ps(
        _mm_or_ps(_mm_cmplt_ps(delays, _mm_set1_ps(nearDelay)), _mm_castsi128_ps(atEnd)));
    lanes.inexact =
        _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(r, _mm_setzero_ps()),
                                  _mm_castsi128_ps(_mm_cmpgt_epi32(i, _mm_set1_epi32(length)))));
    return lanes;
}

inline void tapsOfGroup(int writePosition, int n, Scratch& s)
{
    __m128i positions = _mm_add_epi32(_mm_set1_epi32(writePosition), _mm_set_epi32(3, 2, 1, 0));
    positions = _mm_sub_epi32(positions,
                              _mm_and_si128(_mm_cmpgt_epi32(positions, _mm_set1_epi32(length - 1)),
                                            _mm_set1_epi32(length)));
    const __m128 w = _mm_cvtepi32_ps(positions);
    const __m128 window4 = _mm_set1_ps((float)window);

    const TapLanes first = tapPositions(w, _mm_mul_ps(_mm_loadu_ps(s.phases + n), window4));
    const TapLanes second = tapPositions(w, _mm_mul_ps(_mm_loadu_ps(s.secondPhases + n), window4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.index1 + n), first.index);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.index2 + n), second.index);
    _mm_storeu_ps(s.fraction1 + n, first.fraction);
    _mm_storeu_ps(s.fraction2 + n, second.fraction);

    const bool inexact = (first.inexact | second.inexact) != 0;
    if (inexact)
        for (int k = 0; k < groupSize; ++k)
        {
            const int wk =
                writePosition + k < length ? writePosition + k : writePosition + k - length;
            tapPosition(wk, s.phases[n + k] * (float)window, s.index1[n + k], s.fraction1[n + k]);
            tapPosition(wk, s.secondPhases[n + k] * (float)window, s.index2[n + k],
                        s.fraction2[n + k]);
        }

    const bool scalarOnly = inexact || writePosition + groupSize >= length;
    s.groupFlags[n / groupSize] =
        first.careful | (second.careful << groupSize) | (scalarOnly ? flags::scalarOnly : 0);
}
#endif

// Tap positions of samples `n` to `count` - 1, the first of them written at `writePosition`.
inline void computeTaps(int writePosition, Scratch& s, int count, int n = 0)
{
#if defined(__SSE2__)
    for (; n + groupSize <= count; n += groupSize)
    {
        tapsOfGroup(writePosition, n, s);
        writePosition += groupSize;
        if (writePosition >= length)
            writePosition -= length;
    }
#endif
    for (; n < count; ++n)
    {
        tapPosition(writePosition, s.phases[n] * (float)window, s.index1[n], s.fraction1[n]);
        tapPosition(writePosition, s.secondPhases[n] * (float)window, s.index2[n], s.fraction2[n]);
        writePosition = writePosition + 1 == length ? 0 : writePosition + 1;
    }
}

//==============================================================================
// Delay lines and mix

inline float readTap(const float* line, int index, float fraction)
{
    const int next = index + 1 == length ? 0 : index + 1;
    return (1.0f - fraction) * line[index] + fraction * line[next];
}

// One sample of one channel: write the input, read both taps, mix.
inline float mixSample(float* line, int writePosition, float x, const Scratch& s, int n,
                       Gains gains)
{
    line[writePosition] = x;
    const float g1 = 0.5f - 0.5f * s.cosines1[n];
    const float g2 = 0.5f - 0.5f * s.cosines2[n];
    const float s1 = readTap(line, s.index1[n], s.fraction1[n]);
    const float s2 = readTap(line, s.index2[n], s.fraction2[n]);
    const float wet = s1 * g1 + s2 * g2;
    return x * gains.dry + wet * gains.wet;
}

#if defined(__SSE2__)
// Both neighbours of four taps: `earlier` gets line[index[k]], `later` line[index[k] + 1].
// Each pair is one unaligned 64-bit load (movq has no alignment requirement).
inline __m128 pairAt(const float* line, int index)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + index)));
}

inline void loadNeighbours(const float* line, const int* index, __m128& earlier, __m128& later)
{
    const __m128 low = _mm_movelh_ps(pairAt(line, index[0]), pairAt(line, index[1]));
    const __m128 high = _mm_movelh_ps(pairAt(line, index[2]), pairAt(line, index[3]));
    earlier = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    later = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
}

// True if all four lanes of a tap read exactly the sample being written (a zero delay).
inline bool onWritePosition(const int* index, int writePosition)
{
    const __m128i here = _mm_add_epi32(_mm_set1_epi32(writePosition), _mm_set_epi32(3, 2, 1, 0));
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lanes, here))) == 0xf;
}

// Four samples of every channel at once; false (with nothing touched) where only the scalar
// path is exact or fast: the writes wrap, a tap reads the last index, or a tap reads among
// the samples just written, other than all four lanes sitting on the write position.
// Inlined into the chunk loop: as a call, every group would rebuild its constants.
template <int numChannels>
[[gnu::always_inline]] inline bool mixGroup(float* const* lines, float* const* samples,
                                            int writePosition, const Scratch& s, int n, Gains gains)
{
    const int groupFlags = s.groupFlags[n / groupSize];
    bool firstOnWrite = false, secondOnWrite = false;
    if (groupFlags != 0)
    {
        if ((groupFlags & flags::scalarOnly) != 0)
            return false;
        firstOnWrite = onWritePosition(s.index1 + n, writePosition);
        secondOnWrite = onWritePosition(s.index2 + n, writePosition);
        if (((groupFlags & flags::firstTap) != 0 && !firstOnWrite) ||
            ((groupFlags & flags::secondTap) != 0 && !secondOnWrite))
            return false;
    }

    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 f1 = _mm_loadu_ps(s.fraction1 + n), f2 = _mm_loadu_ps(s.fraction2 + n);
    const __m128 a1 = _mm_sub_ps(one, f1), a2 = _mm_sub_ps(one, f2);
    const __m128 g1 = _mm_sub_ps(half, _mm_mul_ps(half, _mm_loadu_ps(s.cosines1 + n)));
    const __m128 g2 = _mm_sub_ps(half, _mm_mul_ps(half, _mm_loadu_ps(s.cosines2 + n)));
    const __m128 dry = _mm_set1_ps(gains.dry), wet = _mm_set1_ps(gains.wet);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* line = lines[ch];
        float* io = samples[ch] + n;
        const __m128 x = _mm_loadu_ps(io);
        // A tap on the write position reads each lane's new sample and, after it, the old sample
        // that the next lane is about to overwrite; save those before writing.
        __m128 overwritten = x;
        if (firstOnWrite || secondOnWrite)
            overwritten = _mm_loadu_ps(line + writePosition + 1);
        _mm_storeu_ps(line + writePosition, x);

        __m128 e1 = x, l1 = overwritten, e2 = x, l2 = overwritten;
        if (!firstOnWrite)
            loadNeighbours(line, s.index1 + n, e1, l1);
        if (!secondOnWrite)
            loadNeighbours(line, s.index2 + n, e2, l2);

        const __m128 s1 = _mm_add_ps(_mm_mul_ps(a1, e1), _mm_mul_ps(f1, l1));
        const __m128 s2 = _mm_add_ps(_mm_mul_ps(a2, e2), _mm_mul_ps(f2, l2));
        const __m128 wetSignal = _mm_add_ps(_mm_mul_ps(s1, g1), _mm_mul_ps(s2, g2));
        _mm_storeu_ps(io, _mm_add_ps(_mm_mul_ps(x, dry), _mm_mul_ps(wetSignal, wet)));
    }
    return true;
}
#endif

#if defined(__SSE2__)
// One group of four samples: four lanes at once where exact, else sample by sample. Returns the
// write position after the group.
template <int numChannels>
[[gnu::always_inline]] inline int mixGroupOrSamples(float* const* lines, float* const* samples,
                                                    int writePosition, const Scratch& s, int n,
                                                    Gains gains)
{
    if (mixGroup<numChannels>(lines, samples, writePosition, s, n, gains))
        return writePosition + groupSize;
    for (int k = n; k < n + groupSize; ++k)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            samples[ch][k] = mixSample(lines[ch], writePosition, samples[ch][k], s, k, gains);
        writePosition = writePosition + 1 == length ? 0 : writePosition + 1;
    }
    return writePosition;
}
#endif

// Runs samples `n` to `count` - 1 of the chunk through `numChannels` delay lines that share one
// write position (and so the tap positions of `s`); returns the write position after the chunk.
template <int numChannels>
int mixChunk(float* const* lines, float* const* samples, int writePosition, const Scratch& s,
             Gains gains, int count, int n = 0)
{
#if defined(__SSE2__)
    for (; n + groupSize <= count; n += groupSize)
        writePosition = mixGroupOrSamples<numChannels>(lines, samples, writePosition, s, n, gains);
#endif
    for (; n < count; ++n)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            samples[ch][n] = mixSample(lines[ch], writePosition, samples[ch][n], s, n, gains);
        writePosition = writePosition + 1 == length ? 0 : writePosition + 1;
    }
    return writePosition;
}
} // namespace shifter
