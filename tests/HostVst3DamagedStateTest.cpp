// Damaged project data handed to the bundle's component through IComponent::setState, as a host
// loading a corrupted project would. The JUCE client's trailer is the target: its length field
// and its tree come from the file, so neither may steer a read outside the data or an unbounded
// loop, allocation or recursion.

#include "RawVst3Host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace qimtest;

namespace
{
class DamagedVst3State : public RawVst3Factory
{
protected:
    // The component's state after loading `bytes` on top of `previous`.
    std::vector<char> stateAfter(const std::vector<char>& previous, std::vector<char> bytes,
                                 bool sizeable)
    {
        auto component = createComponent();
        EXPECT_TRUE(component);
        if (!component)
            return {};
        restore(*component, previous, sizeable);
        EXPECT_EQ(previous, stateOf(*component));
        restore(*component, std::move(bytes), sizeable);
        auto result = stateOf(*component);
        component->terminate();
        return result;
    }
};

void writeLength(std::vector<char>& state, juce::uint64 length)
{
    const auto offset = state.size() - magicLength - sizeof(juce::uint64);
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian(length);
    std::memcpy(state.data() + offset, &littleEndian, sizeof(littleEndian));
}

TEST_F(DamagedVst3State, ForgedTrailerLengthLeavesThePreviousStateInPlace)
{
    const auto previous = withPrivateTrailer(processorState(1), true);
    const auto other = withPrivateTrailer(processorState(4), false);
    const juce::uint64 size = other.size();
    const juce::uint64 fixedBytes = 8 + 8 + magicLength;

    const struct
    {
        const char* what;
        juce::uint64 length;
    } forged[] = {
        {"one byte more than the whole data", size + 1},
        {"all but the fixed bytes, plus one", size - fixedBytes + 1},
        {"no room left for the leading zeros", size - magicLength - 8},
        {"a terabyte plus 64: points far before the data, casts to 64", (1ull << 40) + 64},
        {"2^32 + 16: casts to a small int", (1ull << 32) + 16},
        {"the sign bit", 1ull << 63},
        {"all bits set", ~0ull},
    };

    for (const bool sizeable : {true, false})
        for (const auto& row : forged)
        {
            SCOPED_TRACE(std::string(row.what) + (sizeable ? ", sizeable" : ", plain stream"));
            auto damaged = other;
            writeLength(damaged, row.length);
            EXPECT_EQ(previous, stateAfter(previous, damaged, sizeable));
        }
}

TEST_F(DamagedVst3State, LargestHonestTrailerLengthIsStillRead)
{
    // The boundary of the length check: a trailer that takes every byte after the leading zeros,
    // i.e. an empty processor blob, is sound and sets the host bypass.
    const auto previous = withPrivateTrailer(processorState(1), false);
    const auto bypassOnly = withPrivateTrailer(juce::MemoryBlock(), true);
    EXPECT_EQ(withPrivateTrailer(processorState(1), true), stateAfter(previous, bypassOnly, true));
}

// Writes a var in JUCE's stream format: its size, then a marker and the payload.
using VarWriter = std::function<void(juce::MemoryOutputStream&)>;

juce::MemoryBlock trailerTreeWithBypass(const VarWriter& writeBypassValue)
{
    juce::MemoryOutputStream tree;
    tree.write(privateDataMagic, magicLength + 1);
    tree.writeCompressedInt(1); // one property
    tree.write("Bypass", 7);
    writeBypassValue(tree);
    tree.writeCompressedInt(0); // no children
    return tree.getMemoryBlock();
}

void nestedArrays(juce::MemoryOutputStream& out)
{
    for (int level = 0; level < 100000; ++level)
    {
        out.writeCompressedInt(1); // size, which JUCE ignores for arrays
        out.writeByte(7);          // array marker
        out.writeCompressedInt(1); // one element
    }
    out.writeCompressedInt(1);
    out.writeByte(2); // true
}

void binaryClaiming2GB(juce::MemoryOutputStream& out)
{
    out.writeCompressedInt(0x7fffffff);
    out.writeByte(8); // binary marker, and no payload
}

void arrayClaiming2G(juce::MemoryOutputStream& out)
{
    out.writeCompressedInt(1);
    out.writeByte(7);
    out.writeCompressedInt(0x7fffffff);
}

juce::MemoryBlock treeClaiming2GProperties()
{
    juce::MemoryOutputStream tree;
    tree.write(privateDataMagic, magicLength + 1);
    tree.writeCompressedInt(0x7fffffff);
    return tree.getMemoryBlock();
}

// Trailer trees whose counts and sizes are hostile. The processor blob in front of them is sound
// and is applied; the host bypass keeps its previous value because the tree is not readable.
TEST_F(DamagedVst3State, HostileTrailerTreeIsRefusedWithoutExhaustingTheHost)
{
    const struct
    {
        const char* what;
        juce::MemoryBlock tree;
    } hostile[] = {
        {"arrays nested 100000 deep", trailerTreeWithBypass(nestedArrays)},
        {"a binary value claiming 2 GB", trailerTreeWithBypass(binaryClaiming2GB)},
        {"an array claiming 2^31 - 1 elements", trailerTreeWithBypass(arrayClaiming2G)},
        {"2^31 - 1 properties", treeClaiming2GProperties()},
    };

    const auto previous = withPrivateTrailer(processorState(1), true);
    const auto blob = processorState(4);

    for (const auto& row : hostile)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(withPrivateTrailer(blob, true),
                  stateAfter(previous, withTrailerTree(blob, row.tree), true));
    }
}
} // namespace
