/*
 * Builds time-axis ticks. It walks a ladder of round steps, from 1 ms up to doublings of a day,
 * and takes the first step whose ticks sit far enough apart for the widest label it would produce.
 * Ticks then fall at every multiple of that step. The label style depends only on the total
 * length: seconds with decimals below a minute, m:ss below an hour, and h:mm:ss beyond. The
 * caption follows the same choice.
 */
#include "TimeAxis.h"

#include <cmath>

namespace qimtool
{
namespace
{
enum class Style
{
    seconds,
    minutes,
    hours
};

Style styleFor(double seconds)
{
    return seconds >= 3600.0 ? Style::hours : seconds >= 60.0 ? Style::minutes : Style::seconds;
}

int decimalsFor(double step)
{
    // Finds the fewest decimals that show the step exactly, up to 4: 5 needs 0, 0.25 needs 2 and
    // 0.001 needs 3.
    int decimals = 0;
    while (decimals < 4 && std::abs(step * std::pow(10.0, decimals) -
                                    std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    return decimals;
}

juce::String label(double t, double step, Style style)
{
    if (style == Style::seconds)
        return juce::String(t, decimalsFor(step));
    const auto whole = (juce::int64)std::llround(t);
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto twoDigits = [](juce::int64 v) { return juce::String(v).paddedLeft('0', 2); };
    if (style == Style::hours)
        return juce::String(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    // Only used below an hour. For example, 125 seconds reads "2:05".
    return juce::String(whole / 60) + ":" + twoDigits(s);
}
} // namespace

std::vector<TimeTick> timeTicks(double seconds, int width, const juce::Font& font)
{
    std::vector<double> steps = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,   0.2,   0.25,
                                 0.5,   1,     2,     5,    10,   15,   30,    60,    120,
                                 300,   600,   900,   1800, 3600, 7200, 10800, 21600, 43200};
    // Doubling from a day up to 1e9 seconds gives very long audio a step that still fits.
    for (double day = 86400; day < 1.0e9; day *= 2)
        steps.push_back(day);

    const Style style = styleFor(seconds);
    std::vector<TimeTick> ticks;
    // A zero, negative or NaN length, or an axis narrower than 2 pixels, gets a single tick at 0.
    if (!(seconds > 0.0) || width < 2)
        return {{0.0, 0, label(0.0, 1.0, style)}};

    for (double step : steps)
    {
        // The m:ss and h:mm:ss labels round to whole seconds, so steps below a second would repeat
        // labels.
        if (style != Style::seconds && step < 1.0)
            continue;
        // For example, 10 seconds over 520 pixels with a 1-second step puts ticks 51.9 pixels
        // apart.
        const double spacing = step / seconds * (width - 1);
        // The largest step is accepted even when crowded, so a step is always chosen.
        if (spacing < timeLabelGap && step < steps.back())
            continue;
        // The widest label this step produces, against the room between two ticks.
        const auto count = (juce::int64)std::floor(seconds / step + 1e-9);
        float widest = 0.0f;
        for (juce::int64 i = 0; i <= count; ++i)
            widest =
                juce::jmax(widest, font.getStringWidthFloat(label((double)i * step, step, style)));
        if (spacing < widest + timeLabelGap && step < steps.back())
            continue;

        for (juce::int64 i = 0; i <= count; ++i)
        {
            const double t = (double)i * step;
            ticks.push_back({t, (int)std::round(t / seconds * (width - 1)), label(t, step, style)});
        }
        break;
    }
    return ticks;
}

juce::String timeAxisCaption(double seconds)
{
    switch (styleFor(seconds))
    {
    case Style::hours:
        return "time (h:mm:ss)";
    case Style::minutes:
        return "time (m:ss)";
    case Style::seconds:
        break;
    }
    return "time (s)";
}
} // namespace qimtool
