#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

namespace qimtool
{
// One line on stderr about something the user should know but that does not stop the work.
inline void warn(const juce::String& message)
{
    std::fprintf(stderr, "qim-pitch: warning: %s\n", message.toRawUTF8());
}

// One line on stderr that tells what was done with an argument.
inline void note(const juce::String& message)
{
    std::fprintf(stderr, "qim-pitch: %s\n", message.toRawUTF8());
}
} // namespace qimtool
