/*
 * Renders the input and output audio as two side-by-side spectrogram panels on one themed image
 * and saves it as a PNG. writeSpectrogram sizes the image from the layout constants, draws the
 * title, mixes each buffer to mono and passes it to drawPanel with one shared duration for the
 * time labels. drawPanel computes one windowed FFT per pixel column, maps each row to a log-spaced
 * frequency between lowestHz and Nyquist, and colours the level in dB. It then draws the frame,
 * caption and axis ticks. The finished image goes through writePng, whose error text is returned
 * unchanged.
 */
#include "Spectrogram.h"

#include "Fft.h"
#include "SafeOutputFile.h"
#include "Theme.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace qimtool
{
namespace
{
constexpr size_t frameSize = 2048;
constexpr int plotWidth = 520, plotHeight = 320;
constexpr int marginLeft = 64, marginTop = 48, marginBottom = 44, gap = 40, marginRight = 24;
constexpr double lowestHz = 30.0;
constexpr float floorDb = -90.0f;

// Mono mix of all channels, for analysis.
std::vector<float> monoOf(const juce::AudioBuffer<float>& audio)
{
    // Each channel is divided by the channel count before summing, so the mix stays in a single
    // channel's range; with no channels the result stays all zeros.
    std::vector<float> mono((size_t)audio.getNumSamples(), 0.0f);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int n = 0; n < audio.getNumSamples(); ++n)
            mono[(size_t)n] += audio.getSample(ch, n) / (float)audio.getNumChannels();
    return mono;
}

// Amber intensity scale on the theme's background: dark, accent, bright accent.
juce::Colour intensityColour(float level)
{
    const auto& theme = qim::ui::mutableTheme();
    level = juce::jlimit(0.0f, 1.0f, level);
    // Two linear segments: 0 to 0.6 blends background into accent, and 0.6 to 1 blends accent into
    // accentBright. For example, 0.3 is halfway to accent and 0.8 is halfway from accent to
    // accentBright.
    if (level < 0.6f)
        return theme.background.interpolatedWith(theme.accent, level / 0.6f);
    return theme.accent.interpolatedWith(theme.accentBright, (level - 0.6f) / 0.4f);
}

double frequencyAtRow(int row, double nyquist)
{
    // Row 0 is the top and maps to Nyquist, while row 319 maps to lowestHz, with frequency rising
    // geometrically in between; at a 48 kHz rate the middle row gives sqrt(30 × 24000), about 849
    // Hz.
    const double fraction = 1.0 - (double)row / (double)(plotHeight - 1);
    return lowestHz * std::pow(nyquist / lowestHz, fraction);
}

int rowOfFrequency(double hz, double nyquist)
{
    // Inverts frequencyAtRow by taking the frequency's fraction of the log range, flipped so that
    // higher frequencies land on smaller rows.
    const double fraction = std::log(hz / lowestHz) / std::log(nyquist / lowestHz);
    return (int)std::round((1.0 - fraction) * (plotHeight - 1));
}

void drawPanel(juce::Graphics& g, const std::vector<float>& samples, double sampleRate,
               juce::Rectangle<int> area, const juce::String& caption, double seconds)
{
    const auto& theme = qim::ui::mutableTheme();
    const double nyquist = sampleRate / 2.0;
    const size_t count = samples.size();

    // One column of the plot per horizontal pixel, each the spectrum of a frame around it.
    juce::Image plot(juce::Image::RGB, plotWidth, plotHeight, true);
    for (int x = 0; x < plotWidth; ++x)
    {
        // The frame is centred on the column's sample position. Near the start, its beginning is
        // clamped to 0; near the end, magnitudeSpectrum reads past count as silence.
        const double centre = (x + 0.5) / plotWidth * (double)count;
        const auto first = (size_t)juce::jmax(0.0, centre - frameSize / 2.0);
        const auto spectrum = magnitudeSpectrum(samples.data(), count, first, frameSize);
        for (int y = 0; y < plotHeight; ++y)
        {
            // Divides by the bin width of nyquist/(frameSize/2); 1 kHz at 48 kHz gives 1000/24000
            // × 1024 ≈ 42.7, truncated to bin 42. Bins are linear but rows are logarithmic, so
            // several low rows share one bin.
            const double bin = frequencyAtRow(y, nyquist) / nyquist * (double)(frameSize / 2);
            const auto i = (size_t)juce::jlimit(0.0, (double)(frameSize / 2 - 1), bin);
            // Dividing by frameSize/4, the Hann window's gain on a sine, makes a full-scale sine
            // read near 1, or 0 dB; the 1e-12 below keeps log10 finite on silence.
            const double magnitude = spectrum[i] / (frameSize / 4.0);
            const float db = (float)(20.0 * std::log10(magnitude + 1e-12));
            // Maps -90 to 0 dB onto 0 to 1, so -45 dB gives 0.5; anything below the floor is
            // clamped to the background colour by intensityColour.
            plot.setPixelAt(x, y, intensityColour((db - floorDb) / -floorDb));
        }
    }
    g.drawImageAt(plot, area.getX(), area.getY());

    g.setColour(theme.outline);
    g.drawRect(area.expanded(1));
    g.setColour(theme.text);
    g.setFont(qim::ui::sansFont(15.0f, true));
    g.drawText(caption, area.getX(), area.getY() - 24, area.getWidth(), 20,
               juce::Justification::left, true);

    // Frequency axis: decades and their halves, log-spaced.
    g.setFont(qim::ui::monoFont(10.0f, true));
    for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0})
    {
        // Ticks at or above Nyquist have no row on this axis, so they are skipped.
        if (hz >= nyquist)
            continue;
        const int y = area.getY() + rowOfFrequency(hz, nyquist);
        g.setColour(theme.textMuted);
        g.drawHorizontalLine(y, (float)area.getX() - 5, (float)area.getX());
        const auto label = hz >= 1000.0 ? juce::String(hz / 1000.0) + "k" : juce::String(hz);
        g.drawText(label, area.getX() - 44, y - 6, 36, 12, juce::Justification::right, false);
    }

    // Time axis in seconds.
    const double step = seconds > 20 ? 10.0 : seconds > 8 ? 2.0 : seconds > 2 ? 0.5 : 0.25;
    // Over 20 s a tick comes every 10 s, over 8 s every 2 s, over 2 s every half second, and
    // otherwise every quarter second; the 1e-9 keeps the final tick at exactly `seconds` despite
    // rounding in the repeated additions.
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const int x = area.getX() + (int)std::round(t / seconds * (plotWidth - 1));
        g.setColour(theme.textMuted);
        g.drawVerticalLine(x, (float)area.getBottom(), (float)area.getBottom() + 5);
        // Labels get two decimals only when the step is fractional.
        g.drawText(juce::String(t, step < 1.0 ? 2 : 0), x - 20, area.getBottom() + 6, 40, 12,
                   juce::Justification::centred, false);
    }
    g.setColour(theme.textSecondary);
    g.drawText("time (s)", area.getX(), area.getBottom() + 22, area.getWidth(), 14,
               juce::Justification::centred, false);
    g.drawText("Hz", area.getX() - 60, area.getY() - 24, 40, 20, juce::Justification::right, false);
}
} // namespace

juce::String writeSpectrogram(const juce::AudioBuffer<float>& input,
                              const juce::AudioBuffer<float>& output, double sampleRate,
                              const juce::String& title, const juce::File& png)
{
    const auto& theme = qim::ui::mutableTheme();
    // Two plots, the gap, the left margin a second time for the right panel's frequency labels,
    // and a right margin: 64 + 1040 + 40 + 64 + 24 = 1232 pixels wide. The height is 48 + 24 + 320
    // + 44 = 436.
    const int width = marginLeft + 2 * plotWidth + gap + marginLeft + marginRight;
    const int height = marginTop + 24 + plotHeight + marginBottom;

    juce::Image image(juce::Image::RGB, width, height, true);
    {
        // The Graphics lives in its own scope so drawing ends before the image is saved.
        juce::Graphics g(image);
        g.fillAll(theme.background);
        g.setColour(theme.accent);
        g.setFont(qim::ui::sansFont(17.0f, true));
        g.drawText(title, marginLeft, 10, width - 2 * marginLeft, 22, juce::Justification::left,
                   true);

        // Both panels are labelled with the longer buffer's duration.
        const double seconds =
            juce::jmax(input.getNumSamples(), output.getNumSamples()) / sampleRate;
        const juce::Rectangle<int> left(marginLeft, marginTop + 24, plotWidth, plotHeight);
        // The shift is one plot width, the gap and another left margin, which leaves room for the
        // right panel's frequency labels.
        const auto right = left.translated(plotWidth + gap + marginLeft, 0);
        drawPanel(g, monoOf(input), sampleRate, left, "Input", seconds);
        drawPanel(g, monoOf(output), sampleRate, right, "Output", seconds);
    }

    return writePng(image, png);
}
} // namespace qimtool
