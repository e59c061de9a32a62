// The header of a WAV file: RIFF, or RF64/BW64 for files over 4 GiB. Chunks may come in any
// order and of any legal size; only 'fmt ', 'data' and RF64's 'ds64' matter here.

#include "PcmFormat.h"

#include <cstring>

namespace qimtool
{
namespace
{
constexpr std::uint16_t pcmTag = 0x0001, floatTag = 0x0003, extensibleTag = 0xfffe;

// The tail that every standard WAVE_FORMAT_EXTENSIBLE sub-format GUID shares.
const unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Names common non-PCM tags for the error message; any other tag is shown as four hex digits, so
// 0x22 becomes "format 0x0022".
juce::String compressedName(std::uint16_t tag)
{
    switch (tag)
    {
    case 0x0002:
        return "ADPCM";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0050:
        return "MPEG";
    case 0x0055:
        return "MP3";
    default:
        return "format 0x" + juce::String::toHexString((int)tag).paddedLeft('0', 4);
    }
}

juce::String parseFmt(const unsigned char* fmt, std::uint32_t size, PcmFormat& format)
{
    // The first 16 bytes hold, little-endian at fixed offsets, the tag, channels, rate, byte rate
    // (unused here), block align and bits per sample.
    if (size < 16)
        return "its 'fmt ' chunk is too short";
    std::uint16_t tag = littleEndian16(fmt);
    const int channels = littleEndian16(fmt + 2);
    const auto rate = littleEndian32(fmt + 4);
    const int blockAlign = littleEndian16(fmt + 12);
    const int bits = littleEndian16(fmt + 14);
    int validBits = bits;

    // In the extensible layout, bytes 16-17 give the extension size (at least 22) and bytes 18-19
    // the valid bits, where 0 means all bits. Bytes 24-25 carry the real tag, and the 14 GUID
    // bytes from offset 26 must match guidTail.
    if (tag == extensibleTag)
    {
        if (size < 40 || littleEndian16(fmt + 16) < 22)
            return "its extensible 'fmt ' chunk is too short";
        if (littleEndian16(fmt + 18) != 0)
            validBits = littleEndian16(fmt + 18);
        if (std::memcmp(fmt + 26, guidTail, sizeof(guidTail)) != 0)
            return "its audio is in a sub-format that is not PCM or float";
        tag = littleEndian16(fmt + 24);
    }

    if (tag != pcmTag && tag != floatTag)
        return "its audio is compressed (" + compressedName(tag) +
               "); qim-pitch reads PCM and floating-point WAV";
    // The sample size is blockAlign/channels, so a frame must split evenly: 6-byte frames over 2
    // channels give 3-byte samples, while 5-byte frames over 2 channels are rejected.
    if (channels == 0 || blockAlign == 0 || blockAlign % channels != 0)
        return "its 'fmt ' chunk is inconsistent (" + juce::String(channels) + " channels, " +
               juce::String(blockAlign) + "-byte frames)";
    if (rate == 0)
        return "its sample rate is 0 Hz";

    format.numChannels = channels;
    format.sampleRate = (double)rate;
    format.bytesPerSample = blockAlign / channels;
    format.bigEndian = false;
    if (tag == floatTag)
    {
        format.encoding = PcmFormat::Encoding::floatingPoint;
        if (format.bytesPerSample != 4 && format.bytesPerSample != 8)
            return "its float samples are " + juce::String(format.bytesPerSample * 8) +
                   "-bit; only 32- and 64-bit float are read";
    }
    else
    {
        // In WAV, 8-bit PCM is unsigned and wider PCM is signed. Valid bits must be nonzero and
        // fit within the sample's bytes.
        format.encoding = format.bytesPerSample == 1 ? PcmFormat::Encoding::unsignedInteger
                                                     : PcmFormat::Encoding::signedInteger;
        if (format.bytesPerSample > 4 || validBits == 0 || validBits > format.bytesPerSample * 8)
            return "its 'fmt ' chunk is inconsistent (" + juce::String(validBits) + "-bit in " +
                   juce::String(format.bytesPerSample) + "-byte samples)";
    }
    return {};
}
} // namespace

juce::String parseWavHeader(int fd, juce::int64 fileSize, PcmFormat& format)
{
    unsigned char header[12];
    // The first 12 bytes hold the RIFF or RF64 id, the 32-bit RIFF size read later, and the form
    // type.
    if (fileSize < 12 || !readAt(fd, 0, header, sizeof(header)))
        return "its header is cut off";
    const bool sixtyFour =
        std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;

    bool haveFormat = false, haveData = false, haveDs64 = false;
    std::uint64_t ds64DataSize = 0;
    std::uint32_t declaredDataSize = 0;
    juce::int64 position = 12;
    // Each chunk is an 8-byte header (id, then a 32-bit little-endian size) followed by its body;
    // the walk ends when fewer than 8 bytes remain.
    while (position + 8 <= fileSize)
    {
        unsigned char chunk[8];
        if (!readAt(fd, position, chunk, sizeof(chunk)))
            return "it cannot be read: " + juce::String(std::strerror(errno));
        // A header whose id fails isChunkId ends the walk instead of failing it, so the checks
        // after the loop decide.
        if (!isChunkId(chunk))
            break; // trailing bytes that are not a chunk
        const std::uint32_t size = littleEndian32(chunk + 4);
        const juce::int64 body = position + 8;

        // A 'ds64' shorter than 24 bytes is skipped like an unknown chunk. Otherwise the 64-bit
        // data size is read from offset 8 of its body.
        if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 24)
        {
            unsigned char ds64[24];
            if (!readAt(fd, body, ds64, sizeof(ds64)))
                return "its 'ds64' chunk is cut off";
            ds64DataSize = littleEndian64(ds64 + 8);
            haveDs64 = true;
        }
        else if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            unsigned char fmt[40] = {};
            // At most 40 bytes are read, the most parseFmt uses; a shorter chunk leaves the rest
            // zero, and parseFmt gets the true size to reject it.
            const auto wanted = (size_t)juce::jmin<std::uint32_t>(size, sizeof(fmt));
            if (!readAt(fd, body, fmt, wanted))
                return "its 'fmt ' chunk is cut off";
            if (auto error = parseFmt(fmt, size, format); error.isNotEmpty())
                return error;
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0 && !haveData)
        {
            haveData = true;
            format.dataOffset = body;
            declaredDataSize = size;
        }

        std::uint64_t length = size;
        // RF64 marks the data size as 0xffffffff and gives the real size in 'ds64'; without a
        // 'ds64' seen first, the marker itself is taken as the length.
        if (std::memcmp(chunk, "data", 4) == 0 && sixtyFour && size == 0xffffffffu && haveDs64)
            length = ds64DataSize;
        // Once the data runs to the end of the file, there is nothing after it to find.
        if (haveData && format.dataOffset == body &&
            (body + (juce::int64)juce::jmin<std::uint64_t>(length, (std::uint64_t)fileSize) >=
             fileSize))
            break;
        // A body of odd length is followed by one pad byte: a 9-byte chunk whose body starts at
        // 100 has its next header at 110.
        juce::int64 next = body + (juce::int64)length + (juce::int64)(length & 1);
        // Some writers leave out the pad byte after an odd-sized chunk.
        if ((length & 1) != 0 && next + 4 <= fileSize)
        {
            unsigned char padded[4], unpadded[4];
            // The unpadded position is taken only when the padded one does not start a chunk but
            // the byte before it does.
            if (readAt(fd, next, padded, 4) && !isChunkId(padded) &&
                readAt(fd, next - 1, unpadded, 4) && isChunkId(unpadded))
                --next;
        }
        position = next;
    }

    // Audio may sit before 'fmt ' only if more chunks follow it; once the data runs to the end of
    // the file, the walk stops and the format is never found.
    if (!haveFormat)
        return haveData ? "it has no 'fmt ' chunk before audio that runs to the end of the file"
                        : "it has no 'fmt ' chunk";
    if (!haveData)
        return "it holds no audio (no 'data' chunk)";

    const int frameBytes = format.bytesPerFrame();
    // The 64-bit size applies only when the 32-bit field holds the RF64 marker. A missing, zero or
    // all-ones 'ds64' size leaves the length unknown.
    if (sixtyFour && declaredDataSize == 0xffffffffu)
    {
        format.claimedBytes = ds64DataSize;
        format.lengthUnknown = !haveDs64 || ds64DataSize == 0 || ds64DataSize == ~0ull;
    }
    else
    {
        format.claimedBytes = declaredDataSize;
        // The RIFF size from the header decides whether an empty 'data' chunk counts as a
        // placeholder.
        const std::uint32_t riffSize = littleEndian32(header + 4);
        // An empty 'data' chunk is a placeholder only when the RIFF size is one too.
        format.lengthUnknown =
            isPlaceholderSize(declaredDataSize, frameBytes) ||
            (declaredDataSize == 0 && (riffSize == 0 || riffSize == 0xffffffffu));
    }
    return {};
}
} // namespace qimtool
