// The qim-pitch command line, run as a user runs it: renders, formats, the two plug-in paths,
// the demo, and every kind of bad input.

#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimtest;

namespace
{
struct ToolResult
{
    int exitCode;
    juce::String out, err;
};

juce::String quoted(const juce::String& s)
{
    return "'" + s.replace("'", "'\\''") + "'";
}

class RendererCli : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.getFile().createDirectory()); }

    juce::File file(const juce::String& name) const { return dir.getFile().getChildFile(name); }

    ToolResult run(const juce::StringArray& args) const
    {
        juce::String command =
            "cd " + quoted(dir.getFile().getFullPathName()) + " && " + quoted(QIM_PITCH_EXE);
        for (const auto& a : args)
            command << " " << quoted(a);
        command << " > .stdout 2> .stderr";
        const int status = std::system(command.toRawUTF8());
        ToolResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     file(".stdout").loadFileAsString(), file(".stderr").loadFileAsString()};
        file(".stdout").deleteFile();
        file(".stderr").deleteFile();
        return r;
    }

    // The folder's files other than the ones named.
    juce::StringArray otherFiles(const juce::StringArray& expected) const
    {
        juce::StringArray names;
        for (const auto& f : dir.getFile().findChildFiles(juce::File::findFiles, false, "*"))
            if (!expected.contains(f.getFileName()))
                names.add(f.getFileName());
        return names;
    }

    juce::TemporaryFile dir;
};

template <typename Format>
void writeAudio(const juce::File& f, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(f);
    std::unique_ptr<juce::AudioFormatWriter> writer(Format().createWriterFor(
        stream.get(), rate, (unsigned)audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

struct Decoded
{
    juce::AudioBuffer<float> audio;
    double rate = 0;
    unsigned bits = 0;
    bool isFloat = false;
};

Decoded readAudio(const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(f));
    Decoded d;
    if (reader == nullptr)
        return d;
    d.audio.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&d.audio, 0, d.audio.getNumSamples(), 0, true, true);
    d.rate = reader->sampleRate;
    d.bits = reader->bitsPerSample;
    d.isFloat = reader->usesFloatingPointData;
    return d;
}

// What the processor itself makes of `input` (plus the tail) in blocks of `blockSize`.
juce::AudioBuffer<float> direct(const juce::AudioBuffer<float>& input, int blockSize, float pitch,
                                float mix, int tail = 2048)
{
    PitchProcessor processor;
    setLayout(processor, input.getNumChannels() == 1 ? juce::AudioChannelSet::mono()
                                                     : juce::AudioChannelSet::stereo());
    processor.prepareToPlay(48000.0, blockSize);
    setPlain(processor, "pitch", pitch);
    setPlain(processor, "mix", mix);
    juce::AudioBuffer<float> out(input.getNumChannels(), input.getNumSamples() + tail);
    out.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        out.copyFrom(ch, 0, input, ch, 0, input.getNumSamples());
    render(processor, out, blockSize);
    return out;
}

::testing::AssertionResult identical(const juce::AudioBuffer<float>& a,
                                     const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure()
               << a.getNumChannels() << "x" << a.getNumSamples() << " vs " << b.getNumChannels()
               << "x" << b.getNumSamples();
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
            if (a.getSample(ch, n) != b.getSample(ch, n))
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << n;
    return ::testing::AssertionSuccess();
}

// Noise stored as 16-bit samples: every format below decodes those to the same floats.
juce::AudioBuffer<float> sixteenBitNoise(int channels, int samples)
{
    return noise(channels, samples, 11, 0.8f);
}
} // namespace

TEST_F(RendererCli, RendersFloatWavWithTailAsTheProcessorDoes)
{
    const auto input = sixteenBitNoise(2, 10000);
    writeAudio<juce::WavAudioFormat>(file("in.wav"), input, 44100.0, 16);

    auto r = run({"render", "in.wav", "out.wav", "--pitch", "7", "--mix", "80", "--spectrogram",
                  "spectrum.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err; // no progress bar when stderr is not a terminal
    const auto out = readAudio(file("out.wav"));
    EXPECT_EQ(out.rate, 44100.0);
    EXPECT_EQ(out.bits, 32u);
    EXPECT_TRUE(out.isFloat);
    const auto decoded = readAudio(file("in.wav")).audio;
    EXPECT_TRUE(identical(out.audio, direct(decoded, 512, 7.0f, 80.0f)));

    const auto picture = juce::ImageFileFormat::loadFrom(file("spectrum.png"));
    EXPECT_GT(picture.getWidth(), 800);
    EXPECT_GT(picture.getHeight(), 300);

    r = run({"render", "in.wav", "short.wav", "--no-tail", "--block", "100", "--program",
             "Octave Down"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(
        identical(readAudio(file("short.wav")).audio, direct(decoded, 100, -12.0f, 100.0f, 0)));
    EXPECT_TRUE(otherFiles({"in.wav", "out.wav", "short.wav", "spectrum.png"}).isEmpty());
}

TEST_F(RendererCli, ReadsAiffAndFlacAndMono)
{
    const auto stereo = sixteenBitNoise(2, 6000);
    const auto mono = sixteenBitNoise(1, 6000);
    writeAudio<juce::AiffAudioFormat>(file("in.aiff"), stereo, 48000.0, 16);
    writeAudio<juce::FlacAudioFormat>(file("in.flac"), stereo, 48000.0, 16);
    writeAudio<juce::WavAudioFormat>(file("mono.wav"), mono, 48000.0, 16);

    const auto expected = direct(readAudio(file("in.aiff")).audio, 512, 3.0f, 100.0f);
    for (const char* name : {"in.aiff", "in.flac"})
    {
        const auto r = run({"render", name, "out.wav", "--pitch", "3"});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(identical(readAudio(file("out.wav")).audio, expected)) << name;
    }
    const auto r = run({"render", "mono.wav", "mono-out.wav", "--pitch", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = readAudio(file("mono-out.wav"));
    EXPECT_EQ(out.audio.getNumChannels(), 1);
    EXPECT_TRUE(identical(out.audio, direct(readAudio(file("mono.wav")).audio, 512, 3.0f, 100.0f)));
}

TEST_F(RendererCli, BundleAndProcessorGiveIdenticalSamples)
{
    writeAudio<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 9000), 48000.0, 16);
    writeAudio<juce::WavAudioFormat>(file("mono.wav"), sixteenBitNoise(1, 9000), 48000.0, 16);

    const juce::StringArray settings[] = {{"--program", "1"},
                                          {"--pitch", "-5.5", "--mix", "60", "--block", "333"},
                                          {"--program", "Detune", "--bypass"}};
    for (const auto& s : settings)
        for (const char* input : {"in.wav", "mono.wav"})
        {
            juce::StringArray viaProcessor{"render", input, "a.wav"},
                viaBundle{"render", input, "b.wav"};
            viaProcessor.addArray(s);
            viaBundle.addArray(s);
            viaBundle.addArray({"--plugin", QIM_VST3_BUNDLE_PATH});
            ASSERT_EQ(run(viaProcessor).exitCode, 0) << s.joinIntoString(" ");
            const auto r = run(viaBundle);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(identical(readAudio(file("a.wav")).audio, readAudio(file("b.wav")).audio))
                << input << " " << s.joinIntoString(" ");
        }
}

TEST_F(RendererCli, BadInputGetsOneLineAndLosesNothing)
{
    const auto input = sixteenBitNoise(2, 4000);
    writeAudio<juce::WavAudioFormat>(file("in.wav"), input, 48000.0, 16);
    writeAudio<juce::WavAudioFormat>(file("three.wav"), noise(3, 1000), 48000.0, 16);
    file("text.wav").replaceWithText("not audio at all\n");
    file("existing.wav").replaceWithText("keep me");
    ASSERT_TRUE(file("folder.vst3").createDirectory());
    utsname machine{};
    ASSERT_EQ(uname(&machine), 0);
    const auto notALibrary = file("broken.vst3")
                                 .getChildFile(juce::String("Contents/") +
                                               juce::String(machine.machine) + "-linux/broken.so");
    ASSERT_TRUE(notALibrary.create());
    ASSERT_TRUE(notALibrary.replaceWithText("not a shared library"));
    const auto inputBytes = file("in.wav").getSize();

    struct Case
    {
        juce::StringArray args;
        const char* stderrMentions;
    };
    const Case cases[] = {
        {{"render", "missing.wav", "out.wav"}, "not found"},
        {{"render", "text.wav", "out.wav"}, "not a WAV, AIFF or FLAC"},
        {{"render", "three.wav", "out.wav"}, "3 channels"},
        {{"render", "in.wav", "out.wav", "--pitch", "24.5"}, "outside"},
        {{"render", "in.wav", "out.wav", "--pitch", "up"}, "needs a number"},
        {{"render", "in.wav", "out.wav", "--mix", "-1"}, "outside"},
        {{"render", "in.wav", "out.wav", "--program", "Chorus"}, "unknown program"},
        {{"render", "in.wav", "out.wav", "--program", "5"}, "unknown program"},
        {{"render", "in.wav", "in.wav"}, "is the input"},
        {{"render", "in.wav", "./in.wav", "--pitch", "3"}, "is the input"},
        {{"render", "in.wav", "no/such/dir/out.wav"}, "no such directory"},
        {{"render", "in.wav", "/proc/out.wav"}, "cannot write"},
        {{"render", "in.wav", "existing.wav", "--plugin", "folder.vst3"}, "has no Contents/"},
        {{"render", "in.wav", "existing.wav", "--plugin", "broken.vst3"}, "does not load"},
        {{"render", "in.wav", "existing.wav", "--plugin", "absent.vst3"}, "not found"},
        {{"render", "in.wav", "out.wav", "--block", "0"}, "outside"},
        {{"render", "in.wav", "out.wav", "--frobnicate"}, "unknown option"},
        {{"render", "in.wav"}, "needs an input and an output"},
        {{"transmogrify"}, "unknown command"},
    };
    for (const auto& c : cases)
    {
        const auto r = run(c.args);
        const auto what = c.args.joinIntoString(" ");
        EXPECT_NE(r.exitCode, 0) << what;
        EXPECT_TRUE(r.err.startsWith("qim-pitch: ")) << what << ": " << r.err;
        EXPECT_TRUE(r.err.contains(c.stderrMentions)) << what << ": " << r.err;
        EXPECT_EQ(r.err.trimEnd().indexOfChar('\n'), -1) << what << ": " << r.err;
        EXPECT_TRUE(otherFiles({"in.wav", "three.wav", "text.wav", "existing.wav", "folder.vst3"})
                        .isEmpty())
            << what << " left " << otherFiles({}).joinIntoString(", ");
        EXPECT_EQ(file("in.wav").getSize(), inputBytes) << what;
        EXPECT_EQ(file("existing.wav").loadFileAsString(), "keep me") << what;
    }
}

TEST_F(RendererCli, InterruptedRenderLeavesNoPartialFile)
{
    // A long file rendered sample by sample through the bundle takes seconds: time to interrupt.
    writeAudio<juce::WavAudioFormat>(file("long.wav"), noise(2, 48000 * 30), 48000.0, 16);
    file("out.wav").replaceWithText("previous render");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (chdir(dir.getFile().getFullPathName().toRawUTF8()) != 0)
            _exit(99);
        execl(QIM_PITCH_EXE, QIM_PITCH_EXE, "render", "long.wav", "out.wav", "--block", "1",
              "--plugin", QIM_VST3_BUNDLE_PATH, (char*)nullptr);
        _exit(98);
    }
    // Wait until the partial file exists, then interrupt.
    for (int i = 0; i < 500 && otherFiles({"long.wav", "out.wav"}).isEmpty(); ++i)
        juce::Thread::sleep(10);
    ASSERT_FALSE(otherFiles({"long.wav", "out.wav"}).isEmpty()) << "no temporary file seen";
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(file("out.wav").loadFileAsString(), "previous render");
    EXPECT_TRUE(otherFiles({"long.wav", "out.wav"}).isEmpty())
        << otherFiles({"long.wav", "out.wav"}).joinIntoString(", ");
}

TEST_F(RendererCli, ProgramsHelpAndEditorPicture)
{
    auto r = run({"programs"});
    ASSERT_EQ(r.exitCode, 0);
    for (const char* line : {"Unison", "Octave Up", "-12.0", "Fifth", "Detune"})
        EXPECT_TRUE(r.out.contains(line)) << r.out;

    for (const char* command : {"render", "programs", "editor", "demo"})
    {
        r = run({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_TRUE(r.out.startsWith(juce::String("usage: qim-pitch ") + command)) << r.out;
    }
    r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("render IN OUT"));

    r = run({"editor", "editor.png", "--program", "Fifth", "--bypass"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto picture = juce::ImageFileFormat::loadFrom(file("editor.png"));
    EXPECT_EQ(picture.getWidth(), 430);
    EXPECT_EQ(picture.getHeight(), 400);
}

TEST_F(RendererCli, DemoWritesEveryProgramAndShiftsTheTone)
{
    const auto r = run({"demo", "demo", "--plugin", QIM_VST3_BUNDLE_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto folder = file("demo");
    for (const char* name :
         {"input.wav", "0-unison.wav", "1-octave-up.wav", "2-octave-down.wav", "3-fifth.wav",
          "4-detune.wav", "0-unison.png", "1-octave-up.png", "4-detune.png", "editor.png"})
        EXPECT_GT(folder.getChildFile(name).getSize(), 1000) << name;

    // Each table row: number, name, pitch, mix, peaks, then input and output frequency.
    std::map<juce::String, std::pair<double, double>> hertz;
    for (const auto& line : juce::StringArray::fromLines(r.out))
    {
        auto fields = juce::StringArray::fromTokens(line, " ", "");
        fields.removeEmptyStrings();
        if (fields.size() >= 8 && fields[0].containsOnly("01234"))
            hertz[fields[fields.size() - 7]] = {fields[fields.size() - 2].getDoubleValue(),
                                                fields[fields.size() - 1].getDoubleValue()};
    }
    ASSERT_EQ(hertz.size(), 5u) << r.out;
    EXPECT_NEAR(hertz["Unison"].first, 440.0, 2.0);
    EXPECT_NEAR(hertz["Unison"].second, 440.0, 2.0);
    EXPECT_NEAR(hertz["Up"].second / hertz["Up"].first, 2.0, 0.04) << r.out;
    EXPECT_NEAR(hertz["Down"].second / hertz["Down"].first, 0.5, 0.03) << r.out;
    EXPECT_NEAR(hertz["Fifth"].second / hertz["Fifth"].first, 1.4983, 0.03) << r.out;
}
