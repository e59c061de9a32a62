// Where the engine's time goes: the shifter's passes (plugin/ShifterKernels.h) added one by one,
// a stereo chunk at a time at +7 semitones, with the phase and write position moving on from
// chunk to chunk as they do in processBlock; and the two block peaks processBlock takes.

#include "PassBenchmarks.h"

#include "BenchCase.h"

#include "PluginProcessor.h"
#include "ShifterKernels.h"
#include "ShifterKernelsAvx2.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace qimbench
{
namespace
{
constexpr float pitch = 7.0f;
constexpr int chunk = shifter::chunkSize;

struct ShifterState
{
    ShifterState()
        : increment((1.0f - std::exp2(pitch / 12.0f)) / (float)shifter::window),
          input(qimtest::noise(2, chunk)), block(2, chunk)
    {
        for (auto& line : lines)
            line.assign((size_t)shifter::length, 0.0f);
    }

    shifter::Scratch scratch{};
    std::vector<float> lines[2];
    float increment;
    float phase = 0.0f;
    int writePosition = 0;
    juce::AudioBuffer<float> input, block;
};

void setPerFrame(benchmark::State& state)
{
    using Counter = benchmark::Counter;
    state.counters[perFrameCounter] =
        Counter((double)state.iterations() * chunk, Counter::kIsRate | Counter::kInvert);
}

// The first `passes` passes of the shifter, chunk after chunk; the cost of a pass is the
// difference to the run with one pass fewer.
void firstPasses(benchmark::State& state, int passes)
{
    auto s = std::make_unique<ShifterState>();
    float* lines[2] = {s->lines[0].data(), s->lines[1].data()};
    const shifter::Gains gains{0.0f, 1.0f};
    const auto paths = shifter::chosenPaths(); // as processBlock runs them here
    for (auto _ : state)
    {
#if QIM_SHIFTER_AVX2
        if (paths.avx2)
            s->phase = shifter::avx2::advancePhases(s->phase, s->increment, s->scratch, chunk);
        else
#endif
            s->phase = shifter::advancePhases(s->phase, s->increment, s->scratch, chunk);
        if (passes >= 2)
            shifter::computeCosines(s->scratch, false, chunk, paths.cosine);
        if (passes >= 3)
        {
            for (int ch = 0; ch < 2; ++ch)
                s->block.copyFrom(ch, 0, s->input, ch, 0, chunk);
            float* samples[2] = {s->block.getWritePointer(0), s->block.getWritePointer(1)};
#if QIM_SHIFTER_AVX2
            if (paths.avx2)
                shifter::avx2::tapsAndMix<2>(lines, samples, s->writePosition, s->scratch, gains,
                                             chunk);
            else
#endif
            {
                shifter::computeTaps(s->writePosition, s->scratch, chunk);
                shifter::mixChunk<2>(lines, samples, s->writePosition, s->scratch, gains, chunk);
            }
        }
        s->writePosition = (s->writePosition + chunk) % shifter::length;
        benchmark::ClobberMemory();
    }
    setPerFrame(state);
}

// processBlock's input and output peaks for the meters.
void blockPeaks(benchmark::State& state)
{
    const auto block = qimtest::noise(2, chunk);
    for (auto _ : state)
    {
        float peak = 0.0f;
        for (int round = 0; round < 2; ++round)
            for (int ch = 0; ch < 2; ++ch)
                peak = juce::jmax(peak, block.getMagnitude(ch, 0, chunk));
        benchmark::DoNotOptimize(peak);
    }
    setPerFrame(state);
}
} // namespace

void registerPassBenchmarks()
{
    const char* names[] = {"passes/phases", "passes/+cosines", "passes/+taps_and_mix_stereo"};
    for (int passes = 1; passes <= 3; ++passes)
        benchmark::RegisterBenchmark(names[passes - 1], [passes](benchmark::State& state)
                                     { firstPasses(state, passes); });
    benchmark::RegisterBenchmark("passes/block_peaks", blockPeaks);
}
} // namespace qimbench
