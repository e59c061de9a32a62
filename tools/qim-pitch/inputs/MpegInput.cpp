// MP3 (and the other MPEG audio layers) through libmpg123, which libsndfile also uses; called
// directly because libsndfile's MPEG path stops at its own length estimate (a VBR file without a
// Xing header renders less than half), prints the decoder's warnings on stderr, and hides a
// change of format in the middle of a stream.
//
// The whole stream is decoded once before anything is rendered, without keeping the samples:
// that pass finds the true length (gapless, as the encoder's LAME tag asks), the point where a
// damaged stream becomes undecodable, and a change of sample rate or channel count (two files
// joined, refused). The LAME tag of a file cut short promises more than the stream holds, and
// that of files of one format joined promises less: both are said.
// What no MP3 decoder can tell is a few flipped bits inside a frame: they decode as noise.

#include "Failure.h"
#include "HeldException.h"
#include "InputChecks.h"
#include "Readers.h"

#include <mpg123.h>

#include <memory>
#include <vector>

namespace qimtool
{
namespace
{
// One pass over an MPEG stream, decoded to 32-bit floats, reading the ByteSource.
class MpegStream
{
public:
    explicit MpegStream(ByteSource& source) : input(source)
    {
        static const int initialised = mpg123_init();
        (void)initialised;
        int error = MPG123_OK;
        decoder.reset(mpg123_new(nullptr, &error));
        handle = decoder.get();
        if (handle == nullptr)
            fail("out of memory");
        mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
        mpg123_replace_reader_handle(handle, onRead, onSeek, nullptr);
        const bool opened = mpg123_open_handle(handle, this) == MPG123_OK &&
                            mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK;
        held.rethrow();
        if (!opened)
            refuse(input, "its MPEG audio cannot be decoded (" + describeError() + ")");
        // The LAME tag carries the encoder's delay; a stream with one promises its exact length.
        long delay = -1;
        double unused = 0.0;
        if (mpg123_getstate(handle, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0)
            promised = (juce::int64)mpg123_length(handle);
    }

    MpegStream(const MpegStream&) = delete;
    MpegStream& operator=(const MpegStream&) = delete;

    // Decodes up to `frames` frames, interleaved, into `samples`; returns how many (0 at the end
    // of the stream). Refuses damage that stops the decoder and a change of format.
    juce::int64 read(float* samples, juce::int64 frames)
    {
        // A call may decode a frame's header without any samples; an empty answer that is not
        // the end repeats, a bounded number of times.
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            size_t bytes = 0;
            const int result = mpg123_read(
                handle, samples, (size_t)frames * (size_t)channels * sizeof(float), &bytes);
            held.rethrow();
            const auto got = (juce::int64)(bytes / sizeof(float) / (size_t)channels);
            decoded += got;
            if (result == MPG123_NEW_FORMAT)
            {
                const auto changedAt = timeOf(decoded); // at the rate the audio so far had
                mpg123_getformat(handle, &rate, &channels, &encoding);
                refuse(input, "its format changes at " + changedAt + " (to " + juce::String(rate) +
                                  " Hz, " + juce::String(channels) +
                                  (channels == 1 ? " channel" : " channels") +
                                  "): it is two files joined, which qim-pitch does not render");
            }
            if (result != MPG123_OK && result != MPG123_DONE)
                refuse(input, "its MP3 audio is damaged at " + timeOf(decoded) + " (" +
                                  describeError() + ")");
            if (got > 0 || result == MPG123_DONE)
                return got;
        }
        refuse(input, "its MP3 audio is damaged at " + timeOf(decoded) +
                          " (the decoder makes no progress)");
    }

    int numChannels() const { return channels; }
    double sampleRate() const { return (double)rate; }

    juce::String timeOf(juce::int64 frame) const
    {
        return juce::String((double)frame / (double)rate, 3) + " s";
    }

    long rate = 0;
    int channels = 0;
    std::optional<juce::int64> promised; // by the LAME tag
    juce::int64 decoded = 0;

private:
    juce::String describeError() const
    {
        return juce::String(mpg123_strerror(handle)).upToLastOccurrenceOf(" (code", false, false);
    }

    static ssize_t onRead(void* self, void* destination, size_t count)
    {
        auto& stream = *static_cast<MpegStream*>(self);
        size_t n = 0;
        if (!stream.held.run([&] { n = stream.input.read(stream.position, destination, count); }))
            return -1;
        stream.position += (juce::int64)n;
        return (ssize_t)n;
    }

    static off_t onSeek(void* self, off_t offset, int whence)
    {
        auto& stream = *static_cast<MpegStream*>(self);
        const auto base = whence == SEEK_CUR   ? stream.position
                          : whence == SEEK_END ? stream.input.size()
                                               : (juce::int64)0;
        if (base + (juce::int64)offset < 0)
            return -1;
        stream.position = base + (juce::int64)offset;
        return (off_t)stream.position;
    }

    ByteSource& input;
    // Owned from the start: the constructor throws for a stream it refuses.
    std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> decoder{nullptr, mpg123_delete};
    mpg123_handle* handle = nullptr;
    int encoding = 0;
    juce::int64 position = 0;
    HeldException held; // what a callback threw, for the caller
};

constexpr juce::int64 chunkFrames = 4096;

} // namespace

std::unique_ptr<AudioInput> openMpegInput(std::unique_ptr<ByteSource> input)
{
    juce::StringArray warnings;
    juce::int64 length = 0;
    {
        MpegStream check(*input);
        checkChannels(*input, check.channels);
        checkSampleRate(*input, (double)check.rate);
        std::vector<float> samples((size_t)(chunkFrames * check.channels));
        while (check.read(samples.data(), chunkFrames) > 0)
            ;
        length = check.decoded;
        if (check.promised && *check.promised > length)
            warnings.add(shortFileWarning(input->name(), (juce::uint64)*check.promised, length,
                                          (double)check.rate));
        // Joined MP3s of one format play on as one stream; the first file's tag tells.
        if (check.promised && *check.promised < length)
            warnings.add("'" + input->name() + "' holds more audio than its LAME tag promises (" +
                         check.timeOf(length) + ", not " + check.timeOf(*check.promised) +
                         "): it may be two files joined; rendering all of it");
    }
    if (length == 0)
        refuse(*input, "it holds no audio");
    return std::make_unique<DecodedInput<MpegStream>>(std::move(input), length, warnings);
}
} // namespace qimtool
