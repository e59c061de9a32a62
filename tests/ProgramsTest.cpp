// The factory presets and the program interface built on them.

#include "Presets.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qimtest;

// Checks the five factory presets and the program interface PitchProcessor builds on them: names
// and count, what selecting a program sets and leaves alone, out-of-range selections, listener
// notifications, which program the editor's selector names after edits and restores, and which
// selections are announced to a host. Presets::getFactoryPresets returns one table in program
// order, each preset holding a pitch value then a mix value. A preset holds no bypass value.
TEST(Programs, FactoryTable)
{
    struct Row
    {
        const char* name;
        float pitch, mix;
    };
    const Row rows[] = {{"Unison", 0.0f, 100.0f},
                        {"Octave Up", 12.0f, 100.0f},
                        {"Octave Down", -12.0f, 100.0f},
                        {"Fifth", 7.0f, 100.0f},
                        {"Detune", 0.2f, 50.0f}};

    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ(presets.size(), 5u);
    // A second call returns the same address, so the table is a single instance.
    EXPECT_EQ(&presets, &Presets::getFactoryPresets());
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ(presets[i].name, rows[i].name);
        // Each preset holds exactly two values, pitch then mix; with no bypass value, selecting a
        // program leaves bypass as it is.
        ASSERT_EQ(presets[i].values.size(), 2u);
        EXPECT_EQ(presets[i].values[0].first, Params::pitch);
        EXPECT_EQ(presets[i].values[0].second, rows[i].pitch);
        EXPECT_EQ(presets[i].values[1].first, Params::mix);
        EXPECT_EQ(presets[i].values[1].second, rows[i].mix);
    }
}

TEST(Programs, NamesAndCount)
{
    PitchProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 5);
    // A fresh instance reports program 0, Unison, whose pitch 0 and mix 100 match the parameter
    // defaults.
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    const char* names[] = {"Unison", "Octave Up", "Octave Down", "Fifth", "Detune"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(processor.getProgramName(i), names[i]);
    // Out-of-range indices, down to the most negative int, give an empty name.
    for (int outside : {-1, 5, 1000, std::numeric_limits<int>::min()})
        EXPECT_EQ(processor.getProgramName(outside), "");

    // Renaming has no effect: the factory names stay as they are.
    processor.changeProgramName(0, "Renamed");
    EXPECT_EQ(processor.getProgramName(0), "Unison");
}

TEST(Programs, SelectingAppliesSnappedValuesAndKeepsBypass)
{
    struct Case
    {
        int program;
        float pitch, mix;
    };
    // Bypass is set to 1 beforehand and must survive every selection. Program 0 comes last, so a
    // return to Unison after the others is checked too.
    const Case cases[] = {{1, 12.0f, 100.0f},
                          {2, -12.0f, 100.0f},
                          {3, 7.0f, 100.0f},
                          {4, 0.2f, 50.0f},
                          {0, 0.0f, 100.0f}};
    PitchProcessor processor;
    setPlain(processor, Params::bypass, 1.0f);
    for (const auto& c : cases)
    {
        processor.setCurrentProgram(c.program);
        EXPECT_EQ(processor.getCurrentProgram(), c.program);
        // Detune's 0.2 goes through normalising and snapping, so pitch is compared to within 1e-5;
        // the mix values are compared exactly.
        EXPECT_NEAR(plain(processor, Params::pitch), c.pitch, 1e-5f) << c.program;
        EXPECT_EQ(plain(processor, Params::mix), c.mix) << c.program;
        EXPECT_EQ(plain(processor, Params::bypass), 1.0f) << c.program;
    }
}

TEST(Programs, OutOfRangeSelectionChangesNothing)
{
    PitchProcessor processor;
    processor.setCurrentProgram(3);
    setPlain(processor, Params::mix, 42.0f);
    // Both just past the end and the largest int are refused.
    for (int outside : {-1, 5, 99, std::numeric_limits<int>::max()})
    {
        processor.setCurrentProgram(outside);
        EXPECT_EQ(processor.getCurrentProgram(), 3);
        // Pitch keeps Fifth's 7 and mix keeps the hand edit of 42: a refused selection changes
        // neither the program number nor any value.
        EXPECT_EQ(plain(processor, Params::pitch), 7.0f);
        EXPECT_EQ(plain(processor, Params::mix), 42.0f);
    }
}

TEST(Programs, ReselectingTheCurrentProgramUndoesHandEdits)
{
    PitchProcessor processor;
    processor.setCurrentProgram(3);
    setPlain(processor, Params::pitch, -2.0f);
    // Selecting the current program again is not skipped: it reapplies 7 and discards the -2 edit.
    processor.setCurrentProgram(3);
    EXPECT_EQ(plain(processor, Params::pitch), 7.0f);
}

TEST(Programs, SelectionNotifiesParameterListenersWithoutGestures)
{
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        // Records parameter indices in the order they are reported; index 0 is pitch and index 1
        // is mix.
        void parameterValueChanged(int index, float) override { changed.add(index); }
        void parameterGestureChanged(int, bool) override { ++gestures; }
        juce::Array<int> changed;
        int gestures = 0;
    } recorder;

    PitchProcessor processor;
    for (auto* p : processor.getParameters())
        p->addListener(&recorder);
    processor.setCurrentProgram(1);
    // Mix is reported even though Octave Up's 100 equals its value before, and bypass is not
    // reported; pitch comes first, as in the preset.
    EXPECT_EQ(recorder.changed, juce::Array<int>({0, 1}));
    // No gesture begins or ends, so the change is not reported as a user drag.
    EXPECT_EQ(recorder.gestures, 0);
    for (auto* p : processor.getParameters())
        p->removeListener(&recorder);
}

// The program the editor's selector names: the one selected last, kept through hand edits; after
// a state restore the one whose values were restored, none when they are no program's. A restore
// leaves the program number the host sees as it was.
TEST(Programs, NamedProgramIsTheLastSelectedOrWhatARestoreHolds)
{
    // Captures the saved state of a separate source instance after `change`, so each case restores
    // values without touching the processor under test.
    const auto stateAfter = [](const std::function<void(PitchProcessor&)>& change)
    {
        PitchProcessor source;
        change(source);
        juce::MemoryBlock state;
        source.getStateInformation(state);
        return state;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        int selectedBefore, named;
    };
    // A fresh instance holds Unison's values, so it names 0 even though 3 was selected. Octave Up
    // with mix at 90 matches no preset, so it names -1.
    const Case cases[] = {
        {"a fresh instance's values", stateAfter([](auto&) {}), 3, 0},
        {"Detune's values", stateAfter([](auto& p) { p.setCurrentProgram(4); }), 0, 4},
        {"Octave Up with mix turned",
         stateAfter(
             [](auto& p)
             {
                 p.setCurrentProgram(1);
                 setPlain(p, Params::mix, 90.0f);
             }),
         1, -1},
        // Fifth turned by hand to Octave Up's values names Octave Up: that is what it holds.
        {"Fifth turned to Octave Up's values",
         stateAfter(
             [](auto& p)
             {
                 p.setCurrentProgram(3);
                 setPlain(p, Params::pitch, 12.0f);
             }),
         3, 1},
    };
    for (const auto& c : cases)
    {
        PitchProcessor processor;
        processor.setCurrentProgram(c.selectedBefore);
        EXPECT_EQ(processor.getNamedProgram(), c.selectedBefore) << c.name;
        // Mix at 10 matches no preset, yet the name stays with the last selection.
        setPlain(processor, Params::mix, 10.0f); // a hand edit keeps the name
        EXPECT_EQ(processor.getNamedProgram(), c.selectedBefore) << c.name;

        processor.setStateInformation(c.state.getData(), (int)c.state.getSize());
        EXPECT_EQ(processor.getNamedProgram(), c.named) << c.name;
        // The host-visible program stays at the selection made before the restore; only the named
        // program follows the restored values.
        EXPECT_EQ(processor.getCurrentProgram(), c.selectedBefore) << c.name;
    }
}

// A program picked in the plug-in's window is announced to the host (JUCE's clients move their
// program parameter on it); a host's own selection and a restore are not echoed back.
TEST(Programs, OnlyAnEditorSelectionIsAnnouncedToTheHost)
{
    // Records the current program each time the processor reports a program change to its
    // listeners.
    struct Host : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor* p, const ChangeDetails& d) override
        {
            if (d.programChanged)
                announced.push_back(p->getCurrentProgram());
        }
        std::vector<int> announced;
    } host;

    PitchProcessor processor;
    processor.addListener(&host);
    // Only selectProgramFromEditor should reach the host; the setCurrentProgram call and the
    // restore that follow must not.
    processor.selectProgramFromEditor(1);
    processor.setCurrentProgram(3);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    processor.setStateInformation(state.getData(), (int)state.getSize());
    processor.selectProgramFromEditor(5); // out of range: nothing at all
    processor.selectProgramFromEditor(4);
    processor.removeListener(&host);

    // The only announcements are the two editor selections, 1 and 4, in that order.
    EXPECT_EQ(host.announced, (std::vector<int>{1, 4}));
    // Mix at 50 shows that Detune's values were applied as well as announced.
    EXPECT_EQ(plain(processor, Params::mix), 50.0f);
}
