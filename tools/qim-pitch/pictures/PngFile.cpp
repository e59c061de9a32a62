/*
 * Checks that a picture's name asks for PNG and writes images as PNG. The image is encoded into
 * memory first, and the output is opened only after encoding succeeds. The path overload then
 * commits the file.
 */
#include "PngFile.h"

#include "Failure.h"
#include "PathNames.h"

namespace qimtool
{
void checkPngName(const juce::String& name)
{
    const auto fileName = fileNameOf(name);
    const auto extension = fileName.fromLastOccurrenceOf(".", false, false);
    // Only the file name is checked. A name with no dot passes, "a.PNG" passes, and "a.jpg" is
    // refused with its extension in the message.
    if (fileName.containsChar('.') && !extension.equalsIgnoreCase("png"))
        throw UsageError{"'" + name + "': pictures are written as PNG, not ." + extension};
}

void writePng(const juce::Image& image, OutputFile& file)
{
    juce::MemoryOutputStream bytes;
    if (!juce::PNGImageFormat().writeImageToStream(image, bytes))
        fail("cannot encode the picture as PNG");
    file.open();
    file.write(bytes.getData(), bytes.getDataSize());
}

void writePng(const juce::Image& image, const OutputPath& path)
{
    OutputFile file(path);
    writePng(image, file);
    file.commit();
}
} // namespace qimtool
