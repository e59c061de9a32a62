#pragma once

namespace qimbench
{
// Registers the benchmarks of the shifter's passes, added one by one, and of the block peaks.
void registerPassBenchmarks();
} // namespace qimbench
