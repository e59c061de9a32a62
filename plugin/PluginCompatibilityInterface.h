#pragma once

// Steinberg::IPluginCompatibility, the interface of a VST3 factory's "Plugin Compatibility Class",
// declared as VST3 SDK 3.7.5 and later declare it (same interface identifier, one method): the
// SDK inside JUCE 7.0.5 (3.7.2) predates it. A host asks it which older plug-ins this one
// replaces; getCompatibilityJSON writes the answer, a JSON array in UTF-8, into the stream.
// Compiled into the patched VST3 client (plugin/juce-patches/vst3-plugin-compatibility-class.patch
// includes it by this name).

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

namespace Steinberg
{
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;

    static const FUID iid;
};

DECLARE_CLASS_IID(IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
} // namespace Steinberg
