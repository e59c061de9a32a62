#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qim::ui
{
// JUCE's V4 look with the current theme's colours (copied once, at construction) and arc knobs.
class QimLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QimLookAndFeel();
    ~QimLookAndFeel() override;

    // Track arc, value arc with a halo, a dark body with a rim and a rounded pointer. Reads the
    // theme on every call; the slider's own state and colours play no part.
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                          juce::Slider&) override;
};
} // namespace qim::ui
