// Fuzz target: any bytes as an audio file a user names, through every input reader of qim-pitch
// (recognition by content, the RIFF/IFF/Wave64/CAF chunk walker, the WAV, AIFF and CAF headers,
// FLAC through libFLAC, MPEG through libmpg123, Ogg through libsndfile), read from memory.
//
// Invariants, besides no crash and no sanitizer report: an input is either refused with one
// line that starts "cannot read" and holds no control character, or it opens with one or two
// channels, a sample rate qim-pitch renders and at least one frame, and then every one of those
// frames reads (the bytes cannot change, so a reader that promised them must deliver them).

#include "AudioInput.h"
#include "Failure.h"
#include "InputChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
[[noreturn]] void broken(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "Invariant broken: %s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkMessage(const juce::String& message)
{
    if (!message.startsWith("cannot read 'input': "))
        broken("a refusal that does not say 'cannot read'", message);
    for (const auto c : message)
        if (c < 0x20 || c == 0x7f)
            broken("a control character in a message", message);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<qimtool::AudioInput> input;
    try
    {
        input = qimtool::openAudioInput(qimtool::memorySource(data, size, "input"));
    }
    catch (const qimtool::Failure& failure)
    {
        checkMessage(failure.message);
        return 0;
    }

    const int channels = input->getNumChannels();
    if (channels < 1 || channels > 2)
        broken("channels", juce::String(channels));
    if (!(input->getSampleRate() >= qimtool::lowestSampleRate &&
          input->getSampleRate() <= qimtool::highestSampleRate))
        broken("sample rate", juce::String(input->getSampleRate()));
    if (input->getLength() < 1)
        broken("length", juce::String(input->getLength()));
    for (const auto& warning : input->getWarnings())
        for (const auto c : warning)
            if (c < 0x20 || c == 0x7f)
                broken("a control character in a warning", warning);

    constexpr int chunk = 4096;
    std::vector<float> left(chunk), right(chunk);
    float* const channelData[] = {left.data(), right.data()};
    try
    {
        for (juce::int64 position = 0; position < input->getLength(); position += chunk)
            input->read(channelData,
                        (int)juce::jmin<juce::int64>(chunk, input->getLength() - position));
    }
    catch (const qimtool::Failure& failure)
    {
        broken("a frame it promised did not read", failure.message);
    }
    return 0;
}
