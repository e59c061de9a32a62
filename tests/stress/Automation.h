#pragma once

// The host's other thread: automation and program changes; and the states it restores.

#include "HostedBundle.h"
#include "StressSettings.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace qimstress
{
// The second thread: parameter automation and program changes on the free-running instances.
inline void automate(const std::vector<juce::AudioPluginInstance*>& instances, Figures& figures,
                     const std::atomic<bool>& running)
{
    std::mt19937 rng(99);
    while (running)
    {
        auto& plugIn = *instances[rng() % instances.size()];
        if (rng() % 10 == 0)
        {
            plugIn.setCurrentProgram((int)(rng() % 5));
            ++figures.programChanges;
        }
        else
        {
            const int index = rng() % 2 == 0 ? pitchIndex : mixIndex;
            plugIn.getParameters()[index]->setValueNotifyingHost(
                std::uniform_real_distribution<float>(0, 1)(rng));
            ++figures.automationEvents;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
    }
}

// States to restore while audio runs, each saved from `source` with the host bypass off.
inline std::vector<juce::MemoryBlock> restorableStates(juce::AudioPluginInstance& source)
{
    std::vector<juce::MemoryBlock> states;
    for (int program = 0; program < 5; ++program)
    {
        source.setCurrentProgram(program);
        source.getParameters()[mixIndex]->setValueNotifyingHost((float)program / 5.0f);
        juce::AudioBuffer<float> flush(2, 0);
        juce::MidiBuffer midi;
        source.processBlock(flush, midi);
        states.emplace_back();
        source.getStateInformation(states.back());
    }
    source.releaseResources();
    return states;
}
} // namespace qimstress
