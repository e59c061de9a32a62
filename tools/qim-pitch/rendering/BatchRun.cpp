#include "BatchRun.h"

#include "BatchReport.h"
#include "Failure.h"
#include "Interruption.h"
#include "Messages.h"
#include "RenderJob.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace qimtool
{
namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool stderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// What a job is doing now, for the progress line.
struct JobState
{
    std::atomic<double> fraction{0.0}; // of its current file
    std::atomic<double> seconds{0.0};  // of audio rendered in its current file
    std::atomic<juce::int64> bytes{0}; // its current file's size
};

// One line for the whole batch: files done, audio rendered, time left.
class BatchProgress
{
public:
    BatchProgress(int files, juce::int64 totalBytes, bool shown)
        : total(files), bytes(totalBytes), enabled(shown)
    {
    }

    ~BatchProgress() { end(); }

    void show(int done, juce::int64 doneBytes, double audioSeconds, double elapsed)
    {
        if (!enabled)
            return;
        const double part = bytes > 0 ? (double)doneBytes / (double)bytes
                                      : (total > 0 ? (double)done / total : 1.0);
        constexpr int width = 24;
        char bar[width + 1];
        for (int i = 0; i < width; ++i)
            bar[i] = i < (int)(part * width) ? '#' : '.';
        bar[width] = 0;
        auto line = juce::String("[") + juce::String(bar) + "] " + juce::String(done) + " of " +
                    juce::String(total) + " files, " + durationText(audioSeconds) + " of audio";
        if (part > 0.01 && elapsed > 1.0)
            line << ", about " << durationText(elapsed * (1.0 - part) / part) << " left";
        interruption::setProgressLineOpen(true); // before it shows: a signal may come at once
        std::fprintf(stderr, "\r\033[K%s", line.toRawUTF8());
        std::fflush(stderr);
        open = true;
    }

    void end()
    {
        if (!open)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        interruption::setProgressLineOpen(false);
        open = false;
    }

private:
    int total;
    juce::int64 bytes;
    bool enabled;
    bool open = false;
};
} // namespace

int availableCores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return juce::jmax(1, CPU_COUNT(&set));
#endif
    return juce::jmax(1, (int)std::thread::hardware_concurrency());
}

int runBatch(const BatchPlan& plan, const RenderSettings& settings, const BatchOptions& options)
{
    const auto start = Clock::now();
    if (!options.quiet)
        for (const auto& line : plan.notes)
            note(line);

    const size_t count = plan.files.size();
    std::vector<FileOutcome> outcomes(count);
    juce::int64 totalBytes = 0;
    for (size_t i = 0; i < count; ++i)
    {
        outcomes[i].input = plan.files[i].input;
        outcomes[i].output = plan.files[i].output;
        totalBytes += plan.files[i].inputBytes;
    }

#ifdef __GLIBC__
    // Every file allocates the same few large buffers. Left to its defaults, glibc hands them
    // back to the kernel after each file and the kernel zeroes fresh pages for the next: with
    // short files that took more time than the audio. Kept, they are reused: the peak is that
    // of one file per job, about 35 MB for the process, however many files.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif

    // The report's file is made first, so that a report that cannot be written stops the batch
    // before anything is rendered.
    std::unique_ptr<OutputFile> report;
    if (options.report)
        report = openReport(*options.report);

    // Plug-ins are made here, on the message thread, as a VST3 host makes them.
    const int jobs = (int)juce::jlimit((size_t)1, juce::jmax((size_t)1, count),
                                       (size_t)juce::jmax(1, options.jobs));
    std::vector<std::unique_ptr<PluginRunner>> runners((size_t)(count > 0 ? jobs : 0));
    for (auto& runner : runners)
        runner = PluginRunner::create(settings.pluginPath);

    interruption::stopGentlyOnFirstSignal();
    std::vector<JobState> states((size_t)jobs);
    std::atomic<size_t> next{0};
    // A failure found while planning counts as the first one.
    std::atomic<bool> stopStarting{options.failFast && !plan.failed.empty()};
    std::atomic<int> finished{0};
    std::atomic<juce::int64> finishedBytes{0};
    std::mutex lock;
    double finishedSeconds = 0.0; // under the lock
    std::condition_variable changed;
    int running = (int)runners.size();

    const auto work = [&](int job, std::function<void(const std::function<void()>&)> onMain)
    {
        auto& state = states[(size_t)job];
        RenderObserver observer;
        observer.onMessageThread = onMain;
        observer.frames = [&](juce::int64 done, juce::int64 total, double rate)
        {
            state.fraction = total > 0 ? (double)done / (double)total : 1.0;
            state.seconds = rate > 0.0 ? (double)done / rate : 0.0;
        };
        for (;;)
        {
            if (stopStarting || interruption::stopRequested())
                break;
            const size_t i = next++;
            if (i >= count)
                break;
            auto& outcome = outcomes[i];
            state.bytes = plan.files[i].inputBytes;
            try
            {
                const auto rendered =
                    renderPlannedFile(plan.files[i], settings, runners[(size_t)job], observer);
                outcome.status = FileOutcome::Status::rendered;
                outcome.frames = rendered.frames;
                outcome.sampleRate = rendered.sampleRate;
                outcome.warnings = rendered.warnings;
                outcome.notes = rendered.notes;
                auto said = rendered.notes;
                said.addArray(rendered.warnings);
                outcome.message = said.joinIntoString("; ");
            }
            catch (const RenderStopped&)
            {
                outcome.status = FileOutcome::Status::interrupted;
                outcome.message = "interrupted; its unfinished output was removed";
            }
            catch (const Failure& failure)
            {
                outcome.status = FileOutcome::Status::failed;
                outcome.message = failure.message;
            }
            catch (const UsageError& mistake)
            {
                outcome.status = FileOutcome::Status::failed;
                outcome.message = mistake.message;
            }
            catch (const std::bad_alloc&)
            {
                outcome.status = FileOutcome::Status::failed;
                outcome.message = "'" + outcome.input + "': out of memory";
            }
            catch (const std::exception& e)
            {
                outcome.status = FileOutcome::Status::failed;
                outcome.message = "'" + outcome.input + "': " + e.what();
            }
            if (outcome.status == FileOutcome::Status::failed && options.failFast)
                stopStarting = true;
            finishedBytes += state.bytes.load();
            {
                const std::lock_guard<std::mutex> guard(lock);
                finishedSeconds += outcome.seconds();
            }
            state.fraction = 0.0;
            state.seconds = 0.0;
            state.bytes = 0;
            if (outcome.status != FileOutcome::Status::interrupted)
                ++finished;
        }
        const std::lock_guard<std::mutex> guard(lock);
        --running;
        changed.notify_all();
    };

    // This thread, the message thread, prepares each job's plug-in for its next file (a hosted
    // VST3 is prepared there, as a single render prepares it) and draws the progress line while
    // the jobs render.
    std::deque<std::packaged_task<void()>> calls; // under the lock
    const auto onMessageThread = [&](const std::function<void()>& call)
    {
        std::packaged_task<void()> task(call);
        auto done = task.get_future();
        {
            const std::lock_guard<std::mutex> guard(lock);
            calls.push_back(std::move(task));
        }
        changed.notify_all();
        done.get(); // rethrows what the call threw
    };
    std::vector<std::thread> threads;
    for (int job = 0; job < (int)runners.size(); ++job)
        threads.emplace_back(work, job, onMessageThread);
    {
        BatchProgress progress((int)count, totalBytes, !options.quiet && stderrIsTerminal());
        std::unique_lock<std::mutex> guard(lock);
        while (running > 0)
        {
            if (!calls.empty())
            {
                auto call = std::move(calls.front());
                calls.pop_front();
                guard.unlock();
                call();
                guard.lock();
                continue;
            }
            changed.wait_for(guard, std::chrono::milliseconds(200));
            juce::int64 doneBytes = finishedBytes;
            double audio = finishedSeconds;
            for (const auto& state : states)
            {
                doneBytes += (juce::int64)(state.fraction * (double)state.bytes.load());
                audio += state.seconds;
            }
            progress.show(finished, doneBytes, audio, secondsSince(start));
        }
    }
    for (auto& thread : threads)
        thread.join();
    runners.clear();

    for (const auto& failure : plan.failed)
    {
        FileOutcome outcome;
        outcome.status = FileOutcome::Status::failed;
        outcome.input = failure.input;
        outcome.message = failure.reason;
        outcomes.push_back(outcome);
    }
    for (const auto& skipped : plan.skipped)
    {
        FileOutcome outcome;
        outcome.status = FileOutcome::Status::skipped;
        outcome.input = skipped.input;
        outcome.output = skipped.output;
        outcome.message = skipped.reason;
        outcomes.push_back(outcome);
    }
    const auto stop = interruption::stopRequested() ? BatchStop::interrupted
                      : stopStarting                ? BatchStop::failFast
                                                    : BatchStop::none;
    printSummary(outcomes, secondsSince(start), options.quiet, stop);

    bool failed = false;
    for (const auto& outcome : outcomes)
        failed = failed || outcome.status == FileOutcome::Status::failed;
    if (report != nullptr)
    {
        try
        {
            const auto lines = reportLines(outcomes);
            report->write(lines.data(), lines.size());
            report->commit();
        }
        catch (const Failure& failure)
        {
            note("the report was not written: " + failure.message);
            failed = true;
        }
    }
    if (interruption::stopRequested())
        interruption::endAsInterrupted();
    return failed ? 1 : 0;
}
} // namespace qimtool
