// The engine's processBlock, the literal per-sample formulas and the bare cost of two
// single-precision cosines per sample: every figure of one run reads as a ratio of another.

#include "EngineBenchmarks.h"

#include "ReferenceShifter.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace qimbench
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr float twoPi = 6.2831855f;
constexpr int blockSizes[] = {32, 64, 512, 4096};
constexpr int pitches[] = {0, 7, 12, -12, 24};
constexpr int mixes[] = {100, 50};

// CPU time per frame (shown as e.g. "7.5ns") and the real-time factor at 48 kHz: seconds of
// audio processed per second of CPU time.
void setFrameCounters(benchmark::State& state, int framesPerIteration)
{
    using Counter = benchmark::Counter;
    const double frames = (double)state.iterations() * framesPerIteration;
    state.counters[perFrameCounter] = Counter(frames, Counter::kIsRate | Counter::kInvert);
    state.counters["realtime_48k"] = Counter(frames / sampleRate, Counter::kIsRate);
}

// Every iteration starts from the same input, so the signal never drifts into other values.
void refill(juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& source)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        block.copyFrom(ch, 0, source, ch, 0, block.getNumSamples());
}

void runEngine(benchmark::State& state, const BenchCase& c)
{
    PitchProcessor processor;
    qimtest::setLayout(processor, c.channels == 1 ? juce::AudioChannelSet::mono()
                                                  : juce::AudioChannelSet::stereo());
    processor.prepareToPlay(sampleRate, c.blockSize);
    qimtest::setPlain(processor, Params::pitch, (float)c.pitch);
    qimtest::setPlain(processor, Params::mix, (float)c.mix);
    qimtest::setPlain(processor, Params::bypass, c.bypass ? 1.0f : 0.0f);

    const auto source = qimtest::noise(c.channels, c.blockSize);
    juce::AudioBuffer<float> block(c.channels, c.blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        refill(block, source);
        processor.processBlock(block, midi);
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, c.blockSize);
}

void runReference(benchmark::State& state, const BenchCase& c)
{
    ReferenceShifter reference;
    const auto source = qimtest::noise(c.channels, c.blockSize);
    juce::AudioBuffer<float> block(c.channels, c.blockSize);
    for (auto _ : state)
    {
        refill(block, source);
        // The same floating-point mode as the engine's blocks.
        juce::ScopedNoDenormals noDenormals;
        reference.processBlock(block.getArrayOfWritePointers(), c.channels, c.blockSize,
                               (float)c.pitch, (float)c.mix, c.bypass);
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, c.blockSize);
}

// Phases spread over one whole turn, so the cosines see every range of arguments.
void runTwoCosines(benchmark::State& state, const BenchCase& c)
{
    const auto size = (size_t)c.blockSize;
    std::vector<float> first(size), second(size), g1(size), g2(size);
    for (size_t n = 0; n < size; ++n)
    {
        first[n] = ((float)n + 0.5f) / (float)c.blockSize;
        second[n] = first[n] >= 0.5f ? first[n] - 0.5f : first[n] + 0.5f;
    }
    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        for (size_t n = 0; n < size; ++n)
        {
            g1[n] = std::cos(first[n] * twoPi);
            g2[n] = std::cos(second[n] * twoPi);
        }
        benchmark::DoNotOptimize(g1.data());
        benchmark::DoNotOptimize(g2.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, c.blockSize);
}

void add(std::vector<BenchCase>& cases, const BenchCase& c)
{
    cases.push_back(c);
    auto body = c.subject == Subject::engine      ? runEngine
                : c.subject == Subject::reference ? runReference
                                                  : runTwoCosines;
    benchmark::RegisterBenchmark(c.name().c_str(),
                                 [body, c](benchmark::State& state) { body(state, c); });
}
} // namespace

std::vector<BenchCase> registerEngineBenchmarks()
{
    std::vector<BenchCase> cases;
    for (int blockSize : blockSizes)
    {
        for (int channels : {2, 1})
        {
            for (int pitch : pitches)
                for (int mix : mixes)
                {
                    BenchCase c;
                    c.channels = channels;
                    c.blockSize = blockSize;
                    c.pitch = pitch;
                    c.mix = mix;
                    for (auto subject : {Subject::twoCosines, Subject::engine, Subject::reference})
                    {
                        c.subject = subject;
                        add(cases, c);
                    }
                }
            BenchCase bypassed;
            bypassed.channels = channels;
            bypassed.blockSize = blockSize;
            bypassed.bypass = true;
            add(cases, bypassed);
        }
    }
    return cases;
}
} // namespace qimbench
