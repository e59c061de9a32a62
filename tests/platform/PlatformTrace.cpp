// qim-platform-trace: what one build of the plug-in does, in lines of text that another build's
// trace must match exactly. Built on Linux and for Windows (run under Wine); the Windows checks
// compare the two.
//
//   qim-platform-trace render BUNDLE   the engine's paths, then one line per render scenario with
//                                      a hash of the built-in processor's output (on every code
//                                      path this machine has, which must agree) and of the
//                                      bundle's, loaded as a host loads it
//   qim-platform-trace host BUNDLE     what a host sees: the factory's classes, the parameters
//                                      and the programs' names
//   qim-platform-trace state BUNDLE IN|- OUT
//                                      restores the state IN into the bundle (or, for -, makes
//                                      one: program Fifth, pitch -5.5, mix 70), saves its state
//                                      into OUT, and prints the parameters it holds (the program
//                                      is in the state's bytes)
//
// Exit status 0 when it could do the work, 1 otherwise (the line printed says why).

#include "BlockLoop.h"
#include "Failure.h"
#include "MessagePump.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "ShifterPaths.h"
#include "Vst3Bundle.h"

// The SDK's declarations only: its implementation is compiled into the shared code.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using Instance = juce::AudioProcessor;

// A signal that is the same on every platform: a linear congruential generator's noise under a
// slow sweep made by the same integer steps (no C library function on the way).
juce::AudioBuffer<float> testSignal(int numChannels, int numSamples)
{
    juce::AudioBuffer<float> signal(numChannels, numSamples);
    std::uint32_t state = 12345;
    for (int n = 0; n < numSamples; ++n)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            state = state * 1664525u + 1013904223u;
            const float noise = (float)(state >> 8) / 16777216.0f - 0.5f;
            const float saw = (float)((n * (ch + 3)) % 200) / 100.0f - 1.0f;
            signal.setSample(ch, n, 0.4f * noise + 0.3f * saw);
        }
    return signal;
}

std::uint64_t hashOf(const juce::AudioBuffer<float>& audio)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            std::uint32_t bits;
            const float sample = audio.getSample(ch, n);
            std::memcpy(&bits, &sample, sizeof(bits));
            for (int b = 0; b < 4; ++b)
                hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
        }
    return hash;
}

// Sets the first parameter of that name through the plug-in's own range, as a host's automation
// would: for the bundle the plug-in's own parameter comes before the host's bypass.
void setPlain(Instance& instance, const char* name, const juce::String& id, float plainValue)
{
    static PitchProcessor reference;
    const float normalised = reference.apvts.getParameter(id)->convertTo0to1(plainValue);
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(64) == name)
        {
            parameter->setValueNotifyingHost(normalised);
            return;
        }
    qimtool::fail(juce::String("the plug-in has no parameter ") + name);
}

float plainValue(Instance& instance, const char* name, const juce::String& id)
{
    static PitchProcessor reference;
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(64) == name)
            return reference.apvts.getParameter(id)->convertFrom0to1(parameter->getValue());
    qimtool::fail(juce::String("the plug-in has no parameter ") + name);
}

struct Scenario
{
    juce::String name;
    double sampleRate;
    int numChannels, numSamples;
    std::vector<int> blockSizes;
    int program;
    // Called before each block with its index: the automation.
    std::function<void(Instance&, int block)> automation;
};

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    const auto none = [](Instance&, int) {};
    for (int program = 0; program < 5; ++program)
        list.push_back(
            {"program-" + juce::String(program), 48000.0, 2, 48000, {512}, program, none});

    // Every pitch the parameter takes, -24 to 24 in 0.1 steps, one per block.
    list.push_back({"pitch-sweep", 48000.0, 2, 481 * 128, {128}, 0, [](Instance& p, int block) {
                        setPlain(p, "Pitch", Params::pitch, -24.0f + 0.1f * (float)(block % 481));
                    }});
    // Mix from 0 to 100 % and back, one step per block, at a fixed pitch.
    list.push_back({"mix-changes",
                    44100.0,
                    2,
                    401 * 100,
                    {100},
                    3,
                    [](Instance& p, int block)
                    {
                        const int step = block % 400;
                        setPlain(p, "Mix", Params::mix,
                                 (float)(step <= 200 ? step : 400 - step) * 0.5f);
                    }});
    // Irregular blocks, as hosts deliver them, with the bypass switched on and off.
    list.push_back({"irregular-blocks-bypass",
                    48000.0,
                    2,
                    30000,
                    {1, 64, 333, 4096, 7},
                    1,
                    [](Instance& p, int block) {
                        setPlain(p, "Bypass", Params::bypass, (block / 3) % 5 == 4 ? 1.0f : 0.0f);
                    }});

    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int channels : {1, 2})
            for (int block : {1, 480, 4096})
                list.push_back({"fifth-" + juce::String((int)rate) + "-ch" +
                                    juce::String(channels) + "-block" + juce::String(block),
                                rate,
                                channels,
                                block == 1 ? 6000 : 20000,
                                {block},
                                3,
                                [](Instance& p, int) { setPlain(p, "Mix", Params::mix, 70.0f); }});
    return list;
}

juce::AudioBuffer<float> renderOn(Instance& instance, const Scenario& s)
{
    const auto set =
        s.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!instance.setBusesLayout(layout))
        qimtool::fail("the plug-in refuses the layout of " + s.name);
    int largest = 0;
    for (int size : s.blockSizes)
        largest = juce::jmax(largest, size);
    instance.setRateAndBufferSizeDetails(s.sampleRate, largest);
    instance.prepareToPlay(s.sampleRate, largest);
    instance.setCurrentProgram(s.program);

    auto audio = testSignal(s.numChannels, s.numSamples);
    qimtool::processInBlocks(instance, audio, s.blockSizes,
                             [&](int block) { s.automation(instance, block); });
    instance.releaseResources();
    return audio;
}

const char* cosineName(shifter::Cosine form)
{
    switch (form)
    {
    case shifter::Cosine::vectorFma:
        return "vectorFma";
    case shifter::Cosine::vectorSse2:
        return "vectorSse2";
    case shifter::Cosine::library:
        break;
    }
    return "library";
}

int traceRenders(const juce::String& bundle)
{
    const auto chosen = shifter::chosenPaths();
    std::printf("paths cosine=%s avx2=%d\n", cosineName(chosen.cosine), chosen.avx2 ? 1 : 0);
    const auto hosted = qimtool::loadVst3Bundle(bundle, 48000.0, 512);
    int status = 0;
    for (const auto& scenario : scenarios())
    {
        std::uint64_t builtIn = 0;
        bool first = true;
        for (const auto& paths : shifter::availablePaths())
        {
            PitchProcessor processor;
            processor.useShifterPaths(paths);
            const auto hash = hashOf(renderOn(processor, scenario));
            if (!first && hash != builtIn)
            {
                std::printf("paths disagree on %s: cosine=%s avx2=%d\n", scenario.name.toRawUTF8(),
                            cosineName(paths.cosine), paths.avx2 ? 1 : 0);
                status = 1;
            }
            builtIn = first ? hash : builtIn;
            first = false;
        }
        std::printf("scenario %s built-in=%016llx bundle=%016llx\n", scenario.name.toRawUTF8(),
                    (unsigned long long)builtIn,
                    (unsigned long long)hashOf(renderOn(*hosted, scenario)));
    }
    return status;
}

// The classes of the bundle's factory, read through its raw interface as a host does first.
void traceFactory(const juce::String& bundlePath)
{
    using namespace Steinberg;
    const juce::File bundle(bundlePath);
#ifdef _WIN32
    const auto module = bundle.getChildFile("Contents/x86_64-win/" + bundle.getFileName());
#else
    const auto module = bundle.getChildFile("Contents/x86_64-linux/" +
                                            bundle.getFileNameWithoutExtension() + ".so");
#endif
    juce::DynamicLibrary library;
    if (!library.open(module.getFullPathName()))
        qimtool::fail("cannot load " + module.getFullPathName());
    using FactoryFn = IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<FactoryFn>(library.getFunction("GetPluginFactory"));
    if (getFactory == nullptr)
        qimtool::fail("no GetPluginFactory in " + module.getFullPathName());
    IPluginFactory* factory = getFactory();
    PFactoryInfo info;
    factory->getFactoryInfo(&info);
    std::printf("factory vendor=%s\n", info.vendor);
    const int count = factory->countClasses();
    for (int i = 0; i < count; ++i)
    {
        PClassInfo classInfo;
        factory->getClassInfo(i, &classInfo);
        // The printed form is the same on every platform (the bytes' order is not).
        char id[64] = {};
        FUID::fromTUID(classInfo.cid).toString(id);
        std::printf("class %d id=%s category=\"%s\" name=\"%s\"\n", i, id, classInfo.category,
                    classInfo.name);
    }
    factory->release();
}

int traceHost(const juce::String& bundle)
{
    traceFactory(bundle);
    const auto hosted = qimtool::loadVst3Bundle(bundle, 48000.0, 512);
    std::printf("plug-in name=\"%s\" latency=%d\n", hosted->getName().toRawUTF8(),
                hosted->getLatencySamples());
    for (auto* parameter : hosted->getParameters())
        std::printf("parameter \"%s\" default=%g steps=%d\n", parameter->getName(64).toRawUTF8(),
                    parameter->getDefaultValue(), parameter->getNumSteps());
    // What each program does is in the render trace (a scenario per program).
    for (int i = 0; i < hosted->getNumPrograms(); ++i)
        std::printf("program %d \"%s\"\n", i, hosted->getProgramName(i).toRawUTF8());
    return 0;
}

int traceState(const juce::String& bundle, const juce::String& in, const juce::String& out)
{
    const auto hosted = qimtool::loadVst3Bundle(bundle, 48000.0, 512);
    if (in == "-")
    {
        hosted->setCurrentProgram(3);
        setPlain(*hosted, "Pitch", Params::pitch, -5.5f);
        setPlain(*hosted, "Mix", Params::mix, 70.0f);
    }
    else
    {
        juce::MemoryBlock saved;
        if (!juce::File(in).loadFileAsData(saved))
            qimtool::fail("cannot read " + in);
        hosted->setStateInformation(saved.getData(), (int)saved.getSize());
    }
    juce::MemoryBlock state;
    hosted->getStateInformation(state);
    if (!juce::File(out).replaceWithData(state.getData(), state.getSize()))
        qimtool::fail("cannot write " + out);
    qimtest::pumpMessages(50);
    std::printf("pitch=%.9g mix=%.9g bypass=%.9g\n", plainValue(*hosted, "Pitch", Params::pitch),
                plainValue(*hosted, "Mix", Params::mix),
                plainValue(*hosted, "Bypass", Params::bypass));
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        const juce::String command = argc > 2 ? argv[1] : "";
        if (command == "render" && argc == 3)
            return traceRenders(argv[2]);
        if (command == "host" && argc == 3)
            return traceHost(argv[2]);
        if (command == "state" && argc == 5)
            return traceState(argv[2], argv[3], argv[4]);
        std::fprintf(stderr, "usage: qim-platform-trace render|host BUNDLE, or state BUNDLE IN|- "
                             "OUT\n");
        return 2;
    }
    catch (const qimtool::Failure& e)
    {
        std::fprintf(stderr, "qim-platform-trace: %s\n", e.message.toRawUTF8());
        return 1;
    }
}
