/*
 * Refuses an output that is the input file, or that is the same file as an earlier output,
 * comparing each pair once. With a null input, outputs are only compared with each other.
 */
#include "OutputFile.h"

#include "Failure.h"

namespace qimtool
{
void checkDistinct(const juce::Array<const OutputPath*>& outputs, const FileIdentity* input,
                   const juce::String& inputName)
{
    for (int i = 0; i < outputs.size(); ++i)
    {
        if (input != nullptr && outputs[i]->isFile(*input))
            fail("'" + outputs[i]->name() + "' is the input file '" + inputName +
                 "'; not overwriting it");
        for (int j = 0; j < i; ++j)
            if (outputs[i]->isSameFileAs(*outputs[j]))
                fail("'" + outputs[j]->name() + "' and '" + outputs[i]->name() +
                     "' are the same file; each output needs its own");
    }
}

} // namespace qimtool
