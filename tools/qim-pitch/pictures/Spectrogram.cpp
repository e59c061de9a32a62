/*
 * Draws two spectrograms, one of the input and one of the output, while the audio streams past.
 * Each Panel keeps a ring of the last 2048 mono samples. It draws a pixel column as soon as every
 * sample of that column's frame has arrived, so memory does not grow with the length of the file.
 * draw() must come last: it completes both panels, reading any frame that runs past the signal's
 * end against silence, and then paints them with log-frequency and time axes.
 */
#include "Spectrogram.h"

#include "Fft.h"
#include "Theme.h"
#include "TimeAxis.h"

#include <cmath>

namespace qimtool
{
namespace
{
// This is both the FFT length and the size of the ring buffer, so the spectrum has 1024 bins.
constexpr size_t frameSize = 2048;
constexpr int plotWidth = 520, plotHeight = 320;
constexpr int marginLeft = 64, marginTop = 48, marginBottom = 44, gap = 40, marginRight = 24;
constexpr double lowestHz = 30.0;
// A level of -90 dB maps to the darkest colour and 0 dB to the brightest.
constexpr float floorDb = -90.0f;

// Amber intensity scale on the theme's background: dark, accent, bright accent.
juce::Colour intensityColour(float level)
{
    const auto& theme = qim::ui::mutableTheme();
    level = juce::jlimit(0.0f, 1.0f, level);
    // Below 0.6 the colour runs from background to accent. Above it, it runs from accent to
    // accentBright, so 0.8 lies halfway between accent and accentBright.
    if (level < 0.6f)
        return theme.background.interpolatedWith(theme.accent, level / 0.6f);
    return theme.accent.interpolatedWith(theme.accentBright, (level - 0.6f) / 0.4f);
}

double frequencyAtRow(int row, double nyquist)
{
    // Row 0 is the top and shows the Nyquist frequency, while the last row shows 30 Hz, with rows
    // spaced evenly in log frequency. At a 48 kHz rate the middle of the plot is 30·√800 ≈ 848 Hz.
    const double fraction = 1.0 - (double)row / (double)(plotHeight - 1);
    return lowestHz * std::pow(nyquist / lowestHz, fraction);
}

int rowOfFrequency(double hz, double nyquist)
{
    // This is the inverse of frequencyAtRow, rounded to the nearest row. It places the frequency
    // labels.
    const double fraction = std::log(hz / lowestHz) / std::log(nyquist / lowestHz);
    return (int)std::round((1.0 - fraction) * (plotHeight - 1));
}
} // namespace

// One panel's plot, filled in column by column. Column x shows the frame of `frameSize`
// samples that starts half a frame before the column's moment; its samples are the last
// `frameSize` of the mono mix when the stream reaches the frame's end (samples after the end of
// the signal read as silence).
class Spectrogram::Panel
{
public:
    Panel(double rate, juce::int64 length)
        : nyquist(rate / 2.0), total(length), plot(juce::Image::RGB, plotWidth, plotHeight, true),
          recent(frameSize, 0.0f), frame(frameSize)
    {
    }

    void add(const float* const* channels, int numChannels, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            float mono = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                mono += channels[ch][i] / (float)numChannels;
            // Sample n is stored at n mod 2048, so recent always holds the latest 2048 samples.
            recent[(size_t)(received % (juce::int64)frameSize)] = mono;
            ++received;
            // While frames overlap the start, frameStart clamps to 0, so several columns can
            // become due on the same sample. At 48000 samples, every column whose centre lies
            // before sample 1024 is drawn when sample 2048 arrives.
            while (nextColumn < plotWidth &&
                   frameStart(nextColumn) + (juce::int64)frameSize <= received)
                drawColumn(nextColumn++);
        }
    }

    const juce::Image& finish()
    {
        // The columns left here have frames ending after the last sample received. Their positions
        // from `received` on read as zeros.
        while (nextColumn < plotWidth)
            drawColumn(nextColumn++);
        return plot;
    }

private:
    juce::int64 frameStart(int column) const
    {
        // The column's moment is its pixel centre in samples. With 48000 samples, column 260 is
        // centred at 260.5/520·48000 ≈ 24046 and its frame starts at 23022.
        const double centre = (column + 0.5) / plotWidth * (double)total;
        return (juce::int64)juce::jmax(0.0, centre - frameSize / 2.0);
    }

    void drawColumn(int x)
    {
        const auto first = frameStart(x);
        // Every position below `received` is still in the ring. Columns are drawn in add() only
        // once their frame's end has arrived, and in finish() only when it has not, so their
        // frames never reach back further than 2048 samples.
        for (size_t i = 0; i < frameSize; ++i)
        {
            const auto position = first + (juce::int64)i;
            frame[i] =
                position < received ? recent[(size_t)(position % (juce::int64)frameSize)] : 0.0f;
        }
        const auto spectrum = magnitudeSpectrum(frame.data(), frameSize, 0, frameSize);
        for (int y = 0; y < plotHeight; ++y)
        {
            // Bins cover 0 to Nyquist in 1024 steps, so 30 Hz at 48 kHz is bin 30/24000·1024 =
            // 1.28, truncated to 1. The top row would be bin 1024 and is clamped to 1023.
            const double bin = frequencyAtRow(y, nyquist) / nyquist * (double)(frameSize / 2);
            const auto i = (size_t)juce::jlimit(0.0, (double)(frameSize / 2 - 1), bin);
            // The magnitude is scaled by 512, so a bin of 512 reads as 0 dB. The 1e-12 keeps log10
            // finite on silence, and the resulting -240 dB clamps to the darkest colour.
            const double magnitude = spectrum[i] / (frameSize / 4.0);
            const float db = (float)(20.0 * std::log10(magnitude + 1e-12));
            // The level is (dB + 90) / 90: -90 dB gives 0, -45 dB gives 0.5 and 0 dB gives 1.
            plot.setPixelAt(x, y, intensityColour((db - floorDb) / -floorDb));
        }
    }

    double nyquist;
    juce::int64 total, received = 0;
    int nextColumn = 0;
    juce::Image plot;
    std::vector<float> recent, frame;
};

namespace
{
void drawAxes(juce::Graphics& g, double sampleRate, juce::Rectangle<int> area,
              const juce::String& caption, double seconds)
{
    const auto& theme = qim::ui::mutableTheme();
    const double nyquist = sampleRate / 2.0;

    g.setColour(theme.outline);
    g.drawRect(area.expanded(1));
    g.setColour(theme.text);
    g.setFont(qim::ui::sansFont(15.0f, true));
    g.drawText(caption, area.getX(), area.getY() - 24, area.getWidth(), 20,
               juce::Justification::left, true);

    // Frequency axis: decades and their halves, log-spaced.
    const auto labelFont = qim::ui::monoFont(10.0f, true);
    g.setFont(labelFont);
    // Frequencies at or above Nyquist are left out, since they have no row on the plot.
    for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0})
    {
        if (hz >= nyquist)
            continue;
        const int y = area.getY() + rowOfFrequency(hz, nyquist);
        g.setColour(theme.textMuted);
        g.drawHorizontalLine(y, (float)area.getX() - 5, (float)area.getX());
        const auto label = hz >= 1000.0 ? juce::String(hz / 1000.0) + "k" : juce::String(hz);
        g.drawText(label, area.getX() - 44, y - 6, 36, 12, juce::Justification::right, false);
    }

    for (const auto& tick : timeTicks(seconds, area.getWidth(), labelFont))
    {
        const int x = area.getX() + tick.x;
        // Two spare pixels are added to the measured width so the centred label is not clipped.
        const int labelWidth = (int)std::ceil(labelFont.getStringWidthFloat(tick.label)) + 2;
        g.setColour(theme.textMuted);
        g.drawVerticalLine(x, (float)area.getBottom(), (float)area.getBottom() + 5);
        g.drawText(tick.label, x - labelWidth / 2, area.getBottom() + 6, labelWidth, 12,
                   juce::Justification::centred, false);
    }
    g.setColour(theme.textSecondary);
    g.drawText(timeAxisCaption(seconds), area.getX(), area.getBottom() + 22, area.getWidth(), 14,
               juce::Justification::centred, false);
    g.drawText("Hz", area.getX() - 60, area.getY() - 24, 40, 20, juce::Justification::right, false);
}
} // namespace

Spectrogram::Spectrogram(double rate, juce::int64 length)
    : sampleRate(rate), frames(length), input(std::make_unique<Panel>(rate, length)),
      output(std::make_unique<Panel>(rate, length))
{
}

Spectrogram::~Spectrogram() = default;

void Spectrogram::addInput(const float* const* channels, int numChannels, int count)
{
    input->add(channels, numChannels, count);
}

void Spectrogram::addOutput(const float* const* channels, int numChannels, int count)
{
    output->add(channels, numChannels, count);
}

juce::Image Spectrogram::draw(const juce::String& title)
{
    const auto& theme = qim::ui::mutableTheme();
    // The width holds the left margin, two plots with the gap between them, a second left margin
    // for the right plot's frequency labels, and the right margin: 64 + 1040 + 40 + 64 + 24 = 1232
    // pixels.
    const int width = marginLeft + 2 * plotWidth + gap + marginLeft + marginRight;
    const int height = marginTop + 24 + plotHeight + marginBottom;

    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(theme.background);
    g.setColour(theme.accent);
    g.setFont(qim::ui::sansFont(17.0f, true));
    g.drawText(title, marginLeft, 10, width - 2 * marginLeft, 22, juce::Justification::left, true);

    const double seconds = (double)frames / sampleRate;
    const juce::Rectangle<int> left(marginLeft, marginTop + 24, plotWidth, plotHeight);
    // The right plot sits plotWidth + gap + marginLeft = 624 pixels to the right of the left one.
    const auto right = left.translated(plotWidth + gap + marginLeft, 0);
    // finish() completes any columns still undrawn, so every frame must have been added before
    // this.
    g.drawImageAt(input->finish(), left.getX(), left.getY());
    g.drawImageAt(output->finish(), right.getX(), right.getY());
    drawAxes(g, sampleRate, left, "Input", seconds);
    drawAxes(g, sampleRate, right, "Output", seconds);
    return image;
}
} // namespace qimtool
