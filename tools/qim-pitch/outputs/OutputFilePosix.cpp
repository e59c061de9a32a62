/*
 * Decides, by looking only, how a POSIX output path can be written, then writes it.
 * OutputPath::check sorts the path into standard output, a stream (a FIFO or a non-terminal
 * character device written in place), an existing regular file, or a new file, and refuses the
 * rest. OutputFile takes that result: open creates a hidden temporary file beside the target and
 * registers it for removal on interruption; write and seek keep `position`; commit syncs the file,
 * sets owner and mode, and moves it into place. An uncommitted temporary file is unlinked by the
 * destructor.
 */
#include "OutputFile.h"

#include "Failure.h"
#include "Interruption.h"
#include "PathText.h"
#include "StandardStreams.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qimtool
{
namespace
{
juce::String systemError(int error)
{
    return juce::String(std::strerror(error));
}

// Examples: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string directoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns an empty string on failure, leaving realpath's errno for the caller's message.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Follows a chain of symlinks that ends in a name that does not exist yet; `quoted` names the
// output in the failure.
std::string resolveDanglingLinks(std::string path, const juce::String& quoted)
{
    // Forty hops at most; a longer chain is reported as ELOOP, like a loop.
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat link = {};
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path;
        char target[PATH_MAX];
        const auto length = readlink(path.c_str(), target, sizeof(target) - 1);
        if (length < 0)
            fail("cannot write " + quoted + ": " + systemError(errno));
        target[length] = 0;
        // A relative link target is resolved against the link's own folder: "/d/l" pointing to "t"
        // gives "/d/t".
        path = target[0] == '/' ? std::string(target) : directoryOf(path) + "/" + target;
    }
    fail("cannot write " + quoted + ": " + systemError(ELOOP));
}

// Terminals by their device numbers (consoles, virtual and serial terminals, pseudo-terminals),
// so that one that cannot be opened from here is still recognised; otherwise by asking it.
bool isTerminal(const std::string& path, dev_t device)
{
    const auto kind = major(device);
    if ((kind >= 2 && kind <= 5) || (kind >= 136 && kind <= 143) || kind == 166 || kind == 188 ||
        kind == 204)
        return true;
    // O_NONBLOCK keeps the open from waiting on the device, and O_NOCTTY keeps it from becoming
    // the controlling terminal; a device that cannot be opened is taken as no terminal.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    return terminal;
}

// Renames `from` to `to` unless something is at `to` by now (false with errno EEXIST): a file
// that another program made while this one was rendered is never replaced. Where the file system
// cannot rename that way, a hard link does the same (it fails on an existing name too).
bool moveIntoPlaceWithoutReplacing(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS means the file system or kernel lacks this kind of rename, so the hard link
    // is tried; any other error, EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // link fails with EEXIST on an existing name; once it succeeds, the temporary name is dropped.
    if (link(from.c_str(), to.c_str()) == 0)
    {
        unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // Neither (FAT, some FUSE file systems): look, then rename; only a moment is left open.
    struct stat existing = {};
    if (lstat(to.c_str(), &existing) == 0)
    {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void failUnlessWritable(const std::string& path, const juce::String& name)
{
    if (access(path.c_str(), W_OK) != 0)
        fail("cannot write " + name + ": " + systemError(errno));
}
} // namespace

void OutputPath::check(const juce::String& givenPath)
{
    given = givenPath;
    // Reset first, so an OutputPath that is checked again keeps nothing from an earlier path.
    existing = stream = standardOutput = false;
    if (given.isEmpty())
        fail("an empty string is not a file name");
    if (given == "-")
    {
        if (standardstreams::wasClosed(STDOUT_FILENO))
            fail("cannot write to standard output: " + systemError(EBADF));
        if (isatty(STDOUT_FILENO) != 0)
            fail("standard output is a terminal; not writing audio bytes to it (redirect it "
                 "into a file or a pipe)");
        // The stat of standard output fills `info`, so isSameFileAs and isFile can compare it by
        // device and inode.
        if (fstat(STDOUT_FILENO, &info) != 0)
            fail("cannot write to standard output: " + systemError(errno));
        existing = stream = standardOutput = true;
        return;
    }
    const std::string path = pathBytes(given);
    const juce::String quoted = "'" + given + "'";

    if (stat(path.c_str(), &info) == 0)
    {
        existing = true;
        if (S_ISDIR(info.st_mode))
            fail(quoted + " is a directory");
        if (S_ISBLK(info.st_mode))
            fail(quoted + " is a block device; not writing audio onto it");
        if (S_ISSOCK(info.st_mode))
            fail(quoted + " is a socket; cannot write a file into it");
        if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))
        {
            if (S_ISCHR(info.st_mode) && isTerminal(path, info.st_rdev))
                fail(quoted + " is a terminal; not writing audio bytes to it");
            stream = true;
            finalPath = path; // opened as given: the kernel follows the links
            failUnlessWritable(path, quoted);
            return;
        }

        // The symlinks are resolved, so the temporary file lands beside the real file and is
        // renamed over it while the links stay links.
        finalPath = canonical(path);
        if (finalPath.empty())
            fail("cannot write " + quoted + ": " + systemError(errno));
        // No write bit for anyone counts as read-only, even for a process that could still write
        // it.
        if ((info.st_mode & 0222) == 0)
            fail(quoted + " is read-only; not replacing it");
        failUnlessWritable(finalPath, quoted);
        const auto folder = directoryOf(finalPath);
        // Write and search on the folder are needed both to create the temporary file and to
        // rename it.
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            fail("cannot replace " + quoted + ": no new file can be made in " +
                 textFromBytes(folder) + " (" + systemError(errno) + ")");
        return;
    }
    // Only a missing name leads on to making a new file; any other stat error ends the check.
    if (errno != ENOENT)
        fail("cannot write " + quoted + ": " + systemError(errno));

    // A new file, perhaps named through a symlink that points to it.
    const auto target = resolveDanglingLinks(path, quoted);
    const auto name = baseNameOf(target);
    // A trailing slash ("out/") leaves an empty name, which names a directory.
    if (name.empty() || name == "." || name == "..")
        fail(quoted + " is a directory");
    const auto folder = directoryOf(target);
    struct stat folderInfo = {};
    if (stat(folder.c_str(), &folderInfo) != 0)
        fail("cannot write " + quoted + ": no such directory " + textFromBytes(folder));
    if (!S_ISDIR(folderInfo.st_mode))
        fail("cannot write " + quoted + ": " + textFromBytes(folder) + " is not a directory");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        fail("cannot write " + quoted + ": " + systemError(errno));
    // Only the folder is canonicalised, because the file itself does not exist yet.
    finalPath = canonical(folder) + "/" + name;
}

bool OutputPath::isSameFileAs(const OutputPath& other) const
{
    if (standardOutput && other.standardOutput)
        return true;
    // Two existing outputs are compared by device and inode, two new ones by resolved path; one of
    // each is never the same file.
    if (existing && other.existing)
        return info.st_dev == other.info.st_dev && info.st_ino == other.info.st_ino;
    return !existing && !other.existing && finalPath == other.finalPath;
}

bool OutputPath::isFile(const FileIdentity& identity) const
{
    return existing && (std::uint64_t)info.st_dev == identity.device &&
           (std::uint64_t)info.st_ino == identity.inode;
}

bool identityOf(const juce::String& path, FileIdentity& identity)
{
    struct stat info = {};
    if (path.isEmpty() || stat(pathBytes(path).c_str(), &info) != 0)
        return false;
    identity = {(std::uint64_t)info.st_dev, (std::uint64_t)info.st_ino};
    return true;
}

mode_t newFileMode()
{
    static const mode_t mode = []
    {
        // The umask can be read only by setting it, so it is put straight back. Example: umask 022
        // gives 0644.
        const mode_t mask = umask(0);
        umask(mask);
        return (mode_t)(0666 & ~mask);
    }();
    return mode;
}

OutputFile::OutputFile(const OutputPath& path) : target(path)
{
}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close(fd);
    // commit clears temporaryPath, so only an uncommitted temporary file is removed here.
    if (!temporaryPath.empty())
        unlink(temporaryPath.c_str());
    interruption::forget(pendingSlot);
}

void OutputFile::open()
{
    const juce::String quoted = "'" + target.name() + "'";
    if (target.isStandardOutput())
    {
        // A duplicate, so that closing `fd` in commit or the destructor leaves standard output
        // itself open.
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            fail("cannot write to standard output: " + systemError(errno));
        return;
    }
    if (target.isStream())
    {
        fd = ::open(target.path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            fail("cannot write " + quoted + ": " + systemError(errno));
        return;
    }

    const auto folder = directoryOf(target.path());
    // Up to 16 random names; a name that already exists (EEXIST) is retried, while any other error
    // fails at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        // At most 200 bytes of the name, so that the temporary name stays within NAME_MAX.
        temporaryPath = folder + "/." + baseNameOf(target.path()).substr(0, 200) + ".part-" +
                        juce::String::toHexString(juce::Random().nextInt64()).toStdString();
        // Registered first, so that an interruption between the two leaves nothing behind.
        pendingSlot = interruption::removeOnInterrupt(temporaryPath.c_str());
        // With no free interruption slot, no temporary file is made and the loop ends with the
        // failure below.
        if (pendingSlot < 0)
            break;
        // O_EXCL never opens an existing file; the mode stays 0600 until commit sets the final
        // one.
        fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            const int error = errno;
            interruption::forget(pendingSlot);
            pendingSlot = -1;
            if (error != EEXIST)
            {
                temporaryPath.clear();
                fail("cannot write " + quoted + ": " + systemError(error));
            }
        }
    }
    if (fd < 0)
    {
        temporaryPath.clear();
        fail("cannot write " + quoted + ": no temporary file could be made beside it");
    }
}

void OutputFile::failToThe(const char* what) const
{
    const int error = errno;
    auto message =
        juce::String("cannot ") + what + " '" + target.name() + "': " + systemError(error);
    if (error == EPIPE)
        message << " (its reader closed it)";
    fail(message);
}

void OutputFile::write(const void* data, size_t bytes)
{
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0)
    {
        const auto n = ::write(fd, from, bytes);
        // A write cut short by a signal is retried, and a write of zero bytes is reported as EIO.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            failToThe("write");
        }
        from += n;
        bytes -= (size_t)n;
        position += (juce::uint64)n;
    }
}

void OutputFile::seek(juce::uint64 newPosition)
{
    if (lseek(fd, (off_t)newPosition, SEEK_SET) < 0)
        failToThe("write");
    position = newPosition;
}

void OutputFile::commit()
{
    if (target.isStream())
    {
        const int result = ::close(fd);
        fd = -1;
        if (result != 0)
            failToThe("write");
        return;
    }

    // On disk before it replaces anything: a crash must not swap a good file for an empty one.
    if (fsync(fd) != 0)
        failToThe("write");
    if (target.exists())
    {
        const auto& old = target.status();
        // The owner and group are copied only when they differ from this process's.
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            (void)!fchown(fd, old.st_uid, old.st_gid); // only root may give a file away
        // 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the permissions.
        fchmod(fd, old.st_mode & 07777);
    }
    else
        fchmod(fd, newFileMode());

    const int result = ::close(fd);
    fd = -1;
    if (result != 0)
        failToThe("write");
    if (target.exists())
    {
        // An existing target is replaced by a single rename, so readers see either the old file or
        // the new one.
        if (std::rename(temporaryPath.c_str(), target.path().c_str()) != 0)
            failToThe("replace");
    }
    else if (!moveIntoPlaceWithoutReplacing(temporaryPath, target.path()))
    {
        if (errno == EEXIST)
            fail("not writing '" + target.name() +
                 "': a file of that name appeared while it was rendered (another program made "
                 "it); it is left as it is");
        failToThe("write");
    }
    // The name has moved, so neither the destructor nor the interruption handler may remove it any
    // more.
    temporaryPath.clear();
    interruption::forget(pendingSlot);
    pendingSlot = -1;
}
} // namespace qimtool
