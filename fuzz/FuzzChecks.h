#pragma once

// What the fuzz targets check after each input. A broken invariant aborts, which libFuzzer
// reports as a crash along with the input that caused it.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The entry points libFuzzer calls.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qimfuzz
{
[[noreturn]] inline void fail(const char* what, const juce::String& detail = {})
{
    std::fprintf(stderr, "Invariant broken: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

inline void require(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

struct ParameterRange
{
    juce::String id;
    float start;
    float end;
};

// The plug-in's parameters and their plain ranges, as a fresh processor declares them.
inline std::vector<ParameterRange> parameterRanges()
{
    PitchProcessor processor;
    std::vector<ParameterRange> ranges;
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const auto& range = parameter->getNormalisableRange();
            ranges.push_back({parameter->paramID, range.start, range.end});
        }
    require(!ranges.empty(), "the processor declares parameters");
    return ranges;
}

inline bool within(double value, const ParameterRange& range)
{
    return std::isfinite(value) && value >= range.start && value <= range.end;
}

// A saved processor blob is a value tree naming every parameter; each value it holds for one is
// finite and within range. A child names a parameter as JUCE reads it: by the text of its "id"
// (ValueTree::getChildWithProperty compares vars, so a number near 0 would equal any name), and
// every child that names it counts.
inline void requireSavedValuesInRange(const juce::MemoryBlock& blob,
                                      const std::vector<ParameterRange>& ranges)
{
    const auto tree = juce::ValueTree::readFromData(blob.getData(), blob.getSize());
    require(tree.isValid(), "the saved state is a value tree");
    for (const auto& range : ranges)
    {
        bool named = false;
        for (const auto& child : tree)
        {
            if (child.getProperty("id").toString() != range.id)
                continue;
            named = true;
            if (child.hasProperty("value") && !within((double)child.getProperty("value"), range))
                fail("saved values stay within range:",
                     range.id + " = " + juce::String((double)child.getProperty("value"), 17));
        }
        if (!named)
            fail("the saved state names every parameter:", range.id);
    }
}

} // namespace qimfuzz
