#pragma once

// What every reader says about an input, in the same words, and the limits every reader applies.

#include "ByteSource.h"

namespace qimtool
{
// The sample rates qim-pitch renders: every output format can describe them, and no rate a
// recording uses lies outside.
constexpr double lowestSampleRate = 1.0, highestSampleRate = 10.0e6;

// Throws Failure "cannot read 'IN': <why>".
[[noreturn]] void refuse(const ByteSource& input, const juce::String& why);

// Refuses a sample rate outside the range above, or a channel count other than 1 or 2.
void checkSampleRate(const ByteSource& input, double sampleRate);
void checkChannels(const ByteSource& input, int numChannels);

// Bytes of the file shown in a message (a chunk name, a compression type): printable ASCII as it
// is, anything else as \xNN, so that no byte of the file can split the line or reach the
// terminal raw.
juce::String printable(const void* bytes, size_t count);

// The warning for a header that promises more audio than the file holds.
juce::String shortFileWarning(const juce::String& name, juce::uint64 promised, juce::int64 present,
                              double sampleRate);
} // namespace qimtool
