/*
 * Low-level helpers for uncompressed-file headers: a positioned read that keeps going until every
 * byte has arrived, and a test for size fields that stand for an unknown length.
 */
#include "PcmFormat.h"

#include <cerrno>
#include <unistd.h>

namespace qimtool
{
bool readAt(int fd, juce::int64 offset, void* destination, size_t count)
{
    auto* to = static_cast<char*>(destination);
    while (count > 0)
    {
        const auto n = pread(fd, to, count, (off_t)offset);
        // A signal interrupted the call before anything was read: try the same offset again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Clearing errno lets callers tell the end of the file (errno 0) from a system error.
            if (n == 0)
                errno = 0; // the end of the file
            return false;
        }
        to += n;
        offset += n;
        count -= (size_t)n;
    }
    return true;
}

bool isPlaceholderSize(std::uint64_t bytes, int bytesPerFrame)
{
    if (bytes == 0xffffffffu)
        return true;
    if (bytesPerFrame <= 0)
        return false;
    // Example: with 6-byte frames, 0x7fffffff leaves remainder 1, so 0x7ffffffe counts as a
    // placeholder.
    for (std::uint64_t limit : {0xffffffffull, 0x7fffffffull, 0x7ffff000ull, 0x7f000000ull})
        if (bytes == limit - limit % (std::uint64_t)bytesPerFrame)
            return true;
    return false;
}

} // namespace qimtool
