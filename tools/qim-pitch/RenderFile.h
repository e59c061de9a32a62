#pragma once

#include "PluginRunner.h"

namespace qimtool
{
struct RenderRequest
{
    juce::File input, output;
    PluginSettings settings;
    int blockSize = 512;
    juce::String pluginPath; // empty: the processor itself
    bool tail = true;        // add the shifter's window so the delayed signal is not cut off
    juce::File spectrogram;  // written when not empty
    bool quiet = false;      // no progress bar
};

// Samples added after the input so that the delayed wet signal is not cut off.
constexpr int tailSamples = 2048;

// Renders a WAV, AIFF or FLAC file (mono or stereo) through the plug-in into a 32-bit float
// WAV at the input's sample rate. The output appears only when the whole render succeeded.
// Returns an error message, or an empty string on success.
juce::String renderFile(const RenderRequest& request);
} // namespace qimtool
