// Checks the built bundles in third-party hosts from Debian: lilv's lv2info and the sord RDF
// reader for the LV2 bundle's description, lv2file for LV2 renders at set control ports and
// presets, Ardour 7's headless Lua session for offline renders through the VST3 and LV2 bundles
// (the LV2 one also saved and reopened), and Audacity 3.2 applying the LV2 as an effect. Renders
// are compared with the processor driven directly by `qim-pitch render` at the same settings.

#include "CommandRun.h"
#include "Fft.h"
#include "ParameterIds.h"
#include "Presets.h"
#include "RenderFile.h"
#include "SampleComparison.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace qimtest;

namespace
{
const juce::String lv2Uri = "http://qim-audio.example/plugins/qim-pitch";
constexpr double sampleRate = 48000.0;
constexpr int inputFrames = 48000;
constexpr int tailFrames = qimtool::tailSamples; // what `qim-pitch render` adds after the input
const double inputHz[] = {440.0, 660.0};         // the input's tone on each channel

juce::File scratchFolder(const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile("qim-hosts-" + name, "");
    folder.createDirectory();
    return folder;
}

juce::File lv2Bundle()
{
    return juce::File(QIM_LV2_BUNDLE_PATH);
}

// LV2_PATH for a host that should find this bundle only.
juce::String lv2PathSetting()
{
    return "LV2_PATH=" + lv2Bundle().getParentDirectory().getFullPathName();
}

juce::StringArray factoryProgramNames()
{
    juce::StringArray names;
    for (const auto& preset : Presets::getFactoryPresets())
        names.add(preset.name);
    return names;
}

//==============================================================================
// Audio: the input every render uses, reading renders, comparing them.

juce::AudioBuffer<float> readWav(const juce::File& file, double& rate, juce::String& error,
                                 bool* isFloat = nullptr)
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
    if (isFloat != nullptr)
        *isFloat = reader->usesFloatingPointData && reader->bitsPerSample == 32;
    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A 440 Hz tone on the left and a 660 Hz tone on the right, each with quiet noise of its own so
// that the channels differ and an offset between two renders shows unambiguously. 32-bit float.
void writeInput(const juce::File& file)
{
    juce::AudioBuffer<float> audio(2, inputFrames);
    const float levels[] = {0.4f, 0.3f};
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::Random random(17 + ch);
        for (int n = 0; n < inputFrames; ++n)
            audio.setSample(ch, n,
                            levels[ch] *
                                    (float)std::sin(2.0 * M_PI * inputHz[ch] * n / sampleRate) +
                                0.05f * (2.0f * random.nextFloat() - 1.0f));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), sampleRate, 2, 32, {}, 0));
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

// `qim-pitch render` of `input` with `options`: the processor from a fresh start, the input's
// length plus a tail.
void renderDirect(const juce::File& input, const juce::File& output,
                  const std::vector<const char*>& options, juce::AudioBuffer<float>& audio)
{
    juce::StringArray command{QIM_RENDER_TOOL, "render", input.getFullPathName(),
                              output.getFullPathName()};
    for (const char* option : options)
        command.add(option);
    const auto result = runCommand(command);
    ASSERT_EQ(0, result.exitCode) << result.output;
    double rate = 0.0;
    juce::String error;
    audio = readWav(output, rate, error);
    ASSERT_TRUE(error.isEmpty()) << error;
    ASSERT_GT(audio.getMagnitude(0, audio.getNumSamples()), 0.1f) << "the reference is silent";
}

// The first `frames` frames of `audio` (hosts that keep the input's length cut the tail off).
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

// The strongest line of each channel sits within a semitone of the input's tone shifted by
// `semitones` (a delay-line shifter's lines are offset from the shifted tone).
void expectDominantLinesShiftedBy(const juce::AudioBuffer<float>& audio, double semitones)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const double expected = inputHz[ch] * std::exp2(semitones / 12.0);
        const double measured = dominantFrequency(spectrum(audio, ch));
        std::cout << "channel " << ch << ": strongest line " << measured << " Hz, "
                  << measured / inputHz[ch] << " times the input's " << inputHz[ch] << " Hz\n";
        EXPECT_NEAR(expected, measured, expected * (std::exp2(1.0 / 12.0) - 1.0))
            << "channel " << ch << ", " << semitones << " semitones";
    }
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

//==============================================================================
// lv2info: what lilv, the LV2 host library most Linux hosts use, reads from the bundle.

struct Lv2InfoPort
{
    std::set<juce::String> types; // class names after '#'
    juce::String symbol, name, designation;
};

TEST(Lv2Info, ListsNameAuthorPortsAndPresets)
{
    const auto result = runCommand({"env", lv2PathSetting(), "lv2info", lv2Uri});
    ASSERT_EQ(0, result.exitCode) << result.output;

    // "Key: value" lines, a value going on over lines without a key; ports start "Port N:".
    std::map<juce::String, juce::StringArray> fields; // the plug-in's, before its ports
    std::map<int, Lv2InfoPort> ports;
    int port = -1;
    juce::String key;
    for (const auto& rawLine : juce::StringArray::fromLines(result.output))
    {
        const auto line = rawLine.trim();
        if (line.isEmpty())
            continue;
        if (line.startsWith("Port ") && line.endsWith(":"))
        {
            port = line.fromFirstOccurrenceOf(" ", false, false).getIntValue();
            ports[port] = {};
            continue;
        }
        // "Key:" ends in a blank or the line; a URI's colon does not ("http://...").
        const auto afterColon = line.fromFirstOccurrenceOf(":", false, false);
        juce::String value = line;
        if (line.containsChar(':') && (afterColon.isEmpty() || afterColon.startsWithChar(' ')))
            key = line.upToFirstOccurrenceOf(":", false, false), value = afterColon.trim();
        if (port < 0)
        {
            fields[key].add(value);
            continue;
        }
        auto& p = ports[port];
        if (key == "Type")
            p.types.insert(value.fromLastOccurrenceOf("#", false, false));
        else if (key == "Symbol")
            p.symbol = value;
        else if (key == "Name")
            p.name = value;
        else if (key == "Designation")
            p.designation = value.fromLastOccurrenceOf("#", false, false);
    }

    EXPECT_EQ(juce::String("QIM PITCH"), fields["Name"].joinIntoString("|")) << result.output;
    EXPECT_EQ(juce::String("QIM Audio"), fields["Author"].joinIntoString("|")) << result.output;
    auto presets = fields["Presets"];
    presets.removeEmptyStrings();
    presets.sort(false);
    auto programs = factoryProgramNames();
    programs.sort(false);
    EXPECT_EQ(programs.joinIntoString("|"), presets.joinIntoString("|")) << result.output;

    int audioInputs = 0, audioOutputs = 0;
    std::map<int, juce::String> parameterPorts; // undesignated control inputs: index -> symbol/name
    for (const auto& [index, p] : ports)
    {
        SCOPED_TRACE("port " + std::to_string(index));
        EXPECT_EQ(0u, p.types.count("AtomPort"));
        if (p.types.count("AudioPort") != 0)
            (p.types.count("InputPort") != 0 ? audioInputs : audioOutputs)++;
        if (p.types.count("ControlPort") != 0 && p.types.count("InputPort") != 0 &&
            p.designation.isEmpty())
            parameterPorts[index] = p.symbol + "/" + p.name;
    }
    EXPECT_EQ(2, audioInputs) << result.output;
    EXPECT_EQ(2, audioOutputs) << result.output;
    const std::map<int, juce::String> expected{
        {4, "pitch/Pitch"}, {5, "mix/Mix"}, {6, "bypass/Bypass"}};
    EXPECT_EQ(expected, parameterPorts) << result.output;
}

//==============================================================================
// The description itself: dsp.ttl and manifest.ttl read with sordi, the RDF reader of Debian's
// sord, and checked in the N-Triples it writes.

struct Triple
{
    std::string subject, predicate, object;
    std::string datatype; // a typed literal's datatype IRI, else empty
};

// Splits N-Triples lines into terms: <iri>, _:blank, or a literal's lexical form (and type).
std::vector<Triple> parseNTriples(const juce::String& text)
{
    std::vector<Triple> triples;
    juce::StringArray lines;
    lines.addLines(text);
    for (const auto& line : lines)
    {
        std::vector<std::string> terms;
        std::string datatype;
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
                {
                    datatype =
                        rest.substring(3).upToFirstOccurrenceOf(">", false, false).toStdString();
                    rest = rest.fromFirstOccurrenceOf(">", false, false);
                }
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
            triples.push_back({terms[0], terms[1], terms[2], datatype});
    }
    return triples;
}

const std::string rdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string rdfsNs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string lv2Ns = "http://lv2plug.in/ns/lv2core#";
const std::string patchNs = "http://lv2plug.in/ns/ext/patch#";
const std::string atomNs = "http://lv2plug.in/ns/ext/atom#";
const std::string unitsNs = "http://lv2plug.in/ns/extensions/units#";
const std::string psetNs = "http://lv2plug.in/ns/ext/presets#";
const std::string stateNs = "http://lv2plug.in/ns/ext/state#";
const std::string xsdNs = "http://www.w3.org/2001/XMLSchema#";

// One Turtle file as triples (blank node labels are the file's own).
struct Rdf
{
    std::vector<Triple> triples;

    std::vector<const Triple*> find(const std::string& subject, const std::string& predicate) const
    {
        std::vector<const Triple*> found;
        for (const auto& t : triples)
            if (t.subject == subject && t.predicate == predicate)
                found.push_back(&t);
        return found;
    }

    std::set<std::string> values(const std::string& subject, const std::string& predicate) const
    {
        std::set<std::string> result;
        for (const auto* t : find(subject, predicate))
            result.insert(t->object);
        return result;
    }

    std::string one(const std::string& subject, const std::string& predicate) const
    {
        const auto found = values(subject, predicate);
        return found.size() == 1 ? *found.begin() : std::string("<missing or repeated>");
    }

    std::set<std::string> subjectsOfType(const std::string& type) const
    {
        std::set<std::string> result;
        for (const auto& t : triples)
            if (t.predicate == rdfNs + "type" && t.object == type)
                result.insert(t.subject);
        return result;
    }
};

void readTurtle(const juce::String& fileName, Rdf& rdf)
{
    const auto file = lv2Bundle().getChildFile(fileName);
    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    const auto result = runCommand({"sordi", "-i", "turtle", "-o", "ntriples",
                                    file.getFullPathName(), juce::URL(file).toString(false)});
    ASSERT_EQ(0, result.exitCode) << result.output;
    rdf.triples = parseNTriples(result.output);
    ASSERT_FALSE(rdf.triples.empty()) << result.output;
}

TEST(Lv2Description, ParametersAreThreeInputControlPortsWithRangesAndUnits)
{
    Rdf dsp;
    ASSERT_NO_FATAL_FAILURE(readTurtle("dsp.ttl", dsp));
    const auto plugin = lv2Uri.toStdString();

    struct Port
    {
        std::set<std::string> types, properties;
        std::string symbol, name, designation, unit, minimum, maximum, defaultValue;
    };
    std::map<int, Port> ports;
    for (const auto& node : dsp.values(plugin, lv2Ns + "port"))
    {
        const int index = std::stoi(dsp.one(node, lv2Ns + "index"));
        ASSERT_EQ(0u, ports.count(index)) << "two ports with index " << index;
        auto& port = ports[index];
        port.types = dsp.values(node, rdfNs + "type");
        port.properties = dsp.values(node, lv2Ns + "portProperty");
        port.symbol = dsp.one(node, lv2Ns + "symbol");
        port.name = dsp.one(node, lv2Ns + "name");
        const auto designations = dsp.values(node, lv2Ns + "designation");
        port.designation = designations.empty() ? "" : *designations.begin();
        const auto units = dsp.values(node, unitsNs + "unit");
        port.unit = units.empty() ? "" : *units.begin();
        port.minimum = dsp.one(node, lv2Ns + "minimum");
        port.maximum = dsp.one(node, lv2Ns + "maximum");
        port.defaultValue = dsp.one(node, lv2Ns + "default");
    }
    ASSERT_EQ(8u, ports.size());

    // The plug-in's own controls are the input control ports, none with a designation: no
    // free-wheeling or enabled switch for hosts that would show them as parameters.
    std::map<int, Port> parameters;
    std::map<int, std::string> designatedInputs;
    for (const auto& [index, port] : ports)
        if (port.types.count(lv2Ns + "ControlPort") != 0 &&
            port.types.count(lv2Ns + "InputPort") != 0)
        {
            if (port.designation.empty())
                parameters[index] = port;
            else
                designatedInputs[index] = port.designation;
        }
    EXPECT_TRUE(designatedInputs.empty());
    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE("audio port " + std::to_string(index));
        EXPECT_EQ(1u, ports[index].types.count(lv2Ns + "AudioPort"));
        EXPECT_EQ(1u, ports[index].types.count(lv2Ns + (index < 2 ? "InputPort" : "OutputPort")));
    }

    const struct
    {
        int index;
        const char *symbol, *name;
        double minimum, maximum, defaultValue;
        std::string unit;
        bool toggled;
    } expected[] = {
        {4, "pitch", "Pitch", -24.0, 24.0, 0.0, unitsNs + "semitone12TET", false},
        {5, "mix", "Mix", 0.0, 100.0, 100.0, unitsNs + "pc", false},
        {6, "bypass", "Bypass", 0.0, 1.0, 0.0, "", true},
    };
    ASSERT_EQ(std::size(expected), parameters.size());
    for (const auto& want : expected)
    {
        SCOPED_TRACE(want.symbol);
        ASSERT_EQ(1u, parameters.count(want.index));
        const auto& port = parameters[want.index];
        EXPECT_EQ(want.symbol, port.symbol);
        EXPECT_EQ(want.name, port.name);
        EXPECT_EQ(want.minimum, std::stod(port.minimum));
        EXPECT_EQ(want.maximum, std::stod(port.maximum));
        EXPECT_EQ(want.defaultValue, std::stod(port.defaultValue));
        EXPECT_EQ(want.unit, port.unit);
        EXPECT_EQ(want.toggled ? 1u : 0u, port.properties.count(lv2Ns + "toggled"));
    }

    // Nothing is left of parameters as patch properties carried in atom messages.
    std::vector<std::string> leftovers;
    for (const auto& t : dsp.triples)
        if (t.object == lv2Ns + "Parameter" || t.object == atomNs + "AtomPort" ||
            t.predicate == patchNs + "writable" || t.predicate == patchNs + "readable")
            leftovers.push_back(t.subject + " " + t.predicate + " " + t.object);
    EXPECT_TRUE(leftovers.empty()) << ::testing::PrintToString(leftovers);
}

// Each factory program is a preset that carries, beside the program number in its state, the
// values the program gives pitch and mix as port values (hosts that apply only port values then
// apply it), and none for bypass, which a program leaves alone. The values are decimals, which
// lilv hands to hosts as floats (an integer literal would reach them as an atom:Int).
TEST(Lv2Description, FactoryPresetsCarryTheirProgramsPortValues)
{
    Rdf manifest;
    ASSERT_NO_FATAL_FAILURE(readTurtle("manifest.ttl", manifest));
    const auto plugin = lv2Uri.toStdString();

    std::map<std::string, std::string> presetByLabel;
    for (const auto& preset : manifest.subjectsOfType(psetNs + "Preset"))
    {
        EXPECT_EQ(plugin, manifest.one(preset, lv2Ns + "appliesTo"));
        presetByLabel[manifest.one(preset, rdfsNs + "label")] = preset;
    }

    PitchProcessor processor;
    ASSERT_EQ((size_t)processor.getNumPrograms(), presetByLabel.size());
    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        const auto name = processor.getProgramName(program).toStdString();
        SCOPED_TRACE(name);
        ASSERT_EQ(1u, presetByLabel.count(name));
        const auto& preset = presetByLabel[name];

        processor.setCurrentProgram(program);
        const std::map<std::string, float> expected{
            {"pitch", qimtest::plain(processor, Params::pitch)},
            {"mix", qimtest::plain(processor, Params::mix)}};

        std::map<std::string, float> portValues;
        for (const auto& node : manifest.values(preset, lv2Ns + "port"))
        {
            const auto symbol = manifest.one(node, lv2Ns + "symbol");
            const auto value = manifest.find(node, psetNs + "value");
            ASSERT_EQ(1u, value.size()) << symbol;
            EXPECT_TRUE(value[0]->datatype == xsdNs + "decimal" ||
                        value[0]->datatype == xsdNs + "float")
                << symbol << " = \"" << value[0]->object << "\"^^<" << value[0]->datatype << ">";
            portValues[symbol] = (float)std::stod(value[0]->object);
        }
        EXPECT_EQ(expected, portValues);

        const auto state = manifest.one(preset, stateNs + "state");
        EXPECT_EQ(std::to_string(program), manifest.one(state, plugin + ":Program"));
    }
}

//==============================================================================
// lv2file (Debian's lv2file): renders a file through the LV2, setting control ports (-p) and
// applying presets (-P). It writes its output in the input's sample format and at the input's
// length: with a float input the output can be compared bit for bit with the processor's.

CommandResult runLv2File(const juce::StringArray& arguments)
{
    juce::StringArray command{"env", lv2PathSetting(), "lv2file"};
    command.addArray(arguments);
    command.add(lv2Uri);
    return runCommand(command);
}

TEST(Lv2File, NamesPitchMixAndBypassAmongTheControlPorts)
{
    // lv2file -n exits with 1 after listing: its listing is what counts.
    const auto result = runLv2File({"-n"});
    juce::StringArray controlPorts;
    bool inControls = false;
    for (const auto& line : juce::StringArray::fromLines(result.output))
    {
        if (line.startsWith("=="))
            inControls = line == "==Control Ports==";
        else if (inControls && line.isNotEmpty())
            controlPorts.add(line);
    }
    EXPECT_EQ(juce::String("pitch: Pitch|mix: Mix|bypass: Bypass"),
              controlPorts.joinIntoString("|"))
        << result.output;
}

struct Lv2FileRender
{
    const char* name;
    std::vector<const char*> lv2fileArguments;
    // The same settings for `qim-pitch render`; none: the output must be the input itself.
    std::vector<const char*> directOptions;
    double semitones; // where the strongest lines must sit
};

std::ostream& operator<<(std::ostream& os, const Lv2FileRender& r)
{
    return os << r.name;
}

// A render in a scratch folder of its own, kept for inspection when the render fails.
template <typename Render> class RenderInFolder : public ::testing::TestWithParam<Render>
{
protected:
    void SetUp() override { folder = scratchFolder(this->GetParam().name); }

    void TearDown() override
    {
        if (this->HasFailure())
            std::cout << "Kept for inspection: " << folder.getFullPathName() << "\n";
        else
            folder.deleteRecursively();
    }

    juce::File folder;
};

class Lv2FileRenders : public RenderInFolder<Lv2FileRender>
{
};

TEST_P(Lv2FileRenders, MatchTheProcessorBitForBit)
{
    const auto& render = GetParam();
    const auto input = folder.getChildFile("input.wav");
    ASSERT_NO_FATAL_FAILURE(writeInput(input));

    const auto hosted = folder.getChildFile("lv2file.wav");
    juce::StringArray arguments{"-i", input.getFullPathName(), "-o", hosted.getFullPathName()};
    for (const char* argument : render.lv2fileArguments)
        arguments.add(argument);
    const auto result = runLv2File(arguments);
    ASSERT_EQ(0, result.exitCode) << result.output;

    double rate = 0.0;
    bool isFloat = false;
    juce::String error;
    const auto out = readWav(hosted, rate, error, &isFloat);
    ASSERT_TRUE(error.isEmpty()) << error;
    EXPECT_EQ(sampleRate, rate);
    EXPECT_TRUE(isFloat) << "lv2file did not write 32-bit float";
    ASSERT_EQ(2, out.getNumChannels());
    ASSERT_EQ(inputFrames, out.getNumSamples());

    juce::AudioBuffer<float> reference;
    if (render.directOptions.empty())
    {
        reference = readWav(input, rate, error);
        ASSERT_TRUE(error.isEmpty()) << error;
    }
    else
    {
        ASSERT_NO_FATAL_FAILURE(renderDirect(input, folder.getChildFile("direct.wav"),
                                             render.directOptions, reference));
    }
    EXPECT_TRUE(qimtest::sameSamples(out, firstFrames(reference, inputFrames)));
    expectDominantLinesShiftedBy(out, render.semitones);
}

INSTANTIATE_TEST_SUITE_P(
    ThirdPartyHosts, Lv2FileRenders,
    ::testing::Values(
        Lv2FileRender{"PitchPortOctaveUp", {"-p", "pitch:12"}, {"--pitch", "12"}, 12.0},
        Lv2FileRender{"OctaveUpPreset", {"-P", "Octave Up"}, {"--pitch", "12"}, 12.0},
        Lv2FileRender{"DetunePreset", {"-P", "Detune"}, {"--pitch", "0.2", "--mix", "50"}, 0.2},
        // lv2file applies a preset, then the ports given: the port wins over the program.
        Lv2FileRender{"PitchPortAfterOctaveUpPreset",
                      {"-P", "Octave Up", "-p", "pitch:7"},
                      {"--pitch", "7"},
                      7.0},
        Lv2FileRender{"BypassPortWhileOctaveUp",
                      {"-p", "pitch:12", "-p", "bypass:1"},
                      {"--pitch", "12", "--bypass"},
                      0.0},
        // A port set back to its default after a preset moved the parameter.
        Lv2FileRender{"PitchPortAtDefaultAfterOctaveUpPreset",
                      {"-P", "Octave Up", "-p", "pitch:0"},
                      {"--pitch", "0"},
                      0.0},
        // All dry: the input itself, not delayed.
        Lv2FileRender{"MixPortZero", {"-p", "mix:0"}, {}, 0.0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
// Ardour's VST3 scanner: the classes of the factory as a host lists them.

TEST(ArdourScan, ListsTheThreeClassesInOrderAndFindsThePlugIn)
{
    const auto home = scratchFolder("ardour-scan");
    const auto result =
        runCommand({"env", "HOME=" + home.getFullPathName(), "LD_LIBRARY_PATH=/usr/lib/ardour7",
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
    // semitones, mix 0..100 %), the control ports' own values for LV2.
    const char* ardourParams;
    std::vector<const char*> directOptions; // the same settings for `qim-pitch render`
    Agreement agreement;
    double leftHz = 0.0, rightHz = 0.0; // dominant frequencies of a spectrum render
    // Set and saved in one Ardour process, reopened and exported in another.
    bool reopen = false;
    // Presets applied through Ardour's preset menu, in order, before the parameters are set.
    const char* ardourPresets = "";
    // What the reopened session's controls must read, as ardourParams gives them; when empty,
    // ardourParams itself.
    const char* reopenedControls = "";
};

std::ostream& operator<<(std::ostream& os, const ArdourRender& r)
{
    return os << r.name;
}

// What the last Ardour process of a render reported ("QIM: ..." lines of its last attempt).
struct ArdourReport
{
    struct Parameter
    {
        int index;
        double value;
    };
    struct Control
    {
        juce::String kind, name, label;
    };
    std::map<juce::String, Parameter> parameters; // by label
    std::vector<Control> controls;
};

// "Label=value,Label=value" as a map.
std::map<juce::String, double> parseSettings(const juce::String& settings)
{
    std::map<juce::String, double> values;
    juce::StringArray items;
    items.addTokens(settings, ",", "");
    for (const auto& item : items)
        values[item.upToFirstOccurrenceOf("=", false, false)] =
            item.fromFirstOccurrenceOf("=", false, false).getDoubleValue();
    return values;
}

// The plug-in's own saved values ("pitch", "mix", "bypass") in the VST3 state chunk that Ardour
// saved in `session` (a .ardour file holding one VST3 plug-in): Ardour's base64 of the VST3
// preset layout, whose component state starts with the processor's parameter tree.
std::map<juce::String, double> vst3PluginState(const juce::File& session)
{
    const auto xml = juce::parseXML(session);
    if (xml == nullptr)
        return {};
    const juce::XmlElement* chunk = nullptr;
    std::function<void(const juce::XmlElement&)> find = [&](const juce::XmlElement& element)
    {
        for (auto* child : element.getChildIterator())
            if (chunk == nullptr)
            {
                if (child->hasTagName("vst3"))
                    chunk = child->getChildByName("chunk");
                else
                    find(*child);
            }
    };
    find(*xml);
    if (chunk == nullptr)
        return {};
    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, chunk->getAllSubText().trim()))
        return {};
    const auto* bytes = static_cast<const char*>(decoded.getData());
    const auto size = decoded.getDataSize();
    const char root[] = "PARAMETERS";
    const auto* start = std::search(bytes, bytes + size, root, root + sizeof(root));
    if (start == bytes + size)
        return {};
    const auto tree = juce::ValueTree::readFromData(start, (size_t)(bytes + size - start));
    std::map<juce::String, double> values;
    for (const auto& child : tree)
        values[child["id"].toString()] = (double)child["value"];
    return values;
}

ArdourReport parseArdourReport(const juce::String& output, bool reopened)
{
    const auto lines = juce::StringArray::fromLines(output);
    const juce::String start = reopened ? "QIM: reopened" : "QIM: region length";
    int first = 0;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(start))
            first = i;

    auto quoted = [](const juce::String& text, int which)
    {
        auto rest = text;
        for (int i = 0; i < which; ++i)
            rest = rest.fromFirstOccurrenceOf("'", false, false)
                       .fromFirstOccurrenceOf("'", false, false);
        return rest.fromFirstOccurrenceOf("'", false, false)
            .upToFirstOccurrenceOf("'", false, false);
    };
    ArdourReport report;
    for (int i = first; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        // QIM: parameter N 'Label' port P range A..B default D value V
        if (line.startsWith("QIM: parameter "))
            report.parameters[quoted(line, 0)] = {
                line.fromFirstOccurrenceOf("parameter ", false, false).getIntValue(),
                line.fromLastOccurrenceOf(" value ", false, false).getDoubleValue()};
        // QIM: control KIND ID 'NAME' label 'LABEL' range ...
        if (line.startsWith("QIM: control "))
            report.controls.push_back({line.fromFirstOccurrenceOf("control ", false, false)
                                           .upToFirstOccurrenceOf(" ", false, false),
                                       quoted(line, 0), quoted(line, 1)});
    }
    return report;
}

class ArdourRenders : public RenderInFolder<ArdourRender>
{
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
                                  folder.getChildFile("ardour").getFullPathName(),
                                  "--crash-reporter",
                                  QIM_CRASH_REPORTER};
    if (*render.ardourParams != 0) // JUCE drops empty arguments
        hostCommand.addArray({"--params", render.ardourParams});
    if (*render.ardourPresets != 0)
        hostCommand.addArray({"--presets", render.ardourPresets});
    if (render.reopen)
        hostCommand.add("--reopen");
    const auto ardour = runCommand(hostCommand);
    std::cout << ardour.output;
    ASSERT_EQ(0, ardour.exitCode) << "Ardour's render failed; its log is above";

    const auto report = parseArdourReport(ardour.output, render.reopen);
    if (vst3)
    {
        // What the parameter settings rely on: Ardour's indices 0-2 are our parameters (3 is
        // the host bypass JUCE adds; the program parameter is not listed).
        for (const char* line : {"QIM: parameter 0 'Pitch'", "QIM: parameter 1 'Mix'",
                                 "QIM: parameter 2 'Bypass'", "QIM: parameter 3 'Bypass'"})
            EXPECT_TRUE(ardour.output.contains(line)) << line;
        EXPECT_FALSE(ardour.output.contains("QIM: parameter 4"));

        // The plug-in came back with the values it was saved with, whatever program Ardour
        // applied before: its own state in the reopened session holds the direct render's.
        if (render.reopen)
        {
            const auto state =
                vst3PluginState(folder.getChildFile("ardour/session/reopened.ardour"));
            for (size_t i = 0; i + 1 < render.directOptions.size(); i += 2)
            {
                const auto id = juce::String(render.directOptions[i]).substring(2);
                ASSERT_EQ(1u, state.count(id)) << "no " << id << " in the reopened state";
                std::cout << "reopened plug-in state: " << id << " " << state.at(id) << "\n";
                EXPECT_NEAR(juce::String(render.directOptions[i + 1]).getDoubleValue(),
                            state.at(id), 1e-4)
                    << id;
            }
        }
    }
    else
    {
        // The control inputs as set_processor_param counts them: pitch 0, mix 1, bypass 2.
        const struct
        {
            const char* label;
            int index;
        } indices[] = {{"Pitch", 0}, {"Mix", 1}, {"Bypass", 2}};
        for (const auto& want : indices)
        {
            ASSERT_EQ(1u, report.parameters.count(want.label)) << want.label;
            EXPECT_EQ(want.index, report.parameters.at(want.label).index) << want.label;
        }
        // Its automatable controls: our three and nothing else, no property controls (which
        // patch parameters would be) and nothing hidden.
        std::vector<juce::String> shown, hidden;
        for (const auto& control : report.controls)
        {
            EXPECT_EQ(juce::String("plug-in"), control.kind) << control.name;
            EXPECT_FALSE(control.name.startsWith("property-")) << control.name;
            (control.name == "hidden" ? hidden : shown).push_back(control.label);
        }
        EXPECT_EQ((std::vector<juce::String>{"Pitch", "Mix", "Bypass"}), shown);
        EXPECT_TRUE(hidden.empty());
    }

    // A reopened session's controls read what was set and saved in the other process.
    if (render.reopen)
    {
        const auto expected = parseSettings(*render.reopenedControls != 0 ? render.reopenedControls
                                                                          : render.ardourParams);
        for (const auto& [label, value] : expected)
        {
            ASSERT_EQ(1u, report.parameters.count(label)) << label;
            std::cout << "reopened: " << label << " reads " << report.parameters.at(label).value
                      << "\n";
            // VST3 values are normalised floats, printed to nine digits.
            EXPECT_NEAR(value, report.parameters.at(label).value, 1e-6) << label;
        }
    }

    // The processor itself, same input and settings.
    juce::AudioBuffer<float> b;
    ASSERT_NO_FATAL_FAILURE(
        renderDirect(input, folder.getChildFile("direct.wav"), render.directOptions, b));

    double hostedRate = 0.0;
    juce::String error;
    const auto a = readWav(hosted, hostedRate, error);
    ASSERT_TRUE(error.isEmpty()) << error;

    // Ardour's export covers exactly the range asked for, at the session rate, in stereo.
    EXPECT_EQ(sampleRate, hostedRate);
    ASSERT_EQ(2, a.getNumChannels());
    ASSERT_EQ(inputFrames + tailFrames, a.getNumSamples());
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());

    if (render.agreement == Agreement::samples)
    {
        const int lag = bestLag(a, b, 4096);
        const float difference = maxDifference(a, b, lag);
        std::cout << "Ardour against direct: offset " << lag << " samples, largest difference "
                  << difference << "\n";
        // The plug-in reports no latency, so Ardour adds no compensation: the export starts
        // at the session start, and Ardour's unity gain stages change nothing.
        EXPECT_EQ(0, lag);
        EXPECT_EQ(0.0f, difference);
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
                                               "Lv2Defaults", "LV2", "", {}, Agreement::samples},
                                           ArdourRender{"Lv2Unshifted50PercentMix",
                                                        "LV2",
                                                        "Mix=50",
                                                        {"--pitch", "0", "--mix", "50"},
                                                        Agreement::samples},
                                           ArdourRender{"Lv2FifthSavedAndReopened",
                                                        "LV2",
                                                        "Pitch=7",
                                                        {"--pitch", "7", "--mix", "100"},
                                                        Agreement::spectrum,
                                                        inputHz[0] * std::exp2(7.0 / 12.0),
                                                        inputHz[1] * std::exp2(7.0 / 12.0),
                                                        true},
                                           // A preset chosen in Ardour's menu, another one, a
                                           // control turned, the session saved: reopening gives
                                           // back what was saved, not the last preset's values
                                           // (Ardour applies that preset again as it reopens).
                                           ArdourRender{"Vst3PresetsThenMixSavedAndReopened",
                                                        "VST3",
                                                        "Mix=0.9",
                                                        {"--pitch", "12", "--mix", "90"},
                                                        Agreement::spectrum,
                                                        880.0,
                                                        1320.0,
                                                        true,
                                                        "Fifth,Octave Up",
                                                        "Pitch=0.75,Mix=0.9"},
                                           ArdourRender{"Lv2PresetsThenMixSavedAndReopened",
                                                        "LV2",
                                                        "Mix=90",
                                                        {"--pitch", "12", "--mix", "90"},
                                                        Agreement::spectrum,
                                                        880.0,
                                                        1320.0,
                                                        true,
                                                        "Fifth,Octave Up",
                                                        "Pitch=12,Mix=90"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

//==============================================================================
// Audacity 3.2: the LV2 bundle applied as an effect, through Audacity's scripting pipe
// (hosts/audacity-render.py), in one Audacity session. Audacity keeps the selection's length, so
// the end of a render's tail is not in its output; it starts every effect from a fresh instance,
// so its renders match the processor's bit for bit.

TEST(Audacity, AppliesTheLv2ThroughItsPresetsBitForBit)
{
    const auto folder = scratchFolder("audacity");
    const auto input = folder.getChildFile("input.wav");
    ASSERT_NO_FATAL_FAILURE(writeInput(input));
    const auto defaults = folder.getChildFile("defaults.wav");
    const auto scripted = folder.getChildFile("scripted.wav");
    const auto fifth = folder.getChildFile("fifth.wav");
    const auto octaveUp = folder.getChildFile("octave-up.wav");

    // Settings as Audacity stores them: it names every control input. A user preset must name
    // them all (with one left out, Audacity stopped answering its pipe).
    const juce::String fifthSettings = R"(Bypass="0" Mix="100" Pitch="7")";

    // Audacity's start-up is racy at times (its plug-in check, its pipes): one more try.
    CommandResult audacity;
    for (int attempt = 1; attempt <= 2 && audacity.exitCode != 0; ++attempt)
    {
        const auto work = folder.getChildFile("work-" + juce::String(attempt));
        audacity = runCommand(
            {"python3", juce::String(QIM_HOSTS_DIR) + "/audacity-render.py", "--bundle",
             QIM_LV2_BUNDLE_PATH, "--uri", lv2Uri, "--command", "QimPitch", "--input",
             input.getFullPathName(), "--workdir", work.getFullPathName(), "--user-preset", "Fifth",
             fifthSettings,
             // As Audacity has it in a fresh home: the plug-in's defaults.
             "--render", defaults.getFullPathName(),
             // Every setting on the command line: Audacity 3.2.4 applies none of
             // them to an LV2 effect (and says OK), so this runs as the last one did.
             "--render", scripted.getFullPathName(), "Pitch=7", "Mix=100", "Bypass=0",
             // A preset Audacity applies: a user preset, then a factory preset.
             "--render", fifth.getFullPathName(), R"(Use_Preset="User Preset:Fifth")", "--render",
             octaveUp.getFullPathName(), R"(Use_Preset="Factory Preset:Octave Up")"});
        std::cout << "Audacity, attempt " << attempt << ":\n" << audacity.output;
    }
    ASSERT_EQ(0, audacity.exitCode) << "Audacity's render failed; its log is above";

    // The parameters Audacity keeps for the effect, with their defaults: our three ports.
    std::map<juce::String, juce::String> parameters;
    for (const auto& line : juce::StringArray::fromLines(audacity.output))
        if (line.startsWith("parameters: "))
        {
            juce::StringArray tokens;
            tokens.addTokens(line.fromFirstOccurrenceOf(": ", false, false), " ", "\"");
            for (const auto& token : tokens)
                parameters[token.upToFirstOccurrenceOf("=", false, false)] =
                    token.fromFirstOccurrenceOf("=", false, false).unquoted();
        }
    EXPECT_EQ(
        (std::map<juce::String, juce::String>{{"Bypass", "0"}, {"Mix", "100"}, {"Pitch", "0"}}),
        parameters);

    double rate = 0.0, inputRate = 0.0;
    juce::String error;
    const auto in = readWav(input, inputRate, error);
    ASSERT_TRUE(error.isEmpty()) << error;
    std::map<juce::String, juce::AudioBuffer<float>> outputs;
    for (const auto& file : {defaults, scripted, fifth, octaveUp})
    {
        outputs[file.getFileNameWithoutExtension()] = readWav(file, rate, error);
        ASSERT_TRUE(error.isEmpty()) << error;
        EXPECT_EQ(sampleRate, rate);
        ASSERT_EQ(2, outputs[file.getFileNameWithoutExtension()].getNumChannels());
        ASSERT_EQ(inputFrames, outputs[file.getFileNameWithoutExtension()].getNumSamples());
    }

    // At its defaults the plug-in delays the input by its centre delay.
    juce::AudioBuffer<float> delayed(2, inputFrames);
    delayed.clear();
    for (int ch = 0; ch < 2; ++ch)
        delayed.copyFrom(ch, shifter::centreDelay, in, ch, 0, inputFrames - shifter::centreDelay);
    EXPECT_TRUE(qimtest::sameSamples(outputs["defaults"], delayed));
    EXPECT_TRUE(qimtest::sameSamples(outputs["scripted"], outputs["defaults"]));

    const struct
    {
        const char* output;
        std::vector<const char*> directOptions;
        double semitones;
    } presets[] = {{"fifth", {"--pitch", "7"}, 7.0}, {"octave-up", {"--pitch", "12"}, 12.0}};
    for (const auto& preset : presets)
    {
        SCOPED_TRACE(preset.output);
        juce::AudioBuffer<float> direct;
        ASSERT_NO_FATAL_FAILURE(renderDirect(
            input, folder.getChildFile(juce::String("direct-") + preset.output + ".wav"),
            preset.directOptions, direct));
        const auto& out = outputs[preset.output];
        EXPECT_TRUE(qimtest::sameSamples(out, firstFrames(direct, inputFrames)));
        expectDominantLinesShiftedBy(out, preset.semitones);
    }

    if (::testing::Test::HasFailure())
        std::cout << "Kept for inspection: " << folder.getFullPathName() << "\n";
    else
        folder.deleteRecursively();
}
} // namespace
