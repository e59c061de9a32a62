// Input files on Windows, opened through the wide Win32 calls (any name, any length) and read at
// an offset, so that any number of readers can share one. Only files on disk are read: a device
// (NUL, CON, COM1 ...) or a pipe has no length to check.

#include "ByteSource.h"

#include "Failure.h"
#include "WindowsFiles.h"

namespace qimtool
{
namespace
{
class FileSource : public ByteSource
{
public:
    FileSource(const juce::String& path, HANDLE file, juce::int64 length)
        : ByteSource(path), handle(file), length(length)
    {
    }
    ~FileSource() override { CloseHandle(handle); }

    juce::int64 size() const override { return length; }

    size_t read(juce::int64 offset, void* destination, size_t count) override
    {
        auto* to = static_cast<char*>(destination);
        size_t done = 0;
        while (done < count && offset + (juce::int64)done < length)
        {
            OVERLAPPED at = {};
            const auto from = (juce::uint64)(offset + (juce::int64)done);
            at.Offset = (DWORD)from;
            at.OffsetHigh = (DWORD)(from >> 32);
            DWORD got = 0;
            const DWORD piece = (DWORD)juce::jmin(count - done, (size_t)(1 << 30));
            if (!ReadFile(handle, to + done, piece, &got, &at))
            {
                const DWORD error = GetLastError();
                if (error == ERROR_HANDLE_EOF)
                    break;
                fail("cannot read '" + name() + "': " + windows::errorText(error));
            }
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

    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        refuse(windows::errorText(GetLastError()));
    LARGE_INTEGER size = {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size))
    {
        CloseHandle(file);
        refuse("it is not a regular file (a pipe or device); qim-pitch reads audio files, whose "
               "length it can check");
    }
    return std::make_unique<FileSource>(path, file, (juce::int64)size.QuadPart);
}
} // namespace qimtool
