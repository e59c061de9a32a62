// The processor shell: identity answers, buses and layouts, preparation, levels before use.

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace qimtest;
using Set = juce::AudioChannelSet;

// Checks the PitchProcessor shell apart from its pitch shifting: its fixed identity answers, its
// one input and one output bus, which layouts it accepts, what prepareToPlay resets and
// releaseResources keeps, and that a block processed before preparation passes through untouched.
// noise() and render() from the test support drive audio through it. getPhase, getWindowSize,
// getDelayBuffer and getWritePosition expose the shifter state that the tests read directly.
TEST(Processor, FixedAnswers)
{
    PitchProcessor processor;
    EXPECT_EQ(processor.getName(), "QIM PITCH");
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    // A "bypass" parameter exists, but it is not reported as the processor's bypass parameter.
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
    // The meters read zero until a block has been processed.
    EXPECT_EQ(processor.levels.inputPeak.load(), 0.0f);
    EXPECT_EQ(processor.levels.outputPeak.load(), 0.0f);
}

TEST(Processor, ConstructedWithTwoStereoBusesAndThreeParameters)
{
    PitchProcessor processor;
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(processor.getBus(true, 0)->isEnabled());
    EXPECT_TRUE(processor.getBus(false, 0)->isEnabled());
    EXPECT_EQ(processor.getChannelLayoutOfBus(true, 0), Set::stereo());
    EXPECT_EQ(processor.getChannelLayoutOfBus(false, 0), Set::stereo());

    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 3);
    // These identifiers come from Params, unlike the literals in ParametersTest, so this checks
    // that the constants match the parameter IDs in order.
    const char* ids[] = {Params::pitch, Params::mix, Params::bypass};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[i])->paramID,
                  ids[i]);
}

TEST(Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    struct Case
    {
        const char* name;
        juce::Array<Set> inputs, outputs;
        bool accepted;
    };
    // Only matching mono/mono and stereo/stereo are accepted. A disabled or absent bus, a
    // channel-count mismatch, or any layout wider than two channels is refused.
    const Case cases[] = {
        {"mono/mono", {Set::mono()}, {Set::mono()}, true},
        {"stereo/stereo", {Set::stereo()}, {Set::stereo()}, true},
        {"mono/stereo", {Set::mono()}, {Set::stereo()}, false},
        {"stereo/mono", {Set::stereo()}, {Set::mono()}, false},
        {"stereo/disabled", {Set::stereo()}, {Set::disabled()}, false},
        {"disabled/stereo", {Set::disabled()}, {Set::stereo()}, false},
        {"disabled/disabled", {Set::disabled()}, {Set::disabled()}, false},
        {"no buses", {}, {}, false},
        {"no input bus/stereo", {}, {Set::stereo()}, false},
        {"quad/quad", {Set::quadraphonic()}, {Set::quadraphonic()}, false},
        {"5.1/5.1", {Set::create5point1()}, {Set::create5point1()}, false},
        {"LCR/LCR", {Set::createLCR()}, {Set::createLCR()}, false},
    };

    PitchProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        // checkBusesLayoutSupported only answers and does not apply the layout, so one instance
        // serves every case.
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted) << c.name;
    }

    // A refused layout leaves the current one in place.
    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add(Set::mono());
    monoToStereo.outputBuses.add(Set::stereo());
    // setBusesLayout reports the refusal by returning false.
    EXPECT_FALSE(processor.setBusesLayout(monoToStereo));
    EXPECT_EQ(processor.getChannelLayoutOfBus(true, 0), Set::stereo());
}

TEST(Processor, PrepareSizesAndClearsTheDelayLinesAtAnyRateAndBlockSize)
{
    // The settings include block sizes of 0 and 1 and an 8 kHz rate; the sizes checked below must
    // come out the same for all of them.
    const std::pair<double, int> settings[] = {
        {44100.0, 512}, {48000.0, 1}, {96000.0, 4096}, {8000.0, 0}, {192000.0, 32}};
    PitchProcessor processor;
    for (auto [rate, block] : settings)
    {
        auto signal = noise(2, 3000);
        // With pitch at 7, rendering 3000 samples in 256-sample blocks moves the phase off zero,
        // so the second prepare has state to reset; the assert guards that premise.
        setPlain(processor, Params::pitch, 7.0f);
        processor.prepareToPlay(rate, block);
        render(processor, signal, 256);
        ASSERT_NE(processor.getPhase(), 0.0f);

        // Preparing a running instance again must clear the lines and the phase, not only size
        // them.
        processor.prepareToPlay(rate, block);
        // The dimensions written out: these are what the shifter is specified to have.
        EXPECT_EQ(processor.getWindowSize(), 2048);
        EXPECT_EQ(processor.getPhase(), 0.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& line = processor.getDelayBuffer(ch);
            // Each channel's line is 4100 samples at every rate and block size, and it must come
            // back all zeros with its write position at 0.
            EXPECT_EQ(line.size(), 4100u);
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](float s) { return s == 0.0f; }));
            EXPECT_EQ(processor.getWritePosition(ch), 0);
        }
    }
}

TEST(Processor, ReleaseResourcesKeepsTheDelayLines)
{
    PitchProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    auto signal = noise(2, 100);
    render(processor, signal, 100);
    // After releaseResources the line keeps its size, and the write position stays at 100, the
    // number of samples rendered.
    processor.releaseResources();
    EXPECT_EQ(processor.getDelayBuffer(0).size(), 4100u);
    EXPECT_EQ(processor.getWritePosition(0), 100);
}

TEST(Processor, BlockBeforePrepareToPlayPassesThroughUnchanged)
{
    PitchProcessor processor;
    // Pitch 12 would alter the signal if it were shifted, so identical output shows that an
    // unprepared processor passes audio through.
    setPlain(processor, Params::pitch, 12.0f);
    const auto input = noise(2, 512);
    auto block = input;
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 512; ++n)
            ASSERT_EQ(block.getSample(ch, n), input.getSample(ch, n));
    // The meters still update before preparation; with unchanged samples, the output peak equals
    // the input peak.
    EXPECT_EQ(processor.levels.outputPeak.load(), processor.levels.inputPeak.load());
    EXPECT_EQ(processor.getPhase(), 0.0f);
}

TEST(Processor, MidiBufferIsLeftAlone)
{
    PitchProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    juce::AudioBuffer<float> block(2, 64);
    block.clear();
    processor.processBlock(block, midi);
    // The note-on is still there after processing: the buffer is neither consumed nor cleared.
    EXPECT_EQ(midi.getNumEvents(), 1);
}
