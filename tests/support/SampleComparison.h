#pragma once

// Comparing audio bit for bit: the one comparison every test and the stress run use.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qimtest
{
// Identical bits; two NaNs count as equal, since which operand's payload survives an addition
// of two NaNs is not fixed by the formulas.
inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

struct SampleDifference
{
    bool shapesDiffer = false;
    int channel = -1, sample = -1; // -1: none
    bool found() const { return shapesDiffer || sample >= 0; }
};

// Where two buffers first differ (shape, or the first sample in time order over the channels).
inline SampleDifference firstDifference(const juce::AudioBuffer<float>& a,
                                        const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return {true};
    for (int n = 0; n < a.getNumSamples(); ++n)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (!sameBits(a.getSample(ch, n), b.getSample(ch, n)))
                return {false, ch, n};
    return {};
}

// For test assertions: whether two buffers hold the same samples, saying where they differ.
inline ::testing::AssertionResult sameSamples(const juce::AudioBuffer<float>& a,
                                              const juce::AudioBuffer<float>& b)
{
    const auto difference = firstDifference(a, b);
    if (!difference.found())
        return ::testing::AssertionSuccess();
    if (difference.shapesDiffer)
        return ::testing::AssertionFailure()
               << a.getNumChannels() << " x " << a.getNumSamples() << " samples against "
               << b.getNumChannels() << " x " << b.getNumSamples();
    return ::testing::AssertionFailure()
           << "channel " << difference.channel << " sample " << difference.sample << ": "
           << a.getSample(difference.channel, difference.sample) << " against "
           << b.getSample(difference.channel, difference.sample);
}
} // namespace qimtest
