/*
 * Measures played audio: the overall peak level, and the pitch of the strongest tone in a span of
 * channel 0. dominantFrequency sums Hann-windowed 16384-sample spectra taken every half frame,
 * picks the largest bin, and refines it with a power-weighted centre of nearby bins.
 */
#include "Analysis.h"

#include "Fft.h"

namespace qimtool
{
float peakOf(const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = juce::jmax(peak, audio.getMagnitude(ch, 0, audio.getNumSamples()));
    return peak;
}

double dominantFrequency(const juce::AudioBuffer<float>& audio, double sampleRate, int start,
                         int end)
{
    constexpr size_t frameSize = 16384;
    end = juce::jmin(end, audio.getNumSamples());
    if (audio.getNumChannels() == 0 || end <= start)
        return 0.0;

    std::vector<double> sum(frameSize / 2, 0.0);
    for (int first = start; first < end; first += (int)frameSize / 2)
    {
        const auto spectrum =
            magnitudeSpectrum(audio.getReadPointer(0), (size_t)end, (size_t)first, frameSize);
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += spectrum[i];
    }

    // Bin 0 (DC) and the last bin are never chosen as the peak.
    size_t best = 1;
    for (size_t i = 2; i + 1 < sum.size(); ++i)
        if (sum[i] > sum[best])
            best = i;
    if (sum[best] <= 0.0)
        return 0.0;

    // The shifter's cross-fades put sidebands around a shifted tone; the power-weighted centre
    // of the strongest peak's neighbourhood (within 6 %) tells its pitch better than one bin.
    const double binHz = sampleRate / (double)frameSize;
    // The neighbourhood grows with frequency: at bin 200 it reaches 12 bins each way, and at a 48
    // kHz rate each bin is about 2.93 Hz.
    const auto reach = (size_t)std::ceil(0.06 * (double)best);
    double power = 0.0, weighted = 0.0;
    for (size_t i = best > reach ? best - reach : 1; i <= best + reach && i < sum.size(); ++i)
    {
        power += sum[i] * sum[i];
        weighted += sum[i] * sum[i] * (double)i;
    }
    return weighted / power * binHz;
}
} // namespace qimtool
