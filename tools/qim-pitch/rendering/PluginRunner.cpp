#include "PluginRunner.h"

#include "BlockLoop.h"
#include "Failure.h"
#include "Vst3Bundle.h"

namespace qimtool
{
PluginRunner::PluginRunner(std::unique_ptr<juce::AudioProcessor> p) : processor(std::move(p))
{
}

std::unique_ptr<PluginRunner> PluginRunner::create(const std::optional<juce::String>& bundlePath)
{
    if (!bundlePath)
        return std::unique_ptr<PluginRunner>(new PluginRunner(std::make_unique<PitchProcessor>()));
    return std::unique_ptr<PluginRunner>(
        new PluginRunner(loadVst3Bundle(*bundlePath, 48000.0, 512)));
}

void PluginRunner::prepare(double sampleRate, int numChannels, int maxBlockSize,
                           const PluginSettings& settings)
{
    // A runner renders file after file: each starts from a plug-in released and prepared afresh
    // (a hosted VST3 skips preparing again at the same rate and block size otherwise).
    if (prepared)
        processor->releaseResources();
    prepared = true;

    const auto set =
        numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!processor->setBusesLayout(layout))
        fail("the plug-in refuses a " + set.getDescription().toLowerCase() + " layout");

    blockSize = maxBlockSize;
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);

    if (settings.program)
    {
        processor->setCurrentProgram(*settings.program);
        // A hosted plug-in receives the program among the next block's parameter changes, where
        // it would come after (and undo) the values set below: an empty block delivers it first.
        juce::AudioBuffer<float> nothing(numChannels, 0);
        juce::MidiBuffer noMidi;
        processor->processBlock(nothing, noMidi);
    }
    if (settings.pitch)
        setPlainValue("Pitch", Params::pitch, *settings.pitch);
    if (settings.mix)
        setPlainValue("Mix", Params::mix, *settings.mix);
    if (settings.bypass)
        setPlainValue("Bypass", Params::bypass, 1.0f);
}

// Converts through the plug-in's own parameter range (with its snapping) and sets the first
// parameter of that name: for the bundle, the plug-in's own parameter comes before the host's.
void PluginRunner::setPlainValue(const juce::String& name, const juce::String& id, float plainValue)
{
    auto* ranged = rangeReference.apvts.getParameter(id);
    const float normalised = ranged->convertTo0to1(plainValue);

    for (auto* parameter : processor->getParameters())
        if (parameter->getName(64) == name)
        {
            parameter->setValueNotifyingHost(normalised);
            return;
        }
}

float effectivePlainValue(const juce::String& parameterId, float plainValue)
{
    PitchProcessor reference;
    auto* parameter = reference.apvts.getParameter(parameterId);
    return parameter->convertFrom0to1(parameter->convertTo0to1(plainValue));
}

void PluginRunner::process(juce::AudioBuffer<float>& buffer)
{
    processInBlocks(*processor, buffer, {blockSize});
}
} // namespace qimtool
