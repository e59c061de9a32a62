#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace qimtool
{
// Every path a batch will create, checked against every other before anything is written: the
// files (audio, pictures, the report) and the folders made to hold them. No file may be written
// twice, and no path may be a file of the batch and a folder of it, whatever order the files are
// rendered in. Paths are compared by the place they name (placeOf), in lower case where the
// output's file system ignores case.
class CreatedPaths
{
public:
    explicit CreatedPaths(bool namesIgnoreCase) : ignoreCase(namesIgnoreCase) {}

    // A file the batch will write, and what it is for messages ("the render of 'a.wav'", "the
    // report"). Throws Failure naming both when it clashes with a path added before.
    void addFile(const juce::String& path, const juce::String& whatItIs);

private:
    struct Use
    {
        bool isFile;
        juce::String path, whatItIs; // the file, or the file a folder is made for
    };

    juce::String keyOf(const juce::String& place) const;

    bool ignoreCase;
    std::map<juce::String, Use> uses;
};
} // namespace qimtool
