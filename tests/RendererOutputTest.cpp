// Where qim-pitch writes: every kind of path a user may name as an output, made in the test's own
// folder (device nodes and FIFOs included). Whatever happens, nothing the user had is lost:
// not the input, not an existing output, not its permissions, and no stray file is left.

#include "RendererTestSupport.h"

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace qimtest;

namespace
{
// Input length in frames for every render here; a rendered WAV must then decode to this plus
// qimtool::tailSamples frames.
constexpr int frames = 4000;

// One row of the table test: how to set up the folder, the arguments after "render in.wav", the
// expected exit code and stderr text, and which snapshot names may differ afterwards.
struct OutputCase
{
    const char* what;
    std::function<void(const ScratchFolder&)> prepare;
    juce::StringArray outputArgs; // after "render in.wav"
    // The rows here use 0 for success, 1 for a refused or failed write, and 2 for an extension
    // that is rejected.
    int exitCode;
    // An empty string means stderr must be empty; otherwise stderr must start with "qim-pitch: "
    // and contain this text.
    const char* stderrSays;
    // Names are snapshot keys relative to the folder, so when only a link's target is rewritten
    // the target is listed, and the link must stay as it was.
    std::vector<std::string> changed; // what may differ afterwards
    // Runs after the snapshot comparison; most rows leave it empty, so the loop tests it before
    // calling it.
    std::function<void(const ScratchFolder&)> check = {};
};

void makeFile(const ScratchFolder& dir, const char* name, const char* text, mode_t mode)
{
    // The mode is set by chmod after writing, so it is exact whatever the umask, and a 0444 file
    // could still be written first.
    writeBytes(dir.file(name), text);
    chmod((dir / name).c_str(), mode);
}

void makeNode(const ScratchFolder& dir, const char* name, mode_t kind, dev_t device)
{
    // ASSERT inside a void helper returns only from the helper, so a failed mknod is reported but
    // the calling test goes on.
    ASSERT_EQ(mknod((dir / name).c_str(), kind | 0666, device), 0) << name;
}

mode_t modeOf(const ScratchFolder& dir, const char* name)
{
    // lstat reports a symlink's own mode rather than its target's; a missing name gives 0 because
    // `info` starts zeroed. Type bits are included, so callers mask with 07777.
    struct stat info = {};
    lstat((dir / name).c_str(), &info);
    return info.st_mode;
}

void expectRenderedWav(const ScratchFolder& dir, const char* name)
{
    const auto decoded = decodeWithJuce(dir.file(name));
    EXPECT_TRUE(decoded.ok) << name;
    // With frames = 4000, that is 4000 + tailSamples samples per channel.
    EXPECT_EQ(decoded.audio.getNumSamples(), frames + qimtool::tailSamples) << name;
}

class RendererOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two channels of 48 kHz, 16-bit noise; the table test makes its own copy of this file in
        // each case's folder instead.
        writeWithJuce<juce::WavAudioFormat>(dir.file("in.wav"), sixteenBitNoise(2, frames), 48000,
                                            16);
    }

    ScratchFolder dir;
};

// Reads a FIFO until its writer closes it, or stops after `limit` bytes.
class FifoReader
{
public:
    // Opening with O_NONBLOCK succeeds at once without a writer, so the read end exists before the
    // tool starts and its open for writing does not wait.
    FifoReader(const std::string& path, size_t limit = SIZE_MAX)
        : thread(
              [this, path, limit]
              {
                  // Close-on-exec: a tool started meanwhile must not hold the read end as well.
                  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                  // At most 3000 polls of up to 10 ms each, about 30 s when nothing arrives, or
                  // until `limit` bytes have come.
                  for (int polls = 0; fd >= 0 && polls < 3000 && bytes.size() < limit; ++polls)
                  {
                      pollfd p{fd, POLLIN, 0};
                      poll(&p, 1, 10);
                      char buffer[65536];
                      const auto n =
                          read(fd, buffer, std::min(sizeof(buffer), limit - bytes.size()));
                      // A read of 0 before any byte means no writer has opened the FIFO yet, so
                      // the loop goes on waiting; a failed non-blocking read also just loops.
                      if (n > 0)
                          bytes.append(buffer, (size_t)n);
                      else if (n == 0 && !bytes.empty())
                          break; // the writer closed it
                  }
                  // With a limit this close can come while the tool is still writing, so its later
                  // writes fail with a broken pipe.
                  if (fd >= 0)
                      close(fd);
              })
    {
    }

    // Blocks until the thread ends. `bytes` is read only after the join, so the thread and the
    // caller never use it at once. It must be called before destruction, because destroying a
    // joinable std::thread ends the program.
    const std::string& finish()
    {
        thread.join();
        return bytes;
    }

private:
    // Declared before `thread`: members are built in order, and the thread uses `bytes` as soon as
    // it starts.
    std::string bytes;
    std::thread thread;
};
} // namespace

TEST_F(RendererOutput, WritesIntoWhatItMayAndRefusesTheRestLosingNothing)
{
    // 251 'n's plus ".wav" make 255 bytes. It is static so the check lambda can use it without a
    // capture.
    static const std::string longName = std::string(251, 'n') + ".wav";
    const OutputCase cases[] = {
        {"a character device of our own is written into, not replaced",
         [](auto& d) { makeNode(d, "null", S_IFCHR, makedev(1, 3)); },
         {"null"},
         0,
         "",
         {}},
        {"a full device reports the disk as full",
         [](auto& d) { makeNode(d, "full", S_IFCHR, makedev(1, 7)); },
         {"full"},
         1,
         "cannot write 'full': No space left on device",
         {}},
        {"a block device is never written",
         [](auto& d) { makeNode(d, "disk", S_IFBLK, makedev(240, 0)); },
         {"disk"},
         1,
         "is a block device",
         {}},
        {"a directory",
         [](auto& d) { ASSERT_TRUE(d.file("out.wav").createDirectory()); },
         {"out.wav"},
         1,
         "'out.wav' is a directory",
         {}},
        {"a read-only file stays as it is",
         [](auto& d) { makeFile(d, "out.wav", "keep me", 0444); },
         {"out.wav"},
         1,
         "'out.wav' is read-only",
         {}},
        {"a private file is replaced and stays private",
         [](auto& d) { makeFile(d, "out.wav", "old", 0600); },
         {"out.wav"},
         0,
         "",
         {"out.wav"},
         [](auto& d)
         {
             // Masking with 07777 drops the file type bits, so only the permissions are compared;
             // the replacement must keep 0600.
             EXPECT_EQ(modeOf(d, "out.wav") & 07777, 0600u);
             expectRenderedWav(d, "out.wav");
         }},
        {"a group-writable file keeps its bits",
         [](auto& d) { makeFile(d, "out.wav", "old", 0664); },
         {"out.wav"},
         0,
         "",
         {"out.wav"},
         [](auto& d) { EXPECT_EQ(modeOf(d, "out.wav") & 07777, 0664u); }},
        {"a symlink writes to its target and stays a link",
         [](auto& d)
         {
             makeFile(d, "target.wav", "old", 0640);
             // The relative target resolves against the link's own folder.
             ASSERT_EQ(symlink("target.wav", (d / "link.wav").c_str()), 0);
         },
         {"link.wav"},
         0,
         "",
         {"target.wav"},
         [](auto& d)
         {
             // modeOf uses lstat, so this proves the link was not replaced by a regular file.
             EXPECT_TRUE(S_ISLNK(modeOf(d, "link.wav")));
             EXPECT_EQ(modeOf(d, "target.wav") & 07777, 0640u);
             expectRenderedWav(d, "target.wav");
         }},
        {"a dangling symlink creates its target",
         [](auto& d) { ASSERT_EQ(symlink("made.wav", (d / "link.wav").c_str()), 0); },
         {"link.wav"},
         0,
         "",
         {"made.wav"},
         [](auto& d) { expectRenderedWav(d, "made.wav"); }},
        {"a hard link of the input",
         [](auto& d) { ASSERT_EQ(link((d / "in.wav").c_str(), (d / "hard.wav").c_str()), 0); },
         {"hard.wav"},
         1,
         "'hard.wav' is the input file",
         {}},
        {"the input by another spelling",
         [](auto& d) { ASSERT_TRUE(d.file("sub").createDirectory()); },
         {"sub/../in.wav"},
         1,
         "is the input file",
         {}},
        {"a symlink to the input",
         [](auto& d) { ASSERT_EQ(symlink("in.wav", (d / "link.wav").c_str()), 0); },
         {"link.wav"},
         1,
         "is the input file",
         {}},
        {"a spectrogram that is the input",
         [](auto& d) { ASSERT_EQ(symlink("in.wav", (d / "pic.png").c_str()), 0); },
         {"out.wav", "--spectrogram", "pic.png"},
         1,
         "'pic.png' is the input file",
         {}},
        {"a spectrogram that is OUT (existing)",
         [](auto& d)
         {
             // Both outputs resolve to the one existing file.
             makeFile(d, "out.wav", "old", 0644);
             ASSERT_EQ(symlink("out.wav", (d / "pic.png").c_str()), 0);
         },
         {"out.wav", "--spectrogram", "pic.png"},
         1,
         "'out.wav' and 'pic.png' are the same file",
         {}},
        {"a spectrogram that is OUT (new, spelt differently)",
         [](auto&) {},
         {"take", "--spectrogram", "./take"},
         1,
         "are the same file",
         {}},
        {"a name as long as the file system allows (255 bytes)",
         [](auto&) {},
         {juce::String(longName)},
         0,
         "",
         {longName},
         [](auto& d) { expectRenderedWav(d, longName.c_str()); }},
        {"a folder that does not exist",
         [](auto&) {},
         {"no/such/out.wav"},
         1,
         "no such directory",
         {}},
        {"an extension qim-pitch does not write", [](auto&) {}, {"out.wma"}, 2, "not .wma", {}},
        {"a spectrogram that is not named .png",
         [](auto&) {},
         {"out.wav", "--spectrogram", "pic.jpg"},
         2,
         "not .jpg",
         {}},
    };

    // Each row gets its own folder and a fresh in.wav, so nodes or outputs from an earlier row
    // cannot affect a later one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchFolder own;
        writeWithJuce<juce::WavAudioFormat>(own.file("in.wav"), sixteenBitNoise(2, frames), 48000,
                                            16);
        c.prepare(own);
        // Taken after `prepare`, so the prepared entries count as the state before the run.
        const auto before = snapshot(own.path());
        juce::StringArray args{"render", "in.wav"};
        args.addArray(c.outputArgs);
        const auto r = own.run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.stderrSays[0] == 0)
        {
            EXPECT_TRUE(r.err.isEmpty()) << r.err;
        }
        else
        {
            EXPECT_TRUE(r.err.startsWith("qim-pitch: ") && r.err.contains(c.stderrSays)) << r.err;
        }
        // The whole folder is compared, in.wav included, so a refused row must leave the input
        // byte for byte.
        EXPECT_TRUE(onlyChanged(before, snapshot(own.path()), c.changed));
        if (c.check)
            c.check(own);
    }
}

TEST_F(RendererOutput, ATerminalIsRefused)
{
    // grantpt and unlockpt must succeed before the terminal's other end can be used; stat on its
    // name then gives its device number in st_rdev.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    struct stat terminal = {};
    ASSERT_EQ(stat(ptsname(master), &terminal), 0);
    // A node of our own for the same terminal, so that no system path is handed over.
    makeNode(dir, "tty", S_IFCHR, terminal.st_rdev);
    const auto before = snapshot(dir.path());

    const auto r = dir.run({"render", "in.wav", "tty"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("'tty' is a terminal")) << r.err;
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
    // The master is closed only after the run, so the terminal exists while the tool checks it.
    close(master);
}

TEST_F(RendererOutput, AFifoReceivesTheWholeFileAndStaysAFifo)
{
    // A regular file made with the same arguments; the FIFO must deliver exactly these bytes.
    ASSERT_EQ(dir.run({"render", "in.wav", "reference.wav", "--pitch", "-3"}).exitCode, 0);
    const auto reference = dir.file("reference.wav");
    juce::MemoryBlock expected;
    reference.loadFileAsData(expected);

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir / "via-link.wav").c_str()), 0);
    // The second pass writes through a symlink to the same FIFO, so the reader always opens "fifo"
    // itself.
    for (const char* target : {"fifo", "via-link.wav"})
    {
        SCOPED_TRACE(target);
        const auto before = snapshot(dir.path());
        // Built before the run, so the read end is open when the tool opens the FIFO.
        FifoReader reader(dir / "fifo");
        const auto r = dir.run({"render", "in.wav", target, "--pitch", "-3"});
        const auto& received = reader.finish();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(received, std::string((const char*)expected.getData(), expected.getSize()))
            << "the stream differs from the file (header written last?)";
        // snapshot never opens a FIFO, so this checks only that "fifo" and the link are still what
        // they were.
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
    }
}

// Lossy files through a FIFO: MP3 and M4A are made in memory and written whole at the end (the
// LAME tag and the MP4 sample tables, at the file's start, are known only once the audio is
// encoded), so the FIFO receives the very bytes of a regular file; Ogg pages only go forward
// and are streamed (each stream has a serial number of its own, so only the audio is the same).
TEST_F(RendererOutput, AFifoReceivesCompleteLossyFiles)
{
    for (const juce::String format : {"mp3", "m4a", "ogg", "opus"})
    {
        SCOPED_TRACE(format);
        // The regular file is made first, so it is part of `before` and must stay unchanged by the
        // FIFO render.
        const auto regular = "file." + format, fifo = "fifo." + format;
        ASSERT_EQ(dir.run({"render", "in.wav", regular, "--pitch", "-3"}).exitCode, 0);
        ASSERT_EQ(mkfifo((dir / fifo.toStdString()).c_str(), 0600), 0);
        const auto before = snapshot(dir.path());
        FifoReader reader(dir / fifo.toStdString());
        const auto r = dir.run({"render", "in.wav", fifo, "--pitch", "-3"});
        const auto received = reader.finish();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.isEmpty()) << r.err;
        EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));

        if (format == "mp3" || format == "m4a")
        {
            EXPECT_EQ(received, readBytes(dir.file(regular)));
        }
        // FFmpeg 5.1 decodes an M4A's padding beyond the end its edit list gives (ffprobe and
        // qim-pitch read the edit list: the M4A tests check the length with them).
        if (format == "m4a")
            continue;
        // "received" is written after the snapshot comparison, so it does not count as left
        // behind; ffmpeg reads it from the folder.
        writeBytes(dir.file("received"), received);
        juce::String error;
        const auto decoded = decodeWithFfmpeg(dir, "received", 2, {}, &error);
        EXPECT_EQ(decoded.getNumSamples(), frames + qimtool::tailSamples) << error;
        // The received stream must decode to the same samples as the regular file.
        EXPECT_TRUE(sameSamples(decoded, decodeWithFfmpeg(dir, regular, 2)));
    }
}

TEST_F(RendererOutput, AReaderThatLeavesEndsTheRenderCleanly)
{
    // More than a pipe holds, so that the render is still writing when the reader has gone.
    writeWithJuce<juce::WavAudioFormat>(dir.file("long.wav"), sixteenBitNoise(2, 100000), 48000,
                                        16);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto before = snapshot(dir.path());
    // The reader stops after 100 bytes and closes its end while the render still has audio to
    // write.
    FifoReader reader(dir / "fifo", 100);
    // With --spectrogram as well, onlyChanged below also checks that no pic.png is left after the
    // failure.
    const auto r = dir.run({"render", "long.wav", "fifo", "--spectrogram", "pic.png"});
    reader.finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot write 'fifo': Broken pipe (its reader closed it)")) << r.err;
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
}

// The system's own refusals, as another user.
TEST_F(RendererOutput, AnotherUsersRefusalsAreNamedAndLoseNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    makeFile(dir, "owned.wav", "root's", 0644);
    const auto before = snapshot(dir.path());
    // setpriv runs the tool with user and group 65534 and no supplementary groups.
    const ToolOptions asNobody{{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
    // The folder is 0755 and owned by root, so "out.wav" cannot be created there, and the 0644
    // "owned.wav" cannot be written.
    for (const char* target : {"out.wav", "owned.wav"})
    {
        const auto r = dir.run({"render", "in.wav", target}, asNobody);
        EXPECT_EQ(r.exitCode, 1) << target;
        EXPECT_TRUE(r.err.contains("Permission denied")) << target << ": " << r.err;
    }
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {}));
}

// A full and a read-only file system: a small one of the test's own, in a mount namespace of the
// tool's own; the script shows what the target folder holds afterwards.
TEST_F(RendererOutput, FullAndReadOnlyFileSystemsAreNamedAndLoseNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // 30000 stereo 16-bit frames are 120000 bytes of samples, more than the 64k file system holds.
    writeWithJuce<juce::WavAudioFormat>(dir.file("long.wav"), sixteenBitNoise(2, 30000), 48000, 16);
    ASSERT_TRUE(dir.file("small").createDirectory());
    struct Case
    {
        const char* mountOptions;
        const char* says;
    };
    for (const Case c : {Case{"size=64k", "No space left on device"},
                         Case{"size=64k,ro", "Read-only file system"}})
    {
        SCOPED_TRACE(c.mountOptions);
        // sh -c puts the tool's path in $0 and its arguments in $@; printf writes "keep" with no
        // newline, and the tool's exit status is kept through cat and ls.
        const juce::String script =
            juce::String(
                "mount -t tmpfs -o size=64k tmpfs small && printf keep > small/out.wav && ") +
            "mount -o remount," + c.mountOptions + " small && \"$0\" \"$@\"; status=$?; " +
            "cat small/out.wav; ls -A small; exit $status";
        // unshare -m gives the shell a mount namespace of its own, so the tmpfs mounts never
        // appear outside it.
        const auto r = dir.run({"render", "long.wav", "small/out.wav"},
                               {{"unshare", "-m", "sh", "-c", script}});
        // A failed unshare or mount shows in stderr with that prefix, and the test is skipped
        // rather than failed.
        if (r.err.contains("unshare:") || r.err.contains("mount:"))
            GTEST_SKIP() << "no private mounts here, so no full or read-only file system to "
                            "write to: "
                         << r.err;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err;
        // "keep" from cat runs straight into "out.wav\n" from ls, which proves the old bytes
        // survived and no other name was left.
        EXPECT_EQ(r.out, "keepout.wav\n") << "the old output and nothing else";
    }
}
