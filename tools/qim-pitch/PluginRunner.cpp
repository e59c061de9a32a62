/*
 * Loads and drives the plug-in a render goes through: either a PitchProcessor built in or the
 * first type found in a VST3 bundle through JUCE's hosting, wrapped in a PluginRunner. create
 * chooses the source, and prepare must come before process: it sets the bus layout, rate and block
 * size and applies the requested program and parameter values. process then sends whole buffers
 * through in blocks of the prepared size. Plain parameter values are normalised with the ranges
 * held by rangeReference.
 */
#include "PluginRunner.h"

#include "BlockLoop.h"

#include <sys/utsname.h>

namespace qimtool
{
namespace
{
// Why the bundle cannot hold a VST3 plug-in for this machine, or nothing when it may.
// Looks where JUCE's hosting looks (Contents/<machine>-linux/<name>.so) and for the factory it
// calls, so that a wrong bundle is reported here instead of tripping the framework's debug
// assertions on the way to the same answer.
juce::String moduleProblem(const juce::File& bundle)
{
    // If uname fails, no problem is reported and the check is left to JUCE's own loader.
    utsname machine{};
    if (uname(&machine) != 0)
        return {};
    // Example: a bundle Foo.vst3 on an x86_64 machine must hold Contents/x86_64-linux/Foo.so.
    const auto relative = juce::String("Contents/") + juce::String(machine.machine) + "-linux/" +
                          bundle.getFileNameWithoutExtension() + ".so";
    const auto module = bundle.getChildFile(relative);
    if (!module.existsAsFile())
        return "it has no " + relative;

    // The library is opened here only to look up the factory symbol.
    juce::DynamicLibrary library;
    if (!library.open(module.getFullPathName()))
        return relative + " does not load";
    if (library.getFunction("GetPluginFactory") == nullptr)
        return relative + " has no GetPluginFactory";
    return {};
}
} // namespace

PluginRunner::PluginRunner(std::unique_ptr<juce::AudioProcessor> p) : processor(std::move(p))
{
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle(const juce::String& bundlePath,
                                                          double sampleRate, int blockSize,
                                                          juce::String& error)
{
    if (bundlePath.isEmpty())
    {
        error = "--plugin needs the path of a VST3 bundle, not an empty string";
        return nullptr;
    }
    // getChildFile resolves a relative path from the current directory and leaves an absolute one
    // as it is.
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);
    if (!bundle.exists())
    {
        error = "plug-in bundle not found: " + bundle.getFullPathName();
        return nullptr;
    }
    if (const auto problem = moduleProblem(bundle); problem.isNotEmpty())
    {
        error = "not a loadable VST3 bundle: " + bundle.getFullPathName() + " (" + problem + ")";
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "not a loadable VST3 bundle: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::String message;
    // Only the first type the bundle describes is instantiated.
    auto instance = format.createInstanceFromDescription(*types[0], sampleRate, blockSize, message);
    if (instance == nullptr)
        error = "cannot load " + bundle.getFullPathName() + ": " + message;
    return instance;
}

std::unique_ptr<PluginRunner> PluginRunner::create(const std::optional<juce::String>& bundlePath,
                                                   juce::String& error)
{
    if (!bundlePath)
        return std::unique_ptr<PluginRunner>(new PluginRunner(std::make_unique<PitchProcessor>()));
    // prepare later sets the rate and block size the render really uses.
    auto instance = loadVst3Bundle(*bundlePath, 48000.0, 512, error);
    if (instance == nullptr)
        return nullptr;
    return std::unique_ptr<PluginRunner>(new PluginRunner(std::move(instance)));
}

bool PluginRunner::prepare(double sampleRate, int numChannels, int maxBlockSize,
                           const PluginSettings& settings, juce::String& error)
{
    // Any channel count other than 1 is asked for as stereo.
    const auto set =
        numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // A refused layout ends preparation before the rate, block size or any setting is applied.
    if (!processor->setBusesLayout(layout))
    {
        error = "the plug-in refuses a " + set.getDescription().toLowerCase() + " layout";
        return false;
    }

    // Kept for process, which cuts buffers into blocks of this size.
    blockSize = maxBlockSize;
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);

    // The program is set first, so explicit pitch and mix values set afterwards win over the
    // program's own.
    if (settings.program)
        processor->setCurrentProgram(*settings.program);
    if (settings.pitch)
        setPlainValue("Pitch", Params::pitch, *settings.pitch);
    if (settings.mix)
        setPlainValue("Mix", Params::mix, *settings.mix);
    // Bypass is only ever switched on, never off, from here.
    if (settings.bypass)
        setPlainValue("Bypass", Params::bypass, 1.0f);
    return true;
}

// Converts through the plug-in's own parameter range (with its snapping) and sets the first
// parameter of that name: for the bundle, the plug-in's own parameter comes before the host's.
void PluginRunner::setPlainValue(const juce::String& name, const juce::String& id, float plainValue)
{
    auto* ranged = rangeReference.apvts.getParameter(id);
    const float normalised = ranged->convertTo0to1(plainValue);

    // getName(64) is compared with the name; the first match wins and no match leaves everything
    // unchanged.
    for (auto* parameter : processor->getParameters())
        if (parameter->getName(64) == name)
        {
            parameter->setValueNotifyingHost(normalised);
            return;
        }
}

// Normalising and converting back gives the value the plug-in's range will actually use after its
// snapping; a whole PitchProcessor is built for each call.
float effectivePlainValue(const juce::String& parameterId, float plainValue)
{
    PitchProcessor reference;
    auto* parameter = reference.apvts.getParameter(parameterId);
    return parameter->convertFrom0to1(parameter->convertTo0to1(plainValue));
}

// Hands the whole buffer to processInBlocks with the block size from prepare.
void PluginRunner::process(juce::AudioBuffer<float>& buffer)
{
    processInBlocks(*processor, buffer, {blockSize});
}
} // namespace qimtool
