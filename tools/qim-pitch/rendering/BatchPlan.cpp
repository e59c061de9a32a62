/*
 * Plans a batch render. A Finder walks the given and listed inputs in byte order and records each
 * entry as audio, skipped or failed. planBatch then names each output, refuses two inputs that map
 * to one output, and registers every path the batch creates. Next it keeps this shard's share,
 * checking each output and picture against existing files and the inputs. Both the walk and the
 * final order are sorted by bytes, so every shard computes the same list. readPathList parses a
 * list of inputs from a file or standard input.
 */
#include "BatchPlan.h"

#include "AudioInput.h"
#include "ByteSource.h"
#include "CreatedPaths.h"
#include "Failure.h"
#include "OutputFile.h"
#include "PathNames.h"
#include "PathText.h"
#ifdef _WIN32
#include "WindowsFiles.h"
#endif

#include <algorithm>
#include <map>
#include <set>

namespace qimtool
{
namespace
{
// A file or folder the batch met, and what becomes of it.
struct Candidate
{
    juce::String input;      // as the user would name it
    juce::String relative;   // its output's path under the output folder, before renaming
    juce::String skipReason; // left out, and why
    juce::String failure;    // cannot be rendered: the line that says why
    // The size of the input file, set only for audio.
    juce::int64 bytes = 0;

    bool isRendered() const { return skipReason.isEmpty() && failure.isEmpty(); }
};

Candidate audio(const juce::String& input, const juce::String& relative, juce::int64 bytes)
{
    return {input, relative, {}, {}, bytes};
}

Candidate skipped(const juce::String& input, const juce::String& relative,
                  const juce::String& reason)
{
    return {input, relative, reason, {}, 0};
}

Candidate failed(const juce::String& input, const juce::String& relative,
                 const juce::String& failure)
{
    return {input, relative, {}, failure, 0};
}

juce::String extensionOf(const juce::String& name)
{
    const auto base = fileNameOf(name);
    const int dot = base.lastIndexOfChar('.');
    // A leading dot is not an extension, so ".wav" has none, while "Take.WAV" gives "wav".
    return dot > 0 ? base.substring(dot + 1).toLowerCase() : juce::String();
}

juce::String withoutExtension(const juce::String& name)
{
    const auto base = fileNameOf(name);
    const int dot = base.lastIndexOfChar('.');
    // Only the last dot of the file name counts. For example, "x.d/song.flac" becomes "x.d/song",
    // and a name without an extension is returned unchanged.
    return dot > 0 ? name.dropLastCharacters(base.length() - dot) : name;
}

// Names are ordered by their bytes, the same on every machine whatever their encoding.
bool byBytes(const juce::String& a, const juce::String& b)
{
    return pathBytes(a) < pathBytes(b);
}

class Finder
{
public:
    // These are the identities of the output and pictures folders, which the walk must not read.
    Finder(std::vector<FileIdentity> outputFolders) : skipFolders(std::move(outputFolders)) {}

    void addGiven(const juce::String& path, const juce::String& relative, bool listed)
    {
        const auto info = lookAt(path);
        // A folder given directly that turns out to be an output folder stops the batch, whereas
        // one met during the walk is only noted. A given folder's contents go straight under the
        // output folder, while a listed folder keeps its mirrored path.
        if (info.kind == PathKind::folder)
        {
            FileIdentity id;
            if (identityOf(path, id) && isSkippedFolder(id))
                fail("'" + path + "' is the output folder; it cannot be an input as well");
            std::vector<FileIdentity> above;
            walk(path, listed ? relative : juce::String(), above);
            return;
        }
        // A file named by the user is rendered whatever its name; reading it says what it is.
        add(audio(path, relative, info.size));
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
        // Only rendered inputs are recorded, so that later checks can refuse to overwrite one of
        // them.
        if (candidate.isRendered() && identityOf(candidate.input, id))
            inputIdentities.push_back(id);
        found.push_back(std::move(candidate));
    }

    void walk(const juce::String& folder, const juce::String& relative,
              std::vector<FileIdentity>& above)
    {
        FileIdentity id;
        // A folder whose identity cannot be read is walked without the loop and output-folder
        // checks.
        const bool identified = identityOf(folder, id);
        if (identified)
        {
            // `above` holds the folders on the current path from the walk's root. Finding this
            // folder there means a link leads back up.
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
        try
        {
            auto names = namesInFolder(folder);
            // Sorting by bytes makes the order of `found`, and so the plan, the same on every
            // machine.
            std::sort(names.begin(), names.end(), byBytes);
            for (const auto& name : names)
                consider(joinPath(folder, name), joinPath(relative, name), name, above);
        }
        catch (const Failure& failure)
        {
            // A folder that cannot be listed becomes one failed entry, and the rest of the batch
            // goes on.
            add(failed(folder, relative, failure.message));
        }
        // The folder is popped so that its siblings do not count it as an ancestor.
        if (identified)
            above.pop_back();
    }

    // One entry of a folder: a folder to walk, audio to render, or something skipped or failed.
    void consider(const juce::String& path, const juce::String& inside, const juce::String& name,
                  std::vector<FileIdentity>& above)
    {
#ifdef _WIN32
        if (const auto why = windows::unopenableName(name); why.isNotEmpty())
            return add(failed(path, inside, "cannot read '" + path + "': " + why));
#endif
        const auto info = lookAt(path);
        // Hidden names are skipped only during a walk; a hidden file given directly is still
        // rendered.
        const bool hidden = name.startsWithChar('.');
        switch (info.kind)
        {
        case PathKind::folder:
            if (hidden)
                return add(skipped(path, inside, "a hidden folder, not read"));
            return walk(path, inside, above);
        case PathKind::other:
            return add(skipped(path, inside, "not a regular file"));
        case PathKind::missing:
            // A missing entry with a problem reported is a failure, while one that simply points
            // at nothing is skipped.
            if (info.problem.isNotEmpty())
                return add(failed(path, inside, "cannot read '" + path + "': " + info.problem));
            return add(skipped(path, inside, "gone, or a link to nothing"));
        case PathKind::file:
            break;
        }
        if (hidden)
            return add(skipped(path, inside, "a hidden file, not read"));
        juce::String why;
        switch (contentOf(path, why))
        {
        case FileContent::audio:
            return add(audio(path, inside, info.size));
        case FileContent::unreadable:
            return add(failed(path, inside, why));
        case FileContent::notAudio:
            // A file whose name claims audio but whose content is not audio is reported as failed
            // rather than quietly skipped.
            if (nameSaysAudio(name))
                return add(failed(path, inside, why));
            return add(skipped(path, inside, "not audio"));
        }
    }

    std::vector<FileIdentity> skipFolders;
};

// A listed path, mirrored under the output folder as it is written: "./" and "/" at its start
// and "." in it dropped; ".." would lead out of the output folder and is refused. On Windows a
// drive or share at its start becomes a folder of that name ("D:\x" as "D/x", "\\server\share\x"
// as "server/share/x"), since Windows allows no ':' in a name.
juce::String mirroredPath(const juce::String& listed)
{
#ifdef _WIN32
    auto path = listed.replaceCharacter('\\', '/');
    // The "\\?\" and "\\.\" prefixes are dropped first, together with "UNC", so
    // "\\?\UNC\server\share\x" mirrors as "server/share/x".
    if (path.startsWith("//?/") || path.startsWith("//./"))
    {
        path = path.substring(4);
        if (path.startsWithIgnoreCase("UNC/"))
            path = path.substring(4);
    }
    if (path.length() >= 2 && juce::CharacterFunctions::isLetter(path[0]) && path[1] == ':')
        path = path.substring(0, 1) + "/" + path.substring(2);
#else
    const auto& path = listed;
#endif
    juce::StringArray parts;
    // Empty parts from leading or doubled separators go, as do "." parts, so "./a//b/./c.wav"
    // becomes "a/b/c.wav".
    parts.addTokens(path, "/", "");
    parts.removeEmptyStrings();
    parts.removeString(".");
    if (parts.contains(".."))
        throw UsageError{"the listed path '" + listed +
                         "' has '..' in it; its output would be outside the output folder"};
#ifdef _WIN32
    for (const auto& part : parts)
        if (part.containsChar(':'))
            throw UsageError{"the listed path '" + listed + "' has a ':' inside a name"};
#endif
    return parts.joinIntoString("/");
}

juce::String outputName(const juce::String& relative, const std::optional<OutputFormat>& format)
{
    const auto extension = extensionOf(relative);
    // With --format, a name is kept when its extension already means that format. An extension
    // formatForName rejects just gets replaced, so "a.flac" becomes "a.wav" under --format wav.
    if (format)
    {
        try
        {
            if (extension.isNotEmpty() && formatForName(relative) == *format)
                return relative;
        }
        catch (const UsageError&)
        {
        }
        return withoutExtension(relative) + "." + extensionFor(*format);
    }
    // Without --format, the formats listed here keep their extension. The mp4 family becomes .m4a,
    // .aifc becomes .aiff, and anything else, including no extension, becomes .wav, so "take.caf"
    // turns into "take.wav".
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

// Whether an output may be written (or is skipped): the single-file rules where its folder
// exists, otherwise whether the folder can be made. Returns whether it exists.
bool checkOutput(const juce::String& name, const std::vector<FileIdentity>& inputs,
                 std::map<juce::String, bool>& folders)
{
    const auto folder = folderOf(name);
    auto known = folders.find(folder);
    // Folder existence is cached, so each folder is looked up once across the batch. Nothing can
    // exist inside a folder that does not exist yet, which only needs to be makeable.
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

juce::StringArray readPathList(const juce::String& source)
{
    std::string bytes;
    try
    {
        if (source == "-")
        {
            // The stream's size is read first and the buffer is then trimmed to the bytes actually
            // read.
            const auto list = openStandardInput();
            bytes.resize((size_t)list->size());
            bytes.resize(list->read(0, bytes.data(), bytes.size()));
        }
        else
            bytes = readToEnd(source);
    }
    catch (const Failure& failure)
    {
        fail("cannot read the list of inputs: " + failure.message);
    }
    // Any NUL byte makes the list NUL-separated, and newlines then stay part of names. Otherwise
    // lines are split on newlines with a trailing CR dropped. Empty entries are ignored, so
    // "a\r\nb\n\n" gives "a" and "b".
    const bool nulSeparated = bytes.find('\0') != std::string::npos;
    juce::StringArray paths;
    size_t from = 0;
    // Running one past the end closes a last entry that has no separator after it.
    for (size_t i = 0; i <= bytes.size(); ++i)
        if (i == bytes.size() || bytes[i] == (nulSeparated ? '\0' : '\n'))
        {
            size_t end = i;
            if (!nulSeparated && end > from && bytes[end - 1] == '\r')
                --end;
            if (end > from)
                paths.add(textFromBytes(bytes.data() + from, end - from));
            from = i + 1;
        }
    return paths;
}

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
    // This is reached only for a value outside the enumeration.
    return "wav";
}

BatchPlan planBatch(const BatchRequest& request)
{
    // A lossless --format with --quality fails before any folder is walked.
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
    {
        auto trimmed = given;
        // Trailing separators are stripped, but not the root, so "music/" is named "music" while
        // "/" stays "/". The path itself is passed to the Finder unchanged.
        while (trimmed.length() > rootLengthOf(trimmed) && isSeparator(trimmed.getLastCharacter()))
            trimmed = trimmed.dropLastCharacters(1);
        finder.addGiven(given, fileNameOf(trimmed), false);
    }
    for (const auto& listed : request.listed)
        finder.addGiven(listed, mirroredPath(listed), true);

    // Every output of the whole batch, against each other.
    const bool ignoreCase =
        namesIgnoreCase(request.outDir) || (request.pictures && namesIgnoreCase(*request.pictures));
    struct Named
    {
        Candidate candidate;
        juce::String relative;
    };
    std::vector<Named> named;
    std::map<juce::String, size_t> byKey;
    for (auto& candidate : finder.found)
    {
        // Skipped and failed entries keep their path and stay out of the collision check.
        const auto relative = candidate.isRendered()
                                  ? outputName(candidate.relative, request.format)
                                  : candidate.relative;
        if (candidate.isRendered())
        {
            const auto key = ignoreCase ? relative.toLowerCase() : relative;
            // `byKey` maps each output name to its first entry, so a clash names both inputs.
            const auto [at, isNew] = byKey.emplace(key, named.size());
            if (!isNew)
                fail("'" + named[at->second].candidate.input + "' and '" + candidate.input +
                     "' would both be written to '" + joinPath(request.outDir, relative) +
                     "'; rename one of them or render them into different folders");
        }
        named.push_back({candidate, relative});
    }
    // Sorting by output path fixes the order every shard splits up.
    std::sort(named.begin(), named.end(),
              [](const Named& a, const Named& b) { return byBytes(a.relative, b.relative); });

    // Every path the whole batch creates, against each other: outputs, pictures, their
    // folders and the report.
    CreatedPaths created(ignoreCase);
    if (request.report)
        created.addFile(*request.report, "the report");
    for (const auto& [candidate, relative] : named)
        if (candidate.isRendered())
        {
            created.addFile(joinPath(request.outDir, relative),
                            "the render of '" + candidate.input + "'");
            if (request.pictures)
                created.addFile(joinPath(*request.pictures, relative + ".png"),
                                "the spectrogram of '" + candidate.input + "'");
        }

    BatchPlan plan;
    plan.notes = finder.notes;
    std::map<juce::String, bool> folders;
    juce::StringArray existing;
    for (size_t i = 0; i < named.size(); ++i)
    {
        // Shards are numbered from 1, and entry i belongs to shard (i mod shards) + 1: with 3
        // shards, shard 2 takes entries 1, 4, 7 and so on. Skipped and failed entries are split
        // the same way, so each is reported by one shard.
        if ((int)(i % (size_t)request.shards) != request.shard - 1)
            continue;
        const auto& [candidate, relative] = named[i];
        if (candidate.skipReason.isNotEmpty())
        {
            plan.skipped.push_back({candidate.input, {}, candidate.skipReason});
            continue;
        }
        if (candidate.failure.isNotEmpty())
        {
            plan.failed.push_back({candidate.input, {}, candidate.failure});
            continue;
        }
        PlannedFile file;
        file.input = candidate.input;
        file.output = joinPath(request.outDir, relative);
        // outputName has given every rendered output a known extension.
        file.format = formatForName(file.output);
        file.makeFolders = true;
        file.inputBytes = candidate.bytes;
        if (request.pictures)
            file.picture = joinPath(*request.pictures, relative + ".png");
        // Without --format, an input kept as .wav or .flac can still meet --quality here.
        if (request.quality && !isLossy(file.format))
            throw UsageError{"--quality is for .mp3, .ogg, .opus and .m4a outputs, not '" +
                             file.output + "'"};

        bool exists = checkOutput(file.output, finder.inputIdentities, folders);
        // The picture is checked even when the output already exists, and either one existing
        // counts.
        if (file.picture)
            exists = checkOutput(*file.picture, finder.inputIdentities, folders) || exists;
        // In skip mode the entry is dropped. In refuse mode every clash is gathered so that one
        // message can name the first and count the rest; otherwise the entry is planned and
        // overwritten.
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
        const auto folder = folderOf(*request.report);
        // A report whose folder does not exist yet only needs that folder to be makeable.
        // Otherwise the report must pass the single-file checks and must not be one of the inputs.
        if (folder.isNotEmpty() && !folderExists(folder))
            checkFolderCanBeMade(folder, *request.report);
        else
        {
            OutputPath path;
            path.check(*request.report);
            for (const auto& input : finder.inputIdentities)
                if (path.isFile(input))
                    fail("the report '" + *request.report +
                         "' is one of the inputs; not "
                         "overwriting it");
        }
    }
    return plan;
}
} // namespace qimtool
