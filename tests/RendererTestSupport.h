#pragma once

// Running qim-pitch as a user does, in a scratch folder of the test's own, and looking at what
// it left behind.

#include "RenderFile.h"
#include "SampleComparison.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qimtest
{
struct ToolRun
{
    int exitCode = -1;     // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    juce::String out, err; // what it printed (`out` only when it is text)
    std::string outBytes;  // its standard output byte for byte (audio, for a decoder)
    std::string errBytes;  // its standard error byte for byte
    long peakMemoryKb = 0; // its largest resident set
};

struct ToolOptions
{
    juce::StringArray prefix; // e.g. a command that runs it as another user
    int timeoutSeconds = 300;
};

// A folder of the test's own under the system's temporary folder, removed afterwards with
// everything in it (device nodes and FIFOs included).
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return root; }
    std::string operator/(const std::string& name) const { return root + "/" + name; }
    juce::File file(const juce::String& name) const
    {
        return juce::File(juce::String(root)).getChildFile(name);
    }

    // Runs qim-pitch with `args` in this folder.
    ToolRun run(const juce::StringArray& args, const ToolOptions& options = {}) const;
    // Runs another program (`command` is its name or path, then its arguments) in this folder.
    ToolRun runProgram(const juce::StringArray& command, const ToolOptions& options = {}) const;

private:
    std::string root;
};

// qim-pitch run in `dir` on a pseudo-terminal of its own (its standard input, output and error),
// as a user at a terminal runs it; what it shows is collected.
class TerminalRun
{
public:
    TerminalRun(const ScratchFolder& dir, const juce::StringArray& args);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what it shows until something matching `pattern` (an ECMAScript regular expression)
    // appears, or the program ends first; whether it appeared.
    bool waitFor(const std::string& pattern);
    void signal(int signalNumber) const;
    // Waits for it to end, reads the rest of the screen, and returns its wait status.
    int finish();

    const std::string& screen() const { return shown; }

private:
    void read();

    int terminal = -1;
    int child = -1;
    bool ended = false;
    bool outputEnded = false;
    std::string shown;
};

// What a folder holds: each entry's type, permission bits, link target and (for files) bytes.
struct Entry
{
    std::string kind; // "file", "dir", "link", "fifo", "char", "block", "other"
    unsigned mode = 0;
    std::string linkTarget;
    std::string bytes;
    bool operator==(const Entry& other) const
    {
        return kind == other.kind && mode == other.mode && linkTarget == other.linkTarget &&
               bytes == other.bytes;
    }
};
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const std::string& folder);

// Checks that `after` is `before` except for the names in `changed`: nothing else lost, altered
// or left behind.
::testing::AssertionResult onlyChanged(const Snapshot& before, const Snapshot& after,
                                       const std::vector<std::string>& changed);

// A command qim-pitch must refuse, and how.
struct Refusal
{
    juce::StringArray args;
    int exitCode;
    const char* stderrSays;
};

// Runs it in `dir`: the exit code, one line on stderr that says it, and nothing in the folder
// changed since `before`.
void expectRefused(const ScratchFolder& dir, const Refusal& refusal, const Snapshot& before);

// Writes `bytes` to a file (test fixtures only), and reads a whole file.
void writeBytes(const juce::File& file, const std::string& bytes);
std::string readBytes(const juce::File& file);

// Audio written by one of JUCE's writers, and decoded by JUCE's readers.
template <typename Format>
void writeWithJuce(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate,
                   int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(Format().createWriterFor(
        stream.get(), rate, (unsigned)audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

struct Decoded
{
    juce::AudioBuffer<float> audio;
    double rate = 0;
    unsigned bits = 0;
    bool isFloat = false;
    bool ok = false;
};
Decoded decodeWithJuce(const juce::File& file);

// What ffmpeg, a decoder of its own, makes of `name` in `dir` (which has `channels` channels),
// after `outputOptions` (e.g. "-ar", "24000"). Empty when ffmpeg fails (its message in `error`).
juce::AudioBuffer<float> decodeWithFfmpeg(const ScratchFolder& dir, const juce::String& name,
                                          int channels, const juce::StringArray& outputOptions = {},
                                          juce::String* error = nullptr);

// What the processor itself makes of `input` plus `tail` samples, in blocks of `blockSize`.
juce::AudioBuffer<float> renderDirectly(const juce::AudioBuffer<float>& input, int blockSize,
                                        float pitch, float mix, int tail = qimtool::tailSamples);

// Noise that 16-bit files hold exactly: every reader decodes it to the same floats.
juce::AudioBuffer<float> sixteenBitNoise(int channels, int samples, unsigned seed = 11);

// Little-endian WAV pieces for hand-made files: chunks, headers and samples.
namespace wav
{
std::string u16(unsigned value);
std::string u32(std::uint32_t value);
std::string u64(std::uint64_t value);
std::string chunk(const std::string& id, const std::string& body, bool pad = true);
std::string fmt(int tag, int channels, int rate, int bitsPerSample, int blockAlign);
std::string fmtExtensible(int subFormat, int channels, int rate, int containerBits, int validBits);
std::string pcm16(const juce::AudioBuffer<float>& audio); // interleaved 16-bit samples
// A RIFF file of `chunks`; `riffSize` replaces the true size when given.
std::string riff(const std::string& chunks, std::int64_t riffSize = -1);
} // namespace wav
} // namespace qimtest
