/*
 * Drives a peak meter. A timer started in the constructor reads one atomic peak from the shared
 * levels on each tick, maps it to a 0..1 bar fraction on a decibel scale, and smooths the fall
 * before asking for a repaint. paint reads the current theme and lays out a caption strip along
 * the bottom with the well above it, then fills the well from its bottom by the display level.
 * timerCallback dereferences the levels pointer on every tick, so the levels object must outlive
 * the meter, and the destructor stops the timer first.
 */
#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>

namespace qim::ui
{
namespace
{
constexpr int refreshMilliseconds = 33;
constexpr float floorDecibels = -60.0f;
constexpr float fallFraction = 0.2f; // share of the gap closed per tick while falling
constexpr float hotThreshold = 0.92f;
constexpr int captionStripHeight = 15;
constexpr float wellInset = 2.0f;
constexpr float cornerSize = 3.0f;
} // namespace

MeterComponent::MeterComponent(MeterLevels& levelsToShow, Kind kindToShow, juce::String text)
    : levels(&levelsToShow), kind(kindToShow), caption(std::move(text))
{
    startTimer(refreshMilliseconds);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

float MeterComponent::targetLevel(float peak)
{
    float target = 0.0f;
    if (peak > 0.0f)
    {
        // Peaks below the floor are clamped to it, so tiny peaks map to 0. For example, a peak of
        // 0.1 gives -20 dB, and (-20 + 60) / 60 = 0.667.
        const float decibels = juce::jmax(floorDecibels, 20.0f * std::log10(peak));
        target = (decibels - floorDecibels) / -floorDecibels;
    }
    // A peak above 1.0 (above 0 dB) is capped at 1. A NaN peak fails the > 0 test and stays 0.
    return juce::jlimit(0.0f, 1.0f, target);
}

void MeterComponent::timerCallback()
{
    const auto& field = kind == Kind::input ? levels->inputPeak : levels->outputPeak;
    const float target = targetLevel(field.load(std::memory_order_relaxed));
    // The bar rises at once but falls by closing 20% of the gap each 33 ms tick. Falling from 1.0
    // toward silence it reads 0.8, 0.64, then 0.512, so it roughly halves in three ticks without
    // ever reaching 0 exactly.
    if (target > displayLevel)
        displayLevel = target;
    else
        displayLevel = displayLevel + (target - displayLevel) * fallFraction;
    repaint();
}

juce::Rectangle<float> MeterComponent::wellArea(int width, int height)
{
    // The strip is clamped to the height so a meter shorter than the caption strip never gets a
    // negative well height before the inset.
    const int strip = juce::jmin(captionStripHeight, height);
    return juce::Rectangle<int>(0, 0, width, height - strip).toFloat().reduced(wellInset);
}

void MeterComponent::paint(juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    const int width = getWidth();
    const int height = getHeight();
    // This matches the strip computed in wellArea, so the caption sits directly under the well.
    const int strip = juce::jmin(captionStripHeight, height);

    g.setColour(theme.textMuted);
    g.setFont(monoFont(theme.captionSize, true));
    g.drawText(caption, juce::Rectangle<int>(0, height - strip, width, strip),
               juce::Justification::centred, true);

    const auto well = wellArea(width, height);
    g.setColour(theme.track);
    g.fillRoundedRectangle(well, cornerSize);

    juce::Colour barColour = kind == Kind::input ? theme.secondary : theme.accent;
    // The threshold of 0.92 corresponds to about -4.8 dB (0.92 * 60 - 60).
    if (displayLevel > hotThreshold)
        barColour = theme.danger;

    auto bar = well;
    // The bar shares the well's bottom edge and grows upward by displayLevel of the well's height.
    bar.setTop(well.getBottom() - well.getHeight() * displayLevel);
    g.setColour(barColour);
    g.fillRoundedRectangle(bar, cornerSize);
}
} // namespace qim::ui
