#pragma once

#include "OutputFile.h"

#include <memory>
#include <optional>
#include <vector>

namespace qimtool
{
// What an output file's name asks for: ".wav" (or no extension) is 32-bit float WAV, ".flac"
// and ".aif"/".aiff" are 24-bit, ".mp3", ".ogg" (Vorbis), ".opus" and ".m4a" (AAC) are lossy.
enum class OutputFormat
{
    wav,
    flac,
    aiff,
    mp3,
    ogg,
    opus,
    m4a
};

// The format for `name`; throws UsageError for an extension qim-pitch does not write.
OutputFormat formatForName(const juce::String& name);

// Whether the format is one of the lossy ones, which take a quality.
bool isLossy(OutputFormat format);

// The peak above which FFmpeg's AAC encoder lowers the level of what it encodes (its clipping
// avoidance: every window whose input peaks higher is scaled to peak at this).
constexpr float aacEncoderLimit = 0.95f;

// The quality of a lossy output, 0 (smallest) to 10 (best).
constexpr int defaultQuality = 8;

// Throws Failure when `format` cannot hold this audio (too long for AIFF, a sample rate the
// format cannot carry).
void checkFormatCanHold(OutputFormat format, int numChannels, double sampleRate,
                        juce::int64 frames);

// Writes audio of a known length into an OutputFile. The header goes first and is complete, so
// a pipe or a device receives a valid file too. Failures are thrown.
class AudioWriter
{
public:
    virtual ~AudioWriter() = default;

    // Writes the next `count` frames.
    virtual void write(const float* const* channels, int count) = 0;

    // Completes the file once every promised frame has been written.
    virtual void finish() = 0;

    // Samples beyond full scale: clipped by the integer formats, carried as they are by MP3, Ogg
    // and Opus (whose players clip them when they decode to integers). For M4A, the samples above
    // aacEncoderLimit: FFmpeg's AAC encoder turns each stretch of 2048 samples whose peak passes
    // that limit down to peak near it before coding it (and its coding of such a stretch may
    // still overshoot full scale).
    juce::int64 getSamplesBeyondFullScale() const { return beyondFullScale; }

protected:
    // A float sample as a 24-bit integer, clipped at full scale (NaN becomes 0).
    int toInt24(float sample);

    // Counts the samples beyond `limit` (full scale, by default) among `count` frames that a lossy
    // encoder takes.
    void countBeyondFullScale(const float* const* channels, int numChannels, int count,
                              float limit = 1.0f);

    // The `count` frames of `channels`, interleaved, in a buffer the writer keeps.
    const float* interleave(const float* const* channels, int numChannels, int count);

    juce::int64 beyondFullScale = 0;

private:
    std::vector<float> interleaved;
};

// `quality` (0 to 10) is for the lossy formats; the others take none.
std::unique_ptr<AudioWriter> createAudioWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate,
                                               juce::int64 frames, int quality = defaultQuality);

// The header of a 32-bit float WAV holding `frames` frames: RIFF with an 18-byte 'fmt ' and a
// 'fact' chunk, or RF64 when the data does not fit in 4 GiB.
juce::MemoryBlock floatWavHeader(int numChannels, double sampleRate, juce::int64 frames);
} // namespace qimtool
