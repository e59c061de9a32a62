// Input files on POSIX systems, read with pread so that any number of readers can share one.

#include "ByteSource.h"

#include "Failure.h"
#include "PathText.h"
#include "StandardStreams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qimtool
{
namespace
{
// Owns an open descriptor and a length fixed when the source is made. Every read goes through
// pread at an absolute offset, so no file position is shared and readers never disturb one
// another.
class FileSource : public ByteSource
{
public:
    FileSource(const juce::String& path, int fileDescriptor, juce::int64 fileLength)
        : ByteSource(path), fd(fileDescriptor), length(fileLength)
    {
    }
    // Closes the descriptor it was given, so each FileSource must own its own; this is why
    // standard input is duplicated before it is wrapped.
    ~FileSource() override { close(fd); }

    juce::int64 size() const override { return length; }
    // Only openStandardInput changes the length, once the copy of a pipe into the temporary file
    // is complete.
    void setSize(juce::int64 newLength) { length = newLength; }

    // pread may return fewer bytes than asked, so this loops: an interrupted call is retried, 0
    // marks the end and returns what was read, and any other error throws. For example, 100 bytes
    // at offset 950 of a 1000-byte file return 50.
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

// Calls stat first, which follows symlinks, so that a missing file, a directory or a pipe each
// gets its own message. The length kept is the st_size from that stat.
std::unique_ptr<ByteSource> openFileSource(const juce::String& path)
{
    const juce::String quoted = "'" + path + "'";
    const auto refuse = [&](const juce::String& why)
    { fail("cannot read " + quoted + ": " + why); };
    if (path.isEmpty())
        refuse("an empty string is not a file name");
    const auto bytes = pathBytes(path);
    struct stat info = {};
    if (stat(bytes.c_str(), &info) != 0)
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
    const int fd = open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        refuse(std::strerror(errno));
    return std::make_unique<FileSource>(path, fd, (juce::int64)info.st_size);
}

// Unlike openFileSource, this does not stat the path first, so pipes and devices are read too, 64
// KiB at a time until read returns 0. The whole content is held in memory.
std::string readToEnd(const juce::String& path)
{
    const juce::String quoted = "'" + path + "'";
    const auto refuse = [&](int error)
    { fail("cannot read " + quoted + ": " + juce::String(std::strerror(error))); };
    if (path.isEmpty())
        fail("cannot read " + quoted + ": an empty string is not a file name");
    const int fd = open(pathBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            fail("input file not found: " + quoted);
        refuse(errno);
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;)
    {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            // errno is taken before close, which may change it.
            const int error = got < 0 ? errno : 0;
            close(fd);
            if (error != 0)
                refuse(error);
            return bytes;
        }
        bytes.append(buffer, (size_t)got);
    }
}

PathKind kindOfPath(const juce::String& path)
{
    return lookAt(path).kind;
}

// An empty path is reported missing without calling stat. ENOTDIR, where an earlier component is
// not a folder (as in "a.wav/x"), counts as missing just like ENOENT, with no problem text.
PathInfo lookAt(const juce::String& path)
{
    PathInfo result;
    struct stat info = {};
    if (path.isEmpty())
        return result;
    if (stat(pathBytes(path).c_str(), &info) != 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            result.problem = std::strerror(errno);
        return result;
    }
    result.kind = S_ISDIR(info.st_mode)   ? PathKind::folder
                  : S_ISREG(info.st_mode) ? PathKind::file
                                          : PathKind::other;
    result.size = S_ISREG(info.st_mode) ? (juce::int64)info.st_size : 0;
    return result;
}

std::vector<juce::String> namesInFolder(const juce::String& folder)
{
    DIR* const listing = opendir(pathBytes(folder).c_str());
    if (listing == nullptr)
        fail("cannot read the folder '" + folder + "': " + juce::String(std::strerror(errno)));
    std::vector<juce::String> names;
    for (;;)
    {
        // readdir returns null both at the end and on an error, and only errno tells the two
        // apart, so errno is cleared before each call.
        errno = 0;
        const dirent* const entry = readdir(listing);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(textFromBytes(name));
    }
    const int error = errno;
    closedir(listing);
    if (error != 0)
        fail("cannot read the folder '" + folder + "': " + juce::String(std::strerror(error)));
    return names;
}

std::unique_ptr<ByteSource> openStandardInput()
{
    const juce::String quoted = juce::String("'") + standardInputName + "'";
    // A descriptor that standardstreams::wasClosed reports is refused with EBADF's message before
    // isatty or fstat looks at it.
    if (standardstreams::wasClosed(STDIN_FILENO))
        fail("cannot read " + quoted + ": " + juce::String(std::strerror(EBADF)));
    if (isatty(STDIN_FILENO) != 0)
        fail("standard input is a terminal; pipe audio into qim-pitch (... | qim-pitch render - "
             "OUT) or name a file");
    struct stat info = {};
    if (fstat(STDIN_FILENO, &info) != 0)
        fail("cannot read " + quoted + ": " + juce::String(std::strerror(errno)));
    if (S_ISREG(info.st_mode))
    {
        // A redirected regular file is read in place through a duplicate, because FileSource
        // closes its descriptor and STDIN_FILENO must stay open. pread starts at byte 0 whatever
        // the stream's current position.
        const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            fail("cannot read " + quoted + ": " + juce::String(std::strerror(errno)));
        return std::make_unique<FileSource>(standardInputName, fd, (juce::int64)info.st_size);
    }

    // A pipe or device: copied to its end into a file that is unlinked as soon as it exists.
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkostemp replaces the six X's with a unique
    // name.
    std::string pattern =
        std::string(folder != nullptr && folder[0] != 0 ? folder : "/tmp") + "/qim-pitch-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        fail("cannot keep " + quoted + " while reading it: no temporary file (" +
             juce::String(std::strerror(errno)) + ")");
    // Unlinked at once: the open descriptor keeps the data reachable, and the file disappears when
    // the descriptor is closed, even if the copy fails.
    unlink(pattern.c_str());
    // Made before the copy so that, if fail throws partway through, its destructor closes the
    // temporary file.
    auto source = std::make_unique<FileSource>(standardInputName, fd, 0);
    std::vector<char> buffer(1 << 16);
    juce::int64 length = 0;
    for (;;)
    {
        const auto got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read " + quoted + ": " + juce::String(std::strerror(errno)));
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;)
        {
            // write may accept only part of a chunk, so the rest is retried; a return of 0 is
            // reported as EIO.
            const auto n = ::write(fd, buffer.data() + done, (size_t)(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("cannot keep " + quoted +
                     " while reading it: " + juce::String(std::strerror(n < 0 ? errno : EIO)));
            done += n;
        }
        length += got;
    }
    // The length starts at 0 and is set only here, once everything read has been written.
    source->setSize(length);
    return source;
}
} // namespace qimtool
