/*
 * Chooses an output format from a file name's extension, refuses formats that this build or a
 * sample rate cannot serve, and builds the writer for the chosen format. Both checkFormatCanHold
 * and createAudioWriter begin with refuseMissingCodec, so a codec left out of the build is
 * reported before any rate or length check. The writers share the AudioWriter helpers here.
 * toInt24 and countBeyondFullScale add to one running count of samples beyond full scale.
 * interleave fills a buffer that each writer reuses.
 */
#include "Writers.h"

#include "Failure.h"
#include "PathNames.h"

#if QIM_WITH_FLAC
#include <FLAC/format.h>
#endif

#include <cmath>
#include <optional>

namespace qimtool
{
OutputFormat formatForName(const juce::String& name)
{
    // Only the extension of fileNameOf(name) is looked at, lowercased. 'Take.WAV' gives wav, and
    // 'take' with no dot gives wav. 'take.' gives an empty extension, which is refused with a
    // message ending in 'not .'.
    const auto fileName = fileNameOf(name);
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
    if (extension == "m4a")
        return OutputFormat::m4a;
    throw UsageError{"'" + name +
                     "': qim-pitch writes .wav (32-bit float), .flac or .aif/.aiff (24-bit), "
                     ".mp3, .ogg, .opus or .m4a, not ." +
                     extension};
}

// Rates are compared exactly, so 44100.5 and 44099.999 are both refused. The list matches the one
// spelled out in checkFormatCanHold's M4A message.
bool aacCarriesRate(double sampleRate)
{
    for (double rate : {7350.0, 8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0,
                        44100.0, 48000.0, 64000.0, 88200.0, 96000.0})
        if (sampleRate == rate)
            return true;
    return false;
}

bool mp3CarriesRate(double sampleRate)
{
    for (double rate :
         {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0})
        if (sampleRate == rate)
            return true;
    return false;
}

bool isLossy(OutputFormat format)
{
    return format == OutputFormat::mp3 || format == OutputFormat::ogg ||
           format == OutputFormat::opus || format == OutputFormat::m4a;
}

namespace
{
// The library a format needs, where this build was made without it.
struct MissingCodec
{
    const char* format;
    const char* library;
};

// The QIM_WITH_* names are used both by #if and as values here, so each must be defined to a
// number. WAV and AIFF need no library and never report one missing.
std::optional<MissingCodec> missingCodecFor(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::flac:
        return QIM_WITH_FLAC ? std::nullopt : std::optional<MissingCodec>({"FLAC", "libFLAC"});
    case OutputFormat::mp3:
        return QIM_WITH_SNDFILE ? std::nullopt : std::optional<MissingCodec>({"MP3", "libsndfile"});
    case OutputFormat::ogg:
        return QIM_WITH_SNDFILE ? std::nullopt
                                : std::optional<MissingCodec>({"Ogg Vorbis", "libsndfile"});
    case OutputFormat::opus:
        return QIM_WITH_OPUSENC ? std::nullopt
                                : std::optional<MissingCodec>({"Opus", "libopusenc"});
    case OutputFormat::m4a:
        return QIM_WITH_AVFORMAT
                   ? std::nullopt
                   : std::optional<MissingCodec>({"M4A", "FFmpeg's libavformat and libavcodec"});
    case OutputFormat::wav:
    case OutputFormat::aiff:
        break;
    }
    return std::nullopt;
}

void refuseMissingCodec(OutputFormat format)
{
    if (const auto missing = missingCodecFor(format))
        fail(juce::String("this build of qim-pitch does not write ") + missing->format +
             " (it was built without " + missing->library + "); write a .wav or .aiff");
}
} // namespace

void checkFormatCanHold(OutputFormat format, int numChannels, double sampleRate, juce::int64 frames)
{
    refuseMissingCodec(format);
    const auto rate = juce::String(sampleRate) + " Hz";
    // whole is false for 44100.5, since floor gives 44100. FLAC, Ogg and Opus test it, while the
    // MP3 and M4A lists hold only whole rates anyway.
    const bool whole = sampleRate == std::floor(sampleRate);
    switch (format)
    {
    case OutputFormat::flac:
#if QIM_WITH_FLAC
        if (!whole || !FLAC__format_sample_rate_is_valid((unsigned)sampleRate))
            fail("FLAC cannot store a sample rate of " + rate + "; write a .wav instead");
#endif
        break;
    case OutputFormat::aiff:
        // maxAiffFrames keeps the 32-bit FORM size in range. With the 54-byte header and 3-byte
        // samples, stereo allows (4294967295 - 54 - 1) / 6 = 715827873 frames.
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
    case OutputFormat::m4a:
        if (!aacCarriesRate(sampleRate))
            fail("M4A (AAC) cannot carry a sample rate of " + rate + " (only 7350, 8000, 11025, " +
                 "12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200 and 96000 Hz); " +
                 "write a .flac or .wav");
        break;
    case OutputFormat::wav:
        break;
    }
}

int AudioWriter::toInt24(float sample)
{
    constexpr int largest = 8388607, smallest = -8388608;
    // The negated test also catches NaN, which is counted and becomes 0. +1.0 is inside the range
    // and not counted, but it scales to 8388608, one past the largest, and jmin brings it to
    // 8388607. -1.0 gives -8388608 exactly, and 0.5 becomes 4194304.
    if (!(sample >= -1.0f && sample <= 1.0f))
    {
        ++beyondFullScale;
        return sample > 0.0f ? largest : sample < 0.0f ? smallest : 0;
    }
    return juce::jmin(largest, (int)std::lrint((double)sample * 8388608.0));
}

void AudioWriter::countBeyondFullScale(const float* const* channels, int numChannels, int count,
                                       float limit)
{
    // The negation counts NaN as well. A lower limit, such as aacEncoderLimit, counts samples
    // against a threshold below full scale.
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < count; ++i)
            if (!(std::abs(channels[ch][i]) <= limit))
                ++beyondFullScale;
}

const float* AudioWriter::interleave(const float* const* channels, int numChannels, int count)
{
    // The buffer is reused, so the returned pointer holds only until the next call. With two
    // channels, frame i sits in slots 2i and 2i+1.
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
    // Refusing here first means that each #if branch below is compiled in whenever its format gets
    // past this line, so the final makeWavWriter is reached only for wav. frames goes to the AIFF,
    // FLAC and WAV writers, which put the length in their header; the lossy writers take quality
    // instead.
    refuseMissingCodec(format);
    (void)quality; // lossy formats only
    if (format == OutputFormat::aiff)
        return makeAiffWriter(file, numChannels, sampleRate, frames);
#if QIM_WITH_FLAC
    if (format == OutputFormat::flac)
        return makeFlacWriter(file, numChannels, sampleRate, frames);
#endif
#if QIM_WITH_SNDFILE
    if (format == OutputFormat::mp3 || format == OutputFormat::ogg)
        return makeSndfileWriter(format, file, numChannels, sampleRate, quality);
#endif
#if QIM_WITH_OPUSENC
    if (format == OutputFormat::opus)
        return makeOpusWriter(file, numChannels, sampleRate, quality);
#endif
#if QIM_WITH_AVFORMAT
    if (format == OutputFormat::m4a)
        return makeMp4Writer(file, numChannels, sampleRate, quality);
#endif
    return makeWavWriter(file, numChannels, sampleRate, frames);
}
} // namespace qimtool
