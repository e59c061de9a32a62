#pragma once

// What the renderer's Windows files share: paths in the form the wide Win32 calls take, the
// system's words for an error, and the names Windows reserves for devices.

#ifdef _WIN32

#include <juce_core/juce_core.h>

#include <windows.h>

#include <string>

namespace qimtool::windows
{
// An absolute path for the wide Win32 calls, in the \\?\ form, so that paths longer than 260
// characters work whatever the system's long-path setting. `/` is taken as `\`, as Windows does.
inline std::wstring longPath(const juce::String& path)
{
    std::wstring given = path.replaceCharacter('/', '\\').toWideCharPointer();
    if (given.rfind(L"\\\\?\\", 0) == 0)
        return given;
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return given;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    full.resize(length);
    if (full.rfind(L"\\\\.\\", 0) == 0) // a device path stays as it is
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// How much of a \\?\ path is its root: "\\?\D:\" or "\\?\UNC\server\share\".
inline size_t rootLengthOf(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    {
        const auto server = path.find(L'\\', 8);
        const auto share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 7 && path[5] == L':')
        return 7;
    return 0;
}

// The folder that holds a \\?\ path's last name ("\\?\D:\" for "\\?\D:\x"); a root
// holds itself.
inline std::wstring parentOf(const std::wstring& path)
{
    const auto root = rootLengthOf(path);
    if (path.size() <= root)
        return path;
    const auto slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return path;
    return slash < root ? path.substr(0, root) : path.substr(0, slash);
}

// `name` in `folder` (which may be a root ending in '\\').
inline std::wstring childOf(const std::wstring& folder, const std::wstring& name)
{
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// The path as a user reads it: without the \\?\ prefix.
inline juce::String readablePath(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + juce::String(path.c_str() + 8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return juce::String(path.c_str() + 4);
    return juce::String(path.c_str());
}

// The system's sentence for an error code, without its final full stop and line break.
inline juce::String errorText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    juce::String result = length > 0 ? juce::String(text) : "error " + juce::String((int)error);
    if (text != nullptr)
        LocalFree(text);
    return result.trimEnd().trimCharactersAtEnd(".");
}

// The device a file name stands for on Windows ("NUL", "CON", "COM1", ...), whatever its case,
// extension or trailing dots and spaces; empty when it names no device.
inline juce::String reservedDeviceName(const juce::String& path)
{
    const auto name = path.replaceCharacter('/', '\\').fromLastOccurrenceOf("\\", false, false);
    const auto stem = name.upToFirstOccurrenceOf(".", false, false).trimEnd().toUpperCase();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device)
            return stem;
    if (stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) &&
        stem[3] >= '1' && stem[3] <= '9')
        return stem;
    return {};
}
// Why Windows programs cannot open a name found in a folder (the system drops a trailing dot or
// space from every path it is given, and takes CON, NUL, COM1 ... for devices in any folder), or
// nothing when they can.
inline juce::String unopenableName(const juce::String& name)
{
    if (name.endsWithChar('.') || name.endsWithChar(' '))
        return juce::String("its name ends in a ") + (name.endsWithChar('.') ? "dot" : "space") +
               ", which Windows programs cannot open (rename it)";
    if (const auto device = reservedDeviceName(name); device.isNotEmpty())
        return "its name is that of the device " + device +
               ", which Windows programs cannot open as a file (rename it)";
    return {};
}
} // namespace qimtool::windows

#endif
