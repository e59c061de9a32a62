#pragma once

// The state JUCE's VST3 client saves: the processor's own blob, then a trailer of its own.

#include "PluginProcessor.h"

#include <cstring>
#include <optional>
#include <vector>

namespace qimtest
{
inline std::vector<char> toVector(const juce::MemoryBlock& block)
{
    const auto* begin = static_cast<const char*>(block.getData());
    return {begin, begin + block.getSize()};
}

inline juce::MemoryBlock processorState(int program)
{
    PitchProcessor processor;
    if (program >= 0)
        processor.setCurrentProgram(program);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

inline const char privateDataMagic[] = "JUCEPrivateData";
constexpr size_t magicLength = sizeof(privateDataMagic) - 1;

// The processor's own blob followed by the trailer the JUCE client appends: eight zero bytes, the
// bytes of a "JUCEPrivateData" tree, the tree's length as a little-endian 64-bit integer and the
// magic text without terminator.
inline std::vector<char> withTrailerTree(const juce::MemoryBlock& blob,
                                         const juce::MemoryBlock& tree)
{
    juce::MemoryOutputStream out;
    out.write(blob.getData(), blob.getSize());
    out.writeInt64(0);
    out.write(tree.getData(), tree.getSize());
    out.writeInt64((juce::int64)tree.getSize());
    out.write(privateDataMagic, magicLength);
    return toVector(out.getMemoryBlock());
}

// The trailer as the client writes it: its tree holds the host bypass.
inline std::vector<char> withPrivateTrailer(const juce::MemoryBlock& blob, bool hostBypass)
{
    juce::ValueTree privateData(privateDataMagic);
    privateData.setProperty("Bypass", hostBypass, nullptr);
    juce::MemoryOutputStream tree;
    privateData.writeToStream(tree);
    return withTrailerTree(blob, tree.getMemoryBlock());
}

// The two parts of a state whose trailer is well formed; nothing if it is not.
struct StateParts
{
    juce::MemoryBlock blob;
    juce::MemoryBlock trailerTree;
};

inline std::optional<StateParts> splitState(const std::vector<char>& state)
{
    constexpr size_t fixedBytes = 8 + 8 + magicLength;
    if (state.size() < fixedBytes ||
        std::memcmp(state.data() + state.size() - magicLength, privateDataMagic, magicLength) != 0)
        return {};
    const auto treeLength = (juce::uint64)juce::ByteOrder::littleEndianInt64(
        state.data() + state.size() - magicLength - 8);
    if (treeLength > state.size() - fixedBytes)
        return {};
    const auto blobLength = state.size() - fixedBytes - (size_t)treeLength;
    if (juce::ByteOrder::littleEndianInt64(state.data() + blobLength) != 0)
        return {};
    return StateParts{juce::MemoryBlock(state.data(), blobLength),
                      juce::MemoryBlock(state.data() + blobLength + 8, (size_t)treeLength)};
}
} // namespace qimtest
