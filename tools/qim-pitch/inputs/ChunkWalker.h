#pragma once

#include "ByteSource.h"

#include <cstdint>
#include <optional>

namespace qimtool
{
// How a container lays out its chunks: an id, a size, a body, then padding.
struct ChunkLayout
{
    int idBytes;            // 4 characters, or a 16-byte GUID (Wave64)
    int sizeBytes;          // 4 or 8
    bool bigEndian;         // the byte order of the size
    int alignment;          // chunks start at multiples of this from the first one
    bool sizeCountsHeader;  // Wave64 counts the id and size in the size
    juce::int64 firstChunk; // where the first chunk starts
};

// RIFF (WAV, RF64, BW64), IFF (AIFF, AIFF-C), Sony Wave64 and Apple's CAF.
constexpr ChunkLayout riffChunks{4, 4, false, 2, false, 12};
constexpr ChunkLayout iffChunks{4, 4, true, 2, false, 12};
constexpr ChunkLayout wave64Chunks{16, 8, false, 8, true, 40};
constexpr ChunkLayout cafChunks{4, 8, true, 1, false, 8};

// One chunk: its four-character id (for Wave64, the name its GUID spells), where its body
// starts, and the size of the body. A size of ~0 means "to the end of the file" (CAF's 'data'
// while it is being written).
struct Chunk
{
    char id[4];
    juce::int64 body = 0;
    std::uint64_t size = 0;

    bool is(const char* name) const;
};

// Walks the chunks of a RIFF-style file front to back. Some writers leave out a RIFF or IFF pad
// byte; a chunk is found either way. The walk ends where the file ends, where a chunk runs to
// (or past) the end of the file, and at trailing bytes that are not a chunk.
class ChunkWalker
{
public:
    ChunkWalker(ByteSource& input, const ChunkLayout& layout);

    // The next chunk, or nothing at the end of the walk.
    std::optional<Chunk> next();

    // The real size of the chunk last returned, where its own field does not hold it (RF64
    // keeps the size of a large 'data' chunk in 'ds64'): the walk goes on after that many bytes.
    void setSizeOfLast(std::uint64_t size);

private:
    bool isChunkAt(juce::int64 position);

    ByteSource& input;
    ChunkLayout layout;
    juce::int64 position;
    std::optional<Chunk> last;
};
} // namespace qimtool
