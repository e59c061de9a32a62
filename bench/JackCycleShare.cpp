// The Standalone app's share of a JACK cycle: JUCE's JACK device calling the processor through an
// AudioProcessorPlayer, wired as the app wires them (an AudioDeviceManager with the player as its
// audio callback), on a JACK server of the benchmark's own (jackd's dummy back end, 48 kHz, no
// real-time scheduling) at 64 and 256 frames a cycle. Stereo noise at +7 semitones, 100 % mix.
//
// Each benchmark runs the device for a few seconds of cycles and times every callback the device
// makes into the app's audio path. Reported per cycle length: the mean callback time (the Time
// column), and as counters the mean, the median and the largest callback time as a share of the
// cycle's length, and the server's own DSP load at the end (its estimate of the share of the cycle
// that the whole graph took: the app's callback, JUCE's JACK glue and the server's work).
//
//   build/bench/qim_jack_bench [--benchmark_min_time=...]  (scripts/bench.sh runs it)

#include "JackServer.h"
#include "ParameterIds.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr double secondsPerRun = 4.0;

// The app's audio callback, timed: the player's whole callback (buffers in, processBlock, buffers
// out). The dummy back end captures silence, so the player is handed noise in its place (the
// same block every cycle). Times go into a buffer sized in advance; nothing is allocated or
// locked in the callback.
class TimedPlayer : public juce::AudioIODeviceCallback
{
public:
    TimedPlayer(juce::AudioProcessorPlayer& playerToTime, int frames, size_t capacity)
        : player(playerToTime), noise(qimtest::noise(2, frames)), nanoseconds(capacity)
    {
    }

    void
    audioDeviceIOCallbackWithContext(const float* const*, int numInputs, float* const* outputs,
                                     int numOutputs, int numSamples,
                                     const juce::AudioIODeviceCallbackContext& context) override
    {
        const auto start = std::chrono::steady_clock::now();
        player.audioDeviceIOCallbackWithContext(
            noise.getArrayOfReadPointers(), std::min(numInputs, 2), outputs, numOutputs,
            std::min(numSamples, noise.getNumSamples()), context);
        const auto took = std::chrono::steady_clock::now() - start;
        const auto index = count.load(std::memory_order_relaxed);
        if (index < nanoseconds.size())
        {
            nanoseconds[index] = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
            count.store(index + 1, std::memory_order_release);
        }
    }

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        player.audioDeviceAboutToStart(device);
    }
    void audioDeviceStopped() override { player.audioDeviceStopped(); }

    std::vector<long long> times() const
    {
        return {nanoseconds.begin(),
                nanoseconds.begin() + (long)count.load(std::memory_order_acquire)};
    }

private:
    juce::AudioProcessorPlayer& player;
    juce::AudioBuffer<float> noise;
    std::vector<long long> nanoseconds;
    std::atomic<size_t> count{0};
};

// A plain JACK client beside the app, for the server's DSP load figure.
class LoadProbe
{
public:
    LoadProbe() : client(jack_client_open("qim-load-probe", JackNoStartServer, nullptr)) {}
    ~LoadProbe()
    {
        if (client != nullptr)
            jack_client_close(client);
    }
    float dspLoadPercent() const { return client != nullptr ? jack_cpu_load(client) : -1.0f; }

private:
    jack_client_t* client;
};

void runCycleShare(benchmark::State& state, int frames)
{
    const auto log = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("qim-jack-bench", ".log");
    qimtest::JackServer server("qim-jack-bench-" + juce::String(frames), log, sampleRate, frames);
    if (!server.isReady())
    {
        state.SkipWithError("jackd did not start (is jackd2 installed?)");
        return;
    }

    PitchProcessor processor;
    qimtest::setPlain(processor, Params::pitch, 7.0f);
    juce::AudioProcessorPlayer player;
    player.setProcessor(&processor);
    const double cycleSeconds = (double)frames / sampleRate;
    TimedPlayer timed(player, frames, (size_t)(secondsPerRun / cycleSeconds) + 1000);

    // As the app starts with JACK saved in its settings: two inputs and two outputs, the dummy
    // back end's "system" ports.
    juce::AudioDeviceManager devices;
    juce::XmlElement saved("DEVICESETUP");
    saved.setAttribute("deviceType", "JACK");
    saved.setAttribute("audioInputDeviceName", "system");
    saved.setAttribute("audioOutputDeviceName", "system");
    const auto error = devices.initialise(2, 2, &saved, false);
    if (error.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr ||
        devices.getCurrentAudioDeviceType() != "JACK")
    {
        state.SkipWithError(("JUCE's JACK device did not open: " + error).toRawUTF8());
        return;
    }
    LoadProbe probe;
    devices.addAudioCallback(&timed);
    for (auto _ : state)
    {
        juce::Thread::sleep((int)(secondsPerRun * 1000));
        auto times = timed.times();
        if (times.empty())
        {
            state.SkipWithError("the device made no callbacks");
            break;
        }
        long long total = 0, largest = 0;
        for (const auto t : times)
        {
            total += t;
            largest = std::max(largest, t);
        }
        const double mean = (double)total / (double)times.size() * 1e-9;
        std::nth_element(times.begin(), times.begin() + (long)times.size() / 2, times.end());
        const double median = (double)times[times.size() / 2] * 1e-9;
        state.SetIterationTime(mean);
        state.counters["cycles"] = (double)times.size();
        state.counters["share_mean_%"] = 100.0 * mean / cycleSeconds;
        state.counters["share_median_%"] = 100.0 * median / cycleSeconds;
        state.counters["share_max_%"] = 100.0 * (double)largest * 1e-9 / cycleSeconds;
        state.counters["server_dsp_load_%"] = probe.dspLoadPercent();
    }
    devices.removeAudioCallback(&timed);
    devices.closeAudioDevice();
    log.deleteFile();
}
} // namespace

int main(int argc, char** argv)
{
    // The processor's parameter tree and the device manager expect JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    for (const int frames : {64, 256})
        benchmark::RegisterBenchmark(("jack_cycle/frames:" + std::to_string(frames)).c_str(),
                                     [frames](benchmark::State& state)
                                     { runCycleShare(state, frames); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
