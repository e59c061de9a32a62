#pragma once

// Running another program from a test, as a user would: no shell, output collected.

#include <juce_core/juce_core.h>

namespace qimtest
{
struct CommandResult
{
    int exitCode = -1;   // -1 when it could not start or did not finish in time
    juce::String output; // stdout and stderr together
};

inline CommandResult runCommand(const juce::StringArray& command, int timeoutMs = 180000)
{
    CommandResult result;
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "cannot start " + command.joinIntoString(" ");
        return result;
    }
    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish(timeoutMs))
        result.exitCode = (int)process.getExitCode();
    else
        process.kill();
    return result;
}
} // namespace qimtest
