// Drives the built VST3 bundle through JUCE's VST3 hosting the way a busy host does, and checks
// every block of output. Runs for QIM_STRESS_SECONDS (90 unless set) and prints what it did.

#include "UiTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace
{
const juce::String bundlePath{QIM_VST3_BUNDLE_PATH};

double stressSeconds()
{
    if (const char* text = std::getenv("QIM_STRESS_SECONDS"))
        return juce::jmax(1.0, std::atof(text));
    return 90.0;
}

// The shifter reads at most 2048 samples back plus one interpolation neighbour.
constexpr int shifterReach = 2049;
// The delay line holds 2 * 2048 + 4 samples; a value written into it stays that long.
constexpr int delayLineLength = 4100;

const double sampleRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
const int maxBlockSizes[] = {32, 100, 256, 512, 1024, 2048, 4096};

// Largest magnitude among the last `shifterReach` input samples that went through the shifter.
class ReachPeak
{
public:
    void push(float magnitude)
    {
        while (!window.empty() && window.back().second <= magnitude)
            window.pop_back();
        window.emplace_back(count, magnitude);
        if (window.front().first <= count - shifterReach)
            window.pop_front();
        ++count;
    }

    float get() const { return window.empty() ? 0.0f : window.front().second; }

private:
    std::deque<std::pair<long long, float>> window;
    long long count = 0;
};

// Checks one instance's blocks: finite output; while bypassed, the input exactly; otherwise no
// sample louder than the loudest input the shifter can still reach.
class OutputChecker
{
public:
    // Empty when the block is sound, else what is wrong with it.
    std::string check(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                      bool bypassed)
    {
        for (int n = 0; n < input.getNumSamples(); ++n)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = input.getSample(ch, n), y = output.getSample(ch, n);
                if (!std::isfinite(y))
                    return "non-finite output " + std::to_string(y);
                if (bypassed)
                {
                    if (y != x)
                        return "bypassed output " + std::to_string(y) + " for input " +
                               std::to_string(x);
                    continue;
                }
                peaks[(size_t)ch].push(std::abs(x));
                const float bound = peaks[(size_t)ch].get();
                if (std::abs(y) > bound * (1.0f + 1.0e-5f))
                    return "output " + std::to_string(y) + " beyond the input peak " +
                           std::to_string(bound);
            }
        return {};
    }

private:
    std::array<ReachPeak, 2> peaks;
};

// Finite test signal: noise and tones at changing levels, silence now and then.
class SignalSource
{
public:
    explicit SignalSource(unsigned seed) : rng(seed) {}

    void fill(juce::AudioBuffer<float>& block)
    {
        for (int n = 0; n < block.getNumSamples(); ++n)
        {
            if (--samplesLeft <= 0)
            {
                samplesLeft = (int)(rng() % 20000) + 1;
                level = rng() % 8 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(rng);
                tone = rng() % 2 == 0;
            }
            phase += 0.031f;
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample(ch, n,
                                level * (tone ? std::sin(phase * (float)(ch + 1))
                                              : std::uniform_real_distribution<float>(-1, 1)(rng)));
        }
    }

private:
    std::mt19937 rng;
    int samplesLeft = 0;
    float level = 0.0f, phase = 0.0f;
    bool tone = false;
};

struct Figures
{
    std::atomic<long long> blocks{0}, emptyBlocks{0}, automationEvents{0}, programChanges{0},
        stateSaves{0}, stateRestores{0}, editorCycles{0}, reprepares{0}, bypassToggles{0};
};

class Vst3Host
{
public:
    Vst3Host() { format.findAllTypesForFile(types, bundlePath); }

    bool found() const { return types.size() == 1; }

    std::unique_ptr<juce::AudioPluginInstance> create(double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance =
            format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
        if (instance != nullptr)
            instance->prepareToPlay(sampleRate, blockSize);
        return instance;
    }

private:
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};

// The plug-in's own parameters (pitch, mix) by index in the hosted list; bypass and program are
// left to their own drivers.
constexpr int pitchIndex = 0, mixIndex = 1;

// Lets the message thread park an audio thread between blocks: hosts prepare an instance again
// only while its audio is stopped, and JUCE's hosting takes the message manager's lock to do it.
class PauseGate
{
public:
    // Called by the audio thread between blocks; true if it waited.
    bool parkIfAsked(const std::atomic<bool>& running)
    {
        if (!requested)
            return false;
        parked = true;
        while (requested && running)
            std::this_thread::yield();
        parked = false;
        return true;
    }

    // Runs `action` on the calling thread while the audio thread is parked, or has ended.
    void whileParked(const std::atomic<bool>& running, const std::function<void()>& action)
    {
        requested = true;
        while (!parked && !ended && running)
            std::this_thread::yield();
        action();
        requested = false;
        while (parked && running)
            std::this_thread::yield();
    }

    // Called by the audio thread as it leaves.
    void end() { ended = true; }

private:
    std::atomic<bool> requested{false}, parked{false}, ended{false};
};

// One audio thread per instance, running random block sizes up to the prepared maximum
// (including empty blocks) and toggling the host bypass between blocks. The message thread may
// pause it to prepare the instance again. Restores take `bypassGuard`, and the bypass is only
// on while the audio thread holds it, so a restore never meets an engaged bypass.
class AudioDriver
{
public:
    AudioDriver(juce::AudioPluginInstance& p, Figures& f, unsigned seed)
        : plugIn(p), figures(f), rng(seed), source(seed + 1)
    {
    }

    ~AudioDriver() { stop(); }

    void start()
    {
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // Runs `action` while the audio thread is parked between blocks.
    void whilePaused(const std::function<void()>& action) { gate.whileParked(running, action); }

    std::string failure() const
    {
        const std::lock_guard<std::mutex> lock(failureMutex);
        return firstFailure;
    }

    long long progress() const { return blocksDone; }

    std::mutex bypassGuard;
    std::atomic<int> maxBlockSize{512};

private:
    void run()
    {
        juce::AudioBuffer<float> input(2, 4096), output(2, 4096);
        juce::MidiBuffer midi;
        std::unique_lock<std::mutex> bypassLock(bypassGuard, std::defer_lock);
        int bypassBlocksLeft = 0;

        while (running)
        {
            if (gate.parkIfAsked(running))
                continue;

            if (bypassBlocksLeft == 0 && rng() % 200 == 0 && bypassLock.try_lock())
            {
                bypassBlocksLeft = 1 + (int)(rng() % 40);
                plugIn.getBypassParameter()->setValueNotifyingHost(1.0f);
                ++figures.bypassToggles;
            }

            const int maximum = maxBlockSize;
            const int size = rng() % 20 == 0 ? 0 : (int)(rng() % (unsigned)(maximum + 1));
            juce::AudioBuffer<float> in(input.getArrayOfWritePointers(), 2, 0, size);
            juce::AudioBuffer<float> out(output.getArrayOfWritePointers(), 2, 0, size);
            source.fill(in);
            out.makeCopyOf(in, true);
            plugIn.processBlock(out, midi);
            midi.clear();

            const auto problem = checker.check(in, out, bypassBlocksLeft > 0);
            if (!problem.empty())
            {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (firstFailure.empty())
                    firstFailure = problem;
            }

            if (bypassBlocksLeft > 0 && --bypassBlocksLeft == 0)
            {
                plugIn.getBypassParameter()->setValueNotifyingHost(0.0f);
                bypassLock.unlock();
                ++figures.bypassToggles;
            }

            ++figures.blocks;
            figures.emptyBlocks += size == 0 ? 1 : 0;
            ++blocksDone;
        }

        // A pending bypass would outlive the run otherwise.
        if (bypassLock.owns_lock())
        {
            plugIn.getBypassParameter()->setValueNotifyingHost(0.0f);
            bypassLock.unlock();
        }
        gate.end();
    }

    juce::AudioPluginInstance& plugIn;
    Figures& figures;
    std::mt19937 rng;
    SignalSource source;
    OutputChecker checker;
    std::thread thread;
    std::atomic<bool> running{true};
    PauseGate gate;
    std::atomic<long long> blocksDone{0};
    mutable std::mutex failureMutex;
    std::string firstFailure;
};

// Two instances fed the same input and block sizes in lockstep on one thread: their output must
// be identical. Settings change only while that thread is parked, the same for both, and the
// message thread then runs what JUCE queues after a change (the edit controller passes values
// on from the message thread, and a late one would overwrite a newer value in one twin only).
// Program changes are left out for the same reason: the plug-in's new pitch and mix go back to
// the host on a timer, and that late echo can land after a later change.
class TwinDriver
{
public:
    TwinDriver(juce::AudioPluginInstance& a, juce::AudioPluginInstance& b, Figures& f,
               int blockSize)
        : twins{&a, &b}, figures(f), maxBlockSize(blockSize)
    {
    }

    void start()
    {
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::string failure() const
    {
        const std::lock_guard<std::mutex> lock(failureMutex);
        return firstFailure;
    }
    long long progress() const { return blocksDone; }

    // Changes a setting of both twins alike, from the message thread while their thread is
    // parked, and lets the messages that follow the change run before audio goes on.
    void changeSettings(std::mt19937& random)
    {
        gate.whileParked(
            running,
            [&]
            {
                if (random() % 5 == 0)
                {
                    bypassed = !bypassed;
                    for (auto* twin : twins)
                        twin->getBypassParameter()->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);
                    ++figures.bypassToggles;
                }
                else
                {
                    const int index = random() % 2 == 0 ? pitchIndex : mixIndex;
                    const float value = std::uniform_real_distribution<float>(0, 1)(random);
                    for (auto* twin : twins)
                        twin->getParameters()[index]->setValueNotifyingHost(value);
                    ++figures.automationEvents;
                }
                qimtest::pumpMessages(60);
            });
    }

    // Prepares both twins again, alike, while their thread is parked between blocks.
    void prepareAgain(double rate, int blockSize)
    {
        gate.whileParked(running,
                         [&]
                         {
                             for (auto* twin : twins)
                             {
                                 twin->releaseResources();
                                 twin->prepareToPlay(rate, blockSize);
                             }
                             maxBlockSize = blockSize;
                         });
    }

private:
    void fail(const std::string& problem)
    {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (firstFailure.empty())
            firstFailure = problem;
    }

    void run()
    {
        juce::AudioBuffer<float> input(2, 4096);
        std::array<juce::AudioBuffer<float>, 2> outputs{juce::AudioBuffer<float>(2, 4096),
                                                        juce::AudioBuffer<float>(2, 4096)};
        juce::MidiBuffer midi;
        while (running && failure().empty())
        {
            if (gate.parkIfAsked(running))
                continue;
            const bool isBypassed = bypassed;

            const int maximum = maxBlockSize;
            const int size = rng() % 20 == 0 ? 0 : (int)(rng() % (unsigned)(maximum + 1));
            juce::AudioBuffer<float> in(input.getArrayOfWritePointers(), 2, 0, size);
            source.fill(in);
            for (size_t i = 0; i < 2; ++i)
            {
                juce::AudioBuffer<float> out(outputs[i].getArrayOfWritePointers(), 2, 0, size);
                out.makeCopyOf(in, true);
                twins[i]->processBlock(out, midi);
                midi.clear();
                if (const auto problem = checkers[i].check(in, out, isBypassed); !problem.empty())
                    fail(problem);
            }
            for (int ch = 0; ch < 2; ++ch)
                if (std::memcmp(outputs[0].getReadPointer(ch), outputs[1].getReadPointer(ch),
                                sizeof(float) * (size_t)size) != 0)
                    fail("twin outputs differ at block " + std::to_string(blocksDone));

            figures.blocks += 2;
            ++blocksDone;
        }
        gate.end();
    }

    std::array<juce::AudioPluginInstance*, 2> twins;
    std::array<OutputChecker, 2> checkers;
    Figures& figures;
    std::atomic<int> maxBlockSize;
    std::atomic<bool> bypassed{false};
    PauseGate gate;
    mutable std::mutex failureMutex;
    std::mt19937 rng{77};
    SignalSource source{78};
    std::thread thread;
    std::atomic<bool> running{true};
    std::atomic<long long> blocksDone{0};
    std::string firstFailure;
};

// The second thread: parameter automation and program changes on the free-running instances.
void automate(const std::vector<juce::AudioPluginInstance*>& instances, Figures& figures,
              const std::atomic<bool>& running)
{
    std::mt19937 rng(99);
    while (running)
    {
        auto& plugIn = *instances[rng() % instances.size()];
        if (rng() % 10 == 0)
        {
            plugIn.setCurrentProgram((int)(rng() % 5));
            ++figures.programChanges;
        }
        else
        {
            const int index = rng() % 2 == 0 ? pitchIndex : mixIndex;
            plugIn.getParameters()[index]->setValueNotifyingHost(
                std::uniform_real_distribution<float>(0, 1)(rng));
            ++figures.automationEvents;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
    }
}

// States to restore while audio runs, each saved with the host bypass off.
std::vector<juce::MemoryBlock> restorableStates(Vst3Host& host)
{
    std::vector<juce::MemoryBlock> states;
    auto source = host.create(48000.0, 512);
    for (int program = 0; program < 5; ++program)
    {
        source->setCurrentProgram(program);
        source->getParameters()[mixIndex]->setValueNotifyingHost((float)program / 5.0f);
        juce::AudioBuffer<float> flush(2, 0);
        juce::MidiBuffer midi;
        source->processBlock(flush, midi);
        states.emplace_back();
        source->getStateInformation(states.back());
    }
    source->releaseResources();
    return states;
}

// Ends the process if the test outlives its run by two minutes: a deadlock between the
// message thread and an audio thread would otherwise leave it waiting for ever.
class HangGuard
{
public:
    explicit HangGuard(double seconds)
        : thread(
              [this, seconds]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (!finished.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [this] { return done; }))
                  {
                      std::fprintf(stderr, "stress: hung; still running %.0f s after its end\n",
                                   seconds);
                      std::abort();
                  }
              })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

TEST(Stress, ManyInstancesUnderAutomationStateEditorsAndBypassKeepTheirOutputSound)
{
    const HangGuard guard(stressSeconds() + 120.0);
    Vst3Host host;
    ASSERT_TRUE(host.found()) << bundlePath;
    Figures figures;

    constexpr int freeRunning = 3;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < freeRunning + 2; ++i)
    {
        instances.push_back(host.create(48000.0, 512));
        ASSERT_NE(nullptr, instances.back());
    }
    const auto states = restorableStates(host);

    std::vector<std::unique_ptr<AudioDriver>> drivers;
    std::vector<juce::AudioPluginInstance*> automated;
    for (int i = 0; i < freeRunning; ++i)
    {
        drivers.push_back(
            std::make_unique<AudioDriver>(*instances[(size_t)i], figures, 1000u + (unsigned)i));
        automated.push_back(instances[(size_t)i].get());
    }
    TwinDriver twins(*instances[freeRunning], *instances[freeRunning + 1], figures, 512);

    std::atomic<bool> automating{true};
    for (auto& driver : drivers)
        driver->start();
    twins.start();
    std::thread automation([&] { automate(automated, figures, automating); });

    // The message thread: editors, state and re-preparing, with a watchdog on every audio thread.
    std::mt19937 rng(5);
    std::vector<juce::MemoryBlock> savedWhileRunning;
    std::vector<long long> lastProgress(drivers.size() + 1, -1);
    auto lastCheck = juce::Time::getMillisecondCounterHiRes();
    std::string hang;
    const auto end = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end && hang.empty())
    {
        const auto index = (size_t)(rng() % drivers.size());
        auto& target = *instances[index];
        auto& targetDriver = *drivers[index];

        switch (rng() % 5)
        {
        case 0:
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor(target.createEditorIfNeeded());
            ASSERT_NE(nullptr, editor);
            editor->addToDesktop(0);
            editor->setVisible(true);
            qimtest::pumpMessages(40 + (int)(rng() % 80));
            editor->removeFromDesktop();
            editor.reset();
            ++figures.editorCycles;
            break;
        }
        case 1:
        {
            savedWhileRunning.emplace_back();
            target.getStateInformation(savedWhileRunning.back());
            ++figures.stateSaves;
            const std::lock_guard<std::mutex> noBypass(targetDriver.bypassGuard);
            const auto& state = states[rng() % states.size()];
            target.setStateInformation(state.getData(), (int)state.getSize());
            ++figures.stateRestores;
            break;
        }
        case 2:
        {
            const double rate = sampleRates[rng() % std::size(sampleRates)];
            const int blockSize = maxBlockSizes[rng() % std::size(maxBlockSizes)];
            if (rng() % 4 == 0)
            {
                twins.prepareAgain(rate, blockSize);
                ++figures.reprepares;
                break;
            }
            targetDriver.whilePaused(
                [&]
                {
                    target.releaseResources();
                    target.prepareToPlay(rate, blockSize);
                    targetDriver.maxBlockSize = blockSize;
                });
            ++figures.reprepares;
            break;
        }
        case 3:
            twins.changeSettings(rng);
            break;
        default:
            qimtest::pumpMessages(20);
        }

        // Every audio thread must keep moving: a stall of two seconds counts as a hang.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastCheck > 2000.0)
        {
            for (size_t i = 0; i <= drivers.size(); ++i)
            {
                const auto progress =
                    i < drivers.size() ? drivers[i]->progress() : twins.progress();
                if (progress == lastProgress[i] && twins.failure().empty())
                    hang = "audio thread " + std::to_string(i) + " stopped at block " +
                           std::to_string(progress);
                lastProgress[i] = progress;
            }
            lastCheck = now;
        }
    }

    automating = false;
    automation.join();
    twins.stop();
    for (auto& driver : drivers)
        driver->stop();

    EXPECT_EQ("", hang);
    for (size_t i = 0; i < drivers.size(); ++i)
        EXPECT_EQ("", drivers[i]->failure()) << "free-running instance " << i;
    EXPECT_EQ("", twins.failure()) << "twin instances";

    // What was saved while audio ran loads into a fresh instance.
    auto fresh = host.create(44100.0, 256);
    for (const auto& state : savedWhileRunning)
    {
        fresh->setStateInformation(state.getData(), (int)state.getSize());
        for (auto* parameter : fresh->getParameters())
            EXPECT_TRUE(parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f);
    }
    fresh->releaseResources();
    for (auto& instance : instances)
        instance->releaseResources();

    std::printf("stress: %d instances (%d free-running, 2 twins), %.0f s\n", freeRunning + 2,
                freeRunning, stressSeconds());
    std::printf("stress: %lld blocks (%lld empty), %lld automation events, %lld program changes\n",
                figures.blocks.load(), figures.emptyBlocks.load(), figures.automationEvents.load(),
                figures.programChanges.load());
    std::printf("stress: %lld states saved and %lld restored while running, %lld editor cycles, "
                "%lld re-prepares, %lld bypass toggles\n",
                figures.stateSaves.load(), figures.stateRestores.load(),
                figures.editorCycles.load(), figures.reprepares.load(),
                figures.bypassToggles.load());
}

// Non-finite and denormal input through the hosted instance: never a crash, finite output before
// it arrives, and finite output again once it has left the delay line. The shifter's
// interpolation reads a neighbour even at zero weight and a tap with zero gain still multiplies,
// so a NaN or infinity can reach the output until the delay line has overwritten it: the bound is
// the delay line's length, not the 2049 samples the taps reach with any weight.
TEST(Stress, NonFiniteInputClearsOnceTheDelayLineHasOverwrittenIt)
{
    Vst3Host host;
    ASSERT_TRUE(host.found()) << bundlePath;

    const struct
    {
        const char* name;
        float value;
    } inputs[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                  {"+inf", std::numeric_limits<float>::infinity()},
                  {"-inf", -std::numeric_limits<float>::infinity()},
                  {"denormal", 1.0e-40f}};
    const float pitches[] = {0.0f, 7.0f, -12.0f, 24.0f};
    const float mixes[] = {1.0f, 0.5f};

    constexpr int before = 6000, burst = 37, after = 3 * delayLineLength, blockSize = 512;
    int longest = 0;

    for (const auto& input : inputs)
        for (const float pitch : pitches)
            for (const float mix : mixes)
            {
                const auto name = std::string(input.name) + ", pitch " + std::to_string(pitch) +
                                  ", mix " + std::to_string(mix);
                SCOPED_TRACE(name);
                auto plugIn = host.create(48000.0, blockSize);
                ASSERT_NE(nullptr, plugIn);
                plugIn->getParameters()[pitchIndex]->setValueNotifyingHost((pitch + 24.0f) / 48.0f);
                plugIn->getParameters()[mixIndex]->setValueNotifyingHost(mix);

                juce::AudioBuffer<float> signal(2, before + burst + after);
                SignalSource source(3);
                source.fill(signal);
                for (int n = before; n < before + burst; ++n)
                    signal.setSample(n % 3 == 0 ? 1 : 0, n, input.value);

                juce::AudioBuffer<float> output(signal);
                juce::MidiBuffer midi;
                for (int start = 0; start < output.getNumSamples(); start += blockSize)
                {
                    juce::AudioBuffer<float> block(
                        output.getArrayOfWritePointers(), 2, start,
                        juce::jmin(blockSize, output.getNumSamples() - start));
                    plugIn->processBlock(block, midi);
                }
                plugIn->releaseResources();

                int lastNonFinite = -1;
                for (int n = 0; n < output.getNumSamples(); ++n)
                    for (int ch = 0; ch < 2; ++ch)
                        if (!std::isfinite(output.getSample(ch, n)))
                            lastNonFinite = juce::jmax(lastNonFinite, n);

                if (std::isfinite(input.value))
                {
                    EXPECT_EQ(-1, lastNonFinite);
                    OutputChecker checker;
                    EXPECT_EQ("", checker.check(signal, output, false));
                    continue;
                }
                EXPECT_GE(lastNonFinite, before) << "non-finite output before the input";
                const int persistence = lastNonFinite - (before + burst - 1);
                EXPECT_LE(persistence, delayLineLength);
                longest = juce::jmax(longest, persistence);
                std::printf("non-finite: %-32s output non-finite until %4d samples after the "
                            "last bad input\n",
                            name.c_str(), persistence);
            }
    std::printf("non-finite: longest persistence %d samples (delay line %d, taps reach %d)\n",
                longest, delayLineLength, shifterReach);
}
} // namespace
