// The editor window: layout, preset selector, bypass button, painting and lifecycle.

#include "PluginEditor.h"
#include "TestSupport.h"
#include "Theme.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qimtest;

namespace
{
// Records every program selection that reaches the processor.
struct RecordingProcessor : PitchProcessor
{
    // The index is recorded before the base call runs, so the vector keeps the order in which
    // selections arrived.
    void setCurrentProgram(int index) override
    {
        selections.push_back(index);
        PitchProcessor::setCurrentProgram(index);
    }
    // Tests clear this after setting up, so that only the calls made by the step under test are
    // compared.
    std::vector<int> selections;
};

// The returned pointer owns the editor and destroys it when the test drops it; if the processor's
// editor is not a PitchEditor, EXPECT_NE records a failure and the pointer is empty.
std::unique_ptr<PitchEditor> openEditor(PitchProcessor& processor)
{
    auto* editor = dynamic_cast<PitchEditor*>(processor.createEditor());
    EXPECT_NE(editor, nullptr);
    return std::unique_ptr<PitchEditor>(editor);
}
} // namespace

// Checks the editor's fixed 430 by 400 size, the order and bounds of its six children, and what
// each child shows and is bound to.
TEST(Editor, FixedSizeAndChildLayout)
{
    PitchProcessor processor;
    auto editor = openEditor(processor);
    EXPECT_EQ(editor->getWidth(), 430);
    EXPECT_EQ(editor->getHeight(), 400);
    EXPECT_FALSE(editor->isResizable());

    struct Row
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    // Expected bounds as x, y, width, height; for example, the knobs are 139 wide at x 26 and 181,
    // leaving a gap of 16 pixels between 165 and 181.
    const Row rows[] = {
        {&editor->getBypassButton(), {328, 30, 80, 32}},
        {&editor->getPresetBox(), {202, 32, 118, 28}},
        {&editor->getKnob(0), {26, 88, 139, 286}},
        {&editor->getKnob(1), {181, 88, 139, 286}},
        {&editor->getInputMeter(), {346, 90, 24, 282}},
        {&editor->getOutputMeter(), {378, 90, 24, 282}},
    };
    // Children are compared by index, so this order is the order in which the editor adds them.
    const juce::Component* childOrder[] = {&editor->getKnob(0),      &editor->getKnob(1),
                                           &editor->getPresetBox(),  &editor->getBypassButton(),
                                           &editor->getInputMeter(), &editor->getOutputMeter()};
    ASSERT_EQ(editor->getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(editor->getChildComponent(i), childOrder[i]) << "child " << i;

    // Ends at x 198, four pixels left of the preset box at 202, and at y 74, above the knobs at
    // 88; no child may overlap it.
    const juce::Rectangle<int> titleZone(18, 18, 180, 56);
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.component->getBounds(), row.bounds);
        EXPECT_FALSE(row.component->getBounds().intersects(titleZone));
        EXPECT_TRUE(row.component->isVisible());
    }

    EXPECT_EQ(editor->getKnob(0).label.getText(), "PITCH");
    EXPECT_EQ(editor->getKnob(1).label.getText(), "MIX");
    EXPECT_EQ(editor->getBypassButton().getButtonText(), "BYPASS");
    EXPECT_EQ(editor->getBypassButton().getName(), "BYPASS");
    EXPECT_TRUE(editor->getBypassButton().getClickingTogglesState());
    EXPECT_EQ(editor->getInputMeter().getCaption(), "IN");
    EXPECT_EQ(editor->getOutputMeter().getCaption(), "OUT");
    EXPECT_EQ(editor->getInputMeter().getKind(), qim::ui::MeterComponent::Kind::input);
    EXPECT_EQ(editor->getOutputMeter().getKind(), qim::ui::MeterComponent::Kind::output);
    EXPECT_TRUE(editor->getInputMeter().isPolling());
    EXPECT_TRUE(editor->getOutputMeter().isPolling());
    EXPECT_NE(dynamic_cast<qim::ui::QimLookAndFeel*>(&editor->getLookAndFeel()), nullptr);
    EXPECT_EQ(&editor->getKnob(0).getLookAndFeel(), &editor->getLookAndFeel());
}

TEST(Editor, PresetSelectorListsProgramsAndPreselectsWithoutApplying)
{
    RecordingProcessor processor;
    // Program index 2 is Octave Down, which the selector shows as item id 3 because ids are
    // indexes plus one.
    processor.setCurrentProgram(2);
    setPlain(processor, Params::pitch, 3.0f); // a hand edit that opening must not undo
    // Drops the selection above, so that any call made while the editor opens would show up here.
    processor.selections.clear();

    auto editor = openEditor(processor);
    auto& box = editor->getPresetBox();
    const char* names[] = {"Unison", "Octave Up", "Octave Down", "Fifth", "Detune"};
    ASSERT_EQ(box.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(box.getItemText(i), names[i]);
        EXPECT_EQ(box.getItemId(i), i + 1);
    }
    EXPECT_EQ(box.getSelectedId(), 3);
    EXPECT_EQ(box.getText(), "Octave Down");
    EXPECT_TRUE(processor.selections.empty());
    // Opening only preselected the item, so the hand-edited pitch of 3 is kept.
    EXPECT_EQ(plain(processor, Params::pitch), 3.0f);
}

TEST(Editor, PickingAPresetSelectsItsProgramOnce)
{
    RecordingProcessor processor;
    auto editor = openEditor(processor);
    auto& box = editor->getPresetBox();

    // Id 5 is program index 4, Detune, whose mix of 50 the knob must then show.
    box.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(processor.selections, std::vector<int>{4});
    EXPECT_EQ(processor.getCurrentProgram(), 4);
    EXPECT_NEAR(editor->getKnob(1).slider.getValue(), 50.0, 1e-6);

    // Picking the item already shown, after the knobs moved, applies nothing.
    setPlain(processor, Params::mix, 70.0f);
    box.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(processor.selections, std::vector<int>{4});
    EXPECT_EQ(plain(processor, Params::mix), 70.0f);

    // Id 2 is program index 1, a different item, so it is applied.
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(processor.selections, (std::vector<int>{4, 1}));

    // Nothing selected: the handler ignores id 0.
    box.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(processor.selections, (std::vector<int>{4, 1}));
}

// The selector shows what the host does to the program: a program it selects (VST3's program
// parameter, an LV2 preset) and a state it restores, which names a program only when its values
// are that program's. Following applies nothing again.
TEST(Editor, SelectorFollowsTheHostsProgramsAndRestores)
{
    // Builds the state in a separate processor, so the tested one receives it only through
    // setStateInformation.
    const auto stateWith = [](int program, float mix)
    {
        PitchProcessor source;
        source.setCurrentProgram(program);
        setPlain(source, Params::mix, mix);
        juce::MemoryBlock state;
        source.getStateInformation(state);
        return state;
    };
    RecordingProcessor processor;
    auto editor = openEditor(processor);
    auto& box = editor->getPresetBox();

    struct Step
    {
        const char* name;
        std::function<void()> hostDoes;
        int shownId;
        std::vector<int> selections; // setCurrentProgram calls: the host's own, none else
    };
    // The Detune state keeps that program's own mix of 50 and so names Detune; Octave Up's mix is
    // 100, so the state with 90 names no program and the selector shows id 0.
    const auto detune = stateWith(4, 50.0f), octaveUpTurned = stateWith(1, 90.0f);
    const Step steps[] = {
        {"host selects Fifth", [&] { processor.setCurrentProgram(3); }, 4, {3}},
        {"host turns mix", [&] { setPlain(processor, Params::mix, 70.0f); }, 4, {}},
        {"host restores Detune's values",
         [&] { processor.setStateInformation(detune.getData(), (int)detune.getSize()); },
         5,
         {}},
        {"host restores Octave Up with mix turned",
         [&] {
             processor.setStateInformation(octaveUpTurned.getData(), (int)octaveUpTurned.getSize());
         },
         0,
         {}},
        {"host selects Octave Down", [&] { processor.setCurrentProgram(2); }, 3, {2}},
    };
    // Each step starts from the previous step's result, so the order of the steps matters.
    for (const auto& step : steps)
    {
        processor.selections.clear();
        step.hostDoes();
        // Taken before any pending messages run and compared after, so any parameter change made
        // by the selector's reaction would fail the step.
        const auto values =
            std::make_pair(plain(processor, Params::pitch), plain(processor, Params::mix));
        // Lets the editor's queued updates run before the selector is checked.
        dispatchPendingMessages();
        EXPECT_EQ(box.getSelectedId(), step.shownId) << step.name;
        // An id of 0 means nothing is selected, which shows as empty text.
        EXPECT_EQ(box.getText(), step.shownId > 0 ? box.getItemText(step.shownId - 1) : "")
            << step.name;
        // The selector only followed: no program was applied on its behalf.
        EXPECT_EQ(processor.selections, step.selections) << step.name;
        EXPECT_EQ(values,
                  std::make_pair(plain(processor, Params::pitch), plain(processor, Params::mix)))
            << step.name;
    }

    // A window opened after the last restore shows nothing either, and picking a program from
    // an empty selector applies it.
    processor.setStateInformation(octaveUpTurned.getData(), (int)octaveUpTurned.getSize());
    dispatchPendingMessages();
    // A new editor reads the processor at construction, after the restore that named no program.
    editor.reset();
    editor = openEditor(processor);
    EXPECT_EQ(editor->getPresetBox().getSelectedId(), 0);
    editor->getPresetBox().setSelectedId(2, juce::sendNotificationSync);
    // Picking id 2 applies Octave Up, whose mix of 100 replaces the restored 90.
    EXPECT_EQ(plain(processor, Params::mix), 100.0f);
}

TEST(Editor, BypassButtonFollowsTheParameterBothWays)
{
    PitchProcessor processor;
    // Set before opening, so the button must take its initial state from the parameter.
    setPlain(processor, Params::bypass, 1.0f);
    auto editor = openEditor(processor);
    auto& button = editor->getBypassButton();
    EXPECT_TRUE(button.getToggleState());

    button.setToggleState(false, juce::sendNotificationSync); // as a click does
    EXPECT_EQ(plain(processor, Params::bypass), 0.0f);

    // Checked without pumping messages, so the change must reach the button straight away.
    setPlain(processor, Params::bypass, 1.0f);
    EXPECT_TRUE(button.getToggleState());
}

TEST(Editor, ReopeningShowsTheCurrentValues)
{
    PitchProcessor processor;
    {
        auto first = openEditor(processor);
        // Id 2 applies Octave Up, whose pitch is 12; the mix knob is then moved to 25 by hand.
        first->getPresetBox().setSelectedId(2, juce::sendNotificationSync);
        first->getKnob(1).slider.setValue(25.0, juce::sendNotificationSync);
    }
    // The first editor is gone, so these values can only come from the processor's parameters.
    auto second = openEditor(processor);
    EXPECT_NEAR(second->getKnob(0).slider.getValue(), 12.0, 1e-6);
    EXPECT_NEAR(second->getKnob(1).slider.getValue(), 25.0, 1e-6);
    EXPECT_EQ(second->getPresetBox().getSelectedId(), 2);
}

TEST(Editor, ClosingReleasesTheLookAndFeelBeforeAnyChildGoes)
{
    // Each child notes, as it is destroyed, whether it still sees the editor's look-and-feel.
    struct DeletionWatcher : juce::ComponentListener
    {
        // Runs as each child is destroyed; a child that still reports the editor's look-and-feel
        // is counted.
        void componentBeingDeleted(juce::Component& c) override
        {
            ++deleted;
            if (dynamic_cast<qim::ui::QimLookAndFeel*>(&c.getLookAndFeel()) != nullptr)
                ++sawEditorLookAndFeel;
        }
        int deleted = 0, sawEditorLookAndFeel = 0;
    } watcher;

    PitchProcessor processor;
    auto editor = openEditor(processor);
    for (auto* child : editor->getChildren())
        child->addComponentListener(&watcher);
    // The editor's six children are all watched; a count of zero shows the look-and-feel was
    // released from every child before the first one was deleted.
    editor.reset();
    EXPECT_EQ(watcher.deleted, 6);
    EXPECT_EQ(watcher.sawEditorLookAndFeel, 0);

    // The meters' timers are gone with them: pending ticks reach nothing.
    pumpMessages(100);
}

TEST(Editor, PaintsHeaderTextsBackgroundAndGlow)
{
    const auto& theme = qim::ui::mutableTheme();
    PitchProcessor processor;
    auto editor = openEditor(processor);
    // An editor-sized image, cleared to transparent, so paint can be called directly without a
    // window.
    juce::Image image(juce::Image::ARGB, 430, 400, true);
    {
        juce::Graphics g(image);
        editor->paint(g);
    }

    // Far from the glow: the plain background.
    for (auto p : {juce::Point<int>{2, 398}, juce::Point<int>{427, 2}, juce::Point<int>{5, 300}})
        EXPECT_TRUE(colourNear(image.getPixelAt(p.x, p.y), theme.background, 0));

    // The glow warms the background towards the centre (215, 150) and fades by radius 170.
    const auto near = image.getPixelAt(215, 140);
    const auto mid = image.getPixelAt(215, 70);
    const auto edge = image.getPixelAt(215, 330);
    EXPECT_GT(near.getRed(), mid.getRed());
    EXPECT_GT(mid.getRed(), theme.background.getRed() + 2);
    EXPECT_GT(near.getRed(), near.getBlue() + 10);
    EXPECT_LE(colourDistance(edge, theme.background), 1);
    // The centre pixel is the accent at alpha 0x1f (31 of 255) laid over the background, within a
    // tolerance of 3.
    const auto expectedCentre =
        theme.background.overlaidWith(theme.accent.withAlpha((juce::uint8)0x1f));
    EXPECT_TRUE(colourNear(image.getPixelAt(215, 150), expectedCentre, 3));

    // Each text in its colour, inside its box.
    EXPECT_GT(countPixels(image, {20, 16, 60, 14}, theme.accent, 30), 10);
    // Each box lies inside the title zone that the layout test keeps free of children.
    EXPECT_GT(countPixels(image, {20, 28, 360, 30}, theme.text, 30), 40);
    EXPECT_GT(countPixels(image, {20, 58, 360, 16}, theme.textMuted, 30), 5);
    // The box holding the accent text has no pixels in the main text colour, so the two texts do
    // not overlap.
    EXPECT_EQ(countPixels(image, {20, 16, 60, 14}, theme.text, 30), 0);
}
