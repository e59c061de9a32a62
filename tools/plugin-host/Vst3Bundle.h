#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qimtool
{
// Loads a VST3 bundle through JUCE's VST3 hosting exactly as a host loads it, after checking that
// it holds a library for this machine. Throws Failure saying why when it does not load.
std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle(const juce::String& bundlePath,
                                                          double sampleRate, int blockSize);
} // namespace qimtool
