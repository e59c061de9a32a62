// libFuzzer target: PitchProcessor::setStateInformation given arbitrary bytes, as a host hands
// over a project's saved state. After every input: every parameter holds a finite value within
// its range, and the state then saved restores the same values in a fresh instance.

#include "FuzzChecks.h"
#include "MessagePump.h"

#include <cstdint>
#include <limits>

namespace
{
const std::vector<qimfuzz::ParameterRange>& ranges()
{
    static const auto r = qimfuzz::parameterRanges();
    return r;
}

void requireLiveValuesInRange(PitchProcessor& processor)
{
    for (const auto& range : ranges())
    {
        auto* parameter = processor.apvts.getParameter(range.id);
        const auto normalised = parameter->getValue();
        if (!(std::isfinite(normalised) && normalised >= 0.0f && normalised <= 1.0f))
            qimfuzz::fail("normalised values stay within 0..1:", range.id);
        const auto plainValue = processor.apvts.getRawParameterValue(range.id)->load();
        if (!qimfuzz::within(plainValue, range))
            qimfuzz::fail("plain values stay within range:", range.id);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fuzzing thread is JUCE's message thread for the whole run. Never shut down: libFuzzer
    // ends the process with exit(), when JUCE's own statics may already be gone.
    [[maybe_unused]] static const auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    ranges();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t)std::numeric_limits<int>::max())
        return -1;

    {
        PitchProcessor processor;
        processor.setStateInformation(data, (int)size);
        requireLiveValuesInRange(processor);

        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        qimfuzz::requireSavedValuesInRange(saved, ranges());

        PitchProcessor reloaded;
        reloaded.setStateInformation(saved.getData(), (int)saved.getSize());
        for (const auto& range : ranges())
            if (processor.apvts.getParameter(range.id)->getValue() !=
                reloaded.apvts.getParameter(range.id)->getValue())
                qimfuzz::fail("the saved state restores the same values:", range.id);
    }

    qimtest::dispatchPendingMessages();
    return 0;
}
