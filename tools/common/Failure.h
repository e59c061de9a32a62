#pragma once

#include <juce_core/juce_core.h>

namespace qimtool
{
// How qim-pitch reports what stops it. The code that finds the problem throws, with one line
// that names the file or argument and the cause; main prints it once and ends the process
// (status 1 for a Failure, 2 for a UsageError). Everything on the way unwinds, so partial
// outputs are removed by their owners' destructors.
struct Failure
{
    juce::String message;
};

// A mistake in how the command was called.
struct UsageError
{
    juce::String message;
};

[[noreturn]] inline void fail(const juce::String& message)
{
    throw Failure{message};
}
} // namespace qimtool
