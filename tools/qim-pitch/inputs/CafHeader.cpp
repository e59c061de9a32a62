// The header of an Apple Core Audio Format file: 'desc' describes the samples, 'data' holds
// them (after a four-byte edit count), and a 'data' size of -1 means the audio runs to the end
// of the file. Linear PCM is read by hand, like WAV and AIFF, so that a file cut short is said;
// other codecs (Apple Lossless, µ-law, A-law) go to libsndfile.

#include "ChunkWalker.h"
#include "InputChecks.h"
#include "PcmFormat.h"

#include <cstring>

namespace qimtool
{
namespace
{
// These are the bits of the 'desc' format flags. With neither bit set, the samples are big-endian
// integers.
constexpr std::uint32_t isFloat = 1, isLittleEndian = 2;

double bigEndianDouble(const unsigned char* p)
{
    // The eight bytes are joined as one big-endian 64-bit word. memcpy then gives its bits to a
    // double without reinterpreting through a pointer.
    const std::uint64_t bits = ((std::uint64_t)bigEndian32(p) << 32) | bigEndian32(p + 4);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
} // namespace

// Returns nothing for a codec other than lpcm, so that libsndfile reads it. Every fault in a
// linear PCM description is refused.
std::optional<PcmFormat> parseCafHeader(ByteSource& input)
{
    PcmFormat format;
    bool haveDescription = false, haveData = false, linear = true;
    unsigned char firstDesc[32] = {};
    ChunkWalker chunks(input, cafChunks);
    while (const auto chunk = chunks.next())
    {
        if (chunk->is("desc"))
        {
            unsigned char desc[32];
            // A 'desc' body shorter than its 32 fixed bytes is refused.
            if (chunk->size < sizeof(desc) || !input.readExactly(chunk->body, desc, sizeof(desc)))
                refuse(input, "its 'desc' chunk is cut off");
            // CAF's description comes first; another that disagrees is a contradiction.
            if (haveDescription)
            {
                // Only the first disagreement is recorded, and later 'desc' chunks are otherwise
                // skipped.
                if (std::memcmp(desc, firstDesc, sizeof(desc)) != 0 &&
                    format.contradictions.isEmpty())
                    format.contradictions.add("'" + input.name() +
                                              "' describes its audio twice, in two 'desc' "
                                              "chunks that disagree; reading it by the first");
                continue;
            }
            std::memcpy(firstDesc, desc, sizeof(desc));
            format.sampleRate = bigEndianDouble(desc);
            linear = std::memcmp(desc + 8, "lpcm", 4) == 0;
            const auto flags = bigEndian32(desc + 12);
            const auto bytesPerPacket = bigEndian32(desc + 16);
            const auto framesPerPacket = bigEndian32(desc + 20);
            const auto channels = bigEndian32(desc + 24);
            const auto bits = bigEndian32(desc + 28);
            // The count is capped at 2^20 before the cast to int, so a huge value cannot turn
            // negative.
            checkChannels(input, (int)juce::jmin<std::uint32_t>(channels, 1u << 20));
            checkSampleRate(input, format.sampleRate);
            haveDescription = true;
            if (!linear)
                continue;
            // Linear PCM needs one frame per packet and a packet that splits evenly across
            // channels. Two channels in 6-byte packets give 3-byte samples.
            if (framesPerPacket != 1 || bytesPerPacket == 0 || bytesPerPacket % channels != 0)
                refuse(input, "its 'desc' chunk is inconsistent (" + juce::String(channels) +
                                  " channels in " + juce::String(bytesPerPacket) +
                                  "-byte packets of " + juce::String(framesPerPacket) + " frames)");
            if (bytesPerPacket / channels > 8)
                refuse(input, "its samples are " + juce::String(bytesPerPacket / channels) +
                                  " bytes each, which qim-pitch does not read");
            format.numChannels = (int)channels;
            format.bytesPerSample = (int)(bytesPerPacket / channels);
            format.bigEndian = (flags & isLittleEndian) == 0;
            if ((flags & isFloat) != 0)
            {
                format.encoding = PcmFormat::Encoding::floatingPoint;
                if (format.bytesPerSample != 4 && format.bytesPerSample != 8)
                    refuse(input, "its float samples are " +
                                      juce::String(format.bytesPerSample * 8) +
                                      "-bit; only 32- and 64-bit float are read");
            }
            else if (format.bytesPerSample > 4 || bits != (std::uint32_t)format.bytesPerSample * 8)
                refuse(input, "its samples are " + juce::String(bits) + "-bit in " +
                                  juce::String(format.bytesPerSample) +
                                  "-byte containers, which qim-pitch does not read");
        }
        else if (chunk->is("data") && !haveData)
        {
            haveData = true;
            format.dataOffset = chunk->body + 4; // after the edit count
            // A size of ~0 means the audio runs to the end of the file. claimedBytes is then ~0 -
            // 4, so lengthUnknown is what tells this case apart.
            format.lengthUnknown = chunk->size == ~0ull;
            // A body too short for its edit count claims 0 bytes.
            format.claimedBytes = chunk->size >= 4 ? chunk->size - 4 : 0;
        }
    }

    if (!haveDescription)
        refuse(input, "it has no 'desc' chunk");
    // A compressed codec returns here before the check for a 'data' chunk, leaving that judgement
    // to its decoder.
    if (!linear)
        return std::nullopt;
    if (!haveData)
        refuse(input, "it holds no audio (no 'data' chunk)");
    return format;
}
} // namespace qimtool
