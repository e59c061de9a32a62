/*
 * Builds a stereo test signal and writes it as a 32-bit float WAV. It then renders that file
 * through each factory preset with renderFile, reads each result back, and prints a row comparing
 * peaks and dominant frequencies of input and output. Last, it writes an editor picture. A folder
 * that cannot be created, a file that cannot be written or a failed render prints a message and
 * returns 1.
 */
#include "Demo.h"

#include "Analysis.h"
#include "EditorPicture.h"
#include "Presets.h"
#include "RenderFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

namespace qimtool
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr double toneSeconds = 2.0, chordSeconds = 1.5;

juce::AudioBuffer<float> demoSignal()
{
    // At 48 kHz, the tone takes 96000 samples and the chord 72000, for 168000 in all.
    const int toneLength = (int)(toneSeconds * sampleRate);
    const int length = toneLength + (int)(chordSeconds * sampleRate);
    // 480 samples, the length of each fade in and fade out.
    const int fade = (int)(0.01 * sampleRate);
    juce::AudioBuffer<float> signal(2, length);
    for (int n = 0; n < length; ++n)
    {
        const bool tone = n < toneLength;
        // Each section has its own clock starting at zero, so the chord starts at phase zero and
        // each section fades in and out separately.
        const int local = tone ? n : n - toneLength;
        const int localLength = tone ? toneLength : length - toneLength;
        const double t = local / sampleRate;
        double value = 0.0;
        // The tone peaks at 0.5. The three chord notes are 0.2 each, so their sum stays within
        // 0.6.
        if (tone)
            value = 0.5 * std::sin(2.0 * M_PI * 440.0 * t);
        else
            for (double hz : {261.63, 329.63, 392.0})
                value += 0.2 * std::sin(2.0 * M_PI * hz * t);
        // A linear ramp over `fade` samples at each end of a section, with 1.0 in between. Sample
        // 240 of either section sits at half level.
        const double envelope =
            juce::jmin(1.0, juce::jmin(local, localLength - 1 - local) / (double)fade);
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample(ch, n, (float)(value * envelope));
    }
    return signal;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // The old file is deleted first because FileOutputStream appends to a file that already
    // exists.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), sampleRate, (unsigned)audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // Once the writer exists it owns the stream, so the unique_ptr lets go of it. If creating the
    // writer fails, the unique_ptr still frees the stream.
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav(const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    return audio;
}

juce::String fileStem(int program, const juce::String& name)
{
    // For example, program 2 named "Octave Down" gives "2-octave-down".
    return juce::String(program) + "-" + name.toLowerCase().replaceCharacter(' ', '-');
}
} // namespace

int runDemo(const juce::File& folder, const juce::String& pluginPath)
{
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "qim-pitch: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto input = demoSignal();
    const auto inputFile = folder.getChildFile("input.wav");
    if (!writeWav(inputFile, input))
    {
        std::fprintf(stderr, "qim-pitch: cannot write %s\n",
                     inputFile.getFullPathName().toRawUTF8());
        return 1;
    }

    // The tone's steady part; the output is measured a little later, past the shifter's delay.
    const int toneStart = (int)(0.25 * sampleRate), toneEnd = (int)(1.75 * sampleRate);
    // 1024 samples is about 21 ms at 48 kHz.
    const int delay = 1024;
    // Measured from 0.25 s to 1.75 s, away from the fades at either end of the tone.
    const double inputHz = dominantFrequency(input, sampleRate, toneStart, toneEnd);

    std::printf("Rendering through %s\n\n",
                pluginPath.isEmpty() ? "the processor" : pluginPath.toRawUTF8());
    std::printf("%-2s %-12s %7s %6s %9s %9s %9s %9s\n", "#", "program", "pitch", "mix", "in peak",
                "out peak", "in Hz", "out Hz");

    const auto& presets = Presets::getFactoryPresets();
    for (int program = 0; program < (int)presets.size(); ++program)
    {
        const auto& preset = presets[(size_t)program];
        RenderRequest request;
        request.input = inputFile;
        request.output = folder.getChildFile(fileStem(program, preset.name) + ".wav");
        request.spectrogram = folder.getChildFile(fileStem(program, preset.name) + ".png");
        request.settings.program = program;
        request.pluginPath = pluginPath;
        request.quiet = true;
        if (const auto error = renderFile(request); error.isNotEmpty())
        {
            std::fprintf(stderr, "qim-pitch: %s\n", error.toRawUTF8());
            return 1;
        }

        const auto output = readWav(request.output);
        const double outputHz =
            dominantFrequency(output, sampleRate, toneStart + delay, toneEnd + delay);
        // The pitch and mix columns show each preset's first and second values as they are stored.
        std::printf("%-2d %-12s %7.1f %6.1f %9.3f %9.3f %9.1f %9.1f\n", program,
                    preset.name.toRawUTF8(), preset.values[0].second, preset.values[1].second,
                    peakOf(input), peakOf(output), inputHz, outputHz);
    }

    PluginSettings pictureSettings;
    pictureSettings.program = 1;
    if (const auto error =
            writeEditorPicture(folder.getChildFile("editor.png"), pictureSettings, 0.5f);
        error.isNotEmpty())
    {
        std::fprintf(stderr, "qim-pitch: %s\n", error.toRawUTF8());
        return 1;
    }

    std::printf("\nWAV files, spectrograms and editor.png are in %s\n",
                folder.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace qimtool
