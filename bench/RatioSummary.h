#pragma once

#include "BenchCase.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace qimbench
{
// The console report, plus a closing table that reads every engine figure as a ratio of the
// reference and of the bare cosines measured in the same run.
class RatioSummary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints the ratio table for the cases that ran; cases filtered out are skipped.
    void printTable(const std::vector<BenchCase>& cases) const;

private:
    // The shifter's passes as differences of the runs that add them one by one.
    void printPasses() const;

    // The host path against the engine alone, block size by block size.
    void printHostPath() const;

    // ns per frame of one benchmark (the median of its repetitions), or -1 if it did not run.
    double nsPerFrame(const std::string& name) const;

    std::map<std::string, std::vector<double>> measured; // ns per frame of each repetition
    std::map<std::string, std::vector<double>> medians;  // the median aggregate, if reported
};
} // namespace qimbench
