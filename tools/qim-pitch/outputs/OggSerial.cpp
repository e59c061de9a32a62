/*
 * Derives an Ogg serial number from the audio itself and rewrites a library's pages to carry it.
 * oggSerialFor hashes the sample count and then every sample's raw bits, channel by channel.
 * OggSerialRewriter collects the library's bytes in `pending` and holds them all until setSerial
 * supplies the serial. From then on, each complete page gets that serial and a recomputed
 * checksum, and goes to `pass`. finish picks a serial if none was set, flushes the remaining whole
 * pages and passes any trailing fragment unchanged.
 */
#include "OggSerial.h"

#include "OggCrc.h"

#include <cstring>

namespace qimtool
{
namespace
{
// Byte 26 of the header is the segment count, and each lacing value is one byte giving that
// segment's body length.
constexpr size_t pageHeaderBytes = 27; // then one lacing value a segment, then the body
constexpr size_t serialAt = 14, checksumAt = 22, segmentCountAt = 26;

void putLittleEndian32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}
} // namespace

std::uint32_t oggSerialFor(const float* const* channels, int numChannels, int count)
{
    // FNV-1a over the count and every sample's bits.
    std::uint32_t hash = 2166136261u;
    // Feeds the word's four bytes, lowest first, into the running hash.
    const auto mix = [&hash](std::uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
        {
            hash ^= (word >> (8 * i)) & 0xffu;
            hash *= 16777619u;
        }
    };
    // The count goes in first, so audio given without any samples still yields a defined serial.
    mix((std::uint32_t)count);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t bits;
            std::memcpy(&bits, channels[c] + i, sizeof(bits));
            mix(bits);
        }
    return hash;
}

bool OggSerialRewriter::setSerial(std::uint32_t serial)
{
    serialNumber = serial;
    known = true;
    return passWholePages();
}

bool OggSerialRewriter::write(const void* data, size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    pending.insert(pending.end(), bytes, bytes + count);
    // Until the serial is known, bytes only accumulate and the call reports success.
    return !known || passWholePages();
}

bool OggSerialRewriter::passWholePages()
{
    size_t at = 0;
    // Scanning stops at bytes that do not begin with "OggS"; they stay pending and finish passes
    // them on unchanged.
    while (pending.size() - at >= pageHeaderBytes && std::memcmp(&pending[at], "OggS", 4) == 0)
    {
        const size_t segments = pending[at + segmentCountAt];
        if (pending.size() - at < pageHeaderBytes + segments)
            break;
        // Example: two segments with lacing values 255 and 10 make a page of 27 + 2 + 265 = 294
        // bytes.
        size_t size = pageHeaderBytes + segments;
        for (size_t i = 0; i < segments; ++i)
            size += pending[at + pageHeaderBytes + i];
        if (pending.size() - at < size)
            break;
        unsigned char* page = &pending[at];
        putLittleEndian32(page + serialAt, serialNumber);
        // The checksum is computed with its own field zeroed, so the old value is cleared before
        // oggCrc runs.
        putLittleEndian32(page + checksumAt, 0);
        putLittleEndian32(page + checksumAt, oggCrc(page, size));
        if (!pass(page, size))
            return false;
        at += size;
    }
    // Only the pages passed are removed; a page still arriving in pieces stays at the front for
    // the next write.
    pending.erase(pending.begin(), pending.begin() + (std::ptrdiff_t)at);
    return true;
}

bool OggSerialRewriter::finish()
{
    // Without any audio, the serial is the hash of a count of zero.
    if (!known && !setSerial(oggSerialFor(nullptr, 0, 0)))
        return false;
    if (!passWholePages())
        return false;
    const bool passed = pending.empty() || pass(pending.data(), pending.size());
    pending.clear();
    return passed;
}
} // namespace qimtool
