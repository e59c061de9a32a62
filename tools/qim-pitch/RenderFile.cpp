#include "RenderFile.h"

#include "Progress.h"
#include "SafeOutputFile.h"
#include "Spectrogram.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

namespace qimtool
{
namespace
{
constexpr int ioChunk = 65536; // frames read, processed and written at a time

bool sameFile(const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return stat(a.getFullPathName().toRawUTF8(), &sa) == 0 &&
           stat(b.getFullPathName().toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& input, juce::String& error)
{
    if (!input.existsAsFile())
    {
        error = "input file not found: " + input.getFullPathName();
        return nullptr;
    }
    juce::FileInputStream probe(input);
    if (!probe.openedOk())
    {
        error =
            "cannot read " + input.getFullPathName() + ": " + probe.getStatus().getErrorMessage();
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(input));
    if (reader == nullptr)
        error = "cannot read " + input.getFullPathName() + ": not a WAV, AIFF or FLAC file";
    else if (reader->numChannels < 1 || reader->numChannels > 2)
        error = input.getFullPathName() + " has " + juce::String(reader->numChannels) +
                " channels; only mono and stereo are supported";
    else if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        error = "cannot read " + input.getFullPathName() + ": invalid header";
    return error.isEmpty() ? std::move(reader) : nullptr;
}

// Keeps a copy of the audio for the spectrogram, when one is wanted.
void keep(juce::AudioBuffer<float>* copy, const juce::AudioBuffer<float>& chunk, int at)
{
    if (copy != nullptr)
        for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
            copy->copyFrom(ch, at, chunk, ch, 0, chunk.getNumSamples());
}
} // namespace

juce::String renderFile(const RenderRequest& request)
{
    juce::String error;
    if (sameFile(request.input, request.output))
        return "output " + request.output.getFullPathName() + " is the input file";

    auto reader = openInput(request.input, error);
    if (reader == nullptr)
        return error;

    const int numChannels = (int)reader->numChannels;
    const double sampleRate = reader->sampleRate;
    const auto inputLength = reader->lengthInSamples;
    const auto outputLength = inputLength + (request.tail ? tailSamples : 0);
    if (outputLength > std::numeric_limits<int>::max() && request.spectrogram != juce::File())
        return "the file is too long for a spectrogram";

    auto runner = PluginRunner::create(request.pluginPath, error);
    if (runner == nullptr ||
        !runner->prepare(sampleRate, numChannels, request.blockSize, request.settings, error))
        return error;

    if (!request.output.getParentDirectory().isDirectory())
        return "cannot write " + request.output.getFullPathName() + ": no such directory";
    SafeOutputFile output(request.output);
    auto stream = output.openStream();
    if (stream == nullptr)
        return "cannot write " + request.output.getFullPathName() + ": permission denied";
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), sampleRate, (unsigned int)numChannels, 32, {}, 0));
    if (writer == nullptr)
        return "cannot write " + request.output.getFullPathName();
    stream.release(); // the writer owns it now

    std::unique_ptr<juce::AudioBuffer<float>> inputCopy, outputCopy;
    if (request.spectrogram != juce::File())
    {
        inputCopy = std::make_unique<juce::AudioBuffer<float>>(numChannels, (int)outputLength);
        outputCopy = std::make_unique<juce::AudioBuffer<float>>(numChannels, (int)outputLength);
        inputCopy->clear();
    }

    Progress progress(outputLength, !request.quiet && inputLength > 5 * sampleRate);
    juce::AudioBuffer<float> chunk(numChannels, ioChunk);
    for (juce::int64 position = 0; position < outputLength; position += ioChunk)
    {
        const int n = (int)juce::jmin((juce::int64)ioChunk, outputLength - position);
        chunk.setSize(numChannels, n, false, false, true);
        chunk.clear();
        if (position < inputLength)
            reader->read(&chunk, 0, (int)juce::jmin((juce::int64)n, inputLength - position),
                         position, true, numChannels > 1);
        keep(inputCopy.get(), chunk, (int)position);
        runner->process(chunk);
        keep(outputCopy.get(), chunk, (int)position);
        if (!writer->writeFromAudioSampleBuffer(chunk, 0, n))
            return "cannot write " + request.output.getFullPathName() + ": disk full?";
        progress.update(position + n);
    }
    if (!writer->flush())
        return "cannot write " + request.output.getFullPathName();
    writer.reset();

    if (inputCopy != nullptr)
    {
        error =
            writeSpectrogram(*inputCopy, *outputCopy, sampleRate,
                             request.input.getFileName() + " -> " + request.output.getFileName(),
                             request.spectrogram);
        if (error.isNotEmpty())
            return error;
    }

    if (!output.commit())
        return "cannot write " + request.output.getFullPathName();
    return {};
}
} // namespace qimtool
