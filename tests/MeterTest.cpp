// The level meter: decibel mapping, ballistics, colours and geometry.

#include "MeterComponent.h"
#include "Theme.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace qimtest;
using qim::ui::MeterComponent;

// The expected values follow (20·log10(peak) + 60) / 60, clamped to 0..1. For example, 0.5 is
// about −6.02 dB, giving 0.8997, and 0.1 is −20 dB, giving 0.6667. Zero, negative, NaN and
// anything at or below −60 dB give 0, while peaks above 1 and infinity give 1.
TEST(Meter, TargetMapsMinus60To0DecibelsOntoZeroToOne)
{
    struct Case
    {
        // A tolerance of zero demands the exact value, as for the clamped ends.
        float peak, target, tolerance;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f},
        {4.0f, 1.0f, 0.0f},
        {0.5f, 0.8997f, 1e-4f},
        {0.6f, 0.9261f, 1e-4f},
        {0.1f, 0.6667f, 1e-4f},
        {0.001f, 0.0f, 1e-6f},
        {1e-6f, 0.0f, 0.0f},
        {0.0f, 0.0f, 0.0f},
        {-0.5f, 0.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(MeterComponent::targetLevel(c.peak), c.target, c.tolerance) << c.peak;
}

TEST(Meter, RisesAtOnceAndFallsByAFifthOfTheGapPerTick)
{
    MeterLevels levels;
    MeterComponent meter(levels, MeterComponent::Kind::output, "OUT");
    EXPECT_EQ(meter.getDisplayLevel(), 0.0f);
    // Polling starts at construction, before any tick has been delivered.
    EXPECT_TRUE(meter.isPolling());

    levels.outputPeak = 1.0f;
    levels.inputPeak = 0.0f;
    meter.timerCallback();
    EXPECT_EQ(meter.getDisplayLevel(), 1.0f);

    levels.outputPeak = 0.0f;
    // Each tick closes a fifth of the gap to target 0: 1 × 0.8 = 0.8, then 0.64, 0.512, 0.4096.
    for (float expected : {0.8f, 0.64f, 0.512f, 0.4096f})
    {
        meter.timerCallback();
        EXPECT_NEAR(meter.getDisplayLevel(), expected, 1e-6f);
    }
    levels.outputPeak = 0.5f;
    // Target 0.8997 is above 0.4096, so the display jumps straight to it rather than easing.
    meter.timerCallback();
    EXPECT_NEAR(meter.getDisplayLevel(), 0.8997f, 1e-4f);

    // The input meter reads the other field.
    MeterComponent input(levels, MeterComponent::Kind::input, "IN");
    // outputPeak still holds 0.5 here, so reading the wrong field would show 0.8997 instead of
    // 0.6667.
    levels.inputPeak = 0.1f;
    input.timerCallback();
    EXPECT_NEAR(input.getDisplayLevel(), 0.6667f, 1e-4f);
}

TEST(Meter, TimerDrivesTheMeterUntilItIsDestroyed)
{
    MeterLevels levels;
    levels.inputPeak = 1.0f;
    auto meter = std::make_unique<MeterComponent>(levels, MeterComponent::Kind::input, "IN");
    // Only the meter's own timer can move the level here, since timerCallback is never called
    // directly.
    pumpMessages(150);
    EXPECT_EQ(meter->getDisplayLevel(), 1.0f);
    meter.reset(); // a pending tick must not reach the destroyed meter
    pumpMessages(100);
}

namespace
{
juce::Image paintMeter(MeterComponent& meter, int width, int height)
{
    // The size has to be set before painting, because the well is laid out from the component's
    // width and height.
    meter.setSize(width, height);
    // The image starts cleared, so any pixel left transparent was never painted.
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    meter.paintEntireComponent(g, false);
    return image;
}
} // namespace

TEST(Meter, BarColourByKindAndThreshold)
{
    const auto& theme = qim::ui::mutableTheme();
    struct Case
    {
        MeterComponent::Kind kind;
        float peak;
        juce::Colour expected;
    };
    // Levels 0.8997 and 0.6667 keep the kind's own colour, while 0.9261 and 1.0 are already drawn
    // in danger.
    const Case cases[] = {{MeterComponent::Kind::input, 0.5f, theme.secondary},
                          {MeterComponent::Kind::output, 0.5f, theme.accent},
                          {MeterComponent::Kind::input, 0.6f, theme.danger},
                          {MeterComponent::Kind::output, 1.0f, theme.danger}};
    for (const auto& c : cases)
    {
        MeterLevels levels;
        levels.inputPeak = c.peak;
        levels.outputPeak = c.peak;
        MeterComponent meter(levels, c.kind, "M");
        meter.timerCallback();
        const auto image = paintMeter(meter, 24, 282);
        // Near the bottom of the well the bar is drawn; near its top only the well shows.
        EXPECT_TRUE(colourNear(image.getPixelAt(12, 250), c.expected, 0)) << c.peak;
        // A peak of 1.0 fills the whole well, so even the top row shows the bar.
        if (c.peak < 1.0f)
            EXPECT_TRUE(colourNear(image.getPixelAt(12, 10), theme.track, 0)) << c.peak;
        else
            EXPECT_TRUE(colourNear(image.getPixelAt(12, 10), c.expected, 0)) << c.peak;
    }
}

TEST(Meter, WellAndBarGeometry)
{
    const auto& theme = qim::ui::mutableTheme();
    // The well keeps a 2-pixel inset at the top and sides, and its height is the total minus 19,
    // floored at zero: 282 gives 263, while 15 and 10 both give 0.
    EXPECT_EQ(MeterComponent::wellArea(24, 282), juce::Rectangle<float>(2, 2, 20, 263));
    EXPECT_EQ(MeterComponent::wellArea(24, 15), juce::Rectangle<float>(2, 2, 20, 0));
    EXPECT_EQ(MeterComponent::wellArea(24, 10), juce::Rectangle<float>(2, 2, 20, 0));

    MeterLevels levels;
    levels.outputPeak = 0.1f; // two thirds of the well
    MeterComponent meter(levels, MeterComponent::Kind::output, "OUT");

    // A fresh meter shows an empty well.
    auto image = paintMeter(meter, 24, 282);
    EXPECT_TRUE(colourNear(image.getPixelAt(12, 260), theme.track, 0));
    // Column 0 lies left of the well's inset, so nothing is painted there.
    EXPECT_TRUE(colourNear(image.getPixelAt(0, 100), juce::Colours::transparentBlack, 0));

    meter.timerCallback();
    image = paintMeter(meter, 24, 282);
    // With level 0.6667, barTop ≈ 2 + 263 × 0.3333 ≈ 89.7. The probes at rows 92 and 86 straddle
    // it.
    const float barTop = 2.0f + 263.0f * (1.0f - meter.getDisplayLevel());
    EXPECT_TRUE(colourNear(image.getPixelAt(12, (int)barTop + 3), theme.accent, 0));
    EXPECT_TRUE(colourNear(image.getPixelAt(12, (int)barTop - 3), theme.track, 0));
    // A tolerance of 40 admits antialiased glyph edges in the caption rows 267–281.
    EXPECT_GT(countPixels(image, {0, 267, 24, 15}, theme.textMuted, 40), 5); // caption "OUT"

    // At 15 pixels or less the caption takes the whole height and no well is drawn.
    image = paintMeter(meter, 24, 15);
    EXPECT_EQ(countPixels(image, {0, 0, 24, 15}, theme.track, 0), 0);
    EXPECT_EQ(countPixels(image, {0, 0, 24, 15}, theme.accent, 0), 0);
}
