#pragma once

// The readers behind openAudioInput: one for uncompressed files whose header has been parsed,
// one for FLAC.

#include "AudioInput.h"
#include "PcmFormat.h"

namespace qimtool
{
// Reads `frames` frames of `format` from `fd` (which it takes over) from the data offset on.
std::unique_ptr<AudioInput> makePcmInput(int fd, const PcmFormat& format, juce::int64 frames);

// Opens a FLAC file. Its length is checked against the stream: a file that is cut short is read
// as far as it goes (with a warning); damage inside it is an error.
OpenedInput openFlacInput(const juce::String& path);

// The warning for a header that promises more audio than the file holds.
juce::String shortFileWarning(const juce::String& path, juce::int64 promised, juce::int64 present,
                              double sampleRate);

// The scale JUCE's readers give integer samples once left-justified in 32 bits.
inline float fixedToFloat(std::int32_t value)
{
    return (float)value * (1.0f / 2147483648.0f);
}
} // namespace qimtool
