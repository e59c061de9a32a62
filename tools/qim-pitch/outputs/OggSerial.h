#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qimtool
{
// An Ogg stream's serial number, from the first audio it carries (the bits of its samples and
// their count), so that the same render gives the same bytes every time while different audio
// gets different streams: a random serial would make every render of the same input differ.
std::uint32_t oggSerialFor(const float* const* channels, int numChannels, int count);

// Puts a serial number of ours into the pages of a single Ogg stream that a library writes with
// a random one (libsndfile's Vorbis writer has no setting for it). Pages are held until the serial
// is known, then each goes on whole, its serial replaced and its checksum computed again. The
// library may hand a page over in pieces (its header, then its body).
class OggSerialRewriter
{
public:
    // `out` takes each finished page; false there is a failure the writer keeps and reports.
    explicit OggSerialRewriter(std::function<bool(const unsigned char*, size_t)> out)
        : pass(std::move(out))
    {
    }

    bool hasSerial() const { return known; }

    // Sets the serial; pages held so far go on.
    bool setSerial(std::uint32_t serial);

    // Bytes as the library writes them.
    bool write(const void* data, size_t count);

    // What is left once the library is done: bytes that are not a whole page go on as they are.
    bool finish();

private:
    bool passWholePages();

    std::function<bool(const unsigned char*, size_t)> pass;
    std::vector<unsigned char> pending;
    std::uint32_t serialNumber = 0;
    bool known = false;
};
} // namespace qimtool
