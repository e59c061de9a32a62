/*
 * Maps an output file's extension to a format, checks that the format can store a given render,
 * and turns float samples into clipped 24-bit integers for integer writers. It also dispatches to
 * the writer for each format. formatForName and checkFormatCanHold report problems as text, and
 * return an empty string when there are none.
 */
#include "Writers.h"

#include <FLAC/format.h>

#include <cmath>

namespace qimtool
{
juce::String formatForName(const juce::String& name, OutputFormat& format)
{
    // Only the part after the last slash is examined, so a dot in a folder name is not taken as an
    // extension. A name without a dot gets WAV.
    const auto fileName = name.fromLastOccurrenceOf("/", false, false);
    const auto extension = fileName.fromLastOccurrenceOf(".", false, false).toLowerCase();
    if (!fileName.containsChar('.') || extension == "wav")
        format = OutputFormat::wav;
    else if (extension == "flac")
        format = OutputFormat::flac;
    else if (extension == "aif" || extension == "aiff")
        format = OutputFormat::aiff;
    else
        return "'" + name + "': qim-pitch writes .wav (32-bit float), .flac or .aif/.aiff " +
               "(24-bit), not ." + extension;
    return {};
}

juce::String checkFormatCanHold(OutputFormat format, int numChannels, double sampleRate,
                                juce::int64 frames)
{
    // A rate that is not a whole number, or one that libFLAC's check rejects, cannot be stored in
    // FLAC.
    if (format == OutputFormat::flac && (sampleRate != std::floor(sampleRate) ||
                                         !FLAC__format_sample_rate_is_valid((unsigned)sampleRate)))
        return "FLAC cannot store a sample rate of " + juce::String(sampleRate) +
               " Hz; write a .wav instead";
    if (format == OutputFormat::aiff && frames > maxAiffFrames(numChannels))
        return "the render is too long for an AIFF file (at most " +
               juce::String(maxAiffFrames(numChannels)) + " frames); write a .wav or .flac";
    return {};
}

int AudioWriter::toInt24(float sample)
{
    constexpr int largest = 8388607, smallest = -8388608;
    // NaN fails both comparisons and becomes 0. Values beyond ±1 are counted as clipped and pinned
    // to full scale.
    if (!(sample >= -1.0f && sample <= 1.0f))
    {
        ++clipped;
        return sample > 0.0f ? largest : sample < 0.0f ? smallest : 0;
    }
    // Scaling by 2^23 maps −1.0 exactly to −8388608. +1.0 would give 8388608, so it is capped at
    // 8388607.
    return juce::jmin(largest, (int)std::lrint((double)sample * 8388608.0));
}

std::unique_ptr<AudioWriter> createAudioWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate,
                                               juce::int64 frames, juce::String& error)
{
    switch (format)
    {
    case OutputFormat::flac:
        return makeFlacWriter(file, numChannels, sampleRate, frames, error);
    case OutputFormat::aiff:
        return makeAiffWriter(file, numChannels, sampleRate, frames, error);
    case OutputFormat::wav:
        break;
    }
    return makeWavWriter(file, numChannels, sampleRate, frames, error);
}
} // namespace qimtool
