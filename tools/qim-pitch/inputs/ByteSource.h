#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace qimtool
{
// The bytes of an input, read at any offset and never changed: a regular file (read with pread,
// so any number of readers can share it) or a block of memory (the fuzz target's inputs).
class ByteSource
{
public:
    explicit ByteSource(juce::String nameForMessages) : sourceName(std::move(nameForMessages)) {}
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The input as the user named it.
    const juce::String& name() const { return sourceName; }

    virtual juce::int64 size() const = 0;

    // Copies up to `count` bytes from `offset` into `destination` and returns how many: fewer
    // only where the bytes end. Throws Failure when the system cannot read them.
    virtual size_t read(juce::int64 offset, void* destination, size_t count) = 0;

    // Exactly `count` bytes from `offset`, or false where the bytes end before that.
    bool readExactly(juce::int64 offset, void* destination, size_t count)
    {
        return offset >= 0 && read(offset, destination, count) == count;
    }

private:
    juce::String sourceName;
};

// A regular file. Throws Failure ("cannot read 'x': ...", "input file not found: 'x'") for
// anything else: a missing file, a directory, a pipe or device, whose length cannot be checked.
std::unique_ptr<ByteSource> openFileSource(const juce::String& path);

// Everything a file gives until its end: a regular file, or on Linux a pipe or device too (a
// list of names from `--files-from <(find ... -print0)` or a FIFO). Throws Failure ("cannot read
// 'x': ...", "input file not found: 'x'").
std::string readToEnd(const juce::String& path);

// What a path names, following symlinks.
enum class PathKind
{
    missing,
    file, // a regular file
    folder,
    other // a pipe, device or socket
};
PathKind kindOfPath(const juce::String& path);

// What a path names and, where it cannot be looked at for another reason than not existing, the
// system's reason ("Permission denied").
struct PathInfo
{
    PathKind kind = PathKind::missing;
    juce::int64 size = 0; // of a regular file
    juce::String problem;
};
PathInfo lookAt(const juce::String& path);

// The names in a folder (without "." and ".."), each decoded from its bytes without loss, in no
// particular order. Throws Failure ("cannot read the folder 'x': Permission denied").
std::vector<juce::String> namesInFolder(const juce::String& folder);

// Standard input, read to its end first (into a temporary file that has no name, so nothing is
// left behind), so that its length can be checked as a file's. A terminal is refused; a file
// redirected into it is read in place.
std::unique_ptr<ByteSource> openStandardInput();

// The name standard input goes by in messages.
constexpr const char* standardInputName = "standard input";

// `size` bytes at `data`, which must outlive the source.
std::unique_ptr<ByteSource> memorySource(const void* data, size_t size, const juce::String& name);
} // namespace qimtool
