// The compressed formats and the less common containers, held to ffmpeg, a decoder of its own:
// MP3, Ogg Vorbis and Opus read and written, Wave64 and CAF read. Every file is made by ffmpeg
// (or by qim-pitch) in the test itself. With the mix at 0 and no tail the output is the input as
// decoded, so each input is compared with ffmpeg's decode of the same file.

#include "RendererTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace qimtest;

namespace
{
constexpr int rate = 48000;
// Two seconds: ffmpeg puts up to a second of audio in an Ogg page, so its files hold several.
constexpr int frames = 2 * rate;

// A tone in each channel (440 and 1234 Hz), which 16-bit files hold exactly and lossy codecs
// keep well enough for a signal-to-noise ratio to mean something.
juce::AudioBuffer<float> tones(int channels, int count, double sampleRate)
{
    juce::AudioBuffer<float> audio(channels, count);
    const double hertz[2] = {440.0, 1234.0}, level[2] = {0.5, 0.4};
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < count; ++n)
            audio.setSample(ch, n,
                            (float)(std::round(level[ch] *
                                               std::sin(juce::MathConstants<double>::twoPi *
                                                        hertz[ch] * n / sampleRate) *
                                               32768.0) /
                                    32768.0));
    return audio;
}

// The largest difference between two buffers of one shape (infinity when the shapes differ).
float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
            largest = std::max(largest, std::abs(a.getSample(ch, n) - b.getSample(ch, n)));
    return largest;
}

// How far `decoded` is from `reference`, in dB (minus infinity when the shapes differ).
double signalToNoise(const juce::AudioBuffer<float>& reference,
                     const juce::AudioBuffer<float>& decoded)
{
    if (reference.getNumChannels() != decoded.getNumChannels() ||
        reference.getNumSamples() != decoded.getNumSamples())
        return -std::numeric_limits<double>::infinity();
    double signal = 0.0, noise = 0.0;
    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int n = 0; n < reference.getNumSamples(); ++n)
        {
            const double s = reference.getSample(ch, n), d = decoded.getSample(ch, n) - s;
            signal += s * s;
            noise += d * d;
        }
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

// The checksum of an Ogg page (CRC-32, polynomial 0x04c11db7, most significant bit first),
// computed with the page's own checksum field zeroed.
std::uint32_t oggChecksum(const std::string& page)
{
    std::uint32_t crc = 0;
    for (const char byte : page)
    {
        crc ^= (std::uint32_t)(unsigned char)byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

size_t oggPageSize(const std::string& bytes, size_t at)
{
    const size_t segments = (unsigned char)bytes[at + 26];
    size_t size = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        size += (unsigned char)bytes[at + 27 + i];
    return size;
}

// The input rate that an Opus file's header (its first page) names.
std::uint32_t opusInputRate(const std::string& opus)
{
    const size_t head = 27 + (unsigned char)opus[26];
    if (opus.compare(head, 8, "OpusHead") != 0)
        return 0;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | (unsigned char)opus[head + 12 + (size_t)i];
    return value;
}

// An Opus file whose header names `inputRate`, as encoders write it for such a source (ffmpeg
// always names 48 kHz); the first page's checksum is made again.
std::string withOpusInputRate(std::string opus, std::uint32_t inputRate)
{
    const size_t head = 27 + (unsigned char)opus[26];
    opus.replace(head + 12, 4, wav::u32(inputRate));
    opus.replace(22, 4, wav::u32(0));
    opus.replace(22, 4, wav::u32(oggChecksum(opus.substr(0, oggPageSize(opus, 0)))));
    return opus;
}

// The offset of the last page of an Ogg file.
size_t lastOggPage(const std::string& bytes)
{
    size_t at = 0;
    while (at + oggPageSize(bytes, at) < bytes.size())
        at += oggPageSize(bytes, at);
    return at;
}

std::string flipped(std::string bytes, size_t at, size_t count)
{
    for (size_t i = at; i < at + count; ++i)
        bytes[i] = (char)(bytes[i] ^ 0x5a);
    return bytes;
}

class RendererCodec : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeWithJuce<juce::WavAudioFormat>(dir.file("source.wav"), tones(2, frames, rate), rate,
                                            16);
    }

    // Encodes source.wav with ffmpeg's `options` into `name` and returns the file's bytes.
    std::string encode(const juce::String& name, const juce::StringArray& options) const
    {
        juce::StringArray command{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "source.wav"};
        command.addArray(options);
        command.add(name);
        const auto r = dir.runProgram(command);
        EXPECT_EQ(r.exitCode, 0) << "ffmpeg " << command.joinIntoString(" ") << ": " << r.err;
        auto bytes = readBytes(dir.file(name));
        dir.file(name).deleteFile();
        return bytes;
    }

    // Renders `name` as decoded (mix 0, no tail) to out.wav.
    Decoded renderAsDecoded(const juce::String& name) const
    {
        const auto r = dir.run({"render", name, "out.wav", "--mix", "0", "--no-tail"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return decodeWithJuce(dir.file("out.wav"));
    }

    ScratchFolder dir;
};
} // namespace

TEST_F(RendererCodec, ReadsEachFormatAsFfmpegDecodesIt)
{
    // What the render is held to: the source's samples bit for bit (PCM), or ffmpeg's decode of
    // the same file, sample for sample, or (where ffmpeg resamples its 48 kHz decode to the rate
    // that qim-pitch decodes at) by its signal-to-noise ratio.
    enum class Against
    {
        source,
        ffmpeg,
        ffmpegResampled
    };
    // Measured against ffmpeg 5.1's decoders: MP3 differs by 2.1e-6 at most, Vorbis by 3.3e-7,
    // Opus at 48 kHz by 1.5e-7; Opus at 24 kHz is 77 dB from ffmpeg's resampled decode (which
    // starts differently: 1e-2 in the first samples).
    constexpr float sampleTolerance = 1e-4f;
    constexpr double leastSnrResampled = 50.0;
    struct InputCase
    {
        const char* name;
        juce::StringArray encoding; // ffmpeg's options
        int channels;
        double rate; // that the render comes out at
        int frames;
        Against against;
        std::function<std::string(const std::string&)> edit = {};
    };
    const InputCase cases[] = {
        {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 2, rate, frames, Against::ffmpeg},
        {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, 2, rate, frames, Against::ffmpeg},
        {"mono.mp3", {"-ac", "1", "-c:a", "libmp3lame"}, 1, rate, frames, Against::ffmpeg},
        {"low.mp3", {"-ar", "22050", "-c:a", "libmp3lame"}, 2, 22050, 44100, Against::ffmpeg},
        {"tones.ogg", {"-c:a", "libvorbis"}, 2, rate, frames, Against::ffmpeg},
        {"tones.opus", {"-c:a", "libopus"}, 2, rate, frames, Against::ffmpeg},
        // Opus decodes at the smallest of 8, 12, 16, 24 and 48 kHz not below its header's rate.
        {"narrow.opus",
         {"-ar", "24000", "-c:a", "libopus"},
         2,
         24000,
         48000,
         Against::ffmpegResampled},
        // The header of an encoder that keeps a 44.1 kHz source's rate: decoded at 48 kHz.
        {"cd.opus",
         {"-c:a", "libopus"},
         2,
         rate,
         frames,
         Against::ffmpeg,
         [](const std::string& bytes) { return withOpusInputRate(bytes, 44100); }},
        {"s16.w64", {"-c:a", "pcm_s16le"}, 2, rate, frames, Against::source},
        {"float.w64", {"-c:a", "pcm_f32le"}, 2, rate, frames, Against::source},
        {"s16.caf", {"-c:a", "pcm_s16be"}, 2, rate, frames, Against::source},
        {"float.caf", {"-c:a", "pcm_f32be"}, 2, rate, frames, Against::source},
    };

    const auto source = decodeWithJuce(dir.file("source.wav")).audio;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto bytes = encode(c.name, c.encoding);
        if (c.edit)
            bytes = c.edit(bytes);
        writeBytes(dir.file(c.name), bytes);
        const auto before = snapshot(dir.path());
        const auto r = dir.run({"render", c.name, "out.wav", "--mix", "0", "--no-tail"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.isEmpty()) << r.err;
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {"out.wav"}));

        const auto out = decodeWithJuce(dir.file("out.wav"));
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.audio.getNumChannels(), c.channels);
        EXPECT_EQ(out.audio.getNumSamples(), c.frames);
        if (c.against == Against::source)
        {
            EXPECT_TRUE(sameSamples(out.audio, source));
        }
        else
        {
            juce::String error;
            const auto reference = decodeWithFfmpeg(dir, c.name, c.channels,
                                                    {"-ar", juce::String((int)c.rate)}, &error);
            EXPECT_EQ(reference.getNumSamples(), c.frames) << error;
            if (c.against == Against::ffmpeg)
            {
                EXPECT_LE(maxDifference(out.audio, reference), sampleTolerance);
            }
            else
            {
                EXPECT_GT(signalToNoise(reference, out.audio), leastSnrResampled);
            }
        }
        dir.file(c.name).deleteFile();
        dir.file("out.wav").deleteFile();
    }
}

// Written by qim-pitch, decoded by ffmpeg: as long as the render, close to what the processor
// makes, and smaller at a lower quality.
TEST_F(RendererCodec, WritesLossyFilesThatHoldTheProcessorsRender)
{
    const auto expected =
        renderDirectly(decodeWithJuce(dir.file("source.wav")).audio, 512, 7.0f, 100.0f);
    struct OutputCase
    {
        const char* name;
        juce::StringArray quality;
        double leastSnr; // dB
    };
    // Measured: MP3 49 dB, Vorbis 39 dB, Opus 40 dB at the default quality; 26, 31 and 23 dB at
    // quality 2.
    const OutputCase cases[] = {
        {"out.mp3", {}, 30.0},
        {"out.ogg", {}, 30.0},
        {"out.opus", {}, 30.0},
        {"low.mp3", {"--quality", "2"}, 15.0},
        {"low.ogg", {"--quality", "2"}, 15.0},
        {"low.opus", {"--quality", "2"}, 15.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::StringArray args{"render", "source.wav", c.name, "--pitch", "7"};
        args.addArray(c.quality);
        const auto before = snapshot(dir.path());
        const auto r = dir.run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.isEmpty()) << r.err;
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {c.name}));
        juce::String error;
        const auto decoded = decodeWithFfmpeg(dir, c.name, 2, {}, &error);
        EXPECT_EQ(decoded.getNumSamples(), frames + qimtool::tailSamples) << error;
        EXPECT_GT(signalToNoise(expected, decoded), c.leastSnr);
    }
    for (const char* format : {"mp3", "ogg", "opus"})
    {
        SCOPED_TRACE(format);
        const auto size = [&](const char* stem)
        { return dir.file(juce::String(stem) + "." + format).getSize(); };
        EXPECT_LT(size("low"), size("out"));

        // The default quality is 8: the same audio, bit for bit.
        const auto named = juce::String("eight.") + format;
        ASSERT_EQ(
            dir.run({"render", "source.wav", named, "--pitch", "7", "--quality", "8"}).exitCode, 0);
        EXPECT_TRUE(sameSamples(decodeWithFfmpeg(dir, named, 2),
                                decodeWithFfmpeg(dir, juce::String("out.") + format, 2)));
    }

    // The same render gives the same bytes (an Ogg stream's serial number comes from the audio,
    // not at random); other audio gets another serial.
    for (const char* format : {"ogg", "opus"})
    {
        SCOPED_TRACE(format);
        const auto name = [&](const char* stem) { return juce::String(stem) + "." + format; };
        ASSERT_EQ(dir.run({"render", "source.wav", name("again"), "--pitch", "7"}).exitCode, 0);
        ASSERT_EQ(dir.run({"render", "source.wav", name("other"), "--pitch", "5"}).exitCode, 0);
        const auto first = readBytes(dir.file(name("out")));
        EXPECT_EQ(readBytes(dir.file(name("again"))), first);
        const auto other = readBytes(dir.file(name("other")));
        ASSERT_GT(first.size(), 18u);
        ASSERT_GT(other.size(), 18u);
        EXPECT_NE(first.substr(14, 4), other.substr(14, 4)) << "the serial numbers";
    }
}

// Opus plays at 48 kHz whatever the input's rate; the header keeps the input's, and reading the
// file back decodes at 48 kHz.
TEST_F(RendererCodec, OpusOfA44kHzRenderLastsAsLongAt48kHz)
{
    writeWithJuce<juce::WavAudioFormat>(dir.file("cd.wav"), tones(2, 44100, 44100.0), 44100.0, 16);
    const auto r = dir.run({"render", "cd.wav", "cd.opus", "--mix", "0", "--no-tail"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(opusInputRate(readBytes(dir.file("cd.opus"))), 44100u);
    juce::String error;
    const auto at48 = decodeWithFfmpeg(dir, "cd.opus", 2, {}, &error);
    EXPECT_EQ(at48.getNumSamples(), rate) << error;
    // Back at the source's rate, it is the source within the codec's error.
    const auto at44 = decodeWithFfmpeg(dir, "cd.opus", 2, {"-ar", "44100"});
    EXPECT_GT(signalToNoise(tones(2, 44100, 44100.0), at44), 20.0);

    const auto back = renderAsDecoded("cd.opus");
    EXPECT_EQ(back.rate, 48000.0);
    EXPECT_LE(maxDifference(back.audio, at48), 1e-4f);
}

TEST_F(RendererCodec, CutDamagedOrJoinedStreamsRenderWhatIsThereOrAreRefused)
{
    const auto mp3 = encode("whole.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});
    const auto monoMp3 = encode("mono.mp3", {"-ac", "1", "-c:a", "libmp3lame"});
    const auto lowMp3 = encode("low.mp3", {"-ar", "22050", "-c:a", "libmp3lame"});
    const auto ogg = encode("whole.ogg", {"-c:a", "libvorbis"});
    const auto opus = encode("whole.opus", {"-c:a", "libopus"});
    // Half of the last page is missing.
    const auto cutOgg = [](const std::string& bytes)
    {
        const auto last = lastOggPage(bytes);
        return bytes.substr(0, last + (bytes.size() - last) / 2);
    };

    struct StreamCase
    {
        const char* name;
        std::string bytes;
        int exitCode;
        const char* stderrSays;
        const std::string* whole = nullptr; // for a cut file: the file it was cut from
    };
    const StreamCase cases[] = {
        {"cut.mp3", mp3.substr(0, mp3.size() / 2), 0,
         "'cut.mp3' is cut short: its header promises 96000 frames (2.000 s) but the file holds",
         &mp3},
        {"cut.ogg", cutOgg(ogg), 0, "'cut.ogg' is cut short: its Ogg stream ends inside a page",
         &ogg},
        {"cut.opus", cutOgg(opus), 0, "'cut.opus' is cut short: its Opus stream ends inside a page",
         &opus},
        {"cut-at-page.ogg", ogg.substr(0, ogg.rfind("OggS")), 0,
         "'cut-at-page.ogg' is cut short: its Ogg stream ends without its last page", &ogg},
        {"damaged.ogg", flipped(ogg, ogg.size() / 2, 8), 1, "its Ogg audio is damaged at byte"},
        {"damaged.opus", flipped(opus, opus.size() / 2, 8), 1, "its Opus audio is damaged at byte"},
        {"chained.ogg", ogg + ogg, 1, "several Ogg streams one after another (a chained file)"},
        {"trailing.ogg", ogg + "TAG and padding", 0,
         "'trailing.ogg': the 15 bytes after its Ogg stream are not audio; not rendered"},
        {"chained.opus", opus + opus, 1, "several Opus streams one after another (a chained file)"},
        // (The time of the change is checked in ShortOggAndRateChangesAreSaidTruly.)
        {"rates.mp3", mp3 + lowMp3, 1, "(to 22050 Hz, 2 channels): it is two files joined"},
        {"channels.mp3", monoMp3 + mp3, 1,
         "its format changes at 2.000 s (to 48000 Hz, 2 channels): it is two files joined"},
        // Of one format, joined files decode as one stream: all of it is rendered, with a word.
        {"joined.mp3", mp3 + mp3, 0,
         "'joined.mp3' holds more audio than its LAME tag promises (4.0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        const auto before = snapshot(dir.path());
        const auto r = dir.run({"render", c.name, "out.wav", "--mix", "0", "--no-tail"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(r.err.startsWith("qim-pitch: ") && r.err.contains(c.stderrSays)) << r.err;
        EXPECT_EQ(r.err.trimEnd().indexOfChar('\n'), -1) << "more than one line: " << r.err;
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()),
                                r.exitCode == 0 ? std::vector<std::string>{"out.wav"}
                                                : std::vector<std::string>{}));
        if (c.whole != nullptr && r.exitCode == 0)
        {
            // The frames before the cut, as the whole file decodes them.
            const auto cut = decodeWithJuce(dir.file("out.wav")).audio;
            writeBytes(dir.file("whole"), *c.whole);
            const auto whole = renderAsDecoded("whole").audio;
            EXPECT_GT(cut.getNumSamples(), 0);
            EXPECT_LT(cut.getNumSamples(), whole.getNumSamples());
            if (cut.getNumSamples() > 0 && cut.getNumSamples() <= whole.getNumSamples())
            {
                EXPECT_TRUE(sameSamples(cut, firstFrames(whole, cut.getNumSamples())));
            }
            dir.file("whole").deleteFile();
        }
        dir.file("out.wav").deleteFile();
        dir.file(c.name).deleteFile();
    }
}

// A rate the output's format cannot carry, or a quality for a format that has none, is refused
// before anything is written.
TEST_F(RendererCodec, RatesAndQualitiesTheOutputCannotTakeAreRefused)
{
    for (const int inputRate : {96000, 4000, 384000})
        writeWithJuce<juce::WavAudioFormat>(dir.file(juce::String(inputRate) + ".wav"),
                                            tones(2, 4000, inputRate), inputRate, 16);
    const auto before = snapshot(dir.path());
    const Refusal cases[] = {
        {{"render", "96000.wav", "out.mp3"},
         1,
         "MP3 cannot carry a sample rate of 96000 Hz (only 8000,"},
        {{"render", "4000.wav", "out.opus"},
         1,
         "Opus cannot carry a sample rate of 4000 Hz (whole numbers from 8000 to 768000 Hz"},
        {{"render", "384000.wav", "out.ogg"},
         1,
         "Ogg Vorbis cannot carry a sample rate of 384000 Hz (whole numbers up to 200000 Hz)"},
        {{"render", "source.wav", "out.wav", "--quality", "5"},
         2,
         "--quality is for .mp3, .ogg, .opus and .m4a outputs, not 'out.wav'"},
        {{"render", "source.wav", "out.flac", "--quality", "0"},
         2,
         "--quality is for .mp3, .ogg, .opus and .m4a"},
        {{"render", "source.wav", "out.mp3", "--quality", "11"},
         2,
         "--quality 11 is outside 0 to 10"},
    };
    for (const auto& c : cases)
        expectRefused(dir, c, before);
}

// MP3, Ogg and Opus hold floats, so samples beyond full scale go in as they are, and it is said.
// FFmpeg's AAC encoder turns loud stretches down instead, and that is said.
TEST_F(RendererCodec, SamplesBeyondFullScaleAreSaidAsEachEncoderTreatsThem)
{
    writeWithJuce<juce::WavAudioFormat>(dir.file("loud.wav"), noise(2, 5000, 9, 1.5f), rate, 32);
    const auto expected = renderDirectly(decodeWithJuce(dir.file("loud.wav")).audio, 512, 0, 0);
    int beyond = 0;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int n = 0; n < expected.getNumSamples(); ++n)
            beyond += std::abs(expected.getSample(ch, n)) > 1.0f ? 1 : 0;
    ASSERT_GT(beyond, 0);

    for (const char* name : {"loud.mp3", "loud.ogg", "loud.opus"})
    {
        SCOPED_TRACE(name);
        const auto r = dir.run({"render", "loud.wav", name, "--mix", "0"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.contains(juce::String(beyond) + " samples beyond full scale are in '" +
                                   name + "' as they are"))
            << r.err;
        EXPECT_EQ(r.err.trimEnd().indexOfChar('\n'), -1) << r.err;
        EXPECT_GT(decodeWithFfmpeg(dir, name, 2).getMagnitude(0, 5000), 1.0f);
    }

    // A steady tone at 1.4: FFmpeg's AAC encoder turns it down (to about 0.95 / 1.4 of its level)
    // instead of keeping it, and that is what the warning says.
    juce::AudioBuffer<float> tone(2, rate);
    for (int n = 0; n < rate; ++n)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample(ch, n,
                           1.4f * (float)std::sin(juce::MathConstants<double>::twoPi * 440.0 *
                                                  (ch + 1) * n / rate));
    writeWithJuce<juce::WavAudioFormat>(dir.file("tone.wav"), tone, rate, 32);
    int aboveAacLimit = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < rate; ++n)
            aboveAacLimit += std::abs(tone.getSample(ch, n)) > 0.95f ? 1 : 0;
    const auto r = dir.run({"render", "tone.wav", "tone.m4a", "--mix", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.contains(juce::String(aboveAacLimit) +
                               " samples above 0.95 of full scale: FFmpeg's AAC encoder turns "
                               "every stretch of 2048 samples that holds one down"))
        << r.err;
    const auto decoded = decodeWithFfmpeg(dir, "tone.m4a", 2);
    // (ffmpeg's command decodes the last AAC frame's padding too: the length is not compared)
    ASSERT_GE(decoded.getNumSamples(), rate);
    const float level =
        decoded.getRMSLevel(0, rate / 4, rate / 2) / tone.getRMSLevel(0, rate / 4, rate / 2);
    EXPECT_GT(level, 0.55f);
    EXPECT_LT(level, 0.85f) << "kept as it is, not turned down";
}

// Two faults found while writing these tests: a complete Ogg file whose audio is in one page
// (ffmpeg's of up to a second) was said to be cut short (libsndfile notes "File ended
// unexpectedly without an End-Of-Stream flag set" for it although its last page carries the
// flag), and the time at which an MP3's rate changes was counted at the new rate (4.354 s for
// 2 s at 48 kHz followed by 22050 Hz).
TEST_F(RendererCodec, ShortOggAndRateChangesAreSaidTruly)
{
    for (const char* name : {"second.ogg", "second.opus"})
    {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name),
                   encode(name, {"-t", "1", "-c:a",
                                 juce::String(name).endsWith("ogg") ? "libvorbis" : "libopus"}));
        const auto r = dir.run({"render", name, "out.wav", "--mix", "0", "--no-tail"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.isEmpty()) << r.err;
        EXPECT_EQ(decodeWithJuce(dir.file("out.wav")).audio.getNumSamples(), rate);
    }

    writeBytes(dir.file("rates.mp3"), encode("a.mp3", {"-c:a", "libmp3lame"}) +
                                          encode("b.mp3", {"-ar", "22050", "-c:a", "libmp3lame"}));
    const auto r = dir.run({"render", "rates.mp3", "out.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("its format changes at 2.000 s (to 22050 Hz")) << r.err;
}
