// 24-bit AIFF: FORM, COMM and SSND with the final sizes written first, then big-endian samples.
// Ours for the same reason as the WAV writer: the header is complete before the first sample,
// so a pipe or a device receives a valid file, and clipping is counted and said.

#include "Writers.h"

#include <cmath>
#include <vector>

namespace qimtool
{
namespace
{
constexpr int sampleBytes = 3;
constexpr int headerBytes = 12 + (8 + 18) + (8 + 8);

// The 80-bit IEEE extended format of an AIFF sample rate.
void writeExtended(juce::MemoryOutputStream& out, double value)
{
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent
    const auto bits = (juce::uint64)std::ldexp(mantissa, 64);
    out.writeShortBigEndian((short)(exponent - 1 + 16383));
    out.writeIntBigEndian((int)(juce::uint32)(bits >> 32));
    out.writeIntBigEndian((int)(juce::uint32)bits);
}

class AiffWriter : public AudioWriter
{
public:
    AiffWriter(OutputFile& output, int channels, juce::int64 length)
        : file(output), numChannels(channels), remaining(length)
    {
    }

    void write(const float* const* channels, int count) override
    {
        bytes.resize((size_t)count * (size_t)numChannels * sampleBytes);
        auto* to = bytes.data();
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto value = (juce::uint32)toInt24(channels[ch][i]);
                *to++ = (unsigned char)(value >> 16);
                *to++ = (unsigned char)(value >> 8);
                *to++ = (unsigned char)value;
            }
        remaining -= count;
        file.write(bytes.data(), bytes.size());
    }

    void finish() override
    {
        jassert(remaining == 0);
        const auto dataBytes = file.tell() - headerBytes;
        const unsigned char pad = 0; // chunks are padded to an even length
        if ((dataBytes & 1) != 0)
            file.write(&pad, 1);
    }

private:
    OutputFile& file;
    int numChannels;
    juce::int64 remaining;
    std::vector<unsigned char> bytes;
};
} // namespace

juce::int64 maxAiffFrames(int numChannels)
{
    return (juce::int64)((0xffffffffll - headerBytes - 1) / (numChannels * sampleBytes));
}

std::unique_ptr<AudioWriter> makeAiffWriter(OutputFile& file, int numChannels, double sampleRate,
                                            juce::int64 frames)
{
    const auto dataBytes = (juce::uint64)frames * (juce::uint64)(numChannels * sampleBytes);
    const auto pad = dataBytes & 1;

    juce::MemoryOutputStream out;
    out.write("FORM", 4);
    out.writeIntBigEndian((int)(juce::uint32)(headerBytes - 8 + dataBytes + pad));
    out.write("AIFF", 4);
    out.write("COMM", 4);
    out.writeIntBigEndian(18);
    out.writeShortBigEndian((short)numChannels);
    out.writeIntBigEndian((int)(juce::uint32)frames);
    out.writeShortBigEndian(24);
    writeExtended(out, sampleRate);
    out.write("SSND", 4);
    out.writeIntBigEndian((int)(juce::uint32)(8 + dataBytes));
    out.writeIntBigEndian(0); // offset
    out.writeIntBigEndian(0); // block size
    jassert(out.getDataSize() == (size_t)headerBytes);

    file.write(out.getData(), out.getDataSize());
    return std::make_unique<AiffWriter>(file, numChannels, frames);
}
} // namespace qimtool
