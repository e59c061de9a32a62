#pragma once

#include "MeterLevels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qim::ui
{
// A vertical peak meter on a -60..0 dB scale, polling one field of the processor's levels at
// 30 Hz: instant rise, smooth fall, red above the hot threshold.
class MeterComponent : public juce::Component, private juce::Timer
{
public:
    enum class Kind
    {
        input = 0,
        output = 1
    };

    MeterComponent(MeterLevels& levels, Kind kind, juce::String caption);
    ~MeterComponent() override;

    void paint(juce::Graphics&) override;

    // Bar height as a fraction of the well, 0 to 1.
    float getDisplayLevel() const noexcept { return displayLevel; }
    Kind getKind() const noexcept { return kind; }
    const juce::String& getCaption() const noexcept { return caption; }
    bool isPolling() const noexcept { return isTimerRunning(); }

    // The bar position for a linear peak: 0 at -60 dB and below (and for silence or NaN),
    // 1 at 0 dB and above.
    static float targetLevel(float peak);

    // One refresh: read the level, move the bar and repaint. Runs on every timer tick.
    void timerCallback() override;

    // Where the well lies in a meter of the given size.
    static juce::Rectangle<float> wellArea(int width, int height);

private:
    MeterLevels* levels;
    Kind kind;
    juce::String caption;
    float displayLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MeterComponent)
};
} // namespace qim::ui
