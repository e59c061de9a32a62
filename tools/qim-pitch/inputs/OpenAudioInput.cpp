// Opening an input: its format is recognised from its first bytes, whatever its name, and handed
// to the reader for that family of formats.

#include "Failure.h"
#include "InputChecks.h"
#include "PathNames.h"
#include "Readers.h"

#include <cstring>

namespace qimtool
{
namespace
{
enum class Kind
{
    wav,
    aiff,
    caf,
    flac,
    mpeg,
    ogg,
    mp4,
    unknown
};

// The 16-byte identifier that starts a Sony Wave64 file ("riff" as a GUID).
const unsigned char wave64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11,
                                      0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};

// The first bytes of an MPEG audio frame: eleven sync bits, a version and a layer that exist.
bool isMpegFrame(const unsigned char* p)
{
    return p[0] == 0xff && (p[1] & 0xe0) == 0xe0 && (p[1] & 0x18) != 0x08 && (p[1] & 0x06) != 0;
}

Kind recognise(ByteSource& input, juce::String& why)
{
    unsigned char head[16] = {};
    const size_t size = input.read(0, head, sizeof(head));
    const auto starts = [&](size_t at, const char* magic)
    { return size >= at + 4 && std::memcmp(head + at, magic, 4) == 0; };

    if ((starts(0, "RIFF") || starts(0, "RF64") || starts(0, "BW64")) && starts(8, "WAVE"))
        return Kind::wav;
    if (size == 16 && std::memcmp(head, wave64Riff, 16) == 0)
        return Kind::wav;
    if (starts(0, "FORM") && (starts(8, "AIFF") || starts(8, "AIFC")))
        return Kind::aiff;
    if (starts(0, "caff"))
        return Kind::caf;
    if (starts(0, "fLaC"))
        return Kind::flac;
    if (starts(0, "OggS"))
        return Kind::ogg;
    // An MP4 or QuickTime file starts with a box: its size, then its type.
    if (starts(4, "ftyp") || starts(4, "moov") || starts(4, "mdat") || starts(4, "wide"))
        return Kind::mp4;
    if (size >= 2 && isMpegFrame(head))
        return Kind::mpeg;
    if (size >= 10 && std::memcmp(head, "ID3", 3) == 0)
    {
        // An ID3v2 tag (of any length; pictures make it long) before a FLAC stream, or before
        // MPEG frames, which may follow after some padding that the MPEG decoder skips.
        const auto tagSize = (juce::int64)10 +
                             (((juce::int64)(head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) |
                              ((head[8] & 0x7f) << 7) | (head[9] & 0x7f)) +
                             ((head[5] & 0x10) != 0 ? 10 : 0);
        unsigned char after[4] = {};
        if (input.readExactly(tagSize, after, sizeof(after)) && std::memcmp(after, "fLaC", 4) == 0)
            return Kind::flac;
        return Kind::mpeg;
    }
    if (starts(0, "RIFX"))
        why = "it is a big-endian WAV (RIFX), which qim-pitch does not read";
    else
        why = "it is not an audio file qim-pitch reads (WAV, AIFF, FLAC, MP3, Ogg Vorbis, Opus, "
              "W64, CAF or M4A)";
    return Kind::unknown;
}
} // namespace

std::unique_ptr<AudioInput> openAudioInput(const juce::String& path)
{
    return openAudioInput(path == "-" ? openStandardInput() : openFileSource(path));
}

FileContent contentOf(const juce::String& path, juce::String& why)
{
    try
    {
        const auto source = openFileSource(path);
        juce::String reason = "the file is empty";
        if (source->size() > 0 && recognise(*source, reason) != Kind::unknown)
            return FileContent::audio;
        why = "cannot read '" + path + "': " + reason;
        return FileContent::notAudio;
    }
    catch (const Failure& failure)
    {
        why = failure.message;
        return FileContent::unreadable;
    }
}

bool nameSaysAudio(const juce::String& name)
{
    const auto base = fileNameOf(name);
    if (!base.containsChar('.'))
        return false;
    const auto extension = base.fromLastOccurrenceOf(".", false, false).toLowerCase();
    for (const char* known :
         {"wav", "wave", "bwf",  "rf64", "bw64", "w64",  "aif", "aiff", "aifc", "caf", "flac",
          "mp2", "mp3",  "mpga", "ogg",  "oga",  "opus", "m4a", "m4b",  "mp4",  "mov"})
        if (extension == known)
            return true;
    return false;
}

std::unique_ptr<AudioInput> openAudioInput(std::unique_ptr<ByteSource> input)
{
    if (input->size() == 0)
        refuse(*input, "the file is empty");
    juce::String why;
    switch (recognise(*input, why))
    {
    case Kind::wav:
        return openPcmInput(std::move(input), PcmContainer::wav);
    case Kind::aiff:
        return openPcmInput(std::move(input), PcmContainer::aiff);
    case Kind::caf:
        return openPcmInput(std::move(input), PcmContainer::caf);
    case Kind::flac:
        return openFlacInput(std::move(input));
    case Kind::mpeg:
        return openMpegInput(std::move(input));
    case Kind::ogg:
        return openSndfileInput(std::move(input));
    case Kind::mp4:
        return openMp4Input(std::move(input));
    case Kind::unknown:
        break;
    }
    refuse(*input, why);
}
} // namespace qimtool
