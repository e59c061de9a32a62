/*
 * Runs the qim-pitch executable and other programs from a scratch folder, captures what they
 * print, and compares the folder's contents before and after. ScratchFolder makes a private
 * temporary folder and runs each child in it with fork and exec, sending its standard output and
 * error to files kept outside the folder so that the folder's contents stay as the child left
 * them. snapshot records each entry's kind, permission bits, link target and bytes, and
 * onlyChanged compares two snapshots. TerminalRun runs the tool on a pseudo-terminal and collects
 * what it shows. The JUCE and ffmpeg decoders, the direct processor render, quantised noise and
 * little-endian WAV builders supply and check the audio.
 */
#include "RendererTestSupport.h"

#include "PathText.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qimtest
{
namespace
{
// A file that cannot be opened gives an empty string rather than an error.
std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
} // namespace

// mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string passed by
// data(); it throws when no folder could be made.
ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qim-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder");
    root = pattern;
    // Other users may look in (the tests that run the tool as another user need that).
    chmod(root.c_str(), 0755);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // Read-only folders made by a test are made writable again so that they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            chmod(it->path().c_str(), 0755);
    // Both the walk and the removal take an error_code, so failures are ignored and nothing is
    // thrown from the destructor.
    std::filesystem::remove_all(root, ignored);
}

// Puts the tool's path before `args` and hands the whole command to runProgram, so options such as
// a prefix or a timeout apply to the tool too.
ToolRun ScratchFolder::run(const juce::StringArray& args, const ToolOptions& options) const
{
    juce::StringArray command{QIM_PITCH_EXE};
    command.addArray(args);
    return runProgram(command, options);
}

TerminalRun::TerminalRun(const ScratchFolder& dir, const juce::StringArray& args)
{
    // The argument vector is built before the fork, so the child only has to change folder and
    // exec.
    std::vector<std::string> argv{QIM_PITCH_EXE};
    for (const auto& a : args)
        argv.push_back(qimtool::pathBytes(a));
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    // forkpty gives the child the terminal's other end as its standard input, output and error,
    // and gives the parent this end in `terminal`.
    child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0)
    {
        // The exit codes 99 for a failed chdir and 98 for a failed execv tell the two failures
        // apart in the wait status.
        if (chdir(dir.path().c_str()) != 0)
            _exit(99);
        execv(QIM_PITCH_EXE, pointers.data());
        _exit(98);
    }
}

TerminalRun::~TerminalRun()
{
    // Only a child that finish has not already reaped is killed and waited for, so no zombie is
    // left behind.
    if (child > 0 && !ended)
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (terminal >= 0)
        close(terminal);
}

void TerminalRun::read()
{
    char buffer[4096];
    pollfd p{terminal, POLLIN, 0};
    // When nothing arrives within 10 ms it returns unchanged, and waitFor's loop polls again.
    if (poll(&p, 1, 10) <= 0)
        return;
    const auto n = ::read(terminal, buffer, sizeof(buffer));
    if (n <= 0)
        outputEnded = true; // the program has ended and closed the terminal
    else
        shown.append(buffer, (size_t)n);
}

bool TerminalRun::waitFor(const std::string& pattern)
{
    // The search runs over everything shown so far, so a match split across two reads is still
    // found.
    const std::regex wanted(pattern);
    const auto appeared = [&] { return std::regex_search(shown, wanted); };
    while (!appeared() && !outputEnded)
        read();
    return appeared();
}

void TerminalRun::signal(int signalNumber) const
{
    kill(child, signalNumber);
}

// Each pass waits up to 10 ms, so the 60000 bound allows at most 6000 polls.
int TerminalRun::finish()
{
    // Everything it shows up to its end, when reading the terminal fails (within 60 s).
    for (int waited = 0; waited < 60000; waited += 10)
    {
        char buffer[4096];
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        const auto n = ::read(terminal, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        shown.append(buffer, (size_t)n);
    }
    int status = 0;
    // Reaps the child and sets `ended`, so the destructor will not kill it again.
    if (child > 0)
        waitpid(child, &status, 0);
    ended = true;
    return status;
}

ToolRun ScratchFolder::runProgram(const juce::StringArray& command,
                                  const ToolOptions& options) const
{
    // Its output goes to files outside the folder, so that the folder holds only what it wrote.
    char outPath[] = "/tmp/qim-tool-out-XXXXXX", errPath[] = "/tmp/qim-tool-err-XXXXXX";
    // mkstemp fills in each XXXXXX and opens the file; both descriptors are opened before the
    // fork, so the child inherits them.
    const int outFd = mkstemp(outPath), errFd = mkstemp(errPath);

    std::vector<std::string> argv;
    // Arguments made with textFromBytes reach the program as those bytes.
    for (const auto& p : options.prefix)
        argv.push_back(qimtool::pathBytes(p));
    for (const auto& a : command)
        argv.push_back(qimtool::pathBytes(a));

    const pid_t child = fork();
    if (child == 0)
    {
        if (chdir(root.c_str()) != 0)
            _exit(126);
        // After dup2 the child's standard output and error write into the two temporary files,
        // which the parent reads once the child has ended.
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        const int nothing = open("/dev/null", O_RDONLY); // standard input only
        dup2(nothing, STDIN_FILENO);
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        // execvp searches PATH, so a prefix such as "setpriv" or a command such as "ffmpeg" can be
        // given by name alone.
        execvp(pointers[0], pointers.data());
        _exit(127);
    }

    ToolRun result;
    int status = 0;
    rusage usage = {};
    // `waited` counts 10 ms sleeps, so the limit is timeoutSeconds * 100 steps: the default of 300
    // s gives 30000 steps.
    for (int waited = 0;; ++waited)
    {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (waited > options.timeoutSeconds * 100)
        {
            // The killed child is then reaped with a blocking wait4, and the note placed in `err`
            // comes before anything the child printed.
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            result.err =
                "(killed: still running after " + juce::String(options.timeoutSeconds) + " s)\n";
            break;
        }
        usleep(10000);
    }
    // A child ended by a signal leaves exitCode at -1 and sets `signal` instead.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    // ru_maxrss comes from the rusage that wait4 fills in for this child.
    result.peakMemoryKb = usage.ru_maxrss;
    result.outBytes = readWhole(outPath);
    // Text only: JUCE's UTF-8 conversion crashes on other bytes (audio, say).
    if (juce::CharPointer_UTF8::isValidString(result.outBytes.data(), (int)result.outBytes.size()))
        result.out = juce::String::fromUTF8(result.outBytes.data(), (int)result.outBytes.size());
    result.errBytes = readWhole(errPath);
    // Appended, not assigned, so a timeout note written above is kept.
    result.err += qimtool::textFromBytes(result.errBytes);
    close(outFd);
    close(errFd);
    // The temporary files are removed, so nothing of a run stays under /tmp.
    unlink(outPath);
    unlink(errPath);
    return result;
}

// Uses lstat, so a symlink is recorded as a link with its target and is never followed. Only
// regular files have their bytes read, so a FIFO or device node is never opened, and opening a
// FIFO could block.
Snapshot snapshot(const std::string& folder)
{
    Snapshot entries;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    {
        const auto path = it->path().string();
        struct stat info = {};
        if (lstat(path.c_str(), &info) != 0)
            continue;
        Entry entry;
        entry.mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode))
        {
            entry.kind = "link";
            entry.linkTarget = std::filesystem::read_symlink(path, ignored).string();
        }
        else if (S_ISREG(info.st_mode))
        {
            entry.kind = "file";
            entry.bytes = readWhole(path);
        }
        else if (S_ISDIR(info.st_mode))
            entry.kind = "dir";
        else if (S_ISFIFO(info.st_mode))
            entry.kind = "fifo";
        else if (S_ISCHR(info.st_mode))
            entry.kind = "char";
        else if (S_ISBLK(info.st_mode))
            entry.kind = "block";
        else
            entry.kind = "other";
        // Keys are relative to the folder: dropping the folder and its slash turns
        // "/tmp/qim-render-abc/sub/x" into "sub/x".
        entries[path.substr(folder.size() + 1)] = entry;
    }
    return entries;
}

void expectRefused(const ScratchFolder& dir, const Refusal& refusal, const Snapshot& before)
{
    const auto what = refusal.args.joinIntoString(" ");
    const auto r = dir.run(refusal.args);
    EXPECT_EQ(r.exitCode, refusal.exitCode) << what << ": " << r.err;
    EXPECT_TRUE(r.err.startsWith("qim-pitch: ") && r.err.contains(refusal.stderrSays))
        << what << ": " << r.err;
    // After trimming the end, any newline left means stderr held more than one line.
    EXPECT_EQ(r.err.trimEnd().indexOfChar('\n'), -1) << what << ": " << r.err;
    EXPECT_TRUE(onlyChanged(before, snapshot(dir.path()), {})) << what;
}

::testing::AssertionResult onlyChanged(const Snapshot& before, const Snapshot& after,
                                       const std::vector<std::string>& changed)
{
    // A name listed in `changed` is exempt both ways: it may be created, altered or removed.
    const auto expected = [&](const std::string& name)
    { return std::find(changed.begin(), changed.end(), name) != changed.end(); };
    // First pass: every earlier entry that is not exempt must still exist and compare equal in
    // kind, mode, link target and bytes.
    for (const auto& [name, entry] : before)
    {
        if (expected(name))
            continue;
        const auto found = after.find(name);
        if (found == after.end())
            return ::testing::AssertionFailure() << name << " was removed";
        if (!(found->second == entry))
            return ::testing::AssertionFailure()
                   << name << " was changed (" << entry.kind << " " << std::oct << entry.mode
                   << " -> " << found->second.kind << " " << found->second.mode << std::dec << ", "
                   << entry.bytes.size() << " -> " << found->second.bytes.size() << " bytes)";
    }
    // Second pass: any name that is new and not exempt counts as left behind.
    for (const auto& [name, entry] : after)
        if (!expected(name) && before.count(name) == 0)
            return ::testing::AssertionFailure() << name << " was left behind";
    return ::testing::AssertionSuccess();
}

void writeBytes(const juce::File& file, const std::string& bytes)
{
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string readBytes(const juce::File& file)
{
    return readWhole(file.getFullPathName().toStdString());
}

juce::AudioBuffer<float> decodeWithFfmpeg(const ScratchFolder& dir, const juce::String& name,
                                          int channels, const juce::StringArray& outputOptions,
                                          juce::String* error)
{
    // ffmpeg writes raw interleaved 32-bit float samples to standard output ("-"), and runProgram
    // keeps them byte for byte in outBytes.
    juce::StringArray command{"ffmpeg", "-nostdin", "-v", "error", "-i", name};
    command.addArray(outputOptions);
    command.addArray({"-f", "f32le", "-"});
    const auto r = dir.runProgram(command);
    if (error != nullptr)
        *error = r.err;
    if (r.exitCode != 0)
        return {};
    // For example, 64000 bytes of stereo give 64000 / 4 / 2 = 8000 frames; a partial frame at the
    // end is dropped.
    const auto frames = (int)(r.outBytes.size() / sizeof(float) / (size_t)channels);
    juce::AudioBuffer<float> audio(channels, frames);
    for (int n = 0; n < frames; ++n)
        for (int ch = 0; ch < channels; ++ch)
        {
            float value;
            // Sample ch of frame n sits at float index n * channels + ch, 4 bytes each.
            std::memcpy(&value, r.outBytes.data() + ((size_t)n * (size_t)channels + (size_t)ch) * 4,
                        sizeof(value));
            audio.setSample(ch, n, value);
        }
    return audio;
}

Decoded decodeWithJuce(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By content, like the renderer: some of the files have no extension or the wrong one.
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(file.createInputStream()));
    Decoded d;
    if (reader == nullptr)
        return d;
    d.audio.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&d.audio, 0, d.audio.getNumSamples(), 0, true, true);
    d.rate = reader->sampleRate;
    d.bits = reader->bitsPerSample;
    d.isFloat = reader->usesFloatingPointData;
    d.ok = true;
    return d;
}

// The buffer holds the input followed by `tail` zeroed samples, so the processor runs on through
// silence at a fixed 48000 Hz.
juce::AudioBuffer<float> renderDirectly(const juce::AudioBuffer<float>& input, int blockSize,
                                        float pitch, float mix, int tail)
{
    PitchProcessor processor;
    setLayout(processor, input.getNumChannels() == 1 ? juce::AudioChannelSet::mono()
                                                     : juce::AudioChannelSet::stereo());
    processor.prepareToPlay(48000.0, blockSize);
    setPlain(processor, Params::pitch, pitch);
    setPlain(processor, Params::mix, mix);
    juce::AudioBuffer<float> out(input.getNumChannels(), input.getNumSamples() + tail);
    out.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        out.copyFrom(ch, 0, input, ch, 0, input.getNumSamples());
    render(processor, out, blockSize);
    return out;
}

juce::AudioBuffer<float> sixteenBitNoise(int channels, int samples, unsigned seed)
{
    auto audio = noise(channels, samples, seed, 0.8f);
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < samples; ++n)
            audio.setSample(ch, n, std::round(audio.getSample(ch, n) * 32768.0f) / 32768.0f);
    return audio;
}

namespace wav
{
std::string u16(unsigned value)
{
    // Low byte first: 0x1234 gives the bytes 0x34 then 0x12.
    return {(char)(value & 0xff), (char)((value >> 8) & 0xff)};
}

std::string u32(std::uint32_t value)
{
    return u16(value & 0xffff) + u16(value >> 16);
}

std::string u64(std::uint64_t value)
{
    return u32((std::uint32_t)value) + u32((std::uint32_t)(value >> 32));
}

std::string chunk(const std::string& id, const std::string& body, bool pad)
{
    // The size field holds the body's unpadded length; with `pad`, a 3-byte body takes 8 + 3 + 1 =
    // 12 bytes. Passing pad false builds a chunk without the padding byte.
    auto bytes = id + u32((std::uint32_t)body.size()) + body;
    if (pad && body.size() % 2 != 0)
        bytes += '\0';
    return bytes;
}

std::string fmt(int tag, int channels, int rate, int bitsPerSample, int blockAlign)
{
    // The byte rate is rate * blockAlign, so 48000 Hz with a 4-byte block gives 192000.
    return chunk("fmt ", u16((unsigned)tag) + u16((unsigned)channels) + u32((std::uint32_t)rate) +
                             u32((std::uint32_t)(rate * blockAlign)) + u16((unsigned)blockAlign) +
                             u16((unsigned)bitsPerSample));
}

std::string fmtExtensible(int subFormat, int channels, int rate, int containerBits, int validBits)
{
    // For example, 2 channels in 24-bit containers give a block of 6 bytes.
    const int blockAlign = channels * containerBits / 8;
    const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    return chunk("fmt ", u16(0xfffe) + u16((unsigned)channels) + u32((std::uint32_t)rate) +
                             u32((std::uint32_t)(rate * blockAlign)) + u16((unsigned)blockAlign) +
                             u16((unsigned)containerBits) + u16(22) + u16((unsigned)validBits) +
                             u32(channels == 1 ? 4 : 3) + u16((unsigned)subFormat) + guidTail);
}

std::string pcm16(const juce::AudioBuffer<float>& audio)
{
    std::string bytes;
    for (int n = 0; n < audio.getNumSamples(); ++n)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            bytes += u16((unsigned)(std::int16_t)std::lround(audio.getSample(ch, n) * 32768.0f) &
                         0xffff);
    return bytes;
}

std::string riff(const std::string& chunks, std::int64_t riffSize)
{
    // The true size counts the 4 bytes of "WAVE" plus every chunk; a non-negative riffSize is
    // written instead, unchecked.
    const auto size = riffSize >= 0 ? (std::uint32_t)riffSize : (std::uint32_t)(4 + chunks.size());
    return "RIFF" + u32(size) + "WAVE" + chunks;
}
} // namespace wav
} // namespace qimtest
