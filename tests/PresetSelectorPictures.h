#pragma once

// The editor's preset selector as a hosted window shows it: drawings of it naming each program,
// and naming none, made by the editor linked into the tests; and which of them a picture taken
// from a window is. Include after JUCE's and the plug-in's headers.

#include "PluginEditor.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <limits>
#include <map>

namespace qimtest
{
// Where the selector lies in the 430 x 400 editor.
inline const juce::Rectangle<int> presetBoxInEditor{202, 32, 118, 28};

constexpr int noProgramNamed = -1;

// The selector as the editor draws it naming `program`, or nothing (noProgramNamed).
inline juce::Image presetSelectorNaming(int program)
{
    PitchProcessor processor;
    if (program == noProgramNamed)
    {
        // Restored values that are no program's: the selector names nothing.
        PitchProcessor source;
        setPlain(source, Params::mix, 42.0f);
        juce::MemoryBlock state;
        source.getStateInformation(state);
        processor.setStateInformation(state.getData(), (int)state.getSize());
    }
    else
    {
        processor.setCurrentProgram(program);
    }
    PitchEditor editor(processor);
    return editor.createComponentSnapshot(presetBoxInEditor, true, 1.0f)
        .convertedToFormat(juce::Image::RGB);
}

// The program whose drawing `shown` (a picture of the selector's area) is closest to, counting
// the pixels that differ clearly; `differing` receives that count for the closest.
class PresetSelectorPictures
{
public:
    PresetSelectorPictures()
    {
        for (int program = noProgramNamed; program < 5; ++program)
            drawings[program] = presetSelectorNaming(program);
    }

    int closestProgram(const juce::Image& shown, int& differing) const
    {
        int best = noProgramNamed;
        differing = std::numeric_limits<int>::max();
        for (const auto& [program, drawing] : drawings)
        {
            int count = 0;
            for (int y = 0; y < drawing.getHeight(); ++y)
                for (int x = 0; x < drawing.getWidth(); ++x)
                    count += colourDistance(shown.getPixelAt(x, y), drawing.getPixelAt(x, y)) > 24;
            if (count < differing)
                best = program, differing = count;
        }
        return best;
    }

private:
    std::map<int, juce::Image> drawings;
};
} // namespace qimtest
