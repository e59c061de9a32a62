#pragma once

// The shifter's per-sample formulas written out literally, one sample at a time, with integer
// modulo and nothing hoisted: the yardstick the processor's output is held to bit for bit.
// Its constants are written out here on purpose rather than taken from the plug-in's headers:
// a change there must show up as a difference, not be followed silently.

#include <cmath>
#include <vector>

struct ReferenceShifter
{
    static constexpr int W = 2048;
    static constexpr int L = 2 * W + 4;

    std::vector<float> buffers[2]{std::vector<float>(L, 0.0f), std::vector<float>(L, 0.0f)};
    int writePositions[2]{0, 0};
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    float wetMix = 1.0f;

    // Processes one block in place; channels[c] holds numSamples samples of channel c.
    void processBlock(float* const* channels, int numChannels, int numSamples, float pitch,
                      float mix, bool bypass)
    {
        if (bypass)
            return;
        const float ratio = std::exp2(pitch / 12.0f);
        phaseIncrement = (1.0f - ratio) / (float)W;
        wetMix = mix / 100.0f;

        for (int n = 0; n < numSamples; ++n)
        {
            phase = phaseIncrement + phase;
            if (phase >= 1.0f)
                phase -= 1.0f;
            if (phase < 0.0f)
                phase += 1.0f;
            const float p2 = phase >= 0.5f ? phase - 0.5f : phase + 0.5f;
            const float d1 = phase * (float)W;
            const float d2 = p2 * (float)W;
            const float g1 = 0.5f - 0.5f * std::cos(phase * 6.2831855f);
            const float g2 = 0.5f - 0.5f * std::cos(p2 * 6.2831855f);

            for (int c = 0; c < numChannels && c < 2; ++c)
            {
                std::vector<float>& B = buffers[c];
                int& w = writePositions[c];
                const float x = channels[c][n];
                B[(size_t)w] = x;
                const float s1 = tap(B, w, d1);
                const float s2 = tap(B, w, d2);
                const float wet = s1 * g1 + s2 * g2;
                channels[c][n] = x * (1.0f - wetMix) + wet * wetMix;
                w = (w + 1) % L;
            }
        }
    }

    static float tap(const std::vector<float>& B, int w, float d)
    {
        float r = (float)w - d;
        while (r < 0.0f)
            r += (float)L;
        const int i = (int)r;
        const float f = r - (float)i;
        return (1.0f - f) * B[(size_t)(i % L)] + f * B[(size_t)((i + 1) % L)];
    }
};
