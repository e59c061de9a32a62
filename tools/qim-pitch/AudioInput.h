#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qimtool
{
// An audio file opened for reading, front to back. The length is what the file really holds:
// a header that promises more is not believed (see `warning`), and nothing is ever padded.
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    int getNumChannels() const { return numChannels; }
    double getSampleRate() const { return sampleRate; }
    juce::int64 getLength() const { return frames; }

    // Reads the next `count` frames (no more than are left) into `channels`, as 32-bit floats
    // scaled as JUCE's readers scale them. Returns false and sets `error` if the data cannot be
    // read; never fills in silence.
    virtual bool read(float* const* channels, int count, juce::String& error) = 0;

protected:
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
};

struct OpenedInput
{
    std::unique_ptr<AudioInput> audio; // null when `error` says why
    juce::String error;
    juce::String warning; // one line, e.g. how much audio the header promised but is missing
};

// Opens a WAV (PCM, float, extensible, RF64/BW64), AIFF, AIFF-C or FLAC file, recognised by its
// content whatever its name. Mono and stereo only.
OpenedInput openAudioInput(const juce::String& path);
} // namespace qimtool
