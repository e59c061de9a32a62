/*
 * Writes a picture as a PNG file through OutputFile, after a name check that can run before any
 * rendering.
 */
#include "PngFile.h"

namespace qimtool
{
juce::String checkPngName(const juce::String& name)
{
    // Only the part after the last '/' is examined, so a dot in a directory name does not count;
    // "out" passes, "out.jpg" is refused.
    const auto fileName = name.fromLastOccurrenceOf("/", false, false);
    const auto extension = fileName.fromLastOccurrenceOf(".", false, false);
    if (fileName.containsChar('.') && !extension.equalsIgnoreCase("png"))
        return "'" + name + "': pictures are written as PNG, not ." + extension;
    return {};
}

juce::String writePng(const juce::Image& image, OutputFile& file)
{
    // Encoding happens in memory first, so a failed encoding never opens the output.
    juce::MemoryOutputStream bytes;
    if (!juce::PNGImageFormat().writeImageToStream(image, bytes))
        return "cannot encode the picture as PNG";
    if (auto error = file.open(); error.isNotEmpty())
        return error;
    if (!file.write(bytes.getData(), bytes.getDataSize()))
        return file.error();
    return {};
}

juce::String writePng(const juce::Image& image, const OutputPath& path)
{
    OutputFile file(path);
    if (auto error = writePng(image, file); error.isNotEmpty())
        return error;
    // The file is committed only when writing succeeded.
    return file.commit();
}
} // namespace qimtool
