#pragma once

#include "OutputFile.h"

#include <memory>

namespace qimtool
{
// What an output file's name asks for: ".wav" (or no extension) is 32-bit float WAV, ".flac"
// and ".aif"/".aiff" are 24-bit.
enum class OutputFormat
{
    wav,
    flac,
    aiff
};

// The format for `name`, or why none: an extension qim-pitch does not write.
juce::String formatForName(const juce::String& name, OutputFormat& format);

// Why `format` cannot hold this audio (too long for AIFF, a rate FLAC cannot store), or "".
juce::String checkFormatCanHold(OutputFormat format, int numChannels, double sampleRate,
                                juce::int64 frames);

// Writes audio of a known length into an OutputFile. The header goes first and is complete, so
// a pipe or a device receives a valid file too.
class AudioWriter
{
public:
    virtual ~AudioWriter() = default;

    // Writes the next `count` frames. False when the file cannot be written (see error()).
    virtual bool write(const float* const* channels, int count) = 0;

    // Completes the file once every promised frame has been written.
    virtual bool finish() = 0;

    // Samples beyond full scale that an integer format had to clip.
    juce::int64 getClippedSamples() const { return clipped; }
    const juce::String& error() const { return lastError; }

protected:
    // A float sample as a 24-bit integer, clipped at full scale (NaN becomes 0).
    int toInt24(float sample);

    juce::int64 clipped = 0;
    juce::String lastError;
};

std::unique_ptr<AudioWriter> createAudioWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate,
                                               juce::int64 frames, juce::String& error);

// The header of a 32-bit float WAV holding `frames` frames: RIFF with an 18-byte 'fmt ' and a
// 'fact' chunk, or RF64 when the data does not fit in 4 GiB.
juce::MemoryBlock floatWavHeader(int numChannels, double sampleRate, juce::int64 frames);
} // namespace qimtool
