// Reads FLAC through libFLAC itself, so that the renderer learns what JUCE's reader hides: how
// many samples the stream really holds, and whether a frame failed to decode (JUCE's reader
// fills both cases with silence). Samples are scaled as JUCE's reader scales them.

#include "InputReaders.h"

#include <FLAC/stream_decoder.h>

#include <vector>

namespace qimtool
{
namespace
{
// One pass over a FLAC file. In counting mode the decoded samples are only counted.
class FlacStream
{
public:
    explicit FlacStream(bool keepSamples) : keep(keepSamples) {}
    // Finishing the decoder before deleting it closes the file libFLAC opened.
    ~FlacStream()
    {
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish(decoder);
            FLAC__stream_decoder_delete(decoder);
        }
    }
    FlacStream(const FlacStream&) = delete;
    FlacStream& operator=(const FlacStream&) = delete;

    // Opens the file and reads its metadata. Returns why it cannot, or "".
    juce::String open(const juce::String& path)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return "out of memory";
        // The same static callbacks serve every pass. `this` is passed as client data so that they
        // reach this stream's fields.
        if (FLAC__stream_decoder_init_file(decoder, path.toRawUTF8(), onWrite, onMetadata, onError,
                                           this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return "libFLAC cannot open it";
        // Reading the metadata fills in channels, rate and promised length through onMetadata. A
        // stream without STREAMINFO is refused even when libFLAC reports success.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || !haveInfo)
            return firstError.isNotEmpty() ? "its FLAC header is damaged (" + firstError + ")"
                                           : juce::String("its FLAC header is damaged");
        return {};
    }

    // Decodes the next frame; false at the end of the stream or on a failure.
    bool next()
    {
        // Processing a single frame still succeeds at the end of the stream, so the state is
        // checked as well. An abort requested by onWrite also stops the loop.
        return FLAC__stream_decoder_process_single(decoder) &&
               FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM &&
               FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_ABORTED;
    }

    bool seekTo(FLAC__uint64 sample) { return FLAC__stream_decoder_seek_absolute(decoder, sample); }

    unsigned channels = 0, bitsPerSample = 0, sampleRate = 0;
    FLAC__uint64 promisedSamples = 0; // 0: the encoder did not know
    juce::int64 decodedSamples = 0;   // per channel, over the whole pass
    // −1 until the first failure. After that, it is the per-channel sample count decoded before
    // the failure, which gives the time reported.
    juce::int64 decodedWhenFirstFailed = -1;
    juce::String firstError;
    std::vector<std::vector<float>> pending; // kept samples not yet read
    // Index of the first unread sample in each pending vector. compactPending removes the samples
    // before it.
    size_t pendingStart = 0;

private:
    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self)
    {
        auto& stream = *static_cast<FlacStream*>(self);
        const unsigned count = frame->header.blocksize;
        // A frame whose layout differs from STREAMINFO would not fit the per-channel arrays, so
        // decoding is aborted.
        if (frame->header.channels != stream.channels ||
            frame->header.bits_per_sample != stream.bitsPerSample)
        {
            stream.failed("a frame changes the channel count or sample size");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (stream.keep)
        {
            // Each sample is moved to the top of 32 bits so every bit depth shares one full scale.
            // The shift goes through unsigned so negative samples shift without undefined
            // behaviour. For example, 16-bit 16384 becomes 1073741824.
            const unsigned shift = 32 - stream.bitsPerSample;
            for (unsigned ch = 0; ch < stream.channels; ++ch)
            {
                auto& samples = stream.pending[ch];
                for (unsigned i = 0; i < count; ++i)
                    samples.push_back(
                        fixedToFloat((FLAC__int32)((FLAC__uint32)buffer[ch][i] << shift)));
            }
        }
        // Counted per channel in counting mode too, so a pass can measure the stream's length
        // without keeping samples.
        stream.decodedSamples += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                           void* self)
    {
        auto& stream = *static_cast<FlacStream*>(self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        stream.channels = info.channels;
        stream.bitsPerSample = info.bits_per_sample;
        stream.sampleRate = info.sample_rate;
        stream.promisedSamples = info.total_samples;
        // One pending vector per channel, created before any frame arrives.
        stream.pending.assign(info.channels, {});
        stream.haveInfo = true;
    }

    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                        void* self)
    {
        // Errors are only recorded here. Callers look at firstError after each step.
        static_cast<FlacStream*>(self)->failed(describe(status));
    }

    static juce::String describe(FLAC__StreamDecoderErrorStatus status)
    {
        switch (status)
        {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            return "lost the frame sync";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            return "a frame header is corrupt";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            return "a frame fails its checksum";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            return "the stream cannot be parsed";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
            return "a metadata block is corrupt";
        }
        // Any other status takes libFLAC's own description text.
        return FLAC__StreamDecoderErrorStatusString[status];
    }

    void failed(const juce::String& what)
    {
        // Only the first failure and the point where it happened are kept.
        if (decodedWhenFirstFailed < 0)
        {
            decodedWhenFirstFailed = decodedSamples;
            firstError = what;
        }
    }

    FLAC__StreamDecoder* decoder = nullptr;
    bool keep;
    bool haveInfo = false;
};

juce::String timeOf(juce::int64 sample, unsigned rate)
{
    return juce::String((double)sample / (double)rate, 3) + " s";
}

class FlacFileInput : public AudioInput
{
public:
    FlacFileInput() : stream(true) {}

    juce::String open(const juce::String& path, juce::int64 length)
    {
        if (auto error = stream.open(path); error.isNotEmpty())
            return error;
        numChannels = (int)stream.channels;
        sampleRate = stream.sampleRate;
        // The length comes from openFlacInput, which has already measured or confirmed it, not
        // from this header.
        frames = length;
        return {};
    }

    bool read(float* const* channels, int count, juce::String& error) override
    {
        // Samples already handed out are erased first, so the vectors hold only unread samples
        // before more are decoded.
        compactPending();
        // Whole frames are decoded until at least `count` samples wait, and the surplus stays
        // pending. With 4096-sample frames and a count of 1000, one frame is decoded and 3096
        // samples remain. Channel 0 stands for all channels because every frame adds the same
        // count to each.
        while (stream.pending[0].size() < (size_t)count)
        {
            // Any recorded error fails the read, even if libFLAC went on decoding after it.
            if (!stream.next() || stream.firstError.isNotEmpty())
            {
                error = stream.firstError.isNotEmpty()
                            ? "its audio is damaged at " +
                                  timeOf(stream.decodedWhenFirstFailed, stream.sampleRate) + " (" +
                                  stream.firstError + ")"
                            : juce::String("the file ended early (did it change while being "
                                           "read?)");
                return false;
            }
        }
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n(stream.pending[(size_t)ch].begin(), count, channels[ch]);
        // Marks the copied samples as read. They are erased at the start of the next call.
        stream.pendingStart += (size_t)count;
        return true;
    }

private:
    void compactPending()
    {
        for (auto& samples : stream.pending)
            samples.erase(samples.begin(), samples.begin() + (std::ptrdiff_t)stream.pendingStart);
        stream.pendingStart = 0;
    }

    FlacStream stream;
};

// Whether the stream holds the last sample it promises: libFLAC's seek finds and decodes the
// frame holding it, which fails when the file was cut short.
bool holdsPromisedLength(const juce::String& path, FLAC__uint64 promised)
{
    // A counting-mode stream, so the seek decodes without keeping any samples.
    FlacStream probe(false);
    // The last sample's index is promised − 1. The caller only calls this with a non-zero promise.
    return probe.open(path).isEmpty() && probe.seekTo(promised - 1) && probe.firstError.isEmpty();
}
} // namespace

OpenedInput openFlacInput(const juce::String& path)
{
    OpenedInput result;
    // A counting-mode pass that reads the header and, if needed, the whole stream.
    FlacStream header(false);
    if (auto error = header.open(path); error.isNotEmpty())
    {
        result.error = error;
        return result;
    }
    if (header.sampleRate == 0)
    {
        result.error = "its header gives no sample rate";
        return result;
    }
    if (header.channels < 1 || header.channels > 2)
    {
        result.error = "it has " + juce::String(header.channels) +
                       " channels; only mono and stereo are supported";
        return result;
    }

    // The STREAMINFO total is used when the last promised sample can be reached. A zero total or a
    // failed seek falls through to counting.
    juce::int64 length = (juce::int64)header.promisedSamples;
    if (header.promisedSamples == 0 || !holdsPromisedLength(path, header.promisedSamples))
    {
        // Count what is there. Damage followed by more audio is an error; a stream that just
        // stops (a cut-off download) is read as far as it goes.
        while (header.next())
            ;
        // For example, a failure at sample 1000 followed by 5000 decoded samples is damage in the
        // middle. A failure at 5000 with 5000 decoded is a stream that stops, and its 5000 samples
        // are read.
        if (header.decodedWhenFirstFailed >= 0 &&
            header.decodedSamples > header.decodedWhenFirstFailed)
        {
            result.error = "its audio is damaged at " +
                           timeOf(header.decodedWhenFirstFailed, header.sampleRate) + " (" +
                           header.firstError + ")";
            return result;
        }
        length = header.decodedSamples;
        // A warning is given only when a promise existed and the count falls short of it.
        if (header.promisedSamples > 0 && (FLAC__uint64)length < header.promisedSamples)
            result.warning = shortFileWarning(path, (juce::int64)header.promisedSamples, length,
                                              header.sampleRate);
    }
    if (length == 0)
    {
        result.error = "it holds no audio";
        return result;
    }

    // A second decoder that keeps samples does the reading, because the header pass may already
    // have consumed the stream.
    auto input = std::make_unique<FlacFileInput>();
    if (auto error = input->open(path, length); error.isNotEmpty())
    {
        result.error = error;
        return result;
    }
    result.audio = std::move(input);
    return result;
}
} // namespace qimtool
