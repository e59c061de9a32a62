#pragma once

namespace qimbench
{
// Blocks at which the host path is measured.
inline constexpr int hostPathBlockSizes[] = {32, 64, 128, 512};

// Registers, for each of those blocks, the processor driven directly (processBlock) and the built
// bundle driven through the VST3 interface as a host drives it (IAudioProcessor::process), one
// right after the other: stereo, +7 semitones, full mix.
void registerHostPathBenchmarks();

// The names the two are reported under.
const char* directName(int blockSize);
const char* vst3Name(int blockSize);
} // namespace qimbench
