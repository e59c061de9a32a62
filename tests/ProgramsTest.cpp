// The factory presets and the program interface built on them.

#include "Presets.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace qimtest;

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
    EXPECT_EQ(&presets, &Presets::getFactoryPresets());
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ(presets[i].name, rows[i].name);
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
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    const char* names[] = {"Unison", "Octave Up", "Octave Down", "Fifth", "Detune"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(processor.getProgramName(i), names[i]);
    for (int outside : {-1, 5, 1000, std::numeric_limits<int>::min()})
        EXPECT_EQ(processor.getProgramName(outside), "");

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
    for (int outside : {-1, 5, 99, std::numeric_limits<int>::max()})
    {
        processor.setCurrentProgram(outside);
        EXPECT_EQ(processor.getCurrentProgram(), 3);
        EXPECT_EQ(plain(processor, Params::pitch), 7.0f);
        EXPECT_EQ(plain(processor, Params::mix), 42.0f);
    }
}

TEST(Programs, ReselectingTheCurrentProgramUndoesHandEdits)
{
    PitchProcessor processor;
    processor.setCurrentProgram(3);
    setPlain(processor, Params::pitch, -2.0f);
    processor.setCurrentProgram(3);
    EXPECT_EQ(plain(processor, Params::pitch), 7.0f);
}

TEST(Programs, SelectionNotifiesParameterListenersWithoutGestures)
{
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int index, float) override { changed.add(index); }
        void parameterGestureChanged(int, bool) override { ++gestures; }
        juce::Array<int> changed;
        int gestures = 0;
    } recorder;

    PitchProcessor processor;
    for (auto* p : processor.getParameters())
        p->addListener(&recorder);
    processor.setCurrentProgram(1);
    EXPECT_EQ(recorder.changed, juce::Array<int>({0, 1}));
    EXPECT_EQ(recorder.gestures, 0);
    for (auto* p : processor.getParameters())
        p->removeListener(&recorder);
}
