#pragma once

// The three writers behind createAudioWriter.

#include "AudioWriter.h"

namespace qimtool
{
std::unique_ptr<AudioWriter> makeWavWriter(OutputFile& file, int numChannels, double sampleRate,
                                           juce::int64 frames, juce::String& error);
std::unique_ptr<AudioWriter> makeAiffWriter(OutputFile& file, int numChannels, double sampleRate,
                                            juce::int64 frames, juce::String& error);
std::unique_ptr<AudioWriter> makeFlacWriter(OutputFile& file, int numChannels, double sampleRate,
                                            juce::int64 frames, juce::String& error);

// The largest frame count an AIFF file can describe for this many channels of 24-bit audio.
juce::int64 maxAiffFrames(int numChannels);
} // namespace qimtool
