#include "Writers.h"

#include "Failure.h"

#include <FLAC/format.h>

#include <cmath>

namespace qimtool
{
OutputFormat formatForName(const juce::String& name)
{
    const auto fileName = name.fromLastOccurrenceOf("/", false, false);
    const auto extension = fileName.fromLastOccurrenceOf(".", false, false).toLowerCase();
    if (!fileName.containsChar('.') || extension == "wav")
        return OutputFormat::wav;
    if (extension == "flac")
        return OutputFormat::flac;
    if (extension == "aif" || extension == "aiff")
        return OutputFormat::aiff;
    if (extension == "mp3")
        return OutputFormat::mp3;
    if (extension == "ogg" || extension == "oga")
        return OutputFormat::ogg;
    if (extension == "opus")
        return OutputFormat::opus;
    fail("'" + name + "': qim-pitch writes .wav (32-bit float), .flac or .aif/.aiff (24-bit), " +
         ".mp3, .ogg or .opus, not ." + extension);
}

bool isLossy(OutputFormat format)
{
    return format == OutputFormat::mp3 || format == OutputFormat::ogg ||
           format == OutputFormat::opus;
}

void checkFormatCanHold(OutputFormat format, int numChannels, double sampleRate, juce::int64 frames)
{
    const auto rate = juce::String(sampleRate) + " Hz";
    const bool whole = sampleRate == std::floor(sampleRate);
    switch (format)
    {
    case OutputFormat::flac:
        if (!whole || !FLAC__format_sample_rate_is_valid((unsigned)sampleRate))
            fail("FLAC cannot store a sample rate of " + rate + "; write a .wav instead");
        break;
    case OutputFormat::aiff:
        if (frames > maxAiffFrames(numChannels))
            fail("the render is too long for an AIFF file (at most " +
                 juce::String(maxAiffFrames(numChannels)) + " frames); write a .wav or .flac");
        break;
    case OutputFormat::mp3:
        if (!mp3CarriesRate(sampleRate))
            fail("MP3 cannot carry a sample rate of " + rate + " (only 8000, 11025, 12000, " +
                 "16000, 22050, 24000, 32000, 44100 and 48000 Hz); write a .ogg, .flac or .wav");
        break;
    case OutputFormat::ogg:
        if (!whole || sampleRate > highestVorbisRate)
            fail("Ogg Vorbis cannot carry a sample rate of " + rate +
                 " (whole numbers up to 200000 Hz); write a .flac or .wav");
        break;
    case OutputFormat::opus:
        if (!whole || sampleRate < lowestOpusRate || sampleRate > highestOpusRate)
            fail("Opus cannot carry a sample rate of " + rate +
                 " (whole numbers from 8000 to 768000 Hz, played back at 48000 Hz); write a " +
                 ".flac or .wav");
        break;
    case OutputFormat::wav:
        break;
    }
}

int AudioWriter::toInt24(float sample)
{
    constexpr int largest = 8388607, smallest = -8388608;
    if (!(sample >= -1.0f && sample <= 1.0f))
    {
        ++beyondFullScale;
        return sample > 0.0f ? largest : sample < 0.0f ? smallest : 0;
    }
    return juce::jmin(largest, (int)std::lrint((double)sample * 8388608.0));
}

void AudioWriter::countBeyondFullScale(const float* const* channels, int numChannels, int count)
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < count; ++i)
            if (!(std::abs(channels[ch][i]) <= 1.0f))
                ++beyondFullScale;
}

const float* AudioWriter::interleave(const float* const* channels, int numChannels, int count)
{
    interleaved.resize((size_t)count * (size_t)numChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < count; ++i)
            interleaved[(size_t)(i * numChannels + ch)] = channels[ch][i];
    return interleaved.data();
}

std::unique_ptr<AudioWriter> createAudioWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate,
                                               juce::int64 frames, int quality)
{
    switch (format)
    {
    case OutputFormat::flac:
        return makeFlacWriter(file, numChannels, sampleRate, frames);
    case OutputFormat::aiff:
        return makeAiffWriter(file, numChannels, sampleRate, frames);
    case OutputFormat::mp3:
    case OutputFormat::ogg:
        return makeSndfileWriter(format, file, numChannels, sampleRate, quality);
    case OutputFormat::opus:
        return makeOpusWriter(file, numChannels, sampleRate, quality);
    case OutputFormat::wav:
        break;
    }
    return makeWavWriter(file, numChannels, sampleRate, frames);
}
} // namespace qimtool
