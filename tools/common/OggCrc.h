#pragma once

// Ogg's page checksum, for reading pages (damage) and for writing them (a serial number put in).

#include <array>
#include <cstddef>
#include <cstdint>

namespace qimtool
{
// CRC-32 with the polynomial 0x04c11db7, most significant bit first, no reflection, initial
// value and final XOR 0, over `size` bytes (a page with its checksum field zeroed), continuing
// from `crc`.
inline std::uint32_t oggCrc(const unsigned char* data, size_t size, std::uint32_t crc = 0)
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}
} // namespace qimtool
