// Renders the plug-in's editor to a PNG file, without a host or a display.
//
//   qim-pitch-snapshot OUT.png [PROGRAM] [--bypass] [--level PEAK]
//
// PROGRAM is a factory program number (0-4); --level feeds both meters a peak first.

#include "PluginEditor.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s OUT.png [PROGRAM] [--bypass] [--level PEAK]\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    PitchProcessor processor;
    float level = 0.0f;
    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--bypass")
            processor.apvts.getParameter("bypass")->setValueNotifyingHost(1.0f);
        else if (arg == "--level" && i + 1 < argc)
            level = juce::String(argv[++i]).getFloatValue();
        else if (arg.containsOnly("0123456789"))
            processor.setCurrentProgram(arg.getIntValue());
        else
        {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    processor.levels.inputPeak = level;
    processor.levels.outputPeak = level;

    std::unique_ptr<PitchEditor> editor(dynamic_cast<PitchEditor*>(processor.createEditor()));
    editor->getInputMeter().timerCallback();
    editor->getOutputMeter().timerCallback();

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::fprintf(stderr, "cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
