#pragma once

#include <juce_core/juce_core.h>

namespace qimtool
{
// Renders a generated signal (a 440 Hz tone, then a C major chord) through every factory
// program into `folder`: input and output WAVs, a spectrogram per program and the editor
// picture, then prints a table of program, pitch, mix, peaks and dominant frequencies.
// Returns a process exit code.
int runDemo(const juce::File& folder, const juce::String& pluginPath);
} // namespace qimtool
