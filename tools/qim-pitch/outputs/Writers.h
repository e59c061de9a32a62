#pragma once

// The writers behind createAudioWriter.

#include "AudioWriter.h"

namespace qimtool
{
std::unique_ptr<AudioWriter> makeWavWriter(OutputFile& file, int numChannels, double sampleRate,
                                           juce::int64 frames);
std::unique_ptr<AudioWriter> makeAiffWriter(OutputFile& file, int numChannels, double sampleRate,
                                            juce::int64 frames);
std::unique_ptr<AudioWriter> makeFlacWriter(OutputFile& file, int numChannels, double sampleRate,
                                            juce::int64 frames);
// MP3 (LAME) and Ogg Vorbis through libsndfile.
std::unique_ptr<AudioWriter> makeSndfileWriter(OutputFormat format, OutputFile& file,
                                               int numChannels, double sampleRate, int quality);
// Opus through libopusenc.
std::unique_ptr<AudioWriter> makeOpusWriter(OutputFile& file, int numChannels, double sampleRate,
                                            int quality);

// M4A: AAC-LC through libavcodec in an MP4 file through libavformat.
std::unique_ptr<AudioWriter> makeMp4Writer(OutputFile& file, int numChannels, double sampleRate,
                                           int quality);

// The largest frame count an AIFF file can describe for this many channels of 24-bit audio.
juce::int64 maxAiffFrames(int numChannels);

// The sample rates the lossy formats carry.
bool mp3CarriesRate(double sampleRate);
bool aacCarriesRate(double sampleRate);
constexpr double highestVorbisRate = 200000.0, lowestOpusRate = 8000.0, highestOpusRate = 768000.0;
} // namespace qimtool
