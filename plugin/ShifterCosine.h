#pragma once

// The cosines of the shifter's gains, cos(phase * twoPi) for phases in [0, 1], each exactly the
// float that glibc 2.36's std::cos(float) returns for that argument on x86-64. With glibc 2.36,
// whose cosf comes in two builds, the vector form of the build the library chose computes them
// four at a time (every float phase in [0, 1] is compared, for each build, by the test command).
// With any other C library, another glibc among them (Debian 13 has 2.41), the vector forms are
// the reference themselves and the library is never called (libraryIsReference), so that the
// samples do not change with the system. Without vector cosines the library is called.

namespace shifter
{
enum class Cosine
{
    library,    // std::cos, one call per value
    vectorSse2, // four at a time, as glibc 2.36's SSE2 build of cosf computes each
    vectorFma   // four at a time, as its FMA build does (CPUs with AVX2 and FMA)
};

// The build of cosf the C library chose for this process when it was loaded, if the library is
// glibc 2.36 on x86-64: its FMA build where the CPU's FMA and AVX2 are usable (and not masked,
// e.g. by GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA), its SSE2 build otherwise. For any other
// library, Cosine::library.
Cosine libraryBuild();

// Whether the C library's cosf gives the reference floats: true with glibc 2.36, and wherever
// vector cosines are not built in. Elsewhere (Windows, another glibc) the vector forms are the
// reference, and the library is never called.
bool libraryIsReference();

// The form the shifter uses in this process. With glibc 2.36: the vector form of the library's own
// choice, when vector cosines are built in (QIM_VECTOR_COSINE) and a spot check against the
// library at arguments where its two builds differ agrees; Cosine::library otherwise. With
// another C library: a vector form (they give the same floats for every phase), FMA where the
// CPU has it. Decided on the first call, which must not be made on the audio thread (the
// processor makes it when constructed).
Cosine chosenCosine();

// out[n] = std::cos(phases[n] * twoPi) for n < count, computed by `form`.
void phaseCosines(Cosine form, const float* phases, float* out, int count);
} // namespace shifter
