#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qimtool
{
// Draws the spectrograms of `input` and `output` side by side (log-frequency axis, labelled
// axes, the editor's dark theme with an amber intensity scale) and writes them as a PNG.
// Returns an error message, or an empty string on success.
juce::String writeSpectrogram(const juce::AudioBuffer<float>& input,
                              const juce::AudioBuffer<float>& output, double sampleRate,
                              const juce::String& title, const juce::File& png);
} // namespace qimtool
