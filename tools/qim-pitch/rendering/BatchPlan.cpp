#include "BatchPlan.h"

#include "AudioInput.h"
#include "ByteSource.h"
#include "Failure.h"
#include "OutputFile.h"

#include <algorithm>
#include <map>
#include <set>

namespace qimtool
{
namespace
{
// Extensions of the formats qim-pitch reads: in a folder, only such files are taken as audio
// (and only when their content agrees).
const juce::StringArray audioExtensions{"wav",  "wave", "bwf",  "rf64", "w64", "aif", "aiff",
                                        "aifc", "caf",  "flac", "mp3",  "ogg", "oga", "opus"};

struct Candidate
{
    juce::String input;    // as the user would name it
    juce::String relative; // its output's path under the output folder, before renaming
    juce::String skipReason;
    juce::int64 bytes = 0;
};

juce::File fileFor(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

juce::String join(const juce::String& folder, const juce::String& name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWithChar('/') ? folder + name : folder + "/" + name;
}

juce::String extensionOf(const juce::String& name)
{
    const auto base = name.fromLastOccurrenceOf("/", false, false);
    const int dot = base.lastIndexOfChar('.');
    return dot > 0 ? base.substring(dot + 1).toLowerCase() : juce::String();
}

juce::String withoutExtension(const juce::String& name)
{
    const auto base = name.fromLastOccurrenceOf("/", false, false);
    const int dot = base.lastIndexOfChar('.');
    return dot > 0 ? name.dropLastCharacters(base.length() - dot) : name;
}

class Finder
{
public:
    Finder(std::vector<FileIdentity> outputFolders) : skipFolders(std::move(outputFolders)) {}

    void addGiven(const juce::String& path, const juce::String& relative, bool listed)
    {
        const auto kind = kindOfPath(path);
        if (kind == PathKind::folder)
        {
            FileIdentity id;
            if (identityOf(path, id) && isSkippedFolder(id))
                fail("'" + path + "' is the output folder; it cannot be an input as well");
            std::vector<FileIdentity> above;
            walk(path, listed ? relative : juce::String(), above);
            return;
        }
        // A file named by the user is rendered whatever its name; reading it says what it is.
        add({path, relative, {}, kind == PathKind::file ? fileFor(path).getSize() : 0});
    }

    std::vector<Candidate> found;
    std::vector<FileIdentity> inputIdentities;
    juce::StringArray notes;

private:
    bool isSkippedFolder(const FileIdentity& id) const
    {
        return std::find(skipFolders.begin(), skipFolders.end(), id) != skipFolders.end();
    }

    void add(Candidate candidate)
    {
        FileIdentity id;
        if (candidate.skipReason.isEmpty() && identityOf(candidate.input, id))
            inputIdentities.push_back(id);
        found.push_back(std::move(candidate));
    }

    void walk(const juce::String& folder, const juce::String& relative,
              std::vector<FileIdentity>& above)
    {
        FileIdentity id;
        if (identityOf(folder, id))
        {
            if (std::find(above.begin(), above.end(), id) != above.end())
            {
                notes.add("not reading '" + folder +
                          "' again: a link leads back to a folder "
                          "above it");
                return;
            }
            if (isSkippedFolder(id))
            {
                notes.add("not reading '" + folder + "': it is where the outputs go");
                return;
            }
            above.push_back(id);
        }
        auto children =
            fileFor(folder).findChildFiles(juce::File::findFilesAndDirectories, false, "*");
        juce::StringArray names;
        for (const auto& child : children)
            names.add(child.getFileName());
        names.sort(false);
        for (const auto& name : names)
        {
            const auto path = join(folder, name);
            const auto inside = join(relative, name);
            const auto kind = kindOfPath(path);
            if (kind == PathKind::folder)
            {
                if (name.startsWithChar('.'))
                    add({path, inside, "a hidden folder, not read"});
                else
                    walk(path, inside, above);
            }
            else if (kind != PathKind::file)
                add({path, inside, "not a regular file"});
            else if (!audioExtensions.contains(extensionOf(name)) || !startsLikeAudio(path))
                add({path, inside, "not audio"});
            else
                add({path, inside, {}, fileFor(path).getSize()});
        }
        if (!above.empty() && above.back() == id)
            above.pop_back();
    }

    std::vector<FileIdentity> skipFolders;
};

// A listed path, mirrored under the output folder as it is written: "./" and "/" at its start
// and "." in it dropped; ".." would lead out of the output folder and is refused.
juce::String mirroredPath(const juce::String& listed)
{
    juce::StringArray parts;
    parts.addTokens(listed.replaceCharacter('\\', '/'), "/", "");
    parts.removeEmptyStrings();
    parts.removeString(".");
    if (parts.contains(".."))
        throw UsageError{"the listed path '" + listed +
                         "' has '..' in it; its output would be outside the output folder"};
    return parts.joinIntoString("/");
}

juce::String outputName(const juce::String& relative, const std::optional<OutputFormat>& format)
{
    const auto extension = extensionOf(relative);
    if (format)
    {
        try
        {
            if (extension.isNotEmpty() && formatForName(relative) == *format)
                return relative;
        }
        catch (const Failure&)
        {
        }
        return withoutExtension(relative) + "." + extensionFor(*format);
    }
    for (const char* kept : {"wav", "flac", "aif", "aiff", "mp3", "ogg", "oga", "opus", "m4a"})
        if (extension == kept)
            return relative;
    for (const char* mp4 : {"m4b", "mp4", "mov"})
        if (extension == mp4)
            return withoutExtension(relative) + ".m4a";
    return withoutExtension(relative) + (extension == "aifc" ? ".aiff" : ".wav");
}

bool folderExists(const juce::String& folder)
{
    return kindOfPath(folder) == PathKind::folder;
}

juce::String folderOf(const juce::String& path)
{
    return path.upToLastOccurrenceOf("/", false, false);
}

// Whether an output may be written (or is skipped): the single-file rules where its folder
// exists, otherwise whether the folder can be made. Returns whether it exists.
bool checkOutput(const juce::String& name, const std::vector<FileIdentity>& inputs,
                 std::map<juce::String, bool>& folders)
{
    const auto folder = folderOf(name);
    auto known = folders.find(folder);
    if (known == folders.end())
        known = folders.emplace(folder, folderExists(folder)).first;
    if (!known->second)
    {
        checkFolderCanBeMade(folder, name);
        return false;
    }
    OutputPath path;
    path.check(name);
    for (const auto& input : inputs)
        if (path.isFile(input))
            fail("'" + name +
                 "' is one of the inputs; not overwriting it (choose an output "
                 "folder outside the inputs)");
    return path.exists();
}
} // namespace

const char* extensionFor(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::wav:
        return "wav";
    case OutputFormat::flac:
        return "flac";
    case OutputFormat::aiff:
        return "aiff";
    case OutputFormat::mp3:
        return "mp3";
    case OutputFormat::ogg:
        return "ogg";
    case OutputFormat::opus:
        return "opus";
    case OutputFormat::m4a:
        return "m4a";
    }
    return "wav";
}

BatchPlan planBatch(const BatchRequest& request)
{
    if (request.quality && request.format && !isLossy(*request.format))
        throw UsageError{"--quality is for .mp3, .ogg, .opus and .m4a outputs, not --format " +
                         juce::String(extensionFor(*request.format))};
    const auto outKind = kindOfPath(request.outDir);
    if (outKind != PathKind::missing && outKind != PathKind::folder)
        fail("the output folder '" + request.outDir + "' is not a folder");

    std::vector<FileIdentity> outputFolders;
    for (const auto& folder : {std::optional<juce::String>(request.outDir), request.pictures})
        if (FileIdentity id; folder && identityOf(*folder, id))
            outputFolders.push_back(id);

    Finder finder(outputFolders);
    for (const auto& given : request.inputs)
        finder.addGiven(
            given, given.trimCharactersAtEnd("/").fromLastOccurrenceOf("/", false, false), false);
    for (const auto& listed : request.listed)
        finder.addGiven(listed, mirroredPath(listed), true);

    // Every output of the whole batch, against each other.
    const bool ignoreCase = namesIgnoreCase(request.outDir);
    struct Named
    {
        Candidate candidate;
        juce::String relative;
    };
    std::vector<Named> named;
    std::map<juce::String, size_t> byKey;
    for (auto& candidate : finder.found)
    {
        const auto relative = candidate.skipReason.isEmpty()
                                  ? outputName(candidate.relative, request.format)
                                  : candidate.relative;
        if (candidate.skipReason.isEmpty())
        {
            const auto key = ignoreCase ? relative.toLowerCase() : relative;
            const auto [at, isNew] = byKey.emplace(key, named.size());
            if (!isNew)
                fail("'" + named[at->second].candidate.input + "' and '" + candidate.input +
                     "' would both be written to '" + join(request.outDir, relative) +
                     "'; rename one of them or render them into different folders");
        }
        named.push_back({candidate, relative});
    }
    std::sort(named.begin(), named.end(),
              [](const Named& a, const Named& b) { return a.relative < b.relative; });

    BatchPlan plan;
    plan.notes = finder.notes;
    std::map<juce::String, bool> folders;
    juce::StringArray existing;
    for (size_t i = 0; i < named.size(); ++i)
    {
        if ((int)(i % (size_t)request.shards) != request.shard - 1)
            continue;
        const auto& [candidate, relative] = named[i];
        if (candidate.skipReason.isNotEmpty())
        {
            plan.skipped.push_back({candidate.input, {}, candidate.skipReason});
            continue;
        }
        PlannedFile file;
        file.input = candidate.input;
        file.output = join(request.outDir, relative);
        file.format = formatForName(file.output);
        file.makeFolders = true;
        file.inputBytes = candidate.bytes;
        if (request.pictures)
            file.picture = join(*request.pictures, relative + ".png");
        if (request.quality && !isLossy(file.format))
            throw UsageError{"--quality is for .mp3, .ogg, .opus and .m4a outputs, not '" +
                             file.output + "'"};

        bool exists = checkOutput(file.output, finder.inputIdentities, folders);
        if (file.picture)
            exists = checkOutput(*file.picture, finder.inputIdentities, folders) || exists;
        if (exists && request.existing == BatchRequest::Existing::skip)
        {
            plan.skipped.push_back({file.input, file.output, "its output exists"});
            continue;
        }
        if (exists && request.existing == BatchRequest::Existing::refuse)
            existing.add(file.output);
        plan.files.push_back(std::move(file));
    }
    if (!existing.isEmpty())
        fail("'" + existing[0] + "' exists" +
             (existing.size() > 1 ? " (and " + juce::String(existing.size() - 1) + " more outputs)"
                                  : juce::String()) +
             "; add --overwrite to replace, or --skip-existing to keep and render the rest");

    if (request.report)
    {
        const auto report = fileFor(*request.report);
        for (const auto& file : plan.files)
            if (fileFor(file.output) == report ||
                (file.picture && fileFor(*file.picture) == report))
                fail("the report '" + *request.report + "' would be written over an output");
        OutputPath path;
        path.check(*request.report);
        for (const auto& input : finder.inputIdentities)
            if (path.isFile(input))
                fail("the report '" + *request.report +
                     "' is one of the inputs; not "
                     "overwriting it");
    }
    return plan;
}
} // namespace qimtool
