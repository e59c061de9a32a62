// 32-bit float WAV: a complete header first (RIFF, or RF64 beyond 4 GiB), then the samples.
// Ours rather than libsndfile's: that one goes back to fill in the sizes at the end, which a
// pipe or a device cannot do (it refuses them), while this header knows the final length from
// the start; and it is the plain float header (18-byte 'fmt ', 'fact') that every reader takes.

#include "Writers.h"

#include <cstring>
#include <vector>

namespace qimtool
{
namespace
{
constexpr juce::uint64 riffLimit = 0xffffffffu;

class WavWriter : public AudioWriter
{
public:
    WavWriter(OutputFile& output, int channels, juce::int64 length)
        : file(output), numChannels(channels), remaining(length)
    {
    }

    void write(const float* const* channels, int count) override
    {
        const float* frames = interleave(channels, numChannels, count);
        remaining -= count;
        // Little-endian IEEE floats, which is how this machine holds them.
        file.write(frames, (size_t)count * (size_t)numChannels * sizeof(float));
    }

    void finish() override { jassert(remaining == 0); }

private:
    OutputFile& file;
    int numChannels;
    juce::int64 remaining;
};
} // namespace

juce::MemoryBlock floatWavHeader(int numChannels, double sampleRate, juce::int64 frames)
{
    const int frameBytes = 4 * numChannels;
    const auto dataBytes = (juce::uint64)frames * (juce::uint64)frameBytes;
    constexpr int fmtChunk = 8 + 18, factChunk = 8 + 4, dataHeader = 8, ds64Chunk = 8 + 28;
    const bool rf64 = 4 + fmtChunk + factChunk + dataHeader + dataBytes > riffLimit;
    const auto riffSize =
        (juce::uint64)(4 + (rf64 ? ds64Chunk : 0) + fmtChunk + factChunk + dataHeader) + dataBytes;

    juce::MemoryOutputStream out;
    out.write(rf64 ? "RF64" : "RIFF", 4);
    out.writeInt(rf64 ? -1 : (int)(juce::uint32)riffSize);
    out.write("WAVE", 4);
    if (rf64)
    {
        out.write("ds64", 4);
        out.writeInt(28);
        out.writeInt64((juce::int64)riffSize);
        out.writeInt64((juce::int64)dataBytes);
        out.writeInt64(frames);
        out.writeInt(0); // no table
    }
    out.write("fmt ", 4);
    out.writeInt(18);
    out.writeShort(3); // IEEE float
    out.writeShort((short)numChannels);
    // Readers refuse rates above 10 MHz, so the byte rate always fits its 32 bits.
    const auto rate = (juce::uint64)std::llround(sampleRate);
    out.writeInt((int)(juce::uint32)rate);
    out.writeInt((int)(juce::uint32)(rate * (juce::uint64)frameBytes));
    out.writeShort((short)frameBytes);
    out.writeShort(32);
    out.writeShort(0); // no extension
    out.write("fact", 4);
    out.writeInt(4);
    out.writeInt(rf64 || (juce::uint64)frames > riffLimit ? -1 : (int)(juce::uint32)frames);
    out.write("data", 4);
    out.writeInt(rf64 ? -1 : (int)(juce::uint32)dataBytes);
    return out.getMemoryBlock();
}

std::unique_ptr<AudioWriter> makeWavWriter(OutputFile& file, int numChannels, double sampleRate,
                                           juce::int64 frames)
{
    const auto header = floatWavHeader(numChannels, sampleRate, frames);
    file.write(header.getData(), header.getSize());
    return std::make_unique<WavWriter>(file, numChannels, frames);
}
} // namespace qimtool
