// MP4 audio in and out of qim-pitch: AAC and Apple Lossless files as phones, stores and ffmpeg
// make them, read at the exact length of the audio they were made from; cut, damaged and
// many-track files; and the M4A it writes, which gives back exactly the rendered length.

#include "RendererTestSupport.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

using namespace qimtest;

namespace
{
class RendererMp4 : public ::testing::Test
{
protected:
    juce::File file(const juce::String& name) const { return dir.file(name); }
    ToolRun run(const juce::StringArray& args) const { return dir.run(args); }

    // ffmpeg with `args` (its inputs and outputs in the scratch folder).
    void ffmpeg(const juce::StringArray& args) const
    {
        juce::StringArray command{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        command.addArray(args);
        const auto r = dir.runProgram(command);
        ASSERT_EQ(r.exitCode, 0) << command.joinIntoString(" ") << ": " << r.err;
    }

    // The frames of a WAV that qim-pitch wrote.
    int framesOf(const juce::String& name) const
    {
        const auto decoded = decodeWithJuce(file(name));
        EXPECT_TRUE(decoded.ok) << name;
        return decoded.audio.getNumSamples();
    }

    ScratchFolder dir;
};
} // namespace

TEST_F(RendererMp4, AacAndAppleLosslessRenderAtTheExactLengthOfTheirSource)
{
    // A phone's memo (AAC-LC, mono, 44.1 kHz, moov first as recorders that stream write it), a
    // stored track (AAC-LC stereo 48 kHz), and Apple Lossless, each from a WAV of a length that
    // is no whole number of AAC frames.
    struct Source
    {
        const char* name;
        int rate, channels, frames;
        juce::StringArray encode;
    };
    const Source sources[] = {
        {"memo.m4a", 44100, 1, 220500, {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}},
        {"track.m4a", 48000, 2, 240000, {"-c:a", "aac", "-b:a", "160k"}},
        {"lossless.m4a", 48000, 2, 100003, {"-c:a", "alac"}},
        {"book.m4b", 22050, 1, 33075, {"-c:a", "aac", "-f", "ipod"}}};
    for (const auto& s : sources)
    {
        SCOPED_TRACE(s.name);
        const auto source = sixteenBitNoise(s.channels, s.frames, 7);
        writeWithJuce<juce::WavAudioFormat>(file("source.wav"), source, s.rate, 16);
        juce::StringArray args{"-i", "source.wav"};
        args.addArray(s.encode);
        args.add(s.name);
        ffmpeg(args);

        auto r = run({"render", s.name, "out.wav", "--pitch", "3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(framesOf("out.wav"), s.frames + qimtool::tailSamples);
        const auto out = decodeWithJuce(file("out.wav"));
        EXPECT_EQ(out.rate, (double)s.rate);
        EXPECT_EQ(out.audio.getNumChannels(), s.channels);
    }

    // Apple Lossless gives back the very samples of the WAV it was made from.
    writeWithJuce<juce::WavAudioFormat>(file("source.wav"), sixteenBitNoise(2, 100003, 7), 48000,
                                        16);
    const auto r = run({"render", "lossless.m4a", "copy.wav", "--bypass", "--no-tail"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameSamples(decodeWithJuce(file("copy.wav")).audio,
                            decodeWithJuce(file("source.wav")).audio));

    // iTunes' gapless tag without an edit list (in FFmpeg's own metadata keys, where FFmpeg
    // lists it but removes nothing): its priming is removed all the same, so the file renders
    // the very samples of the same AAC with an edit list.
    constexpr int frames = 30000, priming = 1024;
    const int padding = (frames + priming + 1023) / 1024 * 1024 - frames - priming;
    writeWithJuce<juce::WavAudioFormat>(file("source.wav"), sixteenBitNoise(2, frames, 9), 48000,
                                        16);
    ffmpeg({"-i", "source.wav", "-c:a", "aac", "edit-list.m4a"});
    ffmpeg({"-i", "source.wav", "-c:a", "aac", "-use_editlist", "0", "-movflags",
            "use_metadata_tags", "-metadata",
            juce::String::formatted("iTunSMPB= 00000000 %08X %08X %016X 00000000", priming, padding,
                                    frames),
            "tag.m4a"});
    for (const char* name : {"edit-list", "tag"})
    {
        const auto rendered = run(
            {"render", juce::String(name) + ".m4a", juce::String(name) + ".wav", "--pitch", "5"});
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    }
    EXPECT_EQ(framesOf("tag.wav"), frames + qimtool::tailSamples);
    EXPECT_TRUE(readBytes(file("tag.wav")) == readBytes(file("edit-list.wav")))
        << "the priming the tag names was rendered";
}

TEST_F(RendererMp4, CutDamagedAndManyTrackFilesAreSaidOrRefused)
{
    writeWithJuce<juce::WavAudioFormat>(file("source.wav"), sixteenBitNoise(2, 96000), 48000.0, 16);
    ffmpeg({"-i", "source.wav", "-c:a", "aac", "-movflags", "+faststart", "front.m4a"});
    ffmpeg({"-i", "source.wav", "-c:a", "aac", "back.m4a"}); // the sample table at the end
    const auto front = readBytes(file("front.m4a")), back = readBytes(file("back.m4a"));
    writeBytes(file("cut.m4a"), front.substr(0, front.size() * 2 / 3));
    writeBytes(file("no-table.m4a"), back.substr(0, back.size() * 2 / 3));
    auto damaged = front;
    const auto media = damaged.find("mdat");
    ASSERT_NE(media, std::string::npos);
    for (size_t i = media + 4000; i < media + 4400; ++i)
        damaged[i] = (char)(damaged[i] ^ 0x5a);
    writeBytes(file("damaged.m4a"), damaged);
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:r=5", "-i", "source.wav", "-t", "1", "-c:v",
            "mpeg4", "-c:a", "aac", "-shortest", "video.mp4"});
    ffmpeg({"-i", "source.wav", "-i", "source.wav", "-map", "0", "-map", "1", "-c:a:0", "aac",
            "-c:a:1", "alac", "two.m4a"});
    writeWithJuce<juce::WavAudioFormat>(file("six.wav"), sixteenBitNoise(6, 4800), 48000.0, 16);
    ffmpeg({"-i", "six.wav", "-c:a", "aac", "six.m4a"});

    // Rendered, with one line that says what was done.
    auto r = run({"render", "cut.m4a", "cut.wav", "--no-tail"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.contains("warning: 'cut.m4a' is cut short: its header promises 96000 frames"))
        << r.err;
    EXPECT_GT(framesOf("cut.wav"), 30000);
    EXPECT_LT(framesOf("cut.wav"), 96000);
    r = run({"render", "video.mp4", "video.wav", "--no-tail"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "qim-pitch: 'video.mp4' is a video; rendering its audio track\n");
    EXPECT_EQ(framesOf("video.wav"), 48000);
    r = run({"render", "two.m4a", "two.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.contains("has 2 audio tracks; rendering the first (AAC, 2 ch), not the "
                               "others (2: Apple Lossless, 2 ch)"))
        << r.err;

    // Refused, with nothing written.
    const auto before = snapshot(dir.path());
    const Refusal refusals[] = {
        {{"render", "no-table.m4a", "out.wav"}, 1, "without its sample table"},
        {{"render", "damaged.m4a", "out.wav"}, 1, "its AAC audio is damaged at"},
        {{"render", "six.m4a", "out.wav"}, 1, "6 channels"},
        {{"render", "source.wav", "out.m4a", "--quality", "11"}, 2, "--quality 11 is outside"},
    };
    for (const auto& c : refusals)
        expectRefused(dir, c, before);
    writeWithJuce<juce::WavAudioFormat>(file("odd.wav"), sixteenBitNoise(1, 500), 50000.0, 16);
    const auto withOdd = snapshot(dir.path());
    expectRefused(dir, {{"render", "odd.wav", "out.m4a"}, 1, "M4A (AAC) cannot carry"}, withOdd);
}

TEST_F(RendererMp4, WrittenM4aIsAacLcThatGivesBackTheRenderedLength)
{
    struct Case
    {
        int rate, channels, frames;
    };
    for (const auto& c : {Case{48000, 2, 100001}, Case{44100, 1, 1000}, Case{8000, 1, 12345},
                          Case{96000, 2, 70000}})
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, " + juce::String(c.channels) + " ch");
        // Tones well inside AAC's band at every rate, different in each channel.
        juce::AudioBuffer<float> tones(c.channels, c.frames);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                tones.setSample(ch, i,
                                0.4f * (float)std::sin(2.0 * juce::MathConstants<double>::pi *
                                                       (300.0 + 400.0 * ch) * i / c.rate));
        writeWithJuce<juce::WavAudioFormat>(file("in.wav"), tones, c.rate, 16);
        auto r = run({"render", "in.wav", "out.m4a", "--pitch", "-5"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const int rendered = c.frames + qimtool::tailSamples;

        // What another reader sees: AAC-LC at the rate, and an edit list of the rendered length.
        const auto probe = dir.runProgram({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_name,profile,sample_rate,channels,"
                                           "duration_ts",
                                           "-of", "default=nw=1", "out.m4a"});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.out, "codec_name=aac\nprofile=LC\nsample_rate=" + juce::String(c.rate) +
                                 "\nchannels=" + juce::String(c.channels) +
                                 "\nduration_ts=" + juce::String(rendered) + "\n");

        // And what qim-pitch reads back: exactly the rendered length, close to the render.
        r = run({"render", "out.m4a", "back.wav", "--bypass", "--no-tail"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(framesOf("back.wav"), rendered);
        r = run({"render", "in.wav", "reference.wav", "--pitch", "-5"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto reference = decodeWithJuce(file("reference.wav")).audio;
        const auto back = decodeWithJuce(file("back.wav")).audio;
        double error = 0.0, energy = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < rendered; ++i)
            {
                const double d = back.getSample(ch, i) - reference.getSample(ch, i);
                error += d * d;
                energy += (double)reference.getSample(ch, i) * reference.getSample(ch, i);
            }
        // Aligned with the render, AAC's error is far below the signal (under -20 dB; a shift
        // of a sample or swapped channels come near 0 dB).
        EXPECT_LT(error, energy * 0.01) << "not aligned with the render, or not the render";
    }

    // Quality sets the bit rate, and standard output takes M4A too (made in memory).
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 48000 * 4), 48000, 16);
    juce::int64 previous = 0;
    for (const char* quality : {"0", "5", "10"})
    {
        const auto r =
            run({"render", "in.wav", juce::String("q") + quality + ".m4a", "--quality", quality});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto size = file(juce::String("q") + quality + ".m4a").getSize();
        EXPECT_GT(size, previous) << quality;
        previous = size;
    }
    const auto r = run({"render", "in.wav", "-", "--format", "m4a", "--quality", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outBytes, readBytes(file("q5.m4a")));
}

// FFmpeg's libraries are loaded only for an M4A (everything else starts without them), and
// where they cannot be loaded an M4A in or out is refused in one line, with nothing written.
TEST_F(RendererMp4, FfmpegIsLoadedForM4aOnlyAndItsAbsenceIsSaid)
{
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 4800), 48000.0, 16);
    ffmpeg({"-i", "in.wav", "-c:a", "aac", "in.m4a"});
    const auto loaded = [&](const juce::StringArray& args)
    {
        const auto r = dir.run(args, {{"env", "LD_DEBUG=files"}});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.err.contains("libavformat.so");
    };
    EXPECT_FALSE(loaded({"render", "in.wav", "out.wav"}));
    EXPECT_FALSE(loaded({"render", "in.wav", "out.flac", "--spectrogram", "out.png"}));
    EXPECT_TRUE(loaded({"render", "in.m4a", "from-m4a.wav"}));
    EXPECT_TRUE(loaded({"render", "in.wav", "out.m4a"}));

    // Found first on the library path: files that are not libraries, named as the libraries of
    // the FFmpeg this was built with (Debian 12: libavutil.so.57, Debian 13: libavutil.so.59).
    const juce::String avutil = "libavutil.so." + juce::String(LIBAVUTIL_VERSION_MAJOR);
    ASSERT_TRUE(file("broken").createDirectory());
    for (const auto& name : {avutil, "libavcodec.so." + juce::String(LIBAVCODEC_VERSION_MAJOR),
                             "libavformat.so." + juce::String(LIBAVFORMAT_VERSION_MAJOR)})
        ASSERT_TRUE(file("broken/" + name).create());
    const ToolOptions broken{{"env", "LD_LIBRARY_PATH=" + file("broken").getFullPathName()}};
    const auto before = snapshot(dir.path());
    for (const auto& [args, expected] :
         {std::pair<juce::StringArray, juce::String>{{"render", "in.m4a", "x.wav"},
                                                     "cannot read 'in.m4a': FFmpeg's " + avutil +
                                                         ", which M4A needs, cannot be loaded ("},
          std::pair<juce::StringArray, juce::String>{{"render", "in.wav", "x.m4a"},
                                                     "cannot write 'x.m4a': FFmpeg's " + avutil +
                                                         ", which M4A needs, cannot be loaded ("}})
    {
        const auto r = dir.run(args, broken);
        EXPECT_EQ(r.exitCode, 1) << args.joinIntoString(" ");
        EXPECT_TRUE(r.err.startsWith(juce::String("qim-pitch: ") + expected)) << r.err;
        EXPECT_EQ(juce::StringArray::fromLines(r.err.trimEnd()).size(), 1) << r.err;
    }
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
    EXPECT_EQ(dir.run({"render", "in.wav", "x.wav"}, broken).exitCode, 0);
}
