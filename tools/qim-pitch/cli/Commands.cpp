// The four commands of qim-pitch: their options, and the work they hand to the renderer.

#include "Commands.h"

#include "BatchRun.h"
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
#include <cstring>
#include <tuple>

namespace qimtool
{
namespace
{
// Digits only, at most three, below the preset count: "2" selects preset 2. Anything else,
// including a number out of range, falls through to a case-insensitive name match and then to the
// error.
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
    // The value is range-checked first and then replaced by effectivePlainValue's result; a
    // difference above 1e-4 is reported through note.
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
    // A setting changes only when its option is given; otherwise PluginSettings' default stays.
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

OutputFormat parseFormat(const juce::String& text)
{
    // Case and leading dots are ignored, so ".FLAC" becomes "flac". The name is passed as the
    // extension of a dummy file name, so choosing a format here follows the same rule as output
    // extensions.
    const auto name = text.toLowerCase().trimCharactersAtStart(".");
    for (const char* known : {"wav", "flac", "aif", "aiff", "mp3", "ogg", "oga", "opus", "m4a"})
        if (name == known)
            return formatForName("x." + name);
    throw UsageError{"--format " + text + " is not one of wav, flac, aiff, mp3, ogg, opus, m4a"};
}

// "K/N": the K-th of N parts, both whole numbers, 1 <= K <= N.
std::pair<int, int> parseShard(const juce::String& text)
{
    // Splits at the first '/': "2/8" gives K "2" and N "8", and further slashes stay in N and fail
    // the whole-number check.
    const auto k = text.upToFirstOccurrenceOf("/", false, false);
    const auto n = text.fromFirstOccurrenceOf("/", false, false);
    if (!text.containsChar('/'))
        throw UsageError{"--shard needs K/N (the K-th of N parts, e.g. 2/8), not '" + text + "'"};
    // N is parsed first so it can bound K; "9/8" fails as outside 1 to 8.
    const int parts = wholeNumberIn("--shard", n, 1, 1000000, "parts");
    return {wholeNumberIn("--shard", k, 1, parts, "(the part)"), parts};
}

RenderSettings renderSettingsFrom(const CommandLine& args)
{
    RenderSettings settings;
    settings.plugin = settingsFrom(args);
    // The tail is kept unless --no-tail is given.
    settings.tail = !args.has("--no-tail");
    if (auto block = args.value("--block"))
        settings.blockSize = wholeNumberIn("--block", *block, 1, 65536, "samples");
    if (auto quality = args.value("--quality"))
        settings.quality = wholeNumberIn("--quality", *quality, 0, 10, "");
    settings.pluginPath = pathOption(args, "--plugin");
    return settings;
}

int renderBatch(const CommandLine& args)
{
    BatchRequest request;
    // Only reached when --out-dir is present, so the dereference has a value; pathOption rejects
    // an empty path.
    request.outDir = *pathOption(args, "--out-dir");
    request.inputs = args.allPositional();
    for (const auto& input : request.inputs)
    {
        if (input.isEmpty())
            throw UsageError{"an input is an empty string"};
        if (input == "-")
            throw UsageError{"'-' (standard input) is for rendering one file; a batch renders "
                             "named files (--files-from - reads their names from standard "
                             "input)"};
    }
    if (auto list = pathOption(args, "--files-from"))
        request.listed = readPathList(*list);
    // With --files-from, no positional inputs are needed, and the list may supply all of them.
    if (request.inputs.isEmpty() && !args.has("--files-from"))
        throw UsageError{"render --out-dir needs at least one input file or folder (see "
                         "'qim-pitch render --help')"};
    if (auto format = args.value("--format"))
        request.format = parseFormat(*format);
    request.pictures = pathOption(args, "--spectrogram");
    // The two flags set the same field, so both at once is an error instead of the later one
    // silently winning.
    if (args.has("--overwrite") && args.has("--skip-existing"))
        throw UsageError{"--overwrite and --skip-existing exclude each other"};
    if (args.has("--overwrite"))
        request.existing = BatchRequest::Existing::overwrite;
    if (args.has("--skip-existing"))
        request.existing = BatchRequest::Existing::skip;
    if (auto shard = args.value("--shard"))
        std::tie(request.shard, request.shards) = parseShard(*shard);
    request.report = pathOption(args, "--report");

    const auto settings = renderSettingsFrom(args);
    request.quality = settings.quality;
    BatchOptions options;
    // Defaults to the number of cores and is capped at 64 either way.
    options.jobs = availableCores();
    if (auto jobs = args.value("--jobs"))
        options.jobs = wholeNumberIn("--jobs", *jobs, 1, 64, "");
    options.jobs = juce::jmin(options.jobs, 64);
    options.failFast = args.has("--fail-fast");
    options.quiet = args.has("--quiet");
    options.report = request.report;

    // planBatch turns the request into the work to do; runBatch's result becomes the exit status.
    return runBatch(planBatch(request), settings, options);
}

int render(const juce::StringArray& arguments)
{
    // One table serves both modes; the batch-only options are rejected further down when --out-dir
    // is absent.
    const CommandLine args(
        arguments, {{"--program", true},        {"--pitch", true},      {"--mix", true},
                    {"--bypass", false},        {"--block", true},      {"--plugin", true},
                    {"--no-tail", false},       {"--quality", true},    {"--spectrogram", true},
                    {"--format", true},         {"--quiet", false},     {"--out-dir", true},
                    {"--jobs", true},           {"--files-from", true}, {"--overwrite", false},
                    {"--skip-existing", false}, {"--fail-fast", false}, {"--report", true},
                    {"--shard", true},          {"--help", false}});
    if (args.has("--help"))
        return std::fputs(help::render, stdout), 0;
    // Batch mode is chosen before positionals are counted, so it accepts any number of inputs.
    if (args.has("--out-dir"))
        return renderBatch(args);
    for (const char* option : {"--jobs", "--files-from", "--overwrite", "--skip-existing",
                               "--fail-fast", "--report", "--shard"})
        if (args.has(option))
            throw UsageError{juce::String(option) +
                             " is for rendering many files (with --out-dir DIR)"};
    const auto files = args.positional("render", {"IN", "OUT"});

    const auto settings = renderSettingsFrom(args);
    RenderRequest request;
    request.input = files[0];
    request.output = files[1];
    // With a named output, the extension chooses the format, so --format is allowed only for
    // standard output.
    if (auto format = args.value("--format"))
    {
        if (request.output != "-")
            throw UsageError{"--format is for standard output ('-') and --out-dir; the "
                             "extension of '" +
                             request.output + "' chooses its format"};
        request.format = parseFormat(*format);
    }
    request.settings = settings.plugin;
    request.tail = settings.tail;
    request.blockSize = settings.blockSize;
    request.quality = settings.quality;
    request.pluginPath = settings.pluginPath;
    request.spectrogram = pathOption(args, "--spectrogram");
    request.quiet = args.has("--quiet");

    renderFile(request);
    return 0;
}

int programs(const juce::StringArray& arguments)
{
    const CommandLine args(arguments, {{"--help", false}});
    if (args.has("--help"))
        return std::fputs(help::programs, stdout), 0;
    // Called only to reject any positional argument; the result is discarded.
    args.positional("programs", {});

    // Columns: index, name, pitch to one decimal place, and mix as a percentage.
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
    // Without --level the peak is 0.5; with it, the level must lie from 0 to 16.
    const float peak = level ? numberIn("--level", *level, 0.0f, 16.0f, "") : 0.5f;

    // The name and output path are checked before writeEditorPicture runs, so a bad path fails
    // before anything is drawn.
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

// Dispatches on the exact command name; each handler parses the remaining arguments with its own
// option table.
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
