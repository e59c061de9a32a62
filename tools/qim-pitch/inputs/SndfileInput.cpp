// Ogg Vorbis, Opus, and CAF in codecs other than linear PCM (Apple Lossless, µ-law, A-law)
// through libsndfile, the reader the Linux audio field shares (Vorbis and Opus through their
// reference libraries). Opus comes out at the rate libsndfile decodes it at: the smallest of
// 8, 12, 16, 24 and 48 kHz that is not below the rate in its header.
//
// The whole file is decoded once before anything is rendered, without keeping the samples: an
// Ogg stream's length comes from its last page, so the length rendered is the number of frames
// the decoder really delivers. What libsndfile lets pass is found by reading the Ogg pages
// (OggPages.h): a stream cut short, pages that fail their checksum (a hole in the audio), and a
// second stream chained after the first, which libsndfile does not decode.
//
// libsndfile's Apple Lossless decoder prints some of its complaints on standard output with
// printf; standard output is shut while libsndfile works, so that nothing ever lands in the
// audio of a render written to /dev/stdout.

#include "Failure.h"
#include "HeldException.h"
#include "InputChecks.h"
#include "OggPages.h"
#include "Readers.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qimtool
{
namespace
{
// The formats read here, by name, for messages; nothing for any other.
juce::String formatName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Opus" : "Ogg";
    case SF_FORMAT_CAF:
        return "CAF";
    default:
        return {};
    }
}

// While it lives, what is written to standard output goes nowhere (fd 1 is the null device:
// /dev/null, or NUL on Windows, where libsndfile prints through the same C runtime).
class StdoutShut
{
public:
    StdoutShut()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
#ifdef _WIN32
        const int nowhere = open("NUL", O_WRONLY | O_NOINHERIT);
#else
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
        if (saved >= 0 && nowhere >= 0)
            shut = dup2(nowhere, STDOUT_FILENO) >= 0;
        if (nowhere >= 0)
            close(nowhere);
    }
    ~StdoutShut()
    {
        std::fflush(stdout);
        if (shut)
            dup2(saved, STDOUT_FILENO);
        if (saved >= 0)
            close(saved);
    }
    StdoutShut(const StdoutShut&) = delete;
    StdoutShut& operator=(const StdoutShut&) = delete;

private:
    int saved = -1;
    bool shut = false;
};

// One pass over the file through libsndfile's virtual I/O, reading the ByteSource.
class SndfileStream
{
public:
    explicit SndfileStream(ByteSource& source) : input(source)
    {
        SF_VIRTUAL_IO io{onLength, onSeek, onRead, nullptr, onTell};
        {
            const StdoutShut quiet;
            file = sf_open_virtual(&io, SFM_READ, &info, this);
        }
        held.rethrow();
        if (file == nullptr)
        {
            unsigned char magic[4] = {};
            const bool ogg = input.readExactly(0, magic, 4) && std::memcmp(magic, "OggS", 4) == 0;
            refuse(input, juce::String("its ") + (ogg ? "Ogg" : "CAF") +
                              " audio cannot be decoded (libsndfile: " +
                              juce::String(sf_strerror(nullptr)).trimEnd() + ")");
        }
    }

    ~SndfileStream()
    {
        if (file != nullptr)
        {
            const StdoutShut quiet;
            sf_close(file);
        }
    }
    SndfileStream(const SndfileStream&) = delete;
    SndfileStream& operator=(const SndfileStream&) = delete;

    // Decodes up to `frames` frames, interleaved, into `samples`; returns how many it decoded.
    // Throws Failure when the decoder reports an error.
    sf_count_t read(float* samples, sf_count_t count)
    {
        sf_count_t got = 0;
        {
            const StdoutShut quiet;
            got = sf_readf_float(file, samples, count);
        }
        held.rethrow();
        if (sf_error(file) != SF_ERR_NO_ERROR)
            refuse(input, "its " + formatName(info.format) + " audio cannot be decoded (" +
                              juce::String(sf_strerror(file)).trimEnd() + ")");
        return got;
    }

    int numChannels() const { return info.channels; }
    double sampleRate() const { return info.samplerate; }

    SF_INFO info{};

private:
    static SndfileStream& of(void* self) { return *static_cast<SndfileStream*>(self); }

    static sf_count_t onLength(void* self) { return (sf_count_t)of(self).input.size(); }

    static sf_count_t onSeek(sf_count_t offset, int whence, void* self)
    {
        auto& stream = of(self);
        const auto base = whence == SEEK_CUR   ? stream.position
                          : whence == SEEK_END ? stream.input.size()
                                               : (juce::int64)0;
        const auto target = base + (juce::int64)offset;
        if (target < 0)
            return -1;
        stream.position = target;
        return (sf_count_t)target;
    }

    static sf_count_t onRead(void* destination, sf_count_t count, void* self)
    {
        auto& stream = of(self);
        size_t n = 0;
        if (count <= 0 || stream.held.holding() ||
            !stream.held.run(
                [&] { n = stream.input.read(stream.position, destination, (size_t)count); }))
            return 0;
        stream.position += (juce::int64)n;
        return (sf_count_t)n;
    }

    static sf_count_t onTell(void* self) { return (sf_count_t)of(self).position; }

    ByteSource& input;
    SNDFILE* file = nullptr;
    juce::int64 position = 0;
    HeldException held; // what a callback threw, for the caller
};

constexpr sf_count_t chunkFrames = 4096;

} // namespace

std::unique_ptr<AudioInput> openSndfileInput(std::unique_ptr<ByteSource> input)
{
    juce::StringArray warnings;
    juce::int64 length = 0;
    {
        SndfileStream check(*input);
        const auto& info = check.info;
        const auto name = formatName(info.format);
        if (name.isEmpty())
            refuse(*input, "it is a kind of file qim-pitch does not read (libsndfile format 0x" +
                               juce::String::toHexString(info.format) + ")");
        checkChannels(*input, info.channels);
        checkSampleRate(*input, info.samplerate);

        const bool ogg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
        const auto pages = ogg ? readOggPages(*input) : OggPages{};
        if (pages.damagedAt)
            refuse(*input, "its " + name + " audio is damaged at byte " +
                               juce::String(*pages.damagedAt) + " of " +
                               juce::String(input->size()) + " (a page fails its checksum)");
        if (pages.chained)
            refuse(*input, "it holds several " + name +
                               " streams one after another (a chained file); qim-pitch renders "
                               "one stream per file");

        std::vector<float> samples((size_t)(chunkFrames * info.channels));
        for (sf_count_t got; (got = check.read(samples.data(), chunkFrames)) > 0;)
            length += got;

        const auto seconds = [&](juce::int64 frames)
        { return juce::String((double)frames / info.samplerate, 3) + " s"; };
        if (pages.ending != OggPages::Ending::complete)
            warnings.add("'" + input->name() + "' is cut short: its " + name + " stream ends " +
                         (pages.ending == OggPages::Ending::insidePage ? "inside a page"
                                                                       : "without its last page") +
                         "; rendering the " + juce::String(length) + " frames (" + seconds(length) +
                         ") there");
        else if (info.frames != SF_COUNT_MAX && info.frames > length)
            warnings.add(shortFileWarning(input->name(), (juce::uint64)info.frames, length,
                                          info.samplerate));
        if (pages.trailingFrom)
            warnings.add("'" + input->name() + "': the " +
                         juce::String(input->size() - *pages.trailingFrom) + " bytes after its " +
                         name + " stream are not audio; not rendered");
    }
    if (length == 0)
        refuse(*input, "it holds no audio");
    return std::make_unique<DecodedInput<SndfileStream>>(std::move(input), length, warnings);
}
} // namespace qimtool
