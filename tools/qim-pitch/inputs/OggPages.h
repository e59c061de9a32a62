#pragma once

#include "ByteSource.h"

#include <optional>

namespace qimtool
{
// What the pages of an Ogg file say about it, read page by page: each page's capture pattern,
// its sizes against the bytes there, and its checksum. libsndfile decodes past a page that fails
// its checksum (the audio gets a hole), stops after the first of several chained streams, and
// tells a stream cut short only in its log, in words that a complete one-page stream gets too.
struct OggPages
{
    enum class Ending
    {
        complete,       // the last page ends the stream and the file
        insidePage,     // the file ends inside a page
        withoutLastPage // the last page there does not end the stream
    };

    Ending ending = Ending::complete;
    std::optional<juce::int64> damagedAt;    // the first page that fails its checksum, or that is
                                             // no page at all, by its offset in the file
    bool chained = false;                    // a stream begins after the first has begun
    std::optional<juce::int64> trailingFrom; // where bytes that are no page follow the end of
                                             // the stream, by offset
};

OggPages readOggPages(ByteSource& input);
} // namespace qimtool
