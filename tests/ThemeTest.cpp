// The theme record, the current theme and the two font factories.

#include "Theme.h"

#include <gtest/gtest.h>

using qim::ui::Theme;

// Each expected ARGB value is paired with a pointer to the colour member in declaration order, and
// the failure message numbers members from 1, so a mismatch names its place in the record.
TEST(Theme, ObsidianValuesInRecordOrder)
{
    const Theme t = qim::ui::obsidianTheme();
    const juce::uint32 colours[] = {0xff0c0c0e, 0xff141417, 0xff1a1a1e, 0xff26262b,
                                    0xff34343b, 0xffe8b24c, 0xfff3d38a, 0xffc9922f,
                                    0xff8a2f1c, 0xff37b9a8, 0xff7fe6d6, 0xffeceae6,
                                    0xffa6988a, 0xff6f6357, 0xffff5c4d, 0xff8fcb6e};
    const juce::Colour* members[] = {
        &t.background,    &t.panel,     &t.panelRaised,     &t.track,
        &t.outline,       &t.accent,    &t.accentBright,    &t.accentDeep,
        &t.ember,         &t.secondary, &t.secondaryBright, &t.text,
        &t.textSecondary, &t.textMuted, &t.danger,          &t.success};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(members[i]->getARGB(), colours[i]) << "colour member " << i + 1;

    // The metric messages continue that numbering from 17, straight after the sixteen colours.
    const float metrics[] = {12.0f, 0.16f, 6.0f, 22.0f, 15.0f, 12.0f, 11.0f, 10.0f};
    const float actual[] = {t.metricLarge, t.knobArcRatio, t.metricSmall, t.titleSize,
                            t.headingSize, t.bodySize,     t.labelSize,   t.captionSize};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(actual[i], metrics[i]) << "metric member " << i + 17;

    // Sixteen colours then eight floats, nothing else.
    EXPECT_EQ(offsetof(Theme, metricLarge), 16 * sizeof(juce::Colour));
    // Adding or removing a member changes this size and fails the test, even when the value tables
    // above still match.
    EXPECT_EQ(sizeof(Theme), 16 * sizeof(juce::Colour) + 8 * sizeof(float));
}

TEST(Theme, CurrentThemeIsOneSharedObjectStartingAsObsidian)
{
    // Comparing whole records as raw bytes checks every member at once without listing them.
    auto asBytes = [](const Theme& t) { return juce::MemoryBlock(&t, sizeof(Theme)); };
    EXPECT_EQ(asBytes(qim::ui::mutableTheme()), asBytes(qim::ui::obsidianTheme()));
    // Both calls return the same address, so mutableTheme hands out one shared object, not a copy.
    EXPECT_EQ(&qim::ui::mutableTheme(), &qim::ui::mutableTheme());

    // The preset is a value: changing the current theme leaves it as it was.
    const auto saved = qim::ui::mutableTheme();
    qim::ui::mutableTheme().accent = juce::Colour(0xff123456);
    EXPECT_EQ(qim::ui::mutableTheme().accent.getARGB(), 0xff123456u);
    EXPECT_EQ(qim::ui::obsidianTheme().accent.getARGB(), 0xffe8b24cu);
    // Restores the saved record, because any later test that reads the current theme sees this
    // same object.
    qim::ui::mutableTheme() = saved;
}

TEST(Theme, MonoFontIsAlwaysTheBoldMonospacedFace)
{
    const juce::Font expected(juce::Font::getDefaultMonospacedFontName(), "Bold", 12.0f);
    // The second argument makes no difference: true and false give the same font, and only the
    // height changes the result, as the last check shows.
    EXPECT_EQ(qim::ui::monoFont(12.0f, false), expected);
    EXPECT_EQ(qim::ui::monoFont(12.0f, true), expected);
    // This is JUCE's placeholder name for the default monospaced face.
    EXPECT_EQ(qim::ui::monoFont(12.0f, false).getTypefaceName(), "<Monospaced>");
    EXPECT_EQ(qim::ui::monoFont(12.0f, false).getTypefaceStyle(), "Bold");
    EXPECT_EQ(qim::ui::monoFont(12.0f, false).getHeight(), 12.0f);
    EXPECT_NE(qim::ui::monoFont(11.0f, true), expected);
}

TEST(Theme, SansFontIsTheDefaultFaceBoldOrPlain)
{
    const auto title = qim::ui::sansFont(22.0f, true);
    const auto caption = qim::ui::sansFont(11.0f, false);
    // The expected fonts come from the default-face constructor, so only the bold flag and the
    // height may vary.
    EXPECT_EQ(title, juce::Font(22.0f, juce::Font::bold));
    EXPECT_EQ(caption, juce::Font(11.0f, juce::Font::plain));
    EXPECT_TRUE(title.isBold());
    EXPECT_FALSE(caption.isBold());
    EXPECT_EQ(title.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ(caption.getHeight(), 11.0f);
}
