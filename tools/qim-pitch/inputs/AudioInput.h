#pragma once

#include "ByteSource.h"

#include <memory>

namespace qimtool
{
// An audio file opened for reading, front to back. The length is what the file really holds:
// a header that promises more is not believed (see getWarnings), and nothing is ever padded.
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }
    juce::int64 getLength() const { return frames; }

    // What the user should know about the file, a line each: a header that promises more audio
    // than the file holds, a header that contradicts itself.
    const juce::StringArray& getWarnings() const { return warnings; }

    // What the user should know about what is rendered, a line each: a video's audio track, the
    // first of several.
    const juce::StringArray& getNotes() const { return notes; }
    void addNotes(const juce::StringArray& lines) { notes.addArray(lines); }

    // Reads the next `count` frames (no more than are left) into `channels`, as 32-bit floats.
    // Throws Failure ("cannot read 'IN': ...") when the audio cannot be read or decoded; never
    // fills in silence.
    virtual void read(float* const* channels, int count) = 0;

protected:
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    juce::StringArray warnings, notes;
};

// Opens an audio file, its format recognised by its content whatever its name: WAV (PCM, float,
// extensible, RF64/BW64), AIFF and AIFF-C, FLAC, MP3, Ogg Vorbis, Opus, W64, CAF and MP4 audio
// (AAC and Apple Lossless in .m4a, .mp4, .m4b, .mov), mono or
// stereo; "-" is standard input. Throws Failure saying why a file cannot be read.
std::unique_ptr<AudioInput> openAudioInput(const juce::String& path);
std::unique_ptr<AudioInput> openAudioInput(std::unique_ptr<ByteSource> input);

// What a file holds, by its first bytes: audio of a format openAudioInput reads (it may still be
// damaged further in), something else, or nothing that can be read. `why` says why it is not
// audio or cannot be read, as a line naming the file.
enum class FileContent
{
    audio,
    notAudio,
    unreadable
};
FileContent contentOf(const juce::String& path, juce::String& why);

// Whether a file's name says it holds audio of a format openAudioInput reads (its extension).
bool nameSaysAudio(const juce::String& name);
} // namespace qimtool
