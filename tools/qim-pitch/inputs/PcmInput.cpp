// Reads the samples of an uncompressed file (WAV, RF64, Wave64, AIFF, AIFF-C, CAF) straight from
// the file.
// Integer samples become floats exactly as JUCE's readers make them (left-justified in 32 bits,
// then scaled by 2^-31), so a render reads the same values whichever reader is used.

#include "InputChecks.h"
#include "PcmFormat.h"
#include "Readers.h"

#include <cstring>
#include <vector>

namespace qimtool
{
namespace
{
// Reads interleaved frames in order from dataOffset onward. `position` only moves forward, so each
// call continues where the last one stopped. The frame count comes from the length given at open,
// not from what reads find.
class PcmInput : public AudioInput
{
public:
    PcmInput(std::unique_ptr<ByteSource> bytesOfFile, const PcmFormat& pcm, juce::int64 length,
             const juce::StringArray& warningLines)
        : input(std::move(bytesOfFile)), format(pcm), position(pcm.dataOffset)
    {
        numChannels = format.numChannels;
        sampleRate = format.sampleRate;
        frames = length;
        warnings = warningLines;
    }

    void read(float* const* channels, int count) override
    {
        const int frameBytes = format.bytesPerFrame();
        // The buffer is kept between calls and resized to hold `count` whole frames.
        bytes.resize((size_t)count * (size_t)frameBytes);
        // A short read means the file now holds fewer bytes than the length it was opened with.
        if (!input->readExactly(position, bytes.data(), bytes.size()))
            refuse(*input, "the file ended early (did it change while being read?)");
        position += (juce::int64)bytes.size();

        if (format.encoding == PcmFormat::Encoding::floatingPoint)
            decodeFloats(channels, count);
        else
            decodeIntegers(channels, count);
    }

private:
    template <typename Decode>
    void decodeEach(float* const* channels, int count, Decode decode) const
    {
        const int frameBytes = format.bytesPerFrame(), sampleBytes = format.bytesPerSample;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // A channel's sample sits ch * sampleBytes into each frame, and the next one is one
            // frame further on.
            const unsigned char* from = bytes.data() + ch * sampleBytes;
            for (int i = 0; i < count; ++i, from += frameBytes)
                channels[ch][i] = decode(from);
        }
    }

    void decodeIntegers(float* const* channels, int count) const
    {
        const int sampleBytes = format.bytesPerSample;
        const bool big = format.bigEndian;
        // Offset binary becomes signed by toggling the top bit after left-justifying. For example,
        // 8-bit 0x80 becomes 0x80000000, then 0, then 0.0.
        const std::uint32_t flip =
            format.encoding == PcmFormat::Encoding::unsignedInteger ? 0x80000000u : 0u;
        decodeEach(channels, count,
                   [=](const unsigned char* p)
                   {
                       // Most significant byte first, then left-justified in 32 bits.
                       std::uint32_t value = 0;
                       // The bytes are gathered most significant first, so a little-endian sample
                       // is read from its last byte back. For example, 24-bit bytes 01 02 03 give
                       // 0x030201, and then 0x03020100 after the shift.
                       for (int b = 0; b < sampleBytes; ++b)
                           value = (value << 8) | p[big ? b : sampleBytes - 1 - b];
                       value <<= 8 * (4 - sampleBytes);
                       // For example, 16-bit 0x4000 becomes 0x40000000, which scales to 0.5.
                       return fixedToFloat((std::int32_t)(value ^ flip));
                   });
    }

    void decodeFloats(float* const* channels, int count) const
    {
        const bool big = format.bigEndian;
        // Any size other than 4 bytes is decoded as an 8-byte double.
        if (format.bytesPerSample == 4)
            decodeEach(channels, count,
                       [=](const unsigned char* p)
                       {
                           const std::uint32_t bits = big ? bigEndian32(p) : littleEndian32(p);
                           float value;
                           std::memcpy(&value, &bits, sizeof(value));
                           return value;
                       });
        else
            decodeEach(channels, count,
                       [=](const unsigned char* p)
                       {
                           // A big-endian double is read as two big-endian halves, the high half
                           // first.
                           const std::uint64_t bits =
                               big ? ((std::uint64_t)bigEndian32(p) << 32) | bigEndian32(p + 4)
                                   : littleEndian64(p);
                           double value;
                           std::memcpy(&value, &bits, sizeof(value));
                           // The double is narrowed to float, so its extra precision is lost.
                           return (float)value;
                       });
    }

    std::unique_ptr<ByteSource> input;
    PcmFormat format;
    juce::int64 position;
    std::vector<unsigned char> bytes;
};
} // namespace

// Only a CAF file whose audio is not linear PCM is passed on to libsndfile.
std::unique_ptr<AudioInput> openPcmInput(std::unique_ptr<ByteSource> input, PcmContainer container)
{
    PcmFormat format;
    if (container == PcmContainer::aiff)
        format = parseAiffHeader(*input);
    else if (container == PcmContainer::wav)
        format = parseWavHeader(*input);
    else if (const auto caf = parseCafHeader(*input))
        format = *caf;
    else
        return openSndfileInput(std::move(input));

    // Counts whole frames between dataOffset and the end of the file, dropping a partial frame,
    // and gives 0 when dataOffset lies past the end. For example, 1044 bytes, offset 44 and 4-byte
    // frames give 250 frames.
    const juce::int64 present =
        juce::jmax<juce::int64>(0, input->size() - format.dataOffset) / format.bytesPerFrame();
    const auto promised = format.claimedBytes / (juce::uint64)format.bytesPerFrame();
    juce::int64 frames = present;
    juce::StringArray warnings;
    warnings.addArray(format.contradictions);
    // With a known length, a promise above what is present brings a warning and the present frames
    // are rendered. Otherwise the promised count is used and bytes past it are ignored. With a
    // placeholder length, every frame present is rendered.
    if (!format.lengthUnknown)
    {
        if (promised > (juce::uint64)present)
            warnings.add(shortFileWarning(input->name(), promised, present, format.sampleRate));
        else
            frames = (juce::int64)promised;
    }
    // The message names a promised count only when the header gave a real one.
    if (frames == 0)
        refuse(*input, promised > 0 && !format.lengthUnknown
                           ? "it holds no audio (its header promises " + juce::String(promised) +
                                 " frames, none are there)"
                           : juce::String("it holds no audio"));
    return std::make_unique<PcmInput>(std::move(input), format, frames, warnings);
}
} // namespace qimtool
