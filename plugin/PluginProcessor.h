#pragma once

#include "MeterLevels.h"
#include "ParameterIds.h"
#include "ShifterPaths.h"
#include "ShifterScratch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace Params
{
// The three parameters of ParameterIds.h, in host order: pitch, mix, bypass.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace Params

// Mix value as whole percent, truncated toward zero: 99.9 reads "99%".
juce::String mixPercentText(float value, int maximumStringLength);

class PitchProcessor : public juce::AudioProcessor
{
public:
    PitchProcessor();
    ~PitchProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    // A program picked in the plug-in's own window: applied as setCurrentProgram applies it, and
    // the host is told, so that its program parameter and preset menu follow.
    void selectProgramFromEditor(int index);

    // The program the editor's selector names, -1 for none: the program selected last (by the
    // host or in the editor), and after a state restore the program whose values were restored
    // (none when they are no program's values).
    int getNamedProgram() const noexcept { return namedProgram.load(); }

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Read-only views of the shifter, for diagnostics and tests.
    int getWindowSize() const noexcept { return windowSize; }
    float getPhase() const noexcept { return phase; }
    float getPhaseIncrement() const noexcept { return phaseIncrement; }
    float getWetMix() const noexcept { return wetMix; }
    int getWritePosition(int channel) const { return writePositions.at((size_t)channel); }
    const std::vector<float>& getDelayBuffer(int channel) const
    {
        return delayBuffers.at((size_t)channel);
    }

    // Runs the shifter on other code paths than the fastest (shifter::availablePaths()), for the
    // tests and benchmarks that hold them to each other. Call while no block is being processed.
    void useShifterPaths(shifter::Paths other) noexcept { paths = other; }

    juce::AudioProcessorValueTreeState apvts;
    MeterLevels levels;

    // A change message, delivered on the message thread, whenever the named program may have
    // changed (from any thread: a host selects programs and restores state on threads of its own).
    juce::ChangeBroadcaster programChanges;

private:
    bool holdsValuesOf(int program) const;
    int programOfCurrentValues() const;

    void runShifter(juce::AudioBuffer<float>& buffer, int numProcessedChannels);
    template <int numChannels>
    int tapsAndMix(float* const* lines, float* const* samples, int writePosition,
                   shifter::Gains gains, int count);

    int windowSize = shifter::window;
    std::array<std::vector<float>, 2> delayBuffers;
    std::array<int, 2> writePositions{0, 0};
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    float wetMix = 1.0f;
    std::atomic<int> currentProgram{0};
    std::atomic<int> namedProgram{0};

    // Per-chunk values of the shifter's passes, shared by both channels.
    shifter::Scratch scratch;
    // The shifter's code paths (all give the same bits), chosen on the message thread.
    shifter::Paths paths = shifter::chosenPaths();

    // Looked up once: the audio thread then reads the plain values without any search.
    std::atomic<float>* pitchValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PitchProcessor)
};
