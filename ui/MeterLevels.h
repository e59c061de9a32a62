#pragma once

#include <atomic>

// Block peaks (linear amplitude, 1.0 = full scale) that the processor publishes from the audio
// thread and the level meters poll on the message thread; each field is read and written whole.
struct MeterLevels
{
    std::atomic<float> inputPeak{0.0f};
    std::atomic<float> outputPeak{0.0f};
};
