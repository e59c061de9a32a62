// The four commands of qim-pitch: their options, and the work they hand to the renderer.

#include "Commands.h"

#include "CommandLine.h"
#include "Demo.h"
#include "EditorPicture.h"
#include "Failure.h"
#include "HelpText.h"
#include "Messages.h"
#include "PngFile.h"
#include "PresetValue.h"
#include "RenderFile.h"

#include <cstdio>

namespace qimtool
{
namespace
{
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
                                       {"--quality", true},
                                       {"--spectrogram", true},
                                       {"--help", false}});
    if (args.has("--help"))
        return std::fputs(help::render, stdout), 0;
    const auto files = args.positional("render", {"IN", "OUT"});

    RenderRequest request;
    request.input = files[0];
    request.output = files[1];
    request.settings = settingsFrom(args);
    request.tail = !args.has("--no-tail");
    if (auto block = args.value("--block"))
        request.blockSize = wholeNumberIn("--block", *block, 1, 65536, "samples");
    if (auto quality = args.value("--quality"))
        request.quality = wholeNumberIn("--quality", *quality, 0, 10, "");
    request.pluginPath = pathOption(args, "--plugin");
    request.spectrogram = pathOption(args, "--spectrogram");

    renderFile(request);
    return 0;
}

int programs(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--help", false}});
    if (args.has("--help"))
        return std::fputs(help::programs, stdout), 0;
    args.positional("programs", {});

    std::printf("%-2s %-12s %7s %6s\n", "#", "program", "pitch", "mix");
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        std::printf("%-2zu %-12s %7.1f %5.1f%%\n", i, presets[i].name.toRawUTF8(),
                    presetValue(presets[i], Params::pitch), presetValue(presets[i], Params::mix));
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
        return std::fputs(help::editor, stdout), 0;
    const auto png = args.positional("editor", {"PNG"})[0];
    const auto settings = settingsFrom(args);
    const auto level = args.value("--level");
    const float peak = level ? numberIn("--level", *level, 0.0f, 16.0f, "") : 0.5f;

    checkPngName(png);
    OutputPath path;
    path.check(png);
    writeEditorPicture(path, settings, peak);
    return 0;
}

int demo(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--plugin", true}, {"--help", false}});
    if (args.has("--help"))
        return std::fputs(help::demo, stdout), 0;
    const auto folder = args.positional("demo", {"FOLDER"})[0];
    runDemo(folder, pathOption(args, "--plugin"));
    return 0;
}

} // namespace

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
} // namespace qimtool
