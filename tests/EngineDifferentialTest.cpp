// The processor's shifter against the literal per-sample formulas, sample for sample, over long
// random sessions: changing pitches and mixes, bypass toggles, block sizes from 0 to well beyond
// the prepared maximum, signed zeros and silence, mono and stereo layouts.

#include "ReferenceShifter.h"
#include "SampleComparison.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace qimtest;

namespace
{
struct Session
{
    const char* name;
    int channels;
    int preparedMaximum;
    unsigned seed;
    bool nonFinite; // a NaN and an infinity enter the delay lines once
};

class SessionRunner
{
public:
    SessionRunner(const Session& s, shifter::Paths paths) : session(s), rng(s.seed)
    {
        processor.useShifterPaths(paths);
        setLayout(processor, s.channels == 1 ? juce::AudioChannelSet::mono()
                                             : juce::AudioChannelSet::stereo());
        processor.prepareToPlay(48000.0, s.preparedMaximum);
    }

    // Runs one block with fresh random settings through both shifters and compares them.
    void runBlock(int blockIndex)
    {
        setPlain(processor, Params::pitch, randomPitch());
        setPlain(processor, Params::mix,
                 chance(0.3) ? pick({0.0f, 50.0f, 100.0f}) : uniform(0.0f, 100.0f));
        const bool bypass = chance(0.15);
        setPlain(processor, Params::bypass, bypass ? 1.0f : 0.0f);

        // Now and then a stereo processor gets a one-channel buffer, as some hosts send: the
        // second delay line then falls behind the first.
        const int channels = session.channels == 2 && chance(0.05) ? 1 : session.channels;
        auto block = randomSignal(channels, randomBlockSize(), blockIndex);
        auto expected = block;

        float* pointers[2] = {};
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = expected.getWritePointer(ch);
        {
            // The processor runs its blocks in this floating-point mode; so does the yardstick.
            juce::ScopedNoDenormals noDenormals;
            reference.processBlock(pointers, channels, block.getNumSamples(),
                                   plain(processor, Params::pitch), plain(processor, Params::mix),
                                   bypass);
        }
        juce::MidiBuffer midi;
        processor.processBlock(block, midi);

        const auto where = [&](int ch, int n)
        {
            return std::string(session.name) + ", block " + std::to_string(blockIndex) + " (" +
                   std::to_string(block.getNumSamples()) + " samples, pitch " +
                   std::to_string(plain(processor, Params::pitch)) + "), channel " +
                   std::to_string(ch) + ", sample " + std::to_string(n);
        };
        for (int ch = 0; ch < channels; ++ch)
            for (int n = 0; n < block.getNumSamples(); ++n)
                ASSERT_PRED2(sameBits, block.getSample(ch, n), expected.getSample(ch, n))
                    << where(ch, n);
        ASSERT_PRED2(sameBits, processor.getPhase(), reference.phase) << where(0, 0);
        for (int ch = 0; ch < session.channels; ++ch)
            ASSERT_EQ(processor.getWritePosition(ch), reference.writePositions[ch]) << where(ch, 0);
    }

    void expectSameDelayLines()
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& line = processor.getDelayBuffer(ch);
            ASSERT_EQ(line.size(), reference.buffers[ch].size());
            for (size_t i = 0; i < line.size(); ++i)
                ASSERT_PRED2(sameBits, line[i], reference.buffers[ch][i])
                    << session.name << ", line " << ch << ", index " << i;
        }
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    float uniform(float low, float high)
    {
        return std::uniform_real_distribution<float>(low, high)(rng);
    }
    template <typename T> T pick(std::initializer_list<T> values)
    {
        const auto i = std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng);
        return *(values.begin() + i);
    }

    // Unison (a still phase), octaves and the range ends often; anything in between otherwise.
    float randomPitch()
    {
        if (chance(0.4))
            return pick({0.0f, 0.0f, 7.0f, 12.0f, -12.0f, 24.0f, -24.0f, 0.1f, -0.1f});
        return uniform(-24.0f, 24.0f);
    }

    // The sizes around the chunk and vector widths often; any size up to 4096 otherwise, which
    // is mostly more than the prepared maximum.
    int randomBlockSize()
    {
        if (chance(0.3))
            return pick({0, 1, 2, 3, 4, 5, 7, 8, 9, 255, 256, 257, 511, 512, 513, 4095, 4096});
        return std::uniform_int_distribution<int>(0, 4096)(rng);
    }

    juce::AudioBuffer<float> randomSignal(int channels, int numSamples, int blockIndex)
    {
        auto block = noise(channels, numSamples, rng());
        switch (std::uniform_int_distribution<int>(0, 3)(rng))
        {
        case 0: // silence of both signs, whose sums depend on the order of operations
            for (int ch = 0; ch < channels; ++ch)
                for (int n = 0; n < numSamples; ++n)
                    block.setSample(ch, n, chance(0.5) ? -0.0f : 0.0f);
            break;
        case 1: // sparse impulses over signed zeros
            for (int ch = 0; ch < channels; ++ch)
                for (int n = 0; n < numSamples; ++n)
                    if (!chance(0.01))
                        block.setSample(ch, n, chance(0.5) ? -0.0f : 0.0f);
            break;
        default: // noise
            break;
        }
        if (session.nonFinite && blockIndex == 3 && numSamples > 0)
        {
            block.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());
            block.setSample(channels - 1, numSamples - 1, -std::numeric_limits<float>::infinity());
        }
        return block;
    }

    Session session;
    std::mt19937 rng;
    PitchProcessor processor;
    ReferenceShifter reference;
};
} // namespace

// Every code path the shifter can take on this machine (ShifterPaths.h) is held to the
// formulas: the library's cosines and the vector ones, four lanes and eight.
namespace
{
class EngineDifferential : public ::testing::TestWithParam<shifter::Paths>
{
};

std::string pathName(const ::testing::TestParamInfo<shifter::Paths>& info)
{
    const char* cosine[] = {"libraryCosine", "vectorSse2Cosine", "vectorFmaCosine"};
    return std::string(cosine[(int)info.param.cosine]) + (info.param.avx2 ? "Avx2" : "Sse2");
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, EngineDifferential, ::testing::ValuesIn(shifter::availablePaths()),
                         pathName);

TEST_P(EngineDifferential, MatchesTheLiteralFormulasOverRandomSessions)
{
    const Session sessions[] = {
        {"stereo, prepared for 512", 2, 512, 11, false},
        {"stereo, prepared for 32", 2, 32, 12, false},
        {"mono, prepared for 4096", 1, 4096, 13, false},
        {"mono, prepared for 64", 1, 64, 14, false},
        {"stereo with non-finite input", 2, 256, 15, true},
    };
    constexpr int blocksPerSession = 150;
    for (const auto& session : sessions)
    {
        SessionRunner runner(session, GetParam());
        for (int b = 0; b < blocksPerSession; ++b)
        {
            runner.runBlock(b);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        runner.expectSameDelayLines();
    }
}

namespace
{
// Renders `input` at one setting through a freshly prepared processor and through the
// literal formulas, and compares every output sample and the final phase.
void expectSameAsReference(shifter::Paths paths, const juce::AudioBuffer<float>& input,
                           int blockSize, float pitch, float mix, const std::string& what)
{
    PitchProcessor processor;
    processor.useShifterPaths(paths);
    const int channels = input.getNumChannels();
    setLayout(processor,
              channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    processor.prepareToPlay(48000.0, blockSize);
    setPlain(processor, Params::pitch, pitch);
    setPlain(processor, Params::mix, mix);
    auto signal = input;
    auto expected = input;

    ReferenceShifter reference;
    {
        juce::ScopedNoDenormals noDenormals;
        for (int start = 0; start < expected.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin(blockSize, expected.getNumSamples() - start);
            float* pointers[2] = {};
            for (int ch = 0; ch < channels; ++ch)
                pointers[ch] = expected.getWritePointer(ch, start);
            reference.processBlock(pointers, channels, n, plain(processor, Params::pitch),
                                   plain(processor, Params::mix), false);
        }
    }
    render(processor, signal, blockSize);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < signal.getNumSamples(); ++n)
            ASSERT_PRED2(sameBits, signal.getSample(ch, n), expected.getSample(ch, n))
                << what << ", channel " << ch << ", sample " << n;
    EXPECT_PRED2(sameBits, processor.getPhase(), reference.phase) << what;
}
} // namespace

TEST_P(EngineDifferential, LongRunsAtFixedPitchesPassEveryWrap)
{
    // A second at one setting crosses the delay lines' ends and the phase wraps several times,
    // at block sizes that shift where the vector groups fall against them.
    for (float pitch : {7.0f, -7.0f, 12.0f, -24.0f, 0.3f})
        for (int blockSize : {64, 333, 4096})
            expectSameAsReference(
                GetParam(), noise(2, 48000, (unsigned)blockSize), blockSize, pitch, 70.0f,
                "pitch " + std::to_string(pitch) + ", block size " + std::to_string(blockSize));
}

TEST_P(EngineDifferential, ATapOnTheWritePositionReadsTheSampleAboutToBeOverwritten)
{
    // At unison the first tap sits on the write position: it reads the new sample at weight
    // one and, at weight zero, the old one the next sample overwrites. Zero times that old
    // sample still shows: its sign decides the sign of a zero sum, and zero times an infinity
    // is NaN. Signed-zero input with one infinity makes both visible in the output.
    std::mt19937 rng(5);
    for (int channels : {1, 2})
    {
        juce::AudioBuffer<float> signal(channels, 3 * ReferenceShifter::L);
        for (int ch = 0; ch < channels; ++ch)
            for (int n = 0; n < signal.getNumSamples(); ++n)
                signal.setSample(ch, n, (rng() & 1) != 0 ? -0.0f : 0.0f);
        signal.setSample(0, 100, std::numeric_limits<float>::infinity());
        for (int blockSize : {512, 37})
            expectSameAsReference(GetParam(), signal, blockSize, 0.0f, 100.0f,
                                  std::to_string(channels) + " channels, block size " +
                                      std::to_string(blockSize));
    }
}
