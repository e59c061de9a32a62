#include "StateReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
// Far deeper than any state this plug-in writes (two levels), shallow enough for any stack.
constexpr int maxNesting = 64;

// JUCE's var stream markers.
enum VarMarker : juce::uint8
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

// Every read either succeeds with all of its bytes present or returns nothing.
class BoundedTreeReader
{
public:
    BoundedTreeReader(const void* data, size_t numBytes)
        : next(static_cast<const juce::uint8*>(data)), end(next + numBytes)
    {
    }

    juce::ValueTree readTree(int depth)
    {
        const auto type = readString();
        if (!type || type->isEmpty() || depth > maxNesting)
            return {};

        juce::ValueTree tree(*type);

        const auto numProperties = readCount();
        if (!numProperties)
            return {};
        for (int i = 0; i < *numProperties; ++i)
        {
            const auto name = readString();
            if (!name || name->isEmpty())
                return {};
            auto value = readVar(depth);
            if (!value)
                return {};
            tree.setProperty(*name, *value, nullptr);
        }

        // Children may be cut off: reading simply stops at the first incomplete one.
        const auto numChildren = readCompressedInt();
        if (!numChildren || *numChildren < 0)
            return {};
        for (int i = 0; i < *numChildren; ++i)
        {
            auto child = readTree(depth + 1);
            if (!child.isValid())
                break; // keep the children read so far
            tree.appendChild(child, nullptr);
        }
        return tree;
    }

private:
    size_t remaining() const { return (size_t)(end - next); }

    std::optional<juce::String> readString()
    {
        const auto* zero = static_cast<const juce::uint8*>(std::memchr(next, 0, remaining()));
        if (zero == nullptr)
            return {};
        auto text = readUtf8(zero - next);
        next = zero + 1;
        return text;
    }

    // JUCE only ever writes well-formed UTF-8. Other text would not survive being saved again:
    // juce::String keeps the bytes as given but counts them as re-encoded, so an overlong
    // sequence would be written without its terminating zero.
    std::optional<juce::String> readUtf8(ptrdiff_t numBytes) const
    {
        const auto* text = reinterpret_cast<const char*>(next);
        if (numBytes > std::numeric_limits<int>::max() ||
            !juce::CharPointer_UTF8::isValidString(text, (int)numBytes))
            return {};
        auto string = juce::String::fromUTF8(text, (int)numBytes);
        if (string.getNumBytesAsUTF8() != (size_t)numBytes)
            return {};
        return string;
    }

    // JUCE's compressed integer: a byte giving the number of magnitude bytes (bit 7: negative),
    // then the magnitude, least significant byte first.
    std::optional<int> readCompressedInt()
    {
        if (remaining() < 1)
            return {};
        const juce::uint8 sizeByte = *next++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || remaining() < (size_t)numBytes)
            return {};
        juce::uint32 magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (juce::uint32)next[i] << (8 * i);
        next += numBytes;
        // Beyond INT_MAX no count or size is sound, and negating it would overflow.
        if (magnitude > (juce::uint32)std::numeric_limits<int>::max())
            return {};
        const int value = (int)magnitude;
        return (sizeByte & 0x80) != 0 ? -value : value;
    }

    // A count of items that each take at least one byte: more than the bytes left cannot be
    // present, and a negative count is corrupt.
    std::optional<int> readCount()
    {
        const auto count = readCompressedInt();
        if (!count || *count < 0 || (size_t)*count > remaining())
            return {};
        return count;
    }

    template <typename Value> std::optional<Value> readLittleEndian()
    {
        if (remaining() < sizeof(Value))
            return {};
        Value value;
        std::memcpy(&value, next, sizeof(Value));
        next += sizeof(Value);
        return juce::ByteOrder::swapIfBigEndian(value);
    }

    std::optional<juce::var> readVar(int depth)
    {
        const auto numBytes = readCompressedInt();
        if (!numBytes)
            return {};
        if (*numBytes <= 0)
            return juce::var();
        if (remaining() < 1)
            return {};

        const juce::uint8 marker = *next++;
        const auto payloadSize = (size_t)(*numBytes - 1);
        switch (marker)
        {
        case markerInt:
            if (auto v = readLittleEndian<juce::int32>())
                return juce::var((int)*v);
            return {};
        case markerInt64:
            if (auto v = readLittleEndian<juce::int64>())
                return juce::var(*v);
            return {};
        case markerDouble:
            if (auto v = readLittleEndian<juce::uint64>())
            {
                double d;
                std::memcpy(&d, &*v, sizeof(d));
                return juce::var(d);
            }
            return {};
        case markerBoolTrue:
            return juce::var(true);
        case markerBoolFalse:
            return juce::var(false);

        case markerString:
        {
            // JUCE writes the text with its terminating zero, which is not part of the value.
            if (remaining() < payloadSize)
                return {};
            const auto* text = reinterpret_cast<const char*>(next);
            const auto length = std::find(text, text + payloadSize, '\0') - text;
            auto value = readUtf8(length);
            if (!value)
                return {};
            next += payloadSize;
            return juce::var(*value);
        }

        case markerBinary:
        {
            if (remaining() < payloadSize)
                return {};
            juce::MemoryBlock block(next, payloadSize);
            next += payloadSize;
            return juce::var(std::move(block));
        }

        case markerArray:
        {
            const auto count = readCount();
            if (!count || depth >= maxNesting)
                return {};
            juce::Array<juce::var> elements;
            for (int i = 0; i < *count; ++i)
            {
                auto element = readVar(depth + 1);
                if (!element)
                    return {};
                elements.add(std::move(*element));
            }
            return juce::var(std::move(elements));
        }

        default: // a type this reader does not know: skipped, as JUCE does
            if (remaining() < payloadSize)
                return {};
            next += payloadSize;
            return juce::var();
        }
    }

    const juce::uint8* next;
    const juce::uint8* const end;
};
} // namespace

juce::ValueTree StateReader::readTree(const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};
    return BoundedTreeReader(data, numBytes).readTree(0);
}

void StateReader::keepCurrentValuesWhereUnset(juce::ValueTree& state,
                                              juce::AudioProcessorValueTreeState& apvts)
{
    static const juce::Identifier idKey("id"), valueKey("value");

    // JUCE finds a child's parameter by turning its "id" into text, which is undefined for a
    // NaN; such an id cannot name a parameter anyway.
    for (auto child : state)
        if (const auto& id = child.getProperty(idKey); id.isDouble() && std::isnan((double)id))
            child.removeProperty(idKey, nullptr);

    for (auto* p : apvts.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (parameter == nullptr)
            continue;
        const auto currentValue = parameter->convertFrom0to1(parameter->getValue());

        // JUCE applies every child that names the parameter, of whatever type, in order (the
        // last one wins), so each of them is made safe, not only the first.
        bool named = false;
        for (auto child : state)
        {
            if (child.getProperty(idKey).toString() != parameter->paramID)
                continue;
            named = true;
            if (!child.hasProperty(valueKey))
                continue;
            const auto value = (float)(double)child.getProperty(valueKey);
            if (!std::isfinite(value))
            {
                child.setProperty(valueKey, currentValue, nullptr);
                continue;
            }
            // The tree keeps what it is given while the parameter clamps and snaps; without this
            // a value the parameter cannot hold would be saved again as it came. The old value
            // is removed first because var compares doubles within an epsilon, so setProperty
            // alone would keep a tiny out-of-range value such as -1e-200.
            const auto held = parameter->convertFrom0to1(parameter->convertTo0to1(value));
            if ((double)held != (double)child.getProperty(valueKey))
            {
                child.removeProperty(valueKey, nullptr);
                child.setProperty(valueKey, held, nullptr);
            }
        }
        if (!named)
        {
            juce::ValueTree child("PARAM");
            child.setProperty(idKey, parameter->paramID, nullptr);
            child.setProperty(valueKey, currentValue, nullptr);
            state.appendChild(child, nullptr);
        }
    }
}
