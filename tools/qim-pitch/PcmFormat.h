#pragma once

// What the header of an uncompressed audio file (WAV, RF64, AIFF, AIFF-C) says about its
// samples and where they are, and the readers that work it out.

#include <juce_core/juce_core.h>

#include <cstdint>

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

    juce::int64 dataOffset = 0;    // where the first frame starts in the file
    juce::uint64 claimedBytes = 0; // how many bytes of audio the header promises
    bool lengthUnknown = false;    // a streaming writer's placeholder: the audio runs to the end

    int bytesPerFrame() const { return bytesPerSample * numChannels; }
};

// Reads `count` bytes at `offset` of an open file; false on a short read or an error.
bool readAt(int fd, juce::int64 offset, void* destination, size_t count);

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

// A chunk identifier is four printable ASCII characters.
inline bool isChunkId(const unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

// Whether a size field holds one of the values that writers put there when they cannot go
// back and fill in the real size (writing to a pipe): all ones, or the largest multiple of a
// frame below the 2 GiB-ish limits that common streaming writers use.
bool isPlaceholderSize(std::uint64_t bytes, int bytesPerFrame);

// Parse the headers of a WAV/RF64/BW64 or AIFF/AIFF-C file. They return why the file cannot
// be read, or "" with `format` filled in.
juce::String parseWavHeader(int fd, juce::int64 fileSize, PcmFormat& format);
juce::String parseAiffHeader(int fd, juce::int64 fileSize, PcmFormat& format);
} // namespace qimtool
