#pragma once

// The shifter's dimensions, and the per-chunk values its passes hand to each other. The scratch
// is a plain member of the processor: no block, however long, needs any allocation.

namespace shifter
{
constexpr int window = 2048;            // samples swept by one turn of the phase
constexpr int length = 2 * window + 4;  // samples held by each delay line
constexpr int centreDelay = window / 2; // the delay at rest: second tap with the phase at 0
constexpr float twoPi = 6.2831855f;     // the float nearest to 2 pi: phase to cosine argument
constexpr int chunkSize = 256;          // samples per pass; longer blocks take several chunks
constexpr int groupSize = 4;            // samples per vector step
constexpr int numGroups = chunkSize / groupSize;

// The mix's shares of the dry and the shifted signal.
struct Gains
{
    float dry;
    float wet;
};

// Each pass fills some of these for the samples of one chunk; channels share all of them.
struct Scratch
{
    float phases[chunkSize];       // phase after each sample's step
    float secondPhases[chunkSize]; // the second tap's phase, half a turn away
    float cosines1[chunkSize];     // cos(phase * 2 pi)
    float cosines2[chunkSize];     // cos(second phase * 2 pi)
    int index1[chunkSize];         // first tap: delay-line index of the earlier neighbour
    int index2[chunkSize];         // second tap: the same
    float fraction1[chunkSize];    // first tap: weight of the later neighbour
    float fraction2[chunkSize];    // second tap: the same
    int groupFlags[numGroups];     // per group of four: which taps need the careful path
};
} // namespace shifter
