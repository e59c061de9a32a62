#pragma once

// What the header of an uncompressed audio file (WAV, RF64, BW64, Wave64, AIFF, AIFF-C, CAF in
// linear PCM) says about its samples and where they are, and the parsers that work it out.

#include "ByteSource.h"

#include <cstdint>
#include <optional>

namespace qimtool
{
struct PcmFormat
{
    enum class Encoding
    {
        unsignedInteger, // offset binary: 8-bit WAV, AIFF-C 'raw '
        signedInteger,
        floatingPoint
    };

    Encoding encoding = Encoding::signedInteger;
    int bytesPerSample = 0; // the container of one sample; the bits are left-justified in it
    bool bigEndian = false;
    int numChannels = 0;
    double sampleRate = 0.0;

    juce::int64 dataOffset = 0;       // where the first frame starts in the file
    juce::uint64 claimedBytes = 0;    // how many bytes of audio the header promises
    bool lengthUnknown = false;       // a streaming writer's placeholder: the audio runs to the end
    juce::StringArray contradictions; // warnings where the header contradicts itself

    int bytesPerFrame() const { return bytesPerSample * numChannels; }
};

// The description a file gives of its samples, where it may give it more than once (a second
// 'fmt ', 'COMM' or 'desc' chunk). The audio is read by the description nearest before it (or,
// where none precedes it, the first after it); another that disagrees is said in one warning.
class SampleDescriptions
{
public:
    // `described` as a chunk gives it (its claimedBytes, when set, part of it: AIFF's frame
    // count); `beforeAudio` while no audio chunk has been passed.
    void offer(const PcmFormat& described, bool beforeAudio);

    bool any() const { return chosen.has_value(); }
    // Copies the description in force into `format` (its layout, and claimedBytes when asked).
    void applyTo(PcmFormat& format, bool withClaimedBytes = false) const;
    // The warning, or nothing when every description agrees.
    juce::String warning(const juce::String& inputName, const char* chunkName) const;

private:
    std::optional<PcmFormat> chosen, other;
    bool chosenBeforeAudio = false, otherBeforeAudio = false;
};

inline std::uint16_t littleEndian16(const unsigned char* p)
{
    return (std::uint16_t)(p[0] | (p[1] << 8));
}
inline std::uint32_t littleEndian32(const unsigned char* p)
{
    return (std::uint32_t)p[0] | ((std::uint32_t)p[1] << 8) | ((std::uint32_t)p[2] << 16) |
           ((std::uint32_t)p[3] << 24);
}
inline std::uint64_t littleEndian64(const unsigned char* p)
{
    return (std::uint64_t)littleEndian32(p) | ((std::uint64_t)littleEndian32(p + 4) << 32);
}
inline std::uint16_t bigEndian16(const unsigned char* p)
{
    return (std::uint16_t)((p[0] << 8) | p[1]);
}
inline std::uint32_t bigEndian32(const unsigned char* p)
{
    return ((std::uint32_t)p[0] << 24) | ((std::uint32_t)p[1] << 16) | ((std::uint32_t)p[2] << 8) |
           (std::uint32_t)p[3];
}

// Whether a size field holds one of the values that writers put there when they cannot go
// back and fill in the real size (writing to a pipe): all ones, or the largest multiple of a
// frame below the 2 GiB-ish limits that common streaming writers use.
bool isPlaceholderSize(std::uint64_t bytes, int bytesPerFrame);

// Parse the headers of a WAV/RF64/BW64/Wave64, AIFF/AIFF-C or CAF file; they throw Failure
// ("cannot read 'IN': ...") for a file that cannot be read. A CAF file whose audio is not
// linear PCM gives nothing: another reader decodes it.
PcmFormat parseWavHeader(ByteSource& input);
PcmFormat parseAiffHeader(ByteSource& input);
std::optional<PcmFormat> parseCafHeader(ByteSource& input);
} // namespace qimtool
