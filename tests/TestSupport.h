#pragma once

// Small helpers shared by the processor tests.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Runs `signal` through the processor in place, in blocks of `blockSize` samples.
inline void render(PitchProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin(blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block(signal.getArrayOfWritePointers(), signal.getNumChannels(),
                                       start, n);
        processor.processBlock(block, midi);
    }
}

// Whether two buffers hold the same samples, bit for bit; says where they first differ.
inline ::testing::AssertionResult sameSamples(const juce::AudioBuffer<float>& a,
                                              const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure()
               << a.getNumChannels() << " x " << a.getNumSamples() << " samples against "
               << b.getNumChannels() << " x " << b.getNumSamples();
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
            if (std::memcmp(a.getReadPointer(ch) + n, b.getReadPointer(ch) + n, sizeof(float)) != 0)
                return ::testing::AssertionFailure()
                       << "channel " << ch << " sample " << n << ": " << a.getSample(ch, n)
                       << " against " << b.getSample(ch, n);
    return ::testing::AssertionSuccess();
}

inline void setLayout(PitchProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor.setBusesLayout(layout);
}
} // namespace qimtest
