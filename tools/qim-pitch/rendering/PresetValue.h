#pragma once

#include "Presets.h"

namespace qimtool
{
// A factory preset's value for one parameter, looked up by the parameter's id (a preset lists
// its values as id and value pairs); `fallback` when the preset leaves that parameter alone.
inline float presetValue(const Presets::Preset& preset, const juce::String& parameterId,
                         float fallback = 0.0f)
{
    for (const auto& [id, value] : preset.values)
        if (id == parameterId)
            return value;
    return fallback;
}
} // namespace qimtool
