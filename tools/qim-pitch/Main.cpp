// qim-pitch: renders audio files through the QIM PITCH plug-in from the command line.

#include "CommandLine.h"
#include "Demo.h"
#include "EditorPicture.h"
#include "Interruption.h"
#include "Messages.h"
#include "PngFile.h"
#include "Presets.h"
#include "RenderFile.h"

#include <cstdio>
#include <string>

using namespace qimtool;

namespace
{
const char* const mainHelp = R"(usage: qim-pitch COMMAND [ARGS]

Renders audio through the QIM PITCH pitch shifter.

commands:
  render IN OUT [options]   shift the pitch of a WAV, AIFF or FLAC file
  programs                  list the factory programs
  editor PNG [options]      draw the plug-in's editor into a PNG
  demo FOLDER [--plugin B]  render a generated signal through every program

'qim-pitch COMMAND --help' describes each command; 'qim-pitch --version' tells the version.
)";

const char* const renderHelp = R"(usage: qim-pitch render IN OUT [options]

Reads IN (WAV, RF64, AIFF, AIFF-C or FLAC, mono or stereo; the format is recognised from the
content, not the name) and writes OUT at the input's sample rate, 2048 samples longer than
the input so that the shifted signal is not cut off. OUT's extension chooses its format:
  .wav (or none)   32-bit float WAV
  .flac            24-bit FLAC
  .aif, .aiff      24-bit AIFF
A regular OUT appears (or is replaced, keeping its permissions) only when the render succeeded;
a FIFO or device is written into directly. Only audio that is really in IN is rendered: a
header that promises more gets a warning.

options (--name value or --name=value; '--' ends the options):
  --program NAME|NUMBER  start from a factory program (see 'qim-pitch programs')
  --pitch SEMITONES      -24 to 24, in 0.1 steps (applied after --program)
  --mix PERCENT          0 to 100, in 0.1 steps (applied after --program)
  --bypass               switch the plug-in's bypass on
  --block N              process in blocks of N samples (default 512, 1 to 65536)
  --plugin PATH.vst3     load this VST3 bundle as a host would, instead of the built-in
                         processor; both give identical samples
  --no-tail              keep the input's length
  --spectrogram PNG      also draw input and output spectrograms side by side
)";

const char* const editorHelp = R"(usage: qim-pitch editor PNG [options]

Draws the plug-in's editor (430 x 400) into PNG, without a host or a display.

options:
  --program NAME|NUMBER  the program to show
  --pitch SEMITONES, --mix PERCENT, --bypass   as for 'render'
  --level PEAK           show this linear peak on both meters (default 0.5)
)";

const char* const programsHelp = R"(usage: qim-pitch programs

Lists the factory programs with their pitch and mix.
)";

const char* const demoHelp = R"(usage: qim-pitch demo FOLDER [--plugin PATH.vst3]

Writes a generated test signal (a 440 Hz tone, then a C major chord) to FOLDER/input.wav,
renders it through every factory program (through the VST3 bundle with --plugin), writes
each output WAV and spectrogram and the editor picture, and prints a table of program,
pitch, mix, input and output peaks and dominant frequencies.
)";

// Thrown rather than exiting on the spot, so that everything on the stack, JUCE itself
// included, is torn down before the process ends.
struct Failure
{
    juce::String message;
};

void failOn(const juce::String& error)
{
    if (error.isNotEmpty())
        throw Failure{error};
}

int parseProgram(const juce::String& text)
{
    const auto& presets = Presets::getFactoryPresets();
    if (text.containsOnly("0123456789") && text.isNotEmpty() && text.length() < 4 &&
        text.getIntValue() < (int)presets.size())
        return text.getIntValue();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.equalsIgnoreCase(text))
            return (int)i;
    throw UsageError{"unknown program '" + text + "' (see 'qim-pitch programs')"};
}

// A value for a stepped parameter; says so when the step changes it.
float steppedValue(const char* option, const juce::String& text, const char* parameterId, float low,
                   float high, const char* unit)
{
    const float value = numberIn(option, text, low, high, unit);
    const float used = effectivePlainValue(parameterId, value);
    if (std::abs(used - value) > 1.0e-4f)
        note(juce::String(option) + " " + text + " is between the 0.1 steps; using " +
             juce::String(used, 1));
    return used;
}

PluginSettings settingsFrom(const CommandLine& args)
{
    PluginSettings settings;
    if (auto program = args.value("--program"))
        settings.program = parseProgram(*program);
    if (auto pitch = args.value("--pitch"))
        settings.pitch = steppedValue("--pitch", *pitch, Params::pitch, -24.0f, 24.0f, "semitones");
    if (auto mix = args.value("--mix"))
        settings.mix = steppedValue("--mix", *mix, Params::mix, 0.0f, 100.0f, "percent");
    settings.bypass = args.has("--bypass");
    return settings;
}

// An option that names a file must not name the empty string.
std::optional<juce::String> pathOption(const CommandLine& args, const char* name)
{
    auto path = args.value(name);
    if (path && path->isEmpty())
        throw UsageError{juce::String(name) + " needs a path, not an empty string"};
    return path;
}

int render(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--program", true},
                                       {"--pitch", true},
                                       {"--mix", true},
                                       {"--bypass", false},
                                       {"--block", true},
                                       {"--plugin", true},
                                       {"--no-tail", false},
                                       {"--spectrogram", true},
                                       {"--help", false}});
    if (args.has("--help"))
        return std::fputs(renderHelp, stdout), 0;
    const auto files = args.positional("render", {"IN", "OUT"});

    RenderRequest request;
    request.input = files[0];
    request.output = files[1];
    request.settings = settingsFrom(args);
    request.tail = !args.has("--no-tail");
    if (auto block = args.value("--block"))
        request.blockSize = wholeNumberIn("--block", *block, 1, 65536, "samples");
    request.pluginPath = pathOption(args, "--plugin");
    request.spectrogram = pathOption(args, "--spectrogram");

    failOn(renderFile(request));
    return 0;
}

int programs(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--help", false}});
    if (args.has("--help"))
        return std::fputs(programsHelp, stdout), 0;
    args.positional("programs", {});

    std::printf("%-2s %-12s %7s %6s\n", "#", "program", "pitch", "mix");
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        std::printf("%-2zu %-12s %7.1f %5.1f%%\n", i, presets[i].name.toRawUTF8(),
                    presets[i].values[0].second, presets[i].values[1].second);
    return 0;
}

int editor(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--program", true},
                                       {"--pitch", true},
                                       {"--mix", true},
                                       {"--bypass", false},
                                       {"--level", true},
                                       {"--help", false}});
    if (args.has("--help"))
        return std::fputs(editorHelp, stdout), 0;
    const auto png = args.positional("editor", {"PNG"})[0];
    const auto settings = settingsFrom(args);
    const auto level = args.value("--level");
    const float peak = level ? numberIn("--level", *level, 0.0f, 16.0f, "") : 0.5f;

    failOn(checkPngName(png));
    OutputPath path;
    failOn(path.check(png));
    failOn(writeEditorPicture(path, settings, peak));
    return 0;
}

int demo(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--plugin", true}, {"--help", false}});
    if (args.has("--help"))
        return std::fputs(demoHelp, stdout), 0;
    const auto folder = args.positional("demo", {"FOLDER"})[0];
    failOn(runDemo(folder, pathOption(args, "--plugin")));
    return 0;
}

int runCommand(const juce::String& command, const juce::StringArray& arguments)
{
    if (command == "render")
        return render(arguments);
    if (command == "programs")
        return programs(arguments);
    if (command == "editor")
        return editor(arguments);
    if (command == "demo")
        return demo(arguments);
    throw UsageError{"unknown command '" + command + "' (see 'qim-pitch --help')"};
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::String command = argc > 1 ? juce::String::fromUTF8(argv[1]) : juce::String();
    if (argc < 2 || command == "--help" || command == "-h" || command == "help")
    {
        std::fputs(mainHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (command == "--version")
    {
        std::printf("qim-pitch %s (%s by %s)\n", JucePlugin_VersionString, JucePlugin_Name,
                    JucePlugin_Manufacturer);
        return 0;
    }

    newFileMode(); // read the umask while the process has one thread
    interruption::install();
    juce::StringArray arguments;
    for (int i = 2; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));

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
            error = e.message.toStdString();
            exitCode = 2;
        }
        catch (const Failure& e)
        {
            error = e.message.toStdString();
            exitCode = 1;
        }
    }
    std::fprintf(stderr, "qim-pitch: %s\n", error.c_str());
    return exitCode;
}
