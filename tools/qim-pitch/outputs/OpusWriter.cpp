// Opus through libopusenc, the reference encoder's library: libsndfile's Opus writer leaves the
// encoder's look-ahead unflushed, so the last 6.5 ms of every file decode as noise. libopusenc
// resamples any rate from 8 kHz to 768 kHz to Opus's 48 kHz and keeps the input's rate in the
// header. The quality (0 to 10) picks the bit rate: 24, 32, 48, 64, 80, 96, 112, 128, 160, 192
// or 256 kbit/s for stereo, half of that for mono. Ogg pages only ever go forward, so a pipe or
// a device receives the stream as it is encoded. Its serial number comes from the audio
// (OggSerial.h), not at random, so the same render gives the same bytes.

#include "Failure.h"
#include "HeldException.h"
#include "OggSerial.h"
#include "Writers.h"

#include <opus/opusenc.h>

#include <vector>

namespace qimtool
{
namespace
{
constexpr int stereoKilobits[11] = {24, 32, 48, 64, 80, 96, 112, 128, 160, 192, 256};

class OpusWriter : public AudioWriter
{
public:
    OpusWriter(OutputFile& output, int channels) : file(output), numChannels(channels) {}

    ~OpusWriter() override
    {
        if (encoder != nullptr)
            ope_encoder_destroy(encoder);
        if (comments != nullptr)
            ope_comments_destroy(comments);
    }

    void open(double sampleRate, int quality)
    {
        comments = ope_comments_create();
        if (comments == nullptr)
            fail("out of memory");
        const OpusEncCallbacks callbacks{onWrite, onClose};
        int error = OPE_OK;
        encoder = ope_encoder_create_callbacks(&callbacks, this, comments, (opus_int32)sampleRate,
                                               numChannels, 0, &error);
        check(error);
        const int bitrate = stereoKilobits[juce::jlimit(0, 10, quality)] * 1000 * numChannels / 2;
        check(ope_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate)));
    }

    void write(const float* const* channels, int count) override
    {
        if (!serialSet)
            setSerial(oggSerialFor(channels, numChannels, count));
        countBeyondFullScale(channels, numChannels, count);
        const float* frames = interleave(channels, numChannels, count);
        check(ope_encoder_write_float(encoder, frames, count));
    }

    void finish() override
    {
        if (!serialSet)
            setSerial(oggSerialFor(nullptr, numChannels, 0));
        check(ope_encoder_drain(encoder));
    }

private:
    // Before the first page is written (libopusenc writes none before the first audio).
    void setSerial(std::uint32_t serial)
    {
        check(ope_encoder_ctl(encoder, OPE_SET_SERIALNO((opus_int32)serial)));
        serialSet = true;
    }

    void check(int result)
    {
        held.rethrow();
        if (result != OPE_OK)
            fail("cannot write '" + file.name() + "': libopusenc: " + ope_strerror(result));
    }

    static int onWrite(void* self, const unsigned char* data, opus_int32 bytes)
    {
        auto& writer = *static_cast<OpusWriter*>(self);
        if (writer.held.holding())
            return 1;
        return writer.held.run([&] { writer.file.write(data, (size_t)bytes); }) ? 0 : 1;
    }

    static int onClose(void*) { return 0; }

    OutputFile& file;
    int numChannels;
    OggOpusComments* comments = nullptr;
    OggOpusEnc* encoder = nullptr;
    HeldException held;
    bool serialSet = false;
};
} // namespace

std::unique_ptr<AudioWriter> makeOpusWriter(OutputFile& file, int numChannels, double sampleRate,
                                            int quality)
{
    auto writer = std::make_unique<OpusWriter>(file, numChannels);
    writer->open(sampleRate, quality);
    return writer;
}
} // namespace qimtool
