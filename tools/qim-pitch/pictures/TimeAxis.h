#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace qimtool
{
// A labelled tick on a time axis, `x` pixels from the axis's start.
struct TimeTick
{
    double seconds;
    int x;
    juce::String label;
};

// Ticks for `seconds` of audio across `width` pixels, at a round step chosen so that no two
// labels (drawn centred on their ticks in `font`) overlap: seconds with the decimals the step
// needs below a minute, m:ss below an hour, h:mm:ss beyond.
std::vector<TimeTick> timeTicks(double seconds, int width, const juce::Font& font);

// The caption that says how the labels read, e.g. "time (s)" or "time (m:ss)".
juce::String timeAxisCaption(double seconds);

// The gap kept between neighbouring labels, in pixels.
constexpr float timeLabelGap = 8.0f;
} // namespace qimtool
