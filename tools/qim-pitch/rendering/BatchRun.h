#pragma once

#include "BatchPlan.h"

namespace qimtool
{
struct BatchOptions
{
    int jobs = 1;          // files rendered at once, each on a thread of its own
    bool failFast = false; // start no more files once one has failed
    bool quiet = false;    // no progress line, notes or summary; failures are still said
    std::optional<juce::String> report; // JSON lines, one per file
};

// Renders a planned batch on `jobs` threads, one file at a time each, with a plug-in of its own
// (made here, on the message thread): every output is what a single render of its input gives.
// Memory is bounded by the jobs, not by the files: each job holds one chunk of audio and its
// codecs' state. A failed file is reported and the others go on. Shows one progress line on a
// terminal and ends with a summary; returns 0 when every file rendered, 1 when any failed. When
// the user interrupts it, the files in progress are removed, the finished ones kept, the summary
// says which are which, and the process ends as interrupted.
int runBatch(const BatchPlan& plan, const RenderSettings& settings, const BatchOptions& options);

// The cores this process may run on: the default number of jobs.
int availableCores();
} // namespace qimtool
