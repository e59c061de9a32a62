#pragma once

// Checks each block an instance puts out against what its input allows.

#include "StressSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <deque>
#include <string>

namespace qimstress
{
// Largest magnitude among the last `shifterReach` input samples that went through the shifter.
class ReachPeak
{
public:
    void push(float magnitude)
    {
        while (!window.empty() && window.back().second <= magnitude)
            window.pop_back();
        window.emplace_back(count, magnitude);
        if (window.front().first <= count - shifterReach)
            window.pop_front();
        ++count;
    }

    float get() const { return window.empty() ? 0.0f : window.front().second; }

private:
    std::deque<std::pair<long long, float>> window;
    long long count = 0;
};

// Checks one instance's blocks: finite output; while bypassed, the input exactly; otherwise no
// sample louder than the loudest input the shifter can still reach.
class OutputChecker
{
public:
    // Empty when the block is sound, else what is wrong with it.
    std::string check(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                      bool bypassed)
    {
        for (int n = 0; n < input.getNumSamples(); ++n)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = input.getSample(ch, n), y = output.getSample(ch, n);
                if (!std::isfinite(y))
                    return "non-finite output " + std::to_string(y);
                if (bypassed)
                {
                    if (y != x)
                        return "bypassed output " + std::to_string(y) + " for input " +
                               std::to_string(x);
                    continue;
                }
                peaks[(size_t)ch].push(std::abs(x));
                const float bound = peaks[(size_t)ch].get();
                if (std::abs(y) > bound * (1.0f + 1.0e-5f))
                    return "output " + std::to_string(y) + " beyond the input peak " +
                           std::to_string(bound);
            }
        return {};
    }

private:
    std::array<ReachPeak, 2> peaks;
};
} // namespace qimstress
