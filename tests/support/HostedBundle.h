#pragma once

// The built VST3 bundle, loaded through JUCE's VST3 hosting exactly as a host loads it.

#include "Failure.h"
#include "Vst3Bundle.h"

namespace qimtest
{
// What a host's scan finds in the bundle (one description), or nullptr.
inline std::unique_ptr<juce::PluginDescription> scanBundle(const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath);
    if (types.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*types[0]);
}

// An instance of the bundle's plug-in, prepared for `sampleRate` and `blockSize`; null (with
// `error`) when it does not load.
inline std::unique_ptr<juce::AudioPluginInstance>
loadBundle(const juce::String& bundlePath, double sampleRate, int blockSize, juce::String& error)
{
    try
    {
        auto instance = qimtool::loadVst3Bundle(bundlePath, sampleRate, blockSize);
        instance->prepareToPlay(sampleRate, blockSize);
        return instance;
    }
    catch (const qimtool::Failure& failure)
    {
        error = failure.message;
        return nullptr;
    }
}
} // namespace qimtest
