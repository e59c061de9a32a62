// Input files on Windows, opened through the wide Win32 calls (any name, any length) and read at
// an offset, so that any number of readers can share one. Only files on disk are read: a device
// (NUL, CON, COM1 ...) or a pipe has no length to check.

#include "ByteSource.h"

#include "Failure.h"
#include "WindowsFiles.h"

#include <vector>

namespace qimtool
{
namespace
{
// Serves bytes from a Win32 handle that it owns, up to a length fixed when it is made. Each read
// gives its own offset, so readers at different places never disturb one another.
class FileSource : public ByteSource
{
public:
    FileSource(const juce::String& path, HANDLE file, juce::int64 fileLength)
        : ByteSource(path), handle(file), length(fileLength)
    {
    }
    // Closing the handle ends the source. For a copied pipe this is the handle opened with
    // FILE_FLAG_DELETE_ON_CLOSE, so closing it also removes the temporary file.
    ~FileSource() override { CloseHandle(handle); }

    juce::int64 size() const override { return length; }
    // Only openStandardInput calls this, after it has copied a pipe to its end. Until then the
    // length is 0, so read returns nothing.
    void setSize(juce::int64 newLength) { length = newLength; }

    // Returns fewer than count bytes only at the stored length or at the real end of the file. Any
    // other read error goes to fail with the system's text.
    size_t read(juce::int64 offset, void* destination, size_t count) override
    {
        auto* to = static_cast<char*>(destination);
        size_t done = 0;
        // Example: with length 100, offset 90 and count 50, ReadFile gets 10 bytes at the end of
        // the file. On the next pass 90 + 10 is not below 100, so 10 is returned.
        while (done < count && offset + (juce::int64)done < length)
        {
            OVERLAPPED at = {};
            const auto from = (juce::uint64)(offset + (juce::int64)done);
            // The 64-bit offset is split into two DWORDs. An offset of 0x100000010 gives Offset
            // 0x10 and OffsetHigh 1.
            at.Offset = (DWORD)from;
            at.OffsetHigh = (DWORD)(from >> 32);
            DWORD got = 0;
            // ReadFile takes its byte count as a DWORD, so a large size_t request is read in
            // pieces of at most 2^30 bytes.
            const DWORD piece = (DWORD)juce::jmin(count - done, (size_t)(1 << 30));
            if (!ReadFile(handle, to + done, piece, &got, &at))
            {
                const DWORD error = GetLastError();
                if (error == ERROR_HANDLE_EOF)
                    break;
                fail("cannot read '" + name() + "': " + windows::errorText(error));
            }
            // A read of zero bytes means the file ended before the stored length. Without this
            // break the loop would never finish.
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

private:
    HANDLE handle;
    juce::int64 length;
};
} // namespace

// Rejects empty names, device names, missing paths and directories before it opens anything, so
// each refusal can name its own cause.
std::unique_ptr<ByteSource> openFileSource(const juce::String& path)
{
    const juce::String quoted = "'" + path + "'";
    const auto refuse = [&](const juce::String& why)
    { fail("cannot read " + quoted + ": " + why); };
    if (path.isEmpty())
        refuse("an empty string is not a file name");
    if (windows::reservedDeviceName(path).isNotEmpty())
        refuse("it names a device on Windows, not a file; qim-pitch reads audio files, whose "
               "length it can check");

    const auto wide = windows::longPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            fail("input file not found: " + quoted);
        refuse(windows::errorText(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        refuse("it is a directory");

    // The share flags let other programs read, write, rename or delete the file while it is open.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        refuse(windows::errorText(GetLastError()));
    LARGE_INTEGER size = {};
    // Some handles pass the attribute check but are pipes or devices, and this test catches them.
    // The handle is closed first, since no FileSource owns it yet.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size))
    {
        CloseHandle(file);
        refuse("it is not a regular file (a pipe or device); qim-pitch reads audio files, whose "
               "length it can check");
    }
    return std::make_unique<FileSource>(path, file, (juce::int64)size.QuadPart);
}
PathKind kindOfPath(const juce::String& path)
{
    return lookAt(path).kind;
}

// Never calls fail. A missing file gives the default PathInfo, and any other error's text is put
// in problem.
PathInfo lookAt(const juce::String& path)
{
    PathInfo result;
    if (path.isEmpty())
        return result;
    if (windows::reservedDeviceName(path).isNotEmpty())
    {
        result.kind = PathKind::other;
        return result;
    }
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(windows::longPath(path).c_str(), GetFileExInfoStandard, &data))
    {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            result.problem = windows::errorText(error);
        return result;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        result.kind = PathKind::folder;
    else
    {
        result.kind = PathKind::file;
        // The size is joined from two 32-bit halves: high 1 and low 5 give 4294967301. A folder
        // gets no size.
        result.size = ((juce::int64)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    }
    return result;
}

std::vector<juce::String> namesInFolder(const juce::String& folder)
{
    auto pattern = windows::longPath(folder);
    // "C:\music" becomes the pattern "C:\music\*". A path that already ends in a backslash only
    // gains the "*".
    if (pattern.empty() || pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    std::vector<juce::String> names;
    if (search == INVALID_HANDLE_VALUE)
    {
        // The root of an empty drive has not even "." and "..".
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return names;
        fail("cannot read the folder '" + folder + "': " + windows::errorText(error));
    }
    // FindFirstFileExW has already filled found with the first entry, hence do-while. The names
    // come in the order the system gives, not sorted.
    do
    {
        const juce::String name(found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    // The error is read before FindClose, so that FindClose cannot overwrite it. Only
    // ERROR_NO_MORE_FILES means the whole folder was listed.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        fail("cannot read the folder '" + folder + "': " + windows::errorText(error));
    return names;
}

std::string readToEnd(const juce::String& path)
{
    const auto source = openFileSource(path);
    std::string bytes((size_t)source->size(), '\0');
    // The string is cut back to what read returned, in case the file shrank after its size was
    // taken.
    bytes.resize(source->read(0, bytes.data(), bytes.size()));
    return bytes;
}

std::unique_ptr<ByteSource> openStandardInput()
{
    const juce::String quoted = juce::String("'") + standardInputName + "'";
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        fail("cannot read " + quoted + ": the process has none");
    // GetConsoleMode succeeds only on a console handle, so this refuses typed input.
    if (GetConsoleMode(in, &mode))
        fail("standard input is the console; pipe audio into qim-pitch (... | qim-pitch render - "
             "OUT) or name a file");
    HANDLE own = nullptr;
    // FileSource closes the handle it holds. A duplicate lets it do so without closing the
    // process's own standard input handle.
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        fail("cannot read " + quoted + ": " + windows::errorText(GetLastError()));
    LARGE_INTEGER size = {};
    // Input redirected from a disk file is read in place, at the size it has now.
    if (GetFileType(own) == FILE_TYPE_DISK && GetFileSizeEx(own, &size))
        return std::make_unique<FileSource>(standardInputName, own, (juce::int64)size.QuadPart);

    // A pipe: copied to its end into a temporary file that goes when it is closed.
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW creates an empty file under a new name. CREATE_ALWAYS
    // reopens that file, and DeleteFileW removes it if the reopening fails.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qim", 0, name) == 0)
    {
        CloseHandle(own);
        fail("cannot keep " + quoted + " while reading it: no temporary file");
    }
    const HANDLE kept =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (kept == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        DeleteFileW(name);
        CloseHandle(own);
        fail("cannot keep " + quoted + " while reading it: " + windows::errorText(error));
    }
    // The source is made before the copy, so it owns kept. If the copy fails, the handle is still
    // closed and the file deleted.
    auto source = std::make_unique<FileSource>(standardInputName, kept, 0);
    std::vector<char> buffer(1 << 16);
    juce::int64 length = 0;
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(own, buffer.data(), (DWORD)buffer.size(), &got, nullptr))
        {
            const DWORD error = GetLastError();
            // A broken pipe is how a pipe's end arrives once the writer has closed it.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                break;
            CloseHandle(own);
            fail("cannot read " + quoted + ": " + windows::errorText(error));
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(kept, buffer.data(), got, &written, nullptr) || written != got)
        {
            CloseHandle(own);
            fail("cannot keep " + quoted +
                 " while reading it: " + windows::errorText(GetLastError()));
        }
        length += got;
    }
    CloseHandle(own);
    // Reads give their own offsets, so WriteFile leaving the file pointer at the end does no harm.
    source->setSize(length);
    return source;
}
} // namespace qimtool
