#include "ShifterPaths.h"

#include "ShifterKernelsAvx2.h"

namespace shifter
{
namespace
{
bool cpuHasAvx2()
{
#if QIM_SHIFTER_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}
} // namespace

Paths chosenPaths()
{
    static const Paths chosen{chosenCosine(), cpuHasAvx2()};
    return chosen;
}

std::vector<Paths> availablePaths()
{
    const Paths fastest = chosenPaths();
    // Where the library's cosines are not the reference (not glibc 2.36), both vector forms are.
    std::vector<Cosine> cosines{Cosine::library};
    if (!libraryIsReference())
        cosines = {Cosine::vectorSse2};
    if (fastest.cosine != cosines.front())
        cosines.push_back(fastest.cosine);

    std::vector<Paths> paths;
    for (bool avx2 : {false, true})
        if (!avx2 || fastest.avx2)
            for (Cosine cosine : cosines)
                paths.push_back({cosine, avx2});
    return paths;
}
} // namespace shifter
