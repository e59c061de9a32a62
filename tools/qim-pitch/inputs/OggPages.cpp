/*
 * Walks an Ogg file page by page from offset zero, checking each page's capture pattern, version
 * byte, segment table, sizes against the bytes present, and checksum, and stops at the first
 * problem it finds. The result is an OggPages holding the first damaged page, a file cut inside a
 * page, a last page without the end-of-stream flag, a stream beginning after the first one's
 * pages, or non-page bytes after a finished stream.
 */
#include "OggPages.h"

#include "OggCrc.h"

#include <array>
#include <cstring>
#include <vector>

namespace qimtool
{
namespace
{
std::uint32_t crcOf(const std::vector<unsigned char>& page)
{
    return oggCrc(page.data(), page.size());
}

// Bits of header byte 5: 0x02 marks a stream's first page and 0x04 its last.
constexpr unsigned char beginsStream = 0x02, endsStream = 0x04;
// The fixed header is 27 bytes, and byte 26 counts the lacing values that follow it.
constexpr size_t headerBytes = 27;
} // namespace

OggPages readOggPages(ByteSource& input)
{
    OggPages pages;
    const juce::int64 size = input.size();
    juce::int64 position = 0;
    bool lastEndsStream = false, pastFirstPages = false;
    std::vector<unsigned char> page;
    while (position < size)
    {
        // Room for the fixed header plus 255 lacing values, the most that a one-byte count allows.
        unsigned char header[headerBytes + 255];
        // After a complete stream, bytes that do not begin like a page (a tag some tools
        // append, padding) are no part of it.
        const bool startsLikePage =
            input.readExactly(position, header, 4) && std::memcmp(header, "OggS", 4) == 0;
        if (lastEndsStream && !startsLikePage)
        {
            pages.trailingFrom = position;
            return pages;
        }
        if (!input.readExactly(position, header, headerBytes))
        {
            pages.ending = OggPages::Ending::insidePage;
            return pages;
        }
        // Byte 4 is the stream structure version, and only 0 is accepted.
        if (!startsLikePage || header[4] != 0)
        {
            pages.damagedAt = position;
            return pages;
        }
        const size_t segments = header[26];
        if (!input.readExactly(position + (juce::int64)headerBytes, header + headerBytes, segments))
        {
            pages.ending = OggPages::Ending::insidePage;
            return pages;
        }
        // The body is the sum of the lacing values. For example, 255, 255 and 10 give 520 body
        // bytes and a page of 27 + 3 + 520 = 550 bytes.
        size_t bodyBytes = 0;
        for (size_t i = 0; i < segments; ++i)
            bodyBytes += header[headerBytes + i];
        const size_t pageBytes = headerBytes + segments + bodyBytes;
        page.resize(pageBytes);
        if (!input.readExactly(position, page.data(), pageBytes))
        {
            pages.ending = OggPages::Ending::insidePage;
            return pages;
        }

        // The checksum is stored little-endian at bytes 22 to 25 and is computed with those bytes
        // zeroed. The page is read again on each pass, so clearing them here touches no other
        // page.
        std::uint32_t stored = 0;
        for (int i = 0; i < 4; ++i)
            stored |= (std::uint32_t)page[22 + (size_t)i] << (8 * i);
        std::memset(page.data() + 22, 0, 4);
        if (crcOf(page) != stored)
        {
            pages.damagedAt = position;
            return pages;
        }

        const auto flags = header[5];
        // A stream that begins once the first stream's pages have started: chained (or muxed).
        if ((flags & beginsStream) != 0 && pastFirstPages)
            pages.chained = true;
        // Only a page without the begin flag marks the first streams as started, so several begin
        // pages at the very start do not count as chained.
        if ((flags & beginsStream) == 0)
            pastFirstPages = true;
        lastEndsStream = (flags & endsStream) != 0;
        position += (juce::int64)pageBytes;
    }
    // A file with no bytes also lands here, because lastEndsStream is still false.
    if (!lastEndsStream)
        pages.ending = OggPages::Ending::withoutLastPage;
    return pages;
}
} // namespace qimtool
