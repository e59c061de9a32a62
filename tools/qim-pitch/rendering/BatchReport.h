#pragma once

#include "BatchPlan.h"
#include "OutputFile.h"

#include <memory>

#include <string>
#include <vector>

namespace qimtool
{
// What became of one file of a batch.
struct FileOutcome
{
    enum class Status
    {
        notStarted,
        rendered,
        skipped,
        failed,
        interrupted
    } status = Status::notStarted;
    juce::String input, output, message;
    juce::int64 frames = 0;
    double sampleRate = 0.0;
    juce::StringArray warnings, notes;

    double seconds() const { return sampleRate > 0.0 ? (double)frames / sampleRate : 0.0; }
};

// Why a batch ended before its last file.
enum class BatchStop
{
    none,
    failFast,
    interrupted
};

// The batch's end, as the user reads it on stderr: what was rendered (audio time, wall time and
// speed), skipped, failed (with the reasons), warned about, or cut short by an interruption.
// With `quiet`, only the failures.
void printSummary(const std::vector<FileOutcome>& outcomes, double wallSeconds, bool quiet,
                  BatchStop stop);

// One JSON object a line per file: input, output, status, message, frames, seconds.
// Names appear as they are shown (escaped where they are not UTF-8 text).
std::string reportLines(const std::vector<FileOutcome>& outcomes);

// The report's file, opened (its folder made when missing) and ready to be written and
// committed: replaced only when whole. Throws Failure.
std::unique_ptr<OutputFile> openReport(const juce::String& path);

// "1 h 02 min", "3 min 05 s", "9.8 s".
juce::String durationText(double seconds);
} // namespace qimtool
