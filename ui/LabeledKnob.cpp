#include "LabeledKnob.h"

#include "Theme.h"

namespace qim::ui
{
namespace
{
constexpr int captionHeight = 16;
constexpr int valueBoxWidth = 72;
constexpr int valueBoxHeight = 16;
} // namespace

LabeledKnob::LabeledKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                         const juce::String& caption)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    addAndMakeVisible(slider);

    label.setText(caption, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    styledWith = &getLookAndFeel();
    applyCaptionStyle();
    addAndMakeVisible(label);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        state, parameterId, slider);
}

LabeledKnob::~LabeledKnob() = default;

void LabeledKnob::applyCaptionStyle()
{
    const auto& theme = mutableTheme();
    label.setFont(monoFont(theme.bodySize, true));
    label.setColour(juce::Label::textColourId, theme.textSecondary);
}

void LabeledKnob::lookAndFeelChanged()
{
    styledWith = &getLookAndFeel();
    applyCaptionStyle();
}

// JUCE 7 does not announce a new look-and-feel to a component that gains it by being added to
// a parent. Catch up here, so that the value box (which the slider builds from the
// look-and-feel) and the caption follow the window they are placed in.
void LabeledKnob::parentHierarchyChanged()
{
    if (styledWith.get() != &getLookAndFeel())
        sendLookAndFeelChange();
}

void LabeledKnob::resized()
{
    auto area = getLocalBounds();
    label.setBounds(area.removeFromTop(juce::jmin(captionHeight, area.getHeight())));
    slider.setBounds(area);
}
} // namespace qim::ui
