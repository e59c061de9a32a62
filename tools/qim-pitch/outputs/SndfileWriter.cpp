// MP3 (through LAME) and Ogg Vorbis through libsndfile, with variable bit rates: the quality
// (0 to 10) becomes libsndfile's compression level (10 − quality) / 10, which is LAME's VBR
// quality V(10 − quality) for MP3 and Vorbis quality q(quality) for Ogg.
//
// libsndfile goes back to the start of an MP3 at the end to fill in its LAME tag (the exact
// length a gapless player needs), which a pipe or a device cannot do: for those outputs the
// encoded MP3 is kept in memory and written out once it is complete. Ogg pages only go forward
// and stream straight through. libsndfile reports a failed write poorly (its close always
// succeeds), so every byte goes through our own virtual I/O, which sees each failure and keeps
// it.

#include "Failure.h"
#include "HeldException.h"
#include "Writers.h"

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace qimtool
{
namespace
{
class SndfileWriter : public AudioWriter
{
public:
    SndfileWriter(OutputFile& output, int channels) : file(output), numChannels(channels) {}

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
        // Ogg pages only go forward; an MP3 goes back to its start for the LAME tag.
        inMemory = format == OutputFormat::mp3 && !file.isSeekable();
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
        sf_write_sync(encoder);
        checkEncoder();
        sf_close(encoder);
        encoder = nullptr;
        held.rethrow();
        if (inMemory)
            file.write(memory.data(), memory.size());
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

    static sf_count_t onLength(void* self) { return (sf_count_t)of(self).length; }

    static sf_count_t onTell(void* self) { return (sf_count_t)of(self).position; }

    static sf_count_t onRead(void*, sf_count_t, void*) { return 0; }

    static sf_count_t onSeek(sf_count_t offset, int whence, void* self)
    {
        auto& writer = of(self);
        const auto base = whence == SEEK_CUR   ? writer.position
                          : whence == SEEK_END ? writer.length
                                               : (juce::int64)0;
        const auto target = base + (juce::int64)offset;
        if (target < 0 || writer.held.holding())
            return -1;
        // Staying where it is needs no seek, which a pipe could not do.
        if (!writer.inMemory && target != writer.position &&
            !writer.held.run([&] { writer.file.seek((juce::uint64)target); }))
            return -1;
        writer.position = target;
        return (sf_count_t)target;
    }

    static sf_count_t onWrite(const void* data, sf_count_t count, void* self)
    {
        auto& writer = of(self);
        if (writer.abandoned)
            return count;
        if (writer.held.holding() || count <= 0)
            return 0;
        const bool written = writer.held.run(
            [&]
            {
                if (writer.inMemory)
                {
                    const auto end = (size_t)(writer.position + count);
                    if (writer.memory.size() < end)
                        writer.memory.resize(end);
                    std::memcpy(writer.memory.data() + writer.position, data, (size_t)count);
                }
                else
                    writer.file.write(data, (size_t)count);
            });
        if (!written)
            return 0;
        writer.position += (juce::int64)count;
        writer.length = juce::jmax(writer.length, writer.position);
        return count;
    }

    OutputFile& file;
    int numChannels;
    SNDFILE* encoder = nullptr;
    bool inMemory = false;
    std::vector<unsigned char> memory;
    juce::int64 position = 0, length = 0;
    HeldException held;
    bool abandoned = false;
};
} // namespace

std::unique_ptr<AudioWriter> makeSndfileWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate, int quality)
{
    auto writer = std::make_unique<SndfileWriter>(file, numChannels);
    writer->open(format, sampleRate, quality);
    return writer;
}
} // namespace qimtool
