#pragma once

#include "Interruption.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace qimtool
{
// A progress bar on stderr, shown only when stderr is a terminal and the job is long enough
// to be worth watching. An interruption ends the line before it says so.
class Progress
{
public:
    Progress(int64_t samples, bool longEnough)
        : total(samples), enabled(longEnough && samples > 0 && isatty(STDERR_FILENO) != 0)
    {
    }

    ~Progress()
    {
        if (enabled && shown >= 0)
        {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            interruption::setProgressLineOpen(false);
        }
    }

    void update(int64_t done)
    {
        if (!enabled)
            return;
        const int percent = (int)(100 * done / total);
        if (percent == shown)
            return;
        shown = percent;
        constexpr int width = 40;
        char bar[width + 1];
        for (int i = 0; i < width; ++i)
            bar[i] = i < percent * width / 100 ? '#' : '.';
        bar[width] = 0;
        interruption::setProgressLineOpen(true); // before it shows: a signal may come at once
        std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
        std::fflush(stderr);
    }

private:
    int64_t total;
    bool enabled;
    int shown = -1;
};
} // namespace qimtool
