// What the editor costs while audio plays and both meters refresh at 30 Hz.
//
// Offscreen: one meter refresh repaints both meters' areas (editor background included); that
// repaint, and a repaint of the whole window, are rendered into an image again and again.
// On a display (scripts/bench.sh runs this under Xvfb): the editor sits in a window, an audio
// thread plays at real-time pace, the message loop runs for a few seconds, and the message
// thread's CPU time per second is measured: timers, painting and the blit to the X server
// together, next to the loop's own cost without a window.

#include "MessagePump.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double meterRefreshHz = 30.0;
constexpr double offscreenSeconds = 1.0;
constexpr double onscreenSeconds = 5.0;

// Without a JUCE application object nobody installs an Xlib error handler, and Xlib's default
// one ends the process on harmless errors of bare X servers.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

// Mean wall time of `paint` in microseconds, repeated for about `seconds`.
template <typename Paint> double microsecondsPerPaint(Paint&& paint, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int paints = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds)
    {
        paint();
        ++paints;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / paints;
}

void measureOffscreen(PitchProcessor& processor, PitchEditor& editor)
{
    auto& in = editor.getInputMeter();
    auto& out = editor.getOutputMeter();
    const auto meterArea = in.getBoundsInParent().getUnion(out.getBoundsInParent());
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> peak(0.0f, 1.0f);

    const double tick = microsecondsPerPaint(
        [&]
        {
            processor.levels.inputPeak = peak(rng);
            processor.levels.outputPeak = peak(rng);
            in.timerCallback();
            out.timerCallback();
            juce::Graphics g(image);
            g.reduceClipRegion(meterArea);
            editor.paintEntireComponent(g, true);
        },
        offscreenSeconds);
    const double whole = microsecondsPerPaint(
        [&]
        {
            juce::Graphics g(image);
            editor.paintEntireComponent(g, true);
        },
        offscreenSeconds);

    std::printf("Offscreen, software renderer (%d x %d window):\n", editor.getWidth(),
                editor.getHeight());
    std::printf("  one meter refresh (both meters' areas): %8.1f us -> %6.2f ms per second at "
                "%.0f Hz\n",
                tick, tick * meterRefreshHz / 1000.0, meterRefreshHz);
    std::printf("  whole window:                           %8.1f us -> %6.2f ms per second if "
                "repainted at %.0f Hz\n",
                whole, whole * meterRefreshHz / 1000.0, meterRefreshHz);
}

// Plays a second of noise, over and over, through the processor at real-time pace until
// `stop` is set.
void playAudio(PitchProcessor& processor, const std::atomic<bool>& stop, double& processSeconds)
{
    const int numBlocks = (int)sampleRate / blockSize;
    juce::AudioBuffer<float> noise(2, numBlocks * blockSize);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < noise.getNumSamples(); ++n)
            noise.setSample(ch, n, sample(rng));

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(blockSize / sampleRate));
    auto due = std::chrono::steady_clock::now();
    for (int b = 0; !stop.load(); b = (b + 1) % numBlocks)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, noise, ch, b * blockSize, blockSize);
        const auto before = std::chrono::steady_clock::now();
        processor.processBlock(block, midi);
        processSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        due += period;
        std::this_thread::sleep_until(due);
    }
}

// Message-thread CPU seconds spent while running the message loop for `seconds`; it blocks
// between events, as a host's event loop does.
double runMessageLoop(double seconds)
{
    const double cpuAtStart = threadCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
    return threadCpuSeconds() - cpuAtStart;
}

void measureOnscreen(PitchProcessor& processor, PitchEditor& editor)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::printf("On a display: skipped, no X display (run under xvfb-run).\n");
        return;
    }
    // The loop alone, then the window in silence (the meters still refresh at 30 Hz), then the
    // window while audio plays.
    const double loopAlone = runMessageLoop(onscreenSeconds) / onscreenSeconds;
    editor.setVisible(true);
    editor.addToDesktop(0);
    runMessageLoop(0.5); // window mapped, first full paint done
    const double idle = runMessageLoop(onscreenSeconds) / onscreenSeconds;

    std::atomic<bool> stop{false};
    double processing = 0.0;
    std::thread audio([&] { playAudio(processor, stop, processing); });
    const double playing = runMessageLoop(onscreenSeconds) / onscreenSeconds;
    stop = true;
    audio.join();
    editor.removeFromDesktop();

    std::printf("On a display (%s), %.0f s each:\n", std::getenv("DISPLAY"), onscreenSeconds);
    std::printf("  message thread, no window:  %6.2f ms CPU per second\n", loopAlone * 1000.0);
    std::printf("  message thread, silence:    %6.2f ms CPU per second\n", idle * 1000.0);
    std::printf("  message thread, audio:      %6.2f ms CPU per second\n", playing * 1000.0);
    std::printf("  processBlock (for scale):   %6.2f ms per second (%d-sample blocks)\n",
                processing / onscreenSeconds * 1000.0, blockSize);
}
} // namespace

int main()
{
    XInitThreads();
    XSetErrorHandler(ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;

    PitchProcessor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    auto* pitch = processor.apvts.getParameter(Params::pitch);
    pitch->setValueNotifyingHost(pitch->convertTo0to1(7.0f)); // a fifth up, as a typical use
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    auto* editor = dynamic_cast<PitchEditor*>(created.get());
    if (editor == nullptr)
        return 1;

    measureOffscreen(processor, *editor);
    measureOnscreen(processor, *editor);
    return 0;
}
