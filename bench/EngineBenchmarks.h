#pragma once

#include "BenchCase.h"

#include <vector>

namespace qimbench
{
// Registers every engine, reference and cosine benchmark with Google Benchmark, each engine
// case between its two cosines and its reference so that the three run close together in
// time; returns the cases in registration order.
std::vector<BenchCase> registerEngineBenchmarks();
} // namespace qimbench
