#pragma once

// The stress run's input: finite, changing, now and then silent.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace qimstress
{
// Finite test signal: noise and tones at changing levels, silence now and then.
class SignalSource
{
public:
    explicit SignalSource(unsigned seed) : rng(seed) {}

    void fill(juce::AudioBuffer<float>& block)
    {
        for (int n = 0; n < block.getNumSamples(); ++n)
        {
            if (--samplesLeft <= 0)
            {
                samplesLeft = (int)(rng() % 20000) + 1;
                level = rng() % 8 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(rng);
                tone = rng() % 2 == 0;
            }
            phase += 0.031f;
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample(ch, n,
                                level * (tone ? std::sin(phase * (float)(ch + 1))
                                              : std::uniform_real_distribution<float>(-1, 1)(rng)));
        }
    }

private:
    std::mt19937 rng;
    int samplesLeft = 0;
    float level = 0.0f, phase = 0.0f;
    bool tone = false;
};
} // namespace qimstress
