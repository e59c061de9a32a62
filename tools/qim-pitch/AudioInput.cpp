// Opening an input: the file must be a regular file, its format is recognised from its first
// bytes, and its length is what it really holds.

#include "InputReaders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qimtool
{
namespace
{
enum class Kind
{
    wav,
    aiff,
    flac,
    unknown
};

// The format named by the first bytes of the file; `why` says more when it is not one we read.
Kind recognise(const unsigned char* head, size_t size, juce::String& why)
{
    // True only when all four magic bytes lie within the bytes read, so a short file never matches
    // past its end.
    const auto starts = [&](size_t at, const char* magic)
    { return size >= at + 4 && std::memcmp(head + at, magic, 4) == 0; };

    // WAV, RF64 and BW64 all put the 'WAVE' form type at offset 8.
    if ((starts(0, "RIFF") || starts(0, "RF64") || starts(0, "BW64")) && starts(8, "WAVE"))
        return Kind::wav;
    if (starts(0, "FORM") && (starts(8, "AIFF") || starts(8, "AIFC")))
        return Kind::aiff;
    if (starts(0, "fLaC"))
        return Kind::flac;
    if (size >= 10 && std::memcmp(head, "ID3", 3) == 0)
    {
        // An ID3v2 tag before the stream: FLAC files sometimes carry one (libFLAC skips it).
        const size_t tagSize =
            10 + (size_t)((head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]) +
            ((head[5] & 0x10) != 0 ? 10 : 0);
        if (starts(tagSize, "fLaC"))
            return Kind::flac;
    }
    if (starts(0, "RIFX"))
        why = "it is a big-endian WAV (RIFX), which qim-pitch does not read";
    else if (starts(0, "OggS"))
        why = "it is an Ogg file; qim-pitch reads WAV, AIFF and FLAC";
    else
        why = "not a WAV, AIFF or FLAC file";
    return Kind::unknown;
}

// A header's promise checked against the bytes that follow it.
juce::int64 framesPresent(const PcmFormat& format, juce::int64 fileSize)
{
    // Counts the bytes from the data start to the end of the file, clamped at zero when the header
    // points past the end. Whole frames only, so a trailing partial frame is dropped.
    const juce::int64 bytes = juce::jmax<juce::int64>(0, fileSize - format.dataOffset);
    return bytes / format.bytesPerFrame();
}
} // namespace

juce::String shortFileWarning(const juce::String& path, juce::int64 promised, juce::int64 present,
                              double sampleRate)
{
    const auto seconds = [sampleRate](juce::int64 frames)
    { return juce::String((double)frames / sampleRate, 3) + " s"; };
    return "'" + path + "' is cut short: its header promises " + juce::String(promised) +
           " frames (" + seconds(promised) + ") but the file holds " + juce::String(present) +
           " (" + seconds(present) + "); rendering those, " + seconds(promised - present) +
           " missing";
}

OpenedInput openAudioInput(const juce::String& path)
{
    OpenedInput result;
    const juce::String quoted = "'" + path + "'";
    // Every failure is worded "cannot read '<path>': <why>" and comes back in the otherwise empty
    // result.
    const auto failWith = [&](const juce::String& why)
    {
        result.error = "cannot read " + quoted + ": " + why;
        return std::move(result);
    };

    if (path.isEmpty())
        return failWith("an empty string is not a file name");
    struct stat info = {};
    if (stat(path.toRawUTF8(), &info) != 0)
    {
        // A missing file gets its own message instead of the errno text.
        if (errno == ENOENT)
        {
            result.error = "input file not found: " + quoted;
            return result;
        }
        return failWith(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode))
        return failWith("it is a directory");
    // Pipes and devices are refused because their stat size gives no length to check the header
    // against.
    if (!S_ISREG(info.st_mode))
        return failWith("it is not a regular file (a pipe or device); qim-pitch reads audio "
                        "files, whose length it can check");

    const int fd = open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(std::strerror(errno));
    const juce::int64 fileSize = info.st_size;
    if (fileSize == 0)
    {
        close(fd);
        return failWith("the file is empty");
    }

    unsigned char head[64] = {};
    // Reads at most 64 bytes. A shorter file supplies only what it has, and recognise checks each
    // magic number against that size.
    const auto headSize = (size_t)juce::jmin<juce::int64>(fileSize, (juce::int64)sizeof(head));
    juce::String why;
    const Kind kind =
        readAt(fd, 0, head, headSize) ? recognise(head, headSize, why) : Kind::unknown;
    // FLAC is reopened by path through libFLAC, so this descriptor is closed first. Its errors get
    // the same prefix.
    if (kind == Kind::unknown || kind == Kind::flac)
    {
        close(fd);
        if (kind == Kind::unknown)
            return failWith(why.isNotEmpty() ? why : juce::String(std::strerror(errno)));
        result = openFlacInput(path);
        if (result.error.isNotEmpty())
            result.error = "cannot read " + quoted + ": " + result.error;
        return result;
    }

    PcmFormat format;
    const auto error = kind == Kind::wav ? parseWavHeader(fd, fileSize, format)
                                         : parseAiffHeader(fd, fileSize, format);
    // Files with more than two channels are refused only after their header has parsed without
    // error.
    if (error.isNotEmpty() || format.numChannels > 2)
    {
        close(fd);
        if (error.isNotEmpty())
            return failWith(error);
        result.error = quoted + " has " + juce::String(format.numChannels) +
                       " channels; only mono and stereo are supported";
        return result;
    }

    const juce::int64 present = framesPresent(format, fileSize);
    const auto promised = (juce::int64)(format.claimedBytes / (juce::uint64)format.bytesPerFrame());
    juce::int64 frames = present;
    // When the length is known, the smaller of promise and presence is used. For example, 48000
    // promised frames with 30000 present reads 30000 and warns that 0.375 s is missing at 48 kHz.
    if (!format.lengthUnknown)
    {
        frames = juce::jmin(promised, present);
        if (promised > present)
            result.warning = shortFileWarning(path, promised, present, format.sampleRate);
    }
    if (frames == 0)
    {
        close(fd);
        // The warning is dropped so that a failed open reports only its error.
        result.warning = {};
        return failWith(promised > 0 ? "it holds no audio (its header promises " +
                                           juce::String(promised) + " frames, none are there)"
                                     : juce::String("it holds no audio"));
    }
    // The descriptor stays open and goes to makePcmInput together with the frame count to read.
    result.audio = makePcmInput(fd, format, frames);
    return result;
}
} // namespace qimtool
