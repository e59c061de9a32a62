#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qimtool
{
// Renders a generated signal (a 440 Hz tone, then a C major chord) through every factory
// program into `folder`: input and output WAVs, a spectrogram per program and the editor
// picture, then prints a table of program, pitch, mix, peaks and dominant frequencies.
// The folder (made with every missing parent), every file in it and the bundle are checked
// before anything is written. Throws Failure when it cannot.
void runDemo(const juce::String& folder, const std::optional<juce::String>& pluginPath);
} // namespace qimtool
