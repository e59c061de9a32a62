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

// The command runs under coreutils' timeout, which ends it (and, 10 s later, kills it) once
// `timeoutMs` have passed: reading the output waits for the program to close it, so a timeout
// kept here could not stop a program that hangs.
inline CommandResult runCommand(const juce::StringArray& command, int timeoutMs = 180000)
{
    CommandResult result;
    juce::StringArray timed{"timeout", "-k", "10", juce::String(timeoutMs / 1000.0, 3)};
    timed.addArray(command);
    juce::ChildProcess process;
    if (!process.start(timed, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "cannot start " + command.joinIntoString(" ");
        return result;
    }
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(-1);
    const auto code = (int)process.getExitCode();
    if (code == 124 || code == 137) // timeout's own codes: ended, killed
        result.output << "\n(" << command[0] << " did not finish within " << timeoutMs / 1000
                      << " s)";
    else
        result.exitCode = code;
    return result;
}
} // namespace qimtest
