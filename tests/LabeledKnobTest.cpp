// The labeled knob: layout, caption style, and its binding to a parameter.

#include "LabeledKnob.h"
#include "QimLookAndFeel.h"
#include "TestSupport.h"
#include "Theme.h"

#include <gtest/gtest.h>

using namespace qimtest;

TEST(LabeledKnob, ConfigurationAndLayout)
{
    PitchProcessor processor;
    qim::ui::LabeledKnob knob(processor.apvts, Params::pitch, "PITCH");
    EXPECT_EQ(knob.label.getText(), "PITCH");
    EXPECT_EQ(knob.label.getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(knob.label.getFont(), qim::ui::monoFont(12.0f, true));
    EXPECT_EQ(knob.label.findColour(juce::Label::textColourId).getARGB(), 0xffa6988au);
    EXPECT_EQ(knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE(knob.slider.isTextBoxEditable());
    EXPECT_EQ(knob.slider.getTextBoxWidth(), 72);
    EXPECT_EQ(knob.slider.getTextBoxHeight(), 16);
    const auto rotary = knob.slider.getRotaryParameters();
    // JUCE measures rotary angles clockwise from twelve o'clock, so 1.2π (216°) to 2.8π (504°,
    // which is 144°) sweeps 288° and leaves a 72° gap centred on six o'clock.
    EXPECT_FLOAT_EQ(rotary.startAngleRadians, juce::MathConstants<float>::pi * 1.2f);
    EXPECT_FLOAT_EQ(rotary.endAngleRadians, juce::MathConstants<float>::pi * 2.8f);

    struct Case
    {
        int width, height;
        juce::Rectangle<int> label, slider;
    };
    // The caption takes the top 16 pixels and the slider gets the rest. At 50x16 nothing is left,
    // so the slider is 0 high. At 50x10 the caption shrinks to the full 10 and the slider starts
    // at y 10 with no height.
    const Case cases[] = {{100, 120, {0, 0, 100, 16}, {0, 16, 100, 104}},
                          {50, 16, {0, 0, 50, 16}, {0, 16, 50, 0}},
                          {50, 10, {0, 0, 50, 10}, {0, 10, 50, 0}}};
    for (const auto& c : cases)
    {
        knob.setSize(c.width, c.height);
        // The streamed size names the failing case, because one knob is resized through all three.
        EXPECT_EQ(knob.label.getBounds(), c.label) << c.width << "x" << c.height;
        EXPECT_EQ(knob.slider.getBounds(), c.slider) << c.width << "x" << c.height;
    }
}

// The theme is changed only while the look-and-feel is attached, and restored afterwards so later
// tests see the defaults. Font and colour are copied out first, because restoring the theme does
// not reapply the style.
TEST(LabeledKnob, LookAndFeelChangeReappliesTheCaptionStyleFromTheTheme)
{
    PitchProcessor processor;
    qim::ui::LabeledKnob knob(processor.apvts, Params::mix, "MIX");

    auto& theme = qim::ui::mutableTheme();
    const auto saved = theme;
    theme.bodySize = 17.0f;
    theme.textSecondary = juce::Colour(0xff123456);
    qim::ui::QimLookAndFeel laf;
    knob.setLookAndFeel(&laf);
    const auto font = knob.label.getFont();
    const auto colour = knob.label.findColour(juce::Label::textColourId);
    // The look-and-feel is declared after the knob, so it is destroyed first, and the knob must no
    // longer refer to it by then.
    knob.setLookAndFeel(nullptr);
    theme = saved;

    EXPECT_EQ(font, qim::ui::monoFont(17.0f, true));
    EXPECT_EQ(colour.getARGB(), 0xff123456u);
}

TEST(LabeledKnob, FollowsAndMovesItsParameter)
{
    PitchProcessor processor;
    qim::ui::LabeledKnob knob(processor.apvts, Params::pitch, "PITCH");
    // Range and interval come from the parameter through the binding, not from the slider's own
    // defaults.
    EXPECT_EQ(knob.slider.getMinimum(), -24.0);
    EXPECT_EQ(knob.slider.getMaximum(), 24.0);
    EXPECT_NEAR(knob.slider.getInterval(), 0.1, 1e-7);

    setPlain(processor, Params::pitch, 7.0f);
    EXPECT_NEAR(knob.slider.getValue(), 7.0, 1e-6);
    // One decimal, which matches the 0.1 interval above.
    EXPECT_EQ(knob.slider.getTextFromValue(knob.slider.getValue()), "7.0");

    // A synchronous notification makes the binding write the parameter before the next line reads
    // it back.
    knob.slider.setValue(-3.0, juce::sendNotificationSync);
    EXPECT_NEAR(plain(processor, Params::pitch), -3.0f, 1e-5f);
}

namespace
{
// Finds the slider's value box as its first child that is a Label. It returns nullptr if the
// slider has none, which the callers assert against.
juce::Label* valueBoxOf(qim::ui::LabeledKnob& knob)
{
    for (auto* child : knob.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}
} // namespace

TEST(LabeledKnob, TakesTheLookOfTheWindowItIsPlacedIn)
{
    PitchProcessor processor;
    auto& theme = qim::ui::mutableTheme();
    const auto saved = theme;
    qim::ui::LabeledKnob knob(processor.apvts, Params::pitch, "PITCH");

    // Bigger than the default body size, so the caption font shows whether the new theme was read.
    theme.bodySize = 14.0f; // the caption style is re-read when the knob joins the window
    qim::ui::QimLookAndFeel laf;
    juce::Component window;
    // The knob has no look-and-feel of its own, so once added it inherits the window's.
    window.setLookAndFeel(&laf);
    window.addAndMakeVisible(knob);
    theme = saved;

    auto* valueBox = valueBoxOf(knob);
    ASSERT_NE(valueBox, nullptr);
    EXPECT_EQ(valueBox->findColour(juce::Label::outlineColourId), juce::Colours::transparentBlack);
    // This is the value the look-and-feel table gives for both Slider::textBoxTextColourId and
    // Label::textColourId.
    EXPECT_EQ(valueBox->findColour(juce::Label::textColourId).getARGB(), 0xffeceae6u);
    EXPECT_EQ(knob.label.getFont(), qim::ui::monoFont(14.0f, true));

    // Undone before the window and look-and-feel go out of scope.
    window.removeChildComponent(&knob);
    window.setLookAndFeel(nullptr);
}

TEST(LabeledKnob, TypingIntoTheValueBoxSetsTheParameter)
{
    PitchProcessor processor;
    qim::ui::LabeledKnob knob(processor.apvts, Params::mix, "MIX");
    knob.setSize(100, 120);
    // Mix reads 100 at its default and is shown as a percentage.
    EXPECT_EQ(knob.slider.getTextFromValue(knob.slider.getValue()), "100%");

    auto* valueBox = valueBoxOf(knob);
    ASSERT_NE(valueBox, nullptr);
    EXPECT_TRUE(valueBox->isEditable());

    valueBox->setText("42.34", juce::sendNotificationSync);
    // The typed 42.34 arrives as 42.3, so text entry lands on the parameter's 0.1 steps.
    EXPECT_NEAR(plain(processor, Params::mix), 42.3f, 1e-4f);
}

TEST(LabeledKnob, UnknownParameterLeavesTheSliderUnbound)
{
    PitchProcessor processor;
    qim::ui::LabeledKnob knob(processor.apvts, "nonexistent", "X");
    // With no parameter found, the slider keeps the 0 to 10 range a JUCE Slider starts with.
    EXPECT_EQ(knob.slider.getMinimum(), 0.0);
    EXPECT_EQ(knob.slider.getMaximum(), 10.0);
}
