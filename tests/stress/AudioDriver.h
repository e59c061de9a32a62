#pragma once

// A free-running instance on an audio thread of its own.

#include "OutputChecker.h"
#include "PauseGate.h"
#include "SignalSource.h"
#include "StressSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace qimstress
{
// One audio thread per instance, running random block sizes up to the prepared maximum
// (including empty blocks) and toggling the host bypass between blocks. The message thread may
// pause it to prepare the instance again. Restores take `bypassGuard`, and the bypass is only
// on while the audio thread holds it, so a restore never meets an engaged bypass.
class AudioDriver
{
public:
    AudioDriver(juce::AudioPluginInstance& p, Figures& f, unsigned seed)
        : plugIn(p), figures(f), rng(seed), source(seed + 1)
    {
    }

    ~AudioDriver() { stop(); }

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

    // Runs `action` while the audio thread is parked between blocks.
    void whilePaused(const std::function<void()>& action) { gate.whileParked(running, action); }

    std::string failure() const
    {
        const std::lock_guard<std::mutex> lock(failureMutex);
        return firstFailure;
    }

    long long progress() const { return blocksDone; }

    std::mutex bypassGuard;
    std::atomic<int> maxBlockSize{512};

private:
    void run()
    {
        juce::AudioBuffer<float> input(2, 4096), output(2, 4096);
        juce::MidiBuffer midi;
        std::unique_lock<std::mutex> bypassLock(bypassGuard, std::defer_lock);
        int bypassBlocksLeft = 0;

        while (running)
        {
            if (gate.parkIfAsked(running))
                continue;

            if (bypassBlocksLeft == 0 && rng() % 200 == 0 && bypassLock.try_lock())
            {
                bypassBlocksLeft = 1 + (int)(rng() % 40);
                plugIn.getBypassParameter()->setValueNotifyingHost(1.0f);
                ++figures.bypassToggles;
            }

            const int maximum = maxBlockSize;
            const int size = rng() % 20 == 0 ? 0 : (int)(rng() % (unsigned)(maximum + 1));
            juce::AudioBuffer<float> in(input.getArrayOfWritePointers(), 2, 0, size);
            juce::AudioBuffer<float> out(output.getArrayOfWritePointers(), 2, 0, size);
            source.fill(in);
            out.makeCopyOf(in, true);
            plugIn.processBlock(out, midi);
            midi.clear();

            const auto problem = checker.check(in, out, bypassBlocksLeft > 0);
            if (!problem.empty())
            {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (firstFailure.empty())
                    firstFailure = problem;
            }

            if (bypassBlocksLeft > 0 && --bypassBlocksLeft == 0)
            {
                plugIn.getBypassParameter()->setValueNotifyingHost(0.0f);
                bypassLock.unlock();
                ++figures.bypassToggles;
            }

            ++figures.blocks;
            figures.emptyBlocks += size == 0 ? 1 : 0;
            ++blocksDone;
        }

        // A pending bypass would outlive the run otherwise.
        if (bypassLock.owns_lock())
        {
            plugIn.getBypassParameter()->setValueNotifyingHost(0.0f);
            bypassLock.unlock();
        }
        gate.end();
    }

    juce::AudioPluginInstance& plugIn;
    Figures& figures;
    std::mt19937 rng;
    SignalSource source;
    OutputChecker checker;
    std::thread thread;
    std::atomic<bool> running{true};
    PauseGate gate;
    std::atomic<long long> blocksDone{0};
    mutable std::mutex failureMutex;
    std::string firstFailure;
};
} // namespace qimstress
