// Reads the samples of an uncompressed file (WAV, RF64, AIFF, AIFF-C) straight from the file.
// Integer samples become floats exactly as JUCE's readers make them (left-justified in 32 bits,
// then scaled by 2^-31), so a render reads the same values whichever reader is used.

#include "InputReaders.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace qimtool
{
namespace
{
// Reads frames in order from the data offset of a file it owns; each read fetches the raw
// interleaved bytes for the requested frames in one call, then splits them into one float array
// per channel.
class PcmFileInput : public AudioInput
{
public:
    // Fills the base class's fields; position starts at dataOffset, so the first read returns
    // frame 0.
    PcmFileInput(int fileDescriptor, const PcmFormat& pcm, juce::int64 length)
        : fd(fileDescriptor), format(pcm), position(pcm.dataOffset)
    {
        numChannels = format.numChannels;
        sampleRate = format.sampleRate;
        frames = length;
    }

    // The descriptor is closed here, so it belongs to this object once constructed.
    ~PcmFileInput() override { close(fd); }

    bool read(float* const* channels, int count, juce::String& error) override
    {
        const int frameBytes = format.bytesPerFrame();
        bytes.resize((size_t)count * (size_t)frameBytes);
        // readAt reports a short read as false; errno 0 then means the file ended, and anything
        // else is a system error to show.
        if (!readAt(fd, position, bytes.data(), bytes.size()))
        {
            error = errno != 0 ? juce::String(std::strerror(errno))
                               : juce::String("the file ended early (did it change while "
                                              "being read?)");
            return false;
        }
        // The position moves only after a full read, so a failed read leaves it unchanged.
        position += (juce::int64)bytes.size();

        if (format.encoding == PcmFormat::Encoding::floatingPoint)
            decodeFloats(channels, count);
        else
            decodeIntegers(channels, count);
        return true;
    }

private:
    // The sample of channel ch in frame i starts at i * frameBytes + ch * sampleBytes; for stereo
    // 24-bit, frameBytes is 6 and channel 1 of frame 2 starts at byte 15.
    template <typename Decode>
    void decodeEach(float* const* channels, int count, Decode decode) const
    {
        const int frameBytes = format.bytesPerFrame(), sampleBytes = format.bytesPerSample;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const unsigned char* from = bytes.data() + ch * sampleBytes;
            for (int i = 0; i < count; ++i, from += frameBytes)
                channels[ch][i] = decode(from);
        }
    }

    void decodeIntegers(float* const* channels, int count) const
    {
        const int sampleBytes = format.bytesPerSample;
        const bool big = format.bigEndian;
        // Offset binary becomes signed by flipping the top bit once the sample is left-justified:
        // an 8-bit 0x80 becomes 0x80000000, flips to 0 and decodes as 0.0.
        const std::uint32_t flip =
            format.encoding == PcmFormat::Encoding::unsignedInteger ? 0x80000000u : 0u;
        decodeEach(channels, count,
                   [=](const unsigned char* p)
                   {
                       // Most significant byte first, then left-justified in 32 bits.
                       std::uint32_t value = 0;
                       for (int b = 0; b < sampleBytes; ++b)
                           value = (value << 8) | p[big ? b : sampleBytes - 1 - b];
                       // Example: 16-bit little-endian bytes 0x34 0x12 give 0x1234, shifted by 16
                       // to 0x12340000, which scales to about 0.1422.
                       value <<= 8 * (4 - sampleBytes);
                       return fixedToFloat((std::int32_t)(value ^ flip));
                   });
    }

    void decodeFloats(float* const* channels, int count) const
    {
        const bool big = format.bigEndian;
        // A 4-byte container holds an IEEE float; any other size is read as an 8-byte double and
        // narrowed to float.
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
                           // The big-endian 64-bit pattern is built from its two 32-bit halves,
                           // high half first.
                           const std::uint64_t bits =
                               big ? ((std::uint64_t)bigEndian32(p) << 32) | bigEndian32(p + 4)
                                   : littleEndian64(p);
                           double value;
                           std::memcpy(&value, &bits, sizeof(value));
                           return (float)value;
                       });
    }

    int fd;
    PcmFormat format;
    juce::int64 position;
    // One buffer reused across reads, resized to each request.
    std::vector<unsigned char> bytes;
};
} // namespace

std::unique_ptr<AudioInput> makePcmInput(int fd, const PcmFormat& format, juce::int64 frames)
{
    return std::make_unique<PcmFileInput>(fd, format, frames);
}
} // namespace qimtool
