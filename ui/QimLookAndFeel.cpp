/*
 * Supplies the kit's look. The constructor copies the current theme's colours into the JUCE colour
 * scheme for windows, slider text boxes, labels, combo boxes, popup menus and text buttons.
 * drawRotarySlider then paints each rotary knob straight from the theme, in layers that each cover
 * the last: a full-sweep track arc, a wide translucent halo and a solid value arc up to the
 * current angle, a filled body circle with a one-pixel rim, and finally a pointer rotated to the
 * value angle. Every size derives from the knob radius through the theme's arc ratio, so the knob
 * scales with its bounds.
 */
#include "QimLookAndFeel.h"

#include "Theme.h"

namespace qim::ui
{
QimLookAndFeel::QimLookAndFeel()
{
    const auto& theme = mutableTheme();
    setColour(juce::ResizableWindow::backgroundColourId, theme.background);
    setColour(juce::Slider::textBoxTextColourId, theme.text);
    // A transparent outline hides the border of the slider's value box.
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::textColourId, theme.text);
    setColour(juce::ComboBox::backgroundColourId, theme.background);
    setColour(juce::ComboBox::textColourId, theme.text);
    setColour(juce::ComboBox::outlineColourId, theme.outline);
    setColour(juce::ComboBox::arrowColourId, theme.accent);
    setColour(juce::PopupMenu::backgroundColourId, theme.panel);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha(0.25f));
    setColour(juce::TextButton::buttonColourId, theme.panel);
    setColour(juce::TextButton::buttonOnColourId, theme.accent);
    setColour(juce::TextButton::textColourOffId, theme.textSecondary);
    // On-state text takes the background colour so it stays readable on the accent-filled on-state
    // button.
    setColour(juce::TextButton::textColourOnId, theme.background);
}

QimLookAndFeel::~QimLookAndFeel() = default;

void QimLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPos, float startAngle, float endAngle,
                                      juce::Slider&)
{
    const auto& theme = mutableTheme();

    // The 6 px inset leaves room for the halo. For example, with radius 50 the line width is 8,
    // and the halo, twice that width, reaches 4 px past the radius, which stays inside the inset.
    const auto bounds = juce::Rectangle<int>(x, y, width, height).toFloat().reduced(6.0f);
    const float radius = juce::jmin(bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto centre = bounds.getCentre();
    const float lineWidth = radius * theme.knobArcRatio;
    // Pulling the arc in by half the line width keeps the solid stroke within the radius. With
    // radius 50 and ratio 0.16, the line width is 8 and the arc radius is 46.
    const float arcRadius = radius - lineWidth * 0.5f;
    const juce::PathStrokeType stroke(lineWidth, juce::PathStrokeType::curved,
                                      juce::PathStrokeType::rounded);
    const juce::PathStrokeType haloStroke(lineWidth * 2.0f, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);

    auto arc = [&](float toAngle)
    {
        juce::Path path;
        path.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, toAngle,
                           true);
        return path;
    };

    g.setColour(theme.track);
    g.strokePath(arc(endAngle), stroke);

    // The angle is interpolated linearly, so a sliderPos of 0.5 lands halfway between the start
    // and end angles.
    const float valueAngle = startAngle + sliderPos * (endAngle - startAngle);
    const auto valueArc = arc(valueAngle);
    // The halo is stroked first and at low alpha so the solid value arc drawn next sits on top of
    // it.
    g.setColour(theme.accent.withAlpha((juce::uint8)0x40));
    g.strokePath(valueArc, haloStroke);
    g.setColour(theme.accent);
    g.strokePath(valueArc, stroke);

    // The body stays clear of the arc. With radius 50 and line width 8, the body radius is 36.4,
    // while the arc's inner edge lies at 42.
    const float bodyRadius = radius - 1.7f * lineWidth;
    const juce::Rectangle<float> body(centre.x - bodyRadius, centre.y - bodyRadius,
                                      2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setColour(theme.panelRaised.brighter(0.1f));
    g.fillEllipse(body);
    g.setColour(theme.outline);
    g.drawEllipse(body, 1.0f);

    juce::Path pointer;
    const float pointerWidth = 0.64f * lineWidth;
    const float corner = 0.32f * lineWidth;
    // The pointer is built pointing straight up from the origin and centred on x = 0. It runs
    // inward from 0.88 of the body radius for 55% of that distance; with a body radius of 36.4, it
    // starts at -32.0 and is about 17.6 long.
    pointer.addRoundedRectangle(-0.32f * lineWidth, -0.88f * bodyRadius, pointerWidth,
                                0.55f * (0.88f * bodyRadius), corner, corner, true, true, true,
                                true);
    // The rotation about the origin must come before the translation; in the reverse order the
    // pointer would swing around the component's origin instead of the knob's centre.
    pointer.applyTransform(
        juce::AffineTransform::rotation(valueAngle).translated(centre.x, centre.y));
    g.setColour(theme.accentBright);
    g.fillPath(pointer);
}
} // namespace qim::ui
