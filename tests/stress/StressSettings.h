#pragma once

// What the stress run varies and counts, and how long it runs.

#include "ShifterScratch.h"

#include <atomic>
#include <cstdlib>
#include <juce_core/juce_core.h>

namespace qimstress
{
inline double stressSeconds()
{
    if (const char* text = std::getenv("QIM_STRESS_SECONDS"))
        return juce::jmax(1.0, std::atof(text));
    return 90.0;
}

// The shifter reads at most a window back plus one interpolation neighbour.
constexpr int shifterReach = shifter::window + 1;
// A value written into a delay line stays there for the line's length.
constexpr int delayLineLength = shifter::length;

const double sampleRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
const int maxBlockSizes[] = {32, 100, 256, 512, 1024, 2048, 4096};

// The plug-in's own parameters (pitch, mix) by index in the hosted list; bypass and program are
// left to their own drivers.
constexpr int pitchIndex = 0, mixIndex = 1;

struct Figures
{
    std::atomic<long long> blocks{0}, emptyBlocks{0}, automationEvents{0}, programChanges{0},
        stateSaves{0}, stateRestores{0}, editorCycles{0}, reprepares{0}, bypassToggles{0};
};
} // namespace qimstress
