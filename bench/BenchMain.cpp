// Runs the engine benchmarks and closes with the table of ratios. Takes Google Benchmark's
// usual options (--benchmark_filter, --benchmark_repetitions, --benchmark_min_time, ...).

#include "EngineBenchmarks.h"
#include "HostPathBenchmarks.h"
#include "PassBenchmarks.h"
#include "RatioSummary.h"

#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    // The processor's parameter tree expects JUCE's message manager to exist.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto cases = qimbench::registerEngineBenchmarks();
    qimbench::registerPassBenchmarks();
    qimbench::registerHostPathBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    qimbench::RatioSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.printTable(cases);
    benchmark::Shutdown();
    return 0;
}
