#pragma once

// The readers behind openAudioInput, one per family of formats. Each takes the input's bytes,
// reads the header, checks the length it promises against what is there, and throws Failure for
// a file it cannot read.

#include "AudioInput.h"

namespace qimtool
{
enum class PcmContainer
{
    wav,  // RIFF, RF64, BW64 and Wave64
    aiff, // AIFF and AIFF-C
    caf
};

// Uncompressed samples read straight from the file (a CAF file in another codec goes to
// libsndfile).
std::unique_ptr<AudioInput> openPcmInput(std::unique_ptr<ByteSource> input, PcmContainer container);

// FLAC, through libFLAC.
std::unique_ptr<AudioInput> openFlacInput(std::unique_ptr<ByteSource> input);

// MP3 (MPEG audio), through libmpg123.
std::unique_ptr<AudioInput> openMpegInput(std::unique_ptr<ByteSource> input);

// Ogg Vorbis, Opus, and CAF in codecs other than linear PCM, through libsndfile.
std::unique_ptr<AudioInput> openSndfileInput(std::unique_ptr<ByteSource> input);

// The scale JUCE's readers give integer samples once left-justified in 32 bits.
inline float fixedToFloat(std::int32_t value)
{
    return (float)value * (1.0f / 2147483648.0f);
}
} // namespace qimtool
