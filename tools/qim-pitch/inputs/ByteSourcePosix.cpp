// Input files on POSIX systems, read with pread so that any number of readers can share one.

#include "ByteSource.h"

#include "Failure.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qimtool
{
namespace
{
class FileSource : public ByteSource
{
public:
    FileSource(const juce::String& path, int fileDescriptor, juce::int64 length)
        : ByteSource(path), fd(fileDescriptor), length(length)
    {
    }
    ~FileSource() override { close(fd); }

    juce::int64 size() const override { return length; }

    size_t read(juce::int64 offset, void* destination, size_t count) override
    {
        auto* to = static_cast<char*>(destination);
        size_t done = 0;
        while (done < count)
        {
            const auto n = pread(fd, to + done, count - done, (off_t)(offset + (juce::int64)done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("cannot read '" + name() + "': " + juce::String(std::strerror(errno)));
            if (n == 0)
                break;
            done += (size_t)n;
        }
        return done;
    }

private:
    int fd;
    juce::int64 length;
};

} // namespace

std::unique_ptr<ByteSource> openFileSource(const juce::String& path)
{
    const juce::String quoted = "'" + path + "'";
    const auto refuse = [&](const juce::String& why)
    { fail("cannot read " + quoted + ": " + why); };
    if (path.isEmpty())
        refuse("an empty string is not a file name");
    struct stat info = {};
    if (stat(path.toRawUTF8(), &info) != 0)
    {
        if (errno == ENOENT)
            fail("input file not found: " + quoted);
        refuse(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode))
        refuse("it is a directory");
    if (!S_ISREG(info.st_mode))
        refuse("it is not a regular file (a pipe or device); qim-pitch reads audio files, whose "
               "length it can check");
    const int fd = open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        refuse(std::strerror(errno));
    return std::make_unique<FileSource>(path, fd, (juce::int64)info.st_size);
}

} // namespace qimtool
