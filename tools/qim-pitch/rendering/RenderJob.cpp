/*
 * Renders one planned file in chunks of 65536 frames. Each chunk is read from the input and padded
 * with zeros past its end for the tail, then fed to the spectrogram before and after the plug-in,
 * and then written. Outputs are checked against each other and the input, and they are written
 * through OutputFile. They are committed only at the end, after a last check for interruption. A
 * mutex makes threads draw their pictures one at a time.
 */
#include "RenderJob.h"

#include "AudioInput.h"
#include "AudioWriter.h"
#include "Failure.h"
#include "Interruption.h"
#include "PathNames.h"
#include "PathText.h"
#include "PngFile.h"
#include "Spectrogram.h"

#include <mutex>

namespace qimtool
{
namespace
{
constexpr int ioChunk = 65536; // frames read, processed and written at a time

// JUCE's software renderer shares its glyph caches between threads; pictures are drawn one at a
// time.
std::mutex drawing;
} // namespace

// Checks the audio path, then the PNG's name and path, and only then compares them all. The input
// takes part only when it is not standard input and its identity can be read.
CheckedOutputs checkOutputs(const PlannedFile& file)
{
    CheckedOutputs checked;
    checked.audio.check(file.output);
    juce::Array<const OutputPath*> outputs{&checked.audio};
    if (file.picture)
    {
        checkPngName(*file.picture);
        checked.picture.emplace();
        checked.picture->check(*file.picture);
        outputs.add(&*checked.picture);
    }
    FileIdentity inputIdentity;
    const bool inputExists = file.input != "-" && identityOf(file.input, inputIdentity);
    checkDistinct(outputs, inputExists ? &inputIdentity : nullptr, file.input);
    return checked;
}

RenderedFile renderPlannedFile(const PlannedFile& file, const RenderSettings& settings,
                               std::unique_ptr<PluginRunner>& runner,
                               const RenderObserver& observer)
{
    const auto warn = [&](const juce::String& message)
    {
        if (observer.warning)
            observer.warning(message);
    };

    // The outputs once more, now that the render has reached them.
    if (file.makeFolders)
        for (const auto& output : {std::optional<juce::String>(file.output), file.picture})
            if (output && folderOf(*output).isNotEmpty())
                makeFolders(folderOf(*output), *output);
    // Checked again once the folders exist; these are the paths the files are then written
    // through.
    auto [audioPath, picturePath] = checkOutputs(file);

    const auto input = openAudioInput(file.input);
    RenderedFile result;
    for (const auto& warning : input->getWarnings())
    {
        result.warnings.add(warning);
        warn(warning);
    }
    for (const auto& line : input->getNotes())
    {
        result.notes.add(line);
        if (observer.note)
            observer.note(line);
    }
    const int numChannels = input->getNumChannels();
    const double sampleRate = input->getSampleRate();
    const auto inputLength = input->getLength();
    // The tail adds tailSamples frames of zero input after the input: with 100000 input frames,
    // 100000 + tailSamples frames are processed and written.
    const auto outputLength = inputLength + (settings.tail ? tailSamples : 0);
    // This runs before the plug-in is prepared or any output is opened, so a file too long for its
    // format fails with nothing written.
    checkFormatCanHold(file.format, numChannels, sampleRate, outputLength);

    const auto prepare = [&]
    {
        // The runner is made only for the first file and is kept by the caller, so later files
        // reuse it and only prepare again.
        if (runner == nullptr)
            runner = PluginRunner::create(settings.pluginPath);
        runner->prepare(sampleRate, numChannels, settings.blockSize, settings.plugin);
    };
    if (observer.onMessageThread)
        observer.onMessageThread(prepare);
    else
        prepare();

    OutputFile audioFile(audioPath);
    audioFile.open();
    auto writer = createAudioWriter(file.format, audioFile, numChannels, sampleRate, outputLength,
                                    settings.quality.value_or(defaultQuality));
    std::unique_ptr<Spectrogram> spectrogram;
    if (picturePath)
        spectrogram = std::make_unique<Spectrogram>(sampleRate, outputLength);

    if (observer.frames)
        observer.frames(0, outputLength, sampleRate);
    juce::AudioBuffer<float> chunk(numChannels, ioChunk);
    // Each pass handles at most ioChunk frames: 150000 output frames take passes of 65536, 65536
    // and 18928.
    for (juce::int64 position = 0; position < outputLength; position += ioChunk)
    {
        if (interruption::stopRequested())
            throw RenderStopped{};
        const int n = (int)juce::jmin((juce::int64)ioChunk, outputLength - position);
        // Only the last chunk shrinks, without reallocating; clearing then leaves zeros wherever
        // the input does not reach.
        chunk.setSize(numChannels, n, false, false, true);
        chunk.clear();
        // Frames still due from the input, clamped to 0..n: the remainder in the chunk where the
        // input ends, and 0 throughout the tail.
        const int fromInput =
            (int)juce::jlimit((juce::int64)0, (juce::int64)n, inputLength - position);
        if (fromInput > 0)
            input->read(chunk.getArrayOfWritePointers(), fromInput);
        // The input side is taken here because process() overwrites the chunk in place.
        if (spectrogram != nullptr)
            spectrogram->addInput(chunk.getArrayOfReadPointers(), numChannels, n);
        runner->process(chunk);
        if (spectrogram != nullptr)
            spectrogram->addOutput(chunk.getArrayOfReadPointers(), numChannels, n);
        writer->write(chunk.getArrayOfReadPointers(), n);
        if (observer.frames)
            observer.frames(position + n, outputLength, sampleRate);
    }
    writer->finish();
    // The writer counts these over all chunks, and the wording depends on what the format does
    // with such samples.
    if (const auto overs = writer->getSamplesBeyondFullScale(); overs > 0)
    {
        const auto quoted = "'" + file.output + "'";
        juce::String warning;
        if (file.format == OutputFormat::m4a)
            warning = juce::String(overs) + " samples above " + juce::String(aacEncoderLimit) +
                      " of full scale: FFmpeg's AAC encoder turns every stretch of 2048 samples "
                      "that holds one down to peak near " +
                      juce::String(aacEncoderLimit) + " before coding it, so " + quoted +
                      " is quieter and distorted there";
        else if (isLossy(file.format))
            warning = juce::String(overs) + " samples beyond full scale are in " + quoted +
                      " as they are; players that decode to integers clip them";
        else
            warning = juce::String(overs) + " samples beyond full scale were clipped in " + quoted +
                      " (24-bit)";
        warning << "; a .wav output keeps them exactly";
        result.warnings.add(warning);
        warn(warning);
    }

    std::optional<OutputFile> pictureFile;
    if (picturePath)
    {
        pictureFile.emplace(*picturePath);
        const std::lock_guard<std::mutex> lock(drawing);
        const auto image = spectrogram->draw(juce::String::fromUTF8(
            shownText(fileNameOf(file.input) + " -> " + fileNameOf(file.output)).c_str()));
        writePng(image, *pictureFile);
    }
    // A stop that arrives while the picture is drawn is still caught here, before anything is
    // committed.
    if (interruption::stopRequested())
        throw RenderStopped{};
    if (pictureFile)
        pictureFile->commit();
    audioFile.commit();
    result.frames = outputLength;
    result.sampleRate = sampleRate;
    return result;
}
} // namespace qimtool
