// Runs a generated test signal through the processor once per factory program and prints
// each program's input and output peaks: a quick check that the plug-in builds and processes.

#include "PluginProcessor.h"
#include "Presets.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numSeconds = 2;

// A 440 Hz tone with a quieter fifth above it, slightly different per channel.
void fillTestSignal(juce::AudioBuffer<float>& signal)
{
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        for (int n = 0; n < signal.getNumSamples(); ++n)
        {
            const double t = n / sampleRate;
            const double tone = 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t);
            const double fifth =
                0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 660.0 * t + ch);
            signal.setSample(ch, n, (float)(tone + fifth));
        }
}

struct Peaks
{
    float input = 0.0f;
    float output = 0.0f;
};

Peaks renderProgram(int program, const juce::AudioBuffer<float>& signal)
{
    // A new processor for each program, so nothing left from the previous program's run affects
    // this one's peaks.
    PitchProcessor processor;
    processor.setCurrentProgram(program);
    processor.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> block(signal.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    Peaks peaks;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // 2 s at 48 kHz is 96000 samples, or 187.5 blocks of 512, so the last block holds only 256
        // samples and must not read past the signal's end.
        const int n = juce::jmin(blockSize, signal.getNumSamples() - start);
        // Resized to the current block's length, which only changes for the short last block. The
        // final true avoids reallocating when it shrinks.
        block.setSize(signal.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
            block.copyFrom(ch, 0, signal, ch, start, n);
        processor.processBlock(block, midi);
        // Read after every block, keeping the largest value seen over the whole signal.
        peaks.input = juce::jmax(peaks.input, processor.levels.inputPeak.load());
        peaks.output = juce::jmax(peaks.output, processor.levels.outputPeak.load());
    }
    return peaks;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::AudioBuffer<float> signal(2, (int)sampleRate * numSeconds);
    fillTestSignal(signal);

    std::printf("%-3s %-12s %8s %8s %12s %12s\n", "#", "program", "pitch", "mix", "input peak",
                "output peak");
    const auto& presets = Presets::getFactoryPresets();
    for (size_t program = 0; program < presets.size(); ++program)
    {
        const auto& preset = presets[program];
        // The program's position in the factory list is the number passed to setCurrentProgram.
        const auto peaks = renderProgram((int)program, signal);
        std::printf("%-3zu %-12s %8.1f %8.1f %12.4f %12.4f\n", program, preset.name.toRawUTF8(),
                    preset.values[0].second, preset.values[1].second, peaks.input, peaks.output);
    }
    return 0;
}
