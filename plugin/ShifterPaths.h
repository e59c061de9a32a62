#pragma once

// Which code paths the shifter runs on: how its cosines are computed, and whether its tap and
// mix passes take eight lanes at a time. Every combination gives the same output, bit for bit;
// they differ only in speed and in what the CPU and C library must offer.

#include "ShifterCosine.h"

#include <vector>

namespace shifter
{
struct Paths
{
    Cosine cosine = Cosine::library;
    bool avx2 = false; // the eight-lane passes of ShifterKernelsAvx2.h
};

// The fastest paths this process may take: the cosine form of chosenCosine() and, where the CPU
// has AVX2, the eight-lane passes. Decided on the first call, which must not be made on the audio
// thread (the processor makes it when constructed).
Paths chosenPaths();

// Every combination this process can run, the fastest last; for tests and benchmarks that hold
// them to each other.
std::vector<Paths> availablePaths();
} // namespace shifter
