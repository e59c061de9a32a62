#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace qimtool
{
// What a render sets on the plug-in, in the parameters' own units.
struct PluginSettings
{
    std::optional<int> program;
    std::optional<float> pitch; // semitones
    std::optional<float> mix;   // percent
    bool bypass = false;
};

// The plug-in as a render drives it: the processor itself, or the built VST3 bundle loaded
// through JUCE's VST3 hosting exactly as a host loads it. Both are set and driven the same way,
// so they produce the same samples.
class PluginRunner
{
public:
    // Creates the processor directly without `bundlePath`; otherwise loads the bundle (and
    // throws Failure when it does not load).
    static std::unique_ptr<PluginRunner> create(const std::optional<juce::String>& bundlePath);

    // Sets the channel layout (1 or 2), prepares for `blockSize`-sample blocks and applies
    // `settings`: the program first, then pitch, mix and bypass through the parameters' ranges.
    // Preparing again starts the next file from a released plug-in.
    void prepare(double sampleRate, int numChannels, int blockSize, const PluginSettings& settings);

    // Processes `buffer` in place in blocks of at most the prepared block size.
    void process(juce::AudioBuffer<float>& buffer);

    juce::AudioProcessor& getProcessor() { return *processor; }

private:
    explicit PluginRunner(std::unique_ptr<juce::AudioProcessor>);
    void setPlainValue(const juce::String& name, const juce::String& id, float plainValue);

    std::unique_ptr<juce::AudioProcessor> processor;
    PitchProcessor rangeReference; // the parameters' ranges, for converting plain values
    int blockSize = 512;
    bool prepared = false;
};

// The plain value a parameter ends up holding when set to `plainValue`: clamped to its range
// and snapped to its step, exactly as the plug-in does it.
float effectivePlainValue(const juce::String& parameterId, float plainValue);
} // namespace qimtool
