#pragma once

#include "HeldException.h"
#include "OutputFile.h"

#include <cstddef>
#include <vector>

namespace qimtool
{
// Where an encoder that goes back to fill in a header (an MP3's LAME tag, an MP4's sample
// tables) writes its bytes: the output itself when it can seek; for a pipe or a device, memory
// that is written out whole once the file is complete. Its calls come from a C library's I/O
// callbacks, so they never throw: a failure is kept in `held` and the call returns false.
class SeekableSink
{
public:
    SeekableSink(OutputFile& output, bool keepInMemory, HeldException& failures)
        : file(output), inMemory(keepInMemory), held(failures)
    {
    }

    // Writes `count` bytes at the position and moves past them.
    bool write(const void* data, size_t count) noexcept;

    // Moves to `target`; false where the output cannot go there (a pipe asked to go back).
    bool seekTo(juce::int64 target) noexcept;

    juce::int64 position() const { return at; }
    juce::int64 length() const { return end; }

    // Once the encoder is done: what memory holds goes to the output. Throws what was held.
    void finish();

private:
    OutputFile& file;
    bool inMemory;
    HeldException& held;
    std::vector<unsigned char> memory;
    juce::int64 at = 0, end = 0;
};
} // namespace qimtool
