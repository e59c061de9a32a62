#include "RenderFile.h"

#include "AudioInput.h"
#include "AudioWriter.h"
#include "Failure.h"
#include "Messages.h"
#include "PngFile.h"
#include "Progress.h"
#include "Spectrogram.h"

#include <optional>

namespace qimtool
{
namespace
{
constexpr int ioChunk = 65536; // frames read, processed and written at a time

juce::String fileNameOf(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}
} // namespace

void renderFile(const RenderRequest& request)
{
    // Every output is checked, against the input and each other, before anything is touched.
    const auto format = formatForName(request.output);
    if (request.quality && !isLossy(format))
        throw UsageError{"--quality is for .mp3, .ogg and .opus outputs, not '" + request.output +
                         "'"};
    OutputPath audioPath;
    audioPath.check(request.output);
    std::optional<OutputPath> picturePath;
    juce::Array<const OutputPath*> outputs{&audioPath};
    if (request.spectrogram)
    {
        checkPngName(*request.spectrogram);
        picturePath.emplace();
        picturePath->check(*request.spectrogram);
        outputs.add(&*picturePath);
    }
    FileIdentity inputIdentity;
    const bool inputExists = identityOf(request.input, inputIdentity);
    checkDistinct(outputs, inputExists ? &inputIdentity : nullptr, request.input);

    const auto input = openAudioInput(request.input);
    for (const auto& warning : input->getWarnings())
        warn(warning);
    const int numChannels = input->getNumChannels();
    const double sampleRate = input->getSampleRate();
    const auto inputLength = input->getLength();
    const auto outputLength = inputLength + (request.tail ? tailSamples : 0);
    checkFormatCanHold(format, numChannels, sampleRate, outputLength);

    auto runner = PluginRunner::create(request.pluginPath);
    runner->prepare(sampleRate, numChannels, request.blockSize, request.settings);

    OutputFile audioFile(audioPath);
    audioFile.open();
    auto writer = createAudioWriter(format, audioFile, numChannels, sampleRate, outputLength,
                                    request.quality.value_or(defaultQuality));
    std::unique_ptr<Spectrogram> spectrogram;
    if (picturePath)
        spectrogram = std::make_unique<Spectrogram>(sampleRate, outputLength);

    Progress progress(outputLength, !request.quiet && (double)inputLength > 5.0 * sampleRate);
    juce::AudioBuffer<float> chunk(numChannels, ioChunk);
    for (juce::int64 position = 0; position < outputLength; position += ioChunk)
    {
        const int n = (int)juce::jmin((juce::int64)ioChunk, outputLength - position);
        chunk.setSize(numChannels, n, false, false, true);
        chunk.clear();
        const int fromInput =
            (int)juce::jlimit((juce::int64)0, (juce::int64)n, inputLength - position);
        if (fromInput > 0)
            input->read(chunk.getArrayOfWritePointers(), fromInput);
        if (spectrogram != nullptr)
            spectrogram->addInput(chunk.getArrayOfReadPointers(), numChannels, n);
        runner->process(chunk);
        if (spectrogram != nullptr)
            spectrogram->addOutput(chunk.getArrayOfReadPointers(), numChannels, n);
        writer->write(chunk.getArrayOfReadPointers(), n);
        progress.update(position + n);
    }
    writer->finish();
    if (const auto overs = writer->getSamplesBeyondFullScale(); overs > 0)
        warn(juce::String(overs) + " samples beyond full scale " +
             (isLossy(format) ? "are in '" + request.output +
                                    "' as they are; players that decode to integers clip them"
                              : "were clipped in '" + request.output + "' (24-bit)") +
             "; a .wav output keeps them exactly");

    std::optional<OutputFile> pictureFile;
    if (picturePath)
    {
        pictureFile.emplace(*picturePath);
        const auto image =
            spectrogram->draw(fileNameOf(request.input) + " -> " + fileNameOf(request.output));
        writePng(image, *pictureFile);
    }
    audioFile.commit();
    if (pictureFile)
        pictureFile->commit();
}
} // namespace qimtool
