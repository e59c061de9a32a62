#pragma once

// The readers behind openAudioInput, one per family of formats. Each takes the input's bytes,
// reads the header, checks the length it promises against what is there, and throws Failure for
// a file it cannot read.

#include "AudioInput.h"
#include "InputChecks.h"

#include <algorithm>
#include <vector>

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

// MP4 audio (AAC, Apple Lossless), through FFmpeg's libavformat and libavcodec.
std::unique_ptr<AudioInput> openMp4Input(std::unique_ptr<ByteSource> input);

// Ogg Vorbis, Opus, and CAF in codecs other than linear PCM, through libsndfile.
std::unique_ptr<AudioInput> openSndfileInput(std::unique_ptr<ByteSource> input);

// An input decoded by a library that delivers interleaved float frames piece by piece. `Decoder`
// is made from the input's bytes and has numChannels(), sampleRate() and read(buffer, frames),
// which fills up to `frames` frames and returns how many (0 at the end of the stream).
template <typename Decoder> class DecodedInput : public AudioInput
{
public:
    DecodedInput(std::unique_ptr<ByteSource> bytesOfFile, juce::int64 length,
                 const juce::StringArray& warningLines)
        : input(std::move(bytesOfFile)), decoder(*input)
    {
        numChannels = decoder.numChannels();
        sampleRate = decoder.sampleRate();
        frames = length;
        warnings = warningLines;
    }

    void read(float* const* channels, int count) override
    {
        constexpr int piece = 4096;
        for (int done = 0; done < count;)
        {
            const int wanted = std::min(piece, count - done);
            interleaved.resize((size_t)wanted * (size_t)numChannels);
            const auto got = (int)decoder.read(interleaved.data(), wanted);
            // The first pass decoded at least this much: the file changed since.
            if (got <= 0)
                refuse(*input, "the file changed while being read");
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < got; ++i)
                    channels[ch][done + i] = interleaved[(size_t)(i * numChannels + ch)];
            done += got;
        }
    }

private:
    std::unique_ptr<ByteSource> input;
    Decoder decoder;
    std::vector<float> interleaved;
};

// The scale JUCE's readers give integer samples once left-justified in 32 bits.
inline float fixedToFloat(std::int32_t value)
{
    return (float)value * (1.0f / 2147483648.0f);
}
} // namespace qimtool
