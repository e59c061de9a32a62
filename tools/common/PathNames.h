#pragma once

// Taking paths apart as the system does: on POSIX systems only '/' separates names (a '\' is part
// of a name); on Windows both '/' and '\' do, and a drive ("D:") or a share ("\\server\share")
// begins an absolute path, whose root keeps its separator ("D:\").

#include <juce_core/juce_core.h>

namespace qimtool
{
inline bool isSeparator(juce::juce_wchar c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the last separator of `path` is, or -1.
inline int lastSeparatorIn(const juce::String& path)
{
#ifdef _WIN32
    return juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
#else
    return path.lastIndexOfChar('/');
#endif
}

// The length of the part of `path` that names its root: "/" (POSIX); "D:\", "D:" or "\" or
// "\\server\share\" (Windows). 0 for a relative path.
inline int rootLengthOf(const juce::String& path)
{
#ifdef _WIN32
    if (path.length() >= 2 && juce::CharacterFunctions::isLetter(path[0]) && path[1] == ':')
        return path.length() >= 3 && isSeparator(path[2]) ? 3 : 2;
    if (path.length() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
    {
        // \\server\share\ (or \\?\D:\ and the like, whose "server" is '?' or '.')
        int separators = 0;
        for (int i = 2; i < path.length(); ++i)
            if (isSeparator(path[i]) && ++separators == 2)
                return i + 1;
        return path.length();
    }
#endif
    return path.isNotEmpty() && isSeparator(path[0]) ? 1 : 0;
}

// The last name of `path` ("b.wav" of "a/b.wav"); the whole path when it has no separator.
inline juce::String fileNameOf(const juce::String& path)
{
    return path.substring(juce::jmax(lastSeparatorIn(path) + 1, rootLengthOf(path)));
}

// The folder that holds `path`'s last name ("a" of "a/b.wav", "/" of "/b.wav", "D:\" of
// "D:\b.wav"); empty when the path is a bare name.
inline juce::String folderOf(const juce::String& path)
{
    const int root = rootLengthOf(path);
    const int separator = lastSeparatorIn(path);
    if (separator < root)
        return path.substring(0, root);
    return path.substring(0, separator);
}

// `name` inside `folder` (just `name` when the folder is empty).
inline juce::String joinPath(const juce::String& folder, const juce::String& name)
{
    if (folder.isEmpty())
        return name;
    return isSeparator(folder.getLastCharacter()) ? folder + name : folder + "/" + name;
}
} // namespace qimtool
