// The Standalone app live, through JACK, on jackd's dummy back end (no sound card): the app is
// started as a user starts it with JACK chosen in its audio settings, a JACK client (jack-play)
// plays a signal into its inputs, another (jack-record) records its outputs, and the recording
// must hold, sample for sample, what `qim-pitch render` makes of the same signal, once the
// delay the server's buffering adds is taken off.
//
// What the server's xruns cost, found by playing a signal straight into jack-record on this
// machine (two shared cores, no real-time scheduling): the dummy back end's own ("JackTimedDriver::
// Process XRun = N usec", it woke up late) cost no samples, the cycle just runs late; a client
// that has not finished its cycle in time ("JackEngine::XRun: client = … was not finished")
// costs exactly that cycle in the server's default asynchronous mode (64 or 256 frames missing
// from the recording: a click), and nothing in its synchronous mode, where the server waits for
// every client. The test runs the server synchronously, so that the recording is what the graph
// computed, which is what a user hears whenever the machine keeps up; how much of a cycle the
// app takes is measured by bench/JackCycleShare.cpp.

#include "BackgroundProcess.h"
#include "CommandRun.h"
#include "JackServer.h"
#include "ParameterIds.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace qimtest;

namespace
{
constexpr int sampleRate = 48000;
const juce::String appClient = "QIM PITCH";

juce::File makeScratchFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile("qim-jack", "");
    folder.createDirectory();
    return folder;
}

// Noise under a sawtooth, the same on every run, between `silence` frames of silence on either
// side: jack-play starts playing before its ports are connected, and ends when it has read the
// file, not when it has played it (the last frames in its 4096-frame ring buffer are never
// played); the silence is what may be lost.
juce::AudioBuffer<float> testSignal(int silence, int frames)
{
    juce::AudioBuffer<float> signal(2, silence + frames + silence);
    signal.clear();
    std::uint32_t state = 12345;
    for (int n = 0; n < frames; ++n)
        for (int ch = 0; ch < 2; ++ch)
        {
            state = state * 1664525u + 1013904223u;
            const float noise = (float)(state >> 8) / 16777216.0f - 0.5f;
            const float saw = (float)((n * (ch + 3)) % 200) / 100.0f - 1.0f;
            signal.setSample(ch, silence + n, 0.4f * noise + 0.3f * saw);
        }
    return signal;
}

bool writeFloatWav(const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned)audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    return audio;
}

int firstSoundingFrame(const juce::AudioBuffer<float>& audio)
{
    for (int n = 0; n < audio.getNumSamples(); ++n)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (audio.getSample(ch, n) != 0.0f)
                return n;
    return -1;
}

// The app's settings file as the app writes it: JACK as its audio device (the dummy back end's
// "system" ports), its input not muted, and the processor's state.
void writeAppSettings(const juce::File& home, float pitch, float mix)
{
    PitchProcessor processor;
    setPlain(processor, Params::pitch, pitch);
    setPlain(processor, Params::mix, mix);
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    juce::XmlElement settings("PROPERTIES");
    auto* audio = settings.createNewChildElement("VALUE");
    audio->setAttribute("name", "audioSetup");
    auto* device = audio->createNewChildElement("DEVICESETUP");
    device->setAttribute("deviceType", "JACK");
    device->setAttribute("audioOutputDeviceName", "system");
    device->setAttribute("audioInputDeviceName", "system");
    device->setAttribute("audioDeviceInChans", "11");
    device->setAttribute("audioDeviceOutChans", "11");
    auto* mute = settings.createNewChildElement("VALUE");
    mute->setAttribute("name", "shouldMuteInput");
    mute->setAttribute("val", "0");
    auto* filter = settings.createNewChildElement("VALUE");
    filter->setAttribute("name", "filterState");
    filter->setAttribute("val", state.toBase64Encoding());
    const auto file = home.getChildFile(".config").getChildFile(appClient + ".settings");
    file.getParentDirectory().createDirectory();
    settings.writeTo(file);
}

// The xruns the server reported, one line each.
juce::StringArray xrunLines(const juce::String& log)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(log))
        if (line.containsIgnoreCase("xrun"))
            lines.add(line);
    return lines;
}

struct LiveRun
{
    juce::AudioBuffer<float> recorded, expected;
    juce::String serverLog;
};

// Plays `signal` through the app on a server with `frames` frames per cycle and records it;
// renders the same signal with qim-pitch at the same settings.
LiveRun playThroughApp(const juce::File& scratch, const juce::AudioBuffer<float>& signal,
                       int frames, float pitch, float mix)
{
    LiveRun run;
    const auto home = scratch.getChildFile("home-" + juce::String(frames));
    home.createDirectory();
    writeAppSettings(home, pitch, mix);
    const auto played = scratch.getChildFile("played.wav");
    EXPECT_TRUE(writeFloatWav(played, signal));
    const auto expected = scratch.getChildFile("expected-" + juce::String(frames) + ".wav");
    const auto render =
        runCommand({QIM_PITCH_EXE, "render", played.getFullPathName(), expected.getFullPathName(),
                    "--pitch", juce::String(pitch, 1), "--mix", juce::String(mix, 1)});
    EXPECT_EQ(render.exitCode, 0) << render.output;
    run.expected = readWav(expected);

    JackServer server("qim-live-test-" + juce::String(frames),
                      scratch.getChildFile("jackd-" + juce::String(frames) + ".log"), sampleRate,
                      frames, {"--sync"});
    EXPECT_TRUE(server.isReady()) << server.log();
    if (!server.isReady())
        return run;

    BackgroundProcess app({QIM_STANDALONE_APP}, scratch.getChildFile("app.log"),
                          {"HOME=" + home.getFullPathName()});
    const bool appConnected = server.waitForPort(appClient + ":in_2", 30000);
    EXPECT_TRUE(appConnected) << "the app's ports did not appear:\n"
                              << scratch.getChildFile("app.log").loadFileAsString();
    if (!appConnected)
        return run;
    // The app connects itself to the dummy back end's ports, as to a sound card's; only the
    // player may feed it here.
    for (const char* channel : {"1", "2"})
        runCommand({"jack_disconnect", juce::String("system:capture_") + channel,
                    appClient + ":in_" + channel});

    // Recorded for the signal's length and a margin for the player's start, which follows the
    // recorder's connections.
    const double seconds = (double)(signal.getNumSamples() + 2048) / sampleRate + 10.0;
    const auto recording = scratch.getChildFile("recorded-" + juce::String(frames) + ".wav");
    BackgroundProcess recorder({"jack-record", "-p", appClient + ":out_%d", "-n", "2", "-t",
                                juce::String((int)std::ceil(seconds)), recording.getFullPathName()},
                               scratch.getChildFile("jack-record.log"));
    // Both of the app's outputs connected to the recorder (jack_lsp -c lists each port, then
    // what it is connected to, indented), for at most 30 seconds.
    const auto recorderConnected = [&]
    {
        int connected = 0;
        juce::String port;
        for (const auto& line :
             juce::StringArray::fromLines(runCommand({"jack_lsp", "-c"}, 10000).output))
            if (!line.startsWithChar(' ') && !line.startsWithChar('\t'))
                port = line.trim();
            else if (line.contains("jack-record") &&
                     (port == appClient + ":out_1" || port == appClient + ":out_2"))
                ++connected;
        return connected == 2;
    };
    bool recorderReady = recorderConnected();
    for (int waited = 0; !recorderReady && waited < 30000; waited += 100)
    {
        juce::Thread::sleep(100);
        recorderReady = recorderConnected();
    }
    EXPECT_TRUE(recorderReady) << "the recorder did not connect to the app's outputs";
    // Converter 3 is libsamplerate's zero-order hold, which at equal rates copies the samples;
    // jack-play's default sinc converter filters them even then.
    BackgroundProcess player({"jack-play", "-c", "3", played.getFullPathName()},
                             scratch.getChildFile("jack-play.log"),
                             {"JACK_PLAY_CONNECT_TO=" + appClient + ":in_%d"});
    EXPECT_EQ(player.waitForExit(60000), 0);
    EXPECT_EQ(recorder.waitForExit(60000), 0)
        << scratch.getChildFile("jack-record.log").loadFileAsString();
    // The server first, while the app's client is alive to be told (see JackServer.h).
    run.serverLog = server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    app.stop();
    run.recorded = readWav(recording);
    return run;
}
} // namespace

// Pitch 0 at 40 % mix: the output is 0.6 of the input plus 0.4 of it 1024 samples later, the
// same floats whatever the shifter did before the signal arrived, so the recording can be held
// to the renderer's file sample for sample. A lost, repeated or altered sample anywhere in the
// signal fails it: that is what a listener would hear as a click. Two cycle lengths: 64 frames
// (a musician's live setting) and 256.
TEST(JackLive, TheAppPassesAudioThroughJackAsTheRendererRendersIt)
{
    if (runCommand({"sh", "-c", "command -v jackd jack-play jack-record"}).exitCode != 0)
        GTEST_SKIP() << "needs jackd (jackd2) and jack-play and jack-record (jack-tools, which "
                        "Debian 12 has and Debian 13 has not)";
    const auto scratch = makeScratchFolder();
    const auto signal = testSignal(sampleRate / 2, 2 * sampleRate);
    for (int frames : {64, 256})
    {
        SCOPED_TRACE("frames per cycle: " + std::to_string(frames));
        const auto run = playThroughApp(scratch, signal, frames, 0.0f, 40.0f);
        ASSERT_EQ(run.recorded.getNumChannels(), 2);
        ASSERT_EQ(run.expected.getNumChannels(), 2);

        const int recordedStart = firstSoundingFrame(run.recorded);
        const int expectedStart = firstSoundingFrame(run.expected);
        ASSERT_GE(recordedStart, 0) << "the recording is silent";
        const int offset = recordedStart - expectedStart;
        ASSERT_GE(offset, 0);
        const int length = run.expected.getNumSamples() - expectedStart;
        ASSERT_GE(run.recorded.getNumSamples() - recordedStart, length)
            << "the recording ends early";

        int differing = 0, firstDifference = -1;
        for (int n = expectedStart; n < run.expected.getNumSamples(); ++n)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float want = run.expected.getSample(ch, n);
                const float got = run.recorded.getSample(ch, offset + n);
                if (std::memcmp(&want, &got, sizeof(float)) != 0)
                {
                    if (differing++ == 0)
                        firstDifference = n - expectedStart;
                }
            }
        EXPECT_EQ(differing, 0) << "first at frame " << firstDifference << " of " << length
                                << "; the server reported:\n"
                                << xrunLines(run.serverLog).joinIntoString("\n");
        std::printf("jack, %d frames a cycle: %d frames equal to the renderer's; %d xruns "
                    "reported by the server\n",
                    frames, length, xrunLines(run.serverLog).size());
    }
    scratch.deleteRecursively();
}
