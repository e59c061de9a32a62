#include "ChunkWalker.h"

#include <cstring>

namespace qimtool
{
namespace
{
// Every Wave64 chunk GUID of the standard chunks is its RIFF name followed by this tail.
const unsigned char wave64Tail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                      0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};

bool isPrintableId(const unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

std::uint64_t readSize(const unsigned char* p, int bytes, bool bigEndian)
{
    std::uint64_t size = 0;
    for (int i = 0; i < bytes; ++i)
        size |= (std::uint64_t)p[bigEndian ? bytes - 1 - i : i] << (8 * i);
    return size;
}
} // namespace

bool Chunk::is(const char* name) const
{
    return std::memcmp(id, name, 4) == 0;
}

ChunkWalker::ChunkWalker(ByteSource& source, const ChunkLayout& chunkLayout)
    : input(source), layout(chunkLayout), position(chunkLayout.firstChunk)
{
}

void ChunkWalker::setSizeOfLast(std::uint64_t size)
{
    if (last)
        last->size = size;
}

bool ChunkWalker::isChunkAt(juce::int64 at)
{
    unsigned char id[4];
    return input.readExactly(at, id, sizeof(id)) && isPrintableId(id);
}

std::optional<Chunk> ChunkWalker::next()
{
    const juce::int64 fileSize = input.size();
    const int headerBytes = layout.idBytes + layout.sizeBytes;
    if (last)
    {
        // Past the end of the file (or of what a 64-bit offset can say): nothing follows.
        if (last->size >= (std::uint64_t)(fileSize - last->body))
            return last = std::nullopt;
        position = last->body + (juce::int64)last->size;
        const auto misalignment = (position - layout.firstChunk) % layout.alignment;
        if (misalignment != 0)
        {
            const auto aligned = position + layout.alignment - misalignment;
            // RIFF and IFF pad bytes that a writer left out: the next chunk starts right here.
            const bool padMissing =
                layout.idBytes == 4 && isChunkAt(position) && !isChunkAt(aligned);
            if (!padMissing)
                position = aligned;
        }
    }

    unsigned char header[24];
    if (position + headerBytes > fileSize ||
        !input.readExactly(position, header, (size_t)headerBytes))
        return last = std::nullopt;

    Chunk chunk;
    std::memcpy(chunk.id, header, 4);
    if (layout.idBytes == 16 ? std::memcmp(header + 4, wave64Tail, sizeof(wave64Tail)) != 0
                             : !isPrintableId(header))
    {
        if (layout.idBytes == 4)
            return last = std::nullopt;       // trailing bytes that are not a chunk
        std::memcpy(chunk.id, "\0\0\0\0", 4); // a Wave64 chunk of someone else's kind
    }
    chunk.size = readSize(header + layout.idBytes, layout.sizeBytes, layout.bigEndian);
    if (layout.sizeCountsHeader)
    {
        if (chunk.size < (std::uint64_t)headerBytes)
            return last = std::nullopt;
        chunk.size -= (std::uint64_t)headerBytes;
    }
    chunk.body = position + headerBytes;
    return last = chunk;
}
} // namespace qimtool
