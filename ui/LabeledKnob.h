#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qim::ui
{
// A caption above a rotary knob with an editable value box, bound to one parameter.
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                const juce::String& caption);
    ~LabeledKnob() override;

    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;
    void resized() override;

    juce::Slider slider;
    juce::Label label;

private:
    void applyCaptionStyle();

    // The look-and-feel the controls were last styled with.
    juce::WeakReference<juce::LookAndFeel> styledWith;

    // Declared last so that it is released before the controls it binds.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LabeledKnob)
};
} // namespace qim::ui
