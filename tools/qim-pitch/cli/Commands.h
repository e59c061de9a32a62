#pragma once

#include <juce_core/juce_core.h>

namespace qimtool
{
// Runs one command ("render", "programs", "editor", "demo") with its arguments and returns the
// exit status. Throws UsageError for a mistake in the command and Failure for everything else.
int runCommand(const juce::String& command, const juce::StringArray& arguments);
} // namespace qimtool
