/*
 * Turns one request into a planned file, with its format, quality and outputs checked before
 * anything is opened, then renders it through renderPlannedFile with a fresh runner. The observer
 * passes warnings and notes on, and it builds the progress bar on the first frames report, once
 * the total and the sample rate are known.
 */
#include "RenderFile.h"

#include "Failure.h"
#include "Messages.h"
#include "Progress.h"
#include "RenderJob.h"

#include <memory>

namespace qimtool
{
namespace
{
// Every check that needs no input: the output's format, the quality, every output against
// each other and the input.
PlannedFile plan(const RenderRequest& request)
{
    PlannedFile file;
    file.input = request.input;
    file.output = request.output;
    file.picture = request.spectrogram;
    // Standard output has no extension to go by, so the requested format applies, or WAV without
    // one.
    file.format = request.output == "-" ? request.format.value_or(OutputFormat::wav)
                                        : formatForName(request.output);
    if (request.quality && !isLossy(file.format))
        throw UsageError{"--quality is for .mp3, .ogg, .opus and .m4a outputs, not '" +
                         request.output + "'"};
    checkOutputs(file);
    return file;
}
} // namespace

void renderFile(const RenderRequest& request)
{
    const auto file = plan(request);

    RenderSettings settings;
    settings.plugin = request.settings;
    settings.blockSize = request.blockSize;
    settings.pluginPath = request.pluginPath;
    settings.quality = request.quality;
    settings.tail = request.tail;

    std::unique_ptr<Progress> progress;
    RenderObserver observer;
    observer.warning = [](const juce::String& message) { warn(message); };
    observer.note = [](const juce::String& message) { note(message); };
    observer.frames = [&](juce::int64 done, juce::int64 total, double sampleRate)
    {
        if (progress == nullptr)
        {
            // Only an input longer than five seconds, tail excluded, gets a bar: at 48 kHz that
            // means more than 240000 frames.
            const auto inputLength = total - (request.tail ? tailSamples : 0);
            progress = std::make_unique<Progress>(total, !request.quiet && (double)inputLength >
                                                                               5.0 * sampleRate);
        }
        progress->update(done);
    };
    // Left empty, so the render creates the runner from settings.pluginPath.
    std::unique_ptr<PluginRunner> runner;
    renderPlannedFile(file, settings, runner, observer);
}
} // namespace qimtool
