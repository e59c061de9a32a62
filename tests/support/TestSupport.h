#pragma once

// Small helpers for driving the processor in tests, benchmarks and fuzzers.

#include "BlockLoop.h"
#include "PluginProcessor.h"

#include <random>

namespace qimtest
{
// Sets a parameter to a plain value through its own range, as the host or an attachment would.
inline void setPlain(PitchProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

inline float plain(PitchProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue(id)->load();
}

inline juce::AudioBuffer<float> noise(int numChannels, int numSamples, unsigned seed = 1,
                                      float amplitude = 0.9f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int n = 0; n < numSamples; ++n)
            buffer.setSample(ch, n, dist(rng));
    return buffer;
}

// The first `count` frames of `audio`.
inline juce::AudioBuffer<float> firstFrames(const juce::AudioBuffer<float>& audio, int count)
{
    juce::AudioBuffer<float> part(audio.getNumChannels(), count);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        part.copyFrom(ch, 0, audio, ch, 0, count);
    return part;
}

// Runs `signal` through the processor in place, in blocks of `blockSize` samples.
inline void render(juce::AudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
{
    qimtool::processInBlocks(processor, signal, {blockSize});
}

inline void setLayout(PitchProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor.setBusesLayout(layout);
}
} // namespace qimtest
