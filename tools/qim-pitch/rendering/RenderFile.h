#pragma once

#include "RenderPlan.h"

namespace qimtool
{
struct RenderRequest
{
    juce::String input, output;              // as the user named them; "-" for standard I/O
    std::optional<OutputFormat> format;      // for standard output (WAV without it)
    std::optional<juce::String> spectrogram; // a PNG to draw as well
    PluginSettings settings;
    int blockSize = 512;
    std::optional<juce::String> pluginPath; // a VST3 bundle; without it, the processor itself
    std::optional<int> quality;             // of a lossy output, 0 to 10
    bool tail = true;                       // add the shifter's window after the input
    bool quiet = false;                     // no progress bar
};

// Renders an audio file (mono or stereo, its format recognised by its content) through the
// plug-in into OUT, whose extension chooses the format, at the input's sample rate: a batch of
// one. Every output is checked before anything is read or written; a regular file appears only
// when the whole render succeeded. Warnings (a file cut short, clipped samples) go to stderr.
// Throws Failure when it cannot.
void renderFile(const RenderRequest& request);
} // namespace qimtool
