#include "PcmFormat.h"

namespace qimtool
{
bool isPlaceholderSize(std::uint64_t bytes, int bytesPerFrame)
{
    if (bytes == 0xffffffffu)
        return true;
    if (bytesPerFrame <= 0)
        return false;
    for (std::uint64_t limit : {0xffffffffull, 0x7fffffffull, 0x7ffff000ull, 0x7f000000ull})
        if (bytes == limit - limit % (std::uint64_t)bytesPerFrame)
            return true;
    return false;
}

} // namespace qimtool
