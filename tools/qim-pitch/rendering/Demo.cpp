/*
 * Writes a demonstration set into a folder: a synthesized 48 kHz stereo input, one render and
 * spectrogram for each factory preset, and a picture of the editor. Alongside, it prints a table
 * comparing each output with the input. runDemo first checks the folders it must make, every file
 * name and, when given, that the plug-in loads. It then makes the missing folders outermost first
 * and writes input.wav. Each preset is rendered quietly through renderFile and its output read
 * back, so its peak and dominant frequency, measured past the shifter's delay, describe what was
 * written. editor.png is written last.
 */
#include "Demo.h"

#include "Analysis.h"
#include "AudioInput.h"
#include "AudioWriter.h"
#include "EditorPicture.h"
#include "Failure.h"
#include "PathText.h"
#include "PresetValue.h"
#include "RenderFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qimtool
{
namespace
{
// Every buffer of the demo is at this rate: writeWav writes the input at it, and the outputs are
// measured as if they were at it too.
constexpr double sampleRate = 48000.0;
constexpr double toneSeconds = 2.0, chordSeconds = 1.5;

// Two seconds of a 440 Hz sine at 0.5, then 1.5 s of three sines at 0.2 each, so the peak is at
// most 0.6. Both channels are the same, 96000 + 72000 = 168000 samples in all.
juce::AudioBuffer<float> demoSignal()
{
    const int toneLength = (int)(toneSeconds * sampleRate);
    const int length = toneLength + (int)(chordSeconds * sampleRate);
    const int fade = (int)(0.01 * sampleRate);
    juce::AudioBuffer<float> signal(2, length);
    for (int n = 0; n < length; ++n)
    {
        const bool tone = n < toneLength;
        const int local = tone ? n : n - toneLength;
        const int localLength = tone ? toneLength : length - toneLength;
        const double t = local / sampleRate;
        double value = 0.0;
        if (tone)
            value = 0.5 * std::sin(2.0 * M_PI * 440.0 * t);
        else
            for (double hz : {261.63, 329.63, 392.0})
                value += 0.2 * std::sin(2.0 * M_PI * hz * t);
        // A 10 ms (480 sample) linear fade in and out of each part, counted from the part's own
        // start and end, so the change from tone to chord passes through silence: at local sample
        // 240 the envelope is 0.5, and at each part's last sample it is 0.
        const double envelope =
            juce::jmin(1.0, juce::jmin(local, localLength - 1 - local) / (double)fade);
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample(ch, n, (float)(value * envelope));
    }
    return signal;
}

// The whole buffer goes to the writer in one call, and the writer is finished before the file is
// committed.
void writeWav(const OutputPath& path, const juce::AudioBuffer<float>& audio)
{
    OutputFile file(path);
    file.open();
    auto writer = createAudioWriter(OutputFormat::wav, file, audio.getNumChannels(), sampleRate,
                                    audio.getNumSamples());
    writer->write(audio.getArrayOfReadPointers(), audio.getNumSamples());
    writer->finish();
    file.commit();
}

// Reads the whole file into one buffer, its length cast to int; the demo's files are a few seconds
// long.
juce::AudioBuffer<float> readAudio(const juce::String& path)
{
    const auto input = openAudioInput(path);
    juce::AudioBuffer<float> audio(input->getNumChannels(), (int)input->getLength());
    input->read(audio.getArrayOfWritePointers(), audio.getNumSamples());
    return audio;
}

// Program 2 named "Big Room" gives "2-big-room".
juce::String fileStem(int program, const juce::String& name)
{
    return juce::String(program) + "-" + name.toLowerCase().replaceCharacter(' ', '-');
}

// Lists the same names runDemo writes, in the same order, so that checkFiles can check every one
// before anything is written.
juce::StringArray demoFileNames()
{
    juce::StringArray names{"input.wav"};
    const auto& presets = Presets::getFactoryPresets();
    for (int program = 0; program < (int)presets.size(); ++program)
        for (const char* extension : {".wav", ".png"})
            names.add(fileStem(program, presets[(size_t)program].name) + extension);
    names.add("editor.png");
    return names;
}

// The folders of `folder` that do not exist yet, outermost first (none when it exists), as
// `mkdir -p` would make them. The nearest folder that exists must be one the user can write
// into, and nothing on the way may be a file.
void findMissingFolders(const juce::String& folder, juce::StringArray& missing)
{
    const juce::String quoted = "'" + folder + "'";
#ifdef _WIN32
    // Walks up from the folder; each missing folder is inserted at the front, so the list ends
    // outermost first.
    for (auto path = juce::File(folder);; path = path.getParentDirectory())
    {
        const auto name = path.getFullPathName();
        // Windows' folders grant writing by access lists: creating the folder says what they allow.
        if (!path.exists())
        {
            missing.insert(0, name);
            continue;
        }
        if (!path.isDirectory())
            fail(missing.isEmpty()
                     ? quoted + " is not a folder"
                     : "cannot create " + quoted + ": '" + name + "' is not a folder");
        return;
    }
#else
    // By its bytes, relative as given: the system resolves it, so the working folder's name never
    // passes through text.
    for (auto path = pathBytes(folder);;)
    {
        struct stat info = {};
        // ENOENT means the folder is missing. ENOTDIR means a file stands on the way; the walk
        // goes on upwards, reaches that file and fails with "is not a folder".
        if (stat(path.c_str(), &info) != 0)
        {
            if (errno != ENOENT && errno != ENOTDIR)
                fail("cannot use " + quoted + ": " + juce::String(std::strerror(errno)));
            missing.insert(0, textFromBytes(path));
            // Trailing slashes are dropped before taking the parent, so "a/b/" goes to "a". Then
            // "b" goes to ".", "/b" to "/" and "a/b" to "a".
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            const auto slash = path.find_last_of('/');
            path = slash == std::string::npos ? std::string(".")
                   : slash == 0               ? std::string("/")
                                              : path.substr(0, slash);
            continue;
        }
        const auto name = textFromBytes(path);
        if (!S_ISDIR(info.st_mode))
            fail(missing.isEmpty()
                     ? quoted + " is not a folder"
                     : "cannot create " + quoted + ": '" + name + "' is not a folder");
        // Write and search permission is checked only when something must be made, and only on the
        // nearest existing folder, the one that receives the first mkdir.
        if (!missing.isEmpty() && access(path.c_str(), W_OK | X_OK) != 0)
            fail("cannot create " + quoted + ": " + juce::String(std::strerror(errno)));
        return;
    }
#endif
}

// Checks every file the demo will write in an existing folder.
void checkFiles(const juce::String& folder, const juce::StringArray& names)
{
    // Each file is checked with the single-file rules, streams are refused because the demo reads
    // its renders back, and checkDistinct then checks all the files against each other.
    juce::OwnedArray<OutputPath> paths;
    juce::Array<const OutputPath*> outputs;
    for (const auto& name : names)
    {
        auto* path = paths.add(new OutputPath());
        path->check(folder + "/" + name);
        if (path->isStream())
            fail("'" + path->name() + "' is not a regular file; the demo writes files");
        outputs.add(path);
    }
    checkDistinct(outputs, nullptr, {});
}
} // namespace

void runDemo(const juce::String& folderName, const std::optional<juce::String>& pluginPath)
{
#ifdef _WIN32
    const auto folder =
        juce::File::getCurrentWorkingDirectory().getChildFile(folderName).getFullPathName();
#else
    const auto folder = folderName;
#endif
    juce::StringArray missingFolders;
    findMissingFolders(folder, missingFolders);
    // The files are checked only when the folder exists already; a folder still to be made holds
    // nothing they could meet.
    if (missingFolders.isEmpty())
        checkFiles(folder, demoFileNames());
    if (pluginPath)
        PluginRunner::create(pluginPath); // the bundle loads before anything is written
    for (const auto& missing : missingFolders)
    {
#ifdef _WIN32
        if (const auto made = juce::File(missing).createDirectory(); made.failed())
            fail("cannot create '" + missing + "': " + made.getErrorMessage());
#else
        // A name such as "new/.." is there once "new" is made.
        struct stat info = {};
        // The folders are made outermost first, so each parent exists before its child. A failure
        // with EEXIST is accepted when the name is now a folder.
        if (mkdir(pathBytes(missing).c_str(), 0777) != 0 &&
            !(errno == EEXIST && stat(pathBytes(missing).c_str(), &info) == 0 &&
              S_ISDIR(info.st_mode)))
            fail("cannot create '" + missing + "': " + juce::String(std::strerror(errno)));
#endif
    }

    const auto pathOf = [&](const juce::String& name) { return folder + "/" + name; };
    const auto input = demoSignal();
    OutputPath inputPath;
    inputPath.check(pathOf("input.wav"));
    writeWav(inputPath, input);

    // The tone's steady part; the output is measured a little later, past the shifter's delay.
    const int toneStart = (int)(0.25 * sampleRate), toneEnd = (int)(1.75 * sampleRate);
    const int delay = shifter::centreDelay;
    const double inputHz = dominantFrequency(input, sampleRate, toneStart, toneEnd);

    std::printf("Rendering through %s\n\n",
                pluginPath ? shownText(*pluginPath).c_str() : "the processor");
    std::printf("%-2s %-12s %7s %6s %9s %9s %9s %9s\n", "#", "program", "pitch", "mix", "in peak",
                "out peak", "in Hz", "out Hz");

    const auto& presets = Presets::getFactoryPresets();
    for (int program = 0; program < (int)presets.size(); ++program)
    {
        const auto& preset = presets[(size_t)program];
        RenderRequest request;
        request.input = pathOf("input.wav");
        request.output = pathOf(fileStem(program, preset.name) + ".wav");
        request.spectrogram = pathOf(fileStem(program, preset.name) + ".png");
        request.settings.program = program;
        request.pluginPath = pluginPath;
        request.quiet = true;
        // Writes both the render and its spectrogram. Without a plug-in path, the processor
        // renders.
        renderFile(request);

        // Read back from the file, so the table measures what was written, not what was computed.
        const auto output = readAudio(request.output);
        const double outputHz =
            dominantFrequency(output, sampleRate, toneStart + delay, toneEnd + delay);
        std::printf("%-2d %-12s %7.1f %6.1f %9.3f %9.3f %9.1f %9.1f\n", program,
                    preset.name.toRawUTF8(), presetValue(preset, Params::pitch),
                    presetValue(preset, Params::mix), peakOf(input), peakOf(output), inputHz,
                    outputHz);
        std::fflush(stdout);
    }

    PluginSettings pictureSettings;
    pictureSettings.program = 1;
    OutputPath picturePath;
    picturePath.check(pathOf("editor.png"));
    writeEditorPicture(picturePath, pictureSettings, 0.5f);

    auto shownFolder = folder;
#ifndef _WIN32
    // realpath is used only for the name shown; when it fails, the folder is shown as given. Its
    // result is allocated with malloc and so released with free.
    if (char* absolute = realpath(pathBytes(folder).c_str(), nullptr))
    {
        shownFolder = textFromBytes(absolute, std::strlen(absolute));
        std::free(absolute);
    }
#endif
    std::printf("\nWAV files, spectrograms and editor.png are in %s\n",
                shownText(shownFolder).c_str());
}
} // namespace qimtool
