#pragma once

#include "RenderPlan.h"

namespace qimtool
{
// What the user asked a batch to render.
struct BatchRequest
{
    juce::StringArray inputs; // files and folders as given: a file's output is named after it,
                              // a folder's tree is mirrored
    juce::StringArray listed; // files and folders from a list: mirrored by their own path
    juce::String outDir;
    std::optional<OutputFormat> format;   // by default each input keeps its own
    std::optional<juce::String> pictures; // a folder for one spectrogram per file
    std::optional<int> quality;
    enum class Existing
    {
        refuse,
        overwrite,
        skip
    } existing = Existing::refuse;
    int shard = 1, shards = 1;          // render the shard-th of `shards` parts (1-based)
    std::optional<juce::String> report; // must not be an input or an output
};

// A file of the batch that is not rendered, and why.
struct SkippedFile
{
    juce::String input, output, reason;
};

// Everything a batch does, decided and checked before anything is written: the files in the
// order they are rendered, what is left out, and what fails already (a folder or file that
// cannot be read, a file named as audio that is not).
struct BatchPlan
{
    std::vector<PlannedFile> files;
    std::vector<SkippedFile> skipped;
    std::vector<SkippedFile> failed; // `reason` is the line that says why
    juce::StringArray notes;         // said once, before the batch starts
};

// Finds the inputs (folders recursively, in the order of their names' bytes, leaving out the
// output folders), names their outputs, and checks every output with the single-file rules and
// against each other: two inputs that would write the same output (letter case ignored where the
// output's file system ignores it) are refused with both names, no path the batch creates
// (outputs, pictures, their folders, the report) may be another's file or folder, no output may
// be an input, and an existing output is refused unless overwriting or skipping was asked for.
// In folders, a file is audio when the readers recognise its content, whatever its name; hidden
// files and folders and files that are not audio are skipped, and a file or folder that cannot
// be read, or whose name says audio that its content is not, is a failure of the batch. A shard
// is a deterministic part of the sorted batch. Throws Failure (or UsageError).
BatchPlan planBatch(const BatchRequest& request);

// The paths a list holds (a file, or "-" for standard input): one a line, or NUL-separated when
// the list holds a NUL (find -print0, xargs -0); each kept as its bytes. Throws Failure.
juce::StringArray readPathList(const juce::String& source);

// The extension an output of `format` gets when its input's own cannot be kept.
const char* extensionFor(OutputFormat format);
} // namespace qimtool
