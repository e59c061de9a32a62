#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"
#include "StateReader.h"

#include <cmath>

namespace
{
constexpr int delayBufferLength(int window)
{
    return 2 * window + 4;
}

constexpr float semitonesPerOctave = 12.0f;
constexpr float bypassThreshold = 0.5f;
constexpr float percentDivisor = 100.0f;
constexpr float twoPi = 6.2831855f; // the float nearest to 2 pi

// Largest magnitude of any sample of any channel; 0 for an empty block.
float blockPeak(const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    float peak = 0.0f;
    if (numSamples <= 0)
        return peak;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax(peak, buffer.getMagnitude(ch, 0, numSamples));
    return peak;
}
} // namespace

//==============================================================================
juce::String mixPercentText(float value, int)
{
    return juce::String(static_cast<int>(value)) + "%";
}

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    using Range = juce::NormalisableRange<float>;

    auto pitch = std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"pitch", 1}, "Pitch",
                                                             Range(-24.0f, 24.0f, 0.1f), 0.0f);

    auto mix = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"mix", 1}, "Mix", Range(0.0f, 100.0f, 0.1f), 100.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction(mixPercentText));

    auto bypass =
        std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"bypass", 1}, "Bypass", false);

    return {std::move(pitch), std::move(mix), std::move(bypass)};
}

//==============================================================================
PitchProcessor::PitchProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "PARAMETERS", Params::createLayout())
{
    pitchValue = apvts.getRawParameterValue("pitch");
    mixValue = apvts.getRawParameterValue("mix");
    bypassValue = apvts.getRawParameterValue("bypass");
}

PitchProcessor::~PitchProcessor() = default;

const juce::String PitchProcessor::getName() const
{
    return "QIM PITCH";
}

void PitchProcessor::prepareToPlay(double, int)
{
    windowSize = 2048;
    for (auto& buffer : delayBuffers)
        buffer.assign((size_t)delayBufferLength(windowSize), 0.0f);
    writePositions = {0, 0};
    phase = 0.0f;
    phaseIncrement = 0.0f;
    wetMix = 1.0f;
}

void PitchProcessor::releaseResources()
{
}

void PitchProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear(ch, 0, numSamples);

    levels.inputPeak.store(blockPeak(buffer), std::memory_order_relaxed);

    // Before the first prepareToPlay there is nothing to delay into: pass the block through.
    const bool prepared = delayBuffers[0].size() == (size_t)delayBufferLength(windowSize);
    if (!prepared || bypassValue->load(std::memory_order_relaxed) >= bypassThreshold)
    {
        levels.outputPeak.store(levels.inputPeak.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
        return;
    }

    const float pitch = pitchValue->load(std::memory_order_relaxed);
    const float mix = mixValue->load(std::memory_order_relaxed);

    // A non-finite value can only come from a misbehaving host; keep the last good settings
    // rather than letting it reach the read positions.
    if (std::isfinite(pitch) && std::isfinite(mix))
    {
        const float ratio = std::exp2(pitch / semitonesPerOctave);
        phaseIncrement = (1.0f - ratio) / (float)windowSize;
        wetMix = mix / percentDivisor;
    }

    runShifter(buffer, juce::jmin(numOutputs, 2));

    levels.outputPeak.store(blockPeak(buffer), std::memory_order_relaxed);
}

void PitchProcessor::runShifter(juce::AudioBuffer<float>& buffer, int numProcessedChannels)
{
    const int numSamples = buffer.getNumSamples();
    const int length = delayBufferLength(windowSize);
    const float lengthF = (float)length;
    const float window = (float)windowSize;
    const float dryGain = 1.0f - wetMix;
    const float wetGain = wetMix;

    float* samples[2] = {};
    for (int ch = 0; ch < numProcessedChannels; ++ch)
        samples[ch] = buffer.getWritePointer(ch);

    // Reads one tap at `delay` samples behind `w`, interpolating linearly. The read
    // position can round up to exactly `length`, hence the wrap of both neighbours.
    auto readTap = [length, lengthF](const float* delayLine, int w, float delay)
    {
        float r = (float)w - delay;
        while (r < 0.0f)
            r += lengthF;
        const int i = (int)r;
        const float f = r - (float)i;
        const int i0 = i >= length ? i - length : i;
        const int i1 = i + 1 >= length ? i + 1 - length : i + 1;
        return (1.0f - f) * delayLine[i0] + f * delayLine[i1];
    };

    float ph = phase;
    for (int n = 0; n < numSamples; ++n)
    {
        ph = phaseIncrement + ph;
        if (ph >= 1.0f)
            ph -= 1.0f;
        if (ph < 0.0f)
            ph += 1.0f;

        if (numProcessedChannels == 0)
            continue;

        const float p2 = ph >= 0.5f ? ph - 0.5f : ph + 0.5f;
        const float d1 = ph * window;
        const float d2 = p2 * window;
        const float g1 = 0.5f - 0.5f * std::cos(ph * twoPi);
        const float g2 = 0.5f - 0.5f * std::cos(p2 * twoPi);

        for (int ch = 0; ch < numProcessedChannels; ++ch)
        {
            float* delayLine = delayBuffers[(size_t)ch].data();
            int& w = writePositions[(size_t)ch];
            const float x = samples[ch][n];

            delayLine[w] = x;
            const float s1 = readTap(delayLine, w, d1);
            const float s2 = readTap(delayLine, w, d2);
            const float wet = s1 * g1 + s2 * g2;
            samples[ch][n] = x * dryGain + wet * wetGain;

            w = w + 1 == length ? 0 : w + 1;
        }
    }
    phase = ph;
}

//==============================================================================
double PitchProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool PitchProcessor::acceptsMidi() const
{
    return false;
}
bool PitchProcessor::producesMidi() const
{
    return false;
}
bool PitchProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* PitchProcessor::createEditor()
{
    return new PitchEditor(*this);
}

bool PitchProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
int PitchProcessor::getNumPrograms()
{
    return (int)Presets::getFactoryPresets().size();
}

int PitchProcessor::getCurrentProgram()
{
    return currentProgram;
}

void PitchProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t)index].values)
        if (auto* parameter = apvts.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

const juce::String PitchProcessor::getProgramName(int index)
{
    const auto& presets = Presets::getFactoryPresets();
    if (index < 0 || index >= (int)presets.size())
        return {};
    return presets[(size_t)index].name;
}

void PitchProcessor::changeProgramName(int, const juce::String&)
{
}

//==============================================================================
void PitchProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (!state.isValid())
        return;
    juce::MemoryOutputStream stream(destData, false);
    state.writeToStream(stream);
}

void PitchProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto state = StateReader::readTree(data, (size_t)sizeInBytes);
    if (!state.isValid())
        return;

    StateReader::keepCurrentValuesWhereUnset(state, apvts);
    apvts.replaceState(state);
}

//==============================================================================
bool PitchProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                      : layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                    : layouts.getMainInputChannelSet();
    return input == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PitchProcessor();
}
