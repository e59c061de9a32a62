// 24-bit FLAC through libFLAC's encoder. The frame count is known before the first byte, so the
// stream header is right even on a pipe; on a regular file libFLAC also goes back to fill in
// the MD5 signature and the frame sizes. (libsndfile's FLAC writer leaves the frame count at 0
// on a pipe, and hides the encoder's errors.)

#include "Writers.h"

#include "Failure.h"
#include "HeldException.h"

#include <FLAC/stream_encoder.h>

#include <vector>

namespace qimtool
{
namespace
{
// Converts each block to 24-bit integers and hands it to a libFLAC stream encoder whose callbacks
// write into the OutputFile. A failure inside those callbacks is held and rethrown after the
// libFLAC call returns.
class FlacWriter : public AudioWriter
{
public:
    FlacWriter(OutputFile& output, int channels) : file(output), numChannels(channels) {}

    // After finish() the encoder is already null, so only an unfinished writer reaches the delete.
    ~FlacWriter() override
    {
        // Deleting an unfinished encoder finishes the stream; a render that is abandoned must not
        // give its output a tidy ending, so those last bytes go nowhere.
        abandoned = true;
        if (encoder != nullptr)
            FLAC__stream_encoder_delete(encoder);
    }

    void open(double sampleRate, juce::int64 frames)
    {
        encoder = FLAC__stream_encoder_new();
        if (encoder == nullptr)
            fail("out of memory");
        FLAC__stream_encoder_set_channels(encoder, (unsigned)numChannels);
        FLAC__stream_encoder_set_bits_per_sample(encoder, 24);
        FLAC__stream_encoder_set_sample_rate(encoder, (unsigned)sampleRate);
        FLAC__stream_encoder_set_compression_level(encoder, 5);
        FLAC__stream_encoder_set_total_samples_estimate(encoder, (FLAC__uint64)frames);
        // On a pipe, no seek or tell callbacks are given, so libFLAC cannot go back to the header.
        // The total set just above is what the stream header records.
        const bool seekable = file.isSeekable();
        const auto status =
            FLAC__stream_encoder_init_stream(encoder, onWrite, seekable ? onSeek : nullptr,
                                             seekable ? onTell : nullptr, nullptr, this);
        // Init already writes the stream header through onWrite, so an error from the file is
        // raised here in preference to libFLAC's status.
        held.rethrow();
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            fail("cannot write '" + file.name() +
                 "': libFLAC refuses the stream: " + FLAC__StreamEncoderInitStatusString[status]);
    }

    void write(const float* const* channels, int count) override
    {
        // The per-channel buffers are kept between calls and only resized. libFLAC takes one
        // pointer per channel, not interleaved frames. toInt24 clips and counts, so 0.5 becomes
        // 4194304.
        samples.resize((size_t)numChannels);
        pointers.resize((size_t)numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            samples[(size_t)ch].resize((size_t)count);
            for (int i = 0; i < count; ++i)
                samples[(size_t)ch][(size_t)i] = toInt24(channels[ch][i]);
            pointers[(size_t)ch] = samples[(size_t)ch].data();
        }
        const bool written =
            FLAC__stream_encoder_process(encoder, pointers.data(), (unsigned)count);
        held.rethrow();
        if (!written)
            failInEncoder();
    }

    void finish() override
    {
        // Finishing flushes the last frame and, on a seekable file, seeks back through onSeek to
        // rewrite the header. Setting encoder to null afterwards keeps the destructor from
        // deleting it a second time.
        const bool done = FLAC__stream_encoder_finish(encoder);
        held.rethrow();
        if (!done)
            failInEncoder();
        FLAC__stream_encoder_delete(encoder);
        encoder = nullptr;
    }

private:
    [[noreturn]] void failInEncoder()
    {
        fail("cannot write '" + file.name() +
             "': libFLAC failed: " + FLAC__stream_encoder_get_resolved_state_string(encoder));
    }

    template <typename Action> static bool keepingFailure(void* self, Action action)
    {
        auto& writer = *static_cast<FlacWriter*>(self);
        // Set only by the destructor. From then on, each write or seek reports success without
        // touching the file, so libFLAC's closing bytes are dropped.
        if (writer.abandoned)
            return true;
        // The result of held.run picks the status returned to libFLAC. The matching held.rethrow()
        // after the libFLAC call raises whatever was held.
        return writer.held.run([&] { action(writer.file); });
    }

    static FLAC__StreamEncoderWriteStatus onWrite(const FLAC__StreamEncoder*,
                                                  const FLAC__byte buffer[], size_t bytes, unsigned,
                                                  unsigned, void* self)
    {
        return keepingFailure(self, [&](OutputFile& file) { file.write(buffer, bytes); })
                   ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                   : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    static FLAC__StreamEncoderSeekStatus onSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                void* self)
    {
        return keepingFailure(self, [&](OutputFile& file) { file.seek(offset); })
                   ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                   : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }

    // Reads the position directly, without the abandoned check or the held wrapper.
    static FLAC__StreamEncoderTellStatus onTell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                void* self)
    {
        *offset = static_cast<FlacWriter*>(self)->file.tell();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    OutputFile& file;
    int numChannels;
    FLAC__StreamEncoder* encoder = nullptr;
    HeldException held;
    bool abandoned = false;
    std::vector<std::vector<FLAC__int32>> samples;
    std::vector<const FLAC__int32*> pointers;
};
} // namespace

std::unique_ptr<AudioWriter> makeFlacWriter(OutputFile& file, int numChannels, double sampleRate,
                                            juce::int64 frames)
{
    // If open fails, the unique_ptr destroys the writer. Its destructor then deletes the
    // half-initialised encoder with the callbacks muted.
    auto writer = std::make_unique<FlacWriter>(file, numChannels);
    writer->open(sampleRate, frames);
    return writer;
}
} // namespace qimtool
