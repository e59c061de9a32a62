// Output folders on Windows: made as a batch needs them, checked before that by looking.

#include "OutputFile.h"

#include "Failure.h"
#include "WindowsFiles.h"

#include <vector>

namespace qimtool
{
namespace
{
using windows::parentOf;

DWORD attributesOf(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str());
}
} // namespace

// Missing folders are collected deepest first, stopping at an existing one or a root, then made
// from the top down. ALREADY_EXISTS is accepted only when a folder stands there.
void makeFolders(const juce::String& folder, const juce::String& output)
{
    const auto path = windows::longPath(folder);
    std::vector<std::wstring> missing;
    for (auto at = path; attributesOf(at) == INVALID_FILE_ATTRIBUTES; at = parentOf(at))
    {
        if (parentOf(at) == at)
            break;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!CreateDirectoryW(it->c_str(), nullptr))
        {
            const DWORD error = GetLastError();
            const DWORD attributes = attributesOf(*it);
            if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                fail("cannot write '" + output + "': cannot make the folder " + folder + " (" +
                     windows::errorText(error) + ")");
        }
}

// Climbs to the nearest existing path, which must be a folder. Write permission is not checked.
void checkFolderCanBeMade(const juce::String& folder, const juce::String& output)
{
    auto at = windows::longPath(folder);
    DWORD attributes = attributesOf(at);
    while (attributes == INVALID_FILE_ATTRIBUTES && parentOf(at) != at)
    {
        at = parentOf(at);
        attributes = attributesOf(at);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        fail("cannot write '" + output + "': " + windows::readablePath(at) + " is not a directory");
}

juce::String placeOf(const juce::String& path)
{
    // Lower case with forward slashes, so two spellings of one place compare equal.
    return windows::readablePath(windows::longPath(path)).toLowerCase().replaceCharacter('\\', '/');
}

bool namesIgnoreCase(const juce::String&)
{
    // Always true: Windows' names are taken to ignore letter case.
    return true;
}
} // namespace qimtool
