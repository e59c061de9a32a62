#pragma once

#include "LabeledKnob.h"
#include "MeterComponent.h"
#include "PluginProcessor.h"
#include "QimLookAndFeel.h"

#include <array>

// The plug-in window: header with title, preset selector and bypass toggle; pitch and mix
// knobs; input and output meters. Fixed at 430 x 400. The selector shows the processor's named
// program and follows it when the host changes the program or restores state.
class PitchEditor : public juce::AudioProcessorEditor, private juce::ChangeListener
{
public:
    explicit PitchEditor(PitchProcessor&);
    ~PitchEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // The controls, for tests and tools that inspect the window.
    qim::ui::LabeledKnob& getKnob(size_t slot) { return *knobs[slot]; }
    juce::ComboBox& getPresetBox() { return presetBox; }
    juce::TextButton& getBypassButton() { return bypassButton; }
    qim::ui::MeterComponent& getInputMeter() { return inMeter; }
    qim::ui::MeterComponent& getOutputMeter() { return outMeter; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void showNamedProgram();

    PitchProcessor& pitchProcessor;

    // Declared before every component that uses it, so it outlives them all.
    qim::ui::QimLookAndFeel editorLookAndFeel;

    std::array<std::unique_ptr<qim::ui::LabeledKnob>, 2> knobs; // pitch, mix
    juce::ComboBox presetBox;
    juce::TextButton bypassButton{"BYPASS"};
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    qim::ui::MeterComponent inMeter;
    qim::ui::MeterComponent outMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PitchEditor)
};
