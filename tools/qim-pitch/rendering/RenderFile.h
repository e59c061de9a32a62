#pragma once

#include "PluginRunner.h"

namespace qimtool
{
struct RenderRequest
{
    juce::String input, output;              // as the user named them
    std::optional<juce::String> spectrogram; // a PNG to draw as well
    PluginSettings settings;
    int blockSize = 512;
    std::optional<juce::String> pluginPath; // a VST3 bundle; without it, the processor itself
    std::optional<int> quality;             // of a lossy output, 0 to 10
    bool tail = true;                       // add the shifter's window after the input
    bool quiet = false;                     // no progress bar
};

// Samples added after the input so that the delayed wet signal is not cut off: the longest
// delay of the shifter's taps.
constexpr int tailSamples = shifter::window;

// Renders an audio file (mono or stereo, its format recognised by its content) through the
// plug-in into OUT, whose extension chooses the format, at the input's sample rate.
// Every output is checked before anything is read or written; a regular file appears only when
// the whole render succeeded. Warnings (a file cut short, clipped samples) go to stderr.
// Throws Failure when it cannot.
void renderFile(const RenderRequest& request);
} // namespace qimtool
