#include "Vst3Bundle.h"

#include "Failure.h"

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
    utsname machine{};
    if (uname(&machine) != 0)
        return {};
    const auto relative = juce::String("Contents/") + juce::String(machine.machine) + "-linux/" +
                          bundle.getFileNameWithoutExtension() + ".so";
    const auto module = bundle.getChildFile(relative);
    if (!module.existsAsFile())
        return "it has no " + relative;

    juce::DynamicLibrary library;
    if (!library.open(module.getFullPathName()))
        return relative + " does not load";
    if (library.getFunction("GetPluginFactory") == nullptr)
        return relative + " has no GetPluginFactory";
    return {};
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle(const juce::String& bundlePath,
                                                          double sampleRate, int blockSize)
{
    if (bundlePath.isEmpty())
        fail("--plugin needs the path of a VST3 bundle, not an empty string");
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);
    if (!bundle.exists())
        fail("plug-in bundle not found: " + bundle.getFullPathName());
    if (const auto problem = moduleProblem(bundle); problem.isNotEmpty())
        fail("not a loadable VST3 bundle: " + bundle.getFullPathName() + " (" + problem + ")");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        fail("not a loadable VST3 bundle: " + bundle.getFullPathName());

    juce::String message;
    auto instance = format.createInstanceFromDescription(*types[0], sampleRate, blockSize, message);
    if (instance == nullptr)
        fail("cannot load " + bundle.getFullPathName() + ": " + message);
    return instance;
}
} // namespace qimtool
