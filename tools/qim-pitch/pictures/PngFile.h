#pragma once

#include "OutputFile.h"

#include <juce_graphics/juce_graphics.h>

namespace qimtool
{
// The name of a picture must say PNG (or have no extension); throws UsageError when it does not.
void checkPngName(const juce::String& name);

// Encodes `image` as PNG into an output that commit() moves into place.
void writePng(const juce::Image& image, OutputFile& file);

// Writes `image` as a PNG to `path` (already checked), replacing it only when complete.
void writePng(const juce::Image& image, const OutputPath& path);
} // namespace qimtool
