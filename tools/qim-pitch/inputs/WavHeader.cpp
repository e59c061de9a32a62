// The header of a WAV file: RIFF, RF64/BW64 for files over 4 GiB, or Sony Wave64 (the same
// chunks under 16-byte GUIDs with 64-bit sizes). Chunks may come in any order and of any legal
// size; only 'fmt ', 'data' and RF64's 'ds64' matter here. A second 'fmt ' that disagrees with
// the first is a contradiction: the audio is read by the one before it, with a warning.
//
// Read by hand rather than through a library so that the truth about the file's length is ours:
// the size fields are held against the bytes really there (a file cut short renders what it
// holds, with a warning), and the placeholders that streaming writers leave are recognised.

#include "ChunkWalker.h"
#include "InputChecks.h"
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

// Fills in `format` from a 'fmt ' chunk; throws Failure for one that cannot be read.
void parseFmt(ByteSource& input, const unsigned char* fmt, std::uint64_t size, PcmFormat& format)
{
    if (size < 16)
        refuse(input, "its 'fmt ' chunk is too short");
    std::uint16_t tag = littleEndian16(fmt);
    const int channels = littleEndian16(fmt + 2);
    const auto rate = littleEndian32(fmt + 4);
    const int blockAlign = littleEndian16(fmt + 12);
    const int bits = littleEndian16(fmt + 14);
    int validBits = bits;

    if (tag == extensibleTag)
    {
        if (size < 40 || littleEndian16(fmt + 16) < 22)
            refuse(input, "its extensible 'fmt ' chunk is too short");
        if (littleEndian16(fmt + 18) != 0)
            validBits = littleEndian16(fmt + 18);
        if (std::memcmp(fmt + 26, guidTail, sizeof(guidTail)) != 0)
            refuse(input, "its audio is in a sub-format that is not PCM or float");
        tag = littleEndian16(fmt + 24);
    }

    if (tag != pcmTag && tag != floatTag)
        refuse(input, "its audio is compressed (" + compressedName(tag) +
                          "); qim-pitch reads PCM and floating-point WAV");
    if (channels == 0 || blockAlign == 0 || blockAlign % channels != 0)
        refuse(input, "its 'fmt ' chunk is inconsistent (" + juce::String(channels) +
                          " channels, " + juce::String(blockAlign) + "-byte frames)");
    checkChannels(input, channels);
    checkSampleRate(input, (double)rate);

    format.numChannels = channels;
    format.sampleRate = (double)rate;
    format.bytesPerSample = blockAlign / channels;
    format.bigEndian = false;
    if (tag == floatTag)
    {
        format.encoding = PcmFormat::Encoding::floatingPoint;
        if (format.bytesPerSample != 4 && format.bytesPerSample != 8)
            refuse(input, "its float samples are " + juce::String(format.bytesPerSample * 8) +
                              "-bit; only 32- and 64-bit float are read");
    }
    else
    {
        format.encoding = format.bytesPerSample == 1 ? PcmFormat::Encoding::unsignedInteger
                                                     : PcmFormat::Encoding::signedInteger;
        if (format.bytesPerSample > 4 || validBits == 0 || validBits > format.bytesPerSample * 8)
            refuse(input, "its 'fmt ' chunk is inconsistent (" + juce::String(validBits) +
                              "-bit in " + juce::String(format.bytesPerSample) + "-byte samples)");
    }
}
} // namespace

PcmFormat parseWavHeader(ByteSource& input)
{
    unsigned char header[12];
    if (!input.readExactly(0, header, sizeof(header)))
        refuse(input, "its header is cut off");
    const bool wave64 = std::memcmp(header, "riff", 4) == 0;
    const bool sixtyFour =
        std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;

    PcmFormat format;
    SampleDescriptions descriptions;
    bool haveData = false, haveDs64 = false;
    std::uint64_t ds64DataSize = 0, declaredDataSize = 0;
    ChunkWalker chunks(input, wave64 ? wave64Chunks : riffChunks);
    while (const auto chunk = chunks.next())
    {
        if (chunk->is("ds64") && chunk->size >= 24)
        {
            unsigned char ds64[24];
            if (!input.readExactly(chunk->body, ds64, sizeof(ds64)))
                refuse(input, "its 'ds64' chunk is cut off");
            ds64DataSize = littleEndian64(ds64 + 8);
            haveDs64 = true;
        }
        else if (chunk->is("fmt "))
        {
            unsigned char fmt[40] = {};
            const auto wanted = (size_t)juce::jmin<std::uint64_t>(chunk->size, sizeof(fmt));
            if (!input.readExactly(chunk->body, fmt, wanted))
                refuse(input, "its 'fmt ' chunk is cut off");
            PcmFormat described;
            parseFmt(input, fmt, chunk->size, described);
            descriptions.offer(described, !haveData);
        }
        else if (chunk->is("data") && !haveData)
        {
            haveData = true;
            format.dataOffset = chunk->body;
            declaredDataSize = chunk->size;
            if (sixtyFour && chunk->size == 0xffffffffu && haveDs64)
                chunks.setSizeOfLast(ds64DataSize);
        }
    }

    if (!descriptions.any())
        refuse(input, haveData
                          ? "it has no 'fmt ' chunk before audio that runs to the end of the file"
                          : "it has no 'fmt ' chunk");
    if (!haveData)
        refuse(input, "it holds no audio (no 'data' chunk)");
    descriptions.applyTo(format);
    if (const auto warning = descriptions.warning(input.name(), "fmt "); warning.isNotEmpty())
        format.contradictions.add(warning);

    const int frameBytes = format.bytesPerFrame();
    if (sixtyFour && declaredDataSize == 0xffffffffu)
    {
        format.claimedBytes = ds64DataSize;
        format.lengthUnknown = !haveDs64 || ds64DataSize == 0 || ds64DataSize == ~0ull;
    }
    else if (wave64)
    {
        // Writers into a pipe leave 0 or the largest size (signed or not), with or without the
        // 24 bytes of the chunk's header that Wave64 counts.
        format.claimedBytes = declaredDataSize;
        format.lengthUnknown = declaredDataSize == 0;
        for (const std::uint64_t largest : {~0ull, ~0ull >> 1})
            format.lengthUnknown = format.lengthUnknown || declaredDataSize == largest ||
                                   declaredDataSize == largest - 24;
    }
    else
    {
        format.claimedBytes = declaredDataSize;
        const std::uint32_t riffSize = littleEndian32(header + 4);
        // An empty 'data' chunk is a placeholder only when the RIFF size is one too.
        format.lengthUnknown =
            isPlaceholderSize(declaredDataSize, frameBytes) ||
            (declaredDataSize == 0 && (riffSize == 0 || riffSize == 0xffffffffu));
    }
    return format;
}
} // namespace qimtool
