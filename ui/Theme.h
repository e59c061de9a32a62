#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qim::ui
{
// Every colour and metric the kit draws with.
struct Theme
{
    juce::Colour background;
    juce::Colour panel;
    juce::Colour panelRaised;
    juce::Colour track;
    juce::Colour outline;
    juce::Colour accent;
    juce::Colour accentBright;
    juce::Colour accentDeep;
    juce::Colour ember;
    juce::Colour secondary;
    juce::Colour secondaryBright;
    juce::Colour text;
    juce::Colour textSecondary;
    juce::Colour textMuted;
    juce::Colour danger;
    juce::Colour success;

    float metricLarge;
    float knobArcRatio; // knob arc thickness as a fraction of the knob radius
    float metricSmall;
    float titleSize;
    float headingSize;
    float bodySize;
    float labelSize;
    float captionSize;
};

// The dark theme with the amber accent.
Theme obsidianTheme();

// The process-wide current theme, initialised from obsidianTheme() on first use. Readers fetch
// it each time they draw rather than keeping a copy; the one exception is the look-and-feel,
// which copies the theme's colours into its colour scheme once, when it is made.
Theme& mutableTheme();

// The default monospaced typeface, always in its bold style (`bold` is accepted for symmetry
// with sansFont and does not change the face).
juce::Font monoFont(float height, bool bold);

// The default sans-serif typeface, bold or plain.
juce::Font sansFont(float height, bool bold);
} // namespace qim::ui
