// The processor shared between threads as a host and its editor share it: the audio thread
// processes while the message thread changes programs, parameters and state, and the editor's
// meters read the levels. Run under ThreadSanitizer by scripts/sanitize.sh.

#include "PluginEditor.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace qimtest;

namespace
{
TEST(Concurrency, MessageThreadChangesWhileAudioRunsAndMetersRead)
{
    PitchProcessor processor;
    processor.prepareToPlay(48000.0, 512);

    juce::MemoryBlock detune;
    {
        PitchProcessor source;
        source.setCurrentProgram(4);
        source.getStateInformation(detune);
    }

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::atomic<bool> nonFinite{false};
    std::thread audio(
        [&]
        {
            auto signal = noise(2, 512, 7, 0.8f);
            juce::AudioBuffer<float> block(2, 512);
            juce::MidiBuffer midi;
            for (int n = 0; running; ++n)
            {
                const int size = 1 + (n * 37) % 512;
                block.setSize(2, size, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom(ch, 0, signal, ch, 0, size);
                processor.processBlock(block, midi);
                for (int ch = 0; ch < 2; ++ch)
                    if (!std::isfinite(block.getMagnitude(ch, 0, size)))
                        nonFinite = true;
                ++blocks;
            }
        });

    // The editor's meters poll the levels on their timers while the message thread works.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    editor->addToDesktop(0);
    editor->setVisible(true);

    // At least three seconds and a hundred changes and blocks each; slow sanitized builds take
    // longer, a hung audio thread ends it after a minute.
    const auto start = juce::Time::getMillisecondCounter();
    auto elapsed = [start] { return juce::Time::getMillisecondCounter() - start; };
    int changes = 0;
    for (int round = 0;
         elapsed() < 60000 && (elapsed() < 3000 || changes < 100 || blocks.load() < 100); ++round)
    {
        switch (round % 4)
        {
        case 0:
            processor.setCurrentProgram(round % processor.getNumPrograms());
            break;
        case 1:
            processor.setStateInformation(detune.getData(), (int)detune.getSize());
            break;
        case 2:
        {
            juce::MemoryBlock saved;
            processor.getStateInformation(saved);
            EXPECT_GT(saved.getSize(), 0u);
            break;
        }
        default:
            setPlain(processor, Params::pitch, (float)(round % 49 - 24));
            setPlain(processor, Params::mix, (float)(round % 101));
        }
        ++changes;
        const float peak = processor.levels.outputPeak.load();
        EXPECT_TRUE(std::isfinite(peak));
        pumpMessages(2);
    }

    running = false;
    audio.join();
    editor->removeFromDesktop();
    editor.reset();

    EXPECT_FALSE(nonFinite);
    EXPECT_GE(blocks.load(), 100);
    EXPECT_GE(changes, 100);
}
} // namespace
