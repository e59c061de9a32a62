// The qim-pitch command line, run as a user runs it: renders and their formats, the two plug-in
// paths, arguments, the demo, interruptions, and bad input in general.

#include "RendererTestSupport.h"

#include <cmath>
#include <csignal>
#include <map>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimtest;

namespace
{
// Each test gets its own scratch folder. file() names a path in it, and run() starts qim-pitch
// there.
class RendererCli : public ::testing::Test
{
protected:
    juce::File file(const juce::String& name) const { return dir.file(name); }
    ToolRun run(const juce::StringArray& args) const { return dir.run(args); }

    ScratchFolder dir;
};

// The test's own frequency measurement, independent of qim-pitch's analysis: the level of each
// frequency from `low` to `high` in `step` Hz steps (Goertzel's recurrence on a Hann-windowed
// stretch of channel 0).
std::map<double, double> spectrum(const juce::AudioBuffer<float>& audio, int start, int end,
                                  double rate, double low, double high, double step)
{
    // Hann window w(i) = 0.5 - 0.5 cos(2 pi i / (N - 1)) is zero at both ends and 1 in the middle.
    // It lowers leakage, so lines a few Hz apart, such as 440 and 445 Hz, can be told apart. end -
    // start must be at least two samples.
    std::vector<double> windowed((size_t)(end - start));
    for (size_t i = 0; i < windowed.size(); ++i)
        windowed[i] = audio.getSample(0, start + (int)i) *
                      (0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * (double)i /
                                            (double)(windowed.size() - 1)));
    std::map<double, double> levels;
    for (double hertz = low; hertz <= high; hertz += step)
    {
        // Goertzel's coefficient 2 cos(2 pi f / rate); for 440 Hz at 48000 it is 2 cos(0.0576),
        // about 1.9967.
        const double coefficient =
            2.0 * std::cos(juce::MathConstants<double>::twoPi * hertz / rate);
        double s1 = 0.0, s2 = 0.0;
        for (const double x : windowed)
        {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // s1^2 + s2^2 - c s1 s2 is the squared magnitude at this frequency. max() keeps a tiny
        // negative from rounding out of sqrt. The levels are unnormalised, so they compare only
        // within one call.
        levels[hertz] = std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
    }
    return levels;
}

// The strongest line of a spectrum, and the strongest one at least `apart` Hz from it.
std::pair<std::pair<double, double>, std::pair<double, double>>
twoStrongest(const std::map<double, double>& levels, double apart)
{
    // Levels start at -1 so the first entry wins even when every level is zero; an empty spectrum
    // returns {0, -1} for both.
    std::pair<double, double> first{0.0, -1.0}, second{0.0, -1.0};
    for (const auto& [hertz, level] : levels)
        if (level > first.second)
            first = {hertz, level};
    // The second pass skips everything within `apart` Hz of the peak, so the runner-up is not the
    // peak's own neighbouring bin: with apart 2.5 around 440 Hz, 437.6 to 442.4 Hz are passed
    // over.
    for (const auto& [hertz, level] : levels)
        if (std::abs(hertz - first.first) >= apart && level > second.second)
            second = {hertz, level};
    return {first, second};
}
} // namespace

TEST_F(RendererCli, RendersFloatWavWithTailAsTheProcessorDoes)
{
    const auto input = sixteenBitNoise(2, 10000);
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), input, 44100.0, 16);

    auto r = run({"render", "in.wav", "out.wav", "--pitch", "7", "--mix", "80", "--spectrogram",
                  "spectrum.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err; // no progress bar when stderr is not a terminal
    const auto out = decodeWithJuce(file("out.wav"));
    EXPECT_EQ(out.rate, 44100.0);
    EXPECT_EQ(out.bits, 32u);
    EXPECT_TRUE(out.isFloat);
    // The reference is rendered from the decoded 16-bit file, which is what the tool reads, not
    // from the float buffer it was written from.
    const auto decoded = decodeWithJuce(file("in.wav")).audio;
    EXPECT_TRUE(sameSamples(out.audio, renderDirectly(decoded, 512, 7.0f, 80.0f)));

    const auto picture = juce::ImageFileFormat::loadFrom(file("spectrum.png"));
    EXPECT_GT(picture.getWidth(), 800);
    EXPECT_GT(picture.getHeight(), 300);

    // The reference takes a final 0 for --no-tail, and expects Octave Down to be pitch -12 at mix
    // 100.
    r = run({"render", "in.wav", "short.wav", "--no-tail", "--block", "100", "--program",
             "Octave Down"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sameSamples(decodeWithJuce(file("short.wav")).audio,
                            renderDirectly(decoded, 100, -12.0f, 100.0f, 0)));
    // With an empty `before`, the folder must hold exactly these four files and no leftovers.
    EXPECT_TRUE(
        onlyChanged({}, snapshot(dir.path()), {"in.wav", "out.wav", "short.wav", "spectrum.png"}));
}

TEST_F(RendererCli, ReadsAiffAndFlacAndMono)
{
    const auto stereo = sixteenBitNoise(2, 6000);
    const auto mono = sixteenBitNoise(1, 6000);
    writeWithJuce<juce::AiffAudioFormat>(file("in.aiff"), stereo, 48000.0, 16);
    writeWithJuce<juce::FlacAudioFormat>(file("in.flac"), stereo, 48000.0, 16);
    writeWithJuce<juce::WavAudioFormat>(file("mono.wav"), mono, 48000.0, 16);

    // One reference serves both the AIFF and the FLAC input, since both hold the same 16-bit
    // samples without loss.
    const auto expected = renderDirectly(decodeWithJuce(file("in.aiff")).audio, 512, 3.0f, 100.0f);
    for (const char* name : {"in.aiff", "in.flac"})
    {
        const auto r = run({"render", name, "out.wav", "--pitch", "3"});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(sameSamples(decodeWithJuce(file("out.wav")).audio, expected)) << name;
    }
    const auto r = run({"render", "mono.wav", "mono-out.wav", "--pitch", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = decodeWithJuce(file("mono-out.wav"));
    EXPECT_EQ(out.audio.getNumChannels(), 1);
    EXPECT_TRUE(sameSamples(
        out.audio, renderDirectly(decodeWithJuce(file("mono.wav")).audio, 512, 3.0f, 100.0f)));
}

// OUT's extension chooses the format: float WAV keeps everything, the 24-bit formats clip at
// full scale and say how often. sox, a common reader, takes the WAV without a warning.
TEST_F(RendererCli, WritesTheFormatItsNameAsksFor)
{
    auto loud = noise(2, 5000, 9, 1.5f);
    writeWithJuce<juce::WavAudioFormat>(file("loud.wav"), loud, 48000.0, 32);
    const auto decodedInput = decodeWithJuce(file("loud.wav")).audio;
    // Mix 0 at pitch 0, so the output follows the loud input, and the samples above 1.0 are the
    // ones a 24-bit writer has to clip.
    const auto expected = renderDirectly(decodedInput, 512, 0.0f, 0.0f);
    int beyondFullScale = 0;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int n = 0; n < expected.getNumSamples(); ++n)
            beyondFullScale += std::abs(expected.getSample(ch, n)) > 1.0f ? 1 : 0;
    // The test means nothing unless the reference really goes past full scale.
    ASSERT_GT(beyondFullScale, 0);

    struct Case
    {
        const char* name;
        bool isFloat;
        unsigned bits;
    };
    // A name without an extension gets float WAV, and extensions match regardless of case
    // (OUT.AIF).
    for (const auto c :
         {Case{"out.wav", true, 32}, Case{"plain", true, 32}, Case{"out.flac", false, 24},
          Case{"out.aiff", false, 24}, Case{"OUT.AIF", false, 24}})
    {
        SCOPED_TRACE(c.name);
        const auto r = run({"render", "loud.wav", c.name, "--mix", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto out = decodeWithJuce(file(c.name));
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.isFloat, c.isFloat);
        EXPECT_EQ(out.bits, c.bits);
        if (c.isFloat)
        {
            EXPECT_TRUE(r.err.isEmpty()) << r.err;
            EXPECT_TRUE(sameSamples(out.audio, expected));
            continue;
        }
        EXPECT_TRUE(r.err.contains(juce::String(beyondFullScale) + " samples beyond full scale "
                                                                   "were clipped"))
            << r.err;
        // Clipping is reported in one line: nothing but trailing whitespace follows the first
        // newline.
        EXPECT_EQ(r.err.trimEnd().indexOfChar('\n'), -1) << r.err;
        // 24-bit: the value rounded to the grid, full scale at most.
        juce::AudioBuffer<float> quantised(expected);
        for (int ch = 0; ch < quantised.getNumChannels(); ++ch)
            for (int n = 0; n < quantised.getNumSamples(); ++n)
            {
                // 24-bit grid: scale by 2^23 = 8388608, round to nearest, clamp to [-8388608,
                // 8388607] and scale back. For example, 1.2 gives 10066329.6, rounds to 10066330,
                // clamps to 8388607 and becomes 0.99999988, while -1.2 clamps to -8388608 and
                // becomes exactly -1.0.
                const double scaled = std::nearbyint((double)expected.getSample(ch, n) * 8388608.0);
                quantised.setSample(
                    ch, n, (float)(juce::jlimit(-8388608.0, 8388607.0, scaled) / 8388608.0));
            }
        EXPECT_TRUE(sameSamples(out.audio, quantised));
    }

    // Within full scale, so that sox has nothing to say about the samples either.
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 5000), 48000.0, 16);
    ASSERT_EQ(run({"render", "in.wav", "out.wav"}).exitCode, 0);
    const auto sox = juce::File("/usr/bin/sox");
    ASSERT_TRUE(sox.existsAsFile()) << "sox is installed by scripts/install-deps.sh";
    // -V2 makes sox print its warnings, -n discards the audio, and both output streams are read,
    // so any complaint makes the output non-empty.
    juce::ChildProcess reader;
    ASSERT_TRUE(reader.start(
        juce::StringArray{sox.getFullPathName(), "-V2", file("out.wav").getFullPathName(), "-n"},
        juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
    EXPECT_EQ(reader.readAllProcessOutput().trim(), "");
}

TEST_F(RendererCli, BundleAndProcessorGiveIdenticalSamples)
{
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 9000), 48000.0, 16);
    writeWithJuce<juce::WavAudioFormat>(file("mono.wav"), sixteenBitNoise(1, 9000), 48000.0, 16);

    // By program number; a named program with its values overridden; a fractional pitch with an
    // odd block size; and bypass.
    const juce::StringArray settings[] = {{"--program", "1"},
                                          {"--program", "Detune", "--pitch", "3", "--mix", "70"},
                                          {"--pitch", "-5.5", "--mix", "60", "--block", "333"},
                                          {"--program", "Detune", "--bypass"}};
    for (const auto& s : settings)
        for (const char* input : {"in.wav", "mono.wav"})
        {
            // a.wav is rendered by the built-in processor and b.wav through the VST3 bundle with
            // the same settings; their samples must match.
            juce::StringArray viaProcessor{"render", input, "a.wav"},
                viaBundle{"render", input, "b.wav"};
            viaProcessor.addArray(s);
            viaBundle.addArray(s);
            viaBundle.addArray({"--plugin", QIM_VST3_BUNDLE_PATH});
            ASSERT_EQ(run(viaProcessor).exitCode, 0) << s.joinIntoString(" ");
            const auto r = run(viaBundle);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(sameSamples(decodeWithJuce(file("a.wav")).audio,
                                    decodeWithJuce(file("b.wav")).audio))
                << input << " " << s.joinIntoString(" ");
        }
}

// Each Refusal gives the arguments, the exit code (2 for a malformed command line, 1 for a problem
// found in the files or plug-ins), and text the message must contain. Every case is checked
// against the same `before` snapshot.
TEST_F(RendererCli, MistakesGetOneLineNamingTheArgumentAndLoseNothing)
{
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 4000), 48000.0, 16);
    file("existing.wav").replaceWithText("keep me");
    ASSERT_TRUE(file("folder.vst3").createDirectory());
    // The machine name builds the Contents/<machine>-linux path inside the bundle, so broken.vst3
    // has a file exactly where the library is looked for, but one that is not a library.
    utsname machine{};
    ASSERT_EQ(uname(&machine), 0);
    const auto notALibrary = file("broken.vst3")
                                 .getChildFile(juce::String("Contents/") +
                                               juce::String(machine.machine) + "-linux/broken.so");
    ASSERT_TRUE(notALibrary.create());
    ASSERT_TRUE(notALibrary.replaceWithText("not a shared library"));
    const auto before = snapshot(dir.path());

    const Refusal cases[] = {
        {{"render", "in.wav", "out.wav", "--pitch", "24.5"},
         2,
         "--pitch 24.5 is outside -24 to 24"},
        {{"render", "in.wav", "out.wav", "--pitch", "up"}, 2, "--pitch needs a number, not 'up'"},
        {{"render", "in.wav", "out.wav", "--pitch="}, 2, "--pitch needs a number, not ''"},
        {{"render", "in.wav", "out.wav", "--pitch"}, 2, "--pitch needs a value"},
        {{"render", "in.wav", "out.wav", "--mix", "-1"}, 2, "--mix -1 is outside"},
        {{"render", "in.wav", "out.wav", "--program", "Chorus"}, 2, "unknown program 'Chorus'"},
        {{"render", "in.wav", "out.wav", "--program", "5"}, 2, "unknown program '5'"},
        {{"render", "in.wav", "out.wav", "--block", "0"}, 2, "--block 0 is outside"},
        {{"render", "in.wav", "out.wav", "--block", "1.5"}, 2, "not a whole number"},
        {{"render", "in.wav", "out.wav", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"render", "in.wav", "out.wav", "--bypass=1"}, 2, "--bypass takes no value"},
        {{"render", "in.wav", "out.wav", "--pitch", "1", "--pitch", "2"},
         2,
         "--pitch is given twice"},
        {{"render", "in.wav", "out.wav", "c.wav"}, 2, "unexpected argument 'c.wav'"},
        {{"render", "in.wav"}, 2, "render needs OUT"},
        {{"render", "-x.wav", "out.wav"}, 2, "unknown option '-x.wav' (put '--' before"},
        {{"render", "", "out.wav"}, 2, "IN is an empty string"},
        {{"render", "in.wav", ""}, 2, "OUT is an empty string"},
        {{"render", "in.wav", "out.wav", "--plugin", ""}, 2, "--plugin needs a path, not an empty"},
        {{"render", "in.wav", "out.wav", "--spectrogram="}, 2, "--spectrogram needs a path"},
        {{"render", "in.wav", "existing.wav", "--plugin", "folder.vst3"}, 1, "has no Contents/"},
        {{"render", "in.wav", "existing.wav", "--plugin", "broken.vst3"}, 1, "does not load"},
        {{"render", "in.wav", "existing.wav", "--plugin", "absent.vst3"}, 1, "not found"},
        {{"demo", ""}, 2, "FOLDER is an empty string"},
        {{"demo", "new-demo", "--plugin", "absent.vst3"}, 1, "not found"},
        {{"demo", "in.wav"}, 1, "is not a folder"},
        {{"demo", "in.wav/sub/demo"}, 1, "in.wav' is not a folder"},
        {{"editor", "picture.jpg"}, 2, "not .jpg"},
        {{"transmogrify"}, 2, "unknown command 'transmogrify'"},
        {{""}, 2, "unknown command ''"},
    };
    for (const auto& c : cases)
        expectRefused(dir, c, before);
}

TEST_F(RendererCli, OptionFormsDashDashAndSnappedValues)
{
    // The input's name starts with '-', so it can be given only after '--'.
    writeWithJuce<juce::WavAudioFormat>(file("-x.wav"), sixteenBitNoise(2, 3000), 48000.0, 16);
    const auto decoded = decodeWithJuce(file("-x.wav")).audio;

    auto r = run({"render", "--pitch=3", "--mix=50", "--", "-x.wav", "-y.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
    EXPECT_TRUE(sameSamples(decodeWithJuce(file("-y.wav")).audio,
                            renderDirectly(decoded, 512, 3.0f, 50.0f)));

    // Values between the 0.1 steps are snapped as the parameter snaps them, and it is said.
    r = run({"render", "--", "-x.wav", "snapped.wav", "--pitch", "7.25"});
    // After '--', "--pitch" and "7.25" are file names, so the command has too many arguments.
    ASSERT_EQ(r.exitCode, 2) << "options after '--' are file names: " << r.err;
    // -7.26 snaps to -7.3 and 33.33 to 33.3, and the reference is rendered with the snapped
    // values.
    r = run({"render", "--pitch", "-7.26", "--mix", "33.33", "--", "-x.wav", "snapped.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.contains("--pitch -7.26 is between the 0.1 steps; using -7.3")) << r.err;
    EXPECT_TRUE(r.err.contains("--mix 33.33 is between the 0.1 steps; using 33.3")) << r.err;
    EXPECT_TRUE(sameSamples(decodeWithJuce(file("snapped.wav")).audio,
                            renderDirectly(decoded, 512, -7.3f, 33.3f)));

    r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "qim-pitch 0.1.0 (QIM PITCH by QIM Audio)\n");
}

// Interrupted with a progress line on a terminal: the line is ended, one "interrupted" line
// follows, the partial file is gone and the previous output is as it was.
TEST_F(RendererCli, InterruptionsRemoveEveryPartialFile)
{
    // 30 seconds of noise, rendered one sample per block through the bundle, so the run is still
    // going when the signal arrives.
    writeWithJuce<juce::WavAudioFormat>(file("long.wav"), noise(2, 48000 * 30), 48000.0, 16);
    // An earlier output that every interrupted run must leave as it was.
    file("out.wav").replaceWithText("previous render");
    const auto before = snapshot(dir.path());

    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        // Sample by sample through the bundle: slow enough to be caught in the middle.
        TerminalRun tool(dir, {"render", "long.wav", "out.wav", "--block", "1", "--plugin",
                               QIM_VST3_BUNDLE_PATH, "--spectrogram", "out.png"});
        // Wait for the progress bar, then interrupt: it must show before the render ends.
        ASSERT_TRUE(tool.waitFor("%")) << "no progress shown: " << tool.screen();
        tool.signal(signalNumber);
        const int status = tool.finish();
        const auto& screen = tool.screen();

        // The tool must end by the same signal it was sent, after its cleanup, not by exiting with
        // a code.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        // The terminal turns each newline into "\r\n". The progress line (ending in "%") must be
        // ended before the one "interrupted" line.
        EXPECT_NE(screen.find("%\r\nqim-pitch: interrupted\r\n"), std::string::npos) << screen;
        // Nothing may change: out.wav still holds "previous render", and no out.png or partial
        // file is left.
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
    }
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

// The demo makes every folder of its path (a ".." in it taken as mkdir -p takes it), and a
// second run replaces its own files.
TEST_F(RendererCli, DemoWritesEveryProgramAndShiftsTheTone)
{
    // runs/new/../today/demo resolves to runs/today/demo, with the folders made as mkdir -p makes
    // them.
    auto r = run({"demo", "runs/new/../today/demo", "--plugin", QIM_VST3_BUNDLE_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto folder = file("runs/today/demo");
    const juce::StringArray programs{"0-unison", "1-octave-up", "2-octave-down", "3-fifth",
                                     "4-detune"};
    // More than 1000 bytes is taken as a real file rather than an empty or stub one.
    EXPECT_GT(folder.getChildFile("input.wav").getSize(), 1000);
    EXPECT_GT(folder.getChildFile("editor.png").getSize(), 1000);
    for (const auto& program : programs)
        for (const char* extension : {".wav", ".png"})
            EXPECT_GT(folder.getChildFile(program + extension).getSize(), 1000)
                << program << extension;

    // The second run, without --plugin, must replace this text; its render is the input's length
    // plus 2048 samples of tail.
    folder.getChildFile("3-fifth.wav").replaceWithText("left over");
    const auto again = run({"demo", "runs/today/demo"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(decodeWithJuce(folder.getChildFile("3-fifth.wav")).audio.getNumSamples(),
              decodeWithJuce(folder.getChildFile("input.wav")).audio.getNumSamples() + 2048);

    // The tone (0.25 s to 1.75 s of the input; the output's 1024 samples later, past the
    // shifter's delay), measured here: each program moves it by its ratio; Detune mixes the
    // tone with one 0.2 semitones higher, at half the mix each.
    const double rate = 48000.0;
    // At 48000 Hz, samples 12000 to 84000 are 0.25 s to 1.75 s, and the 1024-sample delay is about
    // 21.3 ms.
    const int start = 12000, end = 84000, delay = 1024;
    const auto input = decodeWithJuce(folder.getChildFile("input.wav")).audio;
    // Where the tone's energy lies: the power-weighted mean frequency within a quarter of the
    // ideal one on either side. The shifter's crossfades put sidebands around the shifted tone
    // (every 48000 / 4096 = 11.7 Hz an octave down), of which no single one is "the" tone.
    const auto centre = [&](const juce::AudioBuffer<float>& audio, int from, double ideal)
    {
        // Power-weighted mean frequency over 0.75 to 1.25 times the ideal in 0.5 Hz steps: for 440
        // Hz that is 330 to 550 Hz, 441 lines.
        double power = 0.0, moment = 0.0;
        for (const auto& [hertz, level] :
             spectrum(audio, from, from + end - start, rate, 0.75 * ideal, 1.25 * ideal, 0.5))
        {
            power += level * level;
            moment += hertz * level * level;
        }
        return moment / power;
    };
    const double inputHz = centre(input, start, 440.0);
    EXPECT_NEAR(inputHz, 440.0, 0.5);
    const std::pair<const char*, double> ratios[] = {
        {"0-unison", 1.0}, {"1-octave-up", 2.0}, {"2-octave-down", 0.5}, {"3-fifth", 1.4983}};
    for (const auto& [program, ratio] : ratios)
    {
        const auto output =
            decodeWithJuce(folder.getChildFile(juce::String(program) + ".wav")).audio;
        // Compared as a ratio to the measured input tone, within 3 percent: octave up must land
        // between 1.94 and 2.06.
        EXPECT_NEAR(centre(output, start + delay, ratio * inputHz) / inputHz, ratio, 0.03 * ratio)
            << program;
    }
    const auto detune = decodeWithJuce(folder.getChildFile("4-detune.wav")).audio;
    // Detune is searched from 420 to 470 Hz in 0.1 Hz steps for two peaks at least 2.5 Hz apart;
    // the ideal pair is 440 and about 445.1 Hz.
    const auto [one, other] =
        twoStrongest(spectrum(detune, start + delay, end + delay, rate, 420, 470, 0.1), 2.5);
    const double shifted = 440.0 * std::pow(2.0, 0.2 / 12.0); // 445.1 Hz
    EXPECT_NEAR(std::min(one.first, other.first), 440.0, 0.5);
    EXPECT_NEAR(std::max(one.first, other.first), shifted, 0.5);
    // The weaker peak must be more than half the stronger, as the two halves of the mix should be.
    EXPECT_GT(other.second, 0.5 * one.second) << "the two halves of the mix";
}

// The demo looks at its folder and every file it will write before it writes any of them.
TEST_F(RendererCli, DemoChecksItsFolderBeforeWriting)
{
    ASSERT_TRUE(file("demo").createDirectory());
    file("demo/3-fifth.png").replaceWithText("someone's picture");
    // Read-only for everyone; the demo must find it and refuse before writing any of its files.
    chmod((dir / "demo/3-fifth.png").c_str(), 0444);
    const auto before = snapshot(dir.path());
    const auto r = run({"demo", "demo"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("3-fifth.png' is read-only")) << r.err;
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));

    // A new path under a folder the user cannot write: refused before any folder is made.
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    // setpriv runs the tool as user and group 65534 with no supplementary groups, an identity the
    // test expects cannot create folders under demo.
    const ToolOptions asNobody{{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
    const auto refused = dir.run({"demo", "demo/new/deeper"}, asNobody);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("cannot create '")) << refused.err;
    EXPECT_TRUE(refused.err.contains("Permission denied")) << refused.err;
    // Even the first folder of demo/new/deeper must not have been made.
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
}
