/*
 * Turns the outcomes of a batch into what the user reads on stderr and what a report file holds.
 * printSummary counts the outcomes by status and says every failure first, even with `quiet`.
 * Without `quiet` it then says each file's notes and warnings, the skipped inputs grouped by
 * reason, one totals line and, when the batch stopped early, why. reportLines writes one JSON
 * object per outcome in the outcomes' order, with each name passed through shownText. openReport
 * makes the report's folder and hands back an open OutputFile that the caller writes and commits.
 */
#include "BatchReport.h"

#include "Messages.h"
#include "OutputFile.h"
#include "PathNames.h"
#include "PathText.h"

#include <map>

namespace qimtool
{
namespace
{
using Status = FileOutcome::Status;

// Status::notStarted breaks out of the switch to the final return, as does any value the cases do
// not name, so both read "not started".
const char* statusName(Status status)
{
    switch (status)
    {
    case Status::rendered:
        return "rendered";
    case Status::skipped:
        return "skipped";
    case Status::failed:
        return "failed";
    case Status::interrupted:
        return "interrupted";
    case Status::notStarted:
        break;
    }
    return "not started";
}

// A JSON string of `text` as it is shown (PathText.h): names that are not UTF-8 or hold control
// characters appear escaped, so every line of the report is valid UTF-8 JSON.
std::string jsonString(const juce::String& text)
{
    std::string quoted = "\"";
    for (const char c : shownText(text))
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Quotes at most `shown` names and counts the rest: with seven names and `shown` 5 it gives "'a',
// 'b', 'c', 'd', 'e' and 2 more". The names are not passed through shownText here.
juce::String quotedList(const juce::StringArray& names, int shown)
{
    juce::StringArray quoted;
    for (int i = 0; i < juce::jmin(shown, names.size()); ++i)
        quoted.add("'" + names[i] + "'");
    auto text = quoted.joinIntoString(", ");
    if (names.size() > shown)
        text << " and " << (names.size() - shown) << " more";
    return text;
}

// "1 file" for one, "0 files" or "3 files" otherwise.
juce::String files(int count)
{
    return juce::String(count) + (count == 1 ? " file" : " files");
}
} // namespace

// Three ranges: under 10 s with one decimal (9.84 gives "9.8 s"); under 59.5 s in whole seconds,
// so 59.4 gives "59 s" and never "60 s"; from there minutes and seconds, or hours and minutes with
// the seconds dropped.
juce::String durationText(double seconds)
{
    if (seconds < 10.0)
        return juce::String(seconds, 1) + " s";
    if (seconds < 59.5)
        return juce::String(juce::roundToInt(seconds)) + " s";
    // Adding 0.5 before truncating rounds to the nearest second: 59.5 becomes 60 and "1 min 00 s",
    // 185.2 becomes "3 min 05 s", 3725 becomes "1 h 02 min".
    const auto whole = (juce::int64)(seconds + 0.5);
    if (whole < 3600)
        return juce::String(whole / 60) + " min " + juce::String(whole % 60).paddedLeft('0', 2) +
               " s";
    return juce::String(whole / 3600) + " h " +
           juce::String((whole % 3600) / 60).paddedLeft('0', 2) + " min";
}

void printSummary(const std::vector<FileOutcome>& outcomes, double wallSeconds, bool quiet,
                  BatchStop stop)
{
    // `planned` counts every outcome but the skipped ones, so failures found while planning,
    // interrupted files and files not started all count towards the "of N".
    int rendered = 0, failed = 0, planned = 0;
    double audioSeconds = 0.0;
    juce::StringArray interrupted, notStarted;
    // The map orders the groups by their reason's text, so skipped files are said in the same
    // order whatever order they were planned in.
    std::map<juce::String, juce::StringArray> skipped; // by reason
    for (const auto& outcome : outcomes)
    {
        planned += outcome.status != Status::skipped ? 1 : 0;
        switch (outcome.status)
        {
        case Status::rendered:
            ++rendered;
            audioSeconds += outcome.seconds();
            break;
        case Status::skipped:
            skipped[outcome.message].add(outcome.input);
            break;
        case Status::failed:
            ++failed;
            break;
        case Status::interrupted:
            interrupted.add(outcome.output);
            break;
        case Status::notStarted:
            notStarted.add(outcome.input);
            break;
        }
    }

    // This comes before the `quiet` return, so every failure is said even with quiet, in the
    // outcomes' order.
    for (const auto& outcome : outcomes)
        if (outcome.status == Status::failed)
            note("failed: " + outcome.message);
    if (quiet)
        return;
    for (const auto& outcome : outcomes)
    {
        for (const auto& line : outcome.notes)
            note(line);
        for (const auto& warning : outcome.warnings)
            warn(warning);
    }
    for (const auto& [reason, inputs] : skipped)
        note("skipped " + quotedList(inputs, 5) + " (" + reason + ")");

    // With 3 of 5 rendered, 12 s of audio in 4 s and 2 failures: "rendered 3 files of 5, 12 s of
    // audio in 4.0 s (3.0x real time); 2 files failed".
    auto line = "rendered " + files(rendered);
    if (rendered < planned)
        line << " of " << planned;
    line << ", " << durationText(audioSeconds) << " of audio in " << durationText(wallSeconds);
    // The speed is left out when nothing was rendered or no wall time passed, so there is never a
    // division by zero.
    if (audioSeconds > 0.0 && wallSeconds > 0.0)
        line << " (" << juce::String(audioSeconds / wallSeconds, 1) << "x real time)";
    if (failed > 0)
        line << "; " << files(failed) << " failed";
    note(line);
    if (stop == BatchStop::failFast)
        note("stopped at the first failure (--fail-fast): " + files(notStarted.size()) +
             " not started");
    if (stop == BatchStop::interrupted)
        note("interrupted: " +
             (rendered == 1 ? juce::String("the 1 file rendered is kept; ")
                            : "the " + files(rendered) + " rendered are kept; ") +
             (interrupted.isEmpty()
                  ? juce::String("none was in progress")
                  : "the unfinished " + quotedList(interrupted, 5) +
                        (interrupted.size() == 1 ? " was" : " were") + " removed") +
             "; " + files(notStarted.size()) +
             " not started (run the same command with "
             "--skip-existing to render the rest)");
}

// One line per outcome, in the outcomes' order. Outcomes from planning have a sample rate of 0, so
// their frames are 0 and their seconds 0.000000.
std::string reportLines(const std::vector<FileOutcome>& outcomes)
{
    std::string text;
    for (const auto& outcome : outcomes)
        text += "{\"input\":" + jsonString(outcome.input) +
                ",\"output\":" + jsonString(outcome.output) +
                ",\"status\":" + jsonString(statusName(outcome.status)) +
                ",\"message\":" + jsonString(outcome.message) +
                ",\"frames\":" + std::to_string(outcome.frames) +
                ",\"seconds\":" + juce::String(outcome.seconds(), 6).toStdString() + "}\n";
    return text;
}

// The folder is made only when the path names one; a bare file name is written in the working
// folder. The file is opened here, before it is returned, so a report that cannot be created
// throws Failure before the caller renders anything.
std::unique_ptr<OutputFile> openReport(const juce::String& path)
{
    if (const auto folder = folderOf(path); folder.isNotEmpty())
        makeFolders(folder, path);
    OutputPath target;
    target.check(path);
    auto file = std::make_unique<OutputFile>(target);
    file->open();
    return file;
}
} // namespace qimtool
