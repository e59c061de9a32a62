// Output folders on POSIX systems: made as a batch needs them, checked before that by looking.

#include "OutputFile.h"

#include "Failure.h"
#include "PathText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace qimtool
{
namespace
{
// "/x" gives "/", "a" gives ".", and "/" gives itself. A root or "." being its own parent is what
// ends the climbing loops.
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder itself if it exists, otherwise the nearest one above it that does (with the name
// of whatever stands in the way when that is not a folder).
std::string nearestExisting(std::string path, struct stat& info)
{
    // Climbs until stat succeeds or the path is its own parent.
    while (stat(path.c_str(), &info) != 0)
    {
        const auto parent = parentOf(path);
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}
} // namespace

// Parents are made first by recursion, as `mkdir -p` does.
void makeFolders(const juce::String& folder, const juce::String& output)
{
    const std::string path = pathBytes(folder);
    struct stat info = {};
    if (path.empty() || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
        return;
    const auto parent = parentOf(path);
    if (parent != path)
        makeFolders(textFromBytes(parent), output);
    // Mode 0777 is narrowed by the umask. EEXIST with a folder there is accepted, as when another
    // process made it meanwhile.
    if (mkdir(path.c_str(), 0777) != 0 &&
        !(errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
        fail("cannot write '" + output + "': cannot make the folder " + folder + " (" +
             juce::String(std::strerror(errno)) + ")");
}

// The nearest existing folder is where the first new folder would be made, so it needs write and
// search permission.
void checkFolderCanBeMade(const juce::String& folder, const juce::String& output)
{
    struct stat info = {};
    const auto existing = nearestExisting(pathBytes(folder), info);
    const juce::String quoted = "'" + output + "'";
    if (!S_ISDIR(info.st_mode))
        fail("cannot write " + quoted + ": " + textFromBytes(existing) + " is not a directory");
    if (access(existing.c_str(), W_OK | X_OK) != 0)
        fail("cannot write " + quoted + ": " + textFromBytes(existing) + " (" +
             juce::String(std::strerror(errno)) + ")");
}

// Resolves the existing part with realpath and appends the rest by name. For "out/new/../a.mp3"
// with only "out" existing, `below` is a.mp3, .., new, which gives /abs/out/new, then /abs/out,
// then /abs/out/a.mp3.
juce::String placeOf(const juce::String& path)
{
    std::string existing = pathBytes(path);
    std::vector<std::string> below; // the names under the nearest existing folder, last first
    struct stat info = {};
    while (!existing.empty() && existing != "." && existing != "/" &&
           stat(existing.c_str(), &info) != 0)
    {
        // Trailing slashes are stripped so the last name is not empty.
        while (existing.size() > 1 && existing.back() == '/')
            existing.pop_back();
        const auto slash = existing.find_last_of('/');
        below.push_back(slash == std::string::npos ? existing : existing.substr(slash + 1));
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
    }
    std::string place = existing.empty() ? std::string(".") : existing;
    // If realpath fails, the unresolved path is kept.
    if (char* const resolved = realpath(place.c_str(), nullptr))
    {
        place = resolved;
        std::free(resolved);
    }
    for (auto name = below.rbegin(); name != below.rend(); ++name)
    {
        if (name->empty() || *name == ".")
            continue;
        if (*name == "..")
        {
            const auto slash = place.find_last_of('/');
            // ".." is undone on the text, and at the root it stays "/".
            place = slash == 0 || slash == std::string::npos ? "/" : place.substr(0, slash);
            continue;
        }
        place += (place.back() == '/' ? "" : "/") + *name;
    }
    return textFromBytes(place);
}

// Judged at the nearest existing folder. If statfs fails, the answer is false.
bool namesIgnoreCase(const juce::String& folder)
{
    struct stat info = {};
    const auto existing = nearestExisting(pathBytes(folder), info);
    struct statfs system = {};
    if (statfs(existing.c_str(), &system) != 0)
        return false;
    switch ((unsigned long)system.f_type)
    {
    case 0x4d44UL:     // FAT
    case 0x2011bab0UL: // exFAT
    case 0x5346544eUL: // NTFS
    case 0x7366746eUL: // NTFS (ntfs3)
    case 0xff534d42UL: // CIFS
    case 0xfe534d42UL: // SMB2
    case 0x517bUL:     // SMB
        return true;
    default:
        break;
    }
#if defined(__linux__) && defined(FS_CASEFOLD_FL)
    const int fd = open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        int flags = 0;
        // On Linux, a folder with the casefold flag also ignores letter case.
        const bool folded = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
        close(fd);
        return folded;
    }
#endif
    return false;
}
} // namespace qimtool
