// Outputs on Windows: the same promises as on POSIX systems, in Windows' terms. A file is known
// by its volume and file index, so another letter case, `/` for `\`, a \\?\ prefix, a link or a
// hard link all name the same file; a finished file replaces the old one in one rename; long
// paths work in the \\?\ form; the names Windows reserves for devices are handled by name.

#include "OutputFile.h"

#include "Failure.h"
#include "Interruption.h"
#include "WindowsFiles.h"

namespace qimtool
{
namespace
{
using windows::errorText;
using windows::longPath;

// An open handle that closes itself.
struct Handle
{
    // INVALID_HANDLE_VALUE means "nothing open", and the destructor closes only a real handle.
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens an existing file or folder only to look at it (links followed), or fails with the
// system's error in `error`.
HANDLE openToLookAt(const std::wstring& path)
{
    // Access 0 asks only for attributes, and sharing all three modes lets it open files others
    // hold. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// On failure it returns false and leaves GetLastError for the caller, which `check` reads. When
// `finalPath` is wanted, links are resolved to the real path, falling back to `path` when
// resolution fails.
bool lookAt(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info, std::wstring* finalPath)
{
    Handle file(openToLookAt(path));
    if (!file.valid() || !GetFileInformationByHandle(file.h, &info))
        return false;
    if (finalPath != nullptr)
    {
        wchar_t resolved[32768];
        const DWORD length = GetFinalPathNameByHandleW(file.h, resolved, 32768, 0);
        *finalPath = length > 0 && length < 32768 ? std::wstring(resolved, length) : path;
    }
    return true;
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info)
{
    // The 64-bit index joins the two halves: high 1 and low 5 give 0x100000005. Any name or hard
    // link of one file gives the same pair.
    return {info.dwVolumeSerialNumber,
            ((std::uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
}

std::wstring folderOf(const std::wstring& path)
{
    // A bare name with no backslash lies in the current folder.
    return path.find(L'\\') == std::wstring::npos ? L"." : windows::parentOf(path);
}

std::wstring nameOf(const std::wstring& path)
{
    const auto slash = path.find_last_of(L'\\');
    // A path ending in a backslash gives an empty name, which `check` treats as a directory.
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool isMissing(DWORD error)
{
    // Both codes count as "not there yet", so a missing folder reaches the folder check below and
    // is named in its message.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
} // namespace

// Sorts the name into standard output, a device or pipe written in place, an existing file, or a
// new file, and fills identity, attributes and finalPath. Anything else ends in `fail`.
void OutputPath::check(const juce::String& givenPath)
{
    given = givenPath;
    // Cleared first, so a reused OutputPath keeps nothing from an earlier name.
    existing = stream = standardOutput = false;
    if (given.isEmpty())
        fail("an empty string is not a file name");
    const juce::String quoted = "'" + given + "'";
    if (given == "-")
    {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        // A process can have no standard output: the handle is then null or invalid.
        if (out == nullptr || out == INVALID_HANDLE_VALUE)
            fail("cannot write to standard output: the process has none");
        // GetConsoleMode succeeds only on a console handle.
        if (GetConsoleMode(out, &mode))
            fail("standard output is the console; not writing audio bytes to it (redirect it "
                 "into a file or a pipe)");
        BY_HANDLE_FILE_INFORMATION info = {};
        // Only a redirect into a disk file has an identity, which lets `isFile` see when an input
        // is also the output.
        if (GetFileType(out) == FILE_TYPE_DISK && GetFileInformationByHandle(out, &info))
            identity = identityFrom(info);
        // Marked as a stream, so `commit` only closes it and never renames.
        existing = stream = standardOutput = true;
        return;
    }

    // NUL is Windows' null device, as /dev/null elsewhere; the other device names are refused.
    if (const auto device = windows::reservedDeviceName(given); device.isNotEmpty())
    {
        // Only a last part that is exactly NUL in any case, with either separator, becomes the
        // null device. "C:/x/nul" qualifies, while a reported NUL whose last part is longer falls
        // through to the refusal.
        if (device == "NUL" && given.replaceCharacter('/', '\\')
                                   .fromLastOccurrenceOf("\\", false, false)
                                   .equalsIgnoreCase("NUL"))
        {
            stream = existing = true;
            // The device-namespace name, opened in place by `open`.
            finalPath = "\\\\.\\NUL";
            return;
        }
        // Names that reservedDeviceName reports as starting with CON get the console message.
        if (device.startsWith("CON"))
            fail(quoted + " is the console; not writing audio bytes to it");
        fail(quoted + " names the device " + device +
             " on Windows; not writing audio to it (choose another name)");
    }

    const auto path = longPath(given);
    BY_HANDLE_FILE_INFORMATION info = {};
    std::wstring resolved;
    if (lookAt(path, info, &resolved))
    {
        existing = true;
        identity = identityFrom(info);
        attributes = info.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            fail(quoted + " is a directory");
        // Opened a second time only to ask the type. If this open fails, the file is handled as an
        // ordinary disk file.
        Handle file(openToLookAt(path));
        if (file.valid() && GetFileType(file.h) != FILE_TYPE_DISK)
        {
            if (GetFileType(file.h) == FILE_TYPE_CHAR)
                fail(quoted + " is a device; not writing audio onto it");
            stream = true; // a named pipe: written into in place
            // For a pipe the given long path is kept, not the resolved one.
            finalPath = juce::String(path.c_str()).toStdString();
            return;
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            fail(quoted + " is read-only; not replacing it");
        // The resolved path makes the rename in `commit` land on a link's target, leaving the link
        // in place.
        finalPath = juce::String(resolved.c_str()).toStdString();
        return;
    }
    // The error left by the failed open or query in lookAt.
    const DWORD error = GetLastError();
    // Anything but "missing", such as access denied or a bad name, stops here.
    if (!isMissing(error))
        fail("cannot write " + quoted + ": " + errorText(error));

    // A new file: its folder must exist.
    const auto name = nameOf(path);
    // An empty name, "." or ".." names a folder, never a file.
    if (name.empty() || name == L"." || name == L"..")
        fail(quoted + " is a directory");
    const auto folder = folderOf(path);
    BY_HANDLE_FILE_INFORMATION folderInfo = {};
    std::wstring resolvedFolder;
    // The folder is not made here; it must already exist.
    if (!lookAt(folder, folderInfo, &resolvedFolder))
        fail("cannot write " + quoted + ": no such directory " + windows::readablePath(folder));
    if ((folderInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        fail("cannot write " + quoted + ": " + windows::readablePath(folder) +
             " is not a directory");
    // Built on the resolved folder, so links in the folder part are resolved and `isSameFileAs`
    // compares real names.
    finalPath = juce::String(windows::childOf(resolvedFolder, name).c_str()).toStdString();
}

// Two standard outputs always match. Two existing disk files match by identity, and a pair with a
// stream compares paths. An existing output and a new one never match.
bool OutputPath::isSameFileAs(const OutputPath& other) const
{
    if (standardOutput && other.standardOutput)
        return true;
    if (existing && other.existing)
        return !stream && !other.stream ? identity == other.identity : finalPath == other.finalPath;
    // Two new files: Windows' file systems ignore letter case.
    return !existing && !other.existing &&
           juce::String(finalPath).equalsIgnoreCase(juce::String(other.finalPath));
}

// Pipes and NUL never match an input, while standard output matches through the identity recorded
// when it was redirected to a disk file.
bool OutputPath::isFile(const FileIdentity& input) const
{
    return existing && (!stream || standardOutput) && identity == input;
}

// Empty names and device names give no identity, and no final path is resolved.
bool identityOf(const juce::String& path, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (path.isEmpty() || windows::reservedDeviceName(path).isNotEmpty() ||
        !lookAt(longPath(path), info, nullptr))
        return false;
    identity = identityFrom(info);
    return true;
}

OutputFile::OutputFile(const OutputPath& path) : target(path)
{
}

// The handle is closed before the delete, so the delete takes effect at once. A committed file has
// an empty `temporaryPath`, so nothing is deleted.
OutputFile::~OutputFile()
{
    if (handle != nullptr)
        CloseHandle(handle);
    if (!temporaryPath.empty())
        DeleteFileW(juce::String(temporaryPath).toWideCharPointer());
    interruption::forget(pendingSlot);
}

void OutputFile::open()
{
    const juce::String quoted = "'" + target.name() + "'";
    const juce::String finalPath(target.path());
    if (target.isStandardOutput())
    {
        // A duplicate, so closing it in `commit` or here leaves the process's own standard output
        // open.
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE),
                             GetCurrentProcess(), &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
        {
            // A null `handle` is the class's "not open", so a failed open never reaches
            // CloseHandle.
            handle = nullptr;
            fail("cannot write to standard output: " + errorText(GetLastError()));
        }
        return;
    }
    if (target.isStream())
    {
        // OPEN_EXISTING: a pipe or device is never created or truncated.
        handle =
            CreateFileW(finalPath.toWideCharPointer(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
        {
            handle = nullptr;
            fail("cannot write " + quoted + ": " + errorText(GetLastError()));
        }
        return;
    }

    const auto folder = finalPath.upToLastOccurrenceOf("\\", false, false);
    const auto name = finalPath.fromLastOccurrenceOf("\\", false, false);
    // Up to 16 random names are tried, and the loop stops at the first that is created.
    for (int attempt = 0; attempt < 16 && handle == nullptr; ++attempt)
    {
        // Dot-prefixed and cut to 200 characters, so the ".part-" and hex suffix keep the
        // component within name limits.
        temporaryPath = (folder + "\\." + name.substring(0, 200) + ".part-" +
                         juce::String::toHexString(juce::Random().nextInt64()))
                            .toStdString();
        // Registered first, so that an interruption between the two leaves nothing behind.
        pendingSlot = interruption::removeOnInterrupt(temporaryPath.c_str());
        // A negative slot means it could not be registered, so the loop ends and the failure below
        // reports it.
        if (pendingSlot < 0)
            break;
        // Shared for deletion, so that an interruption can remove it while it is open.
        const HANDLE created =
            CreateFileW(juce::String(temporaryPath).toWideCharPointer(), GENERIC_WRITE,
                        FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE)
        {
            handle = created;
            break;
        }
        // A name collision drops the registration and tries another name, while any other error
        // fails.
        const DWORD error = GetLastError();
        interruption::forget(pendingSlot);
        pendingSlot = -1;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
        {
            temporaryPath.clear();
            fail("cannot write " + quoted + ": " + errorText(error));
        }
    }
    // Reached after 16 collisions or a failed registration.
    if (handle == nullptr)
    {
        temporaryPath.clear();
        fail("cannot write " + quoted + ": no temporary file could be made beside it");
    }
}

void OutputFile::failToThe(const char* what) const
{
    // Read first, before building the message can change it.
    const DWORD error = GetLastError();
    auto message = juce::String("cannot ") + what + " '" + target.name() + "': " + errorText(error);
    // Broken pipe or no data means the reading end went away.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
        message << " (its reader closed it)";
    fail(message);
}

void OutputFile::write(const void* data, size_t bytes)
{
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0)
    {
        // WriteFile takes a DWORD count and may write less, so the loop sends at most 1 GiB per
        // call: 3 GiB takes three calls.
        const DWORD piece = (DWORD)juce::jmin(bytes, (size_t)(1 << 30));
        DWORD written = 0;
        // Zero bytes written counts as a failure, so the loop cannot spin forever.
        if (!WriteFile(handle, from, piece, &written, nullptr) || written == 0)
            failToThe("write");
        from += written;
        bytes -= written;
        position += written;
    }
}

// Absolute from the start; a failure is reported as a failed write.
void OutputFile::seek(juce::uint64 newPosition)
{
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)newPosition;
    if (!SetFilePointerEx(handle, to, nullptr, FILE_BEGIN))
        failToThe("write");
    position = newPosition;
}

void OutputFile::commit()
{
    if (target.isStream())
    {
        // `handle` is nulled even when closing fails, so the destructor never closes it twice.
        const bool closed = CloseHandle(handle) != 0;
        handle = nullptr;
        if (!closed)
            failToThe("write");
        return;
    }

    // On disk before it replaces anything: a crash must not swap a good file for an empty one.
    if (!FlushFileBuffers(handle))
        failToThe("write");
    const bool closed = CloseHandle(handle) != 0;
    handle = nullptr;
    if (!closed)
        failToThe("write");

    const juce::String temporary(temporaryPath), finalPath(target.path());
    // A replaced file keeps its attributes (hidden, archive, ...), as its permissions elsewhere.
    if (target.exists())
        SetFileAttributesW(temporary.toWideCharPointer(),
                           target.fileAttributes() &
                               (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    // A name that was free when it was checked is taken only if it still is: a file another
    // program made there meanwhile is never replaced.
    const DWORD replacing = target.exists() ? MOVEFILE_REPLACE_EXISTING : 0;
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the name exists. MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk.
    if (!MoveFileExW(temporary.toWideCharPointer(), finalPath.toWideCharPointer(),
                     replacing | MOVEFILE_WRITE_THROUGH))
    {
        // Until it is cleared below, `temporaryPath` still names the temporary, so the destructor
        // deletes it.
        if (!target.exists() &&
            (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS))
            fail("not writing '" + target.name() +
                 "': a file of that name appeared while it was rendered (another program made "
                 "it); it is left as it is");
        failToThe(target.exists() ? "replace" : "write");
    }
    temporaryPath.clear();
    interruption::forget(pendingSlot);
    pendingSlot = -1;
}
} // namespace qimtool
