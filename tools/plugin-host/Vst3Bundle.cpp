#include "Vst3Bundle.h"

#include "Failure.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace qimtool
{
namespace
{
// Why the bundle cannot hold a VST3 plug-in for this machine, or nothing when it may.
// Looks where JUCE's hosting looks (Contents/<machine>-linux/<name>.so, on Windows
// Contents/x86_64-win/<name>.vst3) and for the factory it calls, so that a wrong bundle is
// reported here instead of tripping the framework's debug assertions on the way to the same
// answer.
juce::String moduleProblem(const juce::File& bundle)
{
#ifdef _WIN32
    const auto relative = "Contents/x86_64-win/" + bundle.getFileName();
#else
    utsname machine{};
    if (uname(&machine) != 0)
        return {};
    const auto relative = juce::String("Contents/") + juce::String(machine.machine) + "-linux/" +
                          bundle.getFileNameWithoutExtension() + ".so";
#endif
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

        // JUCE 7's hosting on Windows loads the path it is given as the module itself, so it is
        // given the module inside the bundle (where hosts there look).
#ifdef _WIN32
    const auto modulePath =
        bundle.getChildFile("Contents/x86_64-win/" + bundle.getFileName()).getFullPathName();
#else
    const auto modulePath = bundle.getFullPathName();
#endif
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, modulePath);
    if (types.isEmpty())
        fail("not a loadable VST3 bundle: " + bundle.getFullPathName());

    juce::String message;
    auto instance = format.createInstanceFromDescription(*types[0], sampleRate, blockSize, message);
    if (instance == nullptr)
        fail("cannot load " + bundle.getFullPathName() + ": " + message);
    return instance;
}
} // namespace qimtool
