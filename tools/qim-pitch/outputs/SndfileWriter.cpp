// MP3 (through LAME) and Ogg Vorbis through libsndfile, with variable bit rates: the quality
// (0 to 10) becomes libsndfile's compression level (10 − quality) / 10, which is LAME's VBR
// quality V(10 − quality) for MP3 and Vorbis quality q(quality) for Ogg.
//
// libsndfile goes back to the start of an MP3 at the end to fill in its LAME tag (the exact
// length a gapless player needs), which a pipe or a device cannot do: for those outputs the
// encoded MP3 is kept in memory and written out once it is complete. Ogg pages only go forward
// and stream straight through, each with a serial number derived from the audio (OggSerial.h)
// in place of libsndfile's random one. libsndfile reports a failed write poorly (its close always
// succeeds), so every byte goes through our own virtual I/O, which sees each failure and keeps
// it.

#include "Failure.h"
#include "HeldException.h"
#include "OggSerial.h"
#include "SeekableSink.h"
#include "Writers.h"

#include <sndfile.h>

#include <cmath>
#include <optional>

namespace qimtool
{
namespace
{
class SndfileWriter : public AudioWriter
{
public:
    // Ogg pages only go forward; an MP3 goes back to its start for the LAME tag.
    SndfileWriter(OutputFile& output, OutputFormat format, int channels)
        : file(output), numChannels(channels),
          sink(output, format == OutputFormat::mp3 && !output.isSeekable(), held)
    {
        if (format == OutputFormat::ogg)
            serialPages.emplace([this](const unsigned char* data, size_t count)
                                { return sink.write(data, count); });
    }

    ~SndfileWriter() override
    {
        // Closing an unfinished file completes it; a render that is abandoned must not give its
        // output a tidy ending, so those last bytes go nowhere.
        abandoned = true;
        if (encoder != nullptr)
            sf_close(encoder);
    }

    void open(OutputFormat format, double sampleRate, int quality)
    {
        SF_INFO info{};
        info.samplerate = (int)sampleRate;
        info.channels = numChannels;
        info.format = format == OutputFormat::mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                                                  : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        SF_VIRTUAL_IO io{onLength, onSeek, onRead, onWrite, onTell};
        encoder = sf_open_virtual(&io, SFM_WRITE, &info, this);
        held.rethrow();
        if (encoder == nullptr)
            fail("cannot write '" + file.name() + "': libsndfile refuses it (" +
                 juce::String(sf_strerror(nullptr)).trimEnd() + ")");
        double level = (10.0 - quality) / 10.0;
        sf_command(encoder, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
        if (format == OutputFormat::mp3)
        {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command(encoder, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
        }
    }

    void write(const float* const* channels, int count) override
    {
        if (serialPages && !serialPages->hasSerial() &&
            !serialPages->setSerial(oggSerialFor(channels, numChannels, count)))
            held.rethrow();
        countBeyondFullScale(channels, numChannels, count);
        const float* frames = interleave(channels, numChannels, count);
        const auto written = sf_writef_float(encoder, frames, count);
        checkEncoder();
        if (written != count)
            fail("cannot write '" + file.name() + "': the encoder took " +
                 juce::String((juce::int64)written) + " of " + juce::String(count) + " frames");
    }

    void finish() override
    {
        if (serialPages && !serialPages->hasSerial() &&
            !serialPages->setSerial(oggSerialFor(nullptr, numChannels, 0)))
            held.rethrow();
        sf_write_sync(encoder);
        checkEncoder();
        sf_close(encoder);
        encoder = nullptr;
        if (serialPages && !serialPages->finish())
            held.rethrow();
        sink.finish();
    }

private:
    void checkEncoder()
    {
        held.rethrow();
        if (sf_error(encoder) != SF_ERR_NO_ERROR)
            fail("cannot write '" + file.name() +
                 "': " + juce::String(sf_strerror(encoder)).trimEnd());
    }

    static SndfileWriter& of(void* self) { return *static_cast<SndfileWriter*>(self); }

    static sf_count_t onLength(void* self) { return (sf_count_t)of(self).sink.length(); }

    static sf_count_t onTell(void* self) { return (sf_count_t)of(self).sink.position(); }

    static sf_count_t onRead(void*, sf_count_t, void*) { return 0; }

    static sf_count_t onSeek(sf_count_t offset, int whence, void* self)
    {
        auto& sink = of(self).sink;
        const auto base = whence == SEEK_CUR   ? sink.position()
                          : whence == SEEK_END ? sink.length()
                                               : (juce::int64)0;
        const auto target = base + (juce::int64)offset;
        return sink.seekTo(target) ? (sf_count_t)target : -1;
    }

    static sf_count_t onWrite(const void* data, sf_count_t count, void* self)
    {
        auto& writer = of(self);
        if (writer.abandoned)
            return count;
        if (count <= 0)
            return 0;
        if (writer.serialPages)
            return writer.serialPages->write(data, (size_t)count) ? count : 0;
        return writer.sink.write(data, (size_t)count) ? count : 0;
    }

    OutputFile& file;
    int numChannels;
    SNDFILE* encoder = nullptr;
    HeldException held;
    SeekableSink sink;
    std::optional<OggSerialRewriter> serialPages; // Ogg only
    bool abandoned = false;
};
} // namespace

std::unique_ptr<AudioWriter> makeSndfileWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate, int quality)
{
    auto writer = std::make_unique<SndfileWriter>(file, format, numChannels);
    writer->open(format, sampleRate, quality);
    return writer;
}
} // namespace qimtool
