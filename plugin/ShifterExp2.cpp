// 2^x for floats, the same float as glibc 2.36's exp2f (x86-64), in plain C++.
//
// glibc's algorithm (sysdeps/ieee754/flt-32/e_exp2f.c with the shared table of
// e_exp2f_data.c), for a float x with xd = (double)x and N = 32:
//   |x| >= 128, inf, NaN  tested on the top 12 bits of |x|: -inf gives +0, +inf and NaN give
//                         x + x, x >= 128 gives +inf, x <= -150 gives +0, -150 < x < -149 the
//                         smallest subnormal; -149 <= x <= -128 goes on as any other x;
//   otherwise             k = round(x * N), ties to even, by adding and subtracting
//                         1.5 * 2^52 / N (the double's rounding does it), and r = xd - k/N
//                         (exact, |r| <= 1/64); 2^(k/N) = 2^floor(k/N) * 2^(i/N), i = k mod N,
//                         is a table entry with floor(k/N) added to its exponent field by
//                         integer arithmetic on the bits; 2^r is a cubic in r, evaluated as
//                         (c0 r + c1) r^2 + (c2 r + 1); their product is rounded to float once,
//                         at the end.
// Every double operation below is one rounding in the written order, as in the SSE2 build.
//
// glibc also ships the same source compiled with -mfma -mavx2 and picks it at load time where
// the CPU has both; there the compiler fused the three multiply-adds of the cubic. The fused
// cubic sometimes ends in a different double, but never in a different float: the two builds
// return the same float for every one of the 2^32 floats (compared exhaustively), so this one
// function stands for both.

#include "ShifterExp2.h"

#include <cstdint>
#include <cstring>

namespace shifter
{
namespace
{
constexpr int tableBits = 5;
constexpr int tableSize = 1 << tableBits;

// The bits of 2^(i/32) for i = 0..31, each less i << 47, so that adding the bits of k (any
// integer with k mod 32 = i) shifted left by 47 leaves 2^(i/32) with floor(k/32) added to its
// exponent field.
constexpr std::uint64_t table[tableSize] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

// Added to x, rounds it to a multiple of 1/32 and leaves that multiple, times 32, in the low bits
// of the sum's mantissa.
constexpr double roundingShift = 0x1.8p+52 / tableSize;

// 2^r ~ c0 r^3 + c1 r^2 + c2 r + 1 for |r| <= 1/64.
constexpr double c0 = 0x1.c6af84b912394p-5, c1 = 0x1.ebfce50fac4f3p-3, c2 = 0x1.62e42ff0c52d6p-1;

// The top 12 bits of |x| (sign cleared) from which the special cases are tested: those of 128.0f
// and of infinity.
constexpr std::uint32_t specialTop = 0x430, infinityTop = 0x7f8;

// Bits of floats: -infinity, +infinity and the smallest subnormal, 2^-149.
constexpr std::uint32_t minusInfinityBits = 0xff800000u, plusInfinityBits = 0x7f800000u,
                        smallestSubnormalBits = 0x00000001u;

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double doubleOf(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

float exp2Float(float x)
{
    const std::uint32_t top = (bitsOf(x) >> 20) & 0x7ff;
    if (top >= specialTop)
    {
        if (bitsOf(x) == minusInfinityBits)
            return 0.0f;
        if (top >= infinityTop)
            return x + x; // +inf, or the NaN quieted
        if (x > 0.0f)
            return floatOf(plusInfinityBits); // overflow
        if (x <= -150.0f)
            return 0.0f; // underflow
        if (x < -149.0f)
            return floatOf(smallestSubnormalBits); // 2^x in (2^-150, 2^-149): rounds up
    }

    const double xd = x;
    double kd = xd + roundingShift;
    const std::uint64_t ki = bitsOf(kd);
    kd -= roundingShift; // k/32
    const double r = xd - kd;

    // Unsigned arithmetic wraps: the exponent and leading bits of the shifted sum fall off the top.
    std::uint64_t t = table[ki % tableSize];
    t += ki << (52 - tableBits);
    const double s = doubleOf(t); // 2^(k/32)

    const double z = c0 * r + c1;
    const double r2 = r * r;
    double y = c2 * r + 1;
    y = z * r2 + y;
    y = y * s;
    return (float)y;
}
} // namespace shifter
