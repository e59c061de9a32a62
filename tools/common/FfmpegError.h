#pragma once

// FFmpeg's own sentence for one of its error codes, for the one-line failures of the M4A reader
// and writer (only they include it: only they are built with FFmpeg).

#include "FfmpegLibraries.h"

#include <juce_core/juce_core.h>

namespace qimtool
{
inline juce::String ffmpegError(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(error, text, sizeof(text));
    return juce::String(text);
}
} // namespace qimtool
