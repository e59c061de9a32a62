// What a host pays per frame beyond the engine: the built VST3 bundle through
// IAudioProcessor::process (JUCE's client: parameter and bus handling, buffer mapping, the
// processor's own processBlock) next to processBlock called directly, at small and usual blocks.

#include "HostPathBenchmarks.h"

#include "BenchCase.h"
#include "RawVst3Module.h"
#include "TestSupport.h"
#include "Vst3ParameterChanges.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace qimbench
{
namespace
{
// The +7 here matches the "pitch:+7" that name() writes into every host-path benchmark name.
constexpr double sampleRate = 48000.0;
constexpr float pitch = 7.0f;

// Google Benchmark divides the frame count by the elapsed time and inverts it (kIsRate with
// kInvert), so the counter reads as seconds per frame under perFrameCounter.
void setPerFrame(benchmark::State& state, int blockSize)
{
    using Counter = benchmark::Counter;
    state.counters[perFrameCounter] =
        Counter((double)state.iterations() * blockSize, Counter::kIsRate | Counter::kInvert);
}

// Only the pitch is set here, so every other parameter keeps the value the processor starts with.
void runDirect(benchmark::State& state, int blockSize)
{
    PitchProcessor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    qimtest::setPlain(processor, Params::pitch, pitch);
    const auto source = qimtest::noise(2, blockSize);
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // Each iteration restores the same noise without reallocating the block, so the processor
        // always sees identical input.
        block.makeCopyOf(source, true);
        processor.processBlock(block, midi);
        benchmark::ClobberMemory();
    }
    setPerFrame(state, blockSize);
}

void runVst3(benchmark::State& state, int blockSize)
{
    // If the bundle at QIM_VST3_BUNDLE_PATH cannot be loaded or connected, the run is skipped and
    // never sets the per-frame counter.
    qimtest::RawVst3Module module(QIM_VST3_BUNDLE_PATH);
    qimtest::ConnectedPlugIn plugIn(module);
    if (!plugIn.isReady())
    {
        state.SkipWithError("the bundle does not load");
        return;
    }
    qimtest::StereoProcessing processing(plugIn, sampleRate, blockSize);
    const auto source = qimtest::noise(2, blockSize);
    juce::AudioBuffer<float> block(2, blockSize);

    // The pitch arrives as a host sends a parameter change: with the first block.
    qimtest::ParamChanges changes({{qimtest::pitchId, (pitch + 24.0f) / 48.0f}});
    // This one untimed block carries the pitch as a normalized value, (7 + 24) / 48 ≈ 0.646; the
    // timed blocks pass no changes, so they measure steady processing at +7.
    block.makeCopyOf(source, true);
    if (!processing.isStarted() ||
        processing.process(block.getWritePointer(0), block.getWritePointer(1), blockSize,
                           &changes) != Steinberg::kResultOk)
    {
        state.SkipWithError("the bundle does not process");
        return;
    }
    for (auto _ : state)
    {
        block.makeCopyOf(source, true);
        processing.process(block.getWritePointer(0), block.getWritePointer(1), blockSize);
        benchmark::ClobberMemory();
    }
    setPerFrame(state, blockSize);
}

// For example, name("vst3", 64) gives "host_path/vst3/stereo/block:64/pitch:+7".
std::string name(const char* path, int blockSize)
{
    return std::string("host_path/") + path + "/stereo/block:" + std::to_string(blockSize) +
           "/pitch:+7";
}
} // namespace

const char* directName(int blockSize)
{
    // The static map keeps the string alive after the call returns, so the returned pointer can be
    // handed to RegisterBenchmark and to RatioSummary's lookups.
    static std::map<int, std::string> names;
    return (names[blockSize] = name("direct", blockSize)).c_str();
}

const char* vst3Name(int blockSize)
{
    static std::map<int, std::string> names;
    return (names[blockSize] = name("vst3", blockSize)).c_str();
}

void registerHostPathBenchmarks()
{
    for (int blockSize : hostPathBlockSizes)
    {
        // The direct and VST3 runs for one block size are registered back to back, so they run
        // next to each other.
        benchmark::RegisterBenchmark(directName(blockSize), [blockSize](benchmark::State& state)
                                     { runDirect(state, blockSize); });
        benchmark::RegisterBenchmark(vst3Name(blockSize), [blockSize](benchmark::State& state)
                                     { runVst3(state, blockSize); });
    }
}
} // namespace qimbench
