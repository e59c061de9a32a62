/*
 * A console reporter that keeps each run's per-frame figure by benchmark name while Google
 * Benchmark runs, then prints ratios from those figures: engine against reference and two cosines,
 * the passes one by one, the VST3 path against processBlock, and headline medians. ReportRuns must
 * have seen the runs before printTable is called. Every lookup goes through nsPerFrame, which
 * returns -1 for a name without a usable run, and the printers leave out what they cannot compute,
 * so a filtered run prints a partial table.
 */
#include "RatioSummary.h"

#include "HostPathBenchmarks.h"

#include <algorithm>
#include <cstdio>

namespace qimbench
{
namespace
{
constexpr double nanosecondsPerSecond = 1.0e9;
constexpr double sampleRate = 48000.0;
constexpr int headlineBlockSize = 512;
// Both goals are only printed next to the measured figures; nothing is checked against them.
constexpr double speedUpGoal = 3.5;
constexpr double cosineRatioGoal = 1.2;

// Works on a copy so it can sort; for an even count it averages the two middle values, e.g. {4, 1,
// 3, 2} sorts to 1 2 3 4 and gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}
double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}
double maximum(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// Whether a run ended with an error or was skipped: Google Benchmark 1.8 replaced the run's
// error_occurred (Debian 12 has 1.7) with skipped (Debian 13 has 1.9).
template <typename Run> auto wasSkipped(const Run& run, int) -> decltype((bool)run.skipped)
{
    return (bool)run.skipped;
}
// A call with the literal 0 prefers the int overload when run.skipped exists; otherwise that
// overload drops out by substitution failure, and 0 converts to long to reach this one.
template <typename Run> bool wasSkipped(const Run& run, long)
{
    return run.error_occurred;
}

// The copy keeps every setting but the subject, so its name() is the partner run's name.
BenchCase withSubject(BenchCase c, Subject subject)
{
    c.subject = subject;
    return c;
}
} // namespace

void RatioSummary::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    // The median aggregate where there is one (with --benchmark_repetitions), otherwise the
    // repetitions themselves.
    for (const auto& run : runs)
    {
        const bool repetition = run.run_type == Run::RT_Iteration;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const auto counter = run.counters.find(perFrameCounter);
        // Skipped runs, runs without the counter, and any aggregate other than the median are left
        // out.
        if (wasSkipped(run, 0) || counter == run.counters.end() || !(repetition || median))
            continue;
        auto& into = median ? medians : measured;
        // The counter holds seconds per frame, so 7.5e-9 is stored as 7.5 ns; function_name is the
        // same for every repetition of one benchmark.
        into[run.run_name.function_name].push_back(counter->second.value * nanosecondsPerSecond);
    }
}

void RatioSummary::printPasses() const
{
    const char* passes[] = {"passes/phases", "passes/+cosines", "passes/+taps_and_mix_stereo"};
    const char* labels[] = {"phases", "cosines", "taps, delay lines, mix"};
    double before = 0.0;
    bool header = false;
    for (int i = 0; i < 3; ++i)
    {
        // Each pass run includes the passes before it, so a line is the difference to the previous
        // run: phases at 1.0 and +cosines at 3.0 print 1.0 and 2.0. The first missing run ends the
        // list.
        const double upTo = nsPerFrame(passes[i]);
        if (upTo <= 0.0)
            return;
        if (!header)
            std::printf("\nWhere a stereo frame's time goes at +7 (ns, each pass as the "
                        "difference to the run without it):\n");
        header = true;
        std::printf("  %-22s %6.2f\n", labels[i], upTo - before);
        before = upTo;
    }
    // The peaks are measured on their own, so their figure is printed as it is.
    const double peaks = nsPerFrame("passes/block_peaks");
    if (peaks > 0.0)
        std::printf("  %-22s %6.2f\n", "input and output peaks", peaks);
}

void RatioSummary::printHostPath() const
{
    bool header = false;
    for (int blockSize : hostPathBlockSizes)
    {
        const double direct = nsPerFrame(directName(blockSize));
        const double vst3 = nsPerFrame(vst3Name(blockSize));
        if (direct <= 0.0 || vst3 <= 0.0)
            continue;
        if (!header)
            std::printf(
                "\nThrough the VST3 interface (IAudioProcessor::process on the built bundle, "
                "stereo, +7) against processBlock alone:\n%-8s %14s %14s %16s\n",
                "block", "direct ns/fr", "VST3 ns/fr", "per call (ns)");
        header = true;
        // The per-frame difference times the block size is the cost of one call: at block 64, 9.5
        // against 8.0 ns gives 96 ns.
        std::printf("%-8d %14.2f %14.2f %16.0f\n", blockSize, direct, vst3,
                    (vst3 - direct) * blockSize);
    }
}

double RatioSummary::nsPerFrame(const std::string& name) const
{
    const auto aggregate = medians.find(name);
    // When there is an aggregate, the first median stored for the name is used; otherwise the
    // median of the repetitions.
    if (aggregate != medians.end() && !aggregate->second.empty())
        return aggregate->second.front();
    const auto found = measured.find(name);
    if (found == measured.end() || found->second.empty())
        return -1.0;
    return median(found->second);
}

void RatioSummary::printTable(const std::vector<BenchCase>& cases) const
{
    std::printf("\nRatios from this run (speed-up = reference / engine; "
                "x cosines = engine / two std::cos per sample, measured just before)\n");
    std::printf("%-40s %10s %10s %12s %9s %10s\n", "case", "ns/frame", "RT x48k", "reference",
                "speed-up", "x cosines");

    // Headline figures, apart for unison: its phase stands still and the cosines are computed
    // once per chunk.
    std::vector<double> speedUps[2], cosineRatios[2];
    for (const auto& c : cases)
    {
        if (c.subject != Subject::engine)
            continue;
        const double engine = nsPerFrame(c.name());
        if (engine <= 0.0)
            continue;
        const double reference = nsPerFrame(withSubject(c, Subject::reference).name());
        const double cosines = nsPerFrame(withSubject(c, Subject::twoCosines).name());
        // Seconds of audio per second of CPU at 48 kHz: 10 ns per frame gives 1e9 / (10 × 48000) ≈
        // 2083.
        const double realTime = nanosecondsPerSecond / (engine * sampleRate);

        std::string label = c.name().substr(std::string("engine/").size());
        std::printf("%-40s %10.2f %10.0f", label.c_str(), engine, realTime);
        // Bypassed cases are registered without reference or cosine partners, so their rows show
        // dashes.
        if (reference > 0.0 && !c.bypass)
            std::printf(" %12.2f %8.2fx", reference, reference / engine);
        else
            std::printf(" %12s %9s", "-", "-");
        if (cosines > 0.0 && !c.bypass)
            std::printf(" %9.2fx", engine / cosines);
        std::printf("\n");

        // Only stereo, unbypassed cases at block 512 that have both partners feed the headline
        // figures.
        if (c.channels == 2 && c.blockSize == headlineBlockSize && !c.bypass && reference > 0.0 &&
            cosines > 0.0)
        {
            const int unison = c.pitch == 0 ? 1 : 0;
            speedUps[unison].push_back(reference / engine);
            cosineRatios[unison].push_back(engine / cosines);
        }
    }

    // Cosine costs at the headline block across all pitches and mixes, for the ns/frame figure in
    // the summary lines.
    std::vector<double> headlineCosines;
    for (const auto& c : cases)
        if (c.subject == Subject::twoCosines && c.channels == 2 &&
            c.blockSize == headlineBlockSize && nsPerFrame(c.name()) > 0.0)
            headlineCosines.push_back(nsPerFrame(c.name()));
    printPasses();
    printHostPath();
    const char* labels[] = {"pitches other than 0", "pitch 0"};
    // A summary line is printed only for a group with at least one headline case.
    for (int unison = 0; unison < 2; ++unison)
        if (!speedUps[unison].empty())
            std::printf("\nStereo, block %d, %s (median, range in brackets): %.2fx faster than "
                        "the reference (%.2f-%.2f; goal %.1fx), %.2fx the two cosines (%.2f-%.2f; "
                        "%.2f ns/frame; goal %.1fx)",
                        headlineBlockSize, labels[unison], median(speedUps[unison]),
                        minimum(speedUps[unison]), maximum(speedUps[unison]), speedUpGoal,
                        median(cosineRatios[unison]), minimum(cosineRatios[unison]),
                        maximum(cosineRatios[unison]), median(headlineCosines), cosineRatioGoal);
    std::printf("\n");
}
} // namespace qimbench
