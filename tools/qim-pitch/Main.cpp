// qim-pitch: renders audio files through the QIM PITCH plug-in from the command line.

#include "Commands.h"
#include "Failure.h"
#include "HelpText.h"
#include "Interruption.h"
#include "OutputFile.h"
#include "PathText.h"
#include "StandardStreams.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

using namespace qimtool;

namespace
{
#ifdef _WIN32
// Windows passes main() its arguments in the system's code page; the wide command line holds
// every character of every name, so the arguments are taken from it, in UTF-8.
std::vector<std::string> utf8Arguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(juce::String(wide[i]).toStdString());
    LocalFree(wide);
    return arguments;
}
#endif
} // namespace

int main(int argc, char* argv[])
{
    standardstreams::holdClosedOnes();
#ifdef _WIN32
    const auto utf8 = utf8Arguments();
    std::vector<char*> pointers;
    for (const auto& argument : utf8)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    argc = (int)utf8.size();
    argv = pointers.data();
#endif
    // Arguments are bytes (file names in any encoding): decoded without loss (PathText.h).
    const auto argument = [&](int i) { return textFromBytes(argv[i], std::strlen(argv[i])); };
    const juce::String command = argc > 1 ? argument(1) : juce::String();
    if (argc < 2 || command == "--help" || command == "-h" || command == "help")
    {
        std::fputs(help::main, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (command == "--version")
    {
        std::printf("qim-pitch %s (%s by %s)\n", JucePlugin_VersionString, JucePlugin_Name,
                    JucePlugin_Manufacturer);
        return 0;
    }

#ifndef _WIN32
    newFileMode(); // read the umask while the process has one thread
#endif
    interruption::install();
    juce::StringArray arguments;
    for (int i = 2; i < argc; ++i)
        arguments.add(argument(i));

    std::string error;
    int exitCode = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        try
        {
            return runCommand(command, arguments);
        }
        catch (const UsageError& e)
        {
            error = shownText(e.message);
            exitCode = 2;
        }
        catch (const Failure& e)
        {
            error = shownText(e.message);
            exitCode = 1;
        }
        catch (const std::bad_alloc&)
        {
            error = "out of memory";
            exitCode = 1;
        }
        catch (const std::exception& e)
        {
            error = shownText(textFromBytes(e.what(), std::strlen(e.what())));
            exitCode = 1;
        }
    }
    std::fprintf(stderr, "qim-pitch: %s\n", error.c_str());
    return exitCode;
}
