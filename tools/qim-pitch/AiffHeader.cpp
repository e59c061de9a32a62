// The header of an AIFF or AIFF-C file: 'COMM' describes the samples, 'SSND' holds them.
// Chunks may come in any order; everything is big-endian unless the compression type says not.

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
    // The first two bytes hold the sign bit and a 15-bit biased exponent. The next eight bytes are
    // the 64-bit mantissa, whose integer bit is stored explicitly.
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    if (exponent == 0x7fff)
        return 0.0; // infinity or NaN: no usable rate
    // The value is the mantissa times 2^(exponent − 16383 − 63). For example, 44100 Hz is stored
    // as exponent 16398 and mantissa 0xAC44 shifted left by 48, which gives 44100 × 2^48 × 2^−48.
    const double value = std::ldexp((double)mantissa, exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// Sets the encoding for an AIFF-C compression type; false for compressed audio.
bool setCompression(const unsigned char* type, int sampleBits, PcmFormat& format)
{
    // Starts from big-endian signed integers whose byte width rounds the bit depth up, so a 12-bit
    // 'NONE' file reads as 2-byte samples. Each recognised type then changes only what differs.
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
    // These types fix the width whatever the bit depth says. 'in24' and 'in32' are big-endian, and
    // the reversed spellings are little-endian.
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
        // The third character tells the 32-bit types ('fl32', 'FL32') apart from the 64-bit ones.
        format.bytesPerSample = type[2] == '3' ? 4 : 8;
        return true;
    }
    return false;
}
} // namespace

juce::String parseAiffHeader(int fd, juce::int64 fileSize, PcmFormat& format)
{
    unsigned char header[12];
    if (fileSize < 12 || !readAt(fd, 0, header, sizeof(header)))
        return "its header is cut off";
    // Only an AIFF-C file carries a compression type in 'COMM'. A plain AIFF file is handled as
    // 'NONE' below.
    const bool compressedKind = std::memcmp(header + 8, "AIFC", 4) == 0;

    bool haveCommon = false, haveSound = false;
    std::uint32_t claimedFrames = 0, soundSize = 0, soundOffset = 0;
    juce::int64 position = 12;
    // Walks the chunks until fewer than 8 header bytes remain or a chunk id is not valid. Stopping
    // at a bad id leaves any bytes after it unread.
    while (position + 8 <= fileSize)
    {
        unsigned char chunk[8];
        if (!readAt(fd, position, chunk, sizeof(chunk)))
            return "it cannot be read: " + juce::String(std::strerror(errno));
        if (!isChunkId(chunk))
            break;
        const std::uint32_t size = bigEndian32(chunk + 4);
        const juce::int64 body = position + 8;

        if (std::memcmp(chunk, "COMM", 4) == 0)
        {
            unsigned char common[22] = {};
            // The 'COMM' chunk of a plain AIFF file has 18 bytes. AIFF-C adds the 4-byte
            // compression type at offset 18, so it needs 22.
            if (size < 18 || (compressedKind && size < 22))
                return "its 'COMM' chunk is too short";
            if (!readAt(fd, body, common, compressedKind ? 22 : 18))
                return "its 'COMM' chunk is cut off";
            // Channel count and bit depth are read as signed 16-bit values, so a count above 32767
            // comes out negative and is refused below.
            format.numChannels = (std::int16_t)bigEndian16(common);
            claimedFrames = bigEndian32(common + 2);
            const int bits = (std::int16_t)bigEndian16(common + 6);
            format.sampleRate = extendedToDouble(common + 8);
            if (format.numChannels <= 0)
                return "its 'COMM' chunk gives " + juce::String(format.numChannels) + " channels";
            if (!(format.sampleRate >= 1.0 && format.sampleRate < 1.0e7))
                return "its sample rate (" + juce::String(format.sampleRate) + " Hz) is not usable";
            const unsigned char none[4] = {'N', 'O', 'N', 'E'};
            if (!setCompression(compressedKind ? common + 18 : none, bits, format))
                return "its audio is compressed ('" +
                       juce::String::fromUTF8((const char*)common + 18, 4) +
                       "'); qim-pitch reads uncompressed AIFF and AIFF-C";
            // Float types take their width from the compression type, so the bit count is checked
            // only for integer samples.
            if (format.encoding != PcmFormat::Encoding::floatingPoint && (bits < 1 || bits > 32))
                return "its samples are " + juce::String(bits) + "-bit";
            haveCommon = true;
        }
        else if (std::memcmp(chunk, "SSND", 4) == 0 && !haveSound)
        {
            unsigned char sound[8];
            if (size < 8 || !readAt(fd, body, sound, sizeof(sound)))
                return "its 'SSND' chunk is cut off";
            soundOffset = bigEndian32(sound);
            // An 8-byte offset/blockSize prefix precedes the samples, and the offset skips further
            // padding. With an offset of 0, the audio starts at body + 8.
            format.dataOffset = body + 8 + soundOffset;
            soundSize = size;
            haveSound = true;
            // A chunk that reaches or passes the end of the file ends the walk. This also covers a
            // size field larger than the file.
            if (body + (juce::int64)size >= fileSize)
                break; // the sound runs to the end of the file
        }
        // Chunks are padded to an even length, so a 7-byte chunk advances the position by 8 + 7 +
        // 1 = 16 bytes.
        position = body + (juce::int64)size + (juce::int64)(size & 1);
    }

    if (!haveCommon)
        return "it has no 'COMM' chunk";
    if (!haveSound)
        return "it holds no audio (no 'SSND' chunk)";

    const int frameBytes = format.bytesPerFrame();
    const std::uint64_t soundBytes =
        soundSize >= 8u + (std::uint64_t)soundOffset ? soundSize - 8u - soundOffset : 0u;
    // When the length is unknown, the caller takes whatever bytes the file holds instead of this
    // promise.
    format.lengthUnknown =
        soundSize == 0 || soundSize == 0xffffffffu || isPlaceholderSize(soundBytes, frameBytes) ||
        isPlaceholderSize((std::uint64_t)claimedFrames * (std::uint64_t)frameBytes, frameBytes);
    // The frame count of 'COMM' is the promise; the 'SSND' chunk cannot hold more than its size.
    format.claimedBytes = (std::uint64_t)claimedFrames * (std::uint64_t)frameBytes;
    // For example, 'COMM' may promise 1000 stereo 16-bit frames (4000 bytes) while 'SSND' has size
    // 2008 and offset 0. That leaves 2000 bytes, which is 500 frames.
    if (!format.lengthUnknown && format.claimedBytes > soundBytes)
        format.claimedBytes = soundBytes;
    return {};
}
} // namespace qimtool
