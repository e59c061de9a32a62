#pragma once

#include "PathText.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace qimtool
{
// One line on stderr (names in it escaped: PathText.h) about something the user should know but
// that does not stop the work.
inline void warn(const juce::String& message)
{
    std::fprintf(stderr, "qim-pitch: warning: %s\n", shownText(message).c_str());
}

// One line on stderr that tells what was done with an argument.
inline void note(const juce::String& message)
{
    std::fprintf(stderr, "qim-pitch: %s\n", shownText(message).c_str());
}
} // namespace qimtool
