/*
 * Prepares a directly created processor at 48 kHz stereo in 512-sample blocks, sets both meter
 * peaks, snapshots its editor at scale 1 and writes that image as a PNG.
 */
#include "EditorPicture.h"

#include "PluginEditor.h"
#include "PngFile.h"

namespace qimtool
{
void writeEditorPicture(const OutputPath& png, const PluginSettings& settings, float meterPeak)
{
    auto runner = PluginRunner::create(std::nullopt);
    runner->prepare(48000.0, 2, 512, settings);

    auto& processor = dynamic_cast<PitchProcessor&>(runner->getProcessor());
    processor.levels.inputPeak = meterPeak;
    processor.levels.outputPeak = meterPeak;

    std::unique_ptr<PitchEditor> editor(dynamic_cast<PitchEditor*>(processor.createEditor()));
    // Each meter is ticked once by hand so that it takes up the peaks set above.
    editor->getInputMeter().timerCallback();
    editor->getOutputMeter().timerCallback();
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    writePng(image, png);
}
} // namespace qimtool
