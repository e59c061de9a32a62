/*
 * Builds and lays out the plug-in window over a PitchProcessor: the knobs and the bypass button
 * bind to the processor's apvts, the meters read its levels, and the preset box lists the factory
 * presets. Choosing a preset calls selectProgramFromEditor; the processor's programChanges
 * broadcast comes back through changeListenerCallback into showNamedProgram, which moves the
 * selection without notification, so the two directions never feed each other. The listener added
 * in the constructor must be removed in the destructor before the processor can outlive the
 * window.
 */
#include "PluginEditor.h"
#include "ParameterIds.h"

#include "Presets.h"
#include "Theme.h"

namespace
{
constexpr int editorWidth = 430;
constexpr int editorHeight = 400;
} // namespace

PitchEditor::PitchEditor(PitchProcessor& owner)
    : juce::AudioProcessorEditor(owner), pitchProcessor(owner),
      inMeter(owner.levels, qim::ui::MeterComponent::Kind::input, "IN"),
      outMeter(owner.levels, qim::ui::MeterComponent::Kind::output, "OUT")
{
    setLookAndFeel(&editorLookAndFeel);

    knobs[0] = std::make_unique<qim::ui::LabeledKnob>(owner.apvts, Params::pitch, "PITCH");
    addAndMakeVisible(*knobs[0]);
    knobs[1] = std::make_unique<qim::ui::LabeledKnob>(owner.apvts, Params::mix, "MIX");
    addAndMakeVisible(*knobs[1]);

    addAndMakeVisible(presetBox);
    // Item ids are preset index plus one because a ComboBox reserves id 0 for no selection; preset
    // 2, for example, gets id 3.
    presetBox.clear(juce::dontSendNotification);
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem(presets[i].name, (int)i + 1);
    showNamedProgram();
    // Only user choices reach this, since showNamedProgram selects with dontSendNotification; id 0
    // (nothing selected) is ignored and other ids map back to preset indices.
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        if (id >= 1)
            pitchProcessor.selectProgramFromEditor(id - 1);
    };
    owner.programChanges.addChangeListener(this);

    bypassButton.setClickingTogglesState(true);
    addAndMakeVisible(bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        owner.apvts, Params::bypass, bypassButton);

    addAndMakeVisible(inMeter);
    addAndMakeVisible(outMeter);

    // Called last, after every child exists, because setSize triggers resized, which dereferences
    // both knobs.
    setSize(editorWidth, editorHeight);
}

PitchEditor::~PitchEditor()
{
    pitchProcessor.programChanges.removeChangeListener(this);
    // Released before any child goes, so none is left pointing at a destroyed look-and-feel.
    setLookAndFeel(nullptr);
}

void PitchEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    showNamedProgram();
}

// Shows the program without applying it again; nothing when the processor names none.
void PitchEditor::showNamedProgram()
{
    // A processor answer of -1 becomes id 0, which the box shows as empty.
    presetBox.setSelectedId(pitchProcessor.getNamedProgram() + 1, juce::dontSendNotification);
}

void PitchEditor::resized()
{
    // Worked layout: 430 x 400 less an 18 px margin leaves 394 x 364; the header takes 56 px, the
    // meter column 76 px split between the two meters, a gap 8 px, and the remaining 310 px gives
    // two 155 px knob cells.
    auto inner = getLocalBounds().reduced(18);

    auto header = inner.removeFromTop(56);
    header.removeFromLeft(180); // title zone, painted
    bypassButton.setBounds(header.removeFromRight(88).reduced(4, 12));
    presetBox.setBounds(header.removeFromRight(130).reduced(4, 14));

    inner.removeFromTop(6);

    auto meters = inner.removeFromRight(76).reduced(6);
    inMeter.setBounds(meters.removeFromLeft(meters.getWidth() / 2).reduced(4));
    outMeter.setBounds(meters.reduced(4));

    inner.removeFromRight(8);

    const int knobWidth = inner.getWidth() / 2;
    knobs[0]->setBounds(inner.removeFromLeft(knobWidth).reduced(8));
    knobs[1]->setBounds(inner.removeFromLeft(knobWidth).reduced(8));
}

void PitchEditor::paint(juce::Graphics& g)
{
    const auto& theme = qim::ui::mutableTheme();
    const float width = (float)getWidth();

    g.fillAll(theme.background);

    // Radial (last argument true), centred horizontally at y 150 with the accent at alpha 0x1f,
    // fading to a transparent background at y 320, so the glow's radius is 170 px.
    const juce::ColourGradient glow(theme.accent.withAlpha((juce::uint8)0x1f), width * 0.5f, 150.0f,
                                    theme.background.withAlpha((juce::uint8)0), width * 0.5f,
                                    320.0f, true);
    g.setGradientFill(glow);
    g.fillRect(getLocalBounds());

    auto text = [&g](const juce::String& s, juce::Colour colour, const juce::Font& font,
                     juce::Rectangle<float> box)
    {
        g.setColour(colour);
        g.setFont(font);
        g.drawText(s, box, juce::Justification::left, true);
    };
    // Text boxes are fixed pixel positions inside the 180 px title zone that resized leaves free
    // of controls.
    text("QIM", theme.accent, qim::ui::monoFont(theme.captionSize + 1.0f, true),
         {20.0f, 16.0f, 60.0f, 14.0f});
    text("PITCH", theme.text, qim::ui::sansFont(theme.titleSize, true),
         {20.0f, 28.0f, 360.0f, 30.0f});
    text("Pitch shifter", theme.textMuted, qim::ui::sansFont(theme.captionSize + 1.0f, false),
         {20.0f, 58.0f, 360.0f, 16.0f});
}
