/*
 * Builds the refusals and warnings that the input readers share, and applies the sample-rate and
 * channel limits, throwing through refuse with the input's name.
 */
#include "InputChecks.h"

#include "Failure.h"

#include <cmath>

namespace qimtool
{
void refuse(const ByteSource& input, const juce::String& why)
{
    fail("cannot read '" + input.name() + "': " + why);
}

void checkSampleRate(const ByteSource& input, double sampleRate)
{
    // Written as a negated range test so that a NaN rate, which fails every comparison, is refused
    // too.
    if (!(sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
    {
        // Whole rates below 1e15 fit a 64-bit integer and print without a fraction, so 44100.0
        // reads as 44100.
        const bool whole = std::abs(sampleRate) < 1.0e15 && sampleRate == std::floor(sampleRate);
        refuse(input,
               "its sample rate (" +
                   (whole ? juce::String((juce::int64)sampleRate) : juce::String(sampleRate)) +
                   " Hz) is not one qim-pitch renders (1 Hz to 10 MHz)");
    }
}

void checkChannels(const ByteSource& input, int numChannels)
{
    if (numChannels < 1 || numChannels > 2)
        refuse(input, "it has " + juce::String(numChannels) +
                          " channels; only mono and stereo are supported");
}

juce::String printable(const void* bytes, size_t count)
{
    juce::String text;
    for (size_t i = 0; i < count; ++i)
    {
        const auto c = static_cast<const unsigned char*>(bytes)[i];
        // The backslash itself is escaped so that each \xNN in a message always stands for one
        // byte of the file.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text += (juce::juce_wchar)c;
        else
            text += "\\x" + juce::String::toHexString((int)c).paddedLeft('0', 2);
    }
    return text;
}

juce::String shortFileWarning(const juce::String& name, juce::uint64 promised, juce::int64 present,
                              double sampleRate)
{
    // Durations use three decimals: 48000 promised and 24000 present at 48000 Hz give 1.000 s,
    // 0.500 s, and 0.500 s missing.
    const auto seconds = [sampleRate](double frames)
    { return juce::String(frames / sampleRate, 3) + " s"; };
    return "'" + name + "' is cut short: its header promises " + juce::String(promised) +
           " frames (" + seconds((double)promised) + ") but the file holds " +
           juce::String(present) + " (" + seconds((double)present) + "); rendering those, " +
           seconds((double)promised - (double)present) + " missing";
}
} // namespace qimtool
