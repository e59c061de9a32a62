/*
 * Runs one render from start to end: every output is checked first, then the input is opened and
 * the plug-in prepared, then audio streams in chunks from reader through plug-in (and spectrogram)
 * to writer. The output is the input's length plus tailSamples when a tail is asked for; frames
 * past the input's end are silence. Nothing is committed until all audio is written, and the audio
 * file is committed before the picture.
 */
#include "RenderFile.h"

#include "AudioInput.h"
#include "AudioWriter.h"
#include "Messages.h"
#include "PngFile.h"
#include "Progress.h"
#include "Spectrogram.h"

#include <optional>

namespace qimtool
{
namespace
{
// Each chunk is read, processed and written before the next one starts.
constexpr int ioChunk = 65536; // frames read, processed and written at a time

juce::String fileNameOf(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}
} // namespace

juce::String renderFile(const RenderRequest& request)
{
    // Every output is checked, against the input and each other, before anything is touched.
    OutputFormat format;
    if (auto error = formatForName(request.output, format); error.isNotEmpty())
        return error;
    OutputPath audioPath;
    if (auto error = audioPath.check(request.output); error.isNotEmpty())
        return error;
    std::optional<OutputPath> picturePath;
    // Collected so checkDistinct can compare every output with the input and with each other.
    juce::Array<const OutputPath*> outputs{&audioPath};
    if (request.spectrogram)
    {
        if (auto error = checkPngName(*request.spectrogram); error.isNotEmpty())
            return error;
        picturePath.emplace();
        if (auto error = picturePath->check(*request.spectrogram); error.isNotEmpty())
            return error;
        outputs.add(&*picturePath);
    }
    FileIdentity inputIdentity;
    // An input that cannot be identified is compared by name only; opening it afterwards reports
    // it.
    const bool inputExists = identityOf(request.input, inputIdentity);
    if (auto error = checkDistinct(outputs, inputExists ? &inputIdentity : nullptr, request.input);
        error.isNotEmpty())
        return error;

    auto opened = openAudioInput(request.input);
    if (opened.audio == nullptr)
        return opened.error;
    if (opened.warning.isNotEmpty())
        warn(opened.warning);
    auto& input = *opened.audio;
    const int numChannels = input.getNumChannels();
    const double sampleRate = input.getSampleRate();
    const auto inputLength = input.getLength();
    const auto outputLength = inputLength + (request.tail ? tailSamples : 0);
    // Checked before the plug-in is loaded or any output opened, so a format that cannot hold the
    // result touches nothing.
    if (auto error = checkFormatCanHold(format, numChannels, sampleRate, outputLength);
        error.isNotEmpty())
        return error;

    juce::String error;
    auto runner = PluginRunner::create(request.pluginPath, error);
    if (runner == nullptr ||
        !runner->prepare(sampleRate, numChannels, request.blockSize, request.settings, error))
        return error;

    OutputFile audioFile(audioPath);
    if (error = audioFile.open(); error.isNotEmpty())
        return error;
    auto writer =
        createAudioWriter(format, audioFile, numChannels, sampleRate, outputLength, error);
    if (writer == nullptr)
        return error;
    std::unique_ptr<Spectrogram> spectrogram;
    if (picturePath)
        spectrogram = std::make_unique<Spectrogram>(sampleRate, outputLength);

    // A progress bar is shown only when not quiet and the input is longer than five seconds.
    Progress progress(outputLength, !request.quiet && (double)inputLength > 5.0 * sampleRate);
    juce::AudioBuffer<float> chunk(numChannels, ioChunk);
    for (juce::int64 position = 0; position < outputLength; position += ioChunk)
    {
        // The last chunk is shorter: 100000 output frames become chunks of 65536 and 34464.
        const int n = (int)juce::jmin((juce::int64)ioChunk, outputLength - position);
        // Keeping the allocation and clearing it means frames not filled from the input stay
        // silent.
        chunk.setSize(numChannels, n, false, false, true);
        chunk.clear();
        // Frames still left in the input, clamped to 0..n: with 70000 input frames, the chunk at
        // 65536 reads 4464 and leaves 30000 as tail.
        const int fromInput =
            (int)juce::jlimit((juce::int64)0, (juce::int64)n, inputLength - position);
        if (fromInput > 0 && !input.read(chunk.getArrayOfWritePointers(), fromInput, error))
            return "cannot read '" + request.input + "': " + error;
        // The spectrogram sees the chunk before and after processing, because process works on the
        // chunk in place.
        if (spectrogram != nullptr)
            spectrogram->addInput(chunk.getArrayOfReadPointers(), numChannels, n);
        runner->process(chunk);
        if (spectrogram != nullptr)
            spectrogram->addOutput(chunk.getArrayOfReadPointers(), numChannels, n);
        if (!writer->write(chunk.getArrayOfReadPointers(), n))
            return writer->error();
        progress.update(position + n);
    }
    if (!writer->finish())
        return writer->error();
    // The clip count is read only after finish, once every sample has been written.
    if (writer->getClippedSamples() > 0)
        warn(juce::String(writer->getClippedSamples()) + " samples beyond full scale were " +
             "clipped in '" + request.output + "' (24-bit); a .wav output keeps them");

    std::optional<OutputFile> pictureFile;
    if (picturePath)
    {
        // The picture is drawn and written after the audio is finished; if that fails, the return
        // comes before the audio file is committed.
        pictureFile.emplace(*picturePath);
        const auto image =
            spectrogram->draw(fileNameOf(request.input) + " -> " + fileNameOf(request.output));
        if (error = writePng(image, *pictureFile); error.isNotEmpty())
            return error;
    }
    // The audio file is committed first; the picture follows only when that succeeded.
    if (error = audioFile.commit(); error.isNotEmpty())
        return error;
    return pictureFile ? pictureFile->commit() : juce::String();
}
} // namespace qimtool
