// qim-pitch: renders audio files through the QIM PITCH plug-in from the command line.

#include "Demo.h"
#include "EditorPicture.h"
#include "Presets.h"
#include "RenderFile.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace qimtool;

namespace
{
const char* const mainHelp = R"(usage: qim-pitch COMMAND [ARGS]

Renders audio through the QIM PITCH pitch shifter.

commands:
  render IN OUT [options]   shift the pitch of a WAV, AIFF or FLAC file into a float WAV
  programs                  list the factory programs
  editor PNG [options]      draw the plug-in's editor into a PNG
  demo FOLDER [--plugin B]  render a generated signal through every program

'qim-pitch COMMAND --help' describes each command.
)";

const char* const renderHelp = R"(usage: qim-pitch render IN OUT [options]

Reads IN (WAV, AIFF or FLAC, mono or stereo) and writes OUT as a 32-bit float WAV at the
input's sample rate, 2048 samples longer than the input so that the shifted signal is not
cut off. OUT appears only when the render succeeded.

options:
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

struct UsageError
{
    juce::String message;
};

// Thrown rather than exiting on the spot, so that everything on the stack, JUCE itself
// included, is torn down before the process ends.
struct Failure
{
    juce::String message;
};

[[noreturn]] void fail(const juce::String& message)
{
    throw Failure{message};
}

float parseNumber(const juce::String& option, const juce::String& text)
{
    char* end = nullptr;
    const float value = std::strtof(text.toRawUTF8(), &end);
    if (text.isEmpty() || *end != 0 || !std::isfinite(value))
        throw UsageError{option + " needs a number, not '" + text + "'"};
    return value;
}

float parseInRange(const juce::String& option, const juce::String& text, float low, float high,
                   const char* unit)
{
    const float value = parseNumber(option, text);
    if (value < low || value > high)
        throw UsageError{option + " " + text + " is outside " + juce::String(low) + " to " +
                         juce::String(high) + " " + unit};
    return value;
}

int parseProgram(const juce::String& text)
{
    const auto& presets = Presets::getFactoryPresets();
    if (text.containsOnly("0123456789") && text.isNotEmpty())
    {
        const int number = text.getIntValue();
        if (text.length() < 4 && number < (int)presets.size())
            return number;
    }
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.equalsIgnoreCase(text))
            return (int)i;
    throw UsageError{"unknown program '" + text + "' (see 'qim-pitch programs')"};
}

// Splits the arguments after the command into positional ones and --options with values.
struct Arguments
{
    juce::StringArray positional;
    std::map<juce::String, juce::String> options;
    bool has(const char* name) const { return options.count(name) != 0; }
};

Arguments parse(int argc, char* argv[], int first, const juce::StringArray& flags,
                const juce::StringArray& valued)
{
    Arguments args;
    for (int i = first; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8(argv[i]);
        if (!arg.startsWith("--") || arg == "--")
            args.positional.add(arg);
        else if (flags.contains(arg))
            args.options[arg] = {};
        else if (valued.contains(arg))
        {
            if (i + 1 >= argc)
                throw UsageError{arg + " needs a value"};
            args.options[arg] = juce::String::fromUTF8(argv[++i]);
        }
        else
            throw UsageError{"unknown option " + arg};
    }
    return args;
}

PluginSettings settingsFrom(const Arguments& args)
{
    PluginSettings settings;
    if (args.has("--program"))
        settings.program = parseProgram(args.options.at("--program"));
    if (args.has("--pitch"))
        settings.pitch =
            parseInRange("--pitch", args.options.at("--pitch"), -24.0f, 24.0f, "semitones");
    if (args.has("--mix"))
        settings.mix = parseInRange("--mix", args.options.at("--mix"), 0.0f, 100.0f, "percent");
    settings.bypass = args.has("--bypass");
    return settings;
}

juce::File fileArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

int render(int argc, char* argv[])
{
    const auto args =
        parse(argc, argv, 2, {"--bypass", "--no-tail", "--help"},
              {"--program", "--pitch", "--mix", "--block", "--plugin", "--spectrogram"});
    if (args.has("--help"))
        return std::fputs(renderHelp, stdout), 0;
    if (args.positional.size() != 2)
        throw UsageError{"render needs an input and an output file (see --help)"};

    RenderRequest request;
    request.input = fileArgument(args.positional[0]);
    request.output = fileArgument(args.positional[1]);
    request.settings = settingsFrom(args);
    request.tail = !args.has("--no-tail");
    if (args.has("--block"))
        request.blockSize =
            (int)parseInRange("--block", args.options.at("--block"), 1.0f, 65536.0f, "samples");
    if (args.has("--plugin"))
        request.pluginPath = args.options.at("--plugin");
    if (args.has("--spectrogram"))
        request.spectrogram = fileArgument(args.options.at("--spectrogram"));

    if (const auto error = renderFile(request); error.isNotEmpty())
        fail(error);
    return 0;
}

int programs(int argc, char* argv[])
{
    const auto args = parse(argc, argv, 2, {"--help"}, {});
    if (args.has("--help"))
        return std::fputs(programsHelp, stdout), 0;
    if (!args.positional.isEmpty())
        throw UsageError{"programs takes no arguments"};

    std::printf("%-2s %-12s %7s %6s\n", "#", "program", "pitch", "mix");
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        std::printf("%-2zu %-12s %7.1f %5.1f%%\n", i, presets[i].name.toRawUTF8(),
                    presets[i].values[0].second, presets[i].values[1].second);
    return 0;
}

int editor(int argc, char* argv[])
{
    const auto args =
        parse(argc, argv, 2, {"--bypass", "--help"}, {"--program", "--pitch", "--mix", "--level"});
    if (args.has("--help"))
        return std::fputs(editorHelp, stdout), 0;
    if (args.positional.size() != 1)
        throw UsageError{"editor needs the PNG file to write (see --help)"};
    const float level = args.has("--level")
                            ? parseInRange("--level", args.options.at("--level"), 0.0f, 16.0f, "")
                            : 0.5f;
    if (const auto error =
            writeEditorPicture(fileArgument(args.positional[0]), settingsFrom(args), level);
        error.isNotEmpty())
        fail(error);
    return 0;
}

int demo(int argc, char* argv[])
{
    const auto args = parse(argc, argv, 2, {"--help"}, {"--plugin"});
    if (args.has("--help"))
        return std::fputs(demoHelp, stdout), 0;
    if (args.positional.size() != 1)
        throw UsageError{"demo needs the folder to write into (see --help)"};
    return runDemo(fileArgument(args.positional[0]),
                   args.has("--plugin") ? args.options.at("--plugin") : juce::String());
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::String command = argc > 1 ? juce::String(argv[1]) : juce::String();
    if (command.isEmpty() || command == "--help" || command == "-h" || command == "help")
    {
        std::fputs(mainHelp, command.isEmpty() ? stderr : stdout);
        return command.isEmpty() ? 2 : 0;
    }

    std::string error;
    int exitCode = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        try
        {
            if (command == "render")
                return render(argc, argv);
            if (command == "programs")
                return programs(argc, argv);
            if (command == "editor")
                return editor(argc, argv);
            if (command == "demo")
                return demo(argc, argv);
            throw UsageError{"unknown command '" + command + "' (see 'qim-pitch --help')"};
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
