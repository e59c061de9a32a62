// Reads FLAC through libFLAC itself, so that the renderer learns what JUCE's reader hides: how
// many samples the stream really holds, and whether a frame failed to decode (JUCE's reader
// fills both cases with silence). Samples are scaled as JUCE's reader scales them.
//
// The whole stream is decoded once before anything is rendered, without keeping the samples:
// that pass finds the true length, tells a file cut short (the stream stops inside its last
// frame) from one that is damaged (a frame fails its checksum, a header is corrupt, the stream
// cannot be parsed, a frame changes the channel count), and checks the MD5 signature of the
// audio. Only a file that passes is rendered, in a second pass.

#include "Failure.h"
#include "HeldException.h"
#include "InputChecks.h"
#include "Readers.h"

#include <FLAC/stream_decoder.h>

#include <vector>

namespace qimtool
{
namespace
{
juce::String describe(FLAC__StreamDecoderErrorStatus status)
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
#if FLAC_API_VERSION_CURRENT >= 14 // libFLAC 1.5 (Debian 13) tells two more faults apart
    case FLAC__STREAM_DECODER_ERROR_STATUS_OUT_OF_BOUNDS:
        return "a frame's samples exceed its bit depth";
    case FLAC__STREAM_DECODER_ERROR_STATUS_MISSING_FRAME:
        return "a frame is missing";
#endif
    }
    return FLAC__StreamDecoderErrorStatusString[status];
}

// One pass over a FLAC stream, front to back. In counting mode the decoded samples are only
// counted; otherwise they wait in `pending` until they are read.
class FlacStream
{
public:
    FlacStream(ByteSource& source, bool keepSamples) : input(source), keep(keepSamples) {}
    ~FlacStream()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete(decoder);
    }
    FlacStream(const FlacStream&) = delete;
    FlacStream& operator=(const FlacStream&) = delete;

    // Reads the metadata; refuses a stream whose header cannot be read.
    void open()
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            fail("out of memory");
        FLAC__stream_decoder_set_md5_checking(decoder, true);
        const auto status =
            FLAC__stream_decoder_init_stream(decoder, onRead, onSeek, onTell, onLength, onEndOfFile,
                                             onWrite, onMetadata, onError, this);
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            refuse(input, "libFLAC cannot open it");
        const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        held.rethrow();
        if (!read || !haveInfo || firstError)
            refuse(input, firstError ? "its FLAC header is damaged (" + firstError->what + ")"
                                     : juce::String("its FLAC header is damaged"));
    }

    // Decodes the next frame; false at the end of the stream, or where decoding stopped.
    bool next()
    {
        const bool decoded = FLAC__stream_decoder_process_single(decoder);
        held.rethrow();
        const auto state = FLAC__stream_decoder_get_state(decoder);
        return decoded && state != FLAC__STREAM_DECODER_END_OF_STREAM &&
               state != FLAC__STREAM_DECODER_ABORTED;
    }

    // Decodes to the end and checks the audio against the MD5 signature of the header (libFLAC
    // skips that check when the encoder left the signature empty).
    bool matchesSignature()
    {
        while (next())
            ;
        if (firstError && decodedSamples > firstError->atSample)
            firstError->cutShort = false;
        return FLAC__stream_decoder_finish(decoder);
    }

    // Where decoding first went wrong, or nothing when all went well. libFLAC loses the sync
    // where the bytes end inside a frame: a file cut short, when no audio is decoded after it. It
    // loses it too where damage hides a frame's start, but then decodes the frames after it.
    struct Problem
    {
        juce::String what;
        juce::int64 atSample;
        bool cutShort;
    };

    unsigned channels = 0, bitsPerSample = 0, sampleRate = 0;
    FLAC__uint64 promisedSamples = 0; // 0: the encoder did not know
    juce::int64 decodedSamples = 0;   // per channel, over the whole pass
    std::optional<Problem> firstError;
    std::vector<std::vector<float>> pending; // kept samples not yet read
    size_t pendingStart = 0;

private:
    void failed(const juce::String& what, bool atTheEnd)
    {
        if (!firstError)
            firstError = Problem{what, decodedSamples, atTheEnd};
    }

    static FlacStream& of(void* self) { return *static_cast<FlacStream*>(self); }

    static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* self)
    {
        auto& stream = of(self);
        if (!stream.held.run([&] { *bytes = stream.input.read(stream.position, buffer, *bytes); }))
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        stream.position += (juce::int64)*bytes;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                           : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus onSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                void* self)
    {
        auto& stream = of(self);
        if (offset > (FLAC__uint64)stream.input.size())
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        stream.position = (juce::int64)offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                void* self)
    {
        *offset = (FLAC__uint64)of(self).position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus onLength(const FLAC__StreamDecoder*,
                                                    FLAC__uint64* length, void* self)
    {
        *length = (FLAC__uint64)of(self).input.size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool onEndOfFile(const FLAC__StreamDecoder*, void* self)
    {
        return of(self).position >= of(self).input.size();
    }

    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self)
    {
        auto& stream = of(self);
        const unsigned count = frame->header.blocksize;
        // A frame that describes its samples otherwise than STREAMINFO is damage, as flac -t
        // says: read by either description, the audio would play wrongly.
        const auto& header = frame->header;
        bool agrees = true;
        const bool checked = stream.held.run(
            [&]
            {
                juce::String disagreement;
                if (header.channels != stream.channels)
                    disagreement = "a frame changes the channel count or sample size";
                else if (header.bits_per_sample != stream.bitsPerSample)
                    disagreement = "a frame's samples are " + juce::String(header.bits_per_sample) +
                                   "-bit where its header says " +
                                   juce::String(stream.bitsPerSample) + "-bit";
                else if (header.sample_rate != stream.sampleRate)
                    disagreement = "a frame's sample rate is " + juce::String(header.sample_rate) +
                                   " Hz where its header says " + juce::String(stream.sampleRate) +
                                   " Hz";
                agrees = disagreement.isEmpty();
                if (!agrees)
                    stream.failed(disagreement, false);
            });
        if (!checked || !agrees)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const bool kept = !stream.keep ||
                          stream.held.run(
                              [&]
                              {
                                  const unsigned shift = 32 - stream.bitsPerSample;
                                  for (unsigned ch = 0; ch < stream.channels; ++ch)
                                      for (unsigned i = 0; i < count; ++i)
                                          stream.pending[ch].push_back(fixedToFloat(
                                              (FLAC__int32)((FLAC__uint32)buffer[ch][i] << shift)));
                              });
        if (!kept)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        stream.decodedSamples += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                           void* self)
    {
        auto& stream = of(self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        stream.channels = info.channels;
        stream.bitsPerSample = info.bits_per_sample;
        stream.sampleRate = info.sample_rate;
        stream.promisedSamples = info.total_samples;
        stream.haveInfo = stream.held.run([&] { stream.pending.assign(info.channels, {}); });
    }

    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                        void* self)
    {
        // What follows a lost sync does not count: in the bytes of a frame cut off, libFLAC
        // finds false frame starts and reports them as corrupt headers too.
        auto& stream = of(self);
        stream.held.run(
            [&] {
                stream.failed(describe(status),
                              status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
            });
    }

    ByteSource& input;
    bool keep;
    FLAC__StreamDecoder* decoder = nullptr;
    juce::int64 position = 0;
    bool haveInfo = false;
    HeldException held; // what a callback threw, for the caller
};

juce::String timeOf(juce::int64 sample, unsigned rate)
{
    return juce::String((double)sample / (double)rate, 3) + " s";
}

class FlacInput : public AudioInput
{
public:
    FlacInput(std::unique_ptr<ByteSource> bytesOfFile, juce::int64 length,
              const juce::StringArray& warningLines)
        : input(std::move(bytesOfFile)), stream(*input, true)
    {
        stream.open();
        numChannels = (int)stream.channels;
        sampleRate = stream.sampleRate;
        frames = length;
        warnings = warningLines;
    }

    void read(float* const* channels, int count) override
    {
        compactPending();
        while (stream.pending[0].size() < (size_t)count)
            if (!stream.next() || stream.firstError)
                refuse(*input, "the file changed while being read");
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n(stream.pending[(size_t)ch].begin(), count, channels[ch]);
        stream.pendingStart += (size_t)count;
    }

private:
    void compactPending()
    {
        for (auto& samples : stream.pending)
            samples.erase(samples.begin(), samples.begin() + (std::ptrdiff_t)stream.pendingStart);
        stream.pendingStart = 0;
    }

    std::unique_ptr<ByteSource> input;
    FlacStream stream;
};
} // namespace

std::unique_ptr<AudioInput> openFlacInput(std::unique_ptr<ByteSource> input)
{
    FlacStream check(*input, false);
    check.open();
    if (check.sampleRate == 0)
        refuse(*input, "its header gives no sample rate");
    checkSampleRate(*input, check.sampleRate);
    checkChannels(*input, (int)check.channels);

    const bool signatureMatches = check.matchesSignature();
    const auto length = check.decodedSamples;
    const auto promised = check.promisedSamples;
    juce::StringArray warnings;
    if (const auto& problem = check.firstError)
    {
        if (!problem->cutShort)
            refuse(*input, "its audio is damaged at " +
                               timeOf(problem->atSample, check.sampleRate) + " (" + problem->what +
                               ")");
        if (promised > (FLAC__uint64)length)
            warnings.add(shortFileWarning(input->name(), promised, length, check.sampleRate));
        else
            warnings.add("'" + input->name() +
                         "' is cut short: it ends inside a frame; rendering the " +
                         juce::String(length) + " frames (" + timeOf(length, check.sampleRate) +
                         ") before it");
    }
    else if (!signatureMatches)
        refuse(*input, "its audio does not match the MD5 signature in its header (the file is "
                       "damaged)");
    else if (promised > 0 && promised != (FLAC__uint64)length)
        warnings.add("'" + input->name() + "' contradicts itself: its header promises " +
                     juce::String(promised) + " frames but its stream holds " +
                     juce::String(length) + "; rendering those");
    if (length == 0)
        refuse(*input, "it holds no audio");
    return std::make_unique<FlacInput>(std::move(input), length, warnings);
}
} // namespace qimtool
