#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qimtool
{
// Largest magnitude of any sample.
float peakOf(const juce::AudioBuffer<float>& audio);

// The pitch (Hz) of the strongest spectral peak of channel 0 between `start` and `end`
// samples, from spectra summed over windowed frames. 0 for silence.
double dominantFrequency(const juce::AudioBuffer<float>& audio, double sampleRate, int start,
                         int end);
} // namespace qimtool
