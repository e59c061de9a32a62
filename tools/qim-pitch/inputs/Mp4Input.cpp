// MP4 audio (.m4a, .mp4, .m4b, .mov): AAC (LC and HE-AAC) and Apple Lossless, through FFmpeg's
// libavformat and libavcodec as Debian ships them: the field's standard for these containers,
// which reads the sample table, the edit list that removes the encoder's priming and padding,
// and iTunes' gapless tag, and is fuzzed continuously upstream.
//
// As for MP3, the stream is decoded once before anything is rendered, without keeping the
// samples: that pass finds the true length (the edit list's or the gapless tag's, never the
// padding after it), the damage that stops the decoder (with FFmpeg's error checks made errors,
// not concealed), and a sample table that promises more than the file holds (a download cut
// off): the whole samples that are there are rendered, with a warning. A file without its sample
// table ('moov', written last by many recorders) is refused.

#include "Failure.h"
#include "FfmpegError.h"
#include "FfmpegLibraries.h"
#include "InputChecks.h"
#include "PcmFormat.h"
#include "Readers.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace qimtool
{
namespace
{
juce::String codecName(AVCodecID id)
{
    if (id == AV_CODEC_ID_AAC)
        return "AAC";
    if (id == AV_CODEC_ID_ALAC)
        return "Apple Lossless";
    const auto* descriptor = ffmpeg().avcodec_descriptor_get(id);
    return descriptor != nullptr ? juce::String(descriptor->name) : juce::String("unknown");
}

// What FFmpeg allocates for a pass, freed however the pass ends (a refusal in the middle of
// opening included).
struct FfmpegObjects
{
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;        // being received into
    AVFrame* pendingFrame = nullptr; // received, being delivered

    FfmpegObjects() = default;
    FfmpegObjects(const FfmpegObjects&) = delete;
    FfmpegObjects& operator=(const FfmpegObjects&) = delete;
    ~FfmpegObjects()
    {
        ffmpeg().av_frame_free(&frame);
        ffmpeg().av_frame_free(&pendingFrame);
        ffmpeg().av_packet_free(&packet);
        ffmpeg().avcodec_free_context(&decoder);
        if (format != nullptr)
            ffmpeg().avformat_close_input(&format);
        if (io != nullptr)
        {
            ffmpeg().av_freep(&io->buffer);
            ffmpeg().avio_context_free(&io);
        }
    }
};

// One pass over the first audio track of an MP4 file, decoded to 32-bit floats, reading the
// ByteSource.
class Mp4Stream
{
public:
    explicit Mp4Stream(ByteSource& source) : input(source)
    {
        ffmpeg().av_log_set_level(AV_LOG_QUIET); // failures are said in our words, once

        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(bufferSize));
        io = ffmpeg().avio_alloc_context(buffer, bufferSize, 0, this, onRead, nullptr, onSeek);
        if (io == nullptr)
        {
            ffmpeg().av_free(buffer);
            fail("out of memory");
        }
        format = ffmpeg().avformat_alloc_context();
        if (format == nullptr)
            fail("out of memory");
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        const int opened = ffmpeg().avformat_open_input(
            &format, nullptr, ffmpeg().av_find_input_format("mov"), nullptr);
        if (opened < 0)
        {
            format = nullptr; // freed by avformat_open_input
            if (opened == AVERROR_INVALIDDATA)
                refuse(input, "it is an MP4 file without its sample table (the 'moov' box is "
                              "missing: the file may be cut off before its end, where "
                              "recorders write it)");
            refuse(input, "its MP4 structure cannot be read (" + ffmpegError(opened) + ")");
        }
        chooseTrack();
        openDecoder();
        findCut();
        packet = ffmpeg().av_packet_alloc();
        frame = ffmpeg().av_frame_alloc();
        pendingFrame = ffmpeg().av_frame_alloc();
        if (packet == nullptr || frame == nullptr || pendingFrame == nullptr)
            fail("out of memory");
        // The rate and channels come from the first decoded frame: HE-AAC's header gives the
        // core's rate, half of what it decodes to.
        if (!decodeNext())
            refuse(input, "it holds no audio");
        rate = pending->sample_rate;
        channels = pending->ch_layout.nb_channels;
        checkChannels(input, channels);
        checkSampleRate(input, (double)rate);
        readGaplessTag();
    }

    Mp4Stream(const Mp4Stream&) = delete;
    Mp4Stream& operator=(const Mp4Stream&) = delete;

    // Decodes up to `frames` frames, interleaved, into `samples`; returns how many (0 at the end
    // of the audio, which is where the edit list or the gapless tag ends it).
    juce::int64 read(float* samples, juce::int64 frames)
    {
        juce::int64 done = 0;
        while (done < frames)
        {
            if (promised && delivered >= *promised)
                break;
            if (pending == nullptr || offset >= pending->nb_samples)
            {
                if (!decodeNext())
                    break;
                if (pending->sample_rate != rate || pending->ch_layout.nb_channels != channels)
                    refuse(input, "its format changes at " + timeOf(delivered) + " (to " +
                                      juce::String(pending->sample_rate) + " Hz, " +
                                      juce::String(pending->ch_layout.nb_channels) + " channels)");
            }
            if (primingLeft > 0)
            {
                const auto skipped =
                    juce::jmin(primingLeft, (juce::int64)(pending->nb_samples - offset));
                offset += (int)skipped;
                primingLeft -= skipped;
                continue;
            }
            auto n = juce::jmin((juce::int64)(pending->nb_samples - offset), frames - done);
            if (promised)
                n = juce::jmin(n, *promised - delivered);
            convert(samples + done * channels, n);
            offset += (int)n;
            done += n;
            delivered += n;
        }
        return done;
    }

    int numChannels() const { return channels; }
    double sampleRate() const { return (double)rate; }

    juce::String timeOf(juce::int64 at) const
    {
        return juce::String((double)at / (double)rate, 3) + " s";
    }

    int rate = 0, channels = 0;
    std::optional<juce::int64> promised; // by the edit list or the gapless tag
    juce::int64 delivered = 0;
    bool cut = false; // the sample table names bytes the file does not hold
    juce::StringArray notes;

private:
    void chooseTrack()
    {
        juce::StringArray audio;
        bool video = false;
        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const auto* parameters = format->streams[i]->codecpar;
            if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
                (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
                video = true;
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            if (track < 0)
                track = (int)i;
            audio.add(codecName(parameters->codec_id) + ", " +
                      juce::String(parameters->ch_layout.nb_channels) + " ch");
        }
        if (track < 0)
            refuse(input, "it is an MP4 file without an audio track");
        if (video)
            notes.add("'" + input.name() + "' is a video; rendering its audio track");
        if (audio.size() > 1)
        {
            juce::StringArray others;
            for (int i = 1; i < audio.size(); ++i)
                others.add(juce::String(i + 1) + ": " + audio[i]);
            notes.add("'" + input.name() + "' has " + juce::String(audio.size()) +
                      " audio tracks; rendering the first (" + audio[0] + "), not the others (" +
                      others.joinIntoString("; ") + ")");
        }
        stream = format->streams[track];
    }

    void openDecoder()
    {
        const auto id = stream->codecpar->codec_id;
        if (id != AV_CODEC_ID_AAC && id != AV_CODEC_ID_ALAC)
            refuse(input, "its audio is " + codecName(id) +
                              ", which qim-pitch does not read from MP4 (AAC and Apple Lossless)");
        const auto* codec = ffmpeg().avcodec_find_decoder(id);
        decoder = codec != nullptr ? ffmpeg().avcodec_alloc_context3(codec) : nullptr;
        if (decoder == nullptr)
            refuse(input, "no decoder for its " + codecName(id) + " audio");
        ffmpeg().avcodec_parameters_to_context(decoder, stream->codecpar);
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = 1; // the batch runs files side by side already
        // Damage is an error, never concealed with silence or guesses.
        decoder->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
        if (const int result = ffmpeg().avcodec_open2(decoder, codec, nullptr); result < 0)
            refuse(input, "its " + codecName(id) + " audio cannot be decoded (" +
                              ffmpegError(result) + ")");
    }

    // The samples the sample table names beyond the file's end are not there; only whole
    // samples before that are decoded.
    void findCut()
    {
        const int entries = ffmpeg().avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i)
        {
            const auto* entry = ffmpeg().avformat_index_get_entry(stream, i);
            if (entry != nullptr && entry->pos + entry->size > input.size())
                cut = true;
        }
    }

    // The length the file promises: iTunes' gapless tag where there is one, otherwise the
    // track's duration after the edit list. FFmpeg removes the priming that the edit list names,
    // or that the tag names when it is iTunes' own atom; a tag it only lists (FFmpeg's own
    // metadata keys, in a file without an edit list) leaves the rest of its priming to us.
    void readGaplessTag()
    {
        if (const auto* tag = ffmpeg().av_dict_get(format->metadata, "iTunSMPB", nullptr, 0))
        {
            unsigned priming = 0, padding = 0;
            unsigned long long samples = 0;
            if (std::sscanf(tag->value, "%*x %x %x %llx", &priming, &padding, &samples) == 3 &&
                samples > 0)
            {
                promised = (juce::int64)samples;
                primingLeft = juce::jmax((juce::int64)0, (juce::int64)priming - primingSkipped);
                return;
            }
        }
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
            promised =
                (juce::int64)ffmpeg().av_rescale_q(stream->duration, stream->time_base, {1, rate});
    }

    // The next decoded frame into `pending`; false at the end.
    bool decodeNext()
    {
        for (;;)
        {
            const int received = ffmpeg().avcodec_receive_frame(decoder, frame);
            if (received == 0)
            {
                std::swap(frame, pendingFrame);
                pending = pendingFrame;
                offset = 0;
                decodedFrames += pending->nb_samples;
                return true;
            }
            if (received == AVERROR_EOF)
                return false;
            if (received != AVERROR(EAGAIN))
                damaged(received);
            if (flushed)
                return false;
            sendNextPacket();
        }
    }

    void sendNextPacket()
    {
        for (;;)
        {
            const int result = ffmpeg().av_read_frame(format, packet);
            if (result == AVERROR_EOF || (result < 0 && cut))
                break;
            if (result < 0)
                damaged(result);
            const bool ours = packet->stream_index == track;
            const bool whole = packet->pos < 0 || packet->pos + packet->size <= input.size();
            if (ours && whole && (packet->flags & AV_PKT_FLAG_CORRUPT) == 0)
            {
                if (!sentAny)
                    primingSkipped = skipOf(*packet);
                sentAny = true;
                const int sent = ffmpeg().avcodec_send_packet(decoder, packet);
                ffmpeg().av_packet_unref(packet);
                if (sent < 0)
                    damaged(sent);
                return;
            }
            ffmpeg().av_packet_unref(packet);
            if (ours && cut)
                break; // the first sample the file does not hold whole
        }
        flushed = true;
        ffmpeg().avcodec_send_packet(decoder, nullptr);
    }

    // The samples the decoder drops from the start for the demuxer (its priming).
    static juce::int64 skipOf(const AVPacket& packet)
    {
        size_t size = 0;
        const auto* skip =
            ffmpeg().av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip == nullptr || size < 4)
            return 0;
        return (juce::int64)littleEndian32(skip);
    }

    [[noreturn]] void damaged(int error) const
    {
        refuse(input, "its " + codecName(stream->codecpar->codec_id) + " audio is damaged at " +
                          (rate > 0 ? timeOf(decodedFrames) : juce::String("its start")) + " (" +
                          ffmpegError(error) + ")");
    }

    // `n` frames of the pending frame, from `offset`, interleaved as floats.
    void convert(float* to, juce::int64 n) const
    {
        const auto sampleFormat = (AVSampleFormat)pending->format;
        const bool planar = ffmpeg().av_sample_fmt_is_planar(sampleFormat) != 0;
        for (int ch = 0; ch < channels; ++ch)
            for (juce::int64 i = 0; i < n; ++i)
            {
                const auto at = (size_t)(offset + i);
                const auto index = planar ? at : at * (size_t)channels + (size_t)ch;
                const auto* plane = pending->extended_data[planar ? ch : 0];
                const auto packed = ffmpeg().av_get_packed_sample_fmt(sampleFormat);
                float value = 0.0f;
                if (packed == AV_SAMPLE_FMT_FLT)
                    value = reinterpret_cast<const float*>(plane)[index];
                else if (packed == AV_SAMPLE_FMT_S16)
                    value = fixedToFloat((std::int32_t)(
                        (std::uint32_t) reinterpret_cast<const std::int16_t*>(plane)[index] << 16));
                else if (packed == AV_SAMPLE_FMT_S32)
                    value = fixedToFloat(reinterpret_cast<const std::int32_t*>(plane)[index]);
                else
                    refuse(input, "its decoder gives samples qim-pitch does not take (" +
                                      juce::String(ffmpeg().av_get_sample_fmt_name(sampleFormat)) +
                                      ")");
                to[i * channels + ch] = value;
            }
    }

    static int onRead(void* self, uint8_t* destination, int count)
    {
        auto& stream = *static_cast<Mp4Stream*>(self);
        size_t n = 0;
        try
        {
            n = stream.input.read(stream.position, destination, (size_t)count);
        }
        catch (const Failure&)
        {
            return AVERROR(EIO);
        }
        stream.position += (juce::int64)n;
        return n == 0 ? AVERROR_EOF : (int)n;
    }

    static int64_t onSeek(void* self, int64_t to, int whence)
    {
        auto& stream = *static_cast<Mp4Stream*>(self);
        if ((whence & AVSEEK_SIZE) != 0)
            return stream.input.size();
        const auto base = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? stream.position
                          : (whence & ~AVSEEK_FORCE) == SEEK_END ? stream.input.size()
                                                                 : (juce::int64)0;
        if (base + to < 0)
            return -1;
        stream.position = base + to;
        return stream.position;
    }

    ByteSource& input;
    FfmpegObjects owned;
    AVIOContext*& io = owned.io;
    AVFormatContext*& format = owned.format;
    AVCodecContext*& decoder = owned.decoder;
    AVPacket*& packet = owned.packet;
    AVFrame*& frame = owned.frame;
    AVFrame*& pendingFrame = owned.pendingFrame;
    AVStream* stream = nullptr;
    AVFrame* pending = nullptr;
    int track = -1;
    int offset = 0;
    bool flushed = false;
    bool sentAny = false;
    juce::int64 primingSkipped = 0; // by the decoder, as the demuxer asked
    juce::int64 primingLeft = 0;    // by us, as the gapless tag asks beyond that
    juce::int64 decodedFrames = 0;
    juce::int64 position = 0;
};

constexpr juce::int64 chunkFrames = 4096;
} // namespace

std::unique_ptr<AudioInput> openMp4Input(std::unique_ptr<ByteSource> input)
{
    try
    {
        ffmpeg();
    }
    catch (const Failure& failure)
    {
        refuse(*input, failure.message);
    }
    juce::StringArray warnings, notes;
    juce::int64 length = 0;
    {
        Mp4Stream check(*input);
        std::vector<float> samples((size_t)(chunkFrames * check.channels));
        while (check.read(samples.data(), chunkFrames) > 0)
            ;
        length = check.delivered;
        if (check.promised && *check.promised > length)
            warnings.add(shortFileWarning(input->name(), (juce::uint64)*check.promised, length,
                                          (double)check.rate));
        notes = check.notes;
    }
    if (length == 0)
        refuse(*input, "it holds no audio");
    auto opened = std::make_unique<DecodedInput<Mp4Stream>>(std::move(input), length, warnings);
    opened->addNotes(notes);
    return opened;
}
} // namespace qimtool
