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
    bool tail = true;                       // add the shifter's window after the input
    bool quiet = false;                     // no progress bar
};

// Samples added after the input so that the delayed wet signal is not cut off: the longest
// delay of the shifter's taps.
constexpr int tailSamples = shifter::window;

// Renders an audio file (WAV, AIFF or FLAC, mono or stereo, recognised by its content) through
// the plug-in into OUT, whose extension chooses the format, at the input's sample rate.
// Every output is checked before anything is read or written; a regular file appears only when
// the whole render succeeded. Warnings (a file cut short, clipped samples) go to stderr.
// Returns an error message, or an empty string on success.
juce::String renderFile(const RenderRequest& request);
} // namespace qimtool
