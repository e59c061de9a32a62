// M4A: AAC-LC through FFmpeg's own AAC encoder (libavcodec; Debian ships no other) in an MP4
// file made by libavformat's muxer for .m4a. The muxer writes the edit list that tells players
// (and qim-pitch) to drop the encoder's priming and the padding of its last frame, counted at
// the sample rate, so the file plays back exactly the rendered length. Both run in bit-exact mode:
// the same samples give the same bytes, whatever the version of the library. The muxer goes back to
// its start once the audio is written; for a pipe or device the file is made in memory and written
// out whole.

#include "HeldException.h"
#include "SeekableSink.h"
#include "Writers.h"

#include "Failure.h"
#include "FfmpegError.h"
#include "FfmpegLibraries.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <vector>

namespace qimtool
{
namespace
{
// Stereo bit rates in kbit/s for qualities 0 to 10, as for Opus; mono gets half.
constexpr int stereoKbps[] = {24, 32, 48, 64, 80, 96, 112, 128, 160, 192, 256};

class Mp4Writer : public AudioWriter
{
public:
    Mp4Writer(OutputFile& output, int channels)
        : file(output), numChannels(channels), sink(output, !output.isSeekable(), held)
    {
    }

    ~Mp4Writer() override
    {
        ffmpeg().av_frame_free(&frame);
        ffmpeg().av_packet_free(&packet);
        ffmpeg().avcodec_free_context(&encoder);
        if (muxer != nullptr)
            ffmpeg().avformat_free_context(muxer);
        if (io != nullptr)
        {
            ffmpeg().av_freep(&io->buffer);
            ffmpeg().avio_context_free(&io);
        }
    }

    void open(double sampleRate, int quality)
    {
        ffmpeg().av_log_set_level(AV_LOG_QUIET);
        const auto* codec = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_AAC);
        encoder = codec != nullptr ? ffmpeg().avcodec_alloc_context3(codec) : nullptr;
        if (encoder == nullptr)
            fail("cannot write '" + file.name() + "': no AAC encoder in this FFmpeg");
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = (int)sampleRate;
        ffmpeg().av_channel_layout_default(&encoder->ch_layout, numChannels);
        encoder->bit_rate =
            (int64_t)stereoKbps[juce::jlimit(0, 10, quality)] * 1000 * numChannels / 2;
        encoder->profile = FF_PROFILE_AAC_LOW;
        encoder->time_base = {1, (int)sampleRate};
        encoder->thread_count = 1;
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
        check(ffmpeg().avcodec_open2(encoder, codec, nullptr), "the AAC encoder refuses it");

        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(bufferSize));
        io = ffmpeg().avio_alloc_context(buffer, bufferSize, 1, this, nullptr, onWrite, onSeek);
        if (io == nullptr)
        {
            ffmpeg().av_free(buffer);
            fail("out of memory");
        }
        check(ffmpeg().avformat_alloc_output_context2(&muxer, nullptr, "ipod", nullptr),
              "no M4A muxer in this FFmpeg");
        muxer->pb = io;
        muxer->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        stream = ffmpeg().avformat_new_stream(muxer, nullptr);
        if (stream == nullptr)
            fail("out of memory");
        check(ffmpeg().avcodec_parameters_from_context(stream->codecpar, encoder),
              "cannot describe it");
        stream->time_base = encoder->time_base;
        // The edit list counts in the movie's time scale: at the sample rate it names the exact
        // sample where the audio starts and ends (the default, milliseconds, rounds both).
        AVDictionary* options = nullptr;
        ffmpeg().av_dict_set_int(&options, "movie_timescale", (int64_t)sampleRate, 0);
        const int begun = ffmpeg().avformat_write_header(muxer, &options);
        ffmpeg().av_dict_free(&options);
        check(begun, "cannot begin the file");

        frame = ffmpeg().av_frame_alloc();
        packet = ffmpeg().av_packet_alloc();
        if (frame == nullptr || packet == nullptr)
            fail("out of memory");
        frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        pending.assign((size_t)numChannels, std::vector<float>());
    }

    void write(const float* const* channels, int count) override
    {
        countBeyondFullScale(channels, numChannels, count, aacEncoderLimit);
        for (int done = 0; done < count;)
        {
            const int n = juce::jmin(count - done, frameSize - (int)pending[0].size());
            for (int ch = 0; ch < numChannels; ++ch)
                pending[(size_t)ch].insert(pending[(size_t)ch].end(), channels[ch] + done,
                                           channels[ch] + done + n);
            done += n;
            if ((int)pending[0].size() == frameSize)
                encodePending();
        }
    }

    void finish() override
    {
        if (!pending[0].empty())
            encodePending();
        check(ffmpeg().avcodec_send_frame(encoder, nullptr), "the AAC encoder fails");
        drain();
        check(ffmpeg().av_write_trailer(muxer), "cannot complete the file");
        ffmpeg().avio_flush(io);
        sink.finish();
    }

private:
    void encodePending()
    {
        const int n = (int)pending[0].size();
        ffmpeg().av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = encoder->sample_rate;
        ffmpeg().av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        check(ffmpeg().av_frame_get_buffer(frame, 0), "out of memory");
        for (int ch = 0; ch < numChannels; ++ch)
        {
            std::memcpy(frame->extended_data[ch], pending[(size_t)ch].data(),
                        (size_t)n * sizeof(float));
            pending[(size_t)ch].clear();
        }
        frame->pts = samplesSent;
        samplesSent += n;
        check(ffmpeg().avcodec_send_frame(encoder, frame), "the AAC encoder fails");
        drain();
    }

    void drain()
    {
        for (;;)
        {
            const int result = ffmpeg().avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result, "the AAC encoder fails");
            ffmpeg().av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = ffmpeg().av_interleaved_write_frame(muxer, packet);
            held.rethrow();
            check(written, "cannot write it");
        }
    }

    void check(int result, const char* what)
    {
        held.rethrow();
        if (result < 0)
            fail("cannot write '" + file.name() + "': " + what + " (" + ffmpegError(result) + ")");
    }

    static int onWrite(void* self, uint8_t* data, int count)
    {
        auto& sink = static_cast<Mp4Writer*>(self)->sink;
        return sink.write(data, (size_t)count) ? count : AVERROR(EIO);
    }

    static int64_t onSeek(void* self, int64_t to, int whence)
    {
        auto& sink = static_cast<Mp4Writer*>(self)->sink;
        const int how = whence & ~AVSEEK_FORCE;
        if ((whence & AVSEEK_SIZE) != 0 || how == SEEK_END)
            return -1;
        const int64_t target = (how == SEEK_CUR ? sink.position() : 0) + to;
        return sink.seekTo(target) ? target : -1;
    }

    OutputFile& file;
    int numChannels;
    AVCodecContext* encoder = nullptr;
    AVFormatContext* muxer = nullptr;
    AVStream* stream = nullptr;
    AVIOContext* io = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int frameSize = 1024;
    int64_t samplesSent = 0;
    std::vector<std::vector<float>> pending; // planar, up to one frame
    HeldException held;
    SeekableSink sink;
};
} // namespace

std::unique_ptr<AudioWriter> makeMp4Writer(OutputFile& file, int numChannels, double sampleRate,
                                           int quality)
{
    try
    {
        ffmpeg();
    }
    catch (const Failure& failure)
    {
        fail("cannot write '" + file.name() + "': " + failure.message);
    }
    auto writer = std::make_unique<Mp4Writer>(file, numChannels);
    writer->open(sampleRate, quality);
    return writer;
}
} // namespace qimtool
