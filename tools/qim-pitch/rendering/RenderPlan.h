#pragma once

#include "AudioWriter.h"
#include "PluginRunner.h"

#include <optional>
#include <vector>

namespace qimtool
{
// How every file of a render goes through the plug-in: the same for one file and for a
// thousand.
struct RenderSettings
{
    PluginSettings plugin;
    int blockSize = 512;
    std::optional<juce::String> pluginPath; // a VST3 bundle; without it, the processor itself
    std::optional<int> quality;             // of a lossy output, 0 to 10
    bool tail = true;                       // add the shifter's window after the input
};

// One input and where its render goes. Planning has checked every name in it; a render still
// looks at each again just before it writes, since files change while a batch runs.
struct PlannedFile
{
    juce::String input;  // as the user named it or as found in a folder
    juce::String output; // the audio file
    OutputFormat format = OutputFormat::wav;
    std::optional<juce::String> picture; // a spectrogram of input and output
    bool makeFolders = false;            // make the outputs' folders when they are missing
    juce::int64 inputBytes = 0;          // for estimating how much of a batch is done
};

// Samples added after the input so that the delayed wet signal is not cut off: the longest
// delay of the shifter's taps.
constexpr int tailSamples = shifter::window;
} // namespace qimtool
