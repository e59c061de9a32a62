// The header of an AIFF or AIFF-C file: 'COMM' describes the samples, 'SSND' holds them.
// Chunks may come in any order; everything is big-endian unless the compression type says not.
//
// Read by hand for the same reason as WAV: the frame count of 'COMM', the size of 'SSND' and
// the bytes really in the file are held against each other, and every disagreement is said.

#include "ChunkWalker.h"
#include "InputChecks.h"
#include "PcmFormat.h"

#include <cmath>
#include <cstring>

namespace qimtool
{
namespace
{
// The 80-bit IEEE extended sample rate of a 'COMM' chunk.
double extendedToDouble(const unsigned char* p)
{
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    if (exponent == 0x7fff)
        return 0.0; // infinity or NaN: no usable rate
    const double value = std::ldexp((double)mantissa, exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// Sets the encoding for an AIFF-C compression type; false for compressed audio.
bool setCompression(const unsigned char* type, int sampleBits, PcmFormat& format)
{
    const auto is = [type](const char* id) { return std::memcmp(type, id, 4) == 0; };
    format.encoding = PcmFormat::Encoding::signedInteger;
    format.bigEndian = true;
    format.bytesPerSample = (sampleBits + 7) / 8;

    if (is("NONE") || is("twos"))
        return true;
    if (is("sowt"))
    {
        format.bigEndian = false;
        return true;
    }
    if (is("in24") || is("in32") || is("23ni") || is("42ni"))
    {
        format.bytesPerSample = is("in24") || is("23ni") ? 3 : 4;
        format.bigEndian = is("in24") || is("in32");
        return true;
    }
    if (is("raw "))
    {
        format.encoding = PcmFormat::Encoding::unsignedInteger;
        return true;
    }
    if (is("fl32") || is("FL32") || is("fl64") || is("FL64"))
    {
        format.encoding = PcmFormat::Encoding::floatingPoint;
        format.bytesPerSample = type[2] == '3' ? 4 : 8;
        return true;
    }
    return false;
}
} // namespace

PcmFormat parseAiffHeader(ByteSource& input)
{
    unsigned char header[12];
    if (!input.readExactly(0, header, sizeof(header)))
        refuse(input, "its header is cut off");
    const bool compressedKind = std::memcmp(header + 8, "AIFC", 4) == 0;

    PcmFormat format;
    SampleDescriptions descriptions;
    bool haveSound = false;
    std::uint32_t soundOffset = 0;
    std::uint64_t soundSize = 0;
    ChunkWalker chunks(input, iffChunks);
    while (const auto chunk = chunks.next())
    {
        if (chunk->is("COMM"))
        {
            unsigned char common[22] = {};
            if (chunk->size < 18 || (compressedKind && chunk->size < 22))
                refuse(input, "its 'COMM' chunk is too short");
            if (!input.readExactly(chunk->body, common, compressedKind ? 22 : 18))
                refuse(input, "its 'COMM' chunk is cut off");
            PcmFormat described;
            described.numChannels = (std::int16_t)bigEndian16(common);
            const std::uint32_t frames = bigEndian32(common + 2);
            const int bits = (std::int16_t)bigEndian16(common + 6);
            described.sampleRate = extendedToDouble(common + 8);
            checkChannels(input, described.numChannels);
            checkSampleRate(input, described.sampleRate);
            const unsigned char none[4] = {'N', 'O', 'N', 'E'};
            if (!setCompression(compressedKind ? common + 18 : none, bits, described))
                refuse(input, "its audio is compressed ('" + printable(common + 18, 4) +
                                  "'); qim-pitch reads uncompressed AIFF and AIFF-C");
            if (described.encoding != PcmFormat::Encoding::floatingPoint && (bits < 1 || bits > 32))
                refuse(input, "its samples are " + juce::String(bits) + "-bit");
            // The frame count is part of the description: two that differ in it disagree.
            described.claimedBytes =
                (std::uint64_t)frames * (std::uint64_t)described.bytesPerFrame();
            descriptions.offer(described, !haveSound);
        }
        else if (chunk->is("SSND") && !haveSound)
        {
            // A writer into a pipe cannot go back to fill in the size and leaves 0: the sound
            // runs to the end of the file.
            if (chunk->size == 0)
                chunks.setSizeOfLast((std::uint64_t)(input.size() - chunk->body));
            unsigned char sound[8];
            if ((chunk->size != 0 && chunk->size < 8) ||
                !input.readExactly(chunk->body, sound, sizeof(sound)))
                refuse(input, "its 'SSND' chunk is cut off");
            soundOffset = bigEndian32(sound);
            format.dataOffset = chunk->body + 8 + soundOffset;
            soundSize = chunk->size;
            haveSound = true;
        }
    }

    if (!descriptions.any())
        refuse(input, "it has no 'COMM' chunk");
    if (!haveSound)
        refuse(input, "it holds no audio (no 'SSND' chunk)");
    descriptions.applyTo(format, true);
    if (const auto warning = descriptions.warning(input.name(), "COMM"); warning.isNotEmpty())
        format.contradictions.add(warning);

    const int frameBytes = format.bytesPerFrame();
    const auto claimedFrames = (std::uint32_t)(format.claimedBytes / (juce::uint64)frameBytes);
    const std::uint64_t soundBytes =
        soundSize >= 8u + (std::uint64_t)soundOffset ? soundSize - 8u - soundOffset : 0u;
    const std::uint64_t countedBytes = (std::uint64_t)claimedFrames * (std::uint64_t)frameBytes;
    format.lengthUnknown = soundSize == 0 || soundSize == 0xffffffffu ||
                           isPlaceholderSize(soundBytes, frameBytes) ||
                           isPlaceholderSize(countedBytes, frameBytes);
    // The frame count of 'COMM' is the promise; where the size of 'SSND' says otherwise, the
    // smaller of the two is read and the disagreement said.
    format.claimedBytes = countedBytes;
    if (!format.lengthUnknown && countedBytes != soundBytes)
    {
        const auto soundFrames = soundBytes / (std::uint64_t)frameBytes;
        if (countedBytes > soundBytes)
            format.claimedBytes = soundBytes;
        format.contradictions.add(
            "'" + input.name() + "' contradicts itself: its 'COMM' chunk counts " +
            juce::String(claimedFrames) + " frames but its 'SSND' chunk has room for " +
            juce::String(soundFrames) + "; reading " +
            juce::String(juce::jmin((std::uint64_t)claimedFrames, soundFrames)) + " at most");
    }
    return format;
}
} // namespace qimtool
