/*
 * Tracks the encoder's position `at` and the highest byte written `end`, and sends each write
 * either to the output or into `memory`. A failure is caught by `held`, and the call then returns
 * false. `finish` rethrows it before any memory reaches the output.
 */
#include "SeekableSink.h"

#include <cstring>

namespace qimtool
{
bool SeekableSink::write(const void* data, size_t count) noexcept
{
    // Once a failure is held, every later write and seek is refused, so nothing lands after it.
    if (held.holding())
        return false;
    const bool written = held.run(
        [&]
        {
            if (inMemory)
            {
                // A write after a seek past the end grows the buffer, and the gap is zero-filled:
                // at 100 with count 10 the buffer becomes 110 bytes.
                const auto last = (size_t)at + count;
                if (memory.size() < last)
                    memory.resize(last);
                std::memcpy(memory.data() + at, data, count);
            }
            else
                file.write(data, count);
        });
    if (!written)
        return false;
    at += (juce::int64)count;
    // `end` is the furthest byte any write reached, so seeking back and rewriting a header does
    // not shrink the length.
    end = juce::jmax(end, at);
    return true;
}

bool SeekableSink::seekTo(juce::int64 target) noexcept
{
    if (target < 0 || held.holding())
        return false;
    // Staying where it is needs no seek, which a pipe could not do.
    if (!inMemory && target != at && !held.run([&] { file.seek((juce::uint64)target); }))
        return false;
    at = target;
    return true;
}

void SeekableSink::finish()
{
    // A held failure is thrown before memory is written, so a failed encode sends none of its
    // bytes out.
    held.rethrow();
    if (inMemory)
        file.write(memory.data(), memory.size());
}
} // namespace qimtool
