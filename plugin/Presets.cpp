/*
 * Builds the factory programs once, on first call, as name plus pitch-then-mix values, and hands
 * every caller the same list.
 */
#include "Presets.h"
#include "ParameterIds.h"

const std::vector<Presets::Preset>& Presets::getFactoryPresets()
{
    // As a function-local static, the list is built once, safely even with concurrent first calls,
    // and the returned reference stays valid.
    static const std::vector<Preset> p{
        {"Unison", {{Params::pitch, 0.0f}, {Params::mix, 100.0f}}},
        {"Octave Up", {{Params::pitch, 12.0f}, {Params::mix, 100.0f}}},
        {"Octave Down", {{Params::pitch, -12.0f}, {Params::mix, 100.0f}}},
        {"Fifth", {{Params::pitch, 7.0f}, {Params::mix, 100.0f}}},
        {"Detune", {{Params::pitch, 0.2f}, {Params::mix, 50.0f}}},
    };
    return p;
}
