#include "Vst3Bundle.h"

#include "Failure.h"
#include "PathText.h"

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>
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

// The bundle as an absolute path. JUCE's hosting takes names as text, so a bundle whose path (or
// the working folder's) is not UTF-8 is refused here rather than loaded from a mangled name.
juce::File bundleFile(const juce::String& bundlePath)
{
#ifdef _WIN32
    return juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);
#else
    juce::String folder = "/";
    if (!bundlePath.startsWithChar('/'))
    {
        char* const cwd = getcwd(nullptr, 0);
        if (cwd == nullptr)
            fail("cannot load the plug-in '" + bundlePath +
                 "': the working folder cannot be named (" + juce::String(std::strerror(errno)) +
                 ")");
        folder = textFromBytes(cwd, std::strlen(cwd));
        std::free(cwd);
    }
    if (holdsRawBytes(folder) || holdsRawBytes(bundlePath))
        fail("cannot load the plug-in '" + bundlePath +
             "': its path is not UTF-8 text, which JUCE's VST3 hosting needs (rename the folders "
             "on its way, or give a path that avoids them)");
    return juce::File(folder).getChildFile(bundlePath);
#endif
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle(const juce::String& bundlePath,
                                                          double sampleRate, int blockSize)
{
    if (bundlePath.isEmpty())
        fail("--plugin needs the path of a VST3 bundle, not an empty string");
    const juce::File bundle = bundleFile(bundlePath);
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
