// qim-pitch rendering many files at once (render IN... --out-dir DIR), and one file through
// standard input and output: run as a user runs them and held to single renders, byte for byte.

#include "RendererTestSupport.h"

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimtest;

namespace
{
class RendererBatch : public ::testing::Test
{
protected:
    juce::File file(const juce::String& name) const { return dir.file(name); }
    ToolRun run(const juce::StringArray& args) const { return dir.run(args); }

    // A shell command line in the scratch folder, with qim-pitch as $Q.
    ToolRun shell(const juce::String& script) const
    {
        return dir.runProgram({"sh", "-c", "Q='" QIM_PITCH_EXE "'; " + script});
    }

    // A small library: mixed formats, rates and channel counts in a tree, with things in it
    // that are not audio.
    void makeLibrary()
    {
        ASSERT_TRUE(file("Lib/drums/loops").createDirectory());
        ASSERT_TRUE(file("Lib/.cache").createDirectory());
        writeWithJuce<juce::WavAudioFormat>(file("Lib/kick.wav"), sixteenBitNoise(2, 7000, 1),
                                            48000.0, 16);
        writeWithJuce<juce::WavAudioFormat>(file("Lib/drums/snare.wav"),
                                            sixteenBitNoise(1, 5000, 2), 44100.0, 16);
        writeWithJuce<juce::FlacAudioFormat>(file("Lib/drums/loops/groove.flac"),
                                             sixteenBitNoise(2, 9000, 3), 96000.0, 16);
        writeWithJuce<juce::AiffAudioFormat>(file("Lib/drums/hat.aiff"),
                                             sixteenBitNoise(2, 3000, 4), 48000.0, 24);
        ASSERT_EQ(dir.runProgram({"sox", "Lib/kick.wav", "-t", "w64", "Lib/pad.w64"}).exitCode, 0);
        ASSERT_TRUE(file("Lib/notes.txt").replaceWithText("tempo 120"));
        ASSERT_TRUE(file("Lib/drums/._snare.wav").replaceWithText("resource fork"));
        ASSERT_TRUE(file("Lib/kick.wav").copyFileTo(file("Lib/.cache/kick.wav")));
    }

    // The library's audio files and the outputs a batch names after them.
    const std::vector<std::pair<juce::String, juce::String>> library{
        {"Lib/kick.wav", "kick.wav"},
        {"Lib/pad.w64", "pad.wav"},
        {"Lib/drums/snare.wav", "drums/snare.wav"},
        {"Lib/drums/hat.aiff", "drums/hat.aiff"},
        {"Lib/drums/loops/groove.flac", "drums/loops/groove.flac"}};

    // Each output of the batch in `outDir` is byte for byte a single render of its input.
    void expectSingleRenders(const juce::String& outDir, const juce::StringArray& options)
    {
        for (const auto& [input, output] : library)
        {
            const auto single = "single." + output.fromLastOccurrenceOf(".", false, false);
            juce::StringArray args{"render", input, single};
            args.addArray(options);
            const auto r = run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(readBytes(file(outDir + "/" + output)), readBytes(file(single)))
                << output << " " << options.joinIntoString(" ");
            file(single).deleteFile();
        }
    }

    ScratchFolder dir;
};

juce::StringArray lines(const juce::String& text)
{
    juce::StringArray result;
    result.addLines(text);
    result.removeEmptyStrings();
    return result;
}

// The report's objects by input.
std::map<juce::String, juce::var> reportByInput(const juce::File& report)
{
    std::map<juce::String, juce::var> byInput;
    for (const auto& line : lines(report.loadFileAsString()))
    {
        const auto object = juce::JSON::parse(line);
        EXPECT_TRUE(object.isObject()) << line;
        byInput[object["input"].toString()] = object;
    }
    return byInput;
}
} // namespace

TEST_F(RendererBatch, MirrorsATreeOfMixedFormatsAndEqualsSingleRendersOnBothPluginPaths)
{
    makeLibrary();
    const auto before = snapshot(dir.path());
    const juce::StringArray settings[] = {
        {"--pitch", "-12", "--block", "333"},
        {"--program", "Detune", "--mix", "70", "--plugin", QIM_VST3_BUNDLE_PATH}};
    int run_ = 0;
    for (const auto& s : settings)
    {
        const juce::String out = "Out" + juce::String(++run_);
        juce::StringArray args{"render", "Lib", "--out-dir", out,
                               "--jobs", "2",   "--report",  out + ".jsonl"};
        args.addArray(s);
        const auto r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.contains("rendered 5 files")) << r.err;
        EXPECT_TRUE(r.err.contains("'Lib/notes.txt'")) << r.err;
        EXPECT_TRUE(r.err.contains("'Lib/drums/._snare.wav'")) << r.err;
        expectSingleRenders(out, s);

        const auto report = reportByInput(file(out + ".jsonl"));
        for (const auto& [input, output] : library)
        {
            ASSERT_EQ(report.count(input), 1u) << input;
            EXPECT_EQ(report.at(input)["status"].toString(), "rendered");
            EXPECT_EQ(report.at(input)["output"].toString(), out + "/" + output);
            EXPECT_GT((int)report.at(input)["frames"], 2048);
        }
        EXPECT_EQ(report.at("Lib/notes.txt")["status"].toString(), "skipped");
        EXPECT_EQ(report.at("Lib/.cache")["status"].toString(), "skipped");
    }
    std::vector<std::string> changed{"Out1", "Out1.jsonl", "Out2", "Out2.jsonl"};
    for (const auto& out : {"Out1", "Out2"})
    {
        changed.push_back(std::string(out) + "/drums");
        changed.push_back(std::string(out) + "/drums/loops");
        for (const auto& [input, output] : library)
            changed.push_back(std::string(out) + "/" + output.toStdString());
    }
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), changed));
}

TEST_F(RendererBatch, FormatPicturesAndListsFromStandardInput)
{
    makeLibrary();
    // A list as find -print0 makes it, and one a line: each is mirrored by its path as written.
    auto r = shell("printf 'Lib/drums/snare.wav\\0./Lib/kick.wav\\0' | $Q render --files-from - "
                   "--out-dir Nul --format flac --spectrogram Pictures --pitch 5");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* output : {"Nul/Lib/drums/snare.flac", "Nul/Lib/kick.flac",
                               "Pictures/Lib/kick.flac.png", "Pictures/Lib/drums/snare.flac.png"})
        EXPECT_TRUE(file(output).existsAsFile()) << output;
    r = run(
        {"render", "Lib/kick.wav", "single.flac", "--pitch", "5", "--spectrogram", "single.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes(file("Nul/Lib/kick.flac")), readBytes(file("single.flac")));

    ASSERT_TRUE(file("list.txt").replaceWithText("Lib/drums\r\n\nLib/pad.w64\n"));
    r = run({"render", "--files-from", "list.txt", "--out-dir", "Lines", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* output : {"Lines/Lib/drums/snare.wav", "Lines/Lib/drums/hat.aiff",
                               "Lines/Lib/drums/loops/groove.flac", "Lines/Lib/pad.wav"})
        EXPECT_TRUE(file(output).existsAsFile()) << output;
    EXPECT_FALSE(file("Lines/Lib/kick.wav").exists());

    // A list that is a pipe with a name, as `--files-from <(find ... -print0)` gives.
    r = shell("mkfifo list.fifo && { printf 'Lib/kick.wav\\0Lib/pad.w64\\0' >list.fifo & } && "
              "$Q render --files-from list.fifo --out-dir Fifo --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* output : {"Fifo/Lib/kick.wav", "Fifo/Lib/pad.wav"})
        EXPECT_TRUE(file(output).existsAsFile()) << output;
}

TEST_F(RendererBatch, RefusesBeforeWritingAnything)
{
    makeLibrary();
    writeWithJuce<juce::FlacAudioFormat>(file("Lib/kick.flac"), sixteenBitNoise(2, 500), 48000.0,
                                         16);
    ASSERT_TRUE(file("Done/kick.wav").create());
    ASSERT_TRUE(file("Done/kick.wav").replaceWithText("an earlier render"));
    ASSERT_TRUE(file("a.wav").replaceWithText("not audio but named so"));
    ASSERT_TRUE(file("up.txt").replaceWithText("../Lib/kick.wav\n"));
    const auto before = snapshot(dir.path());

    const Refusal cases[] = {
        {{"render", "Lib", "--out-dir", "Out", "--format", "wav"},
         1,
         "'Lib/kick.flac' and 'Lib/kick.wav' would both be written to 'Out/kick.wav'"},
        {{"render", "Lib/kick.wav", "Lib/.cache/kick.wav", "--out-dir", "Out"},
         1,
         "would both be written to 'Out/kick.wav'"},
        {{"render", "Lib", "--out-dir", "Lib"}, 1, "'Lib' is the output folder"},
        {{"render", "Lib/kick.wav", "--out-dir", "Lib"}, 1, "is one of the inputs"},
        {{"render", "Lib/kick.wav", "--out-dir", "Done"}, 1, "'Done/kick.wav' exists"},
        {{"render", "Lib", "--out-dir", "a.wav"}, 1, "'a.wav' is not a folder"},
        {{"render", "Lib", "--out-dir", "Out", "--report", "Lib/kick.wav"},
         1,
         "is one of the inputs"},
        {{"render", "Lib", "--out-dir", "Out", "--report", "Out/kick.wav"},
         1,
         "would be written over an output"},
        {{"render", "Lib", "--out-dir", "Out", "--report", "Pictures/kick.wav.png", "--spectrogram",
          "Pictures"},
         1,
         "would be written over an output"},
        // Pictures in a folder that is one of the outputs, whichever is rendered first.
        {{"render", "Lib", "--out-dir", "Out", "--spectrogram", "Out/kick.wav"},
         1,
         "'Out/kick.wav' would be the render of 'Lib/kick.wav' and a folder for 'Out/kick.wav/"},
        {{"render", "Lib", "--out-dir", "Out", "--spectrogram", "Out", "--report",
          "Out/pad.wav.png/r.jsonl"},
         1,
         "'Out/pad.wav.png' would be the spectrogram of 'Lib/pad.w64' and a folder for "
         "'Out/pad.wav.png/r.jsonl' (the report)"},
        {{"render", "--files-from", "up.txt", "--out-dir", "Out"}, 2, "has '..' in it"},
        {{"render", "Lib", "--out-dir", "Out", "--overwrite", "--skip-existing"},
         2,
         "exclude each other"},
        {{"render", "-", "--out-dir", "Out"}, 2, "'-' (standard input) is for rendering one"},
        {{"render", "--out-dir", "Out"}, 2, "needs at least one input"},
        {{"render", "Lib", "--out-dir", ""}, 2, "--out-dir needs a path"},
        {{"render", "Lib", "--out-dir", "Out", "--jobs", "0"}, 2, "--jobs 0 is outside 1 to 64"},
        {{"render", "Lib", "--out-dir", "Out", "--shard", "3/2"}, 2, "--shard 3 is outside"},
        {{"render", "Lib", "--out-dir", "Out", "--shard", "2"}, 2, "--shard needs K/N"},
        {{"render", "Lib", "--out-dir", "Out", "--format", "wma"}, 2, "--format wma is not"},
        {{"render", "Lib", "--out-dir", "Out", "--format", "wav", "--quality", "3"},
         2,
         "--quality is for"},
        {{"render", "Lib/kick.wav", "out.wav", "--jobs", "2"}, 2, "--jobs is for rendering many"},
        {{"render", "Lib/kick.wav", "out.wav", "--format", "flac"},
         2,
         "--format is for standard output"},
    };
    for (const auto& c : cases)
        expectRefused(dir, c, before);

    // What --skip-existing keeps and --overwrite replaces.
    auto r = run({"render", "Lib/kick.wav", "--out-dir", "Done", "--skip-existing"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.contains("'Lib/kick.wav' (its output exists)")) << r.err;
    EXPECT_EQ(file("Done/kick.wav").loadFileAsString(), "an earlier render");
    r = run({"render", "Lib/kick.wav", "--out-dir", "Done", "--overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(decodeWithJuce(file("Done/kick.wav")).ok);
}

TEST_F(RendererBatch, AFailedFileIsReportedAndTheRestGoOn)
{
    makeLibrary();
    // A WAV of a codec qim-pitch does not decode: recognised as audio, refused when read.
    writeBytes(file("Lib/broken.wav"), wav::riff(wav::fmt(2, 2, 48000, 4, 2048) +
                                                 wav::chunk("data", std::string(4096, 0))));

    auto r = run({"render", "Lib", "--out-dir", "Out", "--report", "report.jsonl"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.contains("failed: cannot read 'Lib/broken.wav'")) << r.err;
    EXPECT_TRUE(r.err.contains("rendered 5 files of 6")) << r.err;
    const auto report = reportByInput(file("report.jsonl"));
    EXPECT_EQ(report.at("Lib/broken.wav")["status"].toString(), "failed");
    EXPECT_TRUE(report.at("Lib/broken.wav")["message"].toString().contains("Lib/broken.wav"));
    EXPECT_FALSE(file("Out/broken.wav").exists());
    expectSingleRenders("Out", {});

    // With --fail-fast and one job, nothing after the failure (in name order) is started.
    r = run({"render", "Lib", "--out-dir", "Fast", "--fail-fast", "--jobs", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.contains("stopped at the first failure")) << r.err;
    EXPECT_FALSE(file("Fast/kick.wav").exists()); // "kick.wav" sorts after "broken.wav"
    EXPECT_FALSE(file("Fast/drums").exists());
}

TEST_F(RendererBatch, ShardsAreDisjointAndTogetherTheWholeBatch)
{
    makeLibrary();
    auto r = run({"render", "Lib", "--out-dir", "Whole"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto whole = snapshot(dir.path() + "/Whole");

    std::set<juce::String> seen;
    for (int k = 1; k <= 3; ++k)
    {
        const juce::StringArray args{"render",    "Lib",
                                     "--out-dir", "Sharded",
                                     "--shard",   juce::String(k) + "/3",
                                     "--report",  "shard" + juce::String(k) + ".jsonl"};
        r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& [input, object] :
             reportByInput(file("shard" + juce::String(k) + ".jsonl")))
        {
            if (object["status"].toString() == "rendered")
            {
                EXPECT_TRUE(seen.insert(object["output"].toString()).second)
                    << input << " rendered by two shards";
            }
        }
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(snapshot(dir.path() + "/Sharded"), whole);
}

// Interrupted with its progress line on a terminal: the files in progress are removed, the
// finished ones kept and named in the summary, and the same command with --skip-existing
// completes the batch exactly.
TEST_F(RendererBatch, AnInterruptedBatchResumesWithNothingLostOrHalfWritten)
{
    ASSERT_TRUE(file("Long").createDirectory());
    for (int i = 0; i < 8; ++i)
        writeWithJuce<juce::WavAudioFormat>(file("Long/take" + juce::String(i) + ".wav"),
                                            sixteenBitNoise(2, 48000 * 5, (unsigned)i), 48000.0,
                                            16);
    TerminalRun tool(dir, {"render", "Long", "--out-dir", "Out", "--jobs", "2", "--block", "1",
                           "--plugin", QIM_VST3_BUNDLE_PATH});
    // Once a file is done, interrupt. The two jobs may finish their first files together, so
    // the line's first count above nought can be 1 or 2 (or a little more on a busy machine).
    ASSERT_TRUE(tool.waitFor(R"(\] [1-5] of 8 files)")) << tool.screen();
    tool.signal(SIGINT);
    const int status = tool.finish();
    const auto& screen = tool.screen();

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_NE(screen.find("qim-pitch: interrupted: the "), std::string::npos) << screen;
    // One file or two were in progress, depending on where the other job was.
    EXPECT_NE(screen.find(" removed; "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\nqim-pitch: interrupted\r\n"), std::string::npos) << screen;
    const auto kept = snapshot(dir.path() + "/Out");
    EXPECT_GE(kept.size(), 1u);
    EXPECT_LT(kept.size(), 8u);
    for (const auto& [name, entry] : kept)
        EXPECT_EQ(name.rfind('.', 0), std::string::npos) << "a partial file is left: " << name;

    auto r = run({"render", "Long", "--out-dir", "Out", "--skip-existing", "--block", "1",
                  "--plugin", QIM_VST3_BUNDLE_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({"render", "Long", "--out-dir", "Again", "--block", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(snapshot(dir.path() + "/Out"), snapshot(dir.path() + "/Again"));
}

// Memory grows with the jobs, not with the length of the files: two ten-minute files on two
// jobs stay far below what one of them holds.
TEST_F(RendererBatch, MemoryStaysBoundedWithLongFiles)
{
    ASSERT_TRUE(file("Long").createDirectory());
    writeWithJuce<juce::WavAudioFormat>(file("Long/a.wav"), sixteenBitNoise(2, 48000 * 600, 5),
                                        48000.0, 16);
    ASSERT_TRUE(file("Long/a.wav").copyFileTo(file("Long/b.wav")));
    const auto r = run({"render", "Long", "--out-dir", "Out", "--jobs", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(file("Out/a.wav").getSize(), file("Out/b.wav").getSize());
    const double outputMb = (double)file("Out/a.wav").getSize() / (1024.0 * 1024.0);
    RecordProperty("PeakMemoryMb", juce::String((double)r.peakMemoryKb / 1024.0, 1).toStdString());
    EXPECT_GT(outputMb, 200.0);
    EXPECT_LT((double)r.peakMemoryKb / 1024.0, 64.0) << "each output is " << outputMb << " MB";
}

TEST_F(RendererBatch, StandardInputAndOutputAsSoxAndFfmpegUsersWriteThem)
{
    writeWithJuce<juce::WavAudioFormat>(file("in.wav"), sixteenBitNoise(2, 20000), 48000.0, 16);
    auto r = run({"render", "in.wav", "file.wav", "--pitch", "-3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto expected = readBytes(file("file.wav"));

    // In through a pipe (with the unknown sizes ffmpeg leaves in a WAV, AIFF or Wave64 it
    // streams), and as a file redirected into standard input; out through a pipe and into a
    // redirected file.
    const juce::String pipelines[] = {
        "ffmpeg -nostdin -v error -i in.wav -f wav - | $Q render - out.wav --pitch -3",
        "ffmpeg -nostdin -v error -i in.wav -f aiff - | $Q render - out.wav --pitch -3",
        "ffmpeg -nostdin -v error -i in.wav -f w64 - | $Q render - out.wav --pitch -3",
        "cat in.wav | $Q render - out.wav --pitch -3",
        "$Q render - out.wav --pitch -3 < in.wav",
        "$Q render in.wav - --pitch -3 | cat > out.wav",
        "$Q render - - --pitch -3 < in.wav > out.wav"};
    for (const auto& pipeline : pipelines)
    {
        file("out.wav").deleteFile();
        r = shell(pipeline);
        ASSERT_EQ(r.exitCode, 0) << pipeline << ": " << r.err;
        EXPECT_EQ(r.err, "") << pipeline;
        EXPECT_EQ(readBytes(file("out.wav")), expected) << pipeline;
    }
    EXPECT_FALSE(file("-").exists());

    // The format of standard output comes from --format.
    r = run({"render", "in.wav", "single.aiff", "--pitch", "-3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({"render", "in.wav", "-", "--pitch", "-3", "--format", "aiff"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.outBytes, readBytes(file("single.aiff")));

    // A cut file arriving through a pipe gets the warning a cut file gets.
    const auto whole = readBytes(file("in.wav"));
    writeBytes(file("cut.wav"), whole.substr(0, whole.size() / 2));
    r = shell("cat cut.wav | $Q render - out.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.contains("warning")) << r.err;

    // A terminal is refused on either side.
    for (const auto& [args, says] :
         {std::pair<juce::StringArray, const char*>{{"render", "-", "out.wav"},
                                                    "standard input is a terminal"},
          std::pair<juce::StringArray, const char*>{{"render", "in.wav", "-"},
                                                    "standard output is a terminal"}})
    {
        TerminalRun tool(dir, args);
        const int status = tool.finish();
        const auto& screen = tool.screen();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << screen;
        EXPECT_NE(screen.find(says), std::string::npos) << screen;
    }
}
