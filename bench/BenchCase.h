#pragma once

// One measured configuration of the engine benchmarks, and the name it is reported under.

#include <string>

namespace qimbench
{
// The counter holding CPU seconds per frame.
inline constexpr const char* perFrameCounter = "per_frame";

enum class Subject
{
    engine,    // PitchProcessor::processBlock
    reference, // the literal per-sample formulas (tests/ReferenceShifter.h)
    twoCosines // two std::cos(float) per sample, nothing else
};

struct BenchCase
{
    Subject subject = Subject::engine;
    int channels = 2;
    int blockSize = 512;
    int pitch = 0; // semitones
    int mix = 100; // percent
    bool bypass = false;

    // A case's two-cosine partner carries the case's name, so that it is found and run
    // right next to it.
    std::string name() const
    {
        std::string text = subject == Subject::engine      ? "engine"
                           : subject == Subject::reference ? "reference"
                                                           : "two_cosines";
        text += channels == 1 ? "/mono" : "/stereo";
        text += "/block:" + std::to_string(blockSize);
        if (bypass)
            return text + "/bypass";
        return text + "/pitch:" + (pitch > 0 ? "+" : "") + std::to_string(pitch) +
               "/mix:" + std::to_string(mix);
    }
};
} // namespace qimbench
