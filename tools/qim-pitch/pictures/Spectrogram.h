#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace qimtool
{
// Input and output spectrograms side by side (log-frequency axis, labelled axes, the editor's
// dark theme with an amber intensity scale), built while the audio streams past: one column per
// pixel, each the spectrum of a 2048-sample frame around its moment, so that memory stays the
// same whatever the length of the file.
class Spectrogram
{
public:
    // `frames`: how long both signals are, known in advance.
    Spectrogram(double sampleRate, juce::int64 frames);
    ~Spectrogram();

    // The next `count` frames of the input and of the output.
    void addInput(const float* const* channels, int numChannels, int count);
    void addOutput(const float* const* channels, int numChannels, int count);

    // The finished picture; call once all frames have been added.
    juce::Image draw(const juce::String& title);

private:
    class Panel;
    double sampleRate;
    juce::int64 frames;
    std::unique_ptr<Panel> input, output;
};
} // namespace qimtool
