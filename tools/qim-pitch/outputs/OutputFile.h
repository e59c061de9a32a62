#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qimtool
{
// Which file a path names, whatever its spelling, links or hard links: the device and inode, or
// on Windows the volume's serial number and the file's index on it.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// Where an output goes, decided by looking only (nothing is opened or created):
// - an existing regular file (through any symlinks) is replaced by a temporary file renamed
//   over it, with its permission bits and owner, and the symlinks stay links;
// - a FIFO or a character device (not a terminal) is written into in place;
// - a new file is created with the permissions the umask allows.
// A directory, terminal, block device, socket, read-only file or a folder that cannot be
// written is refused. On Windows a file is replaced keeping its attributes, NUL is the null
// device (written into), and the console and the other reserved device names (CON, COM1, ...)
// are refused. "-" is standard output, written into like a FIFO unless it is a terminal.
class OutputPath
{
public:
    // Checks `given` (as the user typed it); throws Failure saying why it cannot be written.
    void check(const juce::String& given);

    const juce::String& name() const { return given; }
    const std::string& path() const { return finalPath; }
    bool isStream() const { return stream; }
    bool isStandardOutput() const { return standardOutput; }
    bool exists() const { return existing; }
#ifndef _WIN32
    const struct stat& status() const
    {
        return info;
    }
#endif

    bool isSameFileAs(const OutputPath& other) const;
    bool isFile(const FileIdentity& identity) const;

private:
    juce::String given;
    std::string finalPath; // symlinks resolved: the file that is written or replaced
    bool existing = false, stream = false, standardOutput = false;
#ifdef _WIN32
    FileIdentity identity;
    unsigned long attributes = 0;

public:
    unsigned long fileAttributes() const
    {
        return attributes;
    }
#else
    struct stat info = {};
#endif
};

// The identity of an existing file, following symlinks; false if it cannot be looked at.
bool identityOf(const juce::String& path, FileIdentity& identity);

// Checks that no two of `outputs` are the same file and that none is the input; throws
// Failure naming the first two that are.
void checkDistinct(const juce::Array<const OutputPath*>& outputs, const FileIdentity* input,
                   const juce::String& inputName);

// An output being written: in place for a stream, otherwise into a temporary file beside the
// target that commit() moves into place. Until then the target is untouched, and the temporary
// file is removed if the process is interrupted or the output is destroyed uncommitted.
// Failures are thrown, naming the cause as the system reports it (disk full, broken pipe, ...).
class OutputFile
{
public:
    explicit OutputFile(const OutputPath& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the stream or creates the temporary file.
    void open();

    void write(const void* data, size_t bytes);
    bool isSeekable() const { return !target.isStream(); }
    void seek(juce::uint64 position);
    juce::uint64 tell() const { return position; }

    // Flushes the data to disk, gives the file its permissions and moves it into place.
    void commit();

    const juce::String& name() const { return target.name(); }

private:
    // Throws "cannot <what> 'OUT': <the system's reason for errno>".
    [[noreturn]] void failToThe(const char* what) const;

    OutputPath target;
    std::string temporaryPath;
#ifdef _WIN32
    void* handle = nullptr; // a HANDLE
#else
    int fd = -1;
#endif
    int pendingSlot = -1;
    juce::uint64 position = 0;
};

// Makes `folder` and every missing folder above it, with the permissions the umask allows; a
// folder that another process makes at the same moment is fine. Throws Failure naming `output`,
// the file the folder is for.
void makeFolders(const juce::String& folder, const juce::String& output);

// Checks, by looking only, that `folder` exists or could be made: the nearest folder above it
// that exists is a folder this process may write into. Throws Failure naming `output`.
void checkFolderCanBeMade(const juce::String& folder, const juce::String& output);

// Whether the file system that holds `folder` (or the nearest folder above it that exists) takes
// names that differ only in letter case for the same name: Windows, FAT, exFAT, NTFS, SMB
// shares, casefolded ext4 folders.
bool namesIgnoreCase(const juce::String& folder);

// One spelling for the place `path` names, whether it exists or not: absolute, the nearest
// folder of it that exists with its links resolved, then the names below that (".", ".." taken
// lexically). Two paths with the same place are the same file or folder. On Windows, the full
// path as Windows spells it (GetFullPathNameW), in lower case with '/' between names: links,
// junctions and short names (PROGRA~1) are not resolved there, so two spellings through them are
// not seen as one place.
juce::String placeOf(const juce::String& path);

#ifndef _WIN32
// The permission bits a newly created file gets under the process's umask.
mode_t newFileMode();
#endif
} // namespace qimtool
