#pragma once

// A small in-place radix-2 FFT for analysis (spectrograms, dominant frequency). Ours rather than
// juce::dsp::FFT: that one works in single precision only, while the demo's table resolves
// fractions of a hertz from long frames in double precision, and the juce_dsp module is not
// part of the shared code, which would compile all of it for this one use.

#include <cmath>
#include <complex>
#include <vector>

namespace qimtool
{
// Transforms `data` (size a power of two) in place.
inline void fft(std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * M_PI / (double)length;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length)
        {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto even = data[start + k];
                const auto odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

// Magnitudes of the first size/2 bins of a Hann-windowed frame starting at `first`;
// samples beyond `count` read as silence.
inline std::vector<double> magnitudeSpectrum(const float* samples, size_t count, size_t first,
                                             size_t size)
{
    std::vector<std::complex<double>> frame(size);
    for (size_t i = 0; i < size; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)size);
        const double x = first + i < count ? samples[first + i] : 0.0;
        frame[i] = x * window;
    }
    fft(frame);
    std::vector<double> magnitudes(size / 2);
    for (size_t i = 0; i < size / 2; ++i)
        magnitudes[i] = std::abs(frame[i]);
    return magnitudes;
}
} // namespace qimtool
