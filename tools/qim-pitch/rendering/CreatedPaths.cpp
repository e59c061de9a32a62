/*
 * Records each file a batch will create, together with every folder above it, in one map keyed by
 * the place each path names, lower-cased when names ignore case. addFile fails as soon as a new
 * file meets a key already taken. A key held by a file admits nothing else; a folder key may be
 * shared by many files but never by a file.
 */
#include "CreatedPaths.h"

#include "Failure.h"
#include "OutputFile.h"

namespace qimtool
{
juce::String CreatedPaths::keyOf(const juce::String& place) const
{
    return ignoreCase ? place.toLowerCase() : place;
}

void CreatedPaths::addFile(const juce::String& path, const juce::String& whatItIs)
{
    const auto place = placeOf(path);
    const auto clash = [&](const Use& other)
    {
        // When either of the two files is the report, the clash gets its own message, which names
        // the report's path.
        if (other.isFile && (whatItIs == "the report" || other.whatItIs == "the report"))
            fail("the report '" + (whatItIs == "the report" ? path : other.path) +
                 "' would be written over an output");
        if (other.isFile)
            fail("'" + path + "' would be written twice, as " + other.whatItIs + " and as " +
                 whatItIs + "; choose another folder for one of them");
        fail("'" + path + "' would be " + whatItIs + " and a folder for '" + other.path + "' (" +
             other.whatItIs + "); choose another folder for one of them");
    };

    const auto key = keyOf(place);
    if (const auto found = uses.find(key); found != uses.end())
        clash(found->second);
    uses[key] = {true, path, whatItIs};

    // The folders above it, up to the root, are the batch's folders (made or not).
    auto folder = place;
    // `slash > 0` stops at the root: "/a/b.wav" records "/a" only, and "a/b/c.wav" records "a/b"
    // and then "a".
    for (int slash = folder.lastIndexOfChar('/'); slash > 0; slash = folder.lastIndexOfChar('/'))
    {
        folder = folder.substring(0, slash);
        const auto found = uses.find(keyOf(folder));
        if (found != uses.end())
        {
            if (found->second.isFile)
                fail("'" + found->second.path + "' would be " + found->second.whatItIs +
                     " and a folder for '" + path + "' (" + whatItIs +
                     "); choose another folder for one of them");
            // An existing folder key means an earlier file already recorded every folder above it,
            // so the walk stops and each call adds only the new folders.
            break; // added before, with the folders above it
        }
        // A folder keeps the first file it was recorded for, which is the one the messages name.
        uses[keyOf(folder)] = {false, path, whatItIs};
    }
}
} // namespace qimtool
