#pragma once

// Two instances in lockstep on one audio thread, whose outputs must match bit for bit.

#include "MessagePump.h"
#include "OutputChecker.h"
#include "PauseGate.h"
#include "SampleComparison.h"
#include "SignalSource.h"
#include "StressSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace qimstress
{
// Two instances fed the same input and block sizes in lockstep on one thread: their output must
// be identical. Settings change only while that thread is parked, the same for both, and the
// message thread then runs what JUCE queues after a change (the edit controller passes values
// on from the message thread, and a late one would overwrite a newer value in one twin only).
// Program changes are left out for the same reason: the plug-in's new pitch and mix go back to
// the host on a timer, and that late echo can land after a later change.
class TwinDriver
{
public:
    TwinDriver(juce::AudioPluginInstance& a, juce::AudioPluginInstance& b, Figures& f,
               int blockSize)
        : twins{&a, &b}, figures(f), maxBlockSize(blockSize)
    {
    }

    void start()
    {
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::string failure() const
    {
        const std::lock_guard<std::mutex> lock(failureMutex);
        return firstFailure;
    }
    long long progress() const { return blocksDone; }

    // Changes a setting of both twins alike, from the message thread while their thread is
    // parked, and lets the messages that follow the change run before audio goes on.
    void changeSettings(std::mt19937& random)
    {
        gate.whileParked(
            running,
            [&]
            {
                if (random() % 5 == 0)
                {
                    bypassed = !bypassed;
                    for (auto* twin : twins)
                        twin->getBypassParameter()->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);
                    ++figures.bypassToggles;
                }
                else
                {
                    const int index = random() % 2 == 0 ? pitchIndex : mixIndex;
                    const float value = std::uniform_real_distribution<float>(0, 1)(random);
                    for (auto* twin : twins)
                        twin->getParameters()[index]->setValueNotifyingHost(value);
                    ++figures.automationEvents;
                }
                qimtest::pumpMessages(60);
            });
    }

    // Prepares both twins again, alike, while their thread is parked between blocks.
    void prepareAgain(double rate, int blockSize)
    {
        gate.whileParked(running,
                         [&]
                         {
                             for (auto* twin : twins)
                             {
                                 twin->releaseResources();
                                 twin->prepareToPlay(rate, blockSize);
                             }
                             maxBlockSize = blockSize;
                         });
    }

private:
    void fail(const std::string& problem)
    {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (firstFailure.empty())
            firstFailure = problem;
    }

    void run()
    {
        juce::AudioBuffer<float> input(2, 4096);
        std::array<juce::AudioBuffer<float>, 2> outputs{juce::AudioBuffer<float>(2, 4096),
                                                        juce::AudioBuffer<float>(2, 4096)};
        juce::MidiBuffer midi;
        while (running && failure().empty())
        {
            if (gate.parkIfAsked(running))
                continue;
            const bool isBypassed = bypassed;

            const int maximum = maxBlockSize;
            const int size = rng() % 20 == 0 ? 0 : (int)(rng() % (unsigned)(maximum + 1));
            juce::AudioBuffer<float> in(input.getArrayOfWritePointers(), 2, 0, size);
            source.fill(in);
            for (size_t i = 0; i < 2; ++i)
            {
                juce::AudioBuffer<float> out(outputs[i].getArrayOfWritePointers(), 2, 0, size);
                out.makeCopyOf(in, true);
                twins[i]->processBlock(out, midi);
                midi.clear();
                if (const auto problem = checkers[i].check(in, out, isBypassed); !problem.empty())
                    fail(problem);
            }
            const juce::AudioBuffer<float> first(outputs[0].getArrayOfWritePointers(), 2, 0, size),
                second(outputs[1].getArrayOfWritePointers(), 2, 0, size);
            if (qimtest::firstDifference(first, second).found())
                fail("twin outputs differ at block " + std::to_string(blocksDone));

            figures.blocks += 2;
            ++blocksDone;
        }
        gate.end();
    }

    std::array<juce::AudioPluginInstance*, 2> twins;
    std::array<OutputChecker, 2> checkers;
    Figures& figures;
    std::atomic<int> maxBlockSize;
    std::atomic<bool> bypassed{false};
    PauseGate gate;
    mutable std::mutex failureMutex;
    std::mt19937 rng{77};
    SignalSource source{78};
    std::thread thread;
    std::atomic<bool> running{true};
    std::atomic<long long> blocksDone{0};
    std::string firstFailure;
};
} // namespace qimstress
