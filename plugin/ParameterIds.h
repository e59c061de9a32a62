#pragma once

// The identifiers of the three parameters: how the processor, presets, editor, saved state, the
// tools and hosts (through a hash of them) name each one. Changing one breaks every saved project.
namespace Params
{
inline constexpr char pitch[] = "pitch";   // semitones, -24 to 24
inline constexpr char mix[] = "mix";       // percent, 0 to 100
inline constexpr char bypass[] = "bypass"; // 0 or 1
} // namespace Params
