#pragma once

// 2^x for floats, the shifter's pitch ratio exp2(pitch / 12), computed without the C library so
// that every platform gives the same float: exactly the one glibc 2.36's exp2f returns on x86-64,
// from either of its builds (SSE2 and FMA, which agree on every float). Portable C++ in double
// arithmetic; it relies on each operation being rounded as written (no contraction into fused
// multiply-adds, no fast-math), as the project compiles, and on the default rounding mode, round
// to nearest.

namespace shifter
{
// 2^x, rounded to float. Special cases as glibc's: exp2Float(-inf) = +0, exp2Float(+inf) = +inf,
// a NaN comes back as x + x (quieted), x >= 128 gives +inf, x <= -150 gives +0 and -150 < x < -149
// gives the smallest subnormal. Unlike the library it sets no errno (its floating-point exception
// flags are not guaranteed to match either).
float exp2Float(float x);
} // namespace shifter
