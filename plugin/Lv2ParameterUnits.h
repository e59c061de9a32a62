#pragma once

// The LV2 unit of each parameter's control port (the parameters' own labels are empty, and
// JUCE's parameters know no units). JUCE's LV2 client includes this header through
// juce-patches/lv2-control-port-parameters.patch when it writes dsp.ttl.

#include "ParameterIds.h"

#include <juce_core/juce_core.h>

namespace qim
{
// The unit's name in the LV2 units vocabulary, or null for a parameter without a unit.
inline const char* lv2UnitFor(const juce::String& parameterId)
{
    if (parameterId == Params::pitch)
        return "units:semitone12TET";
    if (parameterId == Params::mix)
        return "units:pc";
    return nullptr;
}
} // namespace qim
