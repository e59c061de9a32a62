#include "Presets.h"

const std::vector<Presets::Preset>& Presets::getFactoryPresets()
{
    static const std::vector<Preset> p{
        {"Unison", {{"pitch", 0.0f}, {"mix", 100.0f}}},
        {"Octave Up", {{"pitch", 12.0f}, {"mix", 100.0f}}},
        {"Octave Down", {{"pitch", -12.0f}, {"mix", 100.0f}}},
        {"Fifth", {{"pitch", 7.0f}, {"mix", 100.0f}}},
        {"Detune", {{"pitch", 0.2f}, {"mix", 50.0f}}},
    };
    return p;
}
