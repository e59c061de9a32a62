// qim-pitch over a real music library: names in any encoding kept as their bytes from the
// argument, folder or list to the output and shown escaped, every format the readers read found
// in folders, and everything that cannot be read said as a failure.

#include "PathText.h"
#include "RendererTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimtest;
using qimtool::pathBytes;
using qimtool::shownText;
using qimtool::textFromBytes;

namespace
{
class RendererLibrary : public ::testing::Test
{
protected:
    // A file or folder in the scratch folder, by the bytes of its name.
    std::string at(const std::string& name) const { return dir / name; }
    bool exists(const std::string& name) const
    {
        struct stat info = {};
        return lstat(at(name).c_str(), &info) == 0;
    }
    static std::string readWhole(const std::string& path)
    {
        std::string bytes;
        const int fd = open(path.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0;)
            bytes.append(buffer, (size_t)n);
        if (fd >= 0)
            close(fd);
        return bytes;
    }
    void copy(const std::string& from, const std::string& to) const
    {
        const auto bytes = readWhole(at(from));
        const int fd = open(at(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << to;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
    }
    ToolRun run(const juce::StringArray& args) const { return dir.run(args); }
    // A shell command line in the scratch folder, with qim-pitch as $Q.
    ToolRun shell(const juce::String& script) const
    {
        return dir.runProgram({"sh", "-c", "Q='" QIM_PITCH_EXE "'; " + script});
    }

    // What a user reads: valid UTF-8 with no control character but the line breaks.
    static void expectShownSafely(const std::string& text)
    {
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text.data(), (int)text.size())) << text;
        for (const char c : text)
            EXPECT_FALSE(((unsigned char)c < 0x20 && c != '\n') || c == 0x7f)
                << "a control character reached the terminal: " << text;
    }

    void makePlainWav() const
    {
        writeWithJuce<juce::WavAudioFormat>(dir.file("plain.wav"), sixteenBitNoise(2, 3000, 5),
                                            48000.0, 16);
    }

    ScratchFolder dir;
};

// Names a music library holds: bytes that are not UTF-8 (Latin-1, a cut sequence, a long run
// of lead bytes), characters that would act on a terminal, and ordinary text.
const std::vector<std::string> awkwardNames{
    std::string(20, '\xf0') + ".wav",
    "x\xe9.wav",
    "cut\xe2\x82.wav",
    "line\nqim-pitch: rendered 7 files.wav",
    "\x1b[31mred.wav",
    "caf\xc3\xa9.wav",
    "back\\slash.wav",
};
} // namespace

TEST_F(RendererLibrary, NamesAreBytesFromArgumentsFoldersAndListsToOutputsAndReports)
{
    makePlainWav();
    ASSERT_EQ(run({"render", "plain.wav", "plain-out.wav"}).exitCode, 0);
    const auto expected = readWhole(at("plain-out.wav"));
    ASSERT_EQ(mkdir(at("Lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("Lib/d\xe9").c_str(), 0755), 0);
    std::vector<std::string> inputs;
    for (const auto& name : awkwardNames)
        inputs.push_back("Lib/" + name);
    inputs.push_back("Lib/d\xe9/w\xe9.wav");
    for (const auto& input : inputs)
        copy("plain.wav", input);

    // One file, named on the command line: rendered, and its name shown escaped.
    for (const auto& name : awkwardNames)
    {
        SCOPED_TRACE(shownText(textFromBytes(name)));
        auto r = run({"render", textFromBytes("Lib/" + name), "one.wav"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readWhole(at("one.wav")), expected);
        expectShownSafely(r.errBytes);
        // An output it cannot write, named after the input: a mistake in the command, said
        // with the name escaped.
        r = run({"render", "plain.wav", textFromBytes("Lib/" + name + ".xyz")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("not .xyz")) << r.err;
        expectShownSafely(r.errBytes);
    }

    // A folder, named files and lists: every output mirrors its input's bytes exactly.
    auto r = run({"render", "Lib", "--out-dir", "Out", "--report", "report.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectShownSafely(r.errBytes);

    // No name forges a line: the one summary line is the real one.
    int summaries = 0;
    for (const auto& line : juce::StringArray::fromLines(r.err))
        summaries += line.startsWith("qim-pitch: rendered") ? 1 : 0;
    EXPECT_EQ(summaries, 1) << r.err;
    EXPECT_TRUE(r.err.contains("qim-pitch: rendered 8 files")) << r.err;

    const auto report = readWhole(at("report.jsonl"));
    expectShownSafely(report);
    std::set<juce::String> reported;
    for (const auto& line : juce::StringArray::fromLines(juce::String::fromUTF8(report.c_str())))
        if (line.isNotEmpty())
        {
            const auto object = juce::JSON::parse(line);
            EXPECT_EQ(object["status"].toString(), "rendered") << line;
            reported.insert(object["input"].toString());
        }
    for (const auto& input : inputs)
    {
        SCOPED_TRACE(shownText(textFromBytes(input)));
        EXPECT_EQ(readWhole(at("Out/" + input.substr(4))), expected);
        EXPECT_EQ(reported.count(juce::String::fromUTF8(shownText(textFromBytes(input)).c_str())),
                  1u);
    }

    r = run({"render", textFromBytes("Lib/d\xe9/w\xe9.wav"), "--out-dir", "Named"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readWhole(at("Named/w\xe9.wav")), expected);

    std::string nulList, lineList;
    for (const auto& input : inputs)
    {
        nulList += input + '\0';
        if (input.find('\n') == std::string::npos)
            lineList += input + "\n";
    }
    writeBytes(dir.file("nul.list"), nulList);
    writeBytes(dir.file("line.list"), lineList);
    for (const char* list : {"nul", "line"})
    {
        r = run({"render", "--files-from", juce::String(list) + ".list", "--out-dir", list});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& input : inputs)
        {
            if (std::string(list) == "nul" || input.find('\n') == std::string::npos)
            {
                EXPECT_EQ(readWhole(at(std::string(list) + "/" + input)), expected)
                    << list << ": " << shownText(textFromBytes(input));
            }
        }
    }
}

// In a folder, audio is what the readers recognise, whatever the name: MP4 audio under each of
// its names, a WAV without an extension. A file named as audio that is not, or that is empty,
// is a failure with its reason; other files are skipped, and hidden ones not read.
TEST_F(RendererLibrary, AFolderTakesWhatTheReadersReadAndTellsWhatItCannot)
{
    makePlainWav();
    ASSERT_EQ(mkdir(at("Lib").c_str(), 0755), 0);
    const auto ffmpeg = dir.runProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", "plain.wav", "-c:a", "aac", "Lib/song.m4a"});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    for (const char* name : {"Lib/video.mp4", "Lib/book.m4b", "Lib/clip.mov"})
        copy("Lib/song.m4a", name);
    copy("plain.wav", "Lib/no-extension");
    writeBytes(dir.file("Lib/take.wav"), "a take that was never recorded");
    writeBytes(dir.file("Lib/empty.flac"), "");
    writeBytes(dir.file("Lib/notes.txt"), "tempo 120");
    writeBytes(dir.file("Lib/.DS_Store"), "finder");
    writeBytes(dir.file("Lib/._song.m4a"), "resource fork");

    const auto r = run({"render", "Lib", "--out-dir", "Out", "--report", "report.jsonl"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.contains("rendered 5 files of 7")) << r.err;
    EXPECT_TRUE(r.err.contains("failed: cannot read 'Lib/take.wav': it is not an audio file"))
        << r.err;
    EXPECT_TRUE(r.err.contains("failed: cannot read 'Lib/empty.flac': the file is empty")) << r.err;
    for (const char* output :
         {"Out/song.m4a", "Out/video.m4a", "Out/book.m4a", "Out/clip.m4a", "Out/no-extension.wav"})
        EXPECT_TRUE(exists(output)) << output;
    const std::map<juce::String, juce::String> statuses{
        {"Lib/take.wav", "failed"},       {"Lib/empty.flac", "failed"},
        {"Lib/notes.txt", "skipped"},     {"Lib/.DS_Store", "skipped"},
        {"Lib/._song.m4a", "skipped"},    {"Lib/video.mp4", "rendered"},
        {"Lib/no-extension", "rendered"},
    };
    std::map<juce::String, juce::String> reported;
    for (const auto& line :
         juce::StringArray::fromLines(dir.file("report.jsonl").loadFileAsString()))
        if (line.isNotEmpty())
            reported[juce::JSON::parse(line)["input"].toString()] =
                juce::JSON::parse(line)["status"].toString();
    for (const auto& [input, status] : statuses)
        EXPECT_EQ(reported[input], status) << input;
    EXPECT_FALSE(exists("Out/take.wav"));
}

// As an ordinary user: a folder or file that cannot be read is a failure with the system's
// reason, and the rest of the batch goes on.
TEST_F(RendererLibrary, PermissionErrorsAreFailuresWithTheSystemsReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    makePlainWav();
    for (const char* folder : {"Lib", "Lib/locked", "Closed", "Out"})
        ASSERT_EQ(mkdir(at(folder).c_str(), 0755), 0) << folder;
    for (const char* file : {"Lib/ok.wav", "Lib/secret.wav", "Lib/locked/x.wav", "Closed/y.wav"})
        copy("plain.wav", file);
    ASSERT_EQ(chown(at("Out").c_str(), 65534, 65534), 0);
    for (const char* hidden : {"Lib/secret.wav", "Lib/locked", "Closed"})
        ASSERT_EQ(chmod(at(hidden).c_str(), 0), 0);

    const ToolOptions asNobody{{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
    const auto r = dir.run({"render", "Lib", "Closed", "--out-dir", "Out"}, asNobody);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (const char* says :
         {"failed: cannot read the folder 'Lib/locked': Permission denied",
          "failed: cannot read 'Lib/secret.wav': Permission denied",
          "failed: cannot read the folder 'Closed': Permission denied", "rendered 1 file of 4"})
        EXPECT_TRUE(r.err.contains(says)) << says << "\n" << r.err;
    EXPECT_TRUE(exists("Out/ok.wav"));
}

// Standard input or output closed when qim-pitch starts (cron, daemons): using it fails at once
// with the system's reason; nothing opened later takes its place.
TEST_F(RendererLibrary, ClosedStandardStreamsFailAtOnceAndNeverCatchOtherFiles)
{
    makePlainWav();
    struct Case
    {
        const char* script;
        const char* says;
    };
    for (const auto& c :
         {Case{"$Q render plain.wav - >&-", "cannot write to standard output: Bad file descriptor"},
          Case{"$Q render - out.wav <&-", "cannot read 'standard input': Bad file descriptor"},
          Case{"$Q render --files-from - --out-dir Out <&-",
               "cannot read 'standard input': Bad file descriptor"}})
    {
        SCOPED_TRACE(c.script);
        const auto r = shell(c.script);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.err.contains(c.says)) << r.err;
        EXPECT_FALSE(exists("out.wav"));
        EXPECT_FALSE(exists("Out"));
    }
    // With all three closed, a render that does not use them writes its file as usual.
    ASSERT_EQ(run({"render", "plain.wav", "open.wav"}).exitCode, 0);
    const auto r = shell("$Q render plain.wav closed.wav <&- >&- 2>&-");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readWhole(at("closed.wav")), readWhole(at("open.wav")));
}

// A file that appears at an output's name while the render runs (another program, a second
// batch into the same folder) is never replaced: the name was free when it was checked, and the
// finished file goes into place only if it still is.
TEST_F(RendererLibrary, AFileThatAppearsWhileRenderingIsNotReplaced)
{
    makePlainWav();
    const auto audio = readWhole(at("plain.wav"));

    // One file: its input comes through a pipe that the test holds, so the render waits for it;
    // once the first bytes are taken, the output has been checked.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t child = fork();
    if (child == 0)
    {
        dup2(feed[0], STDIN_FILENO);
        close(feed[1]);
        dup2(open("/dev/null", O_WRONLY), STDERR_FILENO); // its refusal is the exit status
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        execl(QIM_PITCH_EXE, QIM_PITCH_EXE, "render", "-", "out.wav", "--quiet", (char*)nullptr);
        _exit(127);
    }
    close(feed[0]);
    ASSERT_EQ(write(feed[1], audio.data(), 4096), 4096);
    for (int unread = 1; unread > 0;)
    {
        ASSERT_EQ(ioctl(feed[1], FIONREAD, &unread), 0);
        if (unread > 0)
            usleep(1000);
    }
    writeBytes(dir.file("out.wav"), "another program's file");
    ASSERT_EQ(write(feed[1], audio.data() + 4096, audio.size() - 4096),
              (ssize_t)(audio.size() - 4096));
    close(feed[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readWhole(at("out.wav")), "another program's file");

    // A batch: stopped while its temporary file is there (so before it moves it into place),
    // the name taken meanwhile, then let go on.
    writeWithJuce<juce::WavAudioFormat>(dir.file("long.wav"), sixteenBitNoise(2, 480000, 6),
                                        48000.0, 16);
    for (int attempt = 0;; ++attempt)
    {
        ASSERT_LT(attempt, 50) << "never caught the render before it finished";
        std::filesystem::remove_all(at("Out"));
        ASSERT_EQ(mkdir(at("Out").c_str(), 0755), 0);
        child = fork();
        if (child == 0)
        {
            dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
            if (chdir(dir.path().c_str()) != 0)
                _exit(126);
            execl(QIM_PITCH_EXE, QIM_PITCH_EXE, "render", "long.wav", "--out-dir", "Out", "--quiet",
                  (char*)nullptr);
            _exit(127);
        }
        std::string temporary;
        while (temporary.empty() && waitpid(child, &status, WNOHANG) == 0)
            for (const auto& entry : std::filesystem::directory_iterator(at("Out")))
                if (entry.path().filename().string().rfind(".long.wav.part-", 0) == 0)
                    temporary = entry.path().string();
        if (temporary.empty())
            continue; // it finished first
        kill(child, SIGSTOP);
        if (access(temporary.c_str(), F_OK) != 0)
        {
            kill(child, SIGCONT);
            waitpid(child, &status, 0);
            continue; // moved into place before it stopped
        }
        writeBytes(dir.file("Out/long.wav"), "the other batch's file");
        kill(child, SIGCONT);
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(readWhole(at("Out/long.wav")), "the other batch's file");
        EXPECT_FALSE(exists(temporary.substr(dir.path().size() + 1)));
        break;
    }
}
