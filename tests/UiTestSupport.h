#pragma once

// Helpers for the UI tests: colour comparison and message pumping.

#include "MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace qimtest
{
// Largest difference of any channel, alpha included.
inline int colourDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getAlpha() - b.getAlpha()), std::abs(a.getRed() - b.getRed()),
                      std::abs(a.getGreen() - b.getGreen()), std::abs(a.getBlue() - b.getBlue()));
}

inline ::testing::AssertionResult colourNear(juce::Colour actual, juce::Colour expected,
                                             int tolerance)
{
    const int distance = colourDistance(actual, expected);
    if (distance <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour " << actual.toDisplayString(true) << " is " << distance << " away from "
           << expected.toDisplayString(true);
}

// Counts the pixels of `area` within `tolerance` of `colour`.
inline int countPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                       int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance(image.getPixelAt(x, y), colour) <= tolerance)
                ++count;
    return count;
}
} // namespace qimtest
