/*
 * Gives a test a byte vector that a VST3 component can read state from and write state into
 * through IBStream calls; data() then exposes what was written. All calls share one position,
 * which read, write and seek move and tell reports. The stream may be seeked past its end: reads
 * there yield nothing and writes fill the gap with zeros.
 */
#pragma once

// An in-memory IBStream for handing state to a VST3 component and reading it back.

#ifndef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#endif
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <cstring>
#include <vector>

namespace qimtest
{
using namespace Steinberg;

// An IBStream over a byte vector. It lives on the stack: reference counting is tracked but never
// deletes it. Without `sizeable` it does not offer ISizeableStream, which sends the wrapper down
// its read-until-empty path instead of its sized read.
class VectorStream final : public IBStream, public ISizeableStream
{
public:
    explicit VectorStream(std::vector<char> initial = {}, bool isSizeable = true)
        : bytes(std::move(initial)), sizeable(isSizeable)
    {
    }

    const std::vector<char>& data() const noexcept { return bytes; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IBStream::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            // Each successful query adds one reference, as the COM rules require, so the caller's
            // matching release leaves the count balanced.
            addRef();
            *obj = static_cast<IBStream*>(this);
            return kResultOk;
        }
        if (sizeable && FUnknownPrivate::iidEqual(iid, ISizeableStream::iid))
        {
            addRef();
            *obj = static_cast<ISizeableStream*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // The count starts at 1 for the stack owner, and references() reports it, so a test can
    // compare it against 1 after a plug-in call.
    uint32 PLUGIN_API addRef() override { return (uint32)++refCount; }
    uint32 PLUGIN_API release() override { return (uint32)--refCount; }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A position past the end makes available negative, which the clamp turns into zero bytes.
        // For example, with 10 bytes and position 8, a request for 4 copies 2 and moves position
        // to 10.
        const auto available = (int64)bytes.size() - position;
        const auto count = (int32)juce::jmax<int64>(0, juce::jmin<int64>(available, numBytes));
        if (count > 0)
            std::memcpy(buffer, bytes.data() + position, (size_t)count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // The vector grows to position + numBytes. With position 12 on a 10-byte vector, writing 4
        // bytes gives size 16 and leaves bytes 10 and 11 zero.
        const auto end = (size_t)(position + numBytes);
        if (end > bytes.size())
            bytes.resize(end);
        std::memcpy(bytes.data() + position, buffer, (size_t)numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or cur counts from the end. Only a negative result is refused,
        // so positions past the end are accepted.
        const int64 base = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? position
                                                : (int64)bytes.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = (int64)bytes.size();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize(int64 size) override
    {
        // Position is left alone, so shrinking below it leaves later reads returning zero bytes.
        bytes.resize((size_t)size);
        return kResultOk;
    }

    int references() const noexcept { return refCount; }

private:
    std::vector<char> bytes;
    int64 position = 0;
    bool sizeable;
    int refCount = 1;
};
} // namespace qimtest
