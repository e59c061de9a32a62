/*
 * Serves a ByteSource from a block of memory that the caller keeps alive: memorySource wraps the
 * pointer without copying it, and read copies the bytes out with memcpy.
 */
#include "ByteSource.h"

#include "Failure.h"

#include <cstring>

namespace qimtool
{
namespace
{
class MemorySource : public ByteSource
{
public:
    MemorySource(const void* bytes, size_t count, const juce::String& name)
        : ByteSource(name), data(static_cast<const char*>(bytes)), length(count)
    {
    }

    juce::int64 size() const override { return (juce::int64)length; }

    size_t read(juce::int64 offset, void* destination, size_t count) override
    {
        // A negative offset, or one at or past the end, reads nothing. Otherwise the count is
        // clipped: 10 bytes asked at offset 95 of 100 give 5.
        if (offset < 0 || (size_t)offset >= length)
            return 0;
        const size_t n = juce::jmin(count, length - (size_t)offset);
        std::memcpy(destination, data + offset, n);
        return n;
    }

private:
    const char* data;
    size_t length;
};
} // namespace

std::unique_ptr<ByteSource> memorySource(const void* data, size_t size, const juce::String& name)
{
    return std::make_unique<MemorySource>(data, size, name);
}
} // namespace qimtool
