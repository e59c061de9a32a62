/*
 * Decides whether a size field holds a streaming writer's placeholder, and tracks which sample
 * description is in force across a file's chunks. It also keeps one description that disagrees,
 * for a single warning. offer is called for each description in file order, and applyTo and
 * warning read the result afterwards. applyTo needs any() to be true.
 */
#include "PcmFormat.h"

namespace qimtool
{
bool isPlaceholderSize(std::uint64_t bytes, int bytesPerFrame)
{
    // All ones counts whatever the frame size, even a zero one.
    if (bytes == 0xffffffffu)
        return true;
    if (bytesPerFrame <= 0)
        return false;
    // For example, with 6-byte frames, 0x7fffffff % 6 = 1, so a size of 2147483646 matches.
    for (std::uint64_t limit : {0xffffffffull, 0x7fffffffull, 0x7ffff000ull, 0x7f000000ull})
        if (bytes == limit - limit % (std::uint64_t)bytesPerFrame)
            return true;
    return false;
}

namespace
{
// dataOffset, lengthUnknown and contradictions are not compared, so descriptions that differ only
// there count as the same.
bool sameDescription(const PcmFormat& a, const PcmFormat& b)
{
    return a.encoding == b.encoding && a.bytesPerSample == b.bytesPerSample &&
           a.bigEndian == b.bigEndian && a.numChannels == b.numChannels &&
           a.sampleRate == b.sampleRate && a.claimedBytes == b.claimedBytes;
}

// For example, 2 channels of 2-byte integers with claimedBytes 400 give "2 channels of 16-bit
// integers at ..., 100 frames before the audio".
juce::String describe(const PcmFormat& f, bool beforeAudio)
{
    auto text = juce::String(f.numChannels) + (f.numChannels == 1 ? " channel" : " channels") +
                " of " + juce::String(f.bytesPerSample * 8) + "-bit " +
                (f.encoding == PcmFormat::Encoding::floatingPoint ? "float" : "integers") + " at " +
                juce::String(f.sampleRate) + " Hz";
    if (f.claimedBytes > 0 && f.bytesPerFrame() > 0)
        text << ", "
             << juce::String((juce::uint64)(f.claimedBytes / (juce::uint64)f.bytesPerFrame()))
             << " frames";
    return text + (beforeAudio ? " before the audio" : " after it");
}
} // namespace

void SampleDescriptions::offer(const PcmFormat& described, bool beforeAudio)
{
    // Each description before the audio replaces the chosen one, so the nearest one before it
    // wins. After the audio, only the first one is taken, and only when nothing is chosen yet.
    if (!chosen || beforeAudio)
    {
        // A displaced description that disagrees overwrites any earlier `other`.
        if (chosen && !sameDescription(*chosen, described))
        {
            other = chosen;
            otherBeforeAudio = chosenBeforeAudio;
        }
        chosen = described;
        chosenBeforeAudio = beforeAudio;
    }
    else if (!other && !sameDescription(*chosen, described))
    {
        other = described;
        otherBeforeAudio = false;
    }
}

// dataOffset, lengthUnknown and contradictions in `format` are left as they were.
void SampleDescriptions::applyTo(PcmFormat& format, bool withClaimedBytes) const
{
    format.encoding = chosen->encoding;
    format.bytesPerSample = chosen->bytesPerSample;
    format.bigEndian = chosen->bigEndian;
    format.numChannels = chosen->numChannels;
    format.sampleRate = chosen->sampleRate;
    if (withClaimedBytes)
        format.claimedBytes = chosen->claimedBytes;
}

juce::String SampleDescriptions::warning(const juce::String& inputName, const char* chunkName) const
{
    if (!other)
        return {};
    return "'" + inputName + "' describes its audio twice, in two '" + chunkName + "' chunks (" +
           describe(*chosen, chosenBeforeAudio) + "; " + describe(*other, otherBeforeAudio) +
           "); reading it by the first";
}
} // namespace qimtool
