// The look-and-feel: its colour table and the knob drawing, probed at points computed from the
// knob's geometry on rendered images.

#include "QimLookAndFeel.h"
#include "Theme.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace qimtest;

TEST(LookAndFeel, ColourSettingsComeFromTheTheme)
{
    const auto& theme = qim::ui::mutableTheme();
    qim::ui::QimLookAndFeel laf;
    struct Setting
    {
        int id;
        juce::uint32 argb;
    };
    // Each entry pairs a colour id with the exact ARGB the look-and-feel must report. The slider's
    // text-box outline is fully transparent, and the popup highlight is the accent at alpha 0x40.
    const Setting settings[] = {
        {juce::ResizableWindow::backgroundColourId, 0xff0c0c0e},
        {juce::Slider::textBoxTextColourId, 0xffeceae6},
        {juce::Slider::textBoxOutlineColourId, 0x00000000},
        {juce::Label::textColourId, 0xffeceae6},
        {juce::ComboBox::backgroundColourId, 0xff0c0c0e},
        {juce::ComboBox::textColourId, 0xffeceae6},
        {juce::ComboBox::outlineColourId, 0xff34343b},
        {juce::ComboBox::arrowColourId, 0xffe8b24c},
        {juce::PopupMenu::backgroundColourId, 0xff141417},
        {juce::PopupMenu::highlightedBackgroundColourId, 0x40e8b24c},
        {juce::TextButton::buttonColourId, 0xff141417},
        {juce::TextButton::buttonOnColourId, 0xffe8b24c},
        {juce::TextButton::textColourOffId, 0xffa6988a},
        {juce::TextButton::textColourOnId, 0xff0c0c0e},
    };
    for (const auto& s : settings)
        EXPECT_EQ(laf.findColour(s.id).getARGB(), s.argb) << std::hex << s.id;

    // Everything else is V4's dark scheme.
    juce::LookAndFeel_V4 v4;
    for (int id : {(int)juce::Slider::rotarySliderFillColourId, (int)juce::Slider::thumbColourId,
                   (int)juce::TextEditor::backgroundColourId, (int)juce::ScrollBar::thumbColourId})
        EXPECT_EQ(laf.findColour(id), v4.findColour(id)) << std::hex << id;
    // Ties the table to the theme: the window background entry equals the theme's background.
    EXPECT_EQ(theme.background.getARGB(), 0xff0c0c0eu);
}

namespace
{
// The same sweep the knob's slider is given, so the drawn arcs match what a real knob shows.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

// A rendered knob, plus the geometry the test expects the drawing to follow, recomputed from the
// image size.
struct Knob
{
    juce::Image image;
    juce::Point<float> centre;
    float radius, lineWidth, arcRadius, bodyRadius, valueAngle;

    // The pixel at `distance` from the centre in the direction `angle` (clockwise from 12).
    juce::Colour at(float angle, float distance) const
    {
        // getPointOnCircumference measures angles clockwise from twelve o'clock. The point is
        // floored to the pixel that contains it.
        const auto p = centre.getPointOnCircumference(distance, angle);
        return image.getPixelAt((int)std::floor(p.x), (int)std::floor(p.y));
    }
};

// Where the knob's body was drawn: the bounds of the pixels of the body's own colour (its fill;
// the rim and the pointer are drawn over its edge and along one radius), measured on the image.
juce::Rectangle<int> drawnBody(const juce::Image& image)
{
    // Only exact matches count, so blended edge pixels and the rim and pointer drawn over the body
    // are left out.
    const auto body = qim::ui::mutableTheme().panelRaised.brighter(0.1f);
    // The bounds start inverted, so if no pixel matches, right stays -1 and an empty rectangle is
    // returned.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) == body)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

// Draws one knob at `position` (0 to 1) over the theme background. For a 200x200 image the bounds
// shrink by 6 to 188, so the radius is 94. The arc is one line width (radius × knobArcRatio) wide,
// centred half a line width inside the radius, and the body ends 1.7 line widths in.
Knob renderKnob(int width, int height, float position, bool enabled = true)
{
    const auto& theme = qim::ui::mutableTheme();
    qim::ui::QimLookAndFeel laf;
    juce::Slider slider;
    slider.setEnabled(enabled);

    Knob k{juce::Image(juce::Image::ARGB, width, height, true), {}, 0, 0, 0, 0, 0};
    {
        juce::Graphics g(k.image);
        g.fillAll(theme.background);
        laf.drawRotarySlider(g, 0, 0, width, height, position, startAngle, endAngle, slider);
    }
    const auto bounds = juce::Rectangle<float>(0, 0, (float)width, (float)height).reduced(6.0f);
    k.centre = bounds.getCentre();
    k.radius = juce::jmin(bounds.getWidth(), bounds.getHeight()) / 2.0f;
    k.lineWidth = k.radius * theme.knobArcRatio;
    k.arcRadius = k.radius - k.lineWidth * 0.5f;
    k.bodyRadius = k.radius - 1.7f * k.lineWidth;
    // Linear in position; 0.5 gives 1.2π + 0.8π = 2π, straight up.
    k.valueAngle = startAngle + position * (endAngle - startAngle);
    return k;
}
} // namespace

TEST(LookAndFeel, KnobLayersAtPositionsZeroHalfAndOne)
{
    const auto& theme = qim::ui::mutableTheme();
    // The halo is expected to be the accent at alpha 0x40 laid over the background.
    const auto halo = theme.background.overlaidWith(theme.accent.withAlpha((juce::uint8)0x40));
    const auto body = juce::Colour(0xff2e2e32);
    EXPECT_EQ(theme.panelRaised.brighter(0.1f), body);

    for (float position : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE("position " + std::to_string(position));
        const auto k = renderKnob(200, 200, position);
        const float sweep = endAngle - startAngle;

        // Track beyond the value, value arc and halo before it.
        if (position < 1.0f)
        {
            // This is halfway from the value to the end, plus 0.1 rad. At position 0 that is 2π +
            // 0.1, just right of twelve o'clock. On the arc's centre line the track must show.
            // Three quarters of a line width further out, past the arc's outer edge, there must be
            // no halo.
            const float beyond = k.valueAngle + 0.5f * (endAngle - k.valueAngle) + 0.1f;
            EXPECT_TRUE(colourNear(k.at(beyond, k.arcRadius), theme.track, 0));
            EXPECT_TRUE(
                colourNear(k.at(beyond, k.arcRadius + 0.75f * k.lineWidth), theme.background, 0));
        }
        if (position > 0.0f)
        {
            // Halfway along the value arc; at position 1 this is 2π.
            const float within = startAngle + 0.5f * position * sweep;
            EXPECT_TRUE(colourNear(k.at(within, k.arcRadius), theme.accent, 0));
            // Two units of tolerance for rounding in the blended halo.
            EXPECT_TRUE(colourNear(k.at(within, k.arcRadius + 0.75f * k.lineWidth), halo, 2));
        }
        if (position > 0.0f)
        {
            EXPECT_TRUE(colourNear(k.at(startAngle + 0.05f, k.arcRadius), theme.accent, 0));
        }

        // Body, its rim, the gap between rim and arc, and the pointer along the value angle.
        const float away = k.valueAngle + juce::MathConstants<float>::pi;
        EXPECT_TRUE(colourNear(k.at(away, 0.5f * k.bodyRadius), body, 0));
        // Row 100 is the centre row of the 200x200 image, so this pixel lies on the body's rim at
        // three o'clock. The tolerance of 12 allows for antialiasing.
        EXPECT_TRUE(colourNear(k.image.getPixelAt((int)(k.centre.x + k.bodyRadius), 100),
                               theme.outline, 12));
        // At three o'clock, halfway between the body's edge and a point one line width inside the
        // arc's centre line, the background must show.
        EXPECT_TRUE(colourNear(k.at(juce::MathConstants<float>::halfPi,
                                    0.5f * (k.bodyRadius + k.arcRadius - k.lineWidth)),
                               theme.background, 0));
        // The pointer is expected to run from 0.396 to 0.88 of the body radius along the value
        // angle, and its midpoint is sampled. Nearer the centre, and 0.3 rad to one side, only the
        // body shows.
        const float pointerMiddle = 0.5f * (0.88f + 0.396f) * k.bodyRadius;
        EXPECT_TRUE(colourNear(k.at(k.valueAngle, pointerMiddle), theme.accentBright, 0));
        EXPECT_TRUE(colourNear(k.at(k.valueAngle, 0.2f * k.bodyRadius), body, 0));
        EXPECT_TRUE(colourNear(k.at(k.valueAngle + 0.3f, pointerMiddle), body, 0));
    }
}

TEST(LookAndFeel, DegenerateRectanglesDrawNoArcs)
{
    const auto& theme = qim::ui::mutableTheme();
    // Reducing each size by 6 on every side leaves no width or no height (12x12, 5x40, 40x12), so
    // the knob's radius is zero.
    for (auto [w, h] : {std::pair{12, 12}, std::pair{5, 40}, std::pair{40, 12}})
    {
        const auto k = renderKnob(w, h, 0.7f);
        EXPECT_TRUE(drawnBody(k.image).isEmpty()) << w << "x" << h << ": a body was drawn";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto c = k.image.getPixelAt(x, y);
                // Every pixel stays within 48 of the background and well away from the accent.
                ASSERT_LT(colourDistance(c, theme.background), 48) << w << "x" << h;
                ASSERT_FALSE(colourNear(c, theme.accent, 60)) << w << "x" << h;
            }
    }
}

TEST(LookAndFeel, WideRectangleCentresTheKnobAndStateDoesNotMatter)
{
    const auto& theme = qim::ui::mutableTheme();
    const auto wide = renderKnob(300, 200, 0.5f);
    // Measured on the image: the body is centred in the rectangle, and its radius is that of a
    // knob of radius 94 (half the shorter side less 6), less 1.7 arc widths.
    const auto body = drawnBody(wide.image).toFloat();
    EXPECT_NEAR(body.getCentreX(), 150.0f, 1.0f);
    EXPECT_NEAR(body.getCentreY(), 100.0f, 1.0f);
    const float expectedBody = 94.0f - 1.7f * 94.0f * theme.knobArcRatio;
    EXPECT_NEAR(body.getWidth() / 2.0f, expectedBody, 1.5f);
    EXPECT_NEAR(body.getHeight() / 2.0f, expectedBody, 1.5f);
    EXPECT_TRUE(colourNear(wide.at(startAngle + 0.5f, wide.arcRadius), theme.accent, 0));
    // x 20 lies left of the knob, whose bounds start at 150 - 94 = 56, so only background may
    // show.
    EXPECT_TRUE(colourNear(wide.image.getPixelAt(20, 100), theme.background, 0));

    // The same knob drawn enabled and disabled must match pixel for pixel.
    const auto enabled = renderKnob(120, 150, 0.3f, true);
    const auto disabled = renderKnob(120, 150, 0.3f, false);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(enabled.image.getPixelAt(x, y), disabled.image.getPixelAt(x, y));
}
