/*
 * Slices a buffer into consecutive blocks whose sizes cycle through a list, and hands each block
 * to the processor as a view that owns nothing, so processing writes straight into the caller's
 * samples.
 */
#include "BlockLoop.h"

namespace qimtool
{
void processInBlocks(juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                     const std::vector<int>& blockSizes,
                     const std::function<void(int block)>& beforeBlock, bool bypassed)
{
    jassert(!blockSizes.empty());
    juce::MidiBuffer midi;
    int block = 0;
    for (int start = 0; start < buffer.getNumSamples(); ++block)
    {
        // With sizes {512, 100} and 1300 samples, the blocks are 512, 100, 512 and a final 176.
        const int size = juce::jmin(blockSizes[(size_t)block % blockSizes.size()],
                                    buffer.getNumSamples() - start);
        if (beforeBlock)
            beforeBlock(block);
        // A view of the host's buffer, as a host hands it over: no copy.
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                      start, size);
        if (bypassed)
            processor.processBlockBypassed(view, midi);
        else
            processor.processBlock(view, midi);
        midi.clear();
        start += size;
    }
}
} // namespace qimtool
