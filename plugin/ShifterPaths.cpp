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
    std::vector<Paths> paths{{Cosine::library, false}};
    const Paths fastest = chosenPaths();
    if (fastest.cosine != Cosine::library)
        paths.push_back({fastest.cosine, false});
    if (fastest.avx2)
    {
        paths.push_back({Cosine::library, true});
        if (fastest.cosine != Cosine::library)
            paths.push_back(fastest);
    }
    return paths;
}
} // namespace shifter
