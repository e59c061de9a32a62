#pragma once

#include "RenderPlan.h"

#include <functional>
#include <memory>

namespace qimtool
{
// What rendering one planned file gave.
struct RenderedFile
{
    juce::int64 frames = 0; // written into the output
    double sampleRate = 0.0;
    juce::StringArray warnings; // a file cut short, clipped samples, ...
    juce::StringArray notes;    // a video's audio track rendered, ...
};

// Thrown out of a render that stopped because the user interrupted a batch; its partial
// outputs are gone by then.
struct RenderStopped
{
};

// What a render tells while it runs; both may be left empty.
struct RenderObserver
{
    std::function<void(const juce::String&)> warning; // as soon as it is known
    std::function<void(const juce::String&)> note;    // likewise
    // Frames done of the total at the sample rate, after each chunk (and 0 before the first).
    std::function<void(juce::int64, juce::int64, double)> frames;
    // Runs the plug-in's preparation where the plug-in must be prepared (a hosted VST3: on the
    // message thread, as a host does it); without it, here.
    std::function<void(const std::function<void()>&)> onMessageThread;
};

// A planned file's outputs looked at (nothing is opened), against each other and the input.
// Throws Failure naming what cannot be written.
struct CheckedOutputs
{
    OutputPath audio;
    std::optional<OutputPath> picture;
};
CheckedOutputs checkOutputs(const PlannedFile& file);

// Renders one planned file: looks at its outputs again (and makes its folder), opens the input,
// checks that the output format can hold it, prepares `runner` (made from the settings first if
// it is empty), writes the picture and the audio into temporary files, and moves them into place
// only when both are whole, the picture first, so that an output that exists is finished.
// Throws Failure when it cannot, RenderStopped when a batch is interrupted.
RenderedFile renderPlannedFile(const PlannedFile& file, const RenderSettings& settings,
                               std::unique_ptr<PluginRunner>& runner,
                               const RenderObserver& observer = {});
} // namespace qimtool
