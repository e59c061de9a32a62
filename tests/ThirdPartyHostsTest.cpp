// Checks the built bundles in third-party hosts from Debian: lilv's lv2info and the sord RDF
// reader for the LV2 bundle's description, and Ardour 7's headless Lua session for offline
// renders through the VST3 and LV2 bundles. Ardour's renders are compared with the processor
// driven directly by `qim-pitch render` at the same settings.

#include "Fft.h"
#include "RenderFile.h"
#include "SampleComparison.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
const juce::String lv2Uri = "http://qim-audio.example/plugins/qim-pitch";
constexpr double sampleRate = 48000.0;
constexpr int inputFrames = 48000;
constexpr int tailFrames = qimtool::tailSamples; // what `qim-pitch render` adds after the input

struct CommandResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs a program (no shell) and collects its output; -1 if it cannot start or hangs.
CommandResult run(const juce::StringArray& command, int timeoutMs = 180000)
{
    CommandResult result;
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "cannot start " + command.joinIntoString(" ");
        return result;
    }
    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish(timeoutMs))
        result.exitCode = (int)process.getExitCode();
    else
        process.kill();
    return result;
}

juce::File scratchFolder(const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile("qim-hosts-" + name, "");
    folder.createDirectory();
    return folder;
}

//==============================================================================
// lv2info: what lilv, the LV2 host library most Linux hosts use, reads from the bundle.

TEST(Lv2Info, ListsNameAuthorAndStereoAudioPorts)
{
    const auto bundleFolder = juce::File(QIM_LV2_BUNDLE_PATH).getParentDirectory();
    const auto result =
        run({"env", "LV2_PATH=" + bundleFolder.getFullPathName(), "lv2info", lv2Uri});
    ASSERT_EQ(0, result.exitCode) << result.output;

    juce::StringArray lines;
    lines.addLines(result.output);
    std::map<juce::String, juce::String> fields; // the plug-in's, printed before its ports
    int audioInputs = 0, audioOutputs = 0;
    bool inPorts = false;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (!inPorts && (line.startsWith("Name:") || line.startsWith("Author:")))
            fields[line.upToFirstOccurrenceOf(":", false, false)] =
                line.fromFirstOccurrenceOf(":", false, false).trim();
        // A port block: "Port N:", then "Type:" with one class a line.
        if (line.startsWith("Port ") && line.endsWith(":"))
        {
            inPorts = true;
            std::set<juce::String> types;
            for (int j = i + 1; j < lines.size(); ++j)
            {
                const auto typeLine = lines[j].trim();
                if (j > i + 1 && typeLine.containsChar(':') && !typeLine.startsWith("http"))
                    break;
                types.insert(typeLine.fromLastOccurrenceOf("#", false, false));
            }
            if (types.count("AudioPort") != 0)
            {
                audioInputs += (int)types.count("InputPort");
                audioOutputs += (int)types.count("OutputPort");
            }
        }
    }
    EXPECT_EQ(juce::String("QIM PITCH"), fields["Name"]) << result.output;
    EXPECT_EQ(juce::String("QIM Audio"), fields["Author"]) << result.output;
    EXPECT_EQ(2, audioInputs) << result.output;
    EXPECT_EQ(2, audioOutputs) << result.output;
}

//==============================================================================
// The parameters are patch:Parameters (lv2info does not show them): read dsp.ttl with sordi,
// the RDF reader of Debian's sord, and check them in the N-Triples it writes.

struct Triple
{
    std::string subject, predicate, object;
};

// Splits N-Triples lines into terms: <iri>, _:blank, or a literal's lexical form.
std::vector<Triple> parseNTriples(const juce::String& text)
{
    std::vector<Triple> triples;
    juce::StringArray lines;
    lines.addLines(text);
    for (const auto& line : lines)
    {
        std::vector<std::string> terms;
        auto rest = line.trim();
        while (rest.isNotEmpty() && rest != "." && terms.size() < 3)
        {
            juce::String term;
            if (rest.startsWith("<"))
            {
                term = rest.substring(1).upToFirstOccurrenceOf(">", false, false);
                rest = rest.fromFirstOccurrenceOf(">", false, false);
            }
            else if (rest.startsWith("\""))
            {
                term = rest.substring(1).upToFirstOccurrenceOf("\"", false, false);
                rest = rest.substring(1).fromFirstOccurrenceOf("\"", false, false);
                if (rest.startsWith("^^<"))
                    rest = rest.fromFirstOccurrenceOf(">", false, false);
            }
            else
            {
                term = rest.upToFirstOccurrenceOf(" ", false, false);
                rest = rest.fromFirstOccurrenceOf(" ", false, false);
            }
            terms.push_back(term.toStdString());
            rest = rest.trim();
        }
        if (terms.size() == 3)
            triples.push_back({terms[0], terms[1], terms[2]});
    }
    return triples;
}

TEST(Lv2Description, DeclaresPitchMixAndBypassAsReadableWritableParameters)
{
    const auto dsp = juce::File(QIM_LV2_BUNDLE_PATH).getChildFile("dsp.ttl");
    ASSERT_TRUE(dsp.existsAsFile()) << dsp.getFullPathName();
    const auto result = run({"sordi", "-i", "turtle", "-o", "ntriples", dsp.getFullPathName(),
                             juce::URL(dsp).toString(false)});
    ASSERT_EQ(0, result.exitCode) << result.output;
    const auto triples = parseNTriples(result.output);
    ASSERT_FALSE(triples.empty()) << result.output;

    const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    const std::string rdfs = "http://www.w3.org/2000/01/rdf-schema#";
    const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
    const std::string patch = "http://lv2plug.in/ns/ext/patch#";
    const std::string atom = "http://lv2plug.in/ns/ext/atom#";

    auto valuesOf = [&](const std::string& subject, const std::string& predicate)
    {
        std::set<std::string> values;
        for (const auto& t : triples)
            if (t.subject == subject && t.predicate == predicate)
                values.insert(t.object);
        return values;
    };
    auto one = [&](const std::string& subject, const std::string& predicate)
    {
        const auto values = valuesOf(subject, predicate);
        return values.size() == 1 ? *values.begin() : std::string("<missing or repeated>");
    };

    std::map<std::string, std::string> parameterByLabel; // label -> subject
    for (const auto& t : triples)
        if (t.predicate == rdf + "type" && t.object == lv2 + "Parameter")
            parameterByLabel[one(t.subject, rdfs + "label")] = t.subject;

    const struct
    {
        const char* label;
        double minimum, maximum, defaultValue;
    } expected[] = {
        {"Pitch", -24.0, 24.0, 0.0},
        {"Mix", 0.0, 100.0, 100.0},
        {"Bypass", 0.0, 1.0, 0.0},
    };
    ASSERT_EQ(std::size(expected), parameterByLabel.size());

    const auto writable = valuesOf(lv2Uri.toStdString(), patch + "writable");
    const auto readable = valuesOf(lv2Uri.toStdString(), patch + "readable");
    for (const auto& want : expected)
    {
        SCOPED_TRACE(want.label);
        ASSERT_EQ(1u, parameterByLabel.count(want.label));
        const auto& subject = parameterByLabel[want.label];
        EXPECT_EQ(atom + "Float", one(subject, rdfs + "range"));
        EXPECT_EQ(want.minimum, std::stod(one(subject, lv2 + "minimum")));
        EXPECT_EQ(want.maximum, std::stod(one(subject, lv2 + "maximum")));
        EXPECT_EQ(want.defaultValue, std::stod(one(subject, lv2 + "default")));
        EXPECT_EQ(1u, writable.count(subject));
        EXPECT_EQ(1u, readable.count(subject));
    }
    EXPECT_EQ(1u,
              valuesOf(parameterByLabel["Bypass"], lv2 + "portProperty").count(lv2 + "toggled"));
}

//==============================================================================
// Ardour's VST3 scanner: the classes of the factory as a host lists them.

TEST(ArdourScan, ListsTheThreeClassesInOrderAndFindsThePlugIn)
{
    const auto home = scratchFolder("ardour-scan");
    const auto result =
        run({"env", "HOME=" + home.getFullPathName(), "LD_LIBRARY_PATH=/usr/lib/ardour7",
             "/usr/lib/ardour7/ardour-vst3-scanner", "-v", "-f", QIM_VST3_BUNDLE_PATH});
    home.deleteRecursively();
    // The scanner's exit code says nothing (it is 0 when loading fails): its report does.
    juce::StringArray classLines;
    for (const auto& line : juce::StringArray::fromLines(result.output))
        if (line.contains("Class count:") || line.contains("Class: ") ||
            line.contains("non-effect class:"))
            classLines.add(line.fromFirstOccurrenceOf("]: ", false, false));
    EXPECT_EQ(classLines.joinIntoString(" | "),
              "Class count: 3 | Class: 0 'QIM PITCH' 'Audio Module Class' | Skipping non-effect "
              "class: Component Controller Class | Skipping non-effect class: Plugin "
              "Compatibility Class")
        << result.output;
    EXPECT_TRUE(result.output.contains("Found Plugin: QIM PITCH")) << result.output;
    EXPECT_TRUE(result.output.contains("uid=\"ABCDEF019182FAEB51696D6B4B7A3477\""))
        << result.output;
}

//==============================================================================
// Ardour 7: offline renders through the bundles, compared with the processor itself.

juce::AudioBuffer<float> readWav(const juce::File& file, double& rate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName();
        return {};
    }
    rate = reader->sampleRate;
    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A 440 Hz tone on the left and a 660 Hz tone on the right, each with quiet noise of its own so
// that the channels differ and an offset between two renders shows unambiguously.
void writeInput(const juce::File& file)
{
    juce::AudioBuffer<float> audio(2, inputFrames);
    const double frequencies[] = {440.0, 660.0};
    const float levels[] = {0.4f, 0.3f};
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::Random random(17 + ch);
        for (int n = 0; n < inputFrames; ++n)
            audio.setSample(ch, n,
                            levels[ch] *
                                    (float)std::sin(2.0 * M_PI * frequencies[ch] * n / sampleRate) +
                                0.05f * (2.0f * random.nextFloat() - 1.0f));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), sampleRate, 2, 32, {}, 0));
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

// The lag (samples `b` is late against `a`, within +-maxLag) at which channel 0 of the two
// correlates best, measured over a window in the middle of the input.
int bestLag(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag)
{
    const int first = maxLag, length = 16384;
    const float* x = a.getReadPointer(0);
    const float* y = b.getReadPointer(0);
    int best = 0;
    double bestScore = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double score = 0.0;
        for (int n = first; n < first + length; ++n)
            score += (double)x[n] * y[n + lag];
        if (score > bestScore)
            bestScore = score, best = lag;
    }
    return best;
}

// Largest sample difference over all channels, `b` taken `lag` samples later than `a`.
float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int lag)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int n = juce::jmax(0, -lag); n < a.getNumSamples() && n + lag < b.getNumSamples(); ++n)
            worst = juce::jmax(worst, std::abs(a.getSample(ch, n) - b.getSample(ch, n + lag)));
    return worst;
}

// Long frames resolve the lines a delay-line shifter puts around a shifted tone (spaced by the
// rate at which its taps cross-fade); their magnitudes do not depend on where in that cycle
// the render starts.
constexpr size_t fftSize = 16384;

// Magnitude spectrum of one channel summed over overlapping Hann frames; the first window of
// output (where the shifter's delay line still fills) is left out.
std::vector<double> spectrum(const juce::AudioBuffer<float>& audio, int channel)
{
    std::vector<double> sum(fftSize / 2, 0.0);
    for (size_t first = (size_t)shifter::window; first + fftSize <= (size_t)inputFrames;
         first += fftSize / 4)
    {
        const auto frame = qimtool::magnitudeSpectrum(
            audio.getReadPointer(channel), (size_t)audio.getNumSamples(), first, fftSize);
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += frame[i];
    }
    return sum;
}

// The strongest peak, refined by a parabola through the log magnitudes around it.
double dominantFrequency(const std::vector<double>& magnitudes)
{
    size_t peak = 1;
    for (size_t i = 1; i + 1 < magnitudes.size(); ++i)
        if (magnitudes[i] > magnitudes[peak])
            peak = i;
    const double l = std::log(magnitudes[peak - 1] + 1e-12), c = std::log(magnitudes[peak] + 1e-12),
                 r = std::log(magnitudes[peak + 1] + 1e-12);
    const double denominator = l - 2.0 * c + r;
    const double offset = denominator != 0.0 ? 0.5 * (l - r) / denominator : 0.0;
    return ((double)peak + offset) * sampleRate / (double)fftSize;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        meanA += a[i], meanB += b[i];
    meanA /= (double)a.size();
    meanB /= (double)b.size();
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return ab / std::sqrt(aa * bb);
}

double rms(const juce::AudioBuffer<float>& audio, int channel)
{
    return audio.getRMSLevel(channel, shifter::window, inputFrames - shifter::window);
}

enum class Agreement
{
    // The settings leave nothing for the shifter to move on while Ardour runs it on silence
    // before the export: the render must match sample for sample.
    samples,
    // The shifter's read position moves on during silence, so the export may start elsewhere
    // in its cycle: the render must match in spectrum and level.
    spectrum
};

struct ArdourRender
{
    const char* name;
    const char* type; // VST3 or LV2
    // Parameters by label in Ardour's units: normalised 0..1 for VST3 (pitch -24..24
    // semitones, mix 0..100 %). JUCE's LV2 parameters are not control ports, so Ardour
    // cannot set them: LV2 renders run at the defaults.
    const char* ardourParams;
    std::vector<const char*> directOptions; // the same settings for `qim-pitch render`
    Agreement agreement;
    double leftHz = 0.0, rightHz = 0.0; // dominant frequencies of a spectrum render
};

std::ostream& operator<<(std::ostream& os, const ArdourRender& r)
{
    return os << r.name;
}

class ArdourRenders : public ::testing::TestWithParam<ArdourRender>
{
protected:
    void SetUp() override { folder = scratchFolder(GetParam().name); }

    void TearDown() override
    {
        if (HasFailure())
            std::cout << "Kept for inspection: " << folder.getFullPathName() << "\n";
        else
            folder.deleteRecursively();
    }

    juce::File folder;
};

TEST_P(ArdourRenders, MatchTheProcessorDrivenDirectly)
{
    const auto& render = GetParam();
    const bool vst3 = juce::String(render.type) == "VST3";
    const auto input = folder.getChildFile("input.wav");
    ASSERT_NO_FATAL_FAILURE(writeInput(input));

    // Ardour, through the bundle.
    const auto hosted = folder.getChildFile("ardour.wav");
    juce::StringArray hostCommand{"bash",
                                  juce::String(QIM_HOSTS_DIR) + "/ardour-render.sh",
                                  "--type",
                                  render.type,
                                  "--bundle",
                                  vst3 ? QIM_VST3_BUNDLE_PATH : QIM_LV2_BUNDLE_PATH,
                                  "--plugin",
                                  vst3 ? juce::String("QIM PITCH") : lv2Uri,
                                  "--input",
                                  input.getFullPathName(),
                                  "--frames",
                                  juce::String(inputFrames),
                                  "--render-frames",
                                  juce::String(inputFrames + tailFrames),
                                  "--output",
                                  hosted.getFullPathName(),
                                  "--work",
                                  folder.getChildFile("ardour").getFullPathName()};
    if (*render.ardourParams != 0) // JUCE drops empty arguments
        hostCommand.addArray({"--params", render.ardourParams});
    const auto ardour = run(hostCommand);
    std::cout << ardour.output;
    ASSERT_EQ(0, ardour.exitCode) << "Ardour's render failed; its log is above";

    if (vst3)
    {
        // What the parameter settings rely on: Ardour's indices 0-2 are our parameters (3 is
        // the host bypass JUCE adds; the program parameter is not listed).
        for (const char* line : {"QIM: parameter 0 'Pitch'", "QIM: parameter 1 'Mix'",
                                 "QIM: parameter 2 'Bypass'", "QIM: parameter 3 'Bypass'"})
            EXPECT_TRUE(ardour.output.contains(line)) << line;
        EXPECT_FALSE(ardour.output.contains("QIM: parameter 4"));
    }

    // The processor itself, same input and settings.
    const auto direct = folder.getChildFile("direct.wav");
    juce::StringArray command{QIM_RENDER_TOOL, "render", input.getFullPathName(),
                              direct.getFullPathName()};
    for (const char* option : render.directOptions)
        command.add(option);
    const auto reference = run(command);
    ASSERT_EQ(0, reference.exitCode) << reference.output;

    double hostedRate = 0.0, directRate = 0.0;
    juce::String error;
    const auto a = readWav(hosted, hostedRate, error);
    ASSERT_TRUE(error.isEmpty()) << error;
    const auto b = readWav(direct, directRate, error);
    ASSERT_TRUE(error.isEmpty()) << error;

    // Ardour's export covers exactly the range asked for, at the session rate, in stereo.
    EXPECT_EQ(sampleRate, hostedRate);
    ASSERT_EQ(2, a.getNumChannels());
    ASSERT_EQ(inputFrames + tailFrames, a.getNumSamples());
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    ASSERT_GT(b.getMagnitude(0, b.getNumSamples()), 0.1f) << "the reference render is silent";

    if (render.agreement == Agreement::samples)
    {
        const int lag = bestLag(a, b, 4096);
        const float difference = maxDifference(a, b, lag);
        std::cout << "Ardour against direct: offset " << lag << " samples, largest difference "
                  << difference << "\n";
        // The plug-in reports no latency, so Ardour adds no compensation: the export starts
        // at the session start, and Ardour's unity gain stages change nothing.
        EXPECT_EQ(0, lag);
        EXPECT_LE(difference, 1e-6f);
    }
    else
    {
        std::cout << "Ardour against direct, sample for sample (not required to match): largest "
                  << "difference " << maxDifference(a, b, 0) << "\n";
        const double expectedHz[] = {render.leftHz, render.rightHz};
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const auto hostedSpectrum = spectrum(a, ch);
            const auto directSpectrum = spectrum(b, ch);
            const double hostedHz = dominantFrequency(hostedSpectrum);
            const double similarity = correlation(hostedSpectrum, directSpectrum);
            const double levelDb = juce::Decibels::gainToDecibels(rms(a, ch) / rms(b, ch));
            std::cout << "channel " << ch << ": dominant " << hostedHz << " Hz (direct "
                      << dominantFrequency(directSpectrum) << " Hz), spectral correlation "
                      << similarity << ", level " << levelDb << " dB against direct\n";
            // The strongest line sits within a semitone of the shifted tone (a delay-line
            // shifter's lines are offset from it); Ardour's is the processor's own.
            EXPECT_NEAR(expectedHz[ch], hostedHz, expectedHz[ch] * (std::exp2(1.0 / 12.0) - 1.0));
            EXPECT_NEAR(dominantFrequency(directSpectrum), hostedHz, sampleRate / fftSize);
            EXPECT_GT(similarity, 0.99);
            EXPECT_NEAR(0.0, levelDb, 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ThirdPartyHosts, ArdourRenders,
                         ::testing::Values(ArdourRender{"Vst3Unshifted50PercentMix",
                                                        "VST3",
                                                        "Pitch=0.5,Mix=0.5",
                                                        {"--pitch", "0", "--mix", "50"},
                                                        Agreement::samples},
                                           ArdourRender{"Vst3BypassedWhileOctaveUp",
                                                        "VST3",
                                                        "Pitch=0.75,Bypass=1",
                                                        {"--pitch", "12", "--bypass"},
                                                        Agreement::samples},
                                           ArdourRender{"Vst3OctaveUp",
                                                        "VST3",
                                                        "Pitch=0.75,Mix=1",
                                                        {"--pitch", "12", "--mix", "100"},
                                                        Agreement::spectrum,
                                                        880.0,
                                                        1320.0},
                                           ArdourRender{"Vst3OctaveDown",
                                                        "VST3",
                                                        "Pitch=0.25,Mix=1",
                                                        {"--pitch", "-12", "--mix", "100"},
                                                        Agreement::spectrum,
                                                        220.0,
                                                        330.0},
                                           ArdourRender{
                                               "Lv2Defaults", "LV2", "", {}, Agreement::samples}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
// Audacity 3.2: the LV2 bundle applied as an effect, through Audacity's scripting pipe
// (hosts/audacity-render.py). JUCE's LV2 parameters are patch parameters, which Audacity does not
// set, so the effect runs at its defaults: the input delayed by the centre delay. Audacity keeps
// the selection's length, so the last samples of the delayed input are not in its output.

TEST(Audacity, AppliesTheLv2AtItsDefaultsAsTheInputDelayedBitForBit)
{
    const auto folder = scratchFolder("audacity");
    const auto input = folder.getChildFile("input.wav");
    ASSERT_NO_FATAL_FAILURE(writeInput(input));
    const auto hosted = folder.getChildFile("audacity.wav");

    // Audacity's start-up is racy at times (its plug-in check, its pipes): one more try.
    CommandResult audacity;
    for (int attempt = 1; attempt <= 2 && audacity.exitCode != 0; ++attempt)
    {
        const auto work = folder.getChildFile("work-" + juce::String(attempt));
        audacity = run({"python3", juce::String(QIM_HOSTS_DIR) + "/audacity-render.py", "--bundle",
                        QIM_LV2_BUNDLE_PATH, "--uri", lv2Uri, "--command", "QimPitch", "--input",
                        input.getFullPathName(), "--output", hosted.getFullPathName(), "--workdir",
                        work.getFullPathName()});
        std::cout << "Audacity, attempt " << attempt << ":\n" << audacity.output;
    }
    ASSERT_EQ(0, audacity.exitCode) << "Audacity's render failed; its log is above";

    double rate = 0.0, inputRate = 0.0;
    juce::String error;
    const auto out = readWav(hosted, rate, error);
    ASSERT_TRUE(error.isEmpty()) << error;
    const auto in = readWav(input, inputRate, error);
    ASSERT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(sampleRate, rate);
    ASSERT_EQ(2, out.getNumChannels());
    ASSERT_EQ(inputFrames, out.getNumSamples());

    juce::AudioBuffer<float> delayed(2, inputFrames);
    delayed.clear();
    for (int ch = 0; ch < 2; ++ch)
        delayed.copyFrom(ch, shifter::centreDelay, in, ch, 0, inputFrames - shifter::centreDelay);
    EXPECT_TRUE(qimtest::sameSamples(out, delayed));
    if (::testing::Test::HasFailure())
        std::cout << "Kept for inspection: " << folder.getFullPathName() << "\n";
    else
        folder.deleteRecursively();
}
} // namespace
