/*
 * Builds the default theme, holds the single process-wide current theme, and makes the two fonts
 * the kit draws text with. The current theme is a function-local static, so it is built from the
 * default on the first call and lives until the process ends. Callers get a reference, so any edit
 * is seen by every later reader.
 */
#include "Theme.h"

namespace qim::ui
{
Theme obsidianTheme()
{
    // Aggregate initialisation follows the struct's member order, so these values must stay in the
    // same order as the declaration, metrics included.
    return {
        juce::Colour(0xff0c0c0e), // background
        juce::Colour(0xff141417), // panel
        juce::Colour(0xff1a1a1e), // panelRaised
        juce::Colour(0xff26262b), // track
        juce::Colour(0xff34343b), // outline
        juce::Colour(0xffe8b24c), // accent
        juce::Colour(0xfff3d38a), // accentBright
        juce::Colour(0xffc9922f), // accentDeep
        juce::Colour(0xff8a2f1c), // ember
        juce::Colour(0xff37b9a8), // secondary
        juce::Colour(0xff7fe6d6), // secondaryBright
        juce::Colour(0xffeceae6), // text
        juce::Colour(0xffa6988a), // textSecondary
        juce::Colour(0xff6f6357), // textMuted
        juce::Colour(0xffff5c4d), // danger
        juce::Colour(0xff8fcb6e), // success
        12.0f,                    // metricLarge
        0.16f,                    // knobArcRatio
        6.0f,                     // metricSmall
        22.0f,                    // titleSize
        15.0f,                    // headingSize
        12.0f,                    // bodySize
        11.0f,                    // labelSize
        10.0f,                    // captionSize
    };
}

Theme& mutableTheme()
{
    // The static is initialised once, even if the first calls come from several threads.
    static Theme current = obsidianTheme();
    return current;
}

juce::Font monoFont(float height, bool)
{
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), "Bold", height);
}

juce::Font sansFont(float height, bool bold)
{
    // Uses the default typeface, switching only the style flag.
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace qim::ui
