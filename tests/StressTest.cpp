// Drives the built VST3 bundle through JUCE's VST3 hosting the way a busy host does, and checks
// every block of output. Runs for QIM_STRESS_SECONDS (90 unless set) and prints what it did.
// The pieces it is built from are in tests/stress/.

#include "AudioDriver.h"
#include "Automation.h"
#include "BlockLoop.h"
#include "HangGuard.h"
#include "HostedBundle.h"
#include "MessagePump.h"
#include "SignalSource.h"
#include "StressSettings.h"
#include "TwinDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace qimstress;

namespace
{
const juce::String bundlePath{QIM_VST3_BUNDLE_PATH};

// A prepared instance of the bundle, or null.
std::unique_ptr<juce::AudioPluginInstance> createInstance(double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = qimtest::loadBundle(bundlePath, sampleRate, blockSize, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}
} // namespace

TEST(Stress, ManyInstancesUnderAutomationStateEditorsAndBypassKeepTheirOutputSound)
{
    const HangGuard guard(stressSeconds() + 120.0);
    ASSERT_NE(nullptr, qimtest::scanBundle(bundlePath)) << bundlePath;
    Figures figures;

    constexpr int freeRunning = 3;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < freeRunning + 2; ++i)
    {
        instances.push_back(createInstance(48000.0, 512));
        ASSERT_NE(nullptr, instances.back());
    }
    const auto states = restorableStates(*createInstance(48000.0, 512));

    std::vector<std::unique_ptr<AudioDriver>> drivers;
    std::vector<juce::AudioPluginInstance*> automated;
    for (int i = 0; i < freeRunning; ++i)
    {
        drivers.push_back(
            std::make_unique<AudioDriver>(*instances[(size_t)i], figures, 1000u + (unsigned)i));
        automated.push_back(instances[(size_t)i].get());
    }
    TwinDriver twins(*instances[freeRunning], *instances[freeRunning + 1], figures, 512);

    std::atomic<bool> automating{true};
    for (auto& driver : drivers)
        driver->start();
    twins.start();
    std::thread automation([&] { automate(automated, figures, automating); });

    // The message thread: editors, state and re-preparing, while every audio thread runs.
    std::mt19937 rng(5);
    std::vector<juce::MemoryBlock> savedWhileRunning;
    const auto end = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto index = (size_t)(rng() % drivers.size());
        auto& target = *instances[index];
        auto& targetDriver = *drivers[index];

        switch (rng() % 5)
        {
        case 0:
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor(target.createEditorIfNeeded());
            ASSERT_NE(nullptr, editor);
            editor->addToDesktop(0);
            editor->setVisible(true);
            qimtest::pumpMessages(40 + (int)(rng() % 80));
            editor->removeFromDesktop();
            editor.reset();
            ++figures.editorCycles;
            break;
        }
        case 1:
        {
            savedWhileRunning.emplace_back();
            target.getStateInformation(savedWhileRunning.back());
            ++figures.stateSaves;
            const std::lock_guard<std::mutex> noBypass(targetDriver.bypassGuard);
            const auto& state = states[rng() % states.size()];
            target.setStateInformation(state.getData(), (int)state.getSize());
            ++figures.stateRestores;
            break;
        }
        case 2:
        {
            const double rate = sampleRates[rng() % std::size(sampleRates)];
            const int blockSize = maxBlockSizes[rng() % std::size(maxBlockSizes)];
            if (rng() % 4 == 0)
            {
                twins.prepareAgain(rate, blockSize);
                ++figures.reprepares;
                break;
            }
            targetDriver.whilePaused(
                [&]
                {
                    target.releaseResources();
                    target.prepareToPlay(rate, blockSize);
                    targetDriver.maxBlockSize = blockSize;
                });
            ++figures.reprepares;
            break;
        }
        case 3:
            twins.changeSettings(rng);
            break;
        default:
            qimtest::pumpMessages(20);
        }
    }

    // Every audio thread is still moving: each finishes another block after all that. One that
    // never does is hung, and the guard above ends the run saying so; a busy machine only makes
    // the wait longer.
    for (size_t i = 0; i <= drivers.size(); ++i)
    {
        const auto progress = [&]
        { return i < drivers.size() ? drivers[i]->progress() : twins.progress(); };
        const auto seen = progress();
        while (progress() == seen && twins.failure().empty())
            qimtest::pumpMessages(1);
        EXPECT_NE(progress(), seen) << "audio thread " << i << " processed no further block";
    }

    automating = false;
    automation.join();
    twins.stop();
    for (auto& driver : drivers)
        driver->stop();

    for (size_t i = 0; i < drivers.size(); ++i)
        EXPECT_EQ("", drivers[i]->failure()) << "free-running instance " << i;
    EXPECT_EQ("", twins.failure()) << "twin instances";

    // What was saved while audio ran loads into a fresh instance.
    auto fresh = createInstance(44100.0, 256);
    for (const auto& state : savedWhileRunning)
    {
        fresh->setStateInformation(state.getData(), (int)state.getSize());
        for (auto* parameter : fresh->getParameters())
            EXPECT_TRUE(parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f);
    }
    fresh->releaseResources();
    for (auto& instance : instances)
        instance->releaseResources();

    std::printf("stress: %d instances (%d free-running, 2 twins), %.0f s\n", freeRunning + 2,
                freeRunning, stressSeconds());
    std::printf("stress: %lld blocks (%lld empty), %lld automation events, %lld program changes\n",
                figures.blocks.load(), figures.emptyBlocks.load(), figures.automationEvents.load(),
                figures.programChanges.load());
    std::printf("stress: %lld states saved and %lld restored while running, %lld editor cycles, "
                "%lld re-prepares, %lld bypass toggles\n",
                figures.stateSaves.load(), figures.stateRestores.load(),
                figures.editorCycles.load(), figures.reprepares.load(),
                figures.bypassToggles.load());
}

// Non-finite and denormal input through the hosted instance: never a crash, finite output before
// it arrives, and finite output again once it has left the delay line. The shifter's
// interpolation reads a neighbour even at zero weight and a tap with zero gain still multiplies,
// so a NaN or infinity can reach the output until the delay line has overwritten it: the bound is
// the delay line's length, not the 2049 samples the taps reach with any weight.
TEST(Stress, NonFiniteInputClearsOnceTheDelayLineHasOverwrittenIt)
{
    ASSERT_NE(nullptr, qimtest::scanBundle(bundlePath)) << bundlePath;

    const struct
    {
        const char* name;
        float value;
    } inputs[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                  {"+inf", std::numeric_limits<float>::infinity()},
                  {"-inf", -std::numeric_limits<float>::infinity()},
                  {"denormal", 1.0e-40f}};
    const float pitches[] = {0.0f, 7.0f, -12.0f, 24.0f};
    const float mixes[] = {1.0f, 0.5f};

    constexpr int before = 6000, burst = 37, after = 3 * delayLineLength, blockSize = 512;
    int longest = 0;

    for (const auto& input : inputs)
        for (const float pitch : pitches)
            for (const float mix : mixes)
            {
                const auto name = std::string(input.name) + ", pitch " + std::to_string(pitch) +
                                  ", mix " + std::to_string(mix);
                SCOPED_TRACE(name);
                auto plugIn = createInstance(48000.0, blockSize);
                ASSERT_NE(nullptr, plugIn);
                plugIn->getParameters()[pitchIndex]->setValueNotifyingHost((pitch + 24.0f) / 48.0f);
                plugIn->getParameters()[mixIndex]->setValueNotifyingHost(mix);

                juce::AudioBuffer<float> signal(2, before + burst + after);
                SignalSource source(3);
                source.fill(signal);
                for (int n = before; n < before + burst; ++n)
                    signal.setSample(n % 3 == 0 ? 1 : 0, n, input.value);

                juce::AudioBuffer<float> output(signal);
                qimtool::processInBlocks(*plugIn, output, {blockSize});
                plugIn->releaseResources();

                int lastNonFinite = -1;
                for (int n = 0; n < output.getNumSamples(); ++n)
                    for (int ch = 0; ch < 2; ++ch)
                        if (!std::isfinite(output.getSample(ch, n)))
                            lastNonFinite = juce::jmax(lastNonFinite, n);

                if (std::isfinite(input.value))
                {
                    EXPECT_EQ(-1, lastNonFinite);
                    OutputChecker checker;
                    EXPECT_EQ("", checker.check(signal, output, false));
                    continue;
                }
                EXPECT_GE(lastNonFinite, before) << "non-finite output before the input";
                const int persistence = lastNonFinite - (before + burst - 1);
                EXPECT_LE(persistence, delayLineLength);
                longest = juce::jmax(longest, persistence);
                std::printf("non-finite: %-32s output non-finite until %4d samples after the "
                            "last bad input\n",
                            name.c_str(), persistence);
            }
    std::printf("non-finite: longest persistence %d samples (delay line %d, taps reach %d)\n",
                longest, delayLineLength, shifterReach);
}
