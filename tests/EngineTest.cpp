// The shifter: exact output against the literal per-sample formulas, and the behaviours that
// follow from them (delay at unison, dry/wet mix, bypass freezing, mono, phase wrap, peaks).

#include "ReferenceShifter.h"
#include "SampleComparison.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qimtest;

namespace
{
// Each test gets a fresh processor prepared at 48 kHz for blocks of up to 512 samples; tests that
// need mono or another maximum call setLayout and prepareToPlay again themselves.
class Engine : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay(48000.0, 512); }

    // One processBlock call on the whole buffer with an empty MIDI buffer, so the block size is
    // the buffer's length, even beyond the prepared maximum.
    void processOnce(juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        processor.processBlock(block, midi);
    }

    PitchProcessor processor;
};

// Bit for bit: -0 and +0 differ here, as they do in the bytes a host writes.
void expectBitEqual(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                    const std::string& what)
{
    EXPECT_TRUE(sameSamples(a, b)) << what;
}
} // namespace

TEST_F(Engine, MatchesTheLiteralFormulasBitForBit)
{
    struct Case
    {
        float pitch, mix;
        int channels, blockSize;
    };
    const Case cases[] = {
        {0.0f, 100.0f, 2, 512}, {12.0f, 100.0f, 2, 512}, {-12.0f, 100.0f, 2, 333},
        {7.0f, 100.0f, 2, 64},  {0.2f, 50.0f, 2, 4096},  {24.0f, 100.0f, 1, 128},
        {-24.0f, 30.0f, 2, 1},  {-7.3f, 75.5f, 1, 1000}, {23.9f, 0.1f, 2, 97},
    };
    for (const auto& c : cases)
    {
        // The layout is set before prepareToPlay so that the preparation sees the channel count of
        // this case.
        if (c.channels == 1)
            setLayout(processor, juce::AudioChannelSet::mono());
        else
            setLayout(processor, juce::AudioChannelSet::stereo());
        // The reference is new for every case, so the comparison holds only if re-preparing
        // returns the processor to the same starting state as a fresh ReferenceShifter.
        processor.prepareToPlay(48000.0, c.blockSize);
        setPlain(processor, Params::pitch, c.pitch);
        setPlain(processor, Params::mix, c.mix);

        auto signal = noise(c.channels, 12000, 7);
        auto expected = signal;
        ReferenceShifter reference;
        // The reference gets the same block boundaries as render: 12000 samples at block size 333
        // are 36 full blocks and a last one of 12, and at 4096 they are 4096, 4096 and 3808.
        for (int start = 0; start < expected.getNumSamples(); start += c.blockSize)
        {
            const int n = juce::jmin(c.blockSize, expected.getNumSamples() - start);
            float* channels[2] = {};
            for (int ch = 0; ch < c.channels; ++ch)
                channels[ch] = expected.getWritePointer(ch, start);
            // The values read back from the processor are passed, not c.pitch and c.mix, so any
            // rounding the parameters apply reaches both sides alike.
            reference.processBlock(channels, c.channels, n, plain(processor, Params::pitch),
                                   plain(processor, Params::mix), false);
        }
        render(processor, signal, c.blockSize);
        expectBitEqual(signal, expected,
                       "pitch " + std::to_string(c.pitch) + " mix " + std::to_string(c.mix));
        EXPECT_EQ(processor.getPhase(), reference.phase);
    }
}

TEST_F(Engine, ParameterChangesApplyFromTheNextBlockAndBypassFreezes)
{
    // A session of blocks with changing settings, held against the reference throughout.
    struct Step
    {
        float pitch, mix;
        bool bypass;
        int blockSize;
    };
    // The 0-sample step and the 4096-sample step, eight times the fixture's prepared 512, are
    // deliberate, as are the two bypassed steps, whose settings must still reach both sides.
    const Step steps[] = {{5.0f, 100.0f, false, 700},  {-12.0f, 60.0f, false, 0},
                          {-12.0f, 60.0f, true, 900},  {19.4f, 100.0f, false, 1},
                          {0.0f, 100.0f, false, 2500}, {3.3f, 20.0f, true, 64},
                          {-3.3f, 90.0f, false, 4096}};
    ReferenceShifter reference;
    // Incremented before use, so the first block is seeded 101 and no two steps share noise.
    unsigned seed = 100;
    for (const auto& s : steps)
    {
        setPlain(processor, Params::pitch, s.pitch);
        setPlain(processor, Params::mix, s.mix);
        setPlain(processor, Params::bypass, s.bypass ? 1.0f : 0.0f);
        auto block = noise(2, s.blockSize, ++seed);
        auto expected = block;
        // The fixture's buffers are stereo, so both channel pointers are always taken, even for
        // the empty block.
        float* channels[2] = {expected.getWritePointer(0), expected.getWritePointer(1)};
        reference.processBlock(channels, 2, s.blockSize, plain(processor, Params::pitch),
                               plain(processor, Params::mix), s.bypass);
        processOnce(block);
        expectBitEqual(block, expected, "step with block size " + std::to_string(s.blockSize));
    }
}

TEST_F(Engine, UnisonAtFullMixIsAPlainDelayOfHalfAWindow)
{
    auto signal = noise(2, 5000);
    const auto input = signal;
    render(processor, signal, 512);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The delay lines start out silent, so the first centreDelay outputs are zeros.
        for (int n = 0; n < shifter::centreDelay; ++n)
            ASSERT_EQ(signal.getSample(ch, n), 0.0f);
        for (int n = shifter::centreDelay; n < 5000; ++n)
            ASSERT_EQ(signal.getSample(ch, n), input.getSample(ch, n - shifter::centreDelay));
    }
    // The default pitch is unison, where the phase increment is zero and the phase never leaves
    // zero.
    EXPECT_EQ(processor.getPhase(), 0.0f);
}

TEST_F(Engine, HalfMixAtUnisonBlendsInputWithItsDelayedSelf)
{
    setPlain(processor, Params::mix, 50.0f);
    auto signal = noise(2, 3000);
    const auto input = signal;
    render(processor, signal, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 3000; ++n)
        {
            const float delayed =
                n >= shifter::centreDelay ? input.getSample(ch, n - shifter::centreDelay) : 0.0f;
            // Exact equality holds the engine to this very expression, dry times 0.5 plus delayed
            // times 0.5, not to an equivalent one.
            ASSERT_EQ(signal.getSample(ch, n), input.getSample(ch, n) * 0.5f + delayed * 0.5f);
        }
}

TEST_F(Engine, ZeroMixPassesInputWhileTheShifterKeepsRunning)
{
    setPlain(processor, Params::mix, 0.0f);
    setPlain(processor, Params::pitch, 12.0f);
    auto signal = noise(2, 1000);
    // With the mix at zero the output is the input, except where the block's flush-to-zero mode
    // removes this denormal.
    signal.setSample(0, 10, 1.0e-40f); // denormal: flushed to zero under the block's mode
    const auto input = signal;
    render(processor, signal, 1000);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 1000; ++n)
            ASSERT_EQ(signal.getSample(ch, n),
                      (ch == 0 && n == 10) ? 0.0f : input.getSample(ch, n));
    // The write positions and the phase still advance at zero mix; the last input sample sits in
    // the second delay line at index 999.
    EXPECT_EQ(processor.getWritePosition(0), 1000);
    EXPECT_EQ(processor.getWritePosition(1), 1000);
    EXPECT_NE(processor.getPhase(), 0.0f);
    EXPECT_EQ(processor.getDelayBuffer(1)[999], input.getSample(1, 999));
}

TEST_F(Engine, ConstantInputSettlesToTheConstantAtEveryPitch)
{
    for (float pitch : {-24.0f, -12.0f, -0.1f, 0.0f, 0.2f, 7.0f, 12.0f, 24.0f})
    {
        processor.prepareToPlay(48000.0, 512);
        setPlain(processor, Params::pitch, pitch);
        juce::AudioBuffer<float> signal(2, 10000);
        signal.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(signal.getWritePointer(ch), 0.37f, 10000);
        render(processor, signal, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 2049; n < 10000; ++n)
                ASSERT_NEAR(signal.getSample(ch, n), 0.37f, 1e-6f) << "pitch " << pitch;
    }
}

TEST_F(Engine, BypassLeavesBlockUnchangedAndFreezesTheShifter)
{
    setPlain(processor, Params::pitch, 7.0f);
    auto warmUp = noise(2, 777);
    render(processor, warmUp, 777);
    const float phaseBefore = processor.getPhase();
    const auto lineBefore = processor.getDelayBuffer(0);

    setPlain(processor, Params::bypass, 1.0f);
    auto block = noise(2, 512, 3);
    const auto input = block;
    processOnce(block);

    expectBitEqual(block, input, "bypassed block");
    // A bypassed block passes unchanged, so its output peak equals its input peak.
    EXPECT_EQ(processor.levels.outputPeak.load(), processor.levels.inputPeak.load());
    EXPECT_EQ(processor.getPhase(), phaseBefore);
    // Bypass leaves the write positions where the 777-sample warm-up put them, and the first delay
    // line's contents are unchanged too.
    EXPECT_EQ(processor.getWritePosition(0), 777);
    EXPECT_EQ(processor.getWritePosition(1), 777);
    EXPECT_EQ(processor.getDelayBuffer(0), lineBefore);
}

TEST_F(Engine, MonoUsesTheFirstDelayLineOnly)
{
    setLayout(processor, juce::AudioChannelSet::mono());
    processor.prepareToPlay(48000.0, 512);
    setPlain(processor, Params::pitch, -5.0f);
    auto signal = noise(1, 3000);
    render(processor, signal, 512);
    EXPECT_EQ(processor.getWritePosition(0), 3000);
    // In mono the second line is never written: its position stays 0 and every sample in it stays
    // zero.
    EXPECT_EQ(processor.getWritePosition(1), 0);
    const auto& second = processor.getDelayBuffer(1);
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(Engine, OctaveUpWrapsThePhaseOnTheFirstSample)
{
    setPlain(processor, Params::pitch, 12.0f);
    juce::AudioBuffer<float> block(2, 1);
    block.clear();
    processOnce(block);
    // An octave up gives a negative increment of one window step; from phase 0 one sample steps
    // below zero, and the wrap brings the phase back to just under one.
    EXPECT_EQ(processor.getPhaseIncrement(), -1.0f / (float)shifter::window);
    EXPECT_EQ(processor.getPhase(), 0.99951171875f);
}

TEST_F(Engine, FirstSampleAfterPrepareAdvancesThePhase)
{
    setPlain(processor, Params::pitch, -12.0f);
    juce::AudioBuffer<float> block(2, 1);
    block.clear();
    processOnce(block);
    // An octave down gives a positive increment, so one sample moves the phase from 0 to exactly
    // that increment, with no wrap.
    EXPECT_EQ(processor.getPhase(), 0.0f + processor.getPhaseIncrement());
    EXPECT_GT(processor.getPhase(), 0.0f);
}

TEST_F(Engine, ReturningToUnisonFreezesThePhaseWhereItIs)
{
    setPlain(processor, Params::pitch, 5.0f);
    auto signal = noise(2, 1500);
    render(processor, signal, 500);
    const float frozen = processor.getPhase();
    ASSERT_NE(frozen, 0.0f);

    setPlain(processor, Params::pitch, 0.0f);
    auto more = noise(2, 2000, 9);
    render(processor, more, 500);
    // Back at unison the increment is zero and the phase stays where the 5-semitone run left it,
    // over another 2000 samples.
    EXPECT_EQ(processor.getPhase(), frozen);
    EXPECT_EQ(processor.getPhaseIncrement(), 0.0f);
}

TEST_F(Engine, EmptyBlockOnlyResetsThePeaks)
{
    setPlain(processor, Params::pitch, 3.0f);
    auto signal = noise(2, 300);
    render(processor, signal, 300);
    const float phase = processor.getPhase();

    setPlain(processor, Params::mix, 40.0f);
    juce::AudioBuffer<float> empty(2, 0);
    processOnce(empty);
    // An empty block sets both peaks to zero but leaves the phase and the write position alone;
    // the new 40% mix is still taken up, as getWetMix shows 0.4.
    EXPECT_EQ(processor.levels.inputPeak.load(), 0.0f);
    EXPECT_EQ(processor.levels.outputPeak.load(), 0.0f);
    EXPECT_EQ(processor.getPhase(), phase);
    EXPECT_EQ(processor.getWritePosition(0), 300);
    EXPECT_EQ(processor.getWetMix(), 0.4f);
}

TEST_F(Engine, PeaksAreLargestMagnitudesBeforeAndAfterProcessing)
{
    juce::AudioBuffer<float> block(2, 8);
    const float left[] = {-0.5f, 0.1f, -0.8f, 0.7f, 0.0f, 0.3f, -0.2f, 0.6f};
    const float right[] = {0.2f, -0.4f, 0.5f, -0.1f, 0.7f, 0.0f, 0.1f, -0.3f};
    block.copyFrom(0, 0, left, 8);
    block.copyFrom(1, 0, right, 8);
    processOnce(block);
    EXPECT_EQ(processor.levels.inputPeak.load(), 0.8f);
    // The default full mix outputs only delayed signal, and these 8 samples all fall within the
    // centre delay, so the output is all zeros.
    EXPECT_EQ(processor.levels.outputPeak.load(), 0.0f); // still inside the centre delay

    setPlain(processor, Params::mix, 0.0f);
    block.copyFrom(0, 0, left, 8);
    block.copyFrom(1, 0, right, 8);
    processOnce(block);
    // At zero mix the output is the dry block, so its peak is the magnitude of -0.8 in the left
    // channel.
    EXPECT_EQ(processor.levels.outputPeak.load(), 0.8f);
}

TEST_F(Engine, NonFiniteInputNeverReachesBeyondTheWindow)
{
    setPlain(processor, Params::pitch, 7.0f);
    auto signal = noise(2, 512);
    signal.setSample(0, 5, std::numeric_limits<float>::quiet_NaN());
    signal.setSample(1, 9, std::numeric_limits<float>::infinity());
    render(processor, signal, 512);

    auto after = noise(2, 6000, 5);
    render(processor, after, 512);
    // The NaN and the infinity entered the delay lines in the first render; from sample 2049 of
    // the next 6000 every output must be finite again.
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 2049; n < 6000; ++n)
            ASSERT_TRUE(std::isfinite(after.getSample(ch, n))) << ch << " " << n;
}
