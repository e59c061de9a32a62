#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qimtool
{
// An output written to a temporary file beside its target and moved into place only by
// commit(): a failed or interrupted run leaves neither a partial file nor a changed target.
class SafeOutputFile
{
public:
    explicit SafeOutputFile(const juce::File& target);
    ~SafeOutputFile();

    // The stream to write to; null when the temporary file cannot be created.
    std::unique_ptr<juce::FileOutputStream> openStream();

    // Replaces the target with what was written. False if that fails.
    bool commit();

private:
    juce::File target, temporary;
    bool committed = false;
};

// Writes `image` as a PNG through a SafeOutputFile. Returns an error message, or "".
juce::String writePng(const juce::Image& image, const juce::File& png);
} // namespace qimtool
